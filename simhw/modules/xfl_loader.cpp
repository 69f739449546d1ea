// The xfl loader model, written from what the loader does for its driver:
// the register map, page writes checked against their sum, SPI-NOR rules
// for the serial variant (program, erase and write-status need the write
// enable latch, which they and write-disable clear; block protection and
// an address past the last sector refuse erase and program with the error
// bit; a program runs from the byte address to the page's end), and a NOR
// flash (erase sets 0xFF, program ANDs bits).  A power cut leaves the flash as it is and the loader silent.
#include "simhw/modules/xfl_loader.h"
#include "simhw/modules/catalogue.h"
#include "libhearth/clock.h"

#include <algorithm>
#include <numeric>

namespace {

// Registers, as the loader has them.
constexpr uint32_t XFLM_ID = 11;
constexpr uint32_t XFLM_ID2 = 64;
constexpr uint32_t XFLM_ID3 = 65;
constexpr uint32_t XFLM_CTRL = 195;
constexpr uint32_t XFLM_SUM = 199;
constexpr uint32_t XFLM_BYTE = 200;
constexpr uint32_t XFLM_PAGE = 201;
constexpr uint32_t XFLM_SECTOR = 202;
constexpr uint32_t XFLM_DATA = 204;
constexpr uint32_t XFLM_ERR_A = 205;
constexpr uint32_t XFLM_ERR_B = 206;
constexpr uint32_t XFLM_STATUS = 207;

constexpr uint8_t XFLM_ID_PARALLEL = 0xFD;
constexpr uint8_t XFLM_ID_SERIAL = 0x02;
constexpr uint8_t XFLM_CTRL_BUSY = 0x0B;       // operation running, page buffer busy
constexpr uint8_t XFLM_CTRL_DATA_READY = 0x10;
constexpr uint8_t XFLM_CMD_ERASE = 0x42;
constexpr uint8_t XFLM_CMD_READ = 0x44;
constexpr uint8_t XFLM_STATUS_ACK = 0x01;
constexpr uint8_t XFLM_STATUS_RELOAD = 0x20;
constexpr uint8_t XFLM_ERR_A_WRITE = 0x04;     // writing to flash
constexpr uint8_t XFLM_ERR_B_SUM = 0x02;       // page sum wrong
constexpr uint8_t XFLM_ERR_B_PROG = 0x10;      // reload failed

// The serial variant.
constexpr uint32_t SLM_HALF = 2;
constexpr uint32_t SLM_STATUS = 3;
constexpr uint32_t SLM_CMD = 4;
constexpr uint32_t SLM_FLASH_STATUS = 5;
constexpr uint32_t SLM_WRITE_STATUS = 6;
constexpr uint32_t SLM_COUNT = 7;
constexpr uint32_t SLM_BYTE = 8;
constexpr uint32_t SLM_PAGE = 9;
constexpr uint32_t SLM_SECTOR = 10;
constexpr uint32_t SLM_WINDOW = 128;
constexpr uint8_t SLM_ERROR = 0x01;
constexpr uint8_t SLM_LOAD_ERROR = 0x02;
constexpr uint8_t SLM_RELOAD = 0x80;
constexpr uint8_t SLM_WIP = 0x01;
constexpr uint8_t SLM_WEL = 0x02;
constexpr uint8_t SLM_BP_SHIFT = 2;
// The protection field sits in bits 2-4 of the flash status, so a written 0x0C means level 3.
constexpr uint8_t SLM_BP_BITS = 0x07;

constexpr uint8_t SPI_WREN = 0x06, SPI_WRDI = 0x04, SPI_WRSR = 0x01, SPI_RDSR = 0x05, SPI_READ = 0x03,
                  SPI_PP = 0x02, SPI_SE = 0xD8;

constexpr uint32_t XFLM_PAGE_SIZE = 256;
constexpr uint32_t XFLM_PAR_PAGE_DEV_CHASSIS = 0x59;
constexpr uint32_t XFLM_PAR_PAGE_DEV_SLOT = 0x58;
// Slots index these arrays directly: 1 to 16 are usable and entry 0 stays empty.
constexpr int XFLM_SEGMENTS = 17;

using loader_ptr = std::shared_ptr<sim_xfl_loader>;

// ---- flash operations -------------------------------------------------------------------

// Before an operation on a sector: false when the power goes first.
bool xflm_begin(sim_xfl_loader *l, uint32_t sector)
{
    // One-shot cut, armed by a sector number and off at -1. It strikes before the flash is
    // touched, so the sector keeps its old contents.
    if (l->cut_sector >= 0 && static_cast<uint32_t>(l->cut_sector) == sector) {
        l->cut_sector = -1;
        l->powered = false;
        return false;
    }
    // A sector past the end gives false too, but the power stays on. This check keeps the callers'
    // at() inside the flash.
    return sector < l->sectors;
}

// Books a finished erase, program or write-status. Operations that were refused or cut before the
// start don't get here, so they neither count nor make the loader busy.
void xflm_end(sim_xfl_loader *l)
{
    l->ops++;
    l->busy = l->busy_reads;
    // ops has already been raised, so the keys of errors_at count from 1: key 1 sets its error
    // bits after the first operation.
    auto e = l->errors_at.find(l->ops);
    if (e != l->errors_at.end())
        l->regs[e->second.first] |= e->second.second;
    // Counts finished operations, 0 being off. With 2, the second operation still changes the
    // flash and the power goes right after it.
    if (l->cut_after > 0 && --l->cut_after == 0)
        l->powered = false;
}

void xflm_erase(sim_xfl_loader *l, uint32_t sector)
{
    if (!xflm_begin(l, sector))
        return;
    std::fill_n(l->at(sector, 0), SIM_XFL_SECTOR, 0xFF);
    xflm_end(l);
}

// Programs bytes of one page: false when the power went first.
bool xflm_program(sim_xfl_loader *l, uint32_t sector, uint32_t page, uint32_t offset, const uint8_t *data,
                  uint32_t len)
{
    if (!xflm_begin(l, sector))
        return false;
    uint8_t *p = l->at(sector, page * XFLM_PAGE_SIZE);
    // Programming only clears bits: 0xF0 programmed with 0x3C leaves 0x30. Bytes beyond the page
    // are dropped, not wrapped: ten bytes at offset 250 write six.
    for (uint32_t i = 0; i < len && offset + i < XFLM_PAGE_SIZE; i++)
        p[offset + i] &= data[i];
    xflm_end(l);
    return true;
}

// Reloads end after a number of register reads.
void xflm_reload_tick(sim_xfl_loader *l)
{
    // Runs once for each register byte read, so a burst read counts several times. With
    // reload_left at 3, two reads return here and the third ends the reload; 0 means none is
    // running.
    if (l->reload_left == 0 || --l->reload_left > 0)
        return;
    if (l->type == SIM_XFL_PARALLEL) {
        l->regs[XFLM_STATUS] &= static_cast<uint8_t>(~XFLM_STATUS_RELOAD);
        // A failed reload leaves the second id at 0 after the reload bit has cleared, which is how
        // it differs from one still running.
        l->regs[XFLM_ID2] = l->reload_fails ? 0 : XFLM_ID_PARALLEL;
        if (l->reload_fails)
            l->regs[XFLM_ERR_B] |= XFLM_ERR_B_PROG;
    } else {
        l->regs[SLM_STATUS] &= static_cast<uint8_t>(~SLM_RELOAD);
        if (l->reload_fails)
            l->regs[SLM_STATUS] |= SLM_LOAD_ERROR;
    }
}

// ---- the parallel variant -------------------------------------------------------------

uint8_t xflm_par_read(sim_xfl_loader *l, uint32_t reg)
{
    switch (reg) {
    // The control register is put together from the model's state, not from regs. Each read uses
    // up one busy count: with busy at 2, two reads show busy and the third shows idle.
    case XFLM_CTRL: {
        uint8_t v = l->data_ready ? XFLM_CTRL_DATA_READY : 0;
        if (l->busy_forever || l->busy > 0)
            v |= XFLM_CTRL_BUSY;
        if (l->busy > 0)
            l->busy--;
        return v;
    }
    case XFLM_ID2:
        // The tick comes after the value is taken, so the read that ends the reload still returns
        // 0 and the next one shows the id.
        return l->reload_left ? 0 : l->regs[XFLM_ID2];
    default:
        return l->regs[reg];
    }
}

void xflm_par_command(sim_xfl_loader *l, uint8_t cmd)
{
    if (cmd == XFLM_CMD_ERASE) {
        xflm_erase(l, l->regs[XFLM_SECTOR]);
    } else if (cmd == XFLM_CMD_READ) {
        uint32_t sector = l->regs[XFLM_SECTOR];
        uint32_t offset = l->regs[XFLM_PAGE] * XFLM_PAGE_SIZE + l->regs[XFLM_BYTE];
        l->regs[XFLM_DATA] = sector < l->sectors ? *l->at(sector, offset) : 0xFF;
        // Compares the absolute flash address. The command itself succeeds; the failure appears
        // when register 204 is read, and lasts until a read command for another byte.
        l->read_fails = l->unreadable == static_cast<int64_t>(sector * SIM_XFL_SECTOR + offset);
        l->data_ready = true;
        if (l->read_us)
            clock_sleep_us(l->read_us);
        // The address steps on as one counter with carry, so successive read commands need no new
        // address: page 2, byte 0xFF moves to page 3, byte 0. The short-circuit keeps the higher
        // registers still until the lower one wraps to 0.
        if (++l->regs[XFLM_BYTE] == 0 && ++l->regs[XFLM_PAGE] == 0)
            l->regs[XFLM_SECTOR]++;
    }
}

void xflm_par_write(sim_xfl_loader *l, uint32_t reg, uint8_t v)
{
    switch (reg) {
    case XFLM_CTRL:
        xflm_par_command(l, v);
        break;
    case XFLM_ERR_A:
    case XFLM_ERR_B:
        // Writing ones clears: 0x02 written to register 206 removes the sum error and leaves a
        // reload error standing.
        l->regs[reg] &= static_cast<uint8_t>(~v);
        break;
    case XFLM_STATUS:
        if (v & XFLM_STATUS_ACK)
            l->regs[reg] &= static_cast<uint8_t>(~XFLM_STATUS_ACK);
        if ((v & XFLM_STATUS_RELOAD) && !l->reload_left) {
            l->regs[reg] |= XFLM_STATUS_RELOAD;
            // At least 1, since 0 means no reload: the tick would then never clear the reload bit.
            // A second request during a reload is ignored and doesn't restart the count.
            l->reload_left = std::max(l->reload_reads, 1);
        }
        break;
    case XFLM_ID:
    case XFLM_ID2:
    case XFLM_ID3:
        break;
    default:
        // Address, sum and the other plain registers are only stored; they take effect at the next
        // command or page write, so they must be set before it.
        l->regs[reg] = v;
    }
}

// A page write: programs the loaded page from the offset when the data's
// sum is the one announced in register 199.
int xflm_page_write(sim_xfl_loader *l, const sim_xfer &x, const uint8_t *in)
{
    if (x.offset < 0 || static_cast<uint32_t>(x.offset) >= XFLM_PAGE_SIZE)
        return -1;
    // The sum is kept modulo 256: 0xFF and 0x02 add up to 0x01.
    uint8_t sum = std::accumulate(in, in + x.len, uint8_t{0}, [](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(a + b);
    });
    uint32_t sector = l->regs[XFLM_SECTOR];
    if (sum != l->regs[XFLM_SUM]) {
        // The bus transfer still succeeds in full. The driver learns of the refusal from the error
        // register alone; the flash, the busy count and ops stay as they were.
        l->regs[XFLM_ERR_B] |= XFLM_ERR_B_SUM;
        return static_cast<int>(x.len);
    }
    if (l->fail_sector >= 0 && static_cast<uint32_t>(l->fail_sector) == sector) {
        l->regs[XFLM_ERR_A] |= XFLM_ERR_A_WRITE;
        return static_cast<int>(x.len);
    }
    // The result is dropped: if the power goes here, this transfer still reports its length and
    // the next one fails.
    xflm_program(l, sector, l->regs[XFLM_PAGE], static_cast<uint32_t>(x.offset), in, x.len);
    return static_cast<int>(x.len);
}

// ---- the serial variant -------------------------------------------------------------------

bool slm_protected(const sim_xfl_loader *l, uint32_t sector)
{
    if (l->bp == 0)
        return false;
    // Level n protects the top 2^(n-1) sectors: with 16 sectors, level 3 covers 12 to 15. The
    // minimum keeps the subtraction below from wrapping: with 14 sectors, level 5 asks for 16 and
    // protects all 14.
    uint32_t top = std::min<uint32_t>(l->sectors, 1u << (l->bp - 1));
    return sector >= l->sectors - top;
}

// A command that needs the write-enable latch: false (counted) without it,
// or when block protection refuses the sector (an error).
bool slm_may_write(sim_xfl_loader *l, uint32_t sector)
{
    if (!l->wel) {
        l->refused++;
        return false;
    }
    // The latch is spent before protection is checked, so a refused command also needs a new write
    // enable before the next try.
    l->wel = false;
    if (slm_protected(l, sector)) {
        l->regs[SLM_STATUS] |= SLM_ERROR;
        return false;
    }
    return true;
}

void slm_command(sim_xfl_loader *l, uint8_t cmd)
{
    uint32_t sector = l->regs[SLM_SECTOR], page = l->regs[SLM_PAGE];
    switch (cmd) {
    case SPI_WREN:
        l->wel = true;
        break;
    case SPI_WRDI:
        l->wel = false;
        break;
    // Register 5 is a snapshot that only this command refreshes, so a driver polling for idle must
    // send it each time. Each run uses up one busy count. Idle with the latch set and level 3
    // gives 0x0E.
    case SPI_RDSR: {
        bool busy = l->busy_forever || l->busy > 0;
        if (l->busy > 0)
            l->busy--;
        l->regs[SLM_FLASH_STATUS] =
            static_cast<uint8_t>((busy ? SLM_WIP : 0) | (l->wel ? SLM_WEL : 0) | l->bp << SLM_BP_SHIFT);
        break;
    }
    case SPI_WRSR:
        if (!l->wel) {
            l->refused++;
            break;
        }
        l->wel = false;
        l->bp = (l->regs[SLM_WRITE_STATUS] >> SLM_BP_SHIFT) & SLM_BP_BITS;
        // Write-status counts as an operation like erase and program: it makes the loader busy and
        // can trigger the faults set by operation number.
        xflm_end(l);
        break;
    case SPI_READ: {
        // The count register holds one byte, so 0 stands for a full 256.
        uint32_t count = l->regs[SLM_COUNT] ? l->regs[SLM_COUNT] : XFLM_PAGE_SIZE;
        uint32_t from = sector * SIM_XFL_SECTOR + page * XFLM_PAGE_SIZE + l->regs[SLM_BYTE];
        // The read runs on across page and sector borders; past the end of the flash the buffer
        // gets 0xFF.
        for (uint32_t i = 0; i < count; i++)
            l->page_buf[i] = from + i < l->flash.size() ? l->flash[from + i] : 0xFF;
        // One unreadable byte within the range spoils the whole buffer: window reads fail until a
        // read command whose range leaves that byte out.
        l->read_fails = l->unreadable >= from && l->unreadable < static_cast<int64_t>(from) + count;
        break;
    }
    case SPI_PP: {
        if (!slm_may_write(l, sector))
            break;
        if (sector >= l->sectors || (l->fail_sector >= 0 && static_cast<uint32_t>(l->fail_sector) == sector)) {
            l->regs[SLM_STATUS] |= SLM_ERROR;
            break;
        }
        // The program starts at the byte address and ends with the page:
        // page-buffer byte n goes to byte n of the page.
        uint32_t byte = l->regs[SLM_BYTE];
        // The count register plays no part here: everything from the byte address to the page's
        // end is programmed. Buffer bytes of 0xFF leave the flash unchanged, so a shorter program
        // has to be padded with them.
        xflm_program(l, sector, page, byte, l->page_buf + byte, XFLM_PAGE_SIZE - byte);
        break;
    }
    case SPI_SE:
        if (!slm_may_write(l, sector))
            break;
        // Reached only at protection level 0; at other levels slm_protected already refuses a
        // sector past the end, with the same error bit.
        if (sector >= l->sectors) {
            l->regs[SLM_STATUS] |= SLM_ERROR;
            break;
        }
        xflm_erase(l, sector);
        break;
    default:
        break;
    }
}

// Registers 128-255 are a window on one half of the page buffer, chosen by bit 0 of register 2:
// register 130 is buffer byte 2 with half 0 and byte 130 with half 1.
uint8_t slm_read(sim_xfl_loader *l, uint32_t reg)
{
    if (reg >= SLM_WINDOW)
        return l->page_buf[(l->regs[SLM_HALF] & 1) * SLM_WINDOW + reg - SLM_WINDOW];
    return l->regs[reg];
}

void slm_write(sim_xfl_loader *l, uint32_t reg, uint8_t v)
{
    if (reg >= SLM_WINDOW) {
        l->page_buf[(l->regs[SLM_HALF] & 1) * SLM_WINDOW + reg - SLM_WINDOW] = v;
        return;
    }
    switch (reg) {
    case SLM_STATUS:
        // Ones clear the two error bits. A single write of 0x83 therefore clears both and starts a
        // reload.
        l->regs[reg] &= static_cast<uint8_t>(~(v & (SLM_ERROR | SLM_LOAD_ERROR)));
        if ((v & SLM_RELOAD) && !l->reload_left) {
            l->regs[reg] |= SLM_RELOAD;
            l->reload_left = std::max(l->reload_reads, 1);
        }
        break;
    case SLM_CMD:
        slm_command(l, v);
        break;
    case XFLM_ID:
    case SLM_FLASH_STATUS:
        break;
    default:
        l->regs[reg] = v;
    }
}

// ---- the devices -------------------------------------------------------------------------

struct sim_xfl_regs : sim_device {
    loader_ptr l;
    explicit sim_xfl_regs(loader_ptr p) : l(std::move(p)) {}

