// The element tree: lists by type, children by id, lookups by location, the
// provider chain and freeing.  Locations handed to the lookups may come from
// clients, so an impossible one answers NULL; the assertions stay for the
// daemon's own wrong calls.
#include "sbtd/core/element.h"

#include "sbtd/core/driver.h"
#include "sbtd/core/i2c_path.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_rows.h"
#include "sbtd/core/seams.h"
#include "sbtd/firmware/loader.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t MAX_CHASSIS_INDEX = 99;
constexpr int32_t MAX_SLOT_INDEX = 99;     // without a chassis to ask
constexpr int32_t MAX_PORT_INDEX = 999;    // without a slot to ask
// The steps keep indexes apart while slots stay within 99 and ports within 999: slot 99 port 999
// adds 99999, one short of the next chassis.
constexpr uint32_t IFINDEX_CHASSIS = 100000;
constexpr uint32_t IFINDEX_SLOT = 1000;

// An empty list points back at its own head, which sits inside the parent, so it has to be ruled
// out before list_entry turns the link into an element.
element *first_child(element *e)
{
    return list_empty(&e->children) ? nullptr : list_entry(e->children.next, element, siblings);
}

// Gives free_element the full length of the record to poison; 0 marks a type that has no record.
size_t record_size(uint32_t type)
{
    switch (type) {
    case ELEMENT_CHASSIS:
        return sizeof(chassis);
    case ELEMENT_SLOT:
        return sizeof(slot);
    case ELEMENT_PORT:
        return sizeof(port);
    default:
        return 0;
    }
}

int cold_of(const element *e)
{
    return (e->flags & ELEM_COLD) ? 1 : 0;
}

// The osa record takes two steps, osa_free for what it holds and free for the block itself. The
// pointers are cleared as they go.
void free_port_blocks(port *p)
{
    free(p->history.stats);
    p->history.stats = nullptr;
    free(p->pluggable);
    p->pluggable = nullptr;
    if (p->osa) {
        osa_free(p->osa);
        free(p->osa);
        p->osa = nullptr;
    }
    free_sg_port_rows(p);
}

bool idc_from_eeprom(const element *e)
{
    return e->_idc >= IDC_FROM_EEPROM_MIN && e->_idc <= IDC_FROM_EEPROM_MAX;
}

// The first element of e's provider chain whose table fills `member`.
template <typename M>
const ElementOps *chain_ops(element *e, M ElementOps::*member)
{
    // The search starts at e itself, so an element's own table wins over its parent's. Callers get
    // the table only and pass the original e to the operation, which lets a parent's function work
    // on the child.
    for (element *p = e; p; p = provider_next(p))
        if (p->ops && p->ops->*member)
            return p->ops;
    return nullptr;
}

// The same walk over the low-level driver tables, kept apart because an element can have one kind
// of table and not the other.
template <typename M>
const opslo_ops *chain_opslo(element *e, M opslo_ops::*member)
{
    for (element *p = e; p; p = provider_next(p))
        if (p->opslo && p->opslo->*member)
            return p->opslo;
    return nullptr;
}

// A client's location whose index words do not fit the table it names.
element *refuse_location(const char *why, const location *loc)
{
    sbmlog(4, nullptr, "GetElementAt: %s at %s\n", why, loc->text);
    return nullptr;
}

}  // namespace

// ---- element facts -------------------------------------------------------------------

uint32_t element_ifindex(const element *e)
{
    // Chassis 2, slot 3, port 4 gives 200000 + 3000 + 4 = 203004; the chassis itself, with slot
    // and port 0, gives 200000.
    return static_cast<uint32_t>(loc_chassis(&e->loc)) * IFINDEX_CHASSIS +
           static_cast<uint32_t>(loc_slot(&e->loc)) * IFINDEX_SLOT + static_cast<uint32_t>(loc_port(&e->loc));
}

int32_t element_idc(const element *e)
{
    // With _idc 254 the answer is the idc field; with _idc 40 it is 40 itself.
    return idc_from_eeprom(e) ? e->idc : e->_idc;
}

