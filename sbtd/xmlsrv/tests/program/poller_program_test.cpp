// The daemon's pid file and "running" marker, and a whole daemon polling a
// simulated chassis served by simchassis on a loopback address of its own.
#include "daemon_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

std::string host_name()
{
    char host[21] = {};
    gethostname(host, sizeof host);
    host[20] = '\0';
    return host;
}

// A process id that is surely not running: a child that has been reaped.
int dead_pid()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

void plant(const Daemon &d, const std::string &text)
{
    std::ofstream out(d.dir + "/pollerd.pid");
    out << text;
}

TEST(PollerProgram, ALeftoverPidFileFromAnotherHostOrALiveDaemonRefusesTheStart)
{
    struct Case {
        const char *name;
        std::string file;
        std::string err;
    } cases[] = {
        {"another host", "4242:elsewhere\n",
         "PID 4242 still running or crashed on elsewhere. Kill or remove \"pollerd.pid\"!\n"},
        {"a live pid here", std::to_string(getpid()) + ":" + host_name() + "\n",
         "PID " + std::to_string(getpid()) + " still running on " + host_name() + ".\n"},
        {"no text that parses", std::string(5000, 'x'),
         "PID -1 still running or crashed on . Kill or remove \"pollerd.pid\"!\n"},
        {"a host name beyond its room", "4242:" + host_name() + std::string(40, 'z') + "\n",
         "PID 4242 still running or crashed on " + (host_name() + std::string(40, 'z')).substr(0, 20) +
             ". Kill or remove \"pollerd.pid\"!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Daemon d("pid");
        plant(d, c.file);
        d.start({"-L"});
        EXPECT_EQ(d.wait_exit(), 255);
        EXPECT_NE(d.err().find(c.err), std::string::npos) << d.err();
        EXPECT_FALSE(exists(d.dir + "/running"));
    }
}

// A pid file of a daemon that died is taken over; "running" appears after
// the first full pass; an interrupt leaves neither file.
TEST(PollerProgram, ACrashedDaemonsPidFileIsTakenOverAndBothFilesGoAtTheEnd)
{
    Daemon d("crashed");
    int gone = dead_pid();
    plant(d, std::to_string(gone) + ":" + host_name() + "\n");
    d.start({"-L"});
    ASSERT_TRUE(wait_for(d.dir + "/running"));
    EXPECT_EQ(read_file(d.dir + "/running"), std::to_string(d.pid) + "\n");
    EXPECT_EQ(read_file(d.dir + "/pollerd.pid"), std::to_string(d.pid) + ":" + host_name() + "\n");
    EXPECT_EQ(d.interrupt(), 0);
    EXPECT_NE(d.err().find("PID " + std::to_string(gone) + " crashed, ignoring pid file.\n"), std::string::npos)
        << d.err();
    EXPECT_FALSE(exists(d.dir + "/running"));
    EXPECT_FALSE(exists(d.dir + "/pollerd.pid"));
}

// A loopback address of this run's own for the bridge.
std::string own_loopback()
{
    return "127.0." + std::to_string(100 + getpid() % 100) + "." + std::to_string(2 + getpid() % 250);
}

TEST(PollerProgram, PollsASimulatedChassisThroughTheBridgeAndEndsOnInterrupt)
{
    Daemon d("bridge");
    std::string addr = own_loopback();
    pid_t sim = start_simchassis(d, addr);
    ASSERT_TRUE(wait_for(d.dir + "/simchassis.ctl"));
    d.start({"-L"}, {{"IBRIDGE_HOST", addr}});
    // Written after the discovery pass and the first full pass.
    ASSERT_TRUE(wait_for(d.dir + "/running"));
    EXPECT_EQ(waitpid(d.pid, nullptr, WNOHANG), 0);
    EXPECT_EQ(d.interrupt(), 0) << d.err().substr(d.err().size() > 6000 ? d.err().size() - 6000 : 0);
    kill(sim, SIGINT);
    waitpid(sim, nullptr, 0);
    EXPECT_NE(d.err().find("I2C: Using iBridge driver!"), std::string::npos) << d.err();
    EXPECT_FALSE(exists(d.dir + "/running"));
}

}  // namespace
