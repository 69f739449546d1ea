// Local FPGA driver: register command lists on the FPGA window and waits for
// the per-line FPGA interrupt devices.
#include "libbuslink/buslink.h"
#include "libbuslink/hwport.h"

#include "libhearth/hearth.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Runs lists of FPGA register commands on a mapped window, waits for FPGA interrupt lines, and
// supplies two driver tables for the front end to pick from. fpga_probe fills the shared state by
// opening the interrupt descriptors and mapping the window, so it has to run before fpga_list or
// fpga_irq. A list passes through fpga_list to fpga_exec, which checks each command with check_cmd
// just before running it and encodes a failure with fail. Results return in the commands' own
// buffers as big-endian bytes.
constexpr int IRQ_LINES = 16;
constexpr const char *FN = "do_fpga_cmd";

struct fpga_state {
    int irq_fd[IRQ_LINES];
    fpga_win win;
};
// Descriptors start at -1 because fpga_probe closes whatever is not negative; zeros here would
// make the first probe close standard input.
fpga_state st = {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, {}};

// Packs the inverted index above the code, which keeps the result negative for indexes below
// 32768. FPGA_E_RANGE at index 0 gives 0xFFFFFFFD, or -3; at index 1 it gives 0xFFFEFFFD, or
// -65539.
int fail(int index, uint32_t code)
{
    return static_cast<int>((~static_cast<uint32_t>(index) << 16) | code);
}

// CLEAR needs all masked bits to be 0, while SET is met by a single one: with mask 0x6, the value
// 0x2 is enough. EQUAL masks only the value read, so an expected value with bits outside the mask
// can never match.
bool poll_holds(const fpga_poll &p, uint32_t v)
{
    switch (p.mode) {
    case FPGA_POLL_CLEAR: return (v & p.mask) == 0;
    case FPGA_POLL_SET: return (v & p.mask) != 0;
    default: return (v & p.mask) == p.value;
    }
}

// Checks one command; 0 when it may run, else its error code (never 0).
uint32_t check_cmd(const fpga_win *w, const fpga_cmd &c)
{
    // The width bits hold the byte count itself: 0x40 gives 4. Combined bits such as 0x30 give 3
    // and are refused, as is a missing width.
    unsigned width = (c.flags >> 4) & 7;
    uint32_t op = c.flags & FPGA_OP_MASK;
    if (width != 1 && width != 2 && width != 4) {
        sbmlog(7, nullptr, "%s: io%d unsupported\n", FN, static_cast<int>(width));
        return FPGA_E_UNSUPPORTED;
    }
    if ((op != FPGA_OP_XFER && op != FPGA_OP_RMW && op != FPGA_OP_POLL) || (c.len && !c.data)) {
        sbmlog(7, nullptr, "%s: invalid cmd { %x %x %d %p }\n", FN, c.flags, c.address,
               static_cast<int>(c.len), static_cast<void *>(c.data));
        return FPGA_E_UNSUPPORTED;
    }
    if (op == FPGA_OP_RMW && c.len != 4 * width) {
        sbmlog(7, nullptr, "%s: invalid size=%d, expected %d\n", FN, static_cast<int>(c.len),
               static_cast<int>(4 * width));
        return FPGA_E_SIZE;
    }
    if (op == FPGA_OP_POLL) {
        if (c.len != FPGA_POLL_BLOCK) {
            sbmlog(7, nullptr, "%s: invalid size=%d, expected %zd\n", FN, static_cast<int>(c.len),
                   static_cast<size_t>(FPGA_POLL_BLOCK));
            return FPGA_E_SIZE;
        }
        // The length test above has to come first, since the mode is read out of the block.
        uint16_t mode = get_be16(c.data);
        if (mode > FPGA_POLL_EQUAL) {
            sbmlog(7, nullptr, "%s: invalid op=%d\n", FN, mode);
            return FPGA_E_SIZE;
        }
    }
    // For a read-modify or poll command, len is the size of the parameter block; the window itself
    // is touched for one register of width bytes.
    uint32_t span = op == FPGA_OP_XFER ? c.len : width;
    // Testing the address first keeps the subtraction from wrapping. In a window of 0x10000 bytes,
    // 8 bytes at 0xFFFC are refused because only 4 remain.
    if (c.address >= w->size || span > w->size - c.address) {
        sbmlog(7, nullptr, "%s: FPGA is %zd bytes @ [%p-%p], access is %d bytes @ [%x-%x]\n", FN,
               static_cast<size_t>(w->size), static_cast<void *>(w->base),
               static_cast<void *>(w->base + w->size), static_cast<int>(span), c.address,
               c.address + span);
        return FPGA_E_RANGE;
    }
    // Only a transfer can fail here, as the block lengths demanded above are multiples of their
    // widths.
    if (c.len % width) {
        sbmlog(7, nullptr, "%s: io%d: length %d unaligned!\n", FN, static_cast<int>(width),
               static_cast<int>(c.len));
        return FPGA_E_LEN_ALIGN;
    }
    if (reinterpret_cast<uintptr_t>(w->base) % width) {
        sbmlog(7, nullptr, "%s: io%d: base %p unaligned!\n", FN, static_cast<int>(width),
               static_cast<void *>(w->base));
        return FPGA_E_BASE_ALIGN;
    }
    return 0;
}

}  // namespace

