// The interlock tests' tree, scripted drivers and store helpers.
#include "interlock_fixture.h"

#include <algorithm>

namespace ilt {
namespace {

using namespace interlock;

// Starts from a copy of default_port_ops, so a member not reassigned here keeps its default
// function. Both halves of a getter and setter pair carry the same tag, because each looks up its
// script by the element's location text and that tag; a mismatched pair would answer for another
// setting. The ports SetUp builds share this one table and differ only in what is scripted for
// their locations.
const PortOps scripted_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getAutoNegotiation = scripted_get<TAG_AUTONEG>;
    ops.setAutoNegotiation = scripted_set<TAG_AUTONEG>;
    ops.getDuplex = scripted_get<TAG_DUPLEX>;
    ops.setDuplex = scripted_set<TAG_DUPLEX>;
    ops.getSpeed = scripted_get<TAG_SPEED>;
    ops.setSpeed = scripted_set<TAG_SPEED>;
    ops.getLoopback = scripted_get<TAG_LOOPBACK>;
    ops.setLoopback = scripted_set<TAG_LOOPBACK>;
    ops.getEnable = scripted_get<TAG_ENABLE>;
    ops.setEnable = scripted_set<TAG_ENABLE>;
    ops.getLIN = scripted_get<TAG_LIN>;
    ops.setLIN = scripted_set<TAG_LIN>;
    ops.getThreshold = scripted_get<TAG_THRESHOLD>;
    ops.setThreshold = scripted_set<TAG_THRESHOLD>;
    ops.getMDIPinout = scripted_get<TAG_MDI>;
    ops.setMDIPinout = scripted_set<TAG_MDI>;
    ops.getPreferred = scripted_get<TAG_PREFERRED>;
    ops.setPreferred = scripted_set<TAG_PREFERRED>;
    ops.getSelectLink = scripted_get<TAG_SELECT_LINK>;
    ops.setSelectLink = scripted_set<TAG_SELECT_LINK>;
    ops.getAging = scripted_get<TAG_AGING>;
    ops.setAging = scripted_set<TAG_AGING>;
    ops.getProto = scripted_get<TAG_PROTO>;
    ops.setProto = scripted_set<TAG_PROTO>;
    ops.getI2CSpeed = scripted_get<TAG_I2C_SPEED>;
    ops.setI2CSpeed = scripted_set<TAG_I2C_SPEED>;
    ops.getSmartLoopbackAction = scripted_get<TAG_SMART_LOOPBACK>;
    ops.setSmartLoopbackAction = scripted_set<TAG_SMART_LOOPBACK>;
    ops.getVlanTagAction = scripted_get<TAG_VLAN_TAG_ACTION>;
    ops.setVlanTagAction = scripted_set<TAG_VLAN_TAG_ACTION>;
    ops.getPrbsGenPatternIndex = scripted_get<TAG_GEN_PATTERN>;
    ops.setPrbsGenPatternIndex = scripted_set<TAG_GEN_PATTERN>;
    ops.getPrbsGenAction = scripted_get<TAG_GEN_ACTION>;
    ops.setPrbsGenAction = scripted_set<TAG_GEN_ACTION>;
    ops.getPrbsCheckPatternIndex = scripted_get<TAG_CHECK_PATTERN>;
    ops.setPrbsCheckPatternIndex = scripted_set<TAG_CHECK_PATTERN>;
    ops.getPrbsCheckDuration = scripted_get<TAG_CHECK_DURATION>;
    ops.setPrbsCheckDuration = scripted_set<TAG_CHECK_DURATION>;
    ops.getPrbsCheckAction = scripted_get<TAG_CHECK_ACTION>;
    ops.setPrbsCheckAction = scripted_set<TAG_CHECK_ACTION>;
    ops.getPrbsCheckUpdateFreq = scripted_get<TAG_CHECK_UPDATE_FREQ>;
    ops.setPrbsCheckUpdateFreq = scripted_set<TAG_CHECK_UPDATE_FREQ>;
    return ops;
}();

// Same scheme for slots. Without a script getOperationType answers CSL_NO_VALUE, while a request
// for GET_OP_DEFAULT gets OPTYPE_SWITCH from default_of.
const SlotOps scripted_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getOperationType = scripted_get<TAG_OPERATION_TYPE>;
    ops.setOperationType = scripted_set<TAG_OPERATION_TYPE>;
    ops.getHoming = scripted_get<TAG_HOMING>;
    ops.setHoming = scripted_set<TAG_HOMING>;
    ops.getRedundancy = scripted_get<TAG_REDUNDANCY>;
    ops.setRedundancy = scripted_set<TAG_REDUNDANCY>;
    return ops;
}();

