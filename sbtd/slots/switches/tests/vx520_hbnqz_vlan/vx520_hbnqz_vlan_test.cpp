// The GbE switch module's VLAN features in process against its model: the
// module in slot 4 of the kit's sbt chassis.  Range records are read back
// from the model's list of long writes, the other switch writes from its
// bus log, the saved settings from its configuration EEPROM.
#include "sbtd/slots/switches/vx520_hbnqz.h"

#include "libhearth/byteorder.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "simhw/modules/vx520_hbnqz.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The address and register numbers below let the tests look at the module behind the driver's
// back. They belong together: another slot would need another controller address, or reg_writes
// finds nothing in the log.
constexpr int32_t HV_SLOT = 4;
constexpr uint32_t HV_ADDR = 0x23;  // the controller of slot 4
constexpr uint32_t HV_CONFIG = 0x59;
// Register 77 is shared: bit 5 tells that MAPS is on, bits 6 and 7 hold the heartbeat setting and
// bit 1 is switched off and on around a VID change. The MAPS VID takes two registers, its low byte
// in 78 and its high bits in 79.
constexpr uint32_t HV_REG_MAPS = 77, HV_REG_MAPS_VID = 78, HV_REG_MAPS_STATE = 102, HV_REG_CONFIGURED = 251;
constexpr uint8_t HV_MAPS_ON = 0x20, HV_CONFIGURED = 0x10;
// DIP 245 (bits inverted): Q-in-Q 4, MAPS master 5, MAPS mode 6.
const char *const HV_PLAIN = R"(, "dip245": 112)";   // 0x70: none of them
// The DIP bits count when they are 0. 16 is 0x10, so bits 5 and 6 are clear and bit 4 is set,
// which gives MAPS master without Q-in-Q. In 96 (0x60) only bit 4 is clear.
const char *const HV_MAPS = R"(, "dip245": 16)";     // 0x10: MAPS master and mode
const char *const HV_QINQ = R"(, "dip245": 96)";     // 0x60: Q-in-Q

// Upper-case hex with single spaces and none in front, so that results compare directly with the
// literals in the tests: {0x01, 0x00} gives "01 00". An empty input gives an empty string.
std::string hv_hex(const uint8_t *p, size_t n)
{
    std::string s;
    // Room for a space, two digits and the terminating NUL, the longest piece written per byte.
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// Setters off the poller thread write their refusal texts.
struct HvOffPoller {
    // The destructor sets the mark back even when an ASSERT leaves the test early, so a failed
    // test does not pass the changed state on to the next one. Keep the object's scope to the
    // checks that need the message text.
    HvOffPoller() { mark_poller_thread(false); }
    ~HvOffPoller() { mark_poller_thread(true); }
};

// Most tests take the size of a log as a mark, make one change and compare what was appended after
// the mark. The helpers turn binary records and bus writes into text, so that a failure shows the
// differing bytes.
class HbnqzVlan : public ModuleKitTest<sim_hbnqz_block, sim_hbnqz_of> {
protected:
    void start(const char *params, const std::string &slot_extra = "")
    {
        start_module(HV_SLOT, 568, "vx520_hbnqz", params, slot_extra);
    }

    // The range records written since the mark, as text.
    std::vector<std::string> records(size_t from = 0)
    {
        std::vector<std::string> out;
        for (size_t i = from; i < m->long_writes.size(); i++)
            out.push_back(hv_hex(m->long_writes[i].data(), m->long_writes[i].size()));
        return out;
    }

    // The MAPS VID in the FPGA, as the driver would have set it.
    void set_maps_vid(uint32_t vid)
    {
        // Both halves are set before the one flush below, which sends them to the module.
        ASSERT_EQ(bitSet(s, HBNQZ_MAPS_VID, 1, 0xE0 | (vid >> 8), SET_OP_COMMIT), 0);
        ASSERT_EQ(bitSet(s, HBNQZ_MAPS_VID, 0, vid & 0xFF, SET_OP_COMMIT), 0);
        ASSERT_EQ(generic_reg_flush(s), 0);
    }

    void set_maps_on(bool on)
    {
        // Only bit 5 changes; the heartbeat bits and bit 1 in the same register keep their values.
        m->regs[HV_REG_MAPS] = static_cast<uint8_t>(on ? m->regs[HV_REG_MAPS] | HV_MAPS_ON
                                                       : m->regs[HV_REG_MAPS] & ~HV_MAPS_ON);
        // The model's register was changed directly, without the driver. The refresh makes the
        // driver read it, otherwise its MAPS checks would still go by the former state.
        ASSERT_EQ(bitRegRefreshFunc(s, HBNQZ_MAPS_ON, 0, 1), 0);
    }

    // The length is passed without the terminating NUL. SET_OP_CHECK only asks whether the list
    // would be accepted, SET_OP_COMMIT stores it and, under a list action, writes it to the
    // switch.
    int set_list(int32_t p, const std::string &text, int set_op = SET_OP_COMMIT)
    {
        return ops(p)->setAccControlVidList(port(p), text.c_str(), static_cast<int32_t>(text.size()), set_op);
    }

    std::string list_text(int32_t p)
    {
        const char *t = nullptr;
        int32_t len = -1;
        if (ops(p)->getAccControlVidList(port(p), &t, &len, GET_OP_ADMIN) != 0 || !t)
            return "<none>";
        return std::string(t, static_cast<size_t>(len));
    }

    uint8_t *rec(int32_t p) { return hbnqz_record(s, p); }

    // The switch writes (command 1) of the log, as their 6 bytes at 210.
    std::vector<std::string> zbt_writes(size_t from = 0)
    {
        std::vector<std::string> out;
        for (size_t i = from; i < m->zbt_log.size(); i++)
            if (m->zbt_log[i].cmd == HBNQZ_ZBT_WRITE)
                out.push_back(hv_hex(m->zbt_log[i].bytes.data(), m->zbt_log[i].bytes.size()));
        return out;
    }

    // The one-byte register writes to the module in order, as "reg=value".
    std::vector<std::string> reg_writes(std::initializer_list<uint32_t> regs)
    {
        std::vector<std::string> out;
        for (const sim_log_entry &e : sim_log()) {
            // Writes that failed or went to another device are dropped, so the result lists only
            // what reached this module.
            if (e.kind != 'I' || !(e.flags & I2C_F_WRITE) || e.dev != HV_ADDR || e.result <= 0 || e.offset < 0)
                continue;
            for (size_t i = 0; i < e.bytes.size(); i++)
                for (uint32_t r : regs)
                    if (static_cast<uint32_t>(e.offset) + i == r)
                        out.push_back(std::to_string(r) + "=" + std::to_string(e.bytes[i]));
        }
        return out;
    }

    // A reference to the model's own bytes, so a test can inspect a save as well as put a whole
    // image in place before a read-back.
    std::vector<uint8_t> &config() { return m->vlan.config->bytes; }
};

// ---- access control ----------------------------------------------------------------------------

TEST_F(HbnqzVlan, PermitAllSkipsTheMapsVidAndDenyVlanTakesTheListOut)
{
    start(HV_PLAIN);
    set_maps_vid(100);
    // The mark is taken after the start and the VID change, so that only the records of the action
    // below are compared.
    size_t mark = m->long_writes.size();
    ASSERT_EQ(ops(2)->setAccControlActionTag(port(2), 5, SET_OP_COMMIT), 0);
    // Action 5, permitAll, has to leave out VID 100, so the range splits into 1-99 (ending 63 00)
    // and 101-4095 (starting 65 00). Port 2's member bit is 0x0100.
    EXPECT_EQ(records(mark),
              (std::vector<std::string>{"01 00 20 E0 20 D0 00 00 00 00 63 00 00 00 00 00 FF FF 00 01 FF FF 00 10",
                                        "65 00 20 E0 20 D0 00 00 00 00 FF 0F 00 00 00 00 FF FF 00 01 FF FF 00 10"}));
    EXPECT_EQ(m->vlan.table[99], 0x0100);
    EXPECT_EQ(m->vlan.table[100], 0) << "the MAPS VLAN keeps its own members";
    EXPECT_EQ(m->vlan.table[4095], 0x0100);

    ASSERT_EQ(set_list(1, "10-20"), 0) << "stored only: the tagged action is not yet a list action";
    EXPECT_EQ(m->long_writes.size(), mark + 2);
    // Action 3, denyVlan, first lets the port into everything, which takes two records because of
    // the MAPS VID, and then takes out the list. In the other order the wide ranges would put VIDs
    // 10-20 back.
    ASSERT_EQ(ops(1)->setAccControlActionTag(port(1), 3, SET_OP_COMMIT), 0);
    std::vector<std::string> r = records(mark + 2);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2], "0A 00 20 E0 20 D0 00 00 00 00 14 00 00 00 00 00 FB FF 00 00 FF FF 00 10");
    // VID 9 holds port 1 (0x0004) and port 2 (0x0100). VID 15 lies in the denied list, so only
    // port 2's bit is left there.
    EXPECT_EQ(m->vlan.table[9], 0x0104);
    EXPECT_EQ(m->vlan.table[15], 0x0100);
    EXPECT_EQ(get(ops(1)->getAccControlActionTag, 1), 3);
    EXPECT_EQ(list_text(1), "10-20");
}

