// Tunable XFP and SFP pluggables against the kit's tunable models, in the
// cages of a test card in slot 4: rows, channel writes, tuning progress.
#include "sbtd/ports/tunable_pluggable.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/tunable.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/xmlsrv/traps.h"
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/modules/catalogue.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "testclock.h"
#include "testlog.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const bool own_ipc = (sim_private_ipc(), true);

using bytes = std::vector<uint8_t>;

constexpr uint32_t SLOT = 4;
constexpr int CAGES = 2;
constexpr int32_t REG_CAGE_SELECT = 4;
constexpr uint8_t CAGE_SELECT_FIRST = 8;
constexpr int32_t REG_STATUS = 8;
constexpr int32_t REG_LED = 48;
constexpr int32_t CARD_REGS = REG_LED + CAGES;
constexpr int XFP = 1, SFP = 2;  // the cages

#define TN_CAGE_ROW(f, r, b, kind)                                                                         \
    {.func = f, .reg = r, .bit = b, .idx = 1, .max = CAGES,                                                 \
     .flags = (kind) | BIT_STRIDE_REG | bit_stride(1) | bit_width(1), .value = 0}

const BitEntry tn_card_bits[] = {
    TN_CAGE_ROW(PORT_PO_PRESENT, REG_STATUS, 0, BIT_KIND_OPER),
    TN_CAGE_ROW(PORT_TX_FAIL, REG_STATUS, 2, BIT_KIND_OPER),
    TN_CAGE_ROW(PORT_SFP_CHANGED, REG_STATUS, 7, BIT_KIND_OPER),
    TN_CAGE_ROW(PORT_SFP_CHANGED, REG_STATUS, 7, BIT_KIND_ADMIN),
    TN_CAGE_ROW(PORT_DD_LED_ON, REG_LED, 0, BIT_KIND_ADMIN),
    TN_CAGE_ROW(PORT_DD_LED_YELLOW, REG_LED, 1, BIT_KIND_ADMIN),
    TN_CAGE_ROW(PORT_DD_LED_GREEN, REG_LED, 2, BIT_KIND_ADMIN),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

int tn_controller(bool write, int32_t reg, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, sim_slot_controller(SLOT), reg, len, TARGET_BACKPLANE, data};
    return i2c_access(&c);
}

// A cage selected around each transfer of its port.
int tn_i2c(element *e, i2c_cmd *request)
{
    i2c_cmd c = *request;
    c.target = TARGET_BACKPLANE;
    if (e->type != ELEMENT_PORT) {
        c.dev = sim_slot_controller(SLOT);
        return i2c_access(&c);
    }
    uint8_t select = static_cast<uint8_t>(CAGE_SELECT_FIRST + e->id - 1), none = 0;
    tn_controller(true, REG_CAGE_SELECT, &select, 1);
    int rc = i2c_access(&c);
    tn_controller(true, REG_CAGE_SELECT, &none, 1);
    return rc;
}

int tn_flush(element *e)
{
    return ll_bank_sync(e, e->pout, BIT_BANK_POUT);
}

int tn_read(element *e)
{
    return tn_controller(false, 0, e->pin->bank, CARD_REGS) == CARD_REGS ? 0 : -1;
}

const opslo_ops tn_opslo = {.kind = OPSLO_DUMMY, .detect = nullptr, .i2c = nullptr, .con_open = nullptr,
                            .con_close = nullptr, .reg_read = tn_read, .reg_flush = tn_flush};

const ElementOps tn_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.i2c = tn_i2c;
    return ops;
}();

std::string hex(const bytes &b)
{
    std::string out;
    char two[4];
    for (uint8_t v : b) {
        snprintf(two, sizeof two, "%02x ", v);
        out += two;
    }
    return out;
}

void seal(bytes &image, size_t first, size_t sum_at)
{
    uint8_t sum = 0;
    for (size_t i = first; i < sum_at; i++)
        sum = static_cast<uint8_t>(sum + image[i]);
    image[sum_at] = sum;
}

// Identification (at 0, or an XFP's page 01h at 128): LC, 10 Gb/s,
// diagnostics, both sums.
bytes ident(uint8_t id, size_t at = 0)
{
    bytes b(256, 0);
    b[at + 0] = id;
    b[at + 2] = 0x07;
    b[at + 12] = 103;
    memcpy(&b[at + 20], "TUNER MAKER     ", 16);
    memcpy(&b[at + 40], "TN-1            ", 16);
    seal(b, at, at + 63);
    b[at + 92] = 0x40;
    seal(b, at + 64, at + 95);
    return b;
}

