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
#include "sbtd/startup/startup.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/xmlsrv/debug-rpc.h"
#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// The kit's 1G SFP: the default chassis's SFP (its management module's
// cage), identification and extended area (A0h 0-95) with their sums, and
// the serial number and date code every real part carries (an extended
// area of zeros is what a bus reads when the part does not answer, and a
// port driver takes it for a failed read).
// Without diagnostics it implements none (A0h 92-94 cleared); with them it
// carries its diagnostics page, every value inside its thresholds.  vendor
// (16 characters at most) names another maker.  A test that wants a bad
// sum spoils the byte itself.
struct kit_sfp_image {
    std::vector<uint8_t> a0, a2;
};

inline kit_sfp_image kit_sfp_bytes(bool diagnostics = false, const std::string &vendor = "")
{
    constexpr size_t VENDOR = 20, VENDOR_SIZE = 16, BASE_SUM = 63, EXT = 64, DIAG_TYPE = 92, EXT_SUM = 95;
    constexpr size_t SERIAL = 68, DATE_CODE = 84;
    const std::string serial = "SIM0000001      ", date_code = "261201  ";
    constexpr size_t DIAG_SIZE = 128;  // thresholds and calibration with their sum, the values
    sim_chassis_desc d;
    sim_chassis_default(&d);
    kit_sfp_image image;
    for (const sim_module_desc &m : d.modules)
        if (!m.pluggables.empty() && image.a0.empty()) {
            image.a0.assign(m.pluggables[0].a0.begin(), m.pluggables[0].a0.begin() + EXT_SUM + 1);
            image.a2.assign(m.pluggables[0].a2.begin(), m.pluggables[0].a2.begin() + DIAG_SIZE);
        }
    std::copy(serial.begin(), serial.end(), image.a0.begin() + SERIAL);
    std::copy(date_code.begin(), date_code.end(), image.a0.begin() + DATE_CODE);
    if (!vendor.empty()) {
        std::string padded = vendor.substr(0, VENDOR_SIZE);
        padded.resize(VENDOR_SIZE, ' ');
        std::copy(padded.begin(), padded.end(), image.a0.begin() + VENDOR);
    }
    if (!diagnostics) {
        std::fill(image.a0.begin() + DIAG_TYPE, image.a0.begin() + EXT_SUM, 0);
        image.a2.clear();
    }
    for (size_t sum_at : {BASE_SUM, EXT_SUM}) {
        uint8_t sum = 0;
        for (size_t i = sum_at == BASE_SUM ? 0 : EXT; i < sum_at; i++)
            sum = static_cast<uint8_t>(sum + image.a0[i]);
        image.a0[sum_at] = sum;
    }
    return image;
}

// Bytes as a description's hex text.
inline std::string kit_hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// A pluggable of a module's description: the image in cage `port`.
inline std::string kit_pluggable(int port, const kit_sfp_image &image)
{
    return R"({"port": )" + std::to_string(port) + R"(, "a0": ")" + kit_hex(image.a0) + "\"" +
           (image.a2.empty() ? "" : R"(, "a2": ")" + kit_hex(image.a2) + "\"") + "}";
}

// The kit's SFP in cage `port`.
inline std::string kit_sfp(int port, bool diagnostics = false)
{
    return kit_pluggable(port, kit_sfp_bytes(diagnostics));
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
