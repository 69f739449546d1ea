// Interlocks of the four-port T1/E1 multiplexers with an Ethernet section
// (plain and the E1 BNC and RJ48 variants) and their remote modules.  The
// module part (slot SNMP id) 1 holds the T1/E1 user ports 1-4, part 2 the
// Ethernet port 1 and the trunk port 2: the autonegotiation group on the
// Ethernet port, no MDI pinout, and loopbacks that exclude the other end of
// a line and the remote trunk.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/rules.h"
#include "sbtd/interlocks/t1e1_common.h"

using namespace interlock;
using namespace interlock::t1e1;

namespace {

constexpr const char *EFT1E1MUX4_SRC = "vx520-eft1e1mux4_pl";
constexpr int USERS = 1;     // the part of user ports 1-4
constexpr int ETHERNET = 2;  // the part of the Ethernet port 1 and the trunk port 2
constexpr int ETH_PORT = 1;
constexpr int TRUNK = 2;

constexpr ref local(int n, int part = USERS) { return local_port(n, part); }
constexpr ref remote(int n, int part = USERS) { return remote_port(n, part); }

constexpr auto eft1e1mux4_an = an_group(on_either(port(ETH_PORT), ETHERNET), AN_PLAIN);

constexpr rule eft1e1mux4_rules[] = {
    refuse(TAG_MDI, on_either(port(ETH_PORT), ETHERNET), in_or_restore(V_OFF, MDI_AUTOSENSE), TEXT_NO_MDI),

    refuse_on({port(TRUNK), port(ETH_PORT), ETHERNET}, TEXT_NO_LOOPBACK),
    refuse_on(on_local(port(2), USERS), TEXT_LOCAL_WHILE_REMOTE, if_(looped(remote(2)))),
    refuse_on(on_remote(port(2), USERS), TEXT_REMOTE_WHILE_LOCAL, if_(looped(local(2)))),
    refuse_on(on_local(port(3), USERS), TEXT_LOCAL_WHILE_REMOTE, if_(looped(remote(3)))),
    refuse_on(on_remote(port(3), USERS), TEXT_REMOTE_WHILE_LOCAL, if_(looped(local(3)))),
    refuse_on(on_remote(port(TRUNK), ETHERNET), TEXT_TRUNK_WHILE_USER,
              any_of({looped(local(1)), looped(local(2)), looped(local(3)), looped(local(4)), looped(remote(1)),
                      looped(remote(2)), looped(remote(3)), looped(remote(4)), looped(local(ETH_PORT, ETHERNET)),
                      looped(this_elem)})),
    refuse_on(on_local(port(4), USERS), TEXT_LOCAL_WHILE_REMOTE, if_(looped(remote(4)))),
    // One rule over two parts, written as two: a port is in one part only.
    refuse_on(on_either(ports(1, 4), USERS), TEXT_USER_WHILE_TRUNK, if_(looped(remote(TRUNK, ETHERNET)))),
    refuse_on({port(ETH_PORT), port(TRUNK), ETHERNET}, TEXT_USER_WHILE_TRUNK, if_(looped(remote(TRUNK, ETHERNET)))),
    refuse_on(on_local(port(1), USERS), TEXT_LOCAL_WHILE_REMOTE, if_(looped(remote(1)))),
    refuse_on(on_remote(port(1), USERS), TEXT_REMOTE_WHILE_LOCAL, if_(looped(local(1)))),
    refuse_on(on_remote(port(4), USERS), TEXT_REMOTE_WHILE_LOCAL, if_(looped(local(4)))),
};

constexpr std::span<const rule> eft1e1mux4_lists[] = {eft1e1mux4_an.list(), eft1e1mux4_rules};
constexpr rule_set eft1e1mux4_set{EFT1E1MUX4_SRC, eft1e1mux4_lists};

}  // namespace

int eft1e1mux4_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(eft1e1mux4_set, elem, db, ent, set_op);
}
