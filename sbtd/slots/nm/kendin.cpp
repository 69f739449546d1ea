// The switch chip driver: register-level port operations, the indirect
// tables (static MAC, VLAN, dynamic MAC, MIB counters) and the accumulation
// of the MIB counters into a port statistics record.  It never touches a
// bus itself: the record's slots lock and move the bytes.
#include "sbtd/slots/nm/kendin.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"

#include <cerrno>
#include <cstdio>
#include <iterator>

namespace {

// Indirect access tables and their data registers.
constexpr int KDN_TABLE_STATIC = 0;
constexpr int KDN_TABLE_VLAN = 1;
constexpr int KDN_TABLE_DYNAMIC = 2;
constexpr int KDN_TABLE_MIB = 3;
// With entries of 8, 3 and 9 bytes and counters of 4, the static, VLAN, dynamic and port counter
// blocks each end at register 120: 113 + 7, 118 + 2, 112 + 8 and 117 + 3.
constexpr int KDN_STATIC_DATA = 113;
constexpr int KDN_VLAN_DATA = 118;
constexpr int KDN_DYN_DATA = 112;
constexpr int KDN_COUNTER_DATA = 117;
constexpr int KDN_GLOBAL_DATA = 119;
constexpr int KDN_COUNTER_SIZE = 4;
constexpr uint8_t KDN_IND_READ = 0x10;
// An indirect address has ten bits, two in the control byte and eight in the address byte. The
// index checks rest on this limit, because kdn_indirect would cut 0x400 down to entry 0.
constexpr int KDN_IND_ADDR_MAX = 0x3FF;
constexpr uint8_t KDN_DYN_NOT_READY = 0x80;  // in the entry's third byte
// The first read plus up to 100 repeats while the entry is still marked not ready.
constexpr int KDN_DYN_READS = 101;
constexpr int KDN_COUNTER_READS = 3;
constexpr unsigned KDN_FLUSH_US = 800;

// The state field is the low three bits of a port's control register 2. Disabled and blocking are
// the same pattern, so a readback cannot tell these two apart.
constexpr uint8_t KDN_STATE_MASK = 0x07;
constexpr uint8_t KDN_STATE_FORWARDING = 6;
constexpr uint8_t KDN_STATE_LEARNING = 0;
constexpr uint8_t KDN_STATE_BLOCKING = 1;
constexpr uint8_t KDN_STATE_DISABLED = 1;

constexpr uint8_t KDN_STORM_PROTECT = 0x80;
constexpr uint8_t KDN_C5_ANEG_OFF = 0x80;
constexpr uint8_t KDN_C5_FORCE_100 = 0x40;
constexpr uint8_t KDN_C5_FORCE_FULL = 0x20;
constexpr uint8_t KDN_C6_TX_DISABLE = 0x40;
constexpr uint8_t KDN_C6_POWER_DOWN = 0x08;
constexpr uint8_t KDN_ST_ANEG_DONE = 0x40;
constexpr uint8_t KDN_ST_LINK_GOOD = 0x20;

constexpr uint8_t KDN_DEBUG_TRACE = 0x1;
constexpr uint8_t KDN_DEBUG_LINK = 0x2;

// The function name and line printed are those of the place the macro stands in, so all four port
// state setters trace as kdn_set_port_state. The do/while form keeps the hidden if from pairing
// with an else after the call.
#define KDN_TRACE(sw, bit, fmt, ...)                                                                  \
    do {                                                                                              \
        if ((sw)->debug & (bit))                                                                      \
            fprintf(stderr, "%s/%s(%d): " fmt, program_invocation_short_name, __func__, __LINE__,   \
                    ##__VA_ARGS__);                                                                   \
    } while (0)

// Indexed by the chip's counter number, the same number kdn_read_port_counter takes and
// kdn_acc_rows lists as its source, so the order must not change.
const char *const kdn_counter_names[KDN_PORT_COUNTERS] = {
    "Rx Low Priority Byte", "Rx Hi Priority Byte", "Rx Undersize", "Rx Fragments", "Rx Oversize",
    "Rx Jabbers", "Rx Symbol Error", "Rx FCS Error", "Rx Alignment Error", "Rx Control 8808 Pkts",
    "Rx Pause Pkts", "Rx Broadcast", "Rx Multicast", "Rx Unicast", "Rx 64 Octets", "Rx 65 to 127 Octets",
    "Rx 128 to 255 Octets", "Rx 256 to 511 Octets", "Rx 512 to 1023 Octets", "Rx 1024 to 1522 Octets",
    "Tx Low Priority Byte", "Tx Hi Priority Byte", "Tx Late Collision", "Tx Pause Pkts", "Tx Broadcast Pkts",
    "Tx Multicast Pkts", "Tx Unicast Pkts", "Tx Deferred", "Tx Total Colision", "Tx Excessive Collision",
    "Tx Single Collision", "Tx Multiple Collision",
};

const char *const kdn_global_counter_names[KDN_GLOBAL_COUNTERS] = {
    "Port 1 Tx Lost Pkts", "Port 2 Tx Lost Pkts", "Port 3 Tx Lost Pkts", "Port 4 Tx Lost Pkts",
    "Port 5 Tx Lost Pkts", "Port 1 Rx Lost Pkts", "Port 2 Rx Lost Pkts", "Port 3 Rx Lost Pkts",
    "Port 4 Rx Lost Pkts", "Port 5 Rx Lost Pkts",
};

// Accumulation: chip counters in reading order and the record counter each
// adds into.  Two rows with the same record counter are one direction's
// byte counters, summed and written after both.
struct kdn_acc_row {
    int source;
    int counter;
};
// Rows that share a record counter must stay next to each other, because kdn_acc_port_stats finds
// the start and end of a group by comparing neighbouring rows. Sources 0 and 1 both feed counter
// 29, and 20 and 21 both feed counter 0; if such a pair were split, each half would be added and
// stored on its own.
constexpr kdn_acc_row kdn_acc_rows[] = {
    {0, 29},  {1, 29},  {20, 0},  {21, 0},  {13, 32}, {12, 33}, {11, 34}, {10, 47},
    {7, 50},  {8, 51},  {2, 53},  {4, 54},  {5, 55},  {26, 3},  {25, 4},  {24, 5},
    {23, 18}, {22, 25}, {30, 22}, {31, 23}, {29, 24}, {27, 20},
};
constexpr int KDN_STATS_TX_LOST = 19;
constexpr int KDN_STATS_RX_LOST = 48;

// Ports count from 1; callers check this before they compute a register base or a counter address
// from the port.
bool kdn_valid_port(int port)
{
    return port >= 1 && port <= KDN_CHIP_PORTS;
}

// Read-modify-write of one register: the byte read through the block read,
// so that a failed read writes nothing (-1).
int kdn_modify(kdn_device *sw, int reg, uint8_t clear, uint8_t set)
{
    uint8_t value;
    // This goes through read_regs and not read_reg, because read_reg turns a failure into 0 and
    // the other bits of the register would then be written back as zeros.
    if (sw->read_regs(sw, reg, 1, &value) != 0)
        return -1;
    // Bits in set end up on whether or not clear names them. For example, 0xA5 with clear 0x07 and
    // set 0x06 becomes 0xA0, then 0xA6.
    return sw->write_reg(sw, reg, static_cast<uint8_t>((value & ~clear) | set));
}

// Selects the table, direction and entry for an indirect access. Reading table 3 at address 0x105
// gives control 0x10 | 0x0C | 0x01 = 0x1D and address byte 0x05. The two writes belong together
// with the data registers, so callers run this inside kdn_locked.
int kdn_indirect(kdn_device *sw, bool read, int table, int address)
{
    uint8_t ctrl = static_cast<uint8_t>((read ? KDN_IND_READ : 0) | (table << 2) | ((address >> 8) & 3));
    uint8_t addr = static_cast<uint8_t>(address & 0xFF);
    if (sw->write_regs(sw, KDN_REG_IND_CTRL, 1, &ctrl) != 0)
        return -1;
    return sw->write_regs(sw, KDN_REG_IND_ADDR, 1, &addr);
}

// The frame of every table and counter access: the access under the
// record's lock; a failed lock or unlock is -1.
template <typename Access>
int kdn_locked(kdn_device *sw, Access access)
{
    if (sw->lock(sw) != 0)
        return -1;
    // The result is kept until after the unlock, so the lock is given back when the access fails
    // too. An unlock failure turns even a good access into -1, though a write may already have
    // reached the chip.
    int rc = access();
    if (sw->unlock(sw) != 0)
        return -1;
    return rc;
}

// Shared by the static MAC and VLAN writers, which differ only in table number, data register and
// size.
int kdn_table_write(kdn_device *sw, int table, int data_reg, int index, const uint8_t *entry, int size)
{
    if (index < 0 || index > KDN_IND_ADDR_MAX)
        return -1;
    return kdn_locked(sw, [&] {
        // The data registers are filled before the command goes out, since the command stores what
        // they hold. If filling them fails, no command is sent and the table entry stays as it
        // was.
        if (sw->write_regs(sw, data_reg, size, entry) != 0)
            return -1;
        return kdn_indirect(sw, false, table, index);
    });
}

// The reverse order of kdn_table_write: the command first fetches the entry into the data
// registers, and only then are they read. The lock spans both steps so that another access cannot
// replace the data in between.
int kdn_table_read(kdn_device *sw, int table, int data_reg, int index, uint8_t *entry, int size)
{
    if (index < 0 || index > KDN_IND_ADDR_MAX)
        return -1;
    return kdn_locked(sw, [&] {
        if (kdn_indirect(sw, true, table, index) != 0)
            return -1;
        return sw->read_regs(sw, data_reg, size, entry);
    });
}

int kdn_set_port_state(kdn_device *sw, int port, uint8_t state)
{
    if (!kdn_valid_port(port))
        return -1;
    KDN_TRACE(sw, KDN_DEBUG_TRACE, "port %d state %d\n", port, state);
    // Only the three state bits change; the rest of the register is read and written back.
    return kdn_modify(sw, kdn_port_base(port) + KDN_PORT_CTRL2, KDN_STATE_MASK, state);
}

// The highest ability both sides have: bit 3 100 full .. bit 0 10 half.
int kdn_common_ability(uint8_t common)
{
    // The bit number found is itself the link state: bit 1 of the number means 100 Mb/s and bit 0
    // full duplex. For example, 0x06 has bits 2 and 1 set, the higher wins, and 2 is 100BT/half.
    // Bits above 3 are ignored, so callers may pass raw register bytes.
    for (int bit = 3; bit >= 0; bit--)
        if (common & (1u << bit))
            return bit;
    return KDN_NO_LINK;
}

// A 16-bit hardware count into a 32-bit record counter, counting its wraps.
uint64_t kdn_add_lost(uint64_t old, uint32_t reading)
{
    // The low 16 bits of the record counter are the previous reading and the upper 16 count the
    // wraps. With old 0x1FFF0 and reading 0x0005, next is first 0x10005; 5 is below 0xFFF0, so a
    // wrap is added and the result is 0x20005. An equal reading adds nothing. Only one wrap
    // between two calls can be seen, so the counter must be polled often enough.
    uint32_t low = static_cast<uint32_t>(old);
    uint32_t count = reading & 0xFFFF;
    uint32_t next = (low & 0xFFFF0000) + count;
    if (count < (low & 0xFFFF))
        next += 0x10000;
    return next;
}

}  // namespace

// Each port has a block of 16 registers: port 1 starts at 16 and port 5 at 80. The port is not
// checked here.
int kdn_port_base(int port)
{
    return 16 * port;
}

const char *kdn_counter_name(int counter)
{
    return counter >= 0 && counter < KDN_PORT_COUNTERS ? kdn_counter_names[counter] : "unknown";
}

const char *kdn_global_counter_name(int counter)
{
    return counter >= 0 && counter < KDN_GLOBAL_COUNTERS ? kdn_global_counter_names[counter] : "unknown";
}

const char *kdn_state2name(int state)
{
    // The order follows the state values shifted by KDN_ADMIN_DISABLE: -2 is entry 0, -1 entry 1,
    // and 3, which is 100 Mb/s plus full duplex, is entry 5.
    static const char *const names[] = {"admin disable", "no link",    "10BT/half",
                                        "10BT/full",     "100BT/half", "100BT/full"};
    if (state < KDN_ADMIN_DISABLE || state > 3)
        return "unknown";
    return names[state - KDN_ADMIN_DISABLE];
}

int kdn_open(kdn_device *)
{
    return 0;
}

int kdn_close(kdn_device *)
{
    return 0;
}

// There is no general way to reset the chip here, so the call reports failure; a record that can
// reset it has to supply its own function.
int kdn_reset(kdn_device *)
{
    return -1;
}

// The driver has no bus of its own to fall back on, so a record must bring its own block read and
// write. Reaching this one or kdn_write trips SB_BUG, and -1 follows if that returns.
int kdn_read(kdn_device *, int, int, uint8_t *)
{
    SB_BUG(true);
    return -1;
}

int kdn_write(kdn_device *, int, int, const uint8_t *)
{
    SB_BUG(true);
    return -1;
}

// A failed read comes back as 0 and looks like a register that holds 0. Code that must tell the
// two apart has to call read_regs itself.
uint8_t kdn_read_reg(kdn_device *sw, int reg)
{
    uint8_t value = 0;
    if (sw->read_regs(sw, reg, 1, &value) != 0)
        return 0;
    return value;
}

int kdn_write_reg(kdn_device *sw, int reg, uint8_t value)
{
    return sw->write_regs(sw, reg, 1, &value);
}

int kdn_detect(kdn_device *sw)
{
    return sw->read_reg(sw, KDN_REG_CHIP_ID) == KDN_CHIP_ID;
}

int kdn_start(kdn_device *sw)
{
    KDN_TRACE(sw, KDN_DEBUG_TRACE, "start\n");
    return sw->write_reg(sw, KDN_REG_START, 1);
}

int kdn_started_p(kdn_device *sw)
{
    return sw->read_reg(sw, KDN_REG_START) & 1;
}

// The flush bit is set, held for KDN_FLUSH_US and then cleared again by the driver. Both steps are
// read-modify-write, so the other bits of the register survive. If the second step fails the
// result is -1 and the bit may still be set.
int kdn_clear_lt(kdn_device *sw)
{
    KDN_TRACE(sw, KDN_DEBUG_TRACE, "flush\n");
    if (kdn_modify(sw, KDN_REG_GLOBAL3, 0, KDN_FLUSH_LT) != 0)
        return -1;
    clock_sleep_us(KDN_FLUSH_US);
    return kdn_modify(sw, KDN_REG_GLOBAL3, KDN_FLUSH_LT, 0) != 0 ? -1 : 0;
}

int kdn_read_static_mac_entry(kdn_device *sw, int index, uint8_t entry[KDN_STATIC_ENTRY_SIZE])
{
    KDN_TRACE(sw, KDN_DEBUG_TRACE, "static %d\n", index);
    return kdn_table_read(sw, KDN_TABLE_STATIC, KDN_STATIC_DATA, index, entry, KDN_STATIC_ENTRY_SIZE);
}

int kdn_write_static_mac_entry(kdn_device *sw, int index, const uint8_t entry[KDN_STATIC_ENTRY_SIZE])
{
    KDN_TRACE(sw, KDN_DEBUG_TRACE, "static %d\n", index);
    return kdn_table_write(sw, KDN_TABLE_STATIC, KDN_STATIC_DATA, index, entry, KDN_STATIC_ENTRY_SIZE);
}

int kdn_delete_static_mac_entry(kdn_device *sw, int index)
{
    static const uint8_t empty[KDN_STATIC_ENTRY_SIZE] = {};
    // Goes through the record's slot and not straight to kdn_write_static_mac_entry, so a record
    // that replaces the write also changes the delete.
    return sw->write_static_mac_entry(sw, index, empty);
}

int kdn_read_vlan_entry(kdn_device *sw, int index, uint8_t entry[KDN_VLAN_ENTRY_SIZE])
{
    KDN_TRACE(sw, KDN_DEBUG_TRACE, "vlan %d\n", index);
    return kdn_table_read(sw, KDN_TABLE_VLAN, KDN_VLAN_DATA, index, entry, KDN_VLAN_ENTRY_SIZE);
}

int kdn_write_vlan_entry(kdn_device *sw, int index, const uint8_t entry[KDN_VLAN_ENTRY_SIZE])
{
    KDN_TRACE(sw, KDN_DEBUG_TRACE, "vlan %d\n", index);
    return kdn_table_write(sw, KDN_TABLE_VLAN, KDN_VLAN_DATA, index, entry, KDN_VLAN_ENTRY_SIZE);
}

int kdn_read_dyn_mac_entry(kdn_device *sw, int index, uint8_t entry[KDN_DYN_ENTRY_SIZE])
{
    KDN_TRACE(sw, KDN_DEBUG_TRACE, "dynamic %d\n", index);
    if (index < 0 || index > KDN_IND_ADDR_MAX)
        return -1;
    return kdn_locked(sw, [&] {
        if (kdn_indirect(sw, true, KDN_TABLE_DYNAMIC, index) != 0)
            return -1;
        // The whole entry is read again on each try, because the flag sits in its third byte and
        // the other bytes count only once it is clear. There is no pause between tries, and the
        // lock is held throughout. After a failure the caller's buffer may hold an entry that was
        // not ready.
        for (int read = 0; read < KDN_DYN_READS; read++) {
            if (sw->read_regs(sw, KDN_DYN_DATA, KDN_DYN_ENTRY_SIZE, entry) != 0)
                return -1;
            if (!(entry[2] & KDN_DYN_NOT_READY))
                return 0;
        }
        return -1;
    });
}

int kdn_read_port_counter(kdn_device *sw, int counter, int port, uint32_t *value)
{
    KDN_TRACE(sw, KDN_DEBUG_TRACE, "port %d counter %d\n", port, counter);
    if (counter < 0 || counter >= KDN_PORT_COUNTERS || !kdn_valid_port(port))
        return -1;
    return kdn_locked(sw, [&] {
        // The ports' counters lie one after another in the MIB table. With 32 counters a port,
        // counter 5 of port 2 is at 5 + 32 = 37.
        if (kdn_indirect(sw, true, KDN_TABLE_MIB, counter + KDN_PORT_COUNTERS * (port - 1)) != 0)
            return -1;
        uint8_t bytes[KDN_COUNTER_SIZE];
        for (int read = 0; read < KDN_COUNTER_READS; read++) {
            if (sw->read_regs(sw, KDN_COUNTER_DATA, KDN_COUNTER_SIZE, bytes) != 0)
                return -1;
            *value = get_be32(bytes);
            // The value is handed back raw, with the valid flag still in it, so callers must apply
            // KDN_COUNTER_MASK. After three readings without the flag the call fails, and *value
            // keeps the last one.
            if (*value & KDN_COUNTER_VALID)
                return 0;
        }
        sbmlog(3, nullptr, "Unable to read switch port %d counter %d!\n", port, counter);
        return -1;
    });
}

// The address goes into the MIB table as it is, so the caller adds the base and the port offset,
// as kdn_acc_port_stats does.
int kdn_read_global_counter(kdn_device *sw, int address, uint32_t *value)
{
    KDN_TRACE(sw, KDN_DEBUG_TRACE, "global 0x%x\n", address);
    if (address < 0 || address > KDN_IND_ADDR_MAX)
        return -1;
    return kdn_locked(sw, [&] {
        if (kdn_indirect(sw, true, KDN_TABLE_MIB, address) != 0)
            return -1;
        uint8_t bytes[KDN_COUNTER_SIZE];
        if (sw->read_regs(sw, KDN_GLOBAL_DATA, KDN_COUNTER_SIZE, bytes) != 0)
            return -1;
        *value = get_be32(bytes);
        return 0;
    });
}

int kdn_set_port_disabled(kdn_device *sw, int port)
{
    return kdn_set_port_state(sw, port, KDN_STATE_DISABLED);
}

int kdn_set_port_blocking(kdn_device *sw, int port)
{
    return kdn_set_port_state(sw, port, KDN_STATE_BLOCKING);
}

int kdn_set_port_learning(kdn_device *sw, int port)
{
    return kdn_set_port_state(sw, port, KDN_STATE_LEARNING);
}

int kdn_set_port_forwarding(kdn_device *sw, int port)
{
    return kdn_set_port_state(sw, port, KDN_STATE_FORWARDING);
}

int kdn_get_port_forwarding(kdn_device *sw, int port)
{
    if (!kdn_valid_port(port))
        return 0;
    // All three state bits must match. A failed register read gives 0, which is the learning
    // pattern, so it counts as not forwarding.
    return (sw->read_reg(sw, kdn_port_base(port) + KDN_PORT_CTRL2) & KDN_STATE_MASK) == KDN_STATE_FORWARDING;
}

int kdn_get_port_link(kdn_device *sw, int port)
{
    if (!kdn_valid_port(port))
        return KDN_NO_LINK;
    int base = kdn_port_base(port);
    uint8_t c5 = sw->read_reg(sw, base + KDN_PORT_CTRL5);
    uint8_t c6 = sw->read_reg(sw, base + KDN_PORT_CTRL6);
    uint8_t st = sw->read_reg(sw, base + KDN_PORT_STATUS);
    int state;
    // The order of the tests matters: a port switched off by its transmit or power bit is reported
    // so whatever its status says, and speed is worked out only once the link is good. A finished
    // negotiation takes the best ability both sides share, and no link if they share none.
    // Otherwise the forced bits decide, for example 100 and full give 2 + 1 = 3. A failed status
    // read gives 0 and so ends as no link, unless the port is off.
    if (c6 & (KDN_C6_TX_DISABLE | KDN_C6_POWER_DOWN))
        state = KDN_ADMIN_DISABLE;
    else if (!(st & KDN_ST_LINK_GOOD))
        state = KDN_NO_LINK;
    else if (!(c5 & KDN_C5_ANEG_OFF) && (st & KDN_ST_ANEG_DONE))
        state = kdn_common_ability(st & c5);
    else
        state = ((c5 & KDN_C5_FORCE_100) ? KDN_LINK_100 : 0) + ((c5 & KDN_C5_FORCE_FULL) ? KDN_LINK_FULL : 0);
    KDN_TRACE(sw, KDN_DEBUG_LINK, "port %d %s\n", port, kdn_state2name(state));
    return state;
}

int kdn_port_aneg_complete(kdn_device *sw, int port)
{
    if (!kdn_valid_port(port))
        return 0;
    int base = kdn_port_base(port);
    if (!(sw->read_reg(sw, base + KDN_PORT_CTRL5) & KDN_C5_ANEG_OFF))
        return 1;
    return (sw->read_reg(sw, base + KDN_PORT_STATUS) & KDN_ST_ANEG_DONE) ? 1 : 0;
}

// Adds the chip's readings for one port to the running totals in stats and marks in valid which
// counters were updated. On failure the counters stored so far keep their new values and valid
// bits, so a -1 does not mean that stats is unchanged.
int kdn_acc_port_stats(kdn_device *sw, int port, kdn_port_stats *stats)
{
    stats->valid = 0;
    if (!kdn_valid_port(port))
        return -1;
    // The lock is held over the whole run so the readings belong together. The counter readers in
    // this driver take the same lock again through kdn_locked, so a record's lock and unlock must
    // allow nesting.
    if (sw->lock(sw) != 0)
        return -1;
    auto fail = [sw] {
        sw->unlock(sw);
        return -1;
    };
    if (!sw->detect(sw))
        return fail();

    // A pair's sum and validity wait for its second reading.
    uint64_t pending = 0;
    bool pending_valid = false;
    for (size_t i = 0; i < std::size(kdn_acc_rows); i++) {
        const kdn_acc_row &row = kdn_acc_rows[i];
        // A group starts or ends where the neighbouring row has another record counter; a row
        // without a partner is both first and last.
        bool first = i == 0 || kdn_acc_rows[i - 1].counter != row.counter;
        bool last = i + 1 == std::size(kdn_acc_rows) || kdn_acc_rows[i + 1].counter != row.counter;
        if (first) {
            pending = stats->counter[row.counter];
            pending_valid = false;
        }
        uint32_t value = 0;
        if (sw->read_port_counter(sw, row.source, port, &value) != 0)
            return fail();
        // The reading is treated as the count since the last one and added to the total. With a
        // stored total of 1000 and readings of 200 and 300 for a pair, pending goes to 1200 and
        // then 1500, and only 1500 is stored.
        if (value & KDN_COUNTER_VALID) {
            pending += value & KDN_COUNTER_MASK;
            pending_valid = true;
        }
        if (last && pending_valid) {
            stats->counter[row.counter] = pending;
            // The shift needs a 64-bit one, because record counters go up to 55.
            stats->valid |= 1ull << row.counter;
        }
    }

    // The lost packet counts live in the global part of the MIB table, one address per port and
    // direction. Unlike the rows above, their readings are running 16-bit totals, so they go
    // through kdn_add_lost and are not simply added.
    const kdn_acc_row lost[] = {{KDN_TX_LOST_BASE + port - 1, KDN_STATS_TX_LOST},
                                {KDN_RX_LOST_BASE + port - 1, KDN_STATS_RX_LOST}};
    for (const kdn_acc_row &row : lost) {
        uint32_t value = 0;
        if (sw->read_global_counter(sw, row.source, &value) != 0)
            return fail();
        stats->counter[row.counter] = kdn_add_lost(stats->counter[row.counter], value);
        stats->valid |= 1ull << row.counter;
    }
    return sw->unlock(sw) != 0 ? -1 : 0;
}

// Any non-zero value of on sets the bit and 0 clears it; the other bits of the register are kept.
int kdn_bs_protection(kdn_device *sw, int port, int on)
{
    if (!kdn_valid_port(port))
        return -1;
    return kdn_modify(sw, kdn_port_base(port) + KDN_PORT_CTRL0, KDN_STORM_PROTECT, on ? KDN_STORM_PROTECT : 0);
}
