// The whole daemon on a simulated chassis served by simchassis: the
// discovery pass's module events, a module taken out and put back through
// the control channel with its settings restored, and a module switched off
// and on by the pin exerciser card in front of it.  Each run has its own
// directory, socket name, loopback address and control socket.
#include "daemon_fixture.h"
#include "libtagtree/location.h"
#include "libtagtree/tablecache.h"
#include "libtagtree/tagtree.h"
#include "libwirecall/client.h"
#include "libwirecall/xmlrpc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int EVENT_WAIT_SECONDS = 900;  // several passes of about two seconds, on a loaded machine

// The default chassis with a pin exerciser card in front of slot 3.
constexpr const char *PEC_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457, "revision": 1},
    {"slot": 2, "board_id": 74, "revision": 3},
    {"slot": 3, "board_id": 272, "revision": 2, "model": "sbt_eeprom", "port_codes": [125, 125], "pec": true},
    {"slot": 4, "board_id": 255, "revision": 1, "model": "asbt"}
  ]
})";

constexpr const char *FILL_SLOT_3 =
    R"({"op": "fill", "slot": 3, "board_id": 272, "revision": 2, "model": "sbt_eeprom", "port_codes": [125, 125]})";

std::string loopback_address()
{
    return "127.0." + std::to_string(150 + getpid() % 100) + "." + std::to_string(2 + getpid() % 250);
}

// simchassis and sbtd in one directory; both are stopped at the end.
struct ChassisRun {
    Daemon d;
    std::string addr = loopback_address();
    std::string ctl;
    pid_t sim = -1;

    explicit ChassisRun(const char *tag, bool pec = false) : ChassisRun(tag, pec ? PEC_CHASSIS : nullptr) {}

    // A chassis of its own description, or the default one.
    ChassisRun(const char *tag, const char *description) : d(tag), ctl(d.dir + "/simchassis.ctl")
    {
        if (description)
            std::ofstream(d.dir + "/chassis.json") << description;
        sim = start_simchassis(d, addr, description ? "chassis.json" : nullptr);
    }

    ~ChassisRun()
    {
        if (sim > 0) {
            kill(sim, SIGINT);
            waitpid(sim, nullptr, 0);
        }
    }

    // sbtd up, through its discovery pass and its first full pass.
    bool start()
    {
        if (!wait_for(ctl))
            return false;
        d.start({"-L"}, {{"IBRIDGE_HOST", addr}});
        return wait_for(d.dir + "/running");
    }

    // One request on the control channel; its reply line.
    std::string control(const std::string &request) const
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", ctl.c_str());
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            std::string line = request + "\n";
            if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                char c;
                while (read(fd, &c, 1) == 1 && c != '\n')
                    reply += c;
            }
        }
        close(fd);
        return reply;
    }

    // The first event line at or after `from` (an offset into the dump)
    // holding every text; the offset after it, or npos once the time is up.
    size_t wait_line(std::initializer_list<std::string> texts, size_t from = 0) const
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(EVENT_WAIT_SECONDS);
        do {
            std::string err = d.err();
            for (size_t at = from; at < err.size();) {
                size_t end = err.find('\n', at);
                if (end == std::string::npos)
                    break;
                std::string line = err.substr(at, end - at);
                bool all = true;
                for (const std::string &t : texts)
                    all = all && line.find(t) != std::string::npos;
                if (all)
                    return end + 1;
                at = end + 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return std::string::npos;
    }

    std::string tail() const
    {
        std::string err = d.err();
        return err.substr(err.size() > 6000 ? err.size() - 6000 : 0);
    }
};

// An SFP's A0h page with a vendor name, a serial number and date code, and
// the check codes of its base and extended areas.
std::string sfp_a0_hex(const std::string &vendor)
{
    uint8_t a0[96] = {0x03, 0x04, 0x07};
    for (size_t i = 0; i < 16; i++)
        a0[20 + i] = i < vendor.size() ? static_cast<uint8_t>(vendor[i]) : ' ';
    const char serial_and_date[] = "SIM0000001      261201  ";
    memcpy(a0 + 68, serial_and_date, sizeof serial_and_date - 1);
    for (int sum_at : {63, 95}) {
        unsigned sum = 0;
        for (int i = sum_at == 63 ? 0 : 64; i < sum_at; i++)
            sum += a0[i];
        a0[sum_at] = static_cast<uint8_t>(sum);
    }
    std::string hex;
    char b[4];
    for (uint8_t v : a0) {
        snprintf(b, sizeof b, "%02X ", v);
        hex += b;
    }
    return hex;
}

