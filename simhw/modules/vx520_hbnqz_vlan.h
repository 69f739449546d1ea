// The VLAN side of the GbE switch module's model (vx520_hbnqz.h): the
// switch chip's VLAN engine, the MAPS registers' status bits, and the
// module's configuration EEPROM.
#pragma once

#include "simhw/simhw.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t SIM_HBNQZ_VIDS = 4096;
constexpr uint32_t SIM_HBNQZ_CONFIG_SIZE = 256;

// MAPS registers of the FPGA.
constexpr uint32_t SIM_HBNQZ_MAPS_LINK_CHANGES = 0x30;  // 0x30-0x31
constexpr uint32_t SIM_HBNQZ_MAPS_LINK = 0x4B;
constexpr uint32_t SIM_HBNQZ_MAPS_CARD_MAC = 0x52;      // 0x52-0x57, most significant last
constexpr uint32_t SIM_HBNQZ_MAPS_PEER_MAC = 0x58;      // 0x58-0x5D, likewise
constexpr uint32_t SIM_HBNQZ_MAPS_COUNTERS = 16;

struct sim_hbnqz_vlan {
    // The VLAN engine: a port mask per VID, the VID the next entry command
    // takes, and what the entry register shows after a fetch or a clear.
    std::array<uint16_t, SIM_HBNQZ_VIDS> table{};
    uint32_t selected = 0;
    bool fetch = false;   // reads of the entry register answer `shown`
    uint32_t shown = 0;
    int clears = 0;
    // The last range record the engine took, as it read it.
    struct range_record {
        uint32_t first, last;
        uint16_t mask1, mask2, mask3;
    };
    range_record last_range{};
    int ranges = 0;
    // The configuration EEPROM at 0x59, erased.
    std::shared_ptr<sim_memory> config;

    sim_hbnqz_vlan();
    // A command of the ZBT bus at (block, sub, reg) with the bytes at 210
    // (address, then data or a record); true when it answered the read into
    // rdata itself.
    bool command(uint8_t cmd, uint32_t block, uint32_t sub, uint32_t reg, const uint8_t *bytes, uint8_t *rdata);
    // A write of the driver to an FPGA register: true when the VLAN side
    // took it (status bits kept).
    bool write_reg(std::vector<uint8_t> &regs, uint32_t reg, uint8_t value);
    // The register of MAPS event counter k (0-15).
    static uint32_t maps_counter_reg(uint32_t k);
    // A MAC address into the six registers from at, most significant last.
    static void maps_mac(std::vector<uint8_t> &regs, uint32_t at, uint64_t mac);
    // Whether the FPGA has the configuration EEPROM on 0x59: register 0
    // holds 0x41 and register 156 was last written 0xC0.
    static bool config_open(uint8_t enable, uint8_t path);
};

// Places the configuration EEPROM of the module in the slot; open() tells
// whether the FPGA has it on the bus.
void sim_hbnqz_vlan_place(uint32_t slot, sim_hbnqz_vlan &vlan, std::function<bool()> open);
