// Firmware download of remote-managed modules: the per-slot machine
// (RmSm_States) that the loader command starts and stops and the drivers'
// slot polls tick, the file lists built from a package's members, the code
// packets and the version line of the debug commands.
//
// A download always runs from the local module: the peer behind its active
// trunk first (the remote phase), then the module itself.  Every frame goes
// through the local slot.  The context is bytes of the rm block (rm.h);
// the file list and its open members are the loader's kind data of the
// live element, so the read-only copy holds none and the element's release
// frees them.  Poller thread only.
#include "sbtd/slots/rm/rm.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/slots/rm/nsk_dnload.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Read size of the buffer in RmFileCksum. The sum runs byte by byte across blocks, so this value
// does not change the checksum.
constexpr int DL_CKSUM_BLOCK = 256;
// Four bytes of file size, one of file code and two of checksum, as rm_dnload_start lays them out.
constexpr int DL_START_SIZE = 7;
constexpr int DL_SENDS = 3;               // of one code packet
// Tested against the packet counter after it has moved on: progress is considered when its low six
// bits are zero. The counter starts at 1, so the first test that succeeds comes after packet 63,
// then after every 64 more; the byte's wrap from 255 to 0 fits the same rhythm.
constexpr uint8_t DL_PROGRESS_MASK = 0x3F;
constexpr int DL_REPLY_READ = 64;         // of the reply window in the waiting states
constexpr int DL_FINISH_RESULT = 3;       // reply byte: 0 the finish was taken
constexpr uint8_t DL_NACK_17 = 17;
// NACK codes 112 to 120 map to their own download errors by subtracting 109: 112 gives 3 and 120
// gives 11. See status_error.
constexpr uint8_t DL_NACK_FIRST = 112, DL_NACK_LAST = 120, DL_NACK_BASE = 109;
// Revision bytes that tell rm_show_slot to print the longer revision field instead of the byte
// itself.
constexpr uint8_t REV_IN_TEXT_A = 0xFE, REV_IN_TEXT_B = 0xFF;

// Set by a debug command on an RPC thread, read by the poller.
std::atomic<uint8_t> rm_force{0};
int last_percent = 0;  // the last progress written, any slot

// ---- the file list (the loader's kind data) -------------------------------------------------

struct dl_node {
    // Member name with its terminator; add_node refuses a name that would be cut.
    char name[RM_DL_NAME_SIZE];
    // Open member, owned by the node and closed by dl_list_free. It stays open from the list's
    // building until the list's release.
    rev_file *file;
    // Complemented byte sum from RmFileCksum, sent to the module in the start command.
    uint16_t cksum;
    // Bytes counted while summing the member. It goes into the start command and decides when
    // st_sending has sent the whole file.
    uint32_t size;
};

// The files to send, in their order.
struct dl_list {
    // Grown with realloc, so a dl_node pointer does not survive an add_node call, nor a release of
    // the list.
    dl_node *nodes;
    int count;
    int capacity;
    // Index of the file being sent. Building a list leaves it at -1; st_inactive sets it to 0 once
    // the list is good, and finish_accepted moves it on.
    int current;  // -1 none
};

// Serves both as the release callback handed to the loader and as the body of rm_rel_slot_list. It
// closes the members and frees the array but not the dl_list itself, and leaves an empty list that
// can be filled or released again.
void dl_list_free(void *kind)
{
    dl_list *l = static_cast<dl_list *>(kind);
    for (int i = 0; i < l->count; i++)
        if (l->nodes[i].file)
            rev_close(l->nodes[i].file);
    free(l->nodes);
    l->nodes = nullptr;
    l->count = l->capacity = 0;
    l->current = -1;
}

// Index 0 would name the first node, so a new list has to be marked as having no current file.
void dl_list_init(void *kind) { static_cast<dl_list *>(kind)->current = -1; }

dl_list *list_of(element *slot) { return static_cast<dl_list *>(loader_kind_of(slot, dl_list_free)); }

// The slot's list, made when it has none; none without a loader or memory.
dl_list *list_made(element *slot)
{
    return static_cast<dl_list *>(loader_kind_made(slot, sizeof(dl_list), dl_list_free, dl_list_init));
}

// Yields null when there is no list, no current index or an index beyond the count. The pointer
// refers into the node array, so log the name before releasing the list.
dl_node *current_node(element *slot)
{
    dl_list *l = list_of(slot);
    return l && l->current >= 0 && l->current < l->count ? &l->nodes[l->current] : nullptr;
}

// A missing list counts as being at its end, so finish_accepted then closes the phase instead of
// advancing an index that does not exist.
bool current_is_last(element *slot)
{
    dl_list *l = list_of(slot);
    return !l || l->current + 1 >= l->count;
}

// ---- the context ------------------------------------------------------------------------------

uint8_t *rm_of(element *slot) { return get_rm(slot); }

