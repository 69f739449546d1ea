// The ngb group: the NG backplane's packet interface in the management
// FPGA's window.  "ngb-dump" shows its registers and buffers, "ngb-test"
// sends random packets to a slot and checks their echoes, "ngb-loopback"
// is the far end that echoes every packet it gets.  The waits poll the
// registers without pause for the lowest latency: only Ctrl-C (the stop
// flag ngb-test and ngb-loopback install) ends a hung one.
#include "rigsh/ngb.h"

#include "libbuslink/buslink.h"
#include "libbuslink/hwport.h"
#include "libhearth/hearth.h"
#include "libhearth/misc.h"
#include "rigsh/rigsh.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Registers, byte offsets in the window.  Each per-slot register is a
// big-endian pair: the first byte holds slots 8-15, the second slots 0-7.
constexpr uint32_t NGB_CLK = 195;
constexpr uint32_t NGB_CTRL = 196;
constexpr uint32_t NGB_SIZE = 197;
constexpr uint32_t NGB_ACK = 198;      // write 1 to arm, cleared by the acknowledgement
constexpr uint32_t NGB_GOOD = 200;
constexpr uint32_t NGB_DONE = 202;
constexpr uint32_t NGB_FIFO = 204;     // transmit FIFO busy
constexpr uint32_t NGB_DISCARD = 206;
constexpr uint32_t NGB_DEBUG = 208;
constexpr uint32_t NGB_BP_DISCARD = 209;  // write 1 to arm, cleared when discarded
constexpr uint32_t NGB_TX_BUF = 1536;
constexpr uint32_t NGB_RX_BUF = 1792;
constexpr uint32_t NGB_BUF_SIZE = 256;
// The receive buffer lies last, so its end, 1792 + 256 = 2048 bytes, is the smallest window in
// which every register and buffer here can be reached.
constexpr uint32_t NGB_WINDOW_MIN = NGB_RX_BUF + NGB_BUF_SIZE;

constexpr uint8_t CLK_NM = 0x01, CLK_RST_FLOAT = 0x02;
constexpr uint8_t CTRL_GO = 0x01;
constexpr uint8_t CTRL_OLD = 0x02;
constexpr uint8_t CTRL_RXS = 0x04;    // packet received; write 1 to release the buffer
constexpr uint8_t CTRL_RX_OK = 0x08;
constexpr uint8_t CTRL_RX_OF = 0x10;  // write 1 to clear
constexpr uint8_t CTRL_TX_OF = 0x20;
constexpr uint8_t CTRL_INT_MASK = 0x40;
constexpr uint8_t CTRL_DETECT = 0x80;
// What a GO write keeps: the receive bits are write-1 and must stay 0.
constexpr uint8_t CTRL_GO_KEEP = 0xFA;
// 0xDB leaves out 0x20 and 0x04: the transmit overflow bit is written as 0, and a packet waiting
// in the receive buffer is not released by the same write.
constexpr uint8_t CTRL_TX_OF_CLEAR = 0xDB;
// What a release or clear keeps, so that it starts no GO and clears nothing else.
constexpr uint8_t CTRL_ACK_KEEP = static_cast<uint8_t>(~(CTRL_GO | CTRL_RXS | CTRL_RX_OF));

// One whole hardware buffer, a byte more than NGB_MAX_PACKET_SIZE, whose limit comes from the
// one-byte length field inside the packet.
constexpr int NGB_TX_SIZE_MAX = 256;
constexpr int NGB_TRIES = 10;
constexpr int NGB_PROGRESS_EVERY = 100;

// Shared by the whole group and filled by ngb_map, which has to succeed before ngb_rd, ngb_wr or
// anything built on them runs.
fpga_win ngb_win;

uint8_t ngb_rd(uint32_t reg) { return fpga_rd8(&ngb_win, reg); }
void ngb_wr(uint32_t reg, uint8_t v) { fpga_wr8(&ngb_win, reg, v); }

// For the pair at 198, slot 3 is bit 0x08 of register 199 and slot 11 is bit 0x08 of register 198.
// Slots outside 0-15 would alias onto these, so callers check the range first.
uint32_t ngb_slot_reg(uint32_t pair, int slot) { return slot < 8 ? pair + 1 : pair; }
uint8_t ngb_slot_bit(int slot) { return static_cast<uint8_t>(1u << (slot & 7)); }
bool ngb_slot_set(uint32_t pair, int slot) { return ngb_rd(ngb_slot_reg(pair, slot)) & ngb_slot_bit(slot); }
// Writes the slot's bit alone instead of reading and merging, so the other slots of the register
// get a 0.
void ngb_slot_arm(uint32_t pair, int slot) { ngb_wr(ngb_slot_reg(pair, slot), ngb_slot_bit(slot)); }

