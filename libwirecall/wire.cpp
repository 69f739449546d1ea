// The TLV wire format: sending without copies, receiving with full checks.
#include "libwirecall/wire_internal.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>

// ---- serialise -------------------------------------------------------------------------

namespace {

// Turns a tree of RPC values into a scatter list for sending, and a received buffer back into such
// a tree. Going out, serialize_into counts the values, picks the caller's slots or a heap list,
// and walk fills it with pointers into the values while setting container lengths from the bottom
// up. The values must therefore outlive the segments. Coming in, xmlrpc_deserialize applies the
// message limit, read_tlv checks each header before using its length and recurses into containers,
// and the caller then requires that the whole buffer was used. Both directions report through the
// env.
struct segment_list {
    struct iovec *segs = nullptr;
    int count = 0;
    int size = 0;
};

// Grows by doubling plus two, so an empty list goes 0, 2, 6, 14. The growth path uses realloc and
// so needs a heap list; serialize_into avoids it for the caller's slots by counting the segments
// first.
bool add_segment(xmlrpc_env *env, segment_list *list, void *base, size_t len)
{
    if (list->count == list->size) {
        int size = list->size * 2 + 2;
        auto *segs = static_cast<struct iovec *>(realloc(list->segs, static_cast<size_t>(size) * sizeof(struct iovec)));
        if (!segs) {
            FAULT(env, "out of memory while allocated %d bytes for a %s\n",
                  static_cast<int>(static_cast<size_t>(size) * sizeof(struct iovec)), "segment list");
            return false;
        }
        list->segs = segs;
        list->size = size;
    }
    list->segs[list->count].iov_base = base;
    list->segs[list->count].iov_len = len;
    list->count++;
    return true;
}

// Segments of the value: one per value in the tree.
int count_segments(const xmlrpc_value *v)
{
    // Starts at one for the value's own header segment: an array of two integers counts 3.
    int n = 1;
    if (is_container(xmlrpc_value_type(v)))
        for (uint32_t i = 0; i < v->count; i++)
            n += count_segments(v->items[i]);
    return n;
}

// Adds the value's segments and returns its wire size (header included).
uint64_t walk(xmlrpc_env *env, segment_list *list, xmlrpc_value *v)
{
    int type = xmlrpc_value_type(v);
    if (!is_container(type)) {
        // Header and payload lie side by side from v->h, so one segment covers both: a 4-byte
        // integer gives 12 bytes.
        uint64_t size = XMLRPC_TLV_HEADER + static_cast<uint64_t>(xmlrpc_value_length(v));
        add_segment(env, list, v->h, static_cast<size_t>(size));
        return size;
    }
    // Only the header goes in here. The children's segments follow in depth-first order, which is
    // the byte order on the wire.
    if (!add_segment(env, list, v->h, XMLRPC_TLV_HEADER))
        return 0;
    // The length is known only after the children are walked. Setting it afterwards still works
    // because the segment added above points at v->h and does not copy it. An array of two
    // integers stores 24 and returns 32.
    uint64_t len = 0;
    for (uint32_t i = 0; i < v->count && !env->fault_occurred; i++)
        len += walk(env, list, v->items[i]);
    // Lengths beyond 32 bits are refused by the size limit below.
    value_set_length(v, static_cast<uint32_t>(len > UINT32_MAX ? UINT32_MAX : len));
    // The true 64-bit sum is returned, not the clamped header value, so the limit check in
    // serialize_into sees the real size.
    return XMLRPC_TLV_HEADER + len;
}

}  // namespace

// The outputs are cleared first and filled only at the very end, so after a fault the caller has
// no list to free. The container headers inside the value are rewritten on the way.
void serialize_into(xmlrpc_env *env, xmlrpc_value *value, struct iovec *room, int room_count,
                    struct iovec **segments, int *count, size_t *total)
{
    *segments = nullptr;
    *count = 0;
    *total = 0;
    if (env->fault_occurred)
        return;
    // Sized once: a message's segments never need the list to grow.
    segment_list list;
    list.size = count_segments(value);
    // With SEGMENT_ROOM slots, an array of 15 scalars needs 16 segments and stays in the caller's
    // room; one more child moves the list to the heap.
    list.segs = list.size <= room_count
                    ? room
                    : static_cast<struct iovec *>(malloc(static_cast<size_t>(list.size) * sizeof(struct iovec)));
    if (!list.segs) {
        FAULT(env, "out of memory while allocated %d bytes for a %s\n",
              static_cast<int>(static_cast<size_t>(list.size) * sizeof(struct iovec)), "segment list");
        return;
    }
    uint64_t size = walk(env, &list, value);
    uint64_t max = static_cast<uint64_t>(xmlrpc_limit_get(XMLRPC_LIMIT_MESSAGE));
    if (!env->fault_occurred && size > max)
        FAULT(env, "Message too large. Max: %d, this message: %d\n", static_cast<int>(max),
              size > INT32_MAX ? INT32_MAX : static_cast<int>(size));
    // Only a heap list is freed here; the caller's own slots are left alone.
    if (env->fault_occurred) {
        if (list.segs != room)
            free(list.segs);
        return;
    }
    *segments = list.segs;
    *count = list.count;
    *total = static_cast<size_t>(size);
}

