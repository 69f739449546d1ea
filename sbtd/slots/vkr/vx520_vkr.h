// The 10G service module with traffic generator and analyser (board 595,
// two slots wide: vx520_vkr_driver in the higher slot, its twin
// vx520_vkrv_driver, 100595, in the slot below) and what the demarcation
// module and the remote service unit take from it: the setting table
// behind every setter, the pluggable writes, the LED lookup, the slot
// plug-in and the port plug-out.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <array>
#include <cstdint>
#include <cstdlib>

struct element;
struct MIB_OctetString;

// Object ids of the setting table.  The generator's addresses and tag are
// kept apart (ids 1-3) and go to the module inside TrafficGenHeaders; the
// user-OAM settings of channels 1 and 2 are named by their meta-MIB
// variables.
enum : uint32_t {
    VKR_OID_TG_DA = 1,
    VKR_OID_TG_SA = 2,
    VKR_OID_TG_TAG = 3,
    VKR_VAR_USER_OAM_1 = 28,
    VKR_VAR_USER_OAM_2 = 29,
    VKR_OID_CARD_RESET = 0x01000009,
    VKR_OID_CARD_PREFERRED_XFP = 0x01002711,
    VKR_OID_CARD_PREFERRED_SFPPLUS = 0x01002712,
    VKR_OID_CARD_NM_CONFIGURED = 0x01002713,
    VKR_OID_PORT_ENABLE = 0x0300000e,
    VKR_OID_PORT_LIN = 0x03000010,
    VKR_OID_PORT_RATE_LIMIT = 0x03002711,
    VKR_OID_PORT_LPBK_ACTION = 0x03002778,
    VKR_OID_PORT_TUNABLE_CHNL = 0x03002779,
    VKR_OID_PORT_TUNABLE_PSWD = 0x0300277a,
    VKR_OID_ETH_STATS_COUNTERS_STATE = 0x05000002,
    VKR_OID_CHNL_USER_OAMPDUS = 0x07000004,
    VKR_OID_TG_ACTION = 0x0a000001,
    VKR_OID_TG_FRAME_SIZE = 0x0a000002,
    VKR_OID_TG_FRAME_SIZE_TYPE = 0x0a000003,
    VKR_OID_TG_FRAME_COUNT = 0x0a000004,
    VKR_OID_TG_FRAME_COUNT_TYPE = 0x0a000005,
    VKR_OID_TG_IPG = 0x0a000006,
    VKR_OID_TG_HEADERS = 0x0a000009,
    VKR_OID_TG_DA_TYPE = 0x0a00000a,
    VKR_OID_TG_SA_TYPE = 0x0a00000b,
    VKR_OID_TG_TAG_TYPE = 0x0a00000c,
    VKR_OID_TG_PATTERN = 0x0a00000d,
    VKR_OID_TG_PATTERN_TYPE = 0x0a00000e,
    VKR_OID_LGA_ACTION = 0x0b000001,
    VKR_OID_LGA_INTERVAL = 0x0b000002,
    VKR_OID_PM_ACTION = 0x0c000001,
    VKR_OID_PM_SIZE = 0x0c000003,
    VKR_OID_PM_DURATION = 0x0c000004,
};

// The 10G module's roles (SLOT_MODE, the jumper bits 0-2 of its first DIP
// byte) and their texts; "undefined" beyond the table.
enum : uint32_t {
    VKR_MODE_CO_SINGLE = 0,
    VKR_MODE_SOLO = 1,
    VKR_MODE_CO_DUAL = 2,
    VKR_MODE_CPE_SINGLE = 4,
    VKR_MODE_REPEATER = 5,
    VKR_MODE_CPE_DUAL = 6,
};
const char *vx520_vkr_mode_text(uint32_t mode);

// A SetCommit under construction: objects are appended until the buffer
// is full (the chain then fails at vkr_finish_trans).
struct vkr_commit {
    uint8_t *buf = nullptr;
    uint8_t *pos = nullptr;
    uint32_t size = 0;
    uint32_t objects = 0;

    vkr_commit() = default;
    vkr_commit(const vkr_commit &) = delete;
    vkr_commit &operator=(const vkr_commit &) = delete;
    ~vkr_commit() { free(buf); }
    // False when memory is short.
    bool start(uint32_t bytes)
    {
        buf = static_cast<uint8_t *>(malloc(bytes));
        if (!buf)
            return false;
        size = bytes;
        pos = buf + vkr_init_trans(buf, size, cMgtSetCommit);
        return true;
    }
    void add(uint32_t id, uint32_t index, uint32_t value)
    {
        pos = vkr_add_int_object(pos, buf + size, cTlvObject, id, index, value);
        objects++;
    }
    void add_bytes(uint32_t id, uint32_t index, const uint8_t *bytes, uint32_t n)
    {
        pos = vkr_add_char_object(pos, buf + size, cTlvObject, id, index, bytes, n);
        objects++;
    }
};

// The setting table: an integer or a byte string (never both) for the
// object `id` of a slot or port element.  SET_OP_SUPPORTED, SET_OP_CHECK and
// SET_OP_COMMIT run their columns; a commit sends what it built as one
// SetCommit (0 sent, 1 not).  -95 refused, -96 refused now (with the text in
// the element's message buffer off the poller thread), 0 accepted; 0 too,
// with nothing done, while the slot's mode does not read.
int vkr_set_object(element *e, int32_t number, const MIB_OctetString *bytes, int set_op, uint32_t id);
int vkr_set_int_object(element *e, int32_t value, int set_op, uint32_t id);
int vkr_set_octets_object(element *e, const MIB_OctetString *value, int set_op, uint32_t id);

