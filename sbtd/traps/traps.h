// Traps: the built-in trap list (MIB table 47), the default trap selections
// of the element types, the trap filter and one builder per trap kind.
//
// A builder queues one event (priority severity | LOCAL0, ident "sbtd")
// and attaches the trap value [trap OID, [object OID, value] ...] only when
// the filter lets the trap through; a squelched trap still queues its
// event.  Builders run on their caller's thread, which must hold neither
// ro_tree_lock for writing nor an event queue mutex.
#pragma once

#include "libtagtree/mib_octet.h"
#include "libtagtree/tablecache.h"

#include <cstddef>
#include <cstdint>

struct element;

// ---- the trap list ----------------------------------------------------------------

// A row of the trap list table; a table-cache contract.  Texts are
// NUL-terminated and zero-padded.
struct tqsTrapList {
    uint32_t tqsTrapListIndex;  // the trap id, host order
    char tqsTrapListTrapMib[33];
    char tqsTrapListTrapName[51];
    char tqsTrapListTrapDescription[101];
    char tqsTrapListTrapOID[103];
};
static_assert(sizeof(tqsTrapList) == 292);
static_assert(offsetof(tqsTrapList, tqsTrapListTrapMib) == 4);
static_assert(offsetof(tqsTrapList, tqsTrapListTrapName) == 37);
static_assert(offsetof(tqsTrapList, tqsTrapListTrapDescription) == 88);
static_assert(offsetof(tqsTrapList, tqsTrapListTrapOID) == 189);

constexpr uint32_t TABLE_TRAP_LIST = 47;

// 78: the rows of the trap list, the empty row 0 included.
uint32_t count_tqsTrapList(void);
// Fills rows and locations 1-77 of the table being written (opened with
// count_tqsTrapList rows); row and location 0 stay zero.  0.
int write_tqsTrapList(table_cache *tc);

// ---- trap strings -----------------------------------------------------------------

// ORs the default trap ids of element type 1, 15, 16 or 19 into the string
// (trap id n: bit 0x80 >> n % 8 of byte n / 8), raising its length over
// each byte set; never clears a bit or lowers the length.  An id beyond the
// string's maximum length is logged with a backtrace and skipped.  Other
// types change nothing.
void init_trap_cfg(uint32_t element_type, MIB_OctetString *bits);

// 1 when the trap may go out, 0 when squelched (the reason is logged at
// debug level).  `e` none skips the element's strings and its chassis;
// `enable_tag` 0 skips the chassis.  Takes ro_tree_lock for reading around
// each stored-setting read.
int trap_allowed(int trap_id, element *e, const MIB_OID *trap_oid, const char *trap_name, uint32_t enable_tag,
                 const char *enable_name);

// ---- builders ---------------------------------------------------------------------
// `severity` is a syslog severity 0-7, optionally with the LOCAL0 facility
// bits; any other facility bit stops the program.