int32_t element_rev(const element *e)
{
    return idc_from_eeprom(e) ? e->eeprom[EEPROM_REVISION_BYTE] : e->revision;
}

// ---- tree and lists ------------------------------------------------------------------

element_tree *alloc_element_tree(void)
{
    element_tree *tree = static_cast<element_tree *>(calloc(1, sizeof(element_tree)));
    SB_ASSERT(tree);
    // calloc leaves the heads null, while an empty list here is one linked to itself, so each head
    // must be initialised before use.
    list_init(&tree->chassis_list);
    list_init(&tree->slot_list);
    list_init(&tree->port_list);
    return tree;
}

void free_element_tree(element_tree *tree)
{
    // The tree does not free its elements. Any still linked would be left pointing at list heads
    // in released memory.
    SB_ASSERT(list_empty(&tree->chassis_list));
    SB_ASSERT(list_empty(&tree->slot_list));
    SB_ASSERT(list_empty(&tree->port_list));
    free(tree);
}

list_head *get_type_list(element_tree *tree, uint32_t type)
{
    check_poller_tree_thread(tree);
    switch (type) {
    case ELEMENT_CHASSIS:
        return &tree->chassis_list;
    case ELEMENT_SLOT:
        return &tree->slot_list;
    case ELEMENT_PORT:
        return &tree->port_list;
    default:
        failure("BUG", __FILE__, __LINE__, "type");
    }
}

element *get_type_list_elem_after_loc(element_tree *tree, const location *loc, uint32_t type)
{
    list_head *head = get_type_list(tree, type);
    for (list_head *p = head->next; p != head; p = p->next) {
        element *e = list_entry(p, element, type_link);
        // Strictly greater, so an entry with the same location is passed over and a newcomer with
        // that location goes in behind it.
        if (loccmp(&e->loc, loc) > 0)
            return e;
    }
    return nullptr;
}

// Keeps each type list in ascending location order, which GetMaxChassisIndex relies on. With no
// later element the insertion point is the list head, and adding before the head appends at the
// tail.
void add_type_list(element_tree *tree, element *e)
{
    element *after = get_type_list_elem_after_loc(tree, &e->loc, e->type);
    list_add_before(&e->type_link, after ? &after->type_link : get_type_list(tree, e->type));
    e->tree = tree;
}

void remove_type_list(element *e)
{
    list_del(&e->type_link);
}

// Enters the child in both the parent's map, for lookup by id, and its ordered list, for walking.
// The parent, the id and the parent's nmaxchildren must be set beforehand; ids start at 1.
void add_child(element *child)
{
    element *parent = child->parent;
    SB_ASSERT(parent);
    SB_ASSERT(child->id > 0);
    SB_ASSERT(child->id <= parent->nmaxchildren);
    // A parent whose map is not made yet keeps its children in the list only.
    if (parent->children_map) {
        SB_ASSERT(parent->children_map[child->id] == ((void *)0));
        parent->children_map[child->id] = child;
    }
    // Starting at the head means append unless a larger id turns up. With children 1 and 4, adding
    // 3 stops at 4 and goes in before it.
    list_head *pos = &parent->children;
    for (list_head *p = parent->children.next; p != &parent->children; p = p->next) {
        element *kid = list_entry(p, element, siblings);
        // Catches a duplicate id even when there is no map. Stopping at the first larger id misses
        // none, since the list is ascending.
        SB_ASSERT(kid->id!=child->id);
        if (kid->id > child->id) {
            pos = p;
            break;
        }
    }
    list_add_before(&child->siblings, pos);
}

void remove_child(element *child)
{
    element *parent = child->parent;
    // A root chassis is its own parent and holds no entry in its own map, so the map step is
    // skipped for it.
    if (parent && parent != child) {
        SB_ASSERT(child->id > 0);
        SB_ASSERT(child->id <= parent->nmaxchildren);
        if (parent->children_map) {
            SB_ASSERT(parent->children_map[child->id] == child);
            parent->children_map[child->id] = nullptr;
        }
    }
    list_del(&child->siblings);
}

