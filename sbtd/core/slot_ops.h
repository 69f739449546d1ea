// The slot operation table: module-level objects of a slot and the
// identification its table writers show.  Every module driver fills one
// SlotOps, usually a copy of default_slot_ops with members replaced by name.
//
// Shapes (see ops.h and sbtd/csl/csl_types.h): integer, unsigned, text and
// octet-string getters take a GET_OP, setters a SET_OP, and answer 0 or a
// result code.  Read-only members (slot_read_fn) only store a value; text
// members write at most `size` bytes, terminator included.  The callers'
// buffers: model 51, hardware revision 101, description 101, serial number
// 13, maps status 256, port description 241.
//
// Members 0-146 are mandatory (assert_SlotOps); 147 (ipAddressChanged) is
// optional and its caller tests it.
#pragma once

#include "sbtd/core/ops.h"

// Defines the interface between the generic slot code and the module drivers: one table of
// function pointers, with the slot's element as the first argument of each call. Generic code
// calls through the table without knowing the module; a driver supplies its own functions or keeps
// the default and not-supported ones declared further down. assert_SlotOps is run on a finished
// table, so that later calls can go through the mandatory members without a null test. Rows,
// statistics and port overrides pass only by pointer, so their types are merely declared here and
// a source that touches their fields includes the definitions itself.
struct port_override;

// The values belong to different members and overlap: 1 means not supported from getReset but off
// from getLedColor. A number can be read only together with the member it came from. The fixed
// int32_t type matches the integers that the getters store.
enum : int32_t {
    SLOT_RESET_NOT_SUPPORTED = 1,  // getReset
    SLOT_RESET_OPERATING = 2,
    LED_OFF = 1,                   // getLedColor
};
// The four row types are defined in sbtd/core/service_rows.h. A driver that implements a row or
// table member has to include it, since an incomplete type can be neither read nor indexed.
struct flow_cfg_row;
struct vid_map_row;
struct cos_dscp_map_row;
struct cos_tag_prio_map_row;
// The statistics types also stay incomplete here; the table only passes pointers to them.
struct lga_stats;
struct pm_stats;

