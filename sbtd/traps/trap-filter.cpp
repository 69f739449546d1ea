// The trap filter: the element's trap strings, the two global switches and
// the chassis's enable object, in that order.
#include "sbtd/traps/traps.h"

#include "libhearth/hearth.h"
#include "libtagtree/location.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/sys_helpers.h"

#include <syslog.h>

namespace {

constexpr uint32_t TAG_ENABLE_POWER_SUPPLY_TRAPS = 158;  // tqsTorvSysEnablePowerSupplyTraps
constexpr uint32_t TAG_ENABLE_MODULE_TRAPS = 159;        // tqsTorvSysEnableModuleTraps
constexpr int32_t GLOBAL_ENABLED = 2;
constexpr int32_t CHASSIS_ENABLE_ON = 3;

// Last arcs of the TORV trap OIDs of the power-supply traps, and the last
// of the device and chassis traps that no global switch governs.
constexpr uint32_t ARC_POWER_SUPPLY_FAILURE = 6;
constexpr uint32_t ARC_POWER_SUPPLY_RESTORED = 7;
constexpr uint32_t ARC_LAST_CHASSIS_TRAP = 12;

constexpr int CHASSIS_SEARCH_DEPTH = 8;  // port -> slot -> chassis, with room to spare

bool bit_set(const row_octets256 &s, int trap_id)
{
    uint32_t byte = static_cast<uint32_t>(trap_id) / 8;
    return byte < s.cur_len && byte < sizeof s.data && (s.data[byte] & (0x80u >> (trap_id % 8)));
}

// The stored setting (or its default); 0 when it cannot be read.
int32_t stored_integer(const location *loc, uint32_t tag)
{
    int32_t value = 0;
    ro_tree_read_locked lock;
    if (csl_integer_get(loc, tag, &value, GET_OP_ADMIN) != 0)
        value = 0;
    return value;
}

// The element itself when it is a chassis, else its nearest chassis
// ancestor; none when there is none.
const element *chassis_of(const element *e)
{
    for (int depth = 0; e && depth < CHASSIS_SEARCH_DEPTH; depth++) {
        if (e->type == ELEMENT_CHASSIS)
            return e;
        if (e->parent == e)
            break;
        e = e->parent;
    }
    return nullptr;
}

}  // namespace

int trap_allowed(int trap_id, element *e, const MIB_OID *trap_oid, const char *trap_name, uint32_t enable_tag,
                 const char *enable_name)
{
    if (e) {
        if (!bit_set(e->trapif.tqsTrapIfTrapsCaps, trap_id))
            sbmlog(LOG_DEBUG, nullptr, "Trap %s not in TrapsCaps. Should be in default_%s_bits in traps, but isn't?\n",
                   trap_name, loc_print_type(&e->loc));
        if (!bit_set(e->trapif.tqsTrapIfTrapsSelect, trap_id)) {
            sbmlog(LOG_DEBUG, nullptr, "Trap %s squelched.\n", trap_name);
            return 0;
        }
    }

    int result = 1;
    bool torv = is_tqs_torv(trap_oid);
    uint32_t last = trap_oid->len ? trap_oid->subids[trap_oid->len - 1] : 0;
    if (torv && (last == ARC_POWER_SUPPLY_FAILURE || last == ARC_POWER_SUPPLY_RESTORED)) {
        if (stored_integer(&system_location, TAG_ENABLE_POWER_SUPPLY_TRAPS) != GLOBAL_ENABLED) {
            sbmlog(LOG_DEBUG, nullptr, "Power-supply trap %s squelched, see 'snmp-server traps power-supply'\n",
                   trap_name);
            result = 0;
        }
    } else if (!torv || last > ARC_LAST_CHASSIS_TRAP) {
        if (stored_integer(&system_location, TAG_ENABLE_MODULE_TRAPS) != GLOBAL_ENABLED) {
            sbmlog(LOG_DEBUG, nullptr, "Module trap %s squelched, see 'snmp-server traps module'\n", trap_name);
            result = 0;
        }
    }

    if (e && enable_tag != 0) {
        const element *c = chassis_of(e);
        // An element outside any chassis has no enable object to pass.
        if (!c || stored_integer(&c->loc, enable_tag) != CHASSIS_ENABLE_ON) {
            sbmlog(LOG_DEBUG, nullptr, "%sTrap squelched, %s traps disabled on chassis %d\n", trap_name, enable_name,
                   static_cast<int>(loc_chassis(&e->loc)));
            return 0;
        }
    }
    return result;
}
