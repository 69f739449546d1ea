// The service modules' transactions against the service-module model in
// slot 3 of the kit's chassis, on the manual clock.
#include "sbtd/slots/vkr/vkr_common.h"

#include "sbtd/slots/vkr/tests/vkr_kit.h"
#include "kit_fixture.h"
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/sg_cache.h"
#include "sbtd/csl/codes.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "simhw/control.h"
#include "simhw/modules/vkr_module.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

constexpr int32_t VKR_SLOT = vkr_kit::SLOT;
// Chassis 1, slot 3 as the module's index: 1 x 100000 + 3 x 1000. A port adds its number, so port
// 2 is 103002.
constexpr uint32_t SLOT_INDEX = 103000;

ElementOps vkr_link_ops;

// Port numbers one below the element's: port 2 reads port 1's blocks.
int test_port_num(element *port, uint8_t *out)
{
    *out = static_cast<uint8_t>(loc_port(&port->loc) - 1);
    return 0;
}
// Differs from the common entries in the port number, so a test can tell whether code goes through
// the entry or takes the element's number directly.
const VkrEntries test_entries = {.get_port_num = test_port_num,
                                 .make_slot_index = vkr_make_slot_index,
                                 .make_port_index = vkr_make_port_index};
constexpr uint32_t TEST_ENTRIES = 7;

// One object of a request or answer, reduced to what the tests compare. The kind and any byte
// value are not part of it.
struct oid {
    uint32_t id, index, value;
    bool operator==(const oid &o) const { return id == o.id && index == o.index && value == o.value; }
};

// Lets a failed gtest comparison print the object with its id in hex instead of as raw bytes.
std::ostream &operator<<(std::ostream &os, const oid &o)
{
    char b[64];
    snprintf(b, sizeof b, "{%08x, %u, %u}", o.id, o.index, o.value);
    return os << b;
}

// A constant SLOT_MODE (0-7) for a slot without a bit table of its own,
// while it lives.  The tables are static: the bit-table cache keys on them.
constexpr BitEntry mode_rows[8][2] = {
#define VKR_MODE_ROWS(n) {{SLOT_MODE, 0, 0, 0, 0, BIT_CONST | BIT_ANY_KIND, n}, {FUNC_END, 0, 0, 0, 0, 0, 0}}
    VKR_MODE_ROWS(0), VKR_MODE_ROWS(1), VKR_MODE_ROWS(2), VKR_MODE_ROWS(3),
    VKR_MODE_ROWS(4), VKR_MODE_ROWS(5), VKR_MODE_ROWS(6), VKR_MODE_ROWS(7),
#undef VKR_MODE_ROWS
};

struct slot_mode_as {
    element *e;
    BitTableCache *saved;
    // Keeps the slot's present bit table and puts the constant one in its place. SLOT_MODE reads
    // as the given mode until the destructor runs.
    slot_mode_as(element *slot, uint32_t mode) : e(slot), saved(slot->bits)
    {
        e->bits = bitTableCompile(mode_rows[mode], "vkr test");
    }
    ~slot_mode_as()
    {
        // The compiled table is released before the saved pointer goes back; the other way round,
        // the slot's own table would be freed.
        freeBitTableCache(e->bits);
        e->bits = saved;
    }
    // A copy would free the same compiled table a second time and restore the pointer twice.
    slot_mode_as(const slot_mode_as &) = delete;
    slot_mode_as &operator=(const slot_mode_as &) = delete;
};

// Sends real transactions to the module model and compares what arrived in m->received (raw
// messages) and m->requests (parsed). s is the slot element and m the model behind it, so the two
// sides of each exchange can be checked separately.
class VkrTrans : public KitTest {
protected:
    std::unique_ptr<testclock::manual> clock;
    sim_vkr_module *m = nullptr;
    element *s = nullptr;

    void SetUp() override
    {
        build_kit(vkr_kit::CHASSIS);
        ASSERT_FALSE(HasFatalFailure());
        m = sim_vkr_of_slot(VKR_SLOT);
        ASSERT_NE(m, nullptr);
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        vkr_kit::settle(sim_vkr_of_slot(vkr_kit::SLOT));
        s = slot_at(VKR_SLOT);
        ASSERT_NE(s, nullptr);
        // The expectations below depend on the board number; tests of another board change idc and
        // _idc together.
        ASSERT_EQ(element_idc(s), 595);
        vkr_kit::take_slot(s, &vkr_link_ops);
        vkr_register_entries(TEST_ENTRIES, &test_entries);
        // The test entries are registered above but not selected: a test that wants them writes
        // TEST_ENTRIES into the record itself.
        set_entries(s, VKR_ENTRIES_COMMON);
        s->pmem->bank[VKR_ST_PORT_COUNT] = 4;
        clock = std::make_unique<testclock::manual>();
        // Start-up may have logged too. Clearing makes the log checks speak of the test's own
        // calls.
        testlog::clear();
    }

