// The osa group in-process against the channel monitor model in slot 5
// (device 0x24), on the manual clock: what the commands print, what they
// leave in the module, and the PEM switch around them.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/modules/vx520_osa.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The comma operator runs sim_private_ipc() for its side effect while the file's statics are
// initialised, before main and so before any fixture. The bool exists just to carry that call, and
// SetUp names it so that it counts as used.
const bool osa_own_ipc = (sim_private_ipc(), true);

// Handed to i2c_probe in SetUp. The simulated bus is the one driver listed, so a probe through
// this list has no hardware driver to pick, and the null pointer closes the list.
const i2c_driver *const osa_sim_drivers[] = {&i2c_sim_driver, nullptr};

constexpr uint32_t OSA_TEST_SLOT = 5;
constexpr uint32_t OSA_INFO_HOST = 32;  // host byte 0 of the system information

// Each test gets a freshly built chassis with one module, and reaches it from two sides: run()
// types a command as the operator would, and m shows what the command left in the model. Tests
// also set fields on m beforehand to make the module fail or report chosen values.
class OsaCmds : public testing::Test {
protected:
    // Borrowed from the simulator and looked up again in each SetUp. The fixture does not free it.
    sim_osa_block *m = nullptr;

    void SetUp() override
    {
        (void)osa_own_ipc;
        sim_begin();
        sim_chassis_desc desc;
        std::string error;
        // A fatal assertion here returns from SetUp. GoogleTest then skips the test body but still
        // calls TearDown, so TearDown has to cope with a setup that stopped halfway.
        ASSERT_EQ(0, sim_chassis_parse(R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16,
                                           "slots": [{"slot": 5, "board_id": 586}]})",
                                       &desc, &error))
            << error;
        // Collects what the build could not place. It must come back empty, or the lookup of the
        // slot 5 module below would have nothing dependable to find.
        std::vector<std::string> unplaced;
        sim_chassis_build(desc, &unplaced);
        ASSERT_TRUE(unplaced.empty()) << unplaced[0];
        m = sim_vx520_osa_of(OSA_TEST_SLOT);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(i2c_probe(osa_sim_drivers), 0);
        debug_print = 0;
        rigsh_register_all();
        // Both clocks start at fixed values, the time of day at 1000000 s and the monotonic one at
        // 5000 s, so the waits inside commands depend on the test and not on the machine.
        timespec tod{1000000, 0}, mono{5000, 0};
        clock_manual_start(&tod, &mono);
        // The device id outlives a test.
        run("osa-set devid 24");
    }
    void TearDown() override
    {
        // The manual clock is the last part of the setup but one, so an assertion that failed
        // earlier leaves it unstarted.
        if (clock_manual_running())
            clock_manual_stop();
        kit_shell::end();
        debug_print = 1;
    }

    // Runs one command line the way the shell does, split and then dispatched, and returns what it
    // printed. The command's return code goes to answer when the caller passes a pointer, and is
    // dropped otherwise.
    static std::string run(const std::string &line, int *answer = nullptr)
    {
        // rigsh_split takes a mutable, null-terminated buffer, so the const line is copied and
        // terminated here. The copy stays in scope until the command has run.
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        char *words[RIGSH_MAX_WORDS + 1];
        int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
        testing::internal::CaptureStdout();
        int rc = rigsh_parse(n, words);
        // Text still in the stdio buffer has to reach the captured descriptor before the capture
        // is read back.
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        if (answer)
            *answer = rc;
        return out;
    }

    // Register 0 of the module is the PEM switch, and zero means the window is closed. Most tests
    // end on this check, because a command has to close what it opened.
    bool pem_off(void) const { return m->regs[0] == 0; }
};

using kit_shell::has;

// Counts matches that do not overlap, since the search resumes after the whole match: "aa" is
// found twice in "aaaa". part must not be empty, or the search would stay at the same place and
// not end.
int osa_count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

