// The identification EEPROM programmer: backplane access to a slot's EEPROM,
// the image, the dialogue of sbt-prog-eep and zbt-prog-eep, and the
// passive-module image commands.
#include "rigsh/eep-prog.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "rigsh/eep.h"
#include "rigsh/i2c.h"
#include "rigsh/icm.h"
#include "rigsh/sbt.h"
#include "rigsh/zbt.h"
#include "sbtd/firmware/passive-eeprom.h"
#include "sbtd/firmware/tlv-eeprom.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t EEP_CHASSIS_DEV = 0x70;
constexpr uint32_t EEP_SLOT_DEV_BASE = 0x20;  // slot 1
constexpr int SBT_GANG_FIRST = 1, SBT_GANG_LAST = 15;  // the backplane's module slots
constexpr int ASBT_REG_MODE2 = 3;
constexpr uint8_t ASBT_MODE2_PE = 0x04;       // the EEPROM sits behind the module's ICM

// The two drivers share their routines and differ only in the second field, 0x54 against 0x50.
// sbt_eep_transfer picks one by the way sbt_eep_method reports, so each must stay paired with its
// own access path.
const eep_driver sbt_direct_eep = {8, 0x54, eep_nop, eep_nop, eep_write, eep_wait, eep_read};
const eep_driver sbt_icm_eep = {8, 0x50, eep_nop, eep_nop, eep_write, eep_wait, eep_read};

constexpr int EEP_NOTE_RULE = 79;
constexpr int EEP_PRINT_RULE = 66;
constexpr int EEP_FAIL_RULE = 69;
// Model and assembly items are stored and compared with their closing NUL, so these sizes are one
// more than the longest text a prompt accepts. eep_build_image and eep_tlv_matches must use the
// same ones.
constexpr int EEP_MODEL_ROOM = EEP_PROG_MODEL_MAX + 1;        // with the NUL, as stored
constexpr int EEP_ASSEMBLY_ROOM = EEP_PROG_ASSEMBLY_MAX + 1;
constexpr int EEP_VLAN_SIZE = 2;
constexpr int EEP_REV_SUFFIX = 4;          // "-###" ends a top assembly number
constexpr int EEP_MAC_PLAIN_LEN = 12;      // xxxxxxxxxxxx
constexpr int EEP_MAC_DELIM_LEN = 17;      // xx-xx-xx-xx-xx-xx
// Both limits are exclusive: in the small layout 34 ports still take the short write and 35 take
// the full one, in the large layout 26 and 27.
constexpr int EEP_PASSIVE_FIT_SMALL = 35;  // fewer ports keep the entries inside 128 bytes
constexpr int EEP_PASSIVE_FIT_LARGE = 27;
constexpr const char *PASSIVE_WHO = "program_passive_eep";
constexpr const char *PASSIVE_SYNTAX = "syntax: passive-prog-eep <filename> <slot>\n";

// Stands in for a slot that has no record yet: eep_slot_get hands it out, so a slot without
// entered values is shown, built and verified with an empty serial and a zero MAC.
const eep_slot_values eep_no_values = {};

// ---- EEPROM access -------------------------------------------------------------------

// What one transfer does: read the whole image or write its first bytes.
struct sbt_eep_job {
    bool write;
    // The buffer belongs to the caller and must hold at least length bytes. A read fills it, a
    // write only takes data from it.
    uint8_t *image;
    int length;
};

// Adapter between the EEPROM driver and the ICM: ctx points to the device id, which
// sbt_eep_transfer keeps on its stack until the run returns.
int sbt_icm_access(i2c_cmd *cmd, void *ctx)
{
    return icm_access_eep(*static_cast<const uint32_t *>(ctx), cmd);
}

// Runs one job between the driver's open and close. A failed open returns at once without a close.
// After that close runs even when the transfer failed, and a failed close turns a good transfer
// into -1, so 0 means that all three steps went through.
int sbt_eep_run(const eep_driver *eep, eep_access_fn access, void *ctx, const sbt_eep_job &job)
{
    if (eep->open(eep, access, ctx))
        return -1;
    int rc = job.write ? eep->write(eep, access, ctx, 0, job.image, job.length)
                       : eep->read(eep, access, ctx, 0, job.image, job.length);
    if (eep->close(eep, access, ctx))
        rc = -1;
    return rc;
}

// Common path of sbt_read_eep and sbt_write_eep. Behind an ICM the transfer goes through the
// access callback. On the direct path the device is first switched over to its EEPROM, and the
// transfer runs without a callback and only if that switch succeeded.
int sbt_eep_transfer(int slot, const sbt_eep_job &job)
{
    uint32_t dev = devid_for(slot);
    switch (sbt_eep_method(slot)) {
    case SBT_EEP_ICM:
        return sbt_eep_run(&sbt_icm_eep, sbt_icm_access, &dev, job);
    case SBT_EEP_DIRECT: {
        printf("Selecting eeprom on devid 0x%x:", dev);
        int rc = i2c_eeprom_select(dev, 1);
        printf(rc ? " Failed\n" : " OK\n");
        if (rc == 0)
            rc = sbt_eep_run(&sbt_direct_eep, nullptr, nullptr, job);
        // Back to its registers even when the switch seemed to fail.
        if (i2c_eeprom_select(dev, 0))
            rc = -1;
        return rc;
    }
    // No board answered: nothing has been selected, so there is nothing to switch back before
    // reporting the failure.
    case SBT_EEP_NONE:
        break;
    }
    printf("Couldn't detect EEP hardware\n");
    return -1;
}

// ---- the image --------------------------------------------------------------------------

// The slot argument of the passive commands: 0-16 in decimal, else -1.
int eep_slot_arg(const char *text)
{
    // Zero is a good answer here and means the chassis EEPROM, so callers must test for a negative
    // result, not for zero. "16" gives 16, "17" gives -1.
    int64_t slot = 0;
    if (str_to_number(text, 10, 0, EEP_PROG_MAX_SLOT, &slot) != 0)
        return -1;
    return static_cast<int>(slot);
}

void eep_rule(char c, int n)
{
    for (int i = 0; i < n; i++)
        putchar(c);
    putchar('\n');
}

void eep_print_image(const eep_prog_state *st, int slot, const uint8_t *image)
{
    eep_rule('=', EEP_PRINT_RULE);
    eep_print_info(slot, image);
    st->print_ext(slot, image);
    eep_rule('=', EEP_PRINT_RULE);
}

