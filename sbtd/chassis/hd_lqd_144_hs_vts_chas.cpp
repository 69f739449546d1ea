// The 144-port high-speed cross-connect chassis (board id 621,
// hd_lqd_144_hs_vts_chas_modular_driver): the Vitesse 144-port chassis
// with a clock-and-data-recovery chip (CDR) on the backplane behind each of
// its 144 ports.  Every committed connection is tuned: the source port's
// CDR and the cross-point output level and input equalisation, by a
// configuration type or a record from the backplane configuration file or
// from the fixed tables here.  Also the CDR access behind the chassis
// FPGA's I2C channel switch, bypass and enable of a port's CDR, set-up,
// plug-in with the reading of the configuration, poll, and the "cdr" debug
// registers.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_144_vts_chas.h"
#include "sbtd/chassis/hd_lqd_bp_tuning.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/csl/csl.h"

#include <syslog.h>

#include <array>

namespace {

// ---- chassis FPGA (pout) ----
constexpr int32_t REG_SETUP_A = 3;         // := 1 at set-up
constexpr int32_t REG_CHANNEL = 4;         // I2C channel switch: 8-16 the CDR groups
constexpr int32_t REG_CDR_RESET_LINES = 10;  // 0 holds every CDR in reset
constexpr int32_t REG_CDR_RESET = 11;        // 0 reset, 1 released
constexpr int32_t REG_SETUP_C = 97;        // := 1 at set-up
constexpr uint32_t SETUP_VALUE = 1;
constexpr uint32_t CHANNEL_NONE = 0;
constexpr uint32_t CDR_LINES_RESET = 0x00, CDR_LINES_RELEASED = 0xFF;
constexpr uint32_t CDR_RESET = 0, CDR_RELEASED = 1;

// ---- cross-point (Vitesse pages) ----
constexpr uint8_t XP_PAGE_SETUP = 2;
constexpr uint8_t XP_SETUP_ADDR = 0x8B;
constexpr uint8_t XP_SETUP_DATA = 8;
constexpr uint8_t XP_PAGE_OUT_LEVEL = 4;
constexpr uint8_t XP_PAGE_IN_EQ = 6;
constexpr uint8_t XP_OUT_LEVEL_INIT = 2;
constexpr uint8_t XP_IN_EQ_INIT = 0x40;

// ---- CDRs ----
constexpr uint32_t SLOT_PORTS = MAX_ZBT_SLOT_PORTS;
// Channel and register share one address byte: each channel takes seven addresses in a row, so
// channel 0 starts at 0x80, channel 1 at 0x87 and channel 3 at 0x95.
constexpr uint32_t CDR_ADDR_BASE = 0x80;  // + 7 * channel + register
constexpr int CDR_TRIES = 4;
constexpr uint32_t CDR_I2C_BYTES = 2;     // high byte first
// One mask per register, used by write_cdr_reg when it compares the read-back with the value sent.
// A clear bit is left out of the comparison: for register 3, 0x00CF means that the whole high byte
// and bits 4 and 5 may read back as anything.
constexpr uint16_t cdr_writable[HS_CDR_REGS] = {0xFF03, 0x1FFC, 0x1F7F, 0x00CF, 0xFC00, 0xFFFF, 0x03FF};
// The upper half is the register's high byte, which goes out first: 0xE03A is sent as 0xE0, then
// 0x3A.
constexpr uint16_t CDR_INIT_REG1 = 0xE03A, CDR_INIT_REG2 = 0x0D00, CDR_INIT_REG6 = 0xA915;
constexpr uint32_t CDR_REG_EQ = 2;
constexpr uint32_t CDR_REG_LAST_INIT = 6;

// ---- cards (board ids) ----
constexpr int32_t CARD_10G_MR = 592;  // its CDRs are used, its connections looked up
constexpr int32_t CARD_8G_FC = 565;

// ---- configuration types ----
constexpr uint32_t TYPE_DEFAULT = 1;
constexpr uint32_t TYPE_8G_FC = 11;
constexpr uint32_t TYPE_OTHER_CARD = 12;
// Any other version takes the record path in hd_lqd_144_hs_vts_set_mapped_backplane.
constexpr int32_t FORMAT_DIGITS = 1;  // header.ver of the digit format

// Group (FPGA register 4), device and channel of system port s at s - 1.
using cdr_table = std::array<uint8_t, HS_CDR_PORTS>;
// The three tables are read with the same index and must stay aligned entry by entry. System port
// 1 uses index 0 of each: group 10, device 0x20, channel 1.
constexpr cdr_table cdr_group = {
    10, 10, 10, 10, 8,  8,  8,  8,  8,  8,  8,  8,  10, 10, 10, 10, 10, 10, 9,  9,  9,  9,  9,  9,  10, 9,  10, 10, 9,
    10, 11, 11, 11, 11, 11, 11, 10, 10, 8,  8,  8,  8,  8,  8,  8,  8,  11, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12,
    12, 12, 12, 12, 9,  9,  9,  9,  9,  9,  9,  9,  11, 11, 12, 12, 12, 12, 12, 12, 12, 12, 15, 15, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 15, 15, 15, 15, 15, 15, 15, 15, 16, 16, 15, 15, 15, 15, 15, 15, 16, 14,
    16, 14, 14, 14, 14, 16, 14, 16, 14, 14, 16, 14, 16, 14, 14, 14, 14, 16, 14, 16, 14, 14, 16, 16, 16, 16, 16, 16};
constexpr cdr_table cdr_device = {
    0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16,
    0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x20, 0x16, 0x20, 0x1e, 0x18, 0x1e, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16,
    0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e,
    0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x18, 0x16,
    0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e,
    0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x20, 0x1e,
    0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16, 0x18, 0x16,
    0x18, 0x1e, 0x18, 0x1e, 0x20, 0x1e, 0x20, 0x16, 0x20, 0x16, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e, 0x20, 0x1e};
constexpr cdr_table cdr_channel = {
    1, 2, 0, 3, 3, 0, 2, 1, 1, 2, 0, 3, 3, 0, 2, 1, 1, 2, 2, 0, 1, 1, 0, 2, 3, 3, 2, 0, 3, 1, 0, 3, 1, 2, 2, 1,
    0, 3, 3, 0, 2, 1, 1, 2, 0, 3, 0, 3, 1, 2, 2, 1, 3, 0, 0, 3, 1, 2, 2, 1, 3, 0, 3, 0, 2, 1, 1, 2, 0, 3, 3, 0,
    3, 0, 2, 1, 1, 2, 0, 3, 3, 0, 0, 3, 1, 2, 2, 1, 3, 0, 3, 0, 2, 1, 1, 2, 0, 3, 0, 3, 1, 2, 2, 1, 3, 0, 0, 3,
    2, 1, 1, 2, 0, 3, 2, 0, 3, 1, 0, 2, 1, 1, 2, 0, 3, 3, 0, 2, 1, 1, 3, 0, 2, 3, 1, 2, 0, 3, 3, 0, 2, 1, 1, 2};

// ---- the fixed tables ----

// The connections tuned when no flash record matches: source slot, port,
// destination slot, port and configuration type.
constexpr individual_config_ver1 hs_fixed_types[] = {
    {1, 9, 3, 4, 2},    {1, 9, 3, 6, 2},    {1, 9, 4, 22, 2},   {1, 10, 3, 22, 2},  {1, 10, 4, 16, 2},
    {1, 10, 4, 20, 2},  {1, 10, 4, 35, 2},  {1, 14, 4, 16, 2},  {1, 14, 4, 20, 2},  {1, 14, 4, 22, 2},
    {1, 17, 3, 6, 2},   {1, 17, 4, 16, 2},  {1, 17, 4, 29, 2},  {1, 25, 1, 12, 2},  {1, 25, 2, 13, 2},
    {1, 25, 2, 15, 2},  {1, 25, 2, 17, 2},  {1, 25, 4, 24, 2},  {1, 25, 4, 28, 2},  {1, 26, 4, 28, 2},
    {1, 28, 4, 2, 2},   {1, 28, 4, 28, 2},  {1, 31, 2, 13, 2},  {1, 31, 3, 7, 2},   {1, 31, 4, 2, 2},
    {1, 6, 4, 29, 2},   {2, 13, 3, 28, 2},  {2, 5, 3, 36, 2},   {2, 5, 3, 6, 2},    {2, 27, 1, 12, 2},
    {2, 27, 1, 14, 2},  {2, 27, 2, 13, 2},  {2, 27, 2, 15, 2},  {2, 27, 2, 17, 2},  {2, 27, 3, 11, 2},
    {2, 27, 3, 13, 2},  {2, 27, 3, 3, 2},   {2, 27, 3, 7, 2},   {2, 27, 3, 9, 2},   {2, 27, 4, 1, 2},
    {2, 27, 4, 2, 2},   {2, 27, 4, 21, 2},  {2, 27, 4, 28, 2},  {3, 11, 2, 20, 2},  {3, 11, 2, 22, 2},
    {3, 19, 1, 10, 2},  {3, 19, 1, 12, 2},  {3, 19, 1, 25, 2},  {3, 19, 2, 13, 2},  {3, 19, 2, 15, 2},
    {3, 19, 2, 17, 2},  {3, 19, 3, 7, 2},   {3, 2, 2, 35, 2},   {3, 2, 3, 28, 2},   {3, 25, 2, 13, 2},
    {3, 25, 3, 7, 2},   {4, 23, 3, 1, 2},   {4, 23, 3, 13, 2},  {4, 36, 1, 12, 2},  {1, 30, 2, 21, 3},
    {3, 33, 3, 27, 3},  {3, 33, 3, 29, 3},
};

// A record of levels and CDR registers 0-3, each as a 16-bit value.
struct hs_values {
    // The low byte of out_level and in_eq is the first data byte of the cross-point write and the
    // high byte is the second, so 0x0002 becomes data 2 and second byte 0.
    uint16_t out_level, in_eq, cdr[4];
};

// The braces fill individual_config by position, so the order here has to follow the order of its
// fields: the connection first, then each 16-bit value as high byte and low byte. For example,
// 0xE41A becomes 0xE4 followed by 0x1A.
constexpr individual_config hs_record(uint32_t in_slot, uint32_t in_port, uint32_t out_slot, uint32_t out_port,
                                      const hs_values &v)
{
    auto hi = [](uint16_t w) { return static_cast<uint32_t>(w >> 8); };
    auto lo = [](uint16_t w) { return static_cast<uint32_t>(w & 0xFF); };
    return {in_slot,    in_port,        out_slot,       out_port,       hi(v.out_level), lo(v.out_level),
            hi(v.in_eq), lo(v.in_eq),   hi(v.cdr[0]),   lo(v.cdr[0]),   hi(v.cdr[1]),    lo(v.cdr[1]),
            hi(v.cdr[2]), lo(v.cdr[2]), hi(v.cdr[3]),   lo(v.cdr[3])};
}

constexpr hs_values HS_TYPE2_VALUES = {0x0002, 0x0040, {0x01C1, 0xE41A, 0x1B0D, 0x0000}};
constexpr hs_values HS_TYPE3_VALUES = {0x0002, 0x0000, {0x01C1, 0xE01A, 0x0D00, 0x0000}};
// The zero slots and ports in this record and the next two are not a connection. hs_apply_record
// takes slots, ports and cross-point positions from the port_pair and uses just the levels and CDR
// bytes of the record.
constexpr individual_config hs_default_record = hs_record(0, 0, 0, 0, {0x0002, 0x0040, {0x01C1, 0xE01A, 0x0D00, 0}});
constexpr individual_config hs_other_card_record = hs_record(0, 0, 0, 0, {0x0002, 0x0040, {0x01C1, 0xE01E, 0x0D00, 0}});
constexpr individual_config hs_8g_fc_record = hs_record(0, 0, 0, 0, {0x0002, 0x0080, {0x01C1, 0xE01E, 0x0D00, 0}});

// The fixed record table: the connections of the fixed type table with the
// records of their type.
constexpr auto hs_fixed_records = [] {
    std::array<individual_config, std::size(hs_fixed_types)> t{};
    for (size_t i = 0; i < t.size(); i++) {
        const individual_config_ver1 &c = hs_fixed_types[i];
        // The type table holds only types 2 and 3, so whatever is not 2 gets the values of type 3.
        // A row with another type needs its own choice here.
        t[i] = hs_record(c.in_slot, c.in_port, c.out_slot, c.out_port,
                         c.config_type == 2 ? HS_TYPE2_VALUES : HS_TYPE3_VALUES);
    }
    return t;
}();

// The CDR settings of the configuration types: each byte of registers 1
// and 2 becomes (byte & keep) | set.
struct hs_cdr_byte {
    // Bits set in keep survive from the value read from the chip, and bits in set are then forced
    // to 1; a bit in neither is cleared. With keep 0x00 the old byte has no influence at all.
    uint8_t keep, set;
};
// Register 1's low byte is not a member because its rule, HS_CDR1_LOW, is shared by every type.
struct hs_cdr_tuning {
    hs_cdr_byte reg1_high, reg2_low, reg2_high;
};
// Bits 0 to 2 and 5 pass through from the chip, bits 3 and 4 are set, and bits 6 and 7 are
// cleared. The set-up value 0x3A stays the same: 0x3A & 0x27 is 0x22, and 0x22 | 0x18 is 0x3A.
constexpr hs_cdr_byte HS_CDR1_LOW = {0x27, 0x18};  // register 1's low byte, every type
// Applied to the set-up values 0xE03A and 0x0D00, these settings give the same values back. They
// also undo types 2 and 10: a register 2 of 0x1B0D from type 2 returns to 0x0D00, and a high byte
// 0xE4 in register 1 returns to 0xE0.
constexpr hs_cdr_tuning hs_cdr_common = {{0xE0, 0x00}, {0x80, 0x00}, {0xE0, 0x0D}};
constexpr hs_cdr_tuning hs_cdr_type2 = {{0xE0, 0x04}, {0x00, 0x0D}, {0x00, 0x1B}};
constexpr hs_cdr_tuning hs_cdr_type10 = {{0xE0, 0x07}, {0x00, 0x0E}, {0xE0, 0x18}};
constexpr struct {
    uint32_t type;
    const hs_cdr_tuning *tuning;
} hs_cdr_types[] = {
    {1, &hs_cdr_common}, {3, &hs_cdr_common},  {4, &hs_cdr_common},   {5, &hs_cdr_common},
    {6, &hs_cdr_common}, {7, &hs_cdr_common},  {11, &hs_cdr_common},  {12, &hs_cdr_common},
    {2, &hs_cdr_type2},  {10, &hs_cdr_type10},
};

// The CDR settings of a type, or none (8, 9 and unknown types).
const hs_cdr_tuning *hs_cdr_tuning_of(uint32_t type)
{
    for (const auto &t : hs_cdr_types)
        if (t.type == type)
            return t.tuning;
    // The caller takes null as "leave this CDR alone" and makes no access to the chip.
    return nullptr;
}

// Cross-point levels of a configuration type.
struct hs_levels {
    // The two out bytes go to page 4 of the connection's output position, and in_value goes to
    // page 6 of its input position.
    uint32_t type;
    uint8_t out_data, out_second, in_value;
};
// This lists the same ten types as hs_cdr_types. A type missing from both, such as 8 or 9, changes
// neither the CDR nor the cross-point; a new type has to be added to both tables.
constexpr hs_levels hs_type_levels[] = {
    {1, 2, 0, 0x40},  {2, 2, 0, 0x40}, {12, 2, 0, 0x40}, {3, 2, 0, 0x00}, {4, 0, 0, 0x40},
    {5, 0, 0, 0x00},  {6, 0, 1, 0x40}, {10, 0, 1, 0x40}, {7, 0, 1, 0x00}, {11, 2, 0, 0x80},
};

// ---- CDR access ----

// Where the CDR of a port sits.
struct hs_cdr_at {
    uint32_t system_port;
    uint8_t group, device, channel;
};

// The CDR of a port, or false (logged) for a slot, port or register
// outside the chassis: they come from stored settings and RPC requests.
bool hs_cdr_locate(element *e, int32_t slot, int32_t port, uint32_t reg, hs_cdr_at *at)
{
    const uint32_t io_slots = to_chassis(e)->ch_info.num_of_io_slots;
    // The signed values are tested against 1 before the casts, so a negative slot or port is
    // refused instead of turning into a large unsigned number. The register limit matters because
    // the address one past a channel's last register belongs to the next channel.
    if (slot < 1 || static_cast<uint32_t>(slot) > io_slots || port < 1 || static_cast<uint32_t>(port) > SLOT_PORTS ||
        reg >= HS_CDR_REGS) {
        sbmlog(LOG_DEBUG, nullptr, "%s: no CDR register %u at port 1.%d.%d\n", e->loc.text, static_cast<unsigned>(reg),
               static_cast<int>(slot), static_cast<int>(port));
        return false;
    }
    // Slots and ports count from 1, so slot 1 port 1 is system port 1. With 36 ports to a slot,
    // slot 2 port 1 is system port 37.
    const uint32_t s = static_cast<uint32_t>(slot - 1) * SLOT_PORTS + static_cast<uint32_t>(port);
    // The lookup tables end at HS_CDR_PORTS. A slot count that gives more system ports than that
    // passes the first test and is stopped here, before the tables are indexed.
    if (s > HS_CDR_PORTS) {
        sbmlog(LOG_DEBUG, nullptr, "%s: system port %u has no CDR\n", e->loc.text, static_cast<unsigned>(s));
        return false;
    }
    *at = {s, cdr_group[s - 1], cdr_device[s - 1], cdr_channel[s - 1]};
    return true;
}

// The cast to a byte cannot overflow for the table's channels 0 to 3: channel 3, register 6 gives
// 0x80 + 21 + 6 = 0x9B. The register must already have passed hs_cdr_locate.
uint8_t hs_cdr_addr(const hs_cdr_at &at, uint32_t reg)
{
    return static_cast<uint8_t>(CDR_ADDR_BASE + HS_CDR_REGS * at.channel + reg);
}

// The flush follows directly, so that the switch is set before the I2C transfer that depends on
// it. Callers return the switch to CHANNEL_NONE when they are done.
void hs_select(element *e, uint32_t channel)
{
    setReg(e->pout, REG_CHANNEL, channel);
    generic_reg_flush(e);
}

// A flush after each write keeps successive writes separate and in order, which the reset
// sequences need: a 0 and a later 1 to the same register must both go out.
void hs_write_flush(element *e, int32_t reg, uint32_t value)
{
    setReg(e->pout, reg, value);
    generic_reg_flush(e);
}

// One two-byte transfer with the CDR device (the group already selected):
// the bytes moved, or -1.
int hs_cdr_xfer(element *e, const hs_cdr_at &at, uint8_t addr, uint8_t *bytes, bool write)
{
    if (!con_elem_is_already_open(e, CON_ID_FLUSH) && con_open(e, CON_ID_FLUSH) != 0)
        return -1;
    i2c_cmd c = {write ? I2C_F_WRITE : 0, at.device, addr, CDR_I2C_BYTES, TARGET_BACKPLANE, bytes};
    // The count is passed on as it comes. Both callers accept nothing but CDR_I2C_BYTES, so a
    // transfer of one byte counts as a failed try just like -1.
    int moved = generic_i2c(e, &c);
    con_close();
    return moved;
}

// ---- tuning ----

void hs_set_levels(element *e, const port_pair *pp, uint32_t type)
{
    // A type without a row leaves both cross-point registers as they are. The output level is
    // written at out_xp and the equalisation at in_xp, so one connection touches two different
    // positions.
    for (const hs_levels &l : hs_type_levels)
        if (l.type == type) {
            vts_vsc3x40_write_reg(e, static_cast<uint8_t>(pp->out_xp), XP_PAGE_OUT_LEVEL, l.out_data, l.out_second);
            vts_vsc3x40_write_reg(e, static_cast<uint8_t>(pp->in_xp), XP_PAGE_IN_EQ, l.in_value, 0);
            return;
        }
}

void hs_apply_record(element *e, const port_pair *pp, const individual_config &r)
{
    // The CDR belongs to the source port, so it is addressed by in_slot and in_port. Its result is
    // not checked, and the levels below are written even when a CDR register could not be set.
    hd_lqd_144_hs_vts_set_cdr_from_record(e, static_cast<int32_t>(pp->in_slot), static_cast<int32_t>(pp->in_port),
                                          &r);
    vts_vsc3x40_write_reg(e, static_cast<uint8_t>(pp->out_xp), XP_PAGE_OUT_LEVEL,
                          static_cast<uint8_t>(r.xp_reg_400_lsb), static_cast<uint8_t>(r.xp_reg_400_msb));
    vts_vsc3x40_write_reg(e, static_cast<uint8_t>(pp->in_xp), XP_PAGE_IN_EQ, static_cast<uint8_t>(r.xp_reg_600_lsb),
                          static_cast<uint8_t>(r.xp_reg_600_msb));
}

bool hs_has_source(const port_pair *pp)
{
    // A zero in any of the three means there is no source to tune, as when a connection has been
    // taken away.
    return pp->in_card && pp->in_slot && pp->in_port;
}

// The configuration type of a connection in the digit format.
uint32_t hs_digit_type(const port_pair *pp)
{
    // Only card 592 has its connections looked up. For the others the card alone decides: 565
    // gives type 11, and any other card gives type 12.
    if (static_cast<int32_t>(pp->in_card) != CARD_10G_MR)
        return static_cast<int32_t>(pp->in_card) == CARD_8G_FC ? TYPE_8G_FC : TYPE_OTHER_CARD;
    const bp_config_set &set = hd_lqd_hs_bp_config;
    const int in_slot = static_cast<int>(pp->in_slot), in_port = static_cast<int>(pp->in_port);
    const individual_config_ver1 *row = nullptr;
    if (!set.rows_loaded)
        sbmlog(LOG_DEBUG, nullptr, "Can't build config type list\n");
    else
        row = bp_config_find_row(set.rows, pp->in_slot, pp->in_port, pp->out_slot, pp->out_port);
    // A missing row and unloaded rows both end as the default type, which sends the search on to
    // the fixed table.
    uint32_t type = row ? row->config_type : TYPE_DEFAULT;
    sbmlog(LOG_DEBUG, nullptr, "(1)LOC:%d.%d, config_type=%d\n", in_slot, in_port, static_cast<int>(type));
    // A flash row of the default type does not override the fixed table.
    if (type != TYPE_DEFAULT)
        return type;
    // Same search as for the flash rows, now over the table in this file. The connection 1.9 to
    // 3.4 finds {1, 9, 3, 4, 2} and gets type 2; a connection without a row gets type 1.
    const individual_config_ver1 *fixed =
        bp_config_find_row(hs_fixed_types, pp->in_slot, pp->in_port, pp->out_slot, pp->out_port);
    type = fixed ? fixed->config_type : TYPE_DEFAULT;
    sbmlog(LOG_DEBUG, nullptr, "(2)LOC:%d.%d, config_type=%d\n", in_slot, in_port, static_cast<int>(type));
    return type;
}

// The record of a connection in the record format.
const individual_config &hs_record_of(const port_pair *pp)
{
    // The result is a reference, either to a constant record here or into the loaded table. In the
    // second case it is good only while that table stays loaded, so callers should use it at once
    // and not keep it.
    if (static_cast<int32_t>(pp->in_card) != CARD_10G_MR)
        return static_cast<int32_t>(pp->in_card) == CARD_8G_FC ? hs_8g_fc_record : hs_other_card_record;
    const bp_config_set &set = hd_lqd_hs_bp_config;
    const int in_slot = static_cast<int>(pp->in_slot), in_port = static_cast<int>(pp->in_port);
    const individual_config *r = nullptr;
    if (!set.table.loaded)
        sbmlog(LOG_DEBUG, nullptr, "Can't build bp config list\n");
    else
        r = bp_config_find_record(set.table.records, pp->in_slot, pp->in_port, pp->out_slot, pp->out_port);
    // Any flash record for the connection wins, whatever its values. This differs from the digit
    // format, where a flash row of the default type still gives way to the fixed table.
    if (r) {
        sbmlog(LOG_DEBUG, nullptr, "(1)LOC:%d.%d, special config found in flash\n", in_slot, in_port);
        return *r;
    }
    r = bp_config_find_record(hs_fixed_records, pp->in_slot, pp->in_port, pp->out_slot, pp->out_port);
    sbmlog(LOG_DEBUG, nullptr, "(2)LOC:%d.%d, config found in fixed list\n", in_slot, in_port);
    // A connection in neither table gets the default record, so the caller has something to write
    // in every case.
    return r ? *r : hs_default_record;
}

// ---- debug ----

// The slot and port of a debug system port, or false with the range text.
bool hs_debug_port(element *e, uint32_t system_port, int32_t *slot, int32_t *port)
{
    // This is the reverse of the numbering in hs_cdr_locate. The multiplication by the slot count
    // bounds the system port to the slots of this chassis.
    const uint32_t io_slots = to_chassis(e)->ch_info.num_of_io_slots;
    if (system_port < 1 || system_port > SLOT_PORTS * io_slots) {
        sbmlog(LOG_DEBUG, nullptr, "system port num is out of range: %d\n", static_cast<int>(system_port));
        return false;
    }
    // Subtracting 1 first keeps the last port of a slot in that slot. With 36 ports to a slot,
    // system port 36 gives 35 / 36 + 1 = slot 1, and system port 37 gives slot 2, port 37 - 36 =
    // 1.
    const uint32_t s = (system_port - 1) / SLOT_PORTS + 1;
    if (s < 1 || s > io_slots) {
        sbmlog(LOG_DEBUG, nullptr, "slot num is out of range: %d\n", static_cast<int>(s));
        return false;
    }
    const uint32_t p = system_port - (s - 1) * SLOT_PORTS;
    if (p < 1 || p > SLOT_PORTS) {
        sbmlog(LOG_DEBUG, nullptr, "port num is out of range: %d\n", static_cast<int>(p));
        return false;
    }
    *slot = static_cast<int32_t>(s);
    *port = static_cast<int32_t>(p);
    return true;
}

void hs_release_cdrs(element *e)
{
    // Both registers have to be set to end a reset, as the debug reset in
    // hd_lqd_144_hs_vts_chas_set_reg clears both. The order is the same there: the lines first,
    // then the reset register.
    hs_write_flush(e, REG_CDR_RESET_LINES, CDR_LINES_RELEASED);
    hs_write_flush(e, REG_CDR_RESET, CDR_RELEASED);
}

}  // namespace

