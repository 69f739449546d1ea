// Model of the optical channel monitor module (board id 586), written from
// what the module does:
//   - its FPGA is the s3an block (new window scheme: the loader's window at
//     0x58 while register 0 holds 0x41); 201 bit 1 is the NM/USB DIP switch
//     (set: NM mode), 209-213 plain control bytes, 251 the mark, 255 the
//     version; the DIP and the version ignore the driver's writes;
//   - the monitor's processor: 203 takes a 5-byte transfer command in one
//     write ({word x 2, word >> 7, words, 0xC0 | bit 8 (PEM to DPRAM) or
//     0xE0 | bits 8-9 (DPRAM to PEM), 1}); 207 bit 0 busy for `busy_reads`
//     reads after each transfer, bit 2 GO ignored, bits 3-4 watchdog (a
//     written 1 clears them); 208 selects the PEM's 256-byte block; 252
//     written 0xFF restarts the processor, bit 6 reading set for
//     `restart_reads` reads;
//   - the PEM: 4 KiB answering at 0x58 (offset 0 = the selected block's
//     start) while register 0 bit 0 selects the module;
//   - the DPRAM holds the processor's little-endian words: word 2 status
//     (bit 0 reply ready, bit 1 command taken), 3 control (bit 0 posted,
//     bit 1 reply taken), 4 the command {command, 3, length high, length
//     low} and its payload, 8-16 the system information.  A control word
//     with bit 0 set takes the command: 4 stores the flags byte, 9 the
//     scan settings (the data kind), 0x16 writes the reply (base, kind,
//     spectrum by the data kind, the channel arrays) and flags it ready.
//   - for the bench: register 0 switches the PEM (1 on, 0 off); DPRAM
//     words 0-1 hold 0xDEADBEEF least significant byte first, word 176 an
//     error word with 16 channel-detect bytes after it, word 253 (reply
//     byte 1012) the sensor packet; command 1 answers words 160-175,
//     commands 5 and 6 keep their 32-bit parameters.
// Faults: register 0 refusing writes, the boot watchdog (207 bit 1) rising
// after a number of commands, a handshake word that never reads 0, the GO command ignored, a watchdog time-out, busy for ever, no
// reply flagged, a processor that takes no command; counts above the
// reply's room are the test's own (channel_count, points).
#include "simhw/modules/vx520_osa.h"

#include "libhearth/byteorder.h"
#include "simhw/modules/catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t REG_SELECT = 0;
constexpr uint8_t SELECT_MODULE = 0x01, SELECT_LOADER = 0x41;
constexpr uint32_t REG_XFER = 203;
constexpr uint32_t XFER_LEN = 5;
constexpr uint8_t XFER_DIR_MASK = 0xE0, XFER_TO_DPRAM = 0xC0, XFER_FROM_DPRAM = 0xE0;
constexpr uint32_t REG_STATUS = 207;
constexpr uint8_t STATUS_BUSY = 0x01, STATUS_IGNORED = 0x04, STATUS_WATCHDOG = 0x18;
constexpr uint32_t REG_BLOCK = 208;
constexpr uint32_t REG_RESET = 252;
constexpr uint8_t RESET_GO = 0xFF, RESET_RUNNING = 0x40;
constexpr uint32_t REG_VERSION = 255;
constexpr uint32_t PEM_ADDR = 0x58;
constexpr uint32_t PEM_BLOCK = 256;

constexpr uint32_t WORD = 4;
constexpr uint32_t AT_STATUS = 8, AT_CONTROL = 12, AT_COMMAND = 16, AT_PAYLOAD = 20;
constexpr uint32_t ST_READY = 0x01, ST_TAKEN = 0x02;
constexpr uint32_t CTL_POSTED = 0x01, CTL_DONE = 0x02;

constexpr uint32_t INFO_AT = 32;  // host byte 0 of the system information
constexpr uint8_t CMD_INIT = 0x01, CMD_RESOLUTION = 0x05, CMD_EXPOSURE = 0x06;
constexpr uint8_t CMD_FLAGS = 0x04, CMD_SCAN = 0x09, CMD_RESULTS = 0x16;
constexpr uint8_t KIND_MASK = 0x07, KIND_WAVELENGTHS = 4;

