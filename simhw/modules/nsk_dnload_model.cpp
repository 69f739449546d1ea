// The download responder of the TLV-managed service module's model
// (nsk_dnload_model.h).
#include "simhw/modules/nsk_dnload_model.h"

#include "simhw/modules/rm.h"
#include "simhw/modules/rm_tlv.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Plays the module's side of a firmware download as a state machine over one sim_nsk_dnload, which
// the command handler, the handshake poll and the tests share. A prepare fills the list of
// announced files, a start file picks one, a start segment opens a buffer, code packets fill it,
// and the end commands check size and CRC. The reply to an end command only accepts it; the
// verdict is queued as text for a later talk. Until a start file has picked a file, segment, code
// and end commands get the bad status.
constexpr uint8_t N_PREPARE = 0x40, N_START_FILE = 0x41, N_START_SEGMENT = 0x42, N_CODE = 0x43, N_END_SEGMENT = 0x44,
                  N_END_FILE = 0x45, N_STOP = 0x46, N_TALK = 0x60;
constexpr size_t N_RECORD = 76;
constexpr uint8_t N_OK = 0, N_BAD = 1;
constexpr uint32_t N_MAX_CODE = 250;

uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Data bytes of each reply besides the header and checksum.
size_t reply_data(uint8_t cmd)
{
    switch (cmd) {
    case N_PREPARE:
        return 4;
    case N_START_FILE:
    case N_CODE:
        return 2;
    case N_START_SEGMENT:
        return 8;
    case N_TALK:
        return 5;
    default:
        return 0;
    }
}

// The data is cut or zero-padded to the command's fixed length, so a refusal can pass an empty
// list and still give a full-sized frame. The checksum is the complement of the 8-bit sum of the
// bytes before it: a good stop with seq 1 is 01 46 00 00, sum 0x47, checksum 0xB8.
std::vector<uint8_t> reply(uint8_t seq, uint8_t cmd, uint8_t status, std::vector<uint8_t> data)
{
    data.resize(reply_data(cmd));
    std::vector<uint8_t> r = {seq, cmd, status, static_cast<uint8_t>(data.size())};
    r.insert(r.end(), data.begin(), data.end());
    uint8_t s = 0;
    for (uint8_t b : r)
        s = static_cast<uint8_t>(s + b);
    r.push_back(static_cast<uint8_t>(~s));
    return r;
}

// A file the module took whole is what it runs: its general status shows
// the application's revision text and the FPGA's revision word, each with
// its "shown as text" mark.
void runs(sim_rm_unit &unit, const sim_nsk_file &f)
{
    constexpr uint32_t APP_REV = 7, FPGA_REV = 8, APP_TEXT = 14, APP_TEXT_SIZE = 32, FPGA_WORD = 46;
    constexpr uint8_t REV_IN_TEXT = 0xFE;
    constexpr uint8_t CODE_APP = 1, CODE_FPGA = 2;
    uint8_t *gen = unit.mem->bytes.data() + SIM_RM_GEN_STATUS;
    if (f.code == CODE_APP) {
        std::fill_n(gen + APP_TEXT, APP_TEXT_SIZE, 0);
        // Copying at most 31 of the 32 bytes keeps a terminating zero from the fill above.
        std::copy_n(f.version.begin(), std::min<size_t>(f.version.size(), APP_TEXT_SIZE - 1), gen + APP_TEXT);
        gen[APP_REV] = REV_IN_TEXT;
    } else if (f.code == CODE_FPGA) {
        // strtoul stops at the first character that is no hex digit and gives 0 when there is
        // none, so such a version shows as a zero word.
        uint32_t word = static_cast<uint32_t>(strtoul(f.version.c_str(), nullptr, 16));
        for (int i = 0; i < 4; i++)
            gen[FPGA_WORD + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
        gen[FPGA_REV] = REV_IN_TEXT;
    }
}

// A text field of a record: zero-terminated within its width.
bool text_field(const uint8_t *p, size_t width, std::string *out)
{
    const uint8_t *end = std::find(p, p + width, 0);
    if (end == p + width)
        return false;
    out->assign(p, end);
    return true;
}

// The records of a prepare: true when every one is well formed.
bool take_records(sim_nsk_dnload &d, const std::vector<uint8_t> &data)
{
    // A zero byte and then at least one whole record: 77 bytes for one file, 153 for two.
    if (data.empty() || data[0] != 0 || (data.size() - 1) % N_RECORD != 0 || data.size() == 1)
        return false;
    // Collected aside, so a bad record late in the list leaves the previous announcement as it
    // was.
    std::vector<sim_nsk_file> files;
    for (size_t at = 1; at < data.size(); at += N_RECORD) {
        const uint8_t *r = data.data() + at;
        sim_nsk_file f;
        f.code = r[0];
        if (f.code < 1 || f.code > 4 || r[1] != 0x4A || r[2] != 0 || r[3] != 0)
            return false;
        if (!text_field(r + 4, 32, &f.version) || !text_field(r + 36, 32, &f.fpga))
            return false;
        // Code 1 needs an fpga text of exactly eight characters; the other codes must leave it
        // empty.
        if (f.code == 1 ? f.fpga.size() != 8 : !f.fpga.empty())
            return false;
        f.crc = be32(r + 68);
        f.size = be32(r + 72);
        if (f.size == 0)
            return false;
        files.push_back(f);
    }
    d.announced = files;
    return true;
}

// A report for the talk query, shown after `polls` handshake reads.
void report(sim_nsk_dnload &d, std::string text)
{
    d.pending = std::move(text);
    d.polls_left = d.polls;
    d.ready = false;
}

}  // namespace

