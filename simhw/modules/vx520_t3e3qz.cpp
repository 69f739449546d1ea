// Model of the T3/E3 fibre extender (board id 481), written from what the
// module does:
//   - its FPGA is the s3an block (idc 254, EEPROM at 0x54, loader window at
//     0x58) with a 256-register file; the block's own registers (0-5) and
//     the loader's (149-161) stay the block's;
//   - the DIP switches (199, 200) and the status registers (24-27, 207,
//     the run-time copies) are read only from the bus; the control channel
//     and the tests set them;
//   - the module applies its controls: a line port's settings 208/209
//     (210/211) show in 212/213 (214/215), its transmitter disable 28/29
//     bit 5 in 72 bits 2/3; a trunk's 202/204 (transmitter disable bit 2,
//     loopback bit 0) in 203/205; the active trunk 197 bits 5-6 in 198 bit
//     6; the configured mark 251 bit 7 in 250;
//   - two-byte writes of the guard words at 62 reset the module (counted);
//   - writes without offset go to the pairing's selector; 0x59 answers what
//     it names (fibre_extender.h), the counter page of the CO or of a far
//     end with its four 40-bit counters at offset 30.
//   - a far unit applies its controls as the CO does (the pairing's
//     mirrors; 72 is brought up to date whenever the selector moves) and
//     keeps its status and switches whatever the bus writes.
// Parameters: "mode" (199 bits 4-5), "line" (199 bits 1-2: 2 T3, 3 E3, 0
// and 1 STS-1), "cpe" (199 bit 6, the switch reads inverted), "managed"
// (199 bit 0), "dual" (199 bit 7); "cpes": 0 no far end, 1 one CPE unit on
// both fibres, 2 CPE A behind port 2 and CPE B behind port 3, each with the
// CO's switches but the CPE strap (its mode "far_mode" when below 4).
// Verbs: the pairing's trunk(), signal(), rm_ok(), power_fail(), far_co();
// the far-end loopback is 203/205 bit 1 of the register file, and reads set
// too while the far unit behind that trunk loops its own trunk of the same
// number back (its 203/205 bit 0).
#include "simhw/modules/vx520_t3e3qz.h"

#include "simhw/modules/catalogue.h"
#include "simhw/slots.h"

#include <iterator>

namespace {

constexpr uint32_t REG_BLOCK_END = 6;          // 0-5: the asbt block's own
constexpr uint32_t REG_LOADER_FIRST = 149, REG_LOADER_LAST = 161;
constexpr uint32_t REG_TRUNK2 = 24, REG_TRUNK3 = 25;
constexpr uint8_t TRUNK_PRESENT = 0x01, TRUNK_TX_FAIL = 0x10;
constexpr uint32_t REG_LINE1_CTL = 28, REG_LINE4_CTL = 29;
constexpr uint8_t LINE_CTL_BITS = 0xA0, LINE_TXDIS = 0x20;
constexpr uint32_t REG_TXDIS = 72;
constexpr int TXDIS_LINE1_BIT = 2, TXDIS_LINE4_BIT = 3;
constexpr uint32_t REG_RESET1 = 62;
constexpr uint32_t REG_SLOT_CTL = 197, REG_SLOT_ST = 198;
constexpr uint8_t ACTIVE_TRUNK = 0x60, ACTIVE_TRUNK_ST = 0x40;
constexpr uint32_t REG_DIP1 = 199;
constexpr uint8_t DIP1_MANAGED = 0x01, DIP1_LINE_SHIFT = 1, DIP1_CO = 0x40, DIP1_MODE_SHIFT = 4, DIP1_DUAL = 0x80;
constexpr uint8_t DIP1_FIELD = 0x03;
constexpr uint32_t REG_TRUNK2_CTL = 202, REG_TRUNK3_CTL = 204;
constexpr uint8_t TRUNK_CTL_BITS = 0x85, TRUNK_SHOWN = 0x05;  // 203/205: tx disable, loopback
constexpr uint8_t TRUNK_LOOPED = 0x01, TRUNK_FAR_LOOPED = 0x02;  // of 203/205
constexpr uint32_t REG_LINE1_A = 208, REG_LINE1_B = 209, REG_LINE4_A = 210, REG_LINE4_B = 211;
constexpr uint32_t LINE_STATUS = 4;            // 212-215 show 208-211
constexpr uint8_t LINE_A_SHOWN = 0x23;         // cable length, pattern
constexpr uint8_t LINE_B_SHOWN = 0x21;         // error select, loopback
constexpr uint32_t REG_MARK_ST = 250, REG_MARK = 251;
constexpr uint8_t MARK_BIT = 0x80;

// The far unit's registers the bus cannot write (status and switches), and
// the controls it applies as this module does (below).
constexpr uint32_t FAR_FIXED[] = {24, 25, 26, 27, 72, 136, 137, 198, 199, 200, 203, 205, 207, 212, 213, 214, 215,
                                  250, 255};
constexpr sim_fx_mirror FAR_MIRRORS[] = {
    {REG_SLOT_CTL, REG_SLOT_ST, ACTIVE_TRUNK_ST},  // SLOT_ACTIVE_TRUNK is written 0 or 2
    {REG_TRUNK2_CTL, REG_TRUNK2_CTL + 1, TRUNK_SHOWN}, {REG_TRUNK3_CTL, REG_TRUNK3_CTL + 1, TRUNK_SHOWN},
    {REG_LINE1_A, REG_LINE1_A + LINE_STATUS, LINE_A_SHOWN}, {REG_LINE1_B, REG_LINE1_B + LINE_STATUS, LINE_B_SHOWN},
    {REG_LINE4_A, REG_LINE4_A + LINE_STATUS, LINE_A_SHOWN}, {REG_LINE4_B, REG_LINE4_B + LINE_STATUS, LINE_B_SHOWN},
    {REG_MARK, REG_MARK_ST, MARK_BIT},
};

constexpr uint8_t FLASH_STATUS = 0x24;         // 264-byte pages
constexpr uint32_t LOADER_BUSY_POLLS = 1;
constexpr uint32_t FAR_MODE_SAME = 4;          // "far_mode": the CO's

bool t3e3_owns(uint32_t reg)
{
    return reg >= REG_BLOCK_END && reg < SIM_FX_REGS && !(reg >= REG_LOADER_FIRST && reg <= REG_LOADER_LAST);
}

uint8_t take(uint8_t was, uint8_t value, uint8_t mask)
{
    return static_cast<uint8_t>((was & ~mask) | (value & mask));
}

struct sim_vx520_t3e3qz : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_t3e3qz_block> block = std::make_shared<sim_t3e3qz_block>();

