// The remote-management frame transport: request frames written to the
// module's controller, replies polled from its reply window, the one-byte
// handshake register through which the two hand the areas to each other,
// and the senders every remote-managed driver calls.
//
// All I2C goes through generic_i2c on the element the sender acts for; a
// remote element carries its local module's bus fields, so its frames
// travel over the local module's devices.  It only changes the side byte,
// the sequence counter (its local module's) and the try budget.
//
// Replies are outside input: a length byte is never trusted beyond the
// bytes read or the caller's room, and such a reply counts as a failed try.
#include "sbtd/slots/rm/rm.h"

#include "libhearth/clock.h"
#include "sbtd/core/seams.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

// Shared by all elements and senders: each reply read overwrites last_reply_len and each
// successful register read overwrites hs_read, so both hold meaning only right after the call that
// set them.
rm_transport_state rm_transport;

namespace {

// Devices and offsets of the controller.
constexpr uint32_t RM_DEV_REQUEST = 0x58;    // request window, written from offset 0
constexpr uint32_t RM_DEV_REPLY = 0x59;      // status block at 0, reply from 50
constexpr int32_t RM_REPLY_OFFSET = 50;
constexpr int32_t RM_STATUS_OFFSET = 0;
constexpr int32_t RM_HS_REGISTER = 250;      // on the module's own device
constexpr uint8_t RM_HS_BITS = RM_HS_CMD | RM_HS_RESP | RM_HS_STAT | RM_HS_CALL_ME;

// Budgets: reply polls, each after a 20 ms sleep.
constexpr unsigned RM_POLL_MS = 20;
// Every try sleeps 20 ms first, so 30 tries are at least 600 ms of waiting, 60 are 1.2 s and 90
// are 1.8 s, with the bus time on top.
constexpr int RM_TRIES_LOCAL = 30;
constexpr int RM_TRIES_REMOTE = 60;
constexpr int RM_TRIES_CFG_LOCAL = 60;      // command 129
constexpr int RM_TRIES_CFG_REMOTE = 90;
constexpr int RM_TRIES_TLV = 30;            // TLV and TLV-module download, either side
constexpr int RM_OWNERSHIP_ASKS = 3;
// An attempt is a whole exchange with its own poll budget, so a set to a local module may sleep 2
// x 600 ms in its polls and a configuration read 7 x 600 ms; remote modules take twice that.
constexpr int RM_SET_ATTEMPTS = 2;
constexpr int RM_GET_CFG_ATTEMPTS = 7;

// Call-site numbers of the handshake lines.
constexpr int RM_SITE_STALE = 1;
constexpr int RM_SITE_CMD = 3;
constexpr int RM_SITE_HANDOVER = 4;
constexpr int RM_SITE_RESP = 5;
constexpr int RM_SITE_RESP_DONE = 6;
constexpr int RM_SITE_TLV_RESP = 7;
constexpr int RM_SITE_TLV_RESP_DONE = 9;
constexpr int RM_SITE_READ_CMD = 10;
constexpr int RM_SITE_STATUS = 11;

// The length checks in the senders are all measured against this size; a change here moves the
// largest payload each of them accepts.
constexpr int RM_FRAME_BUF = 256;           // request and reply buffers
constexpr int RM_NACK_LEN = 7;              // NACK and general NACK replies
constexpr int RM_SHORT_REPLY = 4;           // ACK and set ACK checked over 4 bytes

// Reply bytes.
constexpr int RM_R_STATUS = 2;              // TLV and TLV-download replies
// Byte 3 is the code in a refusal but the length in other replies, so the command byte must be
// looked at before byte 3 is used.
constexpr int RM_R_NACK_CODE = 3;
constexpr int RM_R_DATA1 = 4;
constexpr int RM_R_DATA2 = 5;
constexpr int RM_R_NACK_CKSUM = 6;

// The flag lies just past the summed bytes, so the checksum says nothing about it and it is tested
// on its own.
constexpr uint8_t RM_LOC_STATUS_FILLED = 49;  // status block: 0 = not filled
constexpr int RM_LOC_STATUS_SUMMED = 49;      // bytes 0-48 sum to 0xFF

const char *rm_name(const element *e) { return e->loc.text; }

// Bytes between a frame and a caller's buffer, which for none may be null.
void rm_copy(uint8_t *to, const uint8_t *from, int n)
{
    if (n > 0)
        memcpy(to, from, static_cast<size_t>(n));
}

const char *rm_side_text(const element *e) { return isRemote(e) ? "remote" : "local"; }
uint8_t rm_side(const element *e) { return isRemote(e) ? RM_SIDE_REMOTE : RM_SIDE_LOCAL; }

int rm_i2c(element *e, bool write, uint32_t dev, int32_t offset, uint8_t *buf, int len)
{
    // The length is cast to unsigned here, so a negative one has to be turned away by the caller.
    // The result is the byte count on success, which is why callers compare it with the length
    // they asked for.
    i2c_cmd c = {write ? I2C_F_WRITE : 0, dev, offset, static_cast<uint32_t>(len), TARGET_BACKPLANE, buf};
    return generic_i2c(e, &c);
}

// The rm block that holds the sequence counter: the local module's.
uint8_t *rm_seq_block(element *e)
{
    // Modules reached through one local module share its controller, so they must draw from one
    // counter. If the local module is not found or has no context, the element's own block serves
    // instead.
    element *local = rm_local_module(e);
    uint8_t *rm = local ? get_rm(local) : nullptr;
    return rm ? rm : get_rm(e);
}

uint8_t rm_next_seq(element *e)
{
    uint8_t *rm = rm_seq_block(e);
    // With no block to keep a counter in, the frame goes out as number 1.
    if (!rm)
        return 1;
    // 0 is never sent: 255 is followed by 1.
    rm[RM_SEQ] = static_cast<uint8_t>(rm[RM_SEQ] == 255 ? 1 : rm[RM_SEQ] + 1);
    return rm[RM_SEQ];
}

uint8_t rm_slot_byte(const element *e)
{
    // The number kept in the context wins; without a context the element id, cut to 8 bits, takes
    // its place.
    const uint8_t *rm = get_rm(e);
    return rm ? rm[RM_SLOT_NUMBER] : static_cast<uint8_t>(e->id);
}

bool rm_cksum_on(const element *e)
{
    // Governs the checking of replies alone. Requests get their checksum from rm_x_write whether
    // this feature is set or not.
    const uint8_t *rm = get_rm(e);
    return rm && rm_has_feature(rm, RM_FEAT_CKSUM);
}

// The hook when the handshake is in use, else none.
rm_hs_fn rm_hs_active(const element *e)
{
    const uint8_t *rm = get_rm(e);
    // A null result makes rm_wait_ownership and rm_clear_hs succeed at once, so the senders run
    // the same steps with or without a handshake.
    if (!rm || !rm_has_feature(rm, RM_FEAT_HS))
        return nullptr;
    return rm_handshake_hook(e);
}

const char *rm_hs_name(uint8_t v, uint8_t bit)
{
    if (!(v & bit))
        return "";
    // The callers pass one bit at a time and join the four results, so bits that are not set add
    // an empty string to the line.
    switch (bit) {
    case RM_HS_CMD:
        return " CMD";
    case RM_HS_RESP:
        return " RESP";
    case RM_HS_STAT:
        return " STAT";
    default:
        return " CALL_ME";
    }
}

void rm_record_high_water(element *e, const char *fn, rm_sender sender, int used, int limit)
{
    int side = isRemote(e) ? 1 : 0;
    // The mark is kept per sender and side, not per module, and a line is logged only when it
    // rises. An exchange that runs out of tries records its full budget.
    if (used <= rm_transport.high_water[sender][side])
        return;
    rm_transport.high_water[sender][side] = used;
    sbmlog(LOG_DEBUG, nullptr, "%s (%s): new %s hw %d/%d\n", fn, rm_name(e), rm_side_text(e), used, limit);
}

// ---- one exchange ----------------------------------------------------------------------

enum rm_verdict {
    RM_REPLY_IGNORE,  // stale or failed: counts the try, polling goes on
    RM_REPLY_ACCEPT,
    RM_REPLY_NACK,    // ends the polling as a refusal (the configuration read)
};

// Senders turn these into their own log lines and return values; just the configuration read can
// end in RM_X_NACK, as no other acceptance test gives that verdict.
enum rm_outcome {
    RM_X_DONE,
    RM_X_FAILED,      // before the reply polls; logged
    RM_X_NO_CMD,      // CMD ownership refused; the sender logs its text
    RM_X_NO_RESP,     // RESP never owned
    RM_X_TIMEOUT,     // no acceptable reply within the budget
    RM_X_NACK,
};

struct rm_exchange;
using rm_accept_fn = rm_verdict (*)(rm_exchange &x);

// One request and its replies, taken through rm_x_own, rm_x_write and rm_x_poll in that order. A
// retry starts from a new one, so the number, the try count and the reply bytes of the last
// attempt do not carry over.
struct rm_exchange {
    element *e;
    const char *fn;                 // the sender, for the log lines
    rm_sender sender;
    uint32_t category;              // trace category of its frames
    // The TLV and TLV-module senders and rm_message hand over CMD alone; the others hand over CMD
    // and RESP together.
    uint8_t handover;               // bits handed over after the write
    int tries;
    int resp_site, resp_done_site;
    int reply_len;                  // bytes read per try
    rm_accept_fn accept;
    int room;                       // the caller's buffer, for the acceptance tests
    // What happened.
    uint8_t seq = 0, cmd = 0;
    uint8_t frame[RM_FRAME_BUF] = {};
    uint8_t reply[RM_FRAME_BUF] = {};
    // Also 0 after a read that failed outright, and below the wanted length after a short one. The
    // acceptance tests measure claimed lengths against it.
    int reply_read = 0;             // bytes of the last reply read (0: none yet)
    int tries_used = 0;
    // Starts out true when no handshake is in use, so the polls then go straight to reading.
    bool resp_owned = false;
};

rm_exchange rm_x_init(element *e, const char *fn, rm_sender sender, uint32_t category, uint8_t handover,
                      int tries, int reply_len, rm_accept_fn accept, int room)
{
    // The site numbers given here suit most senders; the TLV and TLV-module senders overwrite both
    // before the exchange starts.
    rm_exchange x{.e = e, .fn = fn, .sender = sender, .category = category, .handover = handover, .tries = tries,
                  .resp_site = RM_SITE_RESP, .resp_done_site = RM_SITE_RESP_DONE, .reply_len = reply_len,
                  .accept = accept, .room = room};
    return x;
}

// Steps before the write: a stale reply handed back, CMD ownership.
rm_outcome rm_x_own(rm_exchange &x, bool log_stale)
{
    if (rm_hs_fn hook = rm_hs_active(x.e)) {
        // The hook answers 0 when the asked bits are held, so this is the case where a reply of an
        // earlier exchange was never handed back.
        if (hook(x.e, RM_HS_READ, RM_HS_RESP, x.fn, RM_SITE_STALE) == 0) {
            if (log_stale)
                sbmlog(LOG_DEBUG, nullptr, "%s(%s): NM has RESP ownership, clearing (%d)\n", x.fn, rm_name(x.e),
                       rm_transport.hs_read);
            // Must come before the request. If RESP stayed here, the first poll would take it for
            // the new reply's ownership and spend tries on the old bytes. A failure is logged by
            // rm_clear_hs and does not stop the exchange.
            rm_clear_hs(x.e, RM_HS_RESP, x.fn, RM_SITE_STALE);
        }
    }
    return rm_wait_ownership(x.e, RM_HS_CMD, x.fn, RM_SITE_CMD) == 0 ? RM_X_DONE : RM_X_NO_CMD;
}

// Takes the sequence number, frames the body ([seq][body][checksum], the
// checksum left out for a download code packet, one 0x00 after it for a
// command), traces and writes it, and hands the areas over.
rm_outcome rm_x_write(rm_exchange &x, const uint8_t *body, int n, bool checksum, bool trailing_zero)
{
    // Example: a set with a one-byte value has a 5-byte body (command, slot, length, id, value),
    // which makes 1 + 5 + 1 = 7 bytes on the wire. Its length byte is 3, for the id, the value and
    // the checksum.
    int len = 1 + n + (checksum ? 1 : 0) + (trailing_zero ? 1 : 0);
    // Tested before the sequence number is taken, so a frame that cannot be sent leaves the
    // counter alone.
    if (n < 1 || len > RM_FRAME_BUF) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d): %s frame of %d bytes too long\n", x.fn, x.e->id, rm_name(x.e), len);
        return RM_X_FAILED;
    }
    x.seq = rm_next_seq(x.e);
    // Kept for the acceptance tests that want the command echoed, and for the timeout lines.
    x.cmd = body[0];
    // The trailing zero of a command frame comes from this clearing; nothing writes it later. The
    // checksum, where there is one, covers the sequence byte and the whole body.
    memset(x.frame, 0, sizeof x.frame);
    x.frame[RM_F_SEQ] = x.seq;
    memcpy(x.frame + 1, body, static_cast<size_t>(n));
    if (checksum)
        x.frame[1 + n] = RmBufCksum(x.frame, 1 + n);
    // Traced ahead of the write, so the trace also shows frames whose write then fails.
    rm_trace_msg(x.e, x.frame, len, x.category, RM_TRACE_REQUEST);
    int rc = rm_i2c(x.e, true, RM_DEV_REQUEST, 0, x.frame, len);
    // A short write is a failure too, and it returns before the handover, so the controller is not
    // told that a broken frame is ready.
    if (rc != len) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d): %s generic_i2c (0x%x:0x%x) 0x%x failed\n", x.fn, x.e->id, rm_name(x.e),
               RM_DEV_REQUEST, 0, static_cast<unsigned>(rc));
        return RM_X_FAILED;
    }
    // Has to stay the last step: once CMD is given up the controller may read the request window,
    // and an earlier handover would let it see a half-written frame.
    if (rm_clear_hs(x.e, x.handover, x.fn, RM_SITE_HANDOVER) != 0)
        return RM_X_FAILED;
    return RM_X_DONE;
}

