// The table-writer registry, its write paths and the tables of system
// lists: time zones, protocols, firmware files, TFTP sessions, remote-AAA,
// syslog and NTP servers, login sessions and stored locations.
#include "sbtd/csl/write_table.h"

#include "libhearth/env.h"
#include "libtagtree/tablecache.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/element.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/enum_hooks.h"
#include "sbtd/csl/magic_tables.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/csl/protocol.h"
#include "sbtd/csl/sys_helpers.h"
#include "sbtd/csl/table_rows.h"
#include "sbtd/csl/tunable.h"
#include "sbtd/csl/host_servers.h"
#include "sbtd/csl/source_files.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>
#include <utmp.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>
#include <vector>

namespace {

// Publishes tables by pairing a table number with a count function and a row writer;
// write_one_table sizes a handle by the count, lets the writer fill it and then hands it back. The
// writers here copy ready-made rows, lay stored client values over default rows, or walk the login
// database. Counting and writing are separate reads of lists that may change in between, so
// writers of such lists stop at the handle's count and lower it when they find fewer rows.
constexpr const char *FN = "write-table";
constexpr uint32_t TABLE_SYS_PROTO = 7;
constexpr uint32_t TABLE_TIME_ZONE = 8;
constexpr uint32_t TABLE_TFTP_SESS = 14;
constexpr uint32_t TABLE_REMOTE_AAA = 38;
constexpr uint32_t TABLE_SYSLOG_SERVER = 63;
constexpr uint32_t TABLE_USER_SESSION = 41;
constexpr int TIME_ZONE_NAME_MAX = 30;
constexpr int TFTP_SESSIONS = 5;
constexpr int REMOTE_AAA_SERVERS = 5;
constexpr int SYSLOG_SERVERS = 6;

// Rows lie back to back, entsize bytes each. The index is widened before the multiplication so
// that a large table's offset is not computed in int.
uint8_t *row_at(table_cache *tc, int i)
{
    return tc->rows + static_cast<size_t>(i) * tc->entsize;
}

// ---- adapters of rows served elsewhere ----------------------------------------------------

int32_t count_trap_list(element_tree *)
{
    return static_cast<int32_t>(count_tqsTrapList());
}
int32_t write_trap_list(table_cache *tc, element_tree *)
{
    return write_tqsTrapList(tc);
}
int32_t count_sys_proto(element_tree *)
{
    return PROTOCOL_COUNT;
}
int32_t count_time_zone(element_tree *)
{
    return timezone_get_n_zones();
}
int32_t count_metamib_f(element_tree *)
{
    return VAR_METAMIB_LASTONE_ID;
}
int32_t write_metamib_f(table_cache *tc, element_tree *)
{
    metamib_write_table_f(tc->rows, tc->count);
    return 0;
}
int32_t count_source(element_tree *)
{
    return tqs_source_count();
}
int32_t write_source(table_cache *tc, element_tree *)
{
    return tqs_source_populate(tc->locs, tc->rows);
}
int32_t count_magic(element_tree *tree, uint32_t table)
{
    return csl_count_table_rows(tree, table);
}
// The registry's function pointers carry no table number, so the number is a template argument and
// each table gets a function of its own.
template <uint32_t T>
int32_t count_magic_t(element_tree *tree)
{
    return count_magic(tree, T);
}
template <uint32_t T>
int32_t write_magic_t(table_cache *tc, element_tree *tree)
{
    // The old count goes in as the limit, and the number returned replaces it as the handle's
    // count.
    tc->count = csl_populate_table(tree, T, tc->locs, tc->rows, tc->count);
    return 0;
}
int32_t count_firmware(element_tree *)
{
    // A negative result becomes an empty table here, so write_one_table does not log it as a bad
    // count.
    return std::max(sys_firmware_fill(), 0);
}
int32_t count_loader(element_tree *)
{
    uint32_t n = loader_count();
    // A plain cast of a larger number would turn negative, and write_one_table would then empty
    // the table.
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}
int32_t count_nv_area(element_tree *)
{
    return nv_area_count();
}
// Tables 14 and 38 share this count in the registry. Giving one of them another size needs a
// separate count function.
int32_t count_five(element_tree *)
{
    return TFTP_SESSIONS;
}
int32_t count_six(element_tree *)
{
    return SYSLOG_SERVERS;
}
int32_t count_metamib_v(element_tree *)
{
    return metamib_count_v();
}
int32_t write_metamib_v(table_cache *tc, element_tree *)
{
    metamib_write_table_v(tc->rows, tc->count);
    return 0;
}
int32_t count_tunable(element_tree *)
{
    return count_tunable_channel();
}
int32_t write_tunable(table_cache *tc, element_tree *)
{
    return write_tunable_channel(tc);
}

}  // namespace

