// Interlocks of the nkr 10G switch module (local only): as a multi-CO
// module its ports 1 and 2 share one preferred flag.
#include "sbtd/interlocks/common_rules.h"
#include "sbtd/interlocks/interlocks.h"

using namespace interlock;

namespace {

constexpr const char *NKR_SRC = "vx520-nkr_pl";
constexpr int32_t OPTYPE_MULTI_CO_1G = 32;
constexpr int32_t OPTYPE_MULTI_CO_10G = 33;

// multiCO1g or multiCO10g, as the module runs; no restore.
constexpr test multi_co{local_slot, TAG_OPERATION_TYPE, true, false, false, OPTYPE_MULTI_CO_1G, OPTYPE_MULTI_CO_10G};
constexpr auto nkr_preferred = preferred_pair(LOCAL, 1, 2, if_(multi_co), false);

constexpr std::span<const rule> nkr_lists[] = {nkr_preferred.list()};
constexpr rule_set nkr_set{NKR_SRC, nkr_lists};

}  // namespace

int nkr_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(nkr_set, elem, db, ent, set_op);
}
