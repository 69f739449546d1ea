// The loader state machine: carries one loader command (download, swap
// primary, reload, stop) of an element through its phases, one action per
// poll pass, calling the loader's step functions and keeping the request's
// status.  It does no hardware work of its own.
#include "sbtd/firmware/loader.h"
#include "sbtd/core/default_ops.h"

#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/csl/codes.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr const char *SRC = "loader-machine";
constexpr int STEP_NO_MEMORY = -97;

enum : uint32_t {
    INACTIVE = 0,
    DNLOAD_START = 1,
    DNLOAD_WAIT = 2,
    DNLOAD_DONE = 3,
    DNLOAD_STOP = 4,
    SWAP_PRIMARY = 5,
    SWAP_PRIMARY_DONE = 6,
    SWAP_PRIMARY_STOP = 7,
    RELOAD_START = 8,
    RELOAD_WAIT = 9,
    RELOAD_DONE = 10,
    RELOAD_STOP = 11,
    INAPPLICABLE = 12,
    LOADER_STATE_NUM = 13,
};

constexpr uint32_t NO_ACTION = 13;
constexpr uint32_t X = NO_ACTION;

// Action by state and command (none, download, swap, reload, stop); the
// command-none column is never consulted.  A stop pending in
// SWAP_PRIMARY_STOP or RELOAD_STOP ends the command, so that a stop
// committed during a swap or a reload cannot leave the machine there.
constexpr uint32_t LoaderSm_Table[LOADER_STATE_NUM][LOADER_CMD_NUM] = {
    {X, 1, 5, 8, 0},   // INACTIVE
    {X, 2, X, X, 4},   // DNLOAD_START
    {X, 3, X, X, 4},   // DNLOAD_WAIT
    {X, 0, X, X, 4},   // DNLOAD_DONE
    {X, 0, X, X, 0},   // DNLOAD_STOP
    {X, X, 6, X, 7},   // SWAP_PRIMARY
    {X, X, 0, X, 7},   // SWAP_PRIMARY_DONE
    {X, X, 0, X, 0},   // SWAP_PRIMARY_STOP
    {X, X, X, 9, 11},  // RELOAD_START
    {X, X, X, 10, 11}, // RELOAD_WAIT
    {X, X, X, 0, 11},  // RELOAD_DONE
    {X, X, X, 0, 0},   // RELOAD_STOP
    {X, 4, 7, 11, X},  // INAPPLICABLE
};

// Actions answer 0 when done, 1 when failed.
int xfl_dnload_failed(element *e, Loader *loader, int rc)
{
    if (rc == STEP_NO_MEMORY)
        sbmlog(LOG_ERR, nullptr, "%s: 'Download Firmware' failed - Not enough memory\n", element_name(e));
    else
        sbmlog(LOG_ERR, nullptr, "%s: 'Download Firmware' failed\n", element_name(e));
    loader->state = INAPPLICABLE;
    return 1;
}

int xfl_act_inactive(element *e)
{
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - INACTIVE\n");
    e->loader->state = INACTIVE;
    e->loader->cmd = LOADER_CMD_NONE;
    return 0;
}

int xfl_act_dnload_start(element *e)
{
    Loader *loader = e->loader;
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - DNLOAD_START\n");
    if (!loader->req) {
        sbmlog(LOG_ERR, nullptr, "%s: No loader request?\n", element_name(e));
        loader->state = INAPPLICABLE;
        return 1;
    }
    loader->req->status = LOADER_TRANSFERRING;
    int rc = loader->dnload(e);
    if (rc != 0)
        return xfl_dnload_failed(e, loader, rc);
    loader->state = DNLOAD_START;
    return 0;
}

int xfl_act_dnload_wait(element *e)
{
    Loader *loader = e->loader;
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - DNLOAD_WAIT\n");
    if (loader->req && loader->req->wait) {
        int rc = loader->dnload(e);
        if (rc != 0)
            return xfl_dnload_failed(e, loader, rc);
        if (loader->req->wait)
            return 0;
    }
    loader->state = DNLOAD_WAIT;
    return 0;
}

