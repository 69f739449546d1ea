// A child on a pseudo-terminal of its own, for the tests of the line reader:
// the test types into the master side and reads what the child shows.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

struct pty_child {
    pid_t pid = -1;
    int master = -1;
    std::string shown;  // everything the child showed, carriage returns removed

    // Runs body in the child (its status is body's answer).
    explicit pty_child(const std::function<int()> &body)
    {
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            alarm(120);
            _exit(body());
        }
        EXPECT_GT(pid, 0);
    }
    ~pty_child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0)
            close(master);
    }

    void type(const std::string &text) { EXPECT_EQ(write(master, text.data(), text.size()), ssize_t(text.size())); }

    // Reads until the shown text holds `text` after `from`; false after
    // the bound or at the end of the child's output.
    bool wait_for(const std::string &text, size_t from = 0)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (shown.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until || !read_some())
                return false;
        }
        return true;
    }

    // Reads to the end of the child's output and answers its exit status.
    int finish()
    {
        while (read_some()) {
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    bool read_some()
    {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0)
            return false;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; i++)
            if (buf[i] != '\r')
                shown += buf[i];
        return true;
    }
};
