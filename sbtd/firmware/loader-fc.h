// FPGA flash programming of the Fibre Channel card: the card's loader FPGA
// is switched in, a new image is written into the image slot not in use
// (sectors 2 and 5 alternate), both control areas are rewritten to name
// it, and the main FPGA is reloaded from flash.
//
// Threads: the poller thread, inside the card's slot poll, synchronously.
#pragma once

struct element;
struct rev_file;

// Programs the opened package member into the card of the slot element:
// 0 when the image was written and the main FPGA reloaded, else -1.  Its
// steps are logged; the "ERROR:" lines of the card's status go to the
// standard output.
int fc_prog(element *elem, rev_file *member);
