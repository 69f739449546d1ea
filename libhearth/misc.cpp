// Event texts, syslog names, CRCs, salts, scrambling and the notice.
#include "libhearth/misc.h"

#include "libhearth/hearth.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

// ---- syslog names ----------------------------------------------------------------

const syslog_code prioritynames[] = {
    {"alert", 1}, {"crit", 2}, {"debug", 7}, {"emerg", 0}, {"err", 3}, {"error", 3},
    {"info", 6}, {"none", 0x10}, {"notice", 5}, {"panic", 0}, {"warn", 4}, {"warning", 4},
    {nullptr, -1},
};

// Values are already shifted left by three, so they compare directly with the masked priority.
// Where names share a value the earlier one wins: 4 << 3 reads "auth", not "security".
const syslog_code facilitynames[] = {
    {"auth", 4 << 3}, {"authpriv", 10 << 3}, {"cron", 9 << 3}, {"daemon", 3 << 3},
    {"ftp", 11 << 3}, {"kern", 0}, {"lpr", 6 << 3}, {"mail", 2 << 3},
    {"mark", 24 << 3}, {"news", 7 << 3}, {"security", 4 << 3}, {"syslog", 5 << 3},
    {"user", 1 << 3}, {"uucp", 8 << 3}, {"local0", 16 << 3}, {"local1", 17 << 3},
    {"local2", 18 << 3}, {"local3", 19 << 3}, {"local4", 20 << 3}, {"local5", 21 << 3},
    {"local6", 22 << 3}, {"local7", 23 << 3},
    {nullptr, -1},
};

// These values overlap the syslog ones: FAC_TRAP, 0x80, is also 16 << 3, "local0". Only
// EVENT_FROM_SYSLOG in the event's flags tells which is meant.
static const syslog_code system_facilities[] = {
    {"TRAP", FAC_TRAP}, {"EVNT", FAC_EVNT}, {"LOG", FAC_LOG}, {"CORE", FAC_CORE}, {"AUDIT", FAC_AUDIT},
    {nullptr, -1},
};

// Stops at the first match, so table order decides between synonyms: 3 reads "err" and 0 reads
// "emerg". The table must end with a null name.
static const char *code_name(const syslog_code *table, int value)
{
    for (; table->c_name; table++)
        if (table->c_val == value)
            return table->c_name;
    return nullptr;
}

// The mask leaves 0 to 7, and each of these has an entry, so the result is not null and the
// formatters can print it unchecked.
const char *severity_to_str(const event_record *ev)
{
    return code_name(prioritynames, ev->priority & 7);
}

const char *facility_to_str(const event_record *ev)
{
    int facility = ev->priority & 0x3F8;
    // A system event whose facility is not in the system table still falls through to the syslog
    // names.
    if (!(static_cast<uint32_t>(ev->flags) & EVENT_FROM_SYSLOG)) {
        if (const char *name = code_name(system_facilities, facility))
            return name;
    }
    return code_name(facilitynames, facility);
}

const char *ident_to_str(const event_record *ev)
{
    return ev->ident ? ev->ident : "system";
}

// An unlisted facility prints as an empty field.
static const char *or_empty(const char *s)
{
    return s ? s : "";
}

char *fmt_event(const event_record *ev, char *buf, size_t size, int options)
{
    // Holds 11 characters and the zero: five of the ident, two brackets and a four-digit pid.
    // Anything longer is cut.
    char source[12];
    snprintf(source, sizeof source, "%.5s[%d]", ident_to_str(ev), static_cast<int>(ev->pid));
    if (options & 1) {
        snprintf(buf, size, "%12.12s|%4.4s|%7.7s %s", source, or_empty(facility_to_str(ev)),
                 severity_to_str(ev), ev->message);
        return buf;
    }
    // Stays an empty string if the time cannot be converted, so the field is still printable.
    char date[32] = "";
    time_t t = static_cast<time_t>(ev->timestamp);
    struct tm tm;
    if (localtime_r(&t, &tm))
        strftime(date, sizeof date, "%b %d %T", &tm);
    snprintf(buf, size, "%12.12s|%4.4s|%7.7s|%s %s", source, or_empty(facility_to_str(ev)),
             severity_to_str(ev), date, ev->message);
    return buf;
}

