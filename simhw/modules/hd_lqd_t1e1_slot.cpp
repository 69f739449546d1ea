// The 18-port T1/E1 carrier card (board 530): its FPGA at 0x30 behind the
// carrier's slot selector, the LIU bus grant and the LIU request protocol
// (simhw/modules/hd_lqd_telecom.h).
#include "simhw/modules/hd_lqd_telecom.h"
#include "simhw/modules/zbt.h"
#include "simhw/slots.h"

#include <algorithm>
#include <memory>

namespace {

// Simulates the card's FPGA as a register file in which a few registers react to being accessed.
// read() and write() pass each byte through read_register() and write_register(), so the bus grant
// and the busy bit advance with the host's polls, not with time. A host requests the bus, polls
// 195 until it is granted, pulls one select line low, sets 219 (and 220 for a write), then starts
// the transfer through 221. The transfer works on `liu`, and LIU writes are mirrored into the port
// registers. sim_t1e1_card owns the FPGA and the carrier block, and place() connects them.
constexpr uint32_t CARD_REGS = 256;
constexpr uint32_t FPGA_ADDR = 0x30;
constexpr uint32_t EEPROM_ADDR = 0x56;
constexpr uint32_t REG_EEPROM = 4;           // of the card's block on the carrier
constexpr uint32_t REG_BUS = 195;
constexpr uint8_t BUS_REQUEST = 0x40, BUS_GRANT = 0x80;
constexpr uint32_t REG_SELECT = 204;         // 204-206, active low
constexpr uint32_t REG_ADDR = 219;
constexpr uint8_t ADDR_READ = 0x01;
constexpr uint32_t REG_DATA_OUT = 220;
constexpr uint32_t REG_CTRL = 221;
constexpr uint8_t CTRL_GO = 0x01, CTRL_BUSY = 0x02;
constexpr uint32_t REG_DATA_IN = 222;
constexpr uint32_t REG_PORT = 24;            // + port - 1: what the card reads from the port's LIU
constexpr uint8_t PORT_T1 = 0x01, PORT_ENABLED = 0x02, PORT_TERMINATION = 0x30, PORT_AMI = 0x40;
constexpr uint32_t TERMINATION_SHIFT = 4;
constexpr uint32_t LIU_CCR1 = 0, LIU_CCR2 = 1, LIU_ENABLE = 2, LIU_TERMINATION = 4;
constexpr uint8_t CCR1_T1 = 0x80, CCR2_AMI = 0x0C, ENABLE_ON = 0x80, TERMINATION_CODE = 0x03;

}  // namespace

sim_t1e1_fpga::sim_t1e1_fpga() : sim_memory(CARD_REGS, 1, 0, false)
{
    std::fill(bytes.begin(), bytes.end(), 0);
    // The lines are active low, so 0xFF selects no chip; zeros would select all 18 and every start
    // would be ignored.
    for (uint32_t r = REG_SELECT; r < REG_SELECT + 3; r++)
        bytes[r] = 0xFF;
}

void sim_t1e1_fpga::read_register(uint32_t reg)
{
    const bool request = bytes[REG_BUS] & BUS_REQUEST, granted = bytes[REG_BUS] & BUS_GRANT;
    const bool stuck = request ? never_grant : never_release;
    if (reg == REG_BUS && request != granted && !stuck) {
        // This runs before read() copies the byte, so with grant_reads 1 the first poll already
        // returns the changed bit; 0 behaves the same.
        if (grant_left > 0)
            grant_left--;
        if (grant_left == 0)
            bytes[REG_BUS] = static_cast<uint8_t>(bytes[REG_BUS] ^ BUS_GRANT);
    }
    if (reg == REG_CTRL && (bytes[REG_CTRL] & CTRL_BUSY) && !busy_stuck) {
        // Unlike the grant, the read that takes the count to zero still shows busy: with
        // busy_reads 1 the first poll returns busy, the second idle.
        if (busy_left > 0)
            busy_left--;
        else
            bytes[REG_CTRL] = static_cast<uint8_t>(bytes[REG_CTRL] & ~CTRL_BUSY);
    }
}

