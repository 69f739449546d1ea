// The line menus of the production dialogues: rows of a key letter and a
// label, each optionally with its current value, one question, one answer
// line read through readline, any abbreviation of "quit" leaves.
#pragma once

// Results of handlers and actions.
constexpr int MENU_DONE = 0;
constexpr int MENU_LEAVE = 1;
constexpr int MENU_AGAIN = 2;
constexpr int MENU_FAILED = 3;

// The first three fields of every dialogue's state record.
struct menu_state {
    int flag;            // -1 after init_menu_state, else the dialogue's own
    int last_result;
    const char *last_label;
};

struct menu_row;
typedef int (*menu_action)(menu_state *state, const menu_row *row);
// Writes the row's current value into buffer (room bytes with the end);
// answers the length it wanted to write.
typedef int (*menu_formatter)(char *buffer, int room, menu_state *state, const menu_row *row);

struct menu_row {
    char key;               // upper case or a digit; 0 for a row without key
    const char *label;      // null for a blank line
    menu_action action;
    menu_formatter value;   // null: no value shown
    void *data;             // the owner's
};

void init_menu_state(menu_state *state);
// The menu text and, with a title, the question: newly allocated (free()),
// null when out of memory.
char *make_prompt(menu_state *state, const menu_row *rows, int count, const char *title_format, ...)
    __attribute__((format(printf, 4, 5)));
const menu_row *find_key(const menu_row *rows, int count, int c);
// One line: 0, or -1 at end of input.
int get_line_prompt(const char *prompt, char *buffer, int size);
// Reads lines until handler(state, line, length) answers something but 2.
typedef int (*menu_line_handler)(menu_state *state, char *line, int length);
int get_line_parse(const char *prompt, menu_line_handler handler, menu_state *state);
int press_enter_when_finished(void);

constexpr int MENU_LINE_SIZE = 8192;
