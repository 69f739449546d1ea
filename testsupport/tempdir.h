// A working directory of the test's own, for code that keeps its files in
// the working directory in simulation: entered at construction, left and
// removed at the end of the scope (kept after a failure when
// SBT_KEEP_FAILED is set, so that its files can be read).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

struct in_temp_dir {
    std::string dir;
    std::string home;
    in_temp_dir()
    {
        char tmpl[] = "/tmp/sbt-test-XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[PATH_MAX];
        EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home = cwd;
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~in_temp_dir()
    {
        EXPECT_EQ(chdir(home.c_str()), 0);
        if (getenv("SBT_KEEP_FAILED") && ::testing::Test::HasFailure()) {
            fprintf(stderr, "kept %s\n", dir.c_str());
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    in_temp_dir(const in_temp_dir &) = delete;
    in_temp_dir &operator=(const in_temp_dir &) = delete;
};

}  // namespace testsupport
