/*
 * Keeps one row per tunable port in a list sorted by ifIndex, and checks desired frequencies
 * against the row's grid. A driver borrows a row through tunable_get_row or tunable_find_row,
 * changes it with the lock held, and gives it back with tunable_put_row, which also logs a bad
 * grid. The set shim looks the row up under the same lock and passes an accepted value on to
 * csl_setting after releasing it. The table writer copies the rows out under the lock and fills in
 * their locations afterwards.
 */
#include "sbtd/csl/tunable.h"

#include "libhearth/hearth.h"
#include "libtagtree/tablecache.h"
#include "libtagtree/tagtree.h"
#include "sbtd/core/element.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/shims.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Guards the list, its rows and Cur_row. It stays locked from the moment a row is handed out until
// tunable_put_row, across function returns.
std::mutex tunable_lock;
// The head points at itself when the list is empty, so loops end on reaching &rows and not on
// null.
list_head rows = {&rows, &rows};  // by ifIndex
int row_count;
tunable_row *Cur_row;  // the row handed out, under the lock

// The caller holds the lock. Ascending order lets the search stop early: with rows 3, 7 and 9, a
// search for 5 ends at 7.
tunable_row *find_locked(uint32_t ifindex)
{
    for (list_head *p = rows.next; p != &rows; p = p->next) {
        tunable_row *r = list_entry(p, tunable_row, link);
        if (r->ifIndex == ifindex)
            return r;
        if (r->ifIndex > ifindex)
            break;
    }
    return nullptr;
}

// The caller holds the lock and has found no row for this ifindex, which keeps the indexes unique.
// The new row goes before the first larger index; if there is none, pos stays at the head and the
// row lands at the tail. With rows 3 and 9, a new 5 goes before 9 and a new 12 goes last.
tunable_row *create_locked(uint32_t ifindex)
{
    auto *row = static_cast<tunable_row *>(calloc(1, sizeof(tunable_row)));
    SB_ASSERT(row);
    init_row(TABLE_TUNABLE_CHANNEL, row, 0);
    // Set after init_row, so nothing init_row writes can replace the index the list is sorted by.
    row->ifIndex = ifindex;
    sbmlog(LOG_DEBUG, nullptr, "%lu allocating new tunable row\n", static_cast<unsigned long>(ifindex));
    list_head *pos = &rows;
    for (list_head *p = rows.next; p != &rows; p = p->next) {
        if (list_entry(p, tunable_row, link)->ifIndex > ifindex) {
            pos = p;
            break;
        }
    }
    list_add_before(&row->link, pos);
    row_count++;
    return row;
}

constexpr const char *SHIM_NAME = "tqsTunableChannelFreqAdminShimSet";

// The reason of a refused frequency, for the caller or else the log.
void refuse(sbuf *message, const char *fmt, int32_t a, int32_t b)
{
    if (message)
        sbprintf(message, fmt, a, b);
    else
        sbmlog(LOG_ERR, nullptr, fmt, a, b);
}

// The frequency's reason to be refused on the row's grid, or 0.
int check_frequency(const tunable_row *row, uint32_t f, sbuf *message)
{
    // Must come first: a sound grid has a nonzero step, which the remainder below divides by, and
    // a start below its end. The reason for this refusal goes to the log, not to message.
    if (validate_tunable_channel_limits(row))
        return -1;
    if (f < row->FreqStart) {
        refuse(message, "Frequency too low - %d < %d\n", static_cast<int32_t>(f), static_cast<int32_t>(row->FreqStart));
        return -1;
    }
    if (f > row->FreqEnd) {
        refuse(message, "Frequency too high - %d > %d\n", static_cast<int32_t>(f), static_cast<int32_t>(row->FreqEnd));
        return -1;
    }
    // Both ends of the range are allowed. With start 100 and step 25, 175 passes (75 % 25 is 0)
    // and 160 is refused (60 % 25 is 10).
    if ((f - row->FreqStart) % row->FreqStep) {
        refuse(message, "Frequency not on grid - %d is not multiple of %d\n", static_cast<int32_t>(f - row->FreqStart),
               static_cast<int32_t>(row->FreqStep));
        return -1;
    }
    return 0;
}

}  // namespace

