// Typed reads and writes of one managed object over RPC: integers, texts,
// octet strings, the setter picked by value type, restoring defaults, the
// bulk zone-map write and a reader that renders a value as text.
//
// sbtd's replies are outside input: texts and bytes are bounded by the
// caller's buffer before anything is copied.
#include "libtoolrpc/toolrpc.h"

#include "libtoolrpc/rpc_env.h"
#include "libwirecall/client.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Fault lines carry this name, the function and the line. The helpers below take the function name
// from their callers, so a fault inside build_loc, set_reply or get_string_reply names the public
// function but gives the helper's line.
constexpr const char MODULE[] = "rpc-get-set";
constexpr const char LONG_LONG_REFUSED[] = "64 bit integers not supported yet";

// Last writer wins; atomic only so that threads may share it cleanly.
std::atomic<int> set_mark{0};

// The result is a heap copy made by strdup, so whoever ends up with it has to free it. A null text
// is not allowed.
char *copy_text(const char *text)
{
    char *copy = strdup(text);
    SB_ASSERT(copy);
    return copy;
}

// A non-empty message of sbtd goes to the caller, else to the last set failure.
void hand_message(const char *msg, char **msg_out)
{
    // Returning here leaves *msg_out as it was. Callers that look at it afterwards have to set it
    // to null before the write, or they can't tell a message from an old pointer.
    if (!msg || !*msg)
        return;
    // The text is copied on both ways because msg points into sbtd's reply, which the setters
    // release soon after this.
    if (msg_out)
        *msg_out = copy_text(msg);
    else
        SysLastSetFailureSet(copy_text(msg));
}

// The caller owns the returned value and gives it back with rpc_release once its call is made.
xmlrpc_value *build_loc(xmlrpc_env *env, const location *loc, const char *func)
{
    xmlrpc_value *v = xmlrpc_build_loc(env, loc);
    rpc_fault_check(env, MODULE, func, __LINE__);
    return v;
}

// Takes a write's reply "(is)" apart and hands its message on.
int set_reply(xmlrpc_env *env, xmlrpc_value *reply, char **msg_out, const char *func)
{
    // The -1 stands until the parse puts sbtd's own result in its place. Since hand_message copies
    // the text, the setters may release the reply as soon as this returns.
    int result = -1;
    const char *msg = nullptr;
    xmlrpc_parse_value(env, reply, "(is)", &result, &msg);
    rpc_fault_check(env, MODULE, func, __LINE__);
    hand_message(msg, msg_out);
    return result;
}

// "system.getString" for the two text readers.
xmlrpc_value *simple_rpc_get_string(xmlrpc_env *env, const location *loc, uint32_t tag, int mode,
                                    xmlrpc_value **reply)
{
    SB_ASSERT(env);
    SB_ASSERT(loc);
    SB_ASSERT(reply);
    // The location value lives only for this one call and is released below. The reply passes to
    // the caller, who must keep it for as long as the text is in use.
    xmlrpc_value *l = build_loc(env, loc, __func__);
    *reply = xmlrpc_client_call(env, HOST, "system.getString", "(Vii)", l, static_cast<int>(tag), mode);
    rpc_fault_check(env, MODULE, __func__, __LINE__);
    rpc_release(l);
    return *reply;
}

// The text readers' reply "(iss)": sbtd's result, the text (valid while
// *reply lives) and its message logged in the reader's name.
int get_string_reply(xmlrpc_env *env, const location *loc, uint32_t tag, int mode, const char **text,
                     xmlrpc_value **reply, const char *func)
{
    simple_rpc_get_string(env, loc, tag, mode, reply);
    int result = -1;
    const char *msg = nullptr;
    xmlrpc_parse_value(env, *reply, "(iss)", &result, &msg, text);
    rpc_fault_check(env, MODULE, func, __LINE__);
    if (msg && *msg)
        sbmlog(LOG_ERR, nullptr, "%s: %s %s\n", func, loc->text, msg);
    return result;
}

// These are the types whose value travels as one 32-bit integer. Both rpcSetOidValueData_verbose
// and rpc_to_buf decide by this list, so adding a type makes it go through value.i32 for writing
// and for reading alike.
bool is_word_type(uint32_t type)
{
    switch (type) {
    case TYPE_UInt32:
    case TYPE_Gauge:
    case TYPE_Int32:
    case TYPE_Unsigned:
    case TYPE_IfIndex:
    case TYPE_IpAddr:
    case TYPE_Enum:
    case TYPE_Float:
        return true;
    default:
        return false;
    }
}

