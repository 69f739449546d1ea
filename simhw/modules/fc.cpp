// Model of the Fibre Channel card ("fc"), placed as the slot's module at
// 0x20 + slot - 1.  Its loader FPGA is this model's own reading of what
// the daemon writes and expects back:
//   - register 64 reads 0xFE while the main FPGA runs (and answers the
//     backplane's identity command 0x40); setting register 0
//     bit 1 starts the loader (0xFD); setting register 207 bit 5 reloads
//     the main FPGA, which answers 0xFE again after `reload_reads` reads
//     of register 64;
//   - register 195 takes a command in its low four bits: 1 erases the
//     sector of register 202, 2 enables the next erase or chunk write, 6
//     loads the chunk at the address of registers 200-202 into the window
//     (bit 6 then reads 1); register 196 shows the command's bit for
//     `cmd_busy_reads` reads after it is sent, register 204 bit 0 the flash
//     busy for `flash_busy_reads` reads after an erase or a chunk program;
//   - a chunk written through the window at 0x58 (while register 0 bit 0
//     is set) is programmed at the address, NOR rules, when its sum equals
//     register 199 (else 207 bit 0), and the address moves to the next page;
//   - registers 205 and 206 clear the bits written back to them; 210 holds
//     the straps (bit 1: the parallel flash of 32 sectors, else 16).
// The loader as rigsh's slot loader tool sees it adds: the version in 254
// and, above 50, the flash regions in 128-130 + 3i; the ID EEPROM at 0x54
// while register 3 is 1; command 0 erases the whole flash, 3 withdraws the
// write enable, 4 and 5 do nothing; 197 bit 2 leaves the loader; a reload
// may keep the loader answering for `takeover_reads` more reads of the card.
// Faults: the watchdog bit or chosen error bits on a chosen chunk write, a
// hang after a chosen chunk (195 bit 5 stuck until 209 gets 3, then 7),
// pages programmed without their sum checked,
// 195 bit 7 stuck, a reload ending in a load error or never handing over,
// and a power cut at the first access after flash operation N (the card
// then NACKs everything).
#include "simhw/modules/fc.h"

#include "simhw/modules/catalogue.h"

#include "libhearth/clock.h"

#include <algorithm>

namespace {

constexpr uint32_t REG_CTRL = 0;
constexpr uint32_t REG_EEPROM_GATE = 3;
constexpr uint32_t REG_REGIONS = 128;
constexpr uint32_t REG_LEAVE = 197;
constexpr uint8_t LEAVE_LOADER = 0x04;
constexpr uint32_t REG_HANG = 209;
constexpr uint8_t WRITING = 0x20, INIT = 0x80;
constexpr uint8_t CTRL2_NO_DONE = 0x80;
constexpr uint8_t CMD_ERASE_CHIP = 0, CMD_WRITE_DISABLE = 3;
constexpr uint32_t EEPROM = 0x54;
constexpr uint8_t CTRL_PEM = 0x01, CTRL_TO_LOADER = 0x02;
constexpr uint32_t REG_ID = 64;
constexpr uint8_t CMD_IDC = 0x40;  // the backplane's identity command
constexpr uint8_t ID_MAIN = 0xFE, ID_LOADER = 0xFD;
constexpr uint32_t REG_FLASH_CTRL = 195;
constexpr uint8_t READ_READY = 0x40;
constexpr uint32_t REG_CMD_STATUS = 196;
constexpr uint32_t REG_SUM = 199;
constexpr uint32_t REG_BYTE = 200, REG_PAGE = 201, REG_SECTOR = 202;
constexpr uint32_t REG_FLASH_STATUS = 204;
constexpr uint8_t FLASH_BUSY = 0x01;
constexpr uint8_t CMD_BITS = 8;  // commands whose bit register 196 can show
constexpr uint32_t REG_ERR1 = 205, REG_ERR2 = 206;
constexpr uint8_t ERR2_WATCHDOG = 0x80;
constexpr uint32_t REG_CTRL2 = 207;
constexpr uint8_t CTRL2_SUM_BAD = 0x01, CTRL2_RELOAD = 0x20;
constexpr uint32_t REG_STRAPS = 210;
constexpr uint8_t STRAP_PARALLEL = 0x02;
constexpr uint32_t REG_SLOT = 253, REG_PRODUCT = 254, REG_REVISION = 255;
constexpr uint8_t REVISION = 0x03;

constexpr uint8_t CMD_ERASE = 1, CMD_WRITE_ENABLE = 2, CMD_READ = 6;
constexpr uint32_t WINDOW = 0x58;
constexpr uint32_t PAGE = 256;
constexpr uint32_t SECTOR = 65536;
constexpr uint8_t ERASED = 0xFF;

struct sim_fc_window : sim_device {
    std::weak_ptr<sim_fc_card> card;