// Checks the base bytes as eep_build_image packs them: the id split over a low byte and the masked
// bits of a high byte, whose top part carries the color. A change of the packing must be made
// here, in eep_build_image and in load_eep_values alike.
bool eep_base_matches(const eep_prog_state *st, const uint8_t *image)
{
    return image[EEP_BYTE_IDC_LOW] == static_cast<uint8_t>(st->idc) &&
           (image[EEP_BYTE_IDC_HIGH] & EEP_IDC_HIGH_MASK) == ((st->idc >> EEP_IDC_HIGH_SHIFT) & EEP_IDC_HIGH_MASK) &&
           (image[EEP_BYTE_IDC_HIGH] >> EEP_COLOR_SHIFT) == (st->color ? 1 : 0) &&
           image[EEP_BYTE_REV] == static_cast<uint8_t>(st->revision) &&
           image[EEP_BYTE_PORT_TYPE1] == static_cast<uint8_t>(st->port_type1) &&
           image[EEP_BYTE_PORT_TYPE2] == static_cast<uint8_t>(st->port_type2);
}

bool eep_values_match(const eep_slot_values *v, const uint8_t *image)
{
    const uint8_t *tlv = image + TLV_EEPROM_OFFSET;
    // The serial is compared as text because a short one is stored with a single NUL and the 0xFF
    // fill after it, while the record is padded with zeros. For a three-character serial the
    // comparison stops at the fourth byte, where a memcmp would go on and report a difference.
    return memcmp(tlv + TLV_OFF_MAC0, v->mac, EEP_PROG_MAC_SIZE) == 0 &&
           strncmp(reinterpret_cast<const char *>(tlv + TLV_OFF_SERIAL), v->serial, EEP_PROG_SERIAL_SIZE) == 0;
}

// Compares the optional items with the dialogue's values. An empty model or assembly and VLAN 0
// were never added to the image, so for them the check passes when the item is absent. The text
// sizes include the NUL, so a stored text that merely begins with the right one does not match.
bool eep_tlv_matches(const eep_prog_state *st, const uint8_t *image)
{
    const uint8_t *tlv = image + TLV_EEPROM_OFFSET;
    // An absent item reads as the empty text and VLAN 0.
    uint16_t vlan = get_be16(reinterpret_cast<const uint8_t *>(eeprom_get_tlv_value(tlv, TLV_TAG_VLAN, 0)));
    return strncmp(eeprom_get_tlv_value(tlv, TLV_TAG_MODEL, 0), st->model, EEP_MODEL_ROOM) == 0 &&
           strncmp(eeprom_get_tlv_value(tlv, TLV_TAG_ASSEMBLY, 0), st->top_assembly, EEP_ASSEMBLY_ROOM) == 0 &&
           vlan == st->vlan;
}

// ---- prompts ------------------------------------------------------------------------------

// A number prompt: its digits, length and range, and its three errors.
struct eep_number_rule {
    const char *prompt;
    // Counts typed characters, leading zeros included: with a limit of 5, "00300" is accepted as
    // 300 and "000300" is refused. It has no effect when too_long is null.
    int max_digits;
    int32_t lo, hi;
    // Lets an empty answer stand for 0 even where lo is 1, which is how the slot-or-chassis prompt
    // selects the chassis while a typed 0 stays out of range.
    bool empty_is_zero;
    const char *not_digits;
    const char *too_long;  // null: no length limit
    const char *out_of_range;
};

const eep_number_rule eep_id_rule = {
    "ID number (00001 - 32000)? ", 5, 1, 32000, false, "ERROR: ID number can only contain digits!",
    "ERROR: ID can only be 5 characters long!", "ERROR: id number can be only between 1-32000!"};
const eep_number_rule eep_rev_rule = {
    "Revision number (001 - 255)? ", 3, 1, 255, false, "ERROR: Revision number can only contain digits!",
    "ERROR: revision can only be 3 characters long!", "ERROR: revision can be only between 1-255!"};
const eep_number_rule eep_port1_rule = {
    "Port type(1) (001 - 255) (if chassis select 1)? ", 3, 1, 255, false,
    "ERROR: Port number can only contain digits!", "ERROR: port type can only be 3 characters long!",
    "ERROR: port type can be only between 1-255!"};
const eep_number_rule eep_port2_rule = {
    "Port type(2) (001 - 255) (if chassis select 1)? ", 3, 1, 255, false,
    "ERROR: Port number can only contain digits!", "ERROR: port type can only be 3 characters long!",
    "ERROR: port type can be only between 1-255!"};
// No length limit here, so the range check alone refuses long answers: "01" gives 1, while "12" is
// read up to 12 and refused.
const eep_number_rule eep_color_rule = {
    "Panel Color? 1-Black or 0-Other: ", 0, 0, 1, false, "ERROR: Color number can only contain digits!", nullptr,
    "ERROR: color can be only 1 or 0!"};
const eep_number_rule eep_vlan_rule = {
    "MAPS VLAN Id? ", 4, 0, 4095, true, "ERROR: MAPS VLAN Id can only contain digits!",
    "ERROR: MAPS VLAN Id can only be maximum 4 digits!", "ERROR: MAPS VLAN Id number can be only between 0-4095!"};
const eep_number_rule eep_slot_rule = {
    "Select slot number (01 - 99)? ", 2, 1, EEP_PROG_MAX_SLOT, false,
    "ERROR: Slot number can only contain digits!", "ERROR: Slot number can only be 2 characters long!",
    "ERROR: slot number can be only between 1-16!"};
// Differs from eep_slot_rule in its prompt and in taking an empty answer as 0, the chassis.
// Actions that store or program a module slot use the other rule, so they cannot get 0 by
// accident.
const eep_number_rule eep_slot_or_chassis_rule = {
    "Select slot number (01 - 99), or <return> for chassis? ", 2, 1, EEP_PROG_MAX_SLOT, true,
    "ERROR: Slot number can only contain digits!", "ERROR: Slot number can only be 2 characters long!",
    "ERROR: slot number can be only between 1-16!"};

// What a prompt's line handler gets: the menu head first, as get_line_parse
// hands it over.
struct eep_ask {
    // Must stay the first member: get_line_parse hands the line handlers a menu_state pointer, and
    // eep_ask_of casts it back to the whole record.
    menu_state menu;
    const eep_number_rule *number;
    int max_chars;               // text prompts
    // Passed to printf as the format with max_chars as its one argument, so it must hold exactly
    // one %d.
    const char *too_long;        // text prompts: format of the limit
    // Sized for the model. A text prompt's max_chars must not exceed EEP_PROG_MODEL_MAX, or
    // eep_text_line and eep_ask_text would run past the array.
    char text[EEP_PROG_MODEL_MAX + 1];
    int32_t value;
    uint8_t mac[EEP_PROG_MAC_SIZE];
};

