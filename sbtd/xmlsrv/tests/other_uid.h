// Runs a piece of a test as a peer of another user: a child process that
// drops to `uid` and hands its report back through a pipe.
#pragma once

#include "libwirecall/client.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The child's report, or "child failed: <status>".  The caller is root; the
// parent's client connections are closed first, as the child makes its own.
template <typename Fn>
std::string report_as_uid(uid_t uid, Fn body)
{
    xmlrpc_network_fini();
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        alarm(60);
        close(out[0]);
        if (setgroups(0, nullptr) || setresgid(uid, uid, uid) || setresuid(uid, uid, uid))
            _exit(2);
        std::string report = body();
        if (write(out[1], report.data(), report.size()) < 0)
            _exit(3);
        _exit(0);
    }
    close(out[1]);
    std::string report;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + std::to_string(status);
    return report;
}
