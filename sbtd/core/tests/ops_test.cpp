// The element and chassis tables: mandatory members, the default tables and
// the chassis driver records, and the element dump.
#include "tree_fixture.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"

#include <string>

namespace {

TEST(ChassisOpsDeathTest, TheFirstEmptyMandatoryMemberStops)
{
    ChassisOps ops = default_sbt_chassis_ops;
    ops.setXpInputDcOffset = nullptr;
    EXPECT_DEATH(assert_ChassisOps(&ops), "Assertion failed at <chassis-assert:[0-9]+>: ops->setXpInputDcOffset");
    // Copying the whole table again puts setXpInputDcOffset back; left null, it could be the
    // member reported instead of getFanStatus.
    ops = default_sbt_chassis_ops;
    ops.getFanStatus = nullptr;
    ops.getModel = nullptr;
    // Two members are empty but only getFanStatus is expected in the message, so the check has to
    // reach it before getModel.
    EXPECT_DEATH(assert_ChassisOps(&ops), "ops->getFanStatus");
}

TEST(ChassisOps, LookupXpPortIsOptional)
{
    ChassisOps ops = default_sbt_chassis_ops;
    ops.lookupXpPort = nullptr;
    assert_ChassisOps(&ops);
}

TEST(ChassisOps, DriverRecordsBindCompleteTables)
{
    struct Case {
        const char *name;
        const chassis_driver *driver;
        bool has_reg_access;
    };
    const Case cases[] = {
        {"dummy sbt", &dummy_sbt_chassis_driver, true},
        {"dummy zbt", &dummy_zbt_chassis_driver, true},
        {"virtual", &virtual_chassis_driver, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        assert_ChassisOps(c.driver->chassis_ops);
        const ElementOps *ops = c.driver->elem_ops;
        // A braced list deduces a single element type, so this compiles only while the four hooks
        // share a signature; the members below are checked one by one.
        for (auto m : {ops->plugin, ops->plugout, ops->poll, ops->firstpoll})
            EXPECT_NE(nullptr, m);
        EXPECT_NE(nullptr, ops->dump);
        EXPECT_NE(nullptr, ops->getName);
        EXPECT_NE(nullptr, ops->getJumperTable);
        // Register access is all or nothing here: the dummy drivers must have both get_reg and
        // get_bp_config, the virtual chassis neither.
        EXPECT_EQ(c.has_reg_access, ops->get_reg != nullptr);
        EXPECT_EQ(c.has_reg_access, ops->get_bp_config != nullptr);
        EXPECT_EQ(nullptr, ops->reserved34);
        EXPECT_EQ(0u, c.driver->pin_count);
    }
    EXPECT_EQ(1u, virtual_chassis_driver.no_sfp);
    EXPECT_EQ(never_manageable, default_passive_slot_elem_ops.get_manageable);
    EXPECT_EQ(default_slot_get_manageable, default_slot_elem_ops.get_manageable);
    EXPECT_NE(nullptr, default_slot_elem_ops.exec_oneshot_cfg);
    EXPECT_EQ(nullptr, default_slot_elem_ops.get_bp_config);
    EXPECT_EQ(nullptr, default_port_elem_ops.get_bp_config);
}

TEST(ChassisOps, VirtualChassisHasNoSensors)
{
    element e{};
    int32_t v = 0;
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(CSL_NO_DEFAULT, virtual_chassis_ops.getTemperatureLimit(&e, &v, GET_OP_DEFAULT));
    EXPECT_EQ(CSL_NO_VALUE, virtual_chassis_ops.getTemperatureMin(&e, &v, GET_OP_JUMPER));
    // Success is returned although there is nothing to measure; the absence is in the value, so a
    // caller must compare it with CHASSIS_NO_TEMPERATURE as well.
    EXPECT_EQ(0, virtual_chassis_ops.getTemperature(&e, &v, GET_OP_OPER));
    EXPECT_EQ(CHASSIS_NO_TEMPERATURE, v);
    EXPECT_EQ(CSL_REFUSED, virtual_chassis_ops.setTemperatureLimit(&e, 40, SET_OP_COMMIT));
    // A size of 3 holds two characters and the terminator, so the text is cut to "N/". The x's put
    // in buf would show in the comparison if the terminator were missing.
    EXPECT_EQ(0, virtual_chassis_ops.getHardwareRevision(&e, buf, 3));
    EXPECT_STREQ("N/", buf);
}

using DumpTest = TreeTest;

TEST_F(DumpTest, ElementLinesShowFlagsAndDepthTwoShowsImages)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 2, 2);
    add(s, ELEMENT_PORT, 1, 0);
    c->i2c_speed = ELEM_SPEED_100;
    s->i2c_speed = ELEM_SPEED_400;
    s->flags |= ELEM_NOT_DETECTED;
    s->model_name = "ZR520-TEST";
    // The dump prints _idc as it is, while idc 100362 is expected as v362, that is 100000 less
    // behind a v.
    s->_idc = 255;
    s->idc = 100362;
    s->pin = reallocRegs(nullptr, 2, 8);
    // 0x81 sets bits 7 and 0, hence a 1 at each end of the row and six dots between. It reads the
    // same both ways, so it does not pin the bit order.
    setReg(s->pin, 1, 0x81);
    s->pout = reallocRegs(nullptr, 1, 16);
    setReg(s->pout, 0, 0x1234);

    sbuf buf;
    element_dump(s, &buf, 2);
    // text takes its own copy before sbfree gives up the buffer; buf is then used again for the
    // port's dump.
    std::string text = buf.buf;
    sbfree(&buf);
    EXPECT_NE(std::string::npos, text.find(" _idc  idc devid slot type revc (modtype)\n")) << text;
    EXPECT_NE(std::string::npos, text.find("     1.2    Slot/ZR520-TEST        X M4")) << text;
    EXPECT_NE(std::string::npos, text.find("   255 v362  0x")) << text;
    EXPECT_NE(std::string::npos, text.find("Ext/TLV Data:")) << text;
    EXPECT_NE(std::string::npos, text.find("EEPROM")) << text;
    EXPECT_NE(std::string::npos, text.find("   1 81 | 1 . . . . . . 1 |")) << text;
    EXPECT_NE(std::string::npos, text.find("   0 1234 |")) << text;
    EXPECT_NE(std::string::npos, text.find("children:\n")) << text;
    EXPECT_NE(std::string::npos, text.find("   pcode type\n")) << text;

    // A port has no EEPROM box.
    element *p = findChild(s, 1, ELEMENT_PORT, 1);
    element_dump(p, &buf, 2);
    text = buf.buf;
    sbfree(&buf);
    EXPECT_EQ(std::string::npos, text.find("EEPROM")) << text;
    EXPECT_NE(std::string::npos, text.find("(src IfIndex:0)")) << text;
}

}  // namespace
