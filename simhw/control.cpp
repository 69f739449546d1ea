// The control channel: its socket and serving thread, and the requests.
// Every request runs under the board lock, between two transfers.
#include "simhw/control.h"
#include "simhw/chassis.h"
#include "simhw/model_json.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/modules/kendin.h"
#include "simhw/modules/rm.h"
#include "simhw/modules/sbt.h"
#include "simhw/modules/vx520_de400.h"
#include "simhw/modules/vx520_fjw10g.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "simhw/simhw_int.h"
#include "simhw/slots.h"

#include "libhearth/hearth.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace {

using json = nlohmann::json;

constexpr int CONTROL_SEND_TIMEOUT_S = 2;  // a client that does not read is dropped
// One recv() takes at most this much per poll round; longer requests gather in the client's buffer
// over several rounds.
constexpr size_t READ_CHUNK = 4096;

// Not derived from std::exception, so sim_control_request catches it apart from library errors and
// op_digest can turn just this kind into a null.
struct refusal {
    std::string text;
};

// Ends the running request from any depth: the text travels to sim_control_request, which sends it
// as "error". Since it does not return, callers use the checked value straight after the test.
[[noreturn]] void refuse(const std::string &why)
{
    throw refusal{why};
}

// ---- request fields -------------------------------------------------------------------

const json &field(const json &req, const char *key)
{
    // The reference points into req, so it is good only while req lives.
    auto it = req.find(key);
    if (it == req.end())
        refuse(std::string("\"") + key + "\" is missing");
    return *it;
}

// Both bounds are inclusive. The comparison is done in 64 bits, so -1 stays below lo instead of
// wrapping to a large unsigned number, and the final cast cannot lose anything.
uint32_t whole(const json &req, const char *key, uint32_t lo, uint32_t hi)
{
    const json &v = field(req, key);
    if (!v.is_number_integer() || v.get<int64_t>() < lo || v.get<int64_t>() > hi)
        refuse(std::string("\"") + key + "\" must be a whole number from " + std::to_string(lo) + " to " +
               std::to_string(hi));
    return static_cast<uint32_t>(v.get<int64_t>());
}

// A fault count: transfers, or -1 for "until cleared".
int fault_count(const json &req)
{
    auto it = req.find("count");
    if (it == req.end())
        return 1;
    if (it->is_string() && it->get<std::string>() == "until cleared")
        return -1;
    // INT_MAX as upper bound makes the cast to int exact, and 1 as lower bound keeps a numeric
    // count apart from the -1 that stands for "until cleared".
    return static_cast<int>(whole(req, "count", 1, INT_MAX));
}

// Reads digits in pairs; blanks, ':' and '-' may stand between pairs but not inside one. "0A:1b"
// gives 0A 1B, while "0 A" and "0AB" are refused. An empty string gives an empty vector, so
// callers that need bytes must check for that.
std::vector<uint8_t> hex_bytes(const json &req, const char *key)
{
    const json &v = field(req, key);
    if (!v.is_string())
        refuse(std::string("\"") + key + "\" must be a string of hex bytes");
    std::vector<uint8_t> out;
    // The first digit of an unfinished pair, or -1 between pairs.
    int high = -1;
    for (char c : v.get<std::string>()) {
        int d = hex_digit(c);
        if (d >= 0) {
            if (high < 0) {
                high = d;
            } else {
                out.push_back(static_cast<uint8_t>(high << 4 | d));
                high = -1;
            }
        } else if ((c != ' ' && c != ':' && c != '-') || high >= 0) {
            refuse(std::string("\"") + key + "\" is not a string of two-digit hex bytes");
        }
    }
    // An odd number of digits leaves half a byte over.
    if (high >= 0)
        refuse(std::string("\"") + key + "\" is not a string of two-digit hex bytes");
    return out;
}

std::string hex_text(const std::vector<uint8_t> &bytes)
{
    std::string out;
    // Room for the blank, two digits and the terminating NUL. The first byte gets no blank: 0A and
    // FF become "0A FF".
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", v);
        out += b;
    }
    return out;
}

// Resolves the "device" name to its bus, address and placement. The refusal quotes the field as
// JSON, so a value of the wrong type is shown too.
sim_named device(const json &req)
{
    const json &v = field(req, "device");
    sim_named d{};
    if (!v.is_string() || !sim_find_named(v.get<std::string>(), &d))
        refuse("no device " + v.dump());
    return d;
}

