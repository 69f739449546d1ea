// The qcx-10g-mr group in-process against the cross-connect chassis with a
// 10G multirate carrier card in slot 3, on the manual clock: the hub's
// register and window traffic, the EDC EEPROMs the hub reaches, and the
// texts printed.
#include "rigsh/i2c.h"
#include "rigsh/qcx-10g-mr.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/modules/hd_lqd_proxy.h"
#include "simhw/simhw.h"
#include "testsupport/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs the EDC commands of a 10G multirate card as typed lines and checks the answer, the printed
// text, the register traffic and the EEPROM contents. mr_run() splits a line into arguments and
// captures the output, mr_srec() and mr_put() make image files, and mr_xfers() gives the log
// without the busy polls. The fixture builds a chassis for each test, starts the manual clock,
// fetches the card's proxy and clears the log last, so a test sees just its own traffic. Tests
// reach into the proxy to preset cells or make the hub fail.
const i2c_driver *const mr_drivers[] = {&i2c_sim_driver, nullptr};
constexpr uint32_t MR_SLOT = 3;
constexpr uint32_t MR_PORT = 2;
// Log entries read as device in hex, offset in decimal, byte count, then any written bytes in hex.
// This one is the busy poll, a one-byte read at offset 93.
constexpr const char *MR_STATUS_READ = "60 93 1";

