// The trap descriptor table, the trap list rows made from it and the
// default trap selections of the element types.
#include "sbtd/traps/trap-desc.h"
#include "sbtd/traps/traps.h"

#include "libhearth/hearth.h"
#include "libtagtree/location.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Bound objects, without instance suffix.
constexpr const char *OID_IF_ALIAS = "1.3.6.1.2.1.31.1.1.1.18";
// Bound in four ways: empty through LM, as the whole message in trap 2, as the DD text in traps 24
// to 33 and as its resolved form in traps 45 to 49. Traps 59 to 77 do without it.
constexpr const char *OID_LM = "1.3.6.1.4.1.32473.200.12.1";
// Traps 4 and 5 bind it to the first integer parameter, the same number their message prints.
constexpr const char *OID_POWER_SUPPLY_ID = "1.3.6.1.4.1.32473.200.12.2";
// Traps 6 and 7 bind it to the first integer parameter, so a failure and its recovery can be
// matched by this id.
constexpr const char *OID_FAN_ID = "1.3.6.1.4.1.32473.200.12.3";
// Bound in trap 34 only, with the port number of the element's location as its source.
constexpr const char *OID_TRAP_PORT_INDEX = "1.3.6.1.4.1.32473.200.12.4";
// Bound in trap 34 only. It takes the builder's text, while the element's own port name goes out
// through PN.
constexpr const char *OID_TRAP_PORT_NAME = "1.3.6.1.4.1.32473.200.12.5";
// Carries the builder's text in the device traps 1 and 3 and in the slot trap 35; the message
// shows the same text.
constexpr const char *OID_SHUTDOWN_REASON = "1.3.6.1.4.1.32473.200.12.6";
// Trap 53 only. The matching trap 54 reports the end of the errors and binds no text of this kind.
constexpr const char *OID_ERROR_INFO = "1.3.6.1.4.1.32473.200.12.7";
// Reached through CI, so every trap that gives a chassis number uses this one object.
constexpr const char *OID_CI = "1.3.6.1.4.1.32473.200.6.1.1.1";
// Traps 8, 9 and 10 put the measured value here from the first integer parameter; it needs no
// scaling, unlike the port readings.
constexpr const char *OID_CHASSIS_TEMPERATURE = "1.3.6.1.4.1.32473.200.6.1.1.15";
// The upper bound, sent with trap 8 only, from the second integer parameter.
constexpr const char *OID_CHASSIS_TEMPERATURE_LIMIT = "1.3.6.1.4.1.32473.200.6.1.1.16";
// The lower bound, sent with trap 9 only. It uses the same parameter position as the upper bound
// of trap 8, so the two builders take their numbers in the same order.
constexpr const char *OID_CHASSIS_TEMPERATURE_MIN = "1.3.6.1.4.1.32473.200.6.1.1.17";
// Reached through CN, in traps 4 to 58.
constexpr const char *OID_CN = "1.3.6.1.4.1.32473.200.6.1.1.32";
// Reached through SN in slot and port traps; chassis traps have no slot to name.
constexpr const char *OID_SN = "1.3.6.1.4.1.32473.200.7.1.1.10";
// Reached through SI. It follows the chassis number in each row that binds it, so a receiver reads
// the position from the outside in.
constexpr const char *OID_SI = "1.3.6.1.4.1.32473.200.7.1.1.2";
// Traps 11, 12 and 57 bind it to the first integer parameter. The message prints the bare number
// too, since these rows have no enumeration tag.
constexpr const char *OID_SLOT_TYPE = "1.3.6.1.4.1.32473.200.7.1.1.3";
// Shared by the low, high and normal slot temperature traps, 50 to 52. No limit is bound beside
// it.
constexpr const char *OID_SLOT_TEMPERATURE = "1.3.6.1.4.1.32473.200.7.1.1.34";
// Trap 58 only, bound after the names. The value goes out as a number here, while the message
// shows its display text, found through tag 279.
constexpr const char *OID_PORT_SELECT_LINK = "1.3.6.1.4.1.32473.200.8.1.1.15";
// Reached through PN, in TORV port traps and in the PRBS traps.
constexpr const char *OID_PN = "1.3.6.1.4.1.32473.200.8.1.1.21";
// Trap 21 only. The value is an octet string, so it is bound as text in the form TA_OCTETS gives
// it, and the message prints that same text.
constexpr const char *OID_PORT_VALUE = "1.3.6.1.4.1.32473.200.8.1.1.22";
// Two kinds of source feed it: the plain first integer in trap 21 and the second float, scaled, in
// traps 24 to 33. A receiver has to read it in the unit of the reading beside it.
constexpr const char *OID_PORT_THRESHOLD = "1.3.6.1.4.1.32473.200.8.1.1.23";
// Reached through PI, as the third part of a position such as 1.3.2.
constexpr const char *OID_PI = "1.3.6.1.4.1.32473.200.8.1.1.3";
// Traps 24, 25 and 45 send it with scale 1, so the bound integer is in the same unit as the float
// that the message prints.
constexpr const char *OID_PORT_TEMPERATURE = "1.3.6.1.4.1.32473.200.8.1.1.30";
// Traps 28, 29 and 47 send it with scale 1000: a reading of -3.5 in the message is bound as -3500.
constexpr const char *OID_PORT_TX_POWER = "1.3.6.1.4.1.32473.200.8.1.1.31";
// Traps 26, 27 and 46 send it with scale 1000, which keeps three decimals, as many as the
// message's %.3f prints.
constexpr const char *OID_PORT_RX_POWER = "1.3.6.1.4.1.32473.200.8.1.1.32";
// Traps 30, 31 and 48, with scale 1000. The threshold bound in traps 30 and 31 goes through the
// same scale, so the two integers can be compared.
constexpr const char *OID_PORT_BIAS_AMPS = "1.3.6.1.4.1.32473.200.8.1.1.33";
// Traps 32, 33 and 49, with scale 1000: 3.3 in the message becomes 3300 in the binding.
constexpr const char *OID_PORT_SUPPLY_VOLTS = "1.3.6.1.4.1.32473.200.8.1.1.34";
// Trap 23 binds the number of the first integer parameter, while the message shows its display
// text through tag 300.
constexpr const char *OID_PORT_CONNECTOR = "1.3.6.1.4.1.32473.200.8.1.1.36";
// Trap 23 only, from the second integer parameter, which the message prints as a plain number.
constexpr const char *OID_PORT_WAVELENGTH = "1.3.6.1.4.1.32473.200.8.1.1.37";
// Trap 15 only. The link-down trap 16 sends no link value, as its kind already tells the state.
constexpr const char *OID_PORT_LINK = "1.3.6.1.4.1.32473.200.8.1.1.6";
// Last binding of traps 24 and 25. It takes the first integer parameter, which the message does
// not print, so the value is visible in the trap value only.
constexpr const char *OID_PORT_TEMPERATURE_LEVEL = "1.3.6.1.4.1.32473.200.8.1.1.64";
// The level for traps 28 and 29. The recovery trap 47 binds neither a level nor a threshold.
constexpr const char *OID_PORT_TX_POWER_LEVEL = "1.3.6.1.4.1.32473.200.8.1.1.65";
// The level for traps 26 and 27. It must match the reading bound in the same row: an RX row with a
// TX level would still pass the compile-time checks.
constexpr const char *OID_PORT_RX_POWER_LEVEL = "1.3.6.1.4.1.32473.200.8.1.1.66";
// The level for traps 30 and 31, from the first integer parameter; the floats of these traps are
// counted apart from the integers.
constexpr const char *OID_PORT_BIAS_AMPS_LEVEL = "1.3.6.1.4.1.32473.200.8.1.1.67";
// The level for traps 32 and 33, closing the set of five readings that each have a low, a high and
// a recovery trap.
constexpr const char *OID_PORT_SUPPLY_VOLTS_LEVEL = "1.3.6.1.4.1.32473.200.8.1.1.68";
// Reached through OI as the first binding of traps 59 to 66, which name the port by ifIndex
// instead of chassis, slot and port.
constexpr const char *OID_OSA_IFINDEX = "1.3.6.1.4.1.32473.207.3.2.1.1";
// Trap 63 only. The limit is the third integer parameter and the measured value the fourth, in the
// order the message prints them.
constexpr const char *OID_OSA_RX_POWER_MAX = "1.3.6.1.4.1.32473.207.3.2.1.10";
// The third integer parameter in trap 65 but the fourth in traps 64 and 66, where the crossed
// limit takes the third place.
constexpr const char *OID_OSA_OSNR_OPER = "1.3.6.1.4.1.32473.207.3.2.1.11";
// Trap 64 only, as the third integer parameter, before the measured value.
constexpr const char *OID_OSA_OSNR_MIN = "1.3.6.1.4.1.32473.207.3.2.1.12";
// Trap 66 only. Its row differs from that of trap 64 in the limit object, so a copied row needs
// this constant changed too.
constexpr const char *OID_OSA_OSNR_MAX = "1.3.6.1.4.1.32473.207.3.2.1.13";
// Traps 59 and 60 only, from the third integer parameter; the traps about levels give the channel
// by band and number alone.
constexpr const char *OID_OSA_FREQUENCY_NOMINAL = "1.3.6.1.4.1.32473.207.3.2.1.2";
// In each of traps 59 to 66, from the first integer parameter. The message shows the display text
// of that number through tag 871.
constexpr const char *OID_OSA_BAND = "1.3.6.1.4.1.32473.207.3.2.1.3";
// In each of traps 59 to 66, from the second integer parameter.
constexpr const char *OID_OSA_NUMBER = "1.3.6.1.4.1.32473.207.3.2.1.4";
// The fourth integer parameter in traps 61 and 63, after the limit, and the third in trap 62,
// which has no limit.
constexpr const char *OID_OSA_RX_POWER_OPER = "1.3.6.1.4.1.32473.207.3.2.1.8";
// Trap 61 only, as the third integer parameter.
constexpr const char *OID_OSA_RX_POWER_MIN = "1.3.6.1.4.1.32473.207.3.2.1.9";
// Traps 72 and 74 to 77 bind the number, and their messages show its display text through tag
// 1081. Trap 73 leaves it out, since an overflow is a single known status.
constexpr const char *OID_PRBS_CHECK_STATUS = "1.3.6.1.4.1.32473.212.3.2.1.7";
// Trap 75 only, from the third integer parameter. It is bound after the error count although its
// own last arc is lower; the binding order follows the message.
constexpr const char *OID_PRBS_CHECK_PROGRESS = "1.3.6.1.4.1.32473.212.3.2.1.8";
// Trap 75 only. The message prints it with %u, while the binding has the one integer type there
// is.
constexpr const char *OID_PRBS_CHECK_ERRORS = "1.3.6.1.4.1.32473.212.3.2.1.9";
// Reached through GS, in the slot traps 67 and 68.
constexpr const char *OID_TOGGLE_GROUP_SLOT = "1.3.6.1.4.1.32473.217.2.2.1.1";

