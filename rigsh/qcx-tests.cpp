// The cross-connect production tests: the "qcx" menu, the port marks, the
// runners over marked ports and slots, one test run with its report, and
// the five tests: CDR loopback, line side through the SFP's loopback
// cable, host side through the crosspoints, across the backplane to a
// second card, and every pairing of marked ports through the crosspoints.
#include "rigsh/qcx-tests.h"

#include "libhearth/clock.h"
#include "libhearth/timing.h"
#include "rigsh/menu.h"
#include "rigsh/qcx-chassis.h"

#include <regex.h>

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// CDR registers.
constexpr int CDR_CMU_STATUS = 0;
constexpr int CDR_RX_STATUS = 1;
constexpr int CDR_TX_STATUS = 2;
constexpr int CDR_FIFO_STATUS = 8;
constexpr int CDR_MODE = 23;
constexpr int CDR_RX_FIFO_CTRL = 29;
constexpr int CDR_TX_FIFO_CTRL = 30;
constexpr int CDR_RX_FT_MODE = 31;
constexpr int CDR_TX_FT_MODE = 32;
constexpr int CDR_CMU_RATE_CTRL = 35;
constexpr int CDR_RX_RATE_CTRL = 36;
constexpr int CDR_TX_RATE_CTRL = 37;
constexpr int CDR_TIMER_SET = 66;        // 5 bytes, most significant first
constexpr int CDR_TIMER_READBACK = 71;   // 5 bytes
constexpr int CDR_ERRCNT = 78;           // 4 bytes
constexpr int CDR_PATCHK_CTRL = 82;
constexpr int CDR_PATCHK_STATUS = 84;
constexpr int CDR_PATGEN_CTRL = 98;
constexpr int CDR_RESET = 127;
constexpr int TIMER_BYTES = 5, ERRCNT_BYTES = 4;

constexpr uint8_t RESET_ON = 0xC0, RESET_OFF = 0;
constexpr uint8_t RATE_FULL = 0xE0;
constexpr uint8_t TIMER_LONGEST = 0xFF;
constexpr uint8_t FT_MODE = 0x40;
constexpr uint8_t PAT_RUN = 0x17, PAT_STOP = 0;
constexpr uint8_t MODE_CDR_LOOP = 0xE8;
constexpr uint8_t MODE_LINE_SIDE = 0x18;
constexpr uint8_t MODE_HOST_SIDE = 0xC8;
constexpr uint8_t FIFO_LOOP = 0x20;

// PATCHK_STATUS.
constexpr uint8_t CHK_STATE_MASK = 0x3F;
constexpr uint8_t CHK_GOOD = 0x10;       // in sync, nothing else
constexpr uint8_t CHK_SYNC = 0x10;
struct chk_bit {
    uint8_t bit;
    bool when_set;
    const char *text;
};
// A row's text is reported when its bit's state equals when_set. Sync is the one row reported for
// a clear bit. The rows cover the same six bits as CHK_STATE_MASK, so a good state of 0x10 matches
// no row.
constexpr chk_bit chk_bits[] = {
    {0x01, true, "*     Checker busy!\n"},
    {0x02, true, "*     SYNC error!\n"},
    {0x04, true, "*     Error counter overflow!\n"},
    {0x08, true, "*     Error detected!\n"},
    {CHK_SYNC, false, "*     SYNC not established!\n"},
    {0x20, true, "*     Fill word count! ahh!!\n"},
};

constexpr int STAR_LINE = 47;
constexpr int LIST_FIRST_COLUMN = 12;    // after "* Testing: "
// Text is LIST_FIRST_COLUMN wide before the first entry, and a wrapped line is indented to match.
constexpr int LIST_WRAP_COLUMN = 41;
constexpr int PAUSES_PER_SECOND = 4;
constexpr unsigned PAUSE_MS = 300;       // four a second: a test second takes 1.2 s, as it always did
constexpr long MAX_TEST_SECONDS = 4294967;  // the test time in ms must fit 32 bits
constexpr int PATTERN_SIZE = 255;        // 254 characters
constexpr int ROUTE_MAP_COLUMNS = 4;
constexpr int NAME_SIZE = 48;

// ---- small helpers ------------------------------------------------------------------------

hw_record *slot_of(const hw_record *port)
{
    return port->parent;
}

hw_record *chassis_of(const hw_system *system)
{
    return system->chassis;
}

// Goes through the port's operation table, so the tests depend on the port's descriptor and not on
// one card's access routine.
int port_write(hw_record *port, int reg, uint8_t value)
{
    return qcx_port_of(port)->cdr_write(port, reg, value);
}

int port_read(hw_record *port, int reg, uint8_t *value)
{
    return qcx_port_of(port)->cdr_read(port, reg, value);
}

int route(hw_system *system, hw_record *in, hw_record *out)
{
    hw_record *c = chassis_of(system);
    return qcx_chassis_of(c)->route(c, in, out);
}

// The report of the run; the runner prints and releases it.
__attribute__((format(printf, 2, 3))) void report(hw_system *system, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsbprintf(system->pool, fmt, ap);
    va_end(ap);
}

void star_line(void)
{
    printf("%.*s\n", STAR_LINE, "***********************************************");
}

bool port_matches(const hw_record *port, int flags)
{
    // ALL_PORTS drops the demand for a present and marked port, while ACTIVE_ONLY still applies on
    // top of it. With no flags a port must be present and have a nonzero known, which is 1 from a
    // pattern or 2 from the backplane test.
    if (!(flags & ALL_PORTS) && !(port->present && port->known))
        return false;
    return !(flags & ACTIVE_ONLY) || port->active;
}

// Uses the same slot conditions and the same filter as for_each_test_port, whose progress total
// comes from here; the two have to change together.
int count_ports(hw_system *system, int flags)
{
    int n = 0;
    hw_record *c = chassis_of(system);
    for (int s = 0; s < c->child_count; s++) {
        hw_record *slot = &c->children[s];
        for (int p = 0; slot->present && slot->ports && p < slot->child_count; p++)
            n += port_matches(&slot->ports[p], flags);
    }
    return n;
}