    int read(const sim_xfer &x, uint8_t *out) override
    {
        if (!l->powered || x.offset < 0)
            return -1;
        // The data of an unreadable byte never reaches the bus.
        const uint32_t from = static_cast<uint32_t>(x.offset), to = from + x.len;
        // Parallel: the transfer covers register 204, so five bytes from 200 do and four don't.
        // Serial: it reaches into the window. The test precedes the loop, so a failed transfer
        // uses up no busy or reload counts.
        const bool data = l->type == SIM_XFL_PARALLEL ? from <= XFLM_DATA && to > XFLM_DATA : to > SLM_WINDOW;
        if (l->read_fails && data)
            return -1;
        for (uint32_t i = 0; i < x.len; i++) {
            // Register numbers wrap at 256: two bytes from 255 read 255 and then 0.
            uint32_t reg = (static_cast<uint32_t>(x.offset) + i) & 0xFF;
            out[i] = l->type == SIM_XFL_PARALLEL ? xflm_par_read(l.get(), reg) : slm_read(l.get(), reg);
            xflm_reload_tick(l.get());
        }
        return static_cast<int>(x.len);
    }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        if (!l->powered || x.offset < 0)
            return -1;
        // Bytes take effect in order, so a burst that crosses the command register runs the
        // command before the address registers above it are written. If the command cuts the
        // power, the remaining bytes are dropped but the full length is reported.
        for (uint32_t i = 0; i < x.len && l->powered; i++) {
            uint32_t reg = (static_cast<uint32_t>(x.offset) + i) & 0xFF;
            if (l->type == SIM_XFL_PARALLEL)
                xflm_par_write(l.get(), reg, in[i]);
            else
                slm_write(l.get(), reg, in[i]);
        }
        return static_cast<int>(x.len);
    }
};

