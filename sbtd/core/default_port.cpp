// Default port members: the port ElementOps with the port poll, and the
// members of default_port_ops and default_gport_ops.  The default port's
// state lives in bit functions of its module, indexed by the port number.
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl.h"
#include "sbtd/traps/traps.h"
#include "libhearth/timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t TAG_CHASSIS_LOOPBACK_TIMEOUT = 196;
constexpr uint32_t TAG_PORT_LOOPBACK = 277;
constexpr uint32_t TAG_PORT_PREFERRED = 340;
constexpr int TRAP_INFO_SIZE = 256;
constexpr int PLUGGABLE_PAGE_SIZE = 256;
constexpr uint32_t PLUGGABLE_DEV_PAGE0 = 0x50;
constexpr uint32_t PLUGGABLE_DEV_PAGE2 = 0x51;
constexpr int32_t CONNECTOR_RJ45 = 5;
constexpr int MAX_PROTO = 72;
// Protocol numbers 0 to 72 occupy bytes 0 to 9, since 72 / 8 is 9, so ten bytes hold the whole
// capability bitmap.
constexpr uint32_t PROTO_BYTES_MAX = 10;

// Members that need another of the port's answers call it through this table rather than naming
// the default function, so a port type that replaces one member is respected by the rest. The type
// is not checked here.
const PortOps *ops_of(element *e)
{
    return to_port(e)->port_ops;
}

port *port_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    return to_port(e);
}

// The slot whose bit functions hold the port's state.
element *module_of(element *e)
{
    // Nothing here tests for a null parent, so the port must already be attached to its module.
    return e->parent;
}

// A column of the port-code row bound to the port; nothing without one.
int port_row_value(element *e, int32_t *value, uint32_t portcode_row::*field)
{
    // Without a row the output is left untouched and the answer is still 0, so a caller must
    // preset it. default_port_get_proto_selection does so by starting its connector at 1.
    if (const portcode_row *row = to_port(e)->row)
        *value = static_cast<int32_t>(row->*field);
    return 0;
}

int32_t two_state(uint32_t bit)
{
    return bit ? TWO_STATE_ON : TWO_STATE_OFF;
}

// A PORT_ function (by port number) read with the caller's selector: 3 set,
// 2 clear; the not-supported answer when no function in the list reads.
int port_bits_setting(element *e, std::initializer_list<uint32_t> funcs, int32_t *value, int get_op)
{
    // The first function that can be read decides, whatever its bit says. With {PORT_ANEG,
    // PORT_PHY_ANEG}, a readable but clear PORT_ANEG gives 2 and the PHY bit is not consulted.
    for (uint32_t f : funcs) {
        uint32_t bit = 0;
        if (bitGet(module_of(e), f, e->id, &bit, get_op) == 0) {
            *value = two_state(bit);
            return 0;
        }
    }
    return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
}

int port_bit_setting(element *e, uint32_t func, int32_t *value, int get_op)
{
    return port_bits_setting(e, {func}, value, get_op);
}

// An operational activity bit: value 1, then 3 or 2 when it reads.
int port_activity(element *e, uint32_t func, int32_t *value)
{
    *value = TWO_STATE_NOT_SUPPORTED;
    // The return code of a failed read is passed on, while the value stays at not supported;
    // default_port_get_erroractivity uses that code to decide on its second source.
    uint32_t bit = 0;
    int rc = bitGet(module_of(e), func, e->id, &bit, GET_OP_OPER);
    if (rc == 0)
        *value = two_state(bit);
    return rc;
}

// A two-state value to its bit: 2 → 0, 3 → 1, else -1.
int two_state_bit(int32_t value)
{
    return value == TWO_STATE_OFF ? 0 : value == TWO_STATE_ON ? 1 : -1;
}

int port_bit_write(element *e, uint32_t func, int32_t idx, int32_t value, int set_op)
{
    // The value is checked before the set operation is looked at, so a mere support or check
    // request with something other than 2 or 3 is also answered with CSL_BAD_ARGUMENT and does not
    // reach bitSet.
    int bit = two_state_bit(value);
    if (bit < 0)
        return CSL_BAD_ARGUMENT;
    return bitSet(module_of(e), func, idx, static_cast<uint32_t>(bit), set_op);
}

// The remote peer's number, or the one the user stored.
int rm_number(element *e, int32_t *value, int get_op, int word, int32_t stored)
{
    // The word argument picks the part of the peer's location: 0 for chassis, 1 for slot, 2 for
    // port. Only the operational read gives a number from the peer or the store; the configured
    // value is not kept in the CSL.
    switch (get_op) {
    case GET_OP_ADMIN:
        return NOT_IN_CSL;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        *value = 0;
        return 0;
    case GET_OP_OPER:
        *value = e->remote_child ? static_cast<int32_t>(e->remote_child->loc.idx[word]) : stored;
        return 0;
    default:
        return 0;
    }
}

int rm_store(element *e, int32_t value, int set_op, int32_t *stored)
{
    // While a remote peer is attached its own location supplies the number, so a stored one would
    // have no effect and is refused. Only the support and check operations test this; the others
    // store directly, so a check has to come first.
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK)
        return e->remote_child ? CSL_REFUSED : 0;
    *stored = value;
    return 0;
}

// User requests get the reason of a refusal; the write queue's own runs
// on the poller thread do not.
void tell_user(element *e, const char *text)
{
    if (!in_poller())
        sbprintf(&e->msg, "%s", text);
}

const char *const LIN_FIXED_TEXT = "LIN can not be changed. Current DIP-switch position prevents any change.\n";
const char *const LIN_BAD_VALUE_TEXT = "LIN value specified is not correct.\n";