// The order matters: the chassis, slot, port and LED writers rebuild the
// summaries that the slot-face writer reads later in the same pass.
const table_writer table_writers[TABLE_WRITER_COUNT] = {
    {47, count_trap_list, write_trap_list},
    {7, count_sys_proto, write_sys_proto},
    {8, count_time_zone, write_time_zone},
    {27, count_metamib_f, write_metamib_f},
    {56, count_prbs_pattern, write_prbs_pattern},
    {49, count_jumper, write_jumper},
    {48, count_trap_if, write_trap_if},
    {46, count_source, write_source},
    {45, count_magic_t<45>, write_magic_t<45>},
    {44, count_osa_spectrum, write_osa_spectrum},
    {43, count_osa_port, write_osa_port},
    {33, count_sff_msa, write_sff_msa},
    {34, count_sff_wdm, write_sff_wdm},
    {35, count_sff_diags, write_sff_diags},
    {6, count_firmware, write_firmware},
    {9, count_loader, write_loader},
    {10, count_nv_area, write_nv_area},
    {15, count_chassis, write_chassis},
    {16, count_slot, write_slot},
    {19, count_port, write_port},
    {17, count_led, write_led},
    {2, count_port_stats, write_port_stats},
    {14, count_five, write_tftp_sess},
    {26, count_efm_oam, write_efm_oam},
    {37, count_ntp_server, write_ntp_server},
    {38, count_five, write_remote_aaa_server},
    {18, count_slot_face, write_slot_face},
    {29, count_magic_t<29>, write_magic_t<29>},
    {30, count_magic_t<30>, write_magic_t<30>},
    {31, count_magic_t<31>, write_magic_t<31>},
    {32, count_magic_t<32>, write_magic_t<32>},
    {28, count_metamib_v, write_metamib_v},
    {41, count_user_session, write_user_session},
    {42, count_tunable, write_tunable},
    {1, count_sys_locations, write_sys_locations},
    {50, count_vlan_fwd, write_vlan_fwd},
    {51, count_vlan_control, write_vlan_control},
    {36, count_sff_msx, write_sff_msx},
    {53, count_traffic_gen, write_traffic_gen},
    {52, count_link_toggle_group, write_link_toggle_group},
    {55, count_perf_mon, write_perf_mon},
    {54, count_loss_gain, write_loss_gain},
    {57, count_prbs_gen, write_prbs_gen},
    {58, count_prbs_check, write_prbs_check},
    {59, count_voa_port, write_voa_port},
    {61, count_SigCondRaman, write_SigCondRaman},
    {63, count_six, write_syslog_server},
    {62, count_SigCondPort, write_SigCondPort},
};

int write_one_table(element_tree *tree, const table_writer *row)
{
    int32_t count = row->count(tree);
    if (count < 0) {
        sbmlog(LOG_WARNING, nullptr, "%s: table %u counted %d rows\n", FN, row->table, static_cast<int>(count));
        // A failed count does not end the write: the table goes on with zero rows instead of
        // leaving the previous file in place.
        count = 0;
    }
    table_cache tc;
    // get_table_write has logged why; the previous file stays.
    if (!get_table_write(&tc, row->table, count))
        return -1;
    // The writer may lower tc.count, so put_table_write has to come after it. It runs whatever the
    // writer returned, since the handle must be given back.
    int r = row->write(&tc, tree);
    put_table_write(&tc);
    return r;
}

