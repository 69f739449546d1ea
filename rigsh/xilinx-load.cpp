// The "fpga" command: an XSVF player that drives a JTAG chain through four
// general-purpose pins of the processor's I/O port.  The clock runs as fast
// as the port register writes go; waits are counted in TCK cycles.  Gzip
// files need zlib, which the big-endian cross build lacks: there only plain
// files play.
#include "rigsh/xilinx-load.h"

#include "libhearth/env.h"
#include "rigsh/rigsh.h"

#include <endian.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#ifdef RIGSH_ZLIB
#include <zlib.h>
#endif

namespace {

constexpr const char *XSVF_VERSION = "5.01";
constexpr uint32_t JTAG_DIR_OUT = JTAG_TDI | JTAG_TMS | JTAG_TCK;  // TDO stays an input
constexpr int JTAG_RESET_CLOCKS = 6;          // TMS high this long resets any TAP
constexpr uint32_t JTAG_STAR_CYCLES = 280000;  // a '*' this often in a long wait
constexpr uint32_t XSVF_DOT_COMMANDS = 200;   // a '.' this often

// Command bytes; 5 and 6 are not used by the format.
enum xsvf_command : uint8_t {
    XCOMPLETE = 0,
    XTDOMASK = 1,
    XSIR = 2,
    XSDR = 3,
    XRUNTEST = 4,
    XREPEAT = 7,
    XSDRSIZE = 8,
    XSDRTDO = 9,
    XSETSDRMASKS = 10,
    XSDRINC = 11,
    XSDRB = 12,
    XSDRC = 13,
    XSDRE = 14,
    XSDRTDOB = 15,
    XSDRTDOC = 16,
    XSDRTDOE = 17,
    XSTATE = 18,
    XENDIR = 19,
    XENDDR = 20,
    XSIR2 = 21,
    XCOMMENT = 22,
    XWAIT = 23,
    XLASTCMD = 24,
};

// The argument of XENDIR and XENDDR.
constexpr uint8_t XENDXR_RUNTEST = 0;
constexpr uint8_t XENDXR_PAUSE = 1;

// A bit vector: a big-endian number of len bytes.
struct xsvf_vector {
    uint32_t len;
    uint8_t val[XSVF_VECTOR_MAX];
};

// One run of the player.
struct xsvf_info {
    const jtag_port *port;
    const xsvf_source *src;
    xsvf_limits limits;
    uint64_t tck_cycles;      // clocked so far
    bool complete;            // XCOMPLETE seen
    uint8_t command;          // the one being run
    uint32_t command_count;
    int error;                // the first xsvf_error, ends the run
    uint8_t tap_state;
    uint8_t end_ir;           // where IR shifts end
    uint8_t end_dr;           // where DR shifts end
    uint8_t max_repeat;       // extra attempts after a TDO mismatch
    uint32_t runtest_us;
    uint32_t sdr_bits;
    uint32_t sdr_bytes;
    xsvf_vector tdi;
    xsvf_vector tdo_expected;
    xsvf_vector tdo_mask;
    xsvf_vector tdo_captured;
    xsvf_vector addr_mask;
    xsvf_vector data_mask;
    xsvf_vector next_data;    // one word of XSDRINC
};

const jtag_port *jtag_chosen_port;

// ---- the processor's port -------------------------------------------------------------

// The registers are big-endian words of the window: one volatile access
// each, so that every pin change reaches the port as one write.
uint32_t jtag_immr_read(void *ctx, uint32_t offset)
{
    auto *reg = reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(ctx) + offset);
    return be32toh(*reg);
}

void jtag_immr_write(void *ctx, uint32_t offset, uint32_t value)
{
    auto *reg = reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(ctx) + offset);
    *reg = htobe32(value);
}

void jtag_port_update(const jtag_port *port, uint32_t offset, uint32_t clear, uint32_t set)
{
    port->write(port->ctx, offset, (port->read(port->ctx, offset) & ~clear) | set);
}

// ---- pins, clock and waits ------------------------------------------------------------

void jtag_set_pin(const jtag_port *port, uint32_t mask, int value)
{
    jtag_port_update(port, JTAG_REG_DATA, mask, value ? mask : 0);
}

int jtag_tdo(const jtag_port *port)
{
    return (port->read(port->ctx, JTAG_REG_DATA) & JTAG_TDO) != 0;
}

