// The firmware URL objects where the program is built without a transfer
// library: no download is ever started.
#include "sbtd/csl/firmware_url.h"
#include "sbtd/csl/shims.h"

#include "libhearth/hearth.h"
#include "sbtd/firmware/rev-api.h"

#include <cstdlib>
#include <cstring>

int32_t firmware_url_status(void)
{
    return URL_STATUS_NOT_SUPPORTED;
}

int firmware_url_threads(void)
{
    return 0;
}

void firmware_url_limits(int, uint32_t)
{
}

// A null or empty URL returns 0 in every set phase, so the object can still be cleared; any other
// text is refused without being stored here.
int tqsTorvSysFirmwareURLShimSet(const location *, csl_entry *entry, int set_op, sbuf *message)
{
    if (!entry->v.d.s_c.ptr || !entry->v.d.s_c.ptr[0])
        return 0;
    // Only the check and commit phases explain the refusal; other phases return the same code
    // silently.
    if (set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT)
        sbprintf(message, "Firmware download by URL is not supported\n");
    return CSL_REFUSED;
}

int tqsTorvSysFirmwareURLShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    // The old value is cleared before its pointer is overwritten; when strdup fails, the function
    // returns -1 without setting a new one.
    entry->v.ops->clear(&entry->v.d);
    char *copy = strdup("");
    if (!copy)
        return -1;
    entry->v.d.s_c.ptr = copy;
    entry->v.d.s_c.len = 0;
    return 0;
}

int tqsTorvSysFirmwareURLStatusShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    entry->v.d.i32 = URL_STATUS_NOT_SUPPORTED;
    return 0;
}
