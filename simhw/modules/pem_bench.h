// Two bench models of module FPGAs with the paged memory window
// (pem_window.h) and a proxied bus master, chosen by name only:
//   - "fjw_ms": the MS master at module registers 0xD6-0xD9 in front of a
//     256-byte device;
//   - "lpv": the temperature master at module registers 0xCB-0xD0 and the
//     traffic counter pages 0xD0-0xD5.
// Both sit on the s3an block at the slot device.  Tests reach them through
// sim_fjw_ms_of() and sim_lpv_of() to set contents and faults.
#pragma once

#include "simhw/modules/pem_window.h"
#include "simhw/modules/s3an.h"

#include <array>
#include <cstdint>
#include <functional>

// The handshake of one master's control register: a request shows the grant
// after `grant_reads` reads of it, a GO shows busy for `busy_reads` reads.
struct sim_pem_master {
    uint32_t grant_reads = 1, busy_reads = 1;
    bool requested = false, granted = false;
    uint32_t grant_left = 0, busy_left = 0;
    // Faults
    bool never_grant = false;
    bool busy_forever = false;
    // Called on every read of the control register (a test's interrupt).
    std::function<void()> on_read;

    void request(void);
    void go(void);
    void release(void);
    // One read of the control register: the grant, then busy.
    bool read_granted(void);
    bool read_busy(void);
};

struct sim_fjw_ms_block : sim_s3an_block {
    sim_pem_window window;
    std::array<uint8_t, 256> device{};  // behind the master
    sim_pem_master ms;
    uint8_t errors = 0;                 // fault: status bits 3 (access) and 4 (device id) shown

    sim_fjw_ms_block();
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
};

struct sim_lpv_block : sim_s3an_block {
    sim_pem_window window;
    uint8_t board_temp = 0, fpga_temp = 0;  // degrees C, as the sensor reads them
    sim_pem_master temp;

    sim_lpv_block();
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
};

// The models in a slot, or null.  Valid under the board lock.
sim_fjw_ms_block *sim_fjw_ms_of(uint32_t slot);
sim_lpv_block *sim_lpv_of(uint32_t slot);
