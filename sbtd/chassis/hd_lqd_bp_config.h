// The backplane configuration file of the high-speed (621), 8X (584) and
// 36-port (670, 674) cross-connect chassis: the connection tuning that the
// manufacturer measured for one chassis, kept in the chassis loader's flash
// from sector 14.  Reading it, checking its header against the chassis,
// the two configuration sets the tuning looks connections up in, and
// printing it.
//
// The file has two formats, told apart by its first byte:
// - 'v' or 'V', the record format: a header of 27 letters and digits
//   (version, board id, date, chassis serial), then records of 30
//   hexadecimal digits (high-speed: cross-point levels and the source CDR's
//   registers 0-3) or 14 (8X and 36-port: the levels only);
// - anything else, the digit format: rows of 8 decimal digits naming a
//   connection and its configuration type.
// Bytes that are not digits of the format are skipped, an incomplete last
// group is dropped, and the first 0xFF byte (erased flash) ends the file.
//
// Threads: poller thread only (plug-in, poll and the write-queue job of
// the bp-config debug command).
#pragma once

#include "sbtd/chassis/ch_info.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct element;

// ---- the flash region -----------------------------------------------------------------

constexpr uint32_t BP_CONFIG_SECTOR = 14;
constexpr uint32_t BP_CONFIG_REGION_SIZE = 131072;  // sectors 14 and 15
constexpr uint8_t BP_CONFIG_END = 0xFF;             // erased flash

// Characters of a group of each format.
constexpr uint32_t BP_ROW_DIGITS = 8;
constexpr uint32_t BP_RECORD_DIGITS_CDR = 30;
constexpr uint32_t BP_RECORD_DIGITS = 14;
constexpr uint32_t BP_HEADER_CHARS = 27;

// ---- what a set keeps ---------------------------------------------------------------------

// The record format's header, as NUL-ended texts and two numbers.
struct bp_meta_info {
    char version[5];      // "V" and three digits
    char idc[4];          // board id of the chassis the file was made for
    char month[3];
    char day[3];
    char year[5];
    char serial_num[13];  // serial of that chassis; twelve 'F' or 'f' fit any
    int32_t ver;          // 1 the digit format, else the version's digits; 0 none read
    int32_t idc_num;      // the idc text as a number, 0 unless three decimal digits
};

// A row of the digit format.
struct individual_config_ver1 {
    uint32_t in_slot;
    uint32_t in_port;
    uint32_t out_slot;
    uint32_t out_port;
    uint32_t config_type;
};

// A record of the record format: bytes of the cross-point output level
// (page 4), the input (page 6) and, in 30-digit records only, of the source
// CDR's registers 0-3 (0 in 14-digit records).
struct individual_config {
    uint32_t in_slot;
    uint32_t in_port;
    uint32_t out_slot;
    uint32_t out_port;
    uint32_t xp_reg_400_msb;
    uint32_t xp_reg_400_lsb;
    uint32_t xp_reg_600_msb;
    uint32_t xp_reg_600_lsb;
    uint32_t cdr_reg_0_msb;
    uint32_t cdr_reg_0_lsb;
    uint32_t cdr_reg_1_msb;
    uint32_t cdr_reg_1_lsb;
    uint32_t cdr_reg_2_msb;
    uint32_t cdr_reg_2_lsb;
    uint32_t cdr_reg_3_msb;
    uint32_t cdr_reg_3_lsb;
};

// The record list of a set.  record_len and has_cdr are the family's; the
// list exists (loaded) only after a record-format file passed its checks.
struct bp_config_table {
    uint32_t record_len;  // BP_RECORD_DIGITS_CDR or BP_RECORD_DIGITS
    uint32_t has_cdr;     // 1: the records carry CDR registers
    bool loaded;
    std::vector<individual_config> records;  // file order
};

// One family's configuration.  The tuning chooses by header.ver: 1 the
// digit rows, anything else the record table.  A list that does not exist
// (rows_loaded or table.loaded false) is "missing" to the tuning.
struct bp_config_set {
    bp_meta_info header;
    bool rows_loaded;
    std::vector<individual_config_ver1> rows;  // file order
    bp_config_table table;
};

// The high-speed family's set (30-digit records) and the one the 8X and
// 36-port families share (14-digit records).  Empty until a read.
extern bp_config_set hd_lqd_hs_bp_config;
extern bp_config_set hd_lqd_8x_bp_config;

