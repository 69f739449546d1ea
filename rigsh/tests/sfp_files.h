// What the SFP database tests share: writing a database file and counting
// the open descriptors, so that a load is seen to close what it opened.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace sfp_files {

inline void write(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline int open_fds(void)
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        n++;
    if (dir)
        closedir(dir);
    return n;
}

}  // namespace sfp_files
