// The debug methods of the daemon: one table of 45 methods, the runner that
// turns a text command's output into the reply, and the byte images of an
// element that clients read and write.
//
// No method of this group serves a restricted local peer (a kernel-verified
// user other than root and the daemon's own) or a tcp peer.  A caller held
// to a user's rights (a front end's user) is judged before a command runs:
// by the element its location word names, or, for a command that reaches
// the whole system, by a right over every chassis.
#include "sbtd/xmlsrv/debug-rpc.h"

#include "libhearth/hearth.h"
#include "libwirecall/server.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/xmlsrv/xmlsrv.h"

#include <malloc.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr const char *MODULE = "xmlsrv/debug-rpc";

// How a text command holds ro_tree_lock while it runs.
enum class tree_hold { read, write, none };

// The commands that do not run under the read hold: the store's sets need
// the write hold, and a command that waits for the poller must hold
// nothing, or the poller's swap of the read-only tree would wait on it.
struct command_hold {
    text_command command;
    tree_hold hold;
};
constexpr command_hold COMMAND_HOLDS[] = {
    {xp_connections_cmd, tree_hold::write},
    {i2c_rd_cmd, tree_hold::none},
    {i2c_wr_cmd, tree_hold::none},
    {i2c_pe_rd_cmd, tree_hold::none},
    {i2c_pe_wr_cmd, tree_hold::none},
    {i2c_test_scan, tree_hold::none},
    {hub_cmd, tree_hold::none},
    {crc_cmd, tree_hold::none},
    {edfa_rs232_cmd, tree_hold::none},
    {edfa_init_br_cmd, tree_hold::none},
    {edfa_init_lr_cmd, tree_hold::none},
    {edfa_init_lpr_cmd, tree_hold::none},
    {edfa_init_pr_cmd, tree_hold::none},
    {edfa_init_vg_cmd, tree_hold::none},
    {raman_rs232_cmd, tree_hold::none},
    {rm_nm_wr_debug_cmd, tree_hold::none},
    {rm_nm_rd_debug_cmd, tree_hold::none},
    {rm_nm_proxy_debug_cmd, tree_hold::none},
    {rm_set_mac_cmd, tree_hold::none},
    {rm_sfp_refresh_cmd, tree_hold::none},
    {vkr_hdsk_show_cmd, tree_hold::none},
    {firmware_cmd, tree_hold::none},
};

tree_hold hold_of(text_command command)
{
    for (const command_hold &row : COMMAND_HOLDS)
        if (row.command == command)
            return row.hold;
    return tree_hold::read;
}

// ---- byte images ---------------------------------------------------------------------------

// The bytes of the named image of e, and their count; none when the name
// selects nothing.
uint8_t *image_bytes(element *e, const char *image, int *size)
{
    if (strcmp(image, "eeprom") == 0) {
        *size = EEPROM_SIZE;
        return e->eeprom;
    }
    Regs *regs = strcmp(image, "pin") == 0    ? e->pin
                 : strcmp(image, "pout") == 0 ? e->pout
                 : strcmp(image, "pmem") == 0 ? e->pmem
                                              : nullptr;
    if (!regs || !regs->bank)
        return nullptr;
    *size = regs->nregs * (regs->width / 8);
    return regs->bank;
}

// The first byte of [offset, offset + len) of the named image of the
// element at loc in tree, or none when that range is not all inside it.
uint8_t *image_range(element_tree *tree, const location *loc, const char *image, int offset, int len)
{
    element *e = tree ? GetElementAt(tree, loc) : nullptr;  // none before the poller built it
    if (!e)
        return nullptr;
    int size = 0;
    uint8_t *bytes = image_bytes(e, image, &size);
    if (!bytes || offset < 0 || len < 0 || offset > size || len > size - offset)
        return nullptr;
    return bytes + offset;
}

// What a queued SetReg carries: the target and its own copy of the bytes.
struct setreg_job {
    writeq_entry head;
    char image[8];
    int offset;
    int len;
    uint8_t data[];
};

int setreg_run(writeq_entry *job)
{
    auto *j = reinterpret_cast<setreg_job *>(job);
    if (wireCmdSetReg(&job->loc, j->image, j->offset, j->data, j->len) != 0)
        sbmlog(LOG_WARNING, nullptr, "serverSetReg: %s of %s is gone\n", j->image, job->loc.text);
    return 0;
}