// The name may be shortened and its case is ignored, so "d" and "DeV" both select devid, while the
// longer "devidx" does not. The value is hex. A name with no value gets the usage line instead of
// a change.
TEST_F(OsaCmds, SetKnowsTheDeviceIdByAnyPrefixAlone)
{
    EXPECT_EQ(run("osa-set slot 1"), "unknown variable!\n");
    EXPECT_EQ(run("osa-set devidx 1"), "unknown variable!\n");
    EXPECT_EQ(run("osa-set dev"), "Usage: osa-set <var> <val>\n");
    EXPECT_EQ(run("osa-set DeV 25"), "");
    // Nothing answers at 0x25.
    EXPECT_EQ(run("osa-sysinfo"), "Unable to enable PEM\n");
    // Puts the id back to the module's own address, and the sysinfo that follows proves that the
    // shortened name really stored it.
    EXPECT_EQ(run("osa-set d 24"), "");
    EXPECT_TRUE(has(run("osa-sysinfo"), "System Info:\n"));
}

TEST_F(OsaCmds, WordsWrittenReadBackEqualAndLieInTheProcessorsOrder)
{
    // Offsets are hex and count words, so offset 10 is word 16 and starts at byte 16 * 4 = 0x40.
    // The second word fills bytes 0x44 to 0x47, which puts its top byte 0x55 at 0x47.
    EXPECT_EQ(run("osa-write 10 11223344 55667788"),
              "[0010] 11223344 (287454020)\n[0011] 55667788 (1432778632)\n");
    EXPECT_TRUE(pem_off());
    // The processor keeps its words least significant byte first.
    EXPECT_EQ(m->dpram[0x40], 0x44);
    EXPECT_EQ(m->dpram[0x47], 0x55);

    // Opens the window by hand first, to show that a read closes it at the end even when it was
    // already open.
    m->regs[0] = 1;
    std::string out = run("osa-read 10 2");
    // rfind with position 0 can match at the very start and nowhere else, so this is a starts-with
    // test. The dump follows the word lines, which is why the whole output is not compared.
    EXPECT_EQ(out.rfind("[0010] 11223344 (287454020)\n[0011] 55667788 (1432778632)\n", 0), 0u) << out;
    EXPECT_TRUE(has(out, "data")) << out;
    // The dump shows each word most significant byte first, the reverse of its order in dpram.
    EXPECT_TRUE(has(out, "11 22 33 44 55 66 77 88")) << out;
    EXPECT_FALSE(has(out, "[0012]")) << out;
    EXPECT_TRUE(pem_off());
}

// Bad arguments and files that cannot be opened have to be caught before the PEM switch and the
// mailbox are used. The unchanged transfer count and the empty command list prove it.
TEST_F(OsaCmds, ReadAndWriteRefuseWhatTheyCannotCarry)
{
    // 400 is hex, 1024 words, one more than a transfer takes. The default read below covers words
    // 0 to 0x3fe, which is 1023.
    EXPECT_EQ(run("osa-read 0 400"), "Usage: osa-read [offset [dwords [file]]]\n");
    EXPECT_EQ(run("osa-write 10"), "Usage: osa-write offset data [data ...]\nAll values in hex!\n");
    // A file that cannot be created ends the command before the module is touched.
    int transfers_before = m->transfers;
    EXPECT_EQ(run("osa-read 0 1 no-such-dir/x"), "");
    EXPECT_EQ(run("osa-sensor no-such-dir/x"), "");
    EXPECT_EQ(m->transfers, transfers_before);
    EXPECT_TRUE(m->commands.empty());
    // The default reads every word the transfer can carry.
    std::string out = run("osa-read");
    EXPECT_TRUE(has(out, "[03fe] ")) << out.substr(0, 200);
    EXPECT_FALSE(has(out, "[03ff] "));
}