// These accessors index the rm block without a null test. rm_dnload_cmd and rm_dnload_check test
// for the block before the state handlers run; a new entry point has to do the same.
uint8_t ctx_u8(element *slot, int at) { return rm_of(slot)[at]; }
void ctx_set_u8(element *slot, int at, uint8_t v) { rm_of(slot)[at] = v; }
uint32_t ctx_u32(element *slot, int at) { return get_be32(rm_of(slot) + at); }
void ctx_set_u32(element *slot, int at, uint32_t v) { put_be32(rm_of(slot) + at, v); }

void set_state(element *slot, uint8_t s) { ctx_set_u8(slot, RM_DL_STATE, s); }
uint8_t phase_of(element *slot) { return ctx_u8(slot, RM_DL_PHASE); }
void set_error(element *slot, uint32_t code) { ctx_set_u32(slot, RM_DL_ERROR, code); }
// Raised when a phase has been set up and kept up between the remote and the local phase. A START
// that finds it raised in Inactive therefore goes straight to the local phase; paths that end the
// load must clear it, or the next load would skip the peer.
bool list_flag(element *slot) { return rm_has_state(rm_of(slot), RM_STATE_FILE_LIST); }
void set_list_flag(element *slot, bool on) { rm_set_state(rm_of(slot), RM_STATE_FILE_LIST, on); }

// The deadline, `seconds` ahead on the monotonic clock (the daemon may set
// the time of day).
void set_deadline(element *slot, uint32_t seconds)
{
    struct timespec now;
    clock_monotonic(&now);
    ctx_set_u32(slot, RM_DL_DEADLINE, static_cast<uint32_t>(now.tv_sec) + seconds);
    ctx_set_u32(slot, RM_DL_DEADLINE + 4, static_cast<uint32_t>(now.tv_nsec));
}

// Compares whole seconds and needs a later second, so the wait is never shorter than asked but can
// run up to a second longer. With a deadline second of 110, the wait is over from 111 on.
bool deadline_passed(element *slot)
{
    struct timespec now;
    clock_monotonic(&now);
    return static_cast<uint32_t>(now.tv_sec) > ctx_u32(slot, RM_DL_DEADLINE);
}

// One line of the machine: "label (location local|remote) message".
void dl_log(element *slot, int level, const char *label, const char *fmt, ...) SB_PRINTF(4, 5);
// Reads the phase from the context, so the slot must have its rm block. A message longer than 255
// characters is cut.
void dl_log(element *slot, int level, const char *label, const char *fmt, ...)
{
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    sbmlog(level, nullptr, "%s (%s %s) %s\n", label, slot->loc.text,
           phase_of(slot) == RM_DL_PHASE_LOCAL ? "local" : "remote", msg);
}

// A module family may bring its own state table. rm_dnload_cmd indexes it with states below
// RM_DL_STATES, so such a table needs that many entries.
const RmSmState *states_of(element *slot)
{
    const RmFamily *f = rm_family(slot);
    return f && f->dnload_states ? f->dnload_states : RmSm_States;
}

const char *label_of(element *slot, uint8_t state)
{
    return state < RM_DL_STATES ? states_of(slot)[state].label : "";
}

// Null when the slot has no loader or the loader has no request; the machine then runs on without
// reporting to one.
LoaderReq *req_of(element *slot)
{
    return slot->loader ? slot->loader->req : nullptr;
}

// Updates the request and the loader's session state together: LOADER_TRANSFERRING marks the
// session as loading, and other statuses put it back to 0.
void loader_status(element *slot, uint32_t status)
{
    if (LoaderReq *req = req_of(slot))
        req->status = status;
    if (slot->loader)
        slot->loader->state = status == LOADER_TRANSFERRING ? LOADER_SESSION_LOADING : 0;
}

void loader_remaining(element *slot, uint32_t bytes)
{
    if (LoaderReq *req = req_of(slot))
        req->remaining = bytes;
}

// The remote slot behind the module's active trunk port, or none.
element *remote_slot_of(element *slot)
{
    element *trunk = rm_hook_GetActiveTrunkPort(slot);
    return trunk && (trunk->flags & ELEM_REMOTE_PEER) && trunk->remote_child && get_rm(trunk->remote_child)
               ? trunk->remote_child
               : nullptr;
}

// Undoes the pauses of both phases: st_inactive pauses the target it builds a list for, and
// st_starting pauses the local slot. The peer is looked up afresh, so it is resumed if it is still
// behind the active trunk.
void polling_on(element *slot)
{
    RmSetPolling(slot, true);
    if (element *remote = remote_slot_of(slot))
        RmSetPolling(remote, true);
}

// The error code of a download status record.
uint32_t status_error(const uint8_t status[RM_DNLOAD_STATUS_SIZE])
{
    // For a NACK, byte 4 holds the module's code. Code 113 gives error 4, while 121 lies outside
    // the range and gives the general RM_DL_ERR_NACK.
    if (status[0] == RM_DL_NACK) {
        uint8_t code = status[4];
        if (code == DL_NACK_17)
            return RM_DL_ERR_NACK_17;
        if (code >= DL_NACK_FIRST && code <= DL_NACK_LAST)
            return static_cast<uint32_t>(code - DL_NACK_BASE);
        return RM_DL_ERR_NACK;
    }
    if (status[0] == RM_DL_NO_REPLY)
        return RM_DL_STOPPED;
    return 0;
}

