/*
 * Checks simchassis from outside, as a child process, and the chassis description parser from
 * inside this one. The serving tests start the server on an address made from the pid, wait until
 * it prints that it serves, and then point this process's bridge driver at it through
 * IBRIDGE_HOST. Bus results are compared with the description or with what was requested over the
 * control socket, which a second child program reaches. The order matters: probing before the
 * server is ready would fail, and the control folder can be removed only after the server has
 * exited and taken its socket along. The description tests need no server and call the loader and
 * parser directly.
 */
#include "libbuslink/bridge.h"
#include "simhw/chassis.h"
#include "simhw/simhw.h"
#include "child_process.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

extern char **environ;

namespace {

// The comma expression runs the call while statics are initialised, before main and before a test
// can start a thread. Linux refuses a new user namespace to a process that already has several
// threads.
const bool own_ipc = (sim_private_ipc(), true);

const std::string data_dir = SB_TEST_DATA_DIR;

std::string ip_text(uint32_t ip)
{
    // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator. The result
    // is copied into the returned string before the buffer goes away.
    char buf[16];
    return print_ip(ip, buf, sizeof buf);
}

// 127.B.C.D from the pid: port 4148 is fixed, so runs keep apart by address.
uint32_t test_ip(void)
{
    uint32_t p = static_cast<uint32_t>(getpid());
    // For pid 4242 (0x1092) this gives 127.1.16.146. Adding 1 keeps the second byte between 1 and
    // 64, so the address never meets the server's default of 127.0.0.1.
    return 127u << 24 | (1 + ((p >> 16) & 63)) << 16 | ((p >> 8) & 255) << 8 | (p & 255);
}

// A folder of this run's own, closed to others, for control sockets.
std::string own_folder(void)
{
    // mkdtemp replaces the X's in place, so the string that is returned already holds the final
    // name. It creates the folder with access for its owner alone, which the server demands of a
    // control socket's folder.
    std::string dir = testing::TempDir() + "simchassis-" + std::to_string(getpid()) + "-XXXXXX";
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
    return dir;
}

// simchassis (or another program) as a child process with its output on pipes.
struct child : child_process {
    // Without a program name this runs the server; ctl passes the path of the control tool
    // instead.
    explicit child(const std::vector<std::string> &args, const char *program = SIMCHASSIS_PATH)
        : child_process(args, program, SIMCHASSIS_EMULATOR)
    {
    }
};

// The test loads the same file as the server, so the expected bytes come from the description and
// need no second copy here.
TEST(Simchassis, ServesADescribedChassisToAnotherProcess)
{
    (void)own_ipc;
    std::string file = data_dir + "/chassis.json", error;
    sim_chassis_desc desc;
    ASSERT_EQ(sim_chassis_load(file.c_str(), &desc, &error), 0) << error;
    const sim_module_desc &nm = desc.modules[1];
    // The comparisons below take their expected bytes from index 1. This stops the test at once if
    // the sample file is reordered.
    ASSERT_EQ(nm.slot, 5u);

    std::string ip = ip_text(test_ip()), dir = own_folder();
    child server({"--listen", ip, "--control", dir + "/ctl", file});
    ASSERT_TRUE(server.wait_for("serving")) << server.out_text;
    EXPECT_NE(server.out_text.find("on " + ip + ":4148"), std::string::npos);

    setenv("IBRIDGE_HOST", ip.c_str(), 1);
    // Cleared first, so that the message looked for below can only come from this probe.
    testlog::clear();
    // The stub also stands in the list, so a successful probe alone would not prove that the
    // bridge was chosen. The log line does.
    const i2c_driver *list[] = {&i2c_bridge_driver, &i2c_stub_driver, nullptr};
    ASSERT_EQ(i2c_probe(list), 0);
    EXPECT_TRUE(testlog::contains("I2C: Using iBridge driver!"));

    uint8_t eeprom[256] = {};
    i2c_cmd rd = {0, 0x50, 0, 256, TARGET_RTC, eeprom};
    EXPECT_EQ(i2c_access(&rd), 256);
    EXPECT_EQ(std::vector<uint8_t>(eeprom, eeprom + 256), nm.eeprom);
    EXPECT_EQ(eeprom[2], 0xFA);

    uint8_t a0[128] = {}, a2[2] = {};
    i2c_cmd sfp = {0, 0x50, 0, 128, TARGET_SFP1, a0};
    EXPECT_EQ(i2c_access(&sfp), 128);
    EXPECT_EQ(std::vector<uint8_t>(a0, a0 + 128),
              std::vector<uint8_t>(nm.pluggables[0].a0.begin(), nm.pluggables[0].a0.begin() + 128));
    // The pluggable's diagnostics page answers at 0x51 on the same bus as its identification page
    // at 0x50. In the eight-bit form these are the 0xA2 and 0xA0 of the descriptor's field names.
    i2c_cmd diag = {0, 0x51, 0, 2, TARGET_SFP1, a2};
    EXPECT_EQ(i2c_access(&diag), 2);
    EXPECT_EQ(a2[1], 0x5A);

    uint8_t v[4] = {0x12, 0xAF, 0xEE, 0xFA}, back[4] = {};
    // Both commands name the same register, and each call returns the bytes it moved. The value
    // has to survive from one bridge request to the next, so it must have been stored on the
    // server's side.
    fpga_cmd wr = {FPGA_F_WRITE | FPGA_F_W32, 0x1F0, 4, v}, rb = {FPGA_F_W32, 0x1F0, 4, back};
    EXPECT_EQ(fpga_access_mult(&wr, 1), 4);
    EXPECT_EQ(fpga_access_mult(&rb, 1), 4);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(v, v + 4));

