// callcmd's command line and its access to one object: options in the
// order given (later ones win, the immediate ones act at once and end the
// program), then a stress run or one read or write.  A read or write that
// sbtd refuses ends with status 1 and sbtd's reason on standard error.
#include "tools/callcmd/callcmd.h"

#include "libtoolrpc/toolrpc.h"
#include "libhearth/env.h"
#include "libtagtree/mib_octet.h"
#include "libwirecall/client.h"
#include "sbtd/csl/sys_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The double colon after S is the GNU getopt form for an optional argument: optarg is null unless
// the count is attached, as in -S10. A letter added here needs its case in parse_options.
constexpr const char OPTIONS[] = "o:i:v:T:ndr:w:W:S::c:qQmMeE:";
constexpr int STRESS_DEFAULT_LOOPS = 100;
// Must differ from 0, which stands for no table stress run in opt.loops, so that wirecmd_main
// still starts the run.
constexpr int STRESS_FOREVER = -1;
constexpr int WRITEQ_BLOCK_MS = 1000;

// callcmd_usage puts these out one by one with fputs, so a percent sign needs no escape but each
// entry must bring its own newline. The -c entry is two adjacent literals that the compiler joins
// into one.
constexpr const char *const USAGE[] = {
    "Usage:\n",
    "\twirecmd -o <object> -i <index> [-n] [-T type] [-r op]\n",
    "\twirecmd -o <object> -i <index> [-n] [-T type] [-v value] [-w op ]\n",
    "\twirecmd -o <object> [-n] [-T type] [-v value] [-w op ]\n",
    "\twirecmd -S[#|forever] [-c nthreads] [-n]\n",
    "\twirecmd <-q|-Q|-m>\n",
    "  -o object  : Object Name\n",
    "  -i index   : Index\n",
    "  -v value   : Value\n",
    "  -n         : don't fork (default in simulation)\n",
    "  -d         : do fork (default otherwise) \n",
    "  -T type    : [int|string|addr] (default: int)\n",
    "  -r op      : read [default|oper|admin]\n",
    "  -w op      : write [default|check|supported|commit]\n",
    "  -W op      : continuous write [default|check|supported|commit] (each line until EOF)\n",
    "  -S[#|forever] : Run a stress test (default loops: 100)\n",
    "  -c num     : When running a stress test, create num threads (or for -E, send num messages per tx "
    "thread) (default: no threads)\n",
    "  -E nrx:ntx : Stress test the event system with nrx readers and ntx writers.\n",
    "  -q         : print WriteQ depth\n",
    "  -Q         : server.blockOnWriteQ till WriteQ empty\n",
    "  -m         : server.mallinfo - display malloc stats\n",
    "  -M         : server.mallocTrim - release free malloc memory to OS\n",
    "  -e         : system.getEventQueueInfo - get event queue info\n",
    "example:\n",
    "\twirecmd -o tqsTorvPortName -i 1.1.1 -r admin -T string -n\n",
};

struct word_code {
    const char *word;
    int code;
};

// The code paths test for string and for addr and treat the rest as a plain integer, so a new type
// here also needs its branches in integer_value, write_value and read_value.
constexpr word_code TYPES[] = {
    {"int", CALLCMD_TYPE_INT},
    {"string", CALLCMD_TYPE_STRING},
    {"addr", CALLCMD_TYPE_ADDR},
};
constexpr word_code READ_OPS[] = {
    {"default", GET_OP_DEFAULT},
    {"oper", GET_OP_OPER},
    {"admin", GET_OP_ADMIN},
};
// The word "default" asks for SET_OP_RESTORE_DEFAULT; it is not what a missing -w means, which is
// commit.
constexpr word_code WRITE_OPS[] = {
    {"default", SET_OP_RESTORE_DEFAULT},
    {"check", SET_OP_CHECK},
    {"supported", SET_OP_SUPPORTED},
    {"commit", SET_OP_COMMIT},
};

