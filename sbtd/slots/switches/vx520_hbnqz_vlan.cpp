// The GbE switch module's VLAN features (board id 568, vx520_hbnqz_driver),
// in switch mode: per-port access control of tagged and untagged frames by
// VLAN id lists, Q-in-Q tagging (a port adds, strips or ignores an outer
// tag), and MAPS, the management-VLAN heartbeat the FPGA runs between a
// master and a slave module.  Access control and MAPS apply while Q-in-Q is
// off; the Q-in-Q operations only in Q-in-Q mode.
//
// The settings are cached in the port records of pmem (vx520_hbnqz.h) and
// go to the switch chip over the ZBT bus: the VLAN engine updates the port
// masks of a VID range from one 24-byte range record, and the Q-in-Q
// settings are four registers of each port's MAC block.  The access-control
// settings are also saved in the module's configuration EEPROM, from which
// a plug-in of a configured module reads them back.
//
// Threads: the poller thread (commits, plug-in) and RPC threads with
// SET_OP_CHECK on the read-only copy; only commits touch the bus.
#include "sbtd/slots/switches/vx520_hbnqz.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/slots/rm/vlan_list.h"

#include <syslog.h>

#include <cstring>
#include <iterator>
#include <string>

namespace {

// ---- access control ----------------------------------------------------------------------------
constexpr int32_t HV_DENY_ALL = HBNQZ_ACC_DENY_ALL, HV_DENY_VLAN = HBNQZ_ACC_DENY_VLAN,
                  HV_PERMIT_VLAN = HBNQZ_ACC_PERMIT_VLAN, HV_PERMIT_ALL = HBNQZ_ACC_PERMIT_ALL;
constexpr size_t HV_TEXT_CHECK_MAX = 128;  // characters the operator may give
constexpr size_t HV_LIST_CHECK_MAX = 50;   // 25 single, start or end values
constexpr uint16_t HV_ALL_PORTS = 0xFFFF;

// ---- Q-in-Q ------------------------------------------------------------------------------------
constexpr int32_t HV_QINQ_ADD = 2, HV_QINQ_STRIP = 3, HV_QINQ_IGNORE = 4;
constexpr int32_t HV_PRIO_MAX = 7;
// The MAC block's registers and register 0's tag mode (bits 14-15).
constexpr uint32_t HV_MAC_BLOCK = 1;
constexpr uint32_t HV_MAC_CFG = 0, HV_MAC_STRIP = 36, HV_MAC_TAG_CTRL = 121, HV_MAC_TAG = 122;
constexpr uint32_t HV_MAC_MODE_SHIFT = 14;
constexpr uint32_t HV_MAC_MODE_MASK = 3u << HV_MAC_MODE_SHIFT;
constexpr uint32_t HV_MODE_IGNORE = 0, HV_MODE_ADD = 1, HV_MODE_STRIP = 3;
constexpr uint32_t HV_TAG_VID_MASK = 0x0FFF, HV_TAG_PRIO_SHIFT = 12, HV_TAG_PRIO_MASK = 7;
constexpr uint32_t HV_TAG_CTRL_ON = 0x180;

// One row of the Q-in-Q register tables: the values of action 2-4.
struct hv_qinq_row {
    int32_t action;
    uint32_t mode;       // register 0 bits 14-15
    uint32_t strip;      // register 36
    uint32_t tag_ctrl;   // register 121
    bool tag;            // register 122 = VID | priority << 12, else 0
};
constexpr hv_qinq_row hv_qinq_rows[] = {
    {.action = HV_QINQ_ADD, .mode = HV_MODE_ADD, .strip = 0, .tag_ctrl = HV_TAG_CTRL_ON, .tag = true},
    {.action = HV_QINQ_STRIP, .mode = HV_MODE_STRIP, .strip = 1, .tag_ctrl = 0, .tag = false},
    {.action = HV_QINQ_IGNORE, .mode = HV_MODE_IGNORE, .strip = 0, .tag_ctrl = HV_TAG_CTRL_ON, .tag = false},
};

// The group commit of the configuration store (action, VID, priority): one
// count for every module of this kind.
uint8_t commit_state = 0;

// ---- the VLAN engine (block 2, sub-block 0) ------------------------------------------------------
constexpr uint32_t HV_VLAN_BLOCK = 2, HV_VLAN_SUB = 0;
constexpr uint32_t HV_VLAN_SELECT = 0xE0;  // the VID the entry register shows
constexpr uint32_t HV_VLAN_ENTRY = 0xD0;   // the selected VID's port mask, or a command
constexpr uint8_t HV_ENTRY_STORE = 0x10;   // byte 3: store bytes 0-1 as the entry
constexpr uint8_t HV_ENTRY_FETCH = 1;      // byte 0: the next read answers the entry
constexpr uint8_t HV_ENTRY_CLEAR = 3;      // byte 0: clear the table
constexpr uint8_t HV_MAPS_MEMBERS = 0xF2;  // the internal ports (0xF0) and bit 1 stay members
// The MAPS VID's entry: every port, stored.
constexpr uint8_t hv_maps_entry[HBNQZ_ZBT_DATA] = {0x32, 0x03, 0x00, HV_ENTRY_STORE};

// The range record (long write).
constexpr int HV_REC_FIRST = 0, HV_REC_MAGIC = 2, HV_REC_LAST = 10, HV_REC_MASK1 = 16, HV_REC_MASK2 = 18,
              HV_REC_MASK3 = 20, HV_REC_FLAGS = 23;
constexpr uint8_t hv_rec_magic[4] = {0x20, 0xE0, 0x20, 0xD0};
constexpr uint8_t HV_REC_UPDATE = 0x10;

// ---- MAPS ----------------------------------------------------------------------------------------
constexpr int32_t HV_MAPS_OFF = 2, HV_MAPS_ON_VALUE = 3;  // getMapsHeartbeat, getMapsMode: 3 master
constexpr uint32_t HV_TIMER_MAX = 31;                      // 5-bit fields
constexpr uint8_t HV_VID_HIGH_MARK = 0xE0;                 // index 1 = 0xE0 | VID bits 8-11
constexpr uint32_t HV_SM_SHIFT = 3, HV_SM_MASK = 15;
constexpr const char *hv_sm_texts[] = {
    "Good (idle)",
    "Good (master idle)",
    "Bad (master failed)",
    "Good (slave idle)",
    "Bad (slave link1 failure)",
    "Waiting (slave link1 waiting to forward)",
    "Bad (slave link2 failure)",
    "Waiting (slave link2 waiting to forward)",
    "Bad (master link1 failure)",
    "Bad (slave report failure)",
    "Bad (master HB failure)",
};

// ---- the configuration EEPROM (0x59 while the FPGA opens the path) ----------------------------------
constexpr uint32_t HV_EEP_ADDR = 0x59;
constexpr uint32_t HV_REG_ENABLE = 0, HV_REG_PATH = 156;
constexpr uint8_t HV_ENABLE_OPEN = 0x41, HV_ENABLE_CLOSED = 0;
constexpr uint8_t HV_PATH_OPEN = 0xC0, HV_PATH_CLOSED = 1;

// ---- helpers ---------------------------------------------------------------------------------------

// A port's bit in the VLAN engine's masks; 0 outside ports 1-4.
uint16_t hv_port_mask(int32_t port)
{
    return port >= HBNQZ_PORT1 && port <= HBNQZ_PORTS ? HBNQZ_PORT_MASKS[port - 1] : 0;
}

uint16_t hv_others(uint16_t mask)
{
    return static_cast<uint16_t>(~mask);
}

// Refusal texts go to the caller, never from the poller.
int hv_refuse(element *e, int rc, const char *text)
{
    if (!in_poller())
        sbprintf(&e->msg, "%s", text);
    return rc;
}

// The cached VID list of a record, its length bounded by the field.
size_t hv_list_len(const uint8_t *rec)
{
    size_t n = rec[HBNQZ_REC_VID_LIST_LEN];
    return n < HBNQZ_REC_VID_LIST_SIZE ? n : HBNQZ_REC_VID_LIST_SIZE;
}

bool hv_listed(const uint8_t *rec, int32_t vid)
{
    return rm_vid_list_has(rec + HBNQZ_REC_VID_LIST, hv_list_len(rec), vid);
}

uint16_t hv_qinq_vid(const uint8_t *rec)
{
    return get_be16(rec + HBNQZ_REC_QINQ_VID);
}

bool hv_access_mode(element *sl)
{
    return hbnqz_switch(sl) && !hbnqz_qinq(sl);
}

// The cached-value getters' common answers: -100 default, -94 jumper, the
// value for admin and oper; other selectors leave it.
int hv_cached(int32_t cached, int32_t *value, int get_op)
{
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_ADMIN:
    case GET_OP_OPER:
        *value = cached;
        return 0;
    default:
        return 0;
    }
}

