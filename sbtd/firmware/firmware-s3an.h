// The element operations of the s3an loader kind, which module drivers put
// into their ElementOps and SlotOps tables (or call from their own plug-in,
// poll and plug-out), and the kind's record in the element's Loader
// session.
//
// Threads: plug-in, poll and plug-out run on the poller thread, like every
// call with SET_OP_COMMIT (the framework makes those write-queue jobs).
// Calls with another set operation may come from an RPC thread against the
// read-only copy, whose Loader has no kind data: they never touch the
// hardware and answer from the copy's request alone.
#pragma once

#include "sbtd/firmware/loader-s3an.h"

#include <cstddef>
#include <cstdint>

struct element;

// The connection code that enables the module's loader.
constexpr uint32_t S3AN_CON_LOADER = 0x4020;

// Loader.kind of the s3an kind.
struct s3an_loc {
    nv_bank_info bank[S3AN_IMAGES];  // SysNVArea rows of banks 1 and 2
    s3an_loader loader;
};

// The record of an element's loader session, or none (no session, or the
// read-only copy).
s3an_loc *s3an_loc_of(const element *e);

// ElementOps members.
int s3an_pe_slot_con_open(element *e, uint32_t code);
int s3an_pe_slot_con_close(element *e, uint32_t code);
int s3an_slot_plugin(element *e);
int s3an_slot_plugout(element *e);
int s3an_slot_poll(element *e);
int s3an_get_nvarea_banks(element *e, int32_t *out, int get_op);
int s3an_get_nvarea(element *e, int32_t *out, int get_op);
int s3an_set_nvarea(element *e, int32_t bank, int set_op);
int s3an_get_nv_area_info(element *e, nv_bank_info *rows, int count);
int s3an_loader_cmd(element *e, int cmd, SysFirmware *row, int set_op);
// SlotOps members.
int s3an_slot_set_reset(element *e, int32_t value, int set_op);
int s3an_slot_get_upgradable(element *e, int32_t *out, int get_op);

// Shared with the serial-configuration-flash kind, whose element operations
// have the same shape.
// Writes value into output register 0 and flushes the image: 0.
int loader_kind_con(element *e, uint32_t value);
// A loader session holding the kind's record, its request idle; none when
// memory is short.
Loader *loader_kind_session(void *kind, uint32_t kind_size);
// The session reads transferring (on the read-only copy too).
bool loader_kind_transferring(const element *e);
// -95 for a request refused while a download runs, with the text in the
// element's message buffer when the caller is not the poller.
int loader_kind_refuse(element *e, const char *text);
// The running FPGA's version as "%x" text (0 when it does not read).
void loader_kind_version(element *e, char *text, size_t size);

// For drivers with their own plug-in, poll and plug-out.  s3an_plugin
// creates the loader session when the loader answers (else the element
// goes on without one); s3an_plugout ends a running download.
void s3an_plugin(element *e);
void s3an_poll(element *e);
void s3an_plugout(element *e);
