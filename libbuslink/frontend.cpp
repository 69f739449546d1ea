// Bus access front end: driver selection, the cross-process bus semaphores,
// the I2C reservation, the recursive SPI lock and access timing.
#include "libbuslink/buslink.h"

#include "libbuslink/bridge.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/misc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <syslog.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

// Passes bus requests to one active driver while holding semaphores shared with other processes.
// i2c_probe has to run first: it sets up the semaphore set and selects the driver, both kept in
// the shared frontend object. An access then checks for a driver, takes its semaphores, times the
// driver call and gives them back. The SPI lock nests within a thread, and the I2C reservation
// only concerns threads of this process. After i2c_fini, accesses are refused again.
stat_rec i2c_read_time;
stat_rec i2c_write_time;
stat_rec spi_read_time;
stat_rec spi_write_time;
stat_rec fpga_read_time;
stat_rec fpga_write_time;
stat_rec fpga_atomic_time;

namespace {

constexpr int SEM_ALL = 1 << BUS_SEM_SPI | 1 << BUS_SEM_I2C | 1 << BUS_SEM_FPGA;

struct frontend {
    const i2c_driver *active = nullptr;
    std::atomic<bool> reserved{false};
    // Meaningful only while reserved is true.
    pthread_t reserver{};
    std::mutex spi_mu;
    // Nesting depth of the SPI lock; spi_mu guards it together with the holder fields.
    int spi_count = 0;
    bool spi_held = false;
    pthread_t spi_holder{};
    int semid = -1;
};
frontend fe;

struct timer_def {
    stat_rec *rec;
    const char *name;
};
constexpr timer_def timers[] = {
    {&i2c_read_time, "I2C Read"},     {&i2c_write_time, "I2C Write"},
    {&spi_read_time, "SPI Read"},     {&spi_write_time, "SPI Write"},
    {&fpga_read_time, "FPGA Read"},   {&fpga_write_time, "FPGA Write"},
    {&fpga_atomic_time, "FPGA Atomic"},
};

// Runs before main, so the records are named before main can start an access.
__attribute__((constructor)) void timers_init(void)
{
    for (const timer_def &t : timers)
        stat_rec_init(t.rec, t.name);
}

__attribute__((destructor)) void timers_fini(void)
{
    for (const timer_def &t : timers)
        stat_rec_fini(t.rec);
}

// One semop over the semaphores named in mask, all by the same change.
void sem_change(int mask, int change)
{
    // semop applies the whole array at once or not at all, so a process waiting for all three
    // semaphores never holds just some of them. SEM_UNDO makes the kernel return them if the
    // process dies while holding them.
    sembuf ops[BUS_SEM_COUNT];
    size_t n = 0;
    for (int i = 0; i < BUS_SEM_COUNT; i++)
        if (mask & (1 << i))
            ops[n++] = {static_cast<unsigned short>(i), static_cast<short>(change), SEM_UNDO};
    // A signal only restarts the wait. Other errors end the process, because going on would mean
    // using the bus without the lock.
    while (semop(fe.semid, ops, n) < 0) {
        if (errno == EINTR)
            continue;
        fprintf(stderr, "I2C: semop: %s\n", strerror(errno));
        exit(1);
    }
    if (change > 0)
        sched_yield();
}

void sem_take(int mask) { sem_change(mask, -1); }
void sem_give(int mask) { sem_change(mask, +1); }

bool no_driver(const char *what)
{
    if (fe.active)
        return false;
    sbmlog(3, nullptr, "I2C: %s without a bus driver\n", what);
    return true;
}

}  // namespace

