// The rows and state of rigsh's line menus: a list of rows of a key letter
// and a label, each optionally with its current value, and one answer line
// whose first letter picks the row's action.
#pragma once

struct menu_row;

// Results of handlers and actions.
constexpr int MENU_DONE = 0;
constexpr int MENU_LEAVE = 1;
constexpr int MENU_AGAIN = 2;
constexpr int MENU_FAILED = 3;

// An action of the owning dialogue, on its state: a MENU_* result.
typedef int (*menu_action)(void *state);
// Writes the row's current value into buffer (room bytes): the length it
// wanted to write.
typedef int (*menu_formatter)(char *buffer, int room, void *state, const menu_row *row);

struct menu_row {
    char key;               // upper case or a digit; 0 for a row without key
    const char *label;      // null: a blank line
    menu_action action;     // null: the row does nothing
    menu_formatter format;  // null: no value shown
    void *data;             // the owner's word
};

// The first fields of every dialogue's state record.
struct menu_state {
    int flag;           // -1 after init_menu_state, otherwise the dialogue's own
    int last_result;    // of the last action
    const char *label;  // of the last action; null after init_menu_state
};
