// The cross-connect chassis FPGA with its cross-point chips and the devices
// behind its I2C channel switch.
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/hd_lqd_bp_cdr.h"
#include "simhw/modules/vsc3x40.h"
#include "simhw/modules/xfl_loader.h"

#include <algorithm>

namespace {

constexpr uint32_t FPGA_REGS = 128;
constexpr uint32_t FPGA_VERSION = 1;
constexpr uint32_t FPGA_CHANNEL = 4;
// Registers 93-95 have two layouts: address, page and data of the plain chips here, or the high,
// low and read registers of the Vitesse window below when `vts` is set.
constexpr uint32_t FPGA_XP_ADDR = 93;
constexpr uint32_t FPGA_XP_PAGE = 94;
constexpr uint32_t FPGA_XP_DATA = 95;
constexpr uint32_t FPGA_VTS_PAGE = 91;     // Vitesse window: chip * 16 + page
constexpr uint32_t FPGA_VTS_ADDR = 92;
constexpr uint32_t FPGA_VTS_HIGH = 93;
constexpr uint32_t FPGA_VTS_LOW = 94;      // a write reaching it stores the data
constexpr uint32_t FPGA_VTS_READ = 95;     // two-byte read: low, high
constexpr uint32_t FPGA_MARK = 98;
// The page's high nibble is the chip and its low nibble bits 8-11 of the register: page 0x21 with
// address 0x05 is register 0x105 of chip 2.
constexpr uint8_t PAGE_CHIP_SHIFT = 4;
constexpr uint8_t PAGE_HIGH_MASK = 0x0F;

constexpr uint8_t CHANNEL_SENSOR = 2;
constexpr uint8_t CHANNEL_ADC_FIRST = 3;  // ADC channel 1
constexpr int ADC_CHANNELS = 5;
constexpr uint32_t SENSOR_ADDR = 0x4a;
constexpr uint32_t ADC_ADDR = 0x14;
constexpr uint32_t XP_NAME_ADDR = 0x78;   // the chips' names sit here; they never answer
constexpr uint8_t DEFAULT_VERSION = 0x10;
constexpr uint8_t DEFAULT_DEGREES = 30;
constexpr uint8_t DEFAULT_ADC_HIGH = 0x80;  // half scale
constexpr uint32_t BOARD_144_HS = 621;      // has the backplane CDRs

constexpr uint32_t cross_connect_ids[] = {384, 406, 407, 408, 468, 465, 469, 470, 385, 446,
                                          447, 584, 621, 460, 535, 556, 670, 674};

// Weak, so that it does not keep the FPGA alive; the chassis placed last replaces an earlier one.
std::weak_ptr<sim_hd_lqd_fpga> served;

// Reads of a two-byte device without offset always start at its first byte.
struct sim_two_bytes : sim_memory {
    sim_two_bytes(uint8_t high, uint8_t low) : sim_memory(2, 1, 0, true) { bytes = {high, low}; }
    int read(const sim_xfer &x, uint8_t *out) override
    {
        pointer = 0;
        return sim_memory::read(x, out);
    }
};

}  // namespace

// Power-on state: registers and chips clear, the chassis not configured.
sim_hd_lqd_fpga::sim_hd_lqd_fpga() : sim_memory(FPGA_REGS, 1, 0, false)
{
    std::fill(bytes.begin(), bytes.end(), 0);
    for (auto &c : chips) {
        c = sim_regfile(SIM_HD_LQD_CHIP_REGS);
        std::fill(c->bytes.begin(), c->bytes.end(), 0);
    }
}

// The page nibble can name more chips than there are, so a chip or register out of range reads 0
// instead of failing.
uint8_t sim_hd_lqd_fpga::chip_reg(int chip, uint32_t reg) const
{
    if (chip < 0 || chip >= SIM_HD_LQD_CHIPS || reg >= SIM_HD_LQD_CHIP_REGS)
        return 0;
    return chips[chip]->bytes[reg];
}

