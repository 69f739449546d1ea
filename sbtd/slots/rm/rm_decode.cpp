// Readable forms of traced remote-management frames: statistics replies,
// the service module's configuration items, the configuration block, the
// module EEPROM and talk replies.  Frames are outside input: every field is
// read only when it lies within the traced bytes, and a decoder that runs
// out of them ends its text with "(frame truncated)".
#include "sbtd/slots/rm/rm_decode.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/rm/vlan_list.h"
#include "sbtd/slots/rm/rm_print.h"

#include <syslog.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

constexpr uint32_t RM_DEC_POLL = 0x1;  // object word: decode while traces are suppressed

// The value follows a seven-byte request head: seq, cmd, slot, len, loc, item type and item length
// at offsets 0 to 6. request_head checks and prints those bytes.
constexpr int DEC_REQ_VALUE = 7;    // request item value
// A reply has an eight-byte head: seq, cmd, err, len, item type, item length, item error and
// location. Its payload therefore starts one byte later than a request's value, which is why
// shared bodies take the offset as a parameter.
constexpr int DEC_RESP_VALUE = 8;   // reply item payload
constexpr int DEC_STATS_DATA = 4;   // statistics block of a reply
constexpr int DEC_STATS_REQ_MAX = 8;  // a statistics request is no longer

// One traced frame and the text decoded from it, logged as one entry.
struct rm_dec {
    // Borrowed, as are the frame bytes below; neither is copied, so both must outlive this object.
    element *slot;
    // The accessors index this pointer directly, with n as the limit that has() enforces.
    const uint8_t *b;
    int n;
    sbuf out{};
    // Set at the first failed has() and not cleared again. Callers test it after a helper returns
    // void, to learn whether the bytes ran out inside that helper.
    bool cut = false;

    // A negative length becomes 0, so has() refuses any read of one byte or more instead of
    // working with a negative bound.
    rm_dec(element *e, const uint8_t *frame, int length) : slot(e), b(frame), n(length < 0 ? 0 : length) {}
    ~rm_dec()
    {
        // Logging happens on destruction, so a decoder may return at any point and the text
        // gathered so far still goes out as one entry. A frame that produced no text logs nothing.
        if (out.len > 0)
            sbmlog(LOG_DEBUG, nullptr, "%s", out.buf);
        // The buffer belongs to this object and is released here, after the log call has used it.
        sbfree(&out);
    }
    // A copy would share the text buffer, and both destructors would then log it and free it.
    rm_dec(const rm_dec &) = delete;
    rm_dec &operator=(const rm_dec &) = delete;

    // Whether bytes [at, at + len) were traced; the first miss says so.
    bool has(int at, int len)
    {
        // Written as at <= n - len so that at + len is not computed and cannot overflow. With n =
        // 10, a read of 4 bytes at 8 fails because 8 > 6, while at 6 it passes. A zero length at
        // the very end also passes.
        if (at >= 0 && len >= 0 && at <= n - len)
            return true;
        // The note is printed once per frame, so a body may go on testing later fields after a
        // miss without repeating it.
        if (!cut)
            sbprintf(&out, "(frame truncated)\n");
        cut = true;
        return false;
    }
    // This and the three wider accessors make no bounds check. The caller must have had has()
    // succeed for the whole width first, or know that an earlier head check covers the offset.
    uint8_t u8(int at) const { return b[at]; }
    unsigned u16(int at) const { return get_be16(b + at); }
    uint32_t u32(int at) const { return get_be32(b + at); }
    uint64_t u64(int at) const { return get_be64(b + at); }
    const char *loc() const { return slot->loc.text; }
    // The format attribute counts the implicit object as argument 1, so the format string is 2 and
    // the values start at 3.
    void put(const char *fmt, ...) SB_PRINTF(2, 3)
    {
        va_list ap;
        va_start(ap, fmt);
        vsbprintf(&out, fmt, ap);
        va_end(ap);
    }
};

// The array size is deduced, so the bound follows the table. The fallback covers only values past
// the end: a null entry inside the table comes back as null. Callers that mark gaps with null pass
// a null fallback too, so that one test catches both cases.
template <size_t N>
const char *name_in(const char *const (&names)[N], unsigned v, const char *other = "invalid")
{
    return v < N ? names[v] : other;
}

// Both words are six characters wide, which keeps the columns of the head tables aligned. Any
// nonzero byte counts as local.
const char *side_word(uint8_t local) { return local ? "local " : "remote"; }

// Indexed by the raw status byte. The names are padded to 13 characters to fill the status column.
constexpr const char *row_status_names[] = {"null         ", "active       ", "notInService ", "notReady     ",
                                            "createAndGo  ", "createAndWait", "destroy      "};
constexpr const char *class_names[] = {"null  ", "low   ", "normal", "medium", "high  "};

// Taking the buffer as an array reference keeps sizeof text at 64; a plain pointer parameter would
// make it the size of a pointer. The result is in the daemon's local time zone.
void calendar_text(uint32_t seconds, char (&text)[64])
{
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
    // strftime returns 0 when it stores no usable text, and the buffer is then undefined. Either
    // failure falls back to the plain number, so the caller can print the buffer unconditionally.
    if (!localtime_r(&t, &parts) || strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &parts) == 0)
        snprintf(text, sizeof text, "%u", static_cast<unsigned>(seconds));
}

void print_mac_at(rm_dec &d, const char *label, int at, char sep)
{
    // The six bytes are checked together, so an address is printed whole or replaced by the
    // truncation note.
    if (!d.has(at, 6))
        return;
    d.put("%s%02x%c%02x%c%02x%c%02x%c%02x%c%02x\n", label, d.u8(at), sep, d.u8(at + 1), sep, d.u8(at + 2), sep,
          d.u8(at + 3), sep, d.u8(at + 4), sep, d.u8(at + 5));
}

// ---- frame heads ---------------------------------------------------------------------------------------

bool request_head(rm_dec &d)
{
    // Success guarantees bytes 0 to 6 for the body that runs next. acc_set_req relies on this when
    // it reads the item length at offset 6 without a check of its own.
    if (!d.has(0, 7))
        return false;
    d.put("seq  cmd  slot len   loc   tlvCmd tlvLen\n");
    d.put("---- ---- ---- ---- ------ ------ ------\n");
    d.put("0x%02x 0x%02x 0x%02x 0x%02x %s  0x%02x   0x%02x\n", d.u8(0), d.u8(1), d.u8(2), d.u8(3),
          side_word(d.u8(4)), d.u8(5), d.u8(6));
    return true;
}

bool reply_head(rm_dec &d)
{
    // Success guarantees bytes 0 to 7, so a reply body may read the item length at offset 5
    // unchecked, as acc_get_resp does.
    if (!d.has(0, 8))
        return false;
    d.put("seq  cmd  err  len  tlvCmd tlvLen tlvErr  loc\n");
    d.put("---- ---- ---- ---- ------ ------ ------ ------\n");
    d.put("0x%02x 0x%02x 0x%02x 0x%02x  0x%02x   0x%02x   0x%02x  %s\n", d.u8(0), d.u8(1), d.u8(2), d.u8(3),
          d.u8(4), d.u8(5), d.u8(6), side_word(d.u8(7)));
    return true;
}

// ---- configuration items -----------------------------------------------------------------------------

enum item_form { ITEM_SET_REQ, ITEM_SET_RESP, ITEM_GET_REQ, ITEM_GET_RESP, ITEM_NONE };

// Tells requests from replies by where the item type sits: byte 5 in a request, after the
// location, and byte 4 in a reply. With a get type of 2, a get frame whose byte 4 is 2 is a reply;
// any other value there makes it a request.
item_form form_of(rm_dec &d, int set_type, int get_type)
{
    // Six bytes cover both places where the type can sit. A shorter frame yields just the
    // truncation note, and run_item then stops.
    if (!d.has(0, 6))
        return ITEM_NONE;
    // A set frame is a request when byte 5 holds the set type and a reply otherwise. A decoder
    // with set type -1 skips this branch, so its set frames end as ITEM_NONE.
    if (d.u8(1) == RM_CMD_TLV_SET && set_type >= 0)
        return d.u8(5) == set_type ? ITEM_SET_REQ : ITEM_SET_RESP;
    if (d.u8(1) == RM_CMD_TLV_GET)
        return d.u8(4) == get_type ? ITEM_GET_RESP : ITEM_GET_REQ;
    return ITEM_NONE;
}