// Reads the reply window once: true when all bytes came.
bool rm_x_read(rm_exchange &x)
{
    // Capped at the reply window, so a sender that asks for more gets a shorter read that still
    // counts as complete.
    int want = std::min(x.reply_len, RM_RESPONSE_MAX);
    // Cleared on each try, so a failed or short read leaves zeros and not the bytes of the try
    // before, which the timeout lines would otherwise print.
    memset(x.reply, 0, sizeof x.reply);
    int rc = rm_i2c(x.e, false, RM_DEV_REPLY, RM_REPLY_OFFSET, x.reply, want);
    // The result may be an error code below zero, which must not end up as a length.
    x.reply_read = rc > 0 ? std::min(rc, want) : 0;
    rm_transport.last_reply_len = x.reply_read;
    if (rc != want) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d): %s generic_i2c %x failed\n", x.fn, x.e->id, rm_name(x.e),
               static_cast<unsigned>(rc));
        return false;
    }
    rm_trace_msg(x.e, x.reply, want, x.category, RM_TRACE_REPLY);
    return true;
}

// The reply polls, the high-water mark and RESP handed back.
rm_outcome rm_x_poll(rm_exchange &x)
{
    rm_hs_fn hook = rm_hs_active(x.e);
    // With no handshake there is nobody to ask, and the sequence number alone tells a new reply
    // from an old one.
    x.resp_owned = !hook;
    rm_verdict verdict = RM_REPLY_IGNORE;
    // Running out of tries leaves the counter one past the budget: 31 after 30 failed tries, but 3
    // when the third try is accepted. The minimum taken after the loop evens this out.
    for (x.tries_used = 1; x.tries_used <= x.tries; x.tries_used++) {
        // The sleep comes before the first poll as well, so even a prompt reply costs 20 ms.
        clock_sleep_ms(RM_POLL_MS);
        if (!x.resp_owned) {
            // Waiting for RESP and reading the reply draw on one budget. If RESP comes on try 10
            // of 30, tries 10 to 30 are left for reading, 21 in all.
            if (hook(x.e, RM_HS_READ, RM_HS_RESP, x.fn, x.resp_site) != 0)
                continue;
            // Kept for the rest of the exchange, so later tries go straight to the read without
            // asking the register again.
            x.resp_owned = true;
        }
        if (!rm_x_read(x))
            continue;
        verdict = x.accept(x);
        if (verdict != RM_REPLY_IGNORE)
            break;
    }
    int used = std::min(x.tries_used, x.tries);
    rm_record_high_water(x.e, x.fn, x.sender, used, x.tries);
    // RESP was never ours here, so it must not be handed back.
    if (!x.resp_owned)
        return RM_X_NO_RESP;
    // Done after a refusal or a timeout too, or the controller could not place its next reply. The
    // result is not needed, as the reply is already in the exchange's own buffer.
    rm_clear_hs(x.e, RM_HS_RESP, x.fn, x.resp_done_site);
    if (verdict == RM_REPLY_ACCEPT)
        return RM_X_DONE;
    return verdict == RM_REPLY_NACK ? RM_X_NACK : RM_X_TIMEOUT;
}