// Past the run's TCK budget the run ends.
bool xsvf_spent(xsvf_info *x)
{
    if (x->limits.tck_cycles && x->tck_cycles > x->limits.tck_cycles && !x->error)
        x->error = XSVF_ERROR_LIMIT;
    return x->error == XSVF_ERROR_LIMIT;
}

void jtag_pulse(xsvf_info *x)
{
    jtag_set_pin(x->port, JTAG_TCK, 0);
    jtag_set_pin(x->port, JTAG_TCK, 1);
    x->tck_cycles++;
}

void jtag_clock(xsvf_info *x, int tms)
{
    jtag_set_pin(x->port, JTAG_TMS, tms);
    jtag_pulse(x);
}

void jtag_wait(xsvf_info *x, uint32_t us)
{
    if (x->limits.wait_us)
        us = std::min(us, x->limits.wait_us);
    for (uint32_t cycle = 1; cycle <= us; cycle++) {
        jtag_pulse(x);
        if (cycle % JTAG_STAR_CYCLES == 0) {
            putchar('*');
            fflush(stdout);
        }
        if (xsvf_spent(x))
            return;
    }
}

// ---- the TAP walk ---------------------------------------------------------------------

// Where one clock leads from each state, with TMS 0 and with TMS 1.
constexpr uint8_t xsvf_tap_next[16][2] = {
    {XTAP_RUNTEST, XTAP_RESET},       {XTAP_RUNTEST, XTAP_SELECTDR},   {XTAP_CAPTUREDR, XTAP_SELECTIR},
    {XTAP_SHIFTDR, XTAP_EXIT1DR},     {XTAP_SHIFTDR, XTAP_EXIT1DR},    {XTAP_PAUSEDR, XTAP_UPDATEDR},
    {XTAP_PAUSEDR, XTAP_EXIT2DR},     {XTAP_SHIFTDR, XTAP_UPDATEDR},   {XTAP_RUNTEST, XTAP_SELECTDR},
    {XTAP_CAPTUREIR, XTAP_RESET},     {XTAP_SHIFTIR, XTAP_EXIT1IR},    {XTAP_SHIFTIR, XTAP_EXIT1IR},
    {XTAP_PAUSEIR, XTAP_UPDATEIR},    {XTAP_PAUSEIR, XTAP_EXIT2IR},    {XTAP_SHIFTIR, XTAP_UPDATEIR},
    {XTAP_RUNTEST, XTAP_SELECTDR},
};

// TMS for one step from state towards target.
int xsvf_tap_tms(uint8_t state, uint8_t target)
{
    switch (state) {
    case XTAP_RESET:
    case XTAP_SELECTIR:
        return 0;
    case XTAP_SELECTDR:
        return target >= XTAP_SELECTIR;
    case XTAP_CAPTUREDR:
    case XTAP_EXIT2DR:
        return target != XTAP_SHIFTDR;
    case XTAP_EXIT1DR:
        return target != XTAP_PAUSEDR;
    case XTAP_CAPTUREIR:
    case XTAP_EXIT2IR:
        return target != XTAP_SHIFTIR;
    case XTAP_EXIT1IR:
        return target != XTAP_PAUSEIR;
    case XTAP_UPDATEDR:
    case XTAP_UPDATEIR:
        return target != XTAP_RUNTEST;
    default:  // Run-Test/Idle, the shift and the pause states
        return 1;
    }
}

int xsvf_goto_tap_state(xsvf_info *x, uint8_t target)
{
    if (target > XTAP_UPDATEIR)
        return XSVF_ERROR_ILLEGALSTATE;
    if (target == XTAP_RESET) {
        for (int i = 0; i < JTAG_RESET_CLOCKS; i++)
            jtag_clock(x, 1);
        x->tap_state = XTAP_RESET;
        return XSVF_ERROR_NONE;
    }
    if (target != x->tap_state && ((target == XTAP_EXIT2DR && x->tap_state != XTAP_PAUSEDR) ||
                                   (target == XTAP_EXIT2IR && x->tap_state != XTAP_PAUSEIR)))
        return XSVF_ERROR_ILLEGALSTATE;
    if (target == x->tap_state) {
        // A pause asked for again goes once round through Exit2, as SVF wants.
        if (target != XTAP_PAUSEDR && target != XTAP_PAUSEIR)
            return XSVF_ERROR_NONE;
        jtag_clock(x, 1);
        x->tap_state = xsvf_tap_next[target][1];
    }
    // Every state reaches every target but Exit2 in at most eight steps.
    while (x->tap_state != target) {
        int tms = xsvf_tap_tms(x->tap_state, target);
        jtag_clock(x, tms);
        x->tap_state = xsvf_tap_next[x->tap_state][tms];
    }
    return XSVF_ERROR_NONE;
}

