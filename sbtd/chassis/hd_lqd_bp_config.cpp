// The backplane configuration file of the high-speed, 8X and 36-port
// cross-connect chassis (board ids 621, 584, 670, 674): reading it from
// sectors 14-15 of the chassis loader's flash, the two formats, the header
// checks against the chassis, the two configuration sets, printing and the
// lookups of the tuning.  The tuning itself is the chassis families'.
//
// The lists grow with the file instead of having the room of a fixed count
// of rows, so that every group a region can hold is kept: 16,384 rows,
// 9,360 records of 14 digits or 4,368 of 30.  The file is never written
// here; the diagnostic shell writes it.
#include "sbtd/chassis/hd_lqd_bp_config.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/element.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/ops.h"
#include "sbtd/firmware/xfl.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

bp_config_set hd_lqd_hs_bp_config;
bp_config_set hd_lqd_8x_bp_config;

namespace {

constexpr const char *SRC = "chassis/hd-lqd-bp-config";
constexpr int BP_RULE_WIDTH = 68;  // '=' around the printed configuration
constexpr int BP_FLASH_WAIT_S = 5;   // a flash command's own bound
// The file is read in parts across passes: a part holds the poller this
// long at most, a chunk is what it reads between two looks at the clock.
constexpr int64_t BP_STEP_MS = 500;
constexpr uint32_t BP_CHUNK = 64;
// A read that failed starts again this much later (ms): a chassis whose
// loader stays unreadable costs the poller a part every ten seconds.
constexpr int64_t BP_RETRY_MS = 10000;
constexpr const char *BP_UNREADABLE = "backplane configuration unreadable";
constexpr char BP_WILDCARD_UPPER[] = "FFFFFFFFFFFF";
constexpr char BP_WILDCARD_LOWER[] = "ffffffffffff";

// Header characters: position and length of each field.
struct bp_header_field {
    size_t at;
    size_t len;
};
constexpr bp_header_field HDR_VERSION = {0, 4};
constexpr bp_header_field HDR_VER_DIGITS = {1, 3};
constexpr bp_header_field HDR_IDC = {4, 3};
constexpr bp_header_field HDR_MONTH = {7, 2};
constexpr bp_header_field HDR_DAY = {9, 2};
constexpr bp_header_field HDR_YEAR = {11, 4};
constexpr bp_header_field HDR_SERIAL = {15, 12};
static_assert(HDR_SERIAL.at + HDR_SERIAL.len == BP_HEADER_CHARS);

// A read of the region that goes on across calls.
struct bp_reading {
    element *chassis;     // the chassis a read goes on for; none: no read asked
    std::string loc;      // its location, for the lines said after it went
    uint8_t *buf;         // owned (malloc): the region's bytes read so far
    uint32_t done;        // bytes in buf
    int64_t chunk_ms;     // what the last chunk took
    int64_t retry_at_ms;  // a failed read starts again from this time; 0 now
    bool failing;         // it failed and is tried again: the condition is said
    bool use_said;        // the tuning was told the read goes on
    // Connections tuned while it goes on, one a destination lane, in the
    // order of their last tuning: tuned again once the file is read.
    std::vector<port_pair> tuned;
};

// What tells the families' reads apart.
struct bp_family {
    bp_config_set *set;
    uint32_t record_len;
    uint32_t has_cdr;
    bool print_read_failure;  // on standard output rather than the debug log
};

constexpr bp_family BP_FAMILIES[] = {
    {&hd_lqd_hs_bp_config, BP_RECORD_DIGITS_CDR, 1, false},
    {&hd_lqd_8x_bp_config, BP_RECORD_DIGITS, 0, true},
};
bp_reading bp_readings[std::size(BP_FAMILIES)];

bool bp_is_digit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

bool bp_is_alnum(uint8_t c)
{
    return bp_is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Calls emit(digits) for each complete group of n digit values (decimal, or
// hexadecimal when hex) among the bytes, in order; other bytes are skipped
// and an incomplete last group is dropped.  The number of groups.
template <typename Emit>
size_t bp_scan_groups(std::span<const uint8_t> bytes, bool hex, uint32_t n, Emit emit)
{
    uint8_t digits[BP_RECORD_DIGITS_CDR];
    SB_ASSERT_SRC(SRC, n > 0 && n <= sizeof digits);
    uint32_t have = 0;
    size_t groups = 0;
    for (uint8_t c : bytes) {
        int v = hex ? hex_digit(static_cast<char>(c)) : bp_is_digit(c) ? c - '0' : -1;
        if (v < 0)
            continue;
        digits[have++] = static_cast<uint8_t>(v);
        if (have == n) {
            emit(digits);
            groups++;
            have = 0;
        }
    }
    return groups;
}

size_t bp_count_groups(std::span<const uint8_t> bytes, bool hex, uint32_t n)
{
    return bp_scan_groups(bytes, hex, n, [](const uint8_t *) {});
}

// Two digits as a decimal number (slots and ports) or a byte (registers).
uint32_t bp_number(const uint8_t *d)
{
    return 10u * d[0] + d[1];
}

uint32_t bp_byte(const uint8_t *d)
{
    return 16u * d[0] + d[1];
}

void bp_log_row(const individual_config_ver1 &r)
{
    sbmlog(LOG_DEBUG, nullptr, "in_slot=%d\n", static_cast<int>(r.in_slot));
    sbmlog(LOG_DEBUG, nullptr, "in_port=%d\n", static_cast<int>(r.in_port));
    sbmlog(LOG_DEBUG, nullptr, "out_slot=%d\n", static_cast<int>(r.out_slot));
    sbmlog(LOG_DEBUG, nullptr, "out_port=%d\n", static_cast<int>(r.out_port));
    sbmlog(LOG_DEBUG, nullptr, "config_type=%d\n", static_cast<int>(r.config_type));
}

void bp_log_record(const individual_config &r, uint32_t has_cdr)
{
    sbmlog(LOG_DEBUG, nullptr, "in_slot=%d\n", static_cast<int>(r.in_slot));
    sbmlog(LOG_DEBUG, nullptr, "in_port=%d\n", static_cast<int>(r.in_port));
    sbmlog(LOG_DEBUG, nullptr, "out_slot=%d\n", static_cast<int>(r.out_slot));
    sbmlog(LOG_DEBUG, nullptr, "out_port=%d\n", static_cast<int>(r.out_port));
    sbmlog(LOG_DEBUG, nullptr, "xp_reg_400_msb=%x\n", static_cast<unsigned>(r.xp_reg_400_msb));
    sbmlog(LOG_DEBUG, nullptr, "xp_reg_400_lsb=%x\n", static_cast<unsigned>(r.xp_reg_400_lsb));
    sbmlog(LOG_DEBUG, nullptr, "xp_reg_600_msb=%x\n", static_cast<unsigned>(r.xp_reg_600_msb));
    sbmlog(LOG_DEBUG, nullptr, "xp_reg_600_lsb=%x\n", static_cast<unsigned>(r.xp_reg_600_lsb));
    if (!has_cdr)
        return;
    sbmlog(LOG_DEBUG, nullptr, "cdr_reg_0_msb=%x\n", static_cast<unsigned>(r.cdr_reg_0_msb));
    sbmlog(LOG_DEBUG, nullptr, "cdr_reg_0_lsb=%x\n", static_cast<unsigned>(r.cdr_reg_0_lsb));
    sbmlog(LOG_DEBUG, nullptr, "cdr_reg_1_msb=%x\n", static_cast<unsigned>(r.cdr_reg_1_msb));
    sbmlog(LOG_DEBUG, nullptr, "cdr_reg_1_lsb=%x\n", static_cast<unsigned>(r.cdr_reg_1_lsb));
    sbmlog(LOG_DEBUG, nullptr, "cdr_reg_2_msb=%x\n", static_cast<unsigned>(r.cdr_reg_2_msb));
    sbmlog(LOG_DEBUG, nullptr, "cdr_reg_2_lsb=%x\n", static_cast<unsigned>(r.cdr_reg_2_lsb));
    sbmlog(LOG_DEBUG, nullptr, "cdr_reg_3_msb=%x\n", static_cast<unsigned>(r.cdr_reg_3_msb));
    sbmlog(LOG_DEBUG, nullptr, "cdr_reg_3_lsb=%x\n", static_cast<unsigned>(r.cdr_reg_3_lsb));
}

// A header field's characters as a NUL-ended text of len + 1 bytes.
void bp_copy_field(char *to, const char *chars, bp_header_field f)
{
    memcpy(to, chars + f.at, f.len);
    to[f.len] = '\0';
}

// A field of decimal digits as its number; a field holding anything else
// counts 0, so that a check refuses it rather than compare a made-up number.
int32_t bp_field_number(const char *chars, bp_header_field f)
{
    int32_t n = 0;
    for (size_t i = f.at; i < f.at + f.len; i++) {
        if (!bp_is_digit(static_cast<uint8_t>(chars[i])))
            return 0;
        n = n * 10 + (chars[i] - '0');
    }
    return n;
}

bool bp_serial_fits(const char *header_serial, const char *chassis_serial)
{
    return strcmp(header_serial, BP_WILDCARD_UPPER) == 0 || strcmp(header_serial, BP_WILDCARD_LOWER) == 0 ||
           strcmp(header_serial, chassis_serial) == 0;
}

// Console lines: the operator reads the result of the checks and the
// printed configuration on the daemon's standard output.
void bp_print(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
}

void bp_print_rule(void)
{
    char rule[BP_RULE_WIDTH + 2];
    memset(rule, '=', BP_RULE_WIDTH);
    rule[BP_RULE_WIDTH] = '\n';
    rule[BP_RULE_WIDTH + 1] = '\0';
    fputs(rule, stdout);
}

// The board id of the chassis (its catalogue row's) against the header's.
int bp_check_idc(const bp_meta_info *header, int32_t board_id)
{
    if (board_id == 0) {
        bp_print("Validating IDC failed - can't find IDC\n");
        return -1;
    }
    if (board_id != header->idc_num) {
        printf("Validating IDC failed - mismatch between EEPROM IDC:%d and flash IDC:%d.\n", static_cast<int>(board_id),
               static_cast<int>(header->idc_num));
        fflush(stdout);
        return -1;
    }
    return 0;
}

void bp_drop_lists(bp_config_set *set)
{
    // swap frees the memory, clear() would keep it
    std::vector<individual_config_ver1>().swap(set->rows);
    std::vector<individual_config>().swap(set->table.records);
    set->rows_loaded = false;
    set->table.loaded = false;
}

void bp_read_digit_format(bp_config_set *set, std::span<const uint8_t> file)
{
    reset_meta_info(&set->header);
    set->header.ver = 1;
    if (bp_config_parse_rows(file, &set->rows) != 0) {
        sbmlog(LOG_ERR, nullptr, "Can't allocate memory for individual_config_ver1\n");
        return;
    }
    set->rows_loaded = true;
}

void bp_read_failed(const bp_family &fam)
{
    if (fam.print_read_failure)
        bp_print("read failed!\n");
    else
        sbmlog(LOG_DEBUG, nullptr, "read failed!\n");
}

// The file read replaces the set's header and lists.
void bp_apply(element *chassis, const bp_family &fam, const uint8_t *data, uint32_t size)
{
    bp_config_set *set = fam.set;
    bp_drop_lists(set);
    if (data[0] == 'v' || data[0] == 'V') {
        set->table.record_len = fam.record_len;
        set->table.has_cdr = fam.has_cdr;
        build_config_table(chassis, &set->header, &set->table, data, size);
    } else {
        bp_read_digit_format(set, bp_config_file(data, size));
    }
}

void bp_reading_drop(bp_reading *rd)
{
    free(rd->buf);
    rd->buf = nullptr;
    rd->done = 0;
    rd->chunk_ms = 0;
}

enum : int { BP_GOES_ON = 1, BP_READ = 0, BP_FAILED = -1 };

// Reads the region on from where the read stands, for budget_ms at most:
// BP_READ once the file is in rd->buf (the read ends at its first 0xFF, the
// end of every file), BP_GOES_ON when the time is up or the flash still
// busy (the bytes read are kept), BP_FAILED when the flash cannot be read.
// A flash that times out is logged under `name` unless it is none.
int bp_read_part(xfl_loc *xfl, bp_reading *rd, int64_t budget_ms, const char *name)
{
    if (!rd->buf) {
        rd->buf = static_cast<uint8_t *>(malloc(BP_CONFIG_REGION_SIZE));
        if (!rd->buf) {
            sbmlog(LOG_ERR, nullptr, "bp config: no memory for the region\n");
            return BP_FAILED;
        }
        rd->done = 0;
    }
    const int64_t until = clock_monotonic_ms() + budget_ms;
    loader_wait_bound<xfl_loc> bound(xfl, until);
    if (int rc = xf_l_wait_for_flash(xfl, BP_FLASH_WAIT_S, name); rc != 0)
        return rc == S3AN_BUSY ? BP_GOES_ON : BP_FAILED;
    for (bool first = true; rd->done < BP_CONFIG_REGION_SIZE; first = false) {
        const int64_t t0 = clock_monotonic_ms();
        // A part reads at least one chunk, so that every part moves on.
        if (!first && (t0 >= until || t0 + rd->chunk_ms > until))
            return BP_GOES_ON;
        const uint32_t at = BP_CONFIG_SECTOR * XFL_SECTOR_SIZE + rd->done;
        xfl_region r;
        xfl_region_at(&r, at / XFL_SECTOR_SIZE, at % XFL_SECTOR_SIZE / XFL_PAGE_SIZE, at % XFL_PAGE_SIZE);
        r.size = std::min(BP_CHUNK, BP_CONFIG_REGION_SIZE - rd->done);
        r.data = r.in = r.out = rd->buf + rd->done;  // rd->buf's: never freed as a region's
        if (int rc = xfl->ops.read_region(xfl, &r); rc != 0)
            return rc == S3AN_BUSY ? BP_GOES_ON : BP_FAILED;
        rd->chunk_ms = clock_monotonic_ms() - t0;
        const bool end = memchr(r.data, BP_CONFIG_END, r.size) != nullptr;
        rd->done += r.size;
        if (end)
            break;
    }
    return BP_READ;
}

// The whole file in one call.  A flash that stays busy ends the read after
// about a second.
int bp_read(element *chassis, const bp_family &fam)
{
    xfl_loc *xfl = xfl_of(chassis);
    if (!xfl || !xfl->ops.read_region)
        return 0;
    bp_reading rd = {};
    int64_t moved_ms = clock_monotonic_ms();
    int rc;
    for (;;) {
        const uint32_t before = rd.done;
        rc = bp_read_part(xfl, &rd, BP_STEP_MS, "bp config");
        if (rc != BP_GOES_ON)
            break;
        if (rd.done != before)
            moved_ms = clock_monotonic_ms();
        else if (clock_monotonic_ms() - moved_ms >= S3AN_CALL_MS) {
            rc = BP_FAILED;
            break;
        }
    }
    if (rc == BP_READ)
        bp_apply(chassis, fam, rd.buf, rd.done);
    else
        bp_read_failed(fam);
    bp_reading_drop(&rd);
    return 0;
}

std::string bp_unreadable_key(const std::string &loc)
{
    return loc + " " + BP_UNREADABLE;
}

// The end of a read asked of a chassis: the condition of a read that kept
// failing ends with `why` (none: the file was read).
void bp_reading_end(bp_reading *rd, const char *why)
{
    if (rd->failing && rd->chassis) {
        const std::string key = bp_unreadable_key(rd->loc);
        if (why) {
            lasting_condition_end(key, why);
        } else if (lasting_condition(key, false, BP_UNREADABLE, LOG_WARNING)) {
            sbmlog(LOG_NOTICE, nullptr, "%s: the backplane configuration is read again\n", rd->loc.c_str());
        }
    }
    bp_reading_drop(rd);
    *rd = {};
}

// Connections tuned while the file was read get what it says.
void bp_tune_again(element *chassis, std::vector<port_pair> *tuned)
{
    int (*tune)(element *, port_pair *) = to_chassis(chassis)->ch_info.set_mapped_backplane;
    if (tuned->empty() || !tune)
        return;
    sbmlog(LOG_NOTICE, nullptr, "%s: the backplane configuration is read: %u connections set meanwhile are tuned again\n",
           chassis->loc.text, static_cast<unsigned>(tuned->size()));
    for (port_pair &pp : *tuned)
        tune(chassis, &pp);
}

// A part of the read asked of the chassis for a family, when one is due.
void bp_poll_family(element *chassis, const bp_family &fam, bp_reading *rd)
{
    if (rd->chassis != chassis)
        return;
    xfl_loc *xfl = xfl_of(chassis);
    if (!xfl || !xfl->ops.read_region) {
        bp_reading_end(rd, "the chassis has no loader");
        return;
    }
    // Nothing is read under a loader command that goes on across polls:
    // its flash address would be another's.
    const Loader *l = chassis->loader;
    if (l->cmd != LOADER_CMD_NONE || l->state == LOADER_SESSION_LOADING || xfl->ctrl_stage != XFL_CTRL_NONE ||
        xfl->swap_to != 0)
        return;
    if (rd->retry_at_ms != 0 && clock_monotonic_ms() < rd->retry_at_ms)
        return;
    // A read tried again is said once, not at each try.
    switch (bp_read_part(xfl, rd, BP_STEP_MS, rd->failing ? nullptr : "bp config")) {
    case BP_GOES_ON:
        return;
    case BP_READ: {
        bp_apply(chassis, fam, rd->buf, rd->done);
        std::vector<port_pair> again = std::move(rd->tuned);
        bp_reading_end(rd, nullptr);
        bp_tune_again(chassis, &again);
        return;
    }
    default:
        break;
    }
    // Failed: tried again whole a while later, the set kept meanwhile.
    bp_reading_drop(rd);
    rd->retry_at_ms = clock_monotonic_ms() + BP_RETRY_MS;
    if (!rd->failing) {
        rd->failing = true;
        bp_read_failed(fam);
        if (lasting_condition(bp_unreadable_key(rd->loc), true, BP_UNREADABLE, LOG_WARNING))
            sbmlog(LOG_WARNING, nullptr,
                   "%s: the backplane configuration cannot be read: it is tried again every %d s, "
                   "the configuration the chassis had stays\n",
                   chassis->loc.text, static_cast<int>(BP_RETRY_MS / 1000));
    }
}

const bp_family *bp_family_of(const bp_config_set *set, bp_reading **rd)
{
    for (size_t i = 0; i < std::size(BP_FAMILIES); i++)
        if (BP_FAMILIES[i].set == set) {
            *rd = &bp_readings[i];
            return &BP_FAMILIES[i];
        }
    return nullptr;
}

template <typename Row>
const Row *bp_find(std::span<const Row> rows, uint32_t in_slot, uint32_t in_port, uint32_t out_slot,
                   uint32_t out_port)
{
    for (const Row &r : rows)
        if (r.in_slot == in_slot && r.in_port == in_port && r.out_slot == out_slot && r.out_port == out_port)
            return &r;
    return nullptr;
}

}  // namespace

// ---- the parsers -------------------------------------------------------------------------------

std::span<const uint8_t> bp_config_file(const uint8_t *data, uint32_t size)
{
    const uint8_t *end = static_cast<const uint8_t *>(memchr(data, BP_CONFIG_END, size));
    return {data, end ? static_cast<size_t>(end - data) : size};
}

int bp_config_parse_rows(std::span<const uint8_t> file, std::vector<individual_config_ver1> *rows)
{
    rows->clear();
    try {
        rows->reserve(bp_count_groups(file, false, BP_ROW_DIGITS));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    bp_scan_groups(file, false, BP_ROW_DIGITS, [rows](const uint8_t *d) {
        individual_config_ver1 r = {
            .in_slot = d[0],
            .in_port = bp_number(d + 1),
            .out_slot = d[3],
            .out_port = bp_number(d + 4),
            .config_type = bp_number(d + 6),
        };
        bp_log_row(r);
        rows->push_back(r);  // within the room reserved: never allocates
    });
    return 0;
}

size_t bp_config_parse_header(std::span<const uint8_t> file, bp_meta_info *header)
{
    char chars[BP_HEADER_CHARS];
    size_t have = 0;
    size_t at = 0;
    while (at < file.size() && have < BP_HEADER_CHARS) {
        uint8_t c = file[at++];
        if (bp_is_alnum(c))
            chars[have++] = static_cast<char>(c);
    }
    if (have < BP_HEADER_CHARS)
        return file.size();
    bp_copy_field(header->version, chars, HDR_VERSION);
    bp_copy_field(header->idc, chars, HDR_IDC);
    bp_copy_field(header->month, chars, HDR_MONTH);
    bp_copy_field(header->day, chars, HDR_DAY);
    bp_copy_field(header->year, chars, HDR_YEAR);
    bp_copy_field(header->serial_num, chars, HDR_SERIAL);
    header->ver = bp_field_number(chars, HDR_VER_DIGITS);
    header->idc_num = bp_field_number(chars, HDR_IDC);
    sbmlog(LOG_DEBUG, nullptr, "version=%s\n", header->version);
    sbmlog(LOG_DEBUG, nullptr, "idc=%s\n", header->idc);
    sbmlog(LOG_DEBUG, nullptr, "month=%s\n", header->month);
    sbmlog(LOG_DEBUG, nullptr, "day=%s\n", header->day);
    sbmlog(LOG_DEBUG, nullptr, "year=%s\n", header->year);
    sbmlog(LOG_DEBUG, nullptr, "serial_num=%s\n", header->serial_num);
    sbmlog(LOG_DEBUG, nullptr, "ver=%d\n", static_cast<int>(header->ver));
    sbmlog(LOG_DEBUG, nullptr, "idc=%d\n", static_cast<int>(header->idc_num));
    return at;
}

int bp_config_parse_records(std::span<const uint8_t> bytes, uint32_t record_len, uint32_t has_cdr,
                            std::vector<individual_config> *records)
{
    SB_ASSERT_SRC(SRC, record_len == (has_cdr ? BP_RECORD_DIGITS_CDR : BP_RECORD_DIGITS));
    records->clear();
    try {
        records->reserve(bp_count_groups(bytes, true, record_len));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    bp_scan_groups(bytes, true, record_len, [records, has_cdr](const uint8_t *d) {
        individual_config r = {};  // 14-digit records leave the CDR registers 0
        r.in_slot = d[0];
        r.in_port = bp_number(d + 1);
        r.out_slot = d[3];
        r.out_port = bp_number(d + 4);
        r.xp_reg_400_msb = bp_byte(d + 6);
        r.xp_reg_400_lsb = bp_byte(d + 8);
        r.xp_reg_600_msb = bp_byte(d + 10);
        r.xp_reg_600_lsb = bp_byte(d + 12);
        if (has_cdr) {
            r.cdr_reg_0_msb = bp_byte(d + 14);
            r.cdr_reg_0_lsb = bp_byte(d + 16);
            r.cdr_reg_1_msb = bp_byte(d + 18);
            r.cdr_reg_1_lsb = bp_byte(d + 20);
            r.cdr_reg_2_msb = bp_byte(d + 22);
            r.cdr_reg_2_lsb = bp_byte(d + 24);
            r.cdr_reg_3_msb = bp_byte(d + 26);
            r.cdr_reg_3_lsb = bp_byte(d + 28);
        }
        bp_log_record(r, has_cdr);
        records->push_back(r);  // within the room reserved: never allocates
    });
    return 0;
}

// ---- the chassis side ------------------------------------------------------------------------------

void reset_meta_info(bp_meta_info *header)
{
    *header = {};
}

void bp_config_set_free(bp_config_set *set)
{
    bp_reading *rd = nullptr;
    if (bp_family_of(set, &rd))
        bp_reading_end(rd, "chassis plugged out");
    bp_drop_lists(set);
    reset_meta_info(&set->header);
}

int bp_config_check_serial(element *chassis, const bp_meta_info *header)
{
    char serial[sizeof header->serial_num] = "";
    const ChassisOps *ops = to_chassis(chassis)->chassis_ops;
    if (ops && ops->getSerialNum)
        ops->getSerialNum(chassis, serial, static_cast<int>(sizeof serial));
    serial[sizeof serial - 1] = '\0';
    if (bp_serial_fits(header->serial_num, serial))
        return 0;
    printf("Validating SN failed - mismatch between EEPROM SN:%s and flash's SN:%s.\n", log_text(serial).c_str(),
           header->serial_num);
    fflush(stdout);
    return -1;
}

int build_config_table(element *chassis, bp_meta_info *header, bp_config_table *table, const uint8_t *data,
                       uint32_t size)
{
    std::span<const uint8_t> file = bp_config_file(data, size);
    reset_meta_info(header);
    size_t after = bp_config_parse_header(file, header);
    if (bp_config_check_serial(chassis, header) != 0)
        return -1;
    const chassis_row *row = to_chassis(chassis)->row;
    if (bp_check_idc(header, row ? row->idc : 0) != 0)
        return -1;
    bp_print("Validating bp config - was successful.\n");
    if (bp_config_parse_records(file.subspan(after), table->record_len, table->has_cdr, &table->records) != 0) {
        sbmlog(LOG_ERR, nullptr, "Can't allocate memory for individual_config\n");
        return -1;
    }
    table->loaded = true;
    return 0;
}

int read_bp_config(element *chassis)
{
    return bp_read(chassis, BP_FAMILIES[0]);
}

int read_bp_config_8x(element *chassis)
{
    return bp_read(chassis, BP_FAMILIES[1]);
}

void bp_config_ask(element *chassis, bp_config_set *set)
{
    bp_reading *rd = nullptr;
    if (!bp_family_of(set, &rd))
        return;
    if (rd->chassis != chassis)
        bp_reading_end(rd, "another chassis");
    // A read asked again starts again: the file may have changed.
    bp_reading_drop(rd);
    rd->chassis = chassis;
    rd->loc = chassis->loc.text;
    rd->retry_at_ms = 0;
    rd->use_said = false;
}

void bp_config_poll(element *chassis)
{
    for (size_t i = 0; i < std::size(BP_FAMILIES); i++)
        bp_poll_family(chassis, BP_FAMILIES[i], &bp_readings[i]);
}

bool bp_config_reading(const bp_config_set *set, const port_pair *pp)
{
    bp_reading *rd = nullptr;
    if (!bp_family_of(set, &rd) || !rd->chassis)
        return false;
    if (pp) {
        std::erase_if(rd->tuned, [pp](const port_pair &t) {
            return t.out_slot == pp->out_slot && t.out_port == pp->out_port && t.out_xp == pp->out_xp;
        });
        try {
            rd->tuned.push_back(*pp);
        } catch (const std::bad_alloc &) {
            sbmlog(LOG_ERR, nullptr, "%s: no memory to tune a connection again after the backplane configuration\n",
                   rd->loc.c_str());
        }
    }
    if (!rd->use_said) {
        rd->use_said = true;
        sbmlog(LOG_NOTICE, nullptr,
               "%s: the backplane configuration is still being read: connections are tuned with the "
               "configuration the chassis had\n",
               rd->loc.c_str());
    }
    return true;
}

// ---- printing and lookups ------------------------------------------------------------------------------

void get_pb_config(const bp_meta_info *header, const bp_config_table *table, int with_cdr)
{
    if (header->ver == 0 || !table->loaded) {
        bp_print("BP Configuration File doesn't exist\n");
        return;
    }
    fputs("\n", stdout);
    bp_print_rule();
    fputs("BP Configuration File:\n", stdout);
    printf("%s\n%s\n", header->version, header->idc);
    printf("%s/%s/%s\n", header->month, header->day, header->year);
    printf("%s\n", header->serial_num);
    for (const individual_config &r : table->records) {
        printf("%01d.%02d ", static_cast<int>(r.in_slot), static_cast<int>(r.in_port));
        printf("%01d.%02d ", static_cast<int>(r.out_slot), static_cast<int>(r.out_port));
        printf("%02x%02x ", static_cast<unsigned>(r.xp_reg_400_msb), static_cast<unsigned>(r.xp_reg_400_lsb));
        printf("%02x%02x ", static_cast<unsigned>(r.xp_reg_600_msb), static_cast<unsigned>(r.xp_reg_600_lsb));
        if (with_cdr) {
            printf("%02x%02x ", static_cast<unsigned>(r.cdr_reg_0_msb), static_cast<unsigned>(r.cdr_reg_0_lsb));
            printf("%02x%02x ", static_cast<unsigned>(r.cdr_reg_1_msb), static_cast<unsigned>(r.cdr_reg_1_lsb));
            printf("%02x%02x ", static_cast<unsigned>(r.cdr_reg_2_msb), static_cast<unsigned>(r.cdr_reg_2_lsb));
            printf("%02x%02x ", static_cast<unsigned>(r.cdr_reg_3_msb), static_cast<unsigned>(r.cdr_reg_3_lsb));
        }
        fputs("\n", stdout);
    }
    bp_print_rule();
    fflush(stdout);
}

const individual_config_ver1 *bp_config_find_row(std::span<const individual_config_ver1> rows, uint32_t in_slot,
                                                 uint32_t in_port, uint32_t out_slot, uint32_t out_port)
{
    return bp_find(rows, in_slot, in_port, out_slot, out_port);
}

const individual_config *bp_config_find_record(std::span<const individual_config> records, uint32_t in_slot,
                                               uint32_t in_port, uint32_t out_slot, uint32_t out_port)
{
    return bp_find(records, in_slot, in_port, out_slot, out_port);
}
