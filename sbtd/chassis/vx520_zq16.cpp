// The backplane units: plain chassis of 1, 2, 3, 4 or 16 slots with power
// supplies, fans and a temperature sensor, and no cross-point.  The passive
// units (ZR520ZQ-16, -4, -4LITE, -4S, -2, -3) show their supplies and fans
// in one status word of the sbt controller; ZR520ZQ-16/15, -2/15 and -3V
// carry the advanced register block with a proxy engine.  Here: the nine
// records, their bit tables, the sensor reading, the plug-ins, the one-slot
// unit's detection and the ZR520ZQ-2/15's supplies.  Everything else is the
// default chassis's work over the bit tables.
#include "sbtd/chassis/vx520_zq16.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/slots/nm/vx520_nm.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

namespace {

// ---- temperature sensor (behind the chassis, no register offset) ----
constexpr uint32_t ZQ_SENSOR_ADDR = 0x48;
constexpr uint32_t ZQ_SENSOR_BYTES = 2;
constexpr uint8_t ZQ_SENSOR_HALF = 0x80;  // byte 1: half a degree
constexpr int32_t ZQ_SENSOR_HALF_TENTHS = 5;

// ---- passive units: status word, pin register 0 ----
constexpr uint32_t ZQ_STATUS = 0;
constexpr uint32_t ZQ_PS_INSTALLED_LOW = 0;  // + supply - 1
constexpr uint32_t ZQ_PS_GOOD = 2;
constexpr uint32_t ZQ_FAN_LOCKED = 4;        // + fan - 1
constexpr uint32_t ZQ_PS_48DC_LOW = 7;

// ---- FPGA units (pout, 8-bit) ----
// Only ever cleared (the first poll): the unit has no cages, and nothing
// here opens a child path through it, so start-up has none to switch off.
constexpr uint32_t ZQ_REG_CHILD_SELECT = 189;
constexpr uint32_t ZQ_REG_PE_DEVID = 190;
constexpr uint32_t ZQ_REG_PE_OFFSET = 191;
constexpr uint32_t ZQ_REG_PE_SIZE = 192;
constexpr uint32_t ZQ_REG_PE_STATUS = 194;   // b0 GO / BUSY, b3 FAIL, b4 FAILDEVID
constexpr uint32_t ZQ_PE_GO_BUSY = 0;
constexpr uint32_t ZQ_PE_FAIL = 3;
constexpr uint32_t ZQ_PE_FAILDEVID = 4;
constexpr uint32_t ZQ_REG_FANS = 200;
constexpr uint32_t ZQ_REG_SUPPLIES = 201;
constexpr uint32_t ZQ3V_REG_SUPPLIES = 202;
constexpr uint32_t ZQ_REG_MARK = 251;        // b7 configured
constexpr uint32_t ZQ_MARK_BIT = 7;
constexpr uint32_t ZQ_REG_VERSION = 255;

constexpr int32_t ZQ1_NM_SLOT = 1;

// Flags of the rows as the units' tables give them.
constexpr uint32_t ZQ_STEP = BIT_STRIDE_BIT;
constexpr uint32_t ZQ_STEP_LOW = BIT_STRIDE_BIT | BIT_INVERT;
constexpr uint32_t ZQ_STEP_DOWN_LOW = BIT_REVERSE | BIT_STRIDE_BIT | BIT_INVERT;
constexpr uint32_t ZQ_BYTE = bit_width(8);
constexpr uint32_t ZQ_BYTE_ADMIN = bit_width(8) | BIT_KIND_ADMIN;

// Supply states of the schema's enumeration.
constexpr int32_t ZQ_PS_NOT_SUPPORTED = 6;
constexpr int32_t ZQ_PS_GOOD_STATE = 7;
constexpr int32_t ZQ_PS_BAD_STATE = 8;

constexpr BitEntry zq_row(uint32_t func, uint32_t reg, uint32_t bit, int32_t idx, int32_t max, uint32_t flags)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = idx, .max = max, .flags = flags, .value = 0};
}

constexpr BitEntry zq_follow(const BitEntry *table)
{
    return {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
            .follow = table};
}

