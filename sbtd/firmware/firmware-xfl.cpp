// The xfl loader kind of carrier-card chassis and slots: plug-in detection,
// the two bank rows, the download of a package's "fpga.bin" into the bank
// that is not primary (one step per poll of the loader state machine),
// swapping the banks and reloading the FPGA.
//
// The mark byte guards against interrupted downloads: the target's bit is
// cleared before its bank is erased and comes back only with the control
// sector's rewrite after a complete write, so a bank found marked at the
// next plug-in is declared erased, and the other bank becomes primary.
#include "sbtd/firmware/xfl.h"

#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/codes.h"

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char *SRC = "firmware-xfl";
constexpr int XFL_NOT_SUPPORTED = -95;
constexpr uint32_t XFL_BANKS = 2;
constexpr long XFL_WRITE_SLICE_S = 3;  // the write step gives up the poller after this
constexpr int XFL_STEP_STAYS = 1;      // the step goes on at the next poll

enum : uint32_t {
    XF_L_DNLOAD_LOADER_SETUP = 0,
    XF_L_DNLOAD_FIRMWARE_START = 1,
    XF_L_DNLOAD_FILL_REGION = 2,
    XF_L_DNLOAD_ERASE_REGION = 3,
    XF_L_DNLOAD_WRITE_DATA_START = 4,
    XF_L_DNLOAD_WRITE_DATA = 5,
    XF_L_DNLOAD_FIRMWARE_WRITE_DATA_END = 6,
    XF_L_GET_INFO = 7,
};

bool xfl_bank_valid(const nv_bank_info *row)
{
    return row->Status == NV_BANK_PRIMARY || row->Status == NV_BANK_BACKUP;
}

// The Loader's kind_free: a download cut short by a plug-out still holds
// its image buffer.
void xfl_kind_free(void *kind)
{
    xf_l_free_data(&static_cast<xfl_loc *>(kind)->region);
}

// The read-only copy's view: the bank rows and the primary bank, no
// download buffer.
void *xfl_kind_dup(const void *kind)
{
    auto *copy = static_cast<xfl_loc *>(malloc(sizeof(xfl_loc)));
    if (copy) {
        memcpy(copy, kind, sizeof(xfl_loc));
        copy->region.data = copy->region.in = copy->region.out = nullptr;
    }
    return copy;
}

// What the NV-area getters read, in either tree.
const xfl_loc *xfl_banks_of(const element *elem)
{
    return static_cast<const xfl_loc *>(loader_kind_data(elem->loader, xfl_kind_dup));
}

void xfl_drop_loader(element *elem)
{
    freeLoader(elem->loader);
    elem->loader = nullptr;
}

