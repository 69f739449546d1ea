// The SFP part database of the SFP programmer: the text file that describes
// each orderable pluggable (the bytes of its 128-byte A0h ID area, the EEPROM
// method that unlocks, writes and locks it, optional extra steps, its menu
// letter) and the manufacturer codes; its scanner and parser; the records
// built from it; and the EEPROM methods and extras the parts name.
#pragma once

#include "rigsh/eep.h"
#include "rigsh/menu.h"

#include <cstddef>
#include <cstdint>

constexpr int SFP_IMAGE_SIZE = 128;  // the A0h ID area, bytes 0-127
constexpr int SFP_IMAGE_LAST = SFP_IMAGE_SIZE - 1;

// ---- the programmer's port records, which the extras work on ----------------------------

// A port of the programmer: slot 1-4 and port 1-36, shown "<slot.port>".
struct sfp_port {
    int slot;
    int port;
    char text[12];
};

constexpr int SFP_PORT_GOOD = 0;
constexpr int SFP_PORT_WRITE_FAILED = 1;
constexpr int SFP_PORT_READ_FAILED = 2;

// One port of a programming cycle.
struct sfp_port_record {
    sfp_port_record *next;
    sfp_port_record *prev;
    sfp_port port;
    uint8_t image[SFP_IMAGE_SIZE];  // the ID area to write
    uint8_t trim;                   // the "dpot" extras' byte
    int status;                     // SFP_PORT_*
    const char *failure;            // static text, null while good
};

// Extras: prepare runs per port before the check codes are computed; write
// runs per port after the image is written and before locking, through the
// port's access function and context.  Both answer 0, or non-zero on a
// failure (write then marks the record and the lock step is skipped).
typedef int (*sfp_extras_prepare)(sfp_port_record *rec);
typedef int (*sfp_extras_write)(sfp_port_record *rec, const eep_driver *eep, eep_access_fn access, void *ctx);

// ---- the database -----------------------------------------------------------------------

constexpr int SFP_LAYOUT_ANY = 0;
constexpr int SFP_LAYOUT_INF = 1;  // the inf_ keywords' layout
constexpr int SFP_LAYOUT_KVO = 2;  // the kvo_id keyword's layout

// One part section.
struct sfp_part {
    char *name;          // the section name
    char key;            // A-Z, the part's letter in the part menu; 0 while unset
    char *display_name;  // the name keyword's text; null when none
    int layout;          // SFP_LAYOUT_*; ANY until the first layout-specific keyword
    uint8_t image[SFP_IMAGE_SIZE];
    const eep_driver *method;  // one of sfp_eep_dallas, _philips, _sts; never null once loaded
    sfp_extras_prepare extras_prepare;  // null: none
    sfp_extras_write extras_write;      // null: none
};

// One line of a [MANUFACTURERS] section, a menu row so that the array serves
// as a menu: key the code letter, label the name, data the two-letter code
// (both owned by the database); action and format null.
typedef menu_row sfp_manufacturer;
inline const char *sfp_manufacturer_code(const sfp_manufacturer *m)
{
    return static_cast<const char *>(m->data);
}

// A loaded file.  Both arrays grow by SFP_DB_GROWTH entries at a time.
struct sfp_db {
    sfp_part *parts;
    int32_t part_count;
    int32_t part_room;
    sfp_manufacturer *manufacturers;
    int32_t manufacturer_count;
    int32_t manufacturer_room;
    char *file_name;  // copy of the path given to the parser
};
constexpr int32_t SFP_DB_GROWTH = 10;

// The installed database; null while nothing is loaded.  A load replaces it
// only when the new file parsed and holds a part; rigsh never frees the last.
extern sfp_db *sfp_database;
// Called after a load installed a new database: the programmer resets its
// defaults there.  Null: nothing to reset.
extern void (*sfp_db_reset_hook)(void);

// The database file: "/usr/lib/sbtnix/sfp.txt", in simulation "sfp.txt" in
// the working directory.
const char *sfp_db_default_name(void);

struct sfp_db_file;
// Opens name, or name + ".gz" when name is not readable, for the scanner:
// the file (sfp_db_file_close closes it), or null after printing
// "error opening <name>: <reason>".
sfp_db_file *open_sfp_db(const char *name);