constexpr uint32_t TAG_PORT_VENDOR_INFO = 293;

constexpr const char *SEV_ERR = "|    err|";
constexpr const char *SEV_DEBUG = "|  debug|";

}  // namespace

// The default chassis as the daemon finds it: the discovery pass announces
// every module but its own, cold.
TEST(ChassisProgram, TheDiscoveryPassAnnouncesTheDefaultChassissModules)
{
    ChassisRun run("discover");
    ASSERT_TRUE(run.start()) << run.tail();
    for (const char *slot : {"Slot 1.2 Module In", "Slot 1.3 Module In", "Slot 1.4 Module In"})
        EXPECT_NE(std::string::npos, run.wait_line({SEV_DEBUG, slot})) << slot << "\n" << run.tail();
    EXPECT_EQ(0, run.d.interrupt());
}

// Out through the control channel, back in, and the restore of the slot
// and its ports in the next copy; SIGINT then ends the daemon cleanly.
TEST(ChassisProgram, AModuleTakenOutAndPutBackIsDetectedAndRestored)
{
    ChassisRun run("replug");
    ASSERT_TRUE(run.start()) << run.tail();
    size_t at = run.wait_line({"csl_restore_settings 1.3 COMMIT for tqsTorvSlotName"});
    ASSERT_NE(std::string::npos, at) << run.tail();

    ASSERT_NE(std::string::npos, run.control(R"({"op": "empty", "slot": 3})").find(R"("ok":true)"));
    at = run.wait_line({SEV_ERR, "Slot 1.3 Module Out"}, at);
    ASSERT_NE(std::string::npos, at) << run.tail();
    EXPECT_NE(std::string::npos, run.wait_line({SEV_DEBUG, "1.3.1 plugged out"}, 0)) << run.tail();
    EXPECT_NE(std::string::npos, run.wait_line({SEV_DEBUG, "1.3.2 plugged out"}, 0)) << run.tail();

    ASSERT_NE(std::string::npos, run.control(FILL_SLOT_3).find(R"("ok":true)"));
    at = run.wait_line({SEV_ERR, "Slot 1.3 Module In"}, at);
    ASSERT_NE(std::string::npos, at) << run.tail();
    // Named as the hardware names them, which the restore has not reached yet.
    size_t first = run.wait_line({SEV_DEBUG, " plugged in"}, at);
    ASSERT_NE(std::string::npos, first) << run.tail();
    EXPECT_NE(std::string::npos, run.wait_line({SEV_DEBUG, " plugged in"}, first)) << run.tail();
    for (const char *line : {"csl_restore_settings 1.3 COMMIT for tqsTorvSlotName",
                             "csl_restore_settings 1.3.1 COMMIT for tqsTorvPortName",
                             "csl_restore_settings 1.3.2 COMMIT for tqsTorvPortName"})
        EXPECT_NE(std::string::npos, run.wait_line({line}, at)) << line << "\n" << run.tail();
    // The poller restores for no client: that it has no credential is no fault.
    const std::string err = run.d.err();
    const size_t fault = err.find("XML-RPC Fault");
    EXPECT_EQ(std::string::npos, fault) << err.substr(fault == std::string::npos ? 0 : fault, 300);

    EXPECT_EQ(0, run.d.interrupt()) << run.tail();
    EXPECT_FALSE(exists(run.d.dir + "/pollerd.pid"));
    EXPECT_FALSE(exists(run.d.dir + "/running"));
}