TEST_F(OsaCmds, ReadWritesItsLinesToAFileAndTheDumpToTheScreen)
{
    // mkstemp replaces the X's in place, so the name must sit in a writable array. The descriptor
    // is closed at once because the command opens the file by name.
    char path[] = "osa_read_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string out = run(std::string("osa-read 0 2 ") + path);
    EXPECT_TRUE(has(out, "data")) << out;
    EXPECT_FALSE(has(out, "[0000]")) << out;
    FILE *f = fopen(path, "r");
    ASSERT_NE(f, nullptr);
    char text[256] = {};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    unlink(path);
    // The bytes de ad be ef, taken least significant first, make the word efbeadde. Its top bit is
    // set, so the decimal in brackets, printed as a signed number, is negative.
    EXPECT_EQ(std::string(text, n), "[0000] efbeadde (-272716322)\n[0001] efbeadde (-272716322)\n");
}

TEST_F(OsaCmds, EveryCommandButSetAndResetStopsAtARefusedPemSwitch)
{
    m->pem_switch_nack = true;
    // Each line carries enough arguments to pass its command's own check. Without them osa-ex or
    // osa-fill-pem would print its usage and not reach the PEM switch.
    const char *lines[] = {"osa-fun", "osa-wavelength", "osa-read 10 2", "osa-write 10 1", "osa-init", "osa-sysinfo",
                           "osa-ex 1 2", "osa-error", "osa-setres", "osa-sensor", "osa-fill-pem 0",
                           "osa-dump-pem", "osa-sensordata", "osa-fill-dpram", "osa-test-delay"};
    for (const char *line : lines) {
        int transfers_before = m->transfers;
        EXPECT_EQ(run(line), "Unable to enable PEM\n") << line;
        EXPECT_EQ(m->transfers, transfers_before) << line;
    }
    EXPECT_TRUE(m->commands.empty());
}

TEST_F(OsaCmds, AFailedTransferEndsTheCommandWithThePemClosed)
{
    // The window left open would make the next slot's window transfers collide.
    m->ignore_go = true;
    // The same failed transfer gives 0 from osa-sysinfo and -1 from osa-wavelength, so the return
    // code alone does not tell a caller of osa-sysinfo that nothing was read.
    int answer = 0;
    EXPECT_EQ(run("osa-sysinfo", &answer), "");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(m->regs[0], 0);
    EXPECT_EQ(run("osa-wavelength", &answer), "");
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(m->regs[0], 0);
    EXPECT_TRUE(m->commands.empty());
}

TEST_F(OsaCmds, SysinfoPrintsTheBlockFieldByField)
{
    // The system information as 36 host bytes. Two-byte fields have the low byte first: bytes 4
    // and 5, 10 27, print as 2710, and bytes 10 and 11, 00 02, print as 200. Byte 16 is the mode
    // and byte 20 the processing type. Byte 24, fe, is a signed -2, which widens to fffffffe when
    // printed in hex.
    const uint8_t block[] = {0x15, 0x07, 0x02, 0x01, 0x10, 0x27, 0x64, 0x28, 0x05, 0x00, 0x00, 0x02,
                                             0x0a, 0xf0, 0x00, 0x00, 0xa5, 0x00, 0x00, 0x00, 0x0a, 0x03, 0x04, 0x05,
                                             0xfe, 0x01, 0x00, 0x32, 0x01, 0x02, 0x03, 0x04, 0x0a, 0x0b, 0x0c, 0x0d};
    for (uint32_t i = 0; i < sizeof block; i++)
        m->put_host(OSA_INFO_HOST + i, block[i]);
    EXPECT_EQ(run("osa-sysinfo"), "System Info:\n"
                                  "      ucBuildDate: 15\n"
                                  "     ucBuildMonth: 7\n"
                                  "  ucMinorRevision: 2\n"
                                  "  ucMajorRevision: 1\n"
                                  "       usFirstITU: 2710 (1100.00)\n"
                                  " ucChannelSpacing: 64\n"
                                  "   ucChannelCount: 28\n"
                                  "     usFirstPixel: 5\n"
                                  "     usPixelCount: 200\n"
                                  "   ucLowThreshold: a\n"
                                  "  ucHighThreshold: f0\n"
                                  "\nDevice Mode:\n"
                                  "  ucMode: a5 (continuous,no post proc,512px,no auto gane,no L-band,C-band,"
                                  "pins 13-14)\n"
                                  "\nPost Processing:\n"
                                  "         ucProcType: a ( pixel values in dBm,calculate OSNR)\n"
                                  "     ucAverageCount: 3\n"
                                  "        ucThreshold: 4\n"
                                  " ucOSNRAverageCount: 5\n"
                                  "  cWavelengthOffset: fffffffe\n"
                                  "       cPowerOffset: 1\n"
                                  "        cOSNROffset: 0\n"
                                  "   ucChannelSpacing: 32\n"
                                  "\nExposure:\n"
                                  "  ucDeadTime: 1 2 3 4\n"
                                  "  ucExposure: a b c d\n");
    EXPECT_TRUE(pem_off());
}

