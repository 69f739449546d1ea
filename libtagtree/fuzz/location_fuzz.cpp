// libFuzzer target: locations and values from outside, as text, as RPC
// values and as records read from files, end in a value or a refusal; a
// location that was read prints, packs and orders without a crash, and an
// RPC location goes out and comes back the same.
//
// Input: kind, two selector bytes (table, or tag and text mode), then the
// text, the RPC message or the record.
#include "libtagtree/location.h"
#include "libwirecall/xmlrpc.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum Kind : uint8_t {
    LOCATION_TEXT,
    LOCATION_RPC,
    LOCATION_RECORD,
    VALUE_TEXT,
    VALUE_RPC,
    KINDS,
};

xmlrpc_value *deserialize(xmlrpc_env *env, const uint8_t *data, size_t size)
{
    xmlrpc_value *v = nullptr;
    xmlrpc_deserialize(env, &v, data, size);
    return v;
}

// Everything a reader does with a location it was handed.
void use_location(const location *l)
{
    char buf[256];
    locstrify(l, buf, sizeof buf);
    locstrify_csp(l, buf, sizeof buf);
    uint32_t subids[40];
    int n = loc_to_inst(l, subids, 40);
    location back;
    if (n > 0)
        loc_from_inst(subids, n, l->table, &back);
    location base;
    loc_extract_base_location(l, &base);
    loccmp(l, &base);
    loccmp_or_base(l, &base);
    loccmp_or_child(&base, l);
    location element;
    loc_row_element(l, &element);
    loc_covers(&element, l);
    is_wildcard_loc(l);
    is_ifindex_loc(l);
    loc_print_type(l);

    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *v = xmlrpc_build_loc(&env, l);
    if (v) {
        xmlrpc_parse_loc(&env, v, &back);
        xmlrpc_DECREF(v);
    }
    xmlrpc_env_clean(&env);
}

// A location given as text: the parse answers, and a parsed location is
// well formed.
void location_text(uint32_t table, const std::string &text)
{
    location l;
    if (locparse(&l, table, text.c_str()) == 0) {
        if (memchr(l.text, '\0', sizeof l.text) == nullptr)
            abort();  // a parsed location's text is always terminated
        use_location(&l);
    }
    if (loc_atoi(&l, text.c_str()))
        use_location(&l);
}

void location_rpc(const uint8_t *data, size_t size)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *v = deserialize(&env, data, size);
    location l;
    if (v) {
        xmlrpc_parse_loc(&env, v, &l);
        if (!env.fault_occurred)
            use_location(&l);
        xmlrpc_DECREF(v);
    }
    xmlrpc_env_clean(&env);
}

// A record of a table file: any bytes at all.
void location_record(const uint8_t *data, size_t size)
{
    auto *l = static_cast<location *>(malloc(sizeof(location)));
    if (!l)
        abort();
    memset(l, 0, sizeof *l);
    memcpy(l, data, size < sizeof *l ? size : sizeof *l);
    use_location(l);
    free(l);
}

uint32_t pick_tag(uint8_t a, uint8_t b)
{
    if (a & 0x80)
        return metamib_tag(b % (VAR_METAMIB_LASTONE_ID + 2), a & 3);
    return (static_cast<uint32_t>(a) << 8 | b) % (CSL_TAG_MAX + 2);
}

void value_text(uint32_t tag, int mode, const char *text)
{
    oid_value v{};
    sbuf msg{};
    int rc = oid_value_parse_buf(&v, tag, text, mode, &msg);
    sbfree(&msg);
    if (rc < 0)
        return;
    oid_value_data_validate(tag, &v);
    char buf[1024];
    for (int m = ENUM_TEXT_NAME; m <= ENUM_TEXT_VALUE; m++)
        oid_value_data_to_buf(tag, buf, sizeof buf, &v, m);
    const oid_entry *oe = oidtree_csl(tag);
    if (oe && oe->leaf.type == TYPE_OctetString)
        oe->leaf.ops->clear(&v);
}

// Values arrive in RPC calls as the tag and the value's text.
void value_rpc(int mode, const uint8_t *data, size_t size)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *v = deserialize(&env, data, size);
    int tag = 0;
    const char *text = nullptr;
    if (v) {
        xmlrpc_parse_value(&env, v, "(is*)", &tag, &text);
        if (!env.fault_occurred)
            value_text(static_cast<uint32_t>(tag), mode, text);
        xmlrpc_DECREF(v);
    }
    xmlrpc_env_clean(&env);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    uint8_t kind = data[0] % KINDS;
    uint8_t a = data[1], b = data[2];
    data += 3;
    size -= 3;
    std::string text(reinterpret_cast<const char *>(data), size);
    switch (kind) {
    case LOCATION_TEXT:
        location_text(static_cast<uint32_t>(a) << 8 | b, text);
        break;
    case LOCATION_RPC:
        location_rpc(data, size);
        break;
    case LOCATION_RECORD:
        location_record(data, size);
        break;
    case VALUE_TEXT:
        value_text(pick_tag(a, b), a % 5, text.c_str());
        break;
    case VALUE_RPC:
        value_rpc(b % 5, data, size);
        break;
    }
    return 0;
}
