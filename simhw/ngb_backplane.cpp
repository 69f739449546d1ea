// Model of the NG backplane's packet interface: register behaviour over
// 195-210 of the management FPGA's window and the far ends of the slots.
// The per-slot registers are big-endian 16-bit masks, bit n for slot n.
#include "simhw/ngb_backplane.h"

#include "simhw/simhw.h"

#include <deque>
#include <memory>

namespace {

// Plays the register side of the packet interface and the modules beyond it, all at once inside
// the register hooks. A control write with the go bit runs transmit, which takes the packet from
// the window, settles the slot's status masks by that slot's far-end mode and may queue a reply.
// Replies and test packets share one inbox, and deliver moves its front into the receive buffer
// once the full bit is clear. Status lives in the FPGA window, while queues, faults and counters
// live in bp, so sim_ngb_begin has to run before any traffic.
enum : uint32_t {
    PI_CTRL = 196,
    PI_LEN = 197,
    PI_ACK = 198,       // armed by writing 1, cleared by the far end's acknowledgement
    PI_GOOD = 200,
    PI_DONE = 202,
    PI_FIFO = 204,
    PI_DISCARD = 206,
    PI_BP_DISCARD = 209,  // armed by writing 1, cleared when the packet was discarded
    PI_LAST = 210,
    PI_TX = 1536,
    PI_RX = 1792,
    PI_BUF = 256,
};

enum : uint8_t {
    CTL_GO = 0x01,
    CTL_OLD = 0x02,
    CTL_RX_FULL = 0x04,   // write 1 to free the buffer
    CTL_RX_OK = 0x08,
    CTL_RX_OVERRUN = 0x10,  // write 1 to clear
    CTL_TX_OVERRUN = 0x20,  // written as it is
    CTL_INT_MASK = 0x40,
    CTL_DETECT = 0x80,
};
// Bits a control write stores as given. The go bit is not among them, so it acts once and is not
// kept.
constexpr uint8_t CTL_WRITABLE = CTL_OLD | CTL_TX_OVERRUN | CTL_INT_MASK;
constexpr int SLOTS = 16;

struct queued {
    std::vector<uint8_t> bytes;
    bool ok;
};

struct backplane {
    // Zero is `absent`, so a slot nobody configures discards its packets.
    sim_ngb_far far[SLOTS] = {};
    int fifo_busy[SLOTS] = {};
    std::deque<queued> inbox;
    std::vector<sim_ngb_packet> taken;
    bool overflow_next = false;
    bool overrun_next = false;
    int idle_reads = 0;
    int idle_limit = 0;
    std::function<void()> on_idle;
};

std::unique_ptr<backplane> bp;

uint8_t ctl(void) { return static_cast<uint8_t>(sim_fpga_peek(PI_CTRL, 1)); }
void set_ctl(uint8_t v) { sim_fpga_poke(PI_CTRL, 1, v); }
uint16_t mask(uint32_t reg) { return static_cast<uint16_t>(sim_fpga_peek(reg, 2)); }
void set_mask(uint32_t reg, uint16_t v) { sim_fpga_poke(reg, 2, v); }
void mask_bit(uint32_t reg, int slot, bool on)
{
    uint16_t m = mask(reg);
    set_mask(reg, static_cast<uint16_t>(on ? m | 1u << slot : m & ~(1u << slot)));
}

// The next queued packet goes into a free receive buffer.
void deliver(void)
{
    // One packet at a time: the host has to free the buffer before the next lands, and the others
    // keep their order.
    if ((ctl() & CTL_RX_FULL) || bp->inbox.empty())
        return;
    queued q = std::move(bp->inbox.front());
    bp->inbox.pop_front();
    for (size_t i = 0; i < q.bytes.size() && i < PI_BUF; i++)
        sim_fpga_poke(PI_RX + static_cast<uint32_t>(i), 1, q.bytes[i]);
    uint8_t c = ctl() | CTL_RX_FULL | (q.ok ? CTL_RX_OK : 0);
    if (bp->overflow_next)
        c |= CTL_RX_OVERRUN;
    bp->overflow_next = false;
    set_ctl(c);
}

void reply(std::vector<uint8_t> pkt, bool spoil)
{
    // Byte 4 may be spoiled and the last byte is the CRC, so a shorter packet gets no reply.
    if (pkt.size() < 6)
        return;
    // Swaps the two slot numbers: 0x30, sent to slot 3, comes back as 0x03.
    pkt[1] = static_cast<uint8_t>(pkt[1] << 4 | pkt[1] >> 4);
    // Spoiled before the CRC is computed, so the CRC still fits and only comparing the payload
    // shows the change.
    if (spoil)
        pkt[4] ^= 0x5A;
    pkt.back() = sim_ngb_crc(pkt.data(), pkt.size() - 1);
    bp->inbox.push_back({std::move(pkt), true});
    deliver();
}

// A GO: the far end named in byte 1 answers at once.
void transmit(void)
{
    uint32_t len = static_cast<uint32_t>(sim_fpga_peek(PI_LEN, 1));
    std::vector<uint8_t> pkt(len);
    for (uint32_t i = 0; i < len; i++)
        pkt[i] = static_cast<uint8_t>(sim_fpga_peek(PI_TX + i, 1));
    // A nibble keeps the slot in 0-15, the range of far and of the mask bits. A packet under two
    // bytes counts as sent to slot 0.
    int dest = len > 1 ? pkt[1] >> 4 : 0;
    bp->taken.push_back({static_cast<uint8_t>(dest), pkt});
    if (bp->overrun_next)
        set_ctl(ctl() | CTL_TX_OVERRUN);
    bp->overrun_next = false;
    sim_ngb_far far = bp->far[dest];
    // With dest 3, echo clears 0x0008 in PI_ACK and sets it in PI_GOOD and PI_DONE; absent leaves
    // PI_ACK armed and sets PI_DISCARD and PI_DONE. ack_drop counts as both acknowledged and
    // discarded.
    bool acked = far != sim_ngb_far::absent && far != sim_ngb_far::drop;
    bool good = far == sim_ngb_far::echo || far == sim_ngb_far::corrupt || far == sim_ngb_far::sink;
    bool discarded = !acked || far == sim_ngb_far::ack_drop;
    if (acked)
        mask_bit(PI_ACK, dest, false);
    if (discarded) {
        mask_bit(PI_BP_DISCARD, dest, false);
        mask_bit(PI_DISCARD, dest, true);
    }
    mask_bit(PI_GOOD, dest, good);
    mask_bit(PI_DONE, dest, true);
    if (far == sim_ngb_far::echo || far == sim_ngb_far::corrupt)
        reply(std::move(pkt), far == sim_ngb_far::corrupt);
}

void ctrl_write(uint8_t v)
{
    uint8_t c = static_cast<uint8_t>((ctl() & ~CTL_WRITABLE) | (v & CTL_WRITABLE));
    if (v & CTL_RX_FULL)
        c &= static_cast<uint8_t>(~(CTL_RX_FULL | CTL_RX_OK));
    if (v & CTL_RX_OVERRUN)
        c &= static_cast<uint8_t>(~CTL_RX_OVERRUN);
    // Stored before deliver, which looks at the full bit. With 0x8C in the register, writing 0x05
    // leaves 0x80, lets a queued packet land and then transmits, so a reply queues behind packets
    // already waiting.
    set_ctl(c);
    deliver();
    if (v & CTL_GO)
        transmit();
}

uint32_t ctrl_read(void)
{
    if ((ctl() & CTL_RX_FULL) || !bp->inbox.empty()) {
        bp->idle_reads = 0;
    } else if (++bp->idle_reads == bp->idle_limit && bp->on_idle) {
        bp->on_idle();
    }
    return ctl();
}

// A FIFO register: busy slots count their reads down.
uint8_t fifo_read(uint32_t reg)
{
    int first = reg == PI_FIFO ? 8 : 0;  // the first byte holds slots 8-15
    uint8_t v = 0;
    // Each read uses up one count per busy slot: slot 9 set busy for 2 reads gives 0x02 twice from
    // PI_FIFO, then 0.
    for (int s = first; s < first + 8; s++)
        if (bp->fifo_busy[s] > 0) {
            bp->fifo_busy[s]--;
            v |= static_cast<uint8_t>(1u << (s - first));
        }
    sim_fpga_poke(reg, 1, v);
    return v;
}

// Width-independent byte view of the hooked registers.
uint32_t regs_read(uint32_t addr, unsigned width)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < width; i++) {
        uint32_t a = addr + i;
        uint32_t b = a == PI_CTRL ? ctrl_read()
                     : (a == PI_FIFO || a == PI_FIFO + 1) ? fifo_read(a)
                                                          : sim_fpga_peek(a, 1);
        v = v << 8 | b;
    }
    return v;
}

