// Assertion stop, fatal-signal handlers, crash traces and call stacks.
//
// The crash path runs inside fatal-signal handlers, possibly with the
// allocator's or stdio's locks held by the thread that faulted, so it never
// allocates: lines are formatted into a static buffer and written with
// write(2) to standard error, the crash file and the syslog socket.
#include "libhearth/hearth.h"

#include "libhearth/env.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// ---- symbol tables -----------------------------------------------------------

struct sym_row {
    const char *name;  // into the mapped file; null ends the table
    uintptr_t start;
    uintptr_t end;
};

struct btrace_state {
    bool initialised = false;
    int limit = 0;
    sym_row *funcs = nullptr;
    sym_row *data = nullptr;
    void *map = nullptr;
    size_t map_len = 0;
};
btrace_state bt;

constexpr int MAX_FRAMES = 256;  // bounds the stack array of one trace

// Bounds-checked reads of an ELF image in its own byte order and class.
struct elf_view {
    const uint8_t *p;
    size_t size;
    bool big;
    bool wide;  // 64-bit class
    bool bad = false;

    uint64_t get(uint64_t off, int n)
    {
        if (off > size || static_cast<uint64_t>(n) > size - off) {
            bad = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; i++)
            v |= static_cast<uint64_t>(p[off + i]) << (8 * (big ? n - 1 - i : i));
        return v;
    }
    uint64_t u8(uint64_t off) { return get(off, 1); }
    uint64_t u16(uint64_t off) { return get(off, 2); }
    uint64_t u32(uint64_t off) { return get(off, 4); }
    uint64_t word(uint64_t off) { return get(off, wide ? 8 : 4); }
};

struct section {
    uint64_t type, offset, size, link, entsize;
};

section read_section(elf_view &e, uint64_t shoff, uint64_t shentsize, uint64_t i)
{
    uint64_t at = shoff + i * shentsize;
    if (e.wide)
        return {e.u32(at + 4), e.get(at + 24, 8), e.get(at + 32, 8), e.u32(at + 40), e.get(at + 56, 8)};
    return {e.u32(at + 4), e.u32(at + 16), e.u32(at + 20), e.u32(at + 24), e.u32(at + 36)};
}

void free_tables()
{
    free(bt.funcs);
    free(bt.data);
    bt.funcs = bt.data = nullptr;
    if (bt.map)
        munmap(bt.map, bt.map_len);
    bt.map = nullptr;
    bt.map_len = 0;
}

