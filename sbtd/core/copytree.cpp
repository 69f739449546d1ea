// The read-only copy of the live tree, made after every pass: readers on
// RPC threads see one consistent snapshot under the read lock while the
// poller goes on changing its own tree.  Copying is also when the stored
// settings of newly plugged elements are applied, so each is announced
// exactly once.
//
// Building and destroying a copy take no lock: it is not yet, or no longer,
// visible.  Only the restore changes the store, under the write lock.
#include "sbtd/core/element.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/port_rows.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/loader.h"

#include <cstdlib>
#include <cstring>

namespace {

char *dup_text(const char *text, const char *what)
{
    if (!text)
        return nullptr;
    char *copy = strdup(text);
    SB_ASSERT_TEXT(copy, what);
    return copy;
}

Regs *dup_regs(const Regs *from, const char *what)
{
    if (!from)
        return nullptr;
    Regs *to = static_cast<Regs *>(malloc(sizeof(Regs)));
    SB_ASSERT_TEXT(to, what);
    copyRegs(to, from);
    return to;
}

// The request and the file name come along; the kind's own data does not,
// so a copy's loader answers from its request, state and command alone.
// A kind that can be copied leaves a view of its bank rows for the getters.
Loader *dup_loader(const Loader *from)
{
    if (!from)
        return nullptr;
    Loader *to = static_cast<Loader *>(malloc(sizeof(Loader)));
    SB_ASSERT_TEXT(to, "to->loader");
    *to = *from;
    to->kind = nullptr;
    to->kind_size = 0;
    to->kind_free = nullptr;
    to->kind_view = nullptr;
    if (from->kind_dup && (from->kind || from->kind_view)) {
        to->kind_view = from->kind_dup(from->kind ? from->kind : from->kind_view);
        SB_ASSERT_TEXT(to->kind_view, "to->loader");
    }
    to->req = nullptr;
    if (from->req) {
        to->req = static_cast<LoaderReq *>(malloc(sizeof(LoaderReq)));
        SB_ASSERT_TEXT(to->req, "to->loader");
        *to->req = *from->req;
    }
    to->name = dup_text(from->name, "to->loader");
    return to;
}

// The per-element part of a copy, after the byte copy of the record.
void copy_element(element_tree *tree, element *to, const element *from)
{
    to->tree = tree;
    to->parent = nullptr;
    to->remote_parent = nullptr;
    to->remote_link = nullptr;
    to->remote_child = nullptr;
    list_init(&to->children);
    list_init(&to->siblings);
    list_init(&to->type_link);
    list_init(&to->phy_siblings);
    to->children_map = nullptr;
    alloc_child_map(to);
    to->freeform_name = dup_text(from->freeform_name, "to->freeform_name");
    to->default_name = dup_text(from->default_name, "to->default_name");
    to->pin = dup_regs(from->pin, "to->pin");
    to->pout = dup_regs(from->pout, "to->pout");
    to->pmem = dup_regs(from->pmem, "to->pmem");
    // Compiled bit tables are shared, never copied; only the poller thread
    // makes and drops these references.
    if (to->bits)
        to->bits->refcount++;
    to->loader = dup_loader(from->loader);
    // The copy has no kind data to read its banks from; the kind's getter
    // only reads what the kind holds.
    loader_note_banks(const_cast<element *>(from), to->loader);
    to->msg = sbuf{};
    to->description = sbuf{};
}

void copy_port_blocks(port *to, const port *from)
{
    if (from->history.stats) {
        to->history.stats = static_cast<port_stats *>(malloc(sizeof(port_stats)));
        SB_ASSERT_TEXT(to->history.stats, "to_port->history.stats");
        *to->history.stats = *from->history.stats;
    }
    if (from->pluggable) {
        to->pluggable = MIB_Array_malloc(from->pluggable->max_len);
        SB_ASSERT_TEXT(to->pluggable, "to_port->pluggable");
        MIB_OctetString_dup(to->pluggable, from->pluggable);
    }
    if (from->osa) {
        to->osa = osa_dup_rows(from->osa);
        SB_ASSERT_TEXT(to->osa, "to_port->osa");
    }
    to->sff_msa = nullptr;
    to->sff_wdm = nullptr;
    to->sff_diags = nullptr;
}

template <typename T>
T *copy_record(const element *from, const char *what)
{
    T *to = static_cast<T *>(malloc(sizeof(T)));
    SB_ASSERT_TEXT(to, what);
    memcpy(static_cast<void *>(to), from, sizeof(T));
    return to;
}

element *copy_of(element_tree *tree, const element *from)
{
    return from ? GetElementAt(tree, &from->loc) : nullptr;
}

// Remote links point into the copy.  The remote child is followed by the
// getters of the remote peer's numbers too, so it is re-pointed as well
// rather than left aiming into the live tree.
void copy_element_remote_links(element_tree *tree, const element *from)
{
    element *to = nullptr;
    if (from->remote_parent || from->remote_link || from->remote_child) {
        to = copy_of(tree, from);
        SB_ASSERT_TEXT(to, "toE");
    }
    if (from->remote_parent) {
        SB_ASSERT_TEXT(!from->remote_link, "!fromE->remote_link");
        to->remote_parent = copy_of(tree, from->remote_parent);
    }
    if (from->remote_link) {
        SB_ASSERT_TEXT(!from->remote_parent, "!fromE->remote_parent");
        to->remote_link = copy_of(tree, from->remote_link);
    }
    if (from->remote_child)
        to->remote_child = copy_of(tree, from->remote_child);
}

void copy_element_phy_siblings(element_tree *tree, element *from)
{
    if (list_empty(&from->phy_siblings))
        return;
    element *start = copy_of(tree, from);
    SB_ASSERT_TEXT(start, "startToE");
    if (!list_empty(&start->phy_siblings))
        return;  // linked through an earlier member of the ring
    for (list_head *p = from->phy_siblings.next; p != &from->phy_siblings; p = p->next) {
        element *to = copy_of(tree, list_entry(p, element, phy_siblings));
        SB_ASSERT_TEXT(to, "toE");
        list_add_tail(&to->phy_siblings, &start->phy_siblings);
    }
}

// Applies the stored settings of an element plugged in since the last copy
// to its copy, marks the module configured, and flags the live element for
// its post-restore hook.
void restore_new_element(element *copy, element *orig)
{
    if (!copy || (orig->flags & ELEM_ANNOUNCED) || !(orig->flags & ELEM_PLUGGED_IN))
        return;
    // The values of a module that keeps its own are taken once they are all
    // read: before, the store would adopt what was not read yet.
    const element *slot = orig->type == ELEMENT_PORT ? orig->parent : orig;
    if ((orig->flags & ELEM_READING_IN) || (slot && (slot->flags & ELEM_READING_IN)))
        return;
    const int configured = (orig->flags & ELEM_CONFIGURED) ? 1 : 0;
    {
        ro_tree_write_locked lock;
        csl_plugged_in(copy, configured, 1);
    }
    if (!configured) {
        process_writeq();
        // A module that went during the replay takes no mark: it has not
        // got its settings.
        if (orig->ops && orig->ops->set_mark && !module_gone(orig))
            orig->ops->set_mark(orig);
    }
    orig->flags |= ELEM_ANNOUNCED | ELEM_RESTORE_PENDING;
    copy->flags |= ELEM_ANNOUNCED;
}

element *first_of(list_head *head, list_head *p)
{
    return p == head ? nullptr : list_entry(p, element, siblings);
}

// Calls fn for every element of a tree: each chassis, then its slots, then
// each slot's ports.
template <typename F>
void walk_build_order(element_tree *from, F fn)
{
    list_head *chassis_list = &from->chassis_list;
    for (list_head *c = chassis_list->next; c != chassis_list; c = c->next) {
        element *ch = list_entry(c, element, type_link);
        fn(ch);
        for (list_head *s = ch->children.next; s != &ch->children; s = s->next) {
            element *sl = list_entry(s, element, siblings);
            fn(sl);
            for (list_head *p = sl->children.next; p != &sl->children; p = p->next)
                fn(list_entry(p, element, siblings));
        }
    }
}

void free_copied(element *e)
{
    if (e->parent && e->parent != e)
        remove_child(e);
    remove_type_list(e);
    free_element(e);
}

}  // namespace

