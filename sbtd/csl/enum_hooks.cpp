// Time zones, port protocols and the warm-restart counter.
#include "sbtd/csl/enum_hooks.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libtagtree/tagtree.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// A row's position in the protocol table is its enumeration value, and its name is that same
// number as decimal text: row 33 has the name "33".
struct enum_row {
    const char *name, *alias, *display;
};

// Value 0 is reserved; every other zone's display text is its zoneinfo file.
const char *const zone_names[] = {
    "Reserved", "notSupported", "GMT-12", "GMT-11", "GMT-10", "GMT-9", "GMT-8", "GMT-7", "GMT-6",
    "GMT-5", "GMT-4", "GMT-3", "GMT-2", "GMT-1", "GMT", "GMT+1", "GMT+2", "GMT+3", "GMT+4",
    "GMT+5", "GMT+6", "GMT+7", "GMT+8", "GMT+9", "GMT+10", "GMT+11", "GMT+12", "CET", "CST6CDT",
    "Cuba", "EET", "EST", "EST5EDT", "Egypt", "Eire", "GB", "GB-Eire", "GMT+0", "GMT-0", "GMT+13",
    "GMT+14", "GMT0", "Greenwich", "HST", "Hongkong", "Iceland", "Iran", "Israel", "Jamaica",
    "Japan", "Kwajalein", "Libya", "MET", "MST", "MST7MDT", "NZ", "NZ-CHAT", "Navajo", "PRC",
    "PST8PDT", "Poland", "Portugal", "ROC", "ROK", "Singapore", "Turkey", "UCT", "US/Alaska",
    "US/Aleutian", "US/Arizona", "US/Central", "US/East-Indiana", "US/Eastern", "US/Hawaii",
    "US/Indiana-Starke", "US/Michigan", "US/Mountain", "US/Pacific", "US/Samoa", "UTC",
    "Universal", "W-SU", "WET", "Zulu",
};
// Taken from the table itself and kept signed, so loop indexes and the strtol result compare with
// it directly; timezone_convert_enum casts it for its unsigned value.
constexpr int NZONES = sizeof zone_names / sizeof zone_names[0];
// A zone's value is its position in the table, so inserting or removing a row in the middle
// renumbers those after it. This check stops the build when the row count changes.
static_assert(NZONES == 84);

// The alias of a zone is its name in lower case.
struct zone_aliases {
    // The longest zone name, "US/Indiana-Starke", has 17 characters, so 20 bytes hold it with its
    // terminator. A name beyond 19 characters would be cut and then no longer match in
    // timezone_find_entry.
    char text[NZONES][20];
    zone_aliases()
    {
        for (int i = 0; i < NZONES; i++) {
            size_t j = 0;
            // The bound leaves one byte for the terminator. The cast to unsigned char matters
            // because tolower is undefined for negative values other than EOF.
            for (; zone_names[i][j] && j + 1 < sizeof text[i]; j++)
                text[i][j] = static_cast<char>(tolower(static_cast<unsigned char>(zone_names[i][j])));
            text[i][j] = '\0';
        }
        // The empty text is the mark both users test: timezone_convert_enum answers null for this
        // alias, and timezone_find_entry skips the row, so "reserved" is not found.
        text[0][0] = '\0';  // the reserved row has no alias
    }
};
// Filled once during static initialization and constant afterwards, so threads read it without a
// lock and pointers into it stay valid while the program runs.
const zone_aliases aliases;