    EXPECT_EQ(i2c_slot(), 4);  // chassis slot 5 counted from 0
    i2c_fini();

    // SIGTERM ends the server's sigwait, after which it shuts down in order and returns 0. An exit
    // status of 0 therefore also shows that the signal did not simply kill it.
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.finish(), 0) << server.err_text;
    EXPECT_NE(server.out_text.find("stopping"), std::string::npos);
    // The module outside the management slot is reported, not dropped silently.
    EXPECT_NE(server.err_text.find("slot 2: board id 300 has no model yet"), std::string::npos);
    rmdir(dir.c_str());
}

// One request through simchassis-ctl: its exit status and output.
std::pair<int, std::string> ctl(const std::string &path, const std::vector<std::string> &args)
{
    // The socket path goes in front of the request's own words, so callers pass only the request.
    std::vector<std::string> all = {"--control", path};
    all.insert(all.end(), args.begin(), args.end());
    child c(all, SIMCHASSIS_CTL_PATH);
    int status = c.finish();
    // Both streams are joined, so a caller can search for a message without knowing which one
    // carried it.
    return {status, c.out_text + c.err_text};
}

// One server lives through the whole test, so faults and refused requests from earlier steps must
// leave it able to serve the later ones.
TEST(Simchassis, ControlChannelFromTheShell)
{
    std::string ip = ip_text(test_ip()), dir = own_folder(), path = dir + "/ctl";
    child server({"--listen", ip, "--control", path, "--log", "16"});
    ASSERT_TRUE(server.wait_for("serving")) << server.out_text;
    auto [status, reply] = ctl(path, {"status"});
    EXPECT_EQ(status, 0);
    EXPECT_NE(reply.find("\"serving\":true"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"model\":\"vx520_nm\""), std::string::npos) << reply;

    setenv("IBRIDGE_HOST", ip.c_str(), 1);
    const i2c_driver *list[] = {&i2c_bridge_driver, &i2c_stub_driver, nullptr};
    ASSERT_EQ(i2c_probe(list), 0);
    uint8_t b[4] = {};
    // The same command is reused for the reads around the injected fault, so the fault is the only
    // thing that changes between them.
    i2c_cmd rd = {0, 0x50, 0, 4, TARGET_SFP1, b};
    EXPECT_EQ(i2c_access(&rd), 4);
    EXPECT_EQ(b[0], 0x03);

    // A fault injected from the shell shows on the next read, and only there.
    std::tie(status, reply) = ctl(path, {"fault", "device=slot 1/sfp3-a0", "kind=nack"});
    EXPECT_EQ(status, 0) << reply;
    EXPECT_EQ(i2c_access(&rd), -1);
    EXPECT_EQ(i2c_access(&rd), 4);

    // The management FPGA: version, and a slot register that agrees with the Slot request.
    uint8_t ver[2] = {}, slot = 0;
    fpga_cmd fv = {FPGA_F_W8, 0x100, 2, ver}, fs = {FPGA_F_W8, 0x02, 1, &slot};
    EXPECT_EQ(fpga_access_mult(&fv, 1), 2);
    EXPECT_NE(ver[0], 0xFF);
    EXPECT_EQ(fpga_access_mult(&fs, 1), 1);
    // The register and the Slot request take different paths to the same number. Both count from
    // 0, so the module in chassis slot 1 reads 0.
    EXPECT_EQ(slot & 0x0F, i2c_slot());
    EXPECT_EQ(i2c_slot(), 0);

    struct row {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *text;
    };
    // Status 1 stands for a request that was refused. Status 2 means the tool was called wrongly
    // or could not reach the socket.
    const row rows[] = {
        {"bad JSON", {"{\"op\": "}, 1, "not a JSON object"},
        {"unknown device", {"read", "device=slot 9/eeprom", "offset=0", "len=1"}, 1, "no device"},
        {"out-of-range offset", {"read", "device=slot 1/eeprom", "offset=300", "len=1"}, 1, "must be a whole number from 0 to 255"},
        {"no operation", {}, 2, "usage: simchassis-ctl"},
        {"no socket", {"--control", dir + "/none", "status"}, 2, "No such file or directory"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // A row that brings its own --control is run directly, because ctl would put the working
        // socket in front of it. The size test comes first since one row has no arguments at all.
        std::tie(status, reply) = r.args.size() && r.args[0] == "--control"
                                      ? [&] {
                                            child c(r.args, SIMCHASSIS_CTL_PATH);
                                            int st = c.finish();
                                            return std::pair<int, std::string>(st, c.out_text + c.err_text);
                                        }()
                                      : ctl(path, r.args);
        EXPECT_EQ(status, r.status);
        EXPECT_NE(reply.find(r.text), std::string::npos) << reply;
    }
    // The refused requests above must not have stopped the server or its control channel.
    EXPECT_EQ(ctl(path, {"status"}).first, 0);
    i2c_fini();
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.finish(), 0) << server.err_text;
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);  // the socket went with the server
    rmdir(dir.c_str());
}

