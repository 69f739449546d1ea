// The trap list table file and the default trap strings.
#include "trap_fixture.h"

#include "libtagtree/tablecache.h"
#include "sbtd/csl/write_table.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A text column of a row, read through the schema's offset and size.
std::string column_text(const uint8_t *row, uint32_t tag, bool *padded)
{
    const oid_entry *leaf = oidtree_csl(tag);
    const char *text = reinterpret_cast<const char *>(row + leaf->offset);
    size_t n = strnlen(text, leaf->size);
    // strnlen() gives the full column size when no zero byte is found, so equality means the text
    // fills its column.
    EXPECT_LT(n, leaf->size) << leaf->name << " lacks its terminator";
    // Only ever turns the flag off, so one flag can gather the result over several columns. It
    // catches stray bytes behind the terminator.
    for (size_t i = n; i < leaf->size; i++)
        *padded = *padded && text[i] == 0;
    return std::string(text, n);
}

// Lines starting with '#' are dropped; an empty line is kept as a row and would upset the count.
std::vector<std::string> expected_rows()
{
    std::ifstream in(SB_TEST_DATA_DIR "/trap_list.txt");
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
        if (line.empty() || line[0] != '#')
            rows.push_back(line);
    return rows;
}

TEST(TrapList, TheTableFileHoldsTheSeventyEightRowsAsTheSchemaReadsThem)
{
    char dir[] = "/tmp/sbtraps-XXXXXX";
    // mkdtemp() writes the chosen name over the X characters, so dir must be a writable array.
    ASSERT_NE(nullptr, mkdtemp(dir));
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof old));
    ASSERT_EQ(0, chdir(dir));  // the table files of the simulation live here

    ASSERT_EQ(78u, count_tqsTrapList());
    init_write_table();
    table_cache *tc = get_table(TABLE_TRAP_LIST);
    ASSERT_NE(nullptr, tc);
    ASSERT_EQ(78, tc->count);
    // The index takes 4 bytes and the four texts 33, 51, 101 and 103 with their terminators: 292
    // in all.
    EXPECT_EQ(292u, tc->entsize);

    std::vector<std::string> want = expected_rows();
    ASSERT_EQ(78u, want.size());
    for (int i = 0; i < tc->count; i++) {
        SCOPED_TRACE(i);
        const uint8_t *row = tc->rows + static_cast<size_t>(i) * tc->entsize;
        // Copied out because a row is plain bytes, with no promise of alignment for a uint32_t.
        uint32_t index;
        memcpy(&index, row + oidtree_csl(888)->offset, sizeof index);
        bool padded = true;
        std::string got = std::to_string(index);
        // The order is that of the columns in the expected text, where 892 stands before 891.
        for (uint32_t tag : {889u, 890u, 892u, 891u})
            got += "\t" + column_text(row, tag, &padded);
        EXPECT_EQ(want[static_cast<size_t>(i)], got);
        EXPECT_TRUE(padded);
        const location &loc = tc->locs[i];
        // Row 0 belongs to no trap. The writer starts at id 1, so this location stays all zero.
        if (i == 0) {
            location zero{};
            EXPECT_EQ(0, memcmp(&zero, &loc, sizeof loc));
        } else {
            EXPECT_EQ(TABLE_TRAP_LIST, loc.table);
            EXPECT_EQ(static_cast<uint32_t>(i), loc.idx[0]);
            EXPECT_EQ(std::to_string(i), std::string(loc.text));
        }
    }
    put_table(tc);
    fini_tablecache();

    // The directory must be left and its table file deleted before rmdir(), which removes only
    // empty directories.
    ASSERT_EQ(0, chdir(old));
    std::string rm = std::string(dir) + "/TrapList.tbl";
    unlink(rm.c_str());
    rmdir(dir);
}

TEST(TrapCfg, EachTypeGetsItsDefaultBytesOnceHoweverOftenCalled)
{
    struct Case {
        const char *name;
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    // Bits count from the high end: system ids 1 to 3 give 0x40, 0x20 and 0x10, together 0x70.
    // Port ids 13 to 15 give 0x07 in byte 1, and id 77 puts the last bit in byte 9, hence ten
    // bytes.
    const Case cases[] = {
        {"system", TABLE_SYS, {0x70}},
        {"chassis", ELEMENT_CHASSIS, {0x0f, 0xe0, 0, 0, 0, 0, 0x01, 0x80}},
        {"slot", ELEMENT_SLOT, {0x00, 0x18, 0, 0, 0x17, 0xe0, 0x38, 0x40, 0x18}},
        {"port", ELEMENT_PORT, {0x00, 0x07, 0xff, 0xff, 0xe8, 0x1f, 0xc6, 0x3f, 0xe7, 0xfc}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        row_octets256 bits{};
        bits.max_len = sizeof bits.data;
        auto *os = reinterpret_cast<MIB_OctetString *>(&bits);
        // The second call finds the bits already set; OR leaves the bytes and the length as they
        // were.
        for (int call = 0; call < 2; call++) {
            init_trap_cfg(c.type, os);
            ASSERT_EQ(c.bytes.size(), bits.cur_len);
            EXPECT_EQ(c.bytes, std::vector<uint8_t>(bits.data, bits.data + bits.cur_len));
            EXPECT_EQ(0, bits.data[bits.cur_len]);
        }
    }
}

TEST(TrapCfg, OrsIntoWhatIsThereAndIgnoresOtherTypes)
{
    row_octets256 bits{};
    bits.max_len = sizeof bits.data;
    // Longer than the single byte the system defaults need, so a length that was lowered would
    // show.
    bits.cur_len = 12;
    bits.data[0] = 0x01;
    bits.data[11] = 0xaa;
    auto *os = reinterpret_cast<MIB_OctetString *>(&bits);
    // 48 is none of the four types with a default selection, so the string must come back
    // unchanged.
    init_trap_cfg(48, os);
    EXPECT_EQ(12u, bits.cur_len);
    EXPECT_EQ(0x01, bits.data[0]);
    EXPECT_EQ(0, bits.data[1]);

    init_trap_cfg(TABLE_SYS, os);
    EXPECT_EQ(12u, bits.cur_len);  // never lowered
    EXPECT_EQ(0x71, bits.data[0]);
    EXPECT_EQ(0xaa, bits.data[11]);
}

TEST(TrapCfg, IdsBeyondTheMaximumAreLoggedAndSkipped)
{
    row_octets256 bits{};
    // Two bytes hold ids up to 15, which splits the port traps: 13 to 15 fit and 16 onwards do
    // not.
    bits.max_len = 2;
    testlog::clear();
    init_trap_cfg(ELEMENT_PORT, reinterpret_cast<MIB_OctetString *>(&bits));
    EXPECT_EQ(2u, bits.cur_len);
    EXPECT_EQ(0x07, bits.data[1]);  // 13-15 fit
    EXPECT_EQ(0, bits.data[2]);
    EXPECT_TRUE(testlog::contains("Confused! ID 16 > MAX_LEN 2\n"));
    EXPECT_TRUE(testlog::contains("Confused! ID 77 > MAX_LEN 2\n"));
    int errors = 0;
    for (const testlog::Line &l : testlog::lines())
        errors += l.level == LOG_ERR && l.text == "Broken trap configuration\n";
    // There are 50 port traps, and three of them fit. Each of the others is reported, as the loop
    // skips an id and goes on.
    EXPECT_EQ(47, errors);  // one per port trap id from 16 on
}

}  // namespace
