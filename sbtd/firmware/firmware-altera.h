// The element operations of the serial-configuration-flash loader kind,
// which module drivers put into their ElementOps and SlotOps tables (or
// call from their own plug-in, poll and plug-out), and the kind's record
// in the element's Loader session.  Banks are images 1-3; image 0 is the
// factory image and never a bank.
//
// Threads: as the in-system-flash kind (firmware-s3an.h).
#pragma once

#include "sbtd/firmware/altera-loader.h"
#include "sbtd/firmware/firmware-s3an.h"

struct element;

// Loader.kind of the altera kind.
struct altera_loc {
    nv_bank_info bank[ALTERA_BANKS];  // SysNVArea rows of images 1-3
    altera_loader loader;
};

altera_loc *altera_loc_of(const element *e);

// ElementOps members.
int altera_pe_slot_con_open(element *e, uint32_t code);
int altera_pe_slot_con_close(element *e, uint32_t code);
int altera_slot_plugin(element *e);
int altera_slot_plugout(element *e);
int altera_slot_poll(element *e);
int altera_get_nvarea_banks(element *e, int32_t *out, int get_op);
int altera_get_nvarea(element *e, int32_t *out, int get_op);
int altera_set_nvarea(element *e, int32_t bank, int set_op);
int altera_get_nv_area_info(element *e, nv_bank_info *rows, int count);
int altera_loader_cmd(element *e, int cmd, SysFirmware *row, int set_op);
// SlotOps members.
int altera_slot_set_reset(element *e, int32_t value, int set_op);
int altera_slot_get_upgradable(element *e, int32_t *out, int get_op);

// For drivers with their own plug-in, poll and plug-out.
void altera_plugin(element *e);
void altera_poll(element *e);
void altera_plugout(element *e);