char *syslog_fmt_event(const event_record *ev, char *buf, size_t size)
{
    snprintf(buf, size, "%5.5s|%4.4s|%7.7s: %s", ident_to_str(ev), or_empty(facility_to_str(ev)),
             severity_to_str(ev), msg_skip_timestamp(ev->message));
    return buf;
}

const char *msg_skip_timestamp(const char *text)
{
    // The length test comes first so that index 15 is inside the string. Only the separators are
    // checked: "Jan  5 12:34:56 up" has them at 3, 6, 9, 12 and 15, and gives "up".
    if (strnlen(text, 16) >= 16 && text[3] == ' ' && text[6] == ' ' && text[9] == ':' &&
        text[12] == ':' && text[15] == ' ')
        return text + 16;
    return text;
}

// Out-of-range settings give -2 because -1 is a valid result, the one for setting 1. Entry 0 of
// the table only fills the index.
int log_prio_xlate(int setting)
{
    // Index = setting; 8 is accepted and means everything up to debug.
    static const int table[] = {0, -1, 0, 3, 4, 6, 7, 4, 7};
    if (setting < 1 || setting > 8) {
        sbmlog(3, nullptr, "%s: invalid log value %d\n", "log_prio_xlate", setting);
        return -2;
    }
    return table[setting];
}

// ---- CRCs -----------------------------------------------------------------------

uint8_t crc8_update(uint8_t crc, const void *bytes, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < n; i++) {
        // Works from the top bit down with no final inversion, so a result can be passed back in
        // to continue over more data. From crc 0, byte 0x01 reaches 0x80 after seven shifts and
        // the eighth gives 0x07.
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

uint32_t crc32_update(uint32_t crc, const void *bytes, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < n; i++) {
        // The byte enters at the top because the register shifts left. This is the unreflected bit
        // order, so results differ from zlib's crc32.
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int b = 0; b < 8; b++)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// ---- salts, scrambling, notice ----------------------------------------------------

static const char salt_chars[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Encodes the low 24 bits, six per character and lowest first: 65 gives "//..". Writes no
// terminating zero.
static void salt_group(char *out, uint32_t v)
{
    for (int i = 0; i < 4; i++, v >>= 6)
        out[i] = salt_chars[v & 0x3F];
}

char *new_salt(char *buf, size_t len)
{
    // The prefix takes 3 bytes, the two groups 4 each and the closing '$' one, which makes 12.
    SB_ASSERT(len >= 12);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    memcpy(buf, "$1$", 3);
    salt_group(buf + 3, static_cast<uint32_t>(random()));
    salt_group(buf + 7, static_cast<uint32_t>(tv.tv_usec));
    buf[11] = '$';
    return buf;
}

// Every key byte has its top bit set, so scrambled ASCII never holds a zero
// byte and can be read back as a string.
static const uint8_t scramble_key[8] = {0xA7, 0xC3, 0x9E, 0xD1, 0x85, 0xF2, 0xB8, 0xE4};

char *scramble(const char *text)
{
    size_t n = strlen(text);
    auto *out = static_cast<char *>(malloc(n + 1));
    if (!out)
        return nullptr;
    // The key restarts with each text, so a scrambled string must be undone from its first byte; a
    // piece starting at offset 3 would meet the wrong key bytes.
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<char>(static_cast<uint8_t>(text[i]) ^ scramble_key[i % 8]);
    out[n] = '\0';
    return out;
}

static const char notice[] =
    "This system contains free and open-source software. Its components and\n"
    "their licences:\n"
    "  Linux kernel, BusyBox, U-Boot: GNU General Public License version 2\n"
    "  GNU C Library, GNU C++ runtime: GNU Lesser General Public License\n"
    "  GNU Readline: GNU General Public License version 3\n"
    "  zlib: zlib licence\n"
    "  OpenSSL: Apache License 2.0\n"
    "  curl: curl licence (MIT style)\n"
    "  uriparser: BSD 3-clause licence\n"
    "The corresponding source code is available on request.";

void print_copyright(FILE *out)
{
    fprintf(out, "\n%s\n", notice);
}