// The pin exerciser switches the module behind it off and on: the daemon
// sees it go and come back.
TEST(ChassisProgram, PecOffAndOnTakeTheModuleOutAndBringItBack)
{
    ChassisRun run("pec", true);
    ASSERT_TRUE(run.start()) << run.tail();
    size_t at = run.wait_line({"Slot 1.3 Module In"});
    ASSERT_NE(std::string::npos, at) << run.tail();

    auto pec = [&](const char *command) {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *r = xmlrpc_client_call(&env, run.d.host.c_str(), "pec.command", "(ss)", "1.3", command);
        std::string out = "<fault>";
        if (!env.fault_occurred && r) {
            const void *bytes = nullptr;
            size_t len = 0;
            xmlrpc_parse_value(&env, r, "6", &bytes, &len);
            if (!env.fault_occurred) {
                const char *text = static_cast<const char *>(bytes);
                out.assign(text, strnlen(text, len));
            }
        }
        if (r)
            xmlrpc_DECREF(r);
        xmlrpc_env_clean(&env);
        xmlrpc_network_fini();
        return out;
    };

    EXPECT_EQ("", pec("off"));
    at = run.wait_line({"Slot 1.3 Module Out"}, at);
    ASSERT_NE(std::string::npos, at) << run.tail();
    EXPECT_EQ("", pec("on"));
    EXPECT_NE(std::string::npos, run.wait_line({"Slot 1.3 Module In"}, at)) << run.tail();
    EXPECT_EQ(0, run.d.interrupt()) << run.tail();
}

namespace {

// One system.getAvailArray call; its number of items, -1 on a fault.
int avail_items(const std::string &host, const location &loc)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *where = xmlrpc_build_loc(&env, &loc);
    xmlrpc_value *r = where ? xmlrpc_client_call(&env, host.c_str(), "system.getAvailArray", "(V)", where) : nullptr;
    int n = env.fault_occurred || !r ? -1 : xmlrpc_array_size(&env, r);
    if (r)
        xmlrpc_DECREF(r);
    if (where)
        xmlrpc_DECREF(where);
    xmlrpc_env_clean(&env);
    return n;
}