using item_body = void (*)(rm_dec &);

// Describes one configuration item to run_item: its types, its title and one body for each of the
// four forms. A null body means that the title and head are the whole output for that form.
struct item_decoder {
    // Also the middle of the title, so "VlanTran" gives "SetVlanTran Req(...)".
    const char *name;  // after "Set" / "Get"
    int set_type;      // -1: no set item
    int get_type;
    bool bare_get_resp;  // the get reply's title names no location
    // Bodies run after the head has been checked and printed, and may rely on the head bytes being
    // present.
    item_body set_req, set_resp, get_req, get_resp;
};

// Common path of the table-driven items: classify the frame, print the title, print the matching
// head, then hand over to the body for that form. The text is logged when d goes out of scope,
// whichever return is taken.
void run_item(element *slot, const uint8_t *frame, int length, const item_decoder &t)
{
    rm_dec d(slot, frame, length);
    item_form form = form_of(d, t.set_type, t.get_type);
    // A frame with another command byte leaves the text empty and so logs nothing. One too short
    // to classify already holds the truncation note and logs that.
    if (form == ITEM_NONE)
        return;
    bool request = form == ITEM_SET_REQ || form == ITEM_GET_REQ;
    const char *verb = form == ITEM_SET_REQ || form == ITEM_SET_RESP ? "Set" : "Get";
    if (form == ITEM_GET_RESP && t.bare_get_resp)
        d.put("Get%s Resp:\n\n", t.name);
    else
        d.put("%s%s %s(%s):\n\n", verb, t.name, request ? "Req" : "Resp", d.loc());
    // A failed head has already added the truncation note, so the body is skipped without further
    // text.
    if (!(request ? request_head(d) : reply_head(d)))
        return;
    item_body body = form == ITEM_SET_REQ    ? t.set_req
                     : form == ITEM_SET_RESP ? t.set_resp
                     : form == ITEM_GET_REQ  ? t.get_req
                                             : t.get_resp;
    if (body)
        body(d);
}

// User-port rate.
void ir_set_req(rm_dec &d)
{
    if (d.has(DEC_REQ_VALUE, 4))
        d.put("adminRate:  %u\n", d.u32(DEC_REQ_VALUE));
}
void ir_reply(rm_dec &d)
{
    // Serves both the set and the get reply. The two rates are checked separately, so a frame that
    // ends after the first still shows it.
    if (!d.has(DEC_RESP_VALUE, 4))
        return;
    d.put("adminRate:  %u\n", d.u32(DEC_RESP_VALUE));
    if (d.has(DEC_RESP_VALUE + 4, 4))
        d.put("operRate:   %u\n", d.u32(DEC_RESP_VALUE + 4));
}

// VLAN access control: untagged and tagged actions, then the packed list.
void acc_body(rm_dec &d, int at, int list_len, bool always_list)
{
    // Both tables are indexed by the raw byte: 2 is "permit" for untagged but "deny-all" for
    // tagged traffic, so they cannot be merged.
    constexpr const char *untag_names[] = {"null", "notSupported", "permit", "deny"};
    constexpr const char *tag_names[] = {"null", "notSupported", "deny-all", "deny-list", "permit-list", "permit-all"};
    if (!d.has(at, 1))
        return;
    d.put("untag:      %d: %s\n", d.u8(at), name_in(untag_names, d.u8(at)));
    if (!d.has(at + 1, 1))
        return;
    uint8_t tag = d.u8(at + 1);
    d.put("tag:        %d: %s\n", tag, name_in(tag_names, tag));
    // Only deny-list (3) and permit-list (4) carry a list in a set request. The get reply passes
    // always_list and shows the line for any tag value.
    if (!always_list && tag != 3 && tag != 4)
        return;
    // Not negative here, because the check on the tag byte proved that the frame reaches at + 2.
    int traced = d.n - (at + 2);
    // The announced length comes from the frame and may exceed what was traced, so the shorter one
    // is decoded. An item length below the fixed part makes list_len negative, which the len > 0
    // test then treats as no list.
    int len = list_len < traced ? list_len : traced;
    char text[RM_VID_TEXT_MAX + 1] = "";
    if (len > 0)
        RmAccVidListtoString(d.b + at + 2, text, static_cast<size_t>(len), sizeof text);
    else if (always_list)
        snprintf(text, sizeof text, "empty VidList");
    d.put("vidList:    %s\n", text);
    // This call is made for its side effect: it fails and adds the truncation note after the
    // partial list. With the list at 9, an announced length of 6 and 13 traced bytes, 4 bytes are
    // printed and then the note.
    if (list_len > traced)
        d.has(at + 2, list_len);
}
// The item length counts the untag and tag bytes, so 2 is taken off. An item length of 8 leaves a
// 6-byte list.
void acc_set_req(rm_dec &d) { acc_body(d, DEC_REQ_VALUE, d.u8(6) - 2, false); }
// In a reply the item length also counts the error and location bytes of the head, so 4 is taken
// off rather than 2.
void acc_get_resp(rm_dec &d) { acc_body(d, DEC_RESP_VALUE, d.u8(5) - 4, true); }

// Link aggregation.
void lag_line(rm_dec &d, int at)
{
    constexpr const char *names[] = {"null",     "notSupported", "off",     "onRandom", "onXorAll",
                                     "onSmac",   "onDmac",       "onXorSd", "onIp"};
    if (d.has(at, 1))
        d.put("state:      %s\n", name_in(names, d.u8(at)));
}
void lag_set_req(rm_dec &d) { lag_line(d, DEC_REQ_VALUE); }
void lag_get_resp(rm_dec &d) { lag_line(d, DEC_RESP_VALUE); }

// Flow configuration rows: status, VID, priority, two rates, clear flag.
constexpr int FLOW_ROW = 13;
void flow_row(rm_dec &d, int at)
{
    // Checks the whole 13-byte row once; the reads below stay within it, the last being the clear
    // flag at offset 12.
    if (!d.has(at, FLOW_ROW))
        return;
    unsigned vid = d.u16(at + 1);
    uint8_t status = d.u8(at);
    d.put("0x%03x(%04d)  %d  %08x %08x  %d  %d: %s\n", vid, vid, d.u8(at + 3), d.u32(at + 4), d.u32(at + 8),
          d.u8(at + 12), status, name_in(row_status_names, status));
}
void flow_one(rm_dec &d, int at)
{
    d.put("    vid     pri  adminIR  operIR  clr  status        \n");
    d.put("----------- ---  -------- -------- ---  -------------\n");
    flow_row(d, at);
}
void flow_set_req(rm_dec &d) { flow_one(d, DEC_REQ_VALUE); }
void flow_set_resp(rm_dec &d) { flow_one(d, DEC_RESP_VALUE); }
void flow_get_req(rm_dec &d)
{
    constexpr const char *prio_names[] = {"", "", "", "", "", "", "", "", ""};
    if (!d.has(DEC_REQ_VALUE, 2))
        return;
    d.put("vid:        0x%02x\n", d.u16(DEC_REQ_VALUE));
    if (d.has(DEC_REQ_VALUE + 2, 1))
        d.put("priority:   %d: %s\n", d.u8(DEC_REQ_VALUE + 2), name_in(prio_names, d.u8(DEC_REQ_VALUE + 2)));
}
void flow_get_resp(rm_dec &d)
{
    d.put("    vid     pri   adminIR   operIR  clr status        \n");
    d.put("----------- ---  -------- -------- ---  -------------\n");
    // The row count comes from the traced length and not from the item length. reply_head has
    // proved at least 8 bytes, so it is not negative. Bytes short of a full row are dropped
    // without a note: 35 traced bytes give (35 - 8) / 13 = 2 rows.
    int rows = (d.n - DEC_RESP_VALUE) / FLOW_ROW;
    for (int i = 0; i < rows; i++)
        flow_row(d, DEC_RESP_VALUE + FLOW_ROW * i);
}

