// The common service-module operations on a state record filled by hand.
#include "vkr_slot_fixture.h"

#include "sbtd/core/port_ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/service_rows.h"
#include "sbtd/csl/codes.h"
#include "libtagtree/mib_octet.h"
#include "test_octets.h"

namespace {

using namespace vkr_test;

// Puts values straight into the slot's state record and checks what the getters, the table calls
// and the connection calls make of them. Bytes go in big-endian at the offsets of st(),
// admin(port) and oper(port), and results come back through the function under test or from the
// same offsets. The table tests step through SET_OP_SUPPORTED, SET_OP_CHECK and SET_OP_COMMIT and
// count the model's commits to see whether a request went out. Rows and indexes belong to chassis
// 1, slot 3, which is where numbers such as 103002 come from.
class VkrCommon : public VkrSlotFixture {
};

// The admin and oper copies hold different numbers, 5 and 7 for the slot and 3 and 4 for the port,
// so the value returned shows which copy a GET_OP picked. Where no value exists, v has to stay at
// -1. The unknown operation 5 returns 0 and still stores nothing, so a return of 0 alone does not
// prove that v was set.
TEST_F(VkrCommon, GetterRule)
{
    put_be32(st() + VKR_SA_LGA_INTERVAL, 5);
    put_be32(st() + VKR_SO_LGA_INTERVAL, 7);
    admin(2)[VKR_PA_SL_ACTION] = 3;
    oper(2)[VKR_PO_SL_ACTION] = 4;
    struct rule_case {
        int get_op;
        int rc;
        int32_t slot_value, port_value;
    };
    const rule_case cases[] = {
        {GET_OP_DEFAULT, CSL_NO_DEFAULT, -1, -1}, {GET_OP_ADMIN, 0, 5, 3}, {GET_OP_JUMPER, CSL_NO_VALUE, -1, -1},
        {GET_OP_OPER, 0, 7, 4},                   {5, 0, -1, -1},
    };
    for (const rule_case &c : cases) {
        SCOPED_TRACE(c.get_op);
        int32_t v = -1;
        EXPECT_EQ(vkr_slot_get_LgaInterval(s, &v, c.get_op), c.rc);
        EXPECT_EQ(v, c.slot_value);
        // Start again from -1, or a value left by the slot getter could pass for the port's.
        v = -1;
        EXPECT_EQ(vkr_port_get_SmartLoopbackAction(port(2), &v, c.get_op), c.rc);
        EXPECT_EQ(v, c.port_value);
    }
    // Status values have only their oper copy.
    put_be32(st() + VKR_SO_OPERATION_TYPE, 14);
    int32_t v = 0;
    EXPECT_EQ(vkr_slot_get_operation_type(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 14);
    EXPECT_EQ(vkr_slot_get_temperature(s, &v, GET_OP_JUMPER), CSL_NO_VALUE);
    // The maxima answer the oper value whatever the GET_OP.
    put_be16(oper(1) + VKR_PO_TG_MAX_PATTERN, 9);
    EXPECT_EQ(vkr_get_TrafficGenMaxPattern(port(1), &v), 0);
    EXPECT_EQ(v, 9);
}

// The buffers are filled with 0xEE so that bytes a getter wrote can be told from bytes it left
// alone. Too little room has to fail before the first byte is written; success sets cur_len and
// zeroes the rest of the buffer.
TEST_F(VkrCommon, OctetGetters)
{
    const bytes mac = {0x00, 0xA0, 0x12, 0x34, 0x56, 0x78};
    memcpy(st() + VKR_SO_MAC, mac.data(), 6);
    // A MAC takes six bytes, so five is the largest room that must still fail.
    test_octets small(5, {}, 0xEE);
    EXPECT_EQ(vkr_slot_get_mac_address(s, small.os(), GET_OP_OPER), -1);
    EXPECT_EQ(small.bytes(5), bytes(5, 0xEE));
    EXPECT_EQ(small.os()->cur_len, 0u);

    test_octets room(8, {}, 0xEE);
    EXPECT_EQ(vkr_slot_get_mac_address(s, room.os(), GET_OP_OPER), 0);
    EXPECT_EQ(room.os()->cur_len, 6u);
    EXPECT_EQ(room.bytes(8), (bytes{0x00, 0xA0, 0x12, 0x34, 0x56, 0x78, 0, 0}));
    // This return code comes with a zeroed buffer but leaves cur_len at the 6 of the call before,
    // so a caller has to look at the code before it trusts the length.
    EXPECT_EQ(vkr_slot_get_mac_address(s, room.os(), GET_OP_JUMPER), CSL_NO_VALUE);
    EXPECT_EQ(room.os()->cur_len, 6u);
    EXPECT_EQ(room.bytes(8), bytes(8, 0));

    memcpy(admin(1) + VKR_PA_TG_DA, mac.data(), 6);
    put_be32(oper(1) + VKR_PO_TG_PATTERN, 0xCAFEF00D);
    EXPECT_EQ(vkr_get_TrafficGenDa(port(1), room.os(), GET_OP_ADMIN), 0);
    EXPECT_EQ(room.bytes(8), (bytes{0x00, 0xA0, 0x12, 0x34, 0x56, 0x78, 0, 0}));
    // A shorter value follows the six-byte address. Its four bytes must bring cur_len down to 4
    // and zero the rest, or the 0x56 0x78 of the address would show behind the pattern.
    EXPECT_EQ(vkr_get_TrafficGenPattern(port(1), room.os(), GET_OP_OPER), 0);
    EXPECT_EQ(room.os()->cur_len, 4u);
    EXPECT_EQ(room.bytes(8), (bytes{0xCA, 0xFE, 0xF0, 0x0D, 0, 0, 0, 0}));
    EXPECT_EQ(vkr_get_TrafficGenHeaders(port(1), room.os(), GET_OP_OPER), -1);

    st()[VKR_SO_PM_CAPABILITIES] = 0x5;
    // The value is one byte long: no room at all fails, while four bytes of room give a cur_len of
    // 1.
    test_octets none(0, {}, 0xEE), one(4, {}, 0xEE);
    EXPECT_EQ(vkr_slot_get_PmCapabilities(s, none.os(), GET_OP_OPER), -1);
    EXPECT_EQ(vkr_slot_get_PmCapabilities(s, one.os(), GET_OP_OPER), 0);
    EXPECT_EQ(one.os()->cur_len, 1u);
    EXPECT_EQ(one.os()->data[0], 0x5);
}

TEST_F(VkrCommon, TextGetters)
{
    strcpy(reinterpret_cast<char *>(st() + VKR_SO_HW_REVISION), "HW-REV-B2");
    strcpy(reinterpret_cast<char *>(st() + VKR_SO_SW_VERSION), "3.1.7-build");
    char buf[64];
    vkr_slot_get_revision(s, buf, sizeof buf);
    EXPECT_STREQ(buf, "HW-REV-B2/3.1.7-build");
    // Ten bytes hold nine characters and the terminator. The revision shares them out as four
    // characters of each part around the slash, so a long hardware revision cannot push the
    // software version out. The model below is one text and is simply cut after nine.
    char small[10];
    vkr_slot_get_revision(s, small, sizeof small);
    EXPECT_STREQ(small, "HW-R/3.1.");
    strcpy(reinterpret_cast<char *>(st() + VKR_SO_MODEL), "Service Module");
    vkr_slot_get_model(s, small, sizeof small);
    EXPECT_STREQ(small, "Service M");

    strcpy(reinterpret_cast<char *>(oper(1) + VKR_PO_PART_NAME), "PLUG-1");
    // Clears the slot's revision left from above, so that the match below can come from this call
    // alone.
    memset(buf, 0, sizeof buf);
    vkr_port_get_revision(port(1), buf, sizeof buf);
    EXPECT_STREQ(buf, "PLUG-1");

    int32_t v = 0;
    vkr_slot_get_SupportsEnsk(s, &v);
    EXPECT_EQ(v, 2);
    // The mark is the module's answer, never the record's copy.
    int mark = 5;
    // The record says 0 and mark starts at 5, so the 1 below can have come from neither.
    st()[VKR_SO_NM_CONFIGURED] = 0;
    EXPECT_EQ(vkr_slot_get_mark(s, &mark), 0);
    EXPECT_EQ(mark, 1);
}

TEST_F(VkrCommon, PortValuesThroughThePortNumberEntry)
{
    oper(2)[VKR_PO_LINK] = 1;
    oper(2)[VKR_PO_RX_ACTIVITY] = 2;
    // Vendor bytes count up from 0 and diagnostics bytes from 0x80, so the first byte a read
    // returns tells which block and which offset it came from.
    for (uint32_t i = 0; i < VKR_PLUGGABLE_BLOCK; i++) {
        oper(2)[VKR_PO_VENDOR + i] = static_cast<uint8_t>(i);
        oper(2)[VKR_PO_DIAGS + i] = static_cast<uint8_t>(0x80 + i);
    }
    int32_t v = 0;
    EXPECT_EQ(vkr_port_get_link(port(2), &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(vkr_port_get_rx_activity(port(2), &v), 0);
    EXPECT_EQ(v, 2);

    struct page_case {
        int page, offset, length;
        int answer;
        uint8_t first;
    };
    // Pages 0, 1 and 2 begin at bytes 0, 64 and 96 of the vendor block, page 3 at the start of the
    // diagnostics. Page 2 with offset 30 is byte 126 of 128, so of the 8 bytes asked for two are
    // left and the answer is 2.
    const page_case cases[] = {
        {0, 0, 4, 4, 0}, {1, 0, 4, 4, 64}, {2, 0, 4, 4, 96}, {3, 0, 4, 4, 0x80},
        {2, 30, 8, 2, 126},  // never past the vendor block
        {4, 0, 4, -1, 0},
    };
    for (const page_case &c : cases) {
        SCOPED_TRACE(c.page);
        uint8_t buf[16] = {};
        EXPECT_EQ(vkr_port_get_pluggables_data(port(2), c.page, c.offset, buf, c.length), c.answer);
        if (c.answer > 0) {
            EXPECT_EQ(buf[0], c.first);
        }
    }
    EXPECT_EQ(vkr_get_port_idx(port(2), &v), 0);
    // The index is chassis * 100000 + slot * 1000 + port: 100000 + 3000 + 2.
    EXPECT_EQ(v, 103002);
}

TEST_F(VkrCommon, TagPriorityDefaults)
{
    put_be32(st() + VKR_SO_MAX_TAGPRIO, 8);
    cos_tag_prio_map_row rows[VKR_TAGPRIO_ROWS] = {};
    ASSERT_EQ(vkr_default_tag_prio_map(s, rows), 8);
    // Pairs of priority and slc_prio. Two neighbouring priorities share a level, p / 2 + 1, so
    // priority 5 gets 2 + 1 = 3.
    const uint32_t want[8][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 4}, {7, 4}};
    for (int p = 0; p < 8; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(rows[p].chassis, 1u);
        EXPECT_EQ(rows[p].slot, 3u);
        EXPECT_EQ(rows[p].priority, want[p][0]);
        EXPECT_EQ(rows[p].slc_prio, want[p][1]);
    }
    // A reported size beyond the table is used up to its 8 rows.
    put_be32(st() + VKR_SO_MAX_TAGPRIO, 40);
    EXPECT_EQ(vkr_default_tag_prio_map(s, rows), 8);
}

TEST_F(VkrCommon, DscpCommitTakesTheFirstFreeRow)
{
    put_be32(st() + VKR_SO_MAX_DSCP, 7);
    // Row 3, with status 6, is the one a new DSCP must take. Row 4, with status 3, is left out of
    // the size and of the table. After the commit rows 0 to 3, 5 and 6 count, which makes 6, and
    // table[4] is therefore row 5 with DSCP 25.
    const uint32_t statuses[7] = {1, 2, 4, 6, 3, 1, 1};
    for (uint32_t r = 0; r < 7; r++) {
        put_be32(st() + vkr_dscp_row_at(r) + 4 * VKR_DSCP_DSCP, 20 + r);
        put_be32(st() + vkr_dscp_row_at(r) + 4 * VKR_DSCP_STATUS, statuses[r]);
    }
    cos_dscp_map_row row = {1, 3, 10, 2, 1, 0};
    // The check finds room but must not take it: row 3 keeps its 20 + 3 until the commit.
    EXPECT_EQ(vkr_set_dscp_map_row(s, &row, SET_OP_CHECK), 0);
    EXPECT_EQ(get_be32(st() + vkr_dscp_row_at(3) + 4 * VKR_DSCP_DSCP), 23u);
    size_t commits = m->commits.size();
    EXPECT_EQ(vkr_set_dscp_map_row(s, &row, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be32(st() + vkr_dscp_row_at(3) + 4 * VKR_DSCP_DSCP), 10u);
    EXPECT_EQ(get_be32(st() + vkr_dscp_row_at(3) + 4 * VKR_DSCP_SLC_PRIO), 2u);
    EXPECT_EQ(m->commits.size(), commits + 1);
    EXPECT_EQ(vkr_get_dscp_map_size(s, GET_OP_ADMIN), 6);
    EXPECT_EQ(vkr_get_dscp_map_size(s, GET_OP_DEFAULT), 0);
    cos_dscp_map_row table[VKR_DSCP_ROWS] = {};
    ASSERT_EQ(vkr_get_dscp_map_table(s, table), 6);
    EXPECT_EQ(table[3].dscp, 10u);
    EXPECT_EQ(table[4].dscp, 25u);

    // The same DSCP again changes its own row.
    row.slc_prio = 4;
    // The search for the DSCP has to win over the search for a free row, or 10 would stand in the
    // table twice. Row 4 keeping its 24 shows that no second row was used.
    EXPECT_EQ(vkr_set_dscp_map_row(s, &row, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be32(st() + vkr_dscp_row_at(3) + 4 * VKR_DSCP_SLC_PRIO), 4u);
    EXPECT_EQ(get_be32(st() + vkr_dscp_row_at(4) + 4 * VKR_DSCP_DSCP), 24u);

    struct refused_case {
        uint32_t dscp, slc_prio;
        int set_op;
    };
    // A DSCP has six bits, so 64 is the first number beyond it. The priorities 0 and 5 lie on
    // either side of the levels 1 to 4 that the default tag map uses.
    for (const refused_case &c : {refused_case{64, 1, SET_OP_SUPPORTED}, refused_case{10, 5, SET_OP_CHECK},
                                  refused_case{10, 0, SET_OP_CHECK}}) {
        // One number names the case in a failure: 6401, 1005 or 1000.
        SCOPED_TRACE(c.dscp * 100 + c.slc_prio);
        cos_dscp_map_row bad = {1, 3, c.dscp, c.slc_prio, 1, 0};
        EXPECT_EQ(vkr_set_dscp_map_row(s, &bad, c.set_op), CSL_REFUSED);
    }
}

TEST_F(VkrCommon, FlowRows)
{
    put_be32(st() + VKR_SO_MAX_FLOW, 2);
    flow_cfg_row row = {};
    row.chassis = 1;
    row.slot = 3;
    row.vid = 0;
    row.priority = 1;
    row.row_status = 4;
    EXPECT_EQ(vkr_set_flow_cfg_row(s, &row, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_TRUE(testlog::contains("vkr_set_flow_cfg_row: SET_OP_SUPPORTED failed (Vid:0 Priority:1)\n"));
    row.vid = 100;
    // The rate is not judged by SET_OP_SUPPORTED, which lets this row through; SET_OP_CHECK
    // refuses it and names the rate in its text.
    row.ir_admin = 1000001;
    EXPECT_EQ(vkr_set_flow_cfg_row(s, &row, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(vkr_set_flow_cfg_row(s, &row, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_TRUE(testlog::contains("SET_OP_CHECK failed (Vid:100 Priority:1 IR:1000001)\n"));
    row.ir_admin = 1000;

    // Clearing the counters of a row that does not exist.
    row.row_status = 1;
    row.clear_counter = 4;
    // A counter reset needs an existing row and does not create one. The same row with
    // clear_counter 0 is then stored in row 0.
    EXPECT_EQ(vkr_set_flow_cfg_row(s, &row, SET_OP_COMMIT), -1);
    EXPECT_TRUE(testlog::contains("clear counters failed, row doesn't exist (Vid:100 Priority:1)\n"));
    row.clear_counter = 0;
    EXPECT_EQ(vkr_set_flow_cfg_row(s, &row, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be32(st() + vkr_flow_row_at(0) + 4 * VKR_FLOW_VID), 100u);
    EXPECT_EQ(get_be32(st() + vkr_flow_row_at(0) + 4 * VKR_FLOW_IR), 1000u);

    // The reset is sent with the caller's row and nothing is stored.
    size_t commits = m->commits.size();
    row.clear_counter = 4;
    // A changed rate goes along with the reset. The record must still hold 1000 afterwards, or a
    // reset would quietly change the configuration.
    row.ir_admin = 5;
    EXPECT_EQ(vkr_set_flow_cfg_row(s, &row, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->commits.size(), commits + 1);
    // The last object of the request carries the value of clear_counter.
    EXPECT_EQ(m->requests.back().objects.back().number(), 4u);
    EXPECT_EQ(get_be32(st() + vkr_flow_row_at(0) + 4 * VKR_FLOW_IR), 1000u);
    EXPECT_EQ(vkr_get_flow_cfg_table_size(s, GET_OP_OPER), 1);
}

TEST_F(VkrCommon, VlanTranslationRunsOutOfRows)
{
    put_be32(st() + VKR_SO_MAX_VIDMAP, 4);
    for (uint32_t v = 1; v <= 4; v++) {
        vid_map_row row = {1, 3, v, 100 + v, 4, 0};
        ASSERT_EQ(vkr_set_vid_map_row(s, &row, SET_OP_COMMIT), 0);
    }
    vid_map_row fifth = {1, 3, 5, 105, 4, 0};
    // A full table gives -1, while a value out of range, like the VLAN 4096 below, gives
    // CSL_REFUSED.
    EXPECT_EQ(vkr_set_vid_map_row(s, &fifth, SET_OP_CHECK), -1);
    EXPECT_EQ(s->msg.len, 0);  // on the poller nobody reads the text
    // The test thread counts as the poller. The mark comes off for one call so that the text is
    // written, and goes back on before the later calls.
    mark_poller_thread(false);
    EXPECT_EQ(vkr_set_vid_map_row(s, &fifth, SET_OP_CHECK), -1);
    mark_poller_thread(true);
    ASSERT_NE(s->msg.buf, nullptr);
    EXPECT_STREQ(s->msg.buf, "No free Vlan Translation row available.\n");
    EXPECT_EQ(vkr_get_vid_map_size(s, GET_OP_OPER), 4);

    // VLAN ids have twelve bits, so 4096 is one too many.
    vid_map_row far = {1, 3, 4096, 1, 4, 0};
    EXPECT_EQ(vkr_set_vid_map_row(s, &far, SET_OP_SUPPORTED), CSL_REFUSED);

    // Tag priorities have a row each and no free rows.
    put_be32(st() + VKR_SO_MAX_TAGPRIO, 8);
    cos_tag_prio_map_row defaults[VKR_TAGPRIO_ROWS];
    vkr_default_tag_prio_map(s, defaults);
    cos_tag_prio_map_row tag = {1, 3, 5, 4};
    EXPECT_EQ(vkr_set_tag_map_row(s, &tag, SET_OP_COMMIT), -1);
    // The commit above failed because no row carried priority 5. Once the rows hold 0 to 7, the
    // same commit finds row 5 and changes it in place.
    for (uint32_t r = 0; r < 8; r++)
        put_be32(st() + vkr_tagprio_row_at(r) + 4 * VKR_TAGPRIO_PRIORITY, defaults[r].priority);
    EXPECT_EQ(vkr_set_tag_map_row(s, &tag, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be32(st() + vkr_tagprio_row_at(5) + 4 * VKR_TAGPRIO_SLC_PRIO), 4u);
    tag.slc_prio = 5;
    EXPECT_EQ(vkr_set_tag_map_row(s, &tag, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(vkr_get_tag_map_size(s, GET_OP_ADMIN), 8);
}

TEST_F(VkrCommon, OpenSwitchesTheModuleToMessageMode)
{
    // Start outside message mode, so that the 1 below is the work of the open call.
    m->mode = 0;
    EXPECT_EQ(vkr_slot_con_open(s, CON_ID_REGS), 0);
    EXPECT_EQ(m->mode, 1);
    // The module's windows now answer: a whole exchange works.
    EXPECT_EQ(vkrSendEventMsg(s), 0);
    EXPECT_EQ(vkr_slot_con_close(s, CON_ID_REGS), 0);
    EXPECT_EQ(m->mode, 0);
    // These connection ids switch the mode on open and back on close just as CON_ID_REGS does.
    for (uint32_t con_id : {3u, 0x4002u}) {
        SCOPED_TRACE(con_id);
        EXPECT_EQ(vkr_slot_con_open(s, con_id), 0);
        EXPECT_EQ(m->mode, 1);
        EXPECT_EQ(vkr_slot_con_close(s, con_id), 0);
        EXPECT_EQ(m->mode, 0);
    }
    // Other connections are the default ones and leave the mode alone.
    EXPECT_EQ(vkr_slot_con_open(s, CON_ID_EEPROM), 0);
    EXPECT_EQ(m->mode, 0);
    vkr_slot_con_close(s, CON_ID_EEPROM);
    EXPECT_EQ(vkrCheckAccess(s), 0);
}

TEST_F(VkrCommon, RemoteLocationOfAPort)
{
    // Peers are ports of a slot of their own.
    element far_ports[3]{};
    for (int i = 1; i <= 2; i++) {
        element *x = &far_ports[i];
        x->type = ELEMENT_PORT;
        x->loc.idx[0] = 2;
        x->loc.idx[1] = 7;
        x->loc.idx[2] = static_cast<uint32_t>(i);
    }
    struct rm_case {
        const char *name;
        int32_t port;
        element *peer1, *peer2;  // remote links of ports 1 and 2
        int rc;
        int32_t chassis, slot, port_no;  // -1: left as it was
    };
    // A port without a link of its own uses its neighbour's. That link names the neighbour's peer,
    // so the answer is the other port of the far pair: port 2 linked to far port 1 means that port
    // 1 faces far port 2. With no link on either port the calls still return 0 and leave the
    // variables at -1.
    const rm_case cases[] = {
        {"a peer of its own", 1, &far_ports[2], nullptr, 0, 2, 7, 2},
        {"port 1 borrows port 2's peer port 1", 1, nullptr, &far_ports[1], 0, 2, 7, 2},
        {"port 2 borrows port 1's peer port 2", 2, &far_ports[2], nullptr, 0, 2, 7, 1},
        {"no peer", 1, nullptr, nullptr, 0, -1, -1, -1},
    };
    for (const rm_case &c : cases) {
        SCOPED_TRACE(c.name);
        port(1)->remote_link = c.peer1;
        port(2)->remote_link = c.peer2;
        int32_t ch = -1, sl = -1, po = -1;
        EXPECT_EQ(vkr_port_get_rm_chassis(port(c.port), &ch, GET_OP_OPER), c.rc);
        EXPECT_EQ(vkr_port_get_rm_slot(port(c.port), &sl, GET_OP_OPER), c.rc);
        EXPECT_EQ(vkr_port_get_rm_port(port(c.port), &po, GET_OP_OPER), c.rc);
        EXPECT_EQ(ch, c.chassis);
        EXPECT_EQ(sl, c.slot);
        EXPECT_EQ(po, c.port_no);
    }
    // The peers live on this test's stack, so the links must not outlast them.
    port(1)->remote_link = port(2)->remote_link = nullptr;

    // Ports 3 on keep the remote location of the port element.
    to_port(port(3))->rm_chassis = 4;
    int32_t v = 0;
    EXPECT_EQ(vkr_port_get_rm_chassis(port(3), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(vkr_port_get_rm_chassis(port(3), &v, GET_OP_ADMIN), NOT_IN_CSL);
    EXPECT_EQ(vkr_port_get_rm_chassis(port(3), &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    v = 9;
    // Unlike the getters that read the record, this one answers GET_OP_JUMPER with 0 and does
    // store a value: the 9 becomes 0.
    EXPECT_EQ(vkr_port_get_rm_slot(port(3), &v, GET_OP_JUMPER), 0);
    EXPECT_EQ(v, 0);
}

}  // namespace
