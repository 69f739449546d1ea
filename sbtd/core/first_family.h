// Services of the first family of module drivers that the firmware loaders
// call: the plug-in of modules with the advanced register map, and the
// connection operations of modules with a proxy engine.  The connection
// operations are stand-ins until the family's drivers bring the proxy
// engine: they go to the advanced-family connection operations.
//
// Threads: the poller thread.
#pragma once

#include "sbtd/core/element.h"

// The default slot plug-in (1 when it fails), then drops the input
// register image: 0.
int default_asbt_slot_plugin(element *e);
// Connection operations of proxy-engine modules: 0, or -1 with a log line
// for a child-bus connection other than the loader's (which the loader
// kinds open themselves).
int vx520_default_pe_slot_con_open(element *e, uint32_t code);
int vx520_default_pe_slot_con_close(element *e, uint32_t code);
