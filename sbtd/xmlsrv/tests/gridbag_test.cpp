// Gridbag layouts: exact output bytes of the three front ends, widths with
// markup, cutting at the device width, pruning and filtering, the assertion
// stop, concurrent layouts, and agreement with the host's column program.
#include "sbtd/xmlsrv/gridbag.h"

#include "libhearth/hearth.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- a recording device --------------------------------------------------------

struct Rec {
    // fill_rec takes a T_NAME cell's text from the first pointer and a T_VALUE cell's text from
    // the second. Nothing here frees them, so string literals serve.
    const char *name;
    const char *value;
};

// Cell types of the test's own descriptors.
enum : int32_t { T_HEAD_NAME = 10, T_HEAD_VALUE, T_NAME, T_VALUE, T_NUMBER };

// Puts one cell's text into cell->buf, chosen by the type in its descriptor. snprintf cuts the
// text to size - 1 characters and ends it with a NUL, so a long record cannot run over the buffer.
// The index arrives already offset: four records starting at 7 are numbered 7 to 10.
void fill_rec(GB_output *, GB_cell *cell, int size, int index, const void *data)
{
    // The header types below never dereference this pointer, so they also work in a layout of zero
    // records.
    const auto *r = static_cast<const Rec *>(data);
    switch (cell->desc->type) {
    case T_HEAD_NAME:
        snprintf(cell->buf, size, "%s", "Name");
        break;
    case T_HEAD_VALUE:
        snprintf(cell->buf, size, "%s", "Value");
        break;
    case T_NAME:
        snprintf(cell->buf, size, "%s", r->name);
        break;
    case T_VALUE:
        snprintf(cell->buf, size, "%s", r->value);
        break;
    case T_NUMBER:
        snprintf(cell->buf, size, "%d", index);
        break;
    default:
        break;
    }
}

// Collects what a layout writes. The user field points back at the object that holds it, so a
// Device must stay where it was built: in a copy the callbacks would still write to the first
// one's text.
struct Device {
    GB_output out{};
    std::string text;
    int columns;

    explicit Device(int width = 79) : columns(width)
    {
        out.fill = fill_rec;
        // The lambdas capture nothing, so they fit plain function pointers and find their Device
        // through user. The length comes with the piece, which therefore needs no closing NUL.
        out.write = [](GB_output *o, const char *t, int len) { static_cast<Device *>(o->user)->text.append(t, len); };
        out.width = [](GB_output *o) { return static_cast<Device *>(o->user)->columns; };
        out.user = this;
    }
};

// The widest row's visible characters up to its last non-blank: texts stay
// within the width, blank fields of short rows may reach past it.
int widest_ink(const std::string &text)
{
    int widest = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // col counts visible characters and ink keeps the count at the last non-blank one. For "c"
        // and nine blanks col ends at 10 and ink at 1.
        int col = 0, ink = 0;
        for (size_t i = 0; i < line.size(); i++) {
            // ESC and '[' open markup that lasts to the next ';'. Landing on the ';' lets the
            // loop's increment step past it; with no ';' left, i goes to the end of the line. An
            // ESC without '[' falls through and counts as visible.
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                size_t end = line.find(';', i);
                i = end == std::string::npos ? line.size() : end;
                continue;
            }
            col++;
            if (line[i] != ' ')
                ink = col;
        }
        widest = std::max(widest, ink);
    }
    return widest;
}

// Runs a table layout and returns its bytes. The text is taken by value because the layout
// overwrites its separators, so the caller's string stays intact.
std::string table(std::string in, int width = 79)
{
    Device d(width);
    gridbag_table_layout(&d.out, in.data());
    EXPECT_LE(widest_ink(d.text), width);
    return d.text;
}

// Kept apart from the texts that follow it: a hex escape swallows the hex digits after it, so with
// a "b" next to it in one literal the two would be read as a single oversized character.
const std::string ESC = "\x1b";

// ---- table layout ----------------------------------------------------------------

