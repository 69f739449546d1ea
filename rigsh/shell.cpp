// The shell core: one registry of every command, sorted by name; the line
// reader on readline's callback interface (so that the owner's loop can wait
// on standard input and other descriptors at once); scripts, completion,
// history and the built-in commands.  Words are split in split.cpp.
//
// Where readline is not built (the cross build), lines run without history
// and the interactive entry points do nothing.
#include "rigsh/rigsh.h"

#include "libhearth/hearth.h"
#include "libhearth/timing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef RIGSH_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace {

constexpr int RIGSH_HISTORY_MAX = 100;

// A registry row: rows of rigsh_register have only the argv handler, rows
// of ctx_rigsh_register only the ctx handler.
struct rigsh_entry {
    const char *name;  // the group table's own pointer
    rigsh_handler handler;
    rigsh_ctx_handler ctx_handler;
    const char *args;  // the row's declared words, or null
};

rigsh_entry *registry;
int registry_count;

volatile sig_atomic_t exit_flag;
char prompt_buf[RIGSH_PROMPT_SIZE] = "> ";
int script_depth;

int rigsh_entry_cmp(const void *a, const void *b)
{
    return strcmp(static_cast<const rigsh_entry *>(a)->name, static_cast<const rigsh_entry *>(b)->name);
}

// Room for n more rows, or the program ends: a shell without its commands
// is of no use.
void rigsh_grow(int n, const char *who)
{
    size_t rows = static_cast<size_t>(registry_count) + static_cast<size_t>(n);
    void *grown = nullptr;
    errno = ENOMEM;
    if (rows <= SIZE_MAX / sizeof(rigsh_entry))
        grown = realloc(registry, rows * sizeof(rigsh_entry));
    if (!grown) {
        perror(who);
        exit(1);
    }
    registry = static_cast<rigsh_entry *>(grown);
}

void rigsh_sort(void)
{
    if (registry_count > 1)
        qsort(registry, static_cast<size_t>(registry_count), sizeof(rigsh_entry), rigsh_entry_cmp);
}

// One handler per built-in name, as every group row has its own: a row is
// told by its handler alone.
int rigsh_q_cmd(int, char **)
{
    return 1;
}

int rigsh_quit_cmd(int, char **)
{
    return 1;
}

int rigsh_exit_cmd(int, char **)
{
    return 1;
}

void rigsh_list_names(void)
{
    for (int i = 0; i < registry_count; i++)
        printf("%s\n", registry[i].name);
}

int rigsh_help_cmd(int, char **)
{
    rigsh_list_names();
    return 0;
}

int rigsh_question_cmd(int, char **)
{
    rigsh_list_names();
    return 0;
}

int rigsh_history_cmd(int, char **)
{
#ifdef RIGSH_READLINE
    for (int i = 0; i < history_length; i++) {
        HIST_ENTRY *h = history_get(history_base + i);
        if (h)
            printf("%d: %s\n", history_base + i, h->line);
    }
#endif
    return 0;
}

const rigsh_cmd rigsh_builtin_cmds[] = {
    {"q", rigsh_q_cmd},
    {"quit", rigsh_quit_cmd},
    {"exit", rigsh_exit_cmd},
    {"help", rigsh_help_cmd},
    {"?", rigsh_question_cmd},
    {"history", rigsh_history_cmd},
};

int rigsh_script_line(char *line, void *)
{
    printf("%s%s\n", prompt_buf, line);
    rigsh_handle_line(line, 0);
    return 0;
}

void rigsh_hup(int)
{
    if (exit_flag)
        _exit(0);
    exit_flag = 1;
}

// Completion cursor: the next registry row to look at, and the text's length.
int complete_cursor;
size_t complete_len;

#ifdef RIGSH_READLINE
// Stands in for readline's file-name completion: nothing but command names
// is ever offered.
char *rigsh_no_match(const char *, int)
{
    return nullptr;
}

// The most recent history entry equals line.
bool rigsh_repeats_last(const char *line)
{
    HIST_ENTRY *last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
    return last && strcmp(last->line, line) == 0;
}
#endif

}  // namespace

