// Model of a module with an in-system-flash FPGA and its loader ("s3an").
// The asbt register block at the slot's address gains the loader's
// registers; the loader's data window answers at 0x59 (old scheme) or 0x58
// (new scheme, register 3 bit 1) while register 0 holds 0x41, so that one
// window address serves every slot.
//
// The loader's working is this model's own reading of what the daemon
// writes and expects back:
//   - register 155: writing 1 runs the command of register 153 (size bits
//     8 and 9 in its bits 7 and 6, bits 0-7 in register 154) at the page
//     address of registers 150-152; writing 6 clears the error bits; a read
//     shows bit 0 busy for `busy_polls` reads after each command, bit 1 a
//     command ignored, bit 2 a page whose sum did not match;
//   - register 156 reads bit 0 after READ_STATUS and bit 1 after READ_INFO;
//     written, it selects the window's 256-byte chunk in the old scheme
//     (00, 80, 40, C0), register 5 in the new one (70-73);
//   - register 62: the two-byte reboot code restarts the FPGA (counted);
//   - the plain model's ICAP port (sim_s3an_icap): op 1 answers the
//     device's id word at a chosen offset, op 4 general register 2, the
//     others zeros; 148 and 149 hold the loader's debug bits as set, 254
//     and 255 the FPGA version;
//   - the flash follows NOR rules: erase sets bytes to FF, a page write can
//     only clear bits.  Sector erase at page address 0 erases sector 0a (8
//     pages), at page 8 sector 0b (248 pages), elsewhere the whole sector.
// Faults: sum errors on chosen page writes, a command ignored, busy for
// ever, a byte stored flipped, and a power cut at the first command after
// flash operation N or after the control page's erase (everything on the
// module then NACKs until the test powers it again).
#include "simhw/modules/s3an.h"

#include "simhw/modules/catalogue.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

constexpr uint32_t REG_ENABLE = 0;
constexpr uint8_t ENABLE_LOADER = 0x41;
constexpr uint32_t REG_CAPS = 3;
constexpr uint8_t CAPS_NEW_SCHEME = 0x02;
constexpr uint32_t REG_CHUNK_NEW = 5;
constexpr uint8_t CHUNK_NEW_BASE = 0x70;
constexpr uint32_t REG_REBOOT = 62;
constexpr uint32_t REG_LOADER_STATUS = 149;
constexpr uint32_t REG_ADDR = 150;
constexpr uint32_t REG_COMMAND = 153;
constexpr uint8_t COMMAND_MASK = 0x3F;
constexpr uint32_t REG_SIZE = 154;
constexpr uint32_t REG_CONTROL = 155;
constexpr uint8_t CONTROL_RUN = 1;
constexpr uint8_t CONTROL_CLEAR = 6;
constexpr uint8_t CONTROL_BUSY = 0x01;
constexpr uint8_t CONTROL_IGNORED = 0x02;
constexpr uint8_t CONTROL_SUM = 0x04;
constexpr uint32_t REG_VALID = 156;
constexpr uint8_t VALID_STATUS = 0x01;
constexpr uint8_t VALID_INFO = 0x02;
constexpr uint32_t REG_FLASH_STATUS = 157;
constexpr uint32_t REG_INFO = 158;
constexpr uint32_t LOADER_REGS = 162;
constexpr uint32_t MODULE_REGS = 256;  // the plain model: up to the version in 254 and 255
constexpr uint32_t REG_VERSION_LOW = 254, REG_VERSION_HIGH = 255;
constexpr uint8_t VERSION_LOW = 0x03, VERSION_HIGH = 0x12;

constexpr uint32_t REG_ICAP = 169;
constexpr uint32_t REG_ICAP_RESULT = 170;  // 170-185
constexpr uint8_t ICAP_ARM = 0x10;
constexpr uint8_t ICAP_RUN = 0x01;
constexpr uint8_t ICAP_BUSY = 0x01;
constexpr uint8_t ICAP_FAILED = 0x10;
constexpr uint8_t ICAP_OP_ID = 1, ICAP_OP_RELOAD = 3, ICAP_OP_GENERAL2 = 4;
constexpr uint32_t ICAP_ID_700AN = 0x22628093, ICAP_ID_1400AN = 0x22630093;
constexpr uint32_t SELECTOR_1400AN = 11;

