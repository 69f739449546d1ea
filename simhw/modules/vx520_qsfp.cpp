// Model of the two-cage 40G QSFP module (board id 676), written from what
// the module does:
//   - its FPGA is the s3an block (new window scheme: the loader's window at
//     0x58 while register 0 holds 0x41); the PE feature puts the
//     identification EEPROM on 0x59 while register 0 bit 0 is set and
//     register 5 holds 0xE0;
//   - register 0 = 1 opens the paged window on the page of register 5: at
//     0x58 page 0 the I2C master's data buffer, 16/17 the MDIO master of
//     cage 2/cage 1 (217-221), 18 the I2C master (201, 204-208), 32-33 and
//     64-65 the monitor scripts of cage 2/cage 1, 48-49 and 80-81 their
//     results (reading the first result page runs the script); at 0x59
//     page 255 the persistent page, 0x82/0x83 and 0x80/0x81 the FPGA's
//     copy of the lower memory and upper page 0 of the QSFP in cage 1/cage
//     2 (RAM, copied at plug-in or on a test's request);
//   - masters: bit 7 grant, 6 request pending, 0 busy, 1 ignored, 2
//     error; the I2C master's 208 takes 0x5E request, 0x5F go, 0x1E give
//     up, 0 release; its 205 gives the direction (0xA0 write, 0xA1 read)
//     and bit 1 of 204 the cage (1 cage 1); bit 0 of 204 is kept but not
//     used, since the shell sets it for the upper memory and the driver for
//     reads; the MDIO master's 221 takes 0x40 request, 0x41 address cycle,
//     0x49 write cycle, 0x51 read cycle (the address advances), 0 release,
//     with bits 1-2 ignored (the driver writes 0x46, 0x47, 0x4F) and a
//     status written back clearing the error; a read leaves the register in
//     224 (low) and 223 (high); its 220 names a lane of the module (0-7),
//     of which it reaches its own cage's four; a script names lanes 0-3 of
//     the cage that runs it;
//   - the EDC EEPROM master of page 0x14: 0xC4 the data page (a parameter),
//     0xCB the EDC (0x80 the EDC of page 16, 0x82 that of page 17), 0xCC
//     the device (0xAD read, 0xAC write, 0xAF and 0xAE for the upper 64
//     KiB), 0xCD-0xCE the address, 0xCF-0xD0 the size; 0xD1 takes 0x1E and
//     0x1C clear the errors, 0x40 request (grant bit 7), 0x41 GO (busy bit
//     0, errors bits 2 GO, 3 access, 4 device, shown with busy until
//     cleared), 0 release; a write fails with bit 3 unless the EDC's page
//     holds 0x80 in 0xDE;
//   - register 8 bit 1/bit 0: the QSFP of cage 1/cage 2 changed (write 1
//     to acknowledge); 9, 10, 212 latches (ports 1-4 bits 4-7, 5-8 bits
//     0-3, write 1 to clear) that tests set; 28-31 ports 1-4, 24-27 ports
//     5-8: bits 5-7 as written, 3 receive loss (an empty cage or a test's
//     rx_los), 0 the cage holds a QSFP; 72 the enables as written; 201 and
//     202 DIP switches; 203 bits 0-5 the protocol value, bit 7 for
//     `config_reads` reads after a write of another protocol.
// Faults: a master ignores, refuses, drops or never grants requests, shows
// a GO error once or stays busy; QSFP transfers fail; window transfers
// NACK; configuration in progress for ever; an EEPROM transfer fails once;
// data page transfers come up short.
#include "simhw/modules/vx520_qsfp.h"

#include "simhw/model_json.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"

#include <algorithm>

