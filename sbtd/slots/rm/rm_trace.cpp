// Frame tracing of remote-managed modules: the keywords of the RmTrace
// setting and their mask bits, the setting's setter and getter, and the
// tracer that dumps the frames of the transport into the debug log.
//
// The mask and the keyword text live in the rm block (big-endian mask, high
// word first).  Elements without an rm block that use the same setter (the
// smart-I2C service modules) keep them at the same offsets of their pmem.
#include "sbtd/slots/rm/rm.h"

#include "libhearth/hearth.h"
#include "sbtd/csl/codes.h"

#include <syslog.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t RM_TRACE_OFF = 0x80000000;     // "off": the low word's stop bit
// Bits 12 to 30, from "lga" (0x1000) up to "talk" (0x40000000). Bit 31 is left out because it
// means "off", so "tlv" never switches tracing off.
constexpr uint32_t RM_TRACE_ALL_TLV = 0x7ffff000;  // "tlv"
constexpr uint32_t RM_TRACE_POLL = 0x1;            // object word: trace while suppressed
// One byte less than the field, leaving room for the terminator.
constexpr int RM_TRACE_TEXT_KEPT = RM_TRACE_TEXT_SIZE - 1;
constexpr int RM_TRACE_SAVED = 256;               // bytes kept of a request for error dumps

// The trace area of an element: the rm block, or the same offsets of the
// pmem of an element that has none but room for it.
uint8_t *rm_trace_area(const element *e)
{
    if (uint8_t *rm = get_rm(e))
        return rm;
    // The area is addressed byte by byte, hence the width of 8, and the bank must reach to the end
    // of the text field. The setter's copy of up to RM_TRACE_TEXT_SIZE bytes therefore stays
    // inside it.
    if (!e || !e->pmem || e->pmem->width != 8 || e->pmem->nregs < RM_BLOCK + RM_TRACE_TEXT + RM_TRACE_TEXT_SIZE)
        return nullptr;
    return e->pmem->bank + RM_BLOCK;
}

struct rm_heading {
    uint32_t category;
    const char *text;
};

// Categories without a row, such as 0x100 and 0x200, have keywords but no heading, and
// rm_trace_msg prints nothing for them.
constexpr rm_heading rm_headings[] = {
    {0x1, "\n\nRM GET"},
    {0x2, "\n\nRM SET"},
    {0x4, "\n\nRM CMD"},
    {0x8, "\n\nRM DL"},
    {0x10, "\n\nRM STATUS"},
    {0x20, "\n\nRM GREET"},
    {0x40, "\n\nRM RESP ERR"},
    {0x80, "\n\nRM CKSUM ERR"},
    {0x400, "\n\nRM BLK CFG"},
    {0x800, "\n\nRM DEBUG CLI"},
    {0x1000, "\n\nRM TLV-LGA"},
    {0x2000, "\n\nRM TLV-PM"},
    {0x4000, "\n\nRM USER PORT IR"},
    {0x8000, "\n\nRM VLAN ACCESS CTRL"},
    {0x10000, "\n\nRM LINK AGGR"},
    {0x20000, "\n\nRM FLOW CFG"},
    {0x40000, "\n\nRM VLAN TRAN"},
    {0x80000, "\n\nRM COS DSCP"},
    {0x100000, "\n\nRM TAG PRIO"},
    {0x200000, "\n\nRM LOOPBACK"},
    {0x400000, "\n\nRM CABLE TEST"},
    {0x800000, "\n\nRM TRAFFIC GEN"},
    {0x1000000, "\n\nRM IOMETRIX"},
    {0x2000000, "\n\nRM HC STATS"},
    {0x4000000, "\n\nRM STATS"},
    {0x10000000, "\n\nRM FLOW CFG CTRS"},
    {0x20000000, "\n\nRM DEBUG EEP"},
    {0x40000000, "\n\nRM DEBUG TALK_TO_ME"},
    {RM_TRACE_ALL_TLV, "\n\nRM TLV"},
};

const char *rm_heading_of(uint32_t category)
{
    // Compares whole values, not single bits: 0x1 finds "RM GET", but a mix such as 0x3 finds
    // nothing. The full "tlv" mask has a row of its own for that reason.
    for (const rm_heading &h : rm_headings)
        if (h.category == category)
            return h.text;
    return nullptr;
}

