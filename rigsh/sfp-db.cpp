// The SFP part database: the scanner (four states), the parser, the part and
// manufacturer records, the keyword table, and the EEPROM methods and extras
// that the parts name.
//
// Every load starts a fresh scanner on a freshly opened file and closes it on
// every path, so that a parse that stopped at an error leaves nothing behind
// for the next one.
#include "rigsh/sfp-db.h"

#include "rigsh/sfp-db-file.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Turns a text file of part sections into an sfp_db and publishes it through this pointer.
// parse_sfp_db hands a reader to parse_sfp_db_reader; from there scan_fill pulls in chunks,
// scan_token cuts them into tokens, and parse_file passes sections and keywords on to the code
// that fills the current part. A new database is built apart and replaces the old one only when
// the whole file parsed and held a part. The lower half has the transfers of the EEPROM methods
// and extras that parts select, with the codes in sfp_lock_settings.
sfp_db *sfp_database;
// Runs after a new database has replaced the old one, whose records are freed by then, so a hook
// must not follow pointers kept from before. Null means no call.
void (*sfp_db_reset_hook)(void);

namespace {

constexpr const char *SFP_DB_TARGET_NAME = "/usr/lib/sbtnix/sfp.txt";
constexpr const char *SFP_DB_SIM_NAME = "sfp.txt";
constexpr const char *SFP_DB_GZ_SUFFIX = ".gz";
constexpr const char *SFP_MANUFACTURERS = "MANUFACTURERS";

// kvo_id at 0x62 and inf_hw_rev at 0x60 lie in the area that starts here, so where lines of a part
// overlap, the later one wins.
constexpr int SFP_VENDOR_DATA_OFFSET = 0x60;

// Registers and devices of the lock sequences.
constexpr uint32_t SFP_A0_DEV = 0x52;
constexpr uint32_t SFP_A2_DEV = 0x53;
constexpr int DALLAS_COMMAND_REG = 0xFA;
constexpr int DALLAS_PASSWORD_REG = 0xFB;
constexpr int STS_COMMAND_REG = 0xD2;  // of the A2h device
constexpr int DPOT_TRIM_REG = 0xF9;
constexpr uint32_t REGS_DEV = 0x20;
constexpr uint32_t SFP_TARGET = TARGET_BACKPLANE;

// PLACEHOLDER: the lock codes of the parts are not known to this program; a
// site sets its own through RIGSH_SFP_LOCK_CODES.
constexpr sfp_lock_codes SFP_LOCK_CODES_DEFAULT = {{0x00, 0x00}, 0x00, 0x00, {0x00, 0x00}, 0x00, 0x00};
// Two passwords of two bytes and four single bytes: 2 + 1 + 1 + 2 + 1 + 1 = 8.
constexpr int SFP_LOCK_CODE_BYTES = 8;

// ---- tokens --------------------------------------------------------------------------------

enum sfp_token {
    TOK_INTERNAL = 0,  // also what the scanner answers after a read fault
    TOK_KEYWORD,
    TOK_SECTION,
    TOK_EQUALS,
    TOK_EOF,
    TOK_STRING,
    TOK_BYTE,
    TOK_COLON,
    TOK_OPEN,
    TOK_CLOSE,
    TOK_ID,
    TOK_KEY,
};

// Indexed by sfp_token, so the order must follow the enum; a token added there needs its name at
// the same place here.
constexpr const char *sfp_token_names[] = {
    "<an internal error!>", "a keyword", "a section start", "an '='", "an EOF",  "a string",
    "a byte",               "a colon",   "an open bracket", "a close bracket", "an ID", "a key (A-Z)",
};

const char *token_name(int kind)
{
    constexpr int count = static_cast<int>(sizeof sfp_token_names / sizeof sfp_token_names[0]);
    return kind >= 0 && kind < count ? sfp_token_names[kind] : "<unknown token>";
}

// ---- the scanner ---------------------------------------------------------------------------

enum sfp_scan_state { SCAN_NORMAL, SCAN_SECTION, SCAN_STRING, SCAN_KEY };

// Negative, so that it differs from every byte, which scan_peek returns as 0 to 255.
constexpr int SCAN_END = -1;          // peek past the last character
constexpr int SCAN_CHUNK = 4096;      // bytes asked of the reader at a time
constexpr int SCAN_KEEP_MAX = 65536;  // consumed input kept before it is dropped

// State of one pass over the input. Lookahead adds to in without stepping over anything;
// characters are passed only through scan_consume, which keeps line and bol right.
struct sfp_scanner {
    // Borrowed: the reader and its source must outlive the scanner.
    const sfp_db_reader *reader;
    sbuf in;            // input read so far, from pos on unconsumed
    int32_t pos = 0;
    bool at_end = false;
    bool fault = false;  // the reader failed; every further token is TOK_INTERNAL
    bool bol = true;     // the next character starts a line
    int line = 1;
    // Kept between tokens: after the word key the scanner stays in SCAN_KEY while it hands out the
    // '=' and until it meets the letter.
    sfp_scan_state state = SCAN_NORMAL;
    // Emptied at the start of each scan, so text that is needed later must be copied before the
    // next token is read.
    sbuf text;  // the token's text
    int byte = 0;  // the value of a byte token

