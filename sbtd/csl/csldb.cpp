// The database of config arrays: a list in location order for walks and a
// sorted pointer index for lookups, with a per-thread cached index position
// so that walks in location order find each next array at the neighbour of
// the last one.  Also the daemon's one database and its statistics.
#include "sbtd/csl/csl.h"

#include "libhearth/hearth.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>
#include <syslog.h>

// Keeps config arrays findable by location and walkable in location order. Adding and removing
// change two structures together, the linked list and the sorted pointer index, and both must hold
// the same arrays. Lookups go through the index: first the calling thread's remembered position
// and its neighbour, then a binary search. The csl_ functions at the end run the same operations
// on csl_db, which has to be set before they are called. The mutex guards the making and deleting
// of the thread key, not the database.
csldb *csl_db;

namespace {

constexpr int32_t NO_POSITION = -1;  // before the thread's first search

// The thread-specific cached position: the key is created on first use and
// deleted by csldb_fini.
std::mutex key_mu;
bool key_made;
pthread_key_t pos_key;

void csldb_key_free(void *cell)
{
    free(cell);
}

void csldb_key_create(void)
{
    std::lock_guard<std::mutex> lock(key_mu);
    if (key_made)
        return;
    SB_ASSERT(pthread_key_create(&pos_key, csldb_key_free) == 0);
    key_made = true;
}

// Gives the calling thread's own cell, made on its first use with NO_POSITION. The cell belongs to
// the thread and not to a database, so a position remembered from one csldb may be tried on
// another; csldb_find therefore checks range and location before it returns an array from it.
int32_t *csldb_position(void)
{
    csldb_key_create();
    auto *cell = static_cast<int32_t *>(pthread_getspecific(pos_key));
    if (!cell) {
        cell = static_cast<int32_t *>(malloc(sizeof *cell));
        SB_ASSERT(cell);
        *cell = NO_POSITION;
        SB_ASSERT(pthread_setspecific(pos_key, cell) == 0);
    }
    return cell;
}

bool csldb_loc_compare(const csl_array *a, const csl_array *b)
{
    return loccmp(&a->loc, &b->loc) < 0;
}

bool index_holds(const csldb *db, int32_t p)
{
    return p >= 0 && p < db->count;
}

}  // namespace

csldb *csldb_alloc(void)
{
    return new (std::nothrow) csldb;
}

void csldb_free(csldb *db)
{
    // The database does not free its arrays, so they must have been taken out first; one left in
    // the list trips this assertion.
    SB_ASSERT(list_empty(&db->list));
    free(db->index);
    delete db;
}

void csldb_init(void)
{
}

void csldb_fini(void)
{
    std::lock_guard<std::mutex> lock(key_mu);
    if (!key_made)
        return;
    free(pthread_getspecific(pos_key));
    pthread_setspecific(pos_key, nullptr);
    pthread_key_delete(pos_key);
    key_made = false;
}

