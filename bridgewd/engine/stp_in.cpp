// Spanning-tree engine API: instances and ports, configuration, events,
// state queries, tag-based instance checks and the test entry points.
#include "bridgewd/engine/stp_in.h"

#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"
#include "bridgewd/engine/transmit.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <syslog.h>
#include <utility>

namespace {

// Highest tag the tag loops look at. They run from 1 up to and including this value, so a higher
// tag is neither checked, reserved nor freed by them.
constexpr int STP_IN_MAX_TAG = 100;
// Lies above the 12-bit range of VLAN ids, so it cannot be mistaken for a real tag.
constexpr uint16_t STP_IN_ANY_TAG = 32768;  // designated tag meaning "any"
constexpr uint32_t STP_IN_EVENT_WRAP = 100;

// What an existing instance is set back to on a second create, and what a
// get compares with.
constexpr int32_t STP_DEF_PRIORITY = 32768;
constexpr int32_t STP_DEF_MAX_AGE = 20;
constexpr int32_t STP_DEF_HELLO_TIME = 2;
constexpr int32_t STP_DEF_FORWARD_DELAY = 15;
constexpr int32_t STP_DEF_FORCE_VERSION = 2;
constexpr int32_t STP_HOLD_TIME = 3;

// Must stay a power of two: the set path rounds a priority down by masking its low bits.
constexpr int32_t STP_PRIORITY_STEP = 4096;
// Fifteen steps of 4096, the highest multiple that fits the 16-bit bridge priority.
constexpr uint32_t STP_MAX_BRIDGE_PRIORITY = 61440;
// Fifteen steps of 16. Shifted left by 8 it gives 61440, which leaves the low byte of the 16-bit
// port identifier for the port number.
constexpr uint32_t STP_MAX_PORT_PRIORITY = 240;
constexpr int32_t STP_PORT_PRIORITY_STEP = 16;
constexpr int STP_PORT_PRIORITY_SHIFT = 8;
constexpr uint32_t STP_MAX_PORT_PATH_COST = 200000000;

// Port defaults a get compares with.
constexpr int32_t STP_DEF_PORT_PRIORITY = 128;
constexpr int32_t STP_DEF_P2P = 2;  // automatic
constexpr int32_t STP_P2P_FORCE_NO = 1;

// 802.3 header of a BPDU.
constexpr uint16_t STP_MAX_LEN8023 = 1500;
// Three LLC bytes and the four bytes of the shortest BPDU, a topology change notification.
constexpr uint16_t STP_MIN_LEN8023 = 7;
// Counted from the start of the frame. A frame of this length holds all the fields the header
// check reads.
constexpr size_t STP_HEADER_BYTES = BPDU_PROTOCOL + 2;  // through the protocol id
// Bytes up to and including the length field. The 802.3 length counts what follows them, so the
// two are added when compared with a frame's size.
constexpr size_t STP_MAC_HEADER = BPDU_LEN8023 + 2;

// Designated bridge priorities shown for ports that carry no vector.
constexpr uint16_t STP_NONSTP_DESIGN_PRIO = 0x1111;
constexpr uint16_t STP_DISABLED_DESIGN_PRIO = 0xFFFF;

constexpr int STP_SHOW_MAX_PORTS = 3;
constexpr uint32_t STP_TRACE_BURST = 8;

// The engine lock for the whole of an entry point.
class stp_in_lock {
public:
    // Declared near the top of an entry point, so the destructor releases the lock on the early
    // returns too. Both ends go through the current engine, so an engine scope must not begin or
    // end between them. Not copyable, as a copy would release the lock twice.
    stp_in_lock() { stp_out_get_semaphore(__FILE__, __LINE__); }
    ~stp_in_lock() { stp_out_release_semaphore(__FILE__, __LINE__); }
    stp_in_lock(const stp_in_lock &) = delete;
    stp_in_lock &operator=(const stp_in_lock &) = delete;
};

stp_engine *stp_in_ctx()
{
    return stp_engine_current();
}

// Notes the kind of the latest event and counts events from 0 to 99, after which the count starts
// again at 0. Both fields belong to the shared engine, so callers take the lock first.
void stp_in_event(uint32_t kind)
{
    stp_engine *e = stp_in_ctx();
    e->tev = kind;
    e->nev = (e->nev + 1) % STP_IN_EVENT_WRAP;
}

// Ports are numbered from 1. The lower bound is tested first, so a negative index is refused
// before the cast could turn it into a large unsigned number.
bool stp_in_port_valid(int port_index)
{
    return port_index >= 1 && static_cast<uint32_t>(port_index) <= stp_in_ctx()->max_port;
}

// ---- bitmaps --------------------------------------------------------------------

void stp_in_bmp_or(port_bitmap *dst, const port_bitmap *src)
{
    for (int i = 0; i < STP_BITMAP_WORDS; i++)
        dst->part[i] |= src->part[i];
}

void stp_in_bmp_and(port_bitmap *dst, const port_bitmap *src)
{
    for (int i = 0; i < STP_BITMAP_WORDS; i++)
        dst->part[i] &= src->part[i];
}

void stp_in_bmp_and_not(port_bitmap *dst, const port_bitmap *src)
{
    for (int i = 0; i < STP_BITMAP_WORDS; i++)
        dst->part[i] &= ~src->part[i];
}

bool stp_in_bmp_equal(const port_bitmap *a, const port_bitmap *b)
{
    // Compares the whole word array, so a stray bit above max_port would make two bitmaps differ.
    return !memcmp(a->part, b->part, sizeof a->part);
}

// first..last, in either order, clipped to the ports that exist.
port_bitmap stp_in_port_range_bmp(int first, int last)
{
    // With max_port 4, a call with 5 and 3 is swapped to 3..5 and clipped to ports 3 and 4. A
    // range wholly outside the existing ports gives an empty bitmap.
    if (first > last)
        std::swap(first, last);
    port_bitmap bmp{};
    int top = static_cast<int>(stp_in_ctx()->max_port);
    for (int i = std::max(first, 1); i <= std::min(last, top); i++)
        stp_bmp_set(&bmp, i);
    return bmp;
}

// Returns a zeroed, hence empty, bitmap. Callers need no null check, since a failed allocation
// ends the process in stp_in_fatal.
port_bitmap *stp_in_alloc_bmp()
{
    auto *bmp = static_cast<port_bitmap *>(calloc(1, sizeof(port_bitmap)));
    if (!bmp)
        stp_in_fatal("malloc", "Can't alloc for ports", -6);
    return bmp;
}

stp_tags *stp_in_alloc_tags()
{
    auto *tags = static_cast<stp_tags *>(calloc(1, sizeof(stp_tags)));
    if (!tags)
        stp_in_fatal("malloc", "Can't alloc for tags", -6);
    return tags;
}

// ---- finding ----------------------------------------------------------------------

stpm *stp_in_find_stpm(int vlan_id)
{
    // Instance 0 is found the same way. It is the one that holds the ports no other instance has
    // claimed, so many callers ask for it by that id and must allow for its absence.
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next)
        if (s->vlan_id == static_cast<uint32_t>(vlan_id))
            return s;
    return nullptr;
}

stp_port *stp_in_find_port(stpm *s, int port_index)
{
    for (stp_port *p = s->ports; p; p = p->next)
        if (p->port_index == static_cast<uint32_t>(port_index))
            return p;
    return nullptr;
}

stpm *stp_in_find_stpm_by_port(int port_index)
{
    // Looks at the bitmap and not at the port list, so a port that belongs to the instance but is
    // not present now still finds it. Tag-based instances are passed over.
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next)
        if (s->type == STP_PORT_BASED && s->ports_bmp && stp_bmp_has(s->ports_bmp, port_index))
            return s;
    return nullptr;
}

stpm *stp_in_find_stpm_by_tag(int tag)
{
    // The admin state is not looked at: a disabled instance that lists the tag is found too.
    // Callers that care test the state themselves.
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next)
        if (s->type == STP_TAG_BASED && s->tags && UI_TAGS_get_tag(s->tags, tag))
            return s;
    return nullptr;
}

// ---- instances and their ports --------------------------------------------------------

void stp_in_show(const char *label, const port_bitmap *ports)
{
    stp_out().show_bmp(label, ports);
}

// Tells whether ports may belong to s next to what other instances hold. Port-based against
// port-based and port-based against enabled tag-based are conflicts; two tag-based instances may
// share ports, because their tags keep them apart. The first conflict found ends the search.
int stp_in_check_ports_overlapping(const port_bitmap *ports, stpm *s)
{
    for (stpm *o = STP_stpm_get_the_list(); o; o = o->next) {
        // Instance 0 gives up its ports to whoever claims them, so it is no conflict. The id test
        // also skips s itself, which is already in the list when a create or an enable asks.
        if (o->vlan_id == 0 || o->vlan_id == s->vlan_id)
            continue;
        // A tag-based instance takes its ports out of instance 0 when it is enabled, so until then
        // its bitmap is no claim.
        if (o->type == STP_TAG_BASED && o->admin_state != STP_ENABLED)
            continue;
        if (!o->ports_bmp)
            continue;
        // Works on a copy, because the AND writes into its first operand and the caller's bitmap
        // must stay whole for the next instance.
        port_bitmap shared = *ports;
        stp_in_bmp_and(&shared, o->ports_bmp);
        if (stp_bmp_is_empty(&shared))
            continue;
        if (s->type == STP_PORT_BASED &&
            (o->type == STP_PORT_BASED || o->type == STP_TAG_BASED)) {
            sbmlog(LOG_DEBUG, nullptr, "Overl. with inst. #%d\n", static_cast<int>(o->vlan_id));
            stp_in_show("  ports ", &shared);
            return STP_Ports_Ovellapping;
        }
        if (s->type == STP_TAG_BASED && o->type == STP_PORT_BASED)
            return STP_Ports_Ovellapping;
    }
    return STP_OK;
}

// Deletes the instance's ports that are in ports; with clear they also
// leave its bitmap.  The number deleted.
int stp_in_drop_ports(stpm *s, const port_bitmap *ports, bool clear)
{
    // A null instance is accepted, so callers can pass the result of a search for instance 0
    // straight in.
    if (!s || !s->ports_bmp)
        return 0;
    // Clearing the bitmap ends the instance's claim to the ports. Without it the claim stays while
    // the port records go, and stp_in_insert_ports can later bring the ports back to the same
    // instance.
    if (clear)
        stp_in_bmp_and_not(s->ports_bmp, ports);
    int dropped = 0;
    for (stp_port *p = s->ports; p;) {
        // Read before the delete, after which p must not be touched.
        stp_port *next = p->next;
        if (stp_bmp_has(ports, static_cast<int>(p->port_index))) {
            STP_port_delete(p);
            dropped++;
        }
        p = next;
    }
    return dropped;
}