constexpr BitEntry ZQ_END = {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0};

}  // namespace

// ---- operations ---------------------------------------------------------------------------------

void vx520_zq_read_temperature(element *e)
{
    chassis *c = to_chassis(e);
    uint8_t b[ZQ_SENSOR_BYTES] = {0, 0};
    i2c_cmd cmd = {0, ZQ_SENSOR_ADDR, -1, ZQ_SENSOR_BYTES, TARGET_BACKPLANE, b};
    if (sbt_i2c(e, &cmd) == static_cast<int>(ZQ_SENSOR_BYTES)) {
        c->temperature = static_cast<int8_t>(b[0]);
        c->temperature_tenths = (b[1] & ZQ_SENSOR_HALF) ? ZQ_SENSOR_HALF_TENTHS : 0;
    } else {
        // As these units always did: the limits see 0 degrees, not "unknown".
        c->temperature = 0;
        c->temperature_tenths = 0;
    }
}

int vx520_zq_poll(element *e)
{
    vx520_zq_read_temperature(e);
    return default_chassis_poll(e);
}

int zq16_plugin(element *e)
{
    e->flags |= ELEM_KEEPS_CONFIG;
    return default_chassis_plugin(e);
}

int vx520_zq16_15_plugin(element *e)
{
    // The FPGA units have the output image only.
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    return zq16_plugin(e);
}

int vx520_zq16_15_hardware_setup(element *e)
{
    vx520_default_pe_slot_proxy_prep(e, 0);
    return 0;
}

void vx520_zq1_detect(element *e, int flags, int forced_idc)
{
    if (e->type != ELEMENT_CHASSIS || e->id != 1) {
        default_detect(e, flags, forced_idc);
        return;
    }
    // The unit has nothing that answers: it is there whatever the detect finds.
    e->flags &= ~ELEM_PRESENT;
    clean_backplane();
    default_chassis_detect(e, flags, forced_idc);
    e->flags |= ELEM_PRESENT;
}

int vx520_zq1_plugin(element *e)
{
    sbmlog(LOG_DEBUG, nullptr, "%s chassis plugged in. Call me #%d (type %d)\n", element_name(e),
           static_cast<int>(e->id), static_cast<int>(element_idc(e)));
    to_chassis(e)->nm_slot = ZQ1_NM_SLOT;
    return 0;
}

int vx520_zq2_15_get_power_supply_status(element *e, int supply, int32_t *status)
{
    *status = ZQ_PS_NOT_SUPPORTED;
    uint32_t installed = 0;
    int rc = bitGet(e, PS_INSTALLED, 0, &installed, GET_OP_OPER);
    if (rc != 0 || !installed)
        return rc;
    uint32_t good = 0;
    if ((rc = bitGet(e, PS_POWER_GOOD, supply, &good, GET_OP_OPER)) != 0)
        return rc;
    *status = good ? ZQ_PS_GOOD_STATE : ZQ_PS_BAD_STATE;
    return 0;
}

// ---- bit tables ---------------------------------------------------------------------------------