TEST(Simchassis, ModuleRequestsFromTheShell)
{
    // The test first swaps a module that takes requests into slot 4, because the later steps act
    // on that module.
    std::string ip = ip_text(test_ip()), dir = own_folder(), path = dir + "/ctl";
    child server({"--listen", ip, "--control", path, "--log", "16"});
    ASSERT_TRUE(server.wait_for("serving")) << server.out_text;
    // This request is passed as one JSON argument, while those below are spelled as separate
    // words. The tool accepts both forms.
    auto [status, reply] =
        ctl(path, {R"({"op": "swap", "slot": 4, "board_id": 595, "model": {"name": "vkr_module"}})"});
    ASSERT_EQ(status, 0) << reply;

    // A link changes, and a report raises the module's event bit.
    std::tie(status, reply) = ctl(path, {"module", "slot=4", "object", "id=0x03000006", "index=104001", "value=4"});
    EXPECT_EQ(status, 0) << reply;
    std::tie(status, reply) = ctl(path, {"module", "slot=4", "report"});
    EXPECT_EQ(status, 0) << reply;
    EXPECT_NE(reply.find("\"pending\":1"), std::string::npos) << reply;
    setenv("IBRIDGE_HOST", ip.c_str(), 1);
    const i2c_driver *list[] = {&i2c_bridge_driver, &i2c_stub_driver, nullptr};
    ASSERT_EQ(i2c_probe(list), 0);
    uint8_t hs = 0;
    // The device address follows the slot: 31 + 4 = 35 for the module in slot 4.
    i2c_cmd rd = {0, 31 + 4, 250, 1, TARGET_BACKPLANE, &hs};
    EXPECT_EQ(i2c_access(&rd), 1);
    EXPECT_EQ(hs & 0x08, 0x08);
    i2c_fini();

    std::tie(status, reply) = ctl(path, {"module", "slot=4", "dance"});
    EXPECT_EQ(status, 1);
    EXPECT_NE(reply.find("unknown action"), std::string::npos) << reply;
    // This refusal differs from the one before it: slot 4 takes module requests but not that
    // action, while the module in slot 1 takes none.
    std::tie(status, reply) = ctl(path, {"module", "slot=1", "report"});
    EXPECT_EQ(status, 1);
    EXPECT_NE(reply.find("takes no module requests"), std::string::npos) << reply;
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.finish(), 0) << server.err_text;
    rmdir(dir.c_str());
}

