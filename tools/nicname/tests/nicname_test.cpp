// nicname on this machine: the argument count, and simulation leaving the
// host's interfaces alone.
#include "tools/nicname/nicname.h"

#include "libhearth/env.h"

#include <gtest/gtest.h>

#include <net/if.h>

namespace {

// Calls nicname_main in the test process and compares its captured output and result, with a wrong
// number of names and then in simulation.
TEST(Nicname, NeedsExactlyTwoNames)
{
    const char *one[] = {"nicname", "eth0", nullptr};
    const char *three[] = {"nicname", "a", "b", "c", nullptr};
    for (auto argv : {one, three}) {
        int argc = 0;
        // Counts up to the null pointer: 2 for the first list, 4 for the second.
        while (argv[argc])
            argc++;
        SCOPED_TRACE(argc);
        testing::internal::CaptureStderr();
        EXPECT_EQ(nicname_main(argc, const_cast<char *const *>(argv)), 255);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: nicname oldname newname\n");
    }
}

TEST(Nicname, InSimulationOnlySaysWhatItWouldDo)
{
    // Stops here outside simulation, where the call below would try to rename lo.
    ASSERT_TRUE(is_simulation());
    unsigned before = if_nametoindex("lo");
    const char *argv[] = {"nicname", "lo", "a-name-longer-than-fifteen", nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(nicname_main(3, const_cast<char *const *>(argv)), 0);
    // The new name is cut to 15 characters, since IFNAMSIZ is 16 with the ending zero.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Simulation: would rename lo to a-name-longer-t\n");
    EXPECT_EQ(if_nametoindex("lo"), before);
}

}  // namespace
