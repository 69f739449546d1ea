// Interlocks of the frm remote-managed modules: loopback only.
#include "sbtd/interlocks/frm_loopback.h"
#include "sbtd/interlocks/interlocks.h"

using namespace interlock;

namespace {

constexpr const char *FRM_SRC = "vx520-frm_pl";

constexpr std::span<const rule> frm_lists[] = {frm::loopback_rules};
constexpr rule_set frm_set{FRM_SRC, frm_lists};

}  // namespace

int frm_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(frm_set, elem, db, ent, set_op);
}
