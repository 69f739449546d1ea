// The T1/E1 personality of the remote-managed modules' controller (rm.h):
// the Ethernet-over-T1/E1 extenders (369-371), the Ethernet-over-four-T1/E1
// multiplexers (427-429) and the four-line T1/E1 multiplexers (433-435).
// Their general status names the board 255 (Ethernet families) or 14 with
// the variant in byte 12, byte 11 carries the DIP switches (bit 0 E1, 1
// management enabled, 2 CPE, 5 no loop by switch), and the status block
// has a pair of bytes per line: first byte bits 7-5 cable length, 4 long
// haul, 3 enabled, 2 100 ohm, 1 AMI, 0 loopback; second byte bit 3 AIS,
// 0 LOS; the first status byte bit 4 the copper port's autonegotiation.
// A configuration block sets what its port items hold, as their
// SETs would, and marks the CO or CPE configured (block byte 9 bits 3 and
// 1).  A multiplexer in two slots is placed once, in its own slot.
#include "simhw/modules/rm.h"

#include "simhw/chassis.h"
#include "simhw/slots.h"

#include <memory>

std::unique_ptr<sim_module> sim_rm_create(const sim_module_desc &d);

namespace {

struct t1e1_board {
    uint32_t board_id;
    uint8_t board;     // general status byte 0
    uint8_t sub;       // byte 12
    bool e1;
    int trunk;         // the SFP trunk's port
    uint8_t first_line;  // the module's number of line 1
    int lines;
};
constexpr uint8_t EF = 255, TDM = 14;
constexpr int EXTENDER_TRUNK = 3;
constexpr t1e1_board t1e1_boards[] = {
    {369, EF, 1, true, 3, 2, 1},      {370, EF, 2, false, 3, 2, 1},     {371, EF, 3, true, 3, 2, 1},
    {429, EF, 129, true, 2, 3, 4},    {427, EF, 130, false, 2, 3, 4},   {428, EF, 131, true, 2, 3, 4},
    {435, TDM, 132, true, 5, 1, 4},   {433, TDM, 133, false, 5, 1, 4},  {434, TDM, 134, true, 5, 1, 4},
};

const t1e1_board *t1e1_board_of(uint32_t board_id)
{
    for (const t1e1_board &b : t1e1_boards)
        if (b.board_id == board_id)
            return &b;
    return nullptr;
}

constexpr uint32_t GEN_DIP = SIM_RM_GEN_STATUS + 11, GEN_SUB = SIM_RM_GEN_STATUS + 12;
constexpr uint8_t DIP_E1 = 0x01, DIP_MANAGED = 0x02, DIP_CPE = 0x04, DIP_NO_SWITCH_LOOP = 0x20;
constexpr uint32_t DIP_BY_BOARD = 256;
constexpr uint32_t LINE_PAIRS = SIM_RM_LOCREM + 18;
constexpr uint8_t PAIR_CABLE_SHIFT = 5, PAIR_LONG = 0x10, PAIR_ENABLED = 0x08, PAIR_AMI = 0x02, PAIR_LOOP = 0x01;
constexpr uint8_t PAIR_LOS = 0x01;
constexpr uint32_t COPPER_BYTE = SIM_RM_LOCREM + 0, COPPER_LOOP = 0x40, COPPER_ANEG = 0x10;
constexpr uint32_t COPPER_ENABLE_BYTE = SIM_RM_LOCREM + 1, COPPER_ENABLED = 0x40;
constexpr uint32_t TRUNK_LOOP_BYTE = SIM_RM_LOCREM + 2, TRUNK_LOOP = 0x02;
constexpr uint8_t SET_LOCAL = 15;
constexpr uint8_t ID_ENABLE = 2, ID_LOOPBACK = 4, ID_MODE = 7, ID_CABLE = 16, ID_LINE_CODE = 17;
constexpr uint8_t MODE_ANEG = 0x80;  // of the mode's autonegotiation byte
constexpr uint8_t TDM_NUMBER = 0x80, IFACE_COPPER = 0, IFACE_TRUNK = 1;
constexpr size_t CFG_ROLE = 4;               // of the slot item: 0x80 the CPE's
constexpr uint8_t CFG_ROLE_CPE = 0x80;
constexpr uint8_t SET_PEER = 16;
constexpr size_t CFG_SLOT_ITEM = 16, CFG_PORT_ITEM = 20;
constexpr uint8_t CFG_PORT_TYPE = 0x31;
constexpr size_t ITEM_TYPE = 0, ITEM_PORT = 5, ITEM_ENABLE = 6, ITEM_ANEG = 11, ITEM_LINE = 13;
constexpr uint8_t ITEM_ENABLED = 0x80, ITEM_AMI = 0x80, ITEM_CABLE = 0x07;
constexpr int MAX_LINES = 4;
constexpr uint32_t MARK_BYTE = SIM_RM_LOCREM + 9;  // bit 3 the CO configured, bit 1 the CPE
constexpr uint8_t MARK_CO = 0x08, MARK_CPE = 0x02;

}  // namespace

void sim_rm_t1e1_setup(sim_rm_block &b, const sim_module_desc &d)
{
    const t1e1_board *t = d.params.count("t1e1") ? t1e1_board_of(d.board_id) : nullptr;
    if (!t)
        return;
    b.t1e1_trunk = t->trunk;
    b.t1e1_first_line = t->first_line;
}

