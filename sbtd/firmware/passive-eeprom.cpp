// The passive-module EEPROM image and its builder.  A description is a small
// INI-like text: [module] (first only), [slot] and [port] sections of
// "key = value" lines, '#' comments, blanks ignored everywhere.  Every number
// of a description is checked before it addresses the image.
#include "sbtd/firmware/passive-eeprom.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

// Turns a text description into the bytes of a module's EEPROM image and checks the checksum of
// such an image. The builder sets a default board id, then takes the text piece by piece: blanks
// and comments go, section headers move a small state in pe_ctx, and key lines are written
// straight into the image through the handler of the current section. Order matters, because the
// slot count picks one of two layouts and so decides where the port count, port entries and
// checksum lie. A slot index must come before the ports that belong to it, and a port index before
// the port's other keys. The checksum is written last, over the finished bytes.
constexpr size_t PE_LINE_MAX = 80;  // characters read as one line
constexpr size_t PE_BUF = PE_LINE_MAX + 1;
constexpr int PE_LIST_MAX = 76;     // port numbers or codes in one list
constexpr int PE_MODULE_CODES = 2;  // port codes of the [module] section
constexpr int PE_MODULE_CODE_MAX = 255;
constexpr int PE_PORT_CODE_MAX = 1023;
constexpr int PE_SLOT_INDEX_MAX = 15;
constexpr unsigned PE_SMALL_CSUM_PORTS = 34;  // above these the table passes byte 127
constexpr unsigned PE_LARGE_CSUM_PORTS = 26;
constexpr size_t PE_CSUM_LAST = PASSIVE_EEP_SIZE - 2;  // last offset a checksum may take
constexpr uint8_t PE_COLOR_BIT = 0x80;
constexpr uint8_t PE_IDC_HIGH_MASK = 0x7F;
constexpr uint8_t PE_DEFAULT_IDC = 9;        // board id 521 = 0x209
constexpr uint8_t PE_DEFAULT_IDC_HIGH = 2;

enum pe_section { PE_NONE, PE_MODULE, PE_SLOT, PE_PORT };

// State carried from line to line while one description is built. The FILE and the image belong to
// the caller. The two lists end at their first 0, so 0 can never be a member, and the extra
// element keeps room for that end when all 76 places are used.
struct pe_ctx {
    FILE *f;
    pe_section section = PE_NONE;
    int line = 0;
    int slot = 0;  // current slot index, 0 until given
    int ports[PE_LIST_MAX + 1] = {};  // current port list, 0-terminated
    int codes[PE_LIST_MAX + 1] = {};  // current port-code list, 0-terminated
    // Set once a port index has been taken; from then on pe_slot_key refuses an index that would
    // switch the image from the small to the large layout.
    bool ports_described = false;
    char key[PE_BUF] = {};
    char value[PE_BUF] = {};
    char text[PE_BUF] = {};
    uint8_t *eep;
};

