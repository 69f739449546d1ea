// The poller's side of the element tree: detection position by position,
// plug-in and plug-out, the child loop of every poll, and the walks the
// poller thread makes over a tree.
#include "sbtd/core/poller.h"

#include "libhearth/clock.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ro_tree_lock.h"

#include "sbtd/core/seams.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/loader.h"

#include <syslog.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

element_tree *poller_tree;
element_tree *ro_tree;
completion poller_done;

namespace {

// Stored objects read at plug-in.
constexpr uint32_t TAG_CHASSIS_NAME = 200;
constexpr uint32_t TAG_SLOT_NAME = 229;
constexpr uint32_t TAG_PORT_NAME = 285;
constexpr uint32_t TAG_TRAPS_SELECT = 896;

thread_local bool this_is_poller;
std::atomic<int> first_poll_done{0};
std::atomic<uint8_t> nm_link_state{0};
std::atomic<uint8_t> nm_link_changed{0};
uint32_t start_uptime;

int cold_flag(const element *e)
{
    return (e->flags & ELEM_COLD) ? 1 : 0;
}

void set_cold(element *e, int cold)
{
    e->flags = cold ? (e->flags | ELEM_COLD) : (e->flags & ~ELEM_COLD);
}

bool is_present(const element *e)
{
    return (e->flags & ELEM_PRESENT) != 0;
}

bool idc_from_eeprom(const element *e)
{
    return e->_idc >= IDC_FROM_EEPROM_MIN && e->_idc <= IDC_FROM_EEPROM_MAX;
}

// Unlinks an element that is gone from its parent (or the root) and frees it.
void unlink_and_free(element *e)
{
    if (e->parent && e->parent != e)
        remove_child(e);
    if (e->tree && e->tree->root == e)
        e->tree->root = nullptr;
    if (e->remote_parent && e->remote_parent->remote_child == e)
        e->remote_parent->remote_child = nullptr;
    free_element(e);
}

int manageable(element *e)
{
    if (e->flags & ELEM_MANAGEABLE_CACHED)
        return (e->flags & ELEM_MANAGEABLE) ? 1 : 0;
    return e->ops && e->ops->get_manageable ? e->ops->get_manageable(e) : 0;
}

// The configured-mark check of a known element; true when it asks for a
// replug.
bool mark_says_replug(element *e)
{
    int mark = 0;
    if (!e->ops || !e->ops->get_mark || e->ops->get_mark(e, &mark) != 0)
        return false;
    mark &= 1;
    bool last = (e->flags & ELEM_MARK_READ) != 0;
    bool replug = false;
    if (!last && mark) {
        sbmlog(4, nullptr, "%s is now configured.\n", e->loc.text);
    } else if (!last && !mark) {
        if (manageable(e) == 1) {
            // The last character alternates so that repeats stay visible
            // past the event ring's collapse of repeated lines.
            struct timespec now;
            clock_time_of_day(&now);
            char end = ((now.tv_nsec / 1000000) % 2 == 0) ? '.' : ' ';
            sbmlog(7, nullptr,
                   "%s is not configured yet.  If this message keeps appearing, please remove/re-insert the card%c\n",
                   e->loc.text, end);
        }
    } else if (last && !mark) {
        sbmlog(7, nullptr, "%s mark bit says module was swapped so pup'ing\n", e->loc.text);
        replug = true;
    }
    e->flags = mark ? (e->flags | ELEM_MARK_READ) : (e->flags & ~ELEM_MARK_READ);
    return replug;
}

void set_default_name(element *e)
{
    sbuf name;
    switch (e->type) {
    case ELEMENT_CHASSIS:
        sbprintf(&name, "Chassis %d", static_cast<int>(e->loc.idx[0]));
        break;
    case ELEMENT_SLOT:
    case ELEMENT_PORT:
        sbprintf(&name, "%s at %s", e->model_name ? e->model_name : "", e->loc.text);
        break;
    default:
        sbmlog(4, nullptr, "weirdness in %s: %d: %s\n", "set_default_name", static_cast<int>(e->type), e->loc.text);
        sbprintf(&name, "Weirdness at %s", e->loc.text);
        break;
    }
    free(e->default_name);
    e->default_name = name.buf;
}

uint32_t name_tag(uint32_t type)
{
    return type == ELEMENT_CHASSIS ? TAG_CHASSIS_NAME : type == ELEMENT_SLOT ? TAG_SLOT_NAME : TAG_PORT_NAME;
}

// The stored name and trap selection of the element's location.
void read_stored_settings(element *e)
{
    {
        ro_tree_read_locked lock;
        // A virtual slot over a configuration kept for another module: its
        // names are that module's, not the virtual slot's.
        if (over_a_modules_configuration(e))
            return;
        char *text = nullptr;
        int32_t len = 0;
        if (csl_string_get(&e->loc, name_tag(e->type), &text, &len, GET_OP_ADMIN) == 0 && text && len > 0)
            e->ops->setName(e, text, len, SET_OP_COMMIT);
        free(text);
    }
    ro_tree_read_locked lock;
    row_octets256 stored = {};
    stored.max_len = sizeof stored.data;
    // An empty stored selection leaves the defaults of the set-up in place.
    if (csl_octet_string_get(&e->loc, TAG_TRAPS_SELECT, reinterpret_cast<MIB_OctetString *>(&stored),
                             GET_OP_ADMIN) == 0 &&
        stored.cur_len > 0) {
        row_octets256 &sel = e->trapif.tqsTrapIfTrapsSelect;
        memcpy(sel.data, stored.data, stored.cur_len);
        sel.cur_len = stored.cur_len;
    }
}

// The child type polled by a chassis or slot.
uint32_t child_type(const element *e)
{
    return e->type == ELEMENT_CHASSIS ? ELEMENT_SLOT : ELEMENT_PORT;
}

}  // namespace