int xfl_read_bank_info(element *elem, xfl_loc *xfl)
{
    xfl_region r;
    xfl_region_at(&r, XFL_CONTROL_SECTOR, 0, 0);
    xf_l_alloc_data(&r, 1);
    int rc = xfl->ops.read_region(xfl, &r);
    uint8_t byte = r.data[0];
    xf_l_free_data(&r);
    if (rc != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: failed to read control sector\n", element_name(elem));
        return -1;
    }
    if (xfl->type == XFL_SERIAL && byte != 0xFF && sl_banks_from_selector(xfl, byte))
        sbmlog(LOG_DEBUG, nullptr, "%s: Updating banks' location, bank1=%d, bank2=%d\n", element_name(elem),
               static_cast<int>(xfl->bank1_sector), static_cast<int>(xfl->bank2_sector));
    int primary = xf_l_get_primary_loc(xfl, byte);
    if (primary < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: Can't find any primary bank\n", element_name(elem));
        // The rows still show what the flash holds: invalid, or erased
        // for a blank bank; with no primary no bank is valid.
        for (uint32_t bank = 1; bank <= XFL_BANKS; bank++) {
            read_metadata(xfl, &xfl->banks[bank - 1], static_cast<int>(bank));
            if (xfl->banks[bank - 1].Status != NV_BANK_ERASED)
                xfl->banks[bank - 1].Status = NV_BANK_INVALID;
        }
        return -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: pri_byte=%02x primary bank=%d\n", element_name(elem), byte, primary);
    xfl->primary = static_cast<uint32_t>(primary);
    for (uint32_t bank = 1; bank <= XFL_BANKS; bank++)
        if (read_metadata(xfl, &xfl->banks[bank - 1], static_cast<int>(bank)) == 0)
            xfl->banks[bank - 1].Status = bank == xfl->primary ? NV_BANK_PRIMARY : NV_BANK_BACKUP;
    return 0;
}

// Rewrites the control sector for the present primary, which deletes bank
// 1's metadata unless its row is valid.
void xfl_delete_bank1_meta(element *elem, xfl_loc *xfl)
{
    if (xfl->ops.update_control(xfl, xfl->banks, static_cast<int>(xfl->primary), 0) != 0)
        sbmlog(LOG_ERR, nullptr, "%s: Can't delete metadata of bank 1\n", element_name(elem));
}

void xfl_delete_bank2_meta(element *elem, xfl_loc *xfl)
{
    if (xfl->ops.erase_sector_range(xfl, XFL_BANK2_META_SECTOR, 1) != 0)
        sbmlog(LOG_ERR, nullptr, "%s: Can't delete metadata of bank 2\n", element_name(elem));
}

int xfl_check_mark(element *elem, xfl_loc *xfl)
{
    uint32_t old = xfl->primary;
    uint8_t mark;
    int rc = xf_l_read_dirty_byte(xfl, &mark);
    if (rc != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: failed to read firmware data\n", element_name(elem));
        xfl->banks[0].Status = NV_BANK_ERASED;
        xfl->banks[1].Status = NV_BANK_ERASED;
        xfl_delete_bank1_meta(elem, xfl);
        xfl_delete_bank2_meta(elem, xfl);
    } else if (mark != XFL_MARK_CLEAN) {
        sbmlog(LOG_DEBUG, nullptr, "Mark byte data=%x\n", mark);
        bool bank1 = !(mark & 0x01), bank2 = !(mark & 0x02);
        if (bank1) {
            sbmlog(LOG_WARNING, nullptr, "%s: Bank 1 corrupt\n", element_name(elem));
            xfl->banks[0].Status = NV_BANK_ERASED;
        }
        if (bank2) {
            sbmlog(LOG_WARNING, nullptr, "%s: Bank 2 corrupt\n", element_name(elem));
            xfl->banks[1].Status = NV_BANK_ERASED;
        }
        if (bank1)
            xfl_delete_bank1_meta(elem, xfl);
        if (bank2)
            xfl_delete_bank2_meta(elem, xfl);
    }
    if (!xfl_bank_valid(&xfl->banks[0]) && xfl->primary == 1)
        xfl->primary = 2;
    if (!xfl_bank_valid(&xfl->banks[1]) && xfl->primary == 2)
        xfl->primary = 1;
    if (xfl->primary == old)
        return rc;
    sbmlog(LOG_ERR, nullptr, "%s: need to swap banks, current primary (%d) is invalid\n", element_name(elem),
           static_cast<int>(old));
    int rc1 = xfl->ops.update_control(xfl, xfl->banks, static_cast<int>(xfl->primary), 1);
    int rc2 = xfl_read_bank_info(elem, xfl);
    return rc1 != 0 ? rc1 : rc2;
}

// A download that is given up, by a stop or after a failed step: the
// banks are read again from the flash, and no row stays busy.
int xfl_dnload_abandon(element *elem, xfl_loc *xfl)
{
    elem->loader->req->wait = 0;
    xfl->step = XF_L_DNLOAD_LOADER_SETUP;
    xf_l_free_data(&xfl->region);
    xfl_check_mark(elem, xfl);
    xfl_read_bank_info(elem, xfl);
    sbmlog(LOG_INFO, nullptr, "Firmware download was aborted at:%s\n", elem->loc.text);
    return 0;
}

int xfl_dnload_setup(xfl_loc *xfl, LoaderReq *req)
{
    // The metadata is written at the end; a text too long for it must fail
    // the download before anything is erased.
    nv_bank_info meta = {};
    memcpy(meta.Descr, req->row.Descr, sizeof meta.Descr);
    memcpy(meta.Version, req->row.Version, sizeof meta.Version);
    meta.Descr[sizeof meta.Descr - 1] = meta.Version[sizeof meta.Version - 1] = 0;
    uint8_t rec[XFL_META_SIZE];
    if (xf_l_build_metadata(&meta, rec) < 0) {
        sbmlog(LOG_ERR, nullptr, "Sorry, metadata is too large!\n");
        return -1;
    }
    uint32_t target = xfl->primary == 1 ? 2 : 1;
    if (!xfl_bank_valid(&xfl->banks[0]) && !xfl_bank_valid(&xfl->banks[1])) {
        // Both image areas and bank 2's metadata, and nothing beyond: the
        // sectors after bank 2's image keep data of their own.
        xfl->primary = 2;
        target = 1;
        uint32_t end = std::min(xfl->bank2_sector + xfl->image_sectors, xfl->sectors);
        xfl->erase_count = end - xfl->bank1_sector;
    } else {
        xfl->erase_count = xfl->image_sectors;
    }
    if (xf_l_mark_dirty_byte(xfl, static_cast<int>(target)) != 0)
        return -1;
    req->wait = 1;
    xfl->banks[target - 1].Status = NV_BANK_BUSY;
    sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_LOADER_SETUP req->wait=%d\n", req->wait);
    return 0;
}

int xfl_dnload_write(xfl_loc *xfl, LoaderReq *req)
{
    long t0 = GetSysUpTimeInt();
    for (;;) {
        if (xf_l_dnload_write_chunk(xfl, &xfl->region) != 0)
            return -1;
        req->remaining = static_cast<uint32_t>(xfl->region.in - xfl->region.out);
        xf_l_inc_hi(&xfl->region);
        if (xfl->ops.set_address(xfl, xfl->region.addr) != 0)
            return -1;
        if (req->remaining == 0)
            return 0;
        if (GetSysUpTimeInt() >= t0 + XFL_WRITE_SLICE_S)
            return XFL_STEP_STAYS;
    }
}

int xfl_dnload_end(element *elem, xfl_loc *xfl, LoaderReq *req, uint32_t target)
{
    sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_FIRMWARE_WRITE_DATA_END req->wait=%d\n", req->wait);
    xf_l_free_data(&xfl->region);
    xfl->primary = target;
    sbmlog(LOG_DEBUG, nullptr, "%s: marking bank %d primary\n", element_name(elem), static_cast<int>(target));
    nv_bank_info *row = &xfl->banks[target - 1];
    memcpy(row->Descr, req->row.Descr, sizeof row->Descr);
    memcpy(row->Version, req->row.Version, sizeof row->Version);
    row->Descr[sizeof row->Descr - 1] = row->Version[sizeof row->Version - 1] = 0;
    row->Cksum = req->row.Cksum;
    row->Status = NV_BANK_PRIMARY;
    row->Bank = target;
    // Bank 2's old metadata goes before the control write makes bank 2
    // primary: a power cut in between then finds bank 2 blank and falls back
    // to bank 1, instead of naming the previous image for the new one.
    if (target == 2) {
        sbmlog(LOG_DEBUG, nullptr, "%s: erasing sector 1 - metadata for bank 2\n", element_name(elem));
        if (xfl->ops.erase_sector_range(xfl, XFL_BANK2_META_SECTOR, 1) != 0)
            return -1;
    }
    if (xfl->ops.update_control(xfl, xfl->banks, static_cast<int>(target), 1) != 0)
        return -1;
    if (target == 2) {
        sbmlog(LOG_DEBUG, nullptr, "%s: writing metadata for bank 2\n", element_name(elem));
        if (write_metadata(xfl, row) != 0)
            return -1;
    }
    if (xfl_read_bank_info(elem, xfl) != 0)
        return -1;
    sbmlog(LOG_DEBUG, nullptr, "%s: verifying dirty bit for bank %d\n", element_name(elem), static_cast<int>(target));
    return xfl_check_mark(elem, xfl);
}

// One download step: 0 when it succeeded, XFL_STEP_STAYS, or -1.
int xfl_dnload_step(element *elem, xfl_loc *xfl, LoaderReq *req)
{
    uint32_t target = xfl->primary == 1 ? 2 : 1;
    switch (xfl->step) {
    case XF_L_DNLOAD_LOADER_SETUP:
        return xfl_dnload_setup(xfl, req);
    case XF_L_DNLOAD_FIRMWARE_START:
        if (xf_l_dnload_set_param(&xfl->region, xfl, static_cast<int>(target)) != 0)
            return -1;
        sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_FIRMWARE_START\n");
        return 0;
    case XF_L_DNLOAD_FILL_REGION:
        if (alloc_data_fill_region_file(xfl, &xfl->region, req->row.Filename) != 0)
            return -1;
        sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_FILL_REGION\n");
        return 0;
    case XF_L_DNLOAD_ERASE_REGION:
        if (xfl->ops.erase_sector_range(xfl, xfl->region.addr[XFL_ADDR_SECTOR], xfl->erase_count) != 0)
            return -1;
        // A first download also clears bank 2's old metadata.
        if (xfl->erase_count > xfl->image_sectors &&
            xfl->ops.erase_sector_range(xfl, XFL_BANK2_META_SECTOR, 1) != 0)
            return -1;
        sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_ERASE_REGION (sectors erased = %d)\n",
               static_cast<int>(xfl->erase_count));
        return 0;
    case XF_L_DNLOAD_WRITE_DATA_START:
        if (xfl->ops.set_address(xfl, xfl->region.addr) != 0)
            return -1;
        req->remaining = req->total = static_cast<uint32_t>(xfl->region.in - xfl->region.out);
        xfl->image_len = req->total - 1;
        xfl->image_bank = target;
        sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_WRITE_DATA_START\n");
        return 0;
    case XF_L_DNLOAD_WRITE_DATA:
        return xfl_dnload_write(xfl, req);
    case XF_L_DNLOAD_FIRMWARE_WRITE_DATA_END:
        return xfl_dnload_end(elem, xfl, req, target);
    default:
        xfl_read_bank_info(elem, xfl);
        sbmlog(LOG_DEBUG, nullptr, "XF_L_GET_INFO req->wait=%d\n", req->wait);
        req->wait = 0;
        return 0;
    }
}

}  // namespace