bytes some_values(size_t size)
{
    bytes b(size, 0);
    for (size_t i = 96; i < 108; i++)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

struct transfer {
    uint32_t dev;
    int32_t offset;
    bytes written;
    bool operator==(const transfer &o) const { return dev == o.dev && offset == o.offset && written == o.written; }
};

std::ostream &operator<<(std::ostream &os, const transfer &t)
{
    return os << "{0x" << std::hex << t.dev << std::dec << ", " << t.offset << ", " << hex(t.written) << "}";
}

class Tunable : public TreeTest {
protected:
    element *c = nullptr;
    element *s = nullptr;
    element *ports[CAGES + 1] = {};

    void SetUp() override
    {
        (void)own_ipc;
        TreeTest::SetUp();
        sim_begin();
        sim_module_desc d;
        d.slot = SLOT;
        d.board_id = 700;
        d.model = "test_card";
        d.params["cages"] = CAGES;
        d.eeprom = sim_chassis_eeprom(700);
        std::string error;
        ASSERT_EQ(0, sim_model_check(&d, &error)) << error;
        ASSERT_EQ(0, sim_slot_fill(SLOT, sim_model_create(d), &error)) << error;
        const i2c_driver *list[] = {&i2c_sim_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);

        csl_db = csldb_alloc();
        set_dumping_events(0);
        set_debug_messages(1);
        c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        to_chassis(c)->chassis_ops = &default_sbt_chassis_ops;
        to_chassis(c)->temperature = CHASSIS_NO_TEMPERATURE;
        s = add(c, ELEMENT_SLOT, SLOT, CAGES);
        s->ops = &tn_elem_ops;
        s->opslo = &tn_opslo;
        s->pin = reallocRegs(nullptr, CARD_REGS, 8);
        s->pout = reallocRegs(nullptr, CARD_REGS, 8);
        s->bits = bitTableCompile(tn_card_bits, "TUNECAGES");
        for (element *e : {c, s})
            setup_element(e);
        ASSERT_EQ(0, xfp_tune_set_password("A1B2C3D4"));
        testlog::clear();
        testlog::set_echo(getenv("SG_ECHO") != nullptr);
    }

    void TearDown() override
    {
        for (element *p : ports)
            if (p)
                tunable_delete_row(&p->loc);
        TreeTest::TearDown();
        csl_list_for_each_table(TABLE_ANY, [](csl_array *a, void *) { csl_remove_config(a); }, nullptr);
        csldb_free(csl_db);
        csl_db = nullptr;
        set_debug_messages(0);
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
        xfp_tune_set_password(nullptr);
    }

    static void setup_element(element *e)
    {
        e->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
        for (row_octets256 *b : {&e->trapif.tqsTrapIfTrapsCaps, &e->trapif.tqsTrapIfTrapsSelect}) {
            b->max_len = sizeof b->data;
            init_trap_cfg(e->type, reinterpret_cast<MIB_OctetString *>(b));
        }
    }

    element *plug_port(int n, int32_t code)
    {
        element *e = add(s, ELEMENT_PORT, n, 0);
        ::port *p = to_port(e);
        p->row = lookup_portcode(static_cast<uint32_t>(code));
        p->driver = p->row->driver;
        p->port_ops = p->driver->port_ops;
        e->ops = p->driver->elem_ops;
        e->freeform_name = strdup(("T" + std::to_string(n)).c_str());
        setup_element(e);
        ports[n] = e;
        tn_read(s);
        EXPECT_EQ(0, e->ops->plugin(e));
        generic_reg_flush(s);
        return e;
    }

    // One pass over port n, as the poller makes it.
    void poll(int n)
    {
        tn_read(s);
        ports[n]->ops->poll(ports[n]);
        generic_reg_flush(s);
    }

    // The cage emptied and the removal polled.
    void remove(int n)
    {
        sim_control_request(R"({"op": "empty", "slot": 4, "port": )" + std::to_string(n) + "}");
        poll(n);
    }

    // A pluggable in cage n from a model object and images, changed first
    // by `edit` under the board lock; its port plugged in and polled once.
    element *insert(int n, const std::string &model, const std::string &images,
                    const std::function<void(sim_pluggable &)> &edit = {})
    {
        std::string reply = sim_control_request(R"({"op": "fill", "slot": 4, "port": )" + std::to_string(n) +
                                                R"(, "model": )" + model + images + "}");
        EXPECT_NE(std::string::npos, reply.find("\"ok\":true")) << reply;
        if (edit)
            with_model(n, edit);
        element *e = ports[n] ? ports[n] : plug_port(n, n == XFP ? SG_CODE_XFP : SG_CODE_SFP);
        poll(n);
        return e;
    }

    static void with_model(int n, const std::function<void(sim_pluggable &)> &edit)
    {
        std::lock_guard<std::recursive_mutex> lock(sim_board_mutex());
        edit(*sim_test_card_cage(SLOT, static_cast<uint32_t>(n))->pluggable);
    }

    element *insert_xfp(const std::string &params = "", const std::function<void(sim_pluggable &)> &edit = {})
    {
        bytes id = ident(0x06, 128);
        std::string images = R"(, "lower": ")" + hex(some_values(128)) + R"(", "pages": {"1": ")" +
                              hex(bytes(id.begin() + 128, id.end())) + "\"}";
        return insert(XFP, R"({"name": "xfp", "tunable": 1)" + params + "}", images, edit);
    }

    element *insert_sfp(const std::string &params = "", const std::function<void(sim_pluggable &)> &edit = {})
    {
        std::string images = R"(, "a0": ")" + hex(ident(0x03)) + R"(", "a2": ")" + hex(some_values(256)) + "\"";
        return insert(SFP, R"({"name": "sfp", "tunable": 1)" + params + "}", images, edit);
    }

    // The pluggable writes since the last call.
    static std::vector<transfer> writes()
    {
        std::vector<transfer> out;
        for (const sim_log_entry &l : sim_log())
            if (l.kind == 'I' && l.dev >= 0x50 && l.dev <= 0x53 && (l.flags & I2C_F_WRITE))
                out.push_back({l.dev, l.offset, l.bytes});
        sim_log_clear();
        return out;
    }

    static bool has_row(element *e)
    {
        tunable_row *r = tunable_find_row(e);
        if (r)
            tunable_put_row(r);
        return r != nullptr;
    }

    static tunable_row row_of(element *e)
    {
        tunable_row copy = {};
        if (tunable_row *r = tunable_find_row(e)) {
            copy = *r;
            tunable_put_row(r);
        }
        return copy;
    }

    static int set(element *e, int32_t f, int op, bool on_poller = true)
    {
        mark_poller_thread(on_poller);
        int rc = to_port(e)->port_ops->setTunableChannelFreq(e, f, op);
        mark_poller_thread(true);
        return rc;
    }
};