constexpr uint8_t CMD_INFO = 0, CMD_STATUS = 1, CMD_READ = 4, CMD_WRITE = 8, CMD_ERASE_SECTOR = 12,
                  CMD_ERASE_PAGE = 13;

constexpr uint32_t WINDOW_OLD = 0x59;
constexpr uint32_t WINDOW_NEW = 0x58;
constexpr uint32_t CHUNK = 256;
constexpr uint32_t WINDOW_MAX = 1024;
constexpr uint8_t ERASED = 0xFF;

constexpr uint32_t SECTOR_0A_PAGES = 8;
constexpr uint32_t SECTOR_0B_PAGES = 248;

struct flash_kind {
    uint32_t selector, page, total, sector, bitstream, slot2;
};
constexpr flash_kind FLASH_KINDS[] = {
    {9, 264, 0x108000, 0x10800, 341580, 0x63000},
    {11, 528, 0x210000, 0x21000, 594412, 0xA5000},
};

// Control page: the active image's page address (3 bytes, least
// significant first) and the sum of bytes 0-11 in byte 12.
constexpr uint32_t CONTROL_SUM_AT = 12;
constexpr uint8_t IMAGE_END_MARK = 0x01;
constexpr size_t META_VERSION_LEN = 7;

uint32_t chunk_old(uint8_t select)
{
    switch (select) {
    case 0x80:
        return 1;
    case 0x40:
        return 2;
    case 0xC0:
        return 3;
    default:
        return 0;
    }
}

// The data window: reads and writes the block's page buffer by chunk.
struct sim_s3an_window : sim_device {
    std::weak_ptr<sim_s3an_block> block;

    uint32_t base(sim_s3an_block *b, const sim_xfer &x) const
    {
        uint32_t chunk = b->new_scheme ? static_cast<uint32_t>(b->new_chunk - CHUNK_NEW_BASE) & 3u
                                       : chunk_old(b->old_chunk);
        return chunk * CHUNK + static_cast<uint32_t>(std::max(x.offset, 0));
    }

    // A transfer stays inside the chunk it addresses.
    static bool in_chunk(const sim_xfer &x)
    {
        return x.offset >= -1 && sim_span_inside(std::max(x.offset, 0), x.len, CHUNK);
    }

    int read(const sim_xfer &x, uint8_t *out) override
    {
        auto b = block.lock();
        if (!b || !b->powered || !in_chunk(x))
            return -1;
        uint32_t at = base(b.get(), x);
        for (uint32_t i = 0; i < x.len; i++)
            out[i] = at + i < b->window.size() ? b->window[at + i] : ERASED;
        return static_cast<int>(x.len);
    }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        auto b = block.lock();
        if (!b || !b->powered || !in_chunk(x))
            return -1;
        uint32_t at = base(b.get(), x);
        if (b->window.size() < at + x.len)
            b->window.resize(at + x.len, ERASED);
        std::copy_n(in, x.len, b->window.begin() + at);
        return static_cast<int>(x.len);
    }
};

struct sim_s3an : sim_module {
    sim_module_desc desc;

    explicit sim_s3an(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        bool new_scheme = desc.params.at("pem") == 2;
        auto block = std::make_shared<sim_s3an_block>(static_cast<uint8_t>(desc.params.at("status")), new_scheme,
                                                      desc.params.at("busy_polls"));
        block->regs.resize(MODULE_REGS, 0);
        block->regs[REG_VERSION_LOW] = VERSION_LOW;
        block->regs[REG_VERSION_HIGH] = VERSION_HIGH;
        block->icap.present = true;
        sim_s3an_place(slot, desc, block);
        placed = block;
    }

    // The PEC card's reboot cycles the power: the module boots again.
    int power_cycle(std::string *error) override
    {
        auto block = placed.lock();
        if (!block) {
            *error = "the module is not placed";
            return -1;
        }
        block->boot();
        return 0;
    }

    std::weak_ptr<sim_s3an_block> placed;
};

