// The LQD layer-1 box: chassis type 9, two slots, ZR520-XP34-2NX/-3NX (275,
// 317) and ZR520-XP32-2NX/-3NX (350, 351).  Slot 1 holds the management
// module, slot 2 is the cross-point card built into the box: it has no
// identification of its own, is known by the box's board id and shares the
// box FPGA's register image.  The card's own driver is the layer-1 card's.
//
// Also here: the slot connections of cards whose pluggables sit behind a
// chassis or box FPGA's channel switch (register 4, 8 + port index).
#include "sbtd/chassis/lqd.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"

#include <syslog.h>

#include <cstring>

namespace {

// ---- box FPGA (pout, 8-bit registers) ----
constexpr int32_t REG_CHANNEL = 4;          // I2C channel switch
constexpr uint32_t CHANNEL_NONE = 0;
constexpr uint32_t CHANNEL_TEMP = 2;
constexpr uint32_t CHANNEL_FIRST_PORT = 8;  // + port index
constexpr int32_t TEMP_OFFSET = 5;          // the sensor's two bytes while selected
constexpr uint8_t TEMP_HALF_BIT = 0x80;     // of byte 1
constexpr int32_t TEMP_HALF_TENTHS = 5;

constexpr int32_t CARD_SLOT = 2;            // the built-in card
constexpr int32_t NM_SLOT = 1;
constexpr int32_t IDC_FROM_EEPROM_BYTE = 255;

// ---- bit-table registers ----
constexpr uint32_t REG_PORT_STATUS = 8;     // + port - 1
constexpr uint32_t REG_PORT_LED = 48;       // + port - 1
constexpr uint32_t REG_TX_TOGGLING = 84;    // one bit per port
constexpr uint32_t REG_TOGGLE_RATE = 89;
constexpr int32_t LAST_PORT_INDEX = 34;
constexpr int32_t LAST_TOGGLING_INDEX = 32;

bool lqd_is_pluggable_con(const element *e, uint32_t con_id)
{
    return e->type == ELEMENT_SLOT && con_kind(con_id) == CON_KIND_CHILD;
}

// Sets the channel switch and writes it at once.
int lqd_select(element *e, uint32_t channel)
{
    setReg(e->pout, REG_CHANNEL, channel & 0xFF);
    return zbt_reg_flush_ll(e);
}

// The card in slot 2: present without a probe, identified by the box.
void lqd_builtin_card_detect(element *e)
{
    element *c = e->parent;
    e->flags |= ELEM_PRESENT | ELEM_NOT_DETECTED;
    e->_idc = IDC_FROM_EEPROM_BYTE;
    e->idc = element_idc(c);
    memcpy(e->eeprom, c->eeprom, sizeof e->eeprom);
    e->revision = element_rev(c);
    e->devid = c->devid;
    e->main_devid = c->main_devid;
    e->xfer_devid = c->main_devid;
    e->i2c_channel = c->i2c_channel;
    if (e->pout != c->pout) {
        if (e->pout)
            freeRegs(e->pout);
        e->pout = c->pout ? cloneRegs(c->pout) : nullptr;
    }
}

}  // namespace

// ---- slot connections ------------------------------------------------------------------

int lqd_slot_con_open(element *e, uint32_t con_id)
{
    if (!lqd_is_pluggable_con(e, con_id))
        return zbt_con_open(e, con_id);
    lqd_select(e, (con_id & CON_NUMBER_MASK) + CHANNEL_FIRST_PORT);
    return 0;
}

int lqd_slot_con_close(element *e, uint32_t con_id)
{
    if (!lqd_is_pluggable_con(e, con_id))
        return zbt_con_close(e, con_id);
    lqd_select(e, CHANNEL_NONE);
    ll_set_xfer(e, e->main_devid);
    return 0;
}

int lqd_clc_strec_slot_con_open(element *e, uint32_t con_id)
{
    if (!lqd_is_pluggable_con(e, con_id))
        return zbt_con_open(e, con_id);
    return 0;
}

int lqd_clc_strec_slot_con_close(element *e, uint32_t con_id)
{
    return lqd_slot_con_close(e, con_id);
}

// ---- detection, plug-in, poll -------------------------------------------------------------

