// Model of the pluggable proxy in the FPGA of the carrier cards whose cages
// the management module cannot reach (boards 449 from revision 101, 451,
// 555, 565, 592, 673, 679).  It lives in the card's register block (0x60 of
// the carrier while the card's module is selected):
//
//   XFP cards (451, 555): 4 cage select (port + 7), 48-50 transfer
//   registers (offset, length, command), 51 GO (written 1), 52 status.
//   Other cards: 90-92 transfer registers, 93 status, and a write of
//   register 4 with a cage number (8 or above) is GO; smaller values stay
//   the card's channel switch.
//   128-255 (register 6 page 0): the 128-byte buffer window.
//
// GO moves `length` bytes between the window (request offset o at window
// byte o + 128 below 128, o from 128 on) and device (command >> 1) of the
// cage's pluggable, reading it when command bit 0 is set.  An SFP or XFP
// cage n serves port n - 7, a QSFP cage the four ports from 4(n - 8) + 1
// (the first one's pluggable), an IC cage twelve.
//
// Status (one-byte reads at the status register): busy (0x01) for
// `busy_reads` reads, then 8 after a read, 0 after a write; 8 returns to 0
// once the window was read, an error status once it was read.  Errors:
// 0x02 (DID) for an empty cage, a device that NACKs, an XFP GO without a
// cage selected; 0x04 (plain I2C) for the `plain_error` fault or a span
// past the window.  On 36-port SFP cards a port above 18 shows its status
// in the upper nibble.  Fault `stuck_busy`: busy for ever.
//
// The 10G multirate card (592) also reaches the EDC EEPROM of each port
// 1-18 (64 KiB) through the same engine: 89/90 the EEPROM address (high,
// low), 91 the length, 92 the command (0xa1 read, 0xa0 write; busy after
// it), and a write of port + 20 to register 99 is GO.  It moves `length`
// bytes between the EEPROM and window byte address mod 128, within one
// 128-byte page.  Its status is the upper nibble (busy 0x10).
#pragma once

#include "simhw/pluggable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum class sim_proxy_kind : uint32_t { none = 0, sfp = 1, xfp = 2, qsfp = 3, ic = 4 };

constexpr uint32_t SIM_PROXY_WINDOW = 128;

constexpr uint32_t SIM_EDC_PORTS = 18;
constexpr uint32_t SIM_EDC_EEPROM_SIZE = 0x10000;

struct sim_hd_lqd_edc {
    std::vector<uint8_t> eeprom[SIM_EDC_PORTS];  // port p at p - 1, erased (0xFF)
    uint32_t busy_reads = 2;
    uint32_t transfers = 0;   // GOs that moved bytes
    // Faults: busy for ever (each status read advances the manual clock by
    // 1 ms, so a time-out comes without a real wait); the window NACKs.
    bool stuck_busy = false;
    bool stuck_after_start = false;  // the same once a GO was taken
    bool short_window = false;
    bool started = false;

    sim_hd_lqd_edc();
};

struct sim_hd_lqd_proxy {
    sim_proxy_kind kind = sim_proxy_kind::none;
    std::shared_ptr<sim_hd_lqd_edc> edc;  // the 592 card's EDC EEPROMs, or none
    std::function<sim_cage *(uint32_t port)> cage_of;  // null: no such port
    uint32_t busy_reads = 2;
    bool stuck_busy = false;
    bool plain_error = false;
    uint8_t window[SIM_PROXY_WINDOW] = {};
    uint32_t transfers = 0;  // GOs taken

    // The status register of this kind.
    uint32_t status_reg(void) const;
    // A write of register `reg` (0-127) has just been stored in `fpga`.
    void written(uint8_t *fpga, uint32_t reg);
    // A one-byte read of the status register.
    uint8_t read_status(void);
    // The window was read.
    void window_read(void);

private:
    uint8_t state = 0;        // status of the last transfer, low nibble
    uint32_t busy_left = 0;
    bool upper = false;       // shown in the upper nibble
    void go(const uint8_t *fpga, uint32_t cage);
    void edc_go(const uint8_t *fpga, uint32_t port);
    uint8_t transfer(const uint8_t *fpga, uint32_t port, uint32_t first_reg);
};

struct sim_vsc8228;
struct sim_bcm5464_window;

// The proxy, the CDR chip and the 100FX PHY window of the carrier card in a slot, for tests and
// faults; null without such a card or part.  Valid under the board lock.
sim_hd_lqd_proxy *sim_hd_lqd_card_proxy(uint32_t slot);
sim_vsc8228 *sim_hd_lqd_card_cdr(uint32_t slot);
sim_bcm5464_window *sim_hd_lqd_card_phys(uint32_t slot);
