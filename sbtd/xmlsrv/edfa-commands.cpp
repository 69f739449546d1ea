// The optical amplifiers' debug commands: the mailbox is the poller's, so
// each body runs there as a job (sbtd/slots/optical/vx520_edfa.cpp holds them).
#include "sbtd/slots/optical/vx520_edfa.h"
#include "sbtd/xmlsrv/debug-rpc.h"

namespace {

// Gives each amplifier command a form that can run on the poller. A text_command has no room for
// an extra argument, so five small bodies each fix one EDFA_INIT_ selector for the shared
// edfa_init_body, and the public commands pass a body to on_poller with their arguments unchanged.
// No state is kept here.
int edfa_init_br_body(int argc, char **argv, sbuf *out)
{
    return edfa_init_body(EDFA_INIT_BR, argc, argv, out);
}

int edfa_init_lr_body(int argc, char **argv, sbuf *out)
{
    return edfa_init_body(EDFA_INIT_LR, argc, argv, out);
}

int edfa_init_lpr_body(int argc, char **argv, sbuf *out)
{
    return edfa_init_body(EDFA_INIT_LPR, argc, argv, out);
}

int edfa_init_pr_body(int argc, char **argv, sbuf *out)
{
    return edfa_init_body(EDFA_INIT_PR, argc, argv, out);
}

int edfa_init_vg_body(int argc, char **argv, sbuf *out)
{
    return edfa_init_body(EDFA_INIT_VG, argc, argv, out);
}

}  // namespace

// edfa_debug_body already has the text_command shape, so it needs no wrapper. When it runs as a
// job, its own answer is replaced by on_poller's 0 or -1.
int edfa_rs232_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(edfa_debug_body, argc, argv, out);
}

int edfa_init_br_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(edfa_init_br_body, argc, argv, out);
}

int edfa_init_lr_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(edfa_init_lr_body, argc, argv, out);
}

int edfa_init_lpr_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(edfa_init_lpr_body, argc, argv, out);
}

int edfa_init_pr_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(edfa_init_pr_body, argc, argv, out);
}

int edfa_init_vg_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(edfa_init_vg_body, argc, argv, out);
}