// The vendor column of a port in the port table the run publishes, once it
// begins with `expected` or the wait is over.
std::string published_vendor(ChassisRun &run, int slot, int port, const char *expected)
{
    char home[PATH_MAX];
    if (!getcwd(home, sizeof home) || chdir(run.d.dir.c_str()) != 0)
        return "<no run folder>";
    fini_tablecache();
    init_tablecache();
    location at;
    loc_init(&at, TABLE_PORT);
    at.idx[0] = 1;
    at.idx[1] = slot;
    at.idx[2] = port;
    loc_s_update(&at);
    const oid_entry *vendor = oidtree_csl(TAG_PORT_VENDOR_INFO);
    std::string published = "<no vendor column>";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(EVENT_WAIT_SECONDS);
    while (vendor) {
        table_cache *ports = get_table(TABLE_PORT);
        const char *row = ports ? static_cast<const char *>(find_port(ports, &at)) : nullptr;
        published = row ? std::string(row + vendor->offset, strnlen(row + vendor->offset, vendor->size)) : "<no row>";
        if (ports)
            put_table(ports);
        if (published.rfind(expected, 0) == 0 || std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fini_tablecache();
    if (chdir(home) != 0)
        return "<lost the test folder>";
    return published;
}

}  // namespace

// Availability probes every settable leaf without a message buffer: a
// sweep over every table and every element location of the default chassis
// leaves the daemon serving, with no sanitizer line.
TEST(ChassisProgram, AvailabilitySweepLeavesTheDaemonServing)
{
    ChassisRun run("avail");
    ASSERT_TRUE(run.start()) << run.tail();
    setenv("XMLRPC_HOST", run.d.host.c_str(), 1);
    {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_set_credentials(&env, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", "$supr$", "via", 1,
                               "remotely_authed", 0);
        ASSERT_FALSE(env.fault_occurred);
        xmlrpc_env_clean(&env);
    }
    std::vector<location> where;
    for (uint32_t table = 1; table < 64; table++)
        for (const char *text : {"1", "1.3", "1.3.1", "x"}) {
            location loc;
            if (locparse(&loc, table, text) == 0) {
                where.push_back(loc);
                break;
            }
        }
    for (int slot = 1; slot <= 4; slot++) {
        location loc;
        if (locparse(&loc, 16, ("1." + std::to_string(slot)).c_str()) == 0)
            where.push_back(loc);
        for (int port = 1; port <= 4; port++)
            if (locparse(&loc, 19, ("1." + std::to_string(slot) + "." + std::to_string(port)).c_str()) == 0)
                where.push_back(loc);
    }
    ASSERT_GT(where.size(), 60u);
    int items = 0;
    for (const location &loc : where) {
        SCOPED_TRACE(loc.text);
        int n = avail_items(run.d.host, loc);
        ASSERT_GE(n, 0) << run.tail();
        items += n;
    }
    EXPECT_GT(items, 0) << "the probes ran";
    EXPECT_TRUE(served(run.d.host));
    xmlrpc_client_cleanup();
    unsetenv("XMLRPC_HOST");
    const std::string err = run.d.err();
    for (const char *report : {"runtime error", "AddressSanitizer", "Assertion failed"})
        EXPECT_EQ(std::string::npos, err.find(report)) << report << "\n" << run.tail();
    EXPECT_EQ(0, run.d.interrupt()) << run.tail();
}

namespace {

// The parameters of one method in the sweep of integer parameters: each
// integer (a location's six words and a pair's two among them) is in turn
// replaced by each extreme while the others keep the values given here.
enum class sweep_kind { integer, text, real, bytes, location, pair };

struct sweep_param {
    sweep_kind kind;
    std::vector<int> words;  // integer 1, location 6 (table remote nidx chassis slot port), pair 2
    const char *text = "";
};

struct swept_method {
    const char *name;
    std::vector<sweep_param> params;
    bool params_are_the_location = false;
};

constexpr int SWEEP_PORT = 19, SWEEP_SLOT = 16;
const sweep_param sweep_port_at{sweep_kind::location, {SWEEP_PORT, 0, 3, 1, 3, 1}};
const sweep_param sweep_slot_at{sweep_kind::location, {SWEEP_SLOT, 0, 2, 1, 3, 0}};

sweep_param sweep_int(int v)
{
    return {sweep_kind::integer, {v}};
}

sweep_param sweep_text(const char *t)
{
    return {sweep_kind::text, {}, t};
}

// Every method of the daemon with an integer parameter (the text commands
// of the debug group take texts only).  Waits are given what ends them at
// once, so that only a swept bound can hold a call.
const swept_method swept_methods[] = {
    {"system.getInteger", {sweep_port_at, sweep_int(273), sweep_int(1)}},
    {"system.setInteger", {sweep_port_at, sweep_int(273), sweep_int(2), sweep_int(1)}},
    {"system.getOctetString", {sweep_port_at, sweep_int(293), sweep_int(1)}},
    {"system.setOctetString", {sweep_port_at, sweep_int(293), {sweep_kind::bytes, {}}, sweep_int(1)}},
    {"system.getString", {sweep_port_at, sweep_int(285), sweep_int(1)}},
    {"system.setString", {sweep_port_at, sweep_int(285), sweep_text("x"), sweep_int(1), sweep_int(1)}},
    {"system.getCslExists", {sweep_port_at}, true},
    {"system.getCslObject", {sweep_slot_at}, true},
    {"system.getCslList", {sweep_int(19)}},
    {"system.cslConfigObj", {sweep_slot_at, sweep_text(""), sweep_int(0)}},
    {"system.getConfig", {sweep_slot_at}},
    {"system.restoreDefaults", {sweep_port_at, sweep_int(0)}},
    {"system.restoreTableDefaults", {sweep_slot_at, sweep_int(0)}},
    {"system.getAvailArray", {sweep_port_at}},
    {"server.IsLastSuperUser", {sweep_port_at}},
    {"system.Map", {sweep_text("with"), sweep_text("1.3.1"), sweep_text("1.3.2"), sweep_int(0), sweep_int(0)}},
    {"port.setZoneMapBulk", {{sweep_kind::pair, {103001, 0}}}},
    {"system.authLoc", {sweep_port_at, sweep_int(0)}},
    {"system.getEvents", {{sweep_kind::real, {}}, sweep_int(7), sweep_int(10), sweep_int(0), sweep_int(0)}},
    {"system.getCookieForOffset", {sweep_int(7), sweep_int(10)}},
    {"server.blockOnWriteQ", {sweep_int(0), sweep_int(1000000)}},
    {"sync.start", {sweep_int(0)}},
    {"sync.wait", {sweep_int(0), sweep_int(0)}},
    {"system.interfaceGetInfo", {sweep_int(0)}},
    {"server.GetReg", {sweep_port_at, sweep_text("pin"), sweep_int(0), sweep_int(1)}},
    {"server.SetReg", {sweep_slot_at, sweep_text("pin"), sweep_int(0), {sweep_kind::bytes, {}}}},
};

// The parameter list with integer number `swept` (counted over all
// parameters) replaced by `value`; no swept integer for -1.
xmlrpc_value *sweep_params(xmlrpc_env *env, const swept_method &m, int swept, int value)
{
    int n = 0;
    auto word = [&](int base) { return n++ == swept ? value : base; };
    xmlrpc_value *list = xmlrpc_build_value(env, "()");
    for (const sweep_param &p : m.params) {
        xmlrpc_value *v = nullptr;
        switch (p.kind) {
        case sweep_kind::integer:
            v = xmlrpc_build_value(env, "i", word(p.words[0]));
            break;
        case sweep_kind::text:
            v = xmlrpc_build_value(env, "s", p.text);
            break;
        case sweep_kind::real:
            v = xmlrpc_build_value(env, "d", 0.0);
            break;
        case sweep_kind::bytes:
            v = xmlrpc_build_value(env, "6", "", static_cast<size_t>(0));
            break;
        case sweep_kind::location: {
            const int table = word(p.words[0]), remote = word(p.words[1]), nidx = word(p.words[2]);
            const int chassis = word(p.words[3]), slot = word(p.words[4]), port = word(p.words[5]);
            v = xmlrpc_build_value(env, "(({s:i,s:i,s:i})({s:i,s:i,s:i}))", "table", table, "remote", remote,
                                   "nidx", nidx, "chassis", chassis, "slot", slot, "port", port);
            break;
        }
        case sweep_kind::pair: {
            const int first = word(p.words[0]), second = word(p.words[1]);
            v = xmlrpc_build_value(env, "(ii)", first, second);
            break;
        }
        }
        if (m.params_are_the_location) {
            xmlrpc_DECREF(list);
            return v;
        }
        xmlrpc_array_append_item(env, list, v);
        xmlrpc_DECREF(v);
    }
    return list;
}

// The text commands of the debug group, whose numbers come as words.
const char *const swept_text_commands[] = {
    "server.EDFADebug", "server.EDFAInitBr", "server.EDFAInitLpr", "server.EDFAInitLr", "server.EDFAInitPr",
    "server.EDFAInitVg", "server.RmDipswDebugCommand", "server.GenDebugCommand", "server.LocRemDebugCommand",
    "server.IfStatusDebugCommand", "server.OamDebugCommand", "server.OamStatsDebugCommand",
    "server.SetForceDnloadDebugCommand", "server.SetMacDebugCommand", "server.RmShowSlotsCommand",
    "server.RmNmProxyCommand", "server.RmNmRdCommand", "server.RmNmWrCommand", "server.TlvDebugCommand",
    "server.SfpRefreshDebugCommand", "server.PollEventsDebugCommand", "server.VkrDebugCommand",
    "server.VkrHdskShowCommand", "server.VkrHdskCommand", "server.setXpOptMode", "server.setXpConnections",
    "server.regHandler", "server.getBPConfig", "server.hubCommand", "server.I2CReadCommand",
    "server.I2CWriteCommand", "server.I2CPEReadCommand", "server.I2CPEWriteCommand", "server.I2CScanCommand",
    "server.RamanDebug", "pec.command", "server.firmwareCmd", "server.dumpCommand", "server.mallocInfoCommand",
    "server.mallocTrim", "server.bitTableStats", "system.GetBitTable", "crc.command"
};

// A text command's words: a number alone, after a slot, after a port and
// before another number.
std::vector<std::string> sweep_words(int shape, const std::string &number)
{
    switch (shape) {
    case 0:
        return {number};
    case 1:
        return {"1.3", number};
    default:
        return {"1.3.1", number, number};
    }
}

int sweep_int_count(const swept_method &m)
{
    int n = 0;
    for (const sweep_param &p : m.params)
        n += static_cast<int>(p.words.size());
    return n;
}

bool sweep_ping(const std::string &host)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, host.c_str(), "server.ping", "()");
    const bool ok = r && !env.fault_occurred;
    if (r)
        xmlrpc_DECREF(r);
    xmlrpc_env_clean(&env);
    return ok;
}

}  // namespace