constexpr int SUP = SET_OP_SUPPORTED, CHK = SET_OP_CHECK, COM = SET_OP_COMMIT;

TEST_F(Tunable, XfpRowAndChannelWrites)
{
    element *e = insert_xfp(R"(, "tune_reads": 1)");
    ASSERT_EQ(1, xfp_is_tunable(e, 0));
    EXPECT_TRUE(testlog::contains("T1: Tunable XFP: 191.500THz-196.100THz (50.0GHz grid)"));
    tunable_row r = row_of(e);
    EXPECT_EQ(1915000u, r.FreqStart);
    EXPECT_EQ(1961000u, r.FreqEnd);
    EXPECT_EQ(500u, r.FreqStep);
    EXPECT_EQ(8u, r.FreqExponent);
    EXPECT_EQ(1915000u, r.FreqDefault);
    EXPECT_EQ(1915000u, r.FreqAdmin);  // channel 1
    EXPECT_EQ(r.FreqAdmin, r.FreqOper);

    // Below the start: refused except for the probe.
    EXPECT_EQ(0, set(e, 1914999, SUP));
    EXPECT_EQ(CSL_REFUSED, set(e, 1914999, CHK));
    EXPECT_EQ(CSL_REFUSED, set(e, 1914999, COM));
    EXPECT_EQ(0, set(e, 1915500, CHK));
    sim_log_clear();

    EXPECT_EQ(0, set(e, 1915000, COM));
    std::vector<transfer> want = {{0x50, 123, {0xA1, 0xB2, 0xC3, 0xD4}}, {0x50, 112, {0x00, 0x01}}};
    EXPECT_EQ(want, writes());
    poll(XFP);  // the one tuning read
    poll(XFP);  // done
    EXPECT_EQ(0u, to_port(e)->tuning_since);
    EXPECT_EQ(0, set(e, 1915500, COM));
    want = {{0x50, 123, {0xA1, 0xB2, 0xC3, 0xD4}}, {0x50, 112, {0x00, 0x02}}};
    EXPECT_EQ(want, writes());
    poll(XFP);
    poll(XFP);
    EXPECT_EQ(1915500u, row_of(e).FreqOper);

    // A module that reports channel 0.
    with_model(XFP, [](sim_pluggable &p) { p.lower[113] = 0; });
    poll(XFP);
    r = row_of(e);
    EXPECT_EQ(1914500u, r.FreqAdmin);
    EXPECT_EQ(1914500u, r.FreqOper);

    // The password is never logged.
    for (const testlog::Line &l : testlog::lines())
        for (const char *form : {"a1b2c3d4", "A1B2C3D4", "a1 b2 c3 d4", "A1 B2 C3 D4"})
            EXPECT_EQ(std::string::npos, l.text.find(form)) << l.text;
}

