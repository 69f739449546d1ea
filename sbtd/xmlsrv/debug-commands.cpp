// The daemon's own debug text commands: register and backplane jobs for the
// poller, bit tables, dumps, allocator statistics, the cross-point test
// modes and raw I2C access.
//
// Arguments come from RPC callers.  The bus and register commands take a
// number only when the word is wholly one and fits its range; the others
// read numbers as strtol reads them (junk is 0), cut to 32 bits the same
// way on every host.
#include "sbtd/xmlsrv/debug-rpc.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libmgmtbus/mgmtbus.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/xmlsrv/gridbag.h"

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// Declared by hand for AddressSanitizer builds, where mallinfo_cmd asks the sanitizer's runtime
// for its figures in place of malloc_info.
extern "C" size_t __sanitizer_get_heap_size(void);
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#include <pthread.h>
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the default operations of elements without register access (or
// without a backplane configuration) answer.
constexpr int REG_READ_NOT_SUPPORTED = CSL_NO_VALUE;
// The jobs below use these codes when an element lacks the operation, and read the same code
// coming back from an operation as "not supported". An operation that fails for another reason
// must return a different nonzero value to be logged as an error.
constexpr int REG_WRITE_NOT_SUPPORTED = CSL_REFUSED;
constexpr int BP_CONFIG_NOT_SUPPORTED = CSL_REFUSED;

constexpr uint32_t TAG_PORT_ZONE_IFINDEX = 348;  // tqsTorvPortZoneIfIndexAdmin
constexpr int XP_SLOTS = 8;
constexpr int XP_PORTS = 36;
constexpr int XP_SLOT_HALF = 4;                  // repeater2 pairs slot s with s + 4
constexpr uint32_t IFINDEX_CHASSIS_1 = 100000;
constexpr uint32_t IFINDEX_SLOT_STEP = 1000;

constexpr uint32_t I2C_DEFAULT_DEV = 0x70;
constexpr uint32_t CON_ID_PROXY_I2C = 0x1001;
constexpr uint32_t SCAN_FIRST = 0x20;
constexpr uint32_t SCAN_LAST = 0x7f;
constexpr uint32_t SCAN_BYTE_PROBE_FROM = 0x40;  // below: only the two-byte read
constexpr uint32_t SCAN_ADDR_MASK = 0x7f;
constexpr uint32_t SCAN_MAX_SPAN = 0x80;         // one 7-bit address space per scan
constexpr int64_t I2C_ADDR_MAX = 0x7f;           // ids above would address another device

// ---- numbers --------------------------------------------------------------------------------

int32_t dec_arg(const char *text)
{
    // The text is parsed in at least 64 bits and clamped before it is narrowed: "3000000000" gives
    // 2147483647, "12abc" gives 12.
    long long v = strtoll(text, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// A word of a bus or register command, wholly a number of base within
// lo..hi: false after "eh? bad arguments" in out, so that a slip never
// addresses another device or writes a value nobody typed.
bool number_arg(const char *text, int base, int64_t lo, int64_t hi, int64_t *value, sbuf *out)
{
    // Success is 0 here but true for the caller. Callers preset their optional values before
    // calling, so a word that was not given keeps its default.
    if (str_to_number(text, base, lo, hi, value) == 0)
        return true;
    sbprintf(out, "eh? bad arguments\n");
    return false;
}

// ---- trees ---------------------------------------------------------------------------------

// Before the poller has built its trees there is nothing to find.
element *element_at(element_tree *tree, const location *loc)
{
    return tree ? GetElementAt(tree, loc) : nullptr;
}

// The present, plugged-in chassis of a tree, in list order.
template <typename Fn>
void for_each_chassis(element_tree *tree, Fn fn)
{
    if (!tree)
        return;
    list_head *chassis_list = get_type_list(tree, ELEMENT_CHASSIS);
    // The list is circular and its head marks the end, so an empty list makes no pass. When fn
    // returns false the walk stops early, as xp_connections_cmd does on a wrong mode.
    for (list_head *l = chassis_list->next; l != chassis_list; l = l->next) {
        element *c = list_entry(l, element, type_link);
        // Both bits must be set; a chassis with just one of them is skipped.
        if ((c->flags & (ELEM_PRESENT | ELEM_PLUGGED_IN)) == (ELEM_PRESENT | ELEM_PLUGGED_IN))
            if (!fn(c))
                return;
    }
}

// ---- jobs for the poller ---------------------------------------------------------------------

void free_priv(writeq_entry *job)
{
    free(job->priv);
}

// A bus command run by the poller for a waiting caller.  The record is
// shared by the job and the waiter, so a waiter that gave up leaves the job
// nothing dangling.
struct bus_job {
    // body and args are filled in before the job is queued and need no lock afterwards. done and
    // text are written by the poller and read by the waiter, so both are touched under mu.
    text_command body;
    std::vector<std::string> args;
    std::mutex mu;
    pthread_cond_t cond;
    bool done = false;
    std::string text;
    bus_job() { clock_cond_init(&cond); }
    ~bus_job() { pthread_cond_destroy(&cond); }
};

// Runs the body with no lock held, collecting its output in a local buffer, and takes mu just to
// hand over the finished text. A waiter whose time runs out is therefore not held up by a slow bus
// command.
int bus_job_run(writeq_entry *job)
{
    auto &rec = *static_cast<std::shared_ptr<bus_job> *>(job->priv);
    std::vector<char *> argv;
    // The pointers lead into the record's own strings, which the job's reference keeps alive. No
    // null pointer ends the array, so a body must go by argc.
    for (std::string &a : rec->args)
        argv.push_back(a.data());
    sbuf out = {};
    rec->body(static_cast<int>(argv.size()), argv.data(), &out);
    std::lock_guard<std::mutex> lock(rec->mu);
    // A body that printed nothing leaves buf null, and text then stays empty. text is filled
    // before done is set, both under mu, so a waiter that sees done also sees the whole text.
    if (out.buf)
        rec->text.assign(out.buf, static_cast<size_t>(out.len));
    sbfree(&out);
    rec->done = true;
    pthread_cond_broadcast(&rec->cond);
    return 0;
}

// Drops the job's reference. The record itself goes away with whichever of the job and the waiter
// lets go last.
void bus_job_free(writeq_entry *job)
{
    delete static_cast<std::shared_ptr<bus_job> *>(job->priv);
}

}  // namespace

// Runs body on the poller thread and waits up to DEBUG_JOB_WAIT_MS for its text. From another
// thread, 0 means that the body ran, whatever it returned, and -1 that no answer came in time. The
// caller must not hold the tree lock meanwhile, which is why the commands built on this are listed
// with tree_hold::none in debug-rpc.cpp.
int on_poller(text_command body, int argc, char **argv, sbuf *out)
{
    // On the poller itself a queued job could not start until this call returned, so waiting for
    // it would just run out the time.
    if (in_poller())
        return body(argc, argv, out);
    auto rec = std::make_shared<bus_job>();
    rec->body = body;
    // The words are copied because the caller frees its argv once the command returns, which after
    // a timeout can be before the job runs.
    rec->args.assign(argv, argv + argc);
    writeq_entry *job = alloc_writeq_entry();
    job->run = bus_job_run;
    job->free_hook = bus_job_free;
    // priv is a plain pointer, so the job's share of the record is a shared_ptr on the heap,
    // deleted by bus_job_free.
    job->priv = new std::shared_ptr<bus_job>(rec);
    queue_writeq_entry(job);

    timespec deadline;
    // The deadline is fixed once, before the loop, so spurious wakeups do not lengthen the wait.
    clock_deadline(&deadline, DEBUG_JOB_WAIT_MS);
    std::unique_lock<std::mutex> lock(rec->mu);
    while (!rec->done)
        if (clock_cond_timedwait(&rec->cond, lock.mutex()->native_handle(), &deadline) == ETIMEDOUT)
            break;
    // done is tested again after a timeout, with mu held, so a result that arrives right at the
    // deadline is still delivered. Giving up does not cancel the job: the command may yet run and
    // act on the bus.
    if (!rec->done) {
        sbprintf(out, "no answer from the poller\n");
        return -1;
    }
    // The text goes through "%s" because it may itself contain percent signs.
    if (!rec->text.empty())
        sbprintf(out, "%s", rec->text.c_str());
    return 0;
}

namespace {

// ---- register and backplane jobs -------------------------------------------------------------

struct reg_bank {
    const char *name;
    uint32_t bank;
};
// The names are matched against the second word of reg_handler_cmd and the numbers go into the
// request's bank field. The refusal text in that command lists the names by hand, so a new row
// needs a change there too.
constexpr reg_bank REG_BANKS[] = {{"phy", 0}, {"fpga", 1}, {"xp", 2}, {"xpp", 3}, {"cdr", 4}, {"po", 5}};

// The location was looked up in the read-only tree when the job was queued. The job looks it up
// again in the live tree, since the element may have gone by the time the poller gets to it.
element *live_element_or_warn(writeq_entry *job, const char *what)
{
    element *e = element_at(poller_tree, &job->loc);
    if (!e)
        sbmlog(LOG_WARNING, nullptr, "WARNING: no element at %s while processing %s\n", job->loc.text, what);
    return e;
}

// The caller already has its answer when this runs, so failures go to the log and the job returns
// 0 either way.
int reg_read_job(writeq_entry *job)
{
    element *e = live_element_or_warn(job, "Get Register request");
    if (!e)
        return 0;
    int rc = e->ops && e->ops->get_reg ? e->ops->get_reg(e, static_cast<reg_request *>(job->priv))
                                       : REG_READ_NOT_SUPPORTED;
    if (rc == REG_READ_NOT_SUPPORTED)
        sbmlog(LOG_ERR, nullptr, "Read register(s) is not supported at:%s", e->loc.text);
    else if (rc)
        sbmlog(LOG_ERR, nullptr, "Error while reading register(s) at:%s", e->loc.text);
    return 0;
}

int reg_write_job(writeq_entry *job)
{
    element *e = live_element_or_warn(job, "Set Register request");
    if (!e)
        return 0;
    auto *r = static_cast<reg_request *>(job->priv);
    int rc = e->ops && e->ops->set_reg ? e->ops->set_reg(e, r) : REG_WRITE_NOT_SUPPORTED;
    if (rc == REG_WRITE_NOT_SUPPORTED)
        sbmlog(LOG_ERR, nullptr, "Write register is not supported at:%s", e->loc.text);
    else if (rc)
        sbmlog(LOG_ERR, nullptr, "Error while writing to register:%x at:%s", r->reg, e->loc.text);
    return 0;
}

int bp_config_job(writeq_entry *job)
{
    element *e = live_element_or_warn(job, "show bp config");
    if (!e)
        return 0;
    int rc = e->ops && e->ops->get_bp_config ? e->ops->get_bp_config(e) : BP_CONFIG_NOT_SUPPORTED;
    if (rc == BP_CONFIG_NOT_SUPPORTED)
        sbmlog(LOG_ERR, nullptr, "show bp config is not supported at:%s", e->loc.text);
    else if (rc)
        sbmlog(LOG_ERR, nullptr, "Error while reading bp config at:%s", e->loc.text);
    return 0;
}

int pec_job(writeq_entry *job)
{
    pec_execute(static_cast<pec_request *>(job->priv), nullptr);
    return 0;
}

void pec_job_free(writeq_entry *job)
{
    pec_free(static_cast<pec_request *>(job->priv));
}

int xp_opt_job(writeq_entry *job)
{
    // priv serves as a yes/no flag here: non-null means off. It is not dereferenced.
    bool off = job->priv != nullptr;
    for_each_chassis(poller_tree, [off](element *c) {
        // Changes the one bit and keeps the rest of the flags word.
        c->flags = off ? c->flags | XP_OPT_OFF : c->flags & ~XP_OPT_OFF;
        return true;
    });
    return 0;
}

// The element of the read-only tree at a location text, for a job there.
element *job_target(const char *text, sbuf *out)
{
    location loc;
    if (!loc_atoi(&loc, text)) {
        sbprintf(out, "eh? bad location\n");
        return nullptr;
    }
    // The callers take just the location from this element. They must copy it rather than keep the
    // pointer, because the poller may swap the read-only tree before the job runs.
    element *e = element_at(ro_tree, &loc);
    if (!e)
        sbprintf(out, "nothing at that location\n");
    return e;
}

// ---- raw I2C ----------------------------------------------------------------------------------

// Through the active bus driver to the backplane.
int i2c_raw_body(int argc, char **argv, sbuf *out, int write)
{
    i2c_cmd cmd;
    if (i2c_args(argc, argv, write, &cmd, out) != 0)
        return -1;
    cmd.target = TARGET_BACKPLANE;
    i2c_report(out, &cmd, i2c_access(&cmd));
    // i2c_args allocates data when it succeeds, and its caller must free it. After a failure there
    // is nothing to free, so the early return above leaks nothing.
    free(cmd.data);
    return 0;
}

int i2c_rd_body(int argc, char **argv, sbuf *out)
{
    return i2c_raw_body(argc, argv, out, 0);
}

int i2c_wr_body(int argc, char **argv, sbuf *out)
{
    return i2c_raw_body(argc, argv, out, 1);
}

// Through an element's own bus path: [location, dev, offset, ...].
int i2c_pe_body(int argc, char **argv, sbuf *out, int write)
{
    // argv[0] needs at least one word; both wrappers below check their argument counts before
    // coming here.
    location loc;
    if (!loc_atoi(&loc, argv[0])) {
        sbprintf(out, "eh? bad location\n");
        return 1;
    }
    i2c_cmd cmd;
    // The location word is skipped, so i2c_args sees the device first, as it does for the raw
    // commands.
    int rc = i2c_args(argc - 1, argv + 1, write, &cmd, out);
    if (rc != 0)
        return rc;
    element *e = element_at(poller_tree, &loc);
    if (!e)
        sbprintf(out, "%s not exist\n", loc.text);
    else if (con_open(e, CON_ID_PROXY_I2C) == 0) {
        cmd.target = TARGET_PROXY;
        i2c_report(out, &cmd, generic_i2c(e, &cmd));
    }
    free(cmd.data);
    return rc;
}

int i2c_pe_rd_body(int argc, char **argv, sbuf *out)
{
    // A read takes exactly a location, a device, an offset and a count.
    if (argc != 4) {
        sbprintf(out, "eh? bad arguments\n");
        return 1;
    }
    return i2c_pe_body(argc, argv, out, 0);
}

int i2c_pe_wr_body(int argc, char **argv, sbuf *out)
{
    // A write needs the location, device and offset. Data bytes may be left out, which makes a
    // write of length 0.
    if (argc < 3) {
        sbprintf(out, "eh? bad arguments\n");
        return 1;
    }
    return i2c_pe_body(argc, argv, out, 1);
}

// One backplane read of the scan, the target left to the backplane driver:
// the bytes moved.
int scan_read(uint32_t dev, uint32_t flags, int32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd cmd = {.flags = flags, .dev = dev, .offset = offset, .len = len, .target = TARGET_UNKNOWN,
                   .data = data};
    return generic_i2c(nullptr, &cmd);
}

int i2c_scan_body(int argc, char **argv, sbuf *out)
{
    int64_t ids[2] = {SCAN_FIRST, SCAN_LAST};
    for (int i = 0; i < argc && i < 2; i++)
        if (!number_arg(argv[i], 16, 0, UINT32_MAX, &ids[i], out))
            return -1;
    uint32_t from = static_cast<uint32_t>(ids[0]);
    // No words scan the default range, one word probes that single address, and two words give
    // both ends. If the second is below the first, nothing is probed.
    uint32_t to = argc == 1 ? from : static_cast<uint32_t>(ids[1]);
    sbprintf(out, "scanning from %x to %x:", from, to);
    // Addresses repeat every 128 (only the low seven bits reach the bus):
    // one round is the most a scan probes, so no range runs for hours.
    uint64_t last = to;
    // From 20 to 1000 (hex), last becomes 9f, which is 128 addresses. The sum is made in 64 bits
    // so that a start near the top of the 32-bit range does not wrap.
    if (last >= static_cast<uint64_t>(from) + SCAN_MAX_SPAN)
        last = static_cast<uint64_t>(from) + SCAN_MAX_SPAN - 1;
    // The counter is wider than the addresses: with 32 bits, a range ending at ffffffff would wrap
    // to 0 and never finish.
    for (uint64_t a = from; a <= last; a++) {
        // The bus sees the masked address while the report shows the one asked for, so a0 probes
        // 20 but is printed as a0.
        uint32_t d = static_cast<uint32_t>(a) & SCAN_ADDR_MASK;
        uint8_t b[2] = {};
        // An address that answers the one-byte read is printed with a "+" and not probed again.
        // The three excluded addresses, those below 40 hex and those that fail this read go on to
        // the two-byte read.
        if (d >= SCAN_BYTE_PROBE_FROM && d != 0x70 && d != 0x71 && d != 0x74 &&
            scan_read(d, 0, 0, b, 1) == 1) {
            sbprintf(out, " %x[%x]+", static_cast<uint32_t>(a), b[0]);
            continue;
        }
        if (scan_read(d, I2C_F_TOGGLE_SCL, -1, b, 2) == 2)
            sbprintf(out, " %x[%x:%x]", static_cast<uint32_t>(a), b[0], b[1]);
    }
    sbprintf(out, " done\n");
    return 0;
}

int hub_body(int argc, char **argv, sbuf *out)
{
    // More than one word is refused; without a word, channel 0 is selected.
    if (argc >= 2)
        return -1;
    int64_t channel = 0;
    if (argc == 1 && !number_arg(argv[0], 10, INT32_MIN, INT32_MAX, &channel, out))
        return -1;
    if (hub_select_child(nullptr, static_cast<int>(channel)) != 0)
        sbprintf(out, "failed\n");
    return 0;
}

int crc_body(int argc, char **argv, sbuf *)
{
    if (argc != 1)
        return -1;
    // Another word changes nothing and is noted in the log, not in the reply.
    if (strcmp(argv[0], "on") == 0 || strcmp(argv[0], "off") == 0) {
        crcI2cEnb(strcmp(argv[0], "on") == 0);
        return 0;
    }
    sbmlog(LOG_DEBUG, nullptr, "wrong parameter, on/off\n");
    return -1;
}

// ---- dumps and bit tables -------------------------------------------------------------------

// The dump member e is dumped with (its provider chain's first).
void (*dump_op(element *e))(element *, sbuf *, int)
{
    // Takes the first dump operation on the chain that starts with e itself. dump_cmd compares the
    // results to tell where a run of elements sharing one operation ends.
    for (element *p = e; p; p = provider_next(p))
        if (p->ops && p->ops->dump)
            return p->ops->dump;
    return nullptr;
}

void write_to_sbuf(GB_output *o, const char *text, int len)
{
    // The length bounds what is copied, so the piece of text need not end in a zero byte.
    sbprintf(static_cast<sbuf *>(o->user), "%.*s", len, text);
}

}  // namespace

// ---- argument parsing and the result line ----------------------------------------------------

int i2c_args(int argc, char **argv, int write, i2c_cmd *cmd, sbuf *out)
{
    *cmd = {.flags = write ? I2C_F_WRITE : 0u, .dev = I2C_DEFAULT_DEV, .offset = -1, .len = 0,
            .target = TARGET_BACKPLANE, .data = nullptr};
    if (argc <= 0)
        return -1;
    int64_t dev = 0, offset = -1, len = 0;
    // The device is hexadecimal and the offset decimal. The third word is a decimal count for a
    // read, whereas a write has hexadecimal bytes from there on. An offset left out stays -1 and a
    // count left out stays 0.
    if (!number_arg(argv[0], 16, 0, I2C_ADDR_MAX, &dev, out) ||
        (argc >= 2 && !number_arg(argv[1], 10, INT32_MIN, INT32_MAX, &offset, out)) ||
        (argc >= 3 && !write && !number_arg(argv[2], 10, INT32_MIN, INT32_MAX, &len, out)))
        return -1;
    // A write's length is the number of words after the offset: "70 4 1f a0" sends 2 bytes to
    // device 70 at offset 4. Each byte is checked before memory is allocated, so a refusal has
    // nothing to release.
    if (write && argc >= 3) {
        len = argc - 2;
        for (int i = 2; i < argc; i++) {
            int64_t byte = 0;
            if (!number_arg(argv[i], 16, 0, UINT8_MAX, &byte, out))
                return -1;
        }
    }
    cmd->dev = static_cast<uint32_t>(dev);
    cmd->offset = static_cast<int32_t>(offset);
    // A negative count asks for one byte; 0 stays 0.
    if (len < 0)
        len = 1;
    cmd->len = static_cast<uint32_t>(len);
    // At least one byte is allocated even for length 0, where calloc may return null, so null here
    // means that memory ran out. The buffer starts zeroed and belongs to the caller.
    cmd->data = static_cast<uint8_t *>(calloc(cmd->len ? cmd->len : 1, 1));
    if (!cmd->data) {
        sbmlog(LOG_ERR, nullptr, "ran out of memory.\n");
        return -1;
    }
    // These words passed number_arg above, so strtoul needs no check of its own.
    if (write)
        for (int64_t i = 0; i < len; i++)
            cmd->data[i] = static_cast<uint8_t>(strtoul(argv[2 + i], nullptr, 16));
    return 0;
}

// A write shows its bytes first, even if it then failed. A read shows them after the result line
// and only on success, since otherwise the buffer was not completely filled. A good two-byte read
// gives "70 count 2 offset 4: ok (2)" and then "[ 1f a0 ]".
void i2c_report(sbuf *out, const i2c_cmd *cmd, int result)
{
    // Success means that the whole count was moved; a shorter transfer is reported as failed with
    // the number it returned.
    bool ok = result == static_cast<int>(cmd->len);
    auto bytes = [&] {
        sbprintf(out, "[");
        for (uint32_t i = 0; i < cmd->len; i++)
            sbprintf(out, " %02x", cmd->data[i]);
        sbprintf(out, " ]\n");
    };
    bool write = cmd->flags & I2C_F_WRITE;
    if (write)
        bytes();
    sbprintf(out, "%x count %d offset %d: %s (%d)\n", cmd->dev, static_cast<int>(cmd->len), cmd->offset,
             ok ? "ok" : "failed", result);
    if (!write && ok)
        bytes();
}

// This and the wrappers down to crc_cmd leave their checks to the body, so even a complaint about
// bad arguments is written on the poller and comes back through the job's record.
int i2c_rd_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(i2c_rd_body, argc, argv, out);
}

int i2c_wr_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(i2c_wr_body, argc, argv, out);
}