// One FPGA register of the module's own device, one byte: 0, or -1.
int hv_fpga_set(element *sl, uint32_t reg, uint8_t value)
{
    i2c_cmd c = {I2C_F_WRITE, sl->main_devid, static_cast<int32_t>(reg), 1, 0, &value};
    return generic_i2c(sl, &c) == 1 ? 0 : -1;
}

// A bit function write and the flush: 0, or -1.
int hv_set_flush(element *sl, uint32_t func, int32_t idx, uint32_t value)
{
    if (bitSet(sl, func, idx, value, SET_OP_COMMIT) != 0 || generic_reg_flush(sl) != 0)
        return -1;
    return 0;
}

// Writes one range record for VIDs first .. last: 0, or -1.
int hv_range(element *sl, int32_t first, int32_t last, uint16_t mask1, uint16_t mask2, uint16_t mask3, uint8_t flags)
{
    uint8_t rec[HBNQZ_ZBT_LONG_SIZE] = {};
    put_le(rec + HV_REC_FIRST, 2, static_cast<uint16_t>(first & RM_VID_MAX));
    memcpy(rec + HV_REC_MAGIC, hv_rec_magic, sizeof hv_rec_magic);
    put_le(rec + HV_REC_LAST, 2, static_cast<uint16_t>(last & RM_VID_MAX));
    put_le(rec + HV_REC_MASK1, 2, mask1);
    put_le(rec + HV_REC_MASK2, 2, mask2);
    put_le(rec + HV_REC_MASK3, 2, mask3);
    rec[HV_REC_FLAGS] = flags;
    return hbnqz_zbt_long_write(sl, rec);
}

// The range record for every VID but the MAPS VID m (1 .. m-1, m+1 .. 4095;
// empty ranges skipped).  A failure ends it: -1.
int hv_all_vids(element *sl, int32_t m, uint16_t mask1, uint16_t mask2, uint16_t mask3, uint8_t flags)
{
    const int32_t ranges[2][2] = {{1, m - 1}, {m + 1, RM_VID_MAX}};
    if (m < 1 || m > RM_VID_MAX)
        return hv_range(sl, 1, RM_VID_MAX, mask1, mask2, mask3, flags);
    for (const auto &r : ranges)
        if (r[0] <= r[1] && hv_range(sl, r[0], r[1], mask1, mask2, mask3, flags) != 0)
            return -1;
    return 0;
}

// A switch register of the VLAN engine: 0, or -1.
int hv_engine(element *sl, uint32_t reg, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    const uint8_t data[HBNQZ_ZBT_DATA] = {b0, b1, b2, b3};
    return hbnqz_zbt_write(sl, HV_VLAN_BLOCK, HV_VLAN_SUB, reg, data);
}

