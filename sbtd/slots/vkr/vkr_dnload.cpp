// Firmware download of the message-managed service modules: the loader
// commands, the per-slot download state machine that runs on the module's
// download objects and on the drivers' poll ticks, the firmware member's
// reading and digest, the bank swap and the NV-area rows.
//
// The context lives in the first bytes of the slot's state record; what it
// owns (the open member and the retransmit list) hangs off the live
// element's loader as its kind data, so the read-only copy has none and a
// plug-out or the element's release frees it.  Poller thread only.
#include "sbtd/slots/vkr/vkr_common.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "libhearth/md5.h"
#include "sbtd/core/element.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_decode.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

// One flag shared by the slots: while it is set, dnload_start and dnload_swap send the forced form
// of their action. Neither of them clears it, so it stays in effect for later loads and swaps
// until vkr_set_force(0).
std::atomic<uint8_t> vkr_force{0};

namespace {

constexpr int32_t BOARD_VKR = 595;
constexpr uint8_t CHANNEL_UP = 3;
// Base of the second index dnload_swap addresses; the slot number times 1000 is added to it.
constexpr uint32_t REMOTE_CHASSIS_INDEX = 200000;  // chassis 2 of the object index
constexpr uint32_t MD5_PIECE = 50000;
constexpr int64_t START_WAIT_MS = 30000;
constexpr int64_t FINISH_WAIT_MS = 300000;
// After "file already present" the module reports the end itself; the wait
// is kept as the module's software expects it (about five and a half hours).
constexpr int64_t PRESENT_WAIT_MS = 20000000;
// Room of one request: a data block and its three objects, or the start's
// four objects with a name of VKR_DNLD_NAME_MAX bytes.
constexpr uint32_t DNLD_MSG_MAX = VKR_TRANS_HEADER + 2 * VKR_INT_OBJECT + VKR_OBJECT_HEAD + VKR_DNLD_BLOCK;
// DNLD_MSG_MAX is derived from the data block, so a smaller VKR_DNLD_BLOCK or a longer name limit
// could leave too little room for the start request. These asserts turn that into a build error.
static_assert(VKR_TRANS_HEADER + 3 * VKR_INT_OBJECT + 2 * VKR_OBJECT_HEAD + VKR_DNLD_NAME_MAX + 16 <= DNLD_MSG_MAX);
// The swap's two pairs, names of a firmware table's text at most.
static_assert(VKR_TRANS_HEADER + 2 * (VKR_INT_OBJECT + VKR_OBJECT_HEAD + VKR_FW_TEXT_SIZE) <= DNLD_MSG_MAX);

// What the context owns, the loader's kind data of the live element.
struct dnld_live {
    // Opened by vkr_read_file on its first read and closed by vkr_close_file or live_free. Null
    // means closed, and the next read opens it again.
    rev_file *member;    // open while blocks are read
    uint32_t *blocks;    // retransmit list: offsets of 3840-byte blocks, a ring
    // Entries allocated in blocks, not bytes. It is 0 until the first list_push, so a modulo by it
    // is reached only once count or a growth has shown it to be non-zero.
    uint32_t capacity;
    // Index of the oldest queued offset. The ring occupies count entries from here and wraps: with
    // capacity 16, head 14 and count 4 the entries are 14, 15, 0 and 1, and the next push writes
    // at 2.
    uint32_t head;
    uint32_t count;
};

void live_free(void *kind)
{
    // Releases what the struct points to but not the struct itself, and leaves it empty and
    // reusable: the null member and zero capacity make the next read open the file and the next
    // push allocate. A second call therefore does no harm.
    dnld_live *l = static_cast<dnld_live *>(kind);
    if (l->member)
        rev_close(l->member);
    free(l->blocks);
    l->member = nullptr;
    l->blocks = nullptr;
    l->capacity = l->head = l->count = 0;
}

// The result can be null, when the element has no such kind data, so a caller must test it before
// use.
dnld_live *live_of(element *e) { return static_cast<dnld_live *>(loader_kind_of(e, live_free)); }

void list_clear(element *e)
{
    // Forgets the queued blocks but keeps the allocation for the next load. The bytes they added
    // to the row's remaining count are not taken back here.
    if (dnld_live *l = live_of(e))
        l->head = l->count = 0;
}

bool list_has(const dnld_live *l, uint32_t offset)
{
    // A linear walk in queue order. An empty list never reaches the modulo, so a capacity of 0 is
    // harmless here.
    for (uint32_t i = 0; i < l->count; i++)
        if (l->blocks[(l->head + i) % l->capacity] == offset)
            return true;
    return false;
}

// Appends an offset: false when memory is short.
bool list_push(dnld_live *l, uint32_t offset)
{
    // Growth comes before the store, which also covers the first push, where both count and
    // capacity are 0 and the modulo below would divide by zero. Capacities run 16, 32, 64 and so
    // on.
    if (l->count == l->capacity) {
        uint32_t grown = l->capacity ? 2 * l->capacity : 16;
        uint32_t *b = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * grown));
        if (!b)
            return false;
        // The wrapped ring is unrolled oldest first into the new array, which is why head restarts
        // at 0. Copying the array as it lies would put the entries out of order once head is not
        // 0. The old array is freed after the copy, so a failed malloc leaves the list intact.
        for (uint32_t i = 0; i < l->count; i++)
            b[i] = l->blocks[(l->head + i) % l->capacity];
        free(l->blocks);
        l->blocks = b;
        l->capacity = grown;
        l->head = 0;
    }
    l->blocks[(l->head + l->count) % l->capacity] = offset;
    l->count++;
    return true;
}

bool list_pop(dnld_live *l, uint32_t *offset)
{
    // False means nothing is left to send again, and *offset is then untouched. vkr_dnload_data
    // takes that as the end of the retransmission.
    if (!l || l->count == 0)
        return false;
    *offset = l->blocks[l->head];
    l->head = (l->head + 1) % l->capacity;
    l->count--;
    return true;
}

// ---- the context --------------------------------------------------------------------------

uint8_t *ctx(element *e)
{
    // Points into the slot's state record, so it is not to be freed and is null when the slot has
    // no state. The accessors below absorb that null: reads give 0 or an empty text and writes do
    // nothing.
    uint8_t *st = vkr_state(e);
    return st ? st + VKR_ST_DNLD : nullptr;
}

uint8_t state_of(element *e)
{
    const uint8_t *c = ctx(e);
    return c ? c[VKR_DL_STATE] : static_cast<uint8_t>(VKR_DNLD_NULL);
}

// The session reads loading while a load transfers or a download waits
// for the module: what the common checks and the read-only copy see.
void session_state(element *e)
{
    // Derives the session flag afresh from the machine's state and the row's status. Both
    // set_state and loader_status call it, so a change to either field must go through them or the
    // flag goes stale.
    if (!e || !e->loader)
        return;
    const uint8_t s = state_of(e);
    const bool waiting = s != VKR_DNLD_IDLE && s != VKR_DNLD_NULL;
    // The row can still be transferring after the machine is back in idle, when the module has
    // said it is finished but its final VKR_OID_CARD_DOWNLOAD object has not come. The session
    // then still reads loading.
    const bool transferring = e->loader->req && e->loader->req->status == LOADER_TRANSFERRING;
    e->loader->state = waiting || transferring ? LOADER_SESSION_LOADING : 0;
}

