// nicname: gives a network interface a new name.
#pragma once

// Runs the tool on its command line (the program name, old name, new
// name): 0, or 255 after printing what failed.  In simulation it only says
// what it would do.
int nicname_main(int argc, char *const *argv);
