// The threshold traps of pluggable diagnostics: each alarm or warning flag
// of the decoded record is trapped once while it stays raised, and a
// back-to-normal trap follows when it clears.  The port's trapScoreboard
// keeps the severity of what was reported per flag; the pluggable port
// driver clears it when the pluggable goes.
#include "sbtd/core/port_ops.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/traps/traps.h"
#include "libhearth/hearth.h"

#include <syslog.h>

#include <iterator>

namespace {

constexpr int32_t TOGGLE_MODE_ENABLED = 3;  // tqsTorvPortToggleMode
constexpr uint8_t REPORTED_NONE = 0;

// The record's block of each trap quantity.
constexpr int DD_BLOCK_OF[] = {DDIAG_TEMPERATURE, DDIAG_VCC, DDIAG_BIAS, DDIAG_TX_POWER, DDIAG_RX_POWER};

}  // namespace

constexpr dd_trap_row dd_trap_table[] = {
    {DD_TEMPERATURE, "Temp Too High", 0, 7, nullptr},
    {DD_TEMPERATURE, "Temp Too Low", 0, 6, nullptr},
    {DD_SUPPLY_VOLTAGE, "Volts Too High", 0, 5, nullptr},
    {DD_SUPPLY_VOLTAGE, "Volts Too Low", 0, 4, nullptr},
    {DD_BIAS_CURRENT, "Bias Too High", 0, 3, nullptr},
    {DD_BIAS_CURRENT, "Bias Too Low", 0, 2, dd_tx_muted},
    {DD_TX_POWER, "Tx Power Too High", 0, 1, nullptr},
    {DD_TX_POWER, "Tx Power Too Low", 0, 0, dd_tx_muted},
    {DD_RX_POWER, "Rx Power Too High", 1, 7, nullptr},
    {DD_RX_POWER, "Rx Power Too Low", 1, 6, dd_rx_muted},
    {DD_TRAP_END, nullptr, 0, 0, nullptr},
};

namespace {

// Every row's flag has its own scoreboard entry and its quantity a block.
constexpr bool dd_trap_table_fits()
{
    for (const dd_trap_row *r = dd_trap_table; r->quantity != DD_TRAP_END; r++)
        if (r->byte * 8 + r->bit >= SG_TRAP_SCOREBOARD_SIZE || r->quantity >= std::size(DD_BLOCK_OF))
            return false;
    return true;
}
static_assert(dd_trap_table_fits());

void dd_raise(element *e, const dd_trap_row *row, uint32_t kind, float value, float limit, int severity)
{
    dd_trap_record ev{.quantity = row->quantity, .state = kind, .reserved = 0, .value = value, .threshold = limit};
    gen_dd_trap(e, &ev, severity);
}

void dd_do_a_trap(element *e, const ddiag_record *r, const dd_trap_row *row)
{
    const ddiag_block &b = r->block[DD_BLOCK_OF[row->quantity]];
    uint8_t &reported = to_port(e)->history.trapScoreboard[row->byte * 8 + row->bit];
    bool alarm = (r->alarm[row->byte] >> row->bit) & 1;
    bool warning = (r->warning[row->byte] >> row->bit) & 1;
    if (!alarm && !warning) {
        if (reported != REPORTED_NONE)
            dd_raise(e, row, DD_INSIDE, b.value, 0.0f, reported);
        reported = REPORTED_NONE;
        return;
    }
    // A condition stays reported under its first severity until it clears.
    if (reported != REPORTED_NONE || (row->muted && row->muted(e)))
        return;
    bool high = row->bit % 2 == 1;
    uint32_t kind = high ? DD_ABOVE_HIGH : DD_BELOW_LOW;
    int severity = alarm ? LOG_ERR : LOG_WARNING;
    float limit = alarm ? (high ? b.high_alarm : b.low_alarm) : (high ? b.high_warning : b.low_warning);
    if (high ? b.value <= limit : b.value >= limit) {
        // Already back inside: worth a line, not a trap, and looked at again.
        sbmlog(severity, nullptr, "%s: Transient %s %s, %.3f is back %s limit %.3f\n", e->loc.text, row->name,
               alarm ? "Alarm" : "Warning", static_cast<double>(b.value), high ? "below" : "above",
               static_cast<double>(limit));
        return;
    }
    dd_raise(e, row, kind, b.value, limit, severity);
    reported = static_cast<uint8_t>(severity);
}

}  // namespace

void port_dd_traps(element *e, ddiag_record *r)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    if (!r->flags_implemented)
        return;
    for (const dd_trap_row *row = dd_trap_table; row->quantity != DD_TRAP_END; row++)
        dd_do_a_trap(e, r, row);
}

namespace {

bool dd_link_toggling(element *e)
{
    int32_t mode = 0;
    return to_port(e)->port_ops->getToggleMode(e, &mode, GET_OP_OPER) == 0 && mode == TOGGLE_MODE_ENABLED;
}

}  // namespace

bool dd_tx_muted(element *e)
{
    return to_port(e)->port_ops->getTxBeaconing(e) != 0 || dd_link_toggling(e);
}

bool dd_rx_muted(element *e)
{
    return to_port(e)->port_ops->getRxBeaconing(e) != 0 || dd_link_toggling(e);
}
