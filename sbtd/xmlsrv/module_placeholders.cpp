// Stand-ins for the module families' debug commands (remote-managed and
// service modules) until their drivers exist: each answers one line saying
// so, and the debug methods bound to them stay registered as they will be.
#include "sbtd/xmlsrv/debug-rpc.h"

#include "libhearth/hearth.h"

namespace {

// Prints the given command name and hands 1 back, which each command below returns unchanged. The
// commands do no other work. rm-commands.cpp defines functions with the same names and signatures,
// so one program can link only one of the two files.
int not_yet(const char *command, sbuf *out)
{
    sbprintf(out, "%s is not available yet\n", command);
    return 1;
}

}  // namespace

// The arguments are left unnamed because nothing reads them: the answer is the same for any argc,
// 0 included, and argv is not dereferenced.
int rm_dipsw_cmd(int, char **, sbuf *out)
{
    // __func__ must stand here and not inside not_yet, where it would name the helper. The text
    // sent is "rm_dipsw_cmd is not available yet", so renaming a command changes its answer.
    return not_yet(__func__, out);
}

int rm_gen_status_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_loc_rem_status_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_if_status_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_oam_config_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_oam_stats_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_set_force_dnload_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_set_mac_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_show_slots_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_nm_proxy_debug_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_nm_rd_debug_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_nm_wr_debug_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_show_tlv_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_sfp_refresh_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int rm_poll_events_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int vkr_show_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int vkr_hdsk_show_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}

int vkr_hdsk_cmd(int, char **, sbuf *out)
{
    return not_yet(__func__, out);
}
