// simchassis_soak: starts simchassis with the default chassis, reads its
// resident memory, makes READS bridge reads of the management module's
// EEPROM from CLIENTS threads at once, and reads the memory again.
//
//   simchassis_soak [--reads N] [--clients N] [--limit-kb N] SIMCHASSIS
//
// Prints the figures; exits 1 when a read failed or the memory grew by more
// than the limit (default 4096 kB), 2 when the chassis did not start.
#include "libbuslink/bridge.h"
#include "libhearth/hearth.h"
#include "simhw/simhw.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

// A va_list can be walked once, and each branch here walks it once, so no copy is needed. Without
// a collector, only lines of level 3 or lower reach stderr.
void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap)
{
    if (collector)
        vsbprintf(collector, fmt, ap);
    else if (level <= 3)
        vfprintf(stderr, fmt, ap);
}

const char *get_short_version(void)
{
    return "simchassis_soak";
}

namespace {

constexpr int SOAK_START_S = 60;       // for simchassis to say it serves
constexpr long SOAK_LIMIT_KB = 4096;
constexpr uint32_t SOAK_READ_LEN = 16;

// Takes the number after the six characters of "VmRSS:"; strtol skips the padding and stops at the
// unit. A process that has gone, or has exited and not been waited for, has no such line and gives
// -1, which main counts as a failed run.
long resident_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Waits until the child's output says it serves.
bool serving(int out)
{
    std::string text;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(SOAK_START_S);
    // Output is gathered across reads, because the word may arrive split between two of them.
    while (text.find("serving") == std::string::npos) {
        // The 200 ms limit brings the loop back to the deadline check even when the child prints
        // nothing.
        pollfd p = {out, POLLIN, 0};
        if (std::chrono::steady_clock::now() > until || poll(&p, 1, 200) < 0)
            return false;
        char buf[256];
        // A poll that timed out leaves revents at 0 and skips the read, which would block. A
        // hang-up also sets revents, so a child that exits early shows as a read of 0 bytes and
        // ends the wait.
        ssize_t n = p.revents ? read(out, buf, sizeof buf) : 0;
        if (p.revents && n <= 0)
            return false;
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

int usage(void)
{
    fprintf(stderr, "usage: simchassis_soak [--reads N] [--clients N] [--limit-kb N] SIMCHASSIS\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    long reads = 100000, clients = 4, limit = SOAK_LIMIT_KB;
    const char *program = nullptr;
    for (int i = 1; i < argc; i++) {
        // An option given last, without its value, falls through to the usage text because it
        // starts with a dash.
        long *opt = !strcmp(argv[i], "--reads") ? &reads : !strcmp(argv[i], "--clients") ? &clients
                    : !strcmp(argv[i], "--limit-kb") ? &limit : nullptr;
        if (opt && i + 1 < argc)
            *opt = strtol(argv[++i], nullptr, 10);
        else if (argv[i][0] != '-' && !program)
            program = argv[i];
        else
            return usage();
    }
    if (!program || reads < 1 || clients < 1 || clients > 32)
        return usage();
    // This has to come before any thread starts, since Linux refuses a new user namespace to a
    // process with several threads.
    sim_private_ipc();

    // A loopback address and a control folder of this run's own.
    uint32_t p = static_cast<uint32_t>(getpid());
    // For pid 70000 (0x11170) the bytes are 127, 1 + 1, 0x11 and 0x70, so the address is
    // 127.2.17.112. The second byte runs from 1 to 64, which keeps clear of the default 127.0.0.1.
    uint32_t ip = 127u << 24 | (1 + ((p >> 16) & 63)) << 16 | ((p >> 8) & 255) << 8 | (p & 255);
    char ip_text[16];
    print_ip(ip, ip_text, sizeof ip_text);
    char dir[] = "/tmp/simchassis-soak-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("simchassis_soak: mkdtemp");
        return 2;
    }
    std::string control = std::string(dir) + "/ctl";
    std::vector<std::string> args = {program, "--listen", ip_text, "--control", control};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char *> cargs;
    for (std::string &a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return 2;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t child;
    if (posix_spawn(&child, program, &fa, nullptr, cargs.data(), environ) != 0) {
        perror("simchassis_soak: spawn");
        return 2;
    }
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's write end still open, serving would never see end of file from a child
    // that died.
    close(out[1]);
    // The folder can only be removed once it is empty, so the child is waited for first.
    auto stop = [&] {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        rmdir(dir);
    };
    if (!serving(out[0])) {
        fprintf(stderr, "simchassis_soak: %s did not start\n", program);
        stop();
        return 2;
    }
    setenv("IBRIDGE_HOST", ip_text, 1);
    if (i2c_bridge_probe() != 0) {
        stop();
        return 2;
    }
    long before = resident_kb(child);
    std::atomic<long> next{0}, failed{0};
    std::vector<std::thread> threads;
    for (long k = 0; k < clients; k++)
        threads.emplace_back([&] {
            uint8_t buf[SOAK_READ_LEN];
            // Each thread draws a ticket before it reads. With 10 reads and 4 clients, tickets 0
            // to 9 do the work and each thread stops on a later one, so exactly 10 reads are made.
            while (next++ < reads) {
                i2c_cmd c = {0, 0x50, 0, SOAK_READ_LEN, TARGET_RTC, buf};
                if (i2c_bridge_access(&c) != static_cast<int>(SOAK_READ_LEN))
                    failed++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    // Read before stop, while the child still has memory to report.
    long after = resident_kb(child);
    stop();
    printf("simchassis_soak: %ld reads from %ld clients, %ld failed; resident %ld kB before, %ld kB after "
           "(%+ld kB)\n",
           reads, clients, static_cast<long>(failed), before, after, after - before);
    return failed || before < 0 || after < 0 || after - before > limit ? 1 : 0;
}
