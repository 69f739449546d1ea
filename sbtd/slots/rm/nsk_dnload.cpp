// Firmware download of the TLV-managed service module (nsk_dnload.h): the
// file list with the files' CRC-32s, the download commands and the
// Nsk_States machine.  The file list and its open members are the loader's
// kind data of the live element, like rm_dnload.cpp's, with the version
// text and CRC-32 of each file besides.
#include "sbtd/slots/rm/nsk_dnload.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/misc.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/rev-api.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Sends a slot's new firmware files to its module, one step per event. A start event compares the
// package's versions with the module's and builds a list of open files; ticks then prepare the
// module, announce each file and segment, send one code packet at a time and poll for the end of
// segment and file. Progress lives in the slot's context as big-endian words and bytes, the open
// files in the loader's kind data. Failures after the list is built go through nsk_dnload_stop,
// and success through complete; both close the files and turn polling back on.
constexpr int NSK_READ_BLOCK = 256;
constexpr int NSK_VERSION_READ = 48;   // of the version member for the list
constexpr int NSK_VERSION_FULL = 75;   // for one file's version
constexpr int NSK_SENDS = 3;           // of one code packet
// Tested against the packet counter after its increment. A segment's counter starts at 1, so
// progress is logged after the 63rd packet and then after every 64th.
constexpr uint8_t NSK_PROGRESS_MASK = 0x3F;
constexpr int NSK_REPLY_ROOM = 16;     // every reply fits
constexpr int NSK_MAX_FILES = 3;       // records that fit one frame
constexpr char NSK_SEGMENT_DONE = 'D', NSK_FILE_DONE = 'E';

const char NSK_VERSION_MEMBER[] = "nskvrsn";
const char NSK_FPGA_FILE[] = "nskfpga.bin";
const char NSK_APP_FILE[] = "nskapp.cof";
const char NSK_BOOT_FILE[] = "nskboot.bin";

// Atomic because the flag is set through nsk_dnload_force apart from the download that reads it.
std::atomic<bool> nsk_force{false};
// Set by the FPGA row and read by the app row of the same build, so it counts only when the
// driver's table names the FPGA before the app.
bool fpga_flag = false;  // the list being built sends an FPGA

// ---- the file list (the loader's kind data) -------------------------------------------------

struct nsk_node {
    char name[RM_DL_NAME_SIZE];
    char version[NSK_VERSION_SIZE];
    rev_file *file;
    uint32_t crc;
    uint32_t size;
};

// Each node from 0 to count - 1 owns an open member file. current is the index of the file being
// sent, and is meaningful only while it lies below count.
struct nsk_list {
    nsk_node nodes[NSK_MAX_FILES + 1];  // one more than a frame holds: prepare refuses it
    int count;
    int current;  // -1 none
    char fpga[NSK_VERSION_SIZE];
};

// Closes the files and empties the list but leaves the list's memory alone, so it can be refilled.
// A second call does nothing, since count is then 0.
void nsk_list_free(void *kind)
{
    nsk_list *l = static_cast<nsk_list *>(kind);
    for (int i = 0; i < l->count; i++)
        if (l->nodes[i].file)
            rev_close(l->nodes[i].file);
    l->count = 0;
    l->current = -1;
}

void nsk_list_init(void *kind) { static_cast<nsk_list *>(kind)->current = -1; }

// Looks up without creating, so the answer may be null; passing nsk_list_free with the lookup ties
// it to this file's kind of data.
nsk_list *list_of(element *slot) { return static_cast<nsk_list *>(loader_kind_of(slot, nsk_list_free)); }

nsk_list *list_made(element *slot)
{
    return static_cast<nsk_list *>(loader_kind_made(slot, sizeof(nsk_list), nsk_list_free, nsk_list_init));
}

void release_list(element *slot)
{
    if (nsk_list *l = list_of(slot))
        nsk_list_free(l);
}

// Null when there is no list, when no file has been picked (current is -1) or when current is past
// the end. The pointer goes into the list, so its file is closed once the list has been released.
nsk_node *current_node(element *slot)
{
    nsk_list *l = list_of(slot);
    return l && l->current >= 0 && l->current < l->count ? &l->nodes[l->current] : nullptr;
}

// ---- the context ------------------------------------------------------------------------------

uint8_t *rm_of(element *slot) { return get_rm(slot); }
// This and the accessors below need a slot for which get_rm answers a context; they use its result
// directly.
uint8_t ctx_u8(element *slot, int at) { return rm_of(slot)[at]; }
void ctx_set_u8(element *slot, int at, uint8_t v) { rm_of(slot)[at] = v; }
// Words are kept big-endian in the context and go through get_be32 and put_be32, so an offset
// needs no alignment and host byte order does not matter.
uint32_t ctx_u32(element *slot, int at) { return get_be32(rm_of(slot) + at); }
void ctx_set_u32(element *slot, int at, uint32_t v) { put_be32(rm_of(slot) + at, v); }
void set_state(element *slot, uint8_t s) { ctx_set_u8(slot, RM_DL_STATE, s); }
void set_error(element *slot, uint32_t code) { ctx_set_u32(slot, RM_DL_ERROR, code); }
bool list_flag(element *slot) { return rm_has_state(rm_of(slot), RM_STATE_FILE_LIST); }
void set_list_flag(element *slot, bool on) { rm_set_state(rm_of(slot), RM_STATE_FILE_LIST, on); }
const char *at_of(element *slot) { return slot->loc.text; }

