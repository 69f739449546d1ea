// callcmd's load generators.  -S mixes reads of the table cache files with
// gets and check-and-commit sets of one port object; -E starts writers that
// log through sbtd and readers that long-poll its event queue.  Fault lines
// of the event readers name "stress-event.c".
#include "tools/callcmd/callcmd.h"

#include "libtoolrpc/toolrpc.h"
#include "libtagtree/tablecache.h"
#include "libwirecall/client.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// Puts load on sbtd in two ways that share no state. The table load runs a worker loop, on the
// calling thread or on several threads, whose turns fall at random on a table cache read, a get or
// a set of one port object; the cache is opened before the workers start and closed after the last
// one ends. The event load starts its readers, then its writers; a barrier lines up the writers'
// start and end with the calling thread, and a stop flag then ends the readers.
constexpr const char STRESS_EVENT_SRC[] = "stress-event.c";

// Worker i takes the table cache file of row i mod 5.
constexpr uint32_t STRESS_TABLES[] = {19, 26, 16, 15, 17};  // Port, EfmOam, Slot, Chassis, Led
constexpr uint32_t TAG_PORT_RM_PORT = 291;                   // tqsTorvPortRMPort, table 19
constexpr int32_t STRESS_INDEX = 1;                          // chassis, slot and port 1
// With glibc's RAND_MAX of 0x7fffffff the two bounds cut rand()'s range into three nearly equal
// parts: below 0x2aaaaaaa a table read, from there to below 0x55555554 a get, the rest a set.
constexpr int RAND_THIRD = 0x2aaaaaaa;
constexpr int RAND_TWO_THIRDS = 0x55555554;
constexpr int PRINT_EVERY = 10;
constexpr uint32_t SET_VALUE_MASK = 0xffff;

constexpr useconds_t RX_START_GAP_US = 10000;
constexpr int RX_SEVERITY = LOG_DEBUG;
constexpr int RX_MAX_EVENTS = 100;
constexpr int RX_FLAGS = 1;  // with the configuration-change events
constexpr int RX_WAIT_MS = 10;
constexpr int TX_SEVERITY = LOG_ERR;

struct stress_arg {
    int index;
    int loops;
};

void *stress_thread(void *arg)
{
    const stress_arg *a = static_cast<const stress_arg *>(arg);
    stress_worker(a->index, a->loops);
    return nullptr;
}

// -E's shared state.
pthread_barrier_t tx_barrier;
std::atomic<bool> rx_stop{false};

// One writer. The first wait holds it until the other writers and the calling thread have arrived,
// the second reports that its lines are logged. Both are met even when count is 0; a writer that
// skipped one would leave the others waiting.
void *tx_thread(void *arg)
{
    int count = *static_cast<const int *>(arg);
    pthread_barrier_wait(&tx_barrier);
    for (int i = 0; i < count; i++)
        sbmlog(TX_SEVERITY, nullptr, "this is an mlog %d/%d (0x%lx)\n", i, count,
               static_cast<unsigned long>(pthread_self()));
    pthread_barrier_wait(&tx_barrier);
    return nullptr;
}

void *rx_thread(void *)
{
    printf("starting rx\n");
    fflush(stdout);
    double cookie = 0;
    while (!rx_stop.load()) {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *r = xmlrpc_client_call(&env, HOST, "system.getEvents", "(diiii)", cookie, RX_SEVERITY,
                                             RX_MAX_EVENTS, RX_FLAGS, RX_WAIT_MS);
        rpc_fault_check(&env, STRESS_EVENT_SRC, __func__, __LINE__);
        int n = xmlrpc_array_size(&env, r);
        rpc_fault_check(&env, STRESS_EVENT_SRC, __func__, __LINE__);
        for (int i = 0; i < n; i++) {
            xmlrpc_value *item = xmlrpc_array_get_item(&env, r, i);
            rpc_fault_check(&env, STRESS_EVENT_SRC, __func__, __LINE__);
            event_record ev;
            decode_event_as(&env, &ev, item, STRESS_EVENT_SRC);
            // Keeps the highest cookie seen, whatever the order within the batch, for the next
            // poll to pass on. An empty batch leaves it as it was.
            if (ev.cookie > cookie)
                cookie = ev.cookie;
        }
        xmlrpc_DECREF(r);
        xmlrpc_env_clean(&env);
    }
    return nullptr;
}

[[noreturn]] void thread_failed(const char *what)
{
    perror(what);
    exit(1);
}

}  // namespace

