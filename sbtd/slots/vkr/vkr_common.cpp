// The common operations of the message-managed service modules: the get
// operations that answer from the slot's state record without talking to
// the module, the table-row setters, detection, the connection to the
// module and the helpers the drivers share.
#include "sbtd/slots/vkr/vkr_common.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/element.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/service_rows.h"
#include "sbtd/csl/codes.h"
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <cstring>
#include <syslog.h>

// The trace mask and keywords the remote-management trace setter writes
// into this private memory lie outside every field of the record.
static_assert(RM_BLOCK + RM_TRACE_MASK == VKR_ST_RM_TRACE);
static_assert(RM_BLOCK + RM_TRACE_TEXT + RM_TRACE_TEXT_SIZE == VKR_ST_RM_TRACE_END);

namespace {

// Codes that element_idc gives for the two boards whose remote port stays unanswered;
// vkr_rm_source_of compares the slot's code with them.
constexpr int32_t BOARD_NKRV2 = 200626;
constexpr int32_t BOARD_RM_ENSK = 100545;

// The handshake device's address is the slot id plus this base, so slot 1 answers at 32 and slot 5
// at 36. It is not the main_devid that write_mode uses.
constexpr uint32_t HANDSHAKE_BASE = 31;
constexpr int32_t REG_HANDSHAKE = 0xFA;
constexpr uint32_t REMOTE_IMAGE_REGS = 5;
constexpr uint32_t SUPPORTS_ENSK = 2;
constexpr uint32_t COPPER_PORT_CODE = 1;  // a port without a pluggable

// Statuses that make a table row count as taken. A word with any other value, 0 included, leaves
// the row free for first_free_row to hand out.
constexpr int32_t ROW_ACTIVE = 1, ROW_NOT_IN_SERVICE = 2, ROW_CREATE_AND_GO = 4;
// Value of a flow row's clear_counter that, together with an active status, turns a commit into a
// request to clear counters instead of a change of the row.
constexpr uint32_t CLEAR_COUNTERS = 4;

void assert_slot(const element *e)
{
    SB_ASSERT_TEXT(e && e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
}

void assert_port(const element *e)
{
    SB_ASSERT_TEXT(e && e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
}

// ---- reading the record ------------------------------------------------------------------

// A field of the record: where its admin and oper copies are (NONE for no
// admin copy) and its width in bytes (1, 2 or 4).
constexpr uint32_t NONE = 0xFFFFFFFF;

// Fields are big-endian in the record whatever the host. Narrow fields are not sign-extended: a
// one-byte 0xFF reads as 255, not -1. A width other than 1 or 2 reads four bytes, so the width
// given must be that of the field.
uint32_t read_width(const uint8_t *p, uint32_t width)
{
    switch (width) {
    case 1:
        return p[0];
    case 2:
        return get_be16(p);
    default:
        return get_be32(p);
    }
}

// The common getter rule on two copies already located (null when missing;
// a missing record reads as 0).
int getter_rule(const uint8_t *admin, const uint8_t *oper, uint32_t width, int32_t *value, int get_op)
{
    switch (get_op) {
    case GET_OP_ADMIN:
        *value = admin ? static_cast<int32_t>(read_width(admin, width)) : 0;
        return 0;
    case GET_OP_OPER:
        *value = oper ? static_cast<int32_t>(read_width(oper, width)) : 0;
        return 0;
    // Neither of these two answers writes *value, so a caller must look at the return code before
    // using it. An unknown get_op also leaves *value alone but returns 0.
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        return 0;
    }
}

// Locates both copies of a slot field by their offsets in the record and lets getter_rule choose.
// With NONE as admin_at, an admin query is answered from the oper copy instead of with 0.
int slot_value(element *e, uint32_t admin_at, uint32_t oper_at, uint32_t width, int32_t *value, int get_op)
{
    assert_slot(e);
    const uint8_t *st = vkr_full_state(e);
    // No offset is added to a null record: the pointer stays null, and getter_rule turns that into
    // 0.
    const uint8_t *admin = st && admin_at != NONE ? st + admin_at : nullptr;
    const uint8_t *oper = st ? st + oper_at : nullptr;
    // A status value has only its oper copy.
    return getter_rule(admin_at == NONE ? oper : admin, oper, width, value, get_op);
}

// The record of a port's slot and the port's block number, or null.
uint8_t *port_state(element *port, uint32_t *p)
{
    assert_port(port);
    *p = vkr_port_number(port);
    // The record belongs to the slot, so a port reaches it through its parent. Each port then has
    // its own admin and oper block inside it, picked by the number left in *p.
    uint8_t *st = vkr_full_state(port->parent);
    // Number 0 means the port has no block. Returning null here lets callers test the pointer
    // alone: once it is not null, *p is at least 1 and can go to vkr_port_admin_at and
    // vkr_port_oper_at.
    return *p ? st : nullptr;
}

// The port twin of slot_value. Here admin_at and oper_at count from the start of the port's own
// block, so the block's place has to be added before the field's.
int port_value(element *port, uint32_t admin_at, uint32_t oper_at, uint32_t width, int32_t *value, int get_op)
{
    uint32_t p;
    const uint8_t *st = port_state(port, &p);
    const uint8_t *admin = st && admin_at != NONE ? st + vkr_port_admin_at(p) + admin_at : nullptr;
    const uint8_t *oper = st ? st + vkr_port_oper_at(p) + oper_at : nullptr;
    return getter_rule(admin_at == NONE ? oper : admin, oper, width, value, get_op);
}

// The octet getter rule.
int octets_rule(const uint8_t *admin, const uint8_t *oper, uint32_t size, MIB_OctetString *value, int get_op)
{
    // A buffer that can't hold the whole value is refused before anything is written; octets are
    // never handed out cut short.
    if (!value || value->max_len < size)
        return -1;
    // The whole buffer is cleared, not just the bytes of the value: with max_len 8 and size 6 the
    // last two bytes become 0 as well. A missing copy therefore reads as size zero octets, with
    // cur_len already set.
    memset(value->data, 0, value->max_len);
    value->cur_len = size;
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_ADMIN:
        if (admin)
            memcpy(value->data, admin, size);
        return 0;
    case GET_OP_OPER:
        if (oper)
            memcpy(value->data, oper, size);
        return 0;
    default:
        return 0;
    }
}

// Unlike port_value this has no case for NONE, so both offsets must be real fields of the port's
// blocks.
int port_octets(element *port, uint32_t admin_at, uint32_t oper_at, uint32_t size, MIB_OctetString *value,
                int get_op)
{
    uint32_t p;
    const uint8_t *st = port_state(port, &p);
    return octets_rule(st ? st + vkr_port_admin_at(p) + admin_at : nullptr,
                       st ? st + vkr_port_oper_at(p) + oper_at : nullptr, size, value, get_op);
}

// Oper values read whatever the GET_OP.
int port_oper(element *port, uint32_t oper_at, uint32_t width, int32_t *value)
{
    // For values that exist only as reported by the module. *value is written in each case, with 0
    // standing for a port without a record or block.
    uint32_t p;
    const uint8_t *st = port_state(port, &p);
    *value = st ? static_cast<int32_t>(read_width(st + vkr_port_oper_at(p) + oper_at, width)) : 0;
    return 0;
}

// ---- the tables --------------------------------------------------------------------------

// A table of the admin copy: its rows, their words, the table-size field
// and the room the record has.
struct table_desc {
    // Byte offset of row 0 from the start of the record; rows follow one another without gaps.
    uint32_t at;
    uint32_t words;
    uint32_t size_at;
    // Upper bound for table_rows. It has to match the space the record really sets aside, because
    // the row helpers check nothing else before they read or write.
    uint32_t room;
    uint32_t status_word;  // NONE: every row is in use
};

// The rows lie in the admin copy, while the number of usable rows comes from an oper field. As
// long as that field is 0 the table is empty to the readers, and the setters find no row to write.
constexpr table_desc FLOW = {VKR_SA_FLOW_TABLE, VKR_FLOW_ROW_WORDS, VKR_SO_MAX_FLOW, VKR_FLOW_ROWS, VKR_FLOW_STATUS};
constexpr table_desc VIDMAP = {VKR_SA_VIDMAP_TABLE, VKR_VIDMAP_ROW_WORDS, VKR_SO_MAX_VIDMAP, VKR_VIDMAP_ROWS,
                               VKR_VIDMAP_STATUS};
constexpr table_desc DSCP = {VKR_SA_DSCP_TABLE, VKR_DSCP_ROW_WORDS, VKR_SO_MAX_DSCP, VKR_DSCP_ROWS, VKR_DSCP_STATUS};
// With no status word every row counts as used. rows_in_use then returns the full size, and
// first_free_row never offers a row.
constexpr table_desc TAGPRIO = {VKR_SA_TAGPRIO_TABLE, VKR_TAGPRIO_ROW_WORDS, VKR_SO_MAX_TAGPRIO, VKR_TAGPRIO_ROWS,
                                NONE};

// The rows the module supports, never more than the record holds.
uint32_t table_rows(const uint8_t *st, const table_desc &t)
{
    // The size is a word from the record and may exceed what the record can hold. With room for 16
    // rows, a size of 4096 gives 16 and a size of 4 gives 4. A missing record gives 0, which is
    // why the loops over rows need no null test of their own.
    uint32_t n = st ? get_be32(st + t.size_at) : 0;
    return n < t.room ? n : t.room;
}

uint32_t row_word(const uint8_t *st, const table_desc &t, uint32_t row, uint32_t word)
{
    // Words are addressed row by row: with 3 words to a row, word 1 of row 2 lies (2 * 3 + 1) * 4
    // = 28 bytes after the table's start. The row is not checked here, so it must be below
    // table_rows.
    return get_be32(st + t.at + (row * t.words + word) * 4);
}

// Takes host-order words and stores them big-endian, the form row_word expects. The array must
// hold t.words entries.
void put_row(uint8_t *st, const table_desc &t, uint32_t row, const uint32_t *words)
{
    for (uint32_t w = 0; w < t.words; w++)
        put_be32(st + t.at + (row * t.words + w) * 4, words[w]);
}

void get_row(const uint8_t *st, const table_desc &t, uint32_t row, uint32_t *words)
{
    for (uint32_t w = 0; w < t.words; w++)
        words[w] = row_word(st, t, row, w);
}

// Also decides how a row goes away: storing one with a status outside these three values frees its
// place. Its other words stay behind but are skipped by the readers and by find_row.
bool row_in_use(uint32_t status)
{
    return status == ROW_ACTIVE || status == ROW_NOT_IN_SERVICE || status == ROW_CREATE_AND_GO;
}

int rows_in_use(element *e, const table_desc &t, int get_op)
{
    assert_slot(e);
    // Default and jumper queries count as empty tables. Admin and oper give the same number, since
    // there is just the one table in the admin copy.
    if (get_op != GET_OP_ADMIN && get_op != GET_OP_OPER)
        return 0;
    const uint8_t *st = vkr_full_state(e);
    uint32_t n = table_rows(st, t), used = 0;
    for (uint32_t r = 0; r < n; r++)
        if (t.status_word == NONE || row_in_use(row_word(st, t, r, t.status_word)))
            used++;
    return static_cast<int>(used);
}

// Copies the rows in use, in table order, as host-order words: how many.
int read_rows(element *e, const table_desc &t, uint32_t *out, uint32_t room)
{
    assert_slot(e);
    const uint8_t *st = vkr_full_state(e);
    uint32_t n = table_rows(st, t), copied = 0;
    // Rows are packed as they are copied: if rows 0 and 2 are in use they land at places 0 and 1
    // of the output. An output index is therefore not a table row. The room is counted in rows, so
    // out needs room * t.words words.
    for (uint32_t r = 0; r < n && copied < room; r++) {
        if (t.status_word != NONE && !row_in_use(row_word(st, t, r, t.status_word)))
            continue;
        get_row(st, t, r, out + copied * t.words);
        copied++;
    }
    return static_cast<int>(copied);
}

// The row whose key words match, or -1.
int find_row(const uint8_t *st, const table_desc &t, uint32_t key_word, uint32_t key, uint32_t key2_word = NONE,
             uint32_t key2 = 0)
{
    uint32_t n = table_rows(st, t);
    for (uint32_t r = 0; r < n; r++) {
        // A freed row still holds its old key words. Without this test a setter would find such a
        // row by its stale key, and vkr_set_flow_cfg_row would accept a counter clear for a row
        // that no longer exists.
        if (t.status_word != NONE && !row_in_use(row_word(st, t, r, t.status_word)))
            continue;
        // The second key is compared only if its word is given; tables with a single key leave it
        // at NONE. The first match in table order wins.
        if (row_word(st, t, r, key_word) == key && (key2_word == NONE || row_word(st, t, r, key2_word) == key2))
            return static_cast<int>(r);
    }
    return -1;
}

int first_free_row(const uint8_t *st, const table_desc &t)
{
    // A table without a status word can't have a free row, and there is no word to test for one.
    if (t.status_word == NONE)
        return -1;
    uint32_t n = table_rows(st, t);
    for (uint32_t r = 0; r < n; r++)
        if (!row_in_use(row_word(st, t, r, t.status_word)))
            return static_cast<int>(r);
    return -1;
}

// Steps 2, 4 and 5 of every row setter: the row to write, or -1 (with the
// no-room text off the poller).
int row_for(element *e, const uint8_t *st, const table_desc &t, int found, const char *no_room)
{
    // An existing row is overwritten in place, which keeps each key to one row. A free row is
    // taken only for a new key.
    if (found >= 0)
        return found;
    int free_row = first_free_row(st, t);
    // The text goes to the element's message for whoever made the request; in the poller nothing
    // is written. The fixed "%s" keeps the text from being read as a format.
    if (free_row < 0 && no_room && !in_poller())
        sbprintf(&e->msg, "%s", no_room);
    return free_row;
}

template <typename Row>
void words_of(const Row *row, uint32_t *words, uint32_t n)
{
    // The copy is by position: word k of the table row is the k-th 32-bit field of the struct.
    // Reordering or inserting struct fields would change what lands in the record and what is sent
    // to the module.
    static_assert(sizeof(Row) % 4 == 0);
    // Clearing first covers a struct shorter than the row: 20 bytes copied into 6 words leave the
    // last word 0. A longer struct is cut at n words, so the copy never runs past the array.
    memset(words, 0, n * 4);
    memcpy(words, row, sizeof(Row) < n * 4 ? sizeof(Row) : n * 4);
}

template <typename Row>
void row_of(const uint32_t *words, uint32_t n, Row *row)
{
    // The reverse of words_of, with the same rule of position. Struct fields beyond the row's
    // words read as 0.
    memset(row, 0, sizeof *row);
    memcpy(row, words, sizeof(Row) < n * 4 ? sizeof(Row) : n * 4);
}

// ---- remote locations --------------------------------------------------------------------

// The service modules: ports 1 and 2 share one remote unit, whose port the
// demarcation boards do not report.
rm_loc_source vkr_rm_source_of(const element *port, rm_loc_word w)
{
    // Only the question for the port depends on the board. Chassis and slot are answered by the
    // shared pair rule on these two boards as well.
    if (w == RM_LOC_PORT) {
        int32_t board = element_idc(port->parent);
        if (board == BOARD_RM_ENSK || board == BOARD_NKRV2)
            return RM_LOC_NONE;
    }
    return rm_loc_pair_source(port, w);
}

}  // namespace

// ---- helpers for the drivers ---------------------------------------------------------------

int vkr_get_port_num(element *port, uint8_t *out)
{
    if (!port || !out)
        return -1;
    *out = static_cast<uint8_t>(port->id);
    return 0;
}

int vkrCheckAccess(element *e)
{
    // The byte read is thrown away; what counts is that the device answered at all. The result is
    // 0 for success and 1 for failure, the reverse of generic_i2c, where 1 means success.
    uint8_t b = 0;
    i2c_cmd rd = {0, static_cast<uint32_t>(e->id) + HANDSHAKE_BASE, REG_HANDSHAKE, 1, TARGET_BACKPLANE, &b};
    if (generic_i2c(e, &rd) == 1)
        return 0;
    sbmlog(LOG_ERR, nullptr, "(%s) access check failed\n", e->loc.text);
    return 1;
}

int vkr_get_pref(int kind, int value)
{
    // The whole "or" is the condition of the choice, since ?: binds last. The pairs (3, 3) and (4,
    // 2) give 3 and any other pair gives 4, for example (4, 3).
    return (kind == 3 && value == 3) || (kind == 4 && value == 2) ? 3 : 4;
}

int vkr_get_select(int kind, int value)
{
    // Built like vkr_get_pref: the pairs (1, 3) and (2, 2) give 1, any other pair gives 2.
    return (kind == 1 && value == 3) || (kind == 2 && value == 2) ? 1 : 2;
}

int vkr_default_tag_prio_map(element *slot, cos_tag_prio_map_row rows[VKR_TAGPRIO_ROWS])
{
    // Fills only the caller's array; the record is not changed. The count is capped at
    // VKR_TAGPRIO_ROWS, the size the array must have, and is 0 without a record.
    uint32_t n = table_rows(vkr_full_state(slot), TAGPRIO);
    // Two neighbouring priorities share one class: 0 and 1 give 1, 2 and 3 give 2, 4 and 5 give 3,
    // 6 and 7 give 4. For eight rows this stays within the 1 to 4 that vkr_set_tag_map_row
    // accepts.
    for (uint32_t p = 0; p < n; p++)
        rows[p] = {static_cast<uint32_t>(loc_chassis(&slot->loc)), static_cast<uint32_t>(loc_slot(&slot->loc)), p,
                   1 + p / 2};
    return static_cast<int>(n);
}

// ---- detection and the connection -------------------------------------------------------------

void vkr_remote_slot_detect(element *e, int, int)
{
    // A remote unit hangs below a port of a local module, so two steps up lead to the slot whose
    // bus data it borrows. Both links must be set before detection runs.
    element *parent = e->remote_parent;
    SB_ASSERT_TEXT(parent, "elem->remote_parent");
    element *local = parent->parent;
    SB_ASSERT_TEXT(local, "elem->remote_parent->parent");
    // Detection can be repeated: a unit already marked present keeps its register image and its
    // copied fields.
    if (e->flags & ELEM_PRESENT)
        return;
    e->pout = reallocRegs(e->pout, REMOTE_IMAGE_REGS, 8);
    // The unit takes over the local module's device ids and channel, so bus access for it goes to
    // the local module's devices. It also takes that module's identity and revision instead of
    // probing for its own.
    e->main_devid = local->main_devid;
    e->xfer_devid = local->xfer_devid;
    e->i2c_channel = local->i2c_channel;
    e->flags |= ELEM_PRESENT;
    e->_idc = local->_idc;
    e->idc = local->idc;
    e->revision = local->revision;
    // Reached through its remote parent (the provider chain follows it); the
    // peer link stays the ports' own, as the tree copy requires of a slot.
    e->opslo = &asbt_opslo;
}

void vkr_slot_detect(element *e, int flags, int forced_idc)
{
    // The type is tested before the location, so ports of a remote unit go through the default
    // port detection too. Only a slot with loc.remote above 0 borrows from its local module.
    if (e->type == ELEMENT_PORT)
        default_port_detect(e, flags, forced_idc);
    else if (e->type == ELEMENT_SLOT && e->loc.remote > 0)
        vkr_remote_slot_detect(e, flags, forced_idc);
    else
        default_slot_detect(e, flags, forced_idc);
}

void vkrv_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_PORT)
        default_port_detect(e, flags, forced_idc);
    else
        e->flags |= ELEM_PRESENT;
}

