// The register-managed remote modules: EFRM (246, 247, 346, 347), ERM (312,
// 313, 352, 353) and F2RM (229, 230), and the operations the FRM record
// (222, 223, 239, 240, vx520_small.cpp) shares.  A CO module carries on its
// IPLess port the management of a CPE unit at the far end of its fibre: its
// own 16-bit pin words say whether a remote answers, what kind it is and the
// state of its ports.  This file turns that into a remote slot: the remote
// check on each detection pass, the remote's board id from the kind bits,
// its bit table by (local, remote) kind, its 13 bytes of extended data, the
// manageability of both ends, the MAC address and the last-gasp trap.
//
// The remote slot shares the CO's register images and carries
// ELEM_NOT_DETECTED: nothing refreshes registers or reads EEPROM bytes
// through it (they would reach the CO); writes go out through the CO's
// flush, and the extended data through the remote's own I2C path.
#include "sbtd/slots/small/remote.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <cstring>
#include <iterator>

namespace {

// ---- registers (16-bit words: "in" the pin images, "out" the pout images) -----------------

constexpr int32_t RM_IN_KIND_A = 2;  // bits 11-9: the kind id of remote A
constexpr int32_t RM_IN_KIND_B = 3;  // and of remote B (F2RM)
constexpr uint32_t RM_KIND_SHIFT = 9;
constexpr uint32_t RM_KIND_MASK = 0x7;

constexpr int32_t RM_REMOTE_A = 0, RM_REMOTE_B = 1;  // a port's remote index

// Ports.  The single-remote modules lead to their remote on port 3, the
// F2RM to remote A on port 4 and to remote B on port 5.
constexpr int32_t RM_PORT_IPL = 3;
constexpr int32_t RM_PORT_REMOTE_A = 4, RM_PORT_REMOTE_B = 5;
constexpr int32_t RM_IDX_LOOP_IND = 4;       // PORT_LOOPBACK index 4: the loopback indication
constexpr int32_t RM_IDX_ENABLE = 4;         // PORT_ENABLE index 4, set at plug-in
constexpr int32_t RM_FL1_IDX_SINGLE = 0;     // PORT_IS_FL1 of a single-remote CO
constexpr int32_t RM_FL1_IDX_A = 4, RM_FL1_IDX_B = 5;

// MIB slot types (the catalogue's module type) of the kinds.
constexpr int32_t TYPE_FRM = 222, TYPE_FRM_SF = 223;
constexpr int32_t TYPE_F2RM = 229, TYPE_F2RM_SF = 230;
constexpr int32_t TYPE_EFRM = 246, TYPE_EFRM_SF = 247;
constexpr int32_t TYPE_ERM = 312, TYPE_ERM_SF = 313;

// F2RM kind ids: an F2RM at the far end.
constexpr uint32_t RM_KIND_F2RM_FIRST = 3, RM_KIND_F2RM_LAST = 4;

// The extended data: 13 bytes of device 0x58 at offset 0, the remote
// unit's MAC address at 6-11.
constexpr uint32_t RM_EXT_DEV = 0x58;
constexpr int32_t RM_EXT_SIZE = 13;
constexpr int32_t RM_EXT_MAC = 6;
constexpr uint32_t RM_MAC_SIZE = 6;

constexpr int RM_CPE_TRAP_SEVERITY = 4;
constexpr int RM_LAST_GASP_SEVERITY = 3;

constexpr int32_t LIN_OFF = 1;  // the IPLess port's LIN: not supported

// ---- helpers --------------------------------------------------------------------------------

bool rm_is_remote(const element *e)
{
    return e->loc.remote != 0;
}

int32_t rm_type(const element *sl)
{
    return to_slot(sl)->module_type;
}

bool rm_single_remote(int32_t t)
{
    return t == TYPE_FRM || t == TYPE_FRM_SF || t == TYPE_EFRM || t == TYPE_EFRM_SF || t == TYPE_ERM ||
           t == TYPE_ERM_SF;
}

bool rm_is_f2rm(int32_t t)
{
    return t == TYPE_F2RM || t == TYPE_F2RM_SF;
}

bool rm_has_remote(const element *port)
{
    return (port->flags & ELEM_REMOTE_PEER) != 0;
}

void rm_clear_remote(element *port)
{
    port->flags &= ~ELEM_REMOTE_PEER;
    port->remote_chassis_offset = RM_REMOTE_A;
}

// The kind id (0-7) of remote A or B from the CO's input words; 0 when the
// image has no such word.
uint32_t rm_kind(const element *local, int32_t remote_index)
{
    int32_t reg = remote_index == RM_REMOTE_B ? RM_IN_KIND_B : RM_IN_KIND_A;
    if (!local->pin || local->pin->nregs <= reg)
        return 0;
    return (getReg(local->pin, reg) >> RM_KIND_SHIFT) & RM_KIND_MASK;
}

bool rm_oper(element *sl, uint32_t func, int32_t idx, uint32_t *v)
{
    return bitGet(sl, func, idx, v, GET_OP_OPER) == 0;
}

// ---- remote card tables ------------------------------------------------------------------

struct rm_card {
    uint32_t kind;
    int32_t board_id;
};

struct rm_card_list {
    int32_t co_ids[3];   // the local EEPROM board ids that choose the list
    const char *line;    // "CO at <local> has ..., so CPE at <remote> is assumed ..."
    rm_card cards[6];    // kind ids 1-5 and 7; 6 has no card
};

constexpr rm_card_list rm_card_lists[] = {
    {{246, 312, 222},
     "CO at %s has DSC, so CPE at %s is assumed to have DSC.",
     {{1, 246}, {2, 222}, {3, 229}, {4, 229}, {5, 312}, {7, 246}}},
    {{247, 313, 223},
     "CO at %s has SC/SF, so CPE at %s is assumed to have SC/SF.",
     {{1, 247}, {2, 223}, {3, 229}, {4, 229}, {5, 313}, {7, 247}}},
    {{346, 352, 239},
     "CO at %s has WC, so CPE at %s is assumed to have WT.",
     {{1, 347}, {2, 240}, {3, 229}, {4, 229}, {5, 353}, {7, 347}}},
    {{347, 353, 240},
     "CO at %s has WT, so CPE at %s is assumed to have WC.",
     {{1, 346}, {2, 239}, {3, 229}, {4, 229}, {5, 352}, {7, 346}}},
};

// The remote's board id for a kind id, from the list the CO's board id
// chooses; 0 for a kind the list lacks.  `log` writes the list's line.
// The CO's id is the one it is known by: its EEPROM's when it is
// EEPROM-described; a module its controller names keeps no other.
int32_t rm_card_lookup(element *local, element *rs, uint32_t kind, bool log)
{
    int32_t co = element_idc(local);
    const rm_card_list *list = nullptr;
    for (const rm_card_list &l : rm_card_lists)
        for (int32_t id : l.co_ids)
            if (id == co)
                list = &l;
    if (!list) {
        if (log)
            sbmlog(LOG_INFO, nullptr,
                   "CO module is unrecognized at %s, eeprom_idc=%d, so fallback to default behavior", local->loc.text,
                   static_cast<int>(co));
        list = &rm_card_lists[0];
    } else if (log) {
        sbmlog(LOG_DEBUG, nullptr, list->line, local->loc.text, rs->loc.text);
    }
    for (const rm_card &c : list->cards)
        if (c.kind == kind && kind != 0)
            return c.board_id;
    sbmlog(LOG_DEBUG, nullptr, "Unknown ID %d in remote card table!\n", static_cast<int>(kind));
    return 0;
}

// ---- remote bit table selection -------------------------------------------------------------

struct rm_family {
    const BitEntry *efrm;
    const BitEntry *erm;
    const BitEntry *fl1_f2rm;
    const BitEntry *fl2_f2rm;
    const BitEntry *others;
};

// The remote's table in a family, by its kind; a far F2RM by the CO's
// PORT_IS_FL1 at fl1_idx, _others when that does not read.
const BitEntry *rm_family_table(const rm_family &f, element *local, int32_t r, int32_t fl1_idx)
{
    if (r == TYPE_EFRM || r == TYPE_EFRM_SF)
        return f.efrm;
    if (r == TYPE_ERM || r == TYPE_ERM_SF)
        return f.erm;
    if (!rm_is_f2rm(r))
        return f.others;
    uint32_t fl1 = 0;
    if (!rm_oper(local, PORT_IS_FL1, fl1_idx, &fl1))
        return f.others;
    return fl1 ? f.fl1_f2rm : f.fl2_f2rm;
}

// ---- IPLess port operations -----------------------------------------------------------------

int rm_ipl_get_lin(element *, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = LIN_OFF;
    return 0;
}

int rm_ipl_set_lin(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// A remote IPLess port and the CO's IPLess port that leads to its slot
// point at each other; a CO's port looks for its remote.
int rm_ipl_plugin(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = port->parent;
    if (rm_is_remote(sl)) {
        element *local_port = sl->remote_parent;
        if (local_port) {
            port->remote_link = local_port;
            local_port->remote_link = port;
        }
    } else {
        check_remote_possibility(port);
    }
    return default_port_plugin(port);
}

// A remote going away reports its last gasp when its power failed; a CO's
// port forgets its remote.
int rm_ipl_plugout(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = port->parent;
    if (rm_is_remote(sl)) {
        element *local_port = sl->remote_parent;
        if (local_port && local_port->remote_link == port)
            local_port->remote_link = nullptr;
        port->remote_link = nullptr;
        uint32_t fail = 0;
        if (!rm_oper(sl, SLOT_PWR_FAIL, 0, &fail))
            sbmlog(LOG_DEBUG, nullptr, "Lasp Gasp can not be confirmed.");
        else if (fail)
            slot_shutting_down_trap(RM_LAST_GASP_SEVERITY, sl, "Last gasp");
    } else {
        rm_clear_remote(port);
    }
    return default_port_plugout(port);
}

// ---- slot operations ------------------------------------------------------------------------

// The extended-data image of a remote slot, or null before the first
// successful read.
const Regs *rm_ext_image(const element *sl)
{
    const Regs *r = sl->pmem;
    return r && r->nregs == RM_EXT_SIZE && r->width == 8 ? r : nullptr;
}

// The 13 bytes of extended data; a short read keeps the previous bytes.
void rm_read_ext(element *sl)
{
    uint8_t buf[RM_EXT_SIZE] = {};
    i2c_cmd c = {0, RM_EXT_DEV, 0, static_cast<uint32_t>(RM_EXT_SIZE), 0, buf};
    if (generic_i2c(sl, &c) != RM_EXT_SIZE) {
        sbmlog(LOG_DEBUG, nullptr, "%s: Unable to read extended data\n", sl->loc.text);
        return;
    }
    if (!rm_ext_image(sl)) {
        if (sl->pmem)
            return;  // an image of another use: not ours to replace
        sl->pmem = reallocRegs(nullptr, RM_EXT_SIZE, 8);
    }
    memcpy(sl->pmem->bank, buf, sizeof buf);
}

// The CO at plug-in: its extended EEPROM, a warning and a trap when its
// switch says CPE, then auto-sensing and the remote's port enabled.
void rm_local_plugin(element *sl)
{
    if (eep_read_extended(sl) != 0)
        sbmlog(LOG_ERR, nullptr, "%s (%s) at %s: read extended eeprom failed\n", sl->model_name, element_name(sl),
               sl->loc.text);
    uint32_t cpe = 0;
    if (!rm_oper(sl, SLOT_CPE, 0, &cpe)) {
        sbmlog(LOG_WARNING, nullptr, "WARNING: %s at %s can not tell if this is CPE or CO!\n", sl->model_name,
               sl->loc.text);
    } else if (cpe) {
        sbmlog(LOG_WARNING, nullptr, "WARNING: %s at %s is set to CPE!\n", sl->model_name, sl->loc.text);
        cpe_in_managed_chassis_trap(RM_CPE_TRAP_SEVERITY, sl);
    }
    bitSet(sl, SLOT_ASENSE, 0, 1, SET_OP_COMMIT);
    bitSet(sl, PORT_ENABLE, RM_IDX_ENABLE, 1, SET_OP_COMMIT);
}

int rm_get_mac_address(element *e, MIB_OctetString *value, int)
{
    value->cur_len = 0;
    if (value->max_len < RM_MAC_SIZE)
        return 0;
    if (!rm_is_remote(e)) {
        int n = eeprom_get_item(e->eeprom + EEPROM_TLV_START, TLV_TAG_MAC, 0, value->data,
                                static_cast<int>(RM_MAC_SIZE));
        value->cur_len = n == static_cast<int>(RM_MAC_SIZE) ? RM_MAC_SIZE : 0;
        return 0;
    }
    if (const Regs *ext = rm_ext_image(e)) {
        memcpy(value->data, ext->bank + RM_EXT_MAC, RM_MAC_SIZE);
        value->cur_len = RM_MAC_SIZE;
    }
    return 0;
}

// ---- bit tables -----------------------------------------------------------------------------

constexpr uint32_t OPER = BIT_KIND_OPER;
constexpr uint32_t ADMIN = BIT_KIND_ADMIN;
constexpr uint32_t JUMPER = BIT_KIND_JUMPER;
constexpr uint32_t INV = BIT_INVERT;

}  // namespace

#define RM_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}
#define RM_FIELD(f, r, b, n, i, fl) RM_ROW(f, r, b, i, (fl) | bit_width(n))
#define RM_CONST(f, i, v) \
    {.func = (f), .reg = 0, .bit = 0, .idx = (i), .max = 0, .flags = BIT_CONST | BIT_KIND_DEFAULT, .value = (v)}
#define RM_END {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0}

// ---- local bit tables ----------------------------------------------------------------------------

// EFRM and ERM; ERM lacks port 2's speed default and setting.
#define RM_LOCAL_SLOT_ROWS                                                                                    \
    RM_ROW(SLOT_CPE, 0, 3, 0, JUMPER | INV), RM_ROW(SLOT_REMOTE_CO, 0, 9, 0, OPER),                          \
        RM_ROW(SLOT_MNG_DISABLE, 0, 0, 0, JUMPER | INV), RM_ROW(SLOT_REMOTE_DETECT, 0, 10, 0, OPER),         \
        RM_ROW(SLOT_REFLECTION, 1, 6, 0, OPER), RM_ROW(SLOT_LIN_RAW, 0, 4, 0, OPER),                         \
        RM_ROW(SLOT_LIN_RAW, 0, 3, 0, ADMIN), RM_CONST(SLOT_LIN_RAW, 0, 0), RM_ROW(SLOT_ASENSE, 0, 4, 0, ADMIN), \
        RM_ROW(SLOT_ASENSE, 1, 8, 0, OPER), RM_ROW(SLOT_PWR_LED, 0, 11, 0, ADMIN | INV),                     \
        RM_ROW(PORT_LOOPBACK, 0, 1, 1, OPER), RM_ROW(PORT_LOOPBACK, 0, 2, 1, ADMIN),                         \
        RM_ROW(PORT_LOOPBACK, 0, 7, RM_IDX_LOOP_IND, OPER), RM_ROW(PORT_ENABLE, 0, 2, 3, OPER),               \
        RM_ROW(PORT_ENABLE, 0, 8, 3, OPER), RM_ROW(PORT_ENABLE, 0, 1, 3, ADMIN), RM_CONST(PORT_ENABLE, 3, 1),  \
        RM_ROW(PORT_ERROR_ACT, 0, 5, 3, OPER), RM_ROW(PORT_SD, 0, 8, 3, OPER), RM_ROW(PORT_RX_ACT, 0, 8, 3, OPER), \
        RM_ROW(PORT_SD, 1, 0, 1, OPER), RM_ROW(PORT_LINK, 1, 1, 1, OPER), RM_ROW(PORT_LINK, 1, 2, 2, OPER),  \
        RM_ROW(PORT_RX_ACT, 1, 3, 2, OPER), RM_ROW(PORT_TX_ACT, 1, 3, 2, OPER),                               \
        RM_ROW(PORT_SPEED, 1, 5, 2, OPER)
#define RM_LOCAL_TAIL_ROWS                                                                                   \
    RM_ROW(PORT_DUPLEX, 1, 7, 2, OPER), RM_CONST(PORT_DUPLEX, 2, 1), RM_ROW(PORT_DUPLEX, 1, 1, 2, ADMIN),      \
        RM_ROW(PORT_ANEG, 1, 9, 2, OPER), RM_CONST(PORT_ANEG, 2, 1), RM_ROW(PORT_ANEG, 1, 2, 2, ADMIN),       \
        RM_ROW(PORT_IS_FL1, 1, 11, 0, OPER), RM_FIELD(FPGA_VERSION, 1, 12, 4, 0, OPER), RM_END

const BitEntry vx520_efrm_bits[] = {
    RM_LOCAL_SLOT_ROWS, RM_CONST(PORT_SPEED, 2, 1), RM_ROW(PORT_SPEED, 1, 0, 2, ADMIN), RM_LOCAL_TAIL_ROWS,
};

const BitEntry vx520_erm_bits[] = {RM_LOCAL_SLOT_ROWS, RM_LOCAL_TAIL_ROWS};

const BitEntry vx520_f2rm_bits[] = {
    RM_ROW(SLOT_MNG_DISABLE, 0, 0, 0, JUMPER | INV),
    RM_ROW(SLOT_CPE, 0, 3, 0, JUMPER | INV),
    RM_ROW(SLOT_LIN, 0, 4, 0, JUMPER),
    RM_ROW(SLOT_LIN, 0, 3, 0, ADMIN),
    RM_ROW(SLOT_ASENSE, 0, 4, 0, ADMIN),
    RM_ROW(SLOT_ASENSE, 1, 8, 0, OPER),
    RM_ROW(SLOT_PWR_LED, 0, 11, 0, ADMIN | INV),
    RM_ROW(SLOT_REMOTE_A_DETECT, 0, 8, 0, OPER),
    RM_ROW(SLOT_REMOTE_B_DETECT, 1, 11, 0, OPER),
    {.func = PORT_LOOPBACK, .reg = 0, .bit = 1, .idx = 1, .max = 2, .flags = JUMPER, .value = 0},
    {.func = PORT_LOOPBACK, .reg = 0, .bit = 2, .idx = 1, .max = 2, .flags = ADMIN, .value = 0},
    {.func = PORT_ENABLE, .reg = 0, .bit = 2, .idx = 4, .max = 5, .flags = JUMPER, .value = 0},
    {.func = PORT_ENABLE, .reg = 0, .bit = 1, .idx = 4, .max = 5, .flags = ADMIN, .value = 0},
    {.func = PORT_ERROR_ACT, .reg = 0, .bit = 5, .idx = 4, .max = 5, .flags = OPER, .value = 0},
    RM_ROW(PORT_SD, 0, 8, RM_PORT_REMOTE_A, OPER),
    RM_ROW(PORT_RX_ACT, 0, 8, RM_PORT_REMOTE_A, OPER),
    RM_ROW(PORT_SD, 1, 11, RM_PORT_REMOTE_B, OPER),
    RM_ROW(PORT_RX_ACT, 1, 11, RM_PORT_REMOTE_B, OPER),
    RM_ROW(PORT_ACTIVE_CHANNEL_A, 0, 10, 1, OPER),
    RM_ROW(PORT_ACTIVE_CHANNEL_A, 1, 1, 1, ADMIN),
    RM_ROW(PORT_ACTIVE_CHANNEL_A, 0, 10, 2, OPER | INV),
    RM_ROW(PORT_ACTIVE_CHANNEL_A, 1, 1, 2, ADMIN | INV),
    RM_ROW(PORT_FORCE_CHANNEL, 1, 0, 0, ADMIN),
    RM_ROW(PORT_LINK, 1, 1, 1, OPER),
    RM_ROW(PORT_LINK, 1, 10, 2, OPER),
    RM_ROW(PORT_LINK, 1, 2, 3, OPER),
    RM_ROW(PORT_RX_ACT, 1, 3, 3, OPER),
    RM_ROW(PORT_TX_ACT, 1, 3, 3, OPER),
    RM_ROW(PORT_IS_FL1, 4, 0, RM_FL1_IDX_A, OPER),
    RM_ROW(PORT_IS_FL1, 4, 2, RM_FL1_IDX_B, OPER),
    RM_END,
};

// ---- remote bit tables -----------------------------------------------------------------------------

// The slot rows of the efrm and frm families.
#define RM_SLOT_ROWS                                                                                         \
    RM_ROW(SLOT_MNG_DISABLE, 0, 6, 0, JUMPER | INV), RM_ROW(SLOT_CPE, 0, 9, 0, JUMPER | INV),                \
        RM_ROW(SLOT_LOCAL_CPE, 0, 3, 0, JUMPER | INV), RM_ROW(SLOT_LOCAL_MNG_DISABLE, 0, 0, 0, JUMPER | INV), \
        RM_ROW(SLOT_PING, 1, 10, 0, OPER), RM_ROW(SLOT_PING, 2, 3, 0, ADMIN), RM_ROW(SLOT_LIN_RAW, 2, 4, 0, OPER), \
        RM_ROW(SLOT_LIN_RAW, 0, 3, 0, ADMIN), RM_CONST(SLOT_LIN_RAW, 0, 0), RM_ROW(SLOT_PWR_FAIL, 2, 5, 0, OPER), \
        RM_FIELD(FPGA_VERSION, 2, 12, 4, 0, OPER)
// A two-port remote's ports.
#define RM_PORT_ROWS                                                                                         \
    RM_ROW(PORT_LOOPBACK, 0, 7, 1, OPER), RM_ROW(PORT_LOOPBACK, 0, 0, 1, ADMIN),                             \
        RM_ROW(PORT_ERROR_ACT, 0, 11, 3, OPER), RM_ROW(PORT_SD, 0, 8, 3, OPER), RM_ROW(PORT_RX_ACT, 0, 8, 3, OPER), \
        RM_ROW(PORT_LINK, 2, 1, 1, OPER), RM_ROW(PORT_LINK, 2, 2, 2, OPER), RM_ROW(PORT_RX_ACT, 2, 3, 2, OPER), \
        RM_ROW(PORT_TX_ACT, 2, 3, 2, OPER)
// A far EFRM's port 2 settings; a far ERM has no speed default nor setting.
#define RM_SPEED_ROWS RM_ROW(PORT_SPEED, 2, 6, 2, OPER), RM_CONST(PORT_SPEED, 2, 1), RM_ROW(PORT_SPEED, 2, 0, 2, ADMIN)
#define RM_ERM_SPEED_ROWS RM_ROW(PORT_SPEED, 2, 6, 2, OPER)
#define RM_AN_ROWS                                                                                          \
    RM_ROW(PORT_DUPLEX, 2, 7, 2, OPER), RM_CONST(PORT_DUPLEX, 2, 1), RM_ROW(PORT_DUPLEX, 2, 1, 2, ADMIN),      \
        RM_ROW(PORT_ANEG, 2, 8, 2, OPER), RM_CONST(PORT_ANEG, 2, 1), RM_ROW(PORT_ANEG, 2, 2, 2, ADMIN)
#define RM_PE_ROW RM_ROW(PE_ENABLE, 0, 9, 0, ADMIN)
// A far F2RM: loopback on `lp`, error activity on `ep`, the link of fibre
// port `fp` at in 2 bit 1 and of the other one (`op`) at in 2 bit 0.
#define RM_F2RM_ROWS(lp, ep, fp, op)                                                                         \
    RM_ROW(PORT_LOOPBACK, 0, 7, lp, OPER), RM_ROW(PORT_LOOPBACK, 0, 0, lp, ADMIN),                           \
        RM_ROW(PORT_ERROR_ACT, 0, 11, ep, OPER), RM_ROW(PORT_SD, 0, 8, ep, OPER), RM_ROW(PORT_RX_ACT, 0, 8, ep, OPER), \
        RM_ROW(PORT_LINK, 2, 1, fp, OPER), RM_ROW(PORT_LINK, 2, 0, op, OPER), RM_ROW(PORT_LINK, 2, 2, 3, OPER),  \
        RM_ROW(PORT_RX_ACT, 2, 3, 3, OPER), RM_ROW(PORT_TX_ACT, 2, 3, 3, OPER)

const BitEntry vx520_efrm_rm_bits_for_efrm[] = {RM_SLOT_ROWS, RM_PORT_ROWS, RM_SPEED_ROWS, RM_AN_ROWS, RM_PE_ROW,
                                                RM_END};
const BitEntry vx520_efrm_rm_bits_for_erm[] = {RM_SLOT_ROWS, RM_PORT_ROWS, RM_ERM_SPEED_ROWS, RM_AN_ROWS, RM_PE_ROW,
                                               RM_END};
const BitEntry vx520_efrm_rm_bits_for_fl1_f2rm[] = {RM_SLOT_ROWS, RM_F2RM_ROWS(1, 4, 1, 2), RM_END};
const BitEntry vx520_efrm_rm_bits_for_fl2_f2rm[] = {RM_SLOT_ROWS, RM_F2RM_ROWS(2, 5, 2, 1), RM_END};
const BitEntry vx520_efrm_rm_bits_for_others[] = {RM_SLOT_ROWS, RM_PORT_ROWS, RM_END};

const BitEntry vx520_frm_rm_bits_for_efrm[] = {RM_SLOT_ROWS, RM_PORT_ROWS, RM_SPEED_ROWS, RM_AN_ROWS, RM_END};
const BitEntry vx520_frm_rm_bits_for_erm[] = {RM_SLOT_ROWS, RM_PORT_ROWS, RM_ERM_SPEED_ROWS, RM_AN_ROWS, RM_END};
const BitEntry vx520_frm_rm_bits_for_fl1_f2rm[] = {RM_SLOT_ROWS, RM_F2RM_ROWS(1, 4, 1, 2), RM_END};
const BitEntry vx520_frm_rm_bits_for_fl2_f2rm[] = {RM_SLOT_ROWS, RM_F2RM_ROWS(2, 5, 2, 1), RM_END};
const BitEntry vx520_frm_rm_bits_for_others[] = {RM_SLOT_ROWS, RM_PORT_ROWS, RM_END};

// The F2RM's remotes A and B: the same rows on the word pairs (0, 2) and
// (1, 3), with B's loopback setting in out 0 bit 5.
#define RM_F2RM_SLOT_ROWS(w, in_mng, b_mng)                                                                    \
    RM_ROW(SLOT_MNG_DISABLE, in_mng, b_mng, 0, JUMPER | INV), RM_ROW(SLOT_CPE, in_mng, 9, 0, JUMPER | INV),   \
        RM_ROW(SLOT_PING, w, 0, 0, OPER), RM_ROW(SLOT_PING, w, 3, 0, ADMIN), RM_ROW(SLOT_LIN, w, 4, 0, JUMPER), \
        RM_ROW(SLOT_PWR_FAIL, w, 5, 0, OPER)
#define RM_F2RM_A_SLOT_ROWS RM_F2RM_SLOT_ROWS(2, 0, 6)
#define RM_F2RM_B_SLOT_ROWS RM_F2RM_SLOT_ROWS(3, 1, 5)
// Loopback on `lp` and error activity on `ep`, as each remote's _others.
#define RM_F2RM_A_LOOP_ROWS(lp, ep)                                                                            \
    RM_ROW(PORT_LOOPBACK, 0, 7, lp, OPER), RM_ROW(PORT_LOOPBACK, 0, 0, lp, ADMIN), RM_ROW(PORT_ERROR_ACT, 0, 11, ep, OPER)
#define RM_F2RM_B_LOOP_ROWS(lp, ep)                                                                            \
    RM_ROW(PORT_LOOPBACK, 1, 7, lp, OPER), RM_ROW(PORT_LOOPBACK, 0, 5, lp, ADMIN), RM_ROW(PORT_ERROR_ACT, 1, 0, ep, OPER)
#define RM_F2RM_PORTS(w, sd_reg, sd_bit)                                                                       \
    RM_ROW(PORT_SD, sd_reg, sd_bit, 3, OPER), RM_ROW(PORT_RX_ACT, sd_reg, sd_bit, 3, OPER),                   \
        RM_ROW(PORT_LINK, w, 1, 1, OPER), RM_ROW(PORT_LINK, w, 2, 2, OPER), RM_ROW(PORT_RX_ACT, w, 3, 2, OPER), \
        RM_ROW(PORT_TX_ACT, w, 3, 2, OPER)
// A far EFRM's port 2 settings, read from its switches.
#define RM_F2RM_AN_ROWS(w)                                                                                     \
    RM_ROW(PORT_SPEED, w, 6, 2, JUMPER), RM_ROW(PORT_DUPLEX, w, 7, 2, JUMPER), RM_ROW(PORT_ANEG, w, 8, 2, JUMPER), \
        RM_ROW(PORT_SPEED, w, 0, 2, ADMIN), RM_ROW(PORT_DUPLEX, w, 1, 2, ADMIN), RM_ROW(PORT_ANEG, w, 2, 2, ADMIN)
// A far F2RM: both SD lines, port 3's link and activity in word w, the
// link of fibre port fp in w bit 1 and of the other (op) in in 4 bit ob.
#define RM_F2RM_F2RM_ROWS(w, fp, op, ob)                                                                        \
    RM_ROW(PORT_SD, 0, 8, 4, OPER), RM_ROW(PORT_RX_ACT, 0, 8, 4, OPER), RM_ROW(PORT_SD, 1, 11, 5, OPER),         \
        RM_ROW(PORT_RX_ACT, 1, 11, 5, OPER), RM_ROW(PORT_LINK, w, 2, 3, OPER), RM_ROW(PORT_RX_ACT, w, 3, 3, OPER), \
        RM_ROW(PORT_TX_ACT, w, 3, 3, OPER), RM_ROW(PORT_LINK, w, 1, fp, OPER), RM_ROW(PORT_LINK, 4, ob, op, OPER)

const BitEntry vx520_f2rm_rm_a_bits_for_efrm[] = {RM_F2RM_A_SLOT_ROWS, RM_F2RM_A_LOOP_ROWS(1, 3),
                                                  RM_F2RM_PORTS(2, 0, 8), RM_F2RM_AN_ROWS(2), RM_END};
const BitEntry vx520_f2rm_rm_a_bits_for_fl1_f2rm[] = {RM_F2RM_A_SLOT_ROWS, RM_F2RM_A_LOOP_ROWS(1, 4),
                                                      RM_F2RM_F2RM_ROWS(2, 1, 2, 1), RM_END};
const BitEntry vx520_f2rm_rm_a_bits_for_fl2_f2rm[] = {RM_F2RM_A_SLOT_ROWS, RM_F2RM_A_LOOP_ROWS(2, 5),
                                                      RM_F2RM_F2RM_ROWS(2, 2, 1, 1), RM_END};
const BitEntry vx520_f2rm_rm_a_bits_for_others[] = {RM_F2RM_A_SLOT_ROWS, RM_F2RM_A_LOOP_ROWS(1, 3),
                                                    RM_F2RM_PORTS(2, 0, 8), RM_END};
const BitEntry vx520_f2rm_rm_b_bits_for_efrm[] = {RM_F2RM_B_SLOT_ROWS, RM_F2RM_B_LOOP_ROWS(1, 3),
                                                  RM_F2RM_PORTS(3, 1, 11), RM_F2RM_AN_ROWS(3), RM_END};
const BitEntry vx520_f2rm_rm_b_bits_for_fl1_f2rm[] = {RM_F2RM_B_SLOT_ROWS, RM_F2RM_B_LOOP_ROWS(1, 4),
                                                      RM_F2RM_F2RM_ROWS(3, 1, 2, 3), RM_END};
const BitEntry vx520_f2rm_rm_b_bits_for_fl2_f2rm[] = {RM_F2RM_B_SLOT_ROWS, RM_F2RM_B_LOOP_ROWS(2, 5),
                                                      RM_F2RM_F2RM_ROWS(3, 2, 1, 3), RM_END};
const BitEntry vx520_f2rm_rm_b_bits_for_others[] = {RM_F2RM_B_SLOT_ROWS, RM_F2RM_B_LOOP_ROWS(1, 3),
                                                    RM_F2RM_PORTS(3, 1, 11), RM_END};

namespace {

constexpr rm_family rm_efrm_family = {vx520_efrm_rm_bits_for_efrm, vx520_efrm_rm_bits_for_erm,
                                      vx520_efrm_rm_bits_for_fl1_f2rm, vx520_efrm_rm_bits_for_fl2_f2rm,
                                      vx520_efrm_rm_bits_for_others};
constexpr rm_family rm_frm_family = {vx520_frm_rm_bits_for_efrm, vx520_frm_rm_bits_for_erm,
                                     vx520_frm_rm_bits_for_fl1_f2rm, vx520_frm_rm_bits_for_fl2_f2rm,
                                     vx520_frm_rm_bits_for_others};
// A far ERM under an F2RM is one of the "others".
constexpr rm_family rm_f2rm_a_family = {vx520_f2rm_rm_a_bits_for_efrm, vx520_f2rm_rm_a_bits_for_others,
                                        vx520_f2rm_rm_a_bits_for_fl1_f2rm, vx520_f2rm_rm_a_bits_for_fl2_f2rm,
                                        vx520_f2rm_rm_a_bits_for_others};
constexpr rm_family rm_f2rm_b_family = {vx520_f2rm_rm_b_bits_for_efrm, vx520_f2rm_rm_b_bits_for_others,
                                        vx520_f2rm_rm_b_bits_for_fl1_f2rm, vx520_f2rm_rm_b_bits_for_fl2_f2rm,
                                        vx520_f2rm_rm_b_bits_for_others};

// ---- port groups -------------------------------------------------------------------------------

constexpr uint32_t RM_TAG_LOOPBACK = 277, RM_TAG_ENABLE = 278;

// Ports that one written bit serves (the F2RM's loopback of ports 1 and 2,
// the enable of its IPLess ports) keep the setting as one: stored for one
// port alone, the others' values would undo it at the next replay.  A
// remote unit's ports, walked with the IPLess ports, are not among them.
int rm_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    const uint32_t func = tag == RM_TAG_LOOPBACK ? PORT_LOOPBACK : tag == RM_TAG_ENABLE ? PORT_ENABLE : FUNC_END;
    if (func != FUNC_END && a != b && a->parent == parent && b->parent == parent) {
        const BitEntry *row = bitTableFind(parent, func, a->id, BIT_OP_WR, SET_OP_COMMIT);
        if (row && row->max > row->idx && !(row->flags & (BIT_STRIDE_BIT | BIT_STRIDE_REG)) &&
            row == bitTableFind(parent, func, b->id, BIT_OP_WR, SET_OP_COMMIT))
            return 1;
    }
    return default_slot_kid_same_group(parent, tag, a, b);
}

// ---- records ----------------------------------------------------------------------------------

const SlotOps rm_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getMacAddress = rm_get_mac_address;
    return ops;
}();

