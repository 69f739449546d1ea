// The s3an loader kind's element operations: the loader session of a module
// whose FPGA boots from its in-system flash, created at plug-in when the
// module's loader answers, the loader commands (download, swap, reload),
// the primary bank, the module reset and the SysNVArea rows.
#include "sbtd/firmware/firmware-s3an.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/slots/advanced/vx520_pe.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/seams.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr int32_t POUT_LOADER_ENABLE = 0;  // output register 0
constexpr uint32_t LOADER_DISABLED = 0;
constexpr int32_t RESET_SLOT = 5;          // resetSlot of tqsTorvSlotReset
constexpr int32_t UPGRADABLE_NOT_SUPPORTED = 1;
constexpr int32_t UPGRADABLE_SUPPORTED = 2;
constexpr int VERSION_TEXT = 16;

// Slots whose loader was busy at plug-in: the set-up is tried again at their
// later polls, until the loader answers or the slot is plugged out.
// Poller thread only.
std::vector<const element *> busy_at_plugin;

bool loader_pending(const element *e)
{
    return std::find(busy_at_plugin.begin(), busy_at_plugin.end(), e) != busy_at_plugin.end();
}

void set_loader_pending(const element *e, bool pending)
{
    busy_at_plugin.erase(std::remove(busy_at_plugin.begin(), busy_at_plugin.end(), e), busy_at_plugin.end());
    if (pending)
        busy_at_plugin.push_back(e);
}

const char *s3an_elem_name(const element *e)
{
    return e->loc.text;
}

bool s3an_loading(const s3an_loc *loc)
{
    return loc && loc->loader.step != S3AN_STEP_NONE;
}

// Reads the banks' rows, after the control page when the flash is owed it;
// a loader that stays busy holds the poller for about a second at most (the
// rows it could not read stay as they were until a later poll reads them).
void s3an_read_banks(s3an_loc *loc)
{
    s3an_loader &l = loc->loader;
    const int64_t before = l.wait_until_ms;
    if (before == 0)
        l.wait_until_ms = clock_monotonic_ms() + S3AN_CALL_MS;
    s3an_settle_control(&l);
    loc->rows_unread = 0;
    bool failed = false;
    for (int i = 0; i < s3an_num_images(&l); i++) {
        // A row read as erased while busy, or from a flash that could not
        // be read, would take a download.
        nv_bank_info row;
        const int rc = s3an_read_image_info(&l, i, &row);
        if (!l.busy && rc != S3AN_UNREADABLE)
            loc->bank[i] = row;
        else
            loc->rows_unread = 1;
        failed = failed || (!l.busy && rc == S3AN_UNREADABLE);
    }
    loader_rows_said(s3an_name(&l), failed, loc->rows_unread != 0, &loc->rows_failed);
    l.wait_until_ms = before;
}

int s3an_kind_plugin(void *record, const char *name, uint32_t devid)
{
    return s3an_loader_plugin(&static_cast<s3an_loc *>(record)->loader, name, devid);
}

void s3an_kind_plugout(void *record)
{
    s3an_loader_plugout(&static_cast<s3an_loc *>(record)->loader);
}

int s3an_kind_poll(void *record)
{
    return s3an_loader_poll(&static_cast<s3an_loc *>(record)->loader);
}

void s3an_kind_abort_download(void *record)
{
    s3an_abort_download(&static_cast<s3an_loc *>(record)->loader);
}

void s3an_kind_read_banks(void *record)
{
    s3an_read_banks(static_cast<s3an_loc *>(record));
}

bool s3an_kind_loading(const void *record)
{
    return s3an_loading(static_cast<const s3an_loc *>(record));
}

bool s3an_kind_owes(const void *record)
{
    const auto *loc = static_cast<const s3an_loc *>(record);
    return loc->loader.control_owed != 0 || loc->rows_unread;
}

int s3an_kind_active(const void *record)
{
    return s3an_get_active(&static_cast<const s3an_loc *>(record)->loader);
}

// The end of a failed start or step: the session reads aborted.
void s3an_abort(element *e)
{
    loader_kind_aborted(e, &s3an_kind);
}

// The first bank that may take a download (backup or erased), or -1.
int s3an_target_bank(element *e, s3an_loc *loc)
{
    if (loader_rows_refused(s3an_elem_name(e), loc->rows_failed))
        return -1;
    for (int i = 0; i < s3an_num_images(&loc->loader); i++)
        if (loc->bank[i].Status == NV_BANK_BACKUP || loc->bank[i].Status == NV_BANK_ERASED)
            return i + 1;
    sbmlog(LOG_ERR, nullptr, "%s: Unable to figure out which bank to download to!\n", s3an_elem_name(e));
    return -1;
}