// Builds both tables from a mapped image; false when it holds no usable
// symbol table (for instance a stripped program).
bool load_tables(const uint8_t *p, size_t size, uintptr_t bias)
{
    if (size < 16 || memcmp(p, "\177ELF", 4) != 0)
        return false;
    int cls = p[4], enc = p[5];
    if ((cls != 1 && cls != 2) || (enc != 1 && enc != 2) || p[6] == 0)
        return false;
    elf_view e{p, size, enc == 2, cls == 2};
    // Position-independent programs are shared objects (type 3) loaded at a bias.
    uint64_t type = e.u16(16);
    uint64_t version = e.u32(20);
    uint64_t phoff = e.word(e.wide ? 32 : 28);
    uint64_t shoff = e.word(e.wide ? 40 : 32);
    uint64_t shentsize = e.u16(e.wide ? 58 : 46);
    uint64_t shnum = e.u16(e.wide ? 60 : 48);
    if (e.bad || (type != 2 && type != 3) || !version || !phoff || !shoff || !shnum ||
        shentsize < (e.wide ? 64u : 40u))
        return false;

    section symtab{};
    uint64_t i = 1;
    for (; i < shnum; i++) {
        symtab = read_section(e, shoff, shentsize, i);
        if (e.bad)
            return false;
        if (symtab.type == 2)
            break;
    }
    if (i >= shnum || symtab.link >= shnum)
        return false;
    section strtab = read_section(e, shoff, shentsize, symtab.link);
    uint64_t symsize = e.wide ? 24 : 16;
    if (e.bad || strtab.type != 3 || symtab.entsize < symsize || strtab.size == 0)
        return false;
    uint64_t count = symtab.size / symtab.entsize;
    if (count == 0 || symtab.offset > size || symtab.size > size - symtab.offset ||
        strtab.offset > size || strtab.size > size - strtab.offset)
        return false;
    const char *strings = reinterpret_cast<const char *>(p + strtab.offset);

    sym_row *funcs = static_cast<sym_row *>(calloc(count + 1, sizeof(sym_row)));
    sym_row *data = static_cast<sym_row *>(calloc(count + 1, sizeof(sym_row)));
    if (!funcs || !data) {
        free(funcs);
        free(data);
        return false;
    }
    size_t nf = 0, nd = 0;
    for (uint64_t k = 1; k < count; k++) {
        uint64_t at = symtab.offset + k * symtab.entsize;
        uint64_t name = e.u32(at);
        uint64_t info = e.u8(at + (e.wide ? 4 : 12));
        uint64_t shndx = e.u16(at + (e.wide ? 6 : 14));
        uint64_t value = e.wide ? e.get(at + 8, 8) : e.u32(at + 4);
        uint64_t len = e.wide ? e.get(at + 16, 8) : e.u32(at + 8);
        if (e.bad)
            break;
        // Only names that end inside the string table.
        if (!shndx || name >= strtab.size || !memchr(strings + name, 0, strtab.size - name))
            continue;
        sym_row row{strings + name, static_cast<uintptr_t>(value + bias), static_cast<uintptr_t>(value + len + bias)};
        if ((info & 0xf) == 2)
            funcs[nf++] = row;
        else if ((info & 0xf) == 1)
            data[nd++] = row;
    }
    free(bt.funcs);
    free(bt.data);
    bt.funcs = funcs;
    bt.data = data;
    return true;
}

bool load_file(const char *path, uintptr_t bias)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    void *map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        map = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return false;
    if (!load_tables(static_cast<const uint8_t *>(map), st.st_size, bias)) {
        munmap(map, st.st_size);
        return false;
    }
    if (bt.map)
        munmap(bt.map, bt.map_len);
    bt.map = map;
    bt.map_len = st.st_size;
    return true;
}

const sym_row *find_row(const sym_row *table, uintptr_t addr)
{
    if (!table)
        return nullptr;
    for (; table->name; table++)
        if (table->start <= addr && addr < table->end)
            return table;
    return nullptr;
}

char *copy_name(const sym_row *row, char *buf, size_t size)
{
    if (!buf || !row || size == 0)
        return nullptr;
    size_t n = strnlen(row->name, size - 1);
    memcpy(buf, row->name, n);
    buf[n] = '\0';
    return buf;
}

int main_program_bias(dl_phdr_info *info, size_t, void *out)
{
    *static_cast<uintptr_t *>(out) = info->dlpi_addr;
    return 1;  // the first object is the program itself
}

// Walks the stack; `safe` is the crash path's form, whose fallback names come
// from dladdr instead of the allocating backtrace_symbols.
void btrace_walk(btrace_print_fn cb, void *ctx, bool safe)
{
    void *frames[MAX_FRAMES];
    int limit = bt.limit < MAX_FRAMES ? bt.limit : MAX_FRAMES;
    int count = limit > 0 ? backtrace(frames, limit) : 0;
    if (count <= 0)
        return;
    char **texts = safe ? nullptr : backtrace_symbols(frames, count);
    cb(ctx, "Obtained %zd stack frames.\n", static_cast<ssize_t>(count));
    for (int i = 0; i < count; i++) {
        // Return addresses point past their call, which may be the last
        // instruction of a function (a call that never returns): look the
        // name up for the call itself.
        const sym_row *row = find_row(bt.funcs, reinterpret_cast<uintptr_t>(frames[i]) - 1);
        const char *name = row ? row->name : texts ? texts[i] : nullptr;
        char text[512];
        Dl_info dl;
        if (!name && safe && dladdr(frames[i], &dl) && dl.dli_fname) {
            uintptr_t base = reinterpret_cast<uintptr_t>(dl.dli_sname ? dl.dli_saddr : dl.dli_fbase);
            snprintf(text, sizeof text, "%s(%s+0x%lx) [%p]", dl.dli_fname, dl.dli_sname ? dl.dli_sname : "",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(frames[i]) - base), frames[i]);
            name = text;
        }
        cb(ctx, "  [%p] %s\n", frames[i], name ? name : "??");
    }
    free(texts);
}

