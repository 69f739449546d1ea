// The attenuator group: bench tests of the attenuator modules' mailbox.  They
// write attenuations channel by channel, read them back, check the mailbox's
// readiness and print how long each step took.  Each prints a trace of
// every step; the answer code is the only result.
//
// Mailbox on the module's slot device:
//   0xE2  command, five bytes in one write: direction | operation, channel,
//         whole dB, tenths digit, end mark 0x0F;
//   0xE6  status, bit 0 busy; read three bytes, {status, dB, tenths} after a
//         read-back and tenths = 0xAA after a passed check.
#include "rigsh/voa.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/timing.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "libhearth/hearth.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

constexpr int32_t VOA_REG_COMMAND = 0xE2;
constexpr int32_t VOA_REG_STATUS = 0xE6;
constexpr uint32_t VOA_COMMAND_BYTES = 5;
constexpr uint32_t VOA_ANSWER_BYTES = 3;
constexpr uint8_t VOA_COMMAND_END = 0x0F;
// Tested in the first byte read from VOA_REG_STATUS, by both the paced wait and the spin.
constexpr uint8_t VOA_STATUS_BUSY = 0x01;
// Expected in the third answer byte, the one that carries the tenths after a read-back, so it has
// meaning only after a check command.
constexpr uint8_t VOA_CHECK_PASSED = 0xAA;
constexpr uint8_t VOA_VALUE_MASK = 0x0F;  // voa-rd-all shows four bits of each digit

// The direction is ORed with an operation into the first command byte: a transmit read is 0x80 | 2
// = 0x82, a receive write 0x01.
constexpr uint8_t VOA_RX = 0x00;  // receive attenuator (VMUX)
constexpr uint8_t VOA_TX = 0x80;  // transmit attenuator (VDMUX)
constexpr uint8_t VOA_OP_CHECK = 0, VOA_OP_WRITE = 1, VOA_OP_READ = 2;

// Only voa-rd-all holds the device id to this range; the other commands take what voa_devid
// accepts.
constexpr uint32_t VOA_DEV_FIRST = 0x20, VOA_DEV_LAST = 0x2F;
constexpr int VOA_CHANNEL_FIRST = 1, VOA_CHANNEL_LAST = 40;
constexpr int VOA_TENTHS_PER_DB = 10;
// The whole decibels travel in one byte.
constexpr int VOA_ATTEN_MAX = 255 * VOA_TENTHS_PER_DB + 9;
// What the usage lines offer: "ATTEN: 0-150" to set, "0-50" to count up from.
constexpr int VOA_ATTEN_SET_MAX = 150, VOA_ATTEN_CHECK_MAX = 50;

// Wait bounds.
constexpr int VOA_BUSY_READS = 5000;          // 1 ms apart
// No pause between reads, so the time this allows depends on the speed of the bus; the operator's
// stop can end it sooner.
constexpr int VOA_SPIN_READS = 5000000;       // back to back
// 100 refused attempts cost about 10 s in pauses, not counting the two busy waits inside each
// attempt.
constexpr int VOA_CHECK_ATTEMPTS = 100;       // 100 ms apart
constexpr unsigned VOA_CHECK_RETRY_MS = 100;
// Bounds the wait for the passed mark in voa_check_verbose, about 5 s of pauses, which follows two
// spin waits of its own.
constexpr int VOA_CHECK_POLLS = 5000;         // 1 ms apart
constexpr unsigned VOA_POLL_MS = 1;

// Read-back loops of the bench tests.
constexpr int VOA_TMR_ATTEMPTS = 3, VOA_TMR_READS = 5;
constexpr int VOA_WR_RD_ATTEMPTS = 10, VOA_WR_RD_READS = 1000;
constexpr int VOA_WR_ALL_ATTEMPTS = 3, VOA_WR_ALL_READS = 5;
constexpr unsigned VOA_WR_ALL_READ_MS = 500;  // before each read of voa-wr-all-test
constexpr unsigned VOA_WR_ALL_SETTLE_MS = 1000;
constexpr int VOA_WR_CK_CHANNELS = 10;
constexpr int VOA_RD_CK_CHANNELS = 8;

// ---- usage lines ---------------------------------------------------------------------

using voa_usage = std::span<const char *const>;

// The usage texts are plain arrays that convert to a span, so voa_usage_of learns their length
// without a count or an end mark.
constexpr const char *VOA_RD_ALL_USAGE[] = {"Usage: voa-rd-all DEVID MAX TMR", "DEVID: 20-2f",
                                            "MAX: max channel, 2-40", "TMR: VOA_CHECK extra delay, msecs"};
constexpr const char *VOA_WR_USAGE[] = {"Usage: voa-wr-test DEVID MUX ATTEN FIRST_CHAN LAST_CHAN",
                                        "DEVID: 20-2f",
                                        "MUX: rx (VMUX); tx (VDMUX)",
                                        "ATTEN: 0-150(enter 100 for 10.0, etc)",
                                        "FIRST_CHAN: 1-40",
                                        "LAST_CHAN: 2-40 (last chan in seq",
                                        "         : last >= first",
                                        "         : if present, set all from first->last"};
constexpr const char *VOA_TMR_USAGE[] = {"Usage: voa-tmr-test DEVID MUX MAX ATTEN TMR1 TMR2 TMR3 TMR4",
                                         "DEVID: 20-2f",
                                         "MUX: rx (VMUX); tx (VDMUX)",
                                         "MAX: max channel",
                                         "ATTEN: 0-150(enter 100 for 10.0, etc)",
                                         "TMR1: after VOA_WRITE",
                                         "TMR2: after VOA_READ",
                                         "TMR3: end of i2c read loop",
                                         "TMR4: end of channel loop"};
