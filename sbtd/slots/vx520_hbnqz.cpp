// The GbE switch module (board id 568, vx520_hbnqz_driver, "VX520HBN-QZ").
// Ports 1 and 4 are RJ-45 copper ports, ports 2 and 3 SFP cages.  DIP
// switches choose converter, repeater, redundant or switch mode.  The
// FPGA's registers are the pout image; behind the FPGA sits a switch chip
// whose registers (counters, PHYs, VLAN tables) the driver reaches through
// the FPGA's ZBT bus.  Pluggables go through the proxy engine; the FPGA
// loads through the s3an loader.  The VLAN features of switch mode live in
// vx520_hbnqz_vlan.cpp.
#include "sbtd/slots/vx520_hbnqz.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/registers.h"

#include <syslog.h>

#include <cstring>

namespace {

// ---- registers (pout, 8-bit) ------------------------------------------------------------------
constexpr int32_t HB_REGS = 256;
constexpr uint32_t HB_REG_ZBT_CMD = 209;
constexpr uint32_t HB_REG_ZBT_ADDR = 210;       // 2 address bytes, then 4 data bytes (or a 24-byte record)
constexpr uint32_t HB_REG_ZBT_RDATA = 216;      // 216-219, little-endian
constexpr uint32_t HB_REG_MODE = 234;
constexpr uint8_t HB_MODE_MASK = 0x07;

// Switch ports and PHY addresses of ports 1-4.
constexpr int32_t hb_sub_blocks[HBNQZ_PORTS] = {0, 6, 7, 1};
constexpr int32_t hb_phy_addresses[HBNQZ_PORTS] = {0, 4, 5, 1};

// Register 234's modes 0-3 as operation types.
constexpr int32_t hb_modes[] = {HBNQZ_MODE_CONVERTER, HBNQZ_MODE_REDUNDANT, HBNQZ_MODE_REPEATER, HBNQZ_MODE_SWITCH};

// One transfer with the module's own device at an FPGA register: bytes moved.
int hb_fpga_xfer(element *sl, bool write, uint32_t reg, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, sl->main_devid, static_cast<int32_t>(reg), len, 0, data};
    return generic_i2c(sl, &c);
}

}  // namespace

// ---- port records ----------------------------------------------------------------------------

uint8_t *hbnqz_record(element *slot, int32_t port)
{
    if (!slot || !slot->pmem || slot->pmem->width != 8 || slot->pmem->nregs < HBNQZ_PMEM_SIZE || port < HBNQZ_PORT1 ||
        port > HBNQZ_PORTS)
        return nullptr;
    return slot->pmem->bank + HBNQZ_REC_SIZE * (port - 1);
}

uint64_t hbnqz_counter(element *slot, int32_t port, int32_t k)
{
    const uint8_t *rec = hbnqz_record(slot, port);
    if (!rec || k < 0 || k >= HBNQZ_COUNTERS)
        return 0;
    return get_be64(rec + HBNQZ_REC_COUNTERS + 8 * k);
}

void hbnqz_set_counter(element *slot, int32_t port, int32_t k, uint64_t v)
{
    uint8_t *rec = hbnqz_record(slot, port);
    if (rec && k >= 0 && k < HBNQZ_COUNTERS)
        put_be64(rec + HBNQZ_REC_COUNTERS + 8 * k, v);
}

uint32_t hbnqz_stored_version(element *slot)
{
    const uint8_t *rec = hbnqz_record(slot, HBNQZ_PORT1);
    return rec ? rec[HBNQZ_REC_FPGA_VERSION] : 0;
}

int32_t hbnqz_sub_block(int32_t port)
{
    return port >= HBNQZ_PORT1 && port <= HBNQZ_PORTS ? hb_sub_blocks[port - 1] : -1;
}

int32_t hbnqz_phy_address(int32_t port)
{
    return port >= HBNQZ_PORT1 && port <= HBNQZ_PORTS ? hb_phy_addresses[port - 1] : -1;
}

// ---- mode and conditions ------------------------------------------------------------------------

element *hbnqz_slot_of(element *e)
{
    return e->type == ELEMENT_PORT ? e->parent : e;
}

int32_t hbnqz_mode(element *slot)
{
    uint32_t raw = slot->pout && slot->pout->nregs > static_cast<int32_t>(HB_REG_MODE)
                       ? getReg(slot->pout, HB_REG_MODE) & HB_MODE_MASK
                       : HB_MODE_MASK;
    if (raw < std::size(hb_modes))
        return hb_modes[raw];
    // A set bit is a switch in its OFF position.
    auto pos = [raw](uint32_t bit) { return raw & (1u << bit) ? "OFF" : "ON"; };
    sbmlog(LOG_ERR, nullptr,
           "Unsupported DIP-switch setting at %s .\nMode0, Mode1, Mode2 should NOT be %s,%s,%s.\n"
           "Module at %s is NOT OPERATIONAL.\n",
           ll_name(slot), pos(0), pos(1), pos(2), ll_name(slot));
    return HBNQZ_MODE_SWITCH;
}

bool hbnqz_redundant(element *slot)
{
    return hbnqz_mode(slot) == HBNQZ_MODE_REDUNDANT;
}

