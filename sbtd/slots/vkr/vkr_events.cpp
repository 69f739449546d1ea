// The daemon's side of a service module's reports and answers: the event
// bit of its handshake register, fetching the waiting messages, and the
// dispatcher that stores every object it knows into the state record of
// the slot the object names.  Poller thread only.
//
// Everything in a message comes from the module: lengths are checked
// against what is left of the transaction and the message before a byte is
// read, and numbers that pick a port, LED, channel or bank are checked
// against the record's room before they pick a field.
#include "sbtd/slots/vkr/vkr_common.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "sbtd/core/element.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <cstring>
#include <string_view>
#include <syslog.h>

// Nonzero makes vkr_port_poll return at once, so ports are not asked for anything. Set through
// vkr_poll_events; being atomic, the byte can be changed and read without a lock.
std::atomic<uint8_t> vkr_poll_events_only{0};

namespace {

// On these two boards vkr_get_slot adds 2 to the slot number, which moves the handshake device
// address with it.
constexpr int32_t BOARD_NKRV2 = 200626;
constexpr int32_t BOARD_RM_ENSK = 100545;

// Slot 3 is read at device 34; on the two boards that shift their slots by 2 it is 3 + 2 + 31 =
// 36.
constexpr uint32_t HANDSHAKE_BASE = 31;  // device = slot number + 31
constexpr int32_t REG_HANDSHAKE = 0xFA;
// The same value serves as the mask when the register is read and as the byte written back to
// clear the event.
constexpr uint8_t EVENT_FLAG = 0x08;

// Counts passes, not messages: a pass whose Event request fails, or that receives nothing, uses
// one up as well.
constexpr uint32_t FETCH_PASSES = 10;
// Fetching while the module says more wait: more than a pass asks for,
// counted rather than timed, so that a slow bus or a loaded host slows
// the pass instead of leaving answers behind for the next.
constexpr uint32_t FETCH_MESSAGES_MAX = 64;
// With the 10 ms sleep after each attempt, a wait lasts at least 200 * 10 = 2000 ms before it
// times out; the bus transfers come on top.
constexpr uint32_t WAIT_ATTEMPTS = 200;
constexpr unsigned WAIT_SLEEP_MS = 10;

// What mark_customer_premise writes into the record in place of the answers such a module does not
// give.
constexpr uint32_t OPERATION_CUSTOMER_PREMISE = 14;
constexpr uint8_t DIP_CUSTOMER_PREMISE = 4;

// ---- where an object goes ----------------------------------------------------------------

constexpr uint32_t NONE = 0xFFFFFFFF;

// What the object's index numbers (index mod 1000).
enum scope : uint8_t { SLOT, PORT, LED, CHANNEL, BANK };

// How the value is kept.
enum store : uint8_t {
    // All the number kinds go through word_of, so even a one-byte field needs a four-byte value in
    // the message; the width here is only that of the stored field.
    U8,          // the value's low byte
    U16,         // its low 16 bits
    U32,
    LOW8_U16,    // the low byte, kept as a u16
    LOW8_U32,    // the low byte, kept as a u32
    TEXT,        // cut to the field, always terminated
    OCTETS,      // exactly `size` bytes; a shorter value is skipped
    AUTONEG_AD,  // the first byte and its present flag
    TG_HEADERS,  // destination MAC, source MAC, tag, 48 header bytes
    // This kind and those below it, except that plain rows share the same path, are handled by
    // store_port_status, because they touch several fields of a port or need a length of their
    // own. store_row ignores them, so such a row works only with scope PORT and on the oper side.
    MSA_VENDOR,
    MSA_ALL_DD,
    MSA_DYN_DD,
    OAM_SERVICE,
    ADM_PORT,
};

// One line of the tables below: which object, what its index counts, and where its value lands.
// Offsets of PORT rows are relative to the port's block; those of other rows count from the start
// of the record. An OAM_SERVICE or ADM_PORT row leaves oper at 0, since its code names the fields
// itself.
struct object_row {
    uint32_t id;
    scope where;
    store how;
    uint16_t size;   // TEXT and OCTETS: the field's bytes
    uint32_t admin;  // offset in the admin copy, NONE for oper-only objects
    uint32_t oper;
    // Zero means both copies have the same size. The card name is the exception: 51 bytes in the
    // oper copy but 50 in the admin copy, so an admin name is cut to 49 characters and its
    // terminator.
    uint16_t admin_size = 0;  // TEXT: the admin field when smaller
};

// Status objects: selects 2, 3 and 10, the oper side only.
constexpr object_row status_rows[] = {
    {0x01000004, SLOT, TEXT, 51, NONE, VKR_SO_MODEL},
    {0x01000007, SLOT, TEXT, 101, NONE, VKR_SO_HW_REVISION},
    {0x01000008, SLOT, U32, 0, NONE, VKR_SO_OPERATION_TYPE},
    {0x0100000f, SLOT, OCTETS, 6, NONE, VKR_SO_MAC},
    {0x01000017, SLOT, U32, 0, NONE, VKR_SO_UPGRADABLE},
    {0x01000020, SLOT, TEXT, 13, NONE, VKR_SO_SERIAL},
    {0x01000022, SLOT, U32, 0, NONE, VKR_SO_TEMPERATURE},
    {0x01002714, SLOT, OCTETS, 2, NONE, VKR_SO_DIP},
    {0x01002716, SLOT, U8, 0, NONE, VKR_SO_CHANNEL_COUNT},
    {0x01002717, SLOT, TEXT, 101, NONE, VKR_SO_SW_VERSION},
    {0x02000004, LED, U32, 0, NONE, VKR_ST_LED_COLOR},
    {0x02000005, LED, TEXT, VKR_LED_DESC_SIZE, NONE, VKR_ST_LED_DESC},
    {0x03000006, PORT, U8, 0, NONE, VKR_PO_LINK},
    {0x0300000a, PORT, U8, 0, NONE, VKR_PO_RX_ACTIVITY},
    {0x0300000b, PORT, U8, 0, NONE, VKR_PO_TX_ACTIVITY},
    {0x0300002c, PORT, U8, 0, NONE, VKR_PO_LINKED},
    {0x0300002d, PORT, U8, 0, NONE, VKR_PO_OPERATIONAL},
    {0x03002712, PORT, U8, 0, NONE, VKR_PO_MGT_CHANNEL},
    {0x03002714, PORT, OAM_SERVICE, 0, NONE, 0},
    {0x04000002, PORT, MSA_VENDOR, 0, NONE, VKR_PO_VENDOR},
    {0x04000003, PORT, MSA_ALL_DD, 0, NONE, VKR_PO_DIAGS},
    {0x04000004, PORT, MSA_DYN_DD, 0, NONE, VKR_PO_DIAGS},
    {0x07000002, CHANNEL, U8, 0, NONE, VKR_SO_CHNL_STATE},
    {0x07000003, CHANNEL, U8, 0, NONE, VKR_SO_CHNL_FLAGS},
    {0x08000003, BANK, TEXT, VKR_FW_TEXT_SIZE, NONE, VKR_SO_FW_NAME},
    {0x08000004, BANK, LOW8_U32, 0, NONE, VKR_SO_FW_SIZE},
    {0x08000006, BANK, TEXT, VKR_FW_TEXT_SIZE, NONE, VKR_SO_FW_VERSION},
    {0x0a000007, PORT, LOW8_U16, 0, NONE, VKR_PO_TG_MAX_HEADERS},
    {0x0a000008, PORT, LOW8_U16, 0, NONE, VKR_PO_TG_MAX_PATTERN},
    {0x0d000017, SLOT, LOW8_U32, 0, NONE, VKR_SO_MAX_FLOW},
    {0x0d000018, SLOT, LOW8_U32, 0, NONE, VKR_SO_MAX_VIDMAP},
    {0x0d000019, SLOT, LOW8_U32, 0, NONE, VKR_SO_MAX_DSCP},
    {0x0d00001a, SLOT, LOW8_U32, 0, NONE, VKR_SO_MAX_TAGPRIO},
    {0x15000031, SLOT, U8, 0, NONE, VKR_SO_PM_CAPABILITIES},
    {0x18000008, PORT, LOW8_U32, 0, NONE, VKR_PO_VF_EGRESS_CAP},
    {0x1800000a, PORT, LOW8_U32, 0, NONE, VKR_PO_VF_INGRESS_CAP},
    {0x19000000, PORT, ADM_PORT, 0, NONE, 0},
};

// Configuration objects: the oper copy for selects 2 and 3, the admin copy
// for 1 and 4.
constexpr object_row config_rows[] = {
    {0x0100000a, SLOT, TEXT, 51, VKR_SA_CARD_NAME, VKR_SO_CARD_NAME, 50},
    {0x01002711, SLOT, U8, 0, NONE, VKR_SO_PREFERRED_XFP},
    {0x01002712, SLOT, U8, 0, VKR_SA_PREFERRED_SFPPLUS, VKR_SO_PREFERRED_SFPPLUS},
    {0x0100271a, SLOT, U32, 0, VKR_SA_AGING_TIME, VKR_SO_AGING_TIME},
    {0x0100271b, SLOT, U32, 0, VKR_SA_MANAGEMENT_VID, VKR_SO_MANAGEMENT_VID},
    {0x07000004, CHANNEL, U8, 0, VKR_SA_CHNL_USER_OAMPDUS, VKR_SO_CHNL_USER_OAMPDUS},
    {0x0d000002, SLOT, U8, 0, VKR_SA_ACC_UNTAG, VKR_SO_ACC_UNTAG},
    {0x0d000003, SLOT, U8, 0, VKR_SA_ACC_TAG, VKR_SO_ACC_TAG},
    {0x0d000004, SLOT, TEXT, 192, VKR_SA_ACC_VID_LIST, VKR_SO_ACC_VID_LIST},
    {0x0d000007, SLOT, U8, 0, VKR_SA_STORM_BCAST, VKR_SO_STORM_BCAST},
    {0x0d000008, SLOT, U8, 0, VKR_SA_STORM_MCAST, VKR_SO_STORM_MCAST},
    {0x0d000009, SLOT, U8, 0, VKR_SA_STORM_UCAST, VKR_SO_STORM_UCAST},
    {0x0d00000b, SLOT, U8, 0, VKR_SA_COS_MODE, VKR_SO_COS_MODE},
    {0x0d00000c, SLOT, U8, 0, VKR_SA_DSCP_REMARK, VKR_SO_DSCP_REMARK},
    {0x0d00000d, SLOT, U8, 0, VKR_SA_EGRESS_MODE, VKR_SO_EGRESS_MODE},
    {0x0d00000e, SLOT, U8, 0, VKR_SA_INGRESS_EF, VKR_SO_INGRESS_EF},
    {0x0d00000f, SLOT, U8, 0, VKR_SA_INGRESS_AF, VKR_SO_INGRESS_AF},
    {0x0d000010, SLOT, U8, 0, VKR_SA_INGRESS_CS, VKR_SO_INGRESS_CS},
    {0x0d000011, SLOT, U8, 0, VKR_SA_INGRESS_ZERO_DSCP, VKR_SO_INGRESS_ZERO_DSCP},
    {0x0d000012, SLOT, U8, 0, VKR_SA_INGRESS_ALL_OTHER, VKR_SO_INGRESS_ALL_OTHER},
    {0x0d000014, SLOT, U16, 0, VKR_SA_PM_MGMT_VID, VKR_SO_PM_MGMT_VID},
    {0x0d000016, SLOT, U32, 0, VKR_SA_USER_PORT_IR, VKR_SO_USER_PORT_IR},
    {0x14000021, SLOT, U32, 0, VKR_SA_LGA_INTERVAL, VKR_SO_LGA_INTERVAL},
    {0x14000022, SLOT, U8, 0, VKR_SA_LGA_ACTION, VKR_SO_LGA_ACTION},
    {0x1500002e, SLOT, U32, 0, VKR_SA_PM_INTERVAL, VKR_SO_PM_INTERVAL},
    {0x1500002f, SLOT, U8, 0, VKR_SA_PM_SELECTOR, VKR_SO_PM_SELECTOR},
    {0x15000030, SLOT, U8, 0, VKR_SA_PM_ACTION, VKR_SO_PM_ACTION},
    {0x03000007, PORT, U8, 0, VKR_PA_AUTONEG, VKR_PO_AUTONEG},
    {0x03000008, PORT, U8, 0, VKR_PA_DUPLEX, VKR_PO_DUPLEX},
    {0x03000009, PORT, U8, 0, VKR_PA_SPEED, VKR_PO_SPEED},
    {0x0300000d, PORT, U8, 0, VKR_PA_LOOPBACK, VKR_PO_LOOPBACK},
    {0x0300000e, PORT, U8, 0, VKR_PA_ENABLE, VKR_PO_ENABLE},
    {0x0300000f, PORT, U8, 0, VKR_PA_SELECT_LINK, VKR_PO_SELECT_LINK},
    {0x03000010, PORT, U8, 0, VKR_PA_LIN, VKR_PO_LIN},
    {0x03000013, PORT, U8, 0, VKR_PA_REMOTE_LOOPBACK, VKR_PO_REMOTE_LOOPBACK},
    {0x03000015, PORT, TEXT, 51, VKR_PA_NAME, VKR_PO_NAME},
    {0x03000031, PORT, U8, 0, VKR_PA_FLOW_CONTROL, VKR_PO_FLOW_CONTROL},
    {0x03000032, PORT, AUTONEG_AD, 0, VKR_PA_AUTONEG_AD, VKR_PO_AUTONEG_AD},
    {0x03000033, PORT, U8, 0, VKR_PA_AUTONEG_EDITABLE, VKR_PO_AUTONEG_EDITABLE},
    {0x03000039, PORT, U8, 0, VKR_PA_MDI_PINOUT, VKR_PO_MDI_PINOUT},
    {0x0300003f, PORT, U8, 0, VKR_PA_AUTONEG_WAIT, VKR_PO_AUTONEG_WAIT},
    {0x0300004c, PORT, U8, 0, VKR_PA_PREFERRED, VKR_PO_PREFERRED},
    {0x03002711, PORT, U32, 0, VKR_PA_RATE_LIMIT, VKR_PO_RATE_LIMIT},
    {0x03002713, PORT, U8, 0, VKR_PA_OAM_ADMIN_STATE, VKR_PO_OAM_ADMIN_STATE},
    {0x03002778, PORT, U8, 0, NONE, VKR_PO_LPBK_ACTION},
    {0x03002779, PORT, U32, 0, VKR_PA_TUNABLE_CHNL, VKR_PO_TUNABLE_CHNL},
    {0x0300277a, PORT, U32, 0, VKR_PA_TUNABLE_PSWD, VKR_PO_TUNABLE_PSWD},
    {0x0300277b, PORT, U8, 0, VKR_PA_SGMII_PHY, VKR_PO_SGMII_PHY},
    {0x0a000001, PORT, U8, 0, VKR_PA_TG_ACTION, VKR_PO_TG_ACTION},
    {0x0a000002, PORT, U16, 0, VKR_PA_TG_FRAME_SIZE, VKR_PO_TG_FRAME_SIZE},
    {0x0a000003, PORT, U8, 0, VKR_PA_TG_FRAME_SIZE_TYPE, VKR_PO_TG_FRAME_SIZE_TYPE},
    {0x0a000004, PORT, U32, 0, VKR_PA_TG_FRAME_COUNT, VKR_PO_TG_FRAME_COUNT},
    {0x0a000005, PORT, U8, 0, VKR_PA_TG_FRAME_COUNT_TYPE, VKR_PO_TG_FRAME_COUNT_TYPE},
    {0x0a000006, PORT, U32, 0, VKR_PA_TG_IPG, VKR_PO_TG_IPG},
    {0x0a000009, PORT, TG_HEADERS, 0, VKR_PA_TG_DA, VKR_PO_TG_DA},
    {0x0a00000a, PORT, U8, 0, VKR_PA_TG_DA_TYPE, VKR_PO_TG_DA_TYPE},
    {0x0a00000b, PORT, U8, 0, VKR_PA_TG_SA_TYPE, VKR_PO_TG_SA_TYPE},
    {0x0a00000c, PORT, U8, 0, VKR_PA_TG_TAG_TYPE, VKR_PO_TG_TAG_TYPE},
    {0x0a00000d, PORT, U32, 0, VKR_PA_TG_PATTERN, VKR_PO_TG_PATTERN},
    {0x0a00000e, PORT, U8, 0, VKR_PA_TG_PATTERN_TYPE, VKR_PO_TG_PATTERN_TYPE},
    {0x12000002, PORT, U8, 0, VKR_PA_SL_ACTION, VKR_PO_SL_ACTION},
    {0x12000003, PORT, U8, 0, VKR_PA_SL_SWAP, VKR_PO_SL_SWAP},
    {0x12000004, PORT, OCTETS, 6, VKR_PA_SL_MAC, VKR_PO_SL_MAC},
    {0x12000005, PORT, U16, 0, VKR_PA_SL_VID, VKR_PO_SL_VID},
    {0x18000004, PORT, TEXT, 129, VKR_PA_VF_VID_LIST, VKR_PO_VF_VID_LIST},
    {0x18000005, PORT, U32, 0, VKR_PA_VF_VID, VKR_PO_VF_VID},
    {0x18000006, PORT, U32, 0, VKR_PA_VF_PRIORITY, VKR_PO_VF_PRIORITY},
    {0x18000007, PORT, U32, 0, VKR_PA_VF_EGRESS_ACTION, VKR_PO_VF_EGRESS_ACTION},
    {0x18000009, PORT, U32, 0, VKR_PA_VF_INGRESS_ACTION, VKR_PO_VF_INGRESS_ACTION},
};

// The array length is deduced, so a table can grow without a count to keep up to date. The search
// is linear and the first match wins, which makes a second row with the same id unreachable.
template <size_t N>
const object_row *find_row(const object_row (&rows)[N], uint32_t id)
{
    for (const object_row &r : rows)
        if (r.id == id)
            return &r;
    return nullptr;
}

// Object ids with handling of their own.
constexpr uint32_t OID_CARD_NM_CONFIGURED = 0x01002713;
constexpr uint32_t OID_CARD_EPROM = 0x01002715;
constexpr uint32_t OID_CARD_DOWNLOAD = 0x01002718;
// Lies in the Ethernet statistics group as attribute 3, the lowest one store_statistics accepts
// there, so it reaches store_eth and not the row tables.
constexpr uint32_t OID_ETH_MAX = 0x05000003;

// The group is the top byte of an object id and the attribute the low three: 0x0500000d is group
// 0x05, attribute 0x0d.
constexpr uint32_t GROUP_DNLD = 0x00;
constexpr uint32_t GROUP_ETH_STATS = 0x05;
constexpr uint32_t GROUP_OAM = 0x09;
constexpr uint32_t GROUP_SLA_LG = 0x0b;
constexpr uint32_t GROUP_SLA_PM = 0x0c;
constexpr uint32_t GROUP_LGA = 0x14;
constexpr uint32_t GROUP_PM = 0x15;
// Attributes 0x21 and 0x22 of this group are rows of config_rows. Raising this limit would make
// store_statistics take them as counters before the table is searched.
constexpr uint32_t LGA_LAST = 0x20;

constexpr uint32_t ETH_MAX_1518 = 1518, ETH_MAX_1522 = 1522;
// A module sends this in place of a count it cannot give; store_eth keeps 0 and marks the counter
// not valid.
constexpr uint64_t NOT_AVAILABLE = 0xFFFFFFFFFFFFFFFFull;

// One object as the walk found it.
struct object {
    // Not always the slot the value is stored for: find_slot works that out from the index,
    // starting here.
    element *from;      // the element whose message it came in
    uint32_t select;
    // As sent by the module in the object dispatch receives; its copy for the storing functions
    // holds the translated index.
    uint32_t id, index;
    // Points into the receive buffer, which is overwritten by the next message, so whatever must
    // outlast the dispatch has to be copied.
    const uint8_t *value;
    uint32_t n;         // value bytes
};

// Logged at debug level only, and the walk goes on with the next object: one value that cannot be
// kept does not cost the rest of the message.
void dropped(const object &o, const char *why)
{
    sbmlog(LOG_DEBUG, nullptr, "%s(%s) object %08x index %u dropped: %s\n", "vkrProcessEvents", o.from->loc.text,
           o.id, o.index, why);
}

// The value as a u32: false (logged) when it is shorter.
bool word_of(const object &o, uint32_t *v)
{
    // Only a minimum: of a longer value the first four bytes count and the rest is ignored. On
    // false *v is left unset, so callers must not use it.
    if (o.n < 4) {
        dropped(o, "value too short");
        return false;
    }
    *v = get_be32(o.value);
    return true;
}

// The value as a u64 (high word, then low word): false (logged) when it is shorter.
bool long_of(const object &o, uint64_t *v)
{
    if (o.n < 8) {
        dropped(o, "value too short");
        return false;
    }
    *v = get_be64(o.value);
    return true;
}

// Clearing the whole field first both terminates the text and removes the tail of a longer old
// one. At most size - 1 bytes are copied, so a 13-byte field keeps 12 characters; the text need
// not be terminated itself. The size must be at least 1.
void put_text(uint8_t *field, uint32_t size, const uint8_t *text, uint32_t n)
{
    memset(field, 0, size);
    memcpy(field, text, n < size - 1 ? n : size - 1);
}

// The field a row names for number k (1-based) of its scope.
uint32_t scoped_at(const object_row &r, uint32_t base, uint32_t k)
{
    // The distance between neighbours in a repeated field. LED 3's colour, a U32, lies at base + 2
    // * 4 = base + 8, and channel 2's state, a U8, at base + 1. No LED, CHANNEL or BANK row uses
    // U16, LOW8_U16 or OCTETS; a new one would need its width added here, as they get 1.
    uint32_t width = r.how == TEXT ? r.size : r.how == U32 || r.how == LOW8_U32 ? 4 : 1;
    switch (r.where) {
    case PORT:
        return base;  // within the port's block
    case LED:
    case CHANNEL:
    case BANK:
        return base + (k - 1) * width;
    default:
        return base;
    }
}

// Must come before any offset is computed from k, because the offsets use k - 1 or a port number.
// An index such as 101000 gives k = 0, which names the slot itself and is refused for every
// numbered scope. SLOT accepts any k, since it does not use it.
bool in_scope(const object &o, scope where, uint32_t k)
{
    switch (where) {
    case PORT:
        if (k >= 1 && k <= VKR_MAX_PORTS)
            return true;
        dropped(o, "no such port");
        return false;
    case LED:
        if (k >= 1 && k <= VKR_MAX_LEDS)
            return true;
        dropped(o, "no such LED");
        return false;
    case CHANNEL:
        if (k >= 1 && k <= VKR_MAX_CHANNELS)
            return true;
        dropped(o, "no such management channel");
        return false;
    case BANK:
        if (k >= 1 && k <= VKR_MAX_BANKS)
            return true;
        dropped(o, "no such firmware bank");
        return false;
    default:
        return true;
    }
}

// The pluggable's part name from its vendor block.
void set_part_name(uint8_t *oper)
{
    // Reads the block already in the record, so the vendor bytes must be stored first. The first
    // byte selects how many bytes from offset 40 make up the name: 20 or 18, or a fixed text for
    // other types. A short vendor value leaves zeros there and hence a short or empty name.
    const uint8_t *vendor = oper + VKR_PO_VENDOR;
    char *name = reinterpret_cast<char *>(oper + VKR_PO_PART_NAME);
    memset(name, 0, VKR_PART_NAME_SIZE);
    constexpr uint32_t AT = 40;
    switch (vendor[0]) {
    case 3:
    case 11:
    case 13:
        memcpy(name, vendor + AT, 20);
        break;
    case 6:
        memcpy(name, vendor + AT, 18);
        break;
    default:
        strcpy(name, "unknown part type");
        break;
    }
}

// Stores one value of a status or configuration row at `at` of the record.
void store_row(const object &o, const object_row &r, uint8_t *st, uint32_t at, bool admin)
{
    // The offset is absolute, with port and repetition already added by the caller. Numbers are
    // kept big-endian, so readers of the record need the matching get_be calls. When a value is
    // too short the field keeps its old content.
    uint32_t v = 0;
    switch (r.how) {
    case U8:
        if (word_of(o, &v))
            st[at] = static_cast<uint8_t>(v);
        break;
    case U16:
        if (word_of(o, &v))
            put_be16(st + at, static_cast<uint16_t>(v));
        break;
    case U32:
        if (word_of(o, &v))
            put_be32(st + at, v);
        break;
    case LOW8_U16:
        // A value of 0x00000140 is kept as 0x0040: the upper bytes are dropped, not used as an
        // overflow check.
        if (word_of(o, &v))
            put_be16(st + at, static_cast<uint16_t>(v & 0xFF));
        break;
    case LOW8_U32:
        if (word_of(o, &v))
            put_be32(st + at, v & 0xFF);
        break;
    case TEXT:
        put_text(st + at, admin && r.admin_size ? r.admin_size : r.size, o.value, o.n);
        break;
    case OCTETS:
        // A short value is refused whole, as copying part of it would leave a mix of new and old
        // bytes, for instance in a MAC. A longer one is cut to the field.
        if (o.n < r.size)
            dropped(o, "value too short");
        else
            memcpy(st + at, o.value, r.size);
        break;
    case AUTONEG_AD:
        // The present flag follows the value byte.
        st[at + 1] = o.n ? 1 : 0;
        // One byte is enough here, unlike the number kinds. An empty value is a valid answer too:
        // it zeroes the byte and the flag, so that a stored 0 can be told from nothing stored.
        st[at] = o.n ? o.value[0] : 0;
        break;
    case TG_HEADERS: {
        // The value's layout: bytes 0-5, 6-11, 12-15 and 16-63, which gives the 64 bytes asked for
        // below.
        constexpr uint32_t DA = 0, SA = 6, TAG = 12, HEADERS = 16, SIZE = 64;
        if (o.n < SIZE) {
            dropped(o, "value too short");
            break;
        }
        // The offset passed in is that of the destination MAC, the field the row names.
        // Subtracting it gives the start of the port's block, from which the other three fields
        // are reached.
        uint32_t base = at - (admin ? VKR_PA_TG_DA : VKR_PO_TG_DA);
        memcpy(st + at, o.value + DA, 6);
        memcpy(st + base + (admin ? VKR_PA_TG_SA : VKR_PO_TG_SA), o.value + SA, 6);
        memcpy(st + base + (admin ? VKR_PA_TG_TAG : VKR_PO_TG_TAG), o.value + TAG, 4);
        memcpy(st + base + (admin ? VKR_PA_TG_HEADERS : VKR_PO_TG_HEADERS), o.value + HEADERS, 48);
        break;
    }
    default:
        break;
    }
}

// The objects of a port's status rows that are not plain fields.
void store_port_status(const object &o, const object_row &r, uint8_t *st, uint32_t p)
{
    // Every oper-side PORT row comes through here, configuration rows included; the default case
    // hands plain kinds to store_row. The port number has passed in_scope by then.
    uint8_t *oper = st + vkr_port_oper_at(p);
    // Limits the vendor and diagnostics copies to the room of one block, whatever length the
    // module sent.
    uint32_t n = o.n < VKR_PLUGGABLE_BLOCK ? o.n : VKR_PLUGGABLE_BLOCK;
    uint32_t v = 0;
    switch (r.how) {
    case OAM_SERVICE:
        if (word_of(o, &v)) {
            uint8_t *oam = st + vkr_oam_at(p);
            oam[VKR_OAM_SERVICE] = static_cast<uint8_t>(v);
            put_be32(oam + VKR_OAM_SERVICE_PRESENT, 1);
        }
        break;
    case MSA_VENDOR:
        // Cleared first so that a shorter answer leaves no bytes of the previous pluggable behind
        // it. An empty value says nothing is plugged in, and then the present flag and the part
        // name go as well.
        memset(oper + VKR_PO_VENDOR, 0, VKR_PLUGGABLE_BLOCK);
        if (!o.n) {
            oper[VKR_PO_PLUGGABLE_PRESENT] = 0;
            memset(oper + VKR_PO_PART_NAME, 0, VKR_PART_NAME_SIZE);
            break;
        }
        memcpy(oper + VKR_PO_VENDOR, o.value, n);
        oper[VKR_PO_PLUGGABLE_PRESENT] = 1;
        set_part_name(oper);
        break;
    case MSA_ALL_DD:
        memset(oper + VKR_PO_DIAGS, 0, VKR_PLUGGABLE_BLOCK);
        memcpy(oper + VKR_PO_DIAGS, o.value, n);
        break;
    case MSA_DYN_DD:
        // Replaces just a window of the diagnostics block, at VKR_DYN_DD_AT; the bytes around it
        // stay as the last full answer left them.
        if (o.n < VKR_DYN_DD_SIZE)
            dropped(o, "value too short");
        else
            memcpy(oper + VKR_PO_DIAGS + VKR_DYN_DD_AT, o.value, VKR_DYN_DD_SIZE);
        break;
    case ADM_PORT: {
        // Nine words of four bytes. The first is not kept; the last one read starts at 32 and ends
        // exactly at 36, so this one check covers all the reads below.
        constexpr uint32_t SIZE = 36;
        if (o.n < SIZE) {
            dropped(o, "value too short");
            break;
        }
        const uint8_t *val = o.value;
        put_be32(oper + VKR_PO_ADM_LINE_SPEED, get_be32(val + 4));
        put_be32(oper + VKR_PO_ADM_BW_RESERVED, get_be32(val + 8));
        oper[VKR_PO_ADM_VC_VID_SUPPORT] = static_cast<uint8_t>(get_be32(val + 12));
        put_be32(oper + VKR_PO_ADM_RM_VP_ID, get_be32(val + 16));
        put_be32(oper + VKR_PO_ADM_RM_ADM_ID, get_be32(val + 20));
        // Room for the longest dotted address: four numbers of three digits, three dots and the
        // terminator, 12 + 3 + 1 = 16.
        char ip[16];
        snprintf(ip, sizeof ip, "%u.%u.%u.%u", val[24], val[25], val[26], val[27]);
        put_text(oper + VKR_PO_ADM_RM_IP, 16, reinterpret_cast<const uint8_t *>(ip), static_cast<uint32_t>(strlen(ip)));
        put_be32(oper + VKR_PO_ADM_RM_IF_INDEX, get_be32(val + 28));
        oper[VKR_PO_ADM_RM_STATUS] = static_cast<uint8_t>(get_be32(val + 32));
        break;
    }
    default:
        store_row(o, r, st, vkr_port_oper_at(p) + r.oper, false);
        break;
    }
}

// ---- statistics, by id range -----------------------------------------------------------------

void store_eth(const object &o, uint8_t *st, uint32_t p, uint32_t attr)
{
    uint8_t *oper = st + vkr_port_oper_at(p);
    // Kept for later objects: it decides which counter attributes 0x0d and 0x21 mean, so it has to
    // arrive before they do.
    if (o.id == OID_ETH_MAX) {
        uint32_t v;
        if (word_of(o, &v))
            put_be32(oper + VKR_PO_ETH_MAX, v);
        return;
    }
    uint32_t counter = vkr_eth_counter_of(attr);
    // Attributes 0x33, 0x0d and 0x21 replace the counter the general lookup gave.
    if (attr == 0x33) {
        counter = VKR_ETH_RX_OCTETS;
    } else if (attr == 0x0d || attr == 0x21) {
        // The largest size class depends on the port's maximum frame. With a maximum of 1518,
        // attribute 0x0d goes to the transmit counter for 1024-1518 and 0x21 to the receive one.
        // While the record holds neither 1518 nor 1522, the value is left out without a log line,
        // as it could not be filed under the right class.
        uint32_t max = get_be32(oper + VKR_PO_ETH_MAX);
        bool tx = attr == 0x0d;
        if (max == ETH_MAX_1518)
            counter = tx ? VKR_ETH_TX_1024_1518 : VKR_ETH_RX_1024_1518;
        else if (max == ETH_MAX_1522)
            counter = tx ? VKR_ETH_TX_1024_1522 : VKR_ETH_RX_1024_1522;
        else
            return;
    }
    uint64_t v;
    if (!long_of(o, &v))
        return;
    // The valid mark lets a reader tell a true count of zero from a count the module does not
    // have. Both are written each time, so a counter that becomes available again is marked valid
    // again.
    bool valid = v != NOT_AVAILABLE;
    vkr_eth_set_counter(oper, counter, valid ? v : 0);
    vkr_eth_set_valid(oper, counter, valid);
}

void store_oam(const object &o, uint8_t *st, uint32_t p, uint32_t attr)
{
    uint32_t v;
    // Four bytes are required for every kind, the 64-bit one included, whose upper half is
    // therefore stored as zero.
    if (!word_of(o, &v))
        return;
    uint8_t *f = st + vkr_oam_at(p) + vkr_oam_field(attr).at;
    switch (vkr_oam_kind(attr)) {
    case VKR_OAM_U16:
        put_be16(f, static_cast<uint16_t>(v));
        break;
    case VKR_OAM_BYTE:
        f[0] = static_cast<uint8_t>(v);
        put_be32(f + 1, 1);
        break;
    case VKR_OAM_BYTES3:
        // Keeps the low 24 bits, high byte first: 0x00123456 becomes 12 34 56, followed by a u32
        // of 3. The single-byte kind above has the same shape with a u32 of 1.
        put_be16(f, static_cast<uint16_t>(v >> 8));
        f[2] = static_cast<uint8_t>(v);
        put_be32(f + 3, 3);
        break;
    case VKR_OAM_U64:
        put_be64(f, v);
        break;
    default:
        put_be32(f, v);
        break;
    }
}

// One SLA value (groups 0x0b, 0x0c) of a port block's SLA area.
void store_sla(const object &o, uint8_t *block, VkrField f, uint32_t attr, bool pm)
{
    if (!f.width)
        return;  // attribute 2 of the PM group is not kept
    if (f.width == 8) {
        uint64_t v;
        if (long_of(o, &v))
            put_be64(block + f.at, v);
        return;
    }
    uint32_t v;
    if (!word_of(o, &v))
        return;
    // Attribute 1 of the PM group is one byte in the record, whatever narrower-than-eight width
    // the field table gives for it, so it is picked out before the width decides.
    if (pm && attr == 0x01)
        block[f.at] = static_cast<uint8_t>(v);
    else if (f.width == 2)
        put_be16(block + f.at, static_cast<uint16_t>(v));
    else
        put_be32(block + f.at, v);
}

// Statistics objects, stored whatever the select (the SLA groups only for
// selects 1-4): true when the id is one of them.
bool store_statistics(const object &o, element *target, uint8_t *st)
{
    // True means the id belongs here, not that a value was stored: a bad port or short value is
    // logged and still ends the object's handling, so the row tables are not searched for it.
    uint32_t group = o.id >> 24, attr = o.id & 0x00FFFFFF;
    uint32_t k = o.index % 1000;
    if (group == GROUP_ETH_STATS && attr >= 0x03 && attr <= VKR_ETH_LAST) {
        if (in_scope(o, PORT, k))
            store_eth(o, st, k, attr);
        return true;
    }
    if (group == GROUP_OAM && attr >= VKR_OAM_FIRST && attr <= VKR_OAM_LAST) {
        if (in_scope(o, PORT, k))
            store_oam(o, st, k, attr);
        return true;
    }
    // Kept per slot, so the index's last three digits are not checked. Attribute 1 is at offset 0
    // and the last, 0x20, at 4 * 31 = 124.
    if (group == GROUP_LGA && attr >= 1 && attr <= LGA_LAST) {
        uint32_t v;
        if (word_of(o, &v))
            put_be32(st + VKR_SO_LGA_COUNTERS + 4 * (attr - 1), v);
        return true;
    }
    if (group == GROUP_PM && attr >= 1 && attr <= VKR_PM_LAST) {
        uint32_t v;
        if (!word_of(o, &v))
            return true;
        VkrField f = vkr_pm_field(attr);
        // Chosen by the slot the index names, not by the element that sent the message. The value
        // is a u32 in either case and is widened where the field has eight bytes.
        uint8_t *block = st + (target->loc.remote > 0 ? VKR_SO_PM_REMOTE : VKR_SO_PM_LOCAL);
        if (f.width == 8)
            put_be64(block + f.at, v);
        else
            put_be32(block + f.at, v);
        return true;
    }
    bool pm = group == GROUP_SLA_PM && attr >= 1 && attr <= VKR_SLA_PM_LAST;
    bool lg = group == GROUP_SLA_LG && attr >= 1 && attr <= VKR_SLA_LG_LAST;
    if (!pm && !lg)
        return false;
    // Unlike the counters above, these exist in both copies, and the select says which one is
    // meant. Under other selects, such as an event, the object is consumed without being stored.
    bool admin = o.select == cMgtGetAdmin || o.select == cMgtGetDef;
    bool oper = o.select == cMgtGetOper || o.select == cMgtGetOperDiff;
    if ((!admin && !oper) || !in_scope(o, PORT, k))
        return true;
    uint8_t *block = st + (admin ? vkr_port_admin_at(k) + (pm ? VKR_PA_SLA_PM : VKR_PA_SLA_LG)
                                 : vkr_port_oper_at(k) + (pm ? VKR_PO_SLA_PM : VKR_PO_SLA_LG));
    store_sla(o, block, pm ? vkr_sla_pm_field(attr) : vkr_sla_lg_field(attr), attr, pm);
    return true;
}

// ---- one object ------------------------------------------------------------------------------

bool select_is(uint32_t select, std::initializer_list<uint32_t> any)
{
    for (uint32_t s : any)
        if (select == s)
            return true;
    return false;
}

void store_status_or_config(const object &o, const object_row &r, uint8_t *st, bool admin)
{
    uint32_t k = o.index % 1000;
    if (!in_scope(o, r.where, k))
        return;
    // For the admin side the caller must have checked that the row's admin offset is not NONE,
    // which would otherwise be added as an offset.
    uint32_t base = admin ? r.admin : r.oper;
    if (r.where == PORT) {
        if (admin)
            store_row(o, r, st, vkr_port_admin_at(k) + base, true);
        else
            store_port_status(o, r, st, k);
        return;
    }
    store_row(o, r, st, scoped_at(r, base, k), admin);
}

// The slot an object index names, after the record's translation of the
// index (which *index receives); null when the live tree has none.
element *find_slot(element *e, uint32_t *index)
{
    // The index is both input and output: callers go on with the translated number, whose last
    // three digits pick the port or other part.
    if (!e || !index)
        return nullptr;
    // Whose translation applies. A remote unit without one uses that of the slot it hangs from:
    // its remote parent or, when that is a port, the port's parent.
    element *owner = e;
    const VkrEntries *own = vkr_state_entries(e);
    // A remote unit that translates its own indexes names them itself.
    if (e->loc.remote > 0 && !(own && own->translate_index)) {
        owner = e->remote_parent;
        if (owner && owner->type == ELEMENT_PORT)
            owner = owner->parent;
        if (!owner)
            return nullptr;
    }
    const VkrEntries *t = vkr_state_entries(owner);
    if (t && t->translate_index)
        *index = t->translate_index(owner, *index);
    // Index 203005 is chassis 2, slot 3, and 5 for the port, LED, channel or bank. Chassis and
    // slot count from 1, so a zero in either names no slot.
    uint32_t chassis = *index / 100000, slot = *index % 100000 / 1000;
    if (!e->tree || chassis == 0 || slot == 0)
        return nullptr;
    location loc;
    loc_init(&loc, TABLE_SLOT);
    loc.idx[0] = chassis;
    loc.idx[1] = slot;
    loc.remote = chassis != 1 ? 1 : 0;
    return GetSlotAt(e->tree, &loc);
}

// Order matters here: the target slot first, then statistics, download objects, ids with their own
// handling, and finally the status and configuration tables. Each step that recognises the id ends
// the search.
void dispatch(const object &o)
{
    uint32_t index = o.index;
    element *target = find_slot(o.from, &index);
    if (!target) {
        dropped(o, "no such slot");
        return;
    }
    uint8_t *st = vkr_full_state(target);
    if (!st) {
        dropped(o, "the slot keeps no state record");
        return;
    }
    // The storing functions take port and other numbers from the index, so they must see the
    // translated one. The object itself stays as received, for the log.
    object t = o;
    t.index = index;
    if (store_statistics(t, target, st))
        return;

    uint32_t group = o.id >> 24;
    VkrObject passed = {group == GROUP_DNLD ? cTlvDnld : cTlvObject, o.id, index, o.n, o.value};
    if (group == GROUP_DNLD) {
        // Id 0 is the poll's tick, never a module's object; the data size
        // completes a missing-block report.
        if (o.id >= cDnldAction && o.id <= cDnldTagDataSize)
            vkr_dnload(target, &passed);
        else
            dropped(o, "no download object");
        return;
    }
    switch (o.id) {
    case OID_CARD_DOWNLOAD: {
        uint32_t v;
        // The select limits only what is written to the record; the download code gets the object
        // under any select.
        if (select_is(o.select, {cMgtGetOper, cMgtGetOperDiff, cMgtEvent}) && word_of(t, &v))
            put_be32(st + VKR_SO_CARD_DOWNLOAD, v & 0xFF);
        vkr_dnload(target, &passed);
        return;
    }
    case OID_CARD_NM_CONFIGURED: {
        // The greeting's answer, and the answer to the question the mark
        // check asks every pass.
        uint32_t v;
        // The two questions share one object, so the select decides which answered bit is set. The
        // bit is set only with a value stored, so a wait that sees it can read the mark.
        if ((o.select == cMgtGreet || o.select == cMgtGetAdmin) && word_of(t, &v)) {
            st[VKR_SO_NM_CONFIGURED] = static_cast<uint8_t>(v);
            put_be32(st + VKR_ST_ANSWERED, get_be32(st + VKR_ST_ANSWERED) |
                                               (o.select == cMgtGreet ? VKR_GREET_ANSWERED
                                                                      : VKR_NM_CONFIGURED_ANSWERED));
        }
        return;
    }
    case OID_CARD_EPROM:
        if (o.select == cMgtGetOper) {
            uint32_t n = o.n < EEPROM_SIZE ? o.n : EEPROM_SIZE;
            // The copy is cleared in full first, so a shorter image leaves nothing of the one
            // before it.
            memset(target->eeprom, 0, sizeof target->eeprom);
            memcpy(target->eeprom, o.value, n);
        }
        return;
    default:
        break;
    }
    if (const object_row *r = find_row(status_rows, o.id)) {
        // Events may update status objects but not configuration, which is taken only from answers
        // to the get selects below.
        if (select_is(o.select, {cMgtGetOper, cMgtGetOperDiff, cMgtEvent}))
            store_status_or_config(t, *r, st, false);
        return;
    }
    if (const object_row *r = find_row(config_rows, o.id)) {
        // The first admin or default object sets both answered bits, so either answer also ends a
        // wait for the other. They are set even if the value is then found too short, since the
        // module did answer.
        if (select_is(o.select, {cMgtGetOper, cMgtGetOperDiff})) {
            store_status_or_config(t, *r, st, false);
        } else if (select_is(o.select, {cMgtGetAdmin, cMgtGetDef}) && r->admin != NONE) {
            // An oper-only object in an admin answer is ignored, flags and all.
            put_be32(st + VKR_ST_ANSWERED,
                     get_be32(st + VKR_ST_ANSWERED) | VKR_ADMIN_ANSWERED | VKR_DEFAULT_ANSWERED);
            store_status_or_config(t, *r, st, true);
        }
    }
    // The table rows (groups 0x0e-0x11) and ids not listed are not kept.
}

// Objects of a transaction with an error are not dispatched, so the greeting's answered bit would
// never be set by one. Setting it here lets the wait for the greeting end, with fixed values for
// the DIP and operation type.
void mark_customer_premise(element *e)
{
    uint8_t *st = vkr_full_state(e);
    if (!st)
        return;
    st[VKR_SO_DIP] = DIP_CUSTOMER_PREMISE;
    put_be32(st + VKR_SO_OPERATION_TYPE, OPERATION_CUSTOMER_PREMISE);
    put_be32(st + VKR_ST_ANSWERED, get_be32(st + VKR_ST_ANSWERED) | VKR_GREET_ANSWERED);
}

// Only these three selects have a bit to wait for. For others the result is 0, and a wait on it
// handles messages as they come but can end only in failure.
uint32_t answered_flag(uint32_t select)
{
    switch (select) {
    case cMgtGreet:
        return VKR_GREET_ANSWERED;
    case cMgtGetAdmin:
        return VKR_ADMIN_ANSWERED;
    case cMgtGetDef:
        return VKR_DEFAULT_ANSWERED;
    default:
        return 0;
    }
}

}  // namespace

