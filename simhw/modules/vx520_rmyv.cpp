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

namespace {
constexpr uint8_t RMYV_CMD_IDC = 0x40;  // the backplane's identity command, not a mode
}  // namespace

int sim_rm_block::read(const sim_xfer &x, uint8_t *out)
{
    // The board's identity word still answers after its command.
    if (!yv || x.offset != -1 || x.len != 2 || idc_next)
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
    if (!yv || x.offset != -1 || x.len != 2 || in[0] == RMYV_CMD_IDC)
        return sim_asbt_block::write(x, in);
    if (!answers())
        return -1;
    yv_mode = in[0];
    uint8_t back = static_cast<uint8_t>((in[1] >> SIM_RMYV_HS_SHIFT) | (in[1] & SIM_RMYV_CALL_ME ? SIM_RM_HS_CALL_ME : 0));
    if (back)
        write_reg(SIM_RM_HANDSHAKE, back);
    return 2;
}

namespace {

// General status: the board id, the DIP bytes SW2 (10) and SW1 (11).
constexpr uint32_t RMYV_BOARD = SIM_RM_GEN_STATUS, RMYV_SW2 = SIM_RM_GEN_STATUS + 10;
constexpr uint32_t RMYV_SW1 = SIM_RM_GEN_STATUS + 11;
constexpr uint8_t RMYV_BOARD_GBE = 19;

// The switches of each board as a managed CO with autonegotiation on, and
// the CPE bit its peer adds.  GbE: SW1 bit 1 autonegotiation, bit 5 CPE.
// Fast Ethernet: SW1 bit 7 autonegotiation, bit 2 CPE; SW2 bit 1 packet
// mode, which the module needs.
struct rmyv_switches {
    uint8_t sw1, sw2, cpe;
};
constexpr rmyv_switches RMYV_GBE_SWITCHES = {0x02, 0x00, 0x20};
constexpr rmyv_switches RMYV_FE_SWITCHES = {0x80, 0x02, 0x04};

// Status block bytes: the general bytes of the module (0-2) and of its peer
// (3-5), the module's settings in force (8) and its configuration byte (9)
// with its marks.
constexpr uint32_t RMYV_LR_PEER_GEN = 3, RMYV_LR_SETTINGS = 8, RMYV_LR_MARKS = 9;
constexpr uint8_t RMYV_LR_HOMING = 0x08, RMYV_LR_FLOW_CTRL = 0x03;  // flow control in half and full duplex
constexpr uint8_t RMYV_LR_USER_LPBK = 0x40, RMYV_LR_ANEG = 0x10;                          // first general byte
constexpr uint8_t RMYV_LR_USER_ENABLE = 0x40, RMYV_LR_SPEEDS = 0x1C, RMYV_LR_DUPLEX = 0x02;  // second
// Of the second general byte: the user port in use, the copper port (4)
// when set, else the SFP port (3).  Its enable, speed, duplex and
// autonegotiation bits are that port's alone.
constexpr uint8_t RMYV_LR_USER_TYPE = 0x80;
constexpr uint8_t RMYV_SFP_USER_PORT = 3;
constexpr uint8_t RMYV_MARK = 0x08, RMYV_PEER_MARK = 0x02;
constexpr uint8_t RMYV_SET_USER_ENABLE = 2, RMYV_SET_LOOPBACK = 4, RMYV_SET_MODE = 7, RMYV_SET_FLOW_CTRL = 25;
constexpr uint8_t RMYV_SET_MARK = 32, RMYV_SET_LIN = 6, RMYV_SET_REDUNDANCY = 22, RMYV_SET_ANEG_WAIT = 29;
constexpr uint8_t RMYV_SET_MDI = 31;
constexpr uint8_t RMYV_SET_TO_MODULE = 15, RMYV_SET_TO_PEER = 16;
constexpr uint8_t RMYV_ANEG_ON = 0x80;
// A configuration item: its type (0x31 a port's), role (0x80 CPE) and
// port number; of a port item its speed (9), autonegotiation wait (10)
// and autonegotiation byte (11).
constexpr size_t RMYV_CFG_TYPE = 0, RMYV_CFG_ROLE = 4, RMYV_CFG_PORT = 5;
constexpr size_t RMYV_CFG_SPEED = 9, RMYV_CFG_ANEG_WAIT = 10, RMYV_CFG_ANEG = 11;
constexpr uint8_t RMYV_CFG_PORT_TYPE = 0x31;
constexpr uint8_t RMYV_ROLE_CPE = 0x80;
// Byte 6: of the slot item bit 2 homing, 1 redundancy, 0 LIN; of a port
// item bit 7 enabled, 3 flow control, 2 full duplex, 0 MDI.
constexpr size_t RMYV_CFG_FLAGS = 6;
constexpr uint8_t RMYV_CFG_HOMING = 0x04, RMYV_CFG_REDUNDANCY = 0x02, RMYV_CFG_LIN = 0x01;
constexpr uint8_t RMYV_CFG_ENABLE = 0x80, RMYV_CFG_FLOW = 0x08, RMYV_CFG_FULL = 0x04, RMYV_CFG_MDI = 0x01;
constexpr size_t RMYV_SLOT_ITEM = 16, RMYV_PORT_ITEM = 20;
// The copper data port's item holds the module-wide flow control.
constexpr size_t RMYV_CFG_COPPER = RMYV_SLOT_ITEM + RMYV_PORT_ITEM * (SIM_RMYV_USER_PORT - 1);

void rmyv_put(uint8_t &byte, uint8_t mask, bool on)
{
    byte = static_cast<uint8_t>(on ? byte | mask : byte & ~mask);
}

}  // namespace

