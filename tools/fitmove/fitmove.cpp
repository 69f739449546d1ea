// fitmove's work: the reservation text, the fit check and the two moves
// through a temporary name.  mv runs from an argument vector, so no file
// name is ever read by a shell.
#include "tools/fitmove/fitmove.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <climits>
#include <libgen.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Moves a file in a fixed order: find the folder that receives it, compare sizes with the space
// there, then let one mv write DST.tmp and a second one rename it to DST. A refused file leaves
// the disk unchanged, because the check comes before the first unlink. The SIGINT handler works
// from file-level buffers, which must be filled before it is installed. The reservation has two
// forms in the settings, and a non-zero byte count wins over the percentage.
extern char **environ;

namespace {

constexpr double FITMOVE_DEFAULT_PERCENT = 5.0;
constexpr double KIB = 1024.0;
constexpr double MIB = 1048576.0;
constexpr int EXIT_MOVE_FAILED = 255;
constexpr const char *MV_PATH = "/bin/mv";
constexpr size_t INTERRUPT_TEXT_MAX = 4096;

// What the SIGINT handler needs, made ready before it is installed.
char fitmove_tmp_name[PATH_MAX];
char fitmove_interrupt_text[INTERRUPT_TEXT_MAX];
size_t fitmove_interrupt_len;

// Makes only async-signal-safe calls, since the signal can land inside printf or malloc. The
// message was therefore formatted beforehand, and _exit skips the stdio flush and exit handlers
// that exit would run.
void fitmove_on_interrupt(int)
{
    unlink(fitmove_tmp_name);
    ssize_t ignored = write(STDERR_FILENO, fitmove_interrupt_text, fitmove_interrupt_len);
    (void)ignored;
    _exit(1);
}

// Returns false with no handler installed when the name or the message does not fit its buffer; a
// cut name would make the handler unlink another path. sigaction comes last because the signal may
// arrive as soon as it returns.
bool fitmove_arm_interrupt(const fitmove_settings *s, const std::string &tmp)
{
    int n = snprintf(fitmove_interrupt_text, sizeof fitmove_interrupt_text, "%s: interrupted!\n", s->progname);
    if (tmp.size() >= sizeof fitmove_tmp_name || n < 0 || static_cast<size_t>(n) >= sizeof fitmove_interrupt_text)
        return false;
    memcpy(fitmove_tmp_name, tmp.c_str(), tmp.size() + 1);
    fitmove_interrupt_len = static_cast<size_t>(n);
    struct sigaction sa = {};
    sa.sa_handler = fitmove_on_interrupt;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGINT, &sa, nullptr) == 0;
}