int xfl_act_dnload_done(element *e)
{
    Loader *loader = e->loader;
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - DNLOAD_DONE");
    if (loader->req)
        loader->req->status = LOADER_COMPLETED;
    loader->state = DNLOAD_DONE;
    sbmlog(LOG_INFO, nullptr, "%s: 'Download Firmware' was successful\n", element_name(e));
    return 0;
}

int xfl_act_dnload_stop(element *e)
{
    Loader *loader = e->loader;
    if (loader->req)
        loader->req->status = LOADER_ABORTED;
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - DNLOAD_STOP");
    loader->state = DNLOAD_STOP;
    // With the stop pending the step abandons the download.
    (void)loader->dnload(e);
    return 0;
}

int xfl_act_swap_primary(element *e)
{
    Loader *loader = e->loader;
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - SWAP_PRIMARY\n");
    const int rc = loader->swap(e);
    // The kind goes on at the next poll: the action runs again then.
    if (rc > 0)
        return 0;
    if (rc != 0) {
        sbmlog(LOG_ERR, nullptr, "'Swap primary Firmware at location: %s' failed\n", element_name(e));
        loader->state = SWAP_PRIMARY_STOP;
        return 1;
    }
    loader->state = SWAP_PRIMARY;
    return 0;
}

int xfl_act_swap_primary_done(element *e)
{
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - SWAP_PRIMARY_DONE\n");
    sbmlog(LOG_INFO, nullptr, "'Swap primary Firmware at location: %s' successful\n", element_name(e));
    e->loader->state = SWAP_PRIMARY_DONE;
    return 0;
}

int xfl_act_swap_primary_stop(element *e)
{
    Loader *loader = e->loader;
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - SWAP_PRIMARY_STOP st=%d cmd=%d\n", static_cast<int>(loader->state),
           static_cast<int>(loader->cmd));
    loader->state = SWAP_PRIMARY_STOP;
    return 0;
}

int xfl_act_reload_start(element *e)
{
    Loader *loader = e->loader;
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - RELOAD_START\n");
    const int rc = loader->reload(e);
    if (rc > 0)
        return 0;
    if (rc != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: 'Reload Firmware' failed\n", element_name(e));
        loader->state = INAPPLICABLE;
        return 1;
    }
    loader->state = RELOAD_START;
    return 0;
}

int xfl_act_reload_wait(element *e)
{
    e->loader->state = RELOAD_WAIT;
    return 0;
}

int xfl_act_reload_done(element *e)
{
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - RELOAD_DONE");
    e->loader->state = RELOAD_DONE;
    sbmlog(LOG_INFO, nullptr, "%s: 'Reload Firmware' was successful\n", element_name(e));
    return 0;
}

int xfl_act_reload_stop(element *e)
{
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - RELOAD_STOP");
    e->loader->state = RELOAD_STOP;
    return 0;
}

int xfl_act_inapplicable(element *e)
{
    Loader *loader = e->loader;
    sbmlog(LOG_DEBUG, nullptr, "LOADER STATE - INAPPLICABLE: st=%d cmd=%d\n", static_cast<int>(loader->state),
           static_cast<int>(loader->cmd));
    loader->state = INACTIVE;
    return 0;
}

constexpr int (*LoaderSm_Actions[])(element *) = {
    xfl_act_inactive,       xfl_act_dnload_start,      xfl_act_dnload_wait,       xfl_act_dnload_done,
    xfl_act_dnload_stop,    xfl_act_swap_primary,      xfl_act_swap_primary_done, xfl_act_swap_primary_stop,
    xfl_act_reload_start,   xfl_act_reload_wait,       xfl_act_reload_done,       xfl_act_reload_stop,
    xfl_act_inapplicable,
};
static_assert(std::size(LoaderSm_Actions) == NO_ACTION);