// ---- poller state ------------------------------------------------------------------

void mark_poller_thread(bool on)
{
    this_is_poller = on;
}

int poller_done_word(void)
{
    return std::atomic_ref<int32_t>(poller_done.done).load();
}

void set_poller_done_word(int value)
{
    std::atomic_ref<int32_t>(poller_done.done).store(value);
}

int FirstPollThrough(void)
{
    return first_poll_done.load() == 0;
}

void set_first_poll_done(int done)
{
    first_poll_done.store(done);
}

int in_poller(void)
{
    return this_is_poller || poller_done_word() != 0;
}

int loading_config(void)
{
    return poller_done_word() > 0;
}

void mark_nm_link(uint32_t mask)
{
    uint8_t now = static_cast<uint8_t>(mask);
    uint8_t was = nm_link_state.load();
    if (now == was)
        return;
    sbmlog(7, nullptr, "NM link %01x -> %01x\n", static_cast<unsigned>(was), static_cast<unsigned>(now));
    if (now)
        nm_link_changed.store(1);
    nm_link_state.store(now);
}

uint32_t get_sys_uptime(void)
{
    return (static_cast<uint32_t>(GetSysUpTimeInt()) - start_uptime) * 100u;
}

void set_start_uptime(void)
{
    start_uptime = static_cast<uint32_t>(GetSysUpTimeInt());
}

uint32_t nm_link_mask(void)
{
    return nm_link_state.load();
}

int take_nm_link_change(void)
{
    return nm_link_changed.exchange(0);
}

// ---- detection ---------------------------------------------------------------------------

void detect_element(element *e, int flags, int32_t idc)
{
    if (flags & DETECT_HARDWARE) {
        const ElementOps *ops = nullptr;
        for (element *p = e; p && !ops; p = provider_next(p))
            if (p->ops && p->ops->detect)
                ops = p->ops;
        const opslo_ops *lo = nullptr;
        for (element *p = e; p && !ops && !lo; p = provider_next(p))
            if (p->opslo && p->opslo->detect)
                lo = p->opslo;
        if (ops)
            ops->detect(e, flags, idc);
        else if (lo)
            lo->detect(e);
        else
            default_detect(e, flags, idc);
    } else {
        e->flags |= ELEM_NOT_DETECTED;
    }
    if (flags & DETECT_PRESENT)
        e->flags |= ELEM_PRESENT;
    if (flags & DETECT_FORCE_IDC) {
        e->_idc = IDC_FROM_EEPROM_MAX;
        e->idc = idc;
    }
}

// Probes a position on the backplane; zbt_only leaves out the sbt probe.
static void backplane_detect(element *e, bool zbt_only)
{
    con_open(e, CON_ID_REGS);
    if (is_present(e)) {
        if (e->opslo && e->opslo->detect)
            e->opslo->detect(e);
    } else if (is_nm_slot(e)) {
        nmtv_detect(e);
    } else {
        if (!zbt_only)
            sbt_detect(e);
        if (!is_present(e))
            zbt_detect(e);
    }
    con_close();
}

void default_detect(element *e, int, int)
{
    backplane_detect(e, false);
}

void zbt_default_detect(element *e, int, int)
{
    backplane_detect(e, true);
}