void sim_t1e1_fpga::write_register(uint32_t reg, uint8_t v)
{
    if (reg == REG_BUS) {
        // The host's own value for the grant bit is dropped. Any write here, even of the same
        // value, restarts the countdown.
        bytes[reg] = static_cast<uint8_t>((v & ~BUS_GRANT) | (bytes[reg] & BUS_GRANT));
        grant_left = grant_reads;
        return;
    }
    if (reg != REG_CTRL) {
        bytes[reg] = v;
        return;
    }
    bytes[reg] = static_cast<uint8_t>((v & ~CTRL_BUSY) | (bytes[reg] & CTRL_BUSY));
    if (!(v & CTRL_GO))
        return;
    // The one selected chip: a single low line across the select lines.
    uint32_t lines = static_cast<uint32_t>(bytes[REG_SELECT]) | static_cast<uint32_t>(bytes[REG_SELECT + 1]) << 8 |
                     static_cast<uint32_t>(bytes[REG_SELECT + 2] | 0xFC) << 16;
    // 205 = 0xFD with 204 and 206 at 0xFF gives low = 0x200, so port becomes 9, counted from 0,
    // and its line register is 33.
    uint32_t low = ~lines & 0x3FFFF;
    const uint32_t liu_reg = bytes[REG_ADDR] >> 1;
    // LIU registers 32-127 are refused too, keeping the index inside `liu`. Rejecting low == 0
    // also ensures that the loop below ends.
    if (!(bytes[REG_BUS] & BUS_GRANT) || low == 0 || (low & (low - 1)) != 0 || liu_reg >= SIM_LIU_REGS) {
        ignored++;
        return;
    }
    uint32_t port = 0;
    while (!(low & (1u << port)))
        port++;
    if (bytes[REG_ADDR] & ADDR_READ) {
        bytes[REG_DATA_IN] = liu[port][liu_reg];
    } else {
        liu[port][liu_reg] = bytes[REG_DATA_OUT];
        liu_writes++;
        show_line(port);
    }
    // The data has already moved; busy only delays what the host sees.
    bytes[reg] = static_cast<uint8_t>(bytes[reg] | CTRL_BUSY);
    busy_left = busy_reads;
}

// The card keeps the line settings of each LIU in the port's register;
// the signal bit stays what the tests set.
void sim_t1e1_fpga::show_line(uint32_t port)
{
    // Registers 0 = 0x80, 1 = 0x0C, 2 = 0x80 and 4 = 0x02 give 0x63. AMI needs both of its bits
    // set.
    const uint8_t *l = liu[port];
    uint8_t &r = bytes[REG_PORT + port];
    const uint8_t line = static_cast<uint8_t>(((l[LIU_CCR1] & CCR1_T1) ? PORT_T1 : 0) |
                                              ((l[LIU_ENABLE] & ENABLE_ON) ? PORT_ENABLED : 0) |
                                              (l[LIU_TERMINATION] & TERMINATION_CODE) << TERMINATION_SHIFT |
                                              ((l[LIU_CCR2] & CCR2_AMI) == CCR2_AMI ? PORT_AMI : 0));
    r = static_cast<uint8_t>((r & ~(PORT_T1 | PORT_ENABLED | PORT_TERMINATION | PORT_AMI)) | line);
}

std::vector<uint32_t> sim_t1e1_fpga::handshake_offsets(void) const
{
    return {REG_DATA_IN};
}

int sim_t1e1_fpga::read(const sim_xfer &x, uint8_t *out)
{
    if (x.offset < 0 || !sim_span_inside(x.offset, x.len, bytes.size()))
        return -1;
    for (uint32_t i = 0; i < x.len; i++) {
        const uint32_t reg = static_cast<uint32_t>(x.offset) + i;
        read_register(reg);
        out[i] = bytes[reg];
    }
    return static_cast<int>(x.len);
}

int sim_t1e1_fpga::write(const sim_xfer &x, const uint8_t *in)
{
    if (x.offset < 0 || !sim_span_inside(x.offset, x.len, bytes.size()))
        return -1;
    // Ascending order lets one burst over 219-221 set address and data before the start bit acts.
    for (uint32_t i = 0; i < x.len; i++)
        write_register(static_cast<uint32_t>(x.offset) + i, in[i]);
    return static_cast<int>(x.len);
}

namespace {

struct sim_t1e1_card : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_t1e1_fpga> fpga = std::make_shared<sim_t1e1_fpga>();
    std::shared_ptr<sim_memory> block = sim_regfile(CARD_REGS);  // the card's block on the carrier

    explicit sim_t1e1_card(const sim_module_desc &d) : desc(d)
    {
        // A request seeded without its grant is granted on the first poll, as the countdown starts
        // at 0.
        fpga->bytes[REG_BUS] = static_cast<uint8_t>(d.params.at("bus"));
        fpga->bytes[255] = static_cast<uint8_t>(d.params.at("fpga_version"));
    }

    ~sim_t1e1_card() override { sim_zbt_detach(slot, block); }

    void place(void) override
    {
        sim_bus *channel = sim_zbt_attach(slot, block);
        if (!channel)
            return;
        // The condition holds its own reference to the block, not to the card.
        auto b = block;
        auto eeprom = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
        eeprom->bytes = desc.eeprom;
        // A short image is padded with 0xFF, a long one cut.
        eeprom->bytes.resize(SIM_EEPROM_SIZE, 0xFF);
        sim_place(channel, EEPROM_ADDR, {eeprom, "eeprom", slot, [b] { return b->bytes[REG_EEPROM] == 1; }});
        sim_place(channel, FPGA_ADDR, {fpga, "fpga", slot, sim_zbt_selects(slot)});
    }
};

}  // namespace

std::unique_ptr<sim_module> sim_hd_lqd_t1e1_card_create(const sim_module_desc &d)
{
    return std::make_unique<sim_t1e1_card>(d);
}
