// Default element members shared by chassis, slot and port tables:
// manageability, the configured mark kept in the module, names, NV areas,
// the trap selection, the jumper table, the first poll and the clear type.
// The firmware members are in default_firmware.cpp.
#include "sbtd/core/default_ops.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/element_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// Stock table members that work on the element's own fields and register bits. Where one member
// needs another, or asks a parent or child, it calls through the ops table after a null check, so
// a driver's own version takes effect. Setters that take a set_op change the element only on a
// commit, except that names are also stored on a cache request. Getters that take a get_op may
// answer with a code instead of a value, so callers check the return first.
constexpr size_t TRAP_BYTES = sizeof(row_octets256::data);

// Bus speed of an I2C speed code, in kHz; the codes are not in speed order.
int speed_khz(int32_t code)
{
    switch (code) {
    case ELEM_SPEED_25:
        return 25;
    case ELEM_SPEED_100:
        return 100;
    case ELEM_SPEED_400:
        return 400;
    case ELEM_SPEED_800:
        return 800;
    default:
        // An unknown code counts as 0 kHz and so ranks below each known speed when
        // default_elem_set_i2c_speed compares two codes.
        return 0;
    }
}

// Copies text into a fixed column, cut to fit and terminated.
void copy_column(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

// A member found for an element: its own table's, or none.
const ElementOps *own_ops(const element *e)
{
    return e ? e->ops : nullptr;
}

}  // namespace

// ---- manageability and hardware set-up ------------------------------------------------

int always_manageable(element *)
{
    return 1;
}

int never_manageable(element *)
{
    return 0;
}

int parent_manageable(element *e)
{
    element *parent = e->parent;
    // An element that is its own parent must stop here: if its table used this same function, the
    // call below would recurse without end.
    if (!parent || parent == e)
        return 0;
    // A cached answer saves the climb. Otherwise the parent's own member decides, and if that is
    // this function too, the question moves up one more level.
    if (parent->flags & ELEM_MANAGEABLE_CACHED)
        return (parent->flags & ELEM_MANAGEABLE) ? 1 : 0;
    const ElementOps *ops = own_ops(parent);
    return ops && ops->get_manageable ? ops->get_manageable(parent) : 0;
}

int default_hardware_setup(element *)
{
    return CSL_REFUSED;
}

// ---- the configured mark -------------------------------------------------------------------

int default_get_mark(element *e, int *mark)
{
    // When the refresh or the read fails, *mark is left untouched, so it holds a usable value only
    // if the return is 0.
    if (!e->bits || bitRegRefreshFunc(e, HW_CONFIGURED, 0, 1) != 0)
        return CSL_NO_VALUE;
    uint32_t v = 0;
    if (bitGet(e, HW_CONFIGURED, 0, &v, GET_OP_OPER) != 0)
        return CSL_NO_VALUE;
    *mark = static_cast<int>(v);
    return 0;
}

void default_set_mark(element *e)
{
    if (!e->bits)
        return;
    bitSet(e, HW_CONFIGURED, 0, 1, SET_OP_COMMIT);
    generic_reg_flush(e);
}

void default_clear_mark(element *e)
{
    SB_ASSERT_TEXT(e, "elem");
    // An element without register bits has no mark of its own, but its children are still visited
    // below.
    if (e->bits) {
        bitSet(e, HW_CONFIGURED, 0, 0, SET_OP_COMMIT);
        generic_reg_flush(e);
    }
    // Kids whose table uses this function clear their own children in turn, so the whole subtree
    // is covered. p->next is read after the kid's call, so a clear_mark must leave the kid linked
    // in this list.
    for (list_head *p = e->children.next; p != &e->children; p = p->next) {
        element *kid = list_entry(p, element, siblings);
        if (kid->ops && kid->ops->clear_mark)
            kid->ops->clear_mark(kid);
    }
}

int default_kid_same_group(element *, uint32_t, element *a, element *b)
{
    return a == b;
}

// ---- first poll, I2C speed ----------------------------------------------------------------------

int default_firstpoll(element *e)
{
    // If the child select cannot be written, the child-bus connection is closed and the result of
    // that close becomes the answer.
    if (bitSet(e, I2C_CHILD_SELECT, 0, 0, SET_OP_COMMIT) != 0)
        return generic_con_close(e, CON_ID_CHILD_BUS);
    generic_reg_flush(e);
    return 0;
}

