// The command groups whose commands are still to come: each registers an
// empty table until its own file takes its place.
#include "rigsh/rigsh.h"

void rigsh_add_zyk_cmds(void) { rigsh_register(nullptr, 0); }
