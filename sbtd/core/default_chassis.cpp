// Default chassis members: the chassis poll with its temperature, supply
// and fan traps, the sensors of the sbt and zbt chassis, and the virtual
// chassis that stands for a chassis reached through a remote-managed module.
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/chassis_temperature.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/traps/traps.h"

#include <cstdio>

namespace {

// Supply and fan states of the schema's enumerations.
enum : int32_t {
    // The sbt getter tells AC from DC and answers with states 2 to 5, while the zbt getter knows
    // only good or bad and answers with 7 or 8. The poll has to treat both sets alike.
    PS_NOT_INSTALLED = 1,
    PS_AC_BAD = 2,
    PS_DC_BAD = 3,
    PS_AC_GOOD = 4,
    PS_DC_GOOD = 5,
    PS_NOT_SUPPORTED = 6,
    PS_GOOD = 7,
    PS_BAD = 8,
    // Fan numbering differs from supply numbering: 1 is "not supported" here but "not installed"
    // for a supply, so the two sets must not be mixed.
    FAN_NOT_SUPPORTED = 1,
    FAN_BAD = 2,
    FAN_GOOD = 3,
    FAN_NOT_INSTALLED = 4,
};

// Store keys of the user's bounds. The temperature setters below write nothing themselves, and
// chassis_temperature_bounds looks the values up by these tags.
constexpr uint32_t TAG_CHASSIS_TEMPERATURE_LIMIT = 186;
constexpr uint32_t TAG_CHASSIS_TEMPERATURE_MIN = 187;
constexpr int32_t ZBT_ENV_REGISTER = 88;    // pout: supplies in bits 0-3, fans 1-4 in bits 4-7
constexpr int32_t ZBT_FPGA_REGISTER = 1;    // pout
constexpr int ZBT_FANS = 4;
// An element_rev of 255 means there is no revision to show; the revision getters then leave the
// buffer as it was.
constexpr int32_t NO_REVISION = 255;

chassis *chassis_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_CHASSIS, "elem->type == type");
    return to_chassis(e);
}

// Does not check the element type itself. The poll calls chassis_of first, which does, and then
// relies on the table being there.
const ChassisOps *chassis_ops_of(element *e)
{
    const ChassisOps *ops = to_chassis(e)->chassis_ops;
    SB_ASSERT_TEXT(ops, "chassisInfo");
    return ops;
}

// The zbt status register; false when the output image does not hold it.
bool zbt_env(element *e, uint32_t *env)
{
    // Register 88 exists only in an image of at least 89 registers, so the index is compared with
    // nregs before the read. On false, *env is not written.
    if (!e->pout || ZBT_ENV_REGISTER >= e->pout->nregs)
        return false;
    *env = getReg(e->pout, ZBT_ENV_REGISTER);
    return true;
}

}  // namespace

// A chassis sees its slots; anything else is found the common way.
void default_chassis_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_SLOT)
        default_slot_detect(e, flags, forced_idc);
    else
        default_detect(e, flags, forced_idc);
}

// The type is checked before anything is stored in the chassis record. nm_slot is kept one higher
// than i2c_slot() answers, so 0 is stored as 1.
int default_chassis_plugin(element *e)
{
    chassis *c = chassis_of(e);
    sbmlog(7, nullptr, "%s chassis plugged in. Call me #%d (type %d)\n", element_name(e), static_cast<int>(e->id),
           static_cast<int>(element_idc(e)));
    c->nm_slot = i2c_slot() + 1;
    return 0;
}

int default_chassis_plugout(element *e)
{
    sbmlog(7, nullptr, "chassis #%d plugged out.\n", static_cast<int>(e->id));
    element_plugout_children(e);
    return 0;
}

// Compares the temperature, supplies and fans with the last poll and
// raises a trap on every change; the first poll only records.
void chassis_temperature_bounds(element *e, int32_t *min, int32_t *limit)
{
    *min = INT32_MIN;
    *limit = INT32_MAX;
    // The entries belong to the store, which a restore changes under the write lock. The read lock
    // is held until both values are copied out, and is dropped on return, before the poll raises
    // traps.
    ro_tree_read_locked lock;
    if (const csl_entry *set = csl_get_entry(&e->loc, TAG_CHASSIS_TEMPERATURE_MIN))
        *min = set->v.d.i32;
    if (const csl_entry *set = csl_get_entry(&e->loc, TAG_CHASSIS_TEMPERATURE_LIMIT))
        *limit = set->v.d.i32;
}

