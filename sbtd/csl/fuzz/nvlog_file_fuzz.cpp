// libFuzzer target for the reading of the NVRAM log files, which logrelayd
// writes from what any local program logs and which a full or damaged
// flash may cut anywhere.  Input: a flags byte (bit 0: no first file, bit
// 1: no second file), the first file's length (2 bytes), then the first
// file's bytes and the second's.  The files lie in a folder of this
// process's own.  The log's size, its first rows, its last row and the row
// past the last are read.  The folder is the working directory only while an input
// runs, so that the fuzzer's own relative paths keep their meaning.
#include "sbtd/csl/nvlog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t FIRST_ROWS = 8;

char dir_path[] = "/tmp/nvlog-fuzz-XXXXXX";

// The files and the folder go when the process ends.
void remove_dir(void)
{
    std::string dir = dir_path;
    for (const char *name : {nvlog_file1_path(), nvlog_file2_path(), nvlog_lock_path()})
        unlink((dir + "/" + name).c_str());
    rmdir(dir_path);
}

void write_file(const char *path, const uint8_t *p, size_t n, bool present)
{
    unlink(path);
    if (!present)
        return;
    FILE *f = fopen(path, "we");
    if (!f || fwrite(p, 1, n, f) != n || fclose(f) != 0)
        abort();
}

void check_row(const nvram_log_row &row, uint32_t index)
{
    if (strnlen(row.msg.module, NVLOG_FIELD_SIZE) >= NVLOG_FIELD_SIZE ||
        strnlen(row.msg.severity, NVLOG_FIELD_SIZE) >= NVLOG_FIELD_SIZE ||
        strnlen(row.msg.string, NVLOG_FIELD_SIZE) >= NVLOG_FIELD_SIZE ||
        strnlen(row.date_time, NVLOG_DATE_SIZE) >= NVLOG_DATE_SIZE || row.msg.index != index)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int dir_fd = [] {
        if (!mkdtemp(dir_path))
            return -1;
        atexit(remove_dir);
        return open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }();
    if (size < 3)
        return 0;
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0 || back < 0 || fchdir(dir_fd) != 0)
        abort();
    uint8_t flags = data[0];
    size_t first = static_cast<size_t>(data[1]) << 8 | data[2];
    first = std::min(first, size - 3);
    write_file(nvlog_file1_path(), data + 3, first, !(flags & 1));
    write_file(nvlog_file2_path(), data + 3 + first, size - 3 - first, !(flags & 2));

    int lines = getNvramLogSize();
    if (lines < 0 || static_cast<size_t>(lines) > size)
        abort();
    uint32_t n = static_cast<uint32_t>(lines);
    nvram_log_row row;
    for (uint32_t i = 1; i <= n; i = i < FIRST_ROWS ? i + 1 : std::max(i + 1, n)) {
        memset(&row, 0x55, sizeof row);
        if (getNvramLogRow(i, 0, &row) == 0)
            check_row(row, i);
    }
    if (getNvramLogRow(n + 1, 0, &row) == 0 || getNvramLogRow(n, 1, &row) == 0 || getNvramLogRow(0, 0, &row) == 0)
        abort();
    if (fchdir(back) != 0)
        abort();
    close(back);
    return 0;
}
