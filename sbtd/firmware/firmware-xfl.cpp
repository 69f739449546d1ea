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

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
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
// A download step holds the poller this long (ms) at most, a flash that
// stays busy too: the step goes on at the next poll.  A plug-in, a swap, a
// reload or an NV area commit waits S3AN_CALL_MS at most; what still runs
// then goes on at the element's next polls, its overall bound counting on.
constexpr int64_t XFL_STEP_MS = 500;
constexpr int XFL_STEP_STAYS = 1;      // the step goes on at the next poll
constexpr int XFL_READY_WAIT_S = 5;    // a commit's wait for a busy flash before it changes anything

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
    // A control rewrite still owed stands for the sector: the rows show
    // the primary of its record, and bank 1's row, which it writes back,
    // stays as it is.
    const bool owed = xfl->ctrl_stage != XFL_CTRL_NONE;
    uint8_t byte = xfl->ctrl_rec[0];
    if (!owed) {
        xfl_region r;
        xfl_region_at(&r, XFL_CONTROL_SECTOR, 0, 0);
        xf_l_alloc_data(&r, 1);
        const int rc = xfl->ops.read_region(xfl, &r);
        byte = r.data[0];
        xf_l_free_data(&r);
        if (rc == S3AN_BUSY)
            return rc;
        if (rc != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: failed to read control sector\n", element_name(elem));
            return -1;
        }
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
            if (read_metadata(xfl, &xfl->banks[bank - 1], static_cast<int>(bank)) == S3AN_BUSY)
                return S3AN_BUSY;
            if (xfl->banks[bank - 1].Status != NV_BANK_ERASED)
                xfl->banks[bank - 1].Status = NV_BANK_INVALID;
        }
        return -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: pri_byte=%02x primary bank=%d\n", element_name(elem), byte, primary);
    xfl->primary = static_cast<uint32_t>(primary);
    for (uint32_t bank = 1; bank <= XFL_BANKS; bank++) {
        int rc = 0;
        if (bank != 1 || !owed)
            rc = read_metadata(xfl, &xfl->banks[bank - 1], static_cast<int>(bank));
        else if (!xfl_bank_valid(&xfl->banks[0]))
            continue;
        if (rc == S3AN_BUSY)
            return rc;
        if (rc == 0)
            xfl->banks[bank - 1].Status = bank == xfl->primary ? NV_BANK_PRIMARY : NV_BANK_BACKUP;
    }
    return 0;
}

// Rewrites the control sector for the present primary, which deletes bank
// 1's metadata unless its row is valid.
int xfl_delete_bank1_meta(element *elem, xfl_loc *xfl)
{
    const int rc = xfl->ops.update_control(xfl, xfl->banks, static_cast<int>(xfl->primary), 0);
    if (rc != 0 && rc != S3AN_BUSY)
        sbmlog(LOG_ERR, nullptr, "%s: Can't delete metadata of bank 1\n", element_name(elem));
    return rc;
}

int xfl_delete_bank2_meta(element *elem, xfl_loc *xfl)
{
    const int rc = xfl->ops.erase_sector_range(xfl, XFL_BANK2_META_SECTOR, 1);
    if (rc != 0 && rc != S3AN_BUSY)
        sbmlog(LOG_ERR, nullptr, "%s: Can't delete metadata of bank 2\n", element_name(elem));
    return rc;
}

int xfl_swap(element *elem, xfl_loc *xfl);
void xfl_finish_left(element *elem, xfl_loc *xfl);