// A plain aggregate of function pointers, so a driver can copy a whole table and then assign
// single members. Each field starts as null, which turns a forgotten member into something
// assert_SlotOps can detect and not into a random address. The numbers beside the fields are their
// positions; inserting a field in the middle shifts all later ones and moves the boundary between
// mandatory and optional members.
struct SlotOps {
    // Has no getter in the table, so the LED setting cannot be read back through it.
    csl_set_int_fn setPowerLED = nullptr;                                     // 0
    csl_set_int_fn setReset = nullptr;                                        // 1
    // Read and write go through separate members, and nothing in the table ties them together: a
    // driver that replaces setReset alone still reports the reset state through the function it
    // inherited.
    csl_get_int_fn getReset = nullptr;                                        // 2
    csl_set_int_fn setOperationType = nullptr;                                // 3
    csl_get_int_fn getOperationType = nullptr;                                // 4
    csl_set_int_fn setRedundancy = nullptr;                                   // 5
    csl_get_int_fn getRedundancy = nullptr;                                   // 6
    csl_set_int_fn setHoming = nullptr;                                       // 7
    csl_get_int_fn getHoming = nullptr;                                       // 8
    // Getter first from here on, while the pairs above put the setter first. Initialisers by name
    // have to keep this order to compile.
    csl_get_int_fn getClearType = nullptr;                                    // 9
    csl_set_int_fn setClearType = nullptr;                                    // 10
    csl_get_int_fn getToggleRate = nullptr;                                   // 11
    csl_set_int_fn setToggleRate = nullptr;                                   // 12
    csl_get_int_fn getLinkToggleGroupCycles = nullptr;                        // 13
    csl_set_int_fn setLinkToggleGroupCycles = nullptr;                        // 14
    csl_get_int_fn getLinkToggleGroupUpRate = nullptr;                        // 15
    csl_set_int_fn setLinkToggleGroupUpRate = nullptr;                        // 16
    csl_get_int_fn getLinkToggleGroupDnRate = nullptr;                        // 17
    csl_set_int_fn setLinkToggleGroupDnRate = nullptr;                        // 18
    csl_get_int_fn getLinkToggleGroupAction = nullptr;                        // 19
    csl_set_int_fn setLinkToggleGroupAction = nullptr;                        // 20
    csl_get_int_fn getLinkToggleGroupStatus = nullptr;                        // 21
    // The getter hands back a pointer and a length and does not fill a caller's buffer, so the
    // text has to live on after the function returns; a local array would dangle.
    csl_get_text_fn getLinkToggleGroupMembers = nullptr;                      // 22
    // The length comes beside the text, so an implementation should work from it and not search
    // for a terminator.
    csl_set_text_fn setLinkToggleGroupMembers = nullptr;                      // 23
    // The limits up to getLinkToggleGroupDnRateMax describe the range of the cycle and rate
    // settings. They are separate calls, so a driver has to keep them in step with what its
    // setters accept.
    csl_get_int_fn getLinkToggleGroupCyclesMin = nullptr;                     // 24
    csl_get_int_fn getLinkToggleGroupCyclesMax = nullptr;                     // 25
    csl_get_int_fn getLinkToggleGroupGranularity = nullptr;                   // 26
    csl_get_int_fn getLinkToggleGroupUpRateMin = nullptr;                     // 27
    csl_get_int_fn getLinkToggleGroupUpRateMax = nullptr;                     // 28
    csl_get_int_fn getLinkToggleGroupDnRateMin = nullptr;                     // 29
    csl_get_int_fn getLinkToggleGroupDnRateMax = nullptr;                     // 30
    csl_get_int_fn getLinkToggleTrapStartEmit = nullptr;                      // 31
    csl_set_int_fn setLinkToggleTrapStartEmit = nullptr;                      // 32
    csl_get_int_fn getLinkToggleTrapStopEmit = nullptr;                       // 33
    csl_set_int_fn setLinkToggleTrapStopEmit = nullptr;                       // 34
    // Fills an octet string, which carries binary bytes; a MAC address may contain zero bytes that
    // would end a C string early.
    csl_get_octets_fn getMacAddress = nullptr;                                // 35
    csl_get_int_fn getIPAddress = nullptr;                                    // 36
    csl_set_int_fn setIPAddress = nullptr;                                    // 37
    csl_get_int_fn getSubnetMask = nullptr;                                   // 38
    csl_set_int_fn setSubnetMask = nullptr;                                   // 39
    csl_get_int_fn getBroadcastAddr = nullptr;                                // 40
    csl_set_int_fn setBroadcastAddr = nullptr;                                // 41
    csl_get_int_fn getDefGateway = nullptr;                                   // 42
    csl_set_int_fn setDefGateway = nullptr;                                   // 43
    // The caller passes the buffer and its size. With the 13 bytes given for a serial number, 12
    // characters and the terminator fit.
    text_fn getSerialNum = nullptr;                                           // 44
    csl_get_int_fn getTemperature = nullptr;                                  // 45
    csl_set_int_fn setCountersState = nullptr;                                // 46
    csl_get_int_fn getCountersState = nullptr;                                // 47
    // Returns nothing, so an implementation has to store a value in each case, including for a
    // module it cannot identify.
    slot_read_fn getType = nullptr;                                           // 48
    text_fn getModel = nullptr;                                               // 49
    text_fn getHardwareRevision = nullptr;                                    // 50
    text_fn getSlotDescr = nullptr;                                           // 51
    // A getter with a get_op but no setter, so a driver should expect reads for the admin and
    // default values as well as the current one.
    csl_get_int_fn getUpgradable = nullptr;                                   // 52
    csl_set_int_fn setCrossConnect = nullptr;                                 // 53
    csl_get_int_fn getCrossConnect = nullptr;                                 // 54
    csl_get_int_fn getAccControlActionUntag = nullptr;                        // 55
    csl_set_int_fn setAccControlActionUntag = nullptr;                        // 56
    csl_get_int_fn getAccControlActionTag = nullptr;                          // 57
    csl_set_int_fn setAccControlActionTag = nullptr;                          // 58
    // The list is exchanged as text in both directions, with an explicit length, not as an array
    // of ids.
    csl_get_text_fn getAccControlVidList = nullptr;                           // 59
    csl_set_text_fn setAccControlVidList = nullptr;                           // 60
    csl_get_int_fn getLinkAggr = nullptr;                                     // 61
    csl_set_int_fn setLinkAggr = nullptr;                                     // 62
    csl_get_int_fn getStormControlBroadcast = nullptr;                        // 63
    csl_set_int_fn setStormControlBroadcast = nullptr;                        // 64
    csl_get_int_fn getStormControlMulticast = nullptr;                        // 65
    csl_set_int_fn setStormControlMulticast = nullptr;                        // 66
    csl_get_int_fn getStormControlUnicast = nullptr;                          // 67
    csl_set_int_fn setStormControlUnicast = nullptr;                          // 68
    // The setters of this run are collected ahead of their getters, which start at getCoSMode.
    // Because the functions in each run share one type, an exchange such as setDscpIngressEf for
    // setDscpIngressAf compiles and passes assert_SlotOps; filling them by name is what guards
    // against it.
    csl_set_int_fn setCoSMode = nullptr;                                      // 69
    csl_set_int_fn setDscpRemark = nullptr;                                   // 70
    csl_set_int_fn setDscpEgressMode = nullptr;                               // 71
    csl_set_int_fn setDscpIngressEf = nullptr;                                // 72
    csl_set_int_fn setDscpIngressAf = nullptr;                                // 73
    csl_set_int_fn setDscpIngressCs = nullptr;                                // 74
    csl_set_int_fn setDscpIngressZeroDscp = nullptr;                          // 75
    csl_set_int_fn setDscpIngressAllOther = nullptr;                          // 76
    csl_set_int_fn setIometrix = nullptr;                                     // 77
    csl_set_int_fn setLgaInterval = nullptr;                                  // 78
    csl_set_int_fn setLgaAction = nullptr;                                    // 79
    csl_set_int_fn setPmInterval = nullptr;                                   // 80
    csl_set_int_fn setPmSelector = nullptr;                                   // 81
    csl_set_int_fn setPmAction = nullptr;                                     // 82
    // Stands between setters but is a getter, and the only octet-string member besides
    // getMacAddress.
    csl_get_octets_fn getPmCapabilities = nullptr;                            // 83
    // Its getter is member 104. The similarly named getMgmtVid and setMgmtVid are a different pair
    // at 125 and 126.
    csl_set_int_fn setManagementVid = nullptr;                                // 84
    csl_set_int_fn setMapsHeartbeat = nullptr;                                // 85
    csl_set_int_fn setMapsMode = nullptr;                                     // 86
    csl_set_int_fn setMapsVid = nullptr;                                      // 87
    csl_set_int_fn setMapsTxTimer = nullptr;                                  // 88
    csl_set_int_fn setMapsRxTimer = nullptr;                                  // 89
    csl_get_int_fn getCoSMode = nullptr;                                      // 90
    csl_get_int_fn getDscpRemark = nullptr;                                   // 91
    csl_get_int_fn getDscpEgressMode = nullptr;                               // 92
    csl_get_int_fn getDscpIngressEf = nullptr;                                // 93
    csl_get_int_fn getDscpIngressAf = nullptr;                                // 94
    csl_get_int_fn getDscpIngressCs = nullptr;                                // 95
    csl_get_int_fn getDscpIngressZeroDscp = nullptr;                          // 96
    csl_get_int_fn getDscpIngressAllOther = nullptr;                          // 97
    csl_get_int_fn getIometrix = nullptr;                                     // 98
    csl_get_int_fn getLgaInterval = nullptr;                                  // 99
    csl_get_int_fn getLgaAction = nullptr;                                    // 100
    csl_get_int_fn getPmInterval = nullptr;                                   // 101
    csl_get_int_fn getPmSelector = nullptr;                                   // 102
    csl_get_int_fn getPmAction = nullptr;                                     // 103
    csl_get_int_fn getManagementVid = nullptr;                                // 104
    // Unsigned, so its placeholder for a missing object is 4294967295 and not -1. A caller must
    // not compare it with a negative number after widening it to 64 bits.
    csl_get_uint_fn getUserPortIR = nullptr;                                  // 105
    csl_set_uint_fn setUserPortIR = nullptr;                                  // 106
    csl_get_text_fn getDebugCli = nullptr;                                    // 107
    csl_set_text_fn setDebugCli = nullptr;                                    // 108
    csl_set_text_fn setRmTrace = nullptr;                                     // 109
    csl_get_text_fn getRmTrace = nullptr;                                     // 110
    // Read-only members have no get_op, so admin, oper and default readings cannot be told apart
    // here: there is one value.
    slot_read_fn getSupportsEnsk = nullptr;                                   // 111
    slot_read_fn getSupportsEfm = nullptr;                                    // 112
    // The limit is a signed value because the not-supported answer is -1. A caller has to test for
    // a negative limit before using it as a count.
    slot_read_fn getMaxFlowCfgSize = nullptr;                                 // 113
    slot_read_fn getMaxVlanTranSize = nullptr;                                // 114
    slot_read_fn getMaxDscpMapSize = nullptr;                                 // 115
    slot_read_fn getMaxCosPrioSize = nullptr;                                 // 116
    csl_get_int_fn getMapsHeartbeat = nullptr;                                // 117
    csl_get_int_fn getMapsMode = nullptr;                                     // 118
    csl_get_int_fn getMapsVid = nullptr;                                      // 119
    csl_get_int_fn getMapsTxTimer = nullptr;                                  // 120
    csl_get_int_fn getMapsRxTimer = nullptr;                                  // 121
    // Writes into the caller's buffer. With the 256 bytes provided, 255 characters remain for the
    // text, and a longer status has to be cut.
    text_fn getMapsStatus = nullptr;                                          // 122
    csl_get_int_fn getRefresh = nullptr;                                      // 123
    csl_set_int_fn setRefresh = nullptr;                                      // 124
    csl_get_int_fn getMgmtVid = nullptr;                                      // 125
    csl_set_int_fn setMgmtVid = nullptr;                                      // 126
    // Returns no result code, so a port number that the driver does not know still has to leave a
    // defined value behind.
    void (*getModDef)(element *e, int port, int32_t *value) = nullptr;        // 127
    // Answers for one LED per call; getMaxLed tells a caller how many there are.
    void (*getLedColor)(element *e, int led, int32_t *colour) = nullptr;      // 128
    // Returns an int, unlike getPortDescription below, so the two cannot share an implementation
    // even though their parameters have the same types.
    int (*getLedDescription)(element *e, int led, char *buf, int size) = nullptr;// 129
    // The size is the only bound the function gets: a caller's 241 bytes leave room for 240
    // characters.
    void (*getPortDescription)(element *e, int port, char *buf, int size) = nullptr;// 130
    // A count of 0 is valid and fits a slot without LEDs, so callers have to cope with an empty
    // range.
    void (*getMaxLed)(element *e, int32_t *count) = nullptr;                  // 131
    // The port's override (its port code and driver), none for the driver
    // record's own overrides and the EEPROM's code.
    const port_override *(*getPortDriver)(element *e, int variant, int port) = nullptr;// 132
    // The row is const and carries its own chassis and slot numbers next to the element. It passes
    // whole, so a setter that acts on a change of one field still receives all the others.
    int (*setFlowCfgRow)(element *e, const flow_cfg_row *row, int set_op) = nullptr;// 133
    int (*setVidMapRow)(element *e, const vid_map_row *row, int set_op) = nullptr;// 134
    int (*setCoSDscpMapRow)(element *e, const cos_dscp_map_row *row, int set_op) = nullptr;// 135
    // This row type has no row_status and no storage_type, unlike the other three, so code that
    // handles row states cannot be shared with it unchanged.
    int (*setCoSTagPrioMapRow)(element *e, const cos_tag_prio_map_row *row, int set_op) = nullptr;// 136
    // Goes with getFlowCfgTable: the table call carries no capacity, so whatever bounds the rows
    // has to be settled outside that call.
    int (*getFlowCfgSize)(element *e, int arg) = nullptr;                     // 137
    int (*getVidMapSize)(element *e, int arg) = nullptr;                      // 138
    int (*getCoSDscpMapSize)(element *e, int arg) = nullptr;                  // 139
    int (*getCoSTagPrioMapSize)(element *e, int arg) = nullptr;               // 140
    // The pointer is to the first of several rows, and the function cannot see how much room
    // follows. The caller has to provide enough: ten flow_cfg_row entries of 56 bytes take 560
    // bytes, ten vid_map_row entries of 24 bytes take 240.
    int (*getFlowCfgTable)(element *e, flow_cfg_row *table) = nullptr;        // 141
    int (*getVidMapTable)(element *e, vid_map_row *table) = nullptr;          // 142
    int (*getCoSDscpMapTable)(element *e, cos_dscp_map_row *table) = nullptr; // 143
    int (*getCoSTagPrioMapTable)(element *e, cos_tag_prio_map_row *table) = nullptr;// 144
    // Fills one record that the caller owns; the result reports whether that worked, so it has to
    // be looked at before the fields are used.
    int (*getLgaStats)(element *e, lga_stats *stats) = nullptr;               // 145
    int (*getPmStats)(element *e, pm_stats *stats) = nullptr;                 // 146
    // Null in default_slot_ops and so in its copies until a driver sets it; calling it untested
    // would crash for most tables. It returns nothing and so cannot veto the change. The address
    // comes by pointer, and a driver that needs it after the call should copy the value.
    void (*ipAddressChanged)(element *e, const uint32_t *address) = nullptr;  // 147
};

