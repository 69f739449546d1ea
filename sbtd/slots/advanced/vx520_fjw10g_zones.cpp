// The 10G regenerator's cross-connect: zones (which port a port's traffic
// goes to), the LIN vectors that carry a link loss along a zone, the pair
// redundancy with its select link, sniffer ports, and the rules that keep
// LIN, loopback and sniffer from fighting each other.
//
// A zone lives in the module as PORT_ZONE (target - 1, 15 none); the
// driver keeps the configured and the effective target of every port in
// the slot's private memory and derives them again at every poll.
#include "sbtd/slots/advanced/vx520_fjw10g.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/codes.h"

#include <syslog.h>

#include <initializer_list>

namespace {

// Steers traffic between the ports of a slot and answers the port-level settings for zone, select
// link, sniffer, LIN and loopback. Setters check manageability and mode first, then conflicts with
// the other settings, and on commit they write the module's rows with bitSet. Getters read those
// rows or the zones kept big-endian in the slot's private memory, which
// vx520_fjw10g_zone_recompute derives from PORT_ZONE, the sniffer bits and the select link. A zone
// commit updates the LIN vectors before it recomputes, because that step still needs the old
// target from private memory. The handlers are reached through the table that
// vx520_fjw10g_zone_ops_fill sets up.
constexpr uint32_t FZ_ZONE_NONE = 15;
constexpr int32_t FZ_OFF = 2, FZ_ON = 3;
constexpr int32_t FZ_STANDBY = 2, FZ_ACTIVE = 3;
constexpr int32_t FZ_NO_SIGNAL = 2;
constexpr int32_t FZ_NOT_SUPPORTED = 1;
// Parts of the command that fz_set_select_link writes: one pair bit, plus FZ_SELECT_EVEN when the
// even port of that pair is to become active.
constexpr uint32_t FZ_SELECT_PAIR12 = 1, FZ_SELECT_PAIR34 = 2, FZ_SELECT_EVEN = 8;
// An ifindex is chassis * 100000 + slot * 1000 + port, so chassis 1, slot 5, port 2 is 105002.
// FZ_IFINDEX_SLOTS strips the chassis digits when the slot is extracted again.
constexpr int32_t FZ_IFINDEX_CHASSIS = 100000, FZ_IFINDEX_SLOT = 1000, FZ_IFINDEX_SLOTS = 100;
constexpr uint32_t FZ_TAG_LOOPBACK = 277, FZ_TAG_LIN = 280, FZ_TAG_PROTO = 337;
constexpr uint32_t FZ_LOW_NIBBLE = 0x0F;
constexpr int FZ_VECTOR_SELF = 3;  // the port's own bit in its vector: bit p + 3

constexpr const char *FZ_LIN_LOOPBACK_CAUTION =
    "Lin and loopback functionality should not be ON simultaneously!!\n \tIt may cause deadlock!! Proceed with "
    "caution!!\n";
constexpr const char *FZ_LIN_IGNORED = "LIN will be ignored while port is SNIFFER.\n";

element *fz_slot(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    SB_ASSERT(port->parent && port->parent->type == ELEMENT_SLOT);
    return port->parent;
}

// Pairs are 1-2 and 3-4: an odd port's partner is the next port, an even port's the previous one.
int32_t fz_partner(int32_t p)
{
    return p % 2 ? p + 1 : p - 1;
}

// A connection from port p to target t leaves its pair (redundant mode).
bool fz_crosses(int32_t t, int32_t p)
{
    // Links between the pairs give 1+3, 1+4, 2+3 or 2+4, so a sum of 4 to 6; links inside a pair
    // give 3 or 7. No target (0) counts as leaving the pair too.
    return t == 0 || (t + p >= 4 && t + p <= 6);
}

uint32_t fz_bit(int32_t n)
{
    return 1u << n;
}

// Private memory must already be attached and full-sized, or the assertion fires. Only the
// recompute tests for this itself and returns quietly.
uint8_t *fz_pm(element *sl, int32_t at)
{
    SB_ASSERT(sl->pmem && sl->pmem->nregs >= FJW10G_PMEM_SIZE);
    return sl->pmem->bank + at;
}

int32_t fz_zone(element *sl, int32_t base, int32_t p)
{
    // Zones are 4-byte big-endian values indexed from port 1, so port 3 sits at base + 8. The same
    // layout serves the configured and the effective table.
    return static_cast<int32_t>(get_be32(fz_pm(sl, base + 4 * (p - 1))));
}

void fz_set_zone(element *sl, int32_t base, int32_t p, int32_t zone)
{
    put_be32(fz_pm(sl, base + 4 * (p - 1)), static_cast<uint32_t>(zone));
}

int32_t fz_ifindex(element *sl, int32_t zone)
{
    // Zone 0 stays a plain 0 instead of becoming the slot's base number, so "no zone" reads the
    // same on any slot.
    if (zone == 0)
        return 0;
    return loc_chassis(&sl->loc) * FZ_IFINDEX_CHASSIS + sl->id * FZ_IFINDEX_SLOT + zone;
}

// A configured port bit of the image: 0 or 1, -1 when the row is missing.
int fz_admin_bit(element *sl, uint32_t func, int32_t p)
{
    uint32_t v = 0;
    // The -1 lets setters fail a SET_OP_CHECK on a missing row, while a commit treats it as "not
    // set", because they compare against 1 for a conflict.
    if (bitGet(sl, func, p, &v, GET_OP_ADMIN) != 0)
        return -1;
    return v ? 1 : 0;
}

bool fz_sniffer(element *sl, int32_t p)
{
    // A missing row counts as not being a sniffer.
    return fz_admin_bit(sl, PORT_SNIFFER, p) == 1;
}

uint32_t fz_vector(element *sl, int32_t p)
{
    // A failed read leaves 0, so the caller sees it as a vector without any bits.
    uint32_t v = 0;
    bitGet(sl, FJW10G_PORT_LIN_VECTOR, p, &v, GET_OP_ADMIN);
    return v;
}

// The target of the configured zone from PORT_ZONE: 0 for none.
int32_t fz_zone_target(element *sl, int32_t p)
{
    uint32_t reg = FZ_ZONE_NONE;
    // The register holds target - 1: 2 means port 3. FZ_ZONE_NONE and any other value past the
    // last port both come back as 0.
    if (bitGet(sl, FJW10G_PORT_ZONE, p, &reg, GET_OP_ADMIN) != 0 || reg >= FJW10G_PORTS)
        return 0;
    return static_cast<int32_t>(reg) + 1;
}

// The common head of the setters: manageability, then the mode.
int fz_setter_refused(element *sl, bool refuse_multicast)
{
    // Setters call this before they answer SET_OP_SUPPORTED, so the answer to "is this settable"
    // depends on manageability and, where asked for, on multicast mode.
    if (!is_manageable(sl))
        return CSL_REFUSED;
    if (refuse_multicast && fjw10g_mode(sl) == FJW10G_MODE_MULTICAST)
        return CSL_REFUSED;
    return 0;
}

// ---- zones ---------------------------------------------------------------------------------------

// Re-points old target o at itself and at port p, its vector without a zone
// of p's: the set mask gains o.
void fz_repoint_partner(element *sl, int32_t o, int32_t p, uint32_t *set)
{
    // For o = 2 and p = 1 this is 0x20 | 0x01 = 0x21: bit 5 is port 2's own bit, bit 0 names port
    // 1.
    const uint32_t v = fz_bit(o + FZ_VECTOR_SELF) | fz_bit(p - 1);
    bitSet(sl, FJW10G_PORT_LIN_VECTOR, o, v, SET_OP_COMMIT);
    sbmlog(LOG_DEBUG, nullptr, "%s: Set partner lin (%d %x)\n", ll_name(sl), static_cast<int>(o),
           static_cast<unsigned>(v));
    *set |= fz_bit(o - 1);
}

// Rewrites port p's LIN vector for new target t (0 for none), adjusts vectors of old partners, and
// collects two masks for FJW10G_SLOT_UNI_MASK. It has to run before vx520_fjw10g_zone_recompute,
// since the old zones are read from private memory and the recompute overwrites them.
void fz_commit_vectors(element *sl, int32_t p, int32_t t)
{
    uint32_t clear = 0, set = 0;
    const uint32_t pbit = fz_bit(p - 1);
    const uint32_t old = fz_vector(sl, p);
    // Still the previous target, because private memory has not been recomputed for this change
    // yet.
    const int32_t was = fz_zone(sl, FJW10G_PM_ZONE_ADMIN, p);
    uint32_t vector = 0;
    if (t == 0) {
        // When the zone is removed, the old target is re-pointed only if its own configured zone
        // leads back to p; otherwise its vector is left alone.
        if (was != 0 && fz_zone(sl, FJW10G_PM_ZONE_ADMIN, was) == p)
            fz_repoint_partner(sl, was, p, &set);
    } else {
        // The low nibble names the target and the high nibble the port itself: p = 1 to t = 2
        // gives 0x02 | 0x10 = 0x12.
        vector = fz_bit(t - 1) | fz_bit(p + FZ_VECTOR_SELF);
        // The vector can drop to 0 during this loop. With p = 2, t = 1 and port 1 holding 0x12,
        // the pass for port 1 finds port 2's bit 0x02, puts 0x01 in clear and zeroes vector, so
        // the later pass for port 2 compares against 0. With t above p, port p is compared before
        // the target has been looked at.
        for (int32_t i = 1; i <= FJW10G_PORTS; i++) {
            const uint32_t v = fz_vector(sl, i);
            sbmlog(LOG_DEBUG, nullptr, "%s: port %d lin vector %x\n", ll_name(sl), static_cast<int>(i),
                   static_cast<unsigned>(v));
            if (i == t && (v & pbit)) {
                // The target already points back here: a mutual pair needs no vector.
                clear |= fz_bit(t - 1);
                vector = 0;
            } else if (i == p && v != vector) {
                int32_t o = 0;
                // Takes the highest target bit of the old vector as the old target: 0x12 gives
                // port 2. Bits 4 and up are own-port bits and are not searched; a vector without
                // target bits leaves o at 0.
                for (int32_t b = FJW10G_PORTS - 1; b >= 0 && o == 0; b--)
                    if (v & fz_bit(b))
                        o = b + 1;
                if (o != 0 && fz_zone(sl, FJW10G_PM_ZONE_ADMIN, o) == p)
                    fz_repoint_partner(sl, o, p, &set);
                set |= pbit;
            } else if (v & pbit) {
                // A third port, neither p nor t, whose vector names p also gets its bit into the
                // set mask.
                set |= fz_bit(i - 1);
            }
        }
        // A port zoned to itself belongs in the clear mask, whatever the loop put into set for it.
        if (t == p) {
            set &= ~pbit;
            clear |= pbit;
        }
    }
    bitSet(sl, FJW10G_PORT_LIN_VECTOR, p, vector, SET_OP_COMMIT);
    sbmlog(LOG_DEBUG, nullptr, "Set lin (%d %x %x %d %d)\n", static_cast<int>(p), static_cast<unsigned>(vector),
           static_cast<unsigned>(old), static_cast<int>(t), static_cast<int>(was));
    // The vector itself is already written at this point; only the mask update is skipped.
    if (clear == 0 && set == 0)
        return;
    uint32_t uni = 0;
    bitGet(sl, FJW10G_SLOT_UNI_MASK, 0, &uni, GET_OP_ADMIN);
    sbmlog(LOG_DEBUG, nullptr, "the clr %x set %x, uni reg %x\n", static_cast<unsigned>(clear),
           static_cast<unsigned>(set), static_cast<unsigned>(uni));
    // The mask names run opposite to the register: bits in clear are switched on in the uni mask
    // and bits in set are switched off. A bit in both ends up off. With uni 0x1, clear 0x2 and set
    // 0x1 the result is 0x2.
    uni = ((uni | clear) & ~set) & FZ_LOW_NIBBLE;
    bitSet(sl, FJW10G_SLOT_UNI_MASK, 0, uni, SET_OP_COMMIT);
    sbmlog(LOG_DEBUG, nullptr, "the1 clr %x set %x, uni reg %x\n", static_cast<unsigned>(clear),
           static_cast<unsigned>(set), static_cast<unsigned>(uni));
}

// Validates a target given as ifindex, warns about risky but permitted combinations, and on commit
// updates vectors, cross-pair bit and PORT_ZONE before recomputing the zones. Anything but
// SET_OP_COMMIT stops after the checks without writing.
int fz_set_zone_ifindex(element *e, int32_t value, int set_op)
{
    element *sl = fz_slot(e);
    const int32_t p = e->id;
    if (int rc = fz_setter_refused(sl, true); rc != 0)
        return rc;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // A nonzero value must name this chassis and this slot. For 105002 the divisions give 105002 /
    // 100000 = 1 and 105 % 100 = 5, and the remainder by 1000 below gives port 2.
    if (value < 0 || (value != 0 && (value / FZ_IFINDEX_CHASSIS != loc_chassis(&sl->loc) ||
                                     (value / FZ_IFINDEX_SLOT) % FZ_IFINDEX_SLOTS != sl->id)))
        return CSL_REFUSED;
    const int32_t t = value % FZ_IFINDEX_SLOT;
    if (t > FJW10G_PORTS)
        return -1;
    const int32_t mode = fjw10g_mode(sl);
    // A zone onto the port itself is a loopback, so it gets the same caution as the loopback
    // setting when LIN is on. It is only a warning; the set goes on.
    if (t == p) {
        const int lin = fz_admin_bit(sl, PORT_LIN, p);
        if (lin < 0 && set_op == SET_OP_CHECK)
            return -1;
        if (lin == 1)
            fjw10g_message(e, FZ_LIN_LOOPBACK_CAUTION);
    } else if (t != 0 && mode == FJW10G_MODE_CONVERTER) {
        uint32_t mine = 0, theirs = 0;
        // The warning needs both protocols readable; a failed read skips it rather than failing
        // the set.
        if (bitGet(sl, PORT_PROTOCOL, p, &mine, GET_OP_ADMIN) == 0 &&
            bitGet(sl, PORT_PROTOCOL, t, &theirs, GET_OP_ADMIN) == 0 && mine != theirs)
            fjw10g_message(e, "Warning: Protocols DON'T match.\n");
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Has to come before the recompute below, which replaces the old target that this call looks
    // up.
    fz_commit_vectors(sl, p, t);
    to_port(e)->src_ifindex = static_cast<uint32_t>(value);
    if (mode == FJW10G_MODE_REDUNDANT)
        bitSet(sl, FJW10G_PORT_CROSS_PAIR, p, fz_crosses(t, p) ? 1 : 0, SET_OP_COMMIT);
    const uint32_t reg = t == 0 ? FZ_ZONE_NONE : static_cast<uint32_t>(t - 1);
    const int rc = bitSet(sl, FJW10G_PORT_ZONE, p, reg, SET_OP_COMMIT);
    sbmlog(LOG_DEBUG, nullptr, "Set zone (%d %x %x %d %d)\n", static_cast<int>(p), static_cast<unsigned>(reg),
           static_cast<unsigned>(fz_vector(sl, p)), static_cast<int>(t), static_cast<int>(rc));
    generic_reg_flush(sl);
    // Comes after the PORT_ZONE write because it derives the zones from that row. It runs even if
    // the write failed, so private memory follows whatever the row holds, and the caller still
    // gets rc.
    vx520_fjw10g_zone_recompute(sl);
    return rc;
}

// In multicast mode the answer is port 1 for any get_op. Otherwise the configured and effective
// zones come from private memory, as of the last recompute, and not from the module row.
int fz_get_zone_ifindex(element *e, int32_t *value, int get_op)
{
    element *sl = fz_slot(e);
    const int32_t p = e->id;
    const int32_t mode = fjw10g_mode(sl);
    if (mode == FJW10G_MODE_MULTICAST) {
        *value = fz_ifindex(sl, 1);
        return 0;
    }
    int32_t zone = 0;
    switch (get_op) {
    case GET_OP_ADMIN:
        zone = fz_zone(sl, FJW10G_PM_ZONE_ADMIN, p);
        break;
    case GET_OP_OPER:
        zone = fz_zone(sl, FJW10G_PM_ZONE_OPER, p);
        break;
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER:
        // Without configuration a port goes to its partner (1 to 2, 3 to 4); in redundant mode
        // there is no fixed zone. The recompute uses the same rule for an unmanaged slot.
        zone = mode == FJW10G_MODE_REDUNDANT ? 0 : fz_partner(p);
        break;
    default:
        return CSL_BAD_ARGUMENT;
    }
    *value = fz_ifindex(sl, zone);
    return 0;
}

// ---- redundancy ------------------------------------------------------------------------------------

int fz_set_select_link(element *e, int32_t value, int set_op)
{
    element *sl = fz_slot(e);
    const int32_t p = e->id;
    // Multicast needs no separate refusal here, as the next check admits redundant mode only.
    if (int rc = fz_setter_refused(sl, false); rc != 0)
        return rc;
    if (fjw10g_mode(sl) != FJW10G_MODE_REDUNDANT)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value != FZ_STANDBY && value != FZ_ACTIVE)
        return CSL_REFUSED;
    // A sniffer on either port takes the pair out of redundancy, so both are checked before a
    // switchover. CSL_REFUSED_NOW tells this passing state from a value or mode that is refused
    // outright.
    for (int32_t q : {p, fz_partner(p)}) {
        if (fz_sniffer(sl, q)) {
            if (!in_poller())
                sbprintf(&e->msg, "Redundancy on this pair is disabled while port %d is Sniffer!\n",
                         static_cast<int>(q));
            return CSL_REFUSED_NOW;
        }
    }
    // Making a port standby is carried out as making its partner active. Standby on port 3 gives
    // active = 4 and cmd = 2 | 8 = 10; active on port 1 gives cmd = 1.
    const int32_t active = value == FZ_ACTIVE ? p : fz_partner(p);
    const uint32_t cmd = (p <= 2 ? FZ_SELECT_PAIR12 : FZ_SELECT_PAIR34) | (active % 2 == 0 ? FZ_SELECT_EVEN : 0);
    const int rc = bitSet(sl, PORT_ACTIVE_CHANNEL_A, 0, cmd, set_op);
    if (rc == 0 && set_op == SET_OP_COMMIT)
        generic_reg_flush(sl);
    return rc;
}

// Outside redundant mode the value is set to FZ_NOT_SUPPORTED even where an error code is
// returned. The recompute relies on this getter to find active ports, so a sniffer or a port
// without signal can't become another port's target through it.
int fz_get_select_link(element *e, int32_t *value, int get_op)
{
    element *sl = fz_slot(e);
    if (fjw10g_mode(sl) != FJW10G_MODE_REDUNDANT) {
        *value = FZ_NOT_SUPPORTED;
        if (get_op == GET_OP_DEFAULT)
            return CSL_NO_DEFAULT;
        if (get_op == GET_OP_JUMPER)
            return CSL_NO_VALUE;
        return 0;
    }
    if (fz_sniffer(sl, e->id)) {
        *value = FZ_NOT_SUPPORTED;
        return 0;
    }
    int32_t link = 0;
    // A port without signal is reported as standby before the default getter is asked. If getLink
    // itself fails, the default getter decides.
    if (to_port(e)->port_ops->getLink(e, &link) == 0 && link == FZ_NO_SIGNAL) {
        *value = FZ_STANDBY;
        return 0;
    }
    return default_port_get_select_link(e, value, get_op);
}

// ---- sniffer ---------------------------------------------------------------------------------------

int fz_get_sniffer(element *e, int32_t *value, int get_op)
{
    element *sl = fz_slot(e);
    if (!is_manageable(sl) || fjw10g_mode(sl) == FJW10G_MODE_MULTICAST)
        return CSL_NO_VALUE;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = FZ_OFF;
        return 0;
    }
    uint32_t v = 0;
    if (bitGet(sl, PORT_SNIFFER, e->id, &v, get_op) != 0)
        return CSL_NO_VALUE;
    *value = v ? FZ_ON : FZ_OFF;
    return 0;
}

