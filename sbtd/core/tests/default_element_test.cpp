// The default element members: firmware capabilities and loads, the trap
// selection, jumper rows, names, NV areas, marks, clear type and I2C speed.
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/element_rows.h"
#include "sbtd/firmware/loader.h"

#include "tree_fixture.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Runs the default element members on a hand-built tree of chassis 1, slot 3 and port 1, with the
// slot as the main subject. SetUp gives the slot a copy of its operations in which the NV area,
// loader and manageability members are replaced; the NV and loader fakes take their answers from
// the global fake, and the loader fake records its calls there. A firmware test fills the shared
// list with firmware(), reads the capabilities with caps(), and then reads or sets the load. Octet
// values number their bits from the top of the first byte, so file 1 is 0x40 and bit 0 belongs to
// no file.
extern const BitEntry default_element_test_bits[];
// The extern declaration above gives this const array external linkage. The expected register
// values follow from it: HW_CONFIGURED at bit 7 of register 1 reads 0x80, and the four-bit
// I2C_CHILD_SELECT fills 0x0F of register 2. PORT_LINK has no entry, which the jumper test relies
// on for its unreadable row.
const BitEntry default_element_test_bits[] = {
    {.func = SW1_F01, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_KIND_JUMPER, .value = 0},
    {.func = SW1_F02, .reg = 0, .bit = 1, .idx = 0, .max = 0, .flags = BIT_KIND_JUMPER, .value = 0},
    {.func = HW_CONFIGURED, .reg = 1, .bit = 7, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = I2C_CHILD_SELECT, .reg = 2, .bit = 0, .idx = 0, .max = 0,
     .flags = BIT_KIND_ADMIN | bit_width(4), .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

namespace {

// Index stays 0 here, because firmware() numbers the rows when it puts them on the list. Text
// longer than its field is cut by snprintf.
SysFirmware firmware_row(uint32_t type, const char *idcs, const char *file, uint32_t cksum = 0)
{
    SysFirmware row = {};
    row.Type = type;
    snprintf(row.IDCs, sizeof row.IDCs, "%s", idcs);
    snprintf(row.Filename, sizeof row.Filename, "%s", file);
    row.Cksum = cksum;
    return row;
}

// What the fake members of the element saw and answer.
struct fake_state {
    // The bank count the slot reports. It is the 1 in the expected messages "0 (1)" and "3>1", and
    // at 0 a load is refused.
    int32_t banks = 1;
    std::vector<nv_bank_info> entries;
    int entries_answer = -2;  // -2: the entries' count
    int loader_calls = 0;
    int loader_cmd = 0;
    int loader_set_op = -1;
    int loader_answer = 0;
    std::string loader_file;
};
// The fakes are plain functions, so what they answer and what they saw sits in this one object.
// SetUp replaces it whole, and no call count or answer carries over from one test to the next.
fake_state fake;

int fake_banks(element *, int32_t *count, int)
{
    *count = fake.banks;
    return 0;
}

// Fills at most nbanks entries, then returns either the number filled or the forced answer. With
// one entry and a forced 3 it fills one and claims three, the mismatch the capability read has to
// notice.
int fake_nv_info(element *, nv_bank_info *info, int nbanks)
{
    int n = 0;
    for (; n < nbanks && n < static_cast<int>(fake.entries.size()); n++)
        info[n] = fake.entries[n];
    return fake.entries_answer == -2 ? n : fake.entries_answer;
}

// Records the call before answering, so a load refused through loader_answer still shows which
// file was asked for. The file name is copied into a string and stays readable after the call,
// whatever becomes of the row.
int fake_loader(element *, int cmd, SysFirmware *row, int set_op)
{
    fake.loader_calls++;
    fake.loader_cmd = cmd;
    fake.loader_set_op = set_op;
    fake.loader_file = row->Filename;
    return fake.loader_answer;
}

class DefaultElementTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        testlog::clear();
        fake = fake_state();
        sys_firmware_init();
        c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        s = add(c, ELEMENT_SLOT, 3, 8);
        p = add(s, ELEMENT_PORT, 1, 0);
        // The slot and the port get the same board id and revision, so a row that suits one and
        // not the other differs by its type alone.
        for (element *e : {s, p}) {
            e->_idc = 449;
            e->revision = 2;
        }
        // The slot points at the fixture's own copy, so a test can change a member later through
        // ops and the slot sees it at once. The shared default table stays as it was for other
        // elements.
        ops = *s->ops;
        ops.getNVAreaBanks = fake_banks;
        ops.get_nv_area_info = fake_nv_info;
        ops.loader_cmd = fake_loader;
        ops.get_manageable = always_manageable;
        s->ops = &ops;
        s->pin = reallocRegs(nullptr, 4, 8);
        s->pout = reallocRegs(nullptr, 4, 8);
        s->bits = bitTableCompile(default_element_test_bits, "TEST");
    }

    void TearDown() override
    {
        // The default operations go back before the tree is torn down, so the teardown does not
        // run through the fakes.
        s->ops = &default_slot_elem_ops;
        TreeTest::TearDown();
        sys_firmware_fini();
    }

    // The firmware list holds these rows, from row 0.
    void firmware(const std::vector<SysFirmware> &rows)
    {
        // The list is fetched and put back as a pair around the swap of its rows. A failed ASSERT
        // leaves only this helper, and the calling test would go on.
        FirmwareList *list = sys_firmware_get();
        ASSERT_NE(nullptr, list);
        // One entry more than the rows keeps the array non-empty even for an empty list, and
        // capacity below states the same size. It comes from calloc because the next call releases
        // it with free.
        auto *grown = static_cast<firmware_entry *>(calloc(rows.size() + 1, sizeof(firmware_entry)));
        for (size_t i = 0; i < rows.size(); i++) {
            grown[i].row = rows[i];
            // File numbers start at 1: row 0 is file 1 and shows as capability bit 1, or 0x40.
            grown[i].row.Index = static_cast<uint32_t>(i + 1);
        }
        // The old array goes here, so a pointer to one of its rows must not be kept across a call
        // of firmware().
        free(list->rows);
        list->rows = grown;
        list->count = static_cast<uint32_t>(rows.size());
        list->capacity = static_cast<uint32_t>(rows.size() + 1);
        sys_firmware_put(list);
    }

    // Besides returning the octets, this read makes the element ask for its NV entries, so tests
    // also call it just for that effect after changing the fake's answers.
    std::vector<uint8_t> caps(element *e)
    {
        test_octets out(8);
        EXPECT_EQ(0, default_getFirmwareCaps(e, out.os(), GET_OP_OPER));
        return out.bytes();
    }

    ElementOps ops;
    element *c = nullptr;
    element *s = nullptr;
    element *p = nullptr;
};

TEST_F(DefaultElementTest, FirmwareRowsSuitByTypeBoardIdAndRevision)
{
    firmware({
        firmware_row(FIRMWARE_TYPE_SLOT, "448,449r2", "a.rev"),  // file 1
        firmware_row(FIRMWARE_TYPE_SLOT, "449r3", "b.rev"),      // file 2
        firmware_row(FIRMWARE_TYPE_PORT, "449", "c.rev"),        // file 3
    });
    // The slot is board 449 at revision 2. File 1 lists 449r2 and suits, file 2 wants revision 3,
    // and file 3 is a port row, which leaves bit 1 alone.
    EXPECT_EQ(std::vector<uint8_t>{0x40}, caps(s));
    EXPECT_EQ(std::vector<uint8_t>{0x10}, caps(p)) << "a port takes only port rows";

    struct Case {
        const char *idcs;
        bool suits;
    };
    // A list entry suits when its number is the board id and its revision, if it has one, is the
    // element's. Blanks around an entry and empty entries do no harm, but a blank inside one does.
    // 4294967745 is 2 to the 32nd plus 449, so it would pass if the number wrapped at 32 bits.
    const Case cases[] = {
        {"449", true}, {"449r2", true}, {" 449r2 ", true}, {"448, 449r2", true}, {",,449,", true},
        {"449r3", false}, {"449r2x", false}, {"449x", false}, {"449 r2", false}, {"r2", false},
        {"449r", false}, {"-449", false}, {"4490", false}, {"4294967745", false}, {"", false},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.idcs);
        firmware({firmware_row(FIRMWARE_TYPE_SLOT, cs.idcs, "x.rev")});
        // A list in which nothing suits still answers one byte, 0x00, and not an empty value.
        EXPECT_EQ(std::vector<uint8_t>{static_cast<uint8_t>(cs.suits ? 0x40 : 0x00)}, caps(s));
    }
}

