// libFuzzer target: any bytes as a package file go through the walk, the
// member list, the member reads and seeks, and the firmware row builder
// without a crash, a leak or a read outside the file.
#include "sbtd/firmware/rev-api.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The package lives in an anonymous memory file, reached by path, so that
// runs leave nothing behind.
int fuzz_fd = -1;

std::string fuzz_path()
{
    if (fuzz_fd < 0)
        fuzz_fd = memfd_create("fuzz.rev", 0);
    if (fuzz_fd < 0)
        abort();
    return "/proc/self/fd/" + std::to_string(fuzz_fd);
}

int count_cb(const char *, const rev_entry *e, uint8_t *data, const char *message, void *ctx)
{
    if ((data == nullptr) == (message == nullptr) || (e && strnlen(e->name, REV_NAME_SIZE) > REV_NAME_MAX))
        abort();
    if (data && e->length)
        data[e->length - 1] ^= 1;  // the copy is the callback's to change
    ++*static_cast<int *>(ctx);
    return 0;
}

void read_member(const char *path, const char *name)
{
    rev_file *f = rev_open(path, name);
    if (!f)
        return;
    uint8_t buf[512];
    int total = 0;
    for (int n; total < (1 << 20) && (n = rev_read(f, buf, sizeof buf)) > 0;)
        total += n;
    rev_seek(f, 0, SEEK_SET);
    rev_seek(f, 3, SEEK_CUR);
    rev_seek(f, 0, SEEK_END);
    rev_seek(f, -1, SEEK_END);
    rev_seek(f, total + 1, SEEK_SET);
    rev_read(f, buf, sizeof buf);
    rev_close(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz_path();
    if (ftruncate(fuzz_fd, 0) != 0 || pwrite(fuzz_fd, data, size, 0) != static_cast<ssize_t>(size))
        abort();

    int reports = 0;
    if (rev_process(path.c_str(), count_cb, &reports) != 0 || rev_process(path.c_str(), nullptr, nullptr) != 0)
        abort();
    rev_entry *entries = nullptr;
    int capacity = 0;
    int n = rev_list(path.c_str(), &entries, &capacity);
    if (n < 0 || n > capacity || n > reports)
        abort();
    free(entries);
    read_member(path.c_str(), "fpga.bin");
    read_member(path.c_str(), "version.txt");

    SysFirmware row;
    if (sys_firmware_parse(path.c_str(), &row) != 0)
        abort();
    for (const char *text : {row.Descr, row.Filename, row.Version, row.IDCs})
        if (!memchr(text, '\0', SYSFW_TEXT_SIZE))
            abort();
    if (!memchr(row.Date, '\0', SYSFW_DATE_MAX + 1) || row.Type < FIRMWARE_TYPE_INVALID || row.Type > FIRMWARE_TYPE_PORT)
        abort();
    return 0;
}