// ---- per-port and per-slot steps ------------------------------------------------------------

int reset_port_cdr(hw_record *port, void *arg)
{
    auto *system = static_cast<hw_system *>(arg);
    // The reset is switched on and then off again. The second write is made even if the first
    // reports an error, so the CDR is not left in reset for that reason.
    int rc = port_write(port, CDR_RESET, RESET_ON);
    rc |= port_write(port, CDR_RESET, RESET_OFF);
    if (rc)
        report(system, "*  Port 1.%d.%d: unable to reset CDR!\n", slot_of(port)->number, port->number);
    return rc;
}

int setup_slot(hw_record *slot, void *arg)
{
    auto *system = static_cast<hw_system *>(arg);
    int rc = qcx_slot_of(slot)->configure(slot);
    if (rc)
        report(system, "* Slot 1.%d could not be configured!\n", slot->number);
    return rc;
}

int setup_port_cdr(hw_record *port, void *arg)
{
    auto *system = static_cast<hw_system *>(arg);
    int rc = 0;
    for (int reg : {CDR_TX_RATE_CTRL, CDR_RX_RATE_CTRL, CDR_CMU_RATE_CTRL})
        rc |= port_write(port, reg, RATE_FULL);
    // Goes from register 70 down to 66, so the most significant byte is written last. All five
    // bytes are 0xFF, the largest 40-bit start value.
    for (int reg = CDR_TIMER_SET + TIMER_BYTES - 1; reg >= CDR_TIMER_SET; reg--)
        rc |= port_write(port, reg, TIMER_LONGEST);
    rc |= port_write(port, CDR_RX_FT_MODE, FT_MODE);
    rc |= port_write(port, CDR_TX_FT_MODE, FT_MODE);
    if (rc)
        report(system, "*  Port 1.%d.%d: unable to setup CDR configuration!", slot_of(port)->number, port->number);
    return rc;
}

// The status registers, read before the start and at the check.
struct cdr_status {
    uint8_t cmu, rx, tx, fifo, patchk;
};

int read_status(hw_record *port, cdr_status *st)
{
    int rc = port_read(port, CDR_CMU_STATUS, &st->cmu);
    rc |= port_read(port, CDR_RX_STATUS, &st->rx);
    rc |= port_read(port, CDR_TX_STATUS, &st->tx);
    rc |= port_read(port, CDR_FIFO_STATUS, &st->fifo);
    rc |= port_read(port, CDR_PATCHK_STATUS, &st->patchk);
    return rc;
}

int start_port_test(hw_record *port, void *arg)
{
    auto *system = static_cast<hw_system *>(arg);
    // The start value is read back from the CDR rather than assumed. Its 40 bits are split over
    // two 32-bit fields: 0xFFFFFFFFFF becomes 0xFF in timer_high and 0xFFFFFFFF in timer_low.
    // check_port_result joins them again.
    const uint64_t start = cdr_read_multi(port, CDR_TIMER_SET, TIMER_BYTES);
    port->timer_high = static_cast<uint32_t>(start >> 32);
    port->timer_low = static_cast<uint32_t>(start);
    cdr_status st;
    // The values read here are not used; only the return code counts towards the result.
    int rc = read_status(port, &st);
    // The generator starts before the checker, so that the checker has a pattern to look at from
    // its first moment. stop_port_test goes in the reverse order for the same reason.
    rc |= port_write(port, CDR_PATGEN_CTRL, PAT_RUN);
    rc |= port_write(port, CDR_PATCHK_CTRL, PAT_RUN);
    if (rc)
        report(system, "*  Port 1.%d.%d: Failed to reset CDR.\n", slot_of(port)->number, port->number);
    return rc;
}

int stop_port_test(hw_record *port, void *arg)
{
    auto *system = static_cast<hw_system *>(arg);
    int rc = port_write(port, CDR_PATCHK_CTRL, PAT_STOP);
    rc |= port_write(port, CDR_PATGEN_CTRL, PAT_STOP);
    if (rc)
        report(system, "*  Port 1.%d.%d: Unable to stop test?!\n", slot_of(port)->number, port->number);
    return rc;
}

int check_port_result(hw_record *port, void *arg)
{
    auto *system = static_cast<hw_system *>(arg);
    const uint64_t errors = cdr_read_multi(port, CDR_ERRCNT, ERRCNT_BYTES);
    const uint64_t readback = cdr_read_multi(port, CDR_TIMER_READBACK, TIMER_BYTES);
    const uint64_t start = static_cast<uint64_t>(port->timer_high) << 32 | port->timer_low;
    cdr_status st;
    read_status(port, &st);
    const int slot = slot_of(port)->number;
    // Three independent conditions fail a port. The state must be sync alone once the top two bits
    // are masked off, so 0xD0 passes and 0x18 does not. The error count must be zero. The timer
    // must have moved from its start value, since an unmoved timer means that the checker did not
    // run.
    const bool failed = (st.patchk & CHK_STATE_MASK) != CHK_GOOD || errors != 0 || readback == start;
    if (failed) {
        // The partner is named only when it is a different port; a port paired with itself is
        // reported alone.
        const hw_record *partner = port->partner;
        if (partner && partner != port)
            report(system, "*  Port 1.%d.%d, 1.%d.%d FAILED:\n", slot, port->number, slot_of(partner)->number,
                   partner->number);
        else
            report(system, "*  Port 1.%d.%d FAILED:\n", slot, port->number);
        if (errors)
            report(system, "*     %ju errors\n", static_cast<uintmax_t>(errors));
        report(system, "*     regs: tx_status %x, rx_status %x, cmu_status %x, fifo_status %x\n", st.tx, st.rx,
               st.cmu, st.fifo);
    }
    // For example, 0x18 reports only the detected error, while 0x08 reports the error and the
    // missing sync. A port that passed adds no line here, as its state is exactly 0x10.
    for (const chk_bit &b : chk_bits)
        if (((st.patchk & b.bit) != 0) == b.when_set)
            report(system, "%s", b.text);
    if (failed && system->verbose)
        dump_cdr_regs("port failed", port);
    return failed ? 1 : 0;
}

