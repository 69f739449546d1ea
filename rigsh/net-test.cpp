// "net-test": for each card, link and auto-negotiation on front ports 2-4, a
// ping of the card's processor, then 9 seconds of numbered, CRC-checked
// frames through each pair of ports, sent and received on "eth0" through the
// switch's special tag, ending in a PASSED or FAILED banner.
#include "rigsh/net-test.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/rawsock.h"
#include "libhearth/timing.h"
#include "rigsh/menu.h"
#include "rigsh/rigsh.h"
#include "sbtd/slots/kendin.h"
#include "sbtd/slots/nm_kendin.h"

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

namespace {

constexpr uint32_t CRC_POLY = 0x04C11DB7;
constexpr uint32_t CRC_START = 0xFFFFFFFF;
constexpr uint16_t FRAME_MARK = 0xFAFA;
constexpr uint16_t FRAME_ALL_ONES = 0xFFFF;
constexpr size_t RX_BUFFER = 1066;
constexpr uint8_t RX_FILL = 0xA5;
constexpr uint32_t MAX_OUTSTANDING = 3;
constexpr int RUN_SECONDS = 9;
constexpr int SETTLE_SECONDS = 1;
constexpr int ANEG_TRIES = 10;
constexpr unsigned ANEG_PAUSE_US = 100;
constexpr long TX_BACKOFF_NS = 100 * 1000;
constexpr int POLL_MS = 1;
constexpr int PROMPT_CHARS = 10;
constexpr int BANNER_STARS = 59;
constexpr size_t LINK_TEXT = 256;
constexpr uint8_t STATIC_VALID_OVERRIDE = 0x70;  // with mask bit 0x10: the processor's port

struct port_map {
    int front;
    int sw_port;
    int static_index;
};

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
    std::atomic<uint32_t> tx_seq;
    std::atomic<uint32_t> tx_errors;
    std::atomic<uint32_t> tx_count;
    std::atomic<bool> rx_running;
    std::atomic<uint32_t> rx_seq;
    std::atomic<uint32_t> rx_errors;
    std::atomic<uint32_t> rx_count;
};

uint32_t prime_seq;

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
    port->sock.mac[5] = static_cast<uint8_t>(front);
    sock_filter program[NET_TEST_FILTER_LENGTH];
    net_test_filter(program, port->sock.mac);
    if (eth_attach_socket_filter(&port->sock, program, NET_TEST_FILTER_LENGTH) != 0)
        fatal("sock filter", errno);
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
        if (ctx->tx_count.load(std::memory_order_relaxed) >
            ctx->rx_count.load(std::memory_order_relaxed) + MAX_OUTSTANDING) {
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
        if (n == 0)
            continue;
        send_frame(ctx->tx, ctx->rx, ctx->tx_seq.fetch_add(1, std::memory_order_relaxed), frame);
        if (nm_kdn_send(ctx->tx->sock.fd, port_bit(ctx->tx), 0, frame, sizeof frame, 0) != 0)
            ctx->tx_errors.fetch_add(1, std::memory_order_relaxed);
        ctx->tx_count.fetch_add(1, std::memory_order_relaxed);
    }
    puts("tx thread exits");
    return nullptr;
}

