// The identification EEPROM programmer's dialogues, typed through readline
// (its input a file, its prompts and echo kept apart from what the dialogue
// prints) against the kit: sbt-prog-eep on the default chassis and
// zbt-prog-eep on a cross-connect chassis.
#include "rigsh/eep-prog.h"

#include "rigsh/tests/eep_kit.h"
#include "rigsh/zbt.h"
#include "sbtd/firmware/tlv-eeprom.h"

#include <gtest/gtest.h>

#include <readline/readline.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Feeds typed answers to the programmer's commands and checks what comes back. Each run puts the
// text in a temporary file that readline reads, hands the command to rigsh_handle_line and returns
// the captured standard output, while prompts and echo gather in a second file that shown() reads.
// The tests compare both texts, the global dialogue records and the bytes in the simulated
// EEPROMs. A record keeps its values from one run to the next within a test, and TearDown puts it
// back. SetUp has to place the chassis before a command runs.
class EepDialog : public testing::Test {
protected:
    FILE *in = nullptr;
    FILE *prompts = nullptr;

    void SetUp() override
    {
        // SetUp runs after construction, so this virtual call reaches a derived fixture's
        // description.
        eep_kit::begin(description());
        prompts = tmpfile();
        ASSERT_NE(prompts, nullptr);
        rl_outstream = prompts;
    }
    void TearDown() override
    {
        // These streams are readline globals, so they are pointed back at the standard ones before
        // the files behind them are closed.
        rl_instream = stdin;
        rl_outstream = stdout;
        if (in)
            fclose(in);
        fclose(prompts);
        eep_kit::end();
    }
    virtual std::string description(void) { return ""; }

    // Runs the command with typed as its input: what the dialogue printed.
    std::string run(const char *command, const std::string &typed)
    {
        if (in)
            fclose(in);
        in = tmpfile();
        EXPECT_NE(in, nullptr);
        fwrite(typed.data(), 1, typed.size(), in);
        // Goes back to the first typed byte; C also requires a reposition between writing and
        // reading the same stream.
        rewind(in);
        rl_instream = in;
        // Whatever earlier steps left in the transfer log is dropped, so a test that looks at it
        // sees this command only.
        sim_log_clear();
        return eep_kit::capture([&] { rigsh_handle_line(command, 0); });
    }
    // Every prompt shown so far, with the echo of what was typed.
    std::string shown(void)
    {
        fflush(prompts);
        std::string text;
        rewind(prompts);
        char buf[4096];
        size_t n;
        // Reading up to the end leaves the position there, so the prompts of a later run are
        // appended and shown() keeps returning the text of all runs in the test.
        while ((n = fread(buf, 1, sizeof buf, prompts)) > 0)
            text.append(buf, n);
        return text;
    }
};

bool eep_has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The last four characters of the answer are taken as the suffix: ABCDEF gives CDEF, which is
// refused, and ABC-123 gives revision 123.
TEST_F(EepDialog, ATopAssemblySuffixSetsTheRevision)
{
    std::string out = run("sbt-prog-eep", "T\nABCDEF\nq\n");
    EXPECT_TRUE(eep_has(out, "expecting '-###' suffix, got 'CDEF'\nkeeping old rev '0'\n")) << out;
    EXPECT_EQ(sbt_eep_prog.revision, 0);
    // A refused suffix only leaves the revision alone; the number itself is still stored.
    EXPECT_STREQ(sbt_eep_prog.top_assembly, "ABCDEF");

    out = run("sbt-prog-eep", "T\nABC-123\nq\n");
    EXPECT_FALSE(eep_has(out, "expecting")) << out;
    EXPECT_EQ(sbt_eep_prog.revision, 123);

    // A suffix beyond a revision keeps the old one.
    out = run("sbt-prog-eep", "T\nABC-999\nq\n");
    // The old revision 123 was set by the previous run, so this also shows that the record
    // outlives a run.
    EXPECT_TRUE(eep_has(out, "expecting '-###' suffix, got '-999'\nkeeping old rev '123'\n")) << out;
    EXPECT_TRUE(eep_has(shown(), "T) Set top assembly number")) << shown();
}

