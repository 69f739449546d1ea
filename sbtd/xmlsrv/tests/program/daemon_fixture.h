// A daemon run as a program in a temporary directory of its own, with its
// own socket name, for the program tests.
#pragma once

#include "libwirecall/client.h"
#include "libwirecall/xmlrpc.h"
#include "simchassis_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sanitizer build under a loaded ctest -j can take minutes to start a
// daemon and finish its first poller pass (seen: over 60 s with sixteen tests
// on two CPUs): the bound is on the clock, generous, and never waited out on
// success.
constexpr auto WAIT_BOUND = std::chrono::seconds(900);

// True once `ready()` holds, asked every 5 ms until WAIT_BOUND has passed.
template <class F>
bool wait_until(F ready)
{
    auto until = std::chrono::steady_clock::now() + WAIT_BOUND;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until)
            return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// One daemon in a temporary directory with a stand-in "cli" beside it.
struct Daemon {
    std::string dir;
    std::string host;
    pid_t pid = -1;

    explicit Daemon(const std::string &tag)
    {
        char tmpl[] = "/tmp/sbtd-prog-XXXXXX";
        dir = mkdtemp(tmpl);
        static std::atomic<int> n{0};
        host = "unix://sbtnix-" + std::to_string(getpid()) + "-" + tag + std::to_string(n++);
    }

    ~Daemon()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << dir;
    }

    // The stand-in records how it was run, waits, marks its end and exits.
    // Programs are started in "/": it writes beside itself.
    void stand_in_cli(const char *delay, int status)
    {
        std::ofstream out(dir + "/cli");
        out << "#!/bin/sh\n"
            << "cd \"${0%/*}\" || exit 9\n"
            << "echo \"$0 $*\" > cli.args\n"
            << "sleep " << delay << "\n"
            << ": > cli.done\n"
            << "exit " << status << "\n";
        out.close();
        chmod((dir + "/cli").c_str(), 0755);
    }

    // env: more variables of the daemon's environment, name then value.
    void start(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(120);
            int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            setenv("XMLRPC_HOST", host.c_str(), 1);
            for (const auto &[name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char *> argv{const_cast<char *>(SBTD_PATH)};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(SBTD_PATH, argv.data());
            _exit(121);
        }
    }

    // The exit status once it ended by itself, -1 when it did not end.
    int wait_exit()
    {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int interrupt()
    {
        kill(pid, SIGINT);
        return wait_exit();
    }

    std::string err() const { return read_file(dir + "/stderr"); }
};

// simchassis in the daemon's directory (testsupport/simchassis_run.h).
inline pid_t start_simchassis(const Daemon &d, const std::string &addr, const char *description = nullptr)
{
    return start_simchassis_in(d.dir, addr, description);
}

bool wait_for(const std::string &path)
{
    return wait_until([&] { return exists(path); });
}

// One call of the library's own method; true when it was answered.
inline bool served(const std::string &host)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, host.c_str(), "server.getThreadInfo", "()");
    bool ok = !env.fault_occurred && r;
    if (r)
        xmlrpc_DECREF(r);
    xmlrpc_env_clean(&env);
    xmlrpc_network_fini();
    return ok;
}

inline bool wait_served(const std::string &host)
{
    return wait_until([&] { return served(host); });
}

}  // namespace
