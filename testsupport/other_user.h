// Runs part of a test as another user, in a forked child, for tests of what
// a server grants a peer the kernel names.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// Runs `body` in a child that has dropped to `uid` (and gid, no supplementary
// groups) and answers what it reported, or "child failed: <status>" when it
// could not drop or did not end well.  The child has 60 s.
inline std::string report_as_user(uid_t uid, const std::function<std::string()> &body)
{
    int out[2];
    if (pipe(out) != 0)
        return "child failed: pipe";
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

// Whether `uid` can run `program`: a build tree under a private folder (a
// clone in a mktemp folder) is out of another user's reach.
inline bool reachable_by(uid_t uid, const std::string &program)
{
    return report_as_user(uid, [&] { return std::string(access(program.c_str(), X_OK) == 0 ? "yes" : "no"); }) ==
           "yes";
}