int vkrv_slot_plugin(element *e)
{
    default_slot_plugin(e);
    return 0;
}

namespace {

// The connections that switch the module's windows to message mode: the
// slot's own registers (1), its flushes (3) and its children's buses (0x4nnn).
bool message_mode_kind(const element *e, uint32_t con_id)
{
    if (e->type != ELEMENT_SLOT)
        return false;
    // Bits 12 to 15 are compared: 0x4012 shifted by 12 gives 4 and matches, 0x5012 gives 5 and
    // does not. Open and close both ask this function, so a connection that switched message mode
    // on is also the one that switches it off.
    return con_id == CON_ID_REGS || con_id == CON_ID_FLUSH || ((con_id >> 12) & 0xF) == 4;
}

int write_mode(element *e, uint8_t mode)
{
    // The mode is a single byte in register 0 of the module's main device: 1 on open, 0 on close.
    // The one-for-success of generic_i2c becomes 0 or -1 here.
    i2c_cmd wr = {I2C_F_WRITE, e->main_devid, 0, 1, TARGET_BACKPLANE, &mode};
    return generic_i2c(e, &wr) == 1 ? 0 : -1;
}

}  // namespace

int vkr_slot_con_open(element *e, uint32_t con_id)
{
    if (!message_mode_kind(e, con_id))
        return default_con_open(e, con_id);
    // A failed mode write fails the open, so the caller learns that the windows were not switched.
    return write_mode(e, 0x01);
}

