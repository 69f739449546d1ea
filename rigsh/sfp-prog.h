// The SFP programmer ("sfp-prog-1394") and the SFP dumps: ports and ranges
// of the four carrier cards, serial numbers, date codes, the answers of its
// prompts, the 128-byte ID image each port is programmed with (revision,
// serial, date code, manufacturer, CRC and check codes), the programming
// cycle over the cross-connect chassis, its report, and the ID-area dump
// with its field decoding.
#pragma once

#include "rigsh/menu.h"
#include "rigsh/sfp-db.h"
#include "rigsh/zbt.h"

#include <cstdint>

constexpr int SFP_SLOTS = 4;   // carrier cards of a 144-port cross-connect chassis
constexpr int SFP_PORTS = 36;  // cages per card

// The maker's IEEE OUI as the serial numbers carry it.
constexpr const char SFP_MAKER_OUI[] = "00B0C5";

// ---- ports ------------------------------------------------------------------------------

// Sets slot and port and the text "<slot.port>".
void sfp_port_set(sfp_port *p, int slot, int port);
// The next port: port + 1, past the last port the next slot's first.  0, or
// -1 past the last slot (p unchanged).
int sfp_port_next(sfp_port *p);
// By slot, then port: <0, 0, >0.
int sfp_port_cmp(const sfp_port *a, const sfp_port *b);
// Ports from start to end, both included; 0 when start lies after end.
int sfp_port_count(const sfp_port *start, const sfp_port *end);

// ---- serial numbers and date codes ---------------------------------------------------------

constexpr uint32_t SFP_SERIAL_COUNTER_MASK = 0xFFF;  // 3 hex digits; wraps to 000

struct sfp_serial {
    char text[17];  // week, year digit, OUI, "%03X" counter, 4 blanks
    char week[3];
    char year;
    char oui[7];
    uint32_t counter;
};

// Writes s->text from the parts.
void format_sfp_serial(sfp_serial *s);
// The serial steps counter steps on (the counter wraps from FFF to 000).
void sfp_serial_advance(sfp_serial *s, int steps);
// The programmer's first starting serial: week 11, year 4, the maker's OUI,
// counter 00A.
void sfp_serial_initial(sfp_serial *s);

// A date code: "WWYYYY" for layout-1 parts, "yymmdd" and two blanks
// (bytes 6-7 of the SFF-8472 date code) otherwise; text empty: not set.
struct sfp_date_code {
    char text[9];
    char year[5];  // 4 digits (WWYYYY) or 2 (yymmdd)
    char month[3];
    char day[3];
    char week[3];
};

// ---- prompt answers -------------------------------------------------------------------------
// Each reads one answer line: MENU_DONE with the value stored, or
// MENU_AGAIN after printing what was wrong (the prompt asks again).

int sfp_answer_slot(const char *line, int *slot);
int sfp_answer_port(const char *line, int *port);
int sfp_answer_serial(const char *line, sfp_serial *serial);
int sfp_answer_revision(const char *line, char revision[5]);
// layout SFP_LAYOUT_INF reads WWYYYY, any other yymmdd.
int sfp_answer_date_code(const char *line, int layout, sfp_date_code *date);

// The prompts: each asks until its answer is good.  MENU_DONE with the
// value, or MENU_LEAVE when the operator quits or the input ends.
int sfp_ask_port(sfp_port *port);  // slot, then port
int sfp_ask_serial(sfp_serial *serial);

// ---- the programmer's state and its images --------------------------------------------------

struct sfp_prog_state {
    menu_state menu;  // flag: -1 after a reset, 0 once a programming pass completed
    sfp_port start;
    sfp_port end;
    sfp_serial start_serial;
    sfp_serial end_serial;
    char revision[5];
    sfp_date_code date;
    const char *manufacturer_code;  // the database's texts; null until set
    const char *manufacturer_name;
    const sfp_part *part;
    sfp_port_record *records;  // in port order
    int record_count;
    sfp_port_record **shuffled;  // the records, for the random check
    int decode;                  // "_": decode dumps
    int skip_check;              // "=": no random serial check
    hw_system *model;            // re-detected before every menu action; null: none
    sfp_port_record *current;    // the selected port's record, device and transfers
    hw_record *device;
    eep_access_fn access;
    void *access_ctx;
};