// 1 after a report line when the port has no SFP or no signal.
int check_port_ready(hw_system *system, hw_record *port)
{
    const qcx_port_ops *ops = qcx_port_of(port);
    const int slot = slot_of(port)->number;
    // Presence is tested first, so an empty cage gives one line about the SFP and not a second one
    // about the signal.
    if (!ops->sfp_present(port)) {
        report(system, "*  Port 1.%d.%d: no SFP present! Cannot test!\n", slot, port->number);
        return 1;
    }
    if (!ops->signal_detect(port)) {
        report(system, "*  Port 1.%d.%d: no signal detect! Cannot test! (loopback cable plugged in?)\n", slot,
               port->number);
        return 1;
    }
    return 0;
}

// ---- one test run -------------------------------------------------------------------------------

// "* Testing: " and the marked ports of each present slot: a whole slot as
// "1.s.* ", runs of ports as "1.s.[a-b] ", single ports as "1.s.p ".
void print_marked_ports(hw_system *system)
{
    int column = LIST_FIRST_COLUMN;
    char text[NAME_SIZE];
    // The wrap is decided before an entry is printed, so an entry may run past the wrap column but
    // never starts there. With entries of 11 characters the starts are columns 12, 23 and 34; the
    // fourth would start at 45 and goes to a new line.
    auto entry = [&column, &text]() {
        if (column >= LIST_WRAP_COLUMN) {
            printf("\n*          ");
            column = LIST_FIRST_COLUMN;
        }
        column += printf("%s", text);
    };
    printf("* Testing: ");
    hw_record *c = chassis_of(system);
    for (int s = 0; s < c->child_count; s++) {
        hw_record *slot = &c->children[s];
        if (!slot->present || !slot->ports)
            continue;
        const int n = slot->child_count;
        int marked = 0;
        for (int p = 0; p < n; p++)
            marked += port_matches(&slot->ports[p], 0);
        // The test for more than zero keeps a slot without ports from being listed as wholly
        // marked.
        if (marked > 0 && marked == n) {
            snprintf(text, sizeof text, "1.%d.* ", slot->number);
            entry();
            continue;
        }
        // Collects runs of neighbouring marked ports. Marks on ports 1, 2, 3 and 7 of slot 1 print
        // as 1.1.[1-3] and 1.1.7. Printed numbers are the index plus one.
        for (int p = 0; p < n;) {
            if (!port_matches(&slot->ports[p], 0)) {
                p++;
                continue;
            }
            int last = p;
            while (last + 1 < n && port_matches(&slot->ports[last + 1], 0))
                last++;
            if (last > p)
                snprintf(text, sizeof text, "1.%d.[%d-%d] ", slot->number, p + 1, last + 1);
            else
                snprintf(text, sizeof text, "1.%d.%d ", slot->number, p + 1);
            entry();
            // The port after the run is either unmarked or past the end, so the search goes on
            // from there.
            p = last + 1;
        }
    }
    printf("\n");
    star_line();
}

// The running phase: four pauses a second on the clock seam.
void run_for(int seconds)
{
    progress_bar bar;
    // The total is widened before it is multiplied: the longest permitted time, 4294967 s, is
    // 4294967000 ms and would overflow an int.
    progress_init(&bar, static_cast<uint64_t>(seconds) * 1000, "running test");
    for (int s = 0; s < seconds; s++)
        for (int i = 0; i < PAUSES_PER_SECOND; i++) {
            clock_sleep_ms(PAUSE_MS);
            progress_update(&bar, PAUSE_MS);
        }
    progress_finish(&bar, "all done!");
}

// A run from the CDR resets to the check of the results; the first step
// that fails ends it.  1 when failed.
int run_steps(hw_system *system, qcx_setup_fn setup, void *arg)
{
    // Each walk covers its ports to the end before its result is looked at, so the report names
    // every port that failed a step and not just the first. The next step is then not begun.
    hw_record *c = chassis_of(system);
    if (for_each_test_port("resetting each CDR", system, 0, reset_port_cdr, system))
        return 1;
    if (qcx_chassis_of(c)->configure(c)) {
        report(system, "* Chassis could not be configured!\n");
        return 1;
    }
    if (for_each_test_slot("setup slots for test", system, 0, setup_slot, system))
        return 1;
    if (for_each_test_port("setup ports for test", system, 0, setup_port_cdr, system))
        return 1;
    // The test's own set-up comes after the general configuration of chassis, slots and ports. The
    // walks below visit active ports only, so by the end of this step the ports that generate and
    // check must have active set.
    if (setup(system, arg))
        return 1;
    if (for_each_test_port("start test", system, ACTIVE_ONLY, start_port_test, system))
        return 1;
    // With a time of zero the running phase is left out and the test is stopped straight after its
    // start.
    if (system->test_seconds > 0)
        run_for(system->test_seconds);
    if (for_each_test_port("stop test", system, ACTIVE_ONLY, stop_port_test, system))
        return 1;
    // Results are read after the checkers have stopped, so the counters no longer move while their
    // bytes are fetched one at a time.
    if (for_each_test_port("check port status", system, ACTIVE_ONLY, check_port_result, system)) {
        if (system->verbose)
            show_xp_state(system);
        return 1;
    }
    return 0;
}

// ---- the tests' set-ups -----------------------------------------------------------------------

// A port set-up run over the marked ports under its label.
struct port_setup {
    const char *label;
    qcx_record_fn fn;
    // Null stands for the system, which run_port_setup then passes on. The backplane test gives
    // its slot pair instead.
    void *arg;
};