constexpr uint32_t REPLY_BASE = 36, REPLY_KIND = 46, REPLY_SPECTRUM = 1024;
constexpr uint32_t REPLY_WAVELENGTHS = 3072, REPLY_POWERS = 3408, REPLY_OSNR = 3744;
constexpr uint32_t REPLY_CHANNELS = 168, REPLY_POINTS = 1534;

// What the bench reads: the sanity words at the DPRAM's start, command 1's
// words 160-175, the error word and its channel-detect bytes, the sensor packet.
constexpr uint32_t SANITY_WORD = 0xDEADBEEF;
constexpr uint32_t INIT_FIRST = 160, INIT_LAST = 175, INIT_MARK = 0x5A000000;
constexpr uint32_t ERROR_AT = 704, DETECT_AT = 708;
constexpr uint32_t SENSOR_AT = 1012;
constexpr uint8_t STATUS_BOOT_WATCHDOG = 0x02;
constexpr uint8_t PEM_ON_HANDSHAKE = 0x80;

constexpr uint8_t FLASH_STATUS = 0x24;
constexpr uint32_t LOADER_BUSY_POLLS = 1;

struct osa_pem_device : sim_device {
    std::shared_ptr<sim_osa_block> block;

    bool span(const sim_xfer &x, uint32_t *at) const
    {
        uint32_t base = (block->regs[REG_BLOCK] % (SIM_OSA_PEM_SIZE / PEM_BLOCK)) * PEM_BLOCK;
        uint32_t off = x.offset < 0 ? 0 : static_cast<uint32_t>(x.offset);
        *at = base + off;
        return off + x.len <= PEM_BLOCK;
    }
    int read(const sim_xfer &x, uint8_t *out) override
    {
        uint32_t at = 0;
        if (!span(x, &at))
            return -1;
        memcpy(out, block->pem.data() + at, x.len);
        return static_cast<int>(x.len);
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        uint32_t at = 0;
        if (!span(x, &at))
            return -1;
        memcpy(block->pem.data() + at, in, x.len);
        return static_cast<int>(x.len);
    }
};

struct sim_vx520_osa : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_osa_block> block;

    explicit sim_vx520_osa(const sim_module_desc &d)
        : desc(d), block(std::make_shared<sim_osa_block>(d.params.at("busy_reads"), d.params.at("restart_reads")))
    {
        desc.params["pe"] = 1;
        auto param = [&d](const char *name) { return d.params.at(name); };
        sim_osa_block &b = *block;
        b.regs[SIM_OSA_DIP] = param("usb") ? 0 : SIM_OSA_DIP_NM;
        b.regs[REG_VERSION] = static_cast<uint8_t>(param("version"));
        b.channel_count = static_cast<uint8_t>(param("channels"));
        b.spacing = static_cast<uint8_t>(param("spacing"));
        b.start = static_cast<uint16_t>(param("start"));
        b.points = static_cast<uint16_t>(param("points"));
        // The grid the system information names, every channel lit.
        float start_nm = static_cast<float>(b.start) / 100.0f + 1000.0f;
        auto f0 = static_cast<int32_t>(299792448.0f / start_nm);
        uint32_t present = std::min<uint32_t>(param("present"), std::min<uint32_t>(b.channel_count, REPLY_CHANNELS));
        for (uint32_t k = 0; k < present; k++) {
            double ghz = f0 - static_cast<double>(k) * b.spacing;
            double w = std::lround((299792458.0 / ghz - 1000.0) * 100.0);
            b.channels.push_back({static_cast<uint16_t>(std::clamp(w, 1.0, 65535.0)), -2000, 2500});
        }
        for (uint32_t j = 0; j < b.points; j++)
            b.spectrum.push_back({static_cast<uint16_t>(b.start + 40 * j), -3000});
        b.write_info();
    }

    void place(void) override
    {
        sim_s3an_place(slot, desc, block);
        auto pem = std::make_shared<osa_pem_device>();
        pem->block = block;
        auto b = block;
        sim_place(sim_target(TARGET_BACKPLANE), PEM_ADDR, {pem, "pem", slot, [b] { return b->pem_selected(); }});
    }
};

}  // namespace

sim_osa_block::sim_osa_block(uint32_t busy, uint32_t restart)
    : sim_s3an_block(FLASH_STATUS, true, LOADER_BUSY_POLLS), busy_reads(busy), restart_reads(restart)
{
    regs.resize(SIM_OSA_REGS, 0);
}

