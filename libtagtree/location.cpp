// Locations: the kinds that read a table's index words, their text, RPC and
// OID-instance forms, ordering and the reduction of a row to its element.
#include "libtagtree/location.h"

#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "libwirecall/xmlrpc.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// What loc_row_element hands out for rows of the system. It has no index words, and its text is
// the one loc_s_update writes for this table, so both ways of making a system location print
// alike.
const location system_location = {{}, 0, 0, "System", TABLE_SYS};

namespace {

// Most words a number list holds. It also sizes the byte buffer in list_pack, 4 * 8 = 32 bytes.
constexpr int LIST_INTS = 8;
constexpr int LIST_ADDRS = 2;
// Only this many leading characters of a number list's text are read.
constexpr int LIST_TEXT = 80;
// Longest string index in characters, without the terminator that the parsers store behind it.
constexpr int STRING_MAX = 63;

// The remote side follows from the chassis number: chassis 1 gives 0, chassis 2 and above give 1.
// Code that sets the chassis word calls this afterwards, and a remote wildcard has to be stored
// after the call or it is lost.
void set_remote_from_chassis(location *loc)
{
    loc->remote = loc_chassis(loc) >= 2 ? 1 : 0;
}

// Appends to buf[*len..size) cutting at the buffer's end; the buffer stays
// terminated.
void put(char *buf, int size, int *len, const char *fmt, ...) SB_PRINTF(4, 5);

void put(char *buf, int size, int *len, const char *fmt, ...)
{
    if (*len >= size - 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *len, static_cast<size_t>(size - *len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote. With size 8 and *len 5 there is
    // room for 2 characters and the terminator, so a 4 character text moves *len to 7. From then
    // on the test at the top makes further calls do nothing.
    if (n > 0)
        *len += n < size - *len ? n : size - *len - 1;
}

// Most significant byte first whatever the host's order, so 0x0a000001 is stored as 0a 00 00 01.
// get_be32 is the inverse.
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t get_be32(const uint8_t *p)
{
    // The bytes are widened to unsigned before shifting, because a byte of 0x80 or more shifted by
    // 24 as an int would run into the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int diff(int32_t a, int32_t b)
{
    // Index words may hold any value: the sign of the difference, never an overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Used where the top bit is part of the number: 0xC0000000 must sort after 0x0A000000, while as
// signed words it would come first.
int udiff(uint32_t a, uint32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The count in a location can be negative or larger than its kind allows, for instance in a record
// read from a file. Loops over list words take their bound from here and not from nidx.
int clamp_nidx(const location *loc, int max)
{
    return loc->nidx < 0 ? 0 : (loc->nidx > max ? max : loc->nidx);
}

// ---- chassis.slot.port ----

int csp_compare(const location *a, const location *b)
{
    for (int i = 0; i < 3; i++) {
        int32_t x = static_cast<int32_t>(a->idx[i]), y = static_cast<int32_t>(b->idx[i]);
        // A -1 on either side matches any value, so the word is skipped. Equality is therefore not
        // transitive once wildcards take part: 1.1.* equals both 1.1.1 and 1.1.2, which differ
        // from each other.
        if (x != y && x != -1 && y != -1)
            return diff(x, y);
    }
    // The remote side decides only when all three words agree, and -1 is a wildcard here too.
    if (a->remote != b->remote && a->remote != -1 && b->remote != -1)
        return diff(a->remote, b->remote);
    return 0;
}

int csp_parse(location *loc, const char *text)
{
    // The shared parser sets the table from the number of components, so the wanted table is saved
    // first. "1.2" asked for as a port comes back as a slot and is refused.
    uint32_t want = loc->table;
    if (common_locparse_csp(loc, text))
        return -1;
    return loc->table == want ? 0 : -1;
}

xmlrpc_value *csp_pack(xmlrpc_env *env, const location *loc)
{
    return xmlrpc_build_value(env, "({s:i,s:i,s:i})", "chassis", loc_chassis(loc), "slot", loc_slot(loc), "port",
                              loc_port(loc));
}

// The values are read into locals first, so a fault leaves the location's words untouched.
void csp_unpack(xmlrpc_env *env, location *loc, xmlrpc_value *value)
{
    int c = 0, s = 0, p = 0;
    xmlrpc_parse_value(env, value, "({s:i,s:i,s:i,*})", "chassis", &c, "slot", &s, "port", &p);
    if (env->fault_occurred)
        return;
    loc->idx[0] = static_cast<uint32_t>(c);
    loc->idx[1] = static_cast<uint32_t>(s);
    loc->idx[2] = static_cast<uint32_t>(p);
}

// ---- index-word instances (chassis.slot.port and integers) ----

int words_to_inst(const location *loc, uint32_t *subids, int max)
{
    int count = loc_number_of_indexes(loc->table);
    // The count must stay below max, not just reach it: three words need a buffer of at least 4.
    // The count comes from the table's schema and not from the location's nidx.
    if (count >= max) {
        sbmlog(3, nullptr, "%.*s: index too large for subid (subid max %d, index %d)!", LOC_TEXT_SIZE, loc->text, max,
               count);
        return -1;
    }
    for (int i = 0; i < count; i++)
        subids[i] = loc->idx[i];
    return count;
}

int words_from_inst(const uint32_t *subids, int n, uint32_t table, location *loc)
{
    int count = loc_init(loc, table);
    // Words missing from a short instance become 0 and surplus ones are ignored, so {1, 2} for a
    // port table reads as 1, 2, 0. The return value is n as passed in, not the number of words
    // stored.
    for (int i = 0; i < count && i < LOC_IDX_WORDS; i++)
        loc->idx[i] = i < n ? subids[i] : 0;
    set_remote_from_chassis(loc);
    return n;
}

// ---- MAC address ----

int mac_compare(const location *a, const location *b)
{
    // The address lies as six raw bytes at the start of the index words. It is compared as bytes
    // because comparing words would depend on the host's byte order.
    return memcmp(a->idx, b->idx, 6);
}

// Outside text reaches this parse (index arguments of tools): it reads the
// printed form and refuses anything else.
int mac_parse(location *loc, const char *text)
{
    uint8_t mac[6];
    // A printed address has exactly 17 characters. Looking at up to 18 is enough to notice a
    // longer text without scanning it to its end.
    if (!text || strnlen(text, 18) != 17 || atomac(mac, text))
        return -1;
    memcpy(loc->idx, mac, 6);
    return 0;
}

int mac_strify(const location *loc, char *buf, int size)
{
    if (size <= 0)
        return 0;
    const uint8_t *m = reinterpret_cast<const uint8_t *>(loc->idx);
    int len = 0;
    buf[0] = '\0';
    put(buf, size, &len, "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return len;
}

xmlrpc_value *mac_pack(xmlrpc_env *env, const location *loc)
{
    // The casts are needed because the arguments are variadic: a plain 6 would be passed as an int
    // where a size_t is read.
    return xmlrpc_build_value(env, "6", static_cast<const void *>(loc->idx), static_cast<size_t>(6));
}

void mac_unpack(xmlrpc_env *env, location *loc, xmlrpc_value *value)
{
    const void *data = nullptr;
    size_t len = 0;
    xmlrpc_parse_value(env, value, "6", &data, &len);
    // Data of another length is skipped without a fault and leaves the words as they were, which
    // is zero when called from xmlrpc_parse_loc.
    if (!env->fault_occurred && len == 6)
        memcpy(loc->idx, data, 6);
}

// ---- lists ----

int list_compare_words(const location *a, const location *b, int max, bool is_signed)
{
    if (a->nidx != b->nidx)
        return diff(a->nidx, b->nidx);
    int n = clamp_nidx(a, max);
    for (int i = 0; i < n; i++) {
        if (a->idx[i] != b->idx[i])
            return is_signed ? diff(static_cast<int32_t>(a->idx[i]), static_cast<int32_t>(b->idx[i]))
                             : udiff(a->idx[i], b->idx[i]);
    }
    return 0;
}

int int_list_compare(const location *a, const location *b)
{
    return list_compare_words(a, b, LIST_INTS, true);
}

int uint_list_compare(const location *a, const location *b)
{
    return list_compare_words(a, b, LIST_INTS, false);
}

int ip_list_compare(const location *a, const location *b)
{
    // Addresses are numbers: numeric order is the order of their bytes.
    return list_compare_words(a, b, LIST_ADDRS, false);
}

// Splits on runs of `sep`, converting each part until `max` items; only the
// first `keep` characters of the text count.
int list_parse(location *loc, const char *text, char sep, int max, size_t keep, int (*conv)(const char *, uint32_t *))
{
    // A copy, so that the text can be cut at `keep` and each part handed on with its own
    // terminator.
    std::string copy(text ? text : "", text ? strnlen(text, keep) : 0);
    loc->nidx = 0;
    size_t pos = 0;
    // Once `max` items are stored the rest is ignored and the parse still succeeds: with max 8,
    // "1.2.3.4.5.6.7.8.9" gives the first eight. An empty text succeeds as well, with no items.
    while (loc->nidx < max) {
        // Skipping whole runs makes "1..2" the same as "1.2", and lets leading and trailing
        // separators pass.
        while (pos < copy.size() && copy[pos] == sep)
            pos++;
        if (pos >= copy.size())
            return 0;
        size_t end = copy.find(sep, pos);
        std::string part = copy.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // pos is left on the separator, which the next round skips. For "10.20" it goes 0, 2, 5,
        // and 5 is the end of the text.
        pos = end == std::string::npos ? copy.size() : end;
        int rc = conv(part.c_str(), &loc->idx[loc->nidx]);
        if (rc) {
            // The failed word is cleared and not counted, so nidx covers just the items converted
            // before it.
            loc->idx[loc->nidx] = 0;
            return rc;
        }
        loc->nidx++;
    }
    return 0;
}

int conv_signed(const char *t, uint32_t *out)
{
    return buf_to_long(t, out, 1);
}

int conv_unsigned(const char *t, uint32_t *out)
{
    return buf_to_long(t, out, 0);
}

int int_list_parse(location *loc, const char *text)
{
    return list_parse(loc, text, '.', LIST_INTS, LIST_TEXT, conv_signed);
}

int uint_list_parse(location *loc, const char *text)
{
    return list_parse(loc, text, '.', LIST_INTS, LIST_TEXT, conv_unsigned);
}

int ip_list_parse(location *loc, const char *text)
{
    // The separator is a colon because dots belong to the addresses, and the text is not cut at
    // LIST_TEXT.
    return list_parse(loc, text, ':', LIST_ADDRS, SIZE_MAX, buf_to_inet);
}

// Prints the most significant byte first, so 0x0a000001 gives 10.0.0.1.
void put_ip(char *buf, int size, int *len, uint32_t a)
{
    put(buf, size, len, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
}

// Printed anywhere but the location's own text, a list follows a "-" so
// that it can stand right after a table name.
int list_strify(const location *loc, char *buf, int size, int max, int kind)
{
    if (size <= 0)
        return 0;
    buf[0] = '\0';
    // An empty list prints as an empty text, without the leading "-".
    int n = clamp_nidx(loc, max);
    if (n == 0)
        return 0;
    int len = 0;
    // The target buffer tells the two uses apart. loc_s_update passes the location's own text and
    // {1, 5} becomes "1.5"; in any other buffer it becomes "-1.5".
    if (buf != loc->text)
        put(buf, size, &len, "-");
    for (int i = 0; i < n; i++) {
        // kind is 0 for signed words, 1 for unsigned ones and 2 for addresses, which need ":"
        // between them.
        if (i)
            put(buf, size, &len, "%s", kind == 2 ? ":" : ".");
        if (kind == 0)
            put(buf, size, &len, "%d", static_cast<int32_t>(loc->idx[i]));
        else if (kind == 1)
            put(buf, size, &len, "%u", loc->idx[i]);
        else
            put_ip(buf, size, &len, loc->idx[i]);
    }
    return len;
}

int int_list_strify(const location *loc, char *buf, int size)
{
    return list_strify(loc, buf, size, LIST_INTS, 0);
}

int uint_list_strify(const location *loc, char *buf, int size)
{
    return list_strify(loc, buf, size, LIST_INTS, 1);
}

int ip_list_strify(const location *loc, char *buf, int size)
{
    return list_strify(loc, buf, size, LIST_ADDRS, 2);
}

xmlrpc_value *list_pack(xmlrpc_env *env, const location *loc, int max)
{
    uint8_t bytes[4 * LIST_INTS];
    int n = clamp_nidx(loc, max);
    for (int i = 0; i < n; i++)
        put_be32(bytes + 4 * i, loc->idx[i]);
    // The byte length carries the number of items: three words give 12 bytes and an empty list
    // gives none.
    return xmlrpc_build_value(env, "6", static_cast<const void *>(bytes), static_cast<size_t>(4 * n));
}

void list_unpack(xmlrpc_env *env, location *loc, xmlrpc_value *value, int max)
{
    const void *data = nullptr;
    size_t len = 0;
    // The count from the RPC head is dropped here, since list_unpack derives it from the data.
    // Data longer than the kind allows thus ends as an empty list, without a fault.
    loc->nidx = 0;
    xmlrpc_parse_value(env, value, "6", &data, &len);
    if (env->fault_occurred || len > static_cast<size_t>(4 * max))
        return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Bytes beyond a multiple of four are ignored, so 10 bytes give two words.
    loc->nidx = static_cast<int32_t>(len / 4);
    for (int i = 0; i < loc->nidx; i++)
        loc->idx[i] = get_be32(p + 4 * i);
}

// Serves signed and unsigned lists alike, because packing moves the bits without interpreting
// them.
xmlrpc_value *ints_pack(xmlrpc_env *env, const location *loc)
{
    return list_pack(env, loc, LIST_INTS);
}

void ints_unpack(xmlrpc_env *env, location *loc, xmlrpc_value *value)
{
    list_unpack(env, loc, value, LIST_INTS);
}

xmlrpc_value *ips_pack(xmlrpc_env *env, const location *loc)
{
    return list_pack(env, loc, LIST_ADDRS);
}

void ips_unpack(xmlrpc_env *env, location *loc, xmlrpc_value *value)
{
    list_unpack(env, loc, value, LIST_ADDRS);
}

// ---- single integers and addresses ----

int int_compare(const location *a, const location *b)
{
    return diff(static_cast<int32_t>(a->idx[0]), static_cast<int32_t>(b->idx[0]));
}

// Also the order of single addresses, where numeric order equals byte order.
int uint_compare(const location *a, const location *b)
{
    return udiff(a->idx[0], b->idx[0]);
}

int int_parse(location *loc, const char *text)
{
    return buf_to_long(text, &loc->idx[0], 1);
}

int uint_parse(location *loc, const char *text)
{
    return buf_to_long(text, &loc->idx[0], 0);
}

// Stores the address as a number, in the form that ip_strify and uint_compare expect.
int ip_parse(location *loc, const char *text)
{
    return buf_to_inet(text, &loc->idx[0]);
}

int int_strify(const location *loc, char *buf, int size)
{
    if (size <= 0)
        return 0;
    int len = 0;
    buf[0] = '\0';
    put(buf, size, &len, "%d", static_cast<int32_t>(loc->idx[0]));
    return len;
}

int uint_strify(const location *loc, char *buf, int size)
{
    if (size <= 0)
        return 0;
    int len = 0;
    buf[0] = '\0';
    put(buf, size, &len, "%u", loc->idx[0]);
    return len;
}

int ip_strify(const location *loc, char *buf, int size)
{
    if (size <= 0)
        return 0;
    int len = 0;
    buf[0] = '\0';
    put_ip(buf, size, &len, loc->idx[0]);
    return len;
}

xmlrpc_value *word_pack(xmlrpc_env *env, const location *loc)
{
    // The RPC integer is signed, so 4000000000 travels as -294967296, and the cast in word_unpack
    // turns it back.
    return xmlrpc_build_value(env, "i", static_cast<int>(loc->idx[0]));
}

void word_unpack(xmlrpc_env *env, location *loc, xmlrpc_value *value)
{
    int v = 0;
    xmlrpc_parse_value(env, value, "i", &v);
    if (!env->fault_occurred)
        loc->idx[0] = static_cast<uint32_t>(v);
}

// ---- strings ----

char *str_of(location *loc)
{
    return reinterpret_cast<char *>(loc->idx);
}

const char *str_of(const location *loc)
{
    return reinterpret_cast<const char *>(loc->idx);
}

size_t str_len(const location *loc)
{
    // Bounded because a location copied from a file may lack a terminator. Text past 63 characters
    // is not seen by the callers.
    return strnlen(str_of(loc), STRING_MAX);
}

int string_compare(const location *a, const location *b)
{
    return strncmp(str_of(a), str_of(b), sizeof a->idx);
}

int string_parse(location *loc, const char *text)
{
    if (!text)
        return -1;
    // Scanning stops at the size of the index words, which is enough to tell that a text is too
    // long. Such a text is refused, whereas string_unpack cuts it to 63 characters.
    size_t n = strnlen(text, sizeof loc->idx);
    if (n > STRING_MAX)
        return -1;
    memcpy(str_of(loc), text, n);
    str_of(loc)[n] = '\0';
    return 0;
}

int string_strify(const location *loc, char *buf, int size)
{
    if (size <= 0)
        return 0;
    int len = 0;
    buf[0] = '\0';
    put(buf, size, &len, "%.*s", static_cast<int>(str_len(loc)), str_of(loc));
    return len;
}

xmlrpc_value *string_pack(xmlrpc_env *env, const location *loc)
{
    char text[STRING_MAX + 1];
    size_t n = str_len(loc);
    // Copied so that the packed text is terminated even when the stored one is not.
    memcpy(text, str_of(loc), n);
    text[n] = '\0';
    return xmlrpc_build_value(env, "s", text);
}

void string_unpack(xmlrpc_env *env, location *loc, xmlrpc_value *value)
{
    const char *s = nullptr;
    xmlrpc_parse_value(env, value, "s", &s);
    if (env->fault_occurred)
        return;
    size_t n = strnlen(s, STRING_MAX);
    memcpy(str_of(loc), s, n);
    str_of(loc)[n] = '\0';
}

// The instance starts with the length, followed by one subid for each character: "ab" becomes 2,
// 97, 98 and the return value is 3. As in words_to_inst the count must stay below max, so this
// needs a max of at least 4.
int string_to_inst(const location *loc, uint32_t *subids, int max)
{
    int len = static_cast<int>(str_len(loc));
    if (len + 1 >= max) {
        sbmlog(3, nullptr, "%.*s: index too large for subid (subid max %d, index %d)!", LOC_TEXT_SIZE, loc->text,
               max, len + 1);
        return -1;
    }
    subids[0] = static_cast<uint32_t>(len);
    // Going through unsigned char keeps characters from 0x80 up in the range 128 to 255; a signed
    // char would be extended to a huge subid.
    for (int i = 0; i < len; i++)
        subids[i + 1] = static_cast<unsigned char>(str_of(loc)[i]);
    return len + 1;
}

int string_from_inst(const uint32_t *subids, int n, uint32_t table, location *loc)
{
    loc_init(loc, table);
    // Too short for a length and a character: the location stays empty, and that counts as
    // success.
    if (n < 2)
        return 1;
    uint32_t len = subids[0];
    // The sum is formed in 64 bits because a length of 0xffffffff plus 1 would wrap to 0 in 32
    // bits and pass the test.
    if (static_cast<uint64_t>(len) + 1 > static_cast<uint64_t>(n)) {
        sbmlog(3, nullptr, "Confused. String length > inst length?\n");
        return -1;
    }
    if (len > STRING_MAX) {
        sbmlog(3, nullptr, "%s: string index of %u characters (max %d)\n", "string_from_inst", len, STRING_MAX);
        return -1;
    }
    // The length was checked against both the instance and STRING_MAX, so neither array is
    // overrun. Subids behind the string are ignored.
    for (uint32_t i = 0; i < len; i++)
        str_of(loc)[i] = static_cast<char>(subids[i + 1] & 0xff);
    str_of(loc)[len] = '\0';
    return 1;
}

// ---- the element a row belongs to ----

// How many chassis.slot.port words an element of the table has: 1
// chassis, 2 slot, 3 port; 0 for any other table.
int element_depth(uint32_t table)
{
    return table == TABLE_CHASSIS ? 1 : table == TABLE_SLOT ? 2 : table == TABLE_PORT ? 3 : 0;
}

// Every chassis, local and remote: what a row that names no element is
// judged at.
location whole_system()
{
    location l;
    memset(&l, 0, sizeof l);
    l.table = TABLE_CHASSIS;
    l.nidx = 1;
    l.idx[0] = static_cast<uint32_t>(-1);
    l.remote = -1;
    // Gives the text "*-*": any chassis, on any side.
    loc_s_update(&l);
    return l;
}

// The element an ifIndex names, when it names one: a chassis, a slot of a
// chassis or a port of a slot (a port when `port_only`).
bool element_of_ifindex(uint32_t ifindex, bool port_only, location *out)
{
    loc_from_ifindex(out, ifindex);
    // Chassis 0 names nothing, and a port needs a slot: 100007 splits into chassis 1, slot 0, port
    // 7 and is refused. `out` is filled even then, so callers must go by the return value.
    if (loc_chassis(out) == 0 || (loc_port(out) != 0 && loc_slot(out) == 0))
        return false;
    return !port_only || out->table == TABLE_PORT;
}

// The slot the first two words of a chassis.slot.row index name.
bool slot_of_row(const location *in, location *out)
{
    memset(out, 0, sizeof *out);
    // Both words must be present and non-zero. Further words of the row are dropped, so row 1.3.7
    // belongs to slot 1.3.
    if (in->nidx < 2 || in->idx[0] == 0 || in->idx[1] == 0)
        return false;
    out->table = TABLE_SLOT;
    out->nidx = 2;
    out->idx[0] = in->idx[0];
    out->idx[1] = in->idx[1];
    set_remote_from_chassis(out);
    loc_s_update(out);
    return true;
}

// The element of a row, cut to the chassis.slot.port words of `level`
// (any level when 0); zeros when the row has none there.
void reduce(const location *in, location *out, uint32_t level)
{
    location tmp;
    // Only 1 means an element was found. System rows (0) and rows without an element (-1) both end
    // as zeros, whose table 0 does not match a location of a real table.
    if (loc_row_element(in, &tmp) != 1) {
        memset(out, 0, sizeof *out);
        return;
    }
    const int have = element_depth(tmp.table);
    if (level) {
        // Cut to the level's chassis.slot.port words; an element above the
        // level (a slot's row asked at port level) has none there.
        const int want = element_depth(level);
        // Covers two cases: a level that is not an element table at all, and a row whose element
        // has fewer words than the level asks for.
        if (!want || have < want) {
            memset(out, 0, sizeof *out);
            return;
        }
        tmp.table = level;
    }
    // After a cut this is the level's depth: port 1.3.7 reduced to TABLE_SLOT keeps two words and
    // becomes 1.3.
    const int depth = element_depth(tmp.table);
    // Built from zeros so that words below the level do not survive. The remote side is worked out
    // anew from the chassis, and since `out` is written last, it may be the same object as `in`.
    location cut;
    memset(&cut, 0, sizeof cut);
    cut.table = tmp.table;
    cut.nidx = depth;
    for (int i = 0; i < depth; i++)
        cut.idx[i] = tmp.idx[i];
    set_remote_from_chassis(&cut);
    loc_s_update(&cut);
    *out = cut;
}

}  // namespace

// ---- the kinds ---------------------------------------------------------------------------

const loc_ops loc_ops_empty = {};
const loc_ops loc_ops_csp = {csp_compare, csp_parse, locstrify_csp, csp_pack, csp_unpack, words_to_inst, words_from_inst};
// The two null members mean that this kind has no OID instance form, so loc_to_inst and
// loc_from_inst answer -1.
const loc_ops loc_ops_mac = {mac_compare, mac_parse, mac_strify, mac_pack, mac_unpack, nullptr, nullptr};
const loc_ops loc_ops_int_list = {int_list_compare, int_list_parse, int_list_strify, ints_pack, ints_unpack,
                                  words_to_inst, words_from_inst};
const loc_ops loc_ops_uint_list = {uint_list_compare, uint_list_parse, uint_list_strify, ints_pack, ints_unpack,
                                   words_to_inst, words_from_inst};
const loc_ops loc_ops_ip_list = {ip_list_compare, ip_list_parse, ip_list_strify, ips_pack, ips_unpack, nullptr, nullptr};
const loc_ops loc_ops_int = {int_compare, int_parse, int_strify, word_pack, word_unpack, words_to_inst, words_from_inst};
const loc_ops loc_ops_uint = {uint_compare, uint_parse, uint_strify, word_pack, word_unpack, words_to_inst,
                              words_from_inst};
const loc_ops loc_ops_string = {string_compare, string_parse, string_strify, string_pack, string_unpack,
                                string_to_inst, string_from_inst};
const loc_ops loc_ops_ip = {uint_compare, ip_parse, ip_strify, word_pack, word_unpack, nullptr, nullptr};

// Picks the functions that read a table's index words. Null means the table cannot be handled,
// while the system and table 0 get an ops object whose members are null, so callers test both the
// pointer and the member they need.
const loc_ops *loc_ops_get(uint32_t table)
{
    // These tables are settled without the schema, so their kind does not depend on the entry that
    // oidtree_table finds.
    switch (table) {
    case 0:
    case TABLE_SYS:
        return &loc_ops_empty;
    case TABLE_PORT_STATS:
    case TABLE_CHASSIS:
    case TABLE_SLOT:
    case TABLE_PORT:
        return &loc_ops_csp;
    case 13:
        return &loc_ops_ip;
    case 25:
        return &loc_ops_string;
    case 45:
        return &loc_ops_uint_list;
    }
    const char *func = "loc_ops_get";
    const oid_entry *e = oidtree_table(table);
    if (!e) {
        sbmlog(4, nullptr, "%s: no such table %d\n", func, static_cast<int>(table));
        return nullptr;
    }
    if (e->nidx == 0) {
        sbmlog(4, nullptr, "%s: table %d has no indices\n", func, static_cast<int>(table));
        return nullptr;
    }
    if (e->idx_type >= TYPE_Max) {
        sbmlog(4, nullptr, "%s: %d out of range (max %d)\n", func, static_cast<int>(e->idx_type),
               static_cast<int>(TYPE_Max));
        return nullptr;
    }
    // One index word selects a single-value kind, several select a list of the same type: one
    // TYPE_Unsigned index prints as "5", two print as "1.5" in the location's text.
    if (e->nidx == 1) {
        switch (e->idx_type) {
        case TYPE_Int32:
        case TYPE_Enum:
            return &loc_ops_int;
        case TYPE_Unsigned:
        case TYPE_IfIndex:
            return &loc_ops_uint;
        case TYPE_String:
            return &loc_ops_string;
        case TYPE_IpAddr:
            return &loc_ops_ip;
        case TYPE_OctetString:
            return &loc_ops_mac;
        }
        return nullptr;
    }
    // Fewer types are possible here: strings, enums and octet strings have no list kind and end at
    // the null below.
    switch (e->idx_type) {
    case TYPE_Int32:
        return &loc_ops_int_list;
    case TYPE_Unsigned:
    case TYPE_IfIndex:
        return &loc_ops_uint_list;
    case TYPE_IpAddr:
        return &loc_ops_ip_list;
    }
    return nullptr;
}

// ---- operations on locations -------------------------------------------------------------

int loc_number_of_indexes(uint32_t table)
{
    const oid_entry *e = oidtree_table(table);
    return e ? static_cast<int>(e->nidx) : 0;
}

// Clears the whole location, so index words are to be filled in afterwards. The text stays empty
// until loc_s_update is called.
int loc_init(location *loc, uint32_t table)
{
    memset(loc, 0, sizeof *loc);
    loc->table = table;
    loc->nidx = loc_number_of_indexes(table);
    return loc->nidx;
}

// Gives the table whose elements the rows hang on, from the table number alone. For ifIndex rows
// this is the port table, although a particular ifIndex may name a slot or chassis;
// loc_row_element decides that from the row itself.
uint32_t loc_base_table(uint32_t table)
{
    switch (loc_row_kind(table)) {
    case ROW_ELEMENT_IFINDEX:
    case ROW_ELEMENT_IFINDEX_MORE:
    case ROW_ELEMENT_PHYS_IFINDEX:
        return TABLE_PORT;
    case ROW_ELEMENT_SLOT_ROW:
        return TABLE_SLOT;
    }
    return table;
}

// Has to be called after a change to the table, the index words or the remote side, since the text
// is a stored copy and not derived on reading.
void loc_s_update(location *loc)
{
    // Cleared first because a kind without a print function writes nothing, and the old text would
    // otherwise remain.
    memset(loc->text, 0, sizeof loc->text);
    const loc_ops *o = loc_ops_get(loc->table);
    if (o && o->strify)
        o->strify(loc, loc->text, LOC_TEXT_SIZE);
    else if (loc->table == TABLE_SYS)
        snprintf(loc->text, sizeof loc->text, "System");
    loc->text[LOC_TEXT_SIZE - 1] = '\0';
}

int locstrify(const location *loc, char *buf, int size)
{
    const loc_ops *o = loc_ops_get(loc->table);
    // In this case buf is not touched, not even terminated, so a caller has to look at the
    // returned length before using it.
    if (!o || !o->strify)
        return 0;
    return o->strify(loc, buf, size);
}

// Reads the words as chassis, slot and port without checking the table. Examples: 1.3.7, 1.* for
// any slot of chassis 1, and None when all three are 0.
int locstrify_csp(const location *loc, char *buf, int size)
{
    if (size <= 0)
        return 0;
    int len = 0;
    buf[0] = '\0';
    int32_t c = loc_chassis(loc), s = loc_slot(loc), p = loc_port(loc);
    if (c == 0) {
        if (s == 0 && p == 0)
            put(buf, size, &len, "None");
    } else {
        if (c == -1)
            put(buf, size, &len, "*");
        else
            put(buf, size, &len, "%d", c);
        if (s != 0) {
            if (s == -1)
                put(buf, size, &len, ".*");
            else
                put(buf, size, &len, ".%d", s);
        }
        // A port is printed only behind a slot, since the text could not show which component is
        // missing.
        if (s != 0 && p != 0) {
            if (p == -1)
                put(buf, size, &len, ".*");
            else
                put(buf, size, &len, ".%d", p);
        }
    }
    // The same "-*" ending that common_locparse_csp reads back as a remote wildcard.
    if (loc->remote == -1)
        put(buf, size, &len, "-*");
    return len;
}

// Orders by table number first and by the kind's own rule within a table. Across tables the
// distance is returned, clamped to int: 4294967295 against 0 gives INT_MAX.
int loccmp(const location *a, const location *b)
{
    if (a->table != b->table) {
        // Table words of locations read from files may hold anything.
        int64_t d = static_cast<int64_t>(a->table) - static_cast<int64_t>(b->table);
        return d < INT_MIN ? INT_MIN : (d > INT_MAX ? INT_MAX : static_cast<int>(d));
    }
    const loc_ops *o = loc_ops_get(a->table);
    // Kinds without an order, such as the system, treat all locations of one table as equal.
    if (!o || !o->compare)
        return 0;
    return o->compare(a, b);
}

void loc_extract_base_location(const location *in, location *out)
{
    reduce(in, out, 0);
}

int loccmp_or_base(const location *a, const location *b)
{
    // A location of no table names no stored configuration.
    if (a->table == TABLE_ANY)
        return -1;
    if (a->table == b->table)
        return loccmp(a, b);
    location base;
    // Compares with the element the row itself belongs to, at whatever level that is. A statistics
    // row of port 1.3.7 thus equals port 1.3.7 but not slot 1.3.
    reduce(b, &base, 0);
    return loccmp(a, &base);
}

int loccmp_or_child(const location *a, const location *b)
{
    if (a->table == TABLE_ANY)
        return -1;
    if (a->table == b->table)
        return loccmp(a, b);
    location up;
    // Reduces to the level of `a`, unlike loccmp_or_base: with a = slot 1.3, the row of port 1.3.7
    // is cut to 1.3 and compares equal.
    reduce(b, &up, a->table);
    return loccmp(a, &up);
}

// Tells how a row of the table leads to its element. The two fixed tables are answered before the
// schema is asked, and unknown tables count as having no element.
uint32_t loc_row_kind(uint32_t table)
{
    switch (table) {
    case TABLE_SYS:
        return ROW_ELEMENT_SYSTEM;
    case TABLE_PORT_STATS:
        return ROW_ELEMENT_LOCATION;
    }
    const oid_entry *e = oidtree_table(table);
    return e ? e->row_element : ROW_ELEMENT_NONE;
}

// Returns 1 with the element in `out`, 0 with the system location for system rows, or -1 with the
// whole-system wildcard when the row names no element. `out` is usable in all three cases.
int loc_row_element(const location *loc, location *out)
{
    bool found = false;
    switch (loc_row_kind(loc->table)) {
    case ROW_ELEMENT_SYSTEM:
        *out = system_location;
        return 0;
    case ROW_ELEMENT_LOCATION:
        *out = *loc;
        // Port statistics are kept per port.
        if (loc->table == TABLE_PORT_STATS) {
            out->table = TABLE_PORT;
            loc_s_update(out);
        }
        // Only chassis, slot and port locations are elements; a row of another table marked this
        // way falls through to the wildcard.
        found = element_depth(out->table) != 0;
        break;
    case ROW_ELEMENT_IFINDEX:
    case ROW_ELEMENT_IFINDEX_MORE:
        // The first index word is the ifIndex; further words of the row play no part in finding
        // the element.
        found = element_of_ifindex(loc->idx[0], false, out);
        break;
    case ROW_ELEMENT_PHYS_IFINDEX:
        found = element_of_ifindex(loc->idx[0], true, out);
        break;
    case ROW_ELEMENT_SLOT_ROW:
        found = slot_of_row(loc, out);
        break;
    }
    if (found)
        return 1;
    *out = whole_system();
    return -1;
}

// Tells whether the item's location takes in the row. Slot item 1.* covers port 1.3.7, since
// chassis 1 agrees and any slot will do, but port item 1.3.7 does not cover slot 1.3, which has
// too few words.
int loc_covers(const location *item, const location *loc)
{
    const int level = element_depth(item->table);
    location at;
    // A row without an element returns -1, not 0, and goes on with the wildcard chassis. Only a
    // chassis item with wildcards for both chassis and remote side covers it.
    if (!level || loc_row_element(loc, &at) == 0)
        return 0;
    const int depth = element_depth(at.table);
    if (depth < level)
        return 0;
    // A wildcard word of the location can be any value: only the item's own
    // wildcard covers it.
    for (int i = 0; i < level; i++)
        if (static_cast<int32_t>(item->idx[i]) != -1 && item->idx[i] != at.idx[i])
            return 0;
    // The remote side counts at the item's own level, as the element
    // tables order their locations.
    return depth > level || item->remote == -1 || item->remote == at.remote;
}

void loc_from_ifindex(location *loc, uint32_t v)
{
    memset(loc, 0, sizeof *loc);
    // The decimal digits hold the parts: 203004 is chassis 2, slot 3, port 4, and 100000 is
    // chassis 1 alone.
    uint32_t chassis = v / 100000, slot = (v / 1000) % 100, port = v % 1000;
    loc->idx[0] = chassis;
    loc->idx[1] = slot;
    loc->idx[2] = port;
    // The deepest non-zero part decides the table. Port 7 with slot 0 still counts as a port here;
    // element_of_ifindex is what refuses it.
    loc->table = port ? TABLE_PORT : (slot ? TABLE_SLOT : TABLE_CHASSIS);
    loc->remote = chassis >= 2 ? 1 : 0;
    loc_s_update(loc);
}

// Reads one component at *p: "*" or a non-zero decimal that fits 32 bits.
// On return *p is where reading stopped; the word gets what was read.
static bool csp_component(const char **p, uint32_t *word)
{
    if (**p == '*') {
        (*p)++;
        *word = static_cast<uint32_t>(-1);
        return true;
    }
    char *end = nullptr;
    // strtoll sets errno on failure but does not clear it on success, so an older error would look
    // like an overflow.
    errno = 0;
    long long v = strtoll(*p, &end, 10);
    bool read = end != *p;
    // The target's long is 32 bits: larger values overflow there, and the
    // word keeps the limit its strtol answers.
    bool overflow = errno != 0 || v < INT32_MIN || v > INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    else if (v > INT32_MAX)
        v = INT32_MAX;
    *word = read ? static_cast<uint32_t>(static_cast<int32_t>(v)) : 0;
    *p = end;
    // Zero is refused because a 0 word means that the component is absent.
    return read && !overflow && v != 0;
}

// Reads "chassis[.slot[.port]]" with an optional "-*" ending and sets the table by depth. Words
// that the text does not reach are left alone, so callers clear the location first. "1.3-*" gives
// TABLE_SLOT with words 1 and 3 and a remote wildcard.
int common_locparse_csp(location *loc, const char *text)
{
    if (!text)
        return -1;
    const char *p = text;
    loc->table = TABLE_CHASSIS;
    bool leftover = false;
    for (int i = 0; i < 3; i++) {
        if (!csp_component(&p, &loc->idx[i])) {
            leftover = true;
            break;
        }
        if (*p == '\0')
            break;
        if (*p != '.') {
            leftover = true;
            break;
        }
        p++;
        if (i == 2) {
            leftover = true;  // only the left-over check remains
            break;
        }
        // The table deepens as soon as a dot is seen, before the next component is read. A text
        // ending in a dot then fails on the missing component.
        loc->table = i == 0 ? TABLE_SLOT : TABLE_PORT;
    }
    // Comes before the check of the left-over text, which may replace the value with the wildcard.
    set_remote_from_chassis(loc);
    if (!leftover)
        return 0;
    // Reading stopped at a "-". Followed by "*" it sets the remote wildcard, otherwise the side
    // derived from the chassis stands.
    if (p[0] == '-') {
        if (p[1] == '*')
            loc->remote = -1;
        return 0;
    }
    return -1;
}

// Returns the table that the text's depth implies, or 0 when it cannot be read. After a failure
// the index words may hold what was read so far, so only the 0 is to be trusted as the answer.
int loc_atoi(location *loc, const char *text)
{
    memset(loc, 0, sizeof *loc);
    if (common_locparse_csp(loc, text)) {
        loc->table = 0;
        return 0;
    }
    loc_s_update(loc);
    return static_cast<int>(loc->table);
}

// Unlike loc_atoi, the caller says which table the text belongs to and the table's kind parses it.
// A null text is parsed as an empty one, which the list kinds accept as an empty list.
int locparse(location *loc, uint32_t table, const char *text)
{
    memset(loc, 0, sizeof *loc);
    loc->table = table;
    const char *func = "locparse";
    const loc_ops *o = loc_ops_get(table);
    if (!o) {
        sbmlog(4, nullptr, "%s: no ops for table #%d (%s)\n", func, static_cast<int>(table), get_table_name(table));
        return -1;
    }
    if (!o->parse) {
        sbmlog(4, nullptr, "%s: no o->parse for table #%d (%s)\n", func, static_cast<int>(table),
               get_table_name(table));
        return -1;
    }
    int rc = o->parse(loc, text ? text : "");
    if (rc) {
        sbmlog(4, nullptr, "%s: \"%s\" failed for table #%d (%s)\n", func, log_text(text ? text : "").c_str(),
               static_cast<int>(table), get_table_name(table));
        return rc;
    }
    // The text is made from the parsed words, not copied from the input, so different spellings of
    // one location print alike.
    loc_s_update(loc);
    return 0;
}

// ---- RPC form ------------------------------------------------------------------------------

xmlrpc_value *xmlrpc_build_loc(xmlrpc_env *env, const location *loc)
{
    // The value is [[head], index words], with the table, remote side and count in the head. The
    // location's text is not sent; xmlrpc_parse_loc makes it again from the words.
    xmlrpc_value *v = xmlrpc_build_value(env, "(({s:i,s:i,s:i}))", "table", static_cast<int>(loc->table), "remote",
                                         loc->remote, "nidx", loc->nidx);
    if (!v)
        return nullptr;
    const loc_ops *o = loc_ops_get(loc->table);
    // A kind without index words (the system's rows) sends the head alone.
    if (o && !o->pack)
        return v;
    xmlrpc_value *idx = o ? o->pack(env, loc) : nullptr;
    if (idx) {
        xmlrpc_array_append_item(env, v, idx);
        xmlrpc_DECREF(idx);
    } else if (!env->fault_occurred) {
        sbmlog(7, nullptr, "%s: loc %.*s of table %u has no index form: sent without its index words\n",
               "xmlrpc_build_loc", LOC_TEXT_SIZE, loc->text, static_cast<unsigned>(loc->table));
    }
    // Also catches a fault raised while packing or appending, so a half-built value is not handed
    // out.
    if (env->fault_occurred) {
        xmlrpc_DECREF(v);
        return nullptr;
    }
    return v;
}

// Works on a local copy and assigns it at the end, so a fault leaves `loc` as it was. Callers have
// to test env, since nothing is returned.
void xmlrpc_parse_loc(xmlrpc_env *env, xmlrpc_value *value, location *loc)
{
    if (env->fault_occurred)
        return;
    int n = xmlrpc_array_size(env, value);
    if (env->fault_occurred)
        return;
    if (n < 1 || n > 2) {
        xmlrpc_error(env, "%s/%d: a location has 1 or 2 items, not %d", __func__, __LINE__, n);
        return;
    }
    int table = 0, remote = 0, nidx = 0;
    xmlrpc_parse_value(env, xmlrpc_array_get_item(env, value, 0), "({s:i,s:i,s:i,*})", "table", &table, "remote",
                       &remote, "nidx", &nidx);
    if (env->fault_occurred)
        return;
    // These words index tables and arrays later on.
    if (table < 0 || table >= static_cast<int>(NTABLES) || remote < -1 || remote > 1 || nidx < 0 ||
        nidx > LOC_IDX_WORDS) {
        xmlrpc_error(env, "%s/%d: bad location (table %d, remote %d, nidx %d)", __func__, __LINE__, table, remote,
                     nidx);
        return;
    }
    location tmp;
    memset(&tmp, 0, sizeof tmp);
    tmp.table = static_cast<uint32_t>(table);
    tmp.remote = remote;
    // Provisional for list kinds, whose unpack function replaces it with the count the data really
    // has.
    tmp.nidx = nidx;
    if (n == 2) {
        const loc_ops *o = loc_ops_get(tmp.table);
        if (o && o->unpack)
            o->unpack(env, &tmp, xmlrpc_array_get_item(env, value, 1));
        if (env->fault_occurred)
            return;
    }
    loc_s_update(&tmp);
    *loc = tmp;
}

// For locations that callers use to select rows. On a fault from the table 0 test `loc` has
// already been written, so env and not the location tells whether the request is good.
void xmlrpc_parse_request_loc(xmlrpc_env *env, xmlrpc_value *value, location *loc)
{
    xmlrpc_parse_loc(env, value, loc);
    // Compared with stored rows, such a location would meet every row of a
    // table without an element above it.
    if (!env->fault_occurred && loc->table == TABLE_ANY)
        xmlrpc_error(env, "%s/%d: a location of table 0 names nothing", __func__, __LINE__);
}

// ---- OID instances and kind tests -------------------------------------------------------------

int loc_to_inst(const location *loc, uint32_t *subids, int max)
{
    const loc_ops *o = loc_ops_get(loc->table);
    if (!o || !o->to_inst)
        return -1;
    return o->to_inst(loc, subids, max);
}

// A negative result is the only sign of failure: string kinds answer 1 and word kinds answer n.
// The location comes back without its text.
int loc_from_inst(const uint32_t *subids, int n, uint32_t table, location *loc)
{
    const loc_ops *o = loc_ops_get(table);
    if (!o || !o->from_inst)
        return -1;
    return o->from_inst(subids, n, table, loc);
}

int is_csp_loc(const location *loc)
{
    // Comparing addresses is enough, as loc_ops_get returns pointers to the single objects defined
    // above.
    return loc_ops_get(loc->table) == &loc_ops_csp;
}

int is_mac_loc(const location *loc)
{
    return loc_ops_get(loc->table) == &loc_ops_mac;
}

int is_wildcard_loc(const location *loc)
{
    // Only in this kind does -1 mean any value; in other kinds the same bits are ordinary data.
    if (!is_csp_loc(loc))
        return 0;
    return loc_chassis(loc) == -1 || loc_slot(loc) == -1 || loc_port(loc) == -1 || loc->remote == -1;
}

int is_ifindex_loc(const location *loc)
{
    return loc_idx_type(loc) == TYPE_IfIndex;
}

int loc_idx_is_array(const location *loc)
{
    return loc_number_of_indexes(loc->table) != 0;
}

// The type comes from the schema and not from the location. An unknown table gives 0.
uint32_t loc_idx_type(const location *loc)
{
    const oid_entry *e = oidtree_table(loc->table);
    return e ? e->idx_type : 0;
}

// Tables other than these three, port statistics among them, are called "system".
const char *loc_print_type(const location *loc)
{
    switch (loc->table) {
    case TABLE_CHASSIS:
        return "chassis";
    case TABLE_SLOT:
        return "slot";
    case TABLE_PORT:
        return "port";
    }
    return "system";
}