// VLAN translation: the table flag, then four rows of status, from and to.
constexpr int TRAN_ROWS = 4, TRAN_ROW = 5;
void tran_body(rm_dec &d, int flag_at)
{
    if (!d.has(flag_at, 1))
        return;
    d.put("enable:     %d\n", d.u8(flag_at));
    d.put("row   fromVid      toVid    status\n");
    d.put("--- ------------ ------------ -------------\n");
    for (int i = 0; i < TRAN_ROWS; i++) {
        // Rows start right after the flag. In a set request the flag is at 8, so row 2 (i = 1)
        // starts at 14, with the status at 14, the from VID at 15 and the to VID at 17.
        int at = flag_at + 1 + TRAN_ROW * i;
        if (!d.has(at, TRAN_ROW))
            return;
        unsigned from = d.u16(at + 1), to = d.u16(at + 3);
        uint8_t status = d.u8(at);
        d.put(" %d  0x%03x(%04d) 0x%03x(%04d) %d: %s\n", i + 1, from, from, to, to, status,
              name_in(row_status_names, status));
    }
}
// The enable flag is the second value byte, here and in the get reply; the byte ahead of it is not
// printed.
void tran_set_req(rm_dec &d) { tran_body(d, DEC_REQ_VALUE + 1); }
void tran_get_resp(rm_dec &d) { tran_body(d, DEC_RESP_VALUE + 1); }

// Class-of-service maps: the DSCP table (rows of status, DSCP, class) and
// the tag-priority table (rows of priority, class).
constexpr int DSCP_ROWS = 7, DSCP_ROW = 3, PRIO_ROWS = 8, PRIO_ROW = 2;
// Types 17 and 18 are the set and get items of the DSCP table, 20 the get item of the priority
// table. They are used by rm_decode_cos_dscp_prio, which parses its frames itself because one set
// request carries two items and run_item handles one.
constexpr uint8_t COS_SET_DSCP = 17, COS_GET_DSCP = 18, COS_GET_PRIO = 20;
void dscp_table(rm_dec &d, int at)
{
    if (!d.has(at, 1))
        return;
    d.put("CosDscp enable:     %d\n", d.u8(at));
    d.put("row dscp  slcPrio  status\n");
    d.put("--- ----  -------  -------------\n");
    for (int i = 0; i < DSCP_ROWS; i++) {
        // The rows follow the enable byte. The table takes 1 + 7 * 3 = 22 bytes in all, a size the
        // set decoder depends on to find the next item.
        int r = at + 1 + DSCP_ROW * i;
        if (!d.has(r, DSCP_ROW))
            return;
        uint8_t status = d.u8(r), cls = d.u8(r + 2);
        d.put(" %d   %02d  %d: %s %d: %s\n", i + 1, d.u8(r + 1), cls, name_in(class_names, cls), status,
              name_in(row_status_names, status));
    }
}
// Takes the offset of the first row, not of the enable flag. The callers print that flag
// themselves, because in a set request an item type and length stand before it.
void prio_rows(rm_dec &d, int at)
{
    d.put("row prio  slcPrio \n");
    d.put("--- ----  -------\n");
    for (int i = 0; i < PRIO_ROWS; i++) {
        int r = at + PRIO_ROW * i;
        if (!d.has(r, PRIO_ROW))
            return;
        uint8_t cls = d.u8(r + 1);
        d.put(" %d   %d   %d: %s\n", i + 1, d.u8(r), cls, name_in(class_names, cls));
    }
}

// Smart loopback: port, action, swap, MAC, VID.
void loop_body(rm_dec &d, int at)
{
    // Values 0 and 1 have no name and read as unrecognized, just like values past the end of the
    // table.
    constexpr const char *actions[] = {nullptr, nullptr, "off", "all", "onDA", "onVid", "onBoth", "mac"};
    if (!d.has(at, 1))
        return;
    d.put("port:       %d\n", d.u8(at));
    // Action and swap are tested as a pair, so neither is printed unless both were traced.
    if (!d.has(at + 1, 2))
        return;
    uint8_t action = d.u8(at + 1), swap = d.u8(at + 2);
    const char *name = name_in(actions, action, nullptr);
    if (name)
        d.put("action:     %s\n", name);
    else
        d.put("action:     unrecognized(%d)\n", action);
    d.put("swap:       %s(%d)\n", swap == 2 ? "off" : swap == 3 ? "on" : "unrecognized", swap);
    // If the address is cut short, the VID check after it fails as well, but the note still
    // appears once.
    print_mac_at(d, "mac:        ", at + 3, ':');
    if (d.has(at + 9, 2))
        d.put("vid:        %d\n", d.u16(at + 9));
}
void loop_set_req(rm_dec &d) { loop_body(d, DEC_REQ_VALUE); }
void loop_set_resp(rm_dec &d)
{
    if (d.has(DEC_RESP_VALUE, 1))
        d.put("port:       %d\n", d.u8(DEC_RESP_VALUE));
}
void loop_get_req(rm_dec &d)
{
    if (d.has(DEC_REQ_VALUE, 1))
        d.put("port:       %d(fixed@1, see resp)\n", d.u8(DEC_REQ_VALUE));
}
void loop_get_resp(rm_dec &d) { loop_body(d, DEC_RESP_VALUE); }

// Cable test: port, status, time, and with a completed test four pairs.
constexpr uint8_t CABLE_COMPLETED = 4;
// Returns null for a status without a name, both for 0 and 1 and for values past the table.
// Callers then print the raw number.
const char *cable_status(uint8_t s)
{
    constexpr const char *names[] = {nullptr, nullptr, "testStart", "testInProgress", "testCompleted", "testIdle"};
    return name_in(names, s, nullptr);
}
void cable_port(rm_dec &d, int at)
{
    if (d.has(at, 1))
        d.put("port:       %d\n", d.u8(at));
}
void cable_set_req(rm_dec &d)
{
    // If the port byte is missing, the next check fails too and ends the body, so the result needs
    // no test here.
    cable_port(d, DEC_REQ_VALUE);
    if (!d.has(DEC_REQ_VALUE + 1, 1))
        return;
    uint8_t s = d.u8(DEC_REQ_VALUE + 1);
    if (cable_status(s))
        d.put("status:     %s\n", cable_status(s));
    else
        d.put("status:     unrecognized(%d)\n", s);
    if (!d.has(DEC_REQ_VALUE + 2, 4))
        return;
    char text[64];
    calendar_text(d.u32(DEC_REQ_VALUE + 2), text);
    d.put("timestamp:  %s\n", text);
}
void cable_set_resp(rm_dec &d) { cable_port(d, DEC_RESP_VALUE); }
void cable_get_req(rm_dec &d) { cable_port(d, DEC_REQ_VALUE); }
void cable_get_resp(rm_dec &d)
{
    constexpr int at = DEC_RESP_VALUE;
    if (!d.has(at, 1))
        return;
    d.put("port:         %d\n", d.u8(at));
    if (!d.has(at + 1, 1))
        return;
    uint8_t s = d.u8(at + 1);
    if (cable_status(s))
        d.put("status:       %s\n", cable_status(s));
    else
        d.put("status:       unrecognized(%d)\n", s);
    // Time and pair results are read only for a completed test. Any other status ends the text
    // here without a truncation note, since s is tested before has() is called.
    if (s != CABLE_COMPLETED || !d.has(at + 2, 4))
        return;
    char text[64];
    calendar_text(d.u32(at + 2), text);
    d.put("timestamp:    %s\n", text);
    constexpr const char *faults[] = {nullptr, nullptr, nullptr, "mismatch", "short", "open"};
    for (int pair = 1; pair <= 4; pair++) {
        // Two bytes per pair, after port, status and the 4-byte time. With the payload at 8, the
        // pairs start at 14, 16, 18 and 20.
        int p = at + 6 + 2 * (pair - 1);
        if (!d.has(p, 2))
            return;
        uint8_t ps = d.u8(p);
        // Tested before the fault table, which has no entry for 2; in the other order a good pair
        // would print as unrecognized.
        if (ps == 2)
            d.put("pair%d:        good\n", pair);
        else if (name_in(faults, ps, nullptr))
            d.put("pair%d:        %s:%d\n", pair, faults[ps], d.u8(p + 1));
        else
            d.put("pair%d:        unrecognized(%02d)\n", pair, ps);
    }
}

