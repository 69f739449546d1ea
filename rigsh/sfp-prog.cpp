// The SFP programmer's work: ports and ranges, serial numbers, date codes
// and the other prompt answers, the per-port ID images with their CRC and
// check codes, the programming cycle on the cross-connect chassis, the
// report, and the ID-area dumps.  The dialogue is in sfp-prog-menu.cpp.
#include "rigsh/sfp-prog.h"

#include "rigsh/i2c.h"
#include "rigsh/qcx-chassis.h"
#include "rigsh/rigsh.h"

#include "libhearth/hearth.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ID-area fields the programmer fills in.
constexpr int SFP_REVISION_AT = 56;  // 4 characters
constexpr int SFP_REVISION_LEN = 4;
constexpr int SFP_SERIAL_AT = 68;  // 16 characters
constexpr int SFP_SERIAL_LEN = 16;
constexpr int SFP_DATE_AT = 84;  // 8 characters
constexpr int SFP_DATE_LEN = 8;
constexpr int SFP_MFG_CODE_AT = 96;  // 2 characters
// Bytes 98 to 100 lie inside the range of the CRC below, so the date has to be in place before the
// CRC is computed.
constexpr int SFP_INF_DATE_AT = 98;  // 3 BCD bytes (layout 1)
// The CRC covers bytes 96 to 125, 30 in all, and ends right before its own two bytes.
constexpr int SFP_INF_CRC_FROM = 96;
constexpr int SFP_INF_CRC_AT = 126;  // high byte first

constexpr int SFP_SERIAL_ANSWER_LEN = 12;
constexpr int SFP_DATE_ANSWER_LEN = 6;
constexpr int SFP_WEEK_MAX = 52;
constexpr int SFP_YEAR_MIN = 2000;
constexpr uint32_t SFP_INITIAL_COUNTER = 0x00A;
// The reflected form suits the loop in sfp_crc16, which shifts right and handles the lowest bit
// first.
constexpr uint16_t CRC16_POLY = 0xA001;  // 0x8005 reflected
constexpr uint16_t CRC16_INIT = 0xFFFF;

constexpr uint32_t SFP_DUMP_DEV = 0x52;
// The highest address that seven bits can hold.
constexpr uint32_t SFP_DEVID_MAX = 0x7F;

// A field check: MENU_DONE with *value, or MENU_AGAIN after the message.
// min or max -1: no such bound.
int sfp_field(const char *name, const char *text, int digits, int min, int max, int *value)
{
    if (!str_is_digit(text, digits)) {
        printf("ERROR: %s must be %d digits!\n", name, digits);
        return MENU_AGAIN;
    }
    // The field is part of a longer line, such as 2024 in 012024, so atoi needs a copy that ends
    // after it. Eight bytes hold the two and four digits used here plus the null.
    char copy[8] = {};
    memcpy(copy, text, static_cast<size_t>(digits));
    *value = atoi(copy);
    if ((min < 0 || *value >= min) && (max < 0 || *value <= max))
        return MENU_DONE;
    printf("ERROR: %s out of range, I want", name);
    if (max < 0)
        printf(" greater then %d!\n", min);
    else if (min < 0)
        printf(" less then %d!\n", max);
    else
        printf(" between %d and %d\n", min, max);
    return MENU_AGAIN;
}

// Copies exactly n characters without stopping at a null and then adds one, so text must have n
// readable bytes and out must have room for n + 1.
void sfp_copy_field(char *out, const char *text, int n)
{
    memcpy(out, text, static_cast<size_t>(n));
    out[n] = '\0';
}

// Packs two digit characters into one byte, the first in the high half: "24" gives 0x24. The masks
// make two null characters, as in an unset date, come out as 0x00.
uint8_t sfp_bcd(const char *pair)
{
    return static_cast<uint8_t>(((pair[0] - '0') & 0x0F) << 4 | ((pair[1] - '0') & 0x0F));
}

}  // namespace

// ---- ports -----------------------------------------------------------------------------------

void sfp_port_set(sfp_port *p, int slot, int port)
{
    p->slot = slot;
    p->port = port;
    snprintf(p->text, sizeof p->text, "<%d.%d>", slot, port);
}

// Steps the port first and then the slot, so <1.36> is followed by <2.1>. At the last port of the
// last slot it answers -1 and leaves p as it is.
int sfp_port_next(sfp_port *p)
{
    if (p->port < SFP_PORTS) {
        sfp_port_set(p, p->slot, p->port + 1);
        return 0;
    }
    if (p->slot >= SFP_SLOTS)
        return -1;
    sfp_port_set(p, p->slot + 1, 1);
    return 0;
}

// The slot decides and the port only breaks a tie, so <1.36> sorts before <2.1>. The result is
// negative, zero or positive.
int sfp_port_cmp(const sfp_port *a, const sfp_port *b)
{
    return a->slot != b->slot ? a->slot - b->slot : a->port - b->port;
}

