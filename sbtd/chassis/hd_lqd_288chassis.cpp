// The 288-port three-stage cross-connect chassis (board id 460): eight io
// slots of 36 lanes on four edge chips, joined through the middle chips 3
// and 4.
#include "sbtd/chassis/hd_lqd_288chassis.h"
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"

#include <syslog.h>

namespace {

// ---- chassis FPGA (pout, 8-bit registers) ----
constexpr int32_t REG_STATUS = 88;  // supplies
constexpr int32_t REG_FANS = 89;
constexpr int32_t REG_LIN = 101;    // 101-104: destination low, high; source low, high

constexpr uint32_t IO_SLOTS = 8;
constexpr uint32_t SLOT_LANES = 36;
constexpr uint32_t LIN_NO_SOURCE = 511;

// Supply and fan states (tqsTorvChassisPS1Status, tqsTorvChassisFan1Status).
constexpr int32_t PS_NOT_SUPPORTED = 6, PS_GOOD = 7, PS_BAD = 8;
constexpr int32_t FAN_NOT_SUPPORTED = 1, FAN_BAD = 2, FAN_GOOD = 3;
constexpr int ps_bit[] = {2, 0, 3, 1};                // supplies 1-4
constexpr int fan_bit[] = {4, 5, 1, 0, 6, 7, 3, 2};  // fans 1-8

bool has_regs(const element *e, int32_t last)
{
    return e && e->pout && e->pout->nregs > last;
}

}  // namespace

// ---- LIN, supplies, fans ---------------------------------------------------------------------

int hd_lqd_288chas_set_lin(element *slot_e, uint32_t out_lane, uint32_t in_slot, uint32_t in_lane, int set_op)
{
    element *ce = slot_e ? slot_e->parent : nullptr;
    const int32_t slot = slot_e ? slot_e->id : 0;
    if (slot < 1 || slot > static_cast<int32_t>(IO_SLOTS) || out_lane < 1 || out_lane > SLOT_LANES ||
        in_slot > IO_SLOTS || in_lane > SLOT_LANES || !has_regs(ce, REG_LIN + 3)) {
        sbmlog(LOG_ERR, nullptr, "%s: LIN of lane %u from slot %u lane %u lies outside the chassis\n",
               slot_e ? slot_e->loc.text : "?", static_cast<unsigned>(out_lane), static_cast<unsigned>(in_slot),
               static_cast<unsigned>(in_lane));
        return -1;
    }
    const uint32_t d = (IO_SLOTS - static_cast<uint32_t>(slot)) * SLOT_LANES + out_lane - 1;
    const uint32_t s = in_slot && in_lane ? in_lane + (IO_SLOTS - in_slot) * SLOT_LANES - 1 : LIN_NO_SOURCE;
    const uint32_t bytes[] = {d & 0xFF, d >> 8, s & 0xFF, s >> 8};
    auto store = set_op == SET_OP_COMMIT ? setReg : __setReg;
    for (int32_t i = 0; i < 4; i++)
        store(ce->pout, REG_LIN + i, bytes[i]);
    if (set_op != SET_OP_COMMIT)
        return 0;
    return generic_reg_flush(ce) == 0 ? 0 : -1;
}

int hd_lqd_288chassis_get_power_supply_status(element *e, int n, int32_t *status)
{
    if (n < 1 || n > 4 || !has_regs(e, REG_STATUS)) {
        *status = PS_NOT_SUPPORTED;
        return 0;
    }
    *status = getRegBit(e->pout, REG_STATUS, ps_bit[n - 1]) ? PS_GOOD : PS_BAD;
    return 0;
}

int hd_lqd_288chassis_get_zbt_fan_status(element *e, int n, int32_t *status)
{
    if (n < 1 || n > 8 || !has_regs(e, REG_FANS)) {
        *status = FAN_NOT_SUPPORTED;
        return 0;
    }
    *status = getRegBit(e->pout, REG_FANS, fan_bit[n - 1]) ? FAN_BAD : FAN_GOOD;
    return 0;
}
