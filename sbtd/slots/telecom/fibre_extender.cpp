// The CO/CPE trunk scheme the fibre extenders share (boards 662 and 481):
// the channel selector of the module's own device, connections and the
// transfer hook, the trunk probe, the remote slot's detection, the links of
// the far end's ports and its last gasp, the reset's guard words, and the
// operations both drivers answer alike.  What differs by family (the roles
// and their selector values, manageability, the probe's trunks) stays in
// the family's file.
#include "sbtd/slots/telecom/fibre_extender.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr int32_t FX_REG_LOADER = 0;              // the s3an loader's path
constexpr uint8_t FX_LOADER_ENABLE = 0x41, FX_LOADER_DISABLE = 0;
constexpr int32_t FX_REMOTE_IMAGE = 5;            // a remote slot's image before its driver binds
constexpr int32_t fx_area_offset[] = {0, 64, 96, 128};  // pluggable areas 0-3 in a view
constexpr int FX_GET_ANY = 4;                     // a lookup that takes a row of any image

// LED colours of the managed objects.
constexpr int32_t FX_LED_OFF = 1, FX_LED_GREEN = 2, FX_LED_AMBER = 3, FX_LED_OTHER = 4;

// A transfer at offset of the device the hook picks: the bytes moved.
int fx_transfer(element *slot, uint32_t dev, int32_t offset, const uint8_t *bytes, uint32_t len, bool write)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, len, 0, const_cast<uint8_t *>(bytes)};
    return fx_i2c(slot, &c);
}

bool fx_loading(const element *slot)
{
    return slot->loader && (slot->loader->state == LOADER_SESSION_LOADING || loader_kind_transferring(slot));
}

// The remote-management number of the linked far-end port, else the
// port's stored one.
int fx_rm_number(element *port, int32_t *value, int get_op, int word, int32_t stored)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    switch (get_op) {
    case GET_OP_ADMIN:
        return NOT_IN_CSL;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        *value = 0;
        return 0;
    case GET_OP_OPER:
        *value = port->remote_link ? static_cast<int32_t>(port->remote_link->loc.idx[word]) : stored;
        return 0;
    default:
        return 0;
    }
}

void fx_write_mark(element *slot, uint32_t on)
{
    SB_ASSERT(slot->type == ELEMENT_SLOT);
    if (!is_manageable(slot))
        return;
    bitSet(slot, HW_CONFIGURED, 0, on, SET_OP_COMMIT);
    generic_reg_flush(slot);
}

}  // namespace

// ---- the slot and its local unit -----------------------------------------------------------------

element *fx_slot_of(element *e)
{
    if (e->type == ELEMENT_SLOT)
        return e;
    SB_ASSERT(e->type == ELEMENT_PORT);
    SB_ASSERT(e->parent && e->parent->type == ELEMENT_SLOT);
    return e->parent;
}

bool fx_is_remote(const element *slot)
{
    return slot->remote_parent != nullptr;
}

element *fx_local_slot(element *slot)
{
    if (!fx_is_remote(slot))
        return slot;
    element *trunk = slot->remote_parent;
    return trunk->parent && trunk->parent->type == ELEMENT_SLOT ? trunk->parent : nullptr;
}

int fx_jumper(element *slot, uint32_t func, uint32_t *value)
{
    return bitGet(slot, func, 0, value, GET_OP_JUMPER);
}

int fx_bit(element *slot, uint32_t func, int32_t idx, int get_op, uint32_t *value)
{
    return bitGet(slot, func, idx, value, get_op);
}

// ---- the selector, connections and transfers -----------------------------------------------------

int fx_selector_write(element *slot, const uint8_t *bytes, uint32_t len)
{
    uint8_t data[2] = {};
    uint32_t n = std::min<uint32_t>(len, sizeof data);
    std::copy_n(bytes, n, data);
    uint32_t speed = static_cast<uint32_t>(slot->i2c_speed) & I2C_F_SPEED_MASK;
    i2c_cmd c = {I2C_F_WRITE | speed, slot->main_devid, -1, n, TARGET_BACKPLANE, data};
    return i2c_access(&c);
}