int sim_hd_lqd_fpga::read(const sim_xfer &x, uint8_t *out)
{
    // Only a read that starts exactly at 95 reaches the chip; one that starts lower and runs over
    // it goes to sim_memory.
    if (vts && x.offset == static_cast<int32_t>(FPGA_VTS_READ)) {
        if (vts->nacks(bytes[FPGA_VTS_PAGE]))
            return -1;
        // Bytes past the two of the value read 0, and a one-byte read gets only the low byte.
        std::fill(out, out + x.len, 0);
        uint8_t value[2];
        vts->load(bytes[FPGA_VTS_PAGE], bytes[FPGA_VTS_ADDR], &value[0], &value[1]);
        std::copy_n(value, std::min<uint32_t>(x.len, 2), out);
        return static_cast<int>(x.len);
    }
    if (x.offset != static_cast<int32_t>(FPGA_XP_DATA))
        return sim_memory::read(x, out);
    uint8_t page = bytes[FPGA_XP_PAGE];
    std::fill(out, out + x.len, 0);
    if (x.len)
        out[0] = chip_reg(page >> PAGE_CHIP_SHIFT, static_cast<uint32_t>(page & PAGE_HIGH_MASK) << 8 | bytes[FPGA_XP_ADDR]);
    return static_cast<int>(x.len);
}

int sim_hd_lqd_fpga::write(const sim_xfer &x, const uint8_t *in)
{
    const uint8_t *data = in;
    uint32_t len = x.len;
    uint32_t start;
    if (x.offset >= 0) {
        start = static_cast<uint32_t>(x.offset);
    } else {
        // Without an offset the first byte is the start register. It is not stored, but counts in
        // the returned length.
        if (len < 1)
            return static_cast<int>(x.len);
        start = in[0];
        data++;
        len--;
    }
    // Refused before anything is stored, so a write that runs past the last register changes
    // nothing.
    if (start + len > FPGA_REGS)
        return -1;
    const uint32_t window_first = vts ? FPGA_VTS_PAGE : FPGA_XP_ADDR;
    const uint32_t window_last = vts ? FPGA_VTS_LOW : FPGA_XP_DATA;
    // True when the write touches any window register, even if it starts below: two bytes from 90
    // reach 91.
    bool window = start <= window_last && start + len > window_first;
    if (window && nack_window_writes) {
        // A positive count runs down to 0, a negative one NACKs without end; either way the
        // registers stay as they were.
        if (nack_window_writes > 0)
            nack_window_writes--;
        return -1;
    }
    const uint32_t store_reg = vts ? FPGA_VTS_LOW : FPGA_XP_DATA;
    if (start <= store_reg && start + len > store_reg && nack_chip_stores) {
        // With 2 stores to let through and 1 NACK, the first two store writes pass, the third
        // fails and the fourth passes again. The let-through count moves only while NACKs are
        // pending.
        if (chip_stores_before_nack > 0) {
            chip_stores_before_nack--;
        } else {
            if (nack_chip_stores > 0)
                nack_chip_stores--;
            return -1;
        }
    }
    if (vts) {
        int rc = vts_write(start, data, len);
        // Called even when vts_write() was NACKed; the writes refused further up do not get here.
        if (cdrs)
            cdrs->fpga_written();
        return rc == 0 ? static_cast<int>(x.len) : -1;
    }
    // Stored in ascending order, so one write can set address, page and data together: 05 21 AB
    // from register 93 puts AB into register 0x105 of chip 2, using the address and page just
    // written.
    for (uint32_t i = 0; i < len; i++) {
        uint32_t a = start + i;
        bytes[a] = data[i];
        if (a != FPGA_XP_DATA)
            continue;
        uint8_t page = bytes[FPGA_XP_PAGE];
        int chip = page >> PAGE_CHIP_SHIFT;
        uint32_t reg = static_cast<uint32_t>(page & PAGE_HIGH_MASK) << 8 | bytes[FPGA_XP_ADDR];
        // A store to a chip that does not exist is dropped, yet the write is acknowledged.
        if (chip < SIM_HD_LQD_CHIPS)
            chips[chip]->bytes[reg] = data[i];
    }
    if (cdrs)
        cdrs->fpga_written();
    return static_cast<int>(x.len);
}

