// The management module's slot driver against the kit's default chassis
// (the module in slot 1, board id 457, an SFP in port 3).  The switch chip
// is stood in for by a register file on SPI chip 0 whose writes can be cut
// short, so the tests read and set the chip's port registers directly.
#include "sbtd/slots/nm/vx520_nm.h"

#include "libhearth/env.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/ports/sfp_hacks.h"
#include "sbtd/slots/nm/nm_kendin.h"
#include "sbtd/traps/traps.h"
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/simhw.h"
#include "libhearth/tests/run_tool.h"
#include "tempdir.h"
#include "testlog.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const bool own_ipc = (sim_private_ipc(), true);

constexpr uint32_t NM_SLOT = 1;
// Management FPGA registers as the module's model keeps them.
constexpr uint32_t FPGA_CAGE_SP4 = 17, FPGA_CAGE_SP5 = 18, FPGA_SLOT_LEDS = 25, FPGA_MARK = 77;
// Chip registers of switch port s.
constexpr uint32_t ctrl5(int s) { return 16u * static_cast<uint32_t>(s) + 12; }
constexpr uint32_t ctrl6(int s) { return 16u * static_cast<uint32_t>(s) + 13; }
constexpr uint32_t status(int s) { return 16u * static_cast<uint32_t>(s) + 14; }

// The chip's registers; the next `short_writes` writes move nothing.
struct switch_regs : sim_memory {
    int short_writes = 0;
    switch_regs() : sim_memory(256, 1, 0, false) { std::fill(bytes.begin(), bytes.end(), 0); }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        if (short_writes > 0) {
            short_writes--;
            return 0;
        }
        return sim_memory::write(x, in);
    }
};

class Nm : public TreeTest {
protected:
    element *c = nullptr;
    element *s = nullptr;
    element *ports[5] = {};
    std::shared_ptr<switch_regs> chip = std::make_shared<switch_regs>();
    double start = 0;

