// The small 16-bit backplane modules without files of their own: one 12-bit
// pin word (DIP switches, status lines) and one pout word (controls).
//   dqt (213, 214)               power LED blinks while port 1 loops back
//   gr_v7 (72, 73)               LIN copied from the DIP switch
//   e (121, 122)                 power LED on at plug-in, blinks as dqt
//   t1 (91, 92), e1 (99, 100, 114, 115)
//                                one bit table; blink with port 1 or 2 looped
//                                back; line coding, T1 cable length
//   f (74, 75, 112, 113)         data only: link and activity of two ports
//   sbt (65535)                  data only: no bit table
//   sc3m/sc8m/sc3s/sc5s (59-62)  data only: passive, three fixed ports
//   frm (222, 223, 239, 240)     a CO of the register-managed remote modules:
//                                the remote check, remote slot and extended
//                                data of remote.cpp; LIN pairs ports 1 and 2
#include "sbtd/slots/small/vx520_small.h"

#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/slots/small/remote.h"

#include <iterator>

namespace {

// Operational and jumper rows describe the pin word and admin rows the pout word, so the same bit
// number under two kinds names two different signals. A function may have a row of more than one
// kind.
constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

// The register is fixed at 0, which holds only for a module with one pin and one pout word. A
// table for a wider module needs a macro that takes the register as well.
#define SMALL_ROW(f, b, i, fl) {.func = (f), .reg = 0, .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}
// The bit given is the lowest of the field: a cable length at bit 3 with a width of 3 covers bits
// 3 to 5, which leaves bits 6 and 7 free for the two-bit line coding.
#define SMALL_FIELD(f, b, n, i, fl) SMALL_ROW(f, b, i, (fl) | bit_width(n))
// The slot record carries no row count for its bit table, so each table has to end with this row.
#define SMALL_END {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0}

constexpr int32_t PORT1 = 1, PORT2 = 2;

// T1 line coding (SLOT_ENCODING 0-3) and E1's, as protocol values.
constexpr int32_t T1_PROTO_B8ZS = 21, T1_PROTO_AMI = 22, T1_PROTO_OTHER = 20;
constexpr int32_t E1_PROTO_HDB3 = 27, E1_PROTO_AMI = 28, E1_PROTO_OTHER = 26;
// The field is two bits wide. The remaining values 1 and 2 fall to the third protocol code in
// t1e1_get_proto.
constexpr uint32_t ENCODING_B8ZS_HDB3 = 3, ENCODING_AMI = 0;

// T1 cable length: PORT_CABLE_LEN 3-7 are the ranges up to 133-655 feet.
constexpr uint32_t T1_CABLE_FIRST = 3, T1_CABLE_LAST = 7;
// The known cable ranges follow this answer as 2 to 6, so it must stay below them.
constexpr int32_t CABLE_LEN_NOT_SUPPORTED = 1;

// Loopback and LIN have the same bit numbers in both words, the switch being read at the place
// where the control is written. The LED row is inverted: a logical 1, meaning on, drives pout bit
// 11 low.
const BitEntry dqt_bits[] = {
    SMALL_ROW(PORT_LOOPBACK, 3, PORT1, CTL),
    SMALL_ROW(PORT_LOOPBACK, 3, PORT1, DIP),
    SMALL_ROW(SLOT_PWR_LED, 11, 0, CTL | BIT_INVERT),
    SMALL_ROW(SLOT_LIN, 7, 0, CTL),
    SMALL_ROW(SLOT_LIN, 7, 0, DIP),
    SMALL_END,
};

// Both LIN rows are needed: small_lin_from_dip reads through the jumper row and writes through the
// admin row.
const BitEntry gr_v7_bits[] = {
    SMALL_ROW(SLOT_LIN, 5, 0, DIP),
    SMALL_ROW(SLOT_LIN, 5, 0, CTL),
    SMALL_ROW(SLOT_PWR_LED, 11, 0, CTL | BIT_INVERT),
    SMALL_END,
};

// Here the LIN switch and the LIN control are at different places, pin bit 6 and pout bit 3.
// Loopback exists for port 1 only, which is why the module polls with port1_blink_poll.
const BitEntry e_bits[] = {
    SMALL_ROW(PORT_LOOPBACK, 0, PORT1, CTL),
    SMALL_ROW(SLOT_PWR_LED, 11, 0, CTL | BIT_INVERT),
    SMALL_ROW(SLOT_LIN, 6, 0, DIP),
    SMALL_ROW(SLOT_LIN, 3, 0, CTL),
    SMALL_END,
};

// Each port has its own loopback control, pout bit 3 for port 1 and pout bit 1 for port 2. The
// cable length is entered under port 2 alone, so t1_get_cable_len finds no field for port 1 and
// answers "not supported" there. T1 and E1 both use this table, and a change to a row reaches
// both.
const BitEntry t1e1_bits[] = {
    SMALL_ROW(PORT_LOOPBACK, 3, PORT1, CTL),
    SMALL_ROW(PORT_LOOPBACK, 1, PORT2, CTL),
    SMALL_ROW(SLOT_PWR_LED, 11, 0, CTL | BIT_INVERT),
    SMALL_FIELD(PORT_CABLE_LEN, 3, 3, PORT2, ST),
    SMALL_FIELD(SLOT_ENCODING, 6, 2, 0, ST),
    SMALL_END,
};

// The two ports repeat the same three signals six bits apart, port 2 at bits 3 to 5 and port 1 at
// bits 9 to 11. Bit 11 appears twice without a clash: as port 1's link it is in the pin word, as
// the LED control in the pout word.
const BitEntry f_bits[] = {
    SMALL_ROW(PORT_TX_ACT, 3, PORT2, ST),
    SMALL_ROW(PORT_RX_ACT, 4, PORT2, ST),
    SMALL_ROW(PORT_LINK, 5, PORT2, ST),
    SMALL_ROW(PORT_TX_ACT, 9, PORT1, ST),
    SMALL_ROW(PORT_RX_ACT, 10, PORT1, ST),
    SMALL_ROW(PORT_LINK, 11, PORT1, ST),
    SMALL_ROW(SLOT_LIN, 7, 0, DIP),
    SMALL_ROW(SLOT_PWR_LED, 11, 0, CTL | BIT_INVERT),
    SMALL_END,
};

const dip_row dqt_dip_rows[] = {
    {SLOT_MNG_DISABLE, 1, "Unmanaged", "Managed", "MNG", "SW1_1: NM Mgmt"},
    {SW1_F03, 0, "Disable", "Enable", "LPBK", "SW1_3: Loopback"},
    {SLOT_LIN, 0, "Disable", "Enable", "LIN", "SW1_4: LIN"},
};

// ---- slot operations ------------------------------------------------------------------------

// The power LED blinks at the poll rate while any of `ports` loops back,
// and is switched on when none does; a failed read leaves it alone.
int blink_poll(element *sl, std::initializer_list<int32_t> ports)
{
    // One loopback is enough to set looped, and one failed read is enough to clear readable for
    // the whole poll. A port that cannot be read leaves v at 0 and would pass for a port without
    // loopback, so looped must not be used unless readable still holds.
    bool looped = false, readable = true;
    for (int32_t n : ports) {
        uint32_t v = 0;
        if (bitGet(sl, PORT_LOOPBACK, n, &v, GET_OP_OPER) != 0)
            readable = false;
        looped = looped || v != 0;
    }
    uint32_t led = 0;
    // The LED's present state is read back because the blink keeps no phase of its own: the next
    // value is derived from this one.
    if (bitGet(sl, SLOT_PWR_LED, 0, &led, GET_OP_OPER) != 0)
        readable = false;
    if (readable) {
        // Each poll writes the opposite of what it read, so successive polls give 1, 0, 1 and a
        // full blink takes two polls. If the loopback ends while the LED is dark, the second
        // branch writes 1 once; later polls read 1 and write nothing.
        if (looped)
            bitSet(sl, SLOT_PWR_LED, 0, led ? 0 : 1, SET_OP_COMMIT);
        else if (!led)
            bitSet(sl, SLOT_PWR_LED, 0, 1, SET_OP_COMMIT);
    }
    // The default poll runs on every path, also after a failed read, and its result is the one
    // returned. Failures of the LED writes are not reported.
    return default_slot_poll(sl);
}

int port1_blink_poll(element *sl)
{
    // Port 2 must not be listed for these modules: their tables have no loopback row for it, so
    // its read would fail on each poll and the LED would never be touched.
    return blink_poll(sl, {PORT1});
}

int t1e1_blink_poll(element *sl)
{
    return blink_poll(sl, {PORT1, PORT2});
}

int e_plugin(element *sl)
{
    // The LED is switched on before the default plug-in work, and a failed write does not fail the
    // plug-in. With the LED at 1, blink_poll has nothing to write until port 1 loops back.
    bitSet(sl, SLOT_PWR_LED, 0, 1, SET_OP_COMMIT);
    return default_slot_plugin(sl);
}

int lin_pair_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    // LIN is a single bit of the slot and not one per port, so a stored LIN setting has to count
    // for ports 1 and 2 together.
    return small_kid_same_group(parent, tag, a, b, {SMALL_TAG_LIN});
}