// ---- the event bit and fetching ----------------------------------------------------------------

uint32_t vkr_get_slot(element *e)
{
    int32_t board = element_idc(e);
    uint32_t slot = static_cast<uint32_t>(loc_slot(&e->loc));
    return board == BOARD_NKRV2 || board == BOARD_RM_ENSK ? slot + 2 : slot;
}

// Returns EVENT_FLAG when a message waits and the bit was cleared, else 0. A failed read or clear
// also gives 0, so callers see a bus error as no event and leave the fetching to a later check.
int vkrCheckEventFlag(element *e)
{
    element *link = vkr_get_slot_interface(e);
    uint32_t dev = vkr_get_slot(e) + HANDSHAKE_BASE;
    uint8_t b = 0;
    i2c_cmd rd = {0, dev, REG_HANDSHAKE, 1, TARGET_BACKPLANE, &b};
    if (!link || generic_i2c(link, &rd) != 1) {
        sbmlog(LOG_ERR, nullptr, "(%s) read handshake event flag failed %d\n", e->loc.text, 0);
        return 0;
    }
    if (!(b & EVENT_FLAG))
        return 0;
    // Cleared before the caller fetches, so that an event raised during the fetch sets the bit
    // anew. Clearing afterwards could wipe out that second event.
    uint8_t clear = EVENT_FLAG;
    i2c_cmd wr = {I2C_F_WRITE, dev, REG_HANDSHAKE, 1, TARGET_BACKPLANE, &clear};
    if (generic_i2c(link, &wr) != 1) {
        sbmlog(LOG_ERR, nullptr, "(%s) clear handshake  event flag failed %d\n", e->loc.text, 0);
        return 0;
    }
    return EVENT_FLAG;
}