eep_ask *eep_ask_of(menu_state *state)
{
    return reinterpret_cast<eep_ask *>(state);
}

// Judges one answer against the rule: digits, then length, then the empty answer, then the range.
// Each refusal prints the rule's own message and returns MENU_AGAIN. Only an accepted answer sets
// ask->value.
int eep_number_line(menu_state *state, char *line, int length)
{
    eep_ask *ask = eep_ask_of(state);
    const eep_number_rule *rule = ask->number;
    if (!str_is_digit(line, length)) {
        printf("%s\n", rule->not_digits);
        return MENU_AGAIN;
    }
    if (rule->too_long && length > rule->max_digits) {
        printf("%s\n", rule->too_long);
        return MENU_AGAIN;
    }
    // Has to come before the range check, which refuses every empty answer.
    if (length == 0 && rule->empty_is_zero) {
        ask->value = 0;
        return MENU_DONE;
    }
    // Stops once past the range, so a long answer cannot overflow.
    int64_t value = 0;
    // With hi at 1, the answer "1111" stops at 11 after two digits. The value has already passed
    // hi by then, so leaving the other digits unread does not change the verdict.
    for (int i = 0; i < length && value <= rule->hi; i++)
        value = value * 10 + (line[i] - '0');
    if (length == 0 || value < rule->lo || value > rule->hi) {
        printf("%s\n", rule->out_of_range);
        return MENU_AGAIN;
    }
    ask->value = static_cast<int32_t>(value);
    return MENU_DONE;
}

int eep_text_line(menu_state *state, char *line, int length)
{
    eep_ask *ask = eep_ask_of(state);
    if (length > ask->max_chars) {
        printf(ask->too_long, ask->max_chars);
        return MENU_AGAIN;
    }
    // Clearing first pads the answer with NULs to the full size. Callers rely on it: eep_ask_text
    // copies a fixed max_chars + 1 bytes, and a shorter answer leaves nothing of a longer earlier
    // one behind.
    memset(ask->text, 0, sizeof ask->text);
    memcpy(ask->text, line, static_cast<size_t>(length));
    return MENU_DONE;
}

// An empty line is accepted and means a zero MAC. Otherwise the length picks the parser: 12
// characters are six bare digit pairs, 17 are the same pairs with five delimiters between them.
int eep_mac_line(menu_state *state, char *line, int length)
{
    eep_ask *ask = eep_ask_of(state);
    if (length == 0) {
        memset(ask->mac, 0, sizeof ask->mac);
        return MENU_DONE;
    }
    if (length != EEP_MAC_PLAIN_LEN && length != EEP_MAC_DELIM_LEN) {
        printf("ERROR: MAC must be 12 or 17 characters long (includes delimiters)!\n");
        return MENU_AGAIN;
    }
    int bad = length == EEP_MAC_PLAIN_LEN ? atomac_no_delim(ask->mac, line) : atomac(ask->mac, line);
    if (bad) {
        printf("ERROR: MAC address format error; must be xxxxxxxxxxxx or xx-xx-xx-xx-xx-xx!\n");
        return MENU_AGAIN;
    }
    return MENU_DONE;
}

// Each asks until an answer is good: MENU_DONE with the value, or MENU_LEAVE
// when the operator quits or input ends.
int eep_ask_number(const eep_number_rule *rule, int32_t *value)
{
    eep_ask ask = {};
    init_menu_state(&ask.menu);
    ask.number = rule;
    int rc = get_line_parse(rule->prompt, eep_number_line, &ask.menu);
    // The caller's value is touched only on a good answer, so quitting a prompt leaves the old
    // setting in the dialogue's record.
    if (rc == MENU_DONE)
        *value = ask.value;
    return rc;
}

// Writes max_chars + 1 bytes to out, whatever the length of the answer, so out needs that much
// room. An empty answer is good and clears the text, after which eep_build_image leaves the item
// out. On any result but MENU_DONE out is left alone.
int eep_ask_text(const char *prompt, int max_chars, const char *too_long, char *out)
{
    eep_ask ask = {};
    init_menu_state(&ask.menu);
    ask.max_chars = max_chars;
    ask.too_long = too_long;
    int rc = get_line_parse(prompt, eep_text_line, &ask.menu);
    if (rc == MENU_DONE)
        memcpy(out, ask.text, static_cast<size_t>(max_chars) + 1);
    return rc;
}

// Asks first and grows the slot table only for a good answer, so quitting creates no record. The
// record is kept in memory and reaches the EEPROM when the slot is programmed. Slot 0 is the
// chassis.
int eep_ask_serial(eep_prog_state *st, int slot)
{
    char prompt[64];
    if (slot == 0)
        snprintf(prompt, sizeof prompt, "Serial Number chassis (xxxxxxxxxxxx)? ");
    else
        snprintf(prompt, sizeof prompt, "Serial Number for slot %d (xxxxxxxxxxxx)? ", slot);
    char serial[EEP_PROG_SERIAL_SIZE + 1];
    int rc = eep_ask_text(prompt, EEP_PROG_SERIAL_SIZE,
                          "ERROR: Serial Number should be shorter than %d characters!\n", serial);
    if (rc != MENU_DONE)
        return rc;
    eep_slot_values *v = eep_slot_grow(st, slot);
    if (!v) {
        printf("out of memory\n");
        return MENU_FAILED;
    }
    memcpy(v->serial, serial, EEP_PROG_SERIAL_SIZE);  // NUL-padded by the prompt
    return MENU_DONE;
}

int eep_ask_mac(eep_prog_state *st, int slot)
{
    char prompt[64];
    if (slot == 0)
        snprintf(prompt, sizeof prompt, "MAC address for chassis (xx-xx-xx-xx-xx-xx)? ");
    else
        snprintf(prompt, sizeof prompt, "MAC address for slot %d (xx-xx-xx-xx-xx-xx)? ", slot);
    eep_ask ask = {};
    init_menu_state(&ask.menu);
    int rc = get_line_parse(prompt, eep_mac_line, &ask.menu);
    if (rc != MENU_DONE)
        return rc;
    // Growing may move the whole table, so the record is fetched here, after the prompt, and
    // pointers to slot records taken earlier must not be used afterwards.
    eep_slot_values *v = eep_slot_grow(st, slot);
    if (!v) {
        printf("out of memory\n");
        return MENU_FAILED;
    }
    memcpy(v->mac, ask.mac, EEP_PROG_MAC_SIZE);
    return MENU_DONE;
}

