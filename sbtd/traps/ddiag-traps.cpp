// The digital-diagnostics threshold traps of pluggable transceivers and
// their dispatcher.
#include "sbtd/traps/trap-raise.h"
#include "sbtd/traps/traps.h"

#include "libhearth/hearth.h"

#include <syslog.h>

#include <iterator>

namespace {

// Trap ids of one quantity: below the low threshold, above the high one,
// back inside.
struct dd_quantity {
    // Raised for DD_BELOW_LOW, with value, threshold and level bound.
    uint32_t low;
    uint32_t high;
    // Raised for the remaining state, with the value alone.
    uint32_t ok;
};

// By quantity (DD_TEMPERATURE ... DD_RX_POWER).
constexpr dd_quantity DD_TRAPS[] = {
    {24, 25, 45},  // temperature
    {32, 33, 49},  // supply voltage
    {30, 31, 48},  // bias current
    {28, 29, 47},  // transmit power
    {26, 27, 46},  // receive power
};
// gen_dd_trap indexes the table directly by quantity, so its five rows must match the codes 0 to
// DD_RX_POWER (4). The check covers the number of rows, not their order.
static_assert(std::size(DD_TRAPS) == DD_RX_POWER + 1);

// Shared tail of the too-low and too-high traps: level goes out as the integer parameter, the
// reading and the threshold it crossed as real ones, in that order.
void dd_threshold_trap(uint32_t id, int severity, element *port, float value, float threshold, uint32_t level)
{
    // The cast is needed because braces refuse a narrowing from uint32_t to int32_t.
    trap_params p{.n = {static_cast<int32_t>(level)}};
    p.real[0] = value;
    p.real[1] = threshold;
    raise_trap(id, severity, port, p);
}

void dd_ok_trap(uint32_t id, int severity, element *port, float value)
{
    raise_trap(id, severity, port, {.real = {static_cast<double>(value)}});
}

}  // namespace

// Turns a threshold event into its trap. The table row gives the id; the state picks low, high or
// ok; the severity picks the level. LOG_WARNING gives a warning level, whatever else gives an
// alarm level, so receive power below low at severity 4 raises trap 26 with DD_LEVEL_LOW_WARNING
// and at severity 3 with DD_LEVEL_LOW_ALARM.
void gen_dd_trap(element *port, const dd_trap_record *ev, int severity)
{
    // Must come before the table lookup: quantity 5 would read past the last row, and an unknown
    // state would fall into the default branch and be reported as ok.
    SB_BUG(ev->quantity > DD_RX_POWER || ev->state > DD_ABOVE_HIGH);
    const dd_quantity &q = DD_TRAPS[ev->quantity];
    // LOG_PRI drops the facility bits, so 132 (128 | 4) still counts as a warning.
    bool warning = LOG_PRI(severity) == LOG_WARNING;
    switch (ev->state) {
    case DD_BELOW_LOW:
        dd_threshold_trap(q.low, severity, port, ev->value, ev->threshold,
                          warning ? DD_LEVEL_LOW_WARNING : DD_LEVEL_LOW_ALARM);
        break;
    case DD_ABOVE_HIGH:
        dd_threshold_trap(q.high, severity, port, ev->value, ev->threshold,
                          warning ? DD_LEVEL_HIGH_WARNING : DD_LEVEL_HIGH_ALARM);
        break;
    default:
        // The record's threshold is not passed on; an ok trap has no place for it.
        dd_ok_trap(q.ok, severity, port, ev->value);
        break;
    }
}

// This and the builders below take the level from the caller and do not compare it with the
// severity, unlike gen_dd_trap. Their ids repeat those in DD_TRAPS, so a changed id must be
// changed in both places.
void port_temp_too_low_trap(int severity, element *port, float value, float threshold, uint32_t level)
{
    dd_threshold_trap(24, severity, port, value, threshold, level);
}

void port_temp_too_high_trap(int severity, element *port, float value, float threshold, uint32_t level)
{
    dd_threshold_trap(25, severity, port, value, threshold, level);
}

void port_temp_ok_trap(int severity, element *port, float value)
{
    dd_ok_trap(45, severity, port, value);
}

void port_rx_power_too_low_trap(int severity, element *port, float value, float threshold, uint32_t level)
{
    dd_threshold_trap(26, severity, port, value, threshold, level);
}

void port_rx_power_too_high_trap(int severity, element *port, float value, float threshold, uint32_t level)
{
    dd_threshold_trap(27, severity, port, value, threshold, level);
}

void port_rx_power_ok_trap(int severity, element *port, float value)
{
    dd_ok_trap(46, severity, port, value);
}

void port_tx_power_too_low_trap(int severity, element *port, float value, float threshold, uint32_t level)
{
    dd_threshold_trap(28, severity, port, value, threshold, level);
}

void port_tx_power_too_high_trap(int severity, element *port, float value, float threshold, uint32_t level)
{
    dd_threshold_trap(29, severity, port, value, threshold, level);
}

void port_tx_power_ok_trap(int severity, element *port, float value)
{
    dd_ok_trap(47, severity, port, value);
}

void port_amps_too_low_trap(int severity, element *port, float value, float threshold, uint32_t level)
{
    dd_threshold_trap(30, severity, port, value, threshold, level);
}

void port_amps_too_high_trap(int severity, element *port, float value, float threshold, uint32_t level)
{
    dd_threshold_trap(31, severity, port, value, threshold, level);
}

void port_amps_ok_trap(int severity, element *port, float value)
{
    dd_ok_trap(48, severity, port, value);
}

void port_volts_too_low_trap(int severity, element *port, float value, float threshold, uint32_t level)
{
    dd_threshold_trap(32, severity, port, value, threshold, level);
}

void port_volts_too_high_trap(int severity, element *port, float value, float threshold, uint32_t level)
{
    dd_threshold_trap(33, severity, port, value, threshold, level);
}

void port_volts_ok_trap(int severity, element *port, float value)
{
    dd_ok_trap(49, severity, port, value);
}