namespace {

constexpr uint32_t REGS = 256;
constexpr uint32_t REG_WINDOW = 0, REG_PAGE = 5;
constexpr uint8_t WINDOW_OPEN = 1;
constexpr uint8_t PAGE_EEPROM = 0xE0;
constexpr uint32_t REG_CHANGED = 8;
constexpr uint8_t CHANGED_CAGE1 = 0x02, CHANGED_CAGE2 = 0x01;
constexpr uint32_t REG_RX_LATCH = 9, REG_TX_LATCH = 10, REG_LIN_LATCH = 212;
constexpr uint32_t REG_PORT1 = 28, REG_PORT5 = 24;
constexpr uint8_t PORT_WRITTEN = 0xE0, PORT_LOS = 0x08, PORT_PRESENT = 0x01, PORT_ENABLE = 0x20;
constexpr uint32_t REG_ENABLES = 72;
constexpr uint32_t REG_DIP = 201, REG_DIP_PROTO = 202;
constexpr uint32_t REG_PROTO = 203;
constexpr uint8_t PROTO_VALUE = 0x3F, PROTO_BUSY = 0x80;
constexpr uint32_t REG_VERSION_HI = 254, REG_VERSION_LO = 255;
constexpr uint32_t REG_LOADER_FIRST = 149, REG_LOADER_LAST = 161;

constexpr uint32_t WINDOW_DEV = 0x58, PERSIST_DEV = 0x59;
constexpr uint8_t PAGE_I2C_DATA = 0, PAGE_MDIO_CAGE2 = 16, PAGE_MDIO_CAGE1 = 17, PAGE_I2C = 18;
constexpr uint8_t PAGE_SCRIPT_CAGE2 = 32, PAGE_RESULT_CAGE2 = 48, PAGE_SCRIPT_CAGE1 = 64, PAGE_RESULT_CAGE1 = 80;
constexpr uint8_t PAGE_PERSIST = 255, PAGE_CACHE_CAGE2 = 0x80, PAGE_CACHE_CAGE1 = 0x82;
constexpr uint32_t PAGE_SIZE = 256;

constexpr uint8_t M_GRANT = 0x80, M_PENDING = 0x40, M_BUSY = 0x01, M_IGNORED = 0x02, M_ERROR = 0x04;
constexpr uint32_t I2C_TARGET = 204, I2C_DEV = 205, I2C_OFFSET = 206, I2C_LENGTH = 207, I2C_CMD = 208;
constexpr uint32_t I2C_SPEED = 201;
constexpr uint8_t I2C_REQUEST = 0x5E, I2C_GO = 0x5F, I2C_GIVE_UP = 0x1E;
constexpr uint8_t I2C_TARGET_CAGE1 = 0x02, I2C_TARGET_MAX = 3;
constexpr uint8_t QSFP_WRITE = 0xA0, QSFP_READ = 0xA1;
constexpr uint32_t MDIO_HI = 217, MDIO_LO = 218, MDIO_MMD = 219, MDIO_LANE = 220, MDIO_CMD = 221;
constexpr uint32_t MDIO_READ_HI = 223, MDIO_READ_LO = 224;
constexpr uint8_t MDIO_IGNORED_BITS = 0x06, MDIO_WRITE_BACK = 0x80;
constexpr uint8_t MDIO_REQUEST = 0x40, MDIO_ADDRESS = 0x41, MDIO_WRITE = 0x49, MDIO_READ = 0x51;

constexpr uint8_t PAGE_EEPROM_MASTER = 0x14;
constexpr uint32_t EE_DATA_PAGE = 0xC4, EE_SELECT = 0xCB, EE_DEVICE = 0xCC, EE_ADDR_HI = 0xCD, EE_ADDR_LO = 0xCE;
constexpr uint32_t EE_SIZE_HI = 0xCF, EE_SIZE_LO = 0xD0, EE_CMD = 0xD1;
constexpr uint8_t EE_CLEAR_ALL = 0x1E, EE_CLEAR = 0x1C, EE_REQUEST = 0x40, EE_GO = 0x41;
constexpr uint8_t EE_ACCESS_FAIL = 0x08, EE_DID_FAIL = 0x10;
constexpr uint8_t EE_EDC1 = 0x80, EE_EDC2 = 0x82;
constexpr uint8_t EE_READ_LOW = 0xAD, EE_WRITE_LOW = 0xAC, EE_READ_HIGH = 0xAF, EE_WRITE_HIGH = 0xAE;
constexpr uint32_t EDC_EEPROM_CTL = 0xDE;
constexpr uint8_t EDC_EEPROM_WRITABLE = 0x80;

constexpr uint32_t SCRIPT_BYTES = 448, SCRIPT_ENTRY = 4, RESULT_BYTES = 8;
constexpr uint8_t SCRIPT_GO_ON = 0x80, SCRIPT_READ = 0x0C;

constexpr uint8_t FLASH_STATUS = 0x24;
constexpr uint32_t LOADER_BUSY_POLLS = 1;

uint32_t port_cage(uint32_t port)
{
    return (port - 1) / 4;
}

// The port (0-7) of a per-port register, or -1.
int port_of_reg(uint32_t reg)
{
    if (reg >= REG_PORT1 && reg < REG_PORT1 + 4)
        return static_cast<int>(reg - REG_PORT1);
    if (reg >= REG_PORT5 && reg < REG_PORT5 + 4)
        return static_cast<int>(reg - REG_PORT5 + 4);
    return -1;
}

struct qsfp40_window : sim_device {
    std::shared_ptr<sim_qsfp40_block> block;
    uint32_t dev;