const enum_row protocols[] = {
    {nullptr, nullptr, nullptr},
    {"1", "user-defined", "User defined"},
    {"2", "transparent", "Transparent"},
    {"3", "ibm escon", "IBM ESCON (200 MHz)"},
    {"4", "ibm ficon", "IBM FICON (200 MHz)"},
    {"5", "telcobus", "TelcoBus"},
    {"6", "sonet oc1", "SONET OC1 (51.84 Mbps)"},
    {"7", "sonet oc3", "SONET OC3 (155.52 Mbps)"},
    {"8", "sonet oc12", "SONET OC12 (622.08 Mbps)"},
    {"9", "sonet oc24", "SONET OC24 (1.244 Gbps)"},
    {"10", "sonet oc48", "SONET OC48 (2.488 Gbps)"},
    {"11", "sonet oc48/fec", "SONET OC48/FEC (2.666 Gbps)"},
    {"12", "sonet oc192", "SONET OC192 (9.9533 Gbps)"},
    {"13", "sonet oc192-fec237", "SONET OC192-FEC237 (10.709 Gbps)"},
    {"14", "sonet oc192-fec238", "SONET OC192-FEC238 (10.6642 Gbps)"},
    {"15", "sdh stm64", "SDH STM64 (9.9533 Gbps)"},
    {"16", "sdh stm64-fec237", "SDH STM64-FEC237 (10.709 Gbps)"},
    {"17", "sdh stm64-fec238", "SDH STM64-FEC238 (10.6642 Gbps)"},
    {"18", "sonet sts1", "SONET STS1 (51.54 Mbps)"},
    {"19", "sonet oc1/3/12/24/48", "SONET OC1/3/12/24/48 (51-2488 Mbps)"},
    {"20", "t-carrier t1", "T-Carrier T1 (1.544 Mbps)"},
    {"21", "t-carrier t1-ami", "T-Carrier T1 AMI (1.544 Mbps)"},
    {"22", "t-carrier t1-b8zs", "T-Carrier T1 B8ZS (1.544 Mbps)"},
    {"23", "t-carrier t3", "T-Carrier T3 (44.736 Mbps)"},
    {"24", "t-carrier t3-b3zs", "T-Carrier T3 B3ZS (44.736 Mbps)"},
    {"25", "t-carrier ds3", "T-Carrier DS3 (44.736 Mbps)"},
    {"26", "e-carrier e1", "E-Carrier E1 (2.048 Mbps)"},
    {"27", "e-carrier e1-ami", "E-Carrier E1 AMI (2.048 Mbps)"},
    {"28", "e-carrier e1-hdb3", "E-Carrier E1 HDB3 (2.048 Mbps)"},
    {"29", "e-carrier e3", "E-Carrier E3 (34.368 Mbps)"},
    {"30", "e-carrier e3-hdb3", "E-Carrier E3 HDB3 (34.368 Mbps)"},
    {"31", "ethernet 10base-t", "Ethernet 10Base-T (10 Mbps)"},
    {"32", "ethernet 10base-fl", "Ethernet 10Base-FL (10 Mbps)"},
    {"33", "ethernet 100base-tx", "Ethernet 100Base-Tx (100 Mbps)"},
    {"34", "ethernet 100base-fx", "Ethernet 100Base-Fx (100 Mbps)"},
    {"35", "ethernet 1000base-t/x", "Ethernet 1000Base-T/X (1 Gbps)"},
    {"36", "ethernet 1000base-t", "Ethernet 1000Base-T (1 Gbps)"},
    {"37", "ethernet 1000base-x", "Ethernet 1000Base-X (1 Gbps)"},
    {"38", "ethernet 10g-wan", "Ethernet 10G-WAN (9.9533 Gbps)"},
    {"39", "ethernet 10g-lan", "Ethernet 10G-LAN (10.3125 Gbps)"},
    {"40", "ethernet 10gwan-fec237", "Ethernet 10GWAN-FEC237 (10.709 Gbps)"},
    {"41", "ethernet 10gwan-fec238", "Ethernet 10GWAN-FEC238 (10.6642 Gbps)"},
    {"42", "ethernet 10glan-fec237", "Ethernet 10GLAN-FEC237 (11.0957 Gbps)"},
    {"43", "ethernet 10glan-fec238", "Ethernet 10GLAN-FEC238 (11.0491 Gbps)"},
    {"44", "ethernet 10/100/1000", "Ethernet 10/100/1000 (10-1000 Mbps)"},
    {"45", "fibrechannel 1gfc", "FibreChannel 1GFC (1.063 Gbps)"},
    {"46", "fibrechannel 2gfc", "FibreChannel 2GFC (2.125 Gbps)"},
    {"47", "fibrechannel 4gfc", "FibreChannel 4GFC (4.25 Gbps)"},
    {"48", "fibrechannel 8gfc", "FibreChannel 8GFC (8.5  Gbps)"},
    {"49", "fibrechannel 1/2/4/8g", "FibreChannel 1/2/4/8G (1-8.5 Gbps)"},
    {"50", "fibrechannel 10g", "FibreChannel 10G (10.5187 Gbps)"},
    {"51", "fibrechannel 10g-fec237", "FibreChannel 10G-FEC237 (11.318 Gbps)"},
    {"52", "fibrechannel 10g-fec238", "FibreChannel 10G-FEC238 (11.27 Gbps)"},
    {"53", "fibrechannel 1/2/4g-repeater", "FibreChannel 1/2/4g-repeater (1-4 Gbps)"},
    {"54", "fibrechannel 2xgfc", "FibreChannel 2xGFC (2/4/8.. Gbps)"},
    {"55", "fibrechannel 1/2/4g-retimer", "FibreChannel 1/2/4g-retimer (1-4 Gbps)"},
    {"56", "fibrechannel 1/2gfc", "FibreChannel 1/2GFC (1-2 Gbps)"},
    {"57", "fibrechannel 1/2/4gfc", "FibreChannel 1/2/4GFC (1-4 Gbps)"},
    {"58", "fddi", "FDDI"},
    {"59", "infiniband 2.5g", "InfiniBand 2.5G (2.5 Gbps)"},
    {"60", "infiniband 5g", "InfiniBand 5G (5 Gbps)"},
    {"61", "infiniband 10g", "InfiniBand 10G (10 Gbps)"},
    {"62", "digitalvideo sdi270", "DigitalVideo SDI270 (270 MHz)"},
    {"63", "digitalvideo sdi270-15", "DigitalVideo SDI270-15 (270 MHz)"},
    {"64", "digitalvideo sdi540", "DigitalVideo SDI540 (540 MHz)"},
    {"65", "digitalvideo sdi540-15", "DigitalVideo SDI540-15 (540 MHz)"},
    {"66", "digitalvideo hdtv", "DigitalVideo HDTV (1.485 GHz)"},
    {"67", "digitalvideo hdtv-15", "DigitalVideo HDTV-15 (1.485 GHz)"},
    {"68", "ethernet quarter-10ge", "Ethernet Quarter 10GE (3.125 Gbps)"},
    {"69", "slip", "SLIP"},
    {"70", "ppp", "PPP"},
    {"71", "ethernet 40g", "Ethernet 40G (10.3125 Gbps)"},
    {"72", "otn otu3", "OTN OTU3 (10.7543 Gbps)"},
};
constexpr uint32_t NPROTOCOLS = sizeof protocols / sizeof protocols[0];
// 72 protocols plus the null row 0, which keeps index and value equal without subtracting one.
static_assert(NPROTOCOLS == 73);