int sfp_port_count(const sfp_port *start, const sfp_port *end)
{
    // A reversed range counts as empty, not as negative, so callers can use the count as a size.
    if (sfp_port_cmp(start, end) > 0)
        return 0;
    // Both ends are included. From <1.35> to <2.2> this gives 1 * 36 + 2 - 35 + 1 = 4 ports.
    return (end->slot - start->slot) * SFP_PORTS + end->port - start->port + 1;
}

// ---- serial numbers --------------------------------------------------------------------------

void format_sfp_serial(sfp_serial *s)
{
    char text[40];
    // Twelve characters of content and four blanks fill the 16-character ID field. The precisions
    // keep week and OUI at their widths, and the counter prints as upper-case hex: 10 becomes 00A.
    snprintf(text, sizeof text, "%.2s%c%.6s%03X    ", s->week, s->year, s->oui, s->counter);
    sfp_copy_field(s->text, text, SFP_SERIAL_LEN);
}

void sfp_serial_advance(sfp_serial *s, int steps)
{
    // The mask makes the counter wrap instead of growing past its digits; week and year are not
    // advanced. The text is derived from the other members, so it has to be rebuilt after such a
    // change.
    s->counter = (s->counter + static_cast<uint32_t>(steps)) & SFP_SERIAL_COUNTER_MASK;
    format_sfp_serial(s);
}

void sfp_serial_initial(sfp_serial *s)
{
    *s = {};
    sfp_copy_field(s->week, "11", 2);
    s->year = '4';
    sfp_copy_field(s->oui, SFP_MAKER_OUI, 6);
    s->counter = SFP_INITIAL_COUNTER;
    format_sfp_serial(s);
}

// ---- prompt answers ---------------------------------------------------------------------------

int sfp_answer_slot(const char *line, int *slot)
{
    // Stays 0, which is out of range, when the line starts with neither a letter nor a digit, as
    // an empty line does.
    int value = 0;
    // Only the first letter counts, in either case: b gives 66 - 65 + 1 = 2.
    if (isalpha(static_cast<unsigned char>(line[0])))
        value = toupper(static_cast<unsigned char>(line[0])) - 'A' + 1;
    else if (isdigit(static_cast<unsigned char>(line[0])))
        value = static_cast<int>(strtol(line, nullptr, 0));
    if (value < 1 || value > SFP_SLOTS) {
        printf("ERROR: Bad slot. I'll accept 1-%d or A-%c\n", SFP_SLOTS, 'A' + SFP_SLOTS - 1);
        return MENU_AGAIN;
    }
    *slot = value;
    return MENU_DONE;
}

int sfp_answer_port(const char *line, int *port)
{
    // Base 0 also accepts hex and octal, so 0x10 means port 16 and 010 means port 8. A line
    // without a number gives 0 and is refused by the range check.
    long value = strtol(line, nullptr, 0);
    if (value < 1 || value > SFP_PORTS) {
        printf("ERROR: Bad port. I'll accept 1-%d\n", SFP_PORTS);
        return MENU_AGAIN;
    }
    *port = static_cast<int>(value);
    return MENU_DONE;
}

int sfp_answer_serial(const char *line, sfp_serial *serial)
{
    // Once the length is right, the fixed offsets used below lie inside the line: week at 0, year
    // at 2, OUI at 3 and counter at 9.
    int length = static_cast<int>(strlen(line));
    if (length != SFP_SERIAL_ANSWER_LEN) {
        printf("ERROR: serial number should be %d characters long (%d)!\n", SFP_SERIAL_ANSWER_LEN, length);
        return MENU_AGAIN;
    }
    char text[SFP_SERIAL_ANSWER_LEN + 1];
    // The tests below and the stored fields use this upper-case copy. The loop includes i ==
    // length, so the null is copied too.
    for (int i = 0; i <= length; i++)
        text[i] = static_cast<char>(toupper(static_cast<unsigned char>(line[i])));
    if (!str_is_xdigit(text + 9, 3)) {
        printf("ERROR: Bad serial number (non-hex digits at end).\n");
        return MENU_AGAIN;
    }
    char week[3];
    sfp_copy_field(week, text, 2);
    if (atoi(week) > SFP_WEEK_MAX) {
        printf("ERROR: Bad serial number (week>52).\n");
        return MENU_AGAIN;
    }
    if (memcmp(text + 3, SFP_MAKER_OUI, 6) != 0) {
        printf("ERROR: Bad serial number (OUI incorrect).\n");
        return MENU_AGAIN;
    }
    *serial = {};
    sfp_copy_field(serial->week, text, 2);
    serial->year = text[2];
    sfp_copy_field(serial->oui, text + 3, 6);
    serial->counter = static_cast<uint32_t>(strtoul(text + 9, nullptr, 16));
    // Rebuilds the text with its padding blanks, so that callers can compare it directly with the
    // 16 serial bytes of an image.
    format_sfp_serial(serial);
    return MENU_DONE;
}

int sfp_answer_revision(const char *line, char revision[5])
{
    size_t length = strlen(line);
    if (length > SFP_REVISION_LEN) {
        printf("ERROR: revision can only be four characters long!");
        return MENU_AGAIN;
    }
    // The ID field has a fixed width, so a short answer is filled with blanks on the right: "R1"
    // becomes "R1  ". The length test above makes sure that nothing is cut.
    snprintf(revision, SFP_REVISION_LEN + 1, "%-4s", line);
    return MENU_DONE;
}

