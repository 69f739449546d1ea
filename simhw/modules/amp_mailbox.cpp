// The amplifier mailbox as the module works it: writing 0x8C to register
// 205 starts the command in 209 with the data in 210-211 (high byte
// first); a direct read of 205 then shows bit 0 (busy) for `busy_reads`
// reads, then bit 7 (answer ready) with the answer in 206-207.  Register
// 251 is the controller's reset line: a write of 1 then 0 resets it.
// Reads of the whole block show the status without moving it on.
#include "simhw/modules/amp_mailbox.h"

namespace {

constexpr uint32_t MB_REG_MAILBOX = 205;
constexpr uint32_t MB_REG_ANSWER_HI = 206, MB_REG_ANSWER_LO = 207;
constexpr uint32_t MB_REG_COMMAND = 209, MB_REG_DATA_HI = 210, MB_REG_DATA_LO = 211;
constexpr uint32_t MB_REG_RESET = 251;
constexpr uint8_t MB_START = 0x8C;
constexpr uint8_t MB_BUSY = 0x01, MB_READY = 0x80;

}  // namespace

sim_amp_mailbox_block::sim_amp_mailbox_block(uint32_t nregs, uint32_t reads)
    : sim_asbt_block(nregs), busy_reads(reads)
{
}

uint8_t sim_amp_mailbox_block::status(void) const
{
    if (busy_forever || busy_until_reset || busy_left)
        return MB_BUSY;
    return answer_ready && !never_ready ? MB_READY : 0;
}

int sim_amp_mailbox_block::read(const sim_xfer &x, uint8_t *out)
{
    if (x.offset == static_cast<int32_t>(MB_REG_MAILBOX) && nack_status) {
        nack_status--;
        return -1;
    }
    if (x.offset == static_cast<int32_t>(MB_REG_ANSWER_HI)) {
        if (nack_answer) {
            nack_answer--;
            return -1;
        }
        if (short_answer && x.len > 1) {
            out[0] = regs[MB_REG_ANSWER_HI];
            return 1;
        }
        if (x.len >= 2)
            answer_unread = false;
    }
    int n = sim_asbt_block::read(x, out);
    if (n > 0 && x.offset == static_cast<int32_t>(MB_REG_MAILBOX) && busy_left)
        busy_left--;
    return n;
}

uint8_t sim_amp_mailbox_block::read_reg(uint32_t reg)
{
    return reg == MB_REG_MAILBOX ? status() : regs[reg];
}

void sim_amp_mailbox_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg == MB_REG_MAILBOX) {
        if (value != MB_START || busy_forever || busy_until_reset)
            return;
        uint8_t command = regs[MB_REG_COMMAND];
        commands.push_back(command);
        uint16_t answer = run(command, static_cast<uint16_t>(regs[MB_REG_DATA_HI] << 8 | regs[MB_REG_DATA_LO]));
        regs[MB_REG_ANSWER_HI] = static_cast<uint8_t>(answer >> 8);
        regs[MB_REG_ANSWER_LO] = static_cast<uint8_t>(answer);
        busy_left = busy_reads;
        answer_ready = true;
        answer_unread = true;
        return;
    }
    if (reg == MB_REG_RESET && value == 0 && regs[MB_REG_RESET] == 1) {
        resets++;
        busy_until_reset = false;
        busy_left = 0;
        answer_ready = false;
    }
    if (reg == MB_REG_COMMAND && answer_unread)
        overlapped++;
    sim_asbt_block::write_reg(reg, value);
}

uint16_t sim_amp_mailbox_block::run(uint8_t command, uint16_t)
{
    auto queued = next_answers.find(command);
    if (queued != next_answers.end() && !queued->second.empty()) {
        uint16_t answer = queued->second.front();
        queued->second.pop_front();
        return answer;
    }
    auto standing = answers.find(command);
    return standing == answers.end() ? 0 : standing->second;
}