    void TearDown() override
    {
        clock.reset();
        KitTest::TearDown();
    }

    // Writes the number into the slot's record, where the transaction code looks up its entry
    // functions. 0 selects none.
    static void set_entries(element *e, uint32_t n) { put_be32(e->pmem->bank + VKR_ST_ENTRIES, n); }

    element *port(int32_t n) { return s->children_map[n]; }
    const bytes &last_message() { return m->received.back(); }
    std::vector<oid> objects_of(const sim_vkr_transaction &t)
    {
        std::vector<oid> o;
        for (const sim_vkr_item &i : t.objects)
            o.push_back({i.id, i.index, i.number()});
        return o;
    }
    // Needs at least one request received, because back() on an empty vector is undefined.
    std::vector<oid> last_objects() { return objects_of(m->requests.back()); }
    uint32_t last_select() { return m->requests.back().select; }
    const sim_vkr_object &stored(uint32_t id, uint32_t index) { return m->objects[std::make_pair(id, index)]; }

    // The answers the module has queued, through the daemon's Event transaction.
    bytes fetch()
    {
        uint8_t buf[VKR_MSG_MAX];
        // A failed Event send gives an empty answer without trying to read, so an empty result
        // covers both a failed send and nothing queued.
        if (vkrSendEventMsg(s) != 0)
            return {};
        int n = vkrReceiveMsg(s, buf);
        return bytes(buf, buf + n);
    }
    bool event_bit()
    {
        VkrHandshake v = {};
        // A handshake that cannot be read counts as no event, so EXPECT_FALSE on this does not
        // prove that the handshake worked.
        return getI2cHandshake(s, &v) == 0 && v.event;
    }
};

// ---- the builders ------------------------------------------------------------------------

TEST(VkrBuild, TextsOfTheTables)
{
    // Both ends of each table are tried, together with the first number past the end, which must
    // give the fallback text and not read outside the table.
    EXPECT_STREQ(vkr_tlv_type(1), "cTlvMgtTrans");
    EXPECT_STREQ(vkr_tlv_type(5), "cTlvDnld");
    EXPECT_STREQ(vkr_tlv_type(6), "invalid");
    EXPECT_STREQ(vkr_select(0), "Invalid");
    EXPECT_STREQ(vkr_select(6), "cMgtUpdateOper-INVALID");
    EXPECT_STREQ(vkr_select(12), "cMgtDnld");
    EXPECT_STREQ(vkr_select(13), "Invalid");
    EXPECT_STREQ(vkr_errs(0), "cErrNone(0000)");
    EXPECT_STREQ(vkr_errs(-1001), "cErrInvaludOID(-1001)");
    EXPECT_STREQ(vkr_errs(-1012), "cErrReadOnly(-1012)");
    EXPECT_STREQ(vkr_errs(-1014), "invalid");
    EXPECT_STREQ(vkr_errs(5), "invalid");
}

TEST(VkrBuild, BuildersStayInsideTheirBuffer)
{
    uint8_t buf[64];
    // The transaction header takes 32 bytes. With 31 the builder answers 0 and has no room to
    // start.
    EXPECT_EQ(vkr_init_trans(buf, 31, 1), 0u);
    ASSERT_EQ(vkr_init_trans(buf, sizeof buf, 1), 32u);
    uint8_t *end = buf + sizeof buf;
    // An integer object takes 16 bytes: kind and length of 2 each, then id, index and value of 4
    // each. It therefore ends at 32 + 16 = 48.
    uint8_t *p = vkr_add_int_object(buf + 32, end, 2, 0x01000000, 1, 2);
    ASSERT_EQ(p, buf + 48);
    const uint8_t text[] = {'a', 'b', 'c'};
    p = vkr_add_char_object(p, end, 2, 0x01000005, 7, text, 3);
    ASSERT_EQ(p, buf + 63);
    // The length field counts what follows it: id 4, index 4 and text 3 make 11. The whole object
    // is 15 bytes and ends at 63 without padding.
    EXPECT_EQ(bytes(buf + 48, buf + 63), (bytes{0, 2, 0, 11, 1, 0, 0, 5, 0, 0, 0, 7, 'a', 'b', 'c'}));
    // One byte left: nothing more fits, and a failed chain stays failed.
    EXPECT_EQ(vkr_add_int_object(p, end, 2, 1, 1, 1), nullptr);
    EXPECT_EQ(vkr_add_char_object(p, end, 2, 1, 1, text, 1), nullptr);
    EXPECT_EQ(vkr_add_int_object(nullptr, end, 2, 1, 1, 1), nullptr);
    // The null from a failed add passes through later adds to here and becomes length 0, so
    // callers need to test only the final result.
    EXPECT_EQ(vkr_finish_trans(buf, nullptr), 0u);
    EXPECT_EQ(vkr_finish_trans(buf, p), 63u);
    // The transaction's length leaves out its own 4 bytes of type and length: 63 - 4 = 59.
    EXPECT_EQ(get_be16(buf + 2), 59);
}