uint8_t sum8(const std::vector<uint8_t> &bytes, size_t from, size_t to)
{
    uint8_t sum = 0;
    for (size_t i = from; i < to; i++)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

}  // namespace

void sim_s3an_place(uint32_t slot, const sim_module_desc &d, std::shared_ptr<sim_s3an_block> block)
{
    sim_asbt_place(slot, d, block);
    if (block->new_scheme)
        block->regs[REG_CAPS] |= CAPS_NEW_SCHEME;
    auto window = std::make_shared<sim_s3an_window>();
    window->block = block;
    sim_place(sim_target(TARGET_BACKPLANE), block->new_scheme ? WINDOW_NEW : WINDOW_OLD,
              {window, "loader", slot, [block] { return block->enabled(); }});
}

sim_s3an_flash::sim_s3an_flash(uint8_t s) : status(s)
{
    const flash_kind *k = &FLASH_KINDS[0];
    for (const flash_kind &row : FLASH_KINDS)
        if (row.selector == ((s >> 2) & 0x0Fu))
            k = &row;
    native_page = page = k->page;
    if (s & 0x01) {
        page = 1;
        while (page * 2 <= native_page)
            page *= 2;
    }
    sector = k->sector;
    total = k->total;
    bitstream = k->bitstream;
    slot[1] = k->slot2;
    page_bits = 1;
    while ((1u << page_bits) < page)
        page_bits++;
    bytes.assign(total, ERASED);
    // As shipped, the control page names the first slot: the slot's page
    // address 0, and the bytes its sum covers (image, first page and sum)
    // and one more, each three bytes least significant first.
    const size_t control = total - page;
    const uint32_t covered = bitstream + page + 1;
    for (uint32_t i = 0; i < 3; i++) {
        bytes[control + i] = 0;
        bytes[control + 6 + i] = static_cast<uint8_t>(covered >> (8 * i));
        bytes[control + 9 + i] = static_cast<uint8_t>((covered + 1) >> (8 * i));
    }
    bytes[control + CONTROL_SUM_AT] = sum8(bytes, control, control + CONTROL_SUM_AT);
}

int64_t sim_s3an_flash::linear(uint32_t phys) const
{
    uint32_t in_page = phys & ((1u << page_bits) - 1);
    uint64_t at = static_cast<uint64_t>(phys >> page_bits) * page + in_page;
    if (in_page >= page || at >= total)
        return -1;
    return static_cast<int64_t>(at);
}

sim_s3an_block::sim_s3an_block(uint8_t status, bool scheme, uint32_t polls, uint32_t nregs)
    : sim_asbt_block(std::max(nregs, LOADER_REGS)), flash(status), new_scheme(scheme), busy_polls(polls)
{
    icap.id_word = ((status >> 2) & 0x0Fu) == SELECTOR_1400AN ? ICAP_ID_1400AN : ICAP_ID_700AN;
}

bool sim_s3an_block::enabled(void) const
{
    return powered && regs[REG_ENABLE] == ENABLE_LOADER;
}

int sim_s3an_block::write(const sim_xfer &x, const uint8_t *in)
{
    if (powered && x.offset == static_cast<int32_t>(REG_REBOOT) && x.len == sizeof SIM_S3AN_REBOOT &&
        std::equal(in, in + x.len, SIM_S3AN_REBOOT)) {
        int rc = sim_asbt_block::write(x, in);
        boot();
        return rc;
    }
    if (boot_left)
        return -1;
    return sim_asbt_block::write(x, in);
}

int sim_s3an_block::read(const sim_xfer &x, uint8_t *out)
{
    if (powered && boot_left) {
        boot_left--;
        return -1;
    }
    return sim_asbt_block::read(x, out);
}