// ---- CDR access ---------------------------------------------------------------------------

int read_cdr_reg(element *e, int32_t slot, int32_t port, uint32_t reg, uint8_t *low, uint8_t *high)
{
    // REG_CDR_RESET is register 11, so the test also covers the channel switch at register 4,
    // which every access below writes.
    SB_ASSERT_TEXT(e->pout && e->pout->nregs > REG_CDR_RESET, "elem->pout");
    hs_cdr_at at;
    if (!hs_cdr_locate(e, slot, port, reg, &at))
        return -1;
    const uint8_t addr = hs_cdr_addr(at, reg);
    hs_select(e, at.group);
    int rc = -1;
    // Up to CDR_TRIES transfers are made with the group selected once for all of them. *low and
    // *high are set only by a complete transfer, so on failure the caller's values are unchanged.
    for (int attempt = 1; attempt <= CDR_TRIES; attempt++) {
        uint8_t b[CDR_I2C_BYTES] = {0, 0};
        if (hs_cdr_xfer(e, at, addr, b, false) == static_cast<int>(CDR_I2C_BYTES)) {
            *high = b[0];
            *low = b[1];
            rc = 0;
            break;
        }
        sbmlog(LOG_DEBUG, nullptr,
               "Can't read from cdr address: %x, group:%x, devid:%x, channel:%x, port:1.%d.%d [%d], try num:%d\n",
               addr, at.group, at.device, at.channel, static_cast<int>(slot), static_cast<int>(port),
               static_cast<int>(at.system_port), attempt);
    }
    if (rc != 0)
        sbmlog(LOG_DEBUG, nullptr,
               "Failed to read from cdr reg:%x, group:%x, devid:%x , channel:%x, port:1.%d.%d [%d], after %d tries\n",
               addr, at.group, at.device, at.channel, static_cast<int>(slot), static_cast<int>(port),
               static_cast<int>(at.system_port), CDR_TRIES);
    // The switch is closed after success and after failure alike. A caller that goes on with the
    // same CDR, as write_cdr_reg does, has to select the group again.
    hs_select(e, CHANNEL_NONE);
    return rc;
}

