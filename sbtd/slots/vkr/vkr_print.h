// Text printers of the 10G service modules' cached values, for the debug
// commands.  They read only the element's state record and never talk to
// the module.
#pragma once

struct element;
struct sbuf;

// Answer 0, or -1 (nothing printed) without a full state record or, for a
// port, for an index the record has no blocks for.

int vkr_print_slot(element *slot, sbuf *out);
// Port index port (0 for port 1) of the slot; on the eight-port twin of
// the demarcation module SFP port n is module port n + 2.
int vkr_print_port(element *slot, int port, sbuf *out);