int run_port_setup(hw_system *system, void *arg)
{
    auto *s = static_cast<port_setup *>(arg);
    return for_each_test_port(s->label, system, 0, s->fn, s->arg ? s->arg : system);
}

int run_test(const char *label, hw_system *system, port_setup setup)
{
    // The address of the by-value parameter is good for the whole run, because run_port_test
    // returns only once the set-up has been used.
    return run_port_test(label, system, run_port_setup, &setup);
}

int set_cdr_loopback(hw_record *port, void *)
{
    // Every marked port tests itself here, so all of them become active. No crosspoint route or
    // SFP check is needed, as the pattern is looped inside the CDR.
    port->active = 1;
    return port_write(port, CDR_MODE, MODE_CDR_LOOP);
}

int set_line_side(hw_record *port, void *arg)
{
    port->active = 1;
    int rc = port_write(port, CDR_MODE, MODE_LINE_SIDE);
    // The pattern leaves through the SFP and returns over its loopback cable, so a missing module
    // or signal fails the set-up. The remaining write is still made, and run_steps ends the run
    // after the walk.
    rc |= check_port_ready(static_cast<hw_system *>(arg), port);
    rc |= port_write(port, CDR_TX_FIFO_CTRL, FIFO_LOOP);
    return rc;
}

int set_host_side(hw_record *port, void *arg)
{
    port->active = 1;
    // The port is both input and output of the route, so its own pattern comes back to it through
    // the crosspoint.
    int rc = route(static_cast<hw_system *>(arg), port, port);
    rc |= port_write(port, CDR_MODE, MODE_HOST_SIDE);
    rc |= port_write(port, CDR_RX_FIFO_CTRL, FIFO_LOOP);
    return rc;
}

// ---- backplane --------------------------------------------------------------------------------

struct backplane_pair {
    hw_system *system;
    hw_record *active_slot;
    hw_record *passive_slot;
};

hw_record *backplane_partner(const backplane_pair *bp, const hw_record *port)
{
    // Works in both directions: a port of the active slot gets its counterpart on the passive one,
    // and the other way round. The callers' ports come from the two chosen slots.
    hw_record *other = slot_of(port) == bp->active_slot ? bp->passive_slot : bp->active_slot;
    // The cards may differ in their number of ports, so a port without a counterpart yields null
    // and is left unpaired. Port numbers start at 1 and the array at 0.
    if (!other->ports || port->number < 1 || port->number > other->child_count)
        return nullptr;
    return &other->ports[port->number - 1];
}

int mark_backplane_partner(hw_record *port, void *arg)
{
    hw_record *partner = backplane_partner(static_cast<backplane_pair *>(arg), port);
    if (!partner)
        return 0;
    // Without a mark the partner would be passed over by the walks that reset and set up the CDRs.
    // The value 2 keeps it apart from a port that the user's pattern marked with 1.
    if (partner->known == 0)
        partner->known = 2;  // a temporary mark: the test takes it back
    // The link is set on both sides. When both ports are marked the walk meets the pair twice and
    // stores the same links again.
    port->partner = partner;
    partner->partner = port;
    return 0;
}

int unmark_backplane_partner(hw_record *port, void *)
{
    hw_record *partner = port->partner;
    if (partner) {
        // A partner that the pattern itself marked has 1 here and keeps its mark.
        if (partner->known == 2)
            partner->known = 0;
        partner->partner = nullptr;
    }
    port->partner = nullptr;
    return 0;
}

int set_backplane_port(hw_record *port, void *arg)
{
    auto *bp = static_cast<backplane_pair *>(arg);
    hw_record *partner = port->partner;
    // A pair is set up once, from its port on the active slot. Passive ports and ports without a
    // counterpart are skipped without an error.
    if (slot_of(port) == bp->passive_slot || !partner)
        return 0;
    int rc = port_write(port, CDR_MODE, MODE_HOST_SIDE);
    rc |= port_write(port, CDR_RX_FIFO_CTRL, FIFO_LOOP);
    port->active = 1;
    // Cleared explicitly because an earlier test may have left the partner active; it would then
    // be started and checked as well.
    partner->active = 0;
    // Two routes make the loop: one brings the partner's signal to this port, the other takes this
    // port's pattern to the partner.
    rc |= route(bp->system, partner, port);
    rc |= route(bp->system, port, partner);
    // The pattern turns round at the partner's SFP, so it is that cage which needs a module and a
    // signal. The active port's own cage is not examined.
    rc |= check_port_ready(bp->system, partner);
    return rc;
}

// ---- route ------------------------------------------------------------------------------------

struct route_pair {
    hw_record *src;
    hw_record *dst;
    // 1 until the pairing has been handed out, then 0. The mirrored cell is cleared along with it,
    // because a pair is tested in one direction only.
    int pending;
};

struct port_list {
    int nports;
    hw_record **ports;
    route_pair *pairs;  // nports x nports, row-major
    int idx;            // filling the list, then the column of the route map
};

void port_list_free(port_list *d)
{
    free(d->ports);
    free(d->pairs);
    d->ports = nullptr;
    d->pairs = nullptr;
}

int count_port(hw_record *, void *arg)
{
    ++*static_cast<int *>(arg);
    return 0;
}

// Fills the list in walk order. The stop guards the end of the array, which was sized by the
// earlier counting walk.
int alloc_port(hw_record *port, void *arg)
{
    auto *d = static_cast<port_list *>(arg);
    SB_STOP_IF(d->idx >= d->nports);
    d->ports[d->idx++] = port;
    return 0;
}