int i2c_pe_rd_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(i2c_pe_rd_body, argc, argv, out);
}

int i2c_pe_wr_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(i2c_pe_wr_body, argc, argv, out);
}

int i2c_test_scan(int argc, char **argv, sbuf *out)
{
    return on_poller(i2c_scan_body, argc, argv, out);
}

int hub_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(hub_body, argc, argv, out);
}

int crc_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(crc_body, argc, argv, out);
}

// ---- jobs ----------------------------------------------------------------------------------------

int reg_handler_cmd(int argc, char **argv, sbuf *out)
{
    // The words are read or write, the bank, the location, the register and the count or value,
    // then optionally dev and sel, which default to 0 and 1.
    if (argc < 5) {
        sbprintf(out, "eh? bad arguments\n");
        return -1;
    }
    element *e = job_target(argv[2], out);
    if (!e)
        return -1;
    const reg_bank *bank = nullptr;
    for (const reg_bank &b : REG_BANKS)
        if (strcmp(argv[1], b.name) == 0)
            bank = &b;
    if (!bank) {
        sbprintf(out, "wrong argument should be phy, fpga, xp, xpp, cdr or po.\n");
        return -1;
    }
    int (*run)(writeq_entry *);
    const bool read = strcmp(argv[0], "read") == 0;
    if (read) {
        run = reg_read_job;
    } else if (strcmp(argv[0], "write") == 0) {
        run = reg_write_job;
    } else {
        sbprintf(out, "wrong argument should be 'read' or 'write'\n");
        return -1;
    }
    // A read's count is decimal, a written value hexadecimal.
    int64_t reg = 0, value = 0, dev = 0, sel = 1;
    // The same digits mean different things by direction: a read with "10 10" asks for register 10
    // hex with count ten, a write puts 10 hex (sixteen) into it.
    if (!number_arg(argv[3], 16, 0, UINT32_MAX, &reg, out) ||
        !(read ? number_arg(argv[4], 10, INT32_MIN, INT32_MAX, &value, out)
               : number_arg(argv[4], 16, 0, UINT32_MAX, &value, out)) ||
        (argc > 5 && !number_arg(argv[5], 0, 0, UINT32_MAX, &dev, out)) ||
        (argc > 6 && !number_arg(argv[6], 0, 0, UINT32_MAX, &sel, out)))
        return -1;
    // All words have been checked by now, so the refusals above have no request to free. From
    // queueing on, free_priv releases it.
    auto *r = static_cast<reg_request *>(calloc(1, sizeof(reg_request)));
    if (!r) {
        sbprintf(out, "Can't allocate memory!\n");
        return -1;
    }
    *r = {.bank = bank->bank, .reg = static_cast<uint32_t>(reg), .value = static_cast<uint32_t>(value),
          .dev = static_cast<uint32_t>(dev), .sel = static_cast<uint32_t>(sel)};
    writeq_entry *job = alloc_writeq_entry();
    job->run = run;
    job->free_hook = free_priv;
    job->loc = e->loc;
    job->priv = r;
    queue_writeq_entry(job);
    // 0 says that the job was queued, not that the register was reached. The outcome shows up in
    // the log.
    return 0;
}

