// Model of the 10G converter module ("vx520_10gqz", board id 574): the
// in-system-flash module block (s3an.h) grown to 256 registers, the proxy
// engine at 209-214 with its proxy memory at 0x58, an SFP cage (port 1) and
// two XFP cages (ports 2 and 3), the MDIO master at 197-205 in front of
// the EDC chip (edc_c45.h) and its firmware EEPROM, the reference clock's
// frequency counter and a free-running timer.  Tests reach the model
// through sim_10gqz_of(); the control channel reaches the registers as
// "slot N/controller".
#pragma once

#include "simhw/modules/edc_c45.h"
#include "simhw/modules/s3an.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

constexpr uint32_t SIM_10GQZ_CAGES = 3;
// The EDC's firmware EEPROM: 16-bit addresses.
constexpr uint32_t SIM_10GQZ_EDC_EEPROM = 0x10000;
// The reference clock's selectable frequencies (register 195, code in bits
// 0-6), in MHz.
constexpr uint32_t SIM_10GQZ_CLOCKS = 13;

struct sim_10gqz_block : sim_s3an_block {
    std::array<std::shared_ptr<sim_cage>, SIM_10GQZ_CAGES> cages;
    std::shared_ptr<sim_memory> pem;
    sim_edc_c45 edc;
    uint32_t grant_reads;      // reads of 197 with the request set before the grant shows
    uint32_t busy_reads;       // reads of 203 that show BUSY after a GO
    uint32_t pe_busy_reads;    // reads of 214 that show BUSY after a GO
    uint32_t grant_left = 0, busy_left = 0, pe_busy_left = 0;
    uint32_t mdio_frames = 0;  // GO writes taken

    // Faults
    bool grant_never = false;
    bool busy_forever = false;
    bool error_stuck = false;  // 203 bit 7 stays set whatever is written
    int error_next = 0;        // the next frames set the error bit

    // The EDC's EEPROM behind the proxy engine (register 4 = 5), erased 0xFF.
    std::vector<uint8_t> edc_eeprom;
    uint32_t ee_transfers = 0;     // engine transfers that reached it
    uint8_t ee_enable = 0;         // the last value written to 203 without GO
    bool pe_grant_never = false;
    bool pe_busy_forever = false;
    int pe_fail_next = 0;          // the next engine transfers end in FAIL

    // Frequency counter frame at 109-114: the selected clock in Hz plus
    // the offset; torn_frames frames whose marks differ come first.
    int64_t freq_offset_hz = 0;
    uint32_t torn_frames = 0;
    uint8_t freq_mark = 0;
    uint32_t freq_reads = 0;
    std::function<void(uint32_t reg)> on_frame_read;  // tests: each counter or timer frame read
    uint8_t freq_frame[6] = {};
    // Timer at 123-126: timer_ticks per second of the kit clock.
    uint32_t timer_ticks = 1000;
    uint8_t timer_frame[4] = {};

    sim_10gqz_block(uint32_t grant_reads, uint32_t busy_reads);
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    bool engine_active(void) const;
    int selected_cage(void) const;
    std::vector<uint32_t> handshake_offsets(void) const override;
    void mdio_go(void);
    void pe_go(void);
    // An engine transfer with the EDC's EEPROM: the status bits it leaves.
    uint8_t edc_eeprom_go(void);
    // The selected clock's count in Hz (0 for a code without a clock).
    int64_t freq_count(void) const;
};

// The model in a slot, or null.  Valid under the board lock.
sim_10gqz_block *sim_10gqz_of(uint32_t slot);
