// The rigsh program: its command line, the memory window, the run as
// another user, the end of input at its prompt, and an operator's run against
// simchassis through the bus bridge (interactive, script and one-shot).
#include "other_user.h"
#include "pty_child.h"
#include "simchassis_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Compared with the whole of standard error, so any additional output there fails the test as
// well.
const std::string base_usage = "? --base must be followed by addr[:len[MmKk]]\n";

// The status stays -1 when the program could not be started or waited for; otherwise it is the
// exit status, or 128 plus the signal number.
struct run_result {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so callers that must tell the two apart
// check the size or the content.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of the test's own, removed at the end.
struct run_dir {
    std::string dir;
    run_dir()
    {
        char tmpl[] = "/tmp/rigsh-prog-XXXXXX";
        // EXPECT_NE and not ASSERT_NE, since gtest's fatal assertions cannot be used in a
        // constructor.
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    ~run_dir()
    {
        // With an error_code, remove_all() reports file-system errors there and does not throw
        // them out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Runs a program in `dir` with standard input from /dev/null; its output is
// kept beside the test's folder, not in it.
run_result run_in(const std::string &dir, const char *program, const std::vector<std::string> &args,
                  const std::vector<std::pair<std::string, std::string>> &env = {})
{
    // The names depend on the folder alone, and each run truncates and then removes them, so two
    // runs in one folder must not overlap.
    std::string out = dir + ".out", err = dir + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        // The alarm survives execv(), so a program that hangs is ended by SIGALRM and shows as
        // status 128 + 14 = 142.
        alarm(120);
        // The child leaves through _exit(), so it neither flushes stdio buffers copied from the
        // test nor runs its exit handlers. 120 stands for an unreachable folder, 121 below for a
        // failed exec.
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        // Set after the fork, so the test's own environment stays as it was for later runs.
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>(program)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv() finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(121);
    }
    run_result r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

// Gives -1 for a file that is not there, which no real size can equal; a test below uses this to
// show that no window was made.
off_t file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(RigshProgram, BaseWithoutAUsableValueIsRefused)
{
    run_dir d;
    // 4096M and 4194304k are both 2^32 bytes, one more than 32 bits can hold, and 0x1ffffffff is
    // too wide in the same way for the address. The others lack the value, the address or the
    // length, or carry a sign.
    const std::vector<std::string> refused[] = {
        {"--base"},
        {"--base", "0x100000:4096M"},
        {"--base", "0x100000:4194304k"},
        {"--base", "0x1ffffffff"},
        {"--base", "-1"},
        {"--base", "0x100000:"},
        {"--base", ":64k", "foo"},
        // Junk after the address or the unit is no part of a number.
        {"--base", "0x1000zz"},
        {"--base", "0x2000:16Q"},
        {"--base", "0x2000:16kk"},
        {"--base", " 0x2000"},
    };
    for (const auto &args : refused) {
        SCOPED_TRACE(args.back());
        run_result r = run_in(d.dir, RIGSH_PATH, args);
        // An exit value of -1 reaches the parent as 255, its low eight bits.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, base_usage);
        // Nothing on standard output also shows that "foo", given after a bad base, was not tried.
        EXPECT_EQ(r.out, "");
    }
}

TEST(RigshProgram, OneCommandRunsAndTheProgramEndsWell)
{
    ASSERT_EQ(getuid(), 0u) << "the program tests run as root";
    run_dir d;
    run_result r = run_in(d.dir, RIGSH_PATH, {"foo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nunknown command foo\n\n"), std::string::npos) << r.out;
    // A simulated card has no interrupt device to open, nor to complain of.
    EXPECT_EQ((r.out + r.err).find("NMT-IRQ"), std::string::npos) << r.out << r.err;
    // The offset is read as hexadecimal: "100" is 256, one past the last one-byte offset. The
    // refusal still leaves the status at 0.
    r = run_in(d.dir, RIGSH_PATH, {"--base", "0:1M", "i2cr", "50", "100"});
    EXPECT_EQ(r.status, 0);
    // rfind() from position 0 can only match at the very start, so the message must come before
    // all other output.
    EXPECT_EQ(r.out.rfind("No mappable memory region specified, peek/poke commands unuseable.\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("invalid offset 256\n"), std::string::npos) << r.out;
}

TEST(RigshProgram, BaseMapsTheWindowAsRoot)
{
    ASSERT_EQ(getuid(), 0u) << "the program tests run as root";
    // Sizes count in units of 1024: 64k is 65536, and 0x10K is 16 * 1024 = 16384; without a unit
    // they are bytes. 1048576 is 0x100000 in decimal, so all four cases use the same file name.
    struct base_case {
        const char *base;
        off_t size;
    } cases[] = {{"0x100000:64k", 65536}, {"0x100000:1M", 1048576}, {"1048576:0x10K", 16384}, {"0x100000:512", 512}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        // A new folder for each case, so that a window file left by one cannot pass for the next
        // one's.
        run_dir d;
        run_result r = run_in(d.dir, RIGSH_PATH, {"--base", c.base, "help"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(file_size(d.dir + "/simmem-00100000.mem"), c.size);
    }
}

TEST(RigshProgram, AnotherUserGetsNoWindowButCommands)
{
    public_copy rigsh(RIGSH_PATH, RIGSH_LIBS);
    // Checked first, so that a path the other user cannot enter is not mistaken for a failure of
    // rigsh.
    ASSERT_TRUE(!rigsh.path.empty() && reachable_by(65534, rigsh.path)) << rigsh.dir;
    run_dir d;
    // mkdtemp() makes a folder for its owner alone. Opened up like this, the other user could
    // create the window file, so its absence at the end is rigsh's own doing.
    ASSERT_EQ(chmod(d.dir.c_str(), 0777), 0);
    // The callback's text puts the exit status on the first line, so a report that starts with
    // "0\n" means the run ended with 0.
    std::string report = report_as_user(65534, [&] {
        // The dynamic loader then looks for the shared libraries in the copy's folder.
        setenv("LD_LIBRARY_PATH", rigsh.dir.c_str(), 1);
        run_result r = run_in(d.dir, rigsh.path.c_str(), {"--base", "0x100000:64k", "foo"});
        return std::to_string(r.status) + "\n" + r.out;
    });
    EXPECT_EQ(report.rfind("0\n", 0), 0u) << report;
    EXPECT_NE(report.find("Not running as root; peek/poke commands unuseable.\n"), std::string::npos) << report;
    EXPECT_NE(report.find("unknown command foo\n"), std::string::npos) << report;
    EXPECT_EQ(file_size(d.dir + "/simmem-00100000.mem"), -1);
}

// The program at its prompt on a terminal of its own.
int exec_rigsh(const std::string &dir, const std::string &bridge)
{
    // Uses the same numbers as run_in(): 120 when the folder cannot be entered, 121 when exec
    // fails.
    if (chdir(dir.c_str()) != 0)
        return 120;
    setenv("TERM", "dumb", 1);
    setenv("INPUTRC", "/dev/null", 1);
    // An empty bridge leaves IBRIDGE_HOST as inherited.
    if (!bridge.empty())
        setenv("IBRIDGE_HOST", bridge.c_str(), 1);
    // The cast matters in a variadic call, where a bare null might not be passed as a pointer.
    execl(RIGSH_PATH, RIGSH_PATH, static_cast<char *>(nullptr));
    return 121;
}

TEST(RigshProgram, EndOfInputAtThePromptEndsWithTwoNewlines)
{
    run_dir d;
    pty_child shell([&] { return exec_rigsh(d.dir, ""); });
    ASSERT_TRUE(shell.wait_for("> ")) << shell.shown;
    shell.type("\x04");
    EXPECT_EQ(shell.finish(), 0);
    // The loop alone prints one newline at the end of input, as the line reader test shows; the
    // program adds the second.
    EXPECT_EQ(shell.shown.substr(shell.shown.size() - 4), "> \n\n") << shell.shown;
}

TEST(RigshProgram, OneShotHasNoBuiltIns)
{
    run_dir d;
    // These words work at the prompt, but a one-shot run treats them like any unknown command,
    // with status 0.
    for (const char *word : {"help", "?", "history"}) {
        SCOPED_TRACE(word);
        run_result r = run_in(d.dir, RIGSH_PATH, {word});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(std::string("\nunknown command ") + word + "\n\n"), std::string::npos) << r.out;
    }
}

TEST(RigshProgram, HelpAtThePromptListsEveryCommand)
{
    std::string golden = slurp(RIGSH_HELP_GOLDEN);
    // Stops here when the golden file is missing, as slurp() would give an empty text. A change to
    // the command list needs both the file and this number changed.
    ASSERT_EQ(golden.size(), 2961u);
    run_dir d;
    pty_child shell([&] { return exec_rigsh(d.dir, ""); });
    ASSERT_TRUE(shell.wait_for("> ")) << shell.shown;
    for (const char *word : {"help", "?"}) {
        SCOPED_TRACE(word);
        // Searching from here keeps the "?" round from matching the output of the "help" round.
        size_t mark = shell.shown.size();
        shell.type(std::string(word) + "\n");
        // The next prompt at the start of a line shows that the listing is complete.
        ASSERT_TRUE(shell.wait_for("\n> ", mark)) << shell.shown;
        std::string echo = std::string(word) + "\n";
        size_t from = shell.shown.find(echo, mark);
        ASSERT_NE(from, std::string::npos) << shell.shown;
        from += echo.size();
        size_t to = shell.shown.find("\n> ", from);
        // Takes what lies between the echoed word and the next prompt; the + 1 keeps the newline
        // that ends the last line of the list.
        EXPECT_EQ(shell.shown.substr(from, to + 1 - from), golden);
    }
    shell.type("q\n");
    EXPECT_EQ(shell.finish(), 0);
}

// ---- against simchassis -------------------------------------------------------

struct chassis {
    // Declared before the process id and destroyed after the destructor's body has run, so the
    // folder is removed only once simchassis has ended.
    run_dir d;
    std::string addr;
    pid_t pid = -1;

    // The default chassis, or the one a description text names.
    explicit chassis(const std::string &description = "")
    {
        // Derives the loopback address from the process id so that tests running side by side do
        // not collide. Process 12345 gives 95 for the third part (12345 % 250) and 51 for the last
        // (2 + 49); the last part stays within 2 to 251. Ids that are 62500 apart would share an
        // address.
        addr = "127.2." + std::to_string(getpid() % 250) + "." + std::to_string(2 + getpid() / 250 % 250);
        std::string file = d.dir + "/chassis.json";
        if (!description.empty())
            std::ofstream(file) << description;
        pid = start_simchassis_in(d.dir, addr, description.empty() ? nullptr : file.c_str());
    }
    ~chassis()
    {
        // kill() with -1 would signal every process the test may reach, so a failed start must not
        // get that far.
        if (pid > 0) {
            kill(pid, SIGINT);
            waitpid(pid, nullptr, 0);
        }
    }
    run_result ctl(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--control", d.dir + "/simchassis.ctl"};
        all.insert(all.end(), args.begin(), args.end());
        return run_in(d.dir, SIMCHASSIS_CTL_PATH, all);
    }
    bool serving()
    {
        // Asks for the status every 20 ms until the control program answers with 0. The steady
        // clock keeps the one-minute limit independent of changes to the system time.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ctl({"status"}).status != 0) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The transaction log since the last call, its entries alone.
    std::string take_log()
    {
        // Reading and clearing are two separate calls, so an entry made between them would be
        // lost; the tests call this when no rigsh is running.
        std::string log = ctl({"log"}).out;
        EXPECT_EQ(ctl({"log_clear"}).status, 0);
        size_t open = log.find('['), close = log.rfind(']');
        // Without brackets the whole output is returned, so that a failed comparison shows what
        // came instead. An empty log gives "[]".
        return open == std::string::npos || close == std::string::npos ? log : log.substr(open, close - open + 1);
    }
};

TEST(RigshProgram, AnOperatorsRunReachesTheChassisThroughTheBridge)
{
    chassis c;
    ASSERT_TRUE(c.serving()) << slurp(c.d.dir + "/simchassis.log");
    ASSERT_EQ(c.ctl({"swap", "slot=3", "board_id=700", "model=test_card"}).status, 0);
    // Drops whatever the setup put into the log, so that the next call returns the operator's
    // transfers alone.
    c.take_log();

    run_dir here;
    {
        pty_child shell([&] { return exec_rigsh(here.dir, c.addr); });
        // Numbers at the prompt are hexadecimal: 22 and 50 appear in the log as addresses 34 and
        // 80, and a count of 10 as length 16.
        shell.type("i2cw 22 4 de ad\ni2cr 22 4 2\nset-target e\ni2cr 50 0 10\nq\n");
        EXPECT_EQ(shell.finish(), 0);
        EXPECT_NE(shell.shown.find("22 offset 4 count 2: ok (2):\nread:\n[4] de ad"), std::string::npos)
            << shell.shown;
    }
    // Serves as the reference for the script and one-shot runs below, which must cause the same
    // transfers.
    std::string interactive = c.take_log();
    // The third and fourth parts belong to one entry, split where the EEPROM's bytes stand, so
    // their content is left open. The closing bracket in the last part makes that entry the final
    // one.
    const char *expected[] = {
        R"({"addr":34,"bus":1,"bytes":"DE AD","device":"controller","kind":"I","len":2,"offset":4,"result":2,"slot":3,"write":true})",
        R"({"addr":34,"bus":1,"bytes":"DE AD","device":"controller","kind":"I","len":2,"offset":4,"result":2,"slot":3,"write":false})",
        R"({"addr":80,"bus":2,"bytes":")",
        R"(","device":"eeprom","kind":"I","len":16,"offset":0,"result":16,"slot":1,"write":false}])",
    };
    // Each search starts behind the previous match, which checks the order too. A part that is not
    // found leaves the position alone, so the remaining ones are still looked for.
    size_t at = 0;
    for (const char *part : expected) {
        size_t next = interactive.find(part, at);
        EXPECT_NE(next, std::string::npos) << part << "\nin " << interactive;
        at = next == std::string::npos ? at : next + strlen(part);
    }

    // Has the same commands as the typed session but no "q": the end of the file ends the run.
    std::ofstream(here.dir + "/script.txt") << "i2cw 22 4 de ad\ni2cr 22 4 2\nset-target e\ni2cr 50 0 10\n";
    run_result r = run_in(here.dir, RIGSH_PATH, {"script.txt"}, {{"IBRIDGE_HOST", c.addr}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("execute script script.txt\n> i2cw 22 4 de ad\n"), std::string::npos) << r.out;
    EXPECT_EQ(c.take_log(), interactive);

    // Each one-shot command is a process of its own, so the write and the read take two runs.
    r = run_in(here.dir, RIGSH_PATH, {"i2cw", "22", "4", "de", "ad"}, {{"IBRIDGE_HOST", c.addr}});
    EXPECT_EQ(r.status, 0);
    r = run_in(here.dir, RIGSH_PATH, {"i2cr", "22", "4", "2"}, {{"IBRIDGE_HOST", c.addr}});
    EXPECT_EQ(r.status, 0);
    std::string one_shot = c.take_log();
    // Cuts the reference before the comma of its EEPROM entry and closes the array again: [A,B,C]
    // becomes [A,B], the two transfers made here.
    EXPECT_EQ(one_shot, interactive.substr(0, interactive.find(R"(,{"addr":80)")) + "]");

    // Words that are not wholly numbers, bytes above ff, ids above 7f and
    // table files that are no text: each refused before any transfer.
    std::ofstream(here.dir + "/bytes.txt") << "1,2,300,-1,256\n";
    std::ofstream(here.dir + "/refused.txt")
        << "i2cw 22 zz de ad\ni2cw 22 4 zz 1ff\ni2cf 22 zz 1 aa\ni2cw zz 4 de ad\ni2cw 2g 4 de ad\n"
           "devid 0x122\nw 4 be ef\ni2ctbl b bytes.txt -1 4 zz 10\ni2ctbl b bytes.txt -1 4 0 10\n"
           "i2ctbl b /dev/zero -1\ni2ctbl b . -1\n";
    r = run_in(here.dir, RIGSH_PATH, {"refused.txt"}, {{"IBRIDGE_HOST", c.addr}});
    EXPECT_NE(r.out.find("is not a byte value"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("</dev/zero> is not a regular file"), std::string::npos) << r.out;
    // An empty log shows that none of the refused lines got as far as the chassis.
    EXPECT_EQ(c.take_log(), "[]");
    // A refused one-shot command ends with status 0, as every command does.
    r = run_in(here.dir, RIGSH_PATH, {"i2cw"}, {{"IBRIDGE_HOST", c.addr}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: i2cw devid <offset | -1> data ..."), std::string::npos) << r.out;
}

// A cross-connect chassis as it starts: its hub connects no slot until
// zbt-init, so a hub read fails and ends rigsh with its message and status 1
// (a bus failure, no crash trace), and the tester finds no backplane.
TEST(RigshProgram, ACrossConnectChassisAnswersOnlyOnceTheHubIsSwitched)
{
    chassis c(R"({"chassis": {"kind": "zbt", "board_id": 385, "revision": 1, "slots": 4},
                  "management_slot": 4, "slots": [{"slot": 3, "board_id": 592, "revision": 1}]})");
    ASSERT_TRUE(c.serving()) << slurp(c.d.dir + "/simchassis.log");
    run_dir here;
    // The order matters: the steps share one chassis, and what zbt-init switches stays switched
    // for the next rigsh process. That is why "qcx" gives two different answers.
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *shown;
    } steps[] = {
        {"an EDC read", {"qcx-10g-mr-edc-read", "1.3.2", "0", "10"}, 1,
         "\nzbt_read_reg: something bad happened; offset=5d; exiting.\n"},
        {"the tester", {"qcx"}, 0, "\nThis backplane is not supported, not running tests. Good bye!\n"},
        {"the hub switched", {"zbt-init"}, 0, "zbt_switch_hub: to 0x1\n"},
        {"the tester then", {"qcx"}, 0, "\nWhat to do?"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        // Standard input is /dev/null, so in the last step the tester's question meets the end of
        // input and the run still ends with status 0.
        run_result r = run_in(here.dir, RIGSH_PATH, s.args, {{"IBRIDGE_HOST", c.addr}});
        EXPECT_EQ(r.status, s.status);
        EXPECT_NE(r.out.find(s.shown), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