TEST_F(HbnqzVlan, AllVidsAtTheEdgesOfTheMapsVid)
{
    start(HV_PLAIN);
    // The MAPS VID cuts the range 1-4095 in two, except at its ends, where an empty half must not
    // be sent: VID 1 leaves only 2-4095 and VID 4095 only 1-4094. VID 0 lies outside the range and
    // cuts nothing.
    const struct {
        uint32_t maps;
        std::vector<std::string> ranges;  // first and last VID bytes of each record
    } cases[] = {
        {1, {"02 00-FF 0F"}},
        {2, {"01 00-01 00", "03 00-FF 0F"}},
        {4094, {"01 00-FD 0F", "FF 0F-FF 0F"}},
        {4095, {"01 00-FE 0F"}},
        {0, {"01 00-FF 0F"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maps);
        set_maps_vid(c.maps);
        size_t mark = m->long_writes.size();
        ASSERT_EQ(ops(3)->setAccControlActionTag(port(3), 2, SET_OP_COMMIT), 0);
        std::vector<std::string> got;
        for (size_t i = mark; i < m->long_writes.size(); i++) {
            const auto &w = m->long_writes[i];
            // Bytes 0-1 and 10-11 are the two ends of the range, low byte first, so "FD 0F" is
            // 0x0FFD or 4093.
            got.push_back(hv_hex(w.data(), 2) + "-" + hv_hex(w.data() + 10, 2));
            EXPECT_EQ(w[23], 0) << "denyAll's records";
            // 0xFDFF clears port 3's bit 0x0200 and keeps the other ports' bits. Bytes 18-19 would
            // add members, and denyAll adds none.
            EXPECT_EQ(get_le(w.data() + 16, 2), 0xFDFFu);
        }
        EXPECT_EQ(got, c.ranges);
    }
}

TEST_F(HbnqzVlan, UntaggedGoesToVidZeroAndIsSaved)
{
    start(HV_PLAIN);
    size_t mark = m->long_writes.size();
    // Membership in VID 0 means that untagged frames are denied, the reverse of the tagged VIDs.
    // Action 2 therefore adds port 2 (OR 0x0100), while action 5 takes port 4 out (mask 0xFFF7).
    ASSERT_EQ(ops(2)->setAccControlActionUntag(port(2), 2, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(4)->setAccControlActionUntag(port(4), 5, SET_OP_COMMIT), 0);
    EXPECT_EQ(records(mark),
              (std::vector<std::string>{"00 00 20 E0 20 D0 00 00 00 00 00 00 00 00 00 00 FF FF 00 01 FF FF 00 10",
                                        "00 00 20 E0 20 D0 00 00 00 00 00 00 00 00 00 00 F7 FF 00 00 FF FF 00 10"}));
    EXPECT_EQ(get(ops(2)->getAccControlActionUntag, 2), 2);
    int32_t v = -1;
    EXPECT_EQ(ops(2)->getAccControlActionUntag(port(2), &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(ops(2)->getAccControlActionUntag(port(2), &v, GET_OP_JUMPER), CSL_NO_VALUE);
    // Port 2's record lies at 8 + 58.
    EXPECT_EQ(hv_hex(config().data() + 66, 4), "01 02 00 00");
    // Port 4's record starts at 8 + 3 * 58 = 182. Its four bytes are a valid mark, the port
    // number, the tagged action and the length of the list. The untagged action has no byte here;
    // a read-back takes it from VID 0.
    EXPECT_EQ(hv_hex(config().data() + 182, 4), "01 04 00 00");
    // Both commits save, so the last four writes belong to port 4's save. Registers 0 and 156 are
    // set in that order to open the path and put back in reverse.
    std::vector<std::string> w = reg_writes({0, 156});
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(w.end() - 4, w.end()),
              (std::vector<std::string>{"0=65", "156=192", "156=1", "0=0"}));
    EXPECT_FALSE(m->eeprom_quiet()) << "the EEPROM path is closed again";

    EXPECT_EQ(ops(1)->setAccControlActionUntag(port(1), 7, SET_OP_CHECK), CSL_BAD_ARGUMENT);
}

TEST_F(HbnqzVlan, SavedRecordHoldsTheTaggedActionAndList)
{
    start(HV_PLAIN);
    ASSERT_EQ(ops(3)->setAccControlActionTag(port(3), 4, SET_OP_COMMIT), 0);
    ASSERT_EQ(set_list(3, "5,100-115"), 0);
    // The two bytes of an entry hold a count in the top four bits and the first VID in the rest:
    // 10 05 is one VID from 5. A count above 15 leaves these bits 0 and follows in two more bytes:
    // 00 64 00 10 is 16 VIDs from 100, thus 100-115. The length byte 06 counts bytes, not entries.
    EXPECT_EQ(hv_hex(config().data() + 8 + 2 * 58, 10), "01 03 04 06 10 05 00 64 00 10");
    // Port 3's bit is 0x0200. Under action 4 only the listed VIDs carry it, so 5 and 115 do and 6
    // doesn't.
    EXPECT_EQ(m->vlan.table[5], 0x0200);
    EXPECT_EQ(m->vlan.table[6], 0x0000);
    EXPECT_EQ(m->vlan.table[115], 0x0200);
}

TEST_F(HbnqzVlan, FailedWritesAnswerMinusOneAndFailedSavesOnlyLog)
{
    start(HV_PLAIN);
    set_maps_vid(100);
    // The switch bus never becomes ready, so neither setter can write its range records and both
    // must report it.
    m->zbt_busy_forever = true;
    EXPECT_EQ(ops(2)->setAccControlActionTag(port(2), 5, SET_OP_COMMIT), -1);
    EXPECT_EQ(ops(2)->setAccControlActionUntag(port(2), 3, SET_OP_COMMIT), -1);
    m->zbt_busy_forever = false;

    testlog::clear();
    // The switch bus works again and only the EEPROM refuses. The commit still succeeds because
    // the setting is already in force; just its copy for the next read-back is missing, which the
    // log tells.
    sim_nack(TARGET_BACKPLANE, HV_CONFIG, 100);
    EXPECT_EQ(ops(2)->setAccControlActionUntag(port(2), 3, SET_OP_COMMIT), 0) << "the switch holds the setting";
    EXPECT_TRUE(testlog::contains("not saved in the module EEPROM"));
    sim_faults_clear(TARGET_BACKPLANE, HV_CONFIG);
}

TEST_F(HbnqzVlan, VidListRefusals)
{
    start(HV_PLAIN);
    HvOffPoller off;
    std::string text129(129, '1');
    std::string values26;
    // The values 2, 4, ... 52 make 73 characters, well below 128, so it is the number of values
    // and not the length of the text that is refused.
    for (int v = 1; v <= 26; v++)
        values26 += (v > 1 ? "," : "") + std::to_string(v * 2);
    const struct {
        const char *name;
        std::string text;
        const char *msg;
    } cases[] = {
        {"129 characters", text129, "Vid List string too long - max 128 characters.\n"},
        {"not a list", "1-", "single values or dash-separated ranges, separated by commas.\n"},
        {"VID 0", "0", "single values or dash-separated ranges, separated by commas.\n"},
        {"26 values", values26, "too many vid's: max 25 single/start/end values allowed.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The message of the case before is freed first, so that the text compared below can only
        // come from this call.
        sbfree(&port(1)->msg);
        EXPECT_EQ(set_list(1, c.text, SET_OP_CHECK), CSL_REFUSED_NOW);
        EXPECT_EQ(module_msg_of(port(1)), c.msg);
    }
    sbfree(&port(1)->msg);
    // Cutting at the last comma drops ",52" and leaves exactly 25 values, the largest count
    // allowed.
    values26.resize(values26.rfind(','));
    EXPECT_EQ(set_list(1, values26, SET_OP_CHECK), 0) << "25 values";

    // Too long for its field at commit, where a stored configuration arrives
    // unchecked: nothing is stored.
    ASSERT_EQ(set_list(1, "7"), 0);
    // Forty times "1000," makes 200 characters. The commit has to refuse this by itself, since no
    // check ran before it.
    std::string text200;
    while (text200.size() < 200)
        text200 += "1000,";
    EXPECT_EQ(set_list(1, text200), CSL_REFUSED_NOW);
    EXPECT_EQ(list_text(1), "7");
    // The one entry for VID 7 takes two bytes. The byte after it is still 0, so the refused list
    // left nothing behind, not even a part of its entries.
    EXPECT_EQ(rec(1)[HBNQZ_REC_VID_LIST_LEN], 2);
    EXPECT_EQ(rec(1)[HBNQZ_REC_VID_LIST + 2], 0);
}

TEST_F(HbnqzVlan, VidListConflictsWithTheMapsVidOnceConfigured)
{
    start(HV_PLAIN);
    set_maps_vid(100);
    HvOffPoller off;
    EXPECT_EQ(set_list(2, "90-110", SET_OP_CHECK), 0) << "a fresh module";
    // Bit 4 of register 251 marks the module as configured. Only from then on does the MAPS VID
    // count against a list, so the same "90-110" is accepted above and refused below.
    setRegBit(s->pout, HV_REG_CONFIGURED, 4);
    ASSERT_EQ(generic_reg_flush(s), 0);
    EXPECT_EQ(set_list(2, "90-110", SET_OP_CHECK), CSL_REFUSED_NOW);
    EXPECT_EQ(module_msg_of(port(2)), "SetVidList(" + std::string(ll_name(port(2))) + "): MAPS VLAN Id conflict.\n");
    // The same neighbourhood without VID 100 itself is accepted: the conflict is with the one VID,
    // not with the span from the lowest to the highest value.
    EXPECT_EQ(set_list(2, "90-99,101", SET_OP_CHECK), 0);
}

TEST_F(HbnqzVlan, AccessControlNeedsPlainSwitchMode)
{
    start(HV_QINQ);
    EXPECT_EQ(ops(1)->setAccControlActionTag(port(1), 5, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(set_list(1, "5", SET_OP_CHECK), CSL_REFUSED);
    int32_t mine = -1, filler = -1;
    // The getter has to answer just like the common one for ports without this feature, both in
    // its return code and in the value it leaves. Hence the comparison of two calls instead of
    // fixed numbers.
    EXPECT_EQ(ops(1)->getAccControlActionTag(port(1), &mine, GET_OP_ADMIN),
              port_get_not_supported_AccControlActionTag(port(1), &filler, GET_OP_ADMIN));
    EXPECT_EQ(mine, filler);
    EXPECT_EQ(ops(1)->setVlanTagAction(port(1), 3, SET_OP_CHECK), 0);
}

// ---- Q-in-Q ------------------------------------------------------------------------------------

TEST_F(HbnqzVlan, QinqAddOnTheNetworkPortOfAStrippingPort)
{
    start(HV_QINQ);
    // Bits 14-15 start as 00 and all others as 1, so the add below must turn 0xFFFF3FFF into
    // 0xFFFF7FFF. A write that didn't keep the other bits would show.
    m->zbt_set(1, 6, 0, 0xFFFF0000 | 0x3FFF);
    ASSERT_EQ(ops(1)->setVlanTagAction(port(1), 3, SET_OP_COMMIT), 0) << "strip writes at once";
    EXPECT_EQ((m->zbt_get(1, 0, 0) >> 14) & 3, 3u);
    EXPECT_EQ(m->zbt_get(1, 0, 36), 1u);

    size_t mark = m->long_writes.size(), zmark = m->zbt_log.size();
    // An add comes as a group of three commits: action, VID, priority. The first two are only
    // remembered, and the priority sends everything, since tag and membership need all three
    // values.
    ASSERT_EQ(ops(2)->setVlanTagAction(port(2), 2, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(2)->setVlanTagVid(port(2), 200, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->long_writes.size(), mark) << "nothing before the priority";
    ASSERT_EQ(ops(2)->setVlanTagPriority(port(2), 5, SET_OP_COMMIT), 0);
    // The first record takes port 2 (0x0100) out of VIDs 1-4095. The second replaces the members
    // of VID 200 (C8) with 0x0104, which is port 2 and the stripping port 1. In the other order
    // port 2 would be taken out of its own VLAN again.
    EXPECT_EQ(records(mark),
              (std::vector<std::string>{"01 00 20 E0 20 D0 00 00 00 00 FF 0F 00 00 00 00 FF FE 00 00 FF FF 00 10",
                                        "C8 00 20 E0 20 D0 00 00 00 00 C8 00 00 00 00 00 00 00 04 01 00 00 00 10"}));
    // The tag register holds the priority from bit 12 on and the VID below it: 5 * 0x1000 + 200 =
    // 0x50C8.
    EXPECT_EQ(m->zbt_get(1, 6, 122), 0x50C8u);
    EXPECT_EQ(m->zbt_get(1, 6, 0), 0xFFFF7FFFu) << "bits 14-15 = 01, the rest kept";
    EXPECT_EQ(m->zbt_get(1, 6, 36), 0u);
    EXPECT_EQ(m->zbt_get(1, 6, 121), 0x180u);
    // The MAC block's writes in order: 0, 36, 121, 122 (address byte 0 is
    // the register << 1).
    std::vector<std::string> w = zbt_writes(zmark);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].substr(0, 5), "00 2C");
    EXPECT_EQ(w[1].substr(0, 5), "48 2C");
    EXPECT_EQ(w[2].substr(0, 5), "F2 2C");
    EXPECT_EQ(w[3], "F4 2C C8 50 00 00");
    EXPECT_EQ(get(ops(2)->getVlanTagVid, 2), 200);
    EXPECT_EQ(get_be16(rec(2) + HBNQZ_REC_QINQ_VID), 200) << "big-endian in pmem on every host";
    EXPECT_EQ(get(ops(2)->getVlanTagPriority, 2), 5);
    EXPECT_EQ(get(ops(2)->getVlanTagAction, 2), 2);
}

TEST_F(HbnqzVlan, QinqCommitsOutOfOrderLogAndReset)
{
    start(HV_QINQ);
    // The action moves the group to state 1 and the VID to state 2. A step that doesn't fit the
    // current state is logged and drops the group, while each setter still returns 0, so the log
    // is the only sign.
    const struct {
        const char *name;
        std::vector<std::pair<char, int32_t>> steps;  // a action, v VID, p priority
        const char *logged;
    } cases[] = {
        {"VID in state 2", {{'a', 2}, {'v', 300}, {'v', 301}}, "unexpected commit vid; state = 2 vid = 301)"},
        {"add in state 1", {{'a', 2}, {'a', 2}}, "unexpected action commit; state = 1 action = 2"},
        {"strip in state 1", {{'a', 2}, {'a', 4}}, "unexpected action commit; state = 1 action = 4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        size_t mark = m->long_writes.size();
        for (auto [kind, v] : c.steps) {
            csl_set_int_fn fn = kind == 'a' ? ops(3)->setVlanTagAction
                                : kind == 'v' ? ops(3)->setVlanTagVid
                                              : ops(3)->setVlanTagPriority;
            EXPECT_EQ(fn(port(3), v, SET_OP_COMMIT), 0);
        }
        EXPECT_TRUE(testlog::contains(c.logged));
        EXPECT_EQ(m->long_writes.size(), mark) << "nothing written";
        // The next group starts afresh.
        ASSERT_EQ(ops(3)->setVlanTagAction(port(3), 2, SET_OP_COMMIT), 0);
        ASSERT_EQ(ops(3)->setVlanTagVid(port(3), 400, SET_OP_COMMIT), 0);
        ASSERT_EQ(ops(3)->setVlanTagPriority(port(3), 1, SET_OP_COMMIT), 0);
        // Priority 1 and VID 400 (0x190) give 0x1190, which proves that the group after the
        // dropped one was written complete. The register is then cleared so that the next case
        // can't pass on this value.
        EXPECT_EQ(m->zbt_get(1, 7, 122), 0x1190u);
        m->zbt_set(1, 7, 122, 0);
    }
    testlog::clear();
    size_t mark = m->zbt_log.size();
    // An action outside the known ones is logged at commit and returns 0 without touching the
    // switch.
    ASSERT_EQ(ops(3)->setVlanTagAction(port(3), 9, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->zbt_log.size(), mark) << "nothing written";
    EXPECT_TRUE(testlog::contains("unexpected VlanTagAction: 09"));
}

TEST_F(HbnqzVlan, QinqChecks)
{
    start(HV_QINQ);
    HvOffPoller off;
    // Strip takes effect without a group, so this port at once counts as the network port for the
    // checks below. Repeating strip on the same port stays allowed, only a second port is refused.
    ASSERT_EQ(ops(1)->setVlanTagAction(port(1), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(1)->setVlanTagAction(port(1), 3, SET_OP_CHECK), 0) << "the stripping port itself";
    EXPECT_EQ(ops(3)->setVlanTagAction(port(3), 3, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(module_msg_of(port(3)), "Only one network port(action=strip) allowed.\n");
    EXPECT_EQ(ops(3)->setVlanTagAction(port(3), 2, SET_OP_CHECK), 0);

    // The VID is stored by its commit, before the priority has ended the group, so the duplicate
    // check on port 4 already sees it.
    ASSERT_EQ(ops(2)->setVlanTagVid(port(2), 200, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(4)->setVlanTagVid(port(4), 200, SET_OP_CHECK), CSL_REFUSED_NOW);
    EXPECT_EQ(module_msg_of(port(4)), "Duplicate vid, check other ports.\n");
    EXPECT_EQ(ops(4)->setVlanTagVid(port(4), 201, SET_OP_CHECK), 0);
    EXPECT_EQ(ops(4)->setVlanTagVid(port(4), 4096, SET_OP_CHECK), CSL_BAD_ARGUMENT);
    EXPECT_EQ(ops(4)->setVlanTagPriority(port(4), 8, SET_OP_CHECK), CSL_BAD_ARGUMENT);
    // The VID's commit began a group; its priority ends it for the next test.
    ASSERT_EQ(ops(2)->setVlanTagPriority(port(2), 0, SET_OP_COMMIT), 0);
}

// ---- MAPS --------------------------------------------------------------------------------------

TEST_F(HbnqzVlan, SetMapsVidMovesTheManagementVlan)
{
    start(HV_MAPS);
    set_maps_vid(50);
    // The DIP switches select MAPS master here, but bit 5 of register 77 is still clear, and that
    // alone is enough for a refusal.
    EXPECT_EQ(slot_ops()->setMapsVid(s, 100, SET_OP_CHECK), CSL_REFUSED) << "MAPS off";
    set_maps_on(true);
    // The list conflicts with VID 100 although no tagged action has been committed for port 3: the
    // check goes by the stored list. It has to be replaced before the VID can move.
    ASSERT_EQ(set_list(3, "90-110"), 0);
    {
        HvOffPoller off;
        EXPECT_EQ(slot_ops()->setMapsVid(s, 100, SET_OP_CHECK), CSL_REFUSED_NOW);
        EXPECT_EQ(module_msg_of(s), "SetMapsVid: AccControlVidList conflict port 3.\n");
    }
    ASSERT_EQ(set_list(3, "1-10"), 0);
    // Ports 2 and 3 get actions that let VID 50 through once it stops being the MAPS VID. Ports 1
    // and 4 get none, so they must stay out of it.
    ASSERT_EQ(ops(2)->setAccControlActionTag(port(2), 5, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(3)->setAccControlActionTag(port(3), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(slot_ops()->setMapsVid(s, 100, SET_OP_CHECK), 0);

    size_t zmark = m->zbt_log.size();
    // Cleared so that the register sequence below holds only the writes of this commit, not those
    // of the settings above.
    sim_log_clear();
    ASSERT_EQ(slot_ops()->setMapsVid(s, 100, SET_OP_COMMIT), 0);
    // The old VID 50 back to ports 2 and 3 (permitAll, denyVlan without 50),
    // then VID 100 for every port.
    EXPECT_EQ(zbt_writes(zmark), (std::vector<std::string>{"C0 41 32 00 00 00", "A0 41 F2 03 00 10",
                                                           "C0 41 64 00 00 00", "A0 41 32 03 00 10"}));
    // 242 (77 bit 1) off around the writes of the VID to 78 and 79.
    std::vector<std::string> w = reg_writes({77, 78, 79});
    // Gives the index of the first matching write, or the size of the list if there is none; the
    // two ASSERT_LT below rule that out before the index is used.
    auto at = [&w](const std::string &what) { return std::find(w.begin(), w.end(), what) - w.begin(); };
    ptrdiff_t low = at("78=100"), high = at("79=224");
    ASSERT_LT(low, static_cast<ptrdiff_t>(w.size()));
    ASSERT_LT(high, static_cast<ptrdiff_t>(w.size()));
    // The two halves of the VID may be written in either order. What counts is that the last write
    // of 77 before both has bit 1 off and the one after both has it on.
    ptrdiff_t first = std::min(low, high), last = std::max(low, high);
    ASSERT_GT(first, 0);
    // The text after "77=" is the decimal value of the register, and the shift picks out its bit
    // 1.
    auto bit242 = [](const std::string &write) { return (std::stoi(write.substr(3)) >> 1) & 1; };
    EXPECT_EQ(w[static_cast<size_t>(first - 1)].substr(0, 3), "77=");
    EXPECT_EQ(bit242(w[static_cast<size_t>(first - 1)]), 0);
    EXPECT_EQ(w.back().substr(0, 3), "77=");
    EXPECT_EQ(bit242(w.back()), 1);
    EXPECT_GT(static_cast<ptrdiff_t>(w.size()) - 1, last);
    // 0x03F2 and 0x0332 both hold ports 2 and 3 (0x0100 + 0x0200) and neither holds port 1
    // (0x0004) or port 4 (0x0008). They differ in the bits 0x00C0.
    EXPECT_EQ(m->vlan.table[50], 0x03F2);
    EXPECT_EQ(m->vlan.table[100], 0x0332);
    int32_t vid = 0;
    ASSERT_EQ(slot_ops()->getMapsVid(s, &vid, GET_OP_OPER), 0);
    EXPECT_EQ(vid, 100);
    EXPECT_EQ(slot_ops()->setMapsVid(s, 4096, SET_OP_CHECK), CSL_BAD_ARGUMENT);
}

TEST_F(HbnqzVlan, MapsStatusAndTimers)
{
    start(HV_MAPS);
    char text[64];
    slot_ops()->getMapsStatus(s, text, sizeof text);
    EXPECT_STREQ(text, "off");
    set_maps_on(true);
    // Only bits 3-6 choose the text. 0x87 has just bits outside that field, so it reads like 0x00,
    // and 0x58 holds the field value 11, which has no text of its own.
    const struct {
        uint8_t sm;
        const char *text;
    } cases[] = {
        {0x08, "on;  SM status: Good (master idle)"},
        {0x00, "on;  SM status: Good (idle)"},
        {0x50, "on;  SM status: Bad (master HB failure)"},
        {0x58, "on;  SM status: Unknown"},
        {0x87, "on;  SM status: Good (idle)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        m->regs[HV_REG_MAPS_STATE] = c.sm;
        // The register was changed in the model, so the driver must read it again before the
        // status can follow.
        ASSERT_EQ(bitRegRefreshFunc(s, HBNQZ_MAPS_STATUS, 0, 1), 0);
        slot_ops()->getMapsStatus(s, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    int32_t v = 0;
    EXPECT_EQ(slot_ops()->getMapsMode(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3) << "master";
    // The mode can be read but not set, since the DIP switches decide it.
    EXPECT_EQ(slot_ops()->setMapsMode(s, 2, SET_OP_CHECK), CSL_REFUSED);

    // The timers are five bits wide, hence the mask 0x1F below: 31 is the largest value, and 32 is
    // refused as a bad argument.
    ASSERT_EQ(slot_ops()->setMapsTxTimer(s, 7, SET_OP_COMMIT), 0);
    ASSERT_EQ(slot_ops()->setMapsRxTimer(s, 21, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->regs[80] & 0x1F, 7);
    EXPECT_EQ(m->regs[81] & 0x1F, 21);
    EXPECT_EQ(slot_ops()->getMapsTxTimer(s, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(slot_ops()->getMapsTxTimer(s, &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(slot_ops()->setMapsTxTimer(s, 32, SET_OP_CHECK), CSL_BAD_ARGUMENT);

    // Heartbeat 3 sets bits 6 and 7, heartbeat 2 only bit 6. The write must keep bit 5 of the same
    // register, which the module reports itself.
    ASSERT_EQ(slot_ops()->setMapsHeartbeat(s, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->regs[HV_REG_MAPS] & 0xC0, 0xC0);
    EXPECT_EQ(m->regs[HV_REG_MAPS] & HV_MAPS_ON, HV_MAPS_ON) << "the module's status bit stays";
    ASSERT_EQ(slot_ops()->setMapsHeartbeat(s, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->regs[HV_REG_MAPS] & 0xC0, 0x40);
    EXPECT_EQ(slot_ops()->getMapsHeartbeat(s, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 2);
}

TEST_F(HbnqzVlan, MapsOperationsOutsideMapsMaster)
{
    start(HV_PLAIN);
    int32_t v = 0;
    // Without MAPS the heartbeat and timer getters have no value to give and the setter refuses,
    // but mode and VID can still be read.
    EXPECT_EQ(slot_ops()->getMapsHeartbeat(s, &v, GET_OP_ADMIN), CSL_NO_VALUE);
    EXPECT_EQ(slot_ops()->getMapsTxTimer(s, &v, GET_OP_ADMIN), CSL_NO_VALUE);
    EXPECT_EQ(slot_ops()->setMapsHeartbeat(s, 3, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(slot_ops()->getMapsMode(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2) << "slave";
    // No item 5 in the identification EEPROM: the fresh set-up's 4094.
    EXPECT_EQ(slot_ops()->getMapsVid(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 4094);
    EXPECT_EQ(slot_ops()->getMapsVid(s, &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
}

// ---- read-back ---------------------------------------------------------------------------------

// A saved image of the given record size with each port's tagged action
// and list.
std::vector<uint8_t> hv_image(size_t size, const std::vector<std::vector<uint8_t>> &lists)
{
    std::vector<uint8_t> img(SIM_HBNQZ_CONFIG_SIZE, 0xFF);
    for (size_t p = 1; p <= 4; p++) {
        size_t at = 8 + size * (p - 1);
        const std::vector<uint8_t> &l = lists[p - 1];
        img[at] = 1;
        img[at + 1] = static_cast<uint8_t>(p);
        img[at + 2] = static_cast<uint8_t>(2 + p);
        img[at + 3] = static_cast<uint8_t>(l.size());
        for (size_t i = 0; i < l.size(); i++)
            img[at + 4 + i] = l[i];
    }
    return img;
}

TEST_F(HbnqzVlan, ReadBackOfBothLayoutsAndOfNeither)
{
    start(HV_PLAIN);
    // In the packed form B0 0A is 11 VIDs from 10, so 10-20. 00 64 00 20 is 32 VIDs from 100, so
    // 100-131, and 1F FF is the single VID 4095.
    const std::vector<std::vector<uint8_t>> lists = {{0xB0, 0x0A}, {}, {0x00, 0x64, 0x00, 0x20, 0x1F, 0xFF}, {0x10, 0x05}};
    // Nothing in the image states the record size; only the places of the records differ, with
    // port 2 at 66 or at 62. The driver has to find out which layout it has.
    for (size_t size : {58u, 54u}) {
        SCOPED_TRACE(size);
        config() = hv_image(size, lists);
        m->vlan.table[0] = 0x0104;  // ports 1 and 2 deny untagged frames
        // Emptied for each layout, so that the second pass can't succeed on what the first one
        // stored.
        memset(s->pmem->bank, 0, HBNQZ_PMEM_SIZE);
        ASSERT_EQ(hbnqz_read_back_config(s), 0);
        // Port 1 (0x0004) and port 2 (0x0100) are in VID 0 and read as deny, 2. Port 3 isn't and
        // reads as permit, 3.
        EXPECT_EQ(get(ops(1)->getAccControlActionUntag, 1), 2);
        EXPECT_EQ(get(ops(2)->getAccControlActionUntag, 2), 2);
        EXPECT_EQ(get(ops(3)->getAccControlActionUntag, 3), 3);
        for (int32_t p = 1; p <= 4; p++)
            EXPECT_EQ(get(ops(p)->getAccControlActionTag, p), 2 + p) << p;
        EXPECT_EQ(list_text(1), "10-20");
        EXPECT_EQ(list_text(2), "");
        EXPECT_EQ(list_text(3), "100-131,4095");
        EXPECT_EQ(list_text(4), "5");
        EXPECT_FALSE(m->eeprom_quiet());
    }

    testlog::clear();
    config().assign(SIM_HBNQZ_CONFIG_SIZE, 0xFF);
    memset(s->pmem->bank, 0, HBNQZ_PMEM_SIZE);
    // An image that fits neither layout is no error for the caller. The untagged actions stay 0 as
    // well, although VID 0 still has its members from above.
    ASSERT_EQ(hbnqz_read_back_config(s), 0);
    EXPECT_TRUE(testlog::contains("get_vlan_info_ptr: unable to determine vlan info structure"));
    for (int32_t p = 1; p <= 4; p++) {
        EXPECT_EQ(get(ops(p)->getAccControlActionUntag, p), 0) << p;
        EXPECT_EQ(get(ops(p)->getAccControlActionTag, p), 0) << p;
    }
}

TEST_F(HbnqzVlan, ReadBackRefusesListsPastTheirRecord)
{
    start(HV_PLAIN);
    std::vector<uint8_t> img = hv_image(58, {{0x10, 0x05}, {0x10, 0x06}, {0x10, 0x07}, {0x10, 0x08}});
    // A 58-byte record has 4 bytes of header, which leaves 54 for the list; 60 would run into port
    // 3's record. Entries are two bytes wide, so a length of 3 ends inside one.
    img[8 + 58 + 3] = 60;          // port 2: past the record's 54 bytes of list
    img[8 + 2 * 58 + 3] = 3;       // port 3: a cut entry
    config() = img;
    testlog::clear();
    ASSERT_EQ(hbnqz_read_back_config(s), 0);
    EXPECT_EQ(list_text(1), "5");
    EXPECT_EQ(list_text(2), "");
    EXPECT_EQ(rec(2)[HBNQZ_REC_VID_LIST_LEN], 0);
    EXPECT_EQ(list_text(3), "");
    // Port 4's list still arrives: a bad list empties only its own port and the read-back goes on.
    EXPECT_EQ(list_text(4), "8");
    EXPECT_TRUE(testlog::contains("port 2: saved VID list of 60 bytes unusable"));

    // An EEPROM that does not answer leaves the settings.
    memset(s->pmem->bank, 0, HBNQZ_PMEM_SIZE);
    // The image still holds VID 5 for port 1, so the empty list below proves that nothing was
    // taken from it. The return value is 0 here too.
    sim_nack(TARGET_BACKPLANE, HV_CONFIG, 100);
    EXPECT_EQ(hbnqz_read_back_config(s), 0);
    sim_faults_clear(TARGET_BACKPLANE, HV_CONFIG);
    EXPECT_EQ(list_text(1), "");
    EXPECT_TRUE(testlog::contains("module EEPROM unreadable"));
}

TEST_F(HbnqzVlan, ReadBackOfQinq)
{
    start(HV_QINQ);
    // Bits 14-15 of register 0 give the mode: 01 is add, 11 strip and 00 ignore, while 10 isn't
    // valid. The third value below has high bits set to show that they play no part.
    m->zbt_set(1, 0, 0, 0x4000);           // port 1: add
    m->zbt_set(1, 0, 122, 0x7000 | 1234);  // priority 7
    m->zbt_set(1, 6, 0, 0xC000);           // port 2: strip
    m->zbt_set(1, 7, 0, 0x12340000);       // port 3: ignore
    m->zbt_set(1, 1, 0, 0x8000);           // port 4: not a mode
    // A left-over priority on a port that ignores tags: the read-back must put it back to 0.
    rec(3)[HBNQZ_REC_QINQ_PRIO] = 4;
    testlog::clear();
    ASSERT_EQ(hbnqz_read_back_config(s), 0);
    EXPECT_EQ(get(ops(1)->getVlanTagAction, 1), 2);
    EXPECT_EQ(get(ops(1)->getVlanTagVid, 1), 1234);
    EXPECT_EQ(get(ops(1)->getVlanTagPriority, 1), 7);
    EXPECT_EQ(get(ops(2)->getVlanTagAction, 2), 3);
    EXPECT_EQ(get(ops(3)->getVlanTagAction, 3), 4);
    EXPECT_EQ(get(ops(3)->getVlanTagPriority, 3), 0);
    // The invalid mode leaves action 0 for port 4 and a log line with the port and the register
    // value; the read-back as a whole still succeeds.
    EXPECT_EQ(get(ops(4)->getVlanTagAction, 4), 0);
    EXPECT_TRUE(testlog::contains("read_qinq_config(" + std::string(ll_name(s)) +
                                  "): unexpected MAC_CFG read(4): 00008000"));
}

// The saved settings come back at the plug-in of a module the daemon finds
// configured: the module EEPROM filled before the daemon starts.
class HbnqzVlanPlugIn : public HbnqzVlan {};

TEST_F(HbnqzVlanPlugIn, ConfiguredModuleReadsItsSettingsBackAtPlugIn)
{
    // The kit is built apart from the start of the daemon, which leaves room to fill the
    // registers, the EEPROM and VID 0 before the plug-in reads them. The start helper of the other
    // tests leaves no such gap.
    build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                  "management_slot": 1,
                  "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                            {"slot": 4, "board_id": 568, "model": {"name": "vx520_hbnqz", "dip245": 112}}]})");
    // An ASSERT inside a helper ends only that helper, so the test has to ask whether it failed
    // before it goes on.
    ASSERT_FALSE(HasFatalFailure());
    m = sim_hbnqz_of(HV_SLOT);
    ASSERT_NE(m, nullptr);
    m->regs[HV_REG_CONFIGURED] = HV_CONFIGURED;
    m->vlan.config->bytes = hv_image(58, {{0x10, 0x05}, {}, {}, {0x20, 0x07}});
    // Port 4's bit alone is in VID 0, so port 4 reads as deny (2) and port 1 as permit (3).
    m->vlan.table[0] = 0x0008;
    start_daemon(false);
    ASSERT_FALSE(HasFatalFailure());
    s = slot_at(HV_SLOT);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
    poll_system();
    ASSERT_NE(port(4), nullptr);
    EXPECT_EQ(list_text(1), "5");
    EXPECT_EQ(list_text(4), "7-8");
    EXPECT_EQ(get(ops(4)->getAccControlActionUntag, 4), 2);
    EXPECT_EQ(get(ops(1)->getAccControlActionUntag, 1), 3);
    EXPECT_EQ(get(ops(4)->getAccControlActionTag, 4), 6);
    EXPECT_EQ(m->vlan.clears, 0) << "a configured module keeps its VLAN table";
}

// An unmanaged module keeps its switch settings: the plug-in reads them back
// over the switch bus although the module refuses private settings.
const char *const HV_UNMANAGED_KIT = R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
    "management_slot": 1,
    "slots": [{"slot": 1, "board_id": 457, "revision": 1},
              {"slot": 4, "board_id": 568, "model": {"name": "vx520_hbnqz", "dip245": 112, "managed": 0}}]})";

TEST_F(HbnqzVlanPlugIn, UnmanagedModuleReadsItsSettingsBackAtPlugIn)
{
    build_kit(HV_UNMANAGED_KIT);
    ASSERT_FALSE(HasFatalFailure());
    m = sim_hbnqz_of(HV_SLOT);
    ASSERT_NE(m, nullptr);
    m->vlan.config->bytes = hv_image(58, {{0x10, 0x05}, {0x00, 0x64, 0x00, 0x20, 0x1F, 0xFF}, {}, {0x20, 0x07}});
    // 0x0004 for port 1 and 0x0008 for port 4. The expected values 2, 3, 3, 2 below follow from
    // it.
    m->vlan.table[0] = 0x000C;  // ports 1 and 4 deny untagged frames
    testlog::clear();
    start_daemon(false);
    ASSERT_FALSE(HasFatalFailure());
    s = slot_at(HV_SLOT);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
    // Makes sure the kit's "managed": 0 took effect; otherwise this would only repeat the test of
    // a managed module.
    ASSERT_FALSE(is_manageable(s));
    poll_system();
    ASSERT_NE(port(4), nullptr);
    EXPECT_EQ(list_text(1), "5");
    EXPECT_EQ(list_text(2), "100-131,4095");
    EXPECT_EQ(list_text(3), "");
    EXPECT_EQ(list_text(4), "7-8");
    const int32_t untagged[] = {2, 3, 3, 2};
    for (int32_t p = 1; p <= 4; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(get(ops(p)->getAccControlActionUntag, p), untagged[p - 1]);
        EXPECT_EQ(get(ops(p)->getAccControlActionTag, p), 2 + p);
    }
    EXPECT_EQ(m->vlan.clears, 0) << "an unmanaged module keeps its VLAN table";
    EXPECT_FALSE(testlog::contains("switch settings not read back"));
}

TEST_F(HbnqzVlanPlugIn, FailedReadBackIsLogged)
{
    build_kit(HV_UNMANAGED_KIT);
    ASSERT_FALSE(HasFatalFailure());
    m = sim_hbnqz_of(HV_SLOT);
    ASSERT_NE(m, nullptr);
    // Set before the daemon starts, so the first access to the switch at plug-in already fails.
    // The slot must still be there afterwards, with the failure in the log.
    m->zbt_busy_forever = true;
    testlog::clear();
    start_daemon(false);
    ASSERT_FALSE(HasFatalFailure());
    s = slot_at(HV_SLOT);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(testlog::contains("hbnqz_plugin: " + std::string(ll_name(s)) + ": switch settings not read back"));
}

}  // namespace