TEST_F(DefaultElementTest, LoadedStateComesFromTheNvAreas)
{
    firmware({
        firmware_row(FIRMWARE_TYPE_SLOT, "449", "a.rev", 0x1111),
        firmware_row(FIRMWARE_TYPE_SLOT, "449", "b.rev", 0x2222),
    });
    nv_bank_info held = {};
    // The bank is tied to a file by checksum: 0x2222 is that of b.rev, file 2, so bit 2 or 0x20 is
    // the one expected.
    held.Cksum = 0x2222;
    fake.entries = {held};
    test_octets load(8);
    caps(s);
    ASSERT_EQ(0, default_getFirmwareLoad(s, load.os(), GET_OP_OPER));
    EXPECT_EQ(std::vector<uint8_t>{0x20}, load.bytes());

    Loader *loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    // A running session adds bit 0 to the files held: 0x80 and 0x20 make 0xA0.
    loader->state = LOADER_SESSION_LOADING;
    s->loader = loader;
    caps(s);
    ASSERT_EQ(0, default_getFirmwareLoad(s, load.os(), GET_OP_OPER));
    EXPECT_EQ(std::vector<uint8_t>{0xA0}, load.bytes()) << "bit 0: loading now";

    // The bank count still says 1, so an answer of no entries and one of 3 both contradict it. The
    // capability read logs each case.
    fake.entries_answer = 0;
    caps(s);
    EXPECT_TRUE(testlog::contains(": got no entries 0 (1)\n"));
    fake.entries_answer = 3;
    caps(s);
    EXPECT_TRUE(testlog::contains(": got more entries than i was told i would get 3>1\n"));

    // With no room for even one byte the read fails instead of returning a cut value.
    test_octets tiny(0);
    EXPECT_EQ(-1, default_getFirmwareCaps(s, tiny.os(), GET_OP_OPER));
}

