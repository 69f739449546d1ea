// The poller's side of the element tree: the two trees, the poller thread
// marker, plug-out, and the detection and polling defaults.  The poller
// itself is started elsewhere; until then a thread counts as the poller
// only once it marked itself.
#include "sbtd/core/default_ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/sarbit.h"

element_tree *poller_tree;
element_tree *ro_tree;

namespace {

thread_local bool this_is_poller;

}  // namespace

void mark_poller_thread(bool on)
{
    this_is_poller = on;
}

// While the startup configuration loads, every thread acts for the poller.
int in_poller(void)
{
    return this_is_poller || loading_config();
}

int plugout_element(element *e, int cold)
{
    e->flags = cold ? (e->flags | ELEM_COLD) : (e->flags & ~ELEM_COLD);
    if (!(e->flags & ELEM_PLUGGED_IN)) {
        sbmlog(7, nullptr, "%s: elem %s not plugged in\n", "plugout_element", e->loc.text);
        return 0;
    }
    generic_plugout(e);
    e->flags &= ~(ELEM_PLUGGED_IN | ELEM_ANNOUNCED);
    if (e->remote_child) {
        drop_element(e->remote_child);
        e->remote_child = nullptr;
    }
    if (e->remote_parent)
        e->remote_parent->remote_child = nullptr;
    remove_type_list(e);
    return 0;
}

void default_detect(element *, int, int)
{
}

int default_poll(element *)
{
    return 0;
}
