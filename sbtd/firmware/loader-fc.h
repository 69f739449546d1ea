// FPGA flash programming of the Fibre Channel card: the card's loader FPGA
// is switched in, a new image is written into the image slot not in use
// (sectors 2 and 5 alternate), both control areas are rewritten to name
// it, and the main FPGA is reloaded from flash.
//
// A load runs in pieces (a sector erased, a chunk written, a read of the
// card while it reloads), so that the card's slot poll can hand the poller
// back between them.
//
// Threads: the poller thread, inside the card's slot poll.
#pragma once

#include <cstdint>

struct element;
struct rev_file;
struct fc_load;

// Switches the card of the slot element into its loader, chooses the
// control area and reads the member's image into memory: the load, to be
// run on with fc_load_run (it may have ended already), or none without
// memory.  The member is not used after this.
fc_load *fc_load_start(element *elem, rev_file *member);
// Runs the load on for about budget_ms, at least one piece: 1 while more
// is left, 0 when the card runs the new image, -1 when the load failed.
int fc_load_run(fc_load *l, int64_t budget_ms);
// Ends the image write at the next piece: the control areas keep naming
// the image in use, and the card is reloaded with it.
void fc_load_stop(fc_load *l);
// Progress units of the load, in all and still to do.
uint32_t fc_load_total(const fc_load *l);
uint32_t fc_load_left(const fc_load *l);
// Frees the load without touching the card (a module gone, a daemon
// stopping); none does nothing.
void fc_load_free(fc_load *l);

// The reload step alone, for a card found in its loader: its data window
// off and its main FPGA started again from the image the control areas
// name.  0 once asked; -1 when the card does not answer as its loader.
int fc_reload(element *elem);

// Programs the opened package member into the card of the slot element in
// one go: 0 when the image was written and the main FPGA reloaded, else
// -1.  Its steps are logged; the "ERROR:" lines of the card's status go to
// the standard output.
int fc_prog(element *elem, rev_file *member);
