// The simulated board: buses, SPI chips, FPGA window, interrupt lines, the
// transaction log and fault injection, and the "sim driver".
#include "simhw/simhw.h"
#include "simhw/simhw_int.h"

#include "libbuslink/hwport.h"
#include "libhearth/md5.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <set>
#include <fcntl.h>
#include <mutex>
#include <tuple>
#include <sched.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

// A transfer on a hung bus waits this long for the bus to come back, then
// fails: the master's own time-out (the management engine's is 5 x 1000 ms).
constexpr int HUNG_BUS_WAIT_MS = 5000;

// Faults waiting for one address. The three counters say how many more transfers are hit: 2 hits
// the next two, 0 none, and a negative count is never used up, so it lasts until it is set again
// or cleared. Each entry of the script answers one read.
struct fault_state {
    int nack = 0;
    int short_count = 0;
    uint32_t short_len = 0;
    int pec = 0;
    std::deque<std::vector<uint8_t>> script;
};

// Both ends of the range belong to the hook. Either function may be empty, and that direction then
// works on the window's plain bytes.
struct reg_hook {
    uint32_t first, last;
    sim_reg_read rd;
    sim_reg_write wr;
    uint32_t slot;  // the module that installed it, 0: the board
};

// Where both mutexes are needed, the board lock is taken first and mu inside it. mu is held only
// for short bookkeeping and never while a model runs. The board lock is recursive because an FPGA
// command list holds it while window_read and window_write take it again.
struct board {
    std::recursive_mutex lock;  // the board lock: the models and everything below
    std::mutex mu;  // log and faults, also taken without the board lock
    sim_bus targets[TARGET_COUNT];
    sim_bus channels[8];
    std::map<uint32_t, std::shared_ptr<sim_memory>> spi;
    std::vector<uint8_t> fpga;
    std::vector<reg_hook> hooks;
    fpga_window_port window{};
    fpga_irq_port irq{};
    int irq_pipe[SIM_IRQ_LINES][2];
    bool irq_missing[SIM_IRQ_LINES] = {};
    int slot = 0;
    std::deque<sim_log_entry> log;  // the newest log_limit entries
    size_t log_limit = SIM_LOG_DEFAULT;
    uint64_t transfers = 0;  // every entry ever logged, kept or not
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, fault_state> faults;  // by bus, address, slot
    std::set<uint32_t> hung;             // buses whose transfers wait (under mu)
    std::condition_variable back;        // a hung bus came back
};

// Null until sim_begin and again after sim_end. The driver's transfer functions test for that, but
// helpers such as sim_set_slot and sim_fpga_peek use it directly and need a board.
std::unique_ptr<board> hw;

// The first match wins, and sim_fpga_hook inserts at the front, so a newer hook covers an older
// one with an overlapping range.
const reg_hook *find_hook(uint32_t addr)
{
    for (const reg_hook &h : hw->hooks)
        if (addr >= h.first && addr <= h.last)
            return &h;
    return nullptr;
}

void add_log(sim_log_entry e);

void log_register(bool write, uint32_t addr, unsigned width, uint32_t value)
{
    // The value is logged in big-endian order, as it would lie in the window: width 2 and value
    // 0x1234 give the bytes 0x12, 0x34.
    std::vector<uint8_t> bytes(width);
    put_be(bytes.data(), width, value);
    add_log({'F', write ? FPGA_F_WRITE : 0u, 0, static_cast<int32_t>(addr), width, TARGET_FPGA,
             std::move(bytes), static_cast<int>(width), 0, "fpga"});
}

uint32_t window_read(void *, uint32_t addr, unsigned width)
{
    std::lock_guard<std::recursive_mutex> g(hw->lock);
    const reg_hook *h = find_hook(addr);
    uint32_t v = h && h->rd ? h->rd(addr, width) : sim_fpga_peek(addr, width);
    log_register(false, addr, width, v);
    return v;
}

void window_write(void *, uint32_t addr, unsigned width, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> g(hw->lock);
    // Logged before the hook runs, so transfers that the hook causes follow the write in the log.
    // A read is logged afterwards, because its value is not known earlier.
    log_register(true, addr, width, value);
    if (const reg_hook *h = find_hook(addr); h && h->wr)
        h->wr(addr, width, value);
    else
        sim_fpga_poke(addr, width, value);
}