void default_elem_set_i2c_speed(element *e, int32_t speed)
{
    element *parent = e->parent;
    // With a parent at 100 kHz, a request for 400 stores the parent's code. An element that is its
    // own parent is exempt, since it would otherwise be capped by its own current speed.
    if (parent && parent != e && speed_khz(speed) > speed_khz(parent->i2c_speed))
        speed = parent->i2c_speed;
    e->i2c_speed = speed;
}

// ---- names ---------------------------------------------------------------------------------------

int default_getName(element *e, const char **text, int32_t *length, int get_op)
{
    if (get_op == GET_OP_ADMIN)
        return NOT_IN_CSL;
    const char *name = nullptr;
    // Only an operational read sees the freeform name; a default read starts at default_name. The
    // returned pointer is borrowed from the element, and a freeform one dies at the next stored
    // default_setName. The length counts the terminator, so "slot" gives 5.
    if (get_op == GET_OP_OPER && e->freeform_name)
        name = e->freeform_name;
    else if (e->default_name)
        name = e->default_name;
    else
        name = e->model_name ? e->model_name : "";
    *text = name;
    *length = static_cast<int32_t>(strlen(name)) + 1;
    return 0;
}

int default_setName(element *e, const char *text, int32_t length, int set_op)
{
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK)
        return 0;
    if (set_op != SET_OP_CACHE && set_op != SET_OP_COMMIT)
        return CSL_BAD_ARGUMENT;
    // The old name goes first, so text must not point into it, and a failed allocation leaves the
    // element without a freeform name.
    free(e->freeform_name);
    e->freeform_name = nullptr;
    // A null text or negative length is how a freeform name is removed; default_getName then falls
    // back to the default or model name.
    if (!text || length < 0)
        return 0;
    auto *copy = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (!copy)
        return -1;
    // The text need not be terminated: a length of 4 copies 4 bytes into a 5-byte block and the
    // terminator is added here.
    memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    e->freeform_name = copy;
    return 0;
}

const char *element_name(element *e)
{
    const char *text = nullptr;
    int32_t length = 0;
    const ElementOps *ops = own_ops(e);
    // A name that is empty but not null is returned as it is; only a missing or failing getName,
    // or a null text, gives "<unknown>".
    if (ops && ops->getName && ops->getName(e, &text, &length, GET_OP_OPER) == 0 && text)
        return text;
    return "<unknown>";
}

// ---- NV areas --------------------------------------------------------------------------------------

int default_getNVAreaBanks(element *, int32_t *count, int)
{
    *count = 0;
    // With zero banks, default_setNVArea answers -1 and nv_area_count adds nothing for the
    // element.
    return 0;
}

int default_getNVArea(element *, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = -1;
    return 0;
}

int default_setNVArea(element *e, int32_t, int set_op)
{
    // No value is ever stored here. Only the "supported" query can succeed, and it does so when
    // the element's own table reports at least one bank.
    if (set_op != SET_OP_SUPPORTED)
        return -1;
    int32_t banks = 0;
    const ElementOps *ops = own_ops(e);
    if (!ops || !ops->getNVAreaBanks || ops->getNVAreaBanks(e, &banks, GET_OP_OPER) != 0)
        return -1;
    return banks >= 1 ? 0 : -1;
}

int nv_area_count(void)
{
    if (!poller_tree)
        return 0;
    int total = 0;
    for (list_head *list : {&poller_tree->chassis_list, &poller_tree->slot_list}) {
        for (list_head *p = list->next; p != list; p = p->next) {
            element *e = list_entry(p, element, type_link);
            int32_t banks = 0;
            const ElementOps *ops = own_ops(e);
            // A bank count that comes with an error is not added, so the total covers only
            // elements that answered.
            if (ops && ops->getNVAreaBanks && ops->getNVAreaBanks(e, &banks, GET_OP_OPER) == 0)
                total += banks;
        }
    }
    return total;
}

// ---- trap selection ----------------------------------------------------------------------------------

int default_getTrapsSelect(element *e, MIB_OctetString *value, int get_op)
{
    if (get_op == GET_OP_ADMIN)
        return NOT_IN_CSL;
    // By default an element sends every trap it can.
    const row_octets256 &src = get_op == GET_OP_OPER ? e->trapif.tqsTrapIfTrapsSelect : e->trapif.tqsTrapIfTrapsCaps;
    // The caller's buffer must hold the whole string, and at least one byte even when the source
    // is empty; nothing is cut short.
    if (value->max_len < 1 || value->max_len < src.cur_len)
        return -1;
    value->cur_len = src.cur_len;
    memcpy(value->data, src.data, src.cur_len);
    return 0;
}