// ---- requests ----------------------------------------------------------------------------

TEST_F(VkrTrans, GreetingIsOneGoldenMessage)
{
    EXPECT_EQ(vkrSendGreetMsg(s), 0);
    // 48 bytes in all: a 32-byte header and one 16-byte object. The header's length 0x2C is 48 - 4
    // = 44, its select is 0x0B, and the object's index and value are both 0x19258, which is
    // 103000.
    const bytes golden = {0x00, 0x01, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x0B, 0x65, 0x53, 0xF1, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0C,
                          0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 0x92, 0x58, 0x00, 0x01, 0x92, 0x58};
    EXPECT_EQ(last_message(), golden);

    EXPECT_EQ(vkrGetNmConfigured(s), 0);
    EXPECT_EQ(last_select(), 1u);
    EXPECT_EQ(last_objects(), (std::vector<oid>{{0x01002713, SLOT_INDEX, SLOT_INDEX}}));
    EXPECT_EQ(vkrSendGetDefaultAll(s), 0);
    EXPECT_EQ(last_select(), 4u);
    EXPECT_EQ(last_objects(), (std::vector<oid>{{0x07000000, SLOT_INDEX, SLOT_INDEX}}));

    EXPECT_EQ(vkrSendEventMsg(s), 0);
    EXPECT_EQ(last_message().size(), 32u);
    // A header with no objects: 32 - 4 = 28.
    EXPECT_EQ(get_be16(last_message().data() + 2), 28);
    EXPECT_EQ(last_select(), 10u);
    uint8_t answer[VKR_MSG_MAX];
    // The earlier requests left answers queued in the model, so this read must return some bytes.
    EXPECT_GT(vkrReceiveMsg(s, answer), 0);

    // Without entries in the record the indexes are 0.
    set_entries(s, 0);
    EXPECT_EQ(vkrSendGreetMsg(s), 0);
    EXPECT_EQ(last_objects(), (std::vector<oid>{{0x01000002, 0, 0}}));
}

TEST_F(VkrTrans, GetAdminAllByBoard)
{
    EXPECT_EQ(vkrSendGetAdminAll(s), 0);
    // The slot's own objects come first, then four for each port in turn. The order is part of the
    // check, since the vectors are compared element by element.
    std::vector<oid> want = {{0x01000000, SLOT_INDEX, 0}, {0x07000000, SLOT_INDEX + 1, 0},
                             {0x07000000, SLOT_INDEX + 2, 0}};
    for (uint32_t p = 1; p <= 4; p++)
        for (uint32_t id : {0x03000000u, 0x0a000000u, 0x0c000000u, 0x0b000000u})
            want.push_back({id, SLOT_INDEX + p, 0});
    EXPECT_EQ(last_select(), 1u);
    EXPECT_EQ(last_objects(), want);

    // The remote service unit: its link is two slots on, in chassis 1.
    element unit = *s;
    // A copy is in none of s's rings.
    list_init(&unit.phy_siblings);
    list_init(&unit.children);
    unit.idc = unit._idc = 100545;
    unit.loc.idx[1] = 1;
    // No child elements at all: the four ports expected below must come from the count in the
    // record, which the copy shares through pmem.
    unit.children_map = nullptr;
    // Needed after the change to idx, so that what is derived from the location agrees with it.
    loc_s_update(&unit.loc);
    EXPECT_EQ(vkrSendGetAdminAll(&unit), 0);
    // The copy's slot is now 1, so its indexes start at 101000. This board asks for 0x0d once and
    // for 0x12 on each port.
    want = {{0x01000000, 101000, 0}, {0x0d000000, 101000, 0}};
    for (uint32_t p = 1; p <= 4; p++) {
        want.push_back({0x03000000, 101000 + p, 0});
        want.push_back({0x12000000, 101000 + p, 0});
    }
    EXPECT_EQ(last_objects(), want);

    // Board 626: the management channels of ports by the module's mode.
    s->idc = s->_idc = 626;
    struct mode_case {
        uint32_t mode;
        std::vector<uint32_t> ports;
    };
    // Mode 1 adds the 0x07 object for ports 1 and 2, modes 2 and 6 for all four, and modes 0 and 4
    // for none.
    for (const mode_case &c : {mode_case{1, {1, 2}}, mode_case{2, {1, 2, 3, 4}}, mode_case{6, {1, 2, 3, 4}},
                               mode_case{0, {}}, mode_case{4, {}}}) {
        SCOPED_TRACE(c.mode);
        // Lives for one round of the loop, so the slot's own bit table is back before the next
        // mode is set.
        slot_mode_as t(s, c.mode);
        EXPECT_EQ(vkrSendGetAdminAll(s), 0);
        want = {{0x01000000, SLOT_INDEX, 0}};
        for (uint32_t p = 1; p <= 4; p++) {
            want.push_back({0x03000000, SLOT_INDEX + p, 0});
            if (std::find(c.ports.begin(), c.ports.end(), p) != c.ports.end())
                want.push_back({0x07000000, SLOT_INDEX + p, 0});
        }
        EXPECT_EQ(last_objects(), want);
    }
}