// PortOps setPluggablesData: page 0, offset 112 (two bytes, the tunable
// channel) or 123 (four bytes, the tunable password): the length when
// committed, else 0 (logged).
int vx520_vkr_port_set_pluggables_data(element *port, int page, int offset, const uint8_t *data, int length);
// The same through another module's setting table `set`, logging as `fn`;
// the tunable objects' ids are the same on every service module.
int vkr_write_pluggables(element *port, int page, int offset, const uint8_t *data, int length, const char *fn,
                         int (*set)(element *e, int32_t value, int set_op, uint32_t id));

// The module's 10-row LED table: the main element's LEDs 1-8 are rows
// 2-9, the twin's 1-2 rows 0-1, swapped in pairs; nothing beyond.
void vx520_vkr_get_led_color(element *e, int led, int32_t *colour);
int vx520_vkr_get_led_description(element *e, int led, char *buf, int size);

// The LED table's pair rule: LED n (from 1) of a table of `rows` rows is
// row n - 1 for the first two, then the rows swapped in pairs; -1 beyond.
int vkr_led_pair_row(int n, int rows);
// A row's colour (above 7 less 6) and description; nothing for a row the
// record does not hold.
void vkr_led_row_color(element *e, int row, int32_t *colour);
int vkr_led_row_description(element *e, int row, char *buf, int size);

// Plug-in steps: the stored remote-management trace setting (CSL tag 787)
// applied; the greeting, logged under `fn` (0, or -1 when the module did not
// take it or did not answer).
void vkr_apply_stored_trace(element *e);
int vkr_greet_module(element *e, const char *fn);

// The identification EEPROM is silent while the module's windows are in
// message mode, which a register connection of the slot leaves on: its
// read leaves the mode first.
int vx520_vkr_con_open(element *e, uint32_t con_id);

// ElementOps of the slot and its ports.
int vx520_vkr_slot_plugin(element *e);
int vx520_vkr_slot_plugout(element *e);
int vx520_vkr_slot_poll(element *e);
void vx520_vkr_port_detect(element *e, int flags, int forced_idc);
int vx520_vkr_port_plugin(element *port);
int vx520_vkr_port_plugout(element *port);
int vx520_vkr_port_poll(element *port);

// ---- bit tables of the family's drivers ----------------------------------------------------------

// One row of a bit table, and the row that goes on in another table.
constexpr BitEntry vkr_row(uint32_t func, uint32_t reg, uint32_t bit, int32_t idx, uint32_t flags)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = idx, .max = 0, .flags = flags, .value = 0};
}

constexpr BitEntry vkr_follow(const BitEntry *table)
{
    return {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
            .follow = table};
}

// The rows of port p's admin and oper blocks, written from t[k]; returns the
// next free index.  Not every card reports loop-back.
constexpr size_t vkr_port_rows(BitEntry *t, size_t k, uint32_t p, bool loopback)
{
    const int32_t i = static_cast<int32_t>(p);
    const uint32_t a = vkr_port_admin_at(p), o = vkr_port_oper_at(p);
    t[k++] = vkr_row(PORT_ENABLE, a + VKR_PA_ENABLE, 0, i, BIT_KIND_PADMIN);
    t[k++] = vkr_row(PORT_ENABLE, o + VKR_PO_ENABLE, 0, i, BIT_KIND_POPER);
    t[k++] = vkr_row(PORT_FLOW_CONTROL, o + VKR_PO_FLOW_CONTROL, 0, i, BIT_KIND_POPER);
    t[k++] = vkr_row(PORT_RX_ACT, o + VKR_PO_RX_ACTIVITY, 0, i, BIT_KIND_POPER);
    t[k++] = vkr_row(PORT_TX_ACT, o + VKR_PO_TX_ACTIVITY, 0, i, BIT_KIND_POPER);
    t[k++] = vkr_row(PORT_LINKED, o + VKR_PO_LINKED, 0, i, BIT_KIND_POPER);
    if (loopback)
        t[k++] = vkr_row(PORT_LOOPBACK, o + VKR_PO_LOOPBACK, 0, i, BIT_KIND_POPER);
    t[k++] = vkr_row(PORT_PO_PRESENT, o + VKR_PO_PLUGGABLE_PRESENT, 0, i, BIT_KIND_POPER);
    return k;
}

// The active-channel rows of the channel pair, ports 1 and 2.
constexpr size_t vkr_channel_rows(BitEntry *t, size_t k)
{
    for (uint32_t p = 1; p <= 2; p++)
        t[k++] = vkr_row(PORT_ACTIVE_CHANNEL_A, vkr_port_oper_at(p) + VKR_PO_SELECT_LINK, 0, static_cast<int32_t>(p),
                         BIT_KIND_POPER);
    return k;
}

// The common DIP table: SW1 is byte 0, SW2 byte 1 of CardDipSwitches.
constexpr std::array<BitEntry, 17> vkr_make_dip_bits()
{
    std::array<BitEntry, 17> t{};
    constexpr uint32_t sw1[] = {SW1_F01, SW1_F02, SW1_F03, SW1_F04, SW1_F05, SW1_F06, SW1_F07, SW1_F08};
    constexpr uint32_t sw2[] = {SW2_F01, SW2_F02, SW2_F03, SW2_F04, SW2_F05, SW2_F06, SW2_F07, SW2_F08};
    for (uint32_t b = 0; b < 8; b++) {
        t[b] = vkr_row(sw1[b], VKR_SO_DIP, b, 0, BIT_KIND_PJUMPER);
        t[8 + b] = vkr_row(sw2[b], VKR_SO_DIP + 1, b, 0, BIT_KIND_PJUMPER);
    }
    t[16] = vkr_row(FUNC_END, 0, 0, 0, 0);
    return t;
}
