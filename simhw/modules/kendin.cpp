// The switch chip model (see kendin.h).
#include "simhw/modules/kendin.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "simhw/simhw_int.h"

#include <cstdio>

namespace {

// Keeps the chip's registers as plain bytes and lets each stored byte set off its effect. write()
// stores a byte and calls after_store(), which records events, empties the learning table or, for
// register 111, calls run_access() to move an entry between a table and the data registers. The
// tables share those data registers, so a result must be read before the next access replaces it.
// Faults are applied in read() to the outgoing copy, or by shortening a transfer, and never alter
// the stored registers.
constexpr int KDN_REG_CHIP_ID = 0;
constexpr int KDN_REG_START = 1;
constexpr int KDN_REG_GLOBAL3 = 3;
constexpr uint8_t KDN_FLUSH_LT = 0x02;
constexpr int KDN_REG_GLOBAL11 = 11;
constexpr uint8_t KDN_SPECIAL_TAG = 0x01;
constexpr int KDN_REG_IND_CTRL = 110;
constexpr int KDN_REG_IND_ADDR = 111;
constexpr int KDN_DYN_DATA = 112;
constexpr int KDN_STATIC_DATA = 113;
constexpr int KDN_DYN_STATE = 114;   // bit 7: entry not ready
constexpr int KDN_COUNTER_DATA = 117;
constexpr int KDN_VLAN_DATA = 118;
constexpr int KDN_GLOBAL_DATA = 119;
constexpr uint8_t KDN_IND_READ = 0x10;
constexpr uint8_t KDN_DYN_NOT_READY = 0x80;
constexpr uint32_t KDN_COUNTER_VALID = 0x40000000;
constexpr uint32_t KDN_COUNTER_MASK = 0x3FFFFFFF;
constexpr uint32_t KDN_COUNTER_OVERFLOW = 0x80000000;
constexpr uint8_t KDN_COUNTER_VALID_BYTE = 0x40;  // in the first data byte
constexpr int KDN_GLOBAL_BASE = 0x100;
constexpr uint8_t KDN_C5_DEFAULT = 0x1F;  // negotiating, every ability advertised

// Port 1 starts at register 16, so port 3 offset 14 is register 62.
int port_reg(int port, int offset)
{
    return 16 * port + offset;
}

// The port whose block holds register r, with its offset; 0 outside 1-5.
int reg_port(int r, int *offset)
{
    int port = r / 16;
    *offset = r % 16;
    // The offset is set even when the result is 0. Register 30 gives port 1 offset 14; register
    // 110 would be port 6 and gives 0.
    return port >= 1 && port <= SIM_KDN_PORTS ? port : 0;
}

bool read_only(int r)
{
    int offset;
    // Register 0 and the status registers 30, 46, 62, 78 and 94.
    return r == KDN_REG_CHIP_ID || (reg_port(r, &offset) && offset == 14);
}

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

}  // namespace

sim_kendin::sim_kendin(uint8_t id)
    : sim_memory(SIM_KDN_REGS, 1, 0, false), chip_id(id), static_table(SIM_KDN_ENTRIES),
      vlan_table(SIM_KDN_ENTRIES), dynamic_table(SIM_KDN_ENTRIES)
{
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes[KDN_REG_CHIP_ID] = chip_id;
    for (int port = 1; port <= SIM_KDN_PORTS; port++)
        bytes[static_cast<size_t>(port_reg(port, 12))] = KDN_C5_DEFAULT;
    empty_learning_table();
}

void sim_kendin::empty_learning_table(void)
{
    for (auto &e : dynamic_table)
        e.fill(0);
    // The mark in entry 0 tells an empty table from one whose first entry is all zero.
    dynamic_table[0][0] = SIM_KDN_LT_EMPTY;
}

void sim_kendin::record(const std::string &what)
{
    // Stored before the callback runs, so a listener already finds the event in records.
    records.push_back(what);
    if (on_record)
        on_record(what);
}

void sim_kendin::set_status(int port, uint8_t status)
{
    // Stores directly, because write() skips the status registers. Other port numbers are ignored.
    if (port >= 1 && port <= SIM_KDN_PORTS)
        bytes[static_cast<size_t>(port_reg(port, 14))] = status;
}

void sim_kendin::reset_pulse(void)
{
    record("reset");
}

void sim_kendin::managed_pin(int on)
{
    record("managed " + std::to_string(on != 0));
}

int sim_kendin::read(const sim_xfer &x, uint8_t *out)
{
    if (x.offset < 0 || !sim_span_inside(x.offset, x.len, bytes.size()))
        return -1;
    uint32_t len = x.len;
    if (short_transfers > 0) {
        short_transfers--;
        // The count returned is the shortened one, and the rest of the caller's buffer stays
        // untouched.
        len = std::min(len, short_moved);
    }
    for (uint32_t i = 0; i < len; i++) {
        int r = x.offset + static_cast<int>(i);
        uint8_t v = bytes[static_cast<size_t>(r)];
        // Each read of register 114 uses up one pending count: with dyn_busy_reads at 2, two reads
        // after an access show bit 7 and the third shows the stored byte.
        if (r == KDN_DYN_STATE && pending_busy > 0) {
            pending_busy--;
            v |= KDN_DYN_NOT_READY;
        }
        if (r == KDN_COUNTER_DATA && pending_invalid > 0) {
            pending_invalid--;
            v &= static_cast<uint8_t>(~KDN_COUNTER_VALID_BYTE);
        }
        out[i] = v;
    }
    return static_cast<int>(len);
}

