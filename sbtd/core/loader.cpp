// Releasing an element's loader, and what every loader kind's actions are
// asked before they are done.
#include "sbtd/firmware/loader.h"

#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "sbtd/csl/codes.h"

#include <syslog.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>

void freeLoaderKind(Loader *loader)
{
    if (loader->kind && loader->kind_free)
        loader->kind_free(loader->kind);
    free(loader->kind);
    loader->kind = nullptr;
    loader->kind_size = 0;
    loader->kind_free = nullptr;
    loader->kind_dup = nullptr;
    free(loader->kind_view);
    loader->kind_view = nullptr;
}

void freeLoader(Loader *loader)
{
    if (!loader)
        return;
    free(loader->name);
    free(loader->req);
    freeLoaderKind(loader);
    free(loader);
}

void *loader_kind_of(const element *e, void (*kind_free)(void *))
{
    const Loader *loader = e ? e->loader : nullptr;
    return loader && loader->kind && loader->kind_free == kind_free ? loader->kind : nullptr;
}

void *loader_kind_made(element *e, uint32_t size, void (*kind_free)(void *), void (*init)(void *))
{
    if (void *kind = loader_kind_of(e, kind_free))
        return kind;
    Loader *loader = e ? e->loader : nullptr;
    if (!loader)
        return nullptr;
    freeLoaderKind(loader);
    void *kind = calloc(1, size);
    if (!kind)
        return nullptr;
    loader->kind = kind;
    loader->kind_size = size;
    loader->kind_free = kind_free;
    if (init)
        init(kind);
    return kind;
}

const void *loader_kind_data(const Loader *loader, void *(*kind_dup)(const void *))
{
    if (!loader || loader->kind_dup != kind_dup)
        return nullptr;
    return loader->kind ? loader->kind : loader->kind_view;
}

bool loader_holds_module(const element *e)
{
    while (e && e->type == ELEMENT_PORT)
        e = e->parent;
    if (!e || e->type != ELEMENT_SLOT)
        return false;
    // A module found answering as its loader has no main FPGA to take it.
    if (e->_idc == IDC_LOADER)
        return true;
    if (!e->loader)
        return false;
    const Loader *l = e->loader;
    return l->stops_module && l->req && l->req->status == LOADER_TRANSFERRING;
}

bool loader_busy(const Loader *loader)
{
    return loader && ((loader->req && loader->req->status == LOADER_TRANSFERRING) || loader->state != 0 ||
                      loader->cmd != LOADER_CMD_NONE);
}

namespace {

constexpr int BANKS_SEEN = static_cast<int>(std::size(Loader{}.bank_status));

// The banks' Status the element's kind shows now: their count.
int loader_read_banks(element *e, uint32_t *status)
{
    const ElementOps *ops = e->ops;
    int32_t banks = 0;
    if (!ops || !ops->getNVAreaBanks || !ops->get_nv_area_info || ops->getNVAreaBanks(e, &banks, GET_OP_OPER) != 0 ||
        banks < 1 || banks > BANKS_SEEN)
        return 0;
    nv_bank_info rows[BANKS_SEEN] = {};
    const int got = ops->get_nv_area_info(e, rows, banks);
    if (got != banks)
        return 0;
    for (int i = 0; i < got; i++)
        status[i] = rows[i].Status;
    return got;
}

// The banks a check judges by: on the poller what the kind shows now, on
// the read-only copy what it showed when the copy was made.
int loader_banks(element *e, uint32_t *status)
{
    if (in_poller())
        if (int n = loader_read_banks(e, status))
            return n;
    const Loader *l = e->loader;
    const int n = static_cast<int>(std::min<uint32_t>(l->banks_seen, BANKS_SEEN));
    std::copy(l->bank_status, l->bank_status + n, status);
    return n;
}

const char *loader_act_name(int act)
{
    switch (act) {
    case LOADER_CMD_DNLOAD:
        return "load";
    case LOADER_CMD_SWAP_PRIMARY:
        return "swap-primary";
    case LOADER_CMD_RELOAD:
        return "reload";
    case LOADER_CMD_STOP:
        return "stop";
    case LOADER_ACT_NVAREA:
        return "NV area change";
    default:
        return "loader command";
    }
}

const char *bank_word(uint32_t status)
{
    switch (status) {
    case NV_BANK_ERASED:
        return "erased";
    case NV_BANK_BUSY:
        return "being written";
    default:
        return "invalid";
    }
}

bool bank_valid(uint32_t status)
{
    return status == NV_BANK_PRIMARY || status == NV_BANK_BACKUP;
}

// The refusal `rc` with its reason: for the caller's buffer, the element's
// (a caller off the poller reads it), or the log (a job on the poller).
int loader_refuse(element *e, sbuf *msg, int rc, const char *format, ...) __attribute__((format(printf, 4, 5)));
int loader_refuse(element *e, sbuf *msg, int rc, const char *format, ...)
{
    char text[LOADER_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (msg)
        sbprintf(msg, "%s", text);
    else if (!in_poller())
        sbprintf(&e->msg, "%s", text);
    else
        sbmlog(LOG_WARNING, nullptr, "%s", text);
    return rc;
}

}  // namespace

int loader_check(element *e, int act, int32_t bank, sbuf *msg)
{
    const Loader *l = e ? e->loader : nullptr;
    // Without a loader nothing is known of the banks: the kind's setter
    // answers alone.
    if (!l && act == LOADER_ACT_NVAREA)
        return 0;
    if (!l)
        return e ? loader_refuse(e, msg, CSL_REFUSED, "%s does not support loader\n", e->loc.text) : CSL_REFUSED;
    const char *what = loader_act_name(act);
    if (act == LOADER_CMD_STOP) {
        if (loader_busy(l))
            return 0;
        return loader_refuse(e, msg, -1, "%s: no load that can be stopped", e->loc.text);
    }
    // The same answer for a second load as the kind gives at its commit.
    if (loader_busy(l)) {
        const bool loading = l->req && l->req->status == LOADER_TRANSFERRING;
        return loader_refuse(e, msg, act == LOADER_CMD_DNLOAD ? -1 : CSL_REFUSED_NOW,
                             "%s: %s, %s refused until it has ended\n", e->loc.text,
                             loading ? "a load is running" : "a loader command is under way", what);
    }
    if (act != LOADER_CMD_SWAP_PRIMARY && act != LOADER_ACT_NVAREA)
        return 0;
    uint32_t status[BANKS_SEEN] = {};
    const int banks = loader_banks(e, status);
    int32_t target = bank;
    if (act == LOADER_CMD_SWAP_PRIMARY) {
        // A swap trades banks 1 and 2; a kind with one bank answers it itself.
        if (banks < 2)
            return 0;
        if (status[0] != NV_BANK_PRIMARY && status[1] != NV_BANK_PRIMARY)
            return loader_refuse(e, msg, CSL_REFUSED_NOW, "%s: no bank reads primary, %s refused\n", e->loc.text,
                                 what);
        target = status[0] == NV_BANK_PRIMARY ? 2 : 1;
    }
    // A bank the kind does not show is its own refusal.
    if (target < 1 || target > banks || bank_valid(status[target - 1]))
        return 0;
    return loader_refuse(e, msg, CSL_REFUSED_NOW, "%s: bank %d is %s, %s refused\n", e->loc.text,
                         static_cast<int>(target), bank_word(status[target - 1]), what);
}

void loader_note_banks(element *live, Loader *copy)
{
    if (!copy)
        return;
    copy->banks_seen = static_cast<uint32_t>(loader_read_banks(live, copy->bank_status));
}
