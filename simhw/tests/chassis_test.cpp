/*
 * Drives a simulated card chassis from two sides: JSON requests over a Unix socket fill, empty,
 * read, write and fault its cards, while I2C and FPGA transfers show what a host then sees. The
 * Chassis fixture brings up board, control server, bridge server and bridge client in that order
 * and takes them down after each test. controller_reg and controller_write go through the bridge,
 * talk and ask through the socket. The simulator is used without a handle, so tests that build a
 * board without the fixture bracket their work with sim_begin and sim_end. The remaining tests
 * check the bundled descriptions, pluggable checksums and the write-cycle clock.
 */
#include "libbuslink/bridge.h"
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/modules/kendin.h"
#include "simhw/modules/rm.h"
#include "simhw/modules/vkr_module.h"
#include "simhw/modules/vx520_de400.h"
#include "simhw/modules/vx520_fjw10g.h"
#include "simhw/modules/vx520_fjw3g_3r.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using json = nlohmann::json;
using bytes = std::vector<uint8_t>;

// The comma expression runs sim_private_ipc() for its effect and yields true, so the call happens
// while the program's globals are initialised, ahead of any test body.
const bool chassis_own_ipc = (sim_private_ipc(), true);

// Port 4148 is fixed: this run's own loopback address, from the pid.
uint32_t test_ip(void)
{
    // The low 22 bits of the pid are spread over three octets: 6 bits in the second, 8 in each of
    // the others. Pid 70000 (0x11170) gives the octets 127, 130, 17, 112. Adding 129 keeps the
    // second octet within 129 to 192, away from the usual loopback address.
    uint32_t p = static_cast<uint32_t>(getpid());
    return 127u << 24 | (1 + 128 + ((p >> 16) & 63)) << 16 | ((p >> 8) & 255) << 8 | (p & 255);
}

// A folder of this run's own, closed to others, for control sockets.
std::string own_folder(void)
{
    // mkdtemp replaces the six X's in place, hence the writable data() pointer, and creates the
    // folder with mode 0700. sim_control_start refuses a folder that others can enter, so that
    // mode matters.
    std::string dir = testing::TempDir() + "simhw-" + std::to_string(getpid()) + "-XXXXXX";
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
    return dir;
}

// Opens a fresh connection to the control server; the caller owns the descriptor and must close
// it. A failed connect is recorded as a test failure, but the descriptor is still returned.
int control_connect(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << path;
    return fd;
}

// Sends raw text and reads one reply line ("" when the server closed).
std::string talk(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        // send may take only part of a long text, such as the 1 MiB request, so the loop resumes
        // at `done`. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE
        // that would end the whole test program.
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return "";
        done += static_cast<size_t>(n);
    }
    std::string reply;
    char c;
    // Reading a byte at a time stops exactly after the newline, so nothing of a later reply is
    // swallowed. The read blocks: a request that gets neither a reply nor a close would hang here.
    while (recv(fd, &c, 1, 0) == 1 && c != '\n')
        reply += c;
    return reply;
}

// One request, one reply. The false argument makes the parser return a discarded value instead of
// throwing, and that becomes an ordinary object with "ok" false, so callers can index the result
// at once.
json ask(int fd, const json &req)
{
    json r = json::parse(talk(fd, req.dump() + "\n"), nullptr, false);
    return r.is_discarded() ? json{{"ok", false}, {"error", "no reply"}} : r;
}

// Slot 4 is left out on purpose of the tests: it is the free slot they fill and empty. A model may
// be left to the board id (slot 1), given as a name (slot 2) or as an object with parameters (slot
// 3).
constexpr const char *DESCRIPTION = R"({
  "chassis": {"kind": "sbt", "slots": 4},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457},
    {"slot": 2, "board_id": 700, "revision": 1, "model": "test_card"},
    {"slot": 3, "board_id": 701, "revision": 2, "model": {"name": "test_card", "registers": 32}}
  ]
})";

// The chassis above behind a bridge server and a control channel.
class Chassis : public ::testing::Test {
protected:
    std::string dir, path;
    // Stays -1 until SetUp has connected. TearDown runs even when an ASSERT cuts SetUp short, and
    // close(-1) merely fails.
    int ctl = -1;

    void SetUp() override
    {
        (void)chassis_own_ipc;
        // Order matters: the chassis is built before i2c_probe looks for drivers, the control
        // server must listen before control_connect, and the bridge server must run before the
        // client probes it.
        sim_begin();
        sim_chassis_desc d;
        std::string error;
        ASSERT_EQ(sim_chassis_parse(DESCRIPTION, &d, &error), 0) << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        EXPECT_TRUE(unplaced.empty());
        // The driver list ends with a null pointer, which takes the place of a count.
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        dir = own_folder();
        path = dir + "/ctl";
        ASSERT_EQ(sim_control_start(path, &error), 0) << error;
        ctl = control_connect(path);
        start_ibridge_server(test_ip());
        char ip[16];
        // The client is pointed at the address the server was just started on, and before the
        // probe, so that parallel runs with different pids each talk to their own server.
        setenv("IBRIDGE_HOST", print_ip(test_ip(), ip, sizeof ip), 1);
        ASSERT_EQ(i2c_bridge_probe(), 0);
    }
    void TearDown() override
    {
        // The servers stop before the I2C layer and the simulator under them go away. rmdir
        // removes only an empty folder, so it has to come after sim_control_stop, which deletes
        // the socket.
        stop_ibridge_server();
        close(ctl);
        sim_control_stop();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
        rmdir(dir.c_str());
    }
};