// ---- T1 and E1 ports ------------------------------------------------------------------------

// The port's slot reading for a getter that has no default nor jumper
// value: false with *rc set when the selector asks for one.
bool t1e1_selector(int get_op, int *rc)
{
    // For these two selectors the caller returns *rc at once and leaves its own *value unwritten,
    // so the return code has to be looked at before the value. With other selectors *rc is not
    // touched.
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

int t1_get_cable_len(element *port, int32_t *value, int get_op)
{
    int rc = 0;
    if (!t1e1_selector(get_op, &rc))
        return rc;
    uint32_t v = 0;
    *value = CABLE_LEN_NOT_SUPPORTED;
    // Field values 3 to 7 become answers 2 to 6, so a reading of 5 gives 4. Values 0 to 2 and a
    // failed read keep the preset "not supported", and the return is 0 in these cases too.
    if (bitGet(port->parent, PORT_CABLE_LEN, port->id, &v, get_op) == 0 && v >= T1_CABLE_FIRST &&
        v <= T1_CABLE_LAST)
        *value = static_cast<int32_t>(v) - 1;
    return 0;
}

// Line coding as a protocol: B8ZS/HDB3, AMI, or the module's other code.
int t1e1_get_proto(element *port, int32_t *value, int get_op, const int32_t protos[3])
{
    int rc = 0;
    if (!t1e1_selector(get_op, &rc))
        return rc;
    *value = 0;
    // The line coding is a slot field at index 0, so both ports give the same answer. A reading of
    // 3 picks protos[0], 0 picks protos[1], and 1 or 2 picks protos[2].
    uint32_t v = 0;
    // A failed read is answered with 0, which is none of the protocol codes, and not with an
    // error.
    if (bitGet(port->parent, SLOT_ENCODING, 0, &v, get_op) != 0)
        return 0;
    *value = v == ENCODING_B8ZS_HDB3 ? protos[0] : v == ENCODING_AMI ? protos[1] : protos[2];
    return 0;
}

int t1_get_proto(element *port, int32_t *value, int get_op)
{
    // The order is fixed by the indexing in t1e1_get_proto: first the code for a field of 3, then
    // the one for 0, then the one for the other values.
    static constexpr int32_t protos[3] = {T1_PROTO_B8ZS, T1_PROTO_AMI, T1_PROTO_OTHER};
    return t1e1_get_proto(port, value, get_op, protos);
}

int e1_get_proto(element *port, int32_t *value, int get_op)
{
    static constexpr int32_t protos[3] = {E1_PROTO_HDB3, E1_PROTO_AMI, E1_PROTO_OTHER};
    return t1e1_get_proto(port, value, get_op, protos);
}

int t1_get_trap_error_info(element *, char *buf, int size)
{
    return bounded_text(buf, size, "AIS.");
}

// ---- tables ---------------------------------------------------------------------------------

const ElementOps dqt_elem_ops = [] {
    // Starting from a copy keeps the default for each operation not named below. The copy is made
    // while static objects are initialised, so default_slot_elem_ops must have its contents by
    // then: C++ gives no order between the dynamic initialisers of different source files.
    ElementOps ops = default_slot_elem_ops;
    ops.poll = port1_blink_poll;
    ops.kid_same_group = lin_pair_kid_same_group;
    return ops;
}();

const ElementOps gr_v7_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    // This hook is what carries the switch position into the LIN control, and gr_v7 is the one
    // table in this file that installs it.
    ops.hardware_setup = small_lin_from_dip;
    ops.kid_same_group = lin_pair_kid_same_group;
    return ops;
}();

