// The CO/CPE trunk scheme of the fibre extenders (the T1/E1 extender,
// vx520_zht1e1, board id 662, and the T3/E3 extender, vx520_t3e3qz, board
// id 481).  The same board serves at both ends of a fibre: the unit in the
// chassis is the central-office unit (CO), the one at the far end the
// customer-premises unit (CPE), which the device tree holds as a remote
// slot behind the CO's trunk port, with the same driver.
//
// Every module answers on its own I2C device with a channel selector: the
// two bytes {1, s} written without offset choose what the module's device
// 0x59 reaches (a pluggable's view, the counter page, or the far end's
// register window, EEPROM, counters and views, 0x40 set); {0} or {0, 0}
// return it to the default.  A remote slot always talks to 0x59.  Its
// remote mark is the driver's own (remote_parent set): the core's
// not-detected flag is never set on it, so its register images are
// refreshed and flushed through the CO like any slot's.
//
// Everything runs on the poller thread; the selector is module-wide state,
// set by the connection of whatever element is accessed.
#pragma once

#include "sbtd/core/driver.h"

#include <cstdint>

// ---- the selector and the far end ---------------------------------------------------------------

constexpr uint32_t FX_FAR_DEV = 0x59;         // what the selector names answers here
constexpr uint8_t FX_SELECT = 0x01;           // {1, s}: select s
constexpr uint8_t FX_DESELECT = 0x00;         // {0} after the probe, {0, 0} on close
constexpr uint8_t FX_FAR = 0x40;              // every far-end selector has it
constexpr uint32_t FX_REG_REMOTE = 207;       // the trunk status register (CO and far end)
constexpr uint8_t FX_SEL_FAR_REGS = 0x60;     // the far end's register window behind port 2
constexpr uint32_t FX_CHILD_SELECTORS = 4;    // connection kind 4, child index 0-3 (ports 1-4)
constexpr uint32_t FX_LOADER_INDEX = 0x20;    // kind 4 index: the s3an loader's path, no selector
constexpr uint32_t FX_CON_IMAGE = 0x1000;     // kind 1: the whole register image
constexpr uint32_t FX_CON_COUNTERS = 0x3000;  // kind 3: the counter page
constexpr int32_t FX_REGS = 256;              // the register image of both extenders
constexpr int32_t FX_VIEW_SIZE = 256;         // a fibre port's view: A0h 0-127, then A2h 0-127
constexpr int32_t FX_PORT_TRUNK = 2;          // the port a CO manages its CPE through

// The reset's guard words, written in turn to registers 62-63 (SLOT_RESET1,
// SLOT_RESET2).  The module's own values are not known here: these are
// this system's, and the models take the same.
constexpr uint8_t FX_RESET_WORD1[2] = {0x5A, 0xA5};
constexpr uint8_t FX_RESET_WORD2[2] = {0xC3, 0x3C};
constexpr uint32_t FX_REG_RESET = 62;
constexpr uint32_t FX_RESET_PAUSE_MS = 100;   // between the words on a CPE unit
constexpr uint32_t FX_REG_FAR_MARK = 251;     // the far end's configured mark (T3/E3 reset)

// Values of the managed objects both extenders answer.
constexpr int32_t FX_OPTYPE_CO = 13, FX_OPTYPE_CPE = 14;
constexpr int32_t FX_RESET_SLOT = 5;
constexpr int FX_LEDS = 8;
constexpr int FX_LAST_GASP_SEVERITY = 3;

// ---- a family's selector table -------------------------------------------------------------------

// The selector values of one role: the local unit (row 0) or a far end
// reached through the CO (rows 1...).
struct fx_selectors {
    bool eeprom_local;                   // kind 2: the access family's connection, no selector
    uint8_t eeprom;                      // kind 2 otherwise
    uint8_t counters;                    // kind 3
    uint8_t child[FX_CHILD_SELECTORS];   // kind 4, child index 0-3
    uint8_t other;                       // any other kind
};

