// Spanning-tree engine: priority vector comparison, wire form and text,
// port bitmaps, the placeholder tag set and the error names.
#include "bridgewd/engine/vector.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <cinttypes>
#include <cstring>
#include <syslog.h>

namespace {

constexpr int VECT_TEXT_SIZE = 96;  // the sprint line is 66 characters at most

// Both sprint functions go through here, so their texts are identical. Bridge and port ids print
// in hexadecimal. snprintf cuts off at VECT_TEXT_SIZE, so buf must be at least that large.
void vect_format(char *buf, const stp_vector *v)
{
    const uint8_t *r = v->root_bridge.addr;
    const uint8_t *d = v->design_bridge.addr;
    // The cost prints as a 32-bit signed value, the same text on every host.
    snprintf(buf, VECT_TEXT_SIZE,
             "%04" PRIX32 "-%02x%02x%02x%02x%02x%02x %6" PRId32 " %04" PRIX32
             "-%02x%02x%02x%02x%02x%02x %4" PRIx32 " %4" PRIx32,
             uint32_t{v->root_bridge.prio}, r[0], r[1], r[2], r[3], r[4], r[5],
             static_cast<int32_t>(v->root_path_cost), uint32_t{v->design_bridge.prio}, d[0],
             d[1], d[2], d[3], d[4], d[5], uint32_t{v->design_port}, uint32_t{v->bridge_port});
}

// An identifier takes 8 bytes on the wire: 2 of big-endian priority, then the 6 address bytes as
// they stand. p must have all 8 readable, as no length is passed.
void vect_get_bridge_id(const uint8_t *p, bridge_id *id)
{
    id->prio = get_be16(p);
    memcpy(id->addr, p + 2, sizeof id->addr);
}

void vect_set_bridge_id(const bridge_id *id, uint8_t *p)
{
    put_be16(p, id->prio);
    memcpy(p + 2, id->addr, sizeof id->addr);
}

}  // namespace

// The enum in vector.h expands the same list, so each name sits at the index of its code: "STP_OK"
// at 0, "STP_Cannot_Find_Instance" at 1. Add codes to the list alone and the two stay in step.
#define STP_ERROR_NAME(name) #name,
const char *const stp_error_names[STP_LAST_DUMMY + 1] = {STP_ERROR_LIST(STP_ERROR_NAME)};
#undef STP_ERROR_NAME

// ---- port bitmap --------------------------------------------------------------

void stp_bmp_set(port_bitmap *bmp, int port_index)
{
    // Without the range test, index 0 would reach element -1 of BitmapDelta. Port 33 becomes word
    // 1, bit 0; port 200 becomes word 6, bit 7.
    if (port_index >= 1 && port_index <= STP_MAX_PORTS)
        bmp->part[(port_index - 1) / 32] |= 1u << BitmapDelta[port_index - 1];
}

void stp_bmp_clear(port_bitmap *bmp, int port_index)
{
    if (port_index >= 1 && port_index <= STP_MAX_PORTS)
        bmp->part[(port_index - 1) / 32] &= ~(1u << BitmapDelta[port_index - 1]);
}

bool stp_bmp_has(const port_bitmap *bmp, int port_index)
{
    if (port_index < 1 || port_index > STP_MAX_PORTS)
        return false;
    // The shift binds tighter than the &, and the masked word turns into true for whichever bit is
    // set.
    return bmp->part[(port_index - 1) / 32] & 1u << BitmapDelta[port_index - 1];
}

bool stp_bmp_is_empty(const port_bitmap *bmp)
{
    // Whole words are tested, including bits 8 to 31 of the last word, which belong to no port. A
    // bitmap must therefore start out zeroed.
    for (uint32_t word : bmp->part)
        if (word)
            return false;
    return true;
}

// ---- tag set ------------------------------------------------------------------

int UI_TAGS_set_tag(stp_tags *, int) { return 0; }
int UI_TAGS_reset_tag(stp_tags *, int) { return 0; }
int UI_TAGS_set_all(stp_tags *) { return 0; }
// The destination is left untouched, so a caller can't rely on this to initialise it.
int UI_TAGS_copy(stp_tags *, const stp_tags *) { return 0; }
int UI_TAGS_get_tag(const stp_tags *, int) { return 0; }

// ---- priority vectors -----------------------------------------------------------

void STP_VECT_create(stp_vector *t, const bridge_id *root_br, uint32_t root_path_cost,
                     const bridge_id *design_bridge, uint16_t design_port, uint16_t bridge_port)
{
    // The fields are written in order, so design_bridge must not point at t's own root_bridge: it
    // would then read the new root.
    t->root_bridge = *root_br;
    t->root_path_cost = root_path_cost;
    t->design_bridge = *design_bridge;
    t->design_port = design_port;
    t->bridge_port = bridge_port;
}

