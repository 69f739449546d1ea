/*
 * Checks the bus front end: driver selection, routing and timing of requests, semaphores, and the
 * thread rules for locks and reservations. Most tests install a recording driver that notes what
 * reaches it and answers with a length or count, so a return value shows which driver function was
 * called. The recorded requests, counters and log are global and are cleared before each test.
 * Teardown then shuts the front end down, drops the bus semaphores and ends the simulation, so the
 * next probe starts afresh. Misuse that must stop the program is run in death tests, whose child
 * process dies in place of the test.
 */
#include "libbuslink/buslink.h"
#include "libhearth/env.h"
#include "simhw/simhw.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <sys/sem.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The comma expression runs sim_private_ipc() during static initialisation, before a test can
// create semaphores, and the variable exists only to hold that call.
const bool frontend_own_ipc = (sim_private_ipc(), true);

// A driver that records what reaches it.
int probe_calls;
// These hold shallow copies: the data pointers still refer to the buffers of the test that made
// the request.
std::vector<fpga_cmd> fpga_seen;
std::vector<i2c_cmd> i2c_seen;

int rec_access(i2c_cmd *c)
{
    i2c_seen.push_back(*c);
    return static_cast<int>(c->len);
}
int rec_spi(spi_cmd *c) { return static_cast<int>(c->len); }
// Replaces the earlier record instead of appending, so fpga_seen shows the latest list. It returns
// the number of commands, which tells this path apart from rec_access with its byte count.
int rec_fpga(fpga_cmd *c, int n)
{
    fpga_seen.assign(c, c + n);
    return n;
}
int rec_zero(void) { return 0; }
// A negative result makes the front end pass on to the next driver in the list, and the counter
// shows that the probe was really tried.
int failing_probe(void)
{
    probe_calls++;
    return -1;
}
void rec_fini(void) {}
char *rec_version(char *buf, size_t size)
{
    snprintf(buf, size, "recorder");
    return buf;
}

// The null in the last place means that this driver offers no interrupt wait. The recorder below
// has none either, which is why irq_recorder exists.
const i2c_driver failing = {"failing driver", rec_access, rec_spi, rec_fpga, rec_zero,
                            failing_probe,    rec_fini,   rec_version, nullptr};
const i2c_driver recorder = {"recorder", rec_access, rec_spi, rec_fpga, rec_zero,
                             rec_zero,   rec_fini,   rec_version, nullptr};
int irq_calls;
int rec_irq(irq_cmd *)
{
    irq_calls++;
    return 0;
}
const i2c_driver irq_recorder = {"irq recorder", rec_access, rec_spi, rec_fpga, rec_zero,
                                 rec_zero,       rec_fini,   rec_version, rec_irq};

// Current count of one semaphore in the bus set: 1 when it is free, 0 while it is held.
int sem_value(int n)
{
    return semctl(i2c_sem_id(), n, GETVAL);
}

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)frontend_own_ipc;
        probe_calls = 0;
        irq_calls = 0;
        fpga_seen.clear();
        i2c_seen.clear();
        testlog::clear();
    }
    void TearDown() override
    {
        // Also runs after tests that never activated a driver or have already called i2c_fini()
        // themselves, so that call has to tolerate having nothing to close.
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }
    void use(const i2c_driver *d)
    {
        // The list ends with a null entry. The stub stands behind the driver under test as a
        // fallback.
        const i2c_driver *list[] = {d, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
    }
};

TEST_F(FrontEnd, FirstDriverFailsSecondBecomesActive)
{
    sim_begin();
    const i2c_driver *list[] = {&failing, &i2c_sim_driver, &i2c_stub_driver, nullptr};
    ASSERT_EQ(i2c_probe(list), 0);
    EXPECT_EQ(probe_calls, 1);
    EXPECT_EQ(i2c_active_driver(), &i2c_sim_driver);
    EXPECT_EQ(testlog::count("I2C: Using"), 1);
    EXPECT_TRUE(testlog::contains("I2C: Using sim driver!\n"));
    // After a successful probe each semaphore must be free, or the first lock taken would block.
    for (int s = 0; s < BUS_SEM_COUNT; s++)
        EXPECT_EQ(sem_value(s), 1) << "semaphore " << s;
}

TEST_F(FrontEnd, NoDriverExits)
{
    const i2c_driver *list[] = {&failing, nullptr};
    // The exit happens in a child process, where the only driver in the list fails and nothing is
    // left to fall back on.
    EXPECT_EXIT(i2c_probe(list), ::testing::ExitedWithCode(1), "");
}

// The bus key with IBRIDGE_HOST as given (null: unset).
key_t key_with_bridge(const char *host)
{
    // The variable is set only around the key computation and removed afterwards, so one case
    // cannot influence the next.
    if (host)
        setenv("IBRIDGE_HOST", host, 1);
    else
        unsetenv("IBRIDGE_HOST");
    key_t key = bus_sem_key();
    unsetenv("IBRIDGE_HOST");
    return key;
}