// Deadlines run on the monotonic clock: a host clock that is set must not
// stretch or cut a wait.
void set_deadline(element *slot, int ms)
{
    struct timespec now;
    clock_monotonic(&now);
    // The milliseconds are split so that the nanosecond sum carries into the seconds. At 10.8 s
    // with ms = 2500, ns is 800000000 + 500000000 = 1300000000 and sec is 10 + 2 + 1 = 13; with
    // the remainder 300000000 the deadline is 13.3 s.
    int64_t ns = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(ms % 1000) * 1000000;
    int64_t sec = static_cast<int64_t>(now.tv_sec) + ms / 1000 + ns / 1000000000;
    ctx_set_u32(slot, RM_DL_DEADLINE, static_cast<uint32_t>(sec));
    ctx_set_u32(slot, RM_DL_DEADLINE + 4, static_cast<uint32_t>(ns % 1000000000));
}

bool deadline_passed(element *slot)
{
    struct timespec now;
    clock_monotonic(&now);
    // Compares whole seconds, strictly. A wait therefore never ends early, but may run on until
    // the next full second: a deadline of 13.3 s counts as passed from 14.0 s.
    return static_cast<uint32_t>(now.tv_sec) > ctx_u32(slot, RM_DL_DEADLINE);
}

// The download trace: lines at level 6 while set_nsk_trace has it on.
void nsk_trace(const char *fmt, ...) SB_PRINTF(1, 2);
void nsk_trace(const char *fmt, ...)
{
    // The switch is tested before formatting, so a silent trace costs little. Lines are cut at 255
    // characters by the buffer.
    if (!nsk_trace_enabled())
        return;
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    sbmlog(LOG_INFO, nullptr, "%s", msg);
}

void nsk_info(element *slot, const char *text) { nsk_trace("%s(%s): %s\n", "nsk_info", slot->loc.text, text); }

// Unlike nsk_info, this does not depend on the trace switch: errors go to the log either way.
void nsk_err(element *slot, const char *text)
{
    sbmlog(LOG_ERR, nullptr, "%s(%s): %s\n", "nsk_err", at_of(slot), text);
}

// Null when the slot has no loader session or the session has no request, so each user tests it
// and the download runs on without one.
LoaderReq *req_of(element *slot) { return slot->loader ? slot->loader->req : nullptr; }

void loader_status(element *slot, uint32_t status)
{
    if (LoaderReq *req = req_of(slot))
        req->status = status;
    // The session counts as loading only during LOADER_TRANSFERRING; any other status, completed
    // or aborted, sets its state back to 0.
    if (slot->loader)
        slot->loader->state = status == LOADER_TRANSFERRING ? LOADER_SESSION_LOADING : 0;
}

int file_code(element *slot, const char *name)
{
    const RmHooks *h = rm_hooks(slot);
    // 0 without a hook and -1 from nskyv_get_file_code for an unknown name; nsk_prepare_download
    // refuses both.
    return h && h->GetFileCode ? h->GetFileCode(RM_SIDE_LOCAL, name) : 0;
}

// A member name the package may be asked for: no directories, no "..".
bool member_name_ok(const char *name)
{
    // The length limit keeps a name, with its terminator, within nsk_node's name field, so
    // add_node's copy is never cut.
    return name[0] && !strchr(name, '/') && !strstr(name, "..") && strlen(name) < RM_DL_NAME_SIZE;
}

// The package of the request; empty when it climbs out with "..".
void package_path(element *slot, char path[RM_DL_PATH_SIZE])
{
    // The path is copied at full field width and terminated here, because the context field may be
    // filled to its last byte.
    memcpy(path, rm_of(slot) + RM_DL_PATH, RM_DL_PATH_SIZE);
    path[RM_DL_PATH_SIZE - 1] = '\0';
    if (strstr(path, "..")) {
        sbmlog(LOG_ERR, nullptr, "(%s) package path %s refused\n", at_of(slot), path);
        path[0] = '\0';
    }
}

// Up to max bytes of the version member: 0, or RM_DL_LIST_ERROR.
int read_versions(element *slot, int max, nsk_versions *v)
{
    // Row 0 of the driver's firmware table names the version member; the files to send start at
    // row 1.
    const slot_driver *drv = to_slot(slot)->row ? to_slot(slot)->row->driver : nullptr;
    const firmware_file *files = drv ? drv->firmware : nullptr;
    if (!files || !files[0].name || !member_name_ok(files[0].name))
        return RM_DL_LIST_ERROR;
    char path[RM_DL_PATH_SIZE];
    package_path(slot, path);
    rev_file *f = path[0] ? rev_open(path, files[0].name) : nullptr;
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "failed to open %s\n", files[0].name);
        return RM_DL_LIST_ERROR;
    }
    uint8_t b[NSK_VERSION_FULL];
    // A short member is accepted: the parser gets the count really read. Only a negative result is
    // an error.
    int n = rev_read(f, b, std::min<int>(max, sizeof b));
    rev_close(f);
    if (n < 0) {
        sbmlog(LOG_ERR, nullptr, "(%s): failed to open version file\n", at_of(slot));
        return RM_DL_LIST_ERROR;
    }
    nsk_parse_versions(b, n, v);
    return 0;
}

