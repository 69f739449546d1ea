// Interlocks of the vkr 10G service module and its remote unit (ports 3
// and 4 of each side): the two ports share one preferred flag, and as a
// central office their LIN is one setting of both sides.
#include "sbtd/interlocks/common_rules.h"
#include "sbtd/interlocks/interlocks.h"

using namespace interlock;

namespace {

constexpr const char *VKR_SRC = "vx520-vkr_pl";
constexpr uint32_t PAIR = ports(3, 4);

// The operational type: the one the module runs, not the one configured.
constexpr rule vkr_lin[] = {
    adjust(TAG_LIN, on_either(PAIR), in(V_OFF, V_ON),
           if_(oper_is(local_slot, TAG_OPERATION_TYPE, OPTYPE_CENTRAL_OFFICE)),
           {set_new(local_ports(PAIR), TAG_LIN), set_new(remote_ports(PAIR), TAG_LIN)}),
    restore(TAG_LIN, on_either(PAIR), {reset(local_ports(PAIR), TAG_LIN), reset(remote_ports(PAIR), TAG_LIN)}),
};
constexpr auto local_preferred = preferred_pair(LOCAL, 3, 4);
constexpr auto remote_preferred = preferred_pair(REMOTE, 3, 4);

constexpr std::span<const rule> vkr_lists[] = {vkr_lin, local_preferred.list(), remote_preferred.list()};
constexpr rule_set vkr_set{VKR_SRC, vkr_lists};

}  // namespace

int vkr_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(vkr_set, elem, db, ent, set_op);
}