bool sim_osa_block::pem_selected(void) const
{
    return powered && (regs[REG_SELECT] & SELECT_MODULE) && regs[REG_SELECT] != SELECT_LOADER;
}

// Host byte h of a transfer sits at the other end of its 4-byte group.
void sim_osa_block::put_host(uint32_t at, uint8_t value)
{
    dpram[(at & ~3u) | (3 - (at & 3u))] = value;
}

uint8_t sim_osa_block::host(uint32_t at) const
{
    return dpram[(at & ~3u) | (3 - (at & 3u))];
}

void sim_osa_block::write_info(void)
{
    put_host(INFO_AT + 4, static_cast<uint8_t>(start));
    put_host(INFO_AT + 5, static_cast<uint8_t>(start >> 8));
    put_host(INFO_AT + 6, spacing);
    put_host(INFO_AT + 7, channel_count);
    put_host(INFO_AT + 10, static_cast<uint8_t>(points));
    put_host(INFO_AT + 11, static_cast<uint8_t>(points >> 8));
    put_host(INFO_AT + 16, flags);
    put_host(INFO_AT + 20, scan_kind);
    write_bench();
}

void sim_osa_block::write_bench(void)
{
    for (uint32_t w = 0; w < 2; w++)
        for (uint32_t i = 0; i < WORD; i++)
            put_host(w * WORD + i, static_cast<uint8_t>(SANITY_WORD >> (8 * i)));
    put_le(dpram.data() + ERROR_AT, WORD, error_word);
    for (uint32_t i = 0; i < sizeof channel_detect; i++)
        put_host(DETECT_AT + i, channel_detect[i]);
    uint8_t packet[12] = {0, 0, 0, sensor_id, acquisitions, data_info, 0, 0,
                          static_cast<uint8_t>(sensor_reading), static_cast<uint8_t>(sensor_reading >> 8),
                          static_cast<uint8_t>(case_reading), static_cast<uint8_t>(case_reading >> 8)};
    for (uint32_t i = 0; i < sizeof packet; i++)
        put_host(SENSOR_AT + i, packet[i]);
}

int sim_osa_block::write(const sim_xfer &x, const uint8_t *in)
{
    // The transfer command is one 5-byte write: its bytes are no registers.
    if (pem_switch_nack && x.offset == static_cast<int32_t>(REG_SELECT))
        return -1;
    if (answers() && x.offset == static_cast<int32_t>(REG_XFER) && x.len == XFER_LEN) {
        transfer(in);
        return static_cast<int>(x.len);
    }
    return sim_s3an_block::write(x, in);
}

uint8_t sim_osa_block::read_reg(uint32_t reg)
{
    switch (reg) {
    case REG_STATUS: {
        bool busy = busy_forever || busy_left > 0;
        if (busy_left)
            busy_left--;
        return static_cast<uint8_t>((busy ? STATUS_BUSY : 0) | error_bits);
    }
    case REG_RESET:
        if (restart_left) {
            restart_left--;
            return RESET_RUNNING;
        }
        return 0;
    default:
        return sim_s3an_block::read_reg(reg);
    }
}

void sim_osa_block::write_reg(uint32_t reg, uint8_t value)
{
    switch (reg) {
    case SIM_OSA_DIP:
    case REG_VERSION:
        return;
    case REG_STATUS:
        error_bits = static_cast<uint8_t>(error_bits & ~value);
        return;
    case REG_RESET:
        if (value == RESET_GO) {
            resets++;
            restart_left = restart_reads;
            status_word = 0;
            taken = false;
            error_bits = watchdog_after == 0 ? STATUS_BOOT_WATCHDOG : 0;
            flags = 0;
            scan_kind = 0;
            std::fill(dpram.begin(), dpram.end(), 0);
            write_info();
        }
        return;
    default:
        sim_s3an_block::write_reg(reg, value);
    }
}