void pe_error(const pe_ctx *c, const char *fmt, ...) SB_PRINTF(2, 3);
void pe_error(const pe_ctx *c, const char *fmt, ...)
{
    // A command-line helper: its messages are for the user at the terminal.
    fprintf(stderr, "line %d: ", c->line);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// A decimal number as the description gives it, wrapped to 32 bits.
int pe_number(const char *text)
{
    // Parsing stops at the first character that is no digit, so "3-7" gives 3, and text without a
    // number gives 0. The result keeps the low 32 bits as a signed value: 4294967295 becomes -1,
    // which is why callers also check for negative numbers.
    long long v = strtoll(text, nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

// The layout is not stored anywhere; it follows from the slot count each time it is asked. Raising
// that count past the small limit therefore moves the place where port count and entries are
// looked for, without moving bytes already written.
bool pe_large(const uint8_t *eep)
{
    return eep[PASSIVE_OFF_SLOTCOUNT] > PASSIVE_SMALL_MAX_SLOTS;
}

size_t pe_portcount_off(const uint8_t *eep)
{
    return pe_large(eep) ? PASSIVE_OFF_PORTCOUNT_LARGE : PASSIVE_OFF_PORTCOUNT_SMALL;
}

int pe_max_ports(const uint8_t *eep)
{
    return static_cast<int>(pe_large(eep) ? PASSIVE_LARGE_MAX_PORTS : PASSIVE_SMALL_MAX_PORTS);
}

// The port entry of port p (1 to pe_max_ports), inside the image.
uint8_t *pe_entry(uint8_t *eep, int p)
{
    size_t base = pe_large(eep) ? PASSIVE_OFF_PORTS_LARGE : PASSIVE_OFF_PORTS_SMALL;
    // Ports count from 1, so port 1 sits at the table's base and port 3 two entries further on.
    size_t at = base + PASSIVE_PORT_ENTRY * static_cast<size_t>(p - 1);
    SB_ASSERT(p >= 1 && at + PASSIVE_PORT_ENTRY <= PASSIVE_EEP_SIZE);
    return eep + at;
}

// Refuses 0 as well as negative numbers, since a 0 inside a list would end it early. An empty
// item, as in "1,,2" or "1,", reads as 0 and is refused here too.
int pe_list_item(pe_ctx *c, const char *item, int max, int *out)
{
    int v = pe_number(item);
    if (v < 1 || v > max) {
        pe_error(c, "bad list item %d in \"%s\"\n", v, item);
        return -1;
    }
    *out = v;
    return 0;
}

// A number, a range "a-b" or a list "a,b,c" into list (0-terminated when
// shorter than listlen; list has room for listlen + 1).
int parse_list(pe_ctx *c, const char *text, int *list, int listlen, int max)
{
    const char *dash = strchr(text, '-');
    const char *comma = strchr(text, ',');
    int n = 0;
    if (dash && comma) {
        pe_error(c, "can't specify a range AND a list\n");
        return -1;
    }
    if (dash) {
        if (strchr(dash + 1, '-')) {
            pe_error(c, "bad range in \"%s\" near \"%s\"\n", text, dash + 1);
            return -1;
        }
        // A leading dash leaves no lower bound, so "-5" gets a = 0 and fails the next test instead
        // of being read as a negative number. "3-7" gives a = 3 and b = 7, while "7-3" and "4-4"
        // are refused.
        int a = dash == text ? 0 : pe_number(text);
        int b = pe_number(dash + 1);
        if (!(0 < a && a < b)) {
            pe_error(c, "bad range in \"%s\"\n", text);
            return -1;
        }
        // The length is checked before anything is stored: "3-7" needs 7 - 3 + 1 = 5 places.
        if (static_cast<long long>(b) - a + 1 > listlen) {
            pe_error(c, "list too long in \"%s\"\n", text);
            return -1;
        }
        if (b > max) {
            pe_error(c, "list value out of range in \"%s\" (%d>%d)\n", text, b, max);
            return -1;
        }
        for (int v = a; v <= b; v++)
            list[n++] = v;
    } else if (!comma) {
        // A single number is taken as it is; the caller checks what it
        // addresses.
        list[n++] = pe_number(text);
    } else {
        char item[PE_BUF];
        for (const char *p = text;; p++) {
            const char *end = strchr(p, ',');
            size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
            // Tested before the item is stored, so the list's last element stays free for the
            // closing 0. With a listlen of 2, "1,2,3" is refused at its third item.
            if (n == listlen) {
                pe_error(c, "list too long in \"%s\"\n", text);
                return -1;
            }
            memcpy(item, p, len);
            item[len] = '\0';
            if (pe_list_item(c, item, max, &list[n]) != 0)
                return -1;
            n++;
            if (!end)
                break;
            // Leaves p on the comma; the loop's own step then moves it to the start of the next
            // item.
            p = end;
        }
    }
    list[n] = 0;
    return 0;
}

int pe_module_key(pe_ctx *c)
{
    uint8_t *eep = c->eep;
    const char *k = c->key, *v = c->value;
    if (strcasecmp(k, "name") == 0) {
        // The name is a field of fixed width: a shorter one is padded with zeros, and one that
        // fills the field has no terminating zero.
        strncpy(reinterpret_cast<char *>(eep + PASSIVE_OFF_NAME), v, PASSIVE_NAME_SIZE);
    } else if (strcasecmp(k, "rev") == 0) {
        eep[PASSIVE_OFF_REV] = static_cast<uint8_t>(pe_number(v));
    } else if (strcasecmp(k, "idc") == 0) {
        // The id is split over two bytes, and the top bit of the high one belongs to the color
        // key. Id 521 (0x209) stores 9 in the low byte and 2 in the high one. Both keys keep the
        // other's bits, so they may come in either order.
        uint16_t idc = static_cast<uint16_t>(pe_number(v));
        eep[PASSIVE_OFF_IDC] = static_cast<uint8_t>(idc);
        eep[PASSIVE_OFF_IDC_HIGH] = static_cast<uint8_t>((eep[PASSIVE_OFF_IDC_HIGH] & PE_COLOR_BIT) |
                                                         ((idc >> 8) & PE_IDC_HIGH_MASK));
    } else if (strcasecmp(k, "slotcount") == 0) {
        // Cut to one byte before the checks, as the image holds it: 256 becomes 0 and is refused
        // as invalid.
        int n = static_cast<uint8_t>(pe_number(v));
        if (n > static_cast<int>(PASSIVE_MAX_SLOTS)) {
            pe_error(c, "slotcount is more than %d (it is %d)\n", PASSIVE_MAX_SLOTS, n);
            return -1;
        }
        if (n == 0) {
            pe_error(c, "slotcount is invalid number (found %d)\n", n);
            return -1;
        }
        eep[PASSIVE_OFF_SLOTCOUNT] = static_cast<uint8_t>(n);
    } else if (strcasecmp(k, "portcount") == 0) {
        // Both the highest port count allowed and the byte that holds it depend on the slot count,
        // so that must be known first.
        if (eep[PASSIVE_OFF_SLOTCOUNT] == 0) {
            pe_error(c, "specify slotcount in previous line \"%s\"\n", k);
            return -1;
        }
        int n = static_cast<uint8_t>(pe_number(v));
        if (n > pe_max_ports(eep)) {
            pe_error(c, "portcount is more than %d (it is %d)\n", pe_max_ports(eep), n);
            return -1;
        }
        eep[pe_portcount_off(eep)] = static_cast<uint8_t>(n);
    } else if (strcasecmp(k, "color") == 0) {
        if (pe_number(v))
            eep[PASSIVE_OFF_IDC_HIGH] |= PE_COLOR_BIT;
        else
            eep[PASSIVE_OFF_IDC_HIGH] &= static_cast<uint8_t>(~PE_COLOR_BIT);
    } else if (strcasecmp(k, "portcode") == 0) {
        // A single code still sets both elements, because the 0 that ends the list lands in
        // codes[1]; the second code byte is then 0.
        int codes[PE_MODULE_CODES + 1];
        if (parse_list(c, v, codes, PE_MODULE_CODES, PE_MODULE_CODE_MAX) != 0)
            return -1;
        eep[PASSIVE_OFF_PORTCODE1] = static_cast<uint8_t>(codes[0]);
        eep[PASSIVE_OFF_PORTCODE2] = static_cast<uint8_t>(codes[1]);
    } else {
        pe_error(c, "unknown key \"%s\"\n", k);
        return -1;
    }
    return 0;
}

int pe_slot_key(pe_ctx *c)
{
    uint8_t *eep = c->eep;
    const char *k = c->key, *v = c->value;
    if (strcasecmp(k, "index") == 0) {
        if (strpbrk(v, "-,")) {
            pe_error(c, "no ranges or lists allowed in a slot index\n");
            return -1;
        }
        // One index per section: only a new section header sets the slot back to 0. Every later
        // snmptype and port index uses this slot.
        if (c->slot) {
            pe_error(c, "slot index already specified\n");
            return -1;
        }
        int i = pe_number(v);
        if (i < 1 || i > PE_SLOT_INDEX_MAX) {
            pe_error(c, "slot index %d out of range\n", i);
            return -1;
        }
        // Ports already described sit in the small layout; the large one
        // would read them elsewhere and put the checksum past the image.
        if (c->ports_described && !pe_large(eep) && i > static_cast<int>(PASSIVE_SMALL_MAX_SLOTS)) {
            pe_error(c, "slot index %d needs the layout of more than %u slots, but ports were described before\n",
                     i, PASSIVE_SMALL_MAX_SLOTS);
            return -1;
        }
        c->slot = i;
        // The count only grows here, so a slotcount given in [module] stays unless an index
        // exceeds it. With a count of 2, index 4 makes it 4 and index 1 leaves it.
        if (eep[PASSIVE_OFF_SLOTCOUNT] < i)
            eep[PASSIVE_OFF_SLOTCOUNT] = static_cast<uint8_t>(i);
    } else if (strcasecmp(k, "snmptype") == 0) {
        if (!c->slot) {
            pe_error(c, "slot index unknown. Specify an \"index\" before a \"%s\"\n", k);
            return -1;
        }
        // The types form a table of big-endian 16-bit values, one per slot from slot 1: slot 3 is
        // written 4 bytes after the table's start.
        put_be16(eep + PASSIVE_OFF_SNMPTYPE + 2 * static_cast<size_t>(c->slot - 1),
                 static_cast<uint16_t>(pe_number(v)));
    } else {
        pe_error(c, "unknown key \"%s\"\n", k);
        return -1;
    }
    return 0;
}

int pe_port_index(pe_ctx *c)
{
    uint8_t *eep = c->eep;
    if (!c->slot) {
        pe_error(c, "slot index unknown. Specify a [slot] section \"index\" before a [port] section\n");
        return -1;
    }
    if (parse_list(c, c->value, c->ports, PE_LIST_MAX, PE_LIST_MAX) != 0)
        return -1;
    int max = pe_max_ports(eep);
    // All ports are checked before the first entry is written. An index of 0 gives an empty list:
    // both loops do nothing, and later keys of the section are refused for want of a port.
    for (int i = 0; c->ports[i]; i++) {
        if (c->ports[i] > max) {
            pe_error(c, "portcount is more than %d (found port %d)\n", max, c->ports[i]);
            return -1;
        }
        // A single number wrapped below zero would address bytes before the table.
        if (c->ports[i] < 0) {
            pe_error(c, "bad list item %d in \"%s\"\n", c->ports[i], c->value);
            c->ports[0] = 0;
            return -1;
        }
    }
    size_t count_off = pe_portcount_off(eep);
    for (int i = 0; c->ports[i]; i++) {
        int p = c->ports[i];
        uint8_t *e = pe_entry(eep, p);
        // Replaces the slot bits and keeps the medium bits that share the byte, so naming a port
        // again under another slot moves it there.
        e[2] = static_cast<uint8_t>((e[2] & PASSIVE_MEDIUM_MASK) | c->slot << PASSIVE_SLOT_SHIFT);
        // The port count follows the highest port named, not how many were named: ports 5 and 9
        // alone make it 9.
        if (eep[count_off] < p)
            eep[count_off] = static_cast<uint8_t>(p);
    }
    c->ports_described = true;
    return 0;
}

int pe_port_code(pe_ctx *c)
{
    uint8_t *eep = c->eep;
    if (parse_list(c, c->value, c->codes, PE_LIST_MAX, PE_PORT_CODE_MAX) != 0)
        return -1;
    // A single code is not range-checked by the list parser, but a code
    // beyond its 10 bits would spill into the connector bits.
    if (c->codes[0] < 0 || c->codes[0] > PE_PORT_CODE_MAX) {
        pe_error(c, "bad list item %d in \"%s\"\n", c->codes[0], c->value);
        return -1;
    }
    int nports = 0, ncodes = 0;
    while (c->ports[nports])
        nports++;
    while (c->codes[ncodes])
        ncodes++;
    // Several codes must pair one to one with the ports, while a single code serves all of them.
    // Ports 1,2 with codes 7,8,9 fail here and the message names code 9; nports is at least 1
    // because pe_port_key refuses an empty port list.
    if (ncodes > 1 && ncodes > nports) {
        pe_error(c, "No port for portcode %d! Last valid port was %d\n", c->codes[nports], c->ports[nports - 1]);
        return -1;
    }
    if (ncodes > 1 && ncodes < nports) {
        pe_error(c, "No portcode for port %d! Last valid portcode was %d\n", c->ports[ncodes], c->codes[ncodes - 1]);
        return -1;
    }
    for (int i = 0; i < nports; i++) {
        int p = c->ports[i];
        uint8_t *e = pe_entry(eep, p);
        uint16_t word = get_be16(e);
        // The code is merged in with an OR, so a second one would mix its bits with the first; a
        // port that already has a code is refused instead.
        if (word & PASSIVE_CODE_MASK) {
            pe_error(c, "port %d type already set to %d!\n", p - 1, word & PASSIVE_CODE_MASK);
            return -1;
        }
        // With ports 3-5 and codes 10,11,12, port 4 gets 11; with the single code 10, all three
        // get 10.
        int code = ncodes > 1 ? c->codes[i] : c->codes[0];
        put_be16(e, static_cast<uint16_t>(word | code));
    }
    return 0;
}

int pe_port_key(pe_ctx *c)
{
    const char *k = c->key;
    if (strcasecmp(k, "index") == 0)
        return pe_port_index(c);
    bool code = strcasecmp(k, "portcode") == 0;
    bool connector = strcasecmp(k, "connector_type") == 0;
    bool medium = strcasecmp(k, "medium") == 0;
    if (!code && !connector && !medium) {
        pe_error(c, "unknown key \"%s\"\n", k);
        return -1;
    }
    if (!c->ports[0]) {
        pe_error(c, "port index unknown. Specify an \"index\" before a \"%s\"\n", k);
        return -1;
    }
    if (code)
        return pe_port_code(c);
    // Connector and medium values are not range-checked but masked to the width of their field, so
    // they cannot disturb the neighbouring bits.
    unsigned v = static_cast<unsigned>(pe_number(c->value));
    for (int i = 0; c->ports[i]; i++) {
        int p = c->ports[i];
        uint8_t *e = pe_entry(c->eep, p);
        uint16_t word = get_be16(e);
        if (connector) {
            unsigned have = word >> PASSIVE_CONNECTOR_SHIFT & PASSIVE_CONNECTOR_MASK;
            if (have) {
                pe_error(c, "port %d connector already set to %u!\n", p - 1, have);
                return -1;
            }
            put_be16(e, static_cast<uint16_t>(word | (v & PASSIVE_CONNECTOR_MASK) << PASSIVE_CONNECTOR_SHIFT));
        } else {
            unsigned have = e[2] & PASSIVE_MEDIUM_MASK;
            if (have) {
                pe_error(c, "port %d medium already set to %u!\n", p - 1, have);
                return -1;
            }
            e[2] = static_cast<uint8_t>(e[2] | (v & PASSIVE_MEDIUM_MASK));
        }
    }
    return 0;
}

// A section header: 0, or -1 (a bad header is refused without a message).
int pe_section_header(pe_ctx *c)
{
    const char *close = strchr(c->text, ']');
    if (!close)
        return -1;
    // Section names must match in exact lower case, unlike keys, which are compared without regard
    // to case. Whatever follows the bracket is ignored.
    std::string_view name(c->text + 1, static_cast<size_t>(close - c->text - 1));
    if (name == "module") {
        if (c->section != PE_NONE) {
            pe_error(c, "invalid [module] section location - can only be at start of file\n");
            return -1;
        }
        c->section = PE_MODULE;
        c->slot = 0;
    } else if (name == "slot") {
        // A new slot starts without index, ports or codes, so nothing of the slot before it can be
        // applied to it by mistake.
        c->section = PE_SLOT;
        c->slot = 0;
        c->ports[0] = 0;
        c->codes[0] = 0;
    } else if (name == "port") {
        if (c->section == PE_MODULE) {
            pe_error(c, "invalid [port] section location - can't follow [module] section\n");
            return -1;
        }
        // The slot is kept, so several [port] sections may follow one [slot]. A [port] that opens
        // the description passes here but is refused at its index, as no slot is set yet.
        c->section = PE_PORT;
    } else {
        return -1;
    }
    return 0;
}

// Reads the next piece of at most 80 characters, without blanks and comment.
bool pe_read_line(pe_ctx *c)
{
    char raw[PE_BUF];
    if (!fgets(raw, sizeof raw, c->f))
        return false;
    size_t n = 0;
    // Blanks inside a value go as well, the newline among them: "name = My Module" becomes
    // "name=MyModule". The text never outgrows its buffer, since it is at most as long as the
    // piece read.
    for (const char *p = raw; *p && *p != '#'; p++)
        if (!isspace(static_cast<unsigned char>(*p)))
            c->text[n++] = *p;
    c->text[n] = '\0';
    c->line++;
    return true;
}

int pe_handle_line(pe_ctx *c)
{
    if (c->text[0] == '[')
        return pe_section_header(c);
    const char *eq = strchr(c->text, '=');
    // Lines without '=' and lines before the first section are skipped without an error, empty and
    // comment lines among them.
    if (!eq || c->section == PE_NONE)
        return 0;
    size_t klen = static_cast<size_t>(eq - c->text);
    memcpy(c->key, c->text, klen);
    c->key[klen] = '\0';
    snprintf(c->value, sizeof c->value, "%s", eq + 1);
    switch (c->section) {
    case PE_MODULE:
        return pe_module_key(c);
    case PE_SLOT:
        return pe_slot_key(c);
    default:
        return pe_port_key(c);
    }
}

// Where the checksum of the image goes, 0 when it has none.
size_t pe_checksum_offset(const uint8_t *eep)
{
    // The checksum follows directly after the last counted port entry, so its place moves with the
    // port count. In the small layout 34 ports give 0, no checksum, and 35 ports put it right
    // after the 35th entry.
    unsigned count = eep[pe_portcount_off(eep)];
    bool large = pe_large(eep);
    if (count <= (large ? PE_LARGE_CSUM_PORTS : PE_SMALL_CSUM_PORTS))
        return 0;
    return (large ? PASSIVE_OFF_PORTS_LARGE : PASSIVE_OFF_PORTS_SMALL) + PASSIVE_PORT_ENTRY * count;
}

// A plain sum of the first n bytes that wraps at 16 bits. Callers pass the checksum's own offset
// as n, so the stored value is never part of its sum.
uint16_t pe_sum(const uint8_t *eep, size_t n)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < n; i++)
        sum = static_cast<uint16_t>(sum + eep[i]);
    return sum;
}

}  // namespace