// Hands out the device's own vector, not a copy: what op_write puts there is what the device holds
// from then on. The device keeps ownership, so use it under the board lock and do not free it.
std::vector<uint8_t> *memory(const sim_named &d)
{
    std::vector<uint8_t> *m = d.placement->device->stored();
    if (!m)
        refuse("the device is not an EEPROM or register file");
    return m;
}

// The request without the keys the control channel adds to a description.
std::string description(json req, std::initializer_list<const char *> drop)
{
    // The description parsers treat unknown keys as errors, so "op" and "slot" must go before the
    // text reaches them. req is a copy, and the caller's request stays whole.
    for (const char *k : drop)
        req.erase(k);
    return req.dump();
}

// ---- requests -----------------------------------------------------------------------

json op_status(const json &)
{
    json slots = json::array();
    // Slots count from 1. Empty ones are left out, so the list may be shorter than "slot_count".
    for (uint32_t n = 1; n <= sim_slot_count(); n++)
        if (const sim_module *m = sim_slot_module(n))
            slots.push_back({{"slot", n}, {"model", m->model}, {"board_id", m->board_id}, {"revision", m->revision}});
    return {{"serving", true}, {"slot_count", sim_slot_count()}, {"slots", slots}, {"clock_ms", sim_clock_ms()},
            {"transfers", sim_transfer_count()}};
}

sim_module *full_slot(const json &req)
{
    uint32_t slot = whole(req, "slot", 1, sim_slot_count());
    sim_module *m = sim_slot_module(slot);
    if (!m)
        refuse("slot " + std::to_string(slot) + " is empty");
    return m;
}

// Serves fill (add), empty (remove) and swap (both) for a request with a "port". The new pluggable
// is parsed before the old one is taken out, so a bad description leaves the cage as it was.
void pluggable_change(const json &req, bool remove, bool add)
{
    sim_module *m = full_slot(req);
    std::string error;
    sim_pluggable_desc p;
    if (add && sim_pluggable_parse(description(req, {"op", "slot"}), &p, &error) != 0)
        refuse(error);
    uint32_t port = whole(req, "port", 1, 255);
    if (remove && m->pluggable(port, nullptr, &error) != 0)
        refuse(error);
    if (add && m->pluggable(port, &p, &error) != 0)
        refuse(error);
}

// A "port" key makes the request about a pluggable in the slot's module; without it the whole
// module is filled or swapped.
json module_change(const json &req, bool swap)
{
    if (req.contains("port")) {
        pluggable_change(req, swap, true);
        return json::object();
    }
    sim_module_desc d;
    std::string error;
    if (sim_module_parse(description(req, {"op"}), sim_slot_count(), &d, &error) != 0)
        refuse(error);
    // Still empty after parsing means that neither the request nor the catalogue gave a model for
    // the board id, so there is nothing to create.
    if (d.model.empty())
        refuse("board id " + std::to_string(d.board_id) + " has no model: name one");
    std::unique_ptr<sim_module> m = sim_model_create(d);
    // The slot functions take over the module through the move; m must not be used afterwards,
    // whether they succeed or not.
    if ((swap ? sim_slot_swap(d.slot, std::move(m), &error) : sim_slot_fill(d.slot, std::move(m), &error)) != 0)
        refuse(error);
    return json::object();
}

json op_fill(const json &req) { return module_change(req, false); }
json op_swap(const json &req) { return module_change(req, true); }

json op_empty(const json &req)
{
    if (req.contains("port")) {
        pluggable_change(req, true, false);
        return json::object();
    }
    std::string error;
    if (sim_slot_empty(whole(req, "slot", 1, sim_slot_count()), &error) != 0)
        refuse(error);
    return json::object();
}

// The named memory of a read or write request and the request's offset in it.
std::vector<uint8_t> *memory_at(const json &req, uint32_t *offset)
{
    std::vector<uint8_t> *m = memory(device(req));
    // Must come before the offset check: with a size of 0, size - 1 would wrap and let nearly any
    // offset through.
    if (m->empty())
        refuse("the device holds no bytes");
    *offset = whole(req, "offset", 0, static_cast<uint32_t>(m->size()) - 1);
    return m;
}

// A pluggable's page through its cage device: any offset 0-255.
bool cage_device(const sim_named &d)
{
    return sim_cage_of(*d.placement) != nullptr;
}