void STP_VECT_copy(stp_vector *t, const stp_vector *f)
{
    *t = *f;
}

// Priority decides first and the address only breaks a tie. As the address is in transmission
// order, memcmp ranks it as a big-endian number; only the sign of the result has meaning.
int STP_VECT_compare_bridge_id(const bridge_id *a, const bridge_id *b)
{
    if (a->prio < b->prio)
        return -1;
    if (a->prio > b->prio)
        return 1;
    return memcmp(a->addr, b->addr, sizeof a->addr);
}

// The first field that differs decides, in the order root bridge, path cost, designated bridge,
// designated port. Reordering the steps would change which vector wins.
int STP_VECT_compare_vector(const stp_vector *a, const stp_vector *b, int with_bridge_port)
{
    int r = STP_VECT_compare_bridge_id(&a->root_bridge, &b->root_bridge);
    if (r)
        return r;
    // A signed 32-bit difference, taken without signed overflow.
    r = static_cast<int32_t>(a->root_path_cost - b->root_path_cost);
    // Costs 20000 and 200000 give -180000, so a is better. The sign follows the true order only
    // while the costs lie less than 2^31 apart.
    if (r)
        return r;
    r = STP_VECT_compare_bridge_id(&a->design_bridge, &b->design_bridge);
    if (r)
        return r;
    // Both ids widen to int before subtracting, so 0x8001 against 0x8002 gives -1 and cannot wrap.
    r = int{a->design_port} - int{b->design_port};
    if (r || !with_bridge_port)
        return r;
    return int{a->bridge_port} - int{b->bridge_port};
}

// The fields lie at offsets 0, 8, 12 and 20. The caller must supply 22 readable bytes and set
// bridge_port itself, since v keeps its old value there.
void STP_VECT_get_vector(const uint8_t *body, stp_vector *v)
{
    vect_get_bridge_id(body, &v->root_bridge);
    v->root_path_cost = get_be32(body + 8);
    vect_get_bridge_id(body + 12, &v->design_bridge);
    v->design_port = get_be16(body + 20);
}

void STP_VECT_set_vector(const stp_vector *v, uint8_t *body)
{
    vect_set_bridge_id(&v->root_bridge, body);
    put_be32(body + 8, v->root_path_cost);
    vect_set_bridge_id(&v->design_bridge, body + 12);
    put_be16(body + 20, v->design_port);
}

const char *STP_VECT_sprint(const stp_vector *v)
{
    // The text stays valid until this thread calls the function again; two calls in one log
    // statement would show the same vector twice.
    static thread_local char buf[VECT_TEXT_SIZE];
    vect_format(buf, v);
    return buf;
}

const char *STP_VECT_br_id_sprint(const stp_vector *v)
{
    static thread_local char buf[VECT_TEXT_SIZE];
    vect_format(buf, v);
    return buf;
}

void STP_VECT_br_id_print(const char *title, const bridge_id *br_id, int cr)
{
    const uint8_t *a = br_id->addr;
    sbmlog(LOG_DEBUG, nullptr, "%s=%04" PRIX32 "-%02x%02x%02x%02x%02x%02x%s", title,
           uint32_t{br_id->prio}, a[0], a[1], a[2], a[3], a[4], a[5], cr ? "\n" : " ");
}

// The line is put together from several log calls: passing 0 for cr ends a bridge id with a space,
// and the last call adds the newline.
void STP_VECT_print(const char *title, const stp_vector *v)
{
    sbmlog(LOG_DEBUG, nullptr, "%s:", title);
    STP_VECT_br_id_print("rootBr", &v->root_bridge, 0);
    sbmlog(LOG_DEBUG, nullptr, " rpc=%" PRId32 " ", static_cast<int32_t>(v->root_path_cost));
    STP_VECT_br_id_print("designBr", &v->design_bridge, 0);
    sbmlog(LOG_DEBUG, nullptr, " dp=%" PRIx32 " bp=%" PRIx32 " ", uint32_t{v->design_port},
           uint32_t{v->bridge_port});
    sbmlog(LOG_DEBUG, nullptr, "\n");
}

bool STP_times_equal(const stp_times *a, const stp_times *b)
{
    return a->MessageAge == b->MessageAge && a->MaxAge == b->MaxAge &&
           a->ForwardDelay == b->ForwardDelay && a->HelloTime == b->HelloTime;
}