// Gives ports to an instance, creating the present ones it lacks.  0 when
// there is nothing to give or no such instance, else 1.  The caller's name
// only documents the call.
int stp_in_add_ports(int vlan_id, const port_bitmap *ports, const char * /*caller*/)
{
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!ports || !s)
        return 0;
    // A port-based instance created without ports gets its bitmap now.
    if (!s->ports_bmp)
        s->ports_bmp = stp_in_alloc_bmp();
    // The bitmap takes all the given ports, also those not present now. They get a record when
    // stp_in_insert_ports reports them.
    stp_in_bmp_or(s->ports_bmp, ports);
    const stp_engine *e = stp_in_ctx();
    for (int i = 1; i <= static_cast<int>(e->max_port); i++) {
        // Three reasons to pass over a port: it is not present, it was not asked for, or the
        // instance already has it. The last makes a repeated call harmless, with no second record
        // for a port.
        if (!stp_bmp_has(&e->present_ports, i) || !stp_bmp_has(ports, i) ||
            stp_in_find_port(s, i))
            continue;
        stp_port *p = STP_port_create(s, i);
        if (!p) {
            sbmlog(LOG_DEBUG, nullptr, "can't create port %d in %s\n", i, "_Stp_in_add_ports");
            // One port that cannot be created does not stop the others, and the result is still 1.
            continue;
        }
        // Ports of an enabled instance must join the running protocol now. In other states the
        // record is left as created.
        if (s->admin_state == STP_ENABLED)
            STP_port_init(p, s, 1);
    }
    return 1;
}

// Sends the state of the ports of port-based instances to the hardware again. It follows a switch
// of the hardware mode, when the first tag-based instance is enabled or the last one disabled.
void stp_in_reset_port_states()
{
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next) {
        if (s->type != STP_PORT_BASED)
            continue;
        for (stp_port *p = s->ports; p; p = p->next) {
            // Forwarding is the answer unless the instance is enabled and the port does not
            // forward yet. A port of a disabled instance therefore passes traffic, while in an
            // enabled one learn decides between learning and blocking.
            int state = STP_PORT_FORWARDING;
            if (s->admin_state == STP_ENABLED && !p->forward)
                state = p->learn ? STP_PORT_LEARNING : STP_PORT_BLOCKING;
            stp_out().set_port_state(static_cast<int>(p->port_index), nullptr, state,
                                     "reset_port_states");
        }
    }
}

// Follows the ports of a tag-based instance's VLANs (none in this system).
void stp_in_tb_pre_enable(stpm *s, const char * /*caller*/)
{
    sbmlog(LOG_DEBUG, nullptr, "_stp_in_tb_pre_enable\n");
    port_bitmap vlan_ports{};
    // The VLANs' ports replace the bitmap and are not merged into it, so a port that left the
    // VLANs also leaves the instance. After this call ports_bmp is not null, which callers rely
    // on.
    stp_out().get_vlans_ports(s->tags, &vlan_ports);
    if (!s->ports_bmp)
        s->ports_bmp = stp_in_alloc_bmp();
    *s->ports_bmp = vlan_ports;
    const stp_engine *e = stp_in_ctx();
    for (int i = 1; i <= static_cast<int>(e->max_port); i++) {
        // Brings the port records into line with the new bitmap: a record without a bit is
        // deleted, a bit without a record gets one, and the remaining ports keep their state
        // untouched.
        if (!stp_bmp_has(&e->present_ports, i))
            continue;
        stp_port *p = stp_in_find_port(s, i);
        if (p && !stp_bmp_has(&vlan_ports, i)) {
            sbmlog(LOG_DEBUG, nullptr, "del port %s from '%s'\n", p->port_name, s->name);
            STP_port_delete(p);
        } else if (!p && stp_bmp_has(&vlan_ports, i)) {
            p = STP_port_create(s, i);
            if (p)
                sbmlog(LOG_DEBUG, nullptr, "add port %s to '%s' \n", p->port_name, s->name);
            else
                sbmlog(LOG_DEBUG, nullptr, "can't create port %d in _Stp_in_tb_pre_enable\n", i);
        }
    }
    // Zero means that no tag was set. An explicit tag is kept, so a refresh after a VLAN change
    // does not lose the configuration.
    if (!s->adminDesignatedTxTag)
        s->adminDesignatedTxTag = STP_IN_ANY_TAG;
    if (!s->adminDesignatedRxTag)
        s->adminDesignatedRxTag = STP_IN_ANY_TAG;
}

// The checks a tag-based instance passes before it is enabled.
int stp_in_tb_check_enable(stpm *s)
{
    if (!stp_out().is_vlan_mode())
        return STP_Invalid_Vlan_Mode;
    // A copy, empty when there is no bitmap, so the checks below need no null test.
    port_bitmap own_ports{};
    if (s->ports_bmp)
        own_ports = *s->ports_bmp;
    // Ports of the first live tag. The tags after it are compared with this bitmap, since the
    // VLANs of one instance must all have the same tagged ports.
    port_bitmap first{};
    bool have_first = false;
    for (int tag = 1; tag <= STP_IN_MAX_TAG; tag++) {
        if (!s->tags || !UI_TAGS_get_tag(s->tags, tag))
            continue;
        // Tag 1 is taken as alive without asking. Other tags that have no live VLAN do not count
        // in the comparison.
        if (tag > 1 && !stp_out().is_tag_alive(tag))
            continue;
        port_bitmap vlan_ports{};
        stp_out().get_tagged_vlan_ports(tag, &vlan_ports);
        if (!have_first) {
            have_first = true;
            first = vlan_ports;
            port_bitmap selected{};
            // Reduces the instance's own ports to the tagged ones, so that both sides of the
            // comparison hold the same kind of port.
            stp_out().select_tagged_ports(&own_ports, &selected);
            if (!stp_in_bmp_equal(&selected, &vlan_ports))
                return STP_Different_Ports_With_Old_Tags;
        } else if (!stp_in_bmp_equal(&first, &vlan_ports)) {
            return STP_Different_Ports_With_New_Tags;
        }
        // A tag that is the operational receive or transmit tag of another enabled tag-based
        // instance may not be used here as well, or BPDUs with that tag would match two instances.
        for (stpm *o = STP_stpm_get_the_list(); o; o = o->next) {
            if (o == s || o->type != STP_TAG_BASED || o->admin_state != STP_ENABLED)
                continue;
            if (o->operDesignatedRxTag == tag || o->operDesignatedTxTag == tag) {
                sbmlog(LOG_DEBUG, nullptr, "tag=%d is operDesignatedRxTag for id=%d\n", tag,
                       static_cast<int>(o->vlan_id));
                return STP_Tag_May_Not_Be_Moved_Here;
            }
        }
    }
    int rc = stp_in_check_ports_overlapping(&own_ports, s);
    if (rc) {
        sbmlog(LOG_DEBUG, nullptr, "check_ports_overlapping failed\n");
        return rc;
    }
    // Comes last, after all the checks, so a refused enable takes no ports away from instance 0.
    stp_in_drop_ports(stp_in_find_stpm(0), &own_ports, true);
    return STP_OK;
}

// Changes the admin state and does what a tag-based instance needs around it. A port-based one is
// done once STP_stpm_enable succeeds. For a tag-based one, enabling runs the checks and takes the
// ports from instance 0, and disabling gives them back. The caller holds the lock, and asking for
// the state already in force does nothing and succeeds.
int stp_in_stpm_enable(stpm *s, uint32_t admin_state)
{
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;
    if (admin_state == s->admin_state)
        return STP_OK;
    sbmlog(LOG_DEBUG, nullptr, "%sable RSTP instance #%d type=%d\n",
           admin_state == STP_ENABLED ? "En" : "Dis", static_cast<int>(s->vlan_id),
           static_cast<int>(s->type));
    int rc = STP_stpm_enable(s, admin_state);
    if (rc) {
        sbmlog(LOG_DEBUG, nullptr, "stp_stpm_enable(%s) failed: %s\n", s->name,
               stp_in_get_error_explanation(rc));
        return rc;
    }
    if (s->type == STP_PORT_BASED)
        return STP_OK;
    if (s->type != STP_TAG_BASED)
        return STP_Invalid_Instance_Type;

    stp_engine *e = stp_in_ctx();
    if (admin_state == STP_ENABLED) {
        rc = stp_in_tb_check_enable(s);
        if (rc)
            return rc;
        // The hardware is switched when the count leaves zero, and back when it returns to zero.
        // With two tag-based instances enabled in turn, the second just raises the count from 1 to
        // 2. The port states are sent again after each switch.
        if (!e->tb_enabled) {
            stp_out().set_hardware_mode(1, "_stp_in_stpm_enable TB_STP");
            stp_in_reset_port_states();
        }
        e->tb_enabled++;
    } else {
        // The counterpart of the drop at the end of stp_in_tb_check_enable: instance 0 takes the
        // ports back.
        stp_in_add_ports(0, s->ports_bmp, "_Stp_in_stpm_enable");
        // The first test keeps the count from going below zero.
        if (e->tb_enabled && !--e->tb_enabled) {
            stp_out().set_hardware_mode(0, "_stp_in_stpm_enable TB_STP");
            stp_in_reset_port_states();
        }
    }
    return STP_OK;
}

// ---- configuration helpers --------------------------------------------------------------

void stp_in_fill_stpm_cfg(const stpm *s, stpm_cfg *cfg)
{
    // Fills cfg from the instance, with mask naming the values that differ from the defaults. The
    // designated tags are not filled in, so a caller that needs them adds them itself, as
    // stp_in_stpm_set_cfg does.
    cfg->vlan_id = s->vlan_id;
    cfg->uid_en = s->admin_state;
    cfg->type = s->type;
    snprintf(cfg->name, sizeof cfg->name, "%s", s->name);
    cfg->port_bmp = s->ports_bmp ? *s->ports_bmp : port_bitmap{};
    cfg->bridge_priority = s->BrId.prio;
    cfg->max_age = s->BrTimes.MaxAge;
    cfg->hello_time = s->BrTimes.HelloTime;
    cfg->forward_delay = s->BrTimes.ForwardDelay;
    cfg->force_version = static_cast<int32_t>(s->ForceVersion);
    // A constant, not a value of the instance; nothing here can configure it.
    cfg->hold_time = STP_HOLD_TIME;
    uint32_t mask = 0;
    if (s->admin_state != STP_DISABLED)
        mask |= BR_CFG_STATE;
    if (cfg->bridge_priority != STP_DEF_PRIORITY)
        mask |= BR_CFG_PRIO;
    if (cfg->max_age != STP_DEF_MAX_AGE)
        mask |= BR_CFG_AGE;
    if (cfg->hello_time != STP_DEF_HELLO_TIME)
        mask |= BR_CFG_HELLO;
    if (cfg->forward_delay != STP_DEF_FORWARD_DELAY)
        mask |= BR_CFG_DELAY;
    if (cfg->force_version != STP_DEF_FORCE_VERSION)
        mask |= BR_CFG_FORCE_VER;
    cfg->mask = mask;
}

// One bound of one timer field. The member pointer lets a single loop check different fields, and
// each field has a lower and an upper row with its own log line and error code.
struct stp_in_time_limit {
    int32_t stpm_cfg::*field;
    bool above;     // refused above bound, else below it
    int32_t bound;
    const char *line;
    int code;
};

// The bounds themselves are accepted: hello_time 1 to 10, max_age 6 to 40, forward_delay 4 to 30.
// The rows are tried in order, so with several bad values the first row that fails gives the error
// code.
constexpr stp_in_time_limit stp_in_time_limits[] = {
    {&stpm_cfg::hello_time, false, 1, "%d hello_time small\n", STP_Small_Hello_Time},
    {&stpm_cfg::hello_time, true, 10, "%d hello_time large\n", STP_Large_Hello_Time},
    {&stpm_cfg::max_age, false, 6, "%d max_age small\n", STP_Small_Max_Age},
    {&stpm_cfg::max_age, true, 40, "%d max_age large\n", STP_Large_Max_Age},
    {&stpm_cfg::forward_delay, false, 4, "%d forward_delay small\n", STP_Small_Forward_Delay},
    {&stpm_cfg::forward_delay, true, 30, "%d forward_delay large\n", STP_Large_Forward_Delay},
};