// Every integer parameter of every method, and every number word of the
// debug group's text commands, at INT_MIN, INT_MAX, -1 and 0, from a caller
// that may do anything: each call is answered with a value or a fault, and
// the daemon goes on serving without a sanitizer line.
TEST(ChassisProgram, EveryIntegerParameterAtItsExtremesLeavesTheDaemonServing)
{
    ChassisRun run("params");
    ASSERT_TRUE(run.start()) << run.tail();
    xmlrpc_client_init();
    const std::string &host = run.d.host;
    int calls = 0;
    for (const swept_method &m : swept_methods) {
        const int ints = sweep_int_count(m);
        ASSERT_GT(ints, 0) << m.name;
        for (int i = 0; i < ints; i++)
            for (int value : {INT_MIN, INT_MAX, -1, 0}) {
                SCOPED_TRACE(std::string(m.name) + " integer " + std::to_string(i) + " = " + std::to_string(value));
                xmlrpc_env env;
                xmlrpc_env_init(&env);
                xmlrpc_value *params = sweep_params(&env, m, i, value);
                ASSERT_FALSE(env.fault_occurred) << env.fault_string;
                xmlrpc_value *r = xmlrpc_client_call_params(&env, host.c_str(), m.name, params);
                xmlrpc_DECREF(params);
                if (r)
                    xmlrpc_DECREF(r);
                xmlrpc_env_clean(&env);
                calls++;
                ASSERT_TRUE(sweep_ping(host)) << run.tail();
            }
    }
    EXPECT_GT(calls, 400);
    // Many text commands wait for a poller pass: they run on a few
    // connections at once, each command on one.
    constexpr size_t SWEEP_LANES = 6;
    std::mutex failed_mu;
    std::string failed;
    std::vector<std::thread> lanes;
    for (size_t lane = 0; lane < SWEEP_LANES; lane++)
        lanes.emplace_back([&, lane] {
            for (size_t k = lane; k < std::size(swept_text_commands); k += SWEEP_LANES)
                for (int shape = 0; shape < 3; shape++)
                    for (int value : {INT_MIN, INT_MAX, -1, 0}) {
                        const char *name = swept_text_commands[k];
                        xmlrpc_env env;
                        xmlrpc_env_init(&env);
                        xmlrpc_value *params = xmlrpc_build_value(&env, "()");
                        for (const std::string &w : sweep_words(shape, std::to_string(value))) {
                            xmlrpc_value *v = xmlrpc_build_value(&env, "s", w.c_str());
                            xmlrpc_array_append_item(&env, params, v);
                            xmlrpc_DECREF(v);
                        }
                        xmlrpc_value *r = xmlrpc_client_call_params(&env, host.c_str(), name, params);
                        xmlrpc_DECREF(params);
                        if (r)
                            xmlrpc_DECREF(r);
                        xmlrpc_env_clean(&env);
                        if (!sweep_ping(host)) {
                            std::lock_guard<std::mutex> hold(failed_mu);
                            failed += std::string(name) + " words " + std::to_string(shape) + " = " +
                                      std::to_string(value) + "\n";
                            return;
                        }
                    }
        });
    for (std::thread &t : lanes)
        t.join();
    EXPECT_EQ("", failed) << run.tail();
    xmlrpc_client_cleanup();
    const std::string err = run.d.err();
    for (const char *report : {"runtime error", "AddressSanitizer", "Assertion failed"})
        EXPECT_EQ(std::string::npos, err.find(report)) << report << "\n" << run.tail();
    EXPECT_EQ(0, run.d.interrupt()) << run.tail();
}

