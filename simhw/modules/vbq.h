// The vbq module (see vbq.cpp): a register block at the slot address with
// the VBQ-SPI engine and the line capture, and the data device 0x58 that
// shows the engine's record buffer or one page of the capture memory.
// Tests set the timing, the stored data and the faults.
#pragma once

#include "simhw/modules/asbt.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

constexpr uint32_t SIM_VBQ_DATA_DEV = 0x58;
constexpr uint32_t SIM_VBQ_SAMPLES = 8192;  // two passes of 4096 words

struct sim_vbq_block : sim_asbt_block {
    // Timing: reads that show busy or withhold the grant.
    bool initialised = true;            // 0xd4 bit 7
    uint32_t spi_busy_reads = 2;        // 0xd4 bit 0 after a start
    uint32_t grant_reads = 1;           // 0xd1 reads before the grant
    uint32_t capture_busy_reads = 3;    // 0xe8 bit 0 after a start

    // The capture pattern: sample k (0-8191) of a line, low 14 bits kept.
    std::function<uint16_t(uint32_t line, uint32_t k)> pattern;
    // Called on every read of 0xe8 (a test's interrupt).
    std::function<void()> on_capture_poll;

    // Faults
    bool never_grant = false;           // 0xd1 bit 7 never set
    bool capture_stuck = false;         // 0xe8 bit 0 never clears
    uint32_t glitch_capture = 0;        // the Nth line capture (from 1) has one sample changed
    int stray_sample = -1;              // this sample carries bits above the 14
    bool nack_data = false;             // 0x58 refuses every transfer
    bool short_data = false;            // 0x58 moves one byte less than asked

    // What the engine stores, by select << 12 | address, and the debug words.
    std::map<uint32_t, uint16_t> spi_regs;
    uint32_t debug_words[16] = {};

    // Seen by the tests.
    uint32_t captures = 0;              // line captures started (wrap 0)
    std::vector<uint32_t> spi_starts;   // records per engine start

    std::vector<uint8_t> buffer;        // the engine's 32 records
    std::vector<uint8_t> memory;        // one capture pass, 16 KiB

    sim_vbq_block();
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;

private:
    uint32_t spi_busy = 0, grant_wait = 0, capture_busy = 0;
    bool requested = false;
    void run_spi(void);
    void capture(void);
};

// The block at dev and its data device at 0x58 on bus (the data device
// answers only while register 0 enables the PEM).
std::shared_ptr<sim_vbq_block> sim_vbq_attach(struct sim_bus *bus, uint32_t dev, uint32_t slot = 0);
