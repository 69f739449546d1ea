// The remote Ethernet service unit (board 100545, vx520_rm_ensk_driver):
// three SFP ports and a copper port at the far end of a fibre from the
// demarcation module.  It has no slot of its own: it shows as a remote slot
// under the module's port that leads to it, and every word to it goes
// through the module's link, two slots up in chassis 1.  Towards the module
// its chassis is seven lower and its slot two higher (- 698000).
#include "sbtd/slots/vkr/vx520_rm_ensk.h"

#include "libhearth/byteorder.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/md5.h"
#include "libhearth/timing.h"
#include "libtagtree/mib_octet.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/service_rows.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/rm/vlan_list.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "sbtd/slots/vkr/vx520_nkr.h"
#include "sbtd/slots/rm/vx520_rmyv.h"
#include "sbtd/slots/vkr/vx520_vkr.h"
#include "sbtd/traps/traps.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <syslog.h>

namespace {

// Written to both idc fields by ensk_remote_slot_detect when a remote slot first turns present.
constexpr int32_t ENSK_BOARD = 100545;
// The copper port is the last of the four, so its number equals the port count. The two constants
// answer different questions and should not be swapped for each other.
constexpr uint32_t ENSK_PORTS = 4, ENSK_COPPER = 4;
constexpr uint32_t ENSK_LEDS = 11;
// Seven chassis less two slots in index units: 7 * 100000 - 2 * 1000 = 698000. ensk_slot_index
// subtracts it and ensk_translate adds it back, so the two have to use the same value.
constexpr uint32_t ENSK_SHIFT = 698000;
constexpr uint32_t ENSK_ENTRIES = 3;   // the record's entry table number
constexpr uint32_t ENSK_SET_BUFFER = 1024;
constexpr uint32_t ENSK_MD5_BLOCK = 50000;
constexpr uint32_t TAG_RM_TRACE = 787;
constexpr uint32_t TAG_CHASSIS_LOOPBACK_TIMEOUT = 196;
constexpr uint32_t TAG_SMART_LOOPBACK_ACTION = 549;
constexpr uint32_t PORT_CODE_SFP = 125, PORT_CODE_COPPER = 1;

// Marks a byte of the admin block that the unit has not reported. row_byte and row_port refuse a
// setting while its byte still holds this value.
constexpr uint8_t NOT_REPORTED = 1;
// Lies far outside the accepted range 0 to 1000, so it cannot be mistaken for a real limit. Zero
// would not do, as 0 is a limit that passes the check.
constexpr uint32_t RATE_NOT_REPORTED = 0x80000000;
// The autonegotiation wait uses 0 as its marker instead of 1, which is why row_byte treats that
// row apart.
constexpr uint8_t WAIT_NOT_REPORTED = 0;
constexpr uint32_t RATE_LIMIT_MAX = 1000;
constexpr uint32_t USER_PORT_IR_MAX = 1000000;
constexpr int32_t RESET_COLD = 5, COUNTERS_CLEAR = 3;
// Neither value is 0, so a zeroed action byte can stand for "nothing seen yet".
// supervise_smart_loopback relies on this for its first report.
constexpr int32_t OFF = 2, ON = 3;
constexpr int32_t SPEED_OTHER = 1, SPEED_10M = 2, SPEED_100M = 3, SPEED_1G = 4, SPEED_10G = 5;
constexpr int32_t DUPLEX_HALF = 2, DUPLEX_FULL = 3;
constexpr int32_t LINK_SIGNAL = 3, LINK_UP = 4;
constexpr int32_t UPGRADABLE_YES = 2;
constexpr int32_t EFM_COPPER = 1, EFM_SFP = 2;
constexpr int32_t LED_OFF_COLOUR = 1, LED_GREEN = 2, LED_AMBER = 3;
constexpr uint32_t LED_SEED_COLOUR = 4;
constexpr uint8_t USER_OAM_SEED = 2;
constexpr uint32_t USER_OAM_SKIP = 1;
constexpr uint32_t VAR_USER_OAM_1 = 28;
constexpr uint8_t ANEG_AD_BASE = 0x0F, ANEG_AD_GIGA = 0x20;
constexpr uint32_t PROTO_CAPS_BYTES = 10;
constexpr uint8_t PROTO_CAP_100M = 0x20, PROTO_CAP_1G = 0x10;
constexpr uint32_t MODE_SFP_UNITS = 2;
constexpr uint32_t MAC_BYTES = 6;
constexpr int LOOPBACK_TRAP_SEVERITY = 4;
constexpr uint32_t ENSK_FLOW_ROWS = 32, ENSK_VIDMAP_ROWS = 4, ENSK_DSCP_ROWS = 7, ENSK_TAGPRIO_ROWS = 8;

// Object ids of the setting table.
enum : uint32_t {
    OID_CARD_RESET = 0x01000009,
    OID_CARD_NM_CONFIGURED = 0x01002713,
    OID_CARD_USER_PORT_IR = 0x0d000016,
    OID_PORT_AUTONEG = 0x03000007,
    OID_PORT_DUPLEX = 0x03000008,
    OID_PORT_SPEED = 0x03000009,
    OID_PORT_ENABLE = 0x0300000e,
    OID_PORT_LIN = 0x03000010,
    OID_PORT_AUTONEG_AD = 0x03000032,
    OID_PORT_MDI_PINOUT = 0x03000039,
    OID_PORT_AUTONEG_WAIT = 0x0300003f,
    OID_PORT_PREFERRED = 0x0300004c,
    OID_PORT_RATE_LIMIT = 0x03002711,
    OID_COUNTERS_STATE = 0x05000002,
    OID_SL_ACTION = 0x12000002,
    OID_SL_SWAP = 0x12000003,
    OID_SL_MAC = 0x12000004,
    OID_SL_VID = 0x12000005,
};

constexpr const char *TEXT_ANEG_AD = "Invalid autonegotiation ad.\n";
constexpr const char *TEXT_MAC = "Not a valid MAC address.\n";

constexpr const char *led_texts[ENSK_LEDS] = {
    "Speed",       "RM type (CO/CPE)",    "Power",       "Digital Diagnostics", "SFP Present",  "Digital Diagnostics",
    "SFP Present", "Digital Diagnostics", "SFP Present", "Link/Activity",       "Full Duplex"};

// Beyond the record's own fields, per unit: the port-poll result.
constexpr uint32_t ENSK_ST_PORT_POLL = VKR_ST_END;
// The extra word sits straight after the record's own fields, so the allocation of VKR_STATE_SIZE
// bytes made at plug-in must still have four bytes left there.
static_assert(ENSK_ST_PORT_POLL + 4 <= VKR_STATE_SIZE);

// State and jumpers belong to the slot, so helpers that may be handed a port go through here
// first.
element *slot_of(element *e) { return e->type == ELEMENT_PORT ? e->parent : e; }
bool is_remote(const element *slot) { return slot->loc.remote > 0; }
bool is_copper(const element *port) { return port->id == static_cast<int32_t>(ENSK_COPPER); }

// A jumper bit of the unit: false when it does not read.
bool jumper(element *e, uint32_t func, uint32_t *v, int32_t idx = 0)
{
    *v = 0;
    // The result was zeroed above, so a caller that ignores the return value sees 0 for a jumper
    // that does not read. Callers that must tell the two apart check the return value.
    element *sl = slot_of(e);
    return sl && bitGet(sl, func, idx, v, GET_OP_JUMPER) == 0;
}

void refusal_text(element *e, const char *text)
{
    // In the poller thread no text is written; the caller still returns its refusal code.
    if (!in_poller())
        sbprintf(&e->msg, "%s", text);
}

// Finds the admin or oper block of one port inside the slot's state. The result is null without
// state or with a port number outside 1 to 4; getters turn that into CSL_NO_VALUE.
uint8_t *port_block(element *port, bool admin)
{
    uint8_t *st = vkr_full_state(slot_of(port));
    uint32_t p = vkr_port_number(port);
    if (!st || p == 0 || p > ENSK_PORTS)
        return nullptr;
    return st + (admin ? vkr_port_admin_at(p) : vkr_port_oper_at(p));
}

// ---- entries --------------------------------------------------------------------------------------

uint32_t ensk_slot_index(element *slot)
{
    // Index 0 stands for no slot, and ensk_port_index answers 0 for a missing port in the same
    // way.
    if (!slot)
        return 0;
    // With chassis 11 and slot 3 this gives 1100000 + 3000 - 698000 = 405000, which reads as
    // chassis 4, slot 5 on the module's side.
    return static_cast<uint32_t>(loc_chassis(&slot->loc)) * 100000 + static_cast<uint32_t>(loc_slot(&slot->loc)) * 1000 -
           ENSK_SHIFT;
}

uint32_t ensk_port_index(element *port)
{
    // Adds the port to the shifted slot index: port 2 of the slot with index 405000 becomes
    // 405002.
    return port ? ensk_slot_index(slot_of(port)) + static_cast<uint32_t>(loc_port(&port->loc)) : 0;
}

// The demarcation module's own objects (chassis 1-3) may come in the same
// message and keep their index.
uint32_t ensk_translate(element *, uint32_t index) { return index / 100000 > 3 ? index + ENSK_SHIFT : index; }

// ---- the unit's firmware file: a plain file, not a package ---------------------------------------

// The open file of each unit while a download reads it.  Only the poller
// thread touches it (download steps, commits, plug-out, which closes it).
std::map<element *, FILE *> open_files;

// Points into the download part of the unit's state, so the pointer is good only while that state
// exists. The result is null when there is no state.
char *dl_field(element *e, uint32_t at)
{
    uint8_t *st = vkr_full_state(e);
    return st ? reinterpret_cast<char *>(st + VKR_ST_DNLD + at) : nullptr;
}

// Opens the file named in the state's download block. The caller owns the returned file and has to
// close it; null means the failure has already been logged.
FILE *open_named(element *e, const char *fn)
{
    const char *name = dl_field(e, VKR_DL_MEMBER);
    char *path = name ? build_path(name) : nullptr;
    FILE *f = path ? fopen(path, "r") : nullptr;
    // The path is needed only for the open. It may be null here, which free accepts.
    free(path);
    if (!f)
        sbmlog(LOG_ERR, nullptr, "%s: failed to open %s\n", fn, name ? name : "");
    return f;
}

// Stores the name that open_named later builds its path from, so it has to run before the digest
// or the reads.
int ensk_get_fname(element *e, const char *name)
{
    char *field = dl_field(e, VKR_DL_MEMBER);
    if (!field || !name)
        return -1;
    // The whole name or none: a cut one would name another file.
    if (strlen(name) >= VKR_DL_TEXT_SIZE) {
        // The limit includes the terminator: a name of VKR_DL_TEXT_SIZE - 1 characters still fits,
        // one more is refused and the old name stays.
        sbmlog(LOG_ERR, nullptr, "%s: firmware file name too long\n", e->loc.text);
        return -1;
    }
    snprintf(field, VKR_DL_TEXT_SIZE, "%s", name);
    return 0;
}

// Reads the whole file once, in blocks, and leaves its digest and size in the download block. It
// uses a handle of its own, so the position of the file that ensk_read_file holds open is not
// disturbed.
int ensk_file_md5(element *e)
{
    FILE *f = open_named(e, "ensk_file_md5");
    if (!f)
        return -1;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[ENSK_MD5_BLOCK]);
    md5_ctx *md5 = md5_begin();
    uint64_t size = 0;
    // A failed allocation skips the loop but does not return here, so the file is still closed
    // below.
    int rc = block && md5 ? 0 : -1;
    while (rc == 0) {
        size_t got = fread(block.get(), 1, ENSK_MD5_BLOCK, f);
        if (got > 0 && md5_update(md5, block.get(), got) != 0)
            rc = -1;
        size += got;
        // A short read means end of file or an error, and ferror tells which. A file of 120000
        // bytes takes reads of 50000, 50000 and 20000; one of exactly 100000 needs a third read
        // that returns 0.
        if (got < ENSK_MD5_BLOCK) {
            if (ferror(f)) {
                sbmlog(LOG_ERR, nullptr, "%s: file read error %s\n", "ensk_file_md5", dl_field(e, VKR_DL_MEMBER));
                rc = -1;
            }
            break;
        }
    }
    uint8_t digest[MD5_DIGEST_BYTES] = {};
    // Runs after a failed read too, so the digest context is not left open on that path.
    if (md5_finish(md5, digest) != 0)
        rc = -1;
    fclose(f);
    // The size field holds 32 bits; a longer file is refused rather than recorded with a wrapped
    // size.
    if (rc == 0 && size > UINT32_MAX)
        rc = -1;
    // Digest and size are stored together and only on success, so a failed run leaves the earlier
    // pair untouched.
    if (rc == 0) {
        // Needs no null check: open_named could not have succeeded without the name held in this
        // same state.
        uint8_t *st = vkr_full_state(e);
        memcpy(st + VKR_ST_DNLD + VKR_DL_MD5, digest, MD5_DIGEST_BYTES);
        put_be32(st + VKR_ST_DNLD + VKR_DL_SIZE, static_cast<uint32_t>(size));
    }
    return rc;
}