TEST_F(VkrTrans, GetAdminAllFitsTenPorts)
{
    // The worst case: 3 + 4 x 10 objects in 720 bytes; a count above the
    // record's 10 is held at 10.
    s->pmem->bank[VKR_ST_PORT_COUNT] = 200;
    EXPECT_EQ(vkrSendGetAdminAll(s), 0);
    // 43 objects of 16 bytes and the 32-byte header: 43 x 16 + 32 = 720. Without the limit a count
    // of 200 would need far more.
    EXPECT_EQ(last_message().size(), 720u);
    EXPECT_EQ(last_objects().size(), 43u);
}

TEST_F(VkrTrans, GetOperAndPortPoll)
{
    EXPECT_EQ(vkrSendGetOper(s), 0);
    // Four objects for each of four ports: 16 x 16 + 32 = 288, and 4 less in the length field.
    EXPECT_EQ(last_message().size(), 288u);
    EXPECT_EQ(get_be16(last_message().data() + 2), 284);
    EXPECT_EQ(last_select(), 2u);
    std::vector<oid> o = last_objects();
    ASSERT_EQ(o.size(), 16u);
    // Objects 4 to 7 are the second port's group. Checking its first and last shows that the list
    // runs port by port.
    EXPECT_EQ(o[4], (oid{0x03000006, SLOT_INDEX + 2, 0}));
    EXPECT_EQ(o[7], (oid{0x0300000f, SLOT_INDEX + 2, 0}));

    EXPECT_EQ(vkrSendPortPoll(port(2)), 0);
    EXPECT_EQ(last_select(), 3u);
    EXPECT_EQ(last_objects(), (std::vector<oid>{{0x05000000, SLOT_INDEX + 2, 0}}));

    // The management channel is read from the block the port-number entry names.
    s->pmem->bank[vkr_port_oper_at(1) + VKR_PO_MGT_CHANNEL] = 1;
    // An optic that is present with valid diagnostics adds 0x04000004 to the poll, ahead of the
    // counters.
    to_port(port(2))->sg.present = 1;
    to_port(port(2))->sg.dd_ok = SG_DD_VALID;
    EXPECT_EQ(vkrSendPortPoll(port(2)), 0);
    EXPECT_EQ(last_objects(), (std::vector<oid>{{0x04000004, SLOT_INDEX + 2, 0}, {0x05000000, SLOT_INDEX + 2, 0}}));
    // Now port 2 reads the block of 2 - 1 = port 1, finds the channel flag there, and the 0x09
    // object joins the request.
    set_entries(s, TEST_ENTRIES);
    to_port(port(2))->sg.present = 1;
    to_port(port(2))->sg.dd_ok = SG_DD_VALID;
    EXPECT_EQ(vkrSendPortPoll(port(2)), 0);
    EXPECT_EQ(last_objects(), (std::vector<oid>{{0x04000004, SLOT_INDEX + 2, 0},
                                                {0x05000000, SLOT_INDEX + 2, 0},
                                                {0x09000000, SLOT_INDEX + 2, 0}}));
}

TEST_F(VkrTrans, FailedSendIsLogged)
{
    m->faults.no_access = true;
    // The model refuses access, so the send itself fails. The caller gets 1, and the log names the
    // function and the element's location.
    EXPECT_EQ(vkrSendGreetMsg(s), 1);
    EXPECT_TRUE(testlog::contains("vkrSendGreetMsg(1.3): Greet send failure\n"));
    EXPECT_EQ(vkrSendPortPoll(port(1)), 1);
    EXPECT_TRUE(testlog::contains("vkrSendPortPoll(1.3.1): GetOperDiff/PortPoll send failure\n"));
}

// ---- refresh ----------------------------------------------------------------------------------

