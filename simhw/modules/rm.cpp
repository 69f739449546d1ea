// Model of a remote-managed module's controller, written from what the
// module does on its I2C devices:
//   controller   the advanced register block (idc 254, identification
//                EEPROM on 0x54 while mode2 bit 0), 256 registers; register
//                0 bit 0 puts the two windows on the backplane, so several
//                modules share 0x58 and 0x59; register 250 is the handshake
//                byte: CMD set while the request window is the host's, RESP
//                while a reply waits, STAT while a new status block waits;
//                the host clears a bit by writing a byte with it set
//   0x58         the request window, written from offset 0
//   0x59         256 bytes: 0-49 the status block, from 50 the reply
// With the handshake the host's CMD write hands the request over: the
// module takes it, answers and sets RESP and CMD again (after reply_delay
// reads of 250).  Without it a request is taken when its last byte (by its
// len) arrives, and its reply shows after reply_delay reads of the window.
// The module checks what it gets: a bad checksum is general NACK 113, a
// repeated sequence number 114, an unknown SET id 115, a slot byte not its
// own (or, after a reset, any frame but a greet or command 22) 124; a GET
// of a port it lacks, or of a unit faulted disabled, is NACKed.  The peer
// is reached over the trunk: with its link bit down every frame and file
// for the peer is NACKed (CPE down), and a line that falls takes the OAM's
// stability and the CO's link to its CPE along until it is back.  Ports 1
// and 2 are the trunk cages ("cage1", "cage2"), and of a YV module port 3
// too ("cage3"): their pluggables answer GET 8 and 9, and a fill or empty moves the port's change counter in the
// status block, whose checksum and filled marker can be faulted.  The
// download responder keeps the files it takes, per unit, and after its own
// complete set restarts: general NACK 124 until it is greeted again.  A
// unit runs each image it took at once, and its general status shows the
// image's revision: an FPGA image's first four bytes are its revision word,
// an application image's first line (at most 32 bytes) its revision text.
#include "simhw/modules/rm.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"
#include "simhw/modules/nsk_dnload_model.h"
#include "simhw/modules/rm_tlv.h"
#include "simhw/model_json.h"
#include "simhw/slots.h"

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t RM_REGS = 256;
constexpr uint32_t RM_REPLY_MAX = SIM_RM_WINDOW - SIM_RM_REPLY_AT;  // 206
constexpr uint32_t RM_STATUS_SUMMED = 48;   // bytes 0-47, checksum at 48
constexpr uint32_t RM_STATUS_FILLED = 49;

// Commands and replies, as the module knows them.
constexpr uint8_t C_DL_FIRST = 1, C_DL_CODE = 2, C_DL_FINISH = 3, C_DL_LAST = 4, C_ACK = 5, C_NACK = 6;
constexpr uint8_t C_GET_MAC = 7, C_GET_A0 = 8, C_GET_A2 = 9, C_GET_OAM_CFG = 10, C_GET_OAM_STATS = 11;
constexpr uint8_t C_GET_GEN = 12, C_GET_IF = 13, C_RESET = 14, C_SET = 15, C_SET_PEER = 16, C_GEN_NACK = 20;
constexpr uint8_t C_SLOT_NUMBER = 22, C_GREET = 23, C_GREET_PEER = 24, C_SFP_REFRESH = 25;
constexpr uint8_t C_GET_HC1 = 26, C_GET_HC2 = 27, C_TLV_SET = 0x30, C_TLV_GET = 0x31, C_TLV_TALK = 0x60;
constexpr uint8_t C_NSK_FIRST = 0x40, C_NSK_LAST = 0x46, C_CFG_BLOCK = 129, C_GET_CFG = 136;
constexpr uint8_t SET_ACK = 'P', SET_NACK = 'Q';
constexpr uint8_t SIDE_LOCAL = 1;
constexpr uint8_t CFG_PEER = 0x80;
constexpr uint8_t NACK_CPE_DOWN = 0x78;
constexpr uint8_t NACK_DL_BAD = 0x05, NACK_DL_CKSUM = 0x71, NACK_DL_SEQUENCE = 0x72, NACK_DL_PACKET = 0x73;
constexpr size_t DL_START_SIZE = 7;
constexpr uint8_t DL_PEER_CODES[] = {3, 4};  // the peer's FPGA and application
constexpr uint8_t DL_FPGA_CODES[] = {1, 3};  // the module's and the peer's FPGA
constexpr uint8_t DL_APP_CODES[] = {2, 4};   // and applications
constexpr size_t DL_FPGA_WORD = 4;
// General status: revisions shown as text (application) and word (FPGA).
constexpr uint32_t GEN_APP_REV = 7, GEN_FPGA_REV = 8, GEN_APP_TEXT = 14, GEN_FPGA_WORD = 46;
constexpr size_t GEN_APP_TEXT_SIZE = 32;
constexpr uint8_t GEN_REV_IN_TEXT = 0xFE;
// General status byte 13, the CO status: a CO with no link to its CPE,
// and the states a CO reaches only over the link.
constexpr uint32_t GEN_CO_STATUS = 13;
constexpr uint8_t CO_NO_LINK = 1, CO_ACTIVE = 2, CO_INACTIVE = 3, CO_LINKED = 4;
constexpr uint8_t GEN_NACK_CKSUM = 113, GEN_NACK_SEQ = 114, GEN_NACK_SET_ID = 115, GEN_NACK_SLOT = 124;
constexpr uint8_t KNOWN_SET_IDS[] = {1, 2, 3, 4, 6, 7, 16, 17, 20, 21, 22, 23, 25, 29, 31, 32, 34, 38, 39};
constexpr uint8_t GREET_WILL = 1, GREET_BOOT = 16, OPT_CKSUM = 2, OPT_HANDSHAKE = 3, OPT_TIMESTAMP = 7;
constexpr uint8_t GREET_BOOT_LEN = 76, GREET_BOOT_TEXT_AT = 44;
constexpr char BOOT_TEXT[] = "SIM-RM BOOT 1.00";
constexpr uint8_t LOCREM_FIRST_BYTE = 0x13;  // status block byte 0 of both units
constexpr uint32_t UNIT_NAME_ADDR = 0x7A;  // where the units' memories are named; they never answer
constexpr uint32_t PAGE_SIZE = 128;        // GET 8 and 9: the lower half of A0h and A2h
constexpr uint8_t CAGE_FULL[SIM_RMYV_CAGES] = {SIM_RM_CAGE1_FULL, SIM_RM_CAGE2_FULL, SIM_RMYV_CAGE3_FULL};