// The programmer's state: it keeps its settings between runs.
extern sfp_prog_state sfp_prog;

// The defaults: range 1.1-4.36, the initial serial, revision "000 ", no
// date code, manufacturer or part, no records.
void sfp_prog_state_init(sfp_prog_state *st);
// Frees the records and clears the last-cycle state (flag -1, no action).
void sfp_prog_state_reset(sfp_prog_state *st);

// The serial of the range's last port: the starting serial advanced by the
// port count minus one, or the starting serial when the range is empty.
void sfp_ending_serial(const sfp_prog_state *st, sfp_serial *out);

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final inversion).
uint16_t sfp_crc16(const uint8_t *bytes, int n);
// The 8-bit sum of n bytes.
uint8_t sfp_sum(const uint8_t *bytes, int n);

constexpr int SFP_CC_BASE = 63;  // sum of bytes 0-62
constexpr int SFP_CC_EXT = 95;   // sum of bytes 64-94

// A record's image: the part's, with the revision, the serial, the date code
// (and the manufacturer code, or the layout-1 BCD date and CRC), the part's
// extras prepared, and the two check codes.
void sfp_build_image(const sfp_prog_state *st, const sfp_serial *serial, sfp_port_record *rec);
// One record per port of the range, each with its running serial; the last
// serial becomes the ending serial.  0, or -1 when out of memory (nothing
// built).  Needs a part.
int sfp_build_records(sfp_prog_state *st);
// How many SFPs the random check asks for: a tenth, at least one.
int sfp_check_count(int records);
// Shuffles the record array: each index swapped with rand() % (count - 1).
void sfp_shuffle(sfp_port_record **records, int count);

// Puts port's card on the hub and finds the port in model: 0 with the
// port's device and the access function and context of its SFP transfers,
// or -1 (after a message when the hub failed).
int sfp_select_port(hw_system *model, const sfp_port *port, hw_record **device, eep_access_fn *access, void **ctx);
// Selects rec's port in the state's model: 0 with it current, or -1.
int select_sfp_port(sfp_prog_state *st, sfp_port_record *rec);
// Whether the selected port holds an SFP.
int sfp_current_present(const sfp_prog_state *st);

// The programming and verifying passes of a cycle over the built records:
// with program, every good record is unlocked, written, given its extras
// and locked (a failure marks it WRITE_FAILED), and the last-cycle flag
// becomes 0; then every good record is read back and compared (a failure
// marks it READ_FAILED).
void sfp_program_and_verify(sfp_prog_state *st, int program);
// A whole cycle ("G" with program, "O" without): the range check, the
// lock codes (program only), the records, the presence and random serial
// checks, the passes, the removal of bad SFPs, the report.  MENU_DONE,
// MENU_FAILED, or MENU_LEAVE when the operator ended the input while bad
// SFPs were to be removed.
int sfp_program_cycle(sfp_prog_state *st, int program);
// "V": reads one port's serial and compares it with a typed one.
int sfp_serial_check(sfp_prog_state *st);

// The programming report; print_programming_report waits for enter after it.
void sfp_print_report(const sfp_prog_state *st);
void print_programming_report(const sfp_prog_state *st);

// The database reset hook: the first manufacturer (or none), the first
// part, no date code.
void sfp_prog_defaults(void);

// ---- dumps ---------------------------------------------------------------------------------

// A hex dump titled "hex data" and, with decode, one row per field with the
// check codes computed against the stored ones.
void print_sfp_eeprom(const uint8_t image[SFP_IMAGE_SIZE], int decode);

// simple-sfp-dump [devid]: the ID area of the SFP at devid (0x52) on the
// current I2C target, decoded.  0.
int simple_dump_sfp(int argc, char **argv);
// Reads the ID area of port's SFP in model with the dumps' generic record:
// 0 (a failed read is reported and leaves image as it was), or -1 when the
// port cannot be selected.
int sfp_read_port(hw_system *model, const sfp_port *port, uint8_t image[SFP_IMAGE_SIZE]);
// sfp-dump [slot.port]: the ID area of one port's SFP, decoded.  0.
int dump_sfp(int argc, char **argv);
// sfp-prog-1394: the programming dialogue.  0.
int program_sfps(int argc, char **argv);