// Adds up the same sizes as walk but leaves the headers untouched. An array of one integer and a
// 3-byte string payload gives 8 + 12 + 11 = 31.
uint64_t xmlrpc_wire_size(const xmlrpc_value *value)
{
    if (!is_container(xmlrpc_value_type(value)))
        return XMLRPC_TLV_HEADER + static_cast<uint64_t>(xmlrpc_value_length(value));
    uint64_t size = XMLRPC_TLV_HEADER;
    for (uint32_t i = 0; i < value->count; i++)
        size += xmlrpc_wire_size(value->items[i]);
    return size;
}

void xmlrpc_serialize(xmlrpc_env *env, xmlrpc_value *value, struct iovec **segments, int *count, size_t *total)
{
    // With no slots offered and at least one segment needed, the list comes from malloc, so the
    // caller can free it without a test.
    serialize_into(env, value, nullptr, 0, segments, count, total);
}

// ---- deserialise -------------------------------------------------------------------------

uint64_t xmlrpc_size_of_tlv(const void *buffer, size_t have)
{
    // Until the header is complete the answer is 8, which tells a reader to fetch that much first.
    if (have < XMLRPC_TLV_HEADER)
        return XMLRPC_TLV_HEADER;
    // Added in 64 bits: a length of 0xFFFFFFFF gives 0x100000007 and does not wrap to a small
    // number.
    return XMLRPC_TLV_HEADER + static_cast<uint64_t>(get_be32(static_cast<const uint8_t *>(buffer) + 4));
}

