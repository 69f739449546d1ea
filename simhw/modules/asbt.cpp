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
// CRC over I2C), the pluggable select 4, pem_select 5, CRC packet-size code
// in register 65 bits 1-3, the status of cages 1-4 in 24-27 (empty: no
// pluggable is ever fitted).
//
// With the PE feature the module's EEPROM ICM answers at window device 0x58
// while register 0 is 1 and register 5 selects its page: 0x60 the ICM's
// registers (the block at 2-7 laid out with selector, R/W bit, 16-bit
// offset and length; control register 8), 0x61 its 256-byte data window.
// Behind it, at 0x50, is the identification EEPROM that 0x59 shows.
#include "simhw/modules/asbt.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"

#include "libhearth/clock.h"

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
constexpr uint32_t ASBT_PEM_SELECT = 5;
constexpr uint32_t ASBT_SFP_SELECT = 4;
constexpr uint32_t ASBT_PORT_STATUS = 24;  // + cage - 1
constexpr uint32_t ASBT_CAGES = 4;
constexpr uint8_t ASBT_CAGE_EMPTY = 0x03;   // bit 0 present and bit 1 interrupt, both low-active
constexpr uint8_t ASBT_PEM_ON = 1;
constexpr uint32_t ICM_WINDOW = 0x58;
constexpr uint8_t ICM_PAGE_REGS = 0x60, ICM_PAGE_DATA = 0x61;
constexpr uint8_t ICM_EEP_BASE = 2;
constexpr uint32_t ICM_EEP_FLAGS = SIM_ICM_SELECTOR | SIM_ICM_OFFSET16 | SIM_ICM_LEN16 | SIM_ICM_RW_BIT;
constexpr uint32_t ICM_EEP_DEVICE = 0x50;
constexpr uint32_t ICM_EEP_GRANT_POLLS = 1, ICM_EEP_BUSY_POLLS = 1;
constexpr int64_t ICM_TICK_NS = 1000000;
constexpr uint32_t ICM_BLOCK_MAX = 7;

// Window device 0x58 of the EEPROM ICM: the page register chooses the
// ICM's registers or its data.
struct sim_asbt_icm_window : sim_device {
    std::shared_ptr<sim_asbt_block> block;
    std::shared_ptr<sim_icm_engine> icm;

    sim_device *page(void) const
    {
        uint8_t p = block->regs[ASBT_PEM_SELECT];
        if (p == ICM_PAGE_REGS)
            return icm.get();
        return p == ICM_PAGE_DATA ? icm->data.get() : nullptr;
    }
    int read(const sim_xfer &x, uint8_t *out) override
    {
        sim_device *d = page();
        return d ? d->read(x, out) : -1;
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        sim_device *d = page();
        return d ? d->write(x, in) : -1;
    }
};

// The plain module's block: its pluggable select moves with every cage
// transfer the poller makes, whatever is set.
struct sim_plain_asbt_block : sim_asbt_block {
    using sim_asbt_block::sim_asbt_block;
    std::vector<uint32_t> handshake_offsets(void) const override { return {ASBT_SFP_SELECT}; }
};

struct sim_asbt : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_icm_engine> icm;

    explicit sim_asbt(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        // As many registers as the driver of an advanced module reads.
        auto block = std::make_shared<sim_plain_asbt_block>(ASBT_MODULE_REGS);
        // Its cages hold nothing: present and interrupt read high (inactive).
        for (uint32_t p = 0; p < ASBT_CAGES; p++)
            block->regs[ASBT_PORT_STATUS + p] = ASBT_CAGE_EMPTY;
        auto eeprom = sim_asbt_place(slot, desc, block);
        if (!desc.params.count("pe") || !desc.params.at("pe"))
            return;
        icm = std::make_shared<sim_icm_engine>(ICM_EEP_BASE, ICM_EEP_FLAGS, eeprom, ICM_EEP_DEVICE);
        icm->grant_polls = ICM_EEP_GRANT_POLLS;
        icm->busy_polls = ICM_EEP_BUSY_POLLS;
        auto window = std::make_shared<sim_asbt_icm_window>();
        window->block = block;
        window->icm = icm;
        sim_place(sim_target(TARGET_BACKPLANE), ICM_WINDOW, {window, "icm", slot, [block] {
                      uint8_t p = block->regs[ASBT_PEM_SELECT];
                      return block->regs[ASBT_ACTIVE_PE] == ASBT_PEM_ON && (p == ICM_PAGE_REGS || p == ICM_PAGE_DATA);
                  }});
    }
};

}  // namespace

// ---- the bus engine's life ----------------------------------------------------------

void sim_bus_engine::request(bool on)
{
    if (on && !requested)
        grant_left = grant_polls;
    requested = on;
}

bool sim_bus_engine::poll_grant(void)
{
    if (!requesting() || grant_never)
        return false;
    if (grant_left > 0) {
        grant_left--;
        return false;
    }
    return true;
}

bool sim_bus_engine::poll_busy(void)
{
    bool busy = (busy_forever && commands > 0) || busy_left > 0;
    if (busy_left > 0)
        busy_left--;
    return busy;
}

// ---- the ICM ---------------------------------------------------------------------

