// The configuration store's view of an element: the config array of its
// location.
#include "sbtd/core/element.h"

csl_array *csl_copy_find_or_insert(element *e)
{
    return csl_user_find_or_insert(&e->loc);
}