    qsfp40_window(std::shared_ptr<sim_qsfp40_block> b, uint32_t d) : block(std::move(b)), dev(d) {}
    int read(const sim_xfer &x, uint8_t *out) override
    {
        return block->window_io(dev, x.offset, x.len, out, false);
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        return block->window_io(dev, x.offset, x.len, const_cast<uint8_t *>(in), true);
    }
};

struct sim_vx520_qsfp : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_qsfp40_block> block;

    explicit sim_vx520_qsfp(const sim_module_desc &d)
        : desc(d), block(std::make_shared<sim_qsfp40_block>(d.params.at("config_reads")))
    {
        desc.params["pe"] = 1;
        auto param = [&d](const char *name) { return d.params.at(name); };
        std::vector<uint8_t> &r = block->regs;
        r[REG_DIP] = static_cast<uint8_t>((param("managed") ? 0x01 : 0) | (param("lin") ? 0x02 : 0) |
                                          (param("loopback") ? 0x04 : 0) | ((param("mode") & 3) << 4));
        r[REG_DIP_PROTO] = static_cast<uint8_t>(param("protocol") & 0x0F);
        r[REG_VERSION_HI] = static_cast<uint8_t>(param("version") >> 8);
        r[REG_VERSION_LO] = static_cast<uint8_t>(param("version") & 0xFF);
        block->i2c_regs[I2C_SPEED] = static_cast<uint8_t>(param("i2c_speed"));
        block->ticks_per_scan = param("ticks_per_scan");
        block->eeprom.regs[EE_DATA_PAGE] = static_cast<uint8_t>(param("edc_data_page"));
        for (auto *m : {&block->i2c, &block->mdio[0], &block->mdio[1], &block->eeprom.master}) {
            m->grant_reads = param("grant_reads");
            m->busy_reads = param("busy_reads");
        }
        for (const sim_pluggable_desc &p : d.pluggables) {
            std::string error;
            pluggable(p.port, &p, &error);
        }
    }

    void place(void) override
    {
        sim_s3an_place(slot, desc, block);
        auto b = block;
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        sim_place(bus, WINDOW_DEV, {std::make_shared<qsfp40_window>(b, WINDOW_DEV), "window", slot,
                                    [b] { return b->window_open(); }});
        sim_place(bus, PERSIST_DEV, {std::make_shared<qsfp40_window>(b, PERSIST_DEV), "window-59", slot,
                                     [b] { return b->window_open(); }});
        sim_cages_place(bus, slot, block->cages);
        // Pages the module keeps, named for the control channel only: the
        // bus reaches them through the windows.
        for (auto [name, page] : {std::pair{"persistent", &sim_qsfp40_block::persist},
                                  std::pair{"i2c-master", &sim_qsfp40_block::i2c_regs}})
            sim_place_view(bus, PERSIST_DEV, slot, name, [b, member = page] { return &(*b.*member); });
    }