// With loops -1 the 64-bit counter lets the run go on past the range of int; 0 goes straight to
// the done line. index must not be negative, since it picks the table: worker 7 takes entry 7 mod
// 5 = 2, table 16.
void stress_worker(int index, int loops)
{
    location loc;
    loc_init(&loc, TABLE_PORT);
    loc.idx[0] = loc.idx[1] = loc.idx[2] = STRESS_INDEX;
    loc_s_update(&loc);
    uint32_t table = STRESS_TABLES[index % std::size(STRESS_TABLES)];
    for (int64_t i = 0; loops == -1 || i < loops; i++) {
        bool tenth = i % PRINT_EVERY == 0;
        int r = rand();
        table_cache *tc = nullptr;
        if (r < RAND_THIRD) {
            tc = get_table(table);
            if (tenth) {
                printf("c");
                fflush(stdout);
            }
        } else if (r < RAND_TWO_THIRDS) {
            int32_t value = 0;
            int rc = rpcGetInteger(&loc, TAG_PORT_RM_PORT, &value, GET_OP_ADMIN);
            if (tenth)
                printf("%s", rc == 0 ? "c" : "!");
        } else {
            int32_t value = static_cast<int32_t>(static_cast<uint64_t>(i) & SET_VALUE_MASK);
            // The commit goes out only when the check returned 0. After a refused check the worker
            // just moves on to its next turn.
            if (rpcSetInteger_verbose(&loc, TAG_PORT_RM_PORT, value, SET_OP_CHECK, nullptr) == 0)
                rpcSetInteger_verbose(&loc, TAG_PORT_RM_PORT, value, SET_OP_COMMIT, nullptr);
            if (tenth)
                printf("s");
        }
        if (tc)
            put_table(tc);
    }
    printf("%d done\n", index);
    fflush(stdout);
}

void stress_tables(int loops, int threads)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Seeds once, in milliseconds, before any worker calls rand(): 5 s and 250000000 ns give 5250.
    srand(static_cast<unsigned>(now.tv_sec * 1000 + now.tv_nsec / 1000000));
    init_tablecache();
    if (threads == 0) {
        stress_worker(0, loops);
    } else if (threads > 0) {
        std::vector<pthread_t> ids(static_cast<size_t>(threads));
        std::vector<stress_arg> args(static_cast<size_t>(threads));
        for (int i = 0; i < threads; i++) {
            args[static_cast<size_t>(i)] = {i, loops};
            if (pthread_create(&ids[static_cast<size_t>(i)], nullptr, stress_thread, &args[static_cast<size_t>(i)]))
                thread_failed("Failed to create thread");
        }
        for (pthread_t id : ids)
            if (pthread_join(id, nullptr))
                thread_failed("Failed to join thread");
    }
    fini_tablecache();
}

void stress_event(int count, int ntx, int nrx)
{
    SB_ASSERT(ntx >= 0 && nrx >= 0);
    std::vector<pthread_t> ids;
    ids.reserve(static_cast<size_t>(ntx) + static_cast<size_t>(nrx));
    xmlrpc_limit_set(XMLRPC_LIMIT_CLIENTS, ntx + nrx);
    // One place more than there are writers, for the calling thread: three writers need a barrier
    // of 4. Without writers it is 1, and both waits below return at once.
    pthread_barrier_init(&tx_barrier, nullptr, static_cast<unsigned>(ntx) + 1);
    printf("ntx %d, nrx %d\n", ntx, nrx);
    fflush(stdout);
    for (int i = 0; i < nrx; i++) {
        usleep(RX_START_GAP_US);
        pthread_t id;
        if (pthread_create(&id, nullptr, rx_thread, nullptr))
            thread_failed("Failed to create thread");
        ids.push_back(id);
    }
    for (int i = 0; i < ntx; i++) {
        pthread_t id;
        if (pthread_create(&id, nullptr, tx_thread, &count))
            thread_failed("Failed to create thread");
        ids.push_back(id);
    }
    // The first wait lets the writers go together once all exist; the second returns when each has
    // finished its lines, and only then may the readers be told to stop.
    pthread_barrier_wait(&tx_barrier);
    pthread_barrier_wait(&tx_barrier);
    // Without writers the readers run until the program is ended.
    if (ntx > 0)
        rx_stop.store(true);
    for (pthread_t id : ids)
        if (pthread_join(id, nullptr))
            thread_failed("Failed to join thread");
    pthread_barrier_destroy(&tx_barrier);
}
