// Get round trips against sbtd: through the tools' typed read
// (rpcGetInteger, the path callcmd takes: a location value built and the
// reply taken apart on every call) and as a bare client call of
// "system.getInteger" with a location value built once.  Prints the mean
// microseconds of each and their ratio; the two alternate in rounds so that
// a change of load hits both.
//
//   callcmd_bench [calls]      (default 20000; the test suite passes a tiny count)
//
// sbtd is the one XMLRPC_HOST names (default unix://sbtnix); where the test
// suite is built and none is named, a fake sbtd in this process answers.
#include "libtoolrpc/toolrpc.h"
#include "libwirecall/client.h"

#ifdef CALLCMD_BENCH_FAKE
#include "fake_sbtd.h"
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int ROUNDS = 10;
constexpr int DEFAULT_CALLS = 20000;
constexpr uint32_t TAG_NV_SIZE = 366;  // tqsTorvSysLogNvSize, served by every sbtd

using bench_clock = std::chrono::steady_clock;

double library_gets(int n)
{
    auto start = bench_clock::now();
    for (int i = 0; i < n; i++) {
        int32_t value = 0;
        if (rpcGetInteger(&system_location, TAG_NV_SIZE, &value, GET_OP_ADMIN) != 0) {
            fprintf(stderr, "callcmd_bench: the read was refused\n");
            exit(1);
        }
    }
    return std::chrono::duration<double, std::micro>(bench_clock::now() - start).count();
}

double bare_gets(int n, xmlrpc_value *loc)
{
    auto start = bench_clock::now();
    for (int i = 0; i < n; i++) {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *r = xmlrpc_client_call(&env, HOST, "system.getInteger", "(Vii)", loc,
                                             static_cast<int>(TAG_NV_SIZE), GET_OP_ADMIN);
        if (env.fault_occurred) {
            fprintf(stderr, "callcmd_bench: %s (%d)\n", env.fault_string, env.fault_code);
            exit(1);
        }
        xmlrpc_DECREF(r);
        xmlrpc_env_clean(&env);
    }
    return std::chrono::duration<double, std::micro>(bench_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv)
{
    int calls = argc > 1 ? atoi(argv[1]) : DEFAULT_CALLS;
    if (calls < ROUNDS)
        calls = ROUNDS;
#ifdef CALLCMD_BENCH_FAKE
    std::unique_ptr<fakesbtd::Fake> fake;
    if (!getenv("XMLRPC_HOST")) {
        fake = std::make_unique<fakesbtd::Fake>();
        setenv("XMLRPC_HOST", fake->address().c_str(), 1);
    }
#endif
    mlog_set_ident("callcmd_bench");
    rpc_init("callcmd_bench");
    if (rpc_ping_noblock() != 0) {
        printf("callcmd_bench: no sbtd on %s: start one (make run) or name it in XMLRPC_HOST\n", HOST);
        rpc_fini();
        return 0;
    }
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *loc = xmlrpc_build_loc(&env, &system_location);
    rpc_fault_check(&env, "callcmd_bench", __func__, __LINE__);

    // One call each first: the connection is open before timing starts.
    library_gets(1);
    bare_gets(1, loc);
    int per_round = calls / ROUNDS;
    double library_us = 0, bare_us = 0;
    for (int round = 0; round < ROUNDS; round++) {
        library_us += library_gets(per_round);
        bare_us += bare_gets(per_round, loc);
    }
    int total = per_round * ROUNDS;
    double library_mean = library_us / total, bare_mean = bare_us / total;
    printf("callcmd_bench: %d gets on %s: rpcGetInteger %.2f us, bare xmlrpc_client_call %.2f us, ratio %.3f\n",
           total, HOST, library_mean, bare_mean, library_mean / bare_mean);
    xmlrpc_DECREF(loc);
    xmlrpc_env_clean(&env);
    rpc_fini();
    return 0;
}