// Traffic generator: the port and its 35-byte block.
void vkr_block(rm_dec &d, int at)
{
    constexpr const char *addr_types[] = {"null=0(error)", "notSupported=1(error)", "random", "fixed", "increment"};
    constexpr const char *small_types[] = {"null=0(error)", "notSupported=1(error)", "random", "fixed"};
    constexpr const char *count_types[] = {"null=0(error)", "notSupported=1(error)", "continuous", "fixed"};
    constexpr const char *actions[] = {"null=0(error)", "notSupported=1(error)", "start", "stop", "disable"};
    // Offsets are relative to the start of the block, whose last byte is the action at 34. The
    // fields are checked in rising order without early returns: once one is missing, the later
    // ones fail too and add nothing.
    print_mac_at(d, "da:         ", at, ':');
    if (d.has(at + 6, 1))
        d.put("da type:    %s\n", name_in(addr_types, d.u8(at + 6), "error(>4)"));
    print_mac_at(d, "sa:         ", at + 7, ':');
    if (d.has(at + 13, 1))
        d.put("sa type:    %s\n", name_in(addr_types, d.u8(at + 13), "error(>4)"));
    // Value and type are checked together, here and in the groups below, so a value is not shown
    // without the type that tells how to read it.
    if (d.has(at + 14, 5)) {
        d.put("tag:        0x%02x%02x%02x%02x\n", d.u8(at + 14), d.u8(at + 15), d.u8(at + 16), d.u8(at + 17));
        d.put("tag type:   %s\n", name_in(addr_types, d.u8(at + 18), "error(>4)"));
    }
    if (d.has(at + 19, 3)) {
        d.put("pattern:    0x%02x%02x\n", d.u8(at + 19), d.u8(at + 20));
        d.put("patt type:  %s\n", name_in(small_types, d.u8(at + 21), "error(>3)"));
    }
    if (d.has(at + 22, 3)) {
        d.put("size:       0x%02x%02x\n", d.u8(at + 22), d.u8(at + 23));
        d.put("size type:  %s\n", name_in(small_types, d.u8(at + 24), "error(>3)"));
    }
    if (d.has(at + 25, 5)) {
        d.put("count:      0x%02x%02x%02x%02x\n", d.u8(at + 25), d.u8(at + 26), d.u8(at + 27), d.u8(at + 28));
        d.put("count type: %s\n", name_in(count_types, d.u8(at + 29), "error(>3)"));
    }
    if (d.has(at + 30, 5)) {
        d.put("ipg:        0x%02x%02x%02x%02x\n", d.u8(at + 30), d.u8(at + 31), d.u8(at + 32), d.u8(at + 33));
        d.put("action:     %s\n", name_in(actions, d.u8(at + 34), "error(>4)"));
    }
}
void vkr_port(rm_dec &d, int at)
{
    if (d.has(at, 1))
        d.put("port:       %d\n", d.u8(at));
}
void vkr_set_req(rm_dec &d)
{
    vkr_port(d, DEC_REQ_VALUE);
    // Stops when the port was missing. cut is the only sign of that, as vkr_port returns nothing.
    if (!d.cut)
        vkr_block(d, DEC_REQ_VALUE + 1);
}
void vkr_set_resp(rm_dec &d) { vkr_port(d, DEC_RESP_VALUE); }
void vkr_get_req(rm_dec &d) { vkr_port(d, DEC_REQ_VALUE); }
void vkr_get_resp(rm_dec &d)
{
    vkr_port(d, DEC_RESP_VALUE);
    if (!d.cut)
        vkr_block(d, DEC_RESP_VALUE + 1);
}

// I/O metrics.
void io_line(rm_dec &d, int at)
{
    constexpr const char *names[] = {nullptr, nullptr, "off", "on"};
    if (!d.has(at, 1))
        return;
    // A null from a gap in the table and a null from a value past its end both become "invalid" in
    // the next line; passing the null on to the format would be undefined.
    const char *name = name_in(names, d.u8(at), nullptr);
    d.put("state:      %d: %s\n", d.u8(at), name ? name : "invalid");
}
void io_set_req(rm_dec &d) { io_line(d, DEC_REQ_VALUE); }
void io_get_resp(rm_dec &d) { io_line(d, DEC_RESP_VALUE); }

// Loss/gain analysis.
constexpr const char *lga_actions[] = {"null", "notSupported", "inactive", "start", "stop", "inProgress"};
void lga_set_req(rm_dec &d)
{
    if (!d.has(DEC_REQ_VALUE, 4))
        return;
    d.put("interval:   %u\n", d.u32(DEC_REQ_VALUE));
    if (d.has(DEC_REQ_VALUE + 4, 1))
        d.put("action:     %d: %s\n", d.u8(DEC_REQ_VALUE + 4), name_in(lga_actions, d.u8(DEC_REQ_VALUE + 4)));
}
bool lga_request(rm_dec &d, int at)
{
    constexpr const char *names[] = {"lga_mgmt", "lga_recent_co2cpe", "lga_accum_co2cpe", "lga_recent_cpe2co",
                                     "lga_accum_cpe2co"};
    // The result tells lga_get_resp whether the selector byte may be read again; lga_get_req needs
    // only the printed line.
    if (!d.has(at, 1))
        return false;
    d.put("request:    %d: %s\n", d.u8(at), name_in(names, d.u8(at)));
    return true;
}
void lga_get_req(rm_dec &d) { lga_request(d, DEC_REQ_VALUE); }
void lga_get_resp(rm_dec &d)
{
    constexpr int at = DEC_RESP_VALUE;
    if (!lga_request(d, at))
        return;
    // Only selector 0 is followed by the settings decoded below. For other selectors the text
    // names the command that shows the figures.
    if (d.u8(at) != 0) {
        d.put("data: use 'show lga statistics' command\n");
        return;
    }
    if (!d.has(at + 1, 4))
        return;
    d.put("interval:   %u\n", d.u32(at + 1));
    if (!d.has(at + 5, 1))
        return;
    d.put("action:     %d: %s\n", d.u8(at + 5), name_in(lga_actions, d.u8(at + 5)));
    if (d.has(at + 6, 1))
        d.put("testCtr:    %d\n", d.u8(at + 6));
}

// Performance monitor.
constexpr const char *pm_selectors[] = {"null", "notSupported", "coToCpe", "cpeToCo", "cpeTx", "cpeRx"};
constexpr const char *pm_actions[] = {"null", "notSupported", "inactive", "start",   "stop",
                                      "inProgress", "complete", "stopping", "passThru"};
// The two limits say how many entries of the name tables count as valid, so one body can serve
// forms that accept different ranges. They must not exceed the table sizes, because the tables are
// indexed after this test alone.
void pm_settings(rm_dec &d, int at, unsigned selectors, unsigned actions)
{
    if (!d.has(at, 4))
        return;
    d.put("interval:   %u\n", d.u32(at));
    if (!d.has(at + 4, 1))
        return;
    uint8_t sel = d.u8(at + 4);
    d.put("selector:   %d: %s\n", sel, sel < selectors ? pm_selectors[sel] : "invalid");
    if (!d.has(at + 5, 1))
        return;
    uint8_t action = d.u8(at + 5);
    d.put("action:     %d: %s\n", action, action < actions ? pm_actions[action] : "invalid");
    if (d.has(at + 6, 2))
        d.put("mgmtVid:    0x%02x\n", d.u16(at + 6));
}
// A set request may use each name in both tables.
void pm_set_req(rm_dec &d) { pm_settings(d, DEC_REQ_VALUE, std::size(pm_selectors), std::size(pm_actions)); }
bool pm_request(rm_dec &d, int at)
{
    constexpr const char *names[] = {"pm_mgmt", "pm_data_1", "pm_data_2"};
    if (!d.has(at, 1))
        return false;
    d.put("request:    %d: %s\n", d.u8(at), name_in(names, d.u8(at)));
    return true;
}
void pm_get_req(rm_dec &d) { pm_request(d, DEC_REQ_VALUE); }
void pm_get_resp(rm_dec &d)
{
    constexpr int at = DEC_RESP_VALUE;
    if (!pm_request(d, at))
        return;
    // In the get reply only selectors 0 to 3 and actions 0 to 6 are named. Selector 4 therefore
    // prints as "invalid" here, but as "cpeTx" in a set request.
    if (d.u8(at) != 0)
        d.put("data: use 'show pm statistics' command\n");
    else
        pm_settings(d, at + 1, 4, 7);
}