void set_state(element *e, uint8_t s)
{
    if (uint8_t *c = ctx(e))
        c[VKR_DL_STATE] = s;
    session_state(e);
}

uint32_t ctx_u32(element *e, uint32_t at)
{
    const uint8_t *c = ctx(e);
    return c ? get_be32(c + at) : 0;
}

void ctx_set_u32(element *e, uint32_t at, uint32_t v)
{
    if (uint8_t *c = ctx(e))
        put_be32(c + at, v);
}

const char *ctx_text(element *e, uint32_t at)
{
    const uint8_t *c = ctx(e);
    return c ? reinterpret_cast<const char *>(c + at) : "";
}

// Copies a text into a context field when it fits whole.
bool ctx_set_text(element *e, uint32_t at, const char *text)
{
    uint8_t *c = ctx(e);
    // strnlen stops at the field size, so a length equal to it means the text has no room for its
    // terminator and is refused with the field unchanged. A null text is stored as an empty one.
    size_t n = text ? strnlen(text, VKR_DL_TEXT_SIZE) : 0;
    if (!c || n >= VKR_DL_TEXT_SIZE)
        return false;
    memset(c + at, 0, VKR_DL_TEXT_SIZE);
    memcpy(c + at, text, n);
    return true;
}

void set_deadline(element *e, int64_t ms)
{
    timespec now;
    clock_monotonic(&now);
    // The milliseconds below a full second are added to the nanoseconds and the carry goes into
    // the seconds. At 100.9 s with ms = 1500, ns is 900000000 + 500000000 = 1400000000, so sec is
    // 100 + 1 + 1 = 102 and 400000000 ns remain.
    int64_t ns = static_cast<int64_t>(now.tv_nsec) + ms % 1000 * 1000000;
    int64_t sec = static_cast<int64_t>(now.tv_sec) + ms / 1000 + ns / 1000000000;
    ctx_set_u32(e, VKR_DL_DEADLINE, static_cast<uint32_t>(sec));
    ctx_set_u32(e, VKR_DL_DEADLINE + 4, static_cast<uint32_t>(ns % 1000000000));
}

bool deadline_passed(element *e)
{
    timespec now;
    clock_monotonic(&now);
    // Compares whole seconds and ignores the stored nanoseconds, so it can turn true a little late
    // but not early: a deadline of 130.4 s passes when the clock reaches 131.
    return static_cast<uint32_t>(now.tv_sec) > ctx_u32(e, VKR_DL_DEADLINE);
}

// ---- the loader record ------------------------------------------------------------------------

LoaderReq *req_of(element *e)
{
    return e && e->loader ? e->loader->req : nullptr;
}

void loader_status(element *e, uint32_t status)
{
    // Writes the row's status and refreshes the session flag, which depends on it. An element
    // without a loader request is left alone.
    if (LoaderReq *req = req_of(e)) {
        req->status = status;
        session_state(e);
    }
}

// A loading status becomes the outcome.
void loader_outcome(element *e, uint32_t status)
{
    LoaderReq *req = req_of(e);
    // Only a transferring row takes an outcome, so a late or repeated word from the module cannot
    // turn an aborted row into a completed one or touch an idle row.
    if (req && req->status == LOADER_TRANSFERRING)
        loader_status(e, status);
}

void remaining_less(element *e, uint32_t sent)
{
    LoaderReq *req = req_of(e);
    if (!req)
        return;
    // Clamped at 0 because the count is unsigned: with 2320 bytes remaining and 3840 sent, a plain
    // subtraction would wrap to nearly 4 GB.
    req->remaining = req->remaining > sent ? req->remaining - sent : 0;
    if (req->remaining)
        sbmlog(LOG_DEBUG, nullptr, "Slot %s: Code remaining - %i bytes\n", e->loc.text,
               static_cast<int>(req->remaining));
}

// ---- entries through the record ---------------------------------------------------------------

const VkrEntries *entries(element *e)
{
    // An empty table stands in for a missing one, so callers test the single entry they need and
    // not the table as well.
    static const VkrEntries none = {};
    const VkrEntries *t = vkr_state_entries(e);
    return t ? t : &none;
}

int call_close(element *e)
{
    const VkrEntries *t = entries(e);
    return t->close_file ? t->close_file(e) : 0;
}

int call_read(element *e, uint8_t *buffer, uint32_t n, int seek)
{
    const VkrEntries *t = entries(e);
    return t->read_file ? t->read_file(e, buffer, n, seek) : 0;
}

// ---- sending ----------------------------------------------------------------------------------

struct dnld_msg {
    // Each request is built in this fixed buffer. The add methods get its end along with the write
    // position and store the position they are handed back, so objects must be added in the order
    // they are to be sent.
    uint8_t buf[DNLD_MSG_MAX];
    uint8_t *pos;
    // The index of this slot, which dnld and dnld_bytes put on their objects. The plain add
    // methods take an index instead, so that dnload_swap can address a second one in the same
    // message.
    uint32_t index;

    dnld_msg(element *e, uint32_t select) : index(vkr_slot_index(e))
    {
        pos = buf + vkr_init_trans(buf, sizeof buf, select);
    }
    void add(uint16_t kind, uint32_t id, uint32_t value, uint32_t at)
    {
        pos = vkr_add_int_object(pos, buf + sizeof buf, kind, id, at, value);
    }
    void add_bytes(uint16_t kind, uint32_t id, const void *bytes, uint32_t n, uint32_t at)
    {
        pos = vkr_add_char_object(pos, buf + sizeof buf, kind, id, at, static_cast<const uint8_t *>(bytes), n);
    }
    void dnld(uint32_t id, uint32_t value) { add(cTlvDnld, id, value, index); }
    void dnld_bytes(uint32_t id, const void *bytes, uint32_t n) { add_bytes(cTlvDnld, id, bytes, n, index); }
    // 0 sent, 1 not.
    int send(element *e)
    {
        // A length of 0 from vkr_finish_trans counts as a failed send and nothing goes out.
        // Callers have to act on the 1, as the state machine is not touched here.
        uint32_t n = vkr_finish_trans(buf, pos);
        return n && vkrSendMsg(e, buf, n) == 0 ? 0 : 1;
    }
};

int send_action(element *e, uint32_t action)
{
    dnld_msg m(e, cMgtDnld);
    m.dnld(cDnldAction, action);
    return m.send(e);
}

// ---- shared steps -----------------------------------------------------------------------------

void local_abort(element *e)
{
    // Ends a load on this side without telling the module; vkr_send_abort is the variant that
    // does. It is used where the module itself aborted, where sending failed and where the wait in
    // the finished state ran out.
    sbmlog(LOG_ERR, nullptr, "Slot %s: Code download aborted.\n", e->loc.text);
    // The row keeps the progress the load reached.
    loader_status(e, LOADER_ABORTED);
    set_state(e, VKR_DNLD_IDLE);
    list_clear(e);
    call_close(e);
}