// Size and CRC-32 of a member from its start, rewound after: 0, or -1.
int member_crc(rev_file *f, uint32_t *size, uint32_t *crc)
{
    uint32_t c = NSK_CRC_INIT, total = 0;
    uint8_t b[NSK_READ_BLOCK];
    int n;
    // The CRC is carried from block to block, so the block size has no effect on the result. The
    // loop ends at 0 for the end of the member or below 0 for an error, which is told apart
    // afterwards.
    while ((n = rev_read(f, b, sizeof b)) > 0) {
        c = nsk_crc32(c, b, static_cast<size_t>(n));
        total += static_cast<uint32_t>(n);
    }
    if (n < 0 || rev_seek(f, 0, 0) != 0)
        return -1;
    *size = total;
    *crc = c;
    return 0;
}

int add_node(element *slot, nsk_list *l, const char *path, const char *name, const char *version)
{
    // The test lets a fourth node in, filling the spare place, and refuses a fifth. Four files
    // thus reach nsk_prepare_download, which reports that they do not fit.
    if (!member_name_ok(name) || l->count > NSK_MAX_FILES) {
        sbmlog(LOG_ERR, nullptr, "(%s) member %s refused\n", at_of(slot), name);
        return -1;
    }
    rev_file *f = rev_open(path, name);
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "failed to open %s\n", name);
        return -1;
    }
    nsk_node node{};
    // A CRC of 0 stands for "none" in the module's records: such a file cannot be sent.
    if (member_crc(f, &node.size, &node.crc) != 0 || node.crc == 0) {
        // The file is still this function's to close; it passes to the list only when the node is
        // stored below.
        rev_close(f);
        return -1;
    }
    nsk_trace("%s: size: %08x crc=%08x\n", "nsk_file_crc32", node.size, node.crc);
    snprintf(node.name, sizeof node.name, "%s", name);
    snprintf(node.version, sizeof node.version, "%s", version);
    node.file = f;
    l->nodes[l->count++] = node;
    return 0;
}

// Exactly `bytes` of a member from offset, for a segment's CRC, rewound to
// the offset after: 0, or -1.
int segment_crc(rev_file *f, uint32_t offset, uint32_t bytes, uint32_t *crc)
{
    // The segment is read twice, here for its CRC and later packet by packet, as the CRC must go
    // out in the start command before the data. For 600 bytes the reads are 256, 256 and 88; a
    // short one fails, since the announced size would then be wrong.
    if (rev_seek(f, static_cast<int32_t>(offset), 0) < 0)
        return -1;
    uint32_t c = NSK_CRC_INIT;
    uint8_t b[NSK_READ_BLOCK];
    while (bytes > 0) {
        int want = static_cast<int>(std::min<uint32_t>(bytes, sizeof b));
        int n = rev_read(f, b, want);
        if (n != want)
            return -1;
        c = nsk_crc32(c, b, static_cast<size_t>(n));
        bytes -= static_cast<uint32_t>(n);
    }
    if (rev_seek(f, static_cast<int32_t>(offset), 0) < 0)
        return -1;
    *crc = c;
    return 0;
}

void polling_on(element *slot) { RmSetPolling(slot, true); }

// Ends a download that completed: the module restarts into its new files.
void complete(element *slot)
{
    sbmlog(LOG_INFO, nullptr, "%s(%s): Slot download complete\n", "Nsk_Dnload_Poll_End_File", at_of(slot));
    // The local state is settled before the reset is asked for, so the slot is already inactive
    // and polled when the module restarts.
    set_state(slot, NSK_ST_INACTIVE);
    release_list(slot);
    polling_on(slot);
    set_list_flag(slot, false);
    loader_status(slot, LOADER_COMPLETED);
    // The kind was chosen by nsk_prepare_download from the files in the list: an FPGA or boot file
    // asks for more than the app alone.
    rm_slot_set_reset(slot, ctx_u8(slot, NSK_DL_RESET_KIND), SET_OP_COMMIT);
    element *trunk = rm_hook_GetActiveTrunkPort(slot);
    // When the active trunk port has a remote peer with a context, its remote element is marked as
    // resetting as well.
    if (trunk && (trunk->flags & ELEM_REMOTE_PEER) && trunk->remote_child && get_rm(trunk->remote_child))
        rm_set_state(get_rm(trunk->remote_child), RM_STATE_RESET, true);
}

// The next file of the list and its first segment: 0, or 1.
int start_next_file(element *slot)
{
    nsk_list *l = list_of(slot);
    if (!l || l->current + 1 >= l->count)
        return 1;
    // Must move before nsk_dnload_start_file, which works on the current node. After a failure the
    // index stays advanced, so the caller has to stop the download and not retry.
    l->current++;
    if (nsk_dnload_start_file(slot) != 0)
        return 1;
    sbmlog(LOG_INFO, nullptr, "(%s) Starting file %s\n", at_of(slot), current_node(slot)->name);
    return nsk_dnload_start_segment(slot);
}

// CALL_ME: true when it is the daemon's (at once without the handshake).
bool call_me_owned(element *slot)
{
    // Without the handshake there is no flag to wait for, so the poll states ask for the result at
    // their first tick. With it, a read that does not answer 0 means the module is not done yet.
    rm_hs_fn hs = rm_handshake_hook(slot);
    if (!hs || !rm_has_feature(rm_of(slot), RM_FEAT_HS))
        return true;
    return hs(slot, RM_HS_READ, RM_HS_CALL_ME, "nsk_call_me", 0) == 0;
}