// May be called with no file open, so plug-out can call it without knowing whether a download was
// running.
int ensk_close_file(element *e)
{
    auto it = open_files.find(e);
    if (it != open_files.end()) {
        fclose(it->second);
        open_files.erase(it);
    }
    return 0;
}

// Returns the number of bytes read, which is below n at the end of the file, or -1. The file is
// opened on the first call and stays open across calls until ensk_close_file.
int ensk_read_file(element *e, uint8_t *buffer, uint32_t n, int seek)
{
    // Indexing the map creates a null entry for a new unit, and the reference lets the open below
    // fill it in place.
    FILE *&f = open_files[e];
    if (!f) {
        f = open_named(e, "ensk_read_file");
        if (!f) {
            // The null entry has to go again, or ensk_close_file would find it and pass a null
            // file to fclose.
            open_files.erase(e);
            return -1;
        }
    }
    uint8_t *st = vkr_full_state(e);
    uint32_t offset = st ? get_be32(st + VKR_ST_DNLD + VKR_DL_OFFSET) : 0;
    // Without seek the read goes on from the current file position. With it, the stored offset is
    // limited to INT32_MAX because long may have only 32 bits.
    if (seek && (offset > INT32_MAX || fseek(f, static_cast<long>(offset), SEEK_SET) != 0)) {
        sbmlog(LOG_ERR, nullptr, "file read error %s\n", dl_field(e, VKR_DL_MEMBER));
        return -1;
    }
    size_t got = fread(buffer, 1, n, f);
    // A short count alone is no failure, as the last block of a file is normally short. The file
    // stays open after an error; closing it is left to ensk_close_file.
    if (got < n && ferror(f)) {
        sbmlog(LOG_ERR, nullptr, "file read error %s\n", dl_field(e, VKR_DL_MEMBER));
        return -1;
    }
    return static_cast<int>(got);
}

// ensk_slot_plugin registers this table under ENSK_ENTRIES and keeps that number in the state,
// which ties the unit to its own index and file functions.
const VkrEntries ensk_entries = {.get_port_num = vkr_get_port_num,
                                 .translate_index = ensk_translate,
                                 .make_slot_index = ensk_slot_index,
                                 .make_port_index = ensk_port_index,
                                 .get_fname = ensk_get_fname,
                                 .file_md5 = ensk_file_md5,
                                 .read_file = ensk_read_file,
                                 .close_file = ensk_close_file,
                                 .dnload_states = vkrDnloadStates};

// ---- the setting table ----------------------------------------------------------------------------

struct set_call {
    // One request on its way through the table. ensk_set_object fills it, and row_slot, row_port
    // and row_byte work from it.
    element *e;
    element *slot;
    uint8_t *st;
    // Stays 0 for a request on the slot itself; for a port it has been checked to lie in 1 to 4
    // before row_port runs.
    uint32_t port;
    int32_t number;
    // Null for numeric settings. byte_len then gives 0, so the length checks refuse before the
    // data is touched.
    const MIB_OctetString *bytes;
    int set_op;
    // Set during a commit only. The rows may use it in their commit branches and nowhere else.
    vkr_commit *msg;
};

// Needs a non-null state and a port in 1 to 4. ensk_set_object checks both before it calls
// row_port.
uint8_t *admin_of(const set_call &c) { return c.st + vkr_port_admin_at(c.port); }
uint32_t pidx(const set_call &c) { return ensk_slot_index(c.slot) + c.port; }
// Makes one upper limit check catch negatives as well: -1 becomes 4294967295, which is above any
// limit used here.
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }
uint32_t byte_len(const set_call &c) { return c.bytes ? c.bytes->cur_len : 0; }