// Replaces any earlier map with an empty one. Children already in the list are not entered in it,
// and remove_child asserts that a child is in the map when there is one, so make the map before
// adding children.
void alloc_child_map(element *e)
{
    free(e->children_map);
    e->children_map = nullptr;
    if (e->nmaxchildren > 0) {
        // One extra entry lets an id index the map directly: 12 children need entries 0 to 12, and
        // entry 0 stays unused.
        e->children_map = static_cast<element **>(calloc(static_cast<size_t>(e->nmaxchildren) + 1, sizeof(element *)));
        SB_ASSERT(e->children_map);
    }
}

// The new element knows its parent but is in no list yet; add_child and add_type_list do the
// linking once id and location are set. Unlike alloc_element_tree, this returns null when memory
// is short, so callers must check.
element *malloc_element(element *parent, int32_t devid, uint32_t type, size_t size)
{
    SB_ASSERT(size >= sizeof(element));
    element *e = static_cast<element *>(calloc(1, size));
    if (!e)
        return nullptr;
    e->parent = parent;
    e->devid = devid;
    e->type = type;
    e->selected_bank = -1;
    // Each link points to itself, so an element not yet in a list reads as an empty one, which the
    // loop over phy_siblings depends on.
    list_init(&e->children);
    list_init(&e->siblings);
    list_init(&e->type_link);
    list_init(&e->phy_siblings);
    return e;
}

void elem_msg_free(element *e)
{
    sbfree(&e->msg);
}

// Releases what the element owns and then the record. It does not unlink the element from its
// parent or its type list, so that must be done first, as drop_element does for the parent.
void free_element(element *e)
{
    con_release(e);
    // No virtual slot keeps a link to a freed element.
    if (e->phy_siblings.next)
        list_del(&e->phy_siblings);
    if (e->type == ELEMENT_PORT)
        free_port_blocks(to_port(e));
    // The size is settled while the type can still be read, and an unknown type stops here, before
    // the common buffers are freed or the record is overwritten.
    size_t size = record_size(e->type);
    if (!size) {
        sbmlog(3, nullptr, "bad element type!\n");
        SB_ASSERT(0);
    }
    free(e->children_map);
    free(e->default_name);
    free(e->freeform_name);
    if (e->pin)
        freeRegs(e->pin);
    if (e->pout)
        freeRegs(e->pout);
    if (e->pmem)
        freeRegs(e->pmem);
    if (e->bits)
        freeBitTableCache(e->bits);
    freeLoader(e->loader);
    // Text left here was never taken for a reply. It is logged so that the loss shows, then freed
    // like the rest.
    if (e->msg.len > 0) {
        sbmlog(3, nullptr, "%s: message buffer still alive! with length %zd and message %s\n", e->loc.text,
               static_cast<ssize_t>(e->msg.len), e->msg.buf);
    }
    elem_msg_free(e);
    sbfree(&e->description);
    // Poison the record so a pointer kept past this shows at once.
    memset(static_cast<void *>(e), ELEMENT_FREED_FILL, size);
    free(e);
}

void drop_element(element *e)
{
    // Plug-out comes first because the plugout operation is looked up through e's parent links and
    // may need the element in its place; only then is it unlinked and freed.
    plugout_element(e, cold_of(e));
    remove_child(e);
    free_element(e);
}

void element_plugout_children(element *e)
{
    int cold = cold_of(e);
    // The first child is fetched anew on each pass instead of keeping a next pointer, because
    // plugging one child out may also remove others, such as its virtual slots.
    while (element *kid = first_child(e)) {
        plugout_element(kid, cold);
        remove_child(kid);
        free_element(kid);
    }
}

element *element_beside(element *e, int32_t id)
{
    SB_ASSERT(e->parent);
    location loc;
    // The neighbour is found by building its location and looking it up in the poller tree, so
    // this is for the poller thread. An element that is not marked present is not found and gives
    // NULL.
    calc_element_loc(&loc, e->parent, e->type, id, e->loc.remote);
    return GetElementAt(poller_tree, &loc);
}

