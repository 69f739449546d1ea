// Model of the attenuator modules ("vx520_voa", board ids 681 and 683): the
// in-system-flash module block (s3an.h) grown to 256 registers with the
// attenuators' command mailbox at 226-232, the initialisation-done bit in
// 221, the configured mark in 251 and the firmware version in 254/255.
// Tests reach the model through sim_vx520_voa_of(); the control channel
// reaches the registers as "slot N/controller".
#pragma once

#include "simhw/modules/s3an.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

constexpr uint32_t SIM_VOA_CHANNELS = 40;
constexpr uint32_t SIM_VOA_COMMAND = 226;     // five bytes in one write
constexpr uint32_t SIM_VOA_COMMAND_BYTES = 5;
constexpr uint32_t SIM_VOA_MARK = 251;        // bit 4: configured
constexpr uint8_t SIM_VOA_MARK_BIT = 0x10;

struct sim_voa_block : sim_s3an_block {
    // What the attenuator of a channel was set to: whole dB and tenths.
    struct setting {
        uint8_t db = 0, tenths = 0;
    };
    // Channels 1-40 (index 0 unused); [0] receive, [1] transmit.
    std::array<std::array<setting, 2>, SIM_VOA_CHANNELS + 1> channels{};
    // What a read-back shows while the attenuator settles: the setting before
    // the last write, for `settle_reads` read-back commands after it.
    std::array<std::array<setting, 2>, SIM_VOA_CHANNELS + 1> previous{};
    std::array<std::array<uint32_t, 2>, SIM_VOA_CHANNELS + 1> settle_left{};
    uint32_t settle_reads = 0;
    std::vector<std::array<uint8_t, SIM_VOA_COMMAND_BYTES>> commands;  // every command, in order
    int gets = 0;                   // read-back commands run
    uint32_t busy_reads;            // status reads that show busy after each command
    uint32_t busy_left = 0;
    uint32_t init_reads;            // reads of 221 before its bit 0 sets
    uint32_t init_seen = 0;
    uint8_t answer_db = 0, answer_tenths = 0;

    // Faults
    bool never_idle = false;        // the status shows busy for ever
    uint32_t check_refusals = 0;    // the next checks answer refused_answer instead of 0xAA
    uint8_t refused_answer = 0x55;
    bool nack = false;              // transfers that start in the mailbox (221-232) fail
    int nack_operation = -1;        // command writes of this operation (0-2) fail; -1 none
    std::atomic<uint32_t> status_reads{0};  // reads of the status register, for tests that wait on them

    sim_voa_block(uint32_t busy_reads, uint32_t init_reads);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void command(const uint8_t *cmd);
};

// The block of the module in a slot, or null.
sim_voa_block *sim_vx520_voa_of(uint32_t slot);