uint8_t sum(const uint8_t *b, size_t n)
{
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++)
        s = static_cast<uint8_t>(s + b[i]);
    return s;
}

// Appends the checksum: the whole frame then sums to 0xFF.
std::vector<uint8_t> sealed(std::vector<uint8_t> v)
{
    v.push_back(static_cast<uint8_t>(~sum(v.data(), v.size())));
    return v;
}

// Reply bytes of TLV-module download commands besides the header and checksum.
uint8_t nsk_reply_data(uint8_t cmd)
{
    switch (cmd) {
    case 0x40:
        return 4;
    case 0x41:
    case 0x43:
        return 2;
    case 0x42:
        return 8;
    default:
        return 0;
    }
}

bool dl_peer_code(uint8_t code)
{
    return std::find(std::begin(DL_PEER_CODES), std::end(DL_PEER_CODES), code) != std::end(DL_PEER_CODES);
}

void fill_pattern(std::vector<uint8_t> &mem, uint32_t at, uint32_t n, uint8_t seed)
{
    for (uint32_t i = 0; i < n; i++)
        mem[at + i] = static_cast<uint8_t>(seed + i);
}

void fill_unit(sim_rm_unit &u, uint32_t slot, uint8_t which, uint8_t board)
{
    std::vector<uint8_t> &m = u.mem->bytes;
    std::fill(m.begin(), m.end(), 0);
    uint8_t seed = static_cast<uint8_t>(which * 0x80);
    fill_pattern(m, SIM_RM_GEN_STATUS, SIM_RM_GEN_SIZE, seed);
    m[SIM_RM_GEN_STATUS] = board;
    const uint8_t mac[6] = {0x00, 0x60, 0xAB, static_cast<uint8_t>(slot), which, 0x01};
    std::copy(mac, mac + 6, m.begin() + SIM_RM_GEN_STATUS + 1);
    m[SIM_RM_GEN_STATUS + 12] = 0;
    m[SIM_RM_GEN_STATUS + GEN_CO_STATUS] = which == 0 ? CO_ACTIVE : 0;
    m[SIM_RM_LOCREM] = LOCREM_FIRST_BYTE;             // trunk down, OAM not stable
    fill_pattern(m, SIM_RM_OAM_CONFIG, 36, static_cast<uint8_t>(seed + 10));
    fill_pattern(m, SIM_RM_OAM_STATS, 124, static_cast<uint8_t>(seed + 11));
    for (uint32_t p = 0; p < SIM_RM_PORTS; p++) {
        uint8_t s = static_cast<uint8_t>(seed + 16 * (p + 1));
        uint32_t stats = SIM_RM_STATS + SIM_RM_STATS_SIZE * p;
        fill_pattern(m, SIM_RM_IF_STATUS + 5 * p, 5, static_cast<uint8_t>(s + 13));
        // MAC statistics and the high-capacity halves share the area, as in
        // the daemon's image; a module keeps one kind or the other.
        fill_pattern(m, stats, SIM_RM_STATS_SIZE, static_cast<uint8_t>(s + 26));
        fill_pattern(m, stats, 119, static_cast<uint8_t>(s + 7));
        fill_pattern(m, SIM_RM_PLUGGABLE + 256 * p, 128, static_cast<uint8_t>(s + 8));
        fill_pattern(m, SIM_RM_PLUGGABLE + 256 * p + 128, 128, static_cast<uint8_t>(s + 9));
        fill_pattern(m, SIM_RM_TIMESTAMP + 4 * p, 4, static_cast<uint8_t>(s + 27));
    }
}

struct rm_request_window : sim_device {
    std::shared_ptr<sim_rm_block> b;
    explicit rm_request_window(std::shared_ptr<sim_rm_block> block) : b(std::move(block)) {}
    int read(const sim_xfer &, uint8_t *) override { return -1; }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        if (!sim_span_inside(x.offset, x.len, SIM_RM_WINDOW))
            return -1;
        b->request_write(static_cast<uint32_t>(x.offset), in, x.len);
        return static_cast<int>(x.len);
    }
};