struct callcmd_options {
    char *object = nullptr;  // own copies
    char *index = nullptr;
    char *value = nullptr;
    int type = CALLCMD_TYPE_INT;
    // A write unless -r clears it: naming an object alone, with neither -r nor -v, commits the
    // integer 1 to it.
    int write = 1;
    int continuous = 0;
    int write_op = SET_OP_COMMIT;
    int read_op = GET_OP_ADMIN;
    // The initial value here does not last: wirecmd_main sets it from is_simulation() before the
    // options are parsed.
    int fork = 0;
    int loops = 0;  // -S: 0 none, STRESS_FOREVER endless
    int count = 0;  // -c
    int nrx = 0, ntx = 0;
    bool stress_given = false;  // -S or -E came already
    location loc = {};
    uint32_t tag = 0;
};

// Filled by parse_options and then completed by object_access, which must set loc and tag before
// write_value, write_text or read_value run, since those take them from here.
callcmd_options opt;

// The match is exact and case-sensitive. The result points into the static table, or is null for
// an unknown word, which callers must turn into a usage error before reading the code.
template <size_t N>
const word_code *find_word(const word_code (&table)[N], const char *word)
{
    for (const word_code &w : table)
        if (!strcmp(w.word, word))
            return &w;
    return nullptr;
}

// The old copy is released first, so a repeated option replaces the earlier one without a leak.
// For that reason text must not point into the old *field.
void replace_text(char **field, const char *text)
{
    free(*field);
    *field = strdup(text);
    if (!*field)
        callcmd_die("strdup");
}

