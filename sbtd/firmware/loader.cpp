// The frame around the loader kinds: requests that the store and the debug
// text command make of an element's loader, the SysLoader row, and the
// write-queue jobs that carry committed requests to the poller thread.
#include "sbtd/firmware/loader.h"

#include "libhearth/hearth.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/commit_watch.h"
#include "sbtd/csl/writeq.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *SRC = "loader";
constexpr float PERCENT = 100.0f;
constexpr uint32_t FILE_ID_NONE = 1;  // the first SysFirmware row, shown as 0 while idle

// ---- jobs on the poller thread ----------------------------------------------------------

// The element of a job's location in the live tree with its operations.
element *loader_job_element(writeq_entry *job)
{
    element *e = poller_tree ? GetElementAt(poller_tree, &job->loc) : nullptr;
    return e && e->ops ? e : nullptr;
}

// The job's answer reaches a caller that waits for it (commit_watch).
int loader_job_answer(writeq_entry *job, int r)
{
    commit_watch_report(job, r);
    return r;
}

// What changed since the request was checked (a load begun, a bank
// rewritten) refuses the job as it would have refused the request.
int loader_job_command(writeq_entry *job, int cmd, const char *missing)
{
    element *e = loader_job_element(job);
    if (!e || !e->ops->loader_cmd) {
        sbmlog(LOG_WARNING, nullptr, missing, job->loc.text);
        return loader_job_answer(job, -1);
    }
    if (int r = loader_check(e, cmd, 0, nullptr))
        return loader_job_answer(job, r);
    return loader_job_answer(job, e->ops->loader_cmd(e, cmd, nullptr, SET_OP_COMMIT));
}

int loader_stop_job(writeq_entry *job)
{
    return loader_job_command(job, LOADER_CMD_STOP, "download stop: %s does not exist\n");
}

int loader_swap_job(writeq_entry *job)
{
    return loader_job_command(job, LOADER_CMD_SWAP_PRIMARY, "swap primary_firmware: %s does not exist\n");
}

int loader_reload_job(writeq_entry *job)
{
    return loader_job_command(job, LOADER_CMD_RELOAD, "reload firmware: %s does not exist\n");
}

int loader_ack_job(writeq_entry *job)
{
    element *e = loader_job_element(job);
    if (!e || !e->ops->loader_cmd || !e->loader || !e->loader->req) {
        sbmlog(LOG_WARNING, nullptr, "download ack: %s does not exist\n", job->loc.text);
        return loader_job_answer(job, -1);
    }
    LoaderReq *req = e->loader->req;
    if (req->status != LOADER_IDLE && req->status != LOADER_COMPLETED && req->status != LOADER_ABORTED) {
        sbmlog(LOG_WARNING, nullptr, "download ack: %s: dload not completed or aborted", job->loc.text);
        return loader_job_answer(job, -1);
    }
    req->status = LOADER_IDLE;
    return loader_job_answer(job, 0);
}

// Queues a job that acts on the element at loc, watched when the calling
// thread watches its jobs; 0.
int loader_queue(const location *loc, int (*run)(writeq_entry *))
{
    writeq_entry *job = alloc_writeq_entry();
    job->loc = *loc;
    job->run = run;
    commit_watch_add(job);
    return queue_writeq_entry(job);
}

// ---- requests ------------------------------------------------------------------------

// All arguments joined by blanks.
std::string loader_join(int argc, char **argv)
{
    std::string all;
    for (int i = 0; i < argc; i++) {
        if (i)
            all += ' ';
        all += argv[i];
    }
    return all;
}

// How long server.firmwareCmd waits for its job: a pass or two.
constexpr int LOADER_JOB_MS = 20000;

// The request of server.firmwareCmd at a chassis or slot location, checked
// and then committed under the read lock.
int firmware_request(const location *loc, int argc, char **argv, sbuf *out)
{
    ro_tree_read_locked held;
    element *e = ro_tree ? GetElementAt(ro_tree, loc) : nullptr;
    if (!e) {
        sbprintf(out, "%s doesn't exist\n", loc->text);
        return -1;
    }
    if (!e->loader) {
        sbprintf(out, "%s does not support '%s'\n", element_name(e), argv[0]);
        return -1;
    }
    int cmd;
    if (strcmp(argv[0], "swap-primary") == 0) {
        cmd = LOADER_CMD_SWAP_PRIMARY;
    } else if (strcmp(argv[0], "reload") == 0) {
        cmd = LOADER_CMD_RELOAD;
    } else {
        sbprintf(out, "unknown command \"%s\"\n", loader_join(argc, argv).c_str());
        return 0;
    }
    if (loader_request(e, cmd, SET_OP_CHECK, out) != 0) {
        sbprintf(out, "Command \"%s\" failed\n", argv[0]);
        return -1;
    }
    return loader_request(e, cmd, SET_OP_COMMIT, out);
}

}  // namespace

int loader_request(element *e, int cmd, int set_op, sbuf *msg)
{
    if (!e->ops || !e->ops->loader_cmd)
        return -1;
    // What cannot be done now is refused to the caller before anything is
    // queued.
    if (set_op != SET_OP_SUPPORTED)
        if (int r = loader_check(e, cmd, 0, msg))
            return r;
    if (int r = e->ops->loader_cmd(e, cmd, nullptr, set_op == SET_OP_COMMIT ? SET_OP_CHECK : set_op))
        return r;
    if (set_op == SET_OP_COMMIT)
        return loader_queue(&e->loc, cmd == LOADER_CMD_SWAP_PRIMARY ? loader_swap_job : loader_reload_job);
    return 0;
}

