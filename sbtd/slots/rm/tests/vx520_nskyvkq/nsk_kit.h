// The TLV-managed service module in slot 3 against the TLV personality of
// the remote-managed controller model: the slot record of it (four ports),
// stage 2 negotiated, the cache in the record's context.
#pragma once

#include "sbtd/slots/rm/vx520_nskyvkq.h"

#include "../rm_elements.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/slots/rm/vx520_rmyv.h"
#include "simhw/modules/rm.h"
#include "simhw/modules/rm_tlv.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Builds a simulated chassis with the module in slot 3 and gives tests an element record wired by
// hand instead of by detection. SetUp goes from the JSON description through the i2c probe to the
// model's block m, fills slot, ports and map, sets the negotiated features and opens the register
// connection. Tests call the driver through e and look through m and unit() at what reached the
// module. TearDown closes the connection before it gives back the bit table and the record.
constexpr int32_t NT_SLOT = 3;
constexpr uint32_t NT_CONTROLLER = sim_slot_controller(NT_SLOT);
constexpr int NT_PORTS = 4;
constexpr uint32_t NT_DIP = RM_IMG_GEN_STATUS + RM_GEN_DIP1;  // 0x01 CPE, 0x02 solo
constexpr uint32_t NT_DIP2 = RM_IMG_GEN_STATUS + RM_GEN_DIP2;  // 0x08 SW2_4
// The module shows its configured mark in its general status.
constexpr uint32_t NT_MARK = RM_IMG_GEN_STATUS + SIM_TLV_GEN_MARK;

using nt_bytes = std::vector<uint8_t>;

#define NT_ROW(f, r, b, k) {.func = (f), .reg = (r), .bit = (b), .idx = 0, .max = 0, .flags = (k), .value = 0}
// The bit column is a position, not a mask: bit 3 of NT_DIP2 is 0x08. The FUNC_END row ends the
// table and has to stay last.
const BitEntry nt_bits[] = {
    NT_ROW(SLOT_CPE, NT_DIP, 0, BIT_KIND_PJUMPER),
    NT_ROW(SLOT_SOLO, NT_DIP, 1, BIT_KIND_PJUMPER),
    NT_ROW(NSK_FUNC_USER_OAM, NT_DIP2, 3, BIT_KIND_PJUMPER),
    NT_ROW(224, NT_MARK, 1, BIT_KIND_POPER),
    NT_ROW(FUNC_END, 0, 0, 0),
};

const RmHooks nt_hooks = [] {
    RmHooks h{};
    h.IsTrunkPort = rmyv_IsTrunkPort;
    h.handshake = rmyv_handshake;
    return h;
}();
const RmFamily nt_family = {&nt_hooks, RmSm_States, nskyv_port_stats_timestamp};

const ElementOps nt_slot_ops = [] {
    ElementOps o = default_slot_elem_ops;
    o.con_open = rmyv_slot_con_open;
    o.con_close = rmyv_slot_con_close;
    return o;
}();

class NskTlvKit : public KitTest {
protected:
    slot_driver driver{};
    module_row row{};
    slot rec{};
    std::array<port, NT_PORTS> ports{};
    // Indexed by port number, so entry 0 stays null and port 4 needs a fifth entry.
    std::array<element *, NT_PORTS + 1> map{};
    sim_rm_block *m = nullptr;
    bool probed = false;
    element *e = &rec.me;
    // Pasted right behind the board id of slot 3, so a value has to begin with a comma. SetUp
    // reads it, so it must be set before that runs.
    std::string model_params;  // more keys of the module's description
    const BitEntry *bit_rows = nt_bits;  // a fixture's own jumper and status rows