// Overwrites RM_DL_ERROR, so a caller that wants a more specific error has to set it after the
// failing command, as st_sending does after rm_dnload_stop.
void status_failure(element *slot, const char *what, const uint8_t status[RM_DNLOAD_STATUS_SIZE])
{
    dl_log(slot, LOG_ERR, label_of(slot, ctx_u8(slot, RM_DL_STATE)), "%s err=%02x data: %02x %02x %02x %02x %02x",
           what, status[0], status[1], status[2], status[3], status[4], status[5]);
    set_error(slot, status_error(status));
}

// Releases the list and ends the load: Inactive, polling on, no list.
void dl_end(element *slot)
{
    // Closes the members and drops the nodes; node pointers a caller fetched earlier are dead from
    // here on.
    rm_rel_slot_list(slot);
    set_state(slot, RM_DL_ST_INACTIVE);
    polling_on(slot);
    set_list_flag(slot, false);
    loader_remaining(slot, 0);
}

// Cleans up locally before it tells the module, so the load is over even when the stop command
// fails. A failed stop replaces the error code, which is why callers store their own reason after
// this call. The nodes are gone when it returns.
int rm_dnload_stop(element *slot)
{
    dl_end(slot);
    loader_status(slot, LOADER_ABORTED);
    uint8_t status[RM_DNLOAD_STATUS_SIZE];
    if (rm_dnload_message(slot, RM_CMD_DL_STOP, nullptr, 0, status) != 0) {
        status_failure(slot, "stop cmd failed", status);
        return 1;
    }
    return RM_DL_OK;
}

// The start of the current file: 0, or 1 after its log line.
int rm_dnload_start(element *slot)
{
    dl_node *node = current_node(slot);
    if (!node)
        return 1;
    // The packet counter restarts at 1 for every file, also when a failed start is retried.
    ctx_set_u8(slot, RM_DL_COUNTER, 1);
    ctx_set_u32(slot, RM_DL_FILE_SIZE, node->size);
    set_error(slot, 0);
    ctx_set_u32(slot, RM_DL_BYTES_SENT, 0);
    const RmHooks *h = rm_hooks(slot);
    // The code depends on the phase as well as the name. Without a family hook it is -1, which is
    // sent and stored as 0xFF.
    int code = h && h->GetFileCode ? h->GetFileCode(phase_of(slot), node->name) : -1;
    ctx_set_u8(slot, RM_DL_FILE_CODE, static_cast<uint8_t>(code));
    uint8_t data[DL_START_SIZE];
    // Big-endian layout: a file of 0x00012345 bytes with code 2 and checksum 0xABCD gives 00 01 23
    // 45 02 AB CD.
    put_be32(data, node->size);
    data[4] = static_cast<uint8_t>(code);
    put_be16(data + 5, node->cksum);
    uint8_t status[RM_DNLOAD_STATUS_SIZE];
    if (rm_dnload_message(slot, RM_CMD_DL_START, data, DL_START_SIZE, status) != 0) {
        status_failure(slot, "start cmd failed", status);
        return 1;
    }
    loader_status(slot, LOADER_TRANSFERRING);
    if (LoaderReq *req = req_of(slot))
        req->row.Index = ctx_u32(slot, RM_DL_REQUEST);
    return 0;
}

// Callers come here with a current node: either rm_dnload_start returned 0, which needs one, or
// st_wait_start tested for it.
void to_sending(element *slot, const char *label, const dl_node *node)
{
    dl_log(slot, LOG_INFO, label, "Start download success %s", node->name);
    set_state(slot, RM_DL_ST_SENDING);
}

// A file the module took: the next file, or the end of the phase.
int finish_accepted(element *slot, const char *label)
{
    dl_node *node = current_node(slot);
    dl_log(slot, LOG_INFO, label, "Finish cmd ack'ed %s", node ? node->name : "");
    if (current_is_last(slot)) {
        // The state has to be Inactive before the START below, because rm_dnload_cmd dispatches on
        // it and st_inactive is the handler that accepts START.
        set_state(slot, RM_DL_ST_INACTIVE);
        dl_log(slot, LOG_INFO, label, "Slot download complete %s", node ? node->name : "");
        // The name is logged before this line because the node lives in the list being released.
        rm_rel_slot_list(slot);
        if (phase_of(slot) == RM_DL_PHASE_REMOTE) {
            // The list flag is still up, so this START selects the local phase. The recursion goes
            // one level deep: st_inactive builds the list and leaves the sending to later ticks.
            rm_dnload_cmd(slot, RM_DL_EV_START);
            return RM_DL_OK;
        }
        // The module restarts into its new firmware and is greeted again.
        rm_set_features(rm_of(slot), RM_FEAT_SLOT_KNOWN, false);
        set_list_flag(slot, false);
        polling_on(slot);
        loader_remaining(slot, 0);
        loader_status(slot, LOADER_COMPLETED);
        return RM_DL_OK;
    }
    // The list exists here, since current_is_last would have returned true without one, and the
    // advanced index still names a node.
    list_of(slot)->current++;
    node = current_node(slot);
    if (rm_dnload_start(slot) == 0) {
        to_sending(slot, label, node);
    } else {
        dl_log(slot, LOG_ERR, label, "Start download failure %s retry", node->name);
        // A failed start of a later file is not fatal yet: st_wait_start looks for a late ACK and
        // retries once the deadline passes. The first file has no such second chance, see
        // st_starting.
        set_state(slot, RM_DL_ST_WAIT_START);
        set_deadline(slot, RM_DL_START_WAIT_S);
    }
    return RM_DL_OK;
}