const ElementOps rm_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = vx520_all_rm_slot_detect;
    ops.plugin = vx520_all_rm_slot_plugin;
    ops.poll = vx520_all_rm_slot_poll;
    ops.get_manageable = vx520_all_rm_slot_get_manageable;
    ops.kid_same_group = rm_kid_same_group;
    return ops;
}();

const ElementOps rm_ipl_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.detect = vx520_all_rm_slot_detect;
    ops.plugin = rm_ipl_plugin;
    ops.plugout = rm_ipl_plugout;
    return ops;
}();

const PortOps rm_ipl_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getLIN = rm_ipl_get_lin;
    ops.setLIN = rm_ipl_set_lin;
    return ops;
}();

const ElementOps efrm_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.csl_adjust = efrm_Port_csl_adjust;
    return ops;
}();

const ElementOps erm_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.csl_adjust = erm_Port_csl_adjust;
    return ops;
}();

const port_driver efrm_port_driver = {.elem_ops = &efrm_port_elem_ops, .port_ops = &default_port_ops};
const port_driver erm_port_driver = {.elem_ops = &erm_port_elem_ops, .port_ops = &default_port_ops};

}  // namespace

const port_driver vx520_rm_ipl_port_driver = {.elem_ops = &rm_ipl_elem_ops, .port_ops = &rm_ipl_port_ops};

