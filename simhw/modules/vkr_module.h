// The message-managed service modules' model, the base of their families:
// a smart-I2C module in the slot that reads the host's transactions, keeps
// an object store by (id, index) with an admin and an oper value each, and
// answers through an outbox that an Event transaction empties one message
// at a time (the event bit 0x08 shows while it holds any).  The items are
// read and written here on their own, so that tests check the daemon's
// builders against an independent reading.
#pragma once

#include "simhw/slots.h"
#include "simhw/smarti2c_model.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sim_vkr_value {
    bool bytes = false;
    uint32_t number = 0;
    std::vector<uint8_t> data;
};

struct sim_vkr_object {
    sim_vkr_value admin, oper;
};

struct sim_vkr_faults {
    uint32_t unanswered = 0;   // requests left without an answer
    int32_t trans_error = 0;   // the transaction error of every answer (-1014, -1001 ...)
    std::string error_text;    // a text object (kind 3) in every answer
    uint16_t bad_kind = 0;     // the first object of every answer carries this kind
    bool stray = false;        // every answer also names port 11, LED 27, firmware bank 3,
                               // management channel 11 and a flow-table size of 40
    // Firmware download.
    bool start_silent = false;  // a start is never answered
    uint32_t start_answer = 9;  // the response to a start: 9 accepted, 14 present, 17 busy
    int32_t drop_block = -1;    // the first data block of this number (offset / 3840) is lost
    int32_t abort_after = -1;   // after this many data blocks the module aborts (action 10)
    uint32_t end_status = 9;    // CardDownload of the report after the end: 9 complete, 10 aborted
};

// A download as the module assembles it.
struct sim_vkr_download {
    bool active = false;
    std::string name;
    uint32_t size = 0;
    std::vector<uint8_t> digest;  // as announced
    std::vector<uint8_t> data;    // the file, blocks stored at their offsets
    std::vector<bool> have;       // per 3840-byte block
    uint32_t blocks = 0;          // data blocks taken
    bool dropped = false;         // the drop fault has struck
    bool checked = false;         // checked since the last data block
    bool verified = false;        // size and digest matched
    uint32_t completed = 0;       // downloads that ended verified
    uint32_t index = 0;           // the index the start named (answers go there)
};

constexpr uint32_t SIM_VKR_BLOCK = 3840;
constexpr uint32_t SIM_VKR_DOWNLOAD_MAX = 16u << 20;  // larger files are refused

// One object of a transaction the module read.
struct sim_vkr_item {
    uint16_t kind;
    uint32_t id, index;
    std::vector<uint8_t> value;
    uint32_t number(void) const;  // an integer object's value, else 0
};

struct sim_vkr_transaction {
    uint32_t select;
    int32_t error;
    std::vector<sim_vkr_item> objects;
};

// Reads the transactions of a message (and command-line items into *cli);
// false at the first item that does not fit or is of another kind.
bool sim_vkr_parse(const std::vector<uint8_t> &msg, std::vector<sim_vkr_transaction> *out,
                   std::vector<std::string> *cli);

struct sim_vkr_module : sim_si2c_module {
    std::map<std::pair<uint32_t, uint32_t>, sim_vkr_object> objects;  // by (id, index)
    std::deque<std::vector<uint8_t>> pending;   // answers and reports for Event transactions
    std::vector<std::vector<uint8_t>> commits;  // SetCommit messages taken
    std::vector<std::string> cli;               // command lines taken
    std::vector<sim_vkr_transaction> requests;  // every transaction taken
    uint32_t malformed = 0;                     // messages not read to their end
    bool greet_report = false;                  // a greeting is followed by a report of the
                                                // DIP switches and channel states
    sim_vkr_faults vfaults;
    sim_vkr_download download;
    std::vector<uint8_t> banks[2];              // the images of the module's own banks 1 and 2

    explicit sim_vkr_module(uint32_t slot) : sim_si2c_module(slot, nullptr) {}
    void set(uint32_t id, uint32_t index, uint32_t value, bool admin = true, bool oper = true);
    void set_bytes(uint32_t id, uint32_t index, std::vector<uint8_t> bytes, bool admin = true, bool oper = true);
    // Queues a report (select 10, or another) with the oper values of the named objects.
    void report(const std::vector<std::pair<uint32_t, uint32_t>> &named, uint32_t select = 10);

    void delivered(const std::vector<uint8_t> &msg) override;
    bool event_pending(void) const override { return !pending.empty(); }

private:
    void answer(const sim_vkr_transaction &t);
    void take_download(const sim_vkr_transaction &t);
    void download_answer(const std::vector<std::pair<uint32_t, uint32_t>> &objects);
    void check_download(void);
    void swap_banks(uint32_t index);
};

// A module model built on it: places the module with its slot controller
// and identification EEPROM, seeds the store and takes the control
// channel's module requests ("object", "report").
struct sim_vkr_card : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_vkr_module> vkr;

    explicit sim_vkr_card(const sim_module_desc &d) : desc(d) {}
    void place(void) override;
    int request(const std::string &req, std::string *reply, std::string *error) override;
    // The family's objects: the base seeds a module of `ports` ports
    // (status, configuration, Ethernet counters with a not-available pair,
    // OAM, LEDs 1-26 and firmware banks 1 and 2) and sets CardNmConfigured.
    virtual void seed(sim_vkr_module *m);
    // The objects the module took in the transactions of one select, as the
    // control channel gives them: a JSON array of arrays of [id, index, value].
    std::string taken(uint32_t select) const;
};

std::unique_ptr<sim_module> sim_vkr_card_create(const sim_module_desc &d);

// The seed's shape, for tests that compare the daemon's record with it.
constexpr uint32_t SIM_VKR_PORTS = 4;
constexpr uint32_t SIM_VKR_LEDS = 26;
// Every Ethernet counter of port p (1-based) attribute a answers p * 1000 + a,
// but for the not-available pair of port 1, attribute 0x06 (TxMcastFrames).
constexpr uint32_t SIM_VKR_NOT_AVAILABLE_ATTR = 0x06;
// Builds the value of an object the way the module sends it.
std::vector<uint8_t> sim_vkr_u64(uint64_t v);
// An SFF identification block whose identifier byte is `id` and whose part
// name (bytes 40-59) is `name`, blank-padded, with its base sum at byte 63.
std::vector<uint8_t> sim_vkr_vendor_block(uint8_t id, const std::string &name);
// The service module in a slot, or null.  Valid under the board lock.
sim_vkr_module *sim_vkr_of_slot(uint32_t slot);