// ---- crash trace -----------------------------------------------------------------

int crash_fd = -1;
int syslog_fd = -1;
char crash_text[8192];
char crash_dgram[8192 + 128];
std::atomic<long> crash_owner{0};

void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return;
        p += k;
        n -= k;
    }
}

const char *ident()
{
    return program_invocation_short_name ? program_invocation_short_name : "unknown";
}

void open_syslog_socket()
{
    syslog_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (syslog_fd < 0)
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    if (connect(syslog_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(syslog_fd);
        syslog_fd = -1;
    }
}

// The crash-line writer, also the print callback of the trace's call stack.
int crash_line(void *, const char *fmt, ...) SB_PRINTF(2, 3);
int crash_line(void *, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(crash_text, sizeof crash_text, fmt, ap);
    va_end(ap);
    if (n < 0)
        return n;
    size_t len = static_cast<size_t>(n) < sizeof crash_text ? n : sizeof crash_text - 1;
    int body = static_cast<int>(len);
    if (body > 0 && crash_text[body - 1] == '\n')
        body--;
    // Standard error gets what syslog's LOG_PERROR would print.
    int k = snprintf(crash_dgram, sizeof crash_dgram, "%s[%d]: %.*s\n", ident(), static_cast<int>(getpid()), body,
                     crash_text);
    write_all(2, crash_dgram, k < static_cast<int>(sizeof crash_dgram) ? k : sizeof crash_dgram - 1);
    if (syslog_fd >= 0) {
        k = snprintf(crash_dgram, sizeof crash_dgram, "<%d>%s[%d]: %.*s", LOG_CRIT | LOG_LOCAL0, ident(),
                     static_cast<int>(getpid()), body, crash_text);
        send(syslog_fd, crash_dgram, k < static_cast<int>(sizeof crash_dgram) ? k : sizeof crash_dgram - 1,
             MSG_NOSIGNAL);
    }
    if (crash_fd >= 0)
        write_all(crash_fd, crash_text, len);
    return n;
}

// Claims the crash path for the calling thread.  A second crash on another
// thread waits for the first to end the process; one inside the crash path
// itself aborts at once.
void crash_enter()
{
    long me = syscall(SYS_gettid);
    long none = 0;
    if (crash_owner.compare_exchange_strong(none, me))
        return;
    if (none == me)
        abort();
    for (;;)
        pause();
}

void crash_begin()
{
    crash_enter();
    open_syslog_socket();
    char path[512];
    snprintf(path, sizeof path, is_simulation() ? "crashlog.%s" : "/flash/config/crashlog.%s", ident());
    crash_fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (crash_fd < 0) {
        if (errno == EEXIST) {
            crash_line(nullptr, "%s exists, not overwriting\n", path);
        } else {
            int k = snprintf(crash_text, sizeof crash_text, "Error! Unable to open crash log file %s: %m\n", path);
            write_all(2, crash_text, k < static_cast<int>(sizeof crash_text) ? k : sizeof crash_text - 1);
        }
    }
    crash_line(nullptr, "BEGIN CRASH TRACE for %s (pid #%d)\n", ident(), static_cast<int>(getpid()));
    crash_line(nullptr, "%s version %s\n", ident(), get_short_version());
}

void copy_proc_file(const char *path)
{
    crash_line(nullptr, "saving %s to crashlog\n", path);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char chunk[512];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            write_all(crash_fd, chunk, n);
    close(fd);
}

void flush_stream(FILE *f)
{
    // Only when no other thread holds the stream: the crash may have hit inside stdio.
    if (ftrylockfile(f) == 0) {
        fflush_unlocked(f);
        funlockfile(f);
    }
}

sigjmp_buf walk_escape;

void walk_fault(int)
{
    siglongjmp(walk_escape, 1);
}

// The stack walk may itself fault on a stack the crash has damaged, or the
// unwinder abort on a signal frame it cannot read: then the trace goes on
// without the stack.
void guarded_walk()
{
    static const int guarded[] = {SIGSEGV, SIGBUS, SIGABRT};
    struct sigaction sa, old[3];
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = walk_fault;
    sa.sa_flags = SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigset_t faults;
    sigemptyset(&faults);
    for (int i = 0; i < 3; i++) {
        sigaction(guarded[i], &sa, &old[i]);
        sigaddset(&faults, guarded[i]);
    }
    if (sigsetjmp(walk_escape, 1) == 0) {
        pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
        btrace_walk(crash_line, nullptr, true);
    }
    pthread_sigmask(SIG_BLOCK, &faults, nullptr);
    for (int i = 0; i < 3; i++)
        sigaction(guarded[i], &old[i], nullptr);
}

[[noreturn]] void crash_end()
{
    guarded_walk();
    if (crash_fd >= 0) {
        char path[64];
        int pid = getpid();
        snprintf(path, sizeof path, "/proc/%d/smaps", pid);
        copy_proc_file(path);
        snprintf(path, sizeof path, "/proc/%d/status", pid);
        copy_proc_file(path);
        copy_proc_file("/proc/meminfo");
    }
    crash_line(nullptr, "END CRASH TRACE, exiting.\n");
    if (crash_fd >= 0)
        close(crash_fd);
    crash_fd = -1;
    flush_stream(stdout);
    flush_stream(stderr);
    abort();
}

// ---- registers ---------------------------------------------------------------------

// The register block in the board's layout.  Other hosts fill what they
// have: on x86_64 RIP stands for NIP, the flags for MSR, CR2 and the error
// code for DAR and DSISR, and the 16 general registers for GPR00-15.
struct regs {
    unsigned long nip = 0, lr = 0, ctr = 0, trap = 0, msr = 0, cr = 0, xer = 0, dar = 0, dsisr = 0;
    unsigned long gpr[32] = {};
};

regs read_regs(const void *uctx)
{
    regs r;
    if (!uctx)
        return r;
    const ucontext_t *uc = static_cast<const ucontext_t *>(uctx);
#if defined(__powerpc__) && !defined(__powerpc64__)
    const unsigned long *g = uc->uc_mcontext.uc_regs->gregs;
    // Indices of the kernel's register frame (asm/ptrace.h).
    r.nip = g[32];
    r.msr = g[33];
    r.ctr = g[35];
    r.lr = g[36];
    r.xer = g[37];
    r.cr = g[38];
    r.trap = g[40];
    r.dar = g[41];
    r.dsisr = g[42];
    for (int i = 0; i < 32; i++)
        r.gpr[i] = g[i];
#elif defined(__x86_64__)
    const greg_t *g = uc->uc_mcontext.gregs;
    r.nip = g[REG_RIP];
    r.msr = g[REG_EFL];
    r.trap = g[REG_TRAPNO];
    r.dar = g[REG_CR2];
    r.dsisr = g[REG_ERR];
    const int order[16] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP,
                           REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    for (int i = 0; i < 16; i++)
        r.gpr[i] = g[order[i]];
#else
    (void)uc;
#endif
    return r;
}

void print_regs(const void *uctx)
{
    regs r = read_regs(uctx);
    crash_line(nullptr, "  NIP: %08lx      LR: %08lx     CTR: %08lx\n", r.nip, r.lr, r.ctr);
    crash_line(nullptr, " TRAP: %04lx         MSR: %08lx\n", r.trap, r.msr);
    crash_line(nullptr, "   CR: %08lx     XER: %08lx\n", r.cr, r.xer);
    crash_line(nullptr, "  DAR: %08lx   DSISR: %08lx\n", r.dar, r.dsisr);
    for (int first = 0; first < 32; first += 6) {
        char line[160];
        int k = snprintf(line, sizeof line, "GPR%02d: ", first);
        for (int i = first; i < first + 6 && i < 32; i++)
            k += snprintf(line + k, sizeof line - k, "%08lx ", r.gpr[i]);
        crash_line(nullptr, "%s\n", line);
    }
}

// ---- signal texts ---------------------------------------------------------------------

const char *origin_text(int code)
{
    switch (code) {
    case 0: return "kill(), sigsend(), or raise()";
    case 128: return "The kernel";
    case -1: return "sigqueue()";
    case -2: return "POSIX timer expired";
    case -3: return "POSIX message queue state changed (since Linux 2.6.6)";
    case -4: return "AIO completed";
    case -5: return "queued SIGIO";
    case -6: return "tkill() or tgkill() (since Linux 2.4.19)";
    default: return "unknown";
    }
}

struct signal_texts {
    const char *cause;  // with "%p" when the fault address is shown
    bool with_addr;
    const char *codes[8];  // texts of the codes 1, 2, ...
};

constexpr signal_texts fpe_texts = {"SIGFPE (%p): %s\n", true,
    {"integer divide by zero", "integer overflow", "floating point divide by zero", "floating point overflow",
     "floating point underflow", "floating point inexact result", "floating point invalid operation",
     "subscript out of range"}};
constexpr signal_texts ill_texts = {"SIGILL (%p): %s\n", true,
    {"illegal opcode", "illegal operand", "illegal addressing mode", "illegal trap", "privileged opcode",
     "privileged register", "coprocessor error", "internal stack error"}};
constexpr signal_texts segv_texts = {"SIGSEGV (%p): %s\n", true,
    {"address not mapped to object", "invalid permissions for mapped object"}};
constexpr signal_texts bus_texts = {"SIGBUS (%p): %s\n", true,
    {"invalid address alignment", "non-existent physical address", "object specific hardware error"}};
constexpr signal_texts trap_texts = {"SIGTRAP: %s\n", false, {"process breakpoint", "process trace trap"}};
constexpr signal_texts poll_texts = {"SIGPOLL: %s\n", false,
    {"data input available", "output buffers available", "input message available", "i/o error",
     "high priority input available", "device disconnected"}};

[[noreturn]] void crash_signal(const signal_texts &t, siginfo_t *info, void *uctx)
{
    crash_begin();
    int code = info ? info->si_code : 0;
    const char *text = origin_text(code);
    if (code >= 1 && code <= 8 && t.codes[code - 1])
        text = t.codes[code - 1];
    // A handler called directly, without signal information, shows a null address.
    if (t.with_addr)
        crash_line(nullptr, t.cause, info ? info->si_addr : nullptr, text);
    else
        crash_line(nullptr, t.cause, text);
    print_regs(uctx);
    crash_end();
}

// ---- alternate signal stacks ----------------------------------------------------------------

// Room for the crash path: its formatting, the unwinder and the stack walk.
constexpr size_t CRASH_STACK_BYTES = 128 * 1024;

// The calling thread's own alternate stack, given back when the thread ends.
struct crash_stack {
    void *mem = nullptr;
    ~crash_stack()
    {
        if (!mem)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mem, CRASH_STACK_BYTES);
    }
};
thread_local crash_stack own_crash_stack;

}  // namespace