TEST_F(OsaCmds, SysinfoNamesTheOtherModesAndEveryPostProcessing)
{
    // 0x5a is the complement of 0xa5 in the test above, so every two-way mode name flips, and the
    // top two bits change from 10 (pins 13-14) to 01 (reserved).
    m->put_host(OSA_INFO_HOST + 16, 0x5a);
    // The low six bits each add one name to the list. 0x3f sets them all, while 0x0a in the test
    // above sets bits 1 and 3 and so prints the second and fourth names.
    m->put_host(OSA_INFO_HOST + 20, 0x3f);
    std::string out = run("osa-sysinfo");
    EXPECT_TRUE(has(out, "  ucMode: 5a (single,post proc,256px,auto gain,L-band,no C-band,reserved)\n")) << out;
    EXPECT_TRUE(has(out, "ucProcType: 3f (pixel values in volts,pixel values in dBm,pixel wavelengths,"
                         "calculate OSNR,calculate channel power only,calculate broadband power)\n"))
        << out;
    // Sets just the top two mode bits: 11 selects pins 15-16, the remaining choice. A processing
    // type of 0 must still print its empty brackets.
    m->put_host(OSA_INFO_HOST + 16, 0xc0);
    m->put_host(OSA_INFO_HOST + 20, 0x00);
    out = run("osa-sysinfo");
    EXPECT_TRUE(has(out, "no C-band,pins 15-16)\n")) << out;
    EXPECT_TRUE(has(out, "ucProcType: 0 ()\n")) << out;
}

// Checks the command number and the parameter words that reach the module's mailbox. Parameters
// are hex, and a refused line must not post a command at all.
TEST_F(OsaCmds, MailboxCommandsCarryTheirParametersAsTheProcessorsWords)
{
    int answer = 0;
    EXPECT_EQ(run("osa-ex 1", &answer), "usage: osa-ex <raw dead-time> <raw exposure-time>\nAll values in hex\n");
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(m->commands.empty());

    EXPECT_EQ(run("osa-ex 10 12345678", &answer), "");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(m->commands.back(), 6);
    EXPECT_EQ(m->params, (std::vector<uint32_t>{0x10, 0x12345678}));

    EXPECT_EQ(run("osa-setres 7"), "");
    EXPECT_EQ(m->commands.back(), 5);
    EXPECT_EQ(m->params, std::vector<uint32_t>{7});
    // With no argument the command still sends one parameter word, a zero.
    run("osa-setres");
    EXPECT_EQ(m->params, std::vector<uint32_t>{0});

    // Starts from scan kind 2, so that the 4 found afterwards can have come from the command
    // alone.
    m->scan_kind = 2;
    m->write_info();
    EXPECT_EQ(run("osa-wavelength", &answer), "");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(m->commands.back(), 9);
    EXPECT_EQ(m->scan_kind, 4);
    EXPECT_TRUE(pem_off());
}