void lqd_slot_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_PORT) {
        default_port_detect(e, flags, forced_idc);
        return;
    }
    if (e->id == CARD_SLOT) {
        lqd_builtin_card_detect(e);
        return;
    }
    if (e->id != NM_SLOT) {
        default_slot_detect(e, flags, forced_idc);
        return;
    }
    // Slot 1 holds the management module in the first box only.
    int32_t chassis_number = e->parent->id;
    if (chassis_number == 1)
        default_slot_detect(e, flags, forced_idc);
    else if (chassis_number == 2)
        sbt_detect(e);
    else
        slot_make_empty(e);
}

void lqd_chassis_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_SLOT)
        lqd_slot_detect(e, flags, forced_idc);
    else
        default_chassis_detect(e, flags, forced_idc);
}

int lqd_chassis_plugin(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_CHASSIS, "elem->type==ELEMENT_CHASSIS");
    sbmlog(LOG_DEBUG, nullptr, "%s chassis plugged in. Call me #%d (type %d)\n", e->model_name ? e->model_name : "",
           static_cast<int>(e->id), static_cast<int>(element_idc(e)));
    e->flags |= ELEM_XP_MAPPING;
    if (e->id == 1)
        to_chassis(e)->nm_slot = NM_SLOT;
    return 0;
}

int lqd_scan_temps(element *e)
{
    chassis *c = to_chassis(e);
    lqd_select(e, CHANNEL_TEMP);
    uint8_t b[2] = {0, 0};
    if (zbt_i2c_msg(e, 0, TEMP_OFFSET, b, 2) == 2) {
        c->temperature = b[0];
        c->temperature_tenths = (b[1] & TEMP_HALF_BIT) ? TEMP_HALF_TENTHS : 0;
    } else {
        // Kept as the box always did: the limits see 0 degrees, not "unknown".
        c->temperature = 0;
        c->temperature_tenths = 0;
    }
    return lqd_select(e, CHANNEL_NONE);
}

int lqd_chassis_poll(element *e)
{
    lqd_scan_temps(e);
    return default_chassis_poll(e);
}

// ---- tables and the record -------------------------------------------------------------------

const BitEntry lqd_slot_bits[] = {
    {.func = PORT_LIN, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_CONST | BIT_KIND_DEFAULT, .value = 0},
    {.func = PORT_ENABLE, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_CONST | BIT_KIND_DEFAULT, .value = 1},
    {.func = PORT_PO_PRESENT, .reg = REG_PORT_STATUS, .bit = 0, .idx = 0, .max = LAST_PORT_INDEX,
     .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_SD, .reg = REG_PORT_STATUS, .bit = 1, .idx = 0, .max = LAST_PORT_INDEX,
     .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_ENABLE, .reg = REG_PORT_STATUS, .bit = 3, .idx = 0, .max = LAST_PORT_INDEX,
     .flags = BIT_STRIDE_REG | BIT_INVERT | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_LIN, .reg = REG_PORT_STATUS, .bit = 5, .idx = 0, .max = LAST_PORT_INDEX,
     .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_DD_LED_YELLOW, .reg = REG_PORT_LED, .bit = 2, .idx = 0, .max = LAST_PORT_INDEX,
     .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_DD_LED_GREEN, .reg = REG_PORT_LED, .bit = 3, .idx = 0, .max = LAST_PORT_INDEX,
     .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_TX_TOGGLING, .reg = REG_TX_TOGGLING, .bit = 0, .idx = 0, .max = LAST_TOGGLING_INDEX,
     .flags = BIT_STRIDE_BIT | BIT_KIND_ADMIN, .value = 0},
    {.func = SLOT_TOGGLE_RATE, .reg = REG_TOGGLE_RATE, .bit = 0, .idx = 0, .max = 0,
     .flags = bit_width(8) | BIT_KIND_ADMIN, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

const ElementOps lqd_chassis_elem_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    ops.detect = lqd_chassis_detect;
    ops.plugin = lqd_chassis_plugin;
    ops.poll = lqd_chassis_poll;
    return ops;
}();

const chassis_driver lqd_chassis_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &lqd_chassis_elem_ops,
    .chassis_ops = &default_zbt_chassis_ops,
    .bits = nullptr,
};
