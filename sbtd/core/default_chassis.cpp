// Default chassis members.  Until the chassis poll and its sensors are
// built, getters answer -1 and setters refuse; plug-out already frees the
// slots so a tree can be taken down.
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"


void default_chassis_detect(element *, int, int)
{
}

int default_chassis_plugin(element *)
{
    return 0;
}

int default_chassis_plugout(element *e)
{
    sbmlog(7, nullptr, "chassis #%d plugged out.\n", static_cast<int>(e->id));
    element_plugout_children(e);
    return 0;
}

int default_chassis_poll(element *)
{
    return 0;
}

int default_chassis_get_reg(element *, reg_request *)
{
    return CSL_NO_VALUE;
}

int default_chassis_set_reg(element *, reg_request *)
{
    return CSL_REFUSED;
}

int default_chassis_get_bp_config(element *)
{
    return CSL_NO_VALUE;
}

void virtual_chassis_detect(element *, int, int)
{
}

int virtual_chassis_plugin(element *)
{
    return 0;
}

int virtual_chassis_plugout(element *)
{
    return 0;
}

int default_chassis_get_sbt_fan_status(element *, int, int32_t *)
{
    return -1;
}

int default_chassis_get_sbt_power_supply_status(element *, int, int32_t *)
{
    return -1;
}

int default_chassis_get_zbt_fan_status(element *, int, int32_t *)
{
    return -1;
}

int default_chassis_get_zbt_power_supply_status(element *, int, int32_t *)
{
    return -1;
}

int default_set_xp_input_dc_offset(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_chassis_get_clear_type(element *e, int32_t *value)
{
    return default_element_get_clear_type(e, value);
}

int default_chassis_set_clear_type(element *e, int32_t value, int set_op)
{
    return default_element_set_clear_type(e, value, set_op);
}

int default_chassis_get_counters_state(element *, int32_t *, int)
{
    return -1;
}

int default_chassis_set_counters_state(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_chassis_get_hardware_revision(element *, char *, int)
{
    return -1;
}

int default_chassis_get_zbt_hardware_revision(element *, char *, int)
{
    return -1;
}

int default_chassis_get_model(element *, char *, int)
{
    return -1;
}

int default_chassis_get_serial_num(element *, char *, int)
{
    return -1;
}

int default_chassis_set_cross_connect(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_chassis_get_cross_connect(element *, int32_t *, int)
{
    return -1;
}

int default_chassis_get_temperature(element *, int32_t *, int)
{
    return -1;
}

int default_chassis_get_temperature_limit(element *, int32_t *, int)
{
    return -1;
}

int default_chassis_set_temperature_limit(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_chassis_get_temperature_min(element *, int32_t *, int)
{
    return -1;
}

int default_chassis_set_temperature_min(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int virtual_chassis_get_hardware_revision(element *, char *buf, int size)
{
    bounded_text(buf, size, "N/A");
    return 0;
}

int virtual_chassis_get_temperature(element *, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = CHASSIS_NO_TEMPERATURE;
    return 0;
}

int virtual_chassis_set_temperature(element *, int32_t, int)
{
    return CSL_REFUSED;
}
