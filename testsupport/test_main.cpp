#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
#if defined(__powerpc__)
    // Under qemu-user a re-executed test program is a foreign binary to the
    // host kernel, so death tests fork instead.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    // Test programs start threads (RPC servers, pollers); death tests
    // re-execute rather than fork a threaded image.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // ctest runs a whole suite in one process: a skipped case must still
    // show there, through the exit status ctest counts as skipped.
    const char *skip_status = std::getenv("SB_SKIP_EXIT_STATUS");
    if (rc == 0 && skip_status && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return std::atoi(skip_status);
    return rc;
}
