// The greet of remote-managed modules: the option lists the daemon offers
// (command 23 to the module, 24 to its peer), the reply that sets the
// feature bits of the rm block and the boot text, and the slot number the
// module must know before it takes any other frame.
//
// A greet reply is outside input: its option lengths are never trusted
// beyond the bytes the exchange copied.
#include "sbtd/slots/rm/rm.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr char GREET_FN[] = "rm_process_greet_msg";
constexpr char OLD_BOOT_TEXT[] = " old boot";   // 10 bytes with the terminator
constexpr uint8_t RM_DO_NO_TIMESTAMP_COUNT = 3;  // the DO list without the time stamp
constexpr uint8_t RM_DO_COUNT = 4;
constexpr int RM_OPTION_HEADER = 2;              // type, n

const char *rm_greet_at(const element *e) { return e->loc.text; }

// What a WILL, WONT, DONT or DO of each option does: its feature bit and
// texts (none where that list only skips it).
struct rm_greet_option {
    uint8_t option;
    uint16_t feature;
    const char *will, *wont, *dont, *do_text;
};

constexpr rm_greet_option rm_greet_options[] = {
    {RM_OPT_STAT_RESP, 0, "%s(%s) WILL StatResp feature active\n", "%s(%s) WONT use legacy status/response\n",
     "%s(%s) DONT use legacy status/response\n", "%s(%s) DO legacy status/response\n"},
    {RM_OPT_CKSUM, RM_FEAT_CKSUM, "%s(%s) WILL cksum feature active\n",
     "%s(%s) WONT send cksum on status and response\n", "%s(%s) DONT send cksum on status and response\n",
     "%s(%s) DO cksum on status and response\n"},
    {RM_OPT_HANDSHAKE, RM_FEAT_HS, "%s(%s) WILL handshake feature active\n", "%s(%s) WONT use handshake\n",
     "%s(%s) DONT use handshake\n", "%s(%s) DO use handshake\n"},
    {RM_OPT_STAGE2, RM_FEAT_STAGE2, "%s(%s) WILL Ensk Stage 2 features active\n", nullptr, nullptr, nullptr},
    {RM_OPT_USER_OAM, RM_FEAT_USER_OAM, "%s(%s) WILL UserOam feature active\n", nullptr, nullptr, nullptr},
    {RM_OPT_PM2, RM_FEAT_PM2, "%s(%s) WILL PerfMon 2 feature active\n", nullptr, nullptr, nullptr},
    {RM_OPT_TIMESTAMP, RM_FEAT_STATS_TS, "%s(%s) WILL Stats Timestamp feature active\n", nullptr, nullptr,
     nullptr},
};

const rm_greet_option *rm_greet_option_of(uint8_t v)
{
    for (const rm_greet_option &o : rm_greet_options)
        if (o.option == v)
            return &o;
    return nullptr;
}

void rm_greet_log(const element *e, const char *text)
{
    if (text)
        sbmlog(LOG_DEBUG, nullptr, text, GREET_FN, rm_greet_at(e));
}

// The WILL list: each option the module will use switches its feature on.
// The time stamp counts per reply: a local module names it twice (its own
// and its peer's), a remote element's reply once.
void rm_greet_will(element *e, uint8_t *rm, const uint8_t *values, int n, int *timestamps)
{
    for (int i = 0; i < n; i++) {
        const rm_greet_option *o = rm_greet_option_of(values[i]);
        if (!o)
            continue;
        if (o->option == RM_OPT_TIMESTAMP) {
            ++*timestamps;
            if (*timestamps != (isRemote(e) ? 1 : 2))
                continue;
        }
        if (o->feature)
            rm_set_features(rm, o->feature, true);
        rm_greet_log(e, o->will);
    }
}

// WONT and DONT: checksums and the handshake off.  A refused handshake
// also takes the driver's hook away until the next plug-in.
void rm_greet_refuse(element *e, uint8_t *rm, uint8_t type, const uint8_t *values, int n)
{
    for (int i = 0; i < n; i++) {
        const rm_greet_option *o = rm_greet_option_of(values[i]);
        const char *text = !o ? nullptr : type == RM_GREET_WONT ? o->wont : o->dont;
        if (!text)
            continue;
        if (o->option == RM_OPT_CKSUM)
            rm_set_features(rm, RM_FEAT_CKSUM, false);
        if (o->option == RM_OPT_HANDSHAKE) {
            rm_set_features(rm, RM_FEAT_HS, false);
            rm[RM_EXTRA] |= RM_EXTRA_NO_HS_HOOK;
        }
        rm_greet_log(e, text);
    }
}

void rm_greet_do(element *e, const uint8_t *values, int n)
{
    for (int i = 0; i < n; i++)
        if (const rm_greet_option *o = rm_greet_option_of(values[i]))
            rm_greet_log(e, o->do_text);
}

