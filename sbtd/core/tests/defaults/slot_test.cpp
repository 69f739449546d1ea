// The default slot: module traps, the model text, the not-supported family
// and the counters state through the ports.
#include "defaults_fixture.h"

namespace {

// The row points at drv, a copy of dummy_slot_driver made for each test, so a test can change a
// driver field such as model_suffix without touching the shared record.
struct SlotDefaults : DefaultsTest {
    slot_driver drv{};
    module_row row{};

    void SetUp() override
    {
        // The base set-up has to run first: s comes from it, and the lines below write to s.
        DefaultsTest::SetUp();
        drv = dummy_slot_driver;
        row = {"X-SFP-", 9999, &drv, 2, 0, 0, 0, 3061};
        to_slot(s)->row = &row;
        s->model_name = row.name;
    }

    std::string model(int size = 51)
    {
        // The buffer starts full of 'z' with no terminator, so a text left unterminated would come
        // back with z's in it; strnlen keeps the read within size bytes.
        std::vector<char> buf(static_cast<size_t>(size), 'z');
        default_slot_get_model(s, buf.data(), size);
        return std::string(buf.data(), strnlen(buf.data(), buf.size()));
    }
};


TEST_F(SlotDefaults, ModuleTrapsCarryTheCatalogueTypeAndTheColdSeverity)
{
    // The cold flag changes nothing but the leading number of the trap text: 135 with it, 131
    // without. The type 3061 is the last field of the fixture's row, in the traps and in
    // default_slot_get_type alike.
    s->flags |= ELEM_COLD;
    default_slot_plugin(s);
    s->flags &= ~ELEM_COLD;
    default_slot_plugin(s);
    std::vector<std::string> ev = events();
    ASSERT_EQ(2u, ev.size());
    EXPECT_EQ("135 Slot 1.3 Module In, Slot Type: 3061 \"C\" \"S\"", ev[0]);
    EXPECT_EQ("131 Slot 1.3 Module In, Slot Type: 3061 \"C\" \"S\"", ev[1]);
    int32_t type = 0;
    default_slot_get_type(s, &type);
    EXPECT_EQ(3061, type);
}

TEST_F(SlotDefaults, ModelFromTheNameAndThePortCodePrefixes)
{
    s->eeprom[1] = 4;   // prefix "SM"
    s->eeprom[2] = 17;  // prefix "MX"
    struct Case {
        uint32_t selector;
        const char *name;
        int size;
        const char *model;
    } cases[] = {
        {3, "X-SFP-", 51, "X-SFP-SM/MX"},
        {1, "X-SFP", 51, "X-SFP/SM"},
        {2, "X-SFP", 51, "X-SFP/MX"},
        {0, "X-SFP", 51, "X-SFP"},
        {3, "X-SFP-", 9, "X-SFP-SM"},  // a small buffer gets a cut text
    };
    // Selector 3 puts both prefixes straight after the name with a slash between them, while 1 or
    // 2 puts a slash before its one prefix and 0 adds nothing. With size 9 there is room for 8
    // characters and the terminator, hence "X-SFP-SM".
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.model_suffix = k.selector;
        s->model_name = k.name;
        EXPECT_EQ(k.model, model(k.size));
    }
    // The name, both prefixes, "/" and the terminator within 51 bytes.
    drv.model_suffix = 3;
    // 45 characters plus "SM/MX" make 50, or 51 with the terminator, which just fits. One more
    // character would need 52, so both prefixes are dropped whole, even though the caller's buffer
    // holds 64.
    const std::string n45(45, 'N'), n46(46, 'N');
    s->model_name = n45.c_str();
    EXPECT_EQ(n45 + "SM/MX", model(64));
    s->model_name = n46.c_str();
    EXPECT_EQ(n46, model(64)) << "51 characters would pass the field";
    // Without a name the text is made from the two ids, _idc first and then idc; they differ here
    // so that a swap would show.
    s->model_name = nullptr;
    s->_idc = 77;
    s->idc = 78;
    EXPECT_EQ("unknown type 77:78", model());
}

