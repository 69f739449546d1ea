// Helpers shared by the RPC library tests: private endpoint names and
// descriptor counts.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace wctest {

// An abstract local name no other run uses.
inline std::string unix_address()
{
    static std::atomic<int> n{0};
    return "unix://sbtnix-" + std::to_string(getpid()) + "-" + std::to_string(n++);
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