void regs_write(uint32_t addr, unsigned width, uint32_t value)
{
    bp->idle_reads = 0;
    for (unsigned i = 0; i < width; i++) {
        uint32_t a = addr + i;
        // Most significant byte first: 0x0100 written at 198 puts 0x01 there and so arms slot 8.
        auto b = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
        if (a == PI_CTRL)
            ctrl_write(b);
        else if (a == PI_ACK || a == PI_ACK + 1 || a == PI_BP_DISCARD || a == PI_BP_DISCARD + 1)
            sim_fpga_poke(a, 1, sim_fpga_peek(a, 1) | b);  // writing 0 changes nothing
        else
            sim_fpga_poke(a, 1, b);
    }
}

}  // namespace

uint8_t sim_ngb_crc(const uint8_t *bytes, size_t n)
{
    uint8_t crc = 0;
    while (n--) {
        crc ^= *bytes++;
        // Most significant bit first: the single byte 0x01 gives 0x07, and no bytes give 0.
        for (int k = 0; k < 8; k++)
            crc = static_cast<uint8_t>((crc << 1) ^ ((crc & 0x80) ? 0x07 : 0));
    }
    return crc;
}

void sim_ngb_begin(void)
{
    // A fresh state drops packets, faults and the idle callback of an earlier run, and ends
    // references from sim_ngb_taken.
    bp = std::make_unique<backplane>();
    for (uint32_t a = PI_CTRL - 1; a <= PI_LAST; a++)
        sim_fpga_poke(a, 1, 0);
    set_ctl(CTL_DETECT);
    sim_fpga_hook(PI_CTRL, PI_LAST, regs_read, regs_write);
}