namespace {

#define RM_OVERRIDE(p, src, c, drv) {.port = (p), .variant = 0, .code_source = (src), .code = (c), .driver = (drv)}
#define RM_OVERRIDE_END RM_OVERRIDE(PORT_OVERRIDE_END, 0, 0, nullptr)

constexpr uint32_t PORT_CODE_IPLESS = 115;  // "IP-LESS"

const port_override efrm_overrides[] = {
    RM_OVERRIDE(1, PORT_CODE_EEPROM_1, 0, &efrm_port_driver),
    RM_OVERRIDE(2, PORT_CODE_EEPROM_2, 0, &efrm_port_driver),
    RM_OVERRIDE(RM_PORT_IPL, 0, PORT_CODE_IPLESS, &vx520_rm_ipl_port_driver),
    RM_OVERRIDE_END,
};

const port_override erm_overrides[] = {
    RM_OVERRIDE(1, PORT_CODE_EEPROM_1, 0, &erm_port_driver),
    RM_OVERRIDE(2, PORT_CODE_EEPROM_2, 0, &erm_port_driver),
    RM_OVERRIDE(RM_PORT_IPL, 0, PORT_CODE_IPLESS, &vx520_rm_ipl_port_driver),
    RM_OVERRIDE_END,
};

const port_override f2rm_overrides[] = {
    RM_OVERRIDE(1, PORT_CODE_EEPROM_1, 0, &default_port_driver),
    RM_OVERRIDE(2, PORT_CODE_EEPROM_1, 0, &default_port_driver),
    RM_OVERRIDE(3, PORT_CODE_EEPROM_2, 0, &default_port_driver),
    RM_OVERRIDE(RM_PORT_REMOTE_A, 0, PORT_CODE_IPLESS, &vx520_rm_ipl_port_driver),
    RM_OVERRIDE(RM_PORT_REMOTE_B, 0, PORT_CODE_IPLESS, &vx520_rm_ipl_port_driver),
    RM_OVERRIDE_END,
};

// Port 3 of the ERM has a text of its own.
const port_description erm_descriptions[] = {{RM_PORT_IPL, "IPLess Interface"}, {0, nullptr}};

constexpr uint32_t RM_ACCESS_FAMILY = 2;
constexpr uint32_t RM_OPTYPE_CENTRAL_OFFICE = 13;
constexpr uint32_t RM_MODEL_SUFFIX = 1;
constexpr uint32_t RM_WORDS = 5;  // output and input registers, 16 bits each

// The unit behind a port is there while the module's detect bit for it,
// read afresh, says it answers.
int efrm_far_end(element *unit)
{
    element *port = unit ? unit->remote_parent : nullptr;
    element *sl = port && port->type == ELEMENT_PORT ? port->parent : nullptr;
    if (!sl || rm_is_remote(sl))
        return -1;
    const int32_t t = rm_type(sl);
    uint32_t func = SLOT_REMOTE_DETECT;
    if (!rm_single_remote(t)) {
        if (!rm_is_f2rm(t) || (port->id != RM_PORT_REMOTE_A && port->id != RM_PORT_REMOTE_B))
            return -1;
        func = port->id == RM_PORT_REMOTE_A ? SLOT_REMOTE_A_DETECT : SLOT_REMOTE_B_DETECT;
    }
    uint32_t detect = 0;
    if (bitRegRefreshFunc(sl, func, 0, 1) != 0 || !rm_oper(sl, func, 0, &detect))
        return -1;
    return detect ? 1 : 0;
}

constexpr slot_driver rm_record(const SlotOps *slot_ops, const BitEntry *bits, const port_override *overrides,
                                const port_description *descriptions, const dip_row *dips, int32_t dip_count,
                                const BitEntry *windows = nullptr)
{
    return {.reset = RM_ACCESS_FAMILY,
            .operation_type = RM_OPTYPE_CENTRAL_OFFICE,
            .portmap_variant = 0,
            .led_count = 0,
            .port_data_rows = 0,
            .model_suffix = RM_MODEL_SUFFIX,
            .pout_count = RM_WORDS,
            .pin_count = RM_WORDS,
            .slot_ops = slot_ops,
            .elem_ops = &rm_slot_elem_ops,
            .bits = bits,
            .overrides = overrides,
            .descriptions = descriptions,
            .firmware = nullptr,
            .dip_rows = dips,
            .dip_count = dip_count,
            .windows = windows,
            .far_end = efrm_far_end};
}

}  // namespace

