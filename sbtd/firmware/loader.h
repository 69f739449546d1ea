// Firmware loads of chassis and modules: the loader an element carries, its
// request, the SysLoader and SysNVArea rows, and the frame around the loader
// kinds (stop, acknowledge, swap and reload requests, the progress row, the
// "server.firmwareCmd" text command).
//
// Threads: the hardware work of a loader, its state machine and every
// command with SET_OP_COMMIT run on the poller thread against the live
// tree.  The store calls loader_abort and loader_ack on an RPC thread under
// ro_tree_lock with elements of the read-only copy, whose loaders carry
// `req` and `name` but no kind data; committed requests from there become
// write-queue jobs.  Nothing here locks.
#pragma once

#include "sbtd/firmware/rev-api.h"

#include <cstddef>
#include <cstdint>

struct element;
struct location;
struct sbuf;

// Commands of loader_cmd.
enum : int {
    LOADER_CMD_NONE = 0,
    LOADER_CMD_DNLOAD = 1,
    LOADER_CMD_SWAP_PRIMARY = 2,
    LOADER_CMD_RELOAD = 3,
    LOADER_CMD_STOP = 4,
    LOADER_CMD_NUM = 5,
};

// LoaderReq.status, the SysLoader Status enumeration.
enum : uint32_t {
    LOADER_IDLE = 1,
    LOADER_TRANSFERRING = 2,
    LOADER_COMPLETED = 3,
    LOADER_ABORTED = 4,
};

// SysLoader Abort and Ack.
enum : uint32_t {
    LOADER_NOT_SUPPORTED = 1,
    LOADER_SUPPORTED = 2,
    LOADER_REQUESTED = 3,  // abort, acknowledge
};

// SysNVArea Status.
enum : uint32_t {
    NV_BANK_INVALID = 1,
    NV_BANK_PRIMARY = 2,
    NV_BANK_BACKUP = 3,
    NV_BANK_ERASED = 4,
    NV_BANK_BUSY = 5,
};

constexpr int LOADER_TEXT_SIZE = 256;

struct LoaderReq {
    SysFirmware row;       // the package being loaded, Filename a local path
    uint32_t remaining;    // bytes still to write
    uint32_t total;        // bytes to write in all
    uint32_t status;       // LOADER_IDLE ...
    uint8_t wait;          // the kind's download step needs further polls
};

// A loader kind's step: 0, or a negative code (-97: out of memory); a swap
// or reload step answers a positive value to go on at the next poll.
typedef int (*loader_step_fn)(element *e);

// Loader.state of a loader that is loading now.
constexpr uint32_t LOADER_SESSION_LOADING = 2;

struct Loader {
    LoaderReq *req;           // owned (malloc)
    char *name;               // owned (malloc): the file name as the user chose it
    loader_step_fn dnload;    // the state machine's steps; none for other kinds
    loader_step_fn swap;
    loader_step_fn reload;
    uint32_t state;           // of the state machine, 0 INACTIVE after creation
    uint32_t cmd;             // the pending command, 0 none
    uint32_t kind_size;       // bytes of `kind`
    void *kind;               // owned (malloc); none in the read-only copy
    // Releases what `kind` owns in turn (a download's buffer, names),
    // without touching the hardware; freeLoader calls it before it frees
    // `kind`.  None for a kind that owns nothing.
    void (*kind_free)(void *kind);
    // A kind whose bank rows the read-only copy answers from: copies of its
    // data that own nothing (malloc), for `kind_view`.  None for the others.
    void *(*kind_dup)(const void *kind);
    // The read-only copy's copy of the kind's data, owned; none in the
    // poller's tree, where `kind` serves.
    void *kind_view;
    // The module stops its own logic while the load transfers and answers
    // as its loader: its settings are refused until the load has ended.
    uint8_t stops_module;
    // The banks' SysNVArea Status as the kind showed them when the
    // read-only copy was made: what a check on the copy, which has no kind
    // data, judges a bank by.  None in the poller's tree.
    uint32_t banks_seen;
    uint32_t bank_status[4];
};

// A row of the SysLoader table (9).
struct SysLoaderRow {
    uint32_t Index;     // the element's ifIndex
    uint32_t FileId;    // the SysFirmware row being loaded
    uint32_t Progress;  // 0-100
    uint32_t Status;    // LOADER_IDLE ...
    uint32_t Abort;     // LOADER_NOT_SUPPORTED, LOADER_SUPPORTED, LOADER_REQUESTED
    uint32_t Ack;
    char Filename[LOADER_TEXT_SIZE];
};
static_assert(sizeof(SysLoaderRow) == 280);

