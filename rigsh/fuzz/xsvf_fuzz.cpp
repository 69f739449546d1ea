// libFuzzer target: any byte stream played by the XSVF player against the
// TAP model ends with one of the player's codes, within the run's bounds,
// and is not read again once it has ended.
#include "rigsh/tests/tap_model.h"
#include "rigsh/xilinx-load.h"

#include <cstdint>
#include <cstdlib>

// The player maps the processor's registers only for the real port.
void *get_immr(void)
{
    return nullptr;
}

namespace {

struct xsvf_fuzz_input {
    const uint8_t *data;
    size_t size;
    size_t at;
    bool ended;
};

int xsvf_fuzz_read(void *ctx, uint8_t *byte)
{
    auto *in = static_cast<xsvf_fuzz_input *>(ctx);
    if (in->ended)
        abort();  // read on after the end
    if (in->at >= in->size) {
        in->ended = true;
        return -1;
    }
    *byte = in->data[in->at++];
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tap_model tap;
    tap.record = false;
    jtag_port port = tap.port();
    xsvf_fuzz_input in = {data, size, 0, false};
    xsvf_source src = {xsvf_fuzz_read, &in};
    // Long waits and many retries of long vectors are what real files do;
    // here they would only slow the search down.
    xsvf_limits limits = {.wait_us = 64, .tck_cycles = 200000};
    int rc = xsvf_play(&port, &src, &limits);
    if (rc < XSVF_ERROR_NONE || rc > XSVF_ERROR_NOMEM)
        abort();
    if (tap.edges > limits.tck_cycles + 8 * XSVF_VECTOR_MAX + 16)
        abort();
    return 0;
}
