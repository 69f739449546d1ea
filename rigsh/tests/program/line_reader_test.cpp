// The interactive shell over a pseudo-terminal: help, history and its
// expansion, completion, the end of the loop.  Each test runs the shell's
// own loop in a forked child with rows of its own.
#include "rigsh/rigsh.h"

#include "pty_child.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Shows "<<word|word...>>" so that what ran is told apart from the echo.
int show_cmd(int argc, char **argv)
{
    std::string s = "<<";
    // argv[0] is the command's own name, so typing "alpha 1" prints <<alpha|1>>; the bar goes
    // before each word but the first.
    for (int i = 0; i < argc; i++)
        s += std::string(i ? "|" : "") + argv[i];
    printf("%s>>\n", s.c_str());
    return 0;
}

// Answers 1, the value that ends the shell's loop, after showing its words so that a test can see
// it ran.
int ret1_cmd(int argc, char **argv)
{
    show_cmd(argc, argv);
    return 1;
}

// Answers -1, which must not end the loop: a shell that stopped on anything but 0 would pass with
// ret1 and fail with this one.
int retm1_cmd(int argc, char **argv)
{
    show_cmd(argc, argv);
    return -1;
}

// The rows are out of byte order (i2cw before i2cscan, Zed after ixx), so sorted help and
// completion cannot come from registration order. A row added here also changes the list that the
// help test expects.
const rigsh_cmd line_cmds[] = {
    {"i2cr", show_cmd}, {"i2cw", show_cmd}, {"i2cscan", show_cmd}, {"ixx", show_cmd}, {"Zed", show_cmd},
    {"alpha", show_cmd}, {"xecho", show_cmd}, {"ret1", ret1_cmd}, {"retm1", retm1_cmd},
};

