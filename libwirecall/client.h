// RPC client: limits, debug level, credentials, calls and the connection cache.
#pragma once

#include <cstdint>

#include "libwirecall/transport.h"

#define XMLRPC_N_LIMITS 4
#define XMLRPC_LIMIT_NONE 0
#define XMLRPC_LIMIT_MSG_SIZE 1     // largest message in bytes
#define XMLRPC_LIMIT_TIMEOUT 2      // client connection time-out, ms
#define XMLRPC_LIMIT_CONNECTIONS 3  // most client connections per process

extern int xmlrpc_debug_level;

int xmlrpc_limit_get(int id);
void xmlrpc_limit_set(int id, int value);
void xmlrpc_limit_init(void);
