// RPC round-trip figures: the echo call through the library against a bare
// socket ping-pong of the same bytes (local socket and TCP), calls per second
// with several clients, and system calls and allocations per call, counted
// by wrapping the C library's entry points in this program.  The servers run
// in a process of their own, as the daemon does for its tools.
//
//   rpc_bench [calls]      (default 20000; the test suite passes a tiny count)
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "libhearth/hearth.h"
#include "libwirecall/client.h"
#include "libwirecall/server.h"
#include "libwirecall/tests/wctest.h"  // a free loopback port, a value's bytes

namespace {

constexpr int ROUNDS = 21;              // library and bare runs alternate this often
constexpr int THROUGHPUT_CLIENTS[] = {1, 8, 32};
constexpr char ECHO_TEXT[] = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes

// ---- counting ----------------------------------------------------------------------

enum role { ROLE_OTHER, ROLE_CLIENT, ROLE_SERVER, N_ROLES };
thread_local int my_role = ROLE_OTHER;

// Shared by both processes.  Counting costs time of its own: it is on only
// while counting, not while timing.
struct shared_counts {
    std::atomic<bool> counting;
    std::atomic<uint32_t> syscalls[N_ROLES];  // 32 bits: lock-free on every target
    std::atomic<uint32_t> allocations[N_ROLES];
};
shared_counts *shared;

struct counts {
    uint64_t sys[N_ROLES];
    uint64_t alloc[N_ROLES];
};

counts snapshot()
{
    counts c{};
    for (int r = 0; r < N_ROLES; r++) {
        c.sys[r] = shared->syscalls[r];
        c.alloc[r] = shared->allocations[r];
    }
    return c;
}

void count_syscall()
{
    if (shared && shared->counting.load(std::memory_order_relaxed))
        shared->syscalls[my_role].fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] void count_allocation()
{
    if (shared && shared->counting.load(std::memory_order_relaxed))
        shared->allocations[my_role].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The socket entry points the library (and the bare ping-pong) use; each
// passes to the C library's own.
#define COUNTED(ret, name, params, args)                                              \
    extern "C" ret name params                                                        \
    {                                                                                 \
        count_syscall();                                                              \
        static auto real = reinterpret_cast<ret(*) params>(dlsym(RTLD_NEXT, #name)); \
        return real args;                                                             \
    }
COUNTED(ssize_t, recv, (int fd, void *buf, size_t n, int flags), (fd, buf, n, flags))
COUNTED(ssize_t, recvmsg, (int fd, struct msghdr *m, int flags), (fd, m, flags))
COUNTED(ssize_t, send, (int fd, const void *buf, size_t n, int flags), (fd, buf, n, flags))
COUNTED(ssize_t, sendmsg, (int fd, const struct msghdr *m, int flags), (fd, m, flags))
COUNTED(ssize_t, read, (int fd, void *buf, size_t n), (fd, buf, n))
COUNTED(ssize_t, write, (int fd, const void *buf, size_t n), (fd, buf, n))
COUNTED(ssize_t, writev, (int fd, const struct iovec *v, int n), (fd, v, n))
COUNTED(int, poll, (struct pollfd * p, nfds_t n, int ms), (p, n, ms))
COUNTED(int, epoll_wait, (int fd, struct epoll_event *e, int n, int ms), (fd, e, n, ms))
COUNTED(int, accept4, (int fd, struct sockaddr *a, socklen_t *len, int flags), (fd, a, len, flags))
COUNTED(int, connect, (int fd, const struct sockaddr *a, socklen_t len), (fd, a, len))
COUNTED(int, close, (int fd), (fd))

// Allocations: only where no sanitizer owns the allocator.
#if !defined(__SANITIZE_ADDRESS__)
#define SB_BENCH_ALLOCATIONS 1
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);
extern "C" void *malloc(size_t n)
{
    count_allocation();
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size)
{
    count_allocation();
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n)
{
    count_allocation();
    return __libc_realloc(p, n);
}
extern "C" void free(void *p)
{
    __libc_free(p);
}
#endif

// Program hooks of the libraries: log lines are dropped.
void vsbmlog(int, sbuf *, const char *, va_list) {}
const char *get_short_version(void)
{
    return "bench";
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- the library side ------------------------------------------------------------------

xmlrpc_value *echo(xmlrpc_env *, xmlrpc_value *params, void *)
{
    my_role = ROLE_SERVER;
    xmlrpc_INCREF(params);
    return params;
}

// Placement: the round trips run with client and server on two fixed CPUs,
// so that the scheduler's choices, which vary from run to run, fall alike on
// the library and the bare ping-pong; the throughput runs on every CPU.
cpu_set_t all_cpus;

// Gives every thread of this process the CPU set.
void place_process(const cpu_set_t *set)
{
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                sched_setaffinity(atoi(e->d_name), sizeof *set, set);
        closedir(d);
    }
}

cpu_set_t one_cpu(int nth)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &all_cpus) && seen++ == nth % CPU_COUNT(&all_cpus)) {
            CPU_SET(cpu, &set);
            break;
        }
    return set;
}