// The marked ports and the table of their pairings: 0, or -1 when out of
// memory.
int port_list_build(hw_system *system, port_list *d)
{
    *d = {0, nullptr, nullptr, 0};
    // Counting and filling use the same filter, and no marks change in between, so the array fits
    // exactly.
    for_each_test_port("count ports", system, NO_PROGRESS, count_port, &d->nports);
    // Having no marked ports is not an error: the list stays empty and route_test makes no pass.
    if (d->nports == 0)
        return 0;
    const size_t n = static_cast<size_t>(d->nports);
    d->ports = static_cast<hw_record **>(calloc(n, sizeof *d->ports));
    d->pairs = static_cast<route_pair *>(calloc(n * n, sizeof *d->pairs));
    // The filling walk runs only when both allocations succeeded, as the conditions are tried from
    // left to right. On failure whichever array exists is released; freeing a null one does
    // nothing.
    if (!d->ports || !d->pairs || for_each_test_port("alloc ports", system, 0, alloc_port, d)) {
        port_list_free(d);
        return -1;
    }
    // Row i holds the pairings of port i. The diagonal is included, so each port is also tested
    // against itself.
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++)
            d->pairs[i * n + j] = {d->ports[i], d->ports[j], 1};
    return 0;
}

bool any_pending(const port_list *d)
{
    for (int k = 0; k < d->nports * d->nports; k++)
        if (d->pairs[k].pending)
            return true;
    return false;
}

bool any_paired(const port_list *d)
{
    for (int i = 0; i < d->nports; i++)
        if (d->ports[i]->partner)
            return true;
    return false;
}

int unmark_route_port(hw_record *port, void *)
{
    // Clears what the previous pass or an earlier test left behind. mark_route_pair takes a null
    // partner to mean that the port is still free in this pass.
    port->active = 0;
    port->partner = nullptr;
    return 0;
}

// Gives a free port its first pending partner that is free as well. With three ports A, B and C
// the first pass pairs each with itself, the second A with B, the third A with C and the fourth B
// with C. A port that finds no partner sits the pass out.
int mark_route_pair(hw_record *port, void *arg)
{
    auto *d = static_cast<port_list *>(arg);
    if (port->partner)
        return 0;
    // The port's place in the list is its row in the table. A port missing from the list means
    // that the marks changed after the list was built, which ends the program.
    int i = 0;
    while (i < d->nports && d->ports[i] != port)
        i++;
    if (i == d->nports) {
        printf("couldn't find port!\n");
        fflush(stdout);
        failure("BUG", __FILE__, __LINE__, "couldn't find port!");
    }
    for (int j = 0; j < d->nports; j++) {
        route_pair &cell = d->pairs[i * d->nports + j];
        // The first test skips pairings already handed out, the second a partner that another port
        // took earlier in this pass.
        if (!cell.pending || cell.dst->partner)
            continue;
        cell.dst->partner = port;
        port->partner = cell.dst;
        // Only this side becomes active; the partner was cleared before the pass and stays
        // passive, so one CDR of the pair generates and checks.
        port->active = 1;
        cell.pending = 0;
        // The same pairing seen from the partner's row. For a port paired with itself this is the
        // cell just cleared.
        d->pairs[j * d->nports + i].pending = 0;
        char name[NAME_SIZE];
        snprintf(name, sizeof name, "1.%d.%d<->1.%d.%d", slot_of(port)->number, port->number,
                 slot_of(cell.dst)->number, cell.dst->number);
        // The column is 0 at the start of a pass and after every fourth entry, which begins a new
        // map line.
        if (d->idx == 0)
            printf("\nmap: ");
        printf("%17.17s ", name);
        d->idx = (d->idx + 1) % ROUTE_MAP_COLUMNS;
        break;
    }
    return 0;
}

int set_route_port(hw_record *port, void *arg)
{
    auto *system = static_cast<hw_system *>(arg);
    hw_record *partner = port->partner;
    // The passive side of a pair and ports left out of this pass need no set-up of their own; the
    // active side does it for both.
    if (!port->active || !partner)
        return 0;
    int rc = port_write(port, CDR_MODE, MODE_HOST_SIDE);
    rc |= port_write(port, CDR_RX_FIFO_CTRL, FIFO_LOOP);
    rc |= route(system, partner, port);
    // A port paired with itself needs only the one route made above, and its cage is checked just
    // once, below.
    if (partner != port) {
        rc |= route(system, port, partner);
        rc |= check_port_ready(system, partner);
    }
    rc |= check_port_ready(system, port);
    return rc;
}

// ---- marks ------------------------------------------------------------------------------------

int clear_slot_mark(hw_record *slot, void *)
{
    slot->known = 0;
    return 0;
}

int mark_port(hw_record *port, void *arg)
{
    const auto *re = static_cast<const regex_t *>(arg);
    // The old mark goes first, so a new pattern replaces the earlier choice instead of adding to
    // it.
    port->known = 0;
    char name[NAME_SIZE];
    snprintf(name, sizeof name, "1.%d.%d", slot_of(port)->number, port->number);
    // A result of 0 from regexec means a match. The name has the form 1.slot.port, for example
    // 1.3.12 for port 12 of slot 3.
    if (regexec(re, name, 0, nullptr, 0) == 0) {
        printf("marked %s\n", name);
        port->known = 1;
        // The slot is marked along with its port; backplane_test picks its two cards by this mark.
        slot_of(port)->known = 1;
    }
    return 0;
}

int show_port(hw_record *port, void *)
{
    return show_port_state(port);
}

// ---- the menu ---------------------------------------------------------------------------------

struct qcx_state {
    // Must stay the first member. The menu code hands back a pointer to it, which system_of and
    // qcx_menu_line cast to the whole state.
    menu_state menu;
    hw_system *system;
};

hw_system *system_of(menu_state *state)
{
    return reinterpret_cast<qcx_state *>(state)->system;
}

struct test_time {
    char key;
    const char *label;
    int seconds;
};
// The fixed times grow tenfold with each step of the error rate. qcx_value also uses this table,
// to turn the stored seconds back into a label.
constexpr test_time test_times[] = {
    {'A', "User-defined", 0},        {'B', "10^-9 (4 seconds)", 4}, {'C', "10^-10 (40 s)", 40},
    {'D', "10^-11 (400 s)", 400},    {'E', "10^-12 (4000 s)", 4000},
};

