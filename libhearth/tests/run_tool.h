// Test helpers: a scratch folder and host tools run with an argument vector.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

namespace testtool {

// Exit status of the tool, or -1 when it could not run; its output is dropped.
inline int run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Standard output of the tool ("" when it could not run).
inline std::string capture(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) < 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (pid > 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return out;
}

inline bool have(const char *tool)
{
    return run({tool, "--version"}) == 0;
}

struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        std::string templ = std::filesystem::temp_directory_path() / "sbtest.XXXXXX";
        // Without a folder of its own a test would write beside / instead.
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp " + templ);
        path = templ;
    }
    ~scratch_dir()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

}  // namespace testtool
