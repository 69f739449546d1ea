// callcmd: sbtd's command-line client (usage in callcmd.cpp).
#include "libtoolrpc/toolrpc.h"
#include "tools/callcmd/callcmd.h"

int main(int argc, char **argv)
{
    mlog_set_ident("callcmd");
    common_startup();
    rpc_init("callcmd");
    int status = wirecmd_main(argc, argv);
    rpc_fini();
    common_stop();
    return status;
}
