// rigsh, the diagnostic shell: the command registry, the line reader and its
// scripts, the program's own command table, the entry points of the command
// groups, and the helpers every group shares (pauses, the stop flag, bounded
// hardware waits).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- commands and the registry ------------------------------------------------------

// A command: handler(argc, argv), argv[0] the command word.  0 is the normal
// answer, 1 ends the interactive shell, anything else (-1 for a usage error)
// is ignored.
typedef int (*rigsh_handler)(int argc, char **argv);

// What a ctx handler gets: out and err are stdout, stderr or an sbuf *, written
// through ctxprintf.
struct rigsh_ctx {
    char **argv;
    int argc;
    int reserved1;  // always 0
    int reserved2;  // always 0
    void *out;
    void *err;
};
typedef int (*rigsh_ctx_handler)(rigsh_ctx *ctx);

// One row of a group's constant command table; the table must live as long
// as the process (the registry keeps the name pointer, not a copy).
// args declares the command's words (see rigsh_args_check); the shell
// refuses a line that does not fit before the handler runs.
struct rigsh_cmd {
    const char *name;
    rigsh_handler handler;
    const char *args = nullptr;
};
struct ctx_rigsh_cmd {
    const char *name;
    rigsh_ctx_handler handler;
};

// Appends the rows and sorts the whole registry by name (strcmp).  Running
// out of memory ends the program with status 1.
void rigsh_register(const rigsh_cmd *rows, int n);
void ctx_rigsh_register(const ctx_rigsh_cmd *rows, int n);

// Runs one command: the handler's answer; 0 when no command was found (an
// unknown one-word command naming a readable file runs it as a script).
int rigsh_parse(int argc, char **argv);
// The same with the argument vector of ctx, messages through ctxprintf.
int ctx_rigsh_parse(rigsh_ctx *ctx);

// The registry as it stands, sorted (for help and completion).
int rigsh_count(void);
const char *rigsh_name(int index);
// The index of the first row named name, or -1; the argv handler of a row
// (null for a ctx row or an index out of range).
int rigsh_find(const char *name);
rigsh_handler rigsh_handler_at(int index);
// The declaration of a row (null when it declares none or index is out of range).
const char *rigsh_args_at(int index);

// ---- declared arguments ----------------------------------------------------------------
//
// A declaration lists a command's forms, split by " | "; each form its
// words, split by blanks, a word inside [ ] (and all after it) optional:
//   word        that word; "a,b" either; "a*" any word starting with a;
//               "all+" any start of all ("a", "al"), in any case
//   <name>      any word (a file name, text the body reads)
//   <name:SHAPE> a number: SHAPE is x (hexadecimal, its range too), d
//               (decimal), h (decimal, or hexadecimal after 0x) or n (any
//               base: 0x hexadecimal, a leading 0 octal), then lo-hi, then
//               optionally @bound: a bound of the device present, or
//               @room=N,K (at most N less the value of word K, a window's room)
//               or @block=N,K (what stays in the N-byte block of word K)
//   <name:Llo-hi[.plo-phi]> a cross-connect location 1.slot[.port], each
//               part decimal (octal after a leading 0)
//   a trailing "..." lets the last word repeat.
// The shell reads every word against the declaration before the handler
// runs: 0, or -1 after printing the word as typed, the range it missed and
// the usage.
int rigsh_args_check(const char *decl, int argc, char **argv);
// Whether a declaration reads as one (names, optional words last, ranges,
// bounds some group registered): 0, or -1 with the fault in why.
int rigsh_args_valid(const char *decl, char *why, size_t room);

// A bound of the device present: narrows *lo..*hi for the word after the
// values vals[0..n) of the words before it (a keyword's value is the index
// of its alternative), what naming the device ("sectors
// of the flash in slot 3"); 0, or -1 with why there is no answer in what.
struct rigsh_bound_row {
    const char *name;
    int (*bound)(const int64_t *vals, int n, int64_t *lo, int64_t *hi, char *what, size_t room);
};
void rigsh_add_bounds(const rigsh_bound_row *rows, int n);

// Test seam: when set, every rigsh_register call hands it its row count.
extern void (*rigsh_register_trace)(int n);

// ---- lines, scripts and the interactive shell ----------------------------------------

