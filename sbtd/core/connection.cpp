// The connection layer: the one open bus path of the process, from the
// chassis down to the element at its end.  Paths stay open after use, so
// consecutive accesses to one element cost no selection traffic; the next
// path closes only what it does not share with the old one.
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"

#include <syslog.h>

namespace {

constexpr int32_t PATH_OPEN = 1;

// The open path: the location of the element at its end, a state
// (PATH_OPEN, anything else: nothing open), its connection id and element.
struct con_path {
    location loc;
    int32_t state;
    uint32_t id;
    element *elem;
};
con_path path = {};

void mark(element *e, uint32_t state, uint32_t id)
{
    e->con_state = state;
    e->con_id = id;
}

// Whether a code of the child kind selects one of e's children; other
// codes of that kind (a module's loader window) open something of their own.
bool selects_child(const element *e, uint32_t id)
{
    return con_kind(id) == CON_KIND_CHILD && (id & CON_NUMBER_MASK) < static_cast<uint32_t>(e->nmaxchildren);
}

// Whether the ancestor's open code must close before next opens on it:
// only child selects replace each other; a window of the child kind would
// stay on under the next code, or leave a child's path on under it.
bool leaves_window(const element *e, uint32_t next)
{
    uint32_t cur = e->con_id;
    return cur != next && con_kind(cur) == CON_KIND_CHILD && con_kind(next) == CON_KIND_CHILD &&
           !(selects_child(e, cur) && selects_child(e, next));
}

// Closes from `from` upward to the ancestor; the ancestor itself when the
// kind of its connection differs from the keep id's, or when the code it
// opens next (next) would leave a window on.
int close_path(element *from, element *ancestor, uint32_t keep, uint32_t next)
{
    int rc = 0;
    for (element *e = from; e; e = provider_next(e)) {
        if (e == ancestor) {
            if (con_kind(e->con_id) != con_kind(keep) || leaves_window(e, next))
                rc = generic_con_close(e, e->con_id);
            mark(e, CON_STATE_CLOSED, 0);
            break;
        }
        rc = generic_con_close(e, e->con_id);
        mark(e, CON_STATE_CLOSED, 0);
    }
    return rc;
}

// Opens from the ancestor (none: the root) down to e, top first.
int open_path(element *e, element *ancestor, uint32_t id)
{
    if (e == ancestor && e->con_state == CON_STATE_OPEN && e->con_id == id)
        return 0;
    if (e != ancestor && !is_root(e)) {
        int rc = 0;
        if (e->remote_parent)
            rc = open_path(e->remote_parent, ancestor, CON_ID_REMOTE);
        else if (e->parent)
            rc = open_path(e->parent, ancestor, con_child_select(e));
        if (rc)
            return rc;
    }
    int rc = generic_con_open(e, id);
    if (rc)
        return rc;
    mark(e, CON_STATE_OPEN, id);
    return 0;
}

// The code the ancestor holds on the path to old: id when old is the
// ancestor, else the child select of the branch old hangs on.
uint32_t keep_id(element *old, element *ancestor, uint32_t id)
{
    if (old == ancestor)
        return id;
    element *e = old;
    for (element *up = provider_next(e); up; e = up, up = provider_next(e))
        if (up == ancestor)
            return con_child_select(e);
    return e == ancestor ? con_child_select(e) : 0;
}

using con_op = int (*)(element *, uint32_t);

// The first connection operation on e's provider chain: the element
// tables' first, then the low-level drivers'.
con_op find_con_op(element *e, con_op ElementOps::*member, con_op opslo_ops::*lo_member)
{
    for (element *p = e; p; p = provider_next(p))
        if (p->ops && p->ops->*member)
            return p->ops->*member;
    for (element *p = e; p; p = provider_next(p))
        if (p->opslo && p->opslo->*lo_member)
            return p->opslo->*lo_member;
    return nullptr;
}

// The same below the root, falling back to the sbt driver's.
con_op default_con_op(element *e, con_op opslo_ops::*lo_member, con_op fallback)
{
    for (element *p = e; p && !is_root(p); p = provider_next(p))
        if (p->opslo && p->opslo->*lo_member)
            return p->opslo->*lo_member;
    return fallback;
}

}  // namespace

void con_init(void)
{
    path.state = CON_STATE_CLOSED;
    path.id = 0;
    path.elem = nullptr;
}

element *con_get_elem(void)
{
    if (path.state != PATH_OPEN || !poller_tree)
        return nullptr;
    element *e = GetElementAt(poller_tree, &path.loc);
    if (!e)
        return nullptr;
    if (e->con_state != CON_STATE_OPEN) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s con_id %d wasn't open (probably swapped), reinitializing system\n",
               "con_get_elem", e->loc.text, static_cast<int>(path.id));
        con_init();
        return nullptr;
    }
    return e;
}

int con_open(element *e, uint32_t con_id)
{
    element *old = con_get_elem();
    element *ancestor = nullptr;
    if (old && old == e && path.id == con_id) {
        ancestor = e;
    } else if (old) {
        ancestor = get_nearest_common_ancestor(old, e);
        int rc = close_path(old, ancestor, keep_id(old, ancestor, con_id), keep_id(e, ancestor, con_id));
        con_init();
        if (rc)
            return rc;
    }
    int rc = open_path(e, ancestor, con_id);
    if (rc)
        return rc;
    path.state = PATH_OPEN;
    path.loc = e->loc;
    path.id = con_id;
    path.elem = e;
    return 0;
}

int con_close(void)
{
    return 0;
}

void con_fini(void)
{
    if (element *e = con_get_elem())
        close_path(e, nullptr, 0, 0);
    con_init();
}

void con_forget(element *e)
{
    if (path.state == PATH_OPEN && path.elem == e) {
        mark(e, CON_STATE_CLOSED, 0);
        con_init();
    }
}

void con_release(element *e)
{
    if (path.state != PATH_OPEN || path.elem != e)
        return;
    // Quiet: the module may be gone, and a close it does not answer is no fault.
    for (element *p = e; p; p = provider_next(p)) {
        if (p->con_state == CON_STATE_OPEN)
            if (con_op op = find_con_op(p, &ElementOps::con_close, &opslo_ops::con_close))
                op(p, p->con_id);
        mark(p, CON_STATE_CLOSED, 0);
    }
    con_init();
}

int con_elem_is_already_open(element *e, uint32_t)
{
    element *parent = e->parent;
    return parent && parent != e && parent->con_state == CON_STATE_OPEN && parent->con_id == con_child_select(e);
}

int generic_con_open(element *e, uint32_t con_id)
{
    con_op op = find_con_op(e, &ElementOps::con_open, &opslo_ops::con_open);
    if (!op)
        return 0;
    return op(e, con_id) ? -1 : 0;
}

int generic_con_close(element *e, uint32_t con_id)
{
    con_op op = find_con_op(e, &ElementOps::con_close, &opslo_ops::con_close);
    if (!op || op(e, con_id) == 0)
        return 0;
    sbmlog(LOG_WARNING, nullptr, "%s: WARNING!!! close failed on %s:%d\n", "generic_con_close", e->loc.text,
           static_cast<int>(con_id));
    return -1;
}

int default_con_open(element *e, uint32_t con_id)
{
    return default_con_op(e, &opslo_ops::con_open, sbt_con_open)(e, con_id);
}

int default_con_close(element *e, uint32_t con_id)
{
    return default_con_op(e, &opslo_ops::con_close, sbt_con_close)(e, con_id);
}