// Each try writes the register, reads it back through read_cdr_reg and compares the bits of the
// register's mask. The result is 0 only when a read-back agreed; after CDR_TRIES failed tries it
// is -1, and the register may then hold the old or the new value.
int write_cdr_reg(element *e, int32_t slot, int32_t port, uint32_t reg, uint8_t low, uint8_t high)
{
    SB_ASSERT_TEXT(e->pout && e->pout->nregs > REG_CDR_RESET, "elem->pout");
    hs_cdr_at at;
    if (!hs_cdr_locate(e, slot, port, reg, &at))
        return -1;
    const uint8_t addr = hs_cdr_addr(at, reg);
    const uint32_t wanted = static_cast<uint32_t>(high) << 8 | low;
    const uint32_t mask = cdr_writable[reg];
    const int s = static_cast<int>(at.system_port);
    int rc = -1;
    for (int attempt = 1; attempt <= CDR_TRIES && rc != 0; attempt++) {
        // The read-back of a try leaves the switch at none: select the group
        // for every try.
        hs_select(e, at.group);
        uint8_t b[CDR_I2C_BYTES] = {high, low};
        if (hs_cdr_xfer(e, at, addr, b, true) != static_cast<int>(CDR_I2C_BYTES)) {
            sbmlog(LOG_DEBUG, nullptr,
                   "Can't write:%x:%x to cdr address: %x, group:%x, devid:%x, channel:%x, port:1.%d.%d [%d], "
                   "try num:%d\n",
                   high, low, addr, at.group, at.device, at.channel, static_cast<int>(slot), static_cast<int>(port), s,
                   attempt);
            continue;
        }
        uint8_t got_low = 0, got_high = 0;
        // The read has its own tries, so one call can make up to 4 writes and 16 reads on a CDR
        // that takes writes but does not answer reads. A failed read repeats the write too.
        if (read_cdr_reg(e, slot, port, reg, &got_low, &got_high) != 0)
            continue;
        const uint32_t got = static_cast<uint32_t>(got_high) << 8 | got_low;
        // Exclusive-or leaves the differing bits and the mask drops those that do not count. For
        // register 6, 0xA915 written and 0x0115 read back differ by 0xA800; under the mask 0x03FF
        // that is 0, so the write is accepted.
        if (((got ^ wanted) & mask) != 0) {
            sbmlog(LOG_DEBUG, nullptr,
                   "Wrong value found Actual:%x, Desired:%x in cdr address:%x, group:%x, devid:%x, channel:%x, "
                   "port:1.%d.%d [%d], try num:%d\n",
                   static_cast<unsigned>(got), static_cast<unsigned>(wanted), addr, at.group, at.device, at.channel,
                   static_cast<int>(slot), static_cast<int>(port), s, attempt);
            continue;
        }
        rc = 0;
    }
    if (rc != 0)
        sbmlog(LOG_DEBUG, nullptr,
               "Failed to write to cdr reg:%x, group:%x, devid:%x channel:%x, port:1.%d.%d [%d], after %d tries\n",
               addr, at.group, at.device, at.channel, static_cast<int>(slot), static_cast<int>(port), s, CDR_TRIES);
    // After a read-back the switch is closed already, but when the last transfer failed the group
    // is still selected and has to be closed here.
    hs_select(e, CHANNEL_NONE);
    return rc;
}