xfl_loc *xfl_of(element *elem) { return static_cast<xfl_loc *>(loader_kind_of(elem, xfl_kind_free)); }

int xf_l_plugin(element *elem)
{
    if (!elem->loader)
        elem->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    SB_ASSERT_SRC_TEXT(SRC, elem->loader, "elem->loader");
    Loader *loader = elem->loader;
    freeLoaderKind(loader);
    xfl_loc *xfl = static_cast<xfl_loc *>(calloc(1, sizeof(xfl_loc)));
    SB_ASSERT_SRC_TEXT(SRC, xfl, "xfl");
    loader->kind = xfl;
    loader->kind_size = sizeof(xfl_loc);
    loader->kind_free = xfl_kind_free;
    loader->kind_dup = xfl_kind_dup;
    xfl->banks[0].Bank = 1;
    xfl->banks[1].Bank = 2;

    if (elem->type == ELEMENT_CHASSIS) {
        xfl->reg_addr = XFL_CHASSIS_ADDR;
    } else if (elem->type == ELEMENT_SLOT) {
        xfl->reg_addr = XFL_SLOT_ADDR;
    } else {
        sbmlog(LOG_ERR, nullptr, "%s: Error during 'Download FPGA Firmware'\n", element_name(elem));
        xfl_drop_loader(elem);
        return -1;
    }
    if (xf_l_detect_loader(xfl) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: Doesn't support 'Download FPGA Firmware'\n", element_name(elem));
        xfl_drop_loader(elem);
        return XFL_NOT_SUPPORTED;
    }
    int rc = xfl->ops.check_status(xfl, 0, 1);
    if (rc != 0)
        sbmlog(LOG_DEBUG, nullptr, "%s: Status errors found in loader [%x]\n", element_name(elem),
               static_cast<unsigned>(rc));

    loader->dnload = xf_l_dnload;
    loader->swap = xf_l_swap_banks;
    loader->reload = xf_l_reload;
    loader->cmd = LOADER_CMD_NONE;
    loader->state = 0;
    free(loader->req);
    loader->req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
    SB_ASSERT_SRC_TEXT(SRC, loader->req, "elem->loader->req");
    loader->req->status = LOADER_IDLE;

    rc = xfl_read_bank_info(elem, xfl);
    if (rc != 0)
        return rc;
    return xfl_check_mark(elem, xfl);
}

