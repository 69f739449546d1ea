// The declared arguments of the commands: every word of a line is read and
// checked against its declaration (and the device present) before the
// command's body runs, so that a slip never reaches the module.
#include "rigsh/rigsh.h"

#include "libhearth/hearth.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {

enum arg_kind {
    ARG_LITERAL,   // one of the words listed, or one starting with the prefix before '*'
    ARG_TEXT,      // any word: a file name, a keyword the body reads
    ARG_NUMBER,    // a number in its base within its range and bound
    ARG_LOCATION,  // chassis.slot[.port] of a cross-connect chassis, chassis 1
};

struct arg_decl {
    std::string name;  // as the usage shows it
    arg_kind kind = ARG_TEXT;
    int base = 0;
    int64_t lo = 0, hi = 0;
    int64_t port_lo = 0, port_hi = -1;  // a location's port range; none when hi < lo
    std::string bound;                  // a device bound's name, or "room=N,K"
    bool optional = false;
    bool repeats = false;
};

// Decimal, or hexadecimal after 0x; a leading 0 stays decimal.
constexpr int ARG_BASE_DEC_OR_0X = -1;

std::vector<rigsh_bound_row> bound_rows;

// A word in base (ARG_BASE_DEC_OR_0X too): 0 and the value, or -1.
int read_number(const char *word, int base, int64_t *v)
{
    if (base == ARG_BASE_DEC_OR_0X) {
        if (word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
            return isxdigit(static_cast<unsigned char>(word[2])) ? str_to_number(word + 2, 16, 0, INT64_MAX, v) : -1;
        base = 10;
    }
    return str_to_number(word, base, INT64_MIN, INT64_MAX, v);
}

// Reads "lo-hi" (hexadecimal for base 16, else C notation; lo may be -1):
// the text after it.
const char *read_range(const char *p, int base, int64_t *lo, int64_t *hi)
{
    char *end = nullptr;
    *lo = strtoll(p, &end, base);
    if (*end == '-') {
        *hi = strtoll(end + 1, &end, base);
    } else {
        *hi = *lo;
    }
    return end;
}

// One token of a form, its brackets already counted.
arg_decl parse_token(const std::string &token, bool optional)
{
    arg_decl a;
    a.optional = optional;
    std::string t = token;
    if (t.size() > 3 && t.compare(t.size() - 3, 3, "...") == 0) {
        a.repeats = true;
        t.resize(t.size() - 3);
    }
    if (t.empty() || t[0] != '<') {
        a.kind = ARG_LITERAL;
        a.name = t;
        return a;
    }
    std::string inner = t.substr(1, t.find('>') - 1);
    size_t colon = inner.find(':');
    a.name = inner.substr(0, colon);
    if (colon == std::string::npos)
        return a;
    const char *shape = inner.c_str() + colon + 1;
    char letter = *shape++;
    if (letter == 'L') {
        a.kind = ARG_LOCATION;
        shape = read_range(shape, 0, &a.lo, &a.hi);
        if (*shape == '.')
            shape = read_range(shape + 1, 0, &a.port_lo, &a.port_hi);
    } else {
        a.kind = ARG_NUMBER;
        a.base = letter == 'x' ? 16 : letter == 'd' ? 10 : letter == 'h' ? ARG_BASE_DEC_OR_0X : 0;
        shape = read_range(shape, a.base == 16 ? 16 : 0, &a.lo, &a.hi);
    }
    if (*shape == '@')
        a.bound = shape + 1;
    return a;
}

// The forms of a declaration: forms are split by " | ", words by blanks; a
// word inside [ ] may be left off, and so may every word after it.
std::vector<std::vector<arg_decl>> parse_decl(const char *decl)
{
    std::vector<std::vector<arg_decl>> forms(1);
    std::string text = decl;
    size_t at = 0;
    int depth = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        std::string token = text.substr(at, end - at);
        at = end + 1;
        if (token.empty())
            continue;
        if (token == "|") {
            forms.emplace_back();
            depth = 0;
            continue;
        }
        bool optional = depth > 0 || token[0] == '[';
        std::string bare;
        for (char c : token) {
            if (c == '[')
                depth++;
            else if (c == ']')
                depth--;
            else
                bare += c;
        }
        forms.back().push_back(parse_token(bare, optional));
    }
    return forms;
}

