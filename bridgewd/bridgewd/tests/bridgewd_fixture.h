// bridgewd's tests: a fake sbtd, the tool layer started against it, the
// engine over the simulated switch with instance 0 created.
#pragma once

#include "bridgewd/bridgewd/bridgewd.h"
#include "bridgewd/engine/stp_in.h"
#include "libtoolrpc/toolrpc.h"
#include "bridgewd/sw/sw.h"
#include "fake_sbtd.h"
#include "simhw/simswitch.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bwtest {

// One fake for the suite: stopping one takes a second.
class Bridgewd : public testing::Test {
protected:
    static inline std::unique_ptr<fakesbtd::Fake> fake;

    static void SetUpTestSuite()
    {
        fake = std::make_unique<fakesbtd::Fake>();
        setenv("XMLRPC_HOST", fake->address().c_str(), 1);
        rpc_init("lmp");
    }
    static void TearDownTestSuite()
    {
        rpc_fini();
        fake.reset();
        unsetenv("XMLRPC_HOST");
    }
    void SetUp() override
    {
        fake->act();
        fake->clear_requests();
        simsw_test_begin();
        stp_engine_start();
        stp_enabled = 0;
        testlog::clear();
    }
    void TearDown() override
    {
        stp_in_stpm_delete(STP_INSTANCE);
        for (int port = 1; port <= NPORTS; port++) {
            simsw_set_link(port, -1);
            nm_kdn_get_info(port)->state = kdn_set_port_disabled;
        }
        sw_periodic();  // the link cache back to no link
        simsw_end();
    }
    // The values written to the network state, oldest first.
    std::vector<std::string> network_writes()
    {
        std::vector<std::string> out;
        for (const auto &r : fake->requests())
            if (r.method.find("set") != std::string::npos && r.args.find("779") == 0)
                out.push_back(r.args);
        return out;
    }
    int32_t network_state() { return fake->get(system_location.text, TAG_STP_NETWORK_STATE).i; }
    // Spanning tree on over ports with the given links, the instance enabled.
    void start_engine(std::vector<int> links)
    {
        stp_enabled = 1;
        for (int port = 1; port <= NPORTS; port++)
            simsw_set_link(port, links[port - 1]);
        sw_periodic();
        ASSERT_EQ(stp_set_instance_state(1), 0);
    }
};

}  // namespace bwtest
