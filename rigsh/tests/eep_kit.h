// What the identification EEPROM programmer's tests share: the kit built
// from a description (the default chassis when empty), a module's EEPROM
// model, and the dialogue's two records put back to their first values.
#pragma once

#include "rigsh/eep-prog.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "rigsh/tests/kit_shell.h"
#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace eep_kit {

inline const bool own_ipc = (sim_private_ipc(), true);

// A backplane of 15 sbt modules (board id 74) in a 16-slot chassis.
inline const char *const FULL_BACKPLANE = R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 16},
    "management_slot": 16, "slots": [
    {"slot": 1, "board_id": 74}, {"slot": 2, "board_id": 74}, {"slot": 3, "board_id": 74},
    {"slot": 4, "board_id": 74}, {"slot": 5, "board_id": 74}, {"slot": 6, "board_id": 74},
    {"slot": 7, "board_id": 74}, {"slot": 8, "board_id": 74}, {"slot": 9, "board_id": 74},
    {"slot": 10, "board_id": 74}, {"slot": 11, "board_id": 74}, {"slot": 12, "board_id": 74},
    {"slot": 13, "board_id": 74}, {"slot": 14, "board_id": 74}, {"slot": 15, "board_id": 74}]})";

inline void begin(const std::string &description)
{
    (void)own_ipc;
    ASSERT_NO_FATAL_FAILURE(kit_shell::place(description));
    i2c_target = TARGET_BACKPLANE;
    sim_log_clear();
}

// The identification EEPROM a module placed (slot 0: the chassis's).
inline sim_placement *eeprom_of(uint32_t slot)
{
    sim_bus *bus = sim_target(TARGET_BACKPLANE);
    for (auto &[dev, p] : bus->devices)
        if (p.slot == slot && p.name == "eeprom")
            return &p;
    return nullptr;
}

inline std::shared_ptr<sim_memory> memory_of(uint32_t slot)
{
    sim_placement *p = eeprom_of(slot);
    return p ? std::dynamic_pointer_cast<sim_memory>(p->device) : nullptr;
}

// Both dialogue records as the program starts them, the values given.
inline void reset_state(eep_prog_state *st)
{
    eep_slots_free(st);
    eep_prog_state fresh = *st;
    fresh.idc = fresh.port_type1 = fresh.port_type2 = fresh.revision = 0;
    fresh.color = st == &sbt_eep_prog ? 1 : 0;
    fresh.first_slot = st == &sbt_eep_prog ? 1 : 0;
    fresh.last_slot = st == &sbt_eep_prog ? 15 : 0;
    memset(fresh.model, 0, sizeof fresh.model);
    memset(fresh.top_assembly, 0, sizeof fresh.top_assembly);
    fresh.vlan = 0;
    init_menu_state(&fresh.menu);
    *st = fresh;
}

inline void set_values(eep_prog_state *st, int slot, const char *serial, std::vector<uint8_t> mac)
{
    eep_slot_values *v = eep_slot_grow(st, slot);
    ASSERT_NE(v, nullptr);
    memset(v->serial, 0, sizeof v->serial);
    memcpy(v->serial, serial, strnlen(serial, sizeof v->serial));
    memcpy(v->mac, mac.data(), sizeof v->mac);
}

// What run printed on standard output.
inline std::string capture(const std::function<void()> &run)
{
    testing::internal::CaptureStdout();
    run();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

inline void end(void)
{
    reset_state(&sbt_eep_prog);
    reset_state(&zbt_eep_prog);
    kit_shell::end();
}

}  // namespace eep_kit
