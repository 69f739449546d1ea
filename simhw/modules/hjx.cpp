// Model of the hjx module (see hjx.h), from the kit's pieces: the s3an
// block, three ICM engines, the Clause-45 EDC model behind a mailbox and a
// PHY register file behind a master of the same kind.
// Faults: a master's grant never given or its access busy for ever (the
// engines' flags), the EEPROM master's error bits once (status_next),
// the module not answering (nack).
#include "simhw/modules/hjx.h"

#include "simhw/simhw.h"
#include "simhw/slots.h"

namespace {

// Routes each register access of the block to whatever stands behind that register. Addresses in
// an ICM's range go to that engine, the two control registers go to a sim_hjx_mdio, and the rest
// fall through to sim_s3an_block. A control write yields an op, or -1 for nothing to run, and
// edc_go() or phy_go() carries it out at once with the operands already in regs, so a host must
// load data, register and port before the GO. Register 5 in the shared regs both picks the data
// page at 0x58 and opens the gates to the SL device and the EEPROM.
constexpr uint32_t REGS = 256;
constexpr uint32_t REG_PEM = 0, REG_CLOCK = 5;
constexpr uint8_t PEM_ON = 0x01, LOADER_WINDOW = 0x41;
constexpr uint8_t CLOCK_SL = 1, CLOCK_EDC = 2;

// The three ranges are adjacent and must not overlap, since icm_at() takes the first one that
// matches: 5 registers for the SFP, 4 for the SL, 7 for the master.
constexpr uint8_t SFP_BASE = 0xC2, SFP_LAST = 0xC6;
constexpr uint8_t SL_BASE = 0xC7, SL_LAST = 0xCA;
constexpr uint8_t MASTER_BASE = 0xCB, MASTER_LAST = 0xD1;
constexpr uint32_t SFP_DEV = 0x50, SL_DEV = 0x70, EEPROM_DEV = 0x56;
constexpr uint32_t SFP_FLAGS = SIM_ICM_SELECTOR | SIM_ICM_RW_BIT;
constexpr uint32_t SL_FLAGS = SIM_ICM_RW_BIT;
constexpr uint32_t MASTER_FLAGS = SIM_ICM_SELECTOR | SIM_ICM_OFFSET16 | SIM_ICM_LEN16 | SIM_ICM_RW_BIT;
constexpr uint32_t DATA_DEV = 0x58;
constexpr uint8_t PAGE_SFP = 0, PAGE_SL = 1, PAGE_MASTER = 2;

constexpr uint32_t PHY_DATA_HI = 0xE5, PHY_DATA_LO = 0xE6, PHY_REG = 0xE7, PHY_PORT = 0xE8, PHY_CONTROL = 0xE9;
constexpr uint32_t PHY_READ_HI = 0xEB, PHY_READ_LO = 0xEC;
constexpr uint32_t EDC_DATA_HI = 0xED, EDC_DATA_LO = 0xEE, EDC_MMD = 0xEF, EDC_PORT = 0xF0, EDC_CONTROL = 0xF1;
constexpr uint32_t EDC_READ_HI = 0xF3, EDC_READ_LO = 0xF4;

constexpr uint8_t CTL_GO = 0x01, CTL_ERROR = 0x04, CTL_REQUEST = 0x40, CTL_GRANT = 0x80;
// The op sits in bits 3-4. A control byte of 0x51 is request, GO and op 2: 0x51 >> 3 is 0x0A, and
// the mask leaves 2.
constexpr int CTL_OP_SHIFT = 3;
constexpr uint8_t CTL_OP_MASK = 0x03;
constexpr int OP_WRITE = 1;

constexpr uint8_t FLASH_STATUS = 0x24;
constexpr uint32_t LOADER_BUSY_POLLS = 1;

// A device behind an ICM that answers only under its clock enable; the
// first of `mems` sits at `first`, the next at first + 1.
struct sim_hjx_gated : sim_device {
    // Points at the register vector of the block that owns the gate, so each transfer is judged by
    // the clock value of that moment.
    const std::vector<uint8_t> *regs;
    uint8_t clock;
    uint32_t first;
    std::vector<std::shared_ptr<sim_memory>> mems;