// A bridge client's read of register `reg` of slot n's controller: the
// byte, or -1 when nothing answers.
int controller_reg(uint32_t slot, int32_t reg)
{
    // The access returns the number of bytes moved, so 1 means success. A byte is 0 to 255, which
    // leaves -1 free to mean that nothing answered.
    uint8_t b = 0;
    i2c_cmd c = {0, sim_slot_controller(slot), reg, 1, TARGET_BACKPLANE, &b};
    return i2c_bridge_access(&c) == 1 ? b : -1;
}

// Returns the access result itself: 1 when the byte was taken. The command points at the parameter
// `v`, which lives until the call returns.
int controller_write(uint32_t slot, int32_t reg, uint8_t v)
{
    i2c_cmd c = {I2C_F_WRITE, sim_slot_controller(slot), reg, 1, TARGET_BACKPLANE, &v};
    return i2c_bridge_access(&c);
}

TEST_F(Chassis, ModulesChangeBetweenTwoReadsOfAClient)
{
    // The client's transfers run in one thread, joined before the log is fetched below, so every
    // transfer has ended by then. The control requests in between change the board under a client
    // that stays connected and never probes again.
    std::thread([&] {
        EXPECT_EQ(controller_reg(2, 1), 1);  // register 1 reads the revision
        EXPECT_EQ(controller_reg(3, 1), 2);
        EXPECT_EQ(controller_reg(4, 1), -1);

        EXPECT_EQ(ask(ctl, {{"op", "fill"}, {"slot", 4}, {"board_id", 702}, {"revision", 3}, {"model", "test_card"}})["ok"],
                  true);
        EXPECT_EQ(controller_reg(4, 1), 3);
        EXPECT_EQ(ask(ctl, {{"op", "swap"}, {"slot", 2}, {"board_id", 700}, {"revision", 5}, {"model", "test_card"}})["ok"],
                  true);
        EXPECT_EQ(controller_reg(2, 1), 5);
        EXPECT_EQ(ask(ctl, {{"op", "empty"}, {"slot", 3}})["ok"], true);
        EXPECT_EQ(controller_reg(3, 1), -1);

        // Two identification EEPROMs switched onto 0x50 at once: neither answers.
        EXPECT_EQ(ask(ctl, {{"op", "log_clear"}})["ok"], true);
        // Writing 1 to register 0 of a controller switches that card's EEPROM onto address 0x50.
        EXPECT_EQ(controller_write(2, 0, 1), 1);
        uint8_t id[2];
        i2c_cmd rd = {0, 0x50, 0, 2, TARGET_BACKPLANE, id};
        EXPECT_EQ(i2c_bridge_access(&rd), 2);
        // The board id is stored low byte first: 700 is 0x2BC, so the first byte read is 0xBC.
        EXPECT_EQ(id[0], 700 & 0xFF);
        // Slot 2's EEPROM is still switched on, so this puts a second one on the same address and
        // the read that worked a moment ago now fails.
        EXPECT_EQ(controller_write(4, 0, 1), 1);
        EXPECT_EQ(i2c_bridge_access(&rd), -1);
    }).join();
    json log = ask(ctl, {{"op", "log"}});
    ASSERT_EQ(log["ok"], true);
    bool conflict = false, attributed = false;
    for (const json &e : log["entries"]) {
        // A transfer that two devices claim is logged under one text naming both, in slot order,
        // rather than under either device.
        conflict = conflict || e["device"] == "conflict: slot 2/eeprom, slot 4/eeprom";
        attributed = attributed || (e["slot"] == 4 && e["device"] == "controller" && e["write"] == true);
    }
    EXPECT_TRUE(conflict) << log.dump();
    EXPECT_TRUE(attributed) << log.dump();
    json status = ask(ctl, {{"op", "status"}});
    // Status lists filled slots only: with slot 3 emptied and slot 4 filled, the list is 1, 2, 4,
    // so index 2 is slot 4.
    EXPECT_EQ(status["slots"].size(), 3u);
    EXPECT_EQ(status["slots"][2]["slot"], 4);
    EXPECT_EQ(status["slots"][2]["revision"], 3);
    // At least, not equal: transfers made before log_clear may still be in the counter though
    // their entries are gone.
    EXPECT_GE(status.value("transfers", 0u), log["entries"].size());
}

