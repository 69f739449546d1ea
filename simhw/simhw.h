// Simulated hardware for driver tests: I2C buses with device models, SPI
// chips, an FPGA window whose registers can have behaviour, the 16 FPGA
// interrupt lines and a slot number, exposed as the bus driver "sim driver".
// One simulated board per process, between sim_begin() and sim_end().
//
// Threads: the bus driver, the FPGA window, the slot layer and the control
// channel each take the one board lock (sim_board_mutex) around what they
// do to the models, so bridge threads and a control client may run at once.
// Tests that change models directly do so while no other thread runs.
#pragma once

#include "libbuslink/buslink.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ---- device models ------------------------------------------------------------------

// A transfer as a device model sees it.
struct sim_xfer {
    uint32_t bus;     // target 1-6, or SIM_CHANNEL_BUS + engine channel
    uint32_t dev;
    int32_t offset;   // -1: none (a write then starts with the device's address bytes)
    uint32_t flags;   // the request's I2C flags
    uint32_t len;
};

// Whether len bytes from start lie inside a block of size bytes, computed
// without wrap-around (offsets and lengths come from outside).
inline bool sim_span_inside(int64_t start, uint32_t len, size_t size)
{
    return start >= 0 && static_cast<uint64_t>(start) <= size && len <= size - static_cast<uint64_t>(start);
}

// A status bit the module keeps as a control of its own tells it: `bit`
// of `*status` set while `on`, clear otherwise.
inline void sim_show_bit(uint8_t *status, uint8_t bit, bool on)
{
    *status = static_cast<uint8_t>(on ? *status | bit : *status & ~bit);
}

// The MD5 digest of n bytes in lower-case hexadecimal, as the models tell
// the images they hold; empty when it cannot be computed.
std::string sim_md5_text(const uint8_t *data, size_t n);

// Device model: read/write hooks answer the bytes moved (fewer than asked
// for a short transfer) or -1 for a NACK.  Later models derive from it in
// their own files.
struct sim_device {
    virtual ~sim_device() = default;
    virtual int read(const sim_xfer &x, uint8_t *out) = 0;
    virtual int write(const sim_xfer &x, const uint8_t *in) = 0;
    // A multiplexer shows the buses of its enabled channels.
    virtual int channels() const { return 0; }
    virtual bool channel_enabled(int) const { return false; }
    virtual struct sim_bus *channel(int) { return nullptr; }
    // The bytes the device stores, for the control channel's read and write
    // (a memory's bytes, a register block): none for a device without.
    virtual std::vector<uint8_t> *stored(void) { return nullptr; }
    // Offsets of the stored bytes that move with the host's handshakes, not
    // with what it sets: a cage or page chosen for the next transfer, a
    // mailbox, an engine's control register.
    virtual std::vector<uint32_t> handshake_offsets(void) const { return {}; }
};

// A device on a bus, with what the transaction log and the control channel
// call it.  A device on a shared address answers only while `selected`
// says so (an identification EEPROM that its module switches onto the bus).
struct sim_placement {
    std::shared_ptr<sim_device> device;
    std::string name;                // "eeprom", "sfp3-a0"
    uint32_t slot = 0;               // the module that placed it, 0: the board
    std::function<bool()> selected;  // empty: always answers
};

struct sim_bus {
    std::multimap<uint32_t, sim_placement> devices;  // by 7-bit address
};

// What answers at an address: on the bus itself, else behind an enabled
// multiplexer channel.  Two devices answering at once are a conflict: none
// is found, and *conflict (when given) names them.
const sim_placement *sim_bus_lookup(sim_bus *bus, uint32_t dev, std::string *conflict = nullptr);
sim_device *sim_bus_find(sim_bus *bus, uint32_t dev);

// A byte memory: EEPROM (offset width 1 or 2 bytes, page-wrapping writes,
// an address pointer for transfers without offset) or, with page 0 and
// wrap false, a plain register file that NACKs accesses past its end.
struct sim_memory : sim_device {
    std::vector<uint8_t> bytes;
    unsigned offset_width = 1;
    uint32_t page = 0;       // write page size, 0: none
    bool wrap = true;        // reads and pointers wrap at the end
    uint32_t pointer = 0;
    uint32_t write_cycle_ms = 0;  // after a write, NACKs this long (kit clock)
    uint64_t busy_until = 0;
    bool write_protected = false;  // a fault: writes are acknowledged, the bytes kept
    sim_memory(uint32_t size, unsigned offset_width, uint32_t page, bool wrap);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    std::vector<uint8_t> *stored(void) override { return &bytes; }
};