int get_bp_config_cmd(int, char **, sbuf *out)
{
    char chassis_one[] = "1";
    // The location is fixed to "1", and bp_config_reach in debug-rpc.cpp judges the caller at the
    // same place. The two must change together.
    element *e = job_target(chassis_one, out);
    if (!e)
        return -1;
    // This job carries no priv, so it needs no free_hook.
    writeq_entry *job = alloc_writeq_entry();
    job->run = bp_config_job;
    job->loc = e->loc;
    queue_writeq_entry(job);
    return 0;
}

int pec_cmd(int argc, char **argv, sbuf *out)
{
    pec_request *list = pec_parse(argc, argv, out);
    if (!list)
        return 1;
    writeq_entry *job = alloc_writeq_entry();
    job->run = pec_job;
    // The parsed list now belongs to the job and is released by pec_job_free, not here.
    job->free_hook = pec_job_free;
    job->priv = list;
    queue_writeq_entry(job);
    return 0;
}

int xp_opt_mode_cmd(int argc, char **argv, sbuf *out)
{
    if (argc != 1) {
        sbprintf(out, "eh? wrong arguments\n");
        return 1;
    }
    bool off = strcmp(argv[0], "disable") == 0;
    if (!off && strcmp(argv[0], "enable") != 0)
        return 0;
    // The flags word is the poller's: a change made here could undo one
    // it makes at the same time.
    writeq_entry *job = alloc_writeq_entry();
    job->run = xp_opt_job;
    // Any non-null pointer would do as the "off" mark, and the entry's own address is at hand. The
    // job must not get free_priv as its hook, or the entry would be freed through its own priv.
    job->priv = off ? job : nullptr;
    queue_writeq_entry(job);
    return 0;
}

