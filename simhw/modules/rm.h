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
#include "simhw/pluggable.h"
#include "simhw/simhw.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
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
constexpr uint8_t SIM_RMYV_MODE_ON = 0x02;
constexpr int SIM_RMYV_HS_SHIFT = 5;
constexpr uint8_t SIM_RMYV_CALL_ME = 0x10;  // CALL_ME in the YV register's second byte
constexpr int SIM_RMYV_USER_PORT = 4;           // a YV module's blocks of its interface 0

// Each unit's blocks, laid out like the daemon's status image: a memory
// ("rm-co", "rm-cpe") that never answers on the bus, which the control
// channel reads and writes while the module runs (as it reads "config",
// the last configuration block taken).
constexpr uint32_t SIM_RM_GEN_STATUS = 0;       // 54 bytes; byte 13 the CO status, 10-11 the DIP switches
constexpr uint32_t SIM_RM_GEN_SIZE = 54;
constexpr uint32_t SIM_RM_LOCREM = 54;          // 48 bytes of the status block (the window adds 48, 49)
constexpr uint32_t SIM_RM_LOCREM_SIZE = 48;
constexpr uint32_t SIM_RM_GASP_BYTE = 0;        // of the block: bit 2 last gasp
constexpr uint32_t SIM_RM_TRUNK_BYTE = 1;       // of the block: bit 0 trunk link
constexpr uint32_t SIM_RM_OAM_BYTE = 2;         // of the block: bit 3 OAM stable, bits 5/2 trunk cage 1/2 full
constexpr uint8_t SIM_RM_LAST_GASP = 0x04, SIM_RM_TRUNK_UP = 0x01, SIM_RM_OAM_STABLE = 0x08;
constexpr uint8_t SIM_RM_CAGE1_FULL = 0x20, SIM_RM_CAGE2_FULL = 0x04, SIM_RMYV_CAGE3_FULL = 0x80;
constexpr uint32_t SIM_RM_SFP_COUNTERS = 6;     // of the block: u16, a 4-bit change counter per port, port 1 high
constexpr uint32_t SIM_RM_SD_BYTE = 8;          // of the block: bits 7/6 primary/secondary signal detect
constexpr int SIM_RM_CAGES = 2;                 // the trunk cages: ports 1 and 2 of the module
constexpr int SIM_RMYV_CAGES = 3;               // a YV module's: the trunks and its SFP user port 3
constexpr uint32_t SIM_RM_IF_STATUS = 104;      // port p at + 5 (p - 1)
constexpr uint32_t SIM_RM_STATS = 134;          // port p at + 392 (p - 1): MAC (119) or HC1 (200) + HC2 (192)
constexpr uint32_t SIM_RM_STATS_SIZE = 392;
constexpr uint32_t SIM_RM_PLUGGABLE = 2486;     // port p at + 256 (p - 1): A0h, then A2h
constexpr uint32_t SIM_RM_OAM_CONFIG = 4022;    // 36 bytes
constexpr uint32_t SIM_RM_OAM_STATS = 4058;     // 124 bytes
constexpr uint32_t SIM_RM_TIMESTAMP = 4184;     // beyond the image: GET 27's time stamp of port p at + 4 (p - 1)
constexpr uint32_t SIM_RM_UNIT_SIZE = SIM_RM_TIMESTAMP + 4 * SIM_RM_PORTS;

// One end of the trunk and what its GETs answer, from its memory.
struct sim_rm_unit {
    std::shared_ptr<sim_memory> mem = std::make_shared<sim_memory>(SIM_RM_UNIT_SIZE, 2, 0, false);
    bool disabled = false;  // fault: every GET of the unit is refused (NACK)

    std::vector<uint8_t> bytes(uint32_t at, uint32_t n) const;
    uint8_t &at(uint32_t offset) { return mem->bytes.at(offset); }
    std::vector<uint8_t> gen_status(void) const { return bytes(SIM_RM_GEN_STATUS, SIM_RM_GEN_SIZE); }
    std::vector<uint8_t> locrem_status(void) const { return bytes(SIM_RM_LOCREM, SIM_RM_LOCREM_SIZE); }
    std::vector<uint8_t> oam_config(void) const { return bytes(SIM_RM_OAM_CONFIG, 36); }
    std::vector<uint8_t> oam_stats(void) const { return bytes(SIM_RM_OAM_STATS, 124); }
    // Ports 1-6.
    std::vector<uint8_t> if_status(int port) const;
    std::vector<uint8_t> mac_stats(int port) const;
    std::vector<uint8_t> hc1(int port) const;
    std::vector<uint8_t> hc2(int port) const;   // 196 bytes: the counters, then the time stamp
    std::vector<uint8_t> a0(int port) const;
    std::vector<uint8_t> a2(int port) const;
};

