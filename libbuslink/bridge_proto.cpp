// Bus bridge messages and their framing on the TCP stream.
#include "libbuslink/bridge.h"
#include "libbuslink/hwport.h"

#include "libhearth/hearth.h"

#include <cstdio>
#include <cstring>

// Converts bridge headers and sub-commands between structs and fixed byte offsets, and wraps whole
// messages in frames for a byte stream. A frame is a start byte, two length bytes, the payload and
// an end byte; a payload or length byte that equals a marker gets an escape byte in front.
// pack_packet builds a frame and unpack_packet takes one apart, reading the start and length
// through frame_header as the two size functions do. The length counts encoded payload bytes,
// escapes included, so a frame's size is known before its payload is decoded.
void ibridge_hdr_get(const uint8_t *m, ibridge_hdr *h)
{
    h->version = m[0];
    h->dir = m[1];
    h->type = m[2];
    h->result = get_be32(m + 3);
    h->count = get_be32(m + 7);
    h->len = get_be16(m + 11);
}

// Must mirror ibridge_hdr_get offset for offset; the fields take 1+1+1+4+4+2 = 13 bytes, which the
// caller provides.
void ibridge_hdr_put(uint8_t *m, const ibridge_hdr &h)
{
    m[0] = h.version;
    m[1] = h.dir;
    m[2] = h.type;
    put_be32(m + 3, h.result);
    put_be32(m + 7, h.count);
    put_be16(m + 11, h.len);
}

// Reads 12 bytes (4+4+2+1+1) without a bounds check, so callers check the length first, as
// dump_request does.
void ibridge_sub_get(const uint8_t *m, ibridge_sub *s)
{
    s->flags = get_be32(m);
    s->offset = get_be32(m + 4);
    s->len = get_be16(m + 8);
    s->dev = m[10];
    s->target = m[11];
}

void ibridge_sub_put(uint8_t *m, const ibridge_sub &s)
{
    put_be32(m, s.flags);
    put_be32(m + 4, s.offset);
    put_be16(m + 8, s.len);
    m[10] = s.dev;
    m[11] = s.target;
}

namespace {

struct type_name {
    int type;
    const char *name;
};
constexpr type_name type_names[] = {
    {IBRIDGE_T_DUMP, "Toggle packet dumping"},
    {IBRIDGE_T_SLOT, "Slot"},
    {IBRIDGE_T_IRQ, "IRQ"},
    {IBRIDGE_T_I2C, "I2C"},
    {IBRIDGE_T_SPI, "SPI"},
    {IBRIDGE_T_FPGA, "FPGA"},
    {IBRIDGE_T_ERROR, "Generic Error"},
    {IBRIDGE_T_OUT_OF_ORDER, "Out-Of-Order Packet"},
};

bool needs_escape(uint8_t b)
{
    return b == IBRIDGE_START || b == IBRIDGE_END || b == IBRIDGE_ESC;
}

// The routine name is a parameter so that frame_header can log under its caller's name.
#define FRAME_ERR_IN(who, fmt, ...) sbmlog(3, nullptr, "%s:%d: " fmt, who, __LINE__, ##__VA_ARGS__)
#define FRAME_ERR(fmt, ...) FRAME_ERR_IN(__func__, fmt, ##__VA_ARGS__)

}  // namespace

const char *type_to_str(int type)
{
    for (const type_name &t : type_names)
        if (t.type == type)
            return t.name;
    return "<unknown>";
}

// Expects the first group in the top byte, as ibridge_parse_ip yields it. Returning buf lets the
// call stand as a printf argument.
char *print_ip(uint32_t ip, char *buf, size_t size)
{
    snprintf(buf, size, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return buf;
}

int ibridge_parse_ip(const char *text, uint32_t *ip)
{
    if (!text)
        return -1;
    uint32_t v = 0;
    const char *p = text;
    for (int group = 0; group < 4; group++) {
        if (group) {
            if (*p != '.')
                return -1;
            p++;
        }
        unsigned n = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            // Three digits at most keep n within 999, so it cannot overflow before the range
            // check.
            if (++digits > 3)
                return -1;
            n = n * 10 + static_cast<unsigned>(*p++ - '0');
        }
        if (!digits || n > 255)
            return -1;
        v = v << 8 | n;
    }
    if (*p)
        return -1;
    *ip = v;
    return 0;
}