bool waits_for_call_me(element *slot)
{
    // The same condition that makes call_me_owned read the flag, so CALL_ME is cleared only where
    // it was really taken.
    return rm_handshake_hook(slot) && rm_has_feature(rm_of(slot), RM_FEAT_HS);
}

// ---- the states -------------------------------------------------------------------------------

int st_inactive(element *slot, int event)
{
    if (event != RM_DL_EV_START) {
        nsk_info(slot, "invalid event");
        return RM_DL_REFUSED;
    }
    nsk_info(slot, "Dnload Inactive: start");
    set_error(slot, 0);
    // While the list flag is off, a module in a changeover state other than undefined, active or
    // inactive refuses the start unless it is solo.
    if (!list_flag(slot)) {
        uint8_t co = slot->pmem->bank[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS];
        if (co != RM_CO_UNDEFINED && co != RM_CO_ACTIVE && co != RM_CO_INACTIVE && !RmIsSolo(slot))
            return RM_DL_REFUSED;
    }
    if (RmAnyLoopbackActive(slot)) {
        nsk_err(slot, "loopback active, stopping download");
        return RM_DL_REFUSED;
    }
    int rc = nsk_build_slot_dnload_list(slot);
    // Nothing to send is a success: the state stays inactive and polling is not touched.
    if (rc == RM_DL_NOTHING) {
        sbmlog(LOG_INFO, nullptr, "(%s) No local file update required\n", at_of(slot));
        return RM_DL_OK;
    }
    if (rc != RM_DL_OK) {
        sbmlog(LOG_ERR, nullptr, "(%s) File list creation error, download stopped\n", at_of(slot));
        return RM_DL_LIST_ERROR;
    }
    // The first file has to be current before the next tick, since st_prepare starts it through
    // current_node. Polling stays off from here until complete or nsk_dnload_stop turns it on.
    list_of(slot)->current = 0;
    set_state(slot, NSK_ST_PREPARE);
    set_list_flag(slot, true);
    RmSetPolling(slot, false);
    nsk_info(slot, "Setup for download complete");
    return RM_DL_OK;
}

int st_prepare(element *slot, int event)
{
    nsk_info(slot, "Prepare Dnload");
    if (event == RM_DL_EV_STOP) {
        // Only notes the wish to stop; the next tick, in st_stopping, sends the stop command and
        // cleans up.
        set_state(slot, NSK_ST_STOPPING);
        return RM_DL_OK;
    }
    if (event != RM_DL_EV_TICK) {
        nsk_info(slot, "invalid event");
        return RM_DL_REFUSED;
    }
    // The order matters: the prepare reply gives the largest segment size, starting the file sets
    // its size and zeroes the offset, and starting the segment needs all three. Failure of any
    // step ends the download.
    if (nsk_prepare_download(slot) == 0 && nsk_dnload_start_file(slot) == 0) {
        sbmlog(LOG_INFO, nullptr, "(%s) Starting file %s\n", at_of(slot), current_node(slot)->name);
        if (nsk_dnload_start_segment(slot) == 0) {
            set_state(slot, NSK_ST_SEND_CODE);
            return 0;
        }
    }
    nsk_dnload_stop(slot);
    return RM_DL_STOPPED;
}

// Stops with an error code kept in the context.
int stop_with(element *slot, uint32_t error)
{
    // nsk_dnload_stop leaves the error word alone, so the code written after it remains readable
    // once the slot is inactive.
    nsk_dnload_stop(slot);
    set_error(slot, error);
    return static_cast<int>(error);
}