void fpga_poll_pack(const fpga_poll *p, uint8_t b[FPGA_POLL_BLOCK])
{
    put_be16(b, p->mode);
    put_be16(b + 2, p->count);
    put_be32(b + 4, p->tries);
    put_be32(b + 8, p->mask);
    put_be32(b + 12, p->value);
    put_be32(b + 16, p->last);
}

// Reads the layout of fpga_poll_pack: two 16-bit fields, then four 32-bit ones from offset 4, 20
// bytes in all. Both functions have to change together.
void fpga_poll_unpack(const uint8_t b[FPGA_POLL_BLOCK], fpga_poll *p)
{
    p->mode = get_be16(b);
    p->count = get_be16(b + 2);
    p->tries = get_be32(b + 4);
    p->mask = get_be32(b + 8);
    p->value = get_be32(b + 12);
    p->last = get_be32(b + 16);
}

// The block needs 4 * width bytes, the length check_cmd insists on. With width 2, clear 0x00F0 and
// set 0x0050 it becomes 00 F0 00 50 00 00 00 00.
void fpga_rmw_pack(uint8_t *block, unsigned width, uint32_t clear, uint32_t set)
{
    put_be(block, width, clear);
    put_be(block + width, width, set);
    put_be(block + 2 * width, width, 0);
    put_be(block + 3 * width, width, 0);
}

void fpga_rmw_unpack(const uint8_t *block, unsigned width, uint32_t *old_value, uint32_t *new_value)
{
    *old_value = get_be(block + 2 * width, width);
    *new_value = get_be(block + 3 * width, width);
}

// Stops at the first command that fails, and what earlier commands did stays done. A list of two
// or more returns its count; a single command returns its own result, such as the bytes moved or
// the read on which a poll succeeded.
int fpga_exec(const fpga_win *w, fpga_cmd *cmds, int count)
{
    int result = 0;
    for (int i = 0; i < count; i++) {
        fpga_cmd &c = cmds[i];
        if (uint32_t code = check_cmd(w, c))
            return fail(i, code);
        unsigned width = (c.flags >> 4) & 7;
        switch (c.flags & FPGA_OP_MASK) {
        case FPGA_OP_XFER:
            // An empty transfer passes check_cmd, even with null data, but ends the list here.
            if (c.len == 0)
                return fail(i, FPGA_E_NONE);
            // Moves one register per step, so check_cmd's length rule is what keeps the last step
            // inside the buffer.
            for (uint32_t at = 0; at < c.len; at += width) {
                if (c.flags & FPGA_F_WRITE)
                    fpga_win_write(w, c.address + at, width, get_be(c.data + at, width));
                else
                    put_be(c.data + at, width, fpga_win_read(w, c.address + at, width));
            }
            result = static_cast<int>(c.len);
            break;
        case FPGA_OP_RMW: {
            uint32_t clear = get_be(c.data, width);
            uint32_t set = get_be(c.data + width, width);
            uint32_t old = fpga_win_read(w, c.address, width);
            put_be(c.data + 2 * width, width, old);
            put_be(c.data + 3 * width, width, (old & ~clear) | set);
            result = static_cast<int>(width);
            break;
        }
        case FPGA_OP_POLL: {
            fpga_poll p;
            fpga_poll_unpack(c.data, &p);
            // A count of 0 still reads once, and 5000 is cut to 1024, so the loop is bounded and
            // p.last is always set by a real read.
            unsigned reads = p.count == 0 ? 1 : p.count > FPGA_POLL_MAX ? FPGA_POLL_MAX : p.count;
            p.tries = 0;
            for (unsigned n = 1; n <= reads; n++) {
                p.last = fpga_win_read(w, c.address, width);
                if (poll_holds(p, p.last)) {
                    p.tries = n;
                    break;
                }
            }
            // The block is written back before the failure return, so the caller can see the last
            // value read even when the condition was never met.
            fpga_poll_pack(&p, c.data);
            // A failed poll ends the list, so commands placed after it run only once its condition
            // has held.
            if (!p.tries)
                return fail(i, FPGA_E_NONE);
            result = static_cast<int>(p.tries);
            break;
        }
        }
    }
    return count >= 2 ? count : result;
}

