// The Raman amplifier's debug command: the mailbox is the poller's, so the
// body (sbtd/slots/optical/vx520_raman.cpp) runs there as a job.
#include "sbtd/slots/optical/vx520_raman.h"
#include "sbtd/xmlsrv/debug-rpc.h"

int raman_rs232_cmd(int argc, char **argv, sbuf *out)
{
    on_poller(raman_debug_body, argc, argv, out);
    return 0;
}