// The shell's loop in the child, in a folder holding one file ("afile")
// that file-name completion would offer.
int run_shell(void)
{
    // A dumb terminal and an empty readline setup keep escape sequences and a user's own key
    // bindings out of the output, which the tests compare literally.
    setenv("TERM", "dumb", 1);
    setenv("INPUTRC", "/dev/null", 1);
    // mkdtemp() writes the real name over the X's, so this must be a writable array; rmdir() below
    // needs the finished name.
    char tmpl[] = "/tmp/rigsh-pty-XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
        return 90;
    // The temporary stream closes at the end of this statement, so the file exists before the loop
    // starts.
    std::ofstream("afile") << "x\n";
    rigsh_register(line_cmds, static_cast<int>(sizeof line_cmds / sizeof line_cmds[0]));
    rigsh_init();
    rigsh_main();
    rigsh_fini();
    // rmdir() removes only an empty folder, so the file has to go first.
    unlink("afile");
    rmdir(tmpl);
    fflush(stdout);
    return 0;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(LineReader, HelpListsEveryNameInByteOrder)
{
    pty_child shell(run_shell);
    shell.type("help\n");
    // The last name in byte order, so once it has arrived the whole list can be checked.
    ASSERT_TRUE(shell.wait_for("xecho\n")) << shell.shown;
    // The nine registered names are merged with the shell's own ?, exit, help, history, q and
    // quit. Byte order puts '?' and 'Z' before the small letters, and "i2cw" before "ixx" because
    // '2' sorts below 'x'.
    EXPECT_NE(shell.shown.find("?\nZed\nalpha\nexit\nhelp\nhistory\ni2cr\ni2cscan\ni2cw\nixx\nq\nquit\nret1\nretm1\n"
                               "xecho\n"),
              std::string::npos)
        << shell.shown;
    shell.type("quit\n");
    EXPECT_EQ(shell.finish(), 0);
}

TEST(LineReader, HistoryKeepsOneEntryPerRepeatAndSkipsBlankLines)
{
    pty_child shell(run_shell);
    shell.type("alpha 1\n");
    shell.type("alpha 1\n");
    // One line of spaces and one empty line; had either been kept, "history" would not be entry 2.
    shell.type("   \n\n");
    shell.type("history\n");
    ASSERT_TRUE(shell.wait_for("2: history\n")) << shell.shown;
    EXPECT_NE(shell.shown.find("\n1: alpha 1\n2: history\n"), std::string::npos) << shell.shown;
    // The repeat is left out of the history but still runs, hence two outputs for one entry.
    EXPECT_EQ(count(shell.shown, "<<alpha|1>>"), 2u);
    shell.type("q\n");
    EXPECT_EQ(shell.finish(), 0);
}

TEST(LineReader, HistoryExpansionShowsRunsOrDrops)
{
    pty_child shell(run_shell);
    shell.type("xecho 2\n");
    // The first run's output must be in before the mark is taken, or it could satisfy the wait for
    // the second run.
    ASSERT_TRUE(shell.wait_for("<<xecho|2>>")) << shell.shown;
    size_t mark = shell.shown.size();
    shell.type("!!\n");
    ASSERT_TRUE(shell.wait_for("<<xecho|2>>", mark)) << shell.shown;
    // The expansion shows on its own line before the command runs.
    EXPECT_NE(shell.shown.find("!!\nxecho 2\n<<xecho|2>>", mark), std::string::npos) << shell.shown;
    mark = shell.shown.size();
    // ":p" prints the expansion without running it, and "!zzz" matches no entry, so neither may
    // produce command output.
    shell.type("!x:p\n");
    shell.type("!zzz\n");
    shell.type("history\n");
    // The colon belongs to the numbered listing, so the echo of the typed word "history" does not
    // end the wait early.
    ASSERT_TRUE(shell.wait_for(": history\n", mark)) << shell.shown;
    std::string after = shell.shown.substr(mark);
    EXPECT_NE(after.find("!x:p\nxecho 2\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("<<xecho"), std::string::npos) << after;
    EXPECT_EQ(after.find("unknown command"), std::string::npos) << after;
    // Equal first and last positions mean that the text does not occur a second time.
    EXPECT_EQ(after.find("zzz\n"), after.rfind("zzz\n")) << "only the echo of the typed line";
    shell.type("q\n");
    EXPECT_EQ(shell.finish(), 0);
}

TEST(LineReader, CompletionOffersCommandNamesOnlyForTheFirstWord)
{
    pty_child shell(run_shell);
    // "i2c" is already the longest common start of the three names, so the first tab has nothing
    // to add and the second brings the list.
    shell.type("i2c\t\t");
    ASSERT_TRUE(shell.wait_for("i2cw")) << shell.shown;
    size_t r = shell.shown.find("i2cr"), s = shell.shown.find("i2cscan"), w = shell.shown.find("i2cw");
    // A missing name gives npos, the largest size_t, so the comparison also fails when i2cr or
    // i2cscan was not offered.
    EXPECT_TRUE(r < s && s < w) << shell.shown;
    EXPECT_EQ(shell.shown.find("ixx"), std::string::npos);
    // Clear the line, then a second word: no file name is offered.
    shell.type("\x15" "alpha a\t\t\n");
    ASSERT_TRUE(shell.wait_for(">>")) << shell.shown;
    // Had the tabs completed a file name, the command would have received "afile" in place of "a".
    EXPECT_NE(shell.shown.find("<<alpha|a>>"), std::string::npos) << shell.shown;
    EXPECT_EQ(shell.shown.find("afile"), std::string::npos) << shell.shown;
    shell.type("q\n");
    EXPECT_EQ(shell.finish(), 0);
}

TEST(LineReader, OnlyAnAnswerOfOneEndsTheShell)
{
    pty_child shell(run_shell);
    shell.type("retm1\n");
    // Its output can only appear if the loop went on after the -1.
    shell.type("alpha 3\n");
    ASSERT_TRUE(shell.wait_for("<<alpha|3>>")) << shell.shown;
    shell.type("ret1 now\n");
    // No quit was typed, so the shell ends here through the answer of ret1.
    EXPECT_EQ(shell.finish(), 0);
    EXPECT_NE(shell.shown.find("<<ret1|now>>"), std::string::npos) << shell.shown;
}

TEST(LineReader, EndOfInputPrintsANewlineAndEnds)
{
    pty_child shell(run_shell);
    // Control-D means end of input only on an empty line, so it is typed once the prompt is there.
    ASSERT_TRUE(shell.wait_for("> ")) << shell.shown;
    shell.type("\x04");
    EXPECT_EQ(shell.finish(), 0);
    EXPECT_EQ(shell.shown, "> \n");
}

TEST(LineReader, CompletionWalksTheRegistryInOrder)
{
    // Runs in the test's own process, without a terminal and without rigsh_init().
    rigsh_register(line_cmds, static_cast<int>(sizeof line_cmds / sizeof line_cmds[0]));
    std::string got;
    // Follows readline's generator protocol: state 0 starts a search, higher states continue it,
    // and null ends it. Each name is the caller's to free.
    for (int state = 0;; state++) {
        char *name = rigsh_complete_next("i2c", state);
        if (!name)
            break;
        got += std::string(name) + " ";
        free(name);
    }
    EXPECT_EQ(got, "i2cr i2cscan i2cw ");
    // The word starts at column 4, so it is not the first one and gets no command names.
    EXPECT_EQ(rigsh_complete("a", 4, 5), nullptr);
    rigsh_fini();
}

}  // namespace
