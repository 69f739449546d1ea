// The element operations of the s3an loader kind, which module drivers put
// into their ElementOps and SlotOps tables (or call from their own plug-in,
// poll and plug-out), and the kind's record in the element's Loader
// session.
//
// Threads: plug-in, poll and plug-out run on the poller thread, like every
// call with SET_OP_COMMIT (the framework makes those write-queue jobs).
// Calls with another set operation may come from an RPC thread against the
// read-only copy, whose Loader has no kind data: they never touch the
// hardware and answer from the copy's request alone (the NV-area getters
// from the copy's view of the bank rows).
#pragma once

#include "sbtd/firmware/loader-s3an.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct element;

// The connection code that enables the module's loader.
constexpr uint32_t S3AN_CON_LOADER = 0x4020;

// Loader.kind of the s3an kind.
struct s3an_loc {
    nv_bank_info bank[S3AN_IMAGES];  // SysNVArea rows of banks 1 and 2
    s3an_loader loader;
    int32_t rows_unread;             // a busy loader cut the last reading of the rows short
    int32_t rows_failed;             // or a flash that could not be read (said once): no download
};

// The record of an element's loader session, or none (no session, or the
// read-only copy).
s3an_loc *s3an_loc_of(const element *e);

// ElementOps members (the kind's own; the shared ones below).
int s3an_get_nvarea_banks(element *e, int32_t *out, int get_op);
int s3an_set_nvarea(element *e, int32_t bank, int set_op);
int s3an_get_nv_area_info(element *e, nv_bank_info *rows, int count);
// SlotOps members.
int s3an_slot_set_reset(element *e, int32_t value, int set_op);
int s3an_slot_get_upgradable(element *e, int32_t *out, int get_op);

// Shared with the serial-configuration-flash kind, whose element operations
// have the same shape: what a kind gives them.
struct loader_kind_ops {
    uint32_t record_size;  // bytes of the kind's record (Loader.kind), zeroed at plug-in
    uint32_t loader_enabled;  // what output register 0 takes to enable the module's loader
    // The loader state's plug-in (0, or -1: no session), plug-out and poll
    // (progress units; 0 finished; S3AN_BUSY nothing done, goes on; else
    // failed).
    int (*plugin)(void *record, const char *name, uint32_t devid);
    void (*plugout)(void *record);  // also the session's kind_free: memory only, no hardware
    int (*poll)(void *record);
    void (*abort_download)(void *record);  // ends a running download
    void (*read_banks)(void *record);
    bool (*loading)(const void *record);  // a download step is set
    // Work a busy loader left undone outside a download: a write the flash
    // is owed (a rewrite of its control pages given up after their erase)
    // or rows not read; the poll makes the write, then reads the rows.
    bool (*owes)(const void *record);
    int (*active)(const void *record);     // the primary bank
    // The bank the module's FPGA runs, 0 when none.
    int (*running_bank)(element *e, const void *record);
    // A copy of the record that owns nothing, for the read-only copy's
    // getters (Loader.kind_dup); none when they read nothing of it.
    void *(*dup)(const void *record);
    // The kind's own steps of the loader commands, with the module's
    // loader enabled: a download started into the bank it chooses (0 or
    // -1, the session aborted), and the swap of the primary bank (0 or a
    // failure; the rows are read again after it).
    int (*download)(element *e, void *record, const SysFirmware *row);
    int (*swap)(element *e, void *record);
    // A client may stop a download (else only the daemon's end does).
    bool stoppable;
};
// A kind's record without what its loader state owns (its log name and
// download image): the `dup` of the kinds whose NV-area getters the
// read-only copy serves.
template <typename Loc>
void *loader_kind_record_dup(const void *record)
{
    auto *copy = static_cast<Loc *>(malloc(sizeof(Loc)));
    if (copy) {
        memcpy(copy, record, sizeof(Loc));
        copy->loader.name = nullptr;
        copy->loader.image = nullptr;
    }
    return copy;
}
// Writes value into output register 0 and flushes the image: 0.
int loader_kind_con(element *e, uint32_t value);
// The kind's plug-in: the loader session when the loader answers, else
// none ("firmware upgrade disabled.", said once); a loader that stayed busy
// is set up again at the slot's later polls until it answers.
void loader_kind_plugin(element *e, const loader_kind_ops *kind);
// Ends the loader state of a session (the framework frees the session).
void loader_kind_plugout(element *e, const loader_kind_ops *kind);
// The loader commands of a kind (its loader_cmd): download, swap, reload
// and stop, each through the kind's own steps.
int loader_kind_cmd(element *e, int cmd, SysFirmware *row, int set_op, const loader_kind_ops *kind);
// One download step when one is set; the session follows its result.
// Outside a download what a busy loader left undone, if anything.  A slot
// whose loader was busy at plug-in tries the set-up again instead.
void loader_kind_poll(element *e, const loader_kind_ops *kind);
// The slot plug-in: drops the input image, marks the element, plugs the
// kind in, then the advanced-family slot plug-in's answer.
int loader_kind_slot_plugin(element *e, const loader_kind_ops *kind);
// The kind's plug-out, then the default slot plug-out; the kind's poll, then
// the default slot poll.
int loader_kind_slot_plugout(element *e, const loader_kind_ops *kind);
int loader_kind_slot_poll(element *e, const loader_kind_ops *kind);
// The session's abort after a failed start or step: status aborted,
// remaining 0, the download ended, the rows read again.
void loader_kind_aborted(element *e, const loader_kind_ops *kind);
// A reading of the rows that met a flash it could not read (`failed`) is
// said once, and its end once the rows are read (`unread` clear); *said
// holds the condition.
void loader_rows_said(const char *name, bool failed, bool unread, int32_t *said);
// Whether a download is refused because the rows could not be read
// (said so).
bool loader_rows_refused(const char *name, int32_t failed);
// The session reads transferring (on the read-only copy too).
bool loader_kind_transferring(const element *e);
// -95 for a request refused while a download runs, with the text in the
// element's message buffer when the caller is not the poller.
int loader_kind_refuse(element *e, const char *text);
// The running FPGA's version as "%x" text (0 when it does not read).
void loader_kind_version(element *e, char *text, size_t size);