uint32_t sim_nsk_crc32(const uint8_t *bytes, size_t n)
{
    // Runs most significant bit first with no final inversion, so empty input gives 0xFFFFFFFF.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; i++) {
        crc ^= static_cast<uint32_t>(bytes[i]) << 24;
        for (int k = 0; k < 8; k++)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void sim_nsk_dnload_attach(sim_rm_block &b, const sim_params &params)
{
    auto d = std::make_shared<sim_nsk_dnload>();
    if (params.count("dl_segment"))
        d->max_segment = params.at("dl_segment");
    if (params.count("dl_polls"))
        d->polls = params.at("dl_polls");
    b.tlv->dnload = d;
}

bool sim_nsk_dnload_takes(uint8_t cmd, const std::vector<uint8_t> &data)
{
    return (cmd >= N_PREPARE && cmd <= N_STOP) || (cmd == N_TALK && data.empty());
}

void sim_nsk_dnload_poll(sim_rm_block &b)
{
    sim_nsk_dnload &d = *b.tlv->dnload;
    if (d.pending.empty() || d.ready || d.no_call_me)
        return;
    // The count is lowered and tested in the same read: polls of 0 or 1 raise CALL_ME on the first
    // read, 2 on the second.
    if (d.polls_left > 0)
        d.polls_left--;
    if (d.polls_left == 0) {
        d.ready = true;
        b.regs[SIM_RM_HANDSHAKE] |= SIM_RM_HS_CALL_ME;
    }
}

std::vector<uint8_t> sim_nsk_dnload_answer(sim_rm_block &b, uint8_t seq, uint8_t cmd, const std::vector<uint8_t> &data)
{
    sim_nsk_dnload &d = *b.tlv->dnload;
    // Faults come before any state change, so the host can repeat the command afterwards. A silent
    // one is used up first and leaves the status fault's count alone.
    if (d.silent > 0) {
        d.silent--;
        return {};
    }
    if (d.fail_n > 0 && cmd == d.fail_cmd && (d.fail_counter < 0 || (!data.empty() && data[0] == d.fail_counter))) {
        d.fail_n--;
        return reply(seq, cmd, d.fail_status, {});
    }
    // Points into the announced list, which a prepare replaces; the prepare branch must therefore
    // not use it.
    sim_nsk_file *file =
        d.current >= 0 && static_cast<size_t>(d.current) < d.announced.size() ? &d.announced[d.current] : nullptr;
    switch (cmd) {
    case N_PREPARE: {
        d.current = -1;
        d.pending.clear();
        if (!take_records(d, data))
            return reply(seq, cmd, N_BAD, {});
        uint32_t m = d.max_segment;
        return reply(seq, cmd, N_OK,
                     {static_cast<uint8_t>(m >> 24), static_cast<uint8_t>(m >> 16), static_cast<uint8_t>(m >> 8),
                      static_cast<uint8_t>(m)});
    }
    case N_START_FILE: {
        uint8_t code = data.size() == 1 ? data[0] : 0;
        d.current = -1;
        // There is no break, so among entries with the same code the last one still without data
        // is chosen. A file that already holds a segment is not matched again until a new prepare.
        for (size_t i = 0; i < d.announced.size(); i++)
            if (d.announced[i].code == code && d.announced[i].data.empty())
                d.current = static_cast<int>(i);
        if (d.current < 0)
            return reply(seq, cmd, N_BAD, {code, 0});
        d.announced[static_cast<size_t>(d.current)].data.clear();
        return reply(seq, cmd, N_OK, {code, code});
    }
    case N_START_SEGMENT: {
        if (!file || data.size() != 12)
            return reply(seq, cmd, N_BAD, {});
        // Kept before the checks, so tests also see refused segments of the right length.
        d.segments.push_back(data);
        d.seg_size = be32(data.data());
        d.seg_crc = be32(data.data() + 4);
        d.seg_offset = be32(data.data() + 8);
        // Segments come in order, each at the end of what came before.
        if (d.seg_size == 0 || d.seg_size > d.max_segment || d.seg_offset != file->data.size() ||
            d.seg_offset + d.seg_size > file->size)
            return reply(seq, cmd, N_BAD, {});
        d.seg.clear();
        // The first code packet of a segment must therefore carry counter 1.
        d.counter = 0;
        d.pending.clear();
        return reply(seq, cmd, N_OK, {});
    }
    case N_CODE: {
        // A packet is a counter byte and 1 to 250 code bytes, so a 1000-byte segment takes at
        // least four. The cast makes the counter wrap from 255 to 0; without it the sum would be
        // 256 and match no byte.
        if (!file || data.size() < 2 || data.size() > N_MAX_CODE + 1 || data[0] != static_cast<uint8_t>(d.counter + 1) ||
            d.seg.size() + data.size() - 1 > d.seg_size)
            return reply(seq, cmd, N_BAD, {});
        d.counter = data[0];
        d.seg.insert(d.seg.end(), data.begin() + 1, data.end());
        return reply(seq, cmd, N_OK, {});
    }
    case N_END_SEGMENT: {
        if (!file)
            return reply(seq, cmd, N_BAD, {});
        // Only a good segment is appended. After a bad one the file's length is unchanged, so the
        // same offset is accepted again.
        bool good = d.seg.size() == d.seg_size && sim_nsk_crc32(d.seg.data(), d.seg.size()) == d.seg_crc;
        if (good)
            file->data.insert(file->data.end(), d.seg.begin(), d.seg.end());
        d.seg.clear();
        report(d, good ? std::string(1, d.wrong_letter ? d.wrong_letter : 'D') : "SCRC");
        return reply(seq, cmd, N_OK, {});
    }
    case N_END_FILE: {
        if (!file || data.size() != 1 || data[0] != file->code)
            return reply(seq, cmd, N_BAD, {});
        // Checks the whole file against the prepare's size and CRC, apart from the segment checks;
        // only a match is recorded as loaded and shown in the status.
        bool good = file->data.size() == file->size && sim_nsk_crc32(file->data.data(), file->data.size()) == file->crc;
        if (good) {
            d.loaded.push_back(*file);
            runs(b.local, *file);
        }
        report(d, good ? std::string(1, d.wrong_letter ? d.wrong_letter : 'E') : "FCRC");
        return reply(seq, cmd, N_OK, {});
    }
    case N_STOP:
        d.stops++;
        d.current = -1;
        d.pending.clear();
        return reply(seq, cmd, N_OK, {});
    default: {  // talk
        // The text is held back until CALL_ME was raised, unless the block has no handshake. It is
        // given once, and a further talk gets BUSY until the next report.
        std::string text = d.ready || !b.handshake ? d.pending : "";
        if (text.empty())
            text = "BUSY";
        else
            d.pending.clear(), d.ready = false;
        std::vector<uint8_t> t(text.begin(), text.end());
        return reply(seq, cmd, N_OK, t);
    }
    }
}
