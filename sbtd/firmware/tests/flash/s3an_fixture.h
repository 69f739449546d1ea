// A slot driver fixture for the s3an loader kind on the simulated hardware:
// chassis 1 with the "s3an" module model in slot 3, and a slot element
// whose operation table holds the kind's members, detected as an asbt
// module (its output register image reaches the model's register block
// through the backplane operations).  The test is the poller; the kit's
// and the program's clocks are manual, so the loader's 1 ms polls cost no
// time.  The flash layout the tests build by hand is their own reading of
// the format, apart from the code's.
#pragma once

#include "libbuslink/buslink.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/firmware/tests/leak_check.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/s3an.h"
#include "simhw/simhw.h"
#include "tempdir.h"
#include "testclock.h"
#include "testlog.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace s3an_test {

using bytes = std::vector<uint8_t>;

constexpr uint32_t SLOT = 3;
constexpr uint32_t MODULE_ADDR = 0x22;  // slot 3's asbt block
constexpr int32_t VERSION_REG = 1;      // the stand-in bit table's FPGA_VERSION

// Geometry of the 264-byte-page flash, as the tests read the format.
constexpr uint32_t PAGE = 264;
constexpr uint32_t IMAGE = 341580;
constexpr uint32_t SLOT_SIZE = 341880;
constexpr uint32_t SLOT2 = 405504;
constexpr uint32_t CONTROL = 1081080;

inline const BitEntry version_bits[] = {
    {.func = FPGA_VERSION, .reg = VERSION_REG, .bit = 0, .idx = 0, .max = 0,
     .flags = BIT_KIND_OPER | bit_width(8), .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

inline const ElementOps s3an_test_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.con_open = s3an_pe_slot_con_open;
    ops.con_close = s3an_pe_slot_con_close;
    ops.plugin = s3an_slot_plugin;
    ops.plugout = s3an_slot_plugout;
    ops.poll = s3an_slot_poll;
    ops.getNVAreaBanks = s3an_get_nvarea_banks;
    ops.getNVArea = s3an_get_nvarea;
    ops.setNVArea = s3an_set_nvarea;
    ops.get_nv_area_info = s3an_get_nv_area_info;
    ops.loader_cmd = s3an_loader_cmd;
    return ops;
}();

inline uint8_t sum8(const uint8_t *p, size_t n)
{
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++)
        s = static_cast<uint8_t>(s + p[i]);
    return s;
}

// The metadata page of a version, description and checksum.
inline bytes meta_page(const std::string &version, const std::string &descr, uint32_t cksum)
{
    bytes rec(45, 0);
    std::copy_n(version.begin(), std::min<size_t>(version.size(), 7), rec.begin());
    std::copy_n(descr.begin(), std::min<size_t>(descr.size(), 31), rec.begin() + 8);
    for (int i = 0; i < 4; i++)
        rec[40 + i] = static_cast<uint8_t>(cksum >> (24 - 8 * i));
    rec[44] = sum8(rec.data(), 44);
    bytes page;
    for (uint8_t b : rec) {
        if (b == 0x99 || b == 0xFA) {
            page.push_back(0xFA);
            page.push_back(b == 0x99 ? 0x01 : 0xFA);
        } else {
            page.push_back(b);
        }
    }
    page.resize(PAGE, 0xFF);
    return page;
}

inline bytes fpga_image(uint8_t seed)
{
    bytes image(IMAGE);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
    return image;
}

// The slot as a download writes it (padding read as erased).
inline bytes slot_bytes(const bytes &meta, const bytes &image)
{
    bytes slot = meta;
    slot.insert(slot.end(), image.begin(), image.end());
    slot.push_back(0x01);
    slot.push_back(sum8(slot.data(), slot.size()));
    slot.resize(SLOT_SIZE, 0xFF);
    return slot;
}

inline bytes control_page(uint32_t slot_offset)
{
    uint32_t phys = slot_offset / PAGE << 9 | slot_offset % PAGE;
    uint32_t covered = IMAGE + PAGE + 1;
    bytes page(PAGE, 0xFF);
    for (int i = 0; i < 3; i++) {
        page[i] = static_cast<uint8_t>(phys >> (8 * i));
        page[6 + i] = static_cast<uint8_t>(covered >> (8 * i));
        page[9 + i] = static_cast<uint8_t>((covered + 1) >> (8 * i));
    }
    page[12] = sum8(page.data(), 12);
    return page;
}

// How a slot's loader session goes away.  The framework frees it with the
// element; the kind's plug-out runs before only when the element was
// plugged in, not after a plug-in that made the session and then failed.
struct session_end {
    const char *name;
    bool downloading;  // a download is under way
    bool plugout;
};
inline constexpr session_end session_ends[] = {
    {"plugged out during a download", true, true},
    {"freed during a download without its plug-out", true, false},
    {"freed after a plug-in that did not finish", false, false},
};

class S3anTest : public TreeTest {
protected:
    testclock::manual clock;
    testsupport::in_temp_dir dir;
    element *chassis1 = nullptr;
    element *e = nullptr;
    sim_s3an_block *model = nullptr;