// Refuses a sniffer next to loopback or next to a sniffer partner in redundant mode, then on
// commit changes pair redundancy, the cross-pair bit and the sniffer bit. It does not recompute
// the zones; the effective targets follow at the next vx520_fjw10g_zone_recompute.
int fz_set_sniffer(element *e, int32_t value, int set_op)
{
    element *sl = fz_slot(e);
    const int32_t p = e->id;
    if (int rc = fz_setter_refused(sl, true); rc != 0)
        return rc;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value != FZ_ON && value != FZ_OFF)
        return CSL_REFUSED;
    const bool on = value == FZ_ON;
    const bool redundant = fjw10g_mode(sl) == FJW10G_MODE_REDUNDANT;
    const int32_t partner = fz_partner(p);
    // Only switching on can conflict, so switching off skips these checks.
    if (on) {
        const int loopback = fz_admin_bit(sl, PORT_LOOPBACK, p);
        if (loopback < 0 && set_op == SET_OP_CHECK)
            return -1;
        if (loopback == 1) {
            fjw10g_message(e, "Sniffer not allowed while Loopback is ON.\n");
            return CSL_REFUSED_NOW;
        }
        if (redundant && fz_sniffer(sl, partner)) {
            if (!in_poller())
                sbprintf(&e->msg, "Sniffer on this port not allowed while Sniffer on port %d is ON!\n",
                         static_cast<int>(partner));
            return CSL_REFUSED_NOW;
        }
    }
    if (set_op != SET_OP_COMMIT)
        return bitSet(sl, PORT_SNIFFER, p, on ? 1 : 0, set_op);
    if (on) {
        int32_t select = 0;
        // Must be asked before the sniffer bit is written: once it is set, fz_get_select_link
        // answers FZ_NOT_SUPPORTED and the warning about an active port would not appear.
        if (redundant && fz_get_select_link(e, &select, GET_OP_OPER) == 0 && select == FZ_ACTIVE) {
            fjw10g_message(e, "CAUTION: This is an ACTIVE port!! \n");
            sbmlog(LOG_ERR, nullptr,
                   "CAUTION: This is an ACTIVE port!! Designating it as a Sniffer will affect traffic!\n");
        }
        if (fz_admin_bit(sl, PORT_LIN, p) == 1)
            fjw10g_message(e, FZ_LIN_IGNORED);
        if (redundant) {
            if (!in_poller())
                sbprintf(&e->msg, "Ports %d and %d will not be redundant while port %d is SNIFFER!\n",
                         static_cast<int>(p), static_cast<int>(partner), static_cast<int>(p));
            sbmlog(LOG_WARNING, nullptr, "Ports %d and %d will not be redundant while port %d is SNIFFER!\n",
                   static_cast<int>(p), static_cast<int>(partner), static_cast<int>(p));
        }
    }
    if (redundant) {
        // The pair loses its redundancy while the sniffer is on and gets it back when it goes off.
        // This is flushed on its own, ahead of the sniffer bit.
        bitSet(sl, FJW10G_SLOT_PAIR_REDUNDANT, p, on ? 0 : 1, SET_OP_COMMIT);
        generic_reg_flush(sl);
    }
    if (on) {
        // Outside redundant mode the bit is set regardless of the zone. In redundant mode it
        // follows the configured zone: port 1 to 2 sums to 3 and gives 0, port 1 to 3 sums to 4
        // and gives 1.
        const bool cross = !redundant || fz_crosses(fz_zone(sl, FJW10G_PM_ZONE_ADMIN, p), p);
        bitSet(sl, FJW10G_PORT_CROSS_PAIR, p, cross ? 1 : 0, SET_OP_COMMIT);
    }
    const int rc = bitSet(sl, PORT_SNIFFER, p, on ? 1 : 0, SET_OP_COMMIT);
    generic_reg_flush(sl);
    return rc;
}

