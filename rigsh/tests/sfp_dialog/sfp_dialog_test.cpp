// The SFP programmer's dialogue typed through readline (its input a file,
// its prompts and echo kept apart from what the dialogue prints) against a
// cross-connect chassis whose first card holds programmable SFPs, with the
// test's database as "sfp.txt" in a working directory of its own.  SFPs
// are pulled and plugged at the prompts, as an operator would.
#include "rigsh/sfp-prog.h"

#include "rigsh/tests/sfp_files.h"
#include "rigsh/tests/sfp_kit.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <readline/readline.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kit_shell::has;

// What the operator does at a prompt: the prompt's text and the deed.
struct prompt_deed {
    std::string prompt;
    std::function<void()> deed;
};
// Only the front is looked at, so deeds run in the order they were added, and one whose prompt
// never comes holds back all those behind it.
std::deque<prompt_deed> deeds;

// At each prompt the next deed runs when the prompt is its own.
int run_deed(void)
{
    if (!deeds.empty() && rl_prompt && std::string(rl_prompt).find(deeds.front().prompt) != std::string::npos) {
        // Copied out first, because pop_front destroys the entry.
        auto deed = deeds.front().deed;
        deeds.pop_front();
        deed();
    }
    return 0;
}

const std::string ENTER = "Press enter when finished.";

// Returned as text so that a test can add parts of its own before writing it out.
std::string fixture_db(void)
{
    std::ifstream in(SFP_FIXTURE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Input comes from one temporary file and prompts go to another, while stdout is captured for each
// command. A test builds a chassis, queues its deeds, calls run and then looks at the returned
// text and at shown.
class SfpDialog : public testing::Test {
protected:
    // The programmer opens "sfp.txt" by its bare name, so the directory has to be in place before
    // SetUp writes the file.
    testsupport::in_temp_dir here;
    FILE *in = nullptr;
    FILE *prompts = nullptr;
    // Tells TearDown whether there is a kit to end. A test that calls sfp_kit::begin without build
    // has to set it itself.
    bool begun = false;

    void SetUp() override
    {
        sfp_files::write("sfp.txt", fixture_db());
        prompts = tmpfile();
        ASSERT_NE(prompts, nullptr);
        // Keeps prompts and echo off stdout, so that the captured text holds only what the
        // dialogue prints.
        rl_outstream = prompts;
        rl_startup_hook = run_deed;
    }
    void TearDown() override
    {
        rl_startup_hook = nullptr;
        // Readline gets its usual streams back before the temporary ones are closed, or it would
        // be left holding closed files.
        rl_instream = stdin;
        rl_outstream = stdout;
        deeds.clear();
        if (in)
            fclose(in);
        fclose(prompts);
        if (begun)
            sfp_kit::end();
    }

    // The chassis with an SFP in each port of slot 1 that models names.
    void build(const std::map<int, std::string> &models)
    {
        sfp_kit::begin(sfp_kit::chassis(models));
        begun = true;
    }
    // Fits ports 1 to ports of slot 1 and gives the settings in odd to odd_port alone. The default
    // 0 matches no port, as they count from 1.
    void build_dallas(int ports, int odd_port = 0, const std::map<std::string, uint32_t> &odd = {})
    {
        std::map<int, std::string> models;
        for (int port = 1; port <= ports; port++)
            models[port] = sfp_kit::sfp_model(1, port == odd_port ? odd : std::map<std::string, uint32_t>{});
        build(models);
    }

    // Runs the command with typed as its input: what the dialogue printed.
    std::string run(const char *command, const std::string &typed)
    {
        // The input of the run before is closed only now, since readline kept it as its stream
        // until this point.
        if (in)
            fclose(in);
        in = tmpfile();
        EXPECT_NE(in, nullptr);
        fwrite(typed.data(), 1, typed.size(), in);
        rewind(in);
        rl_instream = in;
        // Limits the simulator's log to this one command, leaving out the building of the chassis
        // and earlier runs.
        sim_log_clear();
        testing::internal::CaptureStdout();
        rigsh_handle_line(command, 0);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    // Every prompt shown so far, with the echo of what was typed.
    std::string shown(void)
    {
        fflush(prompts);
        std::string text;
        rewind(prompts);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, prompts)) > 0)
            text.append(buf, n);
        return text;
    }
};

