// Interlocks of the zht1e1 fibre extender: LIN of port 3 is one setting of
// both ends.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/rules.h"

using namespace interlock;

namespace {

constexpr const char *ZHT1E1_SRC = "vx520-zht1e1_pl";
constexpr selector PORT_3 = on_either(port(3));

constexpr rule zht1e1_rules[] = {
    adjust(TAG_LIN, PORT_3, in(V_OFF, V_ON), no_conditions,
           {set_new(local_port(3), TAG_LIN), set_new(remote_port(3), TAG_LIN)}),
    restore(TAG_LIN, PORT_3, {reset(local_port(3), TAG_LIN), reset(remote_port(3), TAG_LIN)}),
};

constexpr std::span<const rule> zht1e1_lists[] = {zht1e1_rules};
constexpr rule_set zht1e1_set{ZHT1E1_SRC, zht1e1_lists};

}  // namespace

int zht1e1_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(zht1e1_set, elem, db, ent, set_op);
}