// The tag's leaf; a tag without one is logged (callers pass schema tags).
const oid_entry *leaf_of(uint32_t tag, const char *func)
{
    // The lookup can come back null, and the log line doesn't stop anything, so both callers test
    // the result before they use the leaf.
    const oid_entry *oe = oidtree_csl(tag);
    if (!oe)
        sbmlog(LOG_ERR, nullptr, "%s: no leaf for tag %u\n", func, static_cast<unsigned>(tag));
    return oe;
}

}  // namespace

// ---- the set mark ---------------------------------------------------------------------

void set_rpc_set_mark(void)
{
    // The setters that send a request raise the mark themselves, so a tool can ask later whether
    // anything was written. It is a flag and not a counter: three writes leave it at 1, just as
    // one does.
    set_mark.store(1, std::memory_order_relaxed);
}

void clear_rpc_set_mark(void)
{
    set_mark.store(0, std::memory_order_relaxed);
}

// Reading also clears the mark, in one atomic step, so that a write from another thread can't slip
// in between and be lost. After two writes the first call gives 1 and the next gives 0.
int get_rpc_set_mark(void)
{
    return set_mark.exchange(0, std::memory_order_relaxed);
}

// ---- reads ----------------------------------------------------------------------------

int rpcGetInteger(const location *loc, uint32_t tag, int32_t *outValue, int mode)
{
    SB_ASSERT(loc);
    SB_ASSERT(outValue);
    rpc_env env;
    xmlrpc_value *l = build_loc(&env.e, loc, __func__);
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "system.getInteger", "(Vii)", l, static_cast<int>(tag), mode);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int result = -1;
    const char *msg = nullptr;
    // This is stored in *outValue whatever sbtd's result was. As -1 may also be a genuine value,
    // callers must judge success by the return value alone.
    int value = -1;
    xmlrpc_parse_value(&env.e, r, "(isi)", &result, &msg, &value);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    if (msg && *msg)
        sbmlog(LOG_ERR, nullptr, "%s: %s %s", __func__, loc->text, msg);
    *outValue = value;
    // The reply goes only after the log line above, since msg points into it.
    rpc_release(r);
    rpc_release(l);
    return result;
}

// On result 0 *out is a heap copy that the caller frees, an empty one if there was no text. On any
// other result *out is null, so there is nothing to free.
int rpcGetString(const location *loc, uint32_t tag, char **out, int mode)
{
    SB_ASSERT(out);
    rpc_env env;
    const char *text = nullptr;
    xmlrpc_value *r = nullptr;
    int result = get_string_reply(&env.e, loc, tag, mode, &text, &r, __func__);
    *out = result == 0 ? copy_text(text ? text : "") : nullptr;
    rpc_release(r);
    return result;
}

int saferRpcGetString(const location *loc, uint32_t tag, char *buf, int size, int mode)
{
    // The size includes the final zero byte, which is why at least 1 is required: size - 1 is the
    // longest text that fits.
    SB_ASSERT(buf && size >= 1);
    rpc_env env;
    const char *text = nullptr;
    xmlrpc_value *r = nullptr;
    int result = get_string_reply(&env.e, loc, tag, mode, &text, &r, __func__);
    // With size 4 the text "abcdef" gives n = 3, so "abc" is copied and one zero byte follows. The
    // text "ab" gives n = 2 and two zero bytes. A cut text is not reported, and the result stays
    // sbtd's.
    size_t n = text ? strnlen(text, static_cast<size_t>(size) - 1) : 0;
    if (n)
        memcpy(buf, text, n);
    // Clearing the whole rest, not just one byte, ends the text and leaves no old contents of buf
    // behind. It also runs with n = 0, so a failed read without text gives an empty string.
    memset(buf + n, 0, static_cast<size_t>(size) - n);
    rpc_release(r);
    return result;
}

// The caller provides ma with max_len set and with data holding at least that many bytes. Only
// data and cur_len are changed here.
int rpcGetOctetString(const location *loc, uint32_t tag, MIB_OctetString *ma, int mode)
{
    SB_ASSERT(loc);
    SB_ASSERT(ma);
    rpc_env env;
    xmlrpc_value *l = build_loc(&env.e, loc, __func__);
    xmlrpc_value *r =
        xmlrpc_client_call(&env.e, HOST, "system.getOctetString", "(Vii)", l, static_cast<int>(tag), mode);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int result = -1;
    const char *msg = nullptr;
    const void *bytes = nullptr;
    size_t len = 0;
    xmlrpc_parse_value(&env.e, r, "(is6)", &result, &msg, &bytes, &len);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    if (msg && *msg)
        sbmlog(LOG_ERR, nullptr, "%s: %s %s", __func__, loc->text, msg);
    // The length comes from sbtd, the limit from the caller. With max_len 6 and 8 bytes in the
    // reply, 6 are copied, cur_len becomes 6 and the cut is logged, but the return value is still
    // sbtd's result.
    size_t n = std::min<size_t>(len, ma->max_len);
    // An empty reply may leave bytes null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (n)
        memcpy(ma->data, bytes, n);
    ma->cur_len = static_cast<uint32_t>(n);
    if (len > n)
        sbmlog(LOG_ERR, nullptr, "truncated long octet string for %s\n", get_enum_name(tag));
    rpc_release(r);
    rpc_release(l);
    return result;
}