// device
void device_rebooted_trap(int severity, const char *reason);
void device_online_trap(int severity);
void device_shutting_down_trap(int severity, const char *reason);
// chassis
void power_supply_failure_trap(int severity, element *e, int psu);
void power_supply_restored_trap(int severity, element *e, int psu);
void fan_failure_trap(int severity, element *e, int fan);
void fan_restored_trap(int severity, element *e, int fan);
void chassis_too_hot_trap(int severity, element *e, int temp, int limit);
void chassis_too_cold_trap(int severity, element *e, int temp, int min);
void chassis_temp_ok_trap(int severity, element *e, int temp);
void chassis_insufficient_power_trap(int severity, element *e);
void chassis_sufficient_power_trap(int severity, element *e);
// slot
void slot_module_in_trap(int severity, element *e, int type);
void slot_module_out_trap(int severity, element *e, int type);
void slot_shutting_down_trap(int severity, element *e, const char *reason);
void cpe_in_managed_chassis_trap(int severity, element *e);
void co_without_cpe_trap(int severity, element *e);
void co_takes_control_trap(int severity, element *e);
void co_yields_control_trap(int severity, element *e);
void co_linked_to_co_trap(int severity, element *e);
void cpe_found_trap(int severity, element *e);
void slot_temp_too_low_trap(int severity, element *e, int temp);
void slot_temp_too_high_trap(int severity, element *e, int temp);
void slot_temp_ok_trap(int severity, element *e, int temp);
void slot_module_locked_trap(int severity, element *e, int type);
void toggle_group_start_trap(int severity, element *e);
void toggle_group_stop_trap(int severity, element *e);
// port
void port_enabled_trap(int severity, element *e);
void port_disabled_trap(int severity, element *e);
void port_link_changed_trap(int severity, element *e, uint32_t link);
void port_link_down_trap(int severity, element *e);
void port_lin_on_trap(int severity, element *e);
void port_lin_off_trap(int severity, element *e);
void port_loopback_on_trap(int severity, element *e);
void port_loopback_off_trap(int severity, element *e);
void port_maximum_exceeded_trap(int severity, element *e, int threshold, const MIB_OctetString *value);
void port_removed_trap(int severity, element *e);
void port_inserted_trap(int severity, element *e, uint32_t connector, int wavelength);
void switchover_trap(int severity, element *e, const char *name);
void port_crc_error_trap(int severity, element *e);
void port_reflection_detected_trap(int severity, element *e);
void port_reflection_ceased_trap(int severity, element *e);
void port_errors_detected_trap(int severity, element *e, const char *info);
void port_errors_stopped_trap(int severity, element *e);
void select_link_changed_trap(int severity, element *e, uint32_t select);
// optical spectrum analyser ports
void osa_port_channel_added_trap(int severity, element *e, uint32_t band, int channel, int freq);
void osa_port_channel_dropped_trap(int severity, element *e, uint32_t band, int channel, int freq);
void osa_port_rx_power_too_low_trap(int severity, element *e, uint32_t band, int channel, int min, int oper);
void osa_port_rx_power_ok_trap(int severity, element *e, uint32_t band, int channel, int oper);
void osa_port_rx_power_too_high_trap(int severity, element *e, uint32_t band, int channel, int max, int oper);
void osa_port_osnr_too_low_trap(int severity, element *e, uint32_t band, int channel, int min, int oper);
void osa_port_osnrok_trap(int severity, element *e, uint32_t band, int channel, int oper);
void osa_port_osnr_too_high_trap(int severity, element *e, uint32_t band, int channel, int max, int oper);
// bit-error tests
void prbs_generator_started_trap(int severity, element *e);
void prbs_generator_stopped_trap(int severity, element *e);
void prbs_checker_started_trap(int severity, element *e);
void prbs_checker_stopped_trap(int severity, element *e, uint32_t status);
void prbs_checker_overflowed_trap(int severity, element *e);
void prbs_checker_error_detected_trap(int severity, element *e, uint32_t status);
void prbs_checker_status_update_trap(int severity, element *e, uint32_t status, uint32_t errors, uint32_t progress);
void prbs_checker_sync_in_trap(int severity, element *e, uint32_t status);
void prbs_checker_sync_out_trap(int severity, element *e, uint32_t status);

// ---- digital-diagnostics threshold traps -------------------------------------------

// A threshold event of a pluggable's watcher: five 32-bit words.
struct dd_trap_record {
    uint32_t quantity;  // DD_TEMPERATURE ... DD_RX_POWER
    uint32_t state;     // DD_INSIDE, DD_BELOW_LOW, DD_ABOVE_HIGH
    uint32_t reserved;  // the watcher's own; not read here
    float value;
    float threshold;  // the crossed threshold; not read for DD_INSIDE
};

enum : uint32_t {
    DD_TEMPERATURE = 0,
    DD_SUPPLY_VOLTAGE = 1,
    DD_BIAS_CURRENT = 2,
    DD_TX_POWER = 3,
    DD_RX_POWER = 4,
};

enum : uint32_t {
    DD_INSIDE = 0,
    DD_BELOW_LOW = 1,
    DD_ABOVE_HIGH = 2,
};

// Values of the level objects.
enum : uint32_t {
    DD_LEVEL_LOW_ALARM = 2,
    DD_LEVEL_LOW_WARNING = 3,
    DD_LEVEL_HIGH_WARNING = 5,
    DD_LEVEL_HIGH_ALARM = 6,
};

// Raises the trap of the event's quantity and state; a quantity above 4 or
// a state above 2 stops the program.
void gen_dd_trap(element *port, const dd_trap_record *ev, int severity);

void port_temp_too_low_trap(int severity, element *port, float value, float threshold, uint32_t level);
void port_temp_too_high_trap(int severity, element *port, float value, float threshold, uint32_t level);
void port_temp_ok_trap(int severity, element *port, float value);
void port_rx_power_too_low_trap(int severity, element *port, float value, float threshold, uint32_t level);
void port_rx_power_too_high_trap(int severity, element *port, float value, float threshold, uint32_t level);
void port_rx_power_ok_trap(int severity, element *port, float value);
void port_tx_power_too_low_trap(int severity, element *port, float value, float threshold, uint32_t level);
void port_tx_power_too_high_trap(int severity, element *port, float value, float threshold, uint32_t level);
void port_tx_power_ok_trap(int severity, element *port, float value);
void port_amps_too_low_trap(int severity, element *port, float value, float threshold, uint32_t level);
void port_amps_too_high_trap(int severity, element *port, float value, float threshold, uint32_t level);
void port_amps_ok_trap(int severity, element *port, float value);
void port_volts_too_low_trap(int severity, element *port, float value, float threshold, uint32_t level);
void port_volts_too_high_trap(int severity, element *port, float value, float threshold, uint32_t level);
void port_volts_ok_trap(int severity, element *port, float value);