// Writes to each port of each present chassis the interface index of its partner: 8 slots of 36
// ports, so 288 sets per chassis. repeater1 joins neighbouring ports of a slot, repeater2 joins
// equal ports of two slots.
int xp_connections_cmd(int argc, char **argv, sbuf *out)
{
    if (argc != 1) {
        sbprintf(out, "eh? wrong arguments\n");
        return 1;
    }
    bool pairs_ports = strcmp(argv[0], "repeater1") == 0;
    bool pairs_slots = strcmp(argv[0], "repeater2") == 0;
    for_each_chassis(ro_tree, [&](element *c) {
        for (int s = 1; s <= XP_SLOTS; s++)
            for (int p = 1; p <= XP_PORTS; p++) {
                // The mode is tested inside the walk, and returning false ends it, so a wrong word
                // is logged once and nothing is set. Without a chassis to visit it is not logged
                // at all.
                if (!pairs_ports && !pairs_slots) {
                    sbmlog(LOG_ERR, nullptr, "Error!!! wrong repeater mode.\n");
                    return false;
                }
                // Both pairings are symmetric, so the two ends point at each other. Slot 2 goes
                // with 6 and 6 with 2; port 7 goes with 8 and 8 with 7.
                int to_slot = pairs_ports ? s : s <= XP_SLOT_HALF ? s + XP_SLOT_HALF : s - XP_SLOT_HALF;
                int to_port = pairs_slots ? p : p % 2 ? p + 1 : p - 1;
                location loc;
                loc_init(&loc, TABLE_PORT);
                loc.idx[0] = c->loc.idx[0];
                loc.idx[1] = static_cast<uint32_t>(s);
                loc.idx[2] = static_cast<uint32_t>(p);
                loc_s_update(&loc);
                // For slot 3 port 7, repeater1 gives 100000 + 3000 + 8 = 103008 and repeater2
                // gives 100000 + 7000 + 7 = 107007.
                uint32_t ifindex = IFINDEX_CHASSIS_1 + static_cast<uint32_t>(to_slot) * IFINDEX_SLOT_STEP +
                                   static_cast<uint32_t>(to_port);
                // Each port is committed separately. A failure adds a message and the walk goes
                // on, so some ports may be changed and others not.
                if (csl_integer_set(&loc, TAG_PORT_ZONE_IFINDEX, static_cast<int32_t>(ifindex), SET_OP_COMMIT,
                                    out) != 0)
                    sbprintf(out, "Commit Error setting ZoneChassis");
            }
        return true;
    });
    return 0;
}

