// The shared interlock helpers.
#include "sbtd/interlocks/slotcsl.h"

#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/csl/tagmap.h"

namespace slotcsl {

int _is_manageable(element *elem)
{
    // A cached answer wins over the element's own method. Nothing is cached here, so without one
    // each call asks again.
    if (elem->flags & ELEM_MANAGEABLE_CACHED)
        return (elem->flags & ELEM_MANAGEABLE) ? 1 : 0;
    // An element with no ops or no get_manageable counts as unmanageable.
    return elem->ops && elem->ops->get_manageable ? elem->ops->get_manageable(elem) : 0;
}

int _check_set(element *elem, uint32_t tag, int32_t value)
{
    csl_member setter = get_set_op(elem, tag);
    switch (setter.shape) {
    case CSL_MEMBER_SET_INT:
        return setter.fn.set_int(elem, value, SET_OP_CHECK);
    case CSL_MEMBER_SET_UINT:
        // A negative value reaches an unsigned setter wrapped, -1 as 4294967295.
        return setter.fn.set_uint(elem, static_cast<uint32_t>(value), SET_OP_CHECK);
    default:
        return 0;  // no member: the store alone keeps the value
    }
}

int _is_snmp_id(const element *me, int32_t id, const char *src)
{
    SB_ASSERT_SRC(src, me);
    // Id 0 returns before the type check, so the parent need not be a slot.
    if (id == 0)
        return 1;
    // Must come before to_slot, which treats the element as a slot.
    SB_ASSERT_SRC(src, me->type == ELEMENT_SLOT);
    return to_slot(me)->portmap_variant == id ? 1 : 0;
}

}  // namespace slotcsl