struct rm_reply_window : sim_device {
    std::shared_ptr<sim_rm_block> b;
    explicit rm_reply_window(std::shared_ptr<sim_rm_block> block) : b(std::move(block)) {}
    int read(const sim_xfer &x, uint8_t *out) override
    {
        if (!sim_span_inside(x.offset, x.len, SIM_RM_WINDOW))
            return -1;
        b->window_read(static_cast<uint32_t>(x.offset), out, x.len);
        return static_cast<int>(x.len);
    }
    int write(const sim_xfer &, const uint8_t *) override { return -1; }
};

struct sim_rm : sim_module {
    sim_module_desc desc;

    std::shared_ptr<sim_rm_block> placed;

    explicit sim_rm(const sim_module_desc &d) : desc(d) {}

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        if (!placed) {
            *error = "the module is not placed";
            return -1;
        }
        return placed->change_cage(port, p, error);
    }

    // "commits": the SETs and TLV set items the module took, oldest first,
    // each a transaction of one object [command * 256 + id (an item's
    // type), the first byte of its value: the port or interface it names,
    // or the value of a module-wide setting]; the configuration blocks it
    // took ("blocks"), and what each set ("block_settings": a transaction
    // per block of the objects of the SETs that set the same).
    int request(const std::string &text, std::string *reply, std::string *error) override
    {
        if (!placed || sim_json_read(text).text("action") != "commits")
            return sim_module::request(text, reply, error);
        auto object = [](const sim_rm_set &s) {
            return sim_json_array(
                {sim_json_number(s.cmd * 256u + s.id), sim_json_number(s.value.empty() ? 0 : s.value[0])});
        };
        std::vector<std::string> taken, blocks;
        for (const sim_rm_set &s : placed->sets)
            taken.push_back(sim_json_array({object(s)}));
        for (const std::vector<sim_rm_set> &block : placed->block_settings) {
            std::vector<std::string> objects;
            for (const sim_rm_set &s : block)
                objects.push_back(object(s));
            blocks.push_back(sim_json_array(objects));
        }
        *reply = sim_json_object({{"commits", sim_json_array(taken)},
                                  {"blocks", sim_json_number(placed->cfg_blocks.size())},
                                  {"block_settings", sim_json_array(blocks)}});
        return 0;
    }

    void place(void) override
    {
        auto block = std::make_shared<sim_rm_block>(RM_REGS);
        block->handshake = desc.params.at("handshake") != 0;
        block->reply_delay = desc.params.at("reply_delay");
        block->stats_ts = desc.params.at("stats_ts") != 0;
        block->own_slot = static_cast<uint8_t>(slot);
        block->reset_reads = desc.params.at("reset_reads");
        block->yv = desc.params.count("yv") && desc.params.at("yv") != 0;
        sim_rm_t1e1_setup(*block, desc);
        for (std::shared_ptr<sim_cage> &c : block->cages)
            c = std::make_shared<sim_cage>();
        sim_cages_fill(std::span(block->cages.data(), static_cast<size_t>(block->cage_count())), desc.pluggables);
        uint8_t board = static_cast<uint8_t>(desc.params.at("board"));
        fill_unit(block->local, slot, 0, board);
        fill_unit(block->peer, slot, 1, board);
        if (block->yv)
            block->yv_seed();
        if (block->t1e1_trunk)
            block->t1e1_fill_units(desc);
        block->set_trunk(desc.params.at("trunk") != 0);
        std::vector<uint8_t> will = {OPT_CKSUM};
        if (block->handshake)
            will.push_back(OPT_HANDSHAKE);
        if (block->stats_ts)
            will.push_back(OPT_TIMESTAMP);
        block->greet_options = sim_rm_block::greet_list(GREET_WILL, will);
        std::vector<uint8_t> boot =
            sim_rm_block::greet_boot(static_cast<uint8_t>(desc.params.at("boot_len")), BOOT_TEXT);
        block->greet_options.insert(block->greet_options.end(), boot.begin(), boot.end());
        block->peer_greet_options = block->greet_options;
        if (desc.params.count("tlv") && desc.params.at("tlv") != 0)
            sim_rm_tlv_attach(*block, desc.params);
        // The status block the module shows from power-up, not announced.
        block->sync_cages();
        block->published = block->status = block->local.locrem_status();
        block->publish_status();
        if (block->handshake)
            block->regs[SIM_RM_HANDSHAKE] = SIM_RM_HS_CMD;
        sim_asbt_place(slot, desc, block);
        placed = block;
        // The units' memories answer no transfer; the control channel finds
        // them by name.
        auto never = [] { return false; };
        sim_place(sim_target(TARGET_BACKPLANE), UNIT_NAME_ADDR, {block->local.mem, "rm-co", slot, never});
        sim_place(sim_target(TARGET_BACKPLANE), UNIT_NAME_ADDR, {block->peer.mem, "rm-cpe", slot, never});
        sim_place(sim_target(TARGET_BACKPLANE), UNIT_NAME_ADDR, {block->cfg_image, "config", slot, never});
        for (size_t i = 0; i < static_cast<size_t>(block->cage_count()); i++)
            sim_cage_place(sim_target(TARGET_BACKPLANE), slot, "cage" + std::to_string(i + 1), block->cages[i],
                           {UNIT_NAME_ADDR}, {UNIT_NAME_ADDR}, never);
        auto selected = [block] { return block->selected(); };
        sim_place(sim_target(TARGET_BACKPLANE), SIM_RM_REQUEST_DEV,
                  {std::make_shared<rm_request_window>(block), "request", slot, selected});
        sim_place(sim_target(TARGET_BACKPLANE), SIM_RM_REPLY_DEV,
                  {std::make_shared<rm_reply_window>(block), "reply", slot, selected});
    }
};

}  // namespace

