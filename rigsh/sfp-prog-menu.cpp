// The SFP programmer's dialogue ("sfp-prog-1394"): its menu, the prompts
// that set each value, and the command that runs it.
#include "rigsh/sfp-prog.h"

#include "rigsh/rigsh.h"

#include "libhearth/clock.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Looked up by its exact section name when the programmer starts; a database without this section
// ends the command before the menu appears.
constexpr const char *SFP_DEFAULT_PART = "FWP-1394A-V";
// Counts characters without the terminating null; the path buffer below is one byte larger to hold
// it.
constexpr int SFP_PATH_MAX = 255;

// What a prompt's line handler gets: the menu head first, as get_line_parse
// hands it over.
struct sfp_ask {
    // Must stay the first member: the line handlers get a pointer to this head, and sfp_ask_of
    // casts it back to the whole sfp_ask.
    menu_state menu;
    int layout;                   // date code prompt
    // The slot and the port prompt share this field, so the slot has to be copied out before the
    // port is asked for.
    int value;                    // slot and port prompts
    sfp_serial serial;
    sfp_date_code date;
    char revision[5];
    const menu_row *rows;         // selection menus
    int count;
    // Points into rows, so it is usable only as long as the array given to sfp_choose exists.
    const menu_row *chosen;
    char path[SFP_PATH_MAX + 1];
};

sfp_ask *sfp_ask_of(menu_state *state)
{
    return reinterpret_cast<sfp_ask *>(state);
}

// The main menu hands out &st->menu, so this cast holds only while menu is the first member of
// sfp_prog_state. It must not be used on the head of an sfp_ask, which is followed by other
// fields.
sfp_prog_state *sfp_state_of(menu_state *state)
{
    return reinterpret_cast<sfp_prog_state *>(state);
}

// Asks one question with ask as the handler's storage. Only the menu head is initialised here:
// what the caller put into the other fields, such as layout or rows, reaches the handler, and the
// answer is read from ask afterwards. That answer counts only when the result is MENU_DONE.
int sfp_prompt(const char *prompt, menu_line_handler handler, sfp_ask *ask)
{
    init_menu_state(&ask->menu);
    return get_line_parse(prompt, handler, &ask->menu);
}

int sfp_slot_line(menu_state *state, char *line, int)
{
    return sfp_answer_slot(line, &sfp_ask_of(state)->value);
}

int sfp_port_line(menu_state *state, char *line, int)
{
    return sfp_answer_port(line, &sfp_ask_of(state)->value);
}

int sfp_serial_line(menu_state *state, char *line, int)
{
    return sfp_answer_serial(line, &sfp_ask_of(state)->serial);
}

int sfp_revision_line(menu_state *state, char *line, int)
{
    return sfp_answer_revision(line, sfp_ask_of(state)->revision);
}

int sfp_date_line(menu_state *state, char *line, int)
{
    sfp_ask *ask = sfp_ask_of(state);
    return sfp_answer_date_code(line, ask->layout, &ask->date);
}

int sfp_choice_line(menu_state *state, char *line, int length)
{
    sfp_ask *ask = sfp_ask_of(state);
    // Only the first character of the line counts, and an empty line is not looked up. A row with
    // key 0 is refused as well, so a part whose letter is still unset cannot be chosen.
    const menu_row *row = length ? find_key(ask->rows, ask->count, line[0]) : nullptr;
    if (!row || !row->key) {
        puts("ERROR: Please select one from the list below!");
        return MENU_AGAIN;
    }
    ask->chosen = row;
    return MENU_DONE;
}

int sfp_path_line(menu_state *state, char *line, int length)
{
    // A path cut short could name another file.
    if (length > SFP_PATH_MAX) {
        printf("ERROR: path can only be %d characters long!\n", SFP_PATH_MAX);
        return MENU_AGAIN;
    }
    // The extra byte takes the null along. The longest accepted path, 255 characters, fills the
    // 256 bytes of the buffer exactly.
    memcpy(sfp_ask_of(state)->path, line, static_cast<size_t>(length) + 1);
    return MENU_DONE;
}

// A selection menu of rows: the chosen row, or null after a quit.
const menu_row *sfp_choose(const menu_row *rows, int count, const char *title)
{
    // ask lives only in this call, but the row returned from it belongs to the caller's array and
    // outlives it.
    sfp_ask ask = {};
    ask.rows = rows;
    ask.count = count;
    char *prompt = make_prompt(&ask.menu, rows, count, "%s", title);
    if (!prompt) {
        printf("out of memory\n");
        return nullptr;
    }
    int rc = sfp_prompt(prompt, sfp_choice_line, &ask);
    // The prompt text is owned here and released whether the question was answered or left.
    free(prompt);
    return rc == MENU_DONE ? ask.chosen : nullptr;
}