int stp_in_check_stpm_values(const stpm_cfg *cfg)
{
    // As an unsigned number a negative priority is far above the maximum, so this one test refuses
    // both ends.
    if (static_cast<uint32_t>(cfg->bridge_priority) > STP_MAX_BRIDGE_PRIORITY) {
        sbmlog(LOG_DEBUG, nullptr, "%d bridge_priority large\n",
               static_cast<int>(cfg->bridge_priority));
        return STP_Large_Bridge_Priority;
    }
    for (const stp_in_time_limit &l : stp_in_time_limits) {
        int32_t v = cfg->*l.field;
        if (l.above ? v > l.bound : v < l.bound) {
            sbmlog(LOG_DEBUG, nullptr, l.line, static_cast<int>(v));
            return l.code;
        }
    }
    // Widened so that no value in range can overflow.
    int64_t max_age = cfg->max_age;
    // The two relations of 802.1D between the timers. With the defaults, max_age 20 is at most 2 *
    // (15 - 1) = 28 and at least 2 * (2 + 1) = 6. Raising max_age alone to 30 fails the first, as
    // 30 > 28.
    if (max_age > 2 * (int64_t{cfg->forward_delay} - 1))
        return STP_Forward_Delay_And_Max_Age_Are_Inconsistent;
    if (max_age < 2 * (int64_t{cfg->hello_time} + 1))
        return STP_Hello_Time_And_Max_Age_Are_Inconsistent;
    return STP_OK;
}

// ---- events --------------------------------------------------------------------------------

void stp_in_clear_counters(stp_port *p)
{
    p->rx_cfg_bpdu_cnt = p->rx_rstp_bpdu_cnt = p->rx_tcn_bpdu_cnt = 0;
    p->tx_cfg_bpdu_cnt = p->tx_rstp_bpdu_cnt = p->tx_tcn_bpdu_cnt = 0;
}

const char *stp_in_abled(stp_bool on)
{
    return on ? "En" : "Dis";
}

// Takes a link change into one instance: sets the port's enabled flags, restarts its uptime and,
// when it comes up, clears the BPDU counters and reads the speed anew. In an enabled instance the
// port is also marked for role selection, which the caller then starts with STP_stpm_update.
void stp_in_port_set_enabled(stpm *s, int port_index, int enable)
{
    // In test mode ports are set by hand through the dbg calls, so link changes must not disturb
    // them.
    if (s->admin_state == STP_TEST)
        return;
    stp_port *p = stp_in_find_port(s, port_index);
    if (!p)
        return;
    p->lnkWhile = STP_EDGE_DELAY;
    if (p->adminNonStp && enable) {
        p->adminEnable = p->portEnabled = 1;
        if (p->edge->debug && s->admin_state == STP_ENABLED)
            sbmlog(LOG_DEBUG, nullptr, "Set portEnabled %sabled/%sabled nonStp port %s\n",
                   stp_in_abled(p->portEnabled), stp_in_abled(p->adminEnable), p->port_name);
    }
    p->uptime = 0;
    if (enable) {
        if (p->adminNonStp && p->edge->debug)
            sbmlog(LOG_DEBUG, nullptr, "clear BPDU counters on %sabled/%sabled nonStp port %s\n",
                   stp_in_abled(p->portEnabled), stp_in_abled(p->adminEnable), p->port_name);
        stp_in_clear_counters(p);
    }
    if (p->edge->debug && p->sttrans->debug)
        sbmlog(LOG_DEBUG, nullptr, "%s: Port %s became '%s' adminEdge=%c\n", s->name,
               p->port_name, enable ? "enable" : "disable", p->adminEdge ? 'Y' : 'N');
    p->adminEnable = p->portEnabled = enable ? 1 : 0;
    if (enable) {
        int factor = 1;
        p->operSpeed = static_cast<uint32_t>(stp_out().get_port_oper_speed(port_index, &factor));
        // The link may have come up with another duplex mode, so whether it is point-to-point has
        // to be worked out again.
        p->p2p_recompute = 1;
    }
    if (s->admin_state == STP_ENABLED) {
        // reselect asks for a new role selection, and clearing selected marks the present role as
        // out of date until that has run.
        p->reselect = 1;
        p->selected = 0;
    }
}

// Passes a received BPDU on to other ports of the instance, unchanged and with its whole header.
// Used when the instance is disabled, so that bridges on either side still see each other's BPDUs.
void stp_in_flood(stpm *s, stp_port *rx, int tag, const uint8_t *frame, size_t length)
{
    sbmlog(LOG_DEBUG, nullptr, "_stp_in_flood in %s (tag=%d rx_port=%d)\n", s->name, tag,
           static_cast<int>(rx->port_index));
    for (stp_port *p = s->ports; p; p = p->next) {
        // Sending the frame back where it came from would show the sender its own BPDU.
        if (p == rx)
            continue;
        if (p->adminNonStp)
            break;
        stp_out().tx_bpdu(static_cast<int>(p->port_index), tag, frame, length, 0);
        if (p->transmit->debug)
            sbmlog(LOG_DEBUG, nullptr, "_stp_in_flood   tx_port=%d\n",
                   static_cast<int>(p->port_index));
    }
}

// The instance a BPDU with this tag on this port belongs to.
stpm *stp_in_rx_instance(int tag, int port_index)
{
    // The most exact match comes first: a type 1 instance needs both the receive tag and the port.
    // The second pass goes by tag alone, and the fallback at the end goes by port alone and
    // ignores the tag.
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next)
        if (s->type == 1 && s->operDesignatedRxTag == tag && s->ports_bmp &&
            stp_bmp_has(s->ports_bmp, port_index))
            return s;
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next) {
        if (s->type != STP_TAG_BASED)
            continue;
        bool holds = s->tags && UI_TAGS_get_tag(s->tags, tag);
        // An instance whose receive tag is the wildcard takes the tags in its own list. Otherwise
        // the tag must equal its operational receive tag.
        if ((s->operDesignatedRxTag == STP_IN_ANY_TAG && holds) || s->operDesignatedRxTag == tag)
            return s;
    }
    return stp_in_find_stpm_by_port(port_index);
}

char stp_in_role_char(uint32_t role)
{
    // Indexed by the role number: 0 is blank, 1 to 5 are A, B, R, D and the dash. A number past
    // the table gives '?' in place of a read beyond the array.
    static const char chars[] = {' ', 'A', 'B', 'R', 'D', '-'};
    return role < sizeof chars ? chars[role] : '?';
}

// The test-mode instance with that id, or null (logged when it exists).
stpm *stp_in_test_stpm(int vlan_id)
{
    // A missing instance and one in another mode both give null, so callers cannot tell them
    // apart; the log line is written for the second case.
    stpm *s = stp_in_find_stpm(vlan_id);
    if (s && s->admin_state != STP_TEST) {
        sbmlog(LOG_DEBUG, nullptr, "Invalid mode=%d :(\n", static_cast<int>(s->admin_state));
        return nullptr;
    }
    return s;
}

// Runs a test-mode setter on the instance's ports in ports.
template <typename Fn>
int stp_in_dbg(int vlan_id, Fn fn)
{
    // The lock covers both the mode check and the setter, so the instance cannot leave test mode
    // or be deleted between them. No instance in test mode with that id gives STP_Another_Error,
    // and fn is not run.
    stp_in_lock lock;
    stpm *s = stp_in_test_stpm(vlan_id);
    if (!s)
        return STP_Another_Error;
    fn(s);
    return STP_OK;
}

void stp_in_sttx_ports(stpm *s, const port_bitmap *ports)
{
    // Starts from an empty set, so an instance without a bitmap transmits on no port, whatever the
    // caller asked for. Otherwise the request is cut down to the instance's own ports.
    s->sttx_ports = port_bitmap{};
    if (s->ports_bmp) {
        s->sttx_ports = *ports;
        stp_in_bmp_and(&s->sttx_ports, s->ports_bmp);
    }
}

void stp_in_refresh_tb(stpm *s, const char *caller)
{
    // The order matters: the first call may fill in the designated tags, and the recalculation has
    // to see them.
    stp_in_tb_pre_enable(s, caller);
    STP_stpm_recaclulate_designated_tags(s, caller);
}

}  // namespace

// ---- layer, instances and ports ------------------------------------------------

void stp_in_init(int max_port)
{
    // Sets up the current engine: the port limit, the free tags and the port bitmaps. The callback
    // table must be in place before, because present ports and link states are read through it.
    stp_engine *e = stp_in_ctx();
    // Clamped, so that later loops up to max_port stay within the port bitmaps. A negative count
    // gives no ports at all.
    e->max_port = static_cast<uint32_t>(std::clamp(max_port, 0, STP_MAX_PORTS));
    UI_TAGS_set_all(&e->free_tags);
    e->enabled_ports = port_bitmap{};
    e->present_ports = port_bitmap{};
    stp_out().get_all_ports_bmp(&e->present_ports);
    for (int i = 1; i <= static_cast<int>(e->max_port); i++)
        if (stp_out().get_port_link_status(i))
            stp_bmp_set(&e->enabled_ports, i);
    stp_out_init_semaphore(__FILE__, __LINE__);
}

void stp_in_set_mode(int active)
{
    stp_in_ctx()->active = static_cast<uint32_t>(active);
}