// ---- LIN and loopback ------------------------------------------------------------------------------

int fz_set_lin(element *e, int32_t value, int set_op)
{
    element *sl = fz_slot(e);
    const int32_t p = e->id;
    if (int rc = fz_setter_refused(sl, true); rc != 0)
        return rc;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value == FZ_ON) {
        const int loopback = fz_admin_bit(sl, PORT_LOOPBACK, p);
        const int sniffer = fz_admin_bit(sl, PORT_SNIFFER, p);
        // An unreadable row fails the check phase only; a commit goes on as if that setting were
        // off.
        if ((loopback < 0 || sniffer < 0) && set_op == SET_OP_CHECK)
            return -1;
        if (loopback == 1)
            fjw10g_message(e, FZ_LIN_LOOPBACK_CAUTION);
        if (sniffer == 1)
            fjw10g_message(e, FZ_LIN_IGNORED);
    }
    return default_port_set_lin(e, value, set_op);
}

// An unmanageable slot is answered from the jumper setting whatever get_op asks for. A row that
// can't be read yields FZ_NOT_SUPPORTED with return code 0, not an error.
int fz_get_lin(element *e, int32_t *value, int get_op)
{
    element *sl = fz_slot(e);
    const int32_t mode = fjw10g_mode(sl);
    if (mode == FJW10G_MODE_MULTICAST) {
        *value = FZ_NOT_SUPPORTED;
        return CSL_NO_VALUE;
    }
    int kind = is_manageable(sl) ? get_op : GET_OP_JUMPER;
    int32_t idx = e->id;
    // In redundant mode the default and jumper values of all ports are taken from port 1's row;
    // configured and operational reads keep the port's own row.
    if (mode == FJW10G_MODE_REDUNDANT && (kind == GET_OP_DEFAULT || kind == GET_OP_JUMPER))
        idx = 1;
    uint32_t v = 0;
    if (bitGet(sl, PORT_LIN, idx, &v, kind) != 0) {
        *value = FZ_NOT_SUPPORTED;
        return 0;
    }
    *value = v ? FZ_ON : FZ_OFF;
    return 0;
}