namespace {

bool known_type(int type)
{
    // Number 3 lies inside the range but has no entry in xmlrpc_type.
    return (type >= XMLRPC_TYPE_INT && type <= XMLRPC_TYPE_INT64) && type != 3;
}

// A scalar's payload must have the shape its type promises, so that the
// parse side may read it without further checks.
bool scalar_fits(int type, const uint8_t *payload, uint32_t len)
{
    switch (type) {
    case XMLRPC_TYPE_INT:
    case XMLRPC_TYPE_BOOL:
        return len == 4;
    case XMLRPC_TYPE_UINT64:
    case XMLRPC_TYPE_INT64:
        return len == 8;
    case XMLRPC_TYPE_STRING:
    case XMLRPC_TYPE_DOUBLE:
        // The length test comes first, so an empty payload never reads the byte before it.
        return len >= 1 && payload[len - 1] == '\0';
    default:
        return true;
    }
}

void dump(const char *title, const uint8_t *bytes, size_t len)
{
    sbuf sb;
    hexdump(&sb, title, 0, bytes, static_cast<int>(len));
    if (sb.buf)
        fputs(sb.buf, stderr);
    sbfree(&sb);
}

// Reads the TLV at buf, which may use at most `have` bytes; `parent` names
// the enclosing container's type for overrun faults (none at the top).
xmlrpc_value *read_tlv(xmlrpc_env *env, const uint8_t *buf, size_t have, int depth, const char *parent,
                       size_t *used)
{
    // Checked before anything else, so a peer's message cannot drive the recursion past 64 levels.
    if (depth > XMLRPC_MAX_DEPTH) {
        FAULT(env, "Malformed TLV, nested deeper than %d levels.", XMLRPC_MAX_DEPTH);
        return nullptr;
    }
    if (have < XMLRPC_TLV_HEADER) {
        if (parent)
            FAULT(env, "Malformed TLV, invalid TLV length in %s!", parent);
        else
            FAULT(env, "Malformed TLV, received %d bytes, wanted %d bytes.", static_cast<int>(have),
                  XMLRPC_TLV_HEADER);
        return nullptr;
    }
    uint16_t magic = get_be16(buf);
    if (magic != XMLRPC_MAGIC) {
        FAULT(env, "Bad magic, received 0x%x, wanted 0x%x\n", magic, XMLRPC_MAGIC);
        if (xmlrpc_debug_level >= 1)
            dump("broken", buf, have);
        return nullptr;
    }
    int type = buf[2];
    if (!known_type(type)) {
        FAULT(env, "Malformed TLV, received unknown type 0x%x.", type);
        return nullptr;
    }
    uint32_t len = get_be32(buf + 4);
    // At least 8 bytes are present by now, so the subtraction cannot wrap, whereas len + 8 could
    // in 32 bits. With 20 bytes at hand the longest payload accepted is 12.
    if (len > have - XMLRPC_TLV_HEADER) {
        if (parent)
            FAULT(env, "Malformed TLV, invalid TLV length in %s!", parent);
        else
            FAULT(env, "Malformed TLV, received %d bytes, wanted %d bytes.", static_cast<int>(have),
                  len > INT32_MAX - XMLRPC_TLV_HEADER ? INT32_MAX : static_cast<int>(len) + XMLRPC_TLV_HEADER);
        return nullptr;
    }
    if (xmlrpc_debug_level > 3)
        fprintf(stderr, "WQ: %s/%d: %*s %s %d\n", __func__, __LINE__, depth, "", xmlrpc_type_name(type), depth);
    if (xmlrpc_debug_level > 9)
        dump("buffer", buf, XMLRPC_TLV_HEADER + len);
    const uint8_t *payload = buf + XMLRPC_TLV_HEADER;
    *used = XMLRPC_TLV_HEADER + static_cast<size_t>(len);

    if (!is_container(type)) {
        if (!scalar_fits(type, payload, len)) {
            FAULT(env, "Malformed TLV, %u bytes are not a valid %s.", len, xmlrpc_type_name(type));
            return nullptr;
        }
        xmlrpc_value *v = value_new(env, type, len);
        if (v && len)
            memcpy(value_payload(v), payload, len);
        return v;
    }

    // Count the children whose sizes fit, so that the child array is
    // allocated once; the reading below refuses the first one that does not.
    const char *name = xmlrpc_type_name(type);
    uint32_t children = 0;
    // For a 24-byte payload of two integers, pos goes 0, 12, 24 and children ends at 2.
    for (size_t pos = 0; pos < len; children++) {
        size_t left = len - pos;
        if (left < XMLRPC_TLV_HEADER || get_be32(payload + pos + 4) > left - XMLRPC_TLV_HEADER)
            break;
        pos += XMLRPC_TLV_HEADER + get_be32(payload + pos + 4);
    }
    // A container holds no payload of its own: only its length is kept.
    xmlrpc_value *v = value_new_container(env, type, children);
    if (!v)
        return nullptr;
    value_set_length(v, len);
    for (size_t pos = 0; pos < len;) {
        if (v->count == v->capacity) {  // not reached: the child read refuses it first
            FAULT(env, "Malformed TLV, invalid TLV length in %s!", name);
            xmlrpc_DECREF(v);
            return nullptr;
        }
        size_t child_used = 0;
        // The child may use only what is left of this container, even when the buffer goes on
        // after it.
        xmlrpc_value *child = read_tlv(env, payload + pos, len - pos, depth + 1, name, &child_used);
        if (!child) {
            xmlrpc_DECREF(v);
            return nullptr;
        }
        // The count rises only once a child is complete, so dropping v after a failure never meets
        // a half-read one.
        v->items[v->count++] = child;
        pos += child_used;
    }
    return v;
}

}  // namespace

void xmlrpc_deserialize(xmlrpc_env *env, xmlrpc_value **value, const void *buffer, size_t length)
{
    if (!value)
        failure("Assertion failed", __FILE__, __LINE__, "out");
    *value = nullptr;
    if (env->fault_occurred)
        return;
    // An empty message can come from a peer: it is refused like any other
    // short one below.
    if (!buffer && length)
        failure("Assertion failed", __FILE__, __LINE__, "buffer");
    WQ_DEBUG(2, "Start deserialize, length %d\n", static_cast<int>(length));
    const auto *buf = static_cast<const uint8_t *>(buffer);
    if (xmlrpc_debug_level > 8)
        dump("recv buf", buf, length);
    uint64_t max = static_cast<uint64_t>(xmlrpc_limit_get(XMLRPC_LIMIT_MESSAGE));
    // Refused before parsing, so an oversized message allocates no values.
    if (length > max) {
        FAULT(env, "Message too large. Max: %d, this message: %d\n", static_cast<int>(max),
              length > INT32_MAX ? INT32_MAX : static_cast<int>(length));
        return;
    }
    size_t used = 0;
    xmlrpc_value *v = read_tlv(env, buf, length, 1, nullptr, &used);
    if (!v)
        return;
    // A buffer must hold exactly one value: 13 bytes around a 12-byte integer are refused and the
    // value is dropped.
    if (used != length) {
        FAULT(env, "Malformed TLV, extra garbage at end of TLV!");
        xmlrpc_DECREF(v);
        return;
    }
    *value = v;
}