// Full values are written without reading first, so the live bypass and disable bits of register 1
// are replaced by those in 0xE03A. The result of each write is dropped: a CDR that does not answer
// is logged by write_cdr_reg and the loop goes on with the next.
int hd_lqd_144_hs_vts_init_cdrs(element *e)
{
    const uint32_t io_slots = to_chassis(e)->ch_info.num_of_io_slots;
    constexpr struct {
        uint32_t reg;
        uint16_t value;
    } init[] = {{HS_CDR_REG_CONTROL, CDR_INIT_REG1}, {CDR_REG_EQ, CDR_INIT_REG2}, {CDR_REG_LAST_INIT, CDR_INIT_REG6}};
    for (int32_t slot = 1; slot <= static_cast<int32_t>(io_slots); slot++)
        for (int32_t port = 1; port <= static_cast<int32_t>(SLOT_PORTS); port++)
            for (const auto &i : init)
                write_cdr_reg(e, slot, port, i.reg, static_cast<uint8_t>(i.value & 0xFF),
                              static_cast<uint8_t>(i.value >> 8));
    return 0;
}

// Registers 1 and 2 are read, changed by the keep and set bits of the type, and written back. Type
// 10 on the set-up values turns 0xE03A into 0xE73A and 0x0D00 into 0x180E. The return value is 0
// even when an access failed.
int hd_lqd_144_hs_vts_set_cdr_config_type(element *e, int32_t slot, int32_t port, uint32_t type)
{
    const hs_cdr_tuning *t = hs_cdr_tuning_of(type);
    if (!t)
        return 0;
    auto tune = [](uint8_t v, const hs_cdr_byte &b) { return static_cast<uint8_t>((v & b.keep) | b.set); };
    const struct {
        uint32_t reg;
        const hs_cdr_byte &low, &high;
    } regs[] = {{HS_CDR_REG_CONTROL, HS_CDR1_LOW, t->reg1_high}, {CDR_REG_EQ, t->reg2_low, t->reg2_high}};
    for (const auto &r : regs) {
        uint8_t low = 0, high = 0;
        // Without a good read there is nothing to apply the keep bits to, so the register is left
        // alone; writing from zeros would clear the bits that should survive.
        if (read_cdr_reg(e, slot, port, r.reg, &low, &high) == 0)
            write_cdr_reg(e, slot, port, r.reg, tune(low, r.low), tune(high, r.high));
    }
    return 0;
}