// LIN only draws the caution, but a sniffer port is refused with CSL_REFUSED_NOW, matching the
// refusal of a sniffer on a looped port in fz_set_sniffer.
int fz_set_loopback(element *e, int32_t value, int set_op)
{
    element *sl = fz_slot(e);
    const int32_t p = e->id;
    if (int rc = fz_setter_refused(sl, true); rc != 0)
        return rc;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value == FZ_ON) {
        const int lin = fz_admin_bit(sl, PORT_LIN, p);
        const int sniffer = fz_admin_bit(sl, PORT_SNIFFER, p);
        if ((lin < 0 || sniffer < 0) && set_op == SET_OP_CHECK)
            return -1;
        if (lin == 1)
            fjw10g_message(e, FZ_LIN_LOOPBACK_CAUTION);
        if (sniffer == 1) {
            fjw10g_message(e, "Loopback not allowed while port is SNIFFER.\n");
            return CSL_REFUSED_NOW;
        }
    }
    return default_port_set_loopback(e, value, set_op);
}

// The caller's get_op is ignored: multicast mode reads the operational value, a manageable port
// the configured one, and otherwise the jumper value is used.
int fz_get_loopback(element *e, int32_t *value, int)
{
    element *sl = fz_slot(e);
    int kind = GET_OP_JUMPER;
    if (fjw10g_mode(sl) == FJW10G_MODE_MULTICAST)
        kind = GET_OP_OPER;
    else if (is_manageable(e))
        kind = GET_OP_ADMIN;
    return default_port_get_loopback(e, value, kind);
}

}  // namespace