int sim_kendin::write(const sim_xfer &x, const uint8_t *in)
{
    if (x.offset < 0 || !sim_span_inside(x.offset, x.len, bytes.size()))
        return -1;
    uint32_t len = x.len;
    if (short_transfers > 0) {
        short_transfers--;
        len = std::min(len, short_moved);
    }
    for (uint32_t i = 0; i < len; i++) {
        int r = x.offset + static_cast<int>(i);
        // The byte is dropped but still counted as moved, so a burst across a read-only register
        // goes on.
        if (read_only(r))
            continue;
        uint8_t old = bytes[static_cast<size_t>(r)];
        bytes[static_cast<size_t>(r)] = in[i];
        // Effects run byte by byte in address order. A burst from 110 has the control byte in
        // place when 111 starts the access, but data for a table write must have been stored
        // before 111 is reached.
        after_store(r, old);
    }
    return static_cast<int>(len);
}

// What a register write sets going.
void sim_kendin::after_store(int r, uint8_t old)
{
    uint8_t v = bytes[static_cast<size_t>(r)];
    int offset;
    if (r == KDN_REG_START && (v & 1)) {
        record("start");
    } else if (r == KDN_REG_GLOBAL3 && (v & KDN_FLUSH_LT) && !(old & KDN_FLUSH_LT)) {
        empty_learning_table();
        record("flush");
    } else if (r == KDN_REG_GLOBAL11 && ((v ^ old) & KDN_SPECIAL_TAG)) {
        record(std::string("special tag ") + ((v & KDN_SPECIAL_TAG) ? "1" : "0"));
    } else if (r == KDN_REG_IND_ADDR) {
        run_access();
    } else if (int port = reg_port(r, &offset); port && offset == 2) {
        static const char *const states[8] = {"learning", "blocking", "state 2", "state 3",
                                              "state 4",  "state 5",  "forwarding", "state 7"};
        record("port " + std::to_string(port) + " " + states[v & 7]);
    }
}

void sim_kendin::run_access(void)
{
    uint8_t ctrl = bytes[KDN_REG_IND_CTRL];
    bool rd = ctrl & KDN_IND_READ;
    int table = (ctrl >> 2) & 3;
    // Control 0x19 with 0x05 in register 111 is a read of table 2 at address 0x105. Ten bits reach
    // 1023 at most, which the 1024-entry tables cover without a check.
    int addr = ((ctrl & 3) << 8) | bytes[KDN_REG_IND_ADDR];
    uint8_t *data = bytes.data();
    switch (table) {
    case 0:
        if (rd) {
            std::copy(static_table[addr].begin(), static_table[addr].end(), data + KDN_STATIC_DATA);
        } else {
            std::copy(data + KDN_STATIC_DATA, data + KDN_STATIC_DATA + 8, static_table[addr].begin());
            record("static " + std::to_string(addr) + " " + hex(static_table[addr].data(), 8));
        }
        break;
    case 1:
        if (rd)
            std::copy(vlan_table[addr].begin(), vlan_table[addr].end(), data + KDN_VLAN_DATA);
        else
            std::copy(data + KDN_VLAN_DATA, data + KDN_VLAN_DATA + 3, vlan_table[addr].begin());
        break;
    case 2:
        // The dynamic table is the chip's own: only read.
        if (rd) {
            std::copy(dynamic_table[addr].begin(), dynamic_table[addr].end(), data + KDN_DYN_DATA);
            // Each access starts the count afresh.
            pending_busy = dyn_busy_reads;
        }
        break;
    case 3:
        if (!rd)
            break;
        // The address is 32 times the zero-based port plus the counter, so 70 is counters[2][6].
        // The stored count is not cleared by the read.
        if (addr < SIM_KDN_PORTS * SIM_KDN_COUNTERS) {
            uint32_t count = counters[addr / SIM_KDN_COUNTERS][addr % SIM_KDN_COUNTERS];
            // Bit 30 is always set here; read() hides it while pending_invalid lasts. A count of 5
            // goes out as 40 00 00 05.
            uint32_t v = (count & (KDN_COUNTER_MASK | KDN_COUNTER_OVERFLOW)) | KDN_COUNTER_VALID;
            put_be32(data + KDN_COUNTER_DATA, v);
            pending_invalid = addr == invalid_address ? invalid_reads : 0;
        } else if (addr >= KDN_GLOBAL_BASE && addr < KDN_GLOBAL_BASE + SIM_KDN_GLOBALS) {
            put_be32(data + KDN_GLOBAL_DATA, globals[addr - KDN_GLOBAL_BASE]);
        }
        break;
    }
}

std::shared_ptr<sim_kendin> sim_kendin_new(uint8_t chip_id)
{
    return std::make_shared<sim_kendin>(chip_id);
}

sim_kendin *sim_kendin_find(void)
{
    // The cast gives null when chip 0 holds some other device, so callers need only one test.
    return sim_active() ? dynamic_cast<sim_kendin *>(sim_spi_find(0)) : nullptr;
}
