// "net-test" in a network namespace of its own: "eth0" faces the simulated
// switch, whose ports p1-p4 are veth pairs with the card's sides c1-c4, and
// a small card emulator carries frames between c1, c4 and c3 as a learning
// switch would.  The ping is a stub script; the clock is stepped by hand.
#include "rigsh/net-test.h"

#include "bridgewd/bridgewd/tests/ns/sim_netns.h"
#include "libhearth/rawsock.h"
#include "rigsh/rigsh.h"
#include "sbtd/slots/nm/kendin.h"
#include "sbtd/slots/nm/nm_kendin.h"
#include "simhw/simswitch.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <readline/readline.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Runs the whole net-test command against a simulated switch and an emulated card, in a namespace
// built from these links. run_bench starts the switch, the emulator and the caller's setup in that
// order, redirects input and output, and runs the command on one thread while its own thread steps
// the manual clock. The emulator relays on a third thread and alters frames as its knobs say.
// Everything worth checking comes back in a bench_run, whose text and switch records the tests
// search.
const std::vector<std::string> NET_BENCH = simns::switch_links({"c1", "c2", "c3", "c4"}, {"c1", "c2", "c3", "c4"});

using net_frame = std::vector<uint8_t>;

// Longer than a quiet pause of the bench would wait: the clock waits for
// the frames themselves.
constexpr auto CARD_HOLD = std::chrono::milliseconds(300);

// What the emulator does to the test frame of one sender and sequence;
// HOLD keeps every test frame of the sender back for CARD_HOLD.
struct card_knob {
    // DROP, DUPLICATE and CHANGE each act once, on the first frame that matches both sender and
    // sequence; HOLD is never used up.
    enum { DROP, DUPLICATE, CHANGE, HOLD } action;
    uint8_t sender;  // last byte of the source address: the front port
    uint32_t seq;
    // Called for CHANGE alone, which must set it, since calling an empty std::function throws. The
    // other actions leave it null.
    std::function<void(net_frame &)> change;
};

// A learning switch on three packet sockets. After construction the sockets and knobs belong to
// the relay thread; only the two atomics are shared with the thread that owns the object.
class card_emulator {
public:
    explicit card_emulator(std::vector<card_knob> knobs) : knobs_(std::move(knobs))
    {
        // The position in this list becomes the port index used by forward() and learned_. Front
        // port 2 is cabled to switch port 1 and front port 3 to switch port 4, hence the order.
        for (const char *name : {"c1", "c4", "c3"}) {
            int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
            sockaddr_ll sll = {};
            sll.sll_family = AF_PACKET;
            sll.sll_protocol = htons(ETH_P_ALL);
            sll.sll_ifindex = static_cast<int>(if_nametoindex(name));
            // Binding narrows the socket to one interface; unbound it would receive from all of
            // them and the port index would mean nothing.
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) == 0)
                fds_.push_back(fd);
            else if (fd >= 0)
                close(fd);
        }
        // The thread starts last, when fds_ no longer changes, so relay() can read it without a
        // lock. With a socket missing no thread runs and ok() is false.
        if (fds_.size() == 3)
            thread_ = std::thread([this] { relay(); });
    }
    ~card_emulator()
    {
        // The order matters: relay() sees the flag after a poll of at most 10 ms, and the sockets
        // may be closed only after it has ended. Frames still held are discarded.
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        for (int fd : fds_)
            close(fd);
    }
    bool ok() const { return fds_.size() == 3; }
    int test_frames() const { return test_frames_.load(); }