const ElementOps e_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.plugin = e_plugin;
    ops.poll = port1_blink_poll;
    return ops;
}();

const ElementOps t1e1_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.poll = t1e1_blink_poll;
    return ops;
}();

// The remote-module operations of remote.cpp, by function: that file's
// tables are built at start-up and cannot be copied here.
const ElementOps frm_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = vx520_all_rm_slot_detect;
    ops.plugin = vx520_all_rm_slot_plugin;
    ops.poll = vx520_all_rm_slot_poll;
    ops.get_manageable = vx520_all_rm_slot_get_manageable;
    ops.kid_same_group = lin_pair_kid_same_group;
    return ops;
}();

const ElementOps frm_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.csl_adjust = frm_Port_csl_adjust;
    return ops;
}();

const PortOps gr_v7_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getLIN = small_port_get_lin;
    return ops;
}();

const PortOps t1_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getTrapErrorInfo = t1_get_trap_error_info;
    ops.getProto = t1_get_proto;
    ops.getCableLen = t1_get_cable_len;
    return ops;
}();

const PortOps e1_port_ops = [] {
    // Unlike the T1 ports, these keep the default trap text and cable length operations and
    // replace only the protocol getter.
    PortOps ops = default_port_ops;
    ops.getProto = e1_get_proto;
    return ops;
}();