int hd_lqd_144_hs_vts_set_cdr_from_record(element *e, int32_t slot, int32_t port, const individual_config *record)
{
    // The tables stay constant: the live bypass and disable bits go into a copy.
    individual_config r = *record;
    uint8_t low = 0, high = 0;
    // The record's own bypass bit is cleared and the bit from the chip put in its place, so that
    // tuning a connection does not undo hd_lqd_144_hs_vts_bypass_bp_cdr. If the read fails, the
    // record's bit goes out as it stands.
    if (read_cdr_reg(e, slot, port, HS_CDR_REG_CONTROL, &low, &high) == 0)
        r.cdr_reg_1_lsb = (r.cdr_reg_1_lsb & ~uint32_t{HS_CDR_BYPASS_BIT}) | (low & HS_CDR_BYPASS_BIT);
    // The disable bit has its own read, so a failure of one read costs only that one bit.
    if (read_cdr_reg(e, slot, port, HS_CDR_REG_CONTROL, &low, &high) == 0)
        r.cdr_reg_1_lsb = (r.cdr_reg_1_lsb & ~uint32_t{HS_CDR_DISABLE_BIT}) | (low & HS_CDR_DISABLE_BIT);
    // The row number is the register number and each row is low byte, then high byte, in the
    // argument order of write_cdr_reg. Registers 4 to 6 are not part of a record and keep their
    // values.
    const uint32_t regs[][2] = {{r.cdr_reg_0_lsb, r.cdr_reg_0_msb},
                                {r.cdr_reg_1_lsb, r.cdr_reg_1_msb},
                                {r.cdr_reg_2_lsb, r.cdr_reg_2_msb},
                                {r.cdr_reg_3_lsb, r.cdr_reg_3_msb}};
    for (uint32_t n = 0; n < std::size(regs); n++)
        write_cdr_reg(e, slot, port, n, static_cast<uint8_t>(regs[n][0]), static_cast<uint8_t>(regs[n][1]));
    return 0;
}