// ---- the library's interface ---------------------------------------------------------------

int thread_crash_stack(void)
{
    stack_t now{};
    if (sigaltstack(nullptr, &now) == 0 && !(now.ss_flags & SS_DISABLE))
        return 0;  // one is there already (ours, or the sanitizer runtime's)
    void *mem = mmap(nullptr, CRASH_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return -1;
    stack_t st{};
    st.ss_sp = mem;
    st.ss_size = CRASH_STACK_BYTES;
    if (sigaltstack(&st, nullptr) != 0) {
        munmap(mem, CRASH_STACK_BYTES);
        return -1;
    }
    own_crash_stack.mem = mem;
    return 0;
}

void block_all_but_faults(sigset_t *old)
{
    sigset_t set;
    sigfillset(&set);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        sigdelset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, old);
}

void failure(const char *kind, const char *file, int line, const char *text)
{
    crash_begin();
    crash_line(nullptr, "%s at <%s:%d>: %s\n", kind, file, line, text);
    crash_end();
}

void sigfpe(int, siginfo_t *info, void *uctx) { crash_signal(fpe_texts, info, uctx); }
void sigill(int, siginfo_t *info, void *uctx) { crash_signal(ill_texts, info, uctx); }
void sigsegv(int, siginfo_t *info, void *uctx) { crash_signal(segv_texts, info, uctx); }
void sigbus(int, siginfo_t *info, void *uctx) { crash_signal(bus_texts, info, uctx); }
void sigtrap(int, siginfo_t *info, void *uctx) { crash_signal(trap_texts, info, uctx); }
void sigpoll(int, siginfo_t *info, void *uctx) { crash_signal(poll_texts, info, uctx); }