// Fixes the binding type, so a row names just the object and the source. The source is not checked
// here: a text source such as TA_CN is accepted by this call, but binds_fit() then rejects the row
// and the build stops.
constexpr trap_bind integer(const char *oid, trap_arg src) { return {oid, TB_INTEGER, src}; }
// The counterpart for texts. Sources count as text from TA_CN onwards in trap_arg, so a new text
// source has to be added after that point to be accepted in such a binding.
constexpr trap_bind text(const char *oid, trap_arg src) { return {oid, TB_STRING, src}; }

// The bindings most traps share.
constexpr trap_bind LM = text(OID_LM, TA_EMPTY);  // tqsTorvTrapLastMessage, empty
// First of the position bindings. Left out by the device traps, which have no element, and by
// traps 59 to 68, which give an ifIndex.
constexpr trap_bind CI = integer(OID_CI, TA_CHASSIS);
// Follows CI in slot and port traps; a chassis trap has no slot number to send.
constexpr trap_bind SI = integer(OID_SI, TA_SLOT);
// Completes the position of a port. For the port 1.3.2 the three bindings carry 1, 3 and 2.
constexpr trap_bind PI = integer(OID_PI, TA_PORT);
// The names come after the numbers of the position. Readings that belong to the trap stand between
// them, so the place of this binding in the list varies from row to row.
constexpr trap_bind CN = text(OID_CN, TA_CN);
// Bound directly after CN wherever both names are sent.
constexpr trap_bind SN = text(OID_SN, TA_SN);
// The one name the PRBS traps 69 to 77 send; the other TORV-style port rows precede it with CN and
// SN.
constexpr trap_bind PN = text(OID_PN, TA_PN);
// Stands first in the OSA rows, where LM stands in the TORV rows, so a receiver cannot count on
// the first binding being the last-message object.
constexpr trap_bind OI = integer(OID_OSA_IFINDEX, TA_IFINDEX);
// Takes the ifIndex of the slot element, not its slot number from TA_SLOT; the message of traps 67
// and 68 prints the same ifIndex.
constexpr trap_bind GS = integer(OID_TOGGLE_GROUP_SLOT, TA_IFINDEX);
// Sends the name of the element itself, so the same binding serves ports in traps 59 to 66 and
// slots in traps 67 and 68.
constexpr trap_bind AL = text(OID_IF_ALIAS, TA_NAME);