const PortOps sbt_port_ops = default_port_ops;

const port_driver gr_v7_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &gr_v7_port_ops};
const port_driver t1_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &t1_port_ops};
const port_driver e1_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &e1_port_ops};
const port_driver sbt_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &sbt_port_ops};
const port_driver frm_port_driver = {.elem_ops = &frm_port_elem_ops, .port_ops = &default_port_ops};

// In the tables below, code source and code are alternatives: an entry that names a source has
// code 0, and an entry with a fixed code has source 0.
#define SMALL_OVERRIDE(p, src, c, drv) {.port = (p), .variant = 0, .code_source = (src), .code = (c), .driver = (drv)}
// The lists are handed over without a count, so each must end with this entry.
#define SMALL_OVERRIDE_END SMALL_OVERRIDE(PORT_OVERRIDE_END, 0, 0, nullptr)

// Ports 1 and 2 take their codes from EEPROM bytes 1 and 2.
#define SMALL_EEPROM_PORTS(drv)                                                                             \
    {SMALL_OVERRIDE(PORT1, PORT_CODE_EEPROM_1, 0, drv), SMALL_OVERRIDE(PORT2, PORT_CODE_EEPROM_2, 0, drv),   \
     SMALL_OVERRIDE_END}

const port_override gr_v7_overrides[] = SMALL_EEPROM_PORTS(&gr_v7_port_driver);
const port_override t1_overrides[] = SMALL_EEPROM_PORTS(&t1_port_driver);
const port_override e1_overrides[] = SMALL_EEPROM_PORTS(&e1_port_driver);

constexpr int32_t FRM_PORT_IPL = 3;
constexpr uint32_t PORT_CODE_IPLESS = 115;  // "IP-LESS"
// Port 3 has a fixed code and the remote modules' own driver, so it does not depend on the EEPROM.
// The driver of ports 1 and 2 differs from the default one only in csl_adjust.
const port_override frm_overrides[] = {SMALL_OVERRIDE(PORT1, PORT_CODE_EEPROM_1, 0, &frm_port_driver),
                                       SMALL_OVERRIDE(PORT2, PORT_CODE_EEPROM_2, 0, &frm_port_driver),
                                       SMALL_OVERRIDE(FRM_PORT_IPL, 0, PORT_CODE_IPLESS, &vx520_rm_ipl_port_driver),
                                       SMALL_OVERRIDE_END};

