/*
 * Turns the chip's raw bytes into the values a port reports and back: tick counts and seconds,
 * pattern indices and chip codes, a status byte and a checker state. The two field helpers work on
 * the slot's register image but flush or refresh it at once, so that the module and the image
 * agree when they return 0. The remaining functions answer a selector, fill a buffer, or prepare a
 * slot's memory and a port's operations. No state is held here; it stays in the element and the
 * tables the caller passes in.
 */
#include "sbtd/slots/advanced/vx520_converter.h"

#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/csl/csl.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>

element *vx520_slot_of(element *e)
{
    return e->type == ELEMENT_SLOT ? e : e->parent;
}

uint64_t vx520_ticks_at(const uint8_t *bank, int32_t at)
{
    uint64_t v = 0;
    // The first byte is the most significant: 00 00 00 01 02 gives 258.
    for (int i = 0; i < VX520_TICK_BYTES; i++)
        v = (v << 8) | bank[at + i];
    return v;
}

int64_t vx520_timer_ticks_to_seconds(uint32_t rate, uint64_t ticks)
{
    if (rate == 0)
        return 0;
    // At a rate of 1000, 1e9 ticks make 64 seconds.
    return std::llround((64000.0 / rate) * (static_cast<double>(ticks) / 1e9));
}

uint64_t vx520_timer_seconds_to_ticks(uint32_t rate, uint32_t seconds)
{
    if (rate == 0)
        return 0;
    return static_cast<uint64_t>(std::llround((rate / 64000.0) * (seconds * 1e9)));
}

bool vx520_no_default_or_jumper(int get_op, int *rc)
{
    if (get_op == GET_OP_DEFAULT) {
        *rc = CSL_NO_DEFAULT;
        return true;
    }
    if (get_op == GET_OP_JUMPER) {
        *rc = CSL_NO_VALUE;
        return true;
    }
    return false;
}

bool vx520_admin_or_oper(int get_op)
{
    return get_op == GET_OP_ADMIN || get_op == GET_OP_OPER;
}

int vx520_write_field(element *sl, uint32_t func, uint32_t v)
{
    int rc = bitSet(sl, func, 0, v, SET_OP_COMMIT);
    // The flush runs even when the set failed, and its own failure replaces the set's result with
    // -1.
    if (generic_reg_flush(sl) != 0)
        rc = -1;
    return rc;
}

int vx520_read_field(element *sl, uint32_t func, uint32_t *v)
{
    if (bitRegRefreshFunc(sl, func, 0, 1) != 0)
        return -1;
    return bitGet(sl, func, 0, v, GET_OP_OPER);
}

int vx520_pattern_code(std::span<const vx520_prbs_pattern> patterns, int32_t index)
{
    for (const vx520_prbs_pattern &p : patterns)
        if (p.index == index)
            return p.code;
    return -1;
}

int32_t vx520_pattern_index(std::span<const vx520_prbs_pattern> patterns, uint8_t code, int32_t other)
{
    for (const vx520_prbs_pattern &p : patterns)
        if (p.code == code)
            return p.index;
    return other;
}

int32_t vx520_check_state(uint8_t status)
{
    // Order decides when several bits are set: 0x19 (sync, errors, in sync) answers
    // VX520_CHECK_ERROR, because errors are tested before sync.
    if (status & VX520_ST_GAVE_UP)
        return VX520_CHECK_GAVE_UP;
    if (status & VX520_ST_OVERFLOW)
        return VX520_CHECK_OVERFLOW;
    if (status & VX520_ST_ERRORS)
        return VX520_CHECK_ERROR;
    if (!(status & VX520_ST_SYNC))
        return VX520_CHECK_IDLE;
    return (status & VX520_ST_IN_SYNC) ? VX520_CHECK_SYNC_IN : VX520_CHECK_SYNC_OUT;
}

int32_t vx520_check_errors(uint32_t count, uint8_t status)
{
    // A count at its largest value is taken as an overflow even when the status bit is clear.
    bool overflow = (status & VX520_ST_OVERFLOW) || count == UINT32_MAX;
    return overflow ? VX520_COUNT_OVERFLOW : static_cast<int32_t>(count);
}

int vx520_led_description(std::span<const char *const> names, int led, char *buf, int size)
{
    if (!buf)
        return 0;
    if (led < 1 || static_cast<size_t>(led) > names.size()) {
        snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
        return 0;
    }
    return bounded_text(buf, size, names[static_cast<size_t>(led) - 1]);
}

int vx520_prbs_caps(MIB_Array *value, uint32_t size, std::span<const uint8_t> caps, bool offered)
{
    SB_ASSERT(value && value->max_len >= size);
    memset(value->data, 0, value->max_len);
    if (offered)
        std::copy(caps.begin(), caps.end(), value->data);
    value->cur_len = size;
    return 0;
}

void vx520_slot_fresh_pmem(element *e, int32_t pmem_size)
{
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    e->flags |= ELEM_KEEPS_CONFIG;
    // The block may be the one of an earlier plugin, so both its bytes and its dirty marks are
    // cleared below.
    e->pmem = reallocRegs(e->pmem, pmem_size, 8);
    SB_ASSERT_TEXT(e->pmem, "pmem");
    memset(e->pmem->bank, 0, static_cast<size_t>(pmem_size));
    memset(e->pmem->dirty, 0, static_cast<size_t>(pmem_size));
}

ElementOps vx520_cage_port_elem_ops(int (*plugin)(element *e))
{
    ElementOps ops = default_port_elem_ops;
    ops.plugin = plugin;
    ops.plugout = sg_port_plugout;
    ops.poll = sg_port_poll;
    ops.dump = sg_element_dump;
    ops.get_reg = sg_get_reg;
    ops.set_reg = sg_set_reg;
    return ops;
}
