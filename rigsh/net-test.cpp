// "net-test": for each card, link and auto-negotiation on front ports 2-4, a
// ping of the card's processor, then 9 seconds of numbered, CRC-checked
// frames through each pair of ports, sent and received on "eth0" through the
// switch's special tag, ending in a PASSED or FAILED banner.
#include "rigsh/net-test.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/rawsock.h"
#include "libhearth/timing.h"
#include "rigsh/menu.h"
#include "rigsh/rigsh.h"
#include "sbtd/slots/nm/kendin.h"
#include "sbtd/slots/nm/nm_kendin.h"

#include <linux/if_packet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Takes one card after another through link check, ping and three one-way pair tests, and stops a
// card at its first failure. In a pair test a sending and a receiving thread share one
// pair_context: its atomic counters hold the sender back and feed the status line, and its flags
// end the threads. Both threads are joined before the sockets close and the context leaves the
// stack. A stop request is noticed between steps and ends the card without the PASSED banner.
constexpr uint8_t RX_FILL = 0xA5;
constexpr uint32_t MAX_OUTSTANDING = 3;
constexpr int RUN_SECONDS = 9;
constexpr int SETTLE_SECONDS = 1;
// Ten pauses of 100 microseconds give a port about one millisecond to finish.
constexpr int ANEG_TRIES = 10;
constexpr unsigned ANEG_PAUSE_US = 100;
constexpr long TX_BACKOFF_NS = 100 * 1000;
// Bounds how long an idle thread takes to notice that its running flag was cleared.
constexpr int POLL_MS = 1;
constexpr int PROMPT_CHARS = 10;
constexpr int BANNER_STARS = 59;
// Holds the lines of three ports: the longest has 33 characters, so 99 in all.
constexpr size_t LINK_TEXT = 256;
constexpr uint8_t STATIC_VALID_OVERRIDE = 0x70;  // with mask bit 0x10: the processor's port

struct port_map {
    int front;
    int sw_port;
    int static_index;
};

// The numbering is crossed: front port 3 is switch port 4 and front port 4 is switch port 3. Each
// front port has its own static table index, so two open ports do not overwrite each other's
// entry.
constexpr port_map PORT_MAP[] = {{2, 1, 3}, {3, 4, 4}, {4, 3, 5}};

struct test_port {
    raw_eth_socket sock;
    int sw_port;
};

struct pair_context {
    test_port *tx;
    test_port *rx;
    pthread_t rx_thread;
    pthread_t tx_thread;
    std::atomic<bool> tx_running;
    std::atomic<bool> tx_ended;  // joined: tx_seq is final
    // The next number to send. It is taken before the send, so a failed send uses one up.
    std::atomic<uint32_t> tx_seq;
    std::atomic<uint32_t> tx_errors;
    std::atomic<uint32_t> tx_count;
    std::atomic<bool> rx_running;
    net_test_rx rx_counts;
};

// Runs on across pairs and cards. It numbers only the address-teaching frames, which are outside
// the sequence the receiver checks.
uint32_t prime_seq;

// The pair under test for net_test_pair_progress: it lives on pair_test's
// stack, so it is read only under the lock.
std::mutex live_lock;
const pair_context *live_pair;

// Ties publication to scope, so the pointer is withdrawn on each return from pair_test.
struct published_pair {
    explicit published_pair(const pair_context *ctx)
    {
        std::lock_guard<std::mutex> hold(live_lock);
        live_pair = ctx;
    }
    ~published_pair()
    {
        std::lock_guard<std::mutex> hold(live_lock);
        live_pair = nullptr;
    }
    published_pair(const published_pair &) = delete;
    published_pair &operator=(const published_pair &) = delete;
};

const port_map *find_front(int front)
{
    for (const auto &p : PORT_MAP)
        if (p.front == front)
            return &p;
    return nullptr;
}

const port_map *find_switch_port(int sw_port)
{
    for (const auto &p : PORT_MAP)
        if (p.sw_port == sw_port)
            return &p;
    return nullptr;
}

