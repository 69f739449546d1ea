// callcmd as a process against the fake sbtd: its option table, what goes
// on the wire for reads and writes, the immediate options, refusals and
// faults, and the two load generators.
#include "child_process.h"
#include "fake_sbtd.h"
#include "libtagtree/location.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the callcmd program against a fake sbtd and compares its exit status, its two output
// streams and the requests the fake recorded. The fixture makes a new fake for each test and names
// it in XMLRPC_HOST, which the child process inherits. Requests, stored values and prepared
// answers stay in the fake from one run to the next within a test, so a test clears the requests
// where earlier ones would get in the way, and some cases build on what an earlier case wrote.
constexpr uint32_t TAG_NV_SIZE = 366;   // tqsTorvSysLogNvSize, a system integer
constexpr uint32_t TAG_OB_ADDR = 112;   // tqsTorvSysObIpAddr, a system address
constexpr uint32_t TAG_CHASSIS_NAME = 200;
constexpr uint32_t TAG_SLOT_FIRMWARE_LOAD = 247;  // an octet string

struct Outcome {
    int status;
    std::string out, err;
};

class Callcmd : public testing::Test {
protected:
    std::unique_ptr<fakesbtd::Fake> fake = std::make_unique<fakesbtd::Fake>();

    void SetUp() override { setenv("XMLRPC_HOST", fake->address().c_str(), 1); }
    void TearDown() override { unsetenv("XMLRPC_HOST"); }

    static Outcome run(const std::vector<std::string> &args)
    {
        child_process c(args, CALLCMD_PATH, "");
        int status = c.finish();
        return {status, c.out_text, c.err_text};
    }
    // callcmd with `input` on its standard input.
    static Outcome run_with_input(const std::string &input, const std::string &args)
    {
        // The input becomes printf's format inside single quotes, so it may hold neither a single
        // quote nor a bare percent sign, and a line end is written as backslash n for printf to
        // turn into one. The shell splits args into words, and the pipeline's status is that of
        // its last command, callcmd.
        std::string line = "printf '" + input + "' | " + std::string(CALLCMD_PATH) + " " + args;
        child_process c({"-c", line}, "/bin/sh", "");
        int status = c.finish();
        return {status, c.out_text, c.err_text};
    }
    // The methods and parameters of the recorded requests, one per line.
    std::string wire()
    {
        // Log lines reach sbtd as system.postEvent requests and are left out, so that logging does
        // not disturb the comparison. A request with neither location nor arguments still keeps
        // both separators: "server.mallocTrim" followed by two spaces.
        std::string text;
        for (const fakesbtd::Request &r : fake->requests())
            if (r.method != "system.postEvent")
                text += r.method + " " + r.loc + " " + r.args + "\n";
        return text;
    }
    static int count(const std::string &text, const std::string &word)
    {
        int n = 0;
        // The search goes on one character after the last match, so overlapping matches count too:
        // "aa" is found twice in "aaa".
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            n++;
        return n;
    }
};

TEST_F(Callcmd, BadCommandLinesGetTheUsageAndStatusOneWithoutACall)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"nothing", {}, "Need some arguments!\nUsage:\n"},
        {"index only", {"-i", "1"}, "Index but no object?\n"},
        {"unknown object", {"-o", "noSuchObject"}, "Unknown object 'noSuchObject'!\n"},
        {"table without index", {"-o", "tqsTorvChassisName"}, "Table requires an index!\n"},
        {"index on a scalar", {"-o", "tqsTorvSysLogNvSize", "-i", "1"}, "Table does not require index!\n"},
        {"bad index", {"-o", "tqsTorvChassisName", "-i", "x.y"}, "Unable to parse index 'x.y'!\n"},
        {"unknown type", {"-T", "float", "-o", "tqsTorvSysLogNvSize"}, "Unknown type 'float'\n"},
        {"unknown read op", {"-r", "live"}, "Unknown read op 'live'\n"},
        {"unknown write op", {"-w", "now"}, "Unknown write op 'now'\n"},
        {"unknown option", {"-x"}, "Unknown option ?\n"},
        {"-c before -S", {"-c", "4", "-S", "10"}, "Error: -c without -S or -E\n"},
        {"bad -E", {"-E", "2"}, "-E rx:tx\n"},
        {"negative writers", {"-E", "1:-1"}, "-E rx:tx\n"},
        {"bad count", {"-S", "-c", "four"}, "Unable to parse count 'four'!\n"},
        {"number that is not one", {"-o", "tqsTorvSysLogNvSize", "-v", "12abc"}, "Unable to parse value '12abc'!\n"},
        {"address that is not one", {"-o", "tqsTorvSysObIpAddr", "-T", "addr", "-v", "10.1.2"},
         "Unable to parse value '10.1.2'!\n"},
    };
    // Each message is looked for anywhere in the error output, because the usage text follows it.
    // The usage is recognised by one of its example lines.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\twirecmd -o tqsTorvPortName -i 1.1.1 -r admin -T string -n\n"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    // The requests are not cleared between the cases, so this one check covers every run above.
    EXPECT_EQ(wire(), "");
}