// Runs one slot setting for the requested operation. Operations other than check and commit fall
// to the support test, where a value the unit cannot take is refused.
int row_slot(set_call &c, uint32_t id)
{
    uint32_t si = ensk_slot_index(c.slot);
    switch (id) {
    case OID_CARD_RESET:
        // A reset is sent but not stored, since it is an action and not a state. The test for the
        // cold reset value is made in the support step.
        if (c.set_op == SET_OP_COMMIT)
            c.msg->add(id, si, u(c.number));
        else if (c.set_op != SET_OP_CHECK && c.number != RESET_COLD)
            return CSL_REFUSED;
        return 0;
    case OID_CARD_NM_CONFIGURED:
        if (c.set_op == SET_OP_COMMIT) {
            // The HW_CONFIGURED bit row reads this same byte, so the mark shows locally without
            // waiting for the unit to report it.
            c.st[VKR_SO_NM_CONFIGURED] = static_cast<uint8_t>(c.number);
            c.msg->add(id, si, u(c.number));
        }
        return 0;
    case OID_CARD_USER_PORT_IR:
        // Being unsigned, the comparison also refuses negative numbers. The limit itself, 1000000,
        // is accepted.
        if (c.set_op == SET_OP_CHECK)
            return u(c.number) > USER_PORT_IR_MAX ? CSL_REFUSED_NOW : 0;
        if (c.set_op == SET_OP_COMMIT) {
            put_be32(c.st + VKR_SA_USER_PORT_IR, u(c.number));
            c.msg->add(id, si, u(c.number));
        }
        return 0;
    case OID_COUNTERS_STATE:
        if (c.set_op == SET_OP_COMMIT) {
            // The request is for the slot but the unit counts per port, so one message carries
            // four objects. For slot index 405000 they are addressed to 405001 through 405004.
            for (uint32_t k = 1; k <= ENSK_PORTS; k++)
                c.msg->add(id, si + k, u(c.number));
        } else if (c.set_op != SET_OP_CHECK && c.number != COUNTERS_CLEAR) {
            return CSL_REFUSED;
        }
        return 0;
    default:
        return CSL_REFUSED;
    }
}

// A byte setting of the admin block: refused while not reported, stored and sent.
struct byte_row {
    uint32_t id;
    // Offset within the admin block of a port, not within the whole state.
    uint32_t at;
};
constexpr byte_row byte_rows[] = {
    {OID_PORT_ENABLE, VKR_PA_ENABLE},   {OID_PORT_LIN, VKR_PA_LIN},
    {OID_PORT_AUTONEG, VKR_PA_AUTONEG}, {OID_PORT_DUPLEX, VKR_PA_DUPLEX},
    {OID_PORT_MDI_PINOUT, VKR_PA_MDI_PINOUT}, {OID_PORT_SPEED, VKR_PA_SPEED},
    {OID_PORT_AUTONEG_WAIT, VKR_PA_AUTONEG_WAIT},
};

// Handles the settings that are a single stored byte. The support step decides from the byte's
// current value whether the unit has the setting at all.
int row_byte(set_call &c, const byte_row &r)
{
    uint8_t &admin = admin_of(c)[r.at];
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        // Stored before the message leaves, so an admin read shows the new value at once.
        admin = static_cast<uint8_t>(c.number);
        c.msg->add(r.id, pidx(c), u(c.number));
        return 0;
    default:
        // Here 1 is an ordinary value and 0 the marker, so this test has to come before the
        // general one.
        if (r.id == OID_PORT_AUTONEG_WAIT)
            return admin == WAIT_NOT_REPORTED ? CSL_REFUSED : 0;
        if (admin == NOT_REPORTED)
            return CSL_REFUSED;
        // The two gigabit speeds are refused for a manual setting; 10M and 100M pass.
        return r.id == OID_PORT_SPEED && (c.number == SPEED_1G || c.number == SPEED_10G) ? CSL_REFUSED : 0;
    }
}

// Tries the plain byte settings first and then the ones with a rule of their own. An id found in
// neither is refused.
int row_port(set_call &c, uint32_t id)
{
    for (const byte_row &r : byte_rows)
        if (r.id == id)
            return row_byte(c, r);
    uint8_t *a = admin_of(c);
    switch (id) {
    case OID_PORT_AUTONEG_AD:
        // This setting has a separate presence byte. Its value is a bit mask, so no value of it
        // could serve as a marker.
        if (a[VKR_PA_AUTONEG_AD_PRESENT] == 0)
            return CSL_REFUSED;
        if (c.set_op == SET_OP_CHECK && byte_len(c) != 1) {
            refusal_text(c.e, TEXT_ANEG_AD);
            return CSL_REFUSED;
        }
        if (c.set_op == SET_OP_COMMIT) {
            // Repeats the length test because a commit may arrive without a check before it, and
            // the next lines read the first byte. Nothing has been added to the message yet.
            if (byte_len(c) != 1)
                return CSL_REFUSED;
            a[VKR_PA_AUTONEG_AD] = c.bytes->data[0];
            c.msg->add_bytes(id, pidx(c), c.bytes->data, 1);
        }
        return 0;
    case OID_PORT_RATE_LIMIT:
        // Tested for each operation, commit included, so a port without a reported limit can never
        // have one stored.
        if (get_be32(a + VKR_PA_RATE_LIMIT) == RATE_NOT_REPORTED)
            return CSL_REFUSED;
        if (c.set_op == SET_OP_CHECK)
            return u(c.number) > RATE_LIMIT_MAX ? CSL_REFUSED_NOW : 0;
        if (c.set_op == SET_OP_COMMIT) {
            put_be32(a + VKR_PA_RATE_LIMIT, u(c.number));
            c.msg->add(id, pidx(c), u(c.number));
        }
        return 0;
    case OID_PORT_PREFERRED:
        if (c.set_op == SET_OP_COMMIT) {
            // ON survives on ports 3 and 4 only. ON for port 2 is stored and sent as OFF, and so
            // is any other number.
            int32_t v = (c.port == 3 || c.port == 4) && c.number == ON ? ON : OFF;
            a[VKR_PA_PREFERRED] = static_cast<uint8_t>(v);
            c.msg->add(id, pidx(c), u(v));
        } else if (c.set_op != SET_OP_CHECK && a[VKR_PA_PREFERRED] == NOT_REPORTED) {
            return CSL_REFUSED;
        }
        return 0;
    case OID_SL_ACTION:
        if (c.set_op == SET_OP_COMMIT) {
            a[VKR_PA_SL_ACTION] = static_cast<uint8_t>(c.number);
            // Zero means that timing has not started. A new action therefore gets its full
            // time-out, counted from a later poll in supervise_smart_loopback.
            put_be32(c.st + vkr_port_oper_at(c.port) + VKR_PO_SL_START_MIN, 0);
            // The swap, address and VLAN settings are only stored by their own setters, so this is
            // where they reach the unit. The action goes last, behind the parameters it works
            // with.
            c.msg->add(OID_SL_SWAP, pidx(c), a[VKR_PA_SL_SWAP]);
            c.msg->add_bytes(OID_SL_MAC, pidx(c), a + VKR_PA_SL_MAC, MAC_BYTES);
            c.msg->add(OID_SL_VID, pidx(c), get_be16(a + VKR_PA_SL_VID));
            c.msg->add(id, pidx(c), u(c.number));
        } else if (c.set_op != SET_OP_CHECK && a[VKR_PA_SL_ACTION] == NOT_REPORTED) {
            return CSL_REFUSED;
        }
        return 0;
    case OID_SL_SWAP:
        // A commit stores the value and adds no object. It is sent with the next loopback action.
        if (c.set_op == SET_OP_COMMIT)
            a[VKR_PA_SL_SWAP] = static_cast<uint8_t>(c.number);
        else if (c.set_op != SET_OP_CHECK && a[VKR_PA_SL_SWAP] == NOT_REPORTED)
            return CSL_REFUSED;
        return 0;
    case OID_SL_MAC:
        if (c.set_op == SET_OP_CHECK && byte_len(c) != MAC_BYTES) {
            refusal_text(c.e, TEXT_MAC);
            return CSL_REFUSED;
        }
        if (c.set_op == SET_OP_COMMIT) {
            // Guards the copy below, which reads six bytes, in case the commit was not preceded by
            // a check.
            if (byte_len(c) != MAC_BYTES)
                return CSL_REFUSED;
            memcpy(a + VKR_PA_SL_MAC, c.bytes->data, MAC_BYTES);
        }
        return 0;
    case OID_SL_VID:
        // Stored as 16 bits and sent later with the loopback action; this call itself sends
        // nothing.
        if (c.set_op == SET_OP_COMMIT)
            put_be16(a + VKR_PA_SL_VID, static_cast<uint16_t>(c.number));
        return 0;
    default:
        return CSL_REFUSED;
    }
}

}  // namespace

// The setting table of the unit (declared for the tests in their kit).
int ensk_set_object(element *e, int32_t number, const MIB_OctetString *bytes, int set_op, uint32_t id)
{
    // Common entry of the setters: it builds the request, lets the row functions check or store
    // it, and sends what they added in one message. A commit returns 0 when the message was sent
    // or none was needed, 1 when it could not be sent and -1 when it could not be started.
    SB_ASSERT_TEXT(e && (e->type == ELEMENT_SLOT || e->type == ELEMENT_PORT), "elem");
    set_call c{};
    c.e = e;
    c.slot = slot_of(e);
    c.st = vkr_full_state(c.slot);
    c.number = number;
    c.bytes = bytes;
    c.set_op = set_op;
    if (!is_manageable(c.slot))
        return CSL_REFUSED;
    uint32_t mode = 0;
    // Only whether SLOT_MODE reads matters here; its value is not used. Past this line the state
    // is known to exist, which the row functions depend on.
    if (!c.st || !jumper(c.slot, SLOT_MODE, &mode))
        return 0;
    vkr_commit msg;
    if (set_op == SET_OP_COMMIT) {
        // Has to come before the row functions, because their commit branches append to this
        // message.
        if (!msg.start(ENSK_SET_BUFFER))
            return -1;
        c.msg = &msg;
    }
    int rc;
    if (e->type == ELEMENT_PORT) {
        c.port = vkr_port_number(e);
        // The port number is used to compute offsets into the state, so one out of range must stop
        // here.
        if (c.port == 0 || c.port > ENSK_PORTS)
            return CSL_REFUSED;
        rc = row_port(c, id);
    } else {
        rc = row_slot(c, id);
    }
    // A commit can succeed with an empty message: the swap, address and VLAN settings only store.
    // Such a commit is done at this point and answers 0.
    if (rc != 0 || set_op != SET_OP_COMMIT || msg.objects == 0)
        return rc;
    // Closes the message and gives its final length; 0 means that it could not be completed, and
    // nothing is sent.
    uint32_t n = vkr_finish_trans(msg.buf, msg.pos);
    if (n == 0)
        return 1;
    return vkrSendMsg(c.slot, msg.buf, n) == 0 ? 0 : 1;
}