// An sbt controller's pin words, masks and pout (sbt.h).
sim_sbt_controller *sbt_controller(const sim_named &d)
{
    // Null for a device of another type, which callers use as the test for an sbt controller.
    return dynamic_cast<sim_sbt_controller *>(d.placement->device.get());
}

// Tries three kinds of device in turn: an sbt controller's composed image, a pluggable's page
// through its cage, then plain stored memory. digest_of and shown_size tell the kinds apart in the
// same way, so that digests and sizes match what a read returns.
json op_read(const json &req)
{
    if (sim_named d = device(req); sim_sbt_controller *c = sbt_controller(d)) {
        // One local copy serves both iterators below, which must belong to the same vector.
        std::vector<uint8_t> image = c->image();
        auto size = static_cast<uint32_t>(image.size());
        uint32_t offset = whole(req, "offset", 0, size - 1);
        // The length limit shrinks with the offset: of 256 bytes, offset 250 allows a len of 1 to
        // 6, so the range never runs past the end.
        uint32_t len = whole(req, "len", 1, size - offset);
        return {{"bytes", hex_text({image.begin() + offset, image.begin() + offset + len})}};
    }
    if (sim_named d = device(req); cage_device(d)) {
        uint32_t offset = whole(req, "offset", 0, 255);
        std::vector<uint8_t> bytes;
        std::string error;
        if (sim_cage_peek(*d.placement, offset, whole(req, "len", 1, 256 - offset), &bytes, &error) != 0)
            refuse(error);
        return {{"bytes", hex_text(bytes)}};
    }
    uint32_t offset;
    std::vector<uint8_t> *m = memory_at(req, &offset);
    uint32_t len = whole(req, "len", 1, static_cast<uint32_t>(m->size()) - offset);
    return {{"bytes", hex_text({m->begin() + offset, m->begin() + offset + len})}};
}