// The last number of a write is its op, 1 for check, 3 for commit and 4 for default; a read ends
// in 0 for default, 1 for admin and 3 for oper. A text write also carries its length: "lab" goes
// out with 3. The order of the cases matters, since the text read back is the one the case before
// it wrote.
TEST_F(Callcmd, ReadsAndWritesGoOutAsTheOptionsSay)
{
    const std::string sys = system_location.text;
    fake->put(sys, TAG_NV_SIZE, fakesbtd::Value::integer(77));
    fake->put(sys, TAG_OB_ADDR, fakesbtd::Value::integer(static_cast<int32_t>(0xC0000201u)));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *out;
        const char *wire;
    } cases[] = {
        {"admin read", {"-o", "tqsTorvSysLogNvSize", "-r", "admin"}, "Got <77>\n",
         "system.getInteger System 366,1\n"},
        {"an object alone writes 1 by check then commit", {"-o", "tqsTorvSysLogNvSize"}, "Ok\n",
         "system.setInteger System 366,1,1\nsystem.setInteger System 366,1,3\n"},
        {"one write of another op", {"-o", "tqsTorvSysLogNvSize", "-v", "-5", "-w", "check"}, "Ok\n",
         "system.setInteger System 366,-5,1\n"},
        {"restore default", {"-w", "default", "-o", "tqsTorvSysLogNvSize"}, "Ok\n",
         "system.setInteger System 366,1,4\n"},
        {"an address reads as a signed number", {"-o", "tqsTorvSysObIpAddr", "-r", "oper", "-T", "addr"},
         "Got <-1073741311>\n", "system.getInteger System 112,3\n"},
        {"an address goes out as its number", {"-T", "addr", "-o", "tqsTorvSysObIpAddr", "-v", "192.0.2.1"}, "Ok\n",
         "system.setInteger System 112,-1073741311,1\nsystem.setInteger System 112,-1073741311,3\n"},
        {"a text in a table row", {"-o", "tqsTorvChassisName", "-i", "1", "-T", "string", "-v", "lab"}, "Ok\n",
         "system.setString 1 200,\"lab\",3,1\nsystem.setString 1 200,\"lab\",3,3\n"},
        {"a text read back", {"-o", "tqsTorvChassisName", "-i", "1", "-T", "string", "-r", "default"}, "Got <lab>\n",
         "system.getString 1 200,0\n"},
        {"a text for an octet-string object goes out as its bytes",
         {"-o", "tqsTorvSlotFirmwareLoad", "-i", "1.3", "-T", "string", "-v", "pkg.bin"}, "Ok\n",
         "system.setOctetString 1.3 247,<706b672e62696e>,1\nsystem.setOctetString 1.3 247,<706b672e62696e>,3\n"},
        {"later options win", {"-r", "admin", "-w", "check", "-o", "tqsTorvSysLogNvSize", "-v", "3"}, "Ok\n",
         "system.setInteger System 366,3,1\n"},
        {"-q asks the queue and leaves the object alone", {"-q", "-o", "tqsTorvSysLogNvSize"}, "writeq: 0\n",
         "server.blockOnWriteQ  0,0\n"},
        {"-Q waits for the queue", {"-Q", "-o", "tqsTorvSysLogNvSize"}, "\r        0",
         "server.blockOnWriteQ  1000,0\n"},
        {"-M", {"-M"}, "got ret: 0\n", "server.mallocTrim  \n"},
        {"-e", {"-e"}, "event_q_memory: ", "system.getEventQueueInfo  \n"},
        {"-m", {"-m"}, "\n", "server.mallocInfoCommand  \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops only the record of requests; the stored values stay for the cases that follow.
        fake->clear_requests();
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Compares only as many characters as the case gives, because some options, such as -e,
        // print more after the expected start. Output that is too short still fails.
        EXPECT_EQ(r.out.substr(0, strlen(c.out)), c.out);
        EXPECT_EQ(wire(), c.wire);
        // Goes through the unfiltered requests, so any posted log line must carry the program's
        // name as well.
        for (const fakesbtd::Request &q : fake->requests()) {
            EXPECT_EQ(q.app, "callcmd");
        }
    }
    // Looks at what the fake has stored, beyond what went over the wire: the name as text, the
    // firmware object as bytes.
    EXPECT_EQ(fake->get("1", TAG_CHASSIS_NAME).s, "lab");
    EXPECT_EQ(fake->get("1.3", TAG_SLOT_FIRMWARE_LOAD).b, "pkg.bin");
}

