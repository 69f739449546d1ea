// Model of the 10G service module (board 595) on the service-module model:
// the module in its slot with the role its DIP switches give ("mode"), its
// two management channels, four ports (XFP cages 1-2, SFP cages 3-4), the
// ten-row LED table and the generator, performance-monitor and loss-gain
// values; in modes 0 and 2 also the objects of the remote unit(s) behind
// ports 1 (and 2), under chassis 2 (and 3).  The twin slot below it is the
// daemon's own.
#pragma once

#include "simhw/modules/vkr_module.h"

#include <cstdint>

struct sim_vx520_vkr_card : sim_vkr_card {
    uint32_t resets = 0;        // CardReset 5 taken for the module itself
    uint32_t reset_silence = 5; // requests left unanswered after such a reset

    explicit sim_vx520_vkr_card(const sim_module_desc &d) : sim_vkr_card(d) {}
    void place(void) override;
    void seed(sim_vkr_module *m) override;
    int request(const std::string &req, std::string *reply, std::string *error) override;
    // The status the module reports after a greeting of the unit at `base`.
    void report_status(uint32_t base);
    // The unit at `base` (chassis x 100000 + slot x 1000): its objects.
    void seed_unit(sim_vkr_module *m, uint32_t base, uint32_t mode, bool channel1, bool channel2);
};

// The 10G module of a slot, or null.  Valid under the board lock.
sim_vx520_vkr_card *sim_vx520_vkr_of_slot(uint32_t slot);

// Object ids the tests and the control requests name.
constexpr uint32_t SIM_VKR_OID_DIP = 0x01002714;
constexpr uint32_t SIM_VKR_OID_NM_CONFIGURED = 0x01002713;
constexpr uint32_t SIM_VKR_OID_CARD_RESET = 0x01000009;
constexpr uint32_t SIM_VKR_OID_CHNL_STATE = 0x07000002;
constexpr uint32_t SIM_VKR_OID_CHNL_FLAGS = 0x07000003;
constexpr uint32_t SIM_VKR_OID_USER_OAM = 0x07000004;
constexpr uint32_t SIM_VKR_OID_TG_ACTION = 0x0a000001;
constexpr uint32_t SIM_VKR_OID_PM_ACTION = 0x0c000001;
constexpr uint32_t SIM_VKR_OID_LGA_ACTION = 0x0b000001;
constexpr uint8_t SIM_VKR_LAST_GASP = 0x80;  // channel flags bit 7
