// The pin exerciser (PEC) command interpreter.  The PEC is a test card
// between a slot and its module that connects and disconnects the module's
// connector pins on a programme: pec_parse turns one command line into a
// list of register actions, pec_execute runs the list on the card (on the
// thread that owns the hardware), pec_free frees it.
#pragma once

#include "libhearth/list.h"
#include "libtagtree/location.h"

#include <atomic>
#include <cstdint>

struct sbuf;
struct pec_request;

constexpr int PEC_ACTION_REGS = 5;  // registers one action reads and writes at most

// A controller: one connector pin (or pin group) of the card.
struct pec_controller {
    const char *name;
    uint8_t block;       // first register of its five
    uint8_t enable_reg;  // its enable register
    uint8_t enable_bit;
};

enum : int {
    PEC_KIND_SLOT = 0,        // pec <loc> <command> ...
    PEC_KIND_CONTROLLER = 1,  // pec <loc> <controller> <command> ...
    PEC_KIND_GLOBAL = 2,      // pec <command> ...
};

// A handler appends actions for the words (its command word first): 0, or 1
// after writing an error text.
struct pec_command {
    const char *name;
    int kind;  // PEC_KIND_*
    int (*handler)(pec_request *req, int argc, char **argv);
    const char *help;
};

// One read-modify-write of up to five consecutive registers, or the trigger.
struct pec_action {
    list_head link;
    int count;          // 1-5
    uint8_t reg;        // the first register
    uint8_t and_mask[PEC_ACTION_REGS];
    uint8_t or_value[PEC_ACTION_REGS];
    uint8_t data[PEC_ACTION_REGS];  // filled at execution
    int (*run)(pec_request *req, pec_action *a);  // 0, or -1 to end the execution
};

struct pec_request {
    location loc;
    list_head actions;  // of pec_action, in order
    const pec_controller *controller;
    const pec_command *command;
    sbuf *out;          // texts of parsing, or none: the log
};

// Register logging of execution: written by "verbose" on any thread, read
// by the executing one.
extern std::atomic<bool> pec_verbose;

// Parses the words after "pec" with texts into out (none: the log).  The
// request, which the caller frees with pec_free, also when a handler wrote
// an error (the actions appended before it stay); none after the help or a
// refusal.
pec_request *pec_parse(int argc, char **argv, sbuf *out);
// Runs the actions in order: 0, or -1 when a trigger failed (the actions
// after it do not run).
int pec_execute(pec_request *req, sbuf *out);
// Frees every action and the request; none is allowed.
void pec_free(pec_request *req);
// The usage text into out (none: the log).
void pec_help(sbuf *out);