// ---- writes ---------------------------------------------------------------------------

int rpcSetInteger_verbose(const location *loc, uint32_t tag, int32_t value, int mode, char **msg_out)
{
    SB_ASSERT(loc);
    // The mark is raised before the call, so a write that sbtd refuses counts as well.
    set_rpc_set_mark();
    rpc_env env;
    xmlrpc_value *l = build_loc(&env.e, loc, __func__);
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "system.setInteger", "(Viii)", l, static_cast<int>(tag),
                                         static_cast<int>(value), mode);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int result = set_reply(&env.e, r, msg_out, __func__);
    rpc_release(r);
    rpc_release(l);
    return result;
}

int rpcSetString_verbose(const location *loc, uint32_t tag, const char *text, int length, int mode,
                         char **msg_out)
{
    SB_ASSERT(loc);
    // A text shorter than the length it came with is sent as it is.
    size_t n = text && length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
    // The "s" in the call needs a terminated text, while the caller's text may run on past length.
    // For "abcdef" with length 3 the copy is "abc" and 3 is sent; "ab" with length 10 goes out as
    // "ab" and 2; a null text as "" and 0.
    char *tmpValueBuffer = static_cast<char *>(malloc(n + 1));
    SB_ASSERT(tmpValueBuffer);
    if (n)
        memcpy(tmpValueBuffer, text, n);
    tmpValueBuffer[n] = '\0';
    set_rpc_set_mark();
    rpc_env env;
    xmlrpc_value *l = build_loc(&env.e, loc, __func__);
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "system.setString", "(Visii)", l, static_cast<int>(tag),
                                         tmpValueBuffer, static_cast<int>(n), mode);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int result = set_reply(&env.e, r, msg_out, __func__);
    rpc_release(r);
    rpc_release(l);
    free(tmpValueBuffer);
    return result;
}

int rpcSetOctetString_verbose(const location *loc, uint32_t tag, const MIB_OctetString *ma, int mode,
                              char **msg_out)
{
    SB_ASSERT(loc);
    static const uint8_t none[1] = {0};
    // A null ma writes an empty octet string. The one-byte array keeps the pointer valid while the
    // length is 0.
    const uint8_t *bytes = ma ? ma->data : none;
    // cur_len is held to max_len so that nothing beyond the array is read: a cur_len of 9 with a
    // max_len of 6 sends 6 bytes.
    size_t len = ma ? std::min(ma->cur_len, ma->max_len) : 0;
    set_rpc_set_mark();
    rpc_env env;
    xmlrpc_value *l = build_loc(&env.e, loc, __func__);
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "system.setOctetString", "(Vi6i)", l,
                                         static_cast<int>(tag), bytes, len, mode);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int result = set_reply(&env.e, r, msg_out, __func__);
    rpc_release(r);
    rpc_release(l);
    return result;
}

int rpc_restore_defaults_verbose(const location *loc, int children, char **msg_out)
{
    SB_ASSERT(loc);
    rpc_env env;
    xmlrpc_value *l = build_loc(&env.e, loc, __func__);
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "system.restoreDefaults", "(Vi)", l, children);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int result = set_reply(&env.e, r, msg_out, __func__);
    // Here the mark is raised after the reply has been taken apart, and without regard to the
    // result.
    set_rpc_set_mark();
    rpc_release(r);
    rpc_release(l);
    return result;
}

// No request is sent and the set mark stays untouched. The refusal still takes the usual way
// through hand_message, so without msg_out it becomes the last set failure.
int rpcSetLongLong_verbose(const location *, uint32_t, int64_t, int, char **msg_out)
{
    hand_message(LONG_LONG_REFUSED, msg_out);
    return -1;
}