TEST_F(VkrTrans, RefreshTable)
{
    // Board 595 refuses a refresh in some modes; mode 0 on a local slot lets each case through to
    // its requests.
    slot_mode_as t(s, 0);
    struct refresh_case {
        const char *name;
        bool port;
        int32_t value;
        std::vector<std::pair<uint32_t, std::vector<oid>>> sent;  // select, objects
    };
    const uint32_t PI = SLOT_INDEX + 1;
    // Slot value 3 asks for ten LED objects and value 6 for eleven, so the two lists are kept
    // apart.
    std::vector<oid> leds10, leds11;
    for (uint32_t n = 1; n <= 11; n++) {
        if (n < 11)
            leds10.push_back({0x02000000, SLOT_INDEX + n, 0});
        leds11.push_back({0x02000000, SLOT_INDEX + n, 0});
    }
    std::vector<oid> all = leds11;
    all.push_back({0x07000000, SLOT_INDEX + 1, 0});
    all.push_back({0x08000000, SLOT_INDEX + 1, 0});
    all.push_back({0x08000000, SLOT_INDEX + 2, 0});
    // Each case gives the transactions in the order they must be sent. Value 6 sends two, one with
    // select 1 and one with select 2, because a transaction carries a single select. An empty list
    // means the value is accepted but sends nothing.
    const refresh_case cases[] = {
        {"slot 2", false, 2, {{1, {{0x01000000, SLOT_INDEX, 0}}}}},
        {"slot 3", false, 3, {{2, leds10}}},
        {"slot 4", false, 4, {{2, {{0x07000000, SLOT_INDEX + 1, 0}}}}},
        {"slot 5", false, 5, {{2, {{0x08000000, SLOT_INDEX + 1, 0}, {0x08000000, SLOT_INDEX + 2, 0}}}}},
        {"slot 6", false, 6, {{1, {{0x01000000, SLOT_INDEX, 0}}}, {2, all}}},
        {"slot 7", false, 7, {}},
        {"port 2", true, 2, {{1, {{0x03000000, PI, 0}}}}},
        {"port 3", true, 3, {{2, {{0x04000000, PI, 0}}}}},
        {"port 4", true, 4, {{2, {{0x05000000, PI, 0}}}}},
        {"port 5", true, 5, {{2, {{0x09000000, PI, 0}}}}},
        {"port 6", true, 6, {{1, {{0x03000000, PI, 0}}}, {2, {{0x04000000, PI, 0}, {0x05000000, PI, 0}, {0x09000000, PI, 0}}}}},
        {"port 1", true, 1, {}},
    };
    for (const refresh_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The model keeps every request it has seen, so each round counts from here.
        size_t before = m->requests.size();
        // Only SET_OP 3 sends.
        EXPECT_EQ(c.port ? vkr_port_set_refresh(port(1), c.value, SET_OP_CHECK)
                         : vkr_slot_set_refresh(s, c.value, SET_OP_CHECK),
                  0);
        EXPECT_EQ(m->requests.size(), before);
        EXPECT_EQ(c.port ? vkr_port_set_refresh(port(1), c.value, SET_OP_COMMIT)
                         : vkr_slot_set_refresh(s, c.value, SET_OP_COMMIT),
                  0);
        // An ASSERT, since the loop below indexes the requests and would run past the end if fewer
        // had been sent.
        ASSERT_EQ(m->requests.size() - before, c.sent.size());
        for (size_t i = 0; i < c.sent.size(); i++) {
            EXPECT_EQ(m->requests[before + i].select, c.sent[i].first);
            EXPECT_EQ(objects_of(m->requests[before + i]), c.sent[i].second);
        }
    }
}