TEST_F(DefaultElementTest, SettingTheLoadStartsTheLastByteFirstBit)
{
    // Sixteen files need capability bits 1 to 16, which takes three bytes; the "len=3" below comes
    // from that. File 14 is a port row, so its bit stays clear for the slot.
    std::vector<SysFirmware> rows;
    for (int n = 1; n <= 16; n++) {
        uint32_t type = n == 14 ? FIRMWARE_TYPE_PORT : FIRMWARE_TYPE_SLOT;
        rows.push_back(firmware_row(type, "449", ("fw" + std::to_string(n) + ".rev").c_str()));
    }
    firmware(rows);
    caps(s);
    s->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));

    // Bits 1 and 15 are set. The last byte with a bit decides, so file 15 is loaded and file 1 is
    // not.
    test_octets value(8, {0x40, 0x01});
    ASSERT_EQ(0, default_setFirmwareLoad(s, value.os(), SET_OP_COMMIT));
    EXPECT_EQ(1, fake.loader_calls);
    EXPECT_EQ(LOADER_CMD_DOWNLOAD, fake.loader_cmd);
    EXPECT_EQ(SET_OP_COMMIT, fake.loader_set_op);
    // The loader is given the translated path, while the loader's name keeps the file name as the
    // list has it.
    EXPECT_EQ("./fw15.rev", fake.loader_file);
    EXPECT_STREQ("fw15.rev", s->loader->name);
    EXPECT_TRUE(testlog::contains("start_firmware_load: translated fw15.rev to ./fw15.rev"));
    EXPECT_TRUE(testlog::contains(": loading ./fw15.rev\n"));

    struct Case {
        const char *name;
        std::vector<uint8_t> value;
        int set_op;
        int result;
        const char *line;
    };
    // Bits count across bytes: 0x80 in byte 3 is bit 24, past the three capability bytes, and 0x02
    // in byte 1 is bit 14, logged as 1:6. A lone 0x80 is index 0, which no file has. The probe
    // with SET_OP_SUPPORTED succeeds without looking for a file to load.
    const Case refusals[] = {
        {"a probe", {0x01}, SET_OP_SUPPORTED, 0, nullptr},
        {"no bit", {0x00, 0x00}, SET_OP_COMMIT, -1, ": nothing to do!\n"},
        {"beyond the capabilities", {0, 0, 0, 0x80}, SET_OP_COMMIT, -1, ": Caps bit 24 does exist (len=3)\n"},
        {"a file that does not suit", {0x00, 0x02}, SET_OP_COMMIT, -1, ": Caps bit 14 not set (fd 1:6)\n"},
        {"bit 0", {0x80}, SET_OP_COMMIT, -1, ": invalid index 0\n"},
    };
    for (const Case &cs : refusals) {
        SCOPED_TRACE(cs.name);
        testlog::clear();
        test_octets v(8, cs.value);
        EXPECT_EQ(cs.result, default_setFirmwareLoad(s, v.os(), cs.set_op));
        if (cs.line) {
            EXPECT_TRUE(testlog::contains(cs.line));
        }
    }
    // Still the one call of the good load above: neither the probe nor a refusal reached the
    // loader.
    EXPECT_EQ(1, fake.loader_calls);

    fake.banks = 0;
    EXPECT_EQ(-1, default_setFirmwareLoad(s, value.os(), SET_OP_COMMIT));
    // The bank count is still 0 here, yet the answer expected is CSL_REFUSED, so manageability is
    // decided before the banks are looked at.
    ops.get_manageable = never_manageable;
    EXPECT_EQ(CSL_REFUSED, default_setFirmwareLoad(s, value.os(), SET_OP_COMMIT));
}

