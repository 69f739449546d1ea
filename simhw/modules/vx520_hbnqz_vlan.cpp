// The VLAN side of the GbE switch module's model, written from what the
// module does:
//   - the VLAN engine keeps a 16-bit port mask per VID.  A 24-byte range
//     record (command 65: first VID in bytes 0-1, last in 10-11, mask 1 in
//     16-17, mask 2 in 18-19, mask 3 in 20-21, little-endian) sets every
//     entry of the range to (entry & mask 1) | mask 2.  (2, 0, 0xE0)
//     selects a VID; (2, 0, 0xD0) with byte 3 = 0x10 stores bytes 0-1 as
//     its entry, {1, 0, 0, 0} loads the entry into (2, 0, 0xD0) and selects
//     the next VID, {2, 0, 0, 0} clears the entry, leaves 0 there and
//     selects the next VID, {3, 0, 0, 0} clears the table;
//   - MAPS: register 77 bit 5 (MAPS on), register 102 (the state
//     machine), the link status 0x4B, the link change counters 0x30-0x31,
//     the event counters 0-7 at 0x32-0x39 and 8-15 at 0x5E-0x65 and the
//     MAPS MAC 0x58-0x5D are the module's own: writes leave them, tests and
//     the control channel set them.  0x01 written at 0x5E clears the
//     sixteen event counters.  The card MAC at 0x52-0x57 is the driver's to
//     write;
//   - the configuration EEPROM (256 bytes) answers at 0x59 while register
//     0 holds 0x41 and register 156 was written 0xC0 (0x41 alone is the
//     loader's window); meanwhile the identification EEPROM keeps off 0x59.
// Q-in-Q registers 0, 36, 121 and 122 of each MAC block are plain switch
// registers of the ZBT store.
#include "simhw/modules/vx520_hbnqz_vlan.h"

#include "simhw/chassis.h"

#include "libhearth/byteorder.h"

namespace {

constexpr uint8_t CMD_WRITE = 1, CMD_READ = 5, CMD_LONG = 65;
constexpr uint32_t VLAN_BLOCK = 2, VLAN_SUB = 0, VLAN_SELECT = 0xE0, VLAN_ENTRY = 0xD0;
constexpr uint32_t VID_MASK = SIM_HBNQZ_VIDS - 1;
constexpr uint8_t ENTRY_STORE = 0x10, ENTRY_FETCH = 1, ENTRY_CLEAR_ONE = 2, ENTRY_CLEAR = 3;
constexpr size_t ADDR_BYTES = 2;
constexpr size_t REC_FIRST = 0, REC_LAST = 10, REC_MASK1 = 16, REC_MASK2 = 18, REC_MASK3 = 20;
constexpr uint32_t REG_MAPS = 77, REG_MAPS_STATE = 102;
constexpr uint8_t MAPS_ON = 0x20;
constexpr uint32_t MAPS_COUNTERS_LOW = 0x32, MAPS_COUNTERS_HIGH = 0x5E, MAPS_COUNTERS_HALF = 8;
constexpr uint8_t MAPS_COUNTERS_CLEAR = 0x01;
constexpr uint32_t MAC_BYTES = 6;
constexpr uint8_t CONFIG_ENABLE = 0x41, CONFIG_PATH = 0xC0;
constexpr uint32_t CONFIG_ADDR = 0x59;
constexpr uint8_t ERASED = 0xFF;

bool in_range(uint32_t reg, uint32_t first, uint32_t n)
{
    return reg >= first && reg < first + n;
}

}  // namespace

sim_hbnqz_vlan::sim_hbnqz_vlan() : config(sim_eeprom(SIM_HBNQZ_CONFIG_SIZE, false, 0))
{
    config->bytes.assign(SIM_HBNQZ_CONFIG_SIZE, ERASED);
}