// ---- operations ----------------------------------------------------------------------------------

void check_remote_possibility(element *port)
{
    element *sl = port->parent;
    SB_ASSERT_TEXT(sl && sl->type == ELEMENT_SLOT, "pelem->parent->type == ELEMENT_SLOT");
    int32_t t = rm_type(sl);
    if (rm_single_remote(t)) {
        bool had = rm_has_remote(port);
        rm_clear_remote(port);
        if (port->id != RM_PORT_IPL || rm_is_remote(sl))
            return;
        uint32_t detect = 0, reflection = 0, loop = 0, co = 0;
        if (!rm_oper(sl, SLOT_REMOTE_DETECT, 0, &detect) || !rm_oper(sl, SLOT_REFLECTION, 0, &reflection) ||
            !rm_oper(sl, PORT_LOOPBACK, RM_IDX_LOOP_IND, &loop) || !rm_oper(sl, SLOT_REMOTE_CO, 0, &co))
            return;
        if (!detect) {
            // A remote once seen survives one zero reading when either of
            // two fresh ones says it answers.
            if (!had)
                return;
            uint32_t first = 0, second = 0;
            bitRegRefreshFunc(sl, SLOT_REMOTE_DETECT, 0, 1);
            rm_oper(sl, SLOT_REMOTE_DETECT, 0, &first);
            bitRegRefreshFunc(sl, SLOT_REMOTE_DETECT, 0, 1);
            rm_oper(sl, SLOT_REMOTE_DETECT, 0, &second);
            if (!first && !second)
                return;
            port->flags |= ELEM_REMOTE_PEER;
            sbmlog(LOG_DEBUG, nullptr, "%s Remote found. (SLOT_REMOTE_DETECT was %d and %d)\n", sl->loc.text,
                   static_cast<int>(first), static_cast<int>(second));
            return;
        }
        if (loop || (!reflection && !co)) {
            port->flags |= ELEM_REMOTE_PEER;
            return;
        }
        if (co && !reflection)
            sbmlog(LOG_DEBUG, nullptr, "Detected remote CO for %s. Fix CO/CPE DIP-Switch and plugin.", sl->loc.text);
        else if (reflection && !co)
            sbmlog(LOG_DEBUG, nullptr, "Detected reflection at %s. So can not manage the remote slot.", sl->loc.text);
        return;
    }
    if (!rm_is_f2rm(t))
        return;
    uint32_t kind_a = rm_kind(sl, RM_REMOTE_A), kind_b = rm_kind(sl, RM_REMOTE_B);
    rm_clear_remote(port);
    if (rm_is_remote(sl))
        return;
    uint32_t detect = 0;
    if (port->id == RM_PORT_REMOTE_A) {
        if (kind_a > 0 && rm_oper(sl, SLOT_REMOTE_A_DETECT, 0, &detect) && detect == 1)
            port->flags |= ELEM_REMOTE_PEER;
    } else if (port->id == RM_PORT_REMOTE_B) {
        // F2RMs at both ends are managed through remote A alone.
        auto f2rm = [](uint32_t k) { return k >= RM_KIND_F2RM_FIRST && k <= RM_KIND_F2RM_LAST; };
        if (kind_b > 0 && rm_oper(sl, SLOT_REMOTE_B_DETECT, 0, &detect) && detect == 1 &&
            !(f2rm(kind_a) && f2rm(kind_b))) {
            port->flags |= ELEM_REMOTE_PEER;
            port->remote_chassis_offset = RM_REMOTE_B;
        }
    }
}