    explicit sim_vx520_t3e3qz(const sim_module_desc &d) : desc(d)
    {
        auto param = [&d](const char *name) { return d.params.at(name); };
        auto dip1 = [&](bool co, uint32_t mode) {
            return static_cast<uint8_t>((param("managed") ? DIP1_MANAGED : 0) |
                                        ((param("line") & DIP1_FIELD) << DIP1_LINE_SHIFT) | (co ? DIP1_CO : 0) |
                                        ((mode & DIP1_FIELD) << DIP1_MODE_SHIFT) | (param("dual") ? DIP1_DUAL : 0));
        };
        block->set_reg(REG_DIP1, dip1(!param("cpe"), param("mode")));
        for (const sim_pluggable_desc &p : d.pluggables) {
            std::string error;
            if (p.port == 2 || p.port == 3)
                block->pair->cages[p.port - 2]->change(&p, false, &error);
        }
        uint32_t cpes = param("cpes");
        if (!cpes)
            return;
        uint32_t far_mode = param("far_mode") == FAR_MODE_SAME ? param("mode") : param("far_mode");
        auto far_unit = [&] {
            auto f = std::make_shared<sim_fx_far>();
            for (uint32_t r : FAR_FIXED)
                f->fixed[r] = true;
            f->mirrors.assign(std::begin(FAR_MIRRORS), std::end(FAR_MIRRORS));
            f->eeprom = sim_chassis_eeprom(d.board_id, d.revision);
            f->eeprom.resize(SIM_FX_REGS, 0xFF);
            f->regs->bytes[REG_DIP1] = dip1(false, far_mode);
            return f;
        };
        block->pair->far[0] = far_unit();
        block->pair->far[1] = cpes == 1 ? block->pair->far[0] : far_unit();
        block->pair->trunk(2, true);
        block->pair->trunk(3, true);
    }

    void place(void) override
    {
        sim_s3an_place(slot, desc, block);
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        // The register file answers through the block; placed under its
        // name for the control channel only.
        sim_place(bus, sim_slot_controller(slot), {block->file, "regs", slot, [] { return false; }});
        sim_fx_place(slot, block->pair);
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        if (port != 2 && port != 3) {
            *error = "the T3/E3 extender has cages in ports 2 and 3 only";
            return -1;
        }
        if (block->pair->cages[port - 2]->change(p, false, error) != 0) {
            *error = "cage " + std::to_string(port) + (p ? " is full" : " is empty");
            return -1;
        }
        return 0;
    }
};

}  // namespace

sim_t3e3qz_block::sim_t3e3qz_block()
    : sim_s3an_block(FLASH_STATUS, true, LOADER_BUSY_POLLS), file(sim_regfile(SIM_FX_REGS)),
      pair(std::make_shared<sim_fx_pair>(file))
{
    regs.resize(SIM_FX_REGS, 0);
    std::fill(file->bytes.begin(), file->bytes.end(), 0);
}

void sim_t3e3qz_block::set_bit(uint32_t n, int bit, bool on)
{
    uint8_t mask = static_cast<uint8_t>(1u << bit);
    file->bytes[n] = static_cast<uint8_t>(on ? file->bytes[n] | mask : file->bytes[n] & ~mask);
}