TEST_F(VkrTrans, RefreshRefusals)
{
    struct refusal {
        const char *name;
        int32_t idc;
        uint32_t mode;
        int32_t remote;
        int slot_answer;
        int port_answer;
    };
    // The answer depends on board, mode and remote together: mode 4 is refused for a local 595 but
    // is the one accepted for a remote one here. The last case separates the two functions, as the
    // slot accepts where the port refuses.
    const refusal cases[] = {
        {"595 local in mode 4", 595, 4, 0, CSL_REFUSED, CSL_REFUSED},
        {"595 local in mode 6", 595, 6, 0, CSL_REFUSED, CSL_REFUSED},
        {"595 local in mode 2", 595, 2, 0, 0, 0},
        {"595 remote in mode 0", 595, 0, 1, CSL_REFUSED, CSL_REFUSED},
        {"595 remote in mode 2", 595, 2, 1, CSL_REFUSED, CSL_REFUSED},
        {"595 remote in mode 4", 595, 4, 1, 0, 0},
        {"626 local in mode 4: only the port asks", 626, 4, 0, 0, CSL_REFUSED},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        slot_mode_as t(s, c.mode);
        s->idc = s->_idc = c.idc;
        s->loc.remote = c.remote;
        size_t before = m->requests.size();
        EXPECT_EQ(vkr_slot_set_refresh(s, 4, SET_OP_COMMIT), c.slot_answer);
        EXPECT_EQ(vkr_port_set_refresh(port(1), 4, SET_OP_COMMIT), c.port_answer);
        // Each accepted call sends exactly one transaction for value 4, and a refused one sends
        // none. The sum is therefore 0, 1 or 2.
        size_t sends = (c.slot_answer == 0) + (c.port_answer == 0);
        EXPECT_EQ(m->requests.size() - before, sends);
    }
    // Put back by hand, since slot_mode_as restores only the bit table.
    s->loc.remote = 0;
    s->idc = s->_idc = 595;

    // A SLOT_MODE that cannot be read (a bit table without it): nothing, and 0.
    static constexpr BitEntry no_mode_rows[] = {{FUNC_END, 0, 0, 0, 0, 0, 0}};
    BitTableCache *saved = s->bits;
    s->bits = bitTableCompile(no_mode_rows, "vkr test");
    size_t before = m->requests.size();
    EXPECT_EQ(vkr_slot_set_refresh(s, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(vkr_port_set_refresh(port(1), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->requests.size(), before);
    // The same order as in slot_mode_as: free the test's table first, then give the slot its own
    // back.
    freeBitTableCache(s->bits);
    s->bits = saved;
}

TEST_F(VkrTrans, FailedRefreshStillAnswersZero)
{
    slot_mode_as t(s, 0);
    m->faults.no_access = true;
    // Value 6 makes two sends. Both messages are expected, which shows that the second is tried
    // even after the first has failed.
    EXPECT_EQ(vkr_slot_set_refresh(s, 6, SET_OP_COMMIT), 0);
    EXPECT_TRUE(testlog::contains("vkr_slot_set_refresh(1.3): Refresh all MgtGetAdmin send failure\n"));
    EXPECT_TRUE(testlog::contains("vkr_slot_set_refresh(1.3): Refresh send failure\n"));
    EXPECT_EQ(vkr_port_set_refresh(port(1), 6, SET_OP_COMMIT), 0);
    EXPECT_TRUE(testlog::contains("vkr_port_set_refresh(1.3.1): Refresh all MgtAdmin send failure\n"));
    EXPECT_TRUE(testlog::contains("vkr_port_set_refresh(1.3.1): Refresh send failure\n"));
}

// ---- table rows --------------------------------------------------------------------------------

TEST_F(VkrTrans, RowCommits)
{
    // The third request object packs two values into one word: 0x00030064 is 3 in the upper half
    // and 100 in the lower. The row's two zero words have no object in the request.
    uint32_t flow[VKR_FLOW_ROW_WORDS] = {1, 3, 100, 3, 4, 0, 5000, 0, 2};
    vkrCommitFlowRow(s, flow);
    EXPECT_EQ(last_select(), 9u);
    EXPECT_EQ(last_objects(), (std::vector<oid>{{0x0e000001, SLOT_INDEX, SLOT_INDEX},
                                                {0x0e000002, SLOT_INDEX, 0x00030064},
                                                {0x0e000005, SLOT_INDEX, 4},
                                                {0x0e000008, SLOT_INDEX, 5000},
                                                {0x0e000009, SLOT_INDEX, 2}}));
    // The model took the values as a commit.
    EXPECT_EQ(m->commits.size(), 1u);
    EXPECT_EQ(stored(0x0e000008, SLOT_INDEX).oper.number, 5000u);

    // The value 10 of this row does not appear among the objects; the request carries the slot
    // index, 20 and 1.
    uint32_t vid[VKR_VIDMAP_ROW_WORDS] = {1, 3, 10, 20, 1};
    vkrCommitVidMapRow(s, vid);
    EXPECT_EQ(last_objects(), (std::vector<oid>{{0x0f000001, SLOT_INDEX, SLOT_INDEX},
                                                {0x0f000002, SLOT_INDEX, 20},
                                                {0x0f000005, SLOT_INDEX, 1}}));
    uint32_t dscp[VKR_DSCP_ROW_WORDS] = {1, 3, 46, 5, 4};
    // Each row type has its own id group, and the first object in it carries the slot's index as
    // its value.
    vkrCommitDscpMapRow(s, dscp);
    EXPECT_EQ(last_objects(), (std::vector<oid>{{0x10000001, SLOT_INDEX, SLOT_INDEX},
                                                {0x10000002, SLOT_INDEX, 46},
                                                {0x10000004, SLOT_INDEX, 5},
                                                {0x10000005, SLOT_INDEX, 4}}));
    uint32_t prio[VKR_TAGPRIO_ROW_WORDS] = {1, 3, 6, 2};
    vkrCommitTagPrioRow(s, prio);
    EXPECT_EQ(last_objects(), (std::vector<oid>{{0x11000001, SLOT_INDEX, SLOT_INDEX},
                                                {0x11000002, SLOT_INDEX, 6},
                                                {0x11000004, SLOT_INDEX, 2}}));
}

// ---- the module's console ---------------------------------------------------------------------

TEST_F(VkrTrans, DebugCommandLine)
{
    // The longest command accepted, and one character more.
    std::string ok(250, 'x'), longer(251, 'x');
    EXPECT_EQ(vkr_slot_set_debug_cli(s, ok.c_str(), 250, SET_OP_CHECK), 0);
    // On the poller no message is left for a caller.
    EXPECT_EQ(vkr_slot_set_debug_cli(s, longer.c_str(), 251, SET_OP_CHECK), CSL_REFUSED_NOW);
    EXPECT_EQ(s->msg.len, 0);
    // Posing as another thread makes the refusal leave its text in the slot's message. The mark
    // must be set back, because the rest of the test runs as the poller.
    mark_poller_thread(false);
    EXPECT_EQ(vkr_slot_set_debug_cli(s, longer.c_str(), 251, SET_OP_CHECK), CSL_REFUSED_NOW);
    mark_poller_thread(true);
    ASSERT_NE(s->msg.buf, nullptr);
    EXPECT_STREQ(s->msg.buf, "command string too long(251: max 250).\n");

    EXPECT_EQ(vkr_slot_set_debug_cli(s, "show", 4, SET_OP_COMMIT), 0);
    // Type 4 and length 5: the four letters and the closing zero byte, which is sent and counted.
    // There is no 32-byte transaction header.
    EXPECT_EQ(last_message(), (bytes{0x00, 0x04, 0x00, 0x05, 0x73, 0x68, 0x6F, 0x77, 0x00}));
    EXPECT_EQ(m->cli.back(), "show");

    // A caller that skipped the check sends nothing.
    size_t before = m->received.size();
    EXPECT_EQ(vkr_slot_set_debug_cli(s, longer.c_str(), 251, SET_OP_COMMIT), CSL_REFUSED_NOW);
    EXPECT_EQ(m->received.size(), before);
    EXPECT_EQ(vkr_slot_set_debug_cli(s, ok.c_str(), 250, SET_OP_COMMIT), 0);
    // The full 250 characters arrive whole, so the limit in the check and the room in the send
    // agree.
    EXPECT_EQ(m->cli.back(), ok);

    // The send's result is not the operation's.
    m->faults.no_access = true;
    EXPECT_EQ(vkr_slot_set_debug_cli(s, "show", 4, SET_OP_COMMIT), 0);
}

// ---- the model's answers ---------------------------------------------------------------------

TEST_F(VkrTrans, ModelAnswersTheGreeting)
{
    // Checked before the request, so the bit seen afterwards must come from the greeting's answer.
    EXPECT_FALSE(event_bit());
    EXPECT_EQ(vkrSendGreetMsg(s), 0);
    EXPECT_TRUE(event_bit());
    bytes greet = fetch();
    std::vector<sim_vkr_transaction> ts;
    std::vector<std::string> cli;
    ASSERT_TRUE(sim_vkr_parse(greet, &ts, &cli));
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].select, 11u);
    EXPECT_EQ(ts[0].error, 0);
    // The greeting asks with 0x01000002, but the answer carries 0x01002713 with value 1. Code that
    // handles it must look for the second id.
    EXPECT_EQ(objects_of(ts[0]), (std::vector<oid>{{0x01002713, SLOT_INDEX, 1}}));
    EXPECT_FALSE(event_bit());
}

TEST_F(VkrTrans, ModelAnswersGroupsAndFaults)
{
    // Only the objects set here, not the module's seed.
    m->objects.clear();
    // The value is the low byte of the id, 6 and 0x2c, so the answer shows which object it came
    // from.
    for (uint32_t id : {0x03000006u, 0x0300002cu})
        m->set(id, SLOT_INDEX + 1, id & 0xFF);
    m->set(0x03000006, SLOT_INDEX + 2, 9);
    m->set(0x04000001, SLOT_INDEX + 1, 7);
    // The last two arguments choose the copies to write: 5 goes to the admin copy and 6 to the
    // oper copy. The requests below tell them apart.
    m->set(0x03000010, SLOT_INDEX + 1, 5, true, false);
    m->set(0x03000010, SLOT_INDEX + 1, 6, false, true);

    uint8_t buf[80];
    // Sends a transaction with one object, 32 + 16 = 48 bytes of the 80. An id whose low part is 0
    // asks for the whole group.
    auto ask = [&](uint32_t select, uint32_t id, uint32_t index) {
        uint8_t *p = buf + vkr_init_trans(buf, sizeof buf, select);
        p = vkr_add_int_object(p, buf + sizeof buf, cTlvObject, id, index, 0);
        return vkrSendMsg(s, buf, vkr_finish_trans(buf, p));
    };
    // The answer holds the group's three objects at this index in rising id order. Port 2's object
    // and the one in group 0x04 must stay out.
    EXPECT_EQ(ask(cMgtGetAdmin, 0x03000000, SLOT_INDEX + 1), 0);
    EXPECT_TRUE(event_bit());
    bytes answer = fetch();
    EXPECT_FALSE(event_bit());
    std::vector<sim_vkr_transaction> ts;
    std::vector<std::string> cli;
    ASSERT_TRUE(sim_vkr_parse(answer, &ts, &cli));
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].select, 1u);
    EXPECT_EQ(objects_of(ts[0]), (std::vector<oid>{{0x03000006, SLOT_INDEX + 1, 6},
                                                   {0x03000010, SLOT_INDEX + 1, 5},
                                                   {0x0300002c, SLOT_INDEX + 1, 0x2c}}));
    // GetOper answers the oper copy.
    EXPECT_EQ(ask(cMgtGetOper, 0x03000010, SLOT_INDEX + 1), 0);
    // Emptied before each parse, so that at(0) is the transaction just fetched and not an earlier
    // one.
    ts.clear();
    ASSERT_TRUE(sim_vkr_parse(fetch(), &ts, &cli));
    EXPECT_EQ(objects_of(ts.at(0)), (std::vector<oid>{{0x03000010, SLOT_INDEX + 1, 6}}));

    // Named faults: a transaction error and a text object; a bad kind; no answer.
    m->vfaults.trans_error = cErrCustomerPremise;
    m->vfaults.error_text = "no such port";
    EXPECT_EQ(ask(cMgtGetAdmin, 0x03000006, SLOT_INDEX + 2), 0);
    ts.clear();
    ASSERT_TRUE(sim_vkr_parse(fetch(), &ts, &cli));
    EXPECT_EQ(ts.at(0).error, -1014);
    // The requested object is still answered, and the error text follows it as a second object of
    // its own kind.
    ASSERT_EQ(ts[0].objects.size(), 2u);
    EXPECT_EQ(ts[0].objects[1].kind, cTlvError);
    EXPECT_EQ(std::string(ts[0].objects[1].value.begin(), ts[0].objects[1].value.end()), "no such port");
    // Faults stay set until cleared, so each one is reset before the next is tried.
    m->vfaults = {};
    m->vfaults.bad_kind = 7;
    EXPECT_EQ(ask(cMgtGetAdmin, 0x03000006, SLOT_INDEX + 2), 0);
    ts.clear();
    ASSERT_TRUE(sim_vkr_parse(fetch(), &ts, &cli));
    EXPECT_EQ(ts.at(0).objects.at(0).kind, 7);
    m->vfaults = {};
    m->vfaults.unanswered = 1;
    // The send succeeds even though no answer will come. The sender learns of it only from the
    // event bit staying down.
    EXPECT_EQ(ask(cMgtGetAdmin, 0x03000006, SLOT_INDEX + 2), 0);
    EXPECT_FALSE(event_bit());
    EXPECT_EQ(fetch(), bytes{});

    // A report queued unasked raises the bit until it is fetched.
    m->report({{0x03000006, SLOT_INDEX + 2}});
    EXPECT_TRUE(event_bit());
    ts.clear();
    ASSERT_TRUE(sim_vkr_parse(fetch(), &ts, &cli));
    // Select 10 is that of an Event transaction, which marks the report as not answering a get
    // request.
    EXPECT_EQ(ts.at(0).select, 10u);
    EXPECT_EQ(objects_of(ts[0]), (std::vector<oid>{{0x03000006, SLOT_INDEX + 2, 9}}));
    EXPECT_FALSE(event_bit());
}