uint8_t sim_rm_block::read_reg(uint32_t reg)
{
    if (reg != SIM_RM_HANDSHAKE)
        return regs[reg];
    if (vanished_reads > 0)
        return 0;
    status_changed();
    if (tlv && tlv->dnload)
        sim_nsk_dnload_poll(*this);
    uint8_t v = regs[reg];
    if (handshake && !held)
        count_read();
    return v;
}

void sim_rm_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg != SIM_RM_HANDSHAKE) {
        sim_asbt_block::write_reg(reg, value);
        return;
    }
    hs_writes.push_back(value);
    if (vanished_reads > 0)
        return;
    regs[reg] = static_cast<uint8_t>(regs[reg] & ~value);
    if (handshake && (value & SIM_RM_HS_CMD) && written > 0)
        take_request();
}

void sim_rm_block::request_write(uint32_t at, const uint8_t *in, uint32_t len)
{
    if (vanished_reads > 0)
        return;
    std::copy(in, in + len, request.begin() + at);
    written = std::max(written, at + len);
    if (!handshake && written > 3 && written >= request[3] + 4u)
        take_request();
}

void sim_rm_block::window_read(uint32_t at, uint8_t *out, uint32_t len)
{
    bool status_read = at < SIM_RM_REPLY_AT;
    // A reset takes effect once its ACK was read: the module is away for
    // reset_reads reads of the status window, then answers again.
    if (status_read && reset_pending) {
        reset_pending = false;
        vanished_reads = reset_reads;
    }
    if (vanished_reads > 0) {
        std::fill(out, out + len, 0);
        if (status_read && --vanished_reads == 0)
            back_from_reset();
        return;
    }
    if (status_read)
        status_changed();
    std::copy(window.begin() + at, window.begin() + at + len, out);
    bool reply = at + len > SIM_RM_REPLY_AT;
    if (reply && at <= SIM_RM_REPLY_AT && reply_shown) {
        uint32_t first = SIM_RM_REPLY_AT - at;
        if (stale_reads > 0) {
            stale_reads--;
            out[first] = static_cast<uint8_t>(out[first] - 1);
        }
        uint32_t last = first + reply_len - 1;
        if (bad_cksum_reads > 0 && last < len) {
            bad_cksum_reads--;
            out[last] = static_cast<uint8_t>(out[last] + 1);
        }
    }
    if (reply && (!handshake || held))
        count_read();
}

void sim_rm_block::count_read(void)
{
    if (pending.empty())
        return;
    if (pending_reads > 0)
        pending_reads--;
    if (pending_reads == 0)
        show_reply();
}

void sim_rm_block::take_request(void)
{
    uint32_t total = std::min({request[3] + 4u, written, SIM_RM_WINDOW});
    std::vector<uint8_t> f(request.begin(), request.begin() + total);
    written = 0;
    frames.push_back(f);
    std::vector<uint8_t> reply;
    if (silent > 0)
        silent--;
    else
        reply = answer(f);
    if (reply.empty()) {
        if (handshake && !withhold_cmd)
            regs[SIM_RM_HANDSHAKE] |= SIM_RM_HS_CMD;
        return;
    }
    pending = reply;
    pending_reads = reply_delay;
    if (hold_reads > 0) {
        pending_reads = hold_reads;
        held = true;
        hold_reads = 0;
    }
    if (pending_reads == 0)
        show_reply();
}

void sim_rm_block::show_reply(void)
{
    reply_len = static_cast<uint32_t>(std::min<size_t>(pending.size(), RM_REPLY_MAX));
    std::fill(window.begin() + SIM_RM_REPLY_AT, window.end(), 0);
    std::copy(pending.begin(), pending.begin() + reply_len, window.begin() + SIM_RM_REPLY_AT);
    pending.clear();
    held = false;
    reply_shown = true;
    if (handshake)
        regs[SIM_RM_HANDSHAKE] |= static_cast<uint8_t>((withhold_resp ? 0 : SIM_RM_HS_RESP) |
                                                       (withhold_cmd ? 0 : SIM_RM_HS_CMD));
}

void sim_rm_block::fault_withhold_cmd(bool on)
{
    withhold_cmd = on;
    if (on)
        regs[SIM_RM_HANDSHAKE] &= static_cast<uint8_t>(~SIM_RM_HS_CMD);
    else if (handshake)
        regs[SIM_RM_HANDSHAKE] |= SIM_RM_HS_CMD;
}