// The range 1.1-1.n without the random check: the menu keys.
std::string range_to(int last)
{
    return "=\nF\n1\n1\nT\n1\n" + std::to_string(last) + "\n";
}

TEST_F(SfpDialog, ACycleProgramsLocksAndVerifiesTheRange)
{
    build_dallas(3);
    std::string out = run("sfp-prog-1394", range_to(3) + "G\n\nq\n");
    EXPECT_TRUE(has(out, "\n\nWelcome to your friendly SFP programming helper!\n"
                         "You can quit any time by typing in 'quit' or pressing ctrl-d\n"))
        << out;
    EXPECT_TRUE(has(out, "\nProgramming 3 ports:   0\rFinished programming!          ")) << out;
    EXPECT_TRUE(has(out, "I worked on 3 SFPs with this information:\n\n"
                         "                       Setting: Value\n"
                         "             Manufacturer code: AB\n")) << out;
    EXPECT_TRUE(has(out, "                          Part: 1394 SFP, dallas\n"
                         "        Starting Serial Number: 11400B0C500A    \n"
                         "          Ending Serial Number: 11400B0C500C    \n"
                         "                 Starting Port: <1.1>\n"
                         "                   Ending Port: <1.3>\n"
                         "\nThere are no bad SFPs in this batch!\n**** END PROGRAMMING REPORT ****\n\n"))
        << out;
    EXPECT_TRUE(has(out, "\ngoodbye!\n")) << out;
    for (int port = 1; port <= 3; port++) {
        SCOPED_TRACE(port);
        std::vector<uint8_t> image = sfp_kit::stored(port);
        ASSERT_EQ(image.size(), static_cast<size_t>(SFP_IMAGE_SIZE));
        char serial[17];
        // Serial numbers count up from the starting one in port order: port 1 gets 00A and port 3
        // gets 00C. Four blanks fill the 12 characters up to the 16 bytes of the field.
        snprintf(serial, sizeof serial, "11400B0C5%03X    ", 0x00A + port - 1);
        EXPECT_EQ(std::string(image.begin() + 68, image.begin() + 84), serial);
        EXPECT_EQ(std::string(image.begin() + 40, image.begin() + 51), "FWP-1394A-V");
        EXPECT_EQ(std::string(image.begin() + 96, image.begin() + 98), "AB");
        // A finished cycle must leave the SFP locked, not merely hold the right bytes.
        EXPECT_TRUE(sfp_kit::plugged(port)->locked);
    }
    std::string asked = shown();
    EXPECT_TRUE(has(asked, "G) Run program/test cycle")) << asked;
    EXPECT_TRUE(has(asked, "   ..... ending serial number   currently: 11400B0C500C")) << asked;
    EXPECT_TRUE(has(asked, "You 'Set ending port number' -- OK\nWhat to do now? ")) << asked;
    EXPECT_TRUE(has(asked, "You 'Run program/test cycle' -- OK\nWhat to do now? ")) << asked;
    // The toggles are keys, not rows.
    EXPECT_FALSE(has(asked, "_)")) << asked;
}

