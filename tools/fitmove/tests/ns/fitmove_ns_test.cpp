// fitmove against filesystems of chosen sizes: tmpfs mounts that only this
// test process sees (its own mount namespace), so that free space is exact.
#include "tools/fitmove/fitmove.h"

#include "libhearth/tests/run_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Runs the fit check and the moves across two tmpfs mounts, so the device comparison fails and the
// space arithmetic decides. The fixture enters a private mount namespace, mounts the source and
// leaves the destination to mount_dst, which each test calls with its own size. The table tests
// unmount the destination after each row, so the next row starts from a new filesystem. Without
// root or a private namespace the fixture's tests are skipped.
constexpr uint64_t MiB = 1048576;

// Writes in blocks of 1 MiB with a shorter last one: 19 MiB + 1 takes nineteen full blocks and one
// byte. Size 0 leaves an empty file.
void write_file(const std::string &path, uint64_t size)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(MiB, 'x');
    for (uint64_t left = size; left > 0; left -= std::min(left, MiB))
        out.write(block.data(), static_cast<std::streamsize>(std::min(left, MiB)));
}

class FitmoveTmpfs : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a mount namespace";
        // The static runs this once per process, and later tests stay in the same namespace.
        // Making "/" private recursively keeps the mounts below from spreading to the host's
        // namespace.
        static bool private_ns = [] {
            return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        if (!private_ns)
            GTEST_SKIP() << "no private mount namespace";
        src_dir = dir / "src";
        dst_dir = dir / "dst";
        std::filesystem::create_directory(src_dir);
        std::filesystem::create_directory(dst_dir);
        ASSERT_EQ(mount("tmpfs", src_dir.c_str(), "tmpfs", 0, "size=32m"), 0);
        src = src_dir + "/image";
        dst = dst_dir + "/image";
    }
    // Also runs after a skip or after a test that has already unmounted the destination, so the
    // results are ignored. MNT_DETACH lets go of a mount that is still in use.
    void TearDown() override
    {
        umount2(dst_dir.c_str(), MNT_DETACH);
        umount2(src_dir.c_str(), MNT_DETACH);
    }
    // The destination filesystem: `size` bytes, with an 8 MiB DST in it.
    void mount_dst(uint64_t size, unsigned long flags = 0)
    {
        std::string opts = "size=" + std::to_string(size);
        ASSERT_EQ(mount("tmpfs", dst_dir.c_str(), "tmpfs", 0, opts.c_str()), 0);
        // The old DST has to be written before the remount, since the flags may make the
        // filesystem read-only.
        write_file(dst, 8 * MiB);
        if (flags) {
            ASSERT_EQ(mount(nullptr, dst_dir.c_str(), nullptr, MS_REMOUNT | flags, opts.c_str()), 0);
        }
    }
    testtool::scratch_dir dir;
    std::string src_dir, dst_dir, src, dst;
};

TEST_F(FitmoveTmpfs, ALargerFileOverDstNeedsOnlyTheDifferenceBesideTheReservation)
{
    // 10 MiB over 8 MiB: 2 MiB plus the 1 MiB reservation must be free.
    struct {
        const char *name;
        uint64_t fs_size;
        int status;
    } cases[] = {
        {"exactly enough", 11 * MiB, 0},
        {"one page short", 11 * MiB - 4096, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With 11 MiB, DST takes 8 and 3 are free; less the 1 MiB reserved that leaves 2, and 8 +
        // 2 = 10 MiB just holds the file. With 4096 bytes less, the sum falls short of 10 MiB.
        mount_dst(c.fs_size);
        write_file(src, 10 * MiB);
        fitmove_settings s = fitmove_defaults("fitmove");
        ASSERT_EQ(fitmove_parse_reservation("1M", &s), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fitmove_run(&s, src.c_str(), dst.c_str()), c.status);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.status == 0) {
            EXPECT_EQ(std::filesystem::file_size(dst), 10 * MiB);
            EXPECT_FALSE(std::filesystem::exists(src));
        } else {
            // The free space is 4096 bytes under 10 MiB, about 9.996 M, which one decimal prints
            // as 10.0 M, the same as the file.
            EXPECT_EQ(err, "Sorry, there is not enough free space for that file.\n"
                           "File is 10.0 M, there is only 10.0 M free (1.0 M reserved)!\n");
            EXPECT_EQ(std::filesystem::file_size(dst), 8 * MiB) << "a refused file changes nothing";
            EXPECT_TRUE(std::filesystem::exists(src));
        }
        // After a successful move there is nothing to remove; std::filesystem::remove then returns
        // false and does not throw.
        std::filesystem::remove(src);
        ASSERT_EQ(umount2(dst_dir.c_str(), MNT_DETACH), 0);
    }
}