int vx520_all_rm_slot_setup(element *rs)
{
    element *pp = rs->remote_parent;
    SB_ASSERT_TEXT(pp && rm_has_remote(pp), "elem->remote_parent->remote_exist");
    element *local = pp->parent;
    SB_ASSERT_TEXT(local && local->type == ELEMENT_SLOT, "elem->remote_parent->parent");
    bool was_present = (rs->flags & ELEM_PRESENT) != 0;
    uint32_t kind = rm_kind(local, pp->remote_chassis_offset);
    int32_t board = rm_card_lookup(local, rs, kind, !was_present);
    rs->idc = board;
    if (board)
        rs->flags |= ELEM_PRESENT;
    else
        rs->flags &= ~ELEM_PRESENT;
    rs->flags |= ELEM_NOT_DETECTED;
    // The board id names the remote only when it says the EEPROM's id
    // counts; a CO identified by its controller alone would name its remote
    // after itself.
    bool co_from_eeprom = local->_idc >= IDC_FROM_EEPROM_MIN && local->_idc <= IDC_FROM_EEPROM_MAX;
    rs->_idc = co_from_eeprom ? local->_idc : IDC_FROM_EEPROM_MAX;
    // The extended data is the remote's own; the rest is the CO's.
    Regs *ext = rm_ext_image(rs) ? rs->pmem : nullptr;
    if (ext)
        rs->pmem = nullptr;
    copy_element_regs(rs, local);
    if (ext) {
        if (rs->pmem)
            freeRegs(rs->pmem);
        rs->pmem = ext;
    }
    return 0;
}