// Module EEPROM: the identification record, then the TLV image after it.
void eep_get_resp(rm_dec &d)
{
    constexpr int at = DEC_RESP_VALUE;
    if (!d.has(at, 5))
        return;
    // The fifth byte is shared: its low seven bits are the upper part of the idc and its top bit
    // is the colour. With id 0x05 and hi 0x81 the idc is 5 + 256 * 1 = 261 and the colour is
    // "blk(1)".
    uint8_t id = d.u8(at), hi = d.u8(at + 4);
    d.put("idc:        %d(0x%02x/0x%02x)\n", id + 256 * (hi & 0x7F), id, hi);
    d.put("portcode1:  %d\n\n", d.u8(at + 1));
    d.put("portcode2:  %d\n\n", d.u8(at + 2));
    d.put("hw_rev:     %d\n", d.u8(at + 3));
    d.put("color:      %s\n", hi & 0x80 ? "blk(1)" : "other(0)");
    print_mac_at(d, "mac1:       ", at + 5, ':');
    print_mac_at(d, "mac2:       ", at + 11, ':');
    // cut is tested first because the address printers return nothing. The serial check also
    // guarantees that the traced length computed below is positive.
    if (d.cut || !d.has(at + 17, static_cast<int>(TLV_SERIAL_SIZE)))
        return;
    // One byte more than the field and zeroed, so the text is terminated even when the serial
    // fills its field completely.
    char serial[TLV_SERIAL_SIZE + 1] = {};
    memcpy(serial, d.b + at + 17, TLV_SERIAL_SIZE);
    d.put("serial_num: %s\n", serial);
    // The reply carries only the start of the image: the rest reads as erased.
    uint8_t image[TLV_IMAGE_SIZE];
    // eeprom_dump_tlv is handed an image buffer without a length, so the whole buffer has to hold
    // defined bytes. Filling comes before the copy, which then overwrites the traced part.
    memset(image, 0xFF, sizeof image);
    // The image starts at the first MAC address, at + 5, so the addresses and the serial printed
    // above are part of it. The copy is capped at the image size, since the frame may be longer.
    size_t traced = static_cast<size_t>(d.n - (at + 5));
    memcpy(image, d.b + at + 5, traced < sizeof image ? traced : sizeof image);
    d.put("Ext/TLV Data:\n");
    // Appends to the same buffer, so the dump becomes part of this frame's single log entry.
    eeprom_dump_tlv(&d.out, image);
}

// The two numbers are the set and get item types that form_of compares with the frame, so they
// must match the protocol. A wrong one does not fail: it makes replies read as requests or the
// reverse.
constexpr item_decoder ir_decoder = {"UserPortIR", 1, 2, false, ir_set_req, ir_reply, nullptr, ir_reply};
constexpr item_decoder acc_decoder = {"AccControl", 5, 6, false, acc_set_req, nullptr, nullptr, acc_get_resp};
constexpr item_decoder lag_decoder = {"LinkAggregation", 7, 8, false, lag_set_req, nullptr, nullptr, lag_get_resp};
constexpr item_decoder flow_decoder = {"FlowCfg",    13,           14,           false,
                                       flow_set_req, flow_set_resp, flow_get_req, flow_get_resp};
constexpr item_decoder tran_decoder = {"VlanTran", 15, 16, false, tran_set_req, nullptr, nullptr, tran_get_resp};
constexpr item_decoder loop_decoder = {"SmartLoopback", 21,           22,           true,
                                       loop_set_req,    loop_set_resp, loop_get_req, loop_get_resp};
constexpr item_decoder cable_decoder = {"CableTest",   23,             24,            true,
                                        cable_set_req, cable_set_resp, cable_get_req, cable_get_resp};
constexpr item_decoder vkr_decoder = {"TrafficGen", 25, 26, false, vkr_set_req, vkr_set_resp, vkr_get_req, vkr_get_resp};
constexpr item_decoder io_decoder = {"Iometrix", 29, 30, false, io_set_req, nullptr, nullptr, io_get_resp};
constexpr item_decoder lga_decoder = {"LossGain", 39, 40, false, lga_set_req, nullptr, lga_get_req, lga_get_resp};
constexpr item_decoder pm_decoder = {"PermMon", 41, 42, false, pm_set_req, nullptr, pm_get_req, pm_get_resp};
// The only entry without a set item; -1 keeps form_of from comparing the type byte of a set frame.
constexpr item_decoder eep_decoder = {"Eeprom", -1, 43, false, nullptr, nullptr, nullptr, eep_get_resp};

// ---- statistics ----------------------------------------------------------------------------------------

// The request's short head and its port; false for a reply.
bool stats_request(rm_dec &d, const char *title)
{
    // Statistics frames are told apart by length alone: 8 traced bytes or fewer are decoded as a
    // request, 9 or more as a reply. Nothing has been printed when this returns false, so the
    // reply head can start with its own title.
    if (d.n > DEC_STATS_REQ_MAX)
        return false;
    d.put("%s Req(%s):\n\n", title, d.loc());
    // Still true when the head is cut short: the frame was handled as a request, and the caller
    // must not go on to decode it as a reply.
    if (!d.has(0, 5))
        return true;
    d.put("seq  cmd  slot len   loc\n");
    d.put("---- ---- ---- ---- ------\n");
    d.put("0x%02x 0x%02x 0x%02x 0x%02x %s\n", d.u8(0), d.u8(1), d.u8(2), d.u8(3), side_word(d.u8(4)));
    if (d.has(5, 1))
        d.put("port:       %d\n", d.u8(5));
    // The port is optional; without it the text ends with the truncation note, but the frame
    // counts as handled.
    return true;
}

bool stats_reply_head(rm_dec &d, const char *title)
{
    d.put("%s Resp(%s):\n\n", title, d.loc());
    // These four bytes are the whole head of a statistics reply, so the data block starts at
    // DEC_STATS_DATA.
    if (!d.has(0, 4))
        return false;
    d.put("seq  cmd  loc\n");
    d.put("---- ---- ----\n");
    d.put("0x%02x 0x%02x 0x%02x\n", d.u8(0), d.u8(1), d.u8(2));
    d.put("port:       %d\n", d.u8(3));
    return true;
}

// The MAC statistics labels, one per field of rm_mac_fields; the octet
// counters print as Hi and Lo words.
constexpr const char *mac_labels[RM_MAC_FIELDS] = {
    "TxOctets",        "TxUnicastPkts",     "TxMulticastPkts",     "TxBroadcastPkts",  "TxPausePkts",
    "TxLostPkts",      "TxDeferred",        "TxSingleCollision",   "TxMultipleCollision", "TxLateCollision",
    "TxExcessiveCollision", "RxOctets",     "RxUnicastPkts",       "RxMulticastPkts",  "RxBroadcastPkts",
    "RxPausePkts",     "RxLostPkts",        "RxFCSErrs",           "RxAlignmentErrs",  "RxUndersize",
    "RxOversize",      "RxJabbers",         "FullDuplex",          "Promiscuous",      "MACEnabled",
    "TxEnabled",       "MulticastRxEnabled", "UnicastAddr",        "TxCollision",
};

// Joins label, suffix and colon first, so that the padding to 24 columns applies to the whole and
// the values line up.
void print_label(rm_dec &d, int valid, const char *label, const char *suffix)
{
    char text[48];
    snprintf(text, sizeof text, "%s%s:", label, suffix);
    d.put("(%d)%-24s", valid, text);
}