int xfl_check_mark(element *elem, xfl_loc *xfl)
{
    // A control rewrite a busy flash cut short, or one still owed after a
    // failure, ends first, with the primary it was for; the mark and the
    // primary are then checked on what the flash holds.
    if (xfl->ctrl_stage != XFL_CTRL_NONE) {
        const int rc = xfl->ops.update_control(xfl, xfl->banks, static_cast<int>(xfl->primary), 1);
        if (rc == S3AN_BUSY)
            return rc;
        const int rc2 = xfl_read_bank_info(elem, xfl);
        if (rc != 0 || rc2 != 0)
            return rc != 0 ? rc : rc2;
    }
    uint32_t old = xfl->primary;
    uint8_t mark;
    int rc = xf_l_read_dirty_byte(xfl, &mark);
    // A busy flash is no unreadable mark: nothing is declared erased.
    if (rc == S3AN_BUSY)
        return rc;
    // Nor is a mark that cannot be read: the rows stay as they were, and
    // the banks count as unread until it reads again.
    if (rc != 0) {
        if (!xfl->mark_unreadable)
            sbmlog(LOG_ERR, nullptr, "%s: the loader's mark byte cannot be read: its banks are kept as they were\n",
                   element_name(elem));
        xfl->mark_unreadable = 1;
        xfl->unread = 1;
        return -1;
    }
    if (xfl->mark_unreadable) {
        xfl->mark_unreadable = 0;
        sbmlog(LOG_INFO, nullptr, "%s: the loader's mark byte reads again\n", element_name(elem));
    }
    bool bank1 = false;
    if (mark != XFL_MARK_CLEAN) {
        sbmlog(LOG_DEBUG, nullptr, "Mark byte data=%x\n", mark);
        bank1 = !(mark & 0x01);
        const bool bank2 = !(mark & 0x02);
        if (bank1) {
            sbmlog(LOG_WARNING, nullptr, "%s: Bank 1 corrupt\n", element_name(elem));
            xfl->banks[0].Status = NV_BANK_ERASED;
        }
        if (bank2) {
            sbmlog(LOG_WARNING, nullptr, "%s: Bank 2 corrupt\n", element_name(elem));
            xfl->banks[1].Status = NV_BANK_ERASED;
        }
        // Bank 2's metadata goes first: the control rewrite clears the mark.
        if (bank2 && xfl_delete_bank2_meta(elem, xfl) == S3AN_BUSY)
            return S3AN_BUSY;
    }
    if (!xfl_bank_valid(&xfl->banks[0]) && xfl->primary == 1)
        xfl->primary = 2;
    if (!xfl_bank_valid(&xfl->banks[1]) && xfl->primary == 2)
        xfl->primary = 1;
    // Bank 1's metadata goes with the one control rewrite, for the primary
    // that stays or the new one: a rewrite left owed names no corrupt bank.
    if (xfl->primary == old) {
        if (bank1 && xfl_delete_bank1_meta(elem, xfl) == S3AN_BUSY)
            return S3AN_BUSY;
        return rc;
    }
    sbmlog(LOG_ERR, nullptr, "%s: need to swap banks, current primary (%d) is invalid\n", element_name(elem),
           static_cast<int>(old));
    int rc1 = xfl->ops.update_control(xfl, xfl->banks, static_cast<int>(xfl->primary), 1);
    if (rc1 == S3AN_BUSY)
        return rc1;
    int rc2 = xfl_read_bank_info(elem, xfl);
    return rc1 != 0 ? rc1 : rc2;
}

// A download that is given up, by a stop or after a failed step: the
// banks are read again from the flash, and no row stays busy.
int xfl_dnload_abandon(element *elem, xfl_loc *xfl)
{
    elem->loader->req->wait = 0;
    xfl->step = XF_L_DNLOAD_LOADER_SETUP;
    xfl->part = xfl->addr_pending = 0;
    xf_l_free_data(&xfl->region);
    // Refused before it began: the flash is as it was.
    if (xfl->unread) {
        sbmlog(LOG_INFO, nullptr, "Firmware download was aborted at:%s\n", elem->loc.text);
        return 0;
    }
    // A flash still busy leaves the rows as they are until the next read;
    // a control rewrite under way ends at the loader's next call.
    if (xfl_check_mark(elem, xfl) != S3AN_BUSY)
        xfl_read_bank_info(elem, xfl);
    sbmlog(LOG_INFO, nullptr, "Firmware download was aborted at:%s\n", elem->loc.text);
    return 0;
}

int xfl_dnload_setup(xfl_loc *xfl, LoaderReq *req)
{
    // Unread banks read as neither valid: the download would erase both.
    if (xfl->unread) {
        sbmlog(LOG_ERR, nullptr, "the loader's banks are not read yet: no download\n");
        return -1;
    }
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
    // The step may go on at later polls.
    req->wait = 1;
    if (int rc = xf_l_mark_dirty_byte(xfl, static_cast<int>(target)); rc != 0)
        return rc;
    xfl->banks[target - 1].Status = NV_BANK_BUSY;
    sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_LOADER_SETUP req->wait=%d\n", req->wait);
    return 0;
}