TEST_F(DefaultElementTest, ALoadIsCheckedAgainstTheFilesOfNowNotOfTheLastRead)
{
    firmware({firmware_row(FIRMWARE_TYPE_SLOT, "449", "old.rev")});
    caps(s);
    firmware({firmware_row(FIRMWARE_TYPE_SLOT, "449", "old.rev"), firmware_row(FIRMWARE_TYPE_SLOT, "449", "new.rev")});
    s->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    // Bit 2 is new.rev, which the last caps() could not have seen because the list held one file
    // then. The load passes only if the capabilities are worked out again when it is set.
    test_octets value(8, {0x20});
    EXPECT_EQ(0, default_setFirmwareLoad(s, value.os(), SET_OP_COMMIT));
    EXPECT_EQ("./new.rev", fake.loader_file);
}

// The kind reads the name while it starts a load; a second load it refuses
// (one is running) leaves the running load's name on the row.
TEST_F(DefaultElementTest, ARefusedLoadKeepsTheRunningLoadsName)
{
    firmware({firmware_row(FIRMWARE_TYPE_SLOT, "449", "zht-a.rev"), firmware_row(FIRMWARE_TYPE_SLOT, "449", "zht-b.rev")});
    caps(s);
    s->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    test_octets first(8, {0x40});
    ASSERT_EQ(0, default_setFirmwareLoad(s, first.os(), SET_OP_COMMIT));
    EXPECT_STREQ("zht-a.rev", s->loader->name);
    // From here the loader refuses. The fake still records zht-b.rev, which shows that the second
    // request got as far as the loader before the name went back to zht-a.rev.
    fake.loader_answer = -1;
    test_octets second(8, {0x20});
    EXPECT_EQ(-1, default_setFirmwareLoad(s, second.os(), SET_OP_COMMIT));
    EXPECT_EQ("./zht-b.rev", fake.loader_file);
    EXPECT_STREQ("zht-a.rev", s->loader->name);
}

