/*
 * Checks the TLV encoding of values byte by byte, in both directions. The expected messages are
 * put together by hand from headers and payloads, then compared with what xmlrpc_serialize
 * produces or fed to xmlrpc_deserialize, and the values read back are taken apart with
 * xmlrpc_parse_value. Malformed messages must give a null value and an exact fault text, while
 * messages just inside the limits must survive a round trip unchanged. The tests release the
 * values they build or receive with xmlrpc_DECREF.
 */
#include "libwirecall/xmlrpc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The fault text without the reporting function and line.
std::string wire_fault_tail(const xmlrpc_env &env)
{
    std::string s = env.fault_string ? env.fault_string : "";
    // Cuts at the first separator, which ends the prefix; later ones, as in "Max: 131072", stay. A
    // text without one is returned whole.
    size_t at = s.find(": ");
    return at == std::string::npos ? s : s.substr(at + 2);
}

// Two magic bytes, the type, a zero byte and the payload length, most significant byte first. The
// length is not checked against what follows, which lets the tests build headers that lie.
Bytes header(uint8_t type, uint32_t len)
{
    return {0xA5, 0xFE, type, 0, uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const char *s)
{
    return Bytes(s, s + strlen(s) + 1);
}

// 0x15 is the 20 characters of the name and its NUL; 0x25 is that string with its header, 29
// bytes, plus 8 for the empty array.
const Bytes request_bytes = cat({header(6, 0x25), header(4, 0x15), text("server.getThreadInfo"), header(6, 0)});
// The leading bool is expected as type 0 with 4 bytes, like an int. The outer 0x35 is 12 bytes for
// it, 9 for the empty string and 32 for the array of two ints.
const Bytes reply_bytes = cat({header(6, 0x35), header(0, 4), {0, 0, 0, 1}, header(4, 1), {0}, header(6, 0x18),
                               header(0, 4), {0, 0, 0, 3}, header(0, 4), {0, 0, 0, 0x80}});

Bytes serialize(xmlrpc_value *v, xmlrpc_env *env)
{
    struct iovec *segs = nullptr;
    int count = 0;
    size_t total = 0;
    xmlrpc_serialize(env, v, &segs, &count, &total);
    Bytes out;
    // The segments point into the value, so the bytes are copied while it is alive; only the
    // segment list itself is freed.
    for (int i = 0; i < count; i++) {
        auto *p = static_cast<uint8_t *>(segs[i].iov_base);
        out.insert(out.end(), p, p + segs[i].iov_len);
    }
    EXPECT_EQ(out.size(), total);
    free(segs);
    return out;
}

TEST(Wire, GoldenRequestAndReply)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *params = xmlrpc_build_value(&env, "()");
    xmlrpc_value *request = xmlrpc_build_value(&env, "(sV)", "server.getThreadInfo", params);
    xmlrpc_value *result = xmlrpc_build_value(&env, "(ii)", 3, 128);
    xmlrpc_value *reply = xmlrpc_build_value(&env, "(bsV)", 1, "", result);
    ASSERT_FALSE(env.fault_occurred) << env.fault_string;
    EXPECT_EQ(request_bytes.size(), 45u);
    EXPECT_EQ(serialize(request, &env), request_bytes);
    EXPECT_EQ(serialize(reply, &env), reply_bytes);
    ASSERT_FALSE(env.fault_occurred) << env.fault_string;
    // params and result are released too, although they went into request and reply: building with
    // V leaves the caller its own reference.
    for (auto *v : {params, request, result, reply})
        xmlrpc_DECREF(v);

    xmlrpc_value *back = nullptr;
    xmlrpc_deserialize(&env, &back, request_bytes.data(), request_bytes.size());
    ASSERT_NE(back, nullptr) << env.fault_string;
    const char *method = nullptr;
    xmlrpc_value *got_params = nullptr;
    xmlrpc_parse_value(&env, back, "(sA)", &method, &got_params);
    ASSERT_FALSE(env.fault_occurred) << env.fault_string;
    EXPECT_STREQ(method, "server.getThreadInfo");
    EXPECT_EQ(xmlrpc_array_size(&env, got_params), 0);
    EXPECT_EQ(serialize(back, &env), request_bytes);
    xmlrpc_DECREF(back);

    xmlrpc_deserialize(&env, &back, reply_bytes.data(), reply_bytes.size());
    ASSERT_NE(back, nullptr) << env.fault_string;
    int ok = 0, in_use = 0, max = 0;
    const char *error = nullptr;
    xmlrpc_parse_value(&env, back, "(is(ii))", &ok, &error, &in_use, &max);
    ASSERT_FALSE(env.fault_occurred) << env.fault_string;
    EXPECT_EQ(ok, 1);
    EXPECT_STREQ(error, "");
    EXPECT_EQ(in_use, 3);
    EXPECT_EQ(max, 128);
    xmlrpc_DECREF(back);
    xmlrpc_env_clean(&env);
}