namespace {

// Positions whose module is there but did not plug in (poller thread): no
// wide module places a virtual slot over one, which would take its stored
// configuration for the wide module's.
std::set<std::string> failed_positions;

// The word of the conditions first_said keeps ("<loc> out <condition>
// <board>"): they end when that board leaves the position (found empty or
// holding another board), or plugs in there.
constexpr const char *STAYS_OUT = "out";

std::string said_key(const element *e, const char *condition)
{
    return std::string(e->loc.text) + " " + STAYS_OUT + " " + condition + " " + std::to_string(element_idc(e));
}

// Positions whose module a failed exchange found no longer answering
// (poller thread): its exchanges are skipped until detection has taken it
// out or plugged it in again.  True when the mark came during the module's
// own plug-in, whose steps after it were skipped.
std::map<std::string, bool> gone_positions;
void announce_again(element *e);

std::string position_key(const location *loc)
{
    return std::string(loc->text, strnlen(loc->text, LOC_TEXT_SIZE)) + (loc->remote ? "/r" : "");
}

bool position_gone(const element *e)
{
    return e && gone_positions.count(position_key(&e->loc)) != 0;
}

// Wide modules that run without part of their span (poller thread): by the
// wide module's position, the slots a module of its own held when it placed
// its virtual slots; and the wide modules a module of its own came in under.
// Either plugs the wide module in again, so that it takes what room there is.
std::map<std::string, std::set<int32_t>> held_spans;
std::set<std::string> respans;

// Why the wide module e plugs in again, or NULL.
const char *span_changed(element *e)
{
    const std::string key = position_key(&e->loc);
    if (respans.erase(key))
        return "a module of its own came into the module's span";
    auto it = held_spans.find(key);
    if (it == held_spans.end() || !(e->flags & ELEM_PLUGGED_IN))
        return nullptr;
    for (int32_t id : it->second)
        if (!sibling_slot_taken(e, id))
            return "the module's span has room again";
    return nullptr;
}

// Room taken or given back changes the virtual slots only: the module, its
// load and its row stay.  False when the module's driver cannot place its
// span on its own (it is plugged in again instead).
bool follow_span(element *e)
{
    const slot_driver *d = to_slot(e)->row ? to_slot(e)->row->driver : nullptr;
    if (!d || !d->place_span || !(e->flags & ELEM_PLUGGED_IN))
        return false;
    held_spans.erase(position_key(&e->loc));
    d->place_span(e);
    return true;
}

// A module of its own that answers where e, a virtual slot, stands: its
// wide module gives the slot up (and follows its span at its own
// detection), and the slot is detected afresh.  True when so.
bool module_under_virtual_slot(element *e)
{
    element *owner = span_owner(e);
    if (!owner || !sbt_slot_answers(e))
        return false;
    sbmlog(LOG_NOTICE, nullptr, "%s: a module of its own answers in %s's span: the virtual slot makes room\n",
           e->loc.text, owner->loc.text);
    respans.insert(position_key(&owner->loc));
    return remove_element_sibling(owner, e->id) == 0;
}

bool plugin_failed_at(element *me, int32_t id)
{
    location loc;
    calc_element_loc(&loc, me->parent, me->type, id, me->loc.remote);
    loc_s_update(&loc);
    return failed_positions.count(position_key(&loc)) != 0;
}

// Detects a module whose type changed once more, from none of what its old
// type's driver left in the element: the new driver starts from its own
// memory, its own fields and register images of the detection's shape, as
// a module found in an empty slot does.
void redetect_afresh(element *e, int flags, int32_t idc)
{
    for (Regs **image : {&e->pmem, &e->pin, &e->pout}) {
        if (*image)
            freeRegs(*image);
        *image = nullptr;
    }
    e->flags &= ~(ELEM_KEEPS_CONFIG | ELEM_READING_IN | ELEM_STATE_IN_PMEM | ELEM_MARK_SUPPORTED | ELEM_MARK_PROBED |
                  ELEM_MARK_READ);
    if (e->type == ELEMENT_SLOT) {
        slot *s = to_slot(e);
        s->module_type = 0;
        s->module_slot = 0;
        s->portmap_variant = 0;
    }
    detect_element(e, flags, idc);
}

// What kept another board out of e's position ended when that board left:
// the position holds another board now.
void board_found(element *e, int flags, bool there)
{
    if (!there || !(flags & DETECT_HARDWARE) || e->type != ELEMENT_SLOT || e->loc.remote)
        return;
    lasting_conditions_end_unless(std::string(e->loc.text) + " " + STAYS_OUT + " ",
                                  " " + std::to_string(element_idc(e)), "its board left");
}

}  // namespace