void copyTreeInit(void)
{
    poller_tree = alloc_element_tree();
    ro_tree = alloc_element_tree();
}

void copyTreeFini(void)
{
    destroySbtnixTree(ro_tree);
    ro_tree = nullptr;
    destroySbtnixTree(poller_tree);
    poller_tree = nullptr;
}

void copySbtnixTree(element_tree **out, element_tree *from)
{
    element_tree *tree = alloc_element_tree();
    list_head *chassis_list = &from->chassis_list;
    for (list_head *c = chassis_list->next; c != chassis_list; c = c->next) {
        element *from_c = list_entry(c, element, type_link);
        element *to_c = &copy_record<chassis>(from_c, "to_chassis")->me;
        copy_element(tree, to_c, from_c);
        add_type_list(tree, to_c);
        for (list_head *s = from_c->children.next; s != &from_c->children; s = s->next) {
            element *from_s = list_entry(s, element, siblings);
            element *to_s = &copy_record<slot>(from_s, "to_slot")->me;
            copy_element(tree, to_s, from_s);
            to_s->parent = to_c;
            add_child(to_s);
            add_type_list(tree, to_s);
            for (list_head *p = from_s->children.next; p != &from_s->children; p = p->next) {
                element *from_p = list_entry(p, element, siblings);
                element *to_p = &copy_record<port>(from_p, "to_port")->me;
                copy_element(tree, to_p, from_p);
                copy_port_blocks(to_port(to_p), to_port(from_p));
                to_p->parent = to_s;
                add_child(to_p);
                add_type_list(tree, to_p);
            }
        }
    }
    walk_build_order(from, [tree](element *e) { copy_element_remote_links(tree, e); });
    walk_build_order(from, [tree](element *e) { copy_element_phy_siblings(tree, e); });
    for (list_head *c = chassis_list->next; c != chassis_list; c = c->next) {
        element *ch = list_entry(c, element, type_link);
        for (list_head *s = ch->children.next; s != &ch->children; s = s->next) {
            element *sl = list_entry(s, element, siblings);
            for (list_head *p = sl->children.next; p != &sl->children; p = p->next) {
                element *po = list_entry(p, element, siblings);
                restore_new_element(copy_of(tree, po), po);
            }
            restore_new_element(copy_of(tree, sl), sl);
        }
        restore_new_element(copy_of(tree, ch), ch);
    }
    *out = tree;
}

void destroySbtnixTree(element_tree *tree)
{
    if (!tree)
        return;
    list_head *chassis_list = &tree->chassis_list;
    for (list_head *c = chassis_list->next, *next_c; c != chassis_list; c = next_c) {
        next_c = c->next;
        element *ch = list_entry(c, element, type_link);
        while (element *sl = first_of(&ch->children, ch->children.next)) {
            while (element *po = first_of(&sl->children, sl->children.next))
                free_copied(po);
            free_copied(sl);
        }
        free_copied(ch);
    }
    free_element_tree(tree);
}