TEST(Wire, EveryTypeRoundTrips)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    const uint8_t blob[] = {0, 1, 0xFF, 0x80};
    // Variable arguments are not converted to what the format expects, so the widths are spelled
    // out: a plain 0 as the last length would pass an int, not a size_t.
    xmlrpc_value *v = xmlrpc_build_value(&env, "(id6lL{s:s,s:(d)}s6)", -2, 1.5, blob, sizeof blob,
                                         0xFEDCBA9876543210ull, int64_t(-5), "k", "v", "arr", -0.25, "", nullptr,
                                         size_t(0));
    ASSERT_FALSE(env.fault_occurred) << env.fault_string;
    Bytes wire = serialize(v, &env);
    // Numbers go out most significant byte first on every host.
    EXPECT_EQ(Bytes(wire.begin() + 8, wire.begin() + 16 + 4), cat({header(0, 4), {0xFF, 0xFF, 0xFF, 0xFE}}));
    // The double starts at byte 20, after the array header of 8 and the int of 12. It travels as
    // hexadecimal text: 1.5 is 0x1.8p+0, 8 characters and a NUL.
    EXPECT_EQ(Bytes(wire.begin() + 16 + 4, wire.begin() + 20 + 8 + 9), cat({header(2, 9), text("0x1.8p+0")}));
    xmlrpc_DECREF(v);

    xmlrpc_value *back = nullptr;
    xmlrpc_deserialize(&env, &back, wire.data(), wire.size());
    ASSERT_NE(back, nullptr) << env.fault_string;
    int i = 0;
    double d = 0, d2 = 0;
    const void *data = nullptr, *empty = nullptr;
    // empty_len starts at 1 so that the 0 expected below can only come from the parse.
    size_t len = 0, empty_len = 1;
    uint64_t u = 0;
    int64_t s64 = 0;
    const char *member = nullptr, *blank = nullptr;
    xmlrpc_parse_value(&env, back, "(id6lL{s:s,s:(d),*}s6)", &i, &d, &data, &len, &u, &s64, "k", &member, "arr",
                       &d2, &blank, &empty, &empty_len);
    ASSERT_FALSE(env.fault_occurred) << env.fault_string;
    EXPECT_EQ(i, -2);
    EXPECT_EQ(d, 1.5);
    ASSERT_EQ(len, sizeof blob);
    EXPECT_EQ(memcmp(data, blob, len), 0);
    EXPECT_EQ(u, 0xFEDCBA9876543210ull);
    EXPECT_EQ(s64, -5);
    EXPECT_STREQ(member, "v");
    EXPECT_EQ(d2, -0.25);
    EXPECT_STREQ(blank, "");
    EXPECT_EQ(empty_len, 0u);
    EXPECT_EQ(serialize(back, &env), wire);
    xmlrpc_DECREF(back);
    xmlrpc_env_clean(&env);
}

