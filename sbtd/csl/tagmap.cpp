// The tag-to-operation map as constant data: one row per member tag with
// accessors of its get and set members, the no-operation tags as ranges,
// and a dense index over every tag built at compile time.
#include "sbtd/csl/tagmap.h"

#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"

#include <array>
#include <cstdio>

namespace {

constexpr uint32_t MAP_FIRST_TAG = 4;

// Picks one function member out of an element's operation table. The lambdas in the macros below
// capture nothing, so they convert to this plain pointer and the rows can be constexpr.
typedef csl_member (*member_reader)(const element *e);

// The kind decides which element type map_member demands before it calls a reader, and the stem is
// used only in that function's failure text. The readers fetch a member without calling it.
struct map_row {
    uint32_t tag;
    csl_map_kind kind;
    const char *stem;
    member_reader get;
    member_reader set;
};

// An element not yet bound to its driver has no tables: it serves no member.
#define TABLE_MEMBER(table, member) ((table) ? csl_member((table)->member) : csl_member{})
// The stem is pasted into both member names: ELEMENT_MEMBER(200, Name) reads getName and setName
// from e->ops. Both must exist in the table's type or the row does not compile, though either may
// be empty at run time.
#define ELEMENT_MEMBER(tag, stem)                                                   \
    map_row { tag, CSL_MAP_ELEMENT, #stem,                                          \
        [](const element *e) { return TABLE_MEMBER(e->ops, get##stem); },           \
        [](const element *e) { return TABLE_MEMBER(e->ops, set##stem); } }
// to_chassis is applied before anything is tested, so the reader may run only on an element
// already known to be a chassis; map_member checks that. The slot and port readers depend on the
// same check.
#define CHASSIS_MEMBER(tag, stem)                                                   \
    map_row { tag, CSL_MAP_CHASSIS, #stem,                                          \
        [](const element *e) { return TABLE_MEMBER(to_chassis(e)->chassis_ops, get##stem); }, \
        [](const element *e) { return TABLE_MEMBER(to_chassis(e)->chassis_ops, set##stem); } }
// One stem may serve several kinds, each with its own table: CrossConnect is tag 209 for a
// chassis, 243 for a slot and 347 for a port.
#define SLOT_MEMBER(tag, stem)                                                      \
    map_row { tag, CSL_MAP_SLOT, #stem,                                             \
        [](const element *e) { return TABLE_MEMBER(to_slot(e)->slot_ops, get##stem); }, \
        [](const element *e) { return TABLE_MEMBER(to_slot(e)->slot_ops, set##stem); } }
#define PORT_MEMBER(tag, stem)                                                      \
    map_row { tag, CSL_MAP_PORT, #stem,                                             \
        [](const element *e) { return TABLE_MEMBER(to_port(e)->port_ops, get##stem); }, \
        [](const element *e) { return TABLE_MEMBER(to_port(e)->port_ops, set##stem); } }

// Rows may stand in any order, since tag_index finds them by tag. Several tags may share a stem:
// 200, 229 and 285 all lead to the same Name members. A new row needs a tag no higher than
// CSL_TAG_MAX and a matching change to the row counts asserted below.
constexpr map_row member_rows[] = {
    ELEMENT_MEMBER(200, Name),
    ELEMENT_MEMBER(212, FirmwareLoad),
    ELEMENT_MEMBER(213, NVArea),
    ELEMENT_MEMBER(229, Name),
    ELEMENT_MEMBER(247, FirmwareLoad),
    ELEMENT_MEMBER(248, NVArea),
    ELEMENT_MEMBER(285, Name),
    ELEMENT_MEMBER(896, TrapsSelect),
    CHASSIS_MEMBER(186, TemperatureLimit),
    CHASSIS_MEMBER(187, TemperatureMin),
    CHASSIS_MEMBER(209, CrossConnect),
    CHASSIS_MEMBER(218, CountersState),
    SLOT_MEMBER(227, OperationType),
    SLOT_MEMBER(228, Reset),
    SLOT_MEMBER(235, IPAddress),
    SLOT_MEMBER(236, SubnetMask),
    SLOT_MEMBER(237, BroadcastAddr),
    SLOT_MEMBER(238, DefGateway),
    SLOT_MEMBER(239, Homing),
    SLOT_MEMBER(240, Redundancy),
    SLOT_MEMBER(243, CrossConnect),
    SLOT_MEMBER(244, ClearType),
    SLOT_MEMBER(252, ToggleRate),
    SLOT_MEMBER(254, CountersState),
    SLOT_MEMBER(497, AccControlActionUntag),
    SLOT_MEMBER(498, AccControlActionTag),
    SLOT_MEMBER(499, AccControlVidList),
    SLOT_MEMBER(500, LinkAggr),
    SLOT_MEMBER(502, StormControlBroadcast),
    SLOT_MEMBER(503, StormControlMulticast),
    SLOT_MEMBER(504, StormControlUnicast),
    SLOT_MEMBER(505, CoSMode),
    SLOT_MEMBER(506, DscpRemark),
    SLOT_MEMBER(507, DscpEgressMode),
    SLOT_MEMBER(508, DscpIngressEf),
    SLOT_MEMBER(509, DscpIngressAf),
    SLOT_MEMBER(510, DscpIngressCs),
    SLOT_MEMBER(511, DscpIngressZeroDscp),
    SLOT_MEMBER(512, DscpIngressAllOther),
    SLOT_MEMBER(513, Iometrix),
    SLOT_MEMBER(514, ManagementVid),
    SLOT_MEMBER(515, UserPortIR),
    SLOT_MEMBER(604, LgaInterval),
    SLOT_MEMBER(605, LgaAction),
    SLOT_MEMBER(651, PmInterval),
    SLOT_MEMBER(652, PmSelector),
    SLOT_MEMBER(653, PmAction),
    SLOT_MEMBER(786, DebugCli),
    SLOT_MEMBER(787, RmTrace),
    SLOT_MEMBER(789, Refresh),
    SLOT_MEMBER(850, MapsHeartbeat),
    SLOT_MEMBER(851, MapsMode),
    SLOT_MEMBER(852, MapsVid),
    SLOT_MEMBER(853, MapsTxTimer),
    SLOT_MEMBER(854, MapsRxTimer),
    SLOT_MEMBER(915, MgmtVid),
    SLOT_MEMBER(920, LinkToggleGroupCycles),
    SLOT_MEMBER(924, LinkToggleGroupUpRate),
    SLOT_MEMBER(927, LinkToggleGroupDnRate),
    SLOT_MEMBER(928, LinkToggleGroupAction),
    SLOT_MEMBER(930, LinkToggleGroupMembers),
    SLOT_MEMBER(931, LinkToggleTrapStartEmit),
    SLOT_MEMBER(932, LinkToggleTrapStopEmit),
    PORT_MEMBER(271, AutoNegotiation),
    PORT_MEMBER(272, Duplex),
    PORT_MEMBER(273, Speed),
    PORT_MEMBER(277, Loopback),
    PORT_MEMBER(278, Enable),
    PORT_MEMBER(279, SelectLink),
    PORT_MEMBER(280, LIN),
    PORT_MEMBER(281, Aging),
    PORT_MEMBER(283, RemoteLoopback),
    PORT_MEMBER(287, Threshold),
    PORT_MEMBER(288, ThresholdAction),
    PORT_MEMBER(289, RMChassis),
    PORT_MEMBER(290, RMSlot),
    PORT_MEMBER(291, RMPort),
    PORT_MEMBER(304, NominalBitRate),
    PORT_MEMBER(313, FlowControl),
    PORT_MEMBER(314, AutoNegAd),
    PORT_MEMBER(320, LinkMatch),
    PORT_MEMBER(321, MDIPinout),
    PORT_MEMBER(323, FCRecv),
    PORT_MEMBER(325, FCSend),
    PORT_MEMBER(327, AutoNegWait),
    PORT_MEMBER(334, AmpGain),
    PORT_MEMBER(335, AmpOutputPwr),
    PORT_MEMBER(337, Proto),
    PORT_MEMBER(339, PreambleLen),
    PORT_MEMBER(340, Preferred),
    PORT_MEMBER(341, CableLen),
    PORT_MEMBER(342, RedundantTxMode),
    PORT_MEMBER(343, Termination),
    PORT_MEMBER(345, TransmitUnmapped),
    PORT_MEMBER(346, ToggleMode),
    PORT_MEMBER(347, CrossConnect),
    PORT_MEMBER(348, ZoneIfIndex),
    PORT_MEMBER(351, MappingType),
    PORT_MEMBER(352, CountersState),
    PORT_MEMBER(356, Sniffer),
    PORT_MEMBER(478, OamAdminState),
    PORT_MEMBER(549, SmartLoopbackAction),
    PORT_MEMBER(550, SmartLoopbackSwap),
    PORT_MEMBER(551, SmartLoopbackMac),
    PORT_MEMBER(552, SmartLoopbackVid),
    PORT_MEMBER(553, VlanTagAction),
    PORT_MEMBER(554, VlanTagVid),
    PORT_MEMBER(555, VlanTagPriority),
    PORT_MEMBER(556, VkrDa),
    PORT_MEMBER(557, VkrDaType),
    PORT_MEMBER(558, VkrSa),
    PORT_MEMBER(559, VkrSaType),
    PORT_MEMBER(560, VkrTag),
    PORT_MEMBER(561, VkrTagType),
    PORT_MEMBER(562, VkrPattern),
    PORT_MEMBER(563, VkrPatternType),
    PORT_MEMBER(564, VkrFrameSize),
    PORT_MEMBER(565, VkrFrameSizeType),
    PORT_MEMBER(566, VkrFrameCount),
    PORT_MEMBER(567, VkrFrameCountType),
    PORT_MEMBER(568, VkrInterPacketGap),
    PORT_MEMBER(569, VkrAction),
    PORT_MEMBER(570, CableTestStatus),
    PORT_MEMBER(763, HasSgmiiPhy),
    PORT_MEMBER(791, I2CSpeed),
    PORT_MEMBER(793, ErrorSelect),
    PORT_MEMBER(794, MapWithIfIndex),
    PORT_MEMBER(796, Refresh),
    PORT_MEMBER(847, TunableChannelFreq),
    PORT_MEMBER(856, AccControlActionUntag),
    PORT_MEMBER(857, AccControlActionTag),
    PORT_MEMBER(858, AccControlVidList),
    PORT_MEMBER(861, Attenuation),
    PORT_MEMBER(906, VidList),
    PORT_MEMBER(907, Vid),
    PORT_MEMBER(908, Priority),
    PORT_MEMBER(909, EgressTagAction),
    PORT_MEMBER(911, IngressTagAction),
    PORT_MEMBER(935, TrafficGenAction),
    PORT_MEMBER(936, TrafficGenFrameSize),
    PORT_MEMBER(937, TrafficGenFrameSizeType),
    PORT_MEMBER(938, TrafficGenFrameCount),
    PORT_MEMBER(939, TrafficGenFrameCountType),
    PORT_MEMBER(940, TrafficGenInterPacketGap),
    PORT_MEMBER(943, TrafficGenHeaders),
    PORT_MEMBER(944, TrafficGenDa),
    PORT_MEMBER(945, TrafficGenDaType),
    PORT_MEMBER(946, TrafficGenSa),
    PORT_MEMBER(947, TrafficGenSaType),
    PORT_MEMBER(948, TrafficGenTag),
    PORT_MEMBER(949, TrafficGenTagType),
    PORT_MEMBER(950, TrafficGenPattern),
    PORT_MEMBER(951, TrafficGenPatternType),
    PORT_MEMBER(954, LossGainAction),
    PORT_MEMBER(955, LossGainInterval),
    PORT_MEMBER(1001, PerfMonAction),
    PORT_MEMBER(1002, PerfMonSize),
    PORT_MEMBER(1003, PerfMonDuration),
    PORT_MEMBER(1068, PrbsGenPatternIndex),
    PORT_MEMBER(1070, PrbsGenDuration),
    PORT_MEMBER(1071, PrbsGenAction),
    PORT_MEMBER(1077, PrbsCheckPatternIndex),
    PORT_MEMBER(1079, PrbsCheckDuration),
    PORT_MEMBER(1080, PrbsCheckAction),
    PORT_MEMBER(1084, PrbsCheckUpdateFreq),
    PORT_MEMBER(1087, RxAttenu),
    PORT_MEMBER(1089, TxAttenu),
    PORT_MEMBER(1099, PumpPwr),
};

#undef ELEMENT_MEMBER
#undef CHASSIS_MEMBER
#undef SLOT_MEMBER
#undef PORT_MEMBER

// Both ends are included: {4, 6} covers three tags and {18, 18} one.
struct tag_range {
    uint32_t first, last;
};

// A tag listed here yields an empty member from map_member, where an unlisted one stops the
// program. Adding tags changes the count asserted below.
constexpr tag_range noop_ranges[] = {
    {4, 6}, {18, 18}, {23, 23}, {48, 48}, {51, 52}, {55, 58}, {63, 64}, {72, 72}, {75, 84}, {97, 98}, {100, 100}, {109, 116}, {118, 119}, {132, 134}, {138, 139}, {144, 150}, {153, 162}, {164, 164}, {168, 170}, {188, 196}, {201, 203}, {208, 208}, {233, 233}, {282, 282}, {303, 303}, {310, 311}, {357, 358}, {362, 368}, {394, 398}, {412, 412}, {416, 425}, {494, 494}, {525, 527}, {529, 529}, {535, 537}, {541, 543}, {547, 547}, {764, 776}, {783, 784}, {797, 797}, {800, 802}, {805, 816}, {818, 821}, {823, 830}, {833, 833}, {877, 878}, {880, 881}, {886, 886}, {1095, 1095}, {1108, 1112},
};

// Both marks are negative so that every value from 0 up can be a row number.
constexpr int16_t INDEX_UNMAPPED = -1;
constexpr int16_t INDEX_NOOP = -2;

// Per tag: its row in member_rows, or one of the two marks above.
constexpr auto tag_index = [] {
    // One entry more than CSL_TAG_MAX lets the tag itself be the subscript. Entry 0 belongs to no
    // tag and stays unmapped.
    std::array<int16_t, CSL_TAG_MAX + 1> index{};
    // The zeros left by the initializer would be valid row numbers, pointing every unlisted tag at
    // the first row (tag 200), so the mark has to be written first.
    for (auto &i : index)
        i = INDEX_UNMAPPED;
    for (const tag_range &r : noop_ranges)
        for (uint32_t t = r.first; t <= r.last; t++)
            index[t] = INDEX_NOOP;
    // Runs after the ranges, so a member row replaces a no-operation mark on the same tag, and of
    // two rows with one tag the later wins. The counts below turn either case into a compile
    // error.
    for (size_t i = 0; i < std::size(member_rows); i++)
        index[member_rows[i].tag] = static_cast<int16_t>(i);
    return index;
}();

// Only INDEX_NOOP selects the no-operation count; any other argument, such as the 0 used below,
// counts the tags that have a row. Each comparison adds 0 or 1.
constexpr size_t count_index(int16_t mark)
{
    size_t n = 0;
    for (int16_t i : tag_index)
        n += (mark == INDEX_NOOP) ? i == INDEX_NOOP : i >= 0;
    return n;
}
static_assert(std::size(member_rows) == 168);
// Counts distinct tags, not rows: if two rows shared a tag, one entry would be overwritten and the
// count would be 167.
static_assert(count_index(0) == 168, "a member tag listed twice or also as a no-operation tag");
// Also notices a member tag that falls inside a range, because its row takes the place of one mark
// and leaves 173.
static_assert(count_index(INDEX_NOOP) == 174);
static_assert(tag_index[1] == INDEX_UNMAPPED && tag_index[2] == INDEX_UNMAPPED && tag_index[3] == INDEX_UNMAPPED);

// Gives the element type a kind is bound to. The 0 for the other kinds is no type to compare with,
// so callers deal with CSL_MAP_ELEMENT before they come here.
constexpr uint32_t kind_type(csl_map_kind kind)
{
    switch (kind) {
    case CSL_MAP_CHASSIS:
        return ELEMENT_CHASSIS;
    case CSL_MAP_SLOT:
        return ELEMENT_SLOT;
    case CSL_MAP_PORT:
        return ELEMENT_PORT;
    default:
        return 0;
    }
}

constexpr const char *kind_name(csl_map_kind kind)
{
    switch (kind) {
    case CSL_MAP_CHASSIS:
        return "chassis";
    case CSL_MAP_SLOT:
        return "slot";
    case CSL_MAP_PORT:
        return "port";
    default:
        return "element";
    }
}

// The row of a member tag, none for a no-operation tag; stops on the rest.
const map_row *map_lookup(const char *who, uint32_t tag)
{
    SB_ASSERT_TEXT(tag, "tag");
    // The bound is tested before the subscript, so a tag above CSL_TAG_MAX is handled as an
    // unmapped one instead of reading past the array.
    int16_t i = tag < tag_index.size() ? tag_index[tag] : INDEX_UNMAPPED;
    if (i == INDEX_UNMAPPED) {
        const char *name = get_enum_name(tag);
        // The daemon stops right after; the line must reach the console.
        fprintf(stderr, "%s: unknown tag %d '%s'\n", who, static_cast<int>(tag), name ? name : "");
        // The return below relies on this call not coming back: i is still -1 here and would
        // select a row before the start of member_rows.
        failure("BUG", __FILE__, __LINE__, "BUG");
    }
    return i == INDEX_NOOP ? nullptr : &member_rows[i];
}

// Has three outcomes: an empty member for a no-operation tag, the driver's function for a mapped
// one, or a stop when the tag is unknown, the element has the wrong type or the driver lacks the
// function.
csl_member map_member(const char *who, element *e, uint32_t tag, bool get)
{
    const map_row *row = map_lookup(who, tag);
    if (!row)
        return {};
    // Must precede the reader, which converts the element to its chassis, slot or port form
    // unchecked. Tag 273 with a slot element stops here. Element members need no such test, as
    // they are read from e->ops directly.
    if (row->kind != CSL_MAP_ELEMENT)
        SB_ASSERT_TEXT(e->type == kind_type(row->kind), "elem->type == type");
    csl_member m = get ? row->get(e) : row->set(e);
    // Empty either because the element has no operation table yet or because its driver leaves
    // this member out; the two are not told apart.
    if (!m) {
        char text[96];
        // For a get of tag 273 the text reads "get_const_port(obj)->ops->getSpeed".
        snprintf(text, sizeof text, "get_const_%s(obj)->ops->%s%s", kind_name(row->kind), get ? "get" : "set",
                 row->stem);
        failure("Assertion failed", __FILE__, __LINE__, text);
    }
    return m;
}

}  // namespace

// Unlike map_lookup this never stops the program, so it can be asked about any number: 0 and tags
// above CSL_TAG_MAX come back as CSL_MAP_UNMAPPED.
csl_map_kind csl_tag_kind(uint32_t tag)
{
    int16_t i = tag < tag_index.size() ? tag_index[tag] : INDEX_UNMAPPED;
    if (i == INDEX_UNMAPPED)
        return CSL_MAP_UNMAPPED;
    return i == INDEX_NOOP ? CSL_MAP_NOOP : member_rows[i].kind;
}

// Tells whether a tag may be used in a table, without needing an element. Tag 273 fits only
// TABLE_PORT, tag 4 fits all tables, and tag 1 fits none of the chassis, slot and port tables.
int csl_tag_fits_table(uint32_t tag, uint32_t table)
{
    // Only these three tables are judged; for any other the answer is 1, even when the tag is
    // unmapped.
    if (table != TABLE_CHASSIS && table != TABLE_SLOT && table != TABLE_PORT)
        return 1;
    csl_map_kind kind = csl_tag_kind(tag);
    switch (kind) {
    case CSL_MAP_UNMAPPED:
        return 0;
    case CSL_MAP_NOOP:
        return 1;
    case CSL_MAP_ELEMENT: {
        // Every element has the member, but a chassis, slot or port column
        // is its own table's: another table would store what nothing reads.
        uint32_t own = oid_row_table(oidtree_csl(tag));
        // A tag whose column lies in none of the three tables fits all of them; otherwise only its
        // own table will do. The kind alone could not separate tags such as 200, 229 and 285,
        // which share their members.
        return own != TABLE_CHASSIS && own != TABLE_SLOT && own != TABLE_PORT ? 1 : table == own;
    }
    default:
        // Compares an element type with a table number, so it holds only while both use the same
        // numbering.
        return table == kind_type(kind);
    }
}

// Asking this first avoids the type stop in map_member for chassis, slot and port elements. For
// other element types it returns 1 without looking at the tag, so it says nothing about whether a
// lookup would succeed.
int csl_tag_fits(const element *e, uint32_t tag)
{
    return csl_tag_fits_table(tag, e->type);  // element types are their tables' numbers
}

// The result is empty for a no-operation tag, so callers must test it before calling through it.
// The name passed on appears in the message for an unknown tag.
csl_member get_get_op(element *e, uint32_t tag)
{
    return map_member("get_get_op", e, tag, true);
}

// Follows the same path as get_get_op but reads the set member, so a tag whose driver offers only
// a getter stops the program here while get_get_op succeeds.
csl_member get_set_op(element *e, uint32_t tag)
{
    return map_member("get_set_op", e, tag, false);
}