// ---- bit vectors ----------------------------------------------------------------------

// Vectors of different lengths line up at their last (least significant)
// byte; the bytes a shorter one lacks are 0.
uint8_t xsvf_byte_from_end(const xsvf_vector *v, uint32_t k)
{
    return k < v->len ? v->val[v->len - 1 - k] : 0;
}

bool xsvf_equal(const xsvf_vector *expected, const xsvf_vector *captured, const xsvf_vector *mask)
{
    uint32_t n = std::max(expected->len, captured->len);
    for (uint32_t k = 0; k < n; k++) {
        uint8_t want = xsvf_byte_from_end(expected, k);
        uint8_t got = xsvf_byte_from_end(captured, k);
        if (mask) {
            want &= xsvf_byte_from_end(mask, k);
            got &= xsvf_byte_from_end(mask, k);
        }
        if (want != got)
            return false;
    }
    return true;
}

// v += add, keeping v's length (the last carry is dropped).
void xsvf_add(xsvf_vector *v, const xsvf_vector *add)
{
    unsigned carry = 0;
    for (uint32_t k = 0; k < v->len; k++) {
        uint8_t &byte = v->val[v->len - 1 - k];
        unsigned sum = byte + xsvf_byte_from_end(add, k) + carry;
        byte = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
}

uint32_t xsvf_count_ones(const xsvf_vector *v)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < v->len; i++)
        n += static_cast<uint32_t>(__builtin_popcount(v->val[i]));
    return n;
}

// Puts the bits of data, least significant first, into tdi where mask has
// ones, from tdi's least significant bit up.
void xsvf_put_masked(xsvf_vector *tdi, const xsvf_vector *data, const xsvf_vector *mask)
{
    uint32_t data_k = 0;
    uint8_t data_byte = 0;
    unsigned data_bit = 8;
    for (uint32_t k = 0; k < mask->len && k < tdi->len; k++) {
        uint8_t m = xsvf_byte_from_end(mask, k);
        uint8_t &t = tdi->val[tdi->len - 1 - k];
        for (unsigned bit = 0; bit < 8; bit++) {
            if (!(m >> bit & 1))
                continue;
            if (data_bit == 8) {
                data_byte = xsvf_byte_from_end(data, data_k++);
                data_bit = 0;
            }
            if (data_byte >> data_bit & 1)
                t = static_cast<uint8_t>(t | 1u << bit);
            else
                t = static_cast<uint8_t>(t & ~(1u << bit));
            data_bit++;
        }
    }
}

uint32_t xsvf_bytes_of(uint64_t bits)
{
    return static_cast<uint32_t>(std::min<uint64_t>((bits + 7) / 8, UINT32_MAX));
}

// ---- reading the input ----------------------------------------------------------------

bool xsvf_read_byte(xsvf_info *x, uint8_t *byte)
{
    if (x->src->read(x->src->ctx, byte) == 0)
        return true;
    x->error = XSVF_ERROR_INPUT;
    return false;
}

// A vector of bytes bytes, most significant first.
bool xsvf_read_vector(xsvf_info *x, xsvf_vector *v, uint32_t bytes)
{
    if (bytes > XSVF_VECTOR_MAX) {
        x->error = XSVF_ERROR_DATAOVERFLOW;
        return false;
    }
    for (uint32_t i = 0; i < bytes; i++)
        if (!xsvf_read_byte(x, &v->val[i]))
            return false;
    v->len = bytes;
    return true;
}

// A big-endian number of 1 to 4 bytes.
bool xsvf_read_number(xsvf_info *x, unsigned bytes, uint32_t *value)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; i++) {
        uint8_t b;
        if (!xsvf_read_byte(x, &b))
            return false;
        v = v << 8 | b;
    }
    *value = v;
    return true;
}

// ---- shifting -------------------------------------------------------------------------

