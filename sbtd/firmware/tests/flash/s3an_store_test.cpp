// A download started through the store: a package in the working directory
// becomes a SysFirmware row that suits the module, setting its bit of
// tqsTorvSlotFirmwareLoad queues the load for the poller, and the poller's
// steps bring the SysLoader row to completed.
#include "s3an_fixture.h"

#include "sbtd/core/driver.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/writeq.h"

namespace s3an_test {
namespace {

const bool store_own_ipc = (sim_private_ipc(), true);

constexpr uint32_t TAG_FIRMWARE_LOAD = 247;
constexpr int32_t MODULE_IDC = 538;  // any catalogue row: an unknown module's settings are locked

class S3anStore : public S3anTest {
protected:
    void SetUp() override
    {
        (void)store_own_ipc;
        S3anTest::SetUp();
        ro_tree = tree;
        csl_init();
        init_writeq();
        sys_firmware_init();
        e->idc = MODULE_IDC;
        e->revision = 1;
        to_slot(e)->row = lookup_slot(MODULE_IDC, 1);
        to_chassis(chassis1)->row = lookup_chassis(1, 0);
    }

    void TearDown() override
    {
        sys_firmware_fini();
        fini_writeq();
        csl_fini();
        ro_tree = nullptr;
        S3anTest::TearDown();
    }
};

TEST_F(S3anStore, SettingTheLoadBitDownloadsOnThePoller)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    pkg::write("s3an.rev",
               pkg::package({{.name = "version.txt",
                              .data = pkg::text("Description: second image\nVersion: 2.0\nIDCs: 538\nType: Slot\n")},
                             {.name = "fpga.bin", .data = fpga_image(4)}}));
    ASSERT_EQ(0, sys_firmware_watch("."));
    ASSERT_EQ(2, sys_firmware_fill());

    // The package is firmware file 1 of the module (row 1 of the list).
    MIB_OctetString *caps = MIB_Array_malloc(8);
    ASSERT_EQ(0, e->ops->getFirmwareCaps(e, caps, GET_OP_OPER));
    ASSERT_GE(caps->cur_len, 1u);
    EXPECT_EQ(0x20, caps->data[0]);
    free(caps);

    csl_entry ent = {};
    ent.tag = TAG_FIRMWARE_LOAD;
    ent.v.ops = &oid_octet_string_ops;
    const uint8_t bit2 = 0x20;
    ent.v.d.os = MIB_Array_import(&bit2, 1);
    sbuf reply;
    EXPECT_EQ(0, csl_hl_setting(&e->loc, &ent, SET_OP_COMMIT, &reply)) << (reply.buf ? reply.buf : "");
    ent.v.ops->clear(&ent.v.d);
    sbfree(&reply);
    EXPECT_EQ(LOADER_IDLE, req()->status);  // nothing before the poller runs the job

    process_writeq();
    EXPECT_EQ(LOADER_TRANSFERRING, req()->status);
    EXPECT_STREQ("s3an.rev", e->loader->name);
    EXPECT_STREQ("./s3an.rev", req()->row.Filename);
    run_download();

    SysLoaderRow row;
    ASSERT_EQ(0, loader_get_sess_struct(e, &row));
    EXPECT_EQ(LOADER_COMPLETED, row.Status);
    EXPECT_EQ(100u, row.Progress);
    EXPECT_EQ(2u, row.FileId);
    EXPECT_STREQ("2.0", loc()->bank[1].Version);
    EXPECT_STREQ("second image", loc()->bank[1].Descr);
    EXPECT_TRUE(flash(SLOT2 + PAGE, IMAGE) == fpga_image(4));
}

}  // namespace
}  // namespace s3an_test