// Takes the error number as an argument because the pthread calls return it instead of setting
// errno. It ends the whole program, not just the calling thread.
[[noreturn]] void fatal(const char *what, int error)
{
    fprintf(stderr, "%s: %s\n", what, strerror(error));
    exit(1);
}

int64_t now_ns(void)
{
    struct timespec ts;
    clock_monotonic(&ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void print_took(const char *format, int64_t start)
{
    char text[32];
    // The format must contain exactly one %s, for the duration.
    printf(format, how_long(static_cast<long double>(now_ns() - start), text, sizeof text));
}

void stars(void)
{
    for (int i = 0; i < BANNER_STARS; i++)
        fputc('*', stderr);
    fputc('\n', stderr);
}

void card_passed(void)
{
    fputs("\n\n", stderr);
    stars();
    fputs("** CARD PASSED!\n", stderr);
    stars();
    fputs("\n\n", stderr);
}

__attribute__((format(printf, 1, 2))) void card_failed(const char *format, ...)
{
    fputs("\n\n", stderr);
    stars();
    fputs("** CARD FAILED\n", stderr);
    stars();
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    stars();
    fputs("\n\n", stderr);
}

int open_port(test_port *port, int front)
{
    if (eth_open_raw("eth0", &port->sock) != 0) {
        perror("open eth0");
        return -1;
    }
    const port_map *map = find_front(front);
    if (!map) {
        printf("bad port number %d\n", front);
        eth_close_raw(&port->sock);
        return -1;
    }
    port->sw_port = map->sw_port;
    // Both sockets use eth0, so the front port number as last byte gives each its own address. The
    // filter and the static entry below copy this address, so it has to be set before them.
    port->sock.mac[5] = static_cast<uint8_t>(front);
    sock_filter program[NET_TEST_FILTER_LENGTH];
    net_test_filter(program, port->sock.mac);
    if (eth_attach_socket_filter(&port->sock, program, NET_TEST_FILTER_LENGTH) != 0)
        fatal("sock filter", errno);
    // Two leading bytes, the second with the flags, then the six address bytes.
    uint8_t entry[KDN_STATIC_ENTRY_SIZE] = {0x00, STATIC_VALID_OVERRIDE};
    memcpy(entry + 2, port->sock.mac, 6);
    kdn_write_static_mac_entry(&nm_kdn, map->static_index, entry);
    char mac[32];
    printf("ok, front panal port %d, switch port %d, %s\n", front, map->sw_port,
           eth_pretty_mac(&port->sock, mac, sizeof mac));
    return 0;
}

int close_port(test_port *port)
{
    // Goes back from the switch port to the static index that open_port wrote, so that the entry
    // is removed along with the socket.
    const port_map *map = find_switch_port(port->sw_port);
    if (!map) {
        printf("bad ifindex %d\n", port->sw_port);
        return -1;
    }
    kdn_delete_static_mac_entry(&nm_kdn, map->static_index);
    eth_close_raw(&port->sock);
    return 0;
}

int port_bit(const test_port *port)
{
    // Switch ports count from 1: port 3 gives 4 and port 4 gives 8, the same form the receive tag
    // is checked against.
    return 1 << (port->sw_port - 1);
}

void send_frame(const test_port *from, const test_port *to, uint32_t seq, uint8_t *frame)
{
    net_test_build_frame(frame, to->sock.mac, from->sock.mac, seq);
}

void *tx_thread(void *arg)
{
    auto *ctx = static_cast<pair_context *>(arg);
    uint8_t frame[NET_TEST_FRAME];
    while (ctx->tx_running.load(std::memory_order_relaxed)) {
        // With 10 frames received, sending goes on while tx_count is at most 13, so up to four
        // frames can be on the way. The limit keeps the sender from outrunning the receiver. Once
        // four frames are lost, the sender waits here until the test ends.
        if (ctx->tx_count.load(std::memory_order_relaxed) >
            ctx->rx_counts.count.load(std::memory_order_relaxed) + MAX_OUTSTANDING) {
            // A real pause: the receive side needs time, not the clock seam.
            const struct timespec backoff = {0, TX_BACKOFF_NS};
            nanosleep(&backoff, nullptr);
            continue;
        }
        pollfd p = {ctx->tx->sock.fd, POLLOUT, 0};
        int n = poll(&p, 1, POLL_MS);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fatal("tx poll", errno);
        }
        // Not writable yet; going round again also rechecks the running flag.
        if (n == 0)
            continue;
        send_frame(ctx->tx, ctx->rx, ctx->tx_seq.fetch_add(1, std::memory_order_relaxed), frame);
        if (nm_kdn_send(ctx->tx->sock.fd, port_bit(ctx->tx), 0, frame, sizeof frame, 0) != 0)
            ctx->tx_errors.fetch_add(1, std::memory_order_relaxed);
        // Counted even when the send failed, so such a frame is missing from the receive count and
        // makes the totals differ.
        ctx->tx_count.fetch_add(1, std::memory_order_relaxed);
    }
    puts("tx thread exits");
    return nullptr;
}

void receive_one(pair_context *ctx, uint8_t *buf)
{
    // Overwrites the previous frame, so that a short one cannot be completed by old bytes that
    // look valid.
    memset(buf, RX_FILL, NET_TEST_RX_BUFFER);
    sockaddr_ll from = {};
    socklen_t fromlen = sizeof from;
    // Does not block even if nothing is there after all, since a thread stuck here would never see
    // its flag cleared.
    ssize_t n = recvfrom(ctx->rx->sock.fd, buf, NET_TEST_RX_BUFFER, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&from), &fromlen);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        perror("sw_recv");
        ctx->rx_counts.errors.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A packet socket also sees frames leaving the interface. Without this test the sender's own
    // frames on eth0 would reach the examination.
    if (from.sll_pkttype != PACKET_OUTGOING)
        net_test_examine(&ctx->rx_counts, buf, static_cast<size_t>(n));
}