// Sends each faulty line over the same connection and follows it with a status request, which
// proves that the server answered, kept the connection and is again at the start of a line.
TEST_F(Chassis, BadControlRequestsGetErrorRepliesAndServingGoesOn)
{
    struct row {
        const char *name;
        std::string line;
        // A fragment to be found in the reply's error text, not the whole message.
        const char *error;
    };
    // Rows rely on the ones before them changing nothing: slot 2 must still be full and slot 4
    // still empty. The limits follow from a 256-byte EEPROM: offset 256 is one too far, and a
    // write at 255 has room for 256 - 255 = 1 byte, hence "1 to 1".
    const row rows[] = {
        {"bad JSON", "{\"op\": ", "not a JSON object"},
        {"not an object", "[1]", "a request is a JSON object"},
        {"no op", "{}", "\"op\" is missing"},
        {"unknown op", R"({"op": "explode"})", "unknown \"op\""},
        {"unknown device", R"({"op": "read", "device": "slot 3/flash", "offset": 0, "len": 1})", "no device"},
        {"offset out of range", R"({"op": "read", "device": "slot 2/eeprom", "offset": 256, "len": 1})",
         "\"offset\" must be a whole number from 0 to 255"},
        {"write past the end", R"({"op": "write", "device": "slot 1/eeprom", "offset": 255, "bytes": "01 02"})",
         "must hold 1 to 1 bytes"},
        {"bad hex", R"({"op": "write", "device": "slot 1/eeprom", "offset": 0, "bytes": "0G"})", "hex bytes"},
        {"full slot", R"({"op": "fill", "slot": 2, "board_id": 1, "model": "test_card"})", "slot 2 is full"},
        {"empty slot", R"({"op": "empty", "slot": 4})", "slot 4 is empty"},
        {"no such slot", R"({"op": "empty", "slot": 9})", "\"slot\" must be a whole number from 1 to 4"},
        {"unknown model", R"({"op": "fill", "slot": 4, "board_id": 1, "model": "toaster"})",
         "\"toaster\" is not a known model"},
        {"unknown parameter", R"({"op": "fill", "slot": 4, "board_id": 1, "model": {"name": "test_card", "colour": 2}})",
         "has no parameter \"colour\""},
        {"revision not modelled", R"({"op": "fill", "slot": 4, "board_id": 1, "revision": 9, "model": "test_card"})",
         "models revisions 0-7, not 9"},
        {"no model for the board id", R"({"op": "fill", "slot": 4, "board_id": 300})", "board id 300 has no model"},
        {"cage of a card without cages", R"({"op": "fill", "slot": 2, "port": 1})", "has no pluggable cages"},
        {"cage the module lacks", R"({"op": "fill", "slot": 1, "port": 1})", "in ports 2 and 3 only"},
        {"unknown fault", R"({"op": "fault", "device": "slot 1/eeprom", "kind": "melt"})", "\"kind\" must be one of"},
        {"line out of range", R"({"op": "raise", "line": 16})", "\"line\" must be a whole number from 0 to 15"},
        {"digest without a list", R"({"op": "digest", "devices": "slot 1/eeprom"})", "must be a list"},
        {"1 MiB line", std::string(1 << 20, 'x'), "request longer than 65536 bytes"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        json reply = json::parse(talk(ctl, r.line + "\n"), nullptr, false);
        // Indexing by key throws on a reply that is not an object, so a missing or unparsable
        // reply ends the test here.
        ASSERT_TRUE(reply.is_object());
        EXPECT_EQ(reply["ok"], false);
        EXPECT_NE(reply.value("error", "").find(r.error), std::string::npos) << reply.dump();
        EXPECT_EQ(ask(ctl, {{"op", "status"}})["ok"], true);
    }
    // Reads, writes and faults of named devices.
    EXPECT_EQ(ask(ctl, {{"op", "write"}, {"device", "slot 2/controller"}, {"offset", 4}, {"bytes", "AB CD"}})["ok"], true);
    EXPECT_EQ(ask(ctl, {{"op", "read"}, {"device", "slot 2/controller"}, {"offset", 4}, {"len", 2}})["bytes"], "AB CD");
    EXPECT_EQ(ask(ctl, {{"op", "fault"}, {"device", "slot 2/controller"}, {"kind", "nack"}, {"count", "until cleared"}})["ok"],
              true);
    // Two reads in a row must fail: a fault that lasted for a single transfer would let the second
    // one through.
    std::thread([] {
        EXPECT_EQ(controller_reg(2, 4), -1);
        EXPECT_EQ(controller_reg(2, 4), -1);
    }).join();
    EXPECT_EQ(ask(ctl, {{"op", "clear"}, {"device", "slot 2/controller"}})["ok"], true);
    // The byte written before the fault is still there, so neither the fault nor its clearing
    // resets the card.
    std::thread([] { EXPECT_EQ(controller_reg(2, 4), 0xAB); }).join();
}

// A digest moves with a byte written to its device, and only then.
TEST_F(Chassis, DigestMovesOnlyWithItsDevicesBytes)
{
    const json devices = {"slot 1/eeprom", "slot 2/controller", "slot 3/eeprom"};
    // Asks for the digests afresh on each call; the reply keeps the order of `devices`, so index j
    // below means the same device in both lists.
    auto digests = [&] { return ask(ctl, {{"op", "digest"}, {"devices", devices}})["digests"]; };
    const json before = digests();
    ASSERT_EQ(before.size(), 3u);
    // Asking twice without a write between gives the same digests: taking a digest changes nothing
    // by itself.
    EXPECT_EQ(digests(), before);
    const json none = ask(ctl, {{"op", "digest"}, {"devices", {"slot 1/eeprom", "slot 3/flash"}}})["digests"];
    // An unknown device yields null in its own place and does not spoil the digest of its
    // neighbour.
    EXPECT_EQ(none, json({before[0], nullptr}));
    for (size_t i = 0; i < devices.size(); i++) {
        SCOPED_TRACE(devices[i].get<std::string>());
        const json was = ask(ctl, {{"op", "read"}, {"device", devices[i]}, {"offset", 4}, {"len", 1}});
        // The new byte must differ from the present one or the digest would rightly stay put: 5A
        // is written unless 5A is already there, then A5.
        const std::string flipped = was["bytes"] == "5A" ? "A5" : "5A";
        ASSERT_EQ(ask(ctl, {{"op", "write"}, {"device", devices[i]}, {"offset", 4}, {"bytes", flipped}})["ok"], true);
        const json after = digests();
        // Both sides are booleans: a digest must differ from `before` exactly when its device is
        // the one written, so a write that leaked into another device's digest fails too.
        for (size_t j = 0; j < devices.size(); j++)
            EXPECT_EQ(after[j] != before[j], j == i) << devices[j];
        // Putting the old byte back keeps `before` valid for the next round. That the digest then
        // returns to its first value shows that it depends on the bytes, not on how many writes
        // there were.
        ASSERT_EQ(ask(ctl, {{"op", "write"}, {"device", devices[i]}, {"offset", 4}, {"bytes", was["bytes"]}})["ok"], true);
        EXPECT_EQ(digests()[i], before[i]);
    }
}

// The devices a slot's module names, with the bytes a read of each shows,
// include the memories no transfer reaches (a remote-managed module's units).
TEST_F(Chassis, DevicesListsEveryNamedDeviceOfASlot)
{
    ASSERT_EQ(ask(ctl, {{"op", "fill"}, {"slot", 4}, {"board_id", 370}, {"model", "rm"}})["ok"], true);
    // Turns a devices reply into name and size pairs. An error reply has no "devices" and gives an
    // empty map, which the comparisons below then reject.
    auto sizes = [&](const json &req) {
        std::map<std::string, size_t> out;
        for (const json &d : ask(ctl, req).value("devices", json::array()))
            out[d["name"]] = d["size"];
        return out;
    };
    const std::map<std::string, size_t> slot2 = sizes({{"op", "devices"}, {"slot", 2}});
    EXPECT_EQ(slot2, (std::map<std::string, size_t>{{"slot 2/controller", 16}, {"slot 2/eeprom", SIM_EEPROM_SIZE}}));
    const std::map<std::string, size_t> slot4 = sizes({{"op", "devices"}, {"slot", 4}});
    for (const char *unit : {"slot 4/rm-co", "slot 4/rm-cpe"}) {
        SCOPED_TRACE(unit);
        ASSERT_EQ(slot4.count(unit), 1u);
        EXPECT_EQ(slot4.at(unit), SIM_RM_UNIT_SIZE);
        const json read = ask(ctl, {{"op", "read"}, {"device", unit}, {"offset", 0}, {"len", slot4.at(unit)}});
        // Bytes are shown as two hex digits with a space between neighbours: n bytes take 2n + (n
        // - 1) = 3n - 1 characters, as "AB CD" takes 5 for two.
        EXPECT_EQ(read.value("bytes", "").size(), 3 * SIM_RM_UNIT_SIZE - 1);
    }
    // The remote-managed controller's handshake register moves without a setting.
    auto handshake = [&](uint32_t slot, const char *name) {
        for (const json &d : ask(ctl, {{"op", "devices"}, {"slot", slot}}).value("devices", json::array()))
            if (d["name"] == name)
                return d["handshake"];
        // A null means that no device has the name, which differs from the empty array of a device
        // that is listed but has no handshake registers.
        return json();
    };
    EXPECT_EQ(handshake(4, "slot 4/controller"), json::parse("[" + std::to_string(SIM_RM_HANDSHAKE) + "]"));
    EXPECT_EQ(handshake(2, "slot 2/controller"), json::array());
    // So does the switch chip's indirect access window, with every table read.
    const json window = handshake(1, "slot 1/switch");
    ASSERT_TRUE(window.is_array());
    // First and last register both belong to the window, hence the + 1.
    EXPECT_EQ(window.size(), static_cast<size_t>(SIM_KDN_ACCESS_LAST - SIM_KDN_ACCESS_FIRST + 1));
    EXPECT_EQ(window.front(), SIM_KDN_ACCESS_FIRST);
    // Its SETs show as a commit log; none taken yet.
    const json commits = ask(ctl, {{"op", "module"}, {"slot", 4}, {"action", "commits"}});
    EXPECT_EQ(commits["commits"], json::array()) << commits.dump();
    EXPECT_EQ(commits["blocks"], 0) << commits.dump();
    // Without a slot: every slot's and the chassis's own, named without a slot.
    std::map<std::string, size_t> every = sizes({{"op", "devices"}});
    const size_t own = static_cast<size_t>(
        std::count_if(every.begin(), every.end(), [](const auto &d) { return !d.first.starts_with("slot "); }));
    EXPECT_GT(own, 0u);
    // The chassis has four slots, so its full list must be the four slot lists plus its own
    // devices: nothing is dropped and nothing is listed beyond them.
    EXPECT_EQ(every.size() - own, sizes({{"op", "devices"}, {"slot", 1}}).size() + slot2.size() +
                                      sizes({{"op", "devices"}, {"slot", 3}}).size() + slot4.size());
    EXPECT_EQ(ask(ctl, {{"op", "empty"}, {"slot", 4}})["ok"], true);
    // An empty slot is a valid question with an empty list for an answer; slot 5 does not exist
    // here and is refused.
    EXPECT_EQ(ask(ctl, {{"op", "devices"}, {"slot", 4}})["devices"], json::array());
    EXPECT_EQ(ask(ctl, {{"op", "devices"}, {"slot", 5}})["ok"], false);
}

// Bytes a module keeps behind an engine (a switch chip behind an SPI proxy,
// a window's pages, a cross-point behind a proxy engine) are named with
// everything a read shows, and an engine's control register, a window's
// page register, a cage select and a mailbox are handshakes.
TEST_F(Chassis, BytesBehindAnEngineAreNamed)
{
    // One card to try in slot 4: the device to look for among those it names, and the size and
    // handshake registers expected of it.
    struct Case {
        uint32_t board;
        const char *model, *device;
        size_t size;
        json handshake;
    };
    json window = json::array();
    for (int r = SIM_KDN_ACCESS_FIRST; r <= SIM_KDN_ACCESS_LAST; r++)
        window.push_back(r);
    // The RAM size is pages times page size: the whole memory behind the window has to be listed,
    // not the one page that the page register selects at the time.
    const Case cases[] = {
        {461, "vx520_sw22", "slot 4/switch", SIM_KDN_REGS, window},
        {661, "vx520_fjw10g", "slot 4/ram", SIM_FJW10G_PAGES * SIM_FJW10G_PAGE_SIZE, json::array()},
        {661, "vx520_fjw10g", "slot 4/controller", 256, json::array({SIM_FJW10G_REG_PAGE})},
        {436, "vx520_fjw3g_3r", "slot 4/crosspoint", SIM_FJW3G_DEVICE_SIZE, json::array()},
        // The cage chosen for the next pluggable read (register 4, 3 on the
        // link multiplexer) and an amplifier's command mailbox.
        {541, "vx520_de400", "slot 4/controller", 256, json::array({SIM_DE400_PE, SIM_DE400_CDR_BUS, 4})},
        {389, "vx520_bondmux", "slot 4/controller", 128, json::array({3})},
        {660, "vx520_edfa", "slot 4/controller", 256, json::array({205, 206, 207, 209, 210, 211})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_EQ(ask(ctl, {{"op", "fill"}, {"slot", 4}, {"board_id", c.board}, {"model", c.model}})["ok"], true);
        // Stays null unless a device has the wanted name, so the ASSERT below stops a missing
        // device before its fields are looked up.
        json found;
        for (const json &d : ask(ctl, {{"op", "devices"}, {"slot", 4}}).value("devices", json::array()))
            if (d["name"] == c.device)
                found = d;
        ASSERT_TRUE(found.is_object());
        EXPECT_EQ(found["size"], c.size);
        EXPECT_EQ(found["handshake"], c.handshake);
        EXPECT_EQ(ask(ctl, {{"op", "read"}, {"device", c.device}, {"offset", 0}, {"len", 1}})["ok"], true);
        // A fill of a full slot is refused, so slot 4 has to be emptied before the next case.
        EXPECT_EQ(ask(ctl, {{"op", "empty"}, {"slot", 4}})["ok"], true);
    }
}

// A bus that hangs behind the bridge: the client's read fails after its
// resends, and reads work again once the bus is back.
TEST_F(Chassis, HungBusFailsReadsUntilCleared)
{
    // This fault names a bus instead of a device, so it hits everything on the backplane. The
    // clear below names neither, unlike the one that lifts a single device's fault.
    EXPECT_EQ(ask(ctl, {{"op", "fault"}, {"kind", "hang"}, {"bus", TARGET_BACKPLANE}})["ok"], true);
    std::thread([] { EXPECT_EQ(controller_reg(2, 1), -1); }).join();
    EXPECT_EQ(ask(ctl, {{"op", "clear"}})["ok"], true);
    std::thread([] { EXPECT_EQ(controller_reg(2, 1), 1); }).join();
}

TEST_F(Chassis, ManagementCagesShowPresenceAndInterrupt)
{
    // Port 3 was described empty here; port 2 neither.
    auto cage = [](uint32_t reg) {
        // Reads one FPGA register directly, without the bridge. The access takes an array of
        // commands and returns how many were carried out, so 1 is full success here.
        uint8_t b = 0;
        fpga_cmd c = {FPGA_F_W8, reg, 1, &b};
        EXPECT_EQ(fpga_access_mult(&c, 1), 1);
        return b;
    };
    // Register 0x11 belongs to port 3 and 0x12 to port 2. In the low two bits an empty cage reads
    // 2 and a filled one 1; the mask leaves out the other bits, such as the transmitter setting.
    EXPECT_EQ(cage(0x11) & 0x03, 0x02);
    EXPECT_EQ(ask(ctl, {{"op", "fill"}, {"slot", 1}, {"port", 3}, {"a0", "03 04 07"}})["ok"], true);
    EXPECT_EQ(cage(0x11) & 0x03, 0x01);
    EXPECT_EQ(ask(ctl, {{"op", "fill"}, {"slot", 1}, {"port", 3}})["error"], "port 3 is full");
    uint8_t a0[3];
    // The same command is used before and after the module is pulled: three bytes while it is
    // plugged in, -1 afterwards. TARGET_SFP1 is the bus that reaches port 3's cage.
    i2c_cmd rd = {0, 0x50, 0, 3, TARGET_SFP1, a0};
    EXPECT_EQ(i2c_access(&rd), 3);
    EXPECT_EQ(a0[2], 0x07);
    EXPECT_EQ(ask(ctl, {{"op", "empty"}, {"slot", 1}, {"port", 3}})["ok"], true);
    EXPECT_EQ(cage(0x11) & 0x03, 0x02);
    EXPECT_EQ(i2c_access(&rd), -1);
    // Port 2 still reads as empty, so filling and emptying port 3 did not touch its neighbour's
    // register.
    EXPECT_EQ(cage(0x12) & 0x03, 0x02);
}

// What the host writes into the management FPGA's kept registers shows
// under the module's "fpga" name at the register numbers; a cage's
// presence is not a setting and stays out.
TEST_F(Chassis, ManagementFpgaSettingsShowUnderItsName)
{
    struct kept_case {
        const char *what;
        uint32_t reg;
        uint8_t written, shown;
    };
    // In the first row 0x0B is written and 0x08 shown: the low two bits are the cage's presence
    // state and are masked out, 0x0B & ~0x03 = 0x08. The other rows hold settings only and show
    // what was written.
    const kept_case cases[] = {
        {"cage of port 3: transmitter disabled", 0x11, 0x0B, 0x08},
        {"cage of port 2: transmitter disabled", 0x12, 0x08, 0x08},
        {"diagnostics LEDs", 0x18, 0x05, 0x05},
        {"slot LEDs", 0x19, 0x20, 0x20},
        {"mark", 0x4D, 0x01, 0x01},
    };
    for (const kept_case &k : cases) {
        SCOPED_TRACE(k.what);
        // Taken anew for each row, so that the digest has to move for this row's register and not
        // merely for an earlier one.
        const json before = ask(ctl, {{"op", "digest"}, {"devices", {"slot 1/fpga"}}});
        uint8_t b = k.written;
        fpga_cmd c = {FPGA_F_W8 | FPGA_F_WRITE, k.reg, 1, &b};
        EXPECT_EQ(fpga_access_mult(&c, 1), 1);
        const json read = ask(ctl, {{"op", "read"}, {"device", "slot 1/fpga"}, {"offset", k.reg}, {"len", 1}});
        // Two digits and the terminator.
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", k.shown);
        EXPECT_EQ(read.value("bytes", ""), hex) << read.dump();
        // Whole replies are compared, so two identical error replies count as a failure rather
        // than as a changed digest.
        EXPECT_NE(ask(ctl, {{"op", "digest"}, {"devices", {"slot 1/fpga"}}}), before);
    }
}

// Several bridge clients and a control client at once (under the sanitizers).
TEST_F(Chassis, BridgeClientsAndTheControlChannelShareTheBoard)
{
    constexpr int CLIENTS = 3, ROUNDS = 200, CHANGES = 60;
    std::atomic<bool> done{false};
    // The threads only count mismatches here; the one check on the total comes after all of them
    // have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < CLIENTS; k++)
        clients.emplace_back([&] {
            for (int i = 0; i < ROUNDS; i++) {
                // Slot 4 is being filled and emptied meanwhile, so both -1 (empty) and 6 (the
                // revision it is filled with) are right. Any other value would be a half-changed
                // card. Slot 2 is left alone and must read 1 in every round.
                int r = controller_reg(4, 1);
                if (r != -1 && r != 6)
                    wrong++;
                if (controller_reg(2, 1) != 1)
                    wrong++;
            }
        });
    std::thread control([&] {
        // Uses a connection of its own: replies carry nothing that ties them to a request, only
        // their order on the socket does.
        int fd = control_connect(path);
        for (int i = 0; i < CHANGES && !done; i++) {
            // Slot 4 starts empty, so even rounds fill it and odd rounds empty it. With this as
            // the only thread changing slots, every request must succeed, and a refusal counts as
            // wrong.
            json req = i % 2 ? json{{"op", "empty"}, {"slot", 4}}
                             : json{{"op", "fill"}, {"slot", 4}, {"board_id", 9}, {"revision", 6}, {"model", "test_card"}};
            if (ask(fd, req)["ok"] != true)
                wrong++;
        }
        close(fd);
    });
    for (std::thread &t : clients)
        t.join();
    // Set only once the readers have finished, so the control thread cuts short whatever changes
    // remain instead of making them with nobody reading.
    done = true;
    control.join();
    EXPECT_EQ(wrong, 0);
}

TEST(ControlChannel, SocketIsTheUsersAlone)
{
    sim_begin();
    std::string dir = own_folder(), path = dir + "/ctl", error;
    ASSERT_EQ(sim_control_start(path, &error), 0) << error;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Read and write for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A live socket is not taken over.
    EXPECT_EQ(sim_control_start(path, &error), -1);
    EXPECT_NE(error.find("another chassis serves this control socket"), std::string::npos) << error;
    sim_control_stop();
    // Stopping removes the socket file, which also leaves the folder empty for rmdir.
    EXPECT_NE(stat(path.c_str(), &st), 0);
    // Nor is a folder open to others used.
    chmod(dir.c_str(), 0777);
    EXPECT_EQ(sim_control_start(path, &error), -1);
    EXPECT_NE(error.find("must belong to this user and be closed to others"), std::string::npos) << error;
    rmdir(dir.c_str());
    sim_end();
}

// A carrier card's channel switch moves with every read of its cages, its
// EEPROM or its ADC, and a T1/E1 card's LIU data byte with every LIU read:
// each is listed as moving without a setting.
TEST(ControlChannel, CarrierCardBytesThatMoveWithReadsAreNamed)
{
    (void)chassis_own_ipc;
    sim_begin();
    // This test needs a different chassis from the fixture's, so it does the setup by hand. It
    // asks through the control channel alone and therefore starts neither I2C drivers nor a
    // bridge.
    sim_chassis_desc d;
    std::string error;
    ASSERT_EQ(sim_chassis_parse(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 4},
                                    "management_slot": 4,
                                    "slots": [{"slot": 1, "board_id": 386}, {"slot": 2, "board_id": 530},
                                              {"slot": 3, "board_id": 564}, {"slot": 4, "board_id": 457}]})",
                                &d, &error),
              0)
        << error;
    std::vector<std::string> unplaced;
    sim_chassis_build(d, &unplaced);
    std::string dir = own_folder(), path = dir + "/ctl";
    ASSERT_EQ(sim_control_start(path, &error), 0) << error;
    const int ctl = control_connect(path);
    // The numbers are registers of each card's "fpga" device that the devices request must report
    // as handshakes.
    const struct {
        int slot;
        json handshake;
    } cases[] = {
        {1, json::array({SIM_HD_LQD_REG_CHANNEL})},
        {2, json::array({222})},  // 18-port T1/E1: LIU data in
        {3, json::array({103})},  // 36-port T1/E1: LIU data in
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        const std::string name = "slot " + std::to_string(c.slot) + "/fpga";
        json fpga;
        for (const json &dev : ask(ctl, {{"op", "devices"}, {"slot", c.slot}}).value("devices", json::array())) {
            if (dev["name"] == name)
                fpga = dev;
        }
        EXPECT_EQ(fpga.value("handshake", json()), c.handshake) << fpga.dump();
    }
    close(ctl);
    sim_control_stop();
    rmdir(dir.c_str());
    sim_end();
}