    void SetUp() override
    {
        TreeTest::SetUp();
        sim_begin();
        con_init();
        const i2c_driver *list[] = {&i2c_sim_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        chassis1 = add(nullptr, ELEMENT_CHASSIS, 1, 16);
        e = add(chassis1, ELEMENT_SLOT, static_cast<int32_t>(SLOT), 4);
        e->ops = &s3an_test_ops;
        e->opslo = &asbt_opslo;
        e->_idc = 254;
        e->main_devid = e->xfer_devid = MODULE_ADDR;
        e->devid = static_cast<int32_t>(MODULE_ADDR);
        e->pin = reallocRegs(nullptr, 6, 8);
        e->pout = reallocRegs(nullptr, 6, 8);
        e->bits = bitTableCompile(version_bits, "S3ANTEST");
        manageable(true);
        fill();
        testlog::clear();
    }

    void TearDown() override
    {
        con_init();
        i2c_fini();
        sim_end();
        TreeTest::TearDown();
    }

    // Puts a fresh model in the slot.
    void fill(uint32_t status = 0x24, uint32_t pem = 1)
    {
        sim_module_desc d;
        d.board_id = 600;
        d.revision = 1;
        d.model = "s3an";
        d.params = {{"status", status}, {"pem", pem}};
        std::string error;
        ASSERT_EQ(sim_model_check(&d, &error), 0) << error;
        d.eeprom = bytes(256, 0xFF);
        if (sim_slot_module(SLOT))
            ASSERT_EQ(sim_slot_swap(SLOT, sim_model_create(d), &error), 0) << error;
        else
            ASSERT_EQ(sim_slot_fill(SLOT, sim_model_create(d), &error), 0) << error;
        model = sim_s3an_of(SLOT);
        ASSERT_NE(model, nullptr);
        con_init();
    }

    void manageable(bool yes)
    {
        e->flags |= ELEM_MANAGEABLE_CACHED;
        e->flags = yes ? (e->flags | ELEM_MANAGEABLE) : (e->flags & ~ELEM_MANAGEABLE);
    }

    // Slot n (1 or 2) of the model's flash.
    void put_slot(int n, const bytes &slot)
    {
        std::copy(slot.begin(), slot.end(), model->flash.bytes.begin() + (n == 1 ? 0 : SLOT2));
    }
    void put_control(const bytes &page) { std::copy(page.begin(), page.end(), model->flash.bytes.begin() + CONTROL); }
    bytes flash(uint32_t at, uint32_t n) const
    {
        return bytes(model->flash.bytes.begin() + at, model->flash.bytes.begin() + at + n);
    }

    // Bank 1 holds version 1.0 and is primary; bank 2 is erased.
    void bank1_primary()
    {
        put_slot(1, slot_bytes(meta_page("1.0", "first image", 0x11223344), fpga_image(1)));
        put_control(control_page(0));
    }

    int plugin() { return e->ops->plugin(e); }
    void plugout()
    {
        e->ops->plugout(e);
        freeLoader(e->loader);
        e->loader = nullptr;
    }
    // Ends the session as `how` says: whether anything of it leaked.
    bool end_session(const session_end &how)
    {
        if (how.plugout)
            e->ops->plugout(e);
        freeLoader(e->loader);
        e->loader = nullptr;
        return leakcheck::leaked();
    }
    s3an_loc *loc() { return s3an_loc_of(e); }
    LoaderReq *req() { return e->loader->req; }

    // A package whose "fpga.bin" is the image, and its firmware row.
    SysFirmware package(const bytes &image, const char *version = "2.0")
    {
        std::string path = dir.dir + "/s3an.rev";
        pkg::write(path, pkg::package({{.name = "fpga.bin", .data = image}}));
        SysFirmware row = {};
        row.Index = 2;
        snprintf(row.Filename, sizeof row.Filename, "%s", path.c_str());
        snprintf(row.Version, sizeof row.Version, "%s", version);
        snprintf(row.Descr, sizeof row.Descr, "%s", "second image");
        row.Cksum = 0xCAFEF00D;
        row.Type = FIRMWARE_TYPE_SLOT;
        return row;
    }

    // Polls until the download is no longer transferring: the polls run.
    int run_download(int limit = 100)
    {
        int polls = 0;
        while (req()->status == LOADER_TRANSFERRING && polls < limit) {
            e->ops->poll(e);
            polls++;
        }
        return polls;
    }

    // The call on another thread, as an RPC thread makes it.
    template <typename F>
    static int off_poller(F f)
    {
        int rc = 0;
        std::thread t([&] { rc = f(); });
        t.join();
        return rc;
    }

    // The call as on the read-only copy, whose loader has no kind data.
    template <typename F>
    int on_copy(F f)
    {
        void *kind = e->loader->kind;
        e->loader->kind = nullptr;
        int rc = f();
        e->loader->kind = kind;
        return rc;
    }

    std::string msg() const { return e->msg.buf ? std::string(e->msg.buf, static_cast<size_t>(e->msg.len)) : ""; }

    static int writes_of(int32_t reg, uint8_t value)
    {
        int n = 0;
        for (const sim_log_entry &x : sim_log())
            if (x.kind == 'I' && x.dev == MODULE_ADDR && (x.flags & I2C_F_WRITE) && x.offset == reg &&
                x.bytes.size() == 1 && x.bytes[0] == value)
                n++;
        return n;
    }
};

}  // namespace s3an_test