int hv_select_vid(element *sl, int32_t vid)
{
    return hv_engine(sl, HV_VLAN_SELECT, static_cast<uint8_t>(vid & 0xFF), static_cast<uint8_t>((vid >> 8) & 0x0F), 0,
                     0);
}

// A 32-bit switch register, its data bytes little-endian: 0, or -1.
int hv_zbt_put32(element *sl, uint32_t block, uint32_t sub, uint32_t reg, uint32_t value)
{
    uint8_t data[HBNQZ_ZBT_DATA];
    put_le(data, 4, value);
    return hbnqz_zbt_write(sl, block, sub, reg, data);
}

}  // namespace

// ---- MAPS --------------------------------------------------------------------------------------

namespace {

// getMapsVid: the VID in function 245 on a manageable module (admin, oper),
// else the identification EEPROM's item 5.
int hbnqz_get_maps_vid(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    if (!hv_access_mode(sl))
        return slot_get_not_supported_MapsVid(e, value, get_op);
    if (hbnqz_manageable(sl) && (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER)) {
        uint32_t low = 0, high = 0;
        if (bitGet(sl, HBNQZ_MAPS_VID, 0, &low, get_op) != 0 || bitGet(sl, HBNQZ_MAPS_VID, 1, &high, get_op) != 0)
            return -1;
        *value = static_cast<int32_t>(((high << 8) & 0xF00) + (low & 0xFF));
        return 0;
    }
    uint16_t vid = 0;
    if (eeprom_get_item(sl->eeprom + EEPROM_TLV_START, TLV_TAG_VLAN, 0, &vid, sizeof vid) != sizeof vid)
        return CSL_NO_DEFAULT;
    *value = vid;
    return 0;
}

// The MAPS VID in force: 0, or -1.
int hv_maps_vid(element *sl, int32_t *vid)
{
    *vid = 0;
    return hbnqz_get_maps_vid(sl, vid, GET_OP_OPER) == 0 ? 0 : -1;
}

int hbnqz_get_maps_mode(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    if (!hv_access_mode(sl))
        return slot_get_not_supported_MapsMode(e, value, get_op);
    uint32_t master = 0;
    if (bitGet(sl, HBNQZ_MAPS_MASTER, 0, &master, GET_OP_JUMPER) != 0)
        return -1;
    *value = master == 1 ? HV_MAPS_ON_VALUE : HV_MAPS_OFF;
    return 0;
}

int hbnqz_get_maps_heartbeat(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    if (!hbnqz_switch(sl))
        return slot_get_not_supported_MapsHeartbeat(e, value, get_op);
    if (!hbnqz_maps_available(sl) || hbnqz_qinq(sl))
        return CSL_NO_VALUE;
    uint32_t on = 0;
    if (bitGet(sl, HBNQZ_MAPS_HEARTBEAT, 0, &on, get_op) != 0)
        return -1;
    *value = on == 1 ? HV_MAPS_ON_VALUE : HV_MAPS_OFF;
    return 0;
}

int hv_get_timer(element *e, uint32_t func, int32_t *value, int get_op, csl_get_int_fn filler)
{
    element *sl = hbnqz_slot_of(e);
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    if (!hbnqz_switch(sl))
        return filler(e, value, get_op);
    if (!hbnqz_maps_available(sl) || hbnqz_qinq(sl))
        return CSL_NO_VALUE;
    uint32_t v = 0;
    if (bitGet(sl, func, 0, &v, get_op) != 0)
        return -1;
    *value = static_cast<int32_t>(v);
    return 0;
}

int hbnqz_get_maps_tx_timer(element *e, int32_t *value, int get_op)
{
    return hv_get_timer(e, HBNQZ_MAPS_TX_TIMER, value, get_op, slot_get_not_supported_MapsTxTimer);
}

int hbnqz_get_maps_rx_timer(element *e, int32_t *value, int get_op)
{
    return hv_get_timer(e, HBNQZ_MAPS_RX_TIMER, value, get_op, slot_get_not_supported_MapsRxTimer);
}

int hbnqz_get_maps_status(element *e, char *buf, int size)
{
    element *sl = hbnqz_slot_of(e);
    if (!hv_access_mode(sl))
        return default_slot_get_maps_status(e, buf, size);
    uint32_t on = 0, sm = 0;
    if (bitGet(sl, HBNQZ_MAPS_ON, 0, &on, GET_OP_OPER) != 0 || on == 0)
        return bounded_text(buf, size, "off");
    bitGet(sl, HBNQZ_MAPS_STATUS, 0, &sm, GET_OP_OPER);
    uint32_t state = (sm >> HV_SM_SHIFT) & HV_SM_MASK;
    // The states past the table have no text of their own.
    const char *text = state < std::size(hv_sm_texts) ? hv_sm_texts[state] : "Unknown";
    if (size <= 0)
        return 0;
    return snprintf(buf, static_cast<size_t>(size), "%s;  SM status: %s", "on", text);
}

int hbnqz_set_maps_mode(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// The MAPS setters' conditions: manageable, switch, MAPS master, no Q-in-Q.
bool hv_maps_settable(element *sl)
{
    return hbnqz_manageable(sl) && hbnqz_switch(sl) && hbnqz_maps_available(sl) && !hbnqz_qinq(sl);
}

int hbnqz_set_maps_heartbeat(element *e, int32_t value, int set_op)
{
    element *sl = hbnqz_slot_of(e);
    if (!hv_maps_settable(sl))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (bitSet(sl, HBNQZ_MAPS_241, 0, 1, SET_OP_COMMIT) != 0 ||
        hv_set_flush(sl, HBNQZ_MAPS_HEARTBEAT, 0, value == HV_MAPS_ON_VALUE ? 1 : 0) != 0)
        return -1;
    return 0;
}

int hv_set_timer(element *e, uint32_t func, int32_t value, int set_op)
{
    element *sl = hbnqz_slot_of(e);
    if (!hv_maps_settable(sl))
        return CSL_REFUSED;
    // A value the 5-bit field cannot hold would be cut.
    if (value < 0 || static_cast<uint32_t>(value) > HV_TIMER_MAX)
        return CSL_BAD_ARGUMENT;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return hv_set_flush(sl, func, 0, static_cast<uint32_t>(value));
}

int hbnqz_set_maps_tx_timer(element *e, int32_t value, int set_op)
{
    return hv_set_timer(e, HBNQZ_MAPS_TX_TIMER, value, set_op);
}

int hbnqz_set_maps_rx_timer(element *e, int32_t value, int set_op)
{
    return hv_set_timer(e, HBNQZ_MAPS_RX_TIMER, value, set_op);
}

// Gives the old MAPS VID its ordinary port membership again, moves MAPS to
// v in the FPGA, and makes v a VLAN of every port.
int hv_move_maps_vid(element *sl, int32_t v)
{
    int32_t old = 0;
    if (hv_maps_vid(sl, &old) != 0)
        return -1;
    uint16_t mask = 0;
    for (int32_t p = HBNQZ_PORT1; p <= HBNQZ_PORTS; p++) {
        const uint8_t *rec = hbnqz_record(sl, p);
        int32_t a = rec[HBNQZ_REC_ACC_TAGGED];
        bool listed = hv_listed(rec, old);
        if (a == HV_PERMIT_ALL || (a == HV_DENY_VLAN && !listed))
            mask |= hv_port_mask(p);
        else if (a == HV_DENY_ALL || (a == HV_PERMIT_VLAN && !listed))
            mask &= hv_others(hv_port_mask(p));
    }
    if (hv_select_vid(sl, old) != 0 ||
        hv_engine(sl, HV_VLAN_ENTRY, static_cast<uint8_t>((mask & 0xFF) | HV_MAPS_MEMBERS),
                  static_cast<uint8_t>(mask >> 8), 0, HV_ENTRY_STORE) != 0)
        return -1;
    if (hv_set_flush(sl, HBNQZ_MAPS_242, 0, 0) != 0 ||
        bitSet(sl, HBNQZ_MAPS_VID, 1, HV_VID_HIGH_MARK | ((v >> 8) & 0x0F), SET_OP_COMMIT) != 0 ||
        hv_set_flush(sl, HBNQZ_MAPS_VID, 0, static_cast<uint32_t>(v & 0xFF)) != 0 ||
        hv_set_flush(sl, HBNQZ_MAPS_242, 0, 1) != 0)
        return -1;
    if (hv_select_vid(sl, v) != 0 || hbnqz_zbt_write(sl, HV_VLAN_BLOCK, HV_VLAN_SUB, HV_VLAN_ENTRY, hv_maps_entry) != 0)
        return -1;
    return 0;
}

int hbnqz_set_maps_vid(element *e, int32_t value, int set_op)
{
    element *sl = hbnqz_slot_of(e);
    uint32_t on = 0;
    if (!hbnqz_manageable(sl) || !hv_access_mode(sl) || bitGet(sl, HBNQZ_MAPS_ON, 0, &on, GET_OP_OPER) != 0 ||
        on == 0)
        return CSL_REFUSED;
    // A VID the VLAN engine cannot address would land on another VID.
    if (value < 1 || value > RM_VID_MAX)
        return CSL_BAD_ARGUMENT;
    if (set_op == SET_OP_CHECK) {
        for (int32_t p = HBNQZ_PORT1; p <= HBNQZ_PORTS; p++) {
            if (!hv_listed(hbnqz_record(sl, p), value))
                continue;
            if (!in_poller())
                sbprintf(&e->msg, "SetMapsVid: AccControlVidList conflict port %d.\n", static_cast<int>(p));
            return CSL_REFUSED_NOW;
        }
        return 0;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    return hv_move_maps_vid(sl, value);
}

}  // namespace

// ---- access control ----------------------------------------------------------------------------

namespace {

// Saves port p's access-control record to the configuration EEPROM.  A
// failure is logged; the switch keeps the setting all the same.
void hv_save_record(element *sl, int32_t p)
{
    uint8_t out[HBNQZ_EEP_REC];
    hbnqz_access_record(hbnqz_record(sl, p), p, out);
    bool ok = hv_fpga_set(sl, HV_REG_ENABLE, HV_ENABLE_OPEN) == 0;
    ok = hv_fpga_set(sl, HV_REG_PATH, HV_PATH_OPEN) == 0 && ok;
    i2c_cmd c = {I2C_F_WRITE, HV_EEP_ADDR, HBNQZ_EEP_BASE + static_cast<int32_t>(HBNQZ_EEP_REC) * (p - 1), sizeof out,
                 0, out};
    ok = generic_i2c(sl, &c) == static_cast<int>(sizeof out) && ok;
    ok = hv_fpga_set(sl, HV_REG_PATH, HV_PATH_CLOSED) == 0 && ok;
    ok = hv_fpga_set(sl, HV_REG_ENABLE, HV_ENABLE_CLOSED) == 0 && ok;
    if (!ok)
        sbmlog(LOG_ERR, nullptr, "%s: port %d VLAN settings not saved in the module EEPROM\n", ll_name(sl),
               static_cast<int>(p));
}

// Programs port p's tagged access control into the VLAN engine: 0, or -1.
int hv_apply_tagged(element *sl, int32_t p)
{
    const uint8_t *rec = hbnqz_record(sl, p);
    uint16_t port = hv_port_mask(p), others = hv_others(port);
    int32_t m = 0;
    if (hv_maps_vid(sl, &m) != 0)
        return -1;
    uint16_t entry_mask2 = 0;
    switch (rec[HBNQZ_REC_ACC_TAGGED]) {
    case HV_DENY_ALL:
        return hv_all_vids(sl, m, others, 0, HV_ALL_PORTS, 0);
    case HV_PERMIT_ALL:
        return hv_all_vids(sl, m, HV_ALL_PORTS, port, HV_ALL_PORTS, HV_REC_UPDATE);
    case HV_DENY_VLAN:
        if (hv_all_vids(sl, m, HV_ALL_PORTS, port, HV_ALL_PORTS, HV_REC_UPDATE) != 0)
            return -1;
        break;
    case HV_PERMIT_VLAN:
        if (hv_all_vids(sl, m, others, 0, HV_ALL_PORTS, HV_REC_UPDATE) != 0)
            return -1;
        entry_mask2 = port;
        break;
    default:
        return 0;
    }
    const uint8_t *list = rec + HBNQZ_REC_VID_LIST;
    size_t n = hv_list_len(rec), at = 0;
    int first = 0, count = 0;
    while (size_t size = rm_vid_list_entry(list, n, at, &first, &count)) {
        if (hv_range(sl, first, first + count - 1, others, entry_mask2, HV_ALL_PORTS, HV_REC_UPDATE) != 0)
            return -1;
        at += size;
    }
    return 0;
}

bool hv_action_valid(int32_t a)
{
    return a >= HV_DENY_ALL && a <= HV_PERMIT_ALL;
}

// The access-control setters' conditions: 0 when they apply to the port.
int hv_acc_settable(element *e, element **sl, uint8_t **rec)
{
    *sl = hbnqz_slot_of(e);
    *rec = hbnqz_record(*sl, e->id);
    if (!*rec || !hbnqz_manageable(*sl) || !hv_access_mode(*sl))
        return CSL_REFUSED;
    return 0;
}

int hbnqz_get_acc_untag(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    const uint8_t *rec = hbnqz_record(sl, e->id);
    if (!rec || !hv_access_mode(sl))
        return port_get_not_supported_AccControlActionUntag(e, value, get_op);
    return hv_cached(rec[HBNQZ_REC_ACC_UNTAGGED], value, get_op);
}

int hbnqz_get_acc_tag(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    const uint8_t *rec = hbnqz_record(sl, e->id);
    if (!rec || !hv_access_mode(sl))
        return port_get_not_supported_AccControlActionTag(e, value, get_op);
    return hv_cached(rec[HBNQZ_REC_ACC_TAGGED], value, get_op);
}

int hbnqz_get_acc_vid_list(element *e, const char **text, int32_t *length, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    const uint8_t *rec = hbnqz_record(sl, e->id);
    if (!rec || !hv_access_mode(sl))
        return port_get_not_supported_AccControlVidList(e, text, length, get_op);
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    if (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER) {
        const char *t = reinterpret_cast<const char *>(rec + HBNQZ_REC_VID_TEXT);
        *text = t;
        *length = static_cast<int32_t>(strnlen(t, HBNQZ_REC_VID_TEXT_SIZE - 1));
    }
    return 0;
}

int hbnqz_set_acc_untag(element *e, int32_t value, int set_op)
{
    element *sl;
    uint8_t *rec;
    if (int rc = hv_acc_settable(e, &sl, &rec))
        return rc;
    if (!hv_action_valid(value))
        return CSL_BAD_ARGUMENT;
    if (set_op != SET_OP_COMMIT)
        return 0;
    rec[HBNQZ_REC_ACC_UNTAGGED] = static_cast<uint8_t>(value);
    uint16_t port = hv_port_mask(e->id);
    bool deny = value == HV_DENY_ALL;
    if (hv_range(sl, 0, 0, deny ? HV_ALL_PORTS : hv_others(port), deny ? port : 0, HV_ALL_PORTS, HV_REC_UPDATE) != 0)
        return -1;
    hv_save_record(sl, e->id);
    return 0;
}

int hbnqz_set_acc_tag(element *e, int32_t value, int set_op)
{
    element *sl;
    uint8_t *rec;
    if (int rc = hv_acc_settable(e, &sl, &rec))
        return rc;
    if (!hv_action_valid(value))
        return CSL_BAD_ARGUMENT;
    if (set_op != SET_OP_COMMIT)
        return 0;
    rec[HBNQZ_REC_ACC_TAGGED] = static_cast<uint8_t>(value);
    if (value != HV_DENY_ALL && value != HV_PERMIT_ALL && rec[HBNQZ_REC_VID_LIST_LEN] == 0)
        return 0;
    int rc = hv_apply_tagged(sl, e->id);
    hv_save_record(sl, e->id);
    return rc;
}

// The text's list form in list (its length in *n): 0, or the refusal.  An
// empty text is the empty list.
int hv_vid_list_check(element *e, const std::string &text, uint8_t *list, size_t *n)
{
    *n = 0;
    if (text.size() > HV_TEXT_CHECK_MAX)
        return hv_refuse(e, CSL_REFUSED_NOW, "Vid List string too long - max 128 characters.\n");
    int len = text.empty() ? 0 : RmAccVidStringToList(list, HBNQZ_REC_VID_LIST_SIZE, text.c_str());
    if (!text.empty() && len <= 0)
        return hv_refuse(e, CSL_REFUSED_NOW, "single values or dash-separated ranges, separated by commas.\n");
    if (static_cast<size_t>(len) > HV_LIST_CHECK_MAX)
        return hv_refuse(e, CSL_REFUSED_NOW, "too many vid's: max 25 single/start/end values allowed.\n");
    *n = static_cast<size_t>(len);
    return 0;
}

int hbnqz_set_acc_vid_list(element *e, const char *text, int32_t length, int set_op)
{
    element *sl;
    uint8_t *rec;
    if (int rc = hv_acc_settable(e, &sl, &rec))
        return rc;
    if (set_op != SET_OP_CHECK && set_op != SET_OP_COMMIT)
        return 0;
    if (!text || length < 0)
        return CSL_BAD_ARGUMENT;
    // The length a caller gives may run past a shorter text.
    std::string t(text, strnlen(text, static_cast<size_t>(length)));
    uint8_t list[HBNQZ_REC_VID_LIST_SIZE];
    size_t n = 0;
    if (int rc = hv_vid_list_check(e, t, list, &n)) {
        // A stored configuration reaches the commit unchecked.
        if (set_op == SET_OP_COMMIT)
            sbmlog(LOG_WARNING, nullptr, "%s: VID list \"%.40s\" refused\n", ll_name(e), t.c_str());
        return rc;
    }
    if (set_op == SET_OP_CHECK) {
        uint32_t configured = 0;
        int32_t m = 0;
        if (bitGet(sl, HW_CONFIGURED, 0, &configured, GET_OP_OPER) != 0)
            return -1;
        if (configured && hv_maps_vid(sl, &m) == 0 && rm_vid_list_has(list, n, m)) {
            if (!in_poller())
                sbprintf(&e->msg, "SetVidList(%s): MAPS VLAN Id conflict.\n", ll_name(e));
            return CSL_REFUSED_NOW;
        }
        return 0;
    }
    memset(rec + HBNQZ_REC_VID_TEXT, 0, HBNQZ_REC_VID_TEXT_SIZE);
    memcpy(rec + HBNQZ_REC_VID_TEXT, t.data(), t.size());
    memset(rec + HBNQZ_REC_VID_LIST, 0, HBNQZ_REC_VID_LIST_SIZE);
    memcpy(rec + HBNQZ_REC_VID_LIST, list, n);
    rec[HBNQZ_REC_VID_LIST_LEN] = static_cast<uint8_t>(n);
    int32_t a = rec[HBNQZ_REC_ACC_TAGGED];
    if (a != HV_DENY_VLAN && a != HV_PERMIT_VLAN)
        return 0;
    int rc = hv_apply_tagged(sl, e->id);
    hv_save_record(sl, e->id);
    return rc;
}

}  // namespace

// ---- Q-in-Q ------------------------------------------------------------------------------------

namespace {

const hv_qinq_row *hv_qinq_row_of(int32_t action)
{
    for (const hv_qinq_row &row : hv_qinq_rows)
        if (row.action == action)
            return &row;
    return nullptr;
}

// Writes port p's Q-in-Q configuration from its record: 0, 1 for an action
// it does not know (logged), or -1.
int write_qinq_config(element *sl, int32_t p)
{
    const uint8_t *rec = hbnqz_record(sl, p);
    int32_t a = rec[HBNQZ_REC_QINQ_ACTION];
    const hv_qinq_row *row = hv_qinq_row_of(a);
    uint16_t port = hv_port_mask(p);
    uint32_t vid = hv_qinq_vid(rec) & HV_TAG_VID_MASK;
    switch (a) {
    case HV_QINQ_STRIP:
        if (hv_range(sl, 1, RM_VID_MAX, hv_others(port), port, HV_ALL_PORTS, HV_REC_UPDATE) != 0)
            return -1;
        break;
    case HV_QINQ_IGNORE:
        if (p == HBNQZ_PORT1) {
            sbmlog(LOG_INFO, nullptr, "%s(%s): clearing vlan table\n", "write_qinq_config", ll_name(sl));
            if (hv_engine(sl, HV_VLAN_ENTRY, HV_ENTRY_CLEAR, 0, 0, 0) != 0)
                return -1;
        }
        break;
    case HV_QINQ_ADD: {
        if (hv_range(sl, 1, RM_VID_MAX, hv_others(port), 0, HV_ALL_PORTS, HV_REC_UPDATE) != 0)
            return -1;
        uint16_t network = 0;
        for (int32_t n = HBNQZ_PORT1; n <= HBNQZ_PORTS && !network; n++)
            if (hbnqz_record(sl, n)[HBNQZ_REC_QINQ_ACTION] == HV_QINQ_STRIP)
                network = hv_port_mask(n);
        if (hv_range(sl, static_cast<int32_t>(vid), static_cast<int32_t>(vid), 0, network | port, 0, HV_REC_UPDATE) !=
            0)
            return -1;
        break;
    }
    default:
        sbmlog(LOG_ERR, nullptr, "%s(%s): unexpected VlanTagAction: %02x\n", "write_qinq_config", ll_name(sl),
               static_cast<unsigned>(a));
        return 1;
    }
    uint32_t sub = static_cast<uint32_t>(hbnqz_sub_block(p));
    uint32_t cfg = 0;
    if (hbnqz_zbt_read(sl, HV_MAC_BLOCK, sub, HV_MAC_CFG, &cfg) != 0)
        return -1;
    cfg = (cfg & ~HV_MAC_MODE_MASK) | row->mode << HV_MAC_MODE_SHIFT;
    uint32_t tag = row->tag ? vid | (rec[HBNQZ_REC_QINQ_PRIO] & HV_TAG_PRIO_MASK) << HV_TAG_PRIO_SHIFT : 0;
    if (hv_zbt_put32(sl, HV_MAC_BLOCK, sub, HV_MAC_CFG, cfg) != 0 ||
        hv_zbt_put32(sl, HV_MAC_BLOCK, sub, HV_MAC_STRIP, row->strip) != 0 ||
        hv_zbt_put32(sl, HV_MAC_BLOCK, sub, HV_MAC_TAG_CTRL, row->tag_ctrl) != 0 ||
        hv_zbt_put32(sl, HV_MAC_BLOCK, sub, HV_MAC_TAG, tag) != 0)
        return -1;
    return 0;
}

// A write's answer as a setter's: a failure -1, else 0.
int hv_write_answer(element *sl, int32_t p)
{
    return write_qinq_config(sl, p) < 0 ? -1 : 0;
}

void hv_clear_tag(uint8_t *rec)
{
    put_be16(rec + HBNQZ_REC_QINQ_VID, 0);
    rec[HBNQZ_REC_QINQ_PRIO] = 0;
}

// Reads port p's Q-in-Q configuration back from the switch: 0, or -1.
int hv_read_qinq_port(element *sl, int32_t p)
{
    uint8_t *rec = hbnqz_record(sl, p);
    uint32_t sub = static_cast<uint32_t>(hbnqz_sub_block(p));
    uint32_t cfg = 0, tag = 0;
    if (hbnqz_zbt_read(sl, HV_MAC_BLOCK, sub, HV_MAC_CFG, &cfg) != 0)
        return -1;
    switch ((cfg & HV_MAC_MODE_MASK) >> HV_MAC_MODE_SHIFT) {
    case HV_MODE_ADD:
        if (hbnqz_zbt_read(sl, HV_MAC_BLOCK, sub, HV_MAC_TAG, &tag) != 0)
            return -1;
        rec[HBNQZ_REC_QINQ_ACTION] = HV_QINQ_ADD;
        put_be16(rec + HBNQZ_REC_QINQ_VID, static_cast<uint16_t>(tag & HV_TAG_VID_MASK));
        rec[HBNQZ_REC_QINQ_PRIO] = static_cast<uint8_t>((tag >> HV_TAG_PRIO_SHIFT) & HV_TAG_PRIO_MASK);
        return 0;
    case HV_MODE_STRIP:
        rec[HBNQZ_REC_QINQ_ACTION] = HV_QINQ_STRIP;
        return 0;
    case HV_MODE_IGNORE:
        rec[HBNQZ_REC_QINQ_ACTION] = HV_QINQ_IGNORE;
        hv_clear_tag(rec);
        return 0;
    default:
        sbmlog(LOG_ERR, nullptr, "%s(%s): unexpected MAC_CFG read(%d): %08x\n", "read_qinq_config", ll_name(sl),
               static_cast<int>(p), static_cast<unsigned>(cfg));
        return 0;
    }
}

int read_qinq_config(element *sl)
{
    for (int32_t p = HBNQZ_PORT1; p <= HBNQZ_PORTS; p++)
        if (hv_read_qinq_port(sl, p) != 0)
            return -1;
    return 0;
}

// The Q-in-Q setters' conditions: 0 when they apply to the port.
int hv_qinq_settable(element *e, element **sl, uint8_t **rec)
{
    *sl = hbnqz_slot_of(e);
    *rec = hbnqz_record(*sl, e->id);
    if (!*rec || !hbnqz_manageable(*sl) || !hbnqz_qinq(*sl))
        return CSL_REFUSED;
    return 0;
}

// Whether another port of the slot has the byte at `at` of its record
// equal to value (16 bits big-endian with wide).
bool hv_other_port_has(element *sl, int32_t p, int32_t at, int32_t value, bool wide)
{
    for (int32_t n = HBNQZ_PORT1; n <= HBNQZ_PORTS; n++) {
        const uint8_t *rec = hbnqz_record(sl, n);
        if (n != p && (wide ? get_be16(rec + at) : rec[at]) == value)
            return true;
    }
    return false;
}

int hbnqz_get_qinq(element *e, int32_t *value, int get_op, csl_get_int_fn filler, int32_t at)
{
    element *sl = hbnqz_slot_of(e);
    const uint8_t *rec = hbnqz_record(sl, e->id);
    if (!rec || !hbnqz_qinq(sl))
        return filler(e, value, get_op);
    return hv_cached(at == HBNQZ_REC_QINQ_VID ? hv_qinq_vid(rec) : rec[at], value, get_op);
}

int hbnqz_get_qinq_action(element *e, int32_t *value, int get_op)
{
    return hbnqz_get_qinq(e, value, get_op, port_get_not_supported_VlanTagAction, HBNQZ_REC_QINQ_ACTION);
}

int hbnqz_get_qinq_vid(element *e, int32_t *value, int get_op)
{
    return hbnqz_get_qinq(e, value, get_op, port_get_not_supported_VlanTagVid, HBNQZ_REC_QINQ_VID);
}

int hbnqz_get_qinq_priority(element *e, int32_t *value, int get_op)
{
    return hbnqz_get_qinq(e, value, get_op, port_get_not_supported_VlanTagPriority, HBNQZ_REC_QINQ_PRIO);
}

int hbnqz_set_qinq_action(element *e, int32_t value, int set_op)
{
    element *sl;
    uint8_t *rec;
    if (int rc = hv_qinq_settable(e, &sl, &rec))
        return rc;
    if (value < 0 || value > UINT8_MAX)
        return CSL_BAD_ARGUMENT;
    if (set_op == SET_OP_CHECK && value == HV_QINQ_STRIP &&
        hv_other_port_has(sl, e->id, HBNQZ_REC_QINQ_ACTION, HV_QINQ_STRIP, false))
        return hv_refuse(e, CSL_REFUSED, "Only one network port(action=strip) allowed.\n");
    if (set_op != SET_OP_COMMIT)
        return 0;
    rec[HBNQZ_REC_QINQ_ACTION] = static_cast<uint8_t>(value);
    int s = commit_state;
    if (value == HV_QINQ_ADD && s == 0) {
        commit_state = 1;
        return 0;
    }
    int rc = 0;
    if ((value == HV_QINQ_ADD || s != 0) && s != 2)
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): unexpected action commit; state = %d action = %d\n",
               "hbnqz_set_qinq_action", ll_name(e), s, static_cast<int>(value));
    else
        rc = hv_write_answer(sl, e->id);
    commit_state = 0;
    if (value != HV_QINQ_ADD)
        hv_clear_tag(rec);
    return rc;
}

int hbnqz_set_qinq_vid(element *e, int32_t value, int set_op)
{
    element *sl;
    uint8_t *rec;
    if (int rc = hv_qinq_settable(e, &sl, &rec))
        return rc;
    // The VID shares register 122 with the priority above it.
    if (value < 0 || value > RM_VID_MAX)
        return CSL_BAD_ARGUMENT;
    if (set_op == SET_OP_CHECK && hv_other_port_has(sl, e->id, HBNQZ_REC_QINQ_VID, value, true))
        return hv_refuse(e, CSL_REFUSED_NOW, "Duplicate vid, check other ports.\n");
    if (set_op != SET_OP_COMMIT)
        return 0;
    put_be16(rec + HBNQZ_REC_QINQ_VID, static_cast<uint16_t>(value));
    if (commit_state > 1) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): unexpected commit vid; state = %d vid = %d)\n", "hbnqz_set_qinq_vid",
               ll_name(e), static_cast<int>(commit_state), static_cast<int>(value));
        commit_state = 0;
    } else {
        commit_state++;
    }
    return 0;
}