bool is_phy_sibling(const element *e, const element *other)
{
    // The walk begins after e's own link and ends on returning to it, so e is never its own
    // sibling. The null test covers a link that was never initialised.
    for (const list_head *p = e->phy_siblings.next; p && p != &e->phy_siblings; p = p->next)
        if (list_entry(const_cast<list_head *>(p), element, phy_siblings) == other)
            return true;
    return false;
}

element *span_owner(const element *e)
{
    element *owner = nullptr;
    for (const list_head *p = e->phy_siblings.next; p && p != &e->phy_siblings; p = p->next) {
        element *other = list_entry(const_cast<list_head *>(p), element, phy_siblings);
        // In a ring of slots 2, 3 and 4 the owner of 2 and of 3 is 4, while 4 has no higher member
        // and gets NULL. Members of another type are ignored.
        if (other->type == e->type && other->id > e->id && (!owner || other->id > owner->id))
            owner = other;
    }
    return owner;
}

namespace {

void drop_sibling(element *e, element *sib)
{
    // Leaving the ring before the plug-out keeps sib's own plug-out from finding e through it, and
    // lets the loop in remove_element_siblings move on. The cold flag comes from e, the module
    // being handled, not from sib.
    list_del(&sib->phy_siblings);
    plugout_element(sib, cold_of(e));
    remove_child(sib);
    free_element(sib);
}

}  // namespace

int remove_element_sibling(element *e, int32_t id)
{
    element *sib = element_beside(e, id);
    // A module of its own in the span is never a virtual slot to remove.
    if (!sib || !is_phy_sibling(e, sib))
        return -1;
    drop_sibling(e, sib);
    return 0;
}

void remove_element_siblings(element *e)
{
    while (!list_empty(&e->phy_siblings))
        drop_sibling(e, list_entry(e->phy_siblings.next, element, phy_siblings));
}

// ---- lookups ---------------------------------------------------------------------------

element *GetChassisAtIndex(element_tree *tree, int32_t number, int32_t remote)
{
    list_head *head = get_type_list(tree, ELEMENT_CHASSIS);
    for (list_head *p = head->next; p != head; p = p->next) {
        element *e = list_entry(p, element, type_link);
        // A chassis number is unique only together with its remote value, so both must match.
        if (e->id == number && e->loc.remote == remote)
            return e;
    }
    return nullptr;
}

element *GetSlotAt(element_tree *tree, const location *loc)
{
    element *ch = GetChassisAtIndex(tree, loc_chassis(loc), loc->remote);
    if (!ch)
        return nullptr;
    // findChild asserts a positive id and an existing map. Both are tested here first, so that a
    // client's location gets NULL instead of stopping the daemon.
    if (loc_slot(loc) <= 0)
        return refuse_location("no slot index", loc);
    if (!ch->children_map)
        return nullptr;
    return findChild(ch, loc_slot(loc), ELEMENT_SLOT, 1);
}

element *GetPortAt(element_tree *tree, const location *loc)
{
    // The slot must be found and present before its port is looked up, so a port below an absent
    // slot also answers NULL.
    element *sl = GetSlotAt(tree, loc);
    if (!sl)
        return nullptr;
    if (loc_port(loc) <= 0)
        return refuse_location("no port index", loc);
    if (!sl->children_map)
        return nullptr;
    return findChild(sl, loc_port(loc), ELEMENT_PORT, 1);
}

