// Pluggable transceiver models and the cage host every module model with
// cages shares.  A model answers at its two two-wire addresses: page A0h
// (0x50) and A2h (0x51) of an SFP, A0h only of a GBIC, the lower memory
// with its paged upper half at 0x50 of an XFP or QSFP.  A cage keeps the
// status a module's FPGA shows for it (present, TX fail, changed, module
// definition) and the diagnostics LED bits the driver writes.
//
// Threads: as every model, under the board lock.
#pragma once

#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The two-wire addresses of a pluggable's memories.
constexpr uint32_t SIM_PLUG_A0 = 0x50;
constexpr uint32_t SIM_PLUG_A2 = 0x51;
constexpr uint32_t SIM_PLUG_PAGE_SIZE = 128;

// The control register device of the special SFPs with a control register.
constexpr uint32_t SIM_PLUG_CONTROL = 0x20;

enum class sim_plug_kind { sfp, gbic, xfp, qsfp };

// Special SFPs (parameter "quirk"): each gets the maker's identity (OUI and
// part id) of its kind.  1394 and SATA/SAS carry a control register at
// 0x20; HD-SDI has its CRC/EDH latch in A2h byte 127 (no page select) and
// its CPLD version in A2h byte 128; 3G has its FPGA version in A2h byte 255.
enum class sim_plug_quirk : uint32_t { none = 0, ieee1394 = 1, sata_sas = 2, hd_sdi = 3, fpga3g = 4 };
// Lock sequences of programmable SFPs (parameter "lock").
enum class sim_plug_lock : uint32_t { none = 0, dallas = 1, sts = 2 };
// The maker's OUI and the part ids of the special SFPs, as the port
// driver's part table names them.
constexpr uint32_t SIM_MAKER_OUI = 0x00B0C5;
constexpr uint16_t SIM_PART_ID_1394 = 0x0401;
constexpr uint16_t SIM_PART_ID_SATA_SAS = 0x0402;
constexpr uint16_t SIM_PART_ID_HD_SDI = 0x0403;
constexpr uint16_t SIM_PART_ID_3G = 0x0404;

// One pluggable's memories.  Reads and writes run from the offset (or the
// address pointer of a transfer without one) and wrap at 256.
struct sim_pluggable {
    sim_plug_kind kind = sim_plug_kind::sfp;
    bool diagnostics = true;               // SFP: A2h answers
    std::vector<uint8_t> a0;               // SFP/GBIC A0h, 256 bytes
    std::vector<uint8_t> a2;               // SFP A2h, 256 bytes (128-255: upper page 0)
    std::vector<uint8_t> lower;            // XFP/QSFP lower memory, 128 bytes
    std::map<uint32_t, std::vector<uint8_t>> pages;     // XFP/QSFP upper pages, 128 bytes each
    std::map<uint32_t, std::vector<uint8_t>> a2_pages;  // SFP A2h upper pages 1-255
    uint32_t pointer[2] = {};              // per address

    // A tunable XFP or SFP (parameter "tunable"): writing the channel shows
    // the tuning bit for `tune_reads` reads of the status, then the channel
    // reads back.  An XFP takes a channel only after a password write.
    bool tunable = false;
    uint32_t tune_reads = 2;
    uint32_t tuning_left = 0;              // status reads still showing tuning
    bool tune_stuck = false;               // fault: the tuning bit never clears
    bool nack_password = false;            // fault: the password write NACKs
    bool nack_channel = false;             // fault: the channel write NACKs
    bool password_written = false;         // since the last channel
    std::vector<uint8_t> password;         // the last password written
    uint16_t channel_pending = 0;          // shown once tuning ends
    bool channel_is_pending = false;
    uint32_t channel_writes = 0;           // channels taken

    sim_plug_quirk quirk = sim_plug_quirk::none;
    uint8_t control = 0;                   // register 0 of the control device
    std::vector<uint8_t> control_writes;   // every byte written there
    bool nack_control = false;             // fault: control writes NACK
    bool nack_a2_read = false;             // fault: A2h reads from byte 127 on NACK
    bool nack_crc_clear = false;           // fault: HD-SDI writes of byte 127 NACK
    uint8_t crc = 0;                       // HD-SDI A2h byte 127; bit 7 the latch

    // A programmable SFP (parameter "programmable", or "lock" 1 dallas or
    // 2 sts): its A0h takes writes while unlocked; while locked they are
    // acknowledged and ignored.  dallas: the unlock password at 0xFB of A0h, then the
    // unlock command at 0xFA, unlocks; the lock command at 0xFA, then the
    // lock password at 0xFB, locks.  sts: the unlock or lock command at 0xD2
    // of A2h.  Parameters "unlock_password", "lock_password" (two bytes,
    // first byte high), "unlock_command", "lock_command", "locked" (the
    // state at insertion, 1 unless set).  Faults "nack_lock", "flip_at" and
    // "nack_id_write" (writes of A0h bytes 0-127 NACK).
    bool programmable = false;
    sim_plug_lock lock = sim_plug_lock::none;
    bool locked = false;
    uint16_t unlock_password = 0;
    uint16_t lock_password = 0;
    uint8_t unlock_command = 0;
    uint8_t lock_command = 0;
    uint16_t password_seen = 0;            // dallas: the last password written
    bool lock_armed = false;               // dallas: the lock command came
    bool nack_lock = false;                // fault: the lock command NACKs
    bool nack_id_write = false;            // fault: writes of the A0h ID area NACK
    int32_t flip_at = -1;                  // fault: A0h byte stored flipped (bit 0) when written

