// Caller authorisation per location: who the calling connection speaks for,
// and whether that user's groups list the chassis, slot or port it names.
//
// A local peer that the kernel identified but that is neither root nor the
// daemon's own user holds its own user name and no application, whatever it
// announced; it is judged by its user's groups alone.  Callers without a
// credential pass (the system's own tools on the local socket, and TCP
// callers, whose identity nothing can check and whose announced credential
// is taken as given: a tcp listener is the operator's explicit choice),
// and so does the daemon's own work on threads that serve no connection.
#include "sbtd/auth/loc-auth.h"

#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "libwirecall/server.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr const char *MODULE = "xmlsrv/loc-auth";

constexpr uint32_t TABLE_USER = 39;
constexpr uint32_t TABLE_GROUP = 40;

constexpr uint32_t TAG_USER_GROUPS = 821;          // tqsUserGroups
constexpr uint32_t TAG_GROUP_CHASSIS_READ = 824;   // tqsGroupChassisRead
constexpr uint32_t TAG_GROUP_CHASSIS_WRITE = 825;  // tqsGroupChassisWrite
constexpr uint32_t TAG_GROUP_SLOTS_READ = 826;     // tqsGroupSlotsRead
constexpr uint32_t TAG_GROUP_SLOTS_WRITE = 827;    // tqsGroupSlotsWrite
constexpr uint32_t TAG_GROUP_PORTS_READ = 828;     // tqsGroupPortsRead
constexpr uint32_t TAG_GROUP_PORTS_WRITE = 829;    // tqsGroupPortsWrite

constexpr uint32_t READ_LISTS[] = {TAG_GROUP_CHASSIS_READ, TAG_GROUP_SLOTS_READ, TAG_GROUP_PORTS_READ};
constexpr uint32_t WRITE_LISTS[] = {TAG_GROUP_CHASSIS_WRITE, TAG_GROUP_SLOTS_WRITE, TAG_GROUP_PORTS_WRITE};

constexpr const char *SUPER_USER = "$supr$";
constexpr const char *REMOTE_USER = "$remote$";

// The applications whose users are held to their rights; others are the
// system's own daemons and tools.
constexpr const char *RIGHTS_APPS[] = {"cli", "apid", "gui"};

constexpr const char *LIST_SEPARATORS = ":";

struct free_text {
    void operator()(char *p) const { free(p); }
};
using owned_text = std::unique_ptr<char, free_text>;

const char *mode_name(int mode)
{
    switch (mode) {
    case LOC_AUTH_READ:
        return "Read";
    case LOC_AUTH_WRITE:
        return "Write";
    default:
        return "???";
    }
}

bool is_rights_app(const char *app)
{
    for (const char *a : RIGHTS_APPS)
        if (strcmp(app, a) == 0)
            return true;
    return false;
}

bool is_element_table(uint32_t table)
{
    return table == TABLE_CHASSIS || table == TABLE_SLOT || table == TABLE_PORT;
}

// The leaf's text at the row, or none when it has none.
owned_text read_text(const location *row, uint32_t tag)
{
    char *text = nullptr;
    int32_t length = 0;
    if (csl_string_get(row, tag, &text, &length, GET_OP_ADMIN) != 0)
        return nullptr;
    return owned_text(text);
}

// Calls fn for each item of a ':'-separated text (cut in place) until one
// answers true; 1 when one did.  Runs of ':' make no empty items.
template <typename Fn>
int any_item(char *text, Fn fn)
{
    char *save = nullptr;
    for (char *item = strtok_r(text, LIST_SEPARATORS, &save); item; item = strtok_r(nullptr, LIST_SEPARATORS, &save))
        if (fn(item))
            return 1;
    return 0;
}

void log_fault_line(const char *module, const char *function, int line, const xmlrpc_env *env)
{
    // Fault texts may quote the caller's bytes.
    sbmlog(LOG_ERR, nullptr, "XML-RPC Fault: %s:%s:%d %s (%d)\n", module, function, line,
           log_text(env->fault_string ? env->fault_string : "").c_str(), env->fault_code);
}

}  // namespace

void log_rpc_fault(const char *module, const char *function, int line, const xmlrpc_env *env)
{
    // A restricted peer, local or tcp, could repeat its faulty calls at will.
    xmlrpc_peer peer;
    if (xmlrpc_get_peer(&peer) == 0 && !peer.trusted && !xmlrpc_peer_line_due(&peer, XMLRPC_LINE_FAULT))
        return;
    log_fault_line(module, function, line, env);
}

int get_user_credential(user_credential *out)
{
    // The daemon's own threads (the poller restoring a port, say) act for no
    // client, so having no credential there is no fault worth a line.
    xmlrpc_peer peer;
    if (xmlrpc_get_peer(&peer) != 0)
        return -1;
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    user_credential cred = {};
    xmlrpc_get_credentials(&env, "{s:s,s:s,s:i,s:i,*}", "app", &cred.app, "user", &cred.user, "via", &cred.via,
                           "remotely_authed", &cred.remotely_authed);
    if (env.fault_occurred) {
        // A client without a credential misses it at every check of its calls.
        if (xmlrpc_peer_line_due(&peer, XMLRPC_LINE_NO_CREDENTIAL))
            log_fault_line(MODULE, "get_user_credential", __LINE__, &env);
        xmlrpc_env_clean(&env);
        return -1;
    }
    *out = cred;
    return 0;
}