void ngb_say(const char *text)
{
    // The texts start with a newline and end without one, so without the flush they could sit in
    // the buffer while the next wait spins.
    printf("%s", text);
    fflush(stdout);
}

// Polls until busy() answers false: 0, or -3 once stopped, after the text.
template <typename F>
int ngb_wait_while(F busy, const char *stopped_text)
{
    // The condition is tested before the stop flag, so a wait that is already over returns 0 even
    // after Ctrl-C.
    while (busy())
        if (rigsh_stopped()) {
            ngb_say(stopped_text);
            return -3;
        }
    return 0;
}

// One attempt at a delivery. It loads the buffer, waits until the slot's FIFO is free, arms the
// acknowledge and discard bits, starts the transfer and then waits for whichever of the two bits
// clears first. The results are those of ngb_tx, which decides about retries.
int ngb_tx_once(int dest, const uint8_t *data, int len)
{
    ngb_wr(NGB_SIZE, static_cast<uint8_t>(len));
    for (int i = 0; i < len; i++)
        ngb_wr(NGB_TX_BUF + static_cast<uint32_t>(i), data[i]);
    if (ngb_wait_while([dest] { return ngb_slot_set(NGB_FIFO, dest); },
                       "\nInterrupted while waiting for FIFO empty!"))
        return -3;
    // Both bits must be armed before GO. They report by going from 1 to 0, so arming them after
    // the start could wipe out an answer that had already come.
    ngb_slot_arm(NGB_ACK, dest);
    ngb_slot_arm(NGB_BP_DISCARD, dest);
    ngb_wr(NGB_CTRL, static_cast<uint8_t>((ngb_rd(NGB_CTRL) & CTRL_GO_KEEP) | CTRL_GO));
    if (ngb_wait_while([] { return ngb_rd(NGB_CTRL) & CTRL_GO; }, "\nInterrupted while waiting for GO 0->1"))
        return -3;
    if (uint8_t ctrl = ngb_rd(NGB_CTRL); ctrl & CTRL_TX_OF) {
        ngb_say("\nError: tx while tx active!?");
        ngb_wr(NGB_CTRL, ctrl & CTRL_TX_OF_CLEAR);
    }
    // The wait goes on only while both bits are still set; either an acknowledgement or a discard
    // ends it.
    if (ngb_wait_while([dest] { return ngb_slot_set(NGB_ACK, dest) && ngb_slot_set(NGB_BP_DISCARD, dest); },
                       "\nInterrupted while waiting for remote ACK"))
        return -3;
    bool acked = !ngb_slot_set(NGB_ACK, dest);
    // With the discard bit still armed, only the acknowledgement can have ended the wait, so this
    // branch needs no look at acked. The good bit then tells delivered (0) from acknowledged but
    // bad (-2).
    if (ngb_slot_set(NGB_BP_DISCARD, dest)) {
        int result = ngb_slot_set(NGB_GOOD, dest) ? 0 : -2;
        ngb_slot_arm(NGB_ACK, dest);
        return result;
    }
    int result = -1;
    // A discard alone gives -1. When the acknowledge bit has cleared too, the two answers
    // contradict each other and the attempt counts as -3.
    if (acked) {
        ngb_say("\nError: ack with drop?");
        ngb_slot_arm(NGB_ACK, dest);
        result = -3;
    }
    // The bit that was used up is armed again on the way out, as the acknowledge bit is above, so
    // an idle slot shows both bits set.
    ngb_slot_arm(NGB_BP_DISCARD, dest);
    return result;
}

// Maps the window and checks the backplane: 0 when the test may run.
int ngb_ready(void)
{
    // The mapping comes first because ngb_detect reads its register through the window.
    if (ngb_map()) {
        printf("ngb: cannot map the FPGA window\n");
        return -1;
    }
    return ngb_detect() ? -1 : 0;
}

// Ties the stop flag's begin and end to a block, so that leaving a command by break or return
// still ends it.
struct ngb_stop_scope {
    ngb_stop_scope() { rigsh_stop_begin(); }
    ~ngb_stop_scope() { rigsh_stop_end(); }
};

