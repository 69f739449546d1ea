// The kit's cross-connect chassis (board 384) with RJ-45 cards (board 387)
// in slots 1 and 2 (slot 2 replaceable) and the management module in slot
// 3, for the copper port and link-match tests; and readers of what the
// driver wrote to the cards (the transaction log of carrier 1).
#pragma once

#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "simhw/modules/bcm5464.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/simhw.h"
#include "kit_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace rj45kit {

constexpr uint32_t CARRIER_SELECT = 2;    // carrier 1 offset: the module the next transfers reach
constexpr int32_t CARD_WINDOW_FIRST = 44; // card registers the readers keep: 44-55
constexpr int32_t CARD_WINDOW_LAST = 55;
constexpr int32_t REG_WINDOW_REGISTER = 50, REG_WINDOW_ADDRESS = 51, REG_WINDOW_LOW = 52, REG_WINDOW_HIGH = 53;
constexpr uint8_t WINDOW_WRITE = 0x40;

// One card register written: the card's slot, the register, the byte.
struct rj45_card_write {
    uint32_t slot;
    int32_t reg;
    uint8_t value;
    bool operator==(const rj45_card_write &) const = default;
};

// One PHY register written through a card's window.
struct rj45_phy_write {
    uint32_t slot;
    uint8_t address;
    uint8_t reg;
    uint16_t value;
};

inline location rj45_loc(int32_t slot, int32_t port)
{
    location loc;
    loc_from_ifindex(&loc, static_cast<uint32_t>(100000 + slot * 1000 + port));
    return loc;
}

inline void rj45_store_int(const location &loc, uint32_t tag, int32_t value)
{
    csl_array *ary = csl_user_find_or_insert(&loc);
    if (csl_entry *old = csl_array_find(ary, tag))
        csl_entry_destroy(old);
    csl_entry ent;
    csl_entry_init_value(&ent, tag);
    ent.v.d.i32 = value;
    csl_array_insert(ary, &ent);
}

// The module carrier 1 selects at the end of the log (0: not in it).
inline uint32_t rj45_selected_module(void)
{
    uint32_t selected = 0;
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'I' && e.device == "carrier1" && (e.flags & I2C_F_WRITE) && e.offset == CARRIER_SELECT &&
            !e.bytes.empty() && e.result > 0)
            selected = e.bytes[0];
    return selected;
}

// Card registers 44-55 written since the log was cleared, in order;
// `selected` the module selected when it was.
inline std::vector<rj45_card_write> rj45_card_log(uint32_t selected)
{
    std::vector<rj45_card_write> out;
    for (const sim_log_entry &e : sim_log()) {
        if (e.kind != 'I' || e.device != "carrier1" || !(e.flags & I2C_F_WRITE) || e.offset < 0 || e.result < 0)
            continue;
        for (size_t i = 0; i < e.bytes.size(); i++) {
            const int32_t reg = e.offset + static_cast<int32_t>(i);
            if (reg == static_cast<int32_t>(CARRIER_SELECT))
                selected = e.bytes[i];
            else if (reg >= CARD_WINDOW_FIRST && reg <= CARD_WINDOW_LAST)
                out.push_back({selected, reg, e.bytes[i]});
        }
    }
    return out;
}

inline std::vector<rj45_phy_write> rj45_phy_log(uint32_t selected)
{
    std::vector<rj45_phy_write> out;
    uint8_t reg = 0, low = 0, high = 0;
    for (const rj45_card_write &w : rj45_card_log(selected)) {
        if (w.reg == REG_WINDOW_REGISTER)
            reg = w.value;
        else if (w.reg == REG_WINDOW_LOW)
            low = w.value;
        else if (w.reg == REG_WINDOW_HIGH)
            high = w.value;
        else if (w.reg == REG_WINDOW_ADDRESS && (w.value & WINDOW_WRITE))
            out.push_back({w.slot, static_cast<uint8_t>(w.value & ~WINDOW_WRITE), reg,
                           static_cast<uint16_t>(high << 8 | low)});
    }
    return out;
}

// The chassis with copper cards of one board in slots 1 and 2 (slot 2
// replaceable); the fixture picks up its cards' PHY models in attach_models.
class Rj45ChassisKit : public KitTest {
protected:
    void start_chassis(uint32_t board_id, const std::string &slot2)
    {
        const std::string card = std::to_string(board_id);
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3,
                      "slots": [{"slot": 1, "board_id": )" +
                  card + "}, " + slot2 + R"(, {"slot": 3, "board_id": 457}]})");
        if (HasFatalFailure())
            return;
        attach_models();
        if (HasFatalFailure())
            return;
        start_daemon();
        poll_system();  // the cards' ports come in on the pass after their cards
        publish_copy();
    }

    virtual void attach_models(void) = 0;

    void before_first_poll(void) override
    {
        for (const auto &s : stored)
            rj45_store_int(s.loc, s.tag, s.value);
    }

    element *port(int32_t slot, int32_t n, element_tree *tree = nullptr)
    {
        location loc = rj45_loc(slot, n);
        return GetPortAt(tree ? tree : poller_tree, &loc);
    }

    std::shared_ptr<sim_hd_lqd_card_fpga> card(uint32_t slot) { return sim_hd_lqd_card_of_slot(slot); }

    struct setting {
        location loc;
        uint32_t tag;
        int32_t value;
    };
    std::vector<setting> stored;
    uint32_t selected_at_clear = 0;
};

class Rj45KitTest : public Rj45ChassisKit {
protected:
    void start(const std::string &slot2 = R"({"slot": 2, "board_id": 387})") { start_chassis(387, slot2); }

    void attach_models(void) override
    {
        phy1 = sim_bcm5464_of_slot(1);
        phy2 = sim_bcm5464_of_slot(2);
        ASSERT_NE(phy1, nullptr);
    }

    void TearDown() override
    {
        phy1.reset();
        phy2.reset();
        Rj45ChassisKit::TearDown();
    }

    // Empties the transaction log, keeping which module carrier 1 selects.
    void clear_log(void)
    {
        if (uint32_t s = rj45_selected_module())
            selected_at_clear = s;
        sim_log_clear();
    }

    std::vector<rj45_card_write> card_writes(int32_t from)
    {
        std::vector<rj45_card_write> out;
        for (const auto &w : rj45_card_log(selected_at_clear))
            if (w.reg >= from)
                out.push_back(w);
        return out;
    }

    std::vector<rj45_phy_write> phy_writes(void) { return rj45_phy_log(selected_at_clear); }

    // Maps port slot.n as the store does: the stored source, the copy and
    // the live port.
    void map(int32_t slot, int32_t n, int32_t source)
    {
        rj45_store_int(rj45_loc(slot, n), 348, source);
        {
            ro_tree_write_locked lock;
            ASSERT_EQ(hd_lqd_port_set_zone_ifindex(port(slot, n, ro_tree), source, SET_OP_CACHE), 0);
        }
        ASSERT_EQ(hd_lqd_port_set_zone_ifindex(port(slot, n), source, SET_OP_COMMIT), 0);
    }

    std::shared_ptr<sim_bcm5464> phy1, phy2;
};

}  // namespace rj45kit