// card_model is pasted in right after the revision number, so it must be empty or start with a
// comma and hold complete JSON members.
std::string mr_chassis(const char *card_model)
{
    return std::string(R"({"chassis": {"kind": "zbt", "board_id": 385, "revision": 1, "slots": 4},
        "management_slot": 4, "slots": [{"slot": 3, "board_id": 592, "revision": 1)") +
           card_model + "}]}";
}

struct mr_ran {
    int answer;
    std::string out;
};

// Splits at spaces and drops empty words; there is no quoting. The argument pointers go straight
// into the strings of words, which must stay unchanged until rigsh_parse() is back.
mr_ran mr_run(const std::string &line)
{
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int answer = rigsh_parse(static_cast<int>(words.size()), argv.data());
    fflush(stdout);
    return {answer, testing::internal::GetCapturedStdout()};
}

// The pattern repeats only after 256 bytes, so neighbouring 0x80 blocks differ: byte 0 is 03 and
// byte 0x80 is 83. A swapped or repeated block shows in holds_image().
uint8_t mr_byte(size_t i)
{
    return static_cast<uint8_t>(i * 7 + 3);
}

// An S-record image of n bytes (a multiple of 16), with a header record.
std::string mr_srec(size_t n)
{
    std::string s = "S0030000FC\n";
    for (size_t a = 0; a < n; a += 16) {
        char line[64];
        // The count byte 0x15 is 21: four address bytes, 16 data bytes and the checksum. It
        // belongs to the sum itself.
        unsigned sum = 0x15 + ((a >> 24) & 0xFF) + ((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF);
        int at = snprintf(line, sizeof line, "S315%08zX", a);
        for (size_t i = 0; i < 16; i++) {
            sum += mr_byte(a + i);
            at += snprintf(line + at, sizeof line - static_cast<size_t>(at), "%02X", mr_byte(a + i));
        }
        // The checksum is the low byte of the inverted sum. For address 0 the data adds up to
        // 0x378, with 0x15 that is 0x38D, and the record ends in 72.
        snprintf(line + at, sizeof line - static_cast<size_t>(at), "%02X\n", ~sum & 0xFF);
        s += line;
    }
    return s + "S70500000000FA\n";
}

// The temporary stream closes at the end of the statement, so the file is complete before the next
// command opens it.
void mr_put(const std::string &name, const std::string &text)
{
    std::ofstream(name, std::ios::binary) << text;
}

// The transfers of the log but the status reads.
std::vector<std::string> mr_xfers(void)
{
    std::vector<std::string> out;
    // Polls are dropped because their number is not part of the sequence under test. Tests that
    // need them read the full log.
    for (const std::string &t : kit_shell::transfers(kit_shell::PLAIN))
        if (t != MR_STATUS_READ)
            out.push_back(t);
    return out;
}

long mr_count(const std::vector<std::string> &log, const std::string &what)
{
    return std::count(log.begin(), log.end(), what);
}

class Qcx10gMr : public testing::Test {
protected:
    void SetUp() override { build(""); }
    void TearDown() override { finish(); }

    void build(const char *card_model)
    {
        finish();
        sim_begin();
        sim_chassis_desc d;
        std::string error;
        ASSERT_EQ(sim_chassis_parse(mr_chassis(card_model), &d, &error), 0) << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        ASSERT_TRUE(unplaced.empty()) << unplaced[0];
        ASSERT_EQ(i2c_probe(mr_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        // Keeps progress lines such as "please wait" out of the output, so tests can compare the
        // whole text.
        debug_print = 0;
        rigsh_register_all();
        timespec tod{1000000, 0}, mono{5000, 0};
        clock_manual_start(&tod, &mono);
        started = true;
        // The clear below wipes this command's traffic. It leaves slot 3 unselected, so a test's
        // first command still logs 60 2 1 [03].
        mr_run("zbt-init");
        proxy = sim_hd_lqd_card_proxy(MR_SLOT);
        ASSERT_NE(proxy, nullptr);
        sim_log_clear();
    }
    void finish(void)
    {
        if (clock_manual_running())
            clock_manual_stop();
        if (started)
            kit_shell::end();
        started = false;
        debug_print = 1;
    }

    // Hands out a reference, so tests change cells in place. The port counts from 1, and
    // proxy->edc must not be null.
    std::vector<uint8_t> &eeprom(uint32_t port) { return proxy->edc->eeprom[port - 1]; }
    // Whether the port's EEPROM holds the first n image bytes, each group
    // of four reversed, and is erased after them.
    bool holds_image(uint32_t port, size_t n)
    {
        // Index i ^ 3 mirrors within a group of four: image byte 0 sits in cell 3, byte 1 in cell
        // 2, byte 4 in cell 7. So n has to be a multiple of four and less than the EEPROM's size.
        for (size_t i = 0; i < n; i++)
            if (eeprom(port)[i ^ 3] != mr_byte(i))
                return false;
        return eeprom(port)[n] == 0xFF;
    }

    testsupport::in_temp_dir here;
    sim_hd_lqd_proxy *proxy = nullptr;
    bool started = false;
};

// ---- reading ------------------------------------------------------------------------------------

TEST_F(Qcx10gMr, AReadNeverCrossesAnEepromPage)
{
    for (uint32_t i = 0; i < 0x100; i++)
        eeprom(MR_PORT)[i] = static_cast<uint8_t>(0xF0 ^ i);
    mr_ran r = mr_run("qcx-10g-mr-edc-read 1.3.2 7c 10");
    EXPECT_EQ(r.answer, 0);
    // 0x10 bytes from 0x7c would pass 0x80, so the read is split into 4 and 12 bytes. Each part
    // sends the offset's high and low byte, the length, a1 and the start, then reads the window at
    // 128 plus the offset within the page: 128 + 0x7c = 252, then 128.
    EXPECT_EQ(mr_xfers(), (std::vector<std::string>{"60 2 1 [03]", "60 89 1 [00]", "60 90 1 [7c]", "60 91 1 [04]",
                                                    "60 92 1 [a1]", "60 99 1 [16]", "60 252 4", "60 89 1 [00]",
                                                    "60 90 1 [80]", "60 91 1 [0c]", "60 92 1 [a1]", "60 99 1 [16]",
                                                    "60 128 12"}));
    // Every command and every start is followed by a busy check.
    EXPECT_GE(mr_count(kit_shell::transfers(kit_shell::PLAIN), MR_STATUS_READ), 4);
    EXPECT_TRUE(kit_shell::has(r.out, "read")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "8c 8d 8e 8f 70 71")) << r.out;  // 0x7c.. then 0x80..
}

TEST_F(Qcx10gMr, ReadLengthsAndOffsets)
{
    mr_ran r = mr_run("qcx-10g-mr-edc-read 1.3.2 0 100");
    EXPECT_EQ(r.answer, 0);
    std::vector<std::string> x = mr_xfers();
    EXPECT_EQ(mr_count(x, "60 128 128"), 2);
    EXPECT_EQ(mr_count(x, "60 90 1 [80]"), 1);

    sim_log_clear();
    r = mr_run("qcx-10g-mr-edc-read 1.3.2");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(mr_count(mr_xfers(), "60 128 128"), 1) << "0x80 bytes by default";

    // These lines fail their argument check before any register is written. The length limit
    // shrinks with the offset: at ffff one byte is left before 0x10000, so 2 is refused as not
    // 1-1.
    struct bad_case {
        const char *line;
        const char *out;
    } bad[] = {
        {"qcx-10g-mr-edc-read 1.3.2 0 0", "qcx-10g-mr-edc-read: len '0' is not 1-10000 (hexadecimal)"},
        {"qcx-10g-mr-edc-read 1.3.2 0 -1", "qcx-10g-mr-edc-read: len '-1' is not 1-10000 (hexadecimal)"},
        {"qcx-10g-mr-edc-read 1.3.2 ffff 2",
         "qcx-10g-mr-edc-read: len '2' is not 1-1 (hexadecimal) (the window ends at 0x10000)\n"},
        {"qcx-10g-mr-edc-read 1.3.2 10000", "qcx-10g-mr-edc-read: offset '10000' is not 0-ffff (hexadecimal)\n"},
        {"qcx-10g-mr-edc-read", "usage: qcx-10g-mr-edc-read <EDC-LOC> [<offset> [<len>]]\n"},
        {"qcx-10g-mr-edc-write 1.3.2", "usage: qcx-10g-mr-edc-write <EDC-LOC> <file>\n"},
        {"qcx-10g-mr-edc-verify 1.3.2", "usage: qcx-10g-mr-edc-verify <EDC-LOC> <file>\n"},
        {"qcx-10g-mr-edc-clear", "usage: qcx-10g-mr-edc-clear <EDC-LOC>\n"},
    };
    for (const bad_case &c : bad) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        r = mr_run(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_TRUE(kit_shell::has(r.out, c.out)) << r.out;
        EXPECT_TRUE(mr_xfers().empty());
    }
    // The last page of the EEPROM is still readable.
    r = mr_run("qcx-10g-mr-edc-read 1.3.2 fffe 2");
    // fffe plus 2 is exactly 0x10000, the highest end the length check lets through.
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "read")) << r.out;
}

TEST_F(Qcx10gMr, LocationsWithoutAValidEdcAreRefused)
{
    mr_put("img.s", mr_srec(0x20));
    // Slot 259 is the telling case: cut to eight bits it would be 3, the slot that holds the card,
    // so the range check has to see the full number.
    struct loc_case {
        const char *line;
        int answer;
        const char *out;
    } cases[] = {
        {"qcx-10g-mr-edc-read 1.3", -1, "EDC-LOC '1.3' is not 1.slot.port\n"},
        {"qcx-10g-mr-edc-read 1.3.0", -1, "EDC-LOC '1.3.0': port 0 is not 1-18\n"},
        {"qcx-10g-mr-edc-write 1.3 img.s", -1, "EDC-LOC '1.3' is not 1.slot.port\n"},
        {"qcx-10g-mr-edc-read 1.3.19", -1, "EDC-LOC '1.3.19': port 19 is not 1-18\n"},
        {"qcx-10g-mr-edc-write 1.3.19 img.s", -1, "EDC-LOC '1.3.19': port 19 is not 1-18\n"},
        {"qcx-10g-mr-edc-clear 1.3.19", -1, "EDC-LOC '1.3.19': port 19 is not 1-18\n"},
        {"qcx-10g-mr-edc-read 2.3.1", -1, "EDC-LOC '2.3.1' is not 1.slot.port\n"},
        // A slot past the chassis does not wrap onto another slot's EEPROM.
        {"qcx-10g-mr-edc-clear 1.259.2", -1, "EDC-LOC '1.259.2': slot 259 is not 1-8\n"},
        {"qcx-10g-mr-edc-write 1.9.2 img.s", -1, "EDC-LOC '1.9.2': slot 9 is not 1-8\n"},
        {"qcx-10g-mr-edc-read 1.0x3.2", -1, "EDC-LOC '1.0x3.2' is not 1.slot.port\n"},
    };
    for (const loc_case &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        mr_ran r = mr_run(c.line);
        EXPECT_EQ(r.answer, c.answer);
        EXPECT_TRUE(kit_shell::has(r.out, c.out)) << r.out;
        EXPECT_TRUE(mr_xfers().empty());
    }
    for (uint32_t p = 1; p <= SIM_EDC_PORTS; p++)
        EXPECT_EQ(eeprom(p)[0], 0xFF);
}

// ---- writing, clearing, verifying ---------------------------------------------------------------

TEST_F(Qcx10gMr, WriteProgramsTheImageInBlocksAndVerifyAgrees)
{
    mr_put("img.s", mr_srec(0x100));
    mr_ran r = mr_run("qcx-10g-mr-edc-write 1.3.2 img.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "1.3.2: Writing file 'img.s' to EDC completed with no errors!\n");
    EXPECT_TRUE(holds_image(MR_PORT, 0x100));
    EXPECT_EQ(eeprom(MR_PORT + 1)[0], 0xFF) << "the other ports untouched";

    // Two blocks and no third: each window write, its registers, the start
    // and a busy check after it.
    std::vector<std::string> all = kit_shell::transfers(kit_shell::PLAIN);
    EXPECT_EQ(mr_count(all, "60 99 1 [16]"), 2);
    std::vector<std::string> starts;
    // Reduces the log to the order that matters: window writes lose their data, register writes
    // keep it.
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].rfind("60 128 128", 0) == 0)
            starts.push_back("window");
        if (all[i].rfind("60 89 1", 0) == 0 || all[i].rfind("60 90 1", 0) == 0 || all[i].rfind("60 91 1", 0) == 0 ||
            all[i].rfind("60 92 1", 0) == 0)
            starts.push_back(all[i]);
        if (all[i] == "60 99 1 [16]") {
            starts.push_back(all[i]);
            // Guards the look at the next entry, as a start could be the last one logged.
            ASSERT_LT(i + 1, all.size());
            EXPECT_EQ(all[i + 1], MR_STATUS_READ) << "a busy check after the start";
        }
    }
    // A write fills the window first and sets the registers after it. The closing length of 00 is
    // what remains of 0x100 after two blocks of 0x80; no window write or start follows it, so the
    // hub runs twice.
    EXPECT_EQ(starts, (std::vector<std::string>{"window", "60 89 1 [00]", "60 90 1 [00]", "60 91 1 [80]",
                                                "60 92 1 [a0]", "60 99 1 [16]", "window", "60 89 1 [00]",
                                                "60 90 1 [80]", "60 91 1 [80]", "60 92 1 [a0]", "60 99 1 [16]",
                                                "60 91 1 [00]"}));
    EXPECT_EQ(proxy->edc->transfers, 2u);

    r = mr_run("qcx-10g-mr-edc-verify 1.3.2 img.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "1.3.2: file: 'img.s' verification - OK\n");

    // One flipped bit within the image is enough to fail. The answer stays 0 either way, so only
    // the text tells the result.
    eeprom(MR_PORT)[0x93] ^= 0x01;
    r = mr_run("qcx-10g-mr-edc-verify 1.3.2 img.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "\n1.3.2: file: 'img.s' verification - FAILED\n");
    r = mr_run("qcx-10g-mr-edc-verify 1.3.5 img.s");
    EXPECT_EQ(r.out, "\n1.3.5: file: 'img.s' verification - FAILED\n") << "another port's erased EEPROM";
}

TEST_F(Qcx10gMr, ALastPartialBlockSendsItsSize)
{
    mr_put("img.s", mr_srec(0x90));
    debug_print = 1;
    mr_ran r = mr_run("qcx-10g-mr-edc-write 1.3.18 img.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "1.3.18: Writing file 'img.s' - please wait\n")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "1.3.18: Writing file 'img.s' to EDC completed with no errors!\n")) << r.out;
    EXPECT_TRUE(holds_image(18, 0x90));
    std::vector<std::string> x = mr_xfers();
    // The start value changes with the port: 16 for port 2 and 26 for port 18, both 0x14 plus the
    // port.
    EXPECT_EQ(mr_count(x, "60 99 1 [26]"), 2);
    EXPECT_EQ(mr_count(x, "60 91 1 [10]"), 2) << "before the window write, and with the address";
    EXPECT_TRUE(std::any_of(x.begin(), x.end(), [](const std::string &t) { return t.rfind("60 128 16 [", 0) == 0; }))
        << "the last block's 16 bytes";

    r = mr_run("qcx-10g-mr-edc-verify 1.3.18 img.s");
    EXPECT_TRUE(kit_shell::has(r.out, "1.3.18: Verifying file 'img.s' - please wait\n")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "1.3.18: file: 'img.s' verification - OK\n")) << r.out;
}

TEST_F(Qcx10gMr, ClearWritesZerosOver64000Bytes)
{
    // Needs no image file, though the text names one called clear. 64000 bytes in blocks of 0x80
    // make 500 transfers, and cell 64000 is the first one left erased.
    mr_ran r = mr_run("qcx-10g-mr-edc-clear 1.3.2");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "1.3.2: Writing file 'clear' to EDC completed with no errors!\n");
    EXPECT_EQ(proxy->edc->transfers, 500u);
    std::vector<std::string> x = mr_xfers();
    EXPECT_TRUE(
        std::all_of(eeprom(MR_PORT).begin(), eeprom(MR_PORT).begin() + 64000, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(eeprom(MR_PORT)[64000], 0xFF);
    EXPECT_EQ(x.back(), "60 99 1 [16]");
}

TEST_F(Qcx10gMr, ImageFilesThatCannotBeWritten)
{
    mr_put("bad.s", "X not an image\n");
    // One 16-byte record too long: 0x10010 is 65552 bytes against the EEPROM's 65536.
    mr_put("big.s", mr_srec(0x10010));
    struct file_case {
        const char *line;
        const char *out;
    } cases[] = {
        {"qcx-10g-mr-edc-write 1.3.2 nofile", "fopen: ./nofile No such file or directory\n"},
        {"qcx-10g-mr-edc-verify 1.3.2 nofile", "fopen: ./nofile No such file or directory\n"},
        {"qcx-10g-mr-edc-write 1.3.2 bad.s", "1.3.2: bad.s is not the right format.\n"},
        {"qcx-10g-mr-edc-verify 1.3.2 bad.s", "1.3.2: bad.s is not the right format.\n"},
        {"qcx-10g-mr-edc-write 1.3.2 big.s", "1.3.2: big.s holds 65552 bytes, more than the EDC EEPROM's 65536\n"},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        mr_ran r = mr_run(c.line);
        // Unlike a bad location, a bad file still answers 0.
        EXPECT_EQ(r.answer, 0);
        EXPECT_EQ(r.out, c.out);
        std::vector<std::string> x = mr_xfers();
        EXPECT_EQ(mr_count(x, "60 99 1 [16]"), 0);
    }
    EXPECT_EQ(eeprom(MR_PORT)[0], 0xFF);
}

// ---- a hub that fails -------------------------------------------------------------------------

TEST_F(Qcx10gMr, AHubStuckBusyTimesOutAfterTenSeconds)
{
    proxy->edc->stuck_busy = true;
    timespec before{}, after{};
    // Both stamps come from the manual clock, so the wait is the time that passed on it. Only
    // whole seconds are compared, hence the range of 10 to 11.
    clock_monotonic(&before);
    mr_ran r = mr_run("qcx-10g-mr-edc-read 1.3.2 0 10");
    clock_monotonic(&after);
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "qcx_10g_mr_edc_check_busy: No response from EDC PEM - Time out\n"
                     "qcx_10g_mr_edc_read_chunk: Problem with EDC PEM can't continue\n");
    const long waited = after.tv_sec - before.tv_sec;
    EXPECT_GE(waited, 10);
    EXPECT_LE(waited, 11);
    EXPECT_EQ(proxy->transfers, 0u) << "never started";

    mr_put("img.s", mr_srec(0x100));
    r = mr_run("qcx-10g-mr-edc-write 1.3.2 img.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "qcx_10g_mr_edc_check_busy: No response from EDC PEM - Time out\n"
                     "qcx_10g_mr_edc_write_chunk: Problem while writing to EDC can't continue\n");
    EXPECT_EQ(qcx_10g_mr_edc_check_busy(0), 0xFF);
}

TEST_F(Qcx10gMr, AHubBusyAfterTheStartEndsTheTransfer)
{
    mr_put("img.s", mr_srec(0x100));
    // The checks pass until a start goes out. The first block's start leaves the hub busy, so the
    // second block of the 0x100 bytes must not go into the window.
    proxy->edc->stuck_after_start = true;
    mr_ran r = mr_run("qcx-10g-mr-edc-write 1.3.2 img.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "qcx_10g_mr_edc_check_busy: No response from EDC PEM - Time out\n"
                     "qcx_10g_mr_edc_write_chunk: Problem while writing to EDC can't continue\n");
    EXPECT_EQ(proxy->edc->transfers, 1u) << "no second block over the window";
    EXPECT_EQ(proxy->transfers, 1u);

    // Lets the read pass its check before the start, so that it fails at the one after it, which
    // has a different message.
    proxy->edc->started = false;
    r = mr_run("qcx-10g-mr-edc-read 1.3.2 0 10");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "qcx_10g_mr_edc_check_busy: No response from EDC PEM - Time out\n"
                     "qcx_10g_mr_edc_read_chunk: Problem while reading from EDC can't continue\n");
}

TEST_F(Qcx10gMr, AShortWindowTransferEndsTheCommand)
{
    proxy->edc->short_window = true;
    mr_ran r = mr_run("qcx-10g-mr-edc-read 1.3.2 0 10");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "qcx_10g_mr_edc_read_chunk: Error: can't read from EDC\n");
    mr_put("img.s", mr_srec(0x20));
    r = mr_run("qcx-10g-mr-edc-write 1.3.2 img.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "qcx_10g_mr_edc_write_chunk: Error: can't write to EDC\n");
    // The order of steps explains the count: a read starts the hub before it fetches the window,
    // while a write fills the window before it starts, so it fails ahead of any start.
    EXPECT_EQ(mr_count(mr_xfers(), "60 99 1 [16]"), 1) << "only the read's";
    // The verify's failed read shows as a difference.
    r = mr_run("qcx-10g-mr-edc-verify 1.3.2 img.s");
    EXPECT_TRUE(kit_shell::has(r.out, "\n1.3.2: file: 'img.s' verification - FAILED\n")) << r.out;
}

TEST_F(Qcx10gMr, ACardWithoutEdcEepromsFailsTheVerify)
{
    // Rebuilds with a card that has no EEPROMs, so eeprom() cannot be used from here on. The
    // leading comma joins the model to the slot's other members.
    build(R"(, "model": {"name": "hd_lqd_sfp_card", "edc": 0})");
    ASSERT_EQ(proxy->edc, nullptr);
    mr_put("img.s", mr_srec(0x20));
    mr_ran r = mr_run("qcx-10g-mr-edc-verify 1.3.2 img.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "verification - FAILED")) << r.out;
}

}  // namespace