// Creates an instance, or sets an existing one back to its default values and returns
// STP_Instance_Had_Just_Been_Created. Ports matter for a port-based instance and tags for a
// tag-based one. A new instance whose initial configuration asks for it is enabled at the end.
// Failures while it is being built delete it again.
int stp_in_stpm_create(int vlan_id, const char *name, int type, const port_bitmap *ports,
                       const stp_tags *tags)
{
    sbmlog(LOG_DEBUG, nullptr, "--- Stp_in_stpm_create(%d, %s)\n", vlan_id, name ? name : "");
    stpm_cfg def{};
    stp_out().get_init_stpm_cfg(vlan_id, &def);
    stp_in_lock lock;
    stp_engine *e = stp_in_ctx();

    // Instance 0 has to be there first, since the others take their ports from it and hand them
    // back to it.
    if (vlan_id != 0 && !stp_in_find_stpm(0)) {
        sbmlog(LOG_DEBUG, nullptr, "STP_Invalid_Global_Mode\n");
        return STP_Invalid_Global_Mode;
    }
    if (type != STP_PORT_BASED && tags) {
        for (int tag = 1; tag <= STP_IN_MAX_TAG; tag++) {
            // Checked before anything is created, so a refusal has nothing to undo. A second
            // create with the same tags also ends here, because the first one took them out of
            // free_tags.
            if (UI_TAGS_get_tag(tags, tag) && !UI_TAGS_get_tag(&e->free_tags, tag)) {
                sbmlog(LOG_DEBUG, nullptr, "Tag %d is in usage :(\n", tag);
                return STP_Tags_Ovellapping;
            }
        }
    }

    int rc;
    stpm *s = stp_in_find_stpm(vlan_id);
    if (s) {
        rc = STP_Instance_Had_Just_Been_Created;
    } else {
        s = STP_stpm_create(vlan_id, name);
        if (!s)
            return STP_Cannot_Create_Instance;
        s->type = static_cast<uint32_t>(type);
        if (type == STP_PORT_BASED) {
            rc = STP_OK;
            // Without ports the instance is created with no bitmap; stp_in_add_ports allocates one
            // when it is given ports.
            if (ports) {
                // The instance is needed for its type and id, so the check can run only after it
                // was created, and a conflict has to delete it.
                rc = stp_in_check_ports_overlapping(ports, s);
                if (rc) {
                    STP_stpm_delete(s);
                    return rc;
                }
                s->ports_bmp = stp_in_alloc_bmp();
                *s->ports_bmp = *ports;
                for (int i = 1; i <= static_cast<int>(e->max_port); i++) {
                    // Ports that are not present stay in the bitmap without a record until they
                    // are inserted.
                    if (!stp_bmp_has(&e->present_ports, i) || !stp_bmp_has(ports, i))
                        continue;
                    if (!STP_port_create(s, i)) {
                        sbmlog(LOG_DEBUG, nullptr,
                               "can't create port %d in _Stp_create_instance\n", i);
                        STP_stpm_delete(s);
                        return STP_Cannot_Create_Port;
                    }
                }
                s->adminDesignatedRxTag = s->adminDesignatedTxTag = 1;
                s->operDesignatedRxTag = s->operDesignatedTxTag = 1;
                if (vlan_id != 0)
                    stp_in_drop_ports(stp_in_find_stpm(0), ports, true);
            }
        } else if (type == STP_TAG_BASED) {
            // A tag-based instance is defined by its tags, so a null list is refused.
            if (!tags) {
                STP_stpm_delete(s);
                return STP_Empty_Tag_List;
            }
            s->tags = stp_in_alloc_tags();
            // A private copy, so the caller's list may go away after the call. It must be in place
            // before the next line, which asks for the ports of these tags.
            UI_TAGS_copy(s->tags, tags);
            stp_in_tb_pre_enable(s, "_Stp_create_instance");
            rc = STP_OK;
        } else {
            sbmlog(LOG_DEBUG, nullptr, "Invalid type=%d for id=%d name=<%s>\n", type, vlan_id,
                   name ? name : "");
            STP_stpm_delete(s);
            return STP_Invalid_Instance_Type;
        }
    }

    // The id is added to the priority: with an initial priority of 32768, instance 5 gets 32773.
    // This gives instances of one bridge distinct bridge identifiers.
    s->BrId.prio = static_cast<uint16_t>(vlan_id + def.bridge_priority);
    s->BrTimes.MaxAge = STP_DEF_MAX_AGE;
    s->BrTimes.HelloTime = STP_DEF_HELLO_TIME;
    s->BrTimes.ForwardDelay = STP_DEF_FORWARD_DELAY;
    s->ForceVersion = STP_DEF_FORCE_VERSION;
    s->adminDesignatedRxTag = s->adminDesignatedTxTag = STP_IN_ANY_TAG;
    STP_stpm_recaclulate_designated_tags(s, "Stpm_create");
    // The tags leave the free set once the instance stands, so the failures above need not put
    // them back. stp_in_stpm_delete returns them.
    if (type != STP_PORT_BASED && tags)
        for (int tag = 1; tag <= STP_IN_MAX_TAG; tag++)
            if (UI_TAGS_get_tag(tags, tag))
                UI_TAGS_reset_tag(&e->free_tags, tag);

    // An instance that existed before has a code other than STP_OK here, so a second create does
    // not enable it.
    if (rc == STP_OK && def.uid_en == STP_ENABLED) {
        sbmlog(LOG_DEBUG, nullptr, "auto enable instance %d\n", vlan_id);
        rc = stp_in_stpm_enable(s, STP_ENABLED);
    }
    return rc;
}

int stp_in_stpm_delete(int vlan_id)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;
    // Disabled first, so that it no longer runs and a tag-based one has given its ports back and
    // left the count of enabled ones. If that fails, the instance is kept as it is.
    int rc = stp_in_stpm_enable(s, STP_DISABLED);
    if (rc)
        return rc;
    if (s->type == STP_PORT_BASED && s->ports_bmp) {
        // A port-based instance returns its ports here, since the disable does this just for
        // tag-based ones. Ports that are not present are left out.
        port_bitmap ports = *s->ports_bmp;
        stp_in_bmp_and(&ports, &stp_in_ctx()->present_ports);
        stp_in_add_ports(0, &ports, "Stp_in_stpm_delete");
    } else if (s->type == STP_TAG_BASED && s->tags) {
        // Makes the tags available to a later create. It must come before the delete, because the
        // list belongs to the instance.
        for (int tag = 1; tag <= STP_IN_MAX_TAG; tag++)
            if (UI_TAGS_get_tag(s->tags, tag))
                UI_TAGS_set_tag(&stp_in_ctx()->free_tags, tag);
    }
    STP_stpm_delete(s);
    return STP_OK;
}

// Makes a range of ports present and gives each to the instance whose bitmap has it. What no other
// instance claims goes to instance 0.
int stp_in_insert_ports(int first, int last)
{
    stp_in_lock lock;
    port_bitmap range = stp_in_port_range_bmp(first, last);
    // Must come first: stp_in_add_ports creates records just for ports that are marked present.
    stp_in_bmp_or(&stp_in_ctx()->present_ports, &range);
    sbmlog(LOG_DEBUG, nullptr, "stp_in_insert_ports(%d, %d):\n", first, last);
    stp_in_show("  new_ports: ", &range);

    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next) {
        if (s->vlan_id == 0 || !s->ports_bmp)
            continue;
        port_bitmap own = range;
        stp_in_bmp_and(&own, s->ports_bmp);
        if (stp_bmp_is_empty(&own))
            continue;
        sbmlog(LOG_DEBUG, nullptr, "add to id=%d:\n", static_cast<int>(s->vlan_id));
        stp_in_show("          new_ports: ", &own);
        // Taken out of the range, so a port goes to the first instance that claims it and does not
        // reach instance 0 as well. For ports 1 to 4 and an instance with 3 and 4, ports 1 and 2
        // remain.
        stp_in_bmp_and_not(&range, &own);
        stp_in_show("remain in new_ports: ", &range);
        // Machines of an instance that is not disabled must learn of its new ports; a disabled one
        // just keeps the records.
        if (stp_in_add_ports(static_cast<int>(s->vlan_id), &own, "Stp_in_insert_ports") == 1 &&
            s->admin_state != STP_DISABLED)
            STP_stpm_update_after_bridge_management(s);
    }

    if (stpm *s0 = stp_in_find_stpm(0)) {
        stp_in_show("add to DSTPi: ", &range);
        stp_in_add_ports(0, &range, "Stp_in_insert_ports in DSTPi");
        if (s0->admin_state != STP_DISABLED)
            STP_stpm_update_after_bridge_management(s0);
    }
    return 0;
}

int stp_in_remove_ports(int first, int last)
{
    stp_in_lock lock;
    port_bitmap range = stp_in_port_range_bmp(first, last);
    stp_in_bmp_and_not(&stp_in_ctx()->present_ports, &range);
    // Instance 0 also loses the bits, as it holds whatever is left over. Other instances keep
    // theirs as configuration, so a port that returns goes back to its old instance.
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next)
        if (stp_in_drop_ports(s, &range, s->vlan_id == 0) && s->admin_state != STP_DISABLED)
            STP_stpm_update_after_bridge_management(s);
    stpm *s0 = stp_in_find_stpm(0);
    // Instance 0 is updated here even when it lost no port in the loop above.
    if (s0 && s0->admin_state != STP_DISABLED)
        STP_stpm_update_after_bridge_management(s0);
    return 0;
}

// Brings instances and hardware into line with the present link states: enabled instances are
// started afresh, and ports of other port-based instances are set to forwarding.
void stp_in_update_instances()
{
    stp_in_lock lock;
    stp_out().set_hardware_mode(stp_in_ctx()->tb_enabled ? 1 : 0, "stp_in_update_instances");
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next) {
        // Links are read before the instance is started, so that it starts with the current
        // enabled flags.
        for (stp_port *p = s->ports; p; p = p->next)
            p->adminEnable = p->portEnabled =
                stp_out().get_port_link_status(static_cast<int>(p->port_index)) ? 1 : 0;
        if (s->admin_state == STP_ENABLED) {
            sbmlog(LOG_DEBUG, nullptr, "stp_in_update_instances for id=%d\n",
                   static_cast<int>(s->vlan_id));
            STP_stpm_start(s);
        } else if (s->type == STP_PORT_BASED) {
            for (stp_port *p = s->ports; p; p = p->next)
                stp_out().set_port_state(static_cast<int>(p->port_index), s->tags,
                                         STP_PORT_FORWARDING, "Stp_in_update_instances");
        }
    }
}

const char *stp_in_get_error_explanation(int code)
{
    if (code < 0)
        return "Too small error code :(";
    // STP_Invalid_Mcheck is the last code with a name. A code added after it needs both a table
    // entry and a new bound here, or it is reported as too big.
    if (code > STP_Invalid_Mcheck)
        return "Too big error code :(";
    return stp_error_names[code];
}

// Logs and ends the process; it does not return, so code after a call may rely on the condition
// that was tested.
void stp_in_fatal(const char *where, const char *what, int code)
{
    sbmlog(LOG_ERR, nullptr, "failure: %s: %s: %d\n", where, what, code);
    exit(code);
}

// ---- configuration ------------------------------------------------------------------

