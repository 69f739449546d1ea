// The sbt group's SPI and CDR commands: direct through the kit's SPI chips,
// and proxied through a module FPGA whose grant, busy and error bits the
// fixture controls.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "libhearth/clock.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The comma expression runs sim_private_ipc() during static initialisation, before a fixture opens
// the simulator. The bool exists only to give the call a place to run.
const bool spi_own_ipc = (sim_private_ipc(), true);

const i2c_driver *const spi_sim_drivers[] = {&i2c_sim_driver, nullptr};

constexpr uint32_t PROXY = 0x22;

// The proxy FPGA of either kind: request/grant in `request_reg`, status in
// `status_reg` (busy bit 7 or, for CDR, ready bit 7), GO error in `error_bit`.
struct spi_test_proxy : sim_device {
    // Holds the bytes as last written. Grant, busy, ready and error bits are worked out on each
    // read by value() and never stored here.
    uint8_t regs[256] = {};
    int request_reg, status_reg;
    uint8_t error_bit;
    bool cdr;
    bool grants = true;
    bool never_idle = false;
    int go_errors = 0;  // status reads that show the error bit

    // The CDR kind uses 0xd1 for both request and status, so its grant and its ready bit come back
    // in one read. Register 0xff holds the version, which the shell prints as "FPGA version 0x17".
    spi_test_proxy(bool cdr) : request_reg(cdr ? 0xd1 : 0xc2), status_reg(cdr ? 0xd1 : 0xd2),
                               error_bit(cdr ? 0x02 : 0x04), cdr(cdr)
    {
        regs[0xff] = 0x17;
    }
    // Works out what a read of one register shows. A grant needs both `grants` and the stored
    // request bit 0x40, so writing 0 to the request register drops it at the next read. For SPI, a
    // stored 0x40 in 0xc2 reads back as 0xc0 once granted.
    uint8_t value(uint32_t r)
    {
        bool granted = grants && (regs[request_reg] & 0x40);
        // Stored command bits are not echoed: after 0x40 is written this reads 0x80, or 0 when the
        // grant is withheld or `never_idle` is set. Each read uses up one of `go_errors`; the
        // count may run below zero, which also means no error.
        if (cdr && r == 0xd1)
            return static_cast<uint8_t>(granted && !never_idle ? 0x80 : 0) |
                   static_cast<uint8_t>(go_errors-- > 0 ? error_bit : 0);
        if (!cdr && r == 0xc2)
            return static_cast<uint8_t>(regs[r] | (granted ? 0x80 : 0));
        // The byte last written to 0xd2 is not shown, so a start command of 0x08 does not look
        // like a status. With `go_errors` set to 1, the next read shows the error bit and the one
        // after does not.
        if (r == 0xd2)
            return static_cast<uint8_t>((never_idle && !cdr ? 0x80 : 0) | (go_errors-- > 0 ? error_bit : 0));
        return regs[r];
    }
    int read(const sim_xfer &x, uint8_t *out) override
    {
        // A negative offset has to be turned away before the cast, which would make it a huge
        // unsigned number. The span check then keeps the loop inside `regs`.
        if (x.offset < 0 || !sim_span_inside(static_cast<uint32_t>(x.offset), x.len, sizeof regs))
            return -1;
        // Going through value() byte by byte means that a longer read crossing the status register
        // also uses up a GO error.
        for (uint32_t i = 0; i < x.len; i++)
            out[i] = value(static_cast<uint32_t>(x.offset) + i);
        return static_cast<int>(x.len);
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        if (x.offset < 0 || !sim_span_inside(static_cast<uint32_t>(x.offset), x.len, sizeof regs))
            return -1;
        for (uint32_t i = 0; i < x.len; i++)
            regs[static_cast<uint32_t>(x.offset) + i] = in[i];
        return static_cast<int>(x.len);
    }
};

// An SPI part that raises the operator's interrupt after `stop_after` reads.
struct spi_test_chip : sim_memory {
    int reads = 0;
    int stop_after;
    explicit spi_test_chip(int stop_after) : sim_memory(256, 1, 0, true), stop_after(stop_after) {}
    int read(const sim_xfer &x, uint8_t *out) override
    {
        // raise() returns only after the handler has run, and this read still delivers its data.
        // The equality makes the interrupt fire once, however many reads follow.
        if (++reads == stop_after)
            raise(SIGINT);
        return sim_memory::read(x, out);
    }
};