int ngb_test_cmd(int argc, char **argv)
{
    if (argc > 4) {
        printf("ngb-test [<count> [<dest> [<src>]]]\n");
        printf("count: number of times to send/recv packets (0 = continuous)\n");
        printf(" dest: destination slot 0-15\n");
        printf("  src: source slot 0-15\n");
        return 0;
    }
    // Count, destination and source in argument order. Without arguments the count stays 0, which
    // means run until stopped.
    uint32_t words[3] = {0, 0, 0};
    for (int i = 1; i < argc; i++)
        if (rigsh_number(argv[i], 0, 0, i == 1 ? INT32_MAX : NGB_SLOTS - 1, &words[i - 1]) != 0) {
            printf("bad %s %s: %s\n", i == 1 ? "count" : i == 2 ? "dest" : "source", argv[i],
                   i == 1 ? "0 or more" : "0-15 only!");
            return 0;
        }
    if (ngb_ready())
        return 0;
    int count = static_cast<int>(words[0]);
    // A missing slot defaults to the card's own. That value has not passed the parser's 0-15
    // limit, which is why both slots are checked again below.
    int dest = argc > 2 ? static_cast<int>(words[1]) : i2c_slot();
    int src = argc > 3 ? static_cast<int>(words[2]) : i2c_slot();
    printf("try %d packets from slot %d to slot %d\n", count, src, dest);
    if (src < 0 || src >= NGB_SLOTS) {
        printf("bad source %d: 0-15 only!\n", src);
        return 0;
    }
    if (dest < 0 || dest >= NGB_SLOTS) {
        printf("bad dest %d: 0-15 only!\n", dest);
        return 0;
    }
    ngb_stop_scope stop;
    uint8_t pkt[NGB_MAX_PACKET_SIZE], echo[NGB_MAX_PACKET_SIZE];
    int sent = 0;
    while (!rigsh_stopped()) {
        // Gives 1 to 255, and anything below 6 is raised to 6, the shortest packet with a header,
        // a data byte and a CRC. A remainder of 2, for example, gives 3 and so a 6-byte packet.
        int len = rand() % NGB_MAX_PACKET_SIZE + 1;
        if (len < NGB_MIN_PACKET_SIZE)
            len = NGB_MIN_PACKET_SIZE;
        ngb_packet_build(pkt, len, src, dest);
        // Strictly one packet at a time: the echo is awaited before the next send. An echo that
        // does not come holds the loop in ngb_rx until Ctrl-C.
        if (ngb_tx(dest, pkt, len, NGB_TRIES) != 0 || ngb_rx(echo, len) != 1)
            break;
        // The echo swaps source and destination, hence its own CRC.
        if (memcmp(pkt + 2, echo + 2, static_cast<size_t>(len - 3)) != 0) {
            printf("compare error!\n");
            break;
        }
        if (sent % NGB_PROGRESS_EVERY == 0) {
            printf("\rpackets sent: %d [%3d]", sent, len);
            fflush(stdout);
        }
        // Reached only after a matching echo, so the final figure leaves out the packet that ended
        // the test by an error.
        sent++;
        if (count && sent >= count)
            break;
    }
    printf("%d\n", sent);
    return 0;
}

int ngb_loopback_cmd(int argc, char **)
{
    if (argc > 1) {
        printf("ngb-loopback\n");
        printf("\tSend any packet I get back to its source\n");
        return 0;
    }
    if (ngb_ready())
        return 0;
    ngb_stop_scope stop;
    int passes = 0, tx_errors = 0, rx_errors = 0;
    while (!rigsh_stopped()) {
        if (passes % NGB_PROGRESS_EVERY == 0) {
            printf("\rpackets sent: %d, txerror %d, rxerror %d", passes, tx_errors, rx_errors);
            fflush(stdout);
        }
        uint8_t pkt[NGB_MAX_PACKET_SIZE];
        // The packet's length is not known until it is in memory, so the full 255 bytes are
        // fetched and ngb_echo_prepare takes the length from byte 2.
        int len = ngb_rx(pkt, sizeof pkt) == 1 ? ngb_echo_prepare(pkt, sizeof pkt) : -1;
        if (len < 0)
            rx_errors++;
        else if (ngb_tx(pkt[1] >> 4, pkt, len, NGB_TRIES) != 0)
            tx_errors++;
        // Counts turns of the loop, failed ones included; a wait broken off by Ctrl-C also adds a
        // receive error.
        passes++;
    }
    return 0;
}

