// The version record of the running system, and the table of model
// names that changed between releases, so that stored settings survive a
// rename.
#include "sbtd/core/version_record.h"

#include "libbuslink/buslink.h"
#include "libhearth/env.h"
#include "libhearth/rawsock.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <syslog.h>

// Earlier model names, type first.  Module rows pair an earlier spelling
// with the catalogue's name.  The virtual variants keep their base's name
// and are not listed.
const model_rename model_renames[MODEL_RENAME_ROWS] = {
    {ELEMENT_CHASSIS, "ZR520-16ZQ", "ZR520ZQ-16"},
    {ELEMENT_CHASSIS, "ZR520-1ZQ", "ZR520ZQ-1"},
    {ELEMENT_CHASSIS, "ZR520-4ZQ", "ZR520ZQ-4"},
    {ELEMENT_CHASSIS, "ZR520-2ZQ", "ZR520ZQ-2"},
    {ELEMENT_CHASSIS, "ZR520-3ZQ", "ZR520ZQ-3"},
    {ELEMENT_CHASSIS, "VX520_XP34_2R", "ZR520-XP34-2NX"},
    {ELEMENT_CHASSIS, "VX520_XP34_3R", "ZR520-XP34-3NX"},
    {ELEMENT_CHASSIS, "VX520_XP32_2R", "ZR520-XP32-2NX"},
    {ELEMENT_CHASSIS, "VX520_XP32_3R", "ZR520-XP32-3NX"},
    {ELEMENT_CHASSIS, "ZR520XP72SFP-3", "ZR520XP72SFP-3X"},
    {ELEMENT_CHASSIS, "ZR520XP72SFP-4", "ZR520XP72SFP-4X"},
    {ELEMENT_CHASSIS, "ZR520XP72SFP-5", "ZR520XP72SFP-5X"},
    {ELEMENT_CHASSIS, "ZR520XP72SFP-3R", "ZR520XP72SFP-3NX"},
    {ELEMENT_CHASSIS, "ZR520-72LQD-3", "ZR520-72LQD-3X"},
    {ELEMENT_CHASSIS, "ZR520-72LQD-4", "ZR520-72LQD-4X"},
    {ELEMENT_CHASSIS, "ZR520-72LQD-5", "ZR520-72LQD-5X"},
    {ELEMENT_CHASSIS, "ZR520-72LQD-3R", "ZR520-72LQD-3NX"},
    {ELEMENT_CHASSIS, "ZR520-144LQD-3", "ZR520-144LQD-3X"},
    {ELEMENT_CHASSIS, "ZR520-144LQD-4", "ZR520-144LQD-4X"},
    {ELEMENT_CHASSIS, "ZR520-144LQD-4", "ZR520-144LQD-4X"},
    {ELEMENT_CHASSIS, "ZR520-144LQD-8", "ZR520-144LQD-8X"},
    {ELEMENT_CHASSIS, "ZR520-144LQD-HS", "ZR520-144LQDHS"},
    {ELEMENT_CHASSIS, "ZR520-288LQD-4", "ZR520-288LQD-4X"},
    {ELEMENT_CHASSIS, "ZR520-288LQD-4", "ZR520-288LQD-4X"},
    {ELEMENT_CHASSIS, "ZR520-288LQD-6", "ZR520-288LQD-6X"},
    {ELEMENT_CHASSIS, "ZR520-36LQD-8", "ZR520-36LQD-8X"},
    {ELEMENT_CHASSIS, "ZR520-36LQD-HS", "ZR520-36LQDHS"},
    {ELEMENT_SLOT, "VX520-XP34-2R", "ZR520-XP34-2NX"},
    {ELEMENT_SLOT, "VX520-XP34-3R", "ZR520-XP34-3NX"},
    {ELEMENT_SLOT, "VX520-XP32-2R", "ZR520-XP32-2NX"},
    {ELEMENT_SLOT, "VX520-XP32-3R", "ZR520-XP32-3NX"},
    {ELEMENT_SLOT, "VX520NM_458", "VX520NM-458"},
    {ELEMENT_SLOT, "VX520NM_459", "VX520NM-459"},
    {ELEMENT_SLOT, "VX520GR_V7", "VX520GR-V7"},
    {ELEMENT_SLOT, "VX520F_75", "VX520F-75"},
    {ELEMENT_SLOT, "VX520T1_92", "VX520T1-92"},
    {ELEMENT_SLOT, "VX520DS3_108", "VX520DS3-108"},
    {ELEMENT_SLOT, "VX520E1_100", "VX520E1-100"},
    {ELEMENT_SLOT, "VX520E_122", "VX520E-122"},
    {ELEMENT_SLOT, "VX520Y5R_135", "VX520Y5R-135"},
    {ELEMENT_SLOT, "VX520DQT_214", "VX520DQT-214"},
    {ELEMENT_SLOT, "VX520FRM_223", "VX520FRMSF"},
    {ELEMENT_SLOT, "VX520T1X4_242", "VX520T1X4-242"},
    {ELEMENT_SLOT, "VX520E1X4_244", "VX520E1X4-244"},
    {ELEMENT_SLOT, "VX520F2RM_230", "VX520-F2RMSF"},
    {ELEMENT_SLOT, "VX520ERM_313", "VX520ERMSF"},
    {ELEMENT_SLOT, "HD_LQD", "HD-LQD"},
    {ELEMENT_SLOT, "HD_LQD_SFP_CDR", "HD-LQD-SFP-CDR"},
    {ELEMENT_SLOT, "HD_LQD_100FX", "HD-LQD-100FX"},
    {ELEMENT_SLOT, "HD_LQD_SFP_MR_CDR", "HD-LQD-SFP-MR-CDR"},
    {ELEMENT_SLOT, "HD_LQD_SFP", "HD-LQD-SFP"},
    {ELEMENT_SLOT, "HD_LQD_8G_FC_SFP", "HD-LQD-8G-FC-SFP"},
    {ELEMENT_SLOT, "HD_LQD_RJ45", "HD-LQD-RJ45"},
    {ELEMENT_SLOT, "HD_LQD_RJ45C", "HD-LQD-RJ45C"},
    {ELEMENT_SLOT, "HD_LQD_9XFP", "HD-LQD-9XFP"},
    {ELEMENT_SLOT, "HD_LQD_8XFP_MR", "HD-LQD-8XFP-MR"},
    {ELEMENT_SLOT, "HD_LQD_10G_MR_SFP", "HD-LQD-10G-MR-SFP"},
    {ELEMENT_SLOT, "HD_LQD_SAS", "HD-LQD-SAS"},
    {ELEMENT_SLOT, "HD_LQD_9QSFP", "HD-LQD-9QSFP"},
    {ELEMENT_SLOT, "HD_LQD_36IC", "HD-LQD-36IC"},
    {ELEMENT_SLOT, "HD_LQD_T1E1", "HD-LQD-T1E1"},
    {ELEMENT_SLOT, "HD_LQD_DS3", "HD-LQD-DS3"},
};

