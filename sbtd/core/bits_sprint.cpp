// The bit-table listing of the management server's debug command.  Its
// words come from a client, so a function number is range-checked before it
// selects anything.  Cells are tab-separated and carry in-band markup that
// the caller's grid renders: ESC "[c" + colour letter + ";" and ESC "[+" or
// "[-" + attribute letter + ";".
#include "sbtd/core/bits_rows.h"

#include "sbtd/csl/codes.h"

#include <regex.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <syslog.h>
#include <tuple>
#include <vector>

namespace {

// Lists which table row of an element answers each wanted function, index, access operation and
// request kind, and what that row reads there. The client's three words become word_filters;
// choose_function may narrow the function word to a single function, and has to run before the
// walk because its result sets the range of functions. list_function then walks index, operation
// and kind, asks bitTableFind for the answering row and hands a hit to print_row, with print_place
// filling in the register cell. The listing struct carries the filters and the rows already shown
// through these calls.
constexpr const char *KIND_NAMES[BIT_KINDS] = {"oper", "admin", "jumper", "default", "poper", "padmin", "pjumper", "pdefault"};
constexpr const char *OP_NAMES[BIT_OPS] = {"wr", "rd", "wru", "rdu"};
// Indexed by request kind, whose meaning depends on the operation: "def" is kind 0 for a read but
// 4 for a write, and "sup" is 4 for a read but 0 for a write. request_kind_name picks the right
// set.
constexpr const char *READ_KIND_NAMES[BIT_REQ_KINDS] = {"def", "adm", "jp", "op", "sup"};
constexpr const char *WRITE_KIND_NAMES[BIT_REQ_KINDS] = {"sup", "chk", "cch", "cmt", "def"};
constexpr uint32_t LAST_LISTED_FUNC = 222;  // 223 and above are private

constexpr char COLOUR_NAME = 'G';
constexpr char COLOUR_KIND = 'Y';
constexpr char COLOUR_PLACE = 'W';
constexpr char COLOUR_STRIDE = 'C';
constexpr char COLOUR_SPECIAL = 'M';
constexpr char ATTR_UNDERLINE = '_';

bool is_read(int op) { return op == BIT_OP_RD || op == BIT_OP_RDU; }

const char *request_kind_name(int op, int kind)
{
    return is_read(op) ? READ_KIND_NAMES[kind] : WRITE_KIND_NAMES[kind];
}

// A name from one of the tables above; a value outside it prints nothing.
const char *_lookup(const char *const *names, int count, int val)
{
    if (val < 0 || val >= count) {
        sbmlog(LOG_ERR, nullptr, "%s: bad val %d\n", "_lookup", val);
        return "";
    }
    return names[val];
}

void colour(sbuf *out, char c) { sbprintf(out, "\033[c%c;", c); }
void attr(sbuf *out, bool on, char a) { sbprintf(out, "\033[%c%c;", on ? '+' : '-', a); }

// A number as the listing writes it: hexadecimal, with "0x" from 10 up.
void hex(sbuf *out, const char *fmt, unsigned long v)
{
    // The format must take the prefix string first and the unsigned long second: 9 prints as 9, 10
    // as 0xa, 16 as 0x10.
    sbprintf(out, fmt, v >= 10 ? "0x" : "", v);
}

// A compiled pattern, or none when the word does not compile.
struct pattern {
    regex_t re;
    bool ok = false;
    explicit pattern(const char *text) { ok = regcomp(&re, text, REG_EXTENDED | REG_NOSUB) == 0; }
    ~pattern()
    {
        if (ok)
            regfree(&re);
    }
    // A copy would share the compiled regex_t, and both destructors would free it.
    pattern(const pattern &) = delete;
    pattern &operator=(const pattern &) = delete;
    // The search is unanchored, so LINK matches both PORT_LINK and PORT_LINKED.
    bool match(const char *s) const { return !ok || regexec(&re, s, 0, nullptr, 0) == 0; }
};

// A filter word over a set of names: one of the names selects that name
// alone, any other word is a pattern (one that does not compile lets
// everything through); no word filters nothing.
struct word_filter {
    // Kept as a pointer, not copied: the client's words must outlive the filter.
    const char *word;
    pattern re;
    bool exact_mode = false;
    word_filter(const char *w, std::initializer_list<const char *const *> name_sets, int count)
        : word(w), re(w ? w : "")
    {
        // Each set must hold at least count names. An exact hit keeps short names apart: "rd"
        // selects rd alone, where as a pattern it would match rdu too.
        for (const char *const *names : name_sets)
            for (int i = 0; w && i < count; i++)
                exact_mode |= strcmp(w, names[i]) == 0;
    }
    bool active() const { return word != nullptr; }
    bool match(const char *name) const
    {
        if (!word)
            return true;
        return exact_mode ? strcmp(word, name) == 0 : re.match(name);
    }
};

struct listing {
    element *e;
    sbuf *out;
    int chosen_func = -1;  // a function chosen by name or number
    bool func_selects_none = false;
    const word_filter *func_words;
    const word_filter *op_words;
    const word_filter *kind_words;
    // Filled only when several indexes are listed, and kept across the functions of one call.
    std::vector<std::tuple<const BitEntry *, int, int>> printed;  // indexed rows already shown
};

const char *func_name(uint32_t func)
{
    // Numbers 224-286 have no entry in bit_func_names, so they must be caught before the lookup,
    // which would log an error for them.
    return func <= LAST_LISTED_FUNC ? _lookup(bit_func_names, N_NAMED_BIT_FUNCS, static_cast<int>(func)) : "private";
}

void print_place(listing &l, const BitEntry *ent, uint32_t func)
{
    sbuf *out = l.out;
    // A KILL row is tested first, since it names no place to print; a constant comes next because
    // it has a value but no register.
    if (bitIsntSupported(ent)) {
        colour(out, COLOUR_SPECIAL);
        sbprintf(out, "KILL");
        return;
    }
    if (bit_is_const(ent)) {
        colour(out, COLOUR_SPECIAL);
        sbprintf(out, " = ");
        colour(out, COLOUR_PLACE);
        hex(out, "%s%lx", ent->value);
        return;
    }
    colour(out, COLOUR_PLACE);
    sbprintf(out, "%s", (ent->flags & BIT_INVERT) ? "~" : " ");
    // A plain row reads as register, dot, bit: register 18, stride 2 on the register, bit 3 and
    // width 4 give 0x12[+2].3 x 4, colours aside.
    hex(out, "%s%lx", ent->reg);
    if (ent->flags & BIT_STRIDE_REG) {
        colour(out, COLOUR_STRIDE);
        hex(out, "[+%s%lx]", bit_stride_of(ent));
        colour(out, COLOUR_PLACE);
    }
    sbprintf(out, ".%d", static_cast<int>(ent->bit));
    if (ent->flags & BIT_STRIDE_BIT) {
        colour(out, COLOUR_STRIDE);
        hex(out, "[+%s%lx]", bit_stride_of(ent));
        colour(out, COLOUR_PLACE);
    }
    if (bit_field_width(ent) > 1)
        sbprintf(out, " x %lu", static_cast<unsigned long>(bit_field_width(ent)));
    if (ent->flags & BIT_REVERSE)
        sbprintf(out, " rev");
    if (ent->flags & BIT_SWAP)
        sbprintf(out, " swap");
    if (bit_always_accessible(func))
        sbprintf(out, " umgd");
}

void print_row(listing &l, const BitEntry *ent, uint32_t func, int32_t idx, int op, int kind)
{
    sbuf *out = l.out;
    colour(out, COLOUR_NAME);
    sbprintf(out, "(%3d) %s\t", static_cast<int>(func), func_name(func));
    colour(out, COLOUR_KIND);
    sbprintf(out, "%s\t", (ent->flags & BIT_ANY_KIND) ? "any" : _lookup(KIND_NAMES, BIT_KINDS, bit_kind(ent)));
    colour(out, COLOUR_PLACE);
    // Index 0 with max 0 is an open-ended row and prints x; index 3 with max 0 covers 3 alone and
    // prints 3; index 0 with max 5 prints 0-5.
    if (ent->idx == 0 && ent->max == 0) {
        sbprintf(out, "x");
    } else {
        int32_t last = ent->max ? ent->max : ent->idx;
        sbprintf(out, "%d", static_cast<int>(ent->idx));
        if (last != ent->idx)
            sbprintf(out, "-%d", static_cast<int>(last));
    }
    sbprintf(out, "\t");
    print_place(l, ent, func);
    sbprintf(out, "\t");
    colour(out, COLOUR_STRIDE);
    char name[BIT_TABLE_NAME_SIZE];
    // The row's own address is resolved to a symbol, so a row from a nested table is looked up by
    // where it is stored.
    sbprintf(out, "%s\t", btrace_find_data(ent, name, sizeof name) ? name : "unknown bit-table");
    sbprintf(out, "%s/%-3s", _lookup(OP_NAMES, BIT_OPS, op), request_kind_name(op, kind));
    // A constant needs no image, while any other row can be read only if it is not a KILL and its
    // image exists on this element.
    bool readable = bit_is_const(ent) || (!bitIsntSupported(ent) && bit_row_image(l.e, ent));
    if (is_read(op) && readable)
        sbprintf(out, " %d", static_cast<int>(bit_row_value(l.e, ent, idx)));
    sbprintf(out, "\n");
}

// The function filter: by exact name, by number, or by pattern.
void choose_function(listing &l, const char *word)
{
    if (!word)
        return;
    for (uint32_t f = 0; f <= LAST_LISTED_FUNC; f++) {
        if (strcmp(word, bit_func_names[f]) == 0) {
            l.chosen_func = static_cast<int>(f);
            return;
        }
    }
    char *end = nullptr;
    long n = strtol(word, &end, 10);
    // The whole word must be a number; 0 and -1 are left to act as patterns, so 0 lists names
    // containing that digit. Functions 223-286 can be reached only here, by number. The upper
    // bound also keeps the later index into present[] inside its N_BIT_FUNCS entries.
    if (*word && end && *end == '\0' && n != 0 && n != -1) {
        // A number outside the functions selects nothing.
        if (n > 0 && n < static_cast<long>(N_BIT_FUNCS))
            l.chosen_func = static_cast<int>(n);
        else
            l.func_selects_none = true;
    }
}

bool function_wanted(const listing &l, uint32_t func)
{
    // A chosen function is tested before FUNC_ANY is dropped, so FUNC_ANY is listed when asked for
    // by name or number and left out of a pattern listing.
    if (l.chosen_func >= 0)
        return static_cast<int>(func) == l.chosen_func;
    if (func == FUNC_ANY)
        return false;
    return l.func_words->match(func_name(func));
}

void list_function(listing &l, uint32_t func, int32_t first, int32_t last, bool all_fixed, const char *first_word)
{
    bool any_filter = l.op_words->active() || l.kind_words->active();
    // A caller's index may be the largest an int holds: the count runs wider.
    for (int64_t at = first; at <= last; at++) {
        const int32_t idx = static_cast<int32_t>(at);
        for (int op = 0; op < BIT_OPS; op++) {
            // Without an operation word only wr and rd are listed; wru and rdu appear only when
            // the word matches them.
            if (l.op_words->active() ? !l.op_words->match(OP_NAMES[op]) : op > BIT_OP_RD)
                continue;
            for (int kind = 0; kind < BIT_REQ_KINDS; kind++) {
                // With neither an operation nor a kind word, the check and cache writes are left
                // out to shorten the listing; either word brings them back within its own matches.
                if (!any_filter && op == BIT_OP_WR && (kind == SET_OP_CHECK || kind == SET_OP_CACHE))
                    continue;
                if (!l.kind_words->match(request_kind_name(op, kind)))
                    continue;
                const BitEntry *ent = bitTableFind(l.e, func, idx, op, kind);
                if (!ent) {
                    // A miss is reported only when the request named one exact combination; in a
                    // wider listing misses are skipped silently.
                    if (all_fixed)
                        sbprintf(l.out, "(%3d) %s\t[Not found]\n", static_cast<int>(func), first_word);
                    continue;
                }
                if (first != last) {
                    // The index is not part of the key: a row covering 1-4 is shown once per
                    // operation and kind, with the value read at the first index it answered.
                    auto key = std::make_tuple(ent, op, kind);
                    bool seen = false;
                    for (const auto &p : l.printed)
                        seen |= p == key;
                    if (seen)
                        continue;
                    l.printed.push_back(key);
                }
                print_row(l, ent, func, idx, op, kind);
            }
        }
    }
}

}  // namespace

