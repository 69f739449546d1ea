// Stand-in until the value library lands; removed at merge.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
struct xmlrpc_env {
    int fault_occurred;
    int fault_code;
    char *fault_string;
};
inline void xmlrpc_env_init(xmlrpc_env *env) { *env = {0, 0, nullptr}; }
inline void xmlrpc_env_clean(xmlrpc_env *env) { free(env->fault_string); *env = {0, 0, nullptr}; }
__attribute__((format(printf, 2, 3))) inline void xmlrpc_error(xmlrpc_env *env, const char *fmt, ...)
{
    // The first fault wins: a later error changes neither the text nor the code already recorded.
    if (env->fault_occurred)
        return;
    va_list ap;
    va_start(ap, fmt);
    // On failure vasprintf leaves the pointer undefined, so it is nulled for the later free in
    // xmlrpc_env_clean.
    if (vasprintf(&env->fault_string, fmt, ap) < 0)
        env->fault_string = nullptr;
    va_end(ap);
    env->fault_occurred = 1;
    if (!env->fault_code)
        env->fault_code = -500;
}
