// Writers of the MIB table cache files.
#pragma once

// Writes the static tables once, with no tree: called at start-up after
// the configuration store exists.
void init_write_table(void);
