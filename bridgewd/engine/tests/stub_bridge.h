// Test support: an engine context whose callbacks record what the engine
// asks of the switch (port states, flushes, frames, traps) and answer from a
// per-port link table.  Selecting one makes it the thread's current engine.
#pragma once

#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct stub_bridge : stp_engine {
    struct link {
        bool up = true;
        int speed = 100;      // Mb/s
        int factor = 1;
        bool full_duplex = true;
    };
    struct state_call {
        int port;
        int state;
        std::string reason;
    };
    struct flush_call {
        port_bitmap ports;
        std::string reason;
    };
    struct frame {
        int port;
        std::array<uint8_t, STP_FRAME_SIZE> bytes;
    };
    struct trap {
        int vlan_id;
        int port;           // 0 for a new-root trap
        int forwarding;
    };

    static constexpr int MAX_PORT = 8;

    explicit stub_bridge(uint8_t bridge_no = 1);

    uint8_t bridge_no;
    std::array<link, MAX_PORT + 1> links;
    std::array<port_cfg, MAX_PORT + 1> cfgs;
    bool rstp_mode = true;
    port_bitmap all_ports{};    // 1..MAX_PORT
    stpm_cfg init_stpm_cfg{};   // the engine API's defaults

    std::vector<int> port_flushes;
    std::vector<int> hardware_modes;

    std::vector<state_call> states;
    std::vector<flush_call> flushes;
    std::vector<frame> frames;
    std::vector<trap> traps;
    // Called for every sent frame after it was recorded.
    std::function<void(int port, const uint8_t *frame)> on_tx;
    // Called for every flush after it was recorded.
    std::function<void(const port_bitmap &ports, const char *reason)> on_flush;

    // The fixed MAC of one of its ports: 02:00:00:<bridge>:00:<port>.
    std::array<uint8_t, 6> port_mac(int port_index) const;

    // An instance with the engine API's defaults (priority 32768 plus the id,
    // times 20/15/2, RSTP) and the given ports, not yet enabled.
    stpm *make_instance(int vlan_id, const char *name, std::initializer_list<int> ports);
};

// The group address every BPDU goes to.
inline constexpr std::array<uint8_t, 6> stub_bpdu_group = {0x01, 0x80, 0xC2, 0, 0, 0};

stp_port *stub_find_port(stpm *instance, int port_index);

// A test with its own current engine; deletes every instance it made.
class stub_fixture : public ::testing::Test {
protected:
    ~stub_fixture() override
    {
        while (stpm *s = STP_stpm_get_the_list())
            STP_stpm_delete(s);
    }

    stub_bridge bridge;
    stp_engine_scope scope{&bridge};
};