// Means both that the cache is unfilled and that the counter file held no number; a real count
// starts at 0, so the two cannot be confused with one.
constexpr int WARM_NOT_READ = -1;
std::atomic<int> warm_restarts{WARM_NOT_READ};

}  // namespace

// Value 15 gives "GMT+1" as name, display and value text, and "gmt+1" as alias. Value 0 still
// gives "Reserved" except as an alias. An unknown mode or a value past the table gives null. The
// texts are static, so the caller must not free them.
const char *timezone_convert_enum(uint32_t value, int mode)
{
    if (value >= static_cast<uint32_t>(NZONES))
        return nullptr;
    switch (mode) {
    case ENUM_TEXT_NAME:
    case ENUM_TEXT_DISPLAY:
    case ENUM_TEXT_VALUE:
        return zone_names[value];
    case ENUM_TEXT_ALIAS:
        return aliases.text[value][0] ? aliases.text[value] : nullptr;
    }
    return nullptr;
}

// Unlike the zones, value 0 is refused here in every mode, because its row holds only null
// pointers. For value 5 the name is "5", the alias "telcobus" and the display text "TelcoBus".
const char *protocol_convert_enum(uint32_t value, int mode)
{
    if (value == 0 || value >= NPROTOCOLS)
        return nullptr;
    const enum_row &r = protocols[value];
    switch (mode) {
    case ENUM_TEXT_NAME:
    case ENUM_TEXT_VALUE:
        return r.name;
    case ENUM_TEXT_ALIAS:
        return r.alias;
    case ENUM_TEXT_DISPLAY:
        return r.display;
    }
    return nullptr;
}

