// Passive modules in a 16-slot sbt chassis of the kit (the management
// module in slot 16): each module is the kit's EEPROM-described sbt model
// with an identification image of its own, and the daemon's tree is polled
// until the ports of every slot are there.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/passive-eeprom.h"
#include "kit_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

struct passive_module {
    int32_t slot;
    std::vector<uint8_t> eeprom;  // the whole image
};

// A passive-module image from the builder's description.
inline std::vector<uint8_t> passive_image(const std::string &text)
{
    std::vector<uint8_t> eep(PASSIVE_EEP_SIZE, 0);
    std::string copy = text;
    FILE *f = fmemopen(copy.data(), copy.size(), "r");
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_EQ(passive_build_eep(f, eep.data()), 0) << text;
        fclose(f);
    }
    return eep;
}

// The image of a module without the passive layout: board id, port codes
// and revision, the rest erased.
inline std::vector<uint8_t> passive_id_image(int32_t board, uint8_t byte1, uint8_t byte2 = 0)
{
    std::vector<uint8_t> eep(PASSIVE_EEP_SIZE, 0xFF);
    eep[PASSIVE_OFF_IDC] = static_cast<uint8_t>(board & 0xFF);
    eep[PASSIVE_OFF_PORTCODE1] = byte1;
    eep[PASSIVE_OFF_PORTCODE2] = byte2;
    eep[PASSIVE_OFF_REV] = 1;
    eep[PASSIVE_OFF_IDC_HIGH] = static_cast<uint8_t>((board >> 8) & 0x7F);
    return eep;
}

class PassiveKitTest : public KitTest {
protected:
    void start_passive(const std::vector<passive_module> &modules)
    {
        std::string slots = R"({"slot": 16, "board_id": 457})";
        for (const passive_module &m : modules) {
            std::string hex;
            for (uint8_t b : m.eeprom) {
                char two[4];
                snprintf(two, sizeof two, "%02x ", b);
                hex += two;
            }
            int32_t board = m.eeprom[PASSIVE_OFF_IDC] | (m.eeprom[PASSIVE_OFF_IDC_HIGH] & 0x7F) << 8;
            slots += R"(, {"slot": )" + std::to_string(m.slot) + R"(, "board_id": )" + std::to_string(board) +
                     R"(, "model": {"name": "sbt_eeprom", "idc": 255}, "eeprom": ")" + hex + "\"}";
        }
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 16, "slots": [)" +
                  slots + "]}");
        ASSERT_FALSE(HasFatalFailure());
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        // The virtual slots a module places and their ports come in the
        // passes after its own.
        poll_system();
        poll_system();
    }

    element *port_of(int32_t s, int32_t p)
    {
        element *sl = slot_at(s);
        if (!sl || !sl->children_map || p < 1 || p > sl->nmaxchildren)
            return nullptr;
        return sl->children_map[p];
    }

    // The port's code as its getter answers it; -1 without the port.
    int32_t code_of(int32_t s, int32_t p)
    {
        element *e = port_of(s, p);
        int32_t v = -1;
        if (e)
            to_port(e)->port_ops->getPortCode(e, &v);
        return v;
    }

    int32_t port_value(int32_t s, int32_t p, port_read_fn PortOps::*member)
    {
        element *e = port_of(s, p);
        int32_t v = -1;
        if (e)
            (to_port(e)->port_ops->*member)(e, &v);
        return v;
    }

    std::string model_of(int32_t s, int size = 51)
    {
        element *sl = slot_at(s);
        if (!sl)
            return "<no slot>";
        std::vector<char> buf(static_cast<size_t>(size), '#');
        to_slot(sl)->slot_ops->getModel(sl, buf.data(), size);
        return buf.data();
    }

    std::string description_of(int32_t s, int p)
    {
        element *sl = slot_at(s);
        if (!sl)
            return "<no slot>";
        char buf[241] = "#";
        to_slot(sl)->slot_ops->getPortDescription(sl, p, buf, sizeof buf);
        return buf;
    }
};