int fx_con_open(element *e, uint32_t con_id, const fx_family *family)
{
    if (e->type == ELEMENT_PORT)
        return 0;
    SB_ASSERT(e->type == ELEMENT_SLOT);
    ll_set_xfer(e, FX_FAR_DEV);
    int role = family->role(e);
    if (role < 0 || role >= family->nroles) {
        sbmlog(LOG_DEBUG, nullptr, "(%s): failing con_open - no trunk to remote\n", ll_name(e));
        return -1;
    }
    const fx_selectors &row = family->roles[role];
    uint32_t index = con_id & CON_NUMBER_MASK;
    uint8_t selector = row.other;
    switch (con_kind(con_id)) {
    case CON_KIND_EEPROM:
        if (row.eeprom_local)
            return asbt_con_open(e, con_id);
        selector = row.eeprom;
        break;
    case con_kind(FX_CON_COUNTERS):
        selector = row.counters;
        break;
    case CON_KIND_CHILD:
        if (index == FX_LOADER_INDEX)
            return loader_kind_con(e, FX_LOADER_ENABLE);
        // An index from outside the module's four ports selects nothing.
        if (index >= FX_CHILD_SELECTORS) {
            sbmlog(LOG_WARNING, nullptr, "%s: no selector for child 0x%x\n", ll_name(e), static_cast<unsigned>(index));
            return -1;
        }
        selector = row.child[index];
        break;
    default:
        if (role == 0)
            ll_set_xfer(e, e->main_devid);
        break;
    }
    // A failed selection would leave 0x59 on whatever it showed before.
    const uint8_t select[2] = {FX_SELECT, selector};
    if (fx_selector_write(e, select, sizeof select) != static_cast<int>(sizeof select)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: selector 0x%02x not written\n", ll_name(e), static_cast<unsigned>(selector));
        return -1;
    }
    return 0;
}

int fx_con_close(element *e, uint32_t con_id)
{
    element *sl = fx_slot_of(e);
    if (e == sl && con_kind(con_id) == CON_KIND_EEPROM && !fx_is_remote(sl))
        return asbt_con_close(e, con_id);
    // The loader's window shares 0x58 with every other module's.
    if (e == sl && con_kind(con_id) == CON_KIND_CHILD && (con_id & CON_NUMBER_MASK) == FX_LOADER_INDEX)
        return loader_kind_con(sl, FX_LOADER_DISABLE);
    const uint8_t deselect[2] = {FX_DESELECT, FX_DESELECT};
    fx_selector_write(sl, deselect, sizeof deselect);
    // With the selector back at its default 0x59 shows nothing: the slot's
    // current device is its own again, so that the next connection is seen
    // to move it (the EEPROM reads take an unmoved device for a module
    // without an EEPROM connection).
    ll_set_xfer(sl, sl->main_devid);
    return 0;
}

int fx_i2c(element *e, i2c_cmd *request)
{
    element *sl = fx_slot_of(e);
    uint32_t saved = sl->xfer_devid;
    if (request->target == 0)
        request->target = static_cast<uint32_t>(sl->i2c_channel);
    if (request->dev == 0)
        request->dev = sl->xfer_devid;
    if (!(request->flags & I2C_F_SPEED_MASK))
        request->flags |= static_cast<uint32_t>(e->i2c_speed ? e->i2c_speed : sl->i2c_speed) & I2C_F_SPEED_MASK;
    if (fx_is_remote(sl))
        request->dev = FX_FAR_DEV;
    if (request->target == 0)
        request->target = TARGET_BACKPLANE;
    int rc = i2c_access(request);
    sl->xfer_devid = saved;
    return rc;
}

// ---- the trunk -----------------------------------------------------------------------------------