void sim_rm_block::t1e1_fill_units(const sim_module_desc &d)
{
    const t1e1_board *t = t1e1_board_of(d.board_id);
    if (!t)
        return;
    uint32_t dip = d.params.count("dip") ? d.params.at("dip") : DIP_BY_BOARD;
    uint8_t switches = dip == DIP_BY_BOARD ? static_cast<uint8_t>(DIP_MANAGED | DIP_NO_SWITCH_LOOP | (t->e1 ? DIP_E1 : 0))
                                           : static_cast<uint8_t>(dip);
    for (sim_rm_unit *u : {&local, &peer}) {
        u->at(SIM_RM_GEN_STATUS) = t->board;
        u->at(GEN_SUB) = t->sub;
        u->at(GEN_DIP) = static_cast<uint8_t>(u == &peer ? switches | DIP_CPE : switches);
        // Every line enabled, nothing received yet.
        for (int n = 0; n < t->lines; n++) {
            u->at(LINE_PAIRS + 2 * n) = PAIR_ENABLED;
            u->at(LINE_PAIRS + 2 * n + 1) = PAIR_LOS;
        }
    }
}

void sim_rm_block::t1e1_take_set(const sim_rm_set &s)
{
    if (s.value.empty())
        return;
    sim_rm_unit &u = s.cmd == SET_LOCAL ? local : peer;
    uint8_t number = s.value[0];
    int line = (number & TDM_NUMBER) ? (number & 0x7F) - t1e1_first_line + 1 : 0;
    bool on = s.value.size() > 1 && s.value[1] != 0;
    uint8_t *pair = line >= 1 && line <= 4 ? &u.at(LINE_PAIRS + 2 * static_cast<uint32_t>(line - 1)) : nullptr;
    bool e1 = (u.at(GEN_DIP) & DIP_E1) != 0;
    switch (s.id) {
    case ID_ENABLE:
        if (pair)
            sim_show_bit(pair, PAIR_ENABLED, on);
        else
            sim_show_bit(&u.at(COPPER_ENABLE_BYTE), COPPER_ENABLED, on);
        break;
    case ID_LOOPBACK:
        if (pair)
            sim_show_bit(pair, PAIR_LOOP, on);
        else if (number == IFACE_TRUNK)
            sim_show_bit(&u.at(TRUNK_LOOP_BYTE), TRUNK_LOOP, on);
        else
            sim_show_bit(&u.at(COPPER_BYTE), COPPER_LOOP, on);
        break;
    case ID_MODE:
        // {port, autonegotiation byte, speed, duplex} of the Ethernet port:
        // its status shows the autonegotiation in force.
        if (!(number & TDM_NUMBER) && s.value.size() > 1)
            sim_show_bit(&u.at(COPPER_BYTE), COPPER_ANEG, s.value[1] & MODE_ANEG);
        break;
    case ID_CABLE:
        if (pair && s.value.size() > 1) {
            uint8_t code = s.value[1];
            if (e1)
                sim_show_bit(pair, PAIR_LONG, code != 0);
            else
                *pair = static_cast<uint8_t>((*pair & 0x1F) | (code & 0x07) << PAIR_CABLE_SHIFT);
        }
        break;
    case ID_LINE_CODE:
        if (pair)
            sim_show_bit(pair, PAIR_AMI, on);
        break;
    default:
        break;
    }
}

int sim_rm_block::t1e1_port_of(uint8_t index) const
{
    if (index == IFACE_COPPER)
        return 1;
    return index == IFACE_TRUNK ? t1e1_trunk : 0;
}

unsigned sim_rm_block::t1e1_counter_shift(void) const
{
    return t1e1_trunk == EXTENDER_TRUNK ? 4 : 8;
}

// The block carries the unit's settings whole: each port item takes effect
// as the SETs of its fields would.
void sim_rm_block::t1e1_take_config(const std::vector<uint8_t> &block)
{
    if (block.size() <= CFG_ROLE)
        return;
    const bool cpe = (block[CFG_ROLE] & CFG_ROLE_CPE) != 0;
    const uint8_t cmd = cpe ? SET_PEER : SET_LOCAL;
    std::vector<sim_rm_set> &settings = block_settings.emplace_back();
    auto take = [&](sim_rm_set s) {
        t1e1_take_set(s);
        settings.push_back(std::move(s));
    };
    for (size_t at = CFG_SLOT_ITEM; at + CFG_PORT_ITEM <= block.size(); at += CFG_PORT_ITEM) {
        const uint8_t *item = block.data() + at;
        const int port = item[ITEM_PORT];
        if (item[ITEM_TYPE] != CFG_PORT_TYPE || port < 1 || port == t1e1_trunk || port - t1e1_first_line >= MAX_LINES)
            continue;
        const bool line = port >= t1e1_first_line;
        const uint8_t number = static_cast<uint8_t>(line ? port | TDM_NUMBER : port);
        take({cmd, ID_ENABLE, {number, static_cast<uint8_t>((item[ITEM_ENABLE] & ITEM_ENABLED) ? 1 : 0)}});
        if (!line) {
            take({cmd, ID_MODE, {number, item[ITEM_ANEG]}});
            continue;
        }
        const uint8_t code = item[ITEM_LINE] & ITEM_CABLE;
        take({cmd, ID_CABLE, {number, code, static_cast<uint8_t>(code ? 1 : 0)}});
        take({cmd, ID_LINE_CODE, {number, static_cast<uint8_t>((item[ITEM_LINE] & ITEM_AMI) ? 1 : 0)}});
    }
    local.at(MARK_BYTE) |= cpe ? MARK_CPE : MARK_CO;
}

std::unique_ptr<sim_module> sim_vx520_rm_t1e1_create(const sim_module_desc &d)
{
    return sim_rm_create(d);
}