// The revision a top assembly number ends in ("-123"): it must be 1-255 to
// be one, else the old revision stays.
void eep_revision_from_assembly(eep_prog_state *st)
{
    // A text of four characters or less returns silently, even "-123", because there is no number
    // before the suffix. Longer ones are judged by their last four characters: "700-012" sets
    // revision 12, while "700-000", "700-300" and "700-12" print the note and keep the old one.
    size_t n = strlen(st->top_assembly);
    if (n <= static_cast<size_t>(EEP_REV_SUFFIX))
        return;
    const char *suffix = st->top_assembly + n - EEP_REV_SUFFIX;
    int digits = EEP_REV_SUFFIX - 1;
    if (suffix[0] == '-' && str_is_digit(suffix + 1, digits)) {
        int rev = atoi(suffix + 1);
        if (rev >= eep_rev_rule.lo && rev <= eep_rev_rule.hi) {
            st->revision = rev;
            return;
        }
    }
    printf("expecting '-###' suffix, got '%s'\n", suffix);
    printf("keeping old rev '%d'\n", st->revision);
}

// ---- the main menu's actions ------------------------------------------------------------

eep_prog_state *eep_state_of(menu_state *state)
{
    // Valid only while the menu head is the first member of eep_prog_state. It must not be used on
    // the sub-menu's state, which has its own layout and goes through eep_sub_of.
    return reinterpret_cast<eep_prog_state *>(state);
}

int eep_act_idc(menu_state *state, const menu_row *)
{
    return eep_ask_number(&eep_id_rule, &eep_state_of(state)->idc);
}

int eep_act_revision(menu_state *state, const menu_row *)
{
    return eep_ask_number(&eep_rev_rule, &eep_state_of(state)->revision);
}

// The first port type is stored before the second is asked for, so quitting at the second prompt
// keeps the new first value.
int eep_act_ports(menu_state *state, const menu_row *)
{
    eep_prog_state *st = eep_state_of(state);
    int rc = eep_ask_number(&eep_port1_rule, &st->port_type1);
    return rc == MENU_DONE ? eep_ask_number(&eep_port2_rule, &st->port_type2) : rc;
}

int eep_act_color(menu_state *state, const menu_row *)
{
    return eep_ask_number(&eep_color_rule, &eep_state_of(state)->color);
}

int eep_act_all(menu_state *state, const menu_row *row)
{
    static constexpr menu_action steps[] = {eep_act_idc, eep_act_revision, eep_act_ports, eep_act_color};
    // Stops at the first step that does not end in MENU_DONE and passes its result on. Values
    // answered before that stay set.
    for (menu_action step : steps) {
        int rc = step(state, row);
        if (rc != MENU_DONE)
            return rc;
    }
    return MENU_DONE;
}

int serial_mac_menu(eep_prog_state *st);

int eep_act_serial_mac(menu_state *state, const menu_row *)
{
    return serial_mac_menu(eep_state_of(state));
}

int eep_act_model(menu_state *state, const menu_row *)
{
    return eep_ask_text("Slot Model? ", EEP_PROG_MODEL_MAX,
                        "ERROR: Slot model can't be longer than %d characters!\n", eep_state_of(state)->model);
}

int eep_act_assembly(menu_state *state, const menu_row *)
{
    eep_prog_state *st = eep_state_of(state);
    int rc = eep_ask_text("Top Assembly Number? ", EEP_PROG_ASSEMBLY_MAX,
                          "ERROR: Top assembly number can't be longer than %d characters!\n", st->top_assembly);
    if (rc == MENU_DONE)
        eep_revision_from_assembly(st);
    return rc;
}

int eep_act_vlan(menu_state *state, const menu_row *)
{
    // The prompt delivers 32 bits and the record holds 16, hence the detour through a local. The
    // rule's limit of 4095 keeps the cast from losing anything.
    int32_t vlan = 0;
    int rc = eep_ask_number(&eep_vlan_rule, &vlan);
    if (rc == MENU_DONE)
        eep_state_of(state)->vlan = static_cast<uint16_t>(vlan);
    return rc;
}

int eep_act_first(menu_state *state, const menu_row *)
{
    return eep_ask_number(&eep_slot_rule, &eep_state_of(state)->first_slot);
}

int eep_act_last(menu_state *state, const menu_row *)
{
    return eep_ask_number(&eep_slot_rule, &eep_state_of(state)->last_slot);
}

int eep_act_gang(menu_state *state, const menu_row *)
{
    return gang_program(eep_state_of(state));
}

int eep_act_dump(menu_state *state, const menu_row *)
{
    int32_t slot = 0;
    int rc = eep_ask_number(&eep_slot_or_chassis_rule, &slot);
    return rc == MENU_DONE ? load_eep_values(eep_state_of(state), slot) : rc;
}

// Serial and MAC go into the slot's record before anything is written, so they remain for a later
// attempt or a gang run when programming fails. Id, revision, port types, color, model, assembly
// and VLAN come from the dialogue's current settings.
int eep_act_slot(menu_state *state, const menu_row *)
{
    eep_prog_state *st = eep_state_of(state);
    int32_t slot = 0;
    int rc = eep_ask_number(&eep_slot_rule, &slot);
    if (rc == MENU_DONE)
        rc = eep_ask_serial(st, slot);
    if (rc == MENU_DONE)
        rc = eep_ask_mac(st, slot);
    if (rc != MENU_DONE)
        return rc;
    if (program_and_verify_eep(st, slot)) {
        printf("Failed to write to slot %d\n", slot);
        return MENU_FAILED;
    }
    return MENU_DONE;
}

int eep_act_chassis(menu_state *state, const menu_row *)
{
    eep_prog_state *st = eep_state_of(state);
    int rc = eep_ask_serial(st, 0);
    if (rc == MENU_DONE)
        rc = eep_ask_mac(st, 0);
    if (rc != MENU_DONE)
        return rc;
    return program_and_verify_eep(st, 0) ? MENU_FAILED : MENU_DONE;
}

// Ends whichever menu it was chosen in, since both tables use it: the main menu passes MENU_LEAVE
// on to the dialogue, while serial_mac_menu turns it into MENU_DONE and falls back to the main
// menu.
int eep_act_quit(menu_state *, const menu_row *)
{
    printf("\ngood bye!\n");
    return MENU_LEAVE;
}

