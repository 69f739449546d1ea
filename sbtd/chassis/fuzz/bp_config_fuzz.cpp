// A libFuzzer target for the two parsers of the backplane configuration
// file.  The first byte chooses the family (bit 0: 8X records of 14 digits,
// else high-speed records of 30) and how the rest becomes a whole region of
// 131,072 bytes (bit 1: repeated to the end, so that no erased byte ends
// it; else followed by erased bytes).  The region is read as the digit
// format and, through the header checks of a chassis of the family's board
// id, as the record format; what they keep must fit the region and the
// fields their digits.
#include "sbtd/chassis/hd_lqd_bp_config.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/element.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/ops.h"
#include "sbtd/firmware/xfl.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint8_t MODE_8X = 0x01;
constexpr uint8_t MODE_REPEAT = 0x02;
constexpr uint32_t MAX_RECORDS_PRINTED = 64;  // printing a full region each run only slows the search

int fuzz_serial(element *, char *buf, int size)
{
    snprintf(buf, static_cast<size_t>(size), "%s", "XYZ987654321");
    return 0;
}

void check_rows(const std::vector<individual_config_ver1> &rows)
{
    if (rows.size() > BP_CONFIG_REGION_SIZE / BP_ROW_DIGITS)
        abort();
    for (const individual_config_ver1 &r : rows)
        if (r.in_slot > 9 || r.in_port > 99 || r.out_slot > 9 || r.out_port > 99 || r.config_type > 99)
            abort();
}

void check_records(const bp_config_table &t)
{
    if (t.records.size() > BP_CONFIG_REGION_SIZE / t.record_len)
        abort();
    for (const individual_config &r : t.records) {
        // Hexadecimal digits: a digit value up to 15, a two-digit number up to 165, a byte.
        if (r.in_slot > 15 || r.in_port > 165 || r.out_slot > 15 || r.out_port > 165 || r.xp_reg_400_msb > 255 ||
            r.xp_reg_400_lsb > 255 || r.xp_reg_600_msb > 255 || r.xp_reg_600_lsb > 255 || r.cdr_reg_3_lsb > 255)
            abort();
        if (!t.has_cdr && (r.cdr_reg_0_msb | r.cdr_reg_1_lsb | r.cdr_reg_3_lsb))
            abort();
    }
}

}  // namespace

// The flash is not reached: the reads from it are the daemon's tests'.
xfl_loc *xfl_of(element *)
{
    return nullptr;
}
void xfl_region_at(xfl_region *, uint32_t, uint32_t, uint32_t) { abort(); }
int xf_l_wait_for_flash(xfl_loc *, int, const char *) { abort(); }
int64_t clock_monotonic_ms(void) { abort(); }
bool lasting_condition(const std::string &, bool, const std::string &, int) { abort(); }
void lasting_condition_end(const std::string &, const char *) { abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint8_t mode = data[0];
    const uint8_t *body = data + 1;
    size_t len = size - 1;
    static std::vector<uint8_t> region(BP_CONFIG_REGION_SIZE);
    for (size_t i = 0; i < region.size(); i++)
        region[i] = i < len ? body[i] : (mode & MODE_REPEAT) ? body[i % len] : BP_CONFIG_END;

    std::vector<individual_config_ver1> rows;
    if (bp_config_parse_rows(bp_config_file(region.data(), BP_CONFIG_REGION_SIZE), &rows) != 0)
        abort();
    check_rows(rows);

    static ChassisOps ops;
    static chassis_row row;
    static chassis fake;
    ops.getSerialNum = fuzz_serial;
    row.idc = (mode & MODE_8X) ? 584 : 621;
    fake.chassis_ops = &ops;
    fake.row = &row;
    bp_config_set set = {};
    set.table.record_len = (mode & MODE_8X) ? BP_RECORD_DIGITS : BP_RECORD_DIGITS_CDR;
    set.table.has_cdr = (mode & MODE_8X) ? 0 : 1;
    int rc = build_config_table(&fake.me, &set.header, &set.table, region.data(), BP_CONFIG_REGION_SIZE);
    if ((rc == 0) != set.table.loaded)
        abort();
    check_records(set.table);
    if (set.table.records.size() <= MAX_RECORDS_PRINTED)
        get_pb_config(&set.header, &set.table, static_cast<int>(set.table.has_cdr));
    return 0;
}