// A ZR520ZQ-16/15 with a proxy-engine module whose first cage holds an
// SFP: the daemon finds the unit and the module, announces the pluggable
// and publishes its vendor.
TEST(ChassisProgram, AnSfpOfAnAdvancedModuleInABackplaneUnitIsAnnounced)
{
    std::string description = R"({
  "chassis": {"kind": "sbt", "board_id": 554, "slots": 16},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457},
    {"slot": 3, "board_id": 65279, "model": "vx520_pe",
     "pluggables": [{"port": 1, "a0": ")" + sfp_a0_hex("SIMVENDOR") + R"("}]}
  ]
})";
    ChassisRun run("zq16pe", description.c_str());
    ASSERT_TRUE(run.start()) << run.tail();
    EXPECT_NE(std::string::npos, run.wait_line({"Slot 1.3 Module In"})) << run.tail();
    EXPECT_NE(std::string::npos, run.wait_line({"Port 1.3.1 Inserted"})) << run.tail();
    // The vendor is published in the port table at the end of a pass.
    const std::string published = published_vendor(run, 3, 1, "SIMVENDOR");
    EXPECT_EQ(0u, published.rfind("SIMVENDOR", 0)) << published << run.tail();
    EXPECT_EQ(0, run.d.interrupt());
}

// A T1/E1 converter CO in slot 4 with a CPE behind trunk 2 and an SFP in
// cage 2: the SFP is found through the module's route and its vendor
// published; the CPE shows as slot 4 of chassis 2, goes when the trunks go
// down on the control channel and comes back with them.
TEST(ChassisProgram, AT1E1ConvertersRemoteFollowsItsTrunk)
{
    std::string description = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457, "revision": 1},
    {"slot": 4, "board_id": 559, "model": {"name": "vx520_t1e1qz", "mode": 1, "far2": 1},
     "pluggables": [{"port": 2, "a0": ")" + sfp_a0_hex("T1E1VENDOR") + R"("}]}
  ]
})";
    ChassisRun run("t1e1qz", description.c_str());
    ASSERT_TRUE(run.start()) << run.tail();
    EXPECT_NE(std::string::npos, run.wait_line({"Port 1.4.2 Inserted"})) << run.tail();
    size_t in = run.wait_line({"Slot 2.4 Module In"});
    ASSERT_NE(std::string::npos, in) << run.tail();

    const std::string published = published_vendor(run, 4, 2, "T1E1VENDOR");
    EXPECT_EQ(0u, published.rfind("T1E1VENDOR", 0)) << published << run.tail();

    // Trunk 2 down: no signal, no RM OK.
    std::string down =
        run.control(R"({"op": "write", "device": "slot 4/regs", "offset": 24, "bytes": "00"})") +
        run.control(R"({"op": "write", "device": "slot 4/regs", "offset": 207, "bytes": "00"})");
    EXPECT_EQ(std::string::npos, down.find("false")) << down;
    size_t out = run.wait_line({"Slot 2.4 Module Out"}, in);
    EXPECT_NE(std::string::npos, out) << run.tail();
    std::string up = run.control(R"({"op": "write", "device": "slot 4/regs", "offset": 24, "bytes": "0A"})") +
                     run.control(R"({"op": "write", "device": "slot 4/regs", "offset": 207, "bytes": "01"})");
    EXPECT_EQ(std::string::npos, up.find("false")) << up;
    EXPECT_NE(std::string::npos, run.wait_line({"Slot 2.4 Module In"}, out == std::string::npos ? in : out))
        << run.tail();
    EXPECT_EQ(0, run.d.interrupt());
}