struct sim_rm_set {
    uint8_t cmd;                 // 15 the module, 16 its peer, 48 a TLV item of either
    uint8_t id;                  // of a TLV item its type
    std::vector<uint8_t> value;
};

// A firmware file the download responder took: the unit it loads (1 the
// module, 0 its peer), the code of its start and its bytes.
struct sim_rm_file {
    uint8_t side;
    uint8_t code;
    std::vector<uint8_t> data;
};

struct sim_rm_tlv;

struct sim_rm_block : sim_asbt_block {
    // Parameters.
    bool handshake = true;        // the handshake register works
    uint32_t reply_delay = 0;     // reads before a reply shows (of 250, or of the window without handshake)
    bool stats_ts = false;        // GET 27 answers 196 bytes
    uint8_t own_slot = 0;
    uint32_t reset_reads = 0;     // status-window reads a reset keeps the module away
    // The option bytes of the greet replies (after len): to command 23 the
    // module's, to 24 its peer's.  By default WILL {checksum, handshake when
    // it works, time stamp with stats_ts} and the boot information.
    std::vector<uint8_t> greet_options, peer_greet_options;
    // Option lists of a greet reply: a list of the type with these values,
    // and the boot information of n bytes (76: text at value byte 44).
    static std::vector<uint8_t> greet_list(uint8_t type, std::vector<uint8_t> values);
    static std::vector<uint8_t> greet_boot(uint8_t n, const std::string &text);

    sim_rm_unit local, peer;
    std::vector<uint8_t> status = std::vector<uint8_t>(48);  // status block bytes 0-47
    std::vector<uint8_t> published = std::vector<uint8_t>(48);  // the local unit's block last shown
    std::array<uint8_t, SIM_RM_WINDOW> window{};             // 0x59: status block, then the reply
    std::vector<uint8_t> request = std::vector<uint8_t>(SIM_RM_WINDOW);  // 0x58 as written

    // What it received.
    std::vector<std::vector<uint8_t>> frames;   // every request taken, as it came
    std::vector<sim_rm_set> sets;               // SETs and TLV set items, in the order taken
    std::vector<std::vector<uint8_t>> cfg_blocks;  // command 129 bodies
    // What each block set in the unit it configures, as the SETs of the
    // same settings would (a unit without its mark is configured by a
    // block, never setting by setting).
    std::vector<std::vector<sim_rm_set>> block_settings;
    // The last of them as the control channel's memory "config" (zeros
    // after its end): what a setting changed in it shows by its byte.
    std::shared_ptr<sim_memory> cfg_image = std::make_shared<sim_memory>(SIM_RM_WINDOW, 1, 0, false);
    // The trunk cages of the module: GET 8 and 9 of ports 1-2 read their
    // pluggables; a fill or empty moves the port's change counter and its
    // present bit.  A cage emptied by the control channel's "empty" fault
    // shows absent with no counter moved.
    std::array<std::shared_ptr<sim_cage>, SIM_RMYV_CAGES> cages{};
    int cage_count(void) const { return t1e1_trunk ? 1 : yv ? SIM_RMYV_CAGES : SIM_RM_CAGES; }
    // The cage (1-based) a GET of index p reads, 0 none.
    int cage_of(int port) const;
    std::vector<uint8_t> hs_writes;             // bytes written to the handshake register
    bool after_reset = false;                   // a reset came: only greet and command 22 pass
    uint8_t recorded_slot = 0;                  // the slot number command 22 told it
    uint32_t vanished_reads = 0;                // a reset's reads still to read zeros

    // The download responder: a start opens a file for the unit its code
    // names (3 and 4 the peer's FPGA and application, others the
    // module's); code packets must follow the counter and carry their
    // checksum; a finish checks size and file checksum, and the unit then
    // reports the image's revision (rm.cpp).
    std::vector<sim_rm_file> files;             // every file finished and taken
    uint32_t dl_finish_reads = 0;               // reply-window reads before a finish's answer shows
    int dl_restart_after = 0;                   // the module's files after which it restarts, 0 never
    // The next starts NACKed with code; code packet `counter` NACKed n
    // times (each file); the next starts or finishes answered with nothing.
    void fault_dl_start_nack(uint8_t code, int n) { dl_start_nack_code = code, dl_start_nacks = n; }
    void fault_dl_packet_nack(uint8_t counter, int n) { dl_nack_counter = counter, dl_packet_nacks = n; }
    void fault_dl_silent_start(int n) { dl_silent_starts = n; }
    void fault_dl_silent_finish(int n) { dl_silent_finishes = n; }