// Answers 1 when the port count calls for no checksum, 0 when it matches and -1 when it differs or
// would not fit in the image. The two outputs may be null, and are left untouched when the answer
// comes before the sum is made.
int passive_get_checksum(const uint8_t *eep, uint16_t *stored, uint16_t *sum)
{
    size_t at = pe_checksum_offset(eep);
    if (at == 0)
        return 1;
    // The port count comes from the image itself and may hold any byte value, so the offset is
    // checked before two bytes are read there.
    if (at > PE_CSUM_LAST)
        return -1;
    uint16_t have = get_be16(eep + at);
    uint16_t want = pe_sum(eep, at);
    if (stored)
        *stored = have;
    if (sum)
        *sum = want;
    return have == want ? 0 : -1;
}

// Expects a zeroed image of PASSIVE_EEP_SIZE bytes: slot count, port codes and connector bits are
// read before they are set, and stale ones would pass for described ones. The first bad line ends
// the build with -1 and leaves the image partly filled. The file is not closed here.
int passive_build_eep(FILE *f, uint8_t *eep)
{
    SB_ASSERT(f);
    pe_ctx c;
    c.f = f;
    c.eep = eep;
    // Written before the first line is read, so that an idc key in the description replaces the
    // default.
    eep[PASSIVE_OFF_IDC] = PE_DEFAULT_IDC;
    eep[PASSIVE_OFF_IDC_HIGH] = PE_DEFAULT_IDC_HIGH;
    while (pe_read_line(&c))
        if (pe_handle_line(&c) != 0)
            return -1;
    // Only now is the port count final, and with it both the checksum's place and the bytes it
    // covers.
    size_t at = pe_checksum_offset(eep);
    if (at > PE_CSUM_LAST) {
        pe_error(&c, "no room for the checksum at byte %zu\n", at);
        return -1;
    }
    if (at)
        put_be16(eep + at, pe_sum(eep, at));
    return 0;
}