TEST(GridbagTable, WritesExactBytes)
{
    struct Case {
        const char *name;
        std::string in;
        int width;
        std::string want;
    };
    const std::string long_cell(100000, 'x');
    // A column is as wide as its widest visible text, with two blanks after it. In the first case
    // the columns are 3 and 2 wide, so "a" gets two blanks of padding and two of separator. At
    // width 10, "aaaaaa" and its separator use 8, so two b's fit. A blank field is not cut like
    // that: at width 8 the row of the lone "c" is 3 + 2 + 3 + 2 = 10 characters long.
    const Case cases[] = {
        {"columns as wide as their widest cell", "a\tbb\nccc\td", 79, "a    bb  \nccc  d   \n"},
        {"a run of tabs is one separator", "a\t\t\tb", 79, "a  b  \n"},
        {"empty lines are skipped", "\n\nx", 79, "x  \n"},
        {"a short row gets blank fields", "a\tb\tc\nd\ne\tf\tg", 79, "a  b  c  \nd        \ne  f  g  \n"},
        {"a column of N/A goes", "a\tN/A\nb\tN/A", 79, "a  \nb  \n"},
        {"a row of N/A goes", "N/A\tN/A\nx\ty", 79, "x  y  \n"},
        {"N/A among texts stays", "a\tN/A\nN/A\tbb", 79, "a    N/A  \nN/A  bb   \n"},
        {"markup takes no width", ESC + "[cG;ab", 79, ESC + "[cG;ab  \n"},
        {"markup cut short runs to the end", "ab" + ESC + "[cG\tc", 79, "ab" + ESC + "[cG  c  \n"},
        {"markup widths per column", ESC + "[+b;x" + ESC + "[-b;\nyyy", 79,
         ESC + "[+b;x" + ESC + "[-b;    \nyyy  \n"},
        {"a cell past the width is cut without separator", "aaaaaa\tbbbbbb\tc", 10, "aaaaaa  bb\n"},
        {"a cut keeps the markup whole", "aaa\t" + ESC + "[+b;bbbb" + ESC + "[-b;", 6,
         "aaa  " + ESC + "[+b;b" + ESC + "[-b;\n"},
        {"a blank field keeps its column's width", "aaa\tbbb\nc", 8, "aaa  bbb\nc         \n"},
        {"a blank field wider than the device", "a\t" + std::string(20, 'b') + "\nc", 10,
         "a  bbbbbbb\nc  " + std::string(9, ' ') + "\n"},
        {"a very long cell is cut to the width", long_cell, 79, std::string(79, 'x') + "\n"},
        {"leading and trailing tabs", "\tx\t\ny\t", 79, "x  \ny  \n"},
        {"a line of tabs only shows nothing", "\t\t\n\t", 79, ""},
        {"an empty text", "", 79, ""},
        {"a width of one", "ab\tc", 1, "a\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table(c.in, c.width), c.want);
    }
}

TEST(GridbagTable, SeparatorsBecomeNuls)
{
    char text[] = "a\tb\nc";
    Device d;
    gridbag_table_layout(&d.out, text);
    // The explicit length of 6 is needed because a string built from the bare literal would end at
    // its first NUL. The sixth byte is the array's own closing NUL.
    EXPECT_EQ(std::string(text, sizeof text), std::string("a\0b\0c\0", 6));
}

TEST(GridbagTable, DefaultsToSeventyNineColumns)
{
    Device d;
    d.out.width = nullptr;
    // 77 characters and the two-blank separator fill 79 columns exactly, so the b has no room.
    std::string in = std::string(77, 'a') + "\tb";
    gridbag_table_layout(&d.out, in.data());
    EXPECT_EQ(d.text, std::string(77, 'a') + "  \n");
}

TEST(GridbagTableDeathTest, StopsOnAMissingText)
{
    Device d;
    // EXPECT_DEATH runs the call in a child process and matches its error output; the .* leaves
    // the source location open. A suite name ending in DeathTest makes googletest run it ahead of
    // the suites that start threads.
    EXPECT_DEATH(gridbag_table_layout(&d.out, nullptr), "Assertion failed at <.*>: !data");
}

TEST(GridbagTable, LayoutsRunOnSeveralThreads)
{
    std::string in;
    // Where r % 13 is 0 the value is empty and the two tabs count as one separator, so that row's
    // N/A lands in the second column, among the other texts.
    for (int r = 0; r < 200; r++)
        in += "row" + std::to_string(r) + "\t" + std::string(r % 13, 'v') + "\tN/A\n";
    const std::string want = table(in);
    // Sized before the threads start: each holds a reference to its own slot, which a later growth
    // of the vector would break.
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (auto &g : got)
        threads.emplace_back([&g, in] {
            // Repeating makes overlapping layouts likely, and overlap is what would expose state
            // shared between calls.
            for (int i = 0; i < 20; i++)
                g = table(in);
        });
    for (auto &t : threads)
        t.join();
    for (const auto &g : got)
        EXPECT_EQ(g, want);
}

// ---- widths ------------------------------------------------------------------------

TEST(GridbagVisibleLen, CountsVisibleCharactersUpToStopOrLimit)
{
    // A stop of 0 means no stop character, and a limit of -1 means no limit.
    struct Case {
        const char *name;
        std::string text;
        int stop;
        int limit;
        int want;
    };
    // In "a stop inside markup" the first colon is passed over with the markup, c and d count, and
    // the second colon ends the count at 2.
    const Case cases[] = {
        {"plain", "abc", 0, -1, 3},
        {"empty", "", 0, -1, 0},
        {"begins with the stop", ":ab", ':', -1, 0},
        {"up to the stop", "abc:de", ':', -1, 3},
        {"markup counts none", "a" + ESC + "[cY;b", 0, -1, 2},
        {"a stop inside markup is markup", ESC + "[a:b;cd:e", ':', -1, 2},
        {"markup cut short", "ab" + ESC + "[+b", 0, -1, 2},
        {"a lone ESC is visible", "a" + ESC + "b", 0, -1, 3},
        {"limit", "abcdef", 0, 4, 4},
        {"limit above the length", "ab", 0, 9, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GB_visible_len(c.text.c_str(), c.stop, c.limit), c.want);
    }
    EXPECT_EQ(GB_visible_len(nullptr, 0, -1), 0);
}

// ---- data-driven layouts --------------------------------------------------------------

const GB_desc colon_descs[] = {{T_VALUE, {0, 0, 0}, GB_RANGE_ROW | GB_ALIGN_COLON}, GB_DESC_END};

// A header row exempt from the filter, a rule, then names and values.
const GB_desc list_descs[] = {
    {T_HEAD_NAME, {0, 0, 0}, GB_ALIGN_LEFT | GB_NO_FILTER},
    {GB_TYPE_RULE, {0, 0, 1}, GB_DRAWN},
    {T_NAME, {0, 0, 2}, GB_RANGE_ROW | GB_ALIGN_LEFT},
    {T_HEAD_VALUE, {0, 1, 0}, GB_ALIGN_RIGHT},
    {GB_TYPE_RULE, {0, 1, 1}, GB_DRAWN},
    {T_VALUE, {0, 1, 2}, GB_RANGE_ROW | GB_ALIGN_RIGHT},
    GB_DESC_END,
};

// The same header without the exemption.
const GB_desc unexempt_descs[] = {
    {T_HEAD_NAME, {0, 0, 0}, GB_ALIGN_LEFT},
    {T_NAME, {0, 0, 1}, GB_RANGE_ROW | GB_ALIGN_LEFT},
    GB_DESC_END,
};

// A numbered column and one that only counts where the other has text.
const GB_desc numbered_descs[] = {
    {T_NUMBER, {0, 0, 0}, GB_RANGE_ROW | GB_ALIGN_RIGHT | GB_NOT_FOR_ROW},
    {T_VALUE, {0, 1, 0}, GB_RANGE_ROW | GB_ALIGN_LEFT},
    GB_DESC_END,
};

// Headers over a rule, blanks, nothing and a rule.
const GB_desc drawn_descs[] = {
    {T_HEAD_NAME, {0, 0, 0}, GB_ALIGN_LEFT},   {GB_TYPE_RULE, {0, 0, 1}, GB_DRAWN},
    {T_HEAD_VALUE, {0, 1, 0}, GB_ALIGN_LEFT},  {GB_TYPE_BLANK, {0, 1, 1}, GB_DRAWN},
    {T_HEAD_VALUE, {0, 2, 0}, GB_ALIGN_LEFT},  {GB_TYPE_NONE, {0, 2, 1}, GB_DRAWN},
    {T_HEAD_NAME, {0, 3, 0}, GB_ALIGN_LEFT},   {GB_TYPE_RULE, {0, 3, 1}, GB_DRAWN},
    GB_DESC_END,
};

// The position triple reads table, column, row, counted from 0. There is no header here, so
// nothing keeps the second column once its values are all empty or N/A.
const GB_desc pair_descs[] = {
    {T_NAME, {0, 0, 0}, GB_RANGE_ROW | GB_ALIGN_LEFT},
    {T_VALUE, {0, 1, 0}, GB_RANGE_ROW | GB_ALIGN_LEFT},
    GB_DESC_END,
};

// Two tables; the second keeps itself only through a header that does not count.
const GB_desc two_table_descs[] = {
    {T_NAME, {0, 0, 0}, GB_RANGE_ROW | GB_ALIGN_LEFT},
    {T_HEAD_VALUE, {1, 0, 0}, GB_ALIGN_LEFT | GB_NOT_FOR_TABLE},
    {T_VALUE, {1, 0, 1}, GB_RANGE_ROW | GB_ALIGN_LEFT},
    GB_DESC_END,
};

// A filter answers nonzero to drop a record.
int reject_all(GB_output *, const void *, void *)
{
    return 1;
}

// Rejects the record whose value is the argument.
int reject_value(GB_output *, const void *record, void *arg)
{
    // strcmp gives 0 on a match, so the negation turns a match into 1, a rejection. Both texts
    // must be non-null.
    return !strcmp(static_cast<const Rec *>(record)->value, static_cast<const char *>(arg));
}

TEST(GridbagLayout, WritesExactBytes)
{
    // The widest left part is "abcde", 5, and the widest right part ":ffff", also 5 with its
    // colon. "abcd:xx" therefore gets one blank in front and two behind, before the separator.
    const Rec colon[] = {{"", "abcde:ffff"}, {"", "abcd:xx"}};
    // A text without a colon is all left part, so "xyz" makes that part 3 wide; ":c" and ":q" make
    // the right part 2.
    const Rec mixed[] = {{"", "ab:c"}, {"", "xyz"}, {"", ":q"}};
    const Rec plain[] = {{"", "abc"}, {"", "de"}};
    const Rec pairs[] = {{"alpha", "1"}, {"be", "22"}};
    // Numbered from 7, the empty and the N/A record are 8 and 9. GB_NOT_FOR_ROW keeps their
    // numbers from saving the rows, so 7 and 10 remain without renumbering.
    const Rec gaps[] = {{"", "x"}, {"", ""}, {"", "N/A"}, {"", "y"}};
    const Rec empty_values[] = {{"a", ""}, {"b", "N/A"}};
    const Rec long_value[] = {{"", "0123456789012345678901234567890123456789012345678901234567890123456789"
                                   "01234567890"}};
    struct Case {
        const char *name;
        const GB_desc *descs;
        const Rec *recs;
        int span;
        int index;
        GB_filter filter;
        const char *arg;
        int width;
        std::string want;
    };
    // Widths follow the records that survive the filter: with "alpha" left the first rule is 5
    // long, with no record left it shrinks to the 4 of "Name". In the drawn case the GB_TYPE_NONE
    // cell takes no room at all, so the last rule starts 9 blanks after the first: separator, 5
    // blanks, separator.
    const Case cases[] = {
        {"colon alignment, L 5 and R 5", colon_descs, colon, 2, 0, nullptr, nullptr, 79,
         "abcde:ffff  \n abcd:xx    \n"},
        {"a text without colon and one that starts with it", colon_descs, mixed, 3, 0, nullptr, nullptr, 79,
         " ab:c  \nxyz    \n   :q  \n"},
        {"a colon column without right part has no separator", colon_descs, plain, 2, 0, nullptr, nullptr, 79,
         "abc\n de\n"},
        {"header, rule and rows", list_descs, pairs, 2, 0, nullptr, nullptr, 79,
         "Name   Value  \n=====  =====  \nalpha      1  \nbe        22  \n"},
        {"a filter that rejects every record keeps the exempt and drawn rows", list_descs, pairs, 2, 0, reject_all,
         nullptr, 79, "Name  Value  \n====  =====  \n"},
        {"the filter's argument", list_descs, pairs, 2, 0, reject_value, "22", 79,
         "Name   Value  \n=====  =====  \nalpha      1  \n"},
        {"a header without the exemption is filtered too", unexempt_descs, pairs, 2, 0, reject_all, nullptr, 79, ""},
        {"record numbers start at the index; an empty row goes", numbered_descs, gaps, 4, 7, nullptr, nullptr, 79,
         " 7  x  \n10  y  \n"},
        {"engine-drawn rule, blanks and nothing", drawn_descs, pairs, 2, 0, nullptr, nullptr, 79,
         "Name  Value  Value  Name  \n====" + std::string(9, ' ') + "====  \n"},
        {"a column of empty and N/A texts goes", pair_descs, empty_values, 2, 0, nullptr, nullptr, 79,
         "a  \nb  \n"},
        {"a table that only its uncounted header keeps goes", two_table_descs, empty_values, 2, 0, nullptr,
         nullptr, 79, "a  \nb  \n"},
        {"the filled text is bounded by the buffer", colon_descs, long_value, 1, 0, nullptr, nullptr, 79,
         std::string(long_value[0].value, 79) + "\n"},
        {"no records", list_descs, pairs, 0, 0, nullptr, nullptr, 79, "Name  Value  \n====  =====  \n"},
        {"no records and no array: nothing is filled", colon_descs, nullptr, 0, 0, nullptr, nullptr, 79, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Device d(c.width);
        // The const_cast fits the argument's type; reject_value just reads through it.
        gridbag_layout_filter_with_arg(&d.out, c.descs, c.recs, c.span, c.index, sizeof(Rec), c.filter,
                                       const_cast<char *>(c.arg));
        EXPECT_EQ(d.text, c.want);
        EXPECT_LE(widest_ink(d.text), c.width);
    }
}

TEST(GridbagLayout, ShorterFrontEndsAgree)
{
    const Rec pairs[] = {{"alpha", "1"}, {"be", "22"}};
    Device plain, filtered;
    gridbag_layout(&plain.out, list_descs, pairs, 2, 0, sizeof(Rec));
    gridbag_layout_filter(&filtered.out, list_descs, pairs, 2, 0, sizeof(Rec), reject_all);
    EXPECT_EQ(plain.text, "Name   Value  \n=====  =====  \nalpha      1  \nbe        22  \n");
    EXPECT_EQ(filtered.text, "Name  Value  \n====  =====  \n");
}

// ---- dynamic layout -------------------------------------------------------------------

std::string dynamic(const std::vector<const char *> &texts, int width = 79)
{
    Device d(width);
    const GB_desc descs[] = {{0, {0, 0, 0}, GB_RANGE_ROW | GB_ALIGN_LEFT}, GB_DESC_END};
    // The list borrows the vector's array, which has to outlive the layout call.
    GB_list list{static_cast<int>(texts.size()), texts.data()};
    gridbag_dynamic_layout(&d.out, descs, &list);
    EXPECT_LE(widest_ink(d.text), width);
    return d.text;
}

TEST(GridbagDynamic, SpreadsItemsAlongTheRows)
{
    std::vector<std::string> names;
    for (int i = 0; i < 10; i++)
        names.push_back("item-00" + std::to_string(i));
    // Filled in a second pass, once names has stopped growing: a reallocation moves the strings,
    // and the earlier c_str() pointers of short ones would dangle.
    std::vector<const char *> texts;
    for (const auto &n : names)
        texts.push_back(n.c_str());
    // 79 / (8 + 3) = 7 columns; the short row's missing positions are blank.
    EXPECT_EQ(dynamic(texts), "item-000  item-001  item-002  item-003  item-004  item-005  item-006  \n"
                              "item-007  item-008  item-009  " +
                                  std::string(40, ' ') + "\n");

    // 79 / (77 + 3) is 0, yet a row still takes one item.
    const std::string wide(77, 'w');
    EXPECT_EQ(dynamic({wide.c_str(), wide.c_str()}), wide + "  \n" + wide + "  \n");
    EXPECT_EQ(dynamic({"a", nullptr, "b"}), "a  b  \n");
    // The three-character column leaves room for one of the separator's two blanks.
    EXPECT_EQ(dynamic({"abc", "d"}, 4), "abc \nd   \n");
    EXPECT_EQ(dynamic({}), "");
    EXPECT_EQ(dynamic({"", nullptr}), "");
}

// ---- agreement with column(1) ---------------------------------------------------------------

std::string strip_trailing_blanks(const std::string &text)
{
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

// column -t -s TAB -o "  " over the text, or nullopt-like "" with ok false.
bool run_column(const std::string &text, std::string *result)
{
    // mkstemp writes the chosen name over the X's, so the paths must be writable arrays.
    char in_path[] = "/tmp/gridbag-in-XXXXXX";
    char out_path[] = "/tmp/gridbag-out-XXXXXX";
    int in_fd = mkstemp(in_path);
    int out_fd = mkstemp(out_path);
    if (in_fd < 0 || out_fd < 0)
        return false;
    bool ok = write(in_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(in_fd);
    // The program runs only after a complete write. The variable argument list ends with a null of
    // pointer type, since a bare 0 would pass an int.
    int status = ok ? spawn_fd(SPAWN_WAIT, out_fd, "/usr/bin/column", "-t", "-s", "\t", "-o", "  ", in_path,
                               static_cast<char *>(nullptr))
                    : -1;
    close(out_fd);
    // Opened by path, so reading starts at the first byte wherever out_fd's offset stood.
    std::ifstream f(out_path);
    std::stringstream s;
    s << f.rdbuf();
    *result = s.str();
    unlink(in_path);
    unlink(out_path);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A tab-separated text reads as `column -t -s TAB -o "  "` prints it, short
// rows' trailing blanks aside: the documented examples always, and random
// texts against the host's program where it is installed.
TEST(GridbagTable, AgreesWithColumn)
{
    const struct {
        const char *name;
        std::string in, want;
    } examples[] = {
        {"two rows of two cells", "a\tbb\nccc\td", "a    bb\nccc  d\n"},
        {"a run of tabs", "a\t\t\tb", "a  b\n"},
        {"empty lines", "\n\nx", "x\n"},
        {"a short row between full ones", "a\tb\tc\nd\ne\tf\tg", "a  b  c\nd\ne  f  g\n"},
    };
    for (const auto &e : examples) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(strip_trailing_blanks(table(e.in)), e.want);
    }

    if (access("/usr/bin/column", X_OK) != 0)
        return;  // the examples above hold the comparison
    // The fixed seed makes a failing text come up again on the next run.
    std::mt19937 rng(20261214);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int t = 0; t < 8; t++) {
        std::string text;
        int rows = pick(1, 6);
        int cols = pick(1, 5);
        for (int r = 0; r < rows; r++) {
            // Five cells of ten letters with their separators make 60 columns at most, so nothing
            // is cut at 79. Lower-case words cannot spell N/A either, which the layout prunes and
            // column prints.
            int cells = pick(1, cols);  // rows may be short
            for (int c = 0; c < cells; c++) {
                std::string word;
                for (int n = pick(1, 10); n > 0; n--)
                    word += static_cast<char>(pick('a', 'z'));
                text += (c ? "\t" : "") + word;
            }
            text += "\n";
        }
        SCOPED_TRACE(text);
        std::string want;
        // An ASSERT, because without the program's output there is nothing to compare.
        ASSERT_TRUE(run_column(text, &want));
        EXPECT_EQ(strip_trailing_blanks(table(text)), strip_trailing_blanks(want));
    }
}

}  // namespace
