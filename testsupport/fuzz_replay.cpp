// The suite's stand-in for the fuzzing engine: a fuzz target's harness runs
// over every seed, then over mutants of the seeds drawn from a seeded
// generator, so that a run tries the same inputs on every machine.
// Coverage-guided fuzzing is `make fuzz`, with clang's engine.
//
//   <target> [-runs=N] [-max_total_time=S] [-seed=N] [-max_len=N]
//            [-close_fd_mask=M] [-artifact_prefix=P] [-flag=value...] file-or-dir...
//
// -runs counts seeds and mutants; 0 (the default) replays the seeds only,
// whole.  -max_len cuts seeds and bounds mutants.  Other engine flags are
// taken and ignored, so that the targets keep one command line.  An input
// that stops the run is written to <artifact_prefix>crash-input and named on
// standard error.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
// The sanitizers' hooks, absent from a build without them.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void *fd);

namespace {

struct Replay {
    long runs = 0;
    long max_total_time = 0;
    unsigned seed = 1;
    size_t max_len = 0;
    int close_fd_mask = 0;
    std::string artifact_prefix;
    std::vector<std::string> paths;
};

// What the death handler reports: the input being run and where it came from.
const uint8_t *current = nullptr;
size_t current_size = 0;
std::string current_name;
std::string crash_file;
int report_fd = STDERR_FILENO;

void put(const char *text)
{
    size_t n = strlen(text);
    while (n > 0) {
        ssize_t w = write(report_fd, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Async-signal-safe: only open, write and close.
void save_current()
{
    put("fuzz replay: the run stopped on ");
    put(current_name.c_str());
    int fd = open(crash_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        size_t done = 0;
        while (done < current_size) {
            ssize_t w = write(fd, current + done, current_size - done);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        close(fd);
        put(", saved as ");
        put(crash_file.c_str());
    }
    put("\n");
}

void on_signal(int sig)
{
    save_current();
    signal(sig, SIG_DFL);
    raise(sig);
}

bool flag(const char *arg, const char *name, std::string *value)
{
    size_t n = strlen(name);
    if (strncmp(arg, name, n) != 0 || arg[n] != '=')
        return false;
    *value = arg + n + 1;
    return true;
}

bool parse(int argc, char **argv, Replay *r)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        std::string v;
        if (a[0] != '-') {
            r->paths.emplace_back(a);
            continue;
        }
        char *end = nullptr;
        if (flag(a, "-runs", &v))
            r->runs = strtol(v.c_str(), &end, 10);
        else if (flag(a, "-max_total_time", &v))
            r->max_total_time = strtol(v.c_str(), &end, 10);
        else if (flag(a, "-seed", &v))
            r->seed = static_cast<unsigned>(strtoul(v.c_str(), &end, 10));
        else if (flag(a, "-max_len", &v))
            r->max_len = strtoul(v.c_str(), &end, 10);
        else if (flag(a, "-close_fd_mask", &v))
            r->close_fd_mask = static_cast<int>(strtol(v.c_str(), &end, 10));
        else if (flag(a, "-artifact_prefix", &v))
            r->artifact_prefix = v;
        else if (strchr(a, '=') == nullptr) {
            fprintf(stderr, "fuzz replay: unknown option %s\n", a);
            return false;
        } else
            continue;
        if (end && *end != '\0') {
            fprintf(stderr, "fuzz replay: bad number in %s\n", a);
            return false;
        }
    }
    return true;
}

bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// The files named, a folder's files in name order.
bool collect(const std::vector<std::string> &paths, std::vector<std::string> *files)
{
    for (const std::string &p : paths) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0) {
            fprintf(stderr, "fuzz replay: cannot read %s\n", p.c_str());
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            files->push_back(p);
            continue;
        }
        DIR *d = opendir(p.c_str());
        if (!d) {
            fprintf(stderr, "fuzz replay: cannot read %s\n", p.c_str());
            return false;
        }
        std::vector<std::string> names;
        while (dirent *e = readdir(d)) {
            std::string full = p + "/" + e->d_name;
            if (e->d_name[0] != '.' && stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(full);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        files->insert(files->end(), names.begin(), names.end());
    }
    return true;
}

std::ptrdiff_t at(size_t i)
{
    return static_cast<std::ptrdiff_t>(i);
}

// One to four edits of the kinds that find most faults in parsers: bit
// flips, boundary bytes, inserted and erased bytes, copied runs, a splice
// with another seed, and a cut.
void mutate(std::vector<uint8_t> *in, const std::vector<std::vector<uint8_t>> &seeds, std::mt19937 &rng,
            size_t max_len)
{
    static constexpr uint8_t boundary[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
    auto below = [&rng](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; e++) {
        std::vector<uint8_t> &b = *in;
        switch (rng() % 7) {
        case 0:
            if (!b.empty())
                b[below(b.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            if (!b.empty())
                b[below(b.size())] = boundary[rng() % sizeof boundary];
            break;
        case 2:
            b.insert(b.begin() + at(below(b.size() + 1)), static_cast<uint8_t>(rng()));
            break;
        case 3:
            if (!b.empty())
                b.erase(b.begin() + at(below(b.size())));
            break;
        case 4:
            if (!b.empty()) {
                size_t from = below(b.size());
                size_t len = 1 + below(std::min<size_t>(b.size() - from, 16));
                std::vector<uint8_t> run(b.begin() + at(from),
                                         b.begin() + at(from + len));
                b.insert(b.begin() + at(below(b.size() + 1)), run.begin(), run.end());
            }
            break;
        case 5: {
            const std::vector<uint8_t> &other = seeds[below(seeds.size())];
            size_t keep = below(b.size() + 1);
            size_t from = below(other.size() + 1);
            b.resize(keep);
            b.insert(b.end(), other.begin() + at(from), other.end());
            break;
        }
        default:
            b.resize(below(b.size() + 1));
            break;
        }
    }
    if (max_len && in->size() > max_len)
        in->resize(max_len);
}

// The harness gets a buffer of exactly the input's size, so that the address
// checks see a read past its end.
void run_one(const std::vector<uint8_t> &input, const std::string &name)
{
    uint8_t *copy = new uint8_t[input.size() ? input.size() : 1];
    if (!input.empty())
        memcpy(copy, input.data(), input.size());
    current = copy;
    current_size = input.size();
    current_name = name;
    LLVMFuzzerTestOneInput(copy, input.size());
    current = nullptr;
    current_size = 0;
    delete[] copy;
}

// Sends a stream to /dev/null; returns a copy of it for reports, or -1.
int silence(int fd)
{
    int keep = dup(fd);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, fd);
        close(null);
    }
    return keep;
}

} // namespace

int main(int argc, char **argv)
{
    Replay r;
    if (!parse(argc, argv, &r))
        return 2;
    if (r.paths.empty()) {
        fprintf(stderr, "usage: %s [-runs=N] [-seed=N] [-max_len=N] file-or-dir...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> files;
    if (!collect(r.paths, &files))
        return 2;
    std::vector<std::vector<uint8_t>> seeds;
    for (const std::string &f : files) {
        seeds.emplace_back();
        if (!read_file(f, &seeds.back())) {
            fprintf(stderr, "fuzz replay: cannot read %s\n", f.c_str());
            return 2;
        }
        if (r.runs && r.max_len && seeds.back().size() > r.max_len)
            seeds.back().resize(r.max_len);
    }
    if (seeds.empty())
        seeds.emplace_back();

    crash_file = r.artifact_prefix + "crash-input";
    if (r.close_fd_mask & 1) {
        fflush(stdout);
        int keep = silence(STDOUT_FILENO);
        if (keep >= 0)
            close(keep);
    }
    if (r.close_fd_mask & 2) {
        fflush(stderr);
        report_fd = silence(STDERR_FILENO);
        if (report_fd < 0)
            report_fd = STDERR_FILENO;
        else if (__sanitizer_set_report_fd)
            __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(report_fd)));
    }
    // The sanitizers report a fault themselves and then call back; an abort
    // (an assertion stop) they leave to us.
    signal(SIGABRT, on_signal);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(save_current);
    else
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            signal(sig, on_signal);

    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    long done = 0;
    for (size_t i = 0; i < seeds.size(); i++, done++)
        run_one(seeds[i], files.empty() ? "the empty input" : "seed " + files[i]);

    std::mt19937 rng(r.seed);
    // The time cap reads a clock that no change of the date moves.
    const auto start = std::chrono::steady_clock::now();
    long mutants = 0;
    for (; done < r.runs; done++, mutants++) {
        if (r.max_total_time > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(r.max_total_time))
            break;
        size_t from = static_cast<size_t>(rng() % seeds.size());
        std::vector<uint8_t> input = seeds[from];
        mutate(&input, seeds, rng, r.max_len);
        run_one(input, "mutant " + std::to_string(mutants + 1) + " (-seed=" + std::to_string(r.seed) + ")");
    }
    char line[128];
    snprintf(line, sizeof line, "fuzz replay: %zu seeds and %ld mutants ran clean\n", seeds.size(), mutants);
    put(line);
    return 0;
}