// A loopback left on longer than the chassis's time-out is switched off.
void loopback_timeout(element *e)
{
    port *p = to_port(e);
    // Adding 60 before dividing makes the count start at 1: an uptime of 0 to 59 gives 1, and 60
    // gives 2. That keeps 0 free in loopback_since to mean that no period is running.
    uint32_t minute = static_cast<uint32_t>((GetSysUpTimeInt() + 60) / 60);
    // This reads the state recorded by default_port_poll, not the hardware, so the poll has to
    // update last_loopback before calling here. Any state other than on ends the running period.
    if (p->last_loopback != TWO_STATE_ON) {
        p->loopback_since = 0;
        return;
    }
    if (p->loopback_since == 0) {
        p->loopback_since = static_cast<int32_t>(minute);
        return;
    }
    location chassis_loc;
    loc_init(&chassis_loc, TABLE_CHASSIS);
    chassis_loc.idx[0] = e->loc.idx[0];
    chassis_loc.remote = e->loc.remote;
    loc_s_update(&chassis_loc);

    // The write lock is held to the end of the function, because the time-out is read and the
    // port's setting may be changed through the CSL under the same hold.
    ro_tree_write_locked lock;
    int32_t timeout = 0;
    if (csl_integer_get(&chassis_loc, TAG_CHASSIS_LOOPBACK_TIMEOUT, &timeout, GET_OP_ADMIN) == 0 && timeout > 0) {
        // The comparison is strict, so the loopback gets its full time. With a start at minute 10
        // and a time-out of 5, minute 15 leaves it on and minute 16 switches it off. If the port
        // refuses the check, loopback_since is kept and the next poll tries again. A time-out of 0
        // disables the mechanism.
        if (static_cast<uint32_t>(p->loopback_since) + static_cast<uint32_t>(timeout) < minute &&
            ops_of(e)->setLoopback(e, TWO_STATE_OFF, SET_OP_CHECK) == 0) {
            csl_integer_set(&e->loc, TAG_PORT_LOOPBACK, TWO_STATE_OFF, SET_OP_COMMIT, nullptr);
            sbmlog(4, nullptr, "%s: Disabling loopback after %d minute%s.\n", e->loc.text, static_cast<int>(timeout),
                   timeout == 1 ? "" : "s");
            // Should the loopback still be on at the next poll, a complete new period starts from
            // there.
            p->loopback_since = 0;
        }
        // Drops any message the check or the set may have left on the element, since no user is
        // waiting for it on this path.
        elem_msg_free(e);
    }
}

}  // namespace

// A port is present as soon as its module is; the module's catalogue row
// says whether it can loop the port back.
void default_port_detect(element *e, int, int)
{
    SB_ASSERT_TEXT(e->parent, "elem->parent");
    element *sl = e->parent;
    SB_ASSERT_TEXT(sl->type == ELEMENT_SLOT, "elem->parent->type==ELEMENT_SLOT");
    // The port takes its identity from the module, so both device ids are copied each time
    // detection runs.
    e->flags |= ELEM_PRESENT | ELEM_NOT_DETECTED;
    e->devid = sl->devid;
    e->main_devid = sl->main_devid;
    // The row already bound to the module is preferred; the catalogue is searched by id code and
    // revision only when none is bound yet.
    const module_row *row = to_slot(sl)->row ? to_slot(sl)->row : lookup_slot(element_idc(sl), element_rev(sl));
    // Port numbers start at 1 and mask bits at 0: port 1 uses bit 0 and port 32 uses bit 31.
    // Higher ports all share bit 31, which keeps the shift within the mask. An id of 0 gives -1,
    // which the next line treats as a clear bit without shifting.
    int bit = e->id > 32 ? 31 : e->id - 1;
    to_port(e)->nl = bit >= 0 && ((row->nl_mask >> bit) & 1) ? 1 : 0;
}

int default_port_plugin(element *e)
{
    sbmlog(7, nullptr, "%s plugged in\n", element_name(e));
    e->flags |= ELEM_PRESENT;
    return 0;
}

int default_port_plugout(element *e)
{
    sbmlog(7, nullptr, "%s plugged out\n", element_name(e));
    element_plugout_children(e);
    return 0;
}

