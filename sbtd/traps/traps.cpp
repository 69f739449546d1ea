// The trap builders and the path they share.  Each builder is a thin
// wrapper that hands its parameters to raise_trap; what the trap says and
// binds comes from its descriptor.
#include "sbtd/traps/trap-raise.h"
#include "sbtd/traps/trap-desc.h"
#include "sbtd/traps/traps.h"

#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "libhearth/misc.h"
#include "libtagtree/location.h"
#include "libtagtree/tagtree.h"
#include "libwirecall/xmlrpc.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/events.h"

#include <syslog.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Turns one builder call into one queued event. raise_trap finds the descriptor by trap id, checks
// the lock order and formats the message straight into the event record. It then asks the filter,
// and only for a trap that is let through does it build the XML-RPC value. Both the formatter and
// the value builder fetch their data through number_arg and text_arg. The trap_call they share
// lives on the stack of raise_trap. The message must be complete before the value is built,
// because a binding may refer to it.
constexpr int32_t FACILITY_LOCAL0 = 16 << 3;
constexpr int32_t FACILITY_MASK = 0x03f8;
constexpr const char *TRAP_IDENT = "sbtd";
constexpr const char *UNKNOWN_NAME = "<unknown>";
constexpr size_t VALUE_TEXT_SIZE = 48;  // text form of an octet-string parameter

// A severity carries no facility bits, or those of LOCAL0.
constexpr bool facility_ok(int priority)
{
    // With LOCAL0 as 128, a bare LOG_WARNING (4) passes and so does 132 (128 + 4). 28 fails, since
    // its facility bits are 24. Only bits 3 to 9 are tested.
    return (priority & FACILITY_MASK) == 0 || (priority & FACILITY_MASK) == FACILITY_LOCAL0;
}

// What one trap call knows: its descriptor, the element, the parameters
// and what was fetched for them.
struct trap_call {
    const trap_desc *d;
    element *e;
    const trap_params *p;
    int severity;
    // Points into the event record held by raise_trap, so it is valid only as long as that record.
    const char *message;  // the event's message, once formatted
    char value_text[VALUE_TEXT_SIZE];
    // The largest 32-bit value, 4294967295, takes ten digits and a terminator, so 12 bytes are
    // enough.
    char enum_number[12];  // a value outside the enumeration, in decimal
    // Indexed by a - TA_CN; null means not read yet. Only the pointers are kept, not copies of the
    // names.
    const char *names[4];  // TA_CN ... TA_NAME once read, so message and value agree
};

// A missing element, a missing getName, a failed read and a null text all end in the same
// placeholder, so callers need no null check.
const char *name_of(element *e)
{
    if (!e || !e->ops || !e->ops->getName)
        return UNKNOWN_NAME;
    // The length is fetched but not used: the text is treated as NUL-terminated and its pointer is
    // handed on uncopied. It has to stay valid until the trap value is built.
    const char *text = nullptr;
    int32_t length = 0;
    if (e->ops->getName(e, &text, &length, GET_OP_OPER) != 0 || !text)
        return UNKNOWN_NAME;
    return text;
}

// The chassis, slot or port element of the element's chain.
element *chain_member(element *e, trap_elem own, trap_elem want)
{
    // The difference of the two enumerators is the number of parent steps, so trap_elem must
    // number the levels consecutively from chassis down to port. A port trap that wants its slot
    // climbs one step, one that wants its chassis two. With no difference the element itself is
    // returned. A chain that ends early gives null, which name_of turns into the placeholder.
    for (int up = static_cast<int>(own) - static_cast<int>(want); e && up > 0; up--)
        e = e->parent;
    return e;
}