// ---- reading the trees -------------------------------------------------------------------------

int get_bit_table_cmd(int argc, char **argv, sbuf *out)
{
    if (argc < 2) {
        sbprintf(out, "eh? bad arguments\n");
        return 1;
    }
    location loc;
    if (!loc_atoi(&loc, argv[0])) {
        sbprintf(out, "bad location %s\n", argv[0]);
        return 1;
    }
    // A word starting with "*" becomes -1. Junk becomes 0, and both values allow the step up to
    // the parent below.
    int32_t idx = argv[1][0] == '*' ? -1 : dec_arg(argv[1]);
    element *e = element_at(ro_tree, &loc);
    if (!e) {
        sbprintf(out, "nothing at that location\n");
        return 1;
    }
    if (!e->bits) {
        // A port shows its slot's bits for that port.
        if ((idx == -1 || idx == 0) && e->parent && e->parent != e && e->parent->bits) {
            // The index must be taken before e moves up, while e is still the port.
            idx = e->id;
            e = e->parent;
        } else {
            sbprintf(out, "no bits for this thing!\n");
            return 1;
        }
    }
    sbuf text = {};
    bitTableSprint(e, idx, argc - 2, argv + 2, &text);
    // The table is collected in a buffer of its own because the layout takes the finished text. An
    // empty result is answered with a message and counts as success.
    if (!text.buf || text.len == 0) {
        sbfree(&text);
        sbprintf(out, "Nothing found\n");
        return 0;
    }
    GB_output o = {};
    o.write = write_to_sbuf;
    o.user = out;
    gridbag_table_layout(&o, text.buf);
    sbfree(&text);
    sbprintf(out, "\n");
    return 0;
}