int fx_ck_cpe_rm(element *slot, int32_t trunk, uint8_t selector, uint8_t far_bit)
{
    // Without signal on the trunk the far end counts as absent whatever
    // its byte says: nothing behind a dark fibre is asked.
    uint32_t sd = 0;
    if (fx_bit(slot, PORT_SD, trunk, GET_OP_OPER, &sd) == 0 && !sd)
        return 1;
    // The probe moves the selector under the connection layer's feet: the
    // next connection is opened afresh.
    con_fini();
    const uint8_t select[2] = {FX_SELECT, selector};
    if (fx_selector_write(slot, select, sizeof select) != static_cast<int>(sizeof select)) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed i2c write\n", "ck_cpe_rm", ll_name(slot));
        return -1;
    }
    // A far end that does not answer (the trunk down) has not seen its
    // management: the byte stays 0.
    uint8_t far = 0;
    uint32_t speed = static_cast<uint32_t>(slot->i2c_speed) & I2C_F_SPEED_MASK;
    i2c_cmd c = {speed, FX_FAR_DEV, static_cast<int32_t>(FX_REG_REMOTE), 1, TARGET_BACKPLANE, &far};
    if (i2c_access(&c) != 1)
        far = 0;
    const uint8_t deselect[1] = {FX_DESELECT};
    if (fx_selector_write(slot, deselect, sizeof deselect) != static_cast<int>(sizeof deselect)) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed i2c read\n", "ck_cpe_rm", ll_name(slot));
        return -1;
    }
    if (fx_bit(slot, PORT_SD, trunk, GET_OP_OPER, &sd) != 0)
        return 0;
    return (far & far_bit) && sd ? 0 : 1;
}

int fx_far_end(element *unit, int (*probe)(element *slot, int32_t trunk), int32_t trunk_a, int32_t trunk_b)
{
    element *carrier = unit ? unit->remote_parent : nullptr;
    element *local = carrier && carrier->type == ELEMENT_PORT ? carrier->parent : carrier;
    if (!local || local->type != ELEMENT_SLOT)
        return -1;
    // Either trunk of a protected pair may carry the one far end.
    for (int32_t trunk : {trunk_a, trunk_b}) {
        if (!trunk)
            continue;
        int absent = probe(local, trunk);
        if (absent < 0)
            return -1;
        if (absent == 0)
            return 1;
    }
    return 0;
}

int fx_image_bit_clear(element *slot, uint32_t func, int32_t idx)
{
    // The write row whatever the manageability: an unmanageable unit's
    // image is still what goes back to it.
    const BitEntry *row = bitTableFind(slot, func, idx, BIT_OP_WR, SET_OP_COMMIT);
    constexpr uint32_t NOT_ONE_BIT = BIT_WIDTH_MASK | BIT_STRIDE_BIT | BIT_STRIDE_REG | BIT_CONST;
    if (!row || (row->flags & BIT_KIND_MASK) != BIT_KIND_ADMIN || (row->flags & NOT_ONE_BIT) || row->max > row->idx)
        return -1;
    if (!slot->pout || static_cast<int32_t>(row->reg) >= slot->pout->nregs ||
        row->bit >= static_cast<uint32_t>(slot->pout->width))
        return -1;
    if (row->flags & BIT_INVERT)
        setRegBit(slot->pout, static_cast<int32_t>(row->reg), static_cast<int32_t>(row->bit));
    else
        clrRegBit(slot->pout, static_cast<int32_t>(row->reg), static_cast<int32_t>(row->bit));
    return 0;
}

void fx_remote_slot_detect(element *e, int flags, int forced_idc)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    element *trunk = e->remote_parent;
    SB_ASSERT_TEXT(trunk, "elem->remote_parent");
    element *local = trunk->parent;
    SB_ASSERT_TEXT(local, "elem->remote_parent->parent");
    if (!(trunk->flags & ELEM_REMOTE_PEER)) {
        e->flags &= ~ELEM_PRESENT;
        return;
    }
    // The bus coordinates are taken once; the access provider marks it.
    if (e->opslo != &asbt_opslo) {
        e->pout = reallocRegs(e->pout, FX_REMOTE_IMAGE, 8);
        e->i2c_channel = local->i2c_channel;
        e->i2c_speed = local->i2c_speed;
        e->main_devid = local->main_devid;
        e->xfer_devid = local->xfer_devid;
        e->_idc = local->_idc;
        e->idc = local->idc;
        e->opslo = &asbt_opslo;
        e->flags |= ELEM_PRESENT;
    }
    default_slot_detect(e, flags, forced_idc);
}