TEST_F(VkrTrans, ModelTakesControlRequests)
{
    std::string reply = sim_control_request(
        R"({"op": "module", "slot": 3, "action": "object", "id": "0x03000006", "index": 103001, "value": 4})");
    // The id may be a hex string or a plain number: 50331654 below is 0x03000006 again. Without
    // "copy" both the admin and the oper copy are written.
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    EXPECT_EQ(stored(0x03000006, 103001).oper.number, 4u);
    EXPECT_EQ(stored(0x03000006, 103001).admin.number, 4u);
    reply = sim_control_request(
        R"({"op": "module", "slot": 3, "action": "object", "id": 50331654, "index": 103001, "bytes": "01 02", "copy": "oper"})");
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    EXPECT_EQ(stored(0x03000006, 103001).oper.data, (bytes{1, 2}));
    // The earlier number stays in the admin copy, because "copy": "oper" confines the bytes to the
    // other one.
    EXPECT_FALSE(stored(0x03000006, 103001).admin.bytes);

    reply = sim_control_request(R"({"op": "module", "slot": 3, "action": "report"})");
    EXPECT_NE(reply.find("\"pending\":1"), std::string::npos) << reply;
    EXPECT_TRUE(event_bit());

    // Each must be refused: no index or value, an odd number of hex digits, an unknown action, and
    // two slots other than the model's slot 3.
    for (const char *bad : {R"({"op": "module", "slot": 3, "action": "object", "id": 1})",
                            R"({"op": "module", "slot": 3, "action": "object", "id": 1, "index": 2, "bytes": "0"})",
                            R"({"op": "module", "slot": 3, "action": "dance"})",
                            R"({"op": "module", "slot": 2, "action": "report"})",
                            R"({"op": "module", "slot": 1, "action": "report"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(sim_control_request(bad).find("\"ok\":false"), std::string::npos);
    }
}

}  // namespace