// The parallel loader's page device, write only. It shares the loader with the register device,
// which must have received sector, page and sum before the data arrives here.
struct sim_xfl_page : sim_device {
    loader_ptr l;
    explicit sim_xfl_page(loader_ptr p) : l(std::move(p)) {}

    int read(const sim_xfer &, uint8_t *) override { return -1; }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        if (!l->powered)
            return -1;
        return xflm_page_write(l.get(), x, in);
    }
};

// The flash itself as a named memory of the control channel: it answers no
// transfer, so only tests see it.
struct sim_xfl_flash : sim_device {
    loader_ptr l;
    explicit sim_xfl_flash(loader_ptr p) : l(std::move(p)) {}

    int read(const sim_xfer &, uint8_t *) override { return -1; }
    int write(const sim_xfer &, const uint8_t *) override { return -1; }
    // Hands out the live flash, not a copy: changes made through it skip the latch, protection and
    // AND rules.
    std::vector<uint8_t> *stored(void) override { return &l->flash; }
};

// Weak pointers, so these globals keep neither the switch nor a loader alive; once the owners let
// go, lookups find nothing stale.
std::weak_ptr<sim_mux_select> segment_switch;
std::weak_ptr<sim_xfl_loader> slot_loaders[XFLM_SEGMENTS];

