// Model of the vbq module.  Register 0 enables the PEM: 0x21 shows the
// capture memory at 0x58, any other non-zero value the VBQ-SPI record
// buffer; 0 takes 0x58 off the bus.
//
// VBQ-SPI: 0x40 to 0xd1 requests the bus, granted (bit 7) after
// `grant_reads` reads; 1 to 0xd4 runs the records counted in 0xd2-0xd3 from
// the buffer (a write stores its data by select and 12-bit address, a read
// fills bytes 4-5) and shows bit 0 busy for `spi_busy_reads` reads.
//
// Capture: 1 to 0xe8 fills one pass of 4096 words for the line in
// 0xe9-0xea and the wrap-around flag in 0xeb, busy for `capture_busy_reads`
// reads; 0xe9-0xea then select the 256-byte page shown at 0x58.  The first
// pass holds samples 0-4095 but its last word is written only at the wrap:
// the wrap pass holds samples 4096-8190 and, in its last word, sample 4095.
//
// Format blocks live at 0x50, 0x5a, 0x6e and 0x78 as plain registers; 0xcb
// selects one of the 16 debug words shown little-endian at 0xcc-0xcf.
#include "simhw/modules/vbq.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"

#include "libhearth/byteorder.h"

#include <algorithm>

namespace {

constexpr uint32_t VBQ_REGS = 256;
constexpr uint32_t VBQ_PEM = 0x00;
constexpr uint8_t VBQ_PEM_CAPTURE = 0x21;
constexpr uint32_t VBQ_DEBUG_SEL = 0xcb, VBQ_DEBUG = 0xcc;
constexpr uint32_t VBQ_SPI_REQ = 0xd1, VBQ_SPI_COUNT_HI = 0xd2, VBQ_SPI_COUNT_LO = 0xd3, VBQ_SPI_CTRL = 0xd4;
constexpr uint32_t VBQ_CAPTURE = 0xe8, VBQ_LINE_LO = 0xe9, VBQ_LINE_HI = 0xea, VBQ_WRAP = 0xeb;
constexpr uint8_t VBQ_SPI_REQUEST = 0x40, VBQ_GRANT = 0x80, VBQ_INITIALISED = 0x80, VBQ_BUSY = 0x01;
constexpr uint32_t VBQ_RECORD = 8, VBQ_RECORDS = 32;
constexpr uint32_t VBQ_PASS_WORDS = 4096, VBQ_PAGE = 256;
constexpr uint16_t VBQ_SAMPLE_MASK = 0x3FFF;

// 0x58: the record buffer or a capture page, at offset 0 only.
struct sim_vbq_data : sim_device {
    std::shared_ptr<sim_vbq_block> block;

    explicit sim_vbq_data(std::shared_ptr<sim_vbq_block> b) : block(std::move(b)) {}

    std::vector<uint8_t> *view(uint32_t *at)
    {
        if (block->regs[VBQ_PEM] != VBQ_PEM_CAPTURE) {
            *at = 0;
            return &block->buffer;
        }
        *at = (block->regs[VBQ_LINE_LO] | block->regs[VBQ_LINE_HI] << 8) * VBQ_PAGE;
        return &block->memory;
    }
    int read(const sim_xfer &x, uint8_t *out) override
    {
        uint32_t at;
        std::vector<uint8_t> *v = view(&at);
        if (block->nack_data || x.offset != 0 || !sim_span_inside(at, x.len, v->size()))
            return -1;
        uint32_t n = block->short_data && x.len ? x.len - 1 : x.len;
        std::copy_n(v->begin() + at, n, out);
        return static_cast<int>(n);
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        uint32_t at;
        std::vector<uint8_t> *v = view(&at);
        if (block->nack_data || x.offset != 0 || !sim_span_inside(at, x.len, v->size()))
            return -1;
        uint32_t n = block->short_data && x.len ? x.len - 1 : x.len;
        std::copy_n(in, n, v->begin() + at);
        return static_cast<int>(n);
    }
};

struct sim_vbq : sim_module {
    sim_module_desc desc;

    explicit sim_vbq(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto block = std::make_shared<sim_vbq_block>();
        block->initialised = desc.params.count("initialised") ? desc.params.at("initialised") != 0 : true;
        sim_asbt_place(slot, desc, block);
        sim_place(sim_target(TARGET_BACKPLANE), SIM_VBQ_DATA_DEV,
                  {std::make_shared<sim_vbq_data>(block), "vbq-data", slot,
                   [block] { return block->regs[VBQ_PEM] != 0; }});
    }
};

}  // namespace