csl_array *csldb_find(csldb *db, const location *loc)
{
    int32_t *pos = csldb_position();
    // With the position on index 4, a search for the array at index 5 compares greater, steps to 5
    // and matches after two comparisons. The step may leave the range, to -1 or to count, which
    // index_holds catches here and in the next search.
    if (index_holds(db, *pos)) {
        int c = loccmp(loc, &db->index[*pos]->loc);
        if (c == 0)
            return db->index[*pos];
        *pos += c > 0 ? 1 : -1;
        if (index_holds(db, *pos) && loccmp(loc, &db->index[*pos]->loc) == 0)
            return db->index[*pos];
    }
    int32_t lo = 0, hi = db->count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int c = loccmp(loc, &db->index[mid]->loc);
        if (c == 0) {
            *pos = mid;
            return db->index[mid];
        }
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

void csldb_add_config(csldb *db, csl_array *ary)
{
    SB_ASSERT(ary);
    SB_ASSERT_TEXT(csldb_find(db, &ary->loc) == nullptr, "csldb_find(db, &ary->loc) == ((void *)0)");
    if (db->count == db->capacity) {
        size_t n = static_cast<size_t>(db->capacity) + CSLDB_INDEX_GROW;
        void *grown = realloc(db->index, n * sizeof(csl_array *));
        SB_ASSERT(grown);
        db->index = static_cast<csl_array **>(grown);
        db->capacity = static_cast<int32_t>(n);
    }
    // The new pointer goes in last and the sort moves it to its place. ary->loc must be set by now
    // and must not change while the array is indexed, or the binary search could miss it.
    db->index[db->count++] = ary;
    std::sort(db->index, db->index + db->count, csldb_loc_compare);

    // Starts at the list head, so when no array has a greater location the new one is added before
    // the head, which is the end of the circular list.
    list_head *pos = &db->list;
    for (list_head *p = db->list.next; p != &db->list; p = p->next) {
        if (loccmp(&list_entry(p, csl_array, list)->loc, &ary->loc) > 0) {
            pos = p;
            break;
        }
    }
    list_add_before(&ary->list, pos);
}

void csldb_remove(csldb *db, csl_array *ary)
{
    list_del(&ary->list);
    for (int32_t i = 0; i < db->count; i++) {
        if (db->index[i] == ary) {
            std::copy(db->index + i + 1, db->index + db->count, db->index + i);
            db->count--;
            return;
        }
    }
    sbmlog(LOG_ERR, nullptr, "remove csl ent not there?!\n");
}

// ---- the daemon's database ----------------------------------------------------------

csl_array *csl_find_loc(const location *loc)
{
    return csldb_find(csl_db, loc);
}

csl_entry *csl_get_entry(const location *loc, uint32_t tag)
{
    csl_array *ary = csl_find_loc(loc);
    return ary ? csl_array_find(ary, tag) : nullptr;
}

csl_array *csl_add_config(const location *loc)
{
    csl_array *ary = csl_alloc_array();
    SB_ASSERT(ary);
    SB_ASSERT_TEXT(csl_find_loc(loc) == nullptr, "csl_find_loc(loc) == ((void *)0)");
    // The location is set before the array is handed over, because csldb_add_config sorts by it.
    ary->loc = *loc;
    csldb_add_config(csl_db, ary);
    return ary;
}

csl_array *csl_user_find_or_insert(const location *loc)
{
    csl_array *ary = csl_find_loc(loc);
    return ary ? ary : csl_add_config(loc);
}

void csl_remove_config(csl_array *ary)
{
    csldb_remove(csl_db, ary);
    csl_free_array(ary);
}

void csl_clear_loc(const location *loc)
{
    csl_array *ary = csl_find_loc(loc);
    if (ary)
        csl_clear_array(ary);
}

void csl_list_for_each_table(uint32_t table, void (*cb)(csl_array *ary, void *arg), void *arg)
{
    list_head *next;
    for (list_head *p = csl_db->list.next; p != &csl_db->list; p = next) {
        next = p->next;  // taken first: cb may remove this array
        csl_array *ary = list_entry(p, csl_array, list);
        if (table == TABLE_ANY || ary->loc.table == table)
            cb(ary, arg);
    }
}

void csl_statistics(sbuf *sb)
{
    size_t bytes = sizeof(csldb);
    for (list_head *p = csl_db->list.next; p != &csl_db->list; p = p->next) {
        const csl_array *ary = list_entry(p, csl_array, list);
        bytes += sizeof(csl_array) + sizeof(csl_entry) * static_cast<size_t>(ary->size);
        for (int32_t i = 0; i < ary->size; i++) {
            const csl_entry *ent = &ary->array[i];
            // Only a text slot keeps its length beside the pointer.
            if (ent->tag && ent->v.ops && ent->v.ops->heap && ent->v.ops->storage == oid_string_ops.storage)
                bytes += ent->v.d.s_c.len;
        }
    }
    sbprintf(sb, "csl: %d bytes\n", static_cast<int>(bytes));
}