    // Faults.
    void fault_silent(int requests) { silent = requests; }       // take them, answer nothing
    void fault_stale_seq(int reads) { stale_reads = reads; }     // the reply shows the previous seq
    void fault_bad_cksum(int reads) { bad_cksum_reads = reads; } // the reply's last byte is off by one
    // NACK of code to the next requests (of command cmd only, when not 0).
    void fault_nack(uint8_t code, int requests, uint8_t cmd = 0) { nack_code = code, nacks = requests, nack_cmd = cmd; }
    void fault_gen_nack(uint8_t code, int requests) { gen_nack_code = code, gen_nacks = requests; }
    void fault_set_nack(int requests) { set_nacks = requests; }
    // The greet (command 23) refused with a NACK or general NACK of code.
    void fault_greet_nack(uint8_t code, bool general, int requests)
    {
        greet_nack_code = code, greet_nack_general = general, greet_nacks = requests;
    }
    void fault_withhold_cmd(bool on);                              // CMD is never granted
    void fault_withhold_resp(bool on) { withhold_resp = on; }   // RESP is never granted
    // The status block shows a wrong checksum; shows as not filled (byte 49 0).
    void fault_status_cksum(bool on) { status_bad_cksum = on, publish_status(); }
    void fault_status_unfilled(bool on) { status_unfilled = on, publish_status(); }
    // Fills (p set) or empties trunk cage `port` (1-2): 0, or -1 with *error.
    int change_cage(uint32_t port, const sim_pluggable_desc *p, std::string *error);
    // The cages' present bits into the module's status block.
    void sync_cages(void);

    // The line to the peer: the peer's frames (side 0, commands 16 and 24)
    // are carried only while the trunk link bit of the module's status
    // block is up; otherwise the module NACKs them (0x78, CPE down).  A cut
    // (the bit falling, by set_trunk or a write of the unit's memory) takes
    // the OAM's stability with it and leaves a CO without a link to its CPE
    // (CO status 1); the line back restores both as the cut found them.
    bool trunk_up(void) const;
    void set_trunk(bool up);
    // Applies a change of the trunk link bit; the module notices one
    // whenever its status block is read.
    void follow_trunk(void);

    // Puts a new status block (bytes 0-47, checksum and filled marker
    // added) into the window and raises STAT.  The module does so by itself
    // whenever its own unit's block in memory changed.
    void publish_status(void);

    // The device behaviour.
    explicit sim_rm_block(uint32_t nregs) : sim_asbt_block(nregs) {}
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    std::vector<uint32_t> handshake_offsets(void) const override { return {SIM_RM_HANDSHAKE}; }
    void request_write(uint32_t at, const uint8_t *in, uint32_t len);
    void window_read(uint32_t at, uint8_t *out, uint32_t len);
    // The TLV module's driver selects it as the plain controller, through
    // register 0; its mode register selects it too.
    bool selected(void) const
    {
        bool by_register = (!yv || tlv) && (regs[SIM_RM_SELECT] & 1) != 0;
        return by_register || (yv && yv_mode == SIM_RMYV_MODE_ON);
    }

    // The YV personality (vx520_rmyv.cpp): the controller takes 2-byte
    // writes without offset {mode, bits} and answers 2-byte reads without
    // offset {mode, handshake bits}, the bits CMD, RESP and STAT standing at
    // 0x20, 0x40 and 0x80 and CALL_ME at 0x10; bits written are handed back.  The windows answer
    // while the mode is 0x02.  Command 136 of the peer answers both halves
    // of the command-129 block.
    bool yv = false;
    uint8_t yv_mode = 0;
    // The TLV personality (rm_tlv.h): commands 48, 49 and 96 answer from
    // its item store instead of echoing.
    std::shared_ptr<sim_rm_tlv> tlv;