void *rx_thread(void *arg)
{
    auto *ctx = static_cast<pair_context *>(arg);
    uint8_t buf[NET_TEST_RX_BUFFER];
    while (ctx->rx_running.load(std::memory_order_relaxed)) {
        pollfd p = {ctx->rx->sock.fd, POLLIN, 0};
        int n = poll(&p, 1, POLL_MS);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fatal("rx poll", errno);
        }
        if (n > 0)
            receive_one(ctx, buf);
    }
    return nullptr;
}

void status_line(const pair_context &ctx, int left)
{
    printf("\r  tx: %10d (%10d errs) rx: %10d (%10d errs) (time %4d)",
           static_cast<int>(ctx.tx_count.load(std::memory_order_relaxed)),
           static_cast<int>(ctx.tx_errors.load(std::memory_order_relaxed)),
           static_cast<int>(ctx.rx_counts.count.load(std::memory_order_relaxed)),
           static_cast<int>(ctx.rx_counts.errors.load(std::memory_order_relaxed)), left);
    // The line has no newline, so it would otherwise stay in the buffer.
    fflush(stdout);
}

void wait_showing(const pair_context &ctx, int seconds, const char *what)
{
    printf("waiting %d seconds for %s:\n", seconds, what);
    for (int left = seconds; left > 0; left--) {
        status_line(ctx, left);
        clock_pause_ms(1000);
        // Looked at once per pause, so a stop can take about a second to show.
        if (rigsh_stopped()) {
            printf("\n\ncaught ctrl-c, exiting test early\n");
            return;
        }
    }
    status_line(ctx, 0);
    printf("\n");
}

void join(pthread_t thread, const char *what)
{
    int rc = pthread_join(thread, nullptr);
    if (rc != 0)
        fatal(what, rc);
}