int hbnqz_set_qinq_priority(element *e, int32_t value, int set_op)
{
    element *sl;
    uint8_t *rec;
    if (int rc = hv_qinq_settable(e, &sl, &rec))
        return rc;
    if (value < 0 || value > HV_PRIO_MAX)
        return CSL_BAD_ARGUMENT;
    if (set_op != SET_OP_COMMIT)
        return 0;
    rec[HBNQZ_REC_QINQ_PRIO] = static_cast<uint8_t>(value);
    int rc = 0;
    switch (commit_state) {
    case 0:
        commit_state = 1;
        return 0;
    case 1:
        commit_state = 0;
        return 0;
    case 2:
        rc = hv_write_answer(sl, e->id);
        break;
    default:
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): unexpected commit priority; state = %d priority = %d\n",
               "hbnqz_set_qinq_priority", ll_name(e), static_cast<int>(commit_state), static_cast<int>(value));
        break;
    }
    commit_state = 0;
    return rc;
}

}  // namespace

// ---- read-back ---------------------------------------------------------------------------------

namespace {

// Switch mode: the access control from the configuration EEPROM and the
// switch's VID 0 entry.  0, or -1 when the switch does not answer.
int hv_read_access_config(element *sl)
{
    uint8_t image[HBNQZ_EEP_IMAGE] = {};
    bool ok = hv_fpga_set(sl, HV_REG_ENABLE, HV_ENABLE_OPEN) == 0 && hv_fpga_set(sl, HV_REG_PATH, HV_PATH_OPEN) == 0;
    i2c_cmd c = {0, HV_EEP_ADDR, HBNQZ_EEP_BASE, sizeof image, 0, image};
    ok = ok && generic_i2c(sl, &c) == static_cast<int>(sizeof image);
    hv_fpga_set(sl, HV_REG_PATH, HV_PATH_CLOSED);
    hv_fpga_set(sl, HV_REG_ENABLE, HV_ENABLE_CLOSED);
    if (!ok) {
        sbmlog(LOG_ERR, nullptr, "%s: module EEPROM unreadable, VLAN settings not restored\n", ll_name(sl));
        memset(image, 0, sizeof image);
    }
    uint32_t vid0 = 0;
    if (hv_select_vid(sl, 0) != 0 || hv_engine(sl, HV_VLAN_ENTRY, HV_ENTRY_FETCH, 0, 0, 0) != 0 ||
        hbnqz_zbt_read(sl, HV_VLAN_BLOCK, HV_VLAN_SUB, HV_VLAN_ENTRY, &vid0) != 0)
        return -1;
    if (ok)
        hbnqz_restore_access_image(sl->pmem->bank, image, static_cast<uint16_t>(vid0), ll_name(sl));
    return 0;
}

}  // namespace