struct sim_xfl_module : sim_module {
    loader_ptr loader;
    explicit sim_xfl_module(loader_ptr l) : loader(std::move(l)) {}

    void place(void) override
    {
        if (slot == 0 || slot >= XFLM_SEGMENTS)
            return;
        sim_xfl_place(sim_xfl_segment(slot), loader, slot);
    }
};

}  // namespace

sim_xfl_loader::sim_xfl_loader(uint32_t t, bool c) : type(t), chassis(c)
{
    // The chassis flag changes the size of the serial variant only; a parallel loader has 32
    // sectors either way.
    sectors = type == SIM_XFL_PARALLEL ? 32 : chassis ? 14 : 16;
    flash.assign(static_cast<size_t>(sectors) * SIM_XFL_SECTOR, 0xFF);
    power_on();
}

// The serial variant takes its page data through the register window, so it has no page device and
// gives the register address.
uint32_t sim_xfl_loader::page_addr(void) const
{
    if (type == SIM_XFL_SERIAL)
        return reg_addr();
    return chassis ? XFLM_PAR_PAGE_DEV_CHASSIS : XFLM_PAR_PAGE_DEV_SLOT;
}

std::vector<uint8_t> sim_xfl_loader::bytes(uint32_t sector, uint32_t offset, uint32_t len) const
{
    auto from = flash.begin() + sector * SIM_XFL_SECTOR + offset;
    return std::vector<uint8_t>(from, from + len);
}