// One row per trap id: trap list columns; short name, element, enable
// object; message format and its argument sources; bindings; enumeration
// tag, scale and default list.
constexpr trap_desc TRAPS[TRAP_COUNT] = {
    {1, "TQS-TORV-MIB", "tqsTorvTrapDeviceRebooted", "1.3.6.1.4.1.32473.200.13.0.3",
     "Sent after device boots up. The cause of the last shutdown is indicated in tqsTorvTrapShutdownReason",
     "DeviceRebooted", TE_NONE, 0, "INVALID",
     "Device Rebooted, Shutdown Reason: %s",
     {TA_TEXT},
     {LM, text(OID_SHUTDOWN_REASON, TA_TEXT)},
     0, 0, DEFAULT_SYSTEM},
    {2, "TQS-TORV-MIB", "tqsTorvTrapDeviceOnline", "1.3.6.1.4.1.32473.200.13.0.4",
     "Sent when device detects restoration of network communications. This Notification should be of Sever",
     "DeviceOnline", TE_NONE, 0, "INVALID",
     "Device Online",
     {},
     {text(OID_LM, TA_MESSAGE)},
     0, 0, DEFAULT_SYSTEM},
    {3, "TQS-TORV-MIB", "tqsTorvTrapDeviceShuttingDown", "1.3.6.1.4.1.32473.200.13.0.5",
     "Sent just before device shuts itself down. Reason for shutdown is indicated in tqsTorvTrapShutdownRe",
     "DeviceShuttingDown", TE_NONE, 0, "INVALID",
     "Device Shutting Down, Shutdown Reason: %s",
     {TA_TEXT},
     {LM, text(OID_SHUTDOWN_REASON, TA_TEXT)},
     0, 0, DEFAULT_SYSTEM},
    {4, "TQS-TORV-MIB", "tqsTorvTrapPowerSupplyFailure", "1.3.6.1.4.1.32473.200.13.0.6",
     "Unique trap for power supply failure events. This Notification should be of Severity ERROR.",
     "PowerSupplyFailure", TE_CHASSIS, 190, "tqsTorvChassisEnableChassisTraps",
     "Chassis %d Power Supply Failure, Power Supply Id: %d \"%s\"",
     {TA_CHASSIS, TA_INT0, TA_CN},
     {LM, CI, integer(OID_POWER_SUPPLY_ID, TA_INT0), CN},
     0, 0, DEFAULT_CHASSIS},
    {5, "TQS-TORV-MIB", "tqsTorvTrapPowerSupplyRestored", "1.3.6.1.4.1.32473.200.13.0.7",
     "Sent when power supply starts working again. This Notification should be of Severity ERROR.",
     "PowerSupplyRestored", TE_CHASSIS, 190, "tqsTorvChassisEnableChassisTraps",
     "Chassis %d Power Supply Restored, Power Supply Id: %d \"%s\"",
     {TA_CHASSIS, TA_INT0, TA_CN},
     {LM, CI, integer(OID_POWER_SUPPLY_ID, TA_INT0), CN},
     0, 0, DEFAULT_CHASSIS},
    {6, "TQS-TORV-MIB", "tqsTorvTrapFanFailure", "1.3.6.1.4.1.32473.200.13.0.8",
     "Unique trap for fan failure events. This Notification should be of Severity WARNING.",
     "FanFailure", TE_CHASSIS, 190, "tqsTorvChassisEnableChassisTraps",
     "Chassis %d Fan Failure, Fan Id: %d \"%s\"",
     {TA_CHASSIS, TA_INT0, TA_CN},
     {LM, CI, integer(OID_FAN_ID, TA_INT0), CN},
     0, 0, DEFAULT_CHASSIS},
    {7, "TQS-TORV-MIB", "tqsTorvTrapFanRestored", "1.3.6.1.4.1.32473.200.13.0.9",
     "Sent when fan starts working again. This Notification should be of Severity WARNING.",
     "FanRestored", TE_CHASSIS, 190, "tqsTorvChassisEnableChassisTraps",
     "Chassis %d Fan Restored, Fan Id: %d \"%s\"",
     {TA_CHASSIS, TA_INT0, TA_CN},
     {LM, CI, integer(OID_FAN_ID, TA_INT0), CN},
     0, 0, DEFAULT_CHASSIS},
    {8, "TQS-TORV-MIB", "tqsTorvTrapChassisTooHot", "1.3.6.1.4.1.32473.200.13.0.10",
     "Sent when temperature rises above hottest permissible temperature. This Notification should be of Se",
     "ChassisTooHot", TE_CHASSIS, 190, "tqsTorvChassisEnableChassisTraps",
     "Chassis %d Too Hot, Chassis Temperature: %d Chassis Temperature Limit: %d \"%s\"",
     {TA_CHASSIS, TA_INT0, TA_INT1, TA_CN},
     {LM, CI, integer(OID_CHASSIS_TEMPERATURE, TA_INT0), integer(OID_CHASSIS_TEMPERATURE_LIMIT, TA_INT1), CN},
     0, 0, DEFAULT_CHASSIS},
    {9, "TQS-TORV-MIB", "tqsTorvTrapChassisTooCold", "1.3.6.1.4.1.32473.200.13.0.11",
     "Sent when temperature falls under coldest permissible temperature. This Notification should be of Se",
     "ChassisTooCold", TE_CHASSIS, 190, "tqsTorvChassisEnableChassisTraps",
     "Chassis %d Too Cold, Chassis Temperature: %d Chassis Temperature Min: %d \"%s\"",
     {TA_CHASSIS, TA_INT0, TA_INT1, TA_CN},
     {LM, CI, integer(OID_CHASSIS_TEMPERATURE, TA_INT0), integer(OID_CHASSIS_TEMPERATURE_MIN, TA_INT1), CN},
     0, 0, DEFAULT_CHASSIS},
    {10, "TQS-TORV-MIB", "tqsTorvTrapChassisTempOk", "1.3.6.1.4.1.32473.200.13.0.12",
     "Sent when temperature returns to permissible range. This Notification should be of Severity ERROR.",
     "ChassisTempOk", TE_CHASSIS, 190, "tqsTorvChassisEnableChassisTraps",
     "Chassis %d Temp Ok, Chassis Temperature: %d \"%s\"",
     {TA_CHASSIS, TA_INT0, TA_CN},
     {LM, CI, integer(OID_CHASSIS_TEMPERATURE, TA_INT0), CN},
     0, 0, DEFAULT_CHASSIS},
    {11, "TQS-TORV-MIB", "tqsTorvTrapSlotModuleIn", "1.3.6.1.4.1.32473.200.13.0.13",
     "Sent when card is physically inserted. This Notification should be of Severity ERROR.",
     "SlotModuleIn", TE_SLOT, 192, "tqsTorvChassisEnableSlotChangeTraps",
     "Slot %d.%d Module In, Slot Type: %d \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_INT0, TA_CN, TA_SN},
     {LM, CI, SI, integer(OID_SLOT_TYPE, TA_INT0), CN, SN},
     0, 0, DEFAULT_SLOT},
    {12, "TQS-TORV-MIB", "tqsTorvTrapSlotModuleOut", "1.3.6.1.4.1.32473.200.13.0.14",
     "Sent when card is physically removed. This Notification should be of Severity ERROR.",
     "SlotModuleOut", TE_SLOT, 192, "tqsTorvChassisEnableSlotChangeTraps",
     "Slot %d.%d Module Out, Slot Type: %d \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_INT0, TA_CN, TA_SN},
     {LM, CI, SI, integer(OID_SLOT_TYPE, TA_INT0), CN, SN},
     0, 0, DEFAULT_SLOT},
    {13, "TQS-TORV-MIB", "tqsTorvTrapPortEnabled", "1.3.6.1.4.1.32473.200.13.0.15",
     "Sent after tqsTorvPortEnableOper changes to enable(3). This Notification should be of Severity WARNI",
     "PortEnabled", TE_PORT, 193, "tqsTorvChassisEnablePortTraps",
     "Port %d.%d.%d Enabled, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {14, "TQS-TORV-MIB", "tqsTorvTrapPortDisabled", "1.3.6.1.4.1.32473.200.13.0.16",
     "Sent after tqsTorvPortEnableOper changes to disable(2). This Notification should be of Severity WARN",
     "PortDisabled", TE_PORT, 193, "tqsTorvChassisEnablePortTraps",
     "Port %d.%d.%d Disabled, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {15, "TQS-TORV-MIB", "tqsTorvTrapPortLinkUp", "1.3.6.1.4.1.32473.200.13.0.17",
     "Sent when tqsTorvPortLink transitions from noSignal(2) to a connected state. This Notification shoul",
     "PortLinkChanged", TE_PORT, 189, "tqsTorvChassisEnableLinkTraps",
     "Port %d.%d.%d Link Changed, %s \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_ENUM0, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, integer(OID_PORT_LINK, TA_INT0), CN, SN, PN},
     270, 0, DEFAULT_PORT},
    {16, "TQS-TORV-MIB", "tqsTorvTrapPortLinkDown", "1.3.6.1.4.1.32473.200.13.0.18",
     "Sent when tqsTorvPortLink transitions from a connected state to noSignal(2). This Notification shoul",
     "PortLinkDown", TE_PORT, 189, "tqsTorvChassisEnableLinkTraps",
     "Port %d.%d.%d Link Down, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {17, "TQS-TORV-MIB", "tqsTorvTrapPortLINOn", "1.3.6.1.4.1.32473.200.13.0.19",
     "Sent when Link Integrity Notification is turned on. This Notification should be of Severity WARNING.",
     "PortLINOn", TE_PORT, 201, "tqsTorvChassisEnableLINTraps",
     "Port %d.%d.%d LIN On, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {18, "TQS-TORV-MIB", "tqsTorvTrapPortLINOff", "1.3.6.1.4.1.32473.200.13.0.20",
     "Sent when Link Integrity Notification is turned off. This Notification should be of Severity WARNING",
     "PortLINOff", TE_PORT, 201, "tqsTorvChassisEnableLINTraps",
     "Port %d.%d.%d LIN Off, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {19, "TQS-TORV-MIB", "tqsTorvTrapPortLoopbackOn", "1.3.6.1.4.1.32473.200.13.0.21",
     "Sent when Port is set to a Loopback state. This Notification should be of Severity WARNING.",
     "PortLoopbackOn", TE_PORT, 191, "tqsTorvChassisEnableLoopbackTraps",
     "Port %d.%d.%d Loopback On, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {20, "TQS-TORV-MIB", "tqsTorvTrapPortLoopbackOff", "1.3.6.1.4.1.32473.200.13.0.22",
     "Sent when Port returns from a Loopback state. This Notification should be of Severity WARNING.",
     "PortLoopbackOff", TE_PORT, 191, "tqsTorvChassisEnableLoopbackTraps",
     "Port %d.%d.%d Loopback Off, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {21, "TQS-TORV-MIB", "tqsTorvTrapPortMaximumExceeded", "1.3.6.1.4.1.32473.200.13.0.23",
     "Sent when PortValue exceeds PortThreshold. This Notification should be of Severity WARNING.",
     "PortMaximumExceeded", TE_PORT, 193, "tqsTorvChassisEnablePortTraps",
     "Port %d.%d.%d Maximum Exceeded, %d Port Value: %s \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_INT0, TA_OCTETS, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, integer(OID_PORT_THRESHOLD, TA_INT0), text(OID_PORT_VALUE, TA_OCTETS), CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {22, "TQS-TORV-MIB", "tqsTorvTrapPortRemoved", "1.3.6.1.4.1.32473.200.13.0.24",
     "Sent when a hot-swappable port is removed. This Notification should be of Severity WARNING.",
     "PortRemoved", TE_PORT, 202, "tqsTorvChassisEnablePortChangeTraps",
     "Port %d.%d.%d Removed, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {23, "TQS-TORV-MIB", "tqsTorvTrapPortInserted", "1.3.6.1.4.1.32473.200.13.0.25",
     "Sent when a hot-swappable port is inserted. This Notification should be of Severity WARNING.",
     "PortInserted", TE_PORT, 202, "tqsTorvChassisEnablePortChangeTraps",
     "Port %d.%d.%d Inserted, %s Port Wavelength: %d \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_ENUM0, TA_INT1, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, integer(OID_PORT_CONNECTOR, TA_INT0), integer(OID_PORT_WAVELENGTH, TA_INT1), CN, SN, PN},
     300, 0, DEFAULT_PORT},
    {24, "TQS-TORV-MIB", "tqsTorvTrapPortTempTooLow", "1.3.6.1.4.1.32473.200.13.0.26",
     "Sent when transmitter temperature is too cold. For SFF Digital Diagnostics, this corresponds to the ",
     "PortTempTooLow", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Temp Too Low, %.3f \"%s\" \"%s\" \"%s\" < %.3f",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN, TA_REAL1},
     {text(OID_LM, TA_LM_DD), CI, SI, PI, integer(OID_PORT_TEMPERATURE, TA_SCALED0), CN, SN, PN,
      integer(OID_PORT_THRESHOLD, TA_SCALED1), integer(OID_PORT_TEMPERATURE_LEVEL, TA_INT0)},
     0, 1, DEFAULT_PORT},
    {25, "TQS-TORV-MIB", "tqsTorvTrapPortTempTooHigh", "1.3.6.1.4.1.32473.200.13.0.27",
     "Sent when transmitter temperature is too hot. For SFF Digital Diagnostics, this corresponds to the h",
     "PortTempTooHigh", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Temp Too High, %.3f \"%s\" \"%s\" \"%s\" > %.3f",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN, TA_REAL1},
     {text(OID_LM, TA_LM_DD), CI, SI, PI, integer(OID_PORT_TEMPERATURE, TA_SCALED0), CN, SN, PN,
      integer(OID_PORT_THRESHOLD, TA_SCALED1), integer(OID_PORT_TEMPERATURE_LEVEL, TA_INT0)},
     0, 1, DEFAULT_PORT},
    {26, "TQS-TORV-MIB", "tqsTorvTrapPortRxPowerTooLow", "1.3.6.1.4.1.32473.200.13.0.28",
     "Sent when received signal is too weak. For SFF Digital Diagnostics, this corresponds to the low RX p",
     "PortRxPowerTooLow", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Rx Power Too Low, %.3f \"%s\" \"%s\" \"%s\" < %.3f",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN, TA_REAL1},
     {text(OID_LM, TA_LM_DD), CI, SI, PI, integer(OID_PORT_RX_POWER, TA_SCALED0), CN, SN, PN,
      integer(OID_PORT_THRESHOLD, TA_SCALED1), integer(OID_PORT_RX_POWER_LEVEL, TA_INT0)},
     0, 1000, DEFAULT_PORT},
    {27, "TQS-TORV-MIB", "tqsTorvTrapPortRxPowerTooHigh", "1.3.6.1.4.1.32473.200.13.0.29",
     "Sent when received signal is too powerful. For SFF Digital Diagnostics, this corresponds to the high",
     "PortRxPowerTooHigh", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Rx Power Too High, %.3f \"%s\" \"%s\" \"%s\" > %.3f",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN, TA_REAL1},
     {text(OID_LM, TA_LM_DD), CI, SI, PI, integer(OID_PORT_RX_POWER, TA_SCALED0), CN, SN, PN,
      integer(OID_PORT_THRESHOLD, TA_SCALED1), integer(OID_PORT_RX_POWER_LEVEL, TA_INT0)},
     0, 1000, DEFAULT_PORT},
    {28, "TQS-TORV-MIB", "tqsTorvTrapPortTxPowerTooLow", "1.3.6.1.4.1.32473.200.13.0.30",
     "Sent when transmitter power is too weak. For SFF Digital Diagnostics, this corresponds to the low TX",
     "PortTxPowerTooLow", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Tx Power Too Low, %.3f \"%s\" \"%s\" \"%s\" < %.3f",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN, TA_REAL1},
     {text(OID_LM, TA_LM_DD), CI, SI, PI, integer(OID_PORT_TX_POWER, TA_SCALED0), CN, SN, PN,
      integer(OID_PORT_THRESHOLD, TA_SCALED1), integer(OID_PORT_TX_POWER_LEVEL, TA_INT0)},
     0, 1000, DEFAULT_PORT},
    {29, "TQS-TORV-MIB", "tqsTorvTrapPortTxPowerTooHigh", "1.3.6.1.4.1.32473.200.13.0.31",
     "Sent when transmitter power is too strong. For SFF Digital Diagnostics, this corresponds to the high",
     "PortTxPowerTooHigh", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Tx Power Too High, %.3f \"%s\" \"%s\" \"%s\" > %.3f",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN, TA_REAL1},
     {text(OID_LM, TA_LM_DD), CI, SI, PI, integer(OID_PORT_TX_POWER, TA_SCALED0), CN, SN, PN,
      integer(OID_PORT_THRESHOLD, TA_SCALED1), integer(OID_PORT_TX_POWER_LEVEL, TA_INT0)},
     0, 1000, DEFAULT_PORT},
    {30, "TQS-TORV-MIB", "tqsTorvTrapPortAmpsTooLow", "1.3.6.1.4.1.32473.200.13.0.32",
     "Sent when bias current is too small. For SFF Digital Diagnostics, this corresponds to the low bias c",
     "PortAmpsTooLow", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Amps Too Low, %.3f \"%s\" \"%s\" \"%s\" < %.3f",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN, TA_REAL1},
     {text(OID_LM, TA_LM_DD), CI, SI, PI, integer(OID_PORT_BIAS_AMPS, TA_SCALED0), CN, SN, PN,
      integer(OID_PORT_THRESHOLD, TA_SCALED1), integer(OID_PORT_BIAS_AMPS_LEVEL, TA_INT0)},
     0, 1000, DEFAULT_PORT},
    {31, "TQS-TORV-MIB", "tqsTorvTrapPortAmpsTooHigh", "1.3.6.1.4.1.32473.200.13.0.33",
     "Sent when bias current is too large. For SFF Digital Diagnostics, this corresponds to the high bias ",
     "PortAmpsTooHigh", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Amps Too High, %.3f \"%s\" \"%s\" \"%s\" > %.3f",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN, TA_REAL1},
     {text(OID_LM, TA_LM_DD), CI, SI, PI, integer(OID_PORT_BIAS_AMPS, TA_SCALED0), CN, SN, PN,
      integer(OID_PORT_THRESHOLD, TA_SCALED1), integer(OID_PORT_BIAS_AMPS_LEVEL, TA_INT0)},
     0, 1000, DEFAULT_PORT},
    {32, "TQS-TORV-MIB", "tqsTorvTrapPortVoltsTooLow", "1.3.6.1.4.1.32473.200.13.0.34",
     "Sent when transceiver supply voltage is too low. For SFF Digital Diagnostics, this corresponds to th",
     "PortVoltsTooLow", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Volts Too Low, %.3f \"%s\" \"%s\" \"%s\" < %.3f",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN, TA_REAL1},
     {text(OID_LM, TA_LM_DD), CI, SI, PI, integer(OID_PORT_SUPPLY_VOLTS, TA_SCALED0), CN, SN, PN,
      integer(OID_PORT_THRESHOLD, TA_SCALED1), integer(OID_PORT_SUPPLY_VOLTS_LEVEL, TA_INT0)},
     0, 1000, DEFAULT_PORT},
    {33, "TQS-TORV-MIB", "tqsTorvTrapPortVoltsTooHigh", "1.3.6.1.4.1.32473.200.13.0.35",
     "Sent when transceiver supply voltage is too high. For SFF Digital Diagnostics, this corresponds to t",
     "PortVoltsTooHigh", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Volts Too High, %.3f \"%s\" \"%s\" \"%s\" > %.3f",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN, TA_REAL1},
     {text(OID_LM, TA_LM_DD), CI, SI, PI, integer(OID_PORT_SUPPLY_VOLTS, TA_SCALED0), CN, SN, PN,
      integer(OID_PORT_THRESHOLD, TA_SCALED1), integer(OID_PORT_SUPPLY_VOLTS_LEVEL, TA_INT0)},
     0, 1000, DEFAULT_PORT},
    {34, "TQS-TORV-MIB", "tqsTorvTrapSwitchover", "1.3.6.1.4.1.32473.200.13.0.36",
     "Sent when a self-healing (redundant ports) card switches traffic from an active port to a standby po",
     "Switchover", TE_PORT, 208, "tqsTorvChassisEnableSwitchoverTraps",
     "Port %d.%d.%d.%d Switchover, \"%s\" \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_PORT, TA_CN, TA_SN, TA_PN, TA_TEXT},
     {LM, CI, SI, PI, integer(OID_TRAP_PORT_INDEX, TA_PORT), CN, SN, PN, text(OID_TRAP_PORT_NAME, TA_TEXT)},
     0, 0, DEFAULT_PORT},
    {35, "TQS-TORV-MIB", "tqsTorvTrapSlotShuttingDown", "1.3.6.1.4.1.32473.200.13.0.37",
     "Sent when the slot/card is shutting down. This Notification should be of Severity WARNING if the shu",
     "SlotShuttingDown", TE_SLOT, 195, "tqsTorvChassisEnableModuleSpecificTraps",
     "Slot %d.%d Shutting Down, Shutdown Reason: %s \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_TEXT, TA_CN, TA_SN},
     {LM, CI, SI, text(OID_SHUTDOWN_REASON, TA_TEXT), CN, SN},
     0, 0, DEFAULT_SLOT},
    {36, "TQS-TORV-MIB", "tqsTorvTrapPortCrcError", "1.3.6.1.4.1.32473.200.13.0.38",
     "Sent when CRC Error is received on this port. This Notification should be of Severity WARNING.",
     "PortCrcError", TE_PORT, 193, "tqsTorvChassisEnablePortTraps",
     "Port %d.%d.%d Crc Error, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {37, "TQS-TORV-MIB", "tqsTorvTrapCpeInManagedChassis", "1.3.6.1.4.1.32473.200.13.0.39",
     "Sent when a module configured for customer premises is detected in a managed (central office) chassi",
     "CpeInManagedChassis", TE_SLOT, 195, "tqsTorvChassisEnableModuleSpecificTraps",
     "Slot %d.%d Cpe In Managed Chassis, \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_CN, TA_SN},
     {LM, CI, SI, CN, SN},
     0, 0, DEFAULT_SLOT},
    {38, "TQS-TORV-MIB", "tqsTorvTrapCoWithoutCpe", "1.3.6.1.4.1.32473.200.13.0.40",
     "Sent when a central office module has no link to a CPE module. This Notification should be of Severi",
     "CoWithoutCpe", TE_SLOT, 195, "tqsTorvChassisEnableModuleSpecificTraps",
     "Slot %d.%d Co Without Cpe, \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_CN, TA_SN},
     {LM, CI, SI, CN, SN},
     0, 0, DEFAULT_SLOT},
    {39, "TQS-TORV-MIB", "tqsTorvTrapCoTakesControl", "1.3.6.1.4.1.32473.200.13.0.41",
     "Sent when a central office module begins active management of a dual-homed CPE module. This Notifica",
     "CoTakesControl", TE_SLOT, 195, "tqsTorvChassisEnableModuleSpecificTraps",
     "Slot %d.%d Co Takes Control, \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_CN, TA_SN},
     {LM, CI, SI, CN, SN},
     0, 0, DEFAULT_SLOT},
    {40, "TQS-TORV-MIB", "tqsTorvTrapCoYieldsControl", "1.3.6.1.4.1.32473.200.13.0.42",
     "Sent when a central office module ceases active management of a dual-homed CPE module. This Notifica",
     "CoYieldsControl", TE_SLOT, 195, "tqsTorvChassisEnableModuleSpecificTraps",
     "Slot %d.%d Co Yields Control, \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_CN, TA_SN},
     {LM, CI, SI, CN, SN},
     0, 0, DEFAULT_SLOT},
    {41, "TQS-TORV-MIB", "tqsTorvTrapCoLinkedToCo", "1.3.6.1.4.1.32473.200.13.0.43",
     "Sent when one central office module is connected to another central office module. This Notification",
     "CoLinkedToCo", TE_SLOT, 195, "tqsTorvChassisEnableModuleSpecificTraps",
     "Slot %d.%d Co Linked To Co, \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_CN, TA_SN},
     {LM, CI, SI, CN, SN},
     0, 0, DEFAULT_SLOT},
    {42, "TQS-TORV-MIB", "tqsTorvTrapCpeFound", "1.3.6.1.4.1.32473.200.13.0.44",
     "Sent when a remote CPE module is detected. This Notification should be of Severity WARNING. To enabl",
     "CpeFound", TE_SLOT, 195, "tqsTorvChassisEnableModuleSpecificTraps",
     "Slot %d.%d Cpe Found, \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_CN, TA_SN},
     {LM, CI, SI, CN, SN},
     0, 0, DEFAULT_SLOT},
    {43, "TQS-TORV-MIB", "tqsTorvTrapPortReflectionDetected", "1.3.6.1.4.1.32473.200.13.0.45",
     "Sent when SingleFiber port detects its own signal reflecting back on itself. This Notification shoul",
     "PortReflectionDetected", TE_PORT, 193, "tqsTorvChassisEnablePortTraps",
     "Port %d.%d.%d Reflection Detected, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {44, "TQS-TORV-MIB", "tqsTorvTrapPortReflectionCeased", "1.3.6.1.4.1.32473.200.13.0.46",
     "Sent when SingleFiber port no longer detects its own signal returning. This Notification should be o",
     "PortReflectionCeased", TE_PORT, 193, "tqsTorvChassisEnablePortTraps",
     "Port %d.%d.%d Reflection Ceased, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {45, "TQS-TORV-MIB", "tqsTorvTrapPortTempOk", "1.3.6.1.4.1.32473.200.13.0.47",
     "Sent when transmitter temperature returns to normal. For Agent's internal severity-based filtering. ",
     "PortTempOk", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Temp Ok, %.3f \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN},
     {text(OID_LM, TA_LM_DD_OK), CI, SI, PI, integer(OID_PORT_TEMPERATURE, TA_SCALED0), CN, SN, PN},
     0, 1, DEFAULT_PORT},
    {46, "TQS-TORV-MIB", "tqsTorvTrapPortRxPowerOk", "1.3.6.1.4.1.32473.200.13.0.48",
     "Sent when received signal returns to normal. For Agent's internal severity-based filtering. The seve",
     "PortRxPowerOk", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Rx Power Ok, %.3f \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN},
     {text(OID_LM, TA_LM_DD_OK), CI, SI, PI, integer(OID_PORT_RX_POWER, TA_SCALED0), CN, SN, PN},
     0, 1000, DEFAULT_PORT},
    {47, "TQS-TORV-MIB", "tqsTorvTrapPortTxPowerOk", "1.3.6.1.4.1.32473.200.13.0.49",
     "Sent when transmitter power returns to normal. For Agent's internal severity-based filtering. The se",
     "PortTxPowerOk", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Tx Power Ok, %.3f \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN},
     {text(OID_LM, TA_LM_DD_OK), CI, SI, PI, integer(OID_PORT_TX_POWER, TA_SCALED0), CN, SN, PN},
     0, 1000, DEFAULT_PORT},
    {48, "TQS-TORV-MIB", "tqsTorvTrapPortAmpsOk", "1.3.6.1.4.1.32473.200.13.0.50",
     "Sent when bias current returns to normal. For Agent's internal severity-based filtering. The severit",
     "PortAmpsOk", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Amps Ok, %.3f \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN},
     {text(OID_LM, TA_LM_DD_OK), CI, SI, PI, integer(OID_PORT_BIAS_AMPS, TA_SCALED0), CN, SN, PN},
     0, 1000, DEFAULT_PORT},
    {49, "TQS-TORV-MIB", "tqsTorvTrapPortVoltsOk", "1.3.6.1.4.1.32473.200.13.0.51",
     "Sent when transceiver supply voltage returns to normal. For Agent's internal severity-based filterin",
     "PortVoltsOk", TE_PORT, 203, "tqsTorvChassisEnablePortDiagsTraps",
     "Port %d.%d.%d Volts Ok, %.3f \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_REAL0, TA_CN, TA_SN, TA_PN},
     {text(OID_LM, TA_LM_DD_OK), CI, SI, PI, integer(OID_PORT_SUPPLY_VOLTS, TA_SCALED0), CN, SN, PN},
     0, 1000, DEFAULT_PORT},
    {50, "TQS-TORV-MIB", "tqsTorvTrapSlotTempTooLow", "1.3.6.1.4.1.32473.200.13.0.52",
     "Sent when slot temperature is too cold. This Notification should be of Severity ERROR.",
     "SlotTempTooLow", TE_SLOT, 192, "tqsTorvChassisEnableSlotChangeTraps",
     "Slot %d.%d Temp Too Low, Slot Temperature: %d \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_INT0, TA_CN, TA_SN},
     {LM, CI, SI, integer(OID_SLOT_TEMPERATURE, TA_INT0), CN, SN},
     0, 0, DEFAULT_SLOT},
    {51, "TQS-TORV-MIB", "tqsTorvTrapSlotTempTooHigh", "1.3.6.1.4.1.32473.200.13.0.53",
     "Sent when slot temperature is too hot. temperature alarm. This Notification should be of Severity ER",
     "SlotTempTooHigh", TE_SLOT, 192, "tqsTorvChassisEnableSlotChangeTraps",
     "Slot %d.%d Temp Too High, Slot Temperature: %d \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_INT0, TA_CN, TA_SN},
     {LM, CI, SI, integer(OID_SLOT_TEMPERATURE, TA_INT0), CN, SN},
     0, 0, DEFAULT_SLOT},
    {52, "TQS-TORV-MIB", "tqsTorvTrapSlotTempOk", "1.3.6.1.4.1.32473.200.13.0.54",
     "Sent when slot temperature returns to normal. This Notification should be of Severity ERROR.",
     "SlotTempOk", TE_SLOT, 192, "tqsTorvChassisEnableSlotChangeTraps",
     "Slot %d.%d Temp Ok, Slot Temperature: %d \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_INT0, TA_CN, TA_SN},
     {LM, CI, SI, integer(OID_SLOT_TEMPERATURE, TA_INT0), CN, SN},
     0, 0, DEFAULT_SLOT},
    {53, "TQS-TORV-MIB", "tqsTorvTrapPortErrorsDetected", "1.3.6.1.4.1.32473.200.13.0.55",
     "Sent when tqsTorvPortErrorActivity changes to on(3). This Notification should be of Severity WARNING",
     "PortErrorsDetected", TE_PORT, 193, "tqsTorvChassisEnablePortTraps",
     "Port %d.%d.%d Errors Detected, Error Info: %s \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_TEXT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, text(OID_ERROR_INFO, TA_TEXT), CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {54, "TQS-TORV-MIB", "tqsTorvTrapPortErrorsStopped", "1.3.6.1.4.1.32473.200.13.0.56",
     "Sent when tqsTorvPortErrorActivity changes to off(2). This Notification should be of Severity WARNIN",
     "PortErrorsStopped", TE_PORT, 193, "tqsTorvChassisEnablePortTraps",
     "Port %d.%d.%d Errors Stopped, \"%s\" \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN},
     {LM, CI, SI, PI, CN, SN, PN},
     0, 0, DEFAULT_PORT},
    {55, "TQS-TORV-MIB", "tqsTorvTrapChassisInsufficientPower", "1.3.6.1.4.1.32473.200.13.0.57",
     "Sent when power on chassis changed to insufficient. This Notification should be of Severity ERROR.",
     "ChassisInsufficientPower", TE_CHASSIS, 190, "tqsTorvChassisEnableChassisTraps",
     "Chassis %d Insufficient Power, \"%s\"",
     {TA_CHASSIS, TA_CN},
     {LM, CI, CN},
     0, 0, DEFAULT_CHASSIS},
    {56, "TQS-TORV-MIB", "tqsTorvTrapChassisSufficientPower", "1.3.6.1.4.1.32473.200.13.0.58",
     "Sent when power on chassis changed to sufficient. This Notification should be of Severity ERROR.",
     "ChassisSufficientPower", TE_CHASSIS, 190, "tqsTorvChassisEnableChassisTraps",
     "Chassis %d Sufficient Power, \"%s\"",
     {TA_CHASSIS, TA_CN},
     {LM, CI, CN},
     0, 0, DEFAULT_CHASSIS},
    {57, "TQS-TORV-MIB", "tqsTorvTrapSlotModuleLocked", "1.3.6.1.4.1.32473.200.13.0.59",
     "Sent when tqsTorvSysLockTypes is enabled(3) and a card incompatible with a slot's locked configurati",
     "SlotModuleLocked", TE_SLOT, 192, "tqsTorvChassisEnableSlotChangeTraps",
     "Slot %d.%d Module Locked, Slot Type: %d \"%s\" \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_INT0, TA_CN, TA_SN},
     {LM, CI, SI, integer(OID_SLOT_TYPE, TA_INT0), CN, SN},
     0, 0, DEFAULT_SLOT},
    {58, "TQS-TORV-MIB", "tqsTorvTrapSelectLinkChanged", "1.3.6.1.4.1.32473.200.13.0.60",
     "Sent when a redundant port in a self-healing card switches between active and standby. The last varb",
     "SelectLinkChanged", TE_PORT, 0, "INVALID",
     "Port %d.%d.%d Select Link Changed, \"%s\" \"%s\" \"%s\" %s",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_CN, TA_SN, TA_PN, TA_ENUM0},
     {LM, CI, SI, PI, CN, SN, PN, integer(OID_PORT_SELECT_LINK, TA_INT0)},
     279, 0, DEFAULT_PORT},
    {59, "TQS-OSA-MIB", "tqsOsaTrapPortChannelAdded", "1.3.6.1.4.1.32473.207.4.1",
     "Sent when optical spectrum analyser first detects a channel. This Notification should be of Severity",
     "osa_PortChannelAdded", TE_PORT, 0, "INVALID",
     "osa Port Channel Added, ifIndex %d ifAlias \"%s\" %s Channel Number: %d Channel Frequency Nominal: %d",
     {TA_IFINDEX, TA_NAME, TA_ENUM0, TA_INT1, TA_INT2},
     {OI, AL, integer(OID_OSA_BAND, TA_INT0), integer(OID_OSA_NUMBER, TA_INT1),
      integer(OID_OSA_FREQUENCY_NOMINAL, TA_INT2)},
     871, 0, DEFAULT_PORT},
    {60, "TQS-OSA-MIB", "tqsOsaTrapPortChannelDropped", "1.3.6.1.4.1.32473.207.4.2",
     "Sent when optical spectrum analyser stops detecting a channel. This Notification should be of Severi",
     "osa_PortChannelDropped", TE_PORT, 0, "INVALID",
     "osa Port Channel Dropped, ifIndex %d ifAlias \"%s\" %s Channel Number: %d Channel Frequency Nominal: %d",
     {TA_IFINDEX, TA_NAME, TA_ENUM0, TA_INT1, TA_INT2},
     {OI, AL, integer(OID_OSA_BAND, TA_INT0), integer(OID_OSA_NUMBER, TA_INT1),
      integer(OID_OSA_FREQUENCY_NOMINAL, TA_INT2)},
     871, 0, DEFAULT_PORT},
    {61, "TQS-OSA-MIB", "tqsOsaTrapPortRxPowerTooLow", "1.3.6.1.4.1.32473.207.4.3",
     "Sent when RxPower is lower then the configured threshold. This Notification should be of Severity ER",
     "osa_PortRxPowerTooLow", TE_PORT, 0, "INVALID",
     "osa Port Rx Power Too Low, ifIndex %d ifAlias \"%s\" %s"
     " Channel Number: %d Channel Rx Power Min: %d Channel Rx Power Oper: %d",
     {TA_IFINDEX, TA_NAME, TA_ENUM0, TA_INT1, TA_INT2, TA_INT3},
     {OI, AL, integer(OID_OSA_BAND, TA_INT0), integer(OID_OSA_NUMBER, TA_INT1), integer(OID_OSA_RX_POWER_MIN, TA_INT2),
      integer(OID_OSA_RX_POWER_OPER, TA_INT3)},
     871, 0, DEFAULT_PORT},
    {62, "TQS-OSA-MIB", "tqsOsaTrapPortRxPowerOK", "1.3.6.1.4.1.32473.207.4.4",
     "Sent when RxPower is OK. This Notification should be of Severity ERROR.",
     "osa_PortRxPowerOK", TE_PORT, 0, "INVALID",
     "osa Port Rx Power OK, ifIndex %d ifAlias \"%s\" %s Channel Number: %d Channel Rx Power Oper: %d",
     {TA_IFINDEX, TA_NAME, TA_ENUM0, TA_INT1, TA_INT2},
     {OI, AL, integer(OID_OSA_BAND, TA_INT0), integer(OID_OSA_NUMBER, TA_INT1),
      integer(OID_OSA_RX_POWER_OPER, TA_INT2)},
     871, 0, DEFAULT_PORT},
    {63, "TQS-OSA-MIB", "tqsOsaTrapPortRxPowerTooHigh", "1.3.6.1.4.1.32473.207.4.5",
     "Sent when RxPower is higher then the configured threshold. This Notification should be of Severity E",
     "osa_PortRxPowerTooHigh", TE_PORT, 0, "INVALID",
     "osa Port Rx Power Too High, ifIndex %d ifAlias \"%s\" %s"
     " Channel Number: %d Channel Rx Power Max: %d Channel Rx Power Oper: %d",
     {TA_IFINDEX, TA_NAME, TA_ENUM0, TA_INT1, TA_INT2, TA_INT3},
     {OI, AL, integer(OID_OSA_BAND, TA_INT0), integer(OID_OSA_NUMBER, TA_INT1), integer(OID_OSA_RX_POWER_MAX, TA_INT2),
      integer(OID_OSA_RX_POWER_OPER, TA_INT3)},
     871, 0, DEFAULT_PORT},
    {64, "TQS-OSA-MIB", "tqsOsaTrapPortOSNRTooLow", "1.3.6.1.4.1.32473.207.4.6",
     "Sent when OSNR is lower then the configured threshold. This Notification should be of Severity ERROR",
     "osa_PortOSNRTooLow", TE_PORT, 0, "INVALID",
     "osa Port OSNR Too Low, ifIndex %d ifAlias \"%s\" %s"
     " Channel Number: %d Channel OSNR Min: %d Channel OSNR Oper: %d",
     {TA_IFINDEX, TA_NAME, TA_ENUM0, TA_INT1, TA_INT2, TA_INT3},
     {OI, AL, integer(OID_OSA_BAND, TA_INT0), integer(OID_OSA_NUMBER, TA_INT1), integer(OID_OSA_OSNR_MIN, TA_INT2),
      integer(OID_OSA_OSNR_OPER, TA_INT3)},
     871, 0, DEFAULT_PORT},
    {65, "TQS-OSA-MIB", "tqsOsaTrapPortOSNROK", "1.3.6.1.4.1.32473.207.4.7",
     "Sent when OSNR is ok. This Notification should be of Severity ERROR.",
     "osa_PortOSNROK", TE_PORT, 0, "INVALID",
     "osa Port OSNROK, ifIndex %d ifAlias \"%s\" %s Channel Number: %d Channel OSNR Oper: %d",
     {TA_IFINDEX, TA_NAME, TA_ENUM0, TA_INT1, TA_INT2},
     {OI, AL, integer(OID_OSA_BAND, TA_INT0), integer(OID_OSA_NUMBER, TA_INT1), integer(OID_OSA_OSNR_OPER, TA_INT2)},
     871, 0, DEFAULT_PORT},
    {66, "TQS-OSA-MIB", "tqsOsaTrapPortOSNRTooHigh", "1.3.6.1.4.1.32473.207.4.8",
     "Sent when OSNR is higher then the configured threshold. This Notification should be of Severity ERRO",
     "osa_PortOSNRTooHigh", TE_PORT, 0, "INVALID",
     "osa Port OSNR Too High, ifIndex %d ifAlias \"%s\" %s"
     " Channel Number: %d Channel OSNR Max: %d Channel OSNR Oper: %d",
     {TA_IFINDEX, TA_NAME, TA_ENUM0, TA_INT1, TA_INT2, TA_INT3},
     {OI, AL, integer(OID_OSA_BAND, TA_INT0), integer(OID_OSA_NUMBER, TA_INT1), integer(OID_OSA_OSNR_MAX, TA_INT2),
      integer(OID_OSA_OSNR_OPER, TA_INT3)},
     871, 0, DEFAULT_PORT},
    {67, "TQS-QCX-LINKTOGGLE-MIB", "tqsQcxLinkToggleTrapStart", "1.3.6.1.4.1.32473.217.11.1",
     "Sent when tqsQcxLinkToggleGroupStatus changes to running(3).",
     "toggle_group_Start", TE_SLOT, 0, "INVALID",
     "toggle group Start, ifIndex %d ifAlias \"%s\"",
     {TA_IFINDEX, TA_NAME},
     {GS, AL},
     0, 0, DEFAULT_SLOT},
    {68, "TQS-QCX-LINKTOGGLE-MIB", "tqsQcxLinkToggleTrapStop", "1.3.6.1.4.1.32473.217.11.2",
     "Sent when a toggle session terminates and tqsQcxLinkToggleGroupStatus changes to idle(2).",
     "toggle_group_Stop", TE_SLOT, 0, "INVALID",
     "toggle group Stop, ifIndex %d ifAlias \"%s\"",
     {TA_IFINDEX, TA_NAME},
     {GS, AL},
     0, 0, DEFAULT_SLOT},
    {69, "TQS-PRBS-MIB", "tqsPrbsTrapGeneratorStarted", "1.3.6.1.4.1.32473.212.200.0.10",
     "Sent when tqsPrbsGenStatus transitions to generating(4). This Notification should be of Severity INF",
     "prbs_GeneratorStarted", TE_PORT, 0, "INVALID",
     "Port %d.%d.%d prbs Generator Started, \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_PN},
     {CI, SI, PI, PN},
     1081, 0, DEFAULT_PORT},
    {70, "TQS-PRBS-MIB", "tqsPrbsTrapGeneratorStopped", "1.3.6.1.4.1.32473.212.200.0.11",
     "Sent when tqsPrbsGenStatus transitions from generating(4). This Notification should be of Severity I",
     "prbs_GeneratorStopped", TE_PORT, 0, "INVALID",
     "Port %d.%d.%d prbs Generator Stopped, \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_PN},
     {CI, SI, PI, PN},
     1081, 0, DEFAULT_PORT},
    {71, "TQS-PRBS-MIB", "tqsPrbsTrapCheckerStarted", "1.3.6.1.4.1.32473.212.200.0.20",
     "Sent when an interface begins checking for a bitstream. This Notification should be of Severity INFO",
     "prbs_CheckerStarted", TE_PORT, 0, "INVALID",
     "Port %d.%d.%d prbs Checker Started, \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_PN},
     {CI, SI, PI, PN},
     1081, 0, DEFAULT_PORT},
    {72, "TQS-PRBS-MIB", "tqsPrbsTrapCheckerStopped", "1.3.6.1.4.1.32473.212.200.0.21",
     "Sent when an interface stops checking for a bitstream. This Notification should be of Severity INFO.",
     "prbs_CheckerStopped", TE_PORT, 0, "INVALID",
     "Port %d.%d.%d prbs Checker Stopped, \"%s\" %s",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_PN, TA_ENUM0},
     {CI, SI, PI, PN, integer(OID_PRBS_CHECK_STATUS, TA_INT0)},
     1081, 0, DEFAULT_PORT},
    {73, "TQS-PRBS-MIB", "tqsPrbsTrapCheckerOverflowed", "1.3.6.1.4.1.32473.212.200.0.22",
     "Sent when tqsPrbsCheckStatus transitions to errOverflow(6). This event indicates that the checker wa",
     "prbs_CheckerOverflowed", TE_PORT, 0, "INVALID",
     "Port %d.%d.%d prbs Checker Overflowed, \"%s\"",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_PN},
     {CI, SI, PI, PN},
     1081, 0, DEFAULT_PORT},
    {74, "TQS-PRBS-MIB", "tqsPrbsTrapCheckerErrorDetected", "1.3.6.1.4.1.32473.212.200.0.23",
     "Sent when tqsPrbsCheckErrors transitions from zero (0). This event indicates the first error was det",
     "prbs_CheckerErrorDetected", TE_PORT, 0, "INVALID",
     "Port %d.%d.%d prbs Checker Error Detected, \"%s\" %s",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_PN, TA_ENUM0},
     {CI, SI, PI, PN, integer(OID_PRBS_CHECK_STATUS, TA_INT0)},
     1081, 0, DEFAULT_PORT},
    {75, "TQS-PRBS-MIB", "tqsPrbsTrapCheckerStatusUpdate", "1.3.6.1.4.1.32473.212.200.0.24",
     "This Notification periodically reports the status, error counts, and running time of the Checker pro",
     "prbs_CheckerStatusUpdate", TE_PORT, 0, "INVALID",
     "Port %d.%d.%d prbs Checker Status Update, \"%s\" %s Check Errors: %u Check Progress: %u",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_PN, TA_ENUM0, TA_INT1, TA_INT2},
     {CI, SI, PI, PN, integer(OID_PRBS_CHECK_STATUS, TA_INT0), integer(OID_PRBS_CHECK_ERRORS, TA_INT1),
      integer(OID_PRBS_CHECK_PROGRESS, TA_INT2)},
     1081, 0, DEFAULT_PORT},
    {76, "TQS-PRBS-MIB", "tqsPrbsTrapCheckerSyncIn", "1.3.6.1.4.1.32473.212.200.0.25",
     "Sent when a checker port synchronizes with a bitstream. This Notification should be of Severity ERRO",
     "prbs_CheckerSyncIn", TE_PORT, 0, "INVALID",
     "Port %d.%d.%d prbs Checker Sync In, \"%s\" %s",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_PN, TA_ENUM0},
     {CI, SI, PI, PN, integer(OID_PRBS_CHECK_STATUS, TA_INT0)},
     1081, 0, DEFAULT_PORT},
    {77, "TQS-PRBS-MIB", "tqsPrbsTrapCheckerSyncOut", "1.3.6.1.4.1.32473.212.200.0.26",
     "Sent when a checker port loses synchronization with a bitstream. This Notification should be of Seve",
     "prbs_CheckerSyncOut", TE_PORT, 0, "INVALID",
     "Port %d.%d.%d prbs Checker Sync Out, \"%s\" %s",
     {TA_CHASSIS, TA_SLOT, TA_PORT, TA_PN, TA_ENUM0},
     {CI, SI, PI, PN, integer(OID_PRBS_CHECK_STATUS, TA_INT0)},
     1081, 0, DEFAULT_PORT},
};