bool sim_hbnqz_vlan::command(uint8_t cmd, uint32_t block, uint32_t sub, uint32_t reg, const uint8_t *bytes,
                             uint8_t *rdata)
{
    if (cmd == CMD_LONG) {
        uint32_t first = get_le(bytes + REC_FIRST, 2) & VID_MASK, last = get_le(bytes + REC_LAST, 2) & VID_MASK;
        uint16_t keep = static_cast<uint16_t>(get_le(bytes + REC_MASK1, 2));
        uint16_t add = static_cast<uint16_t>(get_le(bytes + REC_MASK2, 2));
        last_range = {first, last, keep, add, static_cast<uint16_t>(get_le(bytes + REC_MASK3, 2))};
        ranges++;
        for (uint32_t vid = first; vid <= last; vid++)
            table[vid] = static_cast<uint16_t>((table[vid] & keep) | add);
        return false;
    }
    if (block != VLAN_BLOCK || sub != VLAN_SUB)
        return false;
    const uint8_t *d = bytes + ADDR_BYTES;
    if (cmd == CMD_WRITE && reg == VLAN_SELECT) {
        selected = get_le(d, 2) & VID_MASK;
    } else if (cmd == CMD_WRITE && reg == VLAN_ENTRY) {
        fetch = false;
        if (d[3] == ENTRY_STORE) {
            table[selected] = static_cast<uint16_t>(get_le(d, 2));
        } else if (d[0] == ENTRY_FETCH || d[0] == ENTRY_CLEAR_ONE) {
            if (d[0] == ENTRY_CLEAR_ONE)
                table[selected] = 0;
            shown = table[selected];
            selected = (selected + 1) & VID_MASK;
            fetch = true;
        } else if (d[0] == ENTRY_CLEAR) {
            table.fill(0);
            clears++;
        }
    } else if (cmd == CMD_READ && reg == VLAN_ENTRY && fetch) {
        put_le(rdata, 4, shown);
        return true;
    }
    return false;
}

bool sim_hbnqz_vlan::write_reg(std::vector<uint8_t> &regs, uint32_t reg, uint8_t value)
{
    switch (reg) {
    case REG_MAPS:
        regs[reg] = static_cast<uint8_t>((value & ~MAPS_ON) | (regs[reg] & MAPS_ON));
        return true;
    case REG_MAPS_STATE:
        return true;
    case MAPS_COUNTERS_HIGH:
        if (value == MAPS_COUNTERS_CLEAR)
            for (uint32_t k = 0; k < SIM_HBNQZ_MAPS_COUNTERS; k++)
                regs[maps_counter_reg(k)] = 0;
        return true;
    default:
        return in_range(reg, SIM_HBNQZ_MAPS_LINK_CHANGES, 2) ||
               in_range(reg, MAPS_COUNTERS_LOW, MAPS_COUNTERS_HALF) ||
               in_range(reg, MAPS_COUNTERS_HIGH, MAPS_COUNTERS_HALF) || reg == SIM_HBNQZ_MAPS_LINK ||
               in_range(reg, SIM_HBNQZ_MAPS_PEER_MAC, MAC_BYTES);
    }
}

uint32_t sim_hbnqz_vlan::maps_counter_reg(uint32_t k)
{
    k %= SIM_HBNQZ_MAPS_COUNTERS;
    return k < MAPS_COUNTERS_HALF ? MAPS_COUNTERS_LOW + k : MAPS_COUNTERS_HIGH + k - MAPS_COUNTERS_HALF;
}

void sim_hbnqz_vlan::maps_mac(std::vector<uint8_t> &regs, uint32_t at, uint64_t mac)
{
    for (uint32_t i = 0; i < MAC_BYTES; i++)
        regs[at + i] = static_cast<uint8_t>(mac >> (8 * i));
}

bool sim_hbnqz_vlan::config_open(uint8_t enable, uint8_t path)
{
    return enable == CONFIG_ENABLE && path == CONFIG_PATH;
}

void sim_hbnqz_vlan_place(uint32_t slot, sim_hbnqz_vlan &vlan, std::function<bool()> open)
{
    sim_place(sim_target(TARGET_BACKPLANE), CONFIG_ADDR, {vlan.config, "config", slot, std::move(open)});
}