TEST_F(FitmoveTmpfs, WithoutAReservationFivePercentOfTheFilesystemStaysFree)
{
    // 20 MiB filesystem: 12 MiB free, 1 MiB reserved; 19 MiB fits, 20 does not.
    mount_dst(20 * MiB);
    // One byte over the limit: 12 MiB free less 1 reserved, plus the 8 of the old DST, makes 19
    // MiB. The refusal leaves DST in place, so the second run meets the same figures.
    write_file(src, 19 * MiB + 1);
    fitmove_settings s = fitmove_defaults("fitmove");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fitmove_run(&s, src.c_str(), dst.c_str()), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(1.0 M reserved)"), std::string::npos);
    std::filesystem::resize_file(src, 19 * MiB);
    EXPECT_EQ(fitmove_run(&s, src.c_str(), dst.c_str()), 0);
}

TEST_F(FitmoveTmpfs, AFailingMoveKeepsSrcAndLeavesNoTemporaryFile)
{
    struct {
        const char *name;
        unsigned long flags;  // of the destination filesystem
        bool paranoid;
        uint64_t dst_left;    // DST's size afterwards
    } cases[] = {
        // Without -p DST is gone before the move: nothing can be written.
        {"read-only destination", MS_RDONLY, false, 8 * MiB},
        // With -p the old DST stays, and the new file runs out of space half-way.
        {"space runs out half-way", 0, true, 8 * MiB},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mount_dst(11 * MiB, c.flags);
        write_file(src, 10 * MiB);
        fitmove_settings s = fitmove_defaults("fitmove");
        // With no reservation the check counts 3 MiB free plus the 8 of DST, 11 in all, and lets
        // the 10 MiB file through. The failure therefore comes from mv and not from the check.
        ASSERT_EQ(fitmove_parse_reservation("0%", &s), 0);
        s.paranoid = c.paranoid;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(fitmove_run(&s, src.c_str(), dst.c_str()), 255);
        // Ends the capture and drops the text, which includes mv's own error message.
        testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        // "Copying..." has no newline, so the failure follows on the same line. The .tmp target
        // shows that the first move failed.
        EXPECT_EQ(out, "Copying.../bin/mv -f -- " + src + " " + dst + ".tmp failed\n");
        EXPECT_EQ(std::filesystem::file_size(src), 10 * MiB);
        EXPECT_FALSE(std::filesystem::exists(dst + ".tmp"));
        // DST survives in both rows: on the read-only mount its unlink fails, and with paranoid
        // set it is not tried.
        EXPECT_EQ(std::filesystem::file_size(dst), c.dst_left);
        std::filesystem::remove(src);
        ASSERT_EQ(umount2(dst_dir.c_str(), MNT_DETACH), 0);
    }
}

TEST(FitmoveProgram, ABadReservationPrintsTheUsage)
{
    testtool::scratch_dir dir;
    // Runs the built program through a shell, which is needed for the redirection. The path
    // becomes argv[0] and so appears in the usage line; a and b need not exist, as the bad
    // reservation ends the run first.
    std::string cmd = std::string(FITMOVE_PATH) + " -r 10x a b 2>" + (dir / "err");
    int rc = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    std::ifstream in(dir / "err");
    std::string err(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(err, "Unable to parse size!\n"
                   "Usage: " FITMOVE_PATH " [-r RESERVATION] SRC DST\n"
                   "-r RESERVATION\thow much free space should be left in DST.\n"
                   "RESERVATION can be in bytes, or have a suffix: %, K, M\n");
}

}  // namespace
