/*
 * Starts real programs through the spawn calls and checks the returned status, the logged lines
 * and the files they write. Log lines come from testlog, which is cleared before a run so that
 * earlier output cannot match. Tests of signal masks, process groups and exiting work in a thread
 * or a child process, so the test program itself is not changed or ended. The programs are found
 * under /bin and /usr/bin, and several checks read /proc.
 */
#include "libhearth/hearth.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps only the log entries of level 4, the level at which the spawn tests expect a program's
// output.
std::vector<std::string> warnings()
{
    std::vector<std::string> out;
    for (const auto &l : testlog::lines())
        if (l.level == 4)
            out.push_back(l.text);
    return out;
}

// A file that cannot be opened gives an empty string, so the comparison in the test fails rather
// than this helper.
std::string spawn_slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Spawn, ModesAndStatus)
{
    int spare = dup(1);  // must not reach the child
    // 0 to 2 are the standard streams, which a child has anyway; only a higher number can show a
    // leak.
    ASSERT_GE(spare, 3);
    // $$ is the shell's own process id, so the child inspects its own descriptor table.
    std::string leak = "[ -e /proc/$$/fd/" + std::to_string(spare) + " ] && echo leaked || echo closed";
    char outfile[] = "/tmp/hearth-spawn-XXXXXX";
    int out = mkstemp(outfile);
    ASSERT_GE(out, 0);

    // In the expected log, each output line is one entry headed by the last part of the program
    // path. Nine arguments to echo come out as eight, a program that does not exist gives exit
    // code 1, and pwd shows that the child runs in /.
    struct Case {
        int mode;
        bool to_file;                   // output to `out` through spawn_fd
        std::vector<std::string> argv;  // program path first
        int exit_code;                  // or -signal
        std::vector<std::string> logged;
    } cases[] = {
        {SPAWN_WAIT, false, {"/bin/true"}, 0, {}},
        {SPAWN_WAIT, false, {"/bin/false"}, 1, {}},
        {SPAWN_QUIET, false, {"/bin/sh", "-c", "echo hidden; exit 3"}, 3, {}},
        {SPAWN_WAIT, false, {"/nonexistent/program"}, 1, {}},
        {SPAWN_LOG, false, {"/usr/bin/printf", "one\\ntwo\\n"}, 0, {"printf: one\n", "printf: two\n"}},
        {SPAWN_LOG, false, {"/bin/echo", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, 0, {"echo: 1 2 3 4 5 6 7 8\n"}},
        {SPAWN_LOG, false, {"/bin/sh", "-c", "echo err >&2; exit 2"}, 2, {"sh: err\n"}},
        {SPAWN_LOG, false, {"/bin/pwd"}, 0, {"pwd: /\n"}},
        {SPAWN_LOG, false, {"/bin/sh", "-c", leak}, 0, {"sh: closed\n"}},
        {SPAWN_LOG, false, {"/bin/sh", "-c", "kill -TERM $$"}, -SIGTERM, {}},
        {SPAWN_QUIET, true, {"/bin/echo", "to file"}, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv.back());
        testlog::clear();
        std::vector<const char *> args;
        // The program path is passed separately, so the arguments start at index 1. The pointers
        // refer to strings in c.argv, which outlives the call.
        for (size_t i = 1; i < c.argv.size(); i++)
            args.push_back(c.argv[i].c_str());
        int status = spawn_fd_argvc(c.mode, c.to_file ? out : -1, c.argv[0].c_str(), args.data(),
                                    static_cast<int>(args.size()));
        // A negative code stands for a signal: -SIGTERM is -15, so the status must say killed by
        // 15.
        if (c.exit_code >= 0) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), -c.exit_code);
            EXPECT_TRUE(testlog::contains("(sh) exited with uncaught signal 15: "));
        }
        // The whole list is compared, so an unexpected extra line fails as well.
        EXPECT_EQ(warnings(), c.logged);
        EXPECT_EQ(execute_flag, 0);
    }
    EXPECT_EQ(spawn_slurp(outfile), "to file\n");
    close(out);
    close(spare);
    unlink(outfile);
}

TEST(Spawn, VariadicFormsStopAtNullAndEight)
{
    testlog::clear();
    // The first null ends the list, so "c" is not passed on.
    EXPECT_EQ(spawn(SPAWN_LOG, "/bin/echo", "a", "b", nullptr, "c"), 0);
    EXPECT_EQ(spawn(SPAWN_LOG, "/bin/echo", "1", "2", "3", "4", "5", "6", "7", "8", "9", nullptr), 0);
    char outfile[] = "/tmp/hearth-spawn-XXXXXX";
    int out = mkstemp(outfile);
    ASSERT_GE(out, 0);
    // With a descriptor given, the output goes to the file even in SPAWN_LOG mode, and the log
    // below holds just the two earlier lines.
    EXPECT_EQ(spawn_fd(SPAWN_LOG, out, "/bin/echo", "x", nullptr), 0);
    EXPECT_EQ(warnings(), (std::vector<std::string>{"echo: a b\n", "echo: 1 2 3 4 5 6 7 8\n"}));
    EXPECT_EQ(spawn_slurp(outfile), "x\n");
    close(out);
    unlink(outfile);
}