TEST(Simchassis, BadStartsExplainThemselves)
{
    std::string bad = testing::TempDir() + "simchassis-bad-" + std::to_string(getpid()) + ".json";
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before a child opens it. Its one mistake is management slot 9 in a chassis of 4.
    std::ofstream(bad) << "{\"chassis\": {\"kind\": \"sbt\", \"slots\": 4},\n \"management_slot\": 9}\n";
    struct row {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 2 marks a wrong command line and 1 a start that failed later. The row with the short
    // address also names the bad file, and its status of 2 shows that the address is checked
    // before the file is loaded.
    const row rows[] = {
        {{bad}, 1, "simchassis: " + bad + ": \"management_slot\" must be a whole number from 1 to 4"},
        {{"/nonexistent/chassis.json"}, 1, "simchassis: /nonexistent/chassis.json: cannot read"},
        {{"--listen", "127.0.0", bad}, 2, "is not an IPv4 address"},
        {{"--bogus"}, 2, "usage: simchassis"},
        {{"--log", "-1"}, 2, "--log: \"-1\" is not a count from 0 to 1000000"},
        // Whoever reaches the control socket changes the hardware.
        {{"--listen", ip_text(test_ip()), "--control", "/tmp/simchassis-open.ctl"}, 1,
         "simchassis: --control: /tmp: the control socket's folder must belong to this user and be closed to others"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        // Each of these children must end by itself, so no signal is sent before finish.
        child c(r.args);
        EXPECT_EQ(c.finish(), r.status);
        EXPECT_NE(c.err_text.find(r.message), std::string::npos) << c.err_text;
    }
    unlink(bad.c_str());
}

// Keeps the built-in default and the file shipped as its example from drifting apart, by comparing
// what each turns into after loading.
TEST(ChassisDescription, SampleFileIsTheDefault)
{
    sim_chassis_desc def, sample;
    sim_chassis_default(&def);
    std::string error;
    ASSERT_EQ(sim_chassis_load(SIMHW_CHASSIS_DIR "/default.json", &sample, &error), 0) << error;
    EXPECT_EQ(def.kind, "sbt");
    // An assertion and not an expectation, because the lines below index into both lists.
    ASSERT_EQ(def.modules.size(), sample.modules.size());
    EXPECT_EQ(def.management_slot, sample.management_slot);
    EXPECT_EQ(def.modules[0].eeprom, sample.modules[0].eeprom);
    EXPECT_EQ(def.modules[0].pluggables[0].a0, sample.modules[0].pluggables[0].a0);
    EXPECT_EQ(def.modules[0].pluggables[0].a2, sample.modules[0].pluggables[0].a2);
    // Without an image the EEPROM carries the board id: byte 0 and byte 4.
    EXPECT_EQ(def.modules[0].eeprom[0], 457 & 0xFF);
    EXPECT_EQ(def.modules[0].eeprom[4], 457 >> 8);
}

TEST(ChassisDescription, MistakesAreNamed)
{
    // The head leaves its object open and doc adds the slots and the closing brace. Everything in
    // it is valid, so a row built on it fails only for the mistake in its own slots.
    const std::string head = R"({"chassis": {"kind": "sbt", "slots": 4}, "management_slot": 1, )";
    auto doc = [&](const std::string &slots) { return head + slots + "}"; };
    struct row {
        std::string text;
        const char *message;
    };
    // A message names the key by its path, with list places counted from 0, while slots and ports
    // keep their own numbers. In the repeated-slot row the second entry is slots[1], and the slot
    // it repeats is 2.
    const row rows[] = {
        {"{\"chassis\": ", "parse error at line 1, column 13"},
        {"[1, 2]", "must be an object"},
        {R"({"management_slot": 1})", "\"chassis\" is missing"},
        {R"({"chassis": {"kind": "xyz", "slots": 4}, "management_slot": 1})", "\"chassis.kind\" must be one of"},
        {R"({"chassis": {"kind": "sbt", "slots": 4, "colour": 1}, "management_slot": 1})",
         "\"chassis.colour\" is not a known key"},
        {R"({"chassis": {"kind": "sbt", "slots": 0}, "management_slot": 1})",
         "\"chassis.slots\" must be a whole number from 1 to 64"},
        {doc(R"("slots": {})"), "\"slots\" must be an array"},
        {doc(R"("slots": [{"slot": 5, "board_id": 1}])"), "\"slots[0].slot\" must be a whole number from 1 to 4"},
        {doc(R"("slots": [{"slot": 2}])"), "\"slots[0].board_id\" is missing"},
        {doc(R"("slots": [{"slot": 2, "board_id": "7"}])"), "\"slots[0].board_id\" must be a whole number"},
        {doc(R"("slots": [{"slot": 2, "board_id": 7}, {"slot": 2, "board_id": 8}])"),
         "\"slots[1].slot\" repeats slot 2"},
        {doc(R"("slots": [{"slot": 2, "board_id": 7, "eeprom": "0G"}])"), "\"slots[0].eeprom\" holds 'G'"},
        {doc(R"("slots": [{"slot": 2, "board_id": 7, "eeprom": "123"}])"), "not a byte of two hex digits"},
        {doc(R"("slots": [{"slot": 2, "board_id": 7, "eeprom": 5}])"), "must be a string of hex bytes"},
        {doc(R"("slots": [{"slot": 2, "board_id": 7, "pluggables": [{"port": 1}, {"port": 1}]}])"),
         "\"slots[0].pluggables[1].port\" repeats port 1"},
        {doc(R"("slots": [{"slot": 1, "board_id": 457, "pluggables": [{"port": 1}]}])"),
         "pluggables sit in ports 2 and 3 only"},
        {doc(R"("slots": [{"slot": 3, "board_id": 7, "model": "toaster"}])"),
         "\"slots[0].model\" (slot 3): \"toaster\" is not a known model"},
        {doc(R"("slots": [{"slot": 3, "board_id": 7, "model": {"name": "test_card", "colour": 1}}])"),
         "(slot 3): \"test_card\" has no parameter \"colour\""},
        {doc(R"("slots": [{"slot": 3, "board_id": 7, "model": {"name": "test_card", "registers": 1}}])"),
         "(slot 3): \"registers\" of \"test_card\" must be from 2-256"},
        {doc(R"("slots": [{"slot": 3, "board_id": 7, "model": {"registers": 1}}])"), "\"slots[0].model.name\" must be"},
        {doc(R"("slots": [{"slot": 3, "board_id": 7, "model": 5}])"), "must be a model name or an object"},
        {doc(R"("slots": [{"slot": 3, "board_id": 7, "model": "test_card", "pec": 1}])"),
         "\"slots[0].pec\" must be true or false"},
        {doc(R"("slots": [{"slot": 2, "board_id": 457, "revision": 3, "model": "test_card"}, {"slot": 3, "board_id": 300, "model": "vx520_nm"}])"),
         "(slot 3): \"vx520_nm\" models board ids 457-459, not 300"},
        {doc(R"("slots": [{"slot": 3, "board_id": 9, "revision": 8, "model": "test_card"}])"),
         "(slot 3): \"test_card\" models revisions 0-7, not 8"},
        {doc(R"("slots": [{"slot": 1, "board_id": 457, "pluggables": [{"port": 2, "model": "cfp"}]}])"),
         "\"slots[0].pluggables[0].model\" (port 2): \"cfp\" is not a known pluggable model"},
        {doc(R"("slots": [{"slot": 1, "board_id": 457, "pluggables": [{"port": 2, "model": {"name": "sfp", "diagnostics": 2}}]}])"),
         "\"diagnostics\" of \"sfp\" must be from 0-1"},
        {R"({"chassis": {"kind": "sbt", "slots": 4, "revision": 256}, "management_slot": 1})",
         "\"chassis.revision\" must be a whole number from 0 to 255"},
        {R"({"chassis": {"kind": "sbt", "slots": 4, "eeprom": "0G"}, "management_slot": 1})",
         "\"chassis.eeprom\" holds 'G'"},
        {doc(R"("slots": [{"slot": 2, "board_id": 74, "revision": 16}])"),
         "(slot 2): \"sbt\" models revisions 0-15, not 16"},
        {doc(R"("slots": [{"slot": 2, "board_id": 272, "port_codes": [125]}])"),
         "\"slots[0].port_codes\" must be an array of two port codes"},
        {doc(R"("slots": [{"slot": 2, "board_id": 272, "port_codes": [125, 256]}])"),
         "\"slots[0].port_codes\" must hold whole numbers from 0 to 255"},
        {doc(R"("slots": [{"slot": 2, "board_id": 272, "model": {"name": "sbt_eeprom", "idc": 252}}])"),
         "\"idc\" of \"sbt_eeprom\" must be from 253-255"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        sim_chassis_desc d;
        std::string error;
        // Checks only that the expected fragment occurs, so the rest of a message may change
        // without breaking its row.
        EXPECT_EQ(sim_chassis_parse(r.text, &d, &error), -1);
        EXPECT_NE(error.find(r.message), std::string::npos) << error;
    }
    std::string big = head + R"("slots": [{"slot": 2, "board_id": 7, "eeprom": ")";
    // Writes 257 bytes, one more than the limit. The loop leaves a blank after the last byte, and
    // the message asked for below is still the one about the count.
    for (int i = 0; i < 257; i++)
        big += "00 ";
    big += "\"}]}";
    sim_chassis_desc d;
    std::string error;
    EXPECT_EQ(sim_chassis_parse(big, &d, &error), -1);
    EXPECT_NE(error.find("holds 257 bytes, more than 256"), std::string::npos) << error;
}

}  // namespace