element *GetElementAt(element_tree *tree, const location *loc)
{
    if (loc->table != TABLE_CHASSIS && loc->table != TABLE_SLOT && loc->table != TABLE_PORT) {
        sbmlog(4, nullptr, "GetElementAt called with non-CSP loc %s\n", loc->text);
        return nullptr;
    }
    // The deepest non-zero index decides what is looked up, and the table must agree with it. Slot
    // 3 with port 0 is refused when the table is the port table, and so is port 5 when the table
    // is the slot table.
    if (loc_port(loc)) {
        if (loc->table != TABLE_PORT)
            return refuse_location("loc->table != TABLE(tqsTorvPort)", loc);
        return GetPortAt(tree, loc);
    }
    if (loc_slot(loc)) {
        if (loc->table != TABLE_SLOT)
            return refuse_location("loc->table != TABLE(tqsTorvSlot)", loc);
        return GetSlotAt(tree, loc);
    }
    if (loc_chassis(loc)) {
        if (loc->table != TABLE_CHASSIS)
            return refuse_location("loc->table != TABLE(tqsTorvChassis)", loc);
        return GetChassisAtIndex(tree, loc_chassis(loc), loc->remote);
    }
    sbmlog(4, nullptr, "GetElementAt called with ? loc %s\n", loc->text);
    return nullptr;
}

element *findChild(element *parent, int32_t id, uint32_t type, int present_only)
{
    SB_ASSERT(id > 0);
    SB_ASSERT(parent->children_map);
    // The bound is tested before the map is indexed, as the map ends at nmaxchildren. A larger id
    // is an ordinary miss, not an error.
    if (id > parent->nmaxchildren)
        return nullptr;
    element *kid = parent->children_map[id];
    if (!kid || (present_only && !(kid->flags & ELEM_PRESENT)) || kid->type != type)
        return nullptr;
    return kid;
}

int how_many_of(element_tree *tree, uint32_t type)
{
    const list_head *head = get_type_list(tree, type);
    int n = 0;
    for (const list_head *p = head->next; p != head; p = p->next)
        n++;
    return n;
}

int GetMaxChassisIndex(element_tree *tree)
{
    list_head *head = get_type_list(tree, ELEMENT_CHASSIS);
    // The list is in location order, so its last entry has the highest chassis; an empty list
    // gives 0.
    return list_empty(head) ? 0 : list_entry(head->prev, element, type_link)->id;
}

// Checks upper bounds only: a location can pass with nothing plugged in there. A chassis with 12
// slots rejects slot 13, while an unknown chassis allows slots up to 99. The result is settled at
// the table's own level, so deeper indexes go unchecked.
int sane_location(element_tree *tree, const location *loc)
{
    int32_t c = loc_chassis(loc), s = loc_slot(loc), p = loc_port(loc);
    if (c > MAX_CHASSIS_INDEX)
        return 0;
    if (loc->table == TABLE_CHASSIS)
        return 1;
    element *ch = GetChassisAtIndex(tree, c, loc->remote);
    if (s > (ch ? ch->nmaxchildren : MAX_SLOT_INDEX))
        return 0;
    if (loc->table == TABLE_SLOT)
        return 1;
    // The conditions mirror findChild's assertions; without a usable slot the port falls back to
    // the general limit.
    element *sl = ch && ch->children_map && s > 0 ? findChild(ch, s, ELEMENT_SLOT, 1) : nullptr;
    if (p > (sl ? sl->nmaxchildren : MAX_PORT_INDEX))
        return 0;
    return loc->table == TABLE_PORT;
}

element *provider_next(const element *e)
{
    // The root must end the chain here, since following its parent would return the root for ever.
    // Elsewhere a remote parent takes precedence over the local one.
    if (e->parent == e)
        return nullptr;
    return e->remote_parent ? e->remote_parent : e->parent;
}

element *get_nearest_common_ancestor(element *a, element *b)
{
    // Both walks include their starting element, so if b lies on a's chain the answer is b itself.
    // Going outward from a makes the first match the nearest.
    for (element *x = a; x; x = provider_next(x))
        for (element *y = b; y; y = provider_next(y))
            if (x == y)
                return x;
    return nullptr;
}

