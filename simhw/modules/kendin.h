// Model of the management module's five-port switch chip on an SPI chip
// select: byte registers addressed by the SPI address with auto-increment,
// the indirect tables (static MAC, VLAN, dynamic MAC, MIB counters) run by a
// write of register 111, and the faults a driver must survive.
#pragma once

#include "simhw/simhw.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int SIM_KDN_REGS = 256;
constexpr int SIM_KDN_ENTRIES = 1024;  // 10-bit indirect addresses
constexpr int SIM_KDN_PORTS = 5;
constexpr int SIM_KDN_COUNTERS = 32;
constexpr int SIM_KDN_GLOBALS = 10;
constexpr uint8_t SIM_KDN_CHIP_ID = 0x95;
constexpr uint8_t SIM_KDN_ABSENT = 0xFF;  // what register 0 reads with no chip
// The indirect access window (control, address, data): every table read
// the host makes moves it, whatever it sets.
constexpr int SIM_KDN_ACCESS_FIRST = 110;
constexpr int SIM_KDN_ACCESS_LAST = 120;
// First byte of learning table entry 0 while the table is empty.
constexpr uint8_t SIM_KDN_LT_EMPTY = 0x10;

// Port status (register 16p + 14) bits.
constexpr uint8_t SIM_KDN_ST_ANEG_DONE = 0x40;
constexpr uint8_t SIM_KDN_ST_LINK = 0x20;

struct sim_kendin : sim_memory {
    uint8_t chip_id;
    std::vector<std::array<uint8_t, 8>> static_table;
    std::vector<std::array<uint8_t, 3>> vlan_table;
    std::vector<std::array<uint8_t, 9>> dynamic_table;
    uint32_t counters[SIM_KDN_PORTS][SIM_KDN_COUNTERS] = {};  // bits 0-29 count, bit 31 overflow
    uint16_t globals[SIM_KDN_GLOBALS] = {};

    // Faults.  The counter at indirect address `invalid_address` reads
    // without its valid bit for `invalid_reads` reads after each access;
    // a dynamic entry reads not ready for `dyn_busy_reads` reads after each
    // access; the next `short_transfers` transfers move `short_moved` bytes.
    int invalid_address = -1;
    int invalid_reads = 0;
    int dyn_busy_reads = 0;
    int short_transfers = 0;
    uint32_t short_moved = 0;

    // What the registers and pins were told, one line each ("port 1
    // forwarding", "static 1 00700180c2000000", "start", "flush", "special
    // tag 1", "reset", "managed 1"), oldest first; each also goes to
    // `on_record` when set.
    std::vector<std::string> records;
    std::function<void(const std::string &)> on_record;

    explicit sim_kendin(uint8_t chip_id = SIM_KDN_CHIP_ID);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    std::vector<uint32_t> handshake_offsets(void) const override
    {
        std::vector<uint32_t> window;
        for (int r = SIM_KDN_ACCESS_FIRST; r <= SIM_KDN_ACCESS_LAST; r++)
            window.push_back(r);
        return window;
    }

    uint8_t reg(int r) const { return bytes[static_cast<size_t>(r)]; }
    // A port's status register, as the line side sets it.
    void set_status(int port, uint8_t status);
    // The chip's reset and managed-mode pins, driven by the processor.
    void reset_pulse(void);
    void managed_pin(int on);

private:
    int pending_invalid = 0;  // reads of the counter data still without the valid bit
    int pending_busy = 0;     // reads of the dynamic entry still not ready
    void record(const std::string &what);
    void empty_learning_table(void);
    void run_access(void);
    void after_store(int r, uint8_t old);
};

std::shared_ptr<sim_kendin> sim_kendin_new(uint8_t chip_id = SIM_KDN_CHIP_ID);
// The chip on SPI chip 0 of the board, or null.  Valid under the board lock.
sim_kendin *sim_kendin_find(void);
