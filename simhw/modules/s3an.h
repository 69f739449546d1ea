// Model of a module whose FPGA boots from its in-system flash ("s3an"): the
// asbt register block extended by the module's loader (registers 149-161,
// the reboot register 62), the loader's data window, and the flash itself.
// The plain model also has the loader's debug bits (148, 149), the FPGA
// version (254, 255) and the FPGA's ICAP port (169-185); models built on the
// block keep those registers for their own use.  Tests reach the model
// through sim_s3an_of() to read the flash and set faults.
#pragma once

#include "simhw/modules/asbt.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The reboot code the module's loader takes in register 62 (one two-byte
// write).  Its value is this loader's own.
constexpr uint8_t SIM_S3AN_REBOOT[2] = {0xDE, 0xAD};

struct sim_s3an_flash {
    uint8_t status;          // the flash status byte READ_STATUS reports
    uint32_t page = 0;       // bytes per page (after binary page mode)
    uint32_t native_page = 0;
    uint32_t sector = 0;     // bytes per sector
    uint32_t total = 0;
    uint32_t bitstream = 0;      // bytes of a configuration image
    uint32_t slot[2] = {};       // linear offsets of the image slots
    int page_bits = 0;       // in-page bits of a page address
    std::vector<uint8_t> bytes;  // linear, erased 0xFF

    explicit sim_s3an_flash(uint8_t status);
    // The linear offset of a page address, or -1 outside the flash.
    int64_t linear(uint32_t phys) const;
};

// The ICAP port: 0x10 then op * 2 + 1 written to register 169 runs op; 169
// then reads bit 0 (busy) for `busy_reads` reads, then bit 4 when the
// command failed; its 16 result bytes read from 170.
struct sim_s3an_icap {
    bool present = false;
    uint32_t busy_reads = 1;
    bool fail = false;             // every command fails
    int id_offset = 4;             // op 1: where the id word lies in the result (-1: none)
    uint32_t id_word = 0;          // the device's id (set from the flash kind)
    uint32_t general2 = 0;         // op 4: result bytes 0-3, least significant first
    int differ_at = -1;            // the command (counted from 1) whose result has byte 0 flipped
    int commands = 0;              // commands run
    int reloads = 0;               // op 3
    bool armed = false;            // 0x10 written
    uint32_t busy_left = 0;
    uint8_t result[16] = {};
};

struct sim_s3an_block : sim_asbt_block {
    sim_s3an_flash flash;
    bool new_scheme;
    uint32_t busy_polls;           // reads of the control register that show busy after a command
    uint8_t info[4] = {0x1F, 0x27, 0x01, 0x00};
    uint8_t loader_status = 0;     // register 149
    std::vector<uint8_t> window;   // the page being moved, up to 1024 bytes
    uint8_t old_chunk = 0, new_chunk = 0;
    uint8_t control = 0;           // error bits of register 155
    uint8_t valid = 0;             // register 156 as read
    uint32_t busy_left = 0;
    int reboots = 0;
    sim_s3an_icap icap;

    // Boot (the plain model): a reboot keeps the module silent for
    // `boot_reads` reads, then it runs the image the control page names,
    // the first when the page's sum is wrong (unless `control_fallback` is
    // cleared: then the address counts regardless), and the other image
    // when the chosen one's sum is wrong.  Register 255 then shows that
    // image's version: `image_version` when set, else the hexadecimal
    // version text of the image's metadata page.
    uint32_t boot_reads = 3;
    uint32_t boot_left = 0;
    bool control_fallback = true;
    int image_version[2] = {-1, -1};
    int loaded = -1;  // the image the last boot ran, 0 or 1

    // A reboot: by the reboot code or a power cycle.
    void boot(void);
    // The booted image's version where the module shows it: register 255
    // of the plain model; models built on the block show it their own way.
    virtual void show_version(uint8_t version);
    // The MD5 digest (lower-case hexadecimal) of the bitstream that image
    // slot i (0 or 1) holds.
    std::string image_digest(int i) const;
    int read(const sim_xfer &x, uint8_t *out) override;

    // Faults
    bool busy_forever = false;
    uint32_t erase_polls = 0;         // reads a sector erase shows busy, when set (a slow sector)
    int erases = 0;                   // sector erases run
    bool ignore_next = false;         // the next command is ignored (bit 1 of 155)
    std::set<int> sum_error_writes;   // page writes (1-based) that report a sum error
    int page_writes = 0;
    int64_t flip_at = -1;             // a linear offset whose byte is stored flipped once
    int cut_after = -1;               // flash operations (erase or program) before the power goes
    bool cut_at_control = false;      // the power goes after the control page's erase
    int flash_ops = 0;
    bool control_erased = false;
    bool powered = true;

    // `nregs`: the block's register count, more for models built on it
    // that keep registers of their own above the loader's.
    sim_s3an_block(uint8_t status, bool new_scheme, uint32_t busy_polls, uint32_t nregs = 162);
    int write(const sim_xfer &x, const uint8_t *in) override;
    bool answers(void) const override { return powered; }
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    void command(void);
    bool enabled(void) const;
    void icap_run(uint8_t op);
    // One erase or program has changed the flash; the power goes at the
    // next command when a cut is armed for it.
    void flash_op(bool control_erase);
};

// The model in a slot, or null.
sim_s3an_block *sim_s3an_of(uint32_t slot);
// Places a block (of this model or one built on it) at the slot's address
// with its identification EEPROM and the loader's data window.
void sim_s3an_place(uint32_t slot, const sim_module_desc &d, std::shared_ptr<sim_s3an_block> block);