element *detect_element_sequence_with_loc(element *parent, element *remote_parent, uint32_t type, int32_t id,
                                          int32_t idc, int32_t variant, int flags, element *sibling)
{
    int remote = (remote_parent || (parent && parent->loc.remote)) ? 1 : 0;
    location loc;
    calc_element_loc(&loc, parent, type, id, remote);
    element *e = GetElementAt(poller_tree, &loc);
    if (e && type == ELEMENT_SLOT && !sibling && (flags & DETECT_HARDWARE) && module_under_virtual_slot(e))
        e = GetElementAt(poller_tree, &loc);
    bool there = false;
    if (!e) {
        size_t size = type == ELEMENT_CHASSIS ? sizeof(chassis) : type == ELEMENT_SLOT ? sizeof(slot) : sizeof(port);
        e = malloc_element(parent, -1, type, size);
        if (!e)
            return nullptr;
        e->id = id;
        int cold = 0;
        e->tree = poller_tree;
        if (!parent) {
            if (!remote) {
                SB_ASSERT_TEXT(type == ELEMENT_CHASSIS, "type == ELEMENT_CHASSIS");
                poller_tree->root = e;
                e->parent = e;
            }
        } else {
            add_child(e);
            cold = cold_flag(parent);
        }
        e->loc = loc;
        loc_s_update(&e->loc);
        e->remote_parent = remote_parent;
        // A virtual slot is one of its module's from the start: its plug-in
        // knows whose span it stands in.
        if (sibling && type == ELEMENT_SLOT)
            list_add_tail(&e->phy_siblings, &sibling->phy_siblings);
        detect_element(e, flags, idc);
        there = is_present(e);
        board_found(e, flags, there);
        if (variant) {
            SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type == ELEMENT_SLOT");
            to_slot(e)->portmap_variant = variant;
        }
        if (FirstPollThrough())
            cold = 1;
        setup_and_plugin(e, cold, flags, sibling);
    } else {
        int32_t old_idc = idc_from_eeprom(e) ? e->idc : e->_idc;
        const bool was_loader = e->_idc == IDC_LOADER;
        detect_element(e, flags, idc);
        there = is_present(e);
        board_found(e, flags, there);
        if (!is_present(e)) {
            plugout_element(e, 0);
        } else {
            bool replug = false, retyped = false;
            int cold = 0;
            element *owner = type == ELEMENT_SLOT ? span_owner(e) : nullptr;
            if ((e->flags & ELEM_TYPE_CLEARED) && owner) {
                // A virtual slot is no board of its own to detect again: its
                // module is plugged in again and places it afresh.
                sbmlog(7, nullptr, "%s type_was_cleared: its module %s is plugged in again\n", e->loc.text,
                       owner->loc.text);
                e->flags &= ~ELEM_TYPE_CLEARED;
                owner->flags |= ELEM_TYPE_CLEARED;
            } else if (e->flags & ELEM_TYPE_CLEARED) {
                sbmlog(7, nullptr, "%s type_was_cleared so pup'ing\n", e->loc.text);
                replug = true;
                cold = 1;
            } else if (was_loader != (e->_idc == IDC_LOADER)) {
                // Its loader and its main FPGA are two modules to a driver.
                sbmlog(7, nullptr, "%s %s its loader so pup'ing\n", e->loc.text, was_loader ? "left" : "entered");
                replug = true;
                retyped = true;
            } else if (old_idc == (idc_from_eeprom(e) ? e->idc : e->_idc)) {
                if (e->flags & ELEM_ONESHOT_CFG) {
                    e->flags &= ~ELEM_ONESHOT_CFG;
                    if (e->ops && e->ops->exec_oneshot_cfg)
                        e->ops->exec_oneshot_cfg(e);
                }
            } else {
                sbmlog(7, nullptr, "%s old and new idc mismatch so pup'ing\n", e->loc.text);
                replug = true;
                retyped = true;
            }
            // A virtual slot's mark is its wide module's, whose detection
            // follows: a swapped module replaces its virtual slots with it.
            if (!retyped && !(type == ELEMENT_SLOT && span_owner(e)) && mark_says_replug(e))
                replug = true;
            // A remote unit is found again by what its local module says
            // of its far end, not by its detection, which follows that
            // module's last poll.
            if (auto gone = gone_positions.find(position_key(&e->loc));
                !replug && gone != gone_positions.end() && (!loc.remote || far_end_of(e) == 1)) {
                const bool cut = gone->second;
                gone_positions.erase(gone);
                if (cut) {
                    sbmlog(7, nullptr, "%s answers after its plug-in found it gone so pup'ing\n", e->loc.text);
                    replug = true;
                } else {
                    sbmlog(7, nullptr, "%s answers after writes found it gone: its settings are written again\n",
                           e->loc.text);
                    announce_again(e);
                }
            }
            if (!replug && type == ELEMENT_SLOT) {
                if (const char *why = span_changed(e)) {
                    if (follow_span(e)) {
                        sbmlog(LOG_NOTICE, nullptr, "%s: %s: its virtual slots follow\n", e->loc.text, why);
                    } else {
                        sbmlog(LOG_NOTICE, nullptr, "%s: %s so pup'ing\n", e->loc.text, why);
                        replug = true;
                    }
                }
            }
            if (replug) {
                plugout_element(e, cold);
                if (retyped && (flags & DETECT_HARDWARE)) {
                    redetect_afresh(e, flags, idc);
                    there = is_present(e);
                }
                if (is_present(e))
                    setup_and_plugin(e, cold, flags, sibling);
            }
        }
    }
    if ((flags & DETECT_HARDWARE) && type == ELEMENT_SLOT) {
        if (there && !is_present(e))
            failed_positions.insert(position_key(&loc));
        else
            failed_positions.erase(position_key(&loc));
        if (!there) {
            // Empty: what held there ended with its module.
            gone_positions.erase(position_key(&loc));
            held_spans.erase(position_key(&loc));
            respans.erase(position_key(&loc));
            lasting_conditions_forget(std::string(loc.text, strnlen(loc.text, LOC_TEXT_SIZE)));
        }
    }
    if (!is_present(e)) {
        unlink_and_free(e);
        return nullptr;
    }
    return e;
}