constexpr int RIGSH_MAX_WORDS = 300;
constexpr int RIGSH_PROMPT_SIZE = 20;
constexpr int RIGSH_SCRIPT_DEPTH_MAX = 16;

// Splits line in place into at most max words (quotes and backslashes kept
// in the words); words[count] is null.  words has room for max + 1.
int rigsh_split(char *line, char **words, int max);

// Expands history references, splits and runs one line; interactive lines
// enter the history.
void rigsh_handle_line(const char *line, int interactive);
// Runs a script file line by line, each echoed behind the prompt.
void rigsh_script(const char *path);
// Sets the prompt to "<name>> " from the next line on.
void rigsh_prompt(const char *name);
const char *rigsh_prompt_text(void);

// Starts the interactive shell on the terminal (readline callback mode).
void rigsh_init(void);
// Hands readline one waiting character of standard input.
void rigsh_read_char(void);
// Non-zero once the shell is to end.
int rigsh_exit_please(void);
// Stops the line reader and empties the registry.
void rigsh_fini(void);
// A complete loop on standard input for hosts without their own.
void rigsh_main(void);

// readline's hooks, exported for the tests.
void rigsh_line_callback(char *line);
char **rigsh_complete(const char *text, int start, int end);
char *rigsh_complete_next(const char *text, int state);

// ---- the program's command table and the groups --------------------------------------

// The physical memory window of peek and poke (null when none is mapped).
extern uint8_t *peek_window;
extern uint32_t peek_window_len;

extern const rigsh_cmd rigsh_main_cmds[];
extern const int rigsh_main_cmds_count;

// Registers the main table, then every group in the order the shell lists them.
void rigsh_register_all(void);

void rigsh_add_fpga_cmds(void);
void rigsh_add_stats_cmds(void);
void rigsh_add_ibridge_cmds(void);
void rigsh_add_altera_cmds(void);
void rigsh_add_s3an_cmds(void);
void rigsh_add_zyk_cmds(void);
void rigsh_add_gqz_cmds(void);
void rigsh_add_t1e1qz_cmds(void);
void rigsh_add_sw_cmds(void);
void rigsh_add_xfl_cmds(void);
void rigsh_add_qcx_xfl_cmds(void);
void rigsh_add_ngb_cmds(void);
void rigsh_add_smarti2c_cmds(void);
void rigsh_add_vbq_cmds(void);
void rigsh_add_qcx_10g_mr(void);
void rigsh_add_osa_cmds(void);
void rigsh_add_i2c_cmds(void);
void rigsh_add_sbt_cmds(void);
void rigsh_add_hjx_cmds(void);
void rigsh_add_lpv_cmds(void);
void rigsh_add_lpw_cmds(void);
void rigsh_add_voa_cmds(void);
void rigsh_add_fjw_cmds(void);

// ---- shared helpers of the commands ---------------------------------------------------

// Commands that run until the operator stops them: begin installs a SIGINT
// handler that only raises the flag (the previous one is kept), stopped
// answers the flag, end puts the previous handler back.  Every command
// starts with the flag clear (rigsh_stop_clear): a stop is the running
// command's alone, never the next one's.
void rigsh_stop_begin(void);
int rigsh_stopped(void);
void rigsh_stop_end(void);
void rigsh_stop_clear(void);

// A number the operator typed for one argument, read by str_to_number: the
// whole word in base (0: a 0x prefix hexadecimal, a leading 0 octal), within
// lo..hi, so a word that is no number or does not fit the argument never
// becomes a value.  0 and the value in *out; -1 with *out left alone.
int rigsh_number(const char *word, int base, uint32_t lo, uint32_t hi, uint32_t *out);
// The largest device id: an I2C address has 7 bits, a larger id would reach
// another device.
constexpr uint32_t RIGSH_DEVID_MAX = 0x7F;

// A hardware wait with limits: asks ready(ctx) until it answers non-zero,
// pausing pause_us between asks, and gives up after limit_ms on the clock
// seam, after max_reads asks (0: no such limit, for polls whose pause is 0
// and whose clock may not move), or once stopped.  Giving up prints
// "<who>: no answer from device 0x<dev> after <limit_ms> ms, giving up".
// Answers ready's non-zero answer, or -1 after giving up.
int rigsh_wait(const char *who, uint32_t dev, int limit_ms, int max_reads, unsigned pause_us,
               int (*ready)(void *ctx), void *ctx);