// ---- checks of the table at compile time ----

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A length that can be taken while compiling, which strlen() does not promise. It counts bytes up
// to the zero byte, without it. A null text in the table would make the evaluation invalid and so
// stop the build as well.
constexpr size_t text_length(const char *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

// Every conversion of the format is %d, %u, %s or %.3f and takes an
// argument source of its kind; the sources and conversions pair up.
constexpr bool format_fits(const trap_desc &d)
{
    // Index of the next unused source. It moves on only for a conversion that takes a value, so at
    // the end it is the number of values the format asks for.
    int n = 0;
    // Each accepted conversion moves f to its last character, and the loop's own step then leaves
    // it. For "%.3f" f goes from the percent sign three places on to the 'f', and the next round
    // starts behind it.
    for (const char *f = d.format; *f; f++) {
        if (*f != '%')
            continue;
        // A doubled percent sign prints one sign and takes no source. Its second character must be
        // skipped here, or the next round would take it for the start of a conversion.
        if (f[1] == '%') {
            f++;
            continue;
        }
        // The bound is tested first, so args is not read past its ninth entry. TA_END at this
        // place means that the format asks for more values than the row supplies, which would
        // leave the builder without an argument.
        if (n >= TRAP_MAX_ARGS || d.args[n] == TA_END)
            return false;
        trap_arg a = d.args[n++];
        // Both integer conversions take the same sources, so the check does not tell signed from
        // unsigned; the row decides that, as trap 75 does with %u for its counters.
        if (f[1] == 'd' || f[1] == 'u') {
            // Number sources are those that are neither text nor real. TA_SCALED0 and TA_SCALED1
            // pass, as they are integers by then, while TA_REAL0 has to go with %.3f.
            if (trap_arg_is_text(a) || trap_arg_is_real(a))
                return false;
            f++;
        } else if (f[1] == 's') {
            if (!trap_arg_is_text(a))
                return false;
            // Leaves f on the conversion letter, as the integer branch does.
            f++;
        } else if (f[1] == '.' && f[2] == '3' && f[3] == 'f') {
            // The precision is part of the accepted spelling. Tests run from left to right, so a
            // format that ends after "%." is turned down at f[2] without reading behind its zero
            // byte.
            if (!trap_arg_is_real(a))
                return false;
            f += 3;
        } else {
            // Other spellings end here, among them a width such as "%5d", a "%x" and a single
            // percent sign at the end of the text.
            return false;
        }
    }
    // Catches sources that no conversion uses. Trap 4 has three conversions, so n is 3 and args[3]
    // must be TA_END. A row with all nine sources in use has no room for an end mark, and then the
    // count alone is enough.
    return n == TRAP_MAX_ARGS || d.args[n] == TA_END;
}

// Checks the bindings of one row up to the first without an OID. Entries a row does not write are
// zero, which gives them a null OID and TA_END, so a short list ends by itself.
constexpr bool binds_fit(const trap_desc &d)
{
    for (const trap_bind &b : d.binds) {
        // The source must be empty too: a row that names a source but forgot its object is an
        // error and not the end of the list. Entries behind this one are not looked at, so
        // bindings have to stand without gaps.
        if (!b.oid)
            return b.src == TA_END;
        bool text = trap_arg_is_text(b.src);
        // The type must agree with the kind of the source. A real source is refused because no
        // binding type carries a float; readings go out through TA_SCALED0 and TA_SCALED1 instead.
        // TA_END needs its own test, since it counts as a number and would pass as an integer.
        if ((b.type == TB_STRING) != text || trap_arg_is_real(b.src) || b.src == TA_END)
            return false;
    }
    // Reached only by a row that fills all 11 entries. The longest rows at present, traps 24 to
    // 33, use 10 and so return at the end mark.
    return true;
}

// The OID is dotted decimal and fits its column.
constexpr bool oid_fits(const char *oid)
{
    size_t n = text_length(oid);
    // The test for an empty text comes first, as oid[n - 1] would otherwise lie before the text.
    // Demanding a digit at both ends rules out a leading or trailing dot. The 102 characters leave
    // one byte for the terminator in a column of 103.
    if (n == 0 || n > 102 || !is_digit(oid[0]) || !is_digit(oid[n - 1]))
        return false;
    // A dot must be followed by a digit, so "1..3" fails at its first dot. Reading oid[i + 1]
    // stays inside the text because the last character is known to be a digit. The size of an arc
    // is not examined, only the form.
    for (size_t i = 0; i < n; i++)
        if (!is_digit(oid[i]) && !(oid[i] == '.' && is_digit(oid[i + 1])))
            return false;
    return true;
}

// Joins the checks of the single rows with those on ids, text lengths and enable objects. It runs
// while compiling, so a mistake in the table is a build error and the code that reads the table
// needs no tests of its own.
constexpr bool table_fits()
{
    for (uint32_t i = 0; i < TRAP_COUNT; i++) {
        const trap_desc &d = TRAPS[i];
        // Ids must run from 1 without gap or swap, because trap_desc_of() takes entry id - 1
        // without comparing the id it finds. With two rows exchanged it would hand out the wrong
        // descriptor.
        if (d.id != i + 1 || !format_fits(d) || !binds_fit(d) || !oid_fits(d.oid))
            return false;
        // Each limit is one below the size of its column. With the terminators the four texts take
        // 33, 51, 101 and 103 bytes, and with the 4-byte index that makes the row size of 292 the
        // table test expects. A longer text would be cut without notice by the strncpy() calls in
        // write_tqsTrapList().
        if (text_length(d.mib) > 32 || text_length(d.name) > 50 || text_length(d.description) > 100)
            return false;
        // A tag of 0 and the name "INVALID" must come together or not at all. The name is
        // recognised by its length of 7 and its first letter: trap 58 has 0 and "INVALID" and
        // passes, while trap 16 has 189 and a name starting with 't' and passes as well.
        if ((d.enable_tag == 0) != (text_length(d.enable_name) == 7 && d.enable_name[0] == 'I'))
            return false;
    }
    return true;
}
// Makes a row that breaks a rule stop the build. The message does not say which row or rule it
// was, so after adding several rows it helps to check them one at a time.
static_assert(table_fits());

// The element type of each default selection, in trap_default order.
constexpr uint32_t DEFAULT_TYPES[] = {TABLE_SYS, TABLE_CHASSIS, TABLE_SLOT, TABLE_PORT};
// Ties the last enumerator to the last of the four places in DEFAULT_TYPES, since init_trap_cfg()
// turns a place in that array straight into a trap_default. An enumerator inserted before it stops
// the build; the order of the other three has to be kept by hand.
static_assert(DEFAULT_PORT == 3);

}  // namespace

