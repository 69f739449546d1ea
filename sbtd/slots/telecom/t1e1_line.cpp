// The T1/E1 line settings shared by the converter and the fibre extender.
#include "sbtd/slots/telecom/t1e1_line.h"

#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"

namespace {

// Reads and writes one register field for each setting, always on the parent slot with the port's
// number as the index. The slot's line type jumper is read anew on each cable length or error
// select call and decides which values are legal and, for the length, which field holds them.
// Setters test manageability first, then the value, and answer 0 without writing unless the
// operation is the commit. A field that cannot be read mostly answers -1, with one exception in
// the E1 cable length.
constexpr int32_t T1E1_LINE_FIBRE2 = 2, T1E1_LINE_FIBRE3 = 3;  // the trunks, ports 1 and 4 copper
constexpr int32_t T1E1_LINE_MDI = 2, T1E1_LINE_MDIX = 3;
constexpr int32_t T1E1_LINE_ERR_BPV = 2, T1E1_LINE_ERR_CV = 3, T1E1_LINE_ERR_PRBS = 4;

element *t1e1_line_slot(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    SB_ASSERT(port->parent && port->parent->type == ELEMENT_SLOT);
    return port->parent;
}

// 1 E1, 0 T1, -1 when the jumper does not read.
int t1e1_line_is_e1(element *slot)
{
    uint32_t e1 = 0;
    if (bitGet(slot, SLOT_TDM_IF, 0, &e1, GET_OP_JUMPER) != 0)
        return -1;
    return e1 ? 1 : 0;
}

int t1e1_line_commit(element *slot, uint32_t func, int32_t idx, uint32_t value)
{
    return bitSet(slot, func, idx, value, SET_OP_COMMIT) == 0 ? 0 : -1;
}

}  // namespace

int t1e1_line_get_cable_len(element *port, int32_t *value, int get_op)
{
    element *sl = t1e1_line_slot(port);
    int e1 = t1e1_line_is_e1(sl);
    if (e1 < 0)
        return -1;
    uint32_t v = 0;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        // The module's default is its DIP switch.
        if (bitGet(sl, PORT_RX_SENS, port->id, &v, GET_OP_JUMPER) != 0)
            return -1;
        // The switch gives just the two ends of the range: on T1 a 1 answers 2 and a 0 answers 6,
        // never a length between them.
        if (e1)
            *value = v ? T1E1_LEN_SHORT : T1E1_LEN_LONG;
        else
            *value = v ? T1E1_LEN_133 : T1E1_LEN_655;
        return 0;
    }
    *value = TWO_STATE_NOT_SUPPORTED;
    if (get_op != GET_OP_ADMIN && get_op != GET_OP_OPER)
        return 0;
    if (e1) {
        // An unreadable field on E1 leaves the not-supported value set above and answers 0, while
        // the T1 path below answers -1.
        if (bitGet(sl, PORT_RX_SENS, port->id, &v, get_op) != 0)
            return 0;
        *value = v ? T1E1_LEN_SHORT : T1E1_LEN_LONG;
        return 0;
    }
    // Codes above 4 must be stopped here: code 5 would give 2 + 5 = 7, which is T1E1_LEN_SHORT, an
    // E1 value.
    if (bitGet(sl, PORT_CABLE_LEN, port->id, &v, get_op) != 0 || v > T1E1_CABLE_LEN_MAX)
        return -1;
    *value = T1E1_LEN_133 + static_cast<int32_t>(v);
    return 0;
}

int t1e1_line_set_cable_len(element *port, int32_t value, int set_op)
{
    element *sl = t1e1_line_slot(port);
    if (!is_manageable(port))
        return CSL_REFUSED;
    int e1 = t1e1_line_is_e1(sl);
    if (e1 < 0)
        return -1;
    // The two ranges do not overlap, so 2 to 6 is refused on E1 and 7 or 8 on T1.
    bool ok = e1 ? value == T1E1_LEN_SHORT || value == T1E1_LEN_LONG : value >= T1E1_LEN_133 && value <= T1E1_LEN_655;
    if (!ok)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (e1)
        return t1e1_line_commit(sl, PORT_RX_SENS, port->id, value == T1E1_LEN_SHORT ? 1 : 0);
    // The range test above keeps the difference from going negative before the cast; value 4 is
    // stored as code 2.
    return t1e1_line_commit(sl, PORT_CABLE_LEN, port->id, static_cast<uint32_t>(value - T1E1_LEN_133));
}

int t1e1_line_get_termination(element *port, int32_t *value, int get_op)
{
    element *sl = t1e1_line_slot(port);
    if (get_op < GET_OP_DEFAULT || get_op > GET_OP_OPER)
        return -1;
    // The field has no default of its own, so a default request reads the jumper.
    int op = get_op == GET_OP_DEFAULT ? GET_OP_JUMPER : get_op;
    uint32_t v = 0;
    if (bitGet(sl, PORT_TERMINATION, port->id, &v, op) != 0)
        return -1;
    *value = v ? T1E1_OHM120 : T1E1_OHM100;
    return 0;
}

int t1e1_line_set_termination(element *port, int32_t value, int set_op)
{
    element *sl = t1e1_line_slot(port);
    if (!is_manageable(port) || (value != T1E1_OHM120 && value != T1E1_OHM100))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return t1e1_line_commit(sl, PORT_TERMINATION, port->id, value == T1E1_OHM120 ? 1 : 0);
}

int t1e1_line_get_mdi_pinout(element *port, int32_t *value, int get_op)
{
    element *sl = t1e1_line_slot(port);
    if (port->id == T1E1_LINE_FIBRE2 || port->id == T1E1_LINE_FIBRE3)
        return port_get_not_supported_MDIPinout(port, value, get_op);
    int op = get_op == GET_OP_DEFAULT ? GET_OP_JUMPER : get_op;
    uint32_t v = 0;
    if (bitGet(sl, PORT_MDI_SEL, port->id, &v, op) != 0)
        return -1;
    *value = v ? T1E1_LINE_MDI : T1E1_LINE_MDIX;
    return 0;
}

int t1e1_line_set_error_select(element *port, int32_t value, int set_op)
{
    element *sl = t1e1_line_slot(port);
    if (!is_manageable(port))
        return CSL_REFUSED;
    int e1 = t1e1_line_is_e1(sl);
    if (e1 < 0)
        return -1;
    // PRBS (4) is legal on both line types; the other choice is 3 on E1 and 2 on T1. Both of those
    // are stored as the same 0 bit, so only the jumper tells them apart.
    if (value != T1E1_LINE_ERR_PRBS && value != (e1 ? T1E1_LINE_ERR_CV : T1E1_LINE_ERR_BPV))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return t1e1_line_commit(sl, PORT_ERROR_SELECT, port->id, value == T1E1_LINE_ERR_PRBS ? 1 : 0);
}