// ---- the menu's actions ------------------------------------------------------------------

int sfp_set_manufacturer(menu_state *state, const menu_row *)
{
    sfp_prog_state *st = sfp_state_of(state);
    const sfp_db *db = sfp_database;
    // An empty list answers MENU_DONE rather than a failure, so "Set all values" moves on with its
    // result unchanged.
    if (!db || db->manufacturer_count == 0) {
        puts("\nThere are no manufacturers loaded!");
        return MENU_DONE;
    }
    printf("\nPlease select the manufacturer code from the list below.\n");
    const menu_row *row = sfp_choose(db->manufacturers, db->manufacturer_count, "Manufacturer code");
    if (!row)
        return MENU_LEAVE;
    // Both pointers are borrowed from the database, not copied. When another database is
    // installed, sfp_prog_defaults has to replace them.
    st->manufacturer_code = sfp_manufacturer_code(row);
    st->manufacturer_name = row->label;
    return MENU_DONE;
}

int sfp_set_date(menu_state *state, const menu_row *)
{
    sfp_prog_state *st = sfp_state_of(state);
    // The part decides how six digits are read. 012024 is week 1 of 2024 in the inf_ layout, but
    // year 01 and month 20, which is refused, in the kvo_id layout. Without a part of one of these
    // layouts the question is not asked.
    int layout = st->part ? st->part->layout : SFP_LAYOUT_ANY;
    if (layout != SFP_LAYOUT_INF && layout != SFP_LAYOUT_KVO) {
        puts("Set part before setting date code!");
        return MENU_FAILED;
    }
    sfp_ask ask = {};
    ask.layout = layout;
    const char *prompt = layout == SFP_LAYOUT_INF ? "Date code (WWYYYY)? " : "Date code (yymmdd)? ";
    // The stored date changes only after an accepted answer; leaving the prompt keeps the old one.
    int rc = sfp_prompt(prompt, sfp_date_line, &ask);
    if (rc == MENU_DONE)
        st->date = ask.date;
    return rc;
}

int sfp_set_revision(menu_state *state, const menu_row *)
{
    sfp_ask ask = {};
    // The handler pads the answer to four characters, so sfp_build_image can copy a fixed four
    // bytes from the state.
    int rc = sfp_prompt("Revision number (000 - 999)? ", sfp_revision_line, &ask);
    if (rc == MENU_DONE)
        memcpy(sfp_state_of(state)->revision, ask.revision, sizeof ask.revision);
    return rc;
}

int sfp_set_part(menu_state *state, const menu_row *)
{
    sfp_prog_state *st = sfp_state_of(state);
    const sfp_db *db = sfp_database;
    if (!db)
        return MENU_FAILED;
    // A temporary menu, each row's data pointing back at its part. The database's own array keeps
    // its order, which matters because sfp_prog_defaults takes its first entry as the default.
    std::vector<menu_row> rows;
    for (int i = 0; i < db->part_count; i++)
        rows.push_back({db->parts[i].key, db->parts[i].name, nullptr, nullptr, &db->parts[i]});
    // Rows with equal letters keep the order of the database; parts without a letter, key 0, come
    // first.
    std::stable_sort(rows.begin(), rows.end(), [](const menu_row &a, const menu_row &b) { return a.key < b.key; });
    printf("\n\nPlease select part from list below.\n");
    const menu_row *row = sfp_choose(rows.data(), static_cast<int>(rows.size()), "Part number");
    if (!row)
        return MENU_LEAVE;
    // The row dies with the vector when this function returns, so the state takes the part itself,
    // which the database owns.
    const auto *part = static_cast<const sfp_part *>(row->data);
    // A date code of the other layout means nothing to this part.
    if (!st->part || st->part->layout != part->layout)
        st->date = {};
    // Stored after the comparison above, which needs the old part: changing from an inf_ part to a
    // kvo_id part clears the date, changing between two parts of one layout keeps it.
    st->part = part;
    return MENU_DONE;
}

int sfp_set_serial(menu_state *state, const menu_row *)
{
    return sfp_ask_serial(&sfp_state_of(state)->start_serial);
}

// The order of the two ports is not checked here, since either may be entered first;
// sfp_program_cycle refuses a start that lies behind the end.
int sfp_set_start(menu_state *state, const menu_row *)
{
    puts("Please enter the starting port:");
    return sfp_ask_port(&sfp_state_of(state)->start);
}

