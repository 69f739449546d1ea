// The LED tables, the pluggable-page read and the two-slot plug-in the Fast
// Ethernet switch and the Gigabit Ethernet multiplexer share.
#include "sbtd/slots/switches/two_slot_sfp.h"

#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/i2c_path.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

#include <cstdio>
#include <iterator>

namespace {

// The module's parts (the port map variant, which the interlocks take for
// the part): the virtual slot to the left 1, the physical slot 2.
constexpr int32_t TWO_SLOT_VIRTUAL_VARIANT = 1, TWO_SLOT_PHYSICAL_VARIANT = 2;
constexpr int32_t TWO_SLOT_VIRTUAL_MODULE_SLOT = 1, TWO_SLOT_PHYSICAL_MODULE_SLOT = 2;

// The pluggable areas of kinds 0-3: A0h from byte 0, 64 and 96, A2h from 0.
struct two_slot_area {
    bool a2;
    int32_t offset;
};
constexpr two_slot_area two_slot_areas[] = {{false, 0}, {false, 64}, {false, 96}, {true, 0}};

int32_t two_slot_dd_colour(element *port)
{
    const PortOps *ops = to_port(port)->port_ops;
    if (!ops->getDDiag)
        return VX520_LED_OFF;
    ddiag_result r = {};
    ops->getDDiag(port, &r);
    if (r.status == DDIAG_WARNING || r.status == DDIAG_ALARM)
        return VX520_LED_AMBER;
    return r.status == DDIAG_NOT_SUPPORTED ? VX520_LED_OFF : VX520_LED_GREEN;
}

int32_t two_slot_sp_colour(element *port)
{
    // The answers' values count: a port may answer a value with a result
    // that says a part of it was missing.
    const PortOps *ops = to_port(port)->port_ops;
    int32_t linked = 0, present = 0;
    if (ops->getLinked)
        ops->getLinked(port, &linked);
    if (linked == LINKED_YES)
        return VX520_LED_GREEN;
    if (ops->getPresent)
        ops->getPresent(port, &present);
    return present != 0 ? VX520_LED_AMBER : VX520_LED_OFF;
}

int two_slot_read_failed(const char *who, element *name_of)
{
    sbmlog(LOG_ERR, nullptr, "%s: %s: PEM read failed\n", who, ll_name(name_of));
    sbmlog(LOG_DEBUG, nullptr, "%s: %s: failed\n", who, ll_name(name_of));
    return 0;
}

}  // namespace

void two_slot_path_take(element *slot)
{
    con_open(slot, CON_ID_FLUSH);
}

int two_slot_led_description(std::span<const two_slot_led_row> rows, int led, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    if (led < 1 || static_cast<size_t>(led) > rows.size()) {
        snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
        return 0;
    }
    return bounded_text(buf, size, rows[static_cast<size_t>(led) - 1].name);
}

void two_slot_led_color(element *slot, std::span<const two_slot_led_row> rows, int led, int32_t *colour)
{
    *colour = VX520_LED_OFF;
    if (led < 1 || static_cast<size_t>(led) > rows.size())
        return;
    const two_slot_led_row &row = rows[static_cast<size_t>(led) - 1];
    if (row.kind == two_slot_led::green) {
        *colour = VX520_LED_GREEN;
        return;
    }
    if (row.kind == two_slot_led::off)
        return;
    element *port = slot->children_map && row.port >= 1 && row.port <= slot->nmaxchildren
                        ? slot->children_map[row.port]
                        : nullptr;
    if (!port)
        return;
    *colour = row.kind == two_slot_led::dd ? two_slot_dd_colour(port) : two_slot_sp_colour(port);
}