// Queues the copy for the poller: 0, or -1 when memory is short.
int queue_setreg(const location *loc, const char *image, int offset, const uint8_t *data, int len)
{
    // The queue frees entries with free(); the record is the entry's head
    // followed by this job's fields.
    auto *j = static_cast<setreg_job *>(calloc(1, sizeof(setreg_job) + static_cast<size_t>(len)));
    if (!j)
        return -1;
    j->head.run = setreg_run;
    j->head.loc = *loc;
    snprintf(j->image, sizeof j->image, "%s", image);
    j->offset = offset;
    j->len = len;
    if (len)
        memcpy(j->data, data, static_cast<size_t>(len));
    return queue_writeq_entry(&j->head);
}

// ---- what a command reaches -------------------------------------------------------------------

// The location a call reaches and how: the text of its location word, or
// none for the whole system.
struct reach {
    const char *where;
    int mode;
};
using reach_fn = reach (*)(int argc, char **argv);

// Every chassis, local and remote: what a command without a location
// word, or with a word that names no element, is judged at.
constexpr const char *WHOLE_SYSTEM = "*-*";

template <int WORD, int MODE>
reach at_word(int argc, char **argv)
{
    return {argc > WORD ? argv[WORD] : nullptr, MODE};
}

template <int MODE>
reach whole_system(int, char **)
{
    return {nullptr, MODE};
}

// The process-wide switches change something only when told "on" or "off".
reach switch_reach(int argc, char **argv)
{
    const bool sets = argc > 0 && (strcmp(argv[0], "on") == 0 || strcmp(argv[0], "off") == 0);
    return {nullptr, sets ? LOC_AUTH_WRITE : LOC_AUTH_READ};
}

reach reg_handler_reach(int argc, char **argv)
{
    return {argc > 2 ? argv[2] : nullptr, argc > 0 && strcmp(argv[0], "read") == 0 ? LOC_AUTH_READ : LOC_AUTH_WRITE};
}

// Without a location the dump shows every chassis.
reach dump_reach(int argc, char **argv)
{
    return {argc > 0 ? argv[0] : nullptr, LOC_AUTH_READ};
}

reach bp_config_reach(int, char **)
{
    return {"1", LOC_AUTH_READ};
}

// 1 when the caller may reach what the call names; else 0 with the
// refusal in msg.
int caller_reaches(reach r, sbuf *msg)
{
    location loc;
    if (!r.where || !loc_atoi(&loc, r.where))
        loc_atoi(&loc, WHOLE_SYSTEM);
    ro_tree_read_locked hold;
    return _server_side_is_loc_authed(&loc, r.mode, msg) != 0;
}

// ---- the method table ------------------------------------------------------------------------

xmlrpc_value *malloc_trim_method(xmlrpc_env *env, xmlrpc_value *)
{
    return xmlrpc_build_value(env, "i", malloc_trim(0));
}

struct debug_method {
    const char *name;
    const char *signature;
    const char *doc;
    text_command command;                                 // run by exec_generic_callback, or
    xmlrpc_value *(*direct)(xmlrpc_env *, xmlrpc_value *);  // a handler of its own
    reach_fn reaches;  // none: the handler judges its location itself
};

constexpr const char *EDFA_DOC = "Pass a debug command to an EDFA card.";