// The module's last reply, when it answers the last request with cmd.
bool reply_is(element *slot, uint8_t cmd, uint8_t *reply)
{
    if (rm_response(slot, reply, DL_REPLY_READ) != 0)
        return false;
    return reply[RM_F_CMD] == cmd && reply[RM_F_SEQ] == rm_of(slot)[RM_SEQ];
}

// ---- the version member and the files to send ------------------------------------------------

// Reads the version member: 0, or -1 after its log line.
int read_version(element *slot, const char *path, const char *member, rm_dl_version *v)
{
    rev_file *f = rev_open(path, member);
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "failed to open %s\n", member);
        return -1;
    }
    uint8_t b[RM_DL_VERSION_MAX];
    int n = rev_read(f, b, RM_DL_VERSION_MAX);
    rev_close(f);
    if (n < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s read error\n", slot->loc.text, member);
        return -1;
    }
    rm_dl_parse_version(b, n, v);
    return 0;
}

// Opens a member into a new node at the list's end: 0, or -1 (nothing added).
int add_node(element *slot, dl_list *l, const char *path, const char *member)
{
    if (strlen(member) >= RM_DL_NAME_SIZE) {
        sbmlog(LOG_ERR, nullptr, "%s: member name %s too long\n", slot->loc.text, member);
        return -1;
    }
    rev_file *f = rev_open(path, member);
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "failed to open %s\n", member);
        return -1;
    }
    if (l->count == l->capacity) {
        // Room goes 4, 8, 16 and so on. A released list has a null array and capacity 0, so
        // realloc then allocates afresh.
        int grown = l->capacity ? 2 * l->capacity : 4;
        void *p = realloc(l->nodes, sizeof(dl_node) * static_cast<size_t>(grown));
        SB_ASSERT_TEXT(p, "rl");
        l->nodes = static_cast<dl_node *>(p);
        l->capacity = grown;
    }
    dl_node node{};
    // Summing reads the member to its end, hence the seek back to the start before the node is
    // kept.
    if (RmFileCksum(f, &node.cksum, &node.size) != 0 || rev_seek(f, 0, 0) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s checksum failed\n", slot->loc.text, member);
        rev_close(f);
        return -1;
    }
    snprintf(node.name, sizeof node.name, "%s", member);
    node.file = f;
    l->nodes[l->count++] = node;
    return 0;
}

// ---- the states -------------------------------------------------------------------------------