// The kept GET 26 mask: decoders run on the poller thread only.
uint64_t hc_kept_mask;

}  // namespace

void rm_decode_stats(element *slot, const uint8_t *frame, int length)
{
    rm_dec d(slot, frame, length);
    // The order matters: stats_request must decline the frame before the reply head prints its
    // title. Either a handled request or a cut reply head ends the decoding.
    if (stats_request(d, "GetMacStats") || !stats_reply_head(d, "GetMacStats"))
        return;
    const int base = DEC_STATS_DATA;
    if (!d.has(base, 4))
        return;
    // One bit per field tells whether its value is valid. Invalid fields are still printed, with
    // "(0)" in front.
    uint32_t mask = d.u32(base);
    d.put("(x)%-24s%08x\n", "Valid:", mask);
    for (int i = 0; i < RM_MAC_FIELDS; i++) {
        // rm_mac_fields gives the offset, width and valid bit, and mac_labels the name, by the
        // same index. Adding or moving a field means changing both. A label list that is too short
        // still compiles and leaves null labels at its end.
        const rm_counter &c = rm_mac_fields[i];
        int at = base + c.at;
        // Checked against the width from the table, which is also what selects the read below. The
        // first field that was not traced ends the list.
        if (!d.has(at, c.width))
            return;
        int valid = static_cast<int>((mask >> c.valid_bit) & 1);
        // Widths 1, 6 and 8 have their own cases. Anything else is read as a 32-bit word, so a
        // field of a new width needs a case of its own.
        switch (c.width) {
        case 8:
            print_label(d, valid, mac_labels[i], "Hi");
            d.put("%08x (%u)\n", d.u32(at), d.u32(at));
            print_label(d, valid, mac_labels[i], "Lo");
            d.put("%08x (%u)\n", d.u32(at + 4), d.u32(at + 4));
            break;
        case 1:
            print_label(d, valid, mac_labels[i], "");
            d.put("%d\n", d.u8(at));
            break;
        case 6:
            print_label(d, valid, mac_labels[i], "");
            print_mac_at(d, "", at, '-');
            break;
        default:
            print_label(d, valid, mac_labels[i], "");
            d.put("%08x (%u)\n", d.u32(at), d.u32(at));
            break;
        }
    }
}

void rm_decode_hc_stats(element *slot, const uint8_t *frame, int length)
{
    rm_dec d(slot, frame, length);
    if (!d.has(0, 2))
        return;
    // One decoder serves both commands. They differ in the title, the counter table, the mask bits
    // and in whether the frame carries the mask.
    bool first = d.u8(1) == RM_CMD_GET_HC_STATS1;
    if (!first && d.u8(1) != RM_CMD_GET_HC_STATS2)
        return;
    char title[16];
    snprintf(title, sizeof title, "GetHCStats%d", first ? 1 : 2);
    // The title is printed by whichever of the two calls accepts the frame, so it must be built
    // before them.
    if (stats_request(d, title) || !stats_reply_head(d, title))
        return;
    int at = DEC_STATS_DATA;
    if (first) {
        if (!d.has(at, 8))
            return;
        // Kept for the second reply, which carries no mask. There is a single value for all slots,
        // so the flags of a GET 27 reply match only when the GET 26 reply of the same slot was the
        // last one decoded.
        hc_kept_mask = d.u64(at);
        d.put("(x)%-24s%08x%08x\n", "valid:", d.u32(at), d.u32(at + 4));
        // Skips the mask, so the counters start at 12 in the first reply but at 4 in the second.
        at += 8;
    }
    const rm_counter *counters = first ? rm_hc1_counters : rm_hc2_counters;
    for (int k = 1; k <= RM_HC_COUNTERS; k++, at += 8) {
        if (!d.has(at, 8))
            return;
        // GET 26's counters own mask bits 63-40, GET 27's the 24 below.
        int bit = first ? 64 - k : 40 - k;
        // Counter k = 1 uses bit 63 in the first reply and bit 39 in the second; k = 24 uses bits
        // 40 and 16.
        int valid = static_cast<int>((hc_kept_mask >> bit) & 1);
        char label[40];
        snprintf(label, sizeof label, "%s:", counters[k - 1].name);
        d.put("(%d)%-24s%08x%08x (%ju)\n", valid, label, d.u32(at), d.u32(at + 4),
              static_cast<uintmax_t>(d.u64(at)));
    }
}

// After this, the counters of a GET 27 reply print as not valid until another GET 26 reply brings
// a new mask.
void rm_decode_forget_hc_mask(void) { hc_kept_mask = 0; }

void rm_decode_flow_counters(element *slot, const uint8_t *frame, int length)
{
    constexpr uint8_t get_type = 38;
    constexpr int req_row = 3, resp_row = 16;
    rm_dec d(slot, frame, length);
    if (!d.has(0, 5) || d.u8(1) != RM_CMD_TLV_GET)
        return;
    // Byte 4 is the item type in a reply but the location in a request, the same test that form_of
    // makes for get frames.
    bool reply = d.u8(4) == get_type;
    d.put("GetFlowCfgCtr %s(%s):\n\n", reply ? "Resp" : "Req", d.loc());
    if (!reply) {
        if (!request_head(d))
            return;
        d.put("flow    vid     pri\n");
        d.put("---- ----------- ---\n");
        // The request's item length holds just the rows of VID and priority. A length of 6 gives
        // two rows, at offsets 7 and 10.
        int rows = d.u8(6) / req_row;
        for (int i = 0; i < rows; i++) {
            int at = DEC_REQ_VALUE + req_row * i;
            if (!d.has(at, req_row))
                return;
            unsigned vid = d.u16(at);
            d.put(" %2d  0x%03x(%4d)  %d\n", i + 1, vid, vid, d.u8(at + 2));
        }
        return;
    }
    // The two bytes of valid flags lie ahead of the rows, so the first row starts at 10.
    if (!reply_head(d) || !d.has(DEC_RESP_VALUE, 2))
        return;
    d.put("Valid flags:  0x%04x\n", d.u16(DEC_RESP_VALUE));
    d.put("flow    Rx Frames        Rx Octets\n");
    d.put("---- ---------------- ----------------\n");
    // The item length also counts the error, location and two flag bytes, hence the 4. A length of
    // 36 gives (36 - 4) / 16 = 2 rows, the second at 26.
    int rows = d.u8(5) >= 4 ? (d.u8(5) - 4) / resp_row : 0;
    for (int i = 0; i < rows; i++) {
        int at = DEC_RESP_VALUE + 2 + resp_row * i;
        if (!d.has(at, resp_row))
            return;
        d.put(" %2d  %16ju %16ju\n", i + 1, static_cast<uintmax_t>(d.u64(at)), static_cast<uintmax_t>(d.u64(at + 8)));
    }
}

// ---- configuration items ------------------------------------------------------------------------------

void rm_decode_user_port_ir(element *slot, const uint8_t *frame, int length)
{
    run_item(slot, frame, length, ir_decoder);
}
void rm_decode_vlan_acc_control(element *slot, const uint8_t *frame, int length)
{
    run_item(slot, frame, length, acc_decoder);
}
void rm_decode_link_aggr(element *slot, const uint8_t *frame, int length)
{
    run_item(slot, frame, length, lag_decoder);
}
void rm_decode_flow_cfg(element *slot, const uint8_t *frame, int length)
{
    run_item(slot, frame, length, flow_decoder);
}
void rm_decode_vlan_tran(element *slot, const uint8_t *frame, int length)
{
    run_item(slot, frame, length, tran_decoder);
}
void rm_decode_smart_loopback(element *slot, const uint8_t *frame, int length)
{
    run_item(slot, frame, length, loop_decoder);
}
void rm_decode_cable_test(element *slot, const uint8_t *frame, int length)
{
    run_item(slot, frame, length, cable_decoder);
}
void rm_decode_vkr(element *slot, const uint8_t *frame, int length) { run_item(slot, frame, length, vkr_decoder); }
void rm_decode_iometrix(element *slot, const uint8_t *frame, int length)
{
    run_item(slot, frame, length, io_decoder);
}
void rm_decode_loss_gain(element *slot, const uint8_t *frame, int length)
{
    run_item(slot, frame, length, lga_decoder);
}
void rm_decode_perf_mon(element *slot, const uint8_t *frame, int length)
{
    run_item(slot, frame, length, pm_decoder);
}
void rm_decode_eep(element *slot, const uint8_t *frame, int length) { run_item(slot, frame, length, eep_decoder); }

