// The service-module model in slot 3 of the kit's chassis, a 48400-byte
// state record on the slot element, the common entries and four ports, on
// the manual clock; and a builder of the messages a module sends, written
// here on its own so that the dispatcher is checked against bytes it did
// not make.
#pragma once

#include "sbtd/slots/vkr/tests/vkr_kit.h"
#include "kit_fixture.h"
#include "libhearth/byteorder.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "simhw/modules/vkr_module.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vkr_test {

using bytes = std::vector<uint8_t>;

constexpr int32_t SLOT = vkr_kit::SLOT;
constexpr uint32_t SLOT_INDEX = 103000;

// Transactions and objects as a module sends them.
struct message {
    bytes b;
    size_t open = SIZE_MAX;  // the transaction being filled

    message &trans(uint32_t select, int32_t error = 0, uint16_t kind = 1)
    {
        close();
        open = b.size();
        b.resize(open + 32, 0);
        put_be16(&b[open], kind);
        put_be32(&b[open + 4], select);
        put_be16(&b[open + 16], 1);
        put_be32(&b[open + 28], static_cast<uint32_t>(error));
        return *this;
    }
    message &obj(uint32_t id, uint32_t index, uint32_t value, uint16_t kind = 2)
    {
        bytes v(4);
        put_be32(v.data(), value);
        return raw(id, index, v, kind);
    }
    message &raw(uint32_t id, uint32_t index, const bytes &value, uint16_t kind = 2)
    {
        size_t at = b.size();
        b.resize(at + 12 + value.size());
        put_be16(&b[at], kind);
        put_be16(&b[at + 2], static_cast<uint16_t>(value.size() + 8));
        put_be32(&b[at + 4], id);
        put_be32(&b[at + 8], index);
        std::copy(value.begin(), value.end(), b.begin() + static_cast<long>(at) + 12);
        return *this;
    }
    message &text(uint32_t id, uint32_t index, const std::string &t) { return raw(id, index, bytes(t.begin(), t.end())); }
    bytes done()
    {
        close();
        return b;
    }
    void close()
    {
        if (open != SIZE_MAX)
            put_be16(&b[open + 2], static_cast<uint16_t>(b.size() - open - 4));
        open = SIZE_MAX;
    }
};

inline bytes u64(uint64_t v)
{
    bytes b(8);
    put_be64(b.data(), v);
    return b;
}

class VkrSlotFixture : public KitTest {
protected:
    std::unique_ptr<testclock::manual> clock;
    sim_vkr_module *m = nullptr;
    element *s = nullptr;
    ElementOps ops{};

    void SetUp() override
    {
        build_kit(vkr_kit::CHASSIS);
        ASSERT_FALSE(HasFatalFailure());
        m = sim_vkr_of_slot(SLOT);
        ASSERT_NE(m, nullptr);
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        vkr_kit::settle(sim_vkr_of_slot(vkr_kit::SLOT));
        s = slot_at(SLOT);
        ASSERT_NE(s, nullptr);
        // The module's windows answer in message mode, which the slot's open switches on.
        ops = s->ops ? *s->ops : ElementOps{};
        ops.con_open = vkr_slot_con_open;
        ops.con_close = vkr_slot_con_close;
        s->ops = &ops;
        if (s->pmem)
            freeRegs(s->pmem);
        s->pmem = reallocRegs(nullptr, VKR_STATE_SIZE, 8);
        put_be32(st() + VKR_ST_ENTRIES, VKR_ENTRIES_COMMON);
        st()[VKR_ST_PORT_COUNT] = 4;
        vkr_poll_events_only = 0;
        clock = std::make_unique<testclock::manual>();
        testlog::clear();
    }

    void TearDown() override
    {
        clock.reset();
        vkr_poll_events_only = 0;
        KitTest::TearDown();
    }

    uint8_t *st() { return s->pmem->bank; }
    uint8_t *admin(uint32_t p) { return st() + vkr_port_admin_at(p); }
    uint8_t *oper(uint32_t p) { return st() + vkr_port_oper_at(p); }
    uint32_t answered() { return get_be32(st() + VKR_ST_ANSWERED); }
    int feed(const bytes &msg) { return vkrProcessEvents(s, msg.data(), static_cast<uint32_t>(msg.size())); }
    element *port(int32_t n) { return s->children_map[n]; }
    bytes record() { return bytes(st(), st() + VKR_STATE_SIZE); }
};

}  // namespace vkr_test