int dump_cmd(int argc, char **argv, sbuf *out)
{
    if (argc == 0) {
        dump_chassis(out);
        return 0;
    }
    // Any leading part of the word is accepted, such as "v" or "verb"; "verbosely" is not.
    bool verbose = argc == 2 && strncmp(argv[1], "verbose", strlen(argv[1])) == 0;
    if (argc > 2 || (argc == 2 && !verbose)) {
        sbprintf(out, "too many arguments.\n");
        return -1;
    }
    location loc;
    // The result of loc_atoi serves twice: 0 means the text is no location, and any other value is
    // the element type whose list a wildcard walks.
    uint32_t table = static_cast<uint32_t>(loc_atoi(&loc, argv[0]));
    if (!table) {
        sbprintf(out, "unknown location %s\n", argv[0]);
        return -1;
    }
    if (!is_wildcard_loc(&loc)) {
        element *e = element_at(ro_tree, &loc);
        if (!e) {
            sbprintf(out, "element doesn't exist.\n");
            return -1;
        }
        // A single element is dumped at level 2 with or without "verbose"; the word matters for
        // wildcards.
        generic_dump(e, out, 2);
        return 0;
    }
    bool matched = false;
    void (*previous)(element *, sbuf *, int) = nullptr;
    list_head *list = ro_tree ? get_type_list(ro_tree, table) : nullptr;
    for (list_head *l = list ? list->next : nullptr; l && l != list; l = l->next) {
        element *e = list_entry(l, element, type_link);
        if (loccmp(&loc, &e->loc) != 0)
            continue;
        auto op = dump_op(e);
        // Without "verbose", the first element of each run sharing a dump operation gets level 1
        // and the rest get 0. Operations A, A, B give 1, 0, 1.
        int level = verbose ? 2 : (!matched || op != previous) ? 1 : 0;
        generic_dump(e, out, level);
        matched = true;
        previous = op;
    }
    if (!matched)
        sbprintf(out, "nothing matched.\n");
    return 0;
}