void sim_s3an_block::boot(void)
{
    reboots++;
    if (icap.present) {
        boot_left = boot_reads;
        regs[REG_ENABLE] = 0;  // the FPGA starts with its window closed
    }
    const std::vector<uint8_t> &b = flash.bytes;
    size_t control = flash.total - flash.page;
    uint32_t phys = b[control] | b[control + 1] << 8 | b[control + 2] << 16;
    bool control_good = sum8(b, control, control + CONTROL_SUM_AT) == b[control + CONTROL_SUM_AT];
    int64_t named = flash.linear(phys);
    int chosen = 0;
    if (control_good || !control_fallback)
        chosen = named == flash.slot[1] ? 1 : 0;
    // The image's end mark and sum follow its metadata page and bitstream.
    auto image_good = [&](int i) {
        size_t mark = flash.slot[i] + flash.page + flash.bitstream;
        return b[mark] == IMAGE_END_MARK && sum8(b, flash.slot[i], mark + 1) == b[mark + 1];
    };
    if (!image_good(chosen))
        chosen = 1 - chosen;
    // A module built on the block keeps running what it ran when neither
    // image is sound.
    if (!icap.present && !image_good(chosen))
        return;
    loaded = chosen;
    int version = image_version[chosen];
    if (version < 0) {
        std::string text;
        for (size_t i = 0; i < META_VERSION_LEN && isxdigit(b[flash.slot[chosen] + i]); i++)
            text += static_cast<char>(b[flash.slot[chosen] + i]);
        version = text.empty() ? 0 : static_cast<int>(std::stoul(text, nullptr, 16));
    }
    show_version(static_cast<uint8_t>(version));
}

void sim_s3an_block::show_version(uint8_t version)
{
    if (icap.present)
        regs[REG_VERSION_HIGH] = version;
}

std::string sim_s3an_block::image_digest(int i) const
{
    return sim_md5_text(flash.bytes.data() + flash.slot[i] + flash.page, flash.bitstream);
}

uint8_t sim_s3an_block::read_reg(uint32_t reg)
{
    if (icap.present && reg == REG_ICAP) {
        if (icap.busy_left) {
            icap.busy_left--;
            return ICAP_BUSY;
        }
        return icap.fail ? ICAP_FAILED : 0;
    }
    if (icap.present && reg >= REG_ICAP_RESULT && reg < REG_ICAP_RESULT + sizeof icap.result)
        return icap.result[reg - REG_ICAP_RESULT];
    switch (reg) {
    case REG_LOADER_STATUS:
        return loader_status;
    case REG_CONTROL:
        if (busy_forever)
            return CONTROL_BUSY | control;
        if (busy_left) {
            busy_left--;
            return CONTROL_BUSY | control;
        }
        return control;
    case REG_VALID:
        return valid;
    default:
        return regs[reg];
    }
}

void sim_s3an_block::write_reg(uint32_t reg, uint8_t value)
{
    if (icap.present && reg == REG_ICAP) {
        regs[reg] = value;
        if (value == ICAP_ARM)
            icap.armed = true;
        else if (icap.armed && (value & ICAP_RUN))
            icap_run(static_cast<uint8_t>(value >> 1));
        else
            icap.armed = false;
        return;
    }
    switch (reg) {
    case REG_CONTROL:
        if (value == CONTROL_RUN)
            command();
        else if (value == CONTROL_CLEAR)
            control = static_cast<uint8_t>(control & ~(CONTROL_IGNORED | CONTROL_SUM));
        return;
    case REG_VALID:
        old_chunk = value;
        return;
    case REG_CHUNK_NEW:
        new_chunk = value;
        return;
    case REG_CAPS: {
        uint8_t keep = regs[REG_CAPS];
        sim_asbt_block::write_reg(reg, value);
        regs[REG_CAPS] = static_cast<uint8_t>((regs[REG_CAPS] & ~CAPS_NEW_SCHEME) | (keep & CAPS_NEW_SCHEME));
        return;
    }
    default:
        sim_asbt_block::write_reg(reg, value);
    }
}