namespace {

constexpr size_t VREC_TEXT_SIZE = 256;  // each owned text: at most 255 characters

// One shared instance. Its four text copies live from the first get_version_record call until
// cleanup_version_record.
version_record vrec;
std::once_flag vrec_once;

// Returns a heap copy cut to 255 characters. A null text becomes an empty string, so a null result
// means that memory ran out; the asserts in get_version_record rely on that.
char *owned_copy(const char *text)
{
    return strndup(text ? text : "", VREC_TEXT_SIZE - 1);
}

// Runs once, under vrec_once. The getters share one stack buffer, so each result is copied before
// the next call reuses it.
void fill_version_record(void)
{
    // Comes first so that the four owned pointers are stored last and nothing written here can
    // replace one of them.
    get_basic_version_record(&vrec);
    char text[VREC_TEXT_SIZE];
    vrec.hardware = owned_copy(i2c_version(text, sizeof text));
    vrec.boot = owned_copy(get_boot_version(text, sizeof text));
    vrec.mac_address = owned_copy(eth_get_mac_address_str("eth0", text, sizeof text));
    vrec.kernel = owned_copy(get_env_version(text, sizeof text));
    vrec.filled = 1;
}

}  // namespace

version_record *get_version_record(void)
{
    // Threads that arrive during the first call wait here until the record is complete, so none
    // gets it half filled. The flag stays set after cleanup, and the record is not built a second
    // time.
    std::call_once(vrec_once, fill_version_record);
    // A null in one of these four means a failed copy, or a call made after
    // cleanup_version_record.
    SB_ASSERT_TEXT(vrec.boot, "vrec.boot");
    SB_ASSERT_TEXT(vrec.hardware, "vrec.hardware");
    SB_ASSERT_TEXT(vrec.mac_address, "vrec.mac_address");
    SB_ASSERT_TEXT(vrec.kernel, "vrec.kernel");
    return &vrec;
}

void cleanup_version_record(void)
{
    // These are the four copies made by fill_version_record. Nulling each pointer makes a second
    // cleanup harmless, as free accepts null.
    for (char **text : {&vrec.hardware, &vrec.boot, &vrec.mac_address, &vrec.kernel}) {
        free(*text);
        *text = nullptr;
    }
}

// Looks for a row that links the recorded name to the element's present one. Both names have to
// match: with ZR520-1ZQ recorded and ZR520ZQ-16 detected, row 1 fits the old name but not the new
// one, so the result is 0 and config stays as it was.
int maybe_it_was_renamed(csl_array *config, element *e)
{
    if (config->type != e->type || !config->model || !e->model_name)
        return 0;
    // The first matching row ends the search, so the repeated rows change nothing.
    for (const model_rename &row : model_renames) {
        // Case is ignored for both names, so a recorded zr520-16zq still finds its row.
        if (row.type != config->type || strcasecmp(row.old_name, config->model) != 0 ||
            strcasecmp(row.new_name, e->model_name) != 0)
            continue;
        // Copied before anything in config changes: if memory runs out, the old model and revision
        // stay together and the caller gets 0. The spelling taken is the element's, not the row's.
        char *model = strdup(e->model_name);
        if (!model)
            return 0;
        int32_t rev = element_rev(e);
        // Has to precede the free, since it prints the old name and the old revision.
        sbmlog(LOG_DEBUG, nullptr, "object renamed: from %s(rev %d) to %s(rev %d)\n", config->model,
               static_cast<int>(config->revision), e->model_name, static_cast<int>(rev));
        free(config->model);
        // config owns this copy and does not depend on the element's string.
        config->model = model;
        config->revision = static_cast<uint32_t>(rev);
        return 1;
    }
    return 0;
}
