// Tunable XFP and SFP pluggables against the kit's tunable models, in the
// cages of a test card in slot 4: rows, channel writes, tuning progress.
#include "sbtd/ports/tunable_pluggable.h"

#include "cage_card.h"
#include "sbtd/csl/tunable.h"

namespace {

using namespace cagecard;

// Fixture for the tunable models: it inserts an XFP or SFP into a cage, sends sets through the
// port's own operations and reads back a copy of the row. Inserted modules take the card's
// insertion path, so by the time a test body runs the row and the log lines of that path are
// already there. The tests then step the port with poll() and compare the row, tuning_since, the
// simulated bus writes and the log.
class Tunable : public CageCard {
protected:
    void SetUp() override
    {
        CageCard::SetUp();
        // A known password lets the tests compare the exact bytes written at offset 123.
        ASSERT_EQ(0, xfp_tune_set_password("A1B2C3D4"));
        testlog::clear();
    }

    void TearDown() override
    {
        CageCard::TearDown();
        // The password is one variable for the whole process, so it goes back to the environment's
        // setting or the default; otherwise the next test would inherit this one.
        xfp_tune_set_password(nullptr);
    }

    // params is pasted inside the JSON object after "tunable", so it must be empty or begin with a
    // comma. The edit callback gets the simulated module and can change its memory for one case.
    element *insert_xfp(const std::string &params = "", const std::function<void(sim_pluggable &)> &edit = {})
    {
        // Only the part from byte 128 on is used, as page 1. The lower half comes from
        // some_values.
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

    static bool has_row(element *e)
    {
        // A found row has to be put back, even when only its existence matters.
        tunable_row *r = tunable_find_row(e);
        if (r)
            tunable_put_row(r);
        return r != nullptr;
    }

    // Returns a copy, so the row is not held while the test compares. A missing row gives zeros,
    // which fail the nonzero expectations.
    static tunable_row row_of(element *e)
    {
        tunable_row copy = {};
        if (tunable_row *r = tunable_find_row(e)) {
            copy = *r;
            tunable_put_row(r);
        }
        return copy;
    }

    // A set as the poller makes it, or else as a connection thread does.
    static int set(element *e, int32_t f, int op, bool on_poller = true)
    {
        // The mark decides whether a busy refusal leaves a text in e->msg. It is set back to the
        // poller afterwards because the tests' direct polls and refreshes run as the poller.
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
    // Called with verbose 0, which logs no range line, so the line expected next must come from
    // the insertion's verbose refresh.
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
    // 1914999 is one unit below the start of 1915000. Only the lower bound is compared here, and
    // the probe skips that comparison.
    EXPECT_EQ(CSL_REFUSED, set(e, 1914999, CHK));
    EXPECT_EQ(CSL_REFUSED, set(e, 1914999, COM));
    EXPECT_EQ(0, set(e, 1915500, CHK));
    // Drops the earlier bus traffic so that the comparison sees the commit's writes alone.
    sim_log_clear();

    EXPECT_EQ(0, set(e, 1915000, COM));
    // The password goes first, then the channel as a big-endian word: (1915000 - 1915000) / 500 +
    // 1 = 1.
    std::vector<transfer> want = {{0x50, 123, {0xA1, 0xB2, 0xC3, 0xD4}}, {0x50, 112, {0x00, 0x01}}};
    EXPECT_EQ(want, writes());
    poll(XFP);  // the one tuning read
    poll(XFP);  // done
    // The port must be idle again here, or the next commit would be refused as busy.
    EXPECT_EQ(0u, to_port(e)->tuning_since);
    EXPECT_EQ(0, set(e, 1915500, COM));
    // One step up is channel 2. The password is sent again, since it precedes each channel write
    // and not just the first.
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
    // Each refused case breaks one condition and leaves the others good, so the expected line
    // shows which check stopped it. 0x91 has bit 0 set and 9 in its upper nibble; 0x90 loses the
    // bit, 0x81 the nibble.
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
            // Page images start at byte 128, hence the subtraction.
            p.pages[1][138 - 128] = k.b138;
            p.pages[1][147 - 128] = k.b147;
        });
        EXPECT_EQ(k.tunable, xfp_is_tunable(e, 1));
        if (k.line) {
            EXPECT_TRUE(testlog::contains(k.line));
        }
        // The set depends on the same check, so a module found not tunable refuses even a
        // frequency that lies on the grid.
        EXPECT_EQ(k.tunable ? 0 : CSL_REFUSED, set(e, 1915000, CHK));
        EXPECT_EQ(k.tunable != 0, has_row(e));
        // Empties the cage for the next case and shows that removal takes the row along.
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
    // Byte 144 is in the paged half of A2h, so page 2 is selected through byte 127 before the
    // channel goes out. An SFP gets no password.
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
    // Capability bit 0x01 alone announces wavelength tuning without channel tuning.
    e = insert_sfp("", [](sim_pluggable &p) { p.a2_pages[2][0] = 0x01; });
    EXPECT_FALSE(has_row(e));
    sfp_tunable_restore_settings(e);
    tunable_row r = row_of(e);
    EXPECT_EQ(1915000u, r.FreqStart);
    // All ones stand for no known frequency, because without channel tuning the channel word is
    // not used.
    EXPECT_EQ(0xFFFFFFFFu, r.FreqAdmin);
    EXPECT_EQ(0xFFFFFFFFu, r.FreqOper);
    EXPECT_TRUE(testlog::contains("T2: INF_8690i_WL not yet supported"));
    sim_log_clear();
    // Even the probe is refused: the capability test comes before the cases for the single
    // operations.
    for (int op : {SUP, CHK, COM})
        EXPECT_EQ(CSL_REFUSED, set(e, 1915000, op));
    EXPECT_TRUE(writes().empty());
    poll(SFP);
    EXPECT_FALSE(has_row(e));
}

TEST_F(Tunable, TuningProgress)
{
    testclock::manual clock;
    // Three reads report tuning, so the fourth poll is the first to see it finished.
    element *e = insert_xfp(R"(, "tune_reads": 3)");
    ::port *p = to_port(e);
    ASSERT_EQ(0, set(e, 1916000, COM));
    EXPECT_EQ(static_cast<uint32_t>(testclock::start_uptime), p->tuning_since);

    // While tuning: a client's set gets the reason, the poller's none.
    sbfree(&e->msg);
    // The port is busy and the caller counts as a connection thread, so the text must reach e->msg
    // for the client.
    EXPECT_EQ(CSL_REFUSED, set(e, 1915000, CHK, false));
    EXPECT_STREQ("XFP is currently tuning, try back later.\n", e->msg.buf);
    sbfree(&e->msg);
    EXPECT_EQ(CSL_REFUSED, set(e, 1915000, COM));
    EXPECT_EQ(nullptr, e->msg.buf);
    // The probe skips the busy check. If it did not, the poll would delete the row while the
    // module tunes.
    EXPECT_EQ(0, set(e, 1915000, SUP, false));

    // The progress text is the uptime now minus tuning_since, so five seconds must show as 5.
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
        // The log also holds writes the module refused, which is what makes the attempts
        // countable.
        for (const sim_log_entry &l : sim_log())
            if (l.kind == 'I' && l.dev == 0x50 && (l.flags & I2C_F_WRITE))
                tried.push_back(l.offset);
        EXPECT_EQ(k.offsets, tried);
        EXPECT_TRUE(testlog::contains("T1: setPluggablesData failed!"));
        // The time is stamped only after a successful write, so a refused one must not leave the
        // port busy.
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
    // Back to idle while the module still reports tuning: if the XFP step read the SFP's status,
    // it would stamp the time again.
    to_port(e)->tuning_since = 0;
    testlog::clear();
    tunable_poll(e);
    EXPECT_EQ(0u, to_port(e)->tuning_since);
    // The XFP step probes through the port's own operations, here the SFP's, which accept, so the
    // row stays.
    EXPECT_TRUE(has_row(e));
    EXPECT_EQ(0, testlog::count("decided"));
    EXPECT_EQ(0, testlog::count("Tuning"));
}

TEST_F(Tunable, PasswordSetting)
{
    EXPECT_EQ(-1, xfp_tune_set_password("12345"));
    const uint8_t zeros[4] = {};
    // A refused text does not leave the fixture's password in force; the default replaces it.
    EXPECT_EQ(0, memcmp(zeros, xfp_tune_password(), 4));
    // The length is right and only the last digit is bad, so the parser has already stored three
    // bytes when it fails.
    EXPECT_EQ(-1, xfp_tune_set_password("1234567g"));
    EXPECT_FALSE(testlog::contains("1234567g"));
    // Lower case digits are accepted as well, and each pair becomes one byte in the order written.
    EXPECT_EQ(0, xfp_tune_set_password("0badcafe"));
    const uint8_t want[4] = {0x0B, 0xAD, 0xCA, 0xFE};
    EXPECT_EQ(0, memcmp(want, xfp_tune_password(), 4));
}

}  // namespace
