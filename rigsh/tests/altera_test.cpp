// The altera group in-process against the altera module model: what each
// command prints, which device it addresses, and what it left in the
// model's flash, FAT and control page.
#include "rigsh/altera.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "libtagtree/tagtree.h"
#include "sbtd/firmware/loader-altera.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "simhw/modules/altera.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "tempdir.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The comma operator runs sim_private_ipc() while the file's globals are initialised, so before
// main starts a test, and gives the bool its value. SetUp names the variable only to count as a
// use.
const bool altera_own_ipc = (sim_private_ipc(), true);
// The list i2c_probe walks in SetUp, ended by a null entry. The simulator's driver is its sole
// candidate, so the probe has no other bus to settle on.
const i2c_driver *const altera_drivers[] = {&i2c_sim_driver, nullptr};

// The record as the shell starts with it, before any test touched it.
const altera_loader altera_initial = rigsh_altera;

// A slot's device id is the slot number plus 0x1F: slot 2 gives 0x21, slot 4 gives 0x23 and the
// slot 6 that SetUp leaves empty gives 0x25.
constexpr uint32_t ALT_SLOT = 2;       // device 0x21, the record's default
constexpr uint32_t ALT_SLOT4 = 4;      // device 0x23
constexpr uint32_t ALT_EMPTY_DEV = 0x25;
constexpr uint32_t ALT_PAGE = 256;
constexpr uint32_t ALT_SECTOR = 0x10000;
// The FAT page and the control page after it share the last of the 128 sectors, 0x7F, so erasing
// that sector clears both.
constexpr uint32_t ALT_FAT = 0x7F0000;
constexpr uint32_t ALT_CONTROL = 0x7F0100;
constexpr uint32_t ALT_MAX_IMAGE = 31 * ALT_SECTOR;
constexpr int32_t ALT_REG_CONTROL_CMD = 138;
constexpr uint8_t ALT_CMD_ERASE = 4;

using alt_bytes = std::vector<uint8_t>;

alt_bytes alt_pattern(size_t n, uint32_t seed)
{
    alt_bytes b(n);
    uint32_t x = seed;
    for (uint8_t &c : b) {
        x = x * 1103515245u + 12345u;
        // The generator wraps modulo 2^32, where the low bits repeat after few steps, so the byte
        // comes from bits 16-23. The same seed gives the same bytes on each run, and different
        // seeds keep two files apart.
        c = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

uint8_t alt_sum(const uint8_t *p, size_t n)
{
    // The sum is kept modulo 256: bytes 0xFF and 0x02 give 0x01. An empty range gives 0, and so
    // does a range of zeros, which the tests with sparse files count on.
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++)
        s = static_cast<uint8_t>(s + p[i]);
    return s;
}

uint32_t alt_be32(const uint8_t *p)
{
    // The top byte is widened before its shift because a value of 0x80 or more, moved up by 24 as
    // an int, would reach the sign bit. Bytes 00 00 13 88 give 5000.
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// An image area as altera-prog lays a raw file out: data, sum, 0x01, zeros
// to the page, then the metadata record (version empty, the file's name,
// no checksum, its sum) in a page of zeros.
alt_bytes alt_raw_area(const alt_bytes &data, const std::string &name)
{
    alt_bytes area = data;
    area.push_back(alt_sum(data.data(), data.size()));
    area.push_back(0x01);
    // Rounds up to whole pages after the sum and the 0x01 are in: 3000 bytes become 3002 and then
    // 3072, twelve pages. The metadata page makes that 3328. Padding before those two bytes went
    // in would give a wrong size when the data ends near a page's end.
    area.resize((area.size() + ALT_PAGE - 1) / ALT_PAGE * ALT_PAGE, 0);
    alt_bytes meta(ALT_PAGE, 0);
    // The name starts at byte 8, after the empty version, and must stay within 36 bytes to end
    // before the sum at byte 44. Nothing here checks the length.
    std::copy(name.begin(), name.end(), meta.begin() + 8);
    // Taken after the name is in place, since it covers bytes 0-43. The rest of the page stays
    // zero and outside the sum.
    meta[44] = alt_sum(meta.data(), 44);
    area.insert(area.end(), meta.begin(), meta.end());
    return area;
}

void alt_write_file(const std::string &path, const alt_bytes &b)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // command run next finds the whole file. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
}

// A file of n bytes without writing them (a hole).
void alt_sized_file(const std::string &path, off_t n)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing an empty file this way makes it read as zeros, so its checksum is 0 whatever n is. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(ftruncate(fd, n), 0);
    close(fd);
}

std::string alt_run(const std::string &line, int *answer = nullptr, std::string *err = nullptr)
{
    // rigsh_split takes a writable, zero-terminated buffer, so the line is copied. The copy has to
    // live until rigsh_parse returns, because the words are handed on as pointers.
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    char *words[RIGSH_MAX_WORDS + 1];
    int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = rigsh_parse(n, words);
    fflush(stdout);
    // Ended even when the caller did not ask for the text: gtest allows one capture of a stream at
    // a time, so one left open would stop the next alt_run. What a command writes to standard
    // error is dropped unless err is given.
    std::string e = testing::internal::GetCapturedStderr();
    if (err)
        *err = e;
    if (answer)
        *answer = r;
    return testing::internal::GetCapturedStdout();
}

using kit_shell::has;

// The devices the I2C transfers of the log addressed, each once in order.
std::vector<uint32_t> alt_devices(void)
{
    std::vector<uint32_t> out;
    // A device is left out only when it repeats the one taken just before it. Transfers to 0x21,
    // 0x21, 0x23, 0x21 give {0x21, 0x23, 0x21}, so a command that strays to another device and
    // comes back shows it.
    for (const auto &e : sim_log())
        if (e.kind == 'I' && (out.empty() || out.back() != e.dev))
            out.push_back(e.dev);
    return out;
}