// Overwrites directly, without NOR rules, busy time or operation count. The range must lie within
// the flash.
void sim_xfl_loader::set_bytes(uint32_t sector, uint32_t offset, const std::vector<uint8_t> &b)
{
    std::copy(b.begin(), b.end(), at(sector, offset));
}

// Also ends a power cut. Registers, page buffer, latch and any running reload start afresh, while
// the flash and the protection level bp are kept.
void sim_xfl_loader::power_on(void)
{
    std::fill(std::begin(regs), std::end(regs), 0);
    std::fill(std::begin(page_buf), std::end(page_buf), 0xFF);
    if (type == SIM_XFL_PARALLEL) {
        regs[XFLM_ID] = regs[XFLM_ID2] = regs[XFLM_ID3] = XFLM_ID_PARALLEL;
    } else {
        regs[XFLM_ID] = XFLM_ID_SERIAL;
    }
    data_ready = false;
    busy = 0;
    reload_left = 0;
    wel = false;
    powered = true;
}

std::shared_ptr<sim_xfl_loader> sim_xfl_loader_new(uint32_t type, bool chassis)
{
    return std::make_shared<sim_xfl_loader>(type, chassis);
}

void sim_xfl_place(sim_bus *bus, const std::shared_ptr<sim_xfl_loader> &l, uint32_t slot,
                   std::function<bool()> selected)
{
    sim_place(bus, l->reg_addr(), {std::make_shared<sim_xfl_regs>(l), "xfl", slot, selected});
    if (l->type == SIM_XFL_PARALLEL)
        sim_place(bus, l->page_addr(), {std::make_shared<sim_xfl_page>(l), "xfl-page", slot, selected});
    // Shares the register address, but its selector is always false, so it never competes with the
    // register device for a transfer.
    sim_place(bus, l->reg_addr(), {std::make_shared<sim_xfl_flash>(l), "xfl-flash", slot, [] { return false; }});
    if (slot >= 1 && slot < XFLM_SEGMENTS)
        slot_loaders[slot] = l;
}