int caller_is_restricted(void)
{
    xmlrpc_peer peer;
    return xmlrpc_get_peer(&peer) == 0 && peer.verified && !peer.trusted;
}

int refuse_restricted_caller(xmlrpc_env *env, const char *method)
{
    xmlrpc_peer peer;
    if (xmlrpc_get_peer(&peer) != 0 || peer.trusted)
        return 0;
    // A tcp peer is nobody the kernel can name: whatever it announced, it
    // gets no more than a local user would.
    if (!peer.verified) {
        if (xmlrpc_peer_line_due(&peer, XMLRPC_LINE_REFUSED))
            sbmlog(LOG_WARNING, nullptr, "%s refused to an unverified peer\n", method);
        xmlrpc_error(env, "%s/%d: %s is not open to unverified peers", method, __LINE__, method);
        return 1;
    }
    if (xmlrpc_peer_line_due(&peer, XMLRPC_LINE_REFUSED))
        sbmlog(LOG_WARNING, nullptr, "%s refused to uid %u (pid %d)\n", method, static_cast<unsigned>(peer.uid),
               static_cast<int>(peer.pid));
    xmlrpc_error(env, "%s/%d: %s is not open to uid %u", method, __LINE__, method, static_cast<unsigned>(peer.uid));
    return 1;
}

int group_lists_location(const location *group_row, const location *loc, int tag)
{
    owned_text text = read_text(group_row, static_cast<uint32_t>(tag));
    if (!text)
        return 0;
    return any_item(text.get(), [loc](const char *item) {
        location granted;
        // An item that names no chassis, slot or port grants nothing: a
        // zeroed location would cover far more than anyone wrote.  A
        // wildcard location is granted only by an item that covers every
        // location it can match.
        return is_element_table(static_cast<uint32_t>(loc_atoi(&granted, item))) && loc_covers(&granted, loc);
    });
}

int user_has_location_access(const char *user, const location *loc, int mode, int *has_groups)
{
    *has_groups = 0;
    location user_row;
    if (locparse(&user_row, TABLE_USER, user) != 0)
        return 0;
    owned_text groups = read_text(&user_row, TAG_USER_GROUPS);
    if (!groups)
        return 0;
    return any_item(groups.get(), [&](const char *group) {
        *has_groups = 1;
        location group_row;
        if (locparse(&group_row, TABLE_GROUP, group) != 0)
            return false;
        if (mode == LOC_AUTH_READ || mode == LOC_AUTH_EXISTS)
            for (uint32_t tag : READ_LISTS)
                if (group_lists_location(&group_row, loc, static_cast<int>(tag)))
                    return true;
        // A write right is also a read right; any other mode is tested as write.
        for (uint32_t tag : WRITE_LISTS)
            if (group_lists_location(&group_row, loc, static_cast<int>(tag)))
                return true;
        return false;
    });
}

int _server_side_is_loc_authed(const location *loc, int mode, sbuf *msg)
{
    if (mode == LOC_AUTH_EXISTS)
        return 1;
    user_credential cred;
    if (get_user_credential(&cred) != 0)
        return -1;
    // A restricted peer's "application" is empty and its user its own: the
    // open passes below are for callers that may speak for others.
    if (!caller_is_restricted()) {
        // Every row of an element's is judged by that element, and a row
        // whose element its index does not name by the whole system: only
        // the system's own rows (users, groups, servers) are open.
        location element_loc;
        if (loc_row_element(loc, &element_loc) == 0)
            return 1;
        if (strcmp(cred.user, SUPER_USER) == 0)
            return 1;
        if (!is_rights_app(cred.app))
            return 1;
    }
    int remote_groups = 0;
    if (cred.remotely_authed && user_has_location_access(REMOTE_USER, loc, mode, &remote_groups))
        return 1;
    int user_groups = 0;
    int allowed = user_has_location_access(cred.user, loc, mode, &user_groups);
    if (!msg) {
        if (!allowed)
            sbmlog(LOG_DEBUG, nullptr, "[%s:%s:%d] %s: %s access denied\n", log_text(cred.app ? cred.app : "").c_str(),
                   log_text(cred.user ? cred.user : "").c_str(), static_cast<int>(cred.remotely_authed),
                   log_text(std::string_view(loc->text, strnlen(loc->text, LOC_TEXT_SIZE))).c_str(), mode_name(mode));
        return allowed;
    }
    if (!user_groups && !remote_groups)
        sbprintf(msg, "You don't belong to any groups!\n");
    if (!allowed)
        sbprintf(msg, "%s access denied for user '%s'\n", mode_name(mode), cred.user);
    return allowed;
}

xmlrpc_value *systemAuthLoc(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *loc_value = nullptr;
    int mode = 0;
    xmlrpc_parse_value(env, params, "(Ai)", &loc_value, &mode);
    location loc;
    if (!env->fault_occurred)
        xmlrpc_parse_request_loc(env, loc_value, &loc);
    if (env->fault_occurred) {
        log_rpc_fault(MODULE, "systemAuthLoc", __LINE__, env);
        return nullptr;
    }
    sbuf msg = {};
    int allowed;
    {
        ro_tree_read_locked hold;
        allowed = _server_side_is_loc_authed(&loc, mode, &msg);
    }
    xmlrpc_value *reply = xmlrpc_build_value(env, "(is)", allowed, msg.buf ? msg.buf : "");
    sbfree(&msg);
    return reply;
}