// Turns an id counted from 1 into an entry counted from 0: id 1 gives TRAPS[0] and id 77 gives
// TRAPS[76]. Ids 0 and 78 give null. The result points into the constant table, so it stays valid
// for the whole run and must not be freed.
const trap_desc *trap_desc_of(uint32_t id)
{
    // The id is unsigned, so a negative number passed by a caller arrives as a very large one and
    // falls out at the upper bound.
    return id >= 1 && id <= TRAP_COUNT ? &TRAPS[id - 1] : nullptr;
}

// One more than the number of traps, 78 for 77, because a trap's id is also its row number and row
// 0 stays without a trap. A table made with only 77 rows would have no place for the last one.
uint32_t count_tqsTrapList(void)
{
    return TRAP_COUNT + 1;
}

// Fills rows 1 to 77 of a table whose memory the caller has already set up, and their locations if
// it keeps any. Row 0 is not written and keeps what the caller put there.
int write_tqsTrapList(table_cache *tc)
{
    // Both conditions guard the copy below: with fewer rows, trap 77 would be written past the
    // end, and with another entry size the rows would not lie where readers look for them. The
    // count is cast because it is signed in the table and unsigned here.
    SB_ASSERT(tc->count >= static_cast<int32_t>(count_tqsTrapList()) && tc->entsize == sizeof(tqsTrapList));
    for (const trap_desc &d : TRAPS) {
        tqsTrapList row;
        // Clears the whole row first, since the texts are copied with one byte less than their
        // column. That last byte, and padding if the struct has some, would otherwise hold
        // whatever was on the stack and end up in the table.
        memset(&row, 0, sizeof row);
        row.tqsTrapListIndex = d.id;
        // Copies at most the column size less one, which leaves the zero byte from the memset() as
        // terminator. strncpy() fills the rest of a short text with zeros, so equal descriptors
        // give equal bytes.
        strncpy(row.tqsTrapListTrapMib, d.mib, sizeof row.tqsTrapListTrapMib - 1);
        strncpy(row.tqsTrapListTrapName, d.name, sizeof row.tqsTrapListTrapName - 1);
        strncpy(row.tqsTrapListTrapDescription, d.description, sizeof row.tqsTrapListTrapDescription - 1);
        strncpy(row.tqsTrapListTrapOID, d.oid, sizeof row.tqsTrapListTrapOID - 1);
        // The row is built aside and copied as bytes, so the table memory need not be aligned for
        // the struct. The place follows from the id: with 292 bytes an entry, trap 5 starts at
        // byte 1460. The cast makes the product a size_t.
        memcpy(tc->rows + static_cast<size_t>(d.id) * tc->entsize, &row, sizeof row);
        // Locations are optional; a table without them gets its rows only.
        if (tc->locs) {
            location *loc = &tc->locs[d.id];
            // The order matters: loc_init() sets up the location for this table, then the index is
            // stored, and loc_s_update() makes the text from it. For trap 16 the text reads "16".
            loc_init(loc, TABLE_TRAP_LIST);
            loc->idx[0] = d.id;
            loc_s_update(loc);
        }
    }
    return 0;
}