// The bus path to the module: a sender must not write through another
// module's windows.
bool rm_open(element *e, const char *fn)
{
    if (con_open(e, CON_ID_REGS) == 0)
        return true;
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): con_open failed\n", fn, rm_name(e));
    return false;
}

// Since 0 is never sent, a reply window full of zeros cannot match.
bool rm_seq_matches(const rm_exchange &x) { return x.reply[RM_F_SEQ] == x.seq; }

void rm_log_long_reply(const rm_exchange &x, int claimed)
{
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): reply length %d beyond %d read, room %d\n", x.fn, rm_name(x.e), claimed,
           x.reply_read, x.room);
}

// ---- acceptance tests ------------------------------------------------------------------

rm_verdict rm_accept_seq(rm_exchange &x)
{
    // Enough for senders that read a fixed number of bytes and copy no claimed length; they judge
    // the command byte after the polling.
    return rm_seq_matches(x) ? RM_REPLY_ACCEPT : RM_REPLY_IGNORE;
}

// An exchange's reply: [seq][cmd][..][len][len - 1 bytes][cksum].  Its len
// bytes from byte 3 are copied, so they must lie in what was read (with the
// checksum) and fit the caller's room.
rm_verdict rm_accept_xchg(rm_exchange &x)
{
    if (!rm_seq_matches(x))
        return RM_REPLY_IGNORE;
    // A refusal has its own fixed layout; the reply check reads it.
    uint8_t cmd = x.reply[RM_F_CMD];
    // Byte 3 holds the refusal code here. Without this test, code 0x72 would be taken for a length
    // of 114.
    if (cmd == RM_CMD_NACK || cmd == RM_CMD_GEN_NACK)
        return RM_REPLY_ACCEPT;
    int len = x.reply[RM_F_LEN];
    // Example: a length of 10 needs 14 bytes read, four of header, nine of data and the checksum.
    // The copy then takes bytes 3 to 12, so the caller needs room for 10.
    if (len + RM_F_HEADER > x.reply_read || len > x.room) {
        rm_log_long_reply(x, len);
        return RM_REPLY_IGNORE;
    }
    return RM_REPLY_ACCEPT;
}

rm_verdict rm_accept_get(rm_exchange &x)
{
    if (!rm_seq_matches(x))
        return RM_REPLY_IGNORE;
    // Checked inside the polling, so a reply caught half-written costs one try and is read again.
    // The sum runs over all bytes read, which is the exact reply length the sender worked out.
    if (rm_cksum_on(x.e) && RmBufCksum(x.reply, x.reply_read) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed response cksum\n", x.fn, rm_name(x.e));
        return RM_REPLY_IGNORE;
    }
    return RM_REPLY_ACCEPT;
}

rm_verdict rm_accept_cfg(rm_exchange &x)
{
    if (!rm_seq_matches(x))
        return RM_REPLY_IGNORE;
    uint8_t cmd = x.reply[RM_F_CMD];
    // The echoed command is all that marks a good reply here, because this sender does not go on
    // to rm_process_resp.
    if (cmd == x.cmd)
        return RM_REPLY_ACCEPT;
    // A refusal ends the polling at once instead of using up the budget; any other command is
    // taken for a stale reply.
    return cmd == RM_CMD_NACK || cmd == RM_CMD_GEN_NACK ? RM_REPLY_NACK : RM_REPLY_IGNORE;
}

// A TLV reply: [seq][cmd][status][n][n bytes][cksum at n + 4].
rm_verdict rm_accept_tlv(rm_exchange &x)
{
    if (!rm_seq_matches(x) || x.reply[RM_F_CMD] != x.cmd)
        return RM_REPLY_IGNORE;
    int n = x.reply[RM_F_LEN];
    // The 5 extra bytes are sequence, command, status, count and checksum, so 20 item bytes need
    // 25 bytes read. The room is compared with the 20 alone, as the header is not copied.
    if (n + RM_F_HEADER + 1 > x.reply_read || n > x.room) {
        rm_log_long_reply(x, n);
        return RM_REPLY_IGNORE;
    }
    return RM_REPLY_ACCEPT;
}

// A TLV-module download reply, copied whole but the checksum.
rm_verdict rm_accept_nsk(rm_exchange &x)
{
    if (!rm_seq_matches(x) || x.reply[RM_F_CMD] != x.cmd)
        return RM_REPLY_IGNORE;
    int n = x.reply[RM_F_LEN];
    // The header is copied along with the data, so a count of 16 needs room for 20. A count of 0
    // copies nothing and therefore asks for no room.
    if (n + RM_F_HEADER + 1 > x.reply_read || (n != 0 && n + RM_F_HEADER > x.room)) {
        rm_log_long_reply(x, n);
        return RM_REPLY_IGNORE;
    }
    return RM_REPLY_ACCEPT;
}

// ---- NACK texts --------------------------------------------------------------------------

void rm_log_nack(element *e, const uint8_t *r)
{
    static const char fn[] = "process_nack_error";
    const char *at = rm_name(e);
    uint8_t code = r[RM_R_NACK_CODE];
    const char *text = nullptr;
    // Most codes just pick a format and share the log call below. Code 0x72 has two more values to
    // print, so it logs by itself and returns.
    switch (code) {
    case 0x05:
        text = "%s(%02x): %s file size doesn't match Start file size\n";
        break;
    case 0x70:
        text = "%s(%02x): %s file code doesn't match Start file code\n";
        break;
    case 0x71:
        text = "%s(%02x): %s image file cksum error\n";
        break;
    case 0x72:
        sbmlog(LOG_DEBUG, nullptr, "%s(%02x): %s download seq num error (rcvd=%d:last=%d)\n", fn, code, at,
               r[RM_F_SLOT], r[RM_R_DATA2]);
        return;
    case 0x75:
        text = "%s(%02x): %s OAM timeout\n";
        break;
    case 0x76:
        text = "%s(%02x): %s multiple OAM nacks\n";
        break;
    case 0x77:
        text = "%s(%02x): %s NM timeout\n";
        break;
    case 0x78:
        text = "%s(%02x): %s CPE down\n";
        break;
    case 0x79:
        text = "%s(%02x): %s file size exceeded, Finish cmd expected\n";
        break;
    default:
        sbmlog(LOG_DEBUG, nullptr, "%s: %s unrecognized nack error code %02x\n", fn, at, code);
        return;
    }
    // The format is chosen at run time, so each text above must take a string, a byte and a
    // string, in this order.
    sbmlog(LOG_DEBUG, nullptr, text, fn, code, at);
}

void rm_log_gen_nack(element *e, const uint8_t *r)
{
    static const char fn[] = "process_gen_nack_error";
    const char *at = rm_name(e);
    uint8_t code = r[RM_R_NACK_CODE];
    int d1 = r[RM_R_DATA1], d2 = r[RM_R_DATA2];
    // The labels are decimal while the log prints the code in hex: 113 shows up as 71 and 124 as
    // 7c.
    switch (code) {
    case 113:
        sbmlog(LOG_DEBUG, nullptr, "%s(%02x): %s cksum error (%d:%d)\n", fn, code, at, d1, d2);
        break;
    case 114:
        sbmlog(LOG_DEBUG, nullptr, "%s(%02x): %s same msg seq num (prev=%d:curr=%d)\n", fn, code, at, d1, d2);
        break;
    case 115:
        sbmlog(LOG_DEBUG, nullptr, "%s(%02x): %s unknown set param id (id=%d)\n", fn, code, at, d1);
        break;
    case 122:
        sbmlog(LOG_DEBUG, nullptr, "%s(%02x): %s cmd to a remote CO\n", fn, code, at);
        break;
    case 124:
        sbmlog(LOG_DEBUG, nullptr, "%s(%02x): %s slot num err (lcSlot=%d:nmSlot=%d)\n", fn, code, at, d1, d2);
        break;
    case 125:
        sbmlog(LOG_DEBUG, nullptr, "%s(%02x): %s slot is unmanaged (%d:%d)\n", fn, code, at, d1, d2);
        break;
    case 126:
        sbmlog(LOG_DEBUG, nullptr, "%s(%02x): %s invalid slot config data\n", fn, code, at);
        break;
    default:
        sbmlog(LOG_DEBUG, nullptr, "%s: %s unrecognized general nack error code %02x (data1=%d:data2=%d)\n", fn, at,
               code, d1, d2);
        break;
    }
}

