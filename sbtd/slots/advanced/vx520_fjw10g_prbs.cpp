// The 10G regenerator's PRBS engines: a pattern generator and a checker in
// every port's EDC chip.  The checker's timer counts 64-bit words at the
// line rate, so its ticks and seconds go through the rate of the port's
// protocol.  A checker without a duration counts from a start time kept in
// the module's saved-state page, so its progress goes on across a restart
// of the management card.  Traps follow the changes the getters see; the
// PRBS table writer calls the getters at every rebuild.
//
// Threads: everything runs on the poller thread, the EDC bus request
// serialising the four ports' use of the mailbox.
#include "sbtd/slots/advanced/vx520_fjw10g.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/protocol.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <cstring>

namespace {

// EDC registers of the engines.
constexpr uint32_t PR_TX_PATH = 18, PR_21 = 21, PR_23 = 23, PR_RX_PATH = 26;
// The limit, the counter and the error count are multi-byte values spread over consecutive
// one-byte registers, high byte first. The error count, for instance, takes 80 to 83 and ends just
// below the check control register at 84.
constexpr uint32_t PR_LIMIT = 66, PR_COUNTER = 71, PR_ERRORS = 80;
constexpr uint32_t PR_CHECK_CTL = 84, PR_CHECK_DIVIDER = 85, PR_CHECK_STATUS = 86;
constexpr uint32_t PR_GEN_CTL = 100, PR_GEN_DIVIDER = 101, PR_104 = 104, PR_106 = 106;

// Both control registers carry the pattern code in the low three bits and the run bit 0x10. The
// checker's 0x40 makes it run without a limit. The value 0x20 written at a checker stop leaves the
// run bit clear, so the enable test then reads false.
constexpr uint8_t PR_CODE_MASK = 0x07, PR_ENABLE = 0x10, PR_CONTINUOUS = 0x40, PR_CHECK_STOPPED = 0x20;
// Transmit path (18): bit 2 must read set; bits 4-5 pick the data source.
constexpr uint8_t PR_TX_MUST = 0x04, PR_TX_SOURCE_MASK = 0x30, PR_TX_PATTERN = 0x10, PR_TX_LINE = 0x30;
// Receive path (26): bits 1-2 pick the checker's input, 2 meaning running.
constexpr uint8_t PR_RX_MASK = 0x06, PR_RX_RUNNING = 0x02, PR_RX_STOPPED = 0x06;
// Of the old receive path value, only bit 0 survives either way. A start turns 0x07 into 0x03, and
// a stop turns 0x03 back into 0x07, because OR-ing in the stopped pattern sets bits 1-2 whatever
// they held.
constexpr uint8_t PR_RX_KEPT_AT_START = 0x01, PR_RX_KEPT_AT_STOP = 0x07;
constexpr uint16_t PR_21_GENERATING = 46, PR_23_GENERATING = 8, PR_23_IDLE = 2;
constexpr uint8_t PR_ST_GAVE_UP = 0x02, PR_ST_OVERFLOW = 0x04, PR_ST_ERROR = 0x08, PR_ST_IN_SYNC = 0x10;
constexpr uint32_t PR_DIVIDER_MASK = 3;
constexpr uint16_t PR_1G_104 = 0xCCCC, PR_1G_106 = 1;
constexpr uint32_t PR_CODE_1000BASE_X = 20, PR_CODE_1GFC = 34;

// Pattern codes 0-4 are the indexes 2-6; a code above 3 reads as prbs31.
constexpr int32_t PR_INDEX_FIRST = 2, PR_INDEX_LAST = 6;
constexpr uint8_t PR_CODE_LAST_DISTINCT = 3;
constexpr uint32_t PR_CAPS_BYTES = 2;
constexpr uint8_t PR_CAPS[PR_CAPS_BYTES] = {0x3E, 0x00};

// The bookkeeping record of a port at FJW10G_PM_PRBS.
constexpr int32_t PR_LAST_ERROR = 0, PR_LAST_OVERFLOW = 4, PR_LAST_SYNC = 8, PR_GEN_STATE = 16;
// Marks a last-error, last-overflow or last-sync field as holding nothing announced yet. The
// status getter compares these fields with the current status to decide whether a trap is due.
constexpr uint32_t PR_NONE = 2;

constexpr int64_t PR_SECONDS_PER_MINUTE = 60;
constexpr int PR_SAVE_FAILED_LEVEL = LOG_DEBUG;

constexpr const char *PR_TICKS_NAME = "timer_ticks_to_seconds";
constexpr const char *PR_SECONDS_NAME = "timer_seconds_to_ticks";
constexpr const char *PR_GEN_NAME = "vx520_fjw10g_port_set_pg_action";
constexpr const char *PR_CHECK_NAME = "vx520_fjw10g_port_set_pc_action";

// The slot is the port's parent. It owns the private memory and the mailbox, so the helpers below
// go through here, and the assertion stops a call made on a slot or on a detached port.
element *fjw10g_prbs_slot(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT && port->parent);
    return port->parent;
}

// Port ids count from 1 and the offset helpers subtract 1 without checking. An entry point must
// therefore pass this test before it touches a mirror or a record, or it would address memory
// outside the port's share.
bool fjw10g_prbs_port_ok(element *port)
{
    return port->id >= 1 && port->id <= FJW10G_PORTS;
}

uint8_t *fjw10g_prbs_block(element *port)
{
    return fjw10g_edc_block(fjw10g_prbs_slot(port), port->id);
}