bool sim_rm_block::trunk_up(void) const
{
    return (local.mem->bytes[SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE] & SIM_RM_TRUNK_UP) != 0;
}

void sim_rm_block::set_trunk(bool up)
{
    sim_show_bit(&local.at(SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE), SIM_RM_TRUNK_UP, up);
    follow_trunk();
}

void sim_rm_block::follow_trunk(void)
{
    bool up = trunk_up();
    if (up == trunk_seen)
        return;
    trunk_seen = up;
    uint8_t &oam = local.at(SIM_RM_LOCREM + SIM_RM_OAM_BYTE);
    uint8_t &co = local.at(SIM_RM_GEN_STATUS + GEN_CO_STATUS);
    if (!up) {
        cut = true;
        oam_before_cut = (oam & SIM_RM_OAM_STABLE) != 0;
        co_before_cut = co;
        oam = static_cast<uint8_t>(oam & ~SIM_RM_OAM_STABLE);
        if (co == CO_ACTIVE || co == CO_INACTIVE || co == CO_LINKED)
            co = CO_NO_LINK;
        return;
    }
    if (!cut)
        return;
    cut = false;
    sim_show_bit(&oam, SIM_RM_OAM_STABLE, oam_before_cut);
    if (co == CO_NO_LINK)
        co = co_before_cut;
}

void sim_rm_block::status_changed(void)
{
    follow_trunk();
    sync_cages();
    std::vector<uint8_t> now = local.locrem_status();
    if (now == published)
        return;
    published = now;
    status = now;
    publish_status();
}

// Up again: no reply waits, a fresh status block is shown.
void sim_rm_block::back_from_reset(void)
{
    std::fill(window.begin() + SIM_RM_REPLY_AT, window.end(), 0);
    reply_shown = false;
    pending.clear();
    held = false;
    written = 0;
    last_seq = -1;
    if (handshake)
        regs[SIM_RM_HANDSHAKE] = withhold_cmd ? 0 : SIM_RM_HS_CMD;
    published = status = local.locrem_status();
    publish_status();
}

std::vector<uint8_t> sim_rm_block::greet_list(uint8_t type, std::vector<uint8_t> values)
{
    values.insert(values.begin(), {type, static_cast<uint8_t>(values.size())});
    return values;
}

std::vector<uint8_t> sim_rm_block::greet_boot(uint8_t n, const std::string &text)
{
    std::vector<uint8_t> v(n);
    if (n == GREET_BOOT_LEN)
        std::copy(text.begin(), text.begin() + static_cast<long>(std::min<size_t>(text.size(), 32)),
                  v.begin() + GREET_BOOT_TEXT_AT);
    v.insert(v.begin(), {GREET_BOOT, n});
    return v;
}

std::vector<uint8_t> sim_rm_block::greet_reply(uint8_t seq, uint8_t cmd)
{
    const std::vector<uint8_t> &opts = cmd == C_GREET ? greet_options : peer_greet_options;
    size_t n = std::min<size_t>(opts.size(), RM_REPLY_MAX - 5);
    std::vector<uint8_t> r = {seq, cmd, 0, static_cast<uint8_t>(n + 1)};
    r.insert(r.end(), opts.begin(), opts.begin() + static_cast<long>(n));
    return sealed(r);
}

void sim_rm_block::publish_status(void)
{
    std::copy(status.begin(), status.end(), window.begin());
    window[RM_STATUS_SUMMED] = static_cast<uint8_t>(~sum(window.data(), RM_STATUS_SUMMED) + status_bad_cksum);
    window[RM_STATUS_FILLED] = status_unfilled ? 0 : 1;
    if (handshake)
        regs[SIM_RM_HANDSHAKE] |= SIM_RM_HS_STAT;
}