// Sends one packet per tick, so a long file does not hold up the caller. The position comes from
// the context on each call: the file is sought to the bytes sent so far, not trusted to be there.
int st_send_code(element *slot, int event)
{
    nsk_info(slot, "Send Code");
    if (event == RM_DL_EV_STOP) {
        set_state(slot, NSK_ST_STOPPING);
        return RM_DL_OK;
    }
    if (event != RM_DL_EV_TICK) {
        nsk_err(slot, "invalid event");
        return 1;
    }
    nsk_node *node = current_node(slot);
    uint32_t sent = ctx_u32(slot, RM_DL_BYTES_SENT);
    if (!node || rev_seek(node->file, static_cast<int32_t>(sent), 0) < 0) {
        sbmlog(LOG_ERR, nullptr, "(%s) file seek error - stopping download\n", at_of(slot));
        return stop_with(slot, RM_DL_ERR_SEEK);
    }
    uint32_t left = ctx_u32(slot, NSK_DL_SEG_LEFT);
    int want = static_cast<int>(std::min<uint32_t>(left, RM_DL_CODE_MAX));
    uint8_t *saved = rm_of(slot) + RM_DL_PACKET;
    uint8_t counter = ctx_u8(slot, RM_DL_COUNTER);
    // The packet is one counter byte followed by the code bytes, so its length is n + 1.
    saved[0] = counter;
    int n = rev_read(node->file, saved + 1, want);
    if (n < 0) {
        sbmlog(LOG_ERR, nullptr, "(%s) file read error - stopping download\n", at_of(slot));
        return stop_with(slot, RM_DL_ERR_READ);
    }
    if (n < want) {
        sbmlog(LOG_ERR, nullptr, "(%s) file read error, insufficient data - stopping download\n", at_of(slot));
        return stop_with(slot, RM_DL_ERR_READ);
    }
    // Counter and offsets advance before the send. A resend is still the same packet, because it
    // is copied from the saved bytes with the old counter.
    ctx_set_u8(slot, RM_DL_COUNTER, static_cast<uint8_t>(counter + 1));
    sent += static_cast<uint32_t>(n);
    left -= static_cast<uint32_t>(n);
    ctx_set_u32(slot, RM_DL_BYTES_SENT, sent);
    ctx_set_u32(slot, NSK_DL_SEG_LEFT, left);
    ctx_set_u8(slot, RM_DL_PACKET_LEN, static_cast<uint8_t>(n + 1));
    // The reply lands over the buffer: each try sends a fresh copy.
    uint8_t packet[RM_DL_PACKET_SIZE];
    int sends = 0;
    for (;;) {
        memcpy(packet, saved, static_cast<size_t>(n) + 1);
        if (nsk_dnload_message(slot, NSK_CMD_CODE, packet, n + 1, sizeof packet) == 0)
            break;
        // Counts failures, so the packet goes out three times in all: failures one and two resend,
        // the third stops the download.
        if (++sends == NSK_SENDS) {
            sbmlog(LOG_ERR, nullptr, "(%s) code pkt failure - stopping download\n", at_of(slot));
            return stop_with(slot, RM_DL_ERR_CODE_PKT);
        }
        nsk_info(slot, "resending code packet");
    }
    if (LoaderReq *req = req_of(slot))
        req->remaining -= std::min(req->remaining, static_cast<uint32_t>(n));
    if ((ctx_u8(slot, RM_DL_COUNTER) & NSK_PROGRESS_MASK) == 0) {
        char text[16];
        if (dnload_percent(rm_of(slot), text, sizeof text))
            sbmlog(LOG_INFO, nullptr, "%s(%s) Sending code:%s\n", "Nsk_Dnload_Send_Code", at_of(slot), text);
    }
    // More of this segment remains: the state stays as it is and the next tick sends the next
    // packet.
    if (left > 0)
        return RM_DL_OK;
    nsk_info(slot, "Segment download complete, sending End Segment");
    // State and deadline are set before the command goes out, so the wait includes the time of the
    // exchange. If the command fails, nsk_dnload_stop puts the state back to inactive.
    set_state(slot, NSK_ST_POLL_END_SEGMENT);
    set_deadline(slot, NSK_END_SEGMENT_WAIT_MS);
    uint8_t reply[NSK_REPLY_ROOM];
    if (nsk_dnload_message(slot, NSK_CMD_END_SEGMENT, reply, 0, sizeof reply) != 0) {
        nsk_dnload_stop(slot);
        return 2;
    }
    nsk_trace("%s: errCode=%dx\n", "nsk_dnload_end_segment", 0);
    return RM_DL_OK;
}

// Waits for the module to confirm a segment. Until CALL_ME is given each tick only checks the
// deadline. Once it is given the answer is final: done leads to the next segment or to End File,
// and anything else stops the download.
int st_poll_end_segment(element *slot, int event)
{
    nsk_info(slot, "Poll End Segment");
    if (event == RM_DL_EV_STOP) {
        nsk_dnload_stop(slot);
        return 0;
    }
    if (event != RM_DL_EV_TICK) {
        nsk_err(slot, "invalid event");
        return 0;
    }
    bool owned = call_me_owned(slot);
    if (owned) {
        if (waits_for_call_me(slot))
            rm_clear_hs(slot, RM_HS_CALL_ME, "nsk_call_me", 0);
        char text[6];
        nsk_node *node = current_node(slot);
        if (node && nsk_dnload_talk(slot, text) == 0 && text[0] == NSK_SEGMENT_DONE) {
            // The byte count decides between the two ways on. With all bytes of the file sent the
            // file is closed with End File; otherwise the next segment starts at the current
            // offset.
            if (ctx_u32(slot, RM_DL_BYTES_SENT) >= ctx_u32(slot, RM_DL_FILE_SIZE)) {
                sbmlog(LOG_INFO, nullptr, "(%s) File %s download complete: sending End File\n", at_of(slot),
                       node->name);
                uint8_t data[NSK_REPLY_ROOM] = {ctx_u8(slot, RM_DL_FILE_CODE)};
                if (nsk_dnload_message(slot, NSK_CMD_END_FILE, data, 1, sizeof data) == 0) {
                    nsk_trace("%s(%s): errCode=%d\n", "nsk_dnload_end_file", at_of(slot), 0);
                    set_state(slot, NSK_ST_POLL_END_FILE);
                    set_deadline(slot, NSK_END_FILE_WAIT_MS);
                    return 0;
                }
            } else if (nsk_dnload_start_segment(slot) == 0) {
                set_state(slot, NSK_ST_SEND_CODE);
                return 0;
            }
        }
        sbmlog(LOG_ERR, nullptr, "(%s) Error retrieving End Segment status, stopping download\n", at_of(slot));
    }
    // Reached when the module has not called yet or when a step above failed. A passed deadline
    // records the timeout code; a failure before it stops without one; with neither, the next tick
    // polls again.
    if (deadline_passed(slot)) {
        sbmlog(LOG_ERR, nullptr, "(%s) End Segment timeout, stopping download\n", at_of(slot));
        stop_with(slot, RM_DL_ERR_FINISH_TIMEOUT);
    } else if (owned) {
        nsk_dnload_stop(slot);
    }
    return 0;
}

