// The software-update worker in simulation: its lock and its script live
// in a working directory of the test's own; the stand-in script waits for
// the test so that the lock is seen held.
#include "sbtd/csl/update_software.h"
#include "tempdir.h"
#include "testlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Waits up to ten seconds of host time for a condition another process or
// thread brings about.
template <typename F>
bool soon(F done)
{
    for (int i = 0; i < 1000 && !done(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

std::string first_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(UpdateSoftware, OneUpdateAtATimeAndTheLockShowsIt)
{
    testsupport::in_temp_dir dir;
    testlog::clear();
    const std::string go = dir.dir + "/go", args = dir.dir + "/args";
    std::ofstream(dir.dir + "/update-software")
        << "#!/bin/sh\necho \"$@\" > \"" << args << ".tmp\"; mv \"" << args << ".tmp\" \"" << args << "\"\n"
        << "i=0; while [ ! -e \"" << go << "\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n";
    chmod((dir.dir + "/update-software").c_str(), 0755);

    updateSwInit();
    struct stat st = {};
    ASSERT_EQ(0, stat("swupgradelock", &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0, updateSwIsLocked());

    // With a third text the call answers at once.
    EXPECT_EQ(0, updateSoftware("10.0.0.1", "image.bin", "1.1", 0));
    ASSERT_TRUE(soon([&] { return access(args.c_str(), F_OK) == 0; }));
    EXPECT_EQ("tftp 10.0.0.1 image.bin 1.1", first_line(args));
    EXPECT_EQ(1, updateSwIsLocked());

    // A second update ends at once; a waiter waits for the first.
    EXPECT_EQ(0, updateSoftware("10.0.0.2", "other.bin", nullptr, 1));
    EXPECT_EQ(1, testlog::count("Software Update is already active\n"));
    std::thread waiter(updateSwWaitLock);
    EXPECT_TRUE(soon([] { return testlog::contains("Software Update active, waiting for it\n"); }));
    std::ofstream(go) << "";
    waiter.join();
    EXPECT_TRUE(soon([] { return updateSwIsLocked() == 0; }));

    // Without a third text the call waits for the script.
    unlink(args.c_str());
    EXPECT_EQ(0, updateSoftware("10.0.0.3", "b.bin", nullptr, 7));
    EXPECT_EQ("ERROR 10.0.0.3 b.bin", first_line(args));
    EXPECT_EQ(0, updateSwIsLocked());
}

}  // namespace