int stp_in_stpm_set_cfg(int vlan_id, stpm_cfg *cfg)
{
    stp_in_lock lock;
    stp_in_event(STP_EV_CONFIG);
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;

    // The request is laid over a copy of the present values and the result is checked as a whole.
    // A field that is fine alone may clash with one that was not named, and a refusal must leave
    // the instance unchanged.
    stpm_cfg merged{};
    stp_in_fill_stpm_cfg(s, &merged);
    merged.adminDesignatedRxTag = s->adminDesignatedRxTag;
    merged.adminDesignatedTxTag = s->adminDesignatedTxTag;
    if (cfg->mask & BR_CFG_PRIO) {
        uint32_t value = static_cast<uint32_t>(cfg->bridge_priority);
        if (value % STP_PRIORITY_STEP) {
            // Clearing the low twelve bits gives the step below. For 5000 the log names 4096 and
            // 8192, in decimal, as the nearest valid values.
            int32_t below = cfg->bridge_priority & ~(STP_PRIORITY_STEP - 1);
            sbmlog(LOG_DEBUG, nullptr, "%" PRIx32 " bridge_priority granularity (%d, %d)\n",
                   value, static_cast<int>(below), static_cast<int>(below + STP_PRIORITY_STEP));
            return STP_Bridge_Priority_Granularity;
        }
        // The id is added just as on create. The test above is on the caller's bare value, as the
        // sum is no multiple of 4096 for most ids.
        merged.bridge_priority = vlan_id + cfg->bridge_priority;
    }
    if (cfg->mask & BR_CFG_AGE)
        merged.max_age = cfg->max_age;
    if (cfg->mask & BR_CFG_HELLO)
        merged.hello_time = cfg->hello_time;
    if (cfg->mask & BR_CFG_DELAY)
        merged.forward_delay = cfg->forward_delay;
    if (cfg->mask & BR_CFG_FORCE_VER)
        merged.force_version = cfg->force_version;
    if (cfg->mask & BR_CFG_TX_TAG) {
        merged.adminDesignatedTxTag = cfg->adminDesignatedTxTag;
        sbmlog(LOG_DEBUG, nullptr, "new old.adminTxTag=%d\n", cfg->adminDesignatedTxTag);
    }
    if (cfg->mask & BR_CFG_RX_TAG) {
        merged.adminDesignatedRxTag = cfg->adminDesignatedRxTag;
        sbmlog(LOG_DEBUG, nullptr, "new old.adminRxTag=%d\n", cfg->adminDesignatedRxTag);
    }

    int rc = stp_in_check_stpm_values(&merged);
    if (rc) {
        sbmlog(LOG_DEBUG, nullptr, "_Check_stpm_config failed: %s\n",
               stp_in_get_error_explanation(rc));
        return rc;
    }

    // A request to disable ends here: the other fields were checked but are not stored, and the
    // caller's mask is cleared.
    if ((cfg->mask & BR_CFG_STATE) && cfg->uid_en == STP_DISABLED) {
        rc = stp_in_stpm_enable(s, STP_DISABLED);
        if (rc) {
            sbmlog(LOG_DEBUG, nullptr, "can't disable rc=%d\n", rc);
            return rc;
        }
        cfg->mask = 0;
        return STP_OK;
    }

    uint16_t old_prio = s->BrId.prio;
    // A lower number is the better priority. No root port means this bridge is the root itself, so
    // when its number rises, for example from 32768 to 36864, the root priority it holds is too
    // good and has to be renewed.
    s->BrId.prio = static_cast<uint16_t>(merged.bridge_priority);
    if (s->admin_state == STP_ENABLED && old_prio < s->BrId.prio && s->rootPortId == 0)
        STP_rolesel_update_root_priority(s);
    s->BrTimes.MaxAge = static_cast<uint16_t>(merged.max_age);
    s->BrTimes.HelloTime = static_cast<uint16_t>(merged.hello_time);
    s->BrTimes.ForwardDelay = static_cast<uint16_t>(merged.forward_delay);
    s->ForceVersion = static_cast<uint32_t>(merged.force_version);
    s->adminDesignatedRxTag = merged.adminDesignatedRxTag;
    s->adminDesignatedTxTag = merged.adminDesignatedTxTag;
    sbmlog(LOG_DEBUG, nullptr, "set_cfg:mask=%" PRIx32 " uid_en=%d this->adm=%d\n", cfg->mask,
           static_cast<int>(cfg->uid_en), static_cast<int>(s->admin_state));
    sbmlog(LOG_DEBUG, nullptr, "set_cfg:adminDesignatedRxTag=%d adminDesignatedTxTag=%d\n",
           s->adminDesignatedRxTag, s->adminDesignatedTxTag);

    // The values are stored before the enable, so the instance starts with them. If the enable is
    // refused they stay in place.
    if ((cfg->mask & BR_CFG_STATE) && cfg->uid_en != s->admin_state) {
        rc = stp_in_stpm_enable(s, cfg->uid_en);
        if (rc) {
            sbmlog(LOG_DEBUG, nullptr, "cannot enable id=%d %s\n", vlan_id,
                   stp_in_get_error_explanation(rc));
            return rc;
        }
        STP_stpm_recaclulate_designated_tags(s, "Stp_in_stpm_set_cfg");
        return STP_OK;
    }
    STP_stpm_recaclulate_designated_tags(s, "Stp_in_stpm_set_cfg");
    // An instance that keeps running has to take up the new values. In other states they wait for
    // the next enable.
    if (s->admin_state == STP_ENABLED)
        STP_stpm_update_after_bridge_management(s);
    return STP_OK;
}

int stp_in_stpm_get_cfg(int vlan_id, stpm_cfg *cfg)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;
    // Reports the configured values; what is in force in the network comes from
    // stp_in_stpm_get_state.
    stp_in_fill_stpm_cfg(s, cfg);
    return STP_OK;
}

// Applies one set of port values to the ports in cfg->port_bmp, where mask names the fields to
// use. All refusals come before the first port is touched, so a request is not left half done.
// Ports the instance does not have are passed over without an error.
int stp_in_set_port_cfg(int vlan_id, const port_cfg *cfg)
{
    // The range checks read nothing but cfg, so they run before the lock, and a bad value is not
    // counted as an event.
    if (cfg->mask & PT_CFG_PRIO) {
        int32_t prio = cfg->port_priority;
        // Compared unsigned: a negative priority is refused, not wrapped
        // into the port identifier.
        if (static_cast<uint32_t>(prio) > STP_MAX_PORT_PRIORITY) {
            sbmlog(LOG_DEBUG, nullptr, "%d port_priority large\n", static_cast<int>(prio));
            return STP_Large_Port_Priority;
        }
        // The priority shares the identifier with the port number and moves in steps of 16. For
        // 100 the remainder is 4, and the log names 96 and 112.
        if (prio % STP_PORT_PRIORITY_STEP) {
            int32_t below = prio - prio % STP_PORT_PRIORITY_STEP;
            sbmlog(LOG_DEBUG, nullptr, "%d port_priority granularity (%d, %d)\n",
                   static_cast<int>(prio), static_cast<int>(below),
                   static_cast<int>(below + STP_PORT_PRIORITY_STEP));
            return STP_Port_Priority_Granularity;
        }
    }
    if ((cfg->mask & PT_CFG_COST) && cfg->admin_port_path_cost > STP_MAX_PORT_PATH_COST) {
        sbmlog(LOG_DEBUG, nullptr, "%" PRIu32 " admin_port_path_cost large (> %" PRIu32 ")\n",
               cfg->admin_port_path_cost, STP_MAX_PORT_PATH_COST);
        return STP_Large_Port_Path_Cost;
    }

    stp_in_lock lock;
    stp_in_event(STP_EV_CONFIG);
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;
    // A migration check makes a port try RSTP again, which needs an enabled instance, RSTP
    // switched on globally and a protocol version that allows it. It is refused for the whole
    // request, not port by port.
    if (cfg->mask & PT_CFG_MCHECK) {
        if (s->admin_state != STP_ENABLED) {
            sbmlog(LOG_DEBUG, nullptr, "can't 'mcheck' in disabled instance %d\n", vlan_id);
            return STP_Instance_Is_Disabled;
        }
        if (!stp_out().is_rstp_global_mode()) {
            sbmlog(LOG_DEBUG, nullptr, "can't 'mcheck' when RSTP is not enabled\n");
            return STP_Invalid_Global_Mode;
        }
        if (s->ForceVersion < STP_FORCE_RSTP) {
            sbmlog(LOG_DEBUG, nullptr, "can't 'mcheck' when ForceVersion=%d id=%d\n",
                   static_cast<int>(s->ForceVersion), vlan_id);
            return STP_Invalid_Mcheck;
        }
    }

    bool changed = false;
    for (int i = 1; i <= static_cast<int>(stp_in_ctx()->max_port); i++) {
        if (!stp_bmp_has(&cfg->port_bmp, i))
            continue;
        stp_port *p = stp_in_find_port(s, i);
        if (!p)
            continue;
        int changes = 0;
        if ((cfg->mask & PT_CFG_MCHECK) && s->ForceVersion >= STP_FORCE_RSTP) {
            p->mcheck = 1;
            changes++;
        }
        if (cfg->mask & PT_CFG_COST) {
            p->adminPCost = cfg->admin_port_path_cost;
            changes++;
        }
        if (cfg->mask & PT_CFG_PRIO) {
            // The priority goes above the port number: port 3 with priority 128 gets 32768 + 3 =
            // 32771. Shifting right by 8 gives the 128 back, as stp_in_port_get_cfg does.
            p->port_id = static_cast<uint16_t>(i + (cfg->port_priority << STP_PORT_PRIORITY_SHIFT));
            changes++;
        }
        if (cfg->mask & PT_CFG_P2P) {
            p->adminPointToPointMac = static_cast<uint32_t>(cfg->adminPointToPointMac);
            // The admin setting is an input to the point-to-point decision, so the operational
            // value has to be worked out again.
            p->p2p_recompute = 1;
            changes++;
        }
        if (cfg->mask & PT_CFG_EDGE) {
            p->adminEdge = cfg->adminEdge ? 1 : 0;
            changes++;
        }
        if (cfg->mask & PT_CFG_AUTO_EDGE) {
            p->autoEdge = cfg->autoEdge ? 1 : 0;
            changes++;
        }
        if (cfg->mask & PT_CFG_NON_STP) {
            stp_bool non_stp = cfg->adminNonStp ? 1 : 0;
            if (p->roletrns->debug && non_stp != p->adminNonStp)
                sbmlog(LOG_DEBUG, nullptr, "port %s is adminNonStp=%c in stp_in_set_port_cfg\n",
                       p->port_name, non_stp ? 'Y' : 'n');
            p->adminNonStp = non_stp;
            if (non_stp) {
                // A port outside the protocol has no machines to open it, so it is set to learning
                // and forwarding here, in the record and in the hardware.
                p->learn = p->forward = 1;
                stp_out().set_port_state(i, s->tags, STP_PORT_LEARNING, "Port_cfg:Lern");
                stp_out().set_port_state(i, s->tags, STP_PORT_FORWARDING, "Port_cfg:Forw");
            }
            changes++;
        }
        // Not counted as a change: this flag alone causes no role selection and no update of the
        // instance.
        if (cfg->mask & PT_CFG_STRICT)
            p->strictTxFlags = cfg->strictTxFlags;
        if (cfg->mask & PT_CFG_SKIP_RX) {
            p->skip_rx = cfg->skip_rx;
            changes++;
        }
        if (cfg->mask & PT_CFG_SKIP_TX) {
            p->skip_tx = cfg->skip_tx;
            changes++;
        }
        if (changes) {
            // Each changed port is marked, and the instance is updated once after the loop, so
            // roles are selected with all ports already changed.
            p->reselect = 1;
            p->selected = 0;
            changed = true;
        }
    }
    // Without an enabled instance the marks stay on the ports and nothing is run.
    if (changed && s->admin_state == STP_ENABLED)
        STP_stpm_update(s);
    return STP_OK;
}

// Fills cfg for one port. A port with a record gives its own values. One that is in the instance's
// bitmap without a record gives the initial values, overlaid with what the caller named in mask.
// For other ports mask is cleared and an error is returned.
int stp_in_port_get_cfg(int vlan_id, int port_index, port_cfg *cfg)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;
    // The index is checked first; an invalid one is handled like a port without a record.
    stp_port *p = stp_in_port_valid(port_index) ? stp_in_find_port(s, port_index) : nullptr;
    if (p) {
        cfg->port_priority = p->port_id >> STP_PORT_PRIORITY_SHIFT;
        cfg->admin_port_path_cost = p->adminPCost;
        cfg->adminPointToPointMac = static_cast<int32_t>(p->adminPointToPointMac);
        cfg->adminEdge = static_cast<uint8_t>(p->adminEdge);
        cfg->autoEdge = static_cast<uint8_t>(p->autoEdge);
        cfg->adminNonStp = static_cast<uint8_t>(p->adminNonStp);
        cfg->strictTxFlags = p->strictTxFlags;
        // From here on mask means something else: no longer what the caller named, but which
        // values differ from the defaults.
        stp_in_get_port_cfg_mask(cfg);
        return STP_OK;
    }
    if (stp_in_port_valid(port_index) && s->ports_bmp && stp_bmp_has(s->ports_bmp, port_index)) {
        // The defaults, with what the caller named in its mask on top.
        port_cfg d = *cfg;
        // Starts from the caller's structure, so a field the callback leaves alone keeps the
        // caller's value.
        stp_out().get_init_port_cfg(vlan_id, port_index, &d);
        // Kept aside while the values are merged, since cfg->mask is replaced at the end.
        const uint32_t mask = cfg->mask;
        if (mask & PT_CFG_COST)
            d.admin_port_path_cost = cfg->admin_port_path_cost;
        if (mask & PT_CFG_PRIO)
            d.port_priority = cfg->port_priority;
        if (mask & PT_CFG_P2P)
            d.adminPointToPointMac = cfg->adminPointToPointMac;
        if (mask & PT_CFG_EDGE)
            d.adminEdge = cfg->adminEdge;
        if (mask & PT_CFG_AUTO_EDGE)
            d.autoEdge = cfg->autoEdge;
        if (mask & PT_CFG_NON_STP)
            d.adminNonStp = cfg->adminNonStp;
        if (mask & PT_CFG_STRICT)
            d.strictTxFlags = cfg->strictTxFlags;
        if (mask & PT_CFG_SKIP_RX)
            d.skip_rx = cfg->skip_rx;
        if (mask & PT_CFG_SKIP_TX)
            d.skip_tx = cfg->skip_tx;
        *cfg = d;
        stp_in_get_port_cfg_mask(cfg);
        return STP_OK;
    }
    cfg->mask = 0;
    return STP_Port_Is_Absent_In_The_Instance;
}

