// Model of the two-cage 40G QSFP module ("vx520_qsfp", board id 676): the
// in-system-flash module block (s3an.h) grown to 256 registers, its paged
// windows at 0x58 and 0x59, the QSFP I2C master reaching its two cages,
// one MDIO master per cage reaching the EDCs of that cage's four lanes
// (edc_lane.h), the monitor scripts those masters run into result pages,
// the EEPROM master reaching the two EDCs' firmware EEPROMs, and the
// persistent page 255.  Tests reach the model through
// sim_qsfp40_of(); the control channel reaches the registers as
// "slot N/controller", the QSFPs as "slot N/cage1-a0" and "cage2-a0", the
// persistent page as "slot N/persistent" and the I2C master's page as
// "slot N/i2c-master".
#pragma once

#include "simhw/modules/edc_lane.h"
#include "simhw/modules/s3an.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t SIM_QSFP40_CAGES = 2;
constexpr uint32_t SIM_QSFP40_LANES = 8;

// A bus master's command/status register and its faults.
struct sim_qsfp40_master {
    uint32_t grant_reads = 0;    // status reads before a request is granted
    uint32_t busy_reads = 0;     // status reads that show busy after a command
    bool requested = false, granted = false, error = false;
    bool go_error = false;       // shown by the next status read
    uint32_t grant_left = 0, busy_left = 0;
    // Faults
    bool ignore_requests = false;  // bit 1 instead of the grant
    bool refuse_requests = false;  // bit 2 instead of the grant
    bool never_grant = false;      // the request stays pending (bit 6)
    uint32_t drop_requests = 0;    // the next requests are dropped: the status shows 0 until asked again
    uint32_t go_errors = 0;        // the next commands show the error bit on one status read
    bool busy_forever = false;

    void request(void);
    void command(void);
    void release(void);
    uint8_t status(void);
};

// The EDC EEPROM master of page 0x14: one 128 KiB EEPROM per EDC, read
// and written through a data page of the window.
struct sim_qsfp40_eeprom {
    static constexpr uint32_t SIZE = 0x20000;
    std::array<std::vector<uint8_t>, 2> mem{std::vector<uint8_t>(SIZE, 0xFF), std::vector<uint8_t>(SIZE, 0xFF)};
    std::array<uint8_t, 256> regs{};  // page 0x14
    std::array<uint8_t, 256> data{};  // the data page
    sim_qsfp40_master master;         // request and grant, busy reads
    bool started = false;             // after a GO until the release
    uint8_t errors = 0;               // bits 2-4, until 0x1C or 0x1E clears them
    uint32_t transfers = 0;           // transfers between EEPROM and data page
    // Faults
    uint8_t fail_next = 0;   // the next GO fails with this error bit (0x04, 0x08 or 0x10)
    int short_data = 0;      // the next data page transfers move one byte less
};

struct sim_qsfp40_block : sim_s3an_block {
    std::array<std::shared_ptr<sim_cage>, SIM_QSFP40_CAGES> cages;
    std::array<sim_edc_lane, SIM_QSFP40_LANES> lanes;
    std::vector<uint8_t> persist = std::vector<uint8_t>(256);   // page 255 at 0x59
    std::array<uint8_t, 256> i2c_data{};                         // page 0 at 0x58
    std::vector<uint8_t> i2c_regs = std::vector<uint8_t>(256);  // page 18
    std::array<std::array<uint8_t, 256>, SIM_QSFP40_CAGES> mdio_regs{};  // pages 17 (cage 1), 16 (cage 2)
    std::array<std::array<uint8_t, 512>, SIM_QSFP40_CAGES> scripts{};    // pages 64-65, 32-33
    std::array<std::array<uint8_t, 512>, SIM_QSFP40_CAGES> results{};    // pages 80-81, 48-49
    sim_qsfp40_master i2c;
    std::array<sim_qsfp40_master, SIM_QSFP40_CAGES> mdio;
    std::array<bool, SIM_QSFP40_LANES> rx_los{};  // besides an empty cage
    // Pages 0x82/0x83 (cage 1) and 0x80/0x81 (cage 2) at 0x59: the FPGA's
    // copy of a cage's lower memory (bytes 0-127) and upper page 0 (bytes
    // 128-255 at their own offsets).  RAM the host may write, copied from
    // the cage when a QSFP comes in and when a test or the control channel's
    // `module slot=N copy cage=C` asks.
    std::array<std::array<uint8_t, 512>, SIM_QSFP40_CAGES> cache{};
    std::array<std::weak_ptr<sim_pluggable>, SIM_QSFP40_CAGES> cached{};
    uint32_t config_reads;        // reads of 203 that show bit 7 after a protocol write
    uint32_t config_left = 0;
    uint64_t ticks_per_scan = 0;  // checker timer ticks per run of a monitor script
    uint32_t scans = 0;
    // the latched EDC address cycle per cage
    std::array<uint32_t, SIM_QSFP40_CAGES> mdio_lane{}, mdio_mmd{};
    std::array<uint16_t, SIM_QSFP40_CAGES> mdio_address{};
    sim_qsfp40_eeprom eeprom;

    // Faults
    bool config_forever = false;  // 203 bit 7 stays set
    int qsfp_nack = 0;            // the next QSFP transfers of the I2C master fail
    int window_nack = 0;          // the next window transfers (0x58/0x59) NACK
    bool results_nack = false;    // reads of the result pages NACK

    explicit sim_qsfp40_block(uint32_t config_reads);
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    bool eeprom_quiet(void) const override;
    bool window_open(void) const;
    uint8_t page(void) const { return regs[5]; }
    // The windows' bytes: bytes moved, or -1 (NACK).
    int window_io(uint32_t dev, int32_t offset, uint32_t len, uint8_t *buf, bool write);
    bool cage_present(uint32_t cage) const;  // from 0
    void i2c_go(void);
    void refresh_cache(uint32_t cage);  // from 0
    void mdio_command(uint32_t cage, uint8_t cmd);
    void eeprom_command(uint8_t cmd);
    uint8_t eeprom_status(void);
    void run_script(uint32_t cage);
};

// The model in a slot, or null.  Valid under the board lock.
sim_qsfp40_block *sim_qsfp40_of(uint32_t slot);