int timezone_get_n_zones(void)
{
    return NZONES;
}

// Answers the zone's value, ignoring case: "cet" and "CET" both give 27. A null, empty or unknown
// name gives -1.
int timezone_find_entry(const char *name)
{
    if (!name)
        return -1;
    for (int i = 0; i < NZONES; i++)
        if (aliases.text[i][0] && strcasecmp(aliases.text[i], name) == 0)
            return i;
    return -1;
}

// Takes the zone's value as decimal text, not its name: "14" gives "/usr/share/zoneinfo/GMT". On
// success it returns buf itself; on failure null, with buf left as an empty string if it has any
// room. The longest path needs 38 bytes with its terminator.
char *timezone_get_zoneinfofile(char *buf, const char *value_text, size_t size)
{
    if (!buf || size == 0)
        return nullptr;
    buf[0] = '\0';
    char *end = nullptr;
    // strtol reports overflow through errno but leaves it alone on success, so an old error would
    // otherwise reject a good value.
    errno = 0;
    long v = value_text ? strtol(value_text, &end, 10) : -1;
    // The null test comes first because end is still null then and must not be dereferenced. The
    // others refuse text without digits, trailing characters as in "14x", overflow and values
    // outside the table. A 0 passes here and is left to the stat below.
    if (!value_text || end == value_text || *end || errno || v < 0 || v >= NZONES) {
        sbmlog(3, nullptr, "timezone_get_zoneinfo() got bad timezone entry %s\n", value_text ? value_text : "(null)");
        return nullptr;
    }
    snprintf(buf, size, "/usr/share/zoneinfo/%s", zone_names[v]);
    struct stat st;
    if (stat(buf, &st) != 0) {
        sbmlog(3, nullptr, "timezone_get_zoneinfo() failed to stat %s\n", buf);
        // Cleared only after the log line has printed the path.
        buf[0] = '\0';
        return nullptr;
    }
    return buf;
}

// A file that cannot be opened counts as 0 restarts, while one that opens but does not start with
// a number gives WARM_NOT_READ.
int read_warm_restarts(const char *dir, const char *sep)
{
    char path[512];
    snprintf(path, sizeof path, "%s%s.n-warm-restarts", dir, sep);
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    int n = WARM_NOT_READ;
    if (fscanf(f, "%d", &n) != 1)
        n = WARM_NOT_READ;
    fclose(f);
    return n;
}

// The file is read on the first call and the cached count answers later ones. If the file held no
// number, the stored result equals the marker, so the next call reads again. Threads racing on the
// first call may each read the file; the atomic keeps that free of a data race.
int num_warm_restarts(void)
{
    int n = warm_restarts.load();
    if (n != WARM_NOT_READ)
        return n;
    bool sim = is_simulation();
    // In simulation both parts are empty, so the file is ".n-warm-restarts" in the working
    // directory.
    n = sim ? read_warm_restarts("", "") : read_warm_restarts("/var/run/", "/");
    warm_restarts.store(n);
    return n;
}

// Writes the count plus one but leaves the cache alone: with 3 in the file, 4 is written while
// num_warm_restarts goes on answering 3 in this process, and a second call writes 4 again.
void count_warm_restart(const char *piddir)
{
    char path[512];
    snprintf(path, sizeof path, "%s%s.n-warm-restarts", piddir, "/");
    // Must come before the fopen below, whose "w" mode empties the file; reading afterwards could
    // lose the old count. A file without a number gives -1 + 1, so counting restarts at 0.
    int n = num_warm_restarts() + 1;
    FILE *f = fopen(path, "w");
    if (!f) {
        sbmlog(7, nullptr, "Unable to count warm reset: %s\n", strerror(errno));
        return;
    }
    fprintf(f, "%d", n);
    // The number may still sit in the stream's buffer until the close, so a full disk can first
    // show up here.
    if (fclose(f) != 0)
        sbmlog(7, nullptr, "Unable to count warm reset: %s\n", strerror(errno));
}