    int read(const sim_xfer &x, uint8_t *out) override
    {
        auto c = card.lock();
        if (!c || !c->window_open() || x.len > PAGE || c->window_fails)
            return -1;
        for (uint32_t i = 0; i < x.len; i++)
            out[i] = i < c->window.size() ? c->window[i] : ERASED;
        return static_cast<int>(x.len);
    }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        auto c = card.lock();
        if (!c || !c->window_open() || x.len > PAGE)
            return -1;
        return c->write_chunk(in, x.len);
    }
};

// The identification EEPROM the loader switches onto the bus.
struct sim_fc_eeprom : sim_device {
    std::weak_ptr<sim_fc_card> card;

    int read(const sim_xfer &x, uint8_t *out) override
    {
        auto c = card.lock();
        if (!c || !sim_span_inside(x.offset, x.len, c->id_eeprom.size()))
            return -1;
        std::copy_n(c->id_eeprom.begin() + x.offset, x.len, out);
        return static_cast<int>(x.len);
    }

    int write(const sim_xfer &, const uint8_t *) override { return -1; }
};

struct sim_fc : sim_module {
    sim_module_desc desc;

    explicit sim_fc(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto card = std::make_shared<sim_fc_card>(static_cast<uint8_t>(desc.params.at("straps")),
                                                  desc.params.at("reload_reads"));
        card->regs[REG_SLOT] = static_cast<uint8_t>(slot - 1);
        card->in_loader = desc.params.at("in_loader") != 0;
        card->cmd_busy_reads = static_cast<int>(desc.params.at("cmd_busy_reads"));
        card->flash_busy_reads = static_cast<int>(desc.params.at("flash_busy_reads"));
        card->version = static_cast<uint8_t>(desc.params.at("version"));
        card->regions = static_cast<uint8_t>(desc.params.at("regions"));
        card->units = static_cast<uint8_t>(desc.params.at("units"));
        card->erase_busy_reads = static_cast<int>(desc.params.at("erase_busy_reads"));
        card->write_busy_reads = static_cast<int>(desc.params.at("write_busy_reads"));
        card->takeover_reads = desc.params.at("takeover_reads");
        card->id_eeprom = desc.eeprom;
        if (card->id_eeprom.size() < 256) {
            // The board id: its low byte first, its high bits in byte 4.
            card->id_eeprom.resize(256, 0xFF);
            card->id_eeprom[0] = static_cast<uint8_t>(desc.board_id);
            card->id_eeprom[4] = static_cast<uint8_t>((desc.board_id >> 8) & 0x7F);
        }
        sim_place(sim_target(TARGET_BACKPLANE), sim_slot_controller(slot), {card, "controller", slot, {}});
        auto window = std::make_shared<sim_fc_window>();
        window->card = card;
        sim_place(sim_target(TARGET_BACKPLANE), WINDOW, {window, "loader", slot, [card] { return card->window_open(); }});
        sim_fc_place_eeprom(card, slot, [] { return true; });
    }
};

}  // namespace

sim_fc_card::sim_fc_card(uint8_t straps, uint32_t reloads)
    : flash(((straps & STRAP_PARALLEL) ? 32u : 16u) * SECTOR, ERASED), reload_reads(reloads)
{
    regs[REG_STRAPS] = straps;
    regs[REG_REVISION] = REVISION;
}

bool sim_fc_card::window_open(void) const
{
    return powered && (regs[REG_CTRL] & CTRL_PEM);
}

uint32_t sim_fc_card::address(void) const
{
    return regs[REG_SECTOR] * SECTOR + regs[REG_PAGE] * PAGE + regs[REG_BYTE];
}

void sim_fc_card::advance(void)
{
    regs[REG_PAGE] = static_cast<uint8_t>(regs[REG_PAGE] + 1);
    if (regs[REG_PAGE] == 0)
        regs[REG_SECTOR] = static_cast<uint8_t>((regs[REG_SECTOR] + 1) % (flash.size() / SECTOR));
}

