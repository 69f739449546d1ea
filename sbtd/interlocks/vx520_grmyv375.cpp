// Interlocks of the grmyv converter (board id 375) and its remote module:
// the efrmyv rules, with the MDI pinout joining autonegotiation, duplex and
// speed of port 4, restores of the loopback and Preferred pairs, and
// autonegotiation switched off on port 3 when it becomes preferred.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/paired_converters.h"
#include "sbtd/interlocks/preferred_link.h"

using namespace interlock;
using namespace interlock::paired;

namespace {

constexpr const char *GRMYV_SRC = "vx520-grmyv-375_pl";
// Built by a shared helper but kept as a named constant, because grmyv_port_lists stores only a
// span of its rules and a span does not own what it points to.
constexpr auto grmyv_link = preferred_link_rules(PORT_4, PL_HARDWARE_SPEED);

// The extra write always targets port 3 of the side being changed, in the two cases that leave it
// preferred: port 3 set to V_ON or port 4 set to V_OFF. For example, V_OFF on remote port 4 also
// turns off TAG_AUTONEG on remote port 3, while V_ON there uses the plain rule. The restores reset
// both flags of a side and leave autonegotiation alone.
constexpr rule grmyv_rules[] = {
    preferred(local_port(3), local_port(4), on_local(port(3)), V_OFF),
    preferred_then(local_port(3), local_port(4), on_local(port(3)), V_ON, set(local_port(3), TAG_AUTONEG, V_OFF)),
    preferred_then(remote_port(4), remote_port(3), on_remote(port(4)), V_OFF, set(remote_port(3), TAG_AUTONEG, V_OFF)),
    preferred(remote_port(4), remote_port(3), on_remote(port(4)), V_ON),
    restore(TAG_PREFERRED, USERS_REMOTE, {reset(remote_port(3), TAG_PREFERRED), reset(remote_port(4), TAG_PREFERRED)}),
    preferred(remote_port(3), remote_port(4), on_remote(port(3)), V_OFF),
    preferred_then(remote_port(3), remote_port(4), on_remote(port(3)), V_ON, set(remote_port(3), TAG_AUTONEG, V_OFF)),
    preferred_then(local_port(4), local_port(3), on_local(port(4)), V_OFF, set(local_port(3), TAG_AUTONEG, V_OFF)),
    preferred(local_port(4), local_port(3), on_local(port(4)), V_ON),
    restore(TAG_PREFERRED, USERS_LOCAL, {reset(local_port(3), TAG_PREFERRED), reset(local_port(4), TAG_PREFERRED)}),
};

// Restoring either port resets both, so the pair cannot end up half restored. It has an array of
// its own because its place is between two shared lists.
constexpr rule grmyv_loopback_restore_remote[] = {
    restore(TAG_LOOPBACK, TRUNKS_REMOTE, {reset(remote_port(1), TAG_LOOPBACK), reset(remote_port(2), TAG_LOOPBACK)}),
};
// The local pair is the user ports 3 and 4, whereas the remote pair is ports 1 and 2.
constexpr rule grmyv_loopback_restore_local[] = {
    restore(TAG_LOOPBACK, USERS_LOCAL, {reset(local_port(3), TAG_LOOPBACK), reset(local_port(4), TAG_LOOPBACK)}),
};

// Loopback: rules 1-3, the remote restore, rules 4-8, the local restore.
constexpr std::span<const rule> grmyv_port_lists[] = {grmyv_link.list(),
                                                      grmyv_rules,
                                                      loopback_remote_trunk,
                                                      grmyv_loopback_restore_remote,
                                                      loopback_not_supported,
                                                      loopback_local_users,
                                                      grmyv_loopback_restore_local,
                                                      lin_on_both_sides,
                                                      threshold_rules};
// Kept apart from the port lists, so a slot change is tried against the shared slot rules alone.
constexpr std::span<const rule> grmyv_slot_lists[] = {slot_rules};
constexpr rule_set grmyv_port_set{GRMYV_SRC, grmyv_port_lists};
constexpr rule_set grmyv_slot_set{GRMYV_SRC, grmyv_slot_lists};

}  // namespace

// Adds no logic: the result of interlock_run is returned as it is, so port behaviour is changed in
// the lists above.
int grmyv_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(grmyv_port_set, elem, db, ent, set_op);
}

int grmyv_Slot_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(grmyv_slot_set, elem, db, ent, set_op);
}
