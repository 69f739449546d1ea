// The descriptor of every trap kind: its trap list row, the filter's short
// name and enable object, the message format with the sources of its
// arguments, and the variable bindings of its trap value.  The trap list,
// the default trap selections and the builders all read this one table.
#pragma once

#include <cstdint>

// The element a trap is about.
enum trap_elem : uint8_t {
    TE_NONE,  // the device traps
    TE_CHASSIS,
    TE_SLOT,
    TE_PORT,
};

// The default trap selection that holds a trap id.
enum trap_default : uint8_t {
    DEFAULT_SYSTEM,
    DEFAULT_CHASSIS,
    DEFAULT_SLOT,
    DEFAULT_PORT,
};

// Where a message argument or a bound value comes from.
enum trap_arg : uint8_t {
    TA_END = 0,
    // numbers
    TA_CHASSIS,  // chassis, slot and port numbers of the element's location
    TA_SLOT,
    TA_PORT,
    TA_IFINDEX,  // the element's ifIndex
    TA_INT0,     // the builder's integer parameters, in order
    TA_INT1,
    TA_INT2,
    TA_INT3,
    TA_SCALED0,  // the float parameters scaled to integers
    TA_SCALED1,
    TA_REAL0,  // the float parameters themselves
    TA_REAL1,
    // texts
    TA_CN,    // names of the chassis, slot and port
    TA_SN,
    TA_PN,
    TA_NAME,  // the element's own name
    TA_TEXT,  // the builder's text parameter
    TA_ENUM0,   // display text of the first integer parameter
    TA_OCTETS,  // text form of the octet-string parameter
    TA_EMPTY,   // ""
    TA_MESSAGE,   // the event's message
    TA_LM_DD,     // "DD Warning" or "DD Alarm"
    TA_LM_DD_OK,  // the same, resolved
};

constexpr bool trap_arg_is_text(trap_arg a) { return a >= TA_CN; }
constexpr bool trap_arg_is_real(trap_arg a) { return a == TA_REAL0 || a == TA_REAL1; }

enum trap_bind_type : uint8_t {
    TB_STRING,
    TB_INTEGER,
};

// One variable binding: [object OID, value].
struct trap_bind {
    const char *oid;
    trap_bind_type type;
    trap_arg src;
};

constexpr int TRAP_MAX_ARGS = 9;
constexpr int TRAP_MAX_BINDS = 11;

struct trap_desc {
    uint32_t id;  // row of the trap list, bit of the trap strings
    const char *mib;
    const char *name;
    const char *oid;  // dotted decimal
    const char *description;  // as the trap list stores it: at most 100 characters
    const char *short_name;   // the filter's log texts
    trap_elem elem;
    uint32_t enable_tag;      // per-chassis enable object, 0 for none
    const char *enable_name;  // its MIB name, "INVALID" for none
    const char *format;       // %d %u %s %.3f and %% only
    trap_arg args[TRAP_MAX_ARGS];
    trap_bind binds[TRAP_MAX_BINDS];
    uint32_t enum_tag;  // the leaf whose display text TA_ENUM0 shows
    uint32_t scale;     // of TA_SCALED0 and TA_SCALED1
    trap_default default_list;
};

constexpr uint32_t TRAP_COUNT = 77;

// The descriptor of trap id 1..77, or none.
const trap_desc *trap_desc_of(uint32_t id);
