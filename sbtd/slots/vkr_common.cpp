// The common operations of the message-managed service modules: the get
// operations that answer from the slot's state record, the table-row
// setters, detection, the connection to the module and the helpers the
// drivers share.
#include "sbtd/slots/vkr_common.h"

#include "libhearth/byteorder.h"
#include "sbtd/core/element.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/slots/vkr_state.h"

#include <cstdint>
#include <cstring>

int vkr_get_port_num(element *port, uint8_t *out)
{
    if (!port || !out)
        return -1;
    *out = static_cast<uint8_t>(port->id);
    return 0;
}

// --- port statistics ---

namespace {

constexpr uint8_t VKR_STATS_NONE = 0xFF;

constexpr uint8_t vkr_eth(uint32_t attr) { return static_cast<uint8_t>(vkr_eth_counter_of(attr)); }

// portStats counter n: the cached Ethernet counter that feeds it (by the
// object's attribute in group 5), or none.  Counters 2 and 31 are sums.
constexpr uint8_t vkr_stats_sources[64] = {
    vkr_eth(0x04),          // 0 TxAllOctets
    vkr_eth(0x36),          // 1 TxPreOctets
    VKR_STATS_NONE,         // 2 transmitted frames: the sum of 3-5
    vkr_eth(0x05),          // 3 TxUcastFrames
    vkr_eth(0x06),          // 4 TxMcastFrames
    vkr_eth(0x07),          // 5 TxBcastFrames
    vkr_eth(0x08),          // 6 TxSize64
    vkr_eth(0x09),          // 7 TxSize65to127
    vkr_eth(0x0a),          // 8 TxSize128to255
    vkr_eth(0x0b),          // 9 TxSize256to511
    vkr_eth(0x0c),          // 10 TxSize512to1023
    VKR_ETH_TX_1024_1518,   // 11 TxSize1024toEthMax under EthMax 1518
    VKR_ETH_TX_1024_1522,   // 12 ... under EthMax 1522
    vkr_eth(0x0e),          // 13 TxSizeEthMaxto2047
    vkr_eth(0x34),          // 14 TxSize2048orMore
    vkr_eth(0x0f),          // 15 TxSize2048to4095
    vkr_eth(0x10),          // 16 TxSize4096to8191
    vkr_eth(0x11),          // 17 TxSize8192orMore
    vkr_eth(0x14),          // 18 TxPauseFrames
    vkr_eth(0x15),          // 19 TxDiscards
    vkr_eth(0x37),          // 20 TxDeferred
    vkr_eth(0x38),          // 21 TxJabbers
    vkr_eth(0x39),          // 22 TxSingleCollisions
    vkr_eth(0x3a),          // 23 TxMultipleCollisions
    vkr_eth(0x3b),          // 24 TxExcessiveCollisions
    vkr_eth(0x3c),          // 25 TxLateCollisions
    vkr_eth(0x17),          // 26 TxCollisions
    vkr_eth(0x3d),          // 27 TxSlowProtocols
    vkr_eth(0x41),          // 28 TxOversize
    VKR_ETH_RX_OCTETS,      // 29 RxGoodOctets or RxAllOctets
    vkr_eth(0x3e),          // 30 RxPreOctets
    VKR_STATS_NONE,         // 31 received frames: the sum of 32-34
    vkr_eth(0x19),          // 32 RxUcastFrames
    vkr_eth(0x1a),          // 33 RxMcastFrames
    vkr_eth(0x1b),          // 34 RxBcastFrames
    vkr_eth(0x1c),          // 35 RxSize64
    vkr_eth(0x1d),          // 36 RxSize65to127
    vkr_eth(0x1e),          // 37 RxSize128to255
    vkr_eth(0x1f),          // 38 RxSize256to511
    vkr_eth(0x20),          // 39 RxSize512to1023
    VKR_ETH_RX_1024_1518,   // 40 RxSize1024toEthMax under EthMax 1518
    VKR_ETH_RX_1024_1522,   // 41 ... under EthMax 1522
    vkr_eth(0x22),          // 42 RxSizeEthMaxto2047
    vkr_eth(0x35),          // 43 RxSize2048orMore
    vkr_eth(0x23),          // 44 RxSize2048to4095
    vkr_eth(0x24),          // 45 RxSize4096to8191
    vkr_eth(0x25),          // 46 RxSize8192orMore
    vkr_eth(0x28),          // 47 RxPauseFrames
    vkr_eth(0x29),          // 48 RxDiscards
    VKR_STATS_NONE,         // 49
    vkr_eth(0x2a),          // 50 RxFCSErrs
    vkr_eth(0x3f),          // 51 RxAlignmentErrs
    vkr_eth(0x2b),          // 52 RxFragmentS
    vkr_eth(0x2c),          // 53 RxUndersize
    vkr_eth(0x2d),          // 54 RxOversize
    vkr_eth(0x2e),          // 55 RxJabbers
    vkr_eth(0x40),          // 56 RxSlowProtocols
    vkr_eth(0x2f),          // 57 RxSymErrs
    VKR_STATS_NONE,         // 58
    VKR_STATS_NONE,         // 59
    VKR_STATS_NONE,         // 60
    VKR_STATS_NONE,         // 61
    VKR_STATS_NONE,         // 62
    vkr_eth(0x27),          // 63 RxBadFrames
};

constexpr uint32_t VKR_STATS_TX_FRAMES = 2, VKR_STATS_TX_UCAST = 3;
constexpr uint32_t VKR_STATS_RX_FRAMES = 31, VKR_STATS_RX_UCAST = 32;
constexpr uint32_t VKR_STATS_COUNTERS = 64;
constexpr uint32_t VKR_STATS_HEAD = 8;  // the validity words of counters 32-63, then 0-31

// The sum of the valid ones of three counters from `first`, kept in the record.
uint64_t vkr_stats_sum3(const uint8_t *record, uint64_t valid, uint32_t first)
{
    uint64_t sum = 0;
    for (uint32_t n = first; n < first + 3; n++)
        if (valid & uint64_t{1} << n)
            sum += get_be64(record + VKR_STATS_HEAD + 8 * n);
    return sum;
}

}  // namespace