int default_setTrapsSelect(element *e, const MIB_OctetString *value, int set_op)
{
    // An empty value is accepted without touching the selection. Deselecting traps takes explicit
    // zero bytes.
    if (set_op == SET_OP_SUPPORTED || value->cur_len == 0)
        return 0;
    const row_octets256 &caps = e->trapif.tqsTrapIfTrapsCaps;
    row_octets256 &select = e->trapif.tqsTrapIfTrapsSelect;
    // Bytes are checked and stored in order: a commit keeps the bytes before
    // a bad one.  Nothing is stored beyond the selection's room.
    for (uint32_t i = 0; i < value->cur_len; i++) {
        uint8_t byte = value->data[i];
        // A nonzero byte may hold only bits the capabilities have: 0xA0 against 0xC0 leaves 0x20
        // and is refused. Zero bytes pass at any position, even past the capabilities.
        bool bad = byte && (i >= TRAP_BYTES || i >= caps.cur_len || (byte & ~caps.data[i]));
        if (bad) {
            if (!in_poller())
                sbprintf(&e->msg, "invalid setting\n");
            return -1;
        }
        // Requests other than a commit still run through every byte, so a check finds the same bad
        // byte a commit would.
        if (set_op != SET_OP_COMMIT || i >= TRAP_BYTES)
            continue;
        select.data[i] = byte;
        // The length only grows, and only for a nonzero byte: storing 80 00 40 over a length of 1
        // makes it 3. Selection bytes beyond a shorter value keep their old setting.
        if (byte && i >= select.cur_len)
            select.cur_len = i + 1;
    }
    return 0;
}

// ---- jumpers ---------------------------------------------------------------------------------------------

int default_getJumperCount(element *e)
{
    return e->dip_count;
}

int default_getJumperTable(element *e, jumper_row *rows, int room)
{
    if (!e->dip_rows || e->dip_count <= 0)
        return 0;
    // A negative room is raised to 0, so the result can serve as a row count.
    int n = std::max(0, std::min(e->dip_count, room));
    for (int k = 0; k < n; k++) {
        const dip_row &dip = e->dip_rows[k];
        jumper_row &row = rows[k];
        memset(&row, 0, sizeof row);
        row.tqsJumperIfIndex = element_ifindex(e);
        row.tqsJumperIndex = static_cast<uint32_t>(k + 1);
        uint32_t v = 0;
        // A jumper that cannot be read still gets a row, which keeps tqsJumperIndex k + 1 in step
        // with dip_rows[k].
        if (bitGet(e, dip.func, 0, &v, GET_OP_JUMPER) != 0) {
            row.tqsJumperPosition = JUMPER_UNREADABLE;
            copy_column(row.tqsJumperInterpret, sizeof row.tqsJumperInterpret, "<unknown>");
        } else {
            // With invert set, a bit that reads 0 means the jumper is on.
            bool on = dip.invert ? !v : v != 0;
            row.tqsJumperPosition = on ? JUMPER_ON : JUMPER_OFF;
            copy_column(row.tqsJumperInterpret, sizeof row.tqsJumperInterpret, on ? dip.on_text : dip.off_text);
        }
        copy_column(row.tqsJumperSilkScreen, sizeof row.tqsJumperSilkScreen, dip.silkscreen);
        copy_column(row.tqsJumperDescription, sizeof row.tqsJumperDescription, dip.description);
    }
    return n;
}

// ---- clear type ---------------------------------------------------------------------------------------------

int default_element_get_clear_type(element *, int32_t *value)
{
    *value = CLEAR_TYPE_IDLE;
    return 0;
}

int default_element_set_clear_type(element *e, int32_t, int set_op)
{
    // The requested value is not examined: any commit sets the flag and clears the mark. The call
    // goes through the table, and with default_clear_mark there it reaches the children as well.
    if (set_op == SET_OP_COMMIT) {
        e->flags |= ELEM_TYPE_CLEARED;
        if (e->ops && e->ops->clear_mark)
            e->ops->clear_mark(e);
    }
    return 0;
}