// Gives the current value for a row by its key. A new row in eep_main_rows that names this
// function needs a case here too, or its value shows as empty.
int eep_value(char *buffer, int room, menu_state *state, const menu_row *row)
{
    const eep_prog_state *st = eep_state_of(state);
    size_t n = static_cast<size_t>(room);
    switch (row->key) {
    case 'I':
        return snprintf(buffer, n, "%d", st->idc);
    case 'R':
        return snprintf(buffer, n, "%d", st->revision);
    case 'P':
        return snprintf(buffer, n, "[%d %d]", st->port_type1, st->port_type2);
    case 'O':
        return snprintf(buffer, n, "%d", st->color);
    case 'M':
        return snprintf(buffer, n, "%s", st->model);
    case 'T':
        return snprintf(buffer, n, "%s", st->top_assembly);
    case 'E':
        return snprintf(buffer, n, "%u", st->vlan);
    case 'F':
        return snprintf(buffer, n, "%d", st->first_slot);
    case 'L':
        return snprintf(buffer, n, "%d", st->last_slot);
    default:
        return snprintf(buffer, n, "%s", "");
    }
}

// Rows with key 0 and no action are separators, which eep_menu_line refuses as choices. The
// letters must differ, as an answer is looked up by its first one. The labels have to outlive the
// menu because last_label keeps a pointer to them.
const menu_row eep_main_rows[] = {
    {'I', "Set IDC", eep_act_idc, eep_value, nullptr},
    {'R', "Set revision", eep_act_revision, eep_value, nullptr},
    {'P', "Set port code[s]", eep_act_ports, eep_value, nullptr},
    {'O', "Set color", eep_act_color, eep_value, nullptr},
    {'A', "Set all above values", eep_act_all, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'N', "Set Serial & MAC for each slot", eep_act_serial_mac, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'M', "Set slot/chassis model", eep_act_model, eep_value, nullptr},
    {'T', "Set top assembly number", eep_act_assembly, eep_value, nullptr},
    {'E', "Set MAPS VLAN Id", eep_act_vlan, eep_value, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'F', "Set first slot in gang", eep_act_first, eep_value, nullptr},
    {'L', "Set last slot in gang", eep_act_last, eep_value, nullptr},
    {'G', "Gang program slot EEPROMs", eep_act_gang, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'D', "Dump/Edit slot/chassis EEPROM", eep_act_dump, nullptr, nullptr},
    {'S', "Program slot EEPROM", eep_act_slot, nullptr, nullptr},
    {'C', "Program chassis EEPROM", eep_act_chassis, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'Q', "Quit", eep_act_quit, nullptr, nullptr},
};
constexpr int EEP_MAIN_ROWS = static_cast<int>(sizeof eep_main_rows / sizeof eep_main_rows[0]);

// ---- the serial and MAC sub-menu ---------------------------------------------------------

// The sub-menu keeps its own last action; its rows act on the dialogue's record.
struct eep_sub_state {
    // First member for the same reason as in eep_ask: eep_sub_of casts the head back to this
    // record to reach st.
    menu_state menu;
    eep_prog_state *st;
};

eep_prog_state *eep_sub_of(menu_state *state)
{
    return reinterpret_cast<eep_sub_state *>(state)->st;
}

int eep_sub_serial(menu_state *state, const menu_row *)
{
    int32_t slot = 0;
    int rc = eep_ask_number(&eep_slot_rule, &slot);
    return rc == MENU_DONE ? eep_ask_serial(eep_sub_of(state), slot) : rc;
}

int eep_sub_mac(menu_state *state, const menu_row *)
{
    int32_t slot = 0;
    int rc = eep_ask_number(&eep_slot_rule, &slot);
    return rc == MENU_DONE ? eep_ask_mac(eep_sub_of(state), slot) : rc;
}

int eep_sub_both(menu_state *state, const menu_row *)
{
    eep_prog_state *st = eep_sub_of(state);
    int32_t slot = 0;
    int rc = eep_ask_number(&eep_slot_rule, &slot);
    if (rc == MENU_DONE)
        rc = eep_ask_serial(st, slot);
    return rc == MENU_DONE ? eep_ask_mac(st, slot) : rc;
}

// Walks the gang range, both ends included, and stops at the first prompt that is quit or fails;
// slots already answered keep their new values. When the first slot lies above the last, it asks
// nothing and reports MENU_DONE.
int eep_sub_range(menu_state *state, bool with_mac)
{
    eep_prog_state *st = eep_sub_of(state);
    for (int slot = st->first_slot; slot <= st->last_slot; slot++) {
        int rc = eep_ask_serial(st, slot);
        if (rc == MENU_DONE && with_mac)
            rc = eep_ask_mac(st, slot);
        if (rc != MENU_DONE)
            return rc;
    }
    return MENU_DONE;
}

int eep_sub_all(menu_state *state, const menu_row *)
{
    return eep_sub_range(state, true);
}

int eep_sub_serials(menu_state *state, const menu_row *)
{
    return eep_sub_range(state, false);
}

const menu_row eep_sub_rows[] = {
    {'S', "Set serial number for a slot", eep_sub_serial, nullptr, nullptr},
    {'M', "Set MAC address for a slot", eep_sub_mac, nullptr, nullptr},
    {'B', "Set MAC & serial for a slot", eep_sub_both, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'A', "Set MAC & serial for ALL slots in current range", eep_sub_all, nullptr, nullptr},
    {'C', "Set serial for ALL slots in current range", eep_sub_serials, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'Q', "Quit", eep_act_quit, nullptr, nullptr},
};
constexpr int EEP_SUB_ROWS = static_cast<int>(sizeof eep_sub_rows / sizeof eep_sub_rows[0]);

// Both menus: the row of the answer's first letter runs, its result and
// label are kept for the next question.
int eep_menu_line(menu_state *state, char *line, int length, const menu_row *rows, int count)
{
    const menu_row *row = length ? find_key(rows, count, line[0]) : nullptr;
    // The action test catches a separator row as well as an unknown letter or an empty line. A
    // refused answer leaves last_result and last_label as they were.
    if (!row || !row->action) {
        printf("\n\nERROR: Please choose from the list below!!\n");
        return MENU_AGAIN;
    }
    // An action that was quit at one of its own prompts returns MENU_LEAVE, which goes out through
    // here like the answer Q. Typing quit at a number prompt of the main menu therefore ends the
    // dialogue, not just that prompt.
    int rc = row->action(state, row);
    state->last_result = rc;
    state->last_label = row->label;
    return rc;
}