// FNV-1a over every byte a device holds as a read shows them: a client
// that keeps the bytes reads again only the devices whose digest moved.
std::string digest_of(const sim_named &d)
{
    // Filled for controllers and cages, whose bytes are composed on request; for a plain memory m
    // is pointed at the device's own vector instead and nothing is copied.
    std::vector<uint8_t> bytes;
    const std::vector<uint8_t> *m = &bytes;
    std::string error;
    if (sim_sbt_controller *c = sbt_controller(d))
        bytes = c->image();
    else if (cage_device(d) && sim_cage_peek(*d.placement, 0, 256, &bytes, &error) != 0)
        refuse(error);
    else if (!cage_device(d))
        m = memory(d);
    // The 64-bit FNV-1a start value, which is also the digest of a device holding no bytes. Each
    // byte is XORed in before the multiplication; the other order would be plain FNV-1 and give
    // different digests.
    uint64_t h = 0xcbf29ce484222325u;
    for (uint8_t b : *m)
        h = (h ^ b) * 0x100000001b3u;
    // Sixteen hex digits and the NUL. As text the digest keeps all 64 bits even for a client whose
    // JSON numbers are doubles.
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Offsets of the bytes a read of the device shows that move with the
// host's handshakes, not with what it sets: each model names its own.
json handshake_bytes(const sim_named &d)
{
    json out = json::array();
    for (uint32_t at : d.placement->device->handshake_offsets())
        out.push_back(at);
    return out;
}

// The bytes a read of the device shows: 0 for one that holds none.
size_t shown_size(const sim_named &d)
{
    if (sim_sbt_controller *c = sbt_controller(d))
        return c->image().size();
    // The full page range is reported even for an empty cage, matching the offsets op_read
    // accepts; the read itself may still be refused.
    if (cage_device(d))
        return 256;
    // Asks the device directly rather than through memory(), which would refuse a device without
    // stored bytes and so fail the whole device list.
    const std::vector<uint8_t> *m = d.placement->device->stored();
    return m ? m->size() : 0;
}

// Every device the module of a slot placed under a name, answering or not
// (a model may name a memory only the control channel reaches), or every
// module's and the chassis's own (slot 0, named without a slot).
json op_devices(const json &req)
{
    // 0 stands for "no filter"; it cannot clash with a request, because a given slot must be at
    // least 1.
    const uint32_t only = req.contains("slot") ? whole(req, "slot", 1, sim_slot_count()) : 0;
    // A set, because one name may be met at several buses or addresses and is to be listed once.
    // It also fixes the order: by slot, then name, with the chassis's own devices (slot 0) first.
    std::set<std::pair<uint32_t, std::string>> names;
    sim_for_each_bus([&](sim_bus *bus, uint32_t) {
        for (const auto &entry : bus->devices)
            if (!only || entry.second.slot == only)
                names.insert({entry.second.slot, entry.second.name});
    });
    json devices = json::array();
    for (const auto &[slot, own] : names) {
        // A module's device gets its slot in front, such as "slot 3/NAME", while a chassis device
        // keeps its bare name. This is the form device() looks up, so clients can send it back
        // unchanged.
        const std::string name = slot ? "slot " + std::to_string(slot) + "/" + own : own;
        // device() reads its name from a request, so a small one is made up for it.
        const sim_named d = device({{"device", name}});
        devices.push_back({{"slot", slot}, {"name", name}, {"size", shown_size(d)},
                           {"handshake", handshake_bytes(d)}});
    }
    return {{"devices", devices}};
}

json op_digest(const json &req)
{
    const json &names = field(req, "devices");
    if (!names.is_array())
        refuse("\"devices\" must be a list of device names");
    // A device that cannot be read (none of that name, an empty cage) has
    // none, as its read fails.
    json digests = json::array();
    for (const json &name : names) {
        // Caught per name, so one unreadable device does not cost the client the other digests.
        // Exceptions other than a refusal still fail the whole request.
        try {
            digests.push_back(digest_of(device({{"device", name}})));
        } catch (const refusal &) {
            // The null keeps the list in step with "devices": digest i belongs to name i.
            digests.push_back(nullptr);
        }
    }
    return {{"digests", digests}};
}

json op_write(const json &req)
{
    if (sim_named d = device(req); sim_sbt_controller *c = sbt_controller(d)) {
        std::string error;
        // Only the start offset is checked here; what else is wrong with the bytes is for
        // set_image to report through error.
        if (c->set_image(whole(req, "offset", 0, SIM_SBT_IMAGE_SIZE - 1), hex_bytes(req, "bytes"), &error) != 0)
            refuse(error);
        return json::object();
    }
    if (sim_named d = device(req); cage_device(d)) {
        std::string error;
        if (sim_cage_poke(*d.placement, whole(req, "offset", 0, 255), hex_bytes(req, "bytes"), &error) != 0)
            refuse(error);
        return json::object();
    }
    uint32_t offset;
    std::vector<uint8_t> *m = memory_at(req, &offset);
    uint32_t size = static_cast<uint32_t>(m->size());
    std::vector<uint8_t> bytes = hex_bytes(req, "bytes");
    // memory_at has kept offset below size, so size - offset is at least 1 and cannot wrap. With
    // 256 bytes and offset 250, up to 6 bytes are taken.
    if (bytes.empty() || bytes.size() > size - offset)
        refuse("\"bytes\" must hold 1 to " + std::to_string(size - offset) + " bytes at offset " +
               std::to_string(offset));
    // Overwrites in place, directly in the device's memory; the vector keeps its size.
    std::copy(bytes.begin(), bytes.end(), m->begin() + offset);
    return json::object();
}

// The cage of a pluggable's device empties after `count` more transfers.
void cage_empties(const sim_named &d, int count)
{
    sim_cage *cage = sim_cage_of(*d.placement);
    if (!cage)
        refuse("the device is not a pluggable cage's");
    if (!cage->pluggable)
        refuse("the cage is empty");
    cage->empty_after = count < 0 ? -1 : count;
}

// The order of the tests matters, since two kinds have two meanings. "hang" with a "bus" hangs
// that bus, without one it drops the FPGA engine's interrupts; "power_cycle" with a "slot" acts on
// that module, without one on the cross-connect FPGA. Kinds not caught by the early branches need
// a "device".
json op_fault(const json &req)
{
    const json &kind = field(req, "kind");
    std::string k = kind.is_string() ? kind.get<std::string>() : "";
    // Checked before the kind is looked at, so a malformed count is refused even for kinds that do
    // not use it.
    int count = fault_count(req);
    if (k == "hang" && req.contains("bus")) {
        // Takes no count: the hang lasts until a clear request without a "device" lifts it.
        sim_bus_hang(whole(req, "bus", 1, TARGET_FPGA - 1), true);
        return json::object();
    }
    if (k == "power_cycle" && req.contains("slot")) {
        sim_module *m = full_slot(req);
        std::string error;
        if (m->power_cycle(&error) != 0)
            refuse(error);
        return json::object();
    }
    if (k == "window" || k == "store" || k == "power_cycle") {
        auto fpga = sim_hd_lqd_fpga_of_chassis();
        if (!fpga)
            refuse("this chassis has no cross-connect FPGA");
        if (k == "window") {
            fpga->nack_window_writes = count;
        } else if (k == "store") {
            // "after" lets that many chip stores through before the refusals begin: after 2 and
            // count 1 means two good stores, then one refused. Without it the first store is hit.
            fpga->nack_chip_stores = count;
            fpga->chip_stores_before_nack =
                req.contains("after") ? static_cast<int>(whole(req, "after", 0, INT_MAX)) : 0;
        } else {
            fpga->power_cycle();
        }
        return json::object();
    }
    if (k == "busy" || k == "hang") {
        if (!sim_engine_running())
            refuse("this chassis has no FPGA I2C engine");
        // "busy" ignores the count and holds until a general clear, while "hang" drops as many
        // interrupts as counted.
        if (k == "busy")
            sim_engine_stuck_busy(true);
        else
            sim_engine_drop_irq(count);
        return json::object();
    }
    // A named device is one module's: the fault spares the others that
    // share its address.
    sim_named d = device(req);
    const uint32_t slot = d.placement->slot;
    if (k == "nack")
        sim_nack(d.bus, d.addr, count, slot);
    else if (k == "pec")
        sim_pec_fail(d.bus, d.addr, count, slot);
    else if (k == "short")
        sim_short(d.bus, d.addr, whole(req, "moved", 0, 0xFFFF), count, slot);
    else if (k == "script")
        sim_script_read(d.bus, d.addr, hex_bytes(req, "bytes"), slot);
    else if (k == "empty")
        cage_empties(d, count);
    else
        refuse("\"kind\" must be one of nack, short, script, pec, empty, busy, hang, window, store, power_cycle");
    return json::object();
}

// With a "device", clears the faults of that device alone. Without one, resets device faults, bus
// hangs, FPGA refusals and engine faults, so a new kind of fault in op_fault needs its counterpart
// here.
json op_clear(const json &req)
{
    if (req.contains("device")) {
        sim_named d = device(req);
        sim_faults_clear(d.bus, d.addr, d.placement->slot);
        return json::object();
    }
    sim_for_each_bus([](sim_bus *bus, uint32_t id) {
        for (auto &entry : bus->devices)
            sim_faults_clear(id, entry.first);
    });
    // The same bus range that op_fault accepts for "hang".
    for (uint32_t bus = 1; bus < TARGET_FPGA; bus++)
        sim_bus_hang(bus, false);
    // The counters are set to 0 by hand because they live in the FPGA model and not among the
    // faults kept by bus and address.
    if (auto fpga = sim_hd_lqd_fpga_of_chassis()) {
        fpga->nack_window_writes = 0;
        fpga->nack_chip_stores = 0;
        fpga->chip_stores_before_nack = 0;
    }
    // Guarded as in op_fault: a chassis without the engine has nothing to reset.
    if (sim_engine_running()) {
        sim_engine_stuck_busy(false);
        sim_engine_drop_irq(0);
    }
    return json::object();
}

json op_raise(const json &req)
{
    sim_irq_raise(static_cast<int>(whole(req, "line", 0, SIM_IRQ_LINES - 1)));
    return json::object();
}

json op_lower(const json &req)
{
    sim_irq_clear(static_cast<int>(whole(req, "line", 0, SIM_IRQ_LINES - 1)));
    return json::object();
}

json op_log(const json &)
{
    json entries = json::array();
    // The kind is a single char and is wrapped in a string, as the JSON library would otherwise
    // write it as a number.
    for (const sim_log_entry &e : sim_log())
        entries.push_back({{"kind", std::string(1, e.kind)}, {"slot", e.slot}, {"device", e.device},
                           {"bus", e.target}, {"addr", e.dev}, {"offset", e.offset}, {"len", e.len},
                           {"write", (e.flags & I2C_F_WRITE) != 0}, {"bytes", hex_text(e.bytes)},
                           {"result", e.result}});
    return {{"entries", entries}};
}

// A request for the model in a slot, which it answers itself.
json op_module(const json &req)
{
    sim_module *m = full_slot(req);
    std::string reply, error;
    if (m->request(description(req, {"op", "slot"}), &reply, &error) != 0)
        refuse(error);
    // Parsed without exceptions: a reply that is malformed or not an object becomes {}, so that
    // the caller can always add "ok" to it.
    json r = json::parse(reply, nullptr, false);
    return r.is_object() ? r : json::object();
}

json op_log_clear(const json &)
{
    sim_log_clear();
    return json::object();
}

// One request name and its handler. Handlers run with the board lock held, return an object
// without "ok", and report failure through refuse().
struct control_op {
    const char *name;
    json (*run)(const json &req);
};

constexpr control_op control_ops[] = {
    {"status", op_status}, {"fill", op_fill},   {"empty", op_empty}, {"swap", op_swap},
    {"read", op_read},     {"write", op_write}, {"fault", op_fault}, {"clear", op_clear},
    {"raise", op_raise},   {"lower", op_lower}, {"log", op_log},     {"log_clear", op_log_clear},
    {"module", op_module}, {"digest", op_digest}, {"devices", op_devices},
};

// ---- the socket ------------------------------------------------------------------

struct control_client {
    // Owned by the serving loop, which closes it when the client is dropped; sim_control_stop
    // closes those still left.
    int fd;
    // Bytes received after the last complete line.
    std::string in;
    bool skipping = false;  // inside a line that was too long
};

// The one server of the process. While the thread runs, clients belongs to it alone;
// sim_control_stop touches the list only after the join, which is why it needs no lock.
struct control_state {
    // Below 0 while no server runs; sim_control_stop relies on this.
    int listen = -1;
    // A pipe whose read end the serving thread polls; a byte written to the other end stops the
    // thread.
    int wake[2] = {-1, -1};
    std::string path;
    std::thread thread;
    std::vector<control_client> clients;
};
control_state ctl;

bool send_line(int fd, const std::string &reply)
{
    std::string line = reply + "\n";
    size_t done = 0;
    while (done < line.size()) {
        // send() may take only part of a long reply, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return; otherwise SIGPIPE could end the process.
        ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // This includes the send timeout set in admit(); the caller then drops the client.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A reply as one line.  Texts may quote a request's bytes cut anywhere, so
// bytes that are not UTF-8 are replaced rather than refused.
std::string reply_line(const json &reply)
{
    // An indent of -1 puts everything on one line, and line breaks inside texts are escaped, so
    // the newline added by send_line is the only one.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string error_reply(const std::string &why)
{
    return reply_line(json{{"ok", false}, {"error", why}});
}

// Takes what arrived; false when the client is gone or must be dropped.
bool serve_client(control_client &c)
{
    char buf[READ_CHUNK];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    c.in.append(buf, static_cast<size_t>(n));
    size_t nl;
    // One chunk may end several requests; they are answered in order, and an unfinished rest waits
    // in c.in for the next round.
    while ((nl = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        // This newline ends the overlong line, which has had its error reply already; the next
        // line is served normally.
        if (c.skipping) {
            c.skipping = false;
            continue;
        }
        if (!send_line(c.fd, sim_control_request(line)))
            return false;
    }
    if (c.in.size() > SIM_CONTROL_LINE_MAX) {
        // Answered once, at once; the rest of the line is dropped unread.
        if (!c.skipping &&
            !send_line(c.fd, error_reply("request longer than " + std::to_string(SIM_CONTROL_LINE_MAX) + " bytes")))
            return false;
        c.skipping = true;
        // Emptied again each time the skipped line outgrows the limit, so the buffer never holds
        // more than the limit plus one chunk.
        c.in.clear();
    }
    return true;
}

void admit(void)
{
    int fd = accept4(ctl.listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // The waiting connection stays queued and poll() reports it again at once; without the
        // pause the loop would spin at full load until a descriptor comes free.
        if (errno == EMFILE || errno == ENFILE)
            usleep(10000);  // no descriptor now; the next round tries again
        return;
    }
    if (ctl.clients.size() >= SIM_CONTROL_CLIENTS) {
        send_line(fd, error_reply("too many control clients"));
        close(fd);
        return;
    }
    // A single thread serves all clients, so without a limit one that stops reading would block
    // the others for good.
    timeval tv = {CONTROL_SEND_TIMEOUT_S, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ctl.clients.push_back({fd, {}, false});
}

void control_main(void)
{
    for (;;) {
        // Rebuilt each round with a fixed layout: entry 0 is the wake pipe, 1 the listening
        // socket, and i + 2 belongs to clients[i].
        std::vector<pollfd> p = {{ctl.wake[0], POLLIN, 0}, {ctl.listen, POLLIN, 0}};
        for (const control_client &c : ctl.clients)
            p.push_back({c.fd, POLLIN, 0});
        if (poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            sbmlog(LOG_ERR, nullptr, "sim: control channel: %s\n", strerror(errno));
            return;
        }
        // The client sockets are left open here; sim_control_stop closes them after joining the
        // thread.
        if (p[0].revents)
            return;
        // Runs backwards because erasing a client shifts those behind it. With three clients i
        // goes 4, 3, 2 for clients 2, 1, 0, so the entries still to be visited keep their match in
        // p.
        for (size_t i = p.size(); i-- > 2;)
            if (p[i].revents && !serve_client(ctl.clients[i - 2])) {
                close(ctl.clients[i - 2].fd);
                ctl.clients.erase(ctl.clients.begin() + static_cast<long>(i - 2));
            }
        // Comes after the clients: a new one would have no entry in p, and a place freed in this
        // round already counts towards the limit.
        if (p[1].revents)
            admit();
    }
}

// The folder must be the user's own and closed to others: whoever can
// reach the socket can change the hardware.
int check_folder(const std::string &path, std::string *error)
{
    size_t slash = path.rfind('/');
    // "ctl" gives ".", "/ctl" gives "/" and "/run/sim/ctl" gives "/run/sim".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        *error = dir + ": " + strerror(errno);
        return -1;
    }
    // The test is on write permission for group and others: mode 0755 passes, 0775 does not.
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        *error = dir + ": the control socket's folder must belong to this user and be closed to others";
        return -1;
    }
    return 0;
}

// A socket left at the path by a stopped server is removed; a live one or
// anything else there is an error.
int clear_path(const std::string &path, const sockaddr_un &addr, std::string *error)
{
    struct stat st;
    // lstat() judges a symbolic link itself and not its target, so a link is refused below as not
    // being a socket. If nothing can be found at the path, bind() gets to report any real problem.
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    if (!S_ISSOCK(st.st_mode)) {
        *error = path + ": exists and is not a socket";
        return -1;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A connection succeeds only if someone is listening; the file of a server that has ended
    // refuses it.
    bool live = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    if (probe >= 0)
        close(probe);
    if (live) {
        *error = path + ": another chassis serves this control socket";
        return -1;
    }
    // bind() fails on a name that exists, even when nobody serves it.
    unlink(path.c_str());
    return 0;
}

}  // namespace

// Turns one request line into one reply line, without the closing newline. Failures become {"ok":
// false, "error": ...} replies; an exception that escaped into the serving thread would end the
// process.
std::string sim_control_request(const std::string &line)
{
    try {
        json req = json::parse(line);
        if (!req.is_object())
            refuse("a request is a JSON object");
        const json &op = field(req, "op");
        for (const control_op &o : control_ops)
            if (op.is_string() && op.get<std::string>() == o.name) {
                // Taken after parsing, so malformed input never holds up the board, and kept until
                // the reply text is finished.
                std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
                json reply = o.run(req);
                reply["ok"] = true;
                return reply_line(reply);
            }
        refuse("unknown \"op\" " + op.dump());
    } catch (const refusal &r) {
        // A refusal is no std::exception and needs its own handler; parse_error is one, so its
        // handler must stand before the general one to be reached.
        return error_reply(r.text);
    } catch (const json::parse_error &) {
        return error_reply("not a JSON object");
    } catch (const std::exception &e) {
        return error_reply(e.what());
    }
}

// Returns 0 with the thread serving, or -1 with the reason in *error. There is one global state,
// so a running server must be stopped before another start.
int sim_control_start(const std::string &path, std::string *error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for a NUL in sun_path; with the 108 bytes Linux gives it, 107
    // characters fit.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        *error = path + ": a control socket path must have 1 to " + std::to_string(sizeof addr.sun_path - 1) +
                 " characters";
        return -1;
    }
    // Copies no NUL; the zeroed addr supplies it.
    memcpy(addr.sun_path, path.c_str(), path.size());
    // The folder is checked first, so that no old socket is removed from a folder that fails the
    // check.
    if (check_folder(path, error) != 0 || clear_path(path, addr, error) != 0)
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Created closed to others, so that no one reaches it before the chmod.
    mode_t old = umask(077);
    int rc = fd < 0 ? -1 : bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // The mask applies to the whole process, so it is put back right after bind(), whether that
    // succeeded or not.
    umask(old);
    if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0 || pipe2(ctl.wake, O_CLOEXEC) != 0) {
        *error = path + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // The thread reads ctl.listen and ctl.wake from its first round, so they must be set before it
    // starts.
    ctl.listen = fd;
    ctl.path = path;
    ctl.thread = std::thread(control_main);
    return 0;
}

void sim_control_stop(void)
{
    // Makes a stop without a start, or a second stop, do nothing.
    if (ctl.listen < 0)
        return;
    uint8_t one = 1;
    if (write(ctl.wake[1], &one, 1) != 1)
        sbmlog(LOG_ERR, nullptr, "sim: control channel: %s\n", strerror(errno));
    // Waits for a request in progress to finish. The caller must not hold the board lock, or a
    // request waiting for it would never end.
    ctl.thread.join();
    for (const control_client &c : ctl.clients)
        close(c.fd);
    ctl.clients.clear();
    close(ctl.listen);
    close(ctl.wake[0]);
    close(ctl.wake[1]);
    unlink(ctl.path.c_str());
    // Back to the not-running state with listen at -1. The thread must have been joined by now:
    // assigning over a joinable std::thread ends the process.
    ctl = {};
}

// ---- the models' requests and replies (simhw/model_json.h) ----------------------------

const sim_json_value *sim_json_request::member(const char *key) const
{
    auto it = members.find(key);
    // Points into members, so it is valid only while the request exists and is unchanged.
    return it == members.end() ? nullptr : &it->second;
}

// A missing key, a value of another kind and an empty text all give ""; use member() to tell them
// apart.
std::string sim_json_request::text(const char *key) const
{
    const sim_json_value *v = member(key);
    return v && v->kind == sim_json_value::TEXT ? v->text : "";
}

// False for a missing key, another kind or a negative number, and *out is then left untouched.
bool sim_json_request::unsigned_number(const char *key, uint64_t *out) const
{
    const sim_json_value *v = member(key);
    if (!v || v->kind != sim_json_value::INTEGER || v->negative)
        return false;
    *out = v->number;
    return true;
}

sim_json_request sim_json_read(const std::string &text)
{
    sim_json_request r;
    // With exceptions off, malformed text yields a discarded value that is no object, so the
    // caller sees r.object false and no members.
    json req = json::parse(text, nullptr, false);
    if (!req.is_object())
        return r;
    r.object = true;
    for (const auto &[key, j] : req.items()) {
        // Fractions, nulls, arrays and nested objects match no branch below and are stored with
        // the default kind, so member() still finds their keys.
        sim_json_value v;
        // Must be tested first: the library also counts unsigned numbers as integers, and a value
        // above INT64_MAX would come out of the signed branch as negative.
        if (j.is_number_unsigned()) {
            v.kind = sim_json_value::INTEGER;
            v.number = j.get<uint64_t>();
        } else if (j.is_number_integer()) {
            v.kind = sim_json_value::INTEGER;
            v.negative = j.get<int64_t>() < 0;
            // The two's complement pattern, to be read together with negative: -1 is stored as
            // 18446744073709551615.
            v.number = static_cast<uint64_t>(j.get<int64_t>());
        } else if (j.is_string()) {
            v.kind = sim_json_value::TEXT;
            v.text = j.get<std::string>();
        } else if (j.is_boolean()) {
            v.kind = sim_json_value::TRUTH;
            v.truth = j.get<bool>();
        }
        r.members[key] = v;
    }
    return r;
}

// The library adds the quotes and escapes. The text must be valid UTF-8, since dump() throws on
// anything else.
std::string sim_json_text(const std::string &text) { return json(text).dump(); }
std::string sim_json_truth(bool b) { return b ? "true" : "false"; }
std::string sim_json_signed(int64_t n) { return std::to_string(n); }
std::string sim_json_unsigned(uint64_t n) { return std::to_string(n); }

// The elements must be JSON already and are joined as they are: 1 and "a" with its quotes give
// [1,"a"]. An empty list gives [].
std::string sim_json_array(const std::vector<std::string> &encoded)
{
    std::string out = "[";
    for (size_t i = 0; i < encoded.size(); i++)
        out += (i ? "," : "") + encoded[i];
    return out + "]";
}

// Keys are plain text and get encoded here, while values must be JSON already. Members come out
// sorted by key, the order of the map.
std::string sim_json_object(const std::map<std::string, std::string> &encoded)
{
    std::string out = "{";
    // The text is longer than the opening brace once a member has been written, so the first one
    // gets no comma.
    for (const auto &[key, value] : encoded)
        out += (out.size() > 1 ? "," : "") + sim_json_text(key) + ":" + value;
    return out + "}";
}