constexpr const char *VOA_WR_RD_USAGE[] = {"Usage: voa-wr-rd-test DEVID SLEEP MUX ATTEN FIRST_CHAN LAST_CHAN",
                                           "DEVID: 20-2f",
                                           "SLEEP: in milliseconds",
                                           "MUX: rx (VMUX); tx (VDMUX)",
                                           "ATTEN: 0-150, incrementing",
                                           "FIRST_CHAN: 1-40",
                                           "LAST_CHAN: 2-40 (last chan in seq",
                                           "         : last >= first",
                                           "         : if present, set/read all from first->last"};
constexpr const char *VOA_WR_ALL_USAGE[] = {"Usage: voa-wr-all-test DEVID SLEEP MUX ATTEN FIRST_CHAN LAST_CHAN",
                                            "DEVID: 20-2f",
                                            "SLEEP: in milliseconds",
                                            "MUX: rx (VMUX); tx (VDMUX)",
                                            "ATTEN: 0-150(enter 100 for 10.0, etc)",
                                            "FIRST_CHAN: 1-40",
                                            "LAST_CHAN: 2-40 (last chan in seq",
                                            "         : last >= first",
                                            "         : if present, set/read all from first->last"};
constexpr const char *VOA_WR_CK_USAGE[] = {"Usage: voa-wr-ck-test DEVID ATTEN", "DEVID: 20-2f",
                                           "ATTEN: 0-50, initial, incrementing"};
constexpr const char *VOA_RD_CK_USAGE[] = {"Usage: voa-rd-ck-test DEVID", "DEVID: 20-2f"};
constexpr const char *VOA_RGN_WR_USAGE[] = {"Usage: rgn-wr-ck-test DEVID ATTEN FIRST_CHAN LAST_CHAN",
                                            "DEVID: 20-2f",
                                            "ATTEN: 0-50, initial, incrementing",
                                            "FIRST_CHAN: 1-40",
                                            "LAST_CHAN: 2-40 (last chan in seq",
                                            "         : last >= first",
                                            "         : if present, set/read all from first->last"};
constexpr const char *VOA_RGN_RD_USAGE[] = {"Usage: rgn-rd-ck-test DEVID FIRST_CHAN LAST_CHAN",
                                            "DEVID: 20-2f",
                                            "FIRST_CHAN: 1-40",
                                            "LAST_CHAN: 2-40 (last chan in seq",
                                            "         : last >= first",
                                            "         : if present, set/read all from first->last"};
constexpr const char *VOA_RGN_MIX_USAGE[] = {"Usage: rgn-mix-ck-test DEVID ATTEN FIRST_CHAN LAST_CHAN",
                                             "DEVID: 20-2f",
                                             "ATTEN: 0-50, initial, incrementing",
                                             "FIRST_CHAN: 1-40",
                                             "LAST_CHAN: 2-40 (last chan in seq",
                                             "         : last >= first",
                                             "         : if present, set/read all from first->last"};

// Prints the usage lines; a refused command answers 0.
int voa_usage_of(voa_usage lines)
{
    for (const char *line : lines)
        printf("%s\n", line);
    return 0;
}

// ---- arguments ---------------------------------------------------------------------------

