// What the 10G and Fibre Channel converter modules share: the pattern
// generator and checker values their ports report, the 40-bit tick counts
// of the checker's timer, the LEDs, and the small selector, register and
// slot helpers both drivers use.
#pragma once

#include "libtagtree/mib_octet.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"

#include <cstdint>
#include <span>

// Generator and checker actions, and their states.
constexpr int32_t VX520_PRBS_NONE = 1, VX520_PRBS_STOP = 2, VX520_PRBS_START = 3;
constexpr int32_t VX520_GEN_IDLE = 3, VX520_GEN_GENERATING = 4;
constexpr int32_t VX520_CHECK_IDLE = 2, VX520_CHECK_SYNC_IN = 3, VX520_CHECK_SYNC_OUT = 4, VX520_CHECK_ERROR = 5,
                  VX520_CHECK_OVERFLOW = 6, VX520_CHECK_GAVE_UP = 7;
constexpr int32_t VX520_COUNT_OVERFLOW = -2;

// The checker's status byte, the same in both chips.
constexpr uint8_t VX520_ST_SYNC = 0x01, VX520_ST_GAVE_UP = 0x02, VX520_ST_OVERFLOW = 0x04, VX520_ST_ERRORS = 0x08,
                  VX520_ST_IN_SYNC = 0x10;

// The checker's timer counts are 40 bits wide, big-endian.
constexpr int VX520_TICK_BYTES = 5;
constexpr uint64_t VX520_TICKS_MAX = (uint64_t{1} << 40) - 1;

// The checker timer's ticks and seconds at a line rate of `rate` (the
// protocol table's nominal, Mb/s): seconds = 64000 / rate x ticks / 1e9 and
// ticks = rate / 64000 x seconds x 1e9, rounded to the nearest.  Both
// answer 0 for a rate of 0.
int64_t vx520_timer_ticks_to_seconds(uint32_t rate, uint64_t ticks);
uint64_t vx520_timer_seconds_to_ticks(uint32_t rate, uint32_t seconds);

// A pattern as the port reports it and its code in the chip.
struct vx520_prbs_pattern {
    int32_t index;
    uint8_t code;
};

// The slot of a slot or of one of its ports.
element *vx520_slot_of(element *e);

// The 40-bit count at bank[at].
uint64_t vx520_ticks_at(const uint8_t *bank, int32_t at);

// The selector's own answer for default and jumper: true with *rc set.
bool vx520_no_default_or_jumper(int get_op, int *rc);
bool vx520_admin_or_oper(int get_op);

// One field written and flushed at once: 0, or -1.
int vx520_write_field(element *sl, uint32_t func, uint32_t v);
// One field refreshed from the module and read.
int vx520_read_field(element *sl, uint32_t func, uint32_t *v);

// The chip's code of a pattern index: -1 when the chip has no such pattern.
int vx520_pattern_code(std::span<const vx520_prbs_pattern> patterns, int32_t index);
// The pattern index of a chip code: `other` when the table has none.
int32_t vx520_pattern_index(std::span<const vx520_prbs_pattern> patterns, uint8_t code, int32_t other);

// The checker state its status byte reports.
int32_t vx520_check_state(uint8_t status);
// The error count as reported: VX520_COUNT_OVERFLOW once it overflowed.
int32_t vx520_check_errors(uint32_t count, uint8_t status);

// The front-panel LED colours both modules report.
constexpr int32_t VX520_LED_OFF = 1, VX520_LED_GREEN = 2, VX520_LED_AMBER = 3;

// The name of LED `led` (from 1) of `names` into buf, or a text that says
// there is no such LED.
int vx520_led_description(std::span<const char *const> names, int led, char *buf, int size);

// The pattern capability bits into value (its size `size`): `caps` when
// the module offers them, else all clear.
int vx520_prbs_caps(MIB_Array *value, uint32_t size, std::span<const uint8_t> caps, bool offered);

// A fresh slot's registers: no input block and a zeroed private memory of
// `pmem_size` bytes; the slot keeps its configuration across a reset.
void vx520_slot_fresh_pmem(element *e, int32_t pmem_size);

// The element operations of an SFP or XFP port of these modules, with the
// module's own plugin.
ElementOps vx520_cage_port_elem_ops(int (*plugin)(element *e));