// Sets a bit for each value that is not the default: priority 128, path cost 0, automatic
// point-to-point, auto edge on, the other flags off. The skip counters and the migration check are
// requests and no settings, so they get no bit.
void stp_in_get_port_cfg_mask(port_cfg *cfg)
{
    uint32_t mask = 0;
    if (cfg->port_priority != STP_DEF_PORT_PRIORITY)
        mask |= PT_CFG_PRIO;
    if (cfg->admin_port_path_cost != 0)
        mask |= PT_CFG_COST;
    if (cfg->adminPointToPointMac != STP_DEF_P2P)
        mask |= PT_CFG_P2P;
    if (cfg->autoEdge != 1)
        mask |= PT_CFG_AUTO_EDGE;
    if (cfg->adminEdge)
        mask |= PT_CFG_EDGE;
    if (cfg->adminNonStp)
        mask |= PT_CFG_NON_STP;
    if (cfg->strictTxFlags)
        mask |= PT_CFG_STRICT;
    cfg->mask = mask;
}

// ---- events -------------------------------------------------------------------------

int stp_in_check_bpdu_header(const uint8_t *header, size_t frame_length)
{
    // Nothing of a frame too short for its header is read.
    if (frame_length < STP_HEADER_BYTES)
        return STP_len8023_Format_Gt_Len;
    // header points at the length field, while frame_length counts the whole frame from its first
    // byte. The offsets below are therefore taken relative to BPDU_LEN8023.
    uint16_t len8023 = get_be16(header);
    // A value above 1500 is no length in 802.3 terms; larger numbers in this field are used as
    // protocol types.
    if (len8023 > STP_MAX_LEN8023)
        return STP_Big_len8023_Format;
    if (len8023 < STP_MIN_LEN8023)
        return STP_Small_len8023_Format;
    // The length must fit in what was received. A frame longer than it says passes, since short
    // Ethernet frames are padded.
    if (len8023 + STP_MAC_HEADER > frame_length)
        return STP_len8023_Format_Gt_Len;
    // BPDUs travel in LLC frames with the spanning-tree address as both destination and source and
    // unnumbered information as the control byte.
    const int dsap = BPDU_DSAP - BPDU_LEN8023;
    const int ssap = BPDU_SSAP - BPDU_LEN8023;
    const int llc = BPDU_LLC - BPDU_LEN8023;
    if (header[dsap] != BPDU_L_SAP || header[ssap] != BPDU_L_SAP || header[llc] != LLC_UI)
        return STP_Not_Proper_802_3_Packet;
    // Protocol identifier 0 is spanning tree; other values are refused.
    if (get_be16(header + BPDU_PROTOCOL - BPDU_LEN8023))
        return STP_Invalid_Protocol;
    return STP_OK;
}

// Takes one received frame: checks its header, finds the instance by tag and port, and then acts
// on the admin state. An enabled instance hands it to the port and runs its machines, a test one
// ignores it, and a disabled port-based one floods it to other ports.
int stp_in_rx_bpdu(int tag, int port_index, const uint8_t *frame, size_t length)
{
    // Tested ahead of the lock and the event count, so a denied frame leaves no trace in the
    // engine. The caller sees success.
    if (stp_in_ctx()->dbg_rstp_deny)
        return STP_OK;
    stp_in_lock lock;
    stp_in_event(STP_EV_BPDU);
    // An untagged frame counts as VLAN 1.
    if (!tag)
        tag = 1;

    // The header is checked before anything else reads the frame.
    int rc = length < STP_HEADER_BYTES ? int{STP_len8023_Format_Gt_Len}
                                       : stp_in_check_bpdu_header(frame + BPDU_LEN8023, length);
    if (rc) {
        sbmlog(LOG_DEBUG, nullptr, "RX bpdu port=%d len=%u refused: %s\n", port_index,
               static_cast<unsigned>(length), stp_in_get_error_explanation(rc));
        return rc;
    }

    // The port number is checked before it is used to look into the bitmaps.
    stpm *s = stp_in_port_valid(port_index) ? stp_in_rx_instance(tag, port_index) : nullptr;
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;
    stp_port *p = stp_in_find_port(s, port_index);
    if (!p) {
        sbmlog(LOG_DEBUG, nullptr, "RX bpdu id=%d port=%d port is absent in the stpm :(\n",
               static_cast<int>(s->vlan_id), port_index);
        return STP_Port_Is_Absent_In_The_Instance;
    }

    if (s->admin_state == STP_ENABLED) {
        // Counts down once for each frame it drops: a value of 3 drops the next three BPDUs, and
        // the log announces the end on the last of them.
        if (p->skip_rx) {
            if (p->skip_rx == 1)
                sbmlog(LOG_DEBUG, nullptr, "port %s stop rx skipping\n", p->port_name);
            else
                sbmlog(LOG_DEBUG, nullptr, "port %s skip rx %d\n", p->port_name,
                       static_cast<int>(p->skip_rx));
            p->skip_rx--;
            return STP_Nothing_To_Do;
        }
        if (p->adminNonStp && p->edge->debug)
            sbmlog(LOG_DEBUG, nullptr, "rx BPDU on %sabled/%sabled nonStp port %s\n",
                   stp_in_abled(p->portEnabled), stp_in_abled(p->adminEnable), p->port_name);
        // A BPDU proves that the link works, so a port still marked as disabled is enabled before
        // the frame is handled.
        if (!p->portEnabled)
            stp_in_port_set_enabled(s, port_index, 1);
        if (p->edge->debug && p->operEdge)
            sbmlog(LOG_DEBUG, nullptr, "port %s not operEdge !\n", p->port_name);
        // An edge port has no bridge behind it. A BPDU shows that there is one, so the port loses
        // that status before the machines run.
        p->operEdge = 0;
        // The port gets the frame from its length field on, with the size reduced to match.
        STP_port_rx_bpdu(p, frame + BPDU_LEN8023, length - BPDU_LEN8023);
        // Storing the BPDU is not enough: the machines of the whole instance run, as new
        // information on one port can change the roles of others.
        STP_stpm_update(s);
        return STP_OK;
    }
    if (s->admin_state == STP_TEST)
        return STP_Instance_Is_Disabled;
    // Flooding makes a disabled instance transparent to BPDUs. The result still says that it is
    // disabled, as the engine itself made no use of the frame.
    if (s->type == STP_PORT_BASED && !p->adminNonStp)
        stp_in_flood(s, p, tag, frame, length);
    return STP_Instance_Is_Disabled;
}

// The one-second tick: drives the timers of enabled instances and the repeated transmission of
// those in test mode. Returns the number of enabled instances plus the test transmissions made in
// this tick.
int stp_in_one_second()
{
    stp_in_lock lock;
    stp_in_event(STP_EV_TICK);
    int count = 0;
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next) {
        if (s->admin_state == STP_ENABLED) {
            STP_stpm_one_second(s);
            count++;
        } else if (s->admin_state == STP_TEST) {
            // Nothing left to send, or the countdown has run out for good.
            if (!s->sttx_numbf || s->sttx_countdown < 0)
                continue;
            // With a count of 3 and a period of 5, stp_in_dbg_sttx sets the countdown to 1, so
            // frames go out on ticks 1, 6 and 11.
            if (--s->sttx_countdown)
                continue;
            sbmlog(LOG_DEBUG, nullptr, "sttx(%s) transmit sttx_numbf=%d sttx_timet=%d\n", s->name,
                   static_cast<int>(s->sttx_numbf), static_cast<int>(s->sttx_timet));
            STP_stpm_dbg_sttx(s, static_cast<int>(s->sttx_type), &s->sttx_ports);
            // A period of 0 sends once: the next tick takes the countdown to -1, and from then on
            // the test above skips the instance.
            s->sttx_countdown = s->sttx_timet;
            // A negative count is not lowered, so it goes on transmitting until it is changed.
            if (s->sttx_numbf > 0)
                s->sttx_numbf--;
            count++;
        } else if (s->admin_state != STP_DISABLED) {
            sbmlog(LOG_DEBUG, nullptr, "sTP_stpm_one_second: unknown state %d\n",
                   static_cast<int>(s->admin_state));
        }
    }
    stp_engine *e = stp_in_ctx();
    // Runs down the trace period that stp_in_dbg_set_port_trace starts, one step a tick, and stops
    // at zero.
    if (e->sec_trace_cnt)
        e->sec_trace_cnt--;
    return count;
}

// Takes a link change from outside. It is kept in enabled_ports first and then passed on to the
// instances, of which the enabled ones run their machines. The result is 0 in all cases, also for
// a port that does not exist.
int stp_in_enable_port(int port_index, int enable)
{
    stp_in_lock lock;
    stp_in_event(enable ? STP_EV_PORT_ENABLED : STP_EV_PORT_DISABLED);
    if (!stp_in_port_valid(port_index)) {
        sbmlog(LOG_DEBUG, nullptr, "stp_in_enable_port: no port %d\n", port_index);
        return 0;
    }
    stp_engine *e = stp_in_ctx();
    if (enable)
        stp_bmp_set(&e->enabled_ports, port_index);
    else
        stp_bmp_clear(&e->enabled_ports, port_index);
    // While the engine is not active the bitmap alone is kept, so the link state is known later,
    // for example to stp_in_port_get_state.
    if (!e->active)
        return 0;
    if (!enable) {
        for (stpm *s = STP_stpm_get_the_list(); s; s = s->next) {
            if (s->admin_state == STP_ENABLED) {
                // Addresses learned on a port that went down are stale. One flush is enough for
                // the port, however many instances have it, hence the break; with no enabled
                // instance there is none.
                stp_out().flush_port_lt(port_index);
                break;
            }
        }
    }
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next) {
        // Ports are updated in disabled instances too, so their flags are right when they are
        // enabled later.
        stp_in_port_set_enabled(s, port_index, enable);
        if (s->admin_state == STP_ENABLED)
            STP_stpm_update(s);
    }
    return 0;
}