namespace {

const BitEntry vx520_zq3_bits[] = {
    zq_row(PS_INSTALLED, ZQ_STATUS, ZQ_PS_INSTALLED_LOW, 0, 2, ZQ_STEP_LOW),
    zq_row(PS_POWER_GOOD, ZQ_STATUS, ZQ_PS_GOOD, 0, 2, ZQ_STEP),
    zq_row(PS_48DC, ZQ_STATUS, ZQ_PS_48DC_LOW, 0, 2, ZQ_STEP_LOW),
    ZQ_END,
};

const BitEntry vx520_zq16_bits[] = {
    zq_follow(vx520_zq3_bits),
    zq_row(FAN_LOCKED_ROTOR, ZQ_STATUS, ZQ_FAN_LOCKED, 0, 3, ZQ_STEP),
    ZQ_END,
};

// The early ZR520ZQ-4 counts its supplies from the other end of the word.
const BitEntry vx520_zq4_early_bits[] = {
    zq_row(PS_INSTALLED, ZQ_STATUS, ZQ_PS_INSTALLED_LOW, 0, 2, ZQ_STEP_DOWN_LOW),
    zq_row(PS_POWER_GOOD, ZQ_STATUS, ZQ_PS_GOOD, 0, 2, BIT_REVERSE | ZQ_STEP),
    zq_row(PS_48DC, ZQ_STATUS, ZQ_PS_48DC_LOW, 0, 2, ZQ_STEP_DOWN_LOW),
    ZQ_END,
};

const BitEntry vx520_zq4_late_bits[] = {
    zq_follow(vx520_zq4_early_bits),
    zq_row(FAN_LOCKED_ROTOR, ZQ_STATUS, ZQ_FAN_LOCKED, 0, 2, ZQ_STEP),
    ZQ_END,
};

// PE_BUSY and PE_GO share bit 0 of 194: the unit clears GO when done.
const BitEntry vx520_zq16_15_bits[] = {
    zq_row(I2C_CHILD_SELECT, ZQ_REG_CHILD_SELECT, 0, 0, 0, ZQ_BYTE_ADMIN),
    zq_row(PE_REG_I2CDEVID, ZQ_REG_PE_DEVID, 0, 0, 0, ZQ_BYTE_ADMIN),
    zq_row(PE_REG_I2COFFSET, ZQ_REG_PE_OFFSET, 0, 0, 0, ZQ_BYTE_ADMIN),
    zq_row(PE_REG_I2CSIZE, ZQ_REG_PE_SIZE, 0, 0, 0, ZQ_BYTE_ADMIN),
    zq_row(PE_BUSY, ZQ_REG_PE_STATUS, ZQ_PE_GO_BUSY, 0, 0, BIT_KIND_ADMIN),
    zq_row(PE_GO, ZQ_REG_PE_STATUS, ZQ_PE_GO_BUSY, 0, 0, BIT_KIND_ADMIN),
    zq_row(PE_FAIL, ZQ_REG_PE_STATUS, ZQ_PE_FAIL, 0, 0, BIT_KIND_ADMIN),
    zq_row(PE_FAILDEVID, ZQ_REG_PE_STATUS, ZQ_PE_FAILDEVID, 0, 0, BIT_KIND_ADMIN),
    zq_row(PS_48DC, ZQ_REG_SUPPLIES, 0, 0, 2, ZQ_STEP_LOW),
    zq_row(PS_POWER_GOOD, ZQ_REG_SUPPLIES, 2, 0, 2, ZQ_STEP),
    zq_row(PS_INSTALLED, ZQ_REG_SUPPLIES, 4, 0, 2, ZQ_STEP_LOW),
    zq_row(FAN_LOCKED_ROTOR, ZQ_REG_FANS, 0, 0, 2, ZQ_STEP),
    zq_row(HW_CONFIGURED, ZQ_REG_MARK, ZQ_MARK_BIT, 0, 0, BIT_KIND_ADMIN),
    zq_row(FPGA_VERSION, ZQ_REG_VERSION, 0, 0, 0, ZQ_BYTE),
    ZQ_END,
};

const BitEntry vx520_zq2_15_bits[] = {
    zq_row(PS_POWER_GOOD, ZQ_REG_SUPPLIES, 6, 1, 2, ZQ_STEP_LOW),
    zq_row(PS_INSTALLED, ZQ_REG_FANS, 6, 0, 0, BIT_INVERT),
    zq_row(HW_CONFIGURED, ZQ_REG_MARK, ZQ_MARK_BIT, 0, 0, BIT_KIND_ADMIN),
    zq_row(FPGA_VERSION, ZQ_REG_VERSION, 0, 0, 0, ZQ_BYTE),
    ZQ_END,
};

const BitEntry vx520_zq3_v_bits[] = {
    zq_row(PS_48DC, ZQ3V_REG_SUPPLIES, 0, 1, 2, ZQ_STEP_DOWN_LOW),
    zq_row(PS_INSTALLED, ZQ3V_REG_SUPPLIES, 2, 1, 2, ZQ_STEP_DOWN_LOW),
    zq_row(PS_POWER_GOOD, ZQ3V_REG_SUPPLIES, 4, 1, 2, BIT_REVERSE | ZQ_STEP),
    zq_row(FAN_LOCKED_ROTOR, ZQ_REG_FANS, 6, 1, 1, ZQ_STEP),
    zq_row(HW_CONFIGURED, ZQ_REG_MARK, ZQ_MARK_BIT, 0, 0, BIT_KIND_ADMIN),
    zq_row(FPGA_VERSION, ZQ_REG_VERSION, 0, 0, 0, ZQ_BYTE),
    ZQ_END,
};

// ---- operation tables ------------------------------------------------------------------------------

const ElementOps vx520_zq_passive_elem_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    ops.plugin = zq16_plugin;
    ops.poll = vx520_zq_poll;
    ops.get_mark = vx520nm_get_mark;
    return ops;
}();