// The values go to the debug log and not to the caller. A count of 0 reads nothing and returns 0.
int hd_lqd_144_hs_vts_dump_cdr_regs(element *e, int32_t slot, int32_t port, uint32_t first, uint32_t count)
{
    if (count < 1)
        return 0;
    const int s = (slot - 1) * static_cast<int>(SLOT_PORTS) + port;
    int rc = 0;
    uint32_t done = 0;
    // The loop ends at the channel's last register, because the next address is another channel's.
    // With first 5 and count 3, registers 5 and 6 are logged, then the range message follows and
    // the result is -1.
    for (uint32_t reg = first; reg < HS_CDR_REGS; reg++) {
        uint8_t low = 0, high = 0;
        rc = read_cdr_reg(e, slot, port, reg, &low, &high);
        if (rc == 0)
            sbmlog(LOG_DEBUG, nullptr, "Port:1.%d.%d [%d], Reg:%x, Data:%x\n", static_cast<int>(slot),
                   static_cast<int>(port), s, static_cast<unsigned>(reg), static_cast<unsigned>(high << 8 | low));
        // The result is that of the last register read; a failure before it appears only in the
        // log.
        if (++done == count)
            return rc;
    }
    sbmlog(LOG_DEBUG, nullptr, "CDR Reg Num:%x, is out of range or belongs to another port\n",
           static_cast<unsigned>(first > HS_CDR_REGS ? first : HS_CDR_REGS));
    return -1;
}

// ---- ch_info operations ------------------------------------------------------------------------

int hd_lqd_144_hs_vts_chassis_set_xp_input_level(element *, uint32_t, int32_t, int)
{
    // Accepts the request without touching the chip, and the output level setter below does the
    // same. On this chassis both levels are written with the connection, in
    // hd_lqd_144_hs_vts_set_mapped_backplane.
    return 0;
}