// Programs that reach one simulated chassis share its lock, programs on
// another chassis never wait for them; without a bridge a program keeps to
// its user's lock.
TEST_F(FrontEnd, SimulationKeyIsTheUsersOrTheSimulatedChassis)
{
    ASSERT_TRUE(is_simulation());
    // ftok uses just the low 8 bits of its second argument. For uid 1000 the sum is 0xF3AB4B05, so
    // 0x05 goes into the key.
    const key_t user = ftok("/bin/ls", static_cast<int>(0xF3AB471Du + getuid()));
    EXPECT_EQ(key_with_bridge(nullptr), user);
    // Text that does not parse as an address counts as having no bridge.
    EXPECT_EQ(key_with_bridge("not an address"), user);
    const key_t a = key_with_bridge("127.1.2.3");
    EXPECT_EQ(key_with_bridge("127.1.2.3"), a);
    EXPECT_NE(a, user);
    // IPC_PRIVATE would give each program a semaphore set of its own, and nothing would be shared.
    EXPECT_NE(a, IPC_PRIVATE);
    for (const char *other : {"127.1.2.4", "127.1.3.3", "127.2.2.3", "10.1.2.3"}) {
        SCOPED_TRACE(other);
        EXPECT_NE(key_with_bridge(other), a);
    }
}

TEST_F(FrontEnd, FpgaTargetBecomesOneByteWideCommand)
{
    use(&recorder);
    uint8_t data[4] = {1, 2, 3, 4};
    i2c_cmd c = {I2C_F_WRITE, 0x20, 0x40, 4, TARGET_FPGA, data};
    uint64_t writes = fpga_write_time.count;
    // The result is 1, the command count from rec_fpga, and not the 4 bytes transferred.
    EXPECT_EQ(i2c_access(&c), 1);
    ASSERT_EQ(fpga_seen.size(), 1u);
    EXPECT_EQ(fpga_seen[0].flags, FPGA_F_WRITE | FPGA_F_W8);
    EXPECT_EQ(fpga_seen[0].address, 0x40u);
    EXPECT_EQ(fpga_seen[0].len, 4u);
    // The caller's buffer is passed through by pointer, without a copy in between.
    EXPECT_EQ(fpga_seen[0].data, data);
    EXPECT_TRUE(i2c_seen.empty());
    EXPECT_EQ(fpga_write_time.count, writes + 1);
}

TEST_F(FrontEnd, RequestsReachTheDriverTimed)
{
    use(&recorder);
    uint8_t b[3] = {};
    // The timers run on across tests, so the checks compare against the count taken beforehand.
    uint64_t reads = i2c_read_time.count, writes = i2c_write_time.count;
    EXPECT_EQ(i2c_read(0x50, 7, b, 3), 3);
    EXPECT_EQ(i2c_write(0x50, -1, b, 2), 2);
    ASSERT_EQ(i2c_seen.size(), 2u);
    EXPECT_EQ(i2c_seen[0].target, TARGET_BACKPLANE);
    EXPECT_EQ(i2c_seen[0].flags, 0u);
    EXPECT_EQ(i2c_seen[1].flags, I2C_F_WRITE);
    EXPECT_EQ(i2c_read_time.count, reads + 1);
    EXPECT_EQ(i2c_write_time.count, writes + 1);

    // A list handed to fpga_access_mult is booked under the atomic timer, once per list and not
    // once per command.
    fpga_cmd two[2] = {{0, 0, 0, nullptr}, {0, 0, 0, nullptr}};
    uint64_t atomic = fpga_atomic_time.count;
    EXPECT_EQ(fpga_access_mult(two, 2), 2);
    EXPECT_EQ(fpga_atomic_time.count, atomic + 1);
    EXPECT_EQ(sem_value(BUS_SEM_I2C), 1);
    EXPECT_EQ(sem_value(BUS_SEM_FPGA), 1);
}

TEST_F(FrontEnd, UnknownTargetsAreRefused)
{
    use(&recorder);
    uint8_t b[1];
    // Covers the values at the edges of the valid range: the unknown target, the first number past
    // the last target, and the largest 32-bit value.
    for (uint32_t target : {TARGET_UNKNOWN, TARGET_COUNT, 0xFFFFFFFFu}) {
        i2c_cmd c = {0, 0x50, 0, 1, target, b};
        EXPECT_EQ(i2c_access(&c), -1) << target;
    }
    EXPECT_TRUE(i2c_seen.empty());
}

// Both arrive from the bus bridge: an empty list used to read past it, a
// wait for no line without time-out never ended.
TEST_F(FrontEnd, EmptyListsAndEndlessWaitsForNothingAreRefused)
{
    use(&irq_recorder);
    uint8_t b[4];
    fpga_cmd f = {0, 0, 4, b};
    for (int count : {0, -1, -100}) {
        SCOPED_TRACE(count);
        testlog::clear();
        EXPECT_EQ(fpga_access_mult(&f, count), -1);
        EXPECT_TRUE(testlog::contains("I2C: FPGA list of " + std::to_string(count) + " commands refused"));
    }
    EXPECT_TRUE(fpga_seen.empty());
    irq_cmd endless = {-1, 0};
    EXPECT_EQ(irq_access(&endless), -1);
    EXPECT_TRUE(testlog::contains("interrupt wait for no line without time-out refused"));
    EXPECT_EQ(irq_calls, 0);
    irq_cmd bounded = {10, 0}, any = {-1, 1};
    EXPECT_EQ(irq_access(&bounded), 0);
    EXPECT_EQ(irq_access(&any), 0);
    EXPECT_EQ(irq_calls, 2);
}

TEST_F(FrontEnd, NestedSpiLockTakesTheSemaphoreOnce)
{
    use(&recorder);
    EXPECT_EQ(sem_value(BUS_SEM_SPI), 1);
    // The first lock takes the semaphore and the inner ones only raise a count. The semaphore is
    // given back when the outermost unlock brings that count to zero, which is why the value stays
    // 0 after the first unlock.
    spi_lock();
    EXPECT_EQ(sem_value(BUS_SEM_SPI), 0);
    spi_lock();
    EXPECT_EQ(sem_value(BUS_SEM_SPI), 0);
    uint8_t b[2];
    spi_cmd c = {0, 0, 0, 2, b};
    EXPECT_EQ(spi_access(&c), 2);  // nests inside the held lock
    spi_unlock();
    EXPECT_EQ(sem_value(BUS_SEM_SPI), 0);
    spi_unlock();
    EXPECT_EQ(sem_value(BUS_SEM_SPI), 1);
}

TEST_F(FrontEnd, SpiLockMisuseStops)
{
    use(&recorder);
    EXPECT_DEATH(spi_unlock(), ">: spi_lock_count < 0\n");
    // The lock is taken inside the child process, so the parent still holds nothing afterwards.
    // The second thread must be stopped at once, not left waiting for the holder.
    EXPECT_DEATH(
        {
            spi_lock();
            std::thread([] { spi_lock(); }).join();
        },
        ">: holder && !pthread_equal\\(holder, pthread_self\\(\\)\\)\n");
}

TEST_F(FrontEnd, ForeignThreadDuringReservationStops)
{
    use(&recorder);
    // From here until i2c_release() the bus belongs to this thread. Its own requests pass, while
    // another thread's request or a second reservation ends the program.
    i2c_reserve();
    uint8_t b[1];
    EXPECT_EQ(i2c_read(0x50, 0, b, 1), 1);  // the reserving thread may
    EXPECT_DEATH(std::thread([] {
                     uint8_t x[1];
                     i2c_read(0x50, 0, x, 1);
                 }).join(),
                 "BUS ACCESS VIOLATION");
    EXPECT_DEATH(i2c_reserve(), ">: reservation\n");
    i2c_release();
    int rc = 0;
    // The same access from a foreign thread that was fatal above must work after the release. The
    // join comes before rc is read.
    std::thread([&] {
        uint8_t x[1];
        rc = i2c_read(0x50, 0, x, 1);
    }).join();
    EXPECT_EQ(rc, 1);
}

TEST_F(FrontEnd, StubAnswersZeroAndHasNoInterrupts)
{
    const i2c_driver *list[] = {&i2c_stub_driver, nullptr};
    ASSERT_EQ(i2c_probe(list), 0);
    uint8_t b[4];
    i2c_cmd c = {0, 0x50, 0, 4, TARGET_RTC, b};
    spi_cmd s = {0, 0, 0, 4, b};
    fpga_cmd f = {0, 0, 4, b};
    irq_cmd q = {10, 1};
    EXPECT_EQ(i2c_access(&c), 0);
    EXPECT_EQ(spi_access(&s), 0);
    EXPECT_EQ(fpga_access_mult(&f, 1), 0);
    EXPECT_EQ(i2c_slot(), 0);
    char v[32];
    EXPECT_STREQ(i2c_version(v, sizeof v), "Stubby");
    EXPECT_EQ(irq_access(&q), -1);
    // Clears what the calls above logged, so the message can only come from the i2c_fini() that
    // follows.
    testlog::clear();
    i2c_fini();
    EXPECT_TRUE(testlog::contains("i2c_fini\n"));
    EXPECT_EQ(i2c_active_driver(), nullptr);
}

}  // namespace
