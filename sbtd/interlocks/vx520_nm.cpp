// Interlocks of the management module's own Ethernet port 4 (local only):
// autonegotiation, duplex and speed go together.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/rules.h"

using namespace interlock;

namespace {

constexpr const char *NM_SRC = "vx520-nm_pl";
constexpr int NM_ETHERNET_PORT = 4;

constexpr auto tavnm_an = an_group(on_local(port(NM_ETHERNET_PORT)), AN_PLAIN);
constexpr std::span<const rule> tavnm_lists[] = {tavnm_an.list()};
constexpr rule_set tavnm_set{NM_SRC, tavnm_lists};

}  // namespace

int tavnm_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(tavnm_set, elem, db, ent, set_op);
}