int xfl_dnload_write(xfl_loc *xfl, LoaderReq *req, int64_t until)
{
    for (;;) {
        if (!xfl->addr_pending) {
            if (int rc = xf_l_dnload_write_chunk(xfl, &xfl->region); rc != 0)
                return rc;
            req->remaining = static_cast<uint32_t>(xfl->region.in - xfl->region.out);
            xf_l_inc_hi(&xfl->region);
            xfl->addr_pending = 1;
        }
        // The page is written: only the next address is loaded again.
        if (int rc = xfl->ops.set_address(xfl, xfl->region.addr); rc != 0)
            return rc;
        xfl->addr_pending = 0;
        if (req->remaining == 0)
            return 0;
        if (clock_monotonic_ms() >= until)
            return XFL_STEP_STAYS;
    }
}

// The last step's parts, each done once: a busy flash ends the step, and
// it goes on with the part it reached at the next poll.
enum : uint32_t {
    END_BANK2_META_ERASE = 0,
    END_CONTROL = 1,
    END_BANK2_META = 2,
    END_READ_BACK = 3,
};

int xfl_dnload_end_parts(element *elem, xfl_loc *xfl, const nv_bank_info *row, uint32_t target)
{
    // Bank 2's old metadata goes before the control write makes bank 2
    // primary: a power cut in between then finds bank 2 blank and falls back
    // to bank 1, instead of naming the previous image for the new one.
    if (xfl->part == END_BANK2_META_ERASE) {
        if (target == 2) {
            sbmlog(LOG_DEBUG, nullptr, "%s: erasing sector 1 - metadata for bank 2\n", element_name(elem));
            if (int rc = xfl->ops.erase_sector_range(xfl, XFL_BANK2_META_SECTOR, 1); rc != 0)
                return rc;
        }
        xfl->part = END_CONTROL;
    }
    if (xfl->part == END_CONTROL) {
        if (int rc = xfl->ops.update_control(xfl, xfl->banks, static_cast<int>(target), 1); rc != 0)
            return rc;
        xfl->part = END_BANK2_META;
    }
    if (xfl->part == END_BANK2_META) {
        if (target == 2) {
            sbmlog(LOG_DEBUG, nullptr, "%s: writing metadata for bank 2\n", element_name(elem));
            if (int rc = write_metadata(xfl, row); rc != 0)
                return rc;
        }
        xfl->part = END_READ_BACK;
    }
    if (int rc = xfl_read_bank_info(elem, xfl); rc != 0)
        return rc;
    sbmlog(LOG_DEBUG, nullptr, "%s: verifying dirty bit for bank %d\n", element_name(elem), static_cast<int>(target));
    return xfl_check_mark(elem, xfl);
}

int xfl_dnload_end(element *elem, xfl_loc *xfl, LoaderReq *req, uint32_t target)
{
    if (xfl->part != END_BANK2_META_ERASE)
        return xfl_dnload_end_parts(elem, xfl, &xfl->banks[target - 1], target);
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
    return xfl_dnload_end_parts(elem, xfl, row, target);
}