void rm_decode_cos_dscp_prio(element *slot, const uint8_t *frame, int length)
{
    rm_dec d(slot, frame, length);
    // Six bytes reach the item type of a set request at offset 5. The head functions check the one
    // or two further bytes they print.
    if (!d.has(0, 6))
        return;
    if (d.u8(1) == RM_CMD_TLV_SET) {
        bool request = d.u8(5) == COS_SET_DSCP;
        d.put("SetDscpCosPrio %s(%s):\n\n", request ? "Req" : "Resp", d.loc());
        // A set reply ends after its head; only the request carries the tables.
        if (!(request ? request_head(d) : reply_head(d)) || !request)
            return;
        dscp_table(d, DEC_REQ_VALUE);
        // The tag-priority item follows the DSCP item in the same frame.
        int second = DEC_REQ_VALUE + 1 + DSCP_ROWS * DSCP_ROW;
        // cut means that the DSCP table was incomplete, so the second item cannot have been traced
        // either.
        if (d.cut || !d.has(second, 3))
            return;
        d.put("CosPrio tlvCmd:     0x%02x\n", d.u8(second));
        d.put("CosPrio tlvLen:     0x%02x\n", d.u8(second + 1));
        d.put("CosPrio enable:     %d\n", d.u8(second + 2));
        // Skips the type, length and enable bytes printed above, so the first priority row is at
        // 32.
        prio_rows(d, second + 3);
        return;
    }
    if (d.u8(1) != RM_CMD_TLV_GET)
        return;
    uint8_t item = d.u8(4);
    // A get request ends here too unless its location byte happens to equal one of the two types,
    // because byte 4 of a request is the location.
    if (item != COS_GET_DSCP && item != COS_GET_PRIO) {
        d.put("Unrecognized message\n");
        return;
    }
    if (!reply_head(d))
        return;
    if (item == COS_GET_DSCP) {
        d.put("GetCosDscp Resp(%s):\n\n", d.loc());
        dscp_table(d, DEC_RESP_VALUE);
        return;
    }
    d.put("GetCosPrio Resp(%s):\n\n", d.loc());
    if (!d.has(DEC_RESP_VALUE, 1))
        return;
    d.put("CosPrio enable:     %d\n", d.u8(DEC_RESP_VALUE));
    prio_rows(d, DEC_RESP_VALUE + 1);
}

// ---- configuration block --------------------------------------------------------------------------------

