// The 144-port Vitesse cross-connect chassis (ZR520-144LQD-4X, board id
// 447; hd_lqd_144_vts_chassis_modular_driver): one VSC3x40 chip, chip 0,
// joins the 36 lanes of four io slots.  The connections, the register
// debugging and the rest of the chassis come from the cross-connect core,
// whose ch_info holds the Vitesse connect and read-back operations; this
// file adds the chip set-up, the poll with the voltage monitors and the
// AC/DC supply status that the 8X, high-speed and 36-port families share.
#include "sbtd/chassis/hd_lqd_144_vts_chas.h"
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/vts_vsc3x40.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"

namespace {

// ---- chassis FPGA (pout, 8-bit registers) ----
constexpr int32_t REG_SETUP_A = 3;   // := 1 at set-up
constexpr int32_t REG_STATUS = 88;   // supply bits below
constexpr int32_t REG_SETUP_C = 97;  // := 1 at set-up
constexpr uint32_t SETUP_A_VALUE = 1;
constexpr uint32_t SETUP_C_VALUE = 1;

// Supply bits of register 88: an AC supply and its good state.
struct vts144_supply_bits {
    int ac;
    int good;
};
constexpr vts144_supply_bits vts144_supplies[] = {{3, 0}, {2, 1}};  // supplies 1, 2

// Supply states (tqsTorvChassisPS1Status).
constexpr int32_t PS_AC_BAD = 2, PS_DC_BAD = 3, PS_AC_GOOD = 4, PS_DC_GOOD = 5, PS_NOT_SUPPORTED = 6;

// ---- chip 0, page 2 ----
constexpr uint8_t VTS_REG_CORE_MODE = 0x83;
constexpr uint8_t VTS_REG_CHIP_MODE = 0x8B;  // 8 once set up; the poll's health mark elsewhere
constexpr uint8_t VTS144_CORE_MODE = 6;
constexpr uint8_t VTS144_CHIP_MODE = 8;

}  // namespace

int hd_lqd_144_vts_chas_hardware_setup(element *e)
{
    setReg(e->pout, REG_SETUP_A, SETUP_A_VALUE);
    generic_reg_flush(e);
    setReg(e->pout, REG_SETUP_C, SETUP_C_VALUE);
    generic_reg_flush(e);
    vts_vsc3x40_write_reg(e, VTS_REG_CHIP_MODE, VTS_PAGE_SETUP, VTS144_CHIP_MODE, 0);
    vts_vsc3x40_write_reg(e, VTS_REG_CORE_MODE, VTS_PAGE_SETUP, VTS144_CORE_MODE, 0);
    return 0;
}

int hd_lqd_144_vts_chas_poll(element *e)
{
    hd_lqd_chassis_scan_voltage_monitor(e);
    return hd_lqd_chassis_poll(e);
}

int hd_lqd_144_vts_chassis_get_power_supply_status(element *e, int n, int32_t *status)
{
    if (n < 1 || n > static_cast<int>(std::size(vts144_supplies)) || !e->pout || e->pout->nregs <= REG_STATUS) {
        *status = PS_NOT_SUPPORTED;
        return 0;
    }
    const vts144_supply_bits &bits = vts144_supplies[n - 1];
    const bool ac = getRegBit(e->pout, REG_STATUS, bits.ac);
    const bool good = getRegBit(e->pout, REG_STATUS, bits.good);
    if (ac)
        *status = good ? PS_AC_GOOD : PS_AC_BAD;
    else
        *status = good ? PS_DC_GOOD : PS_DC_BAD;
    return 0;
}

// ---- tables and record ---------------------------------------------------------------------

void hd_lqd_144_vts_chassis_fill_ops(ChassisOps *ops)
{
    ops->getFanStatus = default_chassis_get_zbt_fan_status;
    ops->getPsStatus = hd_lqd_144_vts_chassis_get_power_supply_status;
    ops->getHardwareRevision = hd_lqd_chassis_get_hardware_revision;
}

const ElementOps hd_lqd_144_vts_chassis_elem_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    hd_lqd_chassis_fill_elem_ops(&ops);
    ops.plugin = hd_lqd_chassis_modular_plugin;
    ops.poll = hd_lqd_144_vts_chas_poll;
    ops.hardware_setup = hd_lqd_144_vts_chas_hardware_setup;
    return ops;
}();

const ChassisOps hd_lqd_144_vts_chassis_ops = [] {
    ChassisOps ops = default_sbt_chassis_ops;
    hd_lqd_144_vts_chassis_fill_ops(&ops);
    return ops;
}();

const chassis_driver hd_lqd_144_vts_chassis_modular_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &hd_lqd_144_vts_chassis_elem_ops,
    .chassis_ops = &hd_lqd_144_vts_chassis_ops,
    .bits = nullptr,
};