int pick_test_time(menu_state *state, const menu_row *row)
{
    for (const test_time &t : test_times)
        if (t.key == row->key)
            system_of(state)->test_seconds = t.seconds;
    return MENU_DONE;
}

constexpr menu_row test_time_rows[] = {
    {'A', "User-defined", pick_test_time, nullptr, nullptr},
    {'B', "10^-9 (4 seconds)", pick_test_time, nullptr, nullptr},
    {'C', "10^-10 (40 s)", pick_test_time, nullptr, nullptr},
    {'D', "10^-11 (400 s)", pick_test_time, nullptr, nullptr},
    {'E', "10^-12 (4000 s)", pick_test_time, nullptr, nullptr},
};
constexpr int TEST_TIME_ROWS = static_cast<int>(std::size(test_time_rows));
// Compares only the lengths. pick_test_time joins the two tables by key, and a key missing from
// test_times would leave the time unchanged.
static_assert(std::size(test_time_rows) == std::size(test_times));

int test_time_line(menu_state *state, char *line, int length)
{
    // An empty line gives no row and ends in the same message as an unknown key. Only the first
    // character of the line is looked at.
    const menu_row *row = length ? find_key(test_time_rows, TEST_TIME_ROWS, line[0]) : nullptr;
    if (!row) {
        printf("ERROR: Please select one from the list below!\n");
        return MENU_AGAIN;
    }
    return row->action(state, row);
}

int seconds_line(menu_state *state, char *line, int)
{
    // strtoll reports overflow through errno and does not clear it on success, so an older error
    // has to be wiped first.
    errno = 0;
    char *end = nullptr;
    // Base 0 accepts other notations too: 0x10 is 16 and 010 is 8.
    const long long v = strtoll(line, &end, 0);
    if (end != line && *end == 0 && errno == 0 && v == 0) {
        printf("A test can't run for zero seconds! Try again!\n");
        return MENU_AGAIN;
    }
    // Refuses an empty number, trailing characters, overflow, negative values and times above the
    // limit. The limit also lets the later cast to int keep the value.
    if (end == line || *end != 0 || errno != 0 || v < 0 || v > MAX_TEST_SECONDS) {
        printf("sorry, %s is out of range! I can only accept from 1 to %lu seconds!\n", line,
               static_cast<unsigned long>(MAX_TEST_SECONDS));
        return MENU_AGAIN;
    }
    system_of(state)->test_seconds = static_cast<int>(v);
    return MENU_DONE;
}

int verbose_line(menu_state *state, char *line, int)
{
    // Only the first character decides, so yes and y mean the same.
    switch (line[0]) {
    case 'y':
    case 'Y':
        system_of(state)->verbose = 1;
        return MENU_DONE;
    case 'n':
    case 'N':
        system_of(state)->verbose = 0;
        return MENU_DONE;
    default:
        printf("y or n please!\n");
        return MENU_AGAIN;
    }
}

// The row's test: 3 when it failed.
int test_result(int rc)
{
    return rc ? MENU_FAILED : MENU_DONE;
}

int act_cdr(menu_state *state, const menu_row *)
{
    return test_result(cdr_only_port_test(system_of(state)));
}

int act_line(menu_state *state, const menu_row *)
{
    return test_result(line_side_test(system_of(state)));
}

int act_host(menu_state *state, const menu_row *)
{
    return test_result(host_side_test(system_of(state)));
}

int act_backplane(menu_state *state, const menu_row *)
{
    return test_result(backplane_test(system_of(state)));
}

int act_all(menu_state *state, const menu_row *)
{
    static constexpr int (*const tests[])(hw_system *) = {cdr_only_port_test, line_side_test, host_side_test,
                                                          backplane_test};
    // The first test that fails ends the series. The backplane test comes last and needs marked
    // ports on exactly two cards.
    for (auto test : tests)
        if (test(system_of(state)))
            return MENU_FAILED;
    return MENU_DONE;
}

int act_route(menu_state *state, const menu_row *)
{
    return test_result(route_test(system_of(state)));
}

int act_mark(menu_state *state, const menu_row *)
{
    char text[PATTERN_SIZE];
    // A negative result leaves the present marks as they are.
    if (get_line_prompt("Regex to match ports:", text, sizeof text) < 0)
        return MENU_DONE;
    // Room for the longest pattern: 254 characters, the two anchors and the terminator take 257 of
    // the 258 bytes. The anchors make a plain 1.1.1 miss port 1.1.12.
    char anchored[PATTERN_SIZE + 3];
    snprintf(anchored, sizeof anchored, "^%s$", text);
    return mark_for_test(system_of(state), anchored) ? MENU_FAILED : MENU_DONE;
}

int act_time_menu(menu_state *state, const menu_row *)
{
    printf("\nPlease select the test time from the list below.\n");
    char *prompt = make_prompt(state, test_time_rows, TEST_TIME_ROWS, "Test time");
    if (!prompt) {
        printf("out of memory\n");
        return MENU_FAILED;
    }
    // The prompt is allocated by make_prompt and released here once the line has been dealt with,
    // whatever the result.
    int rc = get_line_parse(prompt, test_time_line, state);
    free(prompt);
    return rc;
}

int act_seconds(menu_state *state, const menu_row *)
{
    return get_line_parse("Test time (in seconds)? ", seconds_line, state);
}

int act_verbose(menu_state *state, const menu_row *)
{
    return get_line_parse("Verbose error reporting (y/n)? ", verbose_line, state);
}

int act_show_hardware(menu_state *, const menu_row *)
{
    // The action itself is empty, but qcx_menu_line has called detect_system before getting here,
    // as it does for the other rows.
    return MENU_DONE;
}

int act_xp_state(menu_state *state, const menu_row *)
{
    show_xp_state(system_of(state));
    return MENU_DONE;
}

