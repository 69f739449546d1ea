// libFuzzer target: any bytes handed to the deserialiser end in a value or a
// fault, never in a crash; an accepted message goes out again unchanged in size.
#include "libwirecall/xmlrpc.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>

// The few platform pieces the wire code uses, without the rest of the
// platform library (built with another compiler).
void failure(const char *kind, const char *file, int line, const char *text)
{
    fprintf(stderr, "%s at <%s:%d>: %s\n", kind, file, line, text);
    abort();
}

void hexdump(sbuf *, const char *, uint32_t, const void *, int) {}

void sbfree(sbuf *sb)
{
    free(sb->buf);
    *sb = sbuf{};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *v = nullptr;
    xmlrpc_deserialize(&env, &v, data, size);
    if (!v) {
        if (!env.fault_occurred || !env.fault_string)
            abort();  // a refusal must carry its fault
        xmlrpc_env_clean(&env);
        return 0;
    }
    struct iovec *segs = nullptr;
    int count = 0;
    size_t total = 0;
    xmlrpc_serialize(&env, v, &segs, &count, &total);
    if (env.fault_occurred || total != size)
        abort();
    size_t at = 0;
    for (int i = 0; i < count; i++) {
        // Everything but the reserved header byte comes back as it came.
        const auto *p = static_cast<const uint8_t *>(segs[i].iov_base);
        for (size_t j = 0; j < segs[i].iov_len; j++)
            if (j != 3 && p[j] != data[at + j])
                abort();
        at += segs[i].iov_len;
    }
    free(segs);
    (void)xmlrpc_sizeof(&env, v);

    // Taking apart what arrived must be safe with any format.
    static const char *const formats[] = {"(sV)", "(bsV)", "{s:i,*}", "(s*)", "(d6lL*)", "(*)", "V"};
    for (const char *fmt : formats) {
        xmlrpc_env penv;
        xmlrpc_env_init(&penv);
        const char *s = nullptr;
        int i = 0;
        double d = 0;
        const void *bytes = nullptr;
        size_t len = 0;
        uint64_t u = 0;
        int64_t l = 0;
        xmlrpc_value *out = nullptr;
        if (!strcmp(fmt, "(sV)"))
            xmlrpc_parse_value(&penv, v, fmt, &s, &out);
        else if (!strcmp(fmt, "(bsV)"))
            xmlrpc_parse_value(&penv, v, fmt, &i, &s, &out);
        else if (!strcmp(fmt, "{s:i,*}"))
            xmlrpc_parse_value(&penv, v, fmt, "a", &i);
        else if (!strcmp(fmt, "(s*)"))
            xmlrpc_parse_value(&penv, v, fmt, &s);
        else if (!strcmp(fmt, "(d6lL*)"))
            xmlrpc_parse_value(&penv, v, fmt, &d, &bytes, &len, &u, &l);
        else if (!strcmp(fmt, "(*)"))
            xmlrpc_parse_value(&penv, v, fmt);
        else
            xmlrpc_parse_value(&penv, v, fmt, &out);
        if (s)
            (void)strlen(s);
        xmlrpc_env_clean(&penv);
    }
    xmlrpc_DECREF(v);
    xmlrpc_env_clean(&env);
    return 0;
}