// ---- the registry ---------------------------------------------------------------

void (*rigsh_register_trace)(int n);

void rigsh_register(const rigsh_cmd *rows, int n)
{
    if (rigsh_register_trace)
        rigsh_register_trace(n);
    if (rows && n > 0) {
        rigsh_grow(n, "rigsh_register");
        for (int i = 0; i < n; i++)
            registry[registry_count++] = {rows[i].name, rows[i].handler, nullptr, rows[i].args};
    }
    rigsh_sort();
}

void ctx_rigsh_register(const ctx_rigsh_cmd *rows, int n)
{
    if (rows && n > 0) {
        rigsh_grow(n, "ctx_rigsh_register");
        for (int i = 0; i < n; i++)
            registry[registry_count++] = {rows[i].name, nullptr, rows[i].handler, nullptr};
    }
    rigsh_sort();
}

int rigsh_count(void)
{
    return registry_count;
}

const char *rigsh_name(int index)
{
    return index >= 0 && index < registry_count ? registry[index].name : nullptr;
}

int rigsh_find(const char *name)
{
    for (int i = 0; name && i < registry_count; i++)
        if (strcmp(registry[i].name, name) == 0)
            return i;
    return -1;
}

rigsh_handler rigsh_handler_at(int index)
{
    return index >= 0 && index < registry_count ? registry[index].handler : nullptr;
}

const char *rigsh_args_at(int index)
{
    return index >= 0 && index < registry_count ? registry[index].args : nullptr;
}

// Runs the command of argv[0] with either kind of handler; false when no
// row answers.  The ctx handler's streams are the caller's.
static bool rigsh_dispatch(int argc, char **argv, void *out, void *err, int *result)
{
    for (int i = 0; i < registry_count; i++) {
        if (strcmp(registry[i].name, argv[0]) != 0)
            continue;
        rigsh_stop_clear();
        if (registry[i].args && rigsh_args_check(registry[i].args, argc, argv) != 0) {
            *result = -1;
            return true;
        }
        if (registry[i].handler) {
            *result = registry[i].handler(argc, argv);
            return true;
        }
        if (registry[i].ctx_handler) {
            rigsh_ctx ctx = {argv, argc, 0, 0, out, err};
            *result = registry[i].ctx_handler(&ctx);
            return true;
        }
    }
    return false;
}

int rigsh_parse(int argc, char **argv)
{
    if (argc < 1 || !argv || !argv[0])
        return 0;
    int result = 0;
    if (rigsh_dispatch(argc, argv, stdout, stderr, &result))
        return result;
    if (argc == 1 && access(argv[0], R_OK) == 0) {
        printf("execute script %s\n", argv[0]);
        rigsh_script(argv[0]);
        return 0;
    }
    printf("unknown command %s\n", argv[0]);
    return 0;
}

int ctx_rigsh_parse(rigsh_ctx *ctx)
{
    if (!ctx || ctx->argc < 1 || !ctx->argv || !ctx->argv[0])
        return 0;
    int result = 0;
    if (rigsh_dispatch(ctx->argc, ctx->argv, ctx->out, ctx->err, &result))
        return result;
    if (ctx->argc == 1 && access(ctx->argv[0], R_OK) == 0) {
        ctxprintf(ctx->out, "execute script %s\n", ctx->argv[0]);
        rigsh_script(ctx->argv[0]);
        return 0;
    }
    ctxprintf(ctx->err, "unknown command %s\n", ctx->argv[0]);
    return 0;
}

// ---- lines --------------------------------------------------------------------