TEST_F(DefaultElementTest, TrapSelectionIsCheckedAgainstTheCapabilities)
{
    row_octets256 &caps_row = s->trapif.tqsTrapIfTrapsCaps;
    caps_row.cur_len = 2;
    // Only the top four bits of byte 0 and the low four of byte 1 may be selected.
    caps_row.data[0] = 0xF0;
    caps_row.data[1] = 0x0F;
    row_octets256 &select = s->trapif.tqsTrapIfTrapsSelect;

    test_octets out(4);
    ASSERT_EQ(0, default_getTrapsSelect(s, out.os(), GET_OP_DEFAULT));
    EXPECT_EQ((std::vector<uint8_t>{0xF0, 0x0F}), out.bytes()) << "every trap it can send";
    // With no selection stored, the admin value is reported as missing, while the default above is
    // taken from the capabilities.
    EXPECT_EQ(NOT_IN_CSL, default_getTrapsSelect(s, out.os(), GET_OP_ADMIN));
    test_octets small(1);
    EXPECT_EQ(-1, default_getTrapsSelect(s, small.os(), GET_OP_DEFAULT));

    struct Case {
        const char *name;
        std::vector<uint8_t> value;
        int set_op;
        bool poller;
        int result;
        std::vector<uint8_t> stored;  // TrapsSelect afterwards
        bool message;
    };
    // The check goes byte by byte, and bytes that passed before a bad one stay stored: 0x30 is
    // kept when 0x80 in byte 1 fails against 0x0F. The stored length ends at the last byte that is
    // not zero, so 0x10 0x00 0x00 is kept as one byte. The message is left on the element only
    // when the caller is not the poller thread.
    const Case cases[] = {
        {"a good commit", {0x30, 0x01}, SET_OP_COMMIT, true, 0, {0x30, 0x01}, false},
        {"a check stores nothing", {0x30, 0x01}, SET_OP_CHECK, false, 0, {}, false},
        {"a bit the caps lack, from an RPC thread", {0x30, 0x80}, SET_OP_COMMIT, false, -1, {0x30}, true},
        {"the same on the poller thread", {0x30, 0x80}, SET_OP_COMMIT, true, -1, {0x30}, false},
        {"a byte beyond the caps", {0x00, 0x00, 0x01}, SET_OP_COMMIT, false, -1, {}, true},
        {"zero bytes beyond the caps are fine", {0x10, 0x00, 0x00}, SET_OP_COMMIT, true, 0, {0x10}, false},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        // Selection and message are cleared for each case, or the bytes and text of the case
        // before would be compared.
        memset(&select, 0, sizeof select);
        elem_msg_free(s);
        mark_poller_thread(cs.poller);
        test_octets v(8, cs.value);
        EXPECT_EQ(cs.result, default_setTrapsSelect(s, v.os(), cs.set_op));
        EXPECT_EQ(cs.stored, std::vector<uint8_t>(select.data, select.data + select.cur_len));
        EXPECT_EQ(cs.message ? "invalid setting\n" : "", std::string(s->msg.buf ? s->msg.buf : ""));
    }
    mark_poller_thread(true);
    elem_msg_free(s);

    // Nothing is written past the selection's room.
    caps_row.cur_len = 256;
    memset(caps_row.data, 0xFF, sizeof caps_row.data);
    // The value is longer than the 256 capability bytes. A bit in byte 299 is refused, and the
    // same length with only zeros passes.
    std::vector<uint8_t> longer(300, 0);
    longer[299] = 1;
    test_octets v(300, longer);
    EXPECT_EQ(-1, default_setTrapsSelect(s, v.os(), SET_OP_COMMIT));
    longer[299] = 0;
    test_octets zeros(300, longer);
    EXPECT_EQ(0, default_setTrapsSelect(s, zeros.os(), SET_OP_COMMIT));
}

