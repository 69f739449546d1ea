// The firmware download responder of the TLV-managed service module's model
// (the TLV personality of rm_tlv.h): it checks the prepare's file records,
// answers its maximum segment size, collects each segment at its offset and
// checks the segment's CRC-32/MPEG-2 itself; after an end segment or end
// file it raises CALL_ME once the handshake register was read `polls`
// times and answers the talk query with 'D' (segment good), 'E' (file
// complete and its CRC right) or an error text.  Tests read what it took
// and fault it with the verbs below.
#pragma once

#include "simhw/chassis.h"

#include <cstdint>
#include <string>
#include <vector>

struct sim_rm_block;

// A file as the prepare announced it and the bytes the segments brought.
struct sim_nsk_file {
    uint8_t code = 0;
    std::string version, fpga;
    uint32_t crc = 0, size = 0;
    std::vector<uint8_t> data;
};

struct sim_nsk_dnload {
    uint32_t max_segment = 1000;   // answered to the prepare ("dl_segment")
    uint32_t polls = 1;            // handshake reads before CALL_ME ("dl_polls")

    // What it took.
    std::vector<sim_nsk_file> announced;  // of the last prepare
    std::vector<sim_nsk_file> loaded;     // every file ended with its CRC right
    std::vector<std::vector<uint8_t>> segments;  // start segment data {size, CRC, offset}
    int stops = 0;

    // Faults: status to the next n commands cmd (the code packet of
    // `counter` only, for 0x43); CALL_ME never raised; the talk answers
    // `letter` instead of 'D' or 'E'; the next n commands answered with
    // nothing.
    void fault_status(uint8_t cmd, uint8_t status, int n, int counter = -1)
    {
        fail_cmd = cmd, fail_status = status, fail_n = n, fail_counter = counter;
    }
    void fault_no_call_me(bool on) { no_call_me = on; }
    void fault_letter(char letter) { wrong_letter = letter; }
    void fault_silent(int n) { silent = n; }

    // Internal state of the exchange.
    int current = -1;              // announced file being loaded
    uint32_t seg_size = 0, seg_crc = 0, seg_offset = 0;
    uint8_t counter = 0;           // of the last code packet taken
    std::vector<uint8_t> seg;
    std::string pending;           // talk text to give once CALL_ME is up
    uint32_t polls_left = 0;
    bool ready = false;            // CALL_ME raised for the pending text

    uint8_t fail_cmd = 0, fail_status = 0;
    int fail_n = 0, fail_counter = -1;
    bool no_call_me = false;
    char wrong_letter = 0;
    int silent = 0;
};

// The responder of a placed model with the TLV personality, from its
// parameters.
void sim_nsk_dnload_attach(sim_rm_block &b, const sim_params &params);
// True when the frame (cmd, data after the length byte) is a download
// command: 0x40-0x46, or a talk without data.
bool sim_nsk_dnload_takes(uint8_t cmd, const std::vector<uint8_t> &data);
// The reply frame; empty for none.
std::vector<uint8_t> sim_nsk_dnload_answer(sim_rm_block &b, uint8_t seq, uint8_t cmd, const std::vector<uint8_t> &data);
// A read of the handshake register: counts towards CALL_ME.
void sim_nsk_dnload_poll(sim_rm_block &b);
// CRC-32/MPEG-2 (the module's own).
uint32_t sim_nsk_crc32(const uint8_t *bytes, size_t n);
