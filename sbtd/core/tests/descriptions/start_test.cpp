// Every bundled chassis description started as a user starts it: the
// daemon's core in process over the kit built from the file, the start-up
// discovery pass and the passes that bring the modules and their parts in.
// A start is no fault: no line at error level or above, unless the
// description's chassis carries one.
#include "kit_fixture.h"
#include "simhw/slots.h"
#include "testlog.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Passes after the discovery pass: a module comes in on the pass after its
// slot is found, its ports on the next, and a two-cage module reads one
// cage page a pass.
constexpr int START_PASSES = 6;

// Descriptions whose chassis holds a fault on purpose, with the text of the
// error lines it is there to show: wide modules with modules of their own
// in their spans place no virtual slots.
const std::map<std::string, std::string> FAULTY = {
    {"vx520_wide.json", "slots to my left!"},
    {"vx520_spans_switching.json", "slots to my left!"},
};

std::vector<std::string> descriptions()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(SIM_CHASSIS_DIR))
        if (entry.path().extension() == ".json")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DescriptionStart : public KitTest, public testing::WithParamInterface<std::string> {
protected:
    sim_chassis_desc desc;

    // The modules go first, and the remote chassis behind them with their
    // far ends, before the tree does.
    void TearDown() override
    {
        if (poller_tree && poller_tree->root) {
            for (const sim_module_desc &m : desc.modules) {
                std::string error;
                if (m.slot != desc.management_slot)
                    sim_slot_empty(m.slot, &error);
            }
            for (int pass = 0; pass < 3; pass++)
                poll_system();
        }
        KitTest::TearDown();
    }
};

TEST_P(DescriptionStart, StartsWithoutErrorLines)
{
    std::ifstream in(std::string(SIM_CHASSIS_DIR) + "/" + GetParam());
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    ASSERT_EQ(sim_chassis_parse(text.str(), &desc, &error), 0) << error;
    ASSERT_NO_FATAL_FAILURE(build_kit(text.str()));
    testlog::clear();
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    for (int pass = 0; pass < START_PASSES; pass++) {
        publish_copy();
        poll_system();
    }
    publish_copy();
    const auto faulty = FAULTY.find(GetParam());
    for (const testlog::Line &l : testlog::lines())
        if (faulty == FAULTY.end() || l.text.find(faulty->second) == std::string::npos)
            EXPECT_GT(l.level, LOG_ERR) << l.text;
}

INSTANTIATE_TEST_SUITE_P(Bundled, DescriptionStart, testing::ValuesIn(descriptions()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param.substr(0, info.param.size() - 5);
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace
