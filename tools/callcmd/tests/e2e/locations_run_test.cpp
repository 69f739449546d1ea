// Objects of tables indexed by an ifIndex, set end to end as a client names
// them (callcmd -i with the row's ifIndex): the channel monitor's port
// attenuation reaching the module's registers, and a tunable SFP in a
// two-SFP module's cage tuned to another channel.  As root, in a run
// folder, bridge address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "libtagtree/location.h"
#include "libwirecall/client.h"
#include "other_user.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *LOC_SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

constexpr uid_t LOC_NOBODY = 65534;
constexpr int LOC_GET_ADMIN = 1, LOC_GET_OPER = 3;
constexpr int LOC_SET_COMMIT = 3;

// The monitor in slot 3 (its optical port 1.3.2 is ifIndex 103002); a
// tunable SFP in cage 1 of the two-SFP module in slot 2 (ifIndex 102001).
constexpr const char *LOC_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457, "revision": 1},
    {"slot": 2, "board_id": 272, "revision": 2, "model": "vx520_2sfp", "port_codes": [125, 125],
     "pluggables": [
       {"port": 1, "model": {"name": "sfp", "tunable": 1},
        "a0": ["03 04 07 00 00 00 00 00 00 00 00 06 67 00 00 00",
               "00 00 00 00 53 49 4D 55 4C 41 54 45 44 20 53 46",
               "50 20 20 20 00 00 00 00 53 49 4D 2D 53 46 50 2D",
               "31 47 20 20 20 20 20 20 41 20 20 20 03 52 00 E6",
               "00 00 00 00 53 49 4D 30 30 30 30 30 30 31 20 20",
               "20 20 20 20 32 36 31 32 30 31 20 20 00 00 00 66"]}]},
    {"slot": 3, "board_id": 586, "revision": 1,
     "model": {"name": "vx520_osa", "channels": 40, "present": 8, "points": 16}}
  ]
})";

class LocationsRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("locations"); }

    // The monitor's four attenuation bytes (registers 210-213, high byte
    // first) as the control channel shows them ("00 00 01 00").
    std::string attenuation_bytes()
    {
        std::string out = e2e::run(LOC_SIMCTL, {"--control", run_dir + "/simchassis.ctl", "read",
                                                "device=slot 3/controller", "offset=210", "len=4"})
                              .out;
        size_t at = out.find("\"bytes\":\"");
        return at == std::string::npos ? "" : out.substr(at + 9, 11);
    }
};

e2e::Outcome loc_call(const std::vector<std::string> &args)
{
    return e2e::run(CALLCMD_PATH, args);
}

