// Helpers shared by the RPC library tests: a call environment, private
// endpoint names and descriptor counts.
#pragma once

#include "libwirecall/xmlrpc.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

// A call environment cleaned at the end of the scope.
struct Env {
    xmlrpc_env e;
    Env() { xmlrpc_env_init(&e); }
    ~Env() { xmlrpc_env_clean(&e); }
    const char *text() const { return e.fault_string ? e.fault_string : ""; }
};

namespace wctest {

// An abstract local name no other run uses.
inline std::string unix_address()
{
    static std::atomic<int> n{0};
    return "unix://sbtnix-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

// The bytes of a value as they go on the wire.
inline std::vector<uint8_t> wire_bytes(xmlrpc_value *v)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    iovec *segments = nullptr;
    int count = 0;
    size_t total = 0;
    xmlrpc_serialize(&env, v, &segments, &count, &total);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; i++)
        bytes.insert(bytes.end(), static_cast<uint8_t *>(segments[i].iov_base),
                     static_cast<uint8_t *>(segments[i].iov_base) + segments[i].iov_len);
    free(segments);
    xmlrpc_env_clean(&env);
    return bytes;
}

inline int open_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

}  // namespace wctest

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace wctest {

// A loopback tcp port that is free right now.
inline int free_tcp_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace wctest