// The primary bank (admin), the running one (oper, 0 when none) or -1;
// never a default or a jumper.  Without a session -1.
int loader_kind_get_nvarea(element *e, int32_t *out, int get_op, const loader_kind_ops *kind);
int loader_kind_con_open(element *e, uint32_t code, const loader_kind_ops *kind);
int loader_kind_con_close(element *e, uint32_t code, const loader_kind_ops *kind);

// The element operations every kind has alike but for the kind itself; each
// kind names them after itself.  plugin creates the loader session when the
// loader answers (else the element goes on without one); plugout ends a
// running download.
template <const loader_kind_ops &kind>
struct loader_kind_elem_ops {
    static int con_open(element *e, uint32_t code) { return loader_kind_con_open(e, code, &kind); }
    static int con_close(element *e, uint32_t code) { return loader_kind_con_close(e, code, &kind); }
    static void plugin(element *e) { loader_kind_plugin(e, &kind); }
    static void poll(element *e) { loader_kind_poll(e, &kind); }
    static void plugout(element *e) { loader_kind_plugout(e, &kind); }
    static int slot_plugin(element *e) { return loader_kind_slot_plugin(e, &kind); }
    static int slot_plugout(element *e) { return loader_kind_slot_plugout(e, &kind); }
    static int slot_poll(element *e) { return loader_kind_slot_poll(e, &kind); }
    static int get_nvarea(element *e, int32_t *out, int get_op) { return loader_kind_get_nvarea(e, out, get_op, &kind); }
    static int loader_cmd(element *e, int cmd, SysFirmware *row, int set_op)
    {
        return loader_kind_cmd(e, cmd, row, set_op, &kind);
    }
};

extern const loader_kind_ops s3an_kind;
using s3an_ops = loader_kind_elem_ops<s3an_kind>;
// ElementOps members.
inline constexpr auto &s3an_pe_slot_con_open = s3an_ops::con_open;
inline constexpr auto &s3an_pe_slot_con_close = s3an_ops::con_close;
inline constexpr auto &s3an_slot_plugin = s3an_ops::slot_plugin;
inline constexpr auto &s3an_slot_plugout = s3an_ops::slot_plugout;
inline constexpr auto &s3an_slot_poll = s3an_ops::slot_poll;
inline constexpr auto &s3an_get_nvarea = s3an_ops::get_nvarea;
inline constexpr auto &s3an_loader_cmd = s3an_ops::loader_cmd;
// For drivers with their own plug-in, poll and plug-out.
inline constexpr auto &s3an_plugin = s3an_ops::plugin;
inline constexpr auto &s3an_poll = s3an_ops::poll;
inline constexpr auto &s3an_plugout = s3an_ops::plugout;
