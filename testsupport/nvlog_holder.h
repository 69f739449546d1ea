// Test helpers for the NVRAM log, whose files and lock live in the working
// directory in simulation: a working directory of the test's own, and
// another process that holds the log's lock until told to let go.
#pragma once

#include "sbtd/csl/nvlog.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nvlogtest {

// The test's own working directory, where the lock file opened there is
// closed before the directory goes.
struct in_temp_dir : testsupport::in_temp_dir {
    ~in_temp_dir() { nvLogFini(); }
};

// A child process that takes the lock through its own descriptor, as sbtd
// or logrelayd would, and holds it until release() or the end of scope.
class other_holder {
public:
    other_holder()
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go_), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go_[1]);
            nvLogFini();  // the parent's descriptor would share its lock
            char c = nvLogLock(1) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(go_[0], &c, 1);
            nvLogLock(0);
            _exit(0);
        }
        close(ready[1]);
        close(go_[0]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        close(ready[0]);
    }
    ~other_holder() { release(); }
    other_holder(const other_holder &) = delete;
    other_holder &operator=(const other_holder &) = delete;

    void release()
    {
        if (pid_ <= 0)
            return;
        close(go_[1]);
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int go_[2] = {-1, -1};
};

}  // namespace nvlogtest
