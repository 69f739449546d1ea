// The serial-configuration-flash loader kind's element operations.  What
// they share with the in-system-flash kind comes from firmware-s3an.cpp,
// given this kind's record: here is what differs, the three image rows, the
// primary bank checks, the download target, and a stop that is supported.
#include "sbtd/firmware/firmware-altera.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libtagtree/tagtree.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/seams.h"

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr int32_t MAX_PRIMARY_BANK = 2;  // images 1 and 2 take downloads and may be primary
constexpr int VERSION_TEXT = 16;

const char *altera_elem_name(const element *e)
{
    return e->loc.text;
}

bool altera_loading(const altera_loc *loc)
{
    return loc && loc->loader.step != S3AN_STEP_NONE;
}

// Reads the images' rows; a loader that stays busy holds the poller for
// about a second at most, and a row it could not read stays as it was
// (never erased: a download would take it for free) until a later poll
// reads it.
void altera_read_banks(altera_loc *loc)
{
    altera_loader &l = loc->loader;
    loader_wait_bound<altera_loader> bound(&l, clock_monotonic_ms() + S3AN_CALL_MS);
    loc->rows_unread = 0;
    bool failed = false;
    for (int b = 0; b < ALTERA_BANKS; b++) {
        nv_bank_info row;
        init_row(TABLE_SYS_NVAREA, &row, 0);
        row.Bank = static_cast<uint32_t>(b + 1);
        const int rc = altera_read_image_info(&l, b + 1, &row, nullptr);
        if (!l.busy && rc != S3AN_UNREADABLE)
            loc->bank[b] = row;
        else
            loc->rows_unread = 1;
        failed = failed || (!l.busy && rc == S3AN_UNREADABLE);
    }
    loader_rows_said(altera_name(&l), failed, loc->rows_unread != 0, &loc->rows_failed);
}

// A change of the control page (a swap, an NV area commit) waits for a busy
// loader about a second at most; one that fails leaves the cached pages and
// the active image as they were, so that nothing shows what the flash did
// not take.  Where the change had reached the flash, the pages as they
// were are owed to it: the next poll writes them back.
template <class Change>
int altera_change(altera_loader *l, Change change)
{
    altera_flash_info &fi = l->flash_info;
    std::vector<uint8_t> saved;
    if (fi.cache)
        saved.assign(fi.cache, fi.cache + 2 * fi.page_size);
    const int32_t active = l->active;
    const uint32_t flushes = l->fat_flushes;
    loader_wait_bound<altera_loader> bound(l, clock_monotonic_ms() + S3AN_CALL_MS);
    const int rc = change(l);
    if (rc != 0 && fi.cache && !saved.empty()) {
        if (l->fat_flushes != flushes && memcmp(fi.cache, saved.data(), saved.size()) != 0)
            l->fat_owed = 1;
        memcpy(fi.cache, saved.data(), saved.size());
        l->active = active;
    }
    return rc;
}

int altera_kind_plugin(void *record, const char *name, uint32_t devid)
{
    return altera_loader_plugin(&static_cast<altera_loc *>(record)->loader, name, devid);
}

void altera_kind_plugout(void *record)
{
    altera_loader_plugout(&static_cast<altera_loc *>(record)->loader);
}

int altera_kind_poll(void *record)
{
    return altera_loader_poll(&static_cast<altera_loc *>(record)->loader);
}

void altera_kind_abort_download(void *record)
{
    altera_abort_download(&static_cast<altera_loc *>(record)->loader);
}

void altera_kind_read_banks(void *record)
{
    altera_read_banks(static_cast<altera_loc *>(record));
}

bool altera_kind_loading(const void *record)
{
    return altera_loading(static_cast<const altera_loc *>(record));
}

bool altera_kind_owes(const void *record)
{
    const auto *loc = static_cast<const altera_loc *>(record);
    return loc->loader.fat_owed != 0 || loc->rows_unread;
}

int altera_kind_active(const void *record)
{
    return static_cast<const altera_loc *>(record)->loader.active;
}

int altera_download(element *e, altera_loc *loc, const SysFirmware *row)
{
    const char *name = altera_elem_name(e);
    if (loader_rows_refused(name, loc->rows_failed))
        return -1;
    int image = -1;
    for (int b = 0; b < ALTERA_BANKS && image < 0; b++)
        if (loc->bank[b].Status == NV_BANK_BACKUP || loc->bank[b].Status == NV_BANK_ERASED)
            image = b + 1;
    if (image < 0)
        sbmlog(LOG_ERR, nullptr, "%s: Unable to figure out which bank to download to!\n", name);
    if (image < 1 || image > MAX_PRIMARY_BANK) {
        sbmlog(LOG_ERR, nullptr, "%s: invalid destination bank %d", name, image);
        return -1;
    }
    con_open(e, S3AN_CON_LOADER);
    LoaderReq *req = e->loader->req;
    req->status = LOADER_TRANSFERRING;
    req->total = req->remaining = 0;  // nothing done of this load yet
    req->row = *row;
    loc->bank[image - 1].Status = NV_BANK_BUSY;
    int units = altera_download_image(&loc->loader, row->Filename, row, image);
    if (units <= 0) {
        loader_kind_aborted(e, &altera_kind);
        con_close();
        return -1;
    }
    req->total = req->remaining = static_cast<uint32_t>(units);
    con_close();
    return 0;
}

