// The identification EEPROM programmer without its dialogue, in-process
// against the kit: slot devices, the image, its print, programming and
// verifying through the module's EEPROM switch, gang programming, loading
// values back, and the passive-module commands.
#include "rigsh/eep-prog.h"

#include "eep_kit.h"
#include "libhearth/byteorder.h"
#include "sbtd/firmware/passive-eeprom.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Calls the EEPROM functions directly and checks their return values, their printed text, the
// simulated bus transfers and the bytes the simulated EEPROMs end up with. The tests of addressing
// and printing need no chassis; the others use EepKit, whose SetUp places one and whose TearDown
// puts the records back. Fixtures derived from it swap the chassis description or add passive
// description files. A programming test first fills the shared sbt record, with the per-slot
// serial and MAC where it needs them, then programs, and then looks at the log or the memory.
TEST(EepDevid, SlotsAddressTheirControllers)
{
    // Slot 0, the chassis, has an address of its own; slots 1 to 16 follow 0x20 + slot - 1, so
    // slot 15 is at 0x2E.
    const struct {
        int slot;
        uint32_t dev;
    } cases[] = {{0, 0x70}, {1, 0x20}, {2, 0x21}, {15, 0x2E}, {16, 0x2F}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(devid_for(c.slot), c.dev);
    }
}

TEST(EepDevidDeathTest, ASlotAbove16Stops)
{
    testsupport::in_temp_dir here;  // for the crash log
    // The call runs in a child process, so its abort does not end the test program; the text is
    // matched against the child's error output.
    EXPECT_DEATH(devid_for(17), "slot>=-1 && slot<16");
}

// A 256-byte image of 0xFF with the given bytes from offset 0.
std::vector<uint8_t> eep_image_of(std::vector<uint8_t> head)
{
    // The given bytes stay in front and the rest reads 0xFF, like an erased part.
    head.resize(EEP_PROG_IMAGE_SIZE, 0xFF);
    return head;
}

TEST(EepPrint, BaseDataShowsPortTypesForModulesOnly)
{
    // Byte 4 is 0x82: the top bit is colour 1 and the rest, 2, is the high part of the id, so 2 *
    // 256 + 9 = 521. Bytes 1 and 2 are the port types and byte 3 the revision.
    std::vector<uint8_t> img = eep_image_of({0x09, 0x05, 0x06, 0x07, 0x82});
    const std::string tail = "\n  Rev:7\n [0x09 0x05 0x06 0x07 0x82]\n [ 009  005  006  007  130]\n";
    // Slot 1 is a module and shows its port types; the same bytes printed for slot 0, the chassis,
    // do not.
    EXPECT_EQ(eep_kit::capture([&] { eep_print_info(1, img.data()); }),
              "Base Data:\n  Id:521 (0x209), color:1, port type(1):5, port type(2):6" + tail);
    EXPECT_EQ(eep_kit::capture([&] { eep_print_info(0, img.data()); }), "Base Data:\n  Id:521 (0x209), color:1" + tail);
}

// A passive image: board id 521, the name, slots and ports as given.
std::vector<uint8_t> eep_passive_of(uint8_t slots, size_t count_at, uint8_t ports)
{
    std::vector<uint8_t> img(EEP_PROG_IMAGE_SIZE, 0);
    // The id is split over bytes 0 and 4: 0x09 + 2 * 256 = 521, the id that makes the print treat
    // the image as passive.
    img[0] = 0x09;
    img[4] = 0x02;
    memcpy(&img[PASSIVE_OFF_NAME], "ABCDEFGHIJKL", 12);  // runs into the slot count: shown as 12 characters
    // Has to come after the name, whose twelfth character would otherwise overwrite the slot
    // count.
    img[PASSIVE_OFF_SLOTCOUNT] = slots;
    // The port count has two places: the callers use the small layout up to 4 slots and the large
    // one from 5 on.
    img[count_at] = ports;
    return img;
}