void show_fpga_cmd(sbuf *sb, const fpga_cmd *cmds, int count)
{
    for (int i = 0; i < count; i++) {
        const fpga_cmd &c = cmds[i];
        sbprintf(sb, "  [%d] flags=%04x off=%x %3u @ %p", i, c.flags, c.address, c.len,
                 static_cast<void *>(c.data));
        if (!c.data) {
            // Commands are not checked before being shown, so a poll block shorter than 20 bytes
            // must not be unpacked; it falls through to the plain dump below.
            sbprintf(sb, "\n");
        } else if ((c.flags & FPGA_OP_MASK) == FPGA_OP_POLL && c.len >= FPGA_POLL_BLOCK) {
            fpga_poll p;
            fpga_poll_unpack(c.data, &p);
            sbprintf(sb, ": op=%d %d/%u mask=%x val=%x regv=%x\n", p.mode,
                     static_cast<int>(p.tries), p.count, p.mask, p.value, p.last);
        } else {
            // Words past the command's own bytes read as 0.
            uint8_t head[16] = {};
            memcpy(head, c.data, c.len < sizeof head ? c.len : sizeof head);
            sbprintf(sb, ": %08x %08x %08x %08x\n", get_be32(head), get_be32(head + 4),
                     get_be32(head + 8), get_be32(head + 12));
        }
    }
}

// ---- the driver ---------------------------------------------------------------------

namespace {

int fpga_access(i2c_cmd *) { return 0; }
int fpga_spi(spi_cmd *) { return 0; }
int fpga_slot(void) { return 0; }
void fpga_fini(void) {}

int fpga_list(fpga_cmd *cmds, int count)
{
    return fpga_exec(&st.win, cmds, count);
}

int fpga_probe(void)
{
    const fpga_irq_port *port = hwport_fpga_irq();
    for (int line = 0; line < IRQ_LINES; line++) {
        // Closing the old descriptor first lets the probe run again without leaking one per line.
        if (st.irq_fd[line] >= 0)
            close(st.irq_fd[line]);
        if (port) {
            st.irq_fd[line] = port->open(port->ctx, line);
        } else {
            char path[32];
            snprintf(path, sizeof path, "/dev/fpgairq/%d", line);
            st.irq_fd[line] = open(path, O_RDONLY);
        }
    }
    st.win = {};
    // Only the mapping decides the result. A line that could not be opened keeps a negative
    // descriptor, and fpga_irq refuses it when it is asked for.
    return fpga_win_map(&st.win) == 0 ? 0 : -1;
}

char *fpga_version(char *buf, size_t size)
{
    snprintf(buf, size, "%zd bytes of FPGA mapped @ %p", static_cast<size_t>(st.win.size),
             static_cast<void *>(st.win.base));
    return buf;
}

int fpga_irq(irq_cmd *cmd)
{
    pollfd fds[IRQ_LINES];
    int lines[IRQ_LINES];
    int n = 0;
    if (cmd->mask >> IRQ_LINES)
        return -2;
    for (int line = 0; line < IRQ_LINES; line++) {
        if (!(cmd->mask & (1u << line)))
            continue;
        if (st.irq_fd[line] < 0)
            return -2;
        // fds is packed without gaps, so lines keeps the line number that belongs to each entry.
        fds[n] = {st.irq_fd[line], POLLIN, 0};
        lines[n++] = line;
    }
    // With mask 0 there is nothing to watch and poll merely sleeps until the time-out, which ends
    // in -6.
    int ready;
    do
        ready = poll(fds, static_cast<nfds_t>(n), cmd->timeout < 0 ? -1 : cmd->timeout);
    while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return -6;
    if (ready < 0)
        return -1;
    int fired = 0, with_input = 0;
    for (int i = 0; i < n; i++) {
        if (!(fds[i].revents & POLLIN))
            continue;
        uint8_t byte;
        if (read(fds[i].fd, &byte, 1) < 0) {
            // another reader took it; the line still fired
        }
        fired |= 1 << lines[i];
        with_input++;
    }
    return with_input < ready ? with_input : fired;
}

}  // namespace

// The entries are positional and have to follow the field order of i2c_driver. I2C and SPI
// requests to this driver report success and leave the caller's buffer untouched.
const i2c_driver i2c_fpga_driver = {
    "FPGA driver", fpga_access, fpga_spi, fpga_list, fpga_slot,
    fpga_probe,    fpga_fini,   fpga_version, fpga_irq,
};

// ---- the stub driver ------------------------------------------------------------------

namespace {
int stub_access(i2c_cmd *) { return 0; }
int stub_spi(spi_cmd *) { return 0; }
int stub_fpga(fpga_cmd *, int) { return 0; }
// Serves as both slot and probe. Since the probe succeeds every time, i2c_probe never gets past
// this driver to a later one in its list.
int stub_zero(void) { return 0; }
void stub_fini(void) {}
char *stub_version(char *buf, size_t size)
{
    snprintf(buf, size, "Stubby");
    return buf;
}
}  // namespace

// The null irq entry is allowed: irq_access tests for it and refuses the wait.
const i2c_driver i2c_stub_driver = {
    "stub driver", stub_access, stub_spi, stub_fpga, stub_zero,
    stub_zero,     stub_fini,   stub_version, nullptr,
};
