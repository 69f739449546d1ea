// The daemon's core in process over the kit's simulated chassis, for the
// driver tests: the kit built from a description, the bus probed, the
// store, write queue and connections open, and a poller tree polled once.
//
//   class MyDriver : public KitTest {};
//   TEST_F(MyDriver, ...) {
//       build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3}, ...})");
//       // set up models here: nothing has touched them yet
//       start_daemon();
//       element *s = slot_at(1);
//   }
//
// Or start_kit(description) for both at once.  Tear-down undoes whatever was
// started, in reverse order.  Link the test program with simhw.
#pragma once

#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/sarbit.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/xmlsrv/debug-rpc.h"
#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A driver's debug command run with args; what it wrote.
inline std::string run_text_command(text_command cmd, std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    sbuf out = {};
    cmd(static_cast<int>(argv.size()), argv.data(), &out);
    std::string text = out.buf ? std::string(out.buf, static_cast<size_t>(out.len)) : "";
    sbfree(&out);
    return text;
}

// The kit's 1G SFP (A0h bytes 0-63) in cage `port`: a pluggable of a
// module's description, with more members (`"a2": [...]`) where given.
inline std::string kit_sfp(int port, const std::string &more = "")
{
    return R"({"port": )" + std::to_string(port) + R"(, "a0": [
        "03 04 07 00 00 00 00 00 00 00 00 06 67 00 00 00",
        "00 00 00 00 53 49 4D 55 4C 41 54 45 44 20 53 46",
        "50 20 20 20 00 00 00 00 53 49 4D 2D 53 46 50 2D",
        "31 47 20 20 20 20 20 20 41 20 20 20 03 52 00 E6"])" +
           (more.empty() ? "" : ", " + more) + "}";
}

// Every program with a kit fixture gets its own IPC namespace before any
// thread starts, so bus semaphores are never shared with another run.
inline const bool kit_private_ipc = (sim_private_ipc(), true);

class KitTest : public ::testing::Test {
protected:
    // Builds the kit from a chassis description; empty: the kit's default
    // chassis.
    void build_kit(const std::string &description = "")
    {
        (void)kit_private_ipc;
        sim_begin();
        built = true;
        sim_chassis_desc d;
        if (description.empty()) {
            sim_chassis_default(&d);
        } else {
            std::string error;
            ASSERT_EQ(sim_chassis_parse(description, &d, &error), 0) << error;
        }
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        ASSERT_TRUE(unplaced.empty()) << unplaced[0];
    }

    // Probes the bus, opens the store, write queue and connections and polls
    // a fresh tree once.  discovery: that poll is the start-up discovery pass
    // (the first poll not yet through); later polls are ordinary ones.
    void start_daemon(bool discovery = true)
    {
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        csl_init();
        init_writeq();
        con_init();
        mark_poller_thread(true);
        poller_tree = alloc_element_tree();
        started = true;
        before_first_poll();
        set_first_poll_done(discovery ? 0 : 1);
        poll_system();
        set_first_poll_done(1);
        ASSERT_NE(poller_tree->root, nullptr);
    }

    // Runs in start_daemon once the store is open, before the first poll:
    // for settings a restored configuration would hold.
    virtual void before_first_poll(void) {}

    void start_kit(const std::string &description = "", bool discovery = true)
    {
        build_kit(description);
        if (!HasFatalFailure())
            start_daemon(discovery);
    }

    // The end of a poller pass: the read-only copy made and published, which
    // marks newly set-up modules configured and applies their settings.
    void publish_copy(void)
    {
        element_tree *fresh = nullptr;
        copySbtnixTree(&fresh, poller_tree);
        for_each_element(poller_tree, exec_post_restore_hook, nullptr);
        element_tree *old;
        {
            ro_tree_write_locked lock;
            old = ro_tree;
            ro_tree = fresh;
        }
        destroySbtnixTree(old);
    }

    void TearDown() override
    {
        if (started) {
            destroySbtnixTree(ro_tree);
            ro_tree = nullptr;
            free_poller_tree_root(0);
            free_element_tree(poller_tree);
            poller_tree = nullptr;
            mark_poller_thread(false);
            con_init();
            fini_writeq();
            csl_fini();
            i2c_fini();
            sim_drop_bus_sems();
        }
        if (built)
            sim_end();
        started = built = false;
    }

    element *chassis_e(void) { return poller_tree->root; }

    // Slot s of chassis 1 in the poller tree, or null.
    element *slot_at(int32_t s)
    {
        location loc;
        calc_element_loc(&loc, poller_tree->root, ELEMENT_SLOT, s, 0);
        return GetElementAt(poller_tree, &loc);
    }

    // Port p of slot s of chassis 1 in the poller tree, or null.
    element *port_at(int32_t s, int32_t p)
    {
        location loc;
        calc_element_loc(&loc, slot_at(s), ELEMENT_PORT, p, 0);
        return GetElementAt(poller_tree, &loc);
    }

private:
    bool built = false;
    bool started = false;
};