    // The T1/E1 personality (vx520_rm_t1e1.cpp): one trunk cage, the
    // module's port t1e1_trunk (0: not a T1/E1 module) and its interface 1,
    // its change counter in the extenders' port-3 nibble (bits 7-4), else
    // in bits 11-8;
    // the lines' status pairs (block bytes 18 + 2 (n - 1), 19 + ...)
    // follow the SETs of enable, loopback, cable length and line code.
    int t1e1_trunk = 0;
    uint8_t t1e1_first_line = 1;  // the module's number of line 1 (3 on the Ethernet multiplexer)
    void t1e1_take_set(const sim_rm_set &s);
    // The port whose blocks a GET of interface `index` reads: 0 the copper
    // port (1), 1 the trunk; 0 for none.
    int t1e1_port_of(uint8_t index) const;
    unsigned t1e1_counter_shift(void) const;
    // A command-129 block sets its port items' enable, cable length and
    // line code as their SETs would and marks the unit it configures (its
    // slot item's role) configured in the status block.
    void t1e1_take_config(const std::vector<uint8_t> &block);
    void t1e1_fill_units(const sim_module_desc &d);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    // The DIP bytes of both units' general status (the module a managed CO
    // with autonegotiation on, its peer the same as CPE), at placement.
    void yv_seed(void);
    // A SET taken acts on the module's status block, so that the next
    // status poll shows it: user port enable (2), user loopback (4), speed,
    // duplex and autonegotiation (7), the configured marks (32).  SET 15
    // changes the module's half of the block, 16 the peer's.
    void yv_apply_set(const sim_rm_set &s);
    // A configuration block (command 129) marks the unit it configures: the
    // peer when its half carries the CPE role, else the module.  The
    // module's homing and flow control follow its own (first) half.
    void yv_config_taken(const std::vector<uint8_t> &block);
    // A unit's half of a block (n bytes, its slot item first) set as its
    // SETs with command cmd would, kept in block_settings.
    void yv_take_items(const uint8_t *items, size_t n, uint8_t cmd);

private:
    int silent = 0, stale_reads = 0, bad_cksum_reads = 0;
    int nacks = 0, gen_nacks = 0, set_nacks = 0, greet_nacks = 0;
    uint8_t nack_code = 0, gen_nack_code = 0, greet_nack_code = 0, nack_cmd = 0;
    bool greet_nack_general = false;
    bool status_bad_cksum = false, status_unfilled = false;
    bool reset_pending = false;   // the reset's ACK is out; it goes away at the next status read
    bool withhold_cmd = false, withhold_resp = false;
    uint32_t written = 0;         // request bytes since the last taken
    int last_seq = -1;
    std::vector<uint8_t> pending; // a reply not yet shown
    uint32_t pending_reads = 0;
    bool reply_shown = false;
    uint32_t reply_len = 0;       // of the reply shown
    uint32_t hold_reads = 0;      // of the next reply: window reads before it shows
    bool held = false;            // the pending reply counts window reads only
    bool trunk_seen = false;      // the trunk link as the module last followed it
    bool cut = false;             // the line fell: what it took is kept below
    bool oam_before_cut = false;
    uint8_t co_before_cut = 0;

    struct dl_unit {
        bool open = false;
        uint8_t code = 0;
        uint32_t size = 0;
        uint16_t cksum = 0;
        uint8_t counter = 0;      // of the last packet taken
        std::vector<uint8_t> data;
    };
    dl_unit dl[2];                // [0] the peer, [1] the module
    int dl_side = 1;              // of the last start
    int dl_module_files = 0;      // the module's files since it last restarted
    int dl_start_nacks = 0, dl_packet_nacks = 0, dl_silent_starts = 0, dl_silent_finishes = 0;
    uint8_t dl_start_nack_code = 0, dl_nack_counter = 0;
    std::vector<uint8_t> dl_answer(const std::vector<uint8_t> &f, const std::vector<uint8_t> &data);
    // The unit runs a finished image: its general status shows the revision.
    void dl_runs(sim_rm_unit &unit, uint8_t code, const std::vector<uint8_t> &image);

    void take_request(void);
    std::vector<uint8_t> answer(const std::vector<uint8_t> &f);
    void show_reply(void);
    void count_read(void);
    void status_changed(void);
    void back_from_reset(void);
    std::vector<uint8_t> greet_reply(uint8_t seq, uint8_t cmd);
    std::vector<uint8_t> cage_page(int port, bool diagnostics);
};

// Sets the T1/E1 personality up from the model's parameters (board ids
// 369-371, 427-429, 433-435); nothing for other modules.
void sim_rm_t1e1_setup(sim_rm_block &b, const sim_module_desc &d);

// The controller of the "rm" model in a slot, or null.  Valid under the
// board lock.
sim_rm_block *sim_rm_of(uint32_t slot);