const ElementOps vx520_zq_fpga_elem_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    ops.plugin = vx520_zq16_15_plugin;
    ops.poll = vx520_zq_poll;
    ops.hardware_setup = vx520_zq16_15_hardware_setup;
    return ops;
}();

const ElementOps vx520_zq_two_slot_fpga_elem_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    ops.plugin = vx520_zq16_15_plugin;
    ops.poll = vx520_zq_poll;
    return ops;
}();

const ElementOps vx520_zq1_elem_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    ops.detect = vx520_zq1_detect;
    ops.plugin = vx520_zq1_plugin;
    return ops;
}();

const ChassisOps vx520_zq1_chassis_ops = default_sbt_chassis_ops;

const ChassisOps vx520_zq2_15_chassis_ops = [] {
    ChassisOps ops = default_sbt_chassis_ops;
    ops.getPsStatus = vx520_zq2_15_get_power_supply_status;
    return ops;
}();

constexpr chassis_driver zq_record(uint32_t pin, uint32_t pout, const ElementOps *elem_ops,
                                   const ChassisOps *chassis_ops, const BitEntry *bits)
{
    return {.pin_count = pin, .pout_count = pout, .no_sfp = 1, .elem_ops = elem_ops, .chassis_ops = chassis_ops,
            .bits = bits};
}

constexpr uint32_t ZQ_PASSIVE_PIN = 1;
constexpr uint32_t ZQ_FPGA_POUT = 256;

}  // namespace

// ---- the records ----------------------------------------------------------------------------------

const chassis_driver vx520_zq16_driver =
    zq_record(ZQ_PASSIVE_PIN, 0, &vx520_zq_passive_elem_ops, &default_sbt_chassis_ops, vx520_zq16_bits);
const chassis_driver vx520_zq16_15_driver =
    zq_record(0, ZQ_FPGA_POUT, &vx520_zq_fpga_elem_ops, &default_sbt_chassis_ops, vx520_zq16_15_bits);
const chassis_driver vx520_zq1_driver = zq_record(0, 0, &vx520_zq1_elem_ops, &vx520_zq1_chassis_ops, nullptr);
const chassis_driver vx520_zq4_v1_driver =
    zq_record(ZQ_PASSIVE_PIN, 0, &vx520_zq_passive_elem_ops, &default_sbt_chassis_ops, vx520_zq4_early_bits);
const chassis_driver vx520_zq4_v2_driver =
    zq_record(ZQ_PASSIVE_PIN, 0, &vx520_zq_passive_elem_ops, &default_sbt_chassis_ops, vx520_zq4_late_bits);
const chassis_driver vx520_zq2_driver =
    zq_record(ZQ_PASSIVE_PIN, 0, &vx520_zq_passive_elem_ops, &default_sbt_chassis_ops, nullptr);
const chassis_driver vx520_zq2_15_driver =
    zq_record(0, ZQ_FPGA_POUT, &vx520_zq_two_slot_fpga_elem_ops, &vx520_zq2_15_chassis_ops, vx520_zq2_15_bits);
const chassis_driver vx520_zq3_driver =
    zq_record(ZQ_PASSIVE_PIN, 0, &vx520_zq_passive_elem_ops, &default_sbt_chassis_ops, vx520_zq3_bits);
const chassis_driver vx520_zq3_v_driver =
    zq_record(0, ZQ_FPGA_POUT, &vx520_zq_fpga_elem_ops, &default_sbt_chassis_ops, vx520_zq3_v_bits);