// Runs in two modes chosen by env_polled. The getters' return codes are not looked at: a getter
// reports failure through the status it writes, so each one must set *status on every path.
int default_chassis_poll(element *e)
{
    chassis *c = chassis_of(e);
    const ChassisOps *ops = chassis_ops_of(e);
    int32_t min, limit;
    chassis_temperature_bounds(e, &min, &limit);
    const int32_t temp = c->temperature;

    if (!c->env_polled) {
        c->env_polled = 1;
        // State 1 equals neither 0 (within bounds) nor -1 (outside). A chassis without a reading
        // on its first poll therefore raises a trap at its first real reading, whether that is
        // good or bad.
        if (temp == CHASSIS_NO_TEMPERATURE)
            c->temp_state = 1;
        else
            c->temp_state = temp >= min && temp <= limit ? 0 : -1;
        // Supplies and fans are numbered from 1, and the status arrays are indexed by that number.
        // The first answers go straight into the record as the baseline for later polls.
        for (int n = 1; n <= CHASSIS_PS_COUNT; n++)
            ops->getPsStatus(e, n, &c->ps_status[n]);
        for (int n = 1; n <= CHASSIS_FAN_COUNT; n++)
            ops->getFanStatus(e, n, &c->fan_status[n]);
        default_poll(e);
        return 0;
    }

    // A missing reading is skipped and temp_state keeps its value, so a sensor that drops out for
    // a while and returns in the same state raises nothing.
    if (temp != CHASSIS_NO_TEMPERATURE) {
        // Both bounds are themselves within range. With 0 and 60 set, 60 gives 0 and 61 gives -1.
        int32_t state = temp < min || temp > limit ? -1 : 0;
        // Only a change of state raises a trap. With a limit of 60, readings of 58, 65, 66 and 59
        // raise one too-hot trap at 65, nothing at 66, and one ok trap at 59.
        if (state != c->temp_state) {
            if (state == 0)
                chassis_temp_ok_trap(3, e, temp);
            else if (temp < min)
                chassis_too_cold_trap(3, e, temp, min);
            else
                chassis_too_hot_trap(3, e, temp, limit);
            c->temp_state = state;
        }
    }

    // Fresh answers are collected apart from the recorded ones, so that old and new can be
    // compared. Entry 0 is unused because numbering starts at 1.
    int32_t ps[CHASSIS_PS_COUNT + 1] = {};
    int32_t fans[CHASSIS_FAN_COUNT + 1] = {};
    for (int n = 1; n <= CHASSIS_PS_COUNT; n++)
        ops->getPsStatus(e, n, &ps[n]);
    for (int n = 1; n <= CHASSIS_FAN_COUNT; n++)
        ops->getFanStatus(e, n, &fans[n]);

    for (int n = 1; n <= CHASSIS_PS_COUNT; n++) {
        if (ps[n] == c->ps_status[n])
            continue;
        switch (ps[n]) {
        case PS_AC_GOOD:
        case PS_DC_GOOD:
        case PS_GOOD:
            power_supply_restored_trap(3, e, n);
            break;
        case PS_NOT_INSTALLED:
        case PS_AC_BAD:
        case PS_DC_BAD:
        case PS_BAD:
            power_supply_failure_trap(3, e, n);
            break;
        // PS_NOT_SUPPORTED lands here: a supply whose state cannot be read is neither failed nor
        // restored. The new state is still recorded below, so a later good answer counts as a
        // change.
        default:
            break;
        }
        // Recorded after the trap, so that the same state on the next poll is passed over.
        c->ps_status[n] = ps[n];
    }
    for (int n = 1; n <= CHASSIS_FAN_COUNT; n++) {
        if (fans[n] == c->fan_status[n])
            continue;
        if (fans[n] == FAN_BAD)
            fan_failure_trap(4, e, n);
        else
            fan_restored_trap(4, e, n);
        c->fan_status[n] = fans[n];
    }
    default_poll(e);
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

// A virtual chassis tells its remote parent that it has a peer to look after.
int virtual_chassis_plugin(element *e)
{
    sbmlog(7, nullptr, "%s chassis plugged in. Call me %s (type %d)\n", element_name(e), e->loc.text,
           static_cast<int>(element_idc(e)));
    // The flag set on the remote parent here is cleared in virtual_chassis_plugout; the two must
    // stay paired. Without a remote parent there is nothing to mark.
    if (e->remote_parent)
        e->remote_parent->flags |= ELEM_REMOTE_PEER;
    return 0;
}

int virtual_chassis_plugout(element *e)
{
    sbmlog(7, nullptr, "%s chassis plugged out from %s.\n", element_name(e), e->loc.text);
    if (e->remote_parent)
        e->remote_parent->flags &= ~ELEM_REMOTE_PEER;
    return 0;
}

int default_chassis_get_sbt_fan_status(element *e, int n, int32_t *status)
{
    *status = FAN_NOT_INSTALLED;
    uint32_t locked = 0;
    int rc = bitGet(e, FAN_LOCKED_ROTOR, n, &locked, GET_OP_OPER);
    if (rc) {
        *status = FAN_NOT_SUPPORTED;
        return rc;
    }
    *status = locked ? FAN_BAD : FAN_GOOD;
    return 0;
}

int default_chassis_get_sbt_power_supply_status(element *e, int n, int32_t *status)
{
    *status = PS_NOT_INSTALLED;
    uint32_t installed = 0;
    int rc = bitGet(e, PS_INSTALLED, n, &installed, GET_OP_OPER);
    // Both the status and the return code tell of the failure: the poll sees only the status,
    // other callers can use the code.
    if (rc) {
        *status = PS_NOT_SUPPORTED;
        return rc;
    }
    // The preset PS_NOT_INSTALLED stands, and the good and 48 V bits of an empty bay are not
    // consulted.
    if (!installed)
        return 0;
    uint32_t good = 0;
    uint32_t dc48 = 0;
    if ((rc = bitGet(e, PS_POWER_GOOD, n, &good, GET_OP_OPER)) != 0 ||
        (rc = bitGet(e, PS_48DC, n, &dc48, GET_OP_OPER)) != 0)
        return rc;
    if (dc48)
        *status = good ? PS_DC_GOOD : PS_DC_BAD;
    else
        *status = good ? PS_AC_GOOD : PS_AC_BAD;
    return 0;
}

int default_chassis_get_zbt_fan_status(element *e, int n, int32_t *status)
{
    *status = FAN_NOT_INSTALLED;
    // Numbers outside 1 to 4 are answered with a status and not an error, since the poll asks for
    // every fan up to CHASSIS_FAN_COUNT. The check also keeps the shift below in range.
    if (n < 1 || n > ZBT_FANS) {
        *status = FAN_NOT_SUPPORTED;
        return 0;
    }
    uint32_t env = 0;
    if (!zbt_env(e, &env)) {
        *status = FAN_NOT_SUPPORTED;
        return 0;
    }
    *status = (env >> (n + 3)) & 1 ? FAN_BAD : FAN_GOOD;
    return 0;
}

// Supply n: bit 2(n-1) clear when installed, bit 2(n-1)+1 set when good.
int default_chassis_get_zbt_power_supply_status(element *e, int n, int32_t *status)
{
    *status = PS_NOT_INSTALLED;
    if (n != 1 && n != 2) {
        *status = PS_NOT_SUPPORTED;
        return 0;
    }
    uint32_t env = 0;
    if (!zbt_env(e, &env)) {
        *status = PS_NOT_SUPPORTED;
        return 0;
    }
    // Moves the pair of supply n down to bits 0 and 1. For n = 2, a register of 0x08 becomes 2:
    // bit 0 clear, so installed, and bit 1 set, so PS_GOOD. A register of 0x04 becomes 1, and the
    // preset PS_NOT_INSTALLED stays.
    env >>= 2 * (n - 1);
    if (!(env & 1))
        *status = env & 2 ? PS_GOOD : PS_BAD;
    return 0;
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

// Finds out whether counters can be cleared by calling the setter with SET_OP_SUPPORTED. Unlike
// the poll it accepts a chassis without an operations table, and answers COUNTERS_NOT_SUPPORTED.
int default_chassis_get_counters_state(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    const ChassisOps *ops = to_chassis(e)->chassis_ops;
    bool counting = ops && ops->setCountersState && ops->setCountersState(e, COUNTERS_CLEARING, SET_OP_SUPPORTED) == 0;
    *value = counting ? COUNTERS_COUNTING : COUNTERS_NOT_SUPPORTED;
    return 0;
}

int default_chassis_set_counters_state(element *e, int32_t value, int set_op)
{
    // Starts as refused and turns to success once one slot accepts. The loop does not stop there,
    // so the remaining slots get the value too; a chassis without slots refuses.
    int rc = CSL_REFUSED;
    for (list_head *p = e->children.next; p != &e->children; p = p->next) {
        element *kid = list_entry(p, element, siblings);
        const SlotOps *ops = kid->type == ELEMENT_SLOT ? to_slot(kid)->slot_ops : nullptr;
        if (ops && ops->setCountersState && ops->setCountersState(kid, value, set_op) == 0)
            rc = 0;
    }
    return rc;
}

// Prefers the assembly text of the EEPROM to the numeric revision, and adds the FPGA version when
// it can be read: revision 3 with FPGA 0x1a gives "3, Firmware: 0x1a". Returns snprintf's length,
// which can exceed what fitted into buf, or 0 with buf untouched when there is nothing to show.
int format_hardware_revision(element *e, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    uint32_t fpga = 0;
    bool have_fpga = bitGet(e, FPGA_VERSION, 0, &fpga, GET_OP_OPER) == 0;
    const char *text = eeprom_get_tlv_value(e->eeprom + EEPROM_TLV_START, TLV_TAG_ASSEMBLY, 0);
    if (text && *text) {
        if (have_fpga)
            return snprintf(buf, static_cast<size_t>(size), "%s, Firmware: 0x%x", text, static_cast<unsigned>(fpga));
        return snprintf(buf, static_cast<size_t>(size), "%s", text);
    }
    int32_t rev = element_rev(e);
    if (rev == NO_REVISION)
        return 0;
    if (have_fpga)
        return snprintf(buf, static_cast<size_t>(size), "%d, Firmware: 0x%x", static_cast<int>(rev),
                        static_cast<unsigned>(fpga));
    return snprintf(buf, static_cast<size_t>(size), "%d", static_cast<int>(rev));
}

int default_chassis_get_hardware_revision(element *e, char *buf, int size)
{
    format_hardware_revision(e, buf, size);
    return 0;
}

int default_chassis_get_zbt_hardware_revision(element *e, char *buf, int size)
{
    int32_t rev = element_rev(e);
    if (!buf || size <= 0 || rev == NO_REVISION)
        return 0;
    // Only the low byte is the version shown. When the image does not hold the register, the text
    // ends in 0x0 and the revision is still given.
    uint32_t fpga = e->pout && ZBT_FPGA_REGISTER < e->pout->nregs ? getReg(e->pout, ZBT_FPGA_REGISTER) & 0xFF : 0;
    snprintf(buf, static_cast<size_t>(size), "%d, Firmware: 0x%x", static_cast<int>(rev), static_cast<unsigned>(fpga));
    return 0;
}

int default_chassis_get_model(element *e, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    // An item that is missing or starts with an empty string does not count, and the driver's
    // model name is used in its place.
    if (eeprom_get_item(e->eeprom + EEPROM_TLV_START, TLV_TAG_MODEL, 0, buf, size) > 0 && buf[0])
        return 0;
    if (e->model_name)
        bounded_text(buf, size, e->model_name);
    return 0;
}

int default_chassis_get_serial_num(element *e, char *buf, int size)
{
    if (buf && size > 0)
        eeprom_get_item(e->eeprom + EEPROM_TLV_START, TLV_TAG_SERIAL, 0, buf, size);
    return 0;
}

int default_chassis_set_cross_connect(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// The value is set to off before the operation is looked at, so it is defined even when the return
// code says there is no default or jumper.
int default_chassis_get_cross_connect(element *e, int32_t *value, int get_op)
{
    *value = CROSS_CONNECT_OFF;
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    if (e->flags & ELEM_XP_MAPPING)
        *value = CROSS_CONNECT_ON;
    return 0;
}

int default_chassis_get_temperature(element *e, int32_t *value, int)
{
    *value = to_chassis(e)->temperature;
    return 0;
}

// The limits live in the store only.
int default_chassis_get_temperature_limit(element *, int32_t *, int get_op)
{
    // Tested first so that a request for the default gets its own code whatever its place in the
    // order of operations that the next comparison relies on. *value is not written on any path.
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    return get_op <= GET_OP_OPER ? CSL_NO_VALUE : 0;
}

int default_chassis_set_temperature_limit(element *, int32_t, int)
{
    // Accepting is all there is to do: no register takes the limit, and the poll reads the stored
    // bound afresh each time.
    return 0;
}

int default_chassis_get_temperature_min(element *e, int32_t *value, int get_op)
{
    return default_chassis_get_temperature_limit(e, value, get_op);
}

int default_chassis_set_temperature_min(element *, int32_t, int)
{
    return 0;
}

int virtual_chassis_get_hardware_revision(element *, char *buf, int size)
{
    bounded_text(buf, size, "N/A");
    return 0;
}

int virtual_chassis_get_temperature(element *, int32_t *value, int get_op)
{
    // There is no sensor to ask here. An operational read succeeds with CHASSIS_NO_TEMPERATURE,
    // the same mark the poll uses to skip its temperature check.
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
