// The pin exerciser (PEC) command interpreter: the controller and command
// tables, the handlers that turn words into register actions, and their
// execution on the card at 0x30 + slot - 1 of the backplane.
#include "sbtd/firmware/pec.h"

#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"

#include <syslog.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

// Turns one command line into an ordered list of register changes, then plays that list on the
// card over I2C. pec_parse picks a handler from the command table by name and kind; the handler
// checks its words and appends actions to the request. The larger slot commands are put together
// from the controller handlers, fed with made-up words. No register is touched before pec_execute
// walks the list from the head, and pec_free releases the request with its actions. Handlers read
// the current controller and the output buffer from the request, so both must be set before a
// handler runs.
std::atomic<bool> pec_verbose{false};

namespace {

// ---- the card ---------------------------------------------------------------------------

constexpr uint32_t PEC_DEV_BASE = 0x30;  // the card of slot n answers at 0x30 + n - 1
constexpr int32_t PEC_SLOT_FIRST = 1;
constexpr int32_t PEC_SLOT_LAST = 16;    // beyond, the address leaves the card's range

// Block registers, from the controller's first.
constexpr uint8_t PEC_DELAY = 0;    // unit, start state, delay bits 8-11
constexpr uint8_t PEC_PERIOD = 2;   // unit, end state, period bits 8-11
constexpr uint8_t PEC_CYCLES = 4;
// Offsets 1 and 3 are the low bytes of the delay and the period, so a block is two register pairs
// and the cycle count. The block of "vcc" covers 177 to 181.
constexpr int PEC_BLOCK_REGS = 5;
constexpr uint8_t PEC_UNIT_MS = 0x80;
constexpr uint8_t PEC_STATE_CONNECTED = 0x40;
constexpr uint8_t PEC_TIME_HIGH_MASK = 0x0F;
constexpr uint32_t PEC_TIME_LIMIT = 4096;   // 12 bits
constexpr uint32_t PEC_CYCLES_LIMIT = 128;  // 7 bits
constexpr uint8_t PEC_TRIGGER = 242;

// What the trigger writes to the "gnd" block before the trigger register.
constexpr uint8_t PEC_GND_BLOCK = 182;
// Read with the masks above: connected as start and end state, zero delay and period, zero cycles.
// It matches what pec_pin_setup leaves in this block for "connected".
constexpr uint8_t pec_gnd_programme[PEC_BLOCK_REGS] = {0x40, 0x00, 0x40, 0x00, 0x00};

// Loops and lookups stop at this count, which keeps the "gnd" entry behind it out of name
// matching, "all" and the help text.
constexpr int PEC_CONTROLLERS = 7;  // those a line may name
const pec_controller pec_controllers[] = {
    {"vcc", 177, 241, 1},   {"reset", 198, 241, 4}, {"sda", 187, 241, 6},   {"scl", 193, 241, 7},
    {"id0+2", 203, 240, 0}, {"id1+3", 209, 240, 1}, {"id4", 214, 240, 2},
    {"gnd", PEC_GND_BLOCK, 241, 2},  // used by "go" only
};
// Both references go by position: "vcc" must stay first, and "gnd" must directly follow the
// entries counted by PEC_CONTROLLERS. A new controller goes before "gnd" and raises the count.
const pec_controller &pec_vcc = pec_controllers[0];
const pec_controller &pec_gnd = pec_controllers[PEC_CONTROLLERS];

// Declared ahead because the command table needs their addresses. They share one contract: argv[0]
// is the command word and argc counts it, and the result is 0, or 1 when the words are refused or
// an action can't be appended.
int pec_delay(pec_request *req, int argc, char **argv);
int pec_period(pec_request *req, int argc, char **argv);
int pec_start(pec_request *req, int argc, char **argv);
int pec_end(pec_request *req, int argc, char **argv);
int pec_cycles(pec_request *req, int argc, char **argv);
int pec_enable(pec_request *req, int argc, char **argv);
int pec_disable(pec_request *req, int argc, char **argv);
int pec_clear(pec_request *req, int argc, char **argv);
int pec_all(pec_request *req, int argc, char **argv);
int pec_on(pec_request *req, int argc, char **argv);
int pec_off(pec_request *req, int argc, char **argv);
int pec_reboot(pec_request *req, int argc, char **argv);
int pec_brownout(pec_request *req, int argc, char **argv);
int pec_go(pec_request *req, int argc, char **argv);
int pec_set_verbose(pec_request *req, int argc, char **argv);
int pec_set_noverbose(pec_request *req, int argc, char **argv);

// The kind decides which form of the command line reaches an entry and which prefix the help
// prints. The help lists entries in table order.
const pec_command pec_commands[] = {
    {"delay", PEC_KIND_CONTROLLER, pec_delay, "<time> <us|ms>: set delay before turn-on"},
    {"period", PEC_KIND_CONTROLLER, pec_period, "<time> <us|ms>: time between cycles"},
    {"start", PEC_KIND_CONTROLLER, pec_start, "<connected|disconnected>: what to start pin state as"},
    {"end", PEC_KIND_CONTROLLER, pec_end, "<connected|disconnected>: what end pin state should be"},
    {"cycles", PEC_KIND_CONTROLLER, pec_cycles, "<number> number of times to cycle"},
    {"enable", PEC_KIND_CONTROLLER, pec_enable, ": do stuff with this pin"},
    {"disable", PEC_KIND_CONTROLLER, pec_disable, ": don't do stuff with this pin"},
    {"clear", PEC_KIND_CONTROLLER, pec_clear, ": restore all settings to default"},
    {"all", PEC_KIND_SLOT, pec_all, "<parameter> [<arguments>]: Do stuff to all of the controllers"},
    {"on", PEC_KIND_SLOT, pec_on, ": Just turn the connected card ON"},
    {"off", PEC_KIND_SLOT, pec_off, ": Just turn the connected card OFF"},
    {"reboot", PEC_KIND_SLOT, pec_reboot, ": Reset the connected card"},
    {"brownout", PEC_KIND_SLOT, pec_brownout, ": <time> <us|ms>: Brownout vcc for the connected card"},
    {"go", PEC_KIND_SLOT, pec_go, ": Trigger the PEC"},
    {"verbose", PEC_KIND_GLOBAL, pec_set_verbose, ": enable verbose messages"},
    {"noverbose", PEC_KIND_GLOBAL, pec_set_noverbose, ": disable verbose messages"},
};

// ---- output -----------------------------------------------------------------------------

void pec_vprint(sbuf *out, const char *fmt, va_list ap) SB_PRINTF(2, 0);
// Text goes to the caller's buffer when there is one, otherwise to the log at LOG_INFO.
void pec_vprint(sbuf *out, const char *fmt, va_list ap)
{
    if (out)
        vsbprintf(out, fmt, ap);
    else
        vsbmlog(LOG_INFO, nullptr, fmt, ap);
}

void pec_print(sbuf *out, const char *fmt, ...) SB_PRINTF(2, 3);
void pec_print(sbuf *out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    pec_vprint(out, fmt, ap);
    va_end(ap);
}

// ---- lookups ----------------------------------------------------------------------------

const pec_controller *pec_find_controller(const char *name)
{
    // The comparison ignores case but needs the whole name, so "id0+2" matches and "id0" does not.
    for (int i = 0; i < PEC_CONTROLLERS; i++)
        if (strcasecmp(name, pec_controllers[i].name) == 0)
            return &pec_controllers[i];
    return nullptr;
}

const pec_command *pec_find_command(const char *name, int kind)
{
    // A name under another kind is no match: "delay" straight after the location finds nothing,
    // because the slot form asks for PEC_KIND_SLOT.
    for (const pec_command &c : pec_commands)
        if (c.kind == kind && strcasecmp(name, c.name) == 0)
            return &c;
    return nullptr;
}

// ---- actions ----------------------------------------------------------------------------

int pec_modify(pec_request *req, pec_action *a);
int pec_trigger(pec_request *req, pec_action *a);

// Appends one action: 0, or 1 with a text when memory is short.
int pec_append(pec_request *req, uint8_t reg, int count, const uint8_t *and_mask, const uint8_t *or_value,
               int (*run)(pec_request *, pec_action *) = pec_modify)
{
    auto *a = new (std::nothrow) pec_action{};
    if (!a) {
        pec_print(req->out, "Out of memory\n");
        return 1;
    }
    // The count must fit the action's arrays; the longest run appended here is PEC_BLOCK_REGS. The
    // masks and values are copied, so callers may pass locals.
    a->count = count;
    a->reg = reg;
    memcpy(a->and_mask, and_mask, static_cast<size_t>(count));
    memcpy(a->or_value, or_value, static_cast<size_t>(count));
    a->run = run;
    // Added at the tail, so actions run in the order the handlers issued them. The compound
    // commands rely on this: a clear must come before the settings that follow it.
    list_add_tail(&a->link, &req->actions);
    return 0;
}

// A mask bit of 1 keeps the register's bit and 0 clears it, then the or-value is set on top. Mask
// 0xFF with a value only sets bits; mask 0x00 replaces the register.
int pec_append1(pec_request *req, uint8_t reg, uint8_t and_mask, uint8_t or_value)
{
    return pec_append(req, reg, 1, &and_mask, &or_value);
}

// ---- words ------------------------------------------------------------------------------

// An unsigned number with a base prefix: 0, or 1 with the text.
int pec_number(pec_request *req, const char *word, uint32_t *value)
{
    char *end = nullptr;
    // strtoull sets errno on failure but does not reset it on success, so an old value would be
    // taken for an error.
    errno = 0;
    // Base 0 lets the prefix choose: "0x10" gives 16, "010" gives 8 and "10" gives 10.
    unsigned long long v = strtoull(word, &end, 0);
    int err = errno;
    // strtoull skips leading blanks: a word that starts with one is no number.
    if (!err && (end == word || *end != '\0' || isspace(static_cast<unsigned char>(word[0]))))
        err = EINVAL;
    // Both builds read the same range, whatever their long is.
    if (!err && v > UINT32_MAX && word[strspn(word, " \t")] != '-')
        err = ERANGE;
    if (err) {
        pec_print(req->out, "Bad argument: %s: %s\n", word, strerror(err));
        return 1;
    }
    *value = static_cast<uint32_t>(v);
    return 0;
}

// A time and its unit: the high register's or-value (bits 8-11 and the
// unit) and the low one's.  0, or 1 with the text.
int pec_time(pec_request *req, const char *time_word, const char *unit_word, uint8_t *high, uint8_t *low)
{
    uint32_t t;
    if (pec_number(req, time_word, &t))
        return 1;
    // Unsigned, so that "-1" is no 4095.
    if (t >= PEC_TIME_LIMIT) {
        pec_print(req->out, "Bad argument: Less then 4096 please!\n");
        return 1;
    }
    // Only the first letter of the unit counts, in either case. As an example, 1500 ms is 0x5DC:
    // the high byte becomes 0x05 | 0x80 = 0x85 and the low byte 0xDC.
    uint8_t unit;
    switch (unit_word[0]) {
    case 'u':
    case 'U':
        unit = 0;
        break;
    case 'm':
    case 'M':
        unit = PEC_UNIT_MS;
        break;
    default:
        pec_print(req->out, "expected either us or ms.\n");
        return 1;
    }
    *high = static_cast<uint8_t>(((t >> 8) & PEC_TIME_HIGH_MASK) | unit);
    *low = static_cast<uint8_t>(t & 0xFF);
    return 0;
}

// ---- controller commands ------------------------------------------------------------------

int pec_timed(pec_request *req, int argc, char **argv, uint8_t first)
{
    // The message takes the name from the request's command, not from argv[0], so "brownout",
    // which comes here through pec_period, is reported under its own name.
    if (argc != 3) {
        pec_print(req->out, "%s requires two arguments: time and units (ms, us).\n", req->command->name);
        return 1;
    }
    uint8_t value[2];
    if (pec_time(req, argv[1], argv[2], &value[0], &value[1]))
        return 1;
    // The state bit of the high register stays.
    const uint8_t keep[2] = {PEC_STATE_CONNECTED, 0x00};
    // Two adjacent registers change in one action. For the period of "vcc" these are 177 + 2 = 179
    // and 180.
    return pec_append(req, static_cast<uint8_t>(req->controller->block + first), 2, keep, value);
}

int pec_delay(pec_request *req, int argc, char **argv)
{
    return pec_timed(req, argc, argv, PEC_DELAY);
}

int pec_period(pec_request *req, int argc, char **argv)
{
    return pec_timed(req, argc, argv, PEC_PERIOD);
}

int pec_state(pec_request *req, int argc, char **argv, uint8_t reg)
{
    if (argc != 2) {
        pec_print(req->out, "%s requires one argument.\n", argv[0]);
        return 1;
    }
    // The state shares its register with the unit and the high time bits, so the masks below touch
    // bit 6 alone and a time set earlier survives. Only the first letter of the state word is
    // looked at.
    uint8_t at = static_cast<uint8_t>(req->controller->block + reg);
    switch (argv[1][0]) {
    case 'c':
    case 'C':
        return pec_append1(req, at, 0xFF, PEC_STATE_CONNECTED);
    case 'd':
    case 'D':
        return pec_append1(req, at, static_cast<uint8_t>(~PEC_STATE_CONNECTED), 0x00);
    default:
        pec_print(req->out, "expected either connected or disconnected\n");
        return 1;
    }
}

int pec_start(pec_request *req, int argc, char **argv)
{
    return pec_state(req, argc, argv, PEC_DELAY);
}

int pec_end(pec_request *req, int argc, char **argv)
{
    return pec_state(req, argc, argv, PEC_PERIOD);
}

int pec_cycles(pec_request *req, int argc, char **argv)
{
    if (argc != 2) {
        pec_print(req->out, "%s requires one argument.\n", req->command->name);
        return 1;
    }
    uint32_t n;
    if (pec_number(req, argv[1], &n))
        return 1;
    n %= 256;
    if (n >= PEC_CYCLES_LIMIT) {
        pec_print(req->out, "Bad argument: Less then 128 please!\n");
        return 1;
    }
    // Mask 0x00 drops the old count entirely, as the register is replaced rather than merged.
    return pec_append1(req, static_cast<uint8_t>(req->controller->block + PEC_CYCLES), 0x00,
                       static_cast<uint8_t>(n));
}

int pec_enable(pec_request *req, int argc, char **argv)
{
    if (argc != 1) {
        pec_print(req->out, "%s: I need no arguments!\n", argv[0]);
        return 1;
    }
    // Several controllers share an enable register, so only this one's bit may change. For "vcc"
    // that is bit 1 of register 241: enable sets 0x02, disable keeps 0xFD.
    const pec_controller *c = req->controller;
    return pec_append1(req, c->enable_reg, 0xFF, static_cast<uint8_t>(1u << c->enable_bit));
}

int pec_disable(pec_request *req, int argc, char **argv)
{
    if (argc != 1) {
        pec_print(req->out, "%s: I need no arguments!\n", argv[0]);
        return 1;
    }
    const pec_controller *c = req->controller;
    return pec_append1(req, c->enable_reg, static_cast<uint8_t>(~(1u << c->enable_bit)), 0x00);
}

int pec_clear(pec_request *req, int argc, char **argv)
{
    if (argc != 1) {
        pec_print(req->out, "I need no arguments!\n");
        return 1;
    }
    static const uint8_t zero[PEC_BLOCK_REGS] = {};
    // The enable bit lies outside the block and needs its own action, which is queued before the
    // block is zeroed. The checked argc and argv suit pec_disable as they are.
    if (pec_disable(req, argc, argv))
        return 1;
    return pec_append(req, req->controller->block, PEC_BLOCK_REGS, zero, zero);
}

// ---- slot commands ------------------------------------------------------------------------

// Runs a handler on made-up words.
int pec_words(pec_request *req, int (*handler)(pec_request *, int, char **), const char *w0, const char *w1 = nullptr)
{
    // The casts only satisfy the handler signature; the handlers used here read their words and do
    // not write to them. Without w1 the count is 1, which is what clear and enable insist on.
    char *argv[] = {const_cast<char *>(w0), const_cast<char *>(w1)};
    return handler(req, w1 ? 2 : 1, argv);
}

// Clear, enable, end, start of one controller in one state.
int pec_pin_setup(pec_request *req, const pec_controller *c, const char *state)
{
    // The four handlers find their registers through this field, and it stays set afterwards.
    // Clear has to come first, since it zeroes the block and drops the enable bit that the next
    // steps set.
    req->controller = c;
    if (pec_words(req, pec_clear, "clear") || pec_words(req, pec_enable, "enable") ||
        pec_words(req, pec_end, "end", state) || pec_words(req, pec_start, "start", state))
        return 1;
    return 0;
}

int pec_go(pec_request *req, int, char **)
{
    if (pec_pin_setup(req, &pec_gnd, "connected"))
        return 1;
    static const uint8_t none[PEC_BLOCK_REGS] = {};
    // The masks are placeholders, because pec_trigger does not use the action it is given. It must
    // be the last action, after the pins are programmed.
    return pec_append(req, PEC_TRIGGER, 1, none, none, pec_trigger);
}

int pec_power(pec_request *req, const char *state)
{
    // Each controller takes five actions: disable, zero the block, enable, end and start. Seven
    // controllers make 35, and pec_go adds five for "gnd" and the trigger, 41 in total.
    for (int i = 0; i < PEC_CONTROLLERS; i++)
        if (pec_pin_setup(req, &pec_controllers[i], state))
            return 1;
    return pec_go(req, 0, nullptr);
}

int pec_on(pec_request *req, int, char **)
{
    return pec_power(req, "connected");
}

int pec_off(pec_request *req, int, char **)
{
    return pec_power(req, "disconnected");
}

int pec_reboot(pec_request *req, int, char **)
{
    // Queues two complete sequences, each with its own trigger, off first and then on. The second
    // is not queued when the first fails.
    return pec_power(req, "disconnected") || pec_power(req, "connected");
}

int pec_brownout(pec_request *req, int argc, char **argv)
{
    // Period and cycles must follow the pin setup, whose clear would wipe them. The user's words
    // go to pec_period unchanged, so it checks that a time and a unit are there.
    if (pec_pin_setup(req, &pec_vcc, "connected") || pec_period(req, argc, argv) ||
        pec_words(req, pec_cycles, "cycles", "1"))
        return 1;
    return pec_go(req, 0, nullptr);
}

int pec_all(pec_request *req, int argc, char **argv)
{
    if (argc < 2) {
        pec_print(req->out, "%s requires more arguments! What do you want me to do?\n", req->command->name);
        return 1;
    }
    const pec_command *c = pec_find_command(argv[1], PEC_KIND_CONTROLLER);
    if (!c) {
        pec_print(req->out, "Unknown command %s\n", argv[1]);
        return 1;
    }
    // The words are shifted by one so that the inner command becomes argv[0]. "all period 10 ms"
    // arrives with argc 4 and calls pec_period seven times with argc 3, once per controller. The
    // first failure ends the loop, so bad words are reported once.
    for (int i = 0; i < PEC_CONTROLLERS; i++) {
        req->controller = &pec_controllers[i];
        if (c->handler(req, argc - 1, argv + 1))
            return 1;
    }
    return 0;
}

// ---- global commands ----------------------------------------------------------------------

int pec_set_verbose(pec_request *, int, char **)
{
    // Takes effect while the line is parsed and queues no action, so executing such a request does
    // nothing. The flag is global and applies to every request.
    pec_verbose = true;
    return 0;
}

int pec_set_noverbose(pec_request *, int, char **)
{
    pec_verbose = false;
    return 0;
}

// ---- execution ----------------------------------------------------------------------------

uint32_t pec_dev(const pec_request *req)
{
    // Slot 1 gives 0x30 and slot 16 gives 0x3F. pec_parse has checked the slot before any action
    // can be queued for it.
    return PEC_DEV_BASE + static_cast<uint32_t>(loc_slot(&req->loc)) - 1;
}

int pec_transfer(const pec_request *req, uint32_t flags, uint8_t reg, uint8_t *data, int count)
{
    // Flags of 0 read into data and I2C_F_WRITE sends it. Callers compare the result with the
    // count they asked for, so a short transfer counts as a failure.
    i2c_cmd c = {.flags = flags, .dev = pec_dev(req), .offset = reg, .len = static_cast<uint32_t>(count),
                 .target = TARGET_BACKPLANE, .data = data};
    return i2c_access(&c);
}

int pec_modify(pec_request *req, pec_action *a)
{
    const char *name = req->controller ? req->controller->name : "";
    // Reads the current values first, because the masks keep bits that belong to other settings.
    // With 0x45 in a high time register, mask 0x40 and value 0x85, the write sends (0x45 & 0x40) |
    // 0x85 = 0xC5.
    if (pec_transfer(req, 0, a->reg, a->data, a->count) != a->count) {
        sbmlog(LOG_ERR, nullptr, "pec: %s: modifiy %s: error reading!\n", req->loc.text, name);
        return 0;
    }
    if (pec_verbose)
        sbmlog(LOG_ERR, nullptr, "pec: read %d, dev %x offset %x, %x %x\n", a->count, pec_dev(req), a->reg,
               a->data[0], a->data[1]);
    for (int i = 0; i < a->count; i++)
        a->data[i] = static_cast<uint8_t>((a->data[i] & a->and_mask[i]) | a->or_value[i]);
    if (pec_verbose)
        sbmlog(LOG_ERR, nullptr, "pec: write %d, dev %x offset %x, %x %x\n", a->count, pec_dev(req), a->reg,
               a->data[0], a->data[1]);
    if (pec_transfer(req, I2C_F_WRITE, a->reg, a->data, a->count) != a->count)
        sbmlog(LOG_ERR, nullptr, "pec: %s: modifiy %s: error writing!\n", req->loc.text, name);
    return 0;
}

int pec_trigger(pec_request *req, pec_action *)
{
    uint8_t programme[PEC_BLOCK_REGS];
    // The transfer takes a pointer to writable data, so the constant programme is copied to a
    // local first.
    memcpy(programme, pec_gnd_programme, sizeof programme);
    if (pec_transfer(req, I2C_F_WRITE, PEC_GND_BLOCK, programme, PEC_BLOCK_REGS) != PEC_BLOCK_REGS)
        return -1;
    // Written directly, without a read before it. Unlike pec_modify, this action returns -1 when a
    // transfer falls short, which ends the run in pec_execute.
    uint8_t go = 0x00;
    return pec_transfer(req, I2C_F_WRITE, PEC_TRIGGER, &go, 1) == 1 ? 0 : -1;
}

// The card sits in one real slot: a wildcard, slot 0 or a slot past 16
// would address other backplane devices.
bool pec_slot_ok(const location *loc)
{
    return !is_wildcard_loc(loc) && loc_chassis(loc) > 0 && loc_slot(loc) >= PEC_SLOT_FIRST &&
           loc_slot(loc) <= PEC_SLOT_LAST;
}

}  // namespace

