// Interlocks of the t1e1qz module and its remote module: LIN is one
// setting of ports 1-4 on both sides.
#include "sbtd/interlocks/common_rules.h"
#include "sbtd/interlocks/interlocks.h"

using namespace interlock;

namespace {

constexpr const char *T1E1QZ_SRC = "vx520-t1e1qz_pl";

constexpr std::span<const rule> t1e1qz_lists[] = {lin_on_both_sides};
constexpr rule_set t1e1qz_set{T1E1QZ_SRC, t1e1qz_lists};

}  // namespace

int t1e1qz_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(t1e1qz_set, elem, db, ent, set_op);
}