// Every write to the proxy or a window as "dev reg [bytes]", oldest first.
std::vector<std::string> spi_writes(void)
{
    // Builds its list from the log since the last sim_log_clear(), so a test must clear the log to
    // see one command alone. Byte 0x40 written to register 0xc2 of device 0x22 becomes "22 c2
    // [40]".
    std::vector<std::string> out;
    for (const auto &e : sim_log()) {
        if (e.kind != 'I' || !(e.flags & I2C_F_WRITE))
            continue;
        char text[32];
        snprintf(text, sizeof text, "%02x %x [", e.dev, e.offset);
        std::string s = text;
        for (size_t i = 0; i < e.bytes.size(); i++) {
            snprintf(text, sizeof text, "%s%02x", i ? " " : "", e.bytes[i]);
            s += text;
        }
        out.push_back(s + "]");
    }
    return out;
}

int spi_reads_of(uint32_t dev, int32_t reg)
{
    // Counts log entries, not bytes: a two-byte read starting at `reg` adds one. A read that fails
    // is logged and counted too.
    int n = 0;
    for (const auto &e : sim_log())
        n += e.kind == 'I' && !(e.flags & I2C_F_WRITE) && e.dev == dev && e.offset == reg;
    return n;
}

class SbtSpi : public testing::Test {
protected:
    // Both proxies are built for each test but stay off the bus until use_proxy() attaches one.
    std::shared_ptr<spi_test_proxy> spi_proxy = std::make_shared<spi_test_proxy>(false);
    std::shared_ptr<spi_test_proxy> cdr_proxy = std::make_shared<spi_test_proxy>(true);
    // The windows are the backplane devices that carry proxied data, while the two chips below sit
    // behind the direct SPI path. Separate memories at the same addresses let a test tell which
    // path a command took.
    std::shared_ptr<sim_memory> window58 = sim_regfile(256), window59 = sim_regfile(256);
    std::shared_ptr<sim_memory> spi_chip = sim_regfile(256), cdr_chip = sim_regfile(256);