// The default chassis's small modules: slot 2's module (board 74) reports
// port 1's link from its pin word, set through the control channel; an SFP
// filled into cage 2 of slot 3's two-SFP module is found and identified.
TEST(ChassisProgram, TheSmallModulesFollowTheirPinWordAndCages)
{
    ChassisRun run("small");
    ASSERT_TRUE(run.start()) << run.tail();
    size_t at = run.wait_line({"Slot 1.3 Module In"});
    ASSERT_NE(std::string::npos, at) << run.tail();

    // Pin bit 11 (port 1's link) read from the pin data: data, then mask.
    std::string set = run.control(R"({"op": "write", "device": "slot 2/controller", "offset": 0, "bytes": "08 00"})") +
                      run.control(R"({"op": "write", "device": "slot 2/controller", "offset": 10, "bytes": "08 00"})");
    EXPECT_EQ(std::string::npos, set.find("false")) << set;
    EXPECT_NE(std::string::npos, run.wait_line({"Port 1.2.1 Link Changed"})) << run.tail();

    std::string fill = std::string(R"({"op": "fill", "slot": 3, "port": 2, "a0": ")") + sfp_a0_hex("SMALLSFP") +
                       "\"}";
    ASSERT_NE(std::string::npos, run.control(fill).find(R"("ok":true)"));
    EXPECT_NE(std::string::npos, run.wait_line({"Port 1.3.2 Inserted"}, at)) << run.tail();
    const std::string published = published_vendor(run, 3, 2, "SMALLSFP");
    EXPECT_EQ(0u, published.rfind("SMALLSFP", 0)) << published << run.tail();
    EXPECT_EQ(0, run.d.interrupt()) << run.tail();
}