void vx520_set_bits_for_remotes(element *rs)
{
    element *pp = rs->remote_parent;
    SB_ASSERT_TEXT(pp && rm_has_remote(pp), "pport_parent->remote_exist");
    element *local = pp->parent;
    int32_t index = pp->remote_chassis_offset;
    int32_t l = rm_type(local), r = rm_type(rs);
    sbmlog(LOG_INFO, nullptr,
           "Remote slot pluggin at %s, its local slot is at %s, connected local port is at %s and it is a Remote-%c",
           rs->loc.text, local->loc.text, pp->loc.text, index == RM_REMOTE_B ? 'B' : 'A');
    sbmlog(LOG_INFO, nullptr, "Local slot snmp type is %d and remote slot snmp type is %d", static_cast<int>(l),
           static_cast<int>(r));
    const BitEntry *table = nullptr;
    if (l == TYPE_EFRM || l == TYPE_EFRM_SF)
        table = rm_family_table(rm_efrm_family, local, r, RM_FL1_IDX_SINGLE);
    else if (l == TYPE_FRM || l == TYPE_FRM_SF || l == TYPE_ERM || l == TYPE_ERM_SF)
        table = rm_family_table(rm_frm_family, local, r, RM_FL1_IDX_SINGLE);
    else if (rm_is_f2rm(l) && index == RM_REMOTE_B)
        table = rm_family_table(rm_f2rm_b_family, local, r, RM_FL1_IDX_B);
    else if (rm_is_f2rm(l))
        table = rm_family_table(rm_f2rm_a_family, local, r, RM_FL1_IDX_A);
    if (!table) {
        sbmlog(LOG_WARNING, nullptr, "Unknown ID to setup remote bits - contact KVO support");
        return;
    }
    BitTableCache *old = rs->bits;
    rs->bits = bitTableCompile(table, rs->model_name);
    if (old)
        freeBitTableCache(old);
}