    void SetUp() override
    {
        (void)spi_own_ipc;
        // Fixed start times put the ten-second timeouts on the manual clock, which
        // DeadProxiesAreGivenUp reads to measure the wait.
        timespec tod = {1000000, 0}, mono = {1000, 0};
        clock_manual_start(&tod, &mono);
        sim_begin();
        sim_attach(sim_target(TARGET_BACKPLANE), 0x58, window58);
        sim_attach(sim_target(TARGET_BACKPLANE), 0x59, window59);
        // The direct "spir" with no arguments expects this byte, and spitest exits when the first
        // byte is a different one.
        spi_chip->bytes[0] = 0x95;
        sim_spi_chip(0x58, spi_chip);
        sim_spi_chip(0x59, cdr_chip);
        ASSERT_EQ(i2c_probe(spi_sim_drivers), 0);
        debug_print = 0;
        rigsh_register_all();
        // The chosen proxy is kept by the shell, not by the fixture, so it would carry over from
        // one test to the next. Both commands are typed bare here and again in TearDown.
        type("spi-indirect");
        type("cdr-indirect");
        // Drops the traffic of probing and set-up, since the tests compare whole lists of writes
        // or expect an empty log.
        sim_log_clear();
    }
    void TearDown() override
    {
        // These lines need the shell and the driver, so they come before the fini calls. The
        // simulator and then the clock go last, the reverse of SetUp.
        type("spi-indirect");
        type("cdr-indirect");
        rigsh_fini();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
        debug_print = 1;
        clock_manual_stop();
    }
    void use_proxy(std::shared_ptr<spi_test_proxy> p)
    {
        // Both kinds can share one address because a test attaches only one of them.
        sim_attach(sim_target(TARGET_BACKPLANE), PROXY, p);
        type(p->cdr ? "cdr-indirect 0x22" : "spi-indirect 0x22");
        sim_log_clear();
    }
    static std::string type(const std::string &line)
    {
        // googletest allows one stdout capture at a time, so type() must not be called inside
        // another capture.
        testing::internal::CaptureStdout();
        rigsh_handle_line(line.c_str(), 0);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(SbtSpi, DirectCommandsAndTheirRefusals)
{
    EXPECT_EQ(type("spi-autopoll on"), "setting not changed\nautopoll is on\n");
    // "of" and "offf" check that the word must match exactly, neither a prefix nor a longer word
    // being taken.
    EXPECT_EQ(type("spi-autopoll of"), "I know about on and off\n");
    EXPECT_EQ(type("spi-autopoll offf"), "I know about on and off\n");
    EXPECT_EQ(type("spi-autopoll x"), "I know about on and off\n");
    EXPECT_TRUE(sim_log().empty());
    EXPECT_EQ(type("spi-autopoll off"), "autopoll is off\n");
    EXPECT_EQ(type("spi-autopoll"), "autopoll is off\n");
    EXPECT_EQ(type("spi-autopoll on"), "autopoll is on\n");
    sim_log_clear();

    // The count must be 1 to 256. A negative count gets the same message as zero, and none of
    // these refusals reaches a device.
    EXPECT_EQ(type("spir 0 0"), "can only read > 0 bytes!!\n");
    EXPECT_EQ(type("spir 0 257"), "can only read <= 256 bytes!!\n");
    EXPECT_EQ(type("cdrr 0 -1"), "can only read > 0 bytes!!\n");
    EXPECT_EQ(type("spiw 3"), "need something >= zero!\n");
    EXPECT_EQ(type("cdrw"), "need something >= zero!\n");
    EXPECT_TRUE(sim_log().empty());

    // Data bytes are read as hexadecimal without a prefix, while the address follows C rules: 0x10
    // here, and 010 further down means 8.
    EXPECT_EQ(type("spiw 0x10 5a a5"), "[ 5a a5 ]\n10 count 2: ok (2)\n");
    EXPECT_EQ(spi_chip->bytes[0x10], 0x5a);
    EXPECT_EQ(type("spir 0x10 2"), "10 count 2: ok (2):[ 5a a5 ]\n");
    EXPECT_EQ(type("spir"), "0 count 1: ok (1):[ 95 ]\n");
    type("cdrw 010 c3");  // octal
    EXPECT_EQ(cdr_chip->bytes[8], 0xc3);
    // rfind(text, 0) can match only at position 0, so a result of 0 means the output starts with
    // the text.
    EXPECT_EQ(type("cdrr 8 1").rfind("8 count 1: ok (1):[", 0), 0u);

    EXPECT_EQ(type("spi-indirect 1 2"), "spi-indirect\nspi-indirect <devid>\n");
    // An id past 7 bits would address another device: refused, the proxy kept.
    EXPECT_EQ(type("cdr-indirect 0x122"), "bad number 0x122: 0-127\n");
    EXPECT_EQ(type("cdr-indirect 0x22"), "ok, indirect CDR using 0x22 as proxy\n");
    EXPECT_EQ(type("spi-indirect 0"), "ok, indirect using 0x0 as proxy\n");
    EXPECT_EQ(type("spir").rfind("0 count 1: ok (1):[ 95 ]", 0), 0u);  // direct again
}

TEST_F(SbtSpi, ProxiedSpiMovesDataThroughTheWindow)
{
    use_proxy(spi_proxy);
    std::string out = type("spiw 3 1 2");
    // The request comes first, then enable, count (2) and address (3). The data must be in the
    // window before 0x08 goes to 0xd2, and the last two writes undo the enable and the request in
    // reverse order.
    EXPECT_EQ(spi_writes(), (std::vector<std::string>{"22 c2 [40]", "22 0 [01]", "22 c3 [00]", "22 d0 [02]",
                                                      "22 d1 [03]", "58 3 [01 02]", "22 d2 [08]", "22 0 [00]",
                                                      "22 c2 [00]"}));
    EXPECT_NE(out.find("## FPGA version 0x17, hope that is good!\n## request\n"), std::string::npos) << out;
    EXPECT_NE(out.find("## got grant!\n## enable pem\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n3 count 2: ok (2)\n"), std::string::npos) << out;

    window58->bytes[5] = 0xaa;
    window58->bytes[6] = 0xbb;
    sim_log_clear();
    out = type("spir 5 2");
    // A read sends 0x0a where the write sent 0x08 and puts nothing in the window. The result is
    // fetched from the window, hence the bytes planted there at 5 and 6.
    EXPECT_EQ(spi_writes(), (std::vector<std::string>{"22 c2 [40]", "22 0 [01]", "22 c3 [00]", "22 d0 [02]",
                                                      "22 d1 [05]", "22 d2 [0a]", "22 0 [00]", "22 c2 [00]"}));
    EXPECT_NE(out.find("## read result from spm\n"), std::string::npos) << out;
    EXPECT_NE(out.find("5 count 2: ok (2):[ aa bb ]\n"), std::string::npos) << out;

    // A GO error is written back and the wait goes on.
    spi_proxy->go_errors = 1;
    sim_log_clear();
    out = type("spir 5 1");
    EXPECT_NE(out.find("   -> SPI GO Error, clearing\n"), std::string::npos) << out;
    EXPECT_NE(out.find("5 count 1: ok (1)"), std::string::npos) << out;
    auto w = spi_writes();
    EXPECT_NE(std::find(w.begin(), w.end(), "22 d2 [04]"), w.end());
}

TEST_F(SbtSpi, ProxiedCdrSendsTheCommandByte)
{
    use_proxy(cdr_proxy);
    std::string out = type("cdrw 0x10 aa");
    // The address is shifted left with the low bit set for a write: 0x10 becomes 0x21, and 0x20
    // for the read below. The start value 0x49 keeps request bit 0x40, without which the proxy
    // would drop its grant.
    EXPECT_EQ(spi_writes(), (std::vector<std::string>{"22 d1 [40]", "22 0 [01]", "22 d0 [01]", "22 cf [21]",
                                                      "59 21 [aa]", "22 d1 [49]", "22 0 [00]", "22 d1 [00]"}));
    EXPECT_NE(out.find("## got BUS grant!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("## write data to spi at 207 is 21\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n21 count 1: ok (1)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("waiting for cdr"), std::string::npos) << out;  // debug off

    sim_log_clear();
    out = type("cdrr 0x10 2");
    EXPECT_EQ(spi_writes(), (std::vector<std::string>{"22 d1 [40]", "22 0 [01]", "22 d0 [02]", "22 cf [20]",
                                                      "22 d1 [49]", "22 0 [00]", "22 d1 [00]"}));
    // The write list cannot show the fetch of the data, so this checks that both bytes came in a
    // single window read at the command byte.
    EXPECT_EQ(spi_reads_of(0x59, 0x20), 1);
    EXPECT_NE(out.find("20 count 2: ok (2):["), std::string::npos) << out;
}

TEST_F(SbtSpi, DeadProxiesAreGivenUp)
{
    use_proxy(spi_proxy);
    spi_proxy->grants = false;
    // The log has to hold all 10000 polls and the few writes around them, or the count below would
    // fall short.
    sim_log_limit(12000);
    std::string out = type("spiw 3 1");
    EXPECT_EQ(spi_reads_of(PROXY, 0xc2), 10000);
    EXPECT_NE(out.find("spi request: no answer from device 0x22 after 10000 ms, giving up\n"), std::string::npos);
    // Without a grant neither the enable nor any data is sent, yet both closing writes still go
    // out.
    EXPECT_EQ(spi_writes(), (std::vector<std::string>{"22 c2 [40]", "22 0 [00]", "22 c2 [00]"}));
    EXPECT_NE(out.find("3 count 1: failed (-1)\n"), std::string::npos) << out;

    spi_proxy->grants = true;
    spi_proxy->never_idle = true;
    int64_t before = clock_monotonic_ms();
    out = type("spir 3");
    int64_t waited = clock_monotonic_ms() - before;
    EXPECT_GE(waited, 10000);
    // The upper bound leaves room for only one full timeout in the whole command.
    EXPECT_LT(waited, 10100);
    EXPECT_NE(out.find("spi_wait_not_busy: no answer from device 0x22 after 10000 ms, giving up\n"),
              std::string::npos);
    EXPECT_NE(out.find("3 count 1: failed (-1)"), std::string::npos) << out;
    auto w = spi_writes();
    // Guards the index below: with fewer than two writes, size() - 2 would wrap round. The log
    // also still holds the writes of the first command, so only the tail is compared.
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[w.size() - 2], "22 0 [00]");
    EXPECT_EQ(w.back(), "22 c2 [00]");

    // A proxy that is not there at all ends at its first failed poll.
    type("spi-indirect 0x33");
    sim_log_clear();
    out = type("spir 1");
    EXPECT_EQ(spi_reads_of(0x33, 0xc2), 1);
    EXPECT_NE(out.find("1 count 1: failed (-1)"), std::string::npos) << out;
}

TEST_F(SbtSpi, SpitestRunsUntilTheStopFlag)
{
    auto chip = std::make_shared<spi_test_chip>(3000);
    chip->bytes[0] = 0x95;
    // Takes the place of the fixture's chip at 0x58.
    sim_spi_chip(0x58, chip);
    std::string out = type("spitest");
    EXPECT_EQ(out, "\r1000");
    // The interrupting read is also the last one: spitest stops without touching the chip again.
    EXPECT_EQ(chip->reads, 3000);

    chip->bytes[0] = 0x12;
    // The command calls exit(1), so it runs in a child process. The chip's count is already 3000
    // there, so the interrupt cannot fire again and the bad byte alone ends the run. The empty
    // pattern accepts any stderr text.
    EXPECT_EXIT(type("spitest"), testing::ExitedWithCode(1), "");
}

}  // namespace
