// Audit lines of user actions and setting changes, and the configuration
// event of a committed system setting.  Secret values never appear in the
// clear in either.
#include "sbtd/csl/events.h"

#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "libtagtree/location.h"
#include "libtagtree/tagtree.h"
#include "libwirecall/xmlrpc.h"
#include "sbtd/csl/codes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>

namespace {

constexpr int AUDIT_PRIORITY = FAC_AUDIT | 6;  // audit facility, severity info
constexpr int CSL_EVENT_PRIORITY = FAC_EVNT | 6;
constexpr size_t AUDIT_TEXT = 256;

constexpr uint32_t TAG_ROOT_PASSWORD = 768;
constexpr uint32_t TAG_USER_PASSWORD = 819;
constexpr uint32_t TAG_REMOTE_AAA_SECRET = 808;
constexpr uint32_t TAG_WRITE_COMMUNITY = 149;
constexpr uint32_t TAG_READ_COMMUNITY = 150;
constexpr uint32_t TAG_TRAP_COMMUNITY = 155;
constexpr uint32_t TAG_METAMIB_VARIABLE_ADMIN = 494;
constexpr const char *DAEMON_APP = "sbtd";

// A depth count per thread, not a flag, so that ending an inner audit_as_daemon scope leaves the
// outer one in force.
thread_local int acting_as_daemon;

}  // namespace

// Returns the text to show in place of the value, or null when the value may be shown. The named
// tags get their own wording; the default case catches the other tags that tag_is_secret reports.
const char *csl_secret_mask(uint32_t tag)
{
    switch (tag) {
    case TAG_ROOT_PASSWORD:
    case TAG_USER_PASSWORD:
        return "[password hidden]";
    case TAG_REMOTE_AAA_SECRET:
        return "[secret hidden]";
    case TAG_WRITE_COMMUNITY:
    case TAG_READ_COMMUNITY:
    case TAG_TRAP_COMMUNITY:
        return "[community string hidden]";
    default:
        return tag_is_secret(tag) ? "[secret hidden]" : nullptr;
    }
}

namespace {

// Without a credential both names read as unknown. With one, a null app falls back to the unknown
// text, while a null or empty user drops the user part: the line reads "location: app text"
// instead of "location: app user name text". Message text over 255 characters is cut.
void audit_line(const location *loc, const user_credential *cred, const char *fmt, va_list ap)
{
    char text[AUDIT_TEXT];
    vsnprintf(text, sizeof text, fmt, ap);
    const char *app = "*unknown app*", *user = "*unknown user*";
    if (cred) {
        app = cred->app ? cred->app : app;
        user = cred->user;
    }
    bool named = user && user[0];
    // The location of a string-indexed row, the credential's names and
    // the values are callers' bytes: none may start a line of its own.
    const std::string where(loc->text, strnlen(loc->text, sizeof loc->text));
    sbmlog(AUDIT_PRIORITY, nullptr, "%s: %s%s%s %s\n", log_text(where).c_str(), log_text(app).c_str(),
           named ? " user " : "", named ? log_text(user).c_str() : "", log_text(text).c_str());
}

}  // namespace

void auditf(const location *loc, const char *fmt, ...)
{
    user_credential cred = {};
    bool have = get_user_credential(&cred) == 0;
    // A credential that was found wins. The daemon's name is used when there is none and an
    // audit_as_daemon scope is open on this thread; its empty user leaves just the app in the
    // line.
    if (!have && acting_as_daemon) {
        cred = {DAEMON_APP, "", 0, 0};
        have = true;
    }
    va_list ap;
    va_start(ap, fmt);
    audit_line(loc, have ? &cred : nullptr, fmt, ap);
    va_end(ap);
}

audit_as_daemon::audit_as_daemon()
{
    acting_as_daemon++;
}

audit_as_daemon::~audit_as_daemon()
{
    acting_as_daemon--;
}

void auditf_cred(const location *loc, const user_credential *cred, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    audit_line(loc, cred, fmt, ap);
    va_end(ap);
}

void audit_csl(const location *loc, uint32_t tag, const oid_value *value, int set_op)
{
    char text[AUDIT_TEXT];
    // Asked before formatting, so a masked value is not turned into text here.
    const char *mask = csl_secret_mask(tag);
    if (mask)
        snprintf(text, sizeof text, "%s", mask);
    else
        oid_value_data_to_buf(tag, text, sizeof text, value, 0);

    // A copy, because the metamib branch points it at the port while the caller's location is
    // const.
    location where = *loc;
    if (tag == TAG_METAMIB_VARIABLE_ADMIN) {
        // The row names a port by ifIndex and the variable by id.
        uint32_t id = loc->idx[1];
        SB_ASSERT_TEXT(!is_csl_tag_metamib(id), "!is_csl_tag_metamib(ID)");
        tag = metamib_tag(id, METAMIB_VALUE);
        loc_from_ifindex(&where, loc->idx[0]);
    }

    const char *name = get_enum_name(tag);
    // An empty text at commit is logged as cleared. Operations other than commit and restore write
    // no line.
    if (set_op == SET_OP_COMMIT) {
        if (text[0])
            auditf(&where, "set %s to %s", name, text);
        else
            auditf(&where, "cleared %s", name);
    } else if (set_op == SET_OP_RESTORE_DEFAULT) {
        auditf(&where, "restored %s to its default setting", name);
    }
}

int queue_csl_event(const location *loc, uint32_t tag, const char *text, const csl_array *ary)
{
    // Replaced before its first use, so that both the message and the event's "value" member carry
    // the mask.
    const char *mask = csl_secret_mask(tag);
    if (mask)
        text = mask;
    event_record ev = {};
    ev.priority = CSL_EVENT_PRIORITY;
    ev.subcode = EVENT_SUBCODE_CSL;
    ev.ident = "sbtd";
    snprintf(ev.message, sizeof ev.message, "CSL: Set %s: %s", get_enum_name(tag), text);

    xmlrpc_env env;
    xmlrpc_env_init(&env);
    // Each step runs only if the one before gave a value. A failure is recorded in env, which
    // decides the outcome further down.
    xmlrpc_value *where = xmlrpc_build_loc(&env, loc);
    xmlrpc_value *ent = where ? xmlize_csl_array(&env, ary) : nullptr;
    if (ent)
        ev.xml_value = xmlrpc_build_value(&env, "{s:i,s:s,s:V,s:V}", "tag", static_cast<int>(tag), "value", text,
                                          "loc", where, "ent", ent);
    // The V format takes its own references, so these are dropped whether or not the struct was
    // built.
    if (where)
        xmlrpc_DECREF(where);
    if (ent)
        xmlrpc_DECREF(ent);
    if (env.fault_occurred) {
        // Logged before xmlrpc_env_clean, which frees fault_string.
        sbmlog(LOG_ERR, nullptr, "%s: %s\n", "queue_csl_event", env.fault_string ? env.fault_string : "");
        if (ev.xml_value)
            xmlrpc_DECREF(ev.xml_value);
        xmlrpc_env_clean(&env);
        return -1;
    }
    xmlrpc_env_clean(&env);
    return queue_event(&ev);
}
