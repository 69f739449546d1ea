// The TLV-managed service module's items against the TLV personality of the
// remote-managed controller: the module in slot 3 and the slot record of it
// (four ports), stage 2 negotiated, the cache in the record's context.
#include "nsk_kit.h"

namespace {

// Checks the readers, builders and senders of the service module's items against a simulated
// module, down to the bytes in frames and cache. A test loads the simulated unit with payloads,
// flow rows or faults, calls a function on the slot record or a port element, then compares the
// cache, the recorded gets, sets and frames, and the log. Builders turn cache contents into an
// item; readers turn a reply back into cache contents. Unit, cache and log keep their state within
// a test, so table-driven loops reset what they count before the next case. This fixture differs
// from NskTlvKit only in the model parameters, set in its constructor, which gtest runs before
// SetUp.
class NskTlvModelParams : public NskTlvKit {
protected:
    // The text starts with a comma because it continues a JSON object that already has members; it
    // is not valid JSON on its own.
    NskTlvModelParams() { model_params = R"(, "model": {"name": "vx520_nskyvkq", "dip1": 5, "dip2": 6, "stage2": 0, "user_oam": 1,
                                       "pm2": 1})"; }
};

// The greet's WILL list (values after the type and length).
nt_bytes nt_will(const nt_bytes &options)
{
    // Only the first option is looked at, so a greet that opens with anything but WILL gives an
    // empty list, which then fails the comparison in the test.
    if (options.size() < 2 || options[0] != RM_GREET_WILL)
        return {};
    // The second byte is the length of the list: WILL, 3, a, b, c and further options give a, b,
    // c.
    return nt_bytes(options.begin() + 2, options.begin() + 2 + options[1]);
}

nt_bytes nt_payload_pm_entry(uint32_t k)
{
    // One entry is 28 bytes: two 64-bit counters, then three 32-bit values. Each field has its own
    // base plus k, so a mixed-up field or bin shows in the number: entry 8 holds 1008, 64008, 18,
    // 28 and 38.
    nt_bytes v(28);
    put_be64(v.data(), 1000 + k);
    put_be64(v.data() + 8, 64000 + k);
    put_be32(v.data() + 16, 10 + k);
    put_be32(v.data() + 20, 20 + k);
    put_be32(v.data() + 24, 30 + k);
    return v;
}

// ---- frames and the reply rules --------------------------------------------------------------