// Hands out a duplicate that the caller owns and can close without closing the board's pipe. It
// shares the pipe's non-blocking mode.
int irq_open(void *, int line)
{
    if (!hw || line < 0 || line >= SIM_IRQ_LINES || hw->irq_missing[line])
        return -1;
    return fcntl(hw->irq_pipe[line][0], F_DUPFD_CLOEXEC, 0);
}

// Bus ids come in two ranges: the targets from 1, and eight channels from SIM_CHANNEL_BUS. Id 0
// and other values give null.
sim_bus *resolve(uint32_t bus)
{
    if (bus >= 1 && bus < TARGET_COUNT)
        return &hw->targets[bus];
    if (bus >= SIM_CHANNEL_BUS && bus < SIM_CHANNEL_BUS + 8)
        return &hw->channels[bus - SIM_CHANNEL_BUS];
    return nullptr;
}

void add_log(sim_log_entry e)
{
    std::lock_guard<std::mutex> g(hw->mu);
    // Counted before the limit is looked at, so the total keeps rising even with logging off.
    hw->transfers++;
    if (hw->log_limit == 0)
        return;
    // Room is made before the entry goes in: with a limit of 256 and 256 entries held, the oldest
    // goes first and the log never passes 256.
    if (hw->log.size() >= hw->log_limit)
        hw->log.pop_front();
    hw->log.push_back(std::move(e));
}

}  // namespace

void sim_begin(uint32_t fpga_size)
{
    sim_end();
    sim_clock_reset();
    hw = std::make_unique<board>();
    hw->fpga.assign(fpga_size, 0);
    // The window keeps a raw pointer into the vector, so the vector gets its final size first and
    // must not be resized while the board lives.
    hw->window = {hw->fpga.data(), fpga_size, window_read, window_write, nullptr};
    hw->irq = {irq_open, nullptr};
    // Non-blocking ends let sim_irq_raise return when a pipe is full and let the loop in
    // sim_irq_clear end when it is empty. A pipe that cannot be made is marked -1, which sim_end
    // skips when closing.
    for (auto &p : hw->irq_pipe)
        if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0)
            p[0] = p[1] = -1;
    hwport_set_fpga(&hw->window);
    hwport_set_fpga_irq(&hw->irq);
}

// The slots and the engine are reset while the board still exists, and the ports are withdrawn
// before the memory they point to is freed. Users of the buses must have stopped by then;
// simchassis stops its server and control channel first. A second call does nothing.
void sim_end(void)
{
    if (!hw)
        return;
    sim_slots_reset();
    sim_engine_reset();
    hwport_set_fpga(nullptr);
    hwport_set_fpga_irq(nullptr);
    for (auto &p : hw->irq_pipe) {
        if (p[0] >= 0)
            close(p[0]);
        if (p[1] >= 0)
            close(p[1]);
    }
    hw.reset();
}

bool sim_active(void) { return hw != nullptr; }

sim_bus *sim_target(uint32_t target) { return resolve(target); }
sim_bus *sim_channel(uint32_t channel) { return resolve(SIM_CHANNEL_BUS + channel); }

void sim_attach(sim_bus *bus, uint32_t dev, std::shared_ptr<sim_device> model)
{
    // Replaces only what the board itself (slot 0) has at this address. Modules' devices there
    // stay, since several placements may share one address.
    auto [first, last] = bus->devices.equal_range(dev);
    for (auto it = first; it != last;)
        it = it->second.slot == 0 ? bus->devices.erase(it) : std::next(it);
    bus->devices.insert({dev, {std::move(model), "", 0, {}}});
}

// Adds without replacing. Which of several devices at an address answers is settled for each
// transfer by sim_bus_lookup.
void sim_place(sim_bus *bus, uint32_t dev, sim_placement p)
{
    bus->devices.insert({dev, std::move(p)});
}