std::vector<uint8_t> sim_rm_block::answer(const std::vector<uint8_t> &f)
{
    uint8_t seq = f[0];
    uint8_t cmd = f.size() > 1 ? f[1] : 0;
    auto nack = [seq](uint8_t code) { return sealed({seq, C_NACK, seq, code, 0, 0}); };
    auto gen_nack = [seq](uint8_t code, uint8_t d1, uint8_t d2) {
        return sealed({seq, C_GEN_NACK, 0, code, d1, d2});
    };
    auto ack = [seq] { return sealed({seq, C_ACK, 0}); };

    // A code packet carries no checksum.
    bool code_packet = cmd == C_DL_CODE;
    if (f.size() < (code_packet ? 4u : 5u))
        return gen_nack(GEN_NACK_CKSUM, f.empty() ? 0 : f.back(), 0);
    if (!code_packet && sum(f.data(), f.size()) != 0xFF)
        return gen_nack(GEN_NACK_CKSUM, f.back(), static_cast<uint8_t>(~sum(f.data(), f.size() - 1)));
    if (seq == last_seq)
        return gen_nack(GEN_NACK_SEQ, static_cast<uint8_t>(last_seq), seq);
    last_seq = seq;
    if (f[2] != own_slot || (after_reset && cmd != C_GREET && cmd != C_SLOT_NUMBER))
        return gen_nack(GEN_NACK_SLOT, own_slot, f[2]);
    if (cmd == C_GREET && greet_nacks > 0) {
        greet_nacks--;
        return greet_nack_general ? gen_nack(greet_nack_code, 0, 0) : nack(greet_nack_code);
    }
    if (nacks > 0 && (nack_cmd == 0 || nack_cmd == cmd)) {
        nacks--;
        return nack(nack_code);
    }
    if (gen_nacks > 0) {
        gen_nacks--;
        return gen_nack(gen_nack_code, 0, 0);
    }

    // The data: bytes 4 .. the checksum (a code packet: to the end).
    std::vector<uint8_t> data(f.begin() + 4, code_packet ? f.end() : f.end() - 1);
    if (tlv && tlv->dnload && sim_nsk_dnload_takes(cmd, data))
        return sim_nsk_dnload_answer(*this, seq, cmd, data);
    uint8_t side = data.empty() ? SIDE_LOCAL : data[0];
    const sim_rm_unit &unit = side == SIDE_LOCAL ? local : peer;
    bool to_peer = side != SIDE_LOCAL;  // of a GET or a TLV
    switch (cmd) {
    case C_GET_MAC:
    case C_GET_A0:
    case C_GET_A2:
    case C_GET_IF:
    case C_GET_HC1:
    case C_GET_HC2:
    case C_GET_OAM_CFG:
    case C_GET_OAM_STATS:
    case C_GET_GEN: {
        if (to_peer && !trunk_up())
            return nack(NACK_CPE_DOWN);
        if (unit.disabled)
            return nack(0);
        bool indexed = cmd != C_GET_OAM_CFG && cmd != C_GET_OAM_STATS && cmd != C_GET_GEN;
        std::vector<uint8_t> r = {seq, cmd, side};
        std::vector<uint8_t> block;
        if (indexed) {
            uint8_t index = data.size() > 1 ? data[1] : 0;
            // A YV module asks its user data ports as interface 0, a T1/E1
            // module its ports by interface.
            bool yv_user = yv && index == 0;
            int p = t1e1_trunk ? t1e1_port_of(index) : yv_user ? SIM_RMYV_USER_PORT : index;
            if (p < 1 || p > SIM_RM_PORTS)
                return nack(0);
            r.push_back(index);
            int cage = to_peer ? 0 : cage_of(index);
            block = cmd == C_GET_MAC  ? unit.mac_stats(p)
                    : cmd == C_GET_A0 ? (cage ? cage_page(cage, false) : unit.a0(p))
                    : cmd == C_GET_A2 ? (cage ? cage_page(cage, true) : unit.a2(p))
                    : cmd == C_GET_IF ? unit.if_status(p)
                    : cmd == C_GET_HC1 ? unit.hc1(p)
                                       : unit.hc2(p);
            if (cmd == C_GET_HC2 && !stats_ts)
                block.resize(block.size() - 4);
        } else {
            block = cmd == C_GET_GEN ? unit.gen_status() : cmd == C_GET_OAM_CFG ? unit.oam_config() : unit.oam_stats();
        }
        r.insert(r.end(), block.begin(), block.end());
        return sealed(r);
    }
    case C_SET:
    case C_SET_PEER: {
        if (cmd == C_SET_PEER && !trunk_up())
            return nack(NACK_CPE_DOWN);
        uint8_t id = data.empty() ? 0 : data[0];
        if (std::find(std::begin(KNOWN_SET_IDS), std::end(KNOWN_SET_IDS), id) == std::end(KNOWN_SET_IDS))
            return gen_nack(GEN_NACK_SET_ID, id, 0);
        if (set_nacks > 0) {
            set_nacks--;
            return sealed({seq, cmd, SET_NACK});
        }
        sets.push_back({cmd, id, std::vector<uint8_t>(data.begin() + (data.empty() ? 0 : 1), data.end())});
        if (tlv)
            sim_rm_tlv_set(*this, cmd == C_SET_PEER, id, sets.back().value);
        if (yv)
            yv_apply_set(sets.back());
        if (t1e1_trunk)
            t1e1_take_set(sets.back());
        return sealed({seq, cmd, SET_ACK});
    }
    case C_RESET:
        // It forgets its slot number and, with reset_reads, goes away.
        after_reset = true;
        reset_pending = reset_reads > 0;
        return ack();
    case C_SLOT_NUMBER:
        after_reset = false;
        recorded_slot = data.empty() ? 0 : data[0];
        return ack();
    case C_GREET:
    case C_GREET_PEER: {
        if (cmd == C_GREET_PEER && !trunk_up())
            return nack(NACK_CPE_DOWN);
        if (cmd == C_GREET)
            after_reset = false;
        return greet_reply(seq, cmd);
    }
    case C_SFP_REFRESH:
        return sealed({seq, cmd, 0, 1});
    case C_CFG_BLOCK:
        cfg_blocks.push_back(data);
        std::fill(cfg_image->bytes.begin(), cfg_image->bytes.end(), 0);
        std::copy_n(data.begin(), std::min(data.size(), cfg_image->bytes.size()), cfg_image->bytes.begin());
        if (yv)
            yv_config_taken(data);
        if (t1e1_trunk)
            t1e1_take_config(data);
        return ack();
    case C_GET_CFG: {
        std::vector<uint8_t> r = {seq, cmd};
        if (!cfg_blocks.empty()) {
            const std::vector<uint8_t> &b = cfg_blocks.back();
            size_t half = b.size() / 2;
            bool peer = data.size() > 1 && data[1] == CFG_PEER;
            size_t from = peer && !yv ? half : 0;
            size_t n = (peer && yv) || tlv ? b.size() : half;
            r.insert(r.end(), b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
        }
        return sealed(r);
    }
    case C_TLV_SET:
    case C_TLV_GET:
    case C_TLV_TALK: {
        if (to_peer && !trunk_up())
            return nack(NACK_CPE_DOWN);
        if (tlv)
            return sim_rm_tlv_answer(*this, seq, cmd, data);
        // The module echoes the item: what a set stored, what a get asked.
        size_t n = std::min<size_t>(data.empty() ? 0 : data.size() - 1, RM_REPLY_MAX - 5);
        std::vector<uint8_t> r = {seq, cmd, 0, static_cast<uint8_t>(n)};
        r.insert(r.end(), data.begin() + 1, data.begin() + 1 + static_cast<long>(n));
        return sealed(r);
    }
    default:
        break;
    }
    if (cmd >= C_DL_FIRST && cmd <= C_DL_LAST)
        return dl_answer(f, data);
    if (cmd >= C_NSK_FIRST && cmd <= C_NSK_LAST) {
        uint8_t n = nsk_reply_data(cmd);
        std::vector<uint8_t> r = {seq, cmd, 0, n};
        r.resize(r.size() + n);
        return sealed(r);
    }
    return nack(0);
}

// Download sub-commands 1-4; data is the frame's data (a code packet's
// with its checksum).
std::vector<uint8_t> sim_rm_block::dl_answer(const std::vector<uint8_t> &f, const std::vector<uint8_t> &data)
{
    uint8_t seq = f[0], cmd = f[1];
    auto nack = [seq](uint8_t code, uint8_t d1 = 0, uint8_t d2 = 0) { return sealed({seq, C_NACK, seq, code, d1, d2}); };
    auto ack = [seq] { return sealed({seq, C_ACK, 0}); };
    dl_unit &u = dl[dl_side];
    // The peer's files travel over the trunk.
    bool to_peer = cmd == C_DL_FIRST ? data.size() == DL_START_SIZE && dl_peer_code(data[4]) : u.open && dl_side == 0;
    if (to_peer && !trunk_up())
        return nack(NACK_CPE_DOWN);
    switch (cmd) {
    case C_DL_FIRST: {
        if (dl_silent_starts > 0) {
            dl_silent_starts--;
            return {};
        }
        if (dl_start_nacks > 0) {
            dl_start_nacks--;
            return nack(dl_start_nack_code);
        }
        if (data.size() != DL_START_SIZE)
            return nack(NACK_DL_BAD);
        uint8_t code = data[4];
        dl_side = dl_peer_code(code) ? 0 : 1;
        dl_unit &n = dl[dl_side];
        n = dl_unit{};
        n.open = true;
        n.code = code;
        n.size = static_cast<uint32_t>(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3]);
        n.cksum = static_cast<uint16_t>(data[5] << 8 | data[6]);
        return ack();
    }
    case C_DL_CODE: {
        if (!u.open || data.size() < 2)
            return nack(NACK_DL_BAD);
        uint8_t counter = data[0];
        uint8_t summed = static_cast<uint8_t>(C_DL_CODE + sum(data.data(), data.size() - 1));
        if (static_cast<uint8_t>(~summed) != data.back())
            return nack(NACK_DL_CKSUM);
        if (counter != static_cast<uint8_t>(u.counter + 1))
            return nack(NACK_DL_SEQUENCE, counter, u.counter);
        if (dl_packet_nacks > 0 && counter == dl_nack_counter) {
            dl_packet_nacks--;
            return nack(NACK_DL_PACKET);
        }
        u.data.insert(u.data.end(), data.begin() + 1, data.end() - 1);
        u.counter = counter;
        return ack();
    }
    case C_DL_FINISH: {
        if (dl_silent_finishes > 0) {
            dl_silent_finishes--;
            return {};
        }
        if (!u.open || u.data.size() != u.size)
            return nack(NACK_DL_BAD);
        uint16_t s = 0;
        for (uint8_t b : u.data)
            s = static_cast<uint16_t>(s + b);
        if (static_cast<uint16_t>(~s) != u.cksum)
            return nack(NACK_DL_CKSUM);
        files.push_back({static_cast<uint8_t>(dl_side), u.code, u.data});
        dl_runs(dl_side == 1 ? local : peer, u.code, u.data);
        u.open = false;
        // The module restarts into a complete set of new files: it
        // forgets its slot number until it is greeted.
        if (dl_side == 1 && dl_restart_after > 0 && ++dl_module_files >= dl_restart_after) {
            dl_module_files = 0;
            after_reset = true;
        }
        hold_reads = dl_finish_reads;
        return sealed({seq, C_DL_FINISH, 0, 0});
    }
    default:
        u.open = false;
        return ack();
    }
}

