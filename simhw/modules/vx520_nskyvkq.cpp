// The TLV-managed Ethernet service module: the YV personality of the
// remote-managed controller (rm.h) with the TLV item store (rm_tlv.h).  Its
// general status names board 35 with the DIP bytes of the parameters; its
// greet offers stage 2, user OAM and the second performance monitor as the
// parameters say.
#include "simhw/modules/rm.h"
#include "simhw/modules/rm_tlv.h"

#include "simhw/chassis.h"
#include "simhw/slots.h"

#include <memory>

std::unique_ptr<sim_module> sim_rm_create(const sim_module_desc &d);

std::unique_ptr<sim_module> sim_vx520_nskyvkq_create(const sim_module_desc &d)
{
    return sim_rm_create(d);
}
