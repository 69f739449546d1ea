// What the service-module tests share: the kit's chassis with the module
// model in slot 3, and a window open that only switches the module's link.
#pragma once

#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "simhw/modules/vkr_module.h"
#include "simhw/simhw.h"

#include <cstdint>

namespace vkr_kit {

constexpr int32_t SLOT = 3;

inline constexpr const char *CHASSIS = R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 3, "board_id": 595, "revision": 1,
                                 "model": {"name": "vkr_module", "greet_report": 1}}]})";

// The module's driver greeted it and polled it at start-up (and found its
// ports by the mode it reported): the model starts the test with nothing
// taken or pending.
inline void settle(sim_vkr_module *m)
{
    m->greet_report = false;
    m->pending.clear();
    m->requests.clear();
    m->commits.clear();
    m->event = false;
}

// Switches the module's link on with a write of 1 at slot + 31.
inline int link_con_open(element *e, uint32_t)
{
    uint8_t one = 1;
    i2c_cmd c = {I2C_F_WRITE, static_cast<uint32_t>(loc_slot(&e->loc)) + 31, 0, 1, TARGET_BACKPLANE, &one};
    return generic_i2c(e, &c) == 1 ? 0 : -1;
}

// The slot on the link-only open, through ops (a copy of its own), with a
// fresh state record.
inline void take_slot(element *s, ElementOps *ops)
{
    *ops = s->ops ? *s->ops : ElementOps{};
    ops->con_open = link_con_open;
    s->ops = ops;
    if (s->pmem)
        freeRegs(s->pmem);
    s->pmem = reallocRegs(nullptr, VKR_STATE_SIZE, 8);
}

}  // namespace vkr_kit