// A whole word as a number in `base`, within int.
bool voa_number(const char *text, int base, int *out)
{
    int64_t v = 0;
    // The int limits are given to the parser, so the narrowing cast below cannot lose bits. *out
    // is written only on success.
    if (str_to_number(text, base, INT_MIN, INT_MAX, &v) != 0)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Parses a hex device id. The sign is tested before the cast, because a negative number would
// otherwise turn into a large unsigned one. *dev is set only when the id is accepted.
bool voa_devid(const char *text, uint32_t *dev)
{
    int v = 0;
    // An I2C address has 7 bits: a larger id reaches another slot.
    if (!voa_number(text, 16, &v) || v < 0 || static_cast<uint32_t>(v) > RIGSH_DEVID_MAX)
        return false;
    *dev = static_cast<uint32_t>(v);
    return true;
}

// A time or an attenuation: decimal, not negative.
bool voa_unsigned(const char *text, int *out)
{
    // The && keeps *out from being read when nothing was parsed. A negative number is refused but
    // has already been stored, so callers must not use *out after false.
    return voa_number(text, 10, out) && *out >= 0;
}

// The exact MUX word of the commands that take only rx or tx.
bool voa_mux(const char *text, uint8_t *dir)
{
    if (strcmp(text, "rx") == 0)
        *dir = VOA_RX;
    else if (strcmp(text, "tx") == 0)
        *dir = VOA_TX;
    else
        return false;
    return true;
}

bool voa_channel_ok(int ch)
{
    return ch >= VOA_CHANNEL_FIRST && ch <= VOA_CHANNEL_LAST;
}

// FIRST_CHAN and the optional LAST_CHAN (FIRST when absent), both channels,
// in order.
bool voa_channels(int argc, char **argv, int first_at, int *first, int *last)
{
    // argv[first_at] is read without a look at argc, so callers must have checked the word count
    // first.
    if (!voa_number(argv[first_at], 10, first))
        return false;
    *last = *first;
    if (argc > first_at + 1 && !voa_number(argv[first_at + 1], 10, last))
        return false;
    // A LAST below FIRST is refused here, so a loop from first to last runs at least once, at most
    // 40 times.
    return voa_channel_ok(*first) && voa_channel_ok(*last) && *last >= *first;
}

// An attenuation within what the usage offers (first_max), and the highest
// one the command will send after counting up from it fits the byte.
bool voa_atten_ok(int atten, int steps, int first_max = VOA_ATTEN_SET_MAX)
{
    // Written as a subtraction from the limit, so that atten + steps is never formed. A region
    // test over channels 1-40 passes 79 steps: starting at 50 it ends at 129, sent as 12 dB and 9
    // tenths.
    return atten >= 0 && atten <= first_max && atten <= VOA_ATTEN_MAX - steps;
}

// Commands run under the shell's stop flag, so the spin wait can be stopped.
struct voa_stop_scope {
    voa_stop_scope() { rigsh_stop_begin(); }
    ~voa_stop_scope() { rigsh_stop_end(); }
    voa_stop_scope(const voa_stop_scope &) = delete;
    voa_stop_scope &operator=(const voa_stop_scope &) = delete;
};

// ---- mailbox transfers ---------------------------------------------------------------------

// W: one five-byte command.  0, or -1 when the write failed.
int voa_write(uint32_t dev, uint8_t dir, uint8_t op, int ch, int atten)
{
    // atten is in tenths of a dB and must lie within 0-2559 for the whole part to fit its byte.
    // Transmit write, channel 7, 123 tenths gives 81 07 0c 03 0f. Check and read commands pass 0
    // for it.
    uint8_t cmd[VOA_COMMAND_BYTES] = {static_cast<uint8_t>(dir | op), static_cast<uint8_t>(ch),
                                      static_cast<uint8_t>(atten / VOA_TENTHS_PER_DB),
                                      static_cast<uint8_t>(atten % VOA_TENTHS_PER_DB), VOA_COMMAND_END};
    // A short write counts as a failure just like an error code, since the mailbox takes the five
    // bytes as one command.
    return i2c_write(dev, VOA_REG_COMMAND, cmd, VOA_COMMAND_BYTES) == static_cast<int>(VOA_COMMAND_BYTES) ? 0 : -1;
}

// R: the three-byte answer.  0, or -1 when the read failed.
int voa_read(uint32_t dev, uint8_t answer[VOA_ANSWER_BYTES])
{
    // Returns whatever the mailbox holds at that moment; callers wait for the busy bit to clear,
    // or sleep, before they trust the value.
    return i2c_read(dev, VOA_REG_STATUS, answer, VOA_ANSWER_BYTES) == static_cast<int>(VOA_ANSWER_BYTES) ? 0 : -1;
}

// The attenuation of an answer, in tenths.
int voa_value(const uint8_t answer[VOA_ANSWER_BYTES])
{
    // The reverse of the split in voa_write: an answer with 12 and 3 gives 123, directly
    // comparable with the attenuation that was written.
    return answer[1] * VOA_TENTHS_PER_DB + answer[2];
}

// The failing steps of the channel loops: the shared text, then the command ends.
int voa_write_failed(int answer)
{
    // Hands back the caller's own answer code, so that a command can print and return in one
    // statement. The codes differ: some commands end with 1 here, others with 0, and helpers with
    // -1.
    printf("write i2c cmd failed\n");
    return answer;
}

int voa_read_cmd_failed(int answer)
{
    printf("writing read cmd i2c failed\n");
    return answer;
}

int voa_read_failed(int answer)
{
    printf("reading atten cmd i2c failed\n");
    return answer;
}

// ---- timing ---------------------------------------------------------------------------------

// The start of a timed step; took() formats the time since.
struct voa_timer {
    timespec start{};
    char text[32] = "";

    voa_timer() { clock_monotonic(&start); }
    const char *took(void)
    {
        timespec now{}, diff{};
        clock_monotonic(&now);
        // The nanosecond difference may be negative and is normalised here: from 1.9 s to 2.1 s
        // the raw parts are 1 s and -800000000 ns, which become 0 s and 200000000 ns.
        set_normalized_timespec(&diff, now.tv_sec - start.tv_sec,
                                static_cast<int64_t>(now.tv_nsec) - static_cast<int64_t>(start.tv_nsec));
        long double ns = static_cast<long double>(diff.tv_sec) * 1e9L + static_cast<long double>(diff.tv_nsec);
        // The text sits in the timer itself, so the pointer is good only while the timer lives and
        // until the next took().
        return how_long(ns, text, sizeof text);
    }
};

// ---- the commands -----------------------------------------------------------------------------

int voa_rd_all(int argc, char **argv)
{
    uint32_t dev = 0;
    int max = 0, tmr = 0;
    // All words are checked before the first bus access. The && and || order matters, since dev
    // and max are compared only after they have been parsed.
    if (argc != 4 || !voa_devid(argv[1], &dev) || dev < VOA_DEV_FIRST || dev > VOA_DEV_LAST ||
        !voa_unsigned(argv[2], &max) || max > VOA_CHANNEL_LAST || !voa_unsigned(argv[3], &tmr))
        return voa_usage_of(VOA_RD_ALL_USAGE);
    // A MAX of 0 is accepted as a number but leaves no channel to read.
    if (max < VOA_CHANNEL_FIRST)
        return 0;
    voa_stop_scope stop;
    for (int ch = VOA_CHANNEL_FIRST; ch <= max; ch++) {
        uint8_t rx[VOA_ANSWER_BYTES] = {}, tx[VOA_ANSWER_BYTES] = {};
        // A failed check is only traced: the bench wants the values anyway.
        voa_timer t1;
        voa_check_verbose(dev);
        // The extra delay falls inside the timed step, so the printed time is the check plus TMR.
        clock_sleep_ms(static_cast<unsigned>(tmr));
        printf("voa-check 1 took %s\n", t1.took());
        // Asks for the channel's receive value; the attenuation field is unused in a read command
        // and sent as 0.
        if (voa_write(dev, VOA_RX, VOA_OP_READ, ch, 0))
            return voa_read_cmd_failed(1);
        voa_timer t2;
        // The answer may be read only once the command is done. A wait that fails ends the whole
        // command, unlike the check before it.
        if (voa_check_busy_spin(dev))
            return 1;
        printf("voa-check-busy 1 took %s\n", t2.took());
        if (voa_read(dev, rx))
            return voa_read_failed(1);

        voa_timer t3;
        voa_check_verbose(dev);
        clock_sleep_ms(static_cast<unsigned>(tmr));
        printf("voa-check 2 took %s\n", t3.took());
        // The transmit half repeats the same steps with its own timers, so the two directions can
        // be compared for speed.
        if (voa_write(dev, VOA_TX, VOA_OP_READ, ch, 0))
            return voa_read_cmd_failed(1);
        voa_timer t4;
        if (voa_check_busy_spin(dev))
            return 1;
        printf("voa-check-busy 2 took %s\n", t4.took());
        if (voa_read(dev, tx))
            return voa_read_failed(1);
        printf("channel %02d: rx-attenu=%d.%d tx-attenu=%d.%d\n\n", ch, rx[1] & VOA_VALUE_MASK,
               rx[2] & VOA_VALUE_MASK, tx[1] & VOA_VALUE_MASK, tx[2] & VOA_VALUE_MASK);
    }
    return 0;
}

int voa_wr_test(int argc, char **argv)
{
    uint32_t dev = 0;
    int atten = 0, first = 0, last = 0;
    // Six words give a range of channels, five a single one. Zero steps, as every channel gets the
    // same attenuation.
    if ((argc != 5 && argc != 6) || !voa_devid(argv[1], &dev) || !voa_unsigned(argv[3], &atten) ||
        !voa_atten_ok(atten, 0) || !voa_channels(argc, argv, 4, &first, &last))
        return voa_usage_of(VOA_WR_USAGE);
    // Any word but rx means the transmit attenuator.
    uint8_t dir = strcmp(argv[2], "rx") == 0 ? VOA_RX : VOA_TX;
    printf("params: %02x %02x %d %d %d\n", dev, dir, atten, first, last);
    voa_stop_scope stop;
    for (int ch = first; ch <= last; ch++) {
        printf("setting channel %d ...\n", ch);
        voa_timer t;
        // Here a failed check stops the command with 1 before anything is written to this channel.
        if (voa_check_verbose(dev))
            return 1;
        printf("writing, voa_check took %s\n", t.took());
        if (voa_write(dev, dir, VOA_OP_WRITE, ch, atten))
            return voa_write_failed(1);
    }
    return 0;
}

int voa_tmr_test(int argc, char **argv)
{
    uint32_t dev = 0;
    uint8_t dir = 0;
    int max = 0, atten = 0, tmr[4] = {};
    // One more tenth is added per channel, so the highest value sent is atten + max - 1; with MAX
    // 0 nothing is sent and the step count is held at 0.
    bool ok = argc == 9 && voa_devid(argv[1], &dev) && voa_mux(argv[2], &dir) && voa_unsigned(argv[3], &max) &&
              max <= VOA_CHANNEL_LAST && voa_unsigned(argv[4], &atten) &&
              voa_atten_ok(atten, max > 0 ? max - 1 : 0);
    // The loop stops at the first bad time, and skips altogether if an earlier word was refused,
    // so argv[5] to argv[8] are read only when present.
    for (int i = 0; ok && i < 4; i++)
        ok = voa_unsigned(argv[5 + i], &tmr[i]);
    if (!ok)
        return voa_usage_of(VOA_TMR_USAGE);
    printf("params: %02x %02x %d %d %d %d %d %d\n", dev, dir, max, atten, tmr[0], tmr[1], tmr[2], tmr[3]);
    if (max < VOA_CHANNEL_FIRST)
        return 0;
    int a = atten;
    // This test asks neither for a check nor for the busy bit: TMR1 alone gives the mailbox time
    // between writes, which is what the caller is trying out.
    for (int ch = VOA_CHANNEL_FIRST; ch <= max; ch++, a++) {
        printf("\nwrite channel %d atten %d...\n", ch, a);
        if (voa_write(dev, dir, VOA_OP_WRITE, ch, a))
            return voa_write_failed(1);
        clock_sleep_ms(static_cast<unsigned>(tmr[0]));
    }
    // Counts up in step with the writes to give the expected value: from ATTEN 100, channel 3 was
    // written 102 and must read 102.
    int e = atten;
    for (int ch = VOA_CHANNEL_FIRST; ch <= max; ch++, e++) {
        printf("\nreading back channel %d ...\n", ch);
        // Each attempt sends the read command anew and then reads the answer up to five times, so
        // a channel gets at most 15 reads before the test moves on.
        for (int j = 0; j < VOA_TMR_ATTEMPTS; j++) {
            if (voa_write(dev, dir, VOA_OP_READ, ch, 0))
                return voa_read_cmd_failed(1);
            // TMR2 stands in for a busy wait between the read command and the first look at the
            // answer.
            clock_sleep_ms(static_cast<unsigned>(tmr[1]));
            int v = 0;
            bool match = false;
            for (int k = 0; k < VOA_TMR_READS && !match; k++) {
                uint8_t answer[VOA_ANSWER_BYTES];
                if (voa_read(dev, answer))
                    return voa_read_failed(1);
                v = voa_value(answer);
                match = v == e;
                // TMR3 passes only after a mismatch; a match goes straight to the message.
                if (!match)
                    clock_sleep_ms(static_cast<unsigned>(tmr[2]));
            }
            if (match) {
                printf("k read match(j=%d): %d = %d\n", j, atten, e);
                break;
            }
            // v is the last value read in this attempt. Running out of attempts does not end the
            // test or change its answer code.
            printf("no k read match(j=%d), atten = %d\n", j, v);
        }
        clock_sleep_ms(static_cast<unsigned>(tmr[3]));
    }
    return 0;
}

int voa_wr_rd_test(int argc, char **argv)
{
    uint32_t dev = 0;
    uint8_t dir = 0;
    int sleep_ms = 0, atten = 0, first = 0, last = 0;
    // The channels are parsed before the attenuation is judged, because the step count last -
    // first needs both of them.
    if ((argc != 6 && argc != 7) || !voa_devid(argv[1], &dev) || !voa_unsigned(argv[2], &sleep_ms) ||
        !voa_mux(argv[3], &dir) || !voa_unsigned(argv[4], &atten) || !voa_channels(argc, argv, 5, &first, &last) ||
        !voa_atten_ok(atten, last - first))
        return voa_usage_of(VOA_WR_RD_USAGE);
    unsigned pause = static_cast<unsigned>(sleep_ms);
    printf("params: %02x %d %02x %d %d %d\n\n", dev, sleep_ms, dir, atten, first, last);
    voa_stop_scope stop;
    // The first channel gets ATTEN and each later one a tenth more: ATTEN 148 on channels 5-7
    // writes 148, 149 and 150.
    int a = atten;
    for (int ch = first; ch <= last; ch++, a++) {
        printf("\nwrite channel %d atten %d.%d...\n", ch, a / VOA_TENTHS_PER_DB, a % VOA_TENTHS_PER_DB);
        voa_timer t1;
        if (voa_check_verbose(dev))
            return 0;
        printf("voa-check 1 took %s\n", t1.took());
        if (voa_write(dev, dir, VOA_OP_WRITE, ch, a))
            return voa_write_failed(0);
        printf("\nreading back channel %d ...\n", ch);
        // The header has no limit; the loop ends by the break on a match or by the return after
        // the tenth attempt.
        for (int j = 0;; j++) {
            // Started before the pause, so SLEEP is part of the time printed for the check.
            voa_timer t2;
            clock_sleep_ms(pause);
            if (voa_check_verbose(dev))
                return 0;
            printf("reading(j=%d), voa_check 2 took %s\n", j, t2.took());
            if (voa_write(dev, dir, VOA_OP_READ, ch, 0))
                return voa_read_cmd_failed(0);
            voa_timer t3;
            // Spins until the read command is done, so that the reads below do not pick up the
            // answer of the check before it.
            if (voa_check_busy_spin(dev))
                return 0;
            printf("voa-check-busy took %s\n", t3.took());
            voa_timer reads;
            int v = 0, k = 0;
            bool match = false;
            // Up to 1000 reads with SLEEP after each miss: with SLEEP 5 an attempt that never
            // matches takes at least 5 s.
            for (; k < VOA_WR_RD_READS; k++) {
                uint8_t answer[VOA_ANSWER_BYTES];
                if (voa_read(dev, answer))
                    return voa_read_failed(0);
                v = voa_value(answer);
                match = v == a;
                // Leaving here keeps k at the number of misses before the match, so k=0 in the
                // trace means that the first read was right.
                if (match)
                    break;
                clock_sleep_ms(pause);
            }
            if (match) {
                printf("k read match(k=%d): %d = %d, %s\n\n", k, a, v, reads.took());
                break;
            }
            printf("no k read match, atten = %d, %s\n\n", v, reads.took());
            // A channel that never matches ends the whole command here, where voa-tmr-test and
            // voa-wr-all-test go on to the next channel.
            if (j + 1 == VOA_WR_RD_ATTEMPTS) {
                printf("match failure(%d): %d != %d\n\n", a, VOA_WR_RD_ATTEMPTS, v);
                return 0;
            }
        }
    }
    return 0;
}

int voa_wr_all_test(int argc, char **argv)
{
    uint32_t dev = 0;
    uint8_t dir = 0;
    int sleep_ms = 0, atten = 0, first = 0, last = 0;
    // LAST_CHAN is not run through voa_channels, because that would refuse a LAST below FIRST,
    // which this command accepts.
    bool ok = (argc == 6 || argc == 7) && voa_devid(argv[1], &dev) && voa_unsigned(argv[2], &sleep_ms) &&
              voa_mux(argv[3], &dir) && voa_unsigned(argv[4], &atten) && voa_atten_ok(atten, 0) &&
              voa_number(argv[5], 10, &first) && voa_channel_ok(first);
    last = first;
    if (ok && argc == 7)
        ok = voa_unsigned(argv[6], &last);
    // A LAST below FIRST has a rule of its own below.
    if (!ok || (last >= first && !voa_channel_ok(last)))
        return voa_usage_of(VOA_WR_ALL_USAGE);
    unsigned pause = static_cast<unsigned>(sleep_ms);
    printf("params: %02x %d %02x %d %d %d\n", dev, sleep_ms, dir, atten, first, last);
    // With LAST below FIRST no channel is written or read; only the settling second passes.
    if (first > last) {
        clock_sleep_ms(VOA_WR_ALL_SETTLE_MS);
        return 0;
    }
    voa_stop_scope stop;
    // Writes the whole range first and reads it back in a second loop, so a write that disturbs an
    // earlier channel shows up in the read-back.
    for (int ch = first; ch <= last; ch++) {
        printf("\nwrite channel %d atten %d.%d...\n", ch, atten / VOA_TENTHS_PER_DB, atten % VOA_TENTHS_PER_DB);
        voa_timer t;
        if (voa_check_verbose(dev))
            return 1;
        printf("writing %d, voa_check 1 took %s\n", atten, t.took());
        clock_sleep_ms(pause);
        if (voa_write(dev, dir, VOA_OP_WRITE, ch, atten))
            return voa_write_failed(1);
    }
    // One second between the last write and the first read-back, on top of SLEEP.
    clock_sleep_ms(VOA_WR_ALL_SETTLE_MS);
    for (int ch = first; ch <= last; ch++) {
        printf("\nreading back channel %d ...\n", ch);
        for (int j = 0; j < VOA_WR_ALL_ATTEMPTS; j++) {
            voa_timer t;
            clock_sleep_ms(pause);
            if (voa_check_verbose(dev))
                return 1;
            printf("reading(j=%d), voa_check/usleep 2 took %s\n", j, t.took());
            clock_sleep_ms(pause);
            if (voa_write(dev, dir, VOA_OP_READ, ch, 0))
                return voa_read_cmd_failed(1);
            voa_timer reads;
            int v = 0;
            bool match = false;
            for (int k = 0; k < VOA_WR_ALL_READS && !match; k++) {
                // Sleeps before the read, so even the first one comes 500 ms after the read
                // command; this replaces a busy wait. A channel that never matches spends 3 * 5 *
                // 500 ms = 7.5 s here.
                clock_sleep_ms(VOA_WR_ALL_READ_MS);
                uint8_t answer[VOA_ANSWER_BYTES];
                if (voa_read(dev, answer))
                    return voa_read_failed(1);
                v = voa_value(answer);
                match = v == atten;
            }
            if (match) {
                printf("k read match: %d = %d, %s\n", atten, v, reads.took());
                break;
            }
            // The value last read is traced, and after the third attempt the loop simply goes on
            // to the next channel with the answer code unchanged.
            printf("no k read match, atten = %d, %s\n", v, reads.took());
        }
    }
    return 0;
}

// The direction check of a check test, its time printed as "<label> took";
// nonzero when it failed.
int voa_timed_check(uint32_t dev, uint8_t dir, const char *label)
{
    voa_timer t;
    // Nothing is printed here on failure, as voa_check_dir has already said which of its steps
    // failed. Callers end their command on nonzero.
    if (voa_check_dir(dev, dir))
        return -1;
    printf("%s took %s\n", label, t.took());
    return 0;
}

// Read-back of one channel in the check tests: the read command, the timed
// busy wait, the answer.  0 with the answer, or -1 after the failure's text.
int voa_ck_read(uint32_t dev, uint8_t dir, int ch, const char *busy_label, uint8_t answer[VOA_ANSWER_BYTES])
{
    if (voa_write(dev, dir, VOA_OP_READ, ch, 0))
        return voa_read_cmd_failed(-1);
    voa_timer t;
    // Uses the paced wait, silent on success, rather than the spin of the other tests, so the
    // measured time has a resolution of about 1 ms.
    if (voa_check_fpga_busy(dev))
        return -1;
    printf("%s took %s\n", busy_label, t.took());
    if (voa_read(dev, answer))
        return voa_read_failed(-1);
    return 0;
}

int voa_wr_ck_test(int argc, char **argv)
{
    uint32_t dev = 0;
    int atten = 0;
    // Ten channels count up by nine tenths at most, so the highest start of 50 ends at 59.
    if (argc != 3 || !voa_devid(argv[1], &dev) || !voa_unsigned(argv[2], &atten) ||
        !voa_atten_ok(atten, VOA_WR_CK_CHANNELS - 1, VOA_ATTEN_CHECK_MAX))
        return voa_usage_of(VOA_WR_CK_USAGE);
    printf("params: %02x %d\n\n", dev, atten);
    int a = atten;
    // Channel ch gets ATTEN + ch - 1, and a check must pass before each write.
    for (int ch = VOA_CHANNEL_FIRST; ch <= VOA_WR_CK_CHANNELS; ch++, a++) {
        printf("\nwrite channel %d rx-atten %d.%d...\n", ch, a / VOA_TENTHS_PER_DB, a % VOA_TENTHS_PER_DB);
        if (voa_timed_check(dev, VOA_RX, "voa-check 1"))
            return 0;
        if (voa_write(dev, VOA_RX, VOA_OP_WRITE, ch, a))
            return voa_write_failed(0);
    }
    // The values are only printed, not compared with what was written; the operator has to judge
    // them.
    for (int ch = VOA_CHANNEL_FIRST; ch <= VOA_WR_CK_CHANNELS; ch++) {
        printf("\nreading back channel %d ...\n", ch);
        if (voa_timed_check(dev, VOA_RX, "voa_check 2"))
            return 0;
        uint8_t answer[VOA_ANSWER_BYTES];
        // voa_ck_read has already printed the cause of a failure, and the command ends with 0 all
        // the same.
        if (voa_ck_read(dev, VOA_RX, ch, "voa-check-fpga-busy 3", answer))
            return 0;
        printf("read channel %d rx-attenu: %d\n", ch, voa_value(answer));
    }
    return 0;
}

int voa_rd_ck_test(int argc, char **argv)
{
    uint32_t dev = 0;
    if (argc != 2 || !voa_devid(argv[1], &dev))
        return voa_usage_of(VOA_RD_CK_USAGE);
    printf("params: %02x\n", dev);
    // Reads only, so it shows what is set without changing it.
    for (int ch = VOA_CHANNEL_FIRST; ch <= VOA_RD_CK_CHANNELS; ch++) {
        printf("\nreading channel %d ...\n", ch);
        if (voa_timed_check(dev, VOA_RX, "voa_check 1"))
            return 0;
        uint8_t answer[VOA_ANSWER_BYTES];
        if (voa_ck_read(dev, VOA_RX, ch, "voa-check-fpga-busy 2", answer))
            return 0;
        printf("read channel %d rx-attenu: %d\n", ch, voa_value(answer));
    }
    return 0;
}

// The region tests' read-back of a channel, rx then tx, their four timed
// steps numbered from `step`; nonzero when it stopped.
int voa_rgn_read_back(uint32_t dev, int ch, int step, const char *gap)
{
    // Each direction uses two step numbers, one for the check and one for the busy wait: starting
    // at 3, rx prints 3 and 4 and tx prints 5 and 6.
    for (uint8_t dir : {VOA_RX, VOA_TX}) {
        const char *name = dir == VOA_RX ? "rx" : "tx";
        char check[32], busy[32];
        snprintf(check, sizeof check, "\nvoa_check %d", step);
        snprintf(busy, sizeof busy, "voa-check-fpga-busy %d", step + 1);
        step += 2;
        uint8_t answer[VOA_ANSWER_BYTES];
        // The check is made in the same direction as the read that follows, so both directions of
        // the mailbox are exercised.
        if (voa_timed_check(dev, dir, check))
            return -1;
        printf("reading channel %d %s-attenu%s...\n", ch, name, gap);
        if (voa_ck_read(dev, dir, ch, busy, answer))
            return -1;
        printf("read channel %d %s-attenu: %d\n%s", ch, name, voa_value(answer), dir == VOA_RX ? "\n" : "");
    }
    return 0;
}

int rgn_wr_ck_test(int argc, char **argv)
{
    uint32_t dev = 0;
    int atten = 0, first = 0, last = 0;
    // Every channel uses two values, so the last one sent is atten + 2 * (last - first) + 1. The
    // full range from 50 ends at 129.
    if ((argc != 4 && argc != 5) || !voa_devid(argv[1], &dev) || !voa_unsigned(argv[2], &atten) ||
        !voa_channels(argc, argv, 3, &first, &last) || !voa_atten_ok(atten, 2 * (last - first) + 1, VOA_ATTEN_CHECK_MAX))
        return voa_usage_of(VOA_RGN_WR_USAGE);
    printf("params: %02x %d %d %d\n\n", dev, atten, first, last);
    int a = atten;
    // Receive gets the even step and transmit one tenth more: from 50, channel first + 2 is
    // written 54 and 55. Different values make a mix-up of the two directions visible in the
    // read-back.
    for (int ch = first; ch <= last; ch++, a += 2) {
        if (voa_timed_check(dev, VOA_RX, "\nvoa-check 1"))
            return 0;
        printf("write channel %d rx-atten %d.%d...\n", ch, a / VOA_TENTHS_PER_DB, a % VOA_TENTHS_PER_DB);
        if (voa_write(dev, VOA_RX, VOA_OP_WRITE, ch, a))
            return voa_write_failed(0);
        if (voa_timed_check(dev, VOA_TX, "\nvoa-check 2"))
            return 0;
        printf("write channel %d tx-atten %d.%d...\n", ch, (a + 1) / VOA_TENTHS_PER_DB, (a + 1) % VOA_TENTHS_PER_DB);
        if (voa_write(dev, VOA_TX, VOA_OP_WRITE, ch, a + 1))
            return voa_write_failed(0);
    }
    for (int ch = first; ch <= last; ch++) {
        // Numbering starts at 3, because the write loop used the labels 1 and 2.
        if (voa_rgn_read_back(dev, ch, 3, " "))
            return 0;
    }
    return 0;
}

int rgn_rd_ck_test(int argc, char **argv)
{
    uint32_t dev = 0;
    int first = 0, last = 0;
    if ((argc != 3 && argc != 4) || !voa_devid(argv[1], &dev) || !voa_channels(argc, argv, 2, &first, &last))
        return voa_usage_of(VOA_RGN_RD_USAGE);
    printf("params: %02x %d %d\n\n", dev, first, last);
    for (int ch = first; ch <= last; ch++) {
        // No writes come before this loop, so the step labels start at 1.
        if (voa_rgn_read_back(dev, ch, 1, ""))
            return 0;
    }
    return 0;
}

int rgn_mix_ck_test(int argc, char **argv)
{
    uint32_t dev = 0;
    int atten = 0, first = 0, last = 0;
    if ((argc != 4 && argc != 5) || !voa_devid(argv[1], &dev) || !voa_unsigned(argv[2], &atten) ||
        !voa_channels(argc, argv, 3, &first, &last) || !voa_atten_ok(atten, 2 * (last - first) + 1, VOA_ATTEN_CHECK_MAX))
        return voa_usage_of(VOA_RGN_MIX_USAGE);
    printf("params: %02x %d %d %d\n\n", dev, atten, first, last);
    int a = atten;
    // Writes and reads back one direction at once before turning to the other, so the mailbox
    // changes between writes and reads, and between tx and rx, within each channel. Here transmit
    // gets a and receive a + 1, the reverse of rgn-wr-ck-test.
    for (int ch = first; ch <= last; ch++, a += 2) {
        uint8_t answer[VOA_ANSWER_BYTES];
        printf("voa_check 1\n");
        if (voa_timed_check(dev, VOA_TX, "\nvoa-check 1"))
            return 0;
        printf("write channel %d tx-atten %d.%d...\n", ch, a / VOA_TENTHS_PER_DB, a % VOA_TENTHS_PER_DB);
        if (voa_write(dev, VOA_TX, VOA_OP_WRITE, ch, a))
            return voa_write_failed(0);

        printf("voa_check 2\n");
        // A second check, now between the write and the read command: it passes only once the
        // mailbox accepts commands again after the write.
        if (voa_timed_check(dev, VOA_TX, "voa_check 2"))
            return 0;
        printf("reading channel %d tx-attenu ...\n", ch);
        printf("no delay ...\n");
        // The read command follows the check without a pause; the busy wait inside voa_ck_read is
        // the only delay before the answer.
        if (voa_ck_read(dev, VOA_TX, ch, "\nvoa-ck-fpga-busy 3", answer))
            return 0;
        // Prints the whole dB and the tenths as they came, so 5 and 3 show as 5.3, where the other
        // check tests print 53.
        printf("read channel %d tx-attenu: %d.%d\n", ch, answer[1], answer[2]);

        printf("voa_check 3\n");
        if (voa_timed_check(dev, VOA_RX, "voa-check 4"))
            return 0;
        printf("write channel %d rx-atten %d.%d...\n", ch, (a + 1) / VOA_TENTHS_PER_DB, (a + 1) % VOA_TENTHS_PER_DB);
        // Stays within the byte because the step count given to voa_atten_ok includes this extra
        // tenth.
        if (voa_write(dev, VOA_RX, VOA_OP_WRITE, ch, a + 1))
            return voa_write_failed(0);

        printf("voa_check 4\n");
        if (voa_timed_check(dev, VOA_RX, "voa_check 5"))
            return 0;
        printf("reading channel %d rx-attenu ...\n", ch);
        if (voa_ck_read(dev, VOA_RX, ch, "\nvoa-ck-fpga-busy 6", answer))
            return 0;
        printf("read channel %d rx-attenu: %d.%d\n\n", ch, answer[1], answer[2]);
    }
    return 0;
}

const rigsh_cmd voa_cmds[] = {
    {"voa-rd-all", voa_rd_all},
    {"voa-wr-test", voa_wr_test},
    {"voa-tmr-test", voa_tmr_test},
    {"voa-wr-rd-test", voa_wr_rd_test},
    {"voa-wr-all-test", voa_wr_all_test},
    {"voa-wr-ck-test", voa_wr_ck_test},
    {"voa-rd-ck-test", voa_rd_ck_test},
    {"rgn-wr-ck-test", rgn_wr_ck_test},
    {"rgn-rd-ck-test", rgn_rd_ck_test},
    {"rgn-mix-ck-test", rgn_mix_ck_test},
};

// The status wait behind both busy routines: reads until bit 0 clears,
// pausing pause_ms after each read, at most max_reads reads; the spin also
// ends when the operator stops the command.
int voa_busy_wait(uint32_t dev, int max_reads, unsigned pause_ms, bool stoppable, int *reads, uint8_t *status)
{
    *reads = 0;
    *status = 0;
    while (*reads < max_reads) {
        // A read that fails ends the wait at once and is not counted in *reads, so the caller's
        // message shows only the reads that worked.
        if (i2cr_byte(dev, VOA_REG_STATUS, status))
            return 1;
        ++*reads;
        // The pause comes before the status is judged, so even a mailbox that is ready at the
        // first read costs one pause in the paced wait.
        if (pause_ms)
            clock_sleep_ms(pause_ms);
        if (!(*status & VOA_STATUS_BUSY))
            return 0;
        // Looked at only after the busy test, so a mailbox that has become ready still counts as a
        // success when the operator stops at that moment.
        if (stoppable && rigsh_stopped())
            return 1;
    }
    return 1;
}

// The check's answer: 0 passed, 1 refused, -1 the read failed.
int voa_check_answer(uint32_t dev, uint8_t answer[VOA_ANSWER_BYTES])
{
    if (voa_read(dev, answer))
        return -1;
    // Any other value means not passed. It may also be that the check has not finished, which is
    // why callers ask again.
    return answer[2] == VOA_CHECK_PASSED ? 0 : 1;
}

}  // namespace