void vx520_all_rm_slot_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_PORT) {
        check_remote_possibility(e);
        default_port_detect(e, flags, forced_idc);
    } else if (e->type == ELEMENT_SLOT && rm_is_remote(e)) {
        // A remote slot is reached only through its IPLess port: never
        // probe the backplane for it.
        if (e->remote_parent)
            vx520_all_rm_slot_setup(e);
        else
            e->flags &= ~ELEM_PRESENT;
    } else {
        default_slot_detect(e, flags, forced_idc);
    }
}

int vx520_all_rm_slot_plugin(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    int rc = default_slot_plugin(e);
    if (rm_is_remote(e))
        vx520_set_bits_for_remotes(e);
    else
        rm_local_plugin(e);
    for (int32_t p = 1; p <= e->nmaxchildren; p++)
        bitSet(e, PORT_LOOPBACK, p, 0, SET_OP_COMMIT);
    return rc;
}

// Every pass flushes: the five-word modules verify no bank when read, so
// a setting committed on a CO reaches it only here.
int vx520_all_rm_slot_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    const bool ext = bitSet(e, PE_ENABLE, 0, 1, SET_OP_COMMIT) == 0;
    if (generic_reg_flush(e) == 0 && ext) {
        rm_read_ext(e);
        bitSet(e, PE_ENABLE, 0, 0, SET_OP_COMMIT);
        generic_reg_flush(e);
    }
    return default_slot_poll(e);
}