int stp_in_changed_port_speed(int port_index, int speed)
{
    stp_in_lock lock;
    stp_in_event(STP_EV_SPEED);
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next) {
        // Instances that are not enabled are passed over; stp_in_port_set_enabled reads the speed
        // again whenever a port comes up.
        stp_port *p = s->admin_state == STP_ENABLED ? stp_in_find_port(s, port_index) : nullptr;
        if (!p)
            continue;
        p->operSpeed = static_cast<uint32_t>(speed);
        if (p->pcost->debug)
            sbmlog(LOG_DEBUG, nullptr, "port %s: changed operSpeed\n", p->port_name);
        // All bits set equals no speed that is zero or more, so the speed last used cannot match
        // the new one. The machines are not run here: the marks wait for a later run of the
        // instance.
        p->usedSpeed = ~0u;
        p->reselect = 1;
        p->selected = 0;
    }
    return 0;
}

int stp_in_changed_port_duplex(int port_index)
{
    stp_in_lock lock;
    stp_in_event(STP_EV_DUPLEX);
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next) {
        stp_port *p = s->admin_state == STP_ENABLED ? stp_in_find_port(s, port_index) : nullptr;
        if (!p)
            continue;
        if (p->p2p->debug)
            sbmlog(LOG_DEBUG, nullptr, "stp_in_changed_port_duplex(%s)\n", p->port_name);
        // Duplex decides whether a link counts as point-to-point when that setting is automatic.
        // As with a speed change, just marks are set.
        p->p2p_recompute = 1;
        p->reselect = 1;
        p->selected = 0;
    }
    return 0;
}

// ---- state queries ----------------------------------------------------------------

int stp_in_stpm_get_state(int vlan_id, stpm_state *state)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;
    state->vlan_id = vlan_id;
    state->admin_state = s->admin_state;
    state->ports = s->ports_bmp ? *s->ports_bmp : port_bitmap{};
    state->operDesignatedRxTag = s->operDesignatedRxTag;
    state->operDesignatedTxTag = s->operDesignatedTxTag;
    // Root and timers come from the vectors now in force, which may stem from another bridge. The
    // bridge's own configured values are read with stp_in_stpm_get_cfg.
    state->designated_root = s->rootPrio.root_bridge;
    state->root_path_cost = s->rootPrio.root_path_cost;
    state->designated_bridge = s->rootPrio.design_bridge;
    state->timeSince_Topo_Change = s->timeSince_Topo_Change;
    state->Topo_Change_Count = s->Topo_Change_Count;
    state->Topo_Change = static_cast<uint8_t>(s->Topo_Change);
    state->root_port = s->rootPortId;
    state->max_age = s->rootTimes.MaxAge;
    state->hello_time = s->rootTimes.HelloTime;
    state->forward_delay = s->rootTimes.ForwardDelay;
    state->bridge_id = s->BrId;
    return STP_OK;
}

// Fills state for the port whose number the caller has put in state->port_no. Some values are
// replaced for ports that take no part in the protocol, so what is shown is not a plain copy of
// the record.
int stp_in_port_get_state(int vlan_id, port_state *state)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;
    // This field is input, and it is checked before it is used on the bitmaps. On an error the
    // structure is left as it was.
    int index = state->port_no;
    stp_port *p = stp_in_port_valid(index) ? stp_in_find_port(s, index) : nullptr;
    if (!p)
        return STP_Port_Is_Absent_In_The_Instance;

    const bool global = stp_out().is_rstp_global_mode();
    // The protocol decides the port's state just when the instance runs. An enabled instance
    // counts as running only with RSTP on globally; test mode does without that. If it does not
    // run, a port with link shows forwarding and one without shows 0.
    const bool running = s->admin_state == STP_TEST || (s->admin_state == STP_ENABLED && global);
    if ((s->admin_state == STP_DISABLED || (s->admin_state == STP_ENABLED && !global)) &&
        !stp_bmp_has(&stp_in_ctx()->enabled_ports, index))
        state->state = 0;
    else if (running)
        state->state = p->role == DisabledPort ? 0
                       : !p->forward           ? (p->learn ? STP_PORT_LEARNING : STP_PORT_BLOCKING)
                                               : STP_PORT_FORWARDING;
    else
        state->state = STP_PORT_FORWARDING;

    state->port_id = p->port_id;
    state->uptime = p->uptime;
    // Both costs show the operational value; the configured one is in stp_in_port_get_cfg.
    state->path_cost = state->oper_path_cost = p->operPCost;
    state->designated_root = p->portPrio.root_bridge;
    state->designated_cost = p->portPrio.root_path_cost;
    state->designated_bridge = p->portPrio.design_bridge;
    state->designated_port = p->portPrio.design_port;
    state->infoIs = static_cast<int32_t>(p->infoIs);
    state->synced = static_cast<uint16_t>(p->synced);
    state->proposing = static_cast<uint16_t>(p->proposing);
    state->rx_cfg_bpdu_cnt = p->rx_cfg_bpdu_cnt;
    state->rx_rstp_bpdu_cnt = p->rx_rstp_bpdu_cnt;
    state->rx_tcn_bpdu_cnt = p->rx_tcn_bpdu_cnt;
    state->tx_cfg_bpdu_cnt = p->tx_cfg_bpdu_cnt;
    state->tx_rstp_bpdu_cnt = p->tx_rstp_bpdu_cnt;
    state->tx_tcn_bpdu_cnt = p->tx_tcn_bpdu_cnt;
    // Must list the fields in the same order as the port's own timers array, because the loop
    // copies by position. A timer added or moved there has to be added or moved here too.
    int32_t *const timers[STP_TIMERS] = {
        &state->fdWhile, &state->helloWhen, &state->mdelayWhile,
        &state->rbWhile, &state->rcvdInfoWhile, &state->rrWhile,
        &state->tcWhile, &state->txCount, &state->lnkWhile,
    };
    for (int i = 0; i < STP_TIMERS; i++)
        *timers[i] = static_cast<int32_t>(*p->timers[i]);
    state->tcAck = static_cast<uint8_t>(p->tcAck);
    state->tc = static_cast<uint8_t>(p->tc);
    state->sendRSTP = static_cast<uint8_t>(p->sendRSTP);

    // A disabled instance runs no roles at all.
    if (s->admin_state == STP_TEST)
        state->role = stp_in_role_char(p->selectedRole);
    else if (s->admin_state == STP_DISABLED)
        state->role = stp_in_role_char(DisabledPort);
    else if (p->selectedRole == NonStpPort)
        state->role = stp_in_role_char(NonStpPort);
    else
        state->role = stp_in_role_char(p->role);

    // Such a port has no valid designated vector. It shows an empty root at cost 0, its own port
    // identifier, and a bridge made of a marker priority and its own address. Test mode keeps the
    // vector, as it was set by hand.
    if (s->admin_state != STP_TEST && (p->role == DisabledPort || p->role == NonStpPort)) {
        state->designated_root = bridge_id{};
        state->designated_cost = 0;
        state->designated_port = p->port_id;
        state->designated_bridge.prio =
            p->role == NonStpPort ? STP_NONSTP_DESIGN_PRIO : STP_DISABLED_DESIGN_PRIO;
        memcpy(state->designated_bridge.addr, p->mac, sizeof p->mac);
    }

    // A disabled port has no operational values, so the configured ones stand in: point-to-point
    // unless forced off, and edge as set by the administrator.
    if (p->role == DisabledPort) {
        state->oper_p2p = p->adminPointToPointMac != STP_P2P_FORCE_NO;
        state->oper_edge = static_cast<uint8_t>(p->adminEdge);
        state->partner_slow = 0;
    } else {
        state->oper_p2p = static_cast<uint8_t>(p->operPointToPointMac);
        state->oper_edge = static_cast<uint8_t>(p->operEdge);
        // A port that does not send RSTP has fallen back to the older protocol for the sake of its
        // neighbour.
        state->partner_slow = !p->sendRSTP;
    }
    return STP_OK;
}

// Each step passes null on to the next, so a bad index, a port without an instance and one without
// a record all give 0. Tag-based instances are not searched.
int stp_in_is_root_port(int port_index)
{
    stp_in_lock lock;
    stpm *s = stp_in_port_valid(port_index) ? stp_in_find_stpm_by_port(port_index) : nullptr;
    stp_port *p = s ? stp_in_find_port(s, port_index) : nullptr;
    return p && p->role == RootPort ? 1 : 0;
}

// Answers 1 whenever spanning tree has no say over the port: on force, without an instance or a
// record, or when the instance is not enabled. Otherwise the port must have a role and both learn
// and forward.
int stp_in_is_port_in_active_topology(int port_index, int force)
{
    // Answered without the lock, as no engine state is read.
    if (force)
        return 1;
    stp_in_lock lock;
    stpm *s = stp_in_port_valid(port_index) ? stp_in_find_stpm_by_port(port_index) : nullptr;
    if (!s) {
        sbmlog(LOG_DEBUG, nullptr, "Can't find stpm for port %d\n", port_index);
        return 1;
    }
    stp_port *p = stp_in_find_port(s, port_index);
    if (!p) {
        sbmlog(LOG_DEBUG, nullptr, "Can't find port %d in stpm (?...)\n", port_index);
        return 1;
    }
    if (s->admin_state != STP_ENABLED)
        return 1;
    return p->role != DisabledPort && p->forward && p->learn ? 1 : 0;
}

int stp_in_get_is_stpm_created(int vlan_id)
{
    stp_in_lock lock;
    return stp_in_find_stpm(vlan_id) ? 1 : 0;
}

int stp_in_get_is_stpm_enabled(int vlan_id)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm(vlan_id);
    return s && s->admin_state == STP_ENABLED ? 1 : 0;
}

// Returns 0 or -1 and none of the STP codes. A name too long for the buffer is cut and still
// terminated; with size 0 the buffer is not touched, so the call just tests for the instance.
int stp_in_stpm_get_name_by_id(int vlan_id, char *buf, size_t size)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!s)
        return -1;
    if (size)
        snprintf(buf, size, "%s", s->name);
    return 0;
}

// ---- tag-based instances --------------------------------------------------------------

int stp_in_check_set_vlan_ports(int tag)
{
    stp_in_lock lock;
    // The ports of a VLAN may not be changed while a tag-based instance lists its tag, whether
    // that instance is enabled or not.
    return stp_in_find_stpm_by_tag(tag) ? STP_Invalid_Operation : STP_OK;
}

int stp_in_check_set_vlan_tag(int old_tag, int new_tag)
{
    stp_in_lock lock;
    // Both tags matter: the old one would vanish from an instance, and the new one would bring a
    // VLAN into one unnoticed.
    if (stp_in_find_stpm_by_tag(old_tag) || stp_in_find_stpm_by_tag(new_tag))
        return STP_Invalid_Operation;
    return STP_OK;
}

int stp_in_check_del_vlan(int tag)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm_by_tag(tag);
    // An enabled instance sends and receives its BPDUs on the designated tags, so those VLANs must
    // stay. Other tags of the instance may be deleted, and stp_in_update_del_vlan adjusts it
    // afterwards.
    if (s && s->admin_state == STP_ENABLED &&
        (s->operDesignatedRxTag == tag || s->operDesignatedTxTag == tag))
        return STP_Cannot_Delete_Designated_Tag;
    return STP_OK;
}