// Applies the bound of a: 0 with lo..hi narrowed (what names the device),
// or -1 after the bound said why it has no answer.
int apply_bound(const arg_decl &a, const int64_t *vals, int n, int64_t *lo, int64_t *hi, std::string *what)
{
    if (a.bound.empty())
        return 0;
    if (a.bound.compare(0, 5, "room=") == 0) {
        // A count that fits the window of N bytes from word K.
        char *end = nullptr;
        int64_t size = strtoll(a.bound.c_str() + 5, &end, 0);
        int k = *end == ',' ? atoi(end + 1) : 0;
        int64_t room = k < n ? size - vals[k] : size;
        if (room < *hi)
            *hi = room;
        char buf[64];
        snprintf(buf, sizeof buf, "the window ends at 0x%" PRIx64, size);
        *what = buf;
        return 0;
    }
    if (a.bound.compare(0, 6, "block=") == 0) {
        // A count that stays inside the N-byte block of word K's offset.
        char *end = nullptr;
        int64_t size = strtoll(a.bound.c_str() + 6, &end, 0);
        int k = *end == ',' ? atoi(end + 1) : 0;
        int64_t room = size - (k < n && size > 0 ? vals[k] % size : 0);
        if (room < *hi)
            *hi = room;
        char buf[64];
        snprintf(buf, sizeof buf, "a read stays in its 0x%" PRIx64 "-byte block", size);
        *what = buf;
        return 0;
    }
    for (const rigsh_bound_row &b : bound_rows) {
        if (a.bound != b.name)
            continue;
        int64_t blo = *lo, bhi = *hi;
        char buf[96] = "";
        if (b.bound(vals, n, &blo, &bhi, buf, sizeof buf) != 0) {
            *what = buf;
            return -1;
        }
        if (blo > *lo)
            *lo = blo;
        if (bhi < *hi)
            *hi = bhi;
        *what = buf;
        return 0;
    }
    *what = "no bound named " + a.bound;
    return -1;
}

// A location word "1.slot[.port]", each part decimal: 0 and slot << 8 | port,
// or -1 with why in *why.
int read_location(const arg_decl &a, const char *word, int64_t *value, std::string *why)
{
    int64_t part[3] = {0, 0, 0};
    int parts = 0;
    std::string text = word;
    size_t at = 0;
    bool ok = true;
    while (ok && parts < 3) {
        size_t dot = text.find('.', at);
        std::string p = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        // A leading 0 makes a part octal, as the cross-connect tools read them.
        ok = str_to_number(p.c_str(), p.size() > 1 && p[0] == '0' ? 8 : 10, 0, INT32_MAX, &part[parts]) == 0;
        parts++;
        if (dot == std::string::npos)
            break;
        at = dot + 1;
        ok = ok && parts < 3;
    }
    bool wants_port = a.port_hi >= a.port_lo;
    char buf[160];
    if (!ok || part[0] != 1 || (wants_port ? parts != 3 : parts > 2)) {
        snprintf(buf, sizeof buf, "%s '%s' is not %s", a.name.c_str(), word, wants_port ? "1.slot.port" : "1 or 1.slot");
    } else if (part[1] < a.lo || part[1] > a.hi) {
        snprintf(buf, sizeof buf, "%s '%s': slot %" PRId64 " is not %" PRId64 "-%" PRId64, a.name.c_str(), word,
                 part[1], a.lo, a.hi);
    } else if (wants_port && (part[2] < a.port_lo || part[2] > a.port_hi)) {
        snprintf(buf, sizeof buf, "%s '%s': port %" PRId64 " is not %" PRId64 "-%" PRId64, a.name.c_str(), word,
                 part[2], a.port_lo, a.port_hi);
    } else {
        *value = part[1] << 8 | part[2];
        return 0;
    }
    *why = buf;
    return -1;
}

// The index of the alternative the word is, or -1.
int literal_matches(const std::string &name, const char *word)
{
    size_t at = 0;
    for (int index = 0; at <= name.size(); index++) {
        size_t comma = name.find(',', at);
        std::string alt = name.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!alt.empty() && alt.back() == '+') {
            size_t len = strlen(word);
            if (len > 0 && len < alt.size() && strncasecmp(word, alt.c_str(), len) == 0)
                return index;
        } else if (!alt.empty() && alt.back() == '*') {
            if (strncmp(word, alt.c_str(), alt.size() - 1) == 0)
                return index;
        } else if (alt == word) {
            return index;
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return -1;
}

std::string range_text(const arg_decl &a, int64_t lo, int64_t hi)
{
    char buf[80];
    if (lo > hi)
        snprintf(buf, sizeof buf, "possible");
    else if (a.base == 16)
        snprintf(buf, sizeof buf, "%s%" PRIx64 "-%" PRIx64 " (hexadecimal)", lo < 0 ? "-" : "", lo < 0 ? -lo : lo, hi);
    else
        snprintf(buf, sizeof buf, "%" PRId64 "-%" PRId64 "%s", lo, hi, a.base == 0 ? "" : " (decimal)");
    return buf;
}

// Checks the words against one form: -1 when all passed, else the count of
// words that passed before the first that did not, with why in *why.
// with_bounds: the device's bounds too, else the fields' own ranges alone.
int check_form(const std::vector<arg_decl> &form, int argc, char **argv, std::string *why, bool with_bounds)
{
    std::vector<int64_t> vals;
    for (int i = 1; i < argc; i++) {
        const arg_decl &a = form[std::min(static_cast<size_t>(i - 1), form.size() - 1)];
        const char *word = argv[i];
        int64_t v = 0;
        if (a.kind == ARG_LITERAL) {
            v = literal_matches(a.name, word);
            if (v < 0) {
                std::string shown;
                for (char c : a.name)
                    if (c != '+')
                        shown += c == ',' ? std::string(" or ") : c == '*' ? std::string("...") : std::string(1, c);
                *why = std::string("'") + word + "' is not " + shown;
                return i - 1;
            }
        } else if (a.kind == ARG_LOCATION) {
            if (read_location(a, word, &v, why) != 0)
                return i - 1;
        } else if (a.kind == ARG_NUMBER) {
            int64_t lo = a.lo, hi = a.hi;
            std::string what;
            // The field's own range first: a word that misses it asks the
            // device nothing.
            bool read = read_number(word, a.base, &v) == 0 && v >= lo && v <= hi;
            if (read && with_bounds &&
                apply_bound(a, vals.data(), static_cast<int>(vals.size()), &lo, &hi, &what) != 0) {
                *why = what;
                return i - 1;
            }
            if (!read || v < lo || v > hi) {
                *why = a.name + " '" + word + "' is not " + range_text(a, lo, hi);
                if (!what.empty())
                    *why += " (" + what + ")";
                return i - 1;
            }
        }
        vals.push_back(v);
    }
    return -1;
}

}  // namespace