void fx_port_link(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = fx_slot_of(port);
    element *trunk = sl->remote_parent;
    uint32_t ok = 0;
    if (!trunk || trunk->remote_link || fx_bit(sl, PORT_RM_OK, port->id, GET_OP_OPER, &ok) != 0 || !ok)
        return;
    port->remote_link = trunk;
    trunk->remote_link = port;
    trunk->flags |= ELEM_REMOTE_PEER;
}

bool fx_port_unlink(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = fx_slot_of(port);
    element *trunk = port->remote_link;
    if (!fx_is_remote(sl) || !trunk)
        return false;
    element *local = fx_local_slot(sl);
    uint32_t fail = 0;
    if (!local || fx_bit(local, SLOT_PWR_FAIL, port->id, GET_OP_OPER, &fail) != 0)
        sbmlog(LOG_DEBUG, nullptr, "Lasp Gasp can not be confirmed.");
    else if (fail)
        slot_shutting_down_trap(FX_LAST_GASP_SEVERITY, sl, "Last gasp");
    trunk->remote_link = nullptr;
    port->remote_link = nullptr;
    trunk->flags &= ~ELEM_REMOTE_PEER;
    return true;
}

// ---- the reset -----------------------------------------------------------------------------------

int fx_set_reset(element *slot, int32_t value, int set_op, const fx_reset_plan *plan)
{
    SB_ASSERT(slot->type == ELEMENT_SLOT);
    if (!is_manageable(slot) || value != FX_RESET_SLOT)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CACHE)
        return 0;
    // Never into a module whose FPGA is being loaded, at the check nor at
    // the commit.
    if (!plan->cpe && fx_loading(slot)) {
        if (!in_poller())
            sbprintf(&slot->msg, "%s", "Slot is loading, ignored reset command.\n");
        return CSL_REFUSED_NOW;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    constexpr uint32_t WORD = sizeof FX_RESET_WORD1;
    if (!plan->cpe) {
        bool ok = fx_transfer(slot, slot->main_devid, FX_REG_RESET, FX_RESET_WORD1, WORD, true) == WORD &&
                  fx_transfer(slot, slot->main_devid, FX_REG_RESET, FX_RESET_WORD2, WORD, true) == WORD;
        return ok ? 0 : -1;
    }
    con_fini();
    const uint8_t select[2] = {FX_SELECT, plan->cpe_selector};
    if (fx_selector_write(slot, select, sizeof select) != static_cast<int>(sizeof select))
        return -1;
    // The far end comes back without loopbacks: none stays set in the image.
    for (int32_t p = 1; p <= slot->nmaxchildren; p++)
        fx_image_bit_clear(slot, PORT_LOOPBACK, p);
    const uint8_t unmark[1] = {0};
    if (plan->clear_far_mark && fx_transfer(slot, FX_FAR_DEV, FX_REG_FAR_MARK, unmark, 1, true) != 1)
        return -1;
    if (fx_transfer(slot, FX_FAR_DEV, FX_REG_RESET, FX_RESET_WORD1, WORD, true) != WORD)
        return -1;
    generic_reg_flush(slot);
    clock_sleep_ms(FX_RESET_PAUSE_MS);
    // The flush's connection closed the selector: the second word needs it
    // again to reach the far end.
    if (fx_selector_write(slot, select, sizeof select) != static_cast<int>(sizeof select))
        return -1;
    int rc = fx_transfer(slot, FX_FAR_DEV, FX_REG_RESET, FX_RESET_WORD2, WORD, true) == WORD ? 0 : -1;
    const uint8_t deselect[2] = {FX_DESELECT, FX_DESELECT};
    fx_selector_write(slot, deselect, sizeof deselect);
    return rc;
}

// ---- shared slot operations ------------------------------------------------------------------------