int st_inactive(element *slot, int event)
{
    if (event != RM_DL_EV_START) {
        dl_log(slot, LOG_ERR, "", "Inactive: invalid event");
        return RM_DL_REFUSED;
    }
    ctx_set_u8(slot, RM_DL_PHASE, RM_DL_PHASE_LOCAL);
    element *target;
    if (!list_flag(slot)) {
        const uint8_t *gen = slot->pmem->bank + RM_IMG_GEN_STATUS;
        uint8_t co = gen[RM_GEN_CO_STATUS];
        // Just these three states of the status byte allow a new load to begin. The test applies
        // to a fresh load, not to the local phase that follows a remote one.
        if (co != RM_CO_UNDEFINED && co != RM_CO_ACTIVE && co != RM_CO_INACTIVE)
            return RM_DL_REFUSED;
        // A trunk that is down does not block the load, but one that is up must have stable OAM.
        if (RmActiveTrunkLinkIsUp(slot) && !RmOamIsStable(slot)) {
            dl_log(slot, LOG_ERR, "", "Trunk link up but OAM link not stable, download stopped");
            return RM_DL_REFUSED;
        }
        target = remote_slot_of(slot);
        ctx_set_u8(slot, RM_DL_PHASE, RM_DL_PHASE_REMOTE);
        set_error(slot, 0);
    } else {
        target = slot;
    }
    // Stays at this value when there is no remote target, so a module without a peer falls through
    // to its local files.
    int rc = RM_DL_NOTHING;
    if (target) {
        rc = rm_build_slot_dnload_list(slot, target);
        set_error(slot, static_cast<uint32_t>(rc));
        // The target's polling is paused even when its list turns out empty or fails; the exits
        // below that end the load resume it through polling_on.
        RmSetPolling(target, false);
    }
    if (rc == RM_DL_NOTHING) {
        if (phase_of(slot) == RM_DL_PHASE_LOCAL) {
            dl_log(slot, LOG_INFO, "", "No local file update required");
            set_list_flag(slot, false);
            polling_on(slot);
            set_state(slot, RM_DL_ST_INACTIVE);
            // A load whose remote phase sent files ends here.
            if (LoaderReq *req = req_of(slot); req && req->status == LOADER_TRANSFERRING) {
                loader_remaining(slot, 0);
                loader_status(slot, LOADER_COMPLETED);
            }
            return RM_DL_OK;
        }
        dl_log(slot, LOG_INFO, "", "No remote file update required");
        // The phase must change before the local build, because later log lines, the file code
        // hook and finish_accepted go by it.
        ctx_set_u8(slot, RM_DL_PHASE, RM_DL_PHASE_LOCAL);
        rc = rm_build_slot_dnload_list(slot, slot);
        if (rc == RM_DL_NOTHING) {
            dl_log(slot, LOG_INFO, "", "No local file update required");
            set_list_flag(slot, false);
            polling_on(slot);
            return RM_DL_OK;
        }
        RmSetPolling(slot, false);
    }
    if (rc == RM_DL_LIST_ERROR) {
        dl_log(slot, LOG_ERR, "", "File list creation error, download stopped");
        set_list_flag(slot, false);
        polling_on(slot);
        loader_status(slot, LOADER_ABORTED);
        return RM_DL_LIST_ERROR;
    }
    // The file list becomes usable here: until now its index was -1 and current_node gave none.
    list_of(slot)->current = 0;
    set_state(slot, RM_DL_ST_STARTING);
    set_list_flag(slot, true);
    dl_log(slot, LOG_INFO, "", "Setup for download complete");
    return RM_DL_OK;
}

// Sends the start command of the phase's first file. STOP merely changes the state; the clean-up
// and the stop command follow on the next tick in st_stopping.
int st_starting(element *slot, int event)
{
    if (event == RM_DL_EV_STOP) {
        set_state(slot, RM_DL_ST_STOPPING);
        return RM_DL_OK;
    }
    if (event != RM_DL_EV_TICK) {
        dl_log(slot, LOG_ERR, "", "Starting: invalid event");
        return RM_DL_REFUSED;
    }
    dl_node *node = current_node(slot);
    if (rm_dnload_start(slot) == 0) {
        to_sending(slot, "", node);
        // In the remote phase st_inactive paused just the peer, but the frames go through the
        // local slot, so that one is paused too.
        RmSetPolling(slot, false);
        return RM_DL_OK;
    }
    dl_log(slot, LOG_ERR, "", "Start download failure %s", node ? node->name : "");
    rm_dnload_stop(slot);
    return RM_DL_STOPPED;
}