// Reads the mirror in private memory, not the chip. The value is as old as the last refresh, so
// code that needs the register as it is now has to read it through the mailbox first, as the
// transmit path reader does.
uint8_t fjw10g_prbs_reg(element *port, uint32_t r)
{
    return fjw10g_prbs_block(port)[r];
}

int fjw10g_prbs_write(element *port, uint32_t r, uint16_t value)
{
    return fjw10g_edc_access_write(fjw10g_prbs_slot(port), port->id, r, value);
}

// Records are 20 bytes each from offset 608, so port 3 has its record at 608 + 40 = 648. The
// fields inside are big-endian words reached through the two accessors below.
uint8_t *fjw10g_prbs_record(element *port)
{
    return fjw10g_prbs_slot(port)->pmem->bank + FJW10G_PM_PRBS + FJW10G_PRBS_RECORD * (port->id - 1);
}

uint32_t fjw10g_prbs_bk(element *port, int32_t field)
{
    return get_be32(fjw10g_prbs_record(port) + field);
}

void fjw10g_prbs_set_bk(element *port, int32_t field, uint32_t v)
{
    put_be32(fjw10g_prbs_record(port) + field, v);
}

// Forgets what was announced, so that the next error, overflow or sync reading sends its trap
// again even if it equals the last one of the previous run.
void fjw10g_prbs_clear_announced(element *port)
{
    fjw10g_prbs_set_bk(port, PR_LAST_ERROR, PR_NONE);
    fjw10g_prbs_set_bk(port, PR_LAST_OVERFLOW, PR_NONE);
    fjw10g_prbs_set_bk(port, PR_LAST_SYNC, PR_NONE);
}

// Seconds reached when the checker was last stopped, one big-endian word per port. Port 4 uses
// offset 700, the last four bytes of the 704-byte private memory.
uint8_t *fjw10g_prbs_saved_progress(element *port)
{
    return fjw10g_prbs_slot(port)->pmem->bank + FJW10G_PM_SAVED_PROGRESS + 4 * (port->id - 1);
}

// Seconds the checker is to run. Zero selects a continuous run, which is measured by the clock
// instead of by the chip's counter.
uint32_t fjw10g_prbs_duration(element *port)
{
    return get_be32(fjw10g_prbs_block(port) + FJW10G_EDC_DURATION);
}

// Minutes between two status update traps; zero switches them off.
uint32_t fjw10g_prbs_interval(element *port)
{
    return get_be32(fjw10g_prbs_block(port) + FJW10G_EDC_INTERVAL);
}