int vkr_slot_con_close(element *e, uint32_t con_id)
{
    if (!message_mode_kind(e, con_id))
        return default_con_close(e, con_id);
    // The result of the write is not passed on: a close of this kind reports 0 whether or not the
    // module answered.
    write_mode(e, 0x00);
    return 0;
}

// Asked of the module each time: a module swapped in without the daemon
// noticing the gap has never been greeted, and the copy the greeting left
// would speak for the module that went.  The discovery pass greets no
// module, so nothing is asked there.
int vkr_slot_get_mark(element *e, int *mark)
{
    // On each -1 from this function *mark is left as it was, so the caller must not use it then.
    if (FirstPollThrough())
        return -1;
    // A remote unit is reached through its local module: while that one
    // shows itself swapped (or cannot be asked), its plug-in afresh takes
    // the unit along, and the unit's own answer decides nothing.
    // (A unit found behind a twin's port has no such module to ask.)
    element *local = rm_local_module(e);
    int v = 0;
    // The local module is asked only if it is another element whose get_mark is this very
    // function, which shows that it understands the same question. It blocks the answer if it
    // can't be read, or if bit 0 of its word is clear although ELEM_MARK_READ is set. A clear bit
    // without that flag does not block.
    if (local && local != e && local->ops && local->ops->get_mark == vkr_slot_get_mark &&
        (vkrReadNmConfigured(local, &v) != 0 || (!(v & 1) && (local->flags & ELEM_MARK_READ))))
        return -1;
    if (vkrReadNmConfigured(e, &v) != 0)
        return -1;
    *mark = v;
    return 0;
}