void dump_request(void *ctx, const uint8_t *msg, size_t n, uint32_t ip)
{
    char addr[16];
    if (n < IBRIDGE_HDR_LEN) {
        ctxprintf(ctx, "%s: short message of %zu bytes\n", print_ip(ip, addr, sizeof addr), n);
        return;
    }
    ibridge_hdr h;
    ibridge_hdr_get(msg, &h);
    ctxprintf(ctx, "%s: %s, dir=%x ret=%d len=%u arg=%x\n", type_to_str(h.type),
              print_ip(ip, addr, sizeof addr), h.dir, static_cast<int32_t>(h.result), h.len, h.count);
    if (h.type < IBRIDGE_T_I2C || h.type > IBRIDGE_T_FPGA)
        return;
    // Only what lies inside the message is shown.
    size_t subs = h.type == IBRIDGE_T_FPGA ? (h.count & 0xFFFF) : 1;
    // The data blocks follow the last sub-command, in the same order. With two sub-commands of len
    // 4 and 8, the second block starts 4 bytes after the first.
    size_t data = IBRIDGE_HDR_LEN + subs * IBRIDGE_SUB_LEN;
    for (size_t i = 0; i < subs; i++) {
        size_t at = IBRIDGE_HDR_LEN + i * IBRIDGE_SUB_LEN;
        if (at + IBRIDGE_SUB_LEN > n)
            break;
        ibridge_sub s;
        ibridge_sub_get(msg + at, &s);
        ctxprintf(ctx, " flags=%x offset=%x len=%u dev=%x tgt=%x\n", s.flags, s.offset, s.len,
                  s.dev, s.target);
        // Without this test n - data would wrap around once a claimed length has moved data past
        // the end.
        if (data < n) {
            size_t shown = std::min<size_t>(s.len, n - data);
            ctxhextoa(ctx, "  ", msg + data, static_cast<int>(shown));
            ctxprintf(ctx, "\n");
        }
        data += s.len;
    }
}

// ---- framing -------------------------------------------------------------------------

size_t pack_overhead(size_t n)
{
    // Worst case: every payload byte and both length bytes escaped, plus start and end, gives 2n +
    // 4 + 2. For n = 0 that is 6, the minimum pack_packet accepts.
    return 2 * (n + 3);
}

// Encodes the payload from buf + 5 and then writes the length and start byte backwards in front of
// it, because the encoded length is known only afterwards. *frame therefore points 0 to 2 bytes
// into buf. If the buffer fills up, the frame holds a valid prefix of the message and *left counts
// the bytes not packed.
int pack_packet(const uint8_t *msg, size_t n, uint8_t *buf, size_t size, uint8_t **frame,
                size_t *left)
{
    // Room for the start byte and two escaped length bytes before the
    // payload, the end byte after it.
    if (size < 6)
        return -1;
    uint8_t *p = buf + 5;
    uint8_t *end = buf + size;
    size_t i = 0;
    for (; i < n; i++) {
        size_t need = needs_escape(msg[i]) ? 2 : 1;
        // The extra 1 keeps room for the end byte, and an escape pair is never split.
        if (p + need + 1 > end)
            break;
        if (need == 2)
            *p++ = IBRIDGE_ESC;
        *p++ = msg[i];
    }
    size_t encoded = static_cast<size_t>(p - (buf + 5));
    if (encoded > 0xFFFF)
        return -1;
    *p++ = IBRIDGE_END;
    uint8_t *q = buf + 5;
    const uint8_t len_bytes[2] = {static_cast<uint8_t>(encoded >> 8), static_cast<uint8_t>(encoded)};
    // Low byte first, since q moves down; each escape lands in front of its byte, where a reader
    // meets it first.
    for (int k = 1; k >= 0; k--) {
        *--q = len_bytes[k];
        if (needs_escape(len_bytes[k]))
            *--q = IBRIDGE_ESC;
    }
    *--q = IBRIDGE_START;
    *frame = q;
    *left = n - i;
    return static_cast<int>(p - q);
}

