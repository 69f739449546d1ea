// Runs part of a test as another user, in a forked child, for tests of what
// a server grants a peer the kernel names.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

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

// Whether `uid` can run `program`.
inline bool reachable_by(uid_t uid, const std::string &program)
{
    return report_as_user(uid, [&] { return std::string(access(program.c_str(), X_OK) == 0 ? "yes" : "no"); }) ==
           "yes";
}

// A copy of `program` and of the build's shared libraries it loads (`libs`,
// separated by ':') in a new folder every user can enter: a build tree
// under a private folder (a clone in a mktemp folder) is out of another
// user's reach.  The copy finds its libraries through LD_LIBRARY_PATH set
// to `dir`; the folder goes with the object.
struct public_copy {
    std::string dir, path;  // path empty when the copy failed

    public_copy(const std::string &program, const std::string &libs)
    {
        namespace fs = std::filesystem;
        char name[] = "/tmp/public-copy-XXXXXX";
        if (!mkdtemp(name))
            return;
        dir = name;
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, ec);
        std::string list = program + ":" + libs;
        for (size_t at = 0; !ec && at <= list.size();) {
            size_t end = list.find(':', at);
            if (end == std::string::npos)
                end = list.size();
            const fs::path from = list.substr(at, end - at);
            if (!from.empty())
                fs::copy_file(from, dir / from.filename(), fs::copy_options::overwrite_existing, ec);
            at = end + 1;
        }
        if (!ec)
            path = dir + "/" + fs::path(program).filename().string();
    }
    ~public_copy()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    public_copy(const public_copy &) = delete;
    public_copy &operator=(const public_copy &) = delete;
};
