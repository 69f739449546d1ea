// bridgewd's side of sbtd's managed objects: the on/off switch followed
// through change events, and the network state written back.
#include "bridgewd/bridgewd/bridgewd.h"

#include "libtoolrpc/toolrpc.h"
#include "bridgewd/sw/sw.h"
#include "libhearth/hearth.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Starts at 0 and stays so until init_stp has read the object. It is atomic because the loops in
// stp_off and stp_on poll it without a lock while the events thread may store to it.
std::atomic<int> stp_enabled{0};

namespace {

// INT32_MIN has just the top bit set, so the & in stp_event_callback tests that one bit.
constexpr int32_t STP_SYSLOG_RELAYED = INT32_MIN;  // flags: a system-log line
// Drops the three severity bits of a syslog priority: 142 & 0x3F8 is 136, while 14 gives 8.
constexpr int STP_FACILITY_MASK = 0x3F8;

// A change event that cannot be read is skipped with the tools' fault line;
// only an unreachable sbtd ends the program.
void stp_event_fault(xmlrpc_env *env, int line)
{
    if (env->fault_code == XMLRPC_FAULT_NETWORK)
        rpc_fault_check(env, "bridgewd", "stp_event_callback", line);
    fprintf(stderr, "[%d:%s] XML-RPC Fault: %s:%s:%d %s (%d)\n", static_cast<int>(getpid()),
            program_invocation_short_name, "bridgewd", "stp_event_callback", line,
            env->fault_string ? env->fault_string : "", env->fault_code);
    fflush(stderr);
}

// With spanning tree off the network counts as up, matching what stp_off reports. With it on, one
// port that has a link and is forwarding is enough.
bool stp_network_is_up(void)
{
    if (!stp_enabled)
        return true;
    bool up = false;
    stp_out_get_semaphore(__FILE__, __LINE__);
    // The loop records its answer instead of returning it, so the release below is always reached.
    for (int port = 1; port <= NPORTS; port++)
        if (sw_cached_link(port) >= 0 && nm_kdn_get_info(port)->state == kdn_set_port_forwarding)
            up = true;
    stp_out_release_semaphore(__FILE__, __LINE__);
    return up;
}

void stp_change_event(event_record *ev)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *loc = nullptr;
    xmlrpc_value *ent = nullptr;
    int32_t tag = 0;
    const char *value = nullptr;
    // All four keys must be present with these types, though loc and ent are not used further; the
    // * admits other keys. The parsed pointers are borrowed from ev->xml_value, so value is good
    // only while the event lives.
    if (ev->xml_value)
        xmlrpc_parse_value(&env, ev->xml_value, "{s:A,s:i,s:s,s:A,*}", "loc", &loc, "tag", &tag, "value", &value,
                           "ent", &ent);
    else
        xmlrpc_error(&env, "%s/%d: change event without a value", __func__, __LINE__);
    if (env.fault_occurred) {
        stp_event_fault(&env, __LINE__);
    } else if (tag == static_cast<int32_t>(TAG_STP_LMP)) {
        // Text without digits converts to 0, which stp_set_enabled logs as unknown and otherwise
        // ignores.
        stp_set_enabled(static_cast<int>(strtol(value, nullptr, 10)));
    } else if (tag == static_cast<int32_t>(TAG_STP_DUMP_STATUS)) {
        if (stp_enabled) {
            sbmlog(3, nullptr, "stp is enabled!\n");
            stp_dump_bridge();
            for (int port = 1; port <= NPORTS; port++)
                stp_dump_port(port);
        } else {
            sbmlog(3, nullptr, "stp is disabled!\n");
        }
    }
    xmlrpc_env_clean(&env);
}

}  // namespace

void stp_set_enabled(int value)
{
    if (value == STP_LMP_DISABLED)
        stp_enabled = 0;
    else if (value == STP_LMP_ENABLED)
        stp_enabled = 1;
    else
        sbmlog(3, nullptr, "unknown enum '%d' in tqsTorvSysLmp\n", value);
}

void stp_network_up(void)
{
    rpcSetInteger_verbose(&system_location, TAG_STP_NETWORK_STATE, STP_NETWORK_UP, SET_OP_COMMIT, nullptr);
}

void stp_network_down(void)
{
    rpcSetInteger_verbose(&system_location, TAG_STP_NETWORK_STATE, STP_NETWORK_DOWN, SET_OP_COMMIT, nullptr);
}

// The cache belongs to the caller. stp_on starts it at 0, so the first time the network is found
// up is written, and later periods write on a change alone.
void stp_update_network_state(int *cache)
{
    int up = stp_network_is_up() ? 1 : 0;
    if (cache && *cache == up)
        return;
    if (up)
        stp_network_up();
    else
        stp_network_down();
    if (cache)
        *cache = up;
}

int stp_event_callback(event_record *ev, xmlrpc_env *, void *)
{
    if ((ev->flags & STP_SYSLOG_RELAYED) || (ev->priority & STP_FACILITY_MASK) != LOG_EVENT)
        return 0;
    // A change event is parsed for its tag; a crash event carries nothing that is read here and
    // rewrites the state without a cache, so even an unchanged value goes out.
    if (ev->subcode == STP_EVENT_CHANGE)
        stp_change_event(ev);
    else if (ev->subcode == STP_EVENT_CRASH)
        stp_update_network_state(nullptr);
    return 0;
}
