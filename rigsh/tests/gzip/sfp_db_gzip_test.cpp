// The SFP part database read from gzip files (zlib builds only): a name
// that is missing is read from its ".gz" file, and a damaged or truncated
// ".gz" file ends the load like a parse error, the installed database kept.
#include "rigsh/sfp-db.h"

#include "rigsh/tests/sfp_files.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string sfp_gz_fixture(void)
{
    std::ifstream in(SFP_FIXTURE, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text gzipped, as the file would hold it.
std::string sfp_gzipped(const std::string &text)
{
    gzFile gz = gzopen("tmp.gz", "wb");
    EXPECT_NE(gz, nullptr);
    EXPECT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    EXPECT_EQ(gzclose(gz), Z_OK);
    std::ifstream in("tmp.gz", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    remove("tmp.gz");
    return bytes;
}

int sfp_gz_open_fds(void)
{
    return sfp_files::open_fds();
}

class SfpDbGzip : public testing::Test {
protected:
    testsupport::in_temp_dir tmp;
    std::string gz = sfp_gzipped(sfp_gz_fixture());

    void TearDown() override
    {
        sfp_db_free(sfp_database);
        sfp_database = nullptr;
    }
    static void write(const std::string &path, const std::string &bytes) { sfp_files::write(path, bytes); }
    static int load(const char *name, std::string *err)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = parse_sfp_db(name);
        *err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        return result;
    }
};

TEST_F(SfpDbGzip, AMissingNameIsReadFromItsGzipFile)
{
    ASSERT_GT(gz.size(), 100u);
    write("sfp.txt.gz", gz);
    std::string err;
    ASSERT_EQ(load("sfp.txt", &err), 0) << err;
    ASSERT_NE(sfp_database, nullptr);
    EXPECT_EQ(sfp_database->part_count, 3);
    EXPECT_NE(find_sfp_part("FWP-1394A-V"), nullptr);
}

TEST_F(SfpDbGzip, ADamagedGzipFileKeepsTheInstalledDatabase)
{
    write("sfp.txt", sfp_gz_fixture());
    std::string err;
    ASSERT_EQ(load("sfp.txt", &err), 0);
    sfp_db *installed = sfp_database;

    std::string flipped = gz;
    for (size_t i = 12; i < flipped.size() - 8; i += 7)
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"cut in half", gz.substr(0, gz.size() / 2)},
        {"cut before its trailer", gz.substr(0, gz.size() - 4)},
        {"damaged", flipped},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write("bad.txt.gz", c.bytes);
        int fds = sfp_gz_open_fds();
        EXPECT_EQ(load("bad.txt", &err), -1);
        EXPECT_EQ(err, "input in flex scanner failed\n");
        EXPECT_EQ(sfp_database, installed);
        EXPECT_EQ(sfp_gz_open_fds(), fds);
    }
    // The shell goes on: the next load works.
    write("good.txt.gz", gz);
    EXPECT_EQ(load("good.txt", &err), 0) << err;
    EXPECT_NE(sfp_database, installed);
}

}  // namespace