TEST_F(Callcmd, ContinuousWritesEveryLineThatIsNotEmptyWithoutPrinting)
{
    // The input is three lines: "a", an empty one, and "b" with a space after it. The empty line
    // causes no request, and the space is dropped, so "b" goes out with length 1.
    Outcome r = run_with_input("a\\n\\nb \\n", "-W commit -o tqsTorvChassisName -i 1 -T string -d");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(wire(), "system.setString 1 200,\"a\",1,1\nsystem.setString 1 200,\"a\",1,3\n"
                      "system.setString 1 200,\"b\",1,1\nsystem.setString 1 200,\"b\",1,3\n");

    // A line sbtd refuses, or one that is not a number, ends it with 1; the
    // others are still written.
    fake->clear_requests();
    r = run_with_input("4\\nfour\\n5\\n", "-W check -o tqsTorvSysLogNvSize");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'four' is not a number"), std::string::npos) << r.err;
    // With -W check each number gets a single request of op 1 and no commit, unlike the pair per
    // line that -W commit sends above.
    EXPECT_EQ(wire(), "system.setInteger System 366,4,1\nsystem.setInteger System 366,5,1\n");
}

TEST_F(Callcmd, RefusalsAndFaultsEndWithStatusOneAndSayWhy)
{
    // The prepared refusal stays in force for the read further down as well, so both directions
    // are tested against the same code and reason.
    fake->answer(-1, "not in this chassis");
    Outcome r = run({"-o", "tqsTorvSysLogNvSize", "-v", "9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error\n");
    EXPECT_NE(r.err.find("sbtd refused the write of tqsTorvSysLogNvSize at System (-1): not in this chassis"),
              std::string::npos)
        << r.err;
    // The commit is not tried after a refused check.
    EXPECT_EQ(wire(), "system.setInteger System 366,9,1\n");

    // A refused read prints a different word than a refused write, and its reason starts with the
    // name of the client call that logged it.
    r = run({"-o", "tqsTorvChassisName", "-i", "1", "-T", "string", "-r", "admin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Permission denied\n");
    EXPECT_NE(r.err.find("sbtd refused the read of tqsTorvChassisName at 1 (-1): rpcGetString: 1 not in this chassis"),
              std::string::npos)
        << r.err;

    // A fault sent by a server that does answer is reported on standard output. The runs after
    // stop() fail in the connection instead, and their fault line goes to standard error.
    fake->fault("debug methods are not open to you");
    for (const char *opt : {"-M", "-e", "-m"}) {
        SCOPED_TRACE(opt);
        r = run({opt});
        EXPECT_EQ(r.status, 1);
        // rfind with start position 0 can match only at the beginning, so this tests that the
        // output starts with the text.
        EXPECT_EQ(r.out.rfind("RPC failed: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("debug methods are not open to you\n"), std::string::npos) << r.out;
    }

    // Has to be the last step, as nothing answers from here on. XMLRPC_HOST still names the old
    // address, and the expected -504 is xmlrpc-c's code for a network error.
    fake->stop();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-o", "tqsTorvSysLogNvSize", "-r", "admin"}, {"-q"}, {"-Q"}, {"-M"}}) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("XML-RPC Fault: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(-504)\n"), std::string::npos) << r.err;
    }
}

// Under -S the number after -c is how many workers run, while under -E it is how many lines each
// writer logs. The cases give the loop count as a separate word, attached to the option, and not
// at all.
TEST_F(Callcmd, TableStressRunsItsWorkersToTheirEnd)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int workers;
        int loops;
    } cases[] = {
        {"-S alone: 100 loops on the main thread", {"-S"}, 1, 100},
        {"-S 10 -c 4", {"-S", "10", "-c", "4"}, 4, 10},
        {"-S20 -c 5", {"-S20", "-c", "5"}, 5, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake->clear_requests();
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The match is on part of the text, and "0 done" is also found in "10 done", so a case
        // should have at most 10 workers. The check after the loop shows that no worker of the
        // next index ran.
        for (int i = 0; i < c.workers; i++)
            EXPECT_EQ(count(r.out, std::to_string(i) + " done\n"), 1) << r.out;
        EXPECT_EQ(count(r.out, std::to_string(c.workers) + " done\n"), 0);
        // Gets and sets of the one port object only, each set checked first.
        int checks = 0, commits = 0, gets = 0;
        for (const fakesbtd::Request &q : fake->requests()) {
            ASSERT_EQ(q.loc, "1.1.1") << q.method;
            gets += q.method == "system.getInteger";
            checks += q.method == "system.setInteger" && q.args.find(", 1)") != std::string::npos;
            commits += q.method == "system.setInteger" && q.args.find(", 3)") != std::string::npos;
        }
        EXPECT_EQ(checks, commits);
        EXPECT_LE(gets + checks, c.workers * c.loops);
    }
}

TEST_F(Callcmd, EventStressLogsThroughSbtdAndStopsItsReaders)
{
    // The pair is readers, then writers: 2:3 gives nrx 2 and ntx 3, the reverse of the order in
    // the printed line.
    Outcome r = run({"-E", "2:3", "-c", "10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 12), "ntx 3, nrx 2");
    EXPECT_EQ(count(r.out, "starting rx\n"), 2);
    int logged = 0;
    // Other events may be in the list too, so only those that start with the writers' text are
    // counted. Priority 3 is LOG_ERR, the level they log at.
    for (const fakesbtd::Event &ev : fake->events())
        if (ev.message.rfind("this is an mlog ", 0) == 0) {
            logged++;
            EXPECT_EQ(ev.priority, 3);
            EXPECT_EQ(ev.ident, "callcmd");
        }
    // Three writers with 10 lines each; a lower number would mean that lines were lost on the way.
    EXPECT_EQ(logged, 30);
    int polls = 0;
    for (const fakesbtd::Request &q : fake->requests())
        polls += q.method == "system.getEvents";
    // Only a lower bound, one poll for each reader, since how many more they make depends on
    // timing.
    EXPECT_GE(polls, 2);

    // Without writers the readers poll until the program is ended.
    fake->clear_requests();
    child_process endless({"-E", "2:0"}, CALLCMD_PATH, "");
    ASSERT_TRUE(endless.wait_for("ntx 0, nrx 2\nstarting rx\nstarting rx\n"));
    auto polled = [&] {
        int n = 0;
        for (const fakesbtd::Request &q : fake->requests())
            n += q.method == "system.getEvents";
        return n;
    };
    // Waits at most 600 times 50 ms, about 30 seconds, and stops as soon as 10 polls are recorded.
    for (int i = 0; i < 600 && polled() < 10; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(polled(), 10);
    // With WNOHANG, waitpid returns 0 while the child is still running, so this shows that callcmd
    // has not ended by itself.
    EXPECT_EQ(waitpid(endless.pid, nullptr, WNOHANG), 0);
}

}  // namespace