// Registers 91-94 of one write, then the data into the chip they select.
int sim_hd_lqd_fpga::vts_write(uint32_t start, const uint8_t *data, uint32_t len)
{
    const bool stores = start <= FPGA_VTS_LOW && start + len > FPGA_VTS_LOW;
    if (stores) {
        uint8_t page = bytes[FPGA_VTS_PAGE];
        // The NACK must be decided before the registers change, so a page carried by this same
        // write is taken from its data: with start 90 it is data[1].
        if (start <= FPGA_VTS_PAGE)
            page = data[FPGA_VTS_PAGE - start];
        if (vts->nacks(page))
            return -1;
    }
    // Copied before the store, which then sees the new values; a write of register 94 alone uses
    // the page, address and high byte left by earlier writes.
    std::copy_n(data, len, bytes.begin() + start);
    if (stores)
        vts->store(bytes[FPGA_VTS_PAGE], bytes[FPGA_VTS_ADDR], bytes[FPGA_VTS_HIGH], bytes[FPGA_VTS_LOW]);
    return 0;
}

// Of the FPGA's own registers only the mark is cleared here; the others, such as version and
// channel, keep their values.
void sim_hd_lqd_fpga::power_cycle(void)
{
    bytes[FPGA_MARK] = 0;
    for (auto &c : chips)
        std::fill(c->bytes.begin(), c->bytes.end(), 0);
    if (cdrs)
        cdrs->power_on();
    if (vts)
        vts->power_on();
}

bool sim_hd_lqd_is_chassis(uint32_t board_id)
{
    return std::find(std::begin(cross_connect_ids), std::end(cross_connect_ids), board_id) !=
           std::end(cross_connect_ids);
}

std::shared_ptr<sim_hd_lqd_fpga> sim_hd_lqd_place(sim_bus *channel, const sim_chassis_desc &d)
{
    auto f = std::make_shared<sim_hd_lqd_fpga>();
    auto param = [&d](const char *name, uint32_t fallback) {
        auto it = d.params.find(name);
        return it == d.params.end() ? fallback : it->second;
    };
    f->bytes[FPGA_VERSION] = static_cast<uint8_t>(param("fpga_version", DEFAULT_VERSION));
    if (sim_vsc3x40_is_chassis(d.board_id))
        f->vts = std::make_shared<sim_vsc3x40>();
    sim_memory *fm = f.get();
    // The lambdas hold a plain pointer, valid only while the FPGA lives. Register 4 must equal the
    // channel exactly, which lets the five ADCs share one address: value 5 selects adc3.
    auto on_channel = [fm](uint8_t ch) { return [fm, ch] { return fm->bytes[FPGA_CHANNEL] == ch; }; };
    sim_place(channel, SENSOR_ADDR,
              {std::make_shared<sim_two_bytes>(DEFAULT_DEGREES, 0), "temp", 0, on_channel(CHANNEL_SENSOR)});
    for (int n = 1; n <= ADC_CHANNELS; n++)
        sim_place(channel, ADC_ADDR,
                  {std::make_shared<sim_two_bytes>(DEFAULT_ADC_HIGH, 0), "adc" + std::to_string(n), 0,
                   on_channel(static_cast<uint8_t>(CHANNEL_ADC_FIRST + n - 1))});
    // The condition is constantly false, so this entry and the chips' below give names without
    // answering on the bus.
    sim_place(channel, XP_NAME_ADDR, {f, "fpga", 0, [] { return false; }});
    for (int c = 0; c < SIM_HD_LQD_CHIPS; c++)
        sim_place(channel, XP_NAME_ADDR + 1 + static_cast<uint32_t>(c),
                  {f->chips[c], "xp" + std::to_string(c), 0, [] { return false; }});
    // The CDRs get a raw pointer into the register bytes, so that vector must not be resized
    // afterwards.
    if (d.board_id == BOARD_144_HS)
        f->cdrs = sim_hd_lqd_bp_cdr_place(channel, f->bytes.data());
    if (param("loader", 0)) {
        f->loader = sim_xfl_loader_new(SIM_XFL_PARALLEL, true);
        sim_xfl_place(channel, f->loader, 0);
    }
    served = f;
    return f;
}

// Null before a chassis is placed and after the last placed FPGA is gone; the result shares
// ownership, so holding it keeps the FPGA alive.
std::shared_ptr<sim_hd_lqd_fpga> sim_hd_lqd_fpga_of_chassis(void)
{
    return served.lock();
}