int two_slot_sfp_window_read(element *slot, element *name_of, const char *who, uint32_t selector, int32_t offset,
                             uint8_t *buf, int length)
{
    // Lengths come from the pluggable code and RPC callers: the read stays
    // inside the one page the window shows.
    if (!buf || length < 1 || offset < 0 || offset + length > static_cast<int>(TWO_SLOT_SFP_PAGE))
        return two_slot_read_failed(who, name_of);
    two_slot_path_take(slot);
    vx520_default_pe_slot_proxy_prep(slot, 1);
    int rc = bitSet(slot, SPM_ENABLE, 0, selector, SET_OP_COMMIT);
    generic_reg_flush(slot);
    int moved = -1;
    if (rc == 0) {
        i2c_cmd c = {0, TWO_SLOT_SFP_WINDOW, offset, static_cast<uint32_t>(length), TARGET_BACKPLANE, buf};
        moved = sbt_i2c(slot, &c);
    }
    vx520_default_pe_slot_proxy_prep(slot, 0);
    generic_reg_flush(slot);
    if (moved != length)
        return two_slot_read_failed(who, name_of);
    return length;
}

int two_slot_sfp_read(element *port, uint32_t n, int kind, uint8_t *buf, int length, const char *who)
{
    if (kind < 0 || kind >= static_cast<int>(std::size(two_slot_areas))) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s: no pluggable area %d on this module\n", who, ll_name(port), kind);
        return 0;
    }
    const two_slot_area &a = two_slot_areas[kind];
    return two_slot_sfp_window_read(port->parent, port, who, two_slot_sfp_selector(n, a.a2), a.offset, buf, length);
}

int two_slot_sfp_i2c(element *port, uint32_t n, i2c_cmd *request, const char *who)
{
    bool a0 = request->dev == SG_SFP_A0 || request->dev == SG_CAGE_HOST_A0;
    bool a2 = request->dev == SG_SFP_A2 || request->dev == SG_CAGE_HOST_A2;
    if (!a0 && !a2)
        return generic_i2c_below(port, request);
    if (request->flags & I2C_F_WRITE)
        return -1;
    int moved = two_slot_sfp_window_read(port->parent, port, who, two_slot_sfp_selector(n, a2), request->offset,
                                         request->data, static_cast<int>(request->len));
    return moved == static_cast<int>(request->len) && moved > 0 ? moved : -1;
}

void two_slot_place_span(element *e, const two_slot_module *m)
{
    // The virtual slot shares this slot's images and private memory.
    element *sib = detect_element_sibling(e, e->id - 1, m->virtual_idc, TWO_SLOT_VIRTUAL_VARIANT,
                                          DETECT_PRESENT | DETECT_FORCE_IDC);
    if (sib) {
        to_slot(sib)->module_slot = TWO_SLOT_VIRTUAL_MODULE_SLOT;
        to_slot(sib)->module_type = m->virtual_module_type;
    }
}

int two_slot_plugin(element *e, const two_slot_module *m)
{
    // Too low for its span: it stays out, tried each pass, said once.
    if (!span_exists(e, 1)) {
        if (first_said(e, "span"))
            sbmlog(LOG_ERR, nullptr, "%s: I can't fit %d slots to my left!", ll_name(e), 2);
        return -1;
    }
    if (m->pmem_size > 0) {
        vx520_slot_fresh_pmem(e, m->pmem_size);
    } else {
        if (e->pin)
            freeRegs(e->pin);
        e->pin = nullptr;
        e->flags |= ELEM_KEEPS_CONFIG;
    }
    two_slot_place_span(e, m);
    to_slot(e)->portmap_variant = TWO_SLOT_PHYSICAL_VARIANT;
    to_slot(e)->module_slot = TWO_SLOT_PHYSICAL_MODULE_SLOT;
    to_slot(e)->module_type = m->module_type;
    return m->finish(e);
}

int two_slot_plugout(element *e, int (*finish)(element *e))
{
    if (e->id > 1)
        remove_element_sibling(e, e->id - 1);
    return finish(e);
}

void two_slot_virtual_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_PORT) {
        default_port_detect(e, flags, forced_idc);
        return;
    }
    e->flags |= ELEM_PRESENT;
}

int two_slot_virtual_plugin(element *e)
{
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    e->flags |= ELEM_KEEPS_CONFIG;
    // Its images are the physical slot's, on the same module: reads through
    // it reach that module, so its ports' status bits refresh.
    e->flags &= ~ELEM_NOT_DETECTED;
    e->opslo = &asbt_opslo;
    return default_slot_plugin(e);
}