// "bench.place" (cpu index, -1 for all): the server process moves.
xmlrpc_value *place(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    int nth = -1;
    xmlrpc_parse_value(env, params, "(i)", &nth);
    cpu_set_t set = nth < 0 ? all_cpus : one_cpu(nth);
    place_process(&set);
    return xmlrpc_build_value(env, "i", 0);
}

bool library_call(const std::string &host, int n)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, host.c_str(), "bench.echo", "(is)", n, ECHO_TEXT);
    bool ok = !env.fault_occurred;
    if (r)
        xmlrpc_DECREF(r);
    xmlrpc_env_clean(&env);
    return ok;
}

// ---- the bare side ----------------------------------------------------------------------

std::vector<uint8_t> request_bytes, reply_bytes;

void make_messages()
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *params = xmlrpc_build_value(&env, "(is)", 1, ECHO_TEXT);
    xmlrpc_value *request = xmlrpc_build_value(&env, "(sV)", "bench.echo", params);
    xmlrpc_value *reply = xmlrpc_build_value(&env, "(bsV)", 1, "", params);
    request_bytes = wctest::wire_bytes(request);
    reply_bytes = wctest::wire_bytes(reply);
    xmlrpc_DECREF(reply);
    xmlrpc_DECREF(request);
    xmlrpc_DECREF(params);
    xmlrpc_env_clean(&env);
}

// Reads one whole message of `size` bytes (one packet on the local socket).
bool read_message(int fd, uint8_t *buf, size_t size)
{
    size_t have = 0;
    while (have < size) {
        ssize_t n = recv(fd, buf + have, 4096 - have, 0);
        if (n <= 0)
            return false;
        have += static_cast<size_t>(n);
    }
    return true;
}

// The bare echo server: one connection at a time, each answered with the
// library's reply bytes.
void bare_serve(int listener)
{
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint8_t buf[4096];
        while (read_message(fd, buf, request_bytes.size()))
            if (send(fd, reply_bytes.data(), reply_bytes.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(reply_bytes.size()))
                break;
        close(fd);
    }
}

int bare_listen(const sockaddr *a, socklen_t len)
{
    int fd = socket(a->sa_family, (a->sa_family == AF_INET ? SOCK_STREAM : SOCK_SEQPACKET) | SOCK_CLOEXEC, 0);
    if (bind(fd, a, len) || listen(fd, 4)) {
        perror("bare listener");
        exit(1);
    }
    return fd;
}