    // {"action": "copy", "cage": 1 | 2}: the FPGA copies the cage's memory
    // again, as it does when a QSFP comes in, so that what the control
    // channel wrote into the part reaches the host.
    int request(const std::string &text, std::string *reply, std::string *error) override
    {
        sim_json_request r = sim_json_read(text);
        uint64_t cage = 0;
        if (r.text("action") != "copy" || !r.unsigned_number("cage", &cage) || cage < 1 || cage > SIM_QSFP40_CAGES) {
            *error = "module: unknown action (copy cage=1|2)";
            return -1;
        }
        block->refresh_cache(static_cast<uint32_t>(cage - 1));
        *reply = sim_json_object({{"copied", sim_json_number(cage)}});
        return 0;
    }

    // Ports 1-4 name cage 1, 5-8 cage 2.
    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        if (port < 1 || port > SIM_QSFP40_LANES) {
            *error = "the module has no port " + std::to_string(port);
            return -1;
        }
        uint32_t cage = port_cage(port);
        if (block->cages[cage]->change(p, false, error) != 0) {
            *error = "cage " + std::to_string(cage + 1) + (p ? " is full" : " is empty");
            return -1;
        }
        return 0;
    }
};

}  // namespace

void sim_qsfp40_master::request(void)
{
    error = false;
    // A repeated request keeps its place.
    if (requested)
        return;
    if (drop_requests > 0) {
        drop_requests--;
        return;
    }
    requested = true;
    granted = false;
    grant_left = grant_reads;
}

void sim_qsfp40_master::command(void)
{
    busy_left = busy_reads;
    if (go_errors > 0) {
        go_errors--;
        go_error = true;
    }
}

void sim_qsfp40_master::release(void)
{
    requested = granted = error = go_error = false;
    busy_left = 0;
}

uint8_t sim_qsfp40_master::status(void)
{
    uint8_t v = error || go_error ? M_ERROR : 0;
    go_error = false;
    if (requested && !granted) {
        if (ignore_requests)
            v |= M_IGNORED;
        else if (refuse_requests)
            v |= M_ERROR;
        else if (never_grant)
            v |= M_PENDING;
        else if (grant_left == 0)
            granted = true;
        else {
            grant_left--;
            v |= M_PENDING;
        }
    }
    if (granted)
        v |= M_GRANT;
    if (busy_forever || busy_left > 0) {
        v |= M_BUSY;
        if (busy_left > 0)
            busy_left--;
    }
    return v;
}