// Compares the port's state with the last poll and raises the port traps;
// the first poll only records.
int default_port_poll(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    port *p = to_port(e);
    const PortOps *ops = ops_of(e);
    SB_ASSERT_TEXT(ops, "portInfo");
    // The generic element poll runs first, on every call, including the first one that only
    // records the port's state.
    default_poll(e);

    // The getters' return codes are ignored below, so the zeros matter: a getter that fails
    // without writing yields the same value at every poll and raises no trap.
    int32_t enable = 0, link = 0, loop = 0, lin = 0, select = 0, errors = 0;
    ops->getEnable(e, &enable, GET_OP_OPER);
    ops->getLink(e, &link);
    ops->getLoopback(e, &loop, GET_OP_OPER);
    ops->getLIN(e, &lin, GET_OP_OPER);
    ops->getSelectLink(e, &select, GET_OP_OPER);
    ops->getErrorActivity(e, &errors);
    // Without this baseline the first comparison would be against values never read from the port,
    // and every difference would be raised as a change.
    if (!p->port_polled) {
        p->port_polled = 1;
        p->last_enable = enable;
        p->last_link = link;
        p->last_loopback = loop;
        p->last_lin = lin;
        p->last_select_link = select;
        p->last_error_activity = errors;
        return 0;
    }

    // The toggle mode is read only when enable or link has changed. A port in toggle mode changes
    // these as part of its operation, so both traps are held back; a failed read that leaves mode
    // at 0 counts as not toggling.
    auto toggling = [&] {
        int32_t mode = 0;
        ops->getToggleMode(e, &mode, GET_OP_OPER);
        return mode == TWO_STATE_ON;
    };
    if (enable != p->last_enable) {
        if (!toggling()) {
            if (enable == TWO_STATE_OFF)
                port_disabled_trap(4, e);
            else
                port_enabled_trap(4, e);
        }
        // The new state is recorded even when the trap was held back; otherwise the old change
        // would be reported once toggling ends.
        p->last_enable = enable;
    }
    if (errors != p->last_error_activity) {
        // Any value other than on counts as errors stopped, including a change to not supported.
        if (errors == TWO_STATE_ON) {
            char info[TRAP_INFO_SIZE] = "";
            ops->getTrapErrorInfo(e, info, sizeof info);
            // The text comes from a replaceable member, so it is terminated here before the trap
            // uses it, whatever that member wrote.
            info[sizeof info - 1] = '\0';
            port_errors_detected_trap(4, e, info);
        } else {
            port_errors_stopped_trap(4, e);
        }
        p->last_error_activity = errors;
    }
    // Only the loss of signal is a link-down trap. Every other move, such as from lock to link up,
    // is a change trap carrying the new state.
    if (link != p->last_link) {
        if (!toggling()) {
            if (link == PORT_LINK_NO_SIGNAL)
                port_link_down_trap(3, e);
            else
                port_link_changed_trap(3, e, static_cast<uint32_t>(link));
        }
        p->last_link = link;
    }
    if (lin != p->last_lin) {
        if (lin == TWO_STATE_ON)
            port_lin_on_trap(4, e);
        else
            port_lin_off_trap(4, e);
        p->last_lin = lin;
    }
    if (loop != p->last_loopback) {
        if (loop == TWO_STATE_ON)
            port_loopback_on_trap(4, e);
        else
            port_loopback_off_trap(p->last_loopback == TWO_STATE_ON ? 4 : 7, e);
        // The off trap goes out at 4 only when the loopback was really on before. A move such as 1
        // to 2, from not supported to off, is raised at 7.
        p->last_loopback = loop;
    }
    // Has to follow the update of last_loopback above, since the time-out works from that recorded
    // value.
    loopback_timeout(e);
    if (select != p->last_select_link) {
        select_link_changed_trap(4, e, static_cast<uint32_t>(select));
        p->last_select_link = select;
    }
    return 0;
}

// Both loopbacks off.
int default_port_hardware_setup(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    const PortOps *ops = ops_of(e);
    // The answers are ignored on purpose of the return value: a port that refuses loopback is
    // already in the wanted state, and setup still reports success.
    ops->setLoopback(e, TWO_STATE_OFF, SET_OP_COMMIT);
    ops->setRemoteLoopback(e, TWO_STATE_OFF, SET_OP_COMMIT);
    return 0;
}

int default_port_get_reg(element *, reg_request *)
{
    return CSL_NO_VALUE;
}

int default_port_set_reg(element *, reg_request *)
{
    return CSL_REFUSED;
}

// ---- PortOps members -------------------------------------------------------------------

int default_port_get_present(element *e, int32_t *value)
{
    *value = 0;
    // Presence is handed out as the raw bit, 0 or 1, not in the 2 and 3 coding used for two-state
    // settings.
    uint32_t bit = 0;
    int rc = bitGet(module_of(e), PORT_PO_PRESENT, e->id, &bit, GET_OP_OPER);
    if (rc == 0)
        *value = static_cast<int32_t>(bit);
    return rc;
}

// The furthest state the signal reached: signal, lock, link; a clear bit
// (a set loss of signal) ends the walk.
int default_port_get_link(element *e, int32_t *value)
{
    // Called only for its type assertion; the returned port is not needed.
    port_of(e);
    element *sl = module_of(e);
    *value = PORT_LINK_NO_SIGNAL;
    // Counts the stages that could be read. Unreadable stages are skipped, so a module may offer
    // only some of them. With signal set, lock unreadable and link clear, the result is signal
    // detect. Only when none can be read is the state "other", returned with the last read's
    // error.
    int readable = 0;
    uint32_t bit = 0;
    if (bitGet(sl, PORT_SD, e->id, &bit, GET_OP_OPER) == 0) {
        if (!bit)
            return 0;
        *value = PORT_LINK_SIGNAL_DETECT;
        readable++;
    }
    if (bitGet(sl, PORT_PLL, e->id, &bit, GET_OP_OPER) == 0) {
        if (!bit)
            return 0;
        *value = PORT_LINK_LOCK;
        readable++;
    }
    if (bitGet(sl, PORT_LINK, e->id, &bit, GET_OP_OPER) == 0) {
        if (!bit)
            return 0;
        *value = PORT_LINK_UP;
        readable++;
    }
    // This bit has the opposite sense: set means the signal is lost. A set bit leaves the state
    // found so far, which is no signal if nothing else was readable, while a clear one is taken as
    // link up.
    int rc = bitGet(sl, PORT_RX_LOS, e->id, &bit, GET_OP_OPER);
    if (rc == 0) {
        if (bit)
            return 0;
        *value = PORT_LINK_UP;
        readable++;
    }
    // A module without a loss-of-signal bit still has the state found above.
    if (readable)
        return 0;
    *value = PORT_LINK_OTHER;
    return rc;
}

int default_port_get_port_code(element *e, int32_t *value)
{
    return port_row_value(e, value, &portcode_row::code);
}

int default_port_get_type(element *e, int32_t *value)
{
    return port_row_value(e, value, &portcode_row::port_type);
}

int default_port_get_connector(element *e, int32_t *value)
{
    return port_row_value(e, value, &portcode_row::connector);
}