// 0 when every frame sent came back; else the banner was shown.
int pair_test(int tx_front, int rx_front)
{
    int64_t start = now_ns();
    printf("testing %d -> %d\n", tx_front, rx_front);
    kdn_clear_lt(&nm_kdn);

    test_port tx, rx;
    puts("open rx port");
    if (open_port(&rx, rx_front) != 0)
        exit(1);
    puts("open tx port");
    if (open_port(&tx, tx_front) != 0)
        exit(1);

    // Teaches the card's switch where the receive port's address lives.
    uint8_t frame[NET_TEST_FRAME];
    // Sent from the receive port to the send port's address, so the receive socket's filter does
    // not pass it and it stays out of the counts.
    send_frame(&rx, &tx, prime_seq++, frame);
    nm_kdn_send(rx.sock.fd, port_bit(&rx), 0, frame, sizeof frame, 0);

    // The threads hold a pointer to this local, so no return may come before both joins. The
    // failure paths in between end the process instead.
    pair_context ctx{};
    ctx.tx = &tx;
    ctx.rx = &rx;
    // The examination compares each tag with this port, so it must be set before the receive
    // thread starts.
    ctx.rx_counts.sw_port = rx.sw_port;
    // Both flags must be true before the threads exist, or their loops could end at once.
    ctx.tx_running = true;
    ctx.rx_running = true;
    // Declared after ctx and therefore destroyed before it, which withdraws the pointer while ctx
    // is still alive.
    published_pair published(&ctx);
    puts("create rx thread");
    // The receiver starts first, so it is there to read when the first frames arrive.
    int rc = pthread_create(&ctx.rx_thread, nullptr, rx_thread, &ctx);
    if (rc != 0)
        fatal("pthr_create rx", rc);
    puts("create tx thread");
    rc = pthread_create(&ctx.tx_thread, nullptr, tx_thread, &ctx);
    if (rc != 0)
        fatal("pthr_create tx", rc);

    wait_showing(ctx, RUN_SECONDS, "test to run");

    puts("ok, killing tx thread");
    // The sender stops first and the receiver gets another second. In the other order, frames
    // still on the way would count as lost.
    ctx.tx_running = false;
    join(ctx.tx_thread, "pthr_join tx");
    ctx.tx_ended = true;
    if (!rigsh_stopped())
        wait_showing(ctx, SETTLE_SECONDS, "rx to settle");
    puts("killing rx thread");
    ctx.rx_running = false;
    join(ctx.rx_thread, "pthr_join rx");

    puts("close rx");
    close_port(&rx);
    puts("close tx");
    close_port(&tx);
    print_took("test took %s\n", start);

    uint32_t tx_count = ctx.tx_count.load(std::memory_order_relaxed);
    uint32_t rx_count = ctx.rx_counts.count.load(std::memory_order_relaxed);
    // Equal counts give 0, unless the user stopped the test: then the result is nonzero without a
    // banner, and test_card ends quietly.
    if (tx_count == rx_count)
        return rigsh_stopped();
    // The banner goes to stderr, so buffered stdout text is written first to keep the order on the
    // screen.
    fflush(stdout);
    card_failed("tx %d packets, rx %d packets (tx_seq %d, rx_seq %d). Woops!\n", static_cast<int>(tx_count),
                static_cast<int>(rx_count), static_cast<int>(ctx.tx_seq.load(std::memory_order_relaxed)),
                static_cast<int>(ctx.rx_counts.seq.load(std::memory_order_relaxed)));
    return 1;
}

// Failure lines of the ports without a negotiated link, appended to text.
void check_link(int front, int sw_port, char *text, size_t size)
{
    // Appends behind the lines of earlier ports, so text must be terminated on entry.
    size_t used = strlen(text);
    int state = nm_kdn_get_port_link(&nm_kdn, sw_port);
    if (state == KDN_NO_LINK || state == KDN_ADMIN_DISABLE) {
        snprintf(text + used, size - used, "port %d NO LINK! -- PLEASE CHECK!\n", front);
        return;
    }
    for (int i = 0; i < ANEG_TRIES && !nm_kdn_port_aneg_complete(&nm_kdn, sw_port); i++) {
        printf("waiting for port %d autoneg complete...\n", front);
        clock_sleep_us(ANEG_PAUSE_US);
    }
    // Asks once more, so that a negotiation completed during the last pause still counts.
    if (nm_kdn_port_aneg_complete(&nm_kdn, sw_port))
        printf("port %d: %s\n", front, kdn_state2name(state));
    else
        snprintf(text + used, size - used, "autneg failed on port %d!\n", front);
}