int sfp_set_end(menu_state *state, const menu_row *)
{
    puts("Please enter the ending port:");
    return sfp_ask_port(&sfp_state_of(state)->end);
}

int sfp_set_all(menu_state *state, const menu_row *)
{
    // These are the actions of the single menu entries. They can be called with a null row because
    // none of the seven looks at that argument.
    static constexpr menu_action steps[] = {sfp_set_manufacturer, sfp_set_date,  sfp_set_revision, sfp_set_part,
                                            sfp_set_serial,       sfp_set_start, sfp_set_end};
    int result = MENU_DONE;
    for (menu_action step : steps) {
        int rc = step(state, nullptr);
        // Leaving one prompt ends the series at once, and values already set stay set. Another
        // failure is only remembered: the remaining steps still run, and the last such code
        // becomes the answer.
        if (rc == MENU_LEAVE)
            return MENU_LEAVE;
        if (rc != MENU_DONE)
            result = rc;
    }
    return result;
}

// With 1 the cycle writes the ports and then verifies them; sfp_test_only passes 0, which only
// compares what the ports hold with the images they would get.
int sfp_run_cycle(menu_state *state, const menu_row *)
{
    return sfp_program_cycle(sfp_state_of(state), 1);
}

int sfp_test_only(menu_state *state, const menu_row *)
{
    return sfp_program_cycle(sfp_state_of(state), 0);
}

int sfp_check_serial(menu_state *state, const menu_row *)
{
    return sfp_serial_check(sfp_state_of(state));
}

int sfp_show_report(menu_state *state, const menu_row *)
{
    print_programming_report(sfp_state_of(state));
    return MENU_DONE;
}

int sfp_display(menu_state *state, const menu_row *)
{
    sfp_prog_state *st = sfp_state_of(state);
    sfp_port port;
    if (sfp_ask_port(&port) != MENU_DONE)
        return MENU_LEAVE;
    // Cleared first, so that bytes the read does not deliver print as 00 and not as leftover stack
    // contents.
    uint8_t image[SFP_IMAGE_SIZE] = {};
    if (sfp_read_port(st->model, &port, image))
        return MENU_FAILED;
    print_sfp_eeprom(image, st->decode);
    return MENU_DONE;
}

int sfp_load_database(menu_state *, const menu_row *)
{
    sfp_ask ask = {};
    int rc = sfp_prompt("Enter the full path to database file (ex. /config/mysfp.txt): ", sfp_path_line, &ask);
    if (rc != MENU_DONE)
        return rc;
    // When a new database was installed, the reset hook has by now moved the part and manufacturer
    // pointers over to it. After an error the old database and the settings stay.
    return parse_sfp_db(ask.path) == 0 ? MENU_DONE : MENU_FAILED;
}

int sfp_quit(menu_state *, const menu_row *)
{
    puts("\ngood bye!");
    return MENU_LEAVE;
}

int sfp_toggle_decode(menu_state *state, const menu_row *)
{
    sfp_prog_state *st = sfp_state_of(state);
    // Read by the display command: 0 prints the hex dump alone, otherwise the table of fields
    // follows it.
    st->decode = !st->decode;
    return MENU_DONE;
}

int sfp_toggle_check(menu_state *state, const menu_row *)
{
    sfp_prog_state *st = sfp_state_of(state);
    // While set, a cycle goes from the presence check straight to the ports, without asking for
    // the labels of randomly picked SFPs.
    st->skip_check = !st->skip_check;
    return MENU_DONE;
}

// ---- the values the menu shows -------------------------------------------------------------

int sfp_show_manufacturer(char *buffer, int room, menu_state *state, const menu_row *)
{
    const sfp_prog_state *st = sfp_state_of(state);
    if (!st->manufacturer_code)
        return snprintf(buffer, static_cast<size_t>(room), "<no manufacturers loaded>");
    // Like the other show functions this answers snprintf's count, which is the length of the
    // whole text and can exceed room when the text was cut.
    return snprintf(buffer, static_cast<size_t>(room), "%s [%s]", st->manufacturer_code,
                    st->manufacturer_name ? st->manufacturer_name : "");
}

int sfp_show_date(char *buffer, int room, menu_state *state, const menu_row *)
{
    const sfp_prog_state *st = sfp_state_of(state);
    int layout = st->part ? st->part->layout : SFP_LAYOUT_ANY;
    // A missing part is told before a missing date, because sfp_set_date refuses to ask without
    // one. An empty text marks a date that is not set.
    const char *text = layout != SFP_LAYOUT_INF && layout != SFP_LAYOUT_KVO ? "<set part type first>"
                       : st->date.text[0]                                    ? st->date.text
                                                                             : "<date code not set>";
    return snprintf(buffer, static_cast<size_t>(room), "%s", text);
}