struct fx_family {
    const fx_selectors *roles;  // row 0 the local unit
    int32_t nroles;
    // The row a slot's accesses take: 0 for a local slot, 1... for a remote
    // one, -1 when no trunk reaches it (the caller logs).
    int (*role)(element *slot);
};

// ---- the slot and its local unit -----------------------------------------------------------------

// The slot of a slot or port element.
element *fx_slot_of(element *e);
// A remote slot: a CPE unit behind a CO's trunk port.
bool fx_is_remote(const element *slot);
// The local slot (the CO) behind a remote slot, the slot itself when local;
// null when the remote slot has lost its trunk port.
element *fx_local_slot(element *slot);
// A jumper field of the slot: 0, or -1 when it does not read.
int fx_jumper(element *slot, uint32_t func, uint32_t *value);
// A field with the given kind: 0, or -1.
int fx_bit(element *slot, uint32_t func, int32_t idx, int get_op, uint32_t *value);

// ---- the selector, connections and transfers -----------------------------------------------------

// Writes len bytes (1 or 2) without offset to the module's own device:
// the bytes moved, or -1.
int fx_selector_write(element *slot, const uint8_t *bytes, uint32_t len);
// Connection open of a slot (a port's does nothing): the current device
// becomes 0x59, then the family's role and the connection kind pick the
// selector.  0, or -1 when no trunk reaches a remote slot ("(%s): failing
// con_open - no trunk to remote\n") or when the selector write fails.
int fx_con_open(element *e, uint32_t con_id, const fx_family *family);
// Connection close: the access family's close for a local slot's kind 2,
// else {0, 0} to the module's own device (a port uses its slot's), which
// becomes the slot's current device again.  0.
int fx_con_close(element *e, uint32_t con_id);
// The transfer hook of the slot and its ports: fills target, device and
// bus flags from the element; a remote slot always talks to 0x59; the
// element's current device is restored afterwards.  The transfer's answer.
int fx_i2c(element *e, i2c_cmd *request);

// ---- the trunk -----------------------------------------------------------------------------------

// The trunk probe (ck_cpe_rm): 1 (absent) at once when the trunk port's
// PORT_SD reads 0.  Otherwise selects `selector` (the far end's register
// window behind the trunk), reads one byte at 207 of 0x59, deselects with
// {0}, then reads the trunk port's PORT_SD.  0 the far end is present (bit
// far_bit of the byte set and signal detect, or signal detect unreadable),
// 1 absent, -1 when a selector write failed (logged "%s(%s): failed i2c
// write\n" for the selection, "... read\n" for the deselection; the caller
// skips the port's detection).  A far end that does not answer reads 0.
int fx_ck_cpe_rm(element *slot, int32_t trunk, uint8_t selector, uint8_t far_bit);
// slot_driver far_end of the converters: the local module's trunks probed
// now (`probe`: 0 present, 1 absent, -1 unreadable, as fx_ck_cpe_rm); the
// remote unit is gone only when every trunk that may reach it (trunk_b 0:
// none besides trunk_a) says its far end is absent.  -1 when a probe fails.
int fx_far_end(element *unit, int (*probe)(element *slot, int32_t trunk), int32_t trunk_a, int32_t trunk_b);
// The detect operation of a remote slot: absent without the trunk flag on
// its remote parent; the first time it takes the local slot's bus position
// and identity, a 5-register image and the asbt access provider; then
// default_slot_detect.
void fx_remote_slot_detect(element *e, int flags, int forced_idc);
// Port plug-in of a remote port whose PORT_RM_OK reads set while the local
// trunk port (the remote slot's remote_parent) has no remote_link: links
// them both ways and gives the local port the trunk flag.
void fx_port_link(element *port);
// Port plug-out of a remote port with a remote_link: the last gasp
// (SLOT_PWR_FAIL of the local slot with the port's number: set sends
// slot_shutting_down_trap(3, remote slot, "Last gasp"); unreadable logs
// "Lasp Gasp can not be confirmed."), both links cleared, the local port's
// trunk flag cleared.  true when the port was linked, false (nothing done)
// otherwise.
bool fx_port_unlink(element *port);

// ---- the reset -----------------------------------------------------------------------------------

