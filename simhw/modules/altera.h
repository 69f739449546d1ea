// Model of a module whose FPGA configures from a serial configuration
// flash written through the module's loader ("altera"): the asbt register
// block extended by the loader's registers 128-191 and the reboot register
// 62, the loader's data window at 0x58, and an 8 MiB flash.  Tests reach
// the model through sim_altera_of() to read the flash and set faults.
#pragma once

#include "simhw/modules/asbt.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

struct sim_altera_block : sim_asbt_block {
    std::vector<uint8_t> flash;      // 8 MiB, erased 0xFF
    std::vector<uint8_t> window;     // the page being moved
    uint32_t busy_polls;             // CONTROL reads that show the access in progress
    uint32_t busy_left = 0;
    uint8_t control = 0;             // CONTROL's error bits
    int reboots = 0;

    // Faults
    bool busy_forever = false;       // CONTROL bit 0 never clears
    bool access_busy = false;        // CONTROL bit 1 at the next read
    uint32_t erase_polls = 0;        // CONTROL reads an erase shows busy, when set (a slow sector)
    int erases = 0;                  // sector erases run
    std::set<int> sum_mismatch_writes;  // page writes (1-based) whose sum the loader rejects
    int page_writes = 0;
    int cut_after = -1;              // flash operations before the power goes
    bool cut_at_fat = false;         // the power goes after the FAT sector's erase
    int flash_ops = 0;
    bool fat_erased = false;         // since the test last cleared it
    bool powered = true;

    // The plain model's FPGA (models built on the block keep registers
    // 143-161 and 254-255 for their own use): loader identification in
    // 143-145, debug bytes in 151-161, the version in 254 (minor) and 255
    // (major).  After a reboot register 254 NACKs `boot_reads` reads, then
    // answers the version of the image the control page makes active (the
    // first valid entry naming an image's start sector, else image 0).
    // An image's version is `image_version` when set, else the hexadecimal
    // version text of the image's metadata record; an image without one
    // leaves the version shown as it was.
    bool fpga = false;
    uint32_t boot_reads = 3;
    uint32_t boot_left = 0;
    int image_version[4] = {0x01, 0x02, 0x03, 0x04};
    int loaded = -1;                 // the image the last reboot ran
    bool boot_hang = false;          // fault: register 254 never answers after a reboot

    explicit sim_altera_block(uint32_t busy_polls);
    // A reboot by the reboot code.
    void boot(void);
    // The booted image's version where the module shows it: register 254
    // of the plain model; models built on the block show it their own way.
    virtual void show_version(uint8_t version);
    // The bytes image i (0-3) holds by its FAT entry; none without one.
    std::vector<uint8_t> image(int i) const;
    // The version of image i's metadata record, -1 without one.
    int metadata_version(int i) const;
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    bool answers(void) const override { return powered; }
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    void command(void);
    bool window_open(void) const;
    uint32_t control_offset(void) const;
};

// The model in a slot, or null.
sim_altera_block *sim_altera_of(uint32_t slot);
// Places a block (of this model or one built on it) at the slot's address
// with its identification EEPROM and the loader's data window.
void sim_altera_place(uint32_t slot, const sim_module_desc &d, std::shared_ptr<sim_altera_block> block);
