// The cross-point information of a cross-connect chassis (ch_info, kept in
// the chassis record) and the connection request of one carrier-card port
// (port_pair).  The operations are filled at plug-in by the chassis family;
// the defaults answer not supported.
#pragma once

#include <cstdint>

struct element;

// Lanes of one io slot: cross-point positions wired to one carrier card.
constexpr uint32_t MAX_ZBT_SLOT_PORTS = 36;

// One cross-point connection request of a destination port, owned by the
// caller.  in_xp and out_xp come in as 1-based lane positions on the cards
// and hold the cross-point input and output numbers of the last lane
// written on return.
struct port_pair {
    uint32_t in_slot = 0;       // source slot, 0 none
    uint32_t in_port = 0;       // source port on its card, 0 none
    uint32_t out_port = 0;      // destination port on the card being set, never 0
    uint32_t out_slot = 0;      // destination slot
    uint32_t in_xp = 0;         // source lane position / input number (0xFF disconnects)
    uint32_t out_xp = 0;        // destination lane position / output number
    uint32_t prev_in_slot = 0;  // source of the previous mapping, 0 none
    uint32_t prev_in_port = 0;
    uint32_t port_word = 0;     // the port driver's own word
    uint32_t spare = 0;
    uint32_t in_card = 0;       // board id of the source card
};

struct ch_info {
    uint32_t num_of_io_slots;   // io slot n is chassis slot n
    const uint32_t *input_map;  // cross-point input of (io slot - 1) * 36 + lane - 1, or none
    const uint32_t *output_map;
    // Connects port_pair's input number to its output number (1 done, 0 failed).
    int (*set_xp_map)(element *slot, port_pair *pp, int set_op);
    // The input number feeding an output number.
    int (*get_xp_in_port)(element *chassis, uint8_t *in, uint32_t out);
    int (*set_xp_input_level)(element *chassis, uint32_t in, int32_t board_id, int set_op);
    int (*set_xp_output_level)(element *chassis, uint32_t out, int32_t board_id, int set_op);
    // Tunes the backplane path of one committed connection.
    int (*set_mapped_backplane)(element *chassis, port_pair *pp);
    int (*set_bp_cdr_state)(element *chassis, int32_t slot, int32_t port, int32_t board_id, int set_op);
    int (*bypass_bp_cdr)(element *chassis, int32_t slot, int32_t port, int32_t value, int set_op);
    int (*bp_cdr_get_enable)(element *chassis, int32_t slot, int32_t port, int32_t *value, int get_op);
    int (*bp_cdr_set_enable)(element *chassis, int32_t slot, int32_t port, int32_t value, int set_op);
};
