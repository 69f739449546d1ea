// Interlocks of the erm and efrm remote-managed modules and their remote
// modules (ports 1 and 2 on both sides, port 2 the Ethernet port): loopback
// excludes the other end, LIN moves on all four ports and never together
// with autonegotiation of port 2.  The efrm port 2 has the autonegotiation
// group, the erm port 2 the group without speed.
#include "sbtd/interlocks/frm_loopback.h"
#include "sbtd/interlocks/interlocks.h"

using namespace interlock;

namespace {

constexpr const char *EFRM_SRC = "vx520-efrm_pl";
constexpr selector ETHERNET_PORT = on_either(port(2));

constexpr rule an_on_while_lin = refuse(TAG_AUTONEG, ETHERNET_PORT, is(V_ON),
                                        "Can not turn AutoNegotiation on when LIN is enabled.\n",
                                        if_(admin_is_logged(this_elem, TAG_LIN, V_ON)));
// Before the group's AutoNegotiation rule 2 (on).
constexpr size_t BEFORE_AN_ON = 1;
constexpr auto efrm_an = an_group<1>(ETHERNET_PORT, AN_PLAIN, BEFORE_AN_ON, {an_on_while_lin});
constexpr auto erm_an = an_group<1>(ETHERNET_PORT, AN_WITHOUT_SPEED, BEFORE_AN_ON, {an_on_while_lin});

constexpr rule lin_rules[] = {
    refuse(TAG_LIN, on_either(frm::PORTS_1_2), is(V_ON), "Can not enable LIN when AutoNegotiation is on.\n",
           any_of({admin_is_logged(local_port(2), TAG_AUTONEG, V_ON),
                   admin_is_logged(remote_port(2), TAG_AUTONEG, V_ON)})),
    adjust(TAG_LIN, on_either(frm::PORTS_1_2), in(V_OFF, V_ON), no_conditions,
           {set_new(local_ports(frm::PORTS_1_2), TAG_LIN), set_new(remote_ports(frm::PORTS_1_2), TAG_LIN)}),
};

constexpr std::span<const rule> efrm_lists[] = {frm::loopback_rules, lin_rules, efrm_an.list()};
constexpr std::span<const rule> erm_lists[] = {frm::loopback_rules, lin_rules, erm_an.list()};
constexpr rule_set efrm_set{EFRM_SRC, efrm_lists};
constexpr rule_set erm_set{EFRM_SRC, erm_lists};

}  // namespace

int erm_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(erm_set, elem, db, ent, set_op);
}

int efrm_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(efrm_set, elem, db, ent, set_op);
}
