// The catalogue of module models: one row per model family, found by name
// or by board id.  Adding a model is one file in simhw/modules/ and one row
// in catalogue.cpp.
#pragma once

#include "simhw/slots.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sim_model_param {
    const char *name;  // null ends a list
    uint32_t lo, hi;   // allowed values
    uint32_t fallback; // when the description gives none
};

struct sim_model_row {
    const char *name;                 // the "model" key's value; null ends the table
    uint32_t board_id_lo, board_id_hi;
    uint32_t revision_lo, revision_hi;
    bool by_name_only;                // not chosen for a board id without "model"
    const sim_model_param *params;
    // The model of a checked description (its params all filled in).
    std::unique_ptr<sim_module> (*create)(const sim_module_desc &d);
};

extern const sim_model_row sim_model_catalogue[];
extern const sim_model_param sim_sfp_params[];
extern const sim_model_param sim_xfp_params[];

// Checks a module description against the catalogue: the model (found by
// its board id when not named), the board id and revision it models, the
// parameters (unknown ones refused, missing ones given their fallback) and
// each pluggable's model.  0; 1 (with *error) when no model is named and
// the board id has none; -1 with *error.
int sim_model_check(sim_module_desc *d, std::string *error);
int sim_pluggable_check(sim_pluggable_desc *p, std::string *error);
// The model of a checked description; with `pec` set, a PEC card in front
// of it.
std::unique_ptr<sim_module> sim_model_create(const sim_module_desc &d);

// The pluggable cage `port` of the test card in `slot`, or null.  Valid
// under the board lock.
struct sim_cage;
sim_cage *sim_test_card_cage(uint32_t slot, uint32_t port);

// The register file of a pin exerciser card ("slot N/pec"): each write
// that reaches the trigger register records the whole file, and with vcc
// enabled sets the connected card's power from vcc's end state; power
// coming back power-cycles the card's model.
struct sim_pec_regs : sim_memory {
    std::vector<std::vector<uint8_t>> programmes;  // one per trigger
    bool powered = true;                           // the connected card's devices answer
    std::function<void()> restored;                // the card's power came back
    sim_pec_regs();
    int write(const sim_xfer &x, const uint8_t *in) override;
};
// A PEC card in front of a module model.
std::unique_ptr<sim_module> sim_pec_front(std::unique_ptr<sim_module> card);