// One download step: 0 when it succeeded, XFL_STEP_STAYS, S3AN_BUSY (it
// goes on at the next poll too), or -1.
int xfl_dnload_step(element *elem, xfl_loc *xfl, LoaderReq *req, int64_t until)
{
    uint32_t target = xfl->primary == 1 ? 2 : 1;
    if (xfl->step == XF_L_DNLOAD_FIRMWARE_WRITE_DATA_END) {
        // The step makes the target primary before its parts end.
        target = xfl->image_bank;
    } else if (xfl->swap_to != 0) {
        // So does a swap a stop left: the target is the bank it leaves.
        if (int rc = xfl_swap(elem, xfl); rc != 0)
            return rc;
        return XFL_STEP_STAYS;
    } else if (xfl->ctrl_stage != XFL_CTRL_NONE) {
        // A control rewrite left under way ends before the flash is touched
        // otherwise.
        if (int rc = xfl->ops.update_control(xfl, xfl->banks, static_cast<int>(xfl->primary), 1); rc != 0) {
            if (rc != S3AN_BUSY)
                sbmlog(LOG_ERR, nullptr, "%s: the control sector rewrite owed cannot be written: no download\n",
                       element_name(elem));
            return rc;
        }
        return XFL_STEP_STAYS;
    }
    switch (xfl->step) {
    case XF_L_DNLOAD_LOADER_SETUP:
        return xfl_dnload_setup(xfl, req);
    case XF_L_DNLOAD_FIRMWARE_START:
        if (int rc = xf_l_dnload_set_param(&xfl->region, xfl, static_cast<int>(target)); rc != 0)
            return rc;
        sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_FIRMWARE_START\n");
        return 0;
    case XF_L_DNLOAD_FILL_REGION:
        if (alloc_data_fill_region_file(xfl, &xfl->region, req->row.Filename) != 0)
            return -1;
        sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_FILL_REGION\n");
        return 0;
    case XF_L_DNLOAD_ERASE_REGION:
        if (xfl->part == 0) {
            if (int rc = xfl->ops.erase_sector_range(xfl, xfl->region.addr[XFL_ADDR_SECTOR], xfl->erase_count); rc != 0)
                return rc;
            xfl->part = 1;
        }
        // A first download also clears bank 2's old metadata.
        if (xfl->erase_count > xfl->image_sectors) {
            if (int rc = xfl->ops.erase_sector_range(xfl, XFL_BANK2_META_SECTOR, 1); rc != 0)
                return rc;
        }
        sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_ERASE_REGION (sectors erased = %d)\n",
               static_cast<int>(xfl->erase_count));
        return 0;
    case XF_L_DNLOAD_WRITE_DATA_START:
        if (int rc = xfl->ops.set_address(xfl, xfl->region.addr); rc != 0)
            return rc;
        req->remaining = req->total = static_cast<uint32_t>(xfl->region.in - xfl->region.out);
        xfl->image_len = req->total - 1;
        xfl->image_bank = target;
        sbmlog(LOG_DEBUG, nullptr, "XF_L_DNLOAD_WRITE_DATA_START\n");
        return 0;
    case XF_L_DNLOAD_WRITE_DATA:
        return xfl_dnload_write(xfl, req, until);
    case XF_L_DNLOAD_FIRMWARE_WRITE_DATA_END:
        return xfl_dnload_end(elem, xfl, req, target);
    default:
        if (xfl_read_bank_info(elem, xfl) == S3AN_BUSY)
            return S3AN_BUSY;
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
    // A loader that stays busy holds the poller about a second at most.
    loader_wait_bound<xfl_loc> bound(xfl, clock_monotonic_ms() + S3AN_CALL_MS);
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
    if (rc == 0)
        rc = xfl_check_mark(elem, xfl);
    if (rc == S3AN_BUSY) {
        // Read at a later poll, once the flash answers.
        xfl->unread = 1;
        sbmlog(LOG_WARNING, nullptr, "%s: the loader's flash stays busy: its banks are not read\n",
               element_name(elem));
    }
    return rc;
}

int xf_l_poll(element *elem)
{
    xfl_loc *xfl = xfl_of(elem);
    // One look at the flash while it is still busy: no wait, no line; an
    // unreadable mark is read again now and then.
    if (xfl && xfl->unread &&
        loader_retry_due(static_cast<int32_t>(xfl->mark_unreadable), &xfl->mark_retry_ms, clock_monotonic_ms()) &&
        xfl->ops.read_ctrl(xfl) == 0) {
        const bool busy_before = !xfl->mark_unreadable;
        xfl->busy = 0;  // idle now: the reads' waits start afresh
        loader_wait_bound<xfl_loc> bound(xfl, clock_monotonic_ms() + S3AN_CALL_MS);
        int rc = xfl_read_bank_info(elem, xfl);
        if (rc == 0)
            rc = xfl_check_mark(elem, xfl);
        if (rc != S3AN_BUSY)
            xfl->unread = xfl->mark_unreadable;
        if (rc == 0 && busy_before)
            sbmlog(LOG_INFO, nullptr, "%s: the loader's flash answers again: its banks are read\n",
                   element_name(elem));
    }
    if (xfl && !xfl->unread && elem->loader->cmd == LOADER_CMD_NONE)
        xfl_finish_left(elem, xfl);
    return xfl_loader_poll(elem);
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
    const int64_t until = clock_monotonic_ms() + XFL_STEP_MS;
    loader_wait_bound<xfl_loc> bound(xfl, until);
    if (loader->cmd == LOADER_CMD_STOP || req->status == LOADER_ABORTED)
        return xfl_dnload_abandon(elem, xfl);
    int rc = xfl_dnload_step(elem, xfl, req, until);
    if (rc == S3AN_BUSY)
        return 0;
    if (rc < 0) {
        req->wait = 0;
        xfl->step = XF_L_DNLOAD_LOADER_SETUP;
        xfl->part = xfl->addr_pending = 0;
        return rc;
    }
    if (rc != XFL_STEP_STAYS) {
        xfl->step = xfl->step == XF_L_GET_INFO ? XF_L_DNLOAD_LOADER_SETUP : xfl->step + 1;
        xfl->part = 0;
    }
    return 0;
}