void init_write_table(void)
{
    // The tree is null here, so the count functions and writers of these first entries must not
    // use it. Results are dropped: one table that fails does not keep the others from being
    // written.
    for (int i = 0; i < TABLE_WRITER_FIRST_DYNAMIC; i++)
        write_one_table(nullptr, &table_writers[i]);
}

void write_tables(element_tree *tree)
{
    for (int i = TABLE_WRITER_FIRST_DYNAMIC; i < TABLE_WRITER_COUNT; i++)
        write_one_table(tree, &table_writers[i]);
}

int write_a_table(element_tree *tree, uint32_t table)
{
    // The search is by table number, which is not the position in the registry: table 14 sits at
    // index 22, for instance. Table 7 sits at index 1, before the start of the search, and so ends
    // in -1.
    for (int i = TABLE_WRITER_FIRST_DYNAMIC; i < TABLE_WRITER_COUNT; i++)
        if (table_writers[i].table == table)
            return write_one_table(tree, &table_writers[i]);
    return -1;
}

void sort_rows_by_location(table_cache *tc, int n)
{
    // Without locations there is no key to sort by, and fewer than two rows are already in order.
    if (!tc->locs || n < 2)
        return;
    // Sorts row numbers instead of rows, so that rows and locations can then be moved by the same
    // permutation. Locations that sort as 7, 3, 5 give the order 1, 2, 0: new row 0 comes from old
    // row 1, and old row 0 goes last.
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // The comparison reads tc->locs, so the sort must be finished before the loop below overwrites
    // them. Being stable, it leaves rows with equal locations in the order they were filled.
    std::stable_sort(order.begin(), order.end(),
                     [tc](int a, int b) { return loccmp(&tc->locs[a], &tc->locs[b]) < 0; });
    // Copies of the old contents are needed because writing row 0 in place may destroy a row that
    // a later position still has to take.
    std::vector<uint8_t> rows(tc->rows, tc->rows + static_cast<size_t>(n) * tc->entsize);
    std::vector<location> locs(tc->locs, tc->locs + n);
    for (int i = 0; i < n; i++) {
        memcpy(row_at(tc, i), rows.data() + static_cast<size_t>(order[static_cast<size_t>(i)]) * tc->entsize,
               tc->entsize);
        tc->locs[i] = locs[static_cast<size_t>(order[static_cast<size_t>(i)])];
    }
}

// ---- static system tables --------------------------------------------------------------------

int32_t write_time_zone(table_cache *tc, element_tree *)
{
    for (int i = 0; i < tc->count; i++) {
        uint8_t *row = row_at(tc, i);
        init_row(TABLE_TIME_ZONE, row, 1);
        const char *name = timezone_convert_enum(static_cast<uint32_t>(i), ENUM_TEXT_DISPLAY);
        // A zone without a name keeps the row as init_row left it. The row is not dropped, so row
        // i still belongs to zone i.
        if (!name)
            continue;
        // The bound is the 30 characters of the longest name plus one for the terminator.
        col_text(row, "tqsTorvSysTimeZoneName", name, TIME_ZONE_NAME_MAX + 1);
        col_u32(row, "tqsTorvSysTimeZoneIndex", static_cast<uint32_t>(i));
    }
    return 0;
}

int32_t write_sys_proto(table_cache *tc, element_tree *)
{
    static_assert(sizeof(SysProtoRow) == PROTO_ROW_SIZE);
    for (int i = 0; i < tc->count; i++) {
        uint8_t *row = row_at(tc, i);
        init_row(TABLE_SYS_PROTO, row, 1);
        // The row is edited in a local struct because the cache holds plain bytes, with no promise
        // of alignment for SysProtoRow. Copying it in first keeps what init_row set in fields that
        // protocol_to_mib_row leaves alone.
        SysProtoRow r;
        memcpy(&r, row, sizeof r);
        protocol_to_mib_row(&r, static_cast<uint32_t>(i));
        memcpy(row, &r, sizeof r);
    }
    return 0;
}

