// Interlocks of the fjw3g-3r module (local only): ports 1 and 2, and 3 and
// 4, are active/standby pairs, and while the slot's redundancy is enabled
// all four ports run one protocol.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/rules.h"

using namespace interlock;

namespace {

constexpr const char *FJW3G_3R_SRC = "vx520-fjw3g-3r_pl";
constexpr int32_t STANDBY = V_OFF;
constexpr int32_t ACTIVE = V_ON;

// The partner of an active port goes to standby and the reverse.
constexpr rule select_link(int me, int partner, int32_t value)
{
    return adjust(TAG_SELECT_LINK, on_local(port(me)), is(value), no_conditions,
                  {set(local_port(partner), TAG_SELECT_LINK, value == ACTIVE ? STANDBY : ACTIVE)});
}

constexpr selector ALL_PORTS = on_local(ports(1, 4));
constexpr conditions redundant = if_(admin_is(local_slot, TAG_REDUNDANCY, V_ON));

constexpr rule fjw3g_3r_rules[] = {
    select_link(4, 3, ACTIVE), select_link(4, 3, STANDBY),
    select_link(1, 2, ACTIVE), select_link(1, 2, STANDBY),
    select_link(3, 4, ACTIVE), select_link(3, 4, STANDBY),
    select_link(2, 1, ACTIVE), select_link(2, 1, STANDBY),

    restore_if(TAG_PROTO, ALL_PORTS, redundant, {reset(local_ports(ports(1, 4)), TAG_PROTO)}),
    adjust(TAG_PROTO, ALL_PORTS, any_value, redundant, {set_new(local_ports(ports(1, 4)), TAG_PROTO)}),
};

constexpr std::span<const rule> fjw3g_3r_lists[] = {fjw3g_3r_rules};
constexpr rule_set fjw3g_3r_set{FJW3G_3R_SRC, fjw3g_3r_lists};

}  // namespace

int fjw3g_3r_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(fjw3g_3r_set, elem, db, ent, set_op);
}
