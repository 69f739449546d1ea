// The boot loader's version as on the card: read from a fixture flash
// partition on a private /dev inside the namespace runner.
#include "sbtd/csl/version.h"

#include "libhearth/tests/ns/netns.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

TEST(BootVersionNs, ReadsTheTextAfterTheFlashHeader)
{
    testtool::scratch_dir etc;
    NS_RUN(std::vector<std::string>{}, etc.path, []() -> std::string {
        // The empty tmpfs hides the device nodes of the host, so the first query finds no flash
        // partition.
        NS_CHECK(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") == 0, "mount /dev");
        char buf[64];
        NS_CHECK(std::string(get_boot_version(buf, sizeof buf)) == "<boot version unavailable>", "no device");

        NS_CHECK(mkdir("/dev/mtd", 0755) == 0, "mkdir /dev/mtd");
        // The length is given because the text contains a NUL: 4 header bytes, 22 of version, the
        // NUL and "rest" make 31. The literal is split since the B of Boot would otherwise extend
        // the hex escape.
        netns::write_text("/dev/mtd/0", std::string("\x27\x05\x19\x56" "Boot 2.3 (Oct 16 2012)\0rest", 31));
        NS_CHECK(std::string(get_boot_version(buf, sizeof buf)) == "Boot 2.3 (Oct 16 2012)", "whole text");
        char small[6];
        NS_CHECK(std::string(get_boot_version(small, sizeof small)) == "Boot ", "cut to size - 1");
        char one[1];
        NS_CHECK(std::string(get_boot_version(one, sizeof one)).empty(), "size 1");

        // Two bytes are fewer than the four of the header, which reads as an empty version, unlike
        // a missing device.
        netns::write_text("/dev/mtd/0", "ab");
        NS_CHECK(std::string(get_boot_version(buf, sizeof buf)).empty(), "nothing after the header");
        return "";
    });
}

}  // namespace