void sim_rm_block::dl_runs(sim_rm_unit &unit, uint8_t code, const std::vector<uint8_t> &image)
{
    std::vector<uint8_t> &m = unit.mem->bytes;
    if (code == DL_FPGA_CODES[0] || code == DL_FPGA_CODES[1]) {
        if (image.size() < DL_FPGA_WORD)
            return;
        m[SIM_RM_GEN_STATUS + GEN_FPGA_REV] = GEN_REV_IN_TEXT;
        std::copy_n(image.begin(), DL_FPGA_WORD, m.begin() + SIM_RM_GEN_STATUS + GEN_FPGA_WORD);
        return;
    }
    if (code != DL_APP_CODES[0] && code != DL_APP_CODES[1])
        return;
    auto end = std::find_if(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), GEN_APP_TEXT_SIZE)),
                            [](uint8_t b) { return b == '\0' || b == '\n'; });
    auto text = m.begin() + SIM_RM_GEN_STATUS + GEN_APP_TEXT;
    m[SIM_RM_GEN_STATUS + GEN_APP_REV] = GEN_REV_IN_TEXT;
    std::fill_n(text, GEN_APP_TEXT_SIZE, 0);
    std::copy(image.begin(), end, text);
}

std::vector<uint8_t> sim_rm_unit::bytes(uint32_t at, uint32_t n) const
{
    return {mem->bytes.begin() + at, mem->bytes.begin() + at + n};
}

