// The service modules' object dictionary and the trace of their messages:
// every object id (group << 24 | attribute) with its name, the form its
// value prints in and the names of its values, and rm_decode_vkr_tlvs, which
// prints a message sent to or received from a module as far as the slot's
// trace mask asks for it.  The drivers use the ids as plain numbers; only
// the trace names them.
//
// The decoder trusts nothing in the message: every item, object and value
// is bounded by what is left of its transaction and of the message, and an
// item running past its end ends the trace.
#include "sbtd/slots/vkr/vkr_decode.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "sbtd/core/element.h"
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_common.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <syslog.h>

namespace {

using bytes = std::span<const uint8_t>;

// How a value prints; "short" values (fewer bytes than the form reads)
// print as a dump instead.
enum VkrForm : uint8_t {
    // Reads four bytes, high byte first, and prints them as eight hexadecimal digits with the name
    // looked up beside them. A PortSpeed of 4 prints as "00000004 spdGigabit". Bytes after the
    // fourth are not printed.
    HEX,     // u32 and its value name
    // Reads the same four bytes as HEX but prints them signed, so ff ff ff ff shows as -1. The
    // name is still looked up by the unsigned number.
    DEC,     // i32 and its value name
    // The text also ends at its first NUL, so padding after a short name is not printed. No length
    // counts as too short for it, and an empty value gives an empty text.
    TEXT,    // at most VKR_TEXT_MAX bytes
    MAC,     // six bytes
    OCT2,    // two bytes, high first
    OCT1,    // one byte
    // Used for values of no fixed width, such as the counters, so whatever length the module sent
    // is shown as it came.
    DUMP,    // hexadecimal dump, nothing for an empty value
    // The bit number, not the byte, is what gets looked up in the value names, so a list for this
    // form must be keyed 0 to 7.
    FLAGS,   // the first byte, then the name of each set bit, bit 7 first
    RECORD,  // the ADM port record
    // The object's name and index are still printed; just its value is left out, even when the
    // module sent bytes for it.
    NONE,    // no value line
};

// Longest value text printed for a TEXT object; what lies beyond it is dropped without a mark.
constexpr uint32_t VKR_TEXT_MAX = 247;
// The same limit for the text of an error object, which has neither id nor index before it.
constexpr uint32_t VKR_ERR_TEXT_MAX = 255;
// Limit for a console answer, which is printed in one log call and so needs far more room than a
// single value.
constexpr uint32_t VKR_CLI_TEXT_MAX = 4094;
// A record with fewer bytes than this is dumped rather than taken apart, since
// vkr_print_adm_record reads all nine fields without checking.
constexpr uint32_t VKR_ADM_RECORD_SIZE = 36;  // nine u32 fields
// The value starts this many bytes after the object's own head. vkr_trace_transaction refuses an
// object or download item shorter than this, which is why vkr_print_object can read both numbers
// unchecked.
constexpr uint32_t VKR_OBJECT_ID_INDEX = 8;   // id and index lead every value object
// Bytes 20 to 27, counted from the start of the transaction item. They are printed raw and have no
// part in the filtering.
constexpr uint32_t VKR_TH_RESERVED = 20;      // 8 bytes of the transaction head

// One row of a value list. The lists are short and searched from the front, so their rows need no
// order, and the first row with a matching number wins.
struct VkrValueName {
    uint32_t value;
    const char *name;
};

// A value-name list: a value off the list is named `other` (a list of
// nothing but `other` names every value alike).
struct VkrNames {
    // A view of a constant array at namespace scope, so the list can be kept and passed by pointer
    // for the life of the program.
    std::span<const VkrValueName> names;
    // Must be set in each list, because vkr_name_of returns it as it stands and the result goes
    // straight into a %s.
    const char *other;
};

// One row of the dictionary. The id finds the row, and the form and the name list together settle
// how vkr_print_value shows the value.
struct VkrTag {
    // The top byte is the group and the rest the attribute: 0x0300000e is group 3, attribute 14.
    uint32_t id;
    // Besides being printed, the name is the key by which the filter's ranges are written, so
    // renaming a row means renaming it in those ranges too; the compiler reports the ones missed.
    const char *name;
    // Must suit the width the module sends: a value shorter than the form reads falls back to a
    // dump, and one that is longer loses its tail in the fixed-width forms.
    VkrForm form;
    // Used by the HEX, DEC and FLAGS forms. A null list still prints the number, followed by the
    // words "no value decode".
    const VkrNames *names;  // null: "no value decode"
};

// ---- value names ----------------------------------------------------------------------

#define VKR_NAMES(list, ...)                                          \
    constexpr VkrValueName list##_rows[] = {__VA_ARGS__};             \
    constexpr VkrNames list = {list##_rows, "invalid"}
// The empty list makes the search in vkr_name_of fall straight through to the text, so the same
// words follow the number whatever it is. VKR_NAMES, by contrast, takes its rows as variable
// arguments because the commas inside the braces would otherwise split them into separate macro
// parameters.
#define VKR_FIXED_NAME(list, text) constexpr VkrNames list = {{}, text}

// Shared by cDnldAction of group 0 and CardDownload of group 1, so a change here shows in the
// trace of both.
VKR_NAMES(dnld_actions, {1, "cDnldInactive"}, {2, "cDnldStart"}, {3, "cDnldData"}, {4, "cDnldEnd"},
          {5, "cDnldQuery"}, {6, "cDnldStatus"}, {7, "cDnldPending"}, {8, "cDnldStore"}, {9, "cDnldComplete"},
          {10, "cDnldAbort"}, {11, "cDnldRevert"}, {12, "cDnldForce"}, {13, "cDnldForceRevert"});
// These numbers overlap the actions above with other meanings: 9 is "cDnldAck" here but
// "cDnldComplete" there. A number can therefore be named only together with its object id. Codes 1
// to 8 print as "invalid".
VKR_NAMES(dnld_responses, {9, "cDnldAck"}, {10, "cDnldOffsetError"}, {11, "cDnldWrongState"},
          {12, "cDnldFileError"}, {13, "cDnldFileSize"}, {14, "cDnldFinishDnld"});
// The fixed text follows the decimal index, so a CardIdx of 1000 prints as "1000 CCSSxxx". The
// three map tables and the flow table use this list for their own index as well.
VKR_FIXED_NAME(card_idx, "CCSSxxx");
VKR_FIXED_NAME(led_idx, "CCSSLLL");
VKR_FIXED_NAME(port_idx, "CCSSPPP");
VKR_FIXED_NAME(chnl_idx, "CCSSNNN");
// This list and the next three serve the HEX objects whose names end in Asx; the text stands
// beside the eight digits and the number itself is not split up.
VKR_FIXED_NAME(flow_asx, "PVVVV(prio/vid)");
VKR_FIXED_NAME(vidmap_asx, "VVVV(vid)");
VKR_FIXED_NAME(dscp_asx, "DD(DSCP)");
VKR_FIXED_NAME(tagprio_asx, "P(prio)");
VKR_NAMES(operation_types, {1, "other"}, {3, "converter"}, {4, "repeater"}, {5, "switch"}, {13, "centralOffice"},
          {14, "customerPremise"}, {28, "packetMux"});
VKR_NAMES(card_resets, {2, "operating"}, {5, "resetCard"}, {6, "initCard"}, {7, "resetWarm"});
// Written out by hand because VKR_NAMES names unlisted numbers "invalid", while here each number
// other than 3 has to read "no".
constexpr VkrValueName sw_configurable_rows[] = {{3, "yes"}};
constexpr VkrNames sw_configurable = {sw_configurable_rows, "no"};
VKR_NAMES(upgradable, {1, "notSupported"}, {2, "supported"});
VKR_NAMES(led_colors, {1, "off"}, {2, "green"}, {3, "amber"}, {4, "other"}, {8, "blink green"}, {9, "blink amber"});
VKR_NAMES(link_states, {1, "other"}, {2, "noSignal"}, {3, "signalDetect"}, {4, "link"}, {5, "lock"});
VKR_NAMES(speeds, {1, "other"}, {2, "spd10Mbps"}, {3, "spd100Mbps"}, {4, "spdGigabit"}, {5, "spd10Gbps"});
VKR_NAMES(duplex_modes, {1, "notSupported"}, {2, "half"}, {3, "full"});
VKR_NAMES(mdi_pinouts, {1, "notSupported"}, {2, "mdi"}, {3, "mdi-x"}, {4, "autoSense"});
// Here 1 is "no" and 2 is "yes", so a 0 prints as "invalid" and not as a no.
VKR_NAMES(no_yes, {1, "no"}, {2, "yes"});
// Disable and enable are 2 and 3, as off and on are in the next list, because 1 is taken by
// "notSupported". Reading these numbers as plain booleans would be wrong.
VKR_NAMES(disable_enable, {1, "notSupported"}, {2, "disable"}, {3, "enable"});
VKR_NAMES(off_on, {1, "notSupported"}, {2, "off"}, {3, "on"});
VKR_NAMES(select_link, {1, "notSupported"}, {2, "standby"}, {3, "active"});
VKR_NAMES(lpbk_actions, {1, "notSupported"}, {2, "off"}, {3, "onExternal"});
VKR_NAMES(chnl_states, {1, "notSupported"}, {2, "down"}, {3, "up"});
// Bits 0 to 5 have no row, so if one of them is set it prints as "invalid".
VKR_NAMES(chnl_flags, {6, "Peer detects link fault"}, {7, "Last Gasp"});  // by bit number
VKR_NAMES(user_oampdus, {1, "notSupported"}, {2, "discard"}, {3, "passThru"});
// From here on many lists name 0 as well, so an unset object reads "null" instead of "invalid".
// The lists above have no row for 0.
VKR_NAMES(trafgen_actions, {0, "null"}, {1, "notSupported"}, {2, "start"}, {3, "stop"});
VKR_NAMES(random_fixed, {0, "null"}, {1, "notSupported"}, {2, "random"}, {3, "fixed"});
VKR_NAMES(frame_count_types, {0, "null"}, {1, "notSupported"}, {2, "continuous"}, {3, "fixed"});
VKR_NAMES(address_types, {0, "null"}, {1, "notSupported"}, {2, "random"}, {3, "fixed"}, {4, "increment"});
VKR_NAMES(lga_actions, {0, "null"}, {1, "notSupported"}, {2, "inactive"}, {3, "start"}, {4, "stop"},
          {5, "inProgress"});
VKR_NAMES(pm_actions, {0, "null"}, {1, "notSupported"}, {2, "inactive"}, {3, "start"}, {4, "stop"}, {5, "reflect"},
          {6, "forward"}, {7, "inProgress"}, {8, "complete"}, {9, "stopping"});
VKR_NAMES(untag_controls, {0, "null"}, {1, "notSupported"}, {2, "permit"}, {3, "deny"});
VKR_NAMES(tag_controls, {0, "null"}, {1, "notSupported"}, {2, "denyAll"}, {3, "denyVlan"}, {4, "permitVlan"},
          {5, "permitAll"});
VKR_NAMES(cos_modes, {0, "null"}, {1, "notSupported"}, {2, "dscpOnly"}, {3, "tagOnly"}, {4, "bothTagDscp"},
          {5, "none"});
VKR_NAMES(egress_modes, {0, "null"}, {1, "notSupported"}, {2, "afMode"}, {3, "csMode"});
// Unlike in the lists around it, 1 is a working state here and not "notSupported"; the row status
// objects of the flow, VID and DSCP tables share it.
VKR_NAMES(row_states, {0, "null"}, {1, "active"}, {2, "notInService"}, {3, "notReady"}, {4, "createAndGo"},
          {5, "createAndWait"}, {6, "destroy"});
VKR_NAMES(storage_types, {0, "null"}, {1, "volatile"}, {2, "non-volatile"}, {3, "permanent"}, {4, "readOnly"});
// Zero is "notSupported" in this list and 1 is "idle", one step off from the neighbouring lists,
// so rows must not be copied between them unchanged.
VKR_NAMES(clear_counter, {0, "notSupported"}, {1, "idle"}, {2, "inProgress"}, {3, "clear"});
VKR_NAMES(priorities, {0, "null"}, {1, "low"}, {2, "normal"}, {3, "medium"}, {4, "high"});
VKR_NAMES(smart_lpbk_actions, {0, "null"}, {1, "notSupported"}, {2, "off"}, {3, "all"}, {4, "onDA"}, {5, "onVid"},
          {6, "onBoth"}, {7, "mac"});
VKR_NAMES(tag_actions, {0, "null"}, {1, "notSupported"}, {2, "add"}, {3, "strip"}, {4, "retain"});
VKR_NAMES(vc_vid_support, {0, "null"}, {1, "notSupported"}, {2, "filterNo"}, {3, "filterYes"});
VKR_NAMES(rm_states, {0, "null"}, {1, "notSupported"}, {2, "unprovisioned"}, {3, "validating"}, {4, "valid"},
          {5, "invalidAdmId"}, {6, "invalidVpId"});

#undef VKR_NAMES
#undef VKR_FIXED_NAME

// ---- the dictionary ------------------------------------------------------------------

// In the order of the ids, which is also the order the trace filter's
// ranges ("A-B") are taken in.
constexpr VkrTag vkr_tags[] = {
    // group 0
    {0x00000001, "cDnldAction", HEX, &dnld_actions},
    {0x00000002, "cDnldOffset", HEX, nullptr},
    {0x00000003, "cDnldData", NONE, nullptr},
    {0x00000004, "cDnldName", TEXT, nullptr},
    {0x00000005, "cDnldVersion", TEXT, nullptr},
    {0x00000006, "cDnldSize", HEX, nullptr},
    {0x00000007, "cDnldCksum", DUMP, nullptr},
    {0x00000008, "cDnldTagRespCode", HEX, &dnld_responses},
    {0x00000009, "cDnldTagRespMsg", TEXT, nullptr},
    {0x0000000a, "cDnldTagDataSize", HEX, nullptr},
    // group 1
    {0x01000000, "CardTable", NONE, nullptr},
    {0x01000002, "CardIdx", DEC, &card_idx},
    {0x01000004, "CardModel", TEXT, nullptr},
    {0x01000006, "CardNumberOfPorts", HEX, nullptr},
    {0x01000007, "CardHardwareRevision", TEXT, nullptr},
    {0x01000008, "CardOperationType", HEX, &operation_types},
    {0x01000009, "CardReset", HEX, &card_resets},
    {0x0100000a, "CardName", TEXT, nullptr},
    {0x0100000d, "CardSwConfigurable", HEX, &sw_configurable},
    {0x0100000f, "CardMacAddress", MAC, nullptr},
    {0x01000010, "CardIPAddress", HEX, nullptr},
    {0x01000016, "CardDescr", TEXT, nullptr},
    {0x01000017, "CardUpgradable", HEX, &upgradable},
    {0x01000020, "CardSerialNum", TEXT, nullptr},
    {0x01000022, "CardTemperature", HEX, nullptr},
    {0x01002711, "CardPreferredXFP", HEX, nullptr},
    {0x01002712, "CardPreferredSFPPlus", HEX, nullptr},
    {0x01002713, "CardNmConfigured", HEX, nullptr},
    {0x01002714, "CardDipSwitches", OCT2, nullptr},
    {0x01002715, "CardEPROM", DUMP, nullptr},
    {0x01002716, "CardMgtChannels", HEX, nullptr},
    {0x01002717, "CardSoftwareVersion", TEXT, nullptr},
    {0x01002718, "CardDownload", HEX, &dnld_actions},
    {0x01002719, "CardDnldFilename", TEXT, nullptr},
    {0x0100271a, "CardAgingTime", HEX, nullptr},
    {0x0100271b, "CardManagementVid", DEC, nullptr},
    // group 2
    {0x02000000, "LedTable", NONE, nullptr},
    {0x02000003, "LedIdx", DEC, &led_idx},
    {0x02000004, "LedColor", HEX, &led_colors},
    {0x02000005, "LedDescription", TEXT, nullptr},
    // group 3
    {0x03000000, "PortTable", NONE, nullptr},
    {0x03000003, "PortIdx", DEC, &port_idx},
    {0x03000004, "PortType", HEX, nullptr},
    {0x03000006, "PortLink", HEX, &link_states},
    {0x03000007, "PortAutoNegotiation", HEX, &off_on},
    {0x03000008, "PortDuplex", HEX, &duplex_modes},
    {0x03000009, "PortSpeed", HEX, &speeds},
    {0x0300000a, "PortRxActivity", HEX, &no_yes},
    {0x0300000b, "PortTxActivity", HEX, &no_yes},
    {0x0300000d, "PortLoopback", HEX, &off_on},
    {0x0300000e, "PortEnable", HEX, &disable_enable},
    {0x0300000f, "PortSelectLink", HEX, &select_link},
    {0x03000010, "PortLIN", HEX, &disable_enable},
    {0x03000011, "PortAging", HEX, &off_on},
    {0x03000013, "PortRemoteLoopback", HEX, &off_on},
    {0x03000015, "PortName", TEXT, nullptr},
    {0x03000024, "PortConnector", HEX, nullptr},
    {0x03000029, "PortModulePort", HEX, nullptr},
    {0x0300002c, "PortLinked", HEX, &no_yes},
    {0x0300002d, "PortOperational", HEX, &no_yes},
    {0x03000031, "PortFlowControl", HEX, &disable_enable},
    {0x03000032, "PortAutoNegAd", OCT1, nullptr},
    {0x03000033, "PortAutoNegEditable", OCT1, nullptr},
    {0x03000039, "PortMdiPinout", HEX, &mdi_pinouts},
    {0x0300003f, "PortAutoNegWait", HEX, nullptr},
    {0x0300004c, "PortPreferred", DEC, &disable_enable},
    {0x03000050, "PortDescription", TEXT, nullptr},
    {0x03002711, "PortRateLimit", HEX, nullptr},
    {0x03002712, "PortMgtChannel", HEX, nullptr},
    {0x03002713, "PortOAMAdminState", DEC, &disable_enable},
    {0x03002714, "PortOAMService", DUMP, nullptr},
    {0x03002778, "PortLpbkAction", HEX, &lpbk_actions},
    {0x03002779, "PortTunableChnl", HEX, nullptr},
    {0x0300277a, "PortTunablePswd", HEX, nullptr},
    {0x0300277b, "PortSgmiiPhy", DEC, &disable_enable},
    // group 4
    {0x04000000, "MSAInfoTable", NONE, nullptr},
    {0x04000001, "MSAInfoIdx", DEC, nullptr},
    {0x04000002, "MSAInfoVendor", DUMP, nullptr},
    {0x04000003, "MSAInfoAllDD", DUMP, nullptr},
    {0x04000004, "MSAInfoDynDD", DUMP, nullptr},
    // group 5
    {0x05000000, "EthStatsTable", HEX, nullptr},
    {0x05000001, "EthStatsIdx", DEC, nullptr},
    {0x05000002, "EthStatsCountersState", HEX, nullptr},
    {0x05000003, "EthStatsEthMax", HEX, nullptr},
    {0x05000004, "EthStatsTxAllOctets", DUMP, nullptr},
    {0x05000005, "EthStatsTxUcastFrames", DUMP, nullptr},
    {0x05000006, "EthStatsTxMcastFrames", DUMP, nullptr},
    {0x05000007, "EthStatsTxBcastFrames", DUMP, nullptr},
    {0x05000008, "EthStatsTxSize64", DUMP, nullptr},
    {0x05000009, "EthStatsTxSize65to127", DUMP, nullptr},
    {0x0500000a, "EthStatsTxSize128to255", DUMP, nullptr},
    {0x0500000b, "EthStatsTxSize256to511", DUMP, nullptr},
    {0x0500000c, "EthStatsTxSize512to1023", DUMP, nullptr},
    {0x0500000d, "EthStatsTxSize1024toEthMax", DUMP, nullptr},
    {0x0500000e, "EthStatsTxSizeEthMaxto2047", DUMP, nullptr},
    {0x0500000f, "EthStatsTxSize2048to4095", DUMP, nullptr},
    {0x05000010, "EthStatsTxSize4096to8191", DUMP, nullptr},
    {0x05000011, "EthStatsTxSize8192orMore", DUMP, nullptr},
    {0x05000012, "EthStatsTxBadOctets", DUMP, nullptr},
    {0x05000013, "EthStatsTxBadFrames", DUMP, nullptr},
    {0x05000014, "EthStatsTxPauseFrames", DUMP, nullptr},
    {0x05000015, "EthStatsTxDiscards", DUMP, nullptr},
    {0x05000016, "EthStatsTxFCSErrs", DUMP, nullptr},
    {0x05000017, "EthStatsTxCollisions", DUMP, nullptr},
    {0x05000018, "EthStatsRxGoodOctets", DUMP, nullptr},
    {0x05000019, "EthStatsRxUcastFrames", DUMP, nullptr},
    {0x0500001a, "EthStatsRxMcastFrames", DUMP, nullptr},
    {0x0500001b, "EthStatsRxBcastFrames", DUMP, nullptr},
    {0x0500001c, "EthStatsRxSize64", DUMP, nullptr},
    {0x0500001d, "EthStatsRxSize65to127", DUMP, nullptr},
    {0x0500001e, "EthStatsRxSize128to255", DUMP, nullptr},
    {0x0500001f, "EthStatsRxSize256to511", DUMP, nullptr},
    {0x05000020, "EthStatsRxSize512to1023", DUMP, nullptr},
    {0x05000021, "RxSize1024toEthMax", DUMP, nullptr},
    {0x05000022, "EthStatsRxSizeEthMaxto2047", DUMP, nullptr},
    {0x05000023, "EthStatsRxSize2048to4095", DUMP, nullptr},
    {0x05000024, "EthStatsRxSize4096to8191", DUMP, nullptr},
    {0x05000025, "EthStatsRxSize8192orMore", DUMP, nullptr},
    {0x05000026, "EthStatsRxBadOctets", DUMP, nullptr},
    {0x05000027, "EthStatsRxBadFrames", DUMP, nullptr},
    {0x05000028, "EthStatsRxPauseFrames", DUMP, nullptr},
    {0x05000029, "EthStatsRxDiscards", DUMP, nullptr},
    {0x0500002a, "EthStatsRxFCSErrs", DUMP, nullptr},
    {0x0500002b, "EthStatsRxFragmentS", DUMP, nullptr},
    {0x0500002c, "EthStatsRxUndersize", DUMP, nullptr},
    {0x0500002d, "EthStatsRxOversize", DUMP, nullptr},
    {0x0500002e, "EthStatsRxJabbers", DUMP, nullptr},
    {0x0500002f, "EthStatsRxSymErrs", DUMP, nullptr},
    {0x05000030, "EthStatsTimeStamp", DUMP, nullptr},
    {0x05000031, "EthStatsTxAllFrames", DUMP, nullptr},
    {0x05000032, "EthStatsRxAllFrames", DUMP, nullptr},
    {0x05000033, "EthStatsRxAllOctets", DUMP, nullptr},
    {0x05000034, "EthStatsTxSize2048orMore", DUMP, nullptr},
    {0x05000035, "EthStatsRxSize2048orMore", DUMP, nullptr},
    {0x05000036, "EthStatsTxPreOctets", DUMP, nullptr},
    {0x05000037, "EthStatsTxDeferred", DUMP, nullptr},
    {0x05000038, "EthStatsTxJabbers", DUMP, nullptr},
    {0x05000039, "EthStatsTxSingleCollisions", DUMP, nullptr},
    {0x0500003a, "EthStatsTxMultipleCollisions", DUMP, nullptr},
    {0x0500003b, "EthStatsTxExcessiveCollisions", DUMP, nullptr},
    {0x0500003c, "EthStatsTxLateCollisions", DUMP, nullptr},
    {0x0500003d, "EthStatsTxSlowProtocols", DUMP, nullptr},
    {0x0500003e, "EthStatsRxPreOctets", DUMP, nullptr},
    {0x0500003f, "EthStatsRxAlignmentErrs", DUMP, nullptr},
    {0x05000040, "EthStatsRxSlowProtocols", DUMP, nullptr},
    {0x05000041, "EthStatsTxOversize", DUMP, nullptr},
    // group 7
    {0x07000000, "MgtChannelTable", NONE, nullptr},
    {0x07000001, "MgtChnlIdx", DEC, &chnl_idx},
    {0x07000002, "MgtChnlState", HEX, &chnl_states},
    {0x07000003, "MgtChnlFlags", FLAGS, &chnl_flags},
    {0x07000004, "MgtChnlUserOAMPDUs", HEX, &user_oampdus},
    // group 8
    {0x08000000, "FirmwareTable", NONE, nullptr},
    {0x08000001, "FirmwareIdx", HEX, nullptr},
    {0x08000003, "FirmwareFilename", TEXT, nullptr},
    {0x08000004, "FirmwareSize", HEX, nullptr},
    {0x08000006, "FirmwareVersion", TEXT, nullptr},
    // group 9
    {0x09000000, "OamTable", NONE, nullptr},
    {0x09000002, "vkrOamIdx", NONE, nullptr},
    {0x09000003, "null", NONE, nullptr},
    {0x09000004, "vkrOamMode", HEX, nullptr},
    {0x09000005, "vkrOamCfg", DUMP, nullptr},
    {0x09000006, "vkrOamPduCfg", HEX, nullptr},
    {0x09000007, "vkrOamFlagsField", DUMP, nullptr},
    {0x09000008, "vkrOamState", DUMP, nullptr},
    {0x09000009, "vkrOamVendorOUI", DUMP, nullptr},
    {0x0900000a, "vkrOamVendorDeviceId", HEX, nullptr},
    {0x0900000b, "vkrOamVendorDeviceVersion", HEX, nullptr},
    {0x0900000c, "vkrOamPDUTx", DUMP, nullptr},
    {0x0900000d, "vkrOamPDURx", DUMP, nullptr},
    {0x0900000e, "vkrOamUnsupportedCodesRx", DUMP, nullptr},
    {0x0900000f, "vkrOamInformationTx", DUMP, nullptr},
    {0x09000010, "vkrOamInformationRx", DUMP, nullptr},
    {0x09000011, "vkrOamEventNotificationTx", DUMP, nullptr},
    {0x09000012, "vkrOamUniEventNotificationRx", DUMP, nullptr},
    {0x09000013, "vkrOamDupEventNotificationRx", DUMP, nullptr},
    {0x09000014, "vkrOamLoopbackControlTx", DUMP, nullptr},
    {0x09000015, "vkrOamLoopbackControlRx", DUMP, nullptr},
    {0x09000016, "vkrOamVariableRequestTx", DUMP, nullptr},
    {0x09000017, "vkrOamVariableRequestRx", DUMP, nullptr},
    {0x09000018, "vkrOamVariableResponseTx", DUMP, nullptr},
    {0x09000019, "vkrOamVariableResponseRx", DUMP, nullptr},
    {0x0900001a, "vkrOamOrganizationSpecificTx", DUMP, nullptr},
    {0x0900001b, "vkrOamOrganizationSpecificRx", DUMP, nullptr},
    {0x0900001c, "vkrOamErrSymPerCfgDuration", DUMP, nullptr},
    {0x0900001d, "vkrOamErrSymPerCfgThreshld", DUMP, nullptr},
    {0x0900001e, "vkrOamErrSymPerEvtTime", DUMP, nullptr},
    {0x0900001f, "vkrOamErrSymPerEvtWindow", DUMP, nullptr},
    {0x09000020, "vkrOamErrSymPerEvtThreshld", DUMP, nullptr},
    {0x09000021, "vkrOamErrSymPerEvtCount", DUMP, nullptr},
    {0x09000022, "vkrOamErrFrmCfgDuration", DUMP, nullptr},
    {0x09000023, "vkrOamErrFrmCfgThreshld", DUMP, nullptr},
    {0x09000024, "vkrOamErrFrmEvtTime", DUMP, nullptr},
    {0x09000025, "vkrOamErrFrmEvtWindow", DUMP, nullptr},
    {0x09000026, "vkrOamErrFrmEvtThreshld", DUMP, nullptr},
    {0x09000027, "vkrOamErrFrmEvtCount", DUMP, nullptr},
    {0x09000028, "vkrOamErrFrmPerCfgDuration", DUMP, nullptr},
    {0x09000029, "vkrOamErrFrmPerCfgThreshld", DUMP, nullptr},
    {0x0900002a, "vkrOamErrFrmPerEvtTime", DUMP, nullptr},
    {0x0900002b, "vkrOamErrFrmPerEvtWindow", DUMP, nullptr},
    {0x0900002c, "vkrOamErrFrmPerEvtThreshld", DUMP, nullptr},
    {0x0900002d, "vkrOamErrFrmPerEvtCount", DUMP, nullptr},
    {0x0900002e, "vkrOamErrFrmSecSumCfgDuration", DUMP, nullptr},
    {0x0900002f, "vkrOamErrFrmSecSumCfgThreshld", DUMP, nullptr},
    {0x09000030, "vkrOamErrFrmSecSumEvtTime", DUMP, nullptr},
    {0x09000031, "vkrOamErrFrmSecSumEvtWindow", DUMP, nullptr},
    {0x09000032, "vkrOamErrFrmSecSumEvtThreshld", DUMP, nullptr},
    {0x09000033, "vkrOamErrFrmSecSumEvtCount", DUMP, nullptr},
    {0x09000034, "vkrOamFramesLostDueToOamError", DUMP, nullptr},
    // group 10
    {0x0a000001, "TrafficGenAction", HEX, &trafgen_actions},
    {0x0a000002, "TrafficGenFrameSize", DEC, nullptr},
    {0x0a000003, "TrafficGenFrameSizeType", HEX, &random_fixed},
    {0x0a000004, "TrafficGenFrameCount", DEC, nullptr},
    {0x0a000005, "TrafficGenFrameCountType", HEX, &frame_count_types},
    {0x0a000006, "TrafficGenIPG", DEC, nullptr},
    {0x0a000007, "TrafficGenMaxHeaders", DEC, nullptr},
    {0x0a000008, "TrafficGenMaxPattern", DEC, nullptr},
    {0x0a000009, "TrafficGenHeaders", DUMP, nullptr},
    {0x0a00000a, "TrafficGenDaType", HEX, &address_types},
    {0x0a00000b, "TrafficGenSaType", HEX, &address_types},
    {0x0a00000c, "TrafficGenTagType", HEX, &address_types},
    {0x0a00000d, "TrafficGenPattern", DUMP, nullptr},
    {0x0a00000e, "TrafficGenPatternType", HEX, &random_fixed},
    // group 11
    {0x0b000001, "vkrEthLgaAction", DEC, &lga_actions},
    {0x0b000002, "vkrEthLgaInterval", DEC, nullptr},
    {0x0b000003, "vkrEthLgaEthMax", DEC, nullptr},
    {0x0b000004, "vkrEthLgaRdAllFrames", DUMP, nullptr},
    {0x0b000005, "vkrEthLgaRdBadFrames", DUMP, nullptr},
    {0x0b000006, "vkrEthLgaRdDiscards", DUMP, nullptr},
    {0x0b000007, "vkrEthLgaRdUcastFrames", DUMP, nullptr},
    {0x0b000008, "vkrEthLgaRdMcastFrames", DUMP, nullptr},
    {0x0b000009, "vkrEthLgaRdBcastFrames", DUMP, nullptr},
    {0x0b00000a, "vkrEthLgaRdSize64", DUMP, nullptr},
    {0x0b00000b, "vkrEthLgaRdSize65to127", DUMP, nullptr},
    {0x0b00000c, "vkrEthLgaRdSize128to255", DUMP, nullptr},
    {0x0b00000d, "vkrEthLgaRdSize256to511", DUMP, nullptr},
    {0x0b00000e, "vkrEthLgaRdSize512to1023", DUMP, nullptr},
    {0x0b00000f, "vkrEthLgaRdSize1024toEthMax", DUMP, nullptr},
    {0x0b000010, "vkrEthLgaRdSizeEthMaxto2047", DUMP, nullptr},
    {0x0b000011, "vkrEthLgaRdSize2048to4095", DUMP, nullptr},
    {0x0b000012, "vkrEthLgaRdSize4096to8191", DUMP, nullptr},
    {0x0b000013, "vkrEthLgaRdSize8192orMore", DUMP, nullptr},
    {0x0b000014, "vkrEthLgaRdFrameDivisor", DUMP, nullptr},
    {0x0b000015, "vkrEthLgaRdAllOctets", DUMP, nullptr},
    {0x0b000016, "vkrEthLgaRdBadOctets", NONE, nullptr},
    {0x0b000017, "vkrEthLgaRdOctetDivisor", DUMP, nullptr},
    {0x0b000018, "vkrEthLgaRdTimeSpan", DEC, nullptr},
    {0x0b000019, "vkrEthLgaAdAllFrames", DUMP, nullptr},
    {0x0b00001a, "vkrEthLgaAdBadFrames", DUMP, nullptr},
    {0x0b00001b, "vkrEthLgaAdDiscards", DUMP, nullptr},
    {0x0b00001c, "vkrEthLgaAdUcastFrames", DUMP, nullptr},
    {0x0b00001d, "vkrEthLgaAdMcastFrames", DUMP, nullptr},
    {0x0b00001e, "vkrEthLgaAdBcastFrames", DUMP, nullptr},
    {0x0b00001f, "vkrEthLgaAdSize64", DUMP, nullptr},
    {0x0b000020, "vkrEthLgaAdSize65to127", DUMP, nullptr},
    {0x0b000021, "vkrEthLgaAdSize128to255", DUMP, nullptr},
    {0x0b000022, "vkrEthLgaAdSize256to511", DUMP, nullptr},
    {0x0b000023, "vkrEthLgaAdSize512to1023", DUMP, nullptr},
    {0x0b000024, "vkrEthLgaAdSize1024toEthMax", DUMP, nullptr},
    {0x0b000025, "vkrEthLgaAdSizeEthMaxto2047", DUMP, nullptr},
    {0x0b000026, "vkrEthLgaAdSize2048to4095", DUMP, nullptr},
    {0x0b000027, "vkrEthLgaAdSize4096to8191", DUMP, nullptr},
    {0x0b000028, "vkrEthLgaAdSize8192orMore", DUMP, nullptr},
    {0x0b000029, "vkrEthLgaAdFrameDivisor", DUMP, nullptr},
    {0x0b00002a, "vkrEthLgaAdAllOctets", DUMP, nullptr},
    {0x0b00002b, "vkrEthLgaAdBadOctets", NONE, nullptr},
    {0x0b00002c, "vkrEthLgaAdOctetDivisor", DUMP, nullptr},
    {0x0b00002d, "vkrEthLgaAdTimeSpan", DEC, nullptr},
    // group 12
    {0x0c000001, "vkrEthPmAction", DEC, &pm_actions},
    {0x0c000002, "invalid tag", NONE, nullptr},
    {0x0c000003, "vkrEthPmSize", DEC, nullptr},
    {0x0c000004, "vkrEthPmDuration", DEC, nullptr},
    {0x0c000005, "vkrEthPmTimeLeft", DEC, nullptr},
    {0x0c000006, "vkrEthPmEthMax", DEC, nullptr},
    {0x0c000007, "vkrEthPmAvgAllSizes", DUMP, nullptr},
    {0x0c000008, "vkrEthPmAvg64", DUMP, nullptr},
    {0x0c000009, "vkrEthPmAvg65to127", DUMP, nullptr},
    {0x0c00000a, "vkrEthPmAvg128to255", DUMP, nullptr},
    {0x0c00000b, "vkrEthPmAvg256to511", DUMP, nullptr},
    {0x0c00000c, "vkrEthPmAvg512to1023", DUMP, nullptr},
    {0x0c00000d, "vkrEthPmAvg1024toEthMax", DUMP, nullptr},
    {0x0c00000e, "vkrEthPmAvgEthMaxto2047", DUMP, nullptr},
    {0x0c00000f, "vkrEthPmAvg2048to4095", DUMP, nullptr},
    {0x0c000010, "vkrEthPmAvg4096to8191", DUMP, nullptr},
    {0x0c000011, "vkrEthPmAvg8192orMore", DUMP, nullptr},
    {0x0c000012, "vkrEthPmMinAllSizes", DUMP, nullptr},
    {0x0c000013, "vkrEthPmMin64", DUMP, nullptr},
    {0x0c000014, "vkrEthPmMin65to127", DUMP, nullptr},
    {0x0c000015, "vkrEthPmMin128to255", DUMP, nullptr},
    {0x0c000016, "vkrEthPmMin256to511", DUMP, nullptr},
    {0x0c000017, "vkrEthPmMin512to1023", DUMP, nullptr},
    {0x0c000018, "vkrEthPmMin1024toEthMax", DUMP, nullptr},
    {0x0c000019, "vkrEthPmMinEthMaxto2047", DUMP, nullptr},
    {0x0c00001a, "vkrEthPmMin2048to4095", DUMP, nullptr},
    {0x0c00001b, "vkrEthPmMin4096to8191", DUMP, nullptr},
    {0x0c00001c, "vkrEthPmMin8192orMore", DUMP, nullptr},
    {0x0c00001d, "vkrEthPmMaxAllSizes", DUMP, nullptr},
    {0x0c00001e, "vkrEthPmMax64", DUMP, nullptr},
    {0x0c00001f, "vkrEthPmMax65to127", DUMP, nullptr},
    {0x0c000020, "vkrEthPmMax128to255", DUMP, nullptr},
    {0x0c000021, "vkrEthPmMax256to511", DUMP, nullptr},
    {0x0c000022, "vkrEthPmMax512to1023", DUMP, nullptr},
    {0x0c000023, "vkrEthPmMax1024toEthMax", DUMP, nullptr},
    {0x0c000024, "vkrEthPmMaxEthMaxto2047", DUMP, nullptr},
    {0x0c000025, "vkrEthPmMax2048to4095", DUMP, nullptr},
    {0x0c000026, "vkrEthPmMax4096to8191", DUMP, nullptr},
    {0x0c000027, "vkrEthPmMax8192orMore", DUMP, nullptr},
    {0x0c000028, "vkrEthPmFramesAllSizes", DUMP, nullptr},
    {0x0c000029, "vkrEthPmFrames64", DUMP, nullptr},
    {0x0c00002a, "vkrEthPmFrames65to127", DUMP, nullptr},
    {0x0c00002b, "vkrEthPmFrames128to255", DUMP, nullptr},
    {0x0c00002c, "vkrEthPmFrames256to511", DUMP, nullptr},
    {0x0c00002d, "vkrEthPmFrames512to1023", DUMP, nullptr},
    {0x0c00002e, "vkrEthPmFrames1024toEthMax", DUMP, nullptr},
    {0x0c00002f, "vkrEthPmFramesEthMaxto2047", DUMP, nullptr},
    {0x0c000030, "vkrEthPmFrames2048to4095", DUMP, nullptr},
    {0x0c000031, "vkrEthPmFrames4096to8191", DUMP, nullptr},
    {0x0c000032, "vkrEthPmFrames8192orMore", DUMP, nullptr},
    {0x0c000033, "vkrEthPmOctetsAllSizes", DUMP, nullptr},
    {0x0c000034, "vkrEthPmOctets64", DUMP, nullptr},
    {0x0c000035, "vkrEthPmOctets65to127", DUMP, nullptr},
    {0x0c000036, "vkrEthPmOctets128to255", DUMP, nullptr},
    {0x0c000037, "vkrEthPmOctets256to511", DUMP, nullptr},
    {0x0c000038, "vkrEthPmOctets512to1023", DUMP, nullptr},
    {0x0c000039, "vkrEthPmOctets1024toEthMax", DUMP, nullptr},
    {0x0c00003a, "vkrEthPmOctetsEthMaxto2047", DUMP, nullptr},
    {0x0c00003b, "vkrEthPmOctets2048to4095", DUMP, nullptr},
    {0x0c00003c, "vkrEthPmOctets4096to8191", DUMP, nullptr},
    {0x0c00003d, "vkrEthPmOctets8192orMore", DUMP, nullptr},
    // group 13
    {0x0d000000, "EnskCardTable", NONE, nullptr},
    {0x0d000002, "CardAccControlUntag", HEX, &untag_controls},
    {0x0d000003, "CardAccControlTag", HEX, &tag_controls},
    {0x0d000004, "CardAccControlVidList", TEXT, nullptr},
    {0x0d000007, "CardStormControlBroadcast", HEX, nullptr},
    {0x0d000008, "CardStormControlMulticast", HEX, nullptr},
    {0x0d000009, "CardStormControlUnicast", HEX, nullptr},
    {0x0d00000b, "CardCoSMode", HEX, &cos_modes},
    {0x0d00000c, "CardDscpRemark", HEX, &disable_enable},
    {0x0d00000d, "CardEgressMode", HEX, &egress_modes},
    {0x0d00000e, "CardIngressEf", HEX, &disable_enable},
    {0x0d00000f, "CardIngressAf", HEX, &disable_enable},
    {0x0d000010, "CardIngressCs", HEX, &disable_enable},
    {0x0d000011, "CardIngressZeroDscp", HEX, &disable_enable},
    {0x0d000012, "CardIngressAllOther", HEX, &disable_enable},
    {0x0d000016, "CardUserPortIR", HEX, nullptr},
    {0x0d000017, "MaxSizeFlowTable", NONE, nullptr},
    {0x0d000018, "MaxSizevidMapTable", NONE, nullptr},
    {0x0d000019, "MaxSizeDscpMapTable", NONE, nullptr},
    {0x0d00001a, "MaxSizePrioTable", NONE, nullptr},
    // group 14
    {0x0e000001, "vkrEnskFlowIdx", DEC, &card_idx},
    {0x0e000002, "vkrEnskFlowAsx", HEX, &flow_asx},
    {0x0e000003, "3-N/A", NONE, nullptr},
    {0x0e000004, "4-N/A", NONE, nullptr},
    {0x0e000005, "vkrEnskFlowRowStatus", HEX, &row_states},
    {0x0e000006, "vkrEnskFlowStorageType", HEX, &storage_types},
    {0x0e000007, "vkrEnskFlowIRAdmin", NONE, nullptr},
    {0x0e000008, "vkrEnskFlowIROper", NONE, nullptr},
    {0x0e000009, "vkrEnskFlowClearCounter", HEX, &clear_counter},
    {0x0e00000a, "vkrEnskFlowRxFrames", HEX, nullptr},
    {0x0e00000b, "vkrEnskFlowRxOctets", HEX, nullptr},
    // group 15
    {0x0f000001, "vkrEnskVidMapIdx", DEC, &card_idx},
    {0x0f000002, "vkrEnskVidMapAsx", HEX, &vidmap_asx},
    {0x0f000003, "3-N/A", NONE, nullptr},
    {0x0f000004, "vkrEnskVidMapToVid", HEX, nullptr},
    {0x0f000005, "vkrEnskVidMapRowStatus", HEX, &row_states},
    {0x0f000006, "vkrEnskVidMapStorageType", HEX, &storage_types},
    // group 16
    {0x10000001, "vkrEnskCoSDscpMapIdx", DEC, &card_idx},
    {0x10000002, "vkrEnskCoSDscpMapAsx", HEX, &dscp_asx},
    {0x10000003, "3-N/A", NONE, nullptr},
    {0x10000004, "vkrEnskCoSDscpMapSlcPrio", HEX, &priorities},
    {0x10000005, "vkrEnskCoSDscpMapRowStatus", HEX, &row_states},
    {0x10000006, "vkrEnskCoSDscpMapStorageType", HEX, &storage_types},
    // group 17
    {0x11000001, "vkrEnskCoSTagPrioMapIdx", DEC, &card_idx},
    {0x11000002, "vkrEnskCoSTagPrioMapAsx", HEX, &tagprio_asx},
    {0x11000003, "3-N/A", NONE, nullptr},
    {0x11000004, "vkrEnskCoSTagPrioMapSlcPrio", HEX, &priorities},
    // group 18
    {0x12000000, "EnskPortTable", NONE, nullptr},
    {0x12000002, "PortSmartLoopbackAction", HEX, &smart_lpbk_actions},
    {0x12000003, "PortSmartLoopbackSwap", HEX, &off_on},
    {0x12000004, "PortSmartLoopbackMac", DUMP, nullptr},
    {0x12000005, "PortSmartLoopbackVid", HEX, nullptr},
    // group 20
    {0x14000001, "vkrEnskLgaRdAllFrames", DUMP, nullptr},
    {0x14000002, "vkrEnskLgaRducFrames", DUMP, nullptr},
    {0x14000003, "vkrEnskLgaRdmcFrames", DUMP, nullptr},
    {0x14000004, "vkrEnskLgaRdbcFrames", DUMP, nullptr},
    {0x14000005, "vkrEnskLgaRdSize64", DUMP, nullptr},
    {0x14000006, "vkrEnskLgaRdSizeMax127", DUMP, nullptr},
    {0x14000007, "vkrEnskLgaRdSizeMax255", DUMP, nullptr},
    {0x14000008, "vkrEnskLgaRdSizeMax511", DUMP, nullptr},
    {0x14000009, "vkrEnskLgaRdSizeMax1023", DUMP, nullptr},
    {0x1400000a, "vkrEnskLgaRdSizeMax1518", DUMP, nullptr},
    {0x1400000b, "vkrEnskLgaRdSizeMax2047", DUMP, nullptr},
    {0x1400000c, "vkrEnskLgaRdSizeOvr2047", DUMP, nullptr},
    {0x1400000d, "vkrEnskLgaRdFrameDivisor", DUMP, nullptr},
    {0x1400000e, "vkrEnskLgaRdAllOctets", DUMP, nullptr},
    {0x1400000f, "vkrEnskLgaRdOctetDivisor", DUMP, nullptr},
    {0x14000010, "vkrEnskLgaRdTimeSpan", DUMP, nullptr},
    {0x14000011, "vkrEnskLgaAdAllFrames", DUMP, nullptr},
    {0x14000012, "vkrEnskLgaAducFrames", DUMP, nullptr},
    {0x14000013, "vkrEnskLgaAdmcFrames", DUMP, nullptr},
    {0x14000014, "vkrEnskLgaAdbcFrames", DUMP, nullptr},
    {0x14000015, "vkrEnskLgaAdSize64", DUMP, nullptr},
    {0x14000016, "vkrEnskLgaAdSizeMax127", DUMP, nullptr},
    {0x14000017, "vkrEnskLgaAdSizeMax255", DUMP, nullptr},
    {0x14000018, "vkrEnskLgaAdSizeMax511", DUMP, nullptr},
    {0x14000019, "vkrEnskLgaAdSizeMax1023", DUMP, nullptr},
    {0x1400001a, "vkrEnskLgaAdSizeMax1518", DUMP, nullptr},
    {0x1400001b, "vkrEnskLgaAdSizeMax2047", DUMP, nullptr},
    {0x1400001c, "vkrEnskLgaAdSizeOvr2047", DUMP, nullptr},
    {0x1400001d, "vkrEnskLgaAdFrameDivisor", DUMP, nullptr},
    {0x1400001e, "vkrEnskLgaAdAllOctets", DUMP, nullptr},
    {0x1400001f, "vkrEnskLgaAdOctetDivisor", DUMP, nullptr},
    {0x14000020, "vkrEnskLgaAdTimeSpan", DUMP, nullptr},
    {0x14000021, "LgaInterval", NONE, nullptr},
    {0x14000022, "LgaAction", NONE, nullptr},
    // group 21
    {0x15000001, "vkrEnskPmAvgAllSizes", DUMP, nullptr},
    {0x15000002, "vkrEnskPmAvg64", DUMP, nullptr},
    {0x15000003, "vkrEnskPmAvg127", DUMP, nullptr},
    {0x15000004, "vkrEnskPmAvg255", DUMP, nullptr},
    {0x15000005, "vkrEnskPmAvg511", DUMP, nullptr},
    {0x15000006, "vkrEnskPmAvg1023", DUMP, nullptr},
    {0x15000007, "vkrEnskPmAvg1518", DUMP, nullptr},
    {0x15000008, "vkrEnskPmAvg2047", DUMP, nullptr},
    {0x15000009, "vkrEnskPmAvgOvr2047", DUMP, nullptr},
    {0x1500000a, "vkrEnskPmMinAllSizes", DUMP, nullptr},
    {0x1500000b, "vkrEnskPmMin64", DUMP, nullptr},
    {0x1500000c, "vkrEnskPmMin127", DUMP, nullptr},
    {0x1500000d, "vkrEnskPmMin255", DUMP, nullptr},
    {0x1500000e, "vkrEnskPmMin511", DUMP, nullptr},
    {0x1500000f, "vkrEnskPmMin1023", DUMP, nullptr},
    {0x15000010, "vkrEnskPmMin1518", DUMP, nullptr},
    {0x15000011, "vkrEnskPmMin2047", DUMP, nullptr},
    {0x15000012, "vkrEnskPmMinOvr2047", DUMP, nullptr},
    {0x15000013, "vkrEnskPmMaxAllSizes", DUMP, nullptr},
    {0x15000014, "vkrEnskPmMax64", DUMP, nullptr},
    {0x15000015, "vkrEnskPmMax127", DUMP, nullptr},
    {0x15000016, "vkrEnskPmMax255", DUMP, nullptr},
    {0x15000017, "vkrEnskPmMax511", DUMP, nullptr},
    {0x15000018, "vkrEnskPmMax1023", DUMP, nullptr},
    {0x15000019, "vkrEnskPmMax1518", DUMP, nullptr},
    {0x1500001a, "vkrEnskPmMax2047", DUMP, nullptr},
    {0x1500001b, "vkrEnskPmMaxOvr2047", DUMP, nullptr},
    {0x1500001c, "vkrEnskPmFramesAllSizes", DUMP, nullptr},
    {0x1500001d, "vkrEnskPmFrames64", DUMP, nullptr},
    {0x1500001e, "vkrEnskPmFrames127", DUMP, nullptr},
    {0x1500001f, "vkrEnskPmFrames255", DUMP, nullptr},
    {0x15000020, "vkrEnskPmFrames511", DUMP, nullptr},
    {0x15000021, "vkrEnskPmFrames1023", DUMP, nullptr},
    {0x15000022, "vkrEnskPmFrames1518", DUMP, nullptr},
    {0x15000023, "vkrEnskPmFrames2047", DUMP, nullptr},
    {0x15000024, "vkrEnskPmFramesOvr2047", DUMP, nullptr},
    {0x15000025, "vkrEnskPmOctetsAllSizes", DUMP, nullptr},
    {0x15000026, "vkrEnskPmOctets64", DUMP, nullptr},
    {0x15000027, "vkrEnskPmOctets127", DUMP, nullptr},
    {0x15000028, "vkrEnskPmOctets255", DUMP, nullptr},
    {0x15000029, "vkrEnskPmOctets511", DUMP, nullptr},
    {0x1500002a, "vkrEnskPmOctets1023", DUMP, nullptr},
    {0x1500002b, "vkrEnskPmOctets1518", DUMP, nullptr},
    {0x1500002c, "vkrEnskPmOctets2047", DUMP, nullptr},
    {0x1500002d, "vkrEnskPmOctetsOvr2047", DUMP, nullptr},
    {0x1500002e, "PmInterval", NONE, nullptr},
    {0x1500002f, "PmSelector", NONE, nullptr},
    {0x15000030, "PmAction", NONE, nullptr},
    // group 22
    {0x16000001, "ADMId", DEC, nullptr},
    {0x16000002, "ADMVPId", DEC, nullptr},
    // group 24
    {0x18000004, "VlanFwdVidList", TEXT, nullptr},
    {0x18000005, "VlanFwdVid", HEX, nullptr},
    {0x18000006, "VlanFwdPriority", HEX, nullptr},
    {0x18000007, "VlanFwdEgressAction", HEX, &tag_actions},
    {0x18000008, "VlanFwdEgressCapability", HEX, nullptr},
    {0x18000009, "VlanFwdIngressAction", HEX, &tag_actions},
    {0x1800000a, "VlanFwdIngressCapability", HEX, nullptr},
    // group 25
    {0x19000000, "ADMPortTable", RECORD, nullptr},
    {0x19000001, "ADMPortIfIndex", DEC, nullptr},
    {0x19000002, "ADMPortLineSpeed", DEC, nullptr},
    {0x19000003, "ADMPortBwReserved", DEC, nullptr},
    {0x19000004, "ADMPortVcVidSupport", DEC, &vc_vid_support},
    {0x19000005, "ADMPortRmVpId", DEC, nullptr},
    {0x19000006, "ADMPortRmADMId", DEC, nullptr},
    {0x19000007, "ADMPortRmIpAddr", HEX, nullptr},
    {0x19000008, "ADMPortRmIfIndex", DEC, nullptr},
    {0x19000009, "ADMPortRmStatus", DEC, &rm_states},
};

// Compares each row with the one before it. Using >= rejects a repeated id as well as one out of
// order, since a second row with the same id could never be found by the lookup.
constexpr bool vkr_tags_ascend()
{
    // Starts at 1 because each step looks back one row; the first row has nothing before it to be
    // compared with.
    for (size_t i = 1; i < std::size(vkr_tags); i++)
        if (vkr_tags[i - 1].id >= vkr_tags[i].id)
            return false;
    return true;
}
// Checked while compiling, so a row put in the wrong place stops the build instead of making some
// lookups miss at run time.
static_assert(vkr_tags_ascend(), "the dictionary is looked up by binary search");
// Guards against a row lost or added by accident. Whoever changes the dictionary on purpose has to
// change this number along with it.
static_assert(std::size(vkr_tags) == 481);

// The id of a name, for the tables below; a misspelt name does not compile.
consteval uint32_t vkr_tag_id(std::string_view name)
{
    // Takes the first row with the name. A few names occur more than once, such as "3-N/A" in
    // groups 14 to 17, for which this gives 0x0e000003, so such a name cannot serve to mean a
    // later group.
    for (const VkrTag &t : vkr_tags)
        if (name == t.name)
            return t.id;
    // Reaching a throw makes the call no constant expression, and a consteval function must be
    // one; that is what turns a wrong name into a compile error. Nothing is thrown at run time.
    throw "not a name of the dictionary";
}

// Binary search by id over the sorted dictionary. The row returned is a constant that the caller
// must not free; an id without a row gives null, which the callers test for.
const VkrTag *vkr_find_tag(uint32_t id)
{
    const VkrTag *end = std::end(vkr_tags);
    // Finds the first row whose id is not below the one sought. For 0x01000003, which has no row,
    // it stops at 0x01000004.
    const VkrTag *t = std::lower_bound(std::begin(vkr_tags), end, id,
                                       [](const VkrTag &row, uint32_t key) { return row.id < key; });
    // The search gives a position and not a match, so both the end and the id must be checked. The
    // end test comes first, since an id above the last row leaves nothing to read.
    return t != end && t->id == id ? t : nullptr;
}

// Gives printable text in all cases: the row's name, the list's fallback, or fixed words when the
// object has no list. The strings are constants, so the result may be kept.
const char *vkr_name_of(const VkrNames *names, uint32_t value)
{
    // Tested before the list is touched; most rows of the dictionary carry a null here.
    if (!names)
        return "no value decode";
    for (const VkrValueName &n : names->names)
        if (n.value == value)
            return n.name;
    // Reached when no row matches, and at once for a list with no rows.
    return names->other;
}

// A transceiver password the 10G service module commits: never traced.
constexpr uint32_t VKR_TAG_TUNABLE_PSWD = vkr_tag_id("PortTunablePswd");
// The ADM port record carries this field and the status without ids of their own. These two ids
// let vkr_print_adm_record borrow the value names of the matching single objects.
constexpr uint32_t VKR_TAG_ADM_VC_VID_SUPPORT = vkr_tag_id("ADMPortVcVidSupport");
constexpr uint32_t VKR_TAG_ADM_RM_STATUS = vkr_tag_id("ADMPortRmStatus");

// ---- the trace filter ----------------------------------------------------------------

// Bit bN of the mask is bit N of its high word (object categories), sN bit
// N of its low word (message categories).
constexpr uint64_t vkr_b(int n) { return uint64_t{1} << (32 + n); }
// The 64-bit one matters to vkr_b, whose shifts start at 32. The same n gives different bits in
// the two halves: vkr_b(12) is bit 44, vkr_s(12) is bit 12.
constexpr uint64_t vkr_s(int n) { return uint64_t{1} << n; }

// Sets of selects, one bit per select.
constexpr uint16_t vkr_sel(uint32_t select) { return static_cast<uint16_t>(1u << select); }
// Both ways of reading operational state, the full one and the one that returns differences. Rules
// with this set do not show their objects in a commit or an event.
constexpr uint16_t SEL_OPER = vkr_sel(cMgtGetOper) | vkr_sel(cMgtGetOperDiff);
// One less than a single bit gives all the bits below it: with cMgtDnld at 12, bit 13 is 0x2000
// and the set becomes 0x1fff. The set type has 16 bits, so selects must stay at 15 or below.
constexpr uint16_t SEL_ANY = vkr_sel(cMgtDnld + 1) - 1;  // 0 to 12

// Ids from first to last of the dictionary (one id: first == last).
struct VkrIdRange {
    // Both ends belong to the range. The order of declaration matters, because the constructor for
    // one name sets last from first and members are initialised in this order.
    uint32_t first, last;
    // Not explicit on purpose of use: the tables below write a range as just {"PortLIN"}. Being
    // consteval, it leaves plain numbers in the table and no name search at run time.
    consteval VkrIdRange(std::string_view one) : first(vkr_tag_id(one)), last(first) {}
    // The two names may lie in different groups; the range then takes in all the ids between them.
    // The first must come earlier in the dictionary, or the range matches nothing.
    consteval VkrIdRange(std::string_view from, std::string_view to) : first(vkr_tag_id(from)), last(vkr_tag_id(to)) {}
};

// How a rule uses its ranges. The choice also settles what happens to ids the dictionary does not
// know: ALL_IDS and ALL_BUT can let them through, ONLY does not.
enum VkrRuleIds : uint8_t {
    ALL_IDS,  // every id, named or not
    ONLY,     // the dictionary's ids in the ranges
    // An unnamed id counts as outside the ranges unless its number falls between two ends, so it
    // is usually admitted.
    ALL_BUT,  // every id outside the ranges
};

// One bit of the mask and what it lets through. Rules are independent and add up: an object is
// printed as soon as one rule whose bit is set accepts it.
struct VkrTraceRule {
    // A single bit, built with vkr_b or vkr_s, and tested against the slot's mask.
    uint64_t bit;
    // The kinds of transaction the rule applies to. In another kind the rule is passed over even
    // though its bit is set.
    uint16_t selects;
    VkrRuleIds ids;
    // Left empty for ALL_IDS, which does not look at it. Otherwise it views one of the constant
    // arrays below.
    std::span<const VkrIdRange> ranges;
};

// The id sets of the rules that name objects, by the trace keyword.
constexpr VkrIdRange ids_mgtoperdiff[] = {{"MSAInfoDynDD"}, {"EthStatsTable", "EthStatsRxSymErrs"}};
// The gaps between ranges are meant by the code: CardMacAddress ends the first at 0x0100000f and
// CardUpgradable starts the next at 0x01000017, so CardIPAddress and CardDescr are not admitted by
// this rule.
constexpr VkrIdRange ids_objopercard[] = {
    {"CardIdx", "CardMacAddress"},        {"CardUpgradable", "CardAgingTime"},
    {"LedIdx", "LedDescription"},         {"PortMgtChannel"},
    {"MgtChnlIdx", "MgtChnlUserOAMPDUs"}, {"FirmwareFilename", "FirmwareVersion"}};
// PortIdx stands alone because PortType, the row after it, is left out. PortMgtChannel follows
// directly on PortRateLimit but is listed with the card objects above instead.
constexpr VkrIdRange ids_objoperport[] = {{"PortIdx"},
                                          {"PortLink", "PortRateLimit"},
                                          {"PortLpbkAction"},
                                          {"MSAInfoIdx", "MSAInfoAllDD"},
                                          {"VlanFwdVidList", "VlanFwdIngressCapability"}};
// Three single ids, since unrelated port objects lie between them in the dictionary.
constexpr VkrIdRange ids_objlpbk[] = {{"PortLoopback"}, {"PortRemoteLoopback"}, {"PortLpbkAction"}};
constexpr VkrIdRange ids_objlink[] = {
    {"PortLink"}, {"PortRxActivity"}, {"PortTxActivity"}, {"PortLinked"}, {"PortOperational"}};
// The first range runs from 0x03002779 to 0x0300277b and so includes PortTunablePswd. The object's
// line appears in the trace, but vkr_print_value masks its value.
constexpr VkrIdRange ids_objmsa[] = {{"PortTunableChnl", "PortSgmiiPhy"}, {"MSAInfoVendor", "MSAInfoAllDD"}};
// The "mgtoperdiff" rule leaves this object out, so in a difference reading it takes this bit, or
// another rule naming it, to be shown.
constexpr VkrIdRange ids_objmsadyn[] = {{"MSAInfoDynDD"}};
constexpr VkrIdRange ids_objled[] = {{"LedIdx"}, {"LedColor"}, {"LedDescription"}};
constexpr VkrIdRange ids_objenable[] = {{"PortEnable"}};
constexpr VkrIdRange ids_objlin[] = {{"PortLIN"}};
constexpr VkrIdRange ids_objflow[] = {{"PortFlowControl"}};
// One object of group 3 and one of group 13; a single range between them would take in everything
// from 0x03002711 to 0x0d000016.
constexpr VkrIdRange ids_objrate[] = {{"PortRateLimit"}, {"CardUserPortIR"}};
// Stops at 0x0500002f; the time stamp and the counters after it are not covered. The same range is
// what "mgtoperdiff" leaves out, so the counters of a difference reading have to be asked for with
// this bit.
constexpr VkrIdRange ids_objstats[] = {{"EthStatsTable", "EthStatsRxSymErrs"}};
constexpr VkrIdRange ids_objselect[] = {
    {"CardPreferredXFP"}, {"CardPreferredSFPPlus"}, {"PortSelectLink"}, {"PortPreferred"}};
// The first range is the whole of group 0; the others are the download and firmware objects kept
// in the card and firmware groups.
constexpr VkrIdRange ids_objdnld[] = {
    {"cDnldAction", "cDnldTagDataSize"}, {"CardNmConfigured"}, {"CardDownload"}, {"FirmwareIdx", "FirmwareVersion"}};
constexpr VkrIdRange ids_objtraf[] = {{"TrafficGenAction", "TrafficGenPatternType"}};
// Ranges go by id, not by the look of the names, so PortDuplex at 0x03000008 and PortMdiPinout at
// 0x03000039 are included too. A new row placed between two ends joins the set by itself.
constexpr VkrIdRange ids_objauto[] = {{"PortAutoNegotiation", "PortSpeed"}, {"PortAutoNegAd", "PortAutoNegWait"}};
constexpr VkrIdRange ids_objuseroam[] = {{"MgtChannelTable", "MgtChnlUserOAMPDUs"}};
// Ends at vkrOamPDURx, 0x0900000d, so the detailed counters and event objects later in group 9 are
// not admitted by this rule.
constexpr VkrIdRange ids_objoamstats[] = {{"OamTable", "vkrOamPDURx"}};
// The ranges of groups 20 and 21 cover just the interval, selector and action objects at their
// ends. The measured values before them belong to the "lga" and "pm" rules.
constexpr VkrIdRange ids_rmensk[] = {{"CardManagementVid"},
                                     {"PortOAMAdminState", "PortOAMService"},
                                     {"PortSgmiiPhy"},
                                     {"EnskCardTable", "MaxSizePrioTable"},
                                     {"EnskPortTable", "PortSmartLoopbackVid"},
                                     {"LgaInterval", "LgaAction"},
                                     {"PmInterval", "PmAction"},
                                     {"VlanFwdVidList", "VlanFwdIngressCapability"}};
// One range across four groups, from 0x0e000001 to 0x11000004: the flow table and the three map
// tables.
constexpr VkrIdRange ids_table[] = {{"vkrEnskFlowIdx", "vkrEnskCoSTagPrioMapSlcPrio"}};
// These ids also stand in the "objoperport" and "rmensk" sets. An id may belong to several rules,
// and any one of them is enough to admit it.
constexpr VkrIdRange ids_vlan[] = {{"VlanFwdVidList", "VlanFwdIngressCapability"}};
// The second range starts at vkrEthPmSize, 0x0c000003, which steps over the row named "invalid
// tag". Of the many counters only the totals and the 64-byte octet count are admitted.
constexpr VkrIdRange ids_objperf[] = {{"vkrEthPmAction"},
                                      {"vkrEthPmSize", "vkrEthPmEthMax"},
                                      {"vkrEthPmFramesAllSizes"},
                                      {"vkrEthPmOctetsAllSizes", "vkrEthPmOctets64"}};
// Control objects and totals only: the first range ends at 0x0b000004, before the counters for
// single frame sizes.
constexpr VkrIdRange ids_objloss[] = {{"vkrEthLgaAction", "vkrEthLgaRdAllFrames"},
                                      {"vkrEthLgaRdAllOctets"},
                                      {"vkrEthLgaAdAllFrames"},
                                      {"vkrEthLgaAdAllOctets"}};
// Ends at 0x14000020, just before LgaInterval and LgaAction, which "rmensk" admits.
constexpr VkrIdRange ids_lga[] = {{"vkrEnskLgaRdAllFrames", "vkrEnskLgaAdTimeSpan"}};
// Ends at 0x1500002d, just before PmInterval, PmSelector and PmAction, which "rmensk" admits.
constexpr VkrIdRange ids_pm[] = {{"vkrEnskPmAvgAllSizes", "vkrEnskPmOctetsOvr2047"}};

// What each bit of the mask admits, with the trace keyword that sets it.
constexpr VkrTraceRule vkr_trace_rules[] = {
    {vkr_b(1), vkr_sel(cMgtGetAdmin), ALL_IDS, {}},                  // "mgtadmin"
    {vkr_b(2), vkr_sel(cMgtGetOper), ALL_IDS, {}},                   // "mgtoper"
    {vkr_b(3), vkr_sel(cMgtGetOperDiff), ALL_BUT, ids_mgtoperdiff},  // "mgtoperdiff"
    {vkr_b(4), vkr_sel(cMgtSetCommit), ALL_IDS, {}},                 // "mgtcommit"
    {vkr_b(5), vkr_sel(cMgtGreet), ALL_IDS, {}},                     // "mgtgreet"
    {vkr_b(6), SEL_OPER, ONLY, ids_objopercard},                     // "objopercard"
    {vkr_b(7), SEL_OPER, ONLY, ids_objoperport},                     // "objoperport"
    {vkr_b(8), SEL_ANY, ONLY, ids_objlpbk},                          // "objlpbk"
    {vkr_b(9), SEL_ANY, ONLY, ids_objlink},                          // "objlink"
    {vkr_b(10), SEL_ANY, ONLY, ids_objmsa},                          // "objmsa"
    {vkr_b(11), SEL_ANY, ONLY, ids_objmsadyn},                       // "objmsadyn"
    {vkr_b(12), SEL_ANY, ONLY, ids_objled},                          // "objled"
    {vkr_b(13), SEL_ANY, ONLY, ids_objenable},                       // "objenable"
    {vkr_b(14), SEL_ANY, ONLY, ids_objlin},                          // "objlin"
    {vkr_b(15), SEL_ANY, ONLY, ids_objflow},                         // "objflow"
    {vkr_b(16), SEL_ANY, ONLY, ids_objrate},                         // "objrate"
    {vkr_b(17), SEL_OPER, ONLY, ids_objstats},                       // "objstats"
    {vkr_b(18), SEL_ANY, ONLY, ids_objselect},                       // "objselect"
    {vkr_b(19), vkr_sel(cMgtDnld), ALL_IDS, {}},                     // "mgtdnld"
    {vkr_b(20), SEL_ANY, ONLY, ids_objdnld},                         // "objdnld"
    {vkr_b(21), vkr_sel(cMgtEvent), ALL_IDS, {}},                    // "mgtevent"
    {vkr_b(22), SEL_ANY, ONLY, ids_objtraf},                         // "objtraf"
    {vkr_b(23), SEL_ANY, ONLY, ids_objauto},                         // "objauto"
    {vkr_b(24), vkr_sel(cMgtGetDef), ALL_IDS, {}},                   // "mgtdef"
    {vkr_b(25), SEL_ANY, ONLY, ids_objuseroam},                      // "objuseroam"
    {vkr_b(26), SEL_OPER, ONLY, ids_objoamstats},                    // "objoamstats"
    {vkr_b(27), SEL_ANY, ONLY, ids_rmensk},                          // "rmensk"
    {vkr_b(28), SEL_ANY, ONLY, ids_table},                           // "table"
    {vkr_b(29), SEL_ANY, ONLY, ids_vlan},                            // "vlan"
    {vkr_b(30), SEL_ANY, ONLY, ids_objperf},                         // "objperf"
    {vkr_b(31), SEL_ANY, ONLY, ids_objloss},                         // "objloss"
    {vkr_s(12), SEL_OPER, ONLY, ids_lga},                            // "lga"
    {vkr_s(13), SEL_OPER, ONLY, ids_pm},                             // "pm"
};

// Tests an id against each range in turn, both ends included. It does not ask whether the id has a
// row in the dictionary, and an empty list of ranges gives false.
bool vkr_in_ranges(std::span<const VkrIdRange> ranges, uint32_t id)
{
    for (const VkrIdRange &r : ranges)
        if (id >= r.first && id <= r.last)
            return true;
    return false;
}

// Whether the mask admits an object of a transaction: by its id, or for an
// object that carries none (an error text, an unknown kind) by the select
// alone.
bool vkr_trace_admits(uint64_t mask, uint32_t select, const uint32_t *id)
{
    // The rules are tried until one accepts, so their order in the table does not change the
    // answer, and a refusal by one rule does not stop a later one from admitting the object.
    for (const VkrTraceRule &rule : vkr_trace_rules) {
        // Both the mask bit and the select must match. The select is used as a shift count, so it
        // has to be small; vkr_trace_transaction brings it into range before calling.
        if (!(mask & rule.bit) || !(rule.selects & vkr_sel(select)))
            continue;
        // Without an id the ranges have nothing to compare, so even a rule that names objects
        // admits here. With just the "objlink" bit set, an error text is printed whichever object
        // it is about.
        if (!id)
            return true;
        // A case that does not return true leaves the switch and goes on to the next rule.
        switch (rule.ids) {
        case ALL_IDS:
            return true;
        case ONLY:
            // The ranges are dictionary ranges: an unnamed id between two names is outside.
            if (vkr_in_ranges(rule.ranges, *id) && vkr_find_tag(*id))
                return true;
            // Example: 0x0300000c lies inside the range PortLink to PortRateLimit but has no row,
            // so the "objoperport" rule refuses it.
            break;
        case ALL_BUT:
            // No dictionary lookup here, so an object the dictionary does not know still shows up,
            // as "Tag not found", when differences are traced.
            if (!vkr_in_ranges(rule.ranges, *id))
                return true;
            break;
        }
    }
    // No rule accepted. A mask of zero always ends here.
    return false;
}

// ---- printing ------------------------------------------------------------------------

// A text of the module, cut to `max` bytes and at its first NUL, with its
// control characters escaped.
std::string vkr_text(bytes v, uint32_t max)
{
    // The smaller of the two limits keeps strnlen inside the value even when the module sent no
    // NUL.
    size_t n = std::min<size_t>(v.size(), max);
    const char *p = reinterpret_cast<const char *>(v.data());
    // Only the bytes before the first NUL are passed on. The result is a string of its own, so
    // callers use c_str() within the same log call while it still exists.
    return log_text(std::string_view(p, strnlen(p, n)));
}

// Prints raw octets and stays silent on an empty value, so no heading appears with nothing under
// it. The sizes come from 16-bit item lengths, so the cast to int loses nothing.
void vkr_print_dump(bytes v)
{
    if (!v.empty())
        mlog_hexdump("octets", v.data(), static_cast<int>(v.size()));
}

// Prints the nine fields in the order of the ids 0x19000001 to 0x19000009: field n belongs to the
// id 0x19000001 + n. The caller must have checked that the value holds the whole record.
void vkr_print_adm_record(bytes v)
{
    // Fields are four bytes each with the high byte first. Field 8, the last, covers bytes 32 to
    // 35, the end of the 36-byte record.
    auto field = [&](int n) { return get_be32(v.data() + 4 * n); };
    sbmlog(LOG_DEBUG, nullptr, "ifIndex         %d\n", static_cast<int32_t>(field(0)));
    sbmlog(LOG_DEBUG, nullptr, "LineSpeed       %d Mbps\n", static_cast<int32_t>(field(1)));
    sbmlog(LOG_DEBUG, nullptr, "BwRsvd          %d Mbps\n", static_cast<int32_t>(field(2)));
    // The name is looked up through the id of the single object, so the record and
    // ADMPortVcVidSupport sent on its own show the same words.
    sbmlog(LOG_DEBUG, nullptr, "VcVdSupport     %d %s\n", static_cast<int32_t>(field(3)),
           vkr_value_name(VKR_TAG_ADM_VC_VID_SUPPORT, field(3)));
    sbmlog(LOG_DEBUG, nullptr, "RmVpId          %d\n", static_cast<int32_t>(field(4)));
    sbmlog(LOG_DEBUG, nullptr, "RmAdmId         %d\n", static_cast<int32_t>(field(5)));
    sbmlog(LOG_DEBUG, nullptr, "RmIpAddr        %08x\n", field(6));
    sbmlog(LOG_DEBUG, nullptr, "RmIfIndex       %d\n", static_cast<int32_t>(field(7)));
    sbmlog(LOG_DEBUG, nullptr, "RmStatus        %d %s\n", static_cast<int32_t>(field(8)),
           vkr_value_name(VKR_TAG_ADM_RM_STATUS, field(8)));
    // The raw record follows the fields. Bytes beyond the record, if the value is longer, are not
    // dumped.
    vkr_print_dump(v.first(VKR_ADM_RECORD_SIZE));
}

// Bytes each form reads.
constexpr uint32_t vkr_form_size(VkrForm form)
{
    // A form added to the enum needs a case here if it reads fixed bytes, since the default of 0
    // would let vkr_print_value pass it a value that is too short.
    switch (form) {
    case HEX:
    case DEC:
        return 4;
    case MAC:
        return 6;
    case OCT2:
        return 2;
    case OCT1:
    case FLAGS:
        return 1;
    case RECORD:
        return VKR_ADM_RECORD_SIZE;
    // TEXT, DUMP and NONE bound themselves by the value's own size, so no value is too short for
    // them.
    default:
        return 0;
    }
}

// Prints the value of an object whose id and index are already printed. The order of the checks
// matters: the password first, then forms without output, then short values, and only then the
// form itself.
void vkr_print_value(const VkrTag &tag, bytes v)
{
    // Must stay ahead of the size check below, because a password shorter than its form reads
    // would otherwise be dumped byte by byte.
    if (tag.id == VKR_TAG_TUNABLE_PSWD) {
        // Neither the digits nor a value name: the name could give them away.
        sbmlog(LOG_DEBUG, nullptr, "value           ********\n");
        return;
    }
    if (tag.form == NONE)
        return;
    // From here on each case may read its fixed bytes without checking. An empty value of a fixed
    // form goes this way too and prints nothing.
    if (v.size() < vkr_form_size(tag.form)) {
        vkr_print_dump(v);
        return;
    }
    // For TEXT and DUMP the value may be empty, so those two cases work from v and leave this
    // pointer alone.
    const uint8_t *p = v.data();
    switch (tag.form) {
    case HEX:
        sbmlog(LOG_DEBUG, nullptr, "value           %08x %s\n", get_be32(p), vkr_name_of(tag.names, get_be32(p)));
        break;
    case DEC:
        // The cast is for the printed number alone; the lookup gets the unsigned value, which is
        // how the lists hold it.
        sbmlog(LOG_DEBUG, nullptr, "value           %d %s\n", static_cast<int32_t>(get_be32(p)),
               vkr_name_of(tag.names, get_be32(p)));
        break;
    case TEXT:
        sbmlog(LOG_DEBUG, nullptr, "text            %s\n", vkr_text(v, VKR_TEXT_MAX).c_str());
        break;
    case MAC:
        sbmlog(LOG_DEBUG, nullptr, "octets          %02x-%02x-%02x-%02x-%02x-%02x\n", p[0], p[1], p[2], p[3], p[4],
               p[5]);
        break;
    case OCT2:
        sbmlog(LOG_DEBUG, nullptr, "octets          %02x %02x\n", p[0], p[1]);
        break;
    case OCT1:
        sbmlog(LOG_DEBUG, nullptr, "octet           %02x\n", p[0]);
        break;
    case DUMP:
        vkr_print_dump(v);
        break;
    case FLAGS:
        // The whole byte is printed first, so bits whose name is "invalid" can still be told
        // apart.
        sbmlog(LOG_DEBUG, nullptr, "value           %02x\n", p[0]);
        // Example: c0 prints "c0", then "Last Gasp" for bit 7 and "Peer detects link fault" for
        // bit 6. The shift binds tighter than the &, so each turn tests one bit.
        for (int bit = 7; bit >= 0; bit--)
            if (p[0] & 1u << bit)
                sbmlog(LOG_DEBUG, nullptr, "                %s\n", vkr_name_of(tag.names, static_cast<uint32_t>(bit)));
        break;
    case RECORD:
        vkr_print_adm_record(v);
        break;
    // Already handled by the return above; the case is here so that the switch names each form.
    case NONE:
        break;
    }
}

// ---- the walk ------------------------------------------------------------------------

struct VkrTrace {
    // Printed in the heading of each transaction and object, so that single lines of a mixed log
    // show which way the message went.
    const char *direction;  // "Tx" or "Rx"
    // Read once per message, so a change of the slot's mask takes effect from the next message and
    // not halfway through one.
    uint64_t mask;
};

// Marks the point where the trace gives up, so that a reader of the log does not take the output
// for the whole message.
void vkr_print_unrecognized()
{
    sbmlog(LOG_DEBUG, nullptr, "unrecognized tlv type - terminating decode\n");
}

// Prints the fixed head of a transaction. All offsets count from the start of the item, and
// nothing is checked here: rm_decode_vkr_tlvs has made sure that the item holds at least
// VKR_TRANS_HEADER bytes.
void vkr_print_trans_head(const VkrTrace &t, bytes trans)
{
    const uint8_t *p = trans.data();
    uint32_t kind = get_be16(p);
    // Printed as the module sent it. The filter works with its own copy, in which an unknown
    // select is replaced.
    uint32_t select = get_be32(p + VKR_TH_SELECT);
    // Held signed because that is how vkr_errs is called here, and turned back to unsigned below
    // for the hexadecimal form.
    int32_t error = static_cast<int32_t>(get_be32(p + VKR_TH_ERROR));
    const uint8_t *r = p + VKR_TH_RESERVED;
    sbmlog(LOG_DEBUG, nullptr, "Transaction Tlv (%s)##########\n", t.direction);
    sbmlog(LOG_DEBUG, nullptr, "type            %u %s\n", kind, vkr_tlv_type(kind));
    sbmlog(LOG_DEBUG, nullptr, "len             %04x\n", get_be16(p + 2));
    sbmlog(LOG_DEBUG, nullptr, "select          %08x %s\n", select, vkr_select(select));
    // The eight bytes from VKR_TH_SECONDS on are read as one number. The cast gives the type the j
    // in the format calls for, whatever type get_be64 returns.
    sbmlog(LOG_DEBUG, nullptr, "timestamp       %016ju\n", static_cast<uintmax_t>(get_be64(p + VKR_TH_SECONDS)));
    sbmlog(LOG_DEBUG, nullptr, "version         %04x\n", get_be16(p + VKR_TH_VERSION));
    sbmlog(LOG_DEBUG, nullptr, "id              %04x\n", get_be16(p + VKR_TH_ID));
    sbmlog(LOG_DEBUG, nullptr, "reserved        %02x %02x %02x %02x %02x %02x %02x %02x\n", r[0], r[1], r[2], r[3],
           r[4], r[5], r[6], r[7]);
    sbmlog(LOG_DEBUG, nullptr, "error code      %08x %s\n\n", static_cast<uint32_t>(error), vkr_errs(error));
    sbmlog(LOG_DEBUG, nullptr, " \n");
}

// Prints one object, its head included. The caller has checked that it is complete and that an
// object or download item holds its id and index, and it adds the closing line for unknown kinds
// itself.
void vkr_print_object(const VkrTrace &t, bytes obj)
{
    uint32_t kind = get_be16(obj.data());
    sbmlog(LOG_DEBUG, nullptr, "Object Tlv (%s) ----------\n", t.direction);
    sbmlog(LOG_DEBUG, nullptr, "type            %u %s\n", kind, vkr_tlv_type(kind));
    sbmlog(LOG_DEBUG, nullptr, "len             %04x\n", get_be16(obj.data() + 2));
    // Everything after type and length: for an error its text, otherwise the id, the index and the
    // value.
    bytes body = obj.subspan(VKR_ITEM_HEAD);
    // Handled before the id is read, because an error's text may be shorter than the eight bytes
    // an id and index take.
    if (kind == cTlvError) {
        sbmlog(LOG_DEBUG, nullptr, "err text        %s\n", vkr_text(body, VKR_ERR_TEXT_MAX).c_str());
        return;
    }
    // The body of an unknown kind has no known layout, so just its head is printed.
    if (kind != cTlvObject && kind != cTlvDnld)
        return;
    // The id is at offset 0 of the body and the index at offset 4; the value follows from
    // VKR_OBJECT_ID_INDEX.
    uint32_t id = get_be32(body.data());
    const VkrTag *tag = vkr_find_tag(id);
    sbmlog(LOG_DEBUG, nullptr, "tag             %08x %s\n", id, tag ? tag->name : "Tag not found");
    sbmlog(LOG_DEBUG, nullptr, "index           %d\n", static_cast<int32_t>(get_be32(body.data() + 4)));
    // Without a row there is no form to print by, so an unknown id shows its number and index but
    // not its value.
    if (tag)
        vkr_print_value(*tag, body.subspan(VKR_OBJECT_ID_INDEX));
}

// Prints the admitted objects of one transaction (a whole item, its head
// included), the transaction's head before the first of them.  False when
// the decoding of the message ends here.
bool vkr_trace_transaction(const VkrTrace &t, bytes trans)
{
    // The select belongs to the transaction and so applies to all the objects in it; it is read
    // once.
    uint32_t select = get_be32(trans.data() + VKR_TH_SELECT);
    // Keeps the shift in vkr_sel within its width: a select of 40 from the message would shift a
    // 32-bit number too far, which C++ leaves undefined.
    if (select > cMgtDnld)
        select = cMgtInvalid;
    // Lets the head wait until something is admitted, so a transaction whose objects are all
    // filtered out, or one without objects, leaves no line in the log.
    bool head_printed = false;
    auto print_head = [&] {
        if (!head_printed)
            vkr_print_trans_head(t, trans);
        head_printed = true;
    };
    // The objects start right after the fixed head. The caller's size check makes this offset
    // valid; the view is empty when the transaction is nothing but its head.
    bytes objects = trans.subspan(VKR_TRANS_HEADER);
    while (!objects.empty()) {
        // An object that runs past its transaction, or too short for its id
        // and index, is as unreadable as one of an unknown kind.
        uint32_t kind = cTlvInvalid, length = 0;
        // Type and length are read only when a whole head is left. Otherwise the kind stays
        // cTlvInvalid and the test below rejects the remainder.
        if (objects.size() >= VKR_ITEM_HEAD) {
            kind = get_be16(objects.data());
            length = get_be16(objects.data() + 2);
        }
        // The size is compared before it is subtracted from. With fewer bytes than a head the
        // unsigned difference would wrap to a huge number and any length would seem to fit.
        bool fits = objects.size() >= VKR_ITEM_HEAD && length <= objects.size() - VKR_ITEM_HEAD;
        // These two kinds start with an id and an index. Others are filtered by their select
        // alone.
        bool has_id = kind == cTlvObject || kind == cTlvDnld;
        if (!fits || (has_id && length < VKR_OBJECT_ID_INDEX)) {
            // The id of a broken object cannot be relied on, so the filter gets none even if the
            // kind says there should be one.
            if (vkr_trace_admits(t.mask, select, nullptr)) {
                print_head();
                vkr_print_unrecognized();
            }
            // Ends the trace of the whole message and not just of this transaction, and does so
            // even when the mask kept the line above from being printed.
            return false;
        }
        // Items follow one another without padding: the next one begins directly after the length
        // this one states.
        bytes obj = objects.first(VKR_ITEM_HEAD + length);
        // The 0 is a filler that never reaches the filter, which gets a null pointer when there is
        // no id.
        uint32_t id = has_id ? get_be32(obj.data() + VKR_ITEM_HEAD) : 0;
        bool known = has_id || kind == cTlvError;
        // Objects that are not admitted are still stepped over by their length, so the walk stays
        // in step with the message.
        if (vkr_trace_admits(t.mask, select, has_id ? &id : nullptr)) {
            print_head();
            vkr_print_object(t, obj);
            if (!known)
                vkr_print_unrecognized();
        }
        // Outside the filter's test on purpose of the walk: where the decoding stops depends on
        // the message and not on which objects are shown.
        if (!known)
            return false;
        // Moves on by at least a head's length each time, so the loop ends even if each object
        // states a length of 0.
        objects = objects.subspan(obj.size());
    }
    return true;
}

}  // namespace

// Lookup for callers outside this file. It never returns null, so the result can go directly into
// a %s, and the string is a constant nobody has to free.
const char *vkr_tag_name(uint32_t id)
{
    const VkrTag *tag = vkr_find_tag(id);
    return tag ? tag->name : "Tag not found";
}

// Names a number as the given object would show it: id 0x03000009 with 4 gives "spdGigabit". An
// unknown id and an object without a list both give "no value decode", so the two cannot be told
// apart by the result.
const char *vkr_value_name(uint32_t id, uint32_t value)
{
    const VkrTag *tag = vkr_find_tag(id);
    return vkr_name_of(tag ? tag->names : nullptr, value);
}

// Walks the items at the top level of a message. Console answers are printed here, and each other
// item is handed to vkr_trace_transaction as a transaction. The message is only read, and no part
// of it is kept after the return.
void rm_decode_vkr_tlvs(element *slot, const uint8_t *message, uint32_t length, int direction)
{
    // The slot is needed for its mask and for the location printed with a console answer, so
    // without one there is nothing to do.
    if (!slot || !message)
        return;
    const uint8_t *rm = get_rm(slot);
    // A slot without module data gets a mask of 0, which turns off all but the console answers. A
    // direction other than 0 means sent.
    const VkrTrace t = {direction ? "Tx" : "Rx", rm ? rm_trace_mask(rm) : 0};
    bytes rest(message, length);
    while (!rest.empty()) {
        uint32_t kind = cTlvInvalid, item_length = 0;
        // The same guarded reading as for objects inside a transaction: a remainder too short for
        // a head keeps the kind cTlvInvalid and is refused below.
        if (rest.size() >= VKR_ITEM_HEAD) {
            kind = get_be16(rest.data());
            item_length = get_be16(rest.data() + 2);
        }
        // As with the objects, the first comparison protects the unsigned subtraction in the
        // second.
        bool fits = rest.size() >= VKR_ITEM_HEAD && item_length <= rest.size() - VKR_ITEM_HEAD;
        // An item that is not a console answer must hold a full transaction head, since
        // vkr_trace_transaction reads the select and the other head fields at fixed offsets
        // without checking. The kind itself is not compared with anything else here.
        if (!fits || (kind != cTlvCliString && VKR_ITEM_HEAD + item_length < VKR_TRANS_HEADER)) {
            // With tracing off the walk still ends at a broken item, but without writing to the
            // log.
            if (t.mask)
                vkr_print_unrecognized();
            return;
        }
        bytes item = rest.first(VKR_ITEM_HEAD + item_length);
        // The text is the rest of the item, without id or index. With a mask of 0 transactions are
        // skipped unread, yet the walk goes on so that an answer after them is still found.
        if (kind == cTlvCliString) {
            // The module's console answer: whatever the mask.
            sbmlog(LOG_DEBUG, nullptr, "dbg(%s):\n%s\n", slot->loc.text,
                   vkr_text(item.subspan(VKR_ITEM_HEAD), VKR_CLI_TEXT_MAX).c_str());
        } else if (t.mask && !vkr_trace_transaction(t, item)) {
            // Something unreadable inside a transaction ends the message here too, so items after
            // it are not looked at.
            return;
        }
        // The item holds at least its own head, so the view shrinks on each turn and the loop
        // comes to an end.
        rest = rest.subspan(item.size());
    }
}