// The slots of the set bits, or of the clear ones, slots 0-7 first.
void ngb_dump_slots(uint8_t hi, uint8_t lo, bool cleared)
{
    // Joined this way, bit n stands for slot n: hi 0x01 and lo 0x80 list "7 8" when set bits are
    // wanted.
    unsigned bits = static_cast<unsigned>(hi) << 8 | lo;
    for (int slot = 0; slot < NGB_SLOTS; slot++)
        if (static_cast<bool>(bits >> slot & 1) != cleared)
            printf("%d ", slot);
}

struct ngb_pair_row {
    uint32_t reg;
    const char *name;   // right-aligned like the single registers
    const char *title;  // ends the row before the slots
    bool cleared;       // the slots of the bits that are clear
};

// The acknowledge row lists clear bits because a slot's acknowledgement clears its bit; the other
// rows here list set bits.
const ngb_pair_row ngb_pair_rows[] = {
    {NGB_ACK, "    ngb_int", "(ack):", true},
    {NGB_GOOD, "  ngb_stat0", "(good):", false},
    {NGB_DONE, "  ngb_stat1", "(done pulse):", false},
    {NGB_FIFO, "  ngb_stat2", "(fifo status):", false},
    {NGB_DISCARD, "ngb_discard", "(discard):", false},
};

// One read of each register: the FIFO bits change as they are read.
void ngb_dump_pair(const ngb_pair_row &row)
{
    uint8_t hi = ngb_rd(row.reg);
    uint8_t lo = ngb_rd(row.reg + 1);
    printf("[%lu, %lu] %s: 0x%02x%02x %s", static_cast<unsigned long>(row.reg),
           static_cast<unsigned long>(row.reg + 1), row.name, hi, lo, row.title);
    ngb_dump_slots(hi, lo, row.cleared);
    printf("\n");
}

struct ngb_bit_name {
    uint8_t bit;
    const char *name;
};

// GO and old are not in this table because the dump prints a word for either state of them, while
// these names appear only when set.
const ngb_bit_name ngb_ctrl_names[] = {
    {CTRL_RXS, " rxs"}, {CTRL_RX_OK, " rx-ok"}, {CTRL_RX_OF, " rx-of"},
    {CTRL_TX_OF, " tx-of"}, {CTRL_INT_MASK, " int-mask"}, {CTRL_DETECT, " detect"},
};

int ngb_dump_cmd(int, char **)
{
    // Only the mapping is required, not a detected backplane, so the registers can be inspected
    // when ngb_detect would refuse. The dump writes no register and leaves a waiting packet
    // unreleased.
    if (ngb_map()) {
        printf("ngb: cannot map the FPGA window\n");
        return 0;
    }
    printf("@ %p\n", static_cast<void *>(ngb_win.base + NGB_CTRL));
    uint8_t clk = ngb_rd(NGB_CLK);
    printf("[%lu]          ngb_clk: 0x%02x%s%s\n", static_cast<unsigned long>(NGB_CLK), clk,
           clk & CLK_NM ? " nm" : " other", clk & CLK_RST_FLOAT ? " rst-float" : " rst-clk");
    uint8_t ctrl = ngb_rd(NGB_CTRL);
    printf("[%lu]         ngb_ctrl: 0x%02x%s%s", static_cast<unsigned long>(NGB_CTRL), ctrl,
           ctrl & CTRL_GO ? " go" : " rdy", ctrl & CTRL_OLD ? " old" : " new");
    for (const ngb_bit_name &b : ngb_ctrl_names)
        if (ctrl & b.bit)
            printf("%s", b.name);
    printf("\n");
    printf("[%lu]         ngb_size: 0x%02x\n", static_cast<unsigned long>(NGB_SIZE), ngb_rd(NGB_SIZE));
    for (const ngb_pair_row &row : ngb_pair_rows)
        ngb_dump_pair(row);
    printf("[%lu]        ngb_debug: 0x%02x\n", static_cast<unsigned long>(NGB_DEBUG), ngb_rd(NGB_DEBUG));
    ngb_dump_pair({NGB_BP_DISCARD, "    ngb_int", "(bp discard): ", true});
    printf("@ %p:\n", static_cast<void *>(ngb_win.base + NGB_TX_BUF));
    uint8_t buf[NGB_BUF_SIZE];
    for (uint32_t i = 0; i < NGB_BUF_SIZE; i++)
        buf[i] = ngb_rd(NGB_TX_BUF + i);
    hexdump(nullptr, "tx", 0, buf, NGB_BUF_SIZE);
    for (uint32_t i = 0; i < NGB_BUF_SIZE; i++)
        buf[i] = ngb_rd(NGB_RX_BUF + i);
    hexdump(nullptr, "rx", 0, buf, NGB_BUF_SIZE);
    return 0;
}