// Serves both the %d and %u conversions and the integer bindings, so an argument yields the same
// number in message and value.
int32_t number_arg(const trap_call &t, trap_arg a)
{
    const location *loc = &t.e->loc;
    switch (a) {
    case TA_CHASSIS:
        return loc_chassis(loc);
    case TA_SLOT:
        return loc_slot(loc);
    case TA_PORT:
        return loc_port(loc);
    case TA_IFINDEX:
        // The cast keeps the bit pattern; a %u conversion casts back and prints the original
        // unsigned index.
        return static_cast<int32_t>(element_ifindex(t.e));
    case TA_INT0:
    case TA_INT1:
    case TA_INT2:
    case TA_INT3:
        // Relies on TA_INT0 to TA_INT3 being consecutive; TA_INT2, for example, reads n[2].
        return t.p->n[a - TA_INT0];
    case TA_SCALED0:
    case TA_SCALED1:
        return trap_scaled(t.p->real[a - TA_SCALED0], t.d->scale);
    default:
        // Reached when a descriptor pairs a numeric conversion or binding with a source that has
        // no number.
        SB_BUG(true);
        return 0;
    }
}

// Takes the call by non-const reference because it fills the name cache and the text buffers. A
// returned pointer may point into t, so it must not outlive it.
const char *text_arg(trap_call &t, trap_arg a)
{
    // LOG_PRI keeps only the low three bits, so the optional LOCAL0 bits do not disturb the
    // comparison. Any severity other than warning selects the alarm wording.
    bool dd_warning = LOG_PRI(t.severity) == LOG_WARNING;
    switch (a) {
    case TA_CN:
    case TA_SN:
    case TA_PN:
    case TA_NAME: {
        // A reference to the cache slot, so the assignment below is what later calls find.
        const char *&name = t.names[a - TA_CN];
        if (!name) {
            static constexpr trap_elem OWNER[] = {TE_CHASSIS, TE_SLOT, TE_PORT};
            // OWNER has no entry for TA_NAME, which stands for the trap's own element; testing for
            // it first keeps the index within 0 to 2.
            name = name_of(a == TA_NAME ? t.e : chain_member(t.e, t.d->elem, OWNER[a - TA_CN]));
        }
        return name;
    }
    case TA_TEXT:
        return t.p->text ? t.p->text : "";
    case TA_ENUM0: {
        // Only n[0] can be shown by name, so a builder with an enumerated parameter has to put it
        // first.
        const char *display = convert_enum(t.d->enum_tag, static_cast<uint32_t>(t.p->n[0]), ENUM_TEXT_DISPLAY);
        if (display)
            return display;
        // Printed as unsigned: a stored -1 appears as 4294967295.
        snprintf(t.enum_number, sizeof t.enum_number, "%u", static_cast<unsigned>(t.p->n[0]));
        return t.enum_number;
    }
    case TA_OCTETS:
        if (!t.p->octets)
            return "";
        MIB_OctetString_copy(t.value_text, sizeof t.value_text, t.p->octets);
        return t.value_text;
    case TA_EMPTY:
        return "";
    case TA_MESSAGE:
        return t.message;
    case TA_LM_DD:
        return dd_warning ? "DD Warning" : "DD Alarm";
    case TA_LM_DD_OK:
        return dd_warning ? "DD Warning Resolved" : "DD Alarm Resolved";
    default:
        SB_BUG(true);
        return "";
    }
}

// Bounded output for format_message. n stays at most size - 1, which leaves room for the
// terminator that format_message writes at the end.
struct message_writer {
    char *out;
    size_t size;  // room, the terminator included
    size_t n = 0;

    void put(char c)
    {
        // With a size of 8, seven characters are stored and further ones are dropped silently.
        if (n + 1 < size)
            out[n++] = c;
    }
    // A text from outside (a name, a driver's text) goes in with its
    // control characters as blanks, so that it cannot add event lines.
    void put_text(const char *s)
    {
        // The cast keeps bytes from 0x80 up from reaching log_control as negative numbers. The
        // descriptor's own literal text goes through put instead and keeps its control characters.
        for (; *s && n + 1 < size; s++)
            put(log_control(static_cast<unsigned char>(*s)) ? ' ' : *s);
    }
};

