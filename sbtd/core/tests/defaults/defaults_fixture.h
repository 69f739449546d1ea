// A chassis with one test module of two ports, on register images the test
// flips between polls: the chassis reads its supplies and fans from its own
// images, the module keeps its ports' state in its bit table.  The store and
// the event ring are the process's own; severity-7 events are kept because
// debug messages are on.
#pragma once

#include "sbtd/core/tests/tree_fixture.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/traps/traps.h"
#include "testlog.h"

#include <cstring>
#include <string>
#include <vector>

// Chassis pin: 0 supplies installed (bits 0-3) and good (4-7); 1 48 V DC
// (0-3); 2 fans with a locked rotor (0-7); 3 the FPGA version.
extern const BitEntry defaults_test_chassis_bits[];
// Module pin: 0 link, 1 signal, 2 PLL, 3 loss of signal (bit n-1 for port
// n), 4 management disabled (bit 0), 5 the LIN DIP switch (bit 0).
// Module pout: 0 enable (bits 0-3) and loopback (4-7); 1 preferred (0-3) and
// active channel A (4-7); 2 LIN (0), module loopback (1), revertive (2),
// configured (3); 3 the ports' LIN (bits 0-3).
extern const BitEntry defaults_test_module_bits[];

enum : int32_t {
    CH_PS = 0,
    CH_PS_DC = 1,
    CH_FANS = 2,
    CH_FPGA = 3,
    MOD_LINK = 0,
    MOD_SD = 1,
    MOD_PLL = 2,
    MOD_LOS = 3,
    MOD_MNG = 4,
    MOD_DIP = 5,
    MOD_ENABLE_LOOP = 0,
    MOD_PREF_ACTIVE = 1,
    MOD_SLOT_BITS = 2,
    MOD_PORT_LIN = 3,
};

struct DefaultsTest : TreeTest {
    element *c = nullptr;
    element *s = nullptr;
    element *p1 = nullptr;
    element *p2 = nullptr;
    double start = 0;

    void SetUp() override
    {
        TreeTest::SetUp();
        csl_db = csldb_alloc();
        set_dumping_events(0);
        set_debug_messages(1);
        c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        chassis *ch = to_chassis(c);
        ch->chassis_ops = &default_sbt_chassis_ops;
        ch->temperature = CHASSIS_NO_TEMPERATURE;
        images(c);
        c->bits = bitTableCompile(defaults_test_chassis_bits, "TESTCHASSIS");
        s = add(c, ELEMENT_SLOT, 3, 2);
        to_slot(s)->slot_ops = &default_slot_ops;
        images(s);
        s->bits = bitTableCompile(defaults_test_module_bits, "TESTMODULE");
        p1 = add(s, ELEMENT_PORT, 1, 0);
        p2 = add(s, ELEMENT_PORT, 2, 0);
        for (element *e : {c, s, p1, p2}) {
            e->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
            for (row_octets256 *b : {&e->trapif.tqsTrapIfTrapsCaps, &e->trapif.tqsTrapIfTrapsSelect}) {
                b->max_len = sizeof b->data;
                init_trap_cfg(e->type, reinterpret_cast<MIB_OctetString *>(b));
            }
        }
        for (element *p : {p1, p2})
            to_port(p)->port_ops = &default_port_ops;
        name(c, "C");
        name(s, "S");
        name(p1, "P");
        name(p2, "Q");
        testlog::clear();
        start = ringtest::current();
    }

    void TearDown() override
    {
        TreeTest::TearDown();
        csl_list_for_each_table(TABLE_ANY, [](csl_array *a, void *) { csl_remove_config(a); }, nullptr);
        csldb_free(csl_db);
        csl_db = nullptr;
        set_debug_messages(0);
    }

    static void images(element *e)
    {
        e->pin = reallocRegs(nullptr, 8, 8);
        e->pout = reallocRegs(nullptr, 8, 8);
    }

    static void name(element *e, const char *text) { e->freeform_name = strdup(text); }

    // Sets or clears one bit of a register image.
    static void flip(Regs *r, int32_t reg, int bit, bool on)
    {
        uint32_t v = getReg(r, reg);
        __setReg(r, reg, on ? (v | (1u << bit)) : (v & ~(1u << bit)));
    }

    // Messages of the events queued since the last call.
    std::vector<std::string> events()
    {
        ringtest::Answer a;
        ringtest::read_after(a, start);
        start = ringtest::current();
        std::vector<std::string> out;
        for (const ringtest::Ev &e : a.events)
            out.push_back(std::to_string(e.priority) + " " + e.message);
        return out;
    }

    static void store(const location *loc, uint32_t tag, int32_t value)
    {
        ASSERT_EQ(0, csl_integer_set(loc, tag, value, SET_OP_COMMIT, nullptr));
    }
};