int bitTableSprint(element *e, int32_t idx, int argc, const char *const *argv, sbuf *out)
{
    const char *fword = argc > 0 ? argv[0] : nullptr;
    // No name sets are given because choose_function handles exact names; this filter's pattern
    // counts only when no function was chosen.
    word_filter funcs(fword, {}, 0);
    word_filter ops(argc > 1 ? argv[1] : nullptr, {OP_NAMES}, BIT_OPS);
    word_filter kinds(argc > 2 ? argv[2] : nullptr, {READ_KIND_NAMES, WRITE_KIND_NAMES}, BIT_REQ_KINDS);
    listing l = {.e = e, .out = out, .func_words = &funcs, .op_words = &ops, .kind_words = &kinds, .printed = {}};
    choose_function(l, fword);

    attr(out, true, ATTR_UNDERLINE);
    sbprintf(out, "(Num) Bit\tType\tIDX\tReg/Bit#\tTable\tOp    Val");
    attr(out, false, ATTR_UNDERLINE);
    sbprintf(out, "\n");
    // The heading is already written, so an element without a compiled table, a number outside the
    // functions or an index below -1 yields the heading alone and still returns 0.
    if (!e->bits || l.func_selects_none || idx < -1)
        return 0;

    int32_t first = idx < 0 ? 0 : idx;
    // The upper end is inclusive: with nmaxchildren 4, index -1 lists 0 through 4.
    int32_t last = idx < 0 ? e->nmaxchildren : idx;
    bool all_fixed = l.chosen_func >= 0 && idx >= 0 && ops.exact_mode && kinds.exact_mode;

    uint32_t from = l.chosen_func >= 0 ? static_cast<uint32_t>(l.chosen_func) : 0;
    uint32_t to = l.chosen_func >= 0 ? from : LAST_LISTED_FUNC;
    for (uint32_t func = from; func <= to; func++) {
        if (!function_wanted(l, func))
            continue;
        // Absent functions are skipped without a lookup, except for a fully fixed request, which
        // must reach list_function to get its "[Not found]" line.
        if (!e->bits->present[func] && !all_fixed)
            continue;
        list_function(l, func, first, last, all_fixed, fword);
    }
    return 0;
}
