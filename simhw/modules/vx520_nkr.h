// Model of the 10G demarcation switch module (board 626) on the
// service-module model: the module in its slot with the role its two mode
// jumpers give ("mode" 0-3), ten ports (XFP cages 1-2, SFP cages 3-10), a
// management channel per port ("channels": bit n - 1 for port n), the
// 22-row LED table, the switch's aging time, management VLAN and address
// and the VLAN forwarding values.  In mode 1 the remote copies of the
// module behind the XFP trunks, in mode 2 the remote units behind the SFP
// ports whose channel is up.  The twin slots below it are the daemon's own.
#pragma once

#include "simhw/modules/vkr_module.h"

#include <cstdint>

struct sim_vx520_nkr_card : sim_vkr_card {
    explicit sim_vx520_nkr_card(const sim_module_desc &d) : sim_vkr_card(d) {}
    void place(void) override;
    void seed(sim_vkr_module *m) override;
    // The module's own objects at `base` (chassis x 100000 + slot x 1000).
    void seed_unit(sim_vkr_module *m, uint32_t base, uint32_t mode, uint32_t channels);
    // The remote service unit (board 100545) at `base` under the module's
    // numbering: DIP switches in mode 2 with the CPE switch ("unit_cpe" 0
    // clears it), SFP ports 1-3, copper port 4, smart loopbacks, 11 LEDs.
    void seed_service_unit(sim_vkr_module *m, uint32_t base);
};

// The demarcation module of a slot, or null.  Valid under the board lock.
sim_vx520_nkr_card *sim_vx520_nkr_of_slot(uint32_t slot);

// The index under which the module names the remote unit behind SFP port n
// (1-8) of the module in `slot`: the daemon's chassis n + 10, slot - 2,
// seven chassis down and two slots up.
constexpr uint32_t sim_nkr_unit_index(uint32_t slot, uint32_t n)
{
    return (n + 10) * 100000 + (slot - 2) * 1000 - 698000;
}

// Object ids the tests and the control requests name.
constexpr uint32_t SIM_NKR_OID_DIP = 0x01002714;
constexpr uint32_t SIM_NKR_OID_AGING_TIME = 0x0100271a;
constexpr uint32_t SIM_NKR_OID_MANAGEMENT_VID = 0x0100271b;
constexpr uint32_t SIM_NKR_OID_IP_ADDRESS = 0x01000010;
constexpr uint32_t SIM_NKR_OID_REMOTE_LOOPBACK = 0x03000013;
constexpr uint32_t SIM_NKR_OID_CHNL_STATE = 0x07000002;
constexpr uint32_t SIM_NKR_OID_USER_OAM = 0x07000004;
constexpr uint32_t SIM_NKR_OID_VID_LIST = 0x18000004;
constexpr uint32_t SIM_NKR_OID_SL_ACTION = 0x12000002;
// SW1 (byte 1 of the unit's CardDipSwitches) of a CPE unit in mode 2.
constexpr uint8_t SIM_NKR_UNIT_SW1_CPE = 0x02;
