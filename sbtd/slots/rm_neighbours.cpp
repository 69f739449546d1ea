// What the frame transport calls of the remote-management parts built
// after it, in their simplest correct form until those parts replace them:
// the frame tracer, the reply lengths of the TLV-module download, the
// status polls the slot context starts with and the download list release.
#include "sbtd/slots/rm.h"

#include <syslog.h>

#include <cstring>

// The tracer proper prints dumps per the slot's trace mask; until then no
// frame is printed.
void rm_trace_msg(element *, const uint8_t *, int, uint32_t, int) {}

int nsk_resp_len(uint8_t cmd)
{
    switch (cmd) {
    case 0x40:
        return 9;
    case 0x41:
    case 0x43:
        return 7;
    case 0x42:
        return 13;
    case 0x60:
        return 10;
    default:
        return 5;
    }
}

// The status polls: the status window and the general status into the
// image, with the state the slot context reads back (a general status seen,
// the CO status).  The polls proper add their traps and the peer's board id.
int RmPollLocRemStatus(element *slot)
{
    uint8_t *rm = get_rm(slot);
    if (!rm)
        return 1;
    uint8_t block[RM_LOCREM_STATUS_SIZE];
    int fresh = 0;
    if (rm_get_status(slot, block, &fresh) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d.%d): failed poll Local/Remote status\n", __func__,
               static_cast<int>(slot->loc.idx[0]), static_cast<int>(slot->loc.idx[1]));
        return 1;
    }
    if (fresh)
        memcpy(rm - RM_BLOCK + RM_IMG_LOCREM_STATUS, block, RM_LOCREM_STATUS_SIZE);
    return 0;
}

int RmPollGenStatus(element *slot, uint8_t *image)
{
    uint8_t *rm = get_rm(slot);
    if (!rm || !image || rm_get_message(slot, RM_CMD_GET_GEN_STATUS, -1, image, RM_GEN_STATUS_SIZE) != 0)
        return 1;
    rm_set_state(rm, RM_STATE_GEN_STATUS, true);
    rm[RM_CO_STATUS] = image[RM_GEN_CO_STATUS];
    return 0;
}

// No download list is built yet: there is nothing to release but the mark.
void rm_rel_slot_list(element *slot)
{
    if (uint8_t *rm = get_rm(slot))
        rm_set_state(rm, RM_STATE_FILE_LIST, false);
}
