// An element's firmware-load session.  The element owns it; the read-only
// copy duplicates the request block and the file name, never the kind's
// own record.
#pragma once

#include "sbtd/firmware/rev-api.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    LOADER_IDLE = 1,
    LOADER_TRANSFERRING = 2,
    LOADER_COMPLETED = 3,
    LOADER_ABORTED = 4,
};

constexpr uint32_t LOADER_SESSION_LOADING = 2;

struct LoaderReq {
    SysFirmware row;       // the package being loaded
    uint32_t remaining;    // bytes still to send
    uint32_t total;        // bytes in all
    uint32_t status;       // LOADER_*
    uint32_t want_poll;    // the loader's step wants another poll
};

struct Loader {
    LoaderReq *req;        // owned
    char *filename;        // owned
    uint32_t state;        // LOADER_SESSION_LOADING while loading
    size_t kind_size;      // bytes of the loader kind's record
    void *kind;            // owned
};

// Frees the request block, the file name, the kind's record and the
// session; none is allowed.
void freeLoader(Loader *loader);
