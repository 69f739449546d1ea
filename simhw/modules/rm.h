// Model of a remote-managed module's controller ("rm", by name only; the
// module families give it their board ids): the advanced register block
// with the handshake byte, the request window (0x58) and the reply and
// status window (0x59) it switches onto the backplane, the module itself
// (CO) and its peer at the far end of the trunk (CPE).  See rm.cpp.
//
// Tests read what the controller received and fault it with the verbs
// below; latencies count reads, never kit time.
#pragma once

#include "simhw/modules/asbt.h"

#include <array>
#include <cstdint>
#include <vector>

// Registers and windows of the model.
constexpr uint32_t SIM_RM_SELECT = 0;          // bit 0: the windows answer on the backplane
constexpr uint32_t SIM_RM_HANDSHAKE = 250;
constexpr uint8_t SIM_RM_HS_CMD = 0x01, SIM_RM_HS_RESP = 0x02, SIM_RM_HS_STAT = 0x04, SIM_RM_HS_CALL_ME = 0x08;
constexpr uint32_t SIM_RM_REQUEST_DEV = 0x58;
constexpr uint32_t SIM_RM_REPLY_DEV = 0x59;
constexpr uint32_t SIM_RM_REPLY_AT = 50;       // reply window offset; 0-49 the status block
constexpr uint32_t SIM_RM_WINDOW = 256;
constexpr int SIM_RM_PORTS = 6;

// One end of the trunk and what its GETs answer.
struct sim_rm_unit {
    std::vector<uint8_t> gen_status = std::vector<uint8_t>(54);   // GET 12 (140 for the peer)
    std::vector<uint8_t> oam_config = std::vector<uint8_t>(36);   // GET 10
    std::vector<uint8_t> oam_stats = std::vector<uint8_t>(124);   // GET 11
    struct port {
        std::vector<uint8_t> if_status = std::vector<uint8_t>(5);   // GET 13
        std::vector<uint8_t> mac_stats = std::vector<uint8_t>(119); // GET 7
        std::vector<uint8_t> hc1 = std::vector<uint8_t>(200);       // GET 26
        std::vector<uint8_t> hc2 = std::vector<uint8_t>(196);       // GET 27: 192, or 196 with the time stamp
        std::vector<uint8_t> a0 = std::vector<uint8_t>(128);        // GET 8
        std::vector<uint8_t> a2 = std::vector<uint8_t>(128);        // GET 9
    };
    std::array<port, SIM_RM_PORTS> ports;
};

struct sim_rm_set {
    uint8_t cmd;                 // 15 the module, 16 its peer
    uint8_t id;
    std::vector<uint8_t> value;
};

struct sim_rm_block : sim_asbt_block {
    // Parameters.
    bool handshake = true;        // the handshake register works
    uint32_t reply_delay = 0;     // reads before a reply shows (of 250, or of the window without handshake)
    bool trunk_up = true;         // the peer answers (side 0)
    bool stats_ts = false;        // GET 27 answers 196 bytes
    uint8_t own_slot = 0;

    sim_rm_unit local, peer;
    std::vector<uint8_t> status = std::vector<uint8_t>(48);  // status block bytes 0-47
    std::array<uint8_t, SIM_RM_WINDOW> window{};             // 0x59: status block, then the reply
    std::vector<uint8_t> request = std::vector<uint8_t>(SIM_RM_WINDOW);  // 0x58 as written

    // What it received.
    std::vector<std::vector<uint8_t>> frames;   // every request taken, as it came
    std::vector<sim_rm_set> sets;
    std::vector<std::vector<uint8_t>> cfg_blocks;  // command 129 bodies
    std::vector<uint8_t> hs_writes;             // bytes written to the handshake register
    bool after_reset = false;                   // a reset came: only greet and command 22 pass

    // Faults.
    void fault_silent(int requests) { silent = requests; }       // take them, answer nothing
    void fault_stale_seq(int reads) { stale_reads = reads; }     // the reply shows the previous seq
    void fault_bad_cksum(int reads) { bad_cksum_reads = reads; } // the reply's last byte is off by one
    void fault_nack(uint8_t code, int requests) { nack_code = code, nacks = requests; }
    void fault_gen_nack(uint8_t code, int requests) { gen_nack_code = code, gen_nacks = requests; }
    void fault_set_nack(int requests) { set_nacks = requests; }
    void fault_withhold_cmd(bool on);                              // CMD is never granted
    void fault_withhold_resp(bool on) { withhold_resp = on; }   // RESP is never granted

    // Puts a new status block (bytes 0-47, checksum and filled marker
    // added) into the window and raises STAT.
    void publish_status(void);

    // The device behaviour.
    explicit sim_rm_block(uint32_t nregs) : sim_asbt_block(nregs) {}
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    void request_write(uint32_t at, const uint8_t *in, uint32_t len);
    void window_read(uint32_t at, uint8_t *out, uint32_t len);
    bool selected(void) const { return regs[SIM_RM_SELECT] & 1; }

private:
    int silent = 0, stale_reads = 0, bad_cksum_reads = 0;
    int nacks = 0, gen_nacks = 0, set_nacks = 0;
    uint8_t nack_code = 0, gen_nack_code = 0;
    bool withhold_cmd = false, withhold_resp = false;
    uint32_t written = 0;         // request bytes since the last taken
    int last_seq = -1;
    std::vector<uint8_t> pending; // a reply not yet shown
    uint32_t pending_reads = 0;
    bool reply_shown = false;
    uint32_t reply_len = 0;       // of the reply shown

    void take_request(void);
    std::vector<uint8_t> answer(const std::vector<uint8_t> &f);
    void show_reply(void);
    void count_read(void);
};

// The controller of the "rm" model in a slot, or null.  Valid under the
// board lock.
sim_rm_block *sim_rm_of(uint32_t slot);
