// The debug driver's meta-MIB variables: every value is accepted and each
// set is only logged, so that the variables' paths can be tried without a
// module that has them.
#include "sbtd/csl/metamib.h"

#include "libtagtree/tagtree.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"

#include <syslog.h>

namespace {

// Joins seven variable ids to setters that change nothing. Each setter passes its own name to one
// of two shared bodies, and these differ in the member of the argument they read: the word for the
// enum variables, the float for the power thresholds. The type in a table row therefore has to fit
// the body behind its setter. No state is kept, so a value set here shows up in the log alone.
constexpr uint32_t VAR_EQUALIZATION = 9;
constexpr uint32_t VAR_DE_EMPHASIS = 10;
constexpr uint32_t VAR_SWING = 11;
constexpr uint32_t VAR_TX_POWER_LOW = 16;
constexpr uint32_t VAR_TX_POWER_HIGH = 17;
constexpr uint32_t VAR_RX_POWER_LOW = 18;
constexpr uint32_t VAR_RX_POWER_HIGH = 19;

constexpr const char *DEBUG_NAME = "x";  // the placeholder element name

int debug_set_enum(const char *func, metamib_arg value, int set_op)
{
    // A support probe may come without a value, so it is answered before the argument is read.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // The other operations are logged alike and told apart by name. metamib_set_op_name stops the
    // daemon on a code outside 0-4, so set_op must be a valid one.
    sbmlog(LOG_DEBUG, nullptr, "%s: set %s=%d %s\n", func, DEBUG_NAME, static_cast<int>(value.word),
           metamib_set_op_name(set_op));
    return 0;
}

int debug_set_float(const char *func, metamib_arg value, int set_op)
{
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    sbmlog(LOG_DEBUG, nullptr, "%s: set %s=%f %s\n", func, DEBUG_NAME, static_cast<double>(value.f),
           metamib_set_op_name(set_op));
    return 0;
}

int debug_set_equalization(element *, metamib_arg value, int set_op)
{
    return debug_set_enum("debug_set_equalization", value, set_op);
}

int debug_set_de_emphasis(element *, metamib_arg value, int set_op)
{
    return debug_set_enum("debug_set_de_emphasis", value, set_op);
}

int debug_set_swing(element *, metamib_arg value, int set_op)
{
    return debug_set_enum("debug_set_swing", value, set_op);
}

int debug_set_link_threshhold_tx_power_low(element *, metamib_arg value, int set_op)
{
    return debug_set_float("debug_set_link_threshhold_tx_power_low", value, set_op);
}

int debug_set_link_threshhold_tx_power_high(element *, metamib_arg value, int set_op)
{
    return debug_set_float("debug_set_link_threshhold_tx_power_high", value, set_op);
}

int debug_set_link_threshhold_rx_power_low(element *, metamib_arg value, int set_op)
{
    return debug_set_float("debug_set_link_threshhold_rx_power_low", value, set_op);
}

int debug_set_link_threshhold_rx_power_high(element *, metamib_arg value, int set_op)
{
    return debug_set_float("debug_set_link_threshhold_rx_power_high", value, set_op);
}

}  // namespace

// The row with id 0 ends the list for whoever walks it; a new variable goes above it.
const metamib_var metamib_debug_driver[] = {
    {.id = VAR_EQUALIZATION, .type = TYPE_Enum, .set = debug_set_equalization},
    {.id = VAR_DE_EMPHASIS, .type = TYPE_Enum, .set = debug_set_de_emphasis},
    {.id = VAR_SWING, .type = TYPE_Enum, .set = debug_set_swing},
    {.id = VAR_TX_POWER_LOW, .type = TYPE_Float, .set = debug_set_link_threshhold_tx_power_low},
    {.id = VAR_TX_POWER_HIGH, .type = TYPE_Float, .set = debug_set_link_threshhold_tx_power_high},
    {.id = VAR_RX_POWER_LOW, .type = TYPE_Float, .set = debug_set_link_threshhold_rx_power_low},
    {.id = VAR_RX_POWER_HIGH, .type = TYPE_Float, .set = debug_set_link_threshhold_rx_power_high},
    {.id = 0, .type = 0, .set = nullptr},
};