int stp_in_check_new_vlan(int tag, const port_bitmap *ports)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm_by_tag(tag);
    if (!s || s->admin_state != STP_ENABLED)
        return STP_OK;
    if (stp_in_check_ports_overlapping(ports, s))
        return STP_OK;
    port_bitmap own{}, own_sel{}, new_sel{};
    if (s->ports_bmp)
        own = *s->ports_bmp;
    // Both sides are reduced to their tagged ports before they are compared, so a difference in
    // untagged ports does not refuse the VLAN.
    stp_out().select_tagged_ports(&own, &own_sel);
    stp_out().select_tagged_ports(ports, &new_sel);
    return stp_in_bmp_equal(&own_sel, &new_sel) ? STP_OK : STP_Different_Ports_With_Old_Tags;
}

int stp_in_update_new_vlan(int tag)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm_by_tag(tag);
    if (!s)
        return STP_OK;
    stp_in_refresh_tb(s, "Stp_in_update_new_vlan");
    // The refresh may have given the enabled instance more ports. Instance 0 must drop them, or
    // two instances would run the same port.
    if (s->admin_state == STP_ENABLED)
        stp_in_drop_ports(stp_in_find_stpm(0), s->ports_bmp, true);
    return STP_OK;
}

int stp_in_update_del_vlan(int tag, const port_bitmap *ports)
{
    stp_in_lock lock;
    stpm *s = stp_in_find_stpm_by_tag(tag);
    if (!s)
        return STP_OK;
    stp_in_refresh_tb(s, "Stp_in_update_del_vlan");
    // The refresh has just rebuilt the bitmap, so it is not null here. An instance whose last port
    // went with the VLAN has nothing to run on and is disabled.
    if (stp_bmp_is_empty(s->ports_bmp))
        return stp_in_stpm_enable(s, STP_DISABLED);
    if (s->admin_state == STP_ENABLED)
        stp_in_add_ports(0, ports, "Stp_in_update_del_vlan");
    return STP_OK;
}

int stp_in_update_clear_vlans()
{
    stp_in_lock lock;
    for (stpm *s = STP_stpm_get_the_list(); s; s = s->next) {
        if (s->type == STP_PORT_BASED)
            continue;
        stp_in_refresh_tb(s, "Stp_in_update_clear_vlans");
        // An instance that is disabled already comes straight back with success, so this can run
        // over the whole list.
        stp_in_stpm_enable(s, STP_DISABLED);
    }
    return STP_OK;
}

int stp_in_update_set_vlan_ports()
{
    // Nothing is changed, but the call still waits until an entry point that holds the lock has
    // finished.
    stp_in_lock lock;
    return STP_OK;
}

int stp_in_update_set_vlan_tag()
{
    stp_in_lock lock;
    return STP_OK;
}

// Tag-based instances cannot be enabled without VLAN mode, which this
// system never has: there is nothing to disable.
void stp_in_disable_all_tagged() {}

int stp_in_get_number_of_enabled_tag_based()
{
    // Counted by stp_in_stpm_enable as tag-based instances go on and off, so the list need not be
    // walked.
    return stp_in_ctx()->tb_enabled;
}

// ---- test mode and traces -------------------------------------------------------------

int stp_in_dbg_stt_set_type(int vlan_id, int type)
{
    // Capturing by reference is fine in these setters, because stp_in_dbg runs the function before
    // it returns. The type is stored now and used at the next transmission.
    return stp_in_dbg(vlan_id, [&](stpm *s) { s->sttx_type = static_cast<uint32_t>(type); });
}

int stp_in_dbg_sttx(int vlan_id, int count, int period, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        // The ports are copied into the instance, since the frames go out on later ticks when the
        // caller's bitmap may be gone.
        stp_in_sttx_ports(s, ports);
        s->sttx_numbf = count;
        s->sttx_timet = period;
        // Makes the next tick send the first frame, without waiting a whole period.
        s->sttx_countdown = 1;
    });
}

int stp_in_dbg_force_sttx(int vlan_id, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        stp_in_sttx_ports(s, ports);
        // Sends at once and leaves count and countdown alone. The port set was replaced, though,
        // so a transmission already under way goes on with these ports.
        STP_stpm_dbg_sttx(s, static_cast<int>(s->sttx_type), &s->sttx_ports);
    });
}

int stp_in_dbg_stt_set_bit(int vlan_id, int bit, int value, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        // The callee takes the value before the bit, the reverse of this function's own order.
        STP_stpm_dbg_stt_set_bit(s, static_cast<uint32_t>(value), static_cast<uint32_t>(bit),
                                 ports);
    });
}

int stp_in_dbg_stt_set_role(int vlan_id, int role, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        // Roles are numbered as in the table of stp_in_dbg_stt_show: 0 disabled, 1 and 2 alternate
        // or backup, 3 root, 4 designated.
        STP_stpm_dbg_stt_set_role(s, static_cast<uint32_t>(role), ports);
    });
}

int stp_in_dbg_stt_set_flags(int vlan_id, int flags, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        STP_stpm_dbg_stt_set_flags(s, static_cast<uint32_t>(flags), ports);
    });
}

int stp_in_dbg_stt_set_fd(int vlan_id, int seconds, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        STP_stpm_dbg_stt_set_fd(s, static_cast<uint32_t>(seconds), ports);
    });
}

int stp_in_dbg_stt_set_hellot(int vlan_id, int seconds, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        STP_stpm_dbg_stt_set_hellot(s, static_cast<uint32_t>(seconds), ports);
    });
}

int stp_in_dbg_stt_set_max_age(int vlan_id, int seconds, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        STP_stpm_dbg_stt_set_max_age(s, static_cast<uint32_t>(seconds), ports);
    });
}

int stp_in_dbg_stt_set_message_age(int vlan_id, int seconds, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        STP_stpm_dbg_stt_set_message_age(s, static_cast<uint32_t>(seconds), ports);
    });
}

int stp_in_dbg_stt_set_port_id(int vlan_id, int port_id, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        STP_stpm_dbg_stt_set_port_id(s, static_cast<uint32_t>(port_id), ports);
    });
}

int stp_in_dbg_stt_set_rpc(int vlan_id, int root_path_cost, const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id, [&](stpm *s) {
        STP_stpm_dbg_stt_set_rpc(s, static_cast<uint32_t>(root_path_cost), ports);
    });
}

int stp_in_dbg_stt_set_brid(int vlan_id, int which, const bridge_id *br_id,
                            const port_bitmap *ports)
{
    return stp_in_dbg(vlan_id,
                      [&](stpm *s) { STP_stpm_dbg_stt_set_brid(s, which, br_id, ports); });
}

int stp_in_dbg_stt_show(int vlan_id, const port_bitmap *ports)
{
    // Indexed by sttx_type, so the order fixes its meaning: 0 is RSTP, 1 a topology change
    // notification, 2 a configuration BPDU.
    static const char *const types[] = {"RSTP   ", "TCN    ", "Config "};
    static const char *const roles[] = {"Disabled\n", "AlternateOrBackup(1)\n",
                                        "AlternateOrBackup(2)\n", "Root\n", "Designated\n"};
    auto yn = [](uint32_t v) { return v ? 'Y' : 'n'; };

    stp_in_lock lock;
    // A plain search and no test of the mode, so unlike the setters this also shows instances that
    // are enabled or disabled.
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;
    int shown = 0;
    for (stp_port *p = s->ports; p; p = p->next) {
        if (!stp_bmp_has(ports, static_cast<int>(p->port_index)))
            continue;
        // Limits the log output. The fourth matching port writes the notice and ends the loop;
        // ports outside the bitmap are not counted.
        if (++shown > STP_SHOW_MAX_PORTS) {
            sbmlog(LOG_DEBUG, nullptr, "%s: not more that 3 ports...\n", "stp_in_dbg_stt_show");
            break;
        }
        if (s->sttx_type < std::size(types))
            sbmlog(LOG_DEBUG, nullptr, "%s", types[s->sttx_type]);
        else
            sbmlog(LOG_DEBUG, nullptr, "Unk %d", static_cast<int>(s->sttx_type));
        STP_VECT_br_id_print("rootBr", &p->portPrio.root_bridge, 0);
        STP_VECT_br_id_print("designBr", &p->portPrio.design_bridge, 1);
        sbmlog(LOG_DEBUG, nullptr,
               "      RootPathCost=%" PRId32 " designPort=%04" PRIx32 " bridgePort=%04" PRIx32 "\n",
               static_cast<int32_t>(p->portPrio.root_path_cost),
               uint32_t{p->portPrio.design_port}, uint32_t{p->portPrio.bridge_port});
        sbmlog(LOG_DEBUG, nullptr,
               "      MessageAge=%" PRIu32 " MaxAge=%" PRIu32 " ForwardDelay=%" PRIu32
               " HelloTime=%" PRIu32 "\n",
               uint32_t{p->portTimes.MessageAge}, uint32_t{p->portTimes.MaxAge},
               uint32_t{p->portTimes.ForwardDelay}, uint32_t{p->portTimes.HelloTime});
        sbmlog(LOG_DEBUG, nullptr, "      Tc        = %c\n", yn(p->tcWhile));
        sbmlog(LOG_DEBUG, nullptr, "      proposal  = %c\n", yn(p->proposing));
        sbmlog(LOG_DEBUG, nullptr, "      Role      = ");
        // The table ends at role 4, so a higher number is printed as such, followed by "Disabled",
        // to complete the line begun above.
        if (p->selectedRole < std::size(roles)) {
            sbmlog(LOG_DEBUG, nullptr, "%s", roles[p->selectedRole]);
        } else {
            sbmlog(LOG_DEBUG, nullptr, "?(%d) ", static_cast<int>(p->selectedRole));
            sbmlog(LOG_DEBUG, nullptr, "Disabled\n");
        }
        sbmlog(LOG_DEBUG, nullptr, "      learning  = %c\n", yn(p->learning));
        sbmlog(LOG_DEBUG, nullptr, "      forwarding= %c\n", yn(p->forwarding));
        // The agreement shown is the port's synced flag; there is no separate field for it in this
        // list.
        sbmlog(LOG_DEBUG, nullptr, "      agreement = %c\n", yn(p->synced));
        sbmlog(LOG_DEBUG, nullptr, "      tcAck     = %c\n", yn(p->tcAck));
    }
    return STP_OK;
}

// Turns tracing of the named machine on or off for the given ports. It also opens a trace period
// of 8 ticks, even when tracing is being turned off or the instance is not found.
int stp_in_dbg_set_port_trace(const char *mach_name, int enable, int vlan_id,
                              const port_bitmap *ports)
{
    stp_in_lock lock;
    stp_engine *e = stp_in_ctx();
    e->sec_trace_cnt = STP_TRACE_BURST;
    // Goes by the first letter alone, and comes before the search, so hardware tracing can be
    // switched with an id that does not exist. mach_name must not be null.
    if (stp_out().is_rstp_global_mode() && (mach_name[0] == 'h' || mach_name[0] == 'a')) {
        // Logged before the flag is set, as the line shows the old value next to the new one.
        sbmlog(LOG_DEBUG, nullptr, "---- RSTP hdw trace (was %sabled) now %sabled\n",
               stp_in_abled(e->rstp_hw_trace), stp_in_abled(enable));
        e->rstp_hw_trace = enable ? 1 : 0;
    }
    stpm *s = stp_in_find_stpm(vlan_id);
    if (!s)
        return STP_Instance_Had_Not_Yet_Been_Created;
    for (stp_port *p = s->ports; p; p = p->next)
        if (stp_bmp_has(ports, static_cast<int>(p->port_index)))
            STP_port_trace_state_machine(p, mach_name, enable, vlan_id);
    return STP_OK;
}