// ---- slot getters ----------------------------------------------------------------------------

int vkr_slot_get_operation_type(element *e, int32_t *value, int get_op)
{
    return slot_value(e, NONE, VKR_SO_OPERATION_TYPE, 4, value, get_op);
}

int vkr_slot_get_temperature(element *e, int32_t *value, int get_op)
{
    return slot_value(e, NONE, VKR_SO_TEMPERATURE, 4, value, get_op);
}

int vkr_slot_get_model(element *e, char *buf, int size)
{
    assert_slot(e);
    const uint8_t *st = vkr_full_state(e);
    bounded_text(buf, size, st ? reinterpret_cast<const char *>(st + VKR_SO_MODEL) : "");
    return 0;
}

int vkr_slot_get_revision(element *e, char *buf, int size)
{
    assert_slot(e);
    if (!buf || size <= 0)
        return 0;
    const uint8_t *st = vkr_full_state(e);
    const char *hw = st ? reinterpret_cast<const char *>(st + VKR_SO_HW_REVISION) : "";
    const char *sw = st ? reinterpret_cast<const char *>(st + VKR_SO_SW_VERSION) : "";
    // The buffer is shared between the two texts. With size 21, half is 10: up to 9 characters of
    // the first, the slash, up to 10 of the second and the closing zero fill it exactly. With an
    // even size and two long texts, snprintf drops the last character. The precisions also limit
    // how far each text is read in the record.
    int half = size / 2;
    snprintf(buf, static_cast<size_t>(size), "%.*s/%.*s", half > 0 ? half - 1 : 0, hw, half, sw);
    return 0;
}

int vkr_slot_get_mac_address(element *e, MIB_OctetString *value, int get_op)
{
    assert_slot(e);
    const uint8_t *st = vkr_full_state(e);
    const uint8_t *mac = st ? st + VKR_SO_MAC : nullptr;
    // The address has just one copy, so it is passed as both and admin and oper queries give the
    // same six octets.
    return octets_rule(mac, mac, 6, value, get_op);
}

void vkr_slot_get_SupportsEnsk(element *, int32_t *value)
{
    *value = SUPPORTS_ENSK;
}

int vkr_slot_get_UserPortIR(element *e, uint32_t *value, int get_op)
{
    // The caller's value is loaded first because slot_value writes v only for admin and oper
    // queries. For the others the store below puts back what was there, instead of an undefined
    // number.
    int32_t v = static_cast<int32_t>(*value);
    int rc = slot_value(e, VKR_SA_USER_PORT_IR, VKR_SO_USER_PORT_IR, 4, &v, get_op);
    *value = static_cast<uint32_t>(v);
    return rc;
}

#define VKR_SLOT_GETTER(name, admin, oper, width)                          \
    int name(element *e, int32_t *value, int get_op)                       \
    {                                                                      \
        return slot_value(e, admin, oper, width, value, get_op);          \
    }

// The last argument must be the field's width in the record. Reading a one-byte field with width 4
// would take the next three bytes along, and in big-endian order the real value would end up in
// the top byte: 1 would read as 0x01000000 or more.
VKR_SLOT_GETTER(vkr_slot_get_PmMgmtVid, VKR_SA_PM_MGMT_VID, VKR_SO_PM_MGMT_VID, 2)
VKR_SLOT_GETTER(vkr_slot_get_PmAction, VKR_SA_PM_ACTION, VKR_SO_PM_ACTION, 1)
VKR_SLOT_GETTER(vkr_slot_get_PmSelector, VKR_SA_PM_SELECTOR, VKR_SO_PM_SELECTOR, 1)
VKR_SLOT_GETTER(vkr_slot_get_PmInterval, VKR_SA_PM_INTERVAL, VKR_SO_PM_INTERVAL, 4)
VKR_SLOT_GETTER(vkr_slot_get_LgaAction, VKR_SA_LGA_ACTION, VKR_SO_LGA_ACTION, 1)
VKR_SLOT_GETTER(vkr_slot_get_LgaInterval, VKR_SA_LGA_INTERVAL, VKR_SO_LGA_INTERVAL, 4)
VKR_SLOT_GETTER(vkr_slot_get_DscpIngressAllOther, VKR_SA_INGRESS_ALL_OTHER, VKR_SO_INGRESS_ALL_OTHER, 1)
VKR_SLOT_GETTER(vkr_slot_get_DscpIngressZeroDscp, VKR_SA_INGRESS_ZERO_DSCP, VKR_SO_INGRESS_ZERO_DSCP, 1)
VKR_SLOT_GETTER(vkr_slot_get_DscpIngressCs, VKR_SA_INGRESS_CS, VKR_SO_INGRESS_CS, 1)
VKR_SLOT_GETTER(vkr_slot_get_DscpIngressAf, VKR_SA_INGRESS_AF, VKR_SO_INGRESS_AF, 1)
VKR_SLOT_GETTER(vkr_slot_get_DscpIngressEf, VKR_SA_INGRESS_EF, VKR_SO_INGRESS_EF, 1)
VKR_SLOT_GETTER(vkr_slot_get_DscpEgressMode, VKR_SA_EGRESS_MODE, VKR_SO_EGRESS_MODE, 1)
VKR_SLOT_GETTER(vkr_slot_get_DscpRemark, VKR_SA_DSCP_REMARK, VKR_SO_DSCP_REMARK, 1)
VKR_SLOT_GETTER(vkr_slot_get_CoSMode, VKR_SA_COS_MODE, VKR_SO_COS_MODE, 1)
VKR_SLOT_GETTER(vkr_slot_get_StormControlUnicast, VKR_SA_STORM_UCAST, VKR_SO_STORM_UCAST, 1)
VKR_SLOT_GETTER(vkr_slot_get_StormControlMulticast, VKR_SA_STORM_MCAST, VKR_SO_STORM_MCAST, 1)
VKR_SLOT_GETTER(vkr_slot_get_StormControlBroadcast, VKR_SA_STORM_BCAST, VKR_SO_STORM_BCAST, 1)
VKR_SLOT_GETTER(vkr_slot_get_AccControlActionTag, VKR_SA_ACC_TAG, VKR_SO_ACC_TAG, 1)
VKR_SLOT_GETTER(vkr_slot_get_AccControlActionUntag, VKR_SA_ACC_UNTAG, VKR_SO_ACC_UNTAG, 1)
#undef VKR_SLOT_GETTER

int vkr_slot_get_AccControlVidList(element *e, const char **text, int32_t *length, int get_op)
{
    assert_slot(e);
    uint8_t *st = vkr_full_state(e);
    const char *t = nullptr;
    // The answer is a pointer into the record, not a copy, so it holds only as long as the record
    // does and changes along with it. Its length comes from strlen, so the stored list must end
    // with a zero byte. Other queries than admin and oper leave *text and *length unset.
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_ADMIN:
        t = st ? reinterpret_cast<const char *>(st + VKR_SA_ACC_VID_LIST) : "";
        break;
    case GET_OP_OPER:
        t = st ? reinterpret_cast<const char *>(st + VKR_SO_ACC_VID_LIST) : "";
        break;
    default:
        return 0;
    }
    *text = t;
    *length = static_cast<int32_t>(strlen(t));
    return 0;
}

