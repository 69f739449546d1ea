// The line menus: the menu text, the keys, and answers typed through
// readline (its input a memory stream, its echo thrown away).
#include "rigsh/menu.h"

#include <gtest/gtest.h>

#include <readline/readline.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// readline reads `typed` (a file: it wants a descriptor) and echoes into
// nothing for the fixture's life.
class MenuInput : public testing::Test {
protected:
    // Both streams belong to the fixture, and readline only borrows them.
    FILE *in = nullptr, *sink = nullptr;

    // Each call replaces the whole input, so whatever an earlier case left unread is gone.
    void type(const std::string &text)
    {
        if (in)
            fclose(in);
        in = tmpfile();
        ASSERT_NE(in, nullptr);
        fwrite(text.data(), 1, text.size(), in);
        // The stream was just written to; rewinding flushes it and moves back to the start,
        // without which readline would find the end of the file at once.
        rewind(in);
        rl_instream = in;
    }
    void SetUp() override
    {
        sink = fopen("/dev/null", "w");
        ASSERT_NE(sink, nullptr);
        rl_outstream = sink;
    }
    void TearDown() override
    {
        // readline's globals go back to the standard streams before the files they point to are
        // closed.
        rl_instream = stdin;
        rl_outstream = stdout;
        if (in)
            fclose(in);
        fclose(sink);
    }
};

// Returns the full length even when the room cut the text, as snprintf does; that is how
// make_prompt can tell that the value was too long.
int formatter_70(char *buffer, int room, menu_state *, const menu_row *)
{
    std::string value(70, 'v');
    snprintf(buffer, static_cast<size_t>(room), "%s", value.c_str());
    return 70;
}

int formatter_short(char *buffer, int room, menu_state *state, const menu_row *)
{
    return snprintf(buffer, static_cast<size_t>(room), "%d", state->flag);
}

TEST(MenuText, RowsArePaddedToOneColumnThenTheTitle)
{
    // The column is the key's 3 characters, the longest label and 2 spaces: 3 + 8 + 2 = 13, so the
    // shorter label gets 3 spaces.
    const menu_row rows[] = {{'A', "12345678", nullptr, nullptr, nullptr}, {'B', "1234567", nullptr, nullptr, nullptr}};
    menu_state st;
    init_menu_state(&st);
    EXPECT_EQ(st.flag, -1);
    EXPECT_EQ(st.last_label, nullptr);
    char *text = make_prompt(&st, rows, 2, "%s", "Title");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "A) 12345678  \nB) 1234567   \n\nTitle? ");
    // The prompt is allocated by make_prompt and must be freed by the caller, here before the
    // pointer is used again.
    free(text);

    // A row with key 0 is text without a key, and with no label either it becomes an empty line.
    // Without a title the prompt ends in a blank line and has no question mark.
    const menu_row mixed[] = {{0, "note", nullptr, nullptr, nullptr},
                              {0, nullptr, nullptr, nullptr, nullptr},
                              {'C', "x", nullptr, formatter_short, nullptr}};
    text = make_prompt(&st, mixed, 3, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "   note  \n\nC) x     currently: -1\n\n");
    free(text);

    text = make_prompt(&st, nullptr, 0, "Pick %d", 3);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "\nPick 3? ");
    free(text);
}

TEST(MenuText, AValueTooLongForItsRoomIsCut)
{
    // A 9-character label: column 14, room 64 - 14 = 50.
    const menu_row rows[] = {{'A', "123456789", nullptr, formatter_70, nullptr}};
    menu_state st;
    init_menu_state(&st);
    // The warning goes to standard output and not into the prompt, so it has to be captured around
    // the call.
    testing::internal::CaptureStdout();
    char *text = make_prompt(&st, rows, 1, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(out, "(A) line too long (70>50), truncated.\n");
    std::string t = text;
    free(text);
    // The room of 50 includes the terminator, which leaves 49 of the 70 characters.
    EXPECT_EQ(t, "A) 123456789  currently: " + std::string(49, 'v') + "\n\n");
}

TEST(MenuText, KeysAreFoundWithoutRegardToCase)
{
    // With a key used twice the first row wins. A count of zero or less finds nothing.
    const menu_row rows[] = {{'A', "a", nullptr, nullptr, nullptr}, {'B', "b", nullptr, nullptr, nullptr},
                             {'B', "again", nullptr, nullptr, nullptr}};
    EXPECT_EQ(find_key(rows, 3, 'b'), &rows[1]);
    EXPECT_EQ(find_key(rows, 3, 'A'), &rows[0]);
    EXPECT_EQ(find_key(rows, 3, 'c'), nullptr);
    EXPECT_EQ(find_key(rows, 0, 'a'), nullptr);
    EXPECT_EQ(find_key(rows, -1, 'a'), nullptr);
}

struct handler_log {
    // Must stay the first member: record_line casts the menu_state pointer it is given back to the
    // whole log.
    menu_state st;
    std::vector<std::string> lines;
    int answer = MENU_DONE;
};

int record_line(menu_state *state, char *line, int length)
{
    auto *log = reinterpret_cast<handler_log *>(state);
    log->lines.emplace_back(line, static_cast<size_t>(length));
    // The line is already stored when the size is tested, so the first line asks again and the
    // second gives the chosen answer.
    return log->lines.size() < 2 ? MENU_AGAIN : log->answer;
}

TEST_F(MenuInput, QuitAbbreviationsAndEndOfInputLeave)
{
    struct quit_case {
        const char *name;
        std::string typed;
        int result;
        std::vector<std::string> handled;
    };
    // Any beginning of "quit" leaves without reaching the handler, in either case; "quite" is
    // longer than the word and is handed on, as is an empty line.
    const quit_case cases[] = {
        {"Q leaves", "Q\n", MENU_LEAVE, {}},
        {"qui leaves", "qui\n", MENU_LEAVE, {}},
        {"QUIT leaves", "QUIT\n", MENU_LEAVE, {}},
        {"quite is an answer", "quite\nx\n", MENU_DONE, {"quite", "x"}},
        {"an empty line is an answer", "\nq\n", MENU_LEAVE, {""}},
        {"end of input leaves", "", MENU_LEAVE, {}},
        {"2 asks again, then the answer", "a\nb\n", MENU_DONE, {"a", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        type(c.typed);
        handler_log log;
        init_menu_state(&log.st);
        EXPECT_EQ(get_line_parse("? ", record_line, &log.st), c.result);
        EXPECT_EQ(log.lines, c.handled);
    }
    type("a\nb\n");
    handler_log failing;
    failing.answer = MENU_FAILED;
    EXPECT_EQ(get_line_parse("? ", record_line, &failing.st), MENU_FAILED);
}

TEST_F(MenuInput, LinesAreCutToTheBufferAndEnterWaits)
{
    type("abcdefgh\n\n");
    char buf[5];
    // Four characters and the terminator fill the buffer. The rest of the line is dropped rather
    // than kept for the next read, so the first Enter takes the empty line and the second meets
    // the end of input.
    ASSERT_EQ(get_line_prompt("> ", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(press_enter_when_finished(), 0);
    EXPECT_EQ(press_enter_when_finished(), -1);
    EXPECT_EQ(get_line_prompt("> ", buf, sizeof buf), -1);
}

}  // namespace