// Back to idle after the module's word on the end.
void finish_to_idle(element *e)
{
    // Leaves the row's status alone. The outcome is set separately by loader_outcome, either right
    // after this call or when the module's final object arrives in idle.
    call_close(e);
    list_clear(e);
    set_state(e, VKR_DNLD_IDLE);
}

void unexpected(const char *fn, element *e, const char *what, const VkrObject *o)
{
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): unexpected %s state tag: tag = %08x, len = %08x, value = %08x\n", fn,
           e->loc.text, what, o->id, o->length, vkr_object_word(o));
}

// The name the module is told: without the folder of a local copy.
const char *sent_name(const char *member)
{
    // Only a leading folder from this list is cut: "/config/a.bin" becomes "a.bin", while a name
    // under another folder is sent whole. The result points into the argument and lives as long as
    // it does.
    for (const char *folder : {"/config/", "/var/tmp/"})
        if (strncmp(member, folder, strlen(folder)) == 0)
            return member + strlen(folder);
    return member;
}

// ---- idle -------------------------------------------------------------------------------------

int dnload_start(element *e)
{
    // Leftovers of an earlier load go first: an old queued offset would refer to another file, and
    // a member left open would continue from its old position instead of the start.
    list_clear(e);
    call_close(e);
    const VkrEntries *t = entries(e);
    // This must run before the message is built, because vkr_file_md5 is what stores the size and
    // digest that are read from the context below. On failure nothing has been sent and the state
    // is still idle.
    if (t->file_md5 && t->file_md5(e) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s(%s) File processing error, aborting download\n", "vkr_DnloadIdle",
               e->loc.text);
        return 1;
    }
    const char *name = sent_name(ctx_text(e, VKR_DL_MEMBER));
    uint32_t name_len = static_cast<uint32_t>(strnlen(name, VKR_DNLD_NAME_MAX + 1));
    uint32_t size = ctx_u32(e, VKR_DL_SIZE);
    dnld_msg m(e, cMgtDnld);
    m.dnld(cDnldAction, vkr_force ? cDnldForce : cDnldStart);
    // The load refuses a longer name, so the cut never happens.
    m.dnld_bytes(cDnldName, name, name_len < VKR_DNLD_NAME_MAX ? name_len : VKR_DNLD_NAME_MAX);
    m.dnld(cDnldSize, size);
    m.dnld_bytes(cDnldCksum, ctx(e) + VKR_DL_MD5, MD5_DIGEST_BYTES);
    vkr_force_debug("vkr_DnloadIdle", e, vkr_force ? "forced start" : "start");
    // The state changes only after a successful send, so a failed start leaves the machine in idle
    // and a new load can be tried at once.
    if (m.send(e) != 0) {
        sbmlog(LOG_ERR, nullptr, "Slot %s: Download start send failure\n", e->loc.text);
        return 1;
    }
    set_state(e, VKR_DNLD_INIT);
    sbmlog(LOG_INFO, nullptr, "Slot %s: Code download started\n", e->loc.text);
    // Limits the wait for the module's answer. vkr_DnloadInit checks it on the ticks and sends an
    // abort once it has passed.
    set_deadline(e, START_WAIT_MS);
    // The row gets its sizes now but keeps its idle status until the module accepts the start in
    // vkr_DnloadInit.
    if (LoaderReq *req = req_of(e))
        req->total = req->remaining = size;
    return 0;
}

int dnload_swap(element *e)
{
    const uint8_t *st = vkr_full_state(e);
    if (!st)
        return 1;
    char name[VKR_FW_TEXT_SIZE] = {};
    // Bank 2 is preferred and bank 1 is used when bank 2 has no name. The table's texts lie one
    // after another, so bank 2 starts one VKR_FW_TEXT_SIZE after bank 1.
    for (uint32_t bank : {2u, 1u}) {
        const char *fw = reinterpret_cast<const char *>(st + VKR_SO_FW_NAME + (bank - 1) * VKR_FW_TEXT_SIZE);
        // One byte less than the field is read, so the zero-filled copy keeps a terminator even
        // when the table's text fills its field, and the strlen below stays inside it.
        size_t n = strnlen(fw, VKR_FW_TEXT_SIZE - 1);
        if (n) {
            memcpy(name, fw, n);
            break;
        }
    }
    uint32_t n = static_cast<uint32_t>(strlen(name));
    if (n == 0) {
        sbmlog(LOG_ERR, nullptr, "Slot %s: No file in Firmware Table to swap\n", e->loc.text);
        return 1;
    }
    uint32_t action = vkr_force ? cDnldForceRevert : cDnldRevert;
    vkr_force_debug("vkr_DnloadIdle", e, vkr_force ? "forced swap" : "swap");
    // A swap goes out as a set request on the card's own objects, not as a download message, and
    // the machine stays in idle. A return of 0 means the request was sent, not that the module has
    // swapped.
    dnld_msg m(e, cMgtSetCommit);
    m.add(cTlvObject, VKR_OID_CARD_DOWNLOAD, action, m.index);
    m.add_bytes(cTlvObject, VKR_OID_CARD_DNLD_FILENAME, name, n, m.index);
    if (element_idc(e) == BOARD_VKR && st[VKR_SO_CHNL_STATE] == CHANNEL_UP) {
        // The same pair is repeated in the same message for the other chassis while the channel is
        // up. For slot 3 the index is 200000 + 3 * 1000 = 203000.
        uint32_t remote = REMOTE_CHASSIS_INDEX + static_cast<uint32_t>(loc_slot(&e->loc)) * 1000;
        m.add(cTlvObject, VKR_OID_CARD_DOWNLOAD, action, remote);
        m.add_bytes(cTlvObject, VKR_OID_CARD_DNLD_FILENAME, name, n, remote);
    }
    if (m.send(e) != 0) {
        sbmlog(LOG_ERR, nullptr, "Slot %s: Firmware swap send failure\n", e->loc.text);
        return 1;
    }
    return 0;
}

int vkr_DnloadIdle(element *e, const VkrObject *o)
{
    uint32_t v = vkr_object_word(o);
    // Start and swap come from vkr_loader_cmd, which calls this function directly. vkr_dnload lets
    // nothing but VKR_OID_CARD_DOWNLOAD through in idle, so a module cannot start a load by
    // sending an action.
    if (o->id == cDnldAction && (v == cDnldStart || v == cDnldForce))
        return dnload_start(e);
    if (o->id == cDnldAction && (v == cDnldRevert || v == cDnldForceRevert))
        return dnload_swap(e);
    if (o->id == VKR_OID_CARD_DOWNLOAD) {
        // The final word often has to be taken here, as the module's finished response already
        // brought the machine back to idle with the row still transferring. On a row that is not
        // transferring this only logs.
        if (v == cDnldComplete) {
            sbmlog(LOG_INFO, nullptr, "Slot %s: Code download complete(idle).\n", e->loc.text);
            loader_outcome(e, LOADER_COMPLETED);
        } else if (v == cDnldAbort) {
            sbmlog(LOG_INFO, nullptr, "Slot %s: Code download aborted by linecard(idle).\n", e->loc.text);
            loader_outcome(e, LOADER_ABORTED);
        }
        return 0;
    }
    unexpected("vkr_DnloadIdle", e, "Idle", o);
    return 0;
}