namespace {

struct sim_view : sim_device {
    std::function<std::vector<uint8_t> *()> bytes;
    explicit sim_view(std::function<std::vector<uint8_t> *()> b) : bytes(std::move(b)) {}
    int read(const sim_xfer &, uint8_t *) override { return -1; }
    int write(const sim_xfer &, const uint8_t *) override { return -1; }
    std::vector<uint8_t> *stored(void) override { return bytes(); }
};

}  // namespace

void sim_place_view(sim_bus *bus, uint32_t dev, uint32_t slot, const std::string &name,
                    std::function<std::vector<uint8_t> *()> bytes)
{
    sim_place(bus, dev, {std::make_shared<sim_view>(std::move(bytes)), name, slot, [] { return false; }});
}

void sim_unplace(sim_bus *bus, uint32_t slot, const std::string &name)
{
    std::erase_if(bus->devices, [&](const auto &e) { return e.second.slot == slot && e.second.name == name; });
}

std::recursive_mutex &sim_board_mutex(void) { return hw->lock; }

void sim_for_each_bus(const std::function<void(sim_bus *, uint32_t)> &fn)
{
    // Buses behind multiplexers belong to their multiplexer's device.
    std::function<void(sim_bus *, uint32_t)> walk = [&](sim_bus *bus, uint32_t id) {
        // The callback runs before the devices of the bus are walked, which lets sim_unplace_slot
        // erase entries without upsetting this loop. Buses behind a multiplexer are reported with
        // the id of the bus they hang from.
        fn(bus, id);
        for (auto &entry : bus->devices)
            for (int ch = 0; ch < entry.second.device->channels(); ch++)
                walk(entry.second.device->channel(ch), id);
    };
    for (uint32_t t = 1; t < TARGET_COUNT; t++)
        walk(&hw->targets[t], t);
    for (uint32_t c = 0; c < 8; c++)
        walk(&hw->channels[c], SIM_CHANNEL_BUS + c);
}

void sim_unplace_slot(uint32_t slot)
{
    sim_for_each_bus([slot](sim_bus *bus, uint32_t) {
        for (auto it = bus->devices.begin(); it != bus->devices.end();)
            it = it->second.slot == slot ? bus->devices.erase(it) : std::next(it);
    });
    // Once the slot's hooks are gone, its registers fall back to an older hook or to the plain
    // bytes of the window.
    std::erase_if(hw->hooks, [slot](const reg_hook &h) { return h.slot == slot; });
}

void sim_set_slot(int slot) { hw->slot = slot; }
int sim_slot(void) { return hw->slot; }
// The card's slot register counts from 0: the module in chassis slot n reads n - 1.
int sim_slot_register(void) { return hw->slot > 0 ? hw->slot - 1 : 0; }

void sim_spi_chip(uint32_t chip, std::shared_ptr<sim_memory> model)
{
    hw->spi[chip] = std::move(model);
}

sim_memory *sim_spi_find(uint32_t chip)
{
    auto it = hw->spi.find(chip);
    return it == hw->spi.end() ? nullptr : it->second.get();
}

uint8_t *sim_fpga(void) { return hw->fpga.data(); }

void sim_fpga_hook(uint32_t first, uint32_t last, sim_reg_read rd, sim_reg_write wr, uint32_t slot)
{
    // The newest hook of a register is the one that answers.
    hw->hooks.insert(hw->hooks.begin(), {first, last, std::move(rd), std::move(wr), slot});
}

// Reads the stored bytes without a hook or a log entry.
uint32_t sim_fpga_peek(uint32_t addr, unsigned width)
{
    // The width is compared with the room left, so that addr + width cannot overflow. In a window
    // of 0x1000 bytes, width 4 at 0xFFE leaves room for 2 and reads as 0.
    if (addr >= hw->fpga.size() || width > hw->fpga.size() - addr)
        return 0;
    return get_be(&hw->fpga[addr], width);
}

void sim_fpga_poke(uint32_t addr, unsigned width, uint32_t value)
{
    if (addr < hw->fpga.size() && width <= hw->fpga.size() - addr)
        put_be(&hw->fpga[addr], width, value);
}