int eep_main_line(menu_state *state, char *line, int length)
{
    return eep_menu_line(state, line, length, eep_main_rows, EEP_MAIN_ROWS);
}

int eep_sub_line(menu_state *state, char *line, int length)
{
    return eep_menu_line(state, line, length, eep_sub_rows, EEP_SUB_ROWS);
}

const char *eep_result_text(const menu_state *state)
{
    return state->last_result == MENU_DONE ? "OK" : "NOT OK";
}

// The sub-menu's question: the rows, the gang range's values two to a
// line, then the question.  Null when out of memory.
char *eep_sub_prompt(eep_sub_state *sub)
{
    char *rows = make_prompt(&sub->menu, eep_sub_rows, EEP_SUB_ROWS, nullptr);
    if (!rows)
        return nullptr;
    // The rows are copied into the buffer and freed at once. The finished text is returned as
    // sb.buf, which serial_mac_menu must release with free after the question.
    sbuf sb;
    sbprintf(&sb, "%s\nCurrent values:\n", rows);
    free(rows);
    sbprintf(&sb, "   : serial       | MAC              ");
    sbprintf(&sb, "   : serial       | MAC               \n");
    const eep_prog_state *st = sub->st;
    int cells = 0;
    for (int slot = st->first_slot; slot <= st->last_slot; slot++) {
        const eep_slot_values *v = eep_slot_get(st, slot);
        const uint8_t *m = v->mac;
        // The precision bounds the read, so a serial that fills all EEP_PROG_SERIAL_SIZE
        // characters needs no NUL after it. The equal width keeps the columns aligned for short
        // ones.
        sbprintf(&sb, " %2d: %*.*s | %02x-%02x-%02x-%02x-%02x-%02x", slot, EEP_PROG_SERIAL_SIZE,
                 EEP_PROG_SERIAL_SIZE, v->serial, m[0], m[1], m[2], m[3], m[4], m[5]);
        if (++cells % 2 == 0)
            sbprintf(&sb, "\n");
    }
    // Closes a line left half full: slots 1 to 15 make seven pairs and a single last cell.
    if (cells % 2)
        sbprintf(&sb, "\n");
    sbprintf(&sb, "\n");
    if (sub->menu.last_label)
        sbprintf(&sb, "You '%s' -- %s\nWhat to do now? ", sub->menu.last_label, eep_result_text(&sub->menu));
    else
        sbprintf(&sb, "\nWhat to do? ");
    return sb.buf;
}

// Builds the prompt afresh on every round, so that the table shows the values just entered. Only
// MENU_LEAVE or running out of memory ends the loop; a failed action merely shows as NOT OK in the
// next prompt.
int serial_mac_menu(eep_prog_state *st)
{
    eep_sub_state sub = {};
    init_menu_state(&sub.menu);
    sub.st = st;
    for (;;) {
        char *prompt = eep_sub_prompt(&sub);
        if (!prompt) {
            printf("out of memory\n");
            return MENU_FAILED;
        }
        int rc = get_line_parse(prompt, eep_sub_line, &sub.menu);
        free(prompt);
        if (rc == MENU_LEAVE)
            return MENU_DONE;
    }
}

int eep_main_menu(eep_prog_state *st)
{
    eep_rule('=', EEP_NOTE_RULE);
    printf("NOTE:\n");
    printf("Before you send any data to the EEPROM (by using any of the 'Program' commands)\n");
    printf("make sure that the values you are about to program are valid.\n");
    eep_rule('=', EEP_NOTE_RULE);
    printf("\n");
    char *prompt;
    if (st->menu.last_label)
        prompt = make_prompt(&st->menu, eep_main_rows, EEP_MAIN_ROWS, "You '%s' -- %s\nWhat to do now",
                             st->menu.last_label, eep_result_text(&st->menu));
    else
        prompt = make_prompt(&st->menu, eep_main_rows, EEP_MAIN_ROWS, "\nWhat to do");
    if (!prompt) {
        printf("out of memory\n");
        // Leaves instead of failing, because eep_prog_dialogue repeats on every other result and
        // would keep running into the same shortage.
        return MENU_LEAVE;
    }
    int rc = get_line_parse(prompt, eep_main_line, &st->menu);
    free(prompt);
    return rc;
}

// ---- passive modules ----------------------------------------------------------------------

// Builds the image of a description file: 0, or what failed (-1).
int eep_passive_image(const char *path, uint8_t *image)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        perror("fopen");
        return -1;
    }
    // The image starts as zeros here, unlike the 0xFF of eep_build_image, so bytes the builder
    // does not set are written and verified as 0.
    memset(image, 0, EEP_PROG_IMAGE_SIZE);
    int rc = passive_build_eep(f, image);
    fclose(f);
    return rc;
}

// How much of a passive image to write: 128 bytes while the port entries
// stay inside them, else all 256.
int eep_passive_length(const uint8_t *image)
{
    // The slot count selects the layout, and with it both the place of the port count and the
    // limit to compare it with, just as eep_print_passive chooses them.
    unsigned slots = image[PASSIVE_OFF_SLOTCOUNT];
    bool small = slots <= PASSIVE_SMALL_MAX_SLOTS;
    int ports = image[small ? PASSIVE_OFF_PORTCOUNT_SMALL : PASSIVE_OFF_PORTCOUNT_LARGE];
    bool fits = small ? ports < EEP_PASSIVE_FIT_SMALL : ports < EEP_PASSIVE_FIT_LARGE;
    return fits ? EEP_PROG_WRITE_SIZE : EEP_PROG_IMAGE_SIZE;
}

}  // namespace

// The dialogue's record for sbt modules, alive as long as the shell. The empty initializer leaves
// slots null and slot_count 0, the state eep_slot_get and eep_slot_grow start from. Settings such
// as id and model carry over from one dialogue to the next; the slot records do not.
eep_prog_state sbt_eep_prog = [] {
    eep_prog_state st = {};
    st.color = 1;
    st.first_slot = SBT_GANG_FIRST;
    st.last_slot = SBT_GANG_LAST;
    st.write = sbt_write_eep;
    st.read = sbt_read_eep;
    st.print_ext = sbt_print_ext_eep;
    return st;
}();

// Same dialogue with other access functions. The gang range starts as 0 to 0, so a gang run covers
// slot 0 alone until the operator sets another range.
eep_prog_state zbt_eep_prog = [] {
    eep_prog_state st = {};
    st.color = 0;
    st.first_slot = 0;
    st.last_slot = 0;
    st.write = zbt_write_to_eep;
    st.read = zbt_read_from_eep;
    st.print_ext = sbt_print_ext_eep;
    return st;
}();

