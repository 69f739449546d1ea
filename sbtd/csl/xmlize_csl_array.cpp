// The RPC form of a config array: [kind, model name, revision,
// [[tag, value text] ...]].  Secrets are shown masked: the form reaches
// every reader of the store's lists and change events.
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"

#include "libwirecall/xmlrpc.h"

#include <cstdlib>
#include <memory>

namespace {

struct free_text {
    void operator()(char *p) const { free(p); }
};

// An entry of the listings: a stored value whose leaf is not left out.
bool entry_listed(const csl_entry *ent)
{
    if (!ent->tag || !ent->v.ops)
        return false;
    const oid_entry *leaf = oidtree_csl(ent->tag);
    return !(leaf && (leaf->leaf.flags & LEAF_NOT_LISTED));
}

xmlrpc_value *xmlize_entry(xmlrpc_env *env, const csl_entry *ent)
{
    if (const char *mask = csl_secret_mask(ent->tag))
        return xmlrpc_build_value(env, "(is)", static_cast<int>(ent->tag), mask);
    std::unique_ptr<char, free_text> text(csl_entry_strify(ent));
    if (!text) {
        xmlrpc_error(env, "out of memory");
        return nullptr;
    }
    return xmlrpc_build_value(env, "(is)", static_cast<int>(ent->tag), text.get());
}

}  // namespace

xmlrpc_value *xmlize_csl_array(xmlrpc_env *env, const csl_array *ary)
{
    if (!ary)
        return xmlrpc_build_value(env, "(ssi())", "", "", 0);
    xmlrpc_value *entries = xmlrpc_build_value(env, "()");
    for (int32_t i = 0; entries && !env->fault_occurred && i < ary->size; i++) {
        const csl_entry *ent = &ary->array[i];
        if (!entry_listed(ent))
            continue;
        xmlrpc_value *pair = xmlize_entry(env, ent);
        if (pair) {
            xmlrpc_array_append_item(env, entries, pair);
            xmlrpc_DECREF(pair);
        }
    }
    xmlrpc_value *v = nullptr;
    if (entries && !env->fault_occurred)
        v = xmlrpc_build_value(env, "(ssiV)", loc_print_type(&ary->loc), ary->model ? ary->model : "",
                               static_cast<int>(ary->revision), entries);
    if (entries)
        xmlrpc_DECREF(entries);
    return env->fault_occurred ? nullptr : v;
}
