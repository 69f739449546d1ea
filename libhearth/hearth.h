// Platform utilities: logging, assertion stop, crash traces, growable text
// buffers, text helpers, process spawning and signal helpers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <csignal>

struct sockaddr;

#define SB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// ---- growable text buffer -------------------------------------------------

struct sbuf {
    char *buf = nullptr;  // zero-terminated once anything was appended
    int32_t len = 0;      // characters in use
    int32_t size = 0;     // bytes allocated
};

int vsbprintf(sbuf *sb, const char *fmt, va_list ap) SB_PRINTF(2, 0);
int sbprintf(sbuf *sb, const char *fmt, ...) SB_PRINTF(2, 3);
void sbensure(sbuf *sb, int n);
char *sbfill(sbuf *sb, char c, int n);
void sbfree(sbuf *sb);

// Output context: stdout, stderr or an sbuf*; null prints nothing.
int ctxprintf(void *ctx, const char *fmt, ...) SB_PRINTF(2, 3);
int ctxhextoa(void *ctx, const char *label, const uint8_t *bytes, int n);

// ---- text helpers -----------------------------------------------------------

char *sprint_spaces(char *buf, int n);
int str_split(char *text, char **tokens, int n, const char *delims);
int isempty(const char *bytes, int n);
int str_is_digit(const char *bytes, int n);
int str_is_xdigit(const char *bytes, int n);
int hex_digit(char c);  // value of a hexadecimal digit, -1 for any other character
// A whole word as a number: base 10 or 16 (a 0x prefix allowed), or 0 (a 0x
// prefix means hexadecimal, a leading 0 octal), with an optional sign.  0 and
// the value in *out; -1 with errno EINVAL when the word is empty or holds
// anything but the number (blanks too), ERANGE when the value is outside
// lo..hi.  *out is left alone on failure.
int str_to_number(const char *text, int base, int64_t lo, int64_t hi, int64_t *out);
int comma_separated(char *digits, int room);
int chomp(char *text);
int chompn(char *text, int maxlen);
int str_clean(char *bytes, int n);
int iszero(const void *bytes, int n);
int atohex_no_delim(uint8_t *out, const char *text, int *count);
int atomac_no_delim(uint8_t mac[6], const char *text);
int atohex(uint8_t *out, const char *text, int *count);
int atomac(uint8_t mac[6], const char *text);
void hexdump(sbuf *sb, const char *label, uint32_t first_offset, const void *bytes, int n);
void hexdiff(sbuf *sb, const char *label, uint32_t first_offset, const void *a, const void *b, int n);
char *sockaddr_ntoa(const struct sockaddr *sa, char *buf, size_t size, int with_port);

// ---- logging ----------------------------------------------------------------

void mlog_set_ident(const char *name);
const char *mlog_get_ident(void);
void sbmlog(int level, sbuf *collector, const char *fmt, ...) SB_PRINTF(3, 4);
void vmlog(int level, const char *fmt, va_list ap) SB_PRINTF(2, 0);
void mlog_hexdump(const char *label, const void *bytes, int n);
int mlog_btrace_cb(void *ctx, const char *fmt, ...) SB_PRINTF(2, 3);

// Hooks every program supplies.
void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap) SB_PRINTF(3, 0);
const char *get_short_version(void);

// ---- assertion stop and call stacks ----------------------------------------------

[[noreturn]] void failure(const char *kind, const char *file, int line, const char *text);

#define SB_ASSERT(expr) \
    ((expr) ? (void)0 : failure("Assertion failed", __FILE__, __LINE__, #expr))
// An assertion whose stop text is fixed apart from the expression's spelling.
#define SB_ASSERT_TEXT(expr, text) \
    ((expr) ? (void)0 : failure("Assertion failed", __FILE__, __LINE__, text))
// An assertion whose stop text is the failing condition itself ("!data").
#define SB_STOP_IF(cond) \
    ((cond) ? failure("Assertion failed", __FILE__, __LINE__, #cond) : (void)0)
#define SB_BUG(cond) \
    ((cond) ? failure("BUG", __FILE__, __LINE__, #cond) : (void)0)
// Stops whose source name is part of a module's contract ("registers",
// "chassis-assert") name it in place of the file.
#define SB_ASSERT_SRC(src, expr) \
    ((expr) ? (void)0 : failure("Assertion failed", src, __LINE__, #expr))
#define SB_BUG_SRC(src, cond) \
    ((cond) ? failure("BUG", src, __LINE__, #cond) : (void)0)
#define SB_ASSERT_SRC_TEXT(src, expr, text) \
    ((expr) ? (void)0 : failure("Assertion failed", src, __LINE__, text))

typedef int (*btrace_print_fn)(void *ctx, const char *fmt, ...);

void btrace(btrace_print_fn cb, void *ctx);
void btrace_strbuf(sbuf *sb);
void btrace_print(void);
char *btrace_find_func(const void *addr, char *buf, size_t size);
char *btrace_find_data(const void *addr, char *buf, size_t size);
void btrace_init(void);
// Loads the tables from a program file (or, when that has no symbol table,
// from the same path plus ".sym"), its addresses moved by the load bias;
// replaces the tables loaded before.  0, or -1 when neither file serves.
int btrace_load(const char *path, uintptr_t bias);
void btrace_fini(void);
void common_startup(void);
void common_stop(void);

// Fatal-signal handlers (SA_SIGINFO shape).
void sigfpe(int sig, siginfo_t *info, void *uctx);
void sigill(int sig, siginfo_t *info, void *uctx);
void sigsegv(int sig, siginfo_t *info, void *uctx);
void sigbus(int sig, siginfo_t *info, void *uctx);
void sigtrap(int sig, siginfo_t *info, void *uctx);
void sigpoll(int sig, siginfo_t *info, void *uctx);

// Gives the calling thread an alternate signal stack, on which the fatal
// signal handlers run so that a stack overflow still leaves a trace; it is
// freed when the thread ends.  A thread that has one keeps it.  0, or -1
// when none could be set up.  Every thread a library starts calls it first.
int thread_crash_stack(void);
// Blocks in the calling thread every signal except the synchronous faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP), which must reach the crash
// handlers on the thread that faults; the previous mask goes to `old`.
void block_all_but_faults(sigset_t *old);

// ---- process spawning and signals ----------------------------------------------

#define SPAWN_WAIT 0
#define SPAWN_DETACH 1
#define SPAWN_QUIET 2
#define SPAWN_LOG 3
#define SPAWN_MAX_ARGS 8

extern int execute_flag;

int spawn(int mode, const char *path, ...);
int spawn_fd(int mode, int fd, const char *path, ...);
int spawn_fd_argvc(int mode, int fd, const char *path, const char *const *argv, int argc);
void set_signal(int sig, void (*handler)(int));
void thread_handles_no_signals(void);
void killpg_except_me(void);
[[noreturn]] void exit_all(void);
