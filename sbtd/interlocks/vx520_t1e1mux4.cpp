// Interlocks of the four-port T1/E1 multiplexers (E1 BNC and RJ48
// variants) and their remote modules: a loopback is refused at one end of a
// line while the other end is looped, and the trunk (port 5) and the user
// ports 1-4 exclude each other.  The module part (slot SNMP id) 1 holds
// all of them.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/rules.h"
#include "sbtd/interlocks/t1e1_common.h"

using namespace interlock;
using namespace interlock::t1e1;

namespace {

constexpr const char *T1E1MUX4_SRC = "vx520-t1e1mux4_pl";
constexpr int PART = 1;
constexpr int TRUNK = 5;

constexpr ref local(int n) { return local_port(n, PART); }
constexpr ref remote(int n) { return remote_port(n, PART); }

// The order picks the text of a port refused twice: ports 2 and 3 of both
// sides and local port 4 meet the end-to-end rule first, ports 1 and
// remote port 4 the trunk rule.
constexpr rule t1e1mux4_rules[] = {
    refuse_on(on_local(port(TRUNK), PART), TEXT_NO_LOOPBACK),
    refuse_on(on_local(port(2), PART), TEXT_LOCAL_WHILE_REMOTE, if_(looped(remote(2)))),
    refuse_on(on_remote(port(TRUNK), PART), TEXT_TRUNK_WHILE_USER,
              any_of({looped(local(1)), looped(local(2)), looped(local(3)), looped(local(4)), looped(remote(1)),
                      looped(remote(2)), looped(remote(3)), looped(remote(4)), looped(this_elem)})),
    refuse_on(on_remote(port(2), PART), TEXT_REMOTE_WHILE_LOCAL, if_(looped(local(2)))),
    refuse_on(on_local(port(3), PART), TEXT_LOCAL_WHILE_REMOTE, if_(looped(remote(3)))),
    refuse_on(on_remote(port(3), PART), TEXT_REMOTE_WHILE_LOCAL, if_(looped(local(3)))),
    refuse_on(on_local(port(4), PART), TEXT_LOCAL_WHILE_REMOTE, if_(looped(remote(4)))),
    refuse_on({ports(1, 4), ports(1, 4) | port(TRUNK), PART}, TEXT_USER_WHILE_TRUNK, if_(looped(remote(TRUNK)))),
    refuse_on(on_local(port(1), PART), TEXT_LOCAL_WHILE_REMOTE, if_(looped(remote(1)))),
    refuse_on(on_remote(port(1), PART), TEXT_REMOTE_WHILE_LOCAL, if_(looped(local(1)))),
    refuse_on(on_remote(port(4), PART), TEXT_REMOTE_WHILE_LOCAL, if_(looped(local(4)))),
};

constexpr std::span<const rule> t1e1mux4_lists[] = {t1e1mux4_rules};
constexpr rule_set t1e1mux4_set{T1E1MUX4_SRC, t1e1mux4_lists};

}  // namespace

int t1e1mux4_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(t1e1mux4_set, elem, db, ent, set_op);
}