    sfp_scanner(const sfp_db_reader *r) : reader(r) {}
    ~sfp_scanner()
    {
        sbfree(&in);
        sbfree(&text);
    }
    // The destructor frees both buffers, so a copy sharing them would free them twice.
    sfp_scanner(const sfp_scanner &) = delete;
    sfp_scanner &operator=(const sfp_scanner &) = delete;
};

// Adds at most one chunk. A count of 0 sets at_end and a negative one sets fault; both stay set,
// and scan_peek then asks the reader for no more.
void scan_fill(sfp_scanner *s)
{
    // Drop what was consumed once it is large, so that a long file does not
    // stay in memory whole.
    if (s->pos >= SCAN_KEEP_MAX) {
        // With pos 66000 and len 69000, the last 3000 bytes move to the front and pos becomes 0.
        // Lookahead distances count from pos, so they stay valid.
        memmove(s->in.buf, s->in.buf + s->pos, static_cast<size_t>(s->in.len - s->pos));
        s->in.len -= s->pos;
        s->pos = 0;
    }
    // The buffer may move here, so no pointer into it may be held across a scan_peek.
    sbensure(&s->in, SCAN_CHUNK + 1);
    int n = s->reader->read(s->reader->src, s->in.buf + s->in.len, SCAN_CHUNK);
    if (n < 0) {
        s->fault = true;
        fprintf(stderr, "input in flex scanner failed\n");
    } else if (n == 0) {
        s->at_end = true;
    } else {
        s->in.len += n;
    }
}

// The character k places ahead, or SCAN_END at the end of the input or after
// a read fault.
int scan_peek(sfp_scanner *s, int k)
{
    // A loop, since the reader may give fewer bytes than asked. k counts from 0: k = 2 needs three
    // unconsumed bytes.
    while (s->in.len - s->pos <= k) {
        if (s->at_end || s->fault)
            return SCAN_END;
        scan_fill(s);
    }
    // Without the cast, a byte of 0xFF would read as SCAN_END where char is signed.
    return static_cast<unsigned char>(s->in.buf[s->pos + k]);
}

// The n characters must already be in the buffer, which the scan_peek calls before it have seen
// to.
void scan_consume(sfp_scanner *s, int n)
{
    for (int i = 0; i < n; i++) {
        bool newline = s->in.buf[s->pos + i] == '\n';
        s->line += newline;
        // Ends as whether the last character consumed was a newline, which tells the '[' of a
        // section from the one in raw[0x60].
        s->bol = newline;
    }
    s->pos += n;
}

void scan_add(sfp_scanner *s, int c)
{
    // One byte for the character and one for the terminator, so the text is a C string after each
    // addition.
    sbensure(&s->text, 2);
    s->text.buf[s->text.len++] = static_cast<char>(c);
    s->text.buf[s->text.len] = '\0';
}

void scan_odd(sfp_scanner *s, int c)
{
    char text[2] = {static_cast<char>(c), '\0'};
    printf("Ignored odd input character '%s' at line %d\n", text, s->line);
}

// SCAN_END matches neither this nor scan_is_word, so the loops over spaces and words stop at the
// end of the input without a test of their own.
bool scan_is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool scan_is_letter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool scan_is_word(int c)
{
    return scan_is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Normal state from a character that is not the end: a token, or -1 to go on
// scanning.
int scan_normal(sfp_scanner *s, int c)
{
    switch (c) {
    case '[':
        scan_consume(s, 1);
        return TOK_OPEN;
    case ']':
        scan_consume(s, 1);
        return TOK_CLOSE;
    case ':':
        scan_consume(s, 1);
        return TOK_COLON;
    case '=':
        scan_consume(s, 1);
        return TOK_EQUALS;
    case '"':
        scan_consume(s, 1);
        // The quotes are not part of the text: the opening one goes here, the closing one in
        // SCAN_STRING.
        s->state = SCAN_STRING;
        return -1;
    case '#': {
        // A comment runs to a newline; without one before the end the '#' is
        // odd and the rest of its line is scanned as text.
        int n = 1;
        int d;
        // The newline stays unconsumed and goes through the whitespace branch, so that the line is
        // counted and a '[' after it can start a section.
        while ((d = scan_peek(s, n)) != SCAN_END && d != '\n')
            n++;
        if (d == '\n') {
            scan_consume(s, n);
        } else if (!s->fault) {
            scan_odd(s, c);
            scan_consume(s, 1);
        }
        return -1;
    }
    case '0':
        // 0xN or 0xNN; a lone 0 (also before an x without a digit) is byte 0.
        s->byte = 0;
        // 0x1F gives 1, then 1 << 4 | 15 = 31, and takes four characters; 0x7 before a space gives
        // 7 and takes three. Of 0x123 only 0x12 is taken, and the 3 is then reported as odd.
        if (scan_peek(s, 1) == 'x' && hex_digit(static_cast<char>(scan_peek(s, 2))) >= 0) {
            int n = 3;
            s->byte = hex_digit(static_cast<char>(scan_peek(s, 2)));
            int low = scan_peek(s, 3) == SCAN_END ? -1 : hex_digit(static_cast<char>(scan_peek(s, 3)));
            if (low >= 0) {
                s->byte = s->byte << 4 | low;
                n = 4;
            }
            scan_consume(s, n);
        } else {
            scan_consume(s, 1);
        }
        return TOK_BYTE;
    default:
        break;
    }
    if (scan_is_space(c)) {
        int n = 1;
        while (scan_is_space(scan_peek(s, n)))
            n++;
        scan_consume(s, n);
        return -1;
    }
    if (scan_is_letter(c)) {
        int n = 1;
        while (scan_is_word(scan_peek(s, n)))
            n++;
        // Copied after the lookahead, which may have moved the buffer, and before the consume,
        // which moves pos past the word.
        for (int i = 0; i < n; i++)
            scan_add(s, s->in.buf[s->pos + i]);
        scan_consume(s, n);
        if (strcmp(s->text.buf, "key") == 0) {
            // The value of key is a bare capital that would scan as an ID in the normal state.
            s->state = SCAN_KEY;
            return TOK_KEYWORD;
        }
        // A word that matches a row of sfp_keywords is no ID, so a row added to that table also
        // changes how the word scans where a value is expected.
        return is_keyword(s->text.buf) ? TOK_KEYWORD : TOK_ID;
    }
    scan_odd(s, c);
    scan_consume(s, 1);
    return -1;
}

// The next token; its text in s->text, a byte's value in s->byte.
int scan_token_inner(sfp_scanner *s)
{
    s->text.len = 0;
    if (s->text.buf)
        s->text.buf[0] = '\0';
    // Each round consumes something, returns, or has met a read fault that ends the next round. A
    // new branch must keep to that, or the scanner spins.
    for (;;) {
        int c = scan_peek(s, 0);
        // After a read fault nothing more is scanned, not even what is
        // buffered: a lookahead that met the fault consumed nothing.
        if (s->fault)
            return TOK_INTERNAL;
        // The end counts in every state: an unclosed string or section name is dropped and the
        // parser sees an EOF.
        if (c == SCAN_END)
            return TOK_EOF;
        switch (s->state) {
        case SCAN_SECTION:
            scan_consume(s, 1);
            if (c != ']') {
                scan_add(s, c);
                continue;
            }
            s->state = SCAN_NORMAL;
            // Empty brackets at the start of a line give no token.
            if (s->text.len)
                return TOK_SECTION;
            continue;
        case SCAN_STRING:
            if (c == '"') {
                scan_consume(s, 1);
                s->state = SCAN_NORMAL;
                return TOK_STRING;
            }
            // The newline is reported and left out, and the string goes on, so the text before and
            // after it is joined.
            if (c == '\n') {
                scan_consume(s, 1);
                printf("error! bad string!\n");
                continue;
            }
            if (c == '\\') {
                int d = scan_peek(s, 1);
                if (d == 'n' || d == 't') {
                    scan_add(s, d == 'n' ? '\n' : '\t');
                    scan_consume(s, 2);
                } else if (!s->fault) {
                    // Drops the backslash alone. The character after it is scanned next as usual,
                    // so a quote there still closes the string.
                    scan_odd(s, c);
                    scan_consume(s, 1);
                }
                continue;
            }
            scan_add(s, c);
            scan_consume(s, 1);
            continue;
        case SCAN_KEY:
            scan_consume(s, 1);
            // The state stays SCAN_KEY, because the letter is still to come.
            if (c == '=')
                return TOK_EQUALS;
            if (c >= 'A' && c <= 'Z') {
                scan_add(s, c);
                s->state = SCAN_NORMAL;
                return TOK_KEY;
            }
            if (!scan_is_space(c))
                scan_odd(s, c);
            continue;
        case SCAN_NORMAL:
            // Elsewhere on a line, or after leading spaces, a '[' is left to scan_normal and
            // becomes TOK_OPEN.
            if (c == '[' && s->bol) {
                scan_consume(s, 1);
                s->state = SCAN_SECTION;
                continue;
            }
            int token = scan_normal(s, c);
            if (token >= 0)
                return token;
            continue;
        }
    }
}

int scan_token(sfp_scanner *s)
{
    int token = scan_token_inner(s);
    // A token cut short by a read fault is no token.
    return s->fault ? TOK_INTERNAL : token;
}

// ---- the parser ----------------------------------------------------------------------------

}  // namespace

// Owns its scanner but not db, which parse_sfp_db_reader frees or publishes once the parser is
// gone.
struct sfp_parser {
    sfp_scanner scan;
    int pushback = -1;  // the token waiting to be read again, -1 when none
    sfp_db *db;
    // An index rather than a pointer, because grow may move the parts array.
    int part = -1;  // index of the current part, -1 when none