// Shifts bits of tdi, least significant first from its last byte, raising
// TMS on the last bit when exit_shift; the TDO bits go into captured.
void xsvf_shift_only(xsvf_info *x, uint32_t bits, const xsvf_vector *tdi, xsvf_vector *captured, bool exit_shift)
{
    // The callers read tdi for these bits; never shift past it all the same.
    bits = static_cast<uint32_t>(std::min<uint64_t>(bits, tdi->len * 8ull));
    if (captured)
        captured->len = tdi->len;
    uint32_t index = tdi->len;
    while (bits) {
        index--;
        uint8_t in = tdi->val[index];
        uint8_t out = 0;
        for (unsigned i = 0; i < 8 && bits; i++) {
            bits--;
            jtag_set_pin(x->port, JTAG_TDI, in & 1);
            in >>= 1;
            if (exit_shift && !bits)
                jtag_set_pin(x->port, JTAG_TMS, 1);
            jtag_set_pin(x->port, JTAG_TCK, 0);
            if (captured)
                out = static_cast<uint8_t>(out | jtag_tdo(x->port) << i);
            jtag_set_pin(x->port, JTAG_TCK, 1);
            x->tck_cycles++;
        }
        if (captured)
            captured->val[index] = out;
        if (xsvf_spent(x))
            return;
    }
}

// One shift with its compare, retries and run-test wait: an xsvf_error.
int xsvf_shift(xsvf_info *x, uint8_t start, uint32_t bits, const xsvf_vector *tdi, xsvf_vector *captured,
               const xsvf_vector *expected, const xsvf_vector *mask, uint8_t end, uint32_t runtest_us,
               uint8_t max_repeat)
{
    if (!bits) {
        // An empty shift still waits in Run-Test/Idle, as older files expect.
        if (runtest_us) {
            xsvf_goto_tap_state(x, XTAP_RUNTEST);
            jtag_wait(x, runtest_us);
        }
        return x->error;
    }
    bool exit_shift = start != end;
    bool mismatch = false;
    unsigned attempts = 0;
    do {
        xsvf_goto_tap_state(x, start);
        xsvf_shift_only(x, bits, tdi, captured, exit_shift);
        if (x->error)
            return x->error;
        mismatch = expected && !xsvf_equal(expected, captured, mask);
        if (exit_shift) {
            x->tap_state++;  // TMS went up on the last bit: Exit1
            if (mismatch && runtest_us && attempts < max_repeat) {
                // Retry through Pause-DR with a quarter more time.
                xsvf_goto_tap_state(x, XTAP_PAUSEDR);
                xsvf_goto_tap_state(x, XTAP_SHIFTDR);
                runtest_us = static_cast<uint32_t>(std::min<uint64_t>(runtest_us + (runtest_us >> 2), UINT32_MAX));
            } else {
                xsvf_goto_tap_state(x, end);
            }
            if (runtest_us) {
                xsvf_goto_tap_state(x, XTAP_RUNTEST);
                jtag_wait(x, runtest_us);
            }
        }
        attempts++;
    } while (mismatch && attempts <= max_repeat && !x->error);
    if (x->error || !mismatch)
        return x->error;
    return max_repeat ? XSVF_ERROR_MAXRETRIES : XSVF_ERROR_TDOMISMATCH;
}

void xsvf_fail(xsvf_info *x, int error)
{
    if (error && !x->error)
        x->error = error;
}

// The shift of XSDR, XSDRTDO and XSDRINC: compare under the mask, retries.
void xsvf_shift_dr(xsvf_info *x)
{
    xsvf_fail(x, xsvf_shift(x, XTAP_SHIFTDR, x->sdr_bits, &x->tdi, &x->tdo_captured, &x->tdo_expected,
                            &x->tdo_mask, x->end_dr, x->runtest_us, x->max_repeat));
}

void xsvf_shift_ir(xsvf_info *x, uint32_t bits)
{
    if (xsvf_read_vector(x, &x->tdi, xsvf_bytes_of(bits)))
        xsvf_fail(x, xsvf_shift(x, XTAP_SHIFTIR, bits, &x->tdi, nullptr, nullptr, nullptr, x->end_ir,
                                x->runtest_us, 0));
}

// ---- the commands ---------------------------------------------------------------------

void xsvf_do_illegal(xsvf_info *x)
{
    x->error = XSVF_ERROR_ILLEGALCMD;
}

void xsvf_do_xcomplete(xsvf_info *x)
{
    x->complete = true;
}