int sim_fc_card::write_chunk(const uint8_t *in, uint32_t len)
{
    if (cut_after >= 0 && flash_ops >= cut_after) {
        powered = false;
        return -1;
    }
    chunk_writes++;
    if (chunk_writes == watchdog_at_chunk) {
        regs[REG_ERR2] |= ERR2_WATCHDOG;
        return static_cast<int>(len);
    }
    if (chunk_writes == error_at_chunk) {
        regs[REG_ERR1] |= error_err1;
        regs[REG_ERR2] |= error_err2;
        return static_cast<int>(len);
    }
    if (!write_enabled)
        return static_cast<int>(len);
    write_enabled = false;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < len; i++)
        sum = static_cast<uint8_t>(sum + in[i]);
    if (sum != regs[REG_SUM] && !sum_unchecked) {
        regs[REG_CTRL2] |= CTRL2_SUM_BAD;
        return static_cast<int>(len);
    }
    uint32_t at = address();
    for (uint32_t i = 0; i < len && at + i < flash.size(); i++)
        flash[at + i] &= in[i];
    flash_ops++;
    flash_busy_left = flash_busy_reads;
    write_busy_left = write_busy_reads;
    if (chunk_writes == hang_after_chunk)
        hung = true;
    advance();
    if (chunk_hook)
        chunk_hook(chunk_writes);
    return static_cast<int>(len);
}

int sim_fc_card::read(const sim_xfer &x, uint8_t *out)
{
    // The backplane's identity command: its register 64 after 0x40.
    if (powered && x.offset == -1 && idc_next) {
        idc_next = false;
        reload_step();
        for (uint32_t i = 0; i < x.len; i++)
            out[i] = i == 0 ? read_reg(REG_ID) : 0;
        return static_cast<int>(x.len);
    }
    // Without an offset a read starts at register 0.
    const int32_t at = x.offset == -1 ? 0 : x.offset;
    if (!powered || !sim_span_inside(at, x.len, regs.size()))
        return -1;
    if (tick_clock && clock_manual_running())
        clock_manual_advance(1000000);
    reload_step();
    for (uint32_t i = 0; i < x.len; i++)
        out[i] = read_reg(static_cast<uint32_t>(at) + i);
    return static_cast<int>(x.len);
}

int sim_fc_card::write(const sim_xfer &x, const uint8_t *in)
{
    if (powered && x.offset == -1 && x.len >= 1 && in[0] == CMD_IDC && (x.len == 1 || (x.len == 2 && in[1] == 0))) {
        idc_next = true;
        return static_cast<int>(x.len);
    }
    idc_next = false;
    if (!powered || !sim_span_inside(x.offset, x.len, regs.size()))
        return -1;
    if (cut_after >= 0 && flash_ops >= cut_after) {
        powered = false;
        return -1;
    }
    for (uint32_t i = 0; i < x.len; i++)
        write_reg(static_cast<uint32_t>(x.offset) + i, in[i]);
    return static_cast<int>(x.len);
}

namespace {

// One read of a busy indication: true while reads are left (-1: for ever).
bool fc_busy_read(int *left)
{
    if (*left == 0)
        return false;
    if (*left > 0)
        (*left)--;
    return true;
}

}  // namespace

void sim_fc_card::reload_step(void)
{
    if (reload_left && --reload_left == 0) {
        regs[REG_CTRL2] &= static_cast<uint8_t>(~CTRL2_RELOAD);
        if (load_error)
            regs[REG_CTRL2] |= CTRL2_NO_DONE;
        else if (!takeover_never && takeover_reads == 0)
            in_loader = false;
        else
            takeover_left = takeover_reads;
    } else if (takeover_left && !takeover_never && !load_error && --takeover_left == 0) {
        in_loader = false;
    }
}

uint8_t sim_fc_card::read_reg(uint32_t reg)
{
    switch (reg) {
    case REG_ID:
        return in_loader ? ID_LOADER : ID_MAIN;
    case REG_CMD_STATUS:
        return fc_busy_read(&cmd_busy_left) ? cmd_running : 0;
    case REG_FLASH_STATUS:
        return (cmd_busy_left != 0 || fc_busy_read(&flash_busy_left)) ? FLASH_BUSY : 0;
    case REG_FLASH_CTRL: {
        uint8_t v = regs[reg];
        if (hung || fc_busy_read(&write_busy_left))
            v |= WRITING;
        if (init_stuck)
            v |= INIT;
        return v;
    }
    case REG_PRODUCT:
        return version;
    case REG_REGIONS:
        return version > 50 ? regions : regs[reg];
    default:
        if (version > 50 && reg > REG_REGIONS && reg <= REG_REGIONS + 3u * regions) {
            uint32_t field = (reg - REG_REGIONS - 1) % 3;
            uint32_t sectors = static_cast<uint32_t>(flash.size() / SECTOR) / std::max<uint32_t>(regions, 1);
            return field == 0 ? static_cast<uint8_t>(sectors) : field == 1 ? units : regs[reg];
        }
        return regs[reg];
    }
}