// ---- system lists ----------------------------------------------------------------------------

int32_t write_firmware(table_cache *tc, element_tree *)
{
    static_assert(sizeof(SysFirmware) == 1080);
    FirmwareList *list = sys_firmware_get();
    if (!list) {
        tc->count = 0;
        return 0;
    }
    // The handle has room only for the rows counted earlier, while the list may have changed
    // since. With 3 counted and 5 now listed, 3 are copied; with 2 listed, the count drops to 2.
    // The inner limit keeps the unsigned list count from turning negative in the cast.
    int n = std::min(tc->count, static_cast<int>(std::min<uint32_t>(list->count, INT32_MAX)));
    // Taking the smaller of the two sizes keeps the copy inside both the source struct and the
    // cache row.
    for (int i = 0; i < n; i++)
        memcpy(row_at(tc, i), &list->rows[i].row, std::min<size_t>(sizeof(SysFirmware), tc->entsize));
    // The rows belong to the list, so it is given back only after the last copy.
    sys_firmware_put(list);
    tc->count = n;
    return 0;
}

namespace {

// One column of a stored client row, by tag; texts bounded by `max`.
struct stored_column {
    uint32_t tag;
    const char *name;
    // Read only when the column's leaf is a string; ignored for other types.
    size_t max;
};

// Carries the writer's state through the void pointer of the list walk. It lives on the stack of
// write_stored_rows and is valid only during that walk.
struct stored_rows {
    table_cache *tc;
    uint32_t table;
    int first;  // index of row 0
    const stored_column *columns;
    size_t ncolumns;
};

// Called for each stored array of the table: finds its row from the first index, then lays each
// known value over the defaults already there.
void copy_stored_row(csl_array *ary, void *arg)
{
    const stored_rows *s = static_cast<const stored_rows *>(arg);
    // The signed 64-bit difference keeps an index below `first` negative instead of letting it
    // wrap. With first 1 and five rows, index 1 gives row 0 and index 5 gives row 4, while 0 and 6
    // give -1 and 5 and are refused.
    int64_t i = static_cast<int64_t>(ary->loc.idx[0]) - s->first;
    if (i < 0 || i >= s->tc->count) {
        // Stored rows come from clients and the startup configuration.
        sbmlog(LOG_WARNING, nullptr, "%s: table %s: stored row %.*s has no place, skipped\n", FN,
               get_table_name(s->table), LOC_TEXT_SIZE, ary->loc.text);
        return;
    }
    uint8_t *row = row_at(s->tc, static_cast<int>(i));
    for (int32_t k = 0; k < ary->size; k++) {
        const csl_entry *ent = &ary->array[k];
        // Entries with tag 0 are passed over without a log line, unlike unknown tags below.
        if (ent->tag == 0)
            continue;
        const stored_column *c = nullptr;
        for (size_t j = 0; j < s->ncolumns && !c; j++)
            if (s->columns[j].tag == ent->tag)
                c = &s->columns[j];
        if (!c) {
            sbmlog(LOG_WARNING, nullptr, "%s: table %s: stored row %.*s holds tag %u, skipped\n", FN,
                   get_table_name(s->table), LOC_TEXT_SIZE, ary->loc.text, ent->tag);
            continue;
        }
        // The column's leaf type, not the stored entry, decides which member of the value is read.
        // A string entry without a pointer is written as empty text.
        if (column_leaf(c->name)->leaf.type == TYPE_String)
            col_text(row, c->name, ent->v.d.s_c.ptr ? ent->v.d.s_c.ptr : "", c->max);
        else
            col_u32(row, c->name, ent->v.d.u32);
    }
}

int32_t write_stored_rows(table_cache *tc, uint32_t table, int first, const char *index_column,
                          const stored_column *columns, size_t ncolumns)
{
    // Every row gets its defaults, index and location before the stored values are laid on top, so
    // rows nobody has configured are published too. Running init_row after the walk would wipe out
    // the stored values.
    for (int i = 0; i < tc->count; i++) {
        uint8_t *row = row_at(tc, i);
        init_row(table, row, 0);
        col_u32(row, index_column, static_cast<uint32_t>(i + first));
        if (tc->locs)
            make_location(&tc->locs[i], table, {static_cast<uint32_t>(i + first)});
    }
    stored_rows s = {tc, table, first, columns, ncolumns};
    csl_list_for_each_table(table, copy_stored_row, &s);
    return 0;
}

// Tags pair with columns here. A stored value whose tag is missing from its list is logged and
// skipped by copy_stored_row, so a new stored column needs an entry.
constexpr stored_column tftp_columns[] = {
    {167, "tqsTorvTftpSessStatus", 0},
    {168, "tqsTorvTftpSessHostIp", 0},
    {169, "tqsTorvTftpSessAction", 0},
    {170, "tqsTorvTftpSessFileName", 52},
};

constexpr stored_column remote_aaa_columns[] = {
    {805, "tqsRemoteAAAServerStatus", 0},      {806, "tqsRemoteAAAServerIpAddr", 0},
    {807, "tqsRemoteAAAServerPort", 0},        {808, "tqsRemoteAAAServerSecret", 65},
    {809, "tqsRemoteAAAServerTimeout", 0},     {810, "tqsRemoteAAAServerRetries", 0},
    {811, "tqsRemoteAAAServerService", 33},    {812, "tqsRemoteAAAServerProtocol", 33},
    {813, "tqsRemoteAAAServerPrivLvlSuper", 0}, {814, "tqsRemoteAAAServerPrivLvlNormal", 0},
    {815, "tqsRemoteAAAServerPrivLvlView", 0},
};

constexpr stored_column syslog_columns[] = {
    {1108, "tqsSyslogServerStatus", 0},  {1109, "tqsSyslogServerAddressType", 0},
    {1110, "tqsSyslogServerAddress", 0}, {1111, "tqsSyslogServerPort", 0},
    {1112, "tqsSyslogServerLevel", 0},
};

}  // namespace

