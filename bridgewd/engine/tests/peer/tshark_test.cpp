// A second reading of the frames: every kind of BPDU the engine sends,
// with a distinct value in each field, decoded by tshark.
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/transmit.h"

#include "libhearth/byteorder.h"

#include "stub_bridge.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It hands tshark the environment of the test.
extern char **environ;

namespace {

constexpr uint32_t PCAP_MAGIC = 0xa1b2c3d4;
constexpr uint32_t PCAP_LINKTYPE_ETHERNET = 1;

// Writes a classic capture file: a 24-byte header, then a 16-byte record header before each frame.
// Readers learn the byte order from the magic number, so every field has to be big-endian like it.
// Bytes 8 to 15 of the header stay zero.
void pcap_write(const std::string &path, const std::vector<stub_bridge::frame> &frames)
{
    std::vector<uint8_t> out(24);
    put_be32(&out[0], PCAP_MAGIC);
    put_be16(&out[4], 2);
    put_be16(&out[6], 4);
    put_be32(&out[16], 65535);
    put_be32(&out[20], PCAP_LINKTYPE_ETHERNET);
    uint32_t second = 1;
    for (const auto &f : frames) {
        uint8_t rec[16] = {};
        // Made-up times of 1, 2, 3 seconds keep the file the same from run to run.
        put_be32(rec, second++);
        // Captured and original length. They must equal the bytes appended below, or the reader
        // looks for the next record in the wrong place.
        put_be32(rec + 8, STP_FRAME_SIZE);
        put_be32(rec + 12, STP_FRAME_SIZE);
        out.insert(out.end(), rec, rec + sizeof rec);
        out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    }
    // The temporary stream closes at the end of the statement, so the file is complete before
    // tshark opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(out.data()),
                                                static_cast<std::streamsize>(out.size()));
}

// Runs tshark with the arguments: its standard output, or a failure text.
std::string tshark(const std::vector<std::string> &args, const std::string &out_path)
{
    std::vector<char *> argv;
    std::string prog = "tshark";
    argv.push_back(prog.data());
    // The argument array wants writable strings, and args is const. argv points into this copy,
    // which must not be resized before the spawn.
    std::vector<std::string> copy = args;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to a file, not a pipe, so the child cannot block on a full pipe while waitpid
    // waits for it.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "tshark", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The failure texts are never empty. The expert check expects an empty string, so a tshark
    // that did not run cannot pass for one that found no faults.
    if (rc != 0)
        return "<tshark did not start>";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<tshark failed>";
    std::stringstream text;
    // An empty file sets the fail bit of text, but str() still returns the empty string.
    text << std::ifstream(out_path).rdbuf();
    return text.str();
}

// Prepares an instance whose BPDU fields are set by hand through the debug calls, and a scratch
// directory for the capture and tshark's output. A test sets fields and flags, sends, and then
// reads the frames the stub bridge collected.
class Peer : public stub_fixture {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = testing::TempDir() + "stpengine-peer-" + std::to_string(getpid());
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        s = bridge.make_instance(0, "DSTi", {1, 2});
        ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
        STP_stpm_start(s);
        ASSERT_EQ(STP_stpm_enable(s, STP_TEST), STP_OK);
        stp_bmp_set(&one, 1);
        bridge.frames.clear();  // what the start sent
    }

    void TearDown() override
    {
        // Each file a test creates has to be listed here, since rmdir fails on a directory that is
        // not empty. After a skipped test the unlinks find nothing, which does no harm.
        for (const char *f : {"/bpdus.pcap", "/fields.txt", "/expert.txt"})
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }

    // times holds message age, max age, hello and forward delay in this order, which is not the
    // order of stp_times.
    void set_fields(const bridge_id &root, const bridge_id &design, uint32_t cost, uint16_t port,
                    const uint16_t times[4], uint32_t role)
    {
        STP_stpm_dbg_stt_set_brid(s, 0, &root, &one);
        STP_stpm_dbg_stt_set_brid(s, 1, &design, &one);
        STP_stpm_dbg_stt_set_rpc(s, cost, &one);
        STP_stpm_dbg_stt_set_port_id(s, port, &one);
        STP_stpm_dbg_stt_set_message_age(s, times[0], &one);
        STP_stpm_dbg_stt_set_max_age(s, times[1], &one);
        STP_stpm_dbg_stt_set_hellot(s, times[2], &one);
        STP_stpm_dbg_stt_set_fd(s, times[3], &one);
        STP_stpm_dbg_stt_set_role(s, role, &one);
    }

    void set_flags(uint8_t flags)
    {
        // Writes the cleared bits too, so nothing of the previous frame's flags remains. The role
        // bits are left to set_fields.
        for (uint8_t bit : {TOPOLOGY_CHANGE_BIT, PROPOSAL_BIT, LEARN_BIT, FORWARD_BIT,
                            AGREEMENT_BIT, TOPOLOGY_CHANGE_ACK_BIT})
            STP_stpm_dbg_stt_set_bit(s, (flags & bit) ? 1 : 0, bit, &one);
    }

    std::string dir;
    stpm *s = nullptr;
    port_bitmap one{};
};