constexpr debug_method DEBUG_METHODS[] = {
    {"server.EDFADebug", "s:A", EDFA_DOC, edfa_rs232_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.EDFAInitBr", "s:A", EDFA_DOC, edfa_init_br_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.EDFAInitLpr", "s:A", EDFA_DOC, edfa_init_lpr_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.EDFAInitLr", "s:A", EDFA_DOC, edfa_init_lr_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.EDFAInitPr", "s:A", EDFA_DOC, edfa_init_pr_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.EDFAInitVg", "s:A", EDFA_DOC, edfa_init_vg_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.RmDipswDebugCommand", "s:iss", "Displays dipswitch settings of RM module: chassis:slot:loc/rem",
     rm_dipsw_cmd, nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.GenDebugCommand", "s:iss", "Displays general status of YV module: chassis:slot:loc/rem",
     rm_gen_status_cmd, nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.LocRemDebugCommand", "s:iss", "Displays local and remote status of YV modules: chassis:slot",
     rm_loc_rem_status_cmd, nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.IfStatusDebugCommand", "s:iss", "Displays interface status of YV port: chassis:slot:port:loc/rem",
     rm_if_status_cmd, nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.OamDebugCommand", "s:iss", "Displays OAM configuration of YV module: chassis:slot:loc/rem",
     rm_oam_config_cmd, nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.OamStatsDebugCommand", "s:iss", "Displays OAM statistics of YV module: chassis:slot:loc/rem",
     rm_oam_stats_cmd, nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.SetForceDnloadDebugCommand", "s:iss", "Set Force Download state for RM-YV modules",
     rm_set_force_dnload_cmd, nullptr, switch_reach},
    {"server.SetMacDebugCommand", "s:isss", "Set MAC address for an RM-YV module",
     rm_set_mac_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.RmShowSlotsCommand", "s:is", "Display RM s/w versions on any RM modules present", rm_show_slots_cmd,
     nullptr, whole_system<LOC_AUTH_READ>},
    {"server.RmNmProxyCommand", "s:iss", "Execute NM interface get/set command",
     rm_nm_proxy_debug_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.RmNmRdCommand", "s:iss", "Read data from the NM interface",
     rm_nm_rd_debug_cmd, nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.RmNmWrCommand", "s:iss", "Write data string to NM interface",
     rm_nm_wr_debug_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.TlvDebugCommand", "s:iss", "Displays slot/port tlv's of YV module: chassis:slot:loc/rem",
     rm_show_tlv_cmd, nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.SfpRefreshDebugCommand", "s:iss", "Refreshes YV port SFP static info: chassis:slot:port:loc/rem",
     rm_sfp_refresh_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.PollEventsDebugCommand", "s:iss", "Set poll-events-only state for 10G-ENSK modules",
     rm_poll_events_cmd, nullptr, switch_reach},
    {"server.VkrDebugCommand", "s:iss", "Displays slot/port info 10G-YV module: chassis:slot:port", vkr_show_cmd,
     nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.VkrHdskShowCommand", "s:iss", "Displays 10G8/TQZ handshake activity",
     vkr_hdsk_show_cmd, nullptr, whole_system<LOC_AUTH_READ>},
    {"server.VkrHdskCommand", "s:iss", "Activate 10G8/TQZ handshake activity", vkr_hdsk_cmd, nullptr, switch_reach},
    {"server.setXpOptMode", "s:", "Set debug xp optimization mode",
     xp_opt_mode_cmd, nullptr, whole_system<LOC_AUTH_WRITE>},
    {"server.setXpConnections", "s:", "Set debug xp connections mode",
     xp_connections_cmd, nullptr, whole_system<LOC_AUTH_WRITE>},
    {"server.regHandler", "Assiii:s", "Issues a I2C Read or write command with poller still running",
     reg_handler_cmd, nullptr, reg_handler_reach},
    {"server.getBPConfig", "", "back-plane's Config", get_bp_config_cmd, nullptr, bp_config_reach},
    {"server.hubCommand", "s:is", "Closes the port on the hub", hub_cmd, nullptr, whole_system<LOC_AUTH_WRITE>},
    {"server.I2CReadCommand", "s:isss", "Issues a I2C Read command", i2c_rd_cmd, nullptr, whole_system<LOC_AUTH_READ>},
    {"server.I2CWriteCommand", "s:issss", "Issues a I2C Write command",
     i2c_wr_cmd, nullptr, whole_system<LOC_AUTH_WRITE>},
    {"server.I2CPEReadCommand", "Aiii:s", "Issues a I2C Proxy Read command",
     i2c_pe_rd_cmd, nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.I2CPEWriteCommand", "Aiiiii:s", "Issues a I2C Proxy Write command",
     i2c_pe_wr_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"server.I2CScanCommand", "s:iss", "Issues a I2C Scan command",
     i2c_test_scan, nullptr, whole_system<LOC_AUTH_READ>},
    {"server.RamanDebug", "s:A", "Pass a debug command to a Raman card.",
     raman_rs232_cmd, nullptr, at_word<0, LOC_AUTH_WRITE>},
    {"pec.command", "", "Controll PEC card.", pec_cmd, nullptr, whole_system<LOC_AUTH_WRITE>},
    {"server.firmwareCmd", "s:s", "Firmware command (erase, reload, and swap-active)",
     firmware_cmd, nullptr, at_word<1, LOC_AUTH_WRITE>},
    {"server.dumpCommand", "s:is", "Displays more information on selected chassis:slot:port",
     dump_cmd, nullptr, dump_reach},
    {"server.mallocInfoCommand", ":s", "Issues a malloc info command, returning results as a string.",
     mallinfo_cmd, nullptr, whole_system<LOC_AUTH_READ>},
    {"server.mallocTrim", ":i",
     "Issues a malloc_trim() command, releasing as much memory to the OS as possible", nullptr,
     malloc_trim_method, whole_system<LOC_AUTH_WRITE>},
    {"server.bitTableStats", "s:", "Call bitTableStats, return results",
     [](int, char **, sbuf *out) { return bitTableStats(out); }, nullptr, whole_system<LOC_AUTH_READ>},
    {"system.GetBitTable", "s:s", "Returns a NL separated string of matching bit table entries", get_bit_table_cmd,
     nullptr, at_word<0, LOC_AUTH_READ>},
    {"server.SetReg", "i:Asi6", "Set bytes in pin/pout/pmem/eeprom", nullptr, serverSetReg, nullptr},
    {"server.GetReg", "iA:Asii", "Get bytes in pin/pout/pmem/eeprom", nullptr, serverGetReg, nullptr},
    {"crc.command", "", "Enables/Disables crc over i2c", crc_cmd, nullptr, whole_system<LOC_AUTH_WRITE>},
};
static_assert(std::size(DEBUG_METHODS) == 45);