void xsvf_do_xtdomask(xsvf_info *x)
{
    xsvf_read_vector(x, &x->tdo_mask, x->sdr_bytes);
}

void xsvf_do_xsir(xsvf_info *x)
{
    uint8_t bits;
    if (xsvf_read_byte(x, &bits))
        xsvf_shift_ir(x, bits);
}

void xsvf_do_xsir2(xsvf_info *x)
{
    uint32_t bits;
    if (!xsvf_read_number(x, 2, &bits))
        return;
    if (xsvf_bytes_of(bits) > XSVF_VECTOR_MAX) {
        x->error = XSVF_ERROR_DATAOVERFLOW;
        return;
    }
    xsvf_shift_ir(x, bits);
}

void xsvf_do_xsdr(xsvf_info *x)
{
    // Compares with the expected TDO of the last XSDRTDO.
    if (xsvf_read_vector(x, &x->tdi, x->sdr_bytes))
        xsvf_shift_dr(x);
}

void xsvf_do_xruntest(xsvf_info *x)
{
    xsvf_read_number(x, 4, &x->runtest_us);
}

void xsvf_do_xrepeat(xsvf_info *x)
{
    xsvf_read_byte(x, &x->max_repeat);
}

void xsvf_do_xsdrsize(xsvf_info *x)
{
    uint32_t bits;
    if (!xsvf_read_number(x, 4, &bits))
        return;
    if (xsvf_bytes_of(bits) > XSVF_VECTOR_MAX) {
        x->error = XSVF_ERROR_DATAOVERFLOW;
        return;
    }
    x->sdr_bits = bits;
    x->sdr_bytes = xsvf_bytes_of(bits);
}

void xsvf_do_xsdrtdo(xsvf_info *x)
{
    if (xsvf_read_vector(x, &x->tdi, x->sdr_bytes) && xsvf_read_vector(x, &x->tdo_expected, x->sdr_bytes))
        xsvf_shift_dr(x);
}

void xsvf_do_xsetsdrmasks(xsvf_info *x)
{
    if (xsvf_read_vector(x, &x->addr_mask, x->sdr_bytes))
        xsvf_read_vector(x, &x->data_mask, x->sdr_bytes);
}

void xsvf_do_xsdrinc(xsvf_info *x)
{
    if (!xsvf_read_vector(x, &x->tdi, x->sdr_bytes))
        return;
    xsvf_shift_dr(x);
    uint8_t times;
    if (x->error || !xsvf_read_byte(x, &times))
        return;
    uint32_t word_bytes = xsvf_bytes_of(xsvf_count_ones(&x->data_mask));
    for (unsigned i = 0; i < times && !x->error; i++) {
        if (!xsvf_read_vector(x, &x->next_data, word_bytes))
            return;
        xsvf_add(&x->tdi, &x->addr_mask);
        xsvf_put_masked(&x->tdi, &x->next_data, &x->data_mask);
        xsvf_shift_dr(x);
    }
}

// XSDRB/C/E: no compare, no wait; B and C stay in Shift-DR.
void xsvf_do_xsdrbce(xsvf_info *x)
{
    uint8_t end = x->command == XSDRE ? x->end_dr : uint8_t{XTAP_SHIFTDR};
    if (xsvf_read_vector(x, &x->tdi, x->sdr_bytes))
        xsvf_fail(x, xsvf_shift(x, XTAP_SHIFTDR, x->sdr_bits, &x->tdi, nullptr, nullptr, nullptr, end, 0, 0));
}

// XSDRTDOB/C/E: every bit compared, no retries, no wait.
void xsvf_do_xsdrtdobce(xsvf_info *x)
{
    uint8_t end = x->command == XSDRTDOE ? x->end_dr : uint8_t{XTAP_SHIFTDR};
    if (xsvf_read_vector(x, &x->tdi, x->sdr_bytes) && xsvf_read_vector(x, &x->tdo_expected, x->sdr_bytes))
        xsvf_fail(x, xsvf_shift(x, XTAP_SHIFTDR, x->sdr_bits, &x->tdi, &x->tdo_captured, &x->tdo_expected,
                                nullptr, end, 0, 0));
}

void xsvf_do_xstate(xsvf_info *x)
{
    uint8_t state;
    if (xsvf_read_byte(x, &state))
        xsvf_fail(x, xsvf_goto_tap_state(x, state));
}

