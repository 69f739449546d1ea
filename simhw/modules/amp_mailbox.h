// The optical amplifiers' command mailbox as their modules work it (see
// amp_mailbox.cpp), shared by the models of the amplifier modules: an asbt
// register block whose registers 205-211 relay a command to the
// amplifier's controller and its answer back.  A model fills the answers
// or overrides run() with its controller; tests set the faults.
#pragma once

#include "simhw/modules/asbt.h"

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

// The registers that relay a command and its answer: they move with every
// command the host starts, reads of status included.
constexpr uint32_t SIM_AMP_MB_RELAY[] = {205, 206, 207, 209, 210, 211};

struct sim_amp_mailbox_block : sim_asbt_block {
    // The controller's answers by command: the queued ones first, one per
    // command sent, then the standing one (0 without).
    std::map<uint8_t, uint16_t> answers;
    std::map<uint8_t, std::deque<uint16_t>> next_answers;
    uint32_t busy_reads;            // status reads that show busy after a start
    uint32_t busy_left = 0;
    bool answer_ready = false;
    std::vector<uint8_t> commands;  // every command started, in order
    bool answer_unread = false;     // since the last start, until 206-207 are read
    int overlapped = 0;             // commands written over an unread answer
    int resets = 0;                 // reset pulses (251 written 1, then 0)

    // Faults
    bool busy_forever = false;      // bit 0 never clears: never idle
    bool busy_until_reset = false;  // bit 0 set until register 251 is pulsed
    bool never_ready = false;       // bit 7 never set
    bool short_answer = false;      // a read of the answer moves one byte
    uint32_t nack_status = 0;       // the next reads of 205 are refused
    uint32_t nack_answer = 0;       // the next reads of 206-207 are refused

    sim_amp_mailbox_block(uint32_t nregs, uint32_t busy_reads);
    int read(const sim_xfer &x, uint8_t *out) override;
    uint8_t read_reg(uint32_t reg) override;
    std::vector<uint32_t> handshake_offsets(void) const override
    {
        return {std::begin(SIM_AMP_MB_RELAY), std::end(SIM_AMP_MB_RELAY)};
    }
    void write_reg(uint32_t reg, uint8_t value) override;
    // The controller: the answer to a command (a queued one, else the
    // standing one).
    virtual uint16_t run(uint8_t command, uint16_t data);

private:
    uint8_t status(void) const;
};