key_t bus_sem_key(void)
{
    // The low byte of the project is 0x1D. In simulation the user id is added: 1000 ends in 0xE8,
    // giving 0x05, so ids that differ by a multiple of 256 get the same key.
    if (!is_simulation())
        return ftok("/bin/ls", static_cast<int>(BUS_SEM_PROJECT));
    const char *host = getenv("IBRIDGE_HOST");
    uint32_t ip = 0;
    if (!host || ibridge_parse_ip(host, &ip) != 0)
        return ftok("/bin/ls", static_cast<int>(BUS_SEM_PROJECT + getuid()));
    // ftok keeps only a byte of its project: the chassis' key is a hash of
    // the project, the user and the bridge address instead (FNV-1a).
    const uint32_t words[] = {BUS_SEM_PROJECT, static_cast<uint32_t>(getuid()), ip};
    uint32_t h = 2166136261u;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            h = (h ^ ((w >> shift) & 0xFF)) * 16777619u;
    key_t key = static_cast<key_t>(h);
    // IPC_PRIVATE would give each process a set of its own and so no exclusion, and -1 would look
    // like a failure to i2c_probe; both become 1.
    return key == IPC_PRIVATE || key == -1 ? 1 : key;
}

int i2c_probe(const i2c_driver *const *list)
{
    // One unit each makes the semaphores plain locks: the first taker brings the value to 0 and
    // the next one waits.
    unsigned short init[BUS_SEM_COUNT] = {1, 1, 1};
    key_t key = bus_sem_key();
    if (key == -1) {
        perror("sem-init.c: ftok");
        exit(1);
    }
    if (init_sem_key(key, BUS_SEM_COUNT, init, &fe.semid) != 0) {
        sbmlog(3, nullptr, "error initializing i2c semaphores, exiting!");
        exit(1);
    }
    sbmlog(7, nullptr, "I2C: looking for useable I2C driver...\n");
    // List order is preference order, and the first probe that returns 0 wins. The probe runs with
    // all three semaphores held, so it must not call a function here that takes one: it would wait
    // for itself.
    for (; list && *list; list++) {
        fe.active = *list;
        sem_take(SEM_ALL);
        int rc = fe.active->probe();
        sem_give(SEM_ALL);
        if (rc == 0) {
            sbmlog(7, nullptr, "I2C: Using %s!\n", fe.active->name);
            return 0;
        }
    }
    fe.active = nullptr;
    sbmlog(7, nullptr, "I2C: Couldn't find a sutable driver! Aborting!\n");
    exit(1);
}

const i2c_driver *i2c_active_driver(void) { return fe.active; }
int i2c_sem_id(void) { return fe.semid; }

int i2c_access(i2c_cmd *cmd)
{
    if (cmd->target == TARGET_FPGA) {
        // Only the write bit is carried over, since the others mean something else to the FPGA:
        // I2C_F_400 has the value of FPGA_F_W16. An offset of -1 becomes 0xFFFFFFFF, which
        // check_cmd refuses in a window below 4 GiB.
        fpga_cmd f = {(cmd->flags & I2C_F_WRITE) | FPGA_F_W8, static_cast<uint32_t>(cmd->offset),
                      cmd->len, cmd->data};
        return fpga_access_mult(&f, 1);
    }
    // Requests also arrive from the bus bridge: an unknown bus is refused.
    if (cmd->target == TARGET_UNKNOWN || cmd->target >= TARGET_COUNT) {
        sbmlog(3, nullptr, "I2C: request for unknown target %u refused\n", cmd->target);
        return -1;
    }
    i2c_assert();
    if (no_driver("i2c_access"))
        return -1;
    stat_rec *t = (cmd->flags & I2C_F_WRITE) ? &i2c_write_time : &i2c_read_time;
    sem_take(1 << BUS_SEM_I2C);
    // Started once the semaphore is held, so waiting for other processes does not count as access
    // time.
    stat_rec_start(t);
    int rc = fe.active->access(cmd);
    stat_rec_record(t);
    sem_give(1 << BUS_SEM_I2C);
    return rc;
}

int i2c_write(uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {I2C_F_WRITE, dev, offset, len, TARGET_BACKPLANE, data};
    return i2c_access(&c);
}

int i2c_read(uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {0, dev, offset, len, TARGET_BACKPLANE, data};
    return i2c_access(&c);
}

int spi_access(spi_cmd *cmd)
{
    if (no_driver("spi_access"))
        return -1;
    stat_rec *t = (cmd->flags & SPI_F_WRITE) ? &spi_write_time : &spi_read_time;
    // Goes through spi_lock rather than sem_take, so a caller can hold the lock around several
    // accesses; taking the semaphore again directly would hang.
    spi_lock();
    stat_rec_start(t);
    int rc = fe.active->spi(cmd);
    stat_rec_record(t);
    spi_unlock();
    return rc;
}