void sim_rm_block::yv_seed(void)
{
    const rmyv_switches &s = local.at(RMYV_BOARD) == RMYV_BOARD_GBE ? RMYV_GBE_SWITCHES : RMYV_FE_SWITCHES;
    local.at(RMYV_SW1) = s.sw1;
    local.at(RMYV_SW2) = s.sw2;
    peer.at(RMYV_SW1) = static_cast<uint8_t>(s.sw1 | s.cpe);
    peer.at(RMYV_SW2) = s.sw2;
    // Both units' user ports start enabled.
    local.at(SIM_RM_LOCREM + 1) |= RMYV_LR_USER_ENABLE;
    local.at(SIM_RM_LOCREM + RMYV_LR_PEER_GEN + 1) |= RMYV_LR_USER_ENABLE;
}

void sim_rm_block::yv_apply_set(const sim_rm_set &s)
{
    const std::vector<uint8_t> &v = s.value;
    uint32_t gen = SIM_RM_LOCREM + (s.cmd == RMYV_SET_TO_MODULE ? 0 : RMYV_LR_PEER_GEN);
    uint8_t &first = local.at(gen), &second = local.at(gen + 1);
    const uint8_t active_user = second & RMYV_LR_USER_TYPE ? SIM_RMYV_USER_PORT : RMYV_SFP_USER_PORT;
    switch (s.id) {
    case RMYV_SET_USER_ENABLE:
        if (v.size() >= 2 && v[0] == active_user)
            rmyv_put(second, RMYV_LR_USER_ENABLE, v[1] != 0);
        break;
    case RMYV_SET_LOOPBACK:
        // {1 trunk / 0 user, on}: the status block shows the user loop.
        if (v.size() >= 2 && v[0] == 0)
            rmyv_put(first, RMYV_LR_USER_LPBK, v[1] != 0);
        break;
    case RMYV_SET_MODE:
        // {port, autonegotiation byte, speed 0 10 / 1 100 / 2 1000, full duplex}.
        if (v.size() >= 4 && v[0] == active_user && v[2] <= 2) {
            second = static_cast<uint8_t>((second & ~RMYV_LR_SPEEDS) | (0x04 << v[2]));
            rmyv_put(second, RMYV_LR_DUPLEX, v[3] & 1);
            rmyv_put(first, RMYV_LR_ANEG, v[1] & RMYV_ANEG_ON);
        }
        break;
    case RMYV_SET_FLOW_CTRL:
        if (!v.empty() && s.cmd == RMYV_SET_TO_MODULE)
            rmyv_put(local.at(SIM_RM_LOCREM + RMYV_LR_SETTINGS), RMYV_LR_FLOW_CTRL, v[0] & 1);
        break;
    case RMYV_SET_MARK:
        if (!v.empty())
            rmyv_put(local.at(SIM_RM_LOCREM + RMYV_LR_MARKS),
                     s.cmd == RMYV_SET_TO_MODULE ? RMYV_MARK : RMYV_PEER_MARK, v[0] & 1);
        break;
    default:
        break;
    }
}