TEST_F(Tunable, XfpTechnologyByteAndRange)
{
    struct {
        const char *name;
        uint8_t b138, b147;
        bool bogus_range;
        int tunable;
        const char *line;
    } cases[] = {
        {"147 = 91 passes", 0x08, 0x91, false, 1, nullptr},
        {"bit 0 of 147 clear", 0x08, 0x90, false, 0, "T1: 147 = 90, 01 not set"},
        {"kind of 147 not 9", 0x08, 0x81, false, 0, "T1: 147 = 81, 08 != 09"},
        {"neither channel nor wavelength", 0x00, 0x91, false, 0, "T1: 138 = 00, 08 or 04 not set"},
        {"range upside down", 0x08, 0x91, true, 0, "T1: invalid range 196.100THz-191.500THz (196 1000 191 5000)"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        testlog::clear();
        element *e = insert_xfp(k.bogus_range ? R"(, "bogus_range": 1)" : "", [&](sim_pluggable &p) {
            p.pages[1][138 - 128] = k.b138;
            p.pages[1][147 - 128] = k.b147;
        });
        EXPECT_EQ(k.tunable, xfp_is_tunable(e, 1));
        if (k.line)
            EXPECT_TRUE(testlog::contains(k.line));
        EXPECT_EQ(k.tunable ? 0 : CSL_REFUSED, set(e, 1915000, CHK));
        EXPECT_EQ(k.tunable != 0, has_row(e));
        remove(XFP);
        EXPECT_FALSE(has_row(e));
    }
}

TEST_F(Tunable, SfpChannelWriteAndWavelengthOnly)
{
    element *e = insert_sfp();
    ASSERT_EQ(1, sfp_is_tunable(e, 0));
    // The insertion's refresh comes before the poll reads page 02h.
    sfp_tunable_restore_settings(e);
    EXPECT_TRUE(testlog::contains("T2: Tunable SFP: 191.500THz-196.100THz (50.0GHz grid)"));
    EXPECT_EQ(1915000u, row_of(e).FreqOper);
    sim_log_clear();
    EXPECT_EQ(0, set(e, 1915000, COM));
    std::vector<transfer> want = {{0x51, 127, {0x02}}, {0x51, 144, {0x00, 0x01}}};
    EXPECT_EQ(want, writes());
    EXPECT_NE(0u, to_port(e)->tuning_since);
    with_model(SFP, [](sim_pluggable &p) { EXPECT_TRUE(p.password.empty()); });

    // Identifier 0x03: never tunable, whatever byte 65 says.
    remove(SFP);
    e = insert_sfp("", [](sim_pluggable &p) { p.a0[0] = 0x03; });
    EXPECT_EQ(0, sfp_is_tunable(e, 1));
    EXPECT_FALSE(has_row(e));

    // Wavelength only: a row without a frequency, every set refused; the
    // poll's probe is refused too, so the poll takes the row away again.
    remove(SFP);
    testlog::clear();
    e = insert_sfp("", [](sim_pluggable &p) { p.a2_pages[2][0] = 0x01; });
    EXPECT_FALSE(has_row(e));
    sfp_tunable_restore_settings(e);
    tunable_row r = row_of(e);
    EXPECT_EQ(1915000u, r.FreqStart);
    EXPECT_EQ(0xFFFFFFFFu, r.FreqAdmin);
    EXPECT_EQ(0xFFFFFFFFu, r.FreqOper);
    EXPECT_TRUE(testlog::contains("T2: INF_8690i_WL not yet supported"));
    sim_log_clear();
    for (int op : {SUP, CHK, COM})
        EXPECT_EQ(CSL_REFUSED, set(e, 1915000, op));
    EXPECT_TRUE(writes().empty());
    poll(SFP);
    EXPECT_FALSE(has_row(e));
}

TEST_F(Tunable, TuningProgress)
{
    testclock::manual clock;
    element *e = insert_xfp(R"(, "tune_reads": 3)");
    ::port *p = to_port(e);
    ASSERT_EQ(0, set(e, 1916000, COM));
    EXPECT_EQ(static_cast<uint32_t>(testclock::start_uptime), p->tuning_since);

    // While tuning: a client's set gets the reason, the poller's none.
    sbfree(&e->msg);
    EXPECT_EQ(CSL_REFUSED, set(e, 1915000, CHK, false));
    EXPECT_STREQ("XFP is currently tuning, try back later.\n", e->msg.buf);
    sbfree(&e->msg);
    EXPECT_EQ(CSL_REFUSED, set(e, 1915000, COM));
    EXPECT_EQ(nullptr, e->msg.buf);
    EXPECT_EQ(0, set(e, 1915000, SUP, false));

    clock.advance_ms(5000);
    poll(XFP);
    EXPECT_TRUE(testlog::contains("T1: Tuning still in progress (5 seconds so far!)."));
    poll(XFP);
    poll(XFP);  // the third tuning read
    EXPECT_NE(0u, p->tuning_since);
    poll(XFP);
    EXPECT_EQ(0u, p->tuning_since);
    EXPECT_EQ(1, testlog::count("T1: Tuning finished!"));
    EXPECT_EQ(1916000u, row_of(e).FreqOper);

    // A module that starts by itself.
    with_model(XFP, [](sim_pluggable &m) { m.start_tuning(); });
    poll(XFP);
    EXPECT_TRUE(testlog::contains("T1: XFP decided to start tuning itself?"));
    EXPECT_NE(0u, p->tuning_since);
}

TEST_F(Tunable, RefusedWritesLeaveTheModuleIdle)
{
    struct {
        const char *name;
        const char *params;
        std::vector<int32_t> offsets;  // the writes tried
    } cases[] = {
        {"password NACKed", R"(, "nack_password": 1)", {123}},
        {"channel NACKed", R"(, "nack_channel": 1)", {123, 112}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        testlog::clear();
        element *e = insert_xfp(k.params);
        sim_log_clear();
        EXPECT_EQ(-1, set(e, 1915500, COM));
        std::vector<int32_t> tried;
        for (const sim_log_entry &l : sim_log())
            if (l.kind == 'I' && l.dev == 0x50 && (l.flags & I2C_F_WRITE))
                tried.push_back(l.offset);
        EXPECT_EQ(k.offsets, tried);
        EXPECT_TRUE(testlog::contains("T1: setPluggablesData failed!"));
        EXPECT_EQ(0u, to_port(e)->tuning_since);
        with_model(XFP, [](sim_pluggable &m) { EXPECT_EQ(0u, m.channel_writes); });
        remove(XFP);
    }
}

TEST_F(Tunable, XfpPollStepLeavesSfpTuningAlone)
{
    element *e = insert_sfp(R"(, "tune_stuck": 1)");
    with_model(SFP, [](sim_pluggable &m) { m.start_tuning(); });
    poll(SFP);
    ASSERT_NE(0u, to_port(e)->tuning_since);  // the SFP step noticed it
    EXPECT_TRUE(testlog::contains("T2: SFP decided to start tuning itself?"));
    to_port(e)->tuning_since = 0;
    testlog::clear();
    tunable_poll(e);
    EXPECT_EQ(0u, to_port(e)->tuning_since);
    EXPECT_TRUE(has_row(e));
    EXPECT_EQ(0, testlog::count("decided"));
    EXPECT_EQ(0, testlog::count("Tuning"));
}

TEST_F(Tunable, PasswordSetting)
{
    EXPECT_EQ(-1, xfp_tune_set_password("12345"));
    const uint8_t zeros[4] = {};
    EXPECT_EQ(0, memcmp(zeros, xfp_tune_password(), 4));
    EXPECT_EQ(-1, xfp_tune_set_password("1234567g"));
    EXPECT_FALSE(testlog::contains("1234567g"));
    EXPECT_EQ(0, xfp_tune_set_password("0badcafe"));
    const uint8_t want[4] = {0x0B, 0xAD, 0xCA, 0xFE};
    EXPECT_EQ(0, memcmp(want, xfp_tune_password(), 4));
}

}  // namespace