sim_qsfp40_block::sim_qsfp40_block(uint32_t config)
    : sim_s3an_block(FLASH_STATUS, true, LOADER_BUSY_POLLS), config_reads(config)
{
    regs.resize(REGS, 0);
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

bool sim_qsfp40_block::cage_present(uint32_t cage) const
{
    return cages[cage]->pluggable != nullptr;
}

bool sim_qsfp40_block::eeprom_quiet(void) const
{
    return regs[REG_PAGE] != PAGE_EEPROM;
}

bool sim_qsfp40_block::window_open(void) const
{
    return regs[REG_WINDOW] == WINDOW_OPEN && regs[REG_PAGE] != PAGE_EEPROM;
}

uint8_t sim_qsfp40_block::read_reg(uint32_t reg)
{
    int port = port_of_reg(reg);
    if (port >= 0) {
        uint32_t cage = port_cage(static_cast<uint32_t>(port) + 1);
        uint8_t v = regs[reg] & PORT_WRITTEN;
        if (cage_present(cage))
            v |= PORT_PRESENT;
        if (!cage_present(cage) || rx_los[static_cast<size_t>(port)])
            v |= PORT_LOS;
        return v;
    }
    switch (reg) {
    case REG_CHANGED:
        return static_cast<uint8_t>((cages[0]->changed ? CHANGED_CAGE1 : 0) | (cages[1]->changed ? CHANGED_CAGE2 : 0));
    case REG_ENABLES: {
        uint8_t v = 0;
        for (uint32_t p = 0; p < SIM_QSFP40_LANES; p++) {
            uint32_t at = p < 4 ? REG_PORT1 + p : REG_PORT5 + p - 4;
            if (regs[at] & PORT_ENABLE)
                v |= static_cast<uint8_t>(p < 4 ? 0x10 << p : 0x01 << (p - 4));
        }
        return v;
    }
    case REG_PROTO: {
        uint8_t v = regs[reg] & PROTO_VALUE;
        if (config_forever || config_left > 0) {
            v |= PROTO_BUSY;
            if (config_left > 0)
                config_left--;
        }
        return v;
    }
    default:
        return sim_s3an_block::read_reg(reg);
    }
}

void sim_qsfp40_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg >= REG_LOADER_FIRST && reg <= REG_LOADER_LAST) {
        sim_s3an_block::write_reg(reg, value);
        return;
    }
    if (port_of_reg(reg) >= 0) {
        regs[reg] = value & PORT_WRITTEN;
        return;
    }
    switch (reg) {
    case REG_CHANGED:
        if (value & CHANGED_CAGE1)
            cages[0]->changed = false;
        if (value & CHANGED_CAGE2)
            cages[1]->changed = false;
        return;
    case REG_RX_LATCH:
    case REG_TX_LATCH:
    case REG_LIN_LATCH:
        regs[reg] &= static_cast<uint8_t>(~value);
        return;
    case REG_PROTO:
        // Only a new protocol sets the line up again.
        if ((value & PROTO_VALUE) != (regs[reg] & PROTO_VALUE))
            config_left = config_reads;
        regs[reg] = value & PROTO_VALUE;
        return;
    case REG_PAGE:
        // The loader takes it as its chunk while its window is open.
        sim_s3an_block::write_reg(reg, value);
        regs[reg] = value;
        return;
    case REG_ENABLES:
    case REG_DIP:
    case REG_DIP_PROTO:
    case REG_VERSION_HI:
    case REG_VERSION_LO:
        return;
    default:
        sim_s3an_block::write_reg(reg, value);
        return;
    }
}

void sim_qsfp40_block::i2c_go(void)
{
    i2c.command();
    uint8_t target = i2c_regs[I2C_TARGET];
    uint8_t dev = i2c_regs[I2C_DEV];
    uint32_t offset = i2c_regs[I2C_OFFSET];
    uint32_t len = i2c_regs[I2C_LENGTH] ? i2c_regs[I2C_LENGTH] : PAGE_SIZE;  // 0 is 256
    bool write = dev == QSFP_WRITE;
    uint32_t cage = target & I2C_TARGET_CAGE1 ? 0 : 1;
    sim_cage &c = *cages[cage];
    bool ok = target <= I2C_TARGET_MAX && (dev == QSFP_WRITE || dev == QSFP_READ) && c.pluggable &&
              offset + len <= PAGE_SIZE && c.transfer();
    if (ok && qsfp_nack > 0) {
        qsfp_nack--;
        ok = false;
    }
    if (ok) {
        int n = write ? c.pluggable->write(SIM_PLUG_A0, static_cast<int32_t>(offset), len, i2c_data.data() + offset)
                      : c.pluggable->read(SIM_PLUG_A0, static_cast<int32_t>(offset), len, i2c_data.data() + offset);
        ok = n == static_cast<int>(len);
    }
    if (!ok)
        i2c.error = true;
}

