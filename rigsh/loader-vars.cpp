// The get and set commands of the module loader groups, and the file their
// flash reads are saved to.
#include "rigsh/loader-vars.h"

#include "rigsh/rigsh.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

// Both commands work through the pointers of the caller's loader_vars, so no setting is stored
// here. Set turns the name into an index of this array, which picks the value's bounds and then
// the switch case, so array and enum must keep the same order. The first match wins: "p" is
// page_size, "pe" is pem.
constexpr const char *SET_WORDS[] = {"debug", "verbose", "devid", "page_size", "total_size", "pem"};
enum { SET_DEBUG, SET_VERBOSE, SET_DEVID, SET_PAGE_SIZE, SET_TOTAL_SIZE, SET_PEM };

void geometry_changed(const loader_vars *v)
{
    if (v->geometry_changed)
        v->geometry_changed();
}

}  // namespace

int loader_vars_get(const loader_vars *v)
{
    printf("debug %d\n", static_cast<int>(*v->debug));
    printf("verbose %d\n", static_cast<int>(*v->verbose));
    printf("devid %x\n", *v->devid);
    printf("page_size %d\n", static_cast<int>(*v->page_size));
    return 0;
}

int loader_vars_set(const loader_vars *v, int argc, char **argv)
{
    if (argc != 3) {
        printf("Usage: %s <var> <val>\n", v->set_name);
        return 0;
    }
    int which = loader_word(argv[1], SET_WORDS);
    // Each value must fit its variable: a word that is none sets nothing.
    uint32_t hi = INT32_MAX;
    // A clamped total may be any 32-bit number: 3000000000 passes and is stored as 2147483647.
    if (which == SET_DEVID)
        hi = RIGSH_DEVID_MAX;
    else if (which == SET_TOTAL_SIZE && v->total_size_clamped)
        hi = UINT32_MAX;
    uint32_t value = 0;
    // An unknown name skips the parse, so it gets its own message whatever the value is.
    if (which >= 0 && rigsh_number(argv[2], which == SET_PEM ? 10 : 0, 0, hi, &value) != 0) {
        printf("Usage: %s <var> <val>\n", v->set_name);
        return 0;
    }
    switch (which) {
    case SET_DEBUG:
        *v->debug = static_cast<int32_t>(value);
        break;
    case SET_VERBOSE:
        *v->verbose = static_cast<int32_t>(value);
        break;
    case SET_DEVID:
        // The hook runs before the store, while the old id is still in place, and not when the id
        // stays the same.
        if (value != *v->devid)
            geometry_changed(v);
        *v->devid = value;
        break;
    case SET_PAGE_SIZE:
        // A refused size changes nothing, and the hook is not called.
        if (v->page_size_refused && v->page_size_refused(value))
            break;
        geometry_changed(v);
        *v->page_size = static_cast<int32_t>(value);
        break;
    case SET_TOTAL_SIZE:
        *v->total_size = static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX));
        break;
    case SET_PEM:
        if (v->pem(static_cast<int>(value)) != 0)
            printf("fail\n");
        break;
    default:
        printf("unknown variable!\n");
    }
    return 0;
}

int loader_save_file(const char *path, const uint8_t *data, uint32_t length)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        perror("open");
        return -1;
    }
    for (uint32_t done = 0; done < length;) {
        // write may take only part: with 600 of 1000 bytes taken, the next round offers 400 from
        // data + 600.
        ssize_t n = write(fd, data + done, length - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            perror("write");
            close(fd);
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    // close can still report a failed write, so success waits for it.
    if (close(fd) != 0) {
        perror("write");
        return -1;
    }
    return 0;
}