// ---- init -------------------------------------------------------------------------------------

int vkr_DnloadInit(element *e, const VkrObject *o)
{
    const char *fn = "vkr_DnloadInit";
    uint32_t v = vkr_object_word(o);
    switch (o->id) {
    case 0:
        // Object id 0 is the tick, which carries no value. The deadline is looked at nowhere else
        // in this state, so without ticks the wait would not end.
        if (deadline_passed(e)) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): lc resp timeout to start download\n", fn, e->loc.text);
            vkr_send_abort(e);
        }
        return 0;
    case cDnldAction:
        if (v == cDnldAbort) {
            sbmlog(LOG_ERR, nullptr, "Slot %s: linecard aborting download\n", e->loc.text);
            local_abort(e);
            return 0;
        }
        break;
    case cDnldTagRespCode:
        // The module accepted the file: from here the row counts as transferring and names the
        // file being loaded. No block is sent yet; the next tick finds the transmit state and
        // calls vkr_dnload_data.
        if (v == VKR_RESP_START) {
            loader_status(e, LOADER_TRANSFERRING);
            if (LoaderReq *req = req_of(e))
                req->row.Index = ctx_u32(e, VKR_DL_FILE_ID);
            sbmlog(LOG_INFO, nullptr, "%s(%s): lc resp: start download\n", fn, e->loc.text);
            set_state(e, VKR_DNLD_TRANSMIT);
            sbmlog(LOG_INFO, nullptr, "%s(%s): start response (idle->transmit)\n", fn, e->loc.text);
        } else if (v == VKR_RESP_FINISHED || v == VKR_RESP_OTHER_REMOTE) {
            // Nothing needs sending, so the transmit state is skipped. The row still has to read
            // transferring, because loader_outcome ignores the module's closing word otherwise.
            loader_status(e, LOADER_TRANSFERRING);
            set_state(e, VKR_DNLD_FINISHED);
            set_deadline(e, PRESENT_WAIT_MS);
            sbmlog(LOG_INFO, nullptr,
                   v == VKR_RESP_FINISHED ? "%s(%s): file already present (idle->finished)\n"
                                          : "%s(%s): linecard loading another remote (idle->finished)\n",
                   fn, e->loc.text);
        } else {
            sbmlog(LOG_DEBUG, nullptr,
                   "%s(%s): unexpected Init state input: tag = cDnldTagRespCode, len = %08x, value = %08x\n", fn,
                   e->loc.text, o->length, v);
        }
        return 0;
    case cDnldTagRespMsg:
        return 0;
    default:
        break;
    }
    unexpected(fn, e, "Init", o);
    return 0;
}

// ---- missing blocks ---------------------------------------------------------------------------

// cDnldOffset and cDnldTagDataSize of a missing-block report: the offset is
// kept, the size queues the blocks.  True when blocks were queued.
bool missing_block(element *e, const VkrObject *o, bool finished)
{
    if (o->id == cDnldOffset) {
        // Held until the matching size arrives, so the offset object must come before the size
        // object of the same report.
        ctx_set_u32(e, VKR_DL_RT_OFFSET, vkr_object_word(o));
        return false;
    }
    // The size completes the report. vkr_add_retransmit uses up both fields, so a second size
    // without a new offset queues nothing.
    ctx_set_u32(e, VKR_DL_RT_SIZE, vkr_object_word(o));
    return vkr_add_retransmit(e, finished) > 0;
}

// ---- transmit and retransmit ------------------------------------------------------------------

struct sending_texts {
    const char *fn;
    const char *action;    // "%s(%s)" then the length and value, or the value alone
    const char *response;
    const char *other;
    // Tells log_unexpected_value and sending_state how many arguments the formats take. It must
    // agree with the strings of the same entry, as a mismatch would make the variadic log call
    // read the wrong arguments.
    bool with_length;
};

constexpr sending_texts TRANSMIT_TEXTS = {
    "vkr_DnloadTransmit",
    "%s(%s): unexpected Transmit state input: tag = cDnldTagAction, len = %08x, value = %08x\n",
    "%s(%s): unexpected Transmit state input: tag = cDnldTagRespCode, len = %08x, value = %08x\n",
    "%s(%s): unexpected Transmit state tag: tag = %08x, len = %08x, value = %08x\n", true};
constexpr sending_texts RETRANSMIT_TEXTS = {
    "vkr_DnloadRetransmit", "%s(%s): unexpected value: Retransmit state / tag = cDnldTagAction / value = %08x\n",
    "%s(%s): unexpected value: Retransmit state / tag = cDnldTagRespCode / value = %08x\n",
    "%s(%s): unexpected Retransmit state tag: tag=%02x, value=%02x\n", false};

void log_unexpected_value(const sending_texts &t, const char *format, element *e, const VkrObject *o)
{
    if (t.with_length)
        sbmlog(LOG_DEBUG, nullptr, format, t.fn, e->loc.text, o->length, vkr_object_word(o));
    else
        sbmlog(LOG_DEBUG, nullptr, format, t.fn, e->loc.text, vkr_object_word(o));
}

// The transmit and retransmit states share this handler. They differ in their log texts and in one
// rule: the module's finished response ends the load only in the retransmit state and is merely
// logged in the other.
int sending_state(element *e, const VkrObject *o, const sending_texts &t, bool retransmit)
{
    uint32_t v = vkr_object_word(o);
    switch (o->id) {
    case 0:
        // Data goes out on ticks alone. One call sends a bounded batch and may itself move the
        // machine to finished or abort it.
        vkr_dnload_data(e);
        return 0;
    case cDnldAction:
        if (v == cDnldAbort) {
            sbmlog(LOG_ERR, nullptr, "Slot %s: linecard aborting download\n", e->loc.text);
            local_abort(e);
        } else {
            log_unexpected_value(t, t.action, e, o);
        }
        return 0;
    case cDnldOffset:
    case cDnldTagDataSize:
        // The result is ignored on purpose of state: blocks reported now are only queued, and the
        // sequential sending or the running retransmission goes on in its present state.
        missing_block(e, o, false);
        return 0;
    case cDnldTagRespCode:
        if (v == VKR_RESP_OFFSET_MISSING) {
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): cDnldTagRespCode / cDnldOffsetMissing\n", t.fn, e->loc.text);
        } else if (retransmit && v == VKR_RESP_FINISHED) {
            finish_to_idle(e);
        } else {
            log_unexpected_value(t, t.response, e, o);
        }
        return 0;
    case cDnldTagRespMsg:
        return 0;
    default:
        if (t.with_length)
            sbmlog(LOG_DEBUG, nullptr, t.other, t.fn, e->loc.text, o->id, o->length, v);
        else
            sbmlog(LOG_DEBUG, nullptr, t.other, t.fn, e->loc.text, o->id, v);
        return 0;
    }
}