// Slot 0 is the chassis at 0x70. Module slots count up from 0x20, so slot 1 is 0x20, slot 2 is
// 0x21 and slot 16 is 0x2f.
uint32_t devid_for(int slot)
{
    SB_ASSERT_TEXT(slot >= -1 && slot <= EEP_PROG_MAX_SLOT, "slot>=-1 && slot<16");
    return slot == 0 ? EEP_CHASSIS_DEV : EEP_SLOT_DEV_BASE + static_cast<uint32_t>(slot - 1);
}

sbt_eep_way sbt_eep_method(int slot)
{
    uint32_t dev = devid_for(slot);
    int kind = is_asbt(dev);
    if (kind == -1) {
        printf("woops, no board\n");
        return SBT_EEP_NONE;
    }
    uint8_t mode2 = 0;
    // The ICM path needs all three: a board of kind 1, a register that could be read, and the PE
    // bit set in it. A failed register read is not reported as an error but falls through to the
    // direct path.
    if (kind == 1 && i2cr_byte(dev, ASBT_REG_MODE2, &mode2) == 0 && (mode2 & ASBT_MODE2_PE))
        return SBT_EEP_ICM;
    return SBT_EEP_DIRECT;
}

int sbt_read_eep(int slot, uint8_t *image)
{
    return sbt_eep_transfer(slot, {false, image, EEP_PROG_IMAGE_SIZE});
}

int sbt_write_eep(int slot, uint8_t *image, int length)
{
    return sbt_eep_transfer(slot, {true, image, length});
}

// Never returns null: a slot outside the table yields the shared zero record. The pointer is good
// only until the next eep_slot_grow or eep_slots_free.
const eep_slot_values *eep_slot_get(const eep_prog_state *st, int slot)
{
    return slot >= 0 && slot < st->slot_count ? &st->slots[slot] : &eep_no_values;
}

// Makes sure the table reaches up to slot and returns its record, or null when out of memory. The
// index is the slot number itself, chassis included: the first call with slot 5 creates records 0
// to 5, all zero.
eep_slot_values *eep_slot_grow(eep_prog_state *st, int slot)
{
    SB_ASSERT(slot >= 0);
    if (slot >= st->slot_count) {
        size_t count = static_cast<size_t>(slot) + 1;
        auto *grown = static_cast<eep_slot_values *>(realloc(st->slots, count * sizeof(eep_slot_values)));
        // realloc leaves the old block intact when it fails, so st->slots is replaced only after
        // this test and the values entered so far survive.
        if (!grown)
            return nullptr;
        // Clears only the new tail: growing from 6 records to 9 zeroes records 6 to 8 and leaves 0
        // to 5 alone.
        memset(grown + st->slot_count, 0, (count - static_cast<size_t>(st->slot_count)) * sizeof(eep_slot_values));
        st->slots = grown;
        st->slot_count = static_cast<int>(count);
    }
    return &st->slots[slot];
}

void eep_slots_free(eep_prog_state *st)
{
    free(st->slots);
    // Resetting both fields makes the record ready for the next dialogue, which finds an empty
    // table instead of a freed one.
    st->slots = nullptr;
    st->slot_count = 0;
}

// Builds the image in memory without touching hardware: the shared base bytes, then the slot's MAC
// and serial at their fixed places, then the optional items. Returns -1 when an item could not be
// added, and the image must not be written then.
int eep_build_image(const eep_prog_state *st, int slot, uint8_t *image)
{
    memset(image, 0xFF, EEP_PROG_IMAGE_SIZE);
    image[EEP_BYTE_IDC_LOW] = static_cast<uint8_t>(st->idc);
    image[EEP_BYTE_PORT_TYPE1] = static_cast<uint8_t>(st->port_type1);
    image[EEP_BYTE_PORT_TYPE2] = static_cast<uint8_t>(st->port_type2);
    image[EEP_BYTE_REV] = static_cast<uint8_t>(st->revision);
    image[EEP_BYTE_IDC_HIGH] = static_cast<uint8_t>(((st->idc >> EEP_IDC_HIGH_SHIFT) & EEP_IDC_HIGH_MASK) |
                                                    (st->color ? EEP_COLOR_BIT : 0));

    uint8_t *tlv = image + TLV_EEPROM_OFFSET;
    const eep_slot_values *v = eep_slot_get(st, slot);
    memcpy(tlv + TLV_OFF_MAC0, v->mac, TLV_MAC_SIZE);
    memset(tlv + TLV_OFF_MAC1, 0, TLV_MAC_SIZE);
    size_t n = strnlen(v->serial, TLV_SERIAL_SIZE);
    memcpy(tlv + TLV_OFF_SERIAL, v->serial, n);
    // A serial that fills the field has no room for a NUL and gets none, so readers must bound it
    // by the field size.
    if (n < TLV_SERIAL_SIZE)
        tlv[TLV_OFF_SERIAL + n] = 0;

    bool ok = true;
    // Empty texts and VLAN 0 are left out. Once an add has failed, ok stays false and skips the
    // remaining items.
    if (st->model[0])
        ok = eeprom_add_item(tlv, TLV_TAG_MODEL, 0, st->model, EEP_MODEL_ROOM) > 0;
    if (ok && st->top_assembly[0])
        ok = eeprom_add_item(tlv, TLV_TAG_ASSEMBLY, 0, st->top_assembly, EEP_ASSEMBLY_ROOM) > 0;
    if (ok && st->vlan)
        ok = eeprom_add_item(tlv, TLV_TAG_VLAN, 0, &st->vlan, EEP_VLAN_SIZE) > 0;
    if (!ok) {
        printf("Building the eeprom image of slot %d failed\n", slot);
        return -1;
    }
    return 0;
}

// Writes the slot and accepts it only after reading it back. The check goes field by field, not
// over the whole image, because only the first EEP_PROG_WRITE_SIZE bytes are written while the
// read fetches all of them. The values printed at the end are those read from the EEPROM.
int program_and_verify_eep(eep_prog_state *st, int slot)
{
    uint8_t image[EEP_PROG_IMAGE_SIZE];
    uint8_t back[EEP_PROG_IMAGE_SIZE];
    if (eep_build_image(st, slot, image))
        return -1;
    if (st->write(slot, image, EEP_PROG_WRITE_SIZE) || st->read(slot, back))
        return -1;
    if (!eep_base_matches(st, back) || !eep_values_match(eep_slot_get(st, slot), back)) {
        printf("Verify eeprom info in slot:%d failed\n", slot);
        return -1;
    }
    if (!eep_tlv_matches(st, back)) {
        printf("Verify eeprom tlv info in slot:%d failed\n", slot);
        return -1;
    }
    eep_print_image(st, slot, back);
    return 0;
}

