// The caller's credential; no caller has one until the RPC method groups
// provide it.
#include "sbtd/csl/events.h"

int get_user_credential(user_credential *)
{
    return -1;
}
