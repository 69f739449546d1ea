// The 288-port three-stage cross-connect chassis (board id 460): routing
// through its middle chips, and what the other 288-port families reuse:
// the link-integrity (LIN) registers and the supply and fan status.
//
// Numbering: global lane g = (io slot - 1) * 36 + lane, 1-288.  Chips 1-6;
// edge chips serve two io slots each (pins 72-143 ports, 0-71 links), the
// middle chips 3 and 4 join them over bundles of 36 links.
//
// Threads: the poller thread.
#pragma once

#include "sbtd/chassis/ch_info.h"
#include "sbtd/core/ops.h"

#include <cstdint>

// The LIN registers 101-104 of the chassis FPGA for one lane of the slot:
// destination position from (slot, out_lane), source position from
// (in_slot, in_lane), or none (511) when either is 0.  Written at once
// only for SET_OP_COMMIT, else the image only.  0, or -1 for a lane
// outside the chassis or a failed write.
int hd_lqd_288chas_set_lin(element *slot, uint32_t out_lane, uint32_t in_slot, uint32_t in_lane, int set_op);
// ChassisOps getPsStatus and getFanStatus of the 288-port families: from
// the image of FPGA registers 88 and 89.  Always 0.
int hd_lqd_288chassis_get_power_supply_status(element *chassis, int n, int32_t *status);
int hd_lqd_288chassis_get_zbt_fan_status(element *chassis, int n, int32_t *status);

// Poll (chip health, then the core's poll) and set-up of the chassis.
int hd_lqd_288chassis_poll(element *chassis);
int hd_lqd_288chassis_hardware_setup(element *chassis);

// ---- the routing state and the wiring, for the driver and its tests ---------------------------

constexpr uint32_t XP288_LANES = 288;
constexpr uint32_t XP288_BUNDLES = 8;
constexpr uint32_t XP288_LINKS = 36;  // per bundle and stage
constexpr uint32_t XP288_EDGE_LINK_PINS = 72;
constexpr uint32_t XP288_MID_PINS = 144;
constexpr uint32_t XP288_ROUTE_BUDGET = 250000;  // route attempts of one set_xp; ample for depth 1 of a full chassis

// The path of one output global lane through a middle chip.
struct xp288_route_rec {
    uint32_t input = 0;  // input global lane, 0 no route
    uint8_t in_edge = 0;
    uint8_t middle = 0;  // 3 or 4
    uint8_t out_edge = 0;
    uint32_t link1 = 0;  // first-stage link (edge -> middle), 1-36
    uint32_t link2 = 0;  // second-stage link (middle -> edge), 1-36
    uint8_t bundle1 = 0;  // (middle, in_edge), 1-8
    uint8_t bundle2 = 0;  // (middle, out_edge)
    uint8_t to_write = 0;  // routed but not yet written to the chips
    bool operator==(const xp288_route_rec &) const = default;
};

struct xp288_copy {
    xp288_route_rec route[XP288_LANES + 1];  // by output global lane; [0] unused
    uint32_t load[2];                        // routes through middle chips 3 and 4
    uint32_t fanout[XP288_LANES + 1];        // routes fed by each input global lane
    uint32_t link1_use[XP288_BUNDLES][XP288_LINKS];
    uint32_t link2_use[XP288_BUNDLES][XP288_LINKS];
    bool operator==(const xp288_copy &) const = default;
};

// Process-wide (one 288-port chassis per system): the working copy that
// routing changes, and the committed copy that describes the chips.
struct xp288_state {
    xp288_copy working;
    xp288_copy committed;
    uint32_t attempts;  // route attempts of the set_xp under way
};

xp288_state &xp288_state_of_system(void);
// Empties both copies.
void xp288_reset(void);
// A path for (input, output) in the working copy: 0, or -1 when neither
// middle chip has a free link in both stages.
int xp288_route(uint32_t input, uint32_t output);
// The same after moving written single-output routes that share an edge
// chip, recursing depth levels: 0, or -1 (the working copy as before).
int xp288_reroute(uint32_t input, uint32_t output, int depth);

// Where a link pin gets its signal from: chip and that chip's output pin.
struct xp288_source {
    uint32_t chip;
    uint32_t pin;
};

// The chassis wiring.  Bundles and links are 1-based in the routing
// state and 0-based here.
struct xp288_wiring {
    uint32_t in_pin[XP288_LANES];   // port input pin on the edge chip, by global lane - 1
    uint32_t out_pin[XP288_LANES];  // port output pin
    uint32_t link_out_pin[XP288_BUNDLES][XP288_LINKS];  // edge chip output of a first-stage link
    uint32_t mid_in_pin[XP288_BUNDLES][XP288_LINKS];    // middle chip input of a first-stage link
    uint32_t mid_out_pin[XP288_BUNDLES][XP288_LINKS];   // middle chip output of a second-stage link
    uint32_t link_in_pin[XP288_BUNDLES][XP288_LINKS];   // edge chip input of a second-stage link
    // Read-back: edge chips 1, 2, 5, 6 by link input pin, and the middle
    // chips 3, 4 by input pin.
    xp288_source edge_source[4][XP288_EDGE_LINK_PINS];
    xp288_source mid_source[2][XP288_MID_PINS];
};

extern const xp288_wiring xp288_board_wiring;
// The wiring in use: the board's, or a test's.
extern const xp288_wiring *xp288_tables;