TEST_F(NskTlvKit, GoldenFramesOfGetSetAndBuilders)
{
    // The cable test item further down carries a time, so the clock has to stand still for its
    // bytes to be predictable.
    testclock::manual clock;
    uint8_t buf[NSK_TLV_BUF] = {NSK_TLV_GET_USER_PORT_IR, 0};
    send(RM_CMD_TLV_GET, buf, 2, 12);
    ASSERT_EQ(m->frames.size(), 1u);
    // Byte 3 counts what follows it, checksum included: 01, 02, 00 and C3 make 4. The checksum is
    // the complement of the byte sum: 01+31+03+04+01+02+00 is 3C, and its complement is C3.
    EXPECT_EQ(m->frames[0], (nt_bytes{0x01, 0x31, 0x03, 0x04, 0x01, 0x02, 0x00, 0xC3}));

    // The text "off" has an item of its own, the single value byte 0, instead of being sent as
    // text.
    int n = nsk_tlv_fxn_debug_cli(e, "off", 3, buf);
    ASSERT_EQ(n, 3);
    EXPECT_GT(send(RM_CMD_TLV_SET, buf, n, 200), 0);
    EXPECT_EQ(m->frames[1], (nt_bytes{0x02, 0x30, 0x03, 0x05, 0x01, 0x09, 0x01, 0x00, 0xBA}));

    uint8_t *p3 = prec(3);
    p3[NSKP_LB_ACTION] = 4;
    p3[NSKP_LB_SWAP] = 3;
    const uint8_t mac[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(p3 + NSKP_LB_MAC, mac, 6);
    put_be16(p3 + NSKP_LB_VID, 100);
    n = nsk_tlv_fxn_smart_loopback(at(3), buf);
    ASSERT_EQ(n, 13);
    EXPECT_GT(send(RM_CMD_TLV_SET, buf, n, 5), 0);
    // Here the byte sum passes 255: it is 1D3, the carry is dropped, and the complement of D3
    // gives 2C. Adding the carry back in would give 2B.
    EXPECT_EQ(m->frames[2], (nt_bytes{0x03, 0x30, 0x03, 0x0F, 0x01, 0x15, 0x0B, 0x03, 0x04, 0x03, 0x00, 0x11, 0x22,
                                      0x33, 0x44, 0x55, 0x00, 0x64, 0x2C}));

    prec(4)[NSKP_CABLE_STATUS] = 2;
    n = nsk_tlv_fxn_cable_test(at(4), buf);
    // The last four bytes are the time of the start, 0x6553F100 or 1700000000, and the same time
    // has to be in the port's record afterwards.
    EXPECT_EQ(nt_bytes(buf, buf + n), (nt_bytes{0x17, 0x06, 0x04, 0x02, 0x65, 0x53, 0xF1, 0x00}));
    EXPECT_EQ(get_be32(prec(4) + NSKP_CABLE_TIME), 1700000000u);
}

TEST_F(NskTlvKit, ChainValidationAndTheUserPortRate)
{
    // A get reply item: type 2, length 10, a status byte 0, a byte 1, then the two rates. The 13th
    // byte is there only for the case that is one too long.
    const uint8_t chain[] = {0x02, 0x0A, 0x00, 0x01, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x01, 0x86, 0xA0, 0x00};
    struct len_case {
        int len;
        int want;
    };
    // The items have to fill the buffer exactly. Here 2 + 10 is 12, so 11 cuts the item short and
    // 13 leaves a stray byte; an empty buffer is refused too.
    for (const len_case &c : {len_case{12, 0}, {11, 1}, {13, 1}, {0, 1}})
        EXPECT_EQ(validate_tlv_buf(chain, c.len), c.want) << c.len;
    EXPECT_TRUE(testlog::contains("validate_tlv_buf: validate data buf failed: max_len=11 len=12"));

    // The simulated unit holds the payload without the two bytes in front of it, hence the start
    // at offset 4: 0x000F4240 is 1000000 and 0x000186A0 is 100000.
    unit().items[2] = nt_bytes(chain + 4, chain + 12);
    ASSERT_EQ(nsk_get_tlv_fxn_user_port_IR(e), 0);
    EXPECT_EQ(get_be32(cache() + NSKC_IR_ADMIN), 1000000u);
    EXPECT_EQ(get_be32(cache() + NSKC_IR_OPER), 100000u);
}

TEST_F(NskTlvKit, SetRepliesAreJudgedByTheFirstItemWithTheFoundStatus)
{
    struct judge_case {
        const char *what;
        nt_bytes reply;
        uint8_t type;
        int want;
        const char *line;  // logged, or null: nothing logged
    };
    // The verdict comes from the first item's status, while the logged number comes from the item
    // of the requested type. With 17 refused and 19 accepted, asking for 19 therefore fails but
    // logs error code 0. Of the statuses here, 0, 0x88 (in process) and 0x89 pass, 0x68 fails with
    // a line and 0xFD fails without one. A chain that doesn't add up fails whatever its status.
    const judge_case cases[] = {
        {"found pending", {5, 2, 0x88, 1}, 5, 0, "check_tlv_response(1.3): tlv type 0x05 in process"},
        {"quiet refusal", {5, 2, 0xFD, 1}, 5, 1, nullptr},
        {"type missing", {7, 2, 0x89, 1}, 5, 0, nullptr},
        {"first accepted, found restricted", {17, 2, 0, 1, 19, 2, 0x89, 1}, 19, 0, nullptr},
        {"first refused, found accepted", {17, 2, 0x68, 1, 19, 2, 0, 1}, 19, 1,
         "check_tlv_response(1.3): tlv response error code = 0"},
        {"error code", {7, 2, 0x68, 1}, 7, 1, "check_tlv_response(1.3): tlv response error code = 104"},
        {"a byte short", {5, 3, 0, 1}, 5, 1, "validate data buf failed"},
        {"a byte long", {5, 2, 0, 1, 0}, 5, 1, "validate data buf failed"},
    };
    for (const judge_case &c : cases) {
        // The cases with a null line need an empty log, so lines of the case before must be gone.
        testlog::clear();
        EXPECT_EQ(check_tlv_response(c.type, nullptr, e, c.reply.data(), static_cast<int>(c.reply.size())), c.want)
            << c.what;
        if (c.line) {
            EXPECT_TRUE(testlog::contains(c.line)) << c.what;
        } else {
            EXPECT_TRUE(testlog::lines().empty()) << c.what;
        }
    }
    const uint8_t pending[] = {23, 2, 0x88, 1};
    // A port element as second argument puts the port in the logged location: 1.3.4 instead of
    // 1.3.
    EXPECT_EQ(check_tlv_response(23, at(4), e, pending, 4), 0);
    EXPECT_TRUE(testlog::contains("check_tlv_response(1.3.4): tlv type 0x17 in process"));
}

TEST_F(NskTlvKit, FailingReadersLeaveTheCacheAsItWas)
{
    // The module offers 1 and 2 while the cache holds 7 and 8, so even a partly stored reply would
    // show.
    unit().items[2] = {0, 0, 0, 1, 0, 0, 0, 2};
    put_be32(cache() + NSKC_IR_ADMIN, 7);
    put_be32(cache() + NSKC_IR_OPER, 8);
    struct fault_case {
        const char *what;
        sim_tlv_fault f;
        const char *line;
    };
    // The logged triple is type, length and status of the item as received. A get is stricter than
    // a set: 0x88 and 0x89 pass in check_tlv_response but fail a reader. For a missing type the
    // reply carries 0x82, which is 2 with the top bit set. A null line here only skips the log
    // check; it doesn't demand an empty log.
    const fault_case cases[] = {
        {"restricted", {.status = 0x89}, "failed tlv get (02/0a/89)"},
        {"pending", {.status = 0x88}, "failed tlv get (02/0a/88)"},
        {"refused", {.status = 0xFD}, "failed tlv get (02/0a/fd)"},
        {"error code", {.status = 0x68}, "failed tlv get (02/0a/68)"},
        {"length byte", {.len_delta = -1}, "failed tlv get (02/09/00)"},
        {"type missing", {.missing = true}, "failed tlv get (82/0a/00)"},
        {"chain short", {.chain_delta = -1}, "failed tlv get (02/0a/00)"},
        {"silence", {.silent = true}, nullptr},
    };
    for (const fault_case &c : cases) {
        testlog::clear();
        unit().faults[2] = c.f;
        EXPECT_EQ(nsk_get_tlv_fxn_user_port_IR(e), 1) << c.what;
        if (c.line) {
            EXPECT_TRUE(testlog::contains(std::string("nsk_get_tlv_fxn_user_port_IR(1.3): ") + c.line)) << c.what;
        }
        EXPECT_EQ(get_be32(cache() + NSKC_IR_ADMIN), 7u) << c.what;
        EXPECT_EQ(get_be32(cache() + NSKC_IR_OPER), 8u) << c.what;
    }
    unit().faults.clear();
    // The same call succeeds once the faults are gone, so the failures above came from the replies
    // and not from the setup.
    EXPECT_EQ(nsk_get_tlv_fxn_user_port_IR(e), 0);
    EXPECT_EQ(get_be32(cache() + NSKC_IR_ADMIN), 1u);
}

// ---- readers against the module ---------------------------------------------------------------

TEST_F(NskTlvKit, FlowTablePagesByTheLastRowsKey)
{
    struct page_case {
        int rows;
        std::vector<int> pages;  // rows per reply
        int stored;
        bool full_line;
    };
    // A reply holds up to 14 rows and a shorter one ends the walk. So 13 rows take one request,
    // but 14 take two, the second answered with no rows. The walk also ends when the 32 cache rows
    // are used up: with 42 rows the third page is full, yet no fourth request follows, and the log
    // tells of the full table.
    const page_case cases[] = {
        {13, {13}, 13, false},
        {14, {14, 0}, 14, false},
        {32, {14, 14, 4}, 32, false},
        {40, {14, 14, 12}, 32, true},
        {42, {14, 14, 14}, 32, true},
    };
    for (const page_case &c : cases) {
        unit().flows.clear();
        unit().gets.clear();
        // Rows stored by the case before would otherwise be counted again below.
        memset(cache() + NSKC_FLOW, 0, NSK_FLOW_ROWS * NSK_FLOW_ROW_SIZE);
        testlog::clear();
        add_flows(c.rows);
        EXPECT_EQ(nsk_get_tlv_fxn_flow_cfg_table(e), 0) << c.rows;
        std::vector<nt_bytes> reqs = gets_of(NSK_TLV_GET_FLOW_ROWS);
        ASSERT_EQ(reqs.size(), c.pages.size()) << c.rows;
        // The key in a request is a 16-bit VID and a priority; all zero asks from the start of the
        // table.
        EXPECT_EQ(reqs[0], (nt_bytes{14, 3, 0, 0, 0})) << c.rows;
        for (size_t i = 1; i < reqs.size(); i++) {
            // The next request carries the key of the last row received, at index 14 * i - 1: row
            // 13 for the second request and row 27 for the third.
            const sim_tlv_flow_row &last = unit().flows[14 * i - 1];
            EXPECT_EQ(reqs[i], (nt_bytes{14, 3, static_cast<uint8_t>(last.vid >> 8), static_cast<uint8_t>(last.vid),
                                         last.prio}))
                << c.rows << " page " << i;
        }
        int stored = 0;
        for (int i = 0; i < NSK_FLOW_ROWS; i++)
            stored += get_be32(nsk_flow_row(cache(), i) + NSK_FR_STATUS) == 1;
        EXPECT_EQ(stored, c.stored) << c.rows;
        EXPECT_EQ(testlog::count("flow table full at 32 rows"), c.full_line ? 1 : 0) << c.rows;
    }
    // The last row that fits, left by the 42-row case. It shows that the walk stored rows in order
    // up to the limit and stamped them with chassis 1 and slot 3.
    const uint8_t *r = nsk_flow_row(cache(), 31);
    EXPECT_EQ(get_be32(r + NSK_FR_CHASSIS), 1u);
    EXPECT_EQ(get_be32(r + NSK_FR_SLOT), 3u);
    EXPECT_EQ(get_be32(r + NSK_FR_VID), 131u);
    EXPECT_EQ(get_be32(r + NSK_FR_PRIO), 31u % 8);
    EXPECT_EQ(get_be32(r + NSK_FR_RATE_ADMIN), 32000u);
    EXPECT_EQ(get_be32(r + NSK_FR_RATE_OPER), 16000u);
    EXPECT_EQ(get_be32(r + NSK_FR_CLEAR), 2u);
}

TEST_F(NskTlvKit, FlowCountersAskForPresentRowsTwelveAtATime)
{
    add_flows(13);
    // The module will answer for this row with its mask bit clear, which must leave the cached
    // counters alone.
    unit().flows[1].counted = false;
    ASSERT_EQ(nsk_get_tlv_fxn_flow_cfg_table(e), 0);
    // A free row in the middle is not asked for: still 13 present rows.
    put_be32(nsk_flow_row(cache(), 12) + NSK_FR_STATUS, 3);
    // Status 4 counts as present although the row never came from the module; status 3 and an
    // untouched row's 0 do not. That leaves rows 0 to 11 and row 14, 13 in all.
    put_be32(nsk_flow_row(cache(), 14) + NSK_FR_STATUS, 4);
    put_be32(nsk_flow_row(cache(), 14) + NSK_FR_VID, 999);
    put_be64(nsk_flow_row(cache(), 1) + NSK_FR_FRAMES, 77);
    ASSERT_EQ(nsk_get_tlv_fxn_flow_cfg_counters(e), 0);
    std::vector<nt_bytes> reqs = gets_of(NSK_TLV_GET_FLOW_COUNTERS);
    ASSERT_EQ(reqs.size(), 2u);
    // Twelve keys of three bytes make 36. The thirteenth present row goes in a second request,
    // where 0x03E7 is VID 999.
    EXPECT_EQ(reqs[0][1], 36);
    EXPECT_EQ(nt_bytes(reqs[0].begin() + 2, reqs[0].begin() + 5), (nt_bytes{0, 100, 0}));
    EXPECT_EQ(reqs[1], (nt_bytes{38, 3, 0x03, 0xE7, 0}));
    // A value just above 32 bits shows that both halves of the counter are kept.
    EXPECT_EQ(get_be64(nsk_flow_row(cache(), 0) + NSK_FR_FRAMES), 0x100000000ull);
    EXPECT_EQ(get_be64(nsk_flow_row(cache(), 11) + NSK_FR_OCTETS), 64ull * 12);
    EXPECT_EQ(get_be64(nsk_flow_row(cache(), 12) + NSK_FR_OCTETS), 0u);
    EXPECT_EQ(get_be64(nsk_flow_row(cache(), 1) + NSK_FR_FRAMES), 77u);  // mask bit clear

    // No present row: nothing is sent.
    memset(cache() + NSKC_FLOW, 0, NSK_FLOW_ROWS * NSK_FLOW_ROW_SIZE);
    size_t before = frames_now();
    EXPECT_EQ(nsk_get_tlv_fxn_flow_cfg_counters(e), 0);
    EXPECT_EQ(frames_now(), before);
}

TEST_F(NskTlvKit, SmartLoopbackNamesOnePort)
{
    struct lb_case {
        const char *what;
        nt_bytes payload;
        std::array<uint8_t, 4> actions;
        uint8_t swap;
        uint16_t vid;
        bool null_line;
    };
    // The payload is port, action, swap, six MAC bytes and a VID. The action goes to the named
    // port and the others get 2, while swap, MAC and VID go to all four ports. Zeros are replaced:
    // action 0 becomes 2 with a log line, swap 0 becomes 2, VID 0 becomes 1. A port number of 9
    // matches no record, so all actions are 2, but the common fields are still stored.
    const lb_case cases[] = {
        {"port 3 on DA", {3, 4, 3, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 100}, {2, 2, 4, 2}, 3, 100, false},
        {"null action", {1, 0, 3, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 100}, {2, 2, 2, 2}, 3, 100, true},
        {"zero swap and VID", {4, 7, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0}, {2, 2, 2, 7}, 2, 1, false},
        {"port beyond the four", {9, 3, 3, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 5}, {2, 2, 2, 2}, 3, 5, false},
    };
    for (const lb_case &c : cases) {
        testlog::clear();
        unit().items[22] = c.payload;
        ASSERT_EQ(nsk_get_tlv_fxn_smart_loopback(e), 0) << c.what;
        for (int n = 1; n <= NT_PORTS; n++) {
            EXPECT_EQ(prec(n)[NSKP_LB_ACTION], c.actions[static_cast<size_t>(n - 1)]) << c.what << " port " << n;
            EXPECT_EQ(prec(n)[NSKP_LB_SWAP], c.swap) << c.what;
            EXPECT_EQ(get_be16(prec(n) + NSKP_LB_VID), c.vid) << c.what;
            EXPECT_EQ(prec(n)[NSKP_LB_MAC + 5], 0x55) << c.what;
        }
        EXPECT_EQ(testlog::contains("nsk_get_tlv_fxn_smart_loopback: null value - action:0"), c.null_line) << c.what;
    }
    EXPECT_EQ(gets_of(NSK_TLV_GET_LOOPBACK)[0], (nt_bytes{22, 1, 1}));
}

TEST_F(NskTlvKit, CableTestCompletesWithItsText)
{
    testclock::manual clock;
    // The simulated test needs two polls to finish, so the first read finds it running (status 3,
    // no text) and the second finds it done (status 4).
    m->tlv->cable_polls = 2;
    prec(4)[NSKP_CABLE_STATUS] = 2;
    uint8_t buf[NSK_TLV_BUF];
    int n = nsk_tlv_fxn_cable_test(at(4), buf);
    ASSERT_GT(send(RM_CMD_TLV_SET, buf, n, 5), 0);
    // Four pairs of status and number. The number is printed for mismatch, short and open only;
    // the unknown status 9 becomes "error" and its 1 is dropped.
    unit().cable_pairs = {2, 0, 3, 12, 4, 7, 9, 1};
    unit().cable_time = 1700000100;

    ASSERT_EQ(nsk_get_tlv_fxn_cable_test(e), 0);
    EXPECT_EQ(prec(4)[NSKP_CABLE_STATUS], 3);
    EXPECT_EQ(prec(4)[NSKP_CABLE_TEXT], 0);
    ASSERT_EQ(nsk_get_tlv_fxn_cable_test(e), 0);
    EXPECT_EQ(prec(4)[NSKP_CABLE_STATUS], 4);
    EXPECT_EQ(get_be32(prec(4) + NSKP_CABLE_TIME), 1700000100u);
    time_t t = 1700000100;
    char when[32];
    ASSERT_NE(ctime_r(&t, when), nullptr);
    // ctime_r ends its text with a newline of its own, so the extra one leaves a blank line at the
    // end. The expected text uses the same call because the result depends on the local time zone.
    std::string want = std::string("\npair1: good\npair2: mismatch:12\npair3: short:7\npair4: error\n") + when + "\n";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(prec(4) + NSKP_CABLE_TEXT)), want);
    EXPECT_EQ(gets_of(NSK_TLV_GET_CABLE_TEST)[0], (nt_bytes{24, 1, 4}));

    // Every pair status has its word.
    unit().cable_pairs = {0, 0, 1, 0, 5, 33, 2, 0};
    ASSERT_EQ(nsk_get_tlv_fxn_cable_test(e), 0);
    std::string text(reinterpret_cast<const char *>(prec(4) + NSKP_CABLE_TEXT));
    EXPECT_EQ(text.rfind("\npair1: default\npair2: invalid\npair3: open:33\npair4: good\n", 0), 0u) << text;
}