// Adds the default traps of one element type to a trap string. It only sets bits and only raises
// the length, so bits already there survive and a second call changes nothing. The caller must
// have set max_len. Bytes that are newly taken in keep their content, so the buffer has to be zero
// there for the result to be the plain default.
void init_trap_cfg(uint32_t element_type, MIB_OctetString *bits)
{
    // Looks up the place of the type in DEFAULT_TYPES; the place is what matters below, not the
    // value found.
    const uint32_t *type = std::find(std::begin(DEFAULT_TYPES), std::end(DEFAULT_TYPES), element_type);
    // A type without default traps is no error: the string is left as it is, its length included.
    if (type == std::end(DEFAULT_TYPES))
        return;
    // The distance from the start is 0 to 3 and serves as the enumerator: TABLE_SLOT stands at
    // place 2, which is DEFAULT_SLOT.
    auto list = static_cast<trap_default>(type - std::begin(DEFAULT_TYPES));
    for (const trap_desc &d : TRAPS) {
        // The choice goes by the row's default list and not by its elem field, so that list alone
        // decides which string a trap is switched on in.
        if (d.default_list != list)
            continue;
        // Eight ids share a byte, with id 0 as the unused first bit of byte 0. Id 16 is thus the
        // first bit of byte 2, and id 77 lies in byte 9.
        uint32_t byte = d.id / 8;
        // Must come before the length and the data are touched, as the byte would lie outside the
        // buffer. With max_len 2, bytes 0 and 1 exist: id 15 still fits and id 16 is refused.
        if (byte >= bits->max_len) {
            sbmlog(LOG_ERR, nullptr, "Confused! ID %d > MAX_LEN %d\n", static_cast<int>(d.id),
                   static_cast<int>(bits->max_len));
            sbmlog(LOG_ERR, nullptr, "Broken trap configuration\n");
            btrace(mlog_btrace_cb, nullptr);
            // Goes on with the next trap, so ids that do fit are set whatever their order, and
            // each one that does not is reported with its number and a backtrace.
            continue;
        }
        // The length follows the highest byte in use. It has to cover the bit, since bit_set() in
        // the trap filter takes bits beyond cur_len for clear and the trap would be squelched. A
        // string that is already longer keeps its length.
        if (byte >= bits->cur_len)
            bits->cur_len = byte + 1;
        // The lowest id of a byte has the highest bit, the same order bit_set() reads. Ids 13, 14
        // and 15 give 0x04, 0x02 and 0x01, so a port's byte 1 becomes 0x07. OR keeps the
        // neighbours; a plain assignment would leave only the last id of each byte.
        bits->data[byte] |= static_cast<uint8_t>(0x80u >> (d.id % 8));
    }
}