// Sends one code packet per tick, with its resends, and after the last byte the finish command
// too. An acknowledged finish leads to finish_accepted, a NACK ends the load, and another failure
// leads to Wait Ack.
int st_sending(element *slot, int event)
{
    static const char label[] = "Sending code:";
    if (event == RM_DL_EV_STOP) {
        set_state(slot, RM_DL_ST_STOPPING);
        return RM_DL_OK;
    }
    if (event != RM_DL_EV_TICK) {
        dl_log(slot, LOG_ERR, label, "invalid event");
        return 1;
    }
    dl_node *node = current_node(slot);
    uint32_t sent = ctx_u32(slot, RM_DL_BYTES_SENT);
    uint32_t size = ctx_u32(slot, RM_DL_FILE_SIZE);
    // The read position comes from the context on every tick rather than from where the previous
    // read left the file.
    if (!node || rev_seek(node->file, static_cast<int32_t>(sent), 0) < 0) {
        dl_log(slot, LOG_ERR, label, "rev_seek error - stopping download");
        rm_dnload_stop(slot);
        set_error(slot, RM_DL_ERR_SEEK);
        return RM_DL_ERR_SEEK;
    }
    // The packet: [counter][code][checksum over the byte 2, the counter and the code].
    uint8_t summed[2 + RM_DL_CODE_MAX] = {RM_CMD_DL_CODE, ctx_u8(slot, RM_DL_COUNTER)};
    // The inner minimum keeps the subtraction from wrapping when sent exceeds size. With 10 bytes
    // left the read asks for at most 10, otherwise for up to RM_DL_CODE_MAX.
    int want = static_cast<int>(std::min<uint32_t>(RM_DL_CODE_MAX, size - std::min(sent, size)));
    int n = rev_read(node->file, summed + 2, want);
    // A member that ends before its size would never finish.
    if (n < 0 || (n == 0 && sent < size)) {
        dl_log(slot, LOG_ERR, label, "rev_read error - stopping download");
        rm_dnload_stop(slot);
        set_error(slot, RM_DL_ERR_READ);
        return RM_DL_ERR_READ;
    }
    sent += static_cast<uint32_t>(n);
    ctx_set_u32(slot, RM_DL_BYTES_SENT, sent);
    uint8_t *packet = rm_of(slot) + RM_DL_PACKET;
    // Copies the counter and the code but not the command byte, which is covered by the checksum
    // alone. With 3 code bytes, summed holds 5 bytes, packet[0..3] take the counter and code,
    // packet[4] the checksum, and the length is 5.
    memcpy(packet, summed + 1, static_cast<size_t>(n) + 1);
    packet[n + 1] = RmBufCksum(summed, n + 2);
    ctx_set_u8(slot, RM_DL_PACKET_LEN, static_cast<uint8_t>(n + 2));
    ctx_set_u8(slot, RM_DL_COUNTER, static_cast<uint8_t>(summed[1] + 1));
    uint8_t status[RM_DNLOAD_STATUS_SIZE];
    int sends = 1;
    // A resend repeats the stored packet with the same counter. After the third failed send the
    // load is stopped, so the byte count and counter already advanced above are not used again.
    while (rm_dnload_message(slot, RM_CMD_DL_CODE, packet, ctx_u8(slot, RM_DL_PACKET_LEN), status) != 0) {
        if (sends == DL_SENDS) {
            dl_log(slot, LOG_ERR, label, "Code pkt failure: %02x %02x %02x %02x %02x", status[0], status[1],
                   status[2], status[3], status[4]);
            rm_dnload_stop(slot);
            set_error(slot, RM_DL_ERR_CODE_PKT);
            return RM_DL_ERR_CODE_PKT;
        }
        dl_log(slot, LOG_ERR, label, "resending code packet");
        sends++;
    }
    if (LoaderReq *req = req_of(slot))
        req->remaining -= std::min(req->remaining, static_cast<uint32_t>(n));
    if ((ctx_u8(slot, RM_DL_COUNTER) & DL_PROGRESS_MASK) == 0) {
        char text[16];
        if (dnload_percent(rm_of(slot), text, sizeof text))
            dl_log(slot, LOG_INFO, label, "%s", text);
    }
    // More code is left, so the state stays Sending and the next tick takes the following packet.
    if (sent < size)
        return RM_DL_OK;
    dl_log(slot, LOG_INFO, label, "Download complete %s", node->name);
    if (rm_dnload_message(slot, RM_CMD_DL_FINISH, nullptr, 0, status) == 0)
        return finish_accepted(slot, label);
    // An explicit refusal ends the load at once without a stop command. The node's name is logged
    // before dl_end releases it.
    if (status[0] == RM_DL_NACK) {
        dl_log(slot, LOG_ERR, label, "Finish cmd nack'ed %s", node->name);
        set_error(slot, status_error(status));
        dl_end(slot);
        loader_status(slot, LOADER_ABORTED);
        return RM_DL_OK;
    }
    dl_log(slot, LOG_INFO, label, "Finish cmd sent - wait for ack %s", node->name);
    set_state(slot, RM_DL_ST_WAIT_ACK);
    set_deadline(slot, RM_DL_FINISH_WAIT_S);
    return RM_DL_OK;
}

// Carries out a STOP accepted by another state. It reports success even if the module does not
// take the stop command, because rm_dnload_stop has already made the machine Inactive.
int st_stopping(element *slot, int event)
{
    static const char label[] = "Stopping";
    if (event != RM_DL_EV_TICK) {
        dl_log(slot, LOG_ERR, label, "invalid event");
        return RM_DL_REFUSED;
    }
    dl_log(slot, LOG_INFO, label, "stopping download");
    rm_dnload_stop(slot);
    return RM_DL_OK;
}

// Waits for a finish reply that was not there when the command was sent. A matching reply with a
// nonzero result does not end the wait; the deadline then does.
int st_wait_ack(element *slot, int event)
{
    static const char label[] = "Wait Ack:";
    dl_log(slot, LOG_INFO, label, "waiting for ack");
    if (event == RM_DL_EV_STOP) {
        set_state(slot, RM_DL_ST_STOPPING);
        return RM_DL_OK;
    }
    if (event != RM_DL_EV_TICK) {
        dl_log(slot, LOG_ERR, label, "invalid event");
        return RM_DL_REFUSED;
    }
    uint8_t reply[DL_REPLY_READ];
    if (reply_is(slot, RM_CMD_DL_FINISH, reply) && reply[DL_FINISH_RESULT] == 0)
        return finish_accepted(slot, label);
    if (!deadline_passed(slot))
        return RM_DL_OK;
    dl_log(slot, LOG_ERR, label, "Finish response timeout, stopping download");
    rm_dnload_stop(slot);
    set_error(slot, RM_DL_ERR_FINISH_TIMEOUT);
    return RM_DL_STOPPED;
}