    void SetUp() override
    {
        (void)own_ipc;
        TreeTest::SetUp();
        sim_begin();
        sim_chassis_desc d;
        sim_chassis_default(&d);
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        sim_spi_chip(0, chip);
        const i2c_driver *list[] = {&i2c_sim_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        csl_db = csldb_alloc();
        set_dumping_events(0);
        set_first_poll_done(1);
        c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        to_chassis(c)->chassis_ops = &default_sbt_chassis_ops;
        to_chassis(c)->temperature = CHASSIS_NO_TEMPERATURE;
        to_chassis(c)->nm_slot = NM_SLOT;
        testlog::clear();
        start = ringtest::current();
    }

    void TearDown() override
    {
        TreeTest::TearDown();
        csl_list_for_each_table(TABLE_ANY, [](csl_array *a, void *) { csl_remove_config(a); }, nullptr);
        csldb_free(csl_db);
        csl_db = nullptr;
        set_first_poll_done(0);
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    static void manageable(element *e)
    {
        e->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
        for (row_octets256 *b : {&e->trapif.tqsTrapIfTrapsCaps, &e->trapif.tqsTrapIfTrapsSelect}) {
            b->max_len = sizeof b->data;
            init_trap_cfg(e->type, reinterpret_cast<MIB_OctetString *>(b));
        }
    }

    // The module detected and bound as the poller does it (board as given,
    // the EEPROM's otherwise), plugged in, and its ports bound and plugged in.
    void plug(int32_t board = 457, bool with_ports = true)
    {
        s = add(c, ELEMENT_SLOT, NM_SLOT, 8);
        s->flags = 0;
        s->selected_bank = -1;
        nmtv_detect(s);
        ASSERT_TRUE(s->flags & ELEM_PRESENT);
        s->idc = board;
        setup_element(s);
        manageable(s);
        s->flags |= ELEM_PLUGGED_IN;
        generic_reg_read(s);
        ASSERT_EQ(0, s->ops->plugin(s));
        if (!with_ports)
            return;
        for (int n = 1; n <= s->nmaxchildren; n++) {
            element *p = add(s, ELEMENT_PORT, n, 0);
            setup_element(p);
            manageable(p);
            nmtv_con_open(p, CON_ID_REGS);  // the cages' buses
            EXPECT_EQ(0, p->ops->plugin(p)) << "port " << n;
            ports[n] = p;
        }
        generic_reg_flush(s);
    }

    // A slot pass: registers in, the slot's poll, registers out.
    void poll()
    {
        generic_reg_read(s);
        EXPECT_EQ(0, s->ops->poll(s));
        generic_reg_flush(s);
    }

    const SlotOps *ops() const { return to_slot(s)->slot_ops; }
    const PortOps *port_ops(int n) const { return to_port(ports[n])->port_ops; }

    static uint8_t fpga(uint32_t reg)
    {
        uint8_t b = 0;
        i2c_cmd cmd = {0, 0, static_cast<int32_t>(reg), 1, TARGET_FPGA, &b};
        EXPECT_EQ(1, i2c_access(&cmd));
        return b;
    }

    static void set_fpga(uint32_t reg, uint8_t v)
    {
        i2c_cmd cmd = {I2C_F_WRITE, 0, static_cast<int32_t>(reg), 1, TARGET_FPGA, &v};
        EXPECT_EQ(1, i2c_access(&cmd));
    }

    // The chip's SPI writes in the log: {address, byte}.
    static std::vector<std::pair<int32_t, uint8_t>> spi_writes()
    {
        std::vector<std::pair<int32_t, uint8_t>> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'S' && (e.flags & SPI_F_WRITE) && e.result == 1)
                out.emplace_back(e.offset, e.bytes.at(0));
        return out;
    }

    std::vector<std::string> reboot_traps()
    {
        ringtest::Answer a;
        ringtest::read_after(a, start);
        start = ringtest::current();
        std::vector<std::string> out;
        for (const ringtest::Ev &e : a.events)
            for (const char *why : {"Warm Reset", "Cold Reset"})
                if (e.message.find(why) != std::string::npos)
                    out.push_back(std::to_string(e.priority & LOG_PRIMASK) + " " + why);
        return out;
    }

    uint32_t bit(uint32_t func, int32_t idx, int get_op = GET_OP_OPER, int *rc = nullptr)
    {
        uint32_t v = 0;
        int r = bitGet(s, func, idx, &v, get_op);
        if (rc)
            *rc = r;
        return v;
    }

    std::string led_text(int led)
    {
        char buf[64];
        ops()->getLedDescription(s, led, buf, sizeof buf);
        return buf;
    }
};

TEST_F(Nm, PortMapBindsEachPortToItsCodeAndDriver)
{
    plug();
    struct expect {
        int port;
        const char *model;
        const port_driver *driver;
    };
    for (const expect &x : {expect{1, "RS232", &default_port_driver}, {2, "RJ-45", &vx520_nm_rj45_port_driver},
                            {3, "SFP", &vx520_nm_sfp_port_driver}, {4, "RJ-45", &vx520_nm_rj45_port_driver}}) {
        SCOPED_TRACE(x.port);
        EXPECT_STREQ(x.model, ports[x.port]->model_name);
        EXPECT_EQ(x.driver, to_port(ports[x.port])->driver);
        EXPECT_EQ(x.port != 1, to_port(ports[x.port])->history.stats != nullptr);
    }
    EXPECT_EQ(nullptr, vx520_nm_find_port(459, 3));

    // A port poll accumulates the switch port's counters into the port's
    // own record first; the console has none.
    static std::vector<std::pair<int, void *>> calls;
    calls.clear();
    auto saved = nm_kdn.accumulate_port_stats;
    nm_kdn.accumulate_port_stats = [](kdn_device *, int sp, kdn_port_stats *st) {
        calls.emplace_back(sp, st);
        return 0;
    };
    for (int n = 1; n <= 4; n++)
        ports[n]->ops->poll(ports[n]);
    nm_kdn.accumulate_port_stats = saved;
    using acc = std::vector<std::pair<int, void *>>;
    EXPECT_EQ((acc{{2, to_port(ports[2])->history.stats}, {4, to_port(ports[3])->history.stats},
                   {3, to_port(ports[4])->history.stats}}),
              calls);
    EXPECT_EQ(5, vx520_nm_find_port(458, 2)->switch_port);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    EXPECT_EQ(12, s->pmem->nregs);
    EXPECT_EQ(16, s->pmem->width);
}

TEST_F(Nm, LedsFollowTheVariantsPortMap)
{
    struct variant {
        int32_t board;
        int32_t max_led;
        std::vector<std::string> texts;  // LEDs 1-7
    };
    const variant variants[] = {
        {457, 7, {"PWR/NMS", "Link/Act", "Speed", "DD", "SP", "Link/Act", "Speed"}},
        {458, 7, {"PWR/NMS", "DD", "SP", "DD", "SP", "Link/Act", "Speed"}},
        {459, 3, {"PWR/NMS", "Link/Act", "Speed", "<unknown LED 4>", "<unknown LED 5>", "<unknown LED 6>",
                  "<unknown LED 7>"}},
    };
    for (const variant &v : variants) {
        SCOPED_TRACE(v.board);
        plug(v.board, false);
        int32_t n = 0;
        ops()->getMaxLed(s, &n);
        EXPECT_EQ(v.max_led, n);
        for (int led = 1; led <= 7; led++)
            EXPECT_EQ(v.texts[static_cast<size_t>(led - 1)], led_text(led)) << "LED " << led;
        drop_element(s);
    }
}

TEST_F(Nm, BitTablesResolveEachVariantsRegisters)
{
    // 459 has two ports: every function of ports 3 and 4 is unsupported.
    plug(459, false);
    for (uint32_t func : {PORT_ENABLE, PORT_LINK, PORT_ANEG, PORT_SPEED, PORT_MDI_SEL, PORT_TXDIS}) {
        for (int32_t port : {3, 4}) {
            int rc = 0;
            bit(func, port, GET_OP_OPER, &rc);
            EXPECT_EQ(-1, rc) << bit_func_names[func] << " port " << port;
        }
    }
    int rc = 0;
    bit(PORT_ENABLE, 2, GET_OP_OPER, &rc);
    EXPECT_EQ(0, rc);
    drop_element(s);

    // 458: the cages of port 3 (register 17) and port 2 (register 18).
    plug(458, false);
    struct cage_case {
        const char *name;
        uint32_t func;
        int32_t port;
        uint32_t reg;
        uint8_t bit;
    };
    for (const cage_case &k : {cage_case{"TXDIS port 3", PORT_TXDIS, 3, FPGA_CAGE_SP4, 0x08},
                               {"TXDIS port 2", PORT_TXDIS, 2, FPGA_CAGE_SP5, 0x08},
                               {"SD port 3", PORT_SD, 3, FPGA_CAGE_SP4, 0x02},
                               {"SD port 2", PORT_SD, 2, FPGA_CAGE_SP5, 0x02}}) {
        SCOPED_TRACE(k.name);
        __setReg(s->pout, static_cast<int32_t>(FPGA_CAGE_SP4), 0);
        __setReg(s->pout, static_cast<int32_t>(FPGA_CAGE_SP5), 0);
        EXPECT_EQ(1u, bit(k.func, k.port));  // inverted: a clear bit reads 1
        __setReg(s->pout, static_cast<int32_t>(k.reg), k.bit);
        EXPECT_EQ(0u, bit(k.func, k.port));
    }
}

// The board id is read from the module's EEPROM: one without a register
// map is refused, never asserted on.
TEST_F(Nm, BoardWithoutABitTableIsRefusedAndASecondStatisticsRecordIsAnInternalError)
{
    plug();
    EXPECT_DEATH(ports[2]->ops->plugin(ports[2]), "history.stats");
    s->idc = 460;
    EXPECT_EQ(-1, vx520nm_slot_plugin(s));
    EXPECT_TRUE(testlog::contains("no register map for board 460"));
    s->idc = 457;
}

TEST_F(Nm, PollWritesBackReadsTheChipAndReportsLinks)
{
    chip->bytes[status(4)] = 0x20;  // port 3 (switch port 4): link good
    plug();
    sim_log_clear();
    poll();
    EXPECT_EQ(0x04u, nm_link_mask());
    EXPECT_TRUE(spi_writes().empty());  // nothing dirty, the status never written

    // Disabled ports do not count.
    chip->bytes[ctrl6(4)] = 0x40;
    poll();
    EXPECT_EQ(0u, nm_link_mask());
}

TEST_F(Nm, AutoNegAdvertisementGoesToControlFive)
{
    plug();
    chip->bytes[ctrl5(2)] = 0xE0;  // forced 100 full, nothing advertised
    poll();
    uint8_t buf[sizeof(MIB_OctetString) + 4] = {};
    auto *os = reinterpret_cast<MIB_OctetString *>(buf);
    os->max_len = 4;

    os->cur_len = 1;
    os->data[0] = 0x10;
    EXPECT_EQ(CSL_REFUSED, port_ops(2)->setAutoNegAd(ports[2], os, SET_OP_COMMIT));
    os->data[0] = 0x4F;
    sim_log_clear();
    EXPECT_EQ(0, port_ops(2)->setAutoNegAd(ports[2], os, SET_OP_CHECK));
    EXPECT_TRUE(spi_writes().empty());
    EXPECT_EQ(0, port_ops(2)->setAutoNegAd(ports[2], os, SET_OP_COMMIT));
    using w = std::vector<std::pair<int32_t, uint8_t>>;
    EXPECT_EQ((w{{ctrl5(2), 0x1F}}), spi_writes());

    os->cur_len = 0;
    EXPECT_EQ(0, port_ops(2)->getAutoNegAd(ports[2], os, GET_OP_ADMIN));
    EXPECT_EQ(1u, os->cur_len);
    EXPECT_EQ(0x4F, os->data[0]);

    // A short write stays dirty, is logged, and goes out at the next poll.
    chip->short_writes = 1;
    os->data[0] = 0x01;
    EXPECT_EQ(0, port_ops(2)->setAutoNegAd(ports[2], os, SET_OP_COMMIT));
    EXPECT_TRUE(testlog::contains("woops, SPI write failed: 2, 44: 1"));
    EXPECT_EQ(0x1F, chip->bytes[ctrl5(2)]);
    sim_log_clear();
    poll();
    EXPECT_EQ((w{{ctrl5(2), 0x01}}), spi_writes());
    EXPECT_EQ(0x01, chip->bytes[ctrl5(2)]);
}

TEST_F(Nm, Rj45SpeedAndDuplexComeFromTheNegotiatedAbilities)
{
    struct rj_case {
        const char *name;
        uint8_t c5, st;
        int32_t speed, duplex;
    };
    const rj_case cases[] = {
        {"100 half and 10 full in common", 0x0F, 0x66, 3, 3},
        {"10 half only", 0x01, 0x6F, 2, 2},
        {"nothing in common", 0x0C, 0x63, 1, 1},
        {"forced 100 full", 0xE0, 0x20, 3, 3},  // the default getters read the forced bits
        {"forced 10 half", 0x80, 0x20, 2, 2},
    };
    plug();
    for (const rj_case &k : cases) {
        SCOPED_TRACE(k.name);
        chip->bytes[ctrl5(2)] = k.c5;
        chip->bytes[status(2)] = k.st;
        poll();
        int32_t v = 0;
        EXPECT_EQ(0, port_ops(2)->getSpeed(ports[2], &v, GET_OP_OPER));
        EXPECT_EQ(k.speed, v);
        EXPECT_EQ(0, port_ops(2)->getDuplex(ports[2], &v, GET_OP_OPER));
        EXPECT_EQ(k.duplex, v);
    }
    int32_t v = 0;
    EXPECT_EQ(0, port_ops(3)->getSpeed(ports[3], &v, GET_OP_OPER));
    EXPECT_EQ(3, v);
}

TEST_F(Nm, MdiPinoutMapsOntoControlSix)
{
    plug();
    struct mdi_case {
        int32_t value;
        uint8_t c6;  // bits 2 (auto off) and 1, both inverted in the table
    };
    // Auto keeps the last selection.
    for (const mdi_case &k : {mdi_case{2, 0x04}, {3, 0x06}, {4, 0x02}}) {
        SCOPED_TRACE(k.value);
        EXPECT_EQ(0, port_ops(4)->setMDIPinout(ports[4], k.value, SET_OP_COMMIT));
        poll();
        EXPECT_EQ(k.c6, chip->bytes[ctrl6(3)] & 0x06);
        int32_t v = 0;
        EXPECT_EQ(0, port_ops(4)->getMDIPinout(ports[4], &v, GET_OP_ADMIN));
        EXPECT_EQ(k.value, v);
    }
    EXPECT_EQ(CSL_REFUSED, port_ops(4)->setMDIPinout(ports[4], 5, SET_OP_COMMIT));
}

// A setting whose write fails in a pass is not undone by that pass's read
// of the chip: the next pass writes the setting, not what the chip held.
TEST_F(Nm, SettingWhoseWriteFailsInAPassGoesOutAtTheNext)
{
    plug();
    EXPECT_EQ(0, port_ops(4)->setEnable(ports[4], TWO_STATE_OFF, SET_OP_COMMIT));
    chip->short_writes = 1;
    poll();
    EXPECT_TRUE(testlog::contains("woops, SPI write failed: 3, 61: 40"));
    EXPECT_EQ(0, chip->bytes[ctrl6(3)] & 0x40);
    poll();
    EXPECT_EQ(0x40, chip->bytes[ctrl6(3)] & 0x40);
    int32_t v = 0;
    EXPECT_EQ(0, port_ops(4)->getEnable(ports[4], &v, GET_OP_ADMIN));
    EXPECT_EQ(TWO_STATE_OFF, v);
}

TEST_F(Nm, SfpEnableClearsBothTransmitDisables)
{
    plug();
    EXPECT_EQ(0, port_ops(3)->setEnable(ports[3], 2, SET_OP_COMMIT));
    generic_reg_flush(s);
    poll();
    EXPECT_TRUE(fpga(FPGA_CAGE_SP4) & 0x08);
    EXPECT_TRUE(chip->bytes[ctrl6(4)] & 0x40);

    EXPECT_EQ(0, port_ops(3)->setEnable(ports[3], 3, SET_OP_COMMIT));
    generic_reg_flush(s);
    EXPECT_FALSE(fpga(FPGA_CAGE_SP4) & 0x08);
    EXPECT_TRUE(chip->bytes[ctrl6(4)] & 0x40);  // until the next poll's write-back
    poll();
    EXPECT_FALSE(chip->bytes[ctrl6(4)] & 0x40);
    EXPECT_EQ(CSL_BAD_ARGUMENT, port_ops(3)->setEnable(ports[3], 1, SET_OP_COMMIT));
}

TEST_F(Nm, SfpPluggableDataReadsFourAreasOnly)
{
    plug();
    uint8_t buf[16] = {};
    EXPECT_EQ(16, port_ops(3)->getPluggablesData(ports[3], 0, 0, buf, 16));
    EXPECT_EQ(0x03, buf[0]);  // the default chassis' SFP
    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(0, port_ops(3)->getPluggablesData(ports[3], 7, 0, buf, 16));
    EXPECT_EQ(0xAA, buf[0]);
}

// The quirk hooks name the SFP's A0h and A2h as a cage host does (0x52,
// 0x53); this cage answers at 0x50 and 0x51, which its own I2C operation
// gives them.
TEST_F(Nm, SfpQuirksReachTheSfpOnTheCagesOwnPath)
{
    plug();
    element *p = ports[3];
    uint8_t area[16] = {}, named[16] = {};
    for (int a : {0, 3}) {
        SCOPED_TRACE(a);
        ASSERT_EQ(16, port_ops(3)->getPluggablesData(p, a, 0, area, 16));
        i2c_cmd c = {I2C_F_AUTO_STOP, a == 0 ? 0x52u : 0x53u, 0, 16, 0, named};
        EXPECT_EQ(16, generic_i2c(p, &c));
        EXPECT_EQ(0, memcmp(area, named, sizeof area));
    }

    auto fill = [](const char *model) {
        sim_control_request(R"({"op": "empty", "slot": 1, "port": 3})");
        std::string reply = sim_control_request(std::string(R"({"op": "fill", "slot": 1, "port": 3, "model": )") +
                                                model + "}");
        EXPECT_NE(std::string::npos, reply.find("\"ok\":true")) << reply;
    };
    auto crc_traps = [this] {
        ringtest::Answer a;
        ringtest::read_after(a, start);
        start = ringtest::current();
        int n = 0;
        for (const ringtest::Ev &e : a.events)
            n += e.message.find("Port 1.1.3 Crc Error") != std::string::npos;
        return n;
    };

    // HD-SDI with its CRC/EDH latch set: one trap, the latch cleared.
    fill(R"({"name": "sfp", "quirk": 3, "crc": 128})");
    crc_traps();
    EXPECT_EQ(0, sfp_hd_sdi_hack.identify(p));
    sfp_hd_sdi_hack.poll(p);
    EXPECT_EQ(1, crc_traps());
    sfp_hd_sdi_hack.poll(p);
    EXPECT_EQ(0, crc_traps());

    // 3G: its FPGA version.
    fill(R"({"name": "sfp", "quirk": 4})");
    EXPECT_EQ(0, sfp_qlpr3g_hack.identify(p));
    EXPECT_EQ(0, testlog::count("Could not"));
}

TEST_F(Nm, DiscoveryPassTellsAWarmFromAColdReset)
{
    set_first_poll_done(0);
    set_fpga(FPGA_MARK, 0x81);
    plug(457, false);
    EXPECT_EQ((std::vector<std::string>{"0 Warm Reset"}), reboot_traps());
    EXPECT_TRUE(fpga(FPGA_SLOT_LEDS) & 0x20);  // power LED off (active low)
    int mark = 0;
    EXPECT_EQ(0, s->ops->get_mark(s, &mark));
    EXPECT_EQ(1, mark);

    // The next pass's plug-in lights it.
    set_first_poll_done(1);
    EXPECT_EQ(0, s->ops->plugin(s));
    EXPECT_FALSE(fpga(FPGA_SLOT_LEDS) & 0x20);
    int32_t colour = 0;
    ops()->getLedColor(s, 1, &colour);
    EXPECT_EQ(2, colour);

    // Clear and set touch bit 0 only; a power cycle loses the mark.
    s->ops->clear_mark(s);
    EXPECT_EQ(0x80, fpga(FPGA_MARK));
    s->ops->set_mark(s);
    EXPECT_EQ(0x81, fpga(FPGA_MARK));
    EXPECT_NE(std::string::npos,
              sim_control_request(R"({"op": "fault", "kind": "power_cycle", "slot": 1})").find("\"ok\":true"));
    EXPECT_EQ(0, fpga(FPGA_MARK));
    drop_element(s);

    set_first_poll_done(0);
    reboot_traps();
    plug(457, false);
    EXPECT_EQ((std::vector<std::string>{"0 Cold Reset"}), reboot_traps());
}

// A boot image header by hand: magic, the data CRC at byte 24 and the
// 32-byte name at byte 32, then the data.
void write_image(const char *path, const std::string &name, uint32_t dcrc)
{
    uint8_t h[64] = {};
    auto be32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            h[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    be32(0, 0x27051956);
    be32(24, dcrc);
    memcpy(h + 32, name.data(), std::min<size_t>(name.size(), 32));
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(h), sizeof h);
}

// A ramdisk image made by the image tool around `payload`.
void make_image(const char *path, const std::string &name, const std::string &payload)
{
    std::ofstream("payload", std::ios::binary) << payload;
    EXPECT_EQ(0, testtool::run({"mkimage", "-A", "ppc", "-O", "linux", "-T", "ramdisk", "-C", "none", "-n", name,
                                "-d", "payload", path}))
        << "mkimage (u-boot-tools) for " << path;
}

// The image data CRC: CRC-32 as zlib computes it.
uint32_t zlib_crc32(const std::string &data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : data) {
        crc ^= ch;
        for (int b = 0; b < 8; b++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST_F(Nm, NvAreaInfoReadsBothBootImages)
{
    plug(457, false);
    testsupport::in_temp_dir dir;
    nv_bank_info rows[2] = {};
    auto fresh = [&] {
        for (int i = 0; i < 2; i++) {
            rows[i] = nv_bank_info{};
            rows[i].Status = 9;
            strcpy(rows[i].Version, "caller's");
        }
    };
    fresh();
    EXPECT_EQ(0, s->ops->get_nv_area_info(s, rows, 1));
    EXPECT_EQ(0u, rows[0].Bank);

    // No files: both rows keep the caller's status.
    EXPECT_EQ(2, s->ops->get_nv_area_info(s, rows, 2));
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(static_cast<uint32_t>(i + 1), rows[i].Bank);
        EXPECT_EQ(9u, rows[i].Status);
        EXPECT_EQ(0u, rows[i].Cksum);
    }

    make_image("uImage.initrd", "SBT: v1.2.3", "first payload");
    make_image("uImage.initrd.1", "SBT: v1.2.2\n", "second payload");
    fresh();
    EXPECT_EQ(2, s->ops->get_nv_area_info(s, rows, 2));
    EXPECT_EQ(2u, rows[0].Status);
    EXPECT_STREQ("SBT", rows[0].Descr);
    EXPECT_STREQ(" v1.2.3", rows[0].Version);
    EXPECT_EQ(zlib_crc32("first payload"), rows[0].Cksum);
    EXPECT_EQ(3u, rows[1].Status);
    EXPECT_STREQ(" v1.2.2", rows[1].Version);
    EXPECT_STREQ("SBT", rows[1].Descr);
    EXPECT_EQ(zlib_crc32("second payload"), rows[1].Cksum);

    // A name without ":" is all description; a 32-byte name is never read past.
    write_image("uImage.initrd", "no colon here", 1);
    write_image("uImage.initrd.1", std::string(32, 'N'), 2);
    fresh();
    EXPECT_EQ(2, s->ops->get_nv_area_info(s, rows, 2));
    EXPECT_STREQ("no colon here", rows[0].Descr);
    EXPECT_STREQ("caller's", rows[0].Version);
    EXPECT_EQ(std::string(32, 'N'), rows[1].Descr);

    int32_t banks = 0, area = 5;
    EXPECT_EQ(0, s->ops->getNVAreaBanks(s, &banks, GET_OP_OPER));
    EXPECT_EQ(2, banks);
    EXPECT_EQ(0, s->ops->getNVArea(s, &area, GET_OP_OPER));
    EXPECT_EQ(0, area);
}

// The serial number is eth0's address: run in a network namespace of its
// own without eth0, then with one (a veth end: this kernel may lack the
// dummy kind).
TEST_F(Nm, SerialNumberIsEth0sAddress)
{
    plug(457, false);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        char buf[32];
        if (unshare(CLONE_NEWNET) != 0) {
            out = std::string("unshare: ") + strerror(errno);
        } else {
            int rc = ops()->getSerialNum(s, buf, sizeof buf);
            out += std::to_string(rc != 0) + "[" + buf + "] ";
            uint8_t mac[sizeof(MIB_OctetString) + 8] = {};
            auto *os = reinterpret_cast<MIB_OctetString *>(mac);
            os->max_len = 8;
            os->cur_len = 3;
            rc = ops()->getMacAddress(s, os, GET_OP_OPER);
            out += std::to_string(rc != 0) + "/" + std::to_string(os->cur_len) + " ";
            const char *add[] = {"ip",   "link",  "add",  "eth0", "address", "02:00:00:00:00:01",
                                 "type", "veth", "peer", "name", "nmpeer",  nullptr};
            pid_t ip = fork();
            if (ip == 0) {
                execvp("ip", const_cast<char **>(add));
                _exit(127);
            }
            int st = 0;
            waitpid(ip, &st, 0);
            rc = ops()->getSerialNum(s, buf, sizeof buf);
            out += std::to_string(rc) + "[" + buf + "]";
        }
        if (write(fds[1], out.data(), out.size()) < 0) {
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char b[256];
    ssize_t n;
    while ((n = read(fds[0], b, sizeof b)) > 0)
        text.append(b, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ("1[] 1/0 0[020000000001]", text);
}

}  // namespace