constexpr uint8_t RM_GEN_NACK_SLOT = 124;  // the module does not know its slot number

// ---- the TLV trace categories -------------------------------------------------------------

struct rm_tlv_row {
    uint8_t type;
    uint32_t category;
};

// A type with no row, such as 10 or 27, gets category 0 and is not matched by a trace bit. Type 17
// carries two bits, 0x80000 and 0x100000, so tracing for type 18 or for types 19 and 20 shows it
// as well.
constexpr rm_tlv_row rm_tlv_categories[] = {
    {1, 0x4000},       {2, 0x4000},      {3, 0x400},       {4, 0x400},       {5, 0x8000},
    {6, 0x8000},       {7, 0x10000},     {8, 0x10000},     {9, 0x800},       {11, 0x400},
    {12, 0x400},       {13, 0x20000},    {14, 0x20000},    {15, 0x40000},    {16, 0x40000},
    {17, 0x180000},    {18, 0x80000},    {19, 0x100000},   {20, 0x100000},   {21, 0x200000},
    {22, 0x200000},    {23, 0x400000},   {24, 0x400000},   {25, 0x800000},   {26, 0x800000},
    {29, 0x1000000},   {30, 0x1000000},  {31, 0x20000},    {38, 0x10000000}, {39, 0x1000},
    {40, 0x1000},      {41, 0x2000},     {42, 0x2000},     {43, 0x20000000},
};

}  // namespace

// ---- the context and the family ------------------------------------------------------------

uint8_t *get_rm(const element *e)
{
    // A context needs 8-bit registers, as it is used as a plain byte array, and a bank of at least
    // the full context size, so that fixed offsets into it stay in range.
    if (!e || !(e->flags & ELEM_STATE_IN_PMEM) || !e->pmem || e->pmem->width != 8 ||
        e->pmem->nregs < RM_CONTEXT_SIZE)
        return nullptr;
    // Points into the element's register bank and is no copy: what callers write through it
    // changes the stored context.
    return e->pmem->bank + RM_BLOCK;
}

element *rm_local_module(element *e)
{
    if (!isRemote(e))
        return e;
    // The link may lead to a port, whose parent is then the module. The result may be null, so
    // callers have to test it.
    element *p = e->remote_parent;
    if (p && p->type == ELEMENT_PORT)
        p = p->parent;
    return p;
}

const RmFamily *rm_family(const element *e)
{
    // A port has no family of its own and answers with that of the slot it sits on; other element
    // types give null.
    if (e && e->type == ELEMENT_PORT)
        e = e->parent;
    if (!e || e->type != ELEMENT_SLOT)
        return nullptr;
    const slot *s = to_slot(e);
    // Null as well while the slot has no row or its row has no driver.
    return s->row && s->row->driver ? s->row->driver->rm_family : nullptr;
}

const RmHooks *rm_hooks(const element *e)
{
    const RmFamily *f = rm_family(e);
    return f ? f->hooks : nullptr;
}

rm_hs_fn rm_handshake_hook(const element *e)
{
    const RmHooks *h = rm_hooks(e);
    const uint8_t *rm = get_rm(e);
    // The context can switch off the family's handshake for one module. With no context at all the
    // family's hook is returned, though rm_hs_active, which the senders go through, then reports
    // none.
    if (!h || (rm && (rm[RM_EXTRA] & RM_EXTRA_NO_HS_HOOK)))
        return nullptr;
    return h->handshake;
}

uint8_t RmBufCksum(const uint8_t *bytes, int n)
{
    uint8_t sum = 0;
    for (int i = 0; i < n; i++)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    // One function both makes and checks the byte. The bytes 05 10 20 add up to 35, so the
    // checksum is CA; summed again with CA they give FF, and the complement is 0. A check over a
    // frame with its checksum therefore passes on 0.
    return static_cast<uint8_t>(~sum);
}

uint32_t ck_rm_trace(const element *e, uint32_t category)
{
    const uint8_t *rm = get_rm(e);
    // Gives the matching bits rather than 1, and 0 without a context, so tracing stays off for an
    // element that has none.
    return rm ? rm_trace_messages(rm) & category : 0;
}

uint32_t rm_tlv_category(const element *e, uint8_t type)
{
    const uint8_t *rm = get_rm(e);
    // Skips the table search while no tracing is switched on at all.
    if (!rm || rm_trace_messages(rm) == 0)
        return 0;
    for (const rm_tlv_row &row : rm_tlv_categories)
        if (row.type == type)
            return row.category;
    return 0;
}

// ---- handshake -----------------------------------------------------------------------------

int rm_slot_handshake(element *e, int op, uint8_t bits, const char *caller, int call_site)
{
    uint8_t v = 0;
    // A read answers 0 when all asked bits are set and something else when not. Any other
    // operation is a write, which answers 0 on success and 1 on failure.
    if (op == RM_HS_READ) {
        int rc = rm_i2c(e, false, e->main_devid, RM_HS_REGISTER, &v, 1);
        if (rc != 1) {
            sbmlog(LOG_DEBUG, nullptr, "%s: %s generic_i2c read (0x%x:0x%x) 0x%x failed\n", __func__, rm_name(e),
                   e->main_devid, RM_HS_REGISTER, static_cast<unsigned>(rc));
            // A failed read looks like bits not held, so a waiting sender asks again. It leaves
            // hs_read as the last good read set it.
            return 1;
        }
        rm_transport.hs_read = v;
        if (ck_rm_trace(e, RM_TRACE_HS))
            sbmlog(LOG_DEBUG, nullptr, "HS: read%s%s%s%s (%02x) (%s-%d)\n", rm_hs_name(v, RM_HS_CMD),
                   rm_hs_name(v, RM_HS_RESP), rm_hs_name(v, RM_HS_STAT), rm_hs_name(v, RM_HS_CALL_ME), v, caller,
                   call_site);
        // An empty register needs its own answer: returned as it stands, the value 0 would mean
        // that the bits are held.
        if (v == 0)
            return 1;
        return (v & bits) != bits ? v : 0;
    }
    // The register is written with the very bits to be given up, not with a mask of those to keep,
    // and bits outside the four known ones are dropped.
    v = bits & RM_HS_BITS;
    if (ck_rm_trace(e, RM_TRACE_HS))
        sbmlog(LOG_DEBUG, nullptr, "HS: clearing%s%s%s%s (%02x) (%s-%d)\n", rm_hs_name(v, RM_HS_CMD),
               rm_hs_name(v, RM_HS_RESP), rm_hs_name(v, RM_HS_STAT), rm_hs_name(v, RM_HS_CALL_ME), v, caller,
               call_site);
    int rc = rm_i2c(e, true, e->main_devid, RM_HS_REGISTER, &v, 1);
    if (rc != 1) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s generic_i2c write (0x%x:0x%x) 0x%x failed\n", __func__, rm_name(e),
               e->main_devid, RM_HS_REGISTER, static_cast<unsigned>(rc));
        return 1;
    }
    return 0;
}

int rm_clear_hs(element *e, uint8_t bits, const char *caller, int call_site)
{
    rm_hs_fn hook = rm_hs_active(e);
    // Having no handshake counts as success. Just the handover in rm_x_write and the status read
    // act on a failure; the other callers leave it at the line logged below.
    if (!hook || hook(e, RM_HS_WRITE, bits, caller, call_site) == 0)
        return 0;
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to clear handshake (%02x)\n", caller, rm_name(e), bits);
    return 1;
}

int rm_wait_ownership(element *e, uint8_t bits, const char *caller, int call_site)
{
    rm_hs_fn hook = rm_hs_active(e);
    if (!hook)
        return 0;
    // All the asked bits must be held in the same read. The sleep follows the last ask as well, so
    // a refusal takes at least 60 ms.
    for (int ask = 0; ask < RM_OWNERSHIP_ASKS; ask++) {
        if (hook(e, RM_HS_READ, bits, caller, call_site) == 0)
            return 0;
        clock_sleep_ms(RM_POLL_MS);
    }
    return 1;
}