TEST_F(Peer, TsharkDecodesEveryFieldAsSet)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/install-deps.sh)";

    const uint16_t rstp_times[4] = {3, 21, 4, 17};
    // The low 12 bits of a bridge priority are decoded apart: 0x7005 is expected as 28672 and 5,
    // 0x9003 as 36864 and 3.
    set_fields({0x7005, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50}},
               {0x9003, {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}}, 123456, 0x8a07, rstp_times,
               RSTP_PORT_ROLE_ALTBACK);
    // 0x01 + 0x02 + 0x10 + 0x40 and the alternate role's 0x04 make the expected 0x57.
    set_flags(TOPOLOGY_CHANGE_BIT | PROPOSAL_BIT | LEARN_BIT | AGREEMENT_BIT);
    stub_find_port(s, 1)->tx_rstp_bpdu_cnt = 77;  // the sequence byte
    STP_stpm_dbg_sttx(s, 0, &one);

    const uint16_t cfg_times[4] = {1, 18, 3, 11};
    set_fields({0x6002, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}},
               {0xa004, {0x02, 0x11, 0x12, 0x13, 0x14, 0x15}}, 65537, 0x4103, cfg_times,
               RSTP_PORT_ROLE_DESGN);
    // Expected as 0x81: the designated role set above must not show in a configuration BPDU.
    set_flags(TOPOLOGY_CHANGE_BIT | TOPOLOGY_CHANGE_ACK_BIT);
    // Kind 2 gives the configuration BPDU and kind 1 the TCN; the rows below expect them in this
    // order.
    STP_stpm_dbg_sttx(s, 2, &one);
    STP_stpm_dbg_sttx(s, 1, &one);
    ASSERT_EQ(bridge.frames.size(), 3u);

    const std::string pcap = dir + "/bpdus.pcap";
    pcap_write(pcap, bridge.frames);
    std::vector<std::string> args = {"-r", pcap, "-T", "fields", "-E", "separator=|"};
    // The order of the names is the order of the columns below. A field a frame lacks leaves its
    // column empty, as in most of the TCN row.
    for (const char *f : {"eth.dst", "eth.src", "eth.len", "llc.dsap", "stp.protocol",
                          "stp.version", "stp.type", "stp.flags", "stp.root.prio", "stp.root.ext",
                          "stp.root.hw", "stp.root.cost", "stp.bridge.prio", "stp.bridge.ext",
                          "stp.bridge.hw", "stp.port", "stp.msg_age", "stp.max_age", "stp.hello",
                          "stp.forward", "stp.version_1_length", "eth.trailer"}) {
        args.push_back("-e");
        args.push_back(f);
    }
    std::string fields = tshark(args, dir + "/fields.txt");
    // The lengths 39, 38 and 7 are the 3 LLC bytes plus BPDUs of 36, 35 and 4 bytes. The 4d in the
    // trailer is the 77 set above.
    EXPECT_EQ(fields,
              "01:80:c2:00:00:00|02:00:00:01:00:01|39|0x42|0x0000|2|0x02|0x57|28672|5|"
              "00:10:20:30:40:50|123456|36864|3|02:aa:bb:cc:dd:ee|0x8a07|3|21|4|17|0|"
              "4d000000000000\n"  // the sequence byte; tshark takes the last 4 for a checksum
              "01:80:c2:00:00:00|02:00:00:01:00:01|38|0x42|0x0000|0|0x00|0x81|24576|2|"
              "00:01:02:03:04:05|65537|40960|4|02:11:12:13:14:15|0x4103|1|18|3|11||\n"
              "01:80:c2:00:00:00|02:00:00:01:00:01|7|0x42|0x0000|0|0x80|||||||||||||||\n");

    const char *faults = "_ws.malformed || _ws.expert.severity >= 0x00600000";  // warnings up
    std::string expert = tshark({"-r", pcap, "-Y", faults}, dir + "/expert.txt");
    EXPECT_EQ(expert, "") << "no malformed frame, no warning or error";
}

}  // namespace