namespace {

// Passes a numeric setting on, with no octet string.
int set_int(element *e, int32_t v, int set_op, uint32_t id) { return ensk_set_object(e, v, nullptr, set_op, id); }

// Each use defines one setter with the signature the operation tables need. Such a setter differs
// from its neighbours in its object id alone, so all rules stay in ensk_set_object.
#define ENSK_SETTER(name, id)                                                                       \
    int name(element *e, int32_t value, int set_op) { return set_int(e, value, set_op, id); }
#define ENSK_OCTETS_SETTER(name, id)                                                                \
    int name(element *e, const MIB_OctetString *value, int set_op)                                  \
    {                                                                                               \
        return ensk_set_object(e, 0, value, set_op, id);                                            \
    }

ENSK_SETTER(ensk_set_reset, OID_CARD_RESET)
ENSK_SETTER(ensk_set_counters_state, OID_COUNTERS_STATE)
ENSK_SETTER(ensk_set_enable, OID_PORT_ENABLE)
ENSK_SETTER(ensk_set_speed, OID_PORT_SPEED)
ENSK_SETTER(ensk_set_duplex, OID_PORT_DUPLEX)
ENSK_SETTER(ensk_set_autoneg, OID_PORT_AUTONEG)
ENSK_SETTER(ensk_set_lin, OID_PORT_LIN)
ENSK_SETTER(ensk_set_mdi, OID_PORT_MDI_PINOUT)
ENSK_SETTER(ensk_set_autoneg_wait, OID_PORT_AUTONEG_WAIT)
ENSK_SETTER(ensk_set_threshold, OID_PORT_RATE_LIMIT)
ENSK_SETTER(ensk_set_preferred, OID_PORT_PREFERRED)
ENSK_SETTER(ensk_set_sl_action, OID_SL_ACTION)
ENSK_SETTER(ensk_set_sl_swap, OID_SL_SWAP)
ENSK_SETTER(ensk_set_sl_vid, OID_SL_VID)
ENSK_OCTETS_SETTER(ensk_set_autoneg_ad, OID_PORT_AUTONEG_AD)
ENSK_OCTETS_SETTER(ensk_set_sl_mac, OID_SL_MAC)

#undef ENSK_SETTER
#undef ENSK_OCTETS_SETTER

int ensk_set_user_port_ir(element *e, uint32_t value, int set_op)
{
    // The cast keeps the bits, and the row converts them back to unsigned. A value above INT32_MAX
    // therefore arrives intact and fails the range check.
    return set_int(e, static_cast<int32_t>(value), set_op, OID_CARD_USER_PORT_IR);
}

int ensk_set_loopback(element *e, int32_t value, int set_op)
{
    // The general loopback setting can do no more than switch the smart loopback off. Any other
    // value is refused, as starting one takes the action setting.
    return value == OFF ? set_int(e, OFF, set_op, OID_SL_ACTION) : CSL_REFUSED;
}

void ensk_set_mark_value(element *e, int32_t v)
{
    // The support step comes first so that a unit that is not manageable is skipped. The result of
    // the commit is not passed on, since the mark operations return nothing.
    if (set_int(e, v, SET_OP_SUPPORTED, OID_CARD_NM_CONFIGURED) == 0)
        set_int(e, v, SET_OP_COMMIT, OID_CARD_NM_CONFIGURED);
}

void ensk_set_mark(element *e) { ensk_set_mark_value(e, 1); }
void ensk_clear_mark(element *e) { ensk_set_mark_value(e, 0); }

// ---- getters --------------------------------------------------------------------------------------

// The common rule on a byte of the admin or oper block.
int stored_byte(element *e, uint32_t admin_at, uint32_t oper_at, int32_t *value, int get_op)
{
    // Stored values exist for these two operations. Of the rest, default and jumper get their own
    // codes, and any other operation returns 0 with the value left alone.
    if (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER) {
        const uint8_t *b = port_block(e, get_op == GET_OP_ADMIN);
        if (!b)
            return CSL_NO_VALUE;
        *value = b[get_op == GET_OP_ADMIN ? admin_at : oper_at];
        return 0;
    }
    return get_op == GET_OP_DEFAULT ? CSL_NO_DEFAULT : get_op == GET_OP_JUMPER ? CSL_NO_VALUE : 0;
}

// Default and jumper reads are answered from switches or constants, so the getters below branch on
// this before they look at stored bytes.
bool fixed_op(int get_op) { return get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER; }

int ensk_get_upgradable(element *, int32_t *value, int)
{
    *value = UPGRADABLE_YES;
    return 0;
}

int ensk_get_enable(element *e, int32_t *value, int get_op)
{
    if (fixed_op(get_op)) {
        *value = ON;
        return 0;
    }
    return stored_byte(e, VKR_PA_ENABLE, VKR_PO_ENABLE, value, get_op);
}

int ensk_get_speed(element *e, int32_t *value, int get_op)
{
    // An SFP port has its speed fixed by the switch, whatever operation is asked for. An
    // unreadable switch leaves 0 and gives 100M.
    if (!is_copper(e)) {
        uint32_t giga = 0;
        jumper(e, SLOT_1000M, &giga);
        *value = giga ? SPEED_1G : SPEED_100M;
        return 0;
    }
    if (fixed_op(get_op)) {
        uint32_t s = 0;
        if (!jumper(e, PORT_SPEED, &s))
            return CSL_NO_VALUE;
        if (s > 3)
            return CSL_NO_VALUE;
        *value = s == 2 ? SPEED_10M : SPEED_100M;
        return 0;
    }
    if (get_op == GET_OP_ADMIN) {
        const uint8_t *a = port_block(e, true);
        if (!a)
            return CSL_NO_VALUE;
        *value = a[VKR_PA_AUTONEG] == ON ? SPEED_OTHER : a[VKR_PA_SPEED];
        return 0;
    }
    return stored_byte(e, VKR_PA_SPEED, VKR_PO_SPEED, value, get_op);
}

int ensk_get_duplex(element *e, int32_t *value, int get_op)
{
    if (fixed_op(get_op)) {
        // Stays 1 on an SFP port, which has no duplex switch and so reports full duplex.
        uint32_t full = 1;
        if (is_copper(e))
            jumper(e, SLOT_DUPLEX, &full);
        *value = full ? DUPLEX_FULL : DUPLEX_HALF;
        return 0;
    }
    return stored_byte(e, VKR_PA_DUPLEX, VKR_PO_DUPLEX, value, get_op);
}

int ensk_get_autoneg(element *e, int32_t *value, int get_op)
{
    if (fixed_op(get_op)) {
        uint32_t s = 0;
        if (!is_copper(e) || !jumper(e, PORT_SPEED, &s))
            return CSL_NO_VALUE;
        *value = s == 0 ? ON : OFF;
        return 0;
    }
    return stored_byte(e, VKR_PA_AUTONEG, VKR_PO_AUTONEG, value, get_op);
}

int ensk_get_lin(element *e, int32_t *value, int get_op)
{
    if (fixed_op(get_op)) {
        uint32_t lin = 0;
        *value = jumper(e, SLOT_LIN, &lin) && lin ? ON : OFF;
        return 0;
    }
    // Refuses other operations before stored_byte, which would return 0 for them without setting
    // the value.
    if (get_op != GET_OP_ADMIN && get_op != GET_OP_OPER)
        return CSL_NO_VALUE;
    return stored_byte(e, VKR_PA_LIN, VKR_PO_LIN, value, get_op);
}

int ensk_get_mdi(element *e, int32_t *value, int get_op)
{
    if (fixed_op(get_op)) {
        uint32_t asense = 0;
        if (!is_copper(e) || !jumper(e, SLOT_ASENSE, &asense))
            return CSL_NO_VALUE;
        *value = asense == 0 ? ON : OFF;
        return 0;
    }
    return stored_byte(e, VKR_PA_MDI_PINOUT, VKR_PO_MDI_PINOUT, value, get_op);
}

int ensk_get_autoneg_wait(element *e, int32_t *value, int get_op)
{
    if (fixed_op(get_op)) {
        // An SFP port has no such setting, so the shared "not supported" getter answers for it.
        if (!is_copper(e))
            return port_get_not_supported_AutoNegWait(e, value, get_op);
        *value = 4;
        return 0;
    }
    return stored_byte(e, VKR_PA_AUTONEG_WAIT, VKR_PO_AUTONEG_WAIT, value, get_op);
}

// A one-byte string: -1 for an empty buffer or an unreadable SLOT_1000M.
int one_byte(element *e, MIB_OctetString *value, int get_op, uint32_t admin_at, uint32_t oper_at, bool ad)
{
    uint32_t giga = 0;
    if (!value || value->max_len < 1 || !jumper(e, SLOT_1000M, &giga))
        return -1;
    uint8_t b;
    if (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER) {
        const uint8_t *blk = port_block(e, get_op == GET_OP_ADMIN);
        if (!blk)
            return CSL_NO_VALUE;
        b = blk[get_op == GET_OP_ADMIN ? admin_at : oper_at];
    } else if (fixed_op(get_op)) {
        // An SFP port advertises gigabit alone, 0x20. In the other cases the base bits 0x0F are
        // joined by 0x20 when the gigabit switch is on, giving 0x2F.
        b = ad && !is_copper(e) ? ANEG_AD_GIGA : static_cast<uint8_t>(ANEG_AD_BASE | (giga ? ANEG_AD_GIGA : 0));
    } else {
        return 0;
    }
    // Clears the caller's whole buffer, so no old bytes remain behind the single one that counts.
    memset(value->data, 0, value->max_len);
    value->data[0] = b;
    value->cur_len = 1;
    return 0;
}

int ensk_get_autoneg_ad(element *e, MIB_OctetString *value, int get_op)
{
    return one_byte(e, value, get_op, VKR_PA_AUTONEG_AD, VKR_PO_AUTONEG_AD, true);
}

int ensk_get_autoneg_editable(element *e, MIB_OctetString *value, int get_op)
{
    return one_byte(e, value, get_op, VKR_PA_AUTONEG_EDITABLE, VKR_PO_AUTONEG_EDITABLE, false);
}

int ensk_get_threshold(element *e, int32_t *value, int get_op)
{
    const uint8_t *a = port_block(e, true), *o = port_block(e, false);
    if (!a || !o)
        return CSL_NO_VALUE;
    // Ports 1 and 2 have no limit whatever their stored word says; ports 3 and 4 have one once it
    // has been reported.
    bool none = e->id <= 2 || get_be32(a + VKR_PA_RATE_LIMIT) == RATE_NOT_REPORTED;
    switch (get_op) {
    case GET_OP_DEFAULT:
        if (none)
            return CSL_NO_DEFAULT;
        *value = 0;
        return 0;
    case GET_OP_JUMPER:
        if (none)
            return CSL_NO_VALUE;
        *value = 0;
        return 0;
    case GET_OP_ADMIN:
    case GET_OP_OPER:
        // Stored reads succeed even without a limit and hand out the marker itself, so a caller
        // has to compare with it before using the number.
        if (none) {
            *value = static_cast<int32_t>(RATE_NOT_REPORTED);
            return 0;
        }
        *value = static_cast<int32_t>(get_be32(get_op == GET_OP_ADMIN ? a + VKR_PA_RATE_LIMIT : o + VKR_PO_RATE_LIMIT));
        return 0;
    default:
        return 0;
    }
}

int ensk_get_preferred(element *e, int32_t *value, int get_op)
{
    if (e->id != 3 && e->id != 4)
        return CSL_NO_VALUE;
    switch (get_op) {
    case GET_OP_DEFAULT:
        *value = e->id == 4 ? ON : OFF;
        return 0;
    case GET_OP_ADMIN:
    case GET_OP_OPER: {
        int32_t v = 0;
        int rc = stored_byte(e, VKR_PA_PREFERRED, VKR_PO_PREFERRED, &v, get_op);
        // Narrows the byte to two answers: a marker or any other value than ON reads as OFF.
        if (rc == 0)
            *value = v == ON ? ON : OFF;
        return rc;
    }
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        return 0;
    }
}

int ensk_get_proto_caps(element *e, MIB_OctetString *value, int)
{
    uint32_t mode = 0, giga = 0;
    element *sl = slot_of(e);
    // Applies to the SFP ports of a remote unit in mode 2. Everything else gets -1 before the
    // buffer is touched.
    if (!value || value->max_len < PROTO_CAPS_BYTES || is_copper(e) || !is_remote(sl) ||
        !jumper(e, SLOT_MODE, &mode) || mode != MODE_SFP_UNITS)
        return -1;
    jumper(e, SLOT_1000M, &giga);
    memset(value->data, 0, value->max_len);
    // One capability bit is set in the fifth of ten bytes, and the speed switch picks which. An
    // unreadable switch counts as 100M.
    value->data[4] = giga == 0 ? PROTO_CAP_100M : PROTO_CAP_1G;
    value->cur_len = PROTO_CAPS_BYTES;
    return 0;
}

int ensk_get_supports_efm(element *e, int32_t *value)
{
    *value = is_copper(e) ? EFM_COPPER : EFM_SFP;
    return 0;
}

void ensk_get_led_description(element *, int led, char *buf, int size)
{
    // LEDs are numbered from 1 and the texts from 0. For a number out of range the buffer is left
    // as it was.
    if (led >= 1 && led <= static_cast<int>(ENSK_LEDS))
        bounded_text(buf, size, led_texts[led - 1]);
}

int ensk_led_description(element *e, int led, char *buf, int size)
{
    ensk_get_led_description(e, led, buf, size);
    return 0;
}

int32_t oper_byte(element *port, uint32_t at)
{
    const uint8_t *o = port_block(port, false);
    // Without a block the answer is 0, which equals none of the link, duplex or preference values
    // it is compared with.
    return o ? o[at] : 0;
}

// The first three LEDs describe the unit, the rest a port. For a LED without a port or rule the
// colour is left unchanged.
void ensk_get_led_color(element *e, int led, int32_t *colour)
{
    element *port = nullptr;
    if (led > 3) {
        // Two LEDs belong to a port: 4 and 5 give port 1, 6 and 7 port 2, 8 and 9 port 3, 10 and
        // 11 port 4. The cases below depend on this port being found.
        port = findChild(e, led / 2 - 1, ELEMENT_PORT, 0);
        if (!port)
            return;
        // Ports 3 and 4 are alternatives for the user side, so the LEDs of the one not preferred
        // stay dark whatever its link does.
        if (led >= 8 && oper_byte(port, VKR_PO_PREFERRED) == OFF) {
            *colour = LED_OFF_COLOUR;
            return;
        }
    }
    uint32_t v = 0;
    switch (led) {
    // Amber means that the switch reads and selects 100M. An unreadable switch shows green.
    case 1:
        *colour = jumper(e, SLOT_1000M, &v) && v == 0 ? LED_AMBER : LED_GREEN;
        return;
    case 2:
        *colour = jumper(e, SLOT_CPE, &v) && v == 0 ? LED_GREEN : LED_AMBER;
        return;
    case 3:
        *colour = LED_GREEN;
        return;
    case 4:
    case 6:
    case 8: {
        // Starts at zero, and status 0 maps to green, so a port without a diagnostics operation
        // shows green.
        ddiag_result r{};
        const PortOps *ops = to_port(port)->port_ops;
        if (ops && ops->getDDiag)
            ops->getDDiag(port, &r);
        *colour = r.status == 3 || r.status == 4 ? LED_AMBER : r.status == 1 ? LED_OFF_COLOUR : LED_GREEN;
        return;
    }
    case 5:
    case 7:
    case 9: {
        // A signal or a link proves that a module is present, so the presence bit is asked for
        // only without them. Then a missing module is dark, and one that is present or cannot be
        // read is amber.
        int32_t link = oper_byte(port, VKR_PO_LINK);
        if (link == LINK_SIGNAL || link == LINK_UP)
            *colour = LED_GREEN;
        else
            *colour = bitGet(e, PORT_PO_PRESENT, port->id, &v, GET_OP_OPER) == 0 && v == 0 ? LED_OFF_COLOUR
                                                                                         : LED_AMBER;
        return;
    }
    case 10:
        *colour = oper_byte(port, VKR_PO_LINK) == LINK_UP ? LED_GREEN : LED_OFF_COLOUR;
        return;
    case 11:
        *colour = oper_byte(port, VKR_PO_LINK) == LINK_UP && oper_byte(port, VKR_PO_DUPLEX) == DUPLEX_FULL
                      ? LED_GREEN
                      : LED_OFF_COLOUR;
        return;
    default:
        return;
    }
}

int ensk_get_manageable(element *) { return 1; }

// Fills the single row this unit has and returns the number of rows written, 1 or 0.
int ensk_get_nv_area_info(element *e, nv_bank_info *rows, int selector)
{
    const uint8_t *st = vkr_full_state(e);
    if (!e || e->type != ELEMENT_SLOT || !rows || selector != 1 || !st)
        return 0;
    nv_bank_info &r = rows[0];
    memset(&r, 0, sizeof r);
    r.IfIndex = element_ifindex(e);
    r.Bank = 1;
    r.Status = NV_BANK_PRIMARY;
    // The precision bounds how far the stored text is read, so a field filled to its end without a
    // terminator is not overrun.
    snprintf(r.Descr, sizeof r.Descr, "%.*s", 50, reinterpret_cast<const char *>(st + VKR_SO_MODEL));
    snprintf(r.Version, sizeof r.Version, "%.*s", 100, reinterpret_cast<const char *>(st + VKR_SO_SW_VERSION));
    uint32_t sum = 0;
    // The checksum is taken over the version text and not over the firmware image, so it changes
    // when the reported version does.
    r.Cksum = rev_sum(r.Version, static_cast<uint32_t>(strlen(r.Version)), &sum);
    return 1;
}

// ---- slot element operations ----------------------------------------------------------------------

int wait_admin(element *e, uint8_t *st, const char *fn)
{
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[VKR_MSG_MAX]);
    if (!buffer)
        return -1;
    if (vkrSendGetAdminAll(e) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): SendGetAdmin msg failed\n", fn, e->loc.text);
        return -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): GetAdmin msg sent\n", fn, e->loc.text);
    // Drops the mark of an earlier answer before the wait begins.
    put_be32(st + VKR_ST_ANSWERED, get_be32(st + VKR_ST_ANSWERED) & ~VKR_ADMIN_ANSWERED);
    if (vkrWaitResponse(e, cMgtGetAdmin, buffer.get()) != 0)
        return -1;
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): GetAdmin response received\n", fn, e->loc.text);
    return 0;
}

