// A port whose module keeps a copy of its SFP's pages, where nothing on the
// port's path reaches the SFP: a special SFP's quirk reads nothing, says so
// once at identification and nothing each poll.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/ports/sfp_hacks.h"
#include "simhw/simhw.h"
#include "testlog.h"

#include <gtest/gtest.h>

inline void expect_quirks_reach_nothing(element *p)
{
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(to_port(p)->driver->pluggable_devices, PLUGGABLE_DEVICES_NONE);
    testlog::clear();
    sim_log_clear();
    EXPECT_EQ(sfp_hd_sdi_hack.identify(p), 0);
    for (int i = 0; i < 3; i++)
        sfp_hd_sdi_hack.poll(p);
    EXPECT_EQ(sfp_qlpr3g_hack.identify(p), 0);
    char rev[16] = "";
    EXPECT_EQ(sfp_hd_sdi_hack.revision(p, rev, sizeof rev), 0);
    EXPECT_EQ(testlog::count("Could not"), 0);
    EXPECT_EQ(testlog::count("the module reaches no SFP device: "), 2);
    for (const sim_log_entry &e : sim_log())
        EXPECT_FALSE(e.kind == 'I' && e.dev >= 0x50 && e.dev <= 0x53) << "device " << e.dev;
}
