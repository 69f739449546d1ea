// The module side of smart-I2C messages: a handshake device per module at
// 31 + slot (register 0 the message-mode switch, register 250 the handshake
// byte) and the shared windows, written at 0x58 and read at 0x59.  The
// modules react to the host's handshake writes: as receivers they collect
// fragments and offer an acknowledgement bitmap, as senders they offer one
// fragment after another and resend what the host's acknowledgement lacks.
// The wire format is coded here on its own, so that tests check the host
// library against an independent reading of it.
#pragma once

#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

struct sim_si2c_faults {
    uint16_t drop_seq = 0;        // an incoming fragment whose data the module loses ...
    int drop_times = 0;           // ... this often, -1 for ever (a burst it ended
                                  // is still acknowledged)
    uint16_t corrupt_seq = 0;     // an outgoing fragment whose CRC byte is spoilt, once
    bool no_access = false;       // never shows cmdAccess
    uint32_t restart_after = 0;   // sending: after this many fragments taken, the
                                  // next queued message starts (newMsg) midway
    uint16_t override_at = 0;     // an outgoing fragment sent once with the fields below
    int seq = -1, total = -1, len = -1;  // -1 keeps the true value
    bool stale_response = false;  // shows responseAccess without cmdAccess until the
                                  // host writes responseAccess
    uint32_t hold_after = 0;      // sending: after this many fragments taken, the module
                                  // stops offering until `holding` is cleared
    bool holding = false;
    uint32_t busy_skip = 0;       // handshake reads answered truly, then ...
    uint32_t busy_reads = 0;      // ... this many that hide cmdAccess
    uint32_t event_hidden_reads = 0;  // handshake reads that hide the event bit
    uint32_t offer_ms = 0;        // the manual clock's time each message offered takes
                                  // (a slow module or a loaded host)
};

// A frame the module took from the write window.
struct sim_si2c_frame {
    uint8_t total;
    uint16_t seq, len, flags;
    bool crc_ok;
    bool new_msg;   // the host byte that came with it showed newMsg
    bool dropped;   // ignored by fault
};

struct sim_si2c_bus;

struct sim_si2c_module : sim_device {
    uint32_t slot;
    sim_si2c_bus *windows;
    sim_si2c_faults faults;
    uint8_t mode = 0;         // register 0
    bool event = false;       // something to report (0x08), until the host writes 0x08
    uint8_t host = 0;         // the host's last handshake byte
    uint32_t host_index = 1;  // the host's bitmap in the acknowledgements it writes
    uint32_t frame_size = 256;
    uint32_t max_passes = 5;  // bursts of an outgoing message before it is given up

    std::vector<sim_si2c_frame> frames;          // taken from the host
    std::vector<std::vector<uint8_t>> received;  // complete incoming messages
    std::vector<std::vector<uint8_t>> acks;      // acknowledgements taken from the host
    uint32_t offered = 0;                        // outgoing fragments offered
    uint32_t given_up = 0;                       // outgoing messages abandoned

    sim_si2c_module(uint32_t slot, sim_si2c_bus *windows);
    // A complete message from the host (also kept in `received`).
    virtual void delivered(const std::vector<uint8_t> &msg) { (void)msg; }
    // An outgoing message was confirmed or given up.
    virtual void sent(void) {}
    // Whether the module has something to report besides `event`.
    virtual bool event_pending(void) const { return false; }
    // Queues a message for the host.
    void send(std::vector<uint8_t> msg);
    // Outgoing messages not yet confirmed by the host.
    size_t outgoing() const { return outbox.size(); }
    uint8_t own() const;  // the module's handshake byte
    uint8_t handshake_read();  // what a read of register 250 answers

    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;

    // ---- state (read by the windows) ----
    // receiving
    uint32_t rx_total = 0;
    std::vector<std::vector<uint8_t>> rx_frags;
    std::vector<bool> rx_have;
    bool rx_first = false;       // fragment 1 arrived
    bool rx_ack_pending = false;
    bool rx_delivered = false;
    // sending
    std::deque<std::vector<uint8_t>> outbox;
    std::vector<bool> tx_need;
    std::vector<uint32_t> burst;
    uint32_t tx_pos = 0;
    uint32_t tx_passes = 0;
    uint32_t tx_taken = 0;
    bool tx_offering = false;
    bool tx_new = false;
    std::vector<uint8_t> tx_frame;

    bool rx_complete() const;
    void host_wrote(uint8_t byte);
    void take_fragment(uint8_t byte);
    void tx_start();
    void tx_burst();
    void tx_offer();
    void tx_taken_by_host(uint8_t byte);
    void tx_done(bool confirmed);
};

struct sim_si2c_bus : sim_device {
    sim_bus *bus;
    uint8_t write_window[256] = {};
    std::map<uint32_t, sim_si2c_module *> modules;  // by slot

    explicit sim_si2c_bus(sim_bus *b) : bus(b) {}
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
};

// Puts the windows on a bus; modules are added with sim_si2c_plug.
std::shared_ptr<sim_si2c_bus> sim_si2c_attach(sim_bus *bus);
sim_si2c_module *sim_si2c_plug(sim_si2c_bus *windows, uint32_t slot);

// Places a smart-I2C module (slot set, windows left empty) in its backplane
// slot, as a module model's place() does: the slot controller answers
// registers 0 and 250 from the module and every other register, the idc
// command and the identification EEPROM as the asbt block does for `d`; the
// module's own windows at 0x58 and 0x59 answer only while register 0 bit 0
// is set, so that they share the backplane with other modules' windows.
void sim_si2c_place(const sim_module_desc &d, std::shared_ptr<sim_si2c_module> m);