TEST(Spawn, DetachedChildRunsOnInItsOwnSession)
{
    char dir[] = "/tmp/hearth-detach-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string report = std::string(dir) + "/report";
    std::string go = report + ".go";
    // The program waits for the test's go-ahead (10 s at most), so spawn can
    // only return before the report exists if it did not wait for it.
    auto start = std::chrono::steady_clock::now();
    // The argument after the script becomes $0, here the report path. The script writes to a
    // temporary name and renames it, so a report that exists is complete.
    int status = spawn(SPAWN_DETACH, "/bin/sh", "-c",
                       "i=0; while [ ! -e \"$0.go\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
                       "{ cat /proc/$$/stat; readlink /proc/$$/cwd; } > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                       report.c_str(), nullptr);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, 0);
    // The go-ahead file does not exist yet, so a spawn that waited would take the script's full
    // 200 rounds of 0.05 s, about 10 s.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_NE(access(report.c_str(), F_OK), 0) << "spawn waited for the program";
    close(open(go.c_str(), O_WRONLY | O_CREAT, 0600));
    // Up to 400 rounds of 50 ms, about 20 s, outlast the script's own limit.
    for (int i = 0; i < 400 && access(report.c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::istringstream in(spawn_slurp(report));
    std::string pid, comm, state, ppid, pgrp, session, tty, cwd;
    in >> pid >> comm >> state >> ppid >> pgrp >> session >> tty;
    // The rest of the stat line is dropped, so that getline reads the working directory from the
    // next one.
    in.ignore(1 << 16, '\n');
    std::getline(in, cwd);
    // A process whose session id equals its own process id leads that session.
    EXPECT_EQ(session, pid) << "not a session leader";
    EXPECT_NE(std::stol(session), static_cast<long>(getsid(0)));
    EXPECT_EQ(tty, "0") << "still has a controlling terminal";
    EXPECT_EQ(cwd, "/");
    unlink(report.c_str());
    unlink(go.c_str());
    rmdir(dir);
}

// Written by a signal handler, hence the type that may be set there.
volatile sig_atomic_t got_usr1 = 0;

TEST(Signals, HandlersAndMasks)
{
    set_signal(SIGUSR1, [](int) { got_usr1 = 1; });
    // raise returns only after the handler has run, so the flag can be checked at once.
    raise(SIGUSR1);
    EXPECT_EQ(got_usr1, 1);
    set_signal(SIGUSR1, SIG_DFL);

    sigset_t seen;
    // The mask belongs to a thread, so a separate one is used and the test's own mask stays as it
    // was.
    std::thread t([&] {
        thread_handles_no_signals();
        pthread_sigmask(SIG_BLOCK, nullptr, &seen);
    });
    t.join();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM})
        EXPECT_TRUE(sigismember(&seen, sig)) << sig;
    // Faults raised by the thread's own code and SIGCHLD must stay unblocked.
    for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGCHLD})
        EXPECT_FALSE(sigismember(&seen, sig)) << sig;
}

TEST(Signals, KillpgSparesTheCaller)
{
    pid_t leader = fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        // Done before the second fork, so that the member inherits the new group and the test
        // runner is outside it.
        setpgid(0, 0);
        pid_t member = fork();
        if (member == 0) {
            execl("/bin/sleep", "sleep", "10", static_cast<char *>(nullptr));
            _exit(9);
        }
        // Until the member runs its program (at most ten seconds).
        std::string comm = "/proc/" + std::to_string(member) + "/comm";
        // Before exec the member is still a copy of the test program and could react to the signal
        // differently.
        for (int i = 0; i < 2000; i++) {
            std::ifstream in(comm);
            std::string name;
            if (std::getline(in, name) && name == "sleep")
                break;
            usleep(5000);
        }
        killpg_except_me();
        int status = 0;
        waitpid(member, &status, 0);
        sigset_t pending;
        sigpending(&pending);
        // The caller must be left with neither signal waiting for it, not merely survive the call.
        bool clean = !sigismember(&pending, SIGINT) && !sigismember(&pending, SIGTERM);
        // Had the member slept its ten seconds undisturbed, it would have exited normally and the
        // result would be 2.
        _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT && clean ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(leader, &status, 0), leader);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SignalsDeathTest, ExitAll)
{
    EXPECT_EXIT(exit_all(), testing::ExitedWithCode(1), "");
}

}  // namespace
