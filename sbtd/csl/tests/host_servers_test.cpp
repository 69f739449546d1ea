// The NTP and remote-AAA server lists and their host files, in simulation:
// the files land in a working directory of the test's own and no host
// script runs.  Server rows reach the hooks through the store's commit path
// as a client's sets do; the switches of the card-only table are called
// directly.
#include "libhearth/hearth.h"
#include "libhearth/misc.h"
#include "libtagtree/location.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/host_servers.h"
#include "tempdir.h"
#include "testlog.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t TAG_AAA_SERVER_ADDR = 806;
constexpr uint32_t TAG_AAA_SERVER_PORT = 807;
constexpr uint32_t TAG_AAA_SERVER_SECRET = 808;
constexpr uint32_t TAG_AAA_SERVER_SERVICE = 811;

constexpr uint32_t ADDR_10_0_0_1 = 0x0a000001;
constexpr uint32_t ADDR_10_0_0_2 = 0x0a000002;
constexpr uint32_t ADDR_10_0_0_3 = 0x0a000003;
constexpr uint32_t ADDR_10_0_0_4 = 0x0a000004;

std::string file_text(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> file_lines(const char *path)
{
    std::vector<std::string> lines;
    std::istringstream in(file_text(path));
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

location server_row_loc(uint32_t table, uint32_t index)
{
    location loc;
    loc_init(&loc, table);
    loc.idx[0] = index;
    loc_s_update(&loc);
    return loc;
}

class HostServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        csl_init();
        host_servers_reset();
        remote_aaa_set_loopback_secret(nullptr);
        testlog::clear();
    }

    void TearDown() override
    {
        sbfree(&message);
        csl_fini();
        host_servers_reset();
    }

    // A switch of the card-only table, as the store hands it over.
    int switch_hook(uint32_t tag, int32_t value)
    {
        csl_entry ent;
        csl_entry_init(&ent, tag);
        ent.v.d.i32 = value;
        location sys = system_location;
        int r = tag == TAG_NTP_ENABLE ? sys_ntp_client_hook(&sys, &ent, "", nullptr, &message)
                                      : sys_remote_aaa_client_hook(&sys, &ent, "", nullptr, &message);
        return r;
    }

    int ntp_server(uint32_t address, int32_t status)
    {
        location loc = server_row_loc(37, address);
        return csl_integer_set(&loc, TAG_NTP_SERVER_STATUS, status, SET_OP_COMMIT, &message);
    }

    struct aaa_row {
        uint32_t index;
        uint32_t port = 0;
        std::string secret = "s3cret";
        std::string service = "ppp";
    };

    int aaa_server(const aaa_row &row)
    {
        location loc = server_row_loc(38, row.index);
        int r = csl_integer_set(&loc, TAG_AAA_SERVER_ADDR, 0x0a000009, SET_OP_COMMIT, &message);
        if (r == 0 && row.port)
            r = csl_integer_set(&loc, TAG_AAA_SERVER_PORT, static_cast<int32_t>(row.port), SET_OP_COMMIT, &message);
        if (r == 0)
            r = csl_string_set(&loc, TAG_AAA_SERVER_SECRET, row.secret.c_str(),
                               static_cast<int32_t>(row.secret.size()), SET_OP_COMMIT, &message);
        if (r == 0)
            r = csl_string_set(&loc, TAG_AAA_SERVER_SERVICE, row.service.c_str(),
                               static_cast<int32_t>(row.service.size()), SET_OP_COMMIT, &message);
        if (r == 0)
            r = csl_integer_set(&loc, TAG_AAA_SERVER_STATUS, 2, SET_OP_COMMIT, &message);
        return r;
    }

    testsupport::in_temp_dir dir;
    sbuf message;
};