int hbnqz_read_back_config(element *slot)
{
    if (!hbnqz_record(slot, HBNQZ_PORT1))
        return -1;
    if (hbnqz_qinq(slot))
        return read_qinq_config(slot);
    if (hbnqz_switch(slot))
        return hv_read_access_config(slot);
    return 0;
}

void hbnqz_vlan_slot_ops_fill(SlotOps *ops)
{
    ops->getMapsMode = hbnqz_get_maps_mode;
    ops->getMapsHeartbeat = hbnqz_get_maps_heartbeat;
    ops->getMapsTxTimer = hbnqz_get_maps_tx_timer;
    ops->getMapsRxTimer = hbnqz_get_maps_rx_timer;
    ops->getMapsVid = hbnqz_get_maps_vid;
    ops->getMapsStatus = hbnqz_get_maps_status;
    ops->setMapsMode = hbnqz_set_maps_mode;
    ops->setMapsHeartbeat = hbnqz_set_maps_heartbeat;
    ops->setMapsTxTimer = hbnqz_set_maps_tx_timer;
    ops->setMapsRxTimer = hbnqz_set_maps_rx_timer;
    ops->setMapsVid = hbnqz_set_maps_vid;
}

void hbnqz_vlan_port_ops_fill(PortOps *ops)
{
    ops->getAccControlActionUntag = hbnqz_get_acc_untag;
    ops->setAccControlActionUntag = hbnqz_set_acc_untag;
    ops->getAccControlActionTag = hbnqz_get_acc_tag;
    ops->setAccControlActionTag = hbnqz_set_acc_tag;
    ops->getAccControlVidList = hbnqz_get_acc_vid_list;
    ops->setAccControlVidList = hbnqz_set_acc_vid_list;
    ops->getVlanTagAction = hbnqz_get_qinq_action;
    ops->setVlanTagAction = hbnqz_set_qinq_action;
    ops->getVlanTagVid = hbnqz_get_qinq_vid;
    ops->setVlanTagVid = hbnqz_set_qinq_vid;
    ops->getVlanTagPriority = hbnqz_get_qinq_priority;
    ops->setVlanTagPriority = hbnqz_set_qinq_priority;
}