// Formats the descriptor's message into the event's message field, cut at
// its size.
void format_message(trap_call &t, char *out, size_t size)
{
    // A small printf that takes its arguments from the descriptor rather than from a variadic
    // list. Each conversion except %% consumes one entry of args, so the order and number of
    // entries must match the format.
    message_writer w{out, size};
    const trap_arg *arg = t.d->args;
    // A float's maximum has 39 digits before the point; with sign, point and three decimals that
    // makes 44 characters plus the terminator.
    char piece[64];  // the widest: a float near its limit with three decimals
    for (const char *f = t.d->format; *f; f++) {
        if (*f != '%') {
            w.put(*f);
            continue;
        }
        f++;
        switch (*f) {
        case '%':
            w.put('%');
            break;
        case 'd':
            snprintf(piece, sizeof piece, "%d", static_cast<int>(number_arg(t, *arg++)));
            w.put_text(piece);
            break;
        case 'u':
            snprintf(piece, sizeof piece, "%u", static_cast<unsigned>(number_arg(t, *arg++)));
            w.put_text(piece);
            break;
        case 's':
            w.put_text(text_arg(t, *arg++));
            break;
        default:  // "%.3f", the only other conversion the table passes
            snprintf(piece, sizeof piece, "%.3f", t.p->real[*arg++ - TA_REAL0]);
            w.put_text(piece);
            // f stands on the '.' here; two steps bring it to the 'f', and the loop's own
            // increment moves past it.
            f += 2;
            break;
        }
    }
    out[w.n] = '\0';
}

// The trap's OID as arcs, from its dotted text.
void oid_arcs(const char *text, MIB_OID *oid)
{
    // Clearing first also sets len to 0, which the loop uses as its write position.
    memset(oid, 0, sizeof *oid);
    // The inner loop eats the digits and the outer increment skips the dot, so "1.3.6" gives the
    // arcs 1, 3, 6 and a len of 3. Text with a leading dot would gain an extra 0 arc in front.
    // Arcs beyond MIB_OID_MAX_SUBIDS are left out.
    for (const char *s = text; *s && oid->len < MIB_OID_MAX_SUBIDS; s++) {
        uint32_t arc = 0;
        for (; *s >= '0' && *s <= '9'; s++)
            arc = arc * 10 + static_cast<uint32_t>(*s - '0');
        oid->subids[oid->len++] = arc;
        // Stops on the terminator; otherwise the outer increment would step past the end of the
        // text.
        if (!*s)
            break;
    }
}

// [trap OID, [object OID, value] ...], or none with a fault in env.
xmlrpc_value *build_trap_value(xmlrpc_env *env, trap_call &t)
{
    xmlrpc_value *value = xmlrpc_build_value(env, "(s)", t.d->oid);
    // The bindings end at the first entry without an OID or at the end of the array, so a
    // completely filled array needs no end marker. A fault in one round stops the next.
    for (const trap_bind *b = t.d->binds; value && !env->fault_occurred && b < std::end(t.d->binds) && b->oid;
         b++) {
        xmlrpc_value *item = b->type == TB_STRING
                                 ? xmlrpc_build_value(env, "(ss)", b->oid, text_arg(t, b->src))
                                 : xmlrpc_build_value(env, "(si)", b->oid, static_cast<int>(number_arg(t, b->src)));
        if (item) {
            xmlrpc_array_append_item(env, value, item);
            // The array holds its own reference to the item, so the one from xmlrpc_build_value is
            // released here.
            xmlrpc_DECREF(item);
        }
    }
    // A fault midway leaves a partly filled array; it is released so that the caller gets either a
    // complete value or null.
    if (env->fault_occurred && value) {
        xmlrpc_DECREF(value);
        value = nullptr;
    }
    return value;
}

// A trap raised under the tree's write lock or an event mutex breaks the
// lock order (the filter reads the store, queue_event takes the mutex).
// Test builds stop; otherwise the caller is named in the log, and under an
// event mutex, where even a log line would deadlock, the trap is dropped.
bool lock_order_kept(const trap_desc *d)
{
#ifndef NDEBUG
    SB_ASSERT_TEXT(!ro_tree_write_held() && !event_mutex_held(), "!ro_tree_write_held() && !event_mutex_held()");
    (void)d;
    return true;
#else
    // Tested before the write lock because the branch below logs. With both held, the trap is
    // dropped without a line.
    if (event_mutex_held())
        return false;
    if (ro_tree_write_held()) {
        // Only reported: the function still returns true and the trap goes on.
        sbmlog(LOG_ERR, nullptr, "Trap %s raised under the tree's write lock\n", d->short_name);
        btrace(mlog_btrace_cb, nullptr);
    }
    return true;
#endif
}

}  // namespace

