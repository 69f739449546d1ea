// The line-menu library.
#include "rigsh/menu.h"

#include "libhearth/hearth.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#ifdef RIGSH_READLINE
#include <readline/readline.h>
#endif

namespace {

// Builds the text of a letter menu in one growing buffer and reads the answers line by line. A
// dialogue prints its rows with make_prompt, passes the text to get_line_parse, and its handler
// may look the typed letter up with find_key. Prompt text and input lines are heap memory: the
// prompt belongs to the caller, while lines are copied into a fixed buffer and freed here.
constexpr int MENU_ROW_WIDTH = 75;   // buffer characters per row
constexpr int MENU_VALUE_EDGE = 64;  // a value ends before this column
constexpr int MENU_KEY_WIDTH = 4;    // "A) " and the blank after the label
constexpr int MENU_ENTER_SIZE = 10;

// A line from the terminal, or null at end of input (malloc'd).
char *menu_readline(const char *prompt)
{
#ifdef RIGSH_READLINE
    return readline(prompt);
#else
    fputs(prompt, stdout);
    fflush(stdout);
    char *line = nullptr;
    size_t size = 0;
    ssize_t n = getline(&line, &size, stdin);
    if (n < 0) {
        // getline may have allocated a buffer even when it fails.
        free(line);
        return nullptr;
    }
    // readline returns lines without their newline, so this branch strips it to match.
    if (n && line[n - 1] == '\n')
        line[n - 1] = 0;
    return line;
#endif
}

}  // namespace

void init_menu_state(menu_state *state)
{
    state->flag = -1;
    state->last_label = nullptr;
}

char *make_prompt(menu_state *state, const menu_row *rows, int count, const char *title_format, ...)
{
    int column = 0;
    for (int i = 0; i < count; i++) {
        // With the longest label "Serial" (6), w is 10 and the column becomes 11 after the extra
        // blank below.
        int w = rows[i].label ? static_cast<int>(strlen(rows[i].label)) + MENU_KEY_WIDTH : MENU_KEY_WIDTH;
        if (w > column)
            column = w;
    }
    column += 1;

    sbuf sb;
    sbensure(&sb, ((count > 0 ? count : 0) + 2) * MENU_ROW_WIDTH);
    if (!sb.buf)
        return nullptr;
    sb.buf[0] = 0;
    for (int i = 0; i < count; i++) {
        const menu_row &r = rows[i];
        if (r.label) {
            int start = sb.len;
            if (r.key)
                sbprintf(&sb, "%c) %s", r.key, r.label);
            else
                sbprintf(&sb, "   %s", r.label);
            int text = sb.len - start;
            int pad = column > text ? column - text : 0;
            sbfill(&sb, ' ', pad);
            if (r.value) {
                sbprintf(&sb, "currently: ");
                // The word "currently: " is not taken off. With column 11 the room is 53, so a
                // value has at most 52 characters and the row is 11 + 11 + 52 = 74 plus its
                // newline, which is MENU_ROW_WIDTH.
                int room = MENU_VALUE_EDGE - text - pad;
                if (room < 1)
                    room = 1;
                // The formatter writes straight into the buffer, so the space must exist before
                // the call.
                sbensure(&sb, room);
                int wanted = r.value(sb.buf + sb.len, room, state, &r);
                int kept = wanted < 0 ? 0 : wanted;
                // As with snprintf, a wanted length equal to room is already too long, because the
                // terminator needs one byte.
                if (wanted >= room) {
                    printf("(%c) line too long (%d>%d), truncated.\n", r.key, wanted, room);
                    kept = room - 1;
                }
                sb.len += kept;
                sb.buf[sb.len] = 0;
            }
        }
        sbprintf(&sb, "\n");
    }
    sbprintf(&sb, "\n");
    if (title_format) {
        va_list ap;
        va_start(ap, title_format);
        vsbprintf(&sb, title_format, ap);
        va_end(ap);
        sbprintf(&sb, "? ");
    }
    return sb.buf;
}

const menu_row *find_key(const menu_row *rows, int count, int c)
{
    // Only the typed character is folded, so a row with a lower-case key would not be found. The
    // cast keeps a negative char out of toupper, where it is undefined.
    int want = toupper(static_cast<unsigned char>(c));
    for (int i = 0; i < count; i++)
        if (rows[i].key == want)
            return &rows[i];
    return nullptr;
}

int get_line_prompt(const char *prompt, char *buffer, int size)
{
    char *line = menu_readline(prompt);
    if (!line)
        return -1;
    // A longer line is cut to size - 1 characters and the rest is dropped.
    snprintf(buffer, static_cast<size_t>(size), "%s", line);
    free(line);
    return 0;
}

int get_line_parse(const char *prompt, menu_line_handler handler, menu_state *state)
{
    char *line = static_cast<char *>(malloc(MENU_LINE_SIZE));
    if (!line)
        return MENU_LEAVE;
    int result;
    for (;;) {
        if (get_line_prompt(prompt, line, MENU_LINE_SIZE) < 0) {
            result = MENU_LEAVE;
            break;
        }
        size_t n = strlen(line);
        // "q", "QU" and "quit" leave; an empty line and "quits" go to the handler.
        if (n && n <= 4 && strncasecmp(line, "quit", n) == 0) {
            result = MENU_LEAVE;
            break;
        }
        result = handler(state, line, static_cast<int>(n));
        if (result != MENU_AGAIN)
            break;
    }
    free(line);
    return result;
}

int press_enter_when_finished(void)
{
    char line[MENU_ENTER_SIZE + 1];
    return get_line_prompt("Press enter when finished.", line, sizeof line);
}