void btrace(btrace_print_fn cb, void *ctx)
{
    btrace_walk(cb, ctx, false);
}

static int sb_print(void *ctx, const char *fmt, ...) SB_PRINTF(2, 3);
static int sb_print(void *ctx, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsbprintf(static_cast<sbuf *>(ctx), fmt, ap);
    va_end(ap);
    return n;
}

static int stream_print(void *ctx, const char *fmt, ...) SB_PRINTF(2, 3);
static int stream_print(void *ctx, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(static_cast<FILE *>(ctx), fmt, ap);
    va_end(ap);
    return n;
}

void btrace_strbuf(sbuf *sb)
{
    btrace(sb_print, sb);
}

void btrace_print(void)
{
    btrace(stream_print, stderr);
}

char *btrace_find_func(const void *addr, char *buf, size_t size)
{
    return copy_name(find_row(bt.funcs, reinterpret_cast<uintptr_t>(addr)), buf, size);
}

char *btrace_find_data(const void *addr, char *buf, size_t size)
{
    return copy_name(find_row(bt.data, reinterpret_cast<uintptr_t>(addr)), buf, size);
}

int btrace_load(const char *path, uintptr_t bias)
{
    if (load_file(path, bias))
        return 0;
    char sym[4096 + 8];
    snprintf(sym, sizeof sym, "%s.sym", path);
    return load_file(sym, bias) ? 0 : -1;
}

