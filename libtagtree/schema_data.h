// Tables generated from the schema data files (gen_schema.py); internal to
// the schema library.
#pragma once

#include "libtagtree/tagtree.h"

constexpr int METAMIB_FEATURES = VAR_METAMIB_LASTONE_ID;

extern const oid_entry oid_node_array[];       // [0] is the root
extern const oid_entry oid_leaf_array[];       // tag t at [t - 1]
extern const oid_entry *const oid_table_array[NTABLES];
extern const oid_entry *const *const oid_table_index_array[NTABLES];  // table_index.h
extern const uint32_t secret_tags[];              // leaves marked secret, ascending
extern const unsigned secret_tag_count;
extern const metamib_feature metamib_features[METAMIB_FEATURES];
extern const oid_entry metamib_node_array[];
extern const unsigned metamib_node_count;
extern const oid_entry *const metamib_node_by_tag[METAMIB_FEATURES][4];
extern const oid_entry *const metamib_slot_children[];
extern const oid_entry *const metamib_port_children[];
extern const oid_entry *const metamib_chassis_children[];

// The leaf of a tag, or none, without the out-of-range log line of
// oidtree_csl: callers answer unknown tags themselves.
inline const oid_entry *leaf_of(uint32_t tag)
{
    if (is_csl_tag_metamib(tag))
        return metamib_csl(tag);
    if (tag == 0 || tag > CSL_TAG_MAX)
        return nullptr;
    return &oid_leaf_array[tag - 1];
}
