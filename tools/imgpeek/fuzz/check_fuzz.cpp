// Fuzz target: the image check, then the tool itself on the image: the
// whole image, every member by number (one past the last too), and one
// member deleted in place.  The harness mends both CRCs first, so that
// mutations reach the member table; a CRC field of all ones is left as it
// is, so that the bad-sum paths are still reached.  The tool's messages go
// to standard error and standard output, which the run closes
// (-close_fd_mask=3).
#include "tools/imgpeek/imgpeek.h"

#include "libhearth/byteorder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr int MAX_MEMBERS = 300;

uint32_t crc(const uint8_t *p, size_t n)
{
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

void mend_crcs(std::vector<uint8_t> &image)
{
    if (image.size() < IMG_HEADER_SIZE)
        return;
    uint8_t *h = image.data();
    uint64_t data_size = get_be32(h + IMG_OFF_SIZE);
    if (get_be32(h + IMG_OFF_DCRC) != 0xFFFFFFFF && IMG_HEADER_SIZE + data_size <= image.size())
        put_be32(h + IMG_OFF_DCRC, crc(h + IMG_HEADER_SIZE, data_size));
    if (get_be32(h + IMG_OFF_HCRC) != 0xFFFFFFFF) {
        uint8_t header[IMG_HEADER_SIZE];
        memcpy(header, h, sizeof header);
        put_be32(header + IMG_OFF_HCRC, 0);
        put_be32(h + IMG_OFF_HCRC, crc(header, sizeof header));
    }
}

// A folder of this process's own for the tool's output files, removed
// when the process ends.
std::string dir_path;

void remove_dir(void)
{
    rmdir(dir_path.c_str());
}

const std::string &out_dir()
{
    if (dir_path.empty()) {
        char path[] = "/tmp/imgpeek-fuzz-XXXXXX";
        if (!mkdtemp(path))
            abort();
        dir_path = path;
        atexit(remove_dir);
    }
    return dir_path;
}

// Runs the tool on the image in `fd`; 0 when it succeeded.
int run_tool(int fd, int member, bool del)
{
    std::string in = "/proc/self/fd/" + std::to_string(fd);
    std::string out = out_dir() + "/out";
    imgpeek_settings s = {.progname = "imgpeek", .verbose = 1, .image = member, .test = false, .del = del,
                          .name = true};
    char *names[] = {in.data(), out.data()};
    int rc = imgpeek_run(&s, 2, names);
    unlink(out.c_str());
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly `size` bytes, so that any read past them is caught.
    std::vector<uint8_t> image(data, data + size);
    mend_crcs(image);
    imgpeek_settings s = {.progname = "imgpeek", .verbose = 1, .image = -1, .test = true, .del = false,
                          .name = false};
    uint64_t length = check_image(&s, image.data(), image.size());
    if (length == 0)
        return 0;
    if (length > image.size())
        abort();

    int fd = memfd_create("imgpeek-fuzz", 0);
    if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()))
        abort();
    run_tool(fd, -1, false);
    int members = 0;
    while (members < MAX_MEMBERS && run_tool(fd, members, false) == 0)
        members++;
    // The delete rewrites the image in place: it comes last.
    if (members > 0)
        run_tool(fd, image.back() % members, true);
    close(fd);
    return 0;
}