#if !defined(__SANITIZE_ADDRESS__)
// The size="N" of the last element of the allocator's report that begins
// with `head`: the last ones are the totals over every arena.
static size_t malloc_info_size(const std::string &report, const char *head)
{
    size_t at = report.rfind(head);
    // A missing head is passed on as npos, so one test covers both searches. In a report ending
    // with total type="fast" count="3" size="96", the answer is 96; strtoull stops at the closing
    // quote.
    size_t size_at = at == std::string::npos ? at : report.find("size=\"", at);
    if (size_at == std::string::npos)
        return 0;
    return static_cast<size_t>(strtoull(report.c_str() + size_at + strlen("size=\""), nullptr, 10));
}
#endif

// The allocator's figures come from its report written to a stream of this
// call's own: standard error stays as it is, since any other thread may be
// writing to it.
int mallinfo_cmd(int, char **, sbuf *out)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator serves every allocation here, and walking the
    // C library's unused arenas beside exiting threads crashes inside it.
    const size_t system = __sanitizer_get_heap_size();
    // No separate peak is read here, so the maximum repeats the current heap size.
    sbprintf(out, "max system bytes = %10lu\n", static_cast<unsigned long>(system));
    sbprintf(out, "system bytes     = %10lu\n", static_cast<unsigned long>(system));
    sbprintf(out, "in use bytes     = %10lu\n",
             static_cast<unsigned long>(__sanitizer_get_current_allocated_bytes()));
