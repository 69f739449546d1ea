// Stand-ins for the loader's and the pin exerciser's commands until the
// firmware-load framework is linked into the daemon: each answers that it
// is not available, and no pin exerciser list is ever built.
#include "sbtd/xmlsrv/debug-rpc.h"

#include "libhearth/hearth.h"

int firmware_cmd(int, char **, sbuf *out)
{
    sbprintf(out, "firmware commands are not available yet\n");
    return 1;
}

pec_request *pec_parse(int, char **, sbuf *out)
{
    sbprintf(out, "pec commands are not available yet\n");
    return nullptr;
}

int pec_execute(pec_request *, sbuf *)
{
    return -1;
}

void pec_free(pec_request *)
{
}