int vkr_DnloadTransmit(element *e, const VkrObject *o)
{
    return sending_state(e, o, TRANSMIT_TEXTS, false);
}

int vkr_DnloadRetransmit(element *e, const VkrObject *o)
{
    return sending_state(e, o, RETRANSMIT_TEXTS, true);
}

// ---- finished ---------------------------------------------------------------------------------

int vkr_DnloadFinished(element *e, const VkrObject *o)
{
    const char *fn = "vkr_DnloadFinished";
    uint32_t v = vkr_object_word(o);
    switch (o->id) {
    case 0:
        if (deadline_passed(e)) {
            // Unlike the timeout in vkr_DnloadInit, this one sends nothing to the module; the load
            // is closed on this side only.
            sbmlog(LOG_ERR, nullptr, "%s(%s): lc resp timeout: download complete\n", fn, e->loc.text);
            local_abort(e);
        }
        return 0;
    case cDnldAction:
        if (v == cDnldAbort) {
            sbmlog(LOG_ERR, nullptr, "Slot %s: linecard aborting download\n", e->loc.text);
            local_abort(e);
        } else if (v != cDnldStatus) {
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): unexpected value: Finished state / tag = cDnldTagAction / value = %08x\n",
                   fn, e->loc.text, v);
        }
        return 0;
    case cDnldOffset:
    case cDnldTagDataSize:
        // The state changes only when the report really queued something. An invalid report, or
        // one whose blocks are already in the list, leaves the machine waiting under the deadline
        // it had.
        if (missing_block(e, o, true))
            set_state(e, VKR_DNLD_RETRANSMIT);
        return 0;
    case cDnldTagRespCode:
        // The machine goes idle here but the row stays transferring. Its outcome is set when the
        // VKR_OID_CARD_DOWNLOAD object reaches vkr_DnloadIdle.
        if (v == VKR_RESP_FINISHED) {
            finish_to_idle(e);
            sbmlog(LOG_INFO, nullptr, "%s(%s): Code download finished.\n", fn, e->loc.text);
        } else if (v == VKR_RESP_OFFSET_MISSING) {
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): cDnldTagRespCode / cDnldOffsetMissing\n", fn, e->loc.text);
        } else {
            sbmlog(LOG_DEBUG, nullptr,
                   "%s(%s): unexpected value: Finished state / tag = cDnldTagRespCode / value = %08x\n", fn,
                   e->loc.text, v);
        }
        return 0;
    case VKR_OID_CARD_DOWNLOAD:
        if (v == cDnldComplete) {
            sbmlog(LOG_INFO, nullptr, "Slot %s: Code download complete(finished->idle).\n", e->loc.text);
            // The machine goes idle first; the session flag clears with the outcome that follows,
            // since the row reads transferring until then.
            finish_to_idle(e);
            loader_outcome(e, LOADER_COMPLETED);
        } else if (v == cDnldAbort) {
            sbmlog(LOG_INFO, nullptr, "Slot %s: Code download aborted by linecard(finished->idle).\n", e->loc.text);
            finish_to_idle(e);
            loader_outcome(e, LOADER_ABORTED);
        }
        return 0;
    default:
        // Ids below 10 that have no case above are passed over without a log line.
        if (o->id >= 10)
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): unexpected Finished state tag: tag=%02x, value=%02x\n", fn,
                   e->loc.text, o->id, v);
        return 0;
    }
}

// Entry 0 of the state table. vkr_dnload also comes here for a state byte beyond the table, so a
// bad value is logged instead of indexing past the end.
int vkr_null_state(element *e, const VkrObject *o)
{
    sbmlog(LOG_ERR, nullptr, "%s(%s): null state - invalid state machine call\n", "vkr_null_state", e->loc.text);
    sbmlog(LOG_ERR, nullptr, "        tag = %08x  len = %08x  value = %08x\n", o->id, o->length, vkr_object_word(o));
    return 0;
}

}  // namespace

// Indexed by the context's state byte, so the order has to follow the VKR_DNLD_* values: null,
// idle, init, transmit, finished, retransmit. A new state needs its handler at the matching place.
const VkrDnloadState vkrDnloadStates[VKR_DNLD_STATES] = {vkr_null_state,     vkr_DnloadIdle,
                                                         vkr_DnloadInit,     vkr_DnloadTransmit,
                                                         vkr_DnloadFinished, vkr_DnloadRetransmit};

// ---- texts ------------------------------------------------------------------------------------

uint32_t vkr_object_word(const VkrObject *o)
{
    // Big-endian, so the bytes 00 00 00 05 give 5. A missing value or one shorter than four bytes
    // also gives 0, which a caller cannot tell from a real 0; of a longer value the first four
    // bytes count.
    return o && o->value && o->length >= 4 ? get_be32(o->value) : 0;
}

const char *vkr_dnld_action(uint32_t action)
{
    return vkr_value_name(cDnldAction, action);
}

const char *vkr_dnld_resp_code(uint32_t code)
{
    return vkr_value_name(cDnldTagRespCode, code);
}

// ---- life cycle -------------------------------------------------------------------------------

int vkr_dnload_plugin(element *e)
{
    uint8_t *c = ctx(e);
    if (!c)
        return -1;
    // A loader left from an earlier plug-in is released first, so plugging in again does not leak
    // it or keep its open member.
    if (e->loader)
        freeLoader(e->loader);
    e->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    if (e->loader) {
        e->loader->req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
        e->loader->kind = calloc(1, sizeof(dnld_live));
        // The loader is kept only when both parts were allocated; otherwise it is dropped whole,
        // so later code sees either no loader or a complete one. The context below is reset in
        // both cases, before the failure is returned.
        if (e->loader->req && e->loader->kind) {
            e->loader->req->status = LOADER_IDLE;
            e->loader->kind_size = sizeof(dnld_live);
            e->loader->kind_free = live_free;
        } else {
            freeLoader(e->loader);
            e->loader = nullptr;
        }
    }
    memset(c, 0, VKR_ST_DNLD_SIZE);
    // The value -1 marks that no missing-block offset has been reported yet. The zero left by
    // memset would be a valid offset, the file's first block.
    put_be32(c + VKR_DL_RT_OFFSET, static_cast<uint32_t>(-1));
    c[VKR_DL_STATE] = VKR_DNLD_IDLE;
    if (!e->loader) {
        sbmlog(LOG_ERR, nullptr, "Slot %s: no memory for the firmware loader\n", e->loc.text);
        return -1;
    }
    return 0;
}

void vkr_dnload_release(element *e)
{
    // Gives back the open file and the list but keeps the loader. If sending goes on afterwards,
    // vkr_read_file opens the member again and seeks to the stored offset.
    if (dnld_live *l = live_of(e))
        live_free(l);
}

// ---- the machine ------------------------------------------------------------------------------

