// Spanning-tree engine: bridge identifiers, priority vectors, times blocks,
// port bitmaps, the (empty) tag set and the engine's error codes.
#pragma once

#include <array>
#include <cstdint>

// Engine booleans are words holding 0 or 1.
using stp_bool = uint32_t;

// Compared and copied as a unit.
struct bridge_id {
    uint16_t prio;     // configured priority plus the instance id
    uint8_t addr[6];   // transmission order
};

struct stp_vector {
    bridge_id root_bridge;
    uint32_t root_path_cost;
    bridge_id design_bridge;
    uint16_t design_port;
    uint16_t bridge_port;  // port the vector was received on or belongs to
};

// Whole seconds; not the order of the frame's times.
struct stp_times {
    uint16_t MessageAge;
    uint16_t MaxAge;
    uint16_t ForwardDelay;
    uint16_t HelloTime;
};

// ---- port bitmap --------------------------------------------------------------

constexpr int STP_MAX_PORTS = 200;
constexpr int STP_BITMAP_WORDS = 7;

// Port index i (1..200) is bit BitmapDelta[i-1] of word (i-1)/32.
struct port_bitmap {
    uint32_t part[STP_BITMAP_WORDS];
};

inline constexpr std::array<uint16_t, STP_MAX_PORTS> BitmapDelta = [] {
    std::array<uint16_t, STP_MAX_PORTS> d{};
    for (int k = 0; k < STP_MAX_PORTS; k++)
        d[k] = static_cast<uint16_t>(k % 32);
    return d;
}();

// An index outside 1..200 is never a member and is neither set nor cleared.
void stp_bmp_set(port_bitmap *bmp, int port_index);
void stp_bmp_clear(port_bitmap *bmp, int port_index);
bool stp_bmp_has(const port_bitmap *bmp, int port_index);
bool stp_bmp_is_empty(const port_bitmap *bmp);

// ---- tag set ------------------------------------------------------------------

// Tags are placeholders in this system: every operation returns 0 and keeps
// nothing, so every tag reads as absent.
struct stp_tags {
    uint32_t unused;
};

int UI_TAGS_set_tag(stp_tags *tags, int tag);
int UI_TAGS_reset_tag(stp_tags *tags, int tag);
int UI_TAGS_set_all(stp_tags *tags);
int UI_TAGS_copy(stp_tags *dst, const stp_tags *src);
int UI_TAGS_get_tag(const stp_tags *tags, int tag);

// ---- error codes --------------------------------------------------------------

#define STP_ERROR_LIST(X)                                                                   \
    X(STP_OK) X(STP_Cannot_Find_Instance) X(STP_Imlicite_Instance_Create_Failed)              \
    X(STP_Small_Bridge_Priority) X(STP_Large_Bridge_Priority) X(STP_Bridge_Priority_Granularity) \
    X(STP_Small_Hello_Time) X(STP_Large_Hello_Time) X(STP_Small_Max_Age) X(STP_Large_Max_Age) \
    X(STP_Small_Forward_Delay) X(STP_Large_Forward_Delay)                                    \
    X(STP_Forward_Delay_And_Max_Age_Are_Inconsistent)                                        \
    X(STP_Hello_Time_And_Max_Age_Are_Inconsistent) X(STP_Instance_Had_Not_Yet_Been_Created)  \
    X(STP_Instance_Had_Just_Been_Created) X(STP_Port_Is_Absent_In_The_Instance)              \
    X(STP_Big_len8023_Format) X(STP_Small_len8023_Format) X(STP_len8023_Format_Gt_Len)       \
    X(STP_Not_Proper_802_3_Packet) X(STP_Invalid_Protocol) X(STP_Invalid_Version)            \
    X(STP_Instance_Is_Disabled) X(STP_Cannot_Create_Instance) X(STP_Cannot_Create_Port)      \
    X(STP_Large_Port_Priority) X(STP_Port_Priority_Granularity) X(STP_Large_Port_Path_Cost)  \
    X(STP_There_Are_No_Ports) X(STP_Cannot_Compute_Bridge_Prio) X(STP_Invalid_Global_Mode)   \
    X(STP_Invalid_Stp_Id) X(STP_Invalid_Instance_Type) X(STP_Invalid_Vlan_Mode)              \
    X(STP_Cannot_Get_Vlans_Ports) X(STP_Different_Ports_With_Old_Tags)                       \
    X(STP_Different_Ports_With_New_Tags) X(STP_Cannot_Delete_Designated_Tag)                 \
    X(STP_Tag_May_Not_Be_Moved_Here) X(STP_Ports_Ovellapping) X(STP_Empty_Tag_List)          \
    X(STP_Tags_Ovellapping) X(STP_Big_Tag) X(STP_Small_Tag) X(STP_Tag_Of_Invalid_Vlan)       \
    X(STP_Invalid_Tag_In_Bpdu) X(STP_Invalid_Operation) X(STP_Another_Error)                 \
    X(STP_Nothing_To_Do) X(STP_Invalid_Mcheck) X(STP_LAST_DUMMY)

#define STP_ERROR_ENUM(name) name,
enum stp_error : int { STP_ERROR_LIST(STP_ERROR_ENUM) };
#undef STP_ERROR_ENUM

// Names by code, 0..STP_LAST_DUMMY.
extern const char *const stp_error_names[STP_LAST_DUMMY + 1];

// ---- priority vectors -----------------------------------------------------------

void STP_VECT_create(stp_vector *t, const bridge_id *root_br, uint32_t root_path_cost,
                     const bridge_id *design_bridge, uint16_t design_port, uint16_t bridge_port);
void STP_VECT_copy(stp_vector *t, const stp_vector *f);

// Negative, 0 or positive as a is better than (lower), equal to or worse than b.
int STP_VECT_compare_bridge_id(const bridge_id *a, const bridge_id *b);
int STP_VECT_compare_vector(const stp_vector *a, const stp_vector *b, int with_bridge_port);

// Root bridge, root path cost, designated bridge and designated port as 22
// consecutive BPDU bytes; `bridge_port` is neither read nor written.
constexpr int STP_VECT_WIRE_SIZE = 22;
void STP_VECT_get_vector(const uint8_t *body, stp_vector *v);
void STP_VECT_set_vector(const stp_vector *v, uint8_t *body);

// The whole vector as text, each into its own per-thread buffer, so that one
// line may show both; each call overwrites its own buffer.
const char *STP_VECT_sprint(const stp_vector *v);
const char *STP_VECT_br_id_sprint(const stp_vector *v);

// Debug-level log lines.
void STP_VECT_br_id_print(const char *title, const bridge_id *br_id, int cr);
void STP_VECT_print(const char *title, const stp_vector *v);

// Two times blocks are equal when all four values are.
bool STP_times_equal(const stp_times *a, const stp_times *b);
