// The default port: link from the module's bits, the port poll and its
// traps, the loopback time-out, preferred ports under the tree's write lock
// and pluggable writes.
#include "defaults_fixture.h"

#include "sbtd/core/ro_tree_lock.h"
#include "testclock.h"

// One row covers the ports of the module: it gives port 1's bit, and the stride moves one bit up
// for each further port. PORT_LOOPBACK at bit 4 is therefore bit 4 for port 1 and bit 5 for port
// 2.
#define PORT_ROW(f, r, b, kind) \
    {.func = f, .reg = r, .bit = b, .idx = 1, .max = 4, .flags = (kind) | BIT_STRIDE_BIT, .value = 0}
#define SLOT_ROW(f, r, b, kind) {.func = f, .reg = r, .bit = b, .idx = 0, .max = 0, .flags = (kind), .value = 0}

// SLOT_LIN stands here twice, told apart by kind: the jumper row reads the DIP switch from pin,
// the admin row is the control bit in pout. The LIN tests need both. The table carries no length,
// so the FUNC_END row has to stay last.
const BitEntry defaults_test_module_bits[] = {
    PORT_ROW(PORT_LINK, MOD_LINK, 0, BIT_KIND_OPER),
    PORT_ROW(PORT_SD, MOD_SD, 0, BIT_KIND_OPER),
    PORT_ROW(PORT_PLL, MOD_PLL, 0, BIT_KIND_OPER),
    PORT_ROW(PORT_RX_LOS, MOD_LOS, 0, BIT_KIND_OPER),
    SLOT_ROW(SLOT_MNG_DISABLE, MOD_MNG, 0, BIT_KIND_OPER),
    SLOT_ROW(SLOT_LIN, MOD_DIP, 0, BIT_KIND_JUMPER),
    PORT_ROW(PORT_ENABLE, MOD_ENABLE_LOOP, 0, BIT_KIND_ADMIN),
    PORT_ROW(PORT_LOOPBACK, MOD_ENABLE_LOOP, 4, BIT_KIND_ADMIN),
    PORT_ROW(PORT_PREFERRED, MOD_PREF_ACTIVE, 0, BIT_KIND_ADMIN),
    {.func = PORT_ACTIVE_CHANNEL_A, .reg = MOD_PREF_ACTIVE, .bit = 4, .idx = 1, .max = 1,
     .flags = BIT_KIND_ADMIN | BIT_STRIDE_BIT, .value = 0},
    PORT_ROW(PORT_LIN, MOD_PORT_LIN, 0, BIT_KIND_ADMIN),
    SLOT_ROW(SLOT_LIN, MOD_SLOT_BITS, 0, BIT_KIND_ADMIN),
    SLOT_ROW(SLOT_LOOPBACK, MOD_SLOT_BITS, 1, BIT_KIND_ADMIN),
    SLOT_ROW(SLOT_REVERTIVE_MODE, MOD_SLOT_BITS, 2, BIT_KIND_ADMIN),
    SLOT_ROW(HW_CONFIGURED, MOD_SLOT_BITS, 3, BIT_KIND_ADMIN),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

namespace {

// Tags of stored columns. The time-out is kept at the chassis and holds for its ports; the other
// two are kept at a port.
constexpr uint32_t TAG_LOOPBACK_TIMEOUT = 196;
constexpr uint32_t TAG_PORT_LOOPBACK = 277;
constexpr uint32_t TAG_PORT_PREFERRED = 340;

using Events = std::vector<std::string>;

struct PortDefaults : DefaultsTest {
    // Polls port 1 alone and returns what that poll raised: events() moves its start mark, so an
    // event is never returned by two calls.
    std::vector<std::string> poll()
    {
        default_port_poll(p1);
        return events();
    }
};

TEST_F(PortDefaults, LinkFromTheSignalBits)
{
    // The bits are ranked: without signal the answer is 2 even with lock and link set, without
    // lock it is 3 even with link set, and a link gives 4 even while loss of signal is reported.
    struct Case {
        const char *name;
        bool sd, pll, link, los;
        int32_t value;
    } cases[] = {
        {"no signal", false, true, true, false, 2},
        {"signal, no lock", true, false, true, false, 3},
        {"locked, no link", true, true, false, false, 5},
        {"link, loss of signal", true, true, true, true, 4},
        {"link", true, true, true, false, 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // All four bits are written for each case, so none is inherited from the case before.
        flip(s->pin, MOD_SD, 0, k.sd);
        flip(s->pin, MOD_PLL, 0, k.pll);
        flip(s->pin, MOD_LINK, 0, k.link);
        flip(s->pin, MOD_LOS, 0, k.los);
        int32_t v = 0;
        EXPECT_EQ(0, default_port_get_link(p1, &v));
        EXPECT_EQ(k.value, v);
    }

    // With just the PLL row the signal, link and loss bits can't be read. The lock alone then
    // decides, and the answer is 5, as for a locked port without link.
    static const BitEntry pll_only[] = {
        PORT_ROW(PORT_PLL, MOD_PLL, 0, BIT_KIND_OPER),
        {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
    };
    static const BitEntry none[] = {
        {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
    };
    // The module's own table is set aside and put back at the end; the two small tables are freed
    // here, before the slot's pointer moves on.
    BitTableCache *full = s->bits;
    int32_t v = 0;
    s->bits = bitTableCompile(pll_only, "TESTPLL");
    flip(s->pin, MOD_PLL, 0, true);
    EXPECT_EQ(0, default_port_get_link(p1, &v)) << "the state found without a loss-of-signal bit";
    EXPECT_EQ(5, v);
    freeBitTableCache(s->bits);
    s->bits = bitTableCompile(none, "TESTNONE");
    default_port_get_link(p1, &v);
    EXPECT_EQ(1, v) << "no bit readable";
    freeBitTableCache(s->bits);
    s->bits = full;
}

TEST_F(PortDefaults, TheFirstPollRecordsThenChangesRaiseTraps)
{
    // Bit 0 set means port 1 is enabled, which the poll stores as 3 (2 is disabled). The first
    // poll has nothing to compare with, so it stores the state and raises nothing.
    flip(s->pout, MOD_ENABLE_LOOP, 0, true);
    EXPECT_EQ(Events{}, poll());
    EXPECT_EQ(3, to_port(p1)->last_enable);
    flip(s->pout, MOD_ENABLE_LOOP, 0, false);
    EXPECT_EQ(Events{"132 Port 1.3.1 Disabled, \"C\" \"S\" \"P\""}, poll());
    // The three bits rise between two polls, so the port goes straight to link and one event
    // comes, not one per bit.
    flip(s->pin, MOD_SD, 0, true);
    flip(s->pin, MOD_PLL, 0, true);
    flip(s->pin, MOD_LINK, 0, true);
    Events ev = poll();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(0u, ev[0].find("131 Port 1.3.1 Link")) << ev[0];
    flip(s->pin, MOD_SD, 0, false);
    ev = poll();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(0u, ev[0].find("131 Port 1.3.1 Link Down")) << ev[0];
}

TEST_F(PortDefaults, AnEnableChangeWhileTogglingIsStoredWithoutATrap)
{
    // A copy is changed, not the shared default table. It is a local, so the port must get the
    // default operations back before the test body ends: teardown still uses the port.
    PortOps toggling = default_port_ops;
    toggling.getToggleMode = [](element *, int32_t *v, int) {
        *v = 3;
        return 0;
    };
    to_port(p1)->port_ops = &toggling;
    // Records the disabled state first; without this poll the next one would be silent for being
    // the first.
    poll();
    flip(s->pout, MOD_ENABLE_LOOP, 0, true);
    EXPECT_EQ(Events{}, poll());
    EXPECT_EQ(3, to_port(p1)->last_enable);
    to_port(p1)->port_ops = &default_port_ops;
    EXPECT_EQ(Events{}, poll()) << "the stored value is what the next poll compares with";
}

TEST_F(PortDefaults, LoopbackOffSeverityDependsOnWhereItCameFrom)
{
    // Loopback reads 1 here, then 2 once the default operations answer from the clear bit. The
    // port itself was never in loopback, so the change is reported at a lower severity than a real
    // switch-off from 3.
    PortOps from_unsupported = default_port_ops;
    from_unsupported.getLoopback = [](element *, int32_t *v, int) {
        *v = 1;
        return 0;
    };
    to_port(p1)->port_ops = &from_unsupported;
    poll();
    to_port(p1)->port_ops = &default_port_ops;
    // The number before the text is the event's priority, with the severity in its low three bits:
    // 135 is 128 + 7, which is kept because the fixture turned debug messages on, and 132 is 128 +
    // 4.
    EXPECT_EQ(Events{"135 Port 1.3.1 Loopback Off, \"C\" \"S\" \"P\""}, poll()) << "1 to 2";
    flip(s->pout, MOD_ENABLE_LOOP, 4, true);
    EXPECT_EQ(Events{"132 Port 1.3.1 Loopback On, \"C\" \"S\" \"P\""}, poll());
    flip(s->pout, MOD_ENABLE_LOOP, 4, false);
    EXPECT_EQ(Events{"132 Port 1.3.1 Loopback Off, \"C\" \"S\" \"P\""}, poll()) << "3 to 2";
}

TEST_F(PortDefaults, AForgottenLoopbackIsSwitchedOffAfterTheTimeOut)
{
    // The minute is the uptime divided by 60, plus one: 1000 s gives 16 + 1 = 17, 1060 s gives 18
    // and 1080 s gives 19. The last step of 20 s is therefore enough to reach the next minute.
    testclock::manual clock;  // uptime 1000 s: minute 17
    location chassis_loc = loc_of(TABLE_CHASSIS, 1, 0, 0);
    store(&chassis_loc, TAG_LOOPBACK_TIMEOUT, 1);
    flip(s->pout, MOD_ENABLE_LOOP, 4, true);
    poll();  // first poll: records only
    poll();
    EXPECT_EQ(17, to_port(p1)->loopback_since);
    clock.advance_ms(60 * 1000);  // minute 18: 17 + 1 is not below 18
    poll();
    EXPECT_FALSE(testlog::contains("Disabling loopback"));
    EXPECT_EQ(17, to_port(p1)->loopback_since);
    clock.advance_ms(20 * 1000);  // minute 19
    // 17 + 1 is below 19, so this poll switches the loopback off.
    poll();
    EXPECT_TRUE(testlog::contains("1.3.1: Disabling loopback after 1 minute.\n"));
    // The poll changes the stored setting too, not just the port; otherwise the store would still
    // ask for the loopback. With the loopback gone, the start minute returns to 0.
    int32_t stored = 0;
    ASSERT_EQ(0, csl_integer_get(&p1->loc, TAG_PORT_LOOPBACK, &stored, GET_OP_ADMIN));
    EXPECT_EQ(2, stored);
    EXPECT_EQ(0, to_port(p1)->loopback_since);
}

TEST_F(PortDefaults, ATimeOutOfZeroNeverSwitchesTheLoopbackOff)
{
    testclock::manual clock;
    location chassis_loc = loc_of(TABLE_CHASSIS, 1, 0, 0);
    store(&chassis_loc, TAG_LOOPBACK_TIMEOUT, 0);
    flip(s->pout, MOD_ENABLE_LOOP, 4, true);
    poll();
    poll();
    // Ten minutes, far past the one minute that was enough above. The two polls before it matter:
    // the second is the one that starts the count.
    clock.advance_ms(600 * 1000);
    poll();
    EXPECT_FALSE(testlog::contains("Disabling loopback"));
}

TEST_F(PortDefaults, AnotherPreferredPortIsReadUnderAHeldWriteLock)
{
    // Port 2 prefers itself, so asking from port 1 must answer 1. The lookup takes the tree lock
    // for reading while this thread holds it for writing; it must neither block nor release the
    // outer hold.
    store(&p2->loc, TAG_PORT_PREFERRED, 3);
    ro_tree_write_locked lock;
    EXPECT_EQ(1, port_other_preferred(p1, GET_OP_ADMIN));
    EXPECT_TRUE(ro_tree_write_held()) << "the nested read kept the writer's hold";
}

TEST_F(PortDefaults, PreferredAndRevertive)
{
    int32_t v = 0;
    flip(s->pout, MOD_SLOT_BITS, 2, true);  // revertive
    ASSERT_EQ(0, default_port_set_preferred(p1, 3, SET_OP_COMMIT));
    EXPECT_EQ(0, default_port_get_preferred(p1, &v, GET_OP_OPER));
    EXPECT_EQ(3, v);
    EXPECT_EQ(CSL_REFUSED, default_port_set_preferred(p1, 4, SET_OP_COMMIT));
    // Taking the preference from the last preferred port also clears the module's revertive bit
    // (bit 2, mask 4), so the setter changes more than its own bit.
    ASSERT_EQ(0, default_port_set_preferred(p1, 2, SET_OP_COMMIT));
    EXPECT_EQ(0, getReg(s->pout, MOD_SLOT_BITS) & 4) << "no other port preferred: not revertive";
    EXPECT_EQ(0, default_port_get_revertive(p1, &v));
    EXPECT_EQ(2, v);
}

TEST_F(PortDefaults, SettersTakeTwoOrThree)
{
    // A value that is neither 2 nor 3 is a bad argument; a valid value that the port can't take
    // now is refused, as the last call shows.
    EXPECT_EQ(CSL_BAD_ARGUMENT, default_port_set_enable(p1, 1, SET_OP_COMMIT));
    EXPECT_EQ(0, default_port_set_enable(p1, 3, SET_OP_COMMIT));
    EXPECT_EQ(1u, getReg(s->pout, MOD_ENABLE_LOOP) & 1);
    to_port(p1)->nl = 1;
    EXPECT_EQ(CSL_REFUSED, default_port_set_loopback(p1, 3, SET_OP_COMMIT));
}

TEST_F(PortDefaults, LinRefusalsAreToldOnlyToUsers)
{
    flip(s->pin, MOD_DIP, 0, false);  // the switch fixes LIN
    // Off the poller thread a call counts as a user's, and its refusal is written to the port's
    // message buffer. The third call, made as the poller, is refused as well but adds no line, so
    // the buffer holds two.
    mark_poller_thread(false);
    EXPECT_EQ(CSL_REFUSED, default_port_set_lin(p1, 3, SET_OP_CHECK));
    EXPECT_EQ(CSL_BAD_ARGUMENT, default_port_set_lin(p1, 7, SET_OP_COMMIT));
    mark_poller_thread(true);
    EXPECT_EQ(CSL_REFUSED, default_port_set_lin(p1, 3, SET_OP_CHECK));
    EXPECT_EQ(std::string("LIN can not be changed. Current DIP-switch position prevents any change.\n"
                          "LIN value specified is not correct.\n"),
              std::string(p1->msg.buf ? p1->msg.buf : "", p1->msg.len));
    // Setter and getter look in different places first: the set reaches the port's own LIN bit,
    // while the get finds the module-wide bit, still clear, and answers 2.
    flip(s->pin, MOD_DIP, 0, true);
    EXPECT_EQ(0, default_port_set_lin(p1, 3, SET_OP_COMMIT));
    EXPECT_EQ(1u, getReg(s->pout, MOD_PORT_LIN) & 1) << "the port's own bit first";
    int32_t v = 0;
    EXPECT_EQ(0, default_port_get_lin(p1, &v, GET_OP_OPER));
    EXPECT_EQ(2, v) << "the module-wide bit first";
}

std::vector<i2c_cmd> transfers;
std::vector<uint8_t> written;

// Stands in for the bus: it answers success and keeps the command. The bytes are copied during the
// call, so nothing relies on r->data afterwards; written holds those of the latest transfer alone.
int record_i2c(element *, i2c_cmd *r)
{
    transfers.push_back(*r);
    written.assign(r->data, r->data + r->len);
    return 0;
}

TEST_F(PortDefaults, PluggableWritesReachTheirDeviceWithinThePage)
{
    // Static: a failed assertion leaves the port with these operations.
    static ElementOps ops;
    ops = default_port_elem_ops;
    ops.i2c = record_i2c;
    p1->ops = &ops;
    transfers.clear();
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    // 250 + 6 = 256 just fits the page. Page 2 goes to device 0x51 and page 0, further down, to
    // 0x50.
    EXPECT_EQ(0, default_port_set_pluggables_data(p1, 2, 250, data, 6));
    ASSERT_EQ(1u, transfers.size());
    EXPECT_EQ(0x51u, transfers[0].dev);
    EXPECT_EQ(250, transfers[0].offset);
    EXPECT_EQ(TARGET_BACKPLANE, transfers[0].target);
    EXPECT_EQ(I2C_F_WRITE, transfers[0].flags & I2C_F_WRITE);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 6), written);

    // 250 + 7 = 257 is one byte too many. In the last row the sum 10 + INT32_MAX doesn't fit an
    // int, so the check must not be fooled by a sum that wraps to a negative number.
    struct Case {
        int page, offset, length;
        const char *log;
    } refused[] = {
        {2, 250, 7, "1.3.1: default_port_set_pluggables_data bad offset+len 250+7"},
        {1, 0, 1, "1.3.1: default_port_set_pluggables_data only supports page 0 or 2"},
        {0, 256, 1, "1.3.1: default_port_set_pluggables_data bad offset 256"},
        {0, 10, INT32_MAX, "1.3.1: default_port_set_pluggables_data bad offset+len 10+2147483647"},
    };
    for (const Case &k : refused) {
        SCOPED_TRACE(k.log);
        testlog::clear();
        // A refused write still returns 0; the log line and the unchanged transfer count are what
        // show it.
        EXPECT_EQ(0, default_port_set_pluggables_data(p1, k.page, k.offset, data, k.length));
        EXPECT_TRUE(testlog::contains(k.log));
    }
    EXPECT_EQ(1u, transfers.size()) << "nothing written";
    EXPECT_EQ(0, default_port_set_pluggables_data(p1, 0, 0, data, 1));
    EXPECT_EQ(0x50u, transfers.back().dev);
    p1->ops = &default_port_elem_ops;
}

TEST_F(PortDefaults, ProtocolCapabilitiesFillTheBytesTheyWalk)
{
    PortOps ops = default_port_ops;
    // Protocol 9 is the current one and setProto refuses it, yet it must appear among the
    // capabilities: the current protocol counts without being tried.
    ops.getProto = [](element *, int32_t *v, int) {
        *v = 9;
        return 0;
    };
    ops.setProto = [](element *, int32_t p, int) { return p == 3 || p == 15 || p == 16 || p == 72 ? 0 : -95; };
    to_port(p1)->port_ops = &ops;
    // Protocol p is byte p / 8, mask 0x80 >> (p % 8): 3 is 0x10 in byte 0, 9 and 15 are 0x40 and
    // 0x01 in byte 1. Two bytes end at protocol 15, so 16 and 72 must not be written past them.
    MIB_Array *caps = MIB_Array_malloc(2);
    EXPECT_EQ(0, default_port_get_proto_capabilities(p1, caps, GET_OP_OPER));
    EXPECT_EQ(2u, caps->cur_len);
    EXPECT_EQ(0x10, caps->data[0]);  // 3
    EXPECT_EQ(0x41, caps->data[1]);  // 9 and 15
    free(caps);
    caps = MIB_Array_malloc(16);
    default_port_get_proto_capabilities(p1, caps, GET_OP_OPER);
    // With room for 16 bytes the length is 10: byte 9, where 72 falls (72 / 8 = 9), is the last
    // one filled.
    EXPECT_EQ(10u, caps->cur_len);
    EXPECT_EQ(0x80, caps->data[2]);  // 16
    EXPECT_EQ(0x80, caps->data[9]);  // 72
    free(caps);
    to_port(p1)->port_ops = &default_port_ops;
}

TEST_F(PortDefaults, TheStatisticsBlock)
{
    int32_t v = 0;
    // Without a statistics block there is nothing to clear, so the setting is refused.
    EXPECT_EQ(CSL_REFUSED, default_port_set_counters_state(p1, 3, SET_OP_COMMIT));
    port_stats *st = static_cast<port_stats *>(malloc(sizeof(port_stats)));
    memset(st, 0xAB, sizeof *st);
    to_port(p1)->history.stats = st;
    default_port_get_counters_state(p1, &v, GET_OP_OPER);
    EXPECT_EQ(2, v);
    EXPECT_EQ(0, default_port_set_counters_state(p1, 2, SET_OP_CHECK));
    EXPECT_EQ(0xAB, st->counters[0]) << "a check changes nothing";
    // The value isn't looked at: 99 clears the counters just as 2 would. Clearing spares the first
    // 8 bytes, so byte 7 keeps 0xAB and byte 8 is 0.
    EXPECT_EQ(0, default_port_set_counters_state(p1, 99, SET_OP_COMMIT));
    uint8_t copy[PORT_STATS_SIZE];
    EXPECT_EQ(0, default_port_get_stats(p1, copy));
    EXPECT_EQ(0xAB, copy[7]) << "the head stays";
    EXPECT_EQ(0, copy[8]);
    EXPECT_EQ(0, copy[PORT_STATS_SIZE - 1]);
}

TEST_F(PortDefaults, ModuleWideLinFollowsTheDipSwitch)
{
    int32_t v = 0;
    // A clear switch bit fixes LIN, so the module-wide get gives 2 and a set is refused.
    flip(s->pin, MOD_DIP, 0, false);
    EXPECT_EQ(0, bothport_get_lin(p1, &v, GET_OP_OPER));
    EXPECT_EQ(2, v);
    mark_poller_thread(false);
    EXPECT_EQ(CSL_REFUSED, bothport_set_lin(p1, 3, SET_OP_COMMIT));
    mark_poller_thread(true);
    EXPECT_NE(nullptr, strstr(p1->msg.buf ? p1->msg.buf : "", "DIP-switch position"));
    flip(s->pin, MOD_DIP, 0, true);
    EXPECT_EQ(CSL_BAD_ARGUMENT, bothport_set_lin(p1, 4, SET_OP_COMMIT));
    // Unlike the default port's setter, this one writes the module-wide bit that its getter reads,
    // so 3 comes back as 3.
    EXPECT_EQ(0, bothport_set_lin(p1, 3, SET_OP_COMMIT));
    EXPECT_EQ(0, bothport_get_lin(p1, &v, GET_OP_OPER));
    EXPECT_EQ(3, v);
}

}  // namespace