int hd_lqd_144_hs_vts_chassis_set_xp_output_level(element *, uint32_t, int32_t, int)
{
    return 0;
}

// Retunes the backplane for one connection: the former source's CDR goes back to default settings,
// then the new source gets its CDR settings and cross-point levels. The version in the
// configuration header decides whether types or whole records are used. It returns 0 in every
// case; failures show only in the log.
int hd_lqd_144_hs_vts_set_mapped_backplane(element *e, port_pair *pp)
{
    const bool former = pp->prev_in_slot && pp->prev_in_port;
    const int32_t prev_slot = static_cast<int32_t>(pp->prev_in_slot), prev_port = static_cast<int32_t>(pp->prev_in_port);
    const int32_t in_slot = static_cast<int32_t>(pp->in_slot), in_port = static_cast<int32_t>(pp->in_port);
    // This call comes before the version test, so the format is chosen from the set as the call
    // leaves it.
    bp_config_reading(&hd_lqd_hs_bp_config, pp);
    if (hd_lqd_hs_bp_config.header.ver == FORMAT_DIGITS) {
        // The former source is reset before the new one is tuned. If both are the same port, the
        // new settings are written last and stay; the other order would leave that port at the
        // default.
        if (former)
            hd_lqd_144_hs_vts_set_cdr_config_type(e, prev_slot, prev_port, TYPE_DEFAULT);
        // With no new source, resetting the former CDR is all there is to do, and the cross-point
        // levels stay as they were.
        if (!hs_has_source(pp))
            return 0;
        const uint32_t type = hs_digit_type(pp);
        hd_lqd_144_hs_vts_set_cdr_config_type(e, in_slot, in_port, type);
        hs_set_levels(e, pp, type);
        return 0;
    }
    if (former)
        hd_lqd_144_hs_vts_set_cdr_from_record(e, prev_slot, prev_port, &hs_default_record);
    if (!hs_has_source(pp))
        return 0;
    hs_apply_record(e, pp, hs_record_of(pp));
    return 0;
}

// The chip's bit means disabled, so it is inverted: a set bit gives 0. *value is left unchanged
// for any operation but GET_OP_OPER and after a failed read, both of which still return 0, so the
// caller should set it beforehand.
int hd_lqd_144_hs_vts_bp_cdr_get_enable(element *e, int32_t slot, int32_t port, int32_t *value, int get_op)
{
    if (get_op != GET_OP_OPER)
        return 0;
    uint8_t low = 0, high = 0;
    if (read_cdr_reg(e, slot, port, HS_CDR_REG_CONTROL, &low, &high) == 0)
        *value = (low & HS_CDR_DISABLE_BIT) ? 0 : 1;
    return 0;
}

int hd_lqd_144_hs_vts_bp_cdr_set_enable(element *e, int32_t slot, int32_t port, int32_t value, int set_op)
{
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t low = 0, high = 0;
    // A failed read ends the request without a write, since writing the register needs its other
    // 15 bits.
    if (read_cdr_reg(e, slot, port, HS_CDR_REG_CONTROL, &low, &high) != 0)
        return 0;
    // Enabling clears the disable bit. Any value other than 1 disables the CDR.
    low = value == 1 ? static_cast<uint8_t>(low & ~HS_CDR_DISABLE_BIT) : static_cast<uint8_t>(low | HS_CDR_DISABLE_BIT);
    write_cdr_reg(e, slot, port, HS_CDR_REG_CONTROL, low, high);
    return 0;
}

int hd_lqd_144_hs_vts_bypass_bp_cdr(element *e, int32_t slot, int32_t port, int32_t value, int set_op)
{
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t low = 0, high = 0;
    if (read_cdr_reg(e, slot, port, HS_CDR_REG_CONTROL, &low, &high) != 0)
        return 0;
    // Here the bit has the same sense as the request: 1 sets bypass and any other value clears it.
    // The disable bit is written back as read.
    low = value == 1 ? static_cast<uint8_t>(low | HS_CDR_BYPASS_BIT) : static_cast<uint8_t>(low & ~HS_CDR_BYPASS_BIT);
    write_cdr_reg(e, slot, port, HS_CDR_REG_CONTROL, low, high);
    return 0;
}

int hd_lqd_144_hs_vts_set_bp_cdr_state(element *e, int32_t slot, int32_t port, int32_t board_id, int set_op)
{
    // Board 592 gives bypass 0 and any other board id gives bypass 1. set_op is handed on, so
    // nothing reaches the chip before the commit.
    SB_ASSERT_TEXT(e->type == ELEMENT_CHASSIS, "elem->type==ELEMENT_CHASSIS");
    // Only the 10G multi-rate card uses the backplane CDRs.
    hd_lqd_144_hs_vts_bypass_bp_cdr(e, slot, port, board_id != CARD_10G_MR ? 1 : 0, set_op);
    return 0;
}

// ---- chassis operations ----------------------------------------------------------------------

int hd_lqd_144_hs_vts_chas_plugin(element *e)
{
    hd_lqd_chassis_modular_plugin(e);
    // Without a loader no configuration is asked for. The request comes first and the poll
    // directly after it, once the common plug-in work is done.
    if (e->loader) {
        bp_config_ask(e, &hd_lqd_hs_bp_config);
        bp_config_poll(e);
    }
    return 0;
}

int hd_lqd_144_hs_vts_chas_plugout(element *e)
{
    // The set is a single global shared by the lookups above, so it is freed when the chassis goes
    // and plug-in has to ask for it again.
    bp_config_set_free(&hd_lqd_hs_bp_config);
    return default_chassis_plugout(e);
}

int hd_lqd_144_hs_vts_chas_poll(element *e)
{
    // A chassis that kept its configuration across a restart of the daemon
    // was not set up: its backplane configuration is read once more.
    if (e->poll_count == 1 && !FirstPollThrough() && e->loader) {
        // Starting from 0 means that a get_mark which sets nothing leads to no new reading.
        int mark = 0;
        e->ops->get_mark(e, &mark);
        if (mark & 1) {
            sbmlog(LOG_DEBUG, nullptr, "%s: reading xfl bp config\n", e->loc.text);
            bp_config_ask(e, &hd_lqd_hs_bp_config);
        }
    }
    return hd_lqd_144_vts_chas_poll(e);
}

