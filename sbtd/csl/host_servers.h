// The NTP and remote-AAA server lists, the host files written from them
// ("ntp.conf", "radius.server", "tacacs.server") and their system hooks.
//
// The lists live only in memory (the store keeps the rows that persist) and
// have no lock of their own: hooks change them inside the store's set path,
// which holds ro_tree_lock for writing; the table writers and size shims read
// them under the same lock for reading.
#pragma once

#include "sbtd/csl/csl_paths.h"

#include <cstddef>
#include <cstdint>

// A row of the table NtpServer (37), as the table cache holds it.
struct NtpServerRow {
    uint32_t address;  // tqsNtpServerIpAddr; 0 in a free row
    uint32_t status;   // tqsNtpServerStatus: 1 invalid, 2 active
};
static_assert(sizeof(NtpServerRow) == 8);
static_assert(offsetof(NtpServerRow, status) == 4);

constexpr size_t AAA_SECRET_SIZE = 65;  // 64 characters and the terminator
constexpr size_t AAA_TEXT_SIZE = 33;    // service and protocol: 32 characters

// A row of the table RemoteAAAServer (38), as the table cache holds it.
struct RemoteAAAServerRow {
    uint32_t index;  // 1-based
    uint32_t status; // 1 invalid, 2 active
    uint32_t address;
    uint32_t port;   // 0: the protocol's own
    char secret[AAA_SECRET_SIZE];
    uint32_t timeout;
    uint32_t retries;
    char service[AAA_TEXT_SIZE];
    char protocol[AAA_TEXT_SIZE];
    int32_t super;
    int32_t normal;
    int32_t view;
};
static_assert(sizeof(RemoteAAAServerRow) == 172);
static_assert(offsetof(RemoteAAAServerRow, index) == 0);
static_assert(offsetof(RemoteAAAServerRow, status) == 4);
static_assert(offsetof(RemoteAAAServerRow, address) == 8);
static_assert(offsetof(RemoteAAAServerRow, port) == 12);
static_assert(offsetof(RemoteAAAServerRow, secret) == 16);
static_assert(offsetof(RemoteAAAServerRow, timeout) == 84);
static_assert(offsetof(RemoteAAAServerRow, retries) == 88);
static_assert(offsetof(RemoteAAAServerRow, service) == 92);
static_assert(offsetof(RemoteAAAServerRow, protocol) == 125);
static_assert(offsetof(RemoteAAAServerRow, super) == 160);
static_assert(offsetof(RemoteAAAServerRow, normal) == 164);
static_assert(offsetof(RemoteAAAServerRow, view) == 168);

// The objects whose hooks live here.
constexpr uint32_t TAG_NTP_ENABLE = 797;          // tqsNtpEnable
constexpr uint32_t TAG_NTP_SERVER_STATUS = 800;   // tqsNtpServerStatus
constexpr uint32_t TAG_AAA_AUTHEN = 801;          // tqsRemoteAAAAuthen
constexpr uint32_t TAG_AAA_ACCT = 802;            // tqsRemoteAAAAcct
constexpr uint32_t TAG_AAA_SERVER_STATUS = 805;   // tqsRemoteAAAServerStatus
constexpr uint32_t TAG_AAA_PROTOCOL = 816;        // tqsRemoteAAAProtocol

constexpr uint32_t NTP_STATUS_INVALID = 1;
constexpr uint32_t NTP_STATUS_ACTIVE = 2;
constexpr uint32_t AAA_STATUS_INVALID = 1;
constexpr uint32_t AAA_STATUS_ACTIVE = 2;
constexpr int AAA_PROTOCOL_RADIUS = 1;
constexpr int AAA_PROTOCOL_TACACS_ASCII = 2;
constexpr int AAA_PROTOCOL_TACACS_PAP = 3;
// Rows a client may address (the table RemoteAAAServer holds five).
constexpr uint32_t AAA_INDEX_MAX = 5;

// Rows in the lists; a row by position, none when i < 0 or i >= count.
// Callers hold ro_tree_lock.
int32_t ntpserver_count(void);
const NtpServerRow *ntpserver_get_row(int32_t i);
int32_t remote_aaa_server_count(void);
const RemoteAAAServerRow *remote_aaa_server_get_row(int32_t i);

// System hooks (csl_paths.h) of tags 797 and 800, and 801, 802, 805 and 816.
int sys_ntp_client_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                        sbuf *message);
int sys_remote_aaa_client_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                               sbuf *message);

// Write the host files whole: 0, or -1 when the file could not be made
// or put in place (logged).
int dump_ntp_config(int enabled);
int dump_remote_config(int protocol);
// "radius" for 1, "tacplus" for 2 and 3; another protocol stops the daemon.
const char *aaa_protocol_name(int protocol);

// The shared secret of the loopback line written when no server is
// configured.  The daemon reads it from the environment variable
// SBTD_AAA_LOOPBACK_SECRET, else it keeps the local peer's default.
const char *remote_aaa_loopback_secret(void);
// Replaces it (a copy is kept); none restores the default.
void remote_aaa_set_loopback_secret(const char *secret);

// Empties both lists, NTP disabled, protocol RADIUS: the start state.
void host_servers_reset(void);