void spi_lock(void)
{
    std::lock_guard<std::mutex> g(fe.spi_mu);
    // Other processes wait at the semaphore, but another thread of this process that finds the
    // lock held is treated as a bug.
    if (fe.spi_held && !pthread_equal(fe.spi_holder, pthread_self()))
        failure("Assertion failed", __FILE__, __LINE__, "holder && !pthread_equal(holder, pthread_self())");
    // Only the outermost call takes the semaphore. Two nested calls bring the count to 2, and the
    // second spi_unlock gives it back.
    if (fe.spi_count++ == 0) {
        fe.spi_holder = pthread_self();
        fe.spi_held = true;
        sem_take(1 << BUS_SEM_SPI);
    }
}

void spi_unlock(void)
{
    std::lock_guard<std::mutex> g(fe.spi_mu);
    if (--fe.spi_count < 0)
        failure("Assertion failed", __FILE__, __LINE__, "spi_lock_count < 0");
    if (fe.spi_count == 0) {
        fe.spi_held = false;
        sem_give(1 << BUS_SEM_SPI);
    }
}

int fpga_access_mult(fpga_cmd *cmds, int count)
{
    if (no_driver("fpga_access_mult"))
        return -1;
    // Lists also arrive from the bus bridge.
    if (count < 1 || !cmds) {
        sbmlog(LOG_ERR, nullptr, "I2C: FPGA list of %d commands refused\n", count);
        return -1;
    }
    stat_rec *t = count >= 2                       ? &fpga_atomic_time
                  : (cmds[0].flags & FPGA_F_WRITE) ? &fpga_write_time
                                                   : &fpga_read_time;
    // Takes the SPI and I2C semaphores too, so a list excludes all bus traffic. Call it without
    // the SPI lock held, or semop waits for a unit this process already has.
    sem_take(SEM_ALL);
    stat_rec_start(t);
    int rc = fe.active->fpga(cmds, count);
    stat_rec_record(t);
    sem_give(SEM_ALL);
    return rc;
}

int irq_access(irq_cmd *cmd)
{
    if (no_driver("irq_access"))
        return -1;
    // Without a line or a time-out, nothing could ever end the wait.
    if (cmd->mask == 0 && cmd->timeout < 0) {
        sbmlog(LOG_ERR, nullptr, "I2C: interrupt wait for no line without time-out refused\n");
        return -1;
    }
    if (!fe.active->irq) {
        sbmlog(3, nullptr, "I2C: %s cannot wait for interrupts\n", fe.active->name);
        return -1;
    }
    // No semaphore is held here, so a long wait does not keep others off the bus.
    return fe.active->irq(cmd);
}

int i2c_slot(void)
{
    return no_driver("i2c_slot") ? -1 : fe.active->slot();
}

char *i2c_version(char *buf, size_t size)
{
    if (no_driver("i2c_version")) {
        snprintf(buf, size, "none");
        return buf;
    }
    return fe.active->version(buf, size);
}

void i2c_reserve(void)
{
    // Reservations do not nest: a second call fails even from the thread that holds the first.
    if (fe.reserved)
        failure("Assertion failed", __FILE__, __LINE__, "reservation");
    // Set before the flag, so a thread that sees reserved as true compares itself with the right
    // reserver.
    fe.reserver = pthread_self();
    fe.reserved = true;
}

void i2c_release(void)
{
    fe.reserved = false;
}

void i2c_assert(void)
{
    if (fe.reserved && !pthread_equal(fe.reserver, pthread_self())) {
        fputs("BUS ACCESS VIOLATION\n", stderr);
        failure("BUG", __FILE__, __LINE__, "reserved && reserver != pthread_self()");
    }
}

void i2c_fini(void)
{
    sbmlog(7, nullptr, "%s\n", "i2c_fini");
    if (fe.active)
        fe.active->fini();
    // Cleared after the driver's own fini; from here no_driver turns requests away until i2c_probe
    // runs again.
    fe.active = nullptr;
}