namespace {

// The swap's flash work: 0, -1 or S3AN_BUSY.  A swap that a busy flash cut
// short goes on at its next call where it stopped, to the same primary.
int xfl_swap(element *elem, xfl_loc *xfl)
{
    if (xfl->swap_to == 0) {
        // A bank whose mark is unknown may be half written: no primary.
        if (xfl->unread) {
            sbmlog(LOG_ERR, nullptr, "%s: the loader's banks are not read yet: no swap\n", element_name(elem));
            return -1;
        }
        const uint32_t next = xfl->primary == 1 ? 2 : 1;
        if (!xfl_bank_valid(&xfl->banks[next - 1])) {
            sbmlog(LOG_ERR, nullptr, "%s: data in bank %d is invalid can't swap banks\n", element_name(elem),
                   static_cast<int>(next));
            return -1;
        }
        xfl->primary = next;
        xfl->swap_to = next;
        xfl->swap_written = 0;
    }
    const uint32_t next = xfl->swap_to;
    if (!xfl->swap_written) {
        const int rc = xfl->ops.update_control(xfl, xfl->banks, static_cast<int>(next), 1);
        if (rc == S3AN_BUSY)
            return rc;
        if (rc != 0) {
            // The rows show what the flash holds now, as far as it answers,
            // or the record still owed, which the polls write.
            xfl->swap_to = 0;
            if (xfl_read_bank_info(elem, xfl) == 0 && xfl->ctrl_stage == XFL_CTRL_NONE)
                xfl_check_mark(elem, xfl);
            return -1;
        }
        xfl->swap_written = 1;
    }
    int rc = xfl_read_bank_info(elem, xfl);
    if (rc == 0)
        rc = xfl_check_mark(elem, xfl);
    if (rc == S3AN_BUSY)
        return rc;
    xfl->swap_to = 0;
    if (rc == 0 && xfl->primary != next)
        return -1;
    return rc;
}

// The start of what is left under way, said once: a failed write, or a
// flash that keeps it waiting.
void xfl_say_left(element *elem, xfl_loc *xfl)
{
    if (xfl->left_said)
        return;
    xfl->left_said = 1;
    if (xfl->left_failed)
        sbmlog(LOG_ERR, nullptr, "%s: the control sector rewrite failed: it is owed and written at later polls\n",
               element_name(elem));
    else
        sbmlog(LOG_WARNING, nullptr, "%s: a control sector rewrite left under way waits for the loader's flash\n",
               element_name(elem));
}

// A swap or a control rewrite that a stop (or a failed step) left under
// way ends at the next poll, not when somebody next asks: the flash never
// stays half done.  One look at a busy flash per poll; a failed try is
// tried again now and then.
void xfl_finish_left(element *elem, xfl_loc *xfl)
{
    if (xfl->swap_to == 0 && xfl->ctrl_stage == XFL_CTRL_NONE) {
        // A call finished it meanwhile.
        if (xfl->left_said)
            sbmlog(LOG_INFO, nullptr, "%s: the control sector rewrite left under way is finished\n",
                   element_name(elem));
        xfl->left_said = xfl->left_failed = 0;
        return;
    }
    if (xfl->left_failed)
        xfl_say_left(elem, xfl);
    if (!loader_retry_due(static_cast<int32_t>(xfl->left_failed), &xfl->left_retry_ms, clock_monotonic_ms()))
        return;
    if (xfl->ops.read_ctrl(xfl) == 0) {
        xfl->busy = 0;  // idle now: the waits start afresh
        xfl->left_failed = 0;  // this is its try
        loader_wait_bound<xfl_loc> bound(xfl, clock_monotonic_ms() + S3AN_CALL_MS);
        const int rc = xfl->swap_to != 0 ? xfl_swap(elem, xfl) : xfl_check_mark(elem, xfl);
        if (xfl->swap_to == 0 && xfl->ctrl_stage == XFL_CTRL_NONE) {
            // (An unreadable mark after the rewrite is said on its own.)
            if (rc != 0 && !xfl->unread)
                sbmlog(LOG_ERR, nullptr, "%s: the control sector rewrite left under way failed\n", element_name(elem));
            else if (xfl->left_said)
                sbmlog(LOG_INFO, nullptr, "%s: the control sector rewrite left under way is finished\n",
                       element_name(elem));
            xfl->left_said = xfl->left_failed = 0;
            return;
        }
        xfl->left_failed = rc != S3AN_BUSY;
    }
    xfl_say_left(elem, xfl);
}

// What goes on at the next poll is XFL_STEP_STAYS to the state machine.
int xfl_stays(int rc)
{
    return rc == S3AN_BUSY ? XFL_STEP_STAYS : rc;
}

// A reload, after the swap a busy flash left under way: the FPGA must
// start from the new primary.  0, -1 or S3AN_BUSY.
int xfl_reload(element *elem, xfl_loc *xfl)
{
    if (xfl->swap_to != 0) {
        if (int rc = xfl_swap(elem, xfl); rc != 0)
            return rc;
        sbmlog(LOG_DEBUG, nullptr, "%s: calling reload firmware\n", "xf_l_set_nvarea");
    }
    return xfl->ops.reload_fpga_by_loc(xfl);
}

// The NV area commit: a swap and a reload, the poller held about a second
// at most.  A flash busy before anything changed refuses it; what a busy
// flash or a long reload leaves goes on as the element's reload command
// at its next polls, and the state machine logs how it ended.
int xfl_commit(element *elem, xfl_loc *xfl, int32_t bank)
{
    loader_wait_bound<xfl_loc> bound(xfl, clock_monotonic_ms() + S3AN_CALL_MS);
    if (elem->loader->cmd != LOADER_CMD_NONE || xfl->swap_to != 0) {
        // A swap a stop left under way ends first, for a later commit.
        if (elem->loader->cmd == LOADER_CMD_NONE)
            (void)xfl_swap(elem, xfl);
        sbmlog(LOG_INFO, nullptr, "%s: Loader busy. Please try again later.\n", element_name(elem));
        return -1;
    }
    if (int rc = xf_l_wait_for_flash(xfl, XFL_READY_WAIT_S, "xf_l_set_nvarea"); rc != 0) {
        if (rc == S3AN_BUSY)
            sbmlog(LOG_ERR, nullptr, "%s: the loader's flash stays busy: bank %d not made primary\n",
                   element_name(elem), static_cast<int>(bank));
        return -1;
    }
    sbmlog(LOG_INFO, nullptr, "%s: Must swap banks to activate backup bank %d\n", element_name(elem),
           static_cast<int>(bank));
    int rc = xfl_swap(elem, xfl);
    if (rc != 0 && rc != S3AN_BUSY)
        return rc;
    if (rc == 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: calling reload firmware\n", "xf_l_set_nvarea");
        rc = xfl_reload(elem, xfl);
    }
    if (rc != S3AN_BUSY)
        return rc;
    sbmlog(LOG_INFO, nullptr, "%s: bank %d: the loader goes on at the next polls\n", element_name(elem),
           static_cast<int>(bank));
    return xf_l_loader_cmd(elem, LOADER_CMD_RELOAD, nullptr, SET_OP_COMMIT);
}

}  // namespace

int xf_l_swap_banks(element *elem)
{
    xfl_loc *xfl = xfl_of(elem);
    SB_ASSERT_SRC(SRC, xfl);
    loader_wait_bound<xfl_loc> bound(xfl, clock_monotonic_ms() + S3AN_CALL_MS);
    return xfl_stays(xfl_swap(elem, xfl));
}

int xf_l_reload(element *elem)
{
    xfl_loc *xfl = xfl_of(elem);
    SB_ASSERT_SRC(SRC, xfl);
    loader_wait_bound<xfl_loc> bound(xfl, clock_monotonic_ms() + S3AN_CALL_MS);
    return xfl_stays(xfl_reload(elem, xfl));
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
    if (int r = loader_check(elem, LOADER_ACT_NVAREA, bank, nullptr))
        return r;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (con_open(elem, CON_ID_REGS) != 0)
        return -1;
    int rc = -1;
    xfl_loc *xfl = xfl_of(elem);
    if (!xfl) {
        sbmlog(LOG_ERR, nullptr, "%s: no xfl!\n", element_name(elem));
    } else if (static_cast<uint32_t>(bank) != xfl->primary) {
        rc = xfl_commit(elem, xfl, bank);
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