// The last two requests and the command area as read back, for the dump
// of a response error.  Poller thread only, like the transport's state.
struct rm_trace_saved {
    // Index 0 is the previous request, 1 the current one. The lengths count the bytes kept, at
    // most RM_TRACE_SAVED, so a longer request is shown cut.
    uint8_t req[2][RM_TRACE_SAVED];
    int len[2];
    uint8_t read_back[RM_TRACE_SAVED];
};
// One copy serves all elements: rm_trace_msg fills it on requests and rm_dump_resp_err reads it on
// an error reply.
rm_trace_saved rm_saved;

// Shows the previous request, the current one and the command area as read when that request was
// traced, then reads the area once more so that the two readings can be compared.
void rm_dump_resp_err(sbuf *sb, element *e)
{
    const char *at = e->loc.text;
    sbprintf(sb, "\n\nRM RESP ERR (%s) Prev Req len=%d", at, rm_saved.len[0]);
    hexdump(sb, nullptr, 0, rm_saved.req[0], rm_saved.len[0]);
    sbprintf(sb, "\nRM RESP ERR (%s) Curr Req len=%d", at, rm_saved.len[1]);
    hexdump(sb, nullptr, 0, rm_saved.req[1], rm_saved.len[1]);
    sbprintf(sb, "\nRM RESP ERR (%s) Read Cmd 1 len=%d", at, rm_saved.len[1]);
    hexdump(sb, nullptr, 0, rm_saved.read_back, rm_saved.len[1]);
    // The second reading overwrites the first in the same buffer, so it has to come after the
    // first has been dumped. If it fails, its section is left out.
    if (rm_read_cmd(e, rm_saved.read_back, rm_saved.len[1]) == 0) {
        sbprintf(sb, "\nRM RESP ERR (%s)Read Cmd 2 len=%d", at, rm_saved.len[1]);
        hexdump(sb, nullptr, 0, rm_saved.read_back, rm_saved.len[1]);
    }
    // Left open on purpose: rm_trace_msg appends the location, direction and length, and then the
    // reply's bytes.
    sbprintf(sb, "\nRM RESP ERR ");
}

}  // namespace

// Each row gives the text, the high (object) word and the low (message) word. Several words may
// share a bit, as "blk", "vtag", "storm" and "remark" do, and "talk" also sets the "poll" bit of
// the high word. The row with the empty text ends the search and must stay last.
const rm_trace_keyword rm_trace_keywords[] = {
    {"get", 0, 0x1},
    {"set", 0, 0x2},
    {"cmd", 0, 0x4},
    {"dl", 0, 0x8},
    {"status", 0, 0x10},
    {"greet", 0, 0x20},
    {"resperr", 0, 0x40},
    {"cksumerr", 0, 0x80},
    {"hs", 0, 0x100},
    {"nsk", 0, 0x200},
    {"blk", 0, 0x400},
    {"dbgcli", 0, 0x800},
    {"tlv", 0, RM_TRACE_ALL_TLV},
    {"lga", 0, 0x1000},
    {"pm", 0, 0x2000},
    {"userport", 0, 0x4000},
    {"acc", 0, 0x8000},
    {"aggr", 0, 0x10000},
    {"flowt", 0, 0x20000},
    {"trant", 0, 0x40000},
    {"dscpt", 0, 0x80000},
    {"priot", 0, 0x100000},
    {"loop", 0, 0x200000},
    {"cable", 0, 0x400000},
    {"vkr", 0, 0x800000},
    {"io", 0, 0x1000000},
    {"hcstats", 0, 0x2000000},
    {"stats", 0, 0x4000000},
    {"flowctr", 0, 0x10000000},
    {"vtag", 0, 0x400},
    {"storm", 0, 0x400},
    {"remark", 0, 0x400},
    {"eep", 0, 0x20000000},
    {"talk", 0x1, 0x40000000},
    {"poll", 0x1, 0},
    {"mgtadmin", 0x2, 0},
    {"mgtoper", 0x4, 0},
    {"mgtoperdiff", 0x8, 0},
    {"mgtcommit", 0x10, 0},
    {"mgtgreet", 0x20, 0},
    {"mgtdnld", 0x80000, 0},
    {"objopercard", 0x40, 0},
    {"objoperport", 0x80, 0},
    {"objlpbk", 0x100, 0},
    {"objlink", 0x200, 0},
    {"objmsa", 0x400, 0},
    {"objmsadyn", 0x800, 0},
    {"objled", 0x1000, 0},
    {"objenable", 0x2000, 0},
    {"objlin", 0x4000, 0},
    {"objflow", 0x8000, 0},
    {"objrate", 0x10000, 0},
    {"objstats", 0x20000, 0},
    {"objselect", 0x40000, 0},
    {"objdnld", 0x100000, 0},
    {"mgtevent", 0x200000, 0},
    {"objtraf", 0x400000, 0},
    {"objauto", 0x800000, 0},
    {"mgtdef", 0x1000000, 0},
    {"objuseroam", 0x2000000, 0},
    {"objoamstats", 0x4000000, 0},
    {"rmensk", 0x8000000, 0},
    {"table", 0x10000000, 0},
    {"vlan", 0x20000000, 0},
    {"objperf", 0x40000000, 0},
    {"objloss", 0x80000000, 0},
    {"off", 0, RM_TRACE_OFF},
    {"", 0, 0},
};