TEST_F(NskTlvKit, MapsGiveTheClassOfServiceMode)
{
    struct cos_case {
        uint8_t dscp, tag, mode;
    };
    // The mode combines the flags of both maps, so it is checked only after both readers have run:
    // neither gives 5, DSCP alone 2, tag alone 3, both 4.
    for (const cos_case &c : {cos_case{0, 0, 5}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}}) {
        // The payload is the flag and seven slots of index, DSCP and class, 1 + 7 * 3 = 22 bytes.
        // Here DSCP 46 has class 4 and DSCP 10 has class 2; the rest are empty.
        nt_bytes d = {c.dscp, 1, 46, 4, 2, 10, 2};
        d.resize(22);
        nt_bytes t = {c.tag};
        // Eight pairs of priority and class. The classes run 1, 1, 2, 2, 3, 3, 4, 4, so priority 7
        // has class 4.
        for (uint8_t p = 0; p < 8; p++)
            t.insert(t.end(), {p, static_cast<uint8_t>(1 + p / 2)});
        unit().items[18] = d;
        unit().items[20] = t;
        ASSERT_EQ(nsk_get_tlv_fxn_cos_dscp_map(e), 0);
        ASSERT_EQ(nsk_get_tlv_fxn_tag_prio_map(e), 0);
        EXPECT_EQ(cache()[NSKC_COS_MODE], c.mode) << int(c.dscp) << "/" << int(c.tag);
    }
    EXPECT_EQ(get_be32(nsk_dscp_row(cache(), 0) + NSK_DR_DSCP), 46u);
    EXPECT_EQ(get_be32(nsk_dscp_row(cache(), 1) + NSK_DR_CLASS), 2u);
    EXPECT_EQ(get_be32(nsk_dscp_row(cache(), 1) + NSK_DR_SLOT), 3u);
    EXPECT_EQ(get_be32(nsk_tag_row(cache(), 7) + NSK_TR_CLASS), 4u);

    // The set item packs the present rows; the tag item has every row.
    uint8_t buf[NSK_TLV_BUF];
    // The filler shows that the builder writes zeros into unused slots itself and doesn't count on
    // a cleared buffer.
    memset(buf, 0xEE, sizeof buf);
    int n = nsk_tlv_fxn_cos_dscp_map(e, buf);
    EXPECT_EQ(nt_bytes(buf, buf + n),
              (nt_bytes{17, 22, 1, 1, 46, 4, 2, 10, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    n = nsk_tlv_fxn_vlan_tag_prio_map(e, buf);
    EXPECT_EQ(n, 19);
    EXPECT_EQ(nt_bytes(buf, buf + 5), (nt_bytes{19, 17, 1, 0, 1}));
}

TEST_F(NskTlvKit, VlanTranslationItemKeepsTablePositions)
{
    // Only row 2 is present. Row 0 has a VID but status 6, so its slot has to go out as zeros.
    uint8_t *r = nsk_vlan_row(cache(), 2);
    put_be32(r + NSK_VR_STATUS, 1);
    put_be32(r + NSK_VR_FROM, 300);
    put_be32(r + NSK_VR_TO, 400);
    put_be32(nsk_vlan_row(cache(), 0) + NSK_VR_STATUS, 6);
    put_be32(nsk_vlan_row(cache(), 0) + NSK_VR_FROM, 5);
    uint8_t buf[NSK_TLV_BUF];
    memset(buf, 0xEE, sizeof buf);
    int n = nsk_tlv_fxn_vlan_tran_map(e, buf);
    nt_bytes want(24);
    // After the type, the length and two more bytes come four slots of five bytes: a present byte
    // and two VIDs. Row 2 therefore starts at 4 + 2 * 5 = 14, where 0x012C is 300 and 0x0190 is
    // 400.
    want[0] = 15, want[1] = 22, want[3] = 1;
    want[14] = 1, want[15] = 0x01, want[16] = 0x2C, want[17] = 0x01, want[18] = 0x90;
    EXPECT_EQ(nt_bytes(buf, buf + n), want);

    // The get payload has the layout of the set item without its type and length, so the built
    // bytes are read back into a cleared table.
    unit().items[16] = nt_bytes(want.begin() + 2, want.end());
    memset(cache() + NSKC_VLAN, 0, NSK_VLAN_ROWS * NSK_VLAN_ROW_SIZE);
    ASSERT_EQ(nsk_get_tlv_fxn_vlan_tran_map(e), 0);
    EXPECT_EQ(get_be32(r + NSK_VR_FROM), 300u);
    EXPECT_EQ(get_be32(r + NSK_VR_TO), 400u);
    EXPECT_EQ(get_be32(r + NSK_VR_CHASSIS), 1u);
}

TEST_F(NskTlvKit, PerformanceMonitorAreasFollowTheSelector)
{
    // Part 0 holds the settings: its number, interval 60, selector 5, action 6 and VID 10. The
    // results come as parts 1 and 2 with five and four entries, as nine entries of 28 bytes would
    // be 252 bytes.
    unit().pm[0] = {0, 0, 0, 0, 60, 5, 6, 0, 10};
    nt_bytes one = {1}, two = {2};
    for (uint32_t k = 0; k < 5; k++) {
        nt_bytes x = nt_payload_pm_entry(k);
        one.insert(one.end(), x.begin(), x.end());
    }
    for (uint32_t k = 5; k < 9; k++) {
        nt_bytes x = nt_payload_pm_entry(k);
        two.insert(two.end(), x.begin(), x.end());
    }
    unit().pm[1] = one;
    unit().pm[2] = two;
    ASSERT_EQ(nsk_get_tlv_fxn_perf_mon(e), 0);
    EXPECT_EQ(get_be32(cache() + NSKC_PM_INTERVAL), 60u);
    EXPECT_EQ(cache()[NSKC_PM_SELECTOR], 5);
    EXPECT_EQ(cache()[NSKC_PM_ACTION], 6);
    EXPECT_EQ(get_be16(cache() + NSKC_MGMT_VID), 10u);

    // Selector 5: the first area.
    ASSERT_EQ(nsk_get_tlv_fxn_perf_mon_data(e), 0);
    const uint8_t *a1 = cache() + NSKC_PM_AREA1;
    for (int bin = 0; bin < NSK_PM_BINS; bin++) {
        uint32_t k = static_cast<uint32_t>(bin);
        EXPECT_EQ(get_be64(a1 + NSK_PM_FRAMES + 8 * bin), 1000u + k) << bin;
        EXPECT_EQ(get_be64(a1 + NSK_PM_OCTETS + 8 * bin), 64000u + k) << bin;
        EXPECT_EQ(get_be32(a1 + NSK_PM_AVG + 4 * bin), 10u + k) << bin;
        EXPECT_EQ(get_be32(a1 + NSK_PM_MIN + 4 * bin), 20u + k) << bin;
        EXPECT_EQ(get_be32(a1 + NSK_PM_MAX + 4 * bin), 30u + k) << bin;
    }
    EXPECT_EQ(nt_bytes(cache() + NSKC_PM_AREA2, cache() + NSKC_PM_AREA2 + NSK_PM_AREA_SIZE), nt_bytes(256));

    // Its start clears the second area and leaves its own results.
    memset(cache() + NSKC_PM_AREA2, 0x5A, NSK_PM_AREA_SIZE);
    cache()[NSKC_PM_ACTION] = 3;
    uint8_t buf[NSK_TLV_BUF];
    EXPECT_EQ(nsk_tlv_fxn_perf_mon(e, buf), 10);
    EXPECT_EQ(nt_bytes(buf, buf + 10), (nt_bytes{41, 8, 0, 0, 0, 60, 5, 3, 0, 10}));
    EXPECT_EQ(nt_bytes(cache() + NSKC_PM_AREA2, cache() + NSKC_PM_AREA2 + NSK_PM_AREA_SIZE), nt_bytes(256));
    EXPECT_EQ(get_be64(a1 + NSK_PM_FRAMES), 1000u);
    // Selector 2 clears the first.
    cache()[NSKC_PM_SELECTOR] = 2;
    nsk_tlv_fxn_perf_mon(e, buf);
    EXPECT_EQ(get_be64(a1 + NSK_PM_FRAMES), 0u);

    // Selector 3 reads into the second area.
    cache()[NSKC_PM_SELECTOR] = 3;
    ASSERT_EQ(nsk_get_tlv_fxn_perf_mon_data(e), 0);
    // Bin 8 is the last entry of the second part, 30 + 8 = 38, so both parts have reached the
    // second area.
    EXPECT_EQ(get_be32(cache() + NSKC_PM_AREA2 + NSK_PM_MAX + 4 * 8), 38u);
    EXPECT_EQ(get_be64(a1 + NSK_PM_FRAMES), 0u);
}

TEST_F(NskTlvKit, LossGainBlocksKeepWordAAndLowCounterWords)
{
    // Block number 0 holds the settings: interval 0x0E10, which is 3600, then the action and the
    // counter choice.
    unit().lga[0] = {0, 0, 0, 0x0E, 0x10, 5, 9};
    for (uint8_t i = 1; i <= 4; i++) {
        // A block is its number, two 32-bit words and fifteen 64-bit counters: 1 + 8 + 120 = 129
        // bytes.
        nt_bytes b(129);
        b[0] = i;
        put_be32(b.data() + 1, 0xA0000000u + i);
        put_be32(b.data() + 5, 0xB0000000u + i);
        // The upper half is set to 0xDEAD, so a reader that kept the wrong half would show at
        // once; block 2, counter 14 must come out as 214.
        for (int k = 0; k < 15; k++)
            put_be64(b.data() + 9 + 8 * k, (uint64_t{0xDEAD} << 32) + 100u * i + static_cast<uint32_t>(k));
        unit().lga[i] = b;
    }
    ASSERT_EQ(nsk_get_tlv_fxn_loss_gain(e), 0);
    EXPECT_EQ(get_be32(cache() + NSKC_LGA_INTERVAL), 3600u);
    EXPECT_EQ(cache()[NSKC_LGA_ACTION], 5);
    EXPECT_EQ(cache()[NSKC_LGA_COUNTER], 9);
    ASSERT_EQ(nsk_get_tlv_fxn_loss_gain_data(e), 0);
    for (int i = 1; i <= 4; i++) {
        const uint8_t *blk = nsk_lga_block(cache(), i - 1);
        EXPECT_EQ(get_be32(cache() + NSKC_LGA_WORDS + 4 * (i - 1)), 0xA0000000u + static_cast<uint32_t>(i));
        // The cache block has 16 words: the low halves of the 15 counters, then the second word of
        // the payload. The first word goes to a separate table.
        EXPECT_EQ(get_be32(blk), 100u * static_cast<uint32_t>(i));
        EXPECT_EQ(get_be32(blk + 4 * 14), 100u * static_cast<uint32_t>(i) + 14);
        EXPECT_EQ(get_be32(blk + 4 * 15), 0xB0000000u + static_cast<uint32_t>(i));
    }
    std::vector<nt_bytes> reqs = gets_of(NSK_TLV_GET_LOSS_GAIN);
    // One request for the settings and one for each of the four blocks.
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[4], (nt_bytes{40, 1, 4}));
}

TEST_F(NskTlvKit, AccessControlListIsBoundedAndTurnedIntoText)
{
    // Each 16-bit entry has a count in the top four bits and the first VID in the low twelve.
    // 0x100A is one VID from 10; 0xB014 is eleven from 20, so it ends at 30.
    unit().items[6] = {2, 3, 0x10, 0x0A, 0xB0, 0x14};  // 10, then 20-30
    ASSERT_EQ(nsk_get_tlv_fxn_vlan_access_ctrl(e), 0);
    EXPECT_EQ(cache()[NSKC_ACC_UNTAG], 2);
    EXPECT_EQ(cache()[NSKC_ACC_TAG], 3);
    EXPECT_EQ(cache()[NSKC_VID_LIST_LEN], 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(cache() + NSKC_VID_TEXT), "10,20-30");
    uint8_t buf[NSK_TLV_BUF];
    int n = nsk_tlv_fxn_vlan_access_ctrl(e, buf);
    EXPECT_EQ(nt_bytes(buf, buf + n), (nt_bytes{5, 6, 2, 3, 0x10, 0x0A, 0xB0, 0x14}));

    // A length byte below 4, or a list longer than the cache's: refused.
    unit().items[6] = {9};
    EXPECT_EQ(nsk_get_tlv_fxn_vlan_access_ctrl(e), 1);
    EXPECT_TRUE(testlog::contains("nsk_get_tlv_fxn_vlan_access_ctrl(1.3): failed tlv get (06/03/00)"));
    // A list past the reply length asked for never arrives.
    unit().items[6] = nt_bytes(2 + 193, 0x11);
    EXPECT_EQ(nsk_get_tlv_fxn_vlan_access_ctrl(e), 1);
    // Both failed reads must leave the earlier list and its text in place.
    EXPECT_EQ(cache()[NSKC_VID_LIST_LEN], 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(cache() + NSKC_VID_TEXT), "10,20-30");
}

TEST_F(NskTlvKit, CpeReadersAskNothingAndAggregationAdminIsReadOnce)
{
    unit().items[8] = {4, 3};
    ASSERT_EQ(nsk_get_tlv_fxn_link_aggr(e), 0);
    EXPECT_EQ(cache()[NSKC_AGGR_ADMIN], 4);
    EXPECT_EQ(cache()[NSKC_AGGR_OPER], 3);
    // The second read brings a different admin value, but only the operational one is taken over;
    // the cached 4 stays.
    unit().items[8] = {6, 2};
    ASSERT_EQ(nsk_get_tlv_fxn_link_aggr(e), 0);
    EXPECT_EQ(cache()[NSKC_AGGR_ADMIN], 4);
    EXPECT_EQ(cache()[NSKC_AGGR_OPER], 2);

    // Without stage 2 no item goes out.
    rm_set_features(get_rm(e), RM_FEAT_STAGE2, false);
    size_t before = frames_now();
    // Without the feature the return values differ: the aggregation reader reports 1, the flow
    // table reader 0 and the map sender -1. A caller can't take 0 from the flow reader as proof
    // that rows were read.
    EXPECT_EQ(nsk_get_tlv_fxn_link_aggr(e), 1);
    EXPECT_EQ(nsk_get_tlv_fxn_flow_cfg_table(e), 0);
    EXPECT_EQ(nskyv_send_cos_maps(e), -1);
    EXPECT_EQ(frames_now(), before);
    rm_set_features(get_rm(e), RM_FEAT_STAGE2, true);

    be_cpe();
    // On a CPE these readers report success without sending a frame, so the frame count taken
    // earlier still holds.
    for (int (*reader)(element *) : {nsk_get_tlv_fxn_link_aggr, nsk_get_tlv_fxn_iometrix, nsk_get_tlv_fxn_loss_gain,
                                     nsk_get_tlv_fxn_perf_mon, nsk_get_tlv_fxn_loss_gain_data,
                                     nsk_get_tlv_fxn_perf_mon_data})
        EXPECT_EQ(reader(e), 0);
    EXPECT_EQ(frames_now(), before);
}

TEST_F(NskTlvKit, TrafficGeneratorsEepromAndIometrix)
{
    for (uint8_t p = 1; p <= 4; p++) {
        // Each port gets its own filler, 0x10 for port 1 up to 0x40 for port 4, so a record stored
        // at the wrong port is noticed.
        unit().vkr[p] = nt_bytes(NSK_VKR_SIZE, static_cast<uint8_t>(0x10 * p));
        unit().vkr[p][NSK_VKR_ACTION] = 2;
    }
    ASSERT_EQ(nsk_get_tlv_fxn_traffic_gen(e), 0);
    EXPECT_EQ(prec(3)[NSKP_VKR], 0x30);
    EXPECT_EQ(prec(4)[NSKP_VKR + NSK_VKR_ACTION], 2);
    uint8_t buf[NSK_TLV_BUF];
    EXPECT_EQ(nsk_tlv_fxn_traffic_gen(at(2), buf), 38);
    EXPECT_EQ(nt_bytes(buf, buf + 4), (nt_bytes{25, 36, 2, 0x20}));
    // A failing port stops the walk.
    unit().faults[26] = {.status = 0x68};
    EXPECT_EQ(nsk_get_tlv_fxn_traffic_gen(e), 1);
    EXPECT_EQ(testlog::count("nsk_get_tlv_fxn_traffic_gen_port(1.3): failed tlv get (1a/26/68)"), 1);
    unit().faults.clear();

    // The module supplies 128 bytes; the filler shows that the buffer beyond them isn't touched.
    memset(e->eeprom, 0x77, EEPROM_SIZE);
    for (size_t i = 0; i < 128; i++)
        unit().eeprom[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(nsk_get_tlv_fxn_eep(e), 0);
    EXPECT_EQ(e->eeprom[127], 127);
    EXPECT_EQ(e->eeprom[128], 0x77);

    unit().items[30] = {3};
    ASSERT_EQ(nsk_get_tlv_fxn_iometrix(e), 0);
    EXPECT_EQ(cache()[NSKC_IOMETRIX], 3);
    // The payload must be exactly one byte, so two are refused.
    unit().items[30] = {3, 3};
    EXPECT_EQ(nsk_get_tlv_fxn_iometrix(e), 1);
}

// ---- builders and senders --------------------------------------------------------------------

TEST_F(NskTlvKit, DebugCommandLineTextLimit)
{
    uint8_t buf[NSK_TLV_BUF];
    std::string text(193, 'x');
    EXPECT_EQ(nsk_tlv_fxn_debug_cli(e, text.c_str(), 193, buf), 0);
    // The longest text accepted is 192 bytes: type, length, a byte 2, the text and a closing zero
    // make 196, and the length byte is 194. One byte more gives 0 and no item.
    EXPECT_EQ(nsk_tlv_fxn_debug_cli(e, text.c_str(), 192, buf), 196);
    EXPECT_EQ(buf[1], 194);
    EXPECT_EQ(buf[2], 2);
    EXPECT_EQ(buf[195], 0);
    EXPECT_EQ(nsk_tlv_fxn_debug_cli(e, "show", 4, buf), 8);
    EXPECT_EQ(nt_bytes(buf, buf + 8), (nt_bytes{9, 6, 2, 's', 'h', 'o', 'w', 0}));
    // "offline" also gives the three-byte item, as the match is on the leading "off".
    EXPECT_EQ(nsk_tlv_fxn_debug_cli(e, "offline", 7, buf), 3);
}

TEST_F(NskTlvKit, ConfigurationListOrderAndElements)
{
    // The order and the ports, counting down from 4 to 1, are part of what is tested. Both arrays
    // need an entry for each index below NSK_TLV_FXN_COUNT, so a new list entry has to be added to
    // both.
    const uint8_t types[] = {5, 19, 1, 25, 25, 25, 25, 21, 21, 21, 21, 23, 29, 7, 39, 41};
    const int ports_of[] = {0, 0, 0, 4, 3, 2, 1, 4, 3, 2, 1, 4, 0, 0, 0, 0};
    testclock::manual clock;
    for (int i = 0; i < NSK_TLV_FXN_COUNT; i++) {
        EXPECT_EQ(tlv_fxn[i].type, types[i]) << i;
        EXPECT_EQ(tlv_fxn[i].port, ports_of[i]) << i;
        uint8_t buf[NSK_TLV_BUF];
        element *x = tlv_fxn[i].port ? at(tlv_fxn[i].port) : e;
        int n = tlv_fxn[i].build(x, buf);
        EXPECT_EQ(buf[0], types[i]) << i;
        // A builder returns the whole item size, value length plus the two header bytes; a port's
        // item names its port in the first value byte.
        EXPECT_EQ(n, buf[1] + 2) << i;
        if (tlv_fxn[i].port) {
            EXPECT_EQ(buf[2], tlv_fxn[i].port) << i;
        }
    }
    EXPECT_EQ(get_tlv_fxn[0], nsk_get_tlv_fxn_user_port_IR);
    EXPECT_EQ(get_tlv_fxn[12], nsk_get_tlv_fxn_perf_mon);
}

TEST_F(NskTlvKit, FlowRowSenderTakesTheModulesRate)
{
    uint8_t *r = nsk_flow_row(cache(), 5);
    put_be32(r + NSK_FR_STATUS, 4);
    put_be32(r + NSK_FR_VID, 300);
    put_be32(r + NSK_FR_PRIO, 2);
    put_be32(r + NSK_FR_RATE_ADMIN, 5000);
    put_be32(r + NSK_FR_CLEAR, 2);
    m->tlv->flow_rate_oper = 4096;
    ASSERT_EQ(nskyv_send_flow_cfg_row(e, 5), 0);
    // Status 4, VID 300 (0x012C), priority 2 and rate 5000 (0x1388), with the clear value 2 as the
    // last byte.
    EXPECT_EQ(unit().sets.back(), (nt_bytes{13, 13, 4, 0x01, 0x2C, 2, 0, 0, 0x13, 0x88, 0, 0, 0, 0, 2}));
    EXPECT_EQ(get_be32(r + NSK_FR_RATE_OPER), 4096u);

    // This sender takes 0x89, logged as 137, for a failure, although check_tlv_response lets it
    // pass. The refused reply offers rate 1, and the cached 4096 has to survive.
    unit().faults[13] = {.status = 0x89};
    m->tlv->flow_rate_oper = 1;
    EXPECT_EQ(nskyv_send_flow_cfg_row(e, 5), 1);
    EXPECT_TRUE(testlog::contains("nskyv_send_flow_cfg_row(1.3): tlv response error code = 137"));
    EXPECT_EQ(get_be32(r + NSK_FR_RATE_OPER), 4096u);
    unit().faults[13] = {.silent = true};
    EXPECT_EQ(nskyv_send_flow_cfg_row(e, 5), 1);
    // The index is checked too: 32 is one past the last row.
    EXPECT_EQ(nskyv_send_flow_cfg_row(e, NSK_FLOW_ROWS), 1);
}

TEST_F(NskTlvKit, CosMapsGoInOneSetAndTablesAreCleared)
{
    EXPECT_EQ(nskyv_send_cos_maps(e), 0);
    ASSERT_EQ(unit().sets.size(), 2u);
    EXPECT_EQ(unit().sets[0][0], 17);
    EXPECT_EQ(unit().sets[1][0], 19);
    // A failure of either map makes the whole call fail, whether it is a refusal of the first or
    // silence on the second.
    unit().faults[17] = {.status = 0x89};
    EXPECT_EQ(nskyv_send_cos_maps(e), -1);
    unit().faults.clear();
    unit().faults[19] = {.silent = true};
    EXPECT_EQ(nskyv_send_cos_maps(e), -1);
    unit().faults.clear();

    unit().sets.clear();
    add_flows(3);
    EXPECT_EQ(nskyv_clear_tables(e), 0);
    ASSERT_EQ(unit().sets.size(), 3u);
    EXPECT_EQ(unit().sets[0], (nt_bytes{31, 0}));
    nt_bytes vlan(24);
    // The cleared VLAN table still has a 1 in its second value byte, as in the item built from a
    // filled table; only the slots are zero.
    vlan[0] = 15, vlan[1] = 22, vlan[3] = 1;
    EXPECT_EQ(unit().sets[1], vlan);
    nt_bytes dscp(24);
    dscp[0] = 17, dscp[1] = 22;
    EXPECT_EQ(unit().sets[2], dscp);
    EXPECT_TRUE(unit().flows.empty());

    struct clear_case {
        uint8_t type;
        sim_tlv_fault f;
        const char *line;
    };
    const clear_case cases[] = {
        {31, {.silent = true}, "(1.3) failed to clear FlowCfg table"},
        {15, {.status = 0x68}, "(1.3) failed to clear VLAN Translation table"},
        {17, {.status = 0xFD}, "(1.3) failed to clear CoS DSCP table"},
    };
    for (const clear_case &c : cases) {
        testlog::clear();
        unit().faults.clear();
        unit().faults[c.type] = c.f;
        EXPECT_EQ(nskyv_clear_tables(e), 1) << c.line;
        // Whichever of the three clears fails, exactly one line must name it and the call must
        // return 1.
        EXPECT_EQ(testlog::count("failed to clear"), 1) << c.line;
        EXPECT_TRUE(testlog::contains(c.line));
    }

    // Without stage 2 nothing is sent.
    unit().faults.clear();
    rm_set_features(get_rm(e), RM_FEAT_STAGE2, false);
    size_t before = frames_now();
    EXPECT_EQ(nskyv_clear_tables(e), 1);
    EXPECT_EQ(frames_now(), before);
}

TEST_F(NskTlvKit, CacheLayoutAndThePortStamp)
{
    EXPECT_EQ(NSK_CACHE, 5632);
    EXPECT_EQ(NSK_TABLE_SIZES, 5488);
    EXPECT_EQ(nsk_table_size(e, NSK_TAB_FLOW), 32);
    EXPECT_EQ(nsk_table_size(e, NSK_TAB_TAG), 8);
    // The port records start 3255 bytes into the cache at 5632 and are 324 bytes each, so port 2
    // is at 8887 + 324 = 9211. The statistics timestamp is at offset 320 of a record, which puts
    // port 4's at 8887 + 972 + 320 = 10179.
    EXPECT_EQ(nsk_data_from_pi(at(2)), e->pmem->bank + 5632 + 3255 + 324);
    EXPECT_EQ(rm_port_stats_timestamp(at(4)), e->pmem->bank + 5632 + 3255 + 3 * 324 + 320);
    EXPECT_EQ(nsk_tlv_from_pi(at(3)), e->pmem->bank + rm_port_cfg_at(3));
    nsk_set_table_sizes(e, false);
    EXPECT_EQ(nsk_table_size(e, NSK_TAB_DSCP), 0);
}

TEST_F(NskTlvKit, PortBeyondTheSlotsCountStops)
{
    // gtest runs each of these calls in a child process and looks for the function's name in its
    // error output, so the stop doesn't end the test run.
    EXPECT_DEATH(nsk_data_from_port_num(e, 5), "data_from_port_num");
    port extra{};
    extra.me.type = ELEMENT_PORT;
    extra.me.id = 5;
    extra.me.parent = e;
    snprintf(extra.me.loc.text, sizeof extra.me.loc.text, "1.3.5");
    EXPECT_DEATH(nsk_data_from_pi(&extra.me), "data_from_pi");
}

// ---- the model ---------------------------------------------------------------------------------

TEST_F(NskTlvKit, ModelIsBoard35AndOffersStage2)
{
    EXPECT_EQ(m->local.gen_status()[RM_GEN_BOARD], RM_BOARD_NSKYVKQ);
    EXPECT_EQ(nt_will(m->greet_options), (nt_bytes{RM_OPT_CKSUM, RM_OPT_HANDSHAKE, RM_OPT_STAGE2}));
    EXPECT_EQ(nt_will(m->peer_greet_options), nt_will(m->greet_options));
}

TEST_F(NskTlvModelParams, ModelTakesDipBytesAndOptionsFromItsParameters)
{
    std::vector<uint8_t> gen = m->local.gen_status();
    EXPECT_EQ(gen[RM_GEN_DIP1], 5);
    EXPECT_EQ(gen[RM_GEN_DIP2], 6);
    EXPECT_EQ(m->peer.gen_status()[RM_GEN_DIP1], 5);
    // With stage2 at 0 the STAGE2 option is gone, and the two parameters set to 1 add theirs;
    // checksum and handshake are offered either way.
    EXPECT_EQ(nt_will(m->greet_options), (nt_bytes{RM_OPT_CKSUM, RM_OPT_HANDSHAKE, RM_OPT_USER_OAM, RM_OPT_PM2}));
}

TEST_F(NskTlvKit, ModelHandsOutTalkItemsWithCallMe)
{
    EXPECT_EQ(m->regs[SIM_RM_HANDSHAKE] & SIM_RM_HS_CALL_ME, 0);
    nt_bytes rate = {2, 2, 1, 0}, flows = {14, 2, 1, 0};
    nt_bytes debug = {10, 194, 1, 1};
    // The item is 196 bytes, so together with the 4 of the rate item it fills the 200 exactly, and
    // the flow item has to wait for the next reply.
    debug.resize(196, 'a');
    sim_rm_tlv_talk(*m, 1, rate);
    sim_rm_tlv_talk(*m, 1, debug);
    sim_rm_tlv_talk(*m, 1, flows);
    EXPECT_NE(m->regs[SIM_RM_HANDSHAKE] & SIM_RM_HS_CALL_ME, 0);

    // What fits the 200 bytes of a talk reply; the rest waits, CALL_ME again.
    m->write_reg(SIM_RM_HANDSHAKE, SIM_RM_HS_CALL_ME);
    nt_bytes f = sim_rm_tlv_answer(*m, 7, RM_CMD_TLV_TALK, {1});
    ASSERT_GE(f.size(), 5u);
    // The chain lies between the four header bytes and the checksum. In this reply byte 3 counts
    // the chain alone, here 200, while in the request frames it covers the checksum as well.
    nt_bytes chain(f.begin() + 4, f.end() - 1);
    EXPECT_EQ(f[3], rate.size() + debug.size());
    EXPECT_EQ(validate_tlv_buf(chain.data(), static_cast<int>(chain.size())), 0);
    EXPECT_EQ(RmBufCksum(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_NE(m->regs[SIM_RM_HANDSHAKE] & SIM_RM_HS_CALL_ME, 0);
    f = sim_rm_tlv_answer(*m, 8, RM_CMD_TLV_TALK, {1});
    EXPECT_EQ(nt_bytes(f.begin() + 4, f.end() - 1), flows);
    m->write_reg(SIM_RM_HANDSHAKE, SIM_RM_HS_CALL_ME);
    f = sim_rm_tlv_answer(*m, 9, RM_CMD_TLV_TALK, {1});
    // With the queue empty the module still answers, with a chain of length 0, and doesn't raise
    // CALL_ME again.
    EXPECT_EQ(f[3], 0);
    EXPECT_EQ(m->regs[SIM_RM_HANDSHAKE] & SIM_RM_HS_CALL_ME, 0);
    // The peer's queue is its own.
    EXPECT_TRUE(m->tlv->unit(0).talk.empty());
}

}  // namespace