int32_t trap_scaled(double x, uint32_t scale)
{
    // 0.127 with a scale of 100 gives 12.7 + 0.5 = 13.2, hence 13.
    double v = x * scale + 0.5;
    // Has to be tested separately, since both range comparisons are false for NaN and converting
    // it to an integer is undefined.
    if (std::isnan(v))
        return 0;
    // Converting a double outside the 32-bit range is undefined as well, so both limits are
    // applied before the cast. Infinities end here too.
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Two outcomes of the filter stage differ: a squelched trap still queues its event without a
// value, whereas a trap whose value cannot be built queues nothing.
void raise_trap(uint32_t id, int severity, element *e, const trap_params &p)
{
    const trap_desc *d = trap_desc_of(id);
    SB_ASSERT(d);
    SB_ASSERT_TEXT(facility_ok(severity), "((priority) & 0x03f8) == 0 || ((priority) & 0x03f8) == (16<<3)");
    // Only descriptors marked TE_NONE may come without an element; the location arguments read
    // through the pointer.
    SB_ASSERT(d->elem == TE_NONE || e);
    if (!lock_order_kept(d))
        return;

    event_record ev;
    // Zeroing leaves xml_value null, and it stays so when the filter squelches the trap.
    memset(&ev, 0, sizeof ev);
    // The OR gives the same result whether or not the caller set the facility: 4 and 132 both
    // become 132.
    ev.priority = severity | FACILITY_LOCAL0;
    ev.ident = TRAP_IDENT;
    // t keeps the caller's severity and borrows both p and ev.message, which outlive it.
    trap_call t{d, e, &p, severity, ev.message, {}, {}, {}};
    // Done ahead of the filter because the event carries its message even when the trap is
    // squelched.
    format_message(t, ev.message, sizeof ev.message);

    MIB_OID oid;
    oid_arcs(d->oid, &oid);
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    if (trap_allowed(static_cast<int>(id), e, &oid, d->short_name, d->enable_tag, d->enable_name)) {
        ev.xml_value = build_trap_value(&env, t);
        if (!ev.xml_value) {
            // The fault text belongs to env, so it is logged before env is cleaned.
            sbmlog(LOG_ERR, nullptr, "Trap %s dropped: %s\n", d->short_name,
                   env.fault_string ? env.fault_string : "no value");
            xmlrpc_env_clean(&env);
            return;
        }
    }
    // The reference obtained from build_trap_value goes out with the event; it is not released
    // here afterwards.
    queue_event(&ev);
    xmlrpc_env_clean(&env);
}

// ---- device ----

void device_rebooted_trap(int severity, const char *reason)
{
    // The number selects the descriptor and must agree with the parameters filled in here. Members
    // not named keep their defaults, and a null reason is shown as empty text.
    raise_trap(1, severity, nullptr, {.text = reason});
}

void device_online_trap(int severity)
{
    raise_trap(2, severity, nullptr, {});
}

void device_shutting_down_trap(int severity, const char *reason)
{
    raise_trap(3, severity, nullptr, {.text = reason});
}

// ---- chassis ----

void power_supply_failure_trap(int severity, element *e, int psu)
{
    raise_trap(4, severity, e, {.n = {psu}});
}

void power_supply_restored_trap(int severity, element *e, int psu)
{
    raise_trap(5, severity, e, {.n = {psu}});
}

void fan_failure_trap(int severity, element *e, int fan)
{
    raise_trap(6, severity, e, {.n = {fan}});
}

void fan_restored_trap(int severity, element *e, int fan)
{
    raise_trap(7, severity, e, {.n = {fan}});
}

void chassis_too_hot_trap(int severity, element *e, int temp, int limit)
{
    // Position matters: the descriptor sees the temperature as TA_INT0 and the limit as TA_INT1.
    raise_trap(8, severity, e, {.n = {temp, limit}});
}

void chassis_too_cold_trap(int severity, element *e, int temp, int min)
{
    raise_trap(9, severity, e, {.n = {temp, min}});
}

void chassis_temp_ok_trap(int severity, element *e, int temp)
{
    raise_trap(10, severity, e, {.n = {temp}});
}

void chassis_insufficient_power_trap(int severity, element *e)
{
    raise_trap(55, severity, e, {});
}

void chassis_sufficient_power_trap(int severity, element *e)
{
    raise_trap(56, severity, e, {});
}

// ---- slot ----

void slot_module_in_trap(int severity, element *e, int type)
{
    // The type travels as a number in n[0], the one position text_arg can translate through an
    // enumeration.
    raise_trap(11, severity, e, {.n = {type}});
}

void slot_module_out_trap(int severity, element *e, int type)
{
    raise_trap(12, severity, e, {.n = {type}});
}

void slot_shutting_down_trap(int severity, element *e, const char *reason)
{
    raise_trap(35, severity, e, {.text = reason});
}

void cpe_in_managed_chassis_trap(int severity, element *e)
{
    raise_trap(37, severity, e, {});
}

void co_without_cpe_trap(int severity, element *e)
{
    raise_trap(38, severity, e, {});
}

void co_takes_control_trap(int severity, element *e)
{
    raise_trap(39, severity, e, {});
}

void co_yields_control_trap(int severity, element *e)
{
    raise_trap(40, severity, e, {});
}

void co_linked_to_co_trap(int severity, element *e)
{
    raise_trap(41, severity, e, {});
}

void cpe_found_trap(int severity, element *e)
{
    raise_trap(42, severity, e, {});
}

void slot_temp_too_low_trap(int severity, element *e, int temp)
{
    raise_trap(50, severity, e, {.n = {temp}});
}

void slot_temp_too_high_trap(int severity, element *e, int temp)
{
    raise_trap(51, severity, e, {.n = {temp}});
}

void slot_temp_ok_trap(int severity, element *e, int temp)
{
    raise_trap(52, severity, e, {.n = {temp}});
}

void slot_module_locked_trap(int severity, element *e, int type)
{
    raise_trap(57, severity, e, {.n = {type}});
}

void toggle_group_start_trap(int severity, element *e)
{
    raise_trap(67, severity, e, {});
}

void toggle_group_stop_trap(int severity, element *e)
{
    raise_trap(68, severity, e, {});
}

// ---- port ----

void port_enabled_trap(int severity, element *e)
{
    raise_trap(13, severity, e, {});
}

void port_disabled_trap(int severity, element *e)
{
    raise_trap(14, severity, e, {});
}

void port_link_changed_trap(int severity, element *e, uint32_t link)
{
    // The cast only carries the bits through the signed array; TA_ENUM0 casts back to unsigned
    // before the lookup.
    raise_trap(15, severity, e, {.n = {static_cast<int32_t>(link)}});
}

void port_link_down_trap(int severity, element *e)
{
    raise_trap(16, severity, e, {});
}

void port_lin_on_trap(int severity, element *e)
{
    raise_trap(17, severity, e, {});
}

void port_lin_off_trap(int severity, element *e)
{
    raise_trap(18, severity, e, {});
}

void port_loopback_on_trap(int severity, element *e)
{
    raise_trap(19, severity, e, {});
}

void port_loopback_off_trap(int severity, element *e)
{
    raise_trap(20, severity, e, {});
}

void port_maximum_exceeded_trap(int severity, element *e, int threshold, const MIB_OctetString *value)
{
    // Designated initializers must follow the declaration order of trap_params, so n comes before
    // octets. The octet string is borrowed for the duration of the call, and null reads as empty
    // text.
    raise_trap(21, severity, e, {.n = {threshold}, .octets = value});
}

void port_removed_trap(int severity, element *e)
{
    raise_trap(22, severity, e, {});
}

void port_inserted_trap(int severity, element *e, uint32_t connector, int wavelength)
{
    raise_trap(23, severity, e, {.n = {static_cast<int32_t>(connector), wavelength}});
}

void switchover_trap(int severity, element *e, const char *name)
{
    // The name is passed as TA_TEXT, independent of the element names that text_arg looks up and
    // caches.
    raise_trap(34, severity, e, {.text = name});
}

void port_crc_error_trap(int severity, element *e)
{
    raise_trap(36, severity, e, {});
}

void port_reflection_detected_trap(int severity, element *e)
{
    raise_trap(43, severity, e, {});
}

void port_reflection_ceased_trap(int severity, element *e)
{
    raise_trap(44, severity, e, {});
}

void port_errors_detected_trap(int severity, element *e, const char *info)
{
    raise_trap(53, severity, e, {.text = info});
}

void port_errors_stopped_trap(int severity, element *e)
{
    raise_trap(54, severity, e, {});
}

void select_link_changed_trap(int severity, element *e, uint32_t select)
{
    raise_trap(58, severity, e, {.n = {static_cast<int32_t>(select)}});
}

// ---- optical spectrum analyser ports ----

void osa_port_channel_added_trap(int severity, element *e, uint32_t band, int channel, int freq)
{
    raise_trap(59, severity, e, {.n = {static_cast<int32_t>(band), channel, freq}});
}

void osa_port_channel_dropped_trap(int severity, element *e, uint32_t band, int channel, int freq)
{
    raise_trap(60, severity, e, {.n = {static_cast<int32_t>(band), channel, freq}});
}

void osa_port_rx_power_too_low_trap(int severity, element *e, uint32_t band, int channel, int min, int oper)
{
    // Uses all four integer positions; another integer parameter would need a larger n in
    // trap_params and a further trap_arg.
    raise_trap(61, severity, e, {.n = {static_cast<int32_t>(band), channel, min, oper}});
}

void osa_port_rx_power_ok_trap(int severity, element *e, uint32_t band, int channel, int oper)
{
    // Without a limit, the measured value moves up to n[2], whereas the too-low and too-high traps
    // carry it in n[3]. Their descriptors therefore cannot share one argument list.
    raise_trap(62, severity, e, {.n = {static_cast<int32_t>(band), channel, oper}});
}

void osa_port_rx_power_too_high_trap(int severity, element *e, uint32_t band, int channel, int max, int oper)
{
    raise_trap(63, severity, e, {.n = {static_cast<int32_t>(band), channel, max, oper}});
}

void osa_port_osnr_too_low_trap(int severity, element *e, uint32_t band, int channel, int min, int oper)
{
    raise_trap(64, severity, e, {.n = {static_cast<int32_t>(band), channel, min, oper}});
}

void osa_port_osnrok_trap(int severity, element *e, uint32_t band, int channel, int oper)
{
    raise_trap(65, severity, e, {.n = {static_cast<int32_t>(band), channel, oper}});
}

void osa_port_osnr_too_high_trap(int severity, element *e, uint32_t band, int channel, int max, int oper)
{
    // Same positions as the receive power trap: band, channel, limit, measured value.
    raise_trap(66, severity, e, {.n = {static_cast<int32_t>(band), channel, max, oper}});
}

// ---- bit-error tests ----

void prbs_generator_started_trap(int severity, element *e)
{
    raise_trap(69, severity, e, {});
}

void prbs_generator_stopped_trap(int severity, element *e)
{
    raise_trap(70, severity, e, {});
}

void prbs_checker_started_trap(int severity, element *e)
{
    raise_trap(71, severity, e, {});
}

void prbs_checker_stopped_trap(int severity, element *e, uint32_t status)
{
    raise_trap(72, severity, e, {.n = {static_cast<int32_t>(status)}});
}

void prbs_checker_overflowed_trap(int severity, element *e)
{
    raise_trap(73, severity, e, {});
}

void prbs_checker_error_detected_trap(int severity, element *e, uint32_t status)
{
    raise_trap(74, severity, e, {.n = {static_cast<int32_t>(status)}});
}

void prbs_checker_status_update_trap(int severity, element *e, uint32_t status, uint32_t errors, uint32_t progress)
{
    // Counts above 2147483647 turn negative in n; 3000000000 is held as -1294967296, and a %u
    // conversion prints 3000000000 again.
    raise_trap(75, severity, e,
               {.n = {static_cast<int32_t>(status), static_cast<int32_t>(errors), static_cast<int32_t>(progress)}});
}

void prbs_checker_sync_in_trap(int severity, element *e, uint32_t status)
{
    raise_trap(76, severity, e, {.n = {static_cast<int32_t>(status)}});
}

void prbs_checker_sync_out_trap(int severity, element *e, uint32_t status)
{
    raise_trap(77, severity, e, {.n = {static_cast<int32_t>(status)}});
}