void sim_qsfp40_block::refresh_cache(uint32_t cage)
{
    std::array<uint8_t, 512> &copy = cache[cage];
    copy.fill(0);
    const std::shared_ptr<sim_pluggable> &p = cages[cage]->pluggable;
    cached[cage] = p;
    if (!p)
        return;
    std::copy_n(p->lower.begin(), std::min<size_t>(p->lower.size(), SIM_PLUG_PAGE_SIZE), copy.begin());
    auto upper = p->pages.find(0);
    if (upper != p->pages.end())
        std::copy_n(upper->second.begin(), std::min<size_t>(upper->second.size(), SIM_PLUG_PAGE_SIZE),
                    copy.begin() + PAGE_SIZE + SIM_PLUG_PAGE_SIZE);
}

void sim_qsfp40_block::mdio_command(uint32_t cage, uint8_t cmd)
{
    sim_qsfp40_master &m = mdio[cage];
    std::array<uint8_t, 256> &r = mdio_regs[cage];
    uint32_t lane = cage * 4 + (mdio_lane[cage] & 3);
    bool lane_ok = mdio_lane[cage] < SIM_QSFP40_LANES;
    if (cmd & MDIO_WRITE_BACK) {
        m.error = false;
        return;
    }
    switch (cmd & ~MDIO_IGNORED_BITS) {
    case MDIO_REQUEST:
        m.request();
        return;
    case MDIO_ADDRESS:
        m.command();
        mdio_lane[cage] = r[MDIO_LANE];
        mdio_mmd[cage] = r[MDIO_MMD];
        mdio_address[cage] = static_cast<uint16_t>(r[MDIO_HI] << 8 | r[MDIO_LO]);
        if (mdio_lane[cage] >= SIM_QSFP40_LANES || !sim_edc_lane::exists(mdio_mmd[cage], mdio_address[cage]))
            m.error = true;
        return;
    case MDIO_WRITE: {
        m.command();
        uint16_t data = static_cast<uint16_t>(r[MDIO_HI] << 8 | r[MDIO_LO]);
        if (!lane_ok || !lanes[lane].write(mdio_mmd[cage], mdio_address[cage], data))
            m.error = true;
        return;
    }
    case MDIO_READ: {
        m.command();
        uint16_t data = 0;
        if (!lane_ok || !lanes[lane].read(mdio_mmd[cage], mdio_address[cage], &data))
            m.error = true;
        r[MDIO_READ_LO] = static_cast<uint8_t>(data & 0xFF);
        r[MDIO_READ_HI] = static_cast<uint8_t>(data >> 8);
        mdio_address[cage]++;
        return;
    }
    case 0:
        m.release();
        return;
    default:
        m.error = true;
        return;
    }
}

void sim_qsfp40_block::eeprom_command(uint8_t cmd)
{
    sim_qsfp40_eeprom &e = eeprom;
    switch (cmd) {
    case EE_CLEAR_ALL:
    case EE_CLEAR:
        e.errors = 0;
        return;
    case EE_REQUEST:
        e.started = false;
        e.master.request();
        return;
    case EE_GO:
        break;
    case 0:
        e.master.release();
        e.started = false;
        e.errors = 0;
        return;
    default:
        return;
    }
    e.started = true;
    e.master.command();
    if (e.fail_next) {
        e.errors = e.fail_next;
        e.fail_next = 0;
        return;
    }
    const std::array<uint8_t, 256> &r = e.regs;
    int edc = r[EE_SELECT] == EE_EDC1 ? 0 : r[EE_SELECT] == EE_EDC2 ? 1 : -1;
    uint8_t dev = r[EE_DEVICE];
    bool write = dev == EE_WRITE_LOW || dev == EE_WRITE_HIGH;
    bool high = dev == EE_READ_HIGH || dev == EE_WRITE_HIGH;
    if (edc < 0 || !(write || dev == EE_READ_LOW || dev == EE_READ_HIGH)) {
        e.errors = EE_DID_FAIL;
        return;
    }
    // The EDC of page 16 is the first.
    if (write && mdio_regs[edc == 0 ? 1 : 0][EDC_EEPROM_CTL] != EDC_EEPROM_WRITABLE) {
        e.errors = EE_ACCESS_FAIL;
        return;
    }
    uint32_t address = static_cast<uint32_t>(r[EE_ADDR_HI] << 8 | r[EE_ADDR_LO]);
    uint32_t size = static_cast<uint32_t>(r[EE_SIZE_HI] << 8 | r[EE_SIZE_LO]);
    std::vector<uint8_t> &mem = e.mem[static_cast<size_t>(edc)];
    for (uint32_t i = 0; i < size; i++) {
        // The device's address wraps in its 64 KiB, the buffer's in the page.
        uint32_t at = (high ? 0x10000u : 0) | ((address + i) & 0xFFFF);
        uint8_t &buffered = e.data[(address + i) & 0xFF];
        if (write)
            mem[at] = buffered;
        else
            buffered = mem[at];
    }
    e.transfers++;
}

