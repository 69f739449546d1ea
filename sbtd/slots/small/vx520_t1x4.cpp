// The four-channel T1 (board ids 241, 242) and E1 (243, 244) multiplexer
// modules: port 1 the uplink, whose code the identification EEPROM gives,
// and ports 2-5 the RJ48 tributaries.  Everything the module reports is in
// its two pin words; loopbacks come from the DIP switches only, so the
// tributaries' loopback setter refuses every request.
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;

#define T1X4_ROW(f, r, b, i, m, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = (m), .flags = (fl), .value = 0}

// ---- pin word 0 ----
constexpr uint32_t T1X4_REG_LINE = 0;
// Port n reads bit n - 2, so port 4 is at bit 2.
constexpr uint32_t T1X4_RX_LOS_BIT = 0;          // bits 0-3: ports 2-5
constexpr uint32_t T1X4_CABLE_LEN_SHIFT = 4, T1X4_CABLE_LEN_BITS = 3;
constexpr uint32_t T1X4_ENCODING_BIT = 7;
constexpr uint32_t T1X4_JITTER_PATH_BIT = 8, T1X4_JITTER_ENABLE_BIT = 9;  // both low active
// ---- pin word 1 ----
constexpr uint32_t T1X4_REG_STATUS = 1;
constexpr uint32_t T1X4_MNG_BIT = 0;             // low: management disabled
constexpr uint32_t T1X4_SD_BIT = 1;
constexpr uint32_t T1X4_PRESENT_BIT = 2;         // low: present
constexpr uint32_t T1X4_LOOPBACK_BIT = 3, T1X4_LOOPBACK_TYPE_BIT = 4;  // low active
constexpr uint32_t T1X4_LINK_BIT = 5;
constexpr uint32_t T1X4_AIS_BIT = 6;             // any tributary

constexpr int32_t T1X4_UPLINK = 1, T1X4_FIRST_TRIB = 2, T1X4_LAST_TRIB = 5;
constexpr uint32_t T1X4_CODE_RJ48 = 58;
constexpr uint32_t T1X4_RESET_OPERATING = 2, T1X4_OPTYPE_CONVERTER = 3;
constexpr int32_t T1X4_WORDS = 2;

constexpr int32_t T1_PROTO_AMI = 21, T1_PROTO_B8ZS = 22, E1_PROTO_AMI = 27, E1_PROTO_HDB3 = 28;
// SLOT_CABLE_LEN 3-7 are the ranges up to 133 .. 655 feet.
constexpr uint32_t T1X4_CABLE_FIRST = 3, T1X4_CABLE_LAST = 7;
// The five known ranges follow as answers 2 to 6, so this value must stay outside them.
constexpr int32_t CABLE_LEN_NOT_SUPPORTED = 1;

const char *const T1X4_TEXT_LOOPBACK_DIP =
    "Loopback can not be changed. Current DIP-switch position prevents any change.\n";

