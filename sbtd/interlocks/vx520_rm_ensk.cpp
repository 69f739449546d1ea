// Interlocks of the rm-ensk remote service unit (remote side only): the
// nskyvkq port rules on the unit's own ports, without loopback and without
// pinning the speed; LIN moves on its ports 1-4, Threshold on 3 and 4.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/preferred_link.h"
#include "sbtd/interlocks/service_modules.h"

using namespace interlock;
using namespace interlock::service;

namespace {

constexpr const char *RMENSK_SRC = "vx520-rm-ensk_pl";
constexpr uint32_t ALL_PORTS = ports(1, 4);

constexpr auto rmensk_link = preferred_link_rules(on_remote(PORT_4), PL_NO_SPEED_PINS);
constexpr rule rmensk_lin[] = {
    adjust(TAG_LIN, on_remote(ALL_PORTS), in(V_OFF, V_ON), no_conditions, {set_new(remote_ports(ALL_PORTS), TAG_LIN)}),
    restore(TAG_LIN, on_remote(ALL_PORTS), {reset(remote_ports(ALL_PORTS), TAG_LIN)}),
};
constexpr auto rmensk_threshold = threshold_rules(REMOTE_ONLY);
constexpr auto rmensk_preferred = preferred_pair(REMOTE, 3, 4);
constexpr auto rmensk_smart = smart_loopback_rules(REMOTE_ONLY);

constexpr std::span<const rule> rmensk_lists[] = {rmensk_link.list(), rmensk_lin, rmensk_threshold.list(),
                                                  rmensk_preferred.list(), rmensk_smart.list()};
constexpr rule_set rmensk_set{RMENSK_SRC, rmensk_lists};

}  // namespace

int rmensk_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(rmensk_set, elem, db, ent, set_op);
}