int sfp_answer_date_code(const char *line, int layout, sfp_date_code *date)
{
    if (strlen(line) != SFP_DATE_ANSWER_LEN) {
        printf("ERROR: date code must be %d characters long!\n", SFP_DATE_ANSWER_LEN);
        return MENU_AGAIN;
    }
    int value;
    // Filled separately, so that *date keeps its former value when one of the fields is refused.
    sfp_date_code d = {};
    if (layout == SFP_LAYOUT_INF) {
        // In 052024 the year is taken from offset 2 and the week from offset 0. The first field
        // that fails prints its message and ends the test, so the user sees one error at a time.
        if (sfp_field("year", line + 2, 4, SFP_YEAR_MIN, -1, &value) ||
            sfp_field("week", line, 2, 1, SFP_WEEK_MAX, &value))
            return MENU_AGAIN;
        // No padding here, unlike the other layout: sfp_build_image packs these six digits in
        // pairs into three bytes.
        sfp_copy_field(d.text, line, SFP_DATE_ANSWER_LEN);
        sfp_copy_field(d.week, line, 2);
        sfp_copy_field(d.year, line + 2, 4);
    } else {
        if (sfp_field("year", line, 2, 0, -1, &value) || sfp_field("month", line + 2, 2, 1, 12, &value) ||
            sfp_field("day of month", line + 4, 2, 1, 31, &value))
            return MENU_AGAIN;
        // Two blanks bring the six digits to the eight bytes that sfp_build_image copies whole.
        snprintf(d.text, sizeof d.text, "%s  ", line);
        sfp_copy_field(d.year, line, 2);
        sfp_copy_field(d.month, line + 2, 2);
        sfp_copy_field(d.day, line + 4, 2);
    }
    *date = d;
    return MENU_DONE;
}

// ---- state and images ---------------------------------------------------------------------------

void sfp_prog_state_init(sfp_prog_state *st)
{
    *st = {};
    // Any value but 0 makes the report say that the last attempt was not successful;
    // sfp_program_and_verify sets 0 after a programming pass.
    st->menu.flag = -1;
    sfp_port_set(&st->start, 1, 1);
    // The default range runs from the first port to the last one of the chassis.
    sfp_port_set(&st->end, SFP_SLOTS, SFP_PORTS);
    sfp_serial_initial(&st->start_serial);
    // Equal only for now: sfp_ending_serial and sfp_build_records work out the real end from the
    // port range.
    st->end_serial = st->start_serial;
    snprintf(st->revision, sizeof st->revision, "000 ");
}

void sfp_prog_state_reset(sfp_prog_state *st)
{
    // shuffled holds pointers into records, so the two arrays have to go together. The state must
    // have been initialised before, but a second reset does no harm because both pointers are then
    // null.
    free(st->records);
    free(st->shuffled);
    st->records = nullptr;
    st->shuffled = nullptr;
    st->record_count = 0;
    st->menu.flag = -1;
    st->menu.last_result = 0;
    st->menu.last_label = nullptr;
    // It may point into the records just freed. With null here sfp_current_present answers 0 until
    // a port is selected again.
    st->current = nullptr;
}

void sfp_ending_serial(const sfp_prog_state *st, sfp_serial *out)
{
    *out = st->start_serial;
    // The first port takes the starting serial itself, so n ports need n - 1 steps: four ports
    // from 00A end at 00D. An empty range leaves the starting serial.
    int count = sfp_port_count(&st->start, &st->end);
    if (count > 1)
        sfp_serial_advance(out, count - 1);
}