    void SetUp() override
    {
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 8}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1}, {"slot": 3, "board_id": 545)" +
                  model_params + "}]}");
        // A fatal assertion in a called function ends only that function, so SetUp has to ask for
        // it before going on.
        ASSERT_FALSE(HasFatalFailure());
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        probed = true;
        m = sim_rm_of(NT_SLOT);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->tlv);
        con_init();
        mark_poller_thread(true);
        rm_transport = {};
        driver = dummy_slot_driver;
        // The driver is the fixture's own copy, so a derived fixture can change its family without
        // touching dummy_slot_driver.
        driver.rm_family = &nt_family;
        row.name = "NSKTEST";
        row.idc = 545;
        row.driver = &driver;
        row.ports = NT_PORTS;
        rm_elements::make(&rec, 0, nullptr, {NT_SLOT, NT_CONTROLLER, &nt_slot_ops, NT_PORTS, &row});
        e->devid = static_cast<int32_t>(NT_CONTROLLER);
        e->loc.idx[0] = 1;
        e->loc.idx[1] = NT_SLOT;
        e->nmaxchildren = NT_PORTS;
        e->bits = bitTableCompile(bit_rows, "NSKTEST");
        e->children_map = map.data();
        for (int n = 1; n <= NT_PORTS; n++) {
            port &p = ports[static_cast<size_t>(n - 1)];
            p.me.type = ELEMENT_PORT;
            p.me.id = n;
            p.me.parent = e;
            p.me.flags = ELEM_PRESENT;
            snprintf(p.me.loc.text, sizeof p.me.loc.text, "1.%d.%d", NT_SLOT, n);
            map[static_cast<size_t>(n)] = &p.me;
        }
        uint8_t *rm = get_rm(e);
        // Nothing negotiates here: the state and features a handshake would have brought are set
        // by hand.
        rm_set_state(rm, RM_STATE_GEN_STATUS | RM_STATE_POLLING, true);
        rm_set_features(rm, RM_FEAT_SLOT_KNOWN | RM_FEAT_HS | RM_FEAT_CKSUM | RM_FEAT_STAGE2, true);
        nsk_set_table_sizes(e, true);
        ASSERT_EQ(con_open(e, CON_ID_REGS), 0);
        // Drops the messages of the set-up, so that a test finds only its own.
        testlog::clear();
    }

    void TearDown() override
    {
        con_close();
        // TearDown also runs after a SetUp that stopped early, when no table has been compiled
        // yet.
        if (e->bits) {
            freeBitTableCache(e->bits);
            e->bits = nullptr;
        }
        e->children_map = nullptr;
        slot spare{};
        rm_elements::release(e, &spare.me, probed);
        KitTest::TearDown();
    }

    element *at(int n) { return &ports[static_cast<size_t>(n - 1)].me; }
    uint8_t *cache() { return nsk_cache(e); }
    uint8_t *prec(int n) { return nsk_data_from_port_num(e, n); }
    sim_tlv_unit &unit() { return m->tlv->unit(1); }
    // Writes the image alone. A later poll of the general status fills that byte from the module
    // again, so call this after the poll.
    void be_cpe() { e->pmem->bank[NT_DIP] = 0x01; }

    // The request items of one type the module received with command get.
    std::vector<nt_bytes> gets_of(uint8_t type)
    {
        std::vector<nt_bytes> out;
        for (const nt_bytes &g : unit().gets)
            if (g[0] == type)
                out.push_back(g);
        return out;
    }
    size_t frames_now() { return m->frames.size(); }

    // Row 0 gets VLAN 100, rates 1000 and 500 and 64 octets. The frame counts start at 2^32, so a
    // counter cut to 32 bits shows; priorities wrap after 7.
    void add_flows(int n)
    {
        for (int i = 0; i < n; i++) {
            sim_tlv_flow_row r;
            r.vid = static_cast<uint16_t>(100 + i);
            r.prio = static_cast<uint8_t>(i % 8);
            r.admin = 1000u * static_cast<uint32_t>(i + 1);
            r.oper = 500u * static_cast<uint32_t>(i + 1);
            r.frames = 0x100000000ull + static_cast<uint64_t>(i);
            r.octets = 64ull * static_cast<uint64_t>(i + 1);
            unit().flows.push_back(r);
        }
    }
    int send(uint8_t cmd, uint8_t *buf, int n, int exp) { return rm_tlv_message(e, cmd, buf, n, exp, NSK_TLV_BUF); }
};

}  // namespace