TEST_F(HostServers, DisabledNtpWritesOnlyTheFixedLines)
{
    ASSERT_EQ(0, ntp_server(ADDR_10_0_0_1, 2));
    const std::vector<std::string> fixed = {
        "# DO NOT EDIT BY HAND",
        "driftfile /config/ntp.drift",
        "keys /config/ntp.keys",
        "trustedkey 1",
        "requestkey 1",
        "restrict default kod notrap nomodify nopeer noquery",
        "restrict 127.0.0.1",
        "#server\tXXX.XXX.XXX.XXX\t# Index",
    };
    EXPECT_EQ(fixed, file_lines("ntp.conf"));
    EXPECT_EQ(2, ntpserver_count());  // the first server brings two rows
}

TEST_F(HostServers, NtpServersFillFreedRowsThenDoubleTheTable)
{
    EXPECT_EQ(0, switch_hook(TAG_NTP_ENABLE, 3));
    EXPECT_TRUE(testlog::contains("NTP enable\n"));
    EXPECT_TRUE(testlog::contains("Simulation: Ignoring /etc/config/ntpdate-kick"));
    ASSERT_EQ(0, ntp_server(ADDR_10_0_0_1, 2));
    ASSERT_EQ(0, ntp_server(ADDR_10_0_0_2, 2));
    std::vector<std::string> lines = file_lines("ntp.conf");
    ASSERT_EQ(10u, lines.size());
    EXPECT_EQ("server\t       10.0.0.1\t# 0", lines[8]);
    EXPECT_EQ("server\t       10.0.0.2\t# 1", lines[9]);

    ASSERT_EQ(0, ntp_server(ADDR_10_0_0_1, 1));
    EXPECT_TRUE(testlog::contains("NTP server del 10.0.0.1\n"));
    lines = file_lines("ntp.conf");
    EXPECT_EQ("#server\t        0.0.0.0\t# 0", lines[8]);
    ASSERT_EQ(0, ntp_server(ADDR_10_0_0_3, 2));
    EXPECT_EQ("server\t       10.0.0.3\t# 0", file_lines("ntp.conf")[8]);

    // A listed address keeps its row; a new one with no free row doubles.
    ASSERT_EQ(0, ntp_server(ADDR_10_0_0_2, 2));
    EXPECT_EQ(2, ntpserver_count());
    ASSERT_EQ(0, ntp_server(ADDR_10_0_0_4, 2));
    EXPECT_EQ(4, ntpserver_count());
    EXPECT_EQ(ADDR_10_0_0_4, ntpserver_get_row(2)->address);
    EXPECT_EQ(NTP_STATUS_ACTIVE, ntpserver_get_row(2)->status);
    EXPECT_EQ(nullptr, ntpserver_get_row(-1));
    EXPECT_EQ(nullptr, ntpserver_get_row(4));

    EXPECT_EQ(0, switch_hook(TAG_NTP_ENABLE, 2));
    EXPECT_EQ(8u, file_lines("ntp.conf").size());
}

TEST_F(HostServers, AaaFilesUseTheProtocolsDefaultPortAndScrambleTheSecret)
{
    ASSERT_EQ(0, aaa_server({.index = 1}));
    char *scrambled = scramble("s3cret");
    std::vector<std::string> lines = file_lines("radius.server");
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("#PAM-1.0 -- RADIUS configuration", lines[0]);
    EXPECT_EQ("# DO NOT EDIT BY HAND", lines[1]);
    EXPECT_EQ("# ipaddr[:port]\tsecret\ttimeout\tretries\t# idx", lines[2]);
    EXPECT_EQ(std::string("10.0.0.9:1812\t") + scrambled + "\t5\t3\t# 1", lines[3]);
    EXPECT_EQ(std::string::npos, file_text("radius.server").find("s3cret"));
    EXPECT_FALSE(testlog::contains("s3cret"));

    EXPECT_EQ(0, switch_hook(TAG_AAA_PROTOCOL, 2));
    // RADIUS off for auth and acct, then both for TACACS+.
    EXPECT_EQ(4, testlog::count("Simulation: Ignoring /etc/config/update-pam"));
    lines = file_lines("tacacs.server");
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("#PAM-1.0 -- TACACS+ ASCII configuration", lines[0]);
    EXPECT_EQ(std::string("10.0.0.9:49\t") + scrambled + "\t5\t3\tppp\tlcp\t15\t1\t0\t# 1", lines[3]);
    free(scrambled);

    // The protocol already in use runs nothing and writes nothing.
    testlog::clear();
    unlink("tacacs.server");
    EXPECT_EQ(0, switch_hook(TAG_AAA_PROTOCOL, 2));
    EXPECT_EQ(0, testlog::count("Simulation: Ignoring"));
    EXPECT_EQ("", file_text("tacacs.server"));

    ASSERT_EQ(0, aaa_server({.index = 3, .port = 1645}));
    EXPECT_EQ(3, remote_aaa_server_count());
    EXPECT_EQ(AAA_STATUS_INVALID, remote_aaa_server_get_row(1)->status);
    EXPECT_EQ(2u, remote_aaa_server_get_row(1)->index);
    lines = file_lines("tacacs.server");
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(0u, lines[4].find("#0.0.0.0:49\t"));
    EXPECT_EQ(0u, lines[5].find("10.0.0.9:1645\t"));
}

