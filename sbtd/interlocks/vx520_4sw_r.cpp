// Interlocks of the four-port 4sw-r switch module (local only):
// autonegotiation, duplex, speed and MDI pinout of ports 1-4 go together.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/switch_mdi.h"

using namespace interlock;

namespace {

constexpr const char *FOURSWR_SRC = "vx520-4sw-r_pl";
constexpr selector FOURSWR_PORTS = on_local(ports(1, 4));

constexpr auto the_4sw_r_an = an_group(FOURSWR_PORTS, AN_WITH_MDI);
constexpr rule the_4sw_r_rules[] = {switches::mdi_rule(FOURSWR_PORTS)};

constexpr std::span<const rule> the_4sw_r_lists[] = {the_4sw_r_an.list(), the_4sw_r_rules};
constexpr rule_set the_4sw_r_set{FOURSWR_SRC, the_4sw_r_lists};

}  // namespace

int the_4sw_r_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(the_4sw_r_set, elem, db, ent, set_op);
}
