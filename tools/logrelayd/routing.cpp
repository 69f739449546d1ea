// Routing of events and the configuration changes that steer it.  The
// events thread writes the NVRAM level while the main thread reads it when
// it routes a line itself: the word is atomic.
#include "tools/logrelayd/routing.h"

#include "libtoolrpc/toolrpc.h"
#include "tools/logrelayd/log_parse.h"
#include "tools/logrelayd/nvlog_writer.h"
#include "tools/logrelayd/servers.h"

#include <atomic>
#include <cstdlib>

namespace {

constexpr int32_t SEVERITY_MASK = 0x7;
constexpr int32_t FACILITY_MASK = 0x3f8;
constexpr int32_t CHANGE_SUBCODE = 1;
constexpr uint32_t TAG_SERVER_STATUS = 1108;

std::atomic<int32_t> nv_level{1};

void routing_fault(xmlrpc_env *env, int line)
{
    rpc_fault_check(env, "xmlSyslogdClient", "log_event_callback", line);
}

}  // namespace

void logrelayd_set_nv_level(int32_t level)
{
    nv_level.store(level, std::memory_order_relaxed);
}

int32_t logrelayd_nv_level(void)
{
    return nv_level.load(std::memory_order_relaxed);
}

int32_t syslog_max_threshold(void)
{
    int32_t servers = syslog_servers_threshold();
    int32_t nv = logrelayd_nv_level();
    return servers > nv ? servers : nv;
}

void logrelayd_log_event_real(const event_record *ev)
{
    int32_t severity = ev->priority & SEVERITY_MASK;
    syslog_servers_route(ev);
    if (severity <= logrelayd_nv_level())
        logrelayd_nvlog_message(ev);
}

int log_event_callback(event_record *ev, xmlrpc_env *env, void *arg)
{
    (void)arg;
    if ((ev->flags & EVENT_RELAYED) || (ev->priority & FACILITY_MASK) != LOG_EVENT) {
        logrelayd_log_event_real(ev);
        return 0;
    }
    if (ev->subcode != CHANGE_SUBCODE || !ev->xml_value)
        return 0;
    xmlrpc_value *loc = nullptr, *ent = nullptr;
    int32_t tag = 0;  // the members are borrowed from the event's value
    const char *value = nullptr;
    xmlrpc_parse_value(env, ev->xml_value, "{s:A,s:i,s:s,s:A,*}", "loc", &loc, "tag", &tag, "value", &value,
                       "ent", &ent);
    routing_fault(env, __LINE__);
    if (static_cast<uint32_t>(tag) == TAG_NV_SIZE) {
        set_nvram_log_size(static_cast<int32_t>(strtol(value, nullptr, 10)));
    } else if (static_cast<uint32_t>(tag) == TAG_SERVER_STATUS) {
        location where;
        xmlrpc_parse_loc(env, loc, &where);
        routing_fault(env, __LINE__);
        // A row without an entry takes the table defaults.
        set_syslog_server(env, &where, xmlrpc_value_type(ent) == XMLRPC_TYPE_ARRAY ? ent : nullptr, nullptr);
        set_events_thread_priority(syslog_max_threshold());
    } else if (static_cast<uint32_t>(tag) == TAG_NV_LEVEL) {
        int32_t level = log_prio_xlate(static_cast<int>(strtol(value, nullptr, 10)));
        if (level >= -1) {
            logrelayd_set_nv_level(level);
            set_events_thread_priority(syslog_max_threshold());
        }
    }
    return 0;
}