void sim_irq_raise(int line)
{
    if (line < 0 || line >= SIM_IRQ_LINES)
        return;
    uint8_t one = 1;
    if (write(hw->irq_pipe[line][1], &one, 1) != 1) {
        // a full pipe already holds pending interrupts
    }
}

void sim_irq_missing(int line, bool missing)
{
    if (line >= 0 && line < SIM_IRQ_LINES)
        hw->irq_missing[line] = missing;
}

void sim_log_limit(size_t entries)
{
    std::lock_guard<std::mutex> g(hw->mu);
    // A lower limit takes effect at once by dropping the oldest entries, and 0 empties the log.
    hw->log_limit = entries;
    while (hw->log.size() > entries)
        hw->log.pop_front();
}

std::vector<sim_log_entry> sim_log(void)
{
    std::lock_guard<std::mutex> g(hw->mu);
    return {hw->log.begin(), hw->log.end()};
}

uint64_t sim_transfer_count(void)
{
    std::lock_guard<std::mutex> g(hw->mu);
    return hw->transfers;
}

// Empties the log but leaves the transfer count alone, so differences between two counts stay
// valid across a clear.
void sim_log_clear(void)
{
    std::lock_guard<std::mutex> g(hw->mu);
    hw->log.clear();
}

void sim_log_add(sim_log_entry e) { add_log(std::move(e)); }

void sim_nack(uint32_t bus, uint32_t dev, int transfers, uint32_t slot)
{
    std::lock_guard<std::mutex> g(hw->mu);
    // Only this counter is set; other faults waiting for the same key are kept. A count of 0
    // cancels the refusals.
    hw->faults[{bus, dev, slot}].nack = transfers;
}

void sim_short(uint32_t bus, uint32_t dev, uint32_t moved, int transfers, uint32_t slot)
{
    std::lock_guard<std::mutex> g(hw->mu);
    fault_state &f = hw->faults[{bus, dev, slot}];
    f.short_len = moved;
    f.short_count = transfers;
}

void sim_script_read(uint32_t bus, uint32_t dev, std::vector<uint8_t> bytes, uint32_t slot)
{
    std::lock_guard<std::mutex> g(hw->mu);
    // Replies queue up, and each scripted read takes the oldest one.
    hw->faults[{bus, dev, slot}].script.push_back(std::move(bytes));
}

void sim_faults_clear(uint32_t bus, uint32_t dev, uint32_t slot)
{
    std::lock_guard<std::mutex> g(hw->mu);
    // A given slot loses just its own entry. SIM_ANY_SLOT removes the faults of the address for
    // all slots, not only those stored under that value.
    if (slot != SIM_ANY_SLOT) {
        hw->faults.erase({bus, dev, slot});
        return;
    }
    std::erase_if(hw->faults, [&](const auto &f) { return std::get<0>(f.first) == bus && std::get<1>(f.first) == dev; });
}

void sim_bus_hang(uint32_t bus, bool on)
{
    {
        std::lock_guard<std::mutex> g(hw->mu);
        if (on)
            hw->hung.insert(bus);
        else
            hw->hung.erase(bus);
    }
    // Wakes every waiter, since they may be waiting for different buses; each checks its own
    // again. The mutex is already released, so a woken thread need not wait for this one.
    hw->back.notify_all();
}

void sim_irq_clear(int line)
{
    if (line < 0 || line >= SIM_IRQ_LINES)
        return;
    uint8_t drain[64];
    while (read(hw->irq_pipe[line][0], drain, sizeof drain) > 0) {
    }
}

void sim_pec_fail(uint32_t bus, uint32_t dev, int transfers, uint32_t slot)
{
    std::lock_guard<std::mutex> g(hw->mu);
    // Takes effect only on transfers that carry I2C_F_CRC; others pass without using up the count.
    hw->faults[{bus, dev, slot}].pec = transfers;
}