// The first call creates the switch and places it on the backplane; later calls share it while it
// lives. After it is gone, the next call builds a new one.
sim_bus *sim_xfl_segment(uint32_t n)
{
    auto sw = segment_switch.lock();
    if (!sw) {
        sw = std::make_shared<sim_mux_select>(XFLM_SEGMENTS, SIM_XFL_SEGMENT_ON);
        sim_place(sim_target(TARGET_BACKPLANE), SIM_XFL_SWITCH, {sw, "xfl-segments", 0, {}});
        segment_switch = sw;
    }
    return sw->channel(static_cast<int>(n));
}

// Null for a slot out of range, one without a loader, or one whose loader has been destroyed.
std::shared_ptr<sim_xfl_loader> sim_xfl_of_slot(uint32_t slot)
{
    return slot < XFLM_SEGMENTS ? slot_loaders[slot].lock() : nullptr;
}

std::unique_ptr<sim_module> sim_xfl_loader_create(const sim_module_desc &d)
{
    uint32_t type = d.params.at("serial") ? SIM_XFL_SERIAL : SIM_XFL_PARALLEL;
    // Loaders made here are never the chassis kind: a serial one gets 16 sectors, a parallel one
    // its page device at 0x58.
    return std::make_unique<sim_xfl_module>(sim_xfl_loader_new(type, false));
}
