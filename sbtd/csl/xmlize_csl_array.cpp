// The RPC form of a config array; the empty form until the configuration
// method group builds the full one.
#include "sbtd/csl/events.h"

#include "libwirecall/xmlrpc.h"

xmlrpc_value *xmlize_csl_array(xmlrpc_env *env, const csl_array *)
{
    return xmlrpc_build_value(env, "(ssi())", "", "", 0);
}