const rigsh_cmd ngb_cmds[] = {
    {"ngb-dump", ngb_dump_cmd},
    {"ngb-test", ngb_test_cmd},
    {"ngb-loopback", ngb_loopback_cmd},
};

}  // namespace

int ngb_map(void)
{
    // A window that maps but ends before byte 2048 is refused too, since the receive buffer would
    // lie partly outside it.
    if (fpga_win_map(&ngb_win) || ngb_win.size < NGB_WINDOW_MIN)
        return -1;
    return 0;
}

int ngb_detect(void)
{
    uint8_t ctrl = ngb_rd(NGB_CTRL);
    if (ctrl & CTRL_DETECT) {
        printf("good - detected NG backplane\n");
        return 0;
    }
    // The detect bit is already known to be 0 here; the old bit only chooses between the two
    // explanations. The suggested pokes set the nm clock bit in 195 and, in 196, the interrupt
    // mask with the old bit at 0.
    if (ctrl & CTRL_OLD) {
        printf("NG backplane support disabled\n");
        printf("If this is an NG backplane you need to\n");
        printf("\tpoke b 195 0x1\n");
        printf("\tpoke b 196 0x40\n");
        printf("to enable the local FPGA NG bits.\n");
        printf("Don't do that on an old backplane!\n");
    } else {
        printf("BAD - no NG backplane detected (bit 7 reg 196 is ZERO)!\n");
    }
    return 1;
}

int ngb_tx(int dest, const uint8_t *data, int len, int tries)
{
    SB_ASSERT_TEXT(len <= NGB_TX_SIZE_MAX, "size > 256");
    // dest picks a register and a bit in ngb_slot_reg and ngb_slot_bit, so a value out of range
    // would arm and poll some other slot's bit.
    SB_ASSERT(dest >= 0 && dest < NGB_SLOTS);
    if (tries < 1)
        return -3;
    int result = -3;
    // Any result but 0 is tried again, so the caller sees only the last attempt's code. A delivery
    // that succeeds returns at once, even if the stop flag was raised meanwhile.
    for (int t = 0; t < tries && !rigsh_stopped(); t++) {
        result = ngb_tx_once(dest, data, len);
        if (result == 0)
            return 0;
    }
    if (rigsh_stopped()) {
        ngb_say("\nInterrupt while transmitting packet!");
        return -3;
    }
    return result;
}

int ngb_rx(uint8_t *buf, int maxlen)
{
    SB_ASSERT_TEXT(maxlen <= NGB_MAX_PACKET_SIZE, "maxlen > MAX_PACKET_SIZE");
    if (ngb_wait_while([] { return !(ngb_rd(NGB_CTRL) & CTRL_RXS); }, "\nInterrupted while waiting for packet!"))
        return -1;
    uint8_t ctrl = ngb_rd(NGB_CTRL);
    // Copies maxlen bytes whatever the packet's own length, so the bytes after a shorter packet
    // are whatever the buffer held.
    for (int i = 0; i < maxlen; i++)
        buf[i] = ngb_rd(NGB_RX_BUF + static_cast<uint32_t>(i));
    uint8_t keep = ctrl & CTRL_ACK_KEEP;
    // The release comes after the copy, because it gives the buffer up for the next packet. With
    // ctrl 0x9C, keep is 0x88, the release writes 0x8C and the overflow clear below writes 0x98,
    // so each write acknowledges one thing.
    ngb_wr(NGB_CTRL, keep | CTRL_RXS);
    int result = ctrl & CTRL_RX_OK ? 1 : -1;
    // An overflow overrides the good bit: the bytes are in buf, but the caller is told -1.
    if (ctrl & CTRL_RX_OF) {
        ngb_say("\nRX overflow!");
        ngb_wr(NGB_CTRL, keep | CTRL_RX_OF);
        result = -1;
    }
    return result;
}

void rigsh_add_ngb_cmds(void)
{
    // The count is taken from the table, so a new command needs only a row in ngb_cmds.
    rigsh_register(ngb_cmds, sizeof ngb_cmds / sizeof ngb_cmds[0]);
}