int is_unknown(const element *e)
{
    switch (e->type) {
    case ELEMENT_CHASSIS: {
        const chassis_row *row = to_chassis(e)->row;
        return !row || row->idc == 0;
    }
    case ELEMENT_SLOT: {
        const module_row *row = to_slot(e)->row;
        if (!row || row->idc == 0)
            return 1;
        // A recognised module still counts as unknown inside an unknown chassis. Ports have no
        // test of their own and take the answer of what they sit in. The parent test keeps an
        // element that is its own parent from recursing without end.
        return e->parent && e->parent != e ? is_unknown(e->parent) : 0;
    }
    case ELEMENT_PORT:
        return e->parent && e->parent != e ? is_unknown(e->parent) : 0;
    case 0:
    case 1:
    case 2:
        sbmlog(4, nullptr, "weirdness in is_unknown: %d: %s\n", static_cast<int>(e->type), e->loc.text);
        return 1;
    default:
        return 0;
    }
}

int is_nm_slot(const element *e)
{
    // Only slots directly in the poller tree's root chassis qualify, so a slot with the same
    // number in another chassis gives 0.
    if (e->type != ELEMENT_SLOT || !poller_tree || !poller_tree->root || e->parent != poller_tree->root)
        return 0;
    return e->id == to_chassis(poller_tree->root)->nm_slot;
}

void check_poller_tree_thread(const element_tree *tree)
{
    // Reports the wrong thread with a backtrace and carries on; it does not block the access.
    // get_type_list calls it, so every list lookup is covered.
    if (tree && tree == poller_tree && !in_poller()) {
        sbmlog(3, nullptr, "Using poller_tree outside the poller thread?!");
        btrace(mlog_btrace_cb, nullptr);
    }
}

// ---- provider chain ----------------------------------------------------------------------

int generic_poll(element *e)
{
    // The connection stays open across the whole poll and is closed whatever the poll returns. A
    // failed open returns its own code, leaving poll_count alone, whereas a poll that fails later
    // has been counted.
    int rc = con_open(e, CON_ID_REGS);
    if (rc)
        return rc;
    e->poll_count++;
    const ElementOps *ops = chain_ops(e, &ElementOps::poll);
    rc = ops ? ops->poll(e) : -1;
    con_close();
    return rc;
}

int exec_first_poll(element *e)
{
    int rc = con_open(e, CON_ID_REGS);
    if (rc)
        return rc;
    const ElementOps *ops = chain_ops(e, &ElementOps::firstpoll);
    rc = ops ? ops->firstpoll(e) : -1;
    con_close();
    return rc;
}

int generic_plugout(element *e)
{
    const ElementOps *ops = chain_ops(e, &ElementOps::plugout);
    return ops ? ops->plugout(e) : -1;
}

int generic_manageable(element *e)
{
    const ElementOps *ops = chain_ops(e, &ElementOps::get_manageable);
    return ops ? ops->get_manageable(e) : -1;
}

int generic_getName(element *e, char **text, int *len, int get_op)
{
    const ElementOps *ops = chain_ops(e, &ElementOps::getName);
    if (!ops)
        return -1;
    // Starting from null and zero gives the caller defined values even if getName fails without
    // setting them. When no table offers getName, text and len are left untouched.
    const char *t = nullptr;
    int32_t n = 0;
    int rc = ops->getName(e, &t, &n, get_op);
    *text = const_cast<char *>(t);
    *len = n;
    // Any non-zero result becomes -1, so callers cannot tell the driver's error codes apart.
    return rc ? -1 : 0;
}

int generic_setName(element *e, const char *text, int len, int set_op)
{
    const ElementOps *ops = chain_ops(e, &ElementOps::setName);
    if (!ops)
        return -1;
    return ops->setName(e, text, len, set_op) ? -1 : 0;
}

void generic_dump(element *e, sbuf *buf, int depth)
{
    if (const ElementOps *ops = chain_ops(e, &ElementOps::dump))
        ops->dump(e, buf, depth);
}

int generic_reg_read(element *e)
{
    const opslo_ops *lo = chain_opslo(e, &opslo_ops::reg_read);
    return lo ? lo->reg_read(e) : -1;
}

int generic_reg_flush(element *e)
{
    const opslo_ops *lo = chain_opslo(e, &opslo_ops::reg_flush);
    return lo ? lo->reg_flush(e) : -1;
}