TEST(EepPrint, PassiveImagesShowTheirPortsOrFallBackToTheTlvDump)
{
    // Two slots, two ports: a plain code and one that shows connector and medium.
    std::vector<uint8_t> img = eep_passive_of(2, PASSIVE_OFF_PORTCOUNT_SMALL, 2);
    img[PASSIVE_OFF_SLOTCOUNT] = 2;
    // One big-endian word per slot, printed in slot order as [100:101].
    put_be16(&img[PASSIVE_OFF_SNMPTYPE], 100);
    put_be16(&img[PASSIVE_OFF_SNMPTYPE + 2], 101);
    // A port takes three bytes. The big-endian word has the port code in its low bits: the second
    // port's 2 << 10 | 310 prints as code 310. The high half of the third byte is the slot, so
    // 0x10 belongs to slot 1 and 0x23 to slot 2, and the low half, 3, ends the second line.
    put_be16(&img[PASSIVE_OFF_PORTS_SMALL], 120);
    img[PASSIVE_OFF_PORTS_SMALL + 2] = 0x10;
    put_be16(&img[PASSIVE_OFF_PORTS_SMALL + 3], 2 << 10 | 310);
    img[PASSIVE_OFF_PORTS_SMALL + 5] = 0x23;
    // The name is printed at its full 12 characters, so the slot count byte, 2, shows up as the
    // last of them.
    std::string name = "ABCDEFGHIJK\x02";
    EXPECT_EQ(eep_kit::capture([&] { sbt_print_ext_eep(1, img.data()); }),
              "Extended Passive Data:\n  " + name + " 2 slots [100:101], 2 ports\n  1.01: 120\n  2.02: 310, 2 3\n");

    struct limit_case {
        const char *name;
        uint8_t slots;
        size_t count_at;
        uint8_t ports;
        std::string line;
    };
    // The port limit depends on the slot count: 76 up to 4 slots, 68 from 5 on. Each row but the
    // last is one above its limit; 255 is the largest count a byte can hold.
    const limit_case cases[] = {
        {"17 slots", 17, PASSIVE_OFF_PORTCOUNT_LARGE, 1, "Number of slots is more than 16 (it is 17)\n"},
        {"77 ports on 4 slots", 4, PASSIVE_OFF_PORTCOUNT_SMALL, 77, "Number of ports is more than 76 (it is 77)\n"},
        {"69 ports on 5 slots", 5, PASSIVE_OFF_PORTCOUNT_LARGE, 69, "Number of ports is more than 68 (it is 69)\n"},
        {"255 ports on 16 slots", 16, PASSIVE_OFF_PORTCOUNT_LARGE, 255,
         "Number of ports is more than 68 (it is 255)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = eep_passive_of(c.slots, c.count_at, c.ports);
        std::string out = eep_kit::capture([&] { sbt_print_ext_eep(1, bad.data()); });
        // A match at position 0 means the output starts this way: the refusal, then at once the
        // TLV dump, with no passive data printed in between.
        EXPECT_EQ(out.rfind(c.line + "Ext/TLV Data:\n  MAC: ", 0), 0u) << out;
    }

    // No slots: an empty type list, nothing read before the image (the
    // name ends at the slot count's 0).
    std::vector<uint8_t> none = eep_passive_of(0, PASSIVE_OFF_PORTCOUNT_SMALL, 0);
    EXPECT_EQ(eep_kit::capture([&] { sbt_print_ext_eep(1, none.data()); }),
              "Extended Passive Data:\n  ABCDEFGHIJK 0 slots [], 0 ports\n");

    // Any other board id: the TLV dump.
    std::vector<uint8_t> other = eep_image_of({74, 1, 1, 3, 0x80});
    // In this image 0x80 is only the colour bit, so the id is 74 and not the passive 521.
    EXPECT_EQ(eep_kit::capture([&] { sbt_print_ext_eep(1, other.data()); }).rfind("Ext/TLV Data:\n  MAC: ", 0), 0u);
}

// ---- against the default chassis ------------------------------------------------------------

class EepKit : public testing::Test {
protected:
    void SetUp() override { eep_kit::begin(description()); }
    void TearDown() override { eep_kit::end(); }
    // Empty means the default chassis; derived fixtures return their own.
    virtual std::string description(void) { return ""; }

    static std::vector<std::string> xfers(void) { return kit_shell::transfers(kit_shell::PLAIN); }

    // The state sbt-prog-eep would program: id 74, port types 1 and 2, rev 3.
    static void fill(eep_prog_state *st)
    {
        // Model, top assembly and VLAN are left as they are; while they are empty or 0, no TLV
        // item is written.
        st->idc = 74;
        st->port_type1 = 1;
        st->port_type2 = 2;
        st->revision = 3;
        st->color = 1;
    }
};

// Index of the first transfer from `from` that starts with prefix, or -1.
int eep_find(const std::vector<std::string> &log, const std::string &prefix, size_t from = 0)
{
    // Matching on the prefix lets a caller leave out the data bytes. A start beyond the end of the
    // log gives -1.
    for (size_t i = from; i < log.size(); i++)
        if (log[i].rfind(prefix, 0) == 0)
            return static_cast<int>(i);
    return -1;
}

TEST_F(EepKit, ASlotIsWrittenInPagesWhileItsEepromIsSwitchedOn)
{
    eep_prog_state *st = &sbt_eep_prog;
    fill(st);
    // Serial and MAC belong to a slot, not to the record as a whole, so they go into the table
    // entry for slot 2.
    eep_kit::set_values(st, 2, "SN0002", {0x00, 0xB0, 0xC5, 0x01, 0x02, 0x03});
    snprintf(st->model, sizeof st->model, "%s", "model-x");
    snprintf(st->top_assembly, sizeof st->top_assembly, "%s", "TA-100");
    st->vlan = 300;

    std::string out = eep_kit::capture([&] { EXPECT_EQ(program_and_verify_eep(st, 2), 0); });
    // The EEPROM is selected twice, once for the write and once for the read that verifies it;
    // 0x21 is slot 2's controller.
    EXPECT_EQ(out.rfind("Selecting eeprom on devid 0x21: OK\nSelecting eeprom on devid 0x21: OK\n" +
                            std::string(66, '=') + "\nBase Data:\n  Id:74 (0x4a), color:1, port type(1):1, "
                                                   "port type(2):2\n  Rev:3\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("Slot model"), std::string::npos) << out;

    // The write: 16 pages of 8 bytes on 0x54, between bit 10 of pout
    // bank 0 set ([04 00]) and cleared ([00 00]).
    std::vector<std::string> log = xfers();
    // Bit 10 is 0x0400, sent high byte first as 04 00.
    int on = eep_find(log, "21 -1 2 [04 00]");
    ASSERT_GE(on, 0);
    std::vector<int> pages;
    // Entries that list bytes are the page writes; the read-back on the same address is looked up
    // separately below.
    for (size_t i = static_cast<size_t>(on); i < log.size(); i++)
        if (log[i].rfind("54 ", 0) == 0 && log[i].find(" [") != std::string::npos)
            pages.push_back(static_cast<int>(i));
    ASSERT_EQ(pages.size(), 16u);
    // The offsets must run 0, 8, up to 120 without a gap: 128 bytes are written, though the verify
    // reads 256.
    for (size_t p = 0; p < pages.size(); p++)
        EXPECT_EQ(log[static_cast<size_t>(pages[p])].rfind("54 " + std::to_string(8 * p) + " 8 [", 0), 0u);
    int off = eep_find(log, "21 -1 2 [00 00]", static_cast<size_t>(on));
    // The switch must stay on until the last page is out, since the EEPROM is reached only through
    // it.
    ASSERT_GT(off, pages.back());
    // Then the read of all 256 bytes, switched on and off again.
    int read = eep_find(log, "54 0 256", static_cast<size_t>(off));
    ASSERT_GT(read, off);
    EXPECT_GT(eep_find(log, "21 -1 2 [00 00]", static_cast<size_t>(read)), read);

    // The EEPROM holds the image: base data, MAC, zeros, serial with its end.
    auto mem = eep_kit::memory_of(2);
    ASSERT_TRUE(mem);
    // Bytes 0 to 4 are id 74, port types 1 and 2, revision 3, and 0x80 for colour 1 with a zero
    // high part of the id. The MAC fills bytes 5 to 10, zeros 11 to 16, and the serial starts at
    // 17 with its end at 23.
    const std::vector<uint8_t> head = {74, 1, 2, 3, 0x80, 0x00, 0xB0, 0xC5, 1, 2, 3, 0, 0, 0, 0, 0, 0,
                                       'S', 'N', '0', '0', '0', '2', 0};
    EXPECT_EQ(std::vector<uint8_t>(mem->bytes.begin(), mem->bytes.begin() + 24), head);
    EXPECT_EQ(mem->bytes[24], 0xFF);  // one terminator, the rest left erased
    const uint8_t *tlv = mem->bytes.data() + TLV_EEPROM_OFFSET;
    EXPECT_STREQ(eeprom_get_tlv_value(tlv, TLV_TAG_MODEL, 0), "model-x");
    EXPECT_STREQ(eeprom_get_tlv_value(tlv, TLV_TAG_ASSEMBLY, 0), "TA-100");
    // The VLAN is stored as two bytes, high one first: 300 is 01 2c.
    EXPECT_EQ(get_be16(reinterpret_cast<const uint8_t *>(eeprom_get_tlv_value(tlv, TLV_TAG_VLAN, 0))), 300);
}

TEST_F(EepKit, ATwelveCharacterSerialIsStoredWithoutItsEnd)
{
    eep_prog_state *st = &sbt_eep_prog;
    fill(st);
    eep_kit::set_values(st, 2, "ABCDEFGHIJKL", {1, 2, 3, 4, 5, 6});
    eep_kit::capture([&] { EXPECT_EQ(program_and_verify_eep(st, 2), 0); });
    auto mem = eep_kit::memory_of(2);
    ASSERT_TRUE(mem);
    // Twelve characters fill bytes 17 to 28 completely, so there is no room for a terminating
    // zero.
    EXPECT_EQ(std::string(mem->bytes.begin() + 17, mem->bytes.begin() + 29), "ABCDEFGHIJKL");
    EXPECT_EQ(mem->bytes[29], 0xFF);  // no TLV items: the marker stays erased

    // A byte of the serial that does not stick fails the verify.
    mem->write_protected = true;
    // Only the last character differs from what is stored, so a single byte, 28, has to make the
    // verify fail.
    eep_kit::set_values(st, 2, "ABCDEFGHIJKM", {1, 2, 3, 4, 5, 6});
    std::string out = eep_kit::capture([&] { EXPECT_EQ(program_and_verify_eep(st, 2), -1); });
    EXPECT_NE(out.find("Verify eeprom info in slot:2 failed\n"), std::string::npos) << out;

    // A TLV item that does not stick fails the TLV verify.
    mem->write_protected = false;
    eep_kit::capture([&] { EXPECT_EQ(program_and_verify_eep(st, 2), 0); });
    // The base data now matches the EEPROM again, so the next verify gets past it and can only
    // fail on the VLAN item added below.
    mem->write_protected = true;
    st->vlan = 7;
    out = eep_kit::capture([&] { EXPECT_EQ(program_and_verify_eep(st, 2), -1); });
    EXPECT_NE(out.find("Verify eeprom tlv info in slot:2 failed\n"), std::string::npos) << out;
}

TEST_F(EepKit, LoadingASlotTakesItsBaseDataAndItemsButNotSerialOrMac)
{
    eep_prog_state *st = &sbt_eep_prog;
    fill(st);
    eep_kit::set_values(st, 2, "SER", {9, 9, 9, 9, 9, 9});
    snprintf(st->model, sizeof st->model, "%s", "the model");
    snprintf(st->top_assembly, sizeof st->top_assembly, "%s", "A-001");
    st->vlan = 4095;
    eep_kit::capture([&] { ASSERT_EQ(program_and_verify_eep(st, 2), 0); });

    // Clears the record and frees its slot table, so whatever is found afterwards was loaded from
    // the EEPROM.
    eep_kit::reset_state(st);
    std::string out = eep_kit::capture([&] { EXPECT_EQ(load_eep_values(st, 2), 0); });
    EXPECT_NE(out.find(std::string(66, '=') + "\nBase Data:\n  Id:74 (0x4a), color:1"), std::string::npos) << out;
    EXPECT_EQ(st->idc, 74);
    EXPECT_EQ(st->port_type1, 1);
    EXPECT_EQ(st->port_type2, 2);
    EXPECT_EQ(st->revision, 3);
    EXPECT_EQ(st->color, 1);
    EXPECT_STREQ(st->model, "the model");
    EXPECT_STREQ(st->top_assembly, "A-001");
    EXPECT_EQ(st->vlan, 4095);
    // The EEPROM holds SER for this slot, so an empty serial shows that the load leaves it out.
    EXPECT_EQ(eep_slot_get(st, 2)->serial[0], 0);

    // An EEPROM without items clears them.
    auto mem = eep_kit::memory_of(2);
    // Byte 29 is the first one after the serial field, 17 + 12, so the base data stays and the
    // load still succeeds.
    std::fill(mem->bytes.begin() + 29, mem->bytes.end(), 0xFF);
    eep_kit::capture([&] { EXPECT_EQ(load_eep_values(st, 2), 0); });
    // The record still had the items of the previous load, so these checks show that missing items
    // are cleared, not just skipped.
    EXPECT_STREQ(st->model, "");
    EXPECT_STREQ(st->top_assembly, "");
    EXPECT_EQ(st->vlan, 0);

    // An empty slot: no board, no method, a failed read.
    out = eep_kit::capture([&] { EXPECT_EQ(load_eep_values(st, 9), MENU_FAILED); });
    // One line from each level: the board detection, the choice of an access method, and the load
    // itself.
    EXPECT_EQ(out, "woops, no board\nCouldn't detect EEP hardware\nRead slot 9 failed\n");
}

TEST_F(EepKit, DumpAndPassiveCommandsRefuseBadArgumentsBeforeAnyAccess)
{
    struct refusal {
        const char *name;
        std::vector<std::string> args;
        int (*handler)(int, char **);
        // The whole expected output, not a part of it; a dump with two slots returns -1 and prints
        // nothing.
        std::string out;
    };
    const std::string syntax = "syntax: passive-prog-eep <filename> <slot>\n";
    const refusal cases[] = {
        {"dump of slot 17", {"sbt-dump-eep", "17"}, dump_passive_eep, "slot 17 is not 0-16\n"},
        {"dump of slot -1", {"passive-dump-eep", "-1"}, dump_passive_eep, "slot -1 is not 0-16\n"},
        {"dump of a word", {"sbt-dump-eep", "x"}, dump_passive_eep, "slot x is not 0-16\n"},
        {"dump with two slots", {"sbt-dump-eep", "1", "2"}, dump_passive_eep, ""},
        {"program slot -1", {"passive-prog-eep", "f.pmd", "-1"}, program_passive_eep, syntax},
        {"program slot 17", {"passive-prog-eep", "f.pmd", "17"}, program_passive_eep, syntax},
        {"program without slot", {"passive-prog-eep", "f.pmd"}, program_passive_eep, syntax},
        {"program with three", {"passive-prog-eep", "f.pmd", "1", "2"}, program_passive_eep, syntax},
        {"parse without file", {"passive-parse-pmd"}, parse_passive_pmd, "syntax: passive-parse-pmd <filename>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The handlers take writable char pointers, so argv points into this copy, which must stay
        // unchanged until the call is over.
        std::vector<std::string> args = c.args;
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        // The closing null follows the convention for argv and is not part of the count passed.
        argv.push_back(nullptr);
        sim_log_clear();
        // The inner check looks at the return value while output is captured, the outer one at the
        // captured text.
        EXPECT_EQ(eep_kit::capture([&] { EXPECT_EQ(c.handler(static_cast<int>(args.size()), argv.data()), -1); }),
                  c.out);
        // An empty log proves that the arguments were refused before the bus was touched.
        EXPECT_TRUE(xfers().empty());
    }
    // The shell goes on after them.
    std::string out = kit_shell::type({"sbt-dump-eep 17", "sbt-dump-eep 2"});
    EXPECT_NE(out.find("slot 17 is not 0-16\n"), std::string::npos) << out;
    // The second command still does its work, so a refused one does not end the shell.
    EXPECT_NE(out.find("Base Data:\n  Id:74 (0x4a)"), std::string::npos) << out;
}

TEST_F(EepKit, DumpShowsTheChassisByDefault)
{
    std::string out = kit_shell::type({"sbt-dump-eep"});
    // Without an argument slot 0 is dumped, which is the chassis at 0x70.
    EXPECT_EQ(out.rfind("Selecting eeprom on devid 0x70: OK\nBase Data:\n  Id:2 (0x02), color:0\n", 0), 0u) << out;
    EXPECT_NE(out.find("Ext/TLV Data:\n"), std::string::npos) << out;
    sim_nack(TARGET_BACKPLANE, 0x70, -1);
    out = eep_kit::capture([] {
        char name[] = "sbt-dump-eep";
        char *argv[] = {name, nullptr};
        EXPECT_EQ(dump_passive_eep(1, argv), -1);
    });
    // The dump stops after the two detection lines; the further line about a failed read belongs
    // to load_eep_values.
    EXPECT_EQ(out, "woops, no board\nCouldn't detect EEP hardware\n");
}

// ---- passive descriptions ------------------------------------------------------------------

// A description of ports ports on slotcount slots, all in slot 1.
std::string eep_pmd(int slots, int ports)
{
    // Only slot 1 gets a type, so the others read back as 0, and a single range entry describes
    // all the ports.
    return "[module]\nname = PASSIVE\nrev = 2\nslotcount = " + std::to_string(slots) +
           "\n[slot]\nindex = 1\nsnmptype = 100\n[port]\nindex = 1-" + std::to_string(ports) + "\nportcode = 120\n";
}

class EepPassive : public EepKit {
protected:
    // Lives as long as the fixture, so m.pmd and other relative names belong to one test.
    testsupport::in_temp_dir dir;

    static void write_file(const char *name, const std::string &text)
    {
        // Opening for writing empties an existing file, so a test can reuse m.pmd for each
        // description.
        FILE *f = fopen(name, "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    static int program(const char *file, const char *slot, std::string *out)
    {
        int rc = 0;
        *out = eep_kit::capture([&] {
            char cmd[] = "passive-prog-eep";
            std::string f = file, s = slot;
            // The strings are local copies because argv needs writable characters; they live until
            // the handler returns.
            char *argv[] = {cmd, f.data(), s.data(), nullptr};
            rc = program_passive_eep(3, argv);
        });
        return rc;
    }
    // The bytes written to 0x54 by page writes.
    static size_t written(void)
    {
        size_t n = 0;
        // Only write transfers to the EEPROM's own address count, so switching it on and reading
        // it back add nothing.
        for (const auto &e : sim_log())
            if (e.kind == 'I' && e.dev == 0x54 && (e.flags & I2C_F_WRITE))
                n += e.len;
        return n;
    }
};

TEST_F(EepPassive, SmallTablesAreWrittenAs128BytesLargerOnesWhole)
{
    // At 4 slots 34 ports still fit the short write, at 5 slots only 26. The gap of 8 ports is the
    // same as between the limits of 76 and 68, and at three bytes a port it comes to 24 bytes.
    const struct {
        const char *name;
        int slots, ports;
        size_t bytes;
    } cases[] = {
        {"30 ports on 4 slots", 4, 30, 128},
        {"34 ports on 4 slots", 4, 34, 128},
        {"35 ports on 4 slots", 4, 35, 256},
        {"26 ports on 5 slots", 5, 26, 128},
        {"27 ports on 5 slots", 5, 27, 256},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file("m.pmd", eep_pmd(c.slots, c.ports));
        // Without this the byte count would include the cases before it.
        sim_log_clear();
        std::string out;
        EXPECT_EQ(program("m.pmd", "2", &out), 0);
        EXPECT_EQ(out.rfind("using file m.pmd to write slot 2\n", 0), 0u) << out;
        EXPECT_NE(out.find("program_passive_eep verify OK!\n"), std::string::npos) << out;
        EXPECT_EQ(written(), c.bytes);
    }
    // What was written reads back as the passive module it describes.
    write_file("m.pmd", eep_pmd(4, 35));
    std::string out;
    ASSERT_EQ(program("m.pmd", "2", &out), 0);
    out = kit_shell::type({"passive-dump-eep 2"});
    // The description sets a type for slot 1 only, hence the three zeros.
    EXPECT_NE(out.find("Extended Passive Data:\n  PASSIVE 4 slots [100:0:0:0], 35 ports\n  1.01: 120\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  1.35: 120\n  Checksum: "), std::string::npos) << out;
    EXPECT_NE(out.find(" OK\n"), std::string::npos) << out;

    out = kit_shell::type({"passive-parse-pmd m.pmd"});
    // The text names no board id, yet the parsed image has 521, the id under which the dump
    // recognises a passive module.
    EXPECT_EQ(out.rfind("parsing file m.pmd\nBase Data:\n  Id:521 (0x209), color:0\n  Rev:2\n", 0), 0u) << out;
    out = eep_kit::capture([] {
        char cmd[] = "passive-parse-pmd", file[] = "absent.pmd";
        char *argv[] = {cmd, file, nullptr};
        EXPECT_EQ(parse_passive_pmd(2, argv), -1);
    });
    // A file that cannot be opened leaves only the opening line on standard output, and the
    // handler returns -1.
    EXPECT_EQ(out, "parsing file absent.pmd\n");
}

TEST_F(EepPassive, AnEepromThatKeepsItsBytesOrIsTooSmallFailsTheVerify)
{
    const std::string hints = "program_passive_eep verify failed!\n"
                              "program_passive_eep EEPROM may not be big enough !\n"
                              "program_passive_eep Check WRITE protect jumper on board !\n";
    write_file("m.pmd", eep_pmd(4, 30));
    auto mem = eep_kit::memory_of(2);
    ASSERT_TRUE(mem);
    mem->write_protected = true;
    std::string out;
    // The writes themselves go through on the bus, so the error comes from comparing the bytes
    // read back, not from the write.
    EXPECT_EQ(program("m.pmd", "2", &out), -1);
    EXPECT_NE(out.find(hints), std::string::npos) << out;

    // A 128-byte part: the second half of a 256-byte image lands on the first.
    eep_kit::eeprom_of(2)->device = sim_eeprom(128, false, 8);
    // 40 ports on 4 slots are more than the 34 that fit in 128 bytes, so the whole 256 bytes are
    // written.
    write_file("m.pmd", eep_pmd(4, 40));
    EXPECT_EQ(program("m.pmd", "2", &out), -1);
    EXPECT_NE(out.find(hints), std::string::npos) << out;

    // A failing write and a failing read-back.
    write_file("m.pmd", eep_pmd(4, 30));
    sim_nack(TARGET_BACKPLANE, 0x54, 1);
    // The controller at 0x21 still answers, so the EEPROM is selected and the error arises at the
    // write itself. The 128-byte part is still in place, but 30 ports need no more than that.
    EXPECT_EQ(program("m.pmd", "2", &out), -1);
    EXPECT_NE(out.find("program_passive_eep write_eep failed!\n"), std::string::npos) << out;
}

// ---- gang programming ------------------------------------------------------------------------

class EepGang : public EepKit {
protected:
    std::string description(void) override { return eep_kit::FULL_BACKPLANE; }
};

TEST_F(EepGang, FailedSlotsAreListedInTheBanner)
{
    // The range is at its first values, slots 1 to 15, which are the slots this backplane fills.
    eep_prog_state *st = &sbt_eep_prog;
    fill(st);
    sim_nack(TARGET_BACKPLANE, 0x22, -1);  // slot 3
    sim_nack(TARGET_BACKPLANE, 0x26, -1);  // slot 7
    // A failed slot does not stop the run: the others are still programmed, and the result is a
    // failure if one of them failed.
    std::string out = eep_kit::capture([&] { EXPECT_EQ(gang_program(st), MENU_FAILED); });
    const std::string stars(69, '*');
    EXPECT_NE(out.find("\n" + stars + "\n****** Failed to write to slot(s) 3 7\n" + stars + "\n"), std::string::npos)
        << out;
    // Slot 4 comes right after a failed slot and 15 is the end of the range, so both show that the
    // run went on.
    for (uint32_t slot : {1u, 2u, 4u, 15u}) {
        auto mem = eep_kit::memory_of(slot);
        ASSERT_TRUE(mem);
        EXPECT_EQ(mem->bytes[0], 74);
    }
    sim_faults_clear(TARGET_BACKPLANE, 0x22);
    sim_faults_clear(TARGET_BACKPLANE, 0x26);
    // Both ends belong to the range, so 3 to 7 takes in the two slots that failed before.
    st->first_slot = 3;
    st->last_slot = 7;
    out = eep_kit::capture([&] { EXPECT_EQ(gang_program(st), MENU_DONE); });
    EXPECT_EQ(out.find("Failed"), std::string::npos) << out;
}

// ---- an advanced module with its EEPROM behind the ICM -------------------------------------

class EepIcmKit : public EepKit {
protected:
    // Two modules with the same board id, 255, differ only in pe, so a test can compare both ways
    // to the EEPROM on one chassis.
    std::string description(void) override
    {
        return R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4}, "management_slot": 1,
                   "slots": [{"slot": 3, "board_id": 255, "revision": 1, "model": {"name": "asbt", "pe": 1}},
                             {"slot": 4, "board_id": 255, "revision": 1, "model": "asbt"}]})";
    }
};

TEST_F(EepIcmKit, AModuleWithPeIsProgrammedThroughItsIcmPages)
{
    eep_prog_state *st = &sbt_eep_prog;
    fill(st);
    eep_kit::set_values(st, 3, "ICM-SERIAL", {1, 2, 3, 4, 5, 6});
    std::string out = eep_kit::capture([&] { EXPECT_EQ(program_and_verify_eep(st, 3), 0); });
    // That line is printed when the EEPROM is switched on directly, so its absence shows that the
    // other way was taken.
    EXPECT_EQ(out.find("Selecting eeprom"), std::string::npos) << out;

    // Register 3 said PE; each page goes through the data page 0x61 with the
    // control page 0x60 around it, the image is read back the same way.
    std::vector<std::string> log = xfers();
    EXPECT_GE(eep_find(log, "22 3 1"), 0);
    // With PE the EEPROM's own address must not appear on the bus at all.
    EXPECT_EQ(eep_find(log, "54 "), -1);
    int pages = 0;
    for (const auto &x : log) {
        unsigned dev = 0, len = 0;
        int offset = 0;
        // The device is read as hex and the offset as a signed number, since the log also has
        // entries with offset -1. Length 8 together with listed bytes picks out the page writes.
        if (sscanf(x.c_str(), "%x %d %u", &dev, &offset, &len) == 3 && dev == 0x58 && len == 8 &&
            x.find(" [") != std::string::npos)
            pages++;
    }
    // The same 16 pages of 8 bytes as on the direct way.
    EXPECT_EQ(pages, 16);
    int data = eep_find(log, "22 5 1 [61]");
    ASSERT_GE(data, 0);
    // Searching on from the data page shows that the control page is selected again after it.
    EXPECT_GE(eep_find(log, "22 5 1 [60]", static_cast<size_t>(data)), data);
    EXPECT_GE(eep_find(log, "58 2 7 [01 a1 00 00 01 00 5e]"), 0);  // the 256-byte read

    auto mem = eep_kit::memory_of(3);
    ASSERT_TRUE(mem);
    EXPECT_EQ(mem->bytes[0], 74);
    EXPECT_EQ(std::string(mem->bytes.begin() + 17, mem->bytes.begin() + 27), "ICM-SERIAL");

    // The same module kind without PE switches its EEPROM on directly.
    eep_kit::set_values(st, 4, "DIRECT", {1, 2, 3, 4, 5, 6});
    out = eep_kit::capture([&] { EXPECT_EQ(program_and_verify_eep(st, 4), 0); });
    // 0x23 is the controller of slot 4, by 0x20 + 4 - 1.
    EXPECT_EQ(out.rfind("Selecting eeprom on devid 0x23: OK\n", 0), 0u) << out;
    EXPECT_EQ(sbt_eep_method(4), SBT_EEP_DIRECT);
    EXPECT_EQ(sbt_eep_method(3), SBT_EEP_ICM);
}

}  // namespace
