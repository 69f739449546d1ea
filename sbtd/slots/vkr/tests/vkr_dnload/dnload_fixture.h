// The service-module model in slot 3 with a loader and the download
// context on the slot, firmware packages written to a folder of the test's
// own, and what the model took of the download transactions.
#pragma once

#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "sbtd/slots/vkr/tests/vkr_events/vkr_slot_fixture.h"
#include "sbtd/slots/vkr/vkr_common.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vkr_dnload_test {

using bytes = std::vector<uint8_t>;
using vkr_test::SLOT_INDEX;

constexpr uint32_t FILE_ID = 7;

// n bytes that differ from block to block.
inline bytes firmware(uint32_t n)
{
    bytes b(n);
    for (uint32_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 7 + i / 3840);
    return b;
}

class DnloadFixture : public vkr_test::VkrSlotFixture {
protected:
    std::string dir;

    void SetUp() override
    {
        VkrSlotFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(vkr_dnload_plugin(s), 0);
        char tmpl[] = "/tmp/vkr-dnload-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        vkr_set_force(0);
        m->requests.clear();
    }

    void TearDown() override
    {
        vkr_set_force(0);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        VkrSlotFixture::TearDown();
    }

    // A package of a leading manifest and the member, or of the records given.
    std::string package(const std::string &member, const bytes &data, const std::string &file = "fw.rev")
    {
        return package_of({{"manifest", pkg::text("version 3.2.0\n")}, {member, data}}, file);
    }
    std::string package_of(const std::vector<pkg::record> &records, const std::string &file = "fw.rev")
    {
        std::string path = dir + "/" + file;
        pkg::write(path, pkg::package(records));
        return path;
    }

    int loader(int cmd, const std::string &path = "", int set_op = SET_OP_COMMIT)
    {
        SysFirmware row{};
        row.Index = FILE_ID;
        snprintf(row.Filename, sizeof row.Filename, "%s", path.c_str());
        return vkr_loader_cmd(s, cmd, cmd == LOADER_CMD_DNLOAD ? &row : nullptr, set_op);
    }

    uint8_t state() { return st()[VKR_ST_DNLD + VKR_DL_STATE]; }
    void set_state(uint8_t v) { st()[VKR_ST_DNLD + VKR_DL_STATE] = v; }
    LoaderReq *req() { return s->loader->req; }

    int tick()
    {
        VkrObject t{};
        return vkr_dnload(s, &t);
    }
    // A download object from the module, handed to the machine directly.
    int give(uint32_t id, uint32_t value)
    {
        uint8_t word[4];
        put_be32(word, value);
        VkrObject o = {cTlvDnld, id, SLOT_INDEX, 4, word};
        return vkr_dnload(s, &o);
    }
    // The module's answers and reports, through the dispatcher.
    int events() { return vkrProcessAllEvents(s); }

    // The download transactions the model took since the last call.
    std::vector<sim_vkr_transaction> taken(uint32_t select = cMgtDnld)
    {
        std::vector<sim_vkr_transaction> out;
        for (const sim_vkr_transaction &t : m->requests)
            if (t.select == select)
                out.push_back(t);
        m->requests.clear();
        return out;
    }

    // A loaded package whose start the module accepted: the slot transmits.
    void transmitting(uint32_t size)
    {
        ASSERT_EQ(loader(LOADER_CMD_DNLOAD, package("vkr.bin", firmware(size))), 0);
        events();
        ASSERT_EQ(state(), VKR_DNLD_TRANSMIT);
        taken();
        testlog::clear();
    }
};

// The action of a download transaction, 0 without one.
inline uint32_t action_of(const sim_vkr_transaction &t)
{
    for (const sim_vkr_item &o : t.objects)
        if (o.id == cDnldAction)
            return o.number();
    return 0;
}

inline const sim_vkr_item *object_of(const sim_vkr_transaction &t, uint32_t id)
{
    for (const sim_vkr_item &o : t.objects)
        if (o.id == id)
            return &o;
    return nullptr;
}

}  // namespace vkr_dnload_test
