// The xfl loader kind's tests: chassis 1 and slot 1.3 of a live tree, each
// with an xfl loader model on its own segment of the simulated backplane
// (opened by the elements' con_open, as their driver would), a manual
// clock, and firmware packages written into the working folder.
#pragma once

#include "sbtd/core/seams.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/firmware/xfl.h"
#include "simhw/modules/xfl_loader.h"
#include "simhw/simhw.h"
#include "testsupport/testclock.h"
#include "testsupport/testlog.h"
#include "../package_writer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace xflt {

inline const bool own_ipc = (sim_private_ipc(), true);

inline int open_segment(uint32_t n)
{
    uint8_t sel = static_cast<uint8_t>(SIM_XFL_SEGMENT_ON | n);
    return i2c_write(SIM_XFL_SWITCH, -1, &sel, 1) == 1 ? 0 : -1;
}

inline int chassis_con_open(element *, uint32_t con_id)
{
    return con_id == CON_ID_REGS ? open_segment(0) : 0;
}

inline int slot_con_open(element *e, uint32_t)
{
    return open_segment(static_cast<uint32_t>(e->id));
}

inline int con_close_none(element *, uint32_t)
{
    return 0;
}

inline int test_name(element *e, const char **text, int32_t *length, int)
{
    *text = e->type == ELEMENT_CHASSIS ? "Chassis 1" : "Slot 1.3";
    *length = static_cast<int32_t>(strlen(*text));
    return 0;
}

inline ElementOps xfl_ops(ElementOps ops, int (*con_open)(element *, uint32_t))
{
    ops.con_open = con_open;
    ops.con_close = con_close_none;
    ops.getName = test_name;
    ops.getNVAreaBanks = xf_l_get_nvarea_banks;
    ops.setNVArea = xf_l_set_nvarea;
    ops.get_nv_area_info = xf_l_get_nv_area_info;
    ops.loader_cmd = xf_l_loader_cmd;
    return ops;
}

inline const ElementOps chassis_ops = xfl_ops(default_sbt_chassis_elem_ops, chassis_con_open);
inline const ElementOps slot_ops = xfl_ops(default_slot_elem_ops, slot_con_open);

// Bank contents that a test starts from.
struct bank_meta {
    const char *descr;
    const char *version;
    uint32_t cksum;
};

class XflTest : public TreeTest {
protected:
    void SetUp() override
    {
        (void)own_ipc;
        TreeTest::SetUp();
        sim_begin();
        const i2c_driver *list[] = {&i2c_sim_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        chassis1 = add(nullptr, ELEMENT_CHASSIS, 1, 16);
        slot3 = add(chassis1, ELEMENT_SLOT, 3, 2);
        chassis1->ops = &chassis_ops;
        slot3->ops = &slot_ops;
        package = "xfl-test-" + std::to_string(getpid()) + ".rev";
        testlog::clear();
    }

    void TearDown() override
    {
        con_fini();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
        unlink(package.c_str());
        TreeTest::TearDown();
    }

    // A loader model on the element's segment.
    std::shared_ptr<sim_xfl_loader> model(element *e, uint32_t type)
    {
        bool chassis = e->type == ELEMENT_CHASSIS;
        auto l = sim_xfl_loader_new(type, chassis);
        sim_xfl_place(sim_xfl_segment(chassis ? 0 : static_cast<uint32_t>(e->id)), l, 0);
        return l;
    }

    static xfl_loc *xfl(element *e)
    {
        return e && e->loader ? static_cast<xfl_loc *>(e->loader->kind) : nullptr;
    }

    // The metadata record of a bank, as the kind writes it.
    static std::vector<uint8_t> meta_record(const bank_meta &m)
    {
        nv_bank_info row = {};
        snprintf(row.Descr, sizeof row.Descr, "%s", m.descr);
        snprintf(row.Version, sizeof row.Version, "%s", m.version);
        row.Cksum = m.cksum;
        std::vector<uint8_t> rec(XFL_META_SIZE);
        EXPECT_GT(xf_l_build_metadata(&row, rec.data()), 0);
        return rec;
    }

    // A flash whose control record names `primary` (given by its selector)
    // and whose banks hold the metadata given (none: blank).
    static void prime(sim_xfl_loader *l, uint8_t selector, const bank_meta *bank1, const bank_meta *bank2)
    {
        l->set_bytes(0, 0, {selector, 1, 1});
        if (bank1)
            l->set_bytes(0, 0x200, meta_record(*bank1));
        if (bank2)
            l->set_bytes(1, 0x200, meta_record(*bank2));
    }

    void write_package(const std::vector<uint8_t> &image)
    {
        pkg::write(package, pkg::package({{.name = "fpga.bin", .data = image}}));
    }

    // An image of n bytes that the bit-order checks leave alone.
    static std::vector<uint8_t> image_of(uint32_t n, bool serial)
    {
        std::vector<uint8_t> b(n);
        for (uint32_t i = 0; i < n; i++)
            b[i] = static_cast<uint8_t>(i * 7 + i / 251);
        const uint8_t par[] = {0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66};
        const uint8_t ser[] = {0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
        memcpy(b.data(), serial ? ser : par, sizeof par);
        return b;
    }

    int plugin(element *e)
    {
        EXPECT_EQ(0, con_open(e, CON_ID_REGS));
        return xf_l_plugin(e);
    }

    // A new plug-in of an element that had one before.
    int replug(element *e)
    {
        freeLoader(e->loader);
        e->loader = nullptr;
        return plugin(e);
    }

    int commit_download(element *e, const char *descr = "FPGA", const char *version = "2.0", uint32_t cksum = 0xBEEF)
    {
        SysFirmware row = {};
        snprintf(row.Filename, sizeof row.Filename, "%s", package.c_str());
        snprintf(row.Descr, sizeof row.Descr, "%s", descr);
        snprintf(row.Version, sizeof row.Version, "%s", version);
        row.Cksum = cksum;
        return xf_l_loader_cmd(e, LOADER_CMD_DNLOAD, &row, SET_OP_COMMIT);
    }

    // Polls as the poller does, each inside the element's open connection:
    // the number of polls until the command ended, or -1.
    int poll_to_inactive(element *e, int most = 200)
    {
        for (int n = 1; n <= most; n++) {
            EXPECT_EQ(0, con_open(e, CON_ID_REGS));
            xfl_loader_poll(e);
            if (e->loader->cmd == LOADER_CMD_NONE)
                return n;
        }
        return -1;
    }

    // Polls until the download's next step is `step`: false if it never is.
    bool poll_to_step(element *e, uint32_t step, int most = 200)
    {
        for (int n = 0; n < most; n++) {
            if (xfl(e)->step == step && e->loader->req->wait)
                return true;
            EXPECT_EQ(0, con_open(e, CON_ID_REGS));
            xfl_loader_poll(e);
        }
        return false;
    }

    testclock::manual clock;
    element *chassis1 = nullptr, *slot3 = nullptr;
    std::string package;
};

}  // namespace xflt
