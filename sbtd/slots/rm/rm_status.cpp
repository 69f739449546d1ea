// Decoders of the remote-managed modules' status blocks as the polls keep
// them in the status image: names of board ids, CO status and preamble
// values, the revisions, the TDM ports of the T1/E1 families and the
// counter tables of the statistics blocks.  Shared by the module drivers,
// the download and the printers.
#include "sbtd/slots/rm/rm.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Maps one code of a status byte to its printable name. The tables are searched row by row, so
// codes may be sparse and in any order; the first match wins.
struct rm_name_row {
    uint8_t value;
    const char *name;
};

constexpr rm_name_row rm_board_names[] = {
    {RM_BOARD_T1E1, "T1E1RM"},       {RM_BOARD_GRMYVKQ, "GRMYVKQ"}, {RM_BOARD_EFRMYVKQ, "EFRMYVKQ"},
    {RM_BOARD_FJW_RM, "FJW_RM"},     {RM_BOARD_NSKYVKQ, "NSKYVKQ"}, {RM_BOARD_EF_T1E1, "EFT1E1RM"},
};
// These variant codes and those of the next table do not overlap: 1-3 and 129-131 here, 4-6 and
// 132-134 there. Together they fill exactly the two ranges rm_tdm_ports accepts, so a new variant
// has to be fitted into both places.
constexpr rm_name_row rm_ef_variants[] = {
    {1, "EFE1RM"}, {2, "EFT1RM"}, {3, "EFE1RMRJ"}, {129, "EFE1RM_MUX"}, {130, "EFT1RM_MUX"}, {131, "EFE1RMRJ_MUX"},
};
constexpr rm_name_row rm_t1e1_variants[] = {
    {4, "E1RM"}, {5, "T1RM"}, {6, "E1RMRJ"}, {132, "E1XRM"}, {133, "T1XRM"}, {134, "E1XRMRJ"},
};
// Indexed by the status value itself, so the order is the encoding: 2 gives CO_ACTIVE. A name
// inserted in the middle would shift the meaning of the ones after it.
constexpr const char *rm_co_names[] = {"CO_NOTCO",  "CO_NO_LINK_CPE", "CO_ACTIVE",
                                       "CO_INACTIVE", "CO_CONN_CO",     "CO_OVERFLOW"};
// Indexed by the three-bit cable code that rm_side_tdm_ports extracts.
constexpr const char *rm_cable_names[] = {"0-133", "134-266", "267-399", "400-533", "534-655"};
constexpr const char RM_UNKNOWN[] = "unknown";

// Either value in a revision byte is a marker, not a revision: the real one then stands elsewhere
// in the block, as text for the application and as a 32-bit word for the FPGA.
constexpr uint8_t RM_REV_IN_TEXT_A = 0xFE, RM_REV_IN_TEXT_B = 0xFF;
constexpr uint8_t RM_SIDE_PREAMBLE_MASK = 0xC0;
constexpr uint8_t RM_SIDE_PREAMBLE_LONG = 0x80, RM_SIDE_PREAMBLE_SHORT = 0xC0;
constexpr uint8_t RM_TDM_ONE_FIRST = 1, RM_TDM_ONE_LAST = 6;
constexpr uint8_t RM_TDM_FOUR_FIRST = 129, RM_TDM_FOUR_LAST = 134;

// The array reference lets the compiler deduce the row count, so a table can grow without a
// separate size. A miss returns a fixed string, never null, and the result can be printed
// directly.
template <size_t N>
const char *rm_lookup(const rm_name_row (&rows)[N], uint8_t value)
{
    for (const rm_name_row &r : rows)
        if (r.value == value)
            return r.name;
    return RM_UNKNOWN;
}

bool rm_rev_in_text(uint8_t b) { return b == RM_REV_IN_TEXT_A || b == RM_REV_IN_TEXT_B; }
// Bit 0 is the least significant: rm_bit(0x08, 3) is true.
bool rm_bit(uint8_t b, int bit) { return (b >> bit) & 1; }

}  // namespace

// ---- general status ------------------------------------------------------------------------

const char *rm_board_name(uint8_t board) { return rm_lookup(rm_board_names, board); }

// The sub-board code has a meaning only together with its board: 4 is "E1RM" under RM_BOARD_T1E1
// but "unknown" under RM_BOARD_EF_T1E1.
const char *rm_sub_board_name(uint8_t board, uint8_t sub)
{
    if (board == RM_BOARD_EF_T1E1)
        return rm_lookup(rm_ef_variants, sub);
    if (board == RM_BOARD_T1E1)
        return rm_lookup(rm_t1e1_variants, sub);
    return RM_UNKNOWN;
}