TEST_F(SfpDialog, ABadPortIsReportedRemovedAndTestOnlyIsNoSuccess)
{
    // Port 3 refuses writes to its ID area, so the cycle has one failure among good ports.
    build_dallas(3, 3, {{"nack_id_write", 1}});
    deeds.push_back({ENTER, [] {}});  // the bad SFP stays in: asked again
    deeds.push_back({ENTER, [] { sfp_kit::change(3, ""); }});
    std::string out = run("sfp-prog-1394", range_to(3) + "G\n\n\n\nT\n1\n2\nO\n\nL\n\nq\n");
    EXPECT_TRUE(has(out, "port <1.3>: failed: write failed\n")) << out;
    // The message is 41 characters long with its newline. First and last occurrence exactly that
    // far apart means two copies back to back: one for the deed that left the SFP in, and one
    // before it was pulled.
    EXPECT_EQ(out.find("Port <1.3> is bad, please remove it now.\n"),
              out.rfind("Port <1.3> is bad, please remove it now.\n") - 41)
        << out;
    EXPECT_TRUE(has(out, "\nThere is 1 bad SFP, listed below:\n"
                         "[<1.3>: WRITE_FAILED, S/N 11400B0C500C, write failed] \n"
                         "**** END PROGRAMMING REPORT ****\n"))
        << out;
    EXPECT_EQ(sfp_kit::plugged(3), nullptr);
    // After "O" the report says the last attempt failed.
    EXPECT_TRUE(has(out, "\n\n**** PROGRAMMING REPORT ****\n  Last programming attempt was NOT SUCCESSFUL!\n"
                         "\nThere are no bad SFPs in this batch!\n"))
        << out;
}

TEST_F(SfpDialog, AFlippedByteIsAReadFailure)
{
    // Byte 70 lies in the serial number, which fills bytes 68 to 83. The fault shows only when the
    // image is read back and compared, so the port is listed as READ_FAILED with the serial it was
    // meant to have.
    build_dallas(2, 2, {{"flip_at", 70}});
    deeds.push_back({ENTER, [] { sfp_kit::change(2, ""); }});
    std::string out = run("sfp-prog-1394", range_to(2) + "G\n\n\nq\n");
    EXPECT_TRUE(has(out, "port <1.2>: failed: compare failed\n")) << out;
    EXPECT_TRUE(has(out, "[<1.2>:  READ_FAILED, S/N 11400B0C500B, compare failed] \n")) << out;
}

TEST_F(SfpDialog, TheRandomCheckWaitsForTheSfpToComeOutAndBackIn)
{
    build_dallas(2);
    // Two ports: the shuffle always puts port 2 first.
    deeds.push_back({ENTER, [] {}});
    // Each half of the check is answered too early once: the first Enter comes with the SFP still
    // in and the third with it still out, and both bring a "Funny" line and another wait.
    deeds.push_back({ENTER, [] { sfp_kit::change(2, ""); }});
    deeds.push_back({ENTER, [] {}});
    deeds.push_back({ENTER, [] { sfp_kit::change(2, sfp_kit::sfp_model(1)); }});
    std::string out =
        run("sfp-prog-1394", "F\n1\n1\nT\n1\n2\nG\n\n\n11400b0c500b\n\n\n\nq\n");
    EXPECT_TRUE(has(out, "\nRandom serial number check.\nPlease remove the SFP from port <1.2>.\n"
                         "Funny. Please remove the SFP in <1.2>.\n"
                         "Please re-insert SFP.\nFunny. Please insert the SFP.\n"
                         "\nGood, random serial number check passed!\n\nProgramming 2 ports"))
        << out;
    EXPECT_TRUE(has(out, "There are no bad SFPs")) << out;
    EXPECT_TRUE(has(shown(), "Serial number (wwy00B0C5hhh)? 11400b0c500b")) << shown();
}

TEST_F(SfpDialog, AWrongLabelStopsTheCycleBeforeAnyWrite)
{
    build_dallas(2);
    deeds.push_back({ENTER, [] { sfp_kit::change(2, ""); }});
    // The SFP goes back in while the serial prompt is up, so the cycle can stop only because of
    // the wrong number, which belongs to port 1.
    deeds.push_back({"Serial number", [] { sfp_kit::change(2, sfp_kit::sfp_model(1)); }});
    std::vector<uint8_t> before = sfp_kit::stored(2);
    std::string out = run("sfp-prog-1394", "F\n1\n1\nT\n1\n2\nG\n\n11400B0C500A\n\n\nq\n");
    EXPECT_TRUE(has(out, "\nThe serial number you entered does not match what\nwill be programmed on that SFP.\n"
                         "Please check your setup and try again.\n\n"))
        << out;
    // The progress line is the one with a capital P followed by small letters: the welcome writes
    // "programming" and the report "PROGRAMMING".
    EXPECT_FALSE(has(out, "Programming")) << out;
    // The SFP in port 2 is no longer the one read at the start, but it is plugged in blank as that
    // one was, so equal bytes mean that nothing was written to it.
    EXPECT_EQ(sfp_kit::stored(2), before);
    EXPECT_TRUE(has(shown(), "You 'Run program/test cycle' -- NOT OK\n")) << shown();
}