element *detect_element_sequence(element *parent, uint32_t type, int32_t id)
{
    return detect_element_sequence_with_loc(parent, nullptr, type, id, 0, 0, DETECT_HARDWARE, nullptr);
}

element *force_detect_chassis(int32_t idc)
{
    return detect_element_sequence_with_loc(nullptr, nullptr, ELEMENT_CHASSIS, 1, idc, 0,
                                            DETECT_PRESENT | DETECT_FORCE_IDC, nullptr);
}

bool siblings_fit(element *me, int32_t count)
{
    bool fit = true;
    for (int32_t d = 1; d <= count; d++) {
        if (me->id - d >= 1 && sibling_slot_taken(me, me->id - d)) {
            span_held(me, me->id - d);
            fit = false;
        }
    }
    if (!fit)
        sbmlog(LOG_ERR, nullptr, "%s: I can't fit %d slots to my left!", me->loc.text, static_cast<int>(count + 1));
    return fit;
}

bool span_exists(const element *me, int32_t count)
{
    return me->id - count >= 1;
}

bool first_said(const element *e, const char *condition)
{
    // The discovery pass's tree and conditions are dropped after it: the
    // first regular pass says it.
    if (FirstPollThrough())
        return false;
    // The board's own: another board put in at once says its own.
    const std::string board = std::to_string(element_idc(e));
    return lasting_condition(said_key(e, condition), true, "board " + board + " without room for its " + condition);
}

bool said_over(const element *e, const char *condition)
{
    return lasting_condition(said_key(e, condition), false);
}

void span_held(element *me, int32_t id)
{
    held_spans[position_key(&me->loc)].insert(id);
}

bool sibling_slot_taken(element *me, int32_t id)
{
    element *at = element_beside(me, id);
    if (at && at != me && is_present(at) && !is_phy_sibling(me, at))
        return true;
    return (!at || !is_present(at)) && plugin_failed_at(me, id);
}

element *detect_element_sibling(element *me, int32_t id, int32_t idc, int32_t variant, int flags)
{
    SB_ASSERT_TEXT(me->parent, "me->parent");
    element *at = element_beside(me, id);
    // One me placed before stays as it is: a span followed again adds only
    // what is missing.
    if (at && is_phy_sibling(me, at) && (at->flags & ELEM_PLUGGED_IN))
        return at;
    // A farther wide module's virtual slot there stands where me's own body
    // reaches (me lies between it and its module): it makes room, and its
    // module takes the slot again once me has left it.
    element *farther = at && !is_phy_sibling(me, at) ? span_owner(at) : nullptr;
    if (farther && farther->id > me->id) {
        sbmlog(LOG_NOTICE, nullptr, "%s: slot %d is the module's own: %s's virtual slot makes room\n", me->loc.text,
               static_cast<int>(id), farther->loc.text);
        if (remove_element_sibling(farther, id) == 0)
            span_held(farther, id);
    }
    // A module of its own there keeps its slot and its configuration.
    if (sibling_slot_taken(me, id)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: slot %d holds a module of its own: no virtual slot over it\n", me->loc.text,
               static_cast<int>(id));
        span_held(me, id);
        return nullptr;
    }
    element *sib =
        detect_element_sequence_with_loc(me->parent, me->remote_parent, me->type, id, idc, variant, flags, me);
    if (sib) {
        if (list_empty(&sib->phy_siblings))
            list_add_tail(&sib->phy_siblings, &me->phy_siblings);
        if (!module_skipped(sib))
            generic_poll(sib);
    }
    return sib;
}

element *detect_remote_element_sequence(element *parent)
{
    if (parent->type == ELEMENT_CHASSIS)
        return parent->remote_child;
    element *local = parent;
    while (local->type != ELEMENT_CHASSIS && provider_next(local))
        local = provider_next(local);
    int32_t number = static_cast<int32_t>(parent->loc.idx[0]) + parent->remote_chassis_offset + 1;
    element *rc = GetChassisAtIndex(poller_tree, number, 1);
    if (!rc) {
        const chassis_row *row = local->type == ELEMENT_CHASSIS ? to_chassis(local)->row : nullptr;
        int32_t vidc = row ? row->virtual_idc : 0;
        if (!vidc)
            sbmlog(3, nullptr, "We should not be here looking for a virtual chassis!\n");
        rc = detect_element_sequence_with_loc(nullptr, local, ELEMENT_CHASSIS, number, vidc, 0,
                                              DETECT_PRESENT | DETECT_FORCE_IDC, nullptr);
        SB_ASSERT_TEXT(rc, "remote_chassis");
        rc->nmaxchildren = local->nmaxchildren;
        alloc_child_map(rc);
    }
    SB_ASSERT_TEXT(parent->loc.table == ELEMENT_SLOT || parent->loc.table == ELEMENT_PORT,
                   "(parent->loc.table == TABLE(tqsTorvSlot)) || (parent->loc.table == TABLE(tqsTorvPort))");
    element *rs = detect_element_sequence_with_loc(rc, parent, ELEMENT_SLOT, static_cast<int32_t>(parent->loc.idx[1]),
                                                   0, 0, DETECT_HARDWARE, nullptr);
    if (!rs && list_empty(&rc->children)) {
        plugout_element(rc, cold_flag(parent));
        unlink_and_free(rc);
    }
    return rs;
}