int loader_abort(element *e, int set_op, sbuf *msg)
{
    if (!e || !e->ops)
        return CSL_REFUSED;
    if (!e->loader) {
        if (msg)
            sbprintf(msg, "%s does not support loader", e->loc.text);
        return CSL_REFUSED;
    }
    if (!e->ops->loader_cmd)
        return -1;
    // A stop with nothing to stop, or one the kind cannot do, is refused to
    // the caller before anything is queued.
    if (set_op != SET_OP_SUPPORTED)
        if (int r = loader_check(e, LOADER_CMD_STOP, 0, msg))
            return r;
    if (int r = e->ops->loader_cmd(e, LOADER_CMD_STOP, nullptr, set_op == SET_OP_COMMIT ? SET_OP_CHECK : set_op)) {
        if (msg)
            sbprintf(msg, "%s: no load that can be stopped", e->loc.text);
        return r;
    }
    if (set_op == SET_OP_COMMIT)
        return loader_queue(&e->loc, loader_stop_job);
    return 0;
}

int loader_ack(const location *loc, int set_op, sbuf *msg)
{
    sbmlog(LOG_DEBUG, nullptr, "loader_ack %s %s", loc->text, set_op == SET_OP_COMMIT ? "commit" : "check");
    element *e = ro_tree ? GetElementAt(ro_tree, loc) : nullptr;
    if (!e || !e->ops) {
        sbprintf(msg, "No object at %s", loc->text);
        return CSL_REFUSED;
    }
    if (!e->loader) {
        sbprintf(msg, "%s does not support loader", loc->text);
        return CSL_REFUSED;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    return loader_queue(&e->loc, loader_ack_job);
}

uint32_t loader_count(void)
{
    if (!poller_tree)
        return 0;
    uint32_t n = 0;
    for (list_head *l : {&poller_tree->chassis_list, &poller_tree->slot_list})
        for (list_head *p = l->next; p != l; p = p->next)
            if (list_entry(p, element, type_link)->loader)
                n++;
    return n;
}

uint32_t loader_running(bool stop)
{
    if (!poller_tree)
        return 0;
    uint32_t n = 0;
    for (list_head *l : {&poller_tree->chassis_list, &poller_tree->slot_list}) {
        for (list_head *p = l->next; p != l; p = p->next) {
            element *e = list_entry(p, element, type_link);
            const Loader *loader = e->loader;
            if (!loader || ((!loader->req || loader->req->status != LOADER_TRANSFERRING) &&
                            loader->state != LOADER_SESSION_LOADING))
                continue;
            n++;
            if (stop && e->ops && e->ops->loader_cmd) {
                sbmlog(LOG_INFO, nullptr, "%s: stopping the load of %s\n", e->loc.text,
                       loader->req ? loader->req->row.Filename : "");
                e->ops->loader_cmd(e, LOADER_CMD_STOP, nullptr, SET_OP_COMMIT);
            }
        }
    }
    return n;
}

int loader_get_sess_struct(element *elem, SysLoaderRow *row)
{
    SB_ASSERT_SRC(SRC, elem->loader);
    const Loader *loader = elem->loader;
    row->Index = element_ifindex(elem);
    const LoaderReq *req = loader->req;
    if (!req)
        return -1;
    row->FileId = req->row.Index;
    row->Status = req->status;
    row->Abort = LOADER_NOT_SUPPORTED;
    row->Ack = LOADER_NOT_SUPPORTED;
    memset(row->Filename, 0, sizeof row->Filename);
    if (loader->name)
        snprintf(row->Filename, sizeof row->Filename, "%s", loader->name);

    if (req->status == LOADER_TRANSFERRING) {
        if (loader_abort(elem, SET_OP_SUPPORTED, nullptr) == 0)
            row->Abort = LOADER_SUPPORTED;
    } else if (req->status == LOADER_IDLE || req->status == LOADER_COMPLETED || req->status == LOADER_ABORTED) {
        if (row->FileId == FILE_ID_NONE)
            row->FileId = 0;
        if (req->status != LOADER_IDLE)
            row->Ack = LOADER_SUPPORTED;
    }

    // Single precision, as the row has always shown it, in both builds.
    row->Progress = 0;
    if (req->total) {
        float p = static_cast<float>(req->remaining) / static_cast<float>(req->total) * PERCENT;
        if (p >= PERCENT + 1.0f) {
            sbmlog(LOG_DEBUG, nullptr, "Error while calculating firmware download percent\n");
            row->Progress = 100;
        } else {
            row->Progress = 100 - static_cast<uint32_t>(p);
        }
    }
    return 0;
}

int firmware_cmd(int argc, char **argv, sbuf *out)
{
    if (argc < 2) {
        sbprintf(out, "Wrong num of arguments %d\n", argc);
        return -1;
    }
    location loc;
    element *e = nullptr;
    switch (loc_atoi(&loc, argv[1])) {
    case 0:
        sbprintf(out, "Bad location\n");
        return 0;
    case TABLE_CHASSIS:
    case TABLE_SLOT:
        break;
    case TABLE_PORT:
        return 0;
    default:
        sbprintf(out, "Wrong arguments \"%s\"\n", loader_join(argc, argv).c_str());
        return 0;
    }
    // The job's own answer is the command's: it is waited for once the
    // lock its job may need is let go.  The poller itself runs the job
    // only after this returns.
    if (in_poller())
        return firmware_request(&loc, argc, argv, out);
    commit_watch *done = commit_watch_start();
    if (!done) {
        sbprintf(out, "out of memory\n");
        return -1;
    }
    int r = firmware_request(&loc, argc, argv, out);
    commit_watch_stop(done);
    const int ran = commit_watch_finish(done, LOADER_JOB_MS, out);
    if (r == 0 && ran != 0) {
        sbprintf(out, "Command \"%s\" failed\n", argv[0]);
        return -1;
    }
    return r;
}