int vkr_dnload(element *e, const VkrObject *o)
{
    if (!e || !o || !ctx(e))
        return 0;
    const VkrDnloadState *states = entries(e)->dnload_states;
    if (!states)
        return 0;
    uint8_t s = state_of(e);
    // In idle, ticks and download objects are dropped here, which keeps late answers to a finished
    // load out of the handlers. The card's own download object still passes, as it carries the
    // outcome of the load.
    if (s == VKR_DNLD_IDLE && o->id != VKR_OID_CARD_DOWNLOAD)
        return 0;
    return states[s < VKR_DNLD_STATES ? s : 0](e, o);
}

void vkr_send_abort(element *e)
{
    // The local side is closed before the message goes out, so the row reads aborted and the
    // machine is idle even if the module cannot be reached.
    local_abort(e);
    if (send_action(e, cDnldAbort) != 0)
        sbmlog(LOG_ERR, nullptr, "Slot %s: Download abort send failure\n", e->loc.text);
}

void vkr_dnload_data(element *e)
{
    uint8_t block[VKR_DNLD_BLOCK];
    const int64_t until = clock_monotonic_ms() + VKR_DNLD_SEND_MS;
    // Two limits bound a tick, the number of blocks and the time spent, so that one slot does not
    // hold up the poller. The sent == 0 test lets the first block go without a look at the clock,
    // so each call makes progress.
    for (uint32_t sent = 0; sent < VKR_DNLD_BLOCKS_PER_TICK && (sent == 0 || clock_monotonic_ms() < until); sent++) {
        bool retransmit = state_of(e) == VKR_DNLD_RETRANSMIT;
        int got = 0;
        if (retransmit) {
            uint32_t offset = 0;
            // With the list empty, got stays 0 and the code below takes this as the end of the
            // retransmission. Otherwise the offset must be stored before the read, because
            // vkr_read_file takes its seek position from the context.
            if (list_pop(live_of(e), &offset)) {
                ctx_set_u32(e, VKR_DL_OFFSET, offset);
                got = call_read(e, block, VKR_DNLD_BLOCK, 1);
            }
        } else {
            got = call_read(e, block, VKR_DNLD_BLOCK, 0);
        }
        if (got < 0) {
            vkr_send_abort(e);
            return;
        }
        dnld_msg m(e, cMgtDnld);
        uint32_t n = static_cast<uint32_t>(got);
        // Nothing left to read. This happens when the file is an exact multiple of the block size,
        // or when the retransmit list has run empty. With 3840-byte blocks a 7680-byte file gives
        // two full blocks and then this message.
        if (n == 0) {
            m.dnld(cDnldAction, cDnldComplete);
            set_state(e, VKR_DNLD_FINISHED);
        } else {
            uint32_t offset = ctx_u32(e, VKR_DL_OFFSET);
            m.dnld(cDnldAction, cDnldDataAction);
            m.dnld(cDnldOffset, offset);
            m.dnld_bytes(cDnldData, block, n);
            // A short block in a retransmission is the file's last one, not
            // the end of the list.
            if (n < VKR_DNLD_BLOCK && !retransmit) {
                // A short read marks the end without a further empty one: a 10000-byte file goes
                // out as 3840, 3840 and 2320 bytes, and the third block closes the transmission.
                set_state(e, VKR_DNLD_FINISHED);
                sbmlog(LOG_INFO, nullptr, "%s(%s): file sent (transmit->finished)\n", "vkr_dnload_data", e->loc.text);
            } else if (!retransmit) {
                // Advanced only in sequential sending, and it has to match the file position, as
                // it is both the offset told to the module and the place to resume if the member
                // is reopened. A retransmission sets it from the list for each block.
                ctx_set_u32(e, VKR_DL_OFFSET, offset + n);
            }
        }
        bool finished = state_of(e) == VKR_DNLD_FINISHED;
        if (finished)
            set_deadline(e, FINISH_WAIT_MS);
        // The state may already read finished at this point; local_abort takes it back to idle, so
        // a failed last block does not leave the machine waiting for an answer.
        if (m.send(e) != 0) {
            sbmlog(LOG_ERR, nullptr, "Slot %s: Download data send failure\n", e->loc.text);
            local_abort(e);
            return;
        }
        remaining_less(e, n);
        if (finished) {
            // The end message follows the last data as a message of its own. After it the call
            // returns, and the module's answers and the ticks drive the finished state.
            if (send_action(e, cDnldEnd) != 0) {
                sbmlog(LOG_ERR, nullptr, "Slot %s: Code download end send failure\n", e->loc.text);
                local_abort(e);
            }
            return;
        }
    }
}

int vkr_add_retransmit(element *e, bool finished)
{
    int32_t offset = static_cast<int32_t>(ctx_u32(e, VKR_DL_RT_OFFSET));
    uint32_t size = ctx_u32(e, VKR_DL_RT_SIZE);
    uint32_t file = ctx_u32(e, VKR_DL_SIZE);
    // The report is used up before it is checked, so even a refused one cannot pair its offset
    // with the size of a later report.
    ctx_set_u32(e, VKR_DL_RT_OFFSET, static_cast<uint32_t>(-1));
    ctx_set_u32(e, VKR_DL_RT_SIZE, 0);
    // The report is the module's word: only blocks that start inside the
    // file are queued, each once.
    if (offset < 0 || size == 0 || static_cast<uint32_t>(offset) >= file) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): invalid - offset = %d  data_size = %d\n", "vkr_add_retransmit",
               e->loc.text, offset, static_cast<int32_t>(size));
        return 0;
    }
    dnld_live *l = live_of(e);
    if (!l)
        return 0;
    uint32_t start = static_cast<uint32_t>(offset);
    // Compared by subtraction, because start + size could overflow 32 bits. With a file of 10000,
    // start 3840 and size 8000, 8000 > 6160 holds and end becomes 10000.
    uint32_t end = size > file - start ? file : start + size;
    uint32_t added = 0;
    int queued = 0;
    // Steps from the reported start, not from a block boundary. In the example above, 3840-byte
    // blocks queue offsets 3840 and 7680, worth 3840 and 2320 bytes, and added becomes 6160.
    for (uint32_t at = start; at < end; at += VKR_DNLD_BLOCK) {
        uint32_t n = end - at < VKR_DNLD_BLOCK ? end - at : VKR_DNLD_BLOCK;
        // A block already waiting is skipped and not counted again, so the remaining count does
        // not grow when the module repeats its report.
        if (list_has(l, at))
            continue;
        if (!list_push(l, at)) {
            sbmlog(LOG_ERR, nullptr, "Slot %s: no memory for the retransmit list\n", e->loc.text);
            // The blocks queued so far stay in the list and are still counted below; the return
            // value tells how many there were.
            break;
        }
        added += n;
        queued++;
    }
    // These bytes were subtracted when they were first sent and will be subtracted again by
    // remaining_less, so they are added back here.
    if (LoaderReq *req = req_of(e))
        req->remaining += added;
    sbmlog(LOG_INFO, nullptr,
           finished ? "%s(%s): added block for retransmit(offset=%08x size=%8x), state=cDnldRetransmit\n"
                    : "%s(%s): added block for retransmit(offset=%08x size=%8x)\n",
           "vkr_add_retransmit", e->loc.text, start, size);
    return queued;
}

