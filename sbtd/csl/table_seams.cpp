// Least bodies of the element table rows until their subsystem arrives:
// there are no rows to restore or to re-create, and a location's settings
// are listed from its config array alone.
#include "sbtd/csl/csl_paths.h"

#include "libtagtree/configset.h"

#include <cstdlib>

void csl_restore_tables(element *, int)
{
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
        free(item->value);
        item->value = csl_entry_strify(ent);
        item->flags = ITEM_SET_BY_USER;
    }
    return set;
}
