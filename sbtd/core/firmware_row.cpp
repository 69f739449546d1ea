// The local file of a firmware row: a package file of the firmware folder,
// or the file a download by URL wrote.
#include "sbtd/core/seams.h"
#include "sbtd/firmware/rev-api.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>

const char *remote_firmware_path(void)
{
    return is_simulation() ? "var/tmp/remote.rev" : "/var/tmp/remote.rev";
}

SysFirmware *fixup_firmware_row(const SysFirmware *row, SysFirmware *out)
{
    *out = *row;
    const std::string name(row->Filename, strnlen(row->Filename, sizeof row->Filename));
    if (name.find("://") != std::string::npos) {
        snprintf(out->Filename, sizeof out->Filename, "%s", remote_firmware_path());
        return out;
    }
    std::string path = is_simulation() ? "." : "/config";
    path += '/';
    path += name;
    // A cut path would name another file: leave none.
    if (path.size() >= sizeof out->Filename) {
        sbmlog(LOG_ERR, nullptr, "firmware file name too long: %s\n", path.c_str());
        path.clear();
    }
    memcpy(out->Filename, path.c_str(), path.size() + 1);
    return out;
}
