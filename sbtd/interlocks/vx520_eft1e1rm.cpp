// Interlocks of the T1/E1 converters with an Ethernet port (E1 BNC and
// RJ48 variants) and their remote modules: the autonegotiation group on the
// Ethernet port 1, no MDI pinout, and local ports 1 and 2 looped together
// unless the remote port 3 is looped.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/rules.h"
#include "sbtd/interlocks/t1e1_common.h"

using namespace interlock;
using namespace interlock::t1e1;

namespace {

constexpr const char *EFT1E1RM_SRC = "vx520-eft1e1rm_pl";
constexpr int PART = 1;  // every selector: a single-slot module

constexpr auto eft1e1rm_an = an_group(on_either(port(1), PART), AN_PLAIN);

constexpr rule eft1e1rm_rules[] = {
    refuse(TAG_MDI, on_either(port(1), PART), in_or_restore(V_OFF, MDI_AUTOSENSE), TEXT_NO_MDI),

    refuse(TAG_LOOPBACK, on_remote(port(3), PART), is(V_ON), TEXT_REMOTE_WHILE_LOCAL,
           any_of({looped(local_port(1)), looped(local_port(2))})),
    adjust(TAG_LOOPBACK, on_local(ports(1, 2), PART), is(V_OFF), no_conditions,
           {set(local_port(1), TAG_LOOPBACK, V_OFF), set(local_port(2), TAG_LOOPBACK, V_OFF)}),
    adjust(TAG_LOOPBACK, on_local(ports(1, 2), PART), is(V_ON), if_(oper_is(remote_port(3), TAG_LOOPBACK, V_OFF)),
           {set(local_port(1), TAG_LOOPBACK, V_ON), set(local_port(2), TAG_LOOPBACK, V_ON)}),
    refuse(TAG_LOOPBACK, on_local(ports(1, 2), PART), is(V_ON), TEXT_LOCAL_WHILE_REMOTE,
           if_(looped(remote_port(3)))),
};

constexpr std::span<const rule> eft1e1rm_lists[] = {eft1e1rm_an.list(), eft1e1rm_rules};
constexpr rule_set eft1e1rm_set{EFT1E1RM_SRC, eft1e1rm_lists};

}  // namespace

int eft1e1rm_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(eft1e1rm_set, elem, db, ent, set_op);
}