int vkr_port_get_stats(element *port, uint8_t *record)
{
    if (!record)
        return CSL_NO_VALUE;
    memset(record, 0, PORT_STATS_SIZE);
    uint8_t *st = port ? vkr_full_state(port->parent) : nullptr;
    uint32_t p = port ? vkr_port_number(port) : 0;
    if (!st || p == 0)
        return CSL_NO_VALUE;
    const uint8_t *oper = st + vkr_port_oper_at(p);
    uint64_t valid = 0;
    for (uint32_t n = 0; n < VKR_STATS_COUNTERS; n++) {
        uint8_t from = vkr_stats_sources[n];
        if (from == VKR_STATS_NONE)
            continue;
        if (!vkr_eth_valid(oper, from))
            continue;
        put_be64(record + VKR_STATS_HEAD + 8 * n, vkr_eth_counter(oper, from));
        valid |= uint64_t{1} << n;
    }
    put_be64(record + VKR_STATS_HEAD + 8 * VKR_STATS_TX_FRAMES, vkr_stats_sum3(record, valid, VKR_STATS_TX_UCAST));
    put_be64(record + VKR_STATS_HEAD + 8 * VKR_STATS_RX_FRAMES, vkr_stats_sum3(record, valid, VKR_STATS_RX_UCAST));
    valid |= uint64_t{1} << VKR_STATS_TX_FRAMES | uint64_t{1} << VKR_STATS_RX_FRAMES;
    // Counters 32-63 first: the two words read as one big-endian mask.
    put_be64(record, valid);
    return 0;
}