// ---- modules an exchange found gone ------------------------------------------------------

element *module_of(element *e)
{
    // Bounded: a remote unit's chain is one local module deep.
    for (int hops = 0; e && hops < 4; hops++) {
        if (e->loc.remote) {
            // The remote slot hangs from the local element that carries it;
            // the virtual chassis beside the local one is no module's.
            element *up = e;
            while (!up->remote_parent && up->parent && up->parent != up)
                up = up->parent;
            if (up->type == ELEMENT_CHASSIS)
                return nullptr;
            e = up->remote_parent;
            continue;
        }
        if (e->type == ELEMENT_PORT) {
            e = e->parent;
            continue;
        }
        if (e->type != ELEMENT_SLOT)
            return nullptr;
        element *owner = span_owner(e);
        return owner ? owner : e;
    }
    return nullptr;
}

namespace {

// The elements of a module marked gone that answers after all, down to its
// remote units: announced again as unconfigured, so that the next copy
// writes every stored setting to them (what was skipped with the rest) and
// marks the module.
void announce_again(element *e)
{
    e->flags &= ~(ELEM_ANNOUNCED | ELEM_CONFIGURED);
    for (list_head *p = e->children.next; p != &e->children; p = p->next)
        announce_again(list_entry(p, element, siblings));
    if (e->remote_child && e->type != ELEMENT_CHASSIS)
        announce_again(e->remote_child);
    if (e->type != ELEMENT_SLOT || span_owner(e))
        return;
    for (list_head *p = e->phy_siblings.next; p && p != &e->phy_siblings; p = p->next)
        if (element *twin = list_entry(p, element, phy_siblings); twin->type == ELEMENT_SLOT)
            announce_again(twin);
}

}  // namespace

element *remote_unit_of(element *e)
{
    // Bounded: a unit's ports hang from its slot.
    for (int hops = 0; e && e->loc.remote && hops < 2; hops++) {
        if (e->type == ELEMENT_SLOT)
            return e->remote_parent ? e : nullptr;
        if (e->type != ELEMENT_PORT)
            return nullptr;
        e = e->parent;
    }
    return nullptr;
}

int far_end_of(element *unit)
{
    element *local = module_of(unit);
    if (!local || local->type != ELEMENT_SLOT || !(local->flags & ELEM_PLUGGED_IN))
        return -1;
    const slot *s = to_slot(local);
    const slot_driver *d = s->row ? s->row->driver : nullptr;
    return d && d->far_end ? d->far_end(unit) : -1;
}

bool module_gone(element *e)
{
    return position_gone(module_of(e)) || position_gone(remote_unit_of(e));
}

bool module_left(element *e)
{
    element *m = module_of(e);
    if (!m)
        return false;
    element *unit = remote_unit_of(e);
    if (position_gone(m) || position_gone(unit))
        return true;
    // A module in its plug-in counts: what its plug-in has left to do
    // would meet the absent module step by step.
    if (!is_present(m))
        return false;
    if (sbt_slot_probe(m) == 0) {
        gone_positions.emplace(position_key(&m->loc), !(m->flags & ELEM_PLUGGED_IN));
        sbmlog(LOG_NOTICE, nullptr, "%s: the module no longer answers: exchanges with it stop, its settings are kept\n",
               m->loc.text);
        return true;
    }
    // The module answers: a unit reached through it is gone only when the
    // module says its far end is; a failure it cannot account for keeps
    // the writes going.
    if (!unit || far_end_of(unit) != 0)
        return false;
    gone_positions.emplace(position_key(&unit->loc), false);
    sbmlog(LOG_NOTICE, nullptr,
           "%s: %s says its far end is gone: writes to the remote unit stop, its settings are kept\n",
           unit->loc.text, m->loc.text);
    return true;
}

bool module_skipped(element *e)
{
    if (module_gone(e))
        return true;
    // Virtual slots come before their wide module in a pass: one whose
    // module does not answer at its position waits for that position's
    // detection.
    element *owner = e->type == ELEMENT_SLOT ? span_owner(e) : nullptr;
    return owner && (owner->flags & ELEM_PLUGGED_IN) && sbt_slot_probe(owner) == 0;
}