TEST_F(EepDialog, EveryPromptAsksAgainUntilItsAnswerIsGood)
{
    struct prompt_case {
        const char *name;
        // The menu key, then one answer per line, ending with an accepted one; the loop adds the q
        // that leaves the menu.
        std::string typed;
        std::vector<std::string> errors;
    };
    // In the id row 1a fails on its letter, 123456 on its length, 0 and 32001 on the range, and
    // 32000 is taken. An empty answer to revision or first slot gets the range error, as 0 does
    // for the id. Port types asks two questions in a row, so 1 answers the first, and 0 is refused
    // before 9 answers the second. In the serial row, slot 2 comes first, then the serial, then
    // the MAC.
    const prompt_case cases[] = {
        {"id", "I\n1a\n123456\n0\n32001\n32000\n",
         {"ERROR: ID number can only contain digits!\n", "ERROR: ID can only be 5 characters long!\n",
          "ERROR: id number can be only between 1-32000!\n", "ERROR: id number can be only between 1-32000!\n"}},
        {"revision", "R\n-1\n0001\n256\n\n255\n",
         {"ERROR: Revision number can only contain digits!\n", "ERROR: revision can only be 3 characters long!\n",
          "ERROR: revision can be only between 1-255!\n", "ERROR: revision can be only between 1-255!\n"}},
        {"port types", "P\nx\n1\n0\n9\n",
         {"ERROR: Port number can only contain digits!\n", "ERROR: port type can be only between 1-255!\n"}},
        {"colour", "O\nb\n2\n0\n",
         {"ERROR: Color number can only contain digits!\n", "ERROR: color can be only 1 or 0!\n"}},
        {"vlan", "E\n1 2\n12345\n4096\n\n", {"ERROR: MAPS VLAN Id can only contain digits!\n",
                                            "ERROR: MAPS VLAN Id can only be maximum 4 digits!\n",
                                            "ERROR: MAPS VLAN Id number can be only between 0-4095!\n"}},
        {"first slot", "F\n\n100\n17\n2\n", {"ERROR: slot number can be only between 1-16!\n",
                                              "ERROR: Slot number can only be 2 characters long!\n",
                                              "ERROR: slot number can be only between 1-16!\n"}},
        {"model", "M\n" + std::string(51, 'm') + "\n" + std::string(50, 'm') + "\n",
         {"ERROR: Slot model can't be longer than 50 characters!\n"}},
        {"top assembly", "T\n" + std::string(21, 't') + "\nTOP\n",
         {"ERROR: Top assembly number can't be longer than 20 characters!\n"}},
        {"serial and mac", "S\n2\n1234567890123\nSER\n1122\n11-22-33-44-55-6x\n112233445566\n",
         {"ERROR: Serial Number should be shorter than 12 characters!\n",
          "ERROR: MAC must be 12 or 17 characters long (includes delimiters)!\n",
          "ERROR: MAC address format error; must be xxxxxxxxxxxx or xx-xx-xx-xx-xx-xx!\n"}},
        {"menu keys", "Z\n\nq\n", {"\n\nERROR: Please choose from the list below!!\n",
                                    "\n\nERROR: Please choose from the list below!!\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = run("sbt-prog-eep", c.typed + "q\n");
        size_t at = 0;
        for (const auto &e : c.errors) {
            size_t found = out.find(e, at);
            ASSERT_NE(found, std::string::npos) << e << "\n" << out;
            // The next search starts behind this match, so the errors must come in order and an
            // error listed twice must be printed twice.
            at = found + e.size();
        }
    }
    // The rows share one record that is not reset between them, so the accepted answers can be
    // checked together after the loop.
    EXPECT_EQ(sbt_eep_prog.idc, 32000);
    EXPECT_EQ(sbt_eep_prog.revision, 255);
    EXPECT_EQ(sbt_eep_prog.port_type1, 1);
    EXPECT_EQ(sbt_eep_prog.port_type2, 9);
    EXPECT_EQ(sbt_eep_prog.color, 0);
    // The vlan row ends with an empty answer for which no error is listed, and the VLAN stands at
    // 0.
    EXPECT_EQ(sbt_eep_prog.vlan, 0);
    EXPECT_EQ(sbt_eep_prog.first_slot, 2);
    EXPECT_EQ(std::string(sbt_eep_prog.model), std::string(50, 'm'));
    EXPECT_STREQ(sbt_eep_prog.top_assembly, "TOP");
    // The per-slot table goes with each run; the rest stays.
    EXPECT_EQ(sbt_eep_prog.slot_count, 0);
}

TEST_F(EepDialog, ASlotIsProgrammedVerifiedAndLoadedBack)
{
    // M is used twice so that the second, shorter model has to replace the first; S then asks for
    // slot 2, its serial and its MAC, and programs it.
    std::string out = run("sbt-prog-eep", "I\n74\nR\n3\nP\n1\n2\nM\nA much longer slot model\nM\nshort\n"
                                          "E\n12\nS\n2\nSN12345\n00-b0-c5-00-00-01\nq\n");
    EXPECT_TRUE(eep_has(out, "\n\nWelcome to your friendly EEPROM programming helper!\n"
                             "You can quit any time by typing in 'quit' or pressing ctrl-d\n"))
        << out;
    EXPECT_TRUE(eep_has(out, std::string(79, '=') + "\nNOTE:\n")) << out;
    // No colour was typed: 1 is the first value of the sbt record.
    EXPECT_TRUE(eep_has(out, std::string(66, '=') + "\nBase Data:\n  Id:74 (0x4a), color:1")) << out;
    EXPECT_FALSE(eep_has(out, "Failed")) << out;
    EXPECT_TRUE(eep_has(shown(), "You 'Program slot EEPROM' -- OK\nWhat to do now? ")) << shown();
    EXPECT_TRUE(eep_has(shown(), "M) Set slot/chassis model")) << shown();

    // The shorter model replaced the longer one entirely.
    auto mem = eep_kit::memory_of(2);
    ASSERT_TRUE(mem);
    const uint8_t *tlv = mem->bytes.data() + TLV_EEPROM_OFFSET;
    EXPECT_STREQ(eeprom_get_tlv_value(tlv, TLV_TAG_MODEL, 0), "short");
    // The explicit length 8 keeps the terminating zero in the comparison; the serial starts at
    // byte 17 and the zero is byte 24.
    EXPECT_EQ(std::string(mem->bytes.begin() + 17, mem->bytes.begin() + 25), std::string("SN12345\0", 8));
    // The MAC takes bytes 5 to 10; its first and last byte are checked.
    EXPECT_EQ(mem->bytes[5], 0x00);
    EXPECT_EQ(mem->bytes[10], 0x01);

    // D takes base data and items back into a cleared record.
    eep_kit::reset_state(&sbt_eep_prog);
    // As the record was cleared first, the values below can only have come from slot 2's EEPROM.
    out = run("sbt-prog-eep", "D\n2\nq\n");
    EXPECT_EQ(sbt_eep_prog.idc, 74);
    EXPECT_EQ(sbt_eep_prog.revision, 3);
    EXPECT_EQ(sbt_eep_prog.port_type2, 2);
    EXPECT_EQ(sbt_eep_prog.color, 1);
    EXPECT_STREQ(sbt_eep_prog.model, "short");
    EXPECT_EQ(sbt_eep_prog.vlan, 12);

    // A slot that fails: the action's result shows in the next question.
    sim_nack(TARGET_BACKPLANE, 0x21, -1);
    // 0x21 is the controller of slot 2. The two empty lines answer the serial and MAC questions.
    out = run("sbt-prog-eep", "S\n2\n\n\nq\n");
    EXPECT_TRUE(eep_has(out, "woops, no board\nCouldn't detect EEP hardware\nFailed to write to slot 2\n")) << out;
    EXPECT_TRUE(eep_has(shown(), "You 'Program slot EEPROM' -- NOT OK\nWhat to do now? ")) << shown();
}

TEST_F(EepDialog, TheSubMenuSetsSerialsAndMacsOfTheGangRange)
{
    // F and L set the range 1 to 3 and N opens the sub-menu, where A asks for serial and MAC slot
    // by slot. Slots 1 and 3 get an empty MAC answer. Q leaves the sub-menu and q the dialogue.
    std::string out = run("sbt-prog-eep", "F\n1\nL\n3\nN\nA\nSER1\n\nSER2\n001122334455\nABCDEFGHIJKL\n\nQ\nq\n");
    std::string text = shown();
    // Two slots share a line, so the third stands alone.
    EXPECT_TRUE(eep_has(text, "\nCurrent values:\n"
                              "   : serial       | MAC                 : serial       | MAC               \n"
                              "  1:              | 00-00-00-00-00-00  2:              | 00-00-00-00-00-00\n"
                              "  3:              | 00-00-00-00-00-00\n\n\nWhat to do? "))
        << text;
    // The MAC typed without delimiters is shown with dashes, the empty answers left zeros, and a
    // serial of 12 characters fills its column.
    EXPECT_TRUE(eep_has(text, "  1:         SER1 | 00-00-00-00-00-00  2:         SER2 | 00-11-22-33-44-55\n"
                              "  3: ABCDEFGHIJKL | 00-00-00-00-00-00\n\n"
                              "You 'Set MAC & serial for ALL slots in current range' -- OK\nWhat to do now? "))
        << text;
    EXPECT_TRUE(eep_has(text, "Serial Number for slot 3 (xxxxxxxxxxxx)? ")) << text;
    EXPECT_TRUE(eep_has(text, "MAC address for slot 1 (xx-xx-xx-xx-xx-xx)? ")) << text;
    EXPECT_TRUE(eep_has(text, "You 'Set Serial & MAC for each slot' -- OK")) << text;
    EXPECT_FALSE(eep_has(out, "ERROR")) << out;
}

// A cross-connect chassis whose own EEPROM sits behind hub channel 15.
class EepZbtDialog : public EepDialog {
protected:
    std::string description(void) override
    {
        return R"({"chassis": {"kind": "zbt", "board_id": 385, "revision": 1, "slots": 4}, "management_slot": 4,
                   "slots": [{"slot": 1, "board_id": 448, "revision": 3}]})";
    }
};