int vkr_slot_get_PmCapabilities(element *e, MIB_OctetString *value, int)
{
    assert_slot(e);
    if (!value || value->max_len < 1)
        return -1;
    const uint8_t *st = vkr_full_state(e);
    // The get_op plays no part: the one oper byte answers each query, and a missing record gives a
    // single 0 octet. Bytes of the buffer after the first are not cleared, unlike in octets_rule.
    value->data[0] = st ? st[VKR_SO_PM_CAPABILITIES] : 0;
    value->cur_len = 1;
    return 0;
}

int vkr_slot_get_lga_stats(element *e, uint32_t counters[VKR_LGA_COUNTERS])
{
    assert_slot(e);
    const uint8_t *st = vkr_full_state(e);
    // The array is always filled completely, with zeros if there is no record, and the return
    // value does not tell the two cases apart.
    for (uint32_t i = 0; i < VKR_LGA_COUNTERS; i++)
        counters[i] = st ? get_be32(st + VKR_SO_LGA_COUNTERS + 4 * i) : 0;
    return 0;
}

// ---- table sizes, rows and setters -----------------------------------------------------------

namespace {

// Reports the capped row count rather than the raw size field, so the number shown is the number
// of rows the setters can really use.
void max_size(element *e, const table_desc &t, int32_t *value)
{
    assert_slot(e);
    *value = static_cast<int32_t>(table_rows(vkr_full_state(e), t));
}

// The rows in use, as records.
template <uint32_t ROWS, uint32_t WORDS, class Row>
int table_of(element *e, const table_desc &t, Row *table)
{
    // ROWS and WORDS must agree with t.room and t.words: read_rows writes t.words per row into
    // this array and is told only the number of rows. The caller's table needs space for ROWS
    // records, as the function has no other way to limit itself.
    uint32_t words[ROWS * WORDS];
    int n = read_rows(e, t, words, ROWS);
    for (int r = 0; r < n; r++)
        row_of(words + r * WORDS, WORDS, &table[r]);
    return n;
}

// A checked row's end: stored at r and sent to the module on commit; -1
// without a row.
int commit_row(element *e, uint8_t *st, const table_desc &t, int r, const uint32_t *words, int set_op,
               void (*send)(element *, const uint32_t *))
{
    // Tested before the operation, so a check already fails when no row can be had and the request
    // doesn't get as far as the commit.
    if (r < 0)
        return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The row goes into the record first and then to the module. The send function returns
    // nothing, so the stored row stays and 0 is returned whatever happens on the way to the
    // module.
    put_row(st, t, static_cast<uint32_t>(r), words);
    send(e, words);
    return 0;
}

}  // namespace

void vkr_slot_get_MaxFlowCfgSize(element *e, int32_t *value) { max_size(e, FLOW, value); }
void vkr_slot_get_MaxVlanTranSize(element *e, int32_t *value) { max_size(e, VIDMAP, value); }
void vkr_slot_get_MaxDscpMapSize(element *e, int32_t *value) { max_size(e, DSCP, value); }
void vkr_slot_get_MaxCoSPrioSize(element *e, int32_t *value) { max_size(e, TAGPRIO, value); }

// Every priority has its row: the table's size, whatever the argument.
int vkr_get_tag_map_size(element *e, int)
{
    assert_slot(e);
    return static_cast<int>(table_rows(vkr_full_state(e), TAGPRIO));
}
// These three count the rows in use, not the capacity, and answer 0 for queries other than admin
// and oper.
int vkr_get_flow_cfg_table_size(element *e, int get_op) { return rows_in_use(e, FLOW, get_op); }
int vkr_get_vid_map_size(element *e, int get_op) { return rows_in_use(e, VIDMAP, get_op); }
int vkr_get_dscp_map_size(element *e, int get_op) { return rows_in_use(e, DSCP, get_op); }

int vkr_get_flow_cfg_table(element *e, flow_cfg_row *table)
{
    return table_of<VKR_FLOW_ROWS, VKR_FLOW_ROW_WORDS>(e, FLOW, table);
}

int vkr_get_vid_map_table(element *e, vid_map_row *table)
{
    return table_of<VKR_VIDMAP_ROWS, VKR_VIDMAP_ROW_WORDS>(e, VIDMAP, table);
}

int vkr_get_dscp_map_table(element *e, cos_dscp_map_row *table)
{
    return table_of<VKR_DSCP_ROWS, VKR_DSCP_ROW_WORDS>(e, DSCP, table);
}

// This table has no status word, so nothing is skipped and output row r is table row r.
int vkr_get_tag_map_table(element *e, cos_tag_prio_map_row *table)
{
    return table_of<VKR_TAGPRIO_ROWS, VKR_TAGPRIO_ROW_WORDS>(e, TAGPRIO, table);
}

int vkr_set_flow_cfg_row(element *e, const flow_cfg_row *row, int set_op)
{
    const char *fn = "vkr_set_flow_cfg_row";
    assert_slot(e);
    if (!row)
        return CSL_REFUSED;
    // Vid 0 is refused, and priority 8 is let through here although the tag map stops at 7.
    bool key_ok = row->vid >= 1 && row->vid <= 4095 && row->priority <= 8;
    // The key is tested on the two questions before a commit but not on the commit itself, which
    // therefore relies on the caller having asked them first.
    if ((set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK) && !key_ok) {
        sbmlog(LOG_DEBUG, nullptr, "%s: SET_OP_SUPPORTED failed (Vid:%d Priority:%d)\n", fn,
               static_cast<int>(row->vid), static_cast<int>(row->priority));
        return CSL_REFUSED;
    }
    // The rate is looked at only in the check; the supported question is about the key alone.
    if (set_op == SET_OP_CHECK && row->ir_admin > 1000000) {
        sbmlog(LOG_DEBUG, nullptr, "%s: SET_OP_CHECK failed (Vid:%d Priority:%d IR:%u)\n", fn,
               static_cast<int>(row->vid), static_cast<int>(row->priority), row->ir_admin);
        return CSL_REFUSED;
    }
    // Answered before the record is fetched, so the question works for a slot that has no record
    // yet.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    uint8_t *st = vkr_full_state(e);
    if (!st)
        return -1;
    uint32_t words[VKR_FLOW_ROW_WORDS];
    words_of(row, words, VKR_FLOW_ROW_WORDS);
    // Vid and priority form the key together: (100, 1) and (100, 2) are two separate rows.
    int found = find_row(st, FLOW, VKR_FLOW_VID, row->vid, VKR_FLOW_PRIORITY, row->priority);
    // A counter clear is sent to the module but not stored, so the row in the record keeps its
    // settings and no clear request stays behind in it. It needs an existing row and never takes a
    // free one. In a check the same request follows the normal path below.
    if (set_op == SET_OP_COMMIT && row->row_status == ROW_ACTIVE && row->clear_counter == CLEAR_COUNTERS) {
        if (found < 0) {
            sbmlog(LOG_DEBUG, nullptr, "%s: clear counters failed, row doesn't exist (Vid:%d Priority:%d)\n", fn,
                   static_cast<int>(row->vid), static_cast<int>(row->priority));
            return -1;
        }
        vkrCommitFlowRow(e, words);
        return 0;
    }
    // This runs for the check as well, so a full table is reported before anything is committed.
    int r = row_for(e, st, FLOW, found, "No free FlowCfg row available.\n");
    if (r < 0)
        return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    put_row(st, FLOW, static_cast<uint32_t>(r), words);
    vkrCommitFlowRow(e, words);
    return 0;
}

