// The 36-port cross-connect chassis (board ids 670 and 674,
// hd_lqd_36_vts_chas_modular_driver): the 8X chassis's plug-in, set-up and
// connection tuning (hd_lqd_144_8x_vts_chas.cpp) with the 10G multi-rate
// card as the card looked up by connection, and its own voltage monitors
// and fans.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_144_vts_chas.h"
#include "sbtd/chassis/hd_lqd_bp_tuning.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/metamib.h"

#include <bit>

namespace {

// ---- chassis FPGA (pout) ----
constexpr int32_t REG_CHANNEL = 4;  // I2C channel switch
constexpr int32_t REG_STATUS = 88;  // fans: set = failed
constexpr uint32_t CHANNEL_NONE = 0;
constexpr int FAN1_BIT = 4, FAN2_BIT = 5;

// Fan states (tqsTorvChassisFanStatus).
constexpr int32_t FAN_NOT_SUPPORTED = 1, FAN_FAILED = 2, FAN_GOOD = 3;

constexpr int32_t CARD_10G_MR = 592;  // looked up by connection here

// The two monitors: the channel of the ADC, the meta-MIB variable and the
// volts per step of the value (with the divider of the second rail).
struct v36_monitor {
    uint32_t channel;
    uint32_t variable;
    float volts_per_step;
};
const v36_monitor v36_monitors[] = {
    {3, 30, std::bit_cast<float>(0x38A000A0u)},       // volt-monitor-1: 5 V over 65535 steps
    {4, 34, std::bit_cast<float>(0x38533406u) * 2},  // volt-monitor-5, halved by its divider
};

constexpr hd_lqd_8x_family v36_family = {.special_card = CARD_10G_MR, .name = "36LQD"};

}  // namespace

int hd_lqd_36_vts_config_mapped_backplane(element *e, port_pair *pp)
{
    return hd_lqd_8x_tune(e, pp, v36_family);
}

int hd_lqd_36_vts_set_mapped_backplane(element *e, port_pair *pp)
{
    return hd_lqd_36_vts_config_mapped_backplane(e, pp);
}

int hd_lqd_36_vts_chas_scan_voltage_monitor(element *e)
{
    for (const v36_monitor &m : v36_monitors) {
        setReg(e->pout, REG_CHANNEL, m.channel);
        generic_reg_flush(e);
        uint32_t value = 0;
        if (hd_lqd_chassis_get_voltage_monitor(e, &value) != 0)
            continue;
        metamib_row row = {};
        row.ifIndex = element_ifindex(e);
        row.id = m.variable;
        row.oper.ops = &oid_float_ops;
        row.oper.d.f = static_cast<float>(value) * m.volts_per_step;
        metamib_push_row(&row);
    }
    setReg(e->pout, REG_CHANNEL, CHANNEL_NONE);
    return generic_reg_flush(e) == 0 ? 0 : -1;
}

int hd_lqd_36_vts_chas_poll(element *e)
{
    hd_lqd_36_vts_chas_scan_voltage_monitor(e);
    return hd_lqd_chassis_poll(e);
}

int hd_lqd_36_vts_chassis_get_fan_status(element *e, int fan, int32_t *status)
{
    const int bit = fan == 1 ? FAN1_BIT : fan == 2 ? FAN2_BIT : -1;
    if (bit < 0 || !e->pout || e->pout->nregs <= REG_STATUS) {
        *status = FAN_NOT_SUPPORTED;
        return 0;
    }
    *status = getRegBit(e->pout, REG_STATUS, bit) ? FAN_FAILED : FAN_GOOD;
    return 0;
}

// ---- tables and the driver record ----------------------------------------------------------------

const ElementOps hd_lqd_36_vts_chas_elem_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    hd_lqd_chassis_fill_elem_ops(&ops);
    ops.plugin = hd_lqd_144_8x_chassis_plugin;
    ops.plugout = hd_lqd_144_8x_chassis_plugout;
    ops.poll = hd_lqd_36_vts_chas_poll;
    ops.hardware_setup = hd_lqd_144_8x_chas_hardware_setup;
    ops.get_bp_config = hd_lqd_144_8x_vts_chas_get_bp_config;
    return ops;
}();

const ChassisOps hd_lqd_36_vts_chas_ops = [] {
    ChassisOps ops = default_sbt_chassis_ops;
    hd_lqd_144_vts_chassis_fill_ops(&ops);
    ops.getFanStatus = hd_lqd_36_vts_chassis_get_fan_status;
    return ops;
}();

const chassis_driver hd_lqd_36_vts_chas_modular_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &hd_lqd_36_vts_chas_elem_ops,
    .chassis_ops = &hd_lqd_36_vts_chas_ops,
    .bits = nullptr,
};
