// The debug method group of the daemon: the text-command runner, the byte
// images of an element read and written by clients, and the daemon's own
// text commands (register jobs, bit tables, dumps, allocator statistics,
// cross-point test modes, raw I2C).
//
// Every text command has the shape int (int argc, char **argv, sbuf *out):
// argv belongs to the RPC request and is not kept after the call; the
// command appends caller texts to out and answers 0 or nonzero, which the
// runner ignores.  Commands run on an RPC connection thread.
#pragma once

#include "libbuslink/buslink.h"
#include "libtagtree/location.h"

#include <cstdint>

struct sbuf;
struct xmlrpc_env;
struct xmlrpc_value;

typedef int (*text_command)(int argc, char **argv, sbuf *out);

// Texts above this many bytes are cut to DEBUG_OUTPUT_CUT bytes and end in
// DEBUG_OUTPUT_MARK, so that a reply never holds more than the limit.
constexpr int DEBUG_OUTPUT_LIMIT = 102400;
constexpr int DEBUG_OUTPUT_CUT = 102380;
constexpr const char *DEBUG_OUTPUT_MARK = "\n(output truncated)\n";

// Waiting for a bus command run by the poller ends after this long.
constexpr int DEBUG_JOB_WAIT_MS = 10000;

// ---- the runner and the direct methods -------------------------------------------------

// Runs `command` with the string parameters of `params` in order (other
// types are skipped) and answers one octet string: the text and its NUL, or
// nothing when the command wrote nothing.  user_data is unused.
xmlrpc_value *exec_generic_callback(xmlrpc_env *env, xmlrpc_value *params, void *user_data, text_command command);

// "server.GetReg" [location, image, offset, length] -> [result, bytes].
xmlrpc_value *serverGetReg(xmlrpc_env *env, xmlrpc_value *params);
// "server.SetReg" [location, image, offset, bytes] -> result.
xmlrpc_value *serverSetReg(xmlrpc_env *env, xmlrpc_value *params);

// Byte images: "pin", "pout", "pmem" (the images' register bytes, most
// significant first) and "eeprom" (256 bytes).  Both answer -1 when there is
// no element, the name selects nothing, or offset and len do not lie inside
// the image; else 0 (also for len 0).
// Reads from the read-only tree; the caller holds ro_tree_lock for reading.
int wireCmdGetReg(const location *loc, const char *image, int offset, uint8_t *out, int len);
// Writes into the live tree: poller thread only.  Marks nothing dirty.
int wireCmdSetReg(const location *loc, const char *image, int offset, const uint8_t *data, int len);

// ---- the daemon's text commands --------------------------------------------------------

int reg_handler_cmd(int argc, char **argv, sbuf *out);
int get_bp_config_cmd(int argc, char **argv, sbuf *out);
int pec_cmd(int argc, char **argv, sbuf *out);
int get_bit_table_cmd(int argc, char **argv, sbuf *out);
int dump_cmd(int argc, char **argv, sbuf *out);
// Expects the runner's empty out.
int mallinfo_cmd(int argc, char **argv, sbuf *out);
int xp_opt_mode_cmd(int argc, char **argv, sbuf *out);
// Stores settings: the caller holds ro_tree_lock for writing.
int xp_connections_cmd(int argc, char **argv, sbuf *out);
// The bus commands hold no tree lock: while a poller thread runs they hand
// their work to it and wait (at most DEBUG_JOB_WAIT_MS) for its text.
int i2c_rd_cmd(int argc, char **argv, sbuf *out);
int i2c_wr_cmd(int argc, char **argv, sbuf *out);
int i2c_pe_rd_cmd(int argc, char **argv, sbuf *out);
int i2c_pe_wr_cmd(int argc, char **argv, sbuf *out);
int i2c_test_scan(int argc, char **argv, sbuf *out);
int hub_cmd(int argc, char **argv, sbuf *out);
int crc_cmd(int argc, char **argv, sbuf *out);

// Runs body here when this thread acts for the poller (no poller thread
// runs), else as a job on the poller thread, waiting (at most
// DEBUG_JOB_WAIT_MS) for its text: body's answer when it ran here, else 0,
// or -1 when the poller did not answer in time.
int on_poller(text_command body, int argc, char **argv, sbuf *out);

// Fills cmd from [dev (hex) [offset (decimal) [count (decimal) | byte (hex) ...]]]
// with a buffer of cmd->len bytes that the caller frees: 0, or -1 without
// arguments or memory, or after "eh? bad arguments" in out when a word is
// not wholly a number, the device is above 7f or a byte above ff (nothing
// allocated then).
int i2c_args(int argc, char **argv, int write, i2c_cmd *cmd, sbuf *out);
// The result line of a transfer, with the bytes: after the line for a
// successful read, before it for a write.
void i2c_report(sbuf *out, const i2c_cmd *cmd, int result);

// ---- neighbours' text commands the group runs -----------------------------------------

// The amplifier commands (also the Raman amplifier's) hold no tree lock and
// run on the poller, as the bus commands do.
int edfa_rs232_cmd(int argc, char **argv, sbuf *out);
int edfa_init_br_cmd(int argc, char **argv, sbuf *out);
int edfa_init_lr_cmd(int argc, char **argv, sbuf *out);
int edfa_init_lpr_cmd(int argc, char **argv, sbuf *out);
int edfa_init_pr_cmd(int argc, char **argv, sbuf *out);
int edfa_init_vg_cmd(int argc, char **argv, sbuf *out);
int raman_rs232_cmd(int argc, char **argv, sbuf *out);

int rm_dipsw_cmd(int argc, char **argv, sbuf *out);
int rm_gen_status_cmd(int argc, char **argv, sbuf *out);
int rm_loc_rem_status_cmd(int argc, char **argv, sbuf *out);
int rm_if_status_cmd(int argc, char **argv, sbuf *out);
int rm_oam_config_cmd(int argc, char **argv, sbuf *out);
int rm_oam_stats_cmd(int argc, char **argv, sbuf *out);
int rm_set_force_dnload_cmd(int argc, char **argv, sbuf *out);
int rm_set_mac_cmd(int argc, char **argv, sbuf *out);
int rm_show_slots_cmd(int argc, char **argv, sbuf *out);
int rm_nm_proxy_debug_cmd(int argc, char **argv, sbuf *out);
int rm_nm_rd_debug_cmd(int argc, char **argv, sbuf *out);
int rm_nm_wr_debug_cmd(int argc, char **argv, sbuf *out);
int rm_show_tlv_cmd(int argc, char **argv, sbuf *out);
int rm_sfp_refresh_cmd(int argc, char **argv, sbuf *out);
int rm_poll_events_cmd(int argc, char **argv, sbuf *out);
int vkr_show_cmd(int argc, char **argv, sbuf *out);
int vkr_hdsk_show_cmd(int argc, char **argv, sbuf *out);
int vkr_hdsk_cmd(int argc, char **argv, sbuf *out);

// The loader's and the pin exerciser's commands (sbtd/firmware).
struct pec_request;
int firmware_cmd(int argc, char **argv, sbuf *out);
pec_request *pec_parse(int argc, char **argv, sbuf *out);
int pec_execute(pec_request *req, sbuf *out);
void pec_free(pec_request *req);

// The backplane hub's channel (the low-level drivers): 0.
struct element;
int hub_select_child(element *e, int channel);