// Same waiting scheme as st_poll_end_segment, but for the whole file. After the last file the
// download is complete; otherwise the next file is started and sending resumes.
int st_poll_end_file(element *slot, int event)
{
    nsk_info(slot, "Poll End File");
    if (event == RM_DL_EV_STOP) {
        nsk_dnload_stop(slot);
        return 0;
    }
    if (event != RM_DL_EV_TICK) {
        nsk_err(slot, "invalid event");
        return 0;
    }
    bool owned = call_me_owned(slot);
    if (owned) {
        if (waits_for_call_me(slot))
            rm_clear_hs(slot, RM_HS_CALL_ME, "nsk_call_me", 0);
        char text[6];
        nsk_node *node = current_node(slot);
        if (node && nsk_dnload_talk(slot, text) == 0 && text[0] == NSK_FILE_DONE) {
            sbmlog(LOG_INFO, nullptr, "(%s) File %s done\n", at_of(slot), node->name);
            nsk_list *l = list_of(slot);
            // Tested before start_next_file, whose result 1 can also mean that no file is left;
            // from here on a 1 is a real failure.
            if (l->current + 1 >= l->count) {
                complete(slot);
                return 0;
            }
            if (start_next_file(slot) == 0) {
                set_state(slot, NSK_ST_SEND_CODE);
                return 0;
            }
            // A failed start is a stopped download, never a completed one.
            nsk_dnload_stop(slot);
            return 0;
        }
        sbmlog(LOG_ERR, nullptr, "(%s) Error retrieving End File status, stopping download\n", at_of(slot));
    }
    if (deadline_passed(slot)) {
        nsk_err(slot, "End File CALL_ME timeout, stopping download");
        stop_with(slot, RM_DL_ERR_FINISH_TIMEOUT);
    } else if (owned) {
        nsk_dnload_stop(slot);
    }
    return 0;
}

// Entered by a stop event during prepare or send. The tick does the stop itself, which also sets
// the state to inactive.
int st_stopping(element *slot, int event)
{
    nsk_info(slot, "Stopping");
    if (event != RM_DL_EV_TICK) {
        nsk_err(slot, "invalid event");
        return 0;
    }
    nsk_dnload_stop(slot);
    return 0;
}

}  // namespace

// Handlers change the state themselves through set_state; their return value is a result code and
// not the next state.
const RmSmState Nsk_States[NSK_STATES] = {
    {"Inactive", st_inactive},
    {"Prepare Dnload", st_prepare},
    {"Send Code", st_send_code},
    {"Poll End Segment", st_poll_end_segment},
    {"Poll End File", st_poll_end_file},
    {"Stopping", st_stopping},
};

// A running checksum: feed the last result back as crc to go on over the next block, beginning
// with NSK_CRC_INIT.
uint32_t nsk_crc32(uint32_t crc, const uint8_t *bytes, size_t n) { return crc32_update(crc, bytes, n); }

void nsk_dnload_force(int flag) { nsk_force = flag != 0; }
bool nsk_dnload_forced(void) { return nsk_force; }

// The text is emptied first, so it is a valid string on failure too. A name other than the three
// known ones gives an empty text and still returns 0.
int nsk_get_file_version(element *slot, const char *file, char text[NSK_VERSION_SIZE])
{
    text[0] = '\0';
    nsk_versions v;
    if (read_versions(slot, NSK_VERSION_FULL, &v) != 0)
        return RM_DL_LIST_ERROR;
    const char *from = strcmp(file, NSK_FPGA_FILE) == 0  ? v.fpga
                       : strcmp(file, NSK_APP_FILE) == 0 ? v.app
                       : strcmp(file, NSK_BOOT_FILE) == 0 ? v.boot
                                                           : "";
    snprintf(text, NSK_VERSION_SIZE, "%s", from);
    return 0;
}