// A 32-bit signed decimal, strictly.
bool parse_int(const char *text, int *out)
{
    uint32_t v = 0;
    // The number comes back unsigned and is turned into its signed form below, so 0xffffffff
    // becomes -1. On failure *out is left alone.
    if (buf_to_long(text, &v, 1) != 0)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// The leading digit keeps a following option from being taken as the count: in "-S -n" the "-n"
// stays for getopt, while in "-S 10" the 10 is taken.
bool is_loop_count(const char *word)
{
    int n;
    return !strcmp(word, "forever") || (word[0] >= '0' && word[0] <= '9' && parse_int(word, &n));
}

int parse_loops(const char *text)
{
    if (!text)
        return STRESS_DEFAULT_LOOPS;
    if (!strcmp(text, "forever"))
        return STRESS_FOREVER;
    int n = 0;
    // callcmd_usage does not return, so n is only handed back once it has been parsed.
    if (!parse_int(text, &n))
        callcmd_usage("Unable to parse loops '%s'!", text);
    return n;
}

// The value to send for an integer or address object; false when the
// text is neither.
bool integer_value(const char *text, int32_t *out)
{
    // A null text means that no -v was given and is not an error: an address then becomes 0 and an
    // integer 1. object_access calls this just to check the value, write_value to get the number
    // it sends.
    uint32_t v = 0;
    if (opt.type == CALLCMD_TYPE_ADDR) {
        if (text && buf_to_inet(text, &v) != 0)
            return false;
        *out = text ? static_cast<int32_t>(v) : 0;
        return true;
    }
    if (text && buf_to_long(text, &v, 1) != 0)
        return false;
    *out = text ? static_cast<int32_t>(v) : 1;
    return true;
}

// Shows why sbtd refused, on standard error.
void report_refusal(const char *what, int result, const char *reason)
{
    // The location text is printed with LOC_TEXT_SIZE as its upper bound. A null or empty reason
    // drops the colon too, so the line then ends after the result code.
    fprintf(stderr, "%s: sbtd refused the %s of %s at %.*s (%d)%s%s\n", mlog_get_ident(), what, opt.object,
            LOC_TEXT_SIZE, opt.loc.text, result, reason && *reason ? ": " : "", reason ? reason : "");
}

// A text for the object: an octet-string object takes the text's bytes,
// as the store takes no text for it.
int write_text(const char *text, int op)
{
    const uint32_t len = static_cast<uint32_t>(strlen(text));
    // An object without a tree entry takes the plain string call as well, so oe is not read when
    // null.
    const oid_entry *oe = oidtree_csl(opt.tag);
    if (!oe || oe->leaf.type != TYPE_OctetString)
        return rpcSetString_verbose(&opt.loc, opt.tag, text, static_cast<int>(len), op, nullptr);
    // The imported array belongs to this function and has to outlive the call that sends it, so it
    // is freed only after the result is in.
    MIB_Array *bytes = MIB_Array_import(reinterpret_cast<const uint8_t *>(text), len);
    const int result = rpcSetOctetString_verbose(&opt.loc, opt.tag, bytes, op, nullptr);
    free(bytes);
    return result;
}

// One write of `text` (an own value for this call, or opt.value).
int write_value(const char *text, int print)
{
    // Reset before every write, so that under -W the reason of an earlier refused line is not
    // shown for this one.
    SysLastSetFailureSet(nullptr);
    int result;
    if (opt.type == CALLCMD_TYPE_STRING) {
        const char *s = text ? text : "";
        // A commit goes out in two steps, check and then commit. If the check is refused, the
        // commit is not sent and the check's result is the one reported; other operations are sent
        // once.
        if (opt.write_op == SET_OP_COMMIT) {
            result = write_text(s, SET_OP_CHECK);
            if (result == 0)
                result = write_text(s, SET_OP_COMMIT);
        } else {
            result = write_text(s, opt.write_op);
        }
    } else {
        int32_t v = 0;
        if (!integer_value(text, &v)) {
            // Text is not null here, because integer_value accepts null. A single write was
            // already checked in object_access, so this serves the lines of -W.
            fprintf(stderr, "%s: '%s' is not %s\n", mlog_get_ident(), text,
                    opt.type == CALLCMD_TYPE_ADDR ? "an address" : "a number");
            return -1;
        }
        // The same check-then-commit pair as for text, with the one converted value used for both.
        if (opt.write_op == SET_OP_COMMIT) {
            result = rpcSetInteger_verbose(&opt.loc, opt.tag, v, SET_OP_CHECK, nullptr);
            if (result == 0)
                result = rpcSetInteger_verbose(&opt.loc, opt.tag, v, SET_OP_COMMIT, nullptr);
        } else {
            result = rpcSetInteger_verbose(&opt.loc, opt.tag, v, opt.write_op, nullptr);
        }
    }
    // Off for -W, which would otherwise print a line for each input line; refusals are still
    // reported on standard error.
    if (print)
        printf("%s\n", result == 0 ? "Ok" : "Error");
    if (result != 0)
        report_refusal("write", result, SysLastSetFailureGet());
    return result;
}

int read_value(void)
{
    if (opt.type == CALLCMD_TYPE_STRING) {
        char *text = nullptr;
        int result = rpcGetString(&opt.loc, opt.tag, &text, opt.read_op);
        if (result == 0) {
            printf("Got <%s>\n", text);
            // The string handed back by a successful read is the caller's to free.
            free(text);
            return 0;
        }
        printf("Permission denied\n");
        report_refusal("read", result, callcmd_last_error());
        return 1;
    }
    // Objects read with -T addr come this way too and are shown as a signed number.
    int32_t value = 0;
    int result = rpcGetInteger(&opt.loc, opt.tag, &value, opt.read_op);
    if (result == 0) {
        printf("Got <%d>\n", static_cast<int>(value));
        return 0;
    }
    printf("Permission denied\n");
    report_refusal("read", result, callcmd_last_error());
    return 1;
}

// -W: every line that is not empty once its trailing white space is cut.
int write_lines(void)
{
    // Stays 1 once a line has failed, while the lines after it are still sent; the exit status
    // thus tells whether at least one failed.
    int failed = 0;
    char *line = nullptr;
    size_t room = 0;
    ssize_t n;
    while ((n = getline(&line, &room, stdin)) >= 0) {
        // getline's count leaves out the terminating null, and the one added here includes it: "5"
        // with its newline gives n = 2 and a size of 3.
        if (chompn(line, static_cast<int>(n) + 1) == 0)
            continue;
        failed |= write_value(line, 0) != 0;
    }
    // getline allocates the buffer and enlarges it as needed across the loop, so one free at the
    // end is enough.
    free(line);
    return failed;
}

// All usage checks come before daemon(), so a bad command line ends with status 1 in the process
// the user started, before a value is sent.
int object_access(void)
{
    // The location for an object outside tables; locparse replaces it when the object belongs to a
    // table and an index was given.
    opt.loc = system_location;
    if (!opt.object) {
        if (opt.index)
            callcmd_usage("Index but no object?");
        callcmd_usage("Need some arguments!");
    }
    opt.tag = find_csl_from_name(opt.object);
    if (!opt.tag)
        callcmd_usage("Unknown object '%s'!", opt.object);
    const oid_entry *oe = oidtree_csl(opt.tag);
    if (!oe)
        callcmd_usage("No oid tree entry for object?");
    // Zero means that the object is not in a table. An index is then refused, just as a missing
    // one is refused for a table object.
    uint32_t table = oid_row_table(oe);
    if (!opt.index) {
        if (table)
            callcmd_usage("Table requires an index!");
    } else if (!table) {
        callcmd_usage("Table does not require index!");
    } else if (locparse(&opt.loc, table, opt.index) < 0) {
        callcmd_usage("Unable to parse index '%s'!", opt.index);
    }
    // A value that is neither a number nor an address would go out as 0 or
    // as an all-ones address: refuse it before anything is sent.
    int32_t v;
    // Under -W the value of -v is not used, so it is not checked here; each input line is checked
    // when it is written. The converted v is dropped, since write_value converts the text again.
    if (opt.write && !opt.continuous && opt.type != CALLCMD_TYPE_STRING && !integer_value(opt.value, &v))
        callcmd_usage("Unable to parse value '%s'!", opt.value);
    free(opt.index);
    opt.index = nullptr;
    umask(0);
    // The second argument leaves standard input, output and error open, so the detached child can
    // still print its result. continuous is tested again because a -d after -W sets fork once
    // more.
    if (opt.fork && !opt.continuous && daemon(0, 1) != 0)
        callcmd_die("daemon");
    int status;
    if (opt.continuous)
        status = write_lines();
    else if (opt.write)
        status = write_value(opt.value, 1) != 0;
    else
        status = read_value();
    // Not earlier, because report_refusal prints the object's name and write_value reads the
    // value.
    free(opt.object);
    free(opt.value);
    opt.object = opt.value = nullptr;
    return status;
}

// A fault of -M or -e: the connection fault by the layer's rule, any other
// reported here.
int immediate_fault(xmlrpc_env *env, const char *func, int line)
{
    // func and line come from the caller, so the report names the place of the failed call and not
    // this helper.
    if (env->fault_code == XMLRPC_FAULT_NETWORK)
        rpc_fault_check(env, "callcmd", func, line);
    printf("RPC failed: %s\n", env->fault_string ? env->fault_string : "");
    return 1;
}

int malloc_info(void)
{
    char *text = nullptr, *fault = nullptr;
    size_t len = 0;
    // Both strings are handed over to this function: the text on success, the fault, which may be
    // null, on failure.
    if (rpc_server_mallinfo(&text, &len, &fault) != 0) {
        printf("RPC failed: %s\n", fault ? fault : "");
        free(fault);
        return 1;
    }
    printf("%s\n", text);
    free(text);
    return 0;
}

int malloc_trim(void)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, HOST, "server.mallocTrim", "()");
    int ret = 0;
    // Parsing can itself raise a fault when the reply has another type, so the fault is looked at
    // again below and not only after the call.
    if (!env.fault_occurred)
        xmlrpc_parse_value(&env, r, "i", &ret);
    if (r)
        xmlrpc_DECREF(r);
    int status = env.fault_occurred ? immediate_fault(&env, __func__, __LINE__) : 0;
    if (!env.fault_occurred)
        printf("got ret: %d\n", ret);
    // Cleaned last, because immediate_fault prints the fault string that env owns.
    xmlrpc_env_clean(&env);
    return status;
}

