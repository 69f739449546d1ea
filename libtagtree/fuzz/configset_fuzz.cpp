// libFuzzer target: a configuration set from an RPC message is taken whole
// or refused with a fault; a set that was taken walks and goes out again.
#include "libtagtree/configset.h"
#include "libwirecall/xmlrpc.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *v = nullptr;
    xmlrpc_deserialize(&env, &v, data, size);
    if (!v) {
        xmlrpc_env_clean(&env);
        return 0;
    }
    config_set *set = xmlrpc_parse_config(&env, v);
    xmlrpc_DECREF(v);
    if (!set) {
        if (!env.fault_occurred)
            abort();  // a refusal carries its fault
        xmlrpc_env_clean(&env);
        return 0;
    }
    for (config_row *row = config_first_row(set); row; row = config_next_row(set, row)) {
        count_items(row);
        for (config_item *item = config_first_item(row); item; item = config_next_item(row, item))
            find_item(row, item->tag);
        find_row(set, &row->loc);
    }
    xmlrpc_value *out = xmlrpc_build_config(&env, set);
    if (out) {
        config_set *again = xmlrpc_parse_config(&env, out);
        if (!again)
            abort();  // what went out is taken back
        free_config(again);
        xmlrpc_DECREF(out);
    }
    free_config(set);
    xmlrpc_env_clean(&env);
    return 0;
}