    // Null means no answer, which read() and write() turn into -1. With first 0x56 and two
    // memories, 0x57 gives mems[1] and 0x58 gives null, as does any device while register 5 holds
    // another value than clock.
    sim_memory *at(const sim_xfer &x) const
    {
        if ((*regs)[REG_CLOCK] != clock || x.dev < first || x.dev - first >= mems.size())
            return nullptr;
        return mems[x.dev - first].get();
    }
    int read(const sim_xfer &x, uint8_t *out) override
    {
        sim_memory *m = at(x);
        return m ? m->read(x, out) : -1;
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        sim_memory *m = at(x);
        return m ? m->write(x, in) : -1;
    }
};

// Device 0x58: the data of the ICM the page register chooses.
struct sim_hjx_data : sim_device {
    std::shared_ptr<sim_hjx_block> block;

    sim_memory *page(void) const
    {
        // The page is the clock register itself, so choosing page 1 or 2 also enables the device
        // whose ICM data it shows. Page 0 needs no enable, as the SFP has no gate.
        switch (block->regs[REG_CLOCK]) {
        case PAGE_SFP:
            return block->sfp->data.get();
        case PAGE_SL:
            return block->sl->data.get();
        case PAGE_MASTER:
            return block->master->data.get();
        default:
            return nullptr;
        }
    }
    int read(const sim_xfer &x, uint8_t *out) override
    {
        sim_memory *m = page();
        return m ? m->read(x, out) : -1;
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        sim_memory *m = page();
        return m ? m->write(x, in) : -1;
    }
};

// These hold results. A host write to them is dropped in write_reg(), while edc_go() and phy_go()
// store into regs directly and so get past this test.
bool read_only(uint32_t reg)
{
    return reg == PHY_READ_HI || reg == PHY_READ_LO || reg == EDC_READ_HI || reg == EDC_READ_LO;
}

struct sim_hjx : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_hjx_block> block;

    // The two names must match the entries of sim_hjx_params.
    explicit sim_hjx(const sim_module_desc &d)
        : desc(d), block(std::make_shared<sim_hjx_block>(d.params.at("grant_reads"), d.params.at("busy_reads")))
    {
    }

    void place(void) override
    {
        sim_s3an_place(slot, desc, block);
        auto data = std::make_shared<sim_hjx_data>();
        data->block = block;
        // The lambda holds its own shared pointer, so the block outlives the placed device that
        // asks it.
        auto b = block;
        sim_place(sim_target(TARGET_BACKPLANE), DATA_DEV, {data, "data", slot, [b] {
                      uint8_t pem = b->regs[REG_PEM];
                      // Bit 0 alone is not enough: 0x41 has it set too, yet hides the data. With
                      // 0x01 in register 0 the device answers for pages 0 to 2 and is absent for
                      // page 3 and up.
                      return (pem & PEM_ON) && pem != LOADER_WINDOW && data_page_exists(b->regs[REG_CLOCK]);
                  }});
    }

    static bool data_page_exists(uint8_t page) { return page <= PAGE_MASTER; }
};

std::shared_ptr<sim_icm_engine> sim_hjx_icm(uint8_t base, uint32_t flags, std::shared_ptr<sim_device> behind,
                                            uint32_t addr, uint32_t grants, uint32_t busy)
{
    auto icm = std::make_shared<sim_icm_engine>(base, flags, std::move(behind), addr);
    icm->grant_polls = grants;
    icm->busy_polls = busy;
    return icm;
}

}  // namespace

