// logrelayd's remote syslog servers: five slots set from sbtd's
// SyslogServer rows, the UDP sender, and the walkers over stored rows.
#pragma once

#include "libhearth/misc.h"
#include "libtagtree/location.h"
#include "libwirecall/xmlrpc.h"

#include <netinet/in.h>

#include <cstdint>

constexpr int SYSLOG_SERVERS = 5;
constexpr uint32_t TABLE_SYSLOG_SERVER = 63;

// One SyslogServer row as init_row fills it.
struct syslog_server_row {
    uint32_t index;
    uint32_t status;        // 0 unknown, 1 invalid, 2 active
    uint32_t address_type;  // not examined: IPv4 only
    uint32_t address;       // a.b.c.d = a<<24 | ...
    uint32_t port;
    uint32_t level;         // 1 disabled, 2 emerg ... 9 debug
};

// A slot as the senders copy it.
struct syslog_server {
    syslog_server_row row;
    sockaddr_in sa;
    uint32_t sa_len;
    int32_t threshold;  // highest severity sent; -1 none
};

// The slots at their defaults, then the stored rows of table 63.
void syslog_servers_init(xmlrpc_env *env);
// A copy of slot n (1-5) taken under the slots' lock.
syslog_server syslog_server_get(int n);
// Sets or clears the slot of the location's row from its stored entry.
void set_syslog_server(xmlrpc_env *env, const location *loc, xmlrpc_value *entry, void *arg);
// Stores one tag's value of a stored row into `row`.
void syslog_server_set_tag(int32_t tag, const char *text, void *row);
// The largest threshold of the active slots, -1 when none.
int32_t syslog_servers_threshold(void);
// Every active slot whose threshold admits the event's severity.
void syslog_servers_route(const event_record *ev);
// One datagram to the slot: 0 when sent, -1 otherwise.
int logrelayd_remotelog_message(const syslog_server *slot, const event_record *ev);

typedef void (*csl_object_fn)(xmlrpc_env *env, const location *loc, xmlrpc_value *entry, void *arg);
typedef void (*csl_tag_fn)(int32_t tag, const char *text, void *arg);
// Calls fn for each stored row of the table ("system.getCslList").
void foreach_csl_object(xmlrpc_env *env, uint32_t table, csl_object_fn fn, void *arg);
// Calls fn for each [tag, text] pair of a stored entry's list.
void foreach_csl_tag(xmlrpc_env *env, xmlrpc_value *list, csl_tag_fn fn, void *arg);