// One frame read, without its tag: true when it is counted.
bool check_frame(pair_context *ctx, uint8_t *buf, size_t length)
{
    uint32_t magic = get_be32(buf + NET_TEST_OFF_MAGIC);
    uint32_t seq = get_be32(buf + NET_TEST_OFF_SEQ);
    uint32_t payload = get_be32(buf + NET_TEST_OFF_LENGTH);
    uint32_t said = get_be32(buf + NET_TEST_OFF_CRC);
    bool error = false;
    if (magic != NET_TEST_MAGIC) {
        printf("bad magic, got %x, wanted %x\n", magic, NET_TEST_MAGIC);
        error = true;
    }
    // The length field is the sender's word: the CRC reads only a payload
    // that the size check showed to be inside the buffer.
    bool size_ok = static_cast<uint64_t>(length) == static_cast<uint64_t>(payload) + NET_TEST_HEADER;
    if (!size_ok) {
        printf("bad size, rx %d bytes, expected %zu (%zd+%u) bytes\n", static_cast<int>(length),
               static_cast<size_t>(payload + NET_TEST_HEADER), static_cast<ssize_t>(NET_TEST_HEADER), payload);
        error = true;
    }
    uint32_t expected = ctx->rx_seq.load(std::memory_order_relaxed);
    if (seq < expected) {
        printf("dup seq, got %u, expected %u\n", seq, expected);
    } else if (seq > expected) {
        printf("bad seq, got %u, expected %u\n", seq, expected);
        error = true;
        ctx->rx_seq.store(seq + 1, std::memory_order_relaxed);
    } else {
        ctx->rx_seq.store(expected + 1, std::memory_order_relaxed);
    }
    if (size_ok) {
        uint32_t crc = crc32_msb(CRC_START, buf + NET_TEST_HEADER, payload);
        if (crc != said) {
            printf("bad crc, packet said %x, i calculated %lx\n", said, static_cast<unsigned long>(crc));
            error = true;
        }
    }
    return error;
}

void receive_one(pair_context *ctx, uint8_t *buf)
{
    memset(buf, RX_FILL, RX_BUFFER);
    sockaddr_ll from = {};
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(ctx->rx->sock.fd, buf, RX_BUFFER, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                         &fromlen);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        perror("sw_recv");
        ctx->rx_errors.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (from.sll_pkttype == PACKET_OUTGOING)
        return;
    size_t length = static_cast<size_t>(n);
    if (length <= NM_KDN_TAG_OFFSET || buf[NM_KDN_TAG_OFFSET] != NM_KDN_TAG) {
        puts("dropped unknown packet - bad tag");
        return;
    }
    uint8_t ports = buf[NM_KDN_TAG_OFFSET + 1];
    if (ports & 0xF0) {
        puts("A dropped unknown packet - bad incoming port");
        return;
    }
    if (ports != 1 && ports != 2 && ports != 4 && ports != 8)
        printf("woops, got weird port %x\n", ports);
    size_t tagged_end = NM_KDN_TAG_OFFSET + NM_KDN_TAG_SIZE;
    if (length > tagged_end)
        memmove(buf + NM_KDN_TAG_OFFSET, buf + tagged_end, length - tagged_end);
    length = length > tagged_end ? length - NM_KDN_TAG_SIZE : NM_KDN_TAG_OFFSET;
    if (ports != port_bit(ctx->rx)) {
        printf("woops, wrong port %x, thought i was supposed to be listening to %d?\n", ports, ctx->rx->sw_port);
        return;
    }
    if (check_frame(ctx, buf, length))
        ctx->rx_errors.fetch_add(1, std::memory_order_relaxed);
    ctx->rx_count.fetch_add(1, std::memory_order_relaxed);
}

void *rx_thread(void *arg)
{
    auto *ctx = static_cast<pair_context *>(arg);
    uint8_t buf[RX_BUFFER];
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
           static_cast<int>(ctx.rx_count.load(std::memory_order_relaxed)),
           static_cast<int>(ctx.rx_errors.load(std::memory_order_relaxed)), left);
    fflush(stdout);
}

