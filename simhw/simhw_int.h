// Shared between the files of the kit.
#pragma once

#include "simhw/simhw.h"

// sim_i2c_transfer: no device answered its address.
constexpr int SIM_NO_DEVICE = -2;

bool sim_active(void);
int sim_slot(void);
// The slot register of the management card: its chassis slot counted from 0.
int sim_slot_register(void);
sim_memory *sim_spi_find(uint32_t chip);
void sim_log_add(sim_log_entry e);
void sim_engine_reset(void);
// Every bus of the board with its bus number, those behind multiplexers too.
void sim_for_each_bus(const std::function<void(sim_bus *, uint32_t)> &fn);
// Removes the devices and register hooks a module placed.
void sim_unplace_slot(uint32_t slot);
void sim_slots_reset(void);
void sim_clock_reset(void);
