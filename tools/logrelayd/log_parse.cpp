// One syslog message: "<PRI>", a classic time stamp, "ident[pid]: text".
#include "tools/logrelayd/log_parse.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Splits a datagram at its NULs and rewrites each message into a local buffer, from which an event
// is filled and handed to the callback. The input is walked once: priority and pid are taken out,
// the ident is cut off by a NUL, and control bytes are made visible. Both the output index and the
// final copy are bounded, so long input is cut short.
constexpr int32_t PARSE_DEFAULT_PRIORITY = 13;  // user.notice
constexpr int32_t PARSE_PRIORITY_MAX = 1023;
constexpr unsigned char CTRL_LIMIT = 0x20;
constexpr unsigned char CTRL_FLIP = 0x40;

// Decimal digits at *p, saturating one past `max`; *p moves past them.
uint64_t parse_digits(const char **p, uint64_t max)
{
    // Growth stops once the value passes max, so long digit runs cannot overflow: with max 1023,
    // "99999" stops at 9999 and returns 1024.
    uint64_t v = 0;
    while (isdigit(static_cast<unsigned char>(**p))) {
        if (v <= max)
            v = v * 10 + static_cast<uint64_t>(**p - '0');
        (*p)++;
    }
    return v > max ? max + 1 : v;
}

}  // namespace

void logrelayd_parse_message(const char *in, char *out, event_record *ev)
{
    const char *p = msg_skip_timestamp(in);
    int32_t priority = PARSE_DEFAULT_PRIORITY;
    int32_t pid = 0;
    const char *ident = nullptr;
    size_t body = 0;
    bool seen_pri = false, seen_pid = false;
    size_t o = 0;
    // Keeps one byte for the closing NUL.
    const size_t limit = LOG_PARSE_SIZE - 1;

    while (*p && o < limit) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '<' && !seen_pri) {
            seen_pri = true;
            p++;
            uint64_t v = parse_digits(&p, PARSE_PRIORITY_MAX);
            // A number above 1023 falls back to 13 instead of being clamped.
            priority = v > PARSE_PRIORITY_MAX ? PARSE_DEFAULT_PRIORITY : static_cast<int32_t>(v);
            if (*p)
                p++;  // the closing '>'
            p = msg_skip_timestamp(p);
            continue;
        }
        // Only before the ident ends, so brackets in the text are copied. For "cron[42]: hi" the
        // output becomes "cron", two NULs and " hi", with the body at index 6.
        if (c == '[' && !seen_pid && !ident) {
            seen_pid = true;
            p++;
            uint64_t v = parse_digits(&p, INT32_MAX);
            pid = v > INT32_MAX ? 0 : static_cast<int32_t>(v);
            out[o++] = '\0';
            if (*p)
                p++;  // the closing ']'
            continue;
        }
        // Just the first colon ends the ident; later ones are plain text.
        if (c == ':' && !ident) {
            out[o++] = '\0';
            ident = out;
            body = o;
        } else if (c == '\n') {
            out[o++] = ' ';
        } else if (c < CTRL_LIMIT) {
            if (o + 2 > limit)
                break;  // no half pair
            out[o++] = '^';
            // Caret notation: a tab, 0x09, becomes 0x49, so "^I".
            out[o++] = static_cast<char>(c ^ CTRL_FLIP);
        } else {
            out[o++] = static_cast<char>(c);
        }
        p++;
    }
    out[o] = '\0';

    const char *text = out + body;
    if (isspace(static_cast<unsigned char>(*text)))
        text++;
    memset(ev, 0, sizeof *ev);
    ev->priority = priority;
    ev->flags = EVENT_RELAYED;
    ev->ident = ident ? ident : "system";
    ev->pid = pid;
    size_t n = strnlen(text, EVENT_MESSAGE_SIZE - 1);
    memcpy(ev->message, text, n);
    ev->message[n] = '\0';
}

int logrelayd_parse_datagram(const char *buf, size_t n, void (*post)(event_record *ev, void *arg), void *arg)
{
    int count = 0;
    size_t at = 0;
    while (at < n) {
        size_t len = strnlen(buf + at, n - at);
        // Both live for one round and ev.ident may point into out, so the callback must copy what
        // it wants to keep.
        char out[LOG_PARSE_SIZE];
        event_record ev;
        logrelayd_parse_message(buf + at, out, &ev);
        post(&ev, arg);
        count++;
        // "a\0b\0" with n = 4 goes 0, 2, 4 and counts two; two NULs in a row do give an empty
        // message.
        at += len + 1;  // past the NUL; a trailing NUL starts no message
    }
    return count;
}