#else
    char *text = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&text, &size);
    if (!mem) {
        sbmlog(LOG_ERR, nullptr, "mallinfo: %s\n", strerror(errno));
    } else {
        int rc = malloc_info(0, mem);
        // The stream must be closed before text and size are read, since open_memstream settles
        // them on flush or close. The buffer stays ours and is freed below, also when malloc_info
        // failed.
        fclose(mem);
        if (rc == 0 && text) {
            const std::string report(text, size);
            const size_t mmapped = malloc_info_size(report, "<total type=\"mmap\"");
            const size_t free_bytes = malloc_info_size(report, "<total type=\"fast\"") +
                                      malloc_info_size(report, "<total type=\"rest\"");
            const size_t arenas = malloc_info_size(report, "<system type=\"current\"");
            const size_t arenas_max = malloc_info_size(report, "<system type=\"max\"");
            const size_t system = arenas + mmapped;
            // Mapped blocks lie outside the arenas and are added whole. With arenas 1000, free 300
            // and mapped 200, system is 1200 and in use 900. The min keeps the unsigned
            // subtraction from wrapping if the free figure exceeds the arenas.
            const size_t in_use = arenas - std::min(arenas, free_bytes) + mmapped;
            // The arenas' peak is added to what is mapped now, not to a peak of the mappings, and
            // the result is kept from falling below the current total.
            const size_t most = std::max(arenas_max + mmapped, system);
            sbprintf(out, "max system bytes = %10lu\n", static_cast<unsigned long>(most));
            sbprintf(out, "system bytes     = %10lu\n", static_cast<unsigned long>(system));
            sbprintf(out, "in use bytes     = %10lu\n", static_cast<unsigned long>(in_use));
        }
        free(text);
    }
#endif
    sbprintf(out, "\n");
    // Written even when the allocator's report could not be made, so the caller still gets these
    // statistics.
    csl_statistics(out);
    return 0;
}