// Casting a double of 2^64 or more to uint64_t is undefined, so such values, infinity included,
// become UINT64_MAX. The limit itself rounds up to 2^64 as a double, hence >= and not >.
uint64_t fitmove_clamp(double bytes)
{
    constexpr double limit = 18446744073709551615.0;
    return bytes >= limit ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

// Where DST goes: DST itself when it is a folder, else its folder.  false
// after printing the error.
bool fitmove_dir_of(const char *dst, std::string *dir)
{
    struct stat st;
    if (stat(dst, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *dir = dst;
            return true;
        }
    } else if (errno != ENOENT) {
        perror("stat(dir_name)");
        return false;
    }
    // Reached for an existing DST that is no folder and for a missing one. dirname may write into
    // its argument and return a pointer into it, so it gets a copy that outlives the assignment. A
    // plain "dst" gives ".".
    std::vector<char> copy(dst, dst + strlen(dst) + 1);
    *dir = dirname(copy.data());
    return true;
}

// The fit check: 0 when SRC fits, 1 after printing why not.
int fitmove_fits(const fitmove_settings *s, const char *src, const char *dst, const char *dir)
{
    if (s->verbose)
        fprintf(stderr, "%s: %s fit in %s ?\n", s->progname, src, dir);
    struct stat src_st;
    if (stat(src, &src_st) < 0) {
        perror("stat(src)");
        return 1;
    }
    uint64_t src_size = static_cast<uint64_t>(src_st.st_size);
    if (s->verbose)
        fprintf(stderr, "%s: src(%s): size %llu bytes, <%x/%x>\n", s->progname, src,
                static_cast<unsigned long long>(src_size), major(src_st.st_dev), minor(src_st.st_dev));

    struct stat dir_st;
    if (stat(dir, &dir_st) < 0) {
        perror("stat(dir)");
        return 1;
    }
    struct statfs fs;
    if (statfs(dir, &fs) < 0) {
        perror("statfs(dir)");
        return 1;
    }
    double fs_size = static_cast<double>(fs.f_bsize) * static_cast<double>(fs.f_blocks);
    // The percentage is taken of the whole filesystem, not of its free part: 5 % of 20 MiB
    // reserves 1 MiB however full it is.
    uint64_t reserve = s->reserve_bytes ? s->reserve_bytes : fitmove_clamp(s->reserve_percent / 100.0 * fs_size);
    // f_bavail counts the blocks open to ordinary users, without those the filesystem holds back
    // for root.
    uint64_t avail = static_cast<uint64_t>(fs.f_bsize) * static_cast<uint64_t>(fs.f_bavail);
    // The subtraction is unsigned and would wrap to a huge value when the reservation exceeds the
    // free space, so that case gives 0.
    uint64_t free_bytes = avail > reserve ? avail - reserve : 0;
    if (s->verbose)
        fprintf(stderr, "%s: dir(%s): size %llu bytes, reserved %lld, <%x/%x>\n", s->progname, dir,
                static_cast<unsigned long long>(free_bytes), static_cast<long long>(reserve),
                major(dir_st.st_dev), minor(dir_st.st_dev));

    uint64_t dst_size = 0;
    struct stat dst_st;
    if (stat(dst, &dst_st) < 0) {
        if (errno != ENOENT) {
            perror("stat(dst)");
            return 1;
        }
        if (s->verbose)
            fprintf(stderr, "%s: dst(%s): doesn't exist.\n", s->progname, dst);
    } else {
        dst_size = static_cast<uint64_t>(dst_st.st_size);
        if (s->verbose)
            fprintf(stderr, "%s: dst(%s): size %llu bytes, <%x/%x>\n", s->progname, dst,
                    static_cast<unsigned long long>(dst_size), major(dst_st.st_dev), minor(dst_st.st_dev));
    }

    // Within one filesystem mv renames and needs no room for the data, so the reservation plays no
    // part. The folder's device is compared because DST may not exist yet.
    if (src_st.st_dev == dir_st.st_dev) {
        if (s->verbose)
            fprintf(stderr, "%s: same filesystem, it must fit!\n", s->progname);
        return 0;
    }
    // The old DST is replaced, so its space counts as free.
    if (src_size <= dst_size + free_bytes)
        return 0;
    fprintf(stderr, "Sorry, there is not enough free space for that file.\n");
    fprintf(stderr, "File is %s, there is only %s free (%s reserved)!\n", human_size(src_size).c_str(),
            human_size(dst_size + free_bytes).c_str(), human_size(reserve).c_str());
    return 1;
}

// Runs mv; on failure removes `partial` (the file this move was making).
bool fitmove_move_file(const fitmove_settings *s, const char *from, const char *to, const char *partial)
{
    // Serves the messages only; mv gets its names from argv below.
    std::string command = std::string(MV_PATH) + " -f -- " + from + " " + to;
    if (s->verbose)
        fprintf(stderr, "%s: %s\n\n", s->progname, command.c_str());
    // "--" ends mv's options, so a name that starts with a dash is still taken as a file.
    const char *argv[] = {MV_PATH, "-f", "--", from, to, nullptr};
    pid_t pid;
    int status = 0;
    // posix_spawn returns its error number. After a failed start status is still 0, which reads as
    // a clean exit, so rc has to be tested before it.
    int rc = posix_spawn(&pid, MV_PATH, nullptr, nullptr, const_cast<char **>(argv), environ);
    if (rc == 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    printf("%s failed\n", command.c_str());
    fflush(stdout);
    if (s->verbose)
        fprintf(stderr, "%s: unlink %s\n\n", s->progname, partial);
    unlink(partial);
    return false;
}

}  // namespace

fitmove_settings fitmove_defaults(const char *progname)
{
    return {.progname = progname, .verbose = 0, .reserve_bytes = 0, .reserve_percent = FITMOVE_DEFAULT_PERCENT,
            .paranoid = false};
}

// The settings are written only once the whole text has matched, so -1 leaves them as they were. A
// leading blank or sign fails because no digit has been seen.
int fitmove_parse_reservation(const char *text, fitmove_settings *s)
{
    const char *p = text;
    double value = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; p++, digits = true)
        value = value * 10 + (*p - '0');
    // Either side of the point may be empty: "5." and ".5" are taken, while "." alone has no digit
    // and is refused.
    if (*p == '.') {
        double scale = 0.1;
        for (p++; *p >= '0' && *p <= '9'; p++, digits = true, scale /= 10)
            value += (*p - '0') * scale;
    }
    if (!digits)
        return -1;
    while (*p == ' ' || *p == '\t')
        p++;
    double multiplier = 1;
    bool percent = false;
    switch (*p) {
    case '\0':
        break;
    case '%':
        percent = true;
        p++;
        break;
    case 'K':
    case 'k':
        multiplier = KIB;
        p++;
        break;
    case 'M':
    case 'm':
        multiplier = MIB;
        p++;
        break;
    default:
        return -1;
    }
    if (*p)
        return -1;
    // A percentage clears reserve_bytes, or an earlier byte count would still win in fitmove_fits.
    // For "1.5M" the other branch stores 1.5 * 1048576 = 1572864.
    if (percent) {
        s->reserve_percent = value;
        s->reserve_bytes = 0;
    } else {
        s->reserve_bytes = fitmove_clamp(value * multiplier);
    }
    return 0;
}