// ---- the reply check -----------------------------------------------------------------------

int rm_process_resp(element *e, uint8_t req_cmd, const uint8_t *reply, int n)
{
    static const char fn[] = "rm_process_resp";
    uint8_t *rm = get_rm(e);
    bool cksum = rm_cksum_on(e);
    // Expects a reply whose sequence number already matched. The buffer must hold 7 bytes even
    // when n is smaller, because refusals are read in their own fixed layout; n counts only for
    // the final checksum.
    uint8_t cmd = reply[RM_F_CMD];
    if (cmd == RM_CMD_NACK || cmd == RM_CMD_GEN_NACK) {
        rm_trace_msg(e, reply, RM_NACK_LEN, RM_TRACE_RESP_ERR, RM_TRACE_REPLY);
        // A refusal with a bad checksum still fails the request but returns before any feature bit
        // is touched, so a garbled code cannot change what is known about the module.
        if (cksum && RmBufCksum(reply, RM_NACK_LEN) != 0) {
            sbmlog(LOG_DEBUG, nullptr, cmd == RM_CMD_NACK ? "%s: %s nack cksum failed (%02x)\n"
                                                          : "%s: %s general nack cksum failed (%02x)\n",
                   fn, rm_name(e), reply[RM_R_NACK_CKSUM]);
            return 1;
        }
        if (cmd == RM_CMD_NACK) {
            rm_log_nack(e, reply);
        } else {
            rm_log_gen_nack(e, reply);
            // The module disagrees about its slot number, so the number no longer counts as known
            // to it.
            if (rm && reply[RM_R_NACK_CODE] == RM_GEN_NACK_SLOT)
                rm_set_features(rm, RM_FEAT_SLOT_KNOWN, false);
        }
        // The slot number then goes with command 22 instead of the greet.
        if (rm && req_cmd == RM_CMD_GREET)
            rm_set_features(rm, RM_FEAT_GREET_PENDING, false);
        return 1;
    }
    // Either the request's own command or a plain ACK will do here. Senders that want one of the
    // two in particular test for it after this call.
    if (cmd != req_cmd && cmd != RM_CMD_ACK) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s cmd mismatch (req=%02x:resp=%02x)\n", fn, rm_name(e), req_cmd, cmd);
        return 1;
    }
    // A set reply echoes the command and carries its result in byte 2, where a request has the
    // slot number. The checksum merely picks the log text, since both branches refuse.
    if (cmd == req_cmd && reply[RM_F_SLOT] == RM_SET_NACK) {
        rm_trace_msg(e, reply, RM_SHORT_REPLY, RM_TRACE_RESP_ERR, RM_TRACE_REPLY);
        if (cksum && RmBufCksum(reply, RM_SHORT_REPLY) != 0)
            sbmlog(LOG_DEBUG, nullptr, "%s: %s set nack received, cksum failed (%02x)\n", fn, rm_name(e),
                   reply[RM_F_LEN]);
        else
            sbmlog(LOG_DEBUG, nullptr, "%s: %s set nack received\n", fn, rm_name(e));
        return 1;
    }
    // Here n must take in the checksum byte, or a good reply would not come out as 0.
    if (cksum && RmBufCksum(reply, n) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s cksum error cmd %02x len=%d\n", fn, rm_name(e), cmd, n);
        rm_trace_msg(e, reply, n, RM_TRACE_CKSUM_ERR, RM_TRACE_REPLY);
        return 1;
    }
    return 0;
}

// ---- windows ---------------------------------------------------------------------------------

int rm_response(element *e, uint8_t *buf, int n)
{
    // Reads the window as it is: no RESP ownership is asked for and no sequence number compared,
    // so both are up to the caller.
    if (n < 0)
        return 1;
    // Clears all n bytes although at most RM_RESPONSE_MAX are read, so the part beyond the window
    // reads as zeros.
    if (n > 0)
        memset(buf, 0, static_cast<size_t>(n));
    int want = std::min(n, RM_RESPONSE_MAX);
    int rc = rm_i2c(e, false, RM_DEV_REPLY, RM_REPLY_OFFSET, buf, want);
    rm_transport.last_reply_len = rc > 0 ? std::min(rc, want) : 0;
    if (rc != want) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d): %s generic_i2c 0x%x failed\n", __func__, e->id, rm_name(e),
               static_cast<unsigned>(rc));
        return 1;
    }
    return 0;
}

int rm_read_cmd(element *e, uint8_t *buf, int n)
{
    // CMD is waited for but not handed back here, so it is still held when this returns.
    if (n < 0 || rm_wait_ownership(e, RM_HS_CMD, __func__, RM_SITE_READ_CMD) != 0)
        return 1;
    int want = std::min(n, RM_RESPONSE_MAX);
    // Reads from the start of the reply device, where the status block lies, and not from the
    // reply at offset 50. The buffer is not cleared first, so after a failure its bytes mean
    // nothing.
    int rc = rm_i2c(e, false, RM_DEV_REPLY, RM_STATUS_OFFSET, buf, want);
    if (rc != want) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d): %s generic_i2c devid=0x%x failed\n", __func__, e->id, rm_name(e),
               RM_DEV_REPLY);
        return 1;
    }
    return 0;
}

int rm_access(element *e, int offset, int n, const uint8_t *bytes)
{
    // Offsets are limited to one byte, and the length to the size of the local buffer below.
    if (offset < 0 || offset > 255 || n < 0 || n > RM_FRAME_BUF) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d): %s bad access (0x%x:%d)\n", __func__, e->id, rm_name(e),
               static_cast<unsigned>(offset), n);
        return 1;
    }
    // The bytes go through a copy because the I2C command takes a writable buffer, while the
    // caller's is const.
    uint8_t buf[RM_FRAME_BUF];
    rm_copy(buf, bytes, n);
    int rc = rm_i2c(e, true, e->main_devid, offset, buf, n);
    if (rc != n) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d): %s generic_i2c (0x%x:0x%x) 0x%x failed\n", __func__, e->id, rm_name(e),
               e->main_devid, static_cast<unsigned>(offset), static_cast<unsigned>(rc));
        return 1;
    }
    return 0;
}

namespace {

// The status window read and checked; STAT handed back when it was owned.
int status_window(element *e, uint8_t block[RM_LOCREM_STATUS_SIZE], int *fresh, bool owned)
{
    memset(block, 0, RM_LOCREM_STATUS_SIZE);
    int rc = rm_i2c(e, false, RM_DEV_REPLY, RM_STATUS_OFFSET, block, RM_LOCREM_STATUS_SIZE);
    // Done before the read is judged, so that a failed read gives STAT back too. When this write
    // fails, the block is reported as failed even if its bytes came in.
    if (owned && rm_clear_hs(e, RM_HS_STAT, "rm_get_status", RM_SITE_STATUS) != 0)
        return 1;
    if (rc != RM_LOCREM_STATUS_SIZE) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d): %s generic_i2c 0x%x failed\n", "rm_get_status", e->id, rm_name(e),
               static_cast<unsigned>(rc));
        return 1;
    }
    rm_trace_msg(e, block, RM_LOCREM_STATUS_SIZE, RM_TRACE_STATUS, RM_TRACE_REPLY);
    // A block with a bad checksum counts as nothing new and not as an error: the result is 0 and
    // fresh stays 0, just as for a block that is not filled.
    if (rm_cksum_on(e) && RmBufCksum(block, RM_LOC_STATUS_SUMMED) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s cksum error\n", "RmProcessLocStatus", rm_name(e));
        rm_trace_msg(e, block, RM_LOCREM_STATUS_SIZE, RM_TRACE_CKSUM_ERR, RM_TRACE_REPLY);
        return 0;
    }
    if (block[RM_LOC_STATUS_FILLED] == 0)
        return 0;
    *fresh = 1;
    return 0;
}

}  // namespace