// The entry with the null name ends the table, so new parameters go before it.
const sim_model_param sim_hjx_params[] = {
    {"grant_reads", 0, 100, 1},  // control reads of a master before its grant shows
    {"busy_reads", 0, 1000, 1},  // control reads that show busy after a GO
    {nullptr, 0, 0, 0},
};

// The byte is put together from the engine's state, not from what was last written. Reading it has
// an effect, because the grant and busy delays are counted in control reads.
uint8_t sim_hjx_mdio::read(void)
{
    uint8_t v = error ? CTL_ERROR : 0;
    if (requesting())
        v |= CTL_REQUEST;
    if (poll_grant())
        v |= CTL_GRANT;
    if (poll_busy())
        v |= CTL_GO;
    return v;
}

int sim_hjx_mdio::write(uint8_t value)
{
    written = value;
    // The status written back clears the error and starts nothing.
    if (value & CTL_ERROR) {
        error = false;
        return -1;
    }
    request((value & CTL_REQUEST) != 0);
    // Zero drops the request, through the call above, and clears the error too.
    if (!value) {
        error = false;
        return -1;
    }
    if (!(value & CTL_GO))
        return -1;
    commands++;
    frames++;
    run();
    // A GO without the request is still counted in commands and frames, but it sets the error and
    // hands no op to the caller.
    if (!requesting()) {
        error = true;
        return -1;
    }
    return (value >> CTL_OP_SHIFT) & CTL_OP_MASK;
}

sim_hjx_block::sim_hjx_block(uint32_t grant_reads, uint32_t busy_reads)
    : sim_s3an_block(FLASH_STATUS, true, LOADER_BUSY_POLLS), sfp_id(sim_regfile(256)), sl_device(sim_regfile(256))
{
    regs.resize(REGS, 0);
    for (auto &e : eeprom)
        e = std::make_shared<sim_memory>(SIM_HJX_EEPROM_HALF, 2, 0, false);
    // The SFP answers whatever the clock enable holds.
    sfp = sim_hjx_icm(SFP_BASE, SFP_FLAGS, sfp_id, SFP_DEV, grant_reads, busy_reads);
    auto sl_gate = std::make_shared<sim_hjx_gated>();
    // The gate keeps the address of this object's vector, so the block must stay where it was
    // built: a copy's gates would still look at the old registers.
    sl_gate->regs = &regs;
    sl_gate->clock = CLOCK_SL;
    sl_gate->first = SL_DEV;
    sl_gate->mems = {sl_device};
    sl = sim_hjx_icm(SL_BASE, SL_FLAGS, sl_gate, SL_DEV, grant_reads, busy_reads);
    auto ee_gate = std::make_shared<sim_hjx_gated>();
    ee_gate->regs = &regs;
    ee_gate->clock = CLOCK_EDC;
    ee_gate->first = EEPROM_DEV;
    // Index 0 answers at 0x56 and index 1 at 0x57, which is why the master below is given a device
    // count of 2.
    ee_gate->mems = {eeprom[0], eeprom[1]};
    master = sim_hjx_icm(MASTER_BASE, MASTER_FLAGS, ee_gate, EEPROM_DEV, grant_reads, busy_reads);
    master->device_count = 2;
    master->data_at_low_byte = true;
    master->len16_zero_is_256 = true;
    // The EDC and PHY masters take the same delays as the ICMs, so one pair of parameters sets all
    // five.
    for (auto *m : {&edc_bus, &phy_bus}) {
        m->grant_polls = grant_reads;
        m->busy_polls = busy_reads;
    }
}

sim_icm_engine *sim_hjx_block::icm_at(uint32_t reg) const
{
    if (reg >= SFP_BASE && reg <= SFP_LAST)
        return sfp.get();
    if (reg >= SL_BASE && reg <= SL_LAST)
        return sl.get();
    if (reg >= MASTER_BASE && reg <= MASTER_LAST)
        return master.get();
    return nullptr;
}