// Matches the exact word, case included, and joins the two halves: "get" gives 0x1, "poll"
// 0x100000000 and "talk" 0x140000000. Each named row has at least one bit, so 0 can only mean an
// unknown word.
uint64_t rm_trace_keyword_mask(const char *word)
{
    for (const rm_trace_keyword *k = rm_trace_keywords; k->text[0]; k++)
        if (strcmp(k->text, word) == 0)
            return static_cast<uint64_t>(k->high) << 32 | k->low;
    return 0;
}

int rm_slot_set_rm_trace(element *slot, const char *text, int32_t length, int set_op)
{
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // A null text is accepted with length 0, which means clearing the setting.
    if (length < 0 || (length > 0 && !text))
        return CSL_REFUSED;
    uint8_t *area = rm_trace_area(slot);
    const char *at = slot->loc.text;
    if (length == 0) {
        // The area is looked at only on COMMIT; the other operations accept an empty text even for
        // an element that has none.
        if (set_op != SET_OP_COMMIT)
            return 0;
        if (!area)
            return -1;
        sbmlog(LOG_INFO, nullptr, "%s setting rm trace mask=0 off", at);
        rm_set_trace_mask(area, 0);
        area[RM_TRACE_TEXT] = '\0';
        set_nsk_trace(0);
        return 0;
    }
    // The words are split in a copy: CHECK runs on the RPC threads too.
    std::string words(text, strnlen(text, static_cast<size_t>(length)));
    uint64_t mask = 0;
    char *save = nullptr;
    // Blanks, commas and tabs separate words, and runs of them count as one: "get, poll" collects
    // 0x100000001.
    for (char *w = strtok_r(words.data(), " ,\t", &save); w; w = strtok_r(nullptr, " ,\t", &save)) {
        uint64_t bits = rm_trace_keyword_mask(w);
        // An unknown word is only logged and adds no bits, so "get foo" still passes with mask
        // 0x1. CHECK refuses a text in which no word matched.
        if (bits == 0)
            sbmlog(LOG_DEBUG, nullptr, "unmatched trace cmd: %s\n", w);
        mask |= bits;
    }
    if (set_op == SET_OP_CHECK)
        return mask != 0 ? 0 : CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (!area)
        return -1;
    // "off" wins wherever it stands: "get off" collects 0x80000001 and ends as 0. The cast keeps
    // just the low word, as "objloss" uses the same bit in the high word and must not stop the
    // trace.
    if (static_cast<uint32_t>(mask) & RM_TRACE_OFF) {
        sbmlog(LOG_DEBUG, nullptr, "Trace = off\n");
        mask = 0;
    }
    // The text is kept as entered, unknown words included, and cut to what fits with its
    // terminator. It can therefore be shorter than the words that made the mask.
    std::string kept(text, strnlen(text, std::min<size_t>(static_cast<size_t>(length), RM_TRACE_TEXT_KEPT)));
    sbmlog(LOG_INFO, nullptr, "%s setting rm trace mask=%jx %s", at, static_cast<uintmax_t>(mask), kept.c_str());
    rm_set_trace_mask(area, mask);
    memcpy(area + RM_TRACE_TEXT, kept.c_str(), kept.size() + 1);
    // Only the message word is passed on; the object bits are cut off.
    set_nsk_trace(static_cast<uint32_t>(mask));
    return 0;
}