// Callers have to look at fresh as well as the result, because 0 is also returned when there was
// no new block to take.
int rm_get_status(element *e, uint8_t block[RM_LOCREM_STATUS_SIZE], int *fresh)
{
    *fresh = 0;
    // The block a module shows is read once after plug-in whatever STAT
    // says: a module a stopped daemon worked with has handed its block
    // over already, and keeps it (its configured mark too) until it changes.
    uint8_t *rm = get_rm(e);
    // Without a context there is nowhere to note a first read, so such an element always goes by
    // STAT.
    const bool seen = !rm || rm_has_state(rm, RM_STATE_LOCREM_STATUS);
    if (rm_hs_fn hook = rm_hs_active(e))
        if (hook(e, RM_HS_READ, RM_HS_STAT, __func__, RM_SITE_STATUS) != 0 && seen)
            return 0;
    // STAT is handed back here even after a first read that went ahead without holding it.
    const int rc = status_window(e, block, fresh, true);
    // Marked only once a good block has come. Until then, a first read that failed or found the
    // block empty or damaged is repeated on the next call, whatever STAT says.
    if (rc == 0 && *fresh && rm)
        rm_set_state(rm, RM_STATE_LOCREM_STATUS, true);
    return rc;
}

int rm_get_status_now(element *e, uint8_t block[RM_LOCREM_STATUS_SIZE], int *fresh)
{
    *fresh = 0;
    // Neither asks for STAT nor hands it back, and leaves the first-read mark as it is, so a later
    // rm_get_status behaves as if this read had not happened.
    return status_window(e, block, fresh, false);
}

// ---- senders ------------------------------------------------------------------------------

int rm_xchg_message(element *e, uint8_t cmd, const uint8_t *data, int n, uint8_t *reply, int room)
{
    static const char fn[] = "rm_xchg_message";
    // The 5 bytes are sequence, command, slot, length and checksum, which leaves 251 for data.
    if (n < 0 || n + 5 > RM_FRAME_BUF || room < 0)
        return 1;
    int tries = isRemote(e) ? RM_TRIES_REMOTE : RM_TRIES_LOCAL;
    // The reply length is not known in advance, so a fixed number of bytes is read and the reply's
    // own length byte, checked by rm_accept_xchg, tells how much of it counts.
    rm_exchange x = rm_x_init(e, fn, RM_SND_XCHG, RM_TRACE_GREET, RM_HS_CMD | RM_HS_RESP, tries, RM_XCHG_REPLY,
                              rm_accept_xchg, room);
    if (rm_x_own(x, false) != RM_X_DONE) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Cmd ownership\n", fn, rm_name(e));
        return 1;
    }
    // The length byte covers what follows it, the data and the checksum, hence n + 1.
    uint8_t body[RM_FRAME_BUF] = {cmd, rm_slot_byte(e), static_cast<uint8_t>(n + 1)};
    rm_copy(body + 3, data, n);
    if (rm_x_write(x, body, n + 3, true, false) != RM_X_DONE)
        return 1;
    switch (rm_x_poll(x)) {
    case RM_X_NO_RESP:
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Response ownership\n", fn, rm_name(e));
        return 1;
    case RM_X_DONE:
        break;
    default:
        sbmlog(LOG_DEBUG, nullptr,
               "%s: %s %s devid 0x%x response time out (req seq=%d:cmd=0x%x resp seq=%d:cmd=0x%x) try %d\n", fn,
               rm_name(e), rm_side_text(e), e->main_devid, x.seq, x.cmd, x.reply[RM_F_SEQ], x.reply[RM_F_CMD],
               x.tries);
        sbmlog(LOG_DEBUG, nullptr, "%s %s: giving up on response\n", fn, rm_name(e));
        return 1;
    }
    // For a refusal this is the code and not a length. That does no harm, as rm_process_resp then
    // returns 1 before the copy.
    int len = x.reply[RM_F_LEN];
    if (rm_process_resp(e, cmd, x.reply, std::min(len + RM_F_HEADER, x.reply_read)) != 0)
        return 1;
    // The copy starts at the length byte itself, so the caller finds the length first and then
    // length - 1 data bytes.
    rm_copy(reply, x.reply + RM_F_LEN, len);
    return 0;
}

// A negative index means that the request has no index byte, which also moves the reply data one
// byte forward.
int rm_get_message(element *e, uint8_t cmd, int index, uint8_t *buf, int n)
{
    static const char fn[] = "rm_get_message";
    bool remote = isRemote(e);
    int tries = remote ? RM_TRIES_REMOTE : RM_TRIES_LOCAL;
    uint8_t side = rm_side(e);
    uint8_t wire_cmd = cmd;
    // This command exists on our side only: it goes out as RM_CMD_GET_GEN_STATUS with the remote
    // side byte. It must be called on the local element, yet it gets the remote budget because the
    // answer is about the far end.
    if (cmd == RM_CMD_GET_REMOTE_GEN_STATUS) {
        SB_ASSERT_TEXT(!remote, "!isRemote(me)");
        SB_ASSERT_TEXT(side == RM_SIDE_LOCAL, "local==RM_LOCAL");
        wire_cmd = RM_CMD_GET_GEN_STATUS;
        side = RM_SIDE_REMOTE;
        tries = RM_TRIES_REMOTE;
    }
    // Chosen by the caller's command and not by the one sent.
    uint32_t category = cmd == RM_CMD_GET_MAC_STATS                                    ? RM_TRACE_STATS
                        : cmd == RM_CMD_GET_HC_STATS1 || cmd == RM_CMD_GET_HC_STATS2 ? RM_TRACE_HC_STATS
                                                                                       : RM_TRACE_GET;
    int header = index < 0 ? RM_F_HEADER - 1 : RM_F_HEADER;  // reply data from byte 3 or 4
    // The header, the data and the checksum must all fit the reply window. Example: 10 bytes
    // without an index make a read of 14, with the data in bytes 3 to 12 and the checksum in byte
    // 13.
    if (n < 0 || n + header + 1 > RM_RESPONSE_MAX || index > 255) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): reply of %d bytes not possible\n", fn, rm_name(e), n);
        return 1;
    }
    rm_exchange x = rm_x_init(e, fn, RM_SND_GET, category, RM_HS_CMD | RM_HS_RESP, tries, n + header + 1,
                              rm_accept_get, n);
    if (rm_x_own(x, true) != RM_X_DONE) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get CMD ownership(hs_read=%d)\n", fn, rm_name(e),
               rm_transport.hs_read);
        return 1;
    }
    // The length byte counts the side, the index if there is one, and the checksum. Without an
    // index the last body byte is filled but not sent, since only four are passed on.
    uint8_t body[5] = {wire_cmd, rm_slot_byte(e), static_cast<uint8_t>(index < 0 ? 2 : 3), side,
                       static_cast<uint8_t>(index)};
    if (rm_x_write(x, body, index < 0 ? 4 : 5, true, false) != RM_X_DONE)
        return 1;
    switch (rm_x_poll(x)) {
    case RM_X_NO_RESP:
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Response ownership(try=%d,hs_read=%d)\n", fn, rm_name(e),
               x.tries, rm_transport.hs_read);
        return 1;
    case RM_X_DONE:
        break;
    default:
        sbmlog(LOG_DEBUG, nullptr,
               "%s: %s %s devid 0x%x response time out (%d/%d) (req seq=%d:cmd=0x%x resp seq=%d:cmd=0x%x) try=%d "
               "hs=%d hs_read=%d\n",
               fn, rm_name(e), rm_side_text(e), e->main_devid, x.tries, x.tries, x.seq, x.cmd, x.reply[RM_F_SEQ],
               x.reply[RM_F_CMD], x.tries, rm_hs_active(e) ? 1 : 0, rm_transport.hs_read);
        sbmlog(LOG_DEBUG, nullptr, "%s %s: giving up on response\n", fn, rm_name(e));
        return 1;
    }
    // Compared with the command that was sent. Passing cmd would turn down every remote general
    // status, whose reply echoes the other number.
    if (rm_process_resp(e, wire_cmd, x.reply, x.reply_read) != 0)
        return 1;
    rm_copy(buf, x.reply + header, n);
    return 0;
}