namespace {

// Fetches and dispatches while the event flag is set: at most `limit`
// messages.
int vkr_fetch_events(element *e, uint32_t limit)
{
    // The limit keeps a module that raises its flag without end from holding the poller thread.
    // The result counts messages received, including ones vkrProcessEvents rejected.
    uint8_t buffer[VKR_MSG_MAX];
    uint32_t fetched = 0;
    for (uint32_t pass = 0; pass < limit; pass++) {
        if (!vkrCheckEventFlag(e))
            break;
        // The flag is already cleared by now; the next pass looks at it again, and the loop ends
        // there unless the module has raised it once more.
        if (vkrSendEventMsg(e) != 0)
            continue;
        memset(buffer, 0, sizeof buffer);
        int n = vkrReceiveMsg(e, buffer);
        if (n > 0) {
            vkrProcessEvents(e, buffer, static_cast<uint32_t>(n));
            fetched++;
        }
    }
    return static_cast<int>(fetched);
}

}  // namespace

int vkrProcessAllEvents(element *e)
{
    return vkr_fetch_events(e, FETCH_PASSES);
}

int vkrFetchWaitingEvents(element *e)
{
    return vkr_fetch_events(e, FETCH_MESSAGES_MAX);
}

namespace {

// Fetches and dispatches while the module raises its event flag until one
// of `flag` came: 0, or 1 on a time-out or a failed Event request.
int wait_answered(element *e, uint32_t flag, uint32_t select, uint8_t *buffer)
{
    // Each attempt handles at most one message. Answers to other questions are stored as usual and
    // the wait goes on. The buffer must hold VKR_MSG_MAX bytes, as that many are cleared before
    // each receive.
    for (uint32_t attempt = 0; attempt < WAIT_ATTEMPTS; attempt++) {
        if (vkr_module_gone(e))
            return 1;
        if (vkrCheckEventFlag(e)) {
            if (vkrSendEventMsg(e) != 0) {
                sbmlog(LOG_DEBUG, nullptr, "%s(%s): vkrSendEventMsg failed\n", "vkrWaitResponse", e->loc.text);
                return 1;
            }
            memset(buffer, 0, VKR_MSG_MAX);
            int n = vkrReceiveMsg(e, buffer);
            if (n > 0)
                vkrProcessEvents(e, buffer, static_cast<uint32_t>(n));
            // Looked at only after a message was handled. The bits are not cleared here, so one
            // left from an earlier answer would end the wait at the next message of any kind; a
            // caller that needs a fresh answer clears its bit before asking.
            if (flag && (vkr_state_u32(e, VKR_ST_ANSWERED) & flag))
                return 0;
        }
        clock_sleep_ms(WAIT_SLEEP_MS);
    }
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): timeout waiting for select=%d\n", "vkrWaitResponse", e->loc.text,
           static_cast<int>(select));
    // Reached on a time-out only; a module already gone or a failed Event request returns earlier
    // without this call.
    vkr_module_left(e);
    return 1;
}

}  // namespace