namespace {

constexpr int BLK_PORTS = 4;
// One copy of the configuration: a slot item followed by four port items. A request holds two such
// copies back to back.
constexpr int BLK_HALF = RM_SLOT_CFG_SIZE + BLK_PORTS * RM_PORT_CFG_SIZE;
// Compared with the one-byte length field of the frame, so the sum must stay within 255. If the
// item sizes grew past that, the value would be cut to its low byte and no longer describe the
// block.
constexpr uint8_t BLK_REQ_LEN = 2 * BLK_HALF + 1;
constexpr uint8_t BLK_REPLY_CMD = 136;

using blk_cell = const char *(*)(const uint8_t *item, char (&cell)[16]);

const char *cell_num(int v, char (&cell)[16])
{
    // Seven characters wide, like the fixed words in the row tables, so the four port columns stay
    // aligned.
    snprintf(cell, sizeof cell, "%7d", v);
    return cell;
}

const char *pick(bool set, const char *yes, const char *no) { return set ? yes : no; }

// One printed line of the port table: a label and the function that renders the value of a single
// port item.
struct blk_row {
    const char *label;
    // Returns either a fixed word or the cell buffer passed in, so the result is valid only as
    // long as that buffer.
    blk_cell cell;
};

bool fbit(const uint8_t *item, int at, int bit) { return (item[at] >> bit) & 1; }

constexpr blk_row blk_common_rows[] = {
    {"cmd:           ",
     [](const uint8_t *p, char (&c)[16]) -> const char * {
         // Returning the buffer would give the lambda the return type char *, and it would then
         // not convert to blk_cell; that is why const char * is spelled out.
         snprintf(c, sizeof c, "   0x%02x", p[RM_CFG_TYPE]);
         return c;
     }},
    {"len:           ", [](const uint8_t *p, char (&c)[16]) { return cell_num(p[RM_CFG_LENGTH], c); }},
    {"version:       ", [](const uint8_t *p, char (&c)[16]) { return cell_num(p[RM_CFG_VER], c); }},
    {"slot_num:      ", [](const uint8_t *p, char (&c)[16]) { return cell_num(p[RM_CFG_SLOT], c); }},
    {"type:          ", [](const uint8_t *p, char (&)[16]) { return pick(p[RM_CFG_ROLE] != 0, "    CPE", "     CO"); }},
    {"port_num:      ", [](const uint8_t *p, char (&c)[16]) { return cell_num(p[RM_CFG_PORT], c); }},
    {"enabled:       ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 6, 7), " enable", "disable"); }},
    {"flow_ctrl:     ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 6, 3), " enable", "disable"); }},
    {"duplex:        ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 6, 2), "   full", "   half"); }},
    {"mdi:           ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 6, 0), "    mdi", "   mdix"); }},
    {"speed:         ",
     [](const uint8_t *p, char (&)[16]) -> const char * {
         // The speed byte indexes this table directly, and a value above 2 prints as "invalid".
         constexpr const char *speeds[] = {" 10Mbps", "100Mbps", "  1Gbps"};
         return name_in(speeds, p[9], "invalid");
     }},
    {"aneg_tmr:      ", [](const uint8_t *p, char (&c)[16]) { return cell_num(p[10], c); }},
    {"aneg:          ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 11, 7), "     on", "    off"); }},
    {"ad flow:       ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 11, 6), "    yes", "     no"); }},
    {"ad 1gigfull:   ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 11, 5), "    yes", "     no"); }},
    {"ad 1gighalf:   ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 11, 4), "    yes", "     no"); }},
    {"ad 100Mfull:   ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 11, 3), "    yes", "     no"); }},
    {"ad 100Mhalf:   ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 11, 2), "    yes", "     no"); }},
    {"ad 10Mfull:    ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 11, 1), "    yes", "     no"); }},
    {"ad 10Mhalf:    ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 11, 0), "    yes", "     no"); }},
};
constexpr blk_row blk_t1e1_rows[] = {
    {"encoding:      ", [](const uint8_t *p, char (&)[16]) { return pick(fbit(p, 13, 7), "    ami", "b8z/hdb"); }},
    {"cable_len:     ",
     [](const uint8_t *p, char (&)[16]) { return pick((p[13] & 0x07) == 0, " len133", "len266>"); }},
};
constexpr blk_row blk_vlan_rows[] = {
    {"vtag action:   ",
     [](const uint8_t *p, char (&)[16]) { return p[12] == 2 ? "    add" : p[12] == 3 ? " remove" : "   none"; }},
};

template <size_t N>
void blk_rows(rm_dec &d, const blk_row (&rows)[N], int at)
{
    for (const blk_row &r : rows) {
        // Each port has its own buffer, since the four results are printed together and a shared
        // one would show the last port's number in all columns. The buffers must stay in scope
        // until put() below has run.
        char c[BLK_PORTS][16];
        const char *v[BLK_PORTS];
        for (int i = 0; i < BLK_PORTS; i++)
            v[i] = r.cell(d.b + at + RM_PORT_CFG_SIZE * i, c[i]);
        d.put("%s%s %s %s %s\n", r.label, v[0], v[1], v[2], v[3]);
    }
}

void blk_copy(rm_dec &d, int at)
{
    // The slot item is checked on its own, so it is still printed when the port items after it
    // were cut off.
    if (!d.has(at, RM_SLOT_CFG_SIZE))
        return;
    d.put("SlotTlv:\n\n");
    rm_print_slot_item_lines(d.b + at, true, &d.out);
    int ports = at + RM_SLOT_CFG_SIZE;
    // Covers all four port items at once; the row functions read them without further checks.
    if (!d.has(ports, BLK_PORTS * RM_PORT_CFG_SIZE))
        return;
    d.put("\nPortTlv's:\n\n");
    blk_rows(d, blk_common_rows, ports);
    // The extra rows depend on the kind of the slot the frame was traced on, not on anything in
    // the frame. A kind other than these two gets the common rows alone.
    rm_port_item_kind kind = rm_port_item_kind_of(d.slot);
    if (kind == RM_PORT_ITEM_T1E1)
        blk_rows(d, blk_t1e1_rows, ports);
    else if (kind == RM_PORT_ITEM_VLAN)
        blk_rows(d, blk_vlan_rows, ports);
    const uint8_t *p = d.b + ports;
    // Printed outside the row tables because the value is a 32-bit unsigned word, while cell_num
    // takes an int.
    d.put("threshold:     %7u %7u %7u %7u\n", get_be32(p + 16), get_be32(p + RM_PORT_CFG_SIZE + 16),
          get_be32(p + 2 * RM_PORT_CFG_SIZE + 16), get_be32(p + 3 * RM_PORT_CFG_SIZE + 16));
}

}  // namespace

void rm_decode_blk_cfg(element *slot, const uint8_t *frame, int length)
{
    rm_dec d(slot, frame, length);
    // Tested directly rather than with has(), so a frame too short to be recognized leaves no text
    // and logs nothing.
    if (d.n < 4)
        return;
    // Only a set request with exactly the length of two full copies is decoded; any other length
    // is ignored.
    if (d.u8(1) == RM_CMD_SLOT_CFG && d.u8(3) == BLK_REQ_LEN) {
        blk_copy(d, 4);
        // When the first copy ran out of bytes, the second lies wholly beyond the trace and is
        // skipped.
        if (!d.cut)
            blk_copy(d, 4 + BLK_HALF);
    } else if (d.u8(1) == BLK_REPLY_CMD && d.u8(2) == RM_CFG_ITEM_SLOT) {
        // In this reply the slot item follows seq and cmd directly, so byte 2 is already the
        // item's type and the copy starts there.
        blk_copy(d, 2);
    }
}

// ---- talk ---------------------------------------------------------------------------------------------

void rm_decode_talk(element *slot, const uint8_t *frame, int length)
{
    rm_dec d(slot, frame, length);
    if (!d.has(0, 4))
        return;
    // A length byte of 2 is taken as the mark of a request; any other value is decoded as a reply.
    bool request = d.u8(3) == 2;
    d.put("GetTalkToMe %s(%s):\n\n", request ? "Req" : "Resp", d.loc());
    d.put("seq:        0x%02x\n", d.u8(0));
    d.put("cmd:        0x%02x\n", d.u8(1));
    if (request) {
        d.put("slot:       %d\n", d.u8(2));
        d.put("len:        %d\n", d.u8(3));
        if (d.has(4, 1))
            d.put("loc:        %d\n", d.u8(4));
        return;
    }
    d.put("err:        %d\n", d.u8(2));
    d.put("len:        %d\n", d.u8(3));
    // The items fill the reply's length; a checksum byte may follow.
    int end = 4 + d.u8(3) < d.n ? 4 + d.u8(3) : d.n;
    // The step is the item's own length plus its two-byte head. It is at least 2, so the loop ends
    // even on zero lengths. The increment reads the length byte again, which is covered by the
    // check at the top of the body.
    for (int i = 4; i < end; i += d.u8(i + 1) + 2) {
        if (!d.has(i, 2))
            return;
        uint8_t type = d.u8(i), len = d.u8(i + 1);
        switch (type) {
        case 2:
        case 14:
            d.put("tlvCmd:     %d: %s\n", type, type == 2 ? "GetUserPortIR" : "GetFlowCfgTable");
            d.put("tlvLen:     %d\n", len);
            // A miss here leaves the switch with cut set, and the test after the switch then ends
            // the loop.
            if (d.has(i + 2, 1))
                d.put("loc:        %d\n", d.u8(i + 2));
            break;
        case 5:
            d.put("tlvCmd:     %d: SetVlanAccControl delayed result\n", type);
            d.put("tlvLen:     %d\n", len);
            if (!d.has(i + 2, 2))
                return;
            d.put("err:        %d: %s\n", d.u8(i + 2), d.u8(i + 2) == 0 ? "success" : "error");
            d.put("loc:        %d\n", d.u8(i + 3));
            break;
        case 10: {
            d.put("tlvCmd:     %d: GetDebugCli\n", type);
            d.put("tlvLen:     %d\n", len);
            if (!d.has(i + 2, 2))
                return;
            d.put("status:     %d: %s\n", d.u8(i + 2), d.u8(i + 2) == 0 ? "done" : "moreData");
            d.put("loc:        %d\n", d.u8(i + 3));
            // The item length includes the status and location bytes, so the text is 2 shorter; a
            // length below 2 means no text.
            int want = len >= 2 ? len - 2 : 0;
            // Not negative, because the check above reached i + 4. That matters for the precision
            // below: printf treats a negative one as absent and would read on until a zero byte.
            int traced = d.n - (i + 4);
            int take = want < traced ? want : traced;
            d.put("string:     %.*s\n", take, reinterpret_cast<const char *>(d.b + i + 4));
            // Adds the truncation note after the partial text and sets cut, which ends the loop.
            if (want > traced)
                d.has(i + 4, want);
            break;
        }
        default:
            d.put("NskDnload response or unrecognized Talk_to_me tlv\n");
            break;
        }
        // Continuing after a miss would be pointless, as later items lie even further past the
        // traced bytes.
        if (d.cut)
            return;
    }
}

// ---- dispatch -------------------------------------------------------------------------------------------

void rm_decode(element *e, uint32_t category, const uint8_t *bytes, int n)
{
    // Guards the decoders, which use the slot and frame pointers without testing them.
    if (!e || !bytes || n <= 0)
        return;
    const uint8_t *rm = get_rm(e);
    // While tracing is suppressed for the module, its frames are decoded only if the object word
    // has the poll bit set. An element for which get_rm returns null skips this test and is
    // decoded.
    if (rm && rm_has_state(rm, RM_STATE_TRACE_SUPPRESS) && !(rm_trace_objects(rm) & RM_DEC_POLL))
        return;
    using decoder = void (*)(element *, const uint8_t *, int);
    struct route {
        uint32_t category;
        decoder fn;
    };
    // Categories are compared as whole values, not as bit sets. That is why the class-of-service
    // decoder is listed three times: for 0x80000, for 0x100000 and for both bits together,
    // 0x180000. Other combinations match no entry.
    static constexpr route routes[] = {
        {0x400, rm_decode_blk_cfg},
        {0x1000, rm_decode_loss_gain},
        {0x2000, rm_decode_perf_mon},
        {0x4000, rm_decode_user_port_ir},
        {0x8000, rm_decode_vlan_acc_control},
        {0x10000, rm_decode_link_aggr},
        {0x20000, rm_decode_flow_cfg},
        {0x40000, rm_decode_vlan_tran},
        {0x80000, rm_decode_cos_dscp_prio},
        {0x100000, rm_decode_cos_dscp_prio},
        {0x180000, rm_decode_cos_dscp_prio},
        {0x200000, rm_decode_smart_loopback},
        {0x400000, rm_decode_cable_test},
        {0x800000, rm_decode_vkr},
        {0x1000000, rm_decode_iometrix},
        {0x2000000, rm_decode_hc_stats},
        {0x4000000, rm_decode_stats},
        {0x10000000, rm_decode_flow_counters},
        {0x20000000, rm_decode_eep},
        {0x40000000, rm_decode_talk},
    };
    for (const route &r : routes)
        if (r.category == category) {
            r.fn(e, bytes, n);
            // At most one decoder runs per frame. A category without an entry falls out of the
            // loop and logs nothing.
            return;
        }
}