// ---- plug-in and plug-out ------------------------------------------------------------------

void setup_and_plugin(element *e, int cold, int flags, element *sibling)
{
    if (!is_present(e))
        return;
    // A port, virtual slot or remote unit of a module found gone waits for
    // the module's next plug-in.
    if (module_of(e) != e && module_gone(e)) {
        e->flags &= ~ELEM_PRESENT;
        return;
    }
    // A board too low for its span stays so while it is there: it is not
    // probed again each pass.
    if (e->type == ELEMENT_SLOT && lasting_condition_holds(said_key(e, "span"))) {
        e->flags &= ~ELEM_PRESENT;
        return;
    }
    setup_element(e);
    if (!is_present(e)) {
        sbmlog(7, nullptr, "%s is not ready. Delaying plugin.\n", e->loc.text);
        return;
    }
    if (sibling && !(flags & DETECT_HARDWARE))
        copy_element_regs(e, sibling);
    if (!(e->flags & ELEM_NOT_DETECTED) && generic_reg_read(e) != 0)
        sbmlog(7, nullptr, "%s generic_read_read failed\n", e->loc.text);
    if (e->remote_parent && e->remote_parent->remote_child != e) {
        element *rp = e->remote_parent;
        element *old = rp->remote_child;
        sbmlog(7, nullptr, "%s: BZ 5678: setting %s(%p)->remote_parent %s(%p)->remote_child pointer to elem [%s(%p)]\n",
               "setup_and_plugin", e->loc.text, static_cast<void *>(e), rp->loc.text, static_cast<void *>(rp),
               old ? old->loc.text : "(null)", static_cast<void *>(old));
        rp->remote_child = e;
    }
    plugin_element(e, cold);
}

void plugin_element(element *e, int cold)
{
    set_cold(e, cold);
    gone_positions.erase(position_key(&e->loc));
    if (e->flags & ELEM_PLUGGED_IN) {
        sbmlog(7, nullptr, "%s: elem %s already plugged in\n", "plugin_element", e->loc.text);
        return;
    }
    SB_ASSERT_TEXT(e->ops, "elem->ops");
    SB_ASSERT_TEXT(e->ops->plugout, "elem->ops->plugout");
    SB_ASSERT_TEXT(e->ops->plugin, "elem->ops->plugin");
    SB_ASSERT_TEXT(e->ops->poll, "elem->ops->poll");
    SB_ASSERT_TEXT(e->ops->firstpoll, "elem->ops->firstpoll");
    SB_ASSERT_TEXT(e->ops->dump, "elem->ops->dump");
    if ((e->type == ELEMENT_CHASSIS || e->type == ELEMENT_SLOT) && !(e->flags & ELEM_NOT_DETECTED) &&
        idc_from_eeprom(e))
        eep_read_extended(e);
    set_default_name(e);
    read_stored_settings(e);
    // What the plug-in finds of its span now is what counts.
    if (e->type == ELEMENT_SLOT)
        held_spans.erase(position_key(&e->loc));
    // A plug-in that fails takes back the virtual slots it placed: they
    // would outlive the module and hold its span against its next plug-in.
    const bool placed_none = list_empty(&e->phy_siblings);
    auto refuse = [&] {
        if (placed_none)
            remove_element_siblings(e);
        e->flags &= ~ELEM_PRESENT;
    };
    if (e->ops->plugin(e) != 0) {
        refuse();
        return;
    }
    // A module found gone in its own plug-in stands as it is, for detection
    // to take out, or to plug in again should it answer after all.
    const bool gone = module_gone(e);
    int mark = 0;
    if (!gone && e->ops->get_mark && e->ops->get_mark(e, &mark) == 0)
        e->flags = (mark & 1) ? (e->flags | ELEM_CONFIGURED) : (e->flags & ~ELEM_CONFIGURED);
    int configured = (e->flags & ELEM_CONFIGURED) ? 1 : 0;
    // A module answering as its loader has no main FPGA to set up or mark.
    if (e->_idc == IDC_LOADER && !configured) {
        e->flags |= ELEM_CONFIGURED;
        configured = 1;
    }
    if (!configured && !gone && e->ops->hardware_setup) {
        int rc = e->ops->hardware_setup(e);
        if (rc != 0 && rc != CSL_REFUSED) {
            refuse();
            return;
        }
    }
    e->flags |= ELEM_PLUGGED_IN;
    e->flags &= ~(ELEM_ANNOUNCED | ELEM_COLD | ELEM_MANAGEABLE);
    // A board that stayed out here was replaced: what held it out ended.
    if (e->type == ELEMENT_SLOT)
        lasting_conditions_end(std::string(e->loc.text) + " " + STAYS_OUT + " ",
                               ("board " + std::to_string(element_idc(e)) + " plugged in").c_str());
    if (e->ops->get_manageable && e->ops->get_manageable(e) == 1)
        e->flags |= ELEM_MANAGEABLE;
    e->flags |= ELEM_MANAGEABLE_CACHED;
    add_type_list(poller_tree, e);
    {
        ro_tree_write_locked lock;
        csl_plugged_in(e, configured, 0);
    }
    metamib_add_rows(e, e->ops->metamib_vars);
}