int rm_get_cfg_message(element *e, uint8_t cmd, uint8_t *buf, int n)
{
    static const char fn[] = "rm_get_cfg_message";
    bool remote = isRemote(e);
    // The copy starts at byte 2, so n bytes from there must lie inside the reply buffer as well as
    // inside the window.
    if (n < 0 || n + RM_F_HEADER > RM_RESPONSE_MAX || n + RM_F_SLOT > RM_FRAME_BUF)
        return 1;
    // The slot byte is the element id here, not the number kept in the context. The body is the
    // same for all attempts; rm_x_write puts a new sequence number in front each time.
    uint8_t body[6] = {cmd, static_cast<uint8_t>(e->id), 3, RM_CFG_ITEM_SLOT,
                       static_cast<uint8_t>(remote ? RM_CFG_REMOTE : 0)};
    // A late answer to an earlier attempt carries an older number and is ignored. Losing CMD
    // ownership or the write ends the call at once; only what goes wrong in the polls is tried
    // again.
    for (int attempt = 1; attempt <= RM_GET_CFG_ATTEMPTS; attempt++) {
        rm_exchange x = rm_x_init(e, fn, RM_SND_GET_CFG, RM_TRACE_BLK_CFG, RM_HS_CMD | RM_HS_RESP,
                                  remote ? RM_TRIES_REMOTE : RM_TRIES_LOCAL, n + RM_F_HEADER, rm_accept_cfg, n);
        if (rm_x_own(x, false) != RM_X_DONE) {
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Cmd ownership\n", fn, rm_name(e));
            return 1;
        }
        if (rm_x_write(x, body, 5, true, false) != RM_X_DONE)
            return 1;
        rm_outcome out = rm_x_poll(x);
        // The acceptance test has matched the sequence number and the command. The caller gets the
        // bytes from byte 2 on, without those two.
        if (out == RM_X_DONE) {
            rm_copy(buf, x.reply + RM_F_SLOT, n);
            return 0;
        }
        if (out == RM_X_NO_RESP)
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Response ownership\n", fn, rm_name(e));
        if (out == RM_X_NACK)
            sbmlog(LOG_DEBUG, nullptr, "%s(%d): %s devid 0x%x failed, nack on %d:0x%x for %s\n", fn, e->id,
                   rm_name(e), e->main_devid, x.seq, x.cmd, rm_side_text(e));
        // Logged after a refusal or a missing RESP too, in addition to their own line, and then
        // the next attempt follows.
        sbmlog(LOG_DEBUG, nullptr, "%s(%d): %s devid 0x%x failed, timed out waiting on %d:0x%x->%d:0x%x %s, try %d\n",
               fn, e->id, rm_name(e), e->main_devid, x.seq, x.cmd, x.reply[RM_F_SEQ], x.reply[RM_F_CMD],
               rm_side_text(e), attempt);
    }
    sbmlog(LOG_ERR, nullptr, "%s(%d): %s giving up\n", fn, e->id, rm_name(e));
    return 1;
}

int rm_cmd_message(element *e, uint8_t cmd, const uint8_t *data, int n)
{
    static const char fn[] = "rm_cmd_message";
    // A command frame has 6 bytes around its data: sequence, command, slot, length, checksum and
    // the zero at the end. That allows 250 bytes of data.
    if (n < 0 || n + 3 > RM_FRAME_BUF - 3)
        return 1;
    if (!rm_open(e, fn))
        return 1;
    bool remote = isRemote(e);
    int tries = cmd == RM_CMD_SLOT_CFG ? (remote ? RM_TRIES_CFG_REMOTE : RM_TRIES_CFG_LOCAL)
                                       : (remote ? RM_TRIES_REMOTE : RM_TRIES_LOCAL);
    uint32_t category = cmd == RM_CMD_SLOT_CFG ? RM_TRACE_BLK_CFG : RM_TRACE_CMD;
    // Seven bytes are read so that a refusal comes in whole; an ACK takes up the first four, which
    // is the length checked below.
    rm_exchange x = rm_x_init(e, fn, RM_SND_CMD, category, RM_HS_CMD | RM_HS_RESP, tries, RM_NACK_LEN,
                              rm_accept_seq, 0);
    if (rm_x_own(x, false) != RM_X_DONE) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get CMD ownership\n", fn, rm_name(e));
        return 1;
    }
    uint8_t body[RM_FRAME_BUF] = {cmd, rm_slot_byte(e), static_cast<uint8_t>(n + 1)};
    rm_copy(body + 3, data, n);
    if (rm_x_write(x, body, n + 3, true, true) != RM_X_DONE)
        return 1;
    switch (rm_x_poll(x)) {
    case RM_X_NO_RESP:
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Response ownership\n", fn, rm_name(e));
        return 1;
    case RM_X_DONE:
        break;
    default:
        sbmlog(LOG_DEBUG, nullptr,
               "%s: %s %s devid 0x%x cmd resp time out, giving up (req seq=%d:cmd=0x%x resp seq=%d:cmd=0x%x)\n", fn,
               rm_name(e), rm_side_text(e), e->main_devid, x.seq, x.cmd, x.reply[RM_F_SEQ], x.reply[RM_F_CMD]);
        return 1;
    }
    if (rm_process_resp(e, cmd, x.reply, RM_SHORT_REPLY) != 0)
        return 1;
    // The reply check also lets an echo of the command through, but a command counts as done only
    // with an ACK.
    return x.reply[RM_F_CMD] == RM_CMD_ACK ? 0 : 1;
}

int rm_set_cmd_message(element *e, uint8_t cmd, uint8_t id, const uint8_t *value, int n)
{
    static const char fn[] = "rm_set_cmd_message";
    if (n < 0 || n + 4 > RM_FRAME_BUF - 2)
        return 1;
    const RmHooks *hooks = rm_hooks(e);
    // A hook that answers 0 has dealt with the set itself: success is returned with no frame sent
    // and the bus path not opened.
    if (hooks && hooks->UpdateCache && hooks->UpdateCache(e, id, value, n) == 0)
        return 0;
    if (!rm_open(e, fn))
        return 1;
    int tries = isRemote(e) ? RM_TRIES_REMOTE : RM_TRIES_LOCAL;
    // The length byte is n + 2, for the id, the value and the checksum.
    uint8_t body[RM_FRAME_BUF] = {cmd, rm_slot_byte(e), static_cast<uint8_t>(n + 2), id};
    rm_copy(body + 4, value, n);
    // The second attempt is for a set that got no answer. A reply, good or refusing, settles it on
    // the spot.
    for (int attempt = 1; attempt <= RM_SET_ATTEMPTS; attempt++) {
        rm_exchange x = rm_x_init(e, fn, RM_SND_SET, RM_TRACE_SET, RM_HS_CMD | RM_HS_RESP, tries, RM_NACK_LEN,
                                  rm_accept_seq, 0);
        if (rm_x_own(x, false) != RM_X_DONE) {
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Cmd ownership\n", fn, rm_name(e));
            return 1;
        }
        if (rm_x_write(x, body, n + 4, true, false) != RM_X_DONE)
            return 1;
        switch (rm_x_poll(x)) {
        case RM_X_DONE:
            if (rm_process_resp(e, cmd, x.reply, RM_SHORT_REPLY) != 0)
                return 1;
            // The reply check has ruled out a refusal; success still needs the ACK value in byte
            // 2.
            return x.reply[RM_F_SLOT] == RM_SET_ACK ? 0 : 1;
        case RM_X_NO_RESP:
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Response ownership(try=%d)\n", fn, rm_name(e),
                   attempt);
            break;
        default:
            sbmlog(LOG_DEBUG, nullptr,
                   "%s: %s %s devid 0x%x response time out (req seq=%d:cmd=0x%x resp seq=%d:cmd=0x%x) try %d\n", fn,
                   rm_name(e), rm_side_text(e), e->main_devid, x.seq, x.cmd, x.reply[RM_F_SEQ], x.reply[RM_F_CMD],
                   attempt);
            break;
        }
    }
    sbmlog(LOG_DEBUG, nullptr, "%s %s: giving up on response\n", fn, rm_name(e));
    return 1;
}