int32_t write_tftp_sess(table_cache *tc, element_tree *)
{
    return write_stored_rows(tc, TABLE_TFTP_SESS, 1, "tqsTorvTftpSessIndex", tftp_columns, std::size(tftp_columns));
}

int32_t write_remote_aaa_server(table_cache *tc, element_tree *)
{
    return write_stored_rows(tc, TABLE_REMOTE_AAA, 1, "tqsRemoteAAAServerIndex", remote_aaa_columns,
                             std::size(remote_aaa_columns));
}

int32_t write_syslog_server(table_cache *tc, element_tree *)
{
    // This table numbers its rows from 0, so six rows have indexes 0 to 5; the TFTP and remote-AAA
    // tables run from 1 to 5.
    return write_stored_rows(tc, TABLE_SYSLOG_SERVER, 0, "tqsSyslogServerIndex", syslog_columns,
                             std::size(syslog_columns));
}

int32_t count_ntp_server(element_tree *)
{
    int32_t n = 0;
    // Rows are asked for by number until one is missing, so the count is the first number without
    // a row.
    while (ntpserver_get_row(n))
        n++;
    return n;
}

int32_t write_ntp_server(table_cache *tc, element_tree *)
{
    int i = 0;
    // The count is tested before the row is fetched, so servers added since the count are left
    // out; if some have gone, the count is lowered to those copied.
    for (const NtpServerRow *r; i < tc->count && (r = ntpserver_get_row(i)); i++)
        memcpy(row_at(tc, i), r, std::min<size_t>(sizeof *r, tc->entsize));
    tc->count = i;
    return 0;
}

// ---- login sessions --------------------------------------------------------------------------