void fx_plugin_image(element *slot, int32_t pmem_size, const char *caller)
{
    SB_ASSERT(slot->type == ELEMENT_SLOT);
    if (slot->pin)
        freeRegs(slot->pin);
    slot->pin = nullptr;
    slot->flags |= ELEM_KEEPS_CONFIG;
    slot->pmem = reallocRegs(slot->pmem, pmem_size, 8);
    SB_ASSERT_TEXT(slot->pmem, "pmem");
    memset(slot->pmem->bank, 0, static_cast<size_t>(pmem_size));
    memset(slot->pmem->dirty, 0, static_cast<size_t>(pmem_size));
    if (slot->pout && slot->pout->nregs >= FX_REGS && slot->pout->width == 8) {
        con_open(slot, FX_CON_IMAGE);
        i2c_cmd c = {0, 0, 0, static_cast<uint32_t>(FX_REGS), 0, slot->pout->bank};
        if (generic_i2c(slot, &c) != FX_REGS)
            sbmlog(LOG_DEBUG, nullptr, "%s: register image read failed\n", ll_name(slot));
        con_close();
        // A window left on before must not go back with the image.
        setReg(slot->pout, FX_REG_LOADER, FX_LOADER_DISABLE);
    }
    uint32_t mark = 0;
    bool configured = fx_bit(slot, HW_CONFIGURED, 0, GET_OP_ADMIN, &mark) == 0 && mark == 1;
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): config will be %s the card\n", caller, ll_name(slot),
           configured ? "read from" : "written to");
}

int fx_write_image(element *slot)
{
    SB_ASSERT(slot->type == ELEMENT_SLOT);
    if (!slot->pout || slot->pout->nregs < FX_REGS || slot->pout->width != 8)
        return -1;
    if (con_open(slot, FX_CON_IMAGE) != 0) {
        con_close();
        return -1;
    }
    i2c_cmd c = {I2C_F_WRITE, 0, 0, static_cast<uint32_t>(FX_REGS), 0, slot->pout->bank};
    int rc = generic_i2c(slot, &c) == FX_REGS ? 0 : -1;
    con_close();
    return rc;
}

int fx_get_mark(element *slot, int *mark)
{
    SB_ASSERT(slot->type == ELEMENT_SLOT);
    uint32_t v = 0;
    if (fx_bit(slot, HW_CONFIGURED, 0, GET_OP_OPER, &v) != 0)
        return -1;
    *mark = v ? 1 : 0;
    return 0;
}

void fx_set_mark(element *slot)
{
    fx_write_mark(slot, 1);
}

void fx_clear_mark(element *slot)
{
    fx_write_mark(slot, 0);
}

void fx_get_led_color(element *slot, int led, int32_t *colour)
{
    SB_ASSERT(slot->type == ELEMENT_SLOT);
    struct led_row {
        uint32_t func;
        int32_t idx;
        int32_t colours[4];  // by field value 0-3
    };
    constexpr int32_t OFF = FX_LED_OFF, GRN = FX_LED_GREEN, AMB = FX_LED_AMBER, OTH = FX_LED_OTHER;
    static constexpr led_row leds[FX_LEDS] = {
        {PORT_LED_ON, 1, {OFF, OFF, AMB, OFF}},    {SLOT_RNM_LED, 1, {OTH, GRN, AMB, OFF}},
        {PORT_DD_LED_ON, 2, {OFF, GRN, AMB, OFF}}, {PORT_LED_ON, 2, {OFF, GRN, AMB, OFF}},
        {PORT_DD_LED_ON, 3, {OFF, GRN, AMB, OFF}}, {PORT_LED_ON, 3, {OFF, GRN, AMB, OFF}},
        {PORT_LED_ON, 4, {OFF, OFF, AMB, OFF}},    {SLOT_RNM_LED, 2, {OTH, GRN, AMB, OFF}},
    };
    if (led < 1 || led > FX_LEDS)
        return;
    const led_row &row = leds[led - 1];
    uint32_t v = 0;
    bool read = bitGet(slot, row.func, row.idx, &v, FX_GET_ANY) == 0;
    *colour = row.colours[read ? v & 3u : 0];
}

