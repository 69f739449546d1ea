// The advanced modules (identification byte 0xFD or 0xFE): the register
// block every one of them shares (vx520_asbt.cpp) and the proxy engine, the
// I2C master in the module FPGA that reaches the pluggables and chips
// behind it through a 256-byte proxy memory (vx520_pe.cpp).
//
// Module drivers put these members into their own tables.  The tables here
// are built at start-up from the defaults: a table of another file that
// starts from them copies default_slot_elem_ops and calls the matching
// _fill function (a copy of a table of another file may run before that
// table is built); records may point at the tables themselves.
//
// Threads: the poller thread; nothing here locks.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"

#include <cstddef>
#include <cstdint>

// The named registers at the start of the block (8-bit, the pout image).
struct ASBT_registers {
    uint8_t active_pe;   // 1 while the proxy engine owns the pluggable bus
    uint8_t reserved1;
    uint8_t reserved2;
    uint8_t mode2;       // capabilities; bit 2: the module has a proxy engine
    uint8_t sfp_en;      // 24 + port - 1 selects a port's pluggable bus, 0 none
    uint8_t pem_select;  // the proxy memory as the identification path's target
};
constexpr int32_t ASBT_REG_ACTIVE_PE = offsetof(ASBT_registers, active_pe);
constexpr int32_t ASBT_REG_MODE2 = offsetof(ASBT_registers, mode2);
constexpr int32_t ASBT_REG_SFP_EN = offsetof(ASBT_registers, sfp_en);
constexpr int32_t ASBT_REG_PEM_SELECT = offsetof(ASBT_registers, pem_select);
constexpr uint32_t ASBT_SFP_EN_FIRST = 24;  // sfp_en of port 1

// The proxy memory: a 256-byte window at 0x58 on the backplane.
constexpr uint32_t PE_PEM_ADDR = 0x58;
constexpr uint32_t PE_PEM_SIZE = 256;
// Polls of PE_BUSGNT and PE_BUSY before the engine counts as dead.
constexpr int PE_MAX_POLLS = 350;

// ---- the register block (vx520_asbt.cpp) ----------------------------------------------

// default_slot_plugin (1 when it fails), then the 100 kHz default bus speed
// and no input image: 0.
int default_asbt_slot_plugin(element *e);
// SLOT_LIN := 0 and a flush when the table has it: 0.
int default_asbt_hardware_setup(element *e);
// Kind 4 (a child's pluggable bus): sfp_en := child, flushed, 0.  Other
// kinds: default_con_open / default_con_close.  An element without an 8-bit
// image of more than 4 registers is refused (-1).
int default_asbt_slot_con_open(element *e, uint32_t code);
// Whether e's output image is an 8-bit register block reaching register
// reg.  A board id naming such a module on another kind of module leaves
// another driver's image: refused, said once while it lasts.
bool asbt_image_reaches(element *e, int32_t reg);
int default_asbt_slot_con_close(element *e, uint32_t code);

// Member fills over a copy of default_slot_elem_ops: plugin, hardware_setup,
// con_open, con_close (the loader's keeps the default hardware set-up).
void vx520_asbt_slot_elem_ops_fill(ElementOps *ops);
void vx520_loader_slot_elem_ops_fill(ElementOps *ops);
// Over a copy of default_gport_ops: the pluggable identification getters,
// no auto-negotiation.
void default_asbt_port_ops_fill(PortOps *ops);

extern const ElementOps vx520_default_asbt_slot_elem_ops;
extern const ElementOps vx520_default_loader_slot_elem_ops;
extern const PortOps default_asbt_port_ops;
extern const port_driver default_asbt_port_driver;
// Any port, any variant: port code 125 (SFP) with default_asbt_port_driver.
extern const port_override vx520_default_asbt_override[];
// Ports 1-4: pluggable status in 24 + p - 1, changed bits in 8, DD LEDs in
// 136/137, the child select in 4.
extern const BitEntry vx520_default_asbt_bits[];
extern const BitEntry vx520_default_loader_bits[];  // empty

// ---- the proxy engine (vx520_pe.cpp) ----------------------------------------------------

// Prepares (open != 0: active_pe 1, bus requested) or releases (active_pe 0,
// request dropped) the engine, then clears PE_IGNORED and PE_GO; fields the
// table lacks are skipped; nothing is flushed.  0.  Stops the program
// without a pout image.
int vx520_default_pe_slot_proxy_prep(element *e, int open);
// Kind 4: the engine prepared (released), then always the asbt operation.
int vx520_default_pe_slot_con_open(element *e, uint32_t code);
int vx520_default_pe_slot_con_close(element *e, uint32_t code);
// The engine released, then default_firstpoll.
int vx520_default_pe_slot_firstpoll(element *e);
// The slot itself: sbt_i2c.  A port: the proxy engine of its slot.  Bytes
// moved.
int vx520_default_pe_slot_i2c(element *e, i2c_cmd *request);
// One transfer through the engine: the request's length, or 0 on any
// failure (also a request outside the proxy memory: offset 0-255, length
// 1-256, not beyond byte 255).  The request's data is read or filled.
int vx520_default_pe_exec_i2c(element *slot, i2c_cmd *request);
// Starts the prepared command and waits for its end (at most PE_MAX_POLLS
// reads of PE_BUSY, no sleep): 0, or -1.
int vx520_pe_go(element *slot);

// Over a copy of default_slot_elem_ops: the asbt members, then the engine's
// con_open, con_close, firstpoll and i2c.
void vx520_pe_slot_elem_ops_fill(ElementOps *ops);

extern const ElementOps vx520_default_pe_slot_elem_ops;
// The engine's registers 227-230 and the child select in 4.
extern const BitEntry vx520_default_pe_bits[];