int act_cdr_state(menu_state *state, const menu_row *)
{
    show_cdr_state(system_of(state));
    return MENU_DONE;
}

int act_quit(menu_state *, const menu_row *)
{
    printf("\ngood bye!\n");
    return MENU_LEAVE;
}

int qcx_value(char *buffer, int room, menu_state *state, const menu_row *row)
{
    const hw_system *system = system_of(state);
    const size_t n = static_cast<size_t>(room);
    switch (row->key) {
    case 'X':
        // Looks for a fixed time equal to the stored one: 40 shows the label of row D's neighbour
        // C, while 90 matches none and shows as user-defined.
        for (const test_time &t : test_times)
            if (t.seconds == system->test_seconds)
                return snprintf(buffer, n, "%s", t.label);
        return snprintf(buffer, n, "%s", "User-defined");
    case 'H':
        return snprintf(buffer, n, "%lu s", static_cast<unsigned long>(system->test_seconds));
    case 'R':
        return snprintf(buffer, n, "%s", system->verbose ? "yes" : "no");
    default:
        return snprintf(buffer, n, "%s", "");
    }
}

// The rows with key 0 have neither label nor action; qcx_menu_line refuses a row without an
// action, so a null pointer is not called.
constexpr menu_row qcx_rows[] = {
    {'A', "CDR test (gen->chk)", act_cdr, nullptr, nullptr},
    {'B', "Line-side test (gen->sfp->chk)", act_line, nullptr, nullptr},
    {'C', "Host-side test (gen->xp->chk)", act_host, nullptr, nullptr},
    {'D', "Backplane test", act_backplane, nullptr, nullptr},
    {'E', "Run all tests (a, b, c, d)", act_all, nullptr, nullptr},
    {'F', "Route test", act_route, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'G', "Mark ports ", act_mark, nullptr, nullptr},
    {'X', "Set test running time", act_time_menu, qcx_value, nullptr},
    {'H', "Set test running time", act_seconds, qcx_value, nullptr},
    {'R', "Set verbose reporting", act_verbose, qcx_value, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'I', "Display detected hardware", act_show_hardware, nullptr, nullptr},
    {'Y', "Dump all XP state", act_xp_state, nullptr, nullptr},
    {'Z', "Dump marked CDR state", act_cdr_state, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'Q', "Quit", act_quit, nullptr, nullptr},
};
constexpr int QCX_ROWS = static_cast<int>(std::size(qcx_rows));

int qcx_menu_line(menu_state *state, char *line, int length)
{
    const menu_row *row = length ? find_key(qcx_rows, QCX_ROWS, line[0]) : nullptr;
    if (!row || !row->action) {
        printf("\n\nERROR: Please choose from the list below!!\n");
        return MENU_AGAIN;
    }
    // Called ahead of the action, which uses the system pointer without checking it. The address
    // is passed so that detect_system can set the pointer.
    if (detect_system(&reinterpret_cast<qcx_state *>(state)->system) != 0) {
        printf("No hardware detected. Cannot run test.\n");
        return MENU_FAILED;
    }
    return row->action(state, row);
}

}  // namespace

// ---- runners ------------------------------------------------------------------------------------

int for_each_test_port(const char *label, hw_system *system, int flags, qcx_record_fn fn, void *arg)
{
    const bool bar_on = !(flags & NO_PROGRESS);
    // Counted before the walk starts and used both as the bar's total and in its closing text.
    const int total = count_ports(system, flags);
    progress_bar bar;
    if (bar_on)
        progress_init(&bar, static_cast<uint64_t>(total), "%s", label);
    int rc = 0;
    hw_record *c = chassis_of(system);
    for (int s = 0; s < c->child_count; s++) {
        hw_record *slot = &c->children[s];
        for (int p = 0; slot->present && slot->ports && p < slot->child_count; p++) {
            hw_record *port = &slot->ports[p];
            // The filter is applied as each port is reached, so marks that fn sets or clears on
            // later ports already count in the same walk. The backplane marking does this.
            if (!port_matches(port, flags))
                continue;
            // A failing port does not stop the walk. The return codes are OR-ed, so callers can
            // tell only zero from nonzero.
            rc |= fn(port, arg);
            if (bar_on)
                progress_update(&bar, 1);
        }
    }
    if (bar_on)
        progress_finish(&bar, "all done! (%d port%s)", total, total == 1 ? "" : "s");
    return rc;
}

int for_each_test_slot(const char *label, hw_system *system, int flags, qcx_record_fn fn, void *arg)
{
    // ACTIVE_ONLY concerns ports and has no meaning for slots. Of the remaining flags only
    // NO_PROGRESS is read here.
    SB_ASSERT_TEXT(!(flags & ACTIVE_ONLY), "! (flags & ACTIVE_ONLY)");
    const bool bar_on = !(flags & NO_PROGRESS);
    hw_record *c = chassis_of(system);
    progress_bar bar;
    if (bar_on)
        progress_init(&bar, static_cast<uint64_t>(c->child_count), "%s", label);
    int rc = 0;
    for (int s = 0; s < c->child_count; s++) {
        hw_record *slot = &c->children[s];
        // Present slots are visited whether or not they hold a marked port. The bar still moves on
        // for empty slots, because its total is the number of slots.
        if (slot->present)
            rc |= fn(slot, arg);
        if (bar_on)
            progress_update(&bar, 1);
    }
    if (bar_on)
        progress_finish(&bar, "all done! (%d slot%s)", c->child_count, c->child_count == 1 ? "" : "s");
    return rc;
}