void rigsh_add_bounds(const rigsh_bound_row *rows, int n)
{
    for (int i = 0; rows && i < n; i++) {
        bool known = false;
        for (const rigsh_bound_row &b : bound_rows)
            known = known || strcmp(b.name, rows[i].name) == 0;
        if (!known)
            bound_rows.push_back(rows[i]);
    }
}

int rigsh_args_valid(const char *decl, char *why, size_t room)
{
    if (!decl)
        return 0;
    for (const std::vector<arg_decl> &form : parse_decl(decl)) {
        bool optional = false;
        for (size_t i = 0; i < form.size(); i++) {
            const arg_decl &a = form[i];
            const char *fault = nullptr;
            if (a.name.empty())
                fault = "a word without a name";
            else if (optional && !a.optional)
                fault = "a required word after an optional one";
            else if (a.repeats && i + 1 != form.size())
                fault = "a repeated word that is not the last";
            else if ((a.kind == ARG_NUMBER || a.kind == ARG_LOCATION) && a.lo > a.hi)
                fault = "an empty range";
            else if (!a.bound.empty() && a.bound.compare(0, 5, "room=") != 0 && a.bound.compare(0, 6, "block=") != 0) {
                bool known = false;
                for (const rigsh_bound_row &b : bound_rows)
                    known = known || a.bound == b.name;
                if (!known)
                    fault = "a bound no group registered";
            }
            if (fault) {
                snprintf(why, room, "%s: %s", a.name.c_str(), fault);
                return -1;
            }
            optional = optional || a.optional;
        }
    }
    return 0;
}

int rigsh_args_check(const char *decl, int argc, char **argv)
{
    if (!decl || argc < 1)
        return 0;
    std::vector<std::vector<arg_decl>> forms = parse_decl(decl);
    const int words = argc - 1;
    int best_passed = -1;
    std::string best_why;
    for (size_t f = 0; f < forms.size(); f++) {
        const std::vector<arg_decl> &form = forms[f];
        int required = 0;
        while (required < static_cast<int>(form.size()) && !form[required].optional)
            required++;
        bool repeats = !form.empty() && form.back().repeats;
        if (words < required || (words > static_cast<int>(form.size()) && !repeats))
            continue;
        if (form.empty())
            return 0;
        // Every word against its field first, so that a slip anywhere in
        // the line asks the device nothing; then the device's bounds.
        // A form whose words all fit their fields but miss the device is
        // the one the operator meant, over one refused at the same word.
        std::string why;
        int passed = check_form(form, argc, argv, &why, false);
        int score = 2 * passed;
        if (passed < 0) {
            passed = check_form(form, argc, argv, &why, true);
            score = 2 * passed + 1;
        }
        if (passed < 0)
            return 0;
        if (score > best_passed) {
            best_passed = score;
            best_why = why;
        }
    }
    if (best_passed >= 0)
        printf("%s: %s\n", argv[0], best_why.c_str());
    else
        printf("%s: %d word%s, which no form of the command takes\n", argv[0], words, words == 1 ? "" : "s");
    // The usage as the operator reads it: the words' names, not their specs.
    std::string text;
    for (const char *p = decl; *p; p++) {
        if (*p == ':' || *p == '@') {
            while (*p && *p != '>')
                p++;
            if (!*p)
                break;
        }
        if (*p == '*')
            text += "...";
        else if (*p != '+')
            text += *p;
    }
    printf("usage:");
    for (size_t at = 0, bar; at <= text.size(); at = bar + 3) {
        bar = text.find(" | ", at);
        printf(" %s %s\n", argv[0], text.substr(at, bar == std::string::npos ? std::string::npos : bar - at).c_str());
        if (bar == std::string::npos)
            break;
        printf("      ");
    }
    return -1;
}