TEST(Wire, SizeLimitOnSending)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    // One byte more than fits: 131056 bytes and two 8-byte headers make exactly 131072, the whole
    // blob 131073.
    std::vector<uint8_t> blob(131072 - 16 + 1);
    xmlrpc_value *fits = xmlrpc_build_value(&env, "(6)", blob.data(), blob.size() - 1);
    xmlrpc_value *over = xmlrpc_build_value(&env, "(6)", blob.data(), blob.size());
    struct iovec *segs = nullptr;
    int count = 0;
    size_t total = 0;
    xmlrpc_serialize(&env, fits, &segs, &count, &total);
    ASSERT_FALSE(env.fault_occurred) << env.fault_string;
    EXPECT_EQ(total, 131072u);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(segs[0].iov_base, fits->h);  // no copies: the segments point into the values
    EXPECT_EQ(segs[1].iov_len, 131072u - 8);
    free(segs);
    // segs still holds the freed list here; a refused serialize must reset it to null, or a caller
    // that frees it afterwards would free it twice.
    xmlrpc_serialize(&env, over, &segs, &count, &total);
    EXPECT_EQ(wire_fault_tail(env), "Message too large. Max: 131072, this message: 131073\n");
    EXPECT_EQ(segs, nullptr);
    EXPECT_EQ(count, 0);
    xmlrpc_DECREF(fits);
    xmlrpc_DECREF(over);
    xmlrpc_env_clean(&env);

    xmlrpc_value *empty = xmlrpc_build_value(&env, "()");
    EXPECT_EQ(serialize(empty, &env), header(6, 0));
    xmlrpc_DECREF(empty);
}

Bytes nested_arrays(int levels)
{
    Bytes out;
    for (int i = 0; i < levels; i++) {
        // Each length covers the headers still to come: 3 levels give 16, 8 and 0. At 10000 levels
        // the message has 80000 bytes, below the size limit, so it is the depth limit that refuses
        // it.
        Bytes h = header(6, uint32_t(8 * (levels - 1 - i)));
        out.insert(out.end(), h.begin(), h.end());
    }
    return out;
}

