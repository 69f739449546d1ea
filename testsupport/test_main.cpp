#include <gtest/gtest.h>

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
    return RUN_ALL_TESTS();
}