struct fx_reset_plan {
    bool cpe;                // a CPE unit: through 0x59, with a pause
    uint8_t cpe_selector;    // selects the far end's register window
    bool clear_far_mark;     // a 0 byte to 251 of 0x59 before the words
};

// setReset of both extenders: value 5 only and a manageable slot (else
// -95); at SET_OP_CHECK a CO whose loader is loading answers -96 ("Slot is
// loading, ignored reset command.\n"); at the commit the guard words go out
// as the plan says (a CPE: the selector, every PORT_LOOPBACK := 0 in the
// image, word 1 to 0x59, the image flushed, 100 ms on the clock seam, word
// 2).  0, or -1 on a short transfer.
int fx_set_reset(element *slot, int32_t value, int set_op, const fx_reset_plan *plan);

// Clears a single-bit admin field in the output image, for the image that
// goes back to the module even when the unit is not manageable (a CPE's
// loopbacks before its reset or plug-out).  0, or -1 without such a row.
int fx_image_bit_clear(element *slot, uint32_t func, int32_t idx);

// ---- shared slot operations ------------------------------------------------------------------------

// Plug-in's common part: the input image dropped, ELEM_KEEPS_CONFIG, a
// zeroed private memory of pmem_size registers, the module's 256 registers
// read within connection kind 1, and "%s(%s): config will be %s the card\n"
// with the caller's name.
void fx_plugin_image(element *slot, int32_t pmem_size, const char *caller = "fx_plugin_image");
// The whole output image written to the module within connection kind 1:
// 0, or -1.
int fx_write_image(element *slot);
// HW_CONFIGURED: 0 with the mark, -1 when it does not read.
int fx_get_mark(element *slot, int *mark);
// Writes the mark (1 or 0) and flushes, on a manageable slot only.
void fx_set_mark(element *slot);
void fx_clear_mark(element *slot);
// The LED table both extenders share (1/7 LOS, 2/8 RM type, 3/5 digital
// diagnostics, 4/6 SFP present); outside 1-8 nothing is touched.
void fx_get_led_color(element *slot, int led, int32_t *colour);
int fx_get_led_description(element *slot, int led, char *buf, int size);

// getReset of both extenders: always operating.  0.
int fx_get_reset(element *slot, int32_t *value, int get_op);
// The selectors of getters without a default and a jumper value: true
// with rc set for GET_OP_DEFAULT and GET_OP_JUMPER, false otherwise.
bool fx_no_default_or_jumper(int get_op, int *rc);

// ---- shared port operations ----------------------------------------------------------------------

// Plug-in of a line or fibre port: the port keeps its configuration, a
// remote port is linked to its trunk (fx_port_link), then the default or
// pluggable plug-in.
int fx_line_plugin(element *port);
int fx_fibre_plugin(element *port);
// The AIS edge of a line port: PORT_RX_AIS against the previous state kept
// in the slot's private memory at `at` (the caller checks the memory);
// a rising edge sends "AIS detected", a falling one the stop trap.
void fx_ais_poll(element *port, element *slot, int32_t at, int severity);

// ---- shared fibre port operations ----------------------------------------------------------------

// getRMChassis, getRMSlot, getRMPort: admin -90, default -100, jumper 0;
// oper: the linked far-end port's chassis, slot and port, else the port's
// own stored fields.
int fx_get_rm_chassis(element *port, int32_t *value, int get_op);
int fx_get_rm_slot(element *port, int32_t *value, int get_op);
int fx_get_rm_port(element *port, int32_t *value, int get_op);
// getPluggablesData from the port's view in the private memory at
// view_at: area 0/1/2/3 from offset 0/64/96/128; other areas copy nothing.
// The bytes copied.
int fx_pluggables_data(element *port, int32_t view_at, int area, uint8_t *buf, int length);
// Reads the port's 256-byte view (offset 0 of the device the port's
// connection selects) into the private memory at view_at; an empty cage
// (PORT_PO_PRESENT 0) is not read.  0, or -1.
int fx_view_refresh(element *port, int32_t view_at);