TEST_F(SfpDialog, AnEmptyPortStopsTheCycle)
{
    build_dallas(2);
    // The range reaches port 4 while only two are fitted. Both empty ports are named before the
    // cycle gives up, so the operator can fix them in one go.
    std::string out = run("sfp-prog-1394", range_to(4) + "G\n\nq\n");
    EXPECT_TRUE(has(out, "ERROR: port <1.3> is not plugged in!\nERROR: port <1.4> is not plugged in!\n"
                         "ERROR: I'm sorry, without all of the ports I cannot continue!\n"))
        << out;
    EXPECT_FALSE(has(out, "Programming")) << out;
}

TEST_F(SfpDialog, MalformedLockCodesWriteNoCage)
{
    build_dallas(1);
    // Fifteen digits, half a byte short of the eight that are needed.
    setenv(SFP_LOCK_CODES_ENV, "a1a2b1c1d1d2e1f", 1);
    std::string out = run("sfp-prog-1394", range_to(1) + "G\nq\n");
    EXPECT_TRUE(has(out, "RIGSH_SFP_LOCK_CODES must hold eight hex bytes\n")) << out;
    // Reads of the cage are allowed; only an access that is a write to a device with "cage" in its
    // name fails the test.
    for (const auto &e : sim_log())
        EXPECT_FALSE(e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.device.find("cage") != std::string::npos)
            << e.device;
    // Never the codes themselves.
    EXPECT_FALSE(has(out, "a1a2")) << out;
}

TEST_F(SfpDialog, QuitAtTheDatePromptOfSetAllEndsTheProgrammer)
{
    build_dallas(1);
    // "A" asks for each setting in turn: n picks the manufacturer and quit answers the date. The R
    // must stay unread, which the missing revision prompt shows.
    std::string out = run("sfp-prog-1394", "A\nn\nquit\nR\n");
    EXPECT_TRUE(has(out, "\nPlease select the manufacturer code from the list below.\n")) << out;
    EXPECT_TRUE(has(out, "\ngoodbye!\n")) << out;
    std::string asked = shown();
    EXPECT_TRUE(has(asked, "M) Maker")) << asked;
    EXPECT_TRUE(has(asked, "Manufacturer code? n\nDate code (yymmdd)? quit\n")) << asked;
    EXPECT_FALSE(has(asked, "Revision number")) << asked;
    // The answer given before quitting is kept, because each setting is stored as it is entered
    // and not at the end of the round.
    EXPECT_STREQ(sfp_prog.manufacturer_code, "CD");
}

TEST_F(SfpDialog, APartLetteredQCannotBeChosen)
{
    build_dallas(1);
    // The fixture with one more part, whose key is the letter that also means quit.
    sfp_files::write("q.txt", fixture_db() + "\n[Q-PART]\nkey = Q\neep = philips\n");
    std::string out = run("sfp-prog-1394", "C\nq.txt\nP\nq\nP\n");
    std::string asked = shown();
    EXPECT_TRUE(has(out, "\n\nPlease select part from list below.\n")) << out;
    // Sorted by letter.
    size_t a = asked.find("A) FWP-1394A-V"), b = asked.find("B) FWP-LAYOUT-1"), q = asked.find("Q) Q-PART");
    EXPECT_TRUE(a < b && b < q && q != std::string::npos) << asked;
    EXPECT_TRUE(has(out, "\ngoodbye!\n")) << out;
    // Nothing may be asked after this answer. The last P of the input would bring up another
    // prompt if q had picked the part.
    const std::string last = "Part number? q\n";
    ASSERT_GE(asked.size(), last.size());
    EXPECT_EQ(asked.substr(asked.size() - last.size()), last) << asked;
}