int xf_l_dnload(element *elem)
{
    Loader *loader = elem->loader;
    xfl_loc *xfl = xfl_of(elem);
    SB_ASSERT_SRC(SRC, xfl && loader->req);
    LoaderReq *req = loader->req;
    // The state machine's stop action calls once more, with the request
    // aborted, after a failed step as after a stop: both give the download
    // up, so that no bank stays busy and the next download starts afresh.
    if (loader->cmd == LOADER_CMD_STOP || req->status == LOADER_ABORTED)
        return xfl_dnload_abandon(elem, xfl);
    int rc = xfl_dnload_step(elem, xfl, req);
    if (rc < 0) {
        req->wait = 0;
        xfl->step = XF_L_DNLOAD_LOADER_SETUP;
        return rc;
    }
    if (rc != XFL_STEP_STAYS)
        xfl->step = xfl->step == XF_L_GET_INFO ? XF_L_DNLOAD_LOADER_SETUP : xfl->step + 1;
    return 0;
}

int xf_l_swap_banks(element *elem)
{
    xfl_loc *xfl = xfl_of(elem);
    SB_ASSERT_SRC(SRC, xfl);
    uint32_t old = xfl->primary;
    uint32_t next = old == 1 ? 2 : 1;
    if (!xfl_bank_valid(&xfl->banks[next - 1])) {
        sbmlog(LOG_ERR, nullptr, "%s: data in bank %d is invalid can't swap banks\n", element_name(elem),
               static_cast<int>(next));
        return -1;
    }
    xfl->primary = next;
    int rc = xfl->ops.update_control(xfl, xfl->banks, static_cast<int>(next), 1);
    int rc2 = xfl_read_bank_info(elem, xfl);
    int rc3 = xfl_check_mark(elem, xfl);
    if (rc == 0)
        rc = rc2;
    if (rc == 0)
        rc = rc3;
    if (rc == 0 && xfl->primary == old)
        return -1;
    return rc;
}