int rm_slot_get_rm_trace(element *slot, const char **text, int32_t *length, int get_op)
{
    // Static because the caller receives a pointer to it that outlives this call.
    static const char na[] = "N/A";
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_ADMIN:
        *text = na;
        *length = static_cast<int32_t>(sizeof na - 1);
        return 0;
    default:
        break;
    }
    const uint8_t *area = rm_trace_area(slot);
    if (!area)
        return CSL_NO_VALUE;
    // The caller gets a pointer into the trace area, not a copy, so a later COMMIT changes the
    // text it sees.
    const char *stored = reinterpret_cast<const char *>(area + RM_TRACE_TEXT);
    *text = stored;
    *length = static_cast<int32_t>(strnlen(stored, RM_TRACE_TEXT_KEPT));
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): %s\n", __func__, slot->loc.text, stored);
    return 0;
}

// Does two jobs in order: it keeps requests for a later error dump, then prints the frame if its
// category is selected. The area of elements without an rm block is not consulted, so their frames
// are not traced here.
void rm_trace_msg(element *e, const uint8_t *bytes, int n, uint32_t category, int direction)
{
    const uint8_t *rm = get_rm(e);
    if (!rm || n < 0)
        return;
    uint32_t messages = rm_trace_messages(rm);
    // Runs before the category filter, since only the reply tells whether a request went wrong;
    // each request has to be kept while error tracing is on, even if it is not printed itself.
    if ((messages & RM_TRACE_RESP_ERR) && direction == RM_TRACE_REQUEST) {
        int kept = std::min(n, RM_TRACE_SAVED);
        // The current request moves to the previous place before it is overwritten; the other
        // order would lose it.
        memcpy(rm_saved.req[0], rm_saved.req[1], sizeof rm_saved.req[0]);
        rm_saved.len[0] = rm_saved.len[1];
        // Clears what a longer earlier request left behind the new bytes.
        memset(rm_saved.req[1], 0, sizeof rm_saved.req[1]);
        if (kept > 0)
            memcpy(rm_saved.req[1], bytes, static_cast<size_t>(kept));
        rm_saved.len[1] = kept;
        rm_read_cmd(e, rm_saved.read_back, kept);
    }
    // From here on the common bits count, not the category passed in: a full "tlv" category under
    // a mask of only "lga" becomes 0x1000 and is headed "RM TLV-LGA".
    uint32_t selected = category & messages;
    if (selected == 0)
        return;
    // While the element's trace is suppressed, frames pass only with the "poll" bit, which "talk"
    // sets too.
    if (rm_has_state(rm, RM_STATE_TRACE_SUPPRESS) && !(rm_trace_objects(rm) & RM_TRACE_POLL))
        return;
    const char *heading = rm_heading_of(selected);
    if (!heading)
        return;
    sbuf sb;
    // Only an error reply gets the long dump, which writes its own headings; a request of that
    // category takes the plain heading.
    if (selected == RM_TRACE_RESP_ERR && direction == RM_TRACE_REPLY)
        rm_dump_resp_err(&sb, e);
    else
        sbprintf(&sb, "%s", heading);
    sbprintf(&sb, " (%s) %s len=%d", e->loc.text, direction == RM_TRACE_REQUEST ? "Req" : "Resp", n);
    hexdump(&sb, nullptr, 0, bytes, n);
    sbmlog(LOG_DEBUG, nullptr, "%s\n(done printing %d bytes)\n", sb.buf, sb.len);
    sbfree(&sb);
    // Reached only for frames that were printed, and given the selected bits, so decoding follows
    // the same choice as the heading.
    rm_decode(e, selected, bytes, n);
}

void rm_trace_forget_requests(void)
{
    // Zeroes the lengths too, so an error dump before the next kept request shows empty requests
    // instead of old ones. It touches the same unlocked state as the tracer and belongs on the
    // poller thread.
    rm_saved = {};
}
