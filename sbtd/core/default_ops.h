// The default members of the element and chassis tables, grouped by the
// file that defines them.  Drivers build their tables from these.
#pragma once

#include "sbtd/core/ops.h"

// ---- detection, plug-in and polling (poller.cpp) ---------------------------------

void default_detect(element *e, int flags, int forced_idc);
int default_poll(element *e);

// ---- element defaults (default_element.cpp) ----------------------------------------

int default_firstpoll(element *e);
int always_manageable(element *e);
int never_manageable(element *e);
int parent_manageable(element *e);
int default_hardware_setup(element *e);
int default_get_mark(element *e, int *mark);
void default_set_mark(element *e);
void default_clear_mark(element *e);
int default_kid_same_group(element *parent, uint32_t tag, element *a, element *b);
int default_getName(element *e, const char **text, int32_t *length, int get_op);
int default_setName(element *e, const char *text, int32_t length, int set_op);
int default_getNVAreaBanks(element *e, int32_t *count, int get_op);
int default_getFirmwareCaps(element *e, MIB_OctetString *value, int get_op);
int default_getFirmwareLoad(element *e, MIB_OctetString *value, int get_op);
int default_setFirmwareLoad(element *e, const MIB_OctetString *value, int set_op);
int default_getNVArea(element *e, int32_t *value, int get_op);
int default_setNVArea(element *e, int32_t value, int set_op);
int default_getTrapsSelect(element *e, MIB_OctetString *value, int get_op);
int default_setTrapsSelect(element *e, const MIB_OctetString *value, int set_op);
int default_getJumperCount(element *e);
int default_getJumperTable(element *e, jumper_row *rows, int room);
int default_element_get_clear_type(element *e, int32_t *value);
int default_element_set_clear_type(element *e, int32_t value, int set_op);

// Values of the clear-type objects.
enum : int32_t {
    CLEAR_TYPE_NOT_SUPPORTED = 1,
    CLEAR_TYPE_IDLE = 2,
    CLEAR_TYPE_CLEAR = 3,
};

// The element's I2C speed (ELEM_SPEED_*), never faster than its parent's.
void default_elem_set_i2c_speed(element *e, int32_t speed);
// Rows of the SysNVArea table: the NV-area banks of every chassis and slot
// of the live tree.
int nv_area_count(void);
// The element's name for log lines: its operational name, or "<unknown>".
const char *element_name(element *e);
// Starts loading firmware file n (bit n of the capabilities): the loader's
// answer, or -1 with a log line.
int start_firmware_load_by_index(element *e, int n, int set_op);

// ---- chassis defaults (default_chassis.cpp) ------------------------------------------

void default_chassis_detect(element *e, int flags, int forced_idc);
int default_chassis_plugin(element *e);
int default_chassis_plugout(element *e);
int default_chassis_poll(element *e);
int default_chassis_get_reg(element *e, reg_request *r);
int default_chassis_set_reg(element *e, reg_request *r);
int default_chassis_get_bp_config(element *e);
void virtual_chassis_detect(element *e, int flags, int forced_idc);
int virtual_chassis_plugin(element *e);
int virtual_chassis_plugout(element *e);

int default_chassis_get_sbt_fan_status(element *e, int n, int32_t *status);
int default_chassis_get_sbt_power_supply_status(element *e, int n, int32_t *status);
int default_chassis_get_zbt_fan_status(element *e, int n, int32_t *status);
int default_chassis_get_zbt_power_supply_status(element *e, int n, int32_t *status);
int default_set_xp_input_dc_offset(element *e, int32_t value, int set_op);
int default_chassis_get_clear_type(element *e, int32_t *value);
int default_chassis_set_clear_type(element *e, int32_t value, int set_op);
int default_chassis_get_counters_state(element *e, int32_t *value, int get_op);
int default_chassis_set_counters_state(element *e, int32_t value, int set_op);
int default_chassis_get_hardware_revision(element *e, char *buf, int size);
int default_chassis_get_zbt_hardware_revision(element *e, char *buf, int size);
int default_chassis_get_model(element *e, char *buf, int size);
int default_chassis_get_serial_num(element *e, char *buf, int size);
int default_chassis_set_cross_connect(element *e, int32_t value, int set_op);
int default_chassis_get_cross_connect(element *e, int32_t *value, int get_op);
int default_chassis_get_temperature(element *e, int32_t *value, int get_op);
int default_chassis_get_temperature_limit(element *e, int32_t *value, int get_op);
int default_chassis_set_temperature_limit(element *e, int32_t value, int set_op);
int default_chassis_get_temperature_min(element *e, int32_t *value, int get_op);
int default_chassis_set_temperature_min(element *e, int32_t value, int set_op);
int virtual_chassis_get_hardware_revision(element *e, char *buf, int size);
int virtual_chassis_get_temperature(element *e, int32_t *value, int get_op);
int virtual_chassis_set_temperature(element *e, int32_t value, int set_op);
// The hardware revision of a chassis or module: the EEPROM's revision text
// or the revision number, with the FPGA version when it reads; nothing for
// revision 255.  snprintf's answer.
int format_hardware_revision(element *e, char *buf, int size);

// ---- slot defaults (default_slot.cpp) ------------------------------------------------

void default_slot_detect(element *e, int flags, int forced_idc);
int default_slot_plugin(element *e);
int default_slot_plugout(element *e);
int default_slot_poll(element *e);
int default_slot_get_manageable(element *e);
int default_slot_kid_same_group(element *parent, uint32_t tag, element *a, element *b);
int default_slot_exec_oneshot_cfg(element *e);
int default_slot_get_reg(element *e, reg_request *r);
int default_slot_set_reg(element *e, reg_request *r);
// Turns a slot record into an empty position (board id 266) without
// reading registers.
void slot_make_empty(element *e);

// ---- port defaults (default_port.cpp) ------------------------------------------------

void default_port_detect(element *e, int flags, int forced_idc);
int default_port_plugin(element *e);
int default_port_plugout(element *e);
int default_port_poll(element *e);
int default_port_hardware_setup(element *e);
int default_port_get_reg(element *e, reg_request *r);
int default_port_set_reg(element *e, reg_request *r);