TEST(Wire, MalformedMessagesAreRefused)
{
    const Bytes big_data = cat({header(5, 131073 - 8), Bytes(131073 - 8)});
    // In the struct case the struct claims 12 bytes while its child needs 8 + 5 = 13. For the
    // length near 2^32 the wanted size is reported as 2147483647, the largest int, and does not
    // wrap.
    const struct {
        const char *what;
        Bytes bytes;
        const char *fault;
    } cases[] = {
        {"bad magic", {0xA5, 0xFF, 6, 0, 0, 0, 0, 0}, "Bad magic, received 0xa5ff, wanted 0xa5fe\n"},
        {"type 3", header(3, 0), "Malformed TLV, received unknown type 0x3."},
        {"type 10", header(10, 0), "Malformed TLV, received unknown type 0xa."},
        {"child overruns its array", cat({header(6, 20), header(4, 16), Bytes(12, 'x')}),
         "Malformed TLV, invalid TLV length in array!"},
        {"child overruns its struct", cat({header(7, 12), header(4, 5), text("abcd")}),
         "Malformed TLV, invalid TLV length in struct!"},
        {"partial child header", cat({header(6, 4), {0xA5, 0xFE, 0, 0}}), "Malformed TLV, invalid TLV length in array!"},
        {"bad magic inside", cat({header(6, 12), {0, 0}, Bytes(10)}), "Bad magic, received 0x0, wanted 0xa5fe\n"},
        {"trailing garbage", cat({header(6, 0), {0}}), "Malformed TLV, extra garbage at end of TLV!"},
        {"int of length 0", header(0, 0), "Malformed TLV, 0 bytes are not a valid int."},
        {"bool of length 2", cat({header(1, 2), {0, 1}}), "Malformed TLV, 2 bytes are not a valid bool."},
        {"int64 of length 4", cat({header(9, 4), {0, 0, 0, 1}}), "Malformed TLV, 4 bytes are not a valid int64_t."},
        {"string without NUL", cat({header(4, 3), {'a', 'b', 'c'}}), "Malformed TLV, 3 bytes are not a valid string."},
        {"empty string payload", header(4, 0), "Malformed TLV, 0 bytes are not a valid string."},
        {"double without NUL", cat({header(2, 3), {'0', 'x', '1'}}), "Malformed TLV, 3 bytes are not a valid double."},
        {"short header", {0xA5, 0xFE, 6, 0, 0}, "Malformed TLV, received 5 bytes, wanted 8 bytes."},
        {"empty message", {}, "Malformed TLV, received 0 bytes, wanted 8 bytes."},
        {"payload missing", cat({header(0, 8), {0, 0, 0, 1}}), "Malformed TLV, received 12 bytes, wanted 16 bytes."},
        {"length near 2^32", header(5, 0xFFFFFFFF), "Malformed TLV, received 8 bytes, wanted 2147483647 bytes."},
        {"10000 nested arrays", nested_arrays(10000), "Malformed TLV, nested deeper than 64 levels."},
        {"131073 bytes", big_data, "Message too large. Max: 131072, this message: 131073\n"},
    };
    for (const auto &c : cases) {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        // Starting from null would let a failed deserialize pass that never touched its output.
        xmlrpc_value *v = reinterpret_cast<xmlrpc_value *>(&env);  // must be cleared
        xmlrpc_deserialize(&env, &v, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(v, nullptr) << c.what;
        EXPECT_TRUE(env.fault_occurred) << c.what;
        EXPECT_EQ(env.fault_code, -500) << c.what;
        EXPECT_EQ(wire_fault_tail(env), c.fault) << c.what;
        xmlrpc_env_clean(&env);
    }
}

TEST(Wire, AcceptedEdgeMessages)
{
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"64 nested arrays", nested_arrays(64)},
        {"exactly 131072 bytes", cat({header(5, 131072 - 8), Bytes(131072 - 8)})},
        {"struct with an odd child count", cat({header(7, 10), header(4, 2), text("a")})},
        {"bool of 4 bytes", cat({header(1, 4), {0, 0, 0, 1}})},
        {"string with a NUL inside", cat({header(4, 4), {'a', 0, 'b', 0}})},
    };
    for (const auto &c : cases) {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *v = nullptr;
        xmlrpc_deserialize(&env, &v, c.bytes.data(), c.bytes.size());
        ASSERT_NE(v, nullptr) << c.what << ": " << env.fault_string;
        // The bytes must come back unchanged: the 4-byte bool keeps its length, and the string is
        // not cut at its first NUL.
        EXPECT_EQ(serialize(v, &env), c.bytes) << c.what;
        xmlrpc_DECREF(v);
        xmlrpc_env_clean(&env);
    }
}

TEST(Wire, OddStructParsesAsFault)
{
    // One child of 8 + 2 bytes fills the struct exactly, so deserialize finds no length error; the
    // missing value shows only when the struct is parsed.
    Bytes odd = cat({header(7, 10), header(4, 2), text("a")});
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *v = nullptr;
    xmlrpc_deserialize(&env, &v, odd.data(), odd.size());
    ASSERT_NE(v, nullptr);
    int i = 0;
    xmlrpc_parse_value(&env, v, "{s:i,*}", "a", &i);
    EXPECT_EQ(wire_fault_tail(env), "Odd number of member/value pairs in structure!");
    xmlrpc_DECREF(v);
    xmlrpc_env_clean(&env);
}

TEST(Wire, SizeOfTlv)
{
    const Bytes h = header(6, 0x25);
    // With fewer than 8 bytes the answer is the header size, which makes tcp_recv read on; with
    // the whole header it is 8 + 0x25 = 45.
    EXPECT_EQ(xmlrpc_size_of_tlv(h.data(), 0), 8u);
    EXPECT_EQ(xmlrpc_size_of_tlv(h.data(), 7), 8u);
    EXPECT_EQ(xmlrpc_size_of_tlv(h.data(), 8), 45u);
    const Bytes huge = header(5, 0xFFFFFFFF);
    // The sum needs 64 bits: in 32, 0xFFFFFFFF + 8 would wrap to 7, and tcp_recv would take the
    // header alone for a whole message.
    EXPECT_EQ(xmlrpc_size_of_tlv(huge.data(), 8), 0x100000007ull);
}

}  // namespace