namespace {

// The login database; in simulation the working directory's, so the
// host's own sessions never show.  Poller thread only (utmp calls keep
// state of their own).
void open_logins()
{
    // The file name has to be set before setutent starts reading. Callers finish their walk with
    // endutent.
    if (is_simulation())
        utmpname("utmp");
    setutent();
}

// A utmp field need not be terminated.
void col_utmp_text(void *row, const char *name, const char *field, size_t n)
{
    char text[UT_HOSTSIZE + 1];
    // Leaves a place for the terminator whatever field size is passed. A four-byte ut_id that is
    // fully used gives len 4, the terminator at index 4 and a bound of 5.
    n = std::min(n, sizeof text - 1);
    size_t len = strnlen(field, n);
    memcpy(text, field, len);
    text[len] = '\0';
    col_text(row, name, text, n + 1);
}

}  // namespace

int32_t count_user_session(element_tree *)
{
    open_logins();
    int32_t n = 0;
    // Counts records of every type, because write_user_session does not filter them either.
    while (getutent())
        n++;
    endutent();
    return n;
}

int32_t write_user_session(table_cache *tc, element_tree *)
{
    open_logins();
    int n = 0;
    // getutent returns a pointer to storage that the next call may overwrite, so each record is
    // copied into its row before the loop moves on. Logins that appeared after the count are not
    // read.
    for (const utmp *u; n < tc->count && (u = getutent()); n++) {
        uint8_t *row = row_at(tc, n);
        init_row(TABLE_USER_SESSION, row, 0);
        uint32_t pid = static_cast<uint32_t>(u->ut_pid);
        col_u32(row, "tqsUserSessionPID", pid);
        col_u32(row, "tqsUserSessionType", static_cast<uint32_t>(u->ut_type));
        col_utmp_text(row, "tqsUserSessionLine", u->ut_line, sizeof u->ut_line);
        col_utmp_text(row, "tqsUserSessionId", u->ut_id, sizeof u->ut_id);
        col_utmp_text(row, "tqsUserSessionUser", u->ut_user, sizeof u->ut_user);
        // Without a host, the column keeps what init_row gave it.
        if (u->ut_host[0])
            col_utmp_text(row, "tqsUserSessionHost", u->ut_host, sizeof u->ut_host);
        col_u32(row, "tqsUserSessionConnectTime", static_cast<uint32_t>(u->ut_tv.tv_sec));
        int via = ui_session_via(u->ut_pid);
        col_u32(row, "tqsUserSessionVia", static_cast<uint32_t>(via));
        col_u32(row, "tqsUserSessionRowStatus", via ? 1 : 2);
        // The process id is the key of the row. Records that share one stay in database order,
        // because the sort below is stable.
        make_location(&tc->locs[n], TABLE_USER_SESSION, {pid});
    }
    endutent();
    // The database is not ordered by process id, so the rows need sorting, and only the n rows
    // filled here take part.
    tc->count = n;
    sort_rows_by_location(tc, n);
    return 0;
}

// ---- stored locations ------------------------------------------------------------------------

namespace {

// Walk callback that ignores the array and adds one to the int32_t behind `arg`.
void count_array(csl_array *, void *arg)
{
    ++*static_cast<int32_t *>(arg);
}

}  // namespace

int32_t count_sys_locations(element_tree *)
{
    int32_t n = 0;
    csl_list_for_each_table(TABLE_ANY, count_array, &n);
    return n;
}

int32_t write_sys_locations(table_cache *tc, element_tree *)
{
    // The walk takes a plain function and a void pointer, so the lambda cannot capture anything
    // and gets the handle and fill position through this struct.
    struct fill {
        table_cache *tc;
        int n;
    } f = {tc, 0};
    csl_list_for_each_table(
        TABLE_ANY,
        [](csl_array *ary, void *arg) {
            fill *f = static_cast<fill *>(arg);
            // The handle has places only for the arrays counted earlier; any added since are
            // passed over.
            if (f->n < f->tc->count)
                f->tc->locs[f->n++] = ary->loc;
        },
        &f);
    tc->count = f.n;
    // This writer fills only locations and no row contents, so they can be sorted directly,
    // without the paired move of sort_rows_by_location.
    std::sort(tc->locs, tc->locs + f.n, [](const location &a, const location &b) { return loccmp(&a, &b) < 0; });
    return 0;
}
