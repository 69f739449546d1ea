// Detection through the backplane drivers against the kit's default
// chassis, in process: the chassis, its modules, and a module taken out.
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/startup/startup.h"
#include "sbtd/core/slot_ops.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class PollerKit : public KitTest {
protected:
    void SetUp() override { start_kit("", false); }
};

TEST_F(PollerKit, TheChassisIsDetectedAndItsModulesComeAndGo)
{
    element *c = poller_tree->root;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->_idc, 2);
    EXPECT_FALSE(c->flags & ELEM_NOT_DETECTED);
    EXPECT_TRUE(c->flags & ELEM_PLUGGED_IN);
    for (auto [n, idc] : {std::pair{1, 457}, std::pair{2, 74}, std::pair{3, 272}, std::pair{4, 0xFEFF}}) {
        SCOPED_TRACE(n);
        element *s = slot_at(n);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(element_idc(s), idc);
        EXPECT_TRUE(s->flags & ELEM_PLUGGED_IN);
    }

    std::string error;
    ASSERT_EQ(sim_slot_empty(3, &error), 0) << error;
    poll_system();
    EXPECT_EQ(slot_at(3), nullptr);
    EXPECT_NE(slot_at(1), nullptr);
    EXPECT_NE(slot_at(2), nullptr);
    EXPECT_NE(slot_at(4), nullptr);
}

// A module's identity comes from the EEPROM image that follows the five
// detection bytes.
TEST_F(PollerKit, SerialModelAndMacComeFromTheEepromImage)
{
    char text[32] = {};
    element *s = slot_at(3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(default_slot_get_serial_num(s, text, sizeof text), 7);
    EXPECT_STREQ(text, "SIM272");
    EXPECT_GT(default_slot_get_model(s, text, sizeof text), 0);
    EXPECT_STREQ(text, "SIM-272");
    uint8_t room[sizeof(MIB_OctetString) + 8] = {};
    auto *mac = reinterpret_cast<MIB_OctetString *>(room);
    mac->max_len = 6;
    ASSERT_EQ(0, default_slot_get_mac_address(s, mac, GET_OP_OPER));
    ASSERT_EQ(mac->cur_len, 6u);
    const uint8_t want[6] = {0x02, 0x53, 0x42, 0x01, 0x10, 0x00};
    EXPECT_EQ(0, memcmp(mac->data, want, sizeof want));
}

}  // namespace