// Finds the device, applies waiting faults, runs the model and logs the outcome. The model runs
// under the board lock, which sim_access takes before calling; mu is held only while the faults
// are read and counted down.
int sim_i2c_transfer(const sim_xfer &x, uint8_t *data, bool *pec_failed)
{
    bool write = x.flags & I2C_F_WRITE;
    sim_xfer t = x;
    bool nack = false, scripted = false;
    *pec_failed = false;
    sim_bus *bus = resolve(x.bus);
    std::string conflict;
    const sim_placement *p = bus ? sim_bus_lookup(bus, x.dev, &conflict) : nullptr;
    {
        std::lock_guard<std::mutex> g(hw->mu);
        // The fault of the device that answers, else one of the address.
        auto it = p ? hw->faults.find({x.bus, x.dev, p->slot}) : hw->faults.end();
        // A fault stored for the answering device's slot hides one stored for any slot, and the
        // two are not combined.
        if (it == hw->faults.end())
            it = hw->faults.find({x.bus, x.dev, SIM_ANY_SLOT});
        if (it != hw->faults.end()) {
            fault_state &f = it->second;
            // Refusal comes first, then the checksum failure, then the rest, and a transfer uses
            // up only the first that applies. With one of each waiting, the first checked transfer
            // is refused and the second fails its checksum.
            if (f.nack != 0) {
                f.nack -= f.nack > 0;
                nack = true;
            } else if ((x.flags & I2C_F_CRC) && f.pec != 0) {
                f.pec -= f.pec > 0;
                *pec_failed = true;
            } else {
                if (f.short_count != 0) {
                    f.short_count -= f.short_count > 0;
                    // Only the copy is shortened, so the log still shows the length that was asked
                    // for.
                    t.len = std::min(t.len, f.short_len);
                }
                if (!write && !f.script.empty()) {
                    std::vector<uint8_t> s = std::move(f.script.front());
                    f.script.pop_front();
                    // A short count and a script can meet: for a read of 4 with a short length of
                    // 2 and a script of 4 bytes, 2 bytes are delivered. The other 2 are lost,
                    // because the whole entry has left the queue.
                    t.len = std::min<uint32_t>(t.len, static_cast<uint32_t>(s.size()));
                    std::copy_n(s.begin(), t.len, data);
                    scripted = true;
                }
            }
        }
    }
    int n;
    if (!p)
        n = SIM_NO_DEVICE;
    else if (nack || *pec_failed || x.offset < -1)  // no device has an offset below -1 (none)
        n = -1;
    else if (scripted)
        n = static_cast<int>(t.len);
    else
        n = write ? p->device->write(t, data) : p->device->read(t, data);
    // A transfer that moved bytes logs those bytes. A failed write logs everything it tried to
    // send, while a failed read logs none, as its buffer holds no result.
    uint32_t logged = n > 0 ? static_cast<uint32_t>(n) : (write ? x.len : 0);
    add_log({'I', x.flags, x.dev, x.offset, x.len, x.bus, std::vector<uint8_t>(data, data + logged), n,
             p ? p->slot : 0, p ? p->name : conflict});
    return n;
}

// ---- the sim driver ----------------------------------------------------------------