// The erase commands the log shows, as the sector offsets written before
// each.
std::vector<uint32_t> alt_erases(uint32_t dev)
{
    std::vector<uint32_t> out;
    uint32_t offset = 0;
    for (const auto &e : sim_log()) {
        // Reads are skipped along with other devices' traffic, so polling a register between the
        // address and the command does not disturb the pairing below.
        if (e.kind != 'I' || e.dev != dev || !(e.flags & I2C_F_WRITE))
            continue;
        // The address is a four-byte big-endian write to register 132 and is held until the next
        // one. Bytes 00 03 00 00 give 0x30000, the start of sector 3.
        if (e.offset == 132 && e.bytes.size() == 4)
            offset = alt_be32(e.bytes.data());
        // The erase takes the address last seen, which is why the log has to be walked in order. A
        // second command without a new address lists the same sector again, so a repeated erase is
        // not hidden.
        if (e.offset == ALT_REG_CONTROL_CMD && e.bytes.size() == 1 && e.bytes[0] == ALT_CMD_ERASE)
            out.push_back(offset);
    }
    return out;
}

// Raises the operator's stop at the reboot it counts to.
struct alt_stopping_block : sim_altera_block {
    // Compared only after the reboot count has changed, so the default 0 means no stop.
    int stop_at = 0;
    alt_stopping_block() : sim_altera_block(1)
    {
        // This block is built by the test and handed to sim_altera_place, not made from a
        // description by sim_model_create as in fill, so it sizes its own register file.
        regs.resize(256, 0);
        fpga = true;
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        int before = reboots;
        int rc = sim_altera_block::write(x, in);
        // The change in the count matters as well as its value: without it, each later write would
        // raise the signal again while the count still stood at stop_at. raise() returns after the
        // handler has run, so the command must have its own handler in place by now, or SIGINT
        // would end the test program.
        if (reboots != before && reboots == stop_at)
            raise(SIGINT);
        return rc;
    }
};

// The description both ways of placing a module start from: fill adds parameters and has it
// checked, while the reboot test passes it on as it is. The identification EEPROM holds nothing
// but 0xFF.
sim_module_desc alt_desc(void)
{
    sim_module_desc d;
    d.board_id = 601;
    d.model = "altera";
    d.eeprom = alt_bytes(256, 0xFF);
    return d;
}

// Gives a test a clock that moves only when told to or when code waits on it, a temporary
// directory for the relative file names, modules in slots 2 and 4, and a fresh copy of the shell's
// one global loader record. That record carries detection, device id and options from one command
// to the next, so tests would affect one another without the reset.
class AlteraCmds : public testing::Test {
protected:
    testclock::manual clock;
    testsupport::in_temp_dir dir;
    // Borrowed pointers into the slots that SetUp filled. The tests read and change the simulated
    // flash and registers through them, but do not free them.
    sim_altera_block *model = nullptr;
    sim_altera_block *model4 = nullptr;

    void SetUp() override
    {
        (void)altera_own_ipc;
        sim_begin();
        model = fill(ALT_SLOT);
        model4 = fill(ALT_SLOT4);
        ASSERT_NE(model, nullptr);
        ASSERT_NE(model4, nullptr);
        // Comes after sim_begin and after both slots are filled, so that the probe meets a
        // simulated backplane that already has its modules.
        ASSERT_EQ(i2c_probe(altera_drivers), 0);
        rigsh_altera = altera_initial;
        // The record starts with verbose at 1. Most checks compare the whole output, so the extra
        // text is turned off here, and the test of the starting values turns it on again.
        rigsh_altera.verbose = 0;
        rigsh_stop_clear();
        rigsh_register_all();
        // Last, so that the transfers of the set-up do not count in tests that expect an empty log
        // or an exact list of transfers.
        sim_log_clear();
    }
    void TearDown() override
    {
        altera_abort_download(&rigsh_altera);
        // The assignment that follows overwrites the cache pointer, so the buffer has to be
        // released first. free() accepts null, which covers a record without a cache.
        free(rigsh_altera.flash_info.cache);
        rigsh_altera = altera_initial;
        kit_shell::end();
    }

    static sim_altera_block *fill(uint32_t slot, std::map<std::string, uint32_t> params = {})
    {
        sim_module_desc d = alt_desc();
        d.params = params;
        std::string error;
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one. SetUp therefore checks the pointers it gets for null itself.
        EXPECT_EQ(sim_model_check(&d, &error), 0) << error;
        EXPECT_EQ(sim_slot_fill(slot, sim_model_create(d), &error), 0) << error;
        return sim_altera_of(slot);
    }

    alt_bytes flash(sim_altera_block *m, uint32_t at, uint32_t n) const
    {
        // A copy, so a test can hold it against later flash contents. The caller keeps at + n
        // within the flash; the iterators are not checked.
        return alt_bytes(m->flash.begin() + at, m->flash.begin() + at + n);
    }
    // An entry is eight bytes: the image size as four big-endian bytes, then the start sector.
    // Entry 1 is at 0x7F0008, and its byte 4 is 31 for an image in its default place.
    alt_bytes fat_entry(sim_altera_block *m, int i) const { return flash(m, ALT_FAT + 8 * i, 8); }
    void put(sim_altera_block *m, uint32_t at, const alt_bytes &b)
    {
        // Goes straight into the model's array, without erase or program commands, so old contents
        // do not matter and nothing is added to the transfer log.
        std::copy(b.begin(), b.end(), m->flash.begin() + at);
    }
    // A control page with both entries and its sum.
    void put_control(sim_altera_block *m, uint8_t s0, uint32_t size0, uint8_t s1, uint32_t size1)
    {
        alt_bytes c = {s0, s1};
        // Both sizes follow the two sector bytes, high byte first: 5000 becomes 00 00 13 88. That
        // fills bytes 2-9, and the sum of those ten bytes goes to byte 10.
        for (uint32_t v : {size0, size1})
            for (int shift = 24; shift >= 0; shift -= 8)
                c.push_back(static_cast<uint8_t>(v >> shift));
        c.push_back(alt_sum(c.data(), 10));
        put(m, ALT_CONTROL, c);
    }
    // The commands that refuse to run undetected need this first. Clearing the log afterwards
    // leaves a test with only the transfers of its own commands. As the ASSERT returns from this
    // helper alone, a failed detection is reported but the test continues.
    void detect(const char *arg = "2")
    {
        std::string out = alt_run(std::string("altera-detect ") + arg);
        ASSERT_TRUE(has(out, "Loaded version")) << out;
        sim_log_clear();
    }
};

