// The YV personality of the remote-managed modules' controller (rm.h): the
// GbE (board 19) and Fast-Ethernet (board 21) YV modules, four ports, trunk
// A and B with the peer behind the active one.  Their controller switches
// its windows and hands handshake bits back through one 2-byte register
// reached without offset.
#include "simhw/modules/rm.h"

#include "simhw/chassis.h"
#include "simhw/slots.h"

#include <memory>

std::unique_ptr<sim_module> sim_rm_create(const sim_module_desc &d);

int sim_rm_block::read(const sim_xfer &x, uint8_t *out)
{
    if (!yv || x.offset != -1 || x.len != 2)
        return sim_asbt_block::read(x, out);
    if (!answers())
        return -1;
    out[0] = yv_mode;
    uint8_t hs = read_reg(SIM_RM_HANDSHAKE);
    out[1] = static_cast<uint8_t>(((hs & 0x07) << SIM_RMYV_HS_SHIFT) | (hs & SIM_RM_HS_CALL_ME ? SIM_RMYV_CALL_ME : 0));
    return 2;
}

int sim_rm_block::write(const sim_xfer &x, const uint8_t *in)
{
    if (!yv || x.offset != -1 || x.len != 2)
        return sim_asbt_block::write(x, in);
    if (!answers())
        return -1;
    yv_mode = in[0];
    uint8_t back = static_cast<uint8_t>((in[1] >> SIM_RMYV_HS_SHIFT) | (in[1] & SIM_RMYV_CALL_ME ? SIM_RM_HS_CALL_ME : 0));
    if (back)
        write_reg(SIM_RM_HANDSHAKE, back);
    return 2;
}

std::unique_ptr<sim_module> sim_vx520_rmyv_create(const sim_module_desc &d)
{
    return sim_rm_create(d);
}