// A failing slot does not stop the run: its number is collected and the next one is tried, so the
// operator gets one list at the end. The length of that list also tells whether anything failed.
int gang_program(eep_prog_state *st)
{
    sbuf failed;
    for (int slot = st->first_slot; slot <= st->last_slot; slot++)
        if (program_and_verify_eep(st, slot))
            sbprintf(&failed, " %d", slot);
    if (!failed.len)
        return MENU_DONE;
    printf("\n");
    eep_rule('*', EEP_FAIL_RULE);
    printf("****** Failed to write to slot(s)%s\n", failed.buf);
    eep_rule('*', EEP_FAIL_RULE);
    sbfree(&failed);
    return MENU_FAILED;
}

// Replaces the dialogue's settings with those of the slot, so that they can be edited and
// programmed again. The MAC and serial are printed but not taken into the slot's record;
// programming uses the ones entered there. A failed read changes nothing.
int load_eep_values(eep_prog_state *st, int slot)
{
    uint8_t image[EEP_PROG_IMAGE_SIZE];
    if (st->read(slot, image)) {
        printf("Read slot %d failed\n", slot);
        return MENU_FAILED;
    }
    eep_print_image(st, slot, image);
    st->idc = image[EEP_BYTE_IDC_LOW] | (image[EEP_BYTE_IDC_HIGH] & EEP_IDC_HIGH_MASK) << EEP_IDC_HIGH_SHIFT;
    st->port_type1 = image[EEP_BYTE_PORT_TYPE1];
    st->port_type2 = image[EEP_BYTE_PORT_TYPE2];
    st->revision = image[EEP_BYTE_REV];
    st->color = image[EEP_BYTE_IDC_HIGH] >> EEP_COLOR_SHIFT;

    const uint8_t *tlv = image + TLV_EEPROM_OFFSET;
    // Cleared first, so that an item absent from this EEPROM does not leave the previous slot's
    // text in place.
    memset(st->model, 0, sizeof st->model);
    memset(st->top_assembly, 0, sizeof st->top_assembly);
    eeprom_get_item(tlv, TLV_TAG_MODEL, 0, st->model, sizeof st->model);
    eeprom_get_item(tlv, TLV_TAG_ASSEMBLY, 0, st->top_assembly, sizeof st->top_assembly);
    uint16_t vlan = 0;
    // Any result other than the full two bytes counts as no VLAN, so an odd-sized item cannot
    // leave a partial value.
    if (eeprom_get_item(tlv, TLV_TAG_VLAN, 0, &vlan, EEP_VLAN_SIZE) != EEP_VLAN_SIZE)
        vlan = 0;
    st->vlan = vlan;
    return MENU_DONE;
}

void eep_prog_dialogue(eep_prog_state *st)
{
    init_menu_state(&st->menu);
    // Every result except MENU_LEAVE shows the menu again, failed actions included. The slot table
    // is freed only after the loop, so serials and MACs last through the whole dialogue.
    while (eep_main_menu(st) != MENU_LEAVE) {
    }
    eep_slots_free(st);
}

// ---- commands -------------------------------------------------------------------------------

int sbt_prog_eep(int, char **)
{
    printf("\n\nWelcome to your friendly EEPROM programming helper!\n");
    printf("You can quit any time by typing in 'quit' or pressing ctrl-d\n");
    eep_prog_dialogue(&sbt_eep_prog);
    return 0;
}

int dump_passive_eep(int argc, char **argv)
{
    if (argc > 2)
        return -1;
    // Without an argument the chassis EEPROM, slot 0, is dumped.
    int slot = 0;
    if (argc == 2) {
        slot = eep_slot_arg(argv[1]);
        if (slot < 0) {
            printf("slot %s is not 0-16\n", argv[1]);
            return -1;
        }
    }
    uint8_t image[EEP_PROG_IMAGE_SIZE];
    if (sbt_read_eep(slot, image))
        return -1;
    eep_print_info(slot, image);
    sbt_print_ext_eep(slot, image);
    return 0;
}

// A dry run of program_passive_eep: it builds and prints the image without reading or writing an
// EEPROM. Passing slot 0 to the print leaves out the port types, which appear only for slots above
// 0.
int parse_passive_pmd(int argc, char **argv)
{
    if (argc < 2) {
        printf("syntax: %s <filename>\n", argv[0]);
        return -1;
    }
    printf("parsing file %s\n", argv[1]);
    uint8_t image[EEP_PROG_IMAGE_SIZE];
    int rc = eep_passive_image(argv[1], image);
    if (rc)
        return rc;
    eep_print_info(0, image);
    sbt_print_ext_eep(0, image);
    return 0;
}

int program_passive_eep(int argc, char **argv)
{
    // A wrong number of words and a bad slot both end up as -1 and get the same syntax line. The
    // file is not opened before this test has passed.
    int slot = argc == 3 ? eep_slot_arg(argv[2]) : -1;
    if (slot < 0) {
        printf("%s", PASSIVE_SYNTAX);
        return -1;
    }
    printf("using file %s to write slot %s\n", argv[1], argv[2]);
    uint8_t image[EEP_PROG_IMAGE_SIZE];
    int rc = eep_passive_image(argv[1], image);
    if (rc)
        return rc;
    int length = eep_passive_length(image);
    if (sbt_write_eep(slot, image, length)) {
        printf("%s write_eep failed!\n", PASSIVE_WHO);
        return -1;
    }
    uint8_t back[EEP_PROG_IMAGE_SIZE];
    if (sbt_read_eep(slot, back)) {
        printf("%s read_eep for verify failed!\n", PASSIVE_WHO);
        return -1;
    }
    // Only the bytes written are compared. After a short write the rest of the EEPROM keeps its
    // earlier contents, which need not match the zeros in the image.
    if (memcmp(image, back, static_cast<size_t>(length)) != 0) {
        printf("%s verify failed!\n", PASSIVE_WHO);
        printf("%s EEPROM may not be big enough !\n", PASSIVE_WHO);
        printf("%s Check WRITE protect jumper on board !\n", PASSIVE_WHO);
        return -1;
    }
    printf("%s verify OK!\n", PASSIVE_WHO);
    return 0;
}
