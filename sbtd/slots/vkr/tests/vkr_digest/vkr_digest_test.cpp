// The download's digest is libcrypto's MD5: the RFC 1321 vectors, and the
// start's checksum against md5sum of the member as a file of its own.
#include "sbtd/slots/vkr/tests/vkr_dnload/dnload_fixture.h"

#include "libhearth/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace vkr_dnload_test;

// Checks the download's MD5 from two sides. Fixed strings, hashed whole and in pieces, must give
// known digests, and the checksum object of a start transaction must match what the md5sum program
// prints for the same bytes. The helper here renders raw digest bytes as two lowercase digits
// each, the form md5sum prints, so both sides compare as text.
std::string hex(const uint8_t *b, size_t n)
{
    std::string out;
    // Room for two digits and the terminator.
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", b[i]);
        out += two;
    }
    return out;
}

TEST(VkrDigest, Rfc1321Vectors)
{
    EXPECT_EQ(md5_is_real(), 1);
    struct vector {
        std::string text, digest;
    };
    for (const vector &v : std::vector<vector>{
             {"", "d41d8cd98f00b204e9800998ecf8427e"},
             {"abc", "900150983cd24fb0d6963f7d28e17f72"},
             {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
             {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
              "57edf4a22be3c955ac49da2e2107b67a"}}) {
        uint8_t d[MD5_DIGEST_BYTES];
        ASSERT_EQ(md5_bytes(v.text.data(), v.text.size(), d), 0);
        EXPECT_EQ(hex(d, sizeof d), v.digest) << v.text;
    }
    // In pieces, as the member is read.
    md5_ctx *c = md5_begin();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(md5_update(c, "a", 1), 0);
    EXPECT_EQ(md5_update(c, "bc", 2), 0);
    uint8_t d[MD5_DIGEST_BYTES];
    ASSERT_EQ(md5_finish(c, d), 0);
    // "a" and then "bc" must give the digest of "abc" above.
    EXPECT_EQ(hex(d, sizeof d), "900150983cd24fb0d6963f7d28e17f72");
}

class VkrDigestStart : public DnloadFixture {};

TEST_F(VkrDigestStart, ChecksumIsMd5sumOfTheMember)
{
    // Larger than one 50000-byte read of the digest.
    bytes member = firmware(123457);
    // package() puts a manifest before the member, so a digest over the whole package would not
    // match. 123457 bytes take three reads: 50000, 50000 and 23457.
    ASSERT_EQ(loader(LOADER_CMD_DNLOAD, package("vkr.bin", member)), 0);
    std::vector<sim_vkr_transaction> sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    const sim_vkr_item *cksum = object_of(sent[0], cDnldCksum);
    ASSERT_NE(cksum, nullptr);
    ASSERT_EQ(cksum->value.size(), 16u);

    std::string path = dir + "/member.bin";
    pkg::write(path, member);
    std::string command = "md5sum " + path;
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    // md5sum prints the path after its 32 digits, so the rest is cut off.
    EXPECT_EQ(hex(cksum->value.data(), 16), std::string(line).substr(0, 32));
    EXPECT_EQ(object_of(sent[0], cDnldSize)->number(), 123457u);
}

}  // namespace
