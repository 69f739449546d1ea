// Interlocks of the sw8fx switch module, two slot elements (parts 1 and
// 2) of four local ports each: Aging is one setting of all eight ports.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/rules.h"

using namespace interlock;

namespace {

constexpr const char *SW8FX_SRC = "vx520-sw8fx_pl";
constexpr uint32_t PART_PORTS = ports(1, 4);

constexpr ref part_ports(int part) { return local_ports(PART_PORTS, part); }
constexpr rule aging_restore(int part)
{
    return restore(TAG_AGING, on_local(PART_PORTS, part),
                   {reset(part_ports(1), TAG_AGING), reset(part_ports(2), TAG_AGING)});
}
constexpr rule aging_set(int part)
{
    return adjust(TAG_AGING, on_local(PART_PORTS, part), in(V_OFF, V_ON), no_conditions,
                  {set_new(part_ports(1), TAG_AGING), set_new(part_ports(2), TAG_AGING)});
}

// An element of any other part is the driver's.
constexpr rule sw8fx_rules[] = {aging_restore(1), aging_restore(2), aging_set(1), aging_set(2)};

constexpr std::span<const rule> sw8fx_lists[] = {sw8fx_rules};
constexpr rule_set sw8fx_set{SW8FX_SRC, sw8fx_lists};

}  // namespace

int sw8fx_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(sw8fx_set, elem, db, ent, set_op);
}
