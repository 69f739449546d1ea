// RPC endpoints: "transport://address" texts, connection records and the two
// socket transports (abstract local sequenced packets, TCP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "libwirecall/xmlrpc.h"

// Longest abstract local socket name.
#define XMLRPC_UNIX_NAME_MAX 106
#define XMLRPC_DEFAULT_PORT 1024

struct xmlrpc_conn;

struct xmlrpc_sockaddr {
    sockaddr_storage addr;  // 128 bytes
    socklen_t len;
    char *ifname;  // owned, or none
};

// Who is on the other end of an accepted connection, as far as the kernel
// can tell.  Only local sockets carry a kernel-vouched identity.
struct xmlrpc_peer {
    int32_t verified;  // uid, gid and pid come from the kernel
    int32_t trusted;   // verified, and uid is 0 or this process's own
    uint32_t uid;
    uint32_t gid;
    int32_t pid;
};

struct xmlrpc_transport {
    const char *name;
    int (*parse_address)(xmlrpc_env *env, const char *text, xmlrpc_sockaddr *address);
    void (*reconnect)(xmlrpc_env *env, xmlrpc_conn *conn);
    void (*recv)(xmlrpc_env *env, xmlrpc_conn *conn);
    void (*send)(xmlrpc_env *env, xmlrpc_conn *conn, const iovec *segments, int count, int total);
    void (*listen)(xmlrpc_env *env, xmlrpc_conn *conn);
    void (*accept)(xmlrpc_env *env, xmlrpc_conn *listener, xmlrpc_conn *conn);
    void (*connect)(xmlrpc_env *env, xmlrpc_conn *conn);
};

extern const xmlrpc_transport unix_transport;
extern const xmlrpc_transport tcp_transport;

struct xmlrpc_conn {
    const xmlrpc_transport *transport;
    int fd;            // -1 when closed
    uint8_t *buf;      // receive buffer
    int size;          // its size
    int len;           // bytes held
    int kept_at;       // tcp: bytes received after the message held, at this
    int kept;          // offset and of this count, start the next receive
    int timeout;       // milliseconds, -1 for none
    int kernel_timeout;  // the time-out the socket itself carries, -1 none,
                         // -2 for a non-blocking socket (its waits poll)
    xmlrpc_conn *next;  // list link: listener list or client cache
    xmlrpc_conn *prev;
    struct xmlrpc_conn_list *owner;  // the list it is on, or none
    char *address;     // the text it was opened with (client and listener)
    xmlrpc_sockaddr local;
    xmlrpc_sockaddr remote;
    uint32_t generation;  // credential generation last announced (client)
    xmlrpc_peer peer;     // accepted connections
    int64_t request_deadline;  // monotonic ms by which a whole request must
                               // have come in, 0 for none (server)
};

struct xmlrpc_conn_list {
    xmlrpc_conn *first;
    xmlrpc_conn *last;
};
void conn_list_push_front(xmlrpc_conn_list *list, xmlrpc_conn *conn);
void conn_list_remove(xmlrpc_conn_list *list, xmlrpc_conn *conn);

const xmlrpc_transport *xmlrpc_parse_address(xmlrpc_env *env, const char *text, xmlrpc_sockaddr *address);
int parse_unix_address(xmlrpc_env *env, const char *text, xmlrpc_sockaddr *address);
int parse_ip_address(xmlrpc_env *env, const char *text, xmlrpc_sockaddr *address);

// A new, unconnected connection record; none when out of memory.
xmlrpc_conn *xmlrpc_alloc_conn(xmlrpc_env *env, const xmlrpc_transport *transport);
xmlrpc_conn *xmlrpc_listen(xmlrpc_env *env, const char *text);
// A client connection to `text`; none on failure.
xmlrpc_conn *xmlrpc_connect(xmlrpc_env *env, const char *text);
// An accepted connection, without its receive buffer until
// xmlrpc_conn_ready; none on failure, with errno telling why.
xmlrpc_conn *xmlrpc_accept(xmlrpc_env *env, xmlrpc_conn *listener);
// Readies an accepted connection for its worker: 0, or -1 (memory short).
int xmlrpc_conn_ready(xmlrpc_env *env, xmlrpc_conn *conn);
void xmlrpc_close_conn(xmlrpc_conn *conn);
// Receives on the connection fail once `ms` have passed from now, however
// the bytes come; -1 for no such bound.
void xmlrpc_conn_request_deadline(xmlrpc_conn *conn, int ms);
void xmlrpc_free_conn(xmlrpc_conn *conn);