TEST_F(SlotDefaults, NotSupportedAnswersBySelector)
{
    // The 5 tells a written value from an untouched one: ADMIN and OPER store -1 and return 0,
    // while the unknown selector 7 returns -1 and leaves the 5 in place.
    int32_t v = 5;
    EXPECT_EQ(0, slot_get_not_supported_StormControlBroadcast(s, &v, GET_OP_OPER));
    EXPECT_EQ(-1, v);
    EXPECT_EQ(0, slot_get_not_supported_StormControlBroadcast(s, &v, GET_OP_ADMIN));
    v = 5;
    EXPECT_EQ(-1, slot_get_not_supported_StormControlBroadcast(s, &v, 7));
    EXPECT_EQ(5, v);
    EXPECT_EQ(CSL_NO_DEFAULT, slot_get_not_supported_CoSMode(s, &v, GET_OP_DEFAULT));
    EXPECT_EQ(CSL_NO_VALUE, slot_get_not_supported_CoSMode(s, &v, GET_OP_JUMPER));
    EXPECT_EQ(CSL_NO_DEFAULT, slot_get_ret_not_supported(s, &v, GET_OP_DEFAULT));
    EXPECT_EQ(CSL_NO_VALUE, slot_get_ret_not_supported(s, &v, GET_OP_OPER));
}

TEST_F(SlotDefaults, CountersStateThroughThePorts)
{
    int32_t v = 0;
    EXPECT_EQ(CSL_REFUSED, default_slot_set_counters_state(s, 3, SET_OP_COMMIT));
    default_slot_get_counters_state(s, &v, GET_OP_OPER);
    EXPECT_EQ(1, v);
    // A slot without ports gives the same answers as s: the commit is refused, and the OPER read
    // still yields 1.
    element *empty = add(c, ELEMENT_SLOT, 4, 0);
    to_slot(empty)->slot_ops = &default_slot_ops;
    EXPECT_EQ(CSL_REFUSED, default_slot_set_counters_state(empty, 3, SET_OP_COMMIT)) << "no ports";
    default_slot_get_counters_state(empty, &v, GET_OP_OPER);
    EXPECT_EQ(1, v);
}

// No switch imposes these: a jumper value would be logged as a broken
// driver at every read of the admin value.
TEST_F(SlotDefaults, NoJumperValueWhereNoSwitchImposesOne)
{
    struct Case {
        const char *name;
        int (*get)(element *, int32_t *, int);
        element *e;
    } cases[] = {
        {"chassis counters", default_chassis_get_counters_state, c},
        {"chassis cross-connect", default_chassis_get_cross_connect, c},
        {"slot counters", default_slot_get_counters_state, s},
        {"port counters", default_port_get_counters_state, p1},
        {"port select link", default_port_get_select_link, p1},
    };
    // The getters of chassis, slot and port share one signature, so a single loop covers them. The
    // OPER read has to succeed, which shows that the refusal belongs to the jumper selector alone.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        int32_t v = 0;
        EXPECT_EQ(CSL_NO_VALUE, k.get(k.e, &v, GET_OP_JUMPER));
        EXPECT_EQ(0, k.get(k.e, &v, GET_OP_OPER));
    }
}

TEST_F(SlotDefaults, BitsOfTheModule)
{
    EXPECT_EQ(1, default_slot_get_manageable(s));
    // The bit works inverted: once it is set, the module no longer counts as manageable.
    flip(s->pin, MOD_MNG, 0, true);
    EXPECT_EQ(0, default_slot_get_manageable(s));
    EXPECT_EQ(1, default_slot_kid_same_group(s, 340, p1, p2)) << "preferred is writable for both ports";
    EXPECT_EQ(0, default_slot_kid_same_group(s, 279, p1, p2)) << "select link is not";
    EXPECT_EQ(0, default_slot_kid_same_group(s, 100, p1, p2));
}

TEST_F(SlotDefaults, AnEmptySlotTakesItsParentsAddresses)
{
    c->devid = 12;
    c->main_devid = 0x40;
    element *empty = add(c, ELEMENT_SLOT, 4, 3);
    // Only the plugged-in flag is set beforehand, so the check below shows that slot_make_empty
    // keeps it and adds the other two.
    empty->flags = ELEM_PLUGGED_IN;
    // The slot was added for 3 children; becoming type 266, whose catalogue row has no ports,
    // brings nmaxchildren down to 0.
    slot_make_empty(empty);
    EXPECT_EQ(ELEM_PLUGGED_IN | ELEM_PRESENT | ELEM_NOT_DETECTED, empty->flags);
    EXPECT_EQ(266, empty->_idc);
    EXPECT_EQ(0, empty->nmaxchildren);
    EXPECT_EQ(12, empty->devid);
    EXPECT_EQ(0x40u, empty->main_devid);
    EXPECT_EQ(&dummy_slot_driver, lookup_slot(266, 0)->driver);
}

}  // namespace
