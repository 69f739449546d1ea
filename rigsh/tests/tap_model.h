// A JTAG TAP for the XSVF player's tests and fuzz target, put behind the
// player's port accessor in place of the processor's pins: the IEEE 1149.1
// state machine clocked on TCK rising edges, a 6-bit instruction register,
// a 32-bit IDCODE register selected by one instruction and BYPASS by every
// other.  TDO is the low bit of the register being shifted.
#pragma once

#include "rigsh/xilinx-load.h"

#include <cstdint>
#include <map>
#include <vector>

struct tap_model {
    enum state : int {
        TEST_LOGIC_RESET, RUN_TEST_IDLE, SELECT_DR_SCAN, CAPTURE_DR, SHIFT_DR, EXIT1_DR, PAUSE_DR, EXIT2_DR,
        UPDATE_DR, SELECT_IR_SCAN, CAPTURE_IR, SHIFT_IR, EXIT1_IR, PAUSE_IR, EXIT2_IR, UPDATE_IR,
    };
    static constexpr unsigned IR_BITS = 6;
    static constexpr uint32_t IDCODE_INSTRUCTION = 0x09;
    static constexpr uint32_t IDCODE = 0x1A2B3C4D;
    static constexpr uint32_t IR_CAPTURE = 0x01;  // the two low bits 01, as the standard asks

    bool record = true;                  // false: keep no histories (the fuzz target)
    std::map<uint32_t, uint32_t> regs;   // port registers as last written
    int state = TEST_LOGIC_RESET;
    uint32_t ir = IDCODE_INSTRUCTION;
    uint64_t ir_shift = 0;
    uint64_t dr_shift = 0;
    unsigned dr_bits = 1;
    uint64_t dr_in = 0;                  // the last 64 TDI bits of this DR scan, newest highest
    unsigned dr_in_bits = 0;
    uint64_t accesses = 0;               // reads and writes of any register
    uint64_t edges = 0;

    std::vector<int> states;             // the state after every rising edge
    std::vector<int> tms;                // TMS at every rising edge
    std::vector<uint32_t> ir_updates;    // IR on every Update-IR
    std::vector<uint64_t> dr_updates;    // the selected register on every Update-DR
    std::vector<uint64_t> dr_scans;      // a scan's TDI bits as a number, first in lowest

    // The accessor that drives this model.
    jtag_port port(void);
    // TDO as the pin shows it now.
    int tdo(void) const;
    void rising_edge(int tms_level, int tdi_level);
};