void sim_rm_block::yv_config_taken(const std::vector<uint8_t> &block)
{
    size_t half = block.size() / 2;
    if (half <= RMYV_CFG_ROLE)
        return;
    // The first half is the module's own: its homing and flow control are
    // in force at once.
    uint8_t &settings = local.at(SIM_RM_LOCREM + RMYV_LR_SETTINGS);
    rmyv_put(settings, RMYV_LR_HOMING, block[RMYV_CFG_FLAGS] & RMYV_CFG_HOMING);
    if (RMYV_CFG_COPPER + RMYV_CFG_FLAGS < half)
        rmyv_put(settings, RMYV_LR_FLOW_CTRL, block[RMYV_CFG_COPPER + RMYV_CFG_FLAGS] & RMYV_CFG_FLOW);
    bool peer = block[half + RMYV_CFG_ROLE] & RMYV_ROLE_CPE;
    yv_take_items(block.data() + (peer ? half : 0), half, peer ? RMYV_SET_TO_PEER : RMYV_SET_TO_MODULE);
    rmyv_put(local.at(SIM_RM_LOCREM + RMYV_LR_MARKS), peer ? RMYV_PEER_MARK : RMYV_MARK, true);
}

// The unit's items take effect as the SETs of their fields would: the
// slot item's LIN and redundancy, then each port's enable, mode,
// autonegotiation wait and MDI (the status shows the user port in use's).
// Flow control is module-wide, in every port item.
void sim_rm_block::yv_take_items(const uint8_t *items, size_t n, uint8_t cmd)
{
    std::vector<sim_rm_set> &taken = block_settings.emplace_back();
    auto take = [&](uint8_t id, std::vector<uint8_t> value) {
        taken.push_back({cmd, id, std::move(value)});
        yv_apply_set(taken.back());
    };
    const uint8_t slot_flags = items[RMYV_CFG_FLAGS];
    take(RMYV_SET_LIN, {static_cast<uint8_t>(slot_flags & RMYV_CFG_LIN ? 1 : 0)});
    take(RMYV_SET_REDUNDANCY, {static_cast<uint8_t>(slot_flags & RMYV_CFG_REDUNDANCY ? 1 : 0)});
    for (size_t at = RMYV_SLOT_ITEM; at + RMYV_PORT_ITEM <= n; at += RMYV_PORT_ITEM) {
        const uint8_t *item = items + at;
        const uint8_t port = item[RMYV_CFG_PORT];
        if (item[RMYV_CFG_TYPE] != RMYV_CFG_PORT_TYPE || port < 1 || port > SIM_RMYV_USER_PORT)
            continue;
        const uint8_t flags = item[RMYV_CFG_FLAGS];
        // The copper port's speed travels one up.
        uint8_t speed = item[RMYV_CFG_SPEED];
        if (port == SIM_RMYV_USER_PORT && speed > 0)
            speed--;
        take(RMYV_SET_USER_ENABLE, {port, static_cast<uint8_t>(flags & RMYV_CFG_ENABLE ? 1 : 0)});
        take(RMYV_SET_MODE, {port, item[RMYV_CFG_ANEG], speed, static_cast<uint8_t>(flags & RMYV_CFG_FULL ? 1 : 0)});
        take(RMYV_SET_ANEG_WAIT, {port, item[RMYV_CFG_ANEG_WAIT]});
        take(RMYV_SET_MDI, {port, static_cast<uint8_t>(flags & RMYV_CFG_MDI ? 1 : 0)});
        if (port == SIM_RMYV_USER_PORT)
            take(RMYV_SET_FLOW_CTRL, {static_cast<uint8_t>(flags & RMYV_CFG_FLOW ? 1 : 0)});
    }
}

std::unique_ptr<sim_module> sim_vx520_rmyv_create(const sim_module_desc &d)
{
    return sim_rm_create(d);
}
