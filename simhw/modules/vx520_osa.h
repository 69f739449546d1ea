// Model of the optical channel monitor module ("vx520_osa", board id 586):
// the in-system-flash module block (s3an.h) grown to 256 registers, with
// the NM/USB DIP switch, the no-signal and attenuation registers, and the
// monitor's processor (OCPM) behind registers 203-252 with its 4 KiB PEM
// window at 0x58 and its dual-ported memory.  See vx520_osa.cpp.  Tests
// reach the model through sim_vx520_osa_of() and script its channel list.
#pragma once

#include "simhw/modules/s3an.h"

#include <cstdint>
#include <functional>
#include <vector>

constexpr uint32_t SIM_OSA_REGS = 256;
constexpr uint32_t SIM_OSA_DIP = 201;            // bit 1 set: NM mode
constexpr uint8_t SIM_OSA_DIP_NM = 0x02;
constexpr uint32_t SIM_OSA_NO_SIGNAL = 209;
constexpr uint32_t SIM_OSA_ATTEN = 210;          // 210-213, bits 24-31 first
constexpr uint32_t SIM_OSA_PEM_SIZE = 4096;
constexpr uint32_t SIM_OSA_DPRAM_SIZE = 4096;

// One entry of the processor's channel arrays (entry 0 the highest
// frequency): raw 16-bit values as the reply carries them.
struct sim_osa_channel {
    uint16_t wavelength;  // by the data kind; 2: 0.01 nm above 1000 nm
    int16_t power;        // 0.01 dBm
    uint16_t osnr;        // 0.01 dB
};

struct sim_osa_spectrum_point {
    uint16_t wavelength;  // 0.01 nm above 1000 nm
    int16_t power;        // 0.01 dBm
};

struct sim_osa_block : sim_s3an_block {
    std::vector<uint8_t> pem = std::vector<uint8_t>(SIM_OSA_PEM_SIZE, 0);
    std::vector<uint8_t> dpram = std::vector<uint8_t>(SIM_OSA_DPRAM_SIZE, 0);  // the processor's byte order

    // What the processor reports.
    uint8_t channel_count = 40;      // system information byte 7 (may exceed the entries)
    uint8_t spacing = 100;           // GHz
    uint16_t start = 52877;          // 0.01 nm above 1000 nm
    uint16_t points = 0;             // spectrum points reported
    std::vector<sim_osa_channel> channels;
    std::vector<sim_osa_spectrum_point> spectrum;
    uint8_t reply_kind = 2;          // the reply's data-kind byte (46)

    // Processor state.
    uint8_t scan_kind = 0;           // low 3 bits of the scan settings
    uint8_t flags = 0;               // system information byte 16
    uint32_t status_word = 0;        // DPRAM word 2
    bool taken = false;
    uint32_t busy_reads;             // reads of 207 that show busy after a transfer
    uint32_t busy_left = 0;
    uint32_t restart_reads;          // reads of 252 that show the restart
    uint32_t restart_left = 0;
    uint8_t error_bits = 0;          // 207 bits 2-4
    int resets = 0;
    int transfers = 0;
    std::vector<uint8_t> commands;   // in order

    // The bench's view of the processor.
    uint32_t error_word = 0;         // DPRAM word 176
    uint8_t channel_detect[16] = {};  // the bytes after it
    uint8_t sensor_id = 31;          // the sensor packet (DPRAM word 253, reply byte 1012)
    uint8_t acquisitions = 0;
    uint8_t data_info = 0;
    uint16_t sensor_reading = 0;
    uint16_t case_reading = 0;
    std::vector<uint32_t> params;    // the 32-bit parameters of the latest command 5 or 6
    // Called after every transfer (word, words, towards the DPRAM).
    std::function<void(uint32_t, uint32_t, bool)> on_transfer;

    // Faults
    bool pem_switch_nack = false;    // register 0 takes no write
    int watchdog_after = -1;         // the boot watchdog (207 bit 1) rises after this many commands (0: at restart)
    bool handshake_stuck = false;    // DPRAM word 2 never reads 0
    bool ignore_go = false;          // transfers set bit 2 and move nothing
    bool watchdog = false;           // transfers set bits 3-4
    bool busy_forever = false;
    bool no_reply = false;           // commands are taken, no reply ever flagged
    bool dead = false;               // the processor answers no command at all

    sim_osa_block(uint32_t busy_reads, uint32_t restart_reads);
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    // The PEM answers while register 0 selects the module (not its loader).
    bool pem_selected(void) const;
    // A host-order byte of the system information block or of a reply.
    void put_host(uint32_t at, uint8_t value);
    uint8_t host(uint32_t at) const;
    void transfer(const uint8_t *cmd);
    void control_written(void);
    void answer(uint8_t cmd, const uint8_t *payload);
    void write_info(void);
    // The sanity words, the error word and the sensor packet.
    void write_bench(void);
};

// The block of the module in a slot, or null.  Valid under the board lock.
sim_osa_block *sim_vx520_osa_of(uint32_t slot);
