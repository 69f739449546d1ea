// The poller thread itself, started by InitSarbit in a scratch working
// directory: it writes "running" after its first full pass, and a restart
// asked for while a firmware loader is loading waits for the load, a stop
// of the daemon does not.  Jobs of
// the write queue run on the poller thread, so the test reaches the live
// tree through them.  Passes take their real two seconds here.
#include "libhearth/tests/run_tool.h"
#include "sbtd/core/poller.h"
#include "sbtd/startup/startup.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/loader.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

Loader session;

int start_loading(writeq_entry *)
{
    poller_tree->root->loader = &session;
    session.state = LOADER_SESSION_LOADING;
    return 0;
}

int finish_loading(writeq_entry *)
{
    session.state = 0;
    poller_tree->root->loader = nullptr;
    return 0;
}

void run_on_poller(int (*fn)(writeq_entry *))
{
    writeq_entry *job = alloc_writeq_entry();
    ASSERT_NE(job, nullptr);
    job->run = fn;
    queue_writeq_entry(job);
}

// Waits up to 30 s for a condition of the poller.
template <typename F>
bool eventually(F done)
{
    for (int i = 0; i < 3000 && !done(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(PollerThread, ARestartWaitsForTheLoaderAndRunningMarksTheFirstPass)
{
    testtool::scratch_dir dir;
    std::filesystem::path was = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ASSERT_EQ(InitSarbit(), 0);
    EXPECT_FALSE(loading_config());
    ASSERT_TRUE(eventually([&] { return access("running", F_OK) == 0; }));
    std::ifstream running("running");
    std::string text((std::istreambuf_iterator<char>(running)), {});
    EXPECT_EQ(text, std::to_string(getpid()) + "\n");
    EXPECT_FALSE(FirstPollThrough());

    run_on_poller(start_loading);
    ASSERT_TRUE(eventually([] { return session.state == LOADER_SESSION_LOADING; }));
    poll_ctl(POLL_WARM_RESET);
    const char *waiting = "Waiting for reboot until active loader sessions finish.\n";
    ASSERT_TRUE(eventually([&] { return testlog::count(waiting) == 1; }));
    // Two more passes go by without a second line or an end.
    ASSERT_EQ(sync_wait(sync_add(0), 30000), 1);
    EXPECT_EQ(testlog::count(waiting), 1);
    EXPECT_EQ(poller_done_word(), 0);

    run_on_poller(finish_loading);
    ASSERT_TRUE(eventually([] { return poller_done_word() == 1; }));
    EXPECT_EQ(testlog::count("ok, poller thread finished.\n"), 1);
    EXPECT_TRUE(loading_config());
    FiniSarbit();
    EXPECT_NE(access("pollerd.pid", F_OK), 0);
    EXPECT_NE(access("running", F_OK), 0);
    ASSERT_EQ(chdir(was.c_str()), 0);
}

TEST(PollerThread, AStopDoesNotWaitForALoad)
{
    testtool::scratch_dir dir;
    std::filesystem::path was = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ASSERT_EQ(InitSarbit(), 0);
    ASSERT_TRUE(eventually([&] { return access("running", F_OK) == 0; }));
    run_on_poller(start_loading);
    ASSERT_TRUE(eventually([] { return session.state == LOADER_SESSION_LOADING; }));
    testlog::clear();

    std::thread stop([] { poll_ctl(POLL_STOP); });
    const bool ended = eventually([] { return poller_done_word() == 1; });
    if (!ended)
        run_on_poller(finish_loading);
    stop.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(testlog::count("Waiting for reboot until active loader sessions finish.\n"), 0);
    poller_tree->root->loader = nullptr;
    session.state = 0;
    FiniSarbit();
    ASSERT_EQ(chdir(was.c_str()), 0);
}

}  // namespace
