// Model of an asbt backplane module: an 8-bit block of 256 registers at its
// slot address, which also answers the sbt idc command with 254, and an
// identification EEPROM that holds its board id and revision.
//
// The block shares its address with the sbt command byte 0x40, which is
// also register 64.  The model tells them apart by the request's shape: the
// command is a one-byte write without offset (or the two-byte idc word
// [0x40, 0x00]), followed by a separate read without offset; a register
// access carries an offset.  A read without
// offset and without a pending command answers the registers from 0.
//
// Registers: active_pe 0 (bit 0 puts the EEPROM on 0x59 on a module with
// PE), mode2 3 (bit 0 puts the EEPROM on 0x54; bit 2 the PE feature; bit 7
// CRC over I2C), pem_select 5, CRC packet-size code in register 65 bits 1-3.
#include "simhw/modules/asbt.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"

namespace {

constexpr uint32_t ASBT_ACTIVE_PE = 0;
constexpr uint32_t ASBT_MODE2 = 3;
constexpr uint8_t ASBT_MODE2_EEPROM = 0x01;
constexpr uint8_t ASBT_MODE2_PE = 0x04;
constexpr uint8_t ASBT_MODE2_CRC = 0x80;
constexpr uint8_t ASBT_MODE2_FIXED = ASBT_MODE2_PE | ASBT_MODE2_CRC;  // what the module has, not settings
constexpr uint32_t ASBT_CRC_SIZE = 65;
constexpr int ASBT_CRC_SIZE_SHIFT = 1;
constexpr uint8_t ASBT_IDC = 254;
constexpr uint8_t SBT_CMD_IDC = 0x40;
constexpr uint32_t ASBT_EEPROM = 0x54;
constexpr uint32_t ASBT_PE_EEPROM = 0x59;
constexpr uint32_t ASBT_MODULE_REGS = 256;

struct sim_asbt : sim_module {
    sim_module_desc desc;

    explicit sim_asbt(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        // As many registers as the driver of an advanced module reads.
        sim_asbt_place(slot, desc, std::make_shared<sim_asbt_block>(ASBT_MODULE_REGS));
    }
};

}  // namespace

int sim_asbt_block::read(const sim_xfer &x, uint8_t *out)
{
    if (!answers() || x.offset < -1)
        return -1;
    if (x.offset == -1 && idc_next) {
        idc_next = false;
        for (uint32_t i = 0; i < x.len; i++)
            out[i] = i == 0 ? ASBT_IDC : 0;
        return static_cast<int>(x.len);
    }
    uint32_t at = x.offset == -1 ? 0 : static_cast<uint32_t>(x.offset);
    if (!sim_span_inside(at, x.len, regs.size()))
        return -1;
    for (uint32_t i = 0; i < x.len; i++)
        out[i] = x.offset == -1 ? regs[at + i] : read_reg(at + i);
    return static_cast<int>(x.len);
}

int sim_asbt_block::write(const sim_xfer &x, const uint8_t *in)
{
    if (!answers() || x.offset < -1)
        return -1;
    if (x.offset == -1) {
        // The command byte alone, or as the sbt idc word [0x40, 0x00].
        bool idc = in[0] == SBT_CMD_IDC && (x.len == 1 || (x.len == 2 && in[1] == 0));
        if (!idc)
            return -1;
        idc_next = true;
        return static_cast<int>(x.len);
    }
    idc_next = false;
    if (!sim_span_inside(x.offset, x.len, regs.size()))
        return -1;
    uint32_t at = static_cast<uint32_t>(x.offset);
    for (uint32_t i = 0; i < x.len; i++)
        write_reg(at + i, in[i]);
    return static_cast<int>(x.len);
}

void sim_asbt_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg == ASBT_MODE2)
        value = static_cast<uint8_t>((value & ~ASBT_MODE2_FIXED) | (regs[reg] & ASBT_MODE2_FIXED));
    regs[reg] = value;
}

void sim_asbt_place(uint32_t slot, const sim_module_desc &d, std::shared_ptr<sim_asbt_block> block)
{
    auto param = [&d](const char *name) { return d.params.count(name) ? d.params.at(name) : 0; };
    bool pe = param("pe");
    block->regs[ASBT_MODE2] = static_cast<uint8_t>((pe ? ASBT_MODE2_PE : 0) | (param("crc") ? ASBT_MODE2_CRC : 0));
    block->regs[ASBT_CRC_SIZE] = static_cast<uint8_t>(param("crc_size") << ASBT_CRC_SIZE_SHIFT);
    sim_place(sim_target(TARGET_BACKPLANE), sim_slot_controller(slot), {block, "controller", slot, {}});
    auto eeprom = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
    eeprom->bytes = d.eeprom;
    auto selected = [block, pe] {
        if (block->eeprom_quiet())
            return false;
        return pe ? (block->regs[ASBT_ACTIVE_PE] & 1) != 0 : (block->regs[ASBT_MODE2] & ASBT_MODE2_EEPROM) != 0;
    };
    sim_place(sim_target(TARGET_BACKPLANE), pe ? ASBT_PE_EEPROM : ASBT_EEPROM, {eeprom, "eeprom", slot, selected});
}

std::unique_ptr<sim_module> sim_asbt_create(const sim_module_desc &d)
{
    return std::make_unique<sim_asbt>(d);
}