// A row of the SysNVArea table (10): one flash bank of an element.
struct nv_bank_info {
    uint32_t IfIndex;
    uint32_t Bank;      // 1-based
    uint32_t Status;    // NV_BANK_*
    char Descr[LOADER_TEXT_SIZE];
    char Version[LOADER_TEXT_SIZE];
    uint32_t Cksum;
};
static_assert(sizeof(nv_bank_info) == 528);

// What loader_check asks besides the commands: a bank made primary through
// the NV-area object.
constexpr int LOADER_ACT_NVAREA = 16;

// Frees the request, the name, the kind data with what it owns, and the
// loader; none is allowed.
void freeLoader(Loader *loader);
// Frees the kind data with what it owns and clears the kind's fields.
void freeLoaderKind(Loader *loader);
// The kind data of the element's loader when it is of the kind that
// kind_free releases, else none (no element or no loader too).
void *loader_kind_of(const element *e, void (*kind_free)(void *));
// The same, made when the loader holds another kind or none: that kind
// freed, `size` zeroed bytes taken on with kind_free and handed to init
// (when given).  None without a loader or memory.
void *loader_kind_made(element *e, uint32_t size, void (*kind_free)(void *), void (*init)(void *));
// The kind data a getter reads: the kind's own, or the read-only copy's
// view of it; none when the kind is another (kind_dup tells) or has none.
const void *loader_kind_data(const Loader *loader, void *(*kind_dup)(const void *));

// Whether the module of the element (a slot, or a port of one) answers as
// its loader now: its loader stops the module and transfers, or it was
// found answering as its loader.  Answers the same on the read-only copy.
bool loader_holds_module(const element *e);

// Whether the loader carries a command now: a load transferring, or a
// command committed and not yet ended.  Answers the same on the read-only
// copy.
bool loader_busy(const Loader *loader);
// Whether the element's loader can do `act` now (a loader command, or
// LOADER_ACT_NVAREA making `bank` primary): 0, or the refusal with its
// reason into msg (when given; else into the element's message buffer off
// the poller, into the log on it).  A load, swap, NV-area change or reload
// waits for the command under way; a stop needs one (the kind may refuse
// to stop it); a
// swap or NV-area change never makes an erased, invalid or busy bank
// primary.  Every loader kind's actions pass here at CHECK and COMMIT,
// whichever path asks them.
int loader_check(element *e, int act, int32_t bank, sbuf *msg);
// Notes the banks' Status that `live`'s kind shows into `copy` (the
// read-only copy's loader).  Poller thread only.
void loader_note_banks(element *live, Loader *copy);

// The stop request behind SysLoader Abort: -95 (with a text into msg when
// given) for an element without a loader; at SET_OP_COMMIT a stop job is
// queued and 0 answered; else the element's loader_cmd of a stop.
int loader_abort(element *e, int set_op, sbuf *msg);
// The swap (LOADER_CMD_SWAP_PRIMARY) or reload request of
// server.firmwareCmd: -1 for an element without loader_cmd; what cannot
// be done now is refused with its reason into msg; at SET_OP_COMMIT the
// job is queued and 0 answered.
int loader_request(element *e, int cmd, int set_op, sbuf *msg);
// The acknowledge request behind SysLoader Ack, for the element of the
// read-only tree at loc: -95 with a text when there is none or it has no
// loader; 0, at SET_OP_COMMIT after queuing the acknowledge job.
int loader_ack(const location *loc, int set_op, sbuf *msg);
// Chassis and slot elements of the live tree that hold a loader.  Poller
// thread only.
uint32_t loader_count(void);
// Chassis and slot elements of the live tree whose load is under way; with
// `stop`, each is first asked to stop (its kind's stop, committed at once:
// a kind whose stop a client cannot ask ends the download the way a failed
// step ends it).  The loads end at later polls.  Poller thread only.
uint32_t loader_running(bool stop);
// Fills one SysLoader row of an element that holds a loader: 0, or -1 when
// the loader has no request.
int loader_get_sess_struct(element *e, SysLoaderRow *row);
// The "server.firmwareCmd" text command: argv[0] "swap-primary" or
// "reload", argv[1] a chassis or slot location; replies into out.
int firmware_cmd(int argc, char **argv, sbuf *out);

// The loader state machine (loader-machine).  One step for the element: 0 when
// nothing was to do or the action succeeded, -1 when its cell has no action
// or the action failed.  Poller thread only.
int xfl_loader_poll(element *e);
// The loader_cmd operation of kinds that run the state machine: with
// SET_OP_COMMIT, 0 when the command was taken, -1 when refused (busy); with
// any other operation whether it would be taken.
int xf_l_loader_cmd(element *e, int cmd, SysFirmware *row, int set_op);