int event_queue_info(void)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, HOST, "system.getEventQueueInfo", "()");
    int memory = 0, used = 0, slots = 0;
    // The reply must be an array of three integers, otherwise parsing raises a fault. A reply of
    // 4096, 3 and 512 prints a memory of 4096 and a depth of 3/512.
    if (!env.fault_occurred)
        xmlrpc_parse_value(&env, r, "(iii)", &memory, &used, &slots);
    // The integers are already copied out, so the reply can go before they are printed; it may be
    // null after a failed call.
    if (r)
        xmlrpc_DECREF(r);
    int status = env.fault_occurred ? immediate_fault(&env, __func__, __LINE__) : 0;
    if (!env.fault_occurred) {
        printf("event_q_memory: %d\n", memory);
        printf("event_q_depth: %d/%d\n", used, slots);
    }
    xmlrpc_env_clean(&env);
    return status;
}

// Parses the options; true with *status set when an immediate option ran.
bool parse_options(int argc, char **argv, int *status)
{
    int c;
    while ((c = getopt(argc, argv, OPTIONS)) != -1) {
        const word_code *w;
        switch (c) {
        case 'o':
            replace_text(&opt.object, optarg);
            break;
        case 'i':
            replace_text(&opt.index, optarg);
            break;
        case 'v':
            replace_text(&opt.value, optarg);
            break;
        case 'T':
            if (!(w = find_word(TYPES, optarg)))
                callcmd_usage("Unknown type '%s'", optarg);
            opt.type = w->code;
            break;
        case 'n':
            opt.fork = 0;
            break;
        case 'd':
            opt.fork = 1;
            break;
        case 'r':
            if (!(w = find_word(READ_OPS, optarg)))
                callcmd_usage("Unknown read op '%s'", optarg);
            opt.read_op = w->code;
            // -r and -w set the same flag in opposite ways, so the later of the two decides
            // between reading and writing.
            opt.write = 0;
            break;
        case 'w':
        case 'W':
            if (!(w = find_word(WRITE_OPS, optarg)))
                callcmd_usage("Unknown write op '%s'", optarg);
            opt.write_op = w->code;
            opt.write = 1;
            if (c == 'W') {
                opt.continuous = 1;
                opt.fork = 0;
            }
            break;
        case 'S':
            // "-S 10" and "-S forever" as written with a space: the next
            // word is the count when it is one.
            if (!optarg && optind < argc && is_loop_count(argv[optind]))
                optarg = argv[optind++];
            opt.loops = parse_loops(optarg);
            opt.stress_given = true;
            break;
        case 'c':
            // The order on the command line matters: "-S -c 4" is accepted, "-c 4 -S" is refused.
            if (!opt.stress_given)
                callcmd_usage("Error: -c without -S or -E");
            if (!parse_int(optarg, &opt.count))
                callcmd_usage("Unable to parse count '%s'!", optarg);
            break;
        case 'E':
            // Neither side can be negative: no barrier or thread list fits.
            if (sscanf(optarg, "%d:%d", &opt.nrx, &opt.ntx) != 2 || opt.nrx < 0 || opt.ntx < 0)
                callcmd_usage("-E rx:tx");
            // Lets a later -c through, whose number then goes to stress_event.
            opt.stress_given = true;
            break;
        case 'q':
            // From here on the options act during parsing: what stands before them has been
            // stored, what follows is not looked at.
            printf("writeq: %d\n", writeq_wait(0, -1, 1));
            *status = 0;
            return true;
        case 'Q':
            *status = writeq_wait(WRITEQ_BLOCK_MS, 0, 0);
            return true;
        case 'm':
            *status = malloc_info();
            return true;
        case 'M':
            *status = malloc_trim();
            return true;
        case 'e':
            *status = event_queue_info();
            return true;
        default:
            callcmd_usage("Unknown option %c", c);
        }
    }
    return false;
}

}  // namespace

// Ends the program with status 1. Callers depend on its not returning, for instance when they use
// a table entry right after testing it for null.
void callcmd_usage(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    for (const char *line : USAGE)
        fputs(line, stderr);
    exit(1);
}

void callcmd_die(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    // Adds the text for errno to the same line, as in "strdup : Cannot allocate memory".
    perror(" ");
    exit(255);
}

int wirecmd_main(int argc, char **argv)
{
    // Set before parsing so that -n and -d can override it.
    opt.fork = is_simulation() ? 0 : 1;
    int status = 0;
    if (parse_options(argc, argv, &status))
        return status;
    if (opt.nrx || opt.ntx) {
        // The writers go first here, the reverse of the option's order: "-E 4:2" calls this with 2
        // and then 4. A run given by -E also takes precedence over one given by -S.
        stress_event(opt.count, opt.ntx, opt.nrx);
        return 0;
    }
    if (opt.loops) {
        stress_tables(opt.loops, opt.count);
        return 0;
    }
    return object_access();
}