// Stops the program ("slot-assert", "ops->" + member) at the first empty
// mandatory member.
void assert_SlotOps(const SlotOps *ops);

// This declaration gives the constexpr definition external linkage; on its own it would be private
// to its source and drivers would fail to link. The table is const, so a driver changes a copy,
// never the shared original.
extern const SlotOps default_slot_ops;

// ---- the default members (default_slot.cpp) and the not-supported members
// every module driver uses (slot_not_supported.cpp) ---------------------------------

// The answer of a getter for an object the module lacks: the value for
// ADMIN and OPER (0), CSL_NO_DEFAULT, CSL_NO_VALUE for JUMPER, -1 beyond.
int slot_not_supported_value(int32_t *value, int get_op, int32_t admin, int32_t oper);

// The parameters of each declaration have to match the pointer type of the member it fills. A
// change in one signature shows up as a compile error in the default table, not as a bad call at
// run time.
int default_slot_set_power_led(element *e, int32_t value, int set_op);
int default_slot_set_reset(element *e, int32_t value, int set_op);
int default_slot_get_reset(element *e, int32_t *value, int get_op);
int default_slot_set_operation_type(element *e, int32_t value, int set_op);
int default_slot_get_operation_type(element *e, int32_t *value, int get_op);
int default_slot_set_redundancy(element *e, int32_t value, int set_op);
int default_slot_get_redundancy(element *e, int32_t *value, int get_op);
int default_slot_set_homing(element *e, int32_t value, int set_op);
int default_slot_get_homing(element *e, int32_t *value, int get_op);
int default_slot_get_clear_type(element *e, int32_t *value, int get_op);
int default_slot_set_clear_type(element *e, int32_t value, int set_op);
int default_slot_get_toggle_rate(element *e, int32_t *value, int get_op);
int default_slot_set_toggle_rate(element *e, int32_t value, int set_op);
int default_slot_get_toggle_cycles(element *e, int32_t *value, int get_op);
int default_slot_set_toggle_cycles(element *e, int32_t value, int set_op);
int default_slot_get_toggle_up_rate(element *e, int32_t *value, int get_op);
int default_slot_set_toggle_up_rate(element *e, int32_t value, int set_op);
int default_slot_get_toggle_down_rate(element *e, int32_t *value, int get_op);
int default_slot_set_toggle_down_rate(element *e, int32_t value, int set_op);
int default_slot_get_toggle_action(element *e, int32_t *value, int get_op);
int default_slot_set_toggle_action(element *e, int32_t value, int set_op);
int default_slot_get_toggle_status(element *e, int32_t *value, int get_op);
// The result is a pointer into storage the caller does not own, with its length beside it, so the
// caller should neither free it nor write to it.
int default_slot_get_toggle_members(element *e, const char **text, int32_t *length, int get_op);
int default_slot_set_toggle_members(element *e, const char *text, int32_t length, int set_op);
// The range queries have the same signature as the setting getters, so only the name keeps a
// minimum from being installed as the current value.
int default_slot_get_toggle_cycles_min(element *e, int32_t *value, int get_op);
int default_slot_get_toggle_cycles_max(element *e, int32_t *value, int get_op);
int default_slot_get_toggle_granularity(element *e, int32_t *value, int get_op);
int default_slot_get_toggle_up_rate_min(element *e, int32_t *value, int get_op);
int default_slot_get_toggle_up_rate_max(element *e, int32_t *value, int get_op);
int default_slot_get_toggle_down_rate_min(element *e, int32_t *value, int get_op);
int default_slot_get_toggle_down_rate_max(element *e, int32_t *value, int get_op);
int default_slot_get_toggle_trap_start_emit(element *e, int32_t *value, int get_op);
int default_slot_set_toggle_trap_start_emit(element *e, int32_t value, int set_op);
int default_slot_get_toggle_trap_stop_emit(element *e, int32_t *value, int get_op);
int default_slot_set_toggle_trap_stop_emit(element *e, int32_t value, int set_op);
int default_slot_get_mac_address(element *e, MIB_OctetString *value, int get_op);
// Fits objects for which no number could serve as a placeholder. It has the type of an ordinary
// integer getter and can stand in for any csl_get_int_fn member.
int slot_get_ret_not_supported(element *e, int32_t *value, int get_op);
// One function serves all integer setters of missing objects. It receives nothing that names the
// object, so it cannot tell or log which setting was refused.
int slot_set_not_supported(element *e, int32_t value, int set_op);
int default_slot_get_serial_num(element *e, char *buf, int size);
int default_slot_get_temperature(element *e, int32_t *value, int get_op);
int default_slot_set_counters_state(element *e, int32_t value, int set_op);
int default_slot_get_counters_state(element *e, int32_t *value, int get_op);
// No get_op and no result: it fits slot_read_fn, not csl_get_int_fn.
void default_slot_get_type(element *e, int32_t *value);
// The size passed has to be the true size of the buffer, terminator included; for the model that
// is 51 bytes for up to 50 characters.
int default_slot_get_model(element *e, char *buf, int size);
int default_slot_get_hardware_revision(element *e, char *buf, int size);
int default_slot_get_slot_descr(element *e, char *buf, int size);
int default_slot_get_upgradable(element *e, int32_t *value, int get_op);
int default_slot_set_cross_connect(element *e, int32_t value, int set_op);
int default_slot_get_cross_connect(element *e, int32_t *value, int get_op);
// Getters of missing objects need a function each, while the setters share one, because the
// signature has no room for a placeholder: the function's body has to carry the 1 or -1.
int slot_get_not_supported_AccControlActionUntag(element *e, int32_t *value, int get_op);
int slot_get_not_supported_AccControlActionTag(element *e, int32_t *value, int get_op);
int slot_get_not_supported_AccControlVidList(element *e, const char **text, int32_t *length, int get_op);
int slot_str_set_not_supported(element *e, const char *text, int32_t length, int set_op);
int slot_get_not_supported_LinkAggr(element *e, int32_t *value, int get_op);
int slot_get_not_supported_StormControlBroadcast(element *e, int32_t *value, int get_op);
int slot_get_not_supported_StormControlMulticast(element *e, int32_t *value, int get_op);
int slot_get_not_supported_StormControlUnicast(element *e, int32_t *value, int get_op);
// Has the type of getMacAddress too, so a driver for a module without a MAC address could use it
// there.
int slot_get_octet_not_supported(element *e, MIB_OctetString *value, int get_op);
int slot_get_not_supported_CoSMode(element *e, int32_t *value, int get_op);
int slot_get_not_supported_DscpRemark(element *e, int32_t *value, int get_op);
int slot_get_not_supported_DscpEgressMode(element *e, int32_t *value, int get_op);
int slot_get_not_supported_DscpIngressEf(element *e, int32_t *value, int get_op);
int slot_get_not_supported_DscpIngressAf(element *e, int32_t *value, int get_op);
int slot_get_not_supported_DscpIngressCs(element *e, int32_t *value, int get_op);
int slot_get_not_supported_DscpIngressZeroDscp(element *e, int32_t *value, int get_op);
int slot_get_not_supported_DscpIngressAllOther(element *e, int32_t *value, int get_op);
int slot_get_not_supported_Iometrix(element *e, int32_t *value, int get_op);
int slot_get_not_supported_LgaInterval(element *e, int32_t *value, int get_op);
int slot_get_not_supported_LgaAction(element *e, int32_t *value, int get_op);
int slot_get_not_supported_PmInterval(element *e, int32_t *value, int get_op);
int slot_get_not_supported_PmSelector(element *e, int32_t *value, int get_op);
int slot_get_not_supported_PmAction(element *e, int32_t *value, int get_op);
int slot_get_not_supported_ManagementVid(element *e, int32_t *value, int get_op);
int slot_get_not_supported_UserPortIR(element *e, uint32_t *value, int get_op);
int slot_uint32_set_not_supported(element *e, uint32_t value, int set_op);
int slot_get_not_supported_DebugCli(element *e, const char **text, int32_t *length, int get_op);
int slot_get_not_supported_RmTrace(element *e, const char **text, int32_t *length, int get_op);
// Stores the same value on each call, so a driver whose module has the feature must replace it;
// there is no setter through which the answer could change.
void slot_get_not_supported_SupportsEnsk(element *e, int32_t *value);
void slot_get_not_supported_SupportsEfm(element *e, int32_t *value);
void slot_get_not_supported_MaxFlowCfgSize(element *e, int32_t *value);
void slot_get_not_supported_MaxVlanTranSize(element *e, int32_t *value);
void slot_get_not_supported_MaxDscpMapSize(element *e, int32_t *value);
void slot_get_not_supported_MaxCosPrioSize(element *e, int32_t *value);
int slot_get_not_supported_MapsHeartbeat(element *e, int32_t *value, int get_op);
int slot_get_not_supported_MapsMode(element *e, int32_t *value, int get_op);
int slot_get_not_supported_MapsVid(element *e, int32_t *value, int get_op);
int slot_get_not_supported_MapsTxTimer(element *e, int32_t *value, int get_op);
int slot_get_not_supported_MapsRxTimer(element *e, int32_t *value, int get_op);
// A default function and not a not-supported one, although the Maps settings around it are
// unsupported by default. A driver that adds Maps support has to replace this member as well as
// the settings.
int default_slot_get_maps_status(element *e, char *buf, int size);
int slot_get_not_supported_Refresh(element *e, int32_t *value, int get_op);
int slot_get_not_supported_MgmtVid(element *e, int32_t *value, int get_op);
void default_slot_get_mod_def(element *e, int port, int32_t *value);
void default_slot_get_led_color(element *e, int led, int32_t *colour);
int default_slot_get_led_description(element *e, int led, char *buf, int size);
void default_slot_get_port_description(element *e, int port, char *buf, int size);
void default_slot_get_max_led(element *e, int32_t *count);
// Returns a pointer to a record and not a copy, so the record has to outlive the call; static
// tables fit, a local variable does not.
const port_override *default_slot_get_port_driver(element *e, int variant, int port);
// The row setters take a set_op like the integer setters, so one function has to handle each
// operation a caller may pass for a row.
int default_slot_set_flowcfg(element *e, const flow_cfg_row *row, int set_op);
int default_slot_set_vidmap(element *e, const vid_map_row *row, int set_op);
int default_slot_set_dscpmap(element *e, const cos_dscp_map_row *row, int set_op);
int default_slot_set_tagmap(element *e, const cos_tag_prio_map_row *row, int set_op);
// The four size functions share one signature, and any of them would compile in another's place;
// the member names in default_slot_ops keep them apart.
int default_get_flowcfg_size(element *e, int arg);
int default_get_vidmap_size(element *e, int arg);
int default_get_dscpmap_size(element *e, int arg);
int default_get_tagmap_size(element *e, int arg);
// The table getters differ in their row type, so mixing them up is caught by the compiler. It also
// means that a driver has to supply a separate function for each map.
int default_get_flowcfg_table(element *e, flow_cfg_row *table);
int default_get_vidmap_table(element *e, vid_map_row *table);
int default_get_dscpmap_table(element *e, cos_dscp_map_row *table);
int default_get_tagmap_table(element *e, cos_tag_prio_map_row *table);
// The statistics pair takes neither a get_op nor a port number: one record stands for the whole
// slot.
int default_get_lga_stats(element *e, lga_stats *stats);
int default_get_pm_stats(element *e, pm_stats *stats);