void btrace_init(void)
{
    if (bt.initialised)
        return;
    bt.initialised = true;
    const char *level = getenv("BTRACE_LEVEL");
    bt.limit = level ? atoi(level) : 20;
    // The unwinder loads itself on first use: do that now, not in a crash.
    void *warm[1];
    backtrace(warm, 1);

    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/%u/exe", static_cast<unsigned>(getpid()));
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return;
    path[n] = '\0';
    uintptr_t bias = 0;
    dl_iterate_phdr(main_program_bias, &bias);
    btrace_load(path, bias);
}

void btrace_fini(void)
{
    free_tables();
}

void common_startup(void)
{
    static const struct {
        int sig;
        void (*handler)(int, siginfo_t *, void *);
    } handlers[] = {
        {SIGFPE, sigfpe}, {SIGILL, sigill}, {SIGSEGV, sigsegv},
        {SIGBUS, sigbus}, {SIGTRAP, sigtrap}, {SIGPOLL, sigpoll},
    };
    for (const auto &h : handlers) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = h.handler;
        // On the alternate stack: an overflowed stack has no room for the trace.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigfillset(&sa.sa_mask);
        if (sigaction(h.sig, &sa, nullptr) != 0)
            fprintf(stderr, "Error registering signal handler: %m\n");
    }
    if (thread_crash_stack() != 0)
        fprintf(stderr, "Error setting up the crash stack: %m\n");
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // Decided now so that a crash never has to read /proc/cpuinfo.
    is_simulation();
    btrace_init();
}

void common_stop(void)
{
    btrace_fini();
}