int rm_dnload_message(element *e, uint8_t sub, const uint8_t *data, int n, uint8_t status[RM_DNLOAD_STATUS_SIZE])
{
    static const char fn[] = "rm_dnload_message";
    // Filled in before any test, so each early return leaves a status that says no reply came.
    memset(status, 0, RM_DNLOAD_STATUS_SIZE);
    status[0] = RM_DL_NO_REPLY;
    // A code packet carries its own length and no checksum: a full one
    // (250 code bytes) fills the request window exactly.
    bool code = sub == RM_CMD_DL_CODE;
    // The frame has 4 bytes before the data, so a code packet may bring 252 bytes and the others,
    // with their checksum, 251.
    if (n < 0 || n + 4 + (code ? 0 : 1) > RM_FRAME_BUF)
        return 1;
    if (!rm_open(e, fn))
        return 1;
    int tries = isRemote(e) ? RM_TRIES_REMOTE : RM_TRIES_LOCAL;
    rm_exchange x = rm_x_init(e, fn, RM_SND_DNLOAD, RM_TRACE_DL, RM_HS_CMD | RM_HS_RESP, tries, RM_DNLOAD_STATUS_SIZE,
                              rm_accept_seq, 0);
    if (rm_x_own(x, false) != RM_X_DONE) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Cmd ownership\n", fn, rm_name(e));
        return 1;
    }
    uint8_t body[RM_FRAME_BUF] = {sub, static_cast<uint8_t>(e->id), static_cast<uint8_t>(code ? n : n + 1)};
    rm_copy(body + 3, data, n);
    if (rm_x_write(x, body, n + 3, !code, false) != RM_X_DONE)
        return 1;
    switch (rm_x_poll(x)) {
    case RM_X_NO_RESP:
        // A finish that is not answered fails without a log line; the caller still sees it in the
        // return value and in status.
        if (sub != RM_CMD_DL_FINISH)
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Response ownership\n", fn, rm_name(e));
        return 1;
    case RM_X_DONE:
        break;
    default:
        return 1;
    }
    const uint8_t *r = x.reply;
    // A finish may be answered by its own command in place of an ACK, and then byte 3 has to be 0.
    bool ack = r[RM_F_CMD] == RM_CMD_ACK || (r[RM_F_CMD] == RM_CMD_DL_FINISH && r[RM_R_NACK_CODE] == 0);
    // From here the status is filled for a refusal as well, so the caller can read the code and
    // the byte after it.
    status[0] = ack ? RM_DL_ACK : RM_DL_NACK;
    status[1] = r[RM_F_SLOT];
    status[2] = r[RM_F_SEQ];
    status[3] = r[RM_F_CMD];
    status[4] = r[RM_R_NACK_CODE];
    status[5] = r[RM_R_DATA1];
    if (!ack)
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): download nack (err=%02x)\n", fn, rm_name(e), r[RM_R_NACK_CODE]);
    return ack ? 0 : 1;
}

namespace {

// Step 10 and 11 of the TLV and TLV-module download senders: 0 for a good
// reply, 1 after the log line.
int rm_tlv_check(rm_exchange &x, rm_outcome out)
{
    // Takes the outcome along with the exchange, so both senders can pass the result of their
    // polls straight in.
    if (out == RM_X_NO_RESP) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Response ownership\n", x.fn, rm_name(x.e));
        return 1;
    }
    if (out != RM_X_DONE) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): response failed (%02x %02x %02x %02x)\n", x.fn, rm_name(x.e), x.reply[0],
               x.reply[1], x.reply[2], x.reply[3]);
        return 1;
    }
    // The sequence number and the command matched, so the module has read the request and turned
    // it down by its status byte.
    if (x.reply[RM_R_STATUS] != 0) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): seq/cmd ok, response error %02x\n", x.fn, rm_name(x.e),
               x.reply[RM_R_STATUS]);
        return 1;
    }
    // The count, the four header bytes and the checksum. The acceptance test made sure that this
    // many bytes were read.
    int len = x.reply[RM_F_LEN] + RM_F_HEADER + 1;
    if (rm_cksum_on(x.e) && RmBufCksum(x.reply, len) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed response cksum\n", x.fn, rm_name(x.e));
        return 1;
    }
    return 0;
}

}  // namespace

// The buffer serves both ways: it holds the request items and is overwritten by the reply's. The
// result is the number of reply bytes, so 0 stands for a failure as well as for a reply without
// items.
int rm_tlv_message(element *e, uint8_t cmd, uint8_t *tlv, int n, int m, int room)
{
    static const char fn[] = "rm_tlv_message";
    // A talk asks with no item; sets and gets carry at least one.
    if (n < (cmd == RM_CMD_TLV_TALK ? 0 : 1) || n + 5 > RM_FRAME_BUF - 1 || m < 0 || room < 0)
        return 0;
    if (!rm_open(e, fn))
        return 0;
    // A talk may come with no item at all, so the first byte is looked at only for the other
    // commands.
    uint32_t category = cmd == RM_CMD_TLV_TALK ? RM_TRACE_TALK : rm_tlv_category(e, tlv[0]);
    // m is the number of item bytes expected and sets how much is read; room is what the buffer
    // can take. A reply that claims more than either is ignored.
    rm_exchange x = rm_x_init(e, fn, RM_SND_TLV, category, RM_HS_CMD, RM_TRIES_TLV, m + RM_F_HEADER + 1,
                              rm_accept_tlv, room);
    x.resp_site = RM_SITE_TLV_RESP;
    x.resp_done_site = RM_SITE_TLV_RESP_DONE;
    if (rm_x_own(x, false) != RM_X_DONE) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Cmd ownership\n", fn, rm_name(e));
        return 0;
    }
    // The length byte counts the side, the items and the checksum.
    uint8_t body[RM_FRAME_BUF] = {cmd, rm_slot_byte(e), static_cast<uint8_t>(n + 2), rm_side(e)};
    rm_copy(body + 4, tlv, n);
    if (rm_x_write(x, body, n + 4, true, false) != RM_X_DONE)
        return 0;
    if (rm_tlv_check(x, rm_x_poll(x)) != 0)
        return 0;
    int len = x.reply[RM_F_LEN];
    // The acceptance test has held the count to the caller's room. The status byte and the rest of
    // the header are left out.
    rm_copy(tlv, x.reply + RM_F_HEADER, len);
    return len;
}

int nsk_dnload_message(element *e, uint8_t cmd, uint8_t *data, int n, int room)
{
    static const char fn[] = "nsk_dnload_message";
    if (n < 0 || n + 4 > RM_FRAME_BUF - 1 || room < 0)
        return 1;
    if (!rm_open(e, fn))
        return 1;
    // How much is read depends on the command, through nsk_resp_len, and a reply that claims more
    // than that does not pass.
    rm_exchange x = rm_x_init(e, fn, RM_SND_NSK, RM_TRACE_DL, RM_HS_CMD, RM_TRIES_TLV, nsk_resp_len(cmd),
                              rm_accept_nsk, room);
    x.resp_site = RM_SITE_TLV_RESP;
    x.resp_done_site = RM_SITE_TLV_RESP_DONE;
    if (rm_x_own(x, false) != RM_X_DONE) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Cmd ownership\n", fn, rm_name(e));
        return 1;
    }
    uint8_t body[RM_FRAME_BUF] = {cmd, static_cast<uint8_t>(e->id), static_cast<uint8_t>(n + 1)};
    rm_copy(body + 3, data, n);
    if (rm_x_write(x, body, n + 3, true, false) != RM_X_DONE)
        return 1;
    if (rm_tlv_check(x, rm_x_poll(x)) != 0)
        return 1;
    int len = x.reply[RM_F_LEN];
    // The copy begins with the sequence byte, so the caller's data starts at offset 4. After a
    // reply with count 0 the buffer still holds the request.
    if (len != 0)
        memcpy(data, x.reply, static_cast<size_t>(len + RM_F_HEADER));
    return 0;
}

int rm_message(element *e, const uint8_t *body, int n)
{
    static const char fn[] = "rm_message";
    // The caller builds the whole body, from the command byte on; the sequence number and the
    // checksum are added here.
    if (n >= RM_MESSAGE_MAX) {
        sbmlog(LOG_DEBUG, nullptr, "rm_message: send data too long\n");
        return 1;
    }
    if (n < 1)
        return 1;
    // No tries and no reply length, because this sender never polls. A result of 0 means that the
    // frame was written and CMD handed over, and tells nothing about an answer.
    rm_exchange x = rm_x_init(e, fn, RM_SND_CMD, RM_TRACE_CMD, RM_HS_CMD, 0, 0, rm_accept_seq, 0);
    if (rm_x_own(x, false) != RM_X_DONE) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed to get Cmd ownership\n", fn, rm_name(e));
        return 1;
    }
    // Given up whether or not it was held, since the handover after the write covers CMD alone. A
    // failure is logged and the frame still goes out.
    rm_clear_hs(e, RM_HS_RESP, fn, RM_SITE_CMD);
    return rm_x_write(x, body, n, true, false) == RM_X_DONE ? 0 : 1;
}