// A model named in a description must be the one the catalogue picks for
// its board id, when it picks one: a driver speaks its own model only.
TEST(Descriptions, EveryModuleHasTheModelOfItsBoard)
{
    // Counts the descriptions seen: with none found, the loop would check nothing and the test
    // would pass without meaning.
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(SIM_CHASSIS_DIR)) {
        if (entry.path().extension() != ".json")
            continue;
        files++;
        SCOPED_TRACE(entry.path().filename().string());
        sim_chassis_desc d;
        std::string error;
        ASSERT_EQ(sim_chassis_load(entry.path().c_str(), &d, &error), 0) << error;
        for (const sim_module_desc &m : d.modules) {
            // With no model named, the description leaves the choice to the board id and there is
            // nothing to compare.
            if (m.model.empty())
                continue;
            // The catalogue's own pick: the first row of the board.
            const sim_model_row *r = sim_model_catalogue;
            // Stops at the first row whose board and revision ranges, both ends included, hold the
            // module, or at the closing row, whose name is null. The name is tested first, so that
            // row's ranges are never looked at. Rows marked by_name_only are passed over because a
            // board id never selects them.
            while (r->name && (r->by_name_only || m.board_id < r->board_id_lo || m.board_id > r->board_id_hi ||
                               m.revision < r->revision_lo || m.revision > r->revision_hi))
                r++;
            // At the closing row no model is tied to this board, so the description may name any
            // model.
            if (r->name) {
                EXPECT_EQ(m.model, r->name) << "slot " << m.slot << ", board " << m.board_id;
            }
        }
    }
    EXPECT_GT(files, 0);
}