int s3an_download(element *e, s3an_loc *loc, const SysFirmware *row)
{
    con_open(e, S3AN_CON_LOADER);
    int bank = s3an_target_bank(e, loc);
    LoaderReq *req = e->loader->req;
    req->status = LOADER_TRANSFERRING;
    req->total = req->remaining = 0;  // nothing done of this load yet
    req->row = *row;
    if (bank > 0)
        loc->bank[bank - 1].Status = NV_BANK_BUSY;
    int units = s3an_download_image(&loc->loader, row->Filename, row, bank);
    if (units <= 0) {
        s3an_abort(e);
        con_close();
        return -1;
    }
    req->total = req->remaining = static_cast<uint32_t>(units);
    con_close();
    return 0;
}

// The bank whose Version is the running FPGA's version, 0 when none.
int s3an_running_bank(element *e, const void *record)
{
    const auto *loc = static_cast<const s3an_loc *>(record);
    char text[VERSION_TEXT];
    loader_kind_version(e, text, sizeof text);
    for (int i = 0; i < S3AN_IMAGES; i++)
        if (strcasecmp(loc->bank[i].Version, text) == 0)
            return i + 1;
    return 0;
}

int s3an_kind_download(element *e, void *record, const SysFirmware *row)
{
    return s3an_download(e, static_cast<s3an_loc *>(record), row);
}

int s3an_kind_swap(element *, void *record)
{
    return s3an_swap(&static_cast<s3an_loc *>(record)->loader);
}

}  // namespace

void loader_rows_said(const char *name, bool failed, bool unread, int32_t *said)
{
    if (failed && !*said)
        sbmlog(LOG_ERR, nullptr, "%s: the flash cannot be read: the banks' rows are kept as they were\n", name);
    else if (!unread && *said)
        sbmlog(LOG_INFO, nullptr, "%s: the flash reads again: the banks' rows are read\n", name);
    *said = failed || (unread && *said);
}

bool loader_rows_refused(const char *name, int32_t failed)
{
    if (failed)
        sbmlog(LOG_ERR, nullptr, "%s: the banks' rows are not read: no download\n", name);
    return failed != 0;
}

const loader_kind_ops s3an_kind = {
    .record_size = sizeof(s3an_loc),
    .loader_enabled = 0x41,
    .plugin = s3an_kind_plugin,
    .plugout = s3an_kind_plugout,
    .poll = s3an_kind_poll,
    .abort_download = s3an_kind_abort_download,
    .read_banks = s3an_kind_read_banks,
    .loading = s3an_kind_loading,
    .owes = s3an_kind_owes,
    .active = s3an_kind_active,
    .running_bank = s3an_running_bank,
    .dup = loader_kind_record_dup<s3an_loc>,
    .download = s3an_kind_download,
    .swap = s3an_kind_swap,
    // No client stops this kind's download; the daemon ending does, the
    // way a failed step ends it.
    .stoppable = false,
};

int loader_kind_con(element *e, uint32_t value)
{
    SB_ASSERT_TEXT(e->pout && e->pout->nregs, "(me)->pout->nregs");
    setReg(e->pout, POUT_LOADER_ENABLE, value);
    generic_reg_flush(e);
    return 0;
}

void loader_kind_plugin(element *e, const loader_kind_ops *kind)
{
    const char *name = e->loc.text;
    void *record = calloc(1, kind->record_size);
    auto *session = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    auto *req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
    if (!record || !session || !req) {
        sbmlog(LOG_ERR, nullptr, "%s: firmware upgrade disabled.\n", name);
        free(record);
        free(session);
        free(req);
        return;
    }
    con_open(e, S3AN_CON_LOADER);
    const bool pending = loader_pending(e);
    const int rc = kind->plugin(record, name, e->main_devid);
    // A loader still busy is set up again at the slot's later polls; the
    // slot runs without upgrades meanwhile, said once.
    set_loader_pending(e, rc == S3AN_BUSY);
    if (rc != 0) {
        if (!pending)
            sbmlog(LOG_ERR, nullptr, "%s: firmware upgrade disabled.\n", name);
        free(record);
        free(session);
        free(req);
        con_close();
        return;
    }
    if (pending)
        sbmlog(LOG_INFO, nullptr, "%s: the loader answers again, firmware upgrade enabled.\n", name);
    kind->read_banks(record);
    req->status = LOADER_IDLE;
    // A load the module's plug-in cut short stopped: its row says so, with
    // the progress it reached, until a new load or an acknowledge.
    if (const LoaderReq *was = e->loader ? e->loader->req : nullptr; was && was->status == LOADER_TRANSFERRING) {
        *req = *was;
        req->status = LOADER_ABORTED;
        req->wait = 0;
        session->name = e->loader->name;
        e->loader->name = nullptr;
    }
    session->req = req;
    session->kind = record;
    session->kind_size = kind->record_size;
    // A session freed without a plug-out before (a slot plug-in that failed
    // after this) still gives back the loader state's buffers.
    session->kind_free = kind->plugout;
    session->kind_dup = kind->dup;
    freeLoader(e->loader);
    e->loader = session;
    con_close();
}