int nsk_build_slot_dnload_list(element *slot)
{
    // Closes the files of an earlier list before the new one is filled, so a rebuild does not leak
    // them.
    release_list(slot);
    const slot_driver *drv = to_slot(slot)->row ? to_slot(slot)->row->driver : nullptr;
    const firmware_file *files = drv ? drv->firmware : nullptr;
    if (!files || !files[0].name)
        return RM_DL_LIST_ERROR;
    nsk_list *l = list_made(slot);
    SB_ASSERT_TEXT(l, "rl");
    nsk_versions v;
    if (read_versions(slot, NSK_VERSION_READ, &v) != 0)
        return RM_DL_LIST_ERROR;
    snprintf(l->fpga, sizeof l->fpga, "%.*s", NSK_FPGA_TEXT_LEN, v.fpga);
    char path[RM_DL_PATH_SIZE];
    package_path(slot, path);
    const uint8_t *gen = slot->pmem->bank + RM_IMG_GEN_STATUS;
    const uint8_t *rm = rm_of(slot);
    // Read once, so a change of the flag during the build cannot treat one file as forced and
    // another not.
    bool forced = nsk_dnload_forced();
    fpga_flag = false;
    for (const firmware_file *f = files + 1; f->name; f++) {
        const char *version = "";
        if (strcmp(f->name, NSK_FPGA_FILE) == 0) {
            version = v.fpga;
            char *end = nullptr;
            unsigned long word = strtoul(v.fpga, &end, 16);
            // The text has to be full length and hex to its end as well as equal in value. A short
            // or malformed text counts as different, so the FPGA is sent.
            bool same = strlen(v.fpga) == NSK_FPGA_TEXT_LEN && end == v.fpga + NSK_FPGA_TEXT_LEN &&
                        word == get_be32(gen + RM_GEN_FPGA_WORD);
            fpga_flag = !same || forced;
            if (!fpga_flag)
                continue;
        } else if (strcmp(f->name, NSK_APP_FILE) == 0) {
            version = v.app;
            // The status field may lack a terminator, so both calls are bounded by its size. The
            // length test is needed too: a longer version whose first bytes fill the field would
            // pass strncmp alone. An app that matches is still sent with an FPGA or when forced.
            if (strncmp(v.app, reinterpret_cast<const char *>(gen + RM_GEN_APP_TEXT), RM_GEN_APP_TEXT_SIZE) == 0 &&
                strnlen(reinterpret_cast<const char *>(gen + RM_GEN_APP_TEXT), RM_GEN_APP_TEXT_SIZE) ==
                    strlen(v.app) &&
                !fpga_flag && !forced)
                continue;
        } else if (strcmp(f->name, NSK_BOOT_FILE) == 0) {
            version = v.boot;
            const char *boot = reinterpret_cast<const char *>(rm + RM_BOOT_TEXT);
            // Compared like the app text, by length and content, but neither the force flag nor a
            // sent FPGA matters here.
            if (strnlen(boot, RM_BOOT_TEXT_SIZE) == strlen(v.boot) &&
                strncmp(v.boot, boot, RM_BOOT_TEXT_SIZE) == 0)
                continue;
        }
        // Table files other than the three compared above arrive here each time, with an empty
        // version. One file that cannot be added drops the whole list, so a partial set is never
        // sent.
        if (add_node(slot, l, path, f->name, version) != 0) {
            release_list(slot);
            return RM_DL_LIST_ERROR;
        }
    }
    ctx_set_u32(slot, RM_DL_BYTES_SENT, 0);
    return l->count > 0 ? RM_DL_OK : RM_DL_NOTHING;
}

int nsk_list_count(element *slot)
{
    nsk_list *l = list_of(slot);
    return l ? l->count : 0;
}

int nsk_prepare_download(element *slot)
{
    // Starts with the app's kind; an FPGA or boot file found below raises it. complete uses the
    // result after the last file.
    ctx_set_u8(slot, NSK_DL_RESET_KIND, NSK_RESET_APP);
    nsk_list *l = list_of(slot);
    if (!l || l->count == 0)
        return 1;
    if (l->count > NSK_MAX_FILES) {
        sbmlog(LOG_ERR, nullptr, "(%s) %d files do not fit one prepare\n", at_of(slot), l->count);
        return 1;
    }
    // One leading byte, left 0, then a record per file: record i begins at 1 + NSK_REC_SIZE * i.
    // Unused bytes go out as zeros.
    uint8_t buf[1 + NSK_REC_SIZE * NSK_MAX_FILES] = {0};
    uint32_t total = 0;
    bool app = false, fpga = false;
    for (int i = 0; i < l->count; i++) {
        const nsk_node &node = l->nodes[i];
        int code = file_code(slot, node.name);
        // The code travels in a single byte, so only 1 to 255 can be sent.
        if (code <= 0 || code > 0xFF) {
            sbmlog(LOG_ERR, nullptr, "(%s) no file code for %s\n", at_of(slot), node.name);
            return 1;
        }
        uint8_t *r = buf + 1 + NSK_REC_SIZE * i;
        r[NSK_REC_CODE] = static_cast<uint8_t>(code);
        r[NSK_REC_MARK] = NSK_REC_MARK_BYTE;
        // The node's version is zero-padded, so copying the fixed width sends text and padding
        // without stray bytes.
        memcpy(r + NSK_REC_VERSION, node.version, NSK_VERSION_SIZE - 1);
        if (code == NSK_CODE_APP) {
            app = true;
            memcpy(r + NSK_REC_FPGA, l->fpga, NSK_FPGA_TEXT_LEN);
        }
        if (code == NSK_CODE_FPGA || code == NSK_CODE_BOOT)
            ctx_set_u8(slot, NSK_DL_RESET_KIND, NSK_RESET_IMAGE);
        if (code == NSK_CODE_FPGA)
            fpga = true;
        put_be32(r + NSK_REC_CRC, node.crc);
        put_be32(r + NSK_REC_SIZE_AT, node.size);
        total += node.size;
    }
    if (LoaderReq *req = req_of(slot))
        req->total = req->remaining = total;
    ctx_set_u32(slot, RM_DL_TOTAL, total);
    // Checked before the command is sent, so the module does not hear of a refused set.
    if (fpga && !app) {
        sbmlog(LOG_ERR, nullptr, "Not allowed to download FPGA w/o APP file\n");
        return 1;
    }
    if (nsk_dnload_message(slot, NSK_CMD_PREPARE, buf, 1 + NSK_REC_SIZE * l->count, sizeof buf) != 0)
        return 1;
    // The reply has replaced the request in buf; its bytes 4 to 7 hold the largest segment the
    // module takes.
    uint32_t max = get_be32(buf + 4);
    ctx_set_u32(slot, NSK_DL_MAX_SEGMENT, max);
    nsk_trace("%s(%s): errCode=%d segSize = %08x\n", "nsk_prepare_download", at_of(slot), 0, max);
    // Empty segments would be announced for ever.
    if (max == 0) {
        sbmlog(LOG_ERR, nullptr, "(%s) bad maximum segment size 0, stopping download\n", at_of(slot));
        return 1;
    }
    return 0;
}