// States from which a pending command finishes by its own cells; a stop
// then must not replace it.
bool xfl_finishing(uint32_t state)
{
    return state == SWAP_PRIMARY_STOP || state == RELOAD_STOP || state == INAPPLICABLE;
}

}  // namespace

int xfl_loader_poll(element *elem)
{
    SB_ASSERT_SRC(SRC, elem);
    SB_ASSERT_SRC(SRC, elem->loader);
    Loader *loader = elem->loader;
    uint32_t cmd = loader->cmd;
    if (cmd == LOADER_CMD_NONE)
        return 0;
    SB_BUG_SRC(SRC, loader->cmd >= LOADER_CMD_NUM);
    SB_BUG_SRC(SRC, loader->state >= LOADER_STATE_NUM);
    uint32_t action = LoaderSm_Table[loader->state][cmd];
    if (action == NO_ACTION) {
        sbmlog(LOG_ERR, nullptr, "state machine error st=%d cmd=%d act=%d\n", static_cast<int>(loader->state),
               static_cast<int>(cmd), static_cast<int>(action));
        return -1;
    }
    SB_ASSERT_TEXT(action < std::size(LoaderSm_Actions), "action >= ARRAY_SIZE(LoaderSm_Actions)");
    return LoaderSm_Actions[action](elem) != 0 ? -1 : 0;
}

int xf_l_loader_cmd(element *elem, int cmd, SysFirmware *row, int set_op)
{
    SB_ASSERT_SRC(SRC, elem->loader);
    Loader *loader = elem->loader;
    // The machine's table has no column beyond stop: refuse what it cannot run.
    if (cmd < LOADER_CMD_NONE || cmd >= LOADER_CMD_NUM)
        return -1;
    if (set_op != SET_OP_COMMIT) {
        if (cmd == LOADER_CMD_STOP)
            return loader->req && loader->req->status == LOADER_TRANSFERRING ? 0 : -1;
        // A busy machine refuses the swap at its commit: the caller hears it now.
        if (cmd == LOADER_CMD_SWAP_PRIMARY && set_op == SET_OP_CHECK && loader->state != INACTIVE)
            return -1;
        return 0;
    }

    sbmlog(LOG_DEBUG, nullptr, "LOC:%s - loader_cmd: cmd=%d\n", elem->loc.text, static_cast<int>(loader->cmd));
    if (loader->state == INACTIVE) {
        // A stop that overtakes a download the poller has not begun: the
        // machine's stop cell only idles, and the row would read
        // transferring for ever.
        if (cmd == LOADER_CMD_STOP && loader->cmd == LOADER_CMD_DNLOAD && loader->req &&
            loader->req->status == LOADER_TRANSFERRING)
            loader->req->status = LOADER_ABORTED;
        if (cmd == LOADER_CMD_DNLOAD) {
            SB_ASSERT_SRC(SRC, row);
            if (!loader->req)
                loader->req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
            else
                memset(loader->req, 0, sizeof *loader->req);
            if (!loader->req) {
                sbmlog(LOG_ERR, nullptr, "%s: 'Download Firmware' failed - Not enough memory\n",
                       element_name(elem));
                return -1;
            }
            loader->req->row = *row;
            loader->req->status = LOADER_TRANSFERRING;
            loader->req->wait = 0;
        }
        loader->cmd = static_cast<uint32_t>(cmd);
        sbmlog(LOG_DEBUG, nullptr, "loader_cmd: cmd=%d\n", cmd);
        return 0;
    }
    if (cmd != LOADER_CMD_STOP) {
        sbmlog(LOG_INFO, nullptr, "%s: Loader busy. Please try again later.\n", element_name(elem));
        return -1;
    }
    if (xfl_finishing(loader->state) && loader->cmd != LOADER_CMD_NONE && loader->cmd != LOADER_CMD_STOP) {
        sbmlog(LOG_DEBUG, nullptr, "LOC:%s - loader_cmd: stop left to the pending cmd=%d\n", elem->loc.text,
               static_cast<int>(loader->cmd));
        return 0;
    }
    loader->cmd = LOADER_CMD_STOP;
    return 0;
}