sim_icm_engine::sim_icm_engine(uint8_t first, uint32_t layout, std::shared_ptr<sim_device> behind, uint32_t addr,
                               uint32_t nregs, uint32_t window)
    : base(first), flags(layout), regs(nregs, 0), data(sim_regfile(window)), device(std::move(behind)),
      device_addr(addr)
{
}

uint32_t sim_icm_engine::control(void) const
{
    uint32_t n = ((flags & SIM_ICM_SELECTOR) ? 1 : 0) + 1 + ((flags & SIM_ICM_OFFSET16) ? 2 : 1) +
                 ((flags & SIM_ICM_LEN16) ? 2 : 1);
    return (base + n) % regs.size();
}

int sim_icm_engine::read(const sim_xfer &x, uint8_t *out)
{
    if (!sim_span_inside(x.offset, x.len, regs.size()))
        return -1;
    for (uint32_t i = 0; i < x.len; i++) {
        uint32_t reg = static_cast<uint32_t>(x.offset) + i;
        if (reg != control()) {
            out[i] = regs[reg];
            continue;
        }
        if (tick_clock && clock_manual_running())
            clock_manual_advance(ICM_TICK_NS);
        request((regs[reg] & SIM_ICM_REQUEST) != 0);
        uint8_t v = status;
        if (requesting())
            v |= SIM_ICM_REQUEST;
        if (poll_grant())
            v |= SIM_ICM_GRANT;
        if (poll_busy())
            v |= SIM_ICM_RUNNING;
        out[i] = v;
    }
    return static_cast<int>(x.len);
}

int sim_icm_engine::write(const sim_xfer &x, const uint8_t *in)
{
    if (!sim_span_inside(x.offset, x.len, regs.size()))
        return -1;
    for (uint32_t i = 0; i < x.len; i++) {
        uint32_t reg = static_cast<uint32_t>(x.offset) + i;
        if (reg == control())
            write_control(in[i]);
        else
            regs[reg] = in[i];
    }
    return static_cast<int>(x.len);
}

void sim_icm_engine::write_control(uint8_t value)
{
    const uint32_t reg = control();
    regs[reg] = value;
    request((value & SIM_ICM_REQUEST) != 0);
    if (!value) {
        status = 0;
        return;
    }
    if ((value & SIM_ICM_REQUEST) && !(value & SIM_ICM_RUNNING)) {
        std::vector<uint8_t> b;
        for (uint32_t r = base; r != reg; r = (r + 1) % regs.size())
            b.push_back(regs[r]);
        b.push_back(value);
        blocks.push_back(std::move(b));
    }
    if (value & SIM_ICM_RUNNING)
        go();
}

void sim_icm_engine::go(void)
{
    commands++;
    run();
    status = 0;
    if (status_next) {
        status = status_next;
        status_next = 0;
        return;
    }
    uint8_t b[ICM_BLOCK_MAX] = {};
    for (uint32_t i = 0, r = base; r != control() && i < ICM_BLOCK_MAX; i++, r = (r + 1) % regs.size())
        b[i] = regs[r];
    uint32_t at = (flags & SIM_ICM_SELECTOR) ? 1 : 0;
    const uint8_t dev_byte = b[at++];
    const uint32_t dev = (flags & SIM_ICM_RW_BIT) ? dev_byte >> 1 : dev_byte;
    const bool rd = (flags & SIM_ICM_RW_BIT) ? (dev_byte & 1) != 0 : true;
    uint32_t offset = b[at++];
    if (flags & SIM_ICM_OFFSET16)
        offset = offset << 8 | b[at++];
    uint32_t len = b[at++];
    if (flags & SIM_ICM_LEN16)
        len = len << 8 | b[at++];
    if (len == 0 && (!(flags & SIM_ICM_LEN16) || len16_zero_is_256))
        len = 256;
    if (dev < device_addr || dev - device_addr >= device_count || !device) {
        status = SIM_ICM_DEVID_FAIL;
        return;
    }
    const uint32_t place = data_at_low_byte ? offset & 0xFF : offset;
    if (!sim_span_inside(place, len, data->bytes.size())) {
        status = SIM_ICM_ACCESS_FAIL;
        return;
    }
    sim_xfer x = {.bus = TARGET_BACKPLANE, .dev = dev, .offset = static_cast<int32_t>(offset), .flags = 0, .len = len};
    uint8_t *window = data->bytes.data() + place;
    int n = rd ? device->read(x, window) : device->write(x, window);
    if (n != static_cast<int>(len))
        status = SIM_ICM_ACCESS_FAIL;
}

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

std::shared_ptr<sim_memory> sim_asbt_place(uint32_t slot, const sim_module_desc &d,
                                           std::shared_ptr<sim_asbt_block> block)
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
    return eeprom;
}

sim_icm_engine *sim_asbt_icm_of(uint32_t slot)
{
    auto *m = dynamic_cast<sim_asbt *>(sim_slot_module(slot));
    return m ? m->icm.get() : nullptr;
}

std::unique_ptr<sim_module> sim_asbt_create(const sim_module_desc &d)
{
    return std::make_unique<sim_asbt>(d);
}
