// The tool layer's tests: a fake sbtd on its own name, the layer started
// against it, and schema tags picked by value type.
#pragma once

#include "libtoolrpc/toolrpc.h"
#include "fake_sbtd.h"
#include "last_failure_stand_in.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tooltest {

constexpr const char APP[] = "toolrpc-test";

// The first leaf of the value type (0 when the schema has none).
inline uint32_t tag_of_type(uint32_t type)
{
    for (uint32_t tag = 1; tag <= CSL_TAG_MAX; tag++) {
        const oid_entry *oe = oidtree_csl(tag);
        if (oe && oe->leaf.type == type)
            return tag;
    }
    return 0;
}

class Tool : public testing::Test {
protected:
    std::unique_ptr<fakesbtd::Fake> fake;
    location loc = system_location;

    void SetUp() override
    {
        fake = std::make_unique<fakesbtd::Fake>();
        setenv("XMLRPC_HOST", fake->address().c_str(), 1);
        setenv("USER", "operator", 1);
        rpc_init(APP);
        clear_rpc_set_mark();
        last_failure::clear();
        testlog::clear();
    }
    void TearDown() override
    {
        rpc_fini();
        fake.reset();
        unsetenv("XMLRPC_HOST");
    }
    // The last request's method and printed parameters.
    std::string last_method() { return fake->requests().empty() ? "" : fake->requests().back().method; }
    std::string last_args() { return fake->requests().empty() ? "" : fake->requests().back().args; }
};

}  // namespace tooltest