// The end state of XENDIR and XENDDR, or false after error 5.
bool xsvf_read_end_state(xsvf_info *x, uint8_t pause, uint8_t *end)
{
    uint8_t code;
    if (!xsvf_read_byte(x, &code))
        return false;
    if (code != XENDXR_RUNTEST && code != XENDXR_PAUSE) {
        x->error = XSVF_ERROR_ILLEGALSTATE;
        return false;
    }
    *end = code == XENDXR_PAUSE ? pause : uint8_t{XTAP_RUNTEST};
    return true;
}

void xsvf_do_xendir(xsvf_info *x)
{
    xsvf_read_end_state(x, XTAP_PAUSEIR, &x->end_ir);
}

void xsvf_do_xenddr(xsvf_info *x)
{
    xsvf_read_end_state(x, XTAP_PAUSEDR, &x->end_dr);
}

void xsvf_do_xcomment(xsvf_info *x)
{
    uint8_t c;
    do {
        if (!xsvf_read_byte(x, &c))
            return;
    } while (c);
}

void xsvf_do_xwait(xsvf_info *x)
{
    uint8_t wait_state, end_state;
    uint32_t us;
    if (!xsvf_read_byte(x, &wait_state) || !xsvf_read_byte(x, &end_state) || !xsvf_read_number(x, 4, &us))
        return;
    if (x->tap_state != wait_state)
        xsvf_fail(x, xsvf_goto_tap_state(x, wait_state));
    if (x->error)
        return;
    jtag_wait(x, us);
    if (x->tap_state != end_state && !x->error)
        xsvf_fail(x, xsvf_goto_tap_state(x, end_state));
}

using xsvf_handler = void (*)(xsvf_info *x);

// By command byte; the bytes the format leaves unused are illegal.
constexpr auto xsvf_handlers = [] {
    std::array<xsvf_handler, XLASTCMD> t{};
    t.fill(xsvf_do_illegal);
    t[XCOMPLETE] = xsvf_do_xcomplete;
    t[XTDOMASK] = xsvf_do_xtdomask;
    t[XSIR] = xsvf_do_xsir;
    t[XSDR] = xsvf_do_xsdr;
    t[XRUNTEST] = xsvf_do_xruntest;
    t[XREPEAT] = xsvf_do_xrepeat;
    t[XSDRSIZE] = xsvf_do_xsdrsize;
    t[XSDRTDO] = xsvf_do_xsdrtdo;
    t[XSETSDRMASKS] = xsvf_do_xsetsdrmasks;
    t[XSDRINC] = xsvf_do_xsdrinc;
    t[XSDRB] = xsvf_do_xsdrbce;
    t[XSDRC] = xsvf_do_xsdrbce;
    t[XSDRE] = xsvf_do_xsdrbce;
    t[XSDRTDOB] = xsvf_do_xsdrtdobce;
    t[XSDRTDOC] = xsvf_do_xsdrtdobce;
    t[XSDRTDOE] = xsvf_do_xsdrtdobce;
    t[XSTATE] = xsvf_do_xstate;
    t[XENDIR] = xsvf_do_xendir;
    t[XENDDR] = xsvf_do_xenddr;
    t[XSIR2] = xsvf_do_xsir2;
    t[XCOMMENT] = xsvf_do_xcomment;
    t[XWAIT] = xsvf_do_xwait;
    return t;
}();

// ---- the file -------------------------------------------------------------------------

struct xsvf_file {
    FILE *plain;
#ifdef RIGSH_ZLIB
    gzFile gz;
#endif
};

bool xsvf_gzip_name(const char *name)
{
    size_t n = strlen(name);
    return n >= 3 && strcasecmp(name + n - 3, ".gz") == 0;
}

bool xsvf_file_open(xsvf_file *f, const char *name)
{
    *f = {};
    if (xsvf_gzip_name(name)) {
#ifdef RIGSH_ZLIB
        f->gz = gzopen(name, "rb");
        return f->gz != nullptr;
#else
        return false;
#endif
    }
    f->plain = fopen(name, "r");
    return f->plain != nullptr;
}