int generic_i2c(element *e, i2c_cmd *request)
{
    if (!e)
        return sbt_i2c(nullptr, request);
    // The whole chain is searched for an element-level handler before any low-level driver is
    // tried, so a handler on a distant parent wins over e's own low-level driver.
    if (const ElementOps *ops = chain_ops(e, &ElementOps::i2c))
        return ops->i2c(e, request);
    if (const opslo_ops *lo = chain_opslo(e, &opslo_ops::i2c))
        return lo->i2c(e, request);
    return -1;
}

int generic_i2c_below(element *e, i2c_cmd *request)
{
    // Starting one step up the chain lets an element's own i2c handler pass a request on without
    // being called again. The request still carries e, and the low-level search still begins at e.
    element *next = provider_next(e);
    if (const ElementOps *ops = next ? chain_ops(next, &ElementOps::i2c) : nullptr)
        return ops->i2c(e, request);
    if (const opslo_ops *lo = chain_opslo(e, &opslo_ops::i2c))
        return lo->i2c(e, request);
    return -1;
}

// ---- other ---------------------------------------------------------------------------------

void copy_element_regs(element *to, const element *from)
{
    to->devid = from->devid;
    to->main_devid = from->main_devid;
    to->xfer_devid = from->xfer_devid;
    // The effective revision is stored, because the target's _idc is not copied and may not send
    // element_rev to the EEPROM image.
    to->revision = element_rev(from);
    Regs **mine[] = {&to->pin, &to->pout, &to->pmem};
    Regs *const theirs[] = {from->pin, from->pout, from->pmem};
    for (int i = 0; i < 3; i++) {
        // The target drops its old register sets and gets clones, so each element can later free
        // its own. A set missing in the source becomes null.
        if (*mine[i])
            freeRegs(*mine[i]);
        *mine[i] = theirs[i] ? cloneRegs(theirs[i]) : nullptr;
    }
    // Only this one flag follows the registers, since it tells where the state block is kept; the
    // target's other flags stay.
    to->flags = (to->flags & ~ELEM_STATE_IN_PMEM) | (from->flags & ELEM_STATE_IN_PMEM);
    memcpy(to->eeprom, from->eeprom, sizeof to->eeprom);
}

void calc_element_loc(location *loc, const element *parent, uint32_t type, int32_t id, int32_t remote)
{
    SB_BUG(id == 0);
    // The result is built in a local copy, so loc may be the parent's own location. Indexes below
    // the new level are cleared: from a parent at chassis 1 slot 3, slot id 5 gives 1, 5, 0, and
    // port id 5 gives 1, 3, 5.
    location l;
    if (parent)
        l = parent->loc;
    else
        memset(&l, 0, sizeof l);
    switch (type) {
    case ELEMENT_CHASSIS:
        l.idx[0] = static_cast<uint32_t>(id);
        l.idx[1] = 0;
        l.idx[2] = 0;
        break;
    case ELEMENT_SLOT:
        SB_ASSERT(parent);
        l.idx[1] = static_cast<uint32_t>(id);
        l.idx[2] = 0;
        break;
    case ELEMENT_PORT:
        SB_ASSERT(parent);
        SB_ASSERT(parent->parent);
        l.idx[2] = static_cast<uint32_t>(id);
        break;
    default:
        sbmlog(3, nullptr, "%s: bad type %d\n", "calc_element_loc", static_cast<int>(type));
        SB_ASSERT(0);
    }
    l.table = type;
    l.nidx = loc_number_of_indexes(type);
    l.remote = remote;
    loc_s_update(&l);
    *loc = l;
}

void unmark_everyone(void)
{
    list_head *head = get_type_list(poller_tree, ELEMENT_CHASSIS);
    for (list_head *p = head->next; p != head; p = p->next) {
        element *e = list_entry(p, element, type_link);
        // Asks only a chassis's own table, not the provider chain, and skips one without
        // clear_mark. Slots and ports are not visited here.
        if (e->ops && e->ops->clear_mark)
            e->ops->clear_mark(e);
    }
}
