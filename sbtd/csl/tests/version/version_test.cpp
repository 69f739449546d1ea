// The version texts and the boot loader's version in simulation.
#include "sbtd/csl/version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Version, FixedTextsAndTheBasicRecord)
{
    EXPECT_STREQ("VX520TAVNM v4.7 sbt 39 \nOct 16 2012 - 19:10:32", get_simple_version());
    version_record rec = {};
    get_basic_version_record(&rec);
    EXPECT_STREQ("VX520TAVNM", rec.program);
    EXPECT_STREQ("v4.7 sbt 39", rec.version);
    EXPECT_STREQ("Oct 16 2012 - 19:10:32", rec.build_date);
    EXPECT_NE(nullptr, rec.copyright);
}

// The texts are kept for the life of the process, so the first call fixes them: this test needs to
// be the first in the program to ask for either.
TEST(Version, LongTextsAreBuiltOnceFromTheFirstRecord)
{
    char hw[] = "hw", mac[] = "00:11:22:33:44:55", boot[] = "boot", kernel[] = "kernel";
    version_record first = {};
    get_basic_version_record(&first);
    first.hardware = hw;
    first.mac_address = mac;
    first.boot = boot;
    first.kernel = kernel;
    const char *lng = get_long_version(&first);
    EXPECT_STREQ("VX520TAVNM v4.7 sbt 39 (Oct 16 2012 - 19:10:32), boot, kernel, hw (00:11:22:33:44:55)", lng);
    // Copied into a string, so the later comparison is with the text as it was after the first
    // call.
    std::string pretty = get_pretty_version(&first);
    EXPECT_EQ(std::string("VX520TAVNM v4.7 sbt 39 (Oct 16 2012 - 19:10:32).\nboot.\nkernel.\nhw (00:11:22:33:44:55).\n") +
                  first.copyright + "\n",
              pretty);

    char other[] = "other";
    version_record second = first;
    second.boot = other;
    // Compares the pointers, not the characters: the second record, with another boot text, must
    // get the very same buffer back.
    EXPECT_EQ(lng, get_long_version(&second));
    EXPECT_STREQ(lng, get_long_version(&second));
    EXPECT_EQ(pretty, get_pretty_version(&second));
}

TEST(Version, BootVersionInSimulation)
{
    char buf[64];
    EXPECT_STREQ("<running under simulation>", get_boot_version(buf, sizeof buf));
    char small[8];
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ("<runnin", get_boot_version(small, sizeof small));
    // Starts as a non-zero byte, so an empty result shows that the terminator was written.
    char one[1] = {'x'};
    EXPECT_STREQ("", get_boot_version(one, sizeof one));
}

}  // namespace