// A start that failed is retried once its wait is over; the module's late
// ACK is taken before.
int st_wait_start(element *slot, int event)
{
    static const char label[] = "Wait Start:";
    dl_log(slot, LOG_INFO, label, "waiting for start response");
    if (event == RM_DL_EV_STOP) {
        set_state(slot, RM_DL_ST_STOPPING);
        return RM_DL_OK;
    }
    if (event != RM_DL_EV_TICK) {
        dl_log(slot, LOG_ERR, label, "invalid event");
        return RM_DL_REFUSED;
    }
    dl_node *node = current_node(slot);
    uint8_t reply[DL_REPLY_READ];
    if (node && reply_is(slot, RM_CMD_ACK, reply)) {
        to_sending(slot, label, node);
        return RM_DL_OK;
    }
    if (!deadline_passed(slot))
        return RM_DL_OK;
    if (node && rm_dnload_start(slot) == 0) {
        to_sending(slot, label, node);
        return RM_DL_OK;
    }
    // The name is logged first, because rm_dnload_stop frees the node.
    dl_log(slot, LOG_ERR, label, "Start response timeout %s", node ? node->name : "");
    rm_dnload_stop(slot);
    set_error(slot, RM_DL_ERR_START_TIMEOUT);
    return RM_DL_STOPPED;
}

}  // namespace

// Indexed directly by the state byte, so the rows must stay in the order of the RM_DL_ST_ values.
const RmSmState RmSm_States[RM_DL_STATES] = {
    {"", st_inactive},          {"", st_starting},       {"Sending code:", st_sending},
    {"Stopping", st_stopping}, {"Wait Ack:", st_wait_ack}, {"Wait Start:", st_wait_start},
};

// ---- interfaces ---------------------------------------------------------------------------------

int rm_dnload_cmd(element *slot, int event)
{
    if (!rm_of(slot))
        return RM_DL_REFUSED;
    uint8_t state = ctx_u8(slot, RM_DL_STATE);
    if (state >= RM_DL_STATES) {
        dl_log(slot, LOG_ERR, "", "invalid state %d", state);
        return RM_DL_REFUSED;
    }
    return states_of(slot)[state].handler(slot, event);
}

// The tick of the slot polls. Once a tick leaves the machine Inactive it returns RM_DL_OK, even
// after a failure; the outcome is then found in RM_DL_ERROR and the request's status.
int rm_dnload_check(element *slot)
{
    if (!rm_of(slot) || ctx_u8(slot, RM_DL_STATE) == RM_DL_ST_INACTIVE)
        return RM_DL_OK;
    int rc = rm_dnload_cmd(slot, RM_DL_EV_TICK);
    return ctx_u8(slot, RM_DL_STATE) == RM_DL_ST_INACTIVE ? RM_DL_OK : rc;
}

// Call it before START: the list builder reads the path from the context, and st_inactive relies
// on the idle status set here. A null path is stored as an empty one.
int rm_dnload_set_request(element *slot, const char *path, uint32_t request_id)
{
    uint8_t *rm = rm_of(slot);
    if (!rm)
        return -1;
    char *room = reinterpret_cast<char *>(rm + RM_DL_PATH);
    put_be32(rm + RM_DL_REQUEST, request_id);
    // What the row showed of an earlier load is no answer to this one.
    if (LoaderReq *req = req_of(slot)) {
        req->status = LOADER_IDLE;
        req->total = req->remaining = 0;
        req->row.Index = request_id;
    }
    size_t n = path ? strlen(path) : 0;
    // The terminator needs a byte too, so the longest accepted path has RM_DL_PATH_SIZE - 1
    // characters.
    if (n >= RM_DL_PATH_SIZE) {
        room[0] = '\0';
        return -1;
    }
    memcpy(room, path ? path : "", n + 1);
    return 0;
}

// The list belongs to slot, which sends the files, while the driver's file table and the present
// revisions come from target, which may be the peer. The first table entry is the version member;
// the others, up to a null name, are candidates. A failure to add one of them releases the whole
// list.
int rm_build_slot_dnload_list(element *slot, element *target)
{
    rm_rel_slot_list(slot);
    ctx_set_u32(slot, RM_DL_TOTAL, 0);
    const slot_driver *drv = to_slot(target)->row ? to_slot(target)->row->driver : nullptr;
    const firmware_file *files = drv ? drv->firmware : nullptr;
    if (!files || !files[0].name)
        return RM_DL_LIST_ERROR;
    dl_list *l = list_made(slot);
    SB_ASSERT_TEXT(l, "rl");
    // A path that did not fit was cleared: it opens nothing.
    char path[RM_DL_PATH_SIZE];
    memcpy(path, rm_of(slot) + RM_DL_PATH, sizeof path);
    path[sizeof path - 1] = '\0';
    rm_dl_version v;
    if (read_version(slot, path, files[0].name, &v) != 0)
        return RM_DL_LIST_ERROR;
    const uint8_t *gen = target->pmem->bank + RM_IMG_GEN_STATUS;
    uint32_t total = 0;
    for (const firmware_file *f = files + 1; f->name; f++) {
        // Forcing is read afresh for each candidate and passed to the test together with the
        // version data and the target's status bytes.
        if (!rm_dl_file_wanted(f->name, &v, gen, rm_dnload_forced()))
            continue;
        if (add_node(slot, l, path, f->name) != 0) {
            rm_rel_slot_list(slot);
            return RM_DL_LIST_ERROR;
        }
        total += l->nodes[l->count - 1].size;
    }
    ctx_set_u32(slot, RM_DL_TOTAL, total);
    ctx_set_u32(slot, RM_DL_BYTES_SENT, 0);
    if (l->count == 0)
        return RM_DL_NOTHING;
    if (LoaderReq *req = req_of(slot))
        req->total = req->remaining = total;
    return RM_DL_OK;
}