int run_port_test(const char *label, hw_system *system, qcx_setup_fn setup, void *arg)
{
    star_line();
    printf("* %s\n", label);
    star_line();
    print_marked_ports(system);
    struct timespec start, end;
    clock_monotonic(&start);
    const int failed = run_steps(system, setup, arg);
    clock_monotonic(&end);
    // The nanosecond difference may be negative and is set off against the seconds: from 1.9 s to
    // 3.1 s is 2e9 - 0.8e9, or 1.2e9 ns.
    const long double ns = (static_cast<long double>(end.tv_sec) - start.tv_sec) * 1e9L +
                           (static_cast<long double>(end.tv_nsec) - start.tv_nsec);
    char took[64];
    star_line();
    printf("* Test %s has %s!\n", label, failed ? "FAILED" : "PASSED");
    printf("* It only took %s!\n", how_long(ns, took, sizeof took));
    star_line();
    // The report appears below the verdict, and only when a step has added something to it. The
    // pool is then released so that the next run starts with an empty one.
    if (system->pool->len > 0) {
        printf("%s", system->pool->buf);
        star_line();
    }
    sbfree(system->pool);
    return failed ? 1 : 0;
}

int mark_for_test(hw_system *system, const char *pattern)
{
    regex_t re;
    // Compiled before any mark is touched: a pattern with an error returns here and the earlier
    // marks remain.
    const int err = regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB);
    if (err) {
        char text[256];
        regerror(err, &re, text, sizeof text);
        printf("regex error: %s\n", text);
        return -1;
    }
    // Slot marks are cleared in a walk of their own, ahead of the ports, because mark_port sets
    // them again when one of the slot's ports matches.
    for_each_test_slot("clear mark", system, ALL_PORTS, clear_slot_mark, nullptr);
    for_each_test_port("mark port for test", system, ALL_PORTS | NO_PROGRESS, mark_port, &re);
    regfree(&re);
    return 0;
}

int show_cdr_state(hw_system *system)
{
    return for_each_test_port("show cdr state", system, NO_PROGRESS, show_port, nullptr);
}

// ---- the tests --------------------------------------------------------------------------------------

int cdr_only_port_test(hw_system *system)
{
    return run_test("Internal CDR test (cdr pat gen->cdr pat check)", system,
                    {"set cdr loopback", set_cdr_loopback, nullptr});
}

int line_side_test(hw_system *system)
{
    return run_test("Line-side test (cdr->sfp->cdr)", system, {"set line-side port test", set_line_side, nullptr});
}

int host_side_test(hw_system *system)
{
    return run_test("host-side test (cdr->xp->cdr)", system, {"set host-side port test", set_host_side, nullptr});
}

int backplane_test(hw_system *system)
{
    backplane_pair bp = {system, nullptr, nullptr};
    bool extra = false;
    hw_record *c = chassis_of(system);
    for (int s = 0; s < c->child_count; s++) {
        hw_record *slot = &c->children[s];
        // Only slots with a port marked by mark_port count. A card that is plugged in but has no
        // marked port does not get in the way.
        if (!slot->present || !slot->known)
            continue;
        if (!bp.active_slot) {
            bp.active_slot = slot;
            printf("active slot: %d\n", slot->number);
        } else if (!bp.passive_slot) {
            bp.passive_slot = slot;
            printf("passive slot: %d\n", slot->number);
        } else {
            printf("extra slot %d\n", slot->number);
            extra = true;
        }
    }
    if (extra) {
        printf("sorry, too many blades plugged in. I need exactly two blades for this test.\n");
        return 1;
    }
    if (!bp.passive_slot) {
        printf("sorry, I need exactly two blades plugged in for this test!\n");
        return 1;
    }
    // The partners have to be marked and linked before the run, since its first walk already
    // resets the marked CDRs and set_backplane_port relies on the links.
    int rc = for_each_test_port("marking test ports", system, NO_PROGRESS, mark_backplane_partner, &bp);
    rc |= run_test("backplane test", system, {"set port test", set_backplane_port, &bp});
    // Called whatever the result of the test, so the pair links do not outlive a failed run. Its
    // return code is OR-ed into the result like the others.
    rc |= for_each_test_port("unmarking test ports", system, 0, unmark_backplane_partner, nullptr);
    return rc;
}

int route_test(hw_system *system)
{
    port_list d;
    if (port_list_build(system, &d)) {
        printf("failed port check\n");
        return 0;
    }
    int rc = 0;
    // Each pass hands out as many pending pairings as it can without using a port twice, then
    // tests them together. A failed pass is remembered in rc and does not stop the later ones.
    for (int iteration = 1; d.nports && any_pending(&d); iteration++) {
        printf("iteration %d\n", iteration);
        for_each_test_port("unmarking ports", system, 0, unmark_route_port, nullptr);
        // The list has been filled by now, so idx is free to count the columns of this pass's map.
        d.idx = 0;
        for_each_test_port("marking ports", system, NO_PROGRESS, mark_route_pair, &d);
        printf("\n");
        // A pass that pairs nothing would repeat for ever.
        if (!any_paired(&d))
            break;
        rc |= run_test("route test", system, {"set route test", set_route_port, nullptr});
    }
    port_list_free(&d);
    return rc;
}

int test_qcx(int, char **)
{
    printf("\nWelcome to your friendly CDR tester helper!\n");
    printf("You can quit any time by typing in 'quit' or pressing ctrl-d.\n");
    qcx_state st = {};
    init_menu_state(&st.menu);
    if (detect_system(&st.system) != 0 || !st.system) {
        printf("\nThis backplane is not supported, not running tests. Good bye!\n");
        return 0;
    }
    for (;;) {
        char *prompt = make_prompt(&st.menu, qcx_rows, QCX_ROWS, "\nWhat to do");
        if (!prompt) {
            printf("out of memory\n");
            break;
        }
        printf("\n");
        const int rc = get_line_parse(prompt, qcx_menu_line, &st.menu);
        free(prompt);
        // A failed test or a finished setting brings the prompt back; only MENU_LEAVE or a lack of
        // memory ends the loop, and both paths go on to free_system.
        if (rc == MENU_LEAVE)
            break;
    }
    free_system(&st.system);
    printf("\ngoodbye!\n");
    return 0;
}
