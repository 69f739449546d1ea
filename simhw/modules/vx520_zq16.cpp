// Model of the backplane units.  The passive ones (board ids 1, 2, 3, 93,
// 130, 131) keep the sbt controller at 0x70: its bank-0 pin word is the
// status word of supplies and fans (chassis parameter "status"; without it
// the word echoes pout, as on every sbt controller of the kit).  ZR520ZQ-
// 16/15, -2/15 and -3V (554, 562, 629) answer there with a 256-register
// advanced block instead (idc 254, identification EEPROM on 0x54 while
// register 3 bit 0 is set): 189-194 their proxy engine, with nothing
// behind it, 200-202 fans and supplies, 251 bit 7 the configured mark, 255
// the FPGA version.  Every unit has a temperature sensor at 0x48: two
// bytes read without an offset.  Faults: the bus's own (nack, short) on
// "sensor" and "controller".
#include "simhw/modules/vx520_zq16.h"

#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <algorithm>

namespace {

constexpr uint32_t ZQ_REGS = 256;
constexpr uint32_t ZQ_MODE2 = 3;
constexpr uint8_t ZQ_MODE2_EEPROM = 0x01;
constexpr uint32_t ZQ_PE_STATUS = 194;         // b0 GO while busy, b3 FAIL, b4 FAILDEVID
constexpr uint8_t ZQ_PE_GO = 0x01;
constexpr uint8_t ZQ_PE_FAILDEVID = 0x10;
constexpr uint32_t ZQ_SUPPLIES = 201;
constexpr uint32_t ZQ3V_SUPPLIES = 202;
constexpr uint32_t ZQ_VERSION = 255;
constexpr uint32_t ZQ_EEPROM = 0x54;
constexpr uint32_t ZQ_SENSOR_BYTES = 2;
constexpr uint8_t ZQ_SENSOR_START[ZQ_SENSOR_BYTES] = {25, 0};

struct zq_unit {
    uint32_t board_id;
    bool fpga;
    uint32_t supplies_reg;   // FPGA units: the register of the supplies
    uint8_t supplies_good;   // its value with both supplies in and good
};

constexpr zq_unit ZQ_UNITS[] = {
    {1, false, 0, 0},   {2, false, 0, 0},  {3, false, 0, 0},   {93, false, 0, 0},
    {130, false, 0, 0}, {131, false, 0, 0},
    {554, true, ZQ_SUPPLIES, 0x0C}, {562, true, ZQ_SUPPLIES, 0x00}, {629, true, ZQ3V_SUPPLIES, 0x30},
};

// A start of the proxy engine finishes at once: nothing answers behind it.
struct zq_block : sim_asbt_block {
    zq_block() : sim_asbt_block(ZQ_REGS) {}

    void write_reg(uint32_t reg, uint8_t value) override
    {
        if (reg == ZQ_PE_STATUS && (value & ZQ_PE_GO))
            value = static_cast<uint8_t>((value & ~ZQ_PE_GO) | ZQ_PE_FAILDEVID);
        sim_asbt_block::write_reg(reg, value);
    }
};

// Every read without an offset starts at the first byte.
struct zq_sensor : sim_memory {
    zq_sensor() : sim_memory(ZQ_SENSOR_BYTES, 1, 0, true)
    {
        std::copy(ZQ_SENSOR_START, ZQ_SENSOR_START + ZQ_SENSOR_BYTES, bytes.begin());
    }

    int read(const sim_xfer &x, uint8_t *out) override
    {
        if (x.offset == -1)
            pointer = 0;
        return sim_memory::read(x, out);
    }
};

template <typename T>
T *board_device(const char *name)
{
    return sim_named_device<T>(name);
}

}  // namespace

bool sim_vx520_zq16_place(const sim_chassis_desc &d)
{
    const zq_unit *unit = nullptr;
    for (const zq_unit &u : ZQ_UNITS)
        if (u.board_id == d.board_id)
            unit = &u;
    if (!unit)
        return false;
    sim_bus *bp = sim_target(TARGET_BACKPLANE);
    if (!unit->fpga) {
        auto controller = sim_sbt_place(0, SIM_SBT_CHASSIS, static_cast<uint8_t>(d.board_id),
                                        static_cast<uint8_t>(d.revision), d.eeprom);
        if (d.params.count("status"))
            controller->set_pin(0, static_cast<uint16_t>(d.params.at("status")));
    } else {
        auto block = std::make_shared<zq_block>();
        block->regs[unit->supplies_reg] = unit->supplies_good;
        if (d.params.count("fpga_version"))
            block->regs[ZQ_VERSION] = static_cast<uint8_t>(d.params.at("fpga_version"));
        sim_place(bp, SIM_SBT_CHASSIS, {block, "controller", 0, {}});
        auto eeprom = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
        eeprom->bytes = d.eeprom;
        eeprom->bytes.resize(SIM_EEPROM_SIZE, 0xFF);
        sim_place(bp, ZQ_EEPROM,
                  {eeprom, "eeprom", 0, [block] { return (block->regs[ZQ_MODE2] & ZQ_MODE2_EEPROM) != 0; }});
    }
    sim_place(bp, SIM_ZQ_SENSOR, {std::make_shared<zq_sensor>(), "sensor", 0, {}});
    return true;
}

sim_sbt_controller *sim_zq_controller(void)
{
    return board_device<sim_sbt_controller>("controller");
}

sim_asbt_block *sim_zq_block(void)
{
    return board_device<sim_asbt_block>("controller");
}

sim_memory *sim_zq_sensor(void)
{
    return board_device<sim_memory>("sensor");
}