std::shared_ptr<sim_memory> sim_eeprom(uint32_t size, bool offset16, uint32_t page);
std::shared_ptr<sim_memory> sim_regfile(uint32_t size);

// A device of one control byte: written as the offset or as the last byte
// of a write without offset, read back in every byte of a read.
struct sim_control_byte : sim_device {
    uint8_t control = 0;
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
};

// An 8-channel multiplexer: one control byte, bit n enables channel n.
struct sim_mux : sim_control_byte {
    sim_bus buses[8];
    int channels() const override { return 8; }
    bool channel_enabled(int ch) const override { return control & (1 << ch); }
    sim_bus *channel(int ch) override { return &buses[ch]; }
};

// A multiplexer that selects one channel by number: the control byte's low
// bits give the channel, enable_bit turns the selection on (0: always on).
struct sim_mux_select : sim_control_byte {
    uint8_t enable_bit;
    std::vector<sim_bus> buses;
    sim_mux_select(int channels, uint8_t enable_bit);
    int channels() const override { return static_cast<int>(buses.size()); }
    bool channel_enabled(int ch) const override;
    sim_bus *channel(int ch) override { return &buses[static_cast<size_t>(ch)]; }
};

// Banks of 12- or 16-bit words behind a select word.  A write without
// offset whose first two bytes (most significant first) are a bank number
// selects that bank; its further bytes, and a write with offset (the word
// index), store words.  Reads give the selected bank's words from the
// offset (0 without one), two bytes each, most significant first; bits
// above the word width read as 0.  A bank number out of range NACKs.
struct sim_banked : sim_device {
    unsigned bits;
    std::vector<std::vector<uint16_t>> banks;
    uint16_t select = 0;
    sim_banked(unsigned banks, unsigned words, unsigned bits);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
};

// A pluggable transceiver: page A0h at 0x50, page A2h at 0x51.
struct sim_sfp {
    std::shared_ptr<sim_memory> a0 = std::make_shared<sim_memory>(256, 1, 8, true);
    std::shared_ptr<sim_memory> a2 = std::make_shared<sim_memory>(256, 1, 8, true);
};
void sim_plug_sfp(sim_bus *bus, const sim_sfp &sfp);

// ---- the kit's clock ----------------------------------------------------------------

// Milliseconds since sim_begin(), as models see them.  Tests advance it by
// hand; sim_clock_follow(true) lets it follow the monotonic clock of
// libhearth's seam: the real time (simchassis), or a test's manual clock.
uint64_t sim_clock_ms(void);
void sim_clock_advance(uint64_t ms);
void sim_clock_follow(bool real);

// ---- the board ------------------------------------------------------------------

constexpr uint32_t SIM_CHANNEL_BUS = 8;  // engine channel c is bus 8 + c
constexpr uint32_t SIM_FPGA_SIZE = 0x10000;

extern const i2c_driver i2c_sim_driver;

// Creates the board and installs its window and interrupt ports.
void sim_begin(uint32_t fpga_size = SIM_FPGA_SIZE);
// Removes the ports and frees the board.
void sim_end(void);

sim_bus *sim_target(uint32_t target);   // 1-6
sim_bus *sim_channel(uint32_t channel);  // engine channels without a target
// Puts a device on a bus, replacing what the board itself had there.
void sim_attach(sim_bus *bus, uint32_t dev, std::shared_ptr<sim_device> model);
// Puts a device of a module (or of the board, slot 0) on a bus beside what
// is there; removed with the module.
void sim_place(sim_bus *bus, uint32_t dev, sim_placement p);
// Names bytes a model keeps behind an engine (no transfer reaches them
// there) for the control channel alone; `bytes` may answer null once the
// model is gone.
void sim_place_view(sim_bus *bus, uint32_t dev, uint32_t slot, const std::string &name,
                    std::function<std::vector<uint8_t> *()> bytes);
// Removes the device that a module placed under a name.
void sim_unplace(sim_bus *bus, uint32_t slot, const std::string &name);
// The lock every thread takes around the models (recursive).
std::recursive_mutex &sim_board_mutex(void);
void sim_set_slot(int slot);
// SPI chip: its memory is addressed by the request's address.
void sim_spi_chip(uint32_t chip, std::shared_ptr<sim_memory> model);