uint16_t sfp_crc16(const uint8_t *bytes, int n)
{
    uint16_t crc = CRC16_INIT;
    for (int i = 0; i < n; i++) {
        // The byte enters at the low end; whenever a 1 is shifted out, the polynomial is folded
        // in. With n = 0 the result is the initial value.
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++)
            crc = crc & 1 ? static_cast<uint16_t>(crc >> 1 ^ CRC16_POLY) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

void sfp_build_image(const sfp_prog_state *st, const sfp_serial *serial, sfp_port_record *rec)
{
    uint8_t *image = rec->image;
    // The part's own bytes are the base and the fields below overwrite some of them. The order
    // matters from here on: the date goes in before the CRC, and the sums come after everything
    // else, the extras included.
    memcpy(image, st->part->image, SFP_IMAGE_SIZE);
    memcpy(image + SFP_REVISION_AT, st->revision, SFP_REVISION_LEN);
    memcpy(image + SFP_SERIAL_AT, serial->text, SFP_SERIAL_LEN);
    if (st->part->layout != SFP_LAYOUT_INF) {
        // All eight bytes as the text field holds them, set or not.
        memcpy(image + SFP_DATE_AT, st->date.text, SFP_DATE_LEN);
        if (st->manufacturer_code)
            memcpy(image + SFP_MFG_CODE_AT, st->manufacturer_code, 2);
    } else {
        // Two digits go into each byte, so 012024 is stored as 01 20 24. In this layout the
        // state's manufacturer code is not written; bytes 96 and 97 stay as the part defines them.
        for (int i = 0; i < 3; i++)
            image[SFP_INF_DATE_AT + i] = sfp_bcd(st->date.text + 2 * i);
        uint16_t crc = sfp_crc16(image + SFP_INF_CRC_FROM, SFP_INF_CRC_AT - SFP_INF_CRC_FROM);
        image[SFP_INF_CRC_AT] = static_cast<uint8_t>(crc >> 8);
        image[SFP_INF_CRC_AT + 1] = static_cast<uint8_t>(crc);
    }
    if (st->part->extras_prepare)
        st->part->extras_prepare(rec);
    // Byte 63 sums bytes 0 to 62 and byte 95 sums bytes 64 to 94, both modulo 256. The revision
    // thus counts in the first, serial and date code in the second. A later change to those bytes
    // would make the sums wrong.
    image[SFP_CC_BASE] = sfp_sum(image, SFP_CC_BASE);
    image[SFP_CC_EXT] = sfp_sum(image + SFP_CC_BASE + 1, SFP_CC_EXT - SFP_CC_BASE - 1);
    rec->status = SFP_PORT_GOOD;
    rec->failure = nullptr;
}

int sfp_build_records(sfp_prog_state *st)
{
    // Also sets the menu flag back to -1, so a cycle that stops before programming is reported as
    // not successful.
    sfp_prog_state_reset(st);
    int count = sfp_port_count(&st->start, &st->end);
    // An empty range is no error: the state is left without records and the answer is still 0.
    if (count == 0)
        return 0;
    auto *records = static_cast<sfp_port_record *>(calloc(static_cast<size_t>(count), sizeof(sfp_port_record)));
    auto *shuffled = static_cast<sfp_port_record **>(calloc(static_cast<size_t>(count), sizeof(sfp_port_record *)));
    if (!records || !shuffled) {
        // One of the two allocations may have succeeded, and free accepts null for the other.
        free(records);
        free(shuffled);
        return -1;
    }
    // Working copies, so that the user's starting serial and port survive the loop and the next
    // cycle begins from the same values.
    sfp_serial serial = st->start_serial;
    sfp_port port = st->start;
    for (int i = 0; i < count; i++) {
        sfp_port_record *rec = &records[i];
        // The links join elements of one array in port order. No element may be freed by itself;
        // sfp_prog_state_reset releases the whole array.
        rec->prev = i ? &records[i - 1] : nullptr;
        rec->next = i + 1 < count ? &records[i + 1] : nullptr;
        rec->port = port;
        if (i)
            sfp_serial_advance(&serial, 1);
        sfp_build_image(st, &serial, rec);
        shuffled[i] = rec;
        // The answer can be ignored: within the range there is a next port, and only the step
        // after the last record can run off the end of the chassis, where port is no longer used.
        sfp_port_next(&port);
    }
    st->end_serial = serial;
    st->records = records;
    st->shuffled = shuffled;
    st->record_count = count;
    return 0;
}

int sfp_check_count(int records)
{
    // One record in ten, but at least one: 9 and 19 records both give 1, 25 give 2.
    return records / 10 > 1 ? records / 10 : 1;
}

void sfp_shuffle(sfp_port_record **records, int count)
{
    // Fewer than two entries have no order to change, and with a single one the modulus below
    // would be zero.
    if (count < 2)
        return;
    for (int i = 0; i < count; i++) {
        int j = rand() % (count - 1);
        // Only the pointers change places; the records and their links stay in port order, which
        // the other passes rely on.
        sfp_port_record *swap = records[i];
        records[i] = records[j];
        records[j] = swap;
    }
}

namespace {

constexpr int SFP_PROGRESS_EVERY = 10;  // ports between progress lines

void sfp_port_failed(sfp_port_record *rec, int status, const char *failure)
{
    // A status other than good makes the later passes skip this port, so one that could not be
    // written is not read back and its first failure text stays. Only the pointer is kept, so
    // failure must be static text.
    rec->status = status;
    rec->failure = failure;
    RIGSH_WHERE();
    printf("port %s: failed: %s\n", rec->port.text, failure);
}

// Unlock, write, extras, lock: null, or what failed.
const char *sfp_program_port(sfp_prog_state *st, sfp_port_record *rec)
{
    const eep_driver *eep = st->part->method;
    if (select_sfp_port(st, rec))
        return "select failed";
    // In the parts' drivers the close slot holds the unlock routine and the open slot the lock
    // routine, hence close before the write and open at the end.
    if (eep->close(eep, st->access, st->access_ctx))
        return "unlock failed";
    if (eep->write(eep, st->access, st->access_ctx, 0, rec->image, SFP_IMAGE_SIZE))
        return "write failed";
    // Extras that fail have marked the record themselves; the part stays
    // unlocked for a second try.
    if (st->part->extras_write && st->part->extras_write(rec, eep, st->access, st->access_ctx) != 0)
        return nullptr;
    if (eep->open(eep, st->access, st->access_ctx))
        return "lock failed";
    return nullptr;
}

const char *sfp_verify_port(sfp_prog_state *st, sfp_port_record *rec)
{
    const eep_driver *eep = st->part->method;
    uint8_t back[SFP_IMAGE_SIZE];
    if (select_sfp_port(st, rec))
        return "select failed";
    if (eep->read(eep, st->access, st->access_ctx, 0, back, SFP_IMAGE_SIZE))
        return "read failed";
    // The whole ID area is compared, check codes included, so a single differing byte fails the
    // port.
    if (memcmp(back, rec->image, SFP_IMAGE_SIZE) != 0)
        return "compare failed";
    return nullptr;
}

// Every record's port must hold an SFP: MENU_DONE, or MENU_FAILED after
// naming the empty ones.
int sfp_presence_check(sfp_prog_state *st)
{
    // Empty ports are counted instead of ending the loop, so the user sees them together and can
    // fix them in one go. A port that cannot be selected ends it at once.
    int missing = 0;
    for (int i = 0; i < st->record_count; i++) {
        sfp_port_record *rec = &st->records[i];
        if (select_sfp_port(st, rec)) {
            printf("ERROR: port %s cannot be selected!\n", rec->port.text);
            return MENU_FAILED;
        }
        if (!sfp_current_present(st)) {
            printf("ERROR: port %s is not plugged in!\n", rec->port.text);
            missing++;
        }
    }
    if (!missing)
        return MENU_DONE;
    puts("ERROR: I'm sorry, without all of the ports I cannot continue!");
    return MENU_FAILED;
}

// Waits until the selected port holds an SFP again: MENU_DONE, or
// MENU_LEAVE when the input ends.
int sfp_wait_inserted(const sfp_prog_state *st)
{
    // No message when the SFP is already back, as it may have been put in while the serial was
    // typed.
    if (sfp_current_present(st))
        return MENU_DONE;
    puts("Please re-insert SFP.");
    for (;;) {
        if (press_enter_when_finished() < 0)
            return MENU_LEAVE;
        if (sfp_current_present(st))
            return MENU_DONE;
        puts("Funny. Please insert the SFP.");
    }
}

// One SFP of the random check: out, its label read, back in, and the label
// compared with the serial it is to get.
int sfp_check_one(sfp_prog_state *st, sfp_port_record *rec)
{
    if (select_sfp_port(st, rec))
        return MENU_FAILED;
    printf("Please remove the SFP from port %s.\n", rec->port.text);
    if (press_enter_when_finished() < 0)
        return MENU_FAILED;
    // Pressing enter is not enough: the port has to read as empty before the serial is asked for,
    // which ties the typed label to this port.
    while (sfp_current_present(st)) {
        printf("Funny. Please remove the SFP in %s.\n", rec->port.text);
        if (press_enter_when_finished() < 0)
            return MENU_FAILED;
    }
    sfp_serial typed;
    // Evaluated left to right, so the user is asked to put the SFP back only after entering a
    // valid serial. Leaving that prompt fails the check.
    if (sfp_ask_serial(&typed) != MENU_DONE || sfp_wait_inserted(st) != MENU_DONE)
        return MENU_FAILED;
    // The typed label is compared with the image prepared for this port, not with what the SFP
    // holds now, since nothing has been written yet. Both sides contain the padding blanks.
    if (memcmp(typed.text, rec->image + SFP_SERIAL_AT, SFP_SERIAL_LEN) == 0)
        return MENU_DONE;
    puts("\nThe serial number you entered does not match what");
    puts("will be programmed on that SFP.");
    puts("Please check your setup and try again.\n");
    press_enter_when_finished();
    return MENU_FAILED;
}

int sfp_random_check(sfp_prog_state *st)
{
    printf("\nRandom serial number check.\n");
    sfp_shuffle(st->shuffled, st->record_count);
    // The sample is the front of the shuffled order, 4 ports out of 40 for example. One mismatch
    // ends the check, and with it the cycle, before a port is written.
    int checks = sfp_check_count(st->record_count);
    for (int i = 0; i < checks && i < st->record_count; i++)
        if (sfp_check_one(st, st->shuffled[i]) != MENU_DONE)
            return MENU_FAILED;
    printf("\nGood, random serial number check passed!\n");
    return MENU_DONE;
}

// Asks for every bad SFP still plugged in to be pulled: MENU_DONE once
// none is left, MENU_LEAVE when the input ended.
int sfp_remove_bad(sfp_prog_state *st)
{
    for (;;) {
        int shown = 0;
        for (int i = 0; i < st->record_count; i++) {
            sfp_port_record *rec = &st->records[i];
            // A bad port that is empty or cannot be selected counts as dealt with; asking for it
            // again would keep the loop from ending.
            if (rec->status == SFP_PORT_GOOD || select_sfp_port(st, rec) || !sfp_current_present(st))
                continue;
            printf("Port %s is bad, please remove it now.\n", rec->port.text);
            shown++;
        }
        // The ports are looked at again in every round, so this is reached only when a full pass
        // found no bad SFP still plugged in. A batch without failures gets here in the first
        // round.
        if (!shown)
            return MENU_DONE;
        if (press_enter_when_finished() < 0) {
            press_enter_when_finished();
            return MENU_LEAVE;
        }
    }
}

// The generic record the dumps read the ID area with.
constexpr eep_driver sfp_dump_eep = {.page_size = 4, .devid = SFP_DUMP_DEV, .open = eep_nop, .close = eep_nop,
                                     .write = eep_write, .wait = eep_nop, .read = eep_read};

// The bytes of a text field for the terminal: control characters as dots.
void sfp_printable(char *out, const uint8_t *bytes, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    out[n] = '\0';
}

}  // namespace

// Built during static initialisation, so the default range, serial and revision are in place
// before a command runs. What the user changes is kept between commands.
sfp_prog_state sfp_prog = [] {
    sfp_prog_state st;
    sfp_prog_state_init(&st);
    return st;
}();

int sfp_select_port(hw_system *model, const sfp_port *port, hw_record **device, eep_access_fn *access, void **ctx)
{
    // The hub has to point at the card before its ports can be reached, since sfp_exists_p gets
    // only a port number.
    if (zbt_switch_module(port->slot, 0)) {
        RIGSH_WHERE();
        printf("switch_module(%d) failed!\n", port->slot);
        return -1;
    }
    hw_record *chassis = model ? model->chassis : nullptr;
    if (!chassis || port->slot < 1 || port->slot > chassis->child_count)
        return -1;
    // Slots and ports count from 1 but the arrays from 0, hence the - 1 here and for the port
    // below.
    hw_record *slot = &chassis->children[port->slot - 1];
    // The hub now has this card: the model's own accesses must know.
    chassis->mark = slot;
    // The output pointers are written only once these tests have passed. The mark set above stays
    // even after a failure, because the hub has been switched by then.
    if (!slot->present || !slot->ports || !slot->ops || port->port < 1 || port->port > slot->child_count)
        return -1;
    *device = &slot->ports[port->port - 1];
    *access = qcx_slot_of(slot)->sfp_access;
    *ctx = *device;
    return 0;
}

int select_sfp_port(sfp_prog_state *st, sfp_port_record *rec)
{
    if (sfp_select_port(st->model, &rec->port, &st->device, &st->access, &st->access_ctx))
        return -1;
    // Set only after a successful selection. The state keeps the pointer, so the record must live
    // as long as it is current.
    st->current = rec;
    return 0;
}

int sfp_current_present(const sfp_prog_state *st)
{
    // Asks by port number alone, so the slot chosen by the last select_sfp_port must still be the
    // one on the hub.
    return st->current ? sfp_exists_p(st->current->port.port) : 0;
}

void sfp_program_and_verify(sfp_prog_state *st, int program)
{
    int count = st->record_count;
    if (program) {
        printf("\nProgramming %d ports: %3d", count, 0);
        // The line has no newline yet, so it is flushed by hand; later updates return to its start
        // and overwrite it.
        fflush(stdout);
        for (int i = 0; i < count; i++) {
            sfp_port_record *rec = &st->records[i];
            if ((i + 1) % SFP_PROGRESS_EVERY == 0) {
                printf("\rProgramming %d ports: %3d", count, i + 1);
                fflush(stdout);
            }
            if (rec->status != SFP_PORT_GOOD)
                continue;
            if (const char *failed = sfp_program_port(st, rec))
                sfp_port_failed(rec, SFP_PORT_WRITE_FAILED, failed);
        }
        printf("\rFinished programming!          ");
        // Tells that the programming pass ran to its end, not that the ports are good. Failures
        // are counted from the records' status.
        st->menu.flag = 0;
    }
    // A separate pass after the writing, and the only one when program is 0. Ports whose write
    // failed are left out.
    for (int i = 0; i < count; i++) {
        sfp_port_record *rec = &st->records[i];
        if (rec->status != SFP_PORT_GOOD)
            continue;
        if (const char *failed = sfp_verify_port(st, rec))
            sfp_port_failed(rec, SFP_PORT_READ_FAILED, failed);
    }
}

int sfp_program_cycle(sfp_prog_state *st, int program)
{
    // sfp_port_count would give 0 for such a range and the cycle would run over nothing, so it is
    // refused with a message.
    if (sfp_port_cmp(&st->start, &st->end) > 0) {
        puts("\nERROR: I'm sorry but starting port must be lower then ending port!");
        return MENU_FAILED;
    }
    if (!st->part || !st->part->method) {
        puts("Set part before programming!");
        return MENU_FAILED;
    }
    // Refused before any port is touched: wrong codes would leave parts
    // half programmed and unlocked.
    if (program && sfp_lock_codes_load() != 0) {
        printf("%s must hold eight hex bytes\n", SFP_LOCK_CODES_ENV);
        return MENU_FAILED;
    }
    if (sfp_build_records(st) != 0) {
        printf("out of memory\n");
        return MENU_FAILED;
    }
    int rc = sfp_presence_check(st);
    if (rc == MENU_DONE && !st->skip_check)
        rc = sfp_random_check(st);
    if (rc != MENU_DONE) {
        press_enter_when_finished();
        return MENU_FAILED;
    }
    sfp_program_and_verify(st, program);
    // Bad SFPs are asked for before the report appears. When the input ends here, the menu is left
    // as well.
    if (sfp_remove_bad(st) == MENU_LEAVE)
        return MENU_LEAVE;
    if (program)
        print_programming_report(st);
    else
        press_enter_when_finished();
    // Tells that the cycle was completed. Ports that failed appear in the report and do not change
    // this answer.
    return MENU_DONE;
}

int sfp_serial_check(sfp_prog_state *st)
{
    puts("Which port?");
    sfp_port_record rec = {};
    sfp_serial typed;
    if (sfp_ask_port(&rec.port) != MENU_DONE || sfp_ask_serial(&typed) != MENU_DONE)
        return MENU_LEAVE;
    if (select_sfp_port(st, &rec)) {
        puts("select port failed");
        return MENU_FAILED;
    }
    int rc = sfp_wait_inserted(st);
    st->current = nullptr;  // the record lives here only
    if (rc != MENU_DONE)
        return MENU_FAILED;
    // Without a part the generic dump driver does the reading. The records of the last cycle are
    // not touched, so its report can still be shown afterwards.
    const eep_driver *eep = st->part ? st->part->method : &sfp_dump_eep;
    if (eep->read(eep, st->access, st->access_ctx, 0, rec.image, SFP_IMAGE_SIZE)) {
        puts("Unable to read port!");
        return MENU_FAILED;
    }
    char says[SFP_SERIAL_LEN + 1];
    sfp_printable(says, rec.image + SFP_SERIAL_AT, SFP_SERIAL_LEN);
    printf("\nYou said: %s\n", typed.text);
    printf("SFP says: %16.16s\n", says);
    rc = MENU_DONE;
    // Compares the raw bytes; says is for the screen only, so a control character shown as a dot
    // cannot pass for a typed dot.
    if (memcmp(typed.text, rec.image + SFP_SERIAL_AT, SFP_SERIAL_LEN) == 0) {
        printf("Good, serial number seems to match\n");
    } else {
        printf("Bad, serial numbers do not match!\n");
        rc = MENU_FAILED;
    }
    press_enter_when_finished();
    return rc;
}

void sfp_prog_defaults(void)
{
    sfp_prog_state *st = &sfp_prog;
    const sfp_db *db = sfp_database;
    // The old pointers may belong to the database that was just replaced, so they are cleared even
    // when the new one lists no manufacturers.
    st->manufacturer_code = nullptr;
    st->manufacturer_name = nullptr;
    if (db && db->manufacturer_count > 0) {
        st->manufacturer_code = sfp_manufacturer_code(&db->manufacturers[0]);
        st->manufacturer_name = db->manufacturers[0].label;
    }
    st->part = db && db->part_count > 0 ? &db->parts[0] : nullptr;
    // The new default part may use the other date layout, so the old date is dropped. Ports,
    // serials and revision do not depend on the database and stay.
    st->date = {};
}

void sfp_print_report(const sfp_prog_state *st)
{
    printf("\n\n**** PROGRAMMING REPORT ****\n");
    if (st->menu.flag != 0) {
        printf("  Last programming attempt was NOT SUCCESSFUL!\n");
    } else {
        int n = st->record_count;
        printf("I worked on %d SFP%s with this information:\n\n", n, n == 1 ? "" : "s");
        const char *part = !st->part ? "" : st->part->display_name ? st->part->display_name : st->part->name;
        const char *rows[][2] = {
            {"Setting", "Value"},
            {"Manufacturer code", st->manufacturer_code ? st->manufacturer_code : "<UNSET>"},
            {"Date code", st->date.text},
            {"Revision number", st->revision},
            {"Part", part},
            {"Starting Serial Number", st->start_serial.text},
            {"Ending Serial Number", st->end_serial.text},
            {"Starting Port", st->start.text},
            {"Ending Port", st->end.text},
        };
        for (const auto &row : rows)
            printf("%30s: %s\n", row[0], row[1]);
    }
    int bad = 0;
    // The comparison adds 1 for each record that is not good.
    for (int i = 0; i < st->record_count; i++)
        bad += st->records[i].status != SFP_PORT_GOOD;
    if (bad == 0) {
        printf("\nThere are no bad SFPs in this batch!\n");
    } else {
        printf("\nThere %s %d bad SFP%s, listed below:\n", bad == 1 ? "is" : "are", bad, bad == 1 ? "" : "s");
        int listed = 0;
        for (int i = 0; i < st->record_count; i++) {
            const sfp_port_record *rec = &st->records[i];
            if (rec->status == SFP_PORT_GOOD)
                continue;
            // The image holds no terminating null, so the precision stops printf after the 12
            // characters of the serial, before the padding blanks.
            printf("[%s: %s, S/N %*.*s, %s] ", rec->port.text,
                   rec->status == SFP_PORT_WRITE_FAILED ? "WRITE_FAILED" : " READ_FAILED", SFP_SERIAL_ANSWER_LEN,
                   SFP_SERIAL_ANSWER_LEN, reinterpret_cast<const char *>(rec->image + SFP_SERIAL_AT),
                   rec->failure ? rec->failure : "");
            if (listed++ % 2 == 0)
                printf("\n");
        }
    }
    printf("**** END PROGRAMMING REPORT ****\n\n");
}

void print_programming_report(const sfp_prog_state *st)
{
    sfp_print_report(st);
    press_enter_when_finished();
}

// ---- dumps ------------------------------------------------------------------------------------

int simple_dump_sfp(int argc, char **argv)
{
    uint32_t devid = SFP_DUMP_DEV;
    if (argc == 2) {
        // An address the bus cannot carry is refused, not sent.
        if (rigsh_number(argv[1], 0, 1, SFP_DEVID_MAX, &devid) != 0) {
            printf("bad device id '%s' (1 - 0x%x)\n", argv[1], SFP_DEVID_MAX);
            return 0;
        }
    }
    printf("target %x\n", devid);
    // The shared driver is constant and also used by other reads, so the device address is changed
    // in a copy.
    eep_driver dump = sfp_dump_eep;
    dump.devid = devid;
    uint8_t image[SFP_IMAGE_SIZE] = {};
    if (dump.read(&dump, nullptr, nullptr, 0, image, SFP_IMAGE_SIZE) != 0)
        printf("read sfp data failed\n");
    print_sfp_eeprom(image, 1);
    return 0;
}

int sfp_read_port(hw_system *model, const sfp_port *port, uint8_t image[SFP_IMAGE_SIZE])
{
    hw_record *device;
    eep_access_fn access;
    void *ctx;
    if (sfp_select_port(model, port, &device, &access, &ctx)) {
        puts("select port failed");
        return -1;
    }
    if (sfp_dump_eep.read(&sfp_dump_eep, access, ctx, 0, image, SFP_IMAGE_SIZE) != 0)
        printf("read sfp data failed\n");
    return 0;
}

// "slot.port", both decimal, as sfp-dump takes them: 0, or -1 after telling.
int sfp_dump_location(const char *text, int *slot, int *number)
{
    char copy[24];
    const char *dot = strchr(text, '.');
    uint32_t v[2] = {};
    // The length is tested before strcpy: copy has room for 23 characters and the null.
    bool ok = dot && strlen(text) < sizeof copy;
    if (ok) {
        strcpy(copy, text);
        // Replacing the dot by a null splits the copy into two strings, so 2.14 is read as "2" and
        // "14".
        copy[dot - text] = '\0';
        ok = rigsh_number(copy, 10, 0, INT32_MAX, &v[0]) == 0 &&
             rigsh_number(copy + (dot - text) + 1, 10, 0, INT32_MAX, &v[1]) == 0;
    }
    if (!ok) {
        printf("bad location '%s' (slot.port)\n", text);
        return -1;
    }
    *slot = static_cast<int>(v[0]);
    *number = static_cast<int>(v[1]);
    return 0;
}

int dump_sfp(int argc, char **argv)
{
    int asked_slot = 0, asked_number = 0;
    // A malformed location is refused here, before the hub is initialised.
    if (argc == 2 && sfp_dump_location(argv[1], &asked_slot, &asked_number) != 0)
        return 0;
    if (zbt_init(0)) {
        printf("<%s:%d>: ", "1394", __LINE__);
        printf("no QCX chassis found (no hub select)!\n");
        return 0;
    }
    sfp_port port = {};
    if (argc == 2) {
        int slot = asked_slot;
        int number = asked_number;
        // The prompt checks take text, so the numbers are printed back in decimal. This also drops
        // leading zeros: 010 was read as ten and reaches the base 0 conversion as "10", not as
        // octal 8.
        char text[16];
        // Both halves go through the prompts' checks.
        snprintf(text, sizeof text, "%d", slot);
        if (sfp_answer_slot(text, &slot) != MENU_DONE)
            return 0;
        snprintf(text, sizeof text, "%d", number);
        if (sfp_answer_port(text, &number) != MENU_DONE)
            return 0;
        sfp_port_set(&port, slot, number);
    } else if (sfp_ask_port(&port) != MENU_DONE) {
        return 0;
    }
    // Starts as null, so the release after a failed detection gets a defined pointer.
    hw_system *model = nullptr;
    if (detect_system(&model) != 0 || !model) {
        puts("\nNo system found.");
        puts("Maybe you mean simple-sfp-dump [<devid>]?");
        free_system(&model);
        return 0;
    }
    // Zeroed, so that bytes the read leaves out show as 00 in the dump.
    uint8_t image[SFP_IMAGE_SIZE] = {};
    if (sfp_read_port(model, &port, image) == 0)
        print_sfp_eeprom(image, 1);
    // The model belongs to this function and is released whether or not the port could be read.
    free_system(&model);
    return 0;
}