// What a user plugs in comes with sound identification sums: sbtd would
// otherwise log "bad checksum" for it at every start.
TEST(Descriptions, EveryBundledPluggableImageHasItsSums)
{
    // The first entry is made up front for the built-in chassis, which comes from a function and
    // not from a file.
    std::vector<std::pair<std::string, sim_chassis_desc>> descs(1);
    descs[0].first = "the default chassis";
    sim_chassis_default(&descs[0].second);
    for (const auto &entry : std::filesystem::directory_iterator(SIM_CHASSIS_DIR)) {
        if (entry.path().extension() != ".json")
            continue;
        descs.emplace_back(entry.path().filename().string(), sim_chassis_desc{});
        std::string error;
        // The pointer into the vector is used within this call only; the next emplace_back may
        // move the entries.
        ASSERT_EQ(sim_chassis_load(entry.path().c_str(), &descs.back().second, &error), 0) << error;
    }
    int images = 0;
    for (const auto &[name, d] : descs)
        for (const sim_module_desc &m : d.modules)
            for (const sim_pluggable_desc &p : m.pluggables) {
                images++;
                for (const std::string &bad : sim_pluggable_bad_sums(p))
                    ADD_FAILURE() << name << ": slot " << m.slot << " port " << p.port << ": " << bad;
                // An SFP's extended area left erased reads as every option and
                // diagnostics implemented, with a sum that cannot hold.
                auto erased = [&p](size_t from, size_t to) {
                    // `to` is exclusive, so (64, 96) covers bytes 64 to 95, including the sum at
                    // 95.
                    return std::all_of(p.a0.begin() + from, p.a0.begin() + to, [](uint8_t b) { return b == 0xFF; });
                };
                // The sum check accepts an erased extended area, so it needs a test of its own: 31
                // bytes of 0xFF add up to 0xE1 modulo 256, not to the 0xFF in byte 95. An area of
                // zeros would even pass the sum, as 0 equals 0, hence the separate test after this
                // one.
                if (p.model == "sfp" && !erased(0, 64))
                    EXPECT_FALSE(erased(64, 96)) << name << ": slot " << m.slot << " port " << p.port;
                // One of zeros is what a host reads from a part that does not
                // answer: a port driver takes it for a failed read.
                if (p.model == "sfp" && p.a0.size() >= 96)
                    EXPECT_FALSE(std::all_of(p.a0.begin() + 64, p.a0.begin() + 95, [](uint8_t b) { return b == 0; }))
                        << name << ": slot " << m.slot << " port " << p.port << ": a blank extended area";
            }
    // Guards against a loop that finds too little to check: at least 18 images are expected.
    EXPECT_GT(images, 17);
}