// Words 160 to 175 are a0 to af in hex, one line each. Exactly 16 newlines means that nothing else
// is printed.
TEST_F(OsaCmds, InitPrintsTheReplyWords160To175)
{
    std::string out = run("osa-init");
    EXPECT_EQ(out.rfind("[00a0] 5a0000a0 (1509949600)\n[00a1] 5a0000a1 (1509949601)\n", 0), 0u) << out;
    EXPECT_TRUE(has(out, "[00af] 5a0000af (1509949615)\n")) << out;
    EXPECT_EQ(osa_count(out, "\n"), 16);
    EXPECT_EQ(m->commands, std::vector<uint8_t>{1});
    EXPECT_TRUE(pem_off());
}

TEST_F(OsaCmds, ErrorNamesTheBitsOfTheErrorWord)
{
    struct error_case {
        uint32_t word;
        const char *first_line;
    };
    // Bit 4 is the acquisition error, and bits 5 and 6 hold the firmware upgrade number: 0x70
    // gives 3 plus the acquisition error, and 0x20 gives 1. Bit 0 has no name, so 0x01 prints the
    // number alone.
    const error_case cases[] = {
        {0, "Error (0): no news is good news, I always say!\n"},
        {0x10, "Error (10): Acquisition Error!\n"},
        {0x70, "Error (70): Firmware upgrade error: 3 Acquisition Error!\n"},
        {0x20, "Error (20): Firmware upgrade error: 1 \n"},
        {0x01, "Error (1): \n"},
    };
    m->channel_detect[0] = 0xc1;
    m->channel_detect[15] = 0xd2;
    for (const auto &c : cases) {
        m->error_word = c.word;
        m->write_bench();
        std::string out = run("osa-error");
        EXPECT_EQ(out.rfind(c.first_line, 0), 0u) << out;
        EXPECT_TRUE(has(out, "Channel Detect")) << out;
        EXPECT_TRUE(has(out, "c1 ")) << out;
        EXPECT_TRUE(has(out, "d2")) << out;
        EXPECT_TRUE(pem_off());
    }
}

// Both commands print the same packet, but osa-sensor asks the processor for it with command 22,
// while osa-sensordata reads what already lies in the dpram. That is why one command is recorded
// after both have run. The readings are the raw words in decimal: 0x1234 is 4660 and 0x0102 is
// 258.
TEST_F(OsaCmds, SensorPacketByCommandAndFromTheDpram)
{
    m->acquisitions = 3;
    m->data_info = 0x41;
    m->sensor_reading = 0x1234;
    m->case_reading = 0x0102;
    m->write_bench();
    const std::string packet = "IOPACKET_SENSOR:\n ucAcquisitionCount: 3\n ucDataInfo 0x41\n"
                               " ucSensorTemp 4660.00\n ucCaseTemp 258.00\n";
    EXPECT_EQ(run("osa-sensordata"), packet);
    EXPECT_EQ(run("osa-sensor"), packet);
    EXPECT_EQ(m->commands, std::vector<uint8_t>{22});
    EXPECT_TRUE(pem_off());

    // A packet carrying another id must be refused by both commands instead of being printed as
    // sensor data.
    m->sensor_id = 30;
    m->write_bench();
    EXPECT_EQ(run("osa-sensor"), "not IOPACKET_SENSOR?!\n");
    EXPECT_EQ(run("osa-sensordata"), "not IOPACKET_SENSOR?!\n");
}

TEST_F(OsaCmds, PemAndDpramFills)
{
    EXPECT_EQ(run("osa-fill-pem"), "Usage: osa-fill-pem byte\n");
    EXPECT_EQ(run("osa-fill-pem a5"), "");
    EXPECT_TRUE(std::all_of(m->pem.begin(), m->pem.end(), [](uint8_t b) { return b == 0xa5; }));
    EXPECT_TRUE(pem_off());
    std::string out = run("osa-dump-pem");
    EXPECT_TRUE(has(out, "PEM")) << out.substr(0, 200);
    EXPECT_TRUE(has(out, "a5 a5 a5 a5")) << out.substr(0, 200);
    EXPECT_TRUE(pem_off());

    EXPECT_EQ(run("osa-fill-dpram 5a"), "");
    // The fill covers bytes 1024 to 3071. The bytes on either side, 1023 and 3072, must keep their
    // zeros. With no argument the fill byte is 0.
    EXPECT_TRUE(std::all_of(m->dpram.begin() + 1024, m->dpram.begin() + 3072, [](uint8_t b) { return b == 0x5a; }));
    EXPECT_EQ(m->dpram[1023], 0);
    EXPECT_EQ(m->dpram[3072], 0);
    run("osa-fill-dpram");
    EXPECT_TRUE(std::all_of(m->dpram.begin() + 1024, m->dpram.begin() + 3072, [](uint8_t b) { return b == 0; }));
}

