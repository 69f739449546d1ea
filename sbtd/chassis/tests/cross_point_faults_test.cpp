// Cross-point writes the chassis FPGA refuses half-way through a port's
// connection, on every cross-connect family: the request fails, and the
// chips, the 288-port routing state and what a later flush writes are as
// before it.  The port is set as its driver does it (hd_lqd_slot_set_xp,
// with the source it had before).
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_288chassis.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "simhw/control.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/vsc3x40.h"
#include "kit_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The chassis of a board id: cards of board 386 in its io slots 1, 2, 3,
// 5 and 7 where it has them, the management module after the io slots.
std::string xpf_chassis(uint32_t board)
{
    struct {
        uint32_t board, revision, slots, last_card;
    } const shapes[] = {{384, 1, 3, 2}, {447, 1, 6, 3}, {460, 1, 10, 7}, {535, 101, 10, 7}};
    for (const auto &c : shapes) {
        if (c.board != board)
            continue;
        std::string slots;
        for (uint32_t s : {1u, 2u, 3u, 5u, 7u})
            if (s <= c.last_card)
                slots += R"({"slot": )" + std::to_string(s) + R"(, "board_id": 386, "model": "zbt_module"}, )";
        const std::string nm = std::to_string(c.slots - 1 > c.last_card ? c.slots - 1 : c.slots);
        return R"({"chassis": {"kind": "zbt", "board_id": )" + std::to_string(board) + R"(, "revision": )" +
               std::to_string(c.revision) + R"(, "slots": )" + std::to_string(c.slots) +
               R"(, "fpga_version": 33}, "management_slot": )" + nm + R"(, "slots": [)" + slots + R"({"slot": )" + nm +
               R"(, "board_id": 457}]})";
    }
    return "";
}

struct xpf_case {
    const char *name;
    uint32_t board;                  // of the chassis
    int32_t code;                    // module code of every card
    uint32_t out_slot, out_port;     // the port being set
    uint32_t prev_slot, prev_port;   // its source before (0: none)
    uint32_t in_slot, in_port;       // the source asked for (0: a disconnect)
    int after;                       // chip stores that go through before the failing one
};

class CrossPointFaults : public KitTest {
protected:
    void start(uint32_t board)
    {
        TearDown();
        xp288_reset();
        start_kit(xpf_chassis(board));
        if (HasFatalFailure())
            return;
        fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
        xp288_reset();
    }

    void TearDown() override
    {
        fpga.reset();
        KitTest::TearDown();
    }

    // The connections the chips hold: every register of the M2xxxx chips,
    // page 0 of the Vitesse chips.
    std::vector<uint16_t> connections(void)
    {
        std::vector<uint16_t> out;
        for (const auto &c : fpga->chips)
            out.insert(out.end(), c->bytes.begin(), c->bytes.end());
        if (fpga->vts)
            for (int c = 0; c < SIM_VSC3X40_CHIPS; c++)
                for (int r = 0; r < SIM_VSC3X40_REGS; r++)
                    out.push_back(fpga->vts->reg(c, 0, r));
        return out;
    }

    int set(const xpf_case &k, uint32_t in_slot, uint32_t in_port, uint32_t prev_slot, uint32_t prev_port)
    {
        port_pair pp{};
        pp.in_slot = in_slot;
        pp.in_port = in_port;
        pp.out_port = k.out_port;
        pp.out_slot = k.out_slot;
        pp.prev_in_slot = prev_slot;
        pp.prev_in_port = prev_port;
        return hd_lqd_slot_set_xp(slot_at(static_cast<int32_t>(k.out_slot)), &pp, SET_OP_COMMIT);
    }

    std::shared_ptr<sim_hd_lqd_fpga> fpga;
};

TEST_F(CrossPointFaults, AFailedWriteLeavesThePortAsItWas)
{
    const xpf_case cases[] = {
        {"72-port, the first lane", 384, 451, 1, 1, 1, 2, 1, 3, 0},
        {"72-port, the third lane", 384, 451, 1, 1, 1, 2, 1, 3, 2},
        {"72-port, no source before, the second lane", 384, 451, 1, 1, 0, 0, 1, 3, 1},
        {"72-port, a disconnect's last lane", 384, 451, 1, 1, 1, 2, 0, 0, 3},
        {"144-port Vitesse, the second lane", 447, 451, 1, 1, 1, 2, 1, 3, 1},
        {"288-port Vitesse, the connection", 535, 386, 7, 1, 1, 1, 1, 2, 0},
        {"288-port Vitesse, the other chip's disconnect", 535, 386, 7, 1, 1, 1, 1, 2, 2},
        {"288-port Vitesse, the second lane", 535, 451, 7, 1, 1, 1, 1, 2, 3},
        {"288-port Vitesse, a disconnect's second chip", 535, 386, 7, 1, 1, 1, 0, 0, 1},
        {"288-port, a route's middle chip", 460, 386, 3, 1, 1, 2, 1, 5, 1},
        {"288-port, a route's last chip", 460, 386, 3, 1, 1, 2, 1, 5, 2},
        {"288-port, on one edge chip", 460, 386, 2, 1, 1, 2, 1, 3, 0},
        {"288-port, a route from its edge chip", 460, 386, 2, 1, 1, 2, 5, 1, 1},
        {"288-port, the second lane of a T1/E1 port", 460, 530, 3, 1, 0, 0, 1, 1, 3},
        {"288-port, a disconnect", 460, 386, 3, 1, 1, 2, 0, 0, 0},
    };
    for (const xpf_case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(start(k.board));
        for (int32_t s : {1, 2, 3, 5, 7})
            if (element *e = slot_at(s); e && element_idc(e) == 386)
                to_slot(e)->row = lookup_slot(k.code, 0);
        if (k.board == 460) {
            // A set-back leaves the links no route holds disconnected: so
            // they start here.
            for (int c = 0; c < SIM_HD_LQD_CHIPS; c++) {
                const uint32_t links = c == 2 || c == 3 ? XP288_MID_PINS : XP288_EDGE_LINK_PINS;
                for (uint32_t pin = 0; pin < links; pin++)
                    fpga->chips[c]->bytes[pin] = 0xFF;
            }
        }
        if (k.prev_slot) {
            ASSERT_EQ(set(k, k.prev_slot, k.prev_port, 0, 0), 1);
        }
        const std::vector<uint16_t> before = connections();
        const xp288_copy routes = xp288_state_of_system().committed;

        const std::string fault = R"({"op": "fault", "kind": "store", "count": 2, "after": )" +
                                  std::to_string(k.after) + "}";
        ASSERT_NE(sim_control_request(fault).find("\"ok\":true"), std::string::npos);
        EXPECT_EQ(set(k, k.in_slot, k.in_port, k.prev_slot, k.prev_port), 0);
        EXPECT_EQ(fpga->chip_stores_before_nack + fpga->nack_chip_stores, 0) << "the fault was reached";
        ASSERT_NE(sim_control_request(R"({"op": "clear"})").find("\"ok\":true"), std::string::npos);
        EXPECT_EQ(generic_reg_flush(chassis_e()), 0);
        EXPECT_EQ(connections(), before);
        EXPECT_EQ(xp288_state_of_system().committed, routes);
        EXPECT_EQ(xp288_state_of_system().working, routes);
    }
}

}  // namespace
