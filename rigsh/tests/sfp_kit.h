// What the SFP programmer's tests share: a 144-port cross-connect chassis
// whose first carrier card holds programmable SFPs with known lock codes,
// the cages' pluggables, and the programmer's state put back between tests.
#pragma once

#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/sfp-prog.h"
#include "rigsh/zbt.h"

#include "rigsh/tests/kit_shell.h"
#include "simhw/chassis.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sfp_kit {

inline const bool own_ipc = (sim_private_ipc(), true);

// The codes of the simulated parts, and the same as the programmer's setting.
constexpr uint32_t UNLOCK_PASSWORD = 0xA1A2;
constexpr uint32_t UNLOCK_COMMAND = 0xB1;
constexpr uint32_t LOCK_COMMAND = 0xC1;
constexpr uint32_t LOCK_PASSWORD = 0xD1D2;
constexpr uint32_t STS_UNLOCK = 0xE1;
constexpr uint32_t STS_LOCK = 0xF1;
constexpr const char *LOCK_SETTING = "a1a2b1c1d1d2e1f1";

// One pluggable's model text: lock 0 none, 1 dallas, 2 sts, and any
// further parameters ("nack_id_write": 1, ...).
inline std::string sfp_model(uint32_t lock, const std::map<std::string, uint32_t> &more = {})
{
    std::map<std::string, uint32_t> params = {{"programmable", 1},
                                              {"lock", lock},
                                              {"unlock_password", UNLOCK_PASSWORD},
                                              {"unlock_command", lock == 2 ? STS_UNLOCK : UNLOCK_COMMAND},
                                              {"lock_command", lock == 2 ? STS_LOCK : LOCK_COMMAND},
                                              {"lock_password", LOCK_PASSWORD}};
    for (const auto &[name, value] : more)
        params[name] = value;
    std::string text = R"({"name": "sfp")";
    for (const auto &[name, value] : params)
        text += ", \"" + name + "\": " + std::to_string(value);
    return text + "}";
}

// The chassis (board 385, four carrier cards of board 449, the management
// module's slot left empty) with an SFP in each port of slot 1 that models
// names.  Card revisions 101-200 are the clc-stretc cards with the proxy.
inline std::string chassis(const std::map<int, std::string> &models, int card_revision = 3)
{
    std::string j = R"({"chassis": {"kind": "zbt", "board_id": 385, "revision": 1, "slots": 5},
        "management_slot": 5, "slots": [)";
    for (int s = 1; s <= 4; s++) {
        j += s > 1 ? ", " : "";
        j += R"({"slot": )" + std::to_string(s) + R"(, "board_id": 449, "revision": )" + std::to_string(card_revision);
        if (s == 1) {
            j += R"(, "pluggables": [)";
            const char *sep = "";
            for (const auto &[port, model] : models) {
                j += sep + std::string(R"({"port": )") + std::to_string(port) + R"(, "model": )" + model + "}";
                sep = ", ";
            }
            j += "]";
        }
        j += "}";
    }
    return j + "]}";
}

// The kit with the chassis described (empty: the default chassis).
inline void begin(const std::string &description)
{
    (void)own_ipc;
    ASSERT_NO_FATAL_FAILURE(kit_shell::place(description));
    i2c_target = TARGET_BACKPLANE;
    setenv(SFP_LOCK_CODES_ENV, LOCK_SETTING, 1);
    sim_log_clear();
}

// The pluggable in port of slot 1, or null.
inline sim_pluggable *plugged(int port)
{
    auto card = sim_hd_lqd_card_of_slot(1);
    if (!card || port < 1 || port > static_cast<int>(card->cages.size()))
        return nullptr;
    return card->cages[static_cast<size_t>(port - 1)]->pluggable.get();
}

// The ID area a port's SFP holds.
inline std::vector<uint8_t> stored(int port)
{
    sim_pluggable *p = plugged(port);
    if (!p)
        return {};
    return std::vector<uint8_t>(p->a0.begin(), p->a0.begin() + SFP_IMAGE_SIZE);
}

// Plugs (model set) or pulls an SFP of slot 1, as the control channel's
// fill and empty do.
inline void change(int port, const std::string &model)
{
    std::lock_guard<std::recursive_mutex> hold(sim_board_mutex());
    sim_module *card = sim_slot_module(1);
    ASSERT_NE(card, nullptr);
    std::string error;
    if (model.empty()) {
        ASSERT_EQ(card->pluggable(static_cast<uint32_t>(port), nullptr, &error), 0) << error;
        return;
    }
    sim_pluggable_desc d;
    ASSERT_EQ(sim_pluggable_parse(R"({"port": )" + std::to_string(port) + R"(, "model": )" + model + "}", &d, &error),
              0)
        << error;
    ASSERT_EQ(card->pluggable(static_cast<uint32_t>(port), &d, &error), 0) << error;
}

// The programmer's state as a first start leaves it.
inline void reset_state(void)
{
    sfp_prog_state_reset(&sfp_prog);
    free_system(&sfp_prog.model);
    sfp_prog_state_init(&sfp_prog);
}

inline void end(void)
{
    reset_state();
    unsetenv(SFP_LOCK_CODES_ENV);
    sfp_lock_codes_load();
    kit_shell::end();
}

}  // namespace sfp_kit
