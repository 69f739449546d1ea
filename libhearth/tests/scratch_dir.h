// A scratch directory for tests that write files into the working directory
// (crash files, simulated memory windows).  Death tests may re-execute the
// test program, so the directory is handed to the child in the environment
// rather than created twice.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class ScratchDir : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char *d = getenv("HEARTH_SCRATCH")) {
            dir = d;
        } else {
            char t[] = "/tmp/hearth-test-XXXXXX";
            ASSERT_NE(mkdtemp(t), nullptr);
            dir = t;
            setenv("HEARTH_SCRATCH", t, 1);
            owner = true;
        }
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        if (owner) {
            unsetenv("HEARTH_SCRATCH");
            std::filesystem::remove_all(dir);
        }
    }
    std::string dir;
    std::string old_cwd;
    bool owner = false;
};
