// libFuzzer target: arbitrary module blocks through the status-record
// decoders.  The input is a general status, then a side status, then a
// statistics block, each cut or zero-padded to its size in a heap block of
// exactly that size, so that a read past a block is an ASan finding.
#include "sbtd/slots/rm/rm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> take(const uint8_t *&data, size_t &size, size_t n)
{
    std::vector<uint8_t> v(n, 0);
    size_t k = size < n ? size : n;
    memcpy(v.data(), data, k);
    data += k;
    size -= k;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> gen = take(data, size, RM_GEN_STATUS_SIZE);
    std::vector<uint8_t> side = take(data, size, RM_LR_SIDE_SIZE);
    std::vector<uint8_t> stats = take(data, size, RM_STATS_SIZE);

    char rev[RM_REV_TEXT_SIZE];
    rm_gen_app_revision(gen.data(), rev);
    if (strnlen(rev, sizeof rev) >= sizeof rev)
        abort();
    (void)rm_gen_fpga_revision(gen.data());
    if (!rm_board_name(gen[RM_GEN_BOARD]) || !rm_co_status_name(gen[RM_GEN_CO_STATUS]) ||
        !rm_sub_board_name(gen[RM_GEN_BOARD], gen[RM_GEN_SUB_BOARD]))
        abort();

    rm_tdm_status tdm[4];
    int n = rm_side_tdm_ports(side.data(), gen[RM_GEN_SUB_BOARD], tdm);
    if (n != 0 && n != 1 && n != 4)
        abort();
    for (int i = 0; i < n; i++)
        if (!rm_cable_length_name(tdm[i].cable_length))
            abort();
    if (!rm_preamble_name(rm_side_preamble(side.data())))
        abort();
    for (int p = 0; p <= RM_SFP_COUNTER_PORTS + 1; p++)
        if (rm_side_sfp_counter(side.data(), p) > 0x0F)
            abort();

    (void)rm_decode_if_status(stats.data());
    // A field never reads wider than its bytes.
    auto check = [](const uint8_t *block, const rm_counter &c) {
        if (c.width < 8 && rm_counter_value(block, c) >> (8 * c.width) != 0)
            abort();
    };
    for (const rm_counter &c : rm_mac_fields)
        if (rm_stats_valid(stats.data(), c.valid_bit))
            check(stats.data(), c);
    for (int k = 0; k < RM_HC_COUNTERS; k++)
        if (rm_hc_valid(stats.data(), k)) {
            check(stats.data(), rm_hc1_counters[k]);
            check(stats.data() + RM_HC_STATS1_SIZE, rm_hc2_counters[k]);
        }
    for (const rm_counter &c : rm_oam_counters)
        check(stats.data(), c);
    char oam[16];
    rm_oam_revision(stats.data(), oam, sizeof oam);
    return 0;
}