int vkrWaitResponse(element *e, uint32_t select, uint8_t *buffer)
{
    return wait_answered(e, answered_flag(select), select, buffer);
}

// Asks the module anew and waits for its reply instead of trusting the stored mark. Returns 0 with
// *mark set, or -1 with *mark untouched when there is no record, the request fails or no answer
// comes.
int vkrReadNmConfigured(element *e, int *mark)
{
    uint8_t *st = vkr_full_state(e);
    if (!st)
        return -1;
    // Has to happen before the request goes out: the bit from the last pass would otherwise pass
    // for this answer, and the old mark would be returned.
    put_be32(st + VKR_ST_ANSWERED, get_be32(st + VKR_ST_ANSWERED) & ~uint32_t{VKR_NM_CONFIGURED_ANSWERED});
    if (vkrGetNmConfigured(e) != 0)
        return -1;
    uint8_t buffer[VKR_MSG_MAX];
    if (wait_answered(e, VKR_NM_CONFIGURED_ANSWERED, cMgtGetAdmin, buffer) != 0)
        return -1;
    *mark = st[VKR_SO_NM_CONFIGURED];
    return 0;
}

// ---- the slot an index names -------------------------------------------------------------------

element *vkr_find_element(element *e, uint32_t index)
{
    // The index is a copy here, so the translated number is not handed back to the caller.
    return find_slot(e, &index);
}

