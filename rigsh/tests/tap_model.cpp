// The TAP model: its own reading of the standard's state diagram, apart
// from the player's walker.
#include "tap_model.h"

#include <algorithm>

namespace {

// The next state with TMS 0 and with TMS 1.
constexpr int tap_model_next[16][2] = {
    {tap_model::RUN_TEST_IDLE, tap_model::TEST_LOGIC_RESET}, {tap_model::RUN_TEST_IDLE, tap_model::SELECT_DR_SCAN},
    {tap_model::CAPTURE_DR, tap_model::SELECT_IR_SCAN},      {tap_model::SHIFT_DR, tap_model::EXIT1_DR},
    {tap_model::SHIFT_DR, tap_model::EXIT1_DR},              {tap_model::PAUSE_DR, tap_model::UPDATE_DR},
    {tap_model::PAUSE_DR, tap_model::EXIT2_DR},              {tap_model::SHIFT_DR, tap_model::UPDATE_DR},
    {tap_model::RUN_TEST_IDLE, tap_model::SELECT_DR_SCAN},   {tap_model::CAPTURE_IR, tap_model::TEST_LOGIC_RESET},
    {tap_model::SHIFT_IR, tap_model::EXIT1_IR},              {tap_model::SHIFT_IR, tap_model::EXIT1_IR},
    {tap_model::PAUSE_IR, tap_model::UPDATE_IR},             {tap_model::PAUSE_IR, tap_model::EXIT2_IR},
    {tap_model::SHIFT_IR, tap_model::UPDATE_IR},             {tap_model::RUN_TEST_IDLE, tap_model::SELECT_DR_SCAN},
};

// Returns the register as last written, or 0 for one not yet touched, since the map's operator[]
// creates it. For the data register the TDO bit is replaced by the model's present output,
// whatever was written there.
uint32_t tap_model_read(void *ctx, uint32_t offset)
{
    auto *m = static_cast<tap_model *>(ctx);
    m->accesses++;
    uint32_t v = m->regs[offset];
    if (offset == JTAG_REG_DATA)
        v = (v & ~JTAG_TDO) | (m->tdo() ? JTAG_TDO : 0);
    return v;
}

void tap_model_write(void *ctx, uint32_t offset, uint32_t value)
{
    auto *m = static_cast<tap_model *>(ctx);
    m->accesses++;
    uint32_t old = m->regs[offset];
    m->regs[offset] = value;
    // The TAP is clocked only when TCK goes from 0 to 1 between two writes. TMS and TDI are taken
    // from the write that raises TCK.
    if (offset == JTAG_REG_DATA && !(old & JTAG_TCK) && (value & JTAG_TCK))
        m->rising_edge((value & JTAG_TMS) != 0, (value & JTAG_TDI) != 0);
}

}  // namespace

// The accessor keeps a pointer to this model, so the model must outlive it and stay at the same
// address.
jtag_port tap_model::port(void)
{
    return {.read = tap_model_read, .write = tap_model_write, .ctx = this};
}

int tap_model::tdo(void) const
{
    if (state == SHIFT_IR)
        return static_cast<int>(ir_shift & 1);
    if (state == SHIFT_DR)
        return static_cast<int>(dr_shift & 1);
    return 0;
}

// The work of the state being left comes first, then the move. Capture and shift thus act on the
// edge that leaves or repeats their state, while the updates below act on entry.
void tap_model::rising_edge(int tms_level, int tdi_level)
{
    uint64_t tdi_bit = tdi_level ? 1 : 0;
    switch (state) {
    case CAPTURE_IR:
        ir_shift = IR_CAPTURE;
        break;
    case SHIFT_IR:
        ir_shift = ir_shift >> 1 | tdi_bit << (IR_BITS - 1);
        break;
    case CAPTURE_DR:
        dr_bits = ir == IDCODE_INSTRUCTION ? 32 : 1;
        dr_shift = ir == IDCODE_INSTRUCTION ? IDCODE : 0;
        dr_in = 0;
        dr_in_bits = 0;
        break;
    case SHIFT_DR:
        // TDI enters at the top of the selected register: bit 31 for IDCODE, bit 0 for the one-bit
        // BYPASS.
        dr_shift = dr_shift >> 1 | tdi_bit << (dr_bits - 1);
        dr_in = dr_in >> 1 | tdi_bit << 63;
        dr_in_bits++;
        break;
    default:
        break;
    }
    state = tap_model_next[state][tms_level ? 1 : 0];
    edges++;
    if (state == TEST_LOGIC_RESET)
        ir = IDCODE_INSTRUCTION;
    if (state == UPDATE_IR)
        ir = static_cast<uint32_t>(ir_shift & ((1u << IR_BITS) - 1));
    if (!record)
        return;
    states.push_back(state);
    tms.push_back(tms_level ? 1 : 0);
    if (state == UPDATE_IR)
        ir_updates.push_back(ir);
    if (state == UPDATE_DR) {
        dr_updates.push_back(dr_shift);
        // After eight bits dr_in is shifted down by 56, putting the first bit lowest. An empty
        // scan is handled apart because shifting by 64 is undefined.
        dr_scans.push_back(dr_in_bits ? dr_in >> (64 - std::min(dr_in_bits, 64u)) : 0);
    }
}