namespace {

enum hdr_status { HDR_BAD = -1, HDR_SHORT = 0, HDR_OK = 1 };

// The start byte and the two length bytes.  HDR_SHORT when the bytes end
// before the length is complete.
// Logs for the routine `who` when it is set.
hdr_status frame_header(const uint8_t *in, size_t n, size_t *hdr_bytes, uint16_t *len, const char *who)
{
    if (n < 1)
        return HDR_SHORT;
    if (in[0] != IBRIDGE_START) {
        if (who)
            FRAME_ERR_IN(who, "start isn't START_BYTE\n");
        return HDR_BAD;
    }
    uint8_t got[2];
    int have = 0;
    size_t i = 1;
    while (have < 2) {
        if (i >= n)
            return HDR_SHORT;
        // A length byte equal to the end marker would have been escaped, so a bare one means a
        // broken frame.
        if (in[i] == IBRIDGE_END) {
            if (who)
                FRAME_ERR_IN(who, "length didn't decode to two bytes\n");
            return HDR_BAD;
        }
        if (in[i] == IBRIDGE_ESC) {
            if (i + 1 >= n)
                return HDR_SHORT;
            got[have++] = in[i + 1];
            i += 2;
        } else {
            got[have++] = in[i++];
        }
    }
    *hdr_bytes = i;
    *len = static_cast<uint16_t>(got[0] << 8 | got[1]);
    return HDR_OK;
}

}  // namespace

// Size of the whole frame from its first bytes. Unlike ibridge_frame_size, it treats an incomplete
// header as an error and logs the cause.
int pack_howmuch(const uint8_t *in, size_t n)
{
    if (n <= 2) {
        FRAME_ERR("packet too short\n");
        return -1;
    }
    size_t hdr;
    uint16_t len;
    hdr_status st = frame_header(in, n, &hdr, &len, __func__);
    if (st == HDR_SHORT) {
        if (in[n - 1] == IBRIDGE_ESC)
            FRAME_ERR("escape character at end of encoded region\n");
        else
            FRAME_ERR("length didn't decode to two bytes\n");
    }
    if (st != HDR_OK) {
        FRAME_ERR("packet_header error!\n");
        return -1;
    }
    return static_cast<int>(hdr + len + 1);
}

// Decodes the frame at the start of in and returns the bytes it took up, so that the caller can
// drop them and keep what follows. On failure *msg may hold part of the payload.
int unpack_packet(const uint8_t *in, size_t n, std::vector<uint8_t> *msg)
{
    if (n < 4) {
        FRAME_ERR("data too short to be a packet\n");
        return -1;
    }
    size_t hdr;
    uint16_t len;
    hdr_status st = frame_header(in, n, &hdr, &len, __func__);
    if (st != HDR_OK) {
        if (st == HDR_SHORT)
            FRAME_ERR("length didn't decode to two bytes\n");
        return -1;
    }
    // The extra 1 is the end byte; this check is what makes reading in[end] below valid.
    if (n - hdr < size_t(len) + 1) {
        FRAME_ERR("not enough data for encoded packet (got %zd, expected %d)\n",
                  static_cast<ssize_t>(n - hdr), len + 1);
        return -1;
    }
    size_t end = hdr + len;
    msg->clear();
    msg->reserve(len);
    size_t i = hdr;
    while (i < end && in[i] != IBRIDGE_END) {
        if (in[i] == IBRIDGE_ESC) {
            // An escape may not take the end byte as its partner. This also stops i from jumping
            // past end, so the test after the loop fails only on an early end marker.
            if (i + 1 >= end) {
                FRAME_ERR("escape character at end of encoded region\n");
                return -1;
            }
            msg->push_back(in[i + 1]);
            i += 2;
        } else {
            msg->push_back(in[i++]);
        }
    }
    if (i != end) {
        FRAME_ERR("packet decoded to wrong length (got %zx, expected %x)\n", i - hdr, len);
        return -1;
    }
    if (in[end] != IBRIDGE_END) {
        FRAME_ERR("last byte not END_BYTE\n");
        return -1;
    }
    return static_cast<int>(end + 1);
}

// The transport's receive wants to know a header is merely incomplete.
int ibridge_frame_size(const uint8_t *in, size_t n)
{
    // Gives 0 for "read more" and -1 for a stream that cannot be a frame, without logging. A
    // 3-byte header with length 13 gives 3 + 13 + 1 = 17.
    size_t hdr;
    uint16_t len;
    switch (frame_header(in, n, &hdr, &len, nullptr)) {
    case HDR_OK:
        return static_cast<int>(hdr + len + 1);
    case HDR_SHORT:
        return 0;
    default:
        return -1;
    }
}