// Both ranges are inclusive; 0, 7-128 and 135-255 give no ports. The result bounds the loop in
// rm_side_tdm_ports, whose output array has four entries, so it must not exceed 4.
int rm_tdm_ports(uint8_t sub)
{
    if (sub >= RM_TDM_ONE_FIRST && sub <= RM_TDM_ONE_LAST)
        return 1;
    if (sub >= RM_TDM_FOUR_FIRST && sub <= RM_TDM_FOUR_LAST)
        return 4;
    return 0;
}

const char *rm_co_status_name(uint8_t status)
{
    // The bound check keeps an unexpected byte from indexing past the table. CO_OVERFLOW is the
    // name of value 5, not the fallback for larger ones.
    return status < std::size(rm_co_names) ? rm_co_names[status] : RM_UNKNOWN;
}

// The array parameter is only a pointer to the compiler, so the caller must really supply
// RM_REV_TEXT_SIZE bytes. The result is zero-terminated on both paths.
void rm_gen_app_revision(const uint8_t *gen, char out[RM_REV_TEXT_SIZE])
{
    uint8_t rev = gen[RM_GEN_APP_REV];
    if (!rm_rev_in_text(rev)) {
        snprintf(out, RM_REV_TEXT_SIZE, "%u", static_cast<unsigned>(rev));
        return;
    }
    // The module's text may lack its zero: it ends at byte 45.
    size_t n = strnlen(reinterpret_cast<const char *>(gen + RM_GEN_APP_TEXT), RM_GEN_APP_TEXT_SIZE);
    // n can reach RM_GEN_APP_TEXT_SIZE, so out needs at least one byte more than that for the
    // terminator.
    memcpy(out, gen + RM_GEN_APP_TEXT, n);
    out[n] = '\0';
}

uint32_t rm_gen_fpga_revision(const uint8_t *gen)
{
    uint8_t rev = gen[RM_GEN_FPGA_REV];
    // An ordinary byte is widened as it is, so 7 returns 7; only the two markers select the
    // big-endian word.
    return rm_rev_in_text(rev) ? get_be32(gen + RM_GEN_FPGA_WORD) : rev;
}

// ---- local/remote status -------------------------------------------------------------------------

uint8_t rm_side_sfp_counter(const uint8_t *side, int port)
{
    // Besides rejecting bad ports, this keeps the shift below from going negative. The 0 returned
    // cannot be told from a real count of zero.
    if (port < 1 || port > RM_SFP_COUNTER_PORTS)
        return 0;
    uint16_t counters = get_be16(side + RM_SIDE_SFP_COUNTERS);
    // Each port has four bits, the last port in the lowest ones: with a word of 0x1234 the last
    // port reads 4 and the one before it 3.
    return static_cast<uint8_t>((counters >> (4 * (RM_SFP_COUNTER_PORTS - port))) & 0x0F);
}

rm_preamble rm_side_preamble(const uint8_t *side)
{
    // Only the top two bits count: 0x85 is long, 0xC5 is short, and 0x05 or 0x45 is unknown.
    switch (side[RM_SIDE_CONFIG] & RM_SIDE_PREAMBLE_MASK) {
    case RM_SIDE_PREAMBLE_LONG:
        return RM_PREAMBLE_LONG;
    case RM_SIDE_PREAMBLE_SHORT:
        return RM_PREAMBLE_SHORT;
    default:
        return RM_PREAMBLE_UNKNOWN;
    }
}

const char *rm_preamble_name(rm_preamble p)
{
    switch (p) {
    case RM_PREAMBLE_LONG:
        return "long";
    case RM_PREAMBLE_SHORT:
        return "short";
    default:
        return RM_UNKNOWN;
    }
}

// Fills only the first n entries of out and returns n; the others keep what they held, so callers
// must not read past the count.
int rm_side_tdm_ports(const uint8_t *side, uint8_t sub_board, rm_tdm_status out[4])
{
    int n = rm_tdm_ports(sub_board);
    for (int i = 0; i < n; i++) {
        // Two bytes per port. With a = 0x4C the cable code is 2 ("267-399"), the port is enabled
        // with 100 ohm termination, and long haul, AMI and loopback are off. The upper four bits
        // of b are ignored.
        uint8_t a = side[RM_SIDE_TDM + 2 * i], b = side[RM_SIDE_TDM + 2 * i + 1];
        out[i] = {.cable_length = static_cast<uint8_t>(a >> 5),
                  .long_haul = rm_bit(a, 4),
                  .enabled = rm_bit(a, 3),
                  .term_100_ohm = rm_bit(a, 2),
                  .ami = rm_bit(a, 1),
                  .loopback = rm_bit(a, 0),
                  .rx_ais = rm_bit(b, 3),
                  .t1 = rm_bit(b, 2),
                  .tx_los = rm_bit(b, 1),
                  .rx_los = rm_bit(b, 0)};
    }
    return n;
}