constexpr uint32_t KNOWN_MODULE = 457;  // any catalogue row will do

// One ElementOps table per hook, made on first use (the tests run on one thread).
std::map<hook_fn, ElementOps> hooked_ops;

void link_both(element *a, element *b)
{
    a->remote_link = b;
    b->remote_link = a;
}

// Hangs part 2's node on the sibling ring that starts at part 1. Part 2 must not be on another
// ring yet, since adding it overwrites its links; TearDown takes it off again.
void join_parts(element *part1, element *part2)
{
    list_add_tail(&part2->phy_siblings, &part1->phy_siblings);
}

}  // namespace

// The base fixture runs first because ro_tree takes its tree, and the store and write queue are up
// before a test can store anything.
void InterlockTest::SetUp()
{
    TreeTest::SetUp();
    ro_tree = tree;
    csl_init();
    init_writeq();
    // The two scripts are globals that outlive a test, so answers and refusals left by the
    // previous one would otherwise still apply.
    driver_values.clear();
    driver_refusals.clear();
    testlog::clear();

    local_chassis = add(nullptr, ELEMENT_CHASSIS, 1, 20);
    to_chassis(local_chassis)->row = lookup_chassis(1, 0);
    to_chassis(local_chassis)->chassis_ops = &default_sbt_chassis_ops;
    // The far side has chassis id 2 and remote flag 1, so its port 2 in slot 3 shows up in marks()
    // as "r2.3.2".
    remote_chassis = add(nullptr, ELEMENT_CHASSIS, 2, 20, 1);
    to_chassis(remote_chassis)->row = lookup_chassis(1, 0);
    to_chassis(remote_chassis)->chassis_ops = &default_sbt_chassis_ops;

    // Builds one slot with its ports and files each port under its own number. Index 0 stays null,
    // so the array passed in needs nports + 1 places: five for a four-port slot, nine for the QSFP
    // slot.
    auto slot_at = [&](element *chassis, int id, int part, int nports, element **ports, int remote) {
        element *s = add(chassis, ELEMENT_SLOT, id, nports, remote);
        s->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
        to_slot(s)->row = lookup_slot(KNOWN_MODULE, 0);  // an unknown module's settings are locked
        to_slot(s)->portmap_variant = part;
        to_slot(s)->slot_ops = &scripted_slot_ops;
        for (int n = 1; n <= nports; n++) {
            element *p = add(s, ELEMENT_PORT, n, 0, remote);
            p->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
            to_port(p)->port_ops = &scripted_port_ops;
            ports[n] = p;
        }
        return s;
    };
    lm_slot = slot_at(local_chassis, 3, 1, 4, lm_ports, 0);
    rm_slot = slot_at(remote_chassis, 3, 1, 4, rm_ports, 1);
    link_both(lm_ports[1], rm_ports[1]);

    for (int remote = 0; remote <= 1; remote++) {
        element *chassis = remote ? remote_chassis : local_chassis;
        mux_slots[remote][1] = slot_at(chassis, 5, 1, 5, mux_ports[remote][1], remote);
        mux_slots[remote][2] = slot_at(chassis, 6, 2, 2, mux_ports[remote][2], remote);
        join_parts(mux_slots[remote][1], mux_slots[remote][2]);
    }
    // The trunks can be linked only after the loop, when the ports of both sides exist.
    link_both(mux_ports[0][1][5], mux_ports[1][1][5]);
    link_both(mux_ports[0][2][2], mux_ports[1][2][2]);

    sw_slot = slot_at(local_chassis, 7, 1, 4, sw_ports, 0);
    qsfp_slot = slot_at(local_chassis, 8, 1, 8, qsfp_ports, 0);
    // Parts 1, 2 and 3 land in slots 9, 10 and 11. Just the first two are joined, so slot 11 has
    // the same shape but is nobody's sibling.
    for (int part = 1; part <= 3; part++)
        twin_slots[part] = slot_at(local_chassis, 8 + part, part, 4, twin_ports[part], 0);
    join_parts(twin_slots[1], twin_slots[2]);
}

