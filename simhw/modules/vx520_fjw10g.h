// Model of the four-port 10G regenerator module ("vx520_fjw10g", board id
// 661): the s3an block grown to 256 registers with the module's DIP
// switches, port status and latches, its protocol registers, the EDC
// mailbox (one clause-45 register file per port's EDC chip), the proxy
// engine at 194-198 in front of the four SFP cages, and the paged memory
// window at 0x58/0x59.  Tests reach the model through sim_fjw10g_of() to
// set status, read the EDC registers and set faults.
#pragma once

#include "simhw/modules/s3an.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

constexpr uint32_t SIM_FJW10G_PORTS = 4;
constexpr uint32_t SIM_FJW10G_PAGE_SIZE = 256;
constexpr uint32_t SIM_FJW10G_PAGES = 256;
constexpr uint32_t SIM_FJW10G_REG_PAGE = 5;  // the window's page, chosen before each transfer

// One port's EDC chip: 16-bit registers keyed by (device, address).
struct sim_fjw10g_edc {
    std::map<uint32_t, uint16_t> regs;  // absent registers read 0
    uint16_t address = 0;

    static uint32_t key(uint32_t mmd, uint16_t address) { return mmd << 16 | address; }
    uint16_t reg(uint32_t mmd, uint16_t at) const;
    void set(uint32_t mmd, uint16_t at, uint16_t v) { regs[key(mmd, at)] = v; }

    // The PRBS checker: a start with a duration (84 enable without the
    // continuous bit) loads the tick counter 71-75 from the limit 66-70; it
    // then counts down on the kit clock while the receive path (26) runs,
    // `ticks_per_ms` a millisecond, and stops at 0.  Errors (80-83), status
    // (86) and the generator (100) are as written or as a test sets them.
    uint64_t ticks_per_ms = 0;
    uint64_t counted_ms = 0;  // kit-clock time the counter was last brought to
    uint64_t reg40(uint16_t first) const;
    void set40(uint16_t first, uint64_t v);
    // After the driver wrote `v` at (mmd, at), at kit-clock time now_ms.
    void written(uint32_t mmd, uint16_t at, uint16_t v, uint64_t now_ms);
    // The counter brought to now_ms.
    void count(uint64_t now_ms);
};

struct sim_fjw10g_block : sim_s3an_block {
    std::array<std::shared_ptr<sim_cage>, SIM_FJW10G_PORTS> cages;
    std::array<sim_fjw10g_edc, SIM_FJW10G_PORTS> edc;
    std::array<bool, SIM_FJW10G_PORTS> link = {};  // the line's signal, shown in 24-27 bit 3 (clear)
    // The memory window: page 0 is the proxy engine's buffer, 16-17 the
    // poll list, 32-33 its answers, 128-135 the SFP images, 255 the
    // module's saved state (kept while the model lives).
    std::vector<uint8_t> ram = std::vector<uint8_t>(SIM_FJW10G_PAGES * SIM_FJW10G_PAGE_SIZE, 0);

    uint32_t grant_reads;          // reads of 241 with the request set before the grant shows
    uint32_t busy_reads;           // reads of 241 that show busy after a GO
    uint32_t proto_busy_reads;     // reads of 212 that show busy after a protocol write
    uint32_t grant_left = 0, busy_left = 0, proto_busy_left = 0;

    // What the driver did, for tests.
    std::vector<std::pair<uint8_t, uint8_t>> edc_writes;  // (register, value) of 237-241
    uint32_t edc_cycles = 0;       // GOs taken
    uint32_t page_reads = 0;       // window reads of whole pages or parts
    uint32_t pe_commands = 0;

    // Faults
    bool grant_never = false;
    bool edc_busy_forever = false;
    int edc_errors = 0;            // the next cycles end with the error bit
    bool proto_busy_stuck = false;
    int window_nacks = 0;          // the next window transfers NACK
    int window_short = 0;          // the next window reads move a byte less

    sim_fjw10g_block(uint32_t grant_reads, uint32_t busy_reads, uint32_t proto_busy_reads);
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    std::vector<uint32_t> handshake_offsets(void) const override { return {SIM_FJW10G_REG_PAGE}; }

    uint8_t *page(uint32_t p) { return ram.data() + p * SIM_FJW10G_PAGE_SIZE; }
    bool window_open(void) const;
    // A window transfer at `dev` on the page of register 5: bytes moved, or -1.
    int window_io(uint32_t dev, int32_t offset, uint32_t len, uint8_t *buf, bool write);
    // The firmware version of 254 (high) and 255 (low).
    void set_firmware(uint32_t version);
    // Raises port p's link-change latch (register 9).
    void latch_link(uint32_t p) { regs[9] |= static_cast<uint8_t>(1u << (p - 1)); }

private:
    void edc_go(void);
    void pe_go(void);
    void answer_poll_list(void);
    void show_pluggables(void);
};

// The model in a slot, or null.  Valid under the board lock.
sim_fjw10g_block *sim_fjw10g_of(uint32_t slot);