// Derives both zone tables in two passes: first each port's own target, then, in redundant mode,
// the active port of the opposite pair. It must run after PORT_ZONE changes, and the setters see
// its results as the "old" zones on their next commit.
void vx520_fjw10g_zone_recompute(element *sl)
{
    SB_ASSERT(sl->type == ELEMENT_SLOT);
    if (!sl->pmem || sl->pmem->nregs < FJW10G_PMEM_SIZE)
        return;  // a plug-in that failed before its private memory
    const bool redundant = fjw10g_mode(sl) == FJW10G_MODE_REDUNDANT;
    const bool managed = is_manageable(sl);
    // Marks sniffer ports whose own target must survive the second pass. Index 0 is unused, since
    // ports count from 1.
    bool own_route[FJW10G_PORTS + 1] = {};
    for (int32_t p = 1; p <= FJW10G_PORTS; p++) {
        int32_t oper = 0, admin = 0;
        if (!managed) {
            // An unmanaged slot ignores PORT_ZONE and uses the fixed layout, the same one
            // fz_get_zone_ifindex gives as default.
            oper = redundant ? 0 : fz_partner(p);
            admin = oper;
        } else {
            const int32_t z = fz_zone_target(sl, p);
            // In redundant mode a port that is not a sniffer keeps oper at 0 here; it gets a
            // target only if the second pass finds an active port in the other pair. The
            // configured zone is recorded either way.
            if (!redundant) {
                oper = z;
            } else if (fz_sniffer(sl, p)) {
                oper = z;
                // A sniffer on port 1 aimed at port 2 sums to 3 and keeps its target. Aimed at
                // port 3 it sums to 4, so the second pass may replace the target with the active
                // port of the other pair.
                own_route[p] = !(z + p >= 4 && z + p <= 6);
            }
            admin = z;
        }
        fz_set_zone(sl, FJW10G_PM_ZONE_OPER, p, oper);
        fz_set_zone(sl, FJW10G_PM_ZONE_ADMIN, p, admin);
    }
    if (!redundant)
        return;
    // With port 2 active, first is 3 and ports 3 and 4 get effective target 2; with port 3 active,
    // ports 1 and 2 get 3. Only the effective table is touched, so the configured zones stay
    // readable. Should both ports of a pair report active, the higher one wins.
    for (int32_t a = 1; a <= FJW10G_PORTS; a++) {
        element *port = sl->children_map[a];
        int32_t select = 0;
        // Absent ports are skipped, as are ports whose select link can't be read or isn't active,
        // which includes sniffers.
        if (!port || fz_get_select_link(port, &select, GET_OP_OPER) != 0 || select != FZ_ACTIVE)
            continue;
        const int32_t first = a <= 2 ? 3 : 1;
        for (int32_t q = first; q <= first + 1; q++)
            if (!own_route[q])
                fz_set_zone(sl, FJW10G_PM_ZONE_OPER, q, a);
    }
}

