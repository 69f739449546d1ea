// What the two-slot modules with pluggable ports behind one module FPGA
// share (the Fast Ethernet switch vx520_sw8fx.cpp and the Gigabit Ethernet
// multiplexer vx520_hlrq4r.cpp): the shape of their LED tables, the read of
// a pluggable's EEPROM through the page the module shows at 0x59, and the
// plug-in that places the virtual slot to the module's left.
//
// The module shows one SFP page at a time on device 0x59, chosen by the
// slot's SPM_ENABLE field: (n + 64) x 2 for the A0h page of SFP number n,
// one more for its A2h page.
//
// Threads: the poller thread; nothing here locks.
#pragma once

#include "sbtd/core/element.h"

#include <cstdint>
#include <span>

constexpr uint32_t TWO_SLOT_SFP_WINDOW = 0x59;  // the page SPM_ENABLE selects
constexpr uint32_t TWO_SLOT_SFP_A2 = 0x51;      // an SFP's A2h page behind the proxy engine
constexpr uint32_t TWO_SLOT_SFP_PAGE = 256;     // bytes a page holds

// SPM_ENABLE of SFP number n's A0h or A2h page.
constexpr uint32_t two_slot_sfp_selector(uint32_t n, bool a2)
{
    return (n + 64) * 2 + (a2 ? 1 : 0);
}

// ---- LEDs ---------------------------------------------------------------------------------------

enum class two_slot_led { off, green, dd, sp };

// One LED: its name, what it shows, and for dd and sp the port (from 1).
struct two_slot_led_row {
    const char *name;
    two_slot_led kind;
    int32_t port;
};

// SlotOps getLedDescription and getLedColor over a table: the name or
// "<unknown LED %d>", the colour or off.  "DD": the port's diagnostics
// status (warning, alarm amber, not supported off, else green); "SP": green
// while the port is linked, amber with a pluggable present, else off.
int two_slot_led_description(std::span<const two_slot_led_row> rows, int led, char *buf, int size);
void two_slot_led_color(element *slot, std::span<const two_slot_led_row> rows, int led, int32_t *colour);

// ---- pluggable data -------------------------------------------------------------------------------

// The bus path taken for the slot's register transfers before the proxy
// path opens: closing another path (a port's pluggable select, the other
// slot of the module) releases the engine in the image both slots share,
// which would undo the opening.
void two_slot_path_take(element *slot);

// The proxy path opened, SPM_ENABLE := selector, flushed, `length` bytes of
// 0x59 read at `offset` into buf, the path closed.  The length, or 0 after
// "%s: %s: PEM read failed\n" (error) and "%s: %s: failed\n" (debug) naming
// `who` and `name_of` (also for a request beyond the page).
int two_slot_sfp_window_read(element *slot, element *name_of, const char *who, uint32_t selector, int32_t offset,
                             uint8_t *buf, int length);

// PortOps getPluggablesData kinds 0-3 of SFP number n: A0h from byte 0, 64
// or 96, or A2h from byte 0.  Other kinds answer 0 with a debug line: the
// kind comes from the pluggable port code, steered by EEPROM contents.
int two_slot_sfp_read(element *port, uint32_t n, int kind, uint8_t *buf, int length, const char *who);

// ElementOps i2c of a port, for SFP number n: a read of the SFP's A0h or
// A2h (0x50 and 0x51, or 0x52 and 0x53 as cage hosts name them) comes
// from its page in the window; a write to them has no way there (-1);
// other devices go on down the port's path.  Bytes moved, or -1.
int two_slot_sfp_i2c(element *port, uint32_t n, i2c_cmd *request, const char *who);

// ---- two-slot plug-in -------------------------------------------------------------------------------

// The physical slot's half of a module two slots wide.
struct two_slot_module {
    int32_t virtual_idc;          // board id of the virtual slot to the left
    int32_t virtual_module_type;  // its MIB module type
    int32_t module_type;          // the physical slot's
    int32_t pmem_size;            // private memory shared by both slots, 0 none
    int (*finish)(element *e);    // the loader kind's slot plug-in, last
};

// Drops the input image, keeps the configuration in the module, creates the
// private memory, places the virtual slot n - 1 (variant 1, module slot 1)
// and makes this one module slot 2 (and part 2 of the port map, which the
// interlocks read); then the module's finish.  A module in
// slot 1 has no room to its left: logged, refused (-1).
int two_slot_plugin(element *e, const two_slot_module *m);
// Places the virtual slot n - 1 unless a module of its own holds that slot
// (slot_driver place_span, and the plug-in's own).
void two_slot_place_span(element *e, const two_slot_module *m);
// Removes the virtual slot n - 1, then `finish` (the module's plug-out).
int two_slot_plugout(element *e, int (*finish)(element *e));

// ElementOps detect of a virtual slot and its ports: the slot is present
// without a look at the hardware (its images are the physical slot's), a
// port is detected as every port is.
void two_slot_virtual_detect(element *e, int flags, int forced_idc);
// ElementOps plugin of a virtual slot: no input image, configuration kept
// in the module, the advanced modules' low-level driver, then the default
// slot plug-in.
int two_slot_virtual_plugin(element *e);