// ---- reading ------------------------------------------------------------------------------

// Reads the file from the flash of the chassis's loader session into the
// high-speed set (read_bp_config) or the shared 8X and 36-port set
// (read_bp_config_8x), whole, in one call; the read ends at the file's
// first 0xFF byte.  Without a loader session nothing happens; a failed
// flash read (a flash that stays busy about a second fails it) logs "read
// failed!" (the 8X read prints it on standard output) and leaves the set
// as it was; otherwise the file replaces the set's header and lists.
// Always 0.
int read_bp_config(element *chassis);
int read_bp_config_8x(element *chassis);

// The poller's form of the read: bp_config_ask asks a read of the file
// into `set` (one of the two above) from the chassis's loader, starting
// again a read under way; each bp_config_poll of the chassis then reads on
// for about half a second at most, the place reached kept, and the file
// replaces the set once it is read whole.  Nothing is read while a loader
// command goes on.  A read that fails ("read failed!" as above) is said
// once as a lasting condition, started again every ten seconds, the set
// kept meanwhile, and its end said once.
void bp_config_ask(element *chassis, bp_config_set *set);
void bp_config_poll(element *chassis);
// Whether a read into `set` is under way; the first asking of each read
// says that the tuning uses the set as it stands.  The tuning passes the
// connection it tunes (pp): once the file is read, the connections so
// kept (the last of each destination lane, in order) are tuned again.
bool bp_config_reading(const bp_config_set *set, const port_pair *pp = nullptr);

// Drops the set's lists and clears its header (chassis plug-out), and the
// read asked into it.
void bp_config_set_free(bp_config_set *set);

// Clears a header: every text empty, ver and idc_num 0.
void reset_meta_info(bp_meta_info *header);

// Parses a record-format file of `size` bytes: the header into *header,
// then, when the header fits the chassis (serial and board id), the records
// of table->record_len digits into table->records, which it marks loaded.
// A refusal is printed on standard output.  0, or -1 (refused, or no
// memory for the list: table->loaded stays false).
int build_config_table(element *chassis, bp_meta_info *header, bp_config_table *table, const uint8_t *data,
                       uint32_t size);

// Whether the header's serial fits the chassis's (ChassisOps getSerialNum):
// 0, or -1 with the mismatch printed on standard output.
int bp_config_check_serial(element *chassis, const bp_meta_info *header);

// ---- the parsers, free of the chassis ---------------------------------------------------------

// The bytes of the file in a region: up to its first 0xFF byte.
std::span<const uint8_t> bp_config_file(const uint8_t *data, uint32_t size);
// Replaces *rows with the digit-format rows of a file, each logged at debug
// level.  0, or -1 with an empty list when memory is short.
int bp_config_parse_rows(std::span<const uint8_t> file, std::vector<individual_config_ver1> *rows);
// Fills the cleared header from the first 27 letters and digits of a file
// (logged at debug level when all 27 came): the offset of the byte after
// them, or the file's size when fewer came.
size_t bp_config_parse_header(std::span<const uint8_t> file, bp_meta_info *header);
// Replaces *records with the records of `record_len` hexadecimal digits
// among the bytes, each logged at debug level (with its CDR registers when
// has_cdr).  0, or -1 with an empty list when memory is short.
int bp_config_parse_records(std::span<const uint8_t> bytes, uint32_t record_len, uint32_t has_cdr,
                            std::vector<individual_config> *records);

// ---- printing -----------------------------------------------------------------------------------

// Prints the record-format configuration on standard output (the chassis's
// get_bp_config), with the CDR columns when with_cdr; "BP Configuration
// File doesn't exist" when no record-format file was loaded.
void get_pb_config(const bp_meta_info *header, const bp_config_table *table, int with_cdr);

// ---- lookups by the tuning ------------------------------------------------------------------------

// The first row or record, in file order, of the connection in_slot.in_port
// -> out_slot.out_port; none when there is none.  They serve the tuning's
// fixed tables too.
const individual_config_ver1 *bp_config_find_row(std::span<const individual_config_ver1> rows, uint32_t in_slot,
                                                 uint32_t in_port, uint32_t out_slot, uint32_t out_port);
const individual_config *bp_config_find_record(std::span<const individual_config> records, uint32_t in_slot,
                                               uint32_t in_port, uint32_t out_slot, uint32_t out_port);