TEST_F(SfpDialog, APartOfTheOtherLayoutClearsTheDateCode)
{
    build_dallas(1);
    // The first part takes yymmdd and the second WWYYYY, so a date kept across the change would be
    // read wrongly. 140325 is cleared by choosing b, 2014 is refused as too short, and 012014 is
    // cleared in turn by going back to a.
    std::string out = run("sfp-prog-1394", "D\n140325\nP\nb\nD\n2014\n012014\nP\na\nq\n");
    std::string asked = shown();
    // Filled with blanks to eight characters in this layout, while the six of the other layout are
    // shown without any.
    EXPECT_TRUE(has(asked, "currently: 140325  \n")) << asked;
    EXPECT_TRUE(has(out, "ERROR: date code must be 6 characters long!\n")) << out;
    EXPECT_TRUE(has(asked, "Date code (WWYYYY)? 2014\nDate code (WWYYYY)? 012014\n")) << asked;
    EXPECT_TRUE(has(asked, "currently: 012014\n")) << asked;
    EXPECT_TRUE(has(asked, "currently: <date code not set>")) << asked;
    EXPECT_EQ(sfp_prog.date.text[0], '\0');
}

TEST_F(SfpDialog, MenuAndPromptsAskAgainAfterAnError)
{
    build_dallas(1);
    // Slot E is refused and b means 2; port 37 is refused and 0x24 is 36, which gives <2.36>. Of
    // the serials, 5340000000AA fails on week 53, and the last one is taken in lower case and
    // stored in upper case.
    std::string out = run("sfp-prog-1394", "\nZ\nF\nE\nb\n37\n0x24\nS\n11400B0C5\n5340000000AA\n11400B0C5XYZ\n"
                                           "11400B0C6001\n114ffffff001\n01900b0c5fff\nR\n12345\nab\nq\n");
    const char *errors[] = {
        "\n\nERROR: Please choose from the list below!!\n", "\n\nERROR: Please choose from the list below!!\n",
        "ERROR: Bad slot. I'll accept 1-4 or A-D\n",        "ERROR: Bad port. I'll accept 1-36\n",
        "ERROR: serial number should be 12 characters long (9)!\n",
        "ERROR: Bad serial number (week>52).\n",            "ERROR: Bad serial number (non-hex digits at end).\n",
        "ERROR: Bad serial number (OUI incorrect).\n",      "ERROR: Bad serial number (OUI incorrect).\n",
        "ERROR: revision can only be four characters long!",
    };
    size_t at = 0;
    for (const char *e : errors) {
        // Each search starts behind the match before it, so the errors have to come in this order,
        // and a text listed twice has to be printed twice.
        size_t found = out.find(e, at);
        ASSERT_NE(found, std::string::npos) << e << "\n" << out;
        at = found + strlen(e);
    }
    EXPECT_STREQ(sfp_prog.start.text, "<2.36>");
    EXPECT_STREQ(sfp_prog.start_serial.text, "01900B0C5FFF    ");
    EXPECT_STREQ(sfp_prog.revision, "ab  ");
    std::string asked = shown();
    EXPECT_TRUE(has(asked, "Slot number (1 - 4)? ")) << asked;
    EXPECT_TRUE(has(asked, "Port number (1 - 36)? ")) << asked;
    EXPECT_TRUE(has(asked, "\nWhat to do? ")) << asked;
}

TEST_F(SfpDialog, TheSerialCheckReadsThePortBack)
{
    build_dallas(1);
    // Programs the port first, so that there is a serial number to read back: 11400B0C500A for the
    // first port of the range.
    run("sfp-prog-1394", range_to(1) + "G\n\nq\n");
    // Three checks: the right serial, a wrong one, and port 2, which is empty.
    std::string out = run("sfp-prog-1394", "V\n1\n1\n11400B0C500A\n\nV\n1\n1\n11400B0C500B\n\nV\n1\n2\nq\n");
    EXPECT_TRUE(has(out, "\nYou said: 11400B0C500A    \nSFP says: 11400B0C500A    \n"
                         "Good, serial number seems to match\n"))
        << out;
    EXPECT_TRUE(has(out, "\nYou said: 11400B0C500B    \nSFP says: 11400B0C500A    \n"
                         "Bad, serial numbers do not match!\n"))
        << out;
    std::string asked = shown();
    EXPECT_TRUE(has(asked, "You 'Check port serial number' -- NOT OK\n")) << asked;
    EXPECT_TRUE(has(out, "Which port?\n")) << out;
}