// The row keeps the progress the load reached: an aborted load never
// reads as a whole one.
void loader_kind_aborted(element *e, const loader_kind_ops *kind)
{
    LoaderReq *req = e->loader->req;
    req->status = LOADER_ABORTED;
    if (void *record = loader_kind_of(e, kind->plugout)) {
        kind->abort_download(record);
        kind->read_banks(record);
    }
}

void loader_kind_plugout(element *e, const loader_kind_ops *kind)
{
    set_loader_pending(e, false);
    // Only its own kind's record: a module plugged in afresh as another
    // board (one that left its loader) may still hold the other kind's.
    if (void *record = loader_kind_of(e, kind->plugout))
        kind->plugout(record);
}

int loader_kind_slot_plugin(element *e, const loader_kind_ops *kind)
{
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    e->flags |= ELEM_KEEPS_CONFIG;
    loader_kind_plugin(e, kind);
    return default_asbt_slot_plugin(e);
}

int loader_kind_cmd(element *e, int cmd, SysFirmware *row, int set_op, const loader_kind_ops *kind)
{
    if (!is_manageable(e) || cmd < 0 || cmd > LOADER_CMD_NUM)
        return CSL_REFUSED;
    // None on the read-only copy: a download running is seen at the commit.
    void *record = loader_kind_of(e, kind->plugout);
    const bool loading = record && kind->loading(record);
    switch (cmd) {
    case LOADER_CMD_DNLOAD:
        if (loading) {
            sbmlog(LOG_ERR, nullptr, "%s: already loading!\n", e->loc.text);
            return -1;
        }
        if (set_op != SET_OP_COMMIT)
            return 0;
        return record && row ? kind->download(e, record, row) : -1;
    case LOADER_CMD_SWAP_PRIMARY: {
        // A download writes the bank the swap would make primary.
        if (loader_kind_transferring(e))
            return loader_kind_refuse(e, "Slot is loading, ignored swap-primary command.\n");
        if (set_op != SET_OP_COMMIT)
            return 0;
        if (!record)
            return -1;
        con_open(e, S3AN_CON_LOADER);
        const int rc = kind->swap(e, record);
        kind->read_banks(record);
        con_close();
        return rc == 0 ? 0 : -1;
    }
    case LOADER_CMD_RELOAD: {
        if (loading) {
            sbmlog(LOG_ERR, nullptr, "%s: loading, ignored reload command.\n", e->loc.text);
            return -1;
        }
        if (set_op != SET_OP_COMMIT)
            return 0;
        con_open(e, S3AN_CON_LOADER);
        sbmlog(LOG_INFO, nullptr, "%s: reloading FPGA!\n", e->loc.text);
        const int rc = s3an_reboot(e->main_devid);
        con_close();
        return rc;
    }
    case LOADER_CMD_STOP:
        // Nothing to stop is no stop carried out.
        if (!loader_kind_transferring(e) || (!kind->stoppable && set_op != SET_OP_COMMIT))
            return CSL_REFUSED;
        if (set_op != SET_OP_COMMIT)
            return 0;
        if (!record)
            return -1;
        con_open(e, S3AN_CON_LOADER);
        loader_kind_aborted(e, kind);
        con_close();
        return 0;
    default:
        return 0;
    }
}

void loader_kind_poll(element *e, const loader_kind_ops *kind)
{
    if (!e->loader && loader_pending(e)) {
        loader_kind_plugin(e, kind);
        return;
    }
    void *record = loader_kind_of(e, kind->plugout);
    if (!record)
        return;
    if (!kind->loading(record)) {
        if (kind->owes(record)) {
            con_open(e, S3AN_CON_LOADER);
            if (kind->poll(record) == 0)
                kind->read_banks(record);
            con_close();
        }
        return;
    }
    con_open(e, S3AN_CON_LOADER);
    LoaderReq *req = e->loader->req;
    int r = kind->poll(record);
    if (r == 0) {
        req->remaining = 0;
        req->status = LOADER_COMPLETED;
        kind->read_banks(record);
    } else if (r > 0) {
        req->remaining -= std::min(req->remaining, static_cast<uint32_t>(r));
    } else if (r != S3AN_BUSY) {
        loader_kind_aborted(e, kind);
    }
    con_close();
}

