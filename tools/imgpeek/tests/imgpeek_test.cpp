// imgpeek: the image check on built and broken images, and the program
// against the image tools of the boot loader's package (mkimage, dumpimage).
#include "tools/imgpeek/imgpeek.h"

#include "libhearth/byteorder.h"
#include "libhearth/tests/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include <zlib.h>

namespace {

using bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so the callers' comparisons
// are what notice it.
bytes file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The stream is a temporary, so the file is flushed and closed when
// the statement ends.
void write_bytes(const std::string &path, const bytes &b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
}

std::string fixture(const char *name)
{
    return std::string(SB_TEST_DATA_DIR) + "/" + name;
}

// Calls zlib directly, so the images built here do not depend on the tool's own CRC code.
uint32_t zcrc(const uint8_t *p, size_t n)
{
    return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

// A header with both CRCs right for `data`.
bytes build_image(uint8_t type, const bytes &data)
{
    bytes img(IMG_HEADER_SIZE, 0);
    put_be32(&img[IMG_OFF_MAGIC], IMG_MAGIC);
    put_be32(&img[IMG_OFF_SIZE], static_cast<uint32_t>(data.size()));
    put_be32(&img[IMG_OFF_DCRC], zcrc(data.data(), data.size()));
    img[IMG_OFF_TYPE] = type;
    memcpy(&img[IMG_OFF_NAME], "built", 5);
    // Comes after all other header fields, and while the CRC field itself is still 0, as the
    // header CRC requires.
    put_be32(&img[IMG_OFF_HCRC], zcrc(img.data(), IMG_HEADER_SIZE));
    img.insert(img.end(), data.begin(), data.end());
    return img;
}

// Lays the words out big-endian, as the member table stores them.
bytes words(std::initializer_list<uint32_t> ws)
{
    bytes b(ws.size() * 4);
    size_t i = 0;
    for (uint32_t w : ws)
        put_be32(&b[4 * i++], w);
    return b;
}

// With verbose at 0 the check prints nothing but its refusal, so the tests can compare the whole
// of standard error.
const imgpeek_settings quiet = {.progname = "imgpeek", .verbose = 0, .image = -1, .test = true,
                                .del = false, .name = false};

TEST(ImgpeekCheck, RefusesEachKindOfBrokenImageWithItsOwnLine)
{
    bytes good = file_bytes(fixture("three.img"));
    // The sizes and messages below are written for a fixture of this length: 64 bytes of header
    // and 38 of data.
    ASSERT_EQ(good.size(), 102u);
    bytes bad_magic = good;
    // The header CRC is now wrong too, but the magic number is tested first, so only its message
    // is expected.
    bad_magic[0] ^= 1;
    bytes bad_hcrc = good;
    bad_hcrc[IMG_OFF_HCRC] ^= 1;
    bytes bad_dcrc = good;
    // Changes only the data, so the header CRC still holds and the check gets as far as the data
    // CRC.
    bad_dcrc.back() ^= 1;
    // Each case passes all checks before the one it is meant for. In the table without a 0 word
    // all three words count as sizes: 4 + (4 + 4) + (4 + 0x61626364) + (4 + 0x65666768) =
    // 3335047904.
    struct {
        const char *name;
        bytes image;
        uint64_t size;  // bytes offered to the check
        const char *text;
    } cases[] = {
        {"shorter than a header", good, 10, "Sorry, flash size(10) is smaller then the header (64)!\n"},
        {"no magic", bad_magic, 102, "no magic number; image not found!\n"},
        {"header CRC", bad_hcrc, 102, "header crc bad; image not found!\n"},
        {"cut short", good, 101, "Sorry, flash size(101) is smaller then image size(102)!\n"},
        {"data CRC", bad_dcrc, 102, "data crc bad; image not found!\n"},
        // A kernel image's first data word is not a table that fits.
        {"single-file image", file_bytes(fixture("single.img")), 71,
         "header data size (7) doesn't match calculated size (1801810550)?\n"},
        // Without its 0 word the walk would run past the data.
        {"table without its 0 word", build_image(IMG_TYPE_MULTI, words({4, 0x61626364, 0x65666768})), 76,
         "header data size (12) doesn't match calculated size (3335047904)?\n"},
        // 4 + 4 + 0x80000000 + 4 + 0x80000000 is 12 in 32 bits.
        {"table sum wrapping to the data size",
         build_image(IMG_TYPE_MULTI, words({0x80000000u, 0x80000000u, 0})), 76,
         "header data size (12) doesn't match calculated size (4294967308)?\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_image(&quiet, c.image.data(), c.size), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    }
    // The unbroken image must pass in silence, which shows that the refusals above come from the
    // changes made.
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_image(&quiet, good.data(), good.size()), 102u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- the program --------------------------------------------------------------

struct run_result {
    int status;
    std::string out;
    std::string err;
};

// Runs the program through the shell and collects its status and both outputs. Arguments are
// wrapped in single quotes, so they must not contain one. Each call overwrites the output files of
// the one before it.
run_result imgpeek(const std::vector<std::string> &args, const testtool::scratch_dir &dir)
{
    std::string cmd = IMGPEEK_PATH;
    for (const auto &a : args)
        cmd += " '" + a + "'";
    cmd += " >" + (dir / "stdout") + " 2>" + (dir / "stderr");
    int rc = system(cmd.c_str());
    run_result r;
    // -1 stands for a run that did not exit normally, which no expected status equals.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    bytes o = file_bytes(dir / "stdout");
    bytes e = file_bytes(dir / "stderr");
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

// Gives every test its own copy of the fixture, because deletes rewrite the image in place.
class Imgpeek : public testing::Test {
protected:
    void SetUp() override
    {
        image = dir / "three.img";
        std::filesystem::copy_file(fixture("three.img"), image);
    }
    testtool::scratch_dir dir;
    std::string image;
};

TEST_F(Imgpeek, TestsExtractsAndNamesAThreeMemberImage)
{
    run_result r = imgpeek({"-t", image}, dir);
    EXPECT_EQ(r.status, 0) << r.err;

    r = imgpeek({"-N", image}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "three-members\n");

    // Member 0 is 6 bytes followed by 2 of padding; the exact comparison shows that the padding is
    // not written.
    r = imgpeek({"-i", "0", image, "-"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "alpha\n");

    r = imgpeek({"-a", image, dir / "whole"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(dir / "whole"), file_bytes(image));

    // Numbers start at 0, so 3 is one past the last. The lookup fails before the output is opened,
    // so no file appears.
    r = imgpeek({"-i", "3", image, dir / "none"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No such image 3 (max 2)!\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "none")) << "a failed run removes the file it made";
}

// Compares each member with what dumpimage extracts from the same image; skipped where that tool
// is not installed.
TEST_F(Imgpeek, MembersEqualThoseOfDumpimage)
{
    if (!testtool::have("dumpimage"))
        GTEST_SKIP() << "no dumpimage";
    for (const char *n : {"0", "1", "2"}) {
        SCOPED_TRACE(n);
        std::string ours = dir / (std::string("ours") + n);
        std::string theirs = dir / (std::string("theirs") + n);
        ASSERT_EQ(imgpeek({"-i", n, image, ours}, dir).status, 0);
        ASSERT_EQ(testtool::run({"dumpimage", "-T", "multi", "-p", n, "-o", theirs, image}), 0);
        EXPECT_EQ(file_bytes(ours), file_bytes(theirs));
    }
}

TEST_F(Imgpeek, DeletesAMemberInPlaceLeavingAnImageMkimageReads)
{
    // The member is written out and removed in one run. The next line expects its 9 bytes without
    // the padding.
    ASSERT_EQ(imgpeek({"-d", "-i", "1", image, dir / "member1"}, dir).status, 0);
    EXPECT_EQ(file_bytes(dir / "member1"), bytes({'b', 'r', 'a', 'v', 'o', '-', '2', '2', '\n'}));
    // Shorter by member 1 padded (12) and its table word.
    bytes after = file_bytes(image);
    // Member 1 has 9 bytes, which take 12 with padding; with its table word the file shrinks by
    // 16, from 102 to 86.
    EXPECT_EQ(after.size(), 102u - 12 - 4);
    EXPECT_EQ(check_image(&quiet, after.data(), after.size()), after.size());
    // An outside reader confirms the new table: sizes 6 and 2 remain, and there is no third entry.
    if (testtool::have("mkimage")) {
        std::string listing = testtool::capture({"mkimage", "-l", image});
        EXPECT_NE(listing.find("Image 0: 6 Bytes"), std::string::npos) << listing;
        EXPECT_NE(listing.find("Image 1: 2 Bytes"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("Image 2"), std::string::npos) << listing;
    }
    // The former member 2 has moved up to number 1 with its content intact.
    ASSERT_EQ(imgpeek({"-i", "1", image, "-"}, dir).out, "c3");
}

TEST_F(Imgpeek, DeletingTheLastMemberCountsTheNewLastUnpadded)
{
    // No output name is given, so the member is removed without being saved.
    ASSERT_EQ(imgpeek({"-d", "-i", "2", image}, dir).status, 0);
    bytes after = file_bytes(image);
    // Table of 2 + terminator, "alpha\n" padded to 8, then 9 bytes unpadded.
    EXPECT_EQ(get_be32(&after[IMG_OFF_SIZE]), 12u + 8 + 9);
    EXPECT_EQ(after.size(), 64u + 29);
    EXPECT_EQ(check_image(&quiet, after.data(), after.size()), after.size());
    // Each delete renumbers the rest, so removing number 0 twice takes the two members that are
    // left.
    ASSERT_EQ(imgpeek({"-d", "-i", "0", image}, dir).status, 0);
    ASSERT_EQ(imgpeek({"-d", "-i", "0", image}, dir).status, 0);
    after = file_bytes(image);
    EXPECT_EQ(get_be32(&after[IMG_OFF_SIZE]), 4u) << "an empty table is only its 0 word";
    // An image with no members still passes the check: its data is one 0 word, and the calculated
    // size is 4 as well.
    EXPECT_EQ(imgpeek({"-t", image}, dir).status, 0);
}

TEST_F(Imgpeek, LeavesAnExistingOutputAsItWas)
{
    std::string existing = dir / "existing";
    write_bytes(existing, {'k', 'e', 'e', 'p'});
    // The output is opened with O_EXCL, so the run fails at the open and neither writes to the
    // file nor removes it.
    run_result r = imgpeek({"-i", "0", image, existing}, dir);
    EXPECT_EQ(r.status, 1);
    // Only the start is compared, because perror adds the system's own error text after it.
    EXPECT_EQ(r.err.rfind("opening output file", 0), 0u) << r.err;
    EXPECT_EQ(file_bytes(existing), bytes({'k', 'e', 'e', 'p'}));
}

// The output is made, then writing it fails (a file size limit of 0): the
// run fails and removes the file it made.
TEST_F(Imgpeek, AFailedWriteRemovesTheOutputItMade)
{
    std::string out = dir / "member0";
    // SIGXFSZ ignored: the write fails with EFBIG instead of ending the run.
    std::string cmd = "trap '' XFSZ; ulimit -f 0; exec " IMGPEEK_PATH " -i 0 '" + image + "' '" + out + "' 2>&1";
    // The ignored signal carries over into the program, and exec puts it in the shell's place, so
    // pclose returns the program's own status. Standard error is joined to the pipe so that the
    // message can be read.
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string err;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        err.append(buf, n);
    int rc = pclose(p);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc << " " << err;
    // The limit already stops the ftruncate that sets the new file's length, before any data is
    // written.
    EXPECT_EQ(err.rfind("truncate(file)", 0), 0u) << err;
    EXPECT_FALSE(std::filesystem::exists(out)) << "a failed write removes the file it made";
}

TEST_F(Imgpeek, RefusesBrokenTablesWithoutReadingPastThem)
{
    struct {
        const char *name;
        bytes image;
    } cases[] = {
        {"no 0 word", build_image(IMG_TYPE_MULTI, words({4, 0x61626364, 0x65666768}))},
        {"wrapping sum", build_image(IMG_TYPE_MULTI, words({0x80000000u, 0x80000000u, 0}))},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "broken.img";
        write_bytes(path, c.image);
        // Asks for a delete, the mode that would change the input, to show that the check refuses
        // the image before anything is written.
        run_result r = imgpeek({"-d", "-i", "1", path, dir / "out"}, dir);
        EXPECT_EQ(r.status, 1);
        // These are the texts that sanitizer builds print when they catch a bad access; in other
        // builds the two lines simply hold.
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(file_bytes(path), c.image) << "the input is left alone";
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

// The names need not exist, because the argument count is checked before any file is opened.
TEST_F(Imgpeek, ChecksTheArgumentCountForEachMode)
{
    const std::string usage = "Usage: " IMGPEEK_PATH " -a <from> <output>\n";
    struct {
        const char *name;
        std::vector<std::string> args;
        const char *first_text;  // what comes before the usage
    } cases[] = {
        {"delete with three names", {"-d", "-i", "0", "x", "y", "z"}, "Too many arguments!\n"},
        {"test with an output", {"-t", "x", "y"}, "Test-only does not take an output file."},
        {"extract without an output", {"-i", "0", "x"}, "Extract requies an output file."},
        {"unknown option", {"-q", "x", "y"}, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = imgpeek(c.args, dir);
        EXPECT_EQ(r.status, 1);
        std::string err = r.err;
        // getopt's own complaint comes first for an unknown option.
        if (!*c.first_text)
            err = err.substr(err.find("Usage:"));
        // Compares only the expected message and the first usage line; the rest of the usage text
        // is left out.
        EXPECT_EQ(err.substr(0, strlen(c.first_text) + usage.size()), c.first_text + usage);
    }
}

}  // namespace