void rm_rel_slot_list(element *slot)
{
    if (dl_list *l = list_of(slot))
        dl_list_free(l);
}

// Reads from the current position to the end, adds the bytes modulo 65536 and complements the sum.
// Bytes 01 02 03 add up to 6 and give 0xFFF9; an empty member gives 0xFFFF and size 0. On a read
// error the outputs are left untouched.
int RmFileCksum(rev_file *file, uint16_t *cksum, uint32_t *size)
{
    uint16_t sum = 0;
    uint32_t total = 0;
    uint8_t b[DL_CKSUM_BLOCK];
    int n;
    while ((n = rev_read(file, b, sizeof b)) > 0) {
        for (int i = 0; i < n; i++)
            sum = static_cast<uint16_t>(sum + b[i]);
        total += static_cast<uint32_t>(n);
    }
    if (n < 0)
        return -1;
    *cksum = static_cast<uint16_t>(~sum);
    *size = total;
    return 0;
}

// Returns 1 with text filled in when there is something new to log; on 0 the text is not written.
// The size is that of the current file, not of the whole list.
int dnload_percent(const uint8_t *rm, char *text, size_t size)
{
    uint32_t total = get_be32(rm + RM_DL_FILE_SIZE);
    if (total == 0)
        return 0;
    // Integer division first reduces progress to whole tenths: 12,999 of 25,000 bytes gives 5,
    // thus 50%. The 64-bit product avoids the overflow that 32 bits would meet above some 429
    // million bytes.
    uint64_t tenths = static_cast<uint64_t>(get_be32(rm + RM_DL_BYTES_SENT)) * 10 / total;
    int percent = static_cast<int>(tenths * 10);
    if (percent == 0 || percent == last_percent)
        return 0;
    last_percent = percent;
    snprintf(text, size, "%d%%", percent);
    return 1;
}

bool rm_dnload_forced(void) { return rm_force != 0; }

// The value 255 just prints the setting. Other values are reduced to 0 or 1 and also passed to
// nsk_dnload_force, so both settings follow the same command.
void rm_dnload_force(sbuf *out, int value)
{
    if (value != 255) {
        uint8_t v = value ? 1 : 0;
        if (v == rm_force)
            sbprintf(out, "No change: ");
        rm_force = v;
        nsk_dnload_force(v);
    }
    sbprintf(out, "Force = %s\n", rm_force ? "on " : "off");
}

// Prints nothing for a slot without an rm block. The text fields are measured with strnlen and
// printed with a precision, since they need not end in a null byte.
void rm_show_slot(element *slot, sbuf *out)
{
    const uint8_t *rm = rm_of(slot);
    if (!rm)
        return;
    const uint8_t *gen = slot->pmem->bank + RM_IMG_GEN_STATUS;
    sbprintf(out, "Slot %d.%d:\tFPGA:   ", loc_chassis(&slot->loc), loc_slot(&slot->loc));
    uint8_t fpga = gen[RM_GEN_FPGA_REV];
    if (fpga == REV_IN_TEXT_A || fpga == REV_IN_TEXT_B) {
        const uint8_t *w = gen + RM_GEN_FPGA_WORD;
        sbprintf(out, "%02x.%02x.%02x.%02x\t", w[0], w[1], w[2], w[3]);
    } else {
        sbprintf(out, "%02x\t", fpga);
    }
    uint8_t app = gen[RM_GEN_APP_REV];
    if (app == REV_IN_TEXT_A || app == REV_IN_TEXT_B)
        sbprintf(out, "APP: %.*s", static_cast<int>(strnlen(reinterpret_cast<const char *>(gen + RM_GEN_APP_TEXT),
                                                            RM_GEN_APP_TEXT_SIZE)),
                 reinterpret_cast<const char *>(gen + RM_GEN_APP_TEXT));
    else
        sbprintf(out, "APP: 0x%02x", app);
    if (gen[RM_GEN_BOARD] == RM_BOARD_NSKYVKQ)
        sbprintf(out, "\tBOOT: %.*s\n",
                 static_cast<int>(strnlen(reinterpret_cast<const char *>(rm + RM_BOOT_TEXT), RM_BOOT_TEXT_SIZE)),
                 reinterpret_cast<const char *>(rm + RM_BOOT_TEXT));
    else
        sbprintf(out, "\n");
}