// ---- the member -------------------------------------------------------------------------------

int vkr_get_fname(element *e, const char *package)
{
    rev_entry *list = nullptr;
    int n = rev_list(package, &list, nullptr);
    // Exactly two members are accepted, and the second is the image to load. Its name goes into
    // the context, where vkr_file_md5, vkr_read_file and dnload_start find it.
    bool ok = n == 2;
    if (ok) {
        const char *name = list[1].name;
        // The limit applies to the name as the module will get it, without a local folder. The
        // full name has to fit its context field as well, which ctx_set_text checks.
        if (strlen(sent_name(name)) > VKR_DNLD_NAME_MAX) {
            sbmlog(LOG_ERR, nullptr, "Slot %s: firmware member name too long in %s\n", e->loc.text,
                   log_text(package).c_str());
            ok = false;
        } else {
            ok = ctx_set_text(e, VKR_DL_MEMBER, name);
        }
    } else {
        sbmlog(LOG_ERR, nullptr, "Slot %s: %s is not a firmware package of two members\n", e->loc.text,
               log_text(package ? package : "").c_str());
    }
    free(list);
    return ok ? 0 : -1;
}

int vkr_file_md5(element *e)
{
    const char *path = ctx_text(e, VKR_DL_PATH);
    const char *member = ctx_text(e, VKR_DL_MEMBER);
    // Uses a handle of its own, apart from the one vkr_read_file keeps, so the digest pass does
    // not move the position of the sending.
    rev_file *f = rev_open(path, member);
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "%s: failed to open %s in %s\n", e->loc.text, log_text(member).c_str(),
               log_text(path).c_str());
        return -1;
    }
    uint8_t *piece = static_cast<uint8_t *>(malloc(MD5_PIECE));
    md5_ctx *md5 = md5_begin();
    uint64_t size = 0;
    int rc = piece && md5 ? 0 : -1;
    // Reads the whole member once in pieces. A read of 0 ends it, a negative read or a failed
    // digest update turns rc to -1, and a failed allocation keeps the loop from starting.
    while (rc == 0) {
        int got = rev_read(f, piece, static_cast<int>(MD5_PIECE));
        if (got < 0 || (got > 0 && md5_update(md5, piece, static_cast<size_t>(got)) != 0)) {
            sbmlog(LOG_ERR, nullptr, "%s: file read error %s\n", e->loc.text, log_text(member).c_str());
            rc = -1;
        } else if (got == 0) {
            break;
        }
        size += static_cast<uint32_t>(got > 0 ? got : 0);
    }
    uint8_t digest[MD5_DIGEST_BYTES] = {};
    if (md5_finish(md5, digest) != 0)
        rc = -1;
    free(piece);
    rev_close(f);
    // The size is summed in 64 bits so that a member too large for the 32-bit size field is
    // refused instead of being announced with a cut size.
    if (rc == 0 && size > UINT32_MAX)
        rc = -1;
    // The context changes only on full success, so a failed pass leaves no partial digest or size
    // behind.
    if (rc == 0) {
        memcpy(ctx(e) + VKR_DL_MD5, digest, MD5_DIGEST_BYTES);
        ctx_set_u32(e, VKR_DL_SIZE, static_cast<uint32_t>(size));
    }
    return rc;
}

int vkr_read_file(element *e, uint8_t *buffer, uint32_t n, int seek)
{
    dnld_live *l = live_of(e);
    if (!l)
        return -1;
    const char *member = ctx_text(e, VKR_DL_MEMBER);
    uint32_t offset = ctx_u32(e, VKR_DL_OFFSET);
    // The member is opened on the first read, not at the start, and stays open between ticks so
    // that sequential reads go on where the last one stopped.
    if (!l->member) {
        l->member = rev_open(ctx_text(e, VKR_DL_PATH), member);
        if (!l->member) {
            sbmlog(LOG_ERR, nullptr, "%s: failed to open %s\n", e->loc.text, log_text(member).c_str());
            return -1;
        }
        // A member opened again (after a release) resumes where the sending stopped.
        seek = seek || offset != 0;
    }
    // The offset is stored unsigned but rev_seek takes a signed position, so a value above
    // INT32_MAX is an error and not a negative seek.
    if (seek && (offset > INT32_MAX || rev_seek(l->member, static_cast<int32_t>(offset), 0) < 0)) {
        sbmlog(LOG_ERR, nullptr, "file read error %s\n", log_text(member).c_str());
        return -1;
    }
    uint32_t have = 0;
    // Repeats until the buffer is full or the member ends, because a single rev_read may return
    // less. vkr_dnload_data relies on this: it takes a count below the block size as the end of
    // the file.
    while (have < n) {
        int got = rev_read(l->member, buffer + have, static_cast<int>(n - have));
        if (got < 0) {
            sbmlog(LOG_ERR, nullptr, "file read error %s\n", log_text(member).c_str());
            return -1;
        }
        if (got == 0)
            break;
        have += static_cast<uint32_t>(got);
    }
    return static_cast<int>(have);
}

int vkr_close_file(element *e)
{
    dnld_live *l = live_of(e);
    // Can be called when nothing is open, as the start and end steps do without checking. The
    // retransmit list is not touched.
    if (l && l->member) {
        rev_close(l->member);
        l->member = nullptr;
    }
    return 0;
}

// ---- force ------------------------------------------------------------------------------------

void vkr_set_force(int value)
{
    vkr_force = value ? 1 : 0;
}

void vkr_force_debug(const char *function, element *e, const char *text)
{
    if (vkr_force)
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): %s\n", function, e ? e->loc.text : "", text);
}

// ---- loader commands --------------------------------------------------------------------------