uint8_t sim_hjx_block::read_reg(uint32_t reg)
{
    if (sim_icm_engine *icm = icm_at(reg)) {
        sim_xfer x = {.bus = TARGET_BACKPLANE, .dev = 0, .offset = static_cast<int32_t>(reg), .flags = 0, .len = 1};
        // Zero is what the caller gets if the engine's read stores nothing.
        uint8_t v = 0;
        icm->read(x, &v);
        return v;
    }
    // The control registers must be read through their masters: regs holds only the last byte
    // written, without grant, busy or error.
    if (reg == EDC_CONTROL)
        return edc_bus.read();
    if (reg == PHY_CONTROL)
        return phy_bus.read();
    return sim_s3an_block::read_reg(reg);
}

void sim_hjx_block::write_reg(uint32_t reg, uint8_t value)
{
    if (sim_icm_engine *icm = icm_at(reg)) {
        sim_xfer x = {.bus = TARGET_BACKPLANE, .dev = 0, .offset = static_cast<int32_t>(reg), .flags = 0, .len = 1};
        icm->write(x, &value);
        return;
    }
    if (read_only(reg))
        return;
    switch (reg) {
    case REG_CLOCK:
        // Recorded here; the block takes it as its loader chunk too.
        regs[reg] = value;
        sim_s3an_block::write_reg(reg, value);
        return;
    case EDC_CONTROL:
        regs[reg] = value;
        // write() returns -1 for a byte that starts nothing, and edc_go() then leaves the
        // registers alone.
        edc_go(edc_bus.write(value));
        return;
    case PHY_CONTROL:
        regs[reg] = value;
        phy_go(phy_bus.write(value));
        return;
    default:
        sim_s3an_block::write_reg(reg, value);
    }
}

void sim_hjx_block::edc_go(int op)
{
    if (op < 0)
        return;
    uint32_t port = regs[EDC_PORT];
    uint16_t data = static_cast<uint16_t>(regs[EDC_DATA_HI] << 8 | regs[EDC_DATA_LO]);
    uint16_t read = 0;
    // The port is tested first, so edc is never indexed past its four entries. A bad port or a
    // refused frame sets the error and keeps the old read data.
    if (port >= SIM_HJX_PORTS || !edc[port].frame(static_cast<uint32_t>(op), regs[EDC_MMD], data, &read)) {
        edc_bus.error = true;
        return;
    }
    // Runs after every accepted frame, whatever the op. If frame() leaves read untouched, the two
    // registers become 0.
    regs[EDC_READ_HI] = static_cast<uint8_t>(read >> 8);
    regs[EDC_READ_LO] = static_cast<uint8_t>(read & 0xFF);
}

void sim_hjx_block::phy_go(int op)
{
    if (op < 0)
        return;
    uint32_t port = regs[PHY_PORT], r = regs[PHY_REG];
    // Port 4 or register 32 would index past the arrays, so both are refused with the error bit
    // and nothing is read or stored.
    if (port >= SIM_HJX_PORTS || r >= SIM_HJX_PHY_REGS) {
        phy_bus.error = true;
        return;
    }
    uint16_t &word = phy[port][r];
    // Only op 1 writes; 0, 2 and 3 all read. Data bytes 0x12 and 0x34 store 0x1234, and a write
    // leaves the read registers as they were.
    if (op == OP_WRITE) {
        word = static_cast<uint16_t>(regs[PHY_DATA_HI] << 8 | regs[PHY_DATA_LO]);
        return;
    }
    regs[PHY_READ_HI] = static_cast<uint8_t>(word >> 8);
    regs[PHY_READ_LO] = static_cast<uint8_t>(word & 0xFF);
}

sim_hjx_block *sim_hjx_of(uint32_t slot)
{
    return sim_named_device<sim_hjx_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_hjx_create(const sim_module_desc &d)
{
    return std::make_unique<sim_hjx>(d);
}
