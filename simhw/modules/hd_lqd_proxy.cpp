// The carrier cards' pluggable proxy.
#include "simhw/modules/hd_lqd_proxy.h"

#include "libhearth/clock.h"

#include <algorithm>

namespace {

// Carries out pluggable and EDC EEPROM transfers that the master starts by register writes and
// then follows by polling the status. Once a byte is stored, written recognises a GO and moves the
// data at once through the 128-byte window; busy_left only delays when the result becomes visible.
// The outcome waits in state until read_status reports an error or window_read takes the data.
// Both paths share the window, state and busy count, so a new GO replaces the previous outcome.
constexpr uint32_t REG_CAGE = 4;           // XFP: cage select; others: GO with the cage
constexpr uint32_t REG_XFP_XFER = 48;      // offset, length, command
constexpr uint32_t REG_XFP_GO = 51;
constexpr uint32_t REG_XFP_STATUS = 52;
constexpr uint32_t REG_XFER = 90;
constexpr uint32_t REG_STATUS = 93;
constexpr uint8_t XFP_GO = 1;
constexpr uint8_t FIRST_CAGE = 8;          // cage of port 1
constexpr uint32_t CAGE_PORT_OFFSET = 7;   // SFP and XFP cage n: port n - 7
constexpr uint32_t QSFP_CAGE_PORTS = 4;
constexpr uint32_t IC_CAGE_PORTS = 12;
constexpr uint32_t SFP_LOWER_PORTS = 18;   // above: the upper nibble
constexpr uint8_t CMD_READ = 0x01;
constexpr uint32_t REG_EDC_ADDR_HIGH = 89, REG_EDC_ADDR_LOW = 90, REG_EDC_LEN = 91, REG_EDC_CMD = 92;
constexpr uint32_t REG_EDC_GO = 99;
constexpr uint32_t EDC_GO_PORT_OFFSET = 20;
constexpr uint8_t EDC_CMD_READ = 0xA1, EDC_CMD_WRITE = 0xA0;
constexpr int64_t EDC_STUCK_READ_NS = 1000000;

constexpr uint8_t ST_IDLE = 0x00;
constexpr uint8_t ST_BUSY = 0x01;
constexpr uint8_t ST_DID = 0x02;
constexpr uint8_t ST_PLAIN = 0x04;
constexpr uint8_t ST_READ_READY = 0x08;
constexpr uint8_t ST_ERRORS = ST_DID | ST_PLAIN;
constexpr unsigned UPPER_SHIFT = 4;

}  // namespace

sim_hd_lqd_edc::sim_hd_lqd_edc()
{
    for (auto &e : eeprom)
        e.assign(SIM_EDC_EEPROM_SIZE, 0xFF);
}

uint32_t sim_hd_lqd_proxy::status_reg(void) const
{
    return kind == sim_proxy_kind::xfp ? REG_XFP_STATUS : REG_STATUS;
}

void sim_hd_lqd_proxy::written(uint8_t *fpga, uint32_t reg)
{
    if (kind == sim_proxy_kind::none)
        return;
    if (kind == sim_proxy_kind::xfp) {
        if (reg == REG_XFP_GO && fpga[reg] == XFP_GO)
            go(fpga, fpga[REG_CAGE]);
        return;
    }
    if (reg == REG_CAGE && fpga[reg] >= FIRST_CAGE)
        go(fpga, fpga[reg]);
    // Register 92 is also the command of a pluggable transfer, so on an EDC card writing it shows
    // busy too; the GO that follows sets state, nibble and busy count afresh.
    if (edc && reg == REG_EDC_CMD) {
        upper = true;
        state = ST_IDLE;
        busy_left = edc->busy_reads;
    }
    if (edc && reg == REG_EDC_GO)
        edc_go(fpga, fpga[reg]);
}