const char *rm_cable_length_name(uint8_t code)
{
    // Three bits allow codes up to 7, but only 0-4 have a name.
    return code < std::size(rm_cable_names) ? rm_cable_names[code] : RM_UNKNOWN;
}

// ---- interface status ---------------------------------------------------------------------------

rm_if_status rm_decode_if_status(const uint8_t *b)
{
    // Reads four bytes and leaves the speeds as raw two-bit codes: b[3] = 0x98 gives max_speed 2,
    // speed 1 and an SFP present. The initialisers must stay in the order in which rm_if_status
    // declares its fields.
    return {.port_type = b[0],
            .phys_type = b[1],
            .trunk = rm_bit(b[2], 7),
            .admin_on = rm_bit(b[2], 6),
            .running = rm_bit(b[2], 5),
            .admin_main = rm_bit(b[2], 4),
            .main = rm_bit(b[2], 3),
            .full_duplex = rm_bit(b[2], 2),
            .aneg = rm_bit(b[2], 1),
            .copper = rm_bit(b[2], 0),
            .max_speed = static_cast<uint8_t>(b[3] >> 6),
            .speed = static_cast<uint8_t>((b[3] >> 4) & 3),
            .sfp_present = rm_bit(b[3], 3)};
}

// ---- statistics ---------------------------------------------------------------------------------

const rm_counter rm_mac_fields[RM_MAC_FIELDS] = {
    {"TxOctets", 8, 31, 8},          {"TxUnicastPkts", 16, 30, 4},     {"TxMulticastPkts", 20, 29, 4},
    {"TxBroadcastPkts", 24, 28, 4},  {"TxPausePkts", 28, 27, 4},       {"TxLostPkts", 32, 26, 4},
    {"TxDeferred", 36, 25, 4},       {"TxSingleCollision", 40, 24, 4}, {"TxMultipleCollision", 44, 23, 4},
    {"TxLateCollision", 48, 22, 4},  {"TxExcessiveCollision", 52, 21, 4}, {"RxOctets", 56, 20, 8},
    {"RxUnicastPkts", 64, 19, 4},    {"RxMulticastPkts", 68, 18, 4},   {"RxBroadcastPkts", 72, 17, 4},
    {"RxPausePkts", 76, 16, 4},      {"RxLostPkts", 80, 15, 4},        {"RxFCSErrs", 84, 14, 4},
    {"RxAlignmentErrs", 88, 13, 4},  {"RxUndersize", 92, 12, 4},       {"RxOversize", 96, 11, 4},
    {"RxJabbers", 100, 10, 4},       {"FullDuplex", 104, 9, 1},        {"Promiscuous", 105, 8, 1},
    {"MacEnabled", 106, 7, 1},       {"TxEnabled", 107, 6, 1},         {"MulticastEnabled", 108, 5, 1},
    {"MacAddress", 109, 4, 6},       {"TxCollisions", 115, 3, 4},
};

// The position k fixes both the byte offset and the validity bit: k = 2 with base 8 lies at byte
// 24 and has bit 61.
#define RM_HC(name, k, base) {name, (base) + 8 * (k), 63 - (k), 8}
// Base 8 skips the leading 64-bit validity word that rm_hc_valid reads. Rows stay in order of k,
// so a row's index can be passed there.
const rm_counter rm_hc1_counters[RM_HC_COUNTERS] = {
    RM_HC("TxOctets", 0, 8),           RM_HC("TxPreOctets", 1, 8),         RM_HC("TxPkts", 2, 8),
    RM_HC("TxUnicastPkts", 3, 8),      RM_HC("TxMulticastPkts", 4, 8),     RM_HC("TxBroadcastPkts", 5, 8),
    RM_HC("TxSize64", 6, 8),           RM_HC("TxSizeMax127", 7, 8),        RM_HC("TxSizeMax255", 8, 8),
    RM_HC("TxSizeMax511", 9, 8),       RM_HC("TxSizeMax1023", 10, 8),      RM_HC("TxSizeMax1518", 11, 8),
    RM_HC("TxSizeMax2047", 12, 8),     RM_HC("TxSize2048", 13, 8),         RM_HC("TxPausePkts", 14, 8),
    RM_HC("TxLostPkts", 15, 8),        RM_HC("TxDeferred", 16, 8),         RM_HC("TxJabbers", 17, 8),
    RM_HC("TxSingleCollision", 18, 8), RM_HC("TxMultipleCollision", 19, 8), RM_HC("TxExcessiveCollision", 20, 8),
    RM_HC("TxLateCollision", 21, 8),   RM_HC("TxSlowProtocol", 22, 8),     RM_HC("TxOversize", 23, 8),
};
// The counters of this block start at byte 0, with no validity word before them.
const rm_counter rm_hc2_counters[RM_HC_COUNTERS] = {
    RM_HC("RxOctets", 0, 0),        RM_HC("RxPreOctets", 1, 0),      RM_HC("RxPkts", 2, 0),
    RM_HC("RxUnicastPkts", 3, 0),   RM_HC("RxMulticastPkts", 4, 0),  RM_HC("RxBroadcastPkts", 5, 0),
    RM_HC("RxSize64", 6, 0),        RM_HC("RxSizeMax127", 7, 0),     RM_HC("RxSizeMax255", 8, 0),
    RM_HC("RxSizeMax511", 9, 0),    RM_HC("RxSizeMax1023", 10, 0),   RM_HC("RxSizeMax1518", 11, 0),
    RM_HC("RxSizeMax2047", 12, 0),  RM_HC("RxSize2048", 13, 0),      RM_HC("RxPausePkts", 14, 0),
    RM_HC("RxLostPkts", 15, 0),     RM_HC("RxErrFrames", 16, 0),     RM_HC("RxFCSErrs", 17, 0),
    RM_HC("RxAlignmentErrs", 18, 0), RM_HC("RxFragment", 19, 0),     RM_HC("RxUndersize", 20, 0),
    RM_HC("RxOversize", 21, 0),     RM_HC("RxJabbers", 22, 0),       RM_HC("RxSlowProtocol", 23, 0),
};
#undef RM_HC