    // Self-started tuning: the bit shows for `tune_reads` status reads.
    void start_tuning(void) { tuning_left = tune_reads; }
    bool has_control(void) const { return quirk == sim_plug_quirk::ieee1394 || quirk == sim_plug_quirk::sata_sas; }

    // dev is SIM_PLUG_A0 or SIM_PLUG_A2; bytes moved, or -1 (NACK).
    int read(uint32_t dev, int32_t offset, uint32_t len, uint8_t *out);
    int write(uint32_t dev, int32_t offset, uint32_t len, const uint8_t *in);

    // The stored byte at index (0-255) as dev shows it now, or null.
    uint8_t *byte_at(uint32_t dev, uint32_t index, bool for_write);
    uint8_t *status_byte(uint32_t dev, uint32_t *index, uint8_t *mask);
    uint8_t *channel_bytes(void);
    // A write that the lock takes, or that the lock swallows: 1 taken, -1
    // NACK, 0 an ordinary write.
    int lock_write(uint32_t dev, uint32_t ptr, uint32_t n, const uint8_t *in);
};

// A model from a checked description (sim_pluggable_check).
std::shared_ptr<sim_pluggable> sim_pluggable_new(const sim_pluggable_desc &d);

// Status register of a cage as the card FPGAs show it.
constexpr uint8_t SIM_CAGE_PRESENT = 0x01;
constexpr uint8_t SIM_CAGE_TX_FAIL = 0x04;
constexpr uint8_t SIM_CAGE_MOD_DEF_MASK = 0x70;  // GBIC module definition
constexpr unsigned SIM_CAGE_MOD_DEF_SHIFT = 4;
constexpr uint8_t SIM_CAGE_CHANGED = 0x80;       // a written 1 clears it
// Diagnostics LED register of a cage.
constexpr uint8_t SIM_CAGE_LED_ON = 0x01;
constexpr uint8_t SIM_CAGE_LED_YELLOW = 0x02;
constexpr uint8_t SIM_CAGE_LED_GREEN = 0x04;

struct sim_cage {
    std::shared_ptr<sim_pluggable> pluggable;  // null: empty
    bool changed = false;                      // set on insertion, removal, swap
    bool tx_fail = false;
    uint8_t mod_def = 4;                       // a GBIC's serial identification readable
    uint8_t leds = 0;
    int empty_after = -1;                      // transfers left before the cage empties, -1 never

    uint8_t status(void) const;
    void status_write(uint8_t value);
    // Fills (p set), empties (null) or swaps a cage: 0, or -1 with *error.
    int change(const sim_pluggable_desc *p, bool swap, std::string *error);
    // Counts one transfer of the pluggable; false once the cage has emptied.
    bool transfer(void);
};

// The identification sums of a described pluggable's images that are wrong
// ("a0 byte 63", "page 1 byte 95"): the base and extended sums of an SFP's
// or GBIC's A0h, an XFP's page 1 and a QSFP's page 0, and the sum of an
// SFP's diagnostic thresholds (A2h byte 95), where the image reaches them;
// an area that is all 0xFF, as a description leaves what it omits, has no
// sum to check.  Empty when every sum holds.
std::vector<std::string> sim_pluggable_bad_sums(const sim_pluggable_desc &d);

// Puts the cage's two devices on a bus: A0h (or the lower memory) at each
// address of a0, A2h at each of a2, named "<name>-a0" and "<name>-a2",
// answering while `selected` says so.
void sim_cage_place(sim_bus *bus, uint32_t slot, const std::string &name, std::shared_ptr<sim_cage> cage,
                    std::vector<uint32_t> a0, std::vector<uint32_t> a2, std::function<bool()> selected);
// The cage behind a placed device of sim_cage_place, or null.
sim_cage *sim_cage_of(const sim_placement &p);
// The bytes at offset (0-255) of the pluggable's memory as a placed cage
// device shows it now (the selected page above 127), read or set whatever
// the host may write: the control channel's hand on the part.  0, or -1
// with *error (empty cage, a page the part lacks, beyond byte 255).
int sim_cage_peek(const sim_placement &p, uint32_t offset, uint32_t len, std::vector<uint8_t> *out, std::string *error);
int sim_cage_poke(const sim_placement &p, uint32_t offset, const std::vector<uint8_t> &bytes, std::string *error);