// The first primary or backup bank whose Version is the running FPGA's,
// 0 when none.
int altera_running_bank(element *e, const void *record)
{
    const auto *loc = static_cast<const altera_loc *>(record);
    char text[VERSION_TEXT];
    loader_kind_version(e, text, sizeof text);
    for (int b = 0; b < ALTERA_BANKS; b++) {
        const nv_bank_info &row = loc->bank[b];
        if ((row.Status == NV_BANK_PRIMARY || row.Status == NV_BANK_BACKUP) && strcasecmp(row.Version, text) == 0)
            return static_cast<int>(row.Bank);
    }
    return 0;
}

int altera_kind_download(element *e, void *record, const SysFirmware *row)
{
    return altera_download(e, static_cast<altera_loc *>(record), row);
}

int altera_kind_swap(element *e, void *record)
{
    sbmlog(LOG_INFO, nullptr, "%s: swapping primary!", altera_elem_name(e));
    return altera_change(&static_cast<altera_loc *>(record)->loader, altera_swap);
}

}  // namespace

const loader_kind_ops altera_kind = {
    .record_size = sizeof(altera_loc),
    .loader_enabled = 1,
    .plugin = altera_kind_plugin,
    .plugout = altera_kind_plugout,
    .poll = altera_kind_poll,
    .abort_download = altera_kind_abort_download,
    .read_banks = altera_kind_read_banks,
    .loading = altera_kind_loading,
    .owes = altera_kind_owes,
    .active = altera_kind_active,
    .running_bank = altera_running_bank,
    .dup = loader_kind_record_dup<altera_loc>,
    .download = altera_kind_download,
    .swap = altera_kind_swap,
    .stoppable = true,
};

altera_loc *altera_loc_of(const element *e)
{
    return static_cast<altera_loc *>(loader_kind_of(e, altera_kind.plugout));
}

// ---- banks -------------------------------------------------------------------------------------

int altera_set_nvarea(element *e, int32_t bank, int set_op)
{
    const char *fn = "altera_set_nvarea";
    if (!is_manageable(e))
        return CSL_REFUSED;
    // No bank is no setting: the store's fallback default (0) is never
    // restored or listed for a module that boots from bank 1 or 2.
    if (set_op == SET_OP_SUPPORTED)
        return bank >= 1 && bank <= MAX_PRIMARY_BANK ? 0 : CSL_REFUSED;
    if (bank < 1 || bank > MAX_PRIMARY_BANK) {
        sbmlog(LOG_ERR, nullptr, "%s: set_op=%d val=%d invalid (max %d)", fn, set_op, static_cast<int>(bank),
               MAX_PRIMARY_BANK);
        return loader_kind_refuse(e, "Only banks 1 and 2 become primary.\n");
    }
    // The module reboots at the commit: never in the middle of a download.
    if (loader_kind_transferring(e))
        return loader_kind_refuse(e, "Slot is loading, ignored NV area command.\n");
    if (int r = loader_check(e, LOADER_ACT_NVAREA, bank, nullptr))
        return r;
    if (set_op != SET_OP_COMMIT)
        return 0;
    altera_loc *loc = altera_loc_of(e);
    if (!loc) {
        sbmlog(LOG_ERR, nullptr, "%s: set_op=%d val=%d no loader struct", fn, set_op, static_cast<int>(bank));
        return -1;
    }
    con_open(e, S3AN_CON_LOADER);
    if (altera_change(&loc->loader, [bank](altera_loader *l) { return altera_set_active(l, bank); }) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: Unable to set active firmware\n", altera_elem_name(e));
        con_close();
        return -1;
    }
    // The rows follow the image the module now boots: the next download
    // never goes into it.
    altera_read_banks(loc);
    con_close();
    return altera_reboot(e->main_devid);
}

// Image 3 takes no download and is never primary, yet its row is shown:
// the table publishes as many rows as there are banks.
int altera_get_nvarea_banks(element *e, int32_t *out, int)
{
    *out = e->loader ? ALTERA_BANKS : 0;
    return 0;
}

int altera_get_nv_area_info(element *e, nv_bank_info *rows, int count)
{
    altera_loc *loc = altera_loc_of(e);
    if (!loc) {
        sbmlog(LOG_ERR, nullptr, "%s: no loader struct", "altera_get_nv_area_info");
        return 0;
    }
    int n = std::min(count, std::min(altera_num_images(&loc->loader) - 1, ALTERA_BANKS));
    if (!rows || n < 1)
        return 0;
    memcpy(rows, loc->bank, static_cast<size_t>(n) * sizeof *rows);
    return n;
}
