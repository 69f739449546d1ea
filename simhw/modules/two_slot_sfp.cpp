// The page window at 0x59 of the two-slot SFP module models.
#include "simhw/modules/two_slot_sfp.h"

namespace {

// Each SFP number takes two selectors, even for A0h and odd for A2h, so the range is 128 to 143.
constexpr uint8_t SELECTOR_FIRST = 128;  // (0 + 64) x 2
constexpr uint8_t SELECTOR_LAST = SELECTOR_FIRST + 2 * SIM_TWO_SLOT_SFP_NUMBERS - 1;

}  // namespace

int sim_two_slot_sfp_of(uint8_t selector, bool *a2)
{
    // Out of range, *a2 is left unset. Selector 131 gives (131 - 128) / 2 = 1 with *a2 true.
    if (selector < SELECTOR_FIRST || selector > SELECTOR_LAST)
        return -1;
    *a2 = (selector & 1) != 0;
    return (selector - SELECTOR_FIRST) / 2;
}

int sim_two_slot_page_read(sim_cage *cage, bool a2, const sim_xfer &x, uint8_t *out)
{
    // The cage must agree to the transfer before its pluggable is touched; a null cage stops at
    // the first test.
    if (!cage || !cage->transfer())
        return -1;
    return cage->pluggable->read(a2 ? SIM_PLUG_A2 : SIM_PLUG_A0, x.offset, x.len, out);
}

void sim_two_slot_window_place(uint32_t slot, std::function<int(const sim_xfer &x, uint8_t *out)> read_fn,
                               std::function<bool()> selected)
{
    auto window = std::make_shared<sim_two_slot_window>();
    window->read_fn = std::move(read_fn);
    sim_place(sim_target(TARGET_BACKPLANE), SIM_TWO_SLOT_WINDOW, {window, "window", slot, std::move(selected)});
}
