// The slot driver fixture of s3an_fixture.h with the "altera" module model
// in slot 3 and the serial-configuration-flash kind's members in the
// element's table.  Flash layouts (FAT, control page, image areas) are
// built by hand, as the tests read the format.
#pragma once

#include "s3an_fixture.h"

#include "sbtd/firmware/firmware-altera.h"
#include "simhw/modules/altera.h"

namespace s3an_test {

// Builds a serial-flash module in the slot and writes its flash contents by hand, so the tests
// compare the driver's results with bytes made independently of it. The byte builders (entries,
// control page, record) return plain vectors; the fixture class copies these straight into the
// model's flash, bypassing the loader, and reads them back the same way. The pointer to the model
// is shared by these helpers, so the module must be in the slot before any of them runs.
constexpr uint32_t A_SECTOR = 65536;
constexpr uint32_t A_PAGE = 256;
constexpr uint32_t FAT_PAGE = 0x7F0000;
constexpr uint32_t CONTROL_PAGE = 0x7F0100;
// Image areas start 31 sectors apart, so each has 31 * 65536 = 2031616 bytes of room; the last
// ends at sector 124, below the FAT in sector 127.
constexpr uint8_t IMAGE_SECTOR[4] = {0, 31, 62, 93};

inline const ElementOps altera_test_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.con_open = altera_pe_slot_con_open;
    ops.con_close = altera_pe_slot_con_close;
    ops.plugin = altera_slot_plugin;
    ops.plugout = altera_slot_plugout;
    ops.poll = altera_slot_poll;
    ops.getNVAreaBanks = altera_get_nvarea_banks;
    ops.getNVArea = altera_get_nvarea;
    ops.setNVArea = altera_set_nvarea;
    ops.get_nv_area_info = altera_get_nv_area_info;
    ops.loader_cmd = altera_loader_cmd;
    return ops;
}();

inline bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Eight bytes: big-endian size, start sector, two 0xFF fillers, then the sum over the seven before
// it. Size 0 stands for an image that is not there.
inline bytes fat_entry(uint32_t size, uint8_t sector)
{
    bytes e = be32(size);
    e.push_back(sector);
    e.push_back(0xFF);
    e.push_back(0xFF);
    e.push_back(sum8(e.data(), 7));
    return e;
}

// Eleven bytes, primary entry first: both sectors, then both sizes, then the sum over those ten.
// Sector 0xFF with size 0 is an empty entry.
inline bytes control_entries(uint8_t s0, uint32_t size0, uint8_t s1, uint32_t size1)
{
    bytes c = {s0, s1};
    bytes a = be32(size0), b = be32(size1);
    c.insert(c.end(), a.begin(), a.end());
    c.insert(c.end(), b.begin(), b.end());
    c.push_back(sum8(c.data(), 10));
    return c;
}

// Longer texts are cut to 7 and 31 characters, so bytes 7 and 39 stay zero and end the strings.
inline bytes altera_record(const std::string &version, const std::string &descr, uint32_t cksum)
{
    bytes rec(45, 0);
    std::copy_n(version.begin(), std::min<size_t>(version.size(), 7), rec.begin());
    std::copy_n(descr.begin(), std::min<size_t>(descr.size(), 31), rec.begin() + 8);
    bytes c = be32(cksum);
    std::copy(c.begin(), c.end(), rec.begin() + 40);
    rec[44] = sum8(rec.data(), 44);
    return rec;
}

class AlteraTest : public S3anTest {
protected:
    sim_altera_block *am = nullptr;

    void SetUp() override
    {
        S3anTest::SetUp();
        fill_altera();
        e->ops = &altera_test_ops;
        testlog::clear();
    }

    // Swaps in a new model, so a test may call it again for a fresh flash; the model pointer is
    // then fetched anew.
    void fill_altera()
    {
        sim_module_desc d;
        d.board_id = 601;
        d.model = "altera";
        std::string error;
        ASSERT_EQ(sim_model_check(&d, &error), 0) << error;
        d.eeprom = bytes(256, 0xFF);
        ASSERT_EQ(sim_slot_swap(SLOT, sim_model_create(d), &error), 0) << error;
        am = sim_altera_of(SLOT);
        ASSERT_NE(am, nullptr);
        con_init();
    }

    void put(uint32_t at, const bytes &b) { std::copy(b.begin(), b.end(), am->flash.begin() + at); }
    bytes get(uint32_t at, uint32_t n) const
    {
        return bytes(am->flash.begin() + at, am->flash.begin() + at + n);
    }
    bytes fat(int i) const { return get(FAT_PAGE + 8 * static_cast<uint32_t>(i), 8); }
    bytes control() const { return get(CONTROL_PAGE, 11); }

    // The FAT with the given sizes (images at their first sectors).
    void put_fat(const uint32_t sizes[4])
    {
        for (int i = 0; i < 4; i++)
            put(FAT_PAGE + 8 * static_cast<uint32_t>(i), fat_entry(sizes[i], IMAGE_SECTOR[i]));
    }

    // Image i's area as a download writes it.
    void put_image(int i, const bytes &image, const std::string &version)
    {
        bytes area = image;
        area.push_back(sum8(image.data(), image.size()));
        area.push_back(0x01);
        // Pads to whole pages so the record starts on its own page: 5000 bytes plus 2 become 5120,
        // and the record follows there.
        area.resize((area.size() + A_PAGE - 1) / A_PAGE * A_PAGE, 0);
        bytes rec = altera_record(version, "image " + version, 0x1000u + static_cast<uint32_t>(i));
        area.insert(area.end(), rec.begin(), rec.end());
        put(IMAGE_SECTOR[i] * A_SECTOR, area);
    }

    // Image 0 (factory) and images 1 and 2 hold images; 1 is primary, 2 backup.
    void two_images()
    {
        bytes small(5000, 0x21);
        put_image(0, small, "0.1");
        put_image(1, bytes(6000, 0x42), "1.0");
        put_image(2, bytes(7000, 0x63), "0.9");
        const uint32_t sizes[4] = {5000, 6000, 7000, 0};
        put_fat(sizes);
        // The sizes here repeat those in the FAT.
        put(CONTROL_PAGE, control_entries(31, 6000, 62, 7000));
    }

    altera_loc *aloc() { return altera_loc_of(e); }
};

}  // namespace s3an_test
