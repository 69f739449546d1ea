// Paths of the suite's programs: the board's fixed place, the simulation's
// working directory, and a working directory that cannot be read.
#include "sbtd/csl/exe_path.h"

#include "testlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// Runs the body in a directory of its own and comes back.
struct InTempDir {
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string dir;
    explicit InTempDir(const std::string &name = "")
    {
        char tmpl[] = "/tmp/sbtd-path-XXXXXX";
        dir = mkdtemp(tmpl);
        if (!name.empty()) {
            dir += "/" + name;
            mkdir(dir.c_str(), 0700);
        }
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InTempDir()
    {
        EXPECT_EQ(fchdir(back), 0);
        close(back);
    }
};

TEST(ExePath, BoardAndSimulationPaths)
{
    char buf[256];
    sbtnix_exe_path("cli", buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "/usr/bin/cli");
    char small[8];
    sbtnix_exe_path("cli", small, sizeof small, 0);
    EXPECT_STREQ(small, "/usr/bi");

    InTempDir here;
    char real[PATH_MAX];
    ASSERT_NE(realpath(".", real), nullptr);
    path_to_sbtnix_exe("cli", buf, sizeof buf);
    EXPECT_EQ(std::string(buf), std::string(real) + "/cli");
    rmdir(here.dir.c_str());
}

TEST(ExePath, AnUnreadableWorkingDirectoryLeavesTheBufferEmpty)
{
    char buf[256];
    {
        InTempDir gone;
        ASSERT_EQ(rmdir(gone.dir.c_str()), 0);
        testlog::clear();
        buf[0] = 'x';
        sbtnix_exe_path("cli", buf, sizeof buf, 1);
        EXPECT_STREQ(buf, "");
        EXPECT_TRUE(testlog::contains("path_to_sbtnix_exe: cannot read the working directory"));
    }
    // A directory longer than the room left for it.
    InTempDir deep(std::string(120, 'd'));
    char room[100];
    room[0] = 'x';
    sbtnix_exe_path("cli", room, sizeof room, 1);
    EXPECT_STREQ(room, "");
    rmdir(deep.dir.c_str());
    rmdir(deep.dir.substr(0, deep.dir.rfind('/')).c_str());
}

TEST(ExePathDeathTest, ASimulationBufferTooSmallStops)
{
    char buf[67];
    EXPECT_DEATH(sbtnix_exe_path("cli", buf, sizeof buf, 1), "ps > 64 \\+ strlen\\(cmd\\)");
}

}  // namespace