void fitmove_usage(const char *progname)
{
    fprintf(stderr, "Usage: %s [-r RESERVATION] SRC DST\n", progname);
    fprintf(stderr, "-r RESERVATION\thow much free space should be left in DST.\n");
    fprintf(stderr, "RESERVATION can be in bytes, or have a suffix: %%, K, M\n");
}

std::string human_size(uint64_t bytes)
{
    static const char *const units[] = {"bytes", "K", "M", "G", "T"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // Stops at the last unit, so 2048 T stays "2048.0 T" instead of running past the table.
    while (value >= KIB && unit + 1 < sizeof units / sizeof units[0]) {
        value /= KIB;
        unit++;
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
    return buf;
}

int fitmove_run(const fitmove_settings *s, const char *src, const char *dst)
{
    std::string dir;
    if (!fitmove_dir_of(dst, &dir))
        return 1;
    // Into a folder the file keeps its name, as mv would give it, rather
    // than ending up as DST.tmp inside it.
    std::string target = dst;
    // Equal only when DST is a folder: "a/src" into "box" becomes "box/src". basename may modify
    // its argument, hence the copy.
    if (dir == dst) {
        std::vector<char> copy(src, src + strlen(src) + 1);
        target = dir + "/" + basename(copy.data());
    }
    dst = target.c_str();
    if (fitmove_fits(s, src, dst, dir.c_str()) != 0)
        return 1;
    std::string tmp = std::string(dst) + ".tmp";
    printf("Copying...");
    fflush(stdout);
    // Frees the old DST's space for the copy, as fitmove_fits counted on. With -p both files need
    // room at once.
    if (!s->paranoid)
        unlink(dst);
    if (!fitmove_arm_interrupt(s, tmp)) {
        perror("sigaction");
        return 1;
    }
    // A failed first move keeps SRC: only the partial temporary file goes.
    bool moved = fitmove_move_file(s, src, tmp.c_str(), tmp.c_str()) &&
                 fitmove_move_file(s, tmp.c_str(), dst, tmp.c_str());
    // After success the name is already gone and this does nothing. The handler is reset only
    // afterwards, so an interrupt up to here still removes the file.
    unlink(tmp.c_str());
    signal(SIGINT, SIG_DFL);
    return moved ? 0 : EXIT_MOVE_FAILED;
}
