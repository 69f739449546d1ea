// The attenuator modules' mailbox, as this model reads it:
//   226-230  one five-byte write is a command: byte 0 the operation in bits
//            0-6 (0 check, 1 set, 2 read back) and bit 7 for the transmit
//            attenuator, byte 1 the channel, bytes 2 and 3 whole dB and
//            tenths, byte 4 an end mark the model ignores;
//   230      read: bit 0 busy for `busy_reads` reads after each command;
//   231/232  the answer: a read-back's dB and tenths, a check's 0xAA in 232;
//   221      bit 0 sets once the register has been read `init_reads` times.
// A read-back within `settle_reads` read-backs of a set answers the setting
// before it, as an attenuator still moving would.
// Settings are stored per channel and direction exactly as given; the
// control channel shows them as "slot N/attenuators" (channel c at
// (c - 1) x 4: receive dB and tenths, transmit dB and tenths).
#include "simhw/modules/vx520_voa.h"

#include "simhw/modules/catalogue.h"
#include "simhw/slots.h"

namespace {

constexpr uint32_t VOA_REGS = 256;
constexpr uint8_t VOA_FLASH_STATUS = 0x24;
constexpr uint32_t VOA_LOADER_BUSY_POLLS = 1;

constexpr uint32_t REG_INIT = 221;
constexpr uint8_t INIT_DONE = 0x01;
constexpr uint32_t REG_STATUS = 230;
constexpr uint8_t STATUS_BUSY = 0x01;
constexpr uint32_t REG_ANSWER_DB = 231, REG_ANSWER_TENTHS = 232;
constexpr uint32_t REG_VERSION_LOW = 254, REG_VERSION_HIGH = 255;

constexpr uint8_t OP_MASK = 0x7F, OP_TX = 0x80;
constexpr uint8_t OP_CHECK = 0, OP_SET = 1, OP_GET = 2;
constexpr uint8_t CHECK_OK = 0xAA;

// A transfer that starts inside the mailbox's registers.
bool in_mailbox(const sim_xfer &x)
{
    return x.offset >= static_cast<int32_t>(REG_INIT) && x.offset <= static_cast<int32_t>(REG_ANSWER_TENTHS);
}

struct sim_vx520_voa : sim_module {
    sim_module_desc desc;

    explicit sim_vx520_voa(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto block = std::make_shared<sim_voa_block>(desc.params.at("busy_reads"), desc.params.at("init_reads"));
        block->settle_reads = desc.params.at("settle_reads");
        if (desc.params.at("configured"))
            block->regs[SIM_VOA_MARK] |= SIM_VOA_MARK_BIT;
        uint32_t version = desc.params.at("version");
        block->regs[REG_VERSION_LOW] = static_cast<uint8_t>(version & 0xFF);
        block->regs[REG_VERSION_HIGH] = static_cast<uint8_t>(version >> 8);
        sim_s3an_place(slot, desc, block);
        // The attenuators' settings as bytes, for the control channel only:
        // per channel receive dB and tenths, then transmit.  The bus never
        // reaches them, and a write there changes no attenuator.
        auto bytes = std::make_shared<std::vector<uint8_t>>(SIM_VOA_CHANNELS * 4, 0);
        std::weak_ptr<sim_voa_block> weak = block;
        sim_place_view(sim_target(TARGET_BACKPLANE), sim_slot_controller(slot), slot, "attenuators", [weak, bytes] {
            if (auto b = weak.lock())
                for (uint32_t ch = 1; ch <= SIM_VOA_CHANNELS; ch++)
                    for (int dir = 0; dir < 2; dir++) {
                        (*bytes)[(ch - 1) * 4 + dir * 2] = b->channels[ch][dir].db;
                        (*bytes)[(ch - 1) * 4 + dir * 2 + 1] = b->channels[ch][dir].tenths;
                    }
            return bytes.get();
        });
    }
};

}  // namespace

sim_voa_block::sim_voa_block(uint32_t busy, uint32_t init)
    : sim_s3an_block(VOA_FLASH_STATUS, false, VOA_LOADER_BUSY_POLLS), busy_reads(busy), init_reads(init)
{
    regs.resize(VOA_REGS, 0);
}

int sim_voa_block::read(const sim_xfer &x, uint8_t *out)
{
    if (nack && in_mailbox(x))
        return -1;
    return sim_s3an_block::read(x, out);
}

int sim_voa_block::write(const sim_xfer &x, const uint8_t *in)
{
    if (nack && in_mailbox(x))
        return -1;
    if (answers() && x.offset == static_cast<int32_t>(SIM_VOA_COMMAND) && x.len == SIM_VOA_COMMAND_BYTES) {
        if (nack_operation == (in[0] & OP_MASK))
            return -1;
        command(in);
        return static_cast<int>(x.len);
    }
    return sim_s3an_block::write(x, in);
}

uint8_t sim_voa_block::read_reg(uint32_t reg)
{
    switch (reg) {
    case REG_INIT:
        if (init_seen < init_reads) {
            init_seen++;
            return static_cast<uint8_t>(regs[reg] & ~INIT_DONE);
        }
        return static_cast<uint8_t>(regs[reg] | INIT_DONE);
    case REG_STATUS:
        status_reads++;
        if (never_idle)
            return STATUS_BUSY;
        if (busy_left) {
            busy_left--;
            return STATUS_BUSY;
        }
        return 0;
    case REG_ANSWER_DB:
        return answer_db;
    case REG_ANSWER_TENTHS:
        return answer_tenths;
    default:
        return sim_s3an_block::read_reg(reg);
    }
}

void sim_voa_block::command(const uint8_t *cmd)
{
    std::array<uint8_t, SIM_VOA_COMMAND_BYTES> c{};
    std::copy_n(cmd, c.size(), c.begin());
    commands.push_back(c);
    busy_left = busy_reads;
    uint8_t op = cmd[0] & OP_MASK;
    int dir = (cmd[0] & OP_TX) ? 1 : 0;
    uint32_t ch = cmd[1];
    bool channel_ok = ch >= 1 && ch <= SIM_VOA_CHANNELS;
    switch (op) {
    case OP_CHECK:
        answer_db = 0;
        if (check_refusals) {
            check_refusals--;
            answer_tenths = refused_answer;
        } else {
            answer_tenths = CHECK_OK;
        }
        return;
    case OP_SET:
        if (channel_ok) {
            previous[ch][dir] = channels[ch][dir];
            channels[ch][dir] = {cmd[2], cmd[3]};
            settle_left[ch][dir] = settle_reads;
        }
        return;
    case OP_GET: {
        gets++;
        setting shown = {};
        if (channel_ok && settle_left[ch][dir]) {
            settle_left[ch][dir]--;
            shown = previous[ch][dir];
        } else if (channel_ok) {
            shown = channels[ch][dir];
        }
        answer_db = shown.db;
        answer_tenths = shown.tenths;
        return;
    }
    default:
        return;
    }
}

sim_voa_block *sim_vx520_voa_of(uint32_t slot)
{
    return sim_named_device<sim_voa_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_voa_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_voa>(d);
}