void sim_hd_lqd_proxy::edc_go(const uint8_t *fpga, uint32_t value)
{
    transfers++;
    upper = true;
    busy_left = edc->busy_reads;
    edc->started = true;
    const uint32_t port = value - EDC_GO_PORT_OFFSET;
    const uint8_t cmd = fpga[REG_EDC_CMD];
    // The first test also covers values below 20, for which the subtraction wraps; 23 selects port
    // 3 at index 2.
    if (value <= EDC_GO_PORT_OFFSET || port > SIM_EDC_PORTS || (cmd != EDC_CMD_READ && cmd != EDC_CMD_WRITE)) {
        state = ST_DID;
        return;
    }
    const uint32_t address = fpga[REG_EDC_ADDR_HIGH] * 256u + fpga[REG_EDC_ADDR_LOW];
    const uint32_t len = fpga[REG_EDC_LEN];
    // Address 0x1285 falls on window byte 5, leaving room for 123 bytes; staying inside one page
    // also keeps the copy inside the EEPROM, whose size is a multiple of 128.
    const uint32_t at = address % SIM_PROXY_WINDOW;
    if (plain_error || at + len > SIM_PROXY_WINDOW) {
        state = ST_PLAIN;
        return;
    }
    uint8_t *e = edc->eeprom[port - 1].data() + address;
    if (cmd == EDC_CMD_READ)
        std::copy(e, e + len, window + at);
    else
        std::copy(window + at, window + at + len, e);
    edc->transfers++;
    state = ST_IDLE;
}

void sim_hd_lqd_proxy::go(const uint8_t *fpga, uint32_t cage)
{
    transfers++;
    // Port 0 means no cage and ends as a DID error. QSFP cage 10 gives port 9, IC cage 9 port 13,
    // and SFP cage 27 port 20, whose status goes in the upper nibble.
    uint32_t port = 0;
    if (cage >= FIRST_CAGE) {
        switch (kind) {
        case sim_proxy_kind::qsfp:
            port = (cage - FIRST_CAGE) * QSFP_CAGE_PORTS + 1;
            break;
        case sim_proxy_kind::ic:
            port = (cage - FIRST_CAGE) * IC_CAGE_PORTS + 1;
            break;
        default:
            port = cage - CAGE_PORT_OFFSET;
            break;
        }
    }
    upper = kind == sim_proxy_kind::sfp && port > SFP_LOWER_PORTS;
    state = transfer(fpga, port, kind == sim_proxy_kind::xfp ? REG_XFP_XFER : REG_XFER);
    busy_left = busy_reads;
}

uint8_t sim_hd_lqd_proxy::transfer(const uint8_t *fpga, uint32_t port, uint32_t first_reg)
{
    sim_cage *cage = port && cage_of ? cage_of(port) : nullptr;
    if (!cage || !cage->pluggable)
        return ST_DID;
    const uint32_t offset = fpga[first_reg], len = fpga[first_reg + 1];
    const uint8_t cmd = fpga[first_reg + 2];
    // Offset 200 uses window byte 72, so at most 56 bytes fit, while the pluggable still gets
    // offset 200.
    const uint32_t at = offset < SIM_PROXY_WINDOW ? offset : offset - SIM_PROXY_WINDOW;
    if (plain_error || at + len > SIM_PROXY_WINDOW)
        return ST_PLAIN;
    if (!cage->transfer())
        return ST_DID;
    // Command 0xA1 splits into device 0x50 and the read bit.
    const uint32_t dev = cmd >> 1;
    int moved = (cmd & CMD_READ) ? cage->pluggable->read(dev, static_cast<int32_t>(offset), len, window + at)
                                 : cage->pluggable->write(dev, static_cast<int32_t>(offset), len, window + at);
    if (moved != static_cast<int>(len))
        return ST_DID;
    return (cmd & CMD_READ) ? ST_READ_READY : ST_IDLE;
}

uint8_t sim_hd_lqd_proxy::read_status(void)
{
    uint8_t shown;
    if (edc && (edc->stuck_busy || (edc->stuck_after_start && edc->started))) {
        if (clock_manual_running())
            clock_manual_advance(EDC_STUCK_READ_NS);
        return static_cast<uint8_t>(ST_BUSY << UPPER_SHIFT);
    }
    if (stuck_busy) {
        shown = ST_BUSY;
    } else if (busy_left) {
        busy_left--;
        shown = ST_BUSY;
    } else {
        shown = state;
        // Errors clear once shown, but a read-ready 8 must survive repeated polling until the
        // window is read.
        if (state & ST_ERRORS)
            state = ST_IDLE;
    }
    return upper ? static_cast<uint8_t>(shown << UPPER_SHIFT) : shown;
}

void sim_hd_lqd_proxy::window_read(void)
{
    // A window read while busy polls remain leaves the ready status in place for the master to
    // see.
    if (busy_left == 0 && state == ST_READ_READY)
        state = ST_IDLE;
}