// The leaf's type alone decides which member of value is read, so the caller must have filled the
// member that belongs to this tag.
int rpcSetOidValueData_verbose(const location *loc, uint32_t tag, const oid_value *value, int mode,
                               char **msg_out)
{
    const oid_entry *oe = leaf_of(tag, __func__);
    if (!oe)
        return -1;
    uint32_t type = oe->leaf.type;
    if (is_word_type(type))
        return rpcSetInteger_verbose(loc, tag, value->i32, mode, msg_out);  // a float as its stored word
    switch (type) {
    case TYPE_Int64:
    case TYPE_UInt64:
        return rpcSetLongLong_verbose(loc, tag, value->i64, mode, msg_out);
    case TYPE_String:
        return rpcSetString_verbose(loc, tag, value->s_c.ptr, static_cast<int>(value->s_c.len), mode, msg_out);
    case TYPE_OctetString:
        return rpcSetOctetString_verbose(loc, tag, value->os, mode, msg_out);
    // No setter exists for these types. The explanation goes only to msg_out; without it the
    // caller gets just the -1, and the last set failure is not changed.
    case TYPE_Invalid:
    case TYPE_Oid:
    case TYPE_Max:
        if (msg_out) {
            sbuf sb;
            sbprintf(&sb, "'%s' has unknown type %d", oe->pname ? oe->pname : "", static_cast<int>(type));
            *msg_out = sb.buf;
        }
        return -1;
    // A type outside the list above is refused without a message.
    default:
        return -1;
    }
}

int rpc_setcheck_zone(const zone_pair *pairs, int n, sbuf *sb)
{
    rpc_env env;
    // This array becomes the parameter list itself, so each pair arrives as a parameter of its
    // own. With n = 0 the call goes out with no parameters.
    xmlrpc_value *list = xmlrpc_build_value(&env.e, "()");
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    for (int i = 0; i < n; i++) {
        xmlrpc_value *item = xmlrpc_build_value(&env.e, "(ii)", pairs[i].port, pairs[i].source);
        rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
        xmlrpc_array_append_item(&env.e, list, item);
        rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
        // The array holds its own reference after the append, so the one from building the item is
        // dropped in each round.
        rpc_release(item);
    }
    set_rpc_set_mark();
    xmlrpc_value *r = xmlrpc_client_call_params(&env.e, HOST, "port.setZoneMapBulk", list);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int result = -1;
    const char *msg = nullptr;
    // Unlike the other setters, this one gives the message to sb and never to the last set
    // failure. It is printed through "%s", so a percent sign in sbtd's text is not taken for a
    // format.
    xmlrpc_parse_value(&env.e, r, "(is)", &result, &msg);
    if (msg && sb)
        sbprintf(sb, "%s", msg);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    rpc_release(list);
    rpc_release(r);
    return result;
}

// ---- rendering ------------------------------------------------------------------------

int rpc_to_buf(const location *loc, uint32_t tag, char *buf, int size, int mode, int flags)
{
    oid_value value;
    // Members that no reader fills stay zero, so the comparison and the clear hook at the end
    // never meet stray pointers.
    memset(&value, 0, sizeof value);
    const oid_entry *oe = leaf_of(tag, __func__);
    // Both checks come before anything is allocated, which is why returning directly is fine here
    // and the clear hook can be passed over.
    if (!oe || size <= 0)
        return -1;
    uint32_t type = oe->leaf.type;
    int result = -1;
    if (is_word_type(type)) {
        result = rpcGetInteger(loc, tag, &value.i32, mode);
    } else if (type == TYPE_String) {
        // saferRpcGetString insists on a size of at least 1, so a leaf with size 0 still gets one
        // byte, enough for the empty text.
        uint32_t room = std::max<uint32_t>(oe->size, 1);
        value.s_c.ptr = static_cast<char *>(calloc(room, 1));
        SB_ASSERT(value.s_c.ptr);
        result = saferRpcGetString(loc, tag, value.s_c.ptr, static_cast<int>(room), mode);
        value.s_c.len = static_cast<uint32_t>(strnlen(value.s_c.ptr, room));
    } else if (type == TYPE_OctetString) {
        // The maximum counts three characters per byte: two digits and a colon.
        value.os = MIB_Array_malloc(oe->size / 3);
        SB_ASSERT(value.os);
        result = rpcGetOctetString(loc, tag, value.os, mode);
    } else if (type <= TYPE_Max) {
        failure("BUG", __FILE__, __LINE__, "no reader for the leaf's value type");
    }
    // Only a successful read whose value oid_value_eq_ns does not match is rendered. Anything else
    // becomes -1, so sbtd's own error code does not reach the caller.
    if (result == 0 && !oid_value_eq_ns(oe, &value)) {
        result = oid_value_data_to_buf(tag, buf, size, &value, flags);
    } else {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s: %s not supported", __func__, loc->text, get_enum_name(tag));
        result = -1;
    }
    // This has to follow the rendering, which still reads the value. It runs after failed reads
    // too, because the buffers for texts and octet strings are allocated before sbtd is asked.
    if (oe->leaf.ops && oe->leaf.ops->clear)
        oe->leaf.ops->clear(&value);
    return result;
}
