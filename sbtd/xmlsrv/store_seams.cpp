// Least bodies of the store's restore and type-locking services until that
// subsystem arrives: they record and remove stored settings only, with no
// element defaults and no table rows.
#include "sbtd/xmlsrv/store_seams.h"

#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/xmlsrv/xmlsrv.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

// Records a model and revision for stored arrays, removes stored settings, and lays stored values
// over a configuration set. The restore walks the stored arrays with a callback, and one small
// struct carries the location, the child flag and the message buffer to it. Recording and
// restoring change the store, so their callers hold the write lock.
int csl_configure_object(const location *loc, const char *name, uint32_t revision)
{
    if (csl_is_csp_loc(loc) && ro_tree && !sane_location(ro_tree, loc))
        return CSL_BAD_LOCATION;
    csl_array *ary = csl_user_find_or_insert(loc);
    if (!ary)
        return CSL_BAD_LOCATION;
    const bool has_name = name && *name;
    // An empty name, a zero revision or a field not yet recorded matches anything. With QX-1
    // stored, qx-1 passes and QX-2 is a mismatch. Both tests come before the writes below, so a
    // refused call alters neither field.
    if ((has_name && ary->model && strcasecmp(ary->model, name) != 0) ||
        (revision && ary->revision && ary->revision != revision))
        return CSL_TYPE_MISMATCH;
    if (has_name && !ary->model)
        ary->model = strdup(name);
    if (revision)
        ary->revision = revision;
    return csl_ro_element(loc) ? 0 : CSL_NO_ELEMENT;
}

namespace {

struct restore_walk {
    const location *loc;
    int children;
    sbuf *message;
};

void restore_one(csl_array *ary, void *arg)
{
    auto *w = static_cast<restore_walk *>(arg);
    const bool match = w->children ? loccmp_or_child(w->loc, &ary->loc) == 0 : loccmp(w->loc, &ary->loc) == 0;
    if (!match || !_server_side_is_loc_authed(&ary->loc, LOC_AUTH_WRITE, w->message))
        return;
    // Written before the removal, because it reads the array's own location text.
    sbprintf(w->message, "Removed configuration for %.*s.\n", LOC_TEXT_SIZE, ary->loc.text);
    csl_remove_config(ary);
}

}  // namespace

int csl_restore_defaults(const location *loc, element *, sbuf *message, int children)
{
    restore_walk w = {loc, children, message};
    csl_list_for_each_table(TABLE_ANY, restore_one, &w);
    // Zero even when no array matched or the caller could write none of them; the message names
    // what was removed.
    return 0;
}

int restore_table_defaults(const location *, element *, sbuf *, uint32_t)
{
    return 0;
}

config_set *csl_get_settings(const location *loc)
{
    config_set *set = get_config(loc);
    if (!set)
        return nullptr;
    config_row *row = get_row(set, loc);
    csl_array *ary = csl_find_loc(loc);
    if (!row || !ary)
        return set;
    for (int32_t i = 0; i < ary->size; i++) {
        const csl_entry *ent = &ary->array[i];
        if (!ent->tag || !ent->v.ops)
            continue;
        config_item *item = get_item(row, ent->tag);
        if (!item)
            continue;
        // The item owns its text, so the old one is freed before the new one takes its place.
        free(item->value);
        item->value = csl_entry_strify(ent);
        item->flags = ITEM_SET_BY_USER;
    }
    return set;
}