int nsk_dnload_start_file(element *slot)
{
    nsk_node *node = current_node(slot);
    if (!node)
        return 1;
    ctx_set_u32(slot, RM_DL_FILE_SIZE, node->size);
    set_error(slot, 0);
    // nsk_dnload_start_segment reads this offset, so the zero makes the file's first segment begin
    // at its start.
    ctx_set_u32(slot, RM_DL_BYTES_SENT, 0);
    int code = file_code(slot, node->name);
    uint8_t sent = static_cast<uint8_t>(code > 0 ? code : 0);
    ctx_set_u8(slot, RM_DL_FILE_CODE, sent);
    uint8_t buf[NSK_REPLY_ROOM] = {sent};
    if (nsk_dnload_message(slot, NSK_CMD_START_FILE, buf, 1, sizeof buf) != 0)
        return 1;
    // The reply's bytes 4 and 5 are only traced; they do not decide whether the start succeeded.
    nsk_trace("%s(%s): errCode=%d sentFileType=%d rcvFileType=%d expFileType=%d\n", "nsk_dnload_start_file",
             at_of(slot), 0, sent, buf[4], buf[5]);
    loader_status(slot, LOADER_TRANSFERRING);
    if (LoaderReq *req = req_of(slot))
        req->row.Index = ctx_u32(slot, RM_DL_REQUEST);
    return 0;
}

int nsk_dnload_start_segment(element *slot)
{
    set_error(slot, 0);
    ctx_set_u8(slot, RM_DL_COUNTER, 1);
    nsk_node *node = current_node(slot);
    if (!node)
        return 1;
    uint32_t sent = ctx_u32(slot, RM_DL_BYTES_SENT);
    uint32_t size = ctx_u32(slot, RM_DL_FILE_SIZE);
    // Takes the module's maximum or what is left of the file, if that is less; the inner min keeps
    // the unsigned subtraction from wrapping. With a maximum of 4096 and a file of 10000 bytes the
    // segments are 4096, 4096 and 1808, at offsets 0, 4096 and 8192.
    uint32_t seg = std::min(ctx_u32(slot, NSK_DL_MAX_SEGMENT), size - std::min(sent, size));
    ctx_set_u32(slot, NSK_DL_SEG_LEFT, seg);
    uint32_t crc = 0;
    if (segment_crc(node->file, sent, seg, &crc) != 0) {
        sbmlog(LOG_ERR, nullptr, "(%s) file read error - stopping download\n", at_of(slot));
        return 1;
    }
    nsk_trace("%s: size: %08x crc=%08x\n", "nsk_segment_crc32", seg, crc);
    uint8_t buf[NSK_REPLY_ROOM];
    // Twelve request bytes: segment size, its CRC and its offset in the file, each a big-endian
    // word.
    put_be32(buf, seg);
    put_be32(buf + 4, crc);
    put_be32(buf + 8, sent);
    if (nsk_dnload_message(slot, NSK_CMD_START_SEGMENT, buf, 12, sizeof buf) != 0)
        return 1;
    nsk_trace("%s(%s): errCode=%d segSize=%08x crc=%08x offset=%08x\n", "nsk_dnload_start_segment", at_of(slot),
             0, seg, crc, sent);
    return 0;
}

int nsk_dnload_talk(element *slot, char text[6])
{
    memset(text, 0, 6);
    uint8_t buf[NSK_REPLY_ROOM] = {0};
    if (nsk_dnload_message(slot, NSK_CMD_TALK, buf, 0, sizeof buf) != 0)
        return 1;
    // Five characters from the reply's byte 4 on; the sixth stays 0 from the memset and ends the
    // text. On failure the text is all zeros, so it matches neither done letter.
    memcpy(text, buf + 4, 5);
    nsk_trace("%s(%s): errCode=%d\n", "nsk_dnload_talk", at_of(slot), 0);
    return 0;
}

int nsk_dnload_stop(element *slot)
{
    // Local clean-up comes before the stop command, so a module that does not answer still leaves
    // the slot inactive, polled and without open files. The return value reports only whether the
    // command got through.
    release_list(slot);
    set_state(slot, NSK_ST_INACTIVE);
    polling_on(slot);
    set_list_flag(slot, false);
    if (LoaderReq *req = req_of(slot))
        req->total = 0;
    loader_status(slot, LOADER_ABORTED);
    uint8_t buf[NSK_REPLY_ROOM];
    int rc = nsk_dnload_message(slot, NSK_CMD_STOP, buf, 0, sizeof buf);
    nsk_trace("%s(%s): errCode=%d\n", "nsk_dnload_stop", at_of(slot), rc);
    return rc != 0 ? 1 : 0;
}

// The side argument is ignored. Two names share the boot code, and an unknown name gives -1, which
// makes nsk_prepare_download refuse the list.
int nskyv_get_file_code(int, const char *file)
{
    if (strcmp(file, NSK_APP_FILE) == 0)
        return NSK_CODE_APP;
    if (strcmp(file, NSK_FPGA_FILE) == 0)
        return NSK_CODE_FPGA;
    if (strcmp(file, "nskimgr") == 0 || strcmp(file, NSK_BOOT_FILE) == 0)
        return NSK_CODE_BOOT;
    if (strcmp(file, "nskparm") == 0)
        return NSK_CODE_PARM;
    return -1;
}