void seed_state(uint8_t *st)
{
    // Gives start values to fields for which the zeroed state would be misleading. It must run
    // before the admin answer arrives, or it would overwrite what the unit reported.
    for (uint32_t c = 0; c < 2; c++)
        st[VKR_SA_CHNL_USER_OAMPDUS + c] = USER_OAM_SEED;
    for (uint32_t n = 1; n <= ENSK_LEDS; n++)
        put_be32(st + vkr_led_color_at(n), LED_SEED_COLOUR);
    // A zero would read as a reported limit of 0 and open the setting; the marker keeps it refused
    // until the unit reports one.
    for (uint32_t p = 1; p <= ENSK_PORTS; p++)
        put_be32(st + vkr_port_admin_at(p) + VKR_PA_RATE_LIMIT, RATE_NOT_REPORTED);
}

// Builds the unit's state from nothing, talks to the unit when polling is already under way, and
// fills the table sizes and default map. A return of -1 leaves the default plug-in undone.
int ensk_slot_plugin(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    const char *fn = "ensk_slot_plugin";
    e->flags |= ELEM_KEEPS_CONFIG | ELEM_STATE_IN_PMEM;
    // State kept from an earlier plug-in is released first, so a repeated plug-in does not leak
    // it.
    if (e->pmem)
        freeRegs(e->pmem);
    e->pmem = reallocRegs(nullptr, VKR_STATE_SIZE, 8);
    uint8_t *st = vkr_full_state(e);
    if (!st)
        return -1;
    // Zero has a meaning in several fields: the last loopback action counts as not yet seen, and
    // the port poll result as good.
    memset(st, 0, VKR_STATE_SIZE);
    if (vkr_dnload_plugin(e) != 0)
        return -1;
    // The number stored next must name a registered table, so both lines belong together.
    vkr_register_entries(ENSK_ENTRIES, &ensk_entries);
    put_be32(st + VKR_ST_ENTRIES, ENSK_ENTRIES);
    st[VKR_ST_PORT_COUNT] = ENSK_PORTS;
    // During the first poll pass the exchange with the unit is skipped, so plug-in does not wait
    // for an answer then.
    if (!FirstPollThrough()) {
        vkr_apply_stored_trace(e);
        vkrProcessAllEvents(e);
        seed_state(st);
        // The greeting has to succeed before the settings are requested. A unit that does not
        // answer fails its plug-in here.
        if (vkr_greet_module(e, fn) != 0) {
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): Greet msg failed\n", fn, e->loc.text);
            return -1;
        }
        if (wait_admin(e, st, fn) != 0)
            return -1;
    }
    put_be32(st + VKR_SO_MAX_FLOW, ENSK_FLOW_ROWS);
    put_be32(st + VKR_SO_MAX_VIDMAP, ENSK_VIDMAP_ROWS);
    put_be32(st + VKR_SO_MAX_DSCP, ENSK_DSCP_ROWS);
    put_be32(st + VKR_SO_MAX_TAGPRIO, ENSK_TAGPRIO_ROWS);
    cos_tag_prio_map_row rows[VKR_TAGPRIO_ROWS];
    int n = vkr_default_tag_prio_map(e, rows);
    for (int r = 0; r < n; r++) {
        // Rows lie one after another, and the column constants count 32-bit words, hence the
        // factor 4 below.
        uint8_t *w = st + VKR_SA_TAGPRIO_TABLE + static_cast<uint32_t>(r) * VKR_TAGPRIO_ROW_SIZE;
        put_be32(w + 4 * VKR_ROW_CHASSIS, rows[r].chassis);
        put_be32(w + 4 * VKR_ROW_SLOT, rows[r].slot);
        put_be32(w + 4 * VKR_TAGPRIO_PRIORITY, rows[r].priority);
        put_be32(w + 4 * VKR_TAGPRIO_SLC_PRIO, rows[r].slc_prio);
    }
    return default_slot_plugin(e);
}