// 0 when the card's processor answered five echo requests.
int ping_card(void)
{
    const char *args[] = {"-c", "5", NET_TEST_BENCH_ADDRESS};
    int status = spawn_fd_argvc(SPAWN_WAIT, -1, "ping", args, 3);
    // A ping that could not be started, was killed by a signal or exited nonzero is a failure.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

void test_card(void)
{
    int64_t start = now_ns();
    char missing[LINK_TEXT] = "";
    // Goes through the ports without stopping at the first bad one, so that one banner can list
    // them together.
    for (const auto &p : PORT_MAP)
        check_link(p.front, p.sw_port, missing, sizeof missing);
    fflush(stdout);
    if (missing[0]) {
        card_failed("Some ports do not have link.\nAre all of the cables plugged in correctly?\n"
                    "Ports without link:\n%s",
                    missing);
        return;
    }
    if (!rigsh_stopped()) {
        // Switch port 3 is front port 4, so the ping goes through that cable. It is disabled again
        // before the result is looked at, so that both outcomes leave it as net_test_cmd set it
        // up.
        kdn_set_port_forwarding(&nm_kdn, 3);
        int rc = ping_card();
        kdn_set_port_disabled(&nm_kdn, 3);
        print_took("test took %s\n", start);
        fflush(stdout);
        if (rc != 0) {
            card_failed("Checking if CPU is up failed.\nAre cables plugged in? Is the card booted and running?\n");
            return;
        }
    }
    // A ring, so that each front port sends once and receives once.
    static const int pairs[][2] = {{2, 3}, {3, 4}, {4, 2}};
    for (const auto &pair : pairs) {
        // No banner here: pair_test has shown its own, or the user stopped the test.
        if (rigsh_stopped() || pair_test(pair[0], pair[1]) != 0)
            return;
    }
    print_took("test took %s total time\n", start);
    fflush(stdout);
    card_passed();
}

}  // namespace

bool net_test_pair_progress(net_test_progress *progress)
{
    // Held for the whole read, because pair_test can withdraw the pair and return as soon as the
    // lock is free.
    std::lock_guard<std::mutex> hold(live_lock);
    if (!live_pair)
        return false;
    // Ended first: once it reads true, the sequence read after it is final.
    progress->sending = !live_pair->tx_ended.load();
    progress->sent = live_pair->tx_seq.load();
    progress->expected = live_pair->rx_counts.seq.load();
    return true;
}

int net_test_cmd(int, char **)
{
    // Paired with rigsh_stop_end on both ways out of the command.
    rigsh_stop_begin();
    nm_kdn_reset(&nm_kdn);
    if (!kdn_detect(&nm_kdn)) {
        puts("Sorry but I cannot detect the switch!");
        rigsh_stop_end();
        return 0;
    }
    puts("setup switch");
    nm_kdn_init();
    // The three tested ports are disabled before the switch is started.
    for (int sw_port : {1, 4, 3})
        kdn_set_port_disabled(&nm_kdn, sw_port);
    kdn_start(&nm_kdn);

    char line[PROMPT_CHARS + 1];
    for (;;) {
        int rc = get_line_prompt("\nPress <enter> to start testing new card, q<enter> to quit net-test\n", line,
                                 sizeof line);
        // Drops a stop left over from the last card or the prompt, which would otherwise end the
        // next card early.
        rigsh_stop_clear();
        // End of input quits as well. Only the first character counts, so a line not starting with
        // q, even an empty one, starts a card.
        if (rc != 0 || line[0] == 'q' || line[0] == 'Q')
            break;
        test_card();
    }
    puts("Thank you for using net-test, your friendly network tester.");
    rigsh_stop_end();
    return 0;
}