TEST_F(SfpDialog, DisplayAndSfpDumpShowAPortsIdArea)
{
    build_dallas(2);
    // Changes the first byte of vendor_name, so that the listing shows 5a and is seen to come from
    // port 2.
    sfp_kit::plugged(2)->a0[20] = 'Z';
    std::string out = run("sfp-prog-1394", "Y\n1\n2\n_\nY\n1\n2\nq\n");
    EXPECT_TRUE(has(out, "hex data")) << out;
    // The same port is shown before and after "_", and just one of the two listings may have the
    // named fields. The next check is needed too, since both searches would also agree if there
    // were none.
    EXPECT_EQ(out.find("addr        field name: value\n"), out.rfind("addr        field name: value\n")) << out;
    EXPECT_TRUE(has(out, "addr        field name: value\n")) << out;

    out = run("sfp-dump 1.2", "");
    EXPECT_TRUE(has(out, "20-35      vendor_name: 5a ")) << out;
    // The check byte is the low byte of the sum of bytes 0 to 62. With one 5a and 62 bytes of ff
    // that sum is 0x3e1c, so 1c is expected where the blank SFP holds ff.
    EXPECT_TRUE(has(out, "63             cc_base: ff   (calc: 1c, BAD)\n")) << out;

    // Without a location the command asks for slot and port, and takes the slot as a letter.
    out = run("sfp-dump", "a\n2\n");
    EXPECT_TRUE(has(out, "20-35      vendor_name: 5a ")) << out;

    // Well-formed locations outside 4 slots and 36 ports, which get a different message from words
    // that are no location.
    for (const char *bad : {"sfp-dump 5.1", "sfp-dump 1.40"}) {
        out = run(bad, "");
        EXPECT_TRUE(has(out, "ERROR: Bad")) << bad << "\n" << out;
        EXPECT_FALSE(has(out, "hex data")) << out;
    }
    // A word that is no location is refused before the hub is asked anything.
    for (const char *bad : {"sfp-dump x", "sfp-dump 1.x", "sfp-dump -1.2", "sfp-dump 3"}) {
        out = run(bad, "");
        EXPECT_TRUE(has(out, "bad location")) << bad << "\n" << out;
        EXPECT_FALSE(has(out, "hex data")) << out;
    }
}

TEST_F(SfpDialog, WithoutTheCrossConnectHubNothingStarts)
{
    // An empty description gives a kit without the chassis, so the hub select has nothing to find.
    sfp_kit::begin("");
    begun = true;
    std::string out = run("sfp-prog-1394", "q\n");
    EXPECT_TRUE(has(out, ">: no QCX chassis found (no hub select)!\n")) << out;
    EXPECT_TRUE(has(out, "<1394:")) << out;
    out = run("sfp-dump 1.1", "");
    EXPECT_TRUE(has(out, "<1394:")) << out;
}

TEST_F(SfpDialog, WithoutADatabaseNothingStarts)
{
    build_dallas(1);
    ASSERT_EQ(remove("sfp.txt"), 0);
    std::string out = run("sfp-prog-1394", "q\n");
    EXPECT_TRUE(has(out, "error opening sfp.txt: ")) << out;
    EXPECT_FALSE(has(out, "Welcome")) << out;
    // This file loads, as it has a part, but lacks the one the programmer starts with. Without
    // [OTHER] it would be ignored as a file with no SFPs and never get as far as this message.
    sfp_files::write("sfp.txt", "[MANUFACTURERS]\nM:AB = \"Maker\"\n[OTHER]\nkey = A\neep = dallas\n");
    out = run("sfp-prog-1394", "q\n");
    EXPECT_TRUE(has(out, "Default part FWP-1394A-V not found, parts database corrupt?\n")) << out;
}

}  // namespace