int default_port_get_medium(element *e, int32_t *value)
{
    return port_row_value(e, value, &portcode_row::medium);
}

int default_port_get_wavelength(element *e, int32_t *value)
{
    const portcode_row *row = to_port(e)->row;
    *value = row ? static_cast<int32_t>(row->wavelength) : -1;
    return *value;
}

int default_port_get_wavelength_x(element *e, char *buf, int size)
{
    const portcode_row *row = to_port(e)->row;
    double w = row ? row->wavelength : -1.0;
    // A buffer without room is left untouched, not even terminated.
    if (size <= 0)
        return 0;
    // Written as a negation so that a NaN also ends up as "N/A", along with the -1 that stands for
    // a port without a row.
    if (!(w >= 0.0))
        return bounded_text(buf, size, "N/A");
    // Whole numbers are printed without decimals and others with four: 1550 gives "1550" and
    // 1310.5 gives "1310.5000". As with snprintf in general, the returned length can exceed what
    // fitted.
    if (w == std::trunc(w))
        return snprintf(buf, static_cast<size_t>(size), "%d", static_cast<int>(w));
    return snprintf(buf, static_cast<size_t>(size), "%.4f", w);
}

int default_port_get_rxactivity(element *e, int32_t *value)
{
    return port_activity(e, PORT_RX_ACT, value);
}

int default_port_get_txactivity(element *e, int32_t *value)
{
    return port_activity(e, PORT_TX_ACT, value);
}

int default_port_get_erroractivity(element *e, int32_t *value)
{
    // The second bit is a fallback for modules without the first, not an addition: when
    // PORT_ERROR_ACT reads as clear, PORT_RX_AIS is not looked at.
    int rc = port_activity(e, PORT_ERROR_ACT, value);
    return rc ? port_activity(e, PORT_RX_AIS, value) : 0;
}

int default_port_get_collisionactivity(element *e, int32_t *value)
{
    return port_activity(e, PORT_COL_ACT, value);
}

int default_port_get_traperrorinfo(element *, char *buf, int size)
{
    // default_port_poll puts this text in the errors-detected trap for ports that do not supply
    // their own.
    return bounded_text(buf, size, "Ethernet.");
}

