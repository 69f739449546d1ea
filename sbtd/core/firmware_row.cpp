// The local file of a firmware row.  Rows name package files found in the
// firmware folder; downloads by URL come with their own path later.
#include "sbtd/core/seams.h"
#include "sbtd/firmware/rev-api.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <cstring>
#include <string>
#include <syslog.h>

SysFirmware *fixup_firmware_row(const SysFirmware *row, SysFirmware *out)
{
    *out = *row;
    std::string path = is_simulation() ? "." : "/config";
    path += '/';
    path.append(row->Filename, strnlen(row->Filename, sizeof row->Filename));
    // A cut path would name another file: leave none.
    if (path.size() >= sizeof out->Filename) {
        sbmlog(LOG_ERR, nullptr, "firmware file name too long: %s\n", path.c_str());
        path.clear();
    }
    memcpy(out->Filename, path.c_str(), path.size() + 1);
    return out;
}