private:
    std::vector<int> fds_;
    std::vector<card_knob> knobs_;
    // Runs parallel to knobs_, one flag for each knob, so it has room for eight knobs.
    std::vector<bool> used_ = std::vector<bool>(8, false);
    // Source address to the index of the port it last came in on; a later frame from another port
    // overwrites the entry.
    std::map<std::vector<uint8_t>, size_t> learned_;
    std::atomic<bool> running_{true};
    // Counted on arrival, before the knobs act: a dropped frame counts, and a duplicated one
    // counts once.
    std::atomic<int> test_frames_{0};
    std::thread thread_;
    struct held_frame {
        std::chrono::steady_clock::time_point due;
        size_t from;
        net_frame frame;
    };
    // Each entry waits the same CARD_HOLD and is appended on arrival, so the due times never
    // decrease and looking at the front is enough.
    std::deque<held_frame> held_;

    // A known destination gets the frame on its own port, an unknown one on every port but the
    // source. If the destination was learned on the port the frame came from, it goes nowhere. The
    // frame must hold at least the six address bytes.
    void forward(size_t from, const net_frame &f)
    {
        std::vector<uint8_t> dst(f.begin(), f.begin() + 6);
        auto where = learned_.find(dst);
        for (size_t i = 0; i < fds_.size(); i++)
            if (i != from && (where == learned_.end() || where->second == i))
                (void)!send(fds_[i], f.data(), f.size(), 0);
    }

    void relay()
    {
        std::vector<pollfd> p;
        for (int fd : fds_)
            p.push_back({fd, POLLIN, 0});
        uint8_t buf[2048];
        while (running_) {
            // Overdue frames leave before the next poll, in the order they came, so holding delays
            // a sender's frames without reordering them.
            while (!held_.empty() && held_.front().due <= std::chrono::steady_clock::now()) {
                forward(held_.front().from, held_.front().frame);
                held_.pop_front();
            }
            // While frames are held the wait is 1 ms, which bounds how late they go out. A timeout
            // or an error goes back to the top, where running_ is read again.
            if (poll(p.data(), p.size(), held_.empty() ? 10 : 1) <= 0)
                continue;
            for (size_t i = 0; i < p.size(); i++) {
                if (!(p[i].revents & POLLIN))
                    continue;
                sockaddr_ll from = {};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(fds_[i], buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
                // Fewer than 14 bytes is no full Ethernet header, and the code below reads f[13].
                // A packet socket for all protocols also sees frames this host sends out of the
                // card's side; learning from those would record the wrong port.
                if (n < 14 || from.sll_pkttype == PACKET_OUTGOING)
                    continue;
                net_frame f(buf, buf + n);
                // Done for every accepted frame, even one about to be dropped or held, so frames
                // the other way find their port at once.
                learned_[std::vector<uint8_t>(f.begin() + 6, f.begin() + 12)] = i;
                int copies = 1;
                bool hold = false;
                // The type stands right after the addresses here, so these frames carry no tag.
                // The size check covers the sequence bytes read below; other traffic passes
                // through untouched by the knobs.
                if (f[12] == 0xFA && f[13] == 0xFA && f.size() >= NET_TEST_HEADER) {
                    test_frames_++;
                    // Big-endian, as the builder writes it: 00 00 00 05 is sequence 5.
                    uint32_t seq = static_cast<uint32_t>(f[20] << 24 | f[21] << 16 | f[22] << 8 | f[23]);
                    for (size_t k = 0; k < knobs_.size(); k++) {
                        const card_knob &kn = knobs_[k];
                        if (kn.action == card_knob::HOLD) {
                            hold = hold || kn.sender == f[11];
                            continue;
                        }
                        // The flag keeps a knob from firing again if the same sender repeats the
                        // sequence, in this pair or a later one.
                        if (used_[k] || kn.sender != f[11] || kn.seq != seq)
                            continue;
                        used_[k] = true;
                        if (kn.action == card_knob::DROP)
                            copies = 0;
                        else if (kn.action == card_knob::DUPLICATE)
                            copies = 2;
                        else
                            kn.change(f);
                    }
                }
                // No copies drop the frame, two send it twice in a row. A CHANGE knob has already
                // altered f, so the altered bytes go out.
                for (int c = 0; c < copies; c++) {
                    if (hold)
                        held_.push_back({std::chrono::steady_clock::now() + CARD_HOLD, i, f});
                    else
                        forward(i, f);
                }
            }
        }
    }
};

struct bench_run {
    std::string out;     // standard output and error together
    std::string ping;    // the stub's arguments, empty when it did not run
    std::vector<std::string> records;
    // True if previous_handler was in place for SIGINT again once the command had returned.
    bool handler_back = false;
    int test_frames = 0;
    // Empty when the bench ran to its end. After a failed start the other fields keep their
    // defaults, so BENCH_CHECK looks here first.
    std::string failure;
};

// Its address is what run_bench looks for after the command to see that the handler was put back.
void previous_handler(int) {}

// Frames, at least, that cross the card in each second of the manual clock.
constexpr uint32_t BENCH_FRAMES_PER_SECOND = 4;
// A frame that never comes back holds the clock no longer than this.
constexpr auto BENCH_STEP_CAP = std::chrono::seconds(10);