// The second parts leave their sibling rings first, while the tree is still up, and the base
// fixture goes last.
void InterlockTest::TearDown()
{
    for (int remote = 0; remote <= 1; remote++)
        list_del(&mux_slots[remote][2]->phy_siblings);
    list_del(&twin_slots[2]->phy_siblings);
    // Tests that want reply texts mark the thread as not the poller's; this puts the mark back for
    // the next test.
    mark_poller_thread(true);
    sbfree(&reply);
    fini_writeq();
    csl_fini();
    ro_tree = nullptr;
    TreeTest::TearDown();
}

// Tables are keyed by the hook alone and copied from the type of the first element it is installed
// on, so a hook belongs on elements of one type. The pointer stored in the element stays good when
// more hooks are added, because a std::map does not move its nodes.
void InterlockTest::install(element *e, hook_fn hook)
{
    auto it = hooked_ops.find(hook);
    if (it == hooked_ops.end()) {
        ElementOps ops = e->type == ELEMENT_SLOT ? default_slot_elem_ops : default_port_elem_ops;
        ops.csl_adjust = hook;
        it = hooked_ops.emplace(hook, ops).first;
    }
    e->ops = &it->second;
}

void InterlockTest::store(element *e, uint32_t tag, int32_t value)
{
    csl_insert_int(e, nullptr, tag, value);
    // Drops the changed mark the insertion may have set, so that marks() reports what the hook
    // under test did and not the test's own preparation.
    csl_array_find(csl_copy_find_or_insert(e), tag)->flags = 0;
}

// Scripts one answer of a getter. NOT_IN_CSL as the value makes the getter return that code; a
// script for GET_OP_DEFAULT has no effect, as default_of answers first.
void InterlockTest::driver(element *e, uint32_t tag, int get_op, int32_t value)
{
    driver_values[{e->loc.text, tag, get_op}] = value;
}

std::vector<std::string> InterlockTest::marks()
{
    std::vector<std::string> out;
    // The head in csl_db is a bare list node, not an array, so the walk starts after it and ends
    // on reaching it again.
    for (list_head *p = csl_db->list.next; p != &csl_db->list; p = p->next) {
        csl_array *ary = list_entry(p, csl_array, list);
        for (int32_t i = 0; i < ary->size; i++) {
            const csl_entry &ent = ary->array[i];
            // Tag 0 is an unused place in the array; an entry without the changed flag was stored
            // but not touched.
            if (!ent.tag || !(ent.flags & CSL_ENTRY_CHANGED))
                continue;
            std::string value = (ent.flags & CSL_ENTRY_TO_DEFAULT) ? "reset" : std::to_string(ent.v.d.i32);
            out.push_back((ary->loc.remote ? "r" : "") + std::string(ary->loc.text) + " " + std::to_string(ent.tag) + " " + value);
        }
    }
    return out;
}

// Clears the flags and keeps the values, so later marks() calls show only newer changes.
void InterlockTest::clear_marks()
{
    for (list_head *p = csl_db->list.next; p != &csl_db->list; p = p->next) {
        csl_array *ary = list_entry(p, csl_array, list);
        for (int32_t i = 0; i < ary->size; i++)
            ary->array[i].flags = 0;
    }
}

int InterlockTest::set_at(const location &loc, uint32_t tag, int32_t value, int set_op)
{
    // Frees the previous reply, so reply_text() after this call never shows an earlier request's
    // text.
    sbfree(&reply);
    csl_entry ent = {};
    ent.tag = tag;
    ent.v.ops = &oid_int32_ops;
    ent.v.d.i32 = value;
    return csl_hl_setting(&loc, &ent, set_op, &reply);
}

int32_t InterlockTest::stored(element *e, uint32_t tag)
{
    const csl_entry *ent = csl_get_entry(&e->loc, tag);
    // -999 stands for "no entry", so a test must not store that number itself.
    return ent ? ent->v.d.i32 : -999;
}

}  // namespace ilt
