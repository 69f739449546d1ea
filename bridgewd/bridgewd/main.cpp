// bridgewd: the spanning-tree daemon of the management module's switch.
// No options; the command line is ignored.
#include "bridgewd/bridgewd/bridgewd.h"

int main(int, char **)
{
    init_stp();
    stp_main_loop();
}
