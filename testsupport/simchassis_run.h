// simchassis as a child of the test, in a directory of the test's own, for
// the program tests that drive the simulated chassis over the bus bridge.
// The test program defines SIMCHASSIS_PATH.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

// The programs the test starts keep their bus locks in an IPC namespace of
// the test program's own, which ends with it: nothing is left on the host.
// As root only, as simchassis needs.
inline const bool simchassis_run_own_ipc = geteuid() != 0 || unshare(CLONE_NEWIPC) == 0;

// simchassis in `dir` serving the default chassis, or the description file
// named, on `addr`; its control socket is "simchassis.ctl" there and its
// output "simchassis.log".  The child's pid, or -1.
inline pid_t start_simchassis_in(const std::string &dir, const std::string &addr, const char *description = nullptr)
{
    pid_t sim = fork();
    if (sim == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        int log = open("simchassis.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        execl(SIMCHASSIS_PATH, SIMCHASSIS_PATH, "--listen", addr.c_str(), "--control",
              (dir + "/simchassis.ctl").c_str(), description, static_cast<char *>(nullptr));
        _exit(121);
    }
    return sim;
}