sim_vbq_block::sim_vbq_block()
    : sim_asbt_block(VBQ_REGS), buffer(VBQ_RECORDS * VBQ_RECORD, 0), memory(VBQ_PASS_WORDS * 4, 0)
{
}

uint8_t sim_vbq_block::read_reg(uint32_t reg)
{
    switch (reg) {
    case VBQ_SPI_CTRL: {
        uint8_t v = initialised ? VBQ_INITIALISED : 0;
        if (spi_busy) {
            spi_busy--;
            v |= VBQ_BUSY;
        }
        return v;
    }
    case VBQ_SPI_REQ:
        if (!requested || never_grant)
            return regs[reg];
        if (grant_wait) {
            grant_wait--;
            return regs[reg];
        }
        return static_cast<uint8_t>(regs[reg] | VBQ_GRANT);
    case VBQ_CAPTURE:
        if (on_capture_poll)
            on_capture_poll();
        if (capture_stuck)
            return VBQ_BUSY;
        if (capture_busy) {
            capture_busy--;
            return VBQ_BUSY;
        }
        return 0;
    case VBQ_DEBUG:
    case VBQ_DEBUG + 1:
    case VBQ_DEBUG + 2:
    case VBQ_DEBUG + 3:
        return static_cast<uint8_t>(debug_words[regs[VBQ_DEBUG_SEL] & 0x0F] >> (8 * (reg - VBQ_DEBUG)));
    default:
        return regs[reg];
    }
}

void sim_vbq_block::write_reg(uint32_t reg, uint8_t value)
{
    regs[reg] = value;
    if (reg == VBQ_SPI_REQ) {
        requested = value == VBQ_SPI_REQUEST;
        grant_wait = grant_reads;
    } else if (reg == VBQ_SPI_CTRL && value == 1) {
        run_spi();
    } else if (reg == VBQ_CAPTURE && value == 1) {
        capture();
    }
}

void sim_vbq_block::run_spi(void)
{
    uint32_t n = std::min<uint32_t>(regs[VBQ_SPI_COUNT_HI] << 8 | regs[VBQ_SPI_COUNT_LO], VBQ_RECORDS);
    spi_starts.push_back(n);
    for (uint32_t i = 0; i < n; i++) {
        uint8_t *r = &buffer[i * VBQ_RECORD];
        uint32_t key = static_cast<uint32_t>(r[2]) << 12 | (r[1] & 0x0F) << 8 | r[0];
        if (r[1] & 0x80) {
            auto it = spi_regs.find(key);
            put_le(r + 4, 2, it == spi_regs.end() ? 0 : it->second);
        } else {
            spi_regs[key] = static_cast<uint16_t>(get_le(r + 4, 2));
        }
    }
    spi_busy = spi_busy_reads;
}

void sim_vbq_block::capture(void)
{
    uint32_t line = regs[VBQ_LINE_LO] | regs[VBQ_LINE_HI] << 8;
    bool wrap = regs[VBQ_WRAP] != 0;
    if (!wrap)
        captures++;
    for (uint32_t j = 0; j < VBQ_PASS_WORDS; j++) {
        uint32_t k = !wrap ? j : j == VBQ_PASS_WORDS - 1 ? VBQ_PASS_WORDS - 1 : VBQ_PASS_WORDS + j;
        uint16_t v = static_cast<uint16_t>((pattern ? pattern(line, k) : 3 * k + line) & VBQ_SAMPLE_MASK);
        if (captures == glitch_capture && k == 7)
            v ^= 1;
        uint32_t word = v;
        if (static_cast<int>(k) == stray_sample)
            word |= 0x4000;
        put_be32(&memory[j * 4], word);
    }
    capture_busy = capture_busy_reads;
}

std::shared_ptr<sim_vbq_block> sim_vbq_attach(sim_bus *bus, uint32_t dev, uint32_t slot)
{
    auto block = std::make_shared<sim_vbq_block>();
    sim_place(bus, dev, {block, "controller", slot, {}});
    sim_place(bus, SIM_VBQ_DATA_DEV,
              {std::make_shared<sim_vbq_data>(block), "vbq-data", slot, [block] { return block->regs[VBQ_PEM] != 0; }});
    return block;
}

std::unique_ptr<sim_module> sim_vbq_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vbq>(d);
}