void rigsh_handle_line(const char *line, int interactive)
{
    char *text = strdup(line);
    if (!text)
        return;
    bool dropped = false;
#ifdef RIGSH_READLINE
    char *expansion = nullptr;
    int expanded = history_expand(text, &expansion);
    if (expanded > 0) {
        fprintf(stderr, "%s\n", expansion);
        free(text);
        text = expansion;
    } else {
        free(expansion);
    }
    // An error, or an expansion only to be shown (":p"), runs nothing.
    dropped = expanded < 0 || expanded == 2;
#endif
    if (!dropped) {
        chomp(text);
#ifdef RIGSH_READLINE
        if (interactive && *text && !rigsh_repeats_last(text))
            add_history(text);
#else
        (void)interactive;
#endif
        char *words[RIGSH_MAX_WORDS + 1];
        int count = rigsh_split(text, words, RIGSH_MAX_WORDS);
        if (count > 0 && rigsh_parse(count, words) == 1)
            exit_flag = 1;
    }
#ifdef RIGSH_READLINE
    rl_set_prompt(prompt_buf);
#endif
    free(text);
}

void rigsh_prompt(const char *name)
{
    snprintf(prompt_buf, sizeof prompt_buf, "%s> ", name);
}

const char *rigsh_prompt_text(void)
{
    return prompt_buf;
}

void rigsh_script(const char *path)
{
    if (script_depth >= RIGSH_SCRIPT_DEPTH_MAX) {
        printf("script nesting too deep, not running %s\n", path);
        return;
    }
    // Not blocking on a FIFO, and only a regular file can be mapped.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror("open");
        return;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        perror("open");
        close(fd);
        return;
    }
    script_depth++;
    mmap_parse_file(fd, rigsh_script_line, nullptr);
    script_depth--;
    close(fd);
}

// ---- the interactive shell ----------------------------------------------------

int rigsh_exit_please(void)
{
    return exit_flag;
}

void rigsh_line_callback(char *line)
{
    if (!line) {
        printf("\n");
        exit_flag = 1;
    } else {
        rigsh_handle_line(line, 1);
        free(line);
    }
#ifdef RIGSH_READLINE
    // Removed now, readline shows no prompt after the last line.
    if (exit_flag)
        rl_callback_handler_remove();
#endif
}

// The generator needs only the registry: the cross build completes too,
// though it has no line reader to offer the names.
char *rigsh_complete_next(const char *text, int state)
{
    if (state == 0) {
        complete_cursor = 0;
        complete_len = strlen(text);
    }
    while (complete_cursor < registry_count) {
        const char *name = registry[complete_cursor++].name;
        if (strncmp(name, text, complete_len) == 0)
            return strdup(name);
    }
    return nullptr;
}

#ifdef RIGSH_READLINE

char **rigsh_complete(const char *text, int start, int)
{
    if (start != 0)
        return nullptr;
    return rl_completion_matches(text, rigsh_complete_next);
}

void rigsh_init(void)
{
    rigsh_register(rigsh_builtin_cmds, static_cast<int>(sizeof rigsh_builtin_cmds / sizeof rigsh_builtin_cmds[0]));
    rl_readline_name = "rigsh";
    rl_attempted_completion_function = rigsh_complete;
    rl_completion_entry_function = rigsh_no_match;
    rl_callback_handler_install(prompt_buf, rigsh_line_callback);
    using_history();
    stifle_history(RIGSH_HISTORY_MAX);
}

void rigsh_read_char(void)
{
    rl_callback_read_char();
}

void rigsh_fini(void)
{
    rl_callback_handler_remove();
    free(registry);
    registry = nullptr;
    registry_count = 0;
}

#else  // no readline: the registry alone

char **rigsh_complete(const char *, int, int)
{
    return nullptr;
}

void rigsh_init(void)
{
    rigsh_register(rigsh_builtin_cmds, static_cast<int>(sizeof rigsh_builtin_cmds / sizeof rigsh_builtin_cmds[0]));
}

void rigsh_read_char(void)
{
    exit_flag = 1;
}

void rigsh_fini(void)
{
    free(registry);
    registry = nullptr;
    registry_count = 0;
}

#endif

void rigsh_main(void)
{
    set_signal(SIGHUP, rigsh_hup);
    while (!exit_flag) {
        pollfd in = {STDIN_FILENO, POLLIN, 0};
        int n = poll(&in, 1, -1);
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && (in.revents & POLLNVAL))
            break;
        if (n > 0)
            rigsh_read_char();
    }
}