namespace {

// False when the bus stays hung for the master's whole wait.  Waited for
// outside the board lock, so that the control channel can end the hang.
bool bus_free(uint32_t bus)
{
    std::unique_lock<std::mutex> g(hw->mu);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(HUNG_BUS_WAIT_MS);
    // Waiting gives up mu, so sim_bus_hang can get in to end the hang. At the deadline the test is
    // made once more and its result returned.
    return hw->back.wait_until(g, until, [bus] { return !hw->hung.count(bus); });
}

int sim_access(i2c_cmd *cmd)
{
    if (!hw || cmd->target < 1 || cmd->target >= TARGET_FPGA || (cmd->len && !cmd->data))
        return -1;
    if (!bus_free(cmd->target)) {
        add_log({'I', cmd->flags, cmd->dev, cmd->offset, cmd->len, cmd->target, {}, -1, 0, "hung bus"});
        return -1;
    }
    sim_xfer x = {cmd->target, cmd->dev, cmd->offset, cmd->flags, cmd->len};
    bool pec;
    std::lock_guard<std::recursive_mutex> g(hw->lock);
    int n = sim_i2c_transfer(x, cmd->data, &pec);
    // The callers of the driver see one failure value; the log keeps the distinction between an
    // absent device and a failed transfer.
    return n < 0 ? -1 : n;
}

int sim_spi(spi_cmd *cmd)
{
    if (!hw)
        return -1;
    std::lock_guard<std::recursive_mutex> g(hw->lock);
    // Polling requests carry no data; they are logged for the order they keep.
    if (cmd->flags & (SPI_F_PAUSE_POLL | SPI_F_RESUME_POLL)) {
        add_log({'S', cmd->flags, cmd->chip, static_cast<int32_t>(cmd->address), 0, 0, {}, 0, 0,
                 "spi-chip" + std::to_string(cmd->chip)});
        return 0;
    }
    sim_memory *chip = sim_spi_find(cmd->chip);
    int n = -1;
    bool write = cmd->flags & SPI_F_WRITE;
    // A null buffer is accepted only for a length of 0. Otherwise, and for an unknown chip, the
    // request fails with -1 and is still logged.
    if (chip && (cmd->data || !cmd->len)) {
        sim_xfer x = {0, cmd->chip, static_cast<int32_t>(cmd->address), cmd->flags, cmd->len};
        n = write ? chip->write(x, cmd->data) : chip->read(x, cmd->data);
    }
    uint32_t logged = n > 0 ? static_cast<uint32_t>(n) : 0;
    add_log({'S', cmd->flags, cmd->chip, static_cast<int32_t>(cmd->address), cmd->len, 0,
             std::vector<uint8_t>(cmd->data, cmd->data + logged), n, 0, "spi-chip" + std::to_string(cmd->chip)});
    return n;
}

int sim_fpga_cmds(fpga_cmd *cmds, int count)
{
    if (!hw)
        return -1;
    // A list runs as one step of the board.
    std::lock_guard<std::recursive_mutex> g(hw->lock);
    // The ordinary FPGA driver does the work and reaches the registers through the window that
    // sim_begin installed. Its accesses lock the board again from this same thread.
    return i2c_fpga_driver.fpga(cmds, count);
}

int sim_slot_fn(void) { return hw ? sim_slot_register() : 0; }

int sim_probe(void)
{
    // Without a board the probe fails, so the driver cannot be chosen before sim_begin.
    if (!hw)
        return -1;
    return i2c_fpga_driver.probe();
}

// Nothing is released here, because the board belongs to sim_begin and sim_end and outlives the
// driver's use.
void sim_fini(void) {}

char *sim_version(char *buf, size_t size)
{
    // Shows the chassis slot as it was set, while the driver's slot function counts from 0: slot 5
    // is printed as 5 and reported as 4.
    snprintf(buf, size, "simulated bus, slot %d", hw ? hw->slot : 0);
    return buf;
}

int sim_irq(irq_cmd *cmd)
{
    return i2c_fpga_driver.irq(cmd);
}

}  // namespace

// The entries are matched by position, so their order must follow the members of i2c_driver.
const i2c_driver i2c_sim_driver = {
    "sim driver", sim_access, sim_spi,     sim_fpga_cmds, sim_slot_fn,
    sim_probe,    sim_fini,   sim_version, sim_irq,
};

// A new IPC namespace gives the process System V semaphores apart from the machine's. Without root
// it needs a new user namespace as well, which Linux grants only to a process with a single
// thread. Nothing is reported on failure, so simchassis compares its namespace before and after
// the call.
void sim_private_ipc(void)
{
    if (geteuid() == 0)
        unshare(CLONE_NEWIPC);
    else
        unshare(CLONE_NEWUSER | CLONE_NEWIPC);
}

// System V semaphores outlive the processes that use them, so the set has to be removed
// explicitly.
void sim_drop_bus_sems(void)
{
    if (i2c_sem_id() >= 0)
        semctl(i2c_sem_id(), 0, IPC_RMID);
}

std::string sim_md5_text(const uint8_t *data, size_t n)
{
    uint8_t digest[MD5_DIGEST_BYTES];
    std::string text;
    // Two digits for each byte, high half first, so 0xA5 becomes "a5". If the digest cannot be
    // made, the text stays empty.
    if (md5_bytes(data, n, digest) == 0)
        for (uint8_t x : digest)
            text += "0123456789abcdef"[x >> 4], text += "0123456789abcdef"[x & 15];
    return text;
}
