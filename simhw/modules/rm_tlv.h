// The TLV personality of the remote-managed controller model (rm.h): the
// configuration items of the TLV-managed service module in RM commands 48
// (set), 49 (get) and 96 (talk), kept per side in an item store.  A set
// stores its item and answers with the item's status (a user-port rate
// answered 0 is also the rate in force); a get answers from
// the store: the flow table paged by key, its counters with a row mask,
// the loss/gain and performance-monitor indexes, the traffic generator per
// port, the EEPROM and a cable test that completes after a number of gets;
// a talk hands out the queued talk items, and CALL_ME stands in the
// handshake register while some wait.  Faults per item type change the
// reply item's status or length byte, drop the type, make the chain a
// byte long or short, or answer nothing.
#pragma once

#include "simhw/chassis.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

struct sim_rm_block;
struct sim_nsk_dnload;

struct sim_tlv_fault {
    int status = -1;       // the status byte answered; -1: the store's (0)
    int len_delta = 0;     // added to the reply item's length byte
    int chain_delta = 0;   // +1: a byte after the items; -1: the last byte cut
    bool missing = false;  // the reply item carries another type
    bool silent = false;   // nothing is answered
};

struct sim_tlv_flow_row {
    uint8_t status = 1;
    uint16_t vid = 0;
    uint8_t prio = 0;
    uint32_t admin = 0, oper = 0;
    uint64_t frames = 0, octets = 0;
    bool counted = true;   // its counters answer valid (item 38's mask)
};

// One side's store: [0] the peer, [1] the module itself.
struct sim_tlv_unit {
    std::map<uint8_t, std::vector<uint8_t>> items;  // get type -> reply payload (from item byte 4)
    std::vector<sim_tlv_flow_row> flows;            // kept in (VID, priority) order
    std::array<std::vector<uint8_t>, 5> lga;        // item 40 by index: 0 the settings, 1-4 128 data bytes
    std::array<std::vector<uint8_t>, 3> pm;         // item 42 by index: 0 the settings, 1-2 the entries
    std::array<std::vector<uint8_t>, 5> vkr;        // item 26 of ports 1-4: 35 bytes
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(128);
    uint8_t cable_status = 5;                       // idle
    uint32_t cable_time = 0;
    std::array<uint8_t, 8> cable_pairs{};           // {status, distance} of pairs 1-4 when done
    uint32_t cable_polls_left = 0;
    std::map<uint8_t, sim_tlv_fault> faults;        // by item type
    std::deque<std::vector<uint8_t>> talk;          // items command 96 hands out
    // What it received: every item of a set or get, as it came.
    std::vector<std::vector<uint8_t>> sets, gets;
};

struct sim_rm_tlv {
    sim_tlv_unit units[2];
    uint32_t flow_rate_oper = 0;  // the rate oper a set flow row is answered with
    uint32_t cable_polls = 2;     // gets of item 24 a started test stays in progress
    std::shared_ptr<sim_nsk_dnload> dnload;  // the firmware download responder (nsk_dnload_model.h)
    sim_tlv_unit &unit(uint8_t side) { return units[side == 1 ? 1 : 0]; }
};

// Gives the controller the personality: general status board and DIP
// bytes 10/11, the greet's WILL 4, 5 and 6 by the parameters.
void sim_rm_tlv_attach(sim_rm_block &b, const sim_params &params);
// The reply frame to a TLV command (data: the side byte, then the items);
// empty for none.
std::vector<uint8_t> sim_rm_tlv_answer(sim_rm_block &b, uint8_t seq, uint8_t cmd, const std::vector<uint8_t> &data);
// SET id of a side (peer: command 16): SET 32 is the configured mark,
// shown in bit 0x02 of byte 50 of that side's general status, which the
// module keeps while sbtd restarts.
constexpr uint32_t SIM_TLV_GEN_MARK = 50;
constexpr uint8_t SIM_TLV_MARK_BIT = 0x02;
void sim_rm_tlv_set(sim_rm_block &b, bool peer, uint8_t id, const std::vector<uint8_t> &value);
// Queues a talk item on a side and raises CALL_ME.
void sim_rm_tlv_talk(sim_rm_block &b, uint8_t side, std::vector<uint8_t> item);
