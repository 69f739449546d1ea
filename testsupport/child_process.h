// A child process for tests that start a program (simchassis and the like)
// and read what it prints.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// A program as a child process with its output on pipes; the emulator
// words (the cross build's) come first.
struct child_process {
    pid_t pid = -1;
    int status = 0;  // kept once ended() has seen the program go
    int out = -1, err = -1;
    std::string out_text, err_text;

    child_process(const std::vector<std::string> &args, const char *program, const char *emulator)
    {
        std::vector<std::string> argv;
        std::istringstream emu(emulator);
        for (std::string word; emu >> word;)
            argv.push_back(word);
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        for (std::string &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        int o[2], e[2];
        EXPECT_EQ(pipe(o), 0);
        EXPECT_EQ(pipe(e), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        posix_spawn_file_actions_addclose(&fa, o[0]);
        posix_spawn_file_actions_addclose(&fa, e[0]);
        EXPECT_EQ(posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(o[1]);
        close(e[1]);
        out = o[0];
        err = e[0];
    }
    ~child_process()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(out);
        close(err);
    }
    // Reads stdout until it holds the text; false after the time limit.
    bool wait_for(const std::string &text, int seconds = 60)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (out_text.find(text) == std::string::npos) {
            pollfd p = {out, POLLIN, 0};
            if (std::chrono::steady_clock::now() > until || poll(&p, 1, 200) < 0)
                return false;
            char buf[512];
            ssize_t n = p.revents ? read(out, buf, sizeof buf) : 0;
            if (p.revents && n <= 0)
                return false;
            out_text.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        }
        return true;
    }
    // True once the program has ended; its status is kept for finish().
    bool ended()
    {
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            pid = -1;
        return pid <= 0;
    }
    // Collects the rest of the output and the exit status.
    int finish()
    {
        for (int fd : {out, err}) {
            char buf[512];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0)
                (fd == out ? out_text : err_text).append(buf, static_cast<size_t>(n));
        }
        if (pid > 0)
            waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};