xmlrpc_value *run_text_command(xmlrpc_env *env, xmlrpc_value *params, text_command command, reach_fn reaches);

// Refuses a restricted caller, then runs row i for a caller that may reach
// what the call names.
xmlrpc_value *run_debug_method(size_t i, xmlrpc_env *env, xmlrpc_value *params)
{
    const debug_method &m = DEBUG_METHODS[i];
    if (refuse_restricted_caller(env, m.name))
        return nullptr;
    if (m.command)
        return run_text_command(env, params, m.command, m.reaches);
    if (m.reaches) {
        sbuf msg = {};
        if (!caller_reaches(m.reaches(0, nullptr), &msg)) {
            xmlrpc_error(env, "%s: %s", m.name, msg.buf ? msg.buf : "access denied");
            sbfree(&msg);
            return nullptr;
        }
        sbfree(&msg);
    }
    return m.direct(env, params);
}

// The handler of row I.
template <size_t I>
xmlrpc_value *debug_handler(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    return run_debug_method(I, env, params);
}

template <size_t... I>
void add_debug_methods(std::index_sequence<I...>)
{
    (xmlrpc_server_add_method_w_doc(DEBUG_METHODS[I].name, debug_handler<I>, nullptr, DEBUG_METHODS[I].signature,
                                    DEBUG_METHODS[I].doc),
     ...);
}

// Parses "(As..." and the location; a fault is logged for `handler`.
int parse_image_params(xmlrpc_env *env, xmlrpc_value *loc_value, location *loc, const char *handler, int line)
{
    if (!env->fault_occurred)
        xmlrpc_parse_request_loc(env, loc_value, loc);
    if (env->fault_occurred) {
        log_rpc_fault(MODULE, handler, line, env);
        return -1;
    }
    return 0;
}

}  // namespace

void debug_add_methods(void)
{
    add_debug_methods(std::make_index_sequence<std::size(DEBUG_METHODS)>());
}

namespace {

// The runner; with `reaches`, a caller that may not reach what the call
// names gets the refusal as the command's text and nothing runs.
xmlrpc_value *run_text_command(xmlrpc_env *env, xmlrpc_value *params, text_command command, reach_fn reaches)
{
    int n = xmlrpc_array_size(env, params);
    if (env->fault_occurred)
        return nullptr;
    char **argv = static_cast<char **>(calloc(static_cast<size_t>(n) + 1, sizeof *argv));
    if (!argv) {
        xmlrpc_error(env, "out of memory");
        return nullptr;
    }
    int argc = 0;
    for (int i = 0; i < n; i++) {
        xmlrpc_value *item = xmlrpc_array_get_item(env, params, i);
        if (env->fault_occurred || xmlrpc_value_type(item) != XMLRPC_TYPE_STRING)
            continue;
        xmlrpc_parse_value(env, item, "s", &argv[argc]);
        if (!env->fault_occurred)
            argc++;
    }
    if (env->fault_occurred) {
        free(argv);
        return nullptr;
    }

    sbuf out = {};
    if (reaches && !caller_reaches(reaches(argc, argv), &out))
        command = nullptr;
    switch (command ? hold_of(command) : tree_hold::none) {
    case tree_hold::read: {
        ro_tree_read_locked hold;
        command(argc, argv, &out);
        break;
    }
    case tree_hold::write: {
        ro_tree_write_locked hold;
        command(argc, argv, &out);
        break;
    }
    case tree_hold::none:
        if (command)
            command(argc, argv, &out);
        break;
    }
    free(argv);

    if (!out.buf)
        return xmlrpc_build_value(env, "6", "", static_cast<size_t>(0));
    if (out.len > DEBUG_OUTPUT_LIMIT) {
        out.len = DEBUG_OUTPUT_CUT;
        out.buf[out.len] = '\0';
        sbprintf(&out, "%s", DEBUG_OUTPUT_MARK);
    }
    xmlrpc_value *reply = xmlrpc_build_value(env, "6", out.buf, static_cast<size_t>(out.len) + 1);
    sbfree(&out);
    return reply;
}

}  // namespace