// Whole seconds of the monotonic clock, so setting the wall clock does not disturb progress or the
// update interval. The values mean nothing after a reboot, which is why saved times later than now
// are handled separately.
int64_t fjw10g_prbs_now(void)
{
    struct timespec ts;
    clock_monotonic(&ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// Module memory of the saved-state page: a failure is logged and leaves
// the value in the private memory only.
void fjw10g_prbs_save(element *port, int at, const uint8_t *data, int length, const char *who)
{
    // The window routine takes a writable buffer for both directions, so the constant data is
    // copied first. Eight bytes are enough for the longest field saved here, the start time.
    uint8_t copy[8];
    SB_ASSERT(length <= static_cast<int>(sizeof copy));
    memcpy(copy, data, static_cast<size_t>(length));
    if (vx520_fjw10g_slot_access_proxy_data(fjw10g_prbs_slot(port), FJW10G_PAGE_STATE, at, copy, length, true) != length)
        sbmlog(PR_SAVE_FAILED_LEVEL, nullptr, "%s FPGA access is wrong\n", who);
}

// The start time is already big-endian in private memory, which gives the high word first as the
// page layout wants, so the bytes go over unchanged. Port 2 lands at 68 + 8 = 76.
void fjw10g_prbs_save_start(element *port, const char *who)
{
    fjw10g_prbs_save(port, FJW10G_MM_START + 8 * (port->id - 1), fjw10g_prbs_block(port) + FJW10G_EDC_START, 8, who);
}

// The hardware protocol code in force on the port: 0, or -1 (logged).
int fjw10g_prbs_hw_code(element *port, const char *who, uint32_t *code)
{
    element *sl = fjw10g_prbs_slot(port);
    // In converter mode each port has a protocol of its own. In the other modes the protocol of
    // port 1 is taken for all four ports.
    const int32_t own = fjw10g_mode(sl) == FJW10G_MODE_CONVERTER ? port->id : 1;
    if (bitGet(sl, PORT_PROTOCOL, own, code, GET_OP_ADMIN) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s bitGet PROTO failed", ll_name(port), who);
        return -1;
    }
    return 0;
}

// The line rate of a hardware code in Mbit/s, 0 without one.
uint32_t fjw10g_prbs_rate(uint32_t code)
{
    const int32_t protocol = fjw10g_code_protocol(code);
    // A code without a table row must not reach the protocol lookup, where -1 would be converted
    // to a huge unsigned index. The rate 0 returned here also covers a protocol that has no
    // nominal rate.
    if (protocol < 0)
        return 0;
    const uint32_t rate = protocol_get_entry(static_cast<uint32_t>(protocol))->nominal;
    return rate == PROTOCOL_NO_RATE ? 0 : rate;
}

// The rate divider, 0 when the code cannot be read; also whether the
// port runs one of the 1G protocols that need 104 and 106 set.
uint32_t fjw10g_prbs_divider(element *port, const char *who, bool *one_gig)
{
    uint32_t code = 0;
    *one_gig = false;
    // With an unreadable code the caller gets divider 0 and one_gig false. The starts do not treat
    // that as an error: they write 0 to the divider register and carry on.
    if (fjw10g_prbs_hw_code(port, who, &code) != 0)
        return 0;
    *one_gig = code == PR_CODE_1000BASE_X || code == PR_CODE_1GFC;
    return fjw10g_code_divider(code);
}

// Turns a control register into a pattern index. For example 0x12 has code 2 and gives index 4,
// while 0x15 has code 5, above the last distinct one, and gives index 6.
int32_t fjw10g_prbs_index(uint8_t ctl)
{
    const uint8_t code = ctl & PR_CODE_MASK;
    return code > PR_CODE_LAST_DISTINCT ? PR_INDEX_LAST : PR_INDEX_FIRST + code;
}

// Common gate of the setters. The slot is tested as well as the port number, because a commit
// writes to the chip or to the module memory behind that slot.
bool fjw10g_prbs_settable(element *port)
{
    return is_manageable(fjw10g_prbs_slot(port)) && fjw10g_prbs_port_ok(port);
}

// The busy test of a start: 0, or CSL_REFUSED_NOW with the reason logged.
int fjw10g_prbs_start_allowed(element *port, const char *what)
{
    uint32_t busy = 1;
    element *sl = fjw10g_prbs_slot(port);
    // The busy bit is refreshed before it is read, so that the decision rests on the present state
    // of the protocol machine. If either step fails the start is refused just as if the slot were
    // busy.
    if (bitRegRefreshFunc(sl, FJW10G_SLOT_PROTO_BUSY, 0, 1) != 0 ||
        bitGet(sl, FJW10G_SLOT_PROTO_BUSY, 0, &busy, GET_OP_OPER) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s start failed. I2C access failed!!", ll_name(port), what);
        return CSL_REFUSED_NOW;
    }
    if (busy) {
        sbmlog(LOG_ERR, nullptr, "%s: %s start failed. System is busy. RETRY in 60 seconds!!", ll_name(port), what);
        return CSL_REFUSED_NOW;
    }
    return 0;
}

// Register 18 read into the mirror under the bus: 0, or -1.
int fjw10g_prbs_read_tx(element *port, uint8_t *tx)
{
    element *sl = fjw10g_prbs_slot(port);
    // The register read expects its caller to hold the bus, so the request comes first and nothing
    // is read without it.
    if (fjw10g_edc_bus_req(sl, 1) != 0)
        return -1;
    const int read = fjw10g_edc_reg_read(sl, port->id, PR_TX_PATH, fjw10g_prbs_block(port), 1);
    // The release stands first in the condition on purpose: it is carried out even when the read
    // failed. Testing the read first would skip the release and leave the bus held.
    if (fjw10g_edc_bus_req(sl, 0) != 0 || !read)
        return -1;
    *tx = fjw10g_prbs_reg(port, PR_TX_PATH);
    // Only the caller's copy gets the missing bit, the mirror keeps what was read. Since generator
    // start and stop both build their new value from this copy, the bit goes back to the chip with
    // the next path write.
    if (!(*tx & PR_TX_MUST)) {
        sbmlog(LOG_ERR, nullptr, "the tx_data_path register reading is wrong for %s %x\n", ll_name(port), *tx);
        *tx |= PR_TX_MUST;
    }
    return 0;
}

void fjw10g_prbs_one_gig_setup(element *port)
{
    fjw10g_prbs_write(port, PR_104, PR_1G_104);
    fjw10g_prbs_write(port, PR_106, PR_1G_106);
}

// ---- checker status and progress ---------------------------------------------------------------

bool fjw10g_prbs_check_enabled(element *port)
{
    return fjw10g_prbs_reg(port, PR_CHECK_CTL) & PR_ENABLE;
}

uint64_t fjw10g_prbs_counter(element *port)
{
    return vx520_ticks_at(fjw10g_prbs_block(port), PR_COUNTER);
}

// Derives the status from the mirror alone. A timed run whose counter has reached zero counts as
// idle although its enable bit may still be set, and so does a checker whose input path is not in
// the running position. The status getter relies on this to notice the end of a timed run.
int32_t fjw10g_prbs_check_status(element *port)
{
    const uint8_t status = fjw10g_prbs_reg(port, PR_CHECK_STATUS);
    if ((fjw10g_prbs_duration(port) != 0 && fjw10g_prbs_counter(port) == 0) || !fjw10g_prbs_check_enabled(port) ||
        (fjw10g_prbs_reg(port, PR_RX_PATH) & PR_RX_MASK) != PR_RX_RUNNING)
        return VX520_CHECK_IDLE;
    // Several status bits can be set together, so the order of the tests is a ranking: giving up
    // hides an overflow, an overflow hides an error, and an error hides the sync state.
    if (status & PR_ST_GAVE_UP)
        return VX520_CHECK_GAVE_UP;
    if (status & PR_ST_OVERFLOW)
        return VX520_CHECK_OVERFLOW;
    if (status & PR_ST_ERROR)
        return VX520_CHECK_ERROR;
    return (status & PR_ST_IN_SYNC) ? VX520_CHECK_SYNC_IN : VX520_CHECK_SYNC_OUT;
}

uint32_t fjw10g_prbs_errors(element *port)
{
    const uint32_t count = get_be32(fjw10g_prbs_block(port) + PR_ERRORS);
    return static_cast<uint32_t>(vx520_check_errors(count, fjw10g_prbs_reg(port, PR_CHECK_STATUS) & PR_ST_OVERFLOW));
}

// The progress in seconds; `value` stays as it is where there is none.
void fjw10g_prbs_progress(element *port, int32_t *value)
{
    const uint8_t ctl = fjw10g_prbs_reg(port, PR_CHECK_CTL);
    // A stopped checker reports the progress stored by its last stop, which is why the stop has to
    // store it before it clears the enable bit.
    if (!(ctl & PR_ENABLE)) {
        *value = static_cast<int32_t>(get_be32(fjw10g_prbs_saved_progress(port)));
        return;
    }
    if (ctl & PR_CONTINUOUS) {
        const int64_t now = fjw10g_prbs_now();
        const int64_t start = static_cast<int64_t>(get_be64(fjw10g_prbs_block(port) + FJW10G_EDC_START));
        // A start at 1000 read at 1090 gives 90. In the very second of the start there is no
        // progress yet and the caller's value stays.
        if (now > start)
            *value = static_cast<int32_t>(now - start);
        return;
    }
    const uint32_t d = fjw10g_prbs_duration(port);
    // The counter of a timed run holds the time left. With a duration of 60 and ticks worth 45
    // seconds the progress is 15. Requiring s <= d keeps the unsigned subtraction from wrapping
    // when rounding or a changed duration makes the rest larger than the duration.
    const uint32_t s = timer_ticks_to_seconds(port, fjw10g_prbs_counter(port));
    *value = static_cast<int32_t>(d != 0 && s <= d ? d - s : s);
}

// ---- generator ---------------------------------------------------------------------------------

int fjw10g_prbs_gen_stop(element *port, uint8_t tx)
{
    // The pattern engine is switched off before the transmit path returns to the line. Setting
    // both source bits is enough for that: 0x14 becomes 0x34 with the other bits unchanged.
    fjw10g_prbs_write(port, PR_GEN_CTL, 0);
    fjw10g_prbs_write(port, PR_TX_PATH, tx | PR_TX_LINE);
    sbmlog(LOG_DEBUG, nullptr, "%s: gen stop tx %02x->%02x", ll_name(port), tx, fjw10g_prbs_reg(port, PR_TX_PATH));
    fjw10g_prbs_write(port, PR_23, PR_23_IDLE);
    // The stored state keeps a stop of an already idle generator from sending another trap. The
    // registers are written in either case.
    if (fjw10g_prbs_bk(port, PR_GEN_STATE) != VX520_GEN_IDLE)
        prbs_generator_stopped_trap(6, port);
    fjw10g_prbs_set_bk(port, PR_GEN_STATE, VX520_GEN_IDLE);
    return 0;
}

int fjw10g_prbs_gen_start(element *port, uint8_t tx)
{
    // This is the pattern chosen by the setter, which takes effect here and not when it is set.
    const uint8_t code = fjw10g_prbs_block(port)[FJW10G_EDC_GEN_CODE];
    fjw10g_prbs_write(port, PR_23, PR_23_GENERATING);
    fjw10g_prbs_write(port, PR_21, PR_21_GENERATING);
    // Both source bits are cleared before the pattern source is put in, because OR alone would
    // leave a path of 0x34 on the line. Here 0x34 becomes 0x14.
    fjw10g_prbs_write(port, PR_TX_PATH, static_cast<uint16_t>((tx & ~PR_TX_SOURCE_MASK) | PR_TX_PATTERN));
    sbmlog(LOG_DEBUG, nullptr, "%s: gen start tx %02x->%02x", ll_name(port), tx, fjw10g_prbs_reg(port, PR_TX_PATH));
    bool one_gig = false;
    const uint32_t divider = fjw10g_prbs_divider(port, PR_GEN_NAME, &one_gig);
    fjw10g_prbs_write(port, PR_GEN_DIVIDER, static_cast<uint16_t>(divider & PR_DIVIDER_MASK));
    if (one_gig)
        fjw10g_prbs_one_gig_setup(port);
    // The run bit goes in last, once the path, the divider and the 1G registers are in place, so
    // that the generator does not begin with the settings of an earlier run.
    fjw10g_prbs_write(port, PR_GEN_CTL, static_cast<uint16_t>(code | PR_ENABLE));
    prbs_generator_started_trap(6, port);
    fjw10g_prbs_set_bk(port, PR_GEN_STATE, VX520_GEN_GENERATING);
    return 0;
}

// On a slot that is not manageable the value is set to none along with the no-value code.
// Otherwise the run bit in the mirror decides between start and stop.
int fjw10g_get_gen_action(element *port, int32_t *value, int get_op)
{
    if (!is_manageable(fjw10g_prbs_slot(port))) {
        *value = VX520_PRBS_NONE;
        return CSL_NO_VALUE;
    }
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    if (!fjw10g_prbs_port_ok(port))
        return -1;
    *value = (fjw10g_prbs_reg(port, PR_GEN_CTL) & PR_ENABLE) ? VX520_PRBS_START : VX520_PRBS_STOP;
    return 0;
}

// Calls other than a commit end after the argument checks and touch no hardware. On a commit, a
// start must pass the busy test, while a stop is let through on a busy slot so that a generator
// can always be asked to stop.
int fjw10g_set_gen_action(element *port, int32_t action, int set_op)
{
    if (!fjw10g_prbs_settable(port) || (action != VX520_PRBS_STOP && action != VX520_PRBS_START))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (action == VX520_PRBS_START) {
        if (int rc = fjw10g_prbs_start_allowed(port, "Pattern-gen"); rc != 0)
            return rc;
        // A generator that is already running is switched off before its path and divider are
        // rewritten. This comes after the busy test, so a refused start leaves it running.
        if (fjw10g_prbs_reg(port, PR_GEN_CTL) & PR_ENABLE)
            fjw10g_prbs_write(port, PR_GEN_CTL, 0);
    }
    uint8_t tx = 0;
    if (fjw10g_prbs_read_tx(port, &tx) != 0)
        return -1;
    return action == VX520_PRBS_STOP ? fjw10g_prbs_gen_stop(port, tx) : fjw10g_prbs_gen_start(port, tx);
}

int fjw10g_get_gen_status(element *port, int32_t *value)
{
    if (!fjw10g_prbs_port_ok(port))
        return -1;
    *value = (fjw10g_prbs_reg(port, PR_GEN_CTL) & PR_ENABLE) ? VX520_GEN_GENERATING : VX520_GEN_IDLE;
    return 0;
}

// Serves generator and checker, which differ only in the control register passed in. It reports
// the pattern in the running engine and returns -1 while that engine is off, so a pattern set but
// not yet started is not visible here.
int fjw10g_prbs_get_pattern(element *port, int32_t *value, int get_op, uint32_t ctl_reg)
{
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    if (!fjw10g_prbs_port_ok(port))
        return -1;
    const uint8_t ctl = fjw10g_prbs_reg(port, ctl_reg);
    if (!(ctl & PR_ENABLE))
        return -1;
    *value = fjw10g_prbs_index(ctl);
    return 0;
}

// Stores the choice as a code for the next start, for example index 5 as code 3, and leaves a
// running engine alone. The supported query is answered before the range check because its index
// need not be meaningful.
int fjw10g_prbs_set_pattern(element *port, int32_t index, int set_op, int32_t pending_at)
{
    if (!fjw10g_prbs_settable(port))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (index < PR_INDEX_FIRST || index > PR_INDEX_LAST)
        return CSL_REFUSED;
    if (set_op == SET_OP_COMMIT)
        fjw10g_prbs_block(port)[pending_at] = static_cast<uint8_t>(index - PR_INDEX_FIRST);
    return 0;
}

int fjw10g_get_gen_pattern(element *port, int32_t *value, int get_op)
{
    return fjw10g_prbs_get_pattern(port, value, get_op, PR_GEN_CTL);
}

int fjw10g_set_gen_pattern(element *port, int32_t index, int set_op)
{
    return fjw10g_prbs_set_pattern(port, index, set_op, FJW10G_EDC_GEN_CODE);
}

int fjw10g_get_prbs_caps(element *port, MIB_Array *value)
{
    return vx520_prbs_caps(value, PR_CAPS_BYTES, PR_CAPS, is_manageable(fjw10g_prbs_slot(port)));
}

// ---- checker -----------------------------------------------------------------------------------

int fjw10g_prbs_check_stop(element *port)
{
    // Begins with the saved value because the progress routine leaves its argument alone when a
    // continuous run has nothing to show yet.
    int32_t progress = static_cast<int32_t>(get_be32(fjw10g_prbs_saved_progress(port)));
    // Must come before the control write: with the enable bit gone, the routine would return the
    // old saved progress instead of that of the run now ending. For the same reason a second stop
    // keeps the value of the first.
    fjw10g_prbs_progress(port, &progress);
    put_be32(fjw10g_prbs_saved_progress(port), static_cast<uint32_t>(progress));
    const uint8_t rx = fjw10g_prbs_reg(port, PR_RX_PATH);
    fjw10g_prbs_write(port, PR_CHECK_CTL, PR_CHECK_STOPPED);
    fjw10g_prbs_write(port, PR_RX_PATH, static_cast<uint16_t>((rx & PR_RX_KEPT_AT_STOP) | PR_RX_STOPPED));
    sbmlog(LOG_DEBUG, nullptr, "%s: check stop tx %02x->%02x", ll_name(port), rx, fjw10g_prbs_reg(port, PR_RX_PATH));
    if (fjw10g_prbs_bk(port, FJW10G_PRBS_CHECKER_STATE) != VX520_CHECK_IDLE)
        prbs_checker_stopped_trap(6, port, static_cast<uint32_t>(fjw10g_prbs_check_status(port)));
    fjw10g_prbs_set_bk(port, FJW10G_PRBS_CHECKER_STATE, VX520_CHECK_IDLE);
    return 0;
}

// The limit of a timed checker: all ones where the ticks cannot be had or
// do not fit the 40-bit counter.
uint64_t fjw10g_prbs_limit(element *port, uint32_t seconds)
{
    const uint64_t ticks = timer_seconds_to_ticks(port, seconds);
    // Zero ticks stand for an unreadable protocol or one without a rate. The largest limit is used
    // then, as a limit of zero would describe a run that is already over.
    return ticks == 0 || ticks > VX520_TICKS_MAX ? VX520_TICKS_MAX : ticks;
}

int fjw10g_prbs_check_start(element *port)
{
    uint8_t *b = fjw10g_prbs_block(port);
    uint8_t code = b[FJW10G_EDC_CHECK_CODE];
    const uint32_t d = fjw10g_prbs_duration(port);
    // A run without duration notes its start time and saves it in the module, since its progress
    // is now minus start. A timed run needs no start time; its progress comes from the counter, so
    // the limit is loaded instead.
    if (d == 0) {
        code |= PR_CONTINUOUS;
        put_be64(b + FJW10G_EDC_START, static_cast<uint64_t>(fjw10g_prbs_now()));
        fjw10g_prbs_save_start(port, PR_CHECK_NAME);
    } else {
        const uint64_t limit = fjw10g_prbs_limit(port, d);
        // One byte per register, highest first: for the 40-bit limit the first pass shifts by 32
        // and the last by 0. A limit of 0x0102030405 therefore goes out as 01, 02, 03, 04, 05.
        for (uint32_t i = 0; i < static_cast<uint32_t>(VX520_TICK_BYTES); i++)
            fjw10g_prbs_write(port, PR_LIMIT + i, static_cast<uint8_t>(limit >> 8 * (VX520_TICK_BYTES - 1 - i)));
    }
    const uint8_t rx = fjw10g_prbs_reg(port, PR_RX_PATH);
    fjw10g_prbs_write(port, PR_RX_PATH, static_cast<uint16_t>((rx & PR_RX_KEPT_AT_START) | PR_RX_RUNNING));
    sbmlog(LOG_DEBUG, nullptr, "%s: check start tx %02x->%02x", ll_name(port), rx, fjw10g_prbs_reg(port, PR_RX_PATH));
    bool one_gig = false;
    const uint32_t divider = fjw10g_prbs_divider(port, PR_CHECK_NAME, &one_gig);
    if (one_gig)
        fjw10g_prbs_one_gig_setup(port);
    fjw10g_prbs_write(port, PR_CHECK_DIVIDER, static_cast<uint16_t>(divider & PR_DIVIDER_MASK));
    // The enable bit follows the limit, path and divider. The code already carries the continuous
    // bit when no duration is set.
    fjw10g_prbs_write(port, PR_CHECK_CTL, static_cast<uint16_t>(code | PR_ENABLE));
    // Refreshes the mirrors so that the next getter sees the counter and status of this run. With
    // a leftover counter of zero, a timed checker that has just started would be taken for
    // finished.
    fjw10g_edc_access_read_some(fjw10g_prbs_slot(port));
    prbs_checker_started_trap(6, port);
    fjw10g_prbs_clear_announced(port);
    return 0;
}

int fjw10g_set_check_action(element *port, int32_t action, int set_op)
{
    if (!fjw10g_prbs_settable(port) || (action != VX520_PRBS_STOP && action != VX520_PRBS_START))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (action == VX520_PRBS_STOP)
        return fjw10g_prbs_check_stop(port);
    if (fjw10g_prbs_check_enabled(port)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: restarting checker", ll_name(port));
        // A restart clears the control register directly instead of going through the stop
        // routine, so no stopped trap is sent and the saved progress is not replaced.
        fjw10g_prbs_write(port, PR_CHECK_CTL, 0);
        fjw10g_prbs_clear_announced(port);
        fjw10g_prbs_set_bk(port, FJW10G_PRBS_CHECKER_STATE, VX520_CHECK_IDLE);
    }
    if (int rc = fjw10g_prbs_start_allowed(port, "Pattern-check"); rc != 0)
        return rc;
    return fjw10g_prbs_check_start(port);
}

// Reports start only if the checker is enabled and its input path is in the running position.
// Unlike the status, this does not look at the counter, so a timed run that has ended still reads
// as started until it is stopped.
int fjw10g_get_check_action(element *port, int32_t *value, int get_op)
{
    if (!is_manageable(fjw10g_prbs_slot(port))) {
        *value = VX520_PRBS_NONE;
        return CSL_NO_VALUE;
    }
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    if (!fjw10g_prbs_port_ok(port))
        return -1;
    const bool running = fjw10g_prbs_check_enabled(port) && (fjw10g_prbs_reg(port, PR_RX_PATH) & PR_RX_MASK) == PR_RX_RUNNING;
    *value = running ? VX520_PRBS_START : VX520_PRBS_STOP;
    return 0;
}

int fjw10g_get_check_pattern(element *port, int32_t *value, int get_op)
{
    return fjw10g_prbs_get_pattern(port, value, get_op, PR_CHECK_CTL);
}

int fjw10g_set_check_pattern(element *port, int32_t index, int set_op)
{
    return fjw10g_prbs_set_pattern(port, index, set_op, FJW10G_EDC_CHECK_CODE);
}

// Longest run the counter can express at the port's present rate. At 10000 Mbit/s, 2^40 words of
// 64 bits last about 7037 seconds; a slower protocol allows more. Zero means the rate is not
// known.
uint32_t fjw10g_prbs_duration_max(element *port)
{
    return timer_ticks_to_seconds(port, VX520_TICKS_MAX);
}

int fjw10g_get_check_duration_max(element *port, int32_t *value)
{
    if (!fjw10g_prbs_port_ok(port))
        return -1;
    const uint32_t max = fjw10g_prbs_duration_max(port);
    // A continuous run has no maximum to report, so a duration of zero answers -1 just as an
    // unknown rate does.
    if (max == 0 || fjw10g_prbs_duration(port) == 0)
        return -1;
    *value = static_cast<int32_t>(max);
    return 0;
}

int fjw10g_prbs_get_stored(element *port, int32_t *value, int get_op, int32_t at)
{
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    // Any other kind of get succeeds without touching the value.
    if (!vx520_admin_or_oper(get_op))
        return 0;
    if (!fjw10g_prbs_port_ok(port))
        return -1;
    *value = static_cast<int32_t>(get_be32(fjw10g_prbs_block(port) + at));
    return 0;
}

int fjw10g_get_check_duration(element *port, int32_t *value, int get_op)
{
    return fjw10g_prbs_get_stored(port, value, get_op, FJW10G_EDC_DURATION);
}

int fjw10g_get_check_update_freq(element *port, int32_t *value, int get_op)
{
    return fjw10g_prbs_get_stored(port, value, get_op, FJW10G_EDC_INTERVAL);
}

int fjw10g_set_check_duration(element *port, int32_t seconds, int set_op)
{
    if (!fjw10g_prbs_settable(port))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // The bound follows the protocol. Where the rate is not known the maximum is 0, and only a
    // duration of 0, the continuous run, is accepted.
    if (seconds < 0 || static_cast<uint32_t>(seconds) > fjw10g_prbs_duration_max(port))
        return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t *b = fjw10g_prbs_block(port);
    put_be32(b + FJW10G_EDC_DURATION, static_cast<uint32_t>(seconds));
    fjw10g_prbs_save(port, FJW10G_MM_DURATION + 4 * (port->id - 1), b + FJW10G_EDC_DURATION, 4, PR_CHECK_NAME);
    // The new duration is stored by now. It is applied at once only to a checker in progress; a
    // stopped one picks it up at its next start, and a timed run that has counted down to zero is
    // not revived by a new non-zero duration.
    if (!fjw10g_prbs_check_enabled(port) || (fjw10g_prbs_counter(port) == 0 && seconds != 0))
        return 0;
    // The restart takes its pattern from the pending code, which may have been changed since the
    // checker started. Copying the running pattern there keeps the same pattern across the
    // restart. It has to be read before the stop, as the getter fails on a disabled checker.
    int32_t index = PR_INDEX_FIRST;
    fjw10g_get_check_pattern(port, &index, GET_OP_OPER);
    b[FJW10G_EDC_CHECK_CODE] = static_cast<uint8_t>(index - PR_INDEX_FIRST);
    fjw10g_set_check_action(port, VX520_PRBS_STOP, SET_OP_COMMIT);
    return fjw10g_set_check_action(port, VX520_PRBS_START, SET_OP_COMMIT);
}

// The interval is kept in private memory and in the module. The running checker is not touched,
// because the interval is used only when the progress getter decides on an update trap.
int fjw10g_set_check_update_freq(element *port, int32_t minutes, int set_op)
{
    if (!fjw10g_prbs_settable(port))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (minutes < 0)
        return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t *b = fjw10g_prbs_block(port);
    put_be32(b + FJW10G_EDC_INTERVAL, static_cast<uint32_t>(minutes));
    fjw10g_prbs_save(port, FJW10G_MM_INTERVAL + 4 * (port->id - 1), b + FJW10G_EDC_INTERVAL, 4, PR_CHECK_NAME);
    return 0;
}

int fjw10g_get_check_errors(element *port, int32_t *value)
{
    if (!fjw10g_prbs_port_ok(port))
        return -1;
    *value = static_cast<int32_t>(fjw10g_prbs_errors(port));
    return 0;
}

// Besides returning the progress, this getter sends the periodic update trap. The interval is thus
// only a minimum: the trap goes out at the first call after it has passed.
int fjw10g_get_check_progress(element *port, int32_t *value)
{
    if (!fjw10g_prbs_port_ok(port))
        return -1;
    fjw10g_prbs_progress(port, value);
    const uint32_t f = fjw10g_prbs_interval(port);
    if (f == 0)
        return 0;
    uint8_t *last_at = fjw10g_prbs_block(port) + FJW10G_EDC_LAST_UPDATE;
    const int64_t now = fjw10g_prbs_now();
    const int64_t last = static_cast<int64_t>(get_be64(last_at));
    // A last update later than now comes from before a clock restart. Setting it to now makes the
    // next trap wait one full interval instead of the length of the old uptime.
    if (last > now) {
        put_be64(last_at, static_cast<uint64_t>(now));
        return 0;
    }
    const int32_t status = fjw10g_prbs_check_status(port);
    // An interval of 5 asks for at least 300 seconds since the last update. The time is moved on
    // only when a trap is sent, so after a long idle spell the first reading of a running checker
    // may send one immediately.
    if (now >= last + PR_SECONDS_PER_MINUTE * f && status != VX520_CHECK_IDLE) {
        put_be64(last_at, static_cast<uint64_t>(now));
        prbs_checker_status_update_trap(6, port, static_cast<uint32_t>(status), fjw10g_prbs_errors(port),
                                        static_cast<uint32_t>(*value));
    }
    return 0;
}

// The status, with the traps of what changed since the last reading.
int fjw10g_get_check_status(element *port, int32_t *value)
{
    if (!fjw10g_prbs_port_ok(port))
        return -1;
    const int32_t status = fjw10g_prbs_check_status(port);
    *value = status;
    const auto st = static_cast<uint32_t>(status);
    // Giving up ends the run like idle does, but the caller and the trap still receive the status
    // as it was found.
    if (status == VX520_CHECK_IDLE || status == VX520_CHECK_GAVE_UP) {
        if (fjw10g_prbs_bk(port, FJW10G_PRBS_CHECKER_STATE) != VX520_CHECK_IDLE) {
            // The state is set to idle before the stop is called, because the stop routine sends
            // its own trap when it finds another state. In this order one stopped trap goes out,
            // carrying the status that ended the run.
            fjw10g_prbs_set_bk(port, FJW10G_PRBS_CHECKER_STATE, VX520_CHECK_IDLE);
            if (fjw10g_prbs_check_enabled(port))
                fjw10g_set_check_action(port, VX520_PRBS_STOP, SET_OP_COMMIT);
            prbs_checker_stopped_trap(6, port, st);
        }
        fjw10g_prbs_clear_announced(port);
        return 0;
    }
    // From here on the checker counts as active in the bookkeeping, which is what makes a later
    // stop or end of run send its trap.
    fjw10g_prbs_set_bk(port, FJW10G_PRBS_CHECKER_STATE, st);
    switch (status) {
    case VX520_CHECK_SYNC_IN:
    case VX520_CHECK_SYNC_OUT:
        // Sync in and sync out share one field, so each change between them is announced while
        // repeated readings of the same state stay silent.
        if (fjw10g_prbs_bk(port, PR_LAST_SYNC) != st) {
            if (status == VX520_CHECK_SYNC_IN)
                prbs_checker_sync_in_trap(3, port, st);
            else
                prbs_checker_sync_out_trap(3, port, st);
        }
        fjw10g_prbs_set_bk(port, PR_LAST_SYNC, st);
        break;
    case VX520_CHECK_ERROR:
        // Going back to sync does not reset this field. An error is therefore announced once,
        // until a start, a restart or an idle reading clears the record. The overflow below works
        // the same way.
        if (fjw10g_prbs_bk(port, PR_LAST_ERROR) != st)
            prbs_checker_error_detected_trap(3, port, st);
        fjw10g_prbs_set_bk(port, PR_LAST_ERROR, st);
        break;
    default:
        if (fjw10g_prbs_bk(port, PR_LAST_OVERFLOW) != st)
            prbs_checker_overflowed_trap(3, port);
        fjw10g_prbs_set_bk(port, PR_LAST_OVERFLOW, st);
        break;
    }
    return 0;
}

}  // namespace

uint32_t timer_ticks_to_seconds(element *port, uint64_t ticks)
{
    uint32_t code = 0;
    if (fjw10g_prbs_hw_code(port, PR_TICKS_NAME, &code) != 0)
        return 0;
    const int64_t s = vx520_timer_ticks_to_seconds(fjw10g_prbs_rate(code), ticks);
    // Very long times are held at the largest 32-bit value, as a plain cast would wrap them to a
    // small number.
    return s > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(s);
}

uint64_t timer_seconds_to_ticks(element *port, uint32_t seconds)
{
    uint32_t code = 0;
    // Zero is the failure value, and the limit calculation above turns it into the longest
    // possible run.
    if (fjw10g_prbs_hw_code(port, PR_SECONDS_NAME, &code) != 0)
        return 0;
    return vx520_timer_seconds_to_ticks(fjw10g_prbs_rate(code), seconds);
}

void fjw10g_prbs_port_plugin(element *port)
{
    if (!fjw10g_prbs_port_ok(port))
        return;
    // The monotonic clock starts again below a start time saved before the
    // card rebooted: counting from now beats a progress frozen for as long
    // as the old uptime.
    uint8_t *start_at = fjw10g_prbs_block(port) + FJW10G_EDC_START;
    const int64_t now = fjw10g_prbs_now();
    // A start time not later than now is still valid, so a run that went on while the management
    // software restarted keeps its full progress.
    if (static_cast<int64_t>(get_be64(start_at)) <= now)
        return;
    sbmlog(LOG_DEBUG, nullptr, "%s: checker start time %lld after now %lld, counting from now\n", ll_name(port),
           static_cast<long long>(get_be64(start_at)), static_cast<long long>(now));
    // With a saved start of 90000 and a clock at 40, the start becomes 40 and progress counts up
    // from there. It is written back to the module too, so that the next plug-in does not find the
    // old value again.
    put_be64(start_at, static_cast<uint64_t>(now));
    fjw10g_prbs_save_start(port, "vx520_fjw10g_port_plugin");
}

// Sets just the PRBS members and leaves the rest of the table as it finds it. Generator and
// checker share one capability function because both offer the same patterns.
void fjw10g_prbs_ops_fill(PortOps *ops)
{
    ops->getPrbsGenPatternCaps = fjw10g_get_prbs_caps;
    ops->getPrbsGenPatternIndex = fjw10g_get_gen_pattern;
    ops->setPrbsGenPatternIndex = fjw10g_set_gen_pattern;
    ops->getPrbsGenAction = fjw10g_get_gen_action;
    ops->setPrbsGenAction = fjw10g_set_gen_action;
    ops->getPrbsGenStatus = fjw10g_get_gen_status;
    ops->getPrbsCheckPatternCaps = fjw10g_get_prbs_caps;
    ops->getPrbsCheckPatternIndex = fjw10g_get_check_pattern;
    ops->setPrbsCheckPatternIndex = fjw10g_set_check_pattern;
    ops->getPrbsCheckDurationMax = fjw10g_get_check_duration_max;
    ops->getPrbsCheckDuration = fjw10g_get_check_duration;
    ops->setPrbsCheckDuration = fjw10g_set_check_duration;
    ops->getPrbsCheckAction = fjw10g_get_check_action;
    ops->setPrbsCheckAction = fjw10g_set_check_action;
    ops->getPrbsCheckStatus = fjw10g_get_check_status;
    ops->getPrbsCheckProgress = fjw10g_get_check_progress;
    ops->getPrbsCheckErrors = fjw10g_get_check_errors;
    ops->getPrbsCheckUpdateFreq = fjw10g_get_check_update_freq;
    ops->setPrbsCheckUpdateFreq = fjw10g_set_check_update_freq;
}