// Parses the file name (or name + ".gz" when name is not readable) and
// installs it.  0 when it parsed, also when it held no part and was ignored;
// -1 on any error, the installed database kept.  Messages on stdout, parse
// errors on stderr.
int parse_sfp_db(const char *name);

// The reader a parse draws its text from: bytes into buffer, 0 at the end,
// -1 on a read fault.
struct sfp_db_reader {
    int (*read)(void *src, char *buffer, int room);
    void *src;
};
// parse_sfp_db after the file is open: the same parse of reader's text, with
// name as the database's file name.
int parse_sfp_db_reader(const char *name, const sfp_db_reader *reader);

// Frees a database and everything it owns; null does nothing.
void sfp_db_free(sfp_db *db);

// The part of the installed database whose section name is name (exact
// case); null when there is none.
sfp_part *find_sfp_part(const char *name);

// ---- the keywords -----------------------------------------------------------------------

struct sfp_parser;
struct sfp_keyword;
// Reads the rest of a keyword's line into the current part: 0, or -1 after a
// parse error.
typedef int (*sfp_value_handler)(sfp_parser *p, const sfp_keyword *row);

struct sfp_keyword {
    const char *name;
    sfp_value_handler handler;
    int length;  // bytes of a byte field, characters of a string field
    int offset;  // in the ID area
    int layout;  // SFP_LAYOUT_*
};
constexpr int SFP_KEYWORD_COUNT = 38;
extern const sfp_keyword sfp_keywords[SFP_KEYWORD_COUNT];

// The row whose name equals text, ignoring case; null when none.
const sfp_keyword *find_sfp_keyword(const char *text);
// True when text names a keyword, ignoring case.
bool is_keyword(const char *text);

// ---- EEPROM methods and extras of the parts ----------------------------------------------

// "dallas", "philips" and "sts": page size, device 0x52, the lock routine in
// the open slot and the unlock routine in the close slot, the generic write,
// wait and read.
extern const eep_driver sfp_eep_dallas;
extern const eep_driver sfp_eep_philips;
extern const eep_driver sfp_eep_sts;

// The lock and unlock sequences, through access with ctx (the port's): 0, or
// -1 after printing which phase failed.
int dallas_unlock(const eep_driver *eep, eep_access_fn access, void *ctx);
int dallas_lock(const eep_driver *eep, eep_access_fn access, void *ctx);
int sts_unlock(const eep_driver *eep, eep_access_fn access, void *ctx);
int sts_lock(const eep_driver *eep, eep_access_fn access, void *ctx);

// "dpot": the trim byte := 0; writes it to register 0xF9 (on a failure the
// record is marked "write f9 failed", -1).
int dpot_prepare(sfp_port_record *rec);
int dpot_write(sfp_port_record *rec, const eep_driver *eep, eep_access_fn access, void *ctx);
// "regs": one byte 0 without offset to device 0x20: 0 when acknowledged, else -1.
int regs_write(sfp_port_record *rec, const eep_driver *eep, eep_access_fn access, void *ctx);

// The bytes the lock sequences write.  The parts' own values are not known
// to this program: they come from the environment value
// RIGSH_SFP_LOCK_CODES, eight hex bytes in the order of the fields (either
// 16 digits or 8 pairs with one separator between pairs), with a marked
// placeholder as the default.  They are never printed or logged.
struct sfp_lock_codes {
    uint8_t dallas_unlock_password[2];
    uint8_t dallas_unlock_command;
    uint8_t dallas_lock_command;
    uint8_t dallas_lock_password[2];
    uint8_t sts_unlock;
    uint8_t sts_lock;
};
constexpr const char *SFP_LOCK_CODES_ENV = "RIGSH_SFP_LOCK_CODES";
// What the lock routines write; the default until sfp_lock_codes_load.
extern sfp_lock_codes sfp_lock_settings;
// Reads text as eight hex bytes into *codes: 0, or -1 with *codes unchanged.
int sfp_lock_codes_parse(const char *text, sfp_lock_codes *codes);
// Sets sfp_lock_settings from the environment value, or to the default
// when it is not set: 0, or -1 when the value is malformed (then the
// settings are the default).
int sfp_lock_codes_load(void);