int ensk_slot_plugout(element *e)
{
    // The file map is keyed by the element's address, so the entry has to go before the element
    // does. Otherwise the file would stay open under a stale key.
    ensk_close_file(e);
    vkr_dnload_release(e);
    return default_slot_plugout(e);
}

int ensk_slot_poll(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    uint32_t cpe = 0;
    uint8_t *st = vkr_full_state(e);
    if (!st || !jumper(e, SLOT_CPE, &cpe))
        return 0;
    // A unit not switched to CPE gets a warning on each poll and no further work: no download
    // step, no default poll.
    if (cpe == 0) {
        sbmlog(LOG_WARNING, nullptr, "remote 1G-ENSK is not set as CPE (loc:%s/rem:%s)\n",
               e->remote_parent ? e->remote_parent->loc.text : "", e->loc.text);
        return 0;
    }
    vkrGetNmConfigured(e);
    // The download is moved on from the poll as well. No reply prompted this call, so it gets an
    // all-zero object.
    VkrObject tick{};
    vkr_dnload(e, &tick);
    default_slot_poll(e);
    uint32_t oam = st[VKR_SO_CHNL_USER_OAMPDUS];
    // The value 1 means there is nothing to publish. Other values go out as meta-MIB variable 28
    // of the slot.
    if (oam != USER_OAM_SKIP) {
        metamib_row row = {};
        row.ifIndex = element_ifindex(e);
        row.id = VAR_USER_OAM_1;
        row.oper.ops = &oid_uint32_ops;
        row.oper.d.u32 = oam;
        metamib_push_row(&row);
    }
    return 0;
}

void ensk_remote_slot_detect(element *e, int flags, int forced_idc)
{
    // Ports share this function through their operation table, and they need nothing beyond the
    // default detect.
    if (e->type == ELEMENT_PORT) {
        default_port_detect(e, flags, forced_idc);
        return;
    }
    bool present = e->flags & ELEM_PRESENT;
    nkr_remote_slot_detect(e, flags, forced_idc);
    // The board number is set only on the step from absent to present. A unit that was already
    // present keeps the ids it has.
    if (!present && is_remote(e) && (e->flags & ELEM_PRESENT)) {
        e->_idc = ENSK_BOARD;
        e->idc = ENSK_BOARD;
    }
}

// ---- port element operations ----------------------------------------------------------------------

void link_peers(element *a, element *b)
{
    a->remote_link = b;
    b->remote_link = a;
}

int ensk_port_plugin(element *port)
{
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    port->flags |= ELEM_KEEPS_CONFIG;
    element *sl = port->parent;
    element *rp = sl->remote_parent;
    // The first port found with its link up becomes the partner of the module's port that leads
    // here. Once that port has a partner, later ports leave it alone.
    if (is_remote(sl) && rp && !rp->remote_link && oper_byte(port, VKR_PO_LINK) == LINK_UP)
        link_peers(port, rp);
    return is_copper(port) ? default_port_plugin(port) : sg_port_plugin(port);
}