int default_port_get_vendor_info(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

int default_port_get_serial_number(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

int default_port_get_revision(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

int default_port_get_cable_test_result(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

int default_port_get_nominal_bit_rate(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, -1);
}

int default_gport_get_speed(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, PORT_SPEED_1G);
}

// Speed and duplex are negotiated, not configured, while auto-negotiation
// is on.
static int speed_or_duplex(element *e, uint32_t func, uint32_t phy_func, int32_t *value, int get_op)
{
    port_of(e);
    if (get_op == GET_OP_ADMIN) {
        uint32_t aneg = 0;
        // The PHY's bit is read only if PORT_ANEG cannot be. The operational state is asked for
        // even though the caller wants the configured value. If neither bit reads, the port counts
        // as not negotiating and the configured speed or duplex is returned.
        if ((bitGet(module_of(e), PORT_ANEG, e->id, &aneg, GET_OP_OPER) == 0 ||
             bitGet(module_of(e), PORT_PHY_ANEG, e->id, &aneg, GET_OP_OPER) == 0) &&
            aneg) {
            *value = TWO_STATE_NOT_SUPPORTED;
            return 0;
        }
    }
    return port_bits_setting(e, {func, phy_func}, value, get_op);
}

int default_port_get_duplex(element *e, int32_t *value, int get_op)
{
    return speed_or_duplex(e, PORT_DUPLEX, PORT_PHY_DUPLEX, value, get_op);
}

int default_port_set_duplex(element *e, int32_t value, int set_op)
{
    // Writes go to PORT_DUPLEX alone; the PHY function is used only as a second source when
    // reading.
    return port_bit_write(e, PORT_DUPLEX, e->id, value, set_op);
}

int default_port_get_speed(element *e, int32_t *value, int get_op)
{
    return speed_or_duplex(e, PORT_SPEED, PORT_PHY_SPEED, value, get_op);
}

int default_port_set_speed(element *e, int32_t value, int set_op)
{
    return port_bit_write(e, PORT_SPEED, e->id, value, set_op);
}

int default_port_get_loopback(element *e, int32_t *value, int get_op)
{
    port *p = port_of(e);
    if (p->nl)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    // A set module-wide loopback switch overrides the port's own. If it is clear or unreadable,
    // the general lookup below still runs, where the port's bit comes before the module's.
    if (get_op == GET_OP_JUMPER) {
        uint32_t bit = 0;
        if (bitGet(module_of(e), SLOT_LOOPBACK, 0, &bit, GET_OP_JUMPER) == 0 && bit) {
            *value = TWO_STATE_ON;
            return 0;
        }
    }
    uint32_t bit = 0;
    if (bitGet(module_of(e), PORT_LOOPBACK, e->id, &bit, get_op) == 0 ||
        bitGet(module_of(e), SLOT_LOOPBACK, 0, &bit, get_op) == 0) {
        *value = two_state(bit);
        return 0;
    }
    return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
}

int default_port_set_loopback(element *e, int32_t value, int set_op)
{
    // Tested before the value, so a port that cannot loop back answers with a refusal even for a
    // malformed value. The write below touches the port's own bit only, never the module-wide one.
    if (to_port(e)->nl)
        return CSL_REFUSED;
    return port_bit_write(e, PORT_LOOPBACK, e->id, value, set_op);
}

int default_port_get_enable(element *e, int32_t *value, int get_op)
{
    return port_bit_setting(e, PORT_ENABLE, value, get_op);
}

int default_port_set_enable(element *e, int32_t value, int set_op)
{
    return port_bit_write(e, PORT_ENABLE, e->id, value, set_op);
}

int default_port_get_autoneg(element *e, int32_t *value, int get_op)
{
    return port_bits_setting(e, {PORT_ANEG, PORT_PHY_ANEG}, value, get_op);
}

int default_port_set_autoneg(element *e, int32_t value, int set_op)
{
    return port_bit_write(e, PORT_ANEG, e->id, value, set_op);
}

// The module-wide LIN bits first, then the port's own.
int default_port_get_lin(element *e, int32_t *value, int get_op)
{
    element *sl = module_of(e);
    uint32_t bit = 0;
    // Module-wide functions are read at index 0, the port's at its number. The first readable one
    // decides, so a clear SLOT_LIN gives off without looking at PORT_LIN.
    if (bitGet(sl, SLOT_LIN, 0, &bit, get_op) == 0 || bitGet(sl, SLOT_LIN_RAW, 0, &bit, get_op) == 0 ||
        bitGet(sl, PORT_LIN, e->id, &bit, get_op) == 0) {
        *value = two_state(bit);
        return 0;
    }
    return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
}

int default_port_set_lin(element *e, int32_t value, int set_op)
{
    element *sl = module_of(e);
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK) {
        // Starts at 1 so that a module whose switch cannot be read leaves LIN changeable; only a
        // switch that reads as 0 blocks it. The switch is tested for support and check requests,
        // not at commit, so a caller has to check first.
        uint32_t dip = 1;
        if (bitGet(sl, SLOT_LIN, 0, &dip, GET_OP_JUMPER) == 0 && dip == 0) {
            if (set_op == SET_OP_CHECK)
                tell_user(e, LIN_FIXED_TEXT);
            return CSL_REFUSED;
        }
    }
    int bit = two_state_bit(value);
    if (bit < 0) {
        if (set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT)
            tell_user(e, LIN_BAD_VALUE_TEXT);
        return CSL_BAD_ARGUMENT;
    }
    uint32_t v = static_cast<uint32_t>(bit);
    // The writes are tried from the narrowest scope outwards and stop at the first success, so the
    // module-wide bits, which concern the other ports too, are touched only if the port has no bit
    // of its own that accepts the value.
    if (bitSet(sl, PORT_LIN, e->id, v, set_op) == 0 || bitSet(sl, SLOT_LIN_RAW, 0, v, set_op) == 0)
        return 0;
    return bitSet(sl, SLOT_LIN, 0, v, set_op);
}

namespace {

// The module's DIP switches that decide LIN for all its ports.
struct dip_switches {
    uint32_t lin = 1;           // 0: LIN fixed off
    uint32_t mng_disabled = 0;  // set: LIN fixed on
};

dip_switches dip_switches_of(element *sl)
{
    // The read results are ignored: the code relies on a failed read leaving the field's initial
    // value, which in both cases means that the switch imposes nothing.
    dip_switches sw;
    bitGet(sl, SLOT_LIN, 0, &sw.lin, GET_OP_JUMPER);
    bitGet(sl, SLOT_MNG_DISABLE, 0, &sw.mng_disabled, GET_OP_JUMPER);
    return sw;
}

}  // namespace

int bothport_get_lin(element *e, int32_t *value, int get_op)
{
    // The switches are consulted whatever the selector, so even a read of the configured value
    // shows what they impose. The first one wins: with lin at 0 and mng_disabled at 1 the answer
    // is off.
    const dip_switches sw = dip_switches_of(module_of(e));
    if (sw.lin == 0) {
        *value = TWO_STATE_OFF;
        return 0;
    }
    if (sw.mng_disabled) {
        *value = TWO_STATE_ON;
        return 0;
    }
    return port_bit_setting(e, PORT_LIN, value, get_op);
}

int bothport_set_lin(element *e, int32_t value, int set_op)
{
    // Unlike default_port_set_lin, this refuses every set operation while a switch fixes LIN,
    // commits included. Only the first switch leaves a message for the user.
    const dip_switches sw = dip_switches_of(module_of(e));
    if (sw.lin == 0) {
        tell_user(e, LIN_FIXED_TEXT);
        return CSL_REFUSED;
    }
    if (sw.mng_disabled)
        return CSL_REFUSED;
    return port_bit_write(e, PORT_LIN, e->id, value, set_op);
}

int default_port_get_aging(element *e, int32_t *value, int get_op)
{
    return port_bit_setting(e, PORT_AGING, value, get_op);
}

int default_port_set_aging(element *e, int32_t value, int set_op)
{
    return port_bit_write(e, PORT_AGING, e->id, value, set_op);
}

int default_port_get_flow_control(element *e, int32_t *value, int get_op)
{
    return port_bit_setting(e, PORT_FLOW_CONTROL, value, get_op);
}

int default_port_set_flow_control(element *e, int32_t value, int set_op)
{
    return port_bit_write(e, PORT_FLOW_CONTROL, e->id, value, set_op);
}

int default_port_get_select_link(element *e, int32_t *value, int get_op)
{
    *value = TWO_STATE_NOT_SUPPORTED;
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    // Relies on the numeric order of the selectors: those above the operational one are answered
    // as not supported, with success.
    if (get_op > GET_OP_OPER)
        return 0;
    uint32_t bit = 0;
    // A set bit means channel A is the active one. An unreadable bit is still a success for the
    // configured and operational reads, with the value left at not supported.
    if (bitGet(module_of(e), PORT_ACTIVE_CHANNEL_A, e->id, &bit, get_op) == 0)
        *value = two_state(bit);
    else if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;  // no switch imposes the channel
    return 0;
}

int default_port_set_select_link(element *e, int32_t value, int set_op)
{
    return port_bit_write(e, PORT_ACTIVE_CHANNEL_A, e->id, value, set_op);
}

int default_port_get_preferred(element *e, int32_t *value, int get_op)
{
    element *sl = module_of(e);
    uint32_t bit = 0;
    if (bitGet(sl, PORT_PREFERRED, e->id, &bit, get_op))
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    // Starts at 1 so that a module without a mode bit reports the port's own preference. When the
    // mode reads as 0, a port whose bit is 1 is still reported as off, because the preference has
    // no effect then.
    uint32_t revertive = 1;
    if (bitGet(sl, SLOT_REVERTIVE_MODE, 0, &revertive, get_op) == 0 && revertive == 0)
        *value = TWO_STATE_OFF;
    else
        *value = two_state(bit);
    return 0;
}

int port_other_preferred(element *e, int get_op)
{
    element *sl = e->parent;
    const ElementOps *sops = sl ? sl->ops : nullptr;
    // Only the module knows which ports form a group; without that function no port counts as a
    // competitor.
    if (!sops || !sops->kid_same_group)
        return 0;
    for (list_head *it = sl->children.next; it != &sl->children; it = it->next) {
        element *other = list_entry(it, element, siblings);
        if (other->id == e->id || !sops->kid_same_group(sl, TAG_PORT_PREFERRED, e, other))
            continue;
        int32_t preferred = 0;
        int rc;
        {
            // The lock covers just this one read and is released before the next sibling is
            // examined.
            ro_tree_read_locked lock;
            rc = csl_integer_get(&other->loc, TAG_PORT_PREFERRED, &preferred, get_op);
        }
        if (rc == 0 && preferred == TWO_STATE_ON)
            return 1;
    }
    return 0;
}

int default_port_set_preferred(element *e, int32_t value, int set_op)
{
    // The cached answer is used when there is one; otherwise the element is asked, and one that
    // cannot answer counts as not manageable.
    bool manageable = (e->flags & ELEM_MANAGEABLE_CACHED) ? (e->flags & ELEM_MANAGEABLE) != 0
                      : e->ops && e->ops->get_manageable ? e->ops->get_manageable(e) != 0
                                                         : false;
    if (!manageable)
        return CSL_REFUSED;
    int bit = two_state_bit(value);
    // A bad value is answered as a refusal here, not with the CSL_BAD_ARGUMENT that port_bit_write
    // gives.
    if (bit < 0)
        return CSL_REFUSED;
    element *sl = module_of(e);
    // The support request serves as a probe, so the mode is written only on modules that have the
    // bit, and only at commit.
    if (set_op == SET_OP_COMMIT && bitSet(sl, SLOT_REVERTIVE_MODE, 0, 1, SET_OP_SUPPORTED) == 0) {
        // Setting a preference turns revertive mode on. Clearing one turns it off only if no other
        // port of the group is configured as preferred: with ports 1 and 2 both preferred,
        // clearing port 1 keeps the mode at 1, and clearing port 2 afterwards makes it 0.
        uint32_t revertive = bit ? 1u : static_cast<uint32_t>(port_other_preferred(e, GET_OP_ADMIN));
        bitSet(sl, SLOT_REVERTIVE_MODE, 0, revertive, SET_OP_COMMIT);
    }
    // The caller's answer comes from this write alone; the result of the mode write is dropped.
    return bitSet(sl, PORT_PREFERRED, e->id, static_cast<uint32_t>(bit), set_op);
}

int default_port_get_redundant_tx_mode(element *e, int32_t *value, int get_op)
{
    // Despite its SLOT_ prefix this function is indexed by the port number, and the setter below
    // uses the same index.
    return port_bit_setting(e, SLOT_REDUNDANT_TX_MODE, value, get_op);
}

int default_port_set_redundant_tx_mode(element *e, int32_t value, int set_op)
{
    return port_bit_write(e, SLOT_REDUNDANT_TX_MODE, e->id, value, set_op);
}

int default_port_get_revertive(element *e, int32_t *value)
{
    element *sl = module_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    uint32_t bit = 0;
    // Only whether this bit can be read matters here; its value is not used. A port without a
    // selectable channel stays at not supported.
    int rc = bitGet(sl, PORT_ACTIVE_CHANNEL_A, e->id, &bit, GET_OP_OPER);
    if (rc)
        return rc;
    uint32_t preferred = 0;
    if ((rc = bitGet(sl, PORT_PREFERRED, e->id, &preferred, GET_OP_OPER)) != 0) {
        *value = TWO_STATE_OFF;
        return rc;
    }
    uint32_t revertive = 0;
    // The module's own mode bit decides if it exists. Without one the mode is deduced: on if this
    // port or, failing that, another in its group is preferred.
    if (bitGet(sl, SLOT_REVERTIVE_MODE, 0, &revertive, GET_OP_OPER) == 0)
        *value = two_state(revertive);
    else
        *value = preferred || port_other_preferred(e, GET_OP_OPER) ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

// A changed pluggable is acknowledged at once.
int default_port_get_changed(element *e, int32_t *value)
{
    element *sl = module_of(e);
    uint32_t changed = 0;
    if (bitGet(sl, PORT_SFP_CHANGED, e->id, &changed, GET_OP_OPER))
        return -1;
    *value = static_cast<int32_t>(changed);
    if (changed == 1) {
        // Reading therefore changes the module. The value was stored beforehand, so this caller
        // still gets 1, and the flush pushes the acknowledgement out instead of leaving it
        // pending.
        bitSet(sl, PORT_SFP_CHANGED, e->id, 1, SET_OP_COMMIT);
        generic_reg_flush(sl);
    }
    return 0;
}

int default_port_get_rm_chassis(element *e, int32_t *value, int get_op)
{
    return rm_number(e, value, get_op, 0, to_port(e)->rm_chassis);
}

int default_port_set_rm_chassis(element *e, int32_t value, int set_op)
{
    return rm_store(e, value, set_op, &to_port(e)->rm_chassis);
}

int default_port_get_rm_slot(element *e, int32_t *value, int get_op)
{
    return rm_number(e, value, get_op, 1, to_port(e)->rm_slot);
}

int default_port_set_rm_slot(element *e, int32_t value, int set_op)
{
    return rm_store(e, value, set_op, &to_port(e)->rm_slot);
}

int default_port_get_rm_port(element *e, int32_t *value, int get_op)
{
    return rm_number(e, value, get_op, 2, to_port(e)->rm_port);
}

int default_port_set_rm_port(element *e, int32_t value, int set_op)
{
    return rm_store(e, value, set_op, &to_port(e)->rm_port);
}

int default_port_get_clear_type(element *e, int32_t *value)
{
    return default_element_get_clear_type(e, value);
}

// Clearing a port's type makes its module set up again at the next detection.
int default_port_set_clear_type(element *e, int32_t value, int set_op)
{
    if (set_op != SET_OP_COMMIT)
        return default_element_set_clear_type(e, value, set_op);
    // The commit only marks the port and, where the hook exists, its module; the work itself is
    // left to detection. The other set operations go to the common element handling.
    e->flags |= ELEM_TYPE_CLEARED;
    element *sl = e->parent;
    if (sl && sl->ops && sl->ops->clear_mark)
        sl->ops->clear_mark(sl);
    return 0;
}

int default_port_set_toggle_mode(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_set_transmit_unmapped(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_set_mapping_type(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// The protocol in use follows from speed and connector.
int default_port_get_proto_selection(element *e, int32_t *value, int get_op)
{
    switch (get_op) {
    case GET_OP_ADMIN:
        return NOT_IN_CSL;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        break;
    }
    const PortOps *ops = ops_of(e);
    // Both start at 1, a value no case below matches, because the getters' results are ignored. An
    // unknown speed then gives protocol 0, and an unknown connector counts as not RJ45.
    int32_t speed = 1;
    int32_t connector = 1;
    ops->getSpeed(e, &speed, get_op);
    ops->getConnector(e, &connector);
    bool rj45 = connector == CONNECTOR_RJ45;
    // The connector splits the lower speeds into two protocols each: at 1G an RJ45 connector (5)
    // gives 36 and any other gives 35. At 10G it makes no difference.
    switch (speed) {
    case 2:
        *value = rj45 ? 31 : 32;
        break;
    case 3:
        *value = rj45 ? 33 : 34;
        break;
    case PORT_SPEED_1G:
        *value = rj45 ? 36 : 35;
        break;
    case PORT_SPEED_10G:
        *value = 39;
        break;
    default:
        *value = 0;
        break;
    }
    return 0;
}

// Protocol p is bit 7 - p % 8 of byte p / 8: the one in use and every one
// the port would accept.
int default_port_get_proto_capabilities(element *e, MIB_OctetString *caps, int)
{
    // The signed view rejects a length of zero and also one too large for an int32_t, before the
    // memset below trusts it.
    if (static_cast<int32_t>(caps->max_len) <= 0)
        return -1;
    memset(caps->data, 0, caps->max_len);
    const PortOps *ops = ops_of(e);
    int32_t in_use = 0;
    // Protocol 36, for instance, goes to byte 4 as 0x80 >> 4, which is 0x08. The length is
    // compared as well, since a short buffer may not reach that byte.
    if (ops->getProto(e, &in_use, GET_OP_OPER) == 0 && in_use >= 1 && in_use <= MAX_PROTO &&
        static_cast<uint32_t>(in_use / 8) < caps->max_len)
        caps->data[in_use / 8] |= static_cast<uint8_t>(0x80 >> (in_use % 8));
    uint32_t walked = 0;
    for (int p = 0; p <= MAX_PROTO; p++) {
        uint32_t byte = static_cast<uint32_t>(p / 8);
        if (byte >= caps->max_len)
            break;
        walked = byte + 1;
        // The check operation serves as a question to the port about each protocol. Number 0 is
        // not asked about, but its bit position stays reserved.
        if (p != 0 && ops->setProto(e, p, SET_OP_CHECK) == 0)
            caps->data[byte] |= static_cast<uint8_t>(0x80 >> (p % 8));
    }
    // The length follows the bytes visited, not the bits set: a buffer of 4 bytes stops the loop
    // at protocol 32 and reports 4, and one of 10 or more reports 10.
    caps->cur_len = walked ? std::min(walked, PROTO_BYTES_MAX) : 1;
    return 0;
}

int default_port_get_counters_state(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = to_port(e)->history.stats ? COUNTERS_COUNTING : COUNTERS_NOT_SUPPORTED;
    return 0;
}

// Clearing zeroes the counters; the block's head stays.
int default_port_set_counters_state(element *e, int32_t, int set_op)
{
    port_stats *stats = to_port(e)->history.stats;
    // The range test relies on the numeric order of the set operations. The requested value is
    // ignored, so any accepted request that reaches the cache or commit stage clears the counters.
    if (!stats || set_op < SET_OP_SUPPORTED || set_op > SET_OP_RESTORE_DEFAULT)
        return CSL_REFUSED;
    if (set_op == SET_OP_CACHE || set_op == SET_OP_COMMIT)
        memset(stats->counters, 0, sizeof stats->counters);
    return 0;
}

int default_port_get_stats(element *e, uint8_t *buf)
{
    const port_stats *stats = to_port(e)->history.stats;
    if (!stats)
        return -1;
    // Copies the whole block, head included, so the buffer must hold at least sizeof(port_stats)
    // bytes.
    memcpy(buf, stats, sizeof *stats);
    return 0;
}

int default_port_get_cross_connect(element *e, int32_t *value, int get_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    if (get_op == GET_OP_ADMIN)
        return NOT_IN_CSL;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = (e->flags & ELEM_XP_MAPPING) ? CROSS_CONNECT_ON : CROSS_CONNECT_OFF;
    return 0;
}

int default_port_set_cross_connect(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_linked(element *e, int32_t *value)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    int32_t link = 0;
    int rc = ops_of(e)->getLink(e, &link);
    // Any stage from signal detect upwards counts as linked, while "other" does not. The value is
    // written even when getLink fails, so the return code has to be checked too.
    bool linked = link == PORT_LINK_SIGNAL_DETECT || link == PORT_LINK_UP || link == PORT_LINK_LOCK;
    *value = linked ? LINKED_YES : LINKED_NO;
    return rc;
}

// Not operational while disabled or looped back.
int default_port_get_operational(element *e, int32_t *value)
{
    *value = PORT_OPERATIONAL;
    int32_t enable = 0;
    // A port whose enable state cannot be read, or is not supported, is treated as enabled and
    // goes on to the loopback test.
    if (ops_of(e)->getEnable(e, &enable, GET_OP_OPER) == 0 && enable != TWO_STATE_NOT_SUPPORTED &&
        enable != TWO_STATE_ON) {
        *value = PORT_NOT_OPERATIONAL;
        return 0;
    }
    int32_t loop = 0;
    int rc = ops_of(e)->getLoopback(e, &loop, GET_OP_OPER);
    if (rc)
        return rc;
    *value = loop == TWO_STATE_NOT_SUPPORTED || loop == TWO_STATE_OFF ? PORT_OPERATIONAL : PORT_NOT_OPERATIONAL;
    return 0;
}

int default_port_get_value(element *, MIB_OctetString *value, int)
{
    MIB_Array_clear(value);
    return 0;
}

int default_port_get_auto_neg_ad(element *, MIB_OctetString *value, int get_op)
{
    return fixed_empty_array(value, get_op);
}

int default_port_set_auto_neg_ad(element *, const MIB_OctetString *, int)
{
    return CSL_REFUSED;
}

int default_port_get_auto_neg_editable(element *, MIB_OctetString *value, int get_op)
{
    return fixed_empty_array(value, get_op);
}

int default_port_set_channel_row(element *, const OsaChannelRow *, int)
{
    return CSL_REFUSED;
}

int default_port_get_pump_power(element *, int32_t *value, int)
{
    *value = -1;
    return CSL_NO_VALUE;
}

int default_port_get_reflection(element *, int32_t *value)
{
    *value = PORT_NO_REFLECTION;
    return CSL_NO_VALUE;
}

int default_port_get_pluggables_data(element *, int, int, uint8_t *, int)
{
    return 0;
}

// Writes the pluggable's memory: page 0 is device 0x50, page 2 device 0x51.
int default_port_set_pluggables_data(element *e, int page, int offset, const uint8_t *data, int length)
{
    static const char fn[] = "default_port_set_pluggables_data";
    if (length < 1)
        return 0;
    if (page != 0 && page != 2) {
        sbmlog(3, nullptr, "%s: %s only supports page 0 or 2", e->loc.text, fn);
        return 0;
    }
    if (offset < 0 || offset >= PLUGGABLE_PAGE_SIZE) {
        sbmlog(3, nullptr, "%s: %s bad offset %d", e->loc.text, fn, offset);
        return 0;
    }
    // The offset is already known to be 0 to 255, so the subtraction yields 1 to 256. At offset
    // 250 a length of 6 still fits and 7 is turned down. This also bounds the copy into the local
    // buffer below.
    if (length > PLUGGABLE_PAGE_SIZE - offset) {  // the last byte, without overflowing
        sbmlog(3, nullptr, "%s: %s bad offset+len %d+%d", e->loc.text, fn, offset, length);
        return 0;
    }
    uint8_t bytes[PLUGGABLE_PAGE_SIZE];
    memcpy(bytes, data, static_cast<size_t>(length));
    i2c_cmd request = {
        .flags = I2C_F_WRITE,
        .dev = page == 0 ? PLUGGABLE_DEV_PAGE0 : PLUGGABLE_DEV_PAGE2,
        .offset = offset,
        .len = static_cast<uint32_t>(length),
        .target = TARGET_BACKPLANE,
        .data = bytes,
    };
    // The connection is opened for this port's number and must be closed again whatever the
    // transfer returns, so the result is kept and returned only after con_close.
    con_open(e, static_cast<uint32_t>(e->id));
    int rc = generic_i2c(e, &request);
    con_close();
    return rc;
}

// The result is left exactly as the caller prepared it.
void default_port_get_ddiag(element *, ddiag_result *)
{
}

int default_port_get_tx_beaconing(element *)
{
    return 0;
}

int default_port_get_rx_beaconing(element *e)
{
    // Starts at "other" so that a failed read is not mistaken for a missing signal. The last
    // polled state counts as well, so a port whose signal has just returned still answers true
    // until the next poll records it.
    int32_t link = PORT_LINK_OTHER;
    ops_of(e)->getLink(e, &link);
    return link == PORT_LINK_NO_SIGNAL || to_port(e)->last_link == PORT_LINK_NO_SIGNAL;
}