int bare_connect(const sockaddr *a, socklen_t len)
{
    int fd = socket(a->sa_family, (a->sa_family == AF_INET ? SOCK_STREAM : SOCK_SEQPACKET) | SOCK_CLOEXEC, 0);
    if (connect(fd, a, len)) {
        perror("bare connect");
        exit(1);
    }
    int one = 1;
    if (a->sa_family == AF_INET)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool bare_call(int fd)
{
    uint8_t buf[4096];
    return send(fd, request_bytes.data(), request_bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(request_bytes.size()) &&
           read_message(fd, buf, reply_bytes.size());
}

// ---- measurements -------------------------------------------------------------------------

// Mean microseconds per call of `calls` calls of fn.
template <class F>
double microseconds_per_call(int calls, F fn)
{
    auto t0 = Clock::now();
    for (int i = 0; i < calls; i++)
        if (!fn(i)) {
            fprintf(stderr, "rpc_bench: a call failed\n");
            exit(1);
        }
    return seconds_since(t0) * 1e6 / calls;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct pair_figures {
    double library_us;
    double bare_us;
    double ratio;  // the median of each round's library time over the bare time beside it
};

// Library and bare runs alternate, so that the machine's noise falls on both.
pair_figures round_trip(const std::string &host, int bare_fd, int calls)
{
    int per_round = std::max(1, calls / ROUNDS);
    std::vector<double> lib, bare, ratio;
    for (int r = 0; r < ROUNDS; r++) {
        lib.push_back(microseconds_per_call(per_round, [&](int n) { return library_call(host, n); }));
        bare.push_back(microseconds_per_call(per_round, [&](int) { return bare_call(bare_fd); }));
        ratio.push_back(lib.back() / bare.back());
    }
    return {median(lib), median(bare), median(ratio)};
}

double calls_per_second(const std::string &host, int clients, int calls)
{
    std::atomic<int> next{0}, failures{0};
    std::vector<std::thread> pool;
    auto t0 = Clock::now();
    for (int t = 0; t < clients; t++)
        pool.emplace_back([&] {
            my_role = ROLE_CLIENT;
            for (int n; (n = next++) < calls;)
                if (!library_call(host, n))
                    failures++;
        });
    for (auto &th : pool)
        th.join();
    double s = seconds_since(t0);
    if (failures) {
        fprintf(stderr, "rpc_bench: %d calls failed\n", failures.load());
        exit(1);
    }
    return calls / s;
}


}  // namespace

// The server process: the library's server and the two bare ones, until
// SIGINT stops the library's loop.
[[noreturn]] void run_servers(const std::string &addresses, int bare_local, int bare_tcp, int ready)
{
    xmlrpc_server_init();
    xmlrpc_server_add_method_w_doc("bench.echo", echo, nullptr, "V:V", "");
    xmlrpc_server_add_method_w_doc("bench.place", place, nullptr, "i:i", "");
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_listen_on(&env, addresses.c_str());
    if (env.fault_occurred) {
        fprintf(stderr, "rpc_bench: %s\n", env.fault_string);
        _exit(1);
    }
    std::thread(bare_serve, bare_local).detach();
    std::thread(bare_serve, bare_tcp).detach();
    close(ready);  // listening
    xmlrpc_server_run();
    _exit(0);
}

int main(int argc, char **argv)
{
    int calls = argc > 1 ? atoi(argv[1]) : 20000;
    if (calls < ROUNDS)
        calls = ROUNDS;
    void *map = mmap(nullptr, sizeof(shared_counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        perror("rpc_bench: mmap");
        return 1;
    }
    shared = new (map) shared_counts{};
    sched_getaffinity(0, sizeof all_cpus, &all_cpus);
    make_messages();

    std::string local = "unix://sbbench-" + std::to_string(getpid());
    std::string tcp = "tcp://127.0.0.1:" + std::to_string(wctest::free_tcp_port());
    // The bare peers: the same kinds of socket, their own addresses.
    std::string bare_name = "sbbench-bare-" + std::to_string(getpid());
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    memcpy(un.sun_path + 1, bare_name.data(), bare_name.size());
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(wctest::free_tcp_port()));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int bare_local_listener = bare_listen(reinterpret_cast<sockaddr *>(&un), sizeof un);
    int bare_tcp_listener = bare_listen(reinterpret_cast<sockaddr *>(&in), sizeof in);

    int ready[2];
    if (pipe(ready)) {
        perror("rpc_bench: pipe");
        return 1;
    }
    fflush(nullptr);
    pid_t server = fork();
    if (server == 0) {
        close(ready[0]);
        run_servers(local + "," + tcp, bare_local_listener, bare_tcp_listener, ready[1]);
    }
    close(ready[1]);
    close(bare_local_listener);
    close(bare_tcp_listener);
    char c;
    if (server < 0 || read(ready[0], &c, 1) != 0) {
        fprintf(stderr, "rpc_bench: no server process\n");
        return 1;
    }
    close(ready[0]);
    xmlrpc_client_init();
    xmlrpc_limit_set(XMLRPC_LIMIT_CLIENTS, 32);
    int bare_local = bare_connect(reinterpret_cast<sockaddr *>(&un), sizeof un);
    int bare_tcp = bare_connect(reinterpret_cast<sockaddr *>(&in), sizeof in);

    my_role = ROLE_CLIENT;
    // Warm up: connections made, caches filled, first-use costs paid.
    for (int i = 0; i < 100; i++)
        library_call(local, i) && library_call(tcp, i) && bare_call(bare_local) && bare_call(bare_tcp);

    auto place_both = [&](int client_cpu, int server_cpu) {
        cpu_set_t set = client_cpu < 0 ? all_cpus : one_cpu(client_cpu);
        sched_setaffinity(0, sizeof set, &set);
        xmlrpc_env e;
        xmlrpc_env_init(&e);
        xmlrpc_value *r = xmlrpc_client_call(&e, local.c_str(), "bench.place", "(i)", server_cpu);
        if (r)
            xmlrpc_DECREF(r);
        xmlrpc_env_clean(&e);
    };
    printf("RPC echo round trip (an int and a %zu-byte string), %d calls each, medians of %d alternating rounds\n",
           strlen(ECHO_TEXT), calls, ROUNDS);
    printf("  %-14s %-18s %14s %14s %8s\n", "transport", "client, server", "library (us)", "bare (us)", "ratio");
    struct {
        const char *name;
        const std::string &host;
        int fd;
    } transports[] = {{"local socket", local, bare_local}, {"tcp", tcp, bare_tcp}};
    // On one CPU the figures show the work done; on two, also the wake-ups
    // between the processes.
    const struct {
        const char *name;
        int client_cpu, server_cpu;
    } placements[] = {{"one CPU", 0, 0}, {"two CPUs", 0, 1}};
    for (const auto &t : transports) {
        for (const auto &p : placements) {
            place_both(p.client_cpu, p.server_cpu);
            pair_figures f = round_trip(t.host, t.fd, calls);
            printf("  %-14s %-18s %14.2f %14.2f %8.3f\n", t.name, p.name, f.library_us, f.bare_us, f.ratio);
        }
    }

    place_both(-1, -1);
    printf("Calls per second over the local socket, %d calls, on all %d CPUs\n", calls, CPU_COUNT(&all_cpus));
    printf("  %-14s %14s\n", "clients", "calls/s");
    for (int clients : THROUGHPUT_CLIENTS)
        printf("  %-14d %14.0f\n", clients, calls_per_second(local, clients, calls));

    printf("Per call in the steady state (local socket, counted over %d calls)\n", calls);
    printf("  %-14s %14s %14s\n", "", "client", "server");
    shared->counting = true;
    counts before = snapshot();
    for (int i = 0; i < calls; i++)
        library_call(local, i);
    counts after = snapshot();
    shared->counting = false;
    printf("  %-14s %14.2f %14.2f\n", "system calls", double(after.sys[ROLE_CLIENT] - before.sys[ROLE_CLIENT]) / calls,
           double(after.sys[ROLE_SERVER] - before.sys[ROLE_SERVER]) / calls);
#ifdef SB_BENCH_ALLOCATIONS
    printf("  %-14s %14.2f %14.2f\n", "allocations", double(after.alloc[ROLE_CLIENT] - before.alloc[ROLE_CLIENT]) / calls,
           double(after.alloc[ROLE_SERVER] - before.alloc[ROLE_SERVER]) / calls);
#else
    printf("  %-14s %14s %14s\n", "allocations", "n/a", "n/a");
#endif

    close(bare_local);
    close(bare_tcp);
    xmlrpc_client_cleanup();
    kill(server, SIGINT);
    int status = 0;
    waitpid(server, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