void sim_ngb_far_end(int slot, sim_ngb_far mode)
{
    if (slot >= 0 && slot < SLOTS)
        bp->far[slot] = mode;
}

void sim_ngb_fifo_busy(int slot, int reads)
{
    if (slot >= 0 && slot < SLOTS)
        bp->fifo_busy[slot] = reads;
}

void sim_ngb_detect(bool detect, bool old)
{
    uint8_t c = ctl() & static_cast<uint8_t>(~(CTL_DETECT | CTL_OLD));
    set_ctl(static_cast<uint8_t>(c | (detect ? CTL_DETECT : 0) | (old ? CTL_OLD : 0)));
}

void sim_ngb_overflow_next(void) { bp->overflow_next = true; }

void sim_ngb_tx_overrun_next(void) { bp->overrun_next = true; }

void sim_ngb_send(std::vector<uint8_t> packet, bool ok)
{
    // Queued as given, without a new CRC, so a test can send a bad one.
    bp->inbox.push_back({std::move(packet), ok});
    deliver();
}

const std::vector<sim_ngb_packet> &sim_ngb_taken(void) { return bp->taken; }

void sim_ngb_on_idle(int reads, std::function<void()> fn)
{
    bp->idle_reads = 0;
    bp->idle_limit = reads;
    bp->on_idle = std::move(fn);
}
