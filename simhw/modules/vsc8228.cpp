// The VSC8228 behind its card FPGA window, with its pattern generators and
// checkers.
#include "simhw/modules/vsc8228.h"

#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/modules/vsc3x40.h"
#include "simhw/simhw.h"

#include <cstring>

namespace {

// Plays the card FPGA's access engine and the chip's per-channel pattern checkers. A command byte
// handled by written() reads or writes one byte of regs, and status() then answers the polls from
// the done and busy_left it leaves behind. Checker results are not kept up to date in the
// background: check() works them out from the kit clock when a result register is read or the
// checker stops. Whether a checker sees a pattern comes from source_runs(), which for the host
// side follows the chassis crosspoint through the tables held in xp_wiring.
constexpr uint32_t FPGA_CDR_REG = 100;
constexpr uint32_t FPGA_CDR_DATA = 101;
constexpr uint32_t FPGA_CDR_CMD = 102;
constexpr uint32_t FPGA_CDR_READ_DATA = 103;
constexpr uint32_t FPGA_PORT_STATUS = 8;   // + channel
constexpr uint8_t FPGA_SIGNAL_DETECT = 0x02;
constexpr uint8_t CMD_READ = 0x80;
constexpr uint8_t CMD_CHANNEL_MASK = 0x7F;
constexpr uint8_t REG_MASK = 0x7F;
constexpr uint8_t STATUS_BUSY = 0x01;
constexpr uint8_t STATUS_VALID = 0x08;

// CDR registers.
constexpr uint8_t CDR_MODE = 23;
constexpr uint8_t CDR_RX_FIFO_CTRL = 29;
constexpr uint8_t CDR_TX_FIFO_CTRL = 30;
constexpr uint8_t CDR_TIMER_SET = 66;       // 5 bytes, most significant first
constexpr uint8_t CDR_TIMER_READBACK = 71;  // 5 bytes
constexpr uint8_t CDR_ERRCNT = 78;          // 4 bytes
constexpr uint8_t CDR_PATCHK_CTRL = 82;
constexpr uint8_t CDR_PATCHK_STATUS = 84;
constexpr uint8_t CDR_PATGEN_CTRL = 98;
constexpr uint8_t CDR_RESET = 127;
constexpr int TIMER_BYTES = 5, ERRCNT_BYTES = 4;
constexpr uint8_t CTRL_RUN = 0x01;
constexpr uint8_t MODE_INTERNAL = 0xE8;     // generator straight to the checker
constexpr uint8_t MODE_LINE = 0x18;         // out through the cage and back
constexpr uint8_t MODE_HOST = 0xC8;         // out to the crosspoint and back
constexpr uint8_t FIFO_LOOP = 0x20;
constexpr uint8_t CHK_SYNC = 0x10;
constexpr uint8_t CHK_ERROR_SEEN = 0x08;
constexpr uint8_t CHK_FAULT_BITS = 0x2F;    // what a fault may add: bits 0-3 and 5
constexpr int XP_CHIP = 0, XP_PAGE_OUTPUTS = 0;
constexpr uint32_t XP_MAX_HOPS = SIM_VSC8228_CHANNELS * 4;  // every port of a one-chip chassis once

sim_vsc8228_xp_wiring xp_wiring = {nullptr, nullptr, 0};

// Most significant byte first: 00 00 00 27 10 gives 10000. The 64-bit result holds at most 8
// bytes.
uint64_t get_wide_be(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

void put_wide_be(uint8_t *p, int n, uint64_t v)
{
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}

// The sum is done in int, so first + count cannot wrap at 255. For ERRCNT it accepts 78 to 81.
bool in_range(uint8_t reg, uint8_t first, int count)
{
    return reg >= first && reg < first + count;
}

bool test_mode(uint8_t mode)
{
    return mode == MODE_INTERNAL || mode == MODE_LINE || mode == MODE_HOST;
}

// Data leave the channel's cage and come back: a part in it, signal
// detect, and the loopback cable.
bool line_looped(uint32_t slot, uint32_t channel)
{
    // The cages.size() test has to come before the cage is indexed. Cable and signal detect are
    // both required, so clearing either opens the loop.
    auto card = sim_hd_lqd_card_of_slot(slot);
    if (!card || !card->cdr || channel >= card->cages.size() || !card->cages[channel]->pluggable)
        return false;
    return (card->bytes[FPGA_PORT_STATUS + channel] & FPGA_SIGNAL_DETECT) && card->cdr->loopback_cable[channel];
}

// The port (slot, port from 1) whose crosspoint input drives the output of
// (slot, port): false when none does.
bool xp_driver(const sim_vsc3x40 &chip, uint32_t *slot, uint32_t *port)
{
    // The arguments are both input and result: on success they are overwritten with the driving
    // port, and on failure they stay as they were. The range check keeps the - 1 indexes inside
    // the wiring tables.
    if (*slot < 1 || *slot > xp_wiring.slots || *port < 1 || *port > SIM_VSC8228_CHANNELS)
        return false;
    // The whole 16-bit register is compared with byte-sized table entries, so the unconnected
    // value 0x7FF can match no port.
    const uint16_t in = chip.reg(XP_CHIP, XP_PAGE_OUTPUTS, xp_wiring.output[*slot - 1][*port - 1]);
    for (uint32_t s = 1; s <= xp_wiring.slots; s++)
        for (uint32_t p = 1; p <= SIM_VSC8228_CHANNELS; p++)
            if (xp_wiring.input[s - 1][p - 1] == in) {
                *slot = s;
                *port = p;
                return true;
            }
    return false;
}

// Whether a running generator reaches the output of (slot, port) through
// the crosspoint, directly or through ports that loop it out of their
// cages and back.
bool host_source_runs(uint32_t slot, uint32_t port)
{
    auto chassis = sim_hd_lqd_fpga_of_chassis();
    if (!chassis || !chassis->vts || !xp_wiring.input || !xp_wiring.output)
        return false;
    // Each hop replaces slot and port by the port that drives them, so the next hop asks what
    // drives that port's output. The limit ends the walk when non-generating ports feed each other
    // in a ring.
    for (uint32_t hop = 0; hop < XP_MAX_HOPS; hop++) {
        if (!xp_driver(*chassis->vts, &slot, &port))
            return false;
        const sim_vsc8228 *cdr = sim_hd_lqd_card_cdr(slot);
        if (!cdr)
            return false;
        const uint8_t mode = cdr->regs[port - 1][CDR_MODE];
        // The first generating port settles the answer: its pattern heads for the crosspoint in
        // host mode alone, and in another mode it blocks whatever lies behind it.
        if (cdr->generating(port - 1))
            return mode == MODE_HOST;
        // A port that is not generating passes data on only when it is in none of the test modes
        // and its line side is looped.
        if (test_mode(mode) || !line_looped(slot, port - 1))
            return false;
    }
    return false;
}

}  // namespace

void sim_vsc8228_wiring(const sim_vsc8228_xp_wiring *wiring)
{
    // The struct is copied but its tables are not, so they must outlive their use here. Null
    // restores the empty wiring, which host_source_runs() rejects before any table is indexed.
    xp_wiring = wiring ? *wiring : sim_vsc8228_xp_wiring{nullptr, nullptr, 0};
}

bool sim_vsc8228::generating(uint32_t channel) const
{
    return channel < SIM_VSC8228_CHANNELS && (regs[channel][CDR_PATGEN_CTRL] & CTRL_RUN);
}

bool sim_vsc8228::source_runs(uint32_t channel) const
{
    // Indexes regs without a range check; written() has already turned away channels from 36 up.
    const uint8_t *r = regs[channel];
    switch (r[CDR_MODE]) {
    case MODE_INTERNAL:
        return generating(channel);
    case MODE_LINE:
        return (r[CDR_TX_FIFO_CTRL] & FIFO_LOOP) && generating(channel) && line_looped(slot, channel);
    // Channels count from 0 and crosspoint ports from 1, hence the + 1.
    case MODE_HOST:
        return (r[CDR_RX_FIFO_CTRL] & FIFO_LOOP) && host_source_runs(slot, channel + 1);
    default:
        return false;
    }
}

void sim_vsc8228::check(uint32_t channel)
{
    // A stopped checker returns here, which is what preserves its last figures on later reads.
    if (!checking[channel])
        return;
    uint8_t *r = regs[channel];
    const bool source = source_runs(channel);
    const uint64_t set = get_wide_be(&r[CDR_TIMER_SET], TIMER_BYTES);
    const uint64_t elapsed = sim_clock_ms() - check_start_ms[channel];
    // The countdown stops at 0 instead of wrapping below it. With 10000 set and 2500 ms elapsed it
    // reads 7500, stored as 00 00 00 1D 4C; a stuck timer keeps showing 10000.
    const uint64_t readback = stuck_timer[channel] ? set : set > elapsed ? set - elapsed : 0;
    put_wide_be(&r[CDR_TIMER_READBACK], TIMER_BYTES, readback);
    put_wide_be(&r[CDR_ERRCNT], ERRCNT_BYTES, source ? errors[channel] : 0);
    // The mask drops bit 4 from the injected flags, so sync can come from a running source alone.
    // Flags of 0xFF add 0x2F.
    uint8_t st = status_flags[channel] & CHK_FAULT_BITS;
    if (source && !no_sync[channel])
        st |= CHK_SYNC;
    if (source && errors[channel])
        st |= CHK_ERROR_SEEN;
    r[CDR_PATCHK_STATUS] = st;
}

void sim_vsc8228::cdr_write(uint32_t channel, uint8_t reg, uint8_t value)
{
    uint8_t *r = regs[channel];
    if (reg == CDR_RESET && value) {
        memset(r, 0, SIM_VSC8228_REGS);
        checking[channel] = false;
    } else if (reg == CDR_PATCHK_CTRL) {
        const bool run = value & CTRL_RUN;
        // Only a change from stopped to running starts a measurement; writing the run bit again
        // leaves the start time and figures alone.
        if (run && !checking[channel]) {
            checking[channel] = true;
            check_start_ms[channel] = sim_clock_ms();
            memcpy(&r[CDR_TIMER_READBACK], &r[CDR_TIMER_SET], TIMER_BYTES);
            memset(&r[CDR_ERRCNT], 0, ERRCNT_BYTES);
            r[CDR_PATCHK_STATUS] = 0;
        } else if (!run && checking[channel]) {
            // Must run before the flag is cleared, because check() does nothing for a channel that
            // is not checking.
            check(channel);  // the figures stay as they were at the stop
            checking[channel] = false;
        }
    }
    r[reg] = value;
}

void sim_vsc8228::written(uint8_t *fpga, uint32_t reg)
{
    // Other registers merely hold their bytes until the command arrives, so register number and
    // data have to be in place before 102 is written.
    if (reg != FPGA_CDR_CMD)
        return;
    const uint8_t cmd = fpga[FPGA_CDR_CMD];
    const uint32_t channel = cmd & CMD_CHANNEL_MASK;
    const uint8_t r = fpga[FPGA_CDR_REG] & REG_MASK;
    if (channel >= SIM_VSC8228_CHANNELS)
        return;  // no such channel: the master finds no chip
    done = true;
    if (cmd & CMD_READ) {
        // Results are refreshed just before the byte is fetched. Each byte of a multi-byte figure
        // is a separate access and so reflects the clock at its own read.
        if (in_range(r, CDR_TIMER_READBACK, TIMER_BYTES) || in_range(r, CDR_ERRCNT, ERRCNT_BYTES) ||
            r == CDR_PATCHK_STATUS)
            check(channel);
        fpga[FPGA_CDR_READ_DATA] = regs[channel][r];
        return;
    }
    cdr_write(channel, r, fpga[FPGA_CDR_DATA]);
    writes.push_back({static_cast<uint8_t>(channel), r, fpga[FPGA_CDR_DATA]});
    busy_left = busy_reads;
}

uint8_t sim_vsc8228::status(void)
{
    if (stuck_busy)
        return STATUS_BUSY;
    // With busy_reads at 2, the two polls after a write answer 0x01 and the third 0x08 plus any
    // fail_bits. A stuck master returns earlier and does not use up the count.
    if (busy_left == 0)
        return static_cast<uint8_t>((done ? STATUS_VALID : 0) | fail_bits);
    busy_left--;
    return STATUS_BUSY;
}