// Before a GO the grant, after it busy and the errors (shown as busy until
// cleared, so that the host's re-issued GO is waited for).
uint8_t sim_qsfp40_block::eeprom_status(void)
{
    sim_qsfp40_eeprom &e = eeprom;
    uint8_t v = e.master.status();
    if (!e.started)
        return v & static_cast<uint8_t>(~M_BUSY);
    if (e.errors)
        return e.errors | M_BUSY;
    return v & M_BUSY;
}

void sim_qsfp40_block::run_script(uint32_t cage)
{
    scans++;
    for (uint32_t l = 0; l < 4; l++)
        lanes[cage * 4 + l].tick(ticks_per_scan);
    const std::array<uint8_t, 512> &script = scripts[cage];
    std::array<uint8_t, 512> &out = results[cage];
    uint32_t lane = 0, mmd = 0;
    uint16_t address = 0;
    uint32_t record = 0;
    for (uint32_t at = 0; at + SCRIPT_ENTRY <= SCRIPT_BYTES; at += SCRIPT_ENTRY) {
        const uint8_t *e = script.data() + at;
        lane = cage * 4 + ((e[1] >> 5) & 3);
        mmd = e[1] & 0x1Fu;
        address = static_cast<uint16_t>(e[2] << 8 | e[3]);
        if ((e[0] & SCRIPT_READ) == SCRIPT_READ) {
            uint16_t v = 0;
            lanes[lane].read(mmd, address, &v);
            uint8_t *rec = out.data() + RESULT_BYTES * record++;
            std::fill(rec, rec + RESULT_BYTES, 0);
            rec[0] = e[1], rec[1] = e[2], rec[2] = e[3];
            rec[6] = static_cast<uint8_t>(v >> 8);
            rec[7] = static_cast<uint8_t>(v & 0xFF);
        }
        if (!(e[0] & SCRIPT_GO_ON))
            break;
    }
}