int xf_l_reload(element *elem)
{
    xfl_loc *xfl = xfl_of(elem);
    SB_ASSERT_SRC(SRC, xfl);
    return xfl->ops.reload_fpga_by_loc(xfl);
}

int xf_l_set_nvarea(element *elem, int32_t bank, int set_op)
{
    int32_t banks = 0;
    if (!elem->ops || !elem->ops->getNVAreaBanks || elem->ops->getNVAreaBanks(elem, &banks, GET_OP_OPER) != 0 ||
        banks == 0)
        return -1;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (bank < 1 || bank > banks)
        return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (con_open(elem, CON_ID_REGS) != 0)
        return -1;
    int rc = -1;
    xfl_loc *xfl = xfl_of(elem);
    if (!xfl) {
        sbmlog(LOG_ERR, nullptr, "%s: no xfl!\n", element_name(elem));
    } else if (static_cast<uint32_t>(bank) != xfl->primary) {
        sbmlog(LOG_INFO, nullptr, "%s: Must swap banks to activate backup bank %d\n", element_name(elem),
               static_cast<int>(bank));
        rc = xf_l_swap_banks(elem);
        if (rc == 0) {
            sbmlog(LOG_DEBUG, nullptr, "%s: calling reload firmware\n", "xf_l_set_nvarea");
            rc = xf_l_reload(elem);
        }
    }
    con_close();
    return rc;
}

int xf_l_get_nvarea_banks(element *elem, int32_t *count, int)
{
    *count = elem->loader ? static_cast<int32_t>(XFL_BANKS) : 0;
    return 0;
}

int xf_l_get_nv_area_info(element *elem, nv_bank_info *rows, int n)
{
    xfl_loc *xfl = xfl_of(elem);
    if (!xfl || (n != 1 && n != 2))
        return 0;
    memcpy(rows, xfl->banks, static_cast<size_t>(n) * sizeof *rows);
    for (int i = 0; i < n; i++)
        rows[i].IfIndex = element_ifindex(elem);
    return n;
}

int xf_l_get_primary_bank(element *elem)
{
    const xfl_loc *xfl = xfl_banks_of(elem);
    return xfl ? static_cast<int>(xfl->primary) : -1;
}

int xf_l_match_active_version(element *elem, const char *version)
{
    const xfl_loc *xfl = xfl_banks_of(elem);
    if (!xfl)
        return -1;
    for (uint32_t bank = 1; bank <= XFL_BANKS; bank++)
        if (strncasecmp(version, xfl->banks[bank - 1].Version, LOADER_TEXT_SIZE) == 0)
            return static_cast<int>(bank);
    return 0;
}