// Locks without a guard object because the lock must outlive the call. The holder must call
// tunable_put_row before it calls anything else here that takes the lock, since std::mutex is not
// recursive.
tunable_row *tunable_get_row(element *port)
{
    tunable_lock.lock();
    const uint32_t ifindex = element_ifindex(port);
    tunable_row *row = find_locked(ifindex);
    if (!row)
        row = create_locked(ifindex);
    SB_ASSERT_TEXT(row && !Cur_row, "row && !Cur_row");
    Cur_row = row;
    return row;
}

tunable_row *tunable_find_row(element *port)
{
    tunable_lock.lock();
    tunable_row *row = find_locked(element_ifindex(port));
    if (!row) {
        // With no row to hand out the lock is released here, so the caller must not call
        // tunable_put_row after a null result.
        tunable_lock.unlock();
        return nullptr;
    }
    SB_ASSERT_TEXT(!Cur_row, "!Cur_row");
    Cur_row = row;
    return row;
}

// Takes only the row that was handed out. The check runs before the unlock, while no one else can
// change the row; its result is dropped, so a row with a bad grid stays listed and check_frequency
// refuses frequencies for it.
void tunable_put_row(tunable_row *row)
{
    SB_ASSERT_TEXT(row && Cur_row == row, "row && Cur_row == row");
    Cur_row = nullptr;
    validate_tunable_channel_limits(row);
    tunable_lock.unlock();
}

// Takes the lock itself, so a thread holding a row must not call it. A location without a row is
// no error.
void tunable_delete_row(const location *loc)
{
    const uint32_t ifindex = csl_loc_ifindex(loc);
    std::lock_guard<std::mutex> hold(tunable_lock);
    for (list_head *p = rows.next, *next; p != &rows; p = next) {
        // Read before the row is freed, because the link lives inside the row.
        next = p->next;
        tunable_row *r = list_entry(p, tunable_row, link);
        if (r->ifIndex != ifindex)
            continue;
        sbmlog(LOG_DEBUG, nullptr, "%s (%lu) removed tunable row\n", loc->text, static_cast<unsigned long>(ifindex));
        list_del(&r->link);
        free(r);
        row_count--;
    }
}

int count_tunable_channel(void)
{
    return row_count;
}

// Reads the row without locking, so callers on listed rows hold the lock. Start equal to end is
// refused as well as start above end.
int validate_tunable_channel_limits(const tunable_row *row)
{
    static const char *const func = "validate_tunable_channel_limits";
    if (!row->FreqStart || !row->FreqEnd || !row->FreqStep || !row->FreqExponent || row->FreqStart >= row->FreqEnd) {
        sbmlog(LOG_ERR, nullptr, "%s: %d bad Start/End/Step/Exponent values: %d/%d/%d/%d", func,
               static_cast<int32_t>(row->ifIndex), static_cast<int32_t>(row->FreqStart),
               static_cast<int32_t>(row->FreqEnd), static_cast<int32_t>(row->FreqStep),
               static_cast<int32_t>(row->FreqExponent));
        return -1;
    }
    // The zero step was ruled out above, so the remainder is defined. With start 100, step 25 and
    // default 150 the offset is 50, which is on the grid.
    const uint32_t offset = row->FreqDefault - row->FreqStart;
    if (offset % row->FreqStep) {
        sbmlog(LOG_ERR, nullptr, "%s: %d default frequency not on grid - %d is not multiple of %d", func,
               static_cast<int32_t>(row->ifIndex), static_cast<int32_t>(offset), static_cast<int32_t>(row->FreqStep));
        return -1;
    }
    return 0;
}