void pec_help(sbuf *out)
{
    pec_print(out, "pec <loc> <controller> <command> [<arguments>]\n");
    pec_print(out, "pec <loc> <command> [<arguments>]\n");
    pec_print(out, "pec <command> [<arguments>]\n");
    pec_print(out, "<loc>: slot where PEC is installed\n");
    pec_print(out, "<controller>: one of:\n\t");
    for (int i = 0; i < PEC_CONTROLLERS; i++)
        pec_print(out, "%s%s", i ? ", " : "", pec_controllers[i].name);
    pec_print(out, "\nCommands:\n");
    // Indexed by the command's kind, so the order of these strings has to follow the values of the
    // PEC_KIND constants.
    static const char *const prefix[] = {"<loc> ", "<loc> <controller> ", ""};
    for (const pec_command &c : pec_commands)
        pec_print(out, "\t%s%s %s\n", prefix[c.kind], c.name, c.help);
}

pec_request *pec_parse(int argc, char **argv, sbuf *out)
{
    if (argc < 1) {
        pec_help(out);
        return nullptr;
    }
    auto *req = new (std::nothrow) pec_request{};
    if (!req) {
        pec_print(out, "Out of memory\n");
        return nullptr;
    }
    req->out = out;
    int skip = 0;
    // A first word that reads as a slot location selects the slot and controller forms; any other
    // word is looked up as a global command.
    if (loc_atoi(&req->loc, argv[0]) == TABLE_SLOT) {
        if (!pec_slot_ok(&req->loc)) {
            pec_print(out, "%s: the PEC sits in one slot from 1 to 16\n", argv[0]);
            pec_free(req);
            return nullptr;
        }
        // The controller form needs three words and a known controller name. Otherwise the second
        // word is taken as a slot command, so "3 all enable" ends up in pec_all. skip counts the
        // words before the command, which makes the command word the handler's argv[0].
        if (argc >= 3 && (req->controller = pec_find_controller(argv[1]))) {
            req->command = pec_find_command(argv[2], PEC_KIND_CONTROLLER);
            skip = 2;
        } else if (argc >= 2) {
            req->command = pec_find_command(argv[1], PEC_KIND_SLOT);
            skip = 1;
        }
    } else {
        req->command = pec_find_command(argv[0], PEC_KIND_GLOBAL);
    }
    // A location with no further word also ends here, because no lookup has set the command.
    if (!req->command) {
        pec_help(out);
        pec_free(req);
        return nullptr;
    }
    req->command->handler(req, argc - skip, argv + skip);
    // The buffer belongs to the caller and may be gone by the time the request is executed, so the
    // request does not hold on to it. pec_execute sets its own for the run.
    req->out = nullptr;
    return req;
}

int pec_execute(pec_request *req, sbuf *out)
{
    req->out = out;
    int rc = 0;
    // The walk leaves the actions on the list; pec_free takes them off. A nonzero result stops it,
    // so later actions do not run.
    for (list_head *p = req->actions.next; p != &req->actions; p = p->next) {
        pec_action *a = list_entry(p, pec_action, link);
        if (a->run(req, a) != 0) {
            rc = -1;
            break;
        }
    }
    req->out = nullptr;
    return rc;
}

void pec_free(pec_request *req)
{
    if (!req)
        return;
    // Each action is unlinked before it is deleted, so the list head never points at freed memory.
    // An empty list, as left by a global command, goes straight to deleting the request.
    while (!list_empty(&req->actions)) {
        list_head *p = req->actions.next;
        list_del(p);
        delete list_entry(p, pec_action, link);
    }
    delete req;
}