// The boot information: its text is 32 bytes as they stand; the byte after
// the field stays zero so that the text always ends.
void rm_greet_boot(uint8_t *rm, const uint8_t *values, int n)
{
    if (n == RM_BOOT_INFO_LEN)
        memcpy(rm + RM_BOOT_TEXT, values + RM_BOOT_INFO_TEXT_AT, RM_BOOT_TEXT_SIZE);
    else if (n != RM_BOOT_INFO_OLD_LEN)
        memcpy(rm + RM_BOOT_TEXT, OLD_BOOT_TEXT, sizeof OLD_BOOT_TEXT);
    rm[RM_BOOT_TEXT + RM_BOOT_TEXT_SIZE] = 0;
}

// The exchange of a greet and its reply taken into the element's block.
int rm_greet_exchange(element *e, uint8_t cmd, const uint8_t *request, int n)
{
    uint8_t reply[RM_XCHG_REPLY];
    if (rm_xchg_message(e, cmd, request, n, reply, sizeof reply) != 0)
        return -1;
    rm_process_greet_msg(e, reply, sizeof reply);
    return 0;
}

}  // namespace

void rm_process_greet_msg(element *e, const uint8_t *reply, int room)
{
    sbmlog(LOG_DEBUG, nullptr, "%s ...\n", GREET_FN);
    uint8_t *rm = get_rm(e);
    if (!rm || !reply || room < 1)
        return;
    // Options lie in reply[1 .. end): what the reply says it holds, cut to
    // what was copied.
    int end = std::min<int>(reply[0], room);
    int timestamps = 0;
    for (int at = 1; at + RM_OPTION_HEADER <= end;) {
        uint8_t type = reply[at];
        int n = reply[at + 1];
        const uint8_t *values = reply + at + RM_OPTION_HEADER;
        // An option running past the reply ends the walk.
        if (at + RM_OPTION_HEADER + n > end)
            break;
        switch (type) {
        case RM_GREET_WILL:
            rm_greet_will(e, rm, values, n, &timestamps);
            break;
        case RM_GREET_WONT:
        case RM_GREET_DONT:
            rm_greet_refuse(e, rm, type, values, n);
            break;
        case RM_GREET_DO:
            rm_greet_do(e, values, n);
            break;
        case RM_GREET_BOOT_INFO:
            rm_greet_boot(rm, values, n);
            break;
        default:
            break;
        }
        at += RM_OPTION_HEADER + n;
    }
}

int rm_send_greet_message(element *e)
{
    uint8_t *rm = get_rm(e);
    if (!rm)
        return -1;
    // WILL {checksum, handshake}, DO {StatResp, checksum, handshake, time
    // stamp}; without the time stamp the DO list is one shorter, the request
    // the same ten bytes.
    const uint8_t request[RM_GREET_REQUEST_SIZE] = {
        RM_GREET_WILL, 2, RM_OPT_CKSUM, RM_OPT_HANDSHAKE, RM_GREET_DO,
        rm_has_feature(rm, RM_FEAT_NO_TIMESTAMP) ? RM_DO_NO_TIMESTAMP_COUNT : RM_DO_COUNT,
        RM_OPT_STAT_RESP, RM_OPT_CKSUM, RM_OPT_HANDSHAKE, RM_OPT_TIMESTAMP};
    // The greet itself goes through the handshake register when the driver
    // has a hook; what the module answers decides about the frames after it.
    rm_set_features(rm, RM_FEAT_HS, true);
    uint8_t reply[RM_XCHG_REPLY];
    int rc = rm_xchg_message(e, RM_CMD_GREET, request, sizeof request, reply, sizeof reply);
    rm_set_features(rm, RM_FEAT_HS, false);
    if (rc != 0)
        return -1;
    rm_process_greet_msg(e, reply, sizeof reply);
    rm_set_features(rm, RM_FEAT_SLOT_KNOWN, true);
    return 0;
}

int rm_send_remote_greet_message(element *e)
{
    if (!get_rm(e))
        return -1;
    return rm_greet_exchange(e, RM_CMD_GREET_REMOTE, nullptr, 0);
}

int rm_set_slot_num(element *e)
{
    uint8_t *rm = get_rm(e);
    if (!rm)
        return -1;
    if (rm_has_feature(rm, RM_FEAT_SLOT_KNOWN))
        return 0;
    const uint8_t number = rm[RM_SLOT_NUMBER];
    if (rm_cmd_message(e, RM_CMD_SLOT_NUMBER, &number, 1) != 0)
        return -1;
    rm_set_features(rm, RM_FEAT_SLOT_KNOWN, true);
    return 0;
}

int RmCheckSlotNumberSet(element *e)
{
    if (isRemote(e))
        return 1;
    uint8_t *rm = get_rm(e);
    if (!rm)
        return 0;
    if (rm_has_feature(rm, RM_FEAT_SLOT_KNOWN))
        return 1;
    // A module that refused the greet is told its number instead.
    if (rm_has_feature(rm, RM_FEAT_GREET_PENDING))
        rm_send_greet_message(e);
    else
        rm_set_slot_num(e);
    return rm_has_feature(rm, RM_FEAT_SLOT_KNOWN) ? 1 : 0;
}