void sim_fc_card::write_reg(uint32_t reg, uint8_t value)
{
    switch (reg) {
    case REG_CTRL:
        regs[reg] = value;
        if (value & CTRL_TO_LOADER)
            in_loader = true;
        return;
    case REG_FLASH_CTRL: {
        regs[reg] = static_cast<uint8_t>(value & 0x0F);
        uint8_t cmd = value & 0x0F;
        cmd_running = cmd < CMD_BITS ? static_cast<uint8_t>(1u << cmd) : 0;
        cmd_busy_left = (cmd == CMD_ERASE && erase_busy_reads) ? erase_busy_reads : cmd_busy_reads;
        if (cmd == CMD_WRITE_ENABLE) {
            write_enabled = true;
        } else if (cmd == CMD_WRITE_DISABLE) {
            write_enabled = false;
        } else if (cmd == CMD_ERASE_CHIP && write_enabled) {
            write_enabled = false;
            std::fill(flash.begin(), flash.end(), ERASED);
            flash_ops++;
            flash_busy_left = flash_busy_reads;
        } else if (cmd == CMD_ERASE && write_enabled) {
            write_enabled = false;
            uint32_t from = regs[REG_SECTOR] * SECTOR;
            if (from < flash.size()) {
                std::fill_n(flash.begin() + from, SECTOR, ERASED);
                flash_ops++;
                flash_busy_left = flash_busy_reads;
            }
        } else if (cmd == CMD_READ) {
            uint32_t at = address();
            window.assign(PAGE, ERASED);
            for (uint32_t i = 0; i < PAGE && at + i < flash.size(); i++)
                window[i] = flash[at + i];
            window_fails = at / SECTOR < 32 && (unreadable >> (at / SECTOR) & 1) != 0;
            regs[reg] |= READ_READY;
            advance();
        }
        return;
    }
    case REG_ERR1:
    case REG_ERR2:
        regs[reg] = static_cast<uint8_t>(regs[reg] & ~value);
        return;
    case REG_CTRL2:
        if (value & CTRL2_SUM_BAD)
            regs[reg] = static_cast<uint8_t>(regs[reg] & ~CTRL2_SUM_BAD);
        if (value & CTRL2_NO_DONE)
            regs[reg] = static_cast<uint8_t>(regs[reg] & ~CTRL2_NO_DONE);
        if ((value & CTRL2_RELOAD) && !(regs[reg] & CTRL2_RELOAD)) {
            regs[reg] |= CTRL2_RELOAD;
            reload_left = reload_reads;
        }
        return;
    case REG_LEAVE:
        if (value & LEAVE_LOADER)
            in_loader = false;
        return;
    case REG_HANG:
        regs[reg] = value;
        if (value == 3)
            hang_step = 3;
        else if (value == 7 && hang_step == 3)
            hung = false;
        else
            hang_step = 0;
        return;
    case REG_STRAPS:
    case REG_SLOT:
    case REG_PRODUCT:
    case REG_REVISION:
        return;  // the card's own
    default:
        regs[reg] = value;
    }
}

void sim_fc_place_eeprom(const std::shared_ptr<sim_fc_card> &card, uint32_t slot, std::function<bool()> running)
{
    auto eeprom = std::make_shared<sim_fc_eeprom>();
    eeprom->card = card;
    sim_place(sim_target(TARGET_BACKPLANE), EEPROM,
              {eeprom, "loader eeprom", slot,
               [card, running] { return card->powered && card->regs[REG_EEPROM_GATE] == 1 && running(); }});
}

sim_fc_card *sim_fc_of(uint32_t slot)
{
    return sim_named_device<sim_fc_card>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_fc_create(const sim_module_desc &d)
{
    return std::make_unique<sim_fc>(d);
}

std::vector<uint8_t> sim_fc_card::image_in_use(void) const
{
    constexpr size_t AREA_SUM = 10, START = 0, REAL_SIZE = 4;
    uint8_t sum = 0;
    for (size_t i = 0; i < AREA_SUM; i++)
        sum = static_cast<uint8_t>(sum + flash[i]);
    const size_t from = static_cast<size_t>(flash[START]) * SECTOR;
    const size_t size = static_cast<size_t>(flash[REAL_SIZE]) << 16 | flash[REAL_SIZE + 1] << 8 | flash[REAL_SIZE + 2];
    if (sum != flash[AREA_SUM] || from >= flash.size() || size > flash.size() - from)
        return {};
    const auto first = flash.begin() + static_cast<long>(from);
    return std::vector<uint8_t>(first, first + static_cast<long>(size));
}