// Code 0 cannot be named (it means "none"): the port's own EEPROM byte,
// which a module that answers 65535 leaves erased, gives "unknown".
const port_override sbt_overrides[] = {SMALL_OVERRIDE(0, PORT_CODE_OWN_BYTE, 0, &sbt_port_driver),
                                       SMALL_OVERRIDE_END};

// The passive SC modules: three ports of one fixed code.
#define SC_PORTS(code)                                                                                        \
    {SMALL_OVERRIDE(1, 0, code, &default_port_driver), SMALL_OVERRIDE(2, 0, code, &default_port_driver),    \
     SMALL_OVERRIDE(3, 0, code, &default_port_driver), SMALL_OVERRIDE_END}

const port_override sc3m_overrides[] = SC_PORTS(12);  // 3M_SC_MM1310nm
const port_override sc8m_overrides[] = SC_PORTS(13);  // 8M_SC_MM850nm
const port_override sc3s_overrides[] = SC_PORTS(14);  // 3S_SC_SM1310nm
const port_override sc5s_overrides[] = SC_PORTS(15);  // 5S_SC_SM1550nm

// Both values go into the record's reset field: 2 for the records that have pin and pout words, 1
// for the passive ones that have none.
constexpr uint32_t ACCESS_16BIT = 2, ACCESS_PASSIVE = 1;
constexpr uint32_t OPTYPE_CONVERTER = 3, OPTYPE_SBT = 8, OPTYPE_PASSIVE = 6, OPTYPE_CENTRAL_OFFICE = 13;
constexpr uint32_t FRM_WORDS = 5;  // pin and pout words

// A 16-bit module of one pin and one pout word.
constexpr slot_driver small_record(const ElementOps *elem_ops, const BitEntry *bits, const port_override *overrides,
                                   const dip_row *dips = nullptr, int32_t dip_count = 0)
{
    // Only the tables vary here. A module with another operation type, word count or model_suffix,
    // such as sbt or frm, has to write out its record in full. The record keeps the pointers it is
    // given, so the tables must have static storage.
    return {.reset = ACCESS_16BIT,
            .operation_type = OPTYPE_CONVERTER,
            .portmap_variant = 0,
            .led_count = 0,
            .port_data_rows = 0,
            .model_suffix = 1,
            .pout_count = 1,
            .pin_count = 1,
            .slot_ops = &default_slot_ops,
            .elem_ops = elem_ops,
            .bits = bits,
            .overrides = overrides,
            .descriptions = nullptr,
            .firmware = nullptr,
            .dip_rows = dips,
            .dip_count = dip_count};
}

constexpr slot_driver sc_record(const port_override *overrides)
{
    // No words and no bit table belong together: without registers there is nothing for a row to
    // refer to, and the passive slot operations take the place of the usual ones.
    return {.reset = ACCESS_PASSIVE,
            .operation_type = OPTYPE_PASSIVE,
            .portmap_variant = 0,
            .led_count = 0,
            .port_data_rows = 0,
            .model_suffix = 0,
            .pout_count = 0,
            .pin_count = 0,
            .slot_ops = &default_slot_ops,
            .elem_ops = &default_passive_slot_elem_ops,
            .bits = nullptr,
            .overrides = overrides,
            .descriptions = nullptr,
            .firmware = nullptr,
            .dip_rows = nullptr,
            .dip_count = 0};
}

}  // namespace

int small_kid_same_group(element *parent, uint32_t tag, element *a, element *b, std::initializer_list<uint32_t> tags)
{
    // A listed tag is decided here and the default is not asked. Ports 1 and 2 match in either
    // order and 3 matches 3, while 1 and 3 do not match. An empty list sends each tag to the
    // default.
    for (uint32_t t : tags)
        if (t == tag)
            return a->id == b->id || (a->id == PORT1 && b->id == PORT2) || (a->id == PORT2 && b->id == PORT1);
    return default_slot_kid_same_group(parent, tag, a, b);
}