int sfp_show_revision(char *buffer, int room, menu_state *state, const menu_row *)
{
    return snprintf(buffer, static_cast<size_t>(room), "%s", sfp_state_of(state)->revision);
}

int sfp_show_part(char *buffer, int room, menu_state *state, const menu_row *)
{
    const sfp_part *part = sfp_state_of(state)->part;
    const char *name = !part ? "<PART NOT SET>" : part->display_name ? part->display_name : part->name;
    return snprintf(buffer, static_cast<size_t>(room), "%s", name);
}

int sfp_show_start_serial(char *buffer, int room, menu_state *state, const menu_row *)
{
    return snprintf(buffer, static_cast<size_t>(room), "%s", sfp_state_of(state)->start_serial.text);
}

int sfp_show_end_serial(char *buffer, int room, menu_state *state, const menu_row *)
{
    // No command sets this value; sfp_main_menu derives it just before the prompt is built.
    return snprintf(buffer, static_cast<size_t>(room), "%s", sfp_state_of(state)->end_serial.text);
}

int sfp_show_start(char *buffer, int room, menu_state *state, const menu_row *)
{
    return snprintf(buffer, static_cast<size_t>(room), "%s", sfp_state_of(state)->start.text);
}

int sfp_show_end(char *buffer, int room, menu_state *state, const menu_row *)
{
    return snprintf(buffer, static_cast<size_t>(room), "%s", sfp_state_of(state)->end.text);
}

int sfp_show_database(char *buffer, int room, menu_state *, const menu_row *)
{
    const char *name = sfp_database ? sfp_database->file_name : "<no database loaded>";
    return snprintf(buffer, static_cast<size_t>(room), "%s", name);
}

// The menu; the two toggles at the end are not shown.
const menu_row sfp_menu_rows[] = {
    {'A', "Set all values", sfp_set_all, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'M', "Set manufacturers code", sfp_set_manufacturer, sfp_show_manufacturer, nullptr},
    {'D', "Set date code", sfp_set_date, sfp_show_date, nullptr},
    {'R', "Set revision code", sfp_set_revision, sfp_show_revision, nullptr},
    {'P', "Set part", sfp_set_part, sfp_show_part, nullptr},
    {'S', "Set starting serial number", sfp_set_serial, sfp_show_start_serial, nullptr},
    {0, "..... ending serial number", nullptr, sfp_show_end_serial, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'F', "Set starting port number", sfp_set_start, sfp_show_start, nullptr},
    {'T', "Set ending port number", sfp_set_end, sfp_show_end, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'G', "Run program/test cycle", sfp_run_cycle, nullptr, nullptr},
    {'O', "Test only", sfp_test_only, nullptr, nullptr},
    {'V', "Check port serial number", sfp_check_serial, nullptr, nullptr},
    {'L', "Dump log of last test cycle", sfp_show_report, nullptr, nullptr},
    {'Y', "Display SFP data", sfp_display, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'C', "Load custom SFP database", sfp_load_database, sfp_show_database, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'Q', "Quit", sfp_quit, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {'_', nullptr, sfp_toggle_decode, nullptr, nullptr},
    {'=', nullptr, sfp_toggle_check, nullptr, nullptr},
};
constexpr int SFP_MENU_ROWS = static_cast<int>(std::size(sfp_menu_rows));
// The prompt shows only this many rows, while sfp_menu_line searches the whole table. The hidden
// rows therefore have to stay at the end, and the 2 has to match their number.
constexpr int SFP_MENU_SHOWN = SFP_MENU_ROWS - 2;

int sfp_menu_line(menu_state *state, char *line, int length)
{
    const menu_row *row = length ? find_key(sfp_menu_rows, SFP_MENU_ROWS, line[0]) : nullptr;
    // Rows without an action, such as the spacers and the ending serial number, are refused like
    // unknown letters.
    if (!row || !row->action) {
        printf("\n\nERROR: Please choose from the list below!!\n");
        return MENU_AGAIN;
    }
    sfp_prog_state *st = sfp_state_of(state);
    int rc;
    // Runs before the chosen action, so the actions can use st->model without testing it. Without
    // a chassis the action is not called and the command counts as failed.
    if (detect_system(&st->model) != 0 || !st->model) {
        puts("No hardware detected. Cannot continue.");
        rc = MENU_FAILED;
    } else {
        rc = row->action(state, row);
    }
    // The toggles have no label to show in the next question.
    if (row->label) {
        // Kept for the headline of the next question, where MENU_DONE reads "OK" and other results
        // "NOT OK".
        state->last_result = rc;
        state->last_label = row->label;
    }
    return rc;
}

// One question of the main menu: what the action answered.
int sfp_main_menu(sfp_prog_state *st)
{
    // Worked out anew for each question, because the last command may have changed the starting
    // serial or the port range it follows from.
    sfp_ending_serial(st, &st->end_serial);
    char *prompt;
    if (st->menu.last_label)
        prompt = make_prompt(&st->menu, sfp_menu_rows, SFP_MENU_SHOWN, "You '%s' -- %s\nWhat to do now",
                             st->menu.last_label, st->menu.last_result == MENU_DONE ? "OK" : "NOT OK");
    else
        prompt = make_prompt(&st->menu, sfp_menu_rows, SFP_MENU_SHOWN, "\nWhat to do");
    if (!prompt) {
        printf("out of memory\n");
        return MENU_LEAVE;
    }
    printf("\n");
    int rc = get_line_parse(prompt, sfp_menu_line, &st->menu);
    free(prompt);
    return rc;
}

}  // namespace