// All rows are operational, so the table offers nothing that could be written. The stride flag
// makes PORT_RX_LOS advance one bit per port, from bit 0 for port 2 to bit 3 for port 5.
// PORT_RX_AIS spans the same ports without the flag, so all four read the one bit 6 and report the
// alarm together. Rows for a single index have max 0.
const BitEntry t1x4_bits[] = {
    T1X4_ROW(PORT_RX_LOS, T1X4_REG_LINE, T1X4_RX_LOS_BIT, T1X4_FIRST_TRIB, T1X4_LAST_TRIB, ST | BIT_STRIDE_BIT),
    T1X4_ROW(SLOT_CABLE_LEN, T1X4_REG_LINE, T1X4_CABLE_LEN_SHIFT, 0, 0, ST | bit_width(T1X4_CABLE_LEN_BITS)),
    T1X4_ROW(SLOT_ENCODING, T1X4_REG_LINE, T1X4_ENCODING_BIT, 0, 0, ST),
    T1X4_ROW(SLOT_JITTER_ATTN_PATH, T1X4_REG_LINE, T1X4_JITTER_PATH_BIT, 0, 0, ST | BIT_INVERT),
    T1X4_ROW(SLOT_JITTER_ATTN_ENABLE, T1X4_REG_LINE, T1X4_JITTER_ENABLE_BIT, 0, 0, ST | BIT_INVERT),
    T1X4_ROW(SLOT_MNG_DISABLE, T1X4_REG_STATUS, T1X4_MNG_BIT, 0, 0, ST | BIT_INVERT),
    T1X4_ROW(PORT_SD, T1X4_REG_STATUS, T1X4_SD_BIT, T1X4_UPLINK, 0, ST),
    T1X4_ROW(PORT_PO_PRESENT, T1X4_REG_STATUS, T1X4_PRESENT_BIT, T1X4_UPLINK, 0, ST | BIT_INVERT),
    T1X4_ROW(SLOT_LOOPBACK, T1X4_REG_STATUS, T1X4_LOOPBACK_BIT, 0, 0, ST | BIT_INVERT),
    T1X4_ROW(SLOT_LOOPBACK_TYPE, T1X4_REG_STATUS, T1X4_LOOPBACK_TYPE_BIT, 0, 0, ST | BIT_INVERT),
    T1X4_ROW(PORT_LINK, T1X4_REG_STATUS, T1X4_LINK_BIT, T1X4_UPLINK, 0, ST),
    T1X4_ROW(PORT_RX_AIS, T1X4_REG_STATUS, T1X4_AIS_BIT, T1X4_FIRST_TRIB, T1X4_LAST_TRIB, ST),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// False with *rc set for the selectors the module has no field for.
bool t1x4_selector(int get_op, int *rc)
{
    // This test comes before the table is read, so the caller gets a distinct code instead of a
    // failed read. On false the getters return at once and do not write *value. The loopback
    // getter does not use it, since it answers these selectors through the value.
    if (get_op == GET_OP_DEFAULT) {
        *rc = CSL_NO_DEFAULT;
        return false;
    }
    if (get_op == GET_OP_JUMPER) {
        *rc = CSL_NO_VALUE;
        return false;
    }
    return true;
}

// The uplink loops back with the type switch clear, the tributaries with
// it set.  Default and jumper find no field and answer "not supported".
int t1x4_get_loopback(element *port, int32_t *value, int get_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = port->parent;
    *value = TWO_STATE_NOT_SUPPORTED;
    uint32_t loopback = 0, type = 0;
    // Both switches have to be readable, because the type decides which ports the loopback
    // concerns. If either read fails, the preset "not supported" stays, with a return of 0.
    if (bitGet(sl, SLOT_LOOPBACK, 0, &loopback, get_op) != 0 || bitGet(sl, SLOT_LOOPBACK_TYPE, 0, &type, get_op) != 0)
        return 0;
    // The table has already inverted both low active bits. Pin word 1 with bit 3 low and bit 4
    // high gives loopback 1 and type 0: on for port 1, off for ports 2 to 5. With both bits low it
    // is the other way round, and with bit 3 high no port loops back whatever the type.
    bool on = port->id == T1X4_UPLINK ? loopback && !type : loopback && type;
    *value = on ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

// The module has no writable loopback: the DIP switches set it.
int t1x4_set_loopback(element *port, int32_t, int)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    // The explanation is left on the port only when it is manageable and the call does not come
    // from the poller. The refusal below is returned in all cases, so a caller cannot count on
    // finding a text.
    if (is_manageable(port) && !in_poller())
        sbprintf(&port->msg, "%s", T1X4_TEXT_LOOPBACK_DIP);
    return CSL_REFUSED;
}

// The encoding field is a single bit, so two codes cover it, and the T1 and E1 getters differ only
// in the pair they pass. It belongs to the slot, so the four tributaries answer alike. A failed
// read leaves 0, which is neither code, and returns 0.
int t1x4_get_proto(element *port, int32_t *value, int get_op, int32_t clear, int32_t set)
{
    int rc = 0;
    if (!t1x4_selector(get_op, &rc))
        return rc;
    *value = 0;
    uint32_t v = 0;
    if (bitGet(port->parent, SLOT_ENCODING, 0, &v, get_op) == 0)
        *value = v ? set : clear;
    return 0;
}

int t1x4_get_t1_proto(element *port, int32_t *value, int get_op)
{
    return t1x4_get_proto(port, value, get_op, T1_PROTO_AMI, T1_PROTO_B8ZS);
}

int t1x4_get_e1_proto(element *port, int32_t *value, int get_op)
{
    return t1x4_get_proto(port, value, get_op, E1_PROTO_AMI, E1_PROTO_HDB3);
}

int t1x4_get_cable_len(element *port, int32_t *value, int get_op)
{
    int rc = 0;
    if (!t1x4_selector(get_op, &rc))
        return rc;
    *value = CABLE_LEN_NOT_SUPPORTED;
    uint32_t v = 0;
    // The length is a slot field too, so the tributaries all report the same range. Readings of 3
    // to 7 become 2 to 6: pin bits 4 to 6 holding 5 give 4. Readings below 3 and a failed read
    // keep "not supported".
    if (bitGet(port->parent, SLOT_CABLE_LEN, 0, &v, get_op) == 0 && v >= T1X4_CABLE_FIRST && v <= T1X4_CABLE_LAST)
        *value = static_cast<int32_t>(v) - 1;
    return 0;
}

int t1x4_get_trap_error_info(element *, char *buf, int size)
{
    return bounded_text(buf, size, "AIS.");
}

// ---- tables ---------------------------------------------------------------------------------

const PortOps t1x4_uplink_ops = [] {
    PortOps ops = default_port_ops;
    // The uplink and the tributaries use the same getter, which tells them apart by the port id.
    ops.getLoopback = t1x4_get_loopback;
    return ops;
}();

const PortOps t1x4_trib_ops = [] {
    PortOps ops = default_port_ops;
    ops.getLoopback = t1x4_get_loopback;
    ops.setLoopback = t1x4_set_loopback;
    ops.getProto = t1x4_get_t1_proto;
    ops.getCableLen = t1x4_get_cable_len;
    ops.getTrapErrorInfo = t1x4_get_trap_error_info;
    return ops;
}();

const PortOps e1x4_trib_ops = [] {
    PortOps ops = default_port_ops;
    ops.getLoopback = t1x4_get_loopback;
    ops.getProto = t1x4_get_e1_proto;
    return ops;
}();

const port_driver t1x4_uplink_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &t1x4_uplink_ops};
const port_driver t1x4_trib_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &t1x4_trib_ops};
const port_driver e1x4_trib_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &e1x4_trib_ops};