// Bits count from the least significant end of the first big-endian word, so TxOctets of
// rm_mac_fields, bit 31, is the top one. The range check also avoids an undefined shift and
// answers false for the -1 of the OAM rows and for the high-capacity rows, whose bits are 40-63.
bool rm_stats_valid(const uint8_t *stats, int bit)
{
    return bit >= 0 && bit < 32 && ((get_be32(stats) >> bit) & 1);
}

// Does not look at validity; that is a separate question for the caller.
uint64_t rm_counter_value(const uint8_t *stats, const rm_counter &c)
{
    uint64_t v = 0;
    // Most significant byte first: 00 00 01 02 gives 258. The loop serves widths of 1 to 8 bytes,
    // so the six-byte MacAddress comes out as a number with its first octet on top.
    for (int i = 0; i < c.width; i++)
        v = v << 8 | stats[c.at + i];
    return v;
}

bool rm_hc_valid(const uint8_t *hc1, int k)
{
    // Takes the counter's position, not its bit: k = 3 tests bit 60.
    return k >= 0 && k < RM_HC_COUNTERS && ((get_be64(hc1) >> (63 - k)) & 1);
}

// ---- OAM ---------------------------------------------------------------------------------------

void rm_oam_revision(const uint8_t *cfg, char *out, size_t size)
{
    // The revision is stored in tenths: 21 prints as "2.1" and 105 as "10.5".
    unsigned rev = get_be16(cfg + RM_OAM_CFG_REVISION);
    snprintf(out, size, "%u.%u", rev / 10, rev % 10);
}

// OAM counters are consecutive 32-bit words, so RxTotal at position 17 starts at byte 68. The -1
// says that the row has no validity bit.
#define RM_OAM(name, i) {name, 4 * (i), -1, 4}
const rm_counter rm_oam_counters[RM_OAM_COUNTERS] = {
    RM_OAM("TxInformation", 0),       RM_OAM("TxUniqueEvent", 1),      RM_OAM("TxDuplicateEvent", 2),
    RM_OAM("TxLoopbackControl", 3),   RM_OAM("TxVariableRequest", 4),  RM_OAM("TxVariableResponse", 5),
    RM_OAM("TxOrgSpecific", 6),       RM_OAM("TxUnexpected", 7),       RM_OAM("TxTotal", 8),
    RM_OAM("RxInformation", 9),       RM_OAM("RxUniqueEvent", 10),     RM_OAM("RxDuplicateEvent", 11),
    RM_OAM("RxLoopbackControl", 12),  RM_OAM("RxVariableRequest", 13), RM_OAM("RxVariableResponse", 14),
    RM_OAM("RxOrgSpecific", 15),      RM_OAM("RxUnexpected", 16),      RM_OAM("RxTotal", 17),
    RM_OAM("LoopbackSent", 18),       RM_OAM("LoopbackEchoed", 19),    RM_OAM("LoopbackDropped", 20),
    RM_OAM("LoopbackReceived", 21),   RM_OAM("LoopbackDiscarded", 22), RM_OAM("LoopbackBadSubtype", 23),
    RM_OAM("LoopbackBadVersion", 24), RM_OAM("LoopbackFramesLost", 25), RM_OAM("LoopbackLostLink", 26),
};
#undef RM_OAM