TEST_F(LocationsRun, RowsNamedByTheirIfIndexReachTheirPorts)
{
    if (HasFatalFailure() || IsSkipped())
        return;
    start_script(write_chassis("locations.json", LOC_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    e2e::Outcome r;

    // 256 (0.256 dB) at the OsaPort row of port 1.3.2: the module's
    // registers take it and the row reads it back.
    std::string bytes;
    EXPECT_TRUE(e2e::set_until(
        e2e::POLL_SECONDS,
        [&] {
            r = loc_call({"-o", "tqsOsaPortAttenuation", "-i", "103002", "-v", "256"});
            EXPECT_EQ(r.out, "Ok\n") << r.err;
        },
        [&] {
            bytes = attenuation_bytes();
            return bytes == "00 00 01 00";
        }))
        << bytes;
    r = loc_call({"-o", "tqsOsaPortAttenuation", "-i", "103002", "-r", "admin"});
    EXPECT_EQ(r.out, "Got <256>\n") << r.err;

    // The SFP tuned from channel 1 (191.5 THz) to 193.0 THz by its
    // TunableChannel row; the port reports the new frequency.
    EXPECT_TRUE(e2e::set_until(
        e2e::POLL_SECONDS,
        [&] { loc_call({"-o", "tqsTunableChannelFreqAdmin", "-i", "102001", "-v", "1930000"}); },
        [&] {
            r = loc_call({"-o", "tqsTunableChannelFreqAdmin", "-i", "102001", "-r", "oper"});
            return r.out == "Got <1930000>\n";
        }))
        << r.out << r.err;
    r = loc_call({"-o", "tqsTunableChannelFreqAdmin", "-i", "102001", "-r", "admin"});
    EXPECT_EQ(r.out, "Got <1930000>\n") << r.err;

    finish_run();
}

std::string loc_user_name(uid_t uid)
{
    if (passwd *pw = getpwuid(uid))
        return pw->pw_name;
    return std::to_string(uid);
}

// A row of `table` at the index text, as an RPC location value.
xmlrpc_value *loc_row_value(xmlrpc_env *env, uint32_t table, const char *index)
{
    location loc;
    if (locparse(&loc, table, index) != 0)
        return nullptr;
    return xmlrpc_build_loc(env, &loc);
}

// One call at a row of a table, its answer as "denied", "refused" (an
// answer of another kind), or what was read.
std::string loc_at_row(const char *method, uint32_t table, const char *index, const char *object, const char *text = "")
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *row = loc_row_value(&env, table, index);
    const char *host = getenv("XMLRPC_HOST");
    const int tag = static_cast<int>(find_csl_from_name(object));
    xmlrpc_value *r = nullptr;
    if (!row || !host) {
        xmlrpc_env_clean(&env);
        return "no row";
    }
    const std::string name = method;
    if (name == "system.setString")
        r = xmlrpc_client_call(&env, host, method, "(Visii)", row, tag, text, static_cast<int>(strlen(text)),
                               LOC_SET_COMMIT);
    else if (name == "system.cslConfigObj")
        r = xmlrpc_client_call(&env, host, method, "(Vsi)", row, text, 0);
    else
        r = xmlrpc_client_call(&env, host, method, "(Vii)", row, tag, table == 33 ? LOC_GET_OPER : LOC_GET_ADMIN);
    std::string out = env.fault_occurred ? std::string("fault ") + env.fault_string : "refused";
    if (r && name == "system.cslConfigObj") {
        int code = 0;
        xmlrpc_parse_value(&env, r, "i", &code);
        out = code == -1 ? "denied" : std::to_string(code);
    } else if (r) {
        int code = -1;
        const char *msg = "", *value = "";
        if (name == "system.setString")
            xmlrpc_parse_value(&env, r, "(is)", &code, &msg);
        else
            xmlrpc_parse_value(&env, r, "(iss)", &code, &msg, &value);
        out = strstr(msg, "access denied") ? "denied" : code == 0 ? std::string("<") + value + ">" : "refused";
    }
    if (r)
        xmlrpc_DECREF(r);
    xmlrpc_DECREF(row);
    xmlrpc_env_clean(&env);
    return out;
}

// A front end's user with rights on slot 1.3 and a local user with rights
// on slot 1.2 meet the rows of the loader, the LEDs and the pluggables by
// the element each row belongs to; the front end's user still reads the
// user table.
TEST_F(LocationsRun, ARowIsJudgedByTheElementItBelongsTo)
{
    if (HasFatalFailure() || IsSkipped())
        return;
    start_script(write_chassis("locations.json", LOC_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    EXPECT_EQ(wait_modules_in(tmp.dir + "/locations.json"), "");
    for (const std::vector<std::string> &set : std::vector<std::vector<std::string>>{
             {"-o", "tqsUserGroups", "-i", "fe", "-T", "string", "-v", "three"},
             {"-o", "tqsGroupSlotsWrite", "-i", "three", "-T", "string", "-v", "1.3"},
             {"-o", "tqsUserGroups", "-i", loc_user_name(LOC_NOBODY), "-T", "string", "-v", "two"},
             {"-o", "tqsGroupSlotsWrite", "-i", "two", "-T", "string", "-v", "1.2"}}) {
        e2e::Outcome r = loc_call(set);
        EXPECT_EQ(r.out, "Ok\n") << r.err;
    }

    // Root's connection announcing the front end's user.
    std::string front_end = report_as_user(0, [] {
        xmlrpc_client_cleanup();
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_set_credentials(&env, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", "fe", "via", 1, "remotely_authed", 0);
        xmlrpc_env_clean(&env);
        std::string r;
        r += loc_at_row("system.setString", 9, "102000", "tqsTorvSysLoaderFilename", "evil.bin") + ";";
        r += loc_at_row("system.cslConfigObj", 9, "102000", "", "EVIL") + ";";
        r += loc_at_row("system.getString", 33, "102001", "tqsSffMsaVendorName") + ";";
        r += loc_at_row("system.getString", 17, "1.2.1", "tqsTorvLedDescription") + ";";
        r += loc_at_row("system.setString", 17, "1.2.1", "tqsTorvLedDescription", "evil") + ";";
        r += loc_at_row("system.getString", 17, "1.3.1", "tqsTorvLedDescription").substr(0, 1) + ";";
        r += loc_at_row("system.getString", 39, "fe", "tqsUserGroups") + ";";
        xmlrpc_client_cleanup();
        return r;
    });
    EXPECT_EQ(front_end, "denied;denied;denied;denied;denied;<;<three>;");

    // A local user of another uid, whose group covers slot 1.2.
    std::string local = report_as_user(LOC_NOBODY, [] {
        xmlrpc_client_cleanup();
        std::string r;
        r += loc_at_row("system.getString", 33, "102001", "tqsSffMsaVendorName") + ";";
        r += loc_at_row("system.getString", 17, "1.2.1", "tqsTorvLedDescription").substr(0, 1) + ";";
        r += loc_at_row("system.getString", 17, "1.3.1", "tqsTorvLedDescription") + ";";
        r += loc_at_row("system.getString", 39, "fe", "tqsUserGroups") + ";";
        xmlrpc_client_cleanup();
        return r;
    });
    EXPECT_EQ(local, "<SIMULATED SFP>;<;denied;denied;");

    // Nothing of the front end's user was kept at slot 1.2's loader row.
    e2e::Outcome r = loc_call({"-o", "tqsTorvSysLoaderFilename", "-i", "102000", "-T", "string", "-r", "admin"});
    EXPECT_EQ(r.out.find("evil"), std::string::npos) << r.out;

    finish_run();
}

// What the schema lets no client set, rows past their index columns'
// ranges and reads of what does not exist, as callcmd shows them: refused
// with sbtd's reason, status 1.
TEST_F(LocationsRun, RefusalsSayWhyAndWhatDoesNotExistReadsAsAnError)
{
    if (HasFatalFailure() || IsSkipped())
        return;
    start_script(write_chassis("locations.json", LOC_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *out;
        const char *err;  // what sbtd's reason holds
    } cases[] = {
        {"a read-only column", {"-o", "tqsTorvSysLoaderStatus", "-i", "103000", "-v", "3"}, "Error\n",
         "103000: tqsTorvSysLoaderStatus is read-only"},
        {"a read-only text column", {"-o", "tqsTorvSysNVAreaDescr", "-i", "101000.1", "-T", "string", "-v", "x"},
         "Error\n", "tqsTorvSysNVAreaDescr is read-only"},
        {"a flow past its VLANs", {"-o", "tqsEnskFlowCfgIRAdmin", "-i", "1.4.5000.1", "-v", "10"}, "Error\n",
         "index 5000 is outside tqsEnskFlowCfgVid"},
        {"a slot past the chassis's", {"-o", "tqsTorvSlotName", "-i", "1.9", "-T", "string", "-v", "x"}, "Error\n",
         "1.9: no such location for tqsTorvSlotName"},
        {"a stop at a chassis that is not there", {"-o", "tqsTorvSysLoaderAbort", "-i", "501000", "-v", "3"},
         "Error\n", "No object at 5.1"},
        {"the temperature of a chassis that is not there",
         {"-o", "tqsTorvChassisTemperature", "-i", "5", "-r", "oper"}, nullptr, "no element here"},
        {"the loader of a chassis that is not there", {"-o", "tqsTorvSysLoaderStatus", "-i", "999000", "-r", "oper"},
         nullptr, "no row here"},
        {"a row of the pattern table", {"-o", "tqsPrbsPatternName", "-i", "2", "-T", "string", "-r", "oper"},
         "Got <prbs7>\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Outcome r = loc_call(c.args);
        // A refused read is no value, however the tool words it.
        if (c.out) {
            EXPECT_EQ(c.out, r.out) << r.err;
        } else {
            EXPECT_NE(0u, r.out.rfind("Got", 0)) << r.out;
        }
        if (!c.err)
            continue;
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
    // The refused write left the loader row as the daemon reports it.
    e2e::Outcome r = loc_call({"-o", "tqsTorvSysLoaderStatus", "-i", "103000", "-r", "oper"});
    EXPECT_NE("Got <3>\n", r.out) << r.err;

    finish_run();
}

}  // namespace