void sim_osa_block::transfer(const uint8_t *cmd)
{
    transfers++;
    if (ignore_go) {
        error_bits |= STATUS_IGNORED;
        return;
    }
    if (watchdog)
        error_bits |= STATUS_WATCHDOG;
    uint32_t word = static_cast<uint32_t>(cmd[0] >> 1) | static_cast<uint32_t>(cmd[1]) << 7;
    bool to_dpram = (cmd[3] & XFER_DIR_MASK) == XFER_TO_DPRAM;
    uint32_t words = cmd[2] | static_cast<uint32_t>(cmd[3] & (to_dpram ? 0x01 : 0x03)) << 8;
    uint32_t at = word * WORD, len = words * WORD;
    busy_left = busy_reads;
    if ((cmd[3] & XFER_DIR_MASK) != XFER_TO_DPRAM && (cmd[3] & XFER_DIR_MASK) != XFER_FROM_DPRAM)
        return;
    if (at >= dpram.size())
        return;
    len = std::min({len, static_cast<uint32_t>(dpram.size()) - at, static_cast<uint32_t>(pem.size())});
    if (to_dpram) {
        std::copy_n(pem.begin(), len, dpram.begin() + at);
        if (at <= AT_CONTROL && at + len >= AT_CONTROL + WORD)
            control_written();
    } else {
        put_le(dpram.data() + AT_STATUS, WORD, status_word | (handshake_stuck ? PEM_ON_HANDSHAKE : 0));
        std::copy_n(dpram.begin() + at, len, pem.begin());
    }
    if (on_transfer)
        on_transfer(word, words, to_dpram);
}

void sim_osa_block::control_written(void)
{
    if (dead)
        return;
    uint32_t control = get_le(dpram.data() + AT_CONTROL, WORD);
    if ((control & CTL_POSTED) && !taken) {
        taken = true;
        status_word |= ST_TAKEN;
        answer(dpram[AT_COMMAND], dpram.data() + AT_PAYLOAD);
    } else if (!(control & CTL_POSTED) && taken) {
        taken = false;
        status_word &= ~ST_TAKEN;
    }
    if ((control & CTL_DONE) && (status_word & ST_READY))
        status_word &= ~ST_READY;
    put_le(dpram.data() + AT_STATUS, WORD, status_word);
}

void sim_osa_block::answer(uint8_t cmd, const uint8_t *payload)
{
    commands.push_back(cmd);
    if (watchdog_after > 0 && commands.size() == static_cast<size_t>(watchdog_after))
        error_bits |= STATUS_BOOT_WATCHDOG;
    if (cmd == CMD_RESOLUTION || cmd == CMD_EXPOSURE) {
        params.assign(1, get_le(payload, WORD));
        if (cmd == CMD_EXPOSURE)
            params.push_back(get_le(payload + WORD, WORD));
        return;
    }
    if (cmd == CMD_INIT) {
        for (uint32_t k = INIT_FIRST; k <= INIT_LAST; k++)
            put_le(dpram.data() + k * WORD, WORD, INIT_MARK | k);
        status_word |= ST_READY;
        return;
    }
    if (cmd == CMD_RESULTS)
        write_bench();
    if (cmd == CMD_FLAGS) {
        flags = payload[0];
        write_info();
        return;
    }
    if (cmd == CMD_SCAN) {
        scan_kind = payload[0] & KIND_MASK;
        write_info();
        return;
    }
    if (cmd != CMD_RESULTS || no_reply)
        return;
    auto put16 = [this](uint32_t at, uint16_t v) {
        put_host(at, static_cast<uint8_t>(v));
        put_host(at + 1, static_cast<uint8_t>(v >> 8));
    };
    put16(REPLY_BASE, start);
    put_host(REPLY_KIND, reply_kind);
    for (uint32_t j = 0; j < REPLY_POINTS; j++) {
        uint16_t v = 0;
        if (j < spectrum.size())
            v = scan_kind == KIND_WAVELENGTHS ? spectrum[j].wavelength : static_cast<uint16_t>(spectrum[j].power);
        put16(REPLY_SPECTRUM + 2 * j, v);
    }
    for (uint32_t k = 0; k < REPLY_CHANNELS; k++) {
        sim_osa_channel c = k < channels.size() ? channels[k] : sim_osa_channel{0, 0, 0};
        put16(REPLY_WAVELENGTHS + 2 * k, c.wavelength);
        put16(REPLY_POWERS + 2 * k, static_cast<uint16_t>(c.power));
        put16(REPLY_OSNR + 2 * k, c.osnr);
    }
    status_word |= ST_READY;
}

sim_osa_block *sim_vx520_osa_of(uint32_t slot)
{
    return sim_named_device<sim_osa_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_osa_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_osa>(d);
}