int fx_get_led_description(element *slot, int led, char *buf, int size)
{
    SB_ASSERT(slot->type == ELEMENT_SLOT);
    static constexpr const char *texts[FX_LEDS] = {
        "LOS", "RM type (CO/CPE)", "Digital Diagnostics", "SFP Present",
        "Digital Diagnostics", "SFP Present", "LOS", "RM type (CO/CPE)",
    };
    if (led < 1 || led > FX_LEDS || !buf)
        return 0;
    return bounded_text(buf, size, texts[led - 1]);
}

int fx_get_reset(element *slot, int32_t *value, int)
{
    SB_ASSERT(slot->type == ELEMENT_SLOT);
    *value = SLOT_RESET_OPERATING;
    return 0;
}

bool fx_no_default_or_jumper(int get_op, int *rc)
{
    if (get_op == GET_OP_DEFAULT)
        *rc = CSL_NO_DEFAULT;
    else if (get_op == GET_OP_JUMPER)
        *rc = CSL_NO_VALUE;
    else
        return false;
    return true;
}

// ---- shared port operations ----------------------------------------------------------------------

int fx_line_plugin(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    port->flags |= ELEM_KEEPS_CONFIG;
    fx_port_link(port);
    return default_port_plugin(port);
}

int fx_fibre_plugin(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    port->flags |= ELEM_KEEPS_CONFIG;
    fx_port_link(port);
    return sg_port_plugin(port);
}

void fx_ais_poll(element *port, element *slot, int32_t at, int severity)
{
    uint32_t ais = 0;
    if (fx_bit(slot, PORT_RX_AIS, port->id, GET_OP_OPER, &ais) != 0)
        return;
    uint32_t was = getReg(slot->pmem, at);
    if (ais && !was)
        port_errors_detected_trap(severity, port, "AIS detected");
    else if (!ais && was)
        port_errors_stopped_trap(severity, port);
    __setReg(slot->pmem, at, ais ? 1 : 0);
}

// ---- shared fibre port operations ----------------------------------------------------------------

int fx_get_rm_chassis(element *port, int32_t *value, int get_op)
{
    return fx_rm_number(port, value, get_op, 0, to_port(port)->rm_chassis);
}

int fx_get_rm_slot(element *port, int32_t *value, int get_op)
{
    return fx_rm_number(port, value, get_op, 1, to_port(port)->rm_slot);
}

int fx_get_rm_port(element *port, int32_t *value, int get_op)
{
    return fx_rm_number(port, value, get_op, 2, to_port(port)->rm_port);
}

int fx_pluggables_data(element *port, int32_t view_at, int area, uint8_t *buf, int length)
{
    element *sl = fx_slot_of(port);
    if (area < 0 || area >= static_cast<int>(std::size(fx_area_offset)) || !buf || length <= 0 || !sl->pmem ||
        sl->pmem->width != 8 || view_at < 0 || sl->pmem->nregs < view_at + FX_VIEW_SIZE)
        return 0;
    int32_t from = fx_area_offset[area];
    int n = std::min(length, FX_VIEW_SIZE - from);
    memcpy(buf, sl->pmem->bank + view_at + from, static_cast<size_t>(n));
    return n;
}

int fx_view_refresh(element *port, int32_t view_at)
{
    element *sl = fx_slot_of(port);
    if (!sl->pmem || sl->pmem->width != 8 || view_at < 0 || sl->pmem->nregs < view_at + FX_VIEW_SIZE)
        return -1;
    // An empty cage has no view to read.
    uint32_t present = 1;
    if (fx_bit(sl, PORT_PO_PRESENT, port->id, GET_OP_OPER, &present) == 0 && !present)
        return 0;
    uint8_t view[FX_VIEW_SIZE];
    i2c_cmd c = {0, sl->xfer_devid, 0, static_cast<uint32_t>(FX_VIEW_SIZE), 0, view};
    if (generic_i2c(sl, &c) != FX_VIEW_SIZE) {
        sbmlog(LOG_DEBUG, nullptr, "%s: pluggable view read failed\n", ll_name(port));
        return -1;
    }
    memcpy(sl->pmem->bank + view_at, view, sizeof view);
    return 0;
}