int vkr_set_vid_map_row(element *e, const vid_map_row *row, int set_op)
{
    const char *fn = "vkr_set_vid_map_row";
    assert_slot(e);
    if (!row)
        return CSL_REFUSED;
    // The two tests use the same limit, written once as 4096 and once as 4095. The first looks at
    // the key only, the check adds the target vid. Vid 0 passes both.
    if (set_op == SET_OP_SUPPORTED && row->from_vid >= 4096) {
        sbmlog(LOG_DEBUG, nullptr, "%s: SET_OP_SUPPORTED failed (FromVid:%d)\n", fn, static_cast<int>(row->from_vid));
        return CSL_REFUSED;
    }
    if (set_op == SET_OP_CHECK && (row->from_vid > 4095 || row->to_vid > 4095)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: SET_OP_CHECK failed (FromVid:%d ToVid%d)\n", fn,
               static_cast<int>(row->from_vid), static_cast<int>(row->to_vid));
        return CSL_REFUSED;
    }
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    uint8_t *st = vkr_full_state(e);
    if (!st)
        return -1;
    uint32_t words[VKR_VIDMAP_ROW_WORDS];
    words_of(row, words, VKR_VIDMAP_ROW_WORDS);
    // The source vid alone is the key, so setting vid 10 a second time replaces its target instead
    // of adding a second translation.
    int r = row_for(e, st, VIDMAP, find_row(st, VIDMAP, VKR_VIDMAP_FROM, row->from_vid),
                    "No free Vlan Translation row available.\n");
    return commit_row(e, st, VIDMAP, r, words, set_op, vkrCommitVidMapRow);
}

int vkr_set_dscp_map_row(element *e, const cos_dscp_map_row *row, int set_op)
{
    const char *fn = "vkr_set_dscp_map_row";
    assert_slot(e);
    if (!row)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED && row->dscp > 63) {
        sbmlog(LOG_DEBUG, nullptr, "%s: SET_OP_SUPPORTED failed (Dscp:%d)\n", fn, static_cast<int>(row->dscp));
        return CSL_REFUSED;
    }
    // The class must be 1 to 4, so a field left at 0 is refused. The supported question above
    // tests just the key.
    if (set_op == SET_OP_CHECK && (row->dscp > 63 || row->slc_prio < 1 || row->slc_prio > 4)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: SET_OP_CHECK failed (Dscp:%d SlcPrio:%d)\n", fn, static_cast<int>(row->dscp),
               static_cast<int>(row->slc_prio));
        return CSL_REFUSED;
    }
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    uint8_t *st = vkr_full_state(e);
    if (!st)
        return -1;
    uint32_t words[VKR_DSCP_ROW_WORDS];
    words_of(row, words, VKR_DSCP_ROW_WORDS);
    int r = row_for(e, st, DSCP, find_row(st, DSCP, VKR_DSCP_DSCP, row->dscp), "No Dscp Map row available.\n");
    return commit_row(e, st, DSCP, r, words, set_op, vkrCommitDscpMapRow);
}

int vkr_set_tag_map_row(element *e, const cos_tag_prio_map_row *row, int set_op)
{
    const char *fn = "vkr_set_tag_map_row";
    assert_slot(e);
    if (!row)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED && row->priority > 7) {
        sbmlog(LOG_DEBUG, nullptr, "%s: SET_OP_SUPPORTED failed (Priority:%d)\n", fn, static_cast<int>(row->priority));
        return CSL_REFUSED;
    }
    if (set_op == SET_OP_CHECK && (row->priority > 7 || row->slc_prio < 1 || row->slc_prio > 4)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: SET_OP_CHECK failed (Priority:%d SlcPriority:%d)\n", fn,
               static_cast<int>(row->priority), static_cast<int>(row->slc_prio));
        return CSL_REFUSED;
    }
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    uint8_t *st = vkr_full_state(e);
    if (!st)
        return -1;
    uint32_t words[VKR_TAGPRIO_ROW_WORDS];
    words_of(row, words, VKR_TAGPRIO_ROW_WORDS);
    // Every priority has its row: there are no free rows to take.
    int r = find_row(st, TAGPRIO, VKR_TAGPRIO_PRIORITY, row->priority);
    // The row is -1 if no row in the record carries this priority, for instance while the table
    // size is still 0. The call then fails without a message on the element, since row_for is not
    // involved.
    return commit_row(e, st, TAGPRIO, r, words, set_op, vkrCommitTagPrioRow);
}

int vkr_get_port_idx(element *port, int32_t *value)
{
    *value = static_cast<int32_t>(vkr_port_index(port));
    return 0;
}

// ---- port getters ------------------------------------------------------------------------------

int vkr_port_get_link(element *e, int32_t *value) { return port_oper(e, VKR_PO_LINK, 1, value); }
int vkr_port_get_rx_activity(element *e, int32_t *value) { return port_oper(e, VKR_PO_RX_ACTIVITY, 1, value); }
int vkr_port_get_tx_activity(element *e, int32_t *value) { return port_oper(e, VKR_PO_TX_ACTIVITY, 1, value); }

int vkr_port_get_SupportsEnsk(element *, int32_t *value)
{
    *value = SUPPORTS_ENSK;
    return 0;
}

int vkr_port_get_revision(element *e, char *buf, int size)
{
    assert_port(e);
    const portcode_row *row = to_port(e)->row;
    // Such a port has no part name to show. The call succeeds without touching buf, so the
    // caller's text stays as it was. A port without a row goes on to the record.
    if (row && row->code == COPPER_PORT_CODE)
        return 0;
    uint32_t p;
    const uint8_t *st = port_state(e, &p);
    bounded_text(buf, size, st ? reinterpret_cast<const char *>(st + vkr_port_oper_at(p) + VKR_PO_PART_NAME) : "");
    return 0;
}

int vkr_port_get_operational(element *e, int32_t *value)
{
    assert_port(e);
    const PortOps *ops = to_port(e)->port_ops;
    int32_t loopback = 0;
    // A remote loopback that was read successfully and is neither 1 nor 2 makes the port
    // operational straight away. A missing or failing getter, or one of those two values, leaves
    // the decision to the default rule.
    if (ops && ops->getRemoteLoopback && ops->getRemoteLoopback(e, &loopback, GET_OP_OPER) == 0 && loopback != 1 &&
        loopback != 2) {
        *value = 1;
        return 0;
    }
    return default_port_get_operational(e, value);
}

int vkr_port_get_rm_chassis(element *e, int32_t *value, int get_op)
{
    return rm_remote_location(e, RM_LOC_CHASSIS, value, get_op, vkr_rm_source_of);
}
int vkr_port_get_rm_slot(element *e, int32_t *value, int get_op)
{
    return rm_remote_location(e, RM_LOC_SLOT, value, get_op, vkr_rm_source_of);
}
// The one of the three locations that can have no source: for the two boards named in
// vkr_rm_source_of it gives RM_LOC_NONE.
int vkr_port_get_rm_port(element *e, int32_t *value, int get_op)
{
    return rm_remote_location(e, RM_LOC_PORT, value, get_op, vkr_rm_source_of);
}