// In redundant mode LIN and loopback put any two ports into one group, and the protocol does so in
// redundant and multicast mode, without looking at a and b. Other combinations are left to the
// default rule.
int vx520_fjw10g_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    const int32_t mode = fjw10g_mode(parent);
    if ((tag == FZ_TAG_LOOPBACK || tag == FZ_TAG_LIN) && mode == FJW10G_MODE_REDUNDANT)
        return 1;
    if (tag == FZ_TAG_PROTO && (mode == FJW10G_MODE_REDUNDANT || mode == FJW10G_MODE_MULTICAST))
        return 1;
    return default_slot_kid_same_group(parent, tag, a, b);
}

// Sets only the zone, select link, sniffer, LIN and loopback entries. getLink is not among them,
// yet fz_get_select_link calls it through port_ops, so the table needs that entry from elsewhere.
void vx520_fjw10g_zone_ops_fill(PortOps *ops)
{
    ops->getZoneIfIndex = fz_get_zone_ifindex;
    ops->setZoneIfIndex = fz_set_zone_ifindex;
    ops->getSelectLink = fz_get_select_link;
    ops->setSelectLink = fz_set_select_link;
    ops->getSniffer = fz_get_sniffer;
    ops->setSniffer = fz_set_sniffer;
    ops->getLIN = fz_get_lin;
    ops->setLIN = fz_set_lin;
    ops->getLoopback = fz_get_loopback;
    ops->setLoopback = fz_set_loopback;
}