TEST_F(DefaultElementTest, JumperRowsShowTheSwitches)
{
    const dip_row dips[] = {
        {SW1_F01, 0, "closed", "open", "SW1-1", "Line mode"},
        {SW1_F02, 1, "auto", "forced", "SW1-2-with-a-long-name", "Inverted switch"},
        {PORT_LINK, 0, "off", "on", "SW9", "No such bit"},
    };
    s->dip_rows = dips;
    s->dip_count = 3;
    // Both switch bits are set, yet row 0 reads on and row 1 off, because the second switch is
    // inverted. The text follows the position after inversion: the second text for on, the first
    // for off.
    __setReg(s->pin, 0, 0x03);
    EXPECT_EQ(3, default_getJumperCount(s));

    jumper_row rows[3];
    ASSERT_EQ(3, default_getJumperTable(s, rows, 3));
    EXPECT_EQ(103000u, rows[0].tqsJumperIfIndex);
    EXPECT_EQ(1u, rows[0].tqsJumperIndex);
    EXPECT_EQ(static_cast<uint32_t>(JUMPER_ON), rows[0].tqsJumperPosition);
    EXPECT_STREQ("open", rows[0].tqsJumperInterpret);
    EXPECT_EQ(static_cast<uint32_t>(JUMPER_OFF), rows[1].tqsJumperPosition) << "inverted";
    EXPECT_STREQ("auto", rows[1].tqsJumperInterpret);
    // The silk screen text is cut to ten characters.
    EXPECT_STREQ("SW1-2-with", rows[1].tqsJumperSilkScreen);
    // The switch without a bit table entry still gets its row and its number, so the table keeps
    // the length that default_getJumperCount gives.
    EXPECT_EQ(static_cast<uint32_t>(JUMPER_UNREADABLE), rows[2].tqsJumperPosition);
    EXPECT_STREQ("<unknown>", rows[2].tqsJumperInterpret);
    EXPECT_EQ(3u, rows[2].tqsJumperIndex);

    jumper_row one[1];
    EXPECT_EQ(1, default_getJumperTable(s, one, 1)) << "no more rows than room";
    s->dip_rows = nullptr;
    s->dip_count = 0;
    EXPECT_EQ(0, default_getJumperTable(s, one, 1));
}