int vkr_port_get_pluggables_data(element *e, int page, int offset, uint8_t *buf, int length)
{
    // Pages 0 to 2 are three entry points into the same vendor block, at 0, 64 and 96 bytes, and
    // share its end. A read from page 1 may thus run on into page 2. Page 3 is the separate
    // diagnostics block.
    static constexpr uint32_t starts[] = {VKR_PO_VENDOR, VKR_PO_VENDOR + 64, VKR_PO_VENDOR + 96, VKR_PO_DIAGS};
    static constexpr uint32_t ends[] = {VKR_PO_VENDOR + VKR_PLUGGABLE_BLOCK, VKR_PO_VENDOR + VKR_PLUGGABLE_BLOCK,
                                        VKR_PO_VENDOR + VKR_PLUGGABLE_BLOCK, VKR_PO_DIAGS + VKR_PLUGGABLE_BLOCK};
    uint32_t p;
    const uint8_t *st = port_state(e, &p);
    if (!buf || page < 0 || page > 3 || offset < 0 || length < 0)
        return -1;
    // Never past the cached block the kind names.
    uint32_t from = starts[page] + static_cast<uint32_t>(offset);
    // An offset past the end gives room 0 instead of wrapping round to a huge unsigned number.
    // With a block of 128 bytes, page 2, offset 10 and length 40 start at 106, leave 22 bytes and
    // so copy 22.
    uint32_t room = from < ends[page] ? ends[page] - from : 0;
    uint32_t n = static_cast<uint32_t>(length) < room ? static_cast<uint32_t>(length) : room;
    if (st)
        memcpy(buf, st + vkr_port_oper_at(p) + from, n);
    else
        memset(buf, 0, n);
    // This may be less than the length asked for, and buf beyond it is untouched. Without a record
    // the count is the same but the bytes are zeros.
    return static_cast<int>(n);
}

// Traffic generator, performance monitor, loss-gain and smart loopback.
#define VKR_PORT_GETTER(name, admin, oper, width)                          \
    int name(element *e, int32_t *value, int get_op)                       \
    {                                                                      \
        return port_value(e, admin, oper, width, value, get_op);          \
    }
#define VKR_PORT_OCTETS(name, admin, oper, size)                                   \
    int name(element *e, MIB_OctetString *value, int get_op)                       \
    {                                                                              \
        return port_octets(e, admin, oper, size, value, get_op);                  \
    }

// For octets the last argument is both the number of bytes copied and the smallest buffer
// accepted: the headers need 48, or the call returns -1. The PerfMon and LossGain getters add a
// field's place, looked up by its id, to the start of its block, so their widths must fit those
// field tables.
VKR_PORT_OCTETS(vkr_get_TrafficGenDa, VKR_PA_TG_DA, VKR_PO_TG_DA, 6)
VKR_PORT_OCTETS(vkr_get_TrafficGenSa, VKR_PA_TG_SA, VKR_PO_TG_SA, 6)
VKR_PORT_OCTETS(vkr_get_TrafficGenTag, VKR_PA_TG_TAG, VKR_PO_TG_TAG, 4)
VKR_PORT_OCTETS(vkr_get_TrafficGenPattern, VKR_PA_TG_PATTERN, VKR_PO_TG_PATTERN, 4)
VKR_PORT_OCTETS(vkr_get_TrafficGenHeaders, VKR_PA_TG_HEADERS, VKR_PO_TG_HEADERS, 48)
VKR_PORT_OCTETS(vkr_port_get_SmartLoopbackMac, VKR_PA_SL_MAC, VKR_PO_SL_MAC, 6)
VKR_PORT_GETTER(vkr_get_TrafficGenDaType, VKR_PA_TG_DA_TYPE, VKR_PO_TG_DA_TYPE, 1)
VKR_PORT_GETTER(vkr_get_TrafficGenSaType, VKR_PA_TG_SA_TYPE, VKR_PO_TG_SA_TYPE, 1)
VKR_PORT_GETTER(vkr_get_TrafficGenTagType, VKR_PA_TG_TAG_TYPE, VKR_PO_TG_TAG_TYPE, 1)
VKR_PORT_GETTER(vkr_get_TrafficGenPatternType, VKR_PA_TG_PATTERN_TYPE, VKR_PO_TG_PATTERN_TYPE, 1)
VKR_PORT_GETTER(vkr_get_TrafficGenFrameSize, VKR_PA_TG_FRAME_SIZE, VKR_PO_TG_FRAME_SIZE, 2)
VKR_PORT_GETTER(vkr_get_TrafficGenFrameSizeType, VKR_PA_TG_FRAME_SIZE_TYPE, VKR_PO_TG_FRAME_SIZE_TYPE, 1)
VKR_PORT_GETTER(vkr_get_TrafficGenFrameCountType, VKR_PA_TG_FRAME_COUNT_TYPE, VKR_PO_TG_FRAME_COUNT_TYPE, 1)
VKR_PORT_GETTER(vkr_get_TrafficGenInterPacketGap, VKR_PA_TG_IPG, VKR_PO_TG_IPG, 4)
VKR_PORT_GETTER(vkr_get_TrafficGenAction, VKR_PA_TG_ACTION, VKR_PO_TG_ACTION, 1)
VKR_PORT_GETTER(vkr_get_PerfMonAction, VKR_PA_SLA_PM + vkr_sla_pm_field(0x01).at,
                VKR_PO_SLA_PM + vkr_sla_pm_field(0x01).at, 1)
VKR_PORT_GETTER(vkr_get_PerfMonSize, VKR_PA_SLA_PM + vkr_sla_pm_field(0x03).at,
                VKR_PO_SLA_PM + vkr_sla_pm_field(0x03).at, 2)
VKR_PORT_GETTER(vkr_get_PerfMonDuration, VKR_PA_SLA_PM + vkr_sla_pm_field(0x04).at,
                VKR_PO_SLA_PM + vkr_sla_pm_field(0x04).at, 4)
VKR_PORT_GETTER(vkr_get_LossGainAction, VKR_PA_SLA_LG + vkr_sla_lg_field(0x01).at,
                VKR_PO_SLA_LG + vkr_sla_lg_field(0x01).at, 4)
VKR_PORT_GETTER(vkr_get_LossGainInterval, VKR_PA_SLA_LG + vkr_sla_lg_field(0x02).at,
                VKR_PO_SLA_LG + vkr_sla_lg_field(0x02).at, 4)
VKR_PORT_GETTER(vkr_port_get_SmartLoopbackAction, VKR_PA_SL_ACTION, VKR_PO_SL_ACTION, 1)
VKR_PORT_GETTER(vkr_port_get_SmartLoopbackSwap, VKR_PA_SL_SWAP, VKR_PO_SL_SWAP, 1)
VKR_PORT_GETTER(vkr_port_get_SmartLoopbackVid, VKR_PA_SL_VID, VKR_PO_SL_VID, 2)
#undef VKR_PORT_GETTER
#undef VKR_PORT_OCTETS

int vkr_get_TrafficGenFrameCount(element *e, uint32_t *value, int get_op)
{
    // Preloaded for the same reason as in vkr_slot_get_UserPortIR. The trip through int32_t loses
    // nothing: 0xFFFFFFFF passes as -1 and comes back as 0xFFFFFFFF.
    int32_t v = static_cast<int32_t>(*value);
    int rc = port_value(e, VKR_PA_TG_FRAME_COUNT, VKR_PO_TG_FRAME_COUNT, 4, &v, get_op);
    *value = static_cast<uint32_t>(v);
    return rc;
}

int vkr_get_TrafficGenMaxPattern(element *e, int32_t *value) { return port_oper(e, VKR_PO_TG_MAX_PATTERN, 2, value); }
int vkr_get_TrafficGenMaxHeaders(element *e, int32_t *value) { return port_oper(e, VKR_PO_TG_MAX_HEADERS, 2, value); }

// --- port statistics ---