TEST_F(HostServers, NoServerRowsGiveTheLoopbackLineInAPrivateFile)
{
    EXPECT_EQ(0, dump_remote_config(AAA_PROTOCOL_RADIUS));
    EXPECT_EQ("127.0.0.1\tplover\t0\t0\t# lo", file_lines("radius.server").back());
    struct stat st = {};
    ASSERT_EQ(0, stat("radius.server", &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    remote_aaa_set_loopback_secret("local-peer");
    EXPECT_EQ(0, dump_remote_config(AAA_PROTOCOL_TACACS_PAP));
    EXPECT_EQ("#PAM-1.0 -- TACACS+ PAP configuration", file_lines("tacacs.server")[0]);
    EXPECT_EQ("127.0.0.1\tlocal-peer\t0\t0\t# lo", file_lines("tacacs.server").back());
    EXPECT_EQ(-1, dump_remote_config(4));
}

TEST_F(HostServers, RowsThatWouldBreakTheFileAreRefused)
{
    ASSERT_EQ(0, aaa_server({.index = 1}));
    const std::string before = file_text("radius.server");
    struct Case {
        const char *name;
        aaa_row row;
        const char *said;
    };
    const Case cases[] = {
        {"secret byte 0x89", {.index = 2, .secret = "ab\x89"}, "the secret may hold only ASCII characters"},
        {"tab in the service", {.index = 2, .service = "p\tp"}, "may not hold control characters"},
        {"index 0", {.index = 0}, "remote AAA server index 0 is not within 1-5"},
        {"index 6", {.index = 6}, "remote AAA server index 6 is not within 1-5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sbfree(&message);
        EXPECT_EQ(CSL_REFUSED, aaa_server(c.row));
        EXPECT_NE(nullptr, message.buf ? strstr(message.buf, c.said) : nullptr) << (message.buf ? message.buf : "");
        EXPECT_EQ(before, file_text("radius.server"));
        EXPECT_EQ(1, remote_aaa_server_count());
        location loc = server_row_loc(38, c.row.index);
        EXPECT_EQ(nullptr, csl_find_loc(&loc));  // the refused row is not kept
    }
}

TEST_F(HostServers, AFailedRenameIsReportedAndLeavesNoTemporaryFile)
{
    // A folder where the file should be: rename cannot replace it.
    ASSERT_EQ(0, mkdir("radius.server", 0700));
    EXPECT_EQ(-1, dump_remote_config(AAA_PROTOCOL_RADIUS));
    EXPECT_TRUE(testlog::contains("dump_remote_config: can't rename './radius.server."));
    EXPECT_EQ(CSL_REFUSED, aaa_server({.index = 1}));
    ASSERT_EQ(0, mkdir("ntp.conf", 0700));
    EXPECT_EQ(0, ntp_server(ADDR_10_0_0_1, 2));  // the NTP hook keeps 0
    EXPECT_TRUE(testlog::contains("dump_ntp_config: can't rename './ntp.conf."));
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator("."))
        files += e.is_regular_file();
    EXPECT_EQ(0, files);
}

}  // namespace