// The service modules' models report their pluggables' identification
// blocks themselves: sealed as a part's own.
TEST(Descriptions, ServiceModuleVendorBlocksHaveTheirSums)
{
    for (uint8_t id : {3, 6}) {
        SCOPED_TRACE(id);
        sim_pluggable_desc d;
        // The block is handed over as an a0 image, so it goes through the same check as a
        // plugged-in part.
        d.a0 = sim_vkr_vendor_block(id, "PLUG-1");
        EXPECT_TRUE(sim_pluggable_bad_sums(d).empty());
    }
}

// The check finds a wrong sum wherever an image reaches one.
TEST(Descriptions, PluggableSumCheckFindsEachWrongSum)
{
    auto sealed = [](size_t size) {
        std::vector<uint8_t> image(size);
        // The pattern 1, 8, 15 and so on makes neighbouring bytes differ and keeps the extended
        // area from looking erased, in which case its sum would not be checked.
        for (size_t i = 0; i < size; i++)
            image[i] = static_cast<uint8_t>(i * 7 + 1);
        for (size_t at : {size_t{63}, size_t{95}})
            if (at < size) {
                uint8_t sum = 0;
                // Byte 63 holds the sum of bytes 0 to 62, byte 95 that of 64 to 94, both modulo
                // 256. The ranges do not overlap, and an image too short for a sum goes without
                // it.
                for (size_t i = at == 63 ? 0 : 64; i < at; i++)
                    sum = static_cast<uint8_t>(sum + image[i]);
                image[at] = sum;
            }
        return image;
    };
    // Works on a copy. Flipping the lowest bit changes a byte by exactly one, so the sum is
    // certain to stop matching.
    auto spoil = [](std::vector<uint8_t> image, size_t at) {
        image[at] ^= 0x01;
        return image;
    };
    auto desc = [](const char *model, std::vector<uint8_t> image, uint32_t page) {
        sim_pluggable_desc d;
        d.model = model;
        // An SFP image goes to a0 and `page` is ignored; other models keep theirs under the page
        // number.
        if (d.model == "sfp")
            d.a0 = std::move(image);
        else
            d.pages[page] = std::move(image);
        return d;
    };
    // `bad` names the byte holding the sum, not the byte that was spoiled: a change at 70 is
    // reported as "a0 byte 95". The same damage counts on XFP page 1 but not on page 2, whose
    // contents are not checked.
    const struct {
        const char *name;
        sim_pluggable_desc d;
        std::vector<std::string> bad;
    } cases[] = {
        {"SFP sealed", desc("sfp", sealed(96), 0), {}},
        {"SFP too short for a sum", desc("sfp", {0x03, 0x04, 0x07}, 0), {}},
        {"SFP with an erased extended area", desc("sfp", [&] {
             std::vector<uint8_t> image = sealed(64);
             image.resize(256, 0xFF);
             return image;
         }(), 0), {}},
        {"SFP base", desc("sfp", spoil(sealed(64), 63), 0), {"a0 byte 63"}},
        {"SFP extended", desc("sfp", spoil(sealed(128), 70), 0), {"a0 byte 95"}},
        {"XFP page 1", desc("xfp", spoil(sealed(128), 10), 1), {"page 1 byte 63"}},
        {"XFP other page", desc("xfp", spoil(sealed(128), 10), 2), {}},
        {"QSFP page 0", desc("qsfp", spoil(sealed(128), 95), 0), {"page 0 byte 95"}},
    };
    sim_pluggable_desc diag = desc("sfp", sealed(64), 0);
    diag.a2.assign(128, 0x11);
    // The diagnostics sum covers bytes 0 to 94: 95 * 0x11 = 1615, which is 0x4F modulo 256.
    // Raising byte 40 to 0x12 below makes the true sum 0x50, so the stored one no longer fits.
    diag.a2[95] = static_cast<uint8_t>(95 * 0x11);
    EXPECT_TRUE(sim_pluggable_bad_sums(diag).empty());
    diag.a2[40] = 0x12;
    EXPECT_EQ(std::vector<std::string>{"a2 byte 95"}, sim_pluggable_bad_sums(diag));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bad, sim_pluggable_bad_sums(c.d));
    }
}