TEST_F(DefaultElementTest, NamesNvAreasAndMarks)
{
    const char *text = nullptr;
    int32_t length = 0;
    s->model_name = "HD-LQD-SFP";
    EXPECT_EQ(NOT_IN_CSL, default_getName(s, &text, &length, GET_OP_ADMIN));
    ASSERT_EQ(0, default_getName(s, &text, &length, GET_OP_OPER));
    EXPECT_STREQ("HD-LQD-SFP", text);
    // The length counts the terminating zero: ten characters give 11.
    EXPECT_EQ(11, length);
    // Only the six bytes given are taken, so the XX behind them must not show up in the name.
    EXPECT_EQ(0, default_setName(s, "uplinkXX", 6, SET_OP_COMMIT));
    ASSERT_EQ(0, default_getName(s, &text, &length, GET_OP_OPER));
    EXPECT_STREQ("uplink", text);
    EXPECT_EQ(7, length);
    EXPECT_STREQ("uplink", element_name(s));
    // The default is the model name even while a given name is set.
    ASSERT_EQ(0, default_getName(s, &text, &length, GET_OP_DEFAULT));
    EXPECT_STREQ("HD-LQD-SFP", text);
    EXPECT_EQ(0, default_setName(s, "x", 1, SET_OP_CHECK));
    EXPECT_EQ(CSL_BAD_ARGUMENT, default_setName(s, "x", 1, 5));
    // A null name of length 0 removes the given name and leaves the pointer null.
    EXPECT_EQ(0, default_setName(s, nullptr, 0, SET_OP_CACHE));
    EXPECT_EQ(nullptr, s->freeform_name);
    element bare = {};
    EXPECT_STREQ("<unknown>", element_name(&bare));

    int32_t v = 0;
    EXPECT_EQ(CSL_NO_DEFAULT, default_getNVArea(s, &v, GET_OP_DEFAULT));
    EXPECT_EQ(CSL_NO_VALUE, default_getNVArea(s, &v, GET_OP_JUMPER));
    ASSERT_EQ(0, default_getNVArea(s, &v, GET_OP_OPER));
    EXPECT_EQ(-1, v);
    EXPECT_EQ(0, default_setNVArea(s, 1, SET_OP_SUPPORTED));
    EXPECT_EQ(-1, default_setNVArea(s, 1, SET_OP_COMMIT));
    EXPECT_EQ(-1, default_setNVArea(c, 1, SET_OP_SUPPORTED)) << "no banks";
    EXPECT_EQ(1, nv_area_count());

    // The mark lives in HW_CONFIGURED; reading it back needs the bank
    // transfer, which is not there yet.
    default_set_mark(s);
    EXPECT_EQ(0x80u, getReg(s->pout, 1));
    int mark = 0;
    EXPECT_EQ(CSL_NO_VALUE, default_get_mark(s, &mark));
    EXPECT_EQ(CSL_NO_VALUE, default_get_mark(c, &mark)) << "no bit table";
    // Clearing is an action and not a lasting value: it lowers the mark bit and sets the flag, and
    // the clear type then reads idle again.
    EXPECT_EQ(0, default_element_set_clear_type(s, CLEAR_TYPE_CLEAR, SET_OP_COMMIT));
    EXPECT_TRUE(s->flags & ELEM_TYPE_CLEARED);
    EXPECT_EQ(0x00u, getReg(s->pout, 1));
    EXPECT_EQ(0, default_element_get_clear_type(s, &v));
    EXPECT_EQ(CLEAR_TYPE_IDLE, v);

    // 0x0F sets all four bits of the child select, and the first poll must bring them to 0 so that
    // no child is selected.
    __setReg(s->pout, 2, 0x0F);
    EXPECT_EQ(0, default_firstpoll(s));
    EXPECT_EQ(0x00u, getReg(s->pout, 2));
    EXPECT_EQ(0, default_firstpoll(c)) << "no table: the child bus is closed";
}

TEST_F(DefaultElementTest, ManageabilityAndSpeedFollowTheParent)
{
    EXPECT_EQ(1, parent_manageable(p));
    // Once the flag is set, the parent's stored value is used and its get_manageable is not asked.
    // Nothing has stored a value on the slot, so the answer turns to 0 although the member would
    // say 1.
    s->flags |= ELEM_MANAGEABLE_CACHED;
    EXPECT_EQ(0, parent_manageable(p)) << "the cached value";
    EXPECT_EQ(0, parent_manageable(c)) << "a root has no parent to ask";

    struct Case {
        int32_t parent;
        int32_t asked;
        int32_t got;
    };
    // A child gets the slower of its parent's speed and the speed asked for.
    const Case cases[] = {
        {ELEM_SPEED_100, ELEM_SPEED_400, ELEM_SPEED_100},
        {ELEM_SPEED_100, ELEM_SPEED_25, ELEM_SPEED_25},
        {ELEM_SPEED_400, ELEM_SPEED_100, ELEM_SPEED_100},
        {ELEM_SPEED_25, ELEM_SPEED_800, ELEM_SPEED_25},
    };
    for (const Case &cs : cases) {
        s->i2c_speed = cs.parent;
        default_elem_set_i2c_speed(p, cs.asked);
        EXPECT_EQ(cs.got, p->i2c_speed) << cs.parent << " " << cs.asked;
    }
}

}  // namespace
