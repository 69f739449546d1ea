// A small element tree for the debug commands: chassis 1 with slot 1.3
// (8-bit pout, 16-bit pmem, recording register, dump and backplane
// operations) and its ports 1.3.1-1.3.3, the same tree live and read-only;
// and the helpers that call a method handler and read its reply.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/xmlsrv/debug-rpc.h"

#include "libhearth/hearth.h"
#include "libwirecall/xmlrpc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace debugtest {

struct Env {
    xmlrpc_env e;
    Env() { xmlrpc_env_init(&e); }
    ~Env() { xmlrpc_env_clean(&e); }
    const char *text() const { return e.fault_string ? e.fault_string : ""; }
};

// What the recording operations saw, with the thread they ran on.
inline std::mutex calls_mu;
inline std::vector<std::string> calls;
inline std::thread::id poller_thread_id;

inline void record(const char *fmt, ...) SB_PRINTF(1, 2);
inline void record(const char *fmt, ...)
{
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::string s = line;
    if (std::this_thread::get_id() == poller_thread_id)
        s += " (poller)";
    std::lock_guard<std::mutex> lock(calls_mu);
    calls.push_back(s);
}

inline std::vector<std::string> take_calls()
{
    std::lock_guard<std::mutex> lock(calls_mu);
    return std::exchange(calls, {});
}

inline int rec_get_reg(element *e, reg_request *r)
{
    record("get_reg %s {%u, 0x%x, %u, %u, %u}", e->loc.text, r->bank, r->reg, r->value, r->dev, r->sel);
    return 0;
}

inline int rec_set_reg(element *e, reg_request *r)
{
    record("set_reg %s {%u, 0x%x, 0x%x, %u, %u}", e->loc.text, r->bank, r->reg, r->value, r->dev, r->sel);
    return 0;
}

inline int rec_bp_config(element *e)
{
    record("get_bp_config %s", e->loc.text);
    return 0;
}

inline void rec_dump(element *e, sbuf *buf, int depth)
{
    sbprintf(buf, "dump %s %d\n", e->loc.text, depth);
}

inline const ElementOps slot_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.get_reg = rec_get_reg;
    ops.set_reg = rec_set_reg;
    ops.dump = rec_dump;
    return ops;
}();

inline const ElementOps port_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.dump = rec_dump;
    return ops;
}();

inline const ElementOps chassis_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    ops.get_bp_config = rec_bp_config;
    return ops;
}();

// Ports that take a zone: the repeater modes set one on every port.
inline int accept_zone(element *, int32_t, int)
{
    return 0;
}
inline const PortOps zone_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.setZoneIfIndex = accept_zone;
    return ops;
}();

constexpr int POUT_REGS = 4;   // 8 bits: 4 bytes
constexpr int PMEM_REGS = 2;   // 16 bits: 4 bytes

// The tree of the core's tree tests, also published as the read-only copy;
// the test's thread is no longer the poller once it is built.
class DebugTree : public TreeTest {
public:
    element *chassis1 = nullptr;
    element *slot13 = nullptr;

    void SetUp() override
    {
        TreeTest::SetUp();
        ro_tree = tree;
        chassis1 = add(nullptr, ELEMENT_CHASSIS, 1, 8);
        chassis1->ops = &chassis_ops;
        to_chassis(chassis1)->row = lookup_chassis(2, 1);
        slot13 = add(chassis1, ELEMENT_SLOT, 3, 36);
        slot13->ops = &slot_ops;
        to_slot(slot13)->row = lookup_slot(74, 0);  // a known module: the store records its type
        for (int p = 1; p <= 3; p++) {
            element *port = add(slot13, ELEMENT_PORT, p, 0);
            port->ops = &port_ops;
            to_port(port)->port_ops = &zone_port_ops;
        }
        slot13->pout = reallocRegs(nullptr, POUT_REGS, 8);
        slot13->pmem = reallocRegs(nullptr, PMEM_REGS, 16);
        for (int i = 0; i < POUT_REGS; i++)
            __setReg(slot13->pout, i, 0x10u + static_cast<uint32_t>(i));
        __setReg(slot13->pmem, 0, 0x1234);
        __setReg(slot13->pmem, 1, 0xABCD);
        for (int i = 0; i < EEPROM_SIZE; i++)
            slot13->eeprom[i] = static_cast<uint8_t>(i);
        mark_poller_thread(false);
    }

    void TearDown() override
    {
        mark_poller_thread(true);
        ro_tree = nullptr;
        TreeTest::TearDown();
    }
};

// The text of an octet-string reply ("<none>" for a fault or another type).
inline std::string octets(xmlrpc_value *reply)
{
    if (!reply)
        return "<none>";
    Env env;
    const void *data = nullptr;
    size_t len = 0;
    xmlrpc_parse_value(&env.e, reply, "6", &data, &len);
    std::string text = env.e.fault_occurred ? "<none>" : std::string(static_cast<const char *>(data), len);
    xmlrpc_DECREF(reply);
    return text;
}

// A text command run by the runner with string arguments only: its text
// without the trailing NUL.
inline std::string run(text_command command, std::vector<const char *> args)
{
    Env env;
    xmlrpc_value *params = xmlrpc_build_value(&env.e, "()");
    for (const char *a : args) {
        xmlrpc_value *item = xmlrpc_build_value(&env.e, "s", a);
        xmlrpc_array_append_item(&env.e, params, item);
        xmlrpc_DECREF(item);
    }
    std::string text = octets(exec_generic_callback(&env.e, params, nullptr, command));
    xmlrpc_DECREF(params);
    EXPECT_FALSE(env.e.fault_occurred) << env.text();
    if (!text.empty()) {
        EXPECT_EQ(text.back(), '\0');
        text.pop_back();
    }
    return text;
}

}  // namespace debugtest
