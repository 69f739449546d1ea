// Start-up and shutdown of the device tree and the store.  The tree, the
// table writers and the poller thread come with the poller; here the store,
// its write queue and the event queue are set up and torn down in order.
#include "sbtd/core/sarbit.h"

#include "libhearth/hearth.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/writeq.h"

#include <syslog.h>

#include <atomic>

namespace {

// Set from start-up on: no poller has been started since.
std::atomic<int> loading{0};

void drop_array(csl_array *ary, void *)
{
    csl_remove_config(ary);
}

}  // namespace

int InitSarbit(void)
{
    csldb_init();
    csl_db = csldb_alloc();
    // Without a store no setting can be kept: nothing the daemon could serve.
    SB_ASSERT(csl_db);
    init_writeq();
    loading = 1;
    return 0;
}

void FiniSarbit(void)
{
    sbmlog(LOG_ERR, nullptr, "clean up\n");
    poll_ctl(POLL_STOP);
    fini_writeq();
    if (csl_db) {
        csl_list_for_each_table(0, drop_array, nullptr);
        csldb_free(csl_db);
        csl_db = nullptr;
    }
    csldb_fini();
    fini_collected_events();
    loading = 0;
}

void poll_ctl(int)
{
}

int ip_interface_update(sbuf *msg)
{
    if (msg)
        sbprintf(msg, "The management interface cannot be updated yet.\n");
    return -1;
}

int loading_config(void)
{
    return loading.load();
}
