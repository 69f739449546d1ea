// Model of a module with a serial-configuration-flash FPGA and its loader
// ("altera").  The asbt register block at the slot's address gains the
// loader's registers; the data window at 0x58 answers while register 0
// holds 1 (the loader enabled) and register 5 holds 0x70.
//
// The loader's working is this model's own reading of what the daemon
// writes and expects back:
//   - register 129 reads flash type 8; 188-191 the control page offset,
//     0x007F0100, most significant byte first;
//   - COMMAND (138) 0, 1, 2 put identification bytes into 144, 145, 143;
//     4 erases the 64 KiB sector at the offset of 132-135; 5 reads the
//     page there into the window; 6 programs the window's page there when
//     its sum equals register 140 (141 bit 0 set, 142 the loader's sum),
//     NOR rules: a write can only clear bits;
//   - writing 0x0F to CONTROL (139) runs the command; CONTROL then reads
//     bit 0 for `busy_polls` reads;
//   - register 62: the two-byte reboot code restarts the FPGA (counted);
//   - the plain model has 256 registers: 143-145 hold identification bytes
//     from the start, 151-161 the loader's debug bytes (152 and 153 all
//     ones with "msel": the MSEL pins read wrong), 254 and 255 the FPGA
//     version ("version" is 255: a nibble 0xF marks a testing build), and
//     a reboot keeps 254 silent for "boot_reads" reads (see altera.h).
// Faults: sum mismatches on chosen page writes, CONTROL busy for ever, the
// access-busy bit, a power cut at the first command after flash operation
// N or after the FAT sector's erase (the module then NACKs everything).
#include "simhw/modules/altera.h"

#include "simhw/modules/catalogue.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

namespace {

constexpr uint32_t REG_ENABLE = 0;
constexpr uint8_t LOADER_ENABLED = 1;
constexpr uint32_t REG_WINDOW_SELECT = 5;
constexpr uint8_t WINDOW_SELECTED = 0x70;
constexpr uint32_t REG_REBOOT = 62;
constexpr uint8_t REBOOT_CODE[2] = {0xDE, 0xAD};
constexpr uint32_t REG_FLASH_TYPE = 129;
constexpr uint8_t FLASH_TYPE = 8;
constexpr uint32_t REG_OFFSET = 132;
constexpr uint32_t REG_COMMAND = 138;
constexpr uint32_t REG_CONTROL = 139;
constexpr uint8_t CONTROL_RUN = 0x0F;
constexpr uint8_t CONTROL_ACCESS = 0x01;
constexpr uint8_t CONTROL_BUSY = 0x02;
constexpr uint8_t CONTROL_ERASE_ERROR = 0x04;
constexpr uint8_t CONTROL_WRITE_ERROR = 0x08;
constexpr uint32_t REG_HOST_SUM = 140;
constexpr uint32_t REG_PAGE_OK = 141;
constexpr uint32_t REG_LOADER_SUM = 142;
constexpr uint32_t REG_FLASH_STATUS = 143, REG_SILICON_ID = 144, REG_ID = 145;
constexpr uint32_t REG_CONTROL_OFFSET = 188;
constexpr uint32_t CONTROL_OFFSET = 0x007F0100;
constexpr uint32_t LOADER_REGS = 192;
constexpr uint32_t FPGA_REGS = 256;
constexpr uint32_t REG_DEBUG = 151;
constexpr uint8_t DEBUG_BYTES[11] = {0x80, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint32_t REG_MSEL = 152, REG_MSEL2 = 153;
constexpr uint8_t MSEL_WRONG = 0x7F, MSEL2_WRONG = 0x1F;
constexpr uint32_t REG_VERSION_LOW = 254, REG_VERSION_HIGH = 255;
constexpr int IMAGE_SECTORS = 31;
constexpr int IMAGES = 4;
constexpr uint32_t FAT_ENTRY = 8;
constexpr size_t META_BYTES = 45, META_VERSION_LEN = 7;
constexpr int CONTROL_SUM_AT = 10;

constexpr uint8_t CMD_SILICON_ID = 0, CMD_ID = 1, CMD_STATUS = 2, CMD_ERASE = 4, CMD_READ = 5, CMD_WRITE = 6;
constexpr uint8_t SILICON_ID = 0x16, ID = 0x20, FLASH_STATUS = 0x00;

constexpr uint32_t WINDOW = 0x58;
constexpr uint32_t PAGE = 256;
constexpr uint32_t SECTOR = 65536;
constexpr uint32_t FLASH_BYTES = 8 * 1024 * 1024;
constexpr uint8_t ERASED = 0xFF;

struct sim_altera_window : sim_device {
    std::weak_ptr<sim_altera_block> block;

    int read(const sim_xfer &x, uint8_t *out) override
    {
        auto b = block.lock();
        if (!b || !b->window_open() || x.len > PAGE)
            return -1;
        for (uint32_t i = 0; i < x.len; i++)
            out[i] = i < b->window.size() ? b->window[i] : ERASED;
        return static_cast<int>(x.len);
    }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        auto b = block.lock();
        if (!b || !b->window_open() || x.len > PAGE)
            return -1;
        b->window.assign(in, in + x.len);
        return static_cast<int>(x.len);
    }
};

struct sim_altera : sim_module {
    sim_module_desc desc;