namespace {

// Shares the byte with real cache indexes, so no cached counter may have index 255.
constexpr uint8_t VKR_STATS_NONE = 0xFF;

constexpr uint8_t vkr_eth(uint32_t attr) { return static_cast<uint8_t>(vkr_eth_counter_of(attr)); }

// portStats counter n: the cached Ethernet counter that feeds it (by the
// object's attribute in group 5), or none.  Counters 2 and 31 are sums.
constexpr uint8_t vkr_stats_sources[64] = {
    vkr_eth(0x04),          // 0 TxAllOctets
    vkr_eth(0x36),          // 1 TxPreOctets
    VKR_STATS_NONE,         // 2 transmitted frames: the sum of 3-5
    vkr_eth(0x05),          // 3 TxUcastFrames
    vkr_eth(0x06),          // 4 TxMcastFrames
    vkr_eth(0x07),          // 5 TxBcastFrames
    vkr_eth(0x08),          // 6 TxSize64
    vkr_eth(0x09),          // 7 TxSize65to127
    vkr_eth(0x0a),          // 8 TxSize128to255
    vkr_eth(0x0b),          // 9 TxSize256to511
    vkr_eth(0x0c),          // 10 TxSize512to1023
    VKR_ETH_TX_1024_1518,   // 11 TxSize1024toEthMax under EthMax 1518
    VKR_ETH_TX_1024_1522,   // 12 ... under EthMax 1522
    vkr_eth(0x0e),          // 13 TxSizeEthMaxto2047
    vkr_eth(0x34),          // 14 TxSize2048orMore
    vkr_eth(0x0f),          // 15 TxSize2048to4095
    vkr_eth(0x10),          // 16 TxSize4096to8191
    vkr_eth(0x11),          // 17 TxSize8192orMore
    vkr_eth(0x14),          // 18 TxPauseFrames
    vkr_eth(0x15),          // 19 TxDiscards
    vkr_eth(0x37),          // 20 TxDeferred
    vkr_eth(0x38),          // 21 TxJabbers
    vkr_eth(0x39),          // 22 TxSingleCollisions
    vkr_eth(0x3a),          // 23 TxMultipleCollisions
    vkr_eth(0x3b),          // 24 TxExcessiveCollisions
    vkr_eth(0x3c),          // 25 TxLateCollisions
    vkr_eth(0x17),          // 26 TxCollisions
    vkr_eth(0x3d),          // 27 TxSlowProtocols
    vkr_eth(0x41),          // 28 TxOversize
    VKR_ETH_RX_OCTETS,      // 29 RxGoodOctets or RxAllOctets
    vkr_eth(0x3e),          // 30 RxPreOctets
    VKR_STATS_NONE,         // 31 received frames: the sum of 32-34
    vkr_eth(0x19),          // 32 RxUcastFrames
    vkr_eth(0x1a),          // 33 RxMcastFrames
    vkr_eth(0x1b),          // 34 RxBcastFrames
    vkr_eth(0x1c),          // 35 RxSize64
    vkr_eth(0x1d),          // 36 RxSize65to127
    vkr_eth(0x1e),          // 37 RxSize128to255
    vkr_eth(0x1f),          // 38 RxSize256to511
    vkr_eth(0x20),          // 39 RxSize512to1023
    VKR_ETH_RX_1024_1518,   // 40 RxSize1024toEthMax under EthMax 1518
    VKR_ETH_RX_1024_1522,   // 41 ... under EthMax 1522
    vkr_eth(0x22),          // 42 RxSizeEthMaxto2047
    vkr_eth(0x35),          // 43 RxSize2048orMore
    vkr_eth(0x23),          // 44 RxSize2048to4095
    vkr_eth(0x24),          // 45 RxSize4096to8191
    vkr_eth(0x25),          // 46 RxSize8192orMore
    vkr_eth(0x28),          // 47 RxPauseFrames
    vkr_eth(0x29),          // 48 RxDiscards
    VKR_STATS_NONE,         // 49
    vkr_eth(0x2a),          // 50 RxFCSErrs
    vkr_eth(0x3f),          // 51 RxAlignmentErrs
    vkr_eth(0x2b),          // 52 RxFragmentS
    vkr_eth(0x2c),          // 53 RxUndersize
    vkr_eth(0x2d),          // 54 RxOversize
    vkr_eth(0x2e),          // 55 RxJabbers
    vkr_eth(0x40),          // 56 RxSlowProtocols
    vkr_eth(0x2f),          // 57 RxSymErrs
    VKR_STATS_NONE,         // 58
    VKR_STATS_NONE,         // 59
    VKR_STATS_NONE,         // 60
    VKR_STATS_NONE,         // 61
    VKR_STATS_NONE,         // 62
    vkr_eth(0x27),          // 63 RxBadFrames
};

constexpr uint32_t VKR_STATS_TX_FRAMES = 2, VKR_STATS_TX_UCAST = 3;
constexpr uint32_t VKR_STATS_RX_FRAMES = 31, VKR_STATS_RX_UCAST = 32;
constexpr uint32_t VKR_STATS_COUNTERS = 64;
// Counter n starts at byte 8 + 8 * n: counter 2 at 24, counter 31 at 256, counter 63 at 512. The
// record therefore needs 520 bytes, which PORT_STATS_SIZE has to cover.
constexpr uint32_t VKR_STATS_HEAD = 8;  // the validity words of counters 32-63, then 0-31

// The sum of the valid ones of three counters from `first`, kept in the record.
uint64_t vkr_stats_sum3(const uint8_t *record, uint64_t valid, uint32_t first)
{
    uint64_t sum = 0;
    // Reads back values that are already in the record, so it must run after the loop that stores
    // them. The shift binds tighter than the &, so the test picks bit n.
    for (uint32_t n = first; n < first + 3; n++)
        if (valid & uint64_t{1} << n)
            sum += get_be64(record + VKR_STATS_HEAD + 8 * n);
    return sum;
}

}  // namespace

int vkr_port_get_stats(element *port, uint8_t *record)
{
    assert_port(port);
    if (!record)
        return CSL_NO_VALUE;
    // Cleared before the lookups that can fail, so a caller that gets CSL_NO_VALUE for a missing
    // record or block still holds a record of zeros with no counter marked valid.
    memset(record, 0, PORT_STATS_SIZE);
    uint8_t *st = vkr_full_state(port->parent);
    uint32_t p = vkr_port_number(port);
    if (!st || p == 0)
        return CSL_NO_VALUE;
    const uint8_t *oper = st + vkr_port_oper_at(p);
    uint64_t valid = 0;
    for (uint32_t n = 0; n < VKR_STATS_COUNTERS; n++) {
        uint8_t from = vkr_stats_sources[n];
        // A counter the module has not answered stays 0, whatever the cache holds.
        if (from == VKR_STATS_NONE || !vkr_eth_valid(oper, from))
            continue;
        // The value and its validity bit are set together; a skipped counter keeps the 0 from the
        // memset and a clear bit.
        put_be64(record + VKR_STATS_HEAD + 8 * n, vkr_eth_counter(oper, from));
        valid |= uint64_t{1} << n;
    }
    // Only valid parts are added: with unicast 10, multicast 5 and broadcast not answered, the
    // total is 15.
    put_be64(record + VKR_STATS_HEAD + 8 * VKR_STATS_TX_FRAMES, vkr_stats_sum3(record, valid, VKR_STATS_TX_UCAST));
    put_be64(record + VKR_STATS_HEAD + 8 * VKR_STATS_RX_FRAMES, vkr_stats_sum3(record, valid, VKR_STATS_RX_UCAST));
    // The two sums are marked valid even if none of their parts is, in which case they read 0.
    // With no other counter answered the mask is 0x80000004: the first word, for counters 32 to
    // 63, is 0 and the second is 0x80000004.
    valid |= uint64_t{1} << VKR_STATS_TX_FRAMES | uint64_t{1} << VKR_STATS_RX_FRAMES;
    // Counters 32-63 first: the two words read as one big-endian mask.
    put_be64(record, valid);
    return 0;
}
