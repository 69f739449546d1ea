// Bench models of two module FPGAs with the paged memory window and a
// proxied bus master (see pem_bench.h).  No module of the chassis carries
// these masters in this form, so both are chosen by name only.
//
// fjw_ms, the MS master:
//   - 0xD6 device select (0xA1 read, 0xA0 write), 0xD7 byte address, 0xD8
//     byte count, as written;
//   - 0xD9 takes 0x80 request, 0x81 request and GO, 0 release; a read shows
//     bit 6 once granted, bit 1 while busy after a GO, and the error bits
//     3 (access) and 4 (device id) that a test sets;
//   - a granted GO moves the count of bytes at once between the device
//     (from the byte address) and the chosen page (at the same offset),
//     whether the window is open or not.
// lpv, the temperature master and the counters:
//   - 0xCB-0xCF as written; 0xD0 takes 0x40 request, 0x41 request and GO,
//     0 release; a read shows bit 7 once granted;
//   - a GO places [board, FPGA] temperature at offsets 0-1 of page 2;
//   - counter pages 0xD0-0xD3 (users) and 0xD4-0xD5 (transceivers) hold the
//     big-endian words a test sets.
// Faults: a master never grants; the MS master stays busy or shows error
// bits; window reads of chosen pages come back one byte short.
#include "simhw/modules/pem_bench.h"

#include "simhw/modules/catalogue.h"

namespace {

constexpr uint32_t REGS = 256;
constexpr uint8_t FLASH_STATUS = 0x24;
constexpr uint32_t LOADER_BUSY_POLLS = 1;

constexpr uint32_t MS_SELECT = 0xD6, MS_ADDRESS = 0xD7, MS_COUNT = 0xD8, MS_CONTROL = 0xD9;
constexpr uint8_t MS_READ = 0xA1, MS_WRITE = 0xA0;
constexpr uint8_t MS_REQUEST = 0x80, MS_GO = 0x81;
constexpr uint8_t MS_GRANT = 0x40, MS_BUSY = 0x02, MS_ERRORS = 0x18;

constexpr uint32_t TEMP_CONTROL = 0xD0;
constexpr uint8_t TEMP_REQUEST = 0x40, TEMP_GO = 0x41;
constexpr uint8_t TEMP_GRANT = 0x80;
constexpr uint8_t TEMP_PAGE = 2;

template <typename Block>
void place_with_window(uint32_t slot, const sim_module_desc &d, const std::shared_ptr<Block> &block)
{
    sim_s3an_place(slot, d, block);
    sim_pem_window_place(slot, block, std::shared_ptr<sim_pem_window>(block, &block->window));
}

struct sim_fjw_ms : sim_module {
    sim_module_desc desc;

    explicit sim_fjw_ms(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto block = std::make_shared<sim_fjw_ms_block>();
        block->ms.grant_reads = desc.params.at("grant_reads");
        block->ms.busy_reads = desc.params.at("busy_reads");
        place_with_window(slot, desc, block);
    }
};

struct sim_lpv : sim_module {
    sim_module_desc desc;

    explicit sim_lpv(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto block = std::make_shared<sim_lpv_block>();
        block->temp.grant_reads = desc.params.at("grant_reads");
        block->board_temp = static_cast<uint8_t>(desc.params.at("board"));
        block->fpga_temp = static_cast<uint8_t>(desc.params.at("fpga"));
        place_with_window(slot, desc, block);
    }
};

}  // namespace

void sim_pem_master::request(void)
{
    if (requested)
        return;
    requested = true;
    granted = false;
    grant_left = grant_reads;
}

void sim_pem_master::go(void)
{
    busy_left = busy_reads;
}

void sim_pem_master::release(void)
{
    requested = granted = false;
    grant_left = busy_left = 0;
}

bool sim_pem_master::read_granted(void)
{
    if (on_read)
        on_read();
    if (requested && !granted && !never_grant) {
        if (grant_left == 0)
            granted = true;
        else
            grant_left--;
    }
    return granted;
}

bool sim_pem_master::read_busy(void)
{
    if (busy_forever)
        return true;
    if (busy_left == 0)
        return false;
    busy_left--;
    return true;
}

sim_fjw_ms_block::sim_fjw_ms_block() : sim_s3an_block(FLASH_STATUS, false, LOADER_BUSY_POLLS)
{
    regs.resize(REGS, 0);
}

uint8_t sim_fjw_ms_block::read_reg(uint32_t reg)
{
    if (reg != MS_CONTROL)
        return sim_s3an_block::read_reg(reg);
    uint8_t v = errors & MS_ERRORS;
    if (ms.read_granted())
        v |= MS_GRANT;
    if (ms.read_busy())
        v |= MS_BUSY;
    return v;
}

void sim_fjw_ms_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg == SIM_PEM_REG_PAGE) {
        sim_s3an_block::write_reg(reg, value);
        regs[reg] = value;
        return;
    }
    if (reg != MS_CONTROL) {
        sim_s3an_block::write_reg(reg, value);
        return;
    }
    regs[reg] = value;
    if (value == 0) {
        ms.release();
        return;
    }
    if (value != MS_REQUEST && value != MS_GO)
        return;
    ms.request();
    if (value != MS_GO || !ms.granted)
        return;
    ms.go();
    uint8_t *page = window.page(regs[SIM_PEM_REG_PAGE]);
    uint8_t at = regs[MS_ADDRESS];
    for (uint32_t i = 0; i < regs[MS_COUNT]; i++, at++) {
        if (regs[MS_SELECT] == MS_READ)
            page[at] = device[at];
        else if (regs[MS_SELECT] == MS_WRITE)
            device[at] = page[at];
    }
}

sim_lpv_block::sim_lpv_block() : sim_s3an_block(FLASH_STATUS, false, LOADER_BUSY_POLLS)
{
    regs.resize(REGS, 0);
}

uint8_t sim_lpv_block::read_reg(uint32_t reg)
{
    if (reg != TEMP_CONTROL)
        return sim_s3an_block::read_reg(reg);
    uint8_t v = regs[reg] & static_cast<uint8_t>(~TEMP_GRANT);
    return temp.read_granted() ? static_cast<uint8_t>(v | TEMP_GRANT) : v;
}

void sim_lpv_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg == SIM_PEM_REG_PAGE) {
        sim_s3an_block::write_reg(reg, value);
        regs[reg] = value;
        return;
    }
    if (reg != TEMP_CONTROL) {
        sim_s3an_block::write_reg(reg, value);
        return;
    }
    regs[reg] = value;
    if (value == 0) {
        temp.release();
        return;
    }
    if (value != TEMP_REQUEST && value != TEMP_GO)
        return;
    temp.request();
    if (value == TEMP_GO && temp.granted) {
        uint8_t *page = window.page(TEMP_PAGE);
        page[0] = board_temp;
        page[1] = fpga_temp;
    }
}

sim_fjw_ms_block *sim_fjw_ms_of(uint32_t slot)
{
    return sim_named_device<sim_fjw_ms_block>("slot " + std::to_string(slot) + "/controller");
}

sim_lpv_block *sim_lpv_of(uint32_t slot)
{
    return sim_named_device<sim_lpv_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_fjw_ms_create(const sim_module_desc &d)
{
    return std::make_unique<sim_fjw_ms>(d);
}

std::unique_ptr<sim_module> sim_lpv_create(const sim_module_desc &d)
{
    return std::make_unique<sim_lpv>(d);
}
