// The source-file table.  A file is read again only when its inode, block
// count or modification time changed since the last scan.
#include "sbtd/csl/source_files.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t SOURCE_NAME_MAX = 63;  // what a string location index holds
constexpr char SOURCE_SUFFIX[] = ".src";

// The row is what tqs_source_populate hands out; the inode, block count and time are the status
// from the last read. The seen flag has a meaning only during a scan.
struct source_record {
    tqs_source_row row;
    ino_t ino;
    blkcnt_t blocks;
    struct timespec mtime;
    bool seen;
};

struct source_table {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    // Sorted by strcmp between calls. tqs_source_count relies on this for its binary search and
    // restores it before it lets go of the lock.
    std::vector<source_record> records;  // by name
};

source_table table;

// Holds the table's mutex for the enclosing scope. The mutex is not recursive, so a function that
// has one of these must not call another that takes it.
struct table_locked {
    table_locked() { pthread_mutex_lock(&table.mu); }
    ~table_locked() { pthread_mutex_unlock(&table.mu); }
    table_locked(const table_locked &) = delete;
    table_locked &operator=(const table_locked &) = delete;
};

bool is_source_name(const char *name)
{
    size_t n = strlen(name);
    size_t k = sizeof SOURCE_SUFFIX - 1;
    // Needs at least one character before the suffix and ignores case: "a.SRC" counts, ".src"
    // alone does not.
    return n > k && strcasecmp(name + n - k, SOURCE_SUFFIX) == 0;
}

// Names of the folder's source files, sorted.
std::vector<std::string> list_sources(const char *dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir);
    // A folder that cannot be opened gives an empty list, and the scan then drops every record.
    if (!d)
        return names;
    while (const dirent *de = readdir(d)) {
        if (!is_source_name(de->d_name))
            continue;
        if (strlen(de->d_name) > SOURCE_NAME_MAX) {
            sbmlog(LOG_WARNING, nullptr, "tqsSource: name too long, left out: %s\n", de->d_name);
            continue;
        }
        names.emplace_back(de->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Drops trailing white space and a leading run of blanks and "!".
void trim_source_line(char *line)
{
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\n' || line[n - 1] == '\r' ||
                     line[n - 1] == '\f' || line[n - 1] == '\v'))
        line[--n] = '\0';
    size_t skip = strspn(line, " !");
    // The regions overlap, hence memmove; the extra 1 carries the terminator along. "! Lab \n" is
    // first cut to "! Lab" and then becomes "Lab".
    memmove(line, line + skip, n - skip + 1);
}

// One line of at most size - 1 characters; the rest of a longer one is skipped.
void read_source_line(FILE *f, char *out, size_t size)
{
    if (!fgets(out, static_cast<int>(size), f)) {
        out[0] = '\0';
        return;
    }
    // No newline means a full buffer or the end of the file. The rest is drained so that the next
    // call starts on the next line: with a size of 256, a line of 300 characters keeps 255.
    if (!strchr(out, '\n')) {
        int c;
        while ((c = getc(f)) != EOF && c != '\n') {
        }
    }
    trim_source_line(out);
}

void read_source(const std::string &path, source_record &rec)
{
    // Set before the open, so an unreadable file still gets a row, with empty texts.
    rec.row.action = 1;
    rec.row.description[0] = '\0';
    rec.row.version[0] = '\0';
    // The path may have changed since the lstat: O_NOFOLLOW refuses a symbolic link, and
    // O_NONBLOCK keeps the open from waiting on a FIFO.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f && fd >= 0)
        close(fd);
    if (f) {
        read_source_line(f, rec.row.description, sizeof rec.row.description);
        read_source_line(f, rec.row.version, sizeof rec.row.version);
        fclose(f);
    }
    sbmlog(LOG_DEBUG, nullptr, "tqsSource: N[%s] D[%s] V[%s]\n", rec.row.name, rec.row.description,
           rec.row.version);
}

bool same_status(const source_record &rec, const struct stat &st)
{
    return rec.ino == st.st_ino && rec.blocks == st.st_blocks && rec.mtime.tv_sec == st.st_mtim.tv_sec &&
           rec.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

}  // namespace

const char *tqs_source_dir(void)
{
    return is_simulation() ? "." : "/config";
}

int tqs_source_count(void)
{
    const char *dir = tqs_source_dir();
    std::vector<std::string> names = list_sources(dir);
    table_locked lock;
    std::vector<source_record> &recs = table.records;
    for (source_record &r : recs)
        r.seen = false;
    // Only the records of the previous scan are sorted; new ones are appended behind them, so the
    // search stops at this index.
    const size_t current = recs.size();
    for (const std::string &name : names) {
        const std::string path = std::string(dir) + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Computed anew for each name, because push_back may move the vector and invalidate
        // iterators.
        auto end = recs.begin() + static_cast<ptrdiff_t>(current);
        auto it = std::lower_bound(recs.begin(), end, name, [](const source_record &r, const std::string &n) {
            return strcmp(r.row.name, n.c_str()) < 0;
        });
        source_record *rec = nullptr;
        if (it != end && name == it->row.name) {
            rec = &*it;
            if (same_status(*rec, st)) {
                rec->seen = true;
                continue;
            }
        } else {
            recs.push_back(source_record{});
            rec = &recs.back();
            snprintf(rec->row.name, sizeof rec->row.name, "%s", name.c_str());
        }
        // The status is from before the read, so a later change to the file shows up as a
        // difference in the next scan.
        rec->ino = st.st_ino;
        rec->blocks = st.st_blocks;
        rec->mtime = st.st_mtim;
        rec->seen = true;
        read_source(path, *rec);
    }
    recs.erase(std::remove_if(recs.begin(), recs.end(), [](const source_record &r) { return !r.seen; }),
               recs.end());
    std::sort(recs.begin(), recs.end(),
              [](const source_record &a, const source_record &b) { return strcmp(a.row.name, b.row.name) < 0; });
    return static_cast<int>(recs.size());
}

int tqs_source_populate(location *locs, void *rows)
{
    auto *out = static_cast<tqs_source_row *>(rows);
    table_locked lock;
    for (const source_record &r : table.records) {
        *out++ = r.row;
        // Rows and locations advance together, so entry i of both arrays describes one file even
        // when locparse fails.
        location *loc = locs++;
        *loc = location{};
        if (locparse(loc, TABLE_SOURCE_FILE, r.row.name) != 0)
            sbmlog(LOG_WARNING, nullptr, "tqsSource: no location for %s\n", r.row.name);
    }
    return 0;
}

void tqs_source_fini(void)
{
    table_locked lock;
    // Swapping with a temporary also releases the vector's capacity, which clear() would keep.
    std::vector<source_record>().swap(table.records);
}