// The order matters: the FPGA registers and the cross-point page are set first, then the CDRs
// leave reset, and only then are their registers written. The cross-point levels come last.
// Results of the single steps are not checked.
int hd_lqd_144_hs_vts_chas_hardware_setup(element *e)
{
    hs_write_flush(e, REG_SETUP_A, SETUP_VALUE);
    hs_write_flush(e, REG_SETUP_C, SETUP_VALUE);
    vts_vsc3x40_write_reg(e, XP_SETUP_ADDR, XP_PAGE_SETUP, XP_SETUP_DATA, 0);
    hs_release_cdrs(e);
    hd_lqd_144_hs_vts_init_cdrs(e);
    const uint32_t positions = SLOT_PORTS * to_chassis(e)->ch_info.num_of_io_slots;
    // Positions count from 0, unlike ports. The cast to a byte holds for 144 positions and for at
    // most 256. The values written, 2 and 0x40, are those of type 1, so an untouched position
    // already has the default levels.
    for (uint32_t n = 0; n < positions; n++) {
        vts_vsc3x40_write_reg(e, static_cast<uint8_t>(n), XP_PAGE_OUT_LEVEL, XP_OUT_LEVEL_INIT, 0);
        vts_vsc3x40_write_reg(e, static_cast<uint8_t>(n), XP_PAGE_IN_EQ, XP_IN_EQ_INIT, 0);
    }
    return 0;
}

int hd_lqd_144_hs_vts_chas_set_reg(element *e, reg_request *r)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_CHASSIS, "elem->type==ELEMENT_CHASSIS");
    if (r->bank != REG_TYPE_CDR)
        return hd_lqd_chassis_set_reg(e, r);
    if (r->dev == HS_CDR_DEBUG_ALL) {
        // This branch only pulses the reset: both registers go to 0 and are then released. It does
        // not write the set-up values again; that takes a separate HS_CDR_DEBUG_CONFIGURE request.
        hs_write_flush(e, REG_CDR_RESET_LINES, CDR_LINES_RESET);
        hs_write_flush(e, REG_CDR_RESET, CDR_RESET);
        sbmlog(LOG_DEBUG, nullptr, "LOC:%s, Reset all CDRs is done\n", e->loc.text);
        hs_release_cdrs(e);
        sbmlog(LOG_DEBUG, nullptr, "LOC:%s, Un-Reset all CDRs is done\n", e->loc.text);
        return 0;
    }
    if (r->dev == HS_CDR_DEBUG_CONFIGURE) {
        hd_lqd_144_hs_vts_init_cdrs(e);
        sbmlog(LOG_DEBUG, nullptr, "LOC:%s, Configure all CDRs is done\n", e->loc.text);
        return 0;
    }
    int32_t slot = 0, port = 0;
    // The two special device numbers are handled above, so what is left is read as a system port
    // counted from 1.
    if (!hs_debug_port(e, r->dev, &slot, &port))
        return -1;
    // The low 16 bits of the value are used, split into low and high byte, and higher bits are
    // dropped: 0x1E03A writes 0xE03A.
    int rc = write_cdr_reg(e, slot, port, r->reg, static_cast<uint8_t>(r->value & 0xFF),
                           static_cast<uint8_t>((r->value >> 8) & 0xFF));
    if (rc == 0)
        sbmlog(LOG_DEBUG, nullptr, "Writing %x to Reg:%x in Port:1.%d.%d [%d], OK\n", static_cast<unsigned>(r->value),
               static_cast<unsigned>(r->reg), static_cast<int>(slot), static_cast<int>(port),
               static_cast<int>(r->dev));
    return rc;
}

int hd_lqd_144_hs_vts_chas_get_reg(element *e, reg_request *r)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_CHASSIS, "elem->type==ELEMENT_CHASSIS");
    // For the CDR bank, r->reg is the first register and r->value the number of registers to dump.
    // The request is not filled in; the values appear in the debug log.
    if (r->bank != REG_TYPE_CDR)
        return hd_lqd_chassis_get_reg(e, r);
    if (r->dev == HS_CDR_DEBUG_ALL) {
        const uint32_t io_slots = to_chassis(e)->ch_info.num_of_io_slots;
        // The results of the single dumps are dropped, so a port that cannot be read does not stop
        // the others and the request still returns 0.
        for (int32_t slot = 1; slot <= static_cast<int32_t>(io_slots); slot++)
            for (int32_t port = 1; port <= static_cast<int32_t>(SLOT_PORTS); port++)
                hd_lqd_144_hs_vts_dump_cdr_regs(e, slot, port, r->reg, r->value);
        return 0;
    }
    int32_t slot = 0, port = 0;
    if (!hs_debug_port(e, r->dev, &slot, &port))
        return -1;
    return hd_lqd_144_hs_vts_dump_cdr_regs(e, slot, port, r->reg, r->value);
}

int hd_lqd_144_hs_vts_chas_get_bp_config(element *)
{
    get_pb_config(&hd_lqd_hs_bp_config.header, &hd_lqd_hs_bp_config.table, 1);
    return 0;
}

// ---- tables and the driver record ----------------------------------------------------------------

const ElementOps hd_lqd_144_hs_vts_chas_elem_ops = [] {
    // The table is built in layers, each overwriting the one before: the defaults, the operations
    // common to the hd_lqd chassis, then those of this file. Assignments placed before the fill
    // call could be overwritten by it.
    ElementOps ops = default_sbt_chassis_elem_ops;
    hd_lqd_chassis_fill_elem_ops(&ops);
    ops.plugin = hd_lqd_144_hs_vts_chas_plugin;
    ops.plugout = hd_lqd_144_hs_vts_chas_plugout;
    ops.poll = hd_lqd_144_hs_vts_chas_poll;
    ops.hardware_setup = hd_lqd_144_hs_vts_chas_hardware_setup;
    ops.get_reg = hd_lqd_144_hs_vts_chas_get_reg;
    ops.set_reg = hd_lqd_144_hs_vts_chas_set_reg;
    ops.get_bp_config = hd_lqd_144_hs_vts_chas_get_bp_config;
    return ops;
}();

const ChassisOps hd_lqd_144_hs_vts_chas_ops = [] {
    ChassisOps ops = default_sbt_chassis_ops;
    hd_lqd_144_vts_chassis_fill_ops(&ops);
    return ops;
}();

// The record holds the addresses of the two tables above, so these must exist as long as the
// driver is in use.
const chassis_driver hd_lqd_144_hs_vts_chas_modular_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &hd_lqd_144_hs_vts_chas_elem_ops,
    .chassis_ops = &hd_lqd_144_hs_vts_chas_ops,
    .bits = nullptr,
};