int plugout_element(element *e, int cold)
{
    metamib_delete_all_rows(e);
    set_cold(e, cold);
    if (!(e->flags & ELEM_PLUGGED_IN)) {
        sbmlog(7, nullptr, "%s: elem %s not plugged in\n", "plugout_element", e->loc.text);
        return 0;
    }
    generic_plugout(e);
    writes_forget(e);
    // The configured state was the module's: one put in its place starts
    // from its own mark, or from none when that cannot be read.
    e->flags &= ~(ELEM_PLUGGED_IN | ELEM_ANNOUNCED | ELEM_CONFIGURED | ELEM_READING_IN);
    if (e->remote_child) {
        element *kid = e->remote_child;
        e->remote_child = nullptr;
        drop_element(kid);
    }
    if (e->remote_parent)
        e->remote_parent->remote_child = nullptr;
    remove_type_list(e);
    return 0;
}

// ---- polling ---------------------------------------------------------------------------------

int default_poll(element *e)
{
    if (e->type == ELEMENT_SLOT && FirstPollThrough())
        return 0;
    if (e->type != ELEMENT_CHASSIS && e->type != ELEMENT_SLOT && e->type != ELEMENT_PORT) {
        sbmlog(LOG_ERR, nullptr, "%s: bad type %d\n", "default_poll", static_cast<int>(e->type));
        SB_ASSERT_TEXT(0, "bad type");
    }
    if (e->type != ELEMENT_PORT) {
        int rc = 0;
        for (int32_t n = 1; n <= e->nmaxchildren; n++) {
            process_writeq();
            rc = 0;
            // The rest of a module found gone waits for its detection.
            if (e->type != ELEMENT_CHASSIS && module_gone(e))
                break;
            element *kid = detect_element_sequence(e, child_type(e), n);
            if (!kid || module_skipped(kid))
                continue;
            rc = FirstPollThrough() ? exec_first_poll(kid) : generic_poll(kid);
            if (rc)
                sbmlog(7, nullptr, "%s: Polling failed on %s child %d, bailing out\n", "element_pollfor_child",
                       e->loc.text, static_cast<int>(n));
        }
        if (rc)
            return rc;
    }
    if (e->loc.remote || module_gone(e))
        return 0;
    if (e->flags & ELEM_REMOTE_PEER) {
        e->remote_child = detect_remote_element_sequence(e);
        if (e->remote_child && e->remote_child->remote_parent != e) {
            element *stray = e->remote_child;
            e->remote_child = nullptr;
            drop_element(stray);
            e->remote_child = detect_remote_element_sequence(e);
        }
    } else if (e->remote_child && e->type != ELEMENT_CHASSIS) {
        // A chassis's remote child is the virtual chassis standing beside
        // it, which goes with its last slot, not here.
        element *kid = e->remote_child;
        e->remote_child = nullptr;
        drop_element(kid);
    }
    return 0;
}

// ---- walks ------------------------------------------------------------------------------------

void for_each_element(element_tree *tree, element_fn fn, void *arg)
{
    list_head *chassis_list = &tree->chassis_list;
    for (list_head *c = chassis_list->next; c != chassis_list; c = c->next) {
        element *ch = list_entry(c, element, type_link);
        for (list_head *s = ch->children.next; s != &ch->children; s = s->next) {
            element *sl = list_entry(s, element, siblings);
            for (list_head *p = sl->children.next; p != &sl->children; p = p->next)
                fn(list_entry(p, element, siblings), arg);
            fn(sl, arg);
        }
        fn(ch, arg);
    }
}

void free_poller_tree_root(int cold)
{
    // What was seen of the old tree's positions goes with it.
    failed_positions.clear();
    held_spans.clear();
    respans.clear();
    lasting_conditions_clear();
    element *root = poller_tree ? poller_tree->root : nullptr;
    if (!root)
        return;
    if (root->flags & ELEM_PLUGGED_IN)
        plugout_element(root, cold);
    poller_tree->root = nullptr;
    free_element(root);
}

void exec_post_restore_hook(element *e, void *arg)
{
    if (!(e->flags & ELEM_RESTORE_PENDING))
        return;
    if (e->ops && e->ops->post_restore && !module_gone(e))
        e->ops->post_restore(e, arg);
    e->flags &= ~ELEM_RESTORE_PENDING;
}

void loader_session_active(element *e, void *arg)
{
    int *busy = static_cast<int *>(arg);
    if (!*busy && e->loader && e->loader->state == LOADER_SESSION_LOADING)
        *busy = 1;
}