int sfp_ask_port(sfp_port *port)
{
    char prompt[32];
    sfp_ask ask = {};
    snprintf(prompt, sizeof prompt, "Slot number (1 - %d)? ", SFP_SLOTS);
    int rc = sfp_prompt(prompt, sfp_slot_line, &ask);
    if (rc != MENU_DONE)
        return rc;
    int slot = ask.value;
    snprintf(prompt, sizeof prompt, "Port number (1 - %d)? ", SFP_PORTS);
    rc = sfp_prompt(prompt, sfp_port_line, &ask);
    if (rc != MENU_DONE)
        return rc;
    // The caller's port is written only after both answers were accepted, so leaving at either
    // question keeps the old one.
    sfp_port_set(port, slot, ask.value);
    return MENU_DONE;
}

int sfp_ask_serial(sfp_serial *serial)
{
    char prompt[48];
    // Shows the one form sfp_answer_serial accepts: two week digits, a year character, the six OUI
    // characters and three hex digits, 12 in all.
    snprintf(prompt, sizeof prompt, "Serial number (wwy%shhh)? ", SFP_MAKER_OUI);
    sfp_ask ask = {};
    int rc = sfp_prompt(prompt, sfp_serial_line, &ask);
    if (rc == MENU_DONE)
        *serial = ask.serial;
    return rc;
}

int program_sfps(int, char **)
{
    timespec now{};
    clock_time_of_day(&now);
    // Seeds the rand() calls of sfp_shuffle, so that runs pick different ports for the random
    // check. The product is unsigned and may wrap.
    srand(static_cast<unsigned>(now.tv_sec) * static_cast<unsigned>(getpid()));
    // Has to be set before the parse, since the load itself calls the hook to point the settings
    // at the new database.
    sfp_db_reset_hook = sfp_prog_defaults;
    if (parse_sfp_db(sfp_db_default_name()) < 0)
        return 0;
    // A file that held no part also parses with 0, so the success above does not prove that a
    // database is installed.
    if (!sfp_database) {
        puts("No SFP database found? I can't do anything without it!");
        return 0;
    }
    puts("\n\nWelcome to your friendly SFP programming helper!");
    puts("You can quit any time by typing in 'quit' or pressing ctrl-d");
    if (zbt_init(0)) {
        printf("<%s:%d>: ", "1394", __LINE__);
        printf("no QCX chassis found (no hub select)!\n");
        return 0;
    }
    sfp_prog_state *st = &sfp_prog;
    // Overrides the first part of the file, which the hook has just chosen.
    st->part = find_sfp_part(SFP_DEFAULT_PART);
    if (!st->part) {
        printf("Default part %s not found, parts database corrupt?\n", SFP_DEFAULT_PART);
        return 0;
    }
    // Drops the records of an earlier run; port range, serial and revision stay in sfp_prog from
    // one call to the next.
    sfp_prog_state_reset(st);
    // This detection only decides whether to start at all. The menu fills st->model on its own, so
    // both models are released at the end.
    hw_system *found = nullptr;
    if (detect_system(&found) != 0 || !found) {
        puts("\nNo chassis found. Good bye!");
        free_system(&found);
        return 0;
    }
    // A failed command leads to the next question like a successful one; only MENU_LEAVE ends the
    // loop.
    while (sfp_main_menu(st) != MENU_LEAVE) {
    }
    sfp_prog_state_reset(st);
    free_system(&found);
    free_system(&st->model);
    puts("\ngoodbye!");
    return 0;
}