void sim_t3e3qz_block::set_counter(uint32_t k, uint64_t value, uint32_t trunk)
{
    std::shared_ptr<sim_memory> page = trunk ? pair->far[trunk - 2]->counters : pair->counters;
    uint32_t at = SIM_T3E3_COUNTERS_AT + SIM_T3E3_COUNTER_BYTES * k;
    for (uint32_t i = 0; i < SIM_T3E3_COUNTER_BYTES; i++)
        page->bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A far unit shows its line ports' transmitter disable (28/29 bit 5) in 72
// bits 2/3 as the CO does.  The pairing's mirrors keep a bit in place, so
// this one is brought up to date whenever the selector moves, which every
// access of a far end starts with.
void sim_t3e3qz_block::far_apply(void)
{
    for (const std::shared_ptr<sim_fx_far> &f : pair->far) {
        if (!f)
            continue;
        std::vector<uint8_t> &r = f->regs->bytes;
        for (uint32_t ctl : {REG_LINE1_CTL, REG_LINE4_CTL}) {
            uint8_t bit = static_cast<uint8_t>(1u << (ctl == REG_LINE1_CTL ? TXDIS_LINE1_BIT : TXDIS_LINE4_BIT));
            r[REG_TXDIS] = take(r[REG_TXDIS], (r[ctl] & LINE_TXDIS) ? bit : 0, bit);
        }
    }
}

int sim_t3e3qz_block::write(const sim_xfer &x, const uint8_t *in)
{
    if (answers() && x.offset == -1 && pair->selector_write(x.len, in)) {
        far_apply();
        return static_cast<int>(x.len);
    }
    if (answers() && guard.take(x.offset, x.len, in))
        return static_cast<int>(x.len);
    return sim_s3an_block::write(x, in);
}

uint8_t sim_t3e3qz_block::read_reg(uint32_t reg)
{
    if (!t3e3_owns(reg))
        return sim_s3an_block::read_reg(reg);
    uint8_t v = file->bytes[reg];
    if (reg == REG_TRUNK2 || reg == REG_TRUNK3) {
        const sim_cage &c = *pair->cages[reg - REG_TRUNK2];
        v = static_cast<uint8_t>(v & ~(TRUNK_PRESENT | TRUNK_TX_FAIL));
        if (c.pluggable)
            v |= TRUNK_PRESENT;
        if (c.tx_fail)
            v |= TRUNK_TX_FAIL;
    }
    if (reg == REG_TRUNK2_CTL + 1 || reg == REG_TRUNK3_CTL + 1) {
        const std::shared_ptr<sim_fx_far> &f = pair->far[reg == REG_TRUNK2_CTL + 1 ? 0 : 1];
        if (f && (f->regs->bytes[reg] & TRUNK_LOOPED))
            v |= TRUNK_FAR_LOOPED;
    }
    return v;
}

void sim_t3e3qz_block::write_reg(uint32_t reg, uint8_t value)
{
    if (!t3e3_owns(reg)) {
        sim_s3an_block::write_reg(reg, value);
        return;
    }
    std::vector<uint8_t> &f = file->bytes;
    switch (reg) {
    case REG_LINE1_CTL:
    case REG_LINE4_CTL:
        f[reg] = take(f[reg], value, LINE_CTL_BITS);
        set_bit(REG_TXDIS, reg == REG_LINE1_CTL ? TXDIS_LINE1_BIT : TXDIS_LINE4_BIT, value & LINE_TXDIS);
        return;
    case REG_RESET1:
    case REG_RESET1 + 1:
        f[reg] = value;
        return;
    case REG_SLOT_CTL:
        f[reg] = value;
        f[REG_SLOT_ST] = take(f[REG_SLOT_ST], (value & ACTIVE_TRUNK) ? ACTIVE_TRUNK_ST : 0, ACTIVE_TRUNK_ST);
        return;
    case REG_TRUNK2_CTL:
    case REG_TRUNK3_CTL:
        f[reg] = take(f[reg], value, TRUNK_CTL_BITS);
        f[reg + 1] = take(f[reg + 1], value, TRUNK_SHOWN);
        return;
    case REG_LINE1_A:
    case REG_LINE4_A:
        f[reg] = value;
        f[reg + LINE_STATUS] = take(f[reg + LINE_STATUS], value, LINE_A_SHOWN);
        return;
    case REG_LINE1_B:
    case REG_LINE4_B:
        f[reg] = value;
        f[reg + LINE_STATUS] = take(f[reg + LINE_STATUS], value, LINE_B_SHOWN);
        return;
    case REG_MARK:
        f[reg] = take(f[reg], value, MARK_BIT);
        f[REG_MARK_ST] = take(f[REG_MARK_ST], value, MARK_BIT);
        return;
    default:
        // Switches, status and what the module does not apply stay as set.
        return;
    }
}

sim_t3e3qz_block *sim_t3e3qz_of(uint32_t slot)
{
    return sim_named_device<sim_t3e3qz_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_t3e3qz_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_t3e3qz>(d);
}