int small_lin_from_dip(element *sl)
{
    uint32_t lin = 0;
    // If the switch cannot be read, nothing is written and the control keeps its value instead of
    // being cleared. The caller gets 0 either way.
    if (bitGet(sl, SLOT_LIN, 0, &lin, GET_OP_JUMPER) == 0)
        bitSet(sl, SLOT_LIN, 0, lin, SET_OP_COMMIT);
    return 0;
}

int small_port_get_lin(element *port, int32_t *value, int get_op)
{
    element *sl = port->parent;
    uint32_t v = 0;
    // The switch is read first as the fallback answer, and a switch that cannot be read counts as
    // off.
    if (bitGet(sl, SLOT_LIN, 0, &v, GET_OP_JUMPER) != 0)
        v = 0;
    *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
    // The fallback is replaced only when this second read succeeds. With the switch on and the
    // control at 0, an admin request gives off on a manageable port but on for one that is not
    // manageable.
    if (get_op != GET_OP_DEFAULT && is_manageable(port) && bitGet(sl, SLOT_LIN, 0, &v, get_op) == 0)
        *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

// The row count is taken from the array, so a row added to dqt_dip_rows is counted without a
// change here.
const slot_driver vx520_dqt_driver =
    small_record(&dqt_elem_ops, dqt_bits, nullptr, dqt_dip_rows, static_cast<int32_t>(std::size(dqt_dip_rows)));
const slot_driver vx520_gr_v7_driver = small_record(&gr_v7_elem_ops, gr_v7_bits, gr_v7_overrides);
const slot_driver vx520_e_driver = small_record(&e_elem_ops, e_bits, nullptr);
// This record and the E1 one below differ only in their override lists, and through them in the
// port operations. Poll and bit table are common to both.
const slot_driver vx520_t1_driver = small_record(&t1e1_elem_ops, t1e1_bits, t1_overrides);
const slot_driver vx520_e1_driver = small_record(&t1e1_elem_ops, t1e1_bits, e1_overrides);
const slot_driver vx520_f_driver = small_record(&default_slot_elem_ops, f_bits, nullptr);
// Written out because operation_type and model_suffix differ from what small_record sets. With no
// bit table there are no fields to read, so the default operations are used unchanged.
const slot_driver vx520_sbt_driver = {.reset = ACCESS_16BIT,
                                      .operation_type = OPTYPE_SBT,
                                      .portmap_variant = 0,
                                      .led_count = 0,
                                      .port_data_rows = 0,
                                      .model_suffix = 0,
                                      .pout_count = 1,
                                      .pin_count = 1,
                                      .slot_ops = &default_slot_ops,
                                      .elem_ops = &default_slot_elem_ops,
                                      .bits = nullptr,
                                      .overrides = sbt_overrides,
                                      .descriptions = nullptr,
                                      .firmware = nullptr,
                                      .dip_rows = nullptr,
                                      .dip_count = 0};
// The FRM shares the ERM's local bit table and the remote modules' DIP rows.
const slot_driver vx520_frm_driver = {.reset = ACCESS_16BIT,
                                      .operation_type = OPTYPE_CENTRAL_OFFICE,
                                      .portmap_variant = 0,
                                      .led_count = 0,
                                      .port_data_rows = 0,
                                      .model_suffix = 1,
                                      .pout_count = FRM_WORDS,
                                      .pin_count = FRM_WORDS,
                                      .slot_ops = &default_slot_ops,
                                      .elem_ops = &frm_elem_ops,
                                      .bits = vx520_erm_bits,
                                      .overrides = frm_overrides,
                                      .descriptions = nullptr,
                                      .firmware = nullptr,
                                      .dip_rows = vx520_rm_dip_rows,
                                      .dip_count = VX520_RM_DIP_COUNT};
// The four passive records have the same contents but for the port code in their override lists.
const slot_driver vx520_sc3m_driver = sc_record(sc3m_overrides);
const slot_driver vx520_sc8m_driver = sc_record(sc8m_overrides);
const slot_driver vx520_sc3s_driver = sc_record(sc3s_overrides);
const slot_driver vx520_sc5s_driver = sc_record(sc5s_overrides);