int sim_qsfp40_block::window_io(uint32_t dev, int32_t offset, uint32_t len, uint8_t *buf, bool write)
{
    if (offset < 0 || !sim_span_inside(offset, len, PAGE_SIZE))
        return -1;
    if (window_nack > 0) {
        window_nack--;
        return -1;
    }
    uint32_t at = static_cast<uint32_t>(offset);
    uint8_t pg = page();
    if (dev == PERSIST_DEV) {
        if (pg == PAGE_PERSIST) {
            if (write)
                std::copy(buf, buf + len, persist.begin() + at);
            else
                std::copy(persist.begin() + at, persist.begin() + at + len, buf);
            return static_cast<int>(len);
        }
        if (pg >= PAGE_CACHE_CAGE2 && pg <= PAGE_CACHE_CAGE1 + 1) {
            uint32_t cage = pg >= PAGE_CACHE_CAGE1 ? 0 : 1;
            sim_cage &c = *cages[cage];
            // An empty cage has no copy.
            if (!c.pluggable || !c.transfer())
                return -1;
            if (cached[cage].lock() != c.pluggable)
                refresh_cache(cage);
            uint8_t *mem = cache[cage].data() + PAGE_SIZE * ((pg - PAGE_CACHE_CAGE2) & 1) + at;
            if (write)
                std::copy(buf, buf + len, mem);
            else
                std::copy(mem, mem + len, buf);
            return static_cast<int>(len);
        }
        return -1;
    }
    // Page-wide memories.
    auto memory = [&](uint8_t *mem) {
        if (write)
            std::copy(buf, buf + len, mem + at);
        else
            std::copy(mem + at, mem + at + len, buf);
        return static_cast<int>(len);
    };
    switch (pg) {
    case PAGE_I2C_DATA:
        return memory(i2c_data.data());
    case PAGE_SCRIPT_CAGE1:
    case PAGE_SCRIPT_CAGE1 + 1:
        return memory(scripts[0].data() + PAGE_SIZE * (pg - PAGE_SCRIPT_CAGE1));
    case PAGE_SCRIPT_CAGE2:
    case PAGE_SCRIPT_CAGE2 + 1:
        return memory(scripts[1].data() + PAGE_SIZE * (pg - PAGE_SCRIPT_CAGE2));
    case PAGE_RESULT_CAGE1:
    case PAGE_RESULT_CAGE1 + 1:
    case PAGE_RESULT_CAGE2:
    case PAGE_RESULT_CAGE2 + 1: {
        uint32_t cage = pg >= PAGE_RESULT_CAGE1 ? 0 : 1;
        uint8_t first = cage == 0 ? PAGE_RESULT_CAGE1 : PAGE_RESULT_CAGE2;
        if (write || results_nack)
            return -1;
        if (pg == first && at == 0)
            run_script(cage);
        return memory(results[cage].data() + PAGE_SIZE * (pg - first));
    }
    case PAGE_I2C:
    case PAGE_MDIO_CAGE1:
    case PAGE_MDIO_CAGE2:
    case PAGE_EEPROM_MASTER:
        break;
    default:
        if (pg != eeprom.regs[EE_DATA_PAGE])
            return -1;
        if (eeprom.short_data > 0 && len > 0) {
            eeprom.short_data--;
            len--;
        }
        return memory(eeprom.data.data());
    }
    // Master registers, one byte at a time in order.
    for (uint32_t i = 0; i < len; i++) {
        uint32_t reg = at + i;
        if (pg == PAGE_I2C) {
            if (write) {
                i2c_regs[reg] = buf[i];
                if (reg == I2C_CMD) {
                    if (buf[i] == I2C_REQUEST)
                        i2c.request();
                    else if (buf[i] == I2C_GO)
                        i2c_go();
                    else if (buf[i] == 0)
                        i2c.release();
                    else if (buf[i] == I2C_GIVE_UP)
                        i2c.requested = i2c.granted = false;
                }
            } else {
                buf[i] = reg == I2C_CMD ? i2c.status() : i2c_regs[reg];
            }
            continue;
        }
        if (pg == PAGE_EEPROM_MASTER) {
            if (write && reg != EE_DATA_PAGE) {
                eeprom.regs[reg] = buf[i];
                if (reg == EE_CMD)
                    eeprom_command(buf[i]);
            } else if (!write) {
                buf[i] = reg == EE_CMD ? eeprom_status() : eeprom.regs[reg];
            }
            continue;
        }
        uint32_t cage = pg == PAGE_MDIO_CAGE1 ? 0 : 1;
        if (write) {
            mdio_regs[cage][reg] = buf[i];
            if (reg == MDIO_CMD)
                mdio_command(cage, buf[i]);
        } else {
            buf[i] = reg == MDIO_CMD ? mdio[cage].status() : mdio_regs[cage][reg];
        }
    }
    return static_cast<int>(len);
}

sim_qsfp40_block *sim_qsfp40_of(uint32_t slot)
{
    return sim_named_device<sim_qsfp40_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_qsfp_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_qsfp>(d);
}