xmlrpc_value *exec_generic_callback(xmlrpc_env *env, xmlrpc_value *params, void *, text_command command)
{
    return run_text_command(env, params, command, nullptr);
}

int wireCmdGetReg(const location *loc, const char *image, int offset, uint8_t *out, int len)
{
    const uint8_t *bytes = image_range(ro_tree, loc, image, offset, len);
    if (!bytes)
        return -1;
    if (len)
        memcpy(out, bytes, static_cast<size_t>(len));
    return 0;
}

int wireCmdSetReg(const location *loc, const char *image, int offset, const uint8_t *data, int len)
{
    uint8_t *bytes = image_range(poller_tree, loc, image, offset, len);
    if (!bytes)
        return -1;
    if (len)
        memcpy(bytes, data, static_cast<size_t>(len));
    return 0;
}

xmlrpc_value *serverGetReg(xmlrpc_env *env, xmlrpc_value *params)
{
    xmlrpc_value *loc_value = nullptr;
    const char *image = nullptr;
    int offset = 0;
    int len = 0;
    location loc;
    xmlrpc_parse_value(env, params, "(Asii)", &loc_value, &image, &offset, &len);
    if (parse_image_params(env, loc_value, &loc, "serverGetReg", __LINE__) != 0)
        return nullptr;

    int result = -1;
    uint8_t *buf = nullptr;
    int permitted;
    {
        ro_tree_read_locked hold;
        permitted = _server_side_is_loc_authed(&loc, LOC_AUTH_READ, nullptr);
    }
    if (permitted) {
        ro_tree_read_locked hold;
        // The range is checked before the length sizes anything.
        if (image_range(ro_tree, &loc, image, offset, len)) {
            buf = static_cast<uint8_t *>(calloc(static_cast<size_t>(len) + 1, 1));
            if (buf)
                result = wireCmdGetReg(&loc, image, offset, buf, len);
        }
    }
    if (buf && result != 0) {
        free(buf);
        buf = nullptr;
    }
    xmlrpc_value *reply = xmlrpc_build_value(env, "(i6)", result, buf ? buf : reinterpret_cast<const uint8_t *>(""),
                                             static_cast<size_t>(buf ? len : 0));
    free(buf);
    return reply;
}

xmlrpc_value *serverSetReg(xmlrpc_env *env, xmlrpc_value *params)
{
    xmlrpc_value *loc_value = nullptr;
    const char *image = nullptr;
    int offset = 0;
    const uint8_t *bytes = nullptr;
    size_t len = 0;
    location loc;
    xmlrpc_parse_value(env, params, "(Asi6)", &loc_value, &image, &offset, &bytes, &len);
    if (parse_image_params(env, loc_value, &loc, "serverSetReg", __LINE__) != 0)
        return nullptr;

    int result = -1;
    {
        ro_tree_read_locked hold;
        // The live tree is the poller's: the bytes are checked against the
        // read-only copy here and copied by a job on the poller thread.
        if (_server_side_is_loc_authed(&loc, LOC_AUTH_WRITE, nullptr) && len <= INT32_MAX &&
            image_range(ro_tree, &loc, image, offset, static_cast<int>(len)))
            result = queue_setreg(&loc, image, offset, bytes, static_cast<int>(len));
    }
    return xmlrpc_build_value(env, "i", result);
}