// The paced wait, up to 5000 reads about 1 ms apart. It prints only on failure, and the operator's
// stop does not end it. A wait below 5000 in the message means that a status read failed.
int voa_check_fpga_busy(uint32_t dev)
{
    int reads = 0;
    uint8_t status = 0;
    if (voa_busy_wait(dev, VOA_BUSY_READS, VOA_POLL_MS, false, &reads, &status) == 0)
        return 0;
    printf("failed VOA not-busy (ctrl=%02x, wait=%d)\n", status, reads);
    return 1;
}

// The unpaced wait for the tests that time the mailbox closely. It prints on success too, with the
// number of reads it took. A failure can mean a read error, the read limit or the operator's stop,
// and the text is the same for the three.
int voa_check_busy_spin(uint32_t dev)
{
    int reads = 0;
    uint8_t status = 0;
    if (voa_busy_wait(dev, VOA_SPIN_READS, 0, true, &reads, &status) == 0) {
        printf("passed voa-check-busy (ctrl=%02x, wait=%d)\n", status, reads);
        return 0;
    }
    printf("failed VOA not-busy (ctrl=%02x, wait=%d)\n", status, reads);
    return 1;
}

// Repeats the whole check, wait, command, wait, answer, until it passes in the given direction.
// Only a refused check is tried again; a bus error or a busy timeout gives up at once.
int voa_check_dir(uint32_t dev, uint8_t dir)
{
    for (int attempt = 0; attempt < VOA_CHECK_ATTEMPTS; attempt++) {
        if (voa_check_fpga_busy(dev)) {
            printf("failed check_busy 1");
            return 1;
        }
        if (voa_write(dev, dir, VOA_OP_CHECK, 0, 0)) {
            printf("failed to write atten");
            return 1;
        }
        // The answer bytes belong to the check only after the busy bit has cleared, so this wait
        // must stand between the command and the read.
        if (voa_check_fpga_busy(dev)) {
            printf("failed check_busy 2");
            return 1;
        }
        uint8_t answer[VOA_ANSWER_BYTES];
        int rc = voa_check_answer(dev, answer);
        if (rc < 0) {
            printf("failed to read CHECK status");
            return 1;
        }
        if (rc == 0)
            return 0;
        clock_sleep_ms(VOA_CHECK_RETRY_MS);
    }
    printf("failed VOA CHECK\n");
    return 1;
}

