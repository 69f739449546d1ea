// The sbt controller's pin word: masked bits from the pin data, the others
// echoing pout, with pout read-back answering pout; and the control
// channel's hand on the pin words and masks.
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/modules/sbt.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const bool sbt_own_ipc = (sim_private_ipc(), true);

class SbtController : public ::testing::Test {
protected:
    sim_sbt_controller *c = nullptr;

    void SetUp() override
    {
        (void)sbt_own_ipc;
        sim_begin();
        sim_chassis_desc desc;
        std::string error;
        ASSERT_EQ(0, sim_chassis_parse(R"({"chassis": {"kind": "sbt", "slots": 4},
                                           "management_slot": 1, "slots": [{"slot": 2, "board_id": 74, "revision": 3}]})",
                                       &desc, &error))
            << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(desc, &unplaced);
        ASSERT_TRUE(unplaced.empty()) << unplaced[0];
        sim_named n{};
        ASSERT_TRUE(sim_find_named("slot 2/controller", &n));
        c = dynamic_cast<sim_sbt_controller *>(n.placement->device.get());
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override { sim_end(); }

    void put(uint8_t b0, uint8_t b1)
    {
        uint8_t w[2] = {b0, b1};
        ASSERT_EQ(2, c->write({TARGET_BACKPLANE, 0x21, -1, I2C_F_WRITE, 2}, w));
    }
    int word()
    {
        uint8_t w[2] = {0, 0};
        EXPECT_EQ(2, c->read({TARGET_BACKPLANE, 0x21, -1, 0, 2}, w));
        return w[0] << 8 | w[1];
    }
    static std::string ok(const std::string &line)
    {
        std::string reply = sim_control_request(line);
        EXPECT_NE(std::string::npos, reply.find("\"ok\":true")) << line << ": " << reply;
        return reply;
    }
};

TEST_F(SbtController, MaskedBitsReadAsPinDataWhilePoutReadBackVerifies)
{
    put(0x00, 0x5F);                // pout bank 0 := 0x05F
    put(0x21, 0x23);                // pout bank 1 (code 2) := 0x123
    c->set_pin(0, 0x0A0, 0x0F0);
    struct {
        const char *name;
        uint8_t select;
        int first, second;
    } cases[] = {
        // A pin select's dummy read answers pout, the reads after it pin.
        {"mode 0/2, bank 0", 0x80, 0x305F, 0x30AF},
        {"mode 0/2, bank 1", 0xA0, 0x3123, 0x3123},
        // Mode 1 reads pin at once; its bank-0 word is also the idc word.
        {"mode 1, bank 1", 0x60, 0x3123, 0x3123},
        {"mode 1, bank 0: idc, then pin", 0x40, 0x4A00, 0x30AF},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        put(k.select, 0x00);
        EXPECT_EQ(word(), k.first);
        EXPECT_EQ(word(), k.second);
    }
    EXPECT_EQ(c->pout[0], 0x05F);   // selects never write pout
    // A pout write selects its bank without a read-back pending.
    put(0x00, 0x0F);
    EXPECT_EQ(word(), 0x30AF);
}

TEST_F(SbtController, TheControlChannelSetsPinWordsAndMasksAndReadsPout)
{
    put(0x21, 0x23);
    ok(R"({"op": "write", "device": "slot 2/controller", "offset": 2, "bytes": "00 80"})");
    ok(R"({"op": "write", "device": "slot 2/controller", "offset": 12, "bytes": "0F 80"})");
    EXPECT_EQ(c->pin_data[1], 0x080);
    EXPECT_EQ(c->pin_mask[1], 0xF80);
    EXPECT_EQ(c->pin_word(1), 0x0A3);
    std::string reply = ok(R"({"op": "read", "device": "slot 2/controller", "offset": 0, "len": 30})");
    EXPECT_NE(std::string::npos,
              reply.find("\"00 00 00 80 00 00 00 00 00 00 00 00 0F 80 00 00 00 00 00 00 00 00 01 23 00 00 00 00 00 00\""))
        << reply;
    for (const char *bad : {R"({"op": "write", "device": "slot 2/controller", "offset": 19, "bytes": "01 02"})",
                            R"({"op": "write", "device": "slot 2/controller", "offset": 22, "bytes": "01"})",
                            R"({"op": "read", "device": "slot 2/controller", "offset": 29, "len": 2})"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(std::string::npos, sim_control_request(bad).find("\"ok\":false"));
    }
    EXPECT_EQ(c->pin_mask[4], 0);
    EXPECT_EQ(c->pout[1], 0x123);
}

}  // namespace