TEST_F(EepZbtDialog, TheChassisIsProgrammedThroughSlot15)
{
    EXPECT_EQ(zbt_eep_prog.color, 0);
    std::string out = run("zbt-prog-eep", "I\n385\nR\n2\nP\n1\n1\nC\nCHASSIS01\n\nq\n");
    // Port types 1 and 1 were typed, but the print for a chassis leaves them out.
    EXPECT_TRUE(eep_has(out, std::string(66, '=') + "\nBase Data:\n  Id:385 (0x181), color:0\n  Rev:2\n")) << out;
    EXPECT_FALSE(eep_has(out, "failed")) << out;
    EXPECT_TRUE(eep_has(shown(), "You 'Program chassis EEPROM' -- OK")) << shown();
    EXPECT_TRUE(eep_has(shown(), "Serial Number chassis (xxxxxxxxxxxx)? ")) << shown();

    // Slot 15 on the hub's module register, the EEPROM bus, then 16 pages on 0x56.
    std::vector<std::string> log = kit_shell::transfers(kit_shell::PLAIN);
    // A log entry reads device in hex, offset, length, then the bytes: 0x0f is slot 15.
    auto first = std::find(log.begin(), log.end(), "60 2 1 [0f]");
    ASSERT_NE(first, log.end());
    // Searching on from the slot selection makes the order part of the check: the bus is chosen
    // after the slot.
    auto bus = std::find(first, log.end(), "60 4 1 [01]");
    ASSERT_NE(bus, log.end());
    int pages = 0;
    for (auto it = bus; it != log.end(); ++it)
        if (it->rfind("56 ", 0) == 0 && it->find(" [") != std::string::npos)
            pages++;
    EXPECT_EQ(pages, 16);

    // What the chassis reads back now.
    uint8_t image[EEP_PROG_IMAGE_SIZE];
    eep_kit::capture([&] { ASSERT_EQ(zbt_read_from_eep(0, image), 0); });
    // 385 is 0x181: 0x81 goes to byte 0 and 1 to byte 4. Byte 4 also carries the colour in its top
    // bit, which is 0 here.
    EXPECT_EQ(image[0], 385 & 0xFF);
    EXPECT_EQ(image[4], 385 >> 8);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(image) + 17, 9), "CHASSIS01");
}

}  // namespace