    explicit sim_altera(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto param = [this](const char *name, uint32_t absent) {
            return desc.params.count(name) ? desc.params.at(name) : absent;
        };
        auto block = std::make_shared<sim_altera_block>(desc.params.at("busy_polls"));
        std::vector<uint8_t> &r = block->regs;
        r.resize(FPGA_REGS, 0);
        block->fpga = true;
        block->boot_reads = param("boot_reads", 3);
        r[REG_FLASH_STATUS] = FLASH_STATUS;
        r[REG_SILICON_ID] = SILICON_ID;
        r[REG_ID] = ID;
        std::copy(std::begin(DEBUG_BYTES), std::end(DEBUG_BYTES), r.begin() + REG_DEBUG);
        if (param("msel", 0)) {
            r[REG_MSEL] = MSEL_WRONG;
            r[REG_MSEL2] = MSEL2_WRONG;
        }
        r[REG_VERSION_HIGH] = static_cast<uint8_t>(param("version", 0x12));
        r[REG_VERSION_LOW] = static_cast<uint8_t>(block->image_version[0]);
        sim_altera_place(slot, desc, block);
    }
};

}  // namespace

void sim_altera_place(uint32_t slot, const sim_module_desc &d, std::shared_ptr<sim_altera_block> block)
{
    sim_asbt_place(slot, d, block);
    auto window = std::make_shared<sim_altera_window>();
    window->block = block;
    sim_place(sim_target(TARGET_BACKPLANE), WINDOW, {window, "loader", slot, [block] { return block->window_open(); }});
}

sim_altera_block::sim_altera_block(uint32_t polls)
    : sim_asbt_block(LOADER_REGS), flash(FLASH_BYTES, ERASED), busy_polls(polls)
{
    regs[REG_FLASH_TYPE] = FLASH_TYPE;
    for (int i = 0; i < 4; i++)
        regs[REG_CONTROL_OFFSET + i] = static_cast<uint8_t>(CONTROL_OFFSET >> (24 - 8 * i));
}

bool sim_altera_block::window_open(void) const
{
    return powered && regs[REG_ENABLE] == LOADER_ENABLED && regs[REG_WINDOW_SELECT] == WINDOW_SELECTED;
}

uint32_t sim_altera_block::control_offset(void) const
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = v << 8 | regs[REG_CONTROL_OFFSET + i];
    return v;
}

int sim_altera_block::write(const sim_xfer &x, const uint8_t *in)
{
    if (powered && x.offset == static_cast<int32_t>(REG_REBOOT) && x.len == sizeof REBOOT_CODE &&
        std::equal(in, in + x.len, REBOOT_CODE)) {
        int rc = sim_asbt_block::write(x, in);
        boot();
        return rc;
    }
    return sim_asbt_block::write(x, in);
}

int sim_altera_block::read(const sim_xfer &x, uint8_t *out)
{
    bool version = x.offset >= 0 && static_cast<uint64_t>(x.offset) <= REG_VERSION_LOW &&
                   static_cast<uint64_t>(x.offset) + x.len > REG_VERSION_LOW;
    if (fpga && powered && version && (boot_hang || boot_left)) {
        if (boot_left)
            boot_left--;
        return -1;
    }
    return sim_asbt_block::read(x, out);
}

void sim_altera_block::boot(void)
{
    reboots++;
    if (fpga)
        boot_left = boot_reads;
    const uint8_t *c = flash.data() + control_offset();
    uint8_t sum = 0;
    for (int i = 0; i < CONTROL_SUM_AT; i++)
        sum = static_cast<uint8_t>(sum + c[i]);
    loaded = 0;
    for (int e = 0; sum == c[CONTROL_SUM_AT] && e < 2; e++) {
        if (c[e] % IMAGE_SECTORS == 0 && c[e] / IMAGE_SECTORS < 4) {
            loaded = c[e] / IMAGE_SECTORS;
            break;
        }
    }
    int version = image_version[loaded] >= 0 ? image_version[loaded] : metadata_version(loaded);
    if (version >= 0)
        show_version(static_cast<uint8_t>(version));
}

void sim_altera_block::show_version(uint8_t version)
{
    if (fpga)
        regs[REG_VERSION_LOW] = version;
}