// Sends the check command once and then polls its answer, where voa_check_dir sends the command
// again for each attempt. The check goes to the receive side whichever direction the caller uses
// next.
int voa_check_verbose(uint32_t dev)
{
    if (voa_check_busy_spin(dev)) {
        printf("failed check_busy 1");
        return 1;
    }
    if (voa_write(dev, VOA_RX, VOA_OP_CHECK, 0, 0)) {
        printf("failed to write atten");
        return 1;
    }
    if (voa_check_busy_spin(dev)) {
        printf("failed check_busy 2");
        return 1;
    }
    // The spin above has seen the busy bit clear, yet the passed mark may appear later, so the
    // answer is read up to 5000 times, 1 ms apart.
    for (int wait = 0; wait < VOA_CHECK_POLLS; wait++) {
        uint8_t answer[VOA_ANSWER_BYTES];
        int rc = voa_check_answer(dev, answer);
        if (rc < 0) {
            printf("failed to read CHECK status");
            return 1;
        }
        if (rc == 0) {
            // wait counts the refused answers before this one, so 0 means that the first read
            // already showed the mark.
            printf("passed VOA CHECK (data=%02x, wait=%d)\n", answer[2], wait);
            return 0;
        }
        clock_sleep_ms(VOA_POLL_MS);
    }
    printf("failed VOA CHECK\n");
    return 1;
}

void rigsh_add_voa_cmds(void)
{
    rigsh_register(voa_cmds, static_cast<int>(sizeof voa_cmds / sizeof voa_cmds[0]));
}