TEST_F(OsaCmds, FunListsThePeaksAndTheChannels)
{
    std::string out = run("osa-fun");
    // One line for each peak in the model's spectrum and one for each channel. The casts match the
    // int that osa_count returns.
    EXPECT_EQ(osa_count(out, " nm : "), static_cast<int>(m->spectrum.size())) << out;
    EXPECT_EQ(osa_count(out, "Channel "), static_cast<int>(m->channel_count)) << out;
    EXPECT_TRUE(has(out, " GHz (measured peak @ ")) << out;
    EXPECT_TRUE(has(out, ") -20.00 dBm 25.00 OSNR\n")) << out;
    EXPECT_TRUE(has(out, " nm : -30.00 dBm\n")) << out;
    EXPECT_TRUE(pem_off());
}

TEST_F(OsaCmds, ResetRestartsTheProcessor)
{
    int before = m->resets;
    EXPECT_EQ(run("osa-reset"), "");
    EXPECT_EQ(m->resets, before + 1);
}

TEST_F(OsaCmds, TestDelayRefusesAModuleThatBootedBadly)
{
    // 0 makes the watchdog fail at boot and -1 turns that failure off again, so the second run
    // gets as far as the stuck handshake.
    m->watchdog_after = 0;
    EXPECT_EQ(run("osa-test-delay"), "failed boot watchdog\n");
    EXPECT_EQ(m->error_bits, 0);
    m->watchdog_after = -1;
    m->handshake_stuck = true;
    EXPECT_EQ(run("osa-test-delay"), "failed boot handshake\n");
    // The arguments are checked before the module is looked at: the handshake is still stuck, yet
    // the usage line is printed.
    EXPECT_EQ(run("osa-test-delay x"), "Usage: osa-test-delay\n");
}

TEST_F(OsaCmds, TestDelayCountsAWatchdogFailureAndStopsOnTheStopFlag)
{
    // A fixed seed makes the sequence from rand() the same on every run.
    srand(7);
    m->watchdog_after = 2;
    int sanity_reads = 0;
    // The operator stops the test during its 20th operation's last check.
    m->on_transfer = [&sanity_reads](uint32_t word, uint32_t words, bool to_dpram) {
        if (!to_dpram && word == 0 && words == 4 && ++sanity_reads == 20)
            kill(getpid(), SIGINT);
    };
    std::string out = run("osa-test-delay");
    m->on_transfer = nullptr;
    EXPECT_EQ(osa_count(out, "tot: "), 20) << out;
    // The output ends in a newline, so the search for the previous one starts a character before
    // it. If there is none, the single line is taken from position 0.
    size_t last = out.rfind('\n', out.size() - 2);
    std::string final_line = out.substr(last == std::string::npos ? 0 : last + 1);
    // Failures stand before the slash and operations after it. The one watchdog failure must
    // appear in exactly one of the four w counters of the last line.
    EXPECT_TRUE(has(final_line, "tot: 1/20\n")) << out;
    EXPECT_EQ(osa_count(final_line, " w1 "), 1) << final_line;
    EXPECT_EQ(osa_count(final_line, " w0 "), 3) << final_line;
    EXPECT_TRUE(pem_off());
    EXPECT_EQ(m->error_bits, 0);
}

}  // namespace