#define T1X4_OVERRIDE(p, src, c, drv) {.port = (p), .variant = 0, .code_source = (src), .code = (c), .driver = (drv)}
// The argument is the driver of ports 2 to 5, so the T1 and E1 modules have the same ports and
// codes. The uplink takes its code from the EEPROM, the tributaries have a fixed one. The port
// numbers here must agree with T1X4_FIRST_TRIB and T1X4_LAST_TRIB, which give the port range in
// t1x4_bits.
#define T1X4_PORTS(trib)                                                                                        \
    {T1X4_OVERRIDE(T1X4_UPLINK, PORT_CODE_EEPROM_1, 0, &t1x4_uplink_driver),                                    \
     T1X4_OVERRIDE(2, 0, T1X4_CODE_RJ48, trib), T1X4_OVERRIDE(3, 0, T1X4_CODE_RJ48, trib),                      \
     T1X4_OVERRIDE(4, 0, T1X4_CODE_RJ48, trib), T1X4_OVERRIDE(5, 0, T1X4_CODE_RJ48, trib),                      \
     T1X4_OVERRIDE(PORT_OVERRIDE_END, 0, 0, nullptr)}

const port_override t1x4_overrides[] = T1X4_PORTS(&t1x4_trib_driver);
const port_override e1x4_overrides[] = T1X4_PORTS(&e1x4_trib_driver);

constexpr slot_driver t1x4_record(const port_override *overrides)
{
    // Both modules read the same bit table with the default slot operations, so a changed row
    // affects T1 and E1 alike. The record keeps the override pointer, and the list must have
    // static storage.
    return {.reset = T1X4_RESET_OPERATING,
            .operation_type = T1X4_OPTYPE_CONVERTER,
            .portmap_variant = 0,
            .led_count = 0,
            .port_data_rows = 0,
            .model_suffix = 0,
            .pout_count = T1X4_WORDS,
            .pin_count = T1X4_WORDS,
            .slot_ops = &default_slot_ops,
            .elem_ops = &default_slot_elem_ops,
            .bits = t1x4_bits,
            .overrides = overrides,
            .descriptions = nullptr,
            .firmware = nullptr,
            .dip_rows = nullptr,
            .dip_count = 0};
}

}  // namespace

const slot_driver vx520_t1x4_driver = t1x4_record(t1x4_overrides);
// What makes this module E1 is the override list alone, through the tributary driver named in it.
const slot_driver vx520_e1x4_driver = t1x4_record(e1x4_overrides);