// A port without a row still answers 0, with the value -1; only the jumper request has no value at
// all.
int default_getTunableChannelFreq(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = -1;
    std::lock_guard<std::mutex> hold(tunable_lock);
    if (const tunable_row *row = find_locked(element_ifindex(e))) {
        // Requests other than admin and default read the operational frequency.
        uint32_t v = get_op == GET_OP_ADMIN ? row->FreqAdmin : get_op == GET_OP_DEFAULT ? row->FreqDefault : row->FreqOper;
        *value = static_cast<int32_t>(v);
    }
    return 0;
}

int tqsTunableChannelFreqAdminShimSet(const location *row_loc, csl_entry *entry, int set_op, sbuf *message)
{
    // Clients name the port by its TunableChannel row.
    location port_loc;
    const location *loc = csl_element_location(entry->tag, row_loc, &port_loc);
    const uint32_t ifindex = csl_loc_ifindex(loc);
    element *e = csl_ro_element(loc);
    if (!e) {
        if (message)
            sbprintf(message, "%s: can't find element at %s (%lu)\n", loc->text, loc->text,
                     static_cast<unsigned long>(ifindex));
        return CSL_REFUSED;
    }
    int refused;
    {
        // The guard ends with this block, so csl_setting runs without the tunable lock. A port
        // without a row is refused for every set_op; with a row, only check and commit test the
        // frequency and other operations pass.
        std::lock_guard<std::mutex> hold(tunable_lock);
        const tunable_row *row = find_locked(ifindex);
        if (!row)
            refused = 1;
        else if (set_op != SET_OP_CHECK && set_op != SET_OP_COMMIT)
            refused = 0;
        else
            refused = check_frequency(row, entry->v.d.u32, message);
    }
    if (!refused)
        return csl_setting(e, loc, entry, set_op, message);
    if (message)
        sbprintf(message, "%s: %s: Failed %d", SHIM_NAME, loc->text, CSL_REFUSED);
    return CSL_REFUSED;
}

// Returns 0 even when rows were left out. With room for 2 and 3 rows listed, the first two are
// written and the log says 3>2.
int write_tunable_channel(table_cache *tc)
{
    constexpr size_t ROW_WORDS = 8;
    SB_ASSERT(tc->entsize >= ROW_WORDS * sizeof(uint32_t));
    const int32_t room = tc->count;
    int32_t n = 0;
    {
        std::lock_guard<std::mutex> hold(tunable_lock);
        for (list_head *p = rows.next; p != &rows; p = p->next) {
            // Tested before a row is copied, so a list that fits exactly ends the loop without a
            // complaint.
            if (n == room) {
                sbmlog(LOG_ERR, nullptr, "%s: table isn't big enough to hold us (%d>%d)", "write_tunable_channel",
                       static_cast<int>(room + 1), static_cast<int>(room));
                break;
            }
            const tunable_row *r = list_entry(p, tunable_row, link);
            // The desired frequency is the store's; the table shows what runs.
            const uint32_t words[ROW_WORDS] = {r->ifIndex,      r->FreqStart, r->FreqEnd,  r->FreqStep,
                                               r->FreqExponent, r->FreqOper,  r->FreqOper, r->FreqDefault};
            // Rows are entsize bytes apart, which may be more than the eight words written.
            memcpy(tc->rows + static_cast<size_t>(n) * tc->entsize, words, sizeof words);
            n++;
        }
    }
    // Works from the copied rows alone, so the lock is no longer needed.
    for (int32_t i = 0; i < n; i++) {
        if (!tc->locs)
            break;
        location *loc = &tc->locs[i];
        loc_init(loc, TABLE_TUNABLE_CHANNEL);
        memcpy(&loc->idx[0], tc->rows + static_cast<size_t>(i) * tc->entsize, sizeof loc->idx[0]);
        loc_s_update(loc);
    }
    return 0;
}
