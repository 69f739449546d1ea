// Meta-MIB features: the compiled-in feature records, the variable nodes
// that stand for meta-MIB tags, and their accessors.
#include "libtagtree/schema_data.h"
#include "libtagtree/tagtree.h"

#include "libhearth/hearth.h"

#include <cstddef>
#include <cstring>

// Answers queries about meta-MIB features from generated, constant tables. A query by tag first
// has its feature ID taken out, a query by ID starts there; both pass valid_id, and a bad ID is
// logged and answered with a fallback such as null, 0 or "invalid tag". The rest judges whether a
// variable row supports a variant, picks a parent node's child list, and exports the feature
// records as binary rows or as marked-up text.
static_assert(offsetof(metamib_feature, type) == 344);
static_assert(offsetof(metamib_feature, cmd) >= METAMIB_FEATURE_ROW);

namespace {

// Index 0 lies inside the table but is not a valid ID; the highest valid one is
// VAR_METAMIB_LASTONE_ID - 1, the table's last index.
bool valid_id(int id)
{
    return id >= 1 && id < VAR_METAMIB_LASTONE_ID;
}

// The feature of a meta-MIB tag, or none (logged) for an id out of range.
const metamib_feature *feature_of_tag(const char *func, uint32_t tag)
{
    // A tag of another kind is the caller's error and fatal; a bad ID inside a meta-MIB tag is
    // only logged.
    if (!is_csl_tag_metamib(tag))
        failure("Assertion failed", __FILE__, __LINE__, "is_csl_tag_metamib(tag)");
    int id = static_cast<int>(metamib_tag_id(tag));
    if (!valid_id(id)) {
        sbmlog(3, nullptr, "%s: invalid tag %d->ID %d (max %d)\n", func, static_cast<int>(tag), id,
               VAR_METAMIB_LASTONE_ID);
        return nullptr;
    }
    return &metamib_features[id];
}

const metamib_feature *feature_of_id(const char *func, int id)
{
    if (!valid_id(id)) {
        sbmlog(3, nullptr, "%s: invalid ID %d (max %d)\n", func, id, VAR_METAMIB_LASTONE_ID);
        return nullptr;
    }
    return &metamib_features[id];
}

}  // namespace

const oid_entry *metamib_csl(uint32_t tag)
{
    const metamib_feature *f = feature_of_tag("metamib_csl", tag);
    if (!f)
        return nullptr;
    // Each feature has four nodes, so the tag's variant must be below 4.
    return metamib_node_by_tag[f->id][metamib_tag_variant(tag)];
}

const char *metamib_cmd(uint32_t tag)
{
    const metamib_feature *f = feature_of_tag("metamib_cmd", tag);
    return f ? f->cmd : nullptr;
}

int metamib_id_type(int id)
{
    const metamib_feature *f = feature_of_id("metamib_id_type", id);
    return f ? f->type : 0;
}

int metamib_id_is_debug(int id)
{
    const metamib_feature *f = feature_of_id("metamib_id_is_debug", id);
    return f ? f->is_debug : 0;
}

const char *metamib_id_name(int id)
{
    const metamib_feature *f = feature_of_id("metamib_id_name", id);
    return f ? f->name : "invalid tag";
}

const char *metamib_id_family(int id)
{
    const metamib_feature *f = feature_of_id("metamib_id_family", id);
    return f ? f->family : "invalid tag";
}

const char *metamib_id_units(int id)
{
    const metamib_feature *f = feature_of_id("metamib_id_units", id);
    return f ? f->units : "invalid tag";
}

int metamib_var_supported(const metamib_variable_row *row, uint32_t variant)
{
    const char *text;
    switch (variant) {
    case METAMIB_VALUE:
        return row->caps[0] != 0;
    case METAMIB_JUMPER:
        text = row->jumper;
        break;
    case METAMIB_OPER:
        text = row->oper;
        break;
    default:
        return 0;
    }
    // Rows come from table files: never read past a text's field.
    size_t room = sizeof row->jumper;
    // For a string feature an empty text is a value like any other and only "N/A" means
    // unsupported; for other types the empty text means unsupported. An empty jumper thus gives 1
    // for a string and 0 otherwise.
    if (metamib_id_type(static_cast<int>(row->id)) == METAMIB_TYPE_STRING)
        return strncmp(text, "N/A", room) != 0;
    return strnlen(text, room) != 0;
}

const oid_entry *metamib_first_entry(void)
{
    return &metamib_node_array[0];
}

const oid_entry *const *metamib_all_children(const oid_entry *parent)
{
    if (!parent)
        return nullptr;
    // A node with a base counts as its base: if the base is in table 16, the node gets the slot
    // children whatever its own table says.
    uint32_t table = parent->base ? parent->base->table : parent->table;
    switch (table) {
    case 15:
        return metamib_chassis_children;
    case 16:
        return metamib_slot_children;
    case 19:
        return metamib_port_children;
    }
    return nullptr;
}

void metamib_write_table_f(void *rows, int n)
{
    uint8_t *out = static_cast<uint8_t *>(rows);
    for (int i = 0; i < n; i++) {
        if (i >= VAR_METAMIB_LASTONE_ID)
            failure("Assertion failed", __FILE__, __LINE__, "i<VAR_METAMIB_LASTONE_ID");
        // Copies only the leading part of each record; the assertion on cmd at the top keeps that
        // field out of the output. Record i lands at i * METAMIB_FEATURE_ROW, so rows needs n
        // times that many bytes.
        memcpy(out + static_cast<size_t>(i) * METAMIB_FEATURE_ROW, &metamib_features[i], METAMIB_FEATURE_ROW);
    }
}

void dump_metamib_features(sbuf *sb)
{
    for (int i = 0; i < VAR_METAMIB_LASTONE_ID; i++) {
        const metamib_feature *f = &metamib_features[i];
        if (f->id == 0)
            continue;
        sbprintf(sb, "<feature>\n");
        sbprintf(sb, " <family>%s</family>\n", f->family);
        sbprintf(sb, " <name>%s</name>\n", f->name);
        sbprintf(sb, " <desc>%s</desc>\n", f->desc);
        if (f->units[0])
            sbprintf(sb, " <units>%s</units>\n", f->units);
        sbprintf(sb, " <type>%d</type>\n", f->type);
        sbprintf(sb, "</feature>\n");
    }
}