// Returns once every frame of the running pair sent so far, and a few more
// while it still sends, has come back or was passed over as lost; at once
// when no pair runs or it ends.
void await_frames()
{
    net_test_progress p;
    if (!net_test_pair_progress(&p))
        return;
    // Taken once, because the sent count keeps growing while the pair sends. With 10 sent at entry
    // the wait is for 14; if the sender stops at 12, the loop settles for 12.
    uint32_t want = p.sent + BENCH_FRAMES_PER_SECOND;
    auto end = std::chrono::steady_clock::now() + BENCH_STEP_CAP;
    while (net_test_pair_progress(&p) && p.expected < (p.sending ? want : p.sent) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// net-test on the namespace's bench: Enter, then q.  `before` runs once the
// switch runs; `interrupt_at` > 0 raises SIGINT after that many seconds of
// the first pair.
bench_run run_bench(const std::vector<card_knob> &knobs, int ping_status, const std::function<std::string()> &before,
                    int interrupt_at = 0)
{
    bench_run r;
    testtool::scratch_dir dir;
    // The stub leaves its arguments in a file, so a missing or empty file shows that ping never
    // ran. Its exit status is the answer the command gets.
    netns::write_text(dir / "ping", "#!/bin/sh\necho \"$@\" > " + (dir / "ping.args") + "\nexit " +
                                        std::to_string(ping_status) + "\n");
    chmod((dir / "ping").c_str(), 0755);
    // The scratch directory comes first in the path, so a lookup of ping finds the stub before any
    // real one.
    setenv("PATH", (dir.path + ":" + getenv("PATH")).c_str(), 1);

    setenv(SIMSW_ENV, "sw0 p1 p2 p3 p4", 1);
    if (simsw_begin() != 1) {
        r.failure = "the simulated switch did not start";
        return r;
    }
    nm_kdn_pin_watch = simsw_pin;
    card_emulator card(knobs);
    if (!card.ok()) {
        r.failure = "card emulator sockets";
        return r;
    }
    if (std::string f = before(); !f.empty()) {
        r.failure = f;
        return r;
    }
    // Drops what the start of the switch and the setup recorded, so that the records hold only
    // what the command caused.
    simsw_clear_records();

    struct sigaction old = {}, mine = {};
    mine.sa_handler = previous_handler;
    sigaction(SIGINT, &mine, &old);

    // The empty line is the Enter that starts the card and q leaves the command. Without the
    // rewind, reading would begin at the end of the file.
    FILE *in = tmpfile();
    fputs("\nq\n", in);
    rewind(in);
    // Readline's prompts and echo go here, out of the captured text.
    FILE *sink = fopen("/dev/null", "w");
    rl_instream = in;
    rl_outstream = sink;
    // Text buffered so far must reach the real output before descriptor 1 is replaced.
    fflush(stdout);
    int saved_out = dup(1), saved_err = dup(2);
    int out_fd = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, 1);
    // Both descriptors share one open file and so one offset; two separate opens would overwrite
    // each other's text.
    dup2(out_fd, 2);

    {
        testclock::manual clock;
        std::atomic<bool> done{false};
        std::thread test([&] {
            net_test_cmd(1, nullptr);
            // Output to a file is fully buffered, so it is flushed before the descriptors are put
            // back; otherwise the tail would land on the real output.
            fflush(stdout);
            done = true;
        });
        // The clock moves only once the frames sent so far have come back:
        // a few frames in each second of the manual clock, and all of them
        // before the pair's receive side stops.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int seconds = 0;
        while (!done && std::chrono::steady_clock::now() < end) {
            // With no thread waiting on the manual clock the command is busy with something else,
            // such as the ping, and time must not run ahead of it.
            if (clock_manual_waiters() < 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            await_frames();
            // Counts clock steps, and only when an interrupt was asked for. With 3, the signal is
            // raised just before the third step.
            if (interrupt_at && ++seconds == interrupt_at)
                kill(getpid(), SIGINT);
            clock.advance_ms(1000);
        }
        if (!done)
            r.failure = "net-test did not end";
        // Joined inside this block because the command's thread may still use the clock, which
        // ends with it.
        test.join();
    }

    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(out_fd);
    // Readline must let go of both files before they are closed.
    rl_instream = stdin;
    rl_outstream = stdout;
    fclose(in);
    fclose(sink);

    struct sigaction now = {};
    // One call restores the old action and reports the one in place until now, so the check sees
    // exactly what the command left.
    sigaction(SIGINT, &old, &now);
    r.handler_back = now.sa_handler == previous_handler;
    r.out = netns::file_text(dir / "out");
    r.ping = netns::file_text(dir / "ping.args");
    r.records = simsw_records();
    r.test_frames = card.test_frames();
    // The hook is removed before the simulator it points into ends.
    nm_kdn_pin_watch = nullptr;
    simsw_end();
    return r;
}

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

int times(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search resumes one character on, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The empty string means the setup succeeded; any other text makes run_bench give up with it.
std::string no_setup()
{
    return "";
}

#define BENCH_CHECK(run)                                                   \
    do {                                                                   \
        NS_CHECK((run).failure.empty(), (run).failure + "\n" + (run).out); \
    } while (0)

TEST(NetTestBench, ACleanCardPassesEveryPair)
{
    SIMNS_RUN(NET_BENCH, [] {
        bench_run r = run_bench({}, 0, no_setup);
        BENCH_CHECK(r);
        NS_CHECK(has(r.out, "setup switch"), r.out);
        for (const char *line : {"testing 2 -> 3\n", "testing 3 -> 4\n", "testing 4 -> 2\n", "** CARD PASSED!\n",
                                 "total time\n", "Thank you for using net-test, your friendly network tester.\n"})
            NS_CHECK(has(r.out, line), std::string("missing ") + line + "\n" + r.out);
        NS_CHECK(!has(r.out, "CARD FAILED") && !has(r.out, "Woops") && !has(r.out, "bad "), r.out);
        NS_CHECK(r.ping == std::string("-c 5 ") + NET_TEST_BENCH_ADDRESS + "\n", "ping saw: " + r.ping);
        NS_CHECK(r.handler_back, "SIGINT's handler was not put back");

        uint8_t mac[6];
        NS_CHECK(eth_get_mac_address("eth0", mac) == 0, "eth0's address");
        char text[16];
        std::string base;
        // Five bytes of eth0's address are kept, and the last is replaced by the front port's
        // number; the same byte is what a knob matches as the sender.
        for (int i = 0; i < 5; i++) {
            snprintf(text, sizeof text, "%02x", mac[i]);
            base += text;
        }
        for (int front = 2; front <= 4; front++) {
            // Front port 2 uses static entry 3, and so on up to entry 5 for port 4. Each record
            // carries 16 hex digits: 0070, ten of the base and two for the port; deleting writes
            // all zeros.
            std::string index = std::to_string(front + 1);
            snprintf(text, sizeof text, "%02x", front);
            std::string written = "static " + index + " 0070" + base + text;
            std::string deleted = "static " + index + " 0000000000000000";
            int w = 0, d = 0;
            for (const auto &rec : r.records) {
                w += rec == written;
                d += rec == deleted;
            }
            // Each port is opened twice: receiving in one pair, sending in another.
            NS_CHECK(w == 2 && d == 2, "static entry of front port " + std::to_string(front));
        }
        NS_CHECK(has(r.out, "ok, front panal port 2, switch port 1, "), r.out);
        return std::string();
    });
}

// Port 2's frames come back 300 ms of real time late, while a clock second could pass in far less.
// The pair passes only because await_frames() holds each step until they arrive.
TEST(NetTestBench, ASlowCardPassesWithEveryFrameBackBeforeTheReceiverStops)
{
    SIMNS_RUN(NET_BENCH, [] {
        bench_run r = run_bench({{card_knob::HOLD, 2, 0, nullptr}}, 0, no_setup);
        BENCH_CHECK(r);
        NS_CHECK(has(r.out, "** CARD PASSED!\n") && !has(r.out, "Woops"), r.out);
        return std::string();
    });
}

TEST(NetTestBench, AFrontPortWithoutLinkFailsBeforeAnyFrame)
{
    SIMNS_RUN(NET_BENCH, [] {
        bench_run r = run_bench({}, 0, [] {
            // Once the switch follows the cables, front port 3 is unplugged.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (nm_kdn_get_port_link(&nm_kdn, 4) < 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Cut only after the link was seen up, so that the command meets a lost link and not a
            // switch still starting.
            simsw_set_link(4, -1);
            return std::string();
        });
        BENCH_CHECK(r);
        NS_CHECK(has(r.out, "** CARD FAILED\n"), r.out);
        NS_CHECK(has(r.out, "Some ports do not have link.\nAre all of the cables plugged in correctly?\n"
                            "Ports without link:\nport 3 NO LINK! -- PLEASE CHECK!\n"),
                 r.out);
        NS_CHECK(has(r.out, "port 2: ") && has(r.out, "port 4: "), r.out);
        NS_CHECK(!has(r.out, "testing "), r.out);
        // The link check comes first, and its failure stops the command before the ping and before
        // any test frame.
        NS_CHECK(r.ping.empty(), "ping ran");
        NS_CHECK(r.test_frames == 0, "the card saw " + std::to_string(r.test_frames) + " test frames");
        NS_CHECK(r.handler_back, "SIGINT's handler was not put back");
        return std::string();
    });
}

TEST(NetTestBench, AFailedPingFailsTheCard)
{
    SIMNS_RUN(NET_BENCH, [] {
        bench_run r = run_bench({}, 1, no_setup);
        BENCH_CHECK(r);
        NS_CHECK(has(r.out, "** CARD FAILED\n") &&
                     has(r.out, "Checking if CPU is up failed.\nAre cables plugged in? Is the card booted and running?\n"),
                 r.out);
        NS_CHECK(!has(r.out, "testing "), r.out);
        NS_CHECK(r.test_frames == 0, "frames sent");
        return std::string();
    });
}

// Sequence 5 arrives twice, and the second copy meets an expected 6. The receiver has then counted
// one frame more than was sent, which fails the pair and ends the card there.
TEST(NetTestBench, ADuplicatedFrameIsNoErrorButTheCountsDiffer)
{
    SIMNS_RUN(NET_BENCH, [] {
        bench_run r = run_bench({{card_knob::DUPLICATE, 2, 5, nullptr}}, 0, no_setup);
        BENCH_CHECK(r);
        NS_CHECK(has(r.out, "dup seq, got 5, expected 6\n"), r.out);
        NS_CHECK(has(r.out, "Woops!\n") && has(r.out, "** CARD FAILED\n"), r.out);
        NS_CHECK(!has(r.out, "testing 3 -> 4") && !has(r.out, "CARD PASSED"), r.out);
        return std::string();
    });
}

// With 4 lost, 5 arrives while 4 is expected. The pair 2 -> 3 passes first since the knob matches
// sender 3 only, and the failure keeps 4 -> 2 from starting.
TEST(NetTestBench, ALostFrameIsABadSequence)
{
    SIMNS_RUN(NET_BENCH, [] {
        bench_run r = run_bench({{card_knob::DROP, 3, 4, nullptr}}, 0, no_setup);
        BENCH_CHECK(r);
        NS_CHECK(has(r.out, "testing 3 -> 4") && has(r.out, "bad seq, got 5, expected 4\n"), r.out);
        NS_CHECK(has(r.out, "Woops!\n") && !has(r.out, "testing 4 -> 2"), r.out);
        return std::string();
    });
}

TEST(NetTestBench, AlteredFramesAreReceiveErrorsAndABadLengthIsNeverRead)
{
    SIMNS_RUN(NET_BENCH, [] {
        // Three separate faults in the last pair: sequence 3 fails only its CRC, 6 claims a length
        // of 4294967295, and 8 loses the first byte of its magic.
        std::vector<card_knob> knobs = {
            {card_knob::CHANGE, 4, 3, [](net_frame &f) { f[NET_TEST_HEADER + 100] ^= 0x01; }},
            {card_knob::CHANGE, 4, 6, [](net_frame &f) { memset(f.data() + NET_TEST_OFF_LENGTH, 0xFF, 4); }},
            {card_knob::CHANGE, 4, 8, [](net_frame &f) { f[NET_TEST_OFF_MAGIC] = 0; }},
        };
        bench_run r = run_bench(knobs, 0, no_setup);
        BENCH_CHECK(r);
        NS_CHECK(has(r.out, "testing 4 -> 2"), r.out);
        // Exactly one, which shows that no CRC was computed for the impossible length.
        NS_CHECK(times(r.out, "bad crc, packet said ") == 1, r.out);
        NS_CHECK(has(r.out, "bad size, rx 1056 bytes, expected " + std::to_string(size_t{0xFFFFFFFF} + 32) +
                                " (32+4294967295) bytes\n"),
                 r.out);
        // The zeroed first byte prints as a missing one, because the number is shown without
        // leading zeros.
        NS_CHECK(has(r.out, "bad magic, got 8357ab, wanted fa8357ab\n"), r.out);
        return std::string();
    });
}

TEST(NetTestBench, CtrlCEndsThePairEarlyAndTheCard)
{
    SIMNS_RUN(NET_BENCH, [] {
        bench_run r = run_bench({}, 0, no_setup, 3);
        BENCH_CHECK(r);
        NS_CHECK(has(r.out, "testing 2 -> 3\n") && has(r.out, "\n\ncaught ctrl-c, exiting test early\n"), r.out);
        // The interrupted pair skips the wait for late frames, and no other pair begins. The q
        // still queued then ends the command in the ordinary way, with its farewell.
        NS_CHECK(!has(r.out, "rx to settle"), r.out);
        NS_CHECK(!has(r.out, "testing 3 -> 4") && !has(r.out, "CARD PASSED"), r.out);
        NS_CHECK(has(r.out, "Thank you for using net-test"), r.out);
        NS_CHECK(r.handler_back, "SIGINT's handler was not put back");
        return std::string();
    });
}

}  // namespace
