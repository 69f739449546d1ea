// Lookups of the schema by tag, name, OID and table number.
#include "libtagtree/schema_data.h"
#include "libtagtree/table_index.h"
#include "libtagtree/tagtree.h"

#include "libhearth/hearth.h"

#include <cstdio>
#include <cstring>

// Finds schema nodes in the generated constant tables by table number, tag, name or dotted OID,
// and derives facts about a column from its row and the columns beside it. Unknown keys give null,
// 0 or a placeholder name, except that an unknown row-status tag in table_enable_value is fatal.
const oid_entry *const OidTree = &oid_node_array[0];

const oid_entry *oidtree_table(uint32_t table)
{
    if (table >= NTABLES)
        return nullptr;
    return oid_table_array[table];
}

const oid_entry *const *oid_table_index(uint32_t table)
{
    if (table >= NTABLES)
        return nullptr;
    return oid_table_index_array[table];
}

const oid_entry *oidtree_csl(uint32_t tag)
{
    if (is_csl_tag_metamib(tag))
        return metamib_csl(tag);
    if (tag > CSL_TAG_MAX) {
        sbmlog(3, nullptr, "%s: invalid tag %d (max %d)\n", "oidtree_csl", static_cast<int>(tag),
               static_cast<int>(CSL_TAG_MAX + 1));
        return nullptr;
    }
    if (tag == 0)
        return nullptr;
    return &oid_leaf_array[tag - 1];
}

// Compares the leaves in tag order, so the lowest tag wins for a name that occurs twice; 0 is free
// to mean none because tags start at 1.
uint32_t find_csl_from_name(const char *name)
{
    if (!name)
        return 0;
    for (uint32_t tag = 1; tag <= CSL_TAG_MAX; tag++)
        if (strcmp(oid_leaf_array[tag - 1].name, name) == 0)
            return tag;
    return 0;
}

const char *get_table_name(uint32_t table)
{
    switch (table) {
    case TABLE_ANY:
        return "ANY";
    case TABLE_SYS:
        return "Sys";
    case TABLE_PORT_STATS:
        return "portStats";
    }
    const oid_entry *oe = oidtree_table(table);
    return oe ? oe->name : "<unknown table>";
}

// Row-status conventions, told by the row-status tag.
uint32_t table_delete_value(uint32_t tag)
{
    // Tag 169 has a delete value only: table_enable_value fails on it.
    switch (tag) {
    case 153: case 800: case 805: case 1108: case 169:
        return 1;
    case 425: case 818: case 823:
        return 6;  // destroy
    }
    return 0;
}

uint32_t table_enable_value(uint32_t tag)
{
    switch (tag) {
    case 153: case 800: case 805: case 1108:
        return 2;
    case 425: case 818: case 823:
        return 4;  // createAndGo
    }
    printf("table_enable_value: unk tag %d\n", static_cast<int>(tag));
    fflush(stdout);
    failure("BUG", "tableconv", 77, "table_enable_value: unknown row-status tag");
}

const oid_entry *oidtree_find_oid(const char *oid)
{
    if (!oid)
        return nullptr;
    const oid_entry *node = OidTree;
    while (node && node->children) {
        const oid_entry *down = nullptr;
        for (const oid_entry *const *c = node->children; *c; c++) {
            // Each child holds its full OID, compared as text, so the character after the match
            // decides. "1.3.6" is a prefix of "1.3.61", but the next character is '1', neither the
            // end nor a dot, and the child is passed over.
            size_t n = strlen((*c)->oid);
            if (strncmp((*c)->oid, oid, n) != 0)
                continue;
            if (oid[n] == '\0')
                return *c;
            if (oid[n] == '.') {
                down = *c;
                break;
            }
        }
        node = down;
    }
    return nullptr;
}

uint32_t oid_row_table(const oid_entry *leaf)
{
    if (!leaf || !leaf->parent || !leaf->parent->row_of)
        return 0;
    return leaf->parent->row_of->table;
}

// A third of the leaf's size caps the octets, and the column's own bytes may cap them further.
// With size 96, offset 100 and the next column at 124, room is 32, but 24 bytes less the 8-byte
// header leave 16, so 16 is returned.
uint32_t oid_row_octet_room(const oid_entry *leaf)
{
    const uint32_t room = leaf->size / 3;
    const oid_entry *row = leaf->parent ? leaf->parent->row_of : nullptr;
    if (!row || !row->items || leaf->offset < 0)
        return room;
    // The column ends where the next one starts, or with the row.
    uint32_t end = row->row_size;
    const auto start = static_cast<uint32_t>(leaf->offset);
    for (const oid_entry *const *it = row->items; *it; it++)
        if ((*it)->offset >= 0 && static_cast<uint32_t>((*it)->offset) > start &&
            static_cast<uint32_t>((*it)->offset) < end)
            end = static_cast<uint32_t>((*it)->offset);
    const uint32_t head = offsetof(MIB_OctetString, data);
    // Compared before subtracting, as the unsigned difference would wrap for a column smaller than
    // the header.
    const uint32_t fits = end > start + head ? end - start - head : 0;
    return fits < room ? fits : room;
}