std::vector<uint8_t> sim_altera_block::image(int i) const
{
    const uint32_t fat = control_offset() - PAGE, entry = fat + FAT_ENTRY * static_cast<uint32_t>(i);
    if (i < 0 || i >= IMAGES || fat >= FLASH_BYTES)
        return {};
    uint32_t size = 0;
    for (uint32_t k = 0; k < 4; k++)
        size = size << 8 | flash[entry + k];
    const uint32_t from = static_cast<uint32_t>(i * IMAGE_SECTORS) * SECTOR;
    if (size == 0 || size >= IMAGE_SECTORS * SECTOR)
        return {};
    return std::vector<uint8_t>(flash.begin() + from, flash.begin() + from + size);
}

int sim_altera_block::metadata_version(int i) const
{
    const size_t size = image(i).size();
    if (size == 0)
        return -1;
    const size_t record = static_cast<size_t>(i * IMAGE_SECTORS) * SECTOR + (size + 2 + PAGE - 1) / PAGE * PAGE;
    if (record + META_BYTES > flash.size())
        return -1;
    uint8_t sum = 0;
    for (size_t k = 0; k + 1 < META_BYTES; k++)
        sum = static_cast<uint8_t>(sum + flash[record + k]);
    if (sum != flash[record + META_BYTES - 1])
        return -1;
    std::string text;
    for (size_t k = 0; k < META_VERSION_LEN && isxdigit(flash[record + k]); k++)
        text += static_cast<char>(flash[record + k]);
    return text.empty() ? -1 : static_cast<int>(std::stoul(text, nullptr, 16) & 0xFF);
}

uint8_t sim_altera_block::read_reg(uint32_t reg)
{
    if (reg != REG_CONTROL)
        return regs[reg];
    uint8_t v = control;
    if (access_busy) {
        access_busy = false;
        v |= CONTROL_BUSY;
    }
    if (busy_forever)
        return v | CONTROL_ACCESS;
    if (busy_left) {
        busy_left--;
        return v | CONTROL_ACCESS;
    }
    return v;
}

void sim_altera_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg == REG_CONTROL) {
        if (value == CONTROL_RUN)
            command();
        return;
    }
    if (reg == REG_FLASH_TYPE || (reg >= REG_CONTROL_OFFSET && reg < REG_CONTROL_OFFSET + 4))
        return;  // the loader's own
    sim_asbt_block::write_reg(reg, value);
}

void sim_altera_block::command(void)
{
    if ((cut_after >= 0 && flash_ops >= cut_after) || (cut_at_fat && fat_erased)) {
        powered = false;
        return;
    }
    busy_left = busy_polls;
    control = 0;
    uint32_t offset = 0;
    for (int i = 0; i < 4; i++)
        offset = offset << 8 | regs[REG_OFFSET + i];
    switch (regs[REG_COMMAND]) {
    case CMD_SILICON_ID:
        regs[REG_SILICON_ID] = SILICON_ID;
        return;
    case CMD_ID:
        regs[REG_ID] = ID;
        return;
    case CMD_STATUS:
        regs[REG_FLASH_STATUS] = FLASH_STATUS;
        return;
    case CMD_ERASE: {
        if (offset >= FLASH_BYTES) {
            control |= CONTROL_ERASE_ERROR;
            return;
        }
        uint32_t from = offset / SECTOR * SECTOR;
        if (erase_polls)
            busy_left = erase_polls;
        erases++;
        std::fill_n(flash.begin() + from, SECTOR, ERASED);
        flash_ops++;
        fat_erased = fat_erased || from == control_offset() / SECTOR * SECTOR;
        return;
    }
    case CMD_READ:
        if (offset % PAGE || offset >= FLASH_BYTES) {
            control |= CONTROL_WRITE_ERROR;
            return;
        }
        window.assign(flash.begin() + offset, flash.begin() + offset + PAGE);
        return;
    case CMD_WRITE: {
        page_writes++;
        if (offset % PAGE || offset >= FLASH_BYTES || window.size() != PAGE) {
            control |= CONTROL_WRITE_ERROR;
            return;
        }
        uint8_t sum = 0;
        for (uint8_t b : window)
            sum = static_cast<uint8_t>(sum + b);
        if (sum_mismatch_writes.count(page_writes))
            sum = static_cast<uint8_t>(sum + 1);
        regs[REG_LOADER_SUM] = sum;
        regs[REG_PAGE_OK] = sum == regs[REG_HOST_SUM] ? 1 : 0;
        if (!regs[REG_PAGE_OK])
            return;
        for (uint32_t i = 0; i < PAGE; i++)
            flash[offset + i] &= window[i];
        flash_ops++;
        return;
    }
    default:
        control |= CONTROL_WRITE_ERROR;
    }
}

sim_altera_block *sim_altera_of(uint32_t slot)
{
    return sim_named_device<sim_altera_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_altera_create(const sim_module_desc &d)
{
    return std::make_unique<sim_altera>(d);
}