// ---- the dispatcher -----------------------------------------------------------------------------

int vkrProcessEvents(element *e, const uint8_t *message, uint32_t length)
{
    // Walks the transactions of a message and the objects in each. Returns 0 at the end and -1 as
    // soon as the structure does not hold, because the next item can then no longer be found.
    // Objects dispatched before that point stay stored. An empty message gives 0.
    if (!e || !message)
        return -1;
    const char *fn = "vkrProcessEvents";
    const char *where = e->loc.text;
    uint32_t pos = 0;
    while (pos < length) {
        if (length - pos < VKR_ITEM_HEAD) {
            sbmlog(LOG_DEBUG, nullptr, "%s(%s) %u bytes after the last item, skipping them\n", fn, where, length - pos);
            return -1;
        }
        uint16_t kind = get_be16(message + pos);
        // A command-line string ends the walk without an error; whatever follows it in the message
        // is not looked at.
        if (kind == cTlvCliString)
            return 0;
        if (kind != cTlvMgtTrans) {
            sbmlog(LOG_ERR, nullptr, "%s(%s) incorrect transaction type:%d, skipping Event processing\n", fn, where,
                   kind);
            return -1;
        }
        uint32_t tlen = get_be16(message + pos + 2);
        // The length excludes the item head but must cover the rest of the transaction header,
        // which is read next. The space left is found by subtraction, which cannot wrap because
        // the check above made sure a head fits.
        if (tlen < VKR_TRANS_HEADER - VKR_ITEM_HEAD || tlen > length - pos - VKR_ITEM_HEAD) {
            sbmlog(LOG_ERR, nullptr, "%s(%s) transaction length %u does not fit the message, skipping Event processing\n",
                   fn, where, tlen);
            return -1;
        }
        const uint8_t *t = message + pos;
        uint32_t select = get_be32(t + VKR_TH_SELECT);
        auto error = static_cast<int32_t>(get_be32(t + VKR_TH_ERROR));
        // A transaction with an error is still walked to its end, so that error texts in it are
        // logged and the next transaction is found, but its objects are not dispatched.
        if (error) {
            sbmlog(LOG_DEBUG, nullptr, "%s(%s) transaction error %i\n", fn, where, error);
            if (error == cErrCustomerPremise)
                mark_customer_premise(e);
        }
        uint32_t end = VKR_ITEM_HEAD + tlen;
        for (uint32_t at = VKR_TRANS_HEADER; at < end;) {
            if (end - at < VKR_ITEM_HEAD) {
                sbmlog(LOG_ERR, nullptr, "%s(%s) object head cut off, skipping Event processing\n", fn, where);
                return -1;
            }
            uint16_t okind = get_be16(t + at);
            uint32_t olen = get_be16(t + at + 2);
            // The same form of check one level down: an object may not reach past its own
            // transaction, even if the message goes on.
            if (olen > end - at - VKR_ITEM_HEAD) {
                sbmlog(LOG_ERR, nullptr, "%s(%s) object length %u runs past its transaction, skipping Event processing\n",
                       fn, where, olen);
                return -1;
            }
            const uint8_t *obj = t + at;
            uint32_t head = VKR_OBJECT_HEAD - VKR_ITEM_HEAD;  // id and index
            if (okind == cTlvError) {
                std::string_view text;
                if (olen > head)
                    text = std::string_view(reinterpret_cast<const char *>(obj + VKR_OBJECT_HEAD), olen - head);
                // The text need not be terminated. It ends at the first zero byte, or at the
                // object's end when there is none, since substr accepts npos as a length.
                text = text.substr(0, text.find('\0'));
                sbmlog(LOG_ERR, nullptr, "%s\n", log_text(text).c_str());
            } else if (okind != cTlvObject && okind != cTlvDnld) {
                sbmlog(LOG_ERR, nullptr, "%s(%s) incorrect object type:%d, skipping Event processing\n", fn, where,
                       okind);
                return -1;
            } else if (olen < head) {
                sbmlog(LOG_ERR, nullptr, "%s(%s) object length %u too short, skipping Event processing\n", fn, where,
                       olen);
                return -1;
            } else if (!error) {
                // A value of no bytes is passed on too; for the vendor block and the
                // autonegotiation byte it has a meaning of its own.
                dispatch({e, select, get_be32(obj + 4), get_be32(obj + 8), obj + VKR_OBJECT_HEAD, olen - head});
            }
            // Items follow each other without padding. The step is at least one item head, so even
            // an object of length 0 moves the walk forward.
            at += VKR_ITEM_HEAD + olen;
        }
        pos += end;
    }
    return 0;
}

// ---- the port poll and its debug switch ---------------------------------------------------------

void vkr_poll_events(int value, sbuf *output)
{
    // The value 255 only asks: it prints the setting and changes nothing. Of the others, 0
    // switches off and 1 switches on; repeating the current value puts "No change: " before the
    // same line.
    if (value == vkr_poll_events_only)
        sbprintf(output, "No change: ");
    if (value != 255)
        vkr_poll_events_only = static_cast<uint8_t>(value);
    sbprintf(output, "PollEventsOnly = %s\n", vkr_poll_events_only ? "on " : "off");
}

// Sends the module its port poll first and then runs sg_port_poll, whose result is returned. When
// the request fails the second step is skipped and the result is -1; with the debug switch on,
// both are skipped and 0 is returned.
int vkr_port_poll(element *port)
{
    if (vkr_poll_events_only)
        return 0;
    if (vkrSendPortPoll(port) != 0)
        return -1;
    return sg_port_poll(port);
}