// FPGA window: the register image and registers with behaviour.
uint8_t *sim_fpga(void);
using sim_reg_read = std::function<uint32_t(uint32_t addr, unsigned width)>;
using sim_reg_write = std::function<void(uint32_t addr, unsigned width, uint32_t value)>;
void sim_fpga_hook(uint32_t first, uint32_t last, sim_reg_read rd, sim_reg_write wr, uint32_t slot = 0);
// Plain image access (no hooks), big-endian.
uint32_t sim_fpga_peek(uint32_t addr, unsigned width);
void sim_fpga_poke(uint32_t addr, unsigned width, uint32_t value);

// Interrupt lines 0-15.
constexpr int SIM_IRQ_LINES = 16;
void sim_irq_raise(int line);
void sim_irq_clear(int line);  // takes back what was raised and not yet read
void sim_irq_missing(int line, bool missing);  // the line's device does not open

// Moves the test program into its own System V IPC namespace (as root; else
// through a user namespace when the host allows it) so that bus semaphore
// sets are never shared with other runs.  Call before any thread starts.
void sim_private_ipc(void);
// Removes the bus semaphore set (in the private namespace) so that the next
// probe creates a fresh one.
void sim_drop_bus_sems(void);

// ---- transaction log and faults ---------------------------------------------------

struct sim_log_entry {
    char kind;  // 'I' I2C, 'S' SPI, 'F' FPGA register
    uint32_t flags;     // request flags; FPGA: FPGA_F_WRITE or 0
    uint32_t dev;       // I2C device or SPI chip
    int32_t offset;     // I2C offset, SPI address or FPGA register
    uint32_t len;       // bytes asked for; FPGA: access width
    uint32_t target;    // bus
    std::vector<uint8_t> bytes;  // written, or read back
    int result;         // bytes moved or -1; for the engine its status byte
    uint32_t slot = 0;  // the module of the device, 0: the board
    std::string device; // its name; for two devices answering at once "conflict: ..."
};

// The log is a ring of the newest entries: SIM_LOG_DEFAULT of them after
// sim_begin() unless sim_log_limit sets another size (0: nothing is kept).
constexpr size_t SIM_LOG_DEFAULT = 4096;
void sim_log_limit(size_t entries);
std::vector<sim_log_entry> sim_log(void);
void sim_log_clear(void);
// Every transfer the board served since sim_begin(), the log's limit aside:
// it moves as long as a program works the bus.
uint64_t sim_transfer_count(void);

// Faults of a device: for the next `transfers` transfers, -1 until cleared.
// A fault for a slot acts only on the device that slot's module placed at
// the address (modules share backplane addresses); one for any slot acts
// on whichever device answers there.
constexpr uint32_t SIM_ANY_SLOT = UINT32_MAX;
void sim_nack(uint32_t bus, uint32_t dev, int transfers, uint32_t slot = SIM_ANY_SLOT);
void sim_short(uint32_t bus, uint32_t dev, uint32_t moved, int transfers, uint32_t slot = SIM_ANY_SLOT);
void sim_script_read(uint32_t bus, uint32_t dev, std::vector<uint8_t> bytes, uint32_t slot = SIM_ANY_SLOT);
void sim_pec_fail(uint32_t bus, uint32_t dev, int transfers, uint32_t slot = SIM_ANY_SLOT);
// Clears the faults of the device a slot placed at the address; for any
// slot, every fault at the address.
void sim_faults_clear(uint32_t bus, uint32_t dev, uint32_t slot = SIM_ANY_SLOT);
// A hung bus (1-6): the sim driver's transfers on it wait until it comes
// back, at most as long as a master waits, then fail.
void sim_bus_hang(uint32_t bus, bool on);

// Runs one I2C transfer on the models (what a bus master does after its
// request is latched).  Answers bytes moved or -1 (NACK or no device).
int sim_i2c_transfer(const sim_xfer &x, uint8_t *data, bool *pec_failed);

// ---- the management FPGA's I2C and SPI engine ---------------------------------------

struct sim_engine_opts {
    bool crc = true;           // CRC capability bit
    uint8_t major = 0x03, minor = 0x01;
};
// Puts the engine's registers into the window and installs the interrupt
// device port; needs a 64 KiB window.
void sim_engine_begin(sim_engine_opts opts = {});
bool sim_engine_running(void);
void sim_engine_stuck_busy(bool on);      // the I2C busy bit never clears
void sim_engine_drop_irq(int transfers);  // these transfers raise no interrupt (-1: all)
void sim_engine_spi_stuck(bool on);       // no SPI grant, SPI busy stays set
// An interrupt source of the module (pluggable presence or signal change):
// its status byte is delivered when the mask enables it.
void sim_engine_event(uint8_t status);
uint16_t sim_engine_irq_mask(void);