// Uses the simulator's I2C driver directly, with one card and no bridge. Time passes only as
// sim_clock_advance is called, so the 5 ms write cycle can be tested to the millisecond without
// waiting.
TEST(KitClock, EepromWriteCycleEndsWhenTheClockMoves)
{
    sim_begin();
    sim_module_desc d;
    std::string error;
    ASSERT_EQ(sim_module_parse(R"({"slot": 2, "board_id": 5, "model": {"name": "test_card", "write_cycle_ms": 5}})",
                               4, &d, &error),
              0)
        << error;
    auto card = sim_model_create(d);
    // The slot takes ownership of the card; `card` is not to be used after the move.
    ASSERT_EQ(sim_slot_fill(2, std::move(card), &error), 0) << error;
    ASSERT_EQ(i2c_sim_driver.probe(), 0);
    uint8_t on = 1, b[2] = {0x12, 0x34};
    // The EEPROM answers at 0x50 only after register 0 of its controller has switched it on, so
    // this has to go first.
    i2c_cmd sel = {I2C_F_WRITE, sim_slot_controller(2), 0, 1, TARGET_BACKPLANE, &on};
    i2c_cmd wr = {I2C_F_WRITE, 0x50, 0x10, 2, TARGET_BACKPLANE, b};
    i2c_cmd rd = {0, 0x50, 0x10, 2, TARGET_BACKPLANE, b};
    EXPECT_EQ(i2c_sim_driver.access(&sel), 1);
    EXPECT_EQ(i2c_sim_driver.access(&wr), 2);
    EXPECT_EQ(i2c_sim_driver.access(&rd), -1);  // busy writing
    // 4 ms of the 5 have passed, so the read is still refused; one more completes the cycle and
    // both bytes can be read.
    sim_clock_advance(4);
    EXPECT_EQ(i2c_sim_driver.access(&rd), -1);
    sim_clock_advance(1);
    EXPECT_EQ(i2c_sim_driver.access(&rd), 2);
    EXPECT_EQ(b[1], 0x34);
    sim_end();
}

}  // namespace