bool hbnqz_switch(element *slot)
{
    return hbnqz_mode(slot) == HBNQZ_MODE_SWITCH;
}

bool hbnqz_protection_port(element *port)
{
    element *sl = hbnqz_slot_of(port);
    if (port->type != ELEMENT_PORT || port->id != HBNQZ_PORT4 || !hbnqz_redundant(sl))
        return false;
    uint32_t v = 1;
    return bitGet(sl, HBNQZ_PROTECTION, 0, &v, GET_OP_OPER) == 0 && v == 0;
}

namespace {

uint32_t hb_jumper(element *sl, uint32_t func)
{
    uint32_t v = 0;
    if (bitGet(sl, func, 0, &v, GET_OP_JUMPER) != 0)
        return 0;
    return v;
}

}  // namespace

bool hbnqz_maps_available(element *slot)
{
    return hb_jumper(slot, HBNQZ_MAPS_HEARTBEAT) != 0 && hb_jumper(slot, HBNQZ_MAPS_MASTER) != 0;
}

bool hbnqz_qinq(element *slot)
{
    return hbnqz_switch(slot) && hb_jumper(slot, HBNQZ_MAPS_HEARTBEAT) == 0 && hb_jumper(slot, HBNQZ_QINQ_DIP) != 0;
}

bool hbnqz_manageable(element *slot)
{
    return is_manageable(slot);
}

// ---- ZBT bus ------------------------------------------------------------------------------------

void hbnqz_zbt_address(uint32_t block, uint32_t sub, uint32_t reg, uint8_t out[2])
{
    out[0] = static_cast<uint8_t>((reg << 1) & 0xFF);
    out[1] = static_cast<uint8_t>((reg >> 7) | (block << 5) | ((sub << 1) & 0x1E));
}

int hbnqz_zbt_check_busy(element *slot, const char *when)
{
    for (int i = 0; i < HBNQZ_ZBT_BUSY_READS; i++) {
        uint32_t busy = 0;
        if (bitRegRefreshFunc(slot, HBNQZ_ZBT_BUSY, 0, 1) != 0 ||
            bitGet(slot, HBNQZ_ZBT_BUSY, 0, &busy, GET_OP_ADMIN) != 0)
            return -1;
        if (!busy)
            return 0;
    }
    sbmlog(LOG_ERR, nullptr, "%s(%s): Slot %s ZBT bus is still busy.\n", "zbt_check_busy", when, ll_name(slot));
    return -1;
}

namespace {

// Starts a bus command: 209 := cmd, flushed.
int hb_zbt_command(element *sl, uint8_t cmd)
{
    if (bitSet(sl, HBNQZ_ZBT_CMD, 0, cmd, SET_OP_COMMIT) != 0)
        return -1;
    return generic_reg_flush(sl) == 0 ? 0 : -1;
}

// The bytes at 210 (address and data, or a long record), then a command.
int hb_zbt_send(element *sl, uint8_t *bytes, uint32_t len, uint8_t cmd)
{
    if (hbnqz_zbt_check_busy(sl, "start") != 0)
        return -1;
    if (hb_fpga_xfer(sl, true, HB_REG_ZBT_ADDR, bytes, len) != static_cast<int>(len) || hb_zbt_command(sl, cmd) != 0)
        return -1;
    return hbnqz_zbt_check_busy(sl, "done");
}

}  // namespace

int hbnqz_zbt_read(element *slot, uint32_t block, uint32_t sub, uint32_t reg, uint32_t *value)
{
    uint8_t addr[2];
    hbnqz_zbt_address(block, sub, reg, addr);
    if (hb_zbt_send(slot, addr, sizeof addr, HBNQZ_ZBT_READ) != 0)
        return -1;
    uint8_t data[HBNQZ_ZBT_DATA] = {};
    if (hb_fpga_xfer(slot, false, HB_REG_ZBT_RDATA, data, sizeof data) != static_cast<int>(sizeof data))
        return -1;
    *value = get_le32(data);
    return 0;
}

int hbnqz_zbt_write_cmd(element *slot, uint32_t block, uint32_t sub, uint32_t reg, const uint8_t data[HBNQZ_ZBT_DATA],
                        uint8_t cmd)
{
    uint8_t bytes[2 + HBNQZ_ZBT_DATA];
    hbnqz_zbt_address(block, sub, reg, bytes);
    memcpy(bytes + 2, data, HBNQZ_ZBT_DATA);
    return hb_zbt_send(slot, bytes, sizeof bytes, cmd);
}

int hbnqz_zbt_write(element *slot, uint32_t block, uint32_t sub, uint32_t reg, const uint8_t data[HBNQZ_ZBT_DATA])
{
    return hbnqz_zbt_write_cmd(slot, block, sub, reg, data, HBNQZ_ZBT_WRITE);
}

int hbnqz_zbt_long_write(element *slot, const uint8_t record[HBNQZ_ZBT_LONG_SIZE])
{
    uint8_t bytes[HBNQZ_ZBT_LONG_SIZE];
    memcpy(bytes, record, sizeof bytes);
    return hb_zbt_send(slot, bytes, sizeof bytes, HBNQZ_ZBT_LONG_WRITE);
}