    sfp_parser(const sfp_db_reader *reader, sfp_db *d) : scan(reader), db(d) {}
};

namespace {

// The line is where the scanner stands, after the last token read. What end_part finds missing is
// therefore reported at the next section head or at the end of the file, not at the part itself.
SB_PRINTF(2, 3) void parse_error(sfp_parser *p, const char *fmt, ...)
{
    fprintf(stderr, "Parse error at line %d: ", p->scan.line);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

int next_token(sfp_parser *p)
{
    // The scanner does not run here, so its text and byte still belong to the token returned.
    if (p->pushback >= 0) {
        int token = p->pushback;
        p->pushback = -1;
        return token;
    }
    return scan_token(&p->scan);
}

void push_back_token(sfp_parser *p, int token)
{
    // There is room for one token only: push back just the token that next_token gave last, before
    // reading another.
    SB_ASSERT(p->pushback < 0);
    p->pushback = token;
}

const char *token_text(sfp_parser *p)
{
    // The buffer may still be null when the first text is an empty string.
    return p->scan.text.buf ? p->scan.text.buf : "";
}

// 0 when the next token is of kind; else -1 after saying what came (nothing
// more after a read fault, which has said its own line).
int expect_token(sfp_parser *p, int kind)
{
    int token = next_token(p);
    if (token == kind)
        return 0;
    if (token != TOK_INTERNAL || !p->scan.fault)
        parse_error(p, "Expected %s, got %s\n", token_name(kind), token_name(token));
    return -1;
}

sfp_part *current_part(sfp_parser *p)
{
    return &p->db->parts[p->part];
}

// Makes room for one more entry of an array that grows by SFP_DB_GROWTH.
template <typename T> int grow(sfp_parser *p, T **array, int32_t count, int32_t *room)
{
    // In a zeroed database the first call finds 0 < 0 false, and realloc of a null pointer
    // allocates the first block.
    if (count < *room)
        return 0;
    void *bigger = realloc(*array, sizeof(T) * static_cast<size_t>(*room + SFP_DB_GROWTH));
    // On failure the old block stays in place with its entries, so sfp_db_free can still release
    // them.
    if (!bigger) {
        parse_error(p, "out of memory\n");
        return -1;
    }
    *array = static_cast<T *>(bigger);
    *room += SFP_DB_GROWTH;
    return 0;
}

char *copy_text(sfp_parser *p, const char *text)
{
    char *copy = strdup(text);
    if (!copy)
        parse_error(p, "out of memory\n");
    return copy;
}

// The current part, if any, is complete: it needs a key and a method.
int end_part(sfp_parser *p)
{
    if (p->part < 0)
        return 0;
    sfp_part *part = current_part(p);
    // Cleared before the checks, so no keyword can reach a finished part; the pointer taken above
    // stays valid.
    p->part = -1;
    if (!part->key) {
        parse_error(p, "Part %s does not have a key defined!\n", part->name);
        return -1;
    }
    // Programming calls through the method: a part without one is refused
    // here rather than at the first port.
    if (!part->method) {
        parse_error(p, "Part %s does not have an eeprom driver defined!\n", part->name);
        return -1;
    }
    return 0;
}

// Called with the first ID already read: in A:BC="Name" the text is A on entry, and the rest of
// the line is read here.
int parse_manufacturer_line(sfp_parser *p)
{
    if (strlen(token_text(p)) != 1) {
        parse_error(p, "Expected single letter, got %d: '%s'\n", static_cast<int>(strlen(token_text(p))),
                    token_text(p));
        return -1;
    }
    // Letter and code are taken out at once, since the next token replaces the scanner's text.
    char letter = token_text(p)[0];
    if (expect_token(p, TOK_COLON) || expect_token(p, TOK_ID))
        return -1;
    if (strlen(token_text(p)) != 2) {
        parse_error(p, "Expected two-letter code, got %s\n", token_text(p));
        return -1;
    }
    char code[3];
    // The length was checked to be 2, so three bytes take the terminator along.
    memcpy(code, token_text(p), sizeof code);
    if (expect_token(p, TOK_EQUALS) || expect_token(p, TOK_STRING))
        return -1;
    sfp_db *db = p->db;
    if (grow(p, &db->manufacturers, db->manufacturer_count, &db->manufacturer_room))
        return -1;
    char *name = copy_text(p, token_text(p));
    char *owned_code = name ? copy_text(p, code) : nullptr;
    if (!owned_code) {
        // Neither string is stored unless both copies exist; name may be null here, which free
        // accepts.
        free(name);
        return -1;
    }
    printf("%c=%s %s\n", letter, name, owned_code);
    // The entry owns both strings. The count goes up only with a complete entry, so sfp_db_free
    // meets no half-filled one.
    db->manufacturers[db->manufacturer_count++] = {
        .key = letter, .label = name, .action = nullptr, .value = nullptr, .data = owned_code};
    return 0;
}

// The lines of a [MANUFACTURERS] section, up to the next section or the end.
int parse_manufacturers(sfp_parser *p)
{
    for (;;) {
        int token = next_token(p);
        if (token == TOK_SECTION || token == TOK_EOF || token == TOK_INTERNAL) {
            // Left for parse_file, which starts the section, ends the parse or gives up. The
            // section's name is still in the scanner's text.
            push_back_token(p, token);
            return 0;
        }
        if (token != TOK_ID) {
            parse_error(p, "Expected %s, got %s\n", token_name(TOK_ID), token_name(token));
            return -1;
        }
        if (parse_manufacturer_line(p))
            return -1;
    }
}

// name may point into the scanner's text, which holds because no token is read in here.
int start_part(sfp_parser *p, const char *name)
{
    sfp_db *db = p->db;
    // Names are compared with case, and a repeated one fails the whole file instead of replacing
    // the earlier part.
    for (int i = 0; i < db->part_count; i++)
        if (strcmp(db->parts[i].name, name) == 0) {
            parse_error(p, "Part %s already defined!\n", name);
            return -1;
        }
    if (grow(p, &db->parts, db->part_count, &db->part_room))
        return -1;
    char *copy = copy_text(p, name);
    if (!copy)
        return -1;
    printf(" %s\n", name);
    sfp_part *part = &db->parts[db->part_count];
    // realloc leaves new entries unset. Zeroed pointers let sfp_db_free release a part that
    // stopped halfway, and let end_part notice a missing key or method.
    memset(part, 0, sizeof *part);
    part->name = copy;
    p->part = db->part_count++;
    return 0;
}

int parse_section(sfp_parser *p)
{
    // Any section ends the part before it, [MANUFACTURERS] included, so an incomplete part fails
    // the load here.
    if (end_part(p))
        return -1;
    // The name is the token's text, which the next token replaces.
    if (strcmp(token_text(p), SFP_MANUFACTURERS) == 0)
        return parse_manufacturers(p);
    return start_part(p, token_text(p));
}

int parse_keyword(sfp_parser *p)
{
    if (p->part < 0) {
        parse_error(p, "keyword before first part\n");
        return -1;
    }
    const sfp_keyword *row = find_sfp_keyword(token_text(p));
    if (!row) {
        parse_error(p, "unknown keyword '%s'\n", token_text(p));
        return -1;
    }
    sfp_part *part = current_part(p);
    // The first keyword with a layout of its own fixes the part's layout: after kvo_id an inf_pn
    // is refused, while name or id go with either.
    if (part->layout == SFP_LAYOUT_ANY) {
        part->layout = row->layout;
    } else if (row->layout != SFP_LAYOUT_ANY && row->layout != part->layout) {
        parse_error(p, "keyword type mismatch '%s'\n", token_text(p));
        return -1;
    }
    // The handler reads the rest of the entry itself, beginning at the '=' or, for raw, at the
    // '['.
    return row->handler(p, row);
}

// The whole file: 0 at its end, -1 at the first error.
int parse_file(sfp_parser *p)
{
    for (;;) {
        int token = next_token(p);
        switch (token) {
        case TOK_SECTION:
            if (parse_section(p))
                return -1;
            break;
        case TOK_KEYWORD:
            if (parse_keyword(p))
                return -1;
            break;
        case TOK_EOF:
            // The last part has no section after it, so its check comes here.
            return end_part(p);
        case TOK_INTERNAL:
            if (p->scan.fault)
                return -1;
            [[fallthrough]];
        default:
            parse_error(p, "expected EOF, [part] or <keyword> = value, got %s!\n", token_name(token));
            return -1;
        }
    }
}

// ---- value handlers ------------------------------------------------------------------------

int parse_name(sfp_parser *p, const sfp_keyword *)
{
    if (expect_token(p, TOK_EQUALS) || expect_token(p, TOK_STRING))
        return -1;
    char *copy = copy_text(p, token_text(p));
    if (!copy)
        return -1;
    sfp_part *part = current_part(p);
    // A second name line replaces the first. The copy is made before this, so a failed allocation
    // leaves the old name in place.
    free(part->display_name);
    part->display_name = copy;
    return 0;
}

struct sfp_method_row {
    const char *word;
    const eep_driver *method;
};
// parse_eep wants a TOK_ID, so a word here must start with a letter, go on with letters, digits,
// '_' or '-', and match no row of sfp_keywords. The same holds for sfp_extras.
const sfp_method_row sfp_methods[] = {
    {"dallas", &sfp_eep_dallas},
    {"philips", &sfp_eep_philips},
    {"sts", &sfp_eep_sts},
};

int parse_eep(sfp_parser *p, const sfp_keyword *)
{
    if (expect_token(p, TOK_EQUALS) || expect_token(p, TOK_ID))
        return -1;
    for (const sfp_method_row &row : sfp_methods)
        if (strcasecmp(row.word, token_text(p)) == 0) {
            current_part(p)->method = row.method;
            return 0;
        }
    parse_error(p, "unknown eeprom driver '%s'\n", token_text(p));
    return -1;
}

struct sfp_extras_row {
    const char *word;
    sfp_extras_prepare prepare;
    sfp_extras_write write;
};
// regs has no prepare function, so extras_prepare can be null even where extras_write is set.
const sfp_extras_row sfp_extras[] = {
    {"dpot", dpot_prepare, dpot_write},
    {"regs", nullptr, regs_write},
};

int parse_extras(sfp_parser *p, const sfp_keyword *)
{
    if (expect_token(p, TOK_EQUALS) || expect_token(p, TOK_ID))
        return -1;
    for (const sfp_extras_row &row : sfp_extras)
        if (strcasecmp(row.word, token_text(p)) == 0) {
            // Both are set together, so a second extras line leaves nothing of the first behind.
            current_part(p)->extras_prepare = row.prepare;
            current_part(p)->extras_write = row.write;
            return 0;
        }
    parse_error(p, "unknown extras driver '%s'\n", token_text(p));
    return -1;
}

int parse_key(sfp_parser *p, const sfp_keyword *)
{
    if (expect_token(p, TOK_EQUALS) || expect_token(p, TOK_KEY))
        return -1;
    // A TOK_KEY is a single letter from A to Z, so its first character is the whole value and is
    // never the 0 that end_part takes as missing.
    current_part(p)->key = token_text(p)[0];
    return 0;
}

int parse_bytes(sfp_parser *p, const sfp_keyword *row)
{
    if (expect_token(p, TOK_EQUALS))
        return -1;
    // Takes exactly length bytes: transceiver_code, 8 bytes at 0x03, fills 0x03 to 0x0a, just
    // before encode at 0x0b. A ninth byte would be left for parse_file, which refuses it.
    for (int i = 0; i < row->length; i++) {
        if (expect_token(p, TOK_BYTE))
            return -1;
        int position = row->offset + i;
        if (position > SFP_IMAGE_LAST) {
            parse_error(p, "Offset 0x%x too big!\n", position);
            return -1;
        }
        current_part(p)->image[position] = static_cast<uint8_t>(p->scan.byte);
    }
    return 0;
}

int parse_string(sfp_parser *p, const sfp_keyword *row)
{
    if (expect_token(p, TOK_EQUALS) || expect_token(p, TOK_STRING))
        return -1;
    int length = static_cast<int>(strlen(token_text(p)));
    if (length > row->length) {
        parse_error(p, "string to long, got %d bytes, maxlen is %d\n", length, row->length);
        return -1;
    }
    uint8_t *field = current_part(p)->image + row->offset;
    memcpy(field, token_text(p), static_cast<size_t>(length));
    // The field is filled up with spaces and has no terminator: a vendor_name of "ABCD" puts the
    // letters at 0x14 to 0x17 and twelve spaces at 0x18 to 0x23.
    memset(field + length, ' ', static_cast<size_t>(row->length - length));
    return 0;
}

// Bytes and texts from position on, until the first other token, which is
// left for the caller.
int parse_value_list(sfp_parser *p, int position)
{
    // Stays valid for the whole list, since only start_part adds parts and no section is handled
    // in here.
    uint8_t *image = current_part(p)->image;
    for (;;) {
        int token = next_token(p);
        if (token == TOK_BYTE) {
            if (position > SFP_IMAGE_LAST) {
                parse_error(p, "Offset 0x%x too big!\n", position);
                return -1;
            }
            image[position++] = static_cast<uint8_t>(p->scan.byte);
        } else if (token == TOK_STRING || token == TOK_ID || token == TOK_KEYWORD) {
            const char *text = token_text(p);
            int length = static_cast<int>(strlen(text));
            if (position + length > SFP_IMAGE_LAST) {
                parse_error(p, "Offset 0x%x+strlen(%s)(0x%x) too big!\n", position, text, length);
                return -1;
            }
            memcpy(image + position, text, static_cast<size_t>(length));
            position += length;
        } else {
            push_back_token(p, token);
            return 0;
        }
    }
}

int parse_vendor_data(sfp_parser *p, const sfp_keyword *)
{
    if (expect_token(p, TOK_EQUALS))
        return -1;
    // Uses the constant, not the row's offset; the table holds the same value, and changing the
    // row alone has no effect.
    return parse_value_list(p, SFP_VENDOR_DATA_OFFSET);
}

int parse_raw(sfp_parser *p, const sfp_keyword *)
{
    if (expect_token(p, TOK_OPEN) || expect_token(p, TOK_BYTE))
        return -1;
    // A byte token holds 0 to 0xff, so the start is never negative. raw[0x60] = 0x01 "AB" puts
    // 0x01 at 0x60, A at 0x61 and B at 0x62.
    int start = p->scan.byte;
    if (expect_token(p, TOK_CLOSE) || expect_token(p, TOK_EQUALS))
        return -1;
    return parse_value_list(p, start);
}

// ---- transfers of the methods and extras ---------------------------------------------------

// One write {0x11, dev, reg, length, backplane} through the port's access:
// 0 when every byte was acknowledged.
int sfp_write_reg(eep_access_fn access, void *ctx, uint32_t dev, int reg, const uint8_t *bytes, int length)
{
    i2c_cmd cmd = {.flags = EEP_WRITE_FLAGS, .dev = dev, .offset = reg, .len = static_cast<uint32_t>(length),
                   .target = SFP_TARGET, .data = const_cast<uint8_t *>(bytes)};
    return eep_transfer(access, ctx, &cmd) == length ? 0 : -1;
}

int dallas_password(const eep_driver *eep, eep_access_fn access, void *ctx, const uint8_t password[2],
                    const char *failed)
{
    if (sfp_write_reg(access, ctx, SFP_A0_DEV, DALLAS_PASSWORD_REG, password, 2)) {
        RIGSH_WHERE();
        printf("%s (password phase)\n", failed);
        return -1;
    }
    // A failed wait comes back without the message above; the callers take any result but 0 as
    // failure.
    return eep->wait(eep, access, ctx);
}

int dallas_command(const eep_driver *eep, eep_access_fn access, void *ctx, uint8_t command, const char *failed)
{
    if (sfp_write_reg(access, ctx, SFP_A0_DEV, DALLAS_COMMAND_REG, &command, 1)) {
        RIGSH_WHERE();
        printf("%s (command phase)\n", failed);
        return -1;
    }
    return eep->wait(eep, access, ctx);
}

int sts_command(const eep_driver *eep, eep_access_fn access, void *ctx, uint8_t command, const char *failed)
{
    if (sfp_write_reg(access, ctx, SFP_A2_DEV, STS_COMMAND_REG, &command, 1)) {
        RIGSH_WHERE();
        printf("%s \n", failed);
        return -1;
    }
    // The wait polls the method's own device, the ID area.
    return eep->wait(eep, access, ctx);
}

}  // namespace

// ---- exported ------------------------------------------------------------------------------

const sfp_keyword sfp_keywords[SFP_KEYWORD_COUNT] = {
    {"name", parse_name, 0, 0, SFP_LAYOUT_ANY},
    {"eep", parse_eep, 0, 0, SFP_LAYOUT_ANY},
    {"extras", parse_extras, 0, 0, SFP_LAYOUT_ANY},
    {"raw", parse_raw, 0, 0, SFP_LAYOUT_ANY},
    {"key", parse_key, 0, 0, SFP_LAYOUT_ANY},
    {"id", parse_bytes, 1, 0x00, SFP_LAYOUT_ANY},
    {"ext_id", parse_bytes, 1, 0x01, SFP_LAYOUT_ANY},
    {"connector", parse_bytes, 1, 0x02, SFP_LAYOUT_ANY},
    {"transceiver_code", parse_bytes, 8, 0x03, SFP_LAYOUT_ANY},
    {"encode", parse_bytes, 1, 0x0b, SFP_LAYOUT_ANY},
    {"br_nominal", parse_bytes, 1, 0x0c, SFP_LAYOUT_ANY},
    {"link_len1", parse_bytes, 1, 0x0e, SFP_LAYOUT_ANY},
    {"link_len2", parse_bytes, 1, 0x0f, SFP_LAYOUT_ANY},
    {"link_len3", parse_bytes, 1, 0x10, SFP_LAYOUT_ANY},
    {"link_len4", parse_bytes, 1, 0x11, SFP_LAYOUT_ANY},
    {"link_len5", parse_bytes, 1, 0x12, SFP_LAYOUT_ANY},
    {"vendor_oui", parse_bytes, 3, 0x25, SFP_LAYOUT_ANY},
    {"options", parse_bytes, 2, 0x40, SFP_LAYOUT_ANY},
    {"br_max", parse_bytes, 1, 0x42, SFP_LAYOUT_ANY},
    {"br_min", parse_bytes, 1, 0x43, SFP_LAYOUT_ANY},
    {"vendor_name", parse_string, 16, 0x14, SFP_LAYOUT_ANY},
    {"vendor_pn", parse_string, 16, 0x28, SFP_LAYOUT_ANY},
    {"vendor_data", parse_vendor_data, 0, SFP_VENDOR_DATA_OFFSET, SFP_LAYOUT_ANY},
    {"kvo_id", parse_bytes, 2, 0x62, SFP_LAYOUT_KVO},
    {"inf_pn", parse_bytes, 5, 0x54, SFP_LAYOUT_INF},
    {"inf_hw_rev", parse_bytes, 1, 0x60, SFP_LAYOUT_INF},
    {"inf_sw_rev", parse_bytes, 1, 0x61, SFP_LAYOUT_INF},
    {"inf_eci", parse_bytes, 3, 0x65, SFP_LAYOUT_INF},
    {"inf_maj", parse_bytes, 1, 0x68, SFP_LAYOUT_INF},
    {"inf_min", parse_bytes, 1, 0x69, SFP_LAYOUT_INF},
    {"inf_eep_format", parse_bytes, 1, 0x6a, SFP_LAYOUT_INF},
    {"inf_clei", parse_string, 10, 0x6b, SFP_LAYOUT_INF},
    {"inf_vendor", parse_bytes, 1, 0x75, SFP_LAYOUT_INF},
    {"inf_feature", parse_bytes, 1, 0x76, SFP_LAYOUT_INF},
    {"inf_real_dev_type", parse_bytes, 1, 0x77, SFP_LAYOUT_INF},
    {"inf_subtype", parse_bytes, 1, 0x78, SFP_LAYOUT_INF},
    {"inf_spares", parse_bytes, 2, 0x79, SFP_LAYOUT_INF},
    {"inf_mfg_rev", parse_string, 3, 0x7b, SFP_LAYOUT_INF},
};

// Case does not matter, so Name finds the row of name. The scanner and parse_keyword both look
// words up here and so agree on what a keyword is.
const sfp_keyword *find_sfp_keyword(const char *text)
{
    for (const sfp_keyword &row : sfp_keywords)
        if (strcasecmp(row.name, text) == 0)
            return &row;
    return nullptr;
}

bool is_keyword(const char *text)
{
    return find_sfp_keyword(text) != nullptr;
}

const char *sfp_db_default_name(void)
{
    return is_simulation() ? SFP_DB_SIM_NAME : SFP_DB_TARGET_NAME;
}

// Also takes a half-built database: calloc zeroed its fields, the counts cover only entries whose
// strings are set, and free accepts null.
void sfp_db_free(sfp_db *db)
{
    if (!db)
        return;
    for (int i = 0; i < db->part_count; i++) {
        free(db->parts[i].name);
        free(db->parts[i].display_name);
    }
    for (int i = 0; i < db->manufacturer_count; i++) {
        // The field is const, but the text is a copy made by parse_manufacturer_line and belongs
        // to the database.
        free(const_cast<char *>(db->manufacturers[i].label));
        free(db->manufacturers[i].data);
    }
    free(db->parts);
    free(db->manufacturers);
    free(db->file_name);
    free(db);
}

// Matches with case. The pointer is good only until a later load replaces the database.
sfp_part *find_sfp_part(const char *name)
{
    if (!sfp_database)
        return nullptr;
    for (int i = 0; i < sfp_database->part_count; i++)
        if (strcmp(sfp_database->parts[i].name, name) == 0)
            return &sfp_database->parts[i];
    return nullptr;
}

int parse_sfp_db_reader(const char *name, const sfp_db_reader *reader)
{
    sfp_db *db = static_cast<sfp_db *>(calloc(1, sizeof(sfp_db)));
    if (db)
        db->file_name = strdup(name);
    if (!db || !db->file_name) {
        fprintf(stderr, "parsing %s: out of memory\n", name);
        sfp_db_free(db);
        return -1;
    }
    printf("parsing %s:\n", name);
    int result;
    {
        // The inner block ends the parser, and with it the scanner's buffers, before db is freed
        // or published.
        sfp_parser parser(reader, db);
        result = parse_file(&parser);
    }
    if (result != 0) {
        sfp_db_free(db);
        return -1;
    }
    // Counts as success, although the old database stays and the hook does not run. A file with
    // manufacturers alone ends here too, and its entries are dropped.
    if (db->part_count == 0) {
        printf("No SFPs in that database file? Ignoring!\n");
        sfp_db_free(db);
        return 0;
    }
    // The old database goes only now that the new one is complete, so a failed load leaves it in
    // use. On the first load this pointer is null, which sfp_db_free accepts.
    sfp_db_free(sfp_database);
    sfp_database = db;
    if (sfp_db_reset_hook)
        sfp_db_reset_hook();
    return 0;
}

sfp_db_file *open_sfp_db(const char *name)
{
    const char *path = name;
    sbuf gz_name;
    // Without a readable sfp.txt, sfp.txt.gz is tried instead; the error message still gives the
    // name that was asked for.
    if (access(name, R_OK) != 0) {
        sbprintf(&gz_name, "%s%s", name, SFP_DB_GZ_SUFFIX);
        path = gz_name.buf;
    }
    sfp_db_file *file = sfp_db_file_open(path);
    int saved = errno;
    // path may point into gz_name, so it is freed only after the open. errno is kept aside because
    // the freeing may change it before %m prints it.
    sbfree(&gz_name);
    if (!file) {
        errno = saved;
        printf("error opening %s: %m\n", name);
    }
    return file;
}

int parse_sfp_db(const char *name)
{
    sfp_db_file *file = open_sfp_db(name);
    if (!file)
        return -1;
    sfp_db_reader reader = {sfp_db_file_read, file};
    // The scanner reads from the file while parsing, so the file must stay open until this
    // returns.
    int result = parse_sfp_db_reader(name, &reader);
    sfp_db_file_close(file);
    return result;
}

// ---- EEPROM methods and extras -------------------------------------------------------------

sfp_lock_codes sfp_lock_settings = SFP_LOCK_CODES_DEFAULT;

// Password first, then command; dallas_lock sends its two in the opposite order. Each step waits
// for the device, and the first failure ends the sequence.
int dallas_unlock(const eep_driver *eep, eep_access_fn access, void *ctx)
{
    // Read at each call, so codes loaded later take effect without setting up the method again.
    const sfp_lock_codes &codes = sfp_lock_settings;
    if (dallas_password(eep, access, ctx, codes.dallas_unlock_password, "unlocking EEPROM failed"))
        return -1;
    return dallas_command(eep, access, ctx, codes.dallas_unlock_command, "unlocking EEPROM failed");
}

int dallas_lock(const eep_driver *eep, eep_access_fn access, void *ctx)
{
    const sfp_lock_codes &codes = sfp_lock_settings;
    if (dallas_command(eep, access, ctx, codes.dallas_lock_command, "locking EEPROM failed"))
        return -1;
    return dallas_password(eep, access, ctx, codes.dallas_lock_password, "locking EEPROM failed");
}

int sts_unlock(const eep_driver *eep, eep_access_fn access, void *ctx)
{
    return sts_command(eep, access, ctx, sfp_lock_settings.sts_unlock, "unlocking EEPROM failed");
}

int sts_lock(const eep_driver *eep, eep_access_fn access, void *ctx)
{
    return sts_command(eep, access, ctx, sfp_lock_settings.sts_lock, "locking EEPROM failed");
}

const eep_driver sfp_eep_dallas = {.page_size = 8, .devid = SFP_A0_DEV, .open = dallas_lock,
                                   .close = dallas_unlock, .write = eep_write, .wait = eep_wait,
                                   .read = eep_read};
const eep_driver sfp_eep_philips = {.page_size = 4, .devid = SFP_A0_DEV, .open = eep_nop, .close = eep_nop,
                                    .write = eep_write, .wait = eep_wait, .read = eep_read};
const eep_driver sfp_eep_sts = {.page_size = 16, .devid = SFP_A0_DEV, .open = sts_lock, .close = sts_unlock,
                                .write = eep_write, .wait = eep_wait, .read = eep_read};

// Gives trim its starting value; dpot_write sends whatever the record holds by then.
int dpot_prepare(sfp_port_record *rec)
{
    rec->trim = 0;
    return 0;
}

int dpot_write(sfp_port_record *rec, const eep_driver *eep, eep_access_fn access, void *ctx)
{
    if (eep->write(eep, access, ctx, DPOT_TRIM_REG, &rec->trim, 1) == 0)
        return 0;
    rec->status = SFP_PORT_WRITE_FAILED;
    // A string literal, so the record does not own it and nobody may free it.
    rec->failure = "write f9 failed";
    RIGSH_WHERE();
    printf("port %s: failed: %s\n", rec->port.text, rec->failure);
    return -1;
}

// Uses neither record nor method: one zero byte goes straight through the port's access, without
// the method's wait. A failure shows in the result alone, where dpot_write also sets the status
// and prints a line.
int regs_write(sfp_port_record *, const eep_driver *, eep_access_fn access, void *ctx)
{
    uint8_t zero = 0;
    i2c_cmd cmd = {.flags = EEP_WRITE_FLAGS, .dev = REGS_DEV, .offset = -1, .len = 1, .target = SFP_TARGET,
                   .data = &zero};
    return eep_transfer(access, ctx, &cmd) == 1 ? 0 : -1;
}

int sfp_lock_codes_parse(const char *text, sfp_lock_codes *codes)
{
    // 8 bytes are 16 characters as bare digits, or 23 with one separator between neighbours: 16
    // digits and 7 separators.
    constexpr size_t digits_only = 2 * SFP_LOCK_CODE_BYTES;
    constexpr size_t with_separators = 3 * SFP_LOCK_CODE_BYTES - 1;
    uint8_t bytes[SFP_LOCK_CODE_BYTES];
    int count = 0;
    size_t length = strlen(text);
    // Length first: both readers write as many bytes as the text holds.
    int bad = length == digits_only       ? atohex_no_delim(bytes, text, &count)
              : length == with_separators ? atohex(bytes, text, &count)
                                          : 1;
    // The count is checked as well, since a text of the right length need not yield eight bytes.
    // codes is written only after this, so a bad text leaves it as it was.
    if (bad || count != SFP_LOCK_CODE_BYTES)
        return -1;
    *codes = {{bytes[0], bytes[1]}, bytes[2], bytes[3], {bytes[4], bytes[5]}, bytes[6], bytes[7]};
    return 0;
}

int sfp_lock_codes_load(void)
{
    // Reset first, so that codes of an earlier load do not linger when the variable is unset, and
    // a text that does not parse leaves the defaults in force along with the -1.
    sfp_lock_settings = SFP_LOCK_CODES_DEFAULT;
    const char *text = getenv(SFP_LOCK_CODES_ENV);
    if (!text)
        return 0;
    return sfp_lock_codes_parse(text, &sfp_lock_settings);
}
