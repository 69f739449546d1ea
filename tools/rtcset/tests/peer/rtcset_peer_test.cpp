// rtcset as a program against simchassis over the bus bridge: the clock
// chip the simulated chassis places on its management module answers.
#include "libhearth/tests/run_tool.h"
#include "simchassis_run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A loopback address of this process's own, so that parallel runs never
// share a bridge port.
std::string own_loopback()
{
    uint32_t pid = static_cast<uint32_t>(getpid());
    char text[INET_ADDRSTRLEN];
    snprintf(text, sizeof text, "127.%u.%u.%u", (pid >> 16) & 0xFF, (pid >> 8) & 0xFF, (pid & 0xFF) | 1);
    return text;
}

std::string read_all(int fd)
{
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(RtcsetPeer, PrintsTheClockOfSimchassis)
{
    ASSERT_TRUE(simchassis_run_own_ipc);
    std::string ip = own_loopback();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(SIMCHASSIS_PATH, SIMCHASSIS_PATH, "--listen", ip.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // Its first line says it serves.
    std::string banner;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n')
        banner += ch;
    ASSERT_NE(banner.find("serving"), std::string::npos) << banner;

    testtool::scratch_dir dir;
    std::string cmd = "IBRIDGE_HOST=" + ip + " TZ=UTC0 " RTCSET_PATH " >" + (dir / "out") + " 2>/dev/null";
    int rc = system(cmd.c_str());
    FILE *f = fopen((dir / "out").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out = read_all(fileno(f));
    fclose(f);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    close(fds[0]);

    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0) << out;
    // The model starts at the real time; only the form and the year are fixed.
    int year, month, date, hour, min, sec;
    char day[4];
    ASSERT_EQ(sscanf(out.c_str(), "UTC Date: %4d-%2d-%2d (%3s) Time: %2d:%2d:%2d", &year, &month, &date, day, &hour,
                     &min, &sec),
              7)
        << out;
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    EXPECT_EQ(year, tm.tm_year + 1900);
}

}  // namespace