TEST_F(AlteraCmds, TheRecordStartsUndetectedAndTheDetectFirstCommandsRefuse)
{
    EXPECT_STREQ(altera_initial.name, "altera");
    EXPECT_EQ(altera_initial.devid, 0x21u);
    EXPECT_EQ(altera_initial.verbose, 1);
    EXPECT_EQ(altera_initial.debug, 0);
    EXPECT_EQ(altera_initial.flash_info.valid, 0);
    // Undoes the quiet setting of SetUp so that the printed record is the one the shell starts
    // with. The device id is printed in hex without a prefix.
    rigsh_altera.verbose = 1;
    EXPECT_EQ(alt_run("altera-get"), "debug 0\nverbose 1\ndevid 21\npage_size 256\n");

    // The file exists so that altera-write-flash can only be refused for the missing detection,
    // not for a file it cannot open.
    alt_write_file("f", alt_bytes(256, 1));
    for (const char *line : {"altera-status", "altera-read-flash -", "altera-write-flash f", "altera-write-fat 1 2",
                             "altera-write-control 1 2", "altera-set-active"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(has(alt_run(line), "'altera-detect' first\n"));
    }
    // A word that names no image is refused first.
    EXPECT_TRUE(has(alt_run("altera-set-active 4"), "image '4' is not 0-3\n"));
    // The refusals above come before any transfer: an undetected record must not lead to traffic
    // on the bus.
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(AlteraCmds, DetectTakesASlotOrADeviceAndPrintsTheLayout)
{
    // The images lie 31 sectors apart: 31 * 65536 is the 2031616 printed as the maximum, and
    // sectors 0x00, 0x1f, 0x3e and 0x5d follow from it. The fourth ends before sector 0x7c, clear
    // of the FAT and control pages in 0x7f.
    const std::string layout = "page size 256 bytes, 8388608 byte flash device\n"
                               "4 images supported, max size 2031616\n"
                               "image location defaults:\n"
                               "\timage 1: starting @ sector 0x00 [0x00000000]\n"
                               "\timage 2: starting @ sector 0x1f [0x001f0000]\n"
                               "\timage 3: starting @ sector 0x3e [0x003e0000]\n"
                               "\timage 4: starting @ sector 0x5d [0x005d0000]\n"
                               "control locations in sector 0x7f [0x007f0000]:\n"
                               "\t    fat: 0x007f0000\n"
                               "\tcontrol: 0x007f0100\n";
    std::string out = alt_run("altera-detect 4");
    // rfind with position 0 can match only at the start, so this is a test for a prefix that
    // leaves the rest of the register dump open. Other tests here use the same form.
    EXPECT_EQ(out.rfind("Detecting ALTERA @ Slot 4 (devid 0x23)\n" + layout +
                            "Loaded version 12.1 ... RELEASE VERSION ...\n"
                            "debug 151-161:\n[97] 80 00 00 04 00 00 00 00 00 00 ",
                        0),
              0u)
        << out;
    EXPECT_FALSE(has(out, "MSEL")) << out;
    EXPECT_EQ(alt_devices(), std::vector<uint32_t>{0x23});
    EXPECT_EQ(rigsh_altera.devid, 0x23u);
    EXPECT_EQ(rigsh_altera.flash_info.valid, 1);

    sim_log_clear();
    out = alt_run("altera-detect 0x21");
    EXPECT_TRUE(has(out, "Detecting ALTERA @ Slot 2 (devid 0x21)\n")) << out;
    EXPECT_EQ(alt_devices(), std::vector<uint32_t>{0x21});
    EXPECT_EQ(alt_run("altera-flash-info"), layout);

    // Either nibble 0xF marks a testing build; the MSEL pins need both bytes.
    struct version_case {
        uint8_t high, msel, msel2;
        bool testing, warn;
    };
    // The first two rows put the 0xF in the high and then the low nibble of the version. The last
    // two each take one bit from one MSEL byte, 0x7E for 0x7F and 0x0F for 0x1F, and the warning
    // must go: neither byte is enough alone.
    const version_case cases[] = {
        {0xF3, 0x7F, 0x1F, true, true},
        {0x3F, 0xFF, 0x3F, true, true},
        {0x45, 0x7E, 0x1F, false, false},
        {0x45, 0x7F, 0x0F, false, false},
    };
    for (const version_case &c : cases) {
        // The cast makes the trace print a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.high));
        model->regs[255] = c.high;
        model->regs[152] = c.msel;
        model->regs[153] = c.msel2;
        out = alt_run("altera-detect 2");
        EXPECT_EQ(has(out, " ... TESTING VERSION ...\n"), c.testing) << out;
        EXPECT_EQ(has(out, " ... RELEASE VERSION ...\n"), !c.testing) << out;
        EXPECT_EQ(has(out, "FIX MSEL PINS, or flip \"force nold\" switch/header\n"), c.warn) << out;
    }

    EXPECT_EQ(alt_run("altera-detect 6"), "Detecting ALTERA @ Slot 6 (devid 0x25)\nError reading flash info!\n");
    // A failed detection also drops the earlier successful one. Otherwise the read that follows
    // would run with slot 2's layout against a device that does not answer.
    EXPECT_EQ(rigsh_altera.flash_info.valid, 0);
    EXPECT_EQ(alt_run("altera-read-flash -"), "'altera-detect' first\n");
    EXPECT_TRUE(has(alt_run("altera-detect"), "usage: altera-detect <slot|devid>\n"));
    EXPECT_EQ(alt_run("altera-flash-info x"), "Usage: altera-flash-info\n");
}

TEST_F(AlteraCmds, TheModelPlacedFromADescriptionWarnsOfTheMselPins)
{
    // The same checks as above, but with the state set through description parameters and not by
    // writing registers. Version 0x1F has its 0xF in the low nibble, which is enough for a testing
    // build.
    fill(7, {{"busy_polls", 1}, {"boot_reads", 3}, {"msel", 1}, {"version", 0x1F}});
    std::string out = alt_run("altera-detect 7");
    EXPECT_TRUE(has(out, "Loaded version 1f.1 ... TESTING VERSION ...\n")) << out;
    EXPECT_TRUE(has(out, "FIX MSEL PINS")) << out;
}

TEST_F(AlteraCmds, SetActiveChecksTheImageAndWritesTheControlPage)
{
    detect();
    const std::string usage = "usage: altera-set-active [<image>]\n";
    for (const char *arg : {"4", "-1", "0x10"}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(alt_run(std::string("altera-set-active ") + arg),
                  std::string("altera-set-active: image '") + arg + "' is not 0-3\n" + usage);
    }
    EXPECT_TRUE(has(alt_run("altera-set-active 1 2"), usage));
    EXPECT_TRUE(sim_log().empty());

    // The size goes into the FAT first because altera-set-active takes it from there: the 5000
    // turns up in bytes 2-5 of the control page.
    EXPECT_EQ(alt_run("altera-write-fat 2 5000"), "setting image 2 to 5000 (0x1388) bytes\n");
    EXPECT_EQ(alt_run("altera-set-active 2"), "setting active image 2\n");
    const alt_bytes c = flash(model, ALT_CONTROL, 11);
    // Image 2 starts at sector 2 * 31 = 62.
    EXPECT_EQ(c[0], 62);
    EXPECT_EQ(alt_be32(c.data() + 2), 5000u);
    EXPECT_EQ(c[10], alt_sum(c.data(), 10));
    EXPECT_EQ(model->regs[0], 0);  // the window closed again

    // The default is image 1; the earlier active one becomes the backup.
    alt_run("altera-write-fat 1 4000");
    EXPECT_EQ(alt_run("altera-set-active"), "setting active image 1\n");
    EXPECT_EQ(flash(model, ALT_CONTROL, 2), (alt_bytes{31, 62}));
    alt_run("altera-swap-active");
    EXPECT_EQ(flash(model, ALT_CONTROL, 2), (alt_bytes{62, 31}));

    std::string out = alt_run("altera-read-control");
    // The end address is the start plus the size, one past the last byte: 0x3e0000 + 0x1388 =
    // 0x3e1388.
    EXPECT_EQ(out.rfind("main 0x3e size 0x001388 (5000)\n"
                        " 0x003e0000 - 0x003e1388\n"
                        " red 0x1f size 0x000fa0 (4000)\n"
                        " 0x001f0000 - 0x001f0fa0\n"
                        "csum 0x",
                        0),
              0u)
        << out;
    // After the swap the sizes have moved with their sectors: 3e and 1f, then 0x1388 (5000) for
    // image 2 and 0x0fa0 (4000) for image 1.
    EXPECT_TRUE(has(out, "control page:\n[7f0100] 3e 1f 00 00 13 88 00 00 0f a0 ")) << out;
    EXPECT_FALSE(has(out, "bad checksum")) << out;
}

TEST_F(AlteraCmds, ControlPageWriteAndItsChecksum)
{
    detect();
    // With one entry given, the second is filled in as sector 0xff and size 0, so that the page
    // and its sum are still complete.
    EXPECT_EQ(alt_run("altera-write-control 0x1f 100"), "setting 0x1f:100[0x64] 0xff:0[0x0]\n");
    alt_bytes c = flash(model, ALT_CONTROL, 11);
    EXPECT_EQ(c[0], 0x1f);
    EXPECT_EQ(c[1], 0xff);
    EXPECT_EQ(alt_be32(c.data() + 2), 100u);
    EXPECT_EQ(alt_be32(c.data() + 6), 0u);
    EXPECT_EQ(c[10], alt_sum(c.data(), 10));
    EXPECT_EQ(alt_run("altera-write-control 0x3e 7 0x5d 9"), "setting 0x3e:7[0x7] 0x5d:9[0x9]\n");
    EXPECT_EQ(flash(model, ALT_CONTROL, 2), (alt_bytes{0x3e, 0x5d}));

    std::string out = alt_run("altera-read-control");
    EXPECT_FALSE(has(out, "bad checksum")) << out;
    // Changes the stored sum and leaves the data alone. The message then gives the stored value
    // first and the one worked out from the ten bytes second.
    model->flash[ALT_CONTROL + 10] ^= 0x01;
    out = alt_run("altera-read-control");
    char line[64];
    snprintf(line, sizeof line, "bad checksum %x != %x\n", model->flash[ALT_CONTROL + 10],
             alt_sum(model->flash.data() + ALT_CONTROL, 10));
    EXPECT_TRUE(has(out, line)) << out;

    const std::string usage = "usage: altera-write-control <sector> <size> [<sector> [<size>]]\n";
    EXPECT_TRUE(has(alt_run("altera-write-control 1"), usage));
    EXPECT_TRUE(has(alt_run("altera-write-control 1 2 3 4 5"), usage));
    // A sector takes one byte of the control page, so 0x100 is the first value that does not fit.
    EXPECT_TRUE(has(alt_run("altera-write-control 0x100 2"), "sector '0x100' is not 0-255"));
    EXPECT_TRUE(has(alt_run("altera-write-fat 1"), "usage: altera-write-fat <image> <size>\n"));

    // No module sits at 0x25, so the command fails on the hardware and not on its words. The
    // failure shows in the text and in the answer -1.
    alt_run("altera-set devid 0x25");
    int answer = 0;
    EXPECT_EQ(alt_run("altera-read-control", &answer), "get flash_info failed\n");
    EXPECT_EQ(answer, -1);
}

TEST_F(AlteraCmds, ReadFatListsTheEntries)
{
    detect();
    alt_run("altera-write-fat 1 5000");
    std::string out = alt_run("altera-read-fat");
    // Setting one entry leaves a full table: the other three read as size 0 with their default
    // sectors. In the page dump entry 0 is five zero bytes, its size and sector, and the bytes
    // after them are still 0xff.
    EXPECT_EQ(out.rfind("0: 00 0x00000000 (0 bytes @ 0x00000000)\n"
                        "1: 1f 0x00001388 (5000 bytes @ 0x001f0000)\n"
                        "2: 3e 0x00000000 (0 bytes @ 0x003e0000)\n"
                        "3: 5d 0x00000000 (0 bytes @ 0x005d0000)\n"
                        "fat page:\n[7f0000] 00 00 00 00 00 ff ff ",
                        0),
              0u)
        << out;
    EXPECT_EQ(fat_entry(model, 1)[4], 31);
    EXPECT_EQ(alt_run("altera-read-fat x"), "Usage: altera-read-fat\n");
    alt_run("altera-set devid 0x25");
    int answer = 0;
    EXPECT_EQ(alt_run("altera-read-fat", &answer), "get flash_info failed\n");
    EXPECT_EQ(answer, -1);
}

TEST_F(AlteraCmds, AFileRoundTripsThroughTheFlash)
{
    detect();
    alt_bytes data = alt_pattern(512, 7);
    alt_write_file("in.bin", data);
    EXPECT_EQ(alt_run("altera-write-flash in.bin 0x10000"), "");
    EXPECT_EQ(flash(model, 0x10000, 512), data);
    // Register 0 is the window's enable. Commands that open it must leave it at 0, so the tests
    // look at it after the work as well as at the flash.
    EXPECT_EQ(model->regs[0], 0);
    EXPECT_EQ(alt_run("altera-read-flash out.bin 0x10000 0x200"), "");
    std::ifstream in("out.bin", std::ios::binary);
    alt_bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, data);
    EXPECT_EQ(model->regs[0], 0);

    // The default length is one page, dumped.
    std::string out = alt_run("altera-read-flash - 0x10000");
    // 256 bytes at 16 to a line make 16 lines, the last starting at 0x100f0.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 16) << out;
    EXPECT_TRUE(has(out, "[100f0] ")) << out;

    // A range past the flash is the operator's, not a hardware fault.
    EXPECT_TRUE(has(alt_run("altera-read-flash - 0x7fff00 0x200"),
                    "length '0x200' is not 1-256 (the flash detected ends at 0x800000)\n"));
    EXPECT_TRUE(has(alt_run("altera-read-flash - 0 0"), "length '0' is not 1-"));
    // The file has 0x200 bytes and only 0x100 are left from 0x7fff00, so the write is refused
    // whole and not cut short.
    EXPECT_EQ(alt_run("altera-write-flash in.bin 0x7fff00"),
              "0x200 bytes from 0x7fff00 run past the end of the flash (0x800000 bytes)\n");
    EXPECT_TRUE(has(alt_run("altera-read-flash"), "usage: altera-read-flash <file|-> [<start> [<length>]]\n"));
    EXPECT_TRUE(has(alt_run("altera-write-flash"), "usage: altera-write-flash <file> [<start> [<size>]]\n"));
}

TEST_F(AlteraCmds, EraseFormsEraseExactlyTheirRange)
{
    // Zeroes the last two sectors, so that bytes erased to 0xFF stand out. The last byte of sector
    // 0x7e must still be 0 after the erase of 0x7f.
    std::fill(model->flash.begin() + 0x7e0000, model->flash.end(), 0);
    std::string out = alt_run("altera-erase control");
    EXPECT_TRUE(has(out, "erase all took ")) << out;
    EXPECT_EQ(alt_erases(0x21), std::vector<uint32_t>{0x7f0000});
    EXPECT_EQ(model->flash[0x7effff], 0);
    EXPECT_EQ(model->flash[0x7f0000], 0xFF);
    EXPECT_EQ(model->flash[0x7fffff], 0xFF);

    struct erase_case {
        const char *line;
        std::vector<uint32_t> sectors;
        const char *failure;
    };
    // The words may be shortened and in capitals, as SEC and c show. The row with offset 0x100 is
    // within the flash but not on a sector boundary: it passes the range check and fails in the
    // erase itself, with no erase command sent.
    const erase_case cases[] = {
        {"altera-erase SEC 3", {0x30000}, nullptr},
        {"altera-erase 0x20000 0x20000", {0x20000, 0x30000}, nullptr},
        // Ranges past the flash are refused as the operator's, before the erase.
        {"altera-erase sector 0x80", {}, "sector '0x80' is not 0-127 (the flash detected has 128 sectors)\n"},
        {"altera-erase 0x7f0000 0x20000", {}, "length '0x20000' is not 1-65536 (the flash detected ends at 0x800000)\n"},
        {"altera-erase 0x100 0x10000", {}, "erase failed!\n"},
        {"altera-erase c", {0x7f0000}, nullptr},
    };
    for (const erase_case &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        out = alt_run(c.line);
        EXPECT_EQ(alt_erases(0x21), c.sectors);
        if (c.failure)
            EXPECT_TRUE(has(out, c.failure)) << out;
        else
            EXPECT_FALSE(has(out, "erase failed!\n")) << out;
        // The time is printed once an erase was tried, even if it failed, and not when the range
        // was refused beforehand. The null test comes first because strcmp must not be given a
        // null pointer.
        EXPECT_EQ(has(out, "erase all took "), !c.failure || strcmp(c.failure, "erase failed!\n") == 0) << out;
    }

    const std::string usage = "usage: altera-erase all,control\n       altera-erase sector <sector>\n"
                              "       altera-erase <offset> <length>\n";
    for (const char *line : {"altera-erase", "altera-erase bogus", "altera-erase 1 2 3"}) {
        SCOPED_TRACE(line);
        sim_log_clear();
        out = alt_run(line);
        EXPECT_TRUE(has(out, usage)) << out;
        EXPECT_TRUE(sim_log().empty());
    }
    alt_run("altera-set devid 0x25");
    int answer = 0;
    EXPECT_EQ(alt_run("altera-erase all", &answer), "get flash_info failed!\n");
    EXPECT_EQ(answer, -1);
}

TEST_F(AlteraCmds, ProgWriteTwoRawFilesFillsImagesOneAndTwo)
{
    // 3000 bytes fit in one sector while 70000 need two, so both the single-sector and the
    // multi-sector path are used. Given two file names, the command fills images 1 and 2.
    alt_bytes a = alt_pattern(3000, 1), b = alt_pattern(70000, 2);
    alt_write_file("a.bin", a);
    alt_write_file("b.bin", b);
    std::string out = alt_run("altera-prog WRITE a.bin b.bin");
    EXPECT_FALSE(has(out, "failed")) << out;
    alt_bytes area_a = alt_raw_area(a, "a.bin"), area_b = alt_raw_area(b, "b.bin");
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print thousands of bytes.
    EXPECT_TRUE(flash(model, 31 * ALT_SECTOR, static_cast<uint32_t>(area_a.size())) == area_a);
    EXPECT_TRUE(flash(model, 62 * ALT_SECTOR, static_cast<uint32_t>(area_b.size())) == area_b);
    EXPECT_EQ(alt_be32(fat_entry(model, 1).data()), 3000u);
    EXPECT_EQ(alt_be32(fat_entry(model, 2).data()), 70000u);
    EXPECT_EQ(alt_be32(fat_entry(model, 0).data()), 0u);
    EXPECT_EQ(model->regs[0], 0);

    // The metadata the raw write left reads back.
    out = alt_run("altera-read-meta");
    EXPECT_TRUE(has(out, "Image 2\n" + std::string(44, '-') + "\n       bank: 2\n    version: \n       desc: b.bin\n"))
        << out;
    // 70000 is 0x11170, and from 0x3e0000 the image ends at 0x3f1170.
    EXPECT_TRUE(has(out, "     offset: 0x003e0000\n       size: 70000 (0x11170) bytes\n"
                         "        end: 0x003f1170\n       csum: 0x"))
        << out;

    // Compare finds the same; a changed byte shows in the dump.
    out = alt_run("altera-prog c a.bin 1");
    EXPECT_TRUE(has(out, "comparing:\n")) << out;
    EXPECT_FALSE(has(out, "memcmp failed!")) << out;
    // Changes one bit in the flash behind the shell's back. The compare must read the module to
    // find it, and would miss it if it relied on what was written earlier.
    model->flash[31 * ALT_SECTOR + 100] ^= 0x10;
    out = alt_run("altera-prog compare a.bin 1");
    EXPECT_TRUE(has(out, "wr->rd")) << out;
    EXPECT_TRUE(has(out, "memcmp failed!\n")) << out;

    // Write only: no compare, and image 0 by default.
    out = alt_run("altera-prog wo a.bin");
    EXPECT_TRUE(has(out, "writing:\n")) << out;
    EXPECT_FALSE(has(out, "comparing:")) << out;
    EXPECT_TRUE(flash(model, 0, static_cast<uint32_t>(area_a.size())) == area_a);
    EXPECT_EQ(alt_be32(fat_entry(model, 0).data()), 3000u);
}

TEST_F(AlteraCmds, ProgInfoDescribesAnImageAndTouchesNoFlash)
{
    alt_bytes x = alt_pattern(1000, 3);
    alt_write_file("x.bin", x);
    char checksum[40];
    // The data sum sits right behind the 1000 bytes, at 0x1f03e8. With the 0x01 that makes 1002
    // bytes, padded to 1024 (0x1f0400); the metadata page ends at 0x1f0500, and the next sector
    // starts at 0x200000.
    snprintf(checksum, sizeof checksum, "Checksum 0x%x @ 0x%x\n", alt_sum(x.data(), x.size()), 0x1f0000 + 1000);
    EXPECT_EQ(alt_run("altera-prog info x.bin 1"), "Page padded to 0x1f0400\n"
                                                   "Meta ends @ 0x1f0500\n"
                                                   "Sector padded to 0x200000\n" +
                                                       std::string(checksum));
    EXPECT_TRUE(alt_erases(0x21).empty());
    EXPECT_EQ(model->page_writes, 0);
    EXPECT_EQ(model->flash_ops, 0);

    // Data + 2 bytes that fill 7,935 pages, plus the metadata page, fill
    // the 31 sectors of an image; one byte more needs a 32nd.
    alt_sized_file("fits.bin", 2031358);
    std::string out = alt_run("altera-prog info fits.bin");
    EXPECT_TRUE(has(out, "Sector padded to 0x1f0000\nChecksum 0x0 @ 0x1efefe\n")) << out;
    alt_sized_file("big.bin", 2031359);
    out = alt_run("altera-prog write big.bin");
    // The size named in the message is below the limit. It is the two trailing bytes and the
    // metadata page that take the image past it, so the check has to use the padded end and not
    // the file size.
    EXPECT_TRUE(has(out, "Sector padded to 0x200000\nError: read 2031359 bytes, bigger than 2031616\n")) << out;
    // Larger than the flash: refused before it is read.
    alt_sized_file("huge.bin", 0x800001);
    // One byte more than the 8388608 of the flash. None of the padding lines is printed, unlike
    // for big.bin.
    EXPECT_EQ(alt_run("altera-prog write huge.bin 2"), "Error: read 8388609 bytes, bigger than 2031616\n");
    EXPECT_TRUE(alt_erases(0x21).empty());
    EXPECT_EQ(model->flash_ops, 0);

    // An empty image would still get a FAT entry and its sectors erased.
    alt_write_file("e.bin", {});
    EXPECT_EQ(alt_run("altera-prog write e.bin 0"), "Error: e.bin is empty, no image to write\n");
    EXPECT_TRUE(alt_erases(0x21).empty());
    EXPECT_EQ(model->flash_ops, 0);
    EXPECT_EQ(model->page_writes, 0);

    // An image past the last one is no image: the usage, before the module is asked.
    sim_log_clear();
    EXPECT_EQ(alt_run("altera-prog info x.bin 4").rfind("Usage: altera-prog <write|wo|compare|info>", 0), 0u);
    EXPECT_TRUE(sim_log().empty());
    EXPECT_EQ(alt_run("altera-prog info x.txt"), "Unable to figure out file type based on extension!\n");
    // Only standard output is compared; alt_run drops standard error here.
    EXPECT_EQ(alt_run("altera-prog info missing.bin"), "");
    EXPECT_EQ(model->flash_ops, 0);

    alt_run("altera-set devid 0x25");
    int answer = 0;
    EXPECT_EQ(alt_run("altera-prog info x.bin", &answer), "get flash_info failed\n");
    EXPECT_EQ(answer, -1);
}

TEST_F(AlteraCmds, ProgUsageAndSlotFormArguments)
{
    std::string usage = alt_run("altera-prog");
    EXPECT_EQ(usage.rfind("Usage: altera-prog <write|wo|compare|info> <file> [<image>]\n", 0), 0u) << usage;
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 9);
    EXPECT_TRUE(has(usage, "Supported file types: bin, rev\n"));
    EXPECT_EQ(alt_run("altera-prog write"), usage);
    // In the slot form a number with a dash and a file name gives the file for that image, and the
    // plain words are slots. Here there is a file but no slot; the next line has slots but no
    // file.
    EXPECT_EQ(alt_run("altera-prog -1 a.rev"), "Expecting a list of slots!\n" + usage);
    EXPECT_EQ(alt_run("altera-prog 2 4"), "Nothing to do.\n" + usage);
    EXPECT_EQ(alt_run("altera-prog -a 9 4"), usage);
    EXPECT_EQ(alt_run("altera-prog -x 4"), usage);
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(AlteraCmds, ProgSlotFormDownloadsAPackageAndSetsTheActiveImage)
{
    alt_bytes bits = alt_pattern(5000, 9);
    pkg::write("x.rev", pkg::package({{.name = "version.txt", .data = pkg::text("Version: 2.7\n")},
                                      {.name = "fpga.bin", .data = bits}}));
    // Puts the package into image 1 of the module in slot 4 and then makes image 1 active. The
    // fixture's other module, in slot 2, is not addressed.
    std::string out = alt_run("altera-prog -1 x.rev -a 1 4");
    EXPECT_EQ(out.rfind("\n-- programming 0x23 --\n", 0), 0u) << out;
    EXPECT_TRUE(has(out, "% done (")) << out;
    EXPECT_TRUE(has(out, "100.00% done (")) << out;
    EXPECT_FALSE(has(out, "failed")) << out;
    EXPECT_TRUE(flash(model4, 31 * ALT_SECTOR, 5000) == bits);
    EXPECT_EQ(alt_be32(flash(model4, ALT_FAT + 8, 4).data()), 5000u);
    EXPECT_EQ(flash(model4, ALT_CONTROL, 1)[0], 31);
    EXPECT_EQ(model4->regs[0], 0);
    EXPECT_EQ(rigsh_altera.skip_verify, 0);

    // The metadata names the package's version.
    out = alt_run("altera-read-meta");
    // The version comes from the package's version.txt. The read names no device: the record still
    // points at slot 4 after the programming run.
    EXPECT_TRUE(has(out, "       bank: 1\n    version: 2.7\n")) << out;

    // Packages are only written; the third form's image number is checked.
    int before = model4->flash_ops;
    // The refusal goes to the log and not to the output, hence the empty text here and the check
    // of the log that follows.
    EXPECT_EQ(alt_run("altera-prog compare x.rev 2"), "");
    EXPECT_TRUE(testlog::contains("Unable to do anything but write rev files!"));
    EXPECT_EQ(alt_run("altera-prog write x.rev 7").rfind("Usage: altera-prog", 0), 0u);
    EXPECT_EQ(alt_run("altera-prog write nothing.rev 2"), "Unable to read rev file 'nothing.rev'!\n");
    EXPECT_EQ(model4->flash_ops, before);

    // Write only skips the verify pass.
    out = alt_run("altera-prog wo x.rev 2");
    // The setting stays in the record after the command. It was 0 after the full write above, so
    // it is wo that sets it.
    EXPECT_EQ(rigsh_altera.skip_verify, 1);
    EXPECT_TRUE(has(out, "100.00% done (")) << out;
    EXPECT_TRUE(flash(model4, 62 * ALT_SECTOR, 5000) == bits);

    // A slot without a module ends the run.
    EXPECT_EQ(alt_run("altera-prog -a 1 6"), "\n-- programming 0x25 --\nget flash_info failed!\n");
}

TEST_F(AlteraCmds, RebootTestRebootsUntilStoppedOnTheManualClock)
{
    struct sigaction before = {};
    // With a null new action sigaction only reports the handler in place. It is compared at the
    // end, because the command must put back the handler it replaced.
    sigaction(SIGINT, nullptr, &before);
    auto block = std::make_shared<alt_stopping_block>();
    sim_altera_place(5, alt_desc(), block);
    block->stop_at = 3;
    int64_t t0 = clock_monotonic_ms();
    EXPECT_EQ(alt_run("altera-test 0x24 1"), "0: Loaded version 01 after 3 reads\n"
                                              "1: Loaded version 01 after 3 reads\n");
    // Two completed reboots with three failed reads of 100 ms each make the 600 ms checked below.
    // The stopped third one adds no waiting.
    EXPECT_EQ(block->reboots, 3);
    // Three failed reads, 100 ms after each, per completed reboot.
    EXPECT_EQ(clock_monotonic_ms() - t0, 600);
    struct sigaction now = {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);

    // The active image's version answers; the wrong one ends the test.
    put_control(model4, 62, 100, 0xFF, 0);
    // Starts the count again so that the check below sees this run alone. The active image is now
    // at sector 62, for which the model reports version 3; the command was told to accept 1, so it
    // ends after one reboot.
    model4->reboots = 0;
    EXPECT_EQ(alt_run("altera-test 0x23 1"), "0: Loaded version 03 after 3 reads\n"
                                              "fail after 0 tries, got version 3?\n");
    EXPECT_EQ(model4->reboots, 1);

    model4->boot_hang = true;
    t0 = clock_monotonic_ms();
    EXPECT_EQ(alt_run("altera-test 0x23 3"), "Hung after 100 tries\n");
    // 100 tries of 100 ms are ten seconds, which pass on the manual clock without the test waiting
    // for them.
    EXPECT_EQ(clock_monotonic_ms() - t0, 100 * 100);

    EXPECT_EQ(alt_run("altera-test 0x23"), "usage: altera-test <devid> <ok_version>\n");
}

TEST_F(AlteraCmds, PemWindowByHand)
{
    std::string err;
    EXPECT_EQ(alt_run("altera-pem", nullptr, &err), "");
    EXPECT_EQ(err, "Usage: altera-pem [open|close|read|memset]\n");
    // These words must be given whole and in lower case, unlike the shortened ones altera-erase
    // and altera-set take.
    EXPECT_EQ(alt_run("altera-pem ope"), "unknown cmd ope\n");
    EXPECT_EQ(alt_run("altera-pem OPEN"), "unknown cmd OPEN\n");

    EXPECT_EQ(alt_run("altera-pem open"), "");
    EXPECT_EQ(model->regs[0], 1);
    EXPECT_EQ(alt_run("altera-pem close"), "");
    EXPECT_EQ(model->regs[0], 0);

    // The window answers once the loader selected it.
    model->regs[5] = 0x70;
    model->window = alt_pattern(256, 4);
    std::string out = alt_run("altera-pem read");
    EXPECT_TRUE(has(out, "pem:\n[000] ")) << out;
    // The heading and 16 lines of 16 bytes.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 17) << out;
    EXPECT_EQ(model->regs[0], 0);
    EXPECT_EQ(alt_run("altera-pem memset"), "");
    EXPECT_EQ(model->window, alt_bytes(256, 0));

    // With the selection taken away the window no longer answers, so both the read and the write
    // through it must report failure.
    model->regs[5] = 0;
    int answer = 0;
    EXPECT_EQ(alt_run("altera-pem read", &answer), "pem read failed\n");
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(alt_run("altera-pem memset", &answer), "pem write failed\n");
    EXPECT_EQ(answer, -1);

    // With debug the enable write is traced on standard error.
    alt_run("altera-set debug 1");
    alt_run("altera-pem open", nullptr, &err);
    EXPECT_EQ(err, "altera: I2C WR   OK REG[  0] <- 01\n");
    alt_run("altera-set devid 0x25");
    EXPECT_EQ(alt_run("altera-pem close", nullptr, &err), "pem close failed\n");
    // A failed write is traced too, and goes to standard error while the command's own message
    // goes to standard output.
    EXPECT_EQ(err, "altera: I2C WR FAIL REG[  0] <- 00\n");
}

TEST_F(AlteraCmds, SetAndGetTheRecord)
{
    struct set_case {
        const char *line;
        const char *printed;
        const char *get;
    };
    // The rows build on one another: the record is not reset in between, so each expected listing
    // includes what the rows before it set. A refused value or an unknown name must leave the
    // record as it was.
    const set_case cases[] = {
        {"altera-set p 128", "", "debug 0\nverbose 0\ndevid 21\npage_size 128\n"},
        {"altera-set page_size 512", "page_size must be 32 - 256\n", "debug 0\nverbose 0\ndevid 21\npage_size 128\n"},
        {"altera-set page 8", "page_size must be 32 - 256\n", "debug 0\nverbose 0\ndevid 21\npage_size 128\n"},
        {"altera-set D 0x3", "", "debug 3\nverbose 0\ndevid 21\npage_size 128\n"},
        {"altera-set v 2", "", "debug 3\nverbose 2\ndevid 21\npage_size 128\n"},
        {"altera-set devid 0x23", "", "debug 3\nverbose 2\ndevid 23\npage_size 128\n"},
        {"altera-set x 1", "unknown variable!\n", "debug 3\nverbose 2\ndevid 23\npage_size 128\n"},
    };
    for (const set_case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(alt_run(c.line), c.printed);
        EXPECT_EQ(alt_run("altera-get"), c.get);
    }
    EXPECT_EQ(alt_run("altera-set pem 1"), "");
    // The table above left the device id at 0x23, so the enable is written to the module in slot
    // 4.
    EXPECT_EQ(model4->regs[0], 1);
    alt_run("altera-set devid 0x25");
    EXPECT_EQ(alt_run("altera-set pem 1"), "fail\n");
    EXPECT_EQ(alt_run("altera-set debug"), "Usage: altera-set <var> <val>\n");
}

TEST_F(AlteraCmds, InfoStatusRebootAndMetaOfAnEmptyFlash)
{
    EXPECT_EQ(alt_run("altera-read-info"), "sid 16\nid 20\nstat 0\n");
    EXPECT_EQ(alt_run("altera-read-info x"), "Usage: altera-read-info\n");
    detect();
    std::string out = alt_run("altera-status");
    EXPECT_TRUE(has(out, "altera: target: 128=0x")) << out;

    sim_log_clear();
    EXPECT_EQ(alt_run("altera-reboot"), "");
    EXPECT_EQ(model->reboots, 1);
    // The whole list is compared: a reboot is one two-byte write to the detected device, with no
    // other plain transfer.
    EXPECT_EQ(kit_shell::transfers(kit_shell::PLAIN), std::vector<std::string>{"21 62 2 [de ad]"});

    const std::string rule(44, '-');
    out = alt_run("altera-read-meta");
    EXPECT_EQ(out.rfind("Note: Metadata is only correct if the images are written from REV files!\n" + rule +
                            "\nImage 0\n" + rule + "\n       bank: 0\n    version: \n       desc: \n",
                        0),
              0u)
        << out;
    // The note, then nine lines for each of the four images.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 4 * 9) << out;
    EXPECT_FALSE(has(out, "offset:")) << out;

    alt_run("altera-set devid 0x25");
    // Detection was done for slot 2, so the command gets past the detect-first refusal and fails
    // at the device itself.
    EXPECT_EQ(alt_run("altera-status"), "unable to read status!\n");
    EXPECT_EQ(alt_run("altera-reboot"), "reboot failed\n");
    int answer = 0;
    EXPECT_EQ(alt_run("altera-read-meta", &answer),
              "Note: Metadata is only correct if the images are written from REV files!\nget flash_info failed\n");
    EXPECT_EQ(answer, -1);
}

TEST_F(AlteraCmds, TheGroupRegistersItsTwentyCommands)
{
    std::vector<std::string> names;
    // Takes the names in the registry's own order and the comparison includes that order, so a new
    // command of this group has to be added to the list at its place and not just at the end.
    for (int i = 0; i < rigsh_count(); i++)
        if (std::string(rigsh_name(i)).rfind("altera-", 0) == 0)
            names.push_back(rigsh_name(i));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "altera-detect", "altera-erase", "altera-flash-info", "altera-get", "altera-pem",
                         "altera-prog", "altera-read-control", "altera-read-fat", "altera-read-flash",
                         "altera-read-info", "altera-read-meta", "altera-reboot", "altera-set", "altera-set-active",
                         "altera-status", "altera-swap-active", "altera-test", "altera-write-control",
                         "altera-write-fat", "altera-write-flash"}));
}

}  // namespace
