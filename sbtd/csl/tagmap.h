// The tag-to-operation map: for every settable tag the driver members that
// read and write it, and the info table of per-tag shims that take the
// place of the store's generic path.
#pragma once

#include "sbtd/csl/csl.h"

#include <cstdint>

struct element;
struct sbuf;

// How a tag is served.
enum csl_map_kind : uint32_t {
    CSL_MAP_UNMAPPED = 0,  // not settable: the lookups below stop the program
    CSL_MAP_NOOP,          // settable, served by no driver member
    CSL_MAP_ELEMENT,       // ElementOps of any element
    CSL_MAP_CHASSIS,       // ChassisOps of a chassis
    CSL_MAP_SLOT,          // SlotOps of a slot
    CSL_MAP_PORT,          // PortOps of a port
};

// The tag's class; never stops.
csl_map_kind csl_tag_kind(uint32_t tag);
// 1 when get_get_op and get_set_op may be asked about the tag on this
// element without stopping: a no-operation tag, or a member tag whose table
// the element has.  Callers with outside input ask this first.
int csl_tag_fits(const element *e, uint32_t tag);
// 1 when a tag of this class may be set at a location of this table: a
// chassis, slot or port location takes no-operation tags, element tags and
// the tags of its own kind; other tables take any tag.
int csl_tag_fits_table(uint32_t tag, uint32_t table);

// The element's get or set member for the tag; none for a no-operation tag.
// Tag 0, an unmapped tag, an element of another kind or an empty member
// stop the program.
csl_member get_get_op(element *e, uint32_t tag);
csl_member get_set_op(element *e, uint32_t tag);

// A shim: a SET_OP for set shims, a GET_OP for get shims; 0 or a result code.
typedef int (*csl_shim_fn)(const location *loc, csl_entry *entry, int op, sbuf *message);

struct csl_info_entry {
    csl_shim_fn set;
    csl_shim_fn get;
};

constexpr uint32_t CSL_INFO_ENTRIES = 1111;  // tags 0-1110

// The tag's entry, or none above tag 1110 (meta-MIB tags included).
const csl_info_entry *csl_lookup_info_entry(uint32_t tag);
