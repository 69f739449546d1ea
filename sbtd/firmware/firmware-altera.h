// The element operations of the serial-configuration-flash loader kind,
// which module drivers put into their ElementOps and SlotOps tables (or
// call from their own plug-in, poll and plug-out), and the kind's record
// in the element's Loader session.  Banks are images 1-3; image 0 is the
// factory image and never a bank.
//
// Threads: as the in-system-flash kind (firmware-s3an.h).
#pragma once

#include "sbtd/firmware/loader-altera.h"
#include "sbtd/firmware/firmware-s3an.h"

struct element;

// Loader.kind of the altera kind.
struct altera_loc {
    nv_bank_info bank[ALTERA_BANKS];  // SysNVArea rows of images 1-3
    altera_loader loader;
    int32_t rows_unread;              // a busy loader cut the last reading of the rows short
    int32_t rows_failed;              // or a flash that could not be read (said once): no download
};

altera_loc *altera_loc_of(const element *e);

extern const loader_kind_ops altera_kind;
using altera_ops = loader_kind_elem_ops<altera_kind>;

// ElementOps members.
inline constexpr auto &altera_pe_slot_con_open = altera_ops::con_open;
inline constexpr auto &altera_pe_slot_con_close = altera_ops::con_close;
inline constexpr auto &altera_slot_plugin = altera_ops::slot_plugin;
inline constexpr auto &altera_slot_plugout = altera_ops::slot_plugout;
inline constexpr auto &altera_slot_poll = altera_ops::slot_poll;
// The rows the record holds (images 1-3), with a loader session; else 0.
int altera_get_nvarea_banks(element *e, int32_t *out, int get_op);
inline constexpr auto &altera_get_nvarea = altera_ops::get_nvarea;
int altera_set_nvarea(element *e, int32_t bank, int set_op);
int altera_get_nv_area_info(element *e, nv_bank_info *rows, int count);
inline constexpr auto &altera_loader_cmd = altera_ops::loader_cmd;
// SlotOps members.
inline constexpr auto &altera_slot_set_reset = s3an_slot_set_reset;
inline constexpr auto &altera_slot_get_upgradable = s3an_slot_get_upgradable;

// For drivers with their own plug-in, poll and plug-out.
inline constexpr auto &altera_plugin = altera_ops::plugin;
inline constexpr auto &altera_poll = altera_ops::poll;
inline constexpr auto &altera_plugout = altera_ops::plugout;
