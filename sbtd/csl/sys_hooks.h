// The hooks of the system objects (csl_paths.h gives their signature and
// the two tables), and the way they run host programs.  Hooks run inside the
// store's set path, on the RPC thread of the set, holding ro_tree_lock for
// writing.
#pragma once

#include "sbtd/csl/csl_paths.h"

#include <initializer_list>

// Runs a host program with the arguments (spawn modes of libhearth): its
// answer.  Where the host is not the daemon's to change (simulation, NFS
// root) it only logs "Simulation: Ignoring <path>" and answers 0.
int host_run(int mode, const char *path, std::initializer_list<const char *> args);

// First table.
int sys_restart_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary, sbuf *message);
int sys_log_debug_messages_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                                sbuf *message);
int sys_audit_log_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                       sbuf *message);
// Always -1: a firmware row's type is never changed by a client.
int sys_firmware_type_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                           sbuf *message);
// "write" starts cli -w beside the set and answers 0 at once; the audit
// line follows when cli succeeded.
int sys_write_config_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                          sbuf *message);

// Second table (the card only).
int sys_telnet_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary, sbuf *message);
int sys_ssh_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary, sbuf *message);
int sys_web_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary, sbuf *message);
int sys_gui_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary, sbuf *message);
int sys_api_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary, sbuf *message);
int sys_eraseconf_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                       sbuf *message);
int sys_root_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary, sbuf *message);
int sys_timezone_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                      sbuf *message);
// The text is an RFC 868 time; the answer is rtcset's wait status.
int sys_current_time_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                          sbuf *message);
int sys_banner_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary, sbuf *message);
int sys_counters_state_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                            sbuf *message);
int sys_serial_baudrate_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                             sbuf *message);
// A row of the User table; the answer is the script's wait status.
int sys_user_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary, sbuf *message);
int sys_tftp_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary, sbuf *message);