bool loader_kind_transferring(const element *e)
{
    return e->loader && e->loader->req && e->loader->req->status == LOADER_TRANSFERRING;
}

int loader_kind_refuse(element *e, const char *text)
{
    if (!in_poller())
        sbprintf(&e->msg, "%s", text);
    return CSL_REFUSED;
}

void loader_kind_version(element *e, char *text, size_t size)
{
    uint32_t version = 0;
    if (bitGet(e, FPGA_VERSION, 0, &version, GET_OP_OPER) != 0)
        version = 0;
    snprintf(text, size, "%x", static_cast<unsigned>(version));
}

s3an_loc *s3an_loc_of(const element *e)
{
    return static_cast<s3an_loc *>(loader_kind_of(e, s3an_kind.plugout));
}

// ---- connection, plug-in, poll, primary bank ---------------------------------------------------

int loader_kind_con_open(element *e, uint32_t code, const loader_kind_ops *kind)
{
    if (code == S3AN_CON_LOADER)
        return loader_kind_con(e, kind->loader_enabled);
    return vx520_default_pe_slot_con_open(e, code);
}

int loader_kind_con_close(element *e, uint32_t code, const loader_kind_ops *)
{
    if (code == S3AN_CON_LOADER)
        return loader_kind_con(e, LOADER_DISABLED);
    return vx520_default_pe_slot_con_close(e, code);
}

int loader_kind_slot_plugout(element *e, const loader_kind_ops *kind)
{
    loader_kind_plugout(e, kind);
    return default_slot_plugout(e);
}

int loader_kind_slot_poll(element *e, const loader_kind_ops *kind)
{
    loader_kind_poll(e, kind);
    return default_slot_poll(e);
}

int loader_kind_get_nvarea(element *e, int32_t *out, int get_op, const loader_kind_ops *kind)
{
    const void *record = loader_kind_data(e->loader, kind->dup);
    // Without a loader there is no bank, and never a default or a jumper.
    if (!record)
        return get_op == GET_OP_DEFAULT ? CSL_NO_DEFAULT : get_op == GET_OP_JUMPER ? CSL_NO_VALUE : -1;
    switch (get_op) {
    case GET_OP_ADMIN:
        *out = kind->active(record);
        return 0;
    case GET_OP_OPER:
        *out = kind->running_bank(e, record);
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        *out = -1;
        return 0;
    }
}

// ---- banks -------------------------------------------------------------------------------------

int s3an_get_nvarea_banks(element *e, int32_t *out, int)
{
    *out = e->loader ? S3AN_IMAGES : 0;
    return 0;
}

int s3an_set_nvarea(element *e, int32_t bank, int set_op)
{
    if (!is_manageable(e) || bank < 1 || bank > S3AN_IMAGES)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // The module reboots at the commit: never into the slot being
    // written, nor in the middle of a download.
    if (loader_kind_transferring(e))
        return loader_kind_refuse(e, "Slot is loading, ignored NV area command.\n");
    if (int r = loader_check(e, LOADER_ACT_NVAREA, bank, nullptr))
        return r;
    if (set_op != SET_OP_COMMIT)
        return 0;
    s3an_loc *loc = s3an_loc_of(e);
    if (!loc)
        return -1;
    con_open(e, S3AN_CON_LOADER);
    if (s3an_set_active(&loc->loader, bank) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: Unable to set active firmware\n", s3an_elem_name(e));
        con_close();
        return -1;
    }
    // The rows follow the bank the module now boots: the next download
    // never goes into it.
    s3an_read_banks(loc);
    con_close();
    s3an_reboot(e->main_devid);
    return 0;
}

int s3an_get_nv_area_info(element *e, nv_bank_info *rows, int count)
{
    s3an_loc *loc = s3an_loc_of(e);
    if (!loc || !rows || count < S3AN_IMAGES)
        return 0;
    memcpy(rows, loc->bank, sizeof loc->bank);
    return S3AN_IMAGES;
}

// ---- slot -----------------------------------------------------------------------------------------

int s3an_slot_set_reset(element *e, int32_t value, int set_op)
{
    if (!is_manageable(e) || value != RESET_SLOT)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (loader_kind_transferring(e))
        return loader_kind_refuse(e, "Slot is loading, ignored reset command.\n");
    if (set_op != SET_OP_COMMIT)
        return 0;
    return s3an_reboot(e->main_devid);
}

int s3an_slot_get_upgradable(element *e, int32_t *out, int)
{
    *out = is_manageable(e) && e->loader ? UPGRADABLE_SUPPORTED : UPGRADABLE_NOT_SUPPORTED;
    return 0;
}