// The end of the file or a read error ends the run, not the shell.
int xsvf_file_read(void *ctx, uint8_t *byte)
{
    auto *f = static_cast<xsvf_file *>(ctx);
    const char *problem = nullptr;
#ifdef RIGSH_ZLIB
    if (f->gz) {
        int c = gzgetc(f->gz);
        if (c >= 0) {
            *byte = static_cast<uint8_t>(c);
            return 0;
        }
        int code = Z_OK;
        const char *text = gzerror(f->gz, &code);
        if (code != Z_OK)
            problem = text;
    } else
#endif
    {
        int c = getc(f->plain);
        if (c != EOF) {
            *byte = static_cast<uint8_t>(c);
            return 0;
        }
        if (ferror(f->plain))
            problem = strerror(errno);
    }
    fflush(stdout);
    if (problem)
        fprintf(stderr, "\nFile read error: %s\n", problem);
    else
        fprintf(stderr, "\nFile read error: End of file!\n");
    return -1;
}

void xsvf_file_close(xsvf_file *f)
{
#ifdef RIGSH_ZLIB
    if (f->gz) {
        if (gzclose(f->gz) != Z_OK)
            fprintf(stderr, "failed gzclose!\n");
        return;
    }
#endif
    if (f->plain)
        fclose(f->plain);
}

void program_fpga_usage(void)
{
    printf("USAGE:  fpga [-v level] filename.xsvf\n");
    printf("where:  -v level      = verbose, level = 0-4 (default=0)\n");
    printf("        filename.xsvf = the XSVF file to execute.\n");
}

}  // namespace

void jtag_use_port(const jtag_port *port)
{
    jtag_chosen_port = port;
}

int xsvf_play(const jtag_port *port, const xsvf_source *src, const xsvf_limits *limits)
{
    std::unique_ptr<xsvf_info> x(new (std::nothrow) xsvf_info{});
    if (!x) {
        printf("ran out of memory.\n");
        return XSVF_ERROR_NOMEM;
    }
    x->port = port;
    x->src = src;
    if (limits)
        x->limits = *limits;
    x->end_ir = XTAP_RUNTEST;
    x->end_dr = XTAP_RUNTEST;
    x->tap_state = XTAP_RESET;
    xsvf_goto_tap_state(x.get(), XTAP_RESET);
    while (!x->error && !x->complete) {
        if (!xsvf_read_byte(x.get(), &x->command))
            break;
        x->command_count++;
        if (x->command < XLASTCMD)
            xsvf_handlers[x->command](x.get());
        else
            xsvf_do_illegal(x.get());
        if (x->command_count % XSVF_DOT_COMMANDS == 0) {
            putchar('.');
            fflush(stdout);
        }
        xsvf_spent(x.get());
    }
    return x->error;
}

int program_fpga(int argc, char **argv)
{
    if (argc < 2) {
        program_fpga_usage();
        return -1;
    }
    const char *name = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcasecmp(argv[i], "-v") == 0) {
            printf("debug not enabled, no -v\n");
            return 0;
        }
        printf("XSVF file = %s\n", argv[i]);
        name = argv[i];
    }

    printf("XSVF Player v%s\n", XSVF_VERSION);
    xsvf_file file;
    if (!xsvf_file_open(&file, name)) {
        printf("ERROR:  Cannot open file %s\n", name);
        return 0;
    }
    jtag_port immr = {.read = jtag_immr_read, .write = jtag_immr_write, .ctx = nullptr};
    const jtag_port *port = jtag_chosen_port;
    if (!port) {
        immr.ctx = get_immr();
        if (!immr.ctx) {
            printf("You lose, I can't access memory.\n");
            xsvf_file_close(&file);
            return 0;
        }
        port = &immr;
    }
    printf("Downloading ");
    fflush(stdout);

    // The four pins become general-purpose: TDO an input, the rest low.
    jtag_port_update(port, JTAG_REG_PAR, JTAG_PINS, 0);
    jtag_port_update(port, JTAG_REG_DIR, JTAG_PINS, JTAG_DIR_OUT);
    jtag_port_update(port, JTAG_REG_DATA, JTAG_PINS, 0);
    jtag_port_update(port, JTAG_REG_ODR, JTAG_PINS, 0);
    jtag_set_pin(port, JTAG_TMS, 1);

    clock_t start = clock();
    xsvf_source src = {.read = xsvf_file_read, .ctx = &file};
    xsvf_play(port, &src, nullptr);
    printf("\nExecution Time = %.3f seconds\n", static_cast<double>(clock() - start) / CLOCKS_PER_SEC);

    jtag_port_update(port, JTAG_REG_DIR, JTAG_PINS, JTAG_PINS);
    xsvf_file_close(&file);
    return 0;
}
