// Process-wide limits and the debug level of the RPC library.
#include "libwirecall/xmlrpc.h"

#include "libhearth/hearth.h"

#include <cstdlib>

// Keeps integer limits in a table indexed by id, reached through range-checked accessors, and a
// debug level read from the environment.
int xmlrpc_debug_level;

static int limits[XMLRPC_N_LIMITS] = {0, 131072, 40000, 3};

int xmlrpc_limit_get(int id)
{
    if (id < 0 || id >= XMLRPC_N_LIMITS)
        failure("Assertion failed", __FILE__, __LINE__, "id > XMLRPC_N_LIMITS");
    return limits[id];
}

void xmlrpc_limit_set(int id, int value)
{
    if (id < 0 || id >= XMLRPC_N_LIMITS)
        failure("Assertion failed", __FILE__, __LINE__, "id > XMLRPC_N_LIMITS");
    limits[id] = value;
}

void xmlrpc_limit_init(void)
{
    const char *text = getenv("XMLRPC_DEBUG");
    // Unset leaves the level untouched, so zero from static initialisation unless set elsewhere.
    if (!text)
        return;
    xmlrpc_debug_level = atoi(text);
    // Text with no leading number converts to 0 and is still announced; a negative level is stored
    // silently.
    if (xmlrpc_debug_level >= 0)
        fprintf(stderr, "WQ: %s/%d: Setting debug level to %d\n", __func__, __LINE__, xmlrpc_debug_level);
}
