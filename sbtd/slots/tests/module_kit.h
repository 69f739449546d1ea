// A converter module in one slot of the kit's sbt chassis, its driver in
// process, with its model's block at hand: the base of the module tests.
#pragma once

#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl_types.h"
#include "kit_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

inline std::string module_msg_of(element *e)
{
    return e->msg.buf ? e->msg.buf : "";
}

template <class Block, Block *(*block_of)(uint32_t)>
class ModuleKitTest : public KitTest {
protected:
    element *s = nullptr;
    Block *m = nullptr;

    // The chassis with a management card in slot 1 and the module (its
    // model's parameters in `params`, more of its slot row in `slot_extra`)
    // in `slot`, polled once.
    void start_module(int32_t slot, int board_id, const char *model, const std::string &params,
                      const std::string &slot_extra)
    {
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": )" +
                  std::to_string(slot) + R"(, "board_id": )" + std::to_string(board_id) + R"(, "model": {"name": ")" +
                  model + "\"" + params + "}" + slot_extra + "}]}");
        if (HasFatalFailure())
            return;
        m = block_of(static_cast<uint32_t>(slot));
        ASSERT_NE(m, nullptr);
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(slot);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        poll_system();
    }

    element *port(int32_t n) { return s->children_map[n]; }
    const PortOps *ops(int32_t n) { return to_port(port(n))->port_ops; }
    const SlotOps *slot_ops() { return to_slot(s)->slot_ops; }

    // A port's value through one of its getters; -12345 where it sets none.
    int32_t get(csl_get_int_fn fn, int32_t n, int get_op = GET_OP_ADMIN)
    {
        int32_t v = -12345;
        fn(port(n), &v, get_op);
        return v;
    }

    int32_t read(port_read_fn fn, int32_t n)
    {
        int32_t v = -12345;
        fn(port(n), &v);
        return v;
    }

    // Each port disabled, then enabled, reads so as oper after the flush
    // and a pass: the module shows its transmitter as it was told.
    void expect_transmitters_read_back(std::initializer_list<int32_t> ports)
    {
        for (int32_t n : ports)
            for (int32_t want : {2, 3}) {
                SCOPED_TRACE("port " + std::to_string(n) + (want == 3 ? " enabled" : " disabled"));
                ASSERT_EQ(ops(n)->setEnable(port(n), want, SET_OP_COMMIT), 0);
                generic_reg_flush(s);
                poll_system();
                EXPECT_EQ(get(ops(n)->getEnable, n, GET_OP_OPER), want);
            }
    }
};
