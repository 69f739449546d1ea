// The small helpers every module's interlock rules use: manageability,
// asking a related driver whether it would take a value, and matching the
// part of a module that occupies several slot elements.
#pragma once

#include <cstdint>

struct element;

namespace slotcsl {

// 1 when the element is manageable: the cached answer when the flags hold
// one, else the element's get_manageable.
int _is_manageable(element *elem);
// The element's setter's answer to the value in SET_OP_CHECK (nothing
// changes); 0 when no driver member serves the tag.
int _check_set(element *elem, uint32_t tag, int32_t value);
// 1 when id is 0 or the slot's SNMP id (the module part it represents) is
// id.  A missing element or a non-slot with a part named stops the program
// with `src` as the source name: the tree is broken, not the request.
int _is_snmp_id(const element *me, int32_t id, const char *src);

}  // namespace slotcsl