int vx520_all_rm_slot_get_manageable(element *e)
{
    if (!default_slot_get_manageable(e))
        return 0;
    uint32_t a = 0, b = 0;
    if (!rm_is_remote(e))
        return bitGet(e, SLOT_CPE, 0, &a, GET_OP_JUMPER) == 0 && a == 0;
    return bitGet(e, SLOT_LOCAL_CPE, 0, &a, GET_OP_JUMPER) == 0 &&
           bitGet(e, SLOT_LOCAL_MNG_DISABLE, 0, &b, GET_OP_JUMPER) == 0 && a == 0 && b == 0;
}

const dip_row vx520_rm_dip_rows[VX520_RM_DIP_COUNT] = {
    {SLOT_MNG_DISABLE, 1, "Unmanaged", "Managed", "MNG", "SW1_1: NM Mgmt"},
    {SW1_F02, 0, "N/A", "N/A", "ANEG", "SW1_2: Auto-Negotiation"},
    {SW1_F03, 0, "N/A", "N/A", "HD/FD", "SW1_3: Duplex"},
    {SW1_F04, 0, "N/A", "N/A", "10M/100M", "SW1_4: Speed"},
    {SLOT_CPE, 0, "CO", "CPE", "CO|CPE", "SW1_5: CO/CPE Mode"},
    {SW1_F06, 0, "N/A", "N/A", "LPBK", "SW1_6: Loopback"},
    {SW1_F07, 0, "N/A", "N/A", "ASEN", "SW1_7: IPLess Sensing"},
    {SW1_F08, 0, "N/A", "N/A", "IPL", "SW1_8: IPLess Protocol"},
    {SW1_F09, 0, "N/A", "N/A", "LIN", "SW1_9: LIN"},
    {SW1_F10, 0, "N/A", "N/A", "MDI/AUTO", "SW1_10: MDI/AUTO-MDI"},
};

namespace {
// The far unit's extended data at 0x58, on for a moment each poll.
const BitEntry efrm_windows[] = {RM_PE_ROW, RM_END};
}  // namespace

const slot_driver vx520_efrm_driver = rm_record(&rm_slot_ops, vx520_efrm_bits, efrm_overrides, nullptr,
                                                vx520_rm_dip_rows, VX520_RM_DIP_COUNT, efrm_windows);
const slot_driver vx520_erm_driver =
    rm_record(&default_slot_ops, vx520_erm_bits, erm_overrides, erm_descriptions, vx520_rm_dip_rows, VX520_RM_DIP_COUNT);
const slot_driver vx520_f2rm_driver = rm_record(&default_slot_ops, vx520_f2rm_bits, f2rm_overrides, nullptr, nullptr, 0);