void wait_showing(const pair_context &ctx, int seconds, const char *what)
{
    printf("waiting %d seconds for %s:\n", seconds, what);
    for (int left = seconds; left > 0; left--) {
        status_line(ctx, left);
        clock_pause_ms(1000);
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
    send_frame(&rx, &tx, prime_seq++, frame);
    nm_kdn_send(rx.sock.fd, port_bit(&rx), 0, frame, sizeof frame, 0);

    pair_context ctx{};
    ctx.tx = &tx;
    ctx.rx = &rx;
    ctx.tx_running = true;
    ctx.rx_running = true;
    puts("create rx thread");
    int rc = pthread_create(&ctx.rx_thread, nullptr, rx_thread, &ctx);
    if (rc != 0)
        fatal("pthr_create rx", rc);
    puts("create tx thread");
    rc = pthread_create(&ctx.tx_thread, nullptr, tx_thread, &ctx);
    if (rc != 0)
        fatal("pthr_create tx", rc);

    wait_showing(ctx, RUN_SECONDS, "test to run");

    puts("ok, killing tx thread");
    ctx.tx_running = false;
    join(ctx.tx_thread, "pthr_join tx");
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
    uint32_t rx_count = ctx.rx_count.load(std::memory_order_relaxed);
    if (tx_count == rx_count)
        return rigsh_stopped();
    fflush(stdout);
    card_failed("tx %d packets, rx %d packets (tx_seq %d, rx_seq %d). Woops!\n", static_cast<int>(tx_count),
                static_cast<int>(rx_count), static_cast<int>(ctx.tx_seq.load(std::memory_order_relaxed)),
                static_cast<int>(ctx.rx_seq.load(std::memory_order_relaxed)));
    return 1;
}

// Failure lines of the ports without a negotiated link, appended to text.
void check_link(int front, int sw_port, char *text, size_t size)
{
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
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

void test_card(void)
{
    int64_t start = now_ns();
    char missing[LINK_TEXT] = "";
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
    static const int pairs[][2] = {{2, 3}, {3, 4}, {4, 2}};
    for (const auto &pair : pairs) {
        if (rigsh_stopped() || pair_test(pair[0], pair[1]) != 0)
            return;
    }
    print_took("test took %s total time\n", start);
    fflush(stdout);
    card_passed();
}

}  // namespace

uint32_t crc32_msb(uint32_t crc, const uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ CRC_POLY : crc << 1;
    }
    return crc;
}

void net_test_build_frame(uint8_t *frame, const uint8_t dst[6], const uint8_t src[6], uint32_t seq)
{
    memcpy(frame, dst, 6);
    memcpy(frame + 6, src, 6);
    put_be16(frame + 12, FRAME_MARK);
    put_be16(frame + 14, FRAME_ALL_ONES);
    put_be32(frame + NET_TEST_OFF_MAGIC, NET_TEST_MAGIC);
    put_be32(frame + NET_TEST_OFF_SEQ, seq);
    put_be32(frame + NET_TEST_OFF_LENGTH, NET_TEST_PAYLOAD);
    for (size_t i = 0; i < NET_TEST_PAYLOAD; i++)
        frame[NET_TEST_HEADER + i] = static_cast<uint8_t>(random() >> 16);
    put_be32(frame + NET_TEST_OFF_CRC, crc32_msb(CRC_START, frame + NET_TEST_HEADER, NET_TEST_PAYLOAD));
}

void net_test_filter(sock_filter program[NET_TEST_FILTER_LENGTH], const uint8_t mac[6])
{
    const sock_filter filter[NET_TEST_FILTER_LENGTH] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, NM_KDN_TAG_OFFSET),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NM_KDN_TAG, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, get_be32(mac + 2), 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, get_be16(mac), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    memcpy(program, filter, sizeof filter);
}

int net_test_cmd(int, char **)
{
    rigsh_stop_begin();
    nm_kdn_reset(&nm_kdn);
    if (!kdn_detect(&nm_kdn)) {
        puts("Sorry but I cannot detect the switch!");
        rigsh_stop_end();
        return 0;
    }
    puts("setup switch");
    nm_kdn_init();
    for (int sw_port : {1, 4, 3})
        kdn_set_port_disabled(&nm_kdn, sw_port);
    kdn_start(&nm_kdn);

    char line[PROMPT_CHARS + 1];
    for (;;) {
        int rc = get_line_prompt("\nPress <enter> to start testing new card, q<enter> to quit net-test\n", line,
                                 sizeof line);
        rigsh_stop_clear();
        if (rc != 0 || line[0] == 'q' || line[0] == 'Q')
            break;
        test_card();
    }
    puts("Thank you for using net-test, your friendly network tester.");
    rigsh_stop_end();
    return 0;
}