void sim_s3an_block::icap_run(uint8_t op)
{
    icap.armed = false;
    icap.commands++;
    icap.busy_left = icap.busy_reads;
    std::fill(std::begin(icap.result), std::end(icap.result), 0);
    if (op == ICAP_OP_ID && icap.id_offset >= 0 &&
        static_cast<size_t>(icap.id_offset) + 4 <= sizeof icap.result) {
        for (int i = 0; i < 4; i++)
            icap.result[icap.id_offset + i] = static_cast<uint8_t>(icap.id_word >> (24 - 8 * i));
    } else if (op == ICAP_OP_GENERAL2) {
        for (int i = 0; i < 4; i++)
            icap.result[i] = static_cast<uint8_t>(icap.general2 >> (8 * i));
    } else if (op == ICAP_OP_RELOAD) {
        icap.reloads++;
    }
    if (icap.commands == icap.differ_at)
        icap.result[0] ^= 0x01;
}

void sim_s3an_block::flash_op(bool control_erase)
{
    flash_ops++;
    control_erased = control_erased || control_erase;
}

void sim_s3an_block::command(void)
{
    if ((cut_after >= 0 && flash_ops >= cut_after) || (cut_at_control && control_erased)) {
        powered = false;
        return;
    }
    busy_left = busy_polls;
    uint8_t cmd = regs[REG_COMMAND] & COMMAND_MASK;
    uint32_t size = regs[REG_SIZE] | ((regs[REG_COMMAND] >> 7) & 1u) << 8 | ((regs[REG_COMMAND] >> 6) & 1u) << 9;
    uint32_t phys = regs[REG_ADDR] | regs[REG_ADDR + 1] << 8 | regs[REG_ADDR + 2] << 16;
    if (ignore_next) {
        ignore_next = false;
        control |= CONTROL_IGNORED;
        return;
    }
    int64_t at = flash.linear(phys);
    uint32_t page = flash.page;
    switch (cmd) {
    case CMD_STATUS:
        valid |= VALID_STATUS;
        regs[REG_FLASH_STATUS] = flash.status;
        return;
    case CMD_INFO:
        valid |= VALID_INFO;
        std::copy(std::begin(info), std::end(info), regs.begin() + REG_INFO);
        return;
    default:
        break;
    }
    if (at < 0 || (cmd != CMD_ERASE_SECTOR && at % page != 0)) {
        control |= CONTROL_IGNORED;
        return;
    }
    uint32_t lin = static_cast<uint32_t>(at);
    switch (cmd) {
    case CMD_READ: {
        uint32_t n = std::min({size, WINDOW_MAX, flash.total - lin});
        window.assign(flash.bytes.begin() + lin, flash.bytes.begin() + lin + n);
        return;
    }
    case CMD_WRITE: {
        page_writes++;
        if (size != page + 1 || window.size() < size) {
            control |= CONTROL_IGNORED;
            return;
        }
        uint8_t sum = 0;
        for (uint32_t i = 0; i < page; i++)
            sum = static_cast<uint8_t>(sum + window[i]);
        if (sum != window[page] || sum_error_writes.count(page_writes)) {
            control |= CONTROL_SUM;
            return;
        }
        for (uint32_t i = 0; i < page; i++)
            flash.bytes[lin + i] &= window[i];
        if (flip_at >= lin && flip_at < lin + page) {
            flash.bytes[static_cast<size_t>(flip_at)] ^= 0x01;
            flip_at = -1;
        }
        flash_op(false);
        return;
    }
    case CMD_ERASE_SECTOR: {
        uint32_t from = lin / flash.sector * flash.sector, n = flash.sector;
        if (phys == 0) {
            from = 0;
            n = SECTOR_0A_PAGES * page;
        } else if (phys == SECTOR_0A_PAGES << flash.page_bits) {
            from = lin;
            n = SECTOR_0B_PAGES * page;
        }
        std::fill_n(flash.bytes.begin() + from, std::min(n, flash.total - from), ERASED);
        if (erase_polls)
            busy_left = erase_polls;
        erases++;
        flash_op(false);
        return;
    }
    case CMD_ERASE_PAGE:
        std::fill_n(flash.bytes.begin() + lin, page, ERASED);
        flash_op(lin == flash.total - page);
        return;
    default:
        control |= CONTROL_IGNORED;
    }
}

sim_s3an_block *sim_s3an_of(uint32_t slot)
{
    return sim_named_device<sim_s3an_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_s3an_create(const sim_module_desc &d)
{
    return std::make_unique<sim_s3an>(d);
}