int vkr_loader_cmd(element *e, int cmd, SysFirmware *row, int set_op)
{
    uint8_t state = state_of(e);
    // A command passes twice: the check only answers whether it is allowed in the present state,
    // and the commit carries it out. Other set operations return 0 without any action.
    if (set_op == SET_OP_CHECK) {
        // A range test, so it depends on the command values from LOADER_CMD_DNLOAD to
        // LOADER_CMD_RELOAD lying together. These need an idle machine, while a stop needs one
        // that is not idle.
        if (cmd >= LOADER_CMD_DNLOAD && cmd <= LOADER_CMD_RELOAD)
            return state == VKR_DNLD_IDLE ? 0 : CSL_REFUSED_NOW;
        if (cmd == LOADER_CMD_STOP)
            return state != VKR_DNLD_IDLE ? 0 : CSL_REFUSED_NOW;
        return CSL_REFUSED_NOW;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    // A made-up object in the form the module would send, so that the idle handler serves commands
    // too. Its value is written big-endian into word because vkr_object_word reads it that way.
    VkrObject action = {cTlvDnld, cDnldAction, vkr_slot_index(e), 4, nullptr};
    uint8_t word[4];
    action.value = word;
    switch (cmd) {
    case LOADER_CMD_DNLOAD: {
        uint8_t *c = ctx(e);
        if (!c || !row)
            return -1;
        // Wipes the whole context, including the offset, size and digest of the last load, and so
        // has to come before the new texts are stored. The offset of 0 it leaves is where sending
        // starts.
        memset(c, 0, VKR_ST_DNLD_SIZE);
        put_be32(c + VKR_DL_RT_OFFSET, static_cast<uint32_t>(-1));
        c[VKR_DL_STATE] = VKR_DNLD_IDLE;
        list_clear(e);
        call_close(e);
        // The path and names go into their fields whole or the load is refused.
        if (!ctx_set_text(e, VKR_DL_PATH, row->Filename) ||
            (e->loader && e->loader->name && !ctx_set_text(e, VKR_DL_TEXT, e->loader->name))) {
            sbmlog(LOG_ERR, nullptr, "Slot %s: firmware file name too long\n", e->loc.text);
            return -1;
        }
        const VkrEntries *t = entries(e);
        if (t->get_fname && t->get_fname(e, row->Filename) != 0)
            return -1;
        sbmlog(LOG_INFO, nullptr, "Slot %s: loading %s in %s\n", e->loc.text,
               log_text(ctx_text(e, VKR_DL_MEMBER)).c_str(), log_text(row->Filename).c_str());
        ctx_set_u32(e, VKR_DL_FILE_ID, row->Index);
        // The outcome of the last load is not this one's: until the module
        // takes the start the row reads idle.
        if (LoaderReq *req = req_of(e)) {
            req->row = *row;
            req->total = req->remaining = 0;
            loader_status(e, LOADER_IDLE);
        }
        put_be32(word, cDnldStart);
        // Calls the idle handler directly, since vkr_dnload would drop a start action in idle. The
        // handler itself picks the forced form when vkr_force is set.
        return vkr_DnloadIdle(e, &action);
    }
    case LOADER_CMD_SWAP_PRIMARY:
        // Queued at its check: a download begun since writes the bank it names.
        if (state != VKR_DNLD_IDLE) {
            sbmlog(LOG_ERR, nullptr, "Slot %s: loading, firmware swap refused\n", e->loc.text);
            return CSL_REFUSED_NOW;
        }
        put_be32(word, cDnldRevert);
        return vkr_DnloadIdle(e, &action);
    case LOADER_CMD_RELOAD: {
        sbmlog(LOG_INFO, nullptr, "Slot %s: reloading firmware\n", e->loc.text);
        const SlotOps *ops = e->type == ELEMENT_SLOT ? to_slot(e)->slot_ops : nullptr;
        // The reload is the slot's ordinary reset; an element that is not a slot or has no reset
        // operation gives -1.
        return ops && ops->setReset ? ops->setReset(e, 5, SET_OP_COMMIT) : -1;
    }
    case LOADER_CMD_STOP:
        sbmlog(LOG_INFO, nullptr, "Slot %s: stopping download\n", e->loc.text);
        // The command succeeds even when the abort message could not be sent, as the load has
        // ended on this side by then.
        vkr_send_abort(e);
        return 0;
    default:
        return -1;
    }
}

// ---- NV areas ---------------------------------------------------------------------------------

int vkr_get_nvarea_banks(element *, int32_t *value, int)
{
    *value = VKR_MAX_BANKS;
    return 0;
}

int vkr_get_nvarea(element *, int32_t *value, int get_op)
{
    // Bank 1 is reported for both the configured and the operating value, whatever bank was stored
    // by vkr_set_nvarea. There is no default or jumper value to report.
    switch (get_op) {
    case GET_OP_ADMIN:
    case GET_OP_OPER:
        *value = 1;
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        *value = -1;
        return 0;
    }
}

// Bank 1 is always the one the module runs: another bank becomes it only
// by a swap, which this setter does not send.  A client asking for bank 2
// is refused with the way to swap rather than answered Ok for nothing; a
// stored 2 replayed on the poller stays stored and does nothing.
int vkr_set_nvarea(element *e, int32_t bank, int set_op)
{
    int32_t banks = 0;
    if (vkr_get_nvarea_banks(e, &banks, GET_OP_OPER) != 0 || banks < 1)
        return -1;
    // Bank 0 is let through as well and then skips the loader check, so it is accepted without
    // effect.
    if (bank != 0 && (bank < 1 || bank > banks))
        return -1;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (bank != 0)
        if (int r = loader_check(e, LOADER_ACT_NVAREA, bank, nullptr))
            return r;
    if (bank <= 1 || in_poller())
        return 0;
    sbprintf(&e->msg, "Slot %s: bank %d becomes primary by a swap: server.firmwareCmd swap-primary %s\n",
             e->loc.text, static_cast<int>(bank), e->loc.text);
    return CSL_REFUSED_NOW;
}

int vkr_get_nv_area_info(element *e, nv_bank_info *rows, int count)
{
    const uint8_t *st = vkr_full_state(e);
    // Either a row for each bank can be filled or none is: an array shorter than VKR_MAX_BANKS
    // gives 0 rows, as does a slot without full state.
    if (!e || e->type != ELEMENT_SLOT || !rows || count < static_cast<int>(VKR_MAX_BANKS) || !st)
        return 0;
    // Bounded by the field size, because a text that fills its field has no terminator.
    auto text = [st](uint32_t at, uint32_t size) {
        return std::string(reinterpret_cast<const char *>(st + at), strnlen(reinterpret_cast<const char *>(st + at), size));
    };
    std::string model = text(VKR_SO_MODEL, 51);
    for (uint32_t bank = 1; bank <= VKR_MAX_BANKS; bank++) {
        nv_bank_info &r = rows[bank - 1];
        memset(&r, 0, sizeof r);
        r.IfIndex = element_ifindex(e);
        r.Bank = bank;
        bool named = !text(VKR_SO_FW_NAME + (bank - 1) * VKR_FW_TEXT_SIZE, VKR_FW_TEXT_SIZE).empty();
        // A second bank without a firmware name is reported as invalid, with its other columns
        // left zero. Bank 1 is listed as primary even without a name.
        if (bank == 2 && !named) {
            r.Status = NV_BANK_INVALID;
            continue;
        }
        r.Status = bank == 1 ? NV_BANK_PRIMARY : NV_BANK_BACKUP;
        snprintf(r.Descr, sizeof r.Descr, "%s", model.c_str());
        std::string version = text(VKR_SO_FW_VERSION + (bank - 1) * VKR_FW_TEXT_SIZE, VKR_FW_TEXT_SIZE);
        snprintf(r.Version, sizeof r.Version, "%s", version.c_str());
        uint32_t sum = 0;
        // The sum is taken over the version text, not over the firmware image, so two banks with
        // the same version show the same checksum.
        r.Cksum = rev_sum(r.Version, static_cast<uint32_t>(strlen(r.Version)), &sum);
    }
    return VKR_MAX_BANKS;
}