int ensk_port_plugout(element *port)
{
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    element *peer = port->remote_link;
    if (is_remote(port->parent) && peer) {
        // The peer may have been linked to another port since, and that link must survive.
        if (peer->remote_link == port)
            peer->remote_link = nullptr;
        port->remote_link = nullptr;
    } else {
        port->flags &= ~ELEM_REMOTE_PEER;
        port->remote_chassis_offset = 0;
    }
    return default_port_plugout(port);
}

// The chassis's loopback time-out in minutes, read under the write lock the
// store's setter expects to be held.
void supervise_smart_loopback(element *port, uint8_t *o)
{
    uint8_t now_value = o[VKR_PO_SL_ACTION];
    // A change is reported by one trap and ends this round. The timing below therefore starts no
    // earlier than the next poll.
    if (now_value != o[VKR_PO_SL_LAST_ACTION]) {
        // No action is 0: the first one reported since plug-in is no change.
        bool first = o[VKR_PO_SL_LAST_ACTION] == 0;
        o[VKR_PO_SL_LAST_ACTION] = now_value;
        if (first)
            return;
        if (now_value == OFF)
            port_loopback_off_trap(LOOPBACK_TRAP_SEVERITY, port);
        else
            port_loopback_on_trap(LOOPBACK_TRAP_SEVERITY, port);
        return;
    }
    // With the loopback off the start time is cleared, so the next one does not inherit an old
    // start.
    if (now_value == OFF) {
        put_be32(o + VKR_PO_SL_START_MIN, 0);
        return;
    }
    // Adding a minute keeps the result above 0, which is reserved for "not started": 30 seconds of
    // uptime give minute 1, 125 seconds give 3.
    uint32_t minute = static_cast<uint32_t>((GetSysUpTimeInt() + 60) / 60);
    uint32_t start = get_be32(o + VKR_PO_SL_START_MIN);
    if (start == 0) {
        put_be32(o + VKR_PO_SL_START_MIN, minute);
        return;
    }
    location chassis_loc;
    loc_init(&chassis_loc, TABLE_CHASSIS);
    // Only the chassis index and the remote part are copied, so the location names the chassis
    // that holds this port.
    chassis_loc.idx[0] = port->loc.idx[0];
    chassis_loc.remote = port->loc.remote;
    loc_s_update(&chassis_loc);
    int32_t timeout = 0;
    // Held to the end of the function, so the time-out is read and the loopback switched off under
    // one lock. The early return releases it too.
    ro_tree_write_locked lock;
    // A time-out of zero or less means that the loopback is not limited. The start minute stays
    // recorded.
    if (csl_integer_get(&chassis_loc, TAG_CHASSIS_LOOPBACK_TIMEOUT, &timeout, GET_OP_ADMIN) != 0 || timeout <= 0)
        return;
    // The full number of minutes has to pass: with start 10 and time-out 5, minute 15 does nothing
    // and minute 16 switches the loopback off.
    if (start + static_cast<uint32_t>(timeout) < minute) {
        csl_integer_set(&port->loc, TAG_SMART_LOOPBACK_ACTION, OFF, SET_OP_COMMIT, &port->msg);
        sbmlog(LOG_WARNING, nullptr, "%s: Disabling loopback after %d minute%s.\n", port->loc.text,
               static_cast<int>(timeout), timeout == 1 ? "" : "s");
        put_be32(o + VKR_PO_SL_START_MIN, 0);
    }
    // Frees whatever text the setter left in the port's message, since nobody reads it after a
    // poll.
    elem_msg_free(port);
}

int ensk_port_poll(element *port)
{
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    uint8_t *st = vkr_full_state(port->parent);
    uint8_t *o = port_block(port, false);
    if (!st || !o)
        return 0;
    supervise_smart_loopback(port, o);
    // Port 1 tries the link on behalf of all four. When its send fails, ports 2 to 4 send nothing
    // that round, so a dead link costs one attempt. This counts on port 1 being polled first.
    if (port->id == 1)
        put_be32(st + ENSK_ST_PORT_POLL, static_cast<uint32_t>(vkrSendPortPoll(port)));
    else if (get_be32(st + ENSK_ST_PORT_POLL) == 0)
        vkrSendPortPoll(port);
    if (!is_copper(port))
        return sg_port_poll(port);
    default_port_poll(port);
    // Reports the result of port 1's send, which was stored unsigned and regains its sign here.
    return static_cast<int>(get_be32(st + ENSK_ST_PORT_POLL));
}

// ---- bit tables -----------------------------------------------------------------------------------

constexpr uint32_t POPER = BIT_KIND_POPER, PJUMPER = BIT_KIND_PJUMPER;

// SW1 is byte 1 of CardDipSwitches, SW2 byte 0.
constexpr uint32_t SW1 = VKR_SO_DIP + 1, SW2 = VKR_SO_DIP;

// Eight switches of the first bank, four of the second and the end marker make the 13 entries. A
// new switch needs the size changed as well.
constexpr std::array<BitEntry, 13> make_dip_bits()
{
    std::array<BitEntry, 13> t{};
    constexpr uint32_t sw1[] = {SW1_F01, SW1_F02, SW1_F03, SW1_F04, SW1_F05, SW1_F06, SW1_F07, SW1_F08};
    constexpr uint32_t sw2[] = {SW2_F01, SW2_F02, SW2_F03, SW2_F04};
    for (uint32_t b = 0; b < 8; b++)
        t[b] = vkr_row(sw1[b], SW1, b, 0, PJUMPER);
    for (uint32_t b = 0; b < 4; b++)
        t[8 + b] = vkr_row(sw2[b], SW2, b, 0, PJUMPER);
    t[12] = vkr_row(FUNC_END, 0, 0, 0, 0);
    return t;
}
constexpr auto ensk_dip_bits = make_dip_bits();

// Twelve single rows, seven for each port, two channel rows, and the link to the switch table with
// the end marker: 12 + 28 + 2 + 2 = 44. Adding a row means changing this sum; too many rows fail
// to compile.
constexpr size_t ENSK_BITS = 12 + 7 * ENSK_PORTS + 2 + 2;

constexpr std::array<BitEntry, ENSK_BITS> make_bits()
{
    std::array<BitEntry, ENSK_BITS> t{};
    size_t k = 0;
    t[k++] = vkr_row(PORT_PREFERRED, SW2, 1, 0, PJUMPER);
    t[k++] = vkr_row(SLOT_DUPLEX, SW1, 7, 0, PJUMPER | BIT_INVERT);
    // Takes two bits, the switches SW1_6 and SW1_7, as one number from 0 to 3.
    t[k++] = vkr_row(PORT_SPEED, SW1, 5, 0, PJUMPER | bit_width(2));
    t[k++] = vkr_row(SLOT_ASENSE, SW1, 4, 0, PJUMPER | BIT_INVERT);
    t[k++] = vkr_row(SLOT_LIN, SW1, 3, 0, PJUMPER);
    t[k++] = vkr_row(SLOT_1000M, SW1, 2, 0, PJUMPER | BIT_INVERT);
    t[k++] = vkr_row(SLOT_CPE, SW1, 1, 0, PJUMPER);
    t[k++] = vkr_row(SLOT_SOLO, SW1, 0, 0, PJUMPER);
    // Overlaps the two rows above: it reads bits 0 and 1 together. Mode 2 has bit 1 set and bit 0
    // clear, so SLOT_CPE then reads 1 and SLOT_SOLO 0.
    t[k++] = vkr_row(SLOT_MODE, SW1, 0, 0, PJUMPER | bit_width(2));
    t[k++] = vkr_row(HW_CONFIGURED, VKR_SO_NM_CONFIGURED, 0, 0, POPER);
    t[k++] = vkr_row(SLOT_PWR_FAIL, VKR_SO_CHNL_FLAGS, 7, 0, POPER);
    for (uint32_t p = 1; p <= ENSK_PORTS; p++)
        k = vkr_port_rows(t.data(), k, p, false);
    k = vkr_channel_rows(t.data(), k);
    // Reads the same switch as SLOT_ASENSE but without the inversion, so the two give opposite
    // answers.
    t[k++] = vkr_row(PORT_FLOW_CONTROL, SW1, 4, 0, PJUMPER);
    // Continues into the table of single switches, which are therefore found through this table
    // too.
    t[k++] = vkr_follow(ensk_dip_bits.data());
    t[k++] = vkr_row(FUNC_END, 0, 0, 0, 0);
    return t;
}
constexpr auto ensk_bits = make_bits();
// Checks that the end marker really is the last entry, which ties the row count above to the rows
// made.
static_assert(ensk_bits.back().func == FUNC_END);