std::vector<uint8_t> sim_rm_unit::if_status(int port) const
{
    return bytes(SIM_RM_IF_STATUS + 5 * static_cast<uint32_t>(port - 1), 5);
}

std::vector<uint8_t> sim_rm_unit::mac_stats(int port) const
{
    return bytes(SIM_RM_STATS + SIM_RM_STATS_SIZE * static_cast<uint32_t>(port - 1), 119);
}

std::vector<uint8_t> sim_rm_unit::hc1(int port) const
{
    return bytes(SIM_RM_STATS + SIM_RM_STATS_SIZE * static_cast<uint32_t>(port - 1), 200);
}

std::vector<uint8_t> sim_rm_unit::hc2(int port) const
{
    std::vector<uint8_t> v = bytes(SIM_RM_STATS + SIM_RM_STATS_SIZE * static_cast<uint32_t>(port - 1) + 200, 192);
    std::vector<uint8_t> ts = bytes(SIM_RM_TIMESTAMP + 4 * static_cast<uint32_t>(port - 1), 4);
    v.insert(v.end(), ts.begin(), ts.end());
    return v;
}

std::vector<uint8_t> sim_rm_unit::a0(int port) const
{
    return bytes(SIM_RM_PLUGGABLE + 256 * static_cast<uint32_t>(port - 1), 128);
}

std::vector<uint8_t> sim_rm_unit::a2(int port) const
{
    return bytes(SIM_RM_PLUGGABLE + 256 * static_cast<uint32_t>(port - 1) + 128, 128);
}

int sim_rm_block::change_cage(uint32_t port, const sim_pluggable_desc *p, std::string *error)
{
    if (sim_cage_change_port(std::span(cages.data(), static_cast<size_t>(cage_count())), port, p, error) != 0)
        return -1;
    // The module counts the event for its port (port 1 in the high nibble).
    uint32_t at = SIM_RM_LOCREM + SIM_RM_SFP_COUNTERS;
    uint16_t counters = static_cast<uint16_t>(local.at(at) << 8 | local.at(at + 1));
    unsigned shift = t1e1_trunk ? t1e1_counter_shift() : 4 * (4 - port);
    uint16_t n = static_cast<uint16_t>(((counters >> shift) + 1) & 0x0F);
    counters = static_cast<uint16_t>((counters & ~(0x0F << shift)) | n << shift);
    local.at(at) = static_cast<uint8_t>(counters >> 8);
    local.at(at + 1) = static_cast<uint8_t>(counters);
    sync_cages();
    return 0;
}

int sim_rm_block::cage_of(int port) const
{
    // A T1/E1 module's trunk is its interface 1.
    if (t1e1_trunk)
        return port == 1 ? 1 : 0;
    return port >= 1 && port <= cage_count() ? port : 0;
}

// The present bits of the trunk cages as they are now.
void sim_rm_block::sync_cages(void)
{
    uint8_t &b = local.at(SIM_RM_LOCREM + SIM_RM_OAM_BYTE);
    for (int i = 0; i < cage_count(); i++)
        b = static_cast<uint8_t>(cages[i] && cages[i]->pluggable ? b | CAGE_FULL[i] : b & ~CAGE_FULL[i]);
}

// The lower half of a trunk cage's page: zeros for an empty cage or a part
// without diagnostics.
std::vector<uint8_t> sim_rm_block::cage_page(int port, bool diagnostics)
{
    std::vector<uint8_t> v(PAGE_SIZE);
    sim_cage *c = cages[port - 1].get();
    if (c && c->transfer()) {
        const std::vector<uint8_t> &page = diagnostics ? c->pluggable->a2 : c->pluggable->a0;
        if (page.size() >= PAGE_SIZE && (!diagnostics || c->pluggable->diagnostics))
            std::copy(page.begin(), page.begin() + PAGE_SIZE, v.begin());
    }
    return v;
}

sim_rm_block *sim_rm_of(uint32_t slot)
{
    return sim_named_device<sim_rm_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_rm_create(const sim_module_desc &d)
{
    return std::make_unique<sim_rm>(d);
}
