// Register access to the VSC3x40 cross-point chips of every Vitesse
// cross-connect family, through the chip window of the chassis FPGA, and
// the connect and read-back operations of the single-chip chassis.
#include "sbtd/chassis/vts_vsc3x40.h"
#include "sbtd/core/lldriver.h"

#include <syslog.h>

namespace {

// ---- chassis FPGA chip window (pout, 8-bit registers) ----
constexpr int32_t REG_VTS_PAGE = 91;       // chip * 16 + page within the chip
constexpr int32_t REG_VTS_ADDR = 92;
constexpr int32_t REG_VTS_DATA_HIGH = 93;
constexpr int32_t REG_VTS_DATA_LOW = 94;   // the write of this register stores the data
constexpr int32_t VTS_READ_OFFSET = 95;    // two-byte read: low, high
constexpr uint8_t VTS_PAGE_CHIP_MASK = 0xF0;
constexpr uint8_t VTS_DISCONNECT_HIGH = 7;  // with input 0xFF: output off
constexpr int32_t VTS_CHIP_0 = 0;

bool vts_has_window(const element *e)
{
    return e->pout && e->pout->bank && e->pout->nregs > REG_VTS_DATA_LOW;
}

// A refused part of a write must not reach the chip with a later flush:
// data after a lost address would land on the previous register.
void vts_drop_window(element *e)
{
    dropRegWrites(e->pout, REG_VTS_PAGE, REG_VTS_DATA_LOW);
}

// Sends the address registers (page, address) in one transfer.
int vts_select(element *e, uint8_t addr, uint8_t page)
{
    setReg(e->pout, REG_VTS_ADDR, addr);
    setReg(e->pout, REG_VTS_PAGE, page);
    if (generic_reg_flush(e) == 0)
        return 0;
    vts_drop_window(e);
    return -1;
}

}  // namespace

int vts_vsc3x40_write_reg(element *e, uint8_t addr, uint8_t page, uint8_t low, uint8_t high)
{
    if (!vts_has_window(e)) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: no chip window\n", e->loc.text, __func__);
        return -1;
    }
    if (vts_select(e, addr, page) == 0) {
        setReg(e->pout, REG_VTS_DATA_LOW, low);
        setReg(e->pout, REG_VTS_DATA_HIGH, high);
        if (generic_reg_flush(e) == 0)
            return 0;
        vts_drop_window(e);
    }
    sbmlog(LOG_ERR, nullptr, "%s: cross-point register %02x:%02x := %02x%02x not written\n", e->loc.text,
           static_cast<unsigned>(page), static_cast<unsigned>(addr), static_cast<unsigned>(high),
           static_cast<unsigned>(low));
    return -1;
}

int vts_vsc3x40_read_reg(element *e, int32_t offset, uint8_t addr, uint8_t page, int32_t chip, uint8_t *low,
                         uint8_t *high)
{
    if (!vts_has_window(e))
        return -1;
    // The core's debug path passes the whole page byte as the page: the OR
    // keeps it right.
    uint8_t page_byte = static_cast<uint8_t>((static_cast<uint32_t>(chip) << VTS_PAGE_CHIP_SHIFT) & VTS_PAGE_CHIP_MASK);
    page_byte |= page;
    if (vts_select(e, addr, page_byte) != 0)
        return -1;
    return hd_lqd_read_reg(e, offset, low, high);
}

int vts_vsc3x40_get_xp_in_port(element *e, int32_t chip, uint8_t *in, uint32_t out)
{
    uint8_t low = 0, high = 0;
    if (vts_vsc3x40_read_reg(e, VTS_READ_OFFSET, static_cast<uint8_t>(out), VTS_PAGE_CONNECT, chip, &low, &high) != 0)
        return -1;
    *in = low;
    return 0;
}

int vts_vsc3x40_set_xp(element *slot_e, uint32_t in, uint32_t out, int32_t chip, int set_op)
{
    if (set_op != SET_OP_COMMIT)
        return 0;
    const bool disconnect = (in & 0xFF) == VTS_XP_DISCONNECT;
    const uint8_t page = static_cast<uint8_t>(static_cast<uint32_t>(chip) << VTS_PAGE_CHIP_SHIFT | VTS_PAGE_CONNECT);
    return vts_vsc3x40_write_reg(slot_e->parent, static_cast<uint8_t>(out), page, static_cast<uint8_t>(in),
                                 disconnect ? VTS_DISCONNECT_HIGH : 0);
}

int hd_lqd_vts_chassis_set_xp_map(element *slot_e, port_pair *pp, int set_op)
{
    return vts_vsc3x40_set_xp(slot_e, pp->in_xp, pp->out_xp, VTS_CHIP_0, set_op) == 0 ? 1 : 0;
}

int hd_lqd_vts_get_xp_in_port(element *e, uint8_t *in, uint32_t out)
{
    return vts_vsc3x40_get_xp_in_port(e, VTS_CHIP_0, in, out);
}