// The texts for a clear and a set switch must match the bit rows. SW1_3 names 1000Base-X first
// because SLOT_1000M is inverted, and SW1_8 names Full first because SLOT_DUPLEX is too.
const dip_row ensk_dip_rows[] = {
    {SW1_F01, 0, "Off", "On", "MODE", "SW1_1: Mode 1"},
    {SW1_F02, 0, "Off", "On", "MODE", "SW1_2: Mode 2"},
    {SW1_F03, 0, "1000Base-X", "100Base-X", "FE", "SW1_3: FO Speed"},
    {SW1_F04, 0, "Disable", "Enable", "LIN", "SW1_4: LIN"},
    {SW1_F05, 0, "MDI", "MDI-X", "MDIX", "SW1_5: Port 4 MDI/MDI-X"},
    {SW1_F06, 0, "Off", "On", "SPD", "SW1_6: Speed 1"},
    {SW1_F07, 0, "Off", "On", "SPD", "SW1_7: Speed 2"},
    {SW1_F08, 0, "Full", "Half", "HDX", "SW1_8: Duplex"},
    {SW2_F01, 0, "Fixed", "AutoNeg", "T-AN", "SW2_1: Trunk ports Auto-Negotiation"},
    {SW2_F02, 0, "Port 4", "Port 3", "U-P3", "SW2_2: Preferred User Port"},
    {SW2_F03, 0, "Off", "On", "FGEN", "SW2_3: Reserved"},
    {SW2_F04, 0, "Discard", "Transparent", "UOAM", "SW2_4: User Port OAMPDU handling"},
};
constexpr int32_t ENSK_DIP_ROWS = static_cast<int32_t>(std::size(ensk_dip_rows));
// Equals the number of switch bits in make_dip_bits; a switch added to one table belongs in the
// other.
static_assert(ENSK_DIP_ROWS == 12);

// ---- operation tables -----------------------------------------------------------------------------

ElementOps port_elem_ops(bool sfp)
{
    ElementOps ops = default_port_elem_ops;
    if (sfp)
        sg_port_elem_ops_fill(&ops);
    ops.detect = ensk_remote_slot_detect;
    ops.plugin = ensk_port_plugin;
    ops.plugout = ensk_port_plugout;
    ops.poll = ensk_port_poll;
    ops.csl_adjust = rmensk_Port_csl_adjust;
    return ops;
}
const ElementOps ensk_sfp_elem_ops = port_elem_ops(true);
const ElementOps ensk_copper_elem_ops = port_elem_ops(false);

PortOps port_ops(bool sfp)
{
    // Starts from the gigabit port defaults and replaces what the unit does differently.
    // Operations not named here keep their default.
    PortOps ops = default_gport_ops;
    ops.getConnector = rmyv_port_get_connector;
    ops.getEnable = ensk_get_enable;
    ops.setEnable = ensk_set_enable;
    ops.getLink = vkr_port_get_link;
    ops.getRxActivity = vkr_port_get_rx_activity;
    ops.getTxActivity = vkr_port_get_tx_activity;
    ops.getSpeed = ensk_get_speed;
    ops.setSpeed = ensk_set_speed;
    ops.getDuplex = ensk_get_duplex;
    ops.setDuplex = ensk_set_duplex;
    ops.getAutoNegotiation = ensk_get_autoneg;
    ops.setAutoNegotiation = ensk_set_autoneg;
    ops.getLIN = ensk_get_lin;
    ops.setLIN = ensk_set_lin;
    ops.getMDIPinout = ensk_get_mdi;
    ops.setMDIPinout = ensk_set_mdi;
    ops.getAutoNegWait = ensk_get_autoneg_wait;
    ops.setAutoNegWait = ensk_set_autoneg_wait;
    ops.getAutoNegAd = ensk_get_autoneg_ad;
    ops.setAutoNegAd = ensk_set_autoneg_ad;
    ops.getAutoNegEditable = ensk_get_autoneg_editable;
    ops.getThreshold = ensk_get_threshold;
    ops.setThreshold = ensk_set_threshold;
    ops.getPreferred = ensk_get_preferred;
    ops.setPreferred = ensk_set_preferred;
    ops.getProtoCapabilities = ensk_get_proto_caps;
    ops.getSupportsEfm = ensk_get_supports_efm;
    ops.getSmartLoopbackAction = vkr_port_get_SmartLoopbackAction;
    ops.setSmartLoopbackAction = ensk_set_sl_action;
    ops.getSmartLoopbackSwap = vkr_port_get_SmartLoopbackSwap;
    ops.setSmartLoopbackSwap = ensk_set_sl_swap;
    ops.getSmartLoopbackMac = vkr_port_get_SmartLoopbackMac;
    ops.setSmartLoopbackMac = ensk_set_sl_mac;
    ops.getSmartLoopbackVid = vkr_port_get_SmartLoopbackVid;
    ops.setSmartLoopbackVid = ensk_set_sl_vid;
    // Reaches the same stored action as the smart loopback setter, but can only switch it off.
    ops.setLoopback = ensk_set_loopback;
    ops.getStats = vkr_port_get_stats;
    ops.getRevision = vkr_port_get_revision;
    ops.getOperational = vkr_port_get_operational;
    ops.getRMChassis = vkr_port_get_rm_chassis;
    ops.getRMSlot = vkr_port_get_rm_slot;
    ops.getRMPort = vkr_port_get_rm_port;
    ops.getSupportsEnsk = vkr_port_get_SupportsEnsk;
    ops.setRefresh = vkr_port_set_refresh;
    // The copper port takes no pluggable module, so it keeps the default here.
    if (sfp)
        ops.getPluggablesData = vkr_port_get_pluggables_data;
    return ops;
}
const PortOps ensk_sfp_ops = port_ops(true);
const PortOps ensk_copper_ops = port_ops(false);

const port_driver ensk_sfp_driver = {.elem_ops = &ensk_sfp_elem_ops, .port_ops = &ensk_sfp_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};
const port_driver ensk_copper_driver = {.elem_ops = &ensk_copper_elem_ops, .port_ops = &ensk_copper_ops};

// Gives each port its code and driver. The closing entry ends the list, so a new port goes before
// it.
const port_override ensk_overrides[] = {
    {.port = 1, .variant = 0, .code_source = 0, .code = PORT_CODE_SFP, .driver = &ensk_sfp_driver},
    {.port = 2, .variant = 0, .code_source = 0, .code = PORT_CODE_SFP, .driver = &ensk_sfp_driver},
    {.port = 3, .variant = 0, .code_source = 0, .code = PORT_CODE_SFP, .driver = &ensk_sfp_driver},
    {.port = 4, .variant = 0, .code_source = 0, .code = PORT_CODE_COPPER, .driver = &ensk_copper_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Built once from a copy of the default slot operations, so the shared defaults are not altered.
const SlotOps ensk_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = ensk_set_reset;
    ops.setCountersState = ensk_set_counters_state;
    ops.setUserPortIR = ensk_set_user_port_ir;
    ops.getUserPortIR = vkr_slot_get_UserPortIR;
    ops.getUpgradable = ensk_get_upgradable;
    ops.getLedColor = ensk_get_led_color;
    ops.getLedDescription = ensk_led_description;
    ops.getOperationType = vkr_slot_get_operation_type;
    ops.getModel = vkr_slot_get_model;
    ops.getHardwareRevision = vkr_slot_get_revision;
    ops.getMacAddress = vkr_slot_get_mac_address;
    ops.getTemperature = vkr_slot_get_temperature;
    ops.getSupportsEnsk = vkr_slot_get_SupportsEnsk;
    ops.setRmTrace = rm_slot_set_rm_trace;
    ops.getRmTrace = rm_slot_get_rm_trace;
    ops.setRefresh = vkr_slot_set_refresh;
    return ops;
}();

const ElementOps ensk_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    // The same function serves slots and ports; it looks at the element type itself.
    ops.detect = ensk_remote_slot_detect;
    ops.con_open = vkr_slot_con_open;
    ops.con_close = vkr_slot_con_close;
    ops.plugin = ensk_slot_plugin;
    ops.plugout = ensk_slot_plugout;
    ops.poll = ensk_slot_poll;
    ops.get_manageable = ensk_get_manageable;
    ops.get_mark = vkr_slot_get_mark;
    ops.set_mark = ensk_set_mark;
    ops.clear_mark = ensk_clear_mark;
    ops.getNVAreaBanks = rmyv_get_nvarea_banks;
    ops.getNVArea = rmyv_get_nvarea;
    ops.setNVArea = rmyv_set_nvarea;
    ops.get_nv_area_info = ensk_get_nv_area_info;
    ops.loader_cmd = vkr_loader_cmd;
    return ops;
}();

}  // namespace

// Ties the unit's tables together for the slot code. The LED and switch counts come from the same
// constants as their tables, so they cannot drift apart.
const slot_driver vx520_rm_ensk_driver = {
    .reset = 2, .operation_type = 3, .portmap_variant = 0, .led_count = ENSK_LEDS, .port_data_rows = 4,
    .model_suffix = 0, .pout_count = 256, .pin_count = 0, .slot_ops = &ensk_slot_ops, .elem_ops = &ensk_slot_elem_ops,
    .bits = ensk_bits.data(), .overrides = ensk_overrides, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = ensk_dip_rows, .dip_count = ENSK_DIP_ROWS,
};
