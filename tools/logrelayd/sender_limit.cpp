// The limits on lines per sending process and per user: a burst in each
// window, then lines are held back; one line says when a sender starts
// being held back and one how many of its lines were, once its window is
// over.  Only the main thread, which reads the socket, calls here.
#include "tools/logrelayd/sender_limit.h"

#include "libhearth/clock.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

// Senders followed at once; the one quiet longest makes room.
constexpr int PROCESS_ROWS = 64;
constexpr int USER_ROWS = 16;
constexpr uid_t ROOT_UID = 0;
constexpr size_t NOTE_TEXT = 160;

struct limit_row {
    bool used;
    bool shared;        // the row of every sender beyond the table
    uint32_t id;        // pid or uid
    uid_t uid;          // the process's user, for the notes
    int64_t window_ms;  // when the current window began
    int64_t last_ms;    // the newest line, relayed or not
    int sent;           // relayed in the current window
    int held;           // held back since the notice
};

struct limit_table {
    limit_row *rows;
    int count;
    limit_row *beyond;  // shared by the senders the rows cannot follow
    bool by_user;
    int burst;
    int64_t window_ms;
};

limit_row process_rows[PROCESS_ROWS], processes_beyond;
limit_row user_rows[USER_ROWS], users_beyond;
const limit_table processes = {process_rows,    PROCESS_ROWS,         &processes_beyond, false,
                               SENDER_PROCESS_BURST, SENDER_PROCESS_WINDOW_MS};
const limit_table users = {user_rows, USER_ROWS, &users_beyond, true, SENDER_USER_BURST, SENDER_USER_WINDOW_MS};

void sender_name(const limit_table &t, const limit_row &r, char *buf, size_t size)
{
    if (r.shared)
        snprintf(buf, size, "%s beyond the %d followed", t.by_user ? "users" : "processes", t.count);
    else if (t.by_user)
        snprintf(buf, size, "uid %u", static_cast<unsigned>(r.id));
    else
        snprintf(buf, size, "pid %u (uid %u)", static_cast<unsigned>(r.id), static_cast<unsigned>(r.uid));
}

// The end of a sender's holding back: how many lines it cost.
void report_held(const limit_table &t, limit_row &r, sender_note_fn note, void *arg)
{
    if (!r.held)
        return;
    char who[48], text[NOTE_TEXT];
    sender_name(t, r, who, sizeof who);
    snprintf(text, sizeof text, "%d lines from %s were not relayed", r.held, who);
    r.held = 0;
    note(text, arg);
}

// Windows that are over end their senders' holding back, also of senders
// that went quiet.
void close_windows(const limit_table &t, int64_t now, sender_note_fn note, void *arg)
{
    for (int i = 0; i <= t.count; i++) {
        limit_row &r = i < t.count ? t.rows[i] : *t.beyond;
        if (r.used && r.held && now - r.window_ms >= t.window_ms)
            report_held(t, r, note, arg);
    }
}

// The earliest end of a window in which lines were held back, if any.
void earliest_end(const limit_table &t, int64_t *at)
{
    for (int i = 0; i <= t.count; i++) {
        const limit_row &r = i < t.count ? t.rows[i] : *t.beyond;
        if (r.used && r.held && (*at < 0 || r.window_ms + t.window_ms < *at))
            *at = r.window_ms + t.window_ms;
    }
}

// The sender's row, made when it has none: a row never used, else the one
// quiet longest once its window is over.  While every row is within its
// window the senders beyond the table share one row: a full table never
// hands a sender a fresh window, however many take turns.
limit_row &row_of(const limit_table &t, uint32_t id, uid_t uid, int64_t now, sender_note_fn note, void *arg)
{
    limit_row *free_row = nullptr, *oldest = nullptr;
    for (int i = 0; i < t.count; i++) {
        limit_row &r = t.rows[i];
        if (r.used && r.id == id && (t.by_user || r.uid == uid))
            return r;
        if (!r.used && !free_row)
            free_row = &r;
        if (r.used && now - r.window_ms >= t.window_ms && (!oldest || r.last_ms < oldest->last_ms))
            oldest = &r;
    }
    if (!free_row && !oldest) {
        limit_row &shared = *t.beyond;
        if (!shared.used)
            shared = {true, true, 0, 0, now, now, 0, 0};
        return shared;
    }
    limit_row &r = free_row ? *free_row : *oldest;
    if (r.used)
        report_held(t, r, note, arg);
    r = {true, false, id, uid, now, now, 0, 0};
    return r;
}

// Charges one line to the sender's row: non-zero when it is within the burst.
int charge(const limit_table &t, limit_row &r, int64_t now, sender_note_fn note, void *arg)
{
    r.last_ms = now;
    if (now - r.window_ms >= t.window_ms) {
        r.window_ms = now;
        r.sent = 0;
    }
    if (r.sent < t.burst) {
        r.sent++;
        return 1;
    }
    if (r.held++ == 0) {
        char who[48], text[NOTE_TEXT];
        sender_name(t, r, who, sizeof who);
        snprintf(text, sizeof text, "holding back lines from %s: more than %d in %" PRId64 " s", who, t.burst,
                 t.window_ms / 1000);
        note(text, arg);
    }
    return 0;
}

}  // namespace

int sender_admit(const sender_id *who, sender_note_fn note, void *arg)
{
    const int64_t now = clock_monotonic_ms();
    close_windows(users, now, note, arg);
    close_windows(processes, now, note, arg);
    const uint32_t pid = static_cast<uint32_t>(who->pid);
    limit_row &process = row_of(processes, pid, who->uid, now, note, arg);
    if (who->uid != ROOT_UID) {
        limit_row &user = row_of(users, static_cast<uint32_t>(who->uid), who->uid, now, note, arg);
        // A line the process may not send costs its user nothing.
        if (process.sent >= processes.burst && now - process.window_ms < processes.window_ms)
            return charge(processes, process, now, note, arg);
        if (!charge(users, user, now, note, arg))
            return 0;
    }
    return charge(processes, process, now, note, arg);
}

void sender_limit_tick(sender_note_fn note, void *arg)
{
    const int64_t now = clock_monotonic_ms();
    close_windows(users, now, note, arg);
    close_windows(processes, now, note, arg);
}

int64_t sender_limit_next_ms(void)
{
    int64_t at = -1;
    earliest_end(users, &at);
    earliest_end(processes, &at);
    if (at < 0)
        return -1;
    return std::max<int64_t>(at - clock_monotonic_ms(), 0);
}

void sender_limit_reset(void)
{
    for (limit_row &r : process_rows)
        r = {};
    for (limit_row &r : user_rows)
        r = {};
    processes_beyond = {};
    users_beyond = {};
}
