// The two-cage 40G QSFP module (board id 676, vx520_qsfp_driver, shown as
// "VX520-2QSFP-40").  Its eight lanes are ports 1-8: ports 1-4 in cage 1,
// 5-8 in cage 2.  Behind every lane sits an EDC with a PRBS generator and
// checker.  Everything beyond the module's register block is reached
// through paged windows at 0x58 and 0x59 (register 5 the page, register 0
// the window): a small I2C master to the QSFPs, an MDIO master per cage to
// its EDCs, a monitor script per cage that the module runs to mirror EDC
// registers into result pages, and a persistent page (255) that keeps the
// checkers' durations, update intervals and start times across a restart
// of the management card.  The line protocol comes from DIP switches or
// the configuration; the FPGA loads through the s3an loader.
//
// Left out: nothing of the module's own operations; the protocol table's
// rate codes for the checker are all 0, as the module's tables give them.
#include "sbtd/slots/advanced/vx520_qsfp.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/ddiag_result.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/protocol.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/interlocks/driver_entries.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// ---- the module's own registers ------------------------------------------------------------------
constexpr uint32_t QSFP_REG_WINDOW = 0;        // 1 the paged window, 0x41 the loader's
constexpr uint32_t QSFP_REG_PAGE = 5;
constexpr uint32_t QSFP_REG_CHANGED = 8;       // bit 1 cage 1, bit 0 cage 2; write 1 to acknowledge
constexpr uint32_t QSFP_REG_RX_LATCH = 9, QSFP_REG_TX_LATCH = 10, QSFP_REG_LIN_LATCH = 212;
constexpr uint32_t QSFP_REG_PORT1 = 28;        // ports 1-4 at 28-31
constexpr uint32_t QSFP_REG_PORT5 = 24;        // ports 5-8 at 24-27
constexpr uint32_t QSFP_REG_ENABLE = 72;
constexpr uint32_t QSFP_REG_DIP = 201;         // 0 NM, 1 LIN, 2 loopback, 4-5 mode
constexpr uint32_t QSFP_REG_DIP_PROTO = 202;   // 0-3 protocol code
constexpr uint32_t QSFP_REG_PROTO = 203;       // 0-5 applied value, 7 configuration in progress
constexpr uint8_t QSFP_PROTO_BUSY_BIT = 0x80;
constexpr uint32_t QSFP_REG_OVERRIDE = 206;
constexpr uint8_t QSFP_OVERRIDE_BITS = 0x0D;   // bits 0, 2 and 3
constexpr uint32_t QSFP_REG_MARK = 251;
constexpr uint32_t QSFP_REG_VERSION_HI = 254, QSFP_REG_VERSION_LO = 255;
constexpr int32_t QSFP_REGS = 256;
constexpr uint8_t QSFP_WINDOW_ON = 1, QSFP_WINDOW_OFF = 0;
constexpr uint8_t QSFP_LOADER_WINDOW = 'A', QSFP_LOADER_PAGE = 'p';

// Bit functions of this driver (the private range).
constexpr uint32_t QSFP_PROTO_BUSY = 224;
constexpr uint32_t QSFP_CHANGED_CAGE1 = 225, QSFP_CHANGED_CAGE2 = 226;
constexpr uint32_t QSFP_VERSION_LO = 227;

// ---- the paged window -------------------------------------------------------------------------------
constexpr uint32_t QSFP_DEV_WINDOW = 0x58, QSFP_DEV_PERSIST = 0x59;
constexpr uint32_t QSFP_SUB_LOADER = 32;
constexpr uint8_t QSFP_PAGE_CAGE1_PORTS = 0x82, QSFP_PAGE_CAGE2_PORTS = 0x80;
constexpr uint8_t QSFP_PAGE_I2C_DATA = 0;
constexpr uint8_t QSFP_PAGE_I2C_MASTER = 18;
constexpr uint32_t QSFP_SUB_MDIO_CAGE2 = 15, QSFP_SUB_MDIO_CAGE1 = 16;    // pages 16, 17
constexpr uint32_t QSFP_SUB_SCRIPT_CAGE2 = 35, QSFP_SUB_SCRIPT_CAGE1 = 67;  // pages 32, 64
constexpr uint32_t QSFP_SUB_RESULT_CAGE2 = 51, QSFP_SUB_RESULT_CAGE1 = 83;  // pages 48, 80
constexpr uint32_t QSFP_SUB_PERSIST = 254;                                  // page 255
constexpr uint32_t QSFP_WINDOW_BLOCK = 256;
constexpr int32_t QSFP_PERSIST_FREQ = 0, QSFP_PERSIST_DURATION = 32, QSFP_PERSIST_START = 64;
constexpr uint32_t QSFP_PERSIST_SIZE = 128;

// Bus masters: one command/status register each.
constexpr uint8_t ICM_GRANT = 0x80, ICM_IGNORED = 0x02, ICM_ERROR = 0x04, ICM_BUSY = 0x01;
constexpr int ICM_BUSY_READS = 102;            // 100 ms apart
constexpr int ICM_GRANT_READS = 12;            // 100 ms apart
constexpr unsigned ICM_WAIT_MS = 100;

// The I2C master (page 18).
constexpr uint32_t I2CM_SPEED = 201, I2CM_TARGET = 204, I2CM_CMD = 208;
constexpr uint8_t I2CM_CAGE1_WRITE = 2, I2CM_CAGE1_READ = 3, I2CM_CAGE2_WRITE = 0, I2CM_CAGE2_READ = 1;
constexpr uint8_t I2CM_DEV_WRITE = 0xA0, I2CM_DEV_READ = 0xA1;
constexpr uint8_t I2CM_REQUEST = 0x5E, I2CM_GO = 0x5F, I2CM_RELEASE = 0;
constexpr unsigned I2CM_WRITE_SETTLE_MS = 40;
constexpr uint8_t I2C_SPEED_CODE_SLOW = 3, I2C_SPEED_CODE_NORMAL = 0;
constexpr int32_t I2C_SPEED_SLOW = 2, I2C_SPEED_NORMAL = 3;

// QSFP memory.
constexpr uint8_t QSFP_PAGE_SELECT = 127;
constexpr uint8_t QSFP_UPPER = 128;
constexpr uint8_t QSFP_PAGE_VENDOR = 0, QSFP_PAGE_THRESH = 3;
constexpr uint32_t QSFP_VENDOR_SIZE = 128, QSFP_THRESH_SIZE = 96, QSFP_LOWER_SIZE = 128;
constexpr int32_t QSFP_CAGE_SIZE = 256;
constexpr uint8_t CAGE_VENDOR_READ = 0x01, CAGE_THRESH_READ = 0x02;  // << 2 (cage - 1)

// The MDIO master (pages 16/17).
constexpr uint32_t MDIO_HI = 217, MDIO_LO = 218, MDIO_MMD = 219, MDIO_LANE = 220, MDIO_CMD = 221;
constexpr uint8_t MDIO_REQUEST = 70, MDIO_ADDRESS = 71, MDIO_WRITE = 79, MDIO_RELEASE = 0;
constexpr uint32_t MMD_PMA = 1, MMD_VENDOR = 30;

// The monitor script: per lane 14 registers, each an address and a read
// entry; results 8 bytes per pair, the value in byte 7.
constexpr uint8_t SCRIPT_ADDRESS = 0xC0, SCRIPT_READ = 0xCC, SCRIPT_GO_ON = 0x80;
constexpr int32_t SCRIPT_ENTRY = 4, SCRIPT_PAIRS = 14, SCRIPT_LANES = 4;
constexpr int32_t SCRIPT_CAGE_SIZE = SCRIPT_PAIRS * 2 * SCRIPT_ENTRY * SCRIPT_LANES;  // 448
constexpr int32_t RESULT_SIZE = 8, RESULT_VALUE = 7;
constexpr uint32_t SCRIPT_LANE_SHIFT = 5;
constexpr uint8_t SCRIPT_MMD_MASK = 0x1F;

// EDC registers (lane block offsets).
constexpr int32_t EDC_TX18 = 18, EDC_GEN_SETUP = 21, EDC_TX23 = 23, EDC_RX26 = 26, EDC_TIMER = 66,
                  EDC_COUNTER = 71, EDC_ERRORS = 80, EDC_CHECK = 84, EDC_RATE = 85, EDC_STATUS = 86,
                  EDC_GEN = 100, EDC_GEN101 = 101;
constexpr int32_t EDC_CACHED = 107;             // registers 0-106 are mirrored
constexpr uint8_t EDC_ON = 0x10, EDC_CONTINUOUS = 0x40, EDC_CODE = 0x07;
constexpr uint8_t RX_MODE_MASK = 0x06, RX_CHECKING = 0x02, RX_KEEP = 0x07, RX_IDLE = 0x06, RX_SETUP_KEEP = 0x01;
constexpr uint8_t TX_IDLE = 0x34, TX_GEN_KEEP = 0xCB, TX_GEN = 0x14;
constexpr uint8_t TX23_IDLE = 2, TX23_GEN = 8, GEN_SETUP = 0x2E;
constexpr uint8_t STATUS_ERRORS = 0x02, STATUS_OVERFLOW = 0x04, STATUS_ERRORS2 = 0x08, STATUS_IN_SYNC = 0x10;

// Lane block of port p (from pmem QSFP_PMEM_LANE + 134 (p - 1)).
constexpr int32_t LANE_GEN_CODE = 108, LANE_CHECK_CODE = 109, LANE_DURATION = 110, LANE_FREQ = 114,
                  LANE_LAST_UPDATE = 118, LANE_START = 126;
// Trap states of port p, u32 each.
constexpr int32_t TRAP_ERROR = 0, TRAP_OVERFLOW = 4, TRAP_SYNC = 8, TRAP_CHECKER = 12, TRAP_GENERATOR = 16;
constexpr int32_t TRAP_STATES = 20;

constexpr int SPEED_CHECK_TRIES = 50;           // 100 ms apart
constexpr int SPEED_CHECK_PASS_TRIES = 10;      // a plug-in's or poll's: about a second, then the next pass
constexpr int PROTO_SET_WAITS = 10;

// Operation types and the protocol tables.
constexpr int32_t QSFP_TYPE_OTHER = 1, QSFP_TYPE_REPEATER = 37, QSFP_TYPE_MUX = 38;
constexpr uint32_t QSFP_MODE_REPEATER = 0, QSFP_MODE_MUX = 2;
constexpr int32_t QSFP_PORTS = 8, QSFP_CAGE_PORTS = 4;
constexpr uint32_t QSFP_PORT_CODE = 219;
constexpr int32_t QSFP_PROTO_DEFAULT_REPEATER = 71, QSFP_PROTO_DEFAULT_MUX = 39;
constexpr uint32_t QSFP_PROTO_CAPS_SIZE = 10;
constexpr uint32_t QSFP_PRBS_CAPS_SIZE = 2;
constexpr uint8_t QSFP_PRBS_CAPS_0 = 0x3E;     // pattern indices 2-6
constexpr int32_t PATTERN_FIRST = 2, PATTERN_LAST = 6;
constexpr uint8_t DIP_CODE_MASK = 0x0F;
constexpr int QSFP_LEDS = 17;
constexpr uint32_t QSFP_NO_MODULE_TYPE = 255;
constexpr uint8_t RATE_CODE_MASK = 3;

struct qsfp_proto {
    int32_t id;        // the configuration store's protocol
    uint8_t value;     // the applied value in register 203
    uint8_t dip;       // the DIP code that selects it
    uint8_t rate;      // the checker's rate code
};

constexpr qsfp_proto qsfp_protos_repeater[] = {{71, 11, 4, 0}, {72, 37, 15, 0}};
constexpr qsfp_proto qsfp_protos_mux[] = {
    {38, 0, 0, 0},  {12, 1, 0, 0},  {15, 2, 0, 0},  {41, 3, 1, 0},  {14, 4, 1, 0},  {17, 5, 1, 0},
    {40, 6, 2, 0},  {13, 7, 2, 0},  {16, 8, 2, 0},  {39, 11, 4, 0}, {50, 14, 7, 0}, {48, 21, 13, 0},
    {61, 26, 14, 0}, {43, 12, 5, 0}, {42, 13, 6, 0}, {52, 15, 8, 0}, {51, 17, 9, 0},
};

const char *const QSFP_MODEL = "VX520-2QSFP-40";

// ---- small helpers ------------------------------------------------------------------------------------

element *qsfp_slot(element *e)
{
    return vx520_slot_of(e);
}

uint8_t *qsfp_pm(element *sl, int32_t at)
{
    return sl->pmem->bank + at;
}

uint8_t *qsfp_lane(element *sl, int32_t port)
{
    return qsfp_pm(sl, QSFP_PMEM_LANE + QSFP_LANE_SIZE * (port - 1));
}

uint32_t qsfp_trap_state(element *sl, int32_t port, int32_t which)
{
    return get_be32(qsfp_pm(sl, QSFP_PMEM_TRAPS + TRAP_STATES * (port - 1) + which));
}

void qsfp_set_trap_state(element *sl, int32_t port, int32_t which, uint32_t v)
{
    put_be32(qsfp_pm(sl, QSFP_PMEM_TRAPS + TRAP_STATES * (port - 1) + which), v);
}

bool qsfp_port_ok(const element *port)
{
    return port->id >= 1 && port->id <= QSFP_PORTS;
}

int32_t qsfp_cage_of(int32_t port)
{
    return port <= QSFP_CAGE_PORTS ? 1 : 2;
}

int32_t qsfp_partner(int32_t port)
{
    return port <= QSFP_CAGE_PORTS ? port + QSFP_CAGE_PORTS : port - QSFP_CAGE_PORTS;
}

int64_t qsfp_now(void)
{
    timespec ts{};
    clock_monotonic(&ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// One register of the module's own block written and flushed: 0, or -1.
int qsfp_own_write(element *sl, uint32_t reg, uint8_t v)
{
    setReg(sl->pout, static_cast<int32_t>(reg), v);
    return generic_reg_flush(sl) == 0 ? 0 : -1;
}

// One transfer on a window device of the open page: true when every byte moved.
bool qsfp_window_xfer(element *sl, uint32_t dev, bool write, int32_t offset, uint8_t *buf, uint32_t len)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, len, TARGET_BACKPLANE, buf};
    return sbt_i2c(sl, &c) == static_cast<int>(len);
}

bool qsfp_icm_put(element *sl, uint32_t reg, uint8_t v)
{
    return qsfp_window_xfer(sl, QSFP_DEV_WINDOW, true, static_cast<int32_t>(reg), &v, 1);
}

// Opens the page of a sub-address, or the path without a page.
int qsfp_page(element *sl, uint32_t sub)
{
    return con_open(sl, QSFP_CON_PAGE | sub);
}

void qsfp_page_close(element *sl)
{
    con_open(sl, QSFP_CON_NO_PAGE);
}

uint32_t qsfp_mdio_sub(int32_t cage)
{
    return cage == 1 ? QSFP_SUB_MDIO_CAGE1 : QSFP_SUB_MDIO_CAGE2;
}

// ---- mode and protocol tables ---------------------------------------------------------------------------

// The operation type from SW2 F7/F8.
int32_t qsfp_operation_type(element *sl)
{
    uint32_t mode = 0;
    if (bitGet(sl, SLOT_MODE, 0, &mode, GET_OP_JUMPER) != 0)
        mode = QSFP_MODE_REPEATER;
    if (mode == QSFP_MODE_REPEATER)
        return QSFP_TYPE_REPEATER;
    if (mode == QSFP_MODE_MUX)
        return QSFP_TYPE_MUX;
    return QSFP_TYPE_OTHER;
}

// Switches set to no mode last until they move: plug-in and poll log it
// when it starts and when it ends, however often the type is asked.
void qsfp_report_mode(element *sl)
{
    uint8_t &logged = *qsfp_pm(sl, QSFP_PMEM_MODE_LOGGED);
    bool bad = qsfp_operation_type(sl) == QSFP_TYPE_OTHER;
    if (bad && !logged) {
        uint32_t mode = 0;
        bitGet(sl, SLOT_MODE, 0, &mode, GET_OP_JUMPER);
        sbmlog(LOG_ERR, nullptr,
               "Unsupported DIP-switch setting at %s .\nSW2-F7/F8 should NOT be %s/%s.\nModule at %s is NOT "
               "OPERATIONAL.\n",
               ll_name(sl), "On", (mode & QSFP_MODE_MUX) ? "On" : "Off", ll_name(sl));
        logged = 1;
    } else if (!bad && logged) {
        sbmlog(LOG_NOTICE, nullptr, "DIP-switch setting at %s is supported again.\n", ll_name(sl));
        logged = 0;
    }
}

// The protocol table of the mode taken at plug-in (kept in pmem as the
// mode, not as a pointer).
std::span<const qsfp_proto> qsfp_table(element *sl)
{
    if (*qsfp_pm(sl, QSFP_PMEM_TABLE) == QSFP_TYPE_REPEATER)
        return qsfp_protos_repeater;
    return qsfp_protos_mux;
}

void qsfp_take_table(element *sl)
{
    qsfp_report_mode(sl);
    bool repeater = qsfp_operation_type(sl) == QSFP_TYPE_REPEATER;
    *qsfp_pm(sl, QSFP_PMEM_TABLE) = static_cast<uint8_t>(repeater ? QSFP_TYPE_REPEATER : QSFP_TYPE_MUX);
    put_be32(qsfp_pm(sl, QSFP_PMEM_TABLE_SIZE),
             static_cast<uint32_t>(repeater ? std::size(qsfp_protos_repeater) : std::size(qsfp_protos_mux)));
}

const qsfp_proto *qsfp_by_dip(std::span<const qsfp_proto> table, uint32_t dip)
{
    for (const qsfp_proto &p : table)
        if (p.dip == (dip & DIP_CODE_MASK))
            return &p;
    return nullptr;
}

const qsfp_proto *qsfp_by_value(std::span<const qsfp_proto> table, uint32_t value)
{
    for (const qsfp_proto &p : table)
        if (p.value == value)
            return &p;
    return nullptr;
}

const qsfp_proto *qsfp_by_id(std::span<const qsfp_proto> table, int32_t id)
{
    for (const qsfp_proto &p : table)
        if (p.id == id)
            return &p;
    return nullptr;
}

// The table entry of the applied protocol; none when it does not read or
// matches no entry (logged as the caller `who`).
const qsfp_proto *qsfp_applied(element *sl, const char *who)
{
    uint32_t value = 0;
    if (bitGet(sl, PORT_PROTOCOL, 0, &value, GET_OP_OPER) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s bitGet PROTO failed", who, ll_name(sl));
        return nullptr;
    }
    return qsfp_by_value(qsfp_table(sl), value);
}

// The line rate of the applied protocol (0 when unknown).
uint32_t qsfp_rate(element *sl, const char *who)
{
    const qsfp_proto *p = qsfp_applied(sl, who);
    const protocol_row *row = p ? protocol_get_entry(static_cast<uint32_t>(p->id)) : nullptr;
    if (!row || row->nominal == PROTOCOL_NO_RATE)
        return 0;
    return row->nominal;
}

int64_t qsfp_ticks_to_seconds(element *sl, uint64_t ticks)
{
    return vx520_timer_ticks_to_seconds(qsfp_rate(sl, "timer_ticks_to_seconds"), ticks);
}

// The 40-bit timer limit of a duration: all ones when it is 0 or does not fit.
uint64_t qsfp_seconds_to_ticks(element *sl, uint32_t seconds)
{
    uint64_t ticks = vx520_timer_seconds_to_ticks(qsfp_rate(sl, "timer_seconds_to_ticks"), seconds);
    return ticks == 0 || ticks > VX520_TICKS_MAX ? VX520_TICKS_MAX : ticks;
}

int64_t qsfp_duration_max(element *sl)
{
    return qsfp_ticks_to_seconds(sl, VX520_TICKS_MAX);
}

// ---- bus masters ---------------------------------------------------------------------------------------

// One read of a master's register: false (logged) when the read failed.
bool qsfp_icm_get(element *sl, uint32_t reg, uint8_t *v, const char *who)
{
    if (qsfp_window_xfer(sl, QSFP_DEV_WINDOW, false, static_cast<int32_t>(reg), v, 1))
        return true;
    sbmlog(LOG_ERR, nullptr, "%s(%s): i2c access failed\n", who, ll_name(sl));
    return false;
}

int ck_icm_busy(element *sl, uint32_t reg)
{
    uint8_t v = 0;
    for (int i = 0; i < ICM_BUSY_READS; i++) {
        if (i > 0)
            clock_sleep_ms(ICM_WAIT_MS);
        if (!qsfp_icm_get(sl, reg, &v, "ck_icm_busy"))
            return -1;
        if (v & ICM_IGNORED) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): IGNORE detected (%d/%02x)\n", "ck_icm_busy", ll_name(sl),
                   static_cast<int>(reg), v);
            return -1;
        }
        if (v & ICM_ERROR) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): error while waiting for %d busy to clear (%02x)\n", "ck_icm_busy",
                   ll_name(sl), static_cast<int>(reg), v);
            return -1;
        }
        if (!(v & ICM_BUSY))
            return 0;
    }
    return -1;
}

int ck_icm_bus_grant(element *sl, uint32_t reg)
{
    uint8_t v = 0;
    for (int i = 0; i < ICM_GRANT_READS; i++) {
        if (i > 0)
            clock_sleep_ms(ICM_WAIT_MS);
        if (!qsfp_icm_get(sl, reg, &v, "ck_icm_bus_grant"))
            return -1;
        if (v & ICM_GRANT)
            return 0;
        if (v & ICM_IGNORED)
            sbmlog(LOG_ERR, nullptr, "%s(%s): bus request ignored (%02x)\n", "ck_icm_bus_grant", ll_name(sl), v);
        if (v & ICM_ERROR)
            sbmlog(LOG_ERR, nullptr, "%s(%s): bus request error (%02x)\n", "ck_icm_bus_grant", ll_name(sl), v);
    }
    return -1;
}

// The MDIO master's bus request (with the cage's page open): 0, or -1.
int edc_bus_req(element *sl)
{
    if (!qsfp_icm_put(sl, MDIO_CMD, MDIO_REQUEST) || ck_icm_bus_grant(sl, MDIO_CMD) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): error waiting for bus grant\n", "edc_bus_req", ll_name(sl));
        return -1;
    }
    return 0;
}

// EDC register r as clause-45 MMD and address.
void qsfp_edc_map(int32_t r, uint32_t *mmd, uint16_t *address)
{
    uint16_t low = static_cast<uint16_t>(r & 0xFF);
    if (r <= 3) {
        *mmd = MMD_PMA, *address = low;
    } else if (r <= 26) {
        *mmd = MMD_PMA, *address = static_cast<uint16_t>(0x8000 | low);
    } else if (r <= 103) {
        *mmd = MMD_VENDOR, *address = static_cast<uint16_t>(0x1000 | low);
    } else {
        *mmd = MMD_VENDOR, *address = low;
    }
}

// ---- the paged window ------------------------------------------------------------------------------------

int qsfp_con_open(element *e, uint32_t code)
{
    element *sl = e->type == ELEMENT_PORT ? e->parent : e;
    switch (con_kind(code)) {
    case CON_KIND_EEPROM:
        return asbt_con_open(e, code);
    case CON_KIND_CHILD:
        break;
    default:
        return 0;
    }
    if (e->type != ELEMENT_SLOT || !sl->pout || sl->pout->nregs < QSFP_REGS)
        return -1;
    uint32_t sub = code & CON_NUMBER_MASK;
    if (sub == QSFP_SUB_LOADER) {
        setReg(sl->pout, QSFP_REG_WINDOW, QSFP_LOADER_WINDOW);
        setReg(sl->pout, QSFP_REG_PAGE, QSFP_LOADER_PAGE);
        return generic_reg_flush(sl) == 0 ? 0 : -1;
    }
    uint32_t page;
    if (sub <= 3)
        page = QSFP_PAGE_CAGE1_PORTS;
    else if (sub <= 7)
        page = QSFP_PAGE_CAGE2_PORTS;
    else if (sub == 15 || sub == 16 || sub == 254)
        page = sub + 1;
    else if ((sub >= 35 && sub <= 38) || (sub >= 51 && sub <= 54) || (sub >= 67 && sub <= 70) ||
             (sub >= 83 && sub <= 86))
        page = sub - 3;
    else
        return -1;
    // The page first: the window opens on it.
    if (qsfp_own_write(sl, QSFP_REG_PAGE, static_cast<uint8_t>(page)) != 0)
        return -1;
    return qsfp_own_write(sl, QSFP_REG_WINDOW, QSFP_WINDOW_ON);
}

int qsfp_con_close(element *e, uint32_t code)
{
    element *sl = e->type == ELEMENT_PORT ? e->parent : e;
    if (sl && sl->pout && sl->pout->nregs >= QSFP_REGS)
        qsfp_own_write(sl, QSFP_REG_WINDOW, QSFP_WINDOW_OFF);
    return default_con_close(e, code);
}

}  // namespace

int vx520_qsfp_slot_access_proxy_data(element *sl, uint32_t sub, uint32_t dev, int32_t offset, uint8_t *buf,
                                      uint32_t len, bool write)
{
    const char *what = write ? "write" : "read";
    if (qsfp_page(sl, sub) != 0 || !qsfp_window_xfer(sl, dev, write, offset, buf, len)) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: PEM %s failed\n", "vx520_qsfp_slot_access_proxy_data", ll_name(sl), what);
        return 0;
    }
    return static_cast<int>(len);
}

int vx520_qsfp_edc_access_write(element *sl, int32_t lane, int32_t reg, uint16_t value)
{
    uint32_t mmd = 0;
    uint16_t address = 0;
    qsfp_edc_map(reg, &mmd, &address);
    if (edc_bus_req(sl) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): edc bus req error(1)\n", "edc_access_write", ll_name(sl));
        sbmlog(LOG_ERR, nullptr, "%s(%s) edc_reg_address error\n", "edc_access_write", ll_name(sl));
        return -1;
    }
    bool ok = qsfp_icm_put(sl, MDIO_LANE, static_cast<uint8_t>(lane - 1)) &&
              qsfp_icm_put(sl, MDIO_HI, static_cast<uint8_t>(address >> 8)) &&
              qsfp_icm_put(sl, MDIO_LO, static_cast<uint8_t>(address & 0xFF)) &&
              qsfp_icm_put(sl, MDIO_MMD, static_cast<uint8_t>(mmd)) && qsfp_icm_put(sl, MDIO_CMD, MDIO_ADDRESS);
    if (!ok || ck_icm_busy(sl, MDIO_CMD) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): GO busy error\n", "edc_access_write", ll_name(sl));
        sbmlog(LOG_ERR, nullptr, "%s(%s) edc_reg_address error\n", "edc_access_write", ll_name(sl));
        return -1;
    }
    if (edc_bus_req(sl) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): edc bus request error(1)\n", "edc_access_write", ll_name(sl));
        return -1;
    }
    ok = qsfp_icm_put(sl, MDIO_LO, static_cast<uint8_t>(value & 0xFF)) &&
         qsfp_icm_put(sl, MDIO_HI, static_cast<uint8_t>(value >> 8)) && qsfp_icm_put(sl, MDIO_CMD, MDIO_WRITE);
    if (!ok || ck_icm_busy(sl, MDIO_CMD) != 0)
        sbmlog(LOG_ERR, nullptr, "%s(%s): edc GO request busy timeout(2)\n", "edc_access_write", ll_name(sl));
    if (!qsfp_icm_put(sl, MDIO_CMD, MDIO_RELEASE))
        sbmlog(LOG_ERR, nullptr, "%s(%s): edc bus release error(3)\n", "edc_access_write", ll_name(sl));
    if (lane >= 1 && lane <= QSFP_PORTS && reg >= 0 && reg < EDC_CACHED)
        qsfp_lane(sl, lane)[reg] = static_cast<uint8_t>(value & 0xFF);
    return 0;
}

namespace {

int qsfp_edc_write(element *sl, int32_t port, int32_t reg, uint8_t v)
{
    return vx520_qsfp_edc_access_write(sl, port, reg, v);
}

// ---- the QSFP I2C master -------------------------------------------------------------------------------

// Ends a master sequence: the master released on its page, the window shut.
void qsfp_i2cm_end(element *sl)
{
    qsfp_icm_put(sl, I2CM_CMD, I2CM_RELEASE);
    qsfp_own_write(sl, QSFP_REG_PAGE, 0);
    qsfp_own_write(sl, QSFP_REG_WINDOW, QSFP_WINDOW_OFF);
}

// Opens the master's page by the registers themselves (it has no
// sub-address), after the path has let go of any page.
bool qsfp_i2cm_begin(element *sl)
{
    qsfp_page_close(sl);
    return qsfp_own_write(sl, QSFP_REG_WINDOW, QSFP_WINDOW_ON) == 0 &&
           qsfp_own_write(sl, QSFP_REG_PAGE, QSFP_PAGE_I2C_MASTER) == 0;
}

bool qsfp_i2cm_data_page(element *sl, bool on)
{
    return qsfp_own_write(sl, QSFP_REG_PAGE, on ? QSFP_PAGE_I2C_DATA : QSFP_PAGE_I2C_MASTER) == 0;
}

// Writes len bytes at a QSFP offset (select 2 cage 1, 0 cage 2): 0, or -1.
int qsfp_i2cm_write(element *sl, uint8_t select, uint8_t offset, uint8_t *data, uint8_t len)
{
    uint8_t setup[] = {select, I2CM_DEV_WRITE, offset, len};
    bool ok = qsfp_i2cm_begin(sl) && qsfp_window_xfer(sl, QSFP_DEV_WINDOW, true, I2CM_TARGET, setup, sizeof setup) &&
              qsfp_i2cm_data_page(sl, true) && qsfp_window_xfer(sl, QSFP_DEV_WINDOW, true, offset, data, len) &&
              qsfp_i2cm_data_page(sl, false) && qsfp_icm_put(sl, I2CM_CMD, I2CM_REQUEST) &&
              ck_icm_bus_grant(sl, I2CM_CMD) == 0 && qsfp_icm_put(sl, I2CM_CMD, I2CM_GO) &&
              ck_icm_busy(sl, I2CM_CMD) == 0;
    if (ok)
        clock_sleep_ms(I2CM_WRITE_SETTLE_MS);
    qsfp_i2cm_end(sl);
    return ok ? 0 : -1;
}

// Reads len bytes at a QSFP offset (select 3 cage 1, 1 cage 2) into data:
// 0, or -1 with data untouched.
int qsfp_i2cm_read(element *sl, uint8_t select, uint8_t offset, uint8_t *data, uint8_t len)
{
    uint8_t setup[] = {select, I2CM_DEV_READ, offset, len, I2CM_REQUEST};
    bool ok = qsfp_i2cm_begin(sl) && qsfp_window_xfer(sl, QSFP_DEV_WINDOW, true, I2CM_TARGET, setup, sizeof setup) &&
              ck_icm_bus_grant(sl, I2CM_CMD) == 0 && qsfp_icm_put(sl, I2CM_CMD, I2CM_GO) &&
              ck_icm_busy(sl, I2CM_CMD) == 0;
    if (ok) {
        uint8_t buf[QSFP_WINDOW_BLOCK] = {};
        uint8_t zeros[QSFP_WINDOW_BLOCK] = {};
        ok = qsfp_i2cm_data_page(sl, true) && qsfp_window_xfer(sl, QSFP_DEV_WINDOW, false, offset, buf, len);
        if (ok) {
            memcpy(data, buf, len);
            qsfp_window_xfer(sl, QSFP_DEV_WINDOW, true, offset, zeros, len);
        }
        qsfp_i2cm_data_page(sl, false);
    }
    qsfp_i2cm_end(sl);
    return ok ? 0 : -1;
}

// One page of a cage's QSFP into its block of pmem: the vendor page (upper
// page 0) or the thresholds (upper page 3).
int read_qsfp(element *sl, int32_t cage, bool thresholds)
{
    if (cage != 1 && cage != 2) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): invalid port id %d\n", "read_qsfp", ll_name(sl), static_cast<int>(cage));
        return -1;
    }
    uint8_t wr = cage == 1 ? I2CM_CAGE1_WRITE : I2CM_CAGE2_WRITE;
    uint8_t rd = cage == 1 ? I2CM_CAGE1_READ : I2CM_CAGE2_READ;
    uint8_t page = thresholds ? QSFP_PAGE_THRESH : QSFP_PAGE_VENDOR;
    uint8_t buf[QSFP_VENDOR_SIZE] = {};
    uint8_t len = static_cast<uint8_t>(thresholds ? QSFP_THRESH_SIZE : QSFP_VENDOR_SIZE);
    int rc = qsfp_i2cm_write(sl, wr, QSFP_PAGE_SELECT, &page, 1);
    if (rc == 0)
        rc = qsfp_i2cm_read(sl, rd, QSFP_UPPER, buf, len);
    if (rc == 0) {
        int32_t at = thresholds ? QSFP_PMEM_THRESH + static_cast<int32_t>(QSFP_THRESH_SIZE) * (cage - 1)
                                : QSFP_PMEM_CAGE + QSFP_CAGE_SIZE * (cage - 1);
        memcpy(qsfp_pm(sl, at), buf, len);
    }
    uint8_t page0 = QSFP_PAGE_VENDOR;
    qsfp_i2cm_write(sl, wr, QSFP_PAGE_SELECT, &page0, 1);
    return rc;
}

// Whether the cage holds a QSFP, read from the module now.
bool qsfp_cage_present(element *sl, int32_t cage)
{
    int32_t first = cage == 1 ? 1 : QSFP_CAGE_PORTS + 1;
    uint32_t present = 0;
    return bitRegRefreshFunc(sl, PORT_PO_PRESENT, first, 1) == 0 &&
           bitGet(sl, PORT_PO_PRESENT, first, &present, GET_OP_OPER) == 0 && present;
}

// The changes of both cages, then at most one EEPROM read: 0, or the
// failed read's result (tried again at the next poll).
int check_vendor_info(element *sl)
{
    uint8_t &flags = *qsfp_pm(sl, QSFP_PMEM_CAGE_FLAGS);
    for (int32_t cage = 1; cage <= 2; cage++) {
        uint32_t func = cage == 1 ? QSFP_CHANGED_CAGE1 : QSFP_CHANGED_CAGE2;
        uint32_t changed = 0;
        bitRegRefreshFunc(sl, func, 0, 1);
        if (bitGet(sl, func, 0, &changed, GET_OP_OPER) != 0 || !changed)
            continue;
        flags &= static_cast<uint8_t>(~((CAGE_VENDOR_READ | CAGE_THRESH_READ) << (2 * (cage - 1))));
        memset(qsfp_pm(sl, QSFP_PMEM_CAGE + QSFP_CAGE_SIZE * (cage - 1)), 0, QSFP_CAGE_SIZE);
        bitSet(sl, func, 0, 1, SET_OP_COMMIT);
        generic_reg_flush(sl);
        sbmlog(LOG_DEBUG, nullptr, cage == 1 ? "%s: sfp1 changed\n" : "%s: sfp2 changed\n", ll_name(sl));
    }
    for (int32_t cage = 1; cage <= 2; cage++) {
        if (!qsfp_cage_present(sl, cage))
            continue;
        const char *ports = cage == 1 ? "1-4" : "5-8";
        uint8_t vendor = static_cast<uint8_t>(CAGE_VENDOR_READ << (2 * (cage - 1)));
        uint8_t thresh = static_cast<uint8_t>(CAGE_THRESH_READ << (2 * (cage - 1)));
        if (!(flags & vendor)) {
            sbmlog(LOG_DEBUG, nullptr, "%s: reading qsfp %s vendor info ...\n", ll_name(sl), ports);
            int rc = read_qsfp(sl, cage, false);
            if (rc != 0)
                return rc;
            flags |= vendor;
            sbmlog(LOG_WARNING, nullptr, "%s: qsfp %s vendor info read\n", ll_name(sl), ports);
            return 0;
        }
        if (!(flags & thresh)) {
            sbmlog(LOG_DEBUG, nullptr, "%s: reading qsfp %s threshold info ...\n", ll_name(sl), ports);
            int rc = read_qsfp(sl, cage, true);
            if (rc != 0)
                return rc;
            flags |= thresh;
            sbmlog(LOG_WARNING, nullptr, "%s: qsfp %s threshold info read\n", ll_name(sl), ports);
            *qsfp_pm(sl, QSFP_PMEM_CHANGED) |= static_cast<uint8_t>(0x0F << (QSFP_CAGE_PORTS * (cage - 1)));
            return 0;
        }
    }
    return 0;
}

// ---- protocol configuration ------------------------------------------------------------------------------

// 0 once the module shows no protocol configuration in progress, -1 when
// it still does after `tries` reads or a read failed.
int qsfp_speed_check(element *sl, int tries = SPEED_CHECK_TRIES)
{
    for (int i = 0; i < tries; i++) {
        uint32_t busy = 1;
        if (bitRegRefreshFunc(sl, QSFP_PROTO_BUSY, 0, 1) != 0 ||
            bitGet(sl, QSFP_PROTO_BUSY, 0, &busy, GET_OP_OPER) != 0)
            return -1;
        if (!busy)
            return 0;
        clock_sleep_ms(ICM_WAIT_MS);
    }
    sbmlog(LOG_WARNING, nullptr, "%s: Protocol config in progress ...\n", ll_name(sl));
    return -1;
}

// ---- the EDC monitor script -------------------------------------------------------------------------------

struct script_reg {
    uint32_t mmd;
    uint16_t address;
};

constexpr script_reg script_regs[SCRIPT_PAIRS] = {
    {MMD_PMA, 0x801A},    {MMD_VENDOR, 0x1047}, {MMD_VENDOR, 0x1048}, {MMD_VENDOR, 0x1049}, {MMD_VENDOR, 0x104A},
    {MMD_VENDOR, 0x104B}, {MMD_VENDOR, 0x1050}, {MMD_VENDOR, 0x1051}, {MMD_VENDOR, 0x1052}, {MMD_VENDOR, 0x1053},
    {MMD_VENDOR, 0x1054}, {MMD_VENDOR, 0x1055}, {MMD_VENDOR, 0x1056}, {MMD_VENDOR, 0x1064},
};

// The script both cages run: each of their four lanes' registers.
void qsfp_script_build(uint8_t *out)
{
    uint8_t *p = out;
    for (uint8_t lane = 0; lane < SCRIPT_LANES; lane++) {
        for (const script_reg &r : script_regs) {
            for (uint8_t control : {SCRIPT_ADDRESS, SCRIPT_READ}) {
                p[0] = control;
                p[1] = static_cast<uint8_t>((lane << SCRIPT_LANE_SHIFT) | r.mmd);
                p[2] = static_cast<uint8_t>(r.address >> 8);
                p[3] = static_cast<uint8_t>(r.address & 0xFF);
                p += SCRIPT_ENTRY;
            }
        }
    }
    out[SCRIPT_CAGE_SIZE - SCRIPT_ENTRY] &= static_cast<uint8_t>(~SCRIPT_GO_ON);
}

// Moves a cage's script or results through its two window pages (256 and
// 192 bytes) with the MDIO master held: 0, or -1 with `buf` as it was.
int qsfp_script_io(element *sl, int32_t cage, uint32_t first_sub, uint8_t *buf, bool write)
{
    int rc = -1;
    if (qsfp_page(sl, qsfp_mdio_sub(cage)) == 0 && edc_bus_req(sl) == 0) {
        uint8_t tmp[SCRIPT_CAGE_SIZE];
        memcpy(tmp, buf, sizeof tmp);
        uint32_t rest = SCRIPT_CAGE_SIZE - QSFP_WINDOW_BLOCK;
        bool ok = vx520_qsfp_slot_access_proxy_data(sl, first_sub, QSFP_DEV_WINDOW, 0, tmp, QSFP_WINDOW_BLOCK,
                                                    write) == static_cast<int>(QSFP_WINDOW_BLOCK) &&
                  vx520_qsfp_slot_access_proxy_data(sl, first_sub + 1, QSFP_DEV_WINDOW, 0, tmp + QSFP_WINDOW_BLOCK,
                                                    rest, write) == static_cast<int>(rest);
        if (ok && !write)
            memcpy(buf, tmp, sizeof tmp);
        rc = ok ? 0 : -1;
        if (qsfp_page(sl, qsfp_mdio_sub(cage)) == 0)
            qsfp_icm_put(sl, MDIO_CMD, MDIO_RELEASE);
    }
    qsfp_page_close(sl);
    return rc;
}

int qsfp_script_load(element *sl, int32_t cage)
{
    uint8_t *script = qsfp_pm(sl, QSFP_PMEM_SCRIPT);
    qsfp_script_build(script);
    return qsfp_script_io(sl, cage, cage == 1 ? QSFP_SUB_SCRIPT_CAGE1 : QSFP_SUB_SCRIPT_CAGE2, script, true);
}

// The cage's results into the EDC mirrors of its lanes; a failed read
// leaves the mirrors as they were.
int qsfp_results_read(element *sl, int32_t cage)
{
    uint8_t *results = qsfp_pm(sl, QSFP_PMEM_RESULTS);
    if (qsfp_script_io(sl, cage, cage == 1 ? QSFP_SUB_RESULT_CAGE1 : QSFP_SUB_RESULT_CAGE2, results, false) != 0)
        return -1;
    const uint8_t *script = qsfp_pm(sl, QSFP_PMEM_SCRIPT);
    for (int32_t k = 0; k < SCRIPT_CAGE_SIZE / RESULT_SIZE; k++) {
        const uint8_t *entry = script + 2 * SCRIPT_ENTRY * k;
        int32_t port = QSFP_CAGE_PORTS * (cage - 1) + ((entry[1] >> SCRIPT_LANE_SHIFT) & 3) + 1;
        int32_t reg = entry[3];
        if (port < 1 || port > QSFP_PORTS || reg >= EDC_CACHED)
            continue;
        qsfp_lane(sl, port)[reg] = results[RESULT_SIZE * k + RESULT_VALUE];
    }
    return 0;
}

// ---- the persistent page ---------------------------------------------------------------------------------

// Writes a port's value (4 or 8 bytes, big-endian) to page 255.
void qsfp_persist_put(element *sl, int32_t at, uint64_t v, uint32_t size)
{
    uint8_t buf[8];
    if (size == 8)
        put_be64(buf, v);
    else
        put_be32(buf, static_cast<uint32_t>(v));
    vx520_qsfp_slot_access_proxy_data(sl, QSFP_SUB_PERSIST, QSFP_DEV_PERSIST, at, buf, size, true);
    qsfp_page_close(sl);
}

// ---- slot operations -----------------------------------------------------------------------------------

int qsfp_get_reset(element *, int32_t *value, int)
{
    *value = 2;
    return 0;
}

int qsfp_get_operation_type(element *e, int32_t *value, int)
{
    *value = qsfp_operation_type(e);
    return 0;
}

int qsfp_get_hardware_revision(element *e, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    uint32_t hi = 0, lo = 0;
    unsigned version = 0;
    if (bitGet(e, FPGA_VERSION, 0, &hi, GET_OP_OPER) == 0 && bitGet(e, QSFP_VERSION_LO, 0, &lo, GET_OP_OPER) == 0)
        version = (hi << 8) | lo;
    const char *model = eeprom_get_tlv_value(e->eeprom, TLV_TAG_ASSEMBLY, 0);
    auto n = static_cast<size_t>(size);
    if (model && *model) {
        if (version)
            snprintf(buf, n, "%s, Firmware: 0x%04x", model, version);
        else
            snprintf(buf, n, "%s", model);
        return 0;
    }
    int32_t type = to_slot(e)->module_type;
    buf[0] = '\0';
    if (static_cast<uint32_t>(type) == QSFP_NO_MODULE_TYPE)
        return 0;
    if (version)
        snprintf(buf, n, "%d, Firmware: 0x%04x", static_cast<int>(type), version);
    else
        snprintf(buf, n, "%d", static_cast<int>(type));
    return 0;
}

void qsfp_get_max_led(element *, int32_t *count)
{
    *count = QSFP_LEDS;
}

int qsfp_get_led_description(element *, int led, char *buf, int size)
{
    if (!buf)
        return 0;
    if (led == 1)
        return bounded_text(buf, size, "PWR/NMS");
    if (led >= 2 && led <= QSFP_LEDS)
        return bounded_text(buf, size, led % 2 == 0 ? "DD" : "SP");
    snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
    return 0;
}

void qsfp_get_led_color(element *e, int led, int32_t *colour)
{
    *colour = VX520_LED_OFF;
    if (led == 1) {
        *colour = VX520_LED_GREEN;
        return;
    }
    if (led < 2 || led > QSFP_LEDS)
        return;
    int32_t p = led / 2;
    element *port = e->children_map && p <= e->nmaxchildren ? e->children_map[p] : nullptr;
    uint32_t present = 0;
    if (!port || bitGet(e, PORT_PO_PRESENT, p, &present, GET_OP_OPER) != 0 || !present)
        return;
    if (led % 2 == 0) {
        ddiag_result r{};
        const PortOps *ops = to_port(port)->port_ops;
        if (ops->getDDiag)
            ops->getDDiag(port, &r);
        *colour = r.status == DDIAG_WARNING || r.status == DDIAG_ALARM ? VX520_LED_AMBER : VX520_LED_GREEN;
        return;
    }
    uint32_t los = 0;
    *colour = bitGet(e, PORT_RX_LOS, p, &los, GET_OP_OPER) == 0 && los ? VX520_LED_AMBER : VX520_LED_GREEN;
}

// ---- element operations of the slot ---------------------------------------------------------------------

// Read from the module itself: before plug-in the register image is not
// yet the module's.
int qsfp_is_ready(element *e)
{
    uint8_t v = QSFP_PROTO_BUSY_BIT;
    if (zbt_i2c_msg(e, 0, static_cast<int32_t>(QSFP_REG_PROTO), &v, 1) != 1)
        return 0;
    return (v & QSFP_PROTO_BUSY_BIT) ? 0 : 1;
}

// The I2C speed code of the cages (register 201 of page 18): 0, or -1.
int qsfp_i2c_speed_code(element *sl, uint8_t *code, bool write)
{
    bool ok = qsfp_i2cm_begin(sl) &&
              qsfp_window_xfer(sl, QSFP_DEV_WINDOW, write, static_cast<int32_t>(I2CM_SPEED), code, 1);
    qsfp_own_write(sl, QSFP_REG_PAGE, 0);
    qsfp_own_write(sl, QSFP_REG_WINDOW, QSFP_WINDOW_OFF);
    return ok ? 0 : -1;
}

int vx520_qsfp_slot_plugin(element *e)
{
    vx520_slot_fresh_pmem(e, QSFP_PMEM_SIZE);
    for (int32_t p = 1; p <= QSFP_PORTS; p++)
        qsfp_set_trap_state(e, p, TRAP_CHECKER, VX520_CHECK_IDLE);
    sbmlog(LOG_DEBUG, nullptr, "%s(%s) ...\n", "vx520_qsfp_slot_plugin", ll_name(e));
    if (!FirstPollThrough()) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s) wait for speed-check-busy ...\n", "vx520_qsfp_slot_plugin", ll_name(e));
        qsfp_page_close(e);
        // Still busy, the plug-in is tried again at the next pass.
        if (qsfp_speed_check(e, SPEED_CHECK_PASS_TRIES) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): speed-check-busy timeout\n", "vx520_qsfp_slot_plugin", ll_name(e));
            return -1;
        }
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): speed-check-busy passed\n", "vx520_qsfp_slot_plugin", ll_name(e));
    }
    qsfp_take_table(e);
    std::span<const qsfp_proto> table = qsfp_table(e);
    uint32_t dip = 0;
    if (bitGet(e, PORT_PROTOCOL, 0, &dip, GET_OP_JUMPER) != 0)
        return -1;
    if (!qsfp_by_dip(table, dip)) {
        sbmlog(LOG_ERR, nullptr, "Invalid protocol DIP-switch setting at %s. Please correct and re-insert the card.",
               ll_name(e));
        return -1;
    }
    check_vendor_info(e);
    uint32_t configured = 1;
    if (bitGet(e, HW_CONFIGURED, 0, &configured, GET_OP_ADMIN) == 0 && !configured)
        sbmlog(LOG_WARNING, nullptr, "Configuring %s at %s ...\n", QSFP_MODEL, ll_name(e));
    qsfp_script_load(e, 1);
    qsfp_script_load(e, 2);
    uint8_t code = I2C_SPEED_CODE_NORMAL;
    int32_t speed = I2C_SPEED_NORMAL;
    if (qsfp_i2c_speed_code(e, &code, false) == 0) {
        if (code != I2C_SPEED_CODE_NORMAL && code != I2C_SPEED_CODE_SLOW)
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): invalid i2c speed read (%d), defaulting\n", "read_i2c_speed",
                   ll_name(e), static_cast<int>(code));
        speed = code == I2C_SPEED_CODE_NORMAL ? I2C_SPEED_NORMAL : I2C_SPEED_SLOW;
    }
    *qsfp_pm(e, QSFP_PMEM_I2C_SPEED) = static_cast<uint8_t>(speed);
    qsfp_page_close(e);
    return s3an_slot_plugin(e);
}

int vx520_qsfp_slot_hardware_setup(element *e)
{
    sbmlog(LOG_DEBUG, nullptr, "%s(%s) ...\n", "vx520_qsfp_slot_hardware_setup", ll_name(e));
    qsfp_page_close(e);
    if (qsfp_speed_check(e, SPEED_CHECK_PASS_TRIES) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): speed-check-busy timeout\n", "vx520_qsfp_slot_hardware_setup", ll_name(e));
        return -1;
    }
    if (!is_manageable(e))
        return 0;
    for (int32_t p = 1; p <= QSFP_PORTS; p++) {
        bitSet(e, PORT_LOOPBACK, p, 0, SET_OP_COMMIT);
        generic_reg_flush(e);
        if (qsfp_page(e, qsfp_mdio_sub(qsfp_cage_of(p))) != 0)
            continue;
        const uint8_t *cache = qsfp_lane(e, p);
        qsfp_edc_write(e, p, EDC_GEN, 0);
        qsfp_edc_write(e, p, EDC_TX18, static_cast<uint8_t>(cache[EDC_TX18] | TX_IDLE));
        qsfp_edc_write(e, p, EDC_TX23, TX23_IDLE);
        qsfp_edc_write(e, p, EDC_CHECK, 0);
        qsfp_edc_write(e, p, EDC_RX26, static_cast<uint8_t>((cache[EDC_RX26] & RX_SETUP_KEEP) | RX_IDLE));
    }
    qsfp_page_close(e);
    uint32_t dip = 0;
    if (bitGet(e, PORT_PROTOCOL, 0, &dip, GET_OP_JUMPER) == 0)
        if (const qsfp_proto *entry = qsfp_by_dip(qsfp_table(e), dip))
            bitSet(e, PORT_PROTOCOL, 0, entry->value, SET_OP_COMMIT);
    sbmlog(LOG_DEBUG, nullptr, "%s(%s) ...setting proto override\n", "vx520_qsfp_slot_hardware_setup", ll_name(e));
    setReg(e->pout, QSFP_REG_OVERRIDE, getReg(e->pout, QSFP_REG_OVERRIDE) | QSFP_OVERRIDE_BITS);
    generic_reg_flush(e);
    sbmlog(LOG_DEBUG, nullptr, "%s(%s) done\n", "vx520_qsfp_slot_hardware_setup", ll_name(e));
    return 0;
}

int vx520_qsfp_slot_poll(element *e)
{
    qsfp_report_mode(e);
    qsfp_page_close(e);
    // A configuration still in progress leaves the reads to a later pass.
    if (qsfp_speed_check(e, SPEED_CHECK_PASS_TRIES) == 0) {
        check_vendor_info(e);
        qsfp_results_read(e, 1);
        qsfp_results_read(e, 2);
    }
    s3an_poll(e);
    return default_slot_poll(e);
}

void qsfp_write_mark(element *e, uint32_t v)
{
    bitSet(e, HW_CONFIGURED, 0, v, SET_OP_COMMIT);
    generic_reg_flush(e);
}

void vx520_qsfp_slot_set_mark(element *e)
{
    qsfp_write_mark(e, 1);
}

void vx520_qsfp_slot_clear_mark(element *e)
{
    qsfp_write_mark(e, 0);
}

// ---- port operations --------------------------------------------------------------------------------------

// A latch of the port read and, when set, cleared (write 1, then 0).
// Only the poller clears it: RPC threads read the read-only copy.
bool qsfp_latch_taken(element *sl, uint32_t func, int32_t port)
{
    uint32_t latched = 0;
    if (!in_poller() || bitGet(sl, func, port, &latched, GET_OP_OPER) != 0 || !latched)
        return false;
    bitSet(sl, func, port, 1, SET_OP_COMMIT);
    generic_reg_flush(sl);
    bitSet(sl, func, port, 0, SET_OP_COMMIT);
    generic_reg_flush(sl);
    return true;
}

int vx520_qsfp_port_get_link(element *e, int32_t *value)
{
    element *sl = qsfp_slot(e);
    uint32_t los = 0;
    bitGet(sl, PORT_RX_LOS, e->id, &los, GET_OP_OPER);
    *value = los ? PORT_LINK_NO_SIGNAL : PORT_LINK_UP;
    port *p = to_port(e);
    if (p->port_polled && qsfp_latch_taken(sl, PORT_RX_LATCH, e->id) && *value == PORT_LINK_UP &&
        p->last_link == PORT_LINK_UP) {
        port_link_down_trap(3, e);
        port_link_changed_trap(3, e, PORT_LINK_UP);
    }
    return 0;
}

int qsfp_get_enable(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    element *sl = qsfp_slot(e);
    uint32_t on = 0;
    bitGet(sl, PORT_ENABLE, e->id, &on, get_op);
    *value = on ? TWO_STATE_ON : TWO_STATE_OFF;
    port *p = to_port(e);
    if (p->port_polled && qsfp_latch_taken(sl, PORT_LIN_LATCH, e->id) && *value == TWO_STATE_ON &&
        p->last_enable == TWO_STATE_ON) {
        port_disabled_trap(4, e);
        port_enabled_trap(4, e);
    }
    return 0;
}

int qsfp_set_enable(element *e, int32_t value, int set_op)
{
    if (!is_manageable(qsfp_slot(e)))
        return CSL_REFUSED;
    return default_port_set_enable(e, value, set_op);
}

bool qsfp_port_disabled(element *e)
{
    uint32_t on = 1;
    return bitGet(qsfp_slot(e), PORT_ENABLE, e->id, &on, GET_OP_OPER) == 0 && !on;
}

int qsfp_get_tx_beaconing(element *e)
{
    return qsfp_port_disabled(e) ? 1 : 0;
}

int qsfp_get_rx_beaconing(element *e)
{
    return qsfp_port_disabled(e) ? 1 : default_port_get_rx_beaconing(e);
}

// LIN and loopback: the DIP switch's value on an unmanaged slot and for
// the default and jumper selectors, else the port's own bit.
int qsfp_get_two_state(element *e, int32_t *value, int get_op, uint32_t dip_func, uint32_t port_func, bool admin)
{
    element *sl = qsfp_slot(e);
    uint32_t bit = 0;
    bool managed = is_manageable(sl);
    if (!managed || get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        if (bitGet(sl, dip_func, 0, &bit, GET_OP_JUMPER) != 0)
            return CSL_NO_DEFAULT;
    } else if (get_op == GET_OP_OPER || (admin && get_op == GET_OP_ADMIN)) {
        if (bitGet(sl, port_func, e->id, &bit, GET_OP_ADMIN) != 0)
            return -1;
    } else {
        return 0;
    }
    *value = bit ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int qsfp_get_lin(element *e, int32_t *value, int get_op)
{
    return qsfp_get_two_state(e, value, get_op, SLOT_LIN, PORT_LIN, true);
}

int qsfp_get_loopback(element *e, int32_t *value, int get_op)
{
    return qsfp_get_two_state(e, value, get_op, SLOT_LOOPBACK, PORT_LOOPBACK, false);
}

int qsfp_two_state_check(element *e, int32_t value)
{
    if (!is_manageable(qsfp_slot(e)))
        return CSL_REFUSED;
    return value == TWO_STATE_OFF || value == TWO_STATE_ON ? 0 : CSL_BAD_ARGUMENT;
}

int vx520_qsfp_port_set_lin(element *e, int32_t value, int set_op)
{
    int rc = qsfp_two_state_check(e, value);
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    element *sl = qsfp_slot(e);
    bitSet(sl, PORT_LOOPBACK, e->id, 0, SET_OP_COMMIT);
    bitSet(sl, PORT_LIN, e->id, value == TWO_STATE_ON, SET_OP_COMMIT);
    return generic_reg_flush(sl) == 0 ? 0 : -1;
}

int vx520_qsfp_port_set_loopback(element *e, int32_t value, int set_op)
{
    int rc = qsfp_two_state_check(e, value);
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    element *sl = qsfp_slot(e);
    bitSet(sl, PORT_LOOPBACK, e->id, value == TWO_STATE_ON, SET_OP_COMMIT);
    return generic_reg_flush(sl) == 0 ? 0 : -1;
}

// The loopback of a port and of its partner lane cleared.
void qsfp_loopbacks_off(element *sl, int32_t port)
{
    bitSet(sl, PORT_LOOPBACK, port, 0, SET_OP_COMMIT);
    bitSet(sl, PORT_LOOPBACK, qsfp_partner(port), 0, SET_OP_COMMIT);
    generic_reg_flush(sl);
}

int qsfp_get_i2c_speed(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    if (get_op == GET_OP_DEFAULT) {
        *value = I2C_SPEED_NORMAL;
        return 0;
    }
    *value = *qsfp_pm(qsfp_slot(e), QSFP_PMEM_I2C_SPEED);
    return 0;
}

int vx520_qsfp_port_set_i2c_speed(element *e, int32_t value, int set_op)
{
    uint8_t code;
    if (value == I2C_SPEED_SLOW)
        code = I2C_SPEED_CODE_SLOW;
    else if (value == I2C_SPEED_NORMAL)
        code = I2C_SPEED_CODE_NORMAL;
    else
        return set_op == SET_OP_COMMIT ? -1 : CSL_REFUSED;
    if (set_op != SET_OP_COMMIT || e->id != 1)
        return 0;
    element *sl = qsfp_slot(e);
    if (qsfp_i2c_speed_code(sl, &code, true) != 0)
        return -1;
    *qsfp_pm(sl, QSFP_PMEM_I2C_SPEED) = static_cast<uint8_t>(value);
    return 0;
}

int qsfp_get_proto(element *e, int32_t *value, int get_op)
{
    element *sl = qsfp_slot(e);
    bool managed = is_manageable(sl);
    std::span<const qsfp_proto> table = qsfp_table(sl);
    if (!managed || get_op == GET_OP_JUMPER) {
        uint32_t dip = 0;
        if (bitGet(sl, PORT_PROTOCOL, 0, &dip, GET_OP_JUMPER) != 0)
            return -1;
        if (const qsfp_proto *p = qsfp_by_dip(table, dip)) {
            *value = p->id;
            return 0;
        }
        if (!managed) {
            sbmlog(LOG_WARNING, nullptr, "Invalid protocol DIP-switch setting at %s.", ll_name(sl));
            *value = 0;
            return CSL_NO_VALUE;
        }
        *value = *qsfp_pm(sl, QSFP_PMEM_TABLE) == QSFP_TYPE_REPEATER ? QSFP_PROTO_DEFAULT_REPEATER
                                                                      : QSFP_PROTO_DEFAULT_MUX;
        return 0;
    }
    uint32_t applied = 0;
    if (bitGet(sl, PORT_PROTOCOL, 0, &applied, GET_OP_OPER) != 0)
        return -1;
    const qsfp_proto *p = qsfp_by_value(table, applied);
    *value = p ? p->id : 0;
    return 0;
}

int vx520_qsfp_port_set_protocol(element *e, int32_t value, int set_op)
{
    element *sl = qsfp_slot(e);
    const qsfp_proto *p = qsfp_by_id(qsfp_table(sl), value);
    if (!p || !is_manageable(sl))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT || e->id != 1)
        return 0;
    auto settled = [sl] {
        for (int i = 0; i < PROTO_SET_WAITS; i++)
            if (qsfp_speed_check(sl) == 0)
                return true;
        return false;
    };
    if (!settled()) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): set failed, speed-check-busy\n", "vx520_qsfp_port_set_protocol",
               ll_name(sl));
        return -1;
    }
    if (bitSet(sl, PORT_PROTOCOL, 0, p->value, SET_OP_COMMIT) != 0 || generic_reg_flush(sl) != 0)
        return -1;
    if (!settled()) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): set failed, speed-check-busy\n", "vx520_qsfp_port_set_protocol",
               ll_name(sl));
        return -1;
    }
    return 0;
}

int vx520_qsfp_port_get_proto_capabilities(element *e, MIB_OctetString *value, int)
{
    if (!value || value->max_len < 1)
        return -1;
    uint8_t caps[QSFP_PROTO_CAPS_SIZE] = {};
    for (const qsfp_proto &p : qsfp_table(qsfp_slot(e)))
        if (p.id >= 0 && static_cast<uint32_t>(p.id) < QSFP_PROTO_CAPS_SIZE * 8)
            caps[p.id / 8] |= static_cast<uint8_t>(0x80u >> (p.id % 8));
    uint32_t n = value->max_len < QSFP_PROTO_CAPS_SIZE ? value->max_len : QSFP_PROTO_CAPS_SIZE;
    memcpy(value->data, caps, n);
    value->cur_len = n;
    return 0;
}

// A cage's QSFP shows at its ports once the module has read both of its
// pages (one cage a poll): until then the cage's block holds nothing of the
// part, and a port identified from it would take zeros for it.
int qsfp_get_present(element *e, int32_t *value)
{
    int rc = default_port_get_present(e, value);
    if (rc != 0 || !*value || !qsfp_port_ok(e))
        return rc;
    const int32_t cage = qsfp_cage_of(e->id);
    const uint8_t read = static_cast<uint8_t>((CAGE_VENDOR_READ | CAGE_THRESH_READ) << (2 * (cage - 1)));
    if ((*qsfp_pm(qsfp_slot(e), QSFP_PMEM_CAGE_FLAGS) & read) != read)
        *value = 0;
    return rc;
}

int qsfp_get_changed(element *e, int32_t *value)
{
    element *sl = qsfp_slot(e);
    uint8_t &mask = *qsfp_pm(sl, QSFP_PMEM_CHANGED);
    uint8_t bit = static_cast<uint8_t>(1u << (e->id - 1));
    if (!qsfp_port_ok(e) || !(mask & bit))
        return -1;
    mask &= static_cast<uint8_t>(~bit);
    *value = 1;
    return 0;
}

// The port's cage images: base, extended and vendor areas in the upper
// page 0, diagnostics in the lower page, QSFP thresholds in page 3.  The
// page select has nothing to move: the module reads the pages itself.
int qsfp_pluggables_data(element *e, int area, int, uint8_t *buf, int length)
{
    if (!buf || length <= 0 || !qsfp_port_ok(e))
        return 0;
    element *sl = qsfp_slot(e);
    int32_t cage = qsfp_cage_of(e->id);
    int32_t from = 0, end = 0;
    int32_t block = QSFP_PMEM_CAGE + QSFP_CAGE_SIZE * (cage - 1);
    switch (area) {
    case SG_AREA_BASE:
        from = block, end = block + QSFP_UPPER;
        break;
    case SG_AREA_EXT:
        from = block + 64, end = block + QSFP_UPPER;
        break;
    case SG_AREA_VENDOR:
        from = block + 96, end = block + QSFP_UPPER;
        break;
    case SG_AREA_DIAG:
        from = block + QSFP_UPPER, end = block + QSFP_CAGE_SIZE;
        break;
    case SG_AREA_QSFP_UPPER:
        from = QSFP_PMEM_THRESH + static_cast<int32_t>(QSFP_THRESH_SIZE) * (cage - 1);
        end = from + static_cast<int32_t>(QSFP_THRESH_SIZE);
        break;
    default:
        return 0;
    }
    int32_t n = std::min(length, end - from);
    memcpy(buf, qsfp_pm(sl, from), static_cast<size_t>(n));
    return n;
}

// ---- PRBS ---------------------------------------------------------------------------------------------------

bool qsfp_prbs_target(element *e)
{
    return is_manageable(qsfp_slot(e)) && qsfp_port_ok(e);
}

int qsfp_get_prbs_caps(element *e, MIB_Array *value)
{
    static constexpr uint8_t caps[] = {QSFP_PRBS_CAPS_0};
    return vx520_prbs_caps(value, QSFP_PRBS_CAPS_SIZE, caps, is_manageable(qsfp_slot(e)));
}

int32_t qsfp_pattern_index(uint8_t reg)
{
    if (!(reg & EDC_ON))
        return VX520_PRBS_NONE;
    uint8_t code = reg & EDC_CODE;
    return code <= 3 ? PATTERN_FIRST + code : PATTERN_LAST;
}

int qsfp_get_pattern(element *e, int32_t *value, int get_op, int32_t reg)
{
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    if (!qsfp_port_ok(e))
        return -1;
    *value = qsfp_pattern_index(qsfp_lane(qsfp_slot(e), e->id)[reg]);
    return 0;
}

int vx520_qsfp_port_get_pg_pattern_type(element *e, int32_t *value, int get_op)
{
    return qsfp_get_pattern(e, value, get_op, EDC_GEN);
}

int vx520_qsfp_port_get_pc_pattern_type(element *e, int32_t *value, int get_op)
{
    return qsfp_get_pattern(e, value, get_op, EDC_CHECK);
}

int qsfp_set_pattern(element *e, int32_t value, int set_op, int32_t store)
{
    if (!qsfp_prbs_target(e) || value < PATTERN_FIRST || value > PATTERN_LAST)
        return CSL_REFUSED;
    if (set_op == SET_OP_COMMIT)
        qsfp_lane(qsfp_slot(e), e->id)[store] = static_cast<uint8_t>(value - PATTERN_FIRST);
    return 0;
}

int vx520_qsfp_port_set_pg_pattern_type(element *e, int32_t value, int set_op)
{
    return qsfp_set_pattern(e, value, set_op, LANE_GEN_CODE);
}

int vx520_qsfp_port_set_pc_pattern_type(element *e, int32_t value, int set_op)
{
    return qsfp_set_pattern(e, value, set_op, LANE_CHECK_CODE);
}

int vx520_qsfp_port_get_pg_action(element *e, int32_t *value, int)
{
    *value = VX520_PRBS_NONE;
    if (!is_manageable(qsfp_slot(e)))
        return CSL_NO_VALUE;
    if (!qsfp_port_ok(e))
        return -1;
    *value = qsfp_lane(qsfp_slot(e), e->id)[EDC_GEN] & EDC_ON ? VX520_PRBS_START : VX520_PRBS_STOP;
    return 0;
}

int qsfp_get_gen_status(element *e, int32_t *value)
{
    *value = VX520_GEN_IDLE;
    if (qsfp_port_ok(e) && (qsfp_lane(qsfp_slot(e), e->id)[EDC_GEN] & EDC_ON))
        *value = VX520_GEN_GENERATING;
    return 0;
}

int vx520_qsfp_port_set_pg_action(element *e, int32_t value, int set_op)
{
    if (!qsfp_prbs_target(e) || (value != VX520_PRBS_STOP && value != VX520_PRBS_START))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    element *sl = qsfp_slot(e);
    int32_t p = e->id;
    bool start = value == VX520_PRBS_START;
    qsfp_page_close(sl);
    if (qsfp_speed_check(sl) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: Pattern-gen %s failed. Module is busy.\n", ll_name(sl), start ? "start" : "stop");
        return -1;
    }
    if (start)
        qsfp_loopbacks_off(sl, p);
    if (qsfp_page(sl, qsfp_mdio_sub(qsfp_cage_of(p))) != 0) {
        qsfp_page_close(sl);
        return -1;
    }
    uint8_t *lane = qsfp_lane(sl, p);
    int rc = 0;
    if (start) {
        rc |= qsfp_edc_write(sl, p, EDC_TX23, TX23_GEN);
        rc |= qsfp_edc_write(sl, p, EDC_GEN_SETUP, GEN_SETUP);
        rc |= qsfp_edc_write(sl, p, EDC_TX18, static_cast<uint8_t>((lane[EDC_TX18] & TX_GEN_KEEP) | TX_GEN));
        rc |= qsfp_edc_write(sl, p, EDC_GEN101, 0);
        rc |= qsfp_edc_write(sl, p, EDC_GEN, static_cast<uint8_t>((lane[LANE_GEN_CODE] & EDC_CODE) | EDC_ON));
    } else {
        rc |= qsfp_edc_write(sl, p, EDC_GEN, 0);
        rc |= qsfp_edc_write(sl, p, EDC_TX18, static_cast<uint8_t>(lane[EDC_TX18] | TX_IDLE));
        rc |= qsfp_edc_write(sl, p, EDC_TX23, TX23_IDLE);
    }
    qsfp_page_close(sl);
    if (start) {
        prbs_generator_started_trap(6, e);
        qsfp_set_trap_state(sl, p, TRAP_GENERATOR, VX520_GEN_GENERATING);
    } else {
        if (qsfp_trap_state(sl, p, TRAP_GENERATOR) != static_cast<uint32_t>(VX520_GEN_IDLE))
            prbs_generator_stopped_trap(6, e);
        qsfp_set_trap_state(sl, p, TRAP_GENERATOR, VX520_GEN_IDLE);
    }
    return rc ? -1 : 0;
}

uint64_t qsfp_counter(const uint8_t *lane)
{
    return vx520_ticks_at(lane, EDC_COUNTER);
}

bool qsfp_checker_on(const uint8_t *lane)
{
    return (lane[EDC_CHECK] & EDC_ON) && (lane[EDC_RX26] & RX_MODE_MASK) == RX_CHECKING;
}

int32_t qsfp_check_status(element *sl, int32_t p)
{
    const uint8_t *lane = qsfp_lane(sl, p);
    bool timed = get_be32(lane + LANE_DURATION) != 0;
    if ((timed && qsfp_counter(lane) == 0) || !qsfp_checker_on(lane))
        return VX520_CHECK_IDLE;
    uint8_t st = lane[EDC_STATUS];
    if (st & STATUS_ERRORS)
        return VX520_CHECK_ERROR;
    if (st & STATUS_OVERFLOW)
        return VX520_CHECK_OVERFLOW;
    if (st & STATUS_ERRORS2)
        return VX520_CHECK_ERROR;
    if (st & STATUS_IN_SYNC)
        return VX520_CHECK_SYNC_IN;
    return VX520_CHECK_SYNC_OUT;
}

// The seconds the checker has run: from the start time when continuous,
// the duration less the timer's remaining seconds when timed; a stopped
// checker its last progress.
uint32_t qsfp_progress(element *sl, int32_t p)
{
    const uint8_t *lane = qsfp_lane(sl, p);
    uint32_t last = get_be32(qsfp_pm(sl, QSFP_PMEM_PROGRESS + 4 * (p - 1)));
    if (!(lane[EDC_CHECK] & EDC_ON))
        return last;
    if (lane[EDC_CHECK] & EDC_CONTINUOUS) {
        int64_t start = static_cast<int64_t>(get_be64(lane + LANE_START));
        int64_t now = qsfp_now();
        return now >= start ? static_cast<uint32_t>(now - start) : last;
    }
    int64_t duration = get_be32(lane + LANE_DURATION);
    int64_t done = duration - qsfp_ticks_to_seconds(sl, qsfp_counter(lane));
    return done >= 0 ? static_cast<uint32_t>(done) : last;
}

void qsfp_trap_states_idle(element *sl, int32_t p)
{
    for (int32_t which : {TRAP_ERROR, TRAP_OVERFLOW, TRAP_SYNC})
        qsfp_set_trap_state(sl, p, which, VX520_CHECK_IDLE);
}

// The checker's stop report: the trap once, the state idle.
void qsfp_check_stopped(element *e, int32_t status)
{
    element *sl = qsfp_slot(e);
    if (qsfp_trap_state(sl, e->id, TRAP_CHECKER) != static_cast<uint32_t>(VX520_CHECK_IDLE))
        prbs_checker_stopped_trap(6, e, static_cast<uint32_t>(status));
    qsfp_set_trap_state(sl, e->id, TRAP_CHECKER, VX520_CHECK_IDLE);
}

int qsfp_check_start(element *e)
{
    element *sl = qsfp_slot(e);
    int32_t p = e->id;
    uint8_t *lane = qsfp_lane(sl, p);
    qsfp_loopbacks_off(sl, p);
    uint32_t duration = get_be32(lane + LANE_DURATION);
    int rc = 0;
    if (lane[EDC_CHECK] & EDC_ON) {
        if (qsfp_page(sl, qsfp_mdio_sub(qsfp_cage_of(p))) == 0)
            rc |= qsfp_edc_write(sl, p, EDC_CHECK, 0);
        qsfp_trap_states_idle(sl, p);
        qsfp_set_trap_state(sl, p, TRAP_CHECKER, VX520_CHECK_IDLE);
    }
    if (duration == 0) {
        uint64_t now = static_cast<uint64_t>(qsfp_now());
        put_be64(lane + LANE_START, now);
        qsfp_persist_put(sl, QSFP_PERSIST_START + 8 * (p - 1), now, 8);
    }
    if (qsfp_page(sl, qsfp_mdio_sub(qsfp_cage_of(p))) != 0) {
        qsfp_page_close(sl);
        return -1;
    }
    uint8_t pattern = lane[LANE_CHECK_CODE] & EDC_CODE;
    if (duration != 0) {
        uint64_t ticks = qsfp_seconds_to_ticks(sl, duration);
        for (int i = 0; i < VX520_TICK_BYTES; i++)
            rc |= qsfp_edc_write(sl, p, EDC_TIMER + i, static_cast<uint8_t>(ticks >> (8 * (VX520_TICK_BYTES - 1 - i))));
    } else {
        pattern |= EDC_CONTINUOUS;
    }
    const qsfp_proto *entry = qsfp_applied(sl, "vx520_qsfp_port_set_pc_action");
    rc |= qsfp_edc_write(sl, p, EDC_RX26, RX_CHECKING);
    rc |= qsfp_edc_write(sl, p, EDC_RATE, entry ? static_cast<uint8_t>(entry->rate & RATE_CODE_MASK) : 0);
    rc |= qsfp_edc_write(sl, p, EDC_CHECK, static_cast<uint8_t>(pattern | EDC_ON));
    qsfp_page_close(sl);
    if (qsfp_trap_state(sl, p, TRAP_CHECKER) == static_cast<uint32_t>(VX520_CHECK_IDLE))
        prbs_checker_started_trap(6, e);
    qsfp_trap_states_idle(sl, p);
    return rc ? -1 : 0;
}

int qsfp_check_stop(element *e)
{
    element *sl = qsfp_slot(e);
    int32_t p = e->id;
    uint8_t *lane = qsfp_lane(sl, p);
    put_be32(qsfp_pm(sl, QSFP_PMEM_PROGRESS + 4 * (p - 1)), qsfp_progress(sl, p));
    int rc = -1;
    if (qsfp_page(sl, qsfp_mdio_sub(qsfp_cage_of(p))) == 0) {
        rc = qsfp_edc_write(sl, p, EDC_CHECK, 0);
        rc |= qsfp_edc_write(sl, p, EDC_RX26, static_cast<uint8_t>((lane[EDC_RX26] & RX_KEEP) | RX_IDLE));
    }
    qsfp_page_close(sl);
    qsfp_check_stopped(e, qsfp_check_status(sl, p));
    return rc ? -1 : 0;
}

int vx520_qsfp_port_set_pc_action(element *e, int32_t value, int set_op)
{
    if (!qsfp_prbs_target(e))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return value == VX520_PRBS_STOP || value == VX520_PRBS_START ? 0 : CSL_REFUSED;
    element *sl = qsfp_slot(e);
    qsfp_page_close(sl);
    if (qsfp_speed_check(sl) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: Pattern-check start failed. System is busy. RETRY in 60 seconds!!",
               ll_name(sl));
        return -1;
    }
    if (value == VX520_PRBS_START)
        return qsfp_check_start(e);
    if (value == VX520_PRBS_STOP)
        return qsfp_check_stop(e);
    qsfp_check_stopped(e, qsfp_check_status(sl, e->id));
    return 0;
}

int vx520_qsfp_port_get_pc_action(element *e, int32_t *value, int get_op)
{
    *value = VX520_PRBS_NONE;
    if (!is_manageable(qsfp_slot(e)))
        return CSL_NO_VALUE;
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    if (!qsfp_port_ok(e))
        return -1;
    const uint8_t *lane = qsfp_lane(qsfp_slot(e), e->id);
    *value = qsfp_counter(lane) != 0 && qsfp_checker_on(lane) ? VX520_PRBS_START : VX520_PRBS_STOP;
    return 0;
}

int qsfp_get_check_status(element *e, int32_t *value)
{
    *value = VX520_CHECK_IDLE;
    if (!qsfp_port_ok(e))
        return -1;
    element *sl = qsfp_slot(e);
    int32_t p = e->id;
    int32_t status = qsfp_check_status(sl, p);
    *value = status;
    auto once = [&](int32_t which, int32_t state) {
        if (qsfp_trap_state(sl, p, which) == static_cast<uint32_t>(state))
            return false;
        qsfp_set_trap_state(sl, p, which, static_cast<uint32_t>(state));
        return true;
    };
    switch (status) {
    case VX520_CHECK_SYNC_IN:
        if (once(TRAP_SYNC, status))
            prbs_checker_sync_in_trap(3, e, static_cast<uint32_t>(status));
        break;
    case VX520_CHECK_SYNC_OUT:
        if (once(TRAP_SYNC, status))
            prbs_checker_sync_out_trap(3, e, static_cast<uint32_t>(status));
        break;
    case VX520_CHECK_ERROR:
        if (once(TRAP_ERROR, status))
            prbs_checker_error_detected_trap(3, e, static_cast<uint32_t>(status));
        break;
    case VX520_CHECK_OVERFLOW:
        if (once(TRAP_OVERFLOW, status))
            prbs_checker_overflowed_trap(3, e);
        break;
    default:
        break;
    }
    if (status != VX520_CHECK_IDLE && status != VX520_CHECK_GAVE_UP) {
        qsfp_set_trap_state(sl, p, TRAP_CHECKER, static_cast<uint32_t>(status));
        return 0;
    }
    if (qsfp_trap_state(sl, p, TRAP_CHECKER) != static_cast<uint32_t>(VX520_CHECK_IDLE)) {
        // The stop's own report is this one; only the poller touches the
        // module (RPC threads read the read-only copy).
        if ((qsfp_lane(sl, p)[EDC_CHECK] & EDC_ON) && in_poller()) {
            qsfp_set_trap_state(sl, p, TRAP_CHECKER, VX520_CHECK_IDLE);
            vx520_qsfp_port_set_pc_action(e, VX520_PRBS_STOP, SET_OP_COMMIT);
        }
        prbs_checker_stopped_trap(6, e, static_cast<uint32_t>(status));
    }
    qsfp_set_trap_state(sl, p, TRAP_CHECKER, VX520_CHECK_IDLE);
    qsfp_trap_states_idle(sl, p);
    return 0;
}

int qsfp_get_check_errors(element *e, int32_t *value)
{
    *value = 0;
    if (!qsfp_port_ok(e))
        return -1;
    const uint8_t *lane = qsfp_lane(qsfp_slot(e), e->id);
    *value = vx520_check_errors(get_be32(lane + EDC_ERRORS), lane[EDC_STATUS]);
    return 0;
}

int qsfp_get_check_progress(element *e, int32_t *value)
{
    if (!qsfp_port_ok(e))
        return -1;
    element *sl = qsfp_slot(e);
    int32_t p = e->id;
    uint8_t *lane = qsfp_lane(sl, p);
    uint32_t progress = qsfp_progress(sl, p);
    *value = static_cast<int32_t>(progress);
    uint32_t freq = get_be32(lane + LANE_FREQ);
    if (freq == 0 || !(lane[EDC_CHECK] & EDC_ON))
        return 0;
    int64_t now = qsfp_now();
    int64_t last = static_cast<int64_t>(get_be64(lane + LANE_LAST_UPDATE));
    if (last > now) {
        put_be64(lane + LANE_LAST_UPDATE, static_cast<uint64_t>(now));
        return 0;
    }
    int32_t status = qsfp_check_status(sl, p);
    if (now < last + 60 * static_cast<int64_t>(freq) || status == VX520_CHECK_IDLE)
        return 0;
    put_be64(lane + LANE_LAST_UPDATE, static_cast<uint64_t>(now));
    int32_t errors = 0;
    qsfp_get_check_errors(e, &errors);
    prbs_checker_status_update_trap(6, e, static_cast<uint32_t>(status), static_cast<uint32_t>(errors), progress);
    return 0;
}

// Getters of the stored duration and update interval.
int qsfp_get_stored(element *e, int32_t *value, int get_op, int32_t at)
{
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    *value = qsfp_port_ok(e) ? static_cast<int32_t>(get_be32(qsfp_lane(qsfp_slot(e), e->id) + at)) : -1;
    return 0;
}

int qsfp_get_check_duration(element *e, int32_t *value, int get_op)
{
    return qsfp_get_stored(e, value, get_op, LANE_DURATION);
}

int qsfp_get_check_update_freq(element *e, int32_t *value, int get_op)
{
    return qsfp_get_stored(e, value, get_op, LANE_FREQ);
}

int qsfp_get_check_duration_max(element *e, int32_t *value)
{
    *value = -1;
    if (!qsfp_port_ok(e))
        return 0;
    element *sl = qsfp_slot(e);
    int64_t max = qsfp_duration_max(sl);
    if (get_be32(qsfp_lane(sl, e->id) + LANE_DURATION) != 0 && max > 0 && max <= INT32_MAX)
        *value = static_cast<int32_t>(max);
    return 0;
}

int vx520_qsfp_port_set_pc_duration(element *e, int32_t value, int set_op)
{
    if (!qsfp_prbs_target(e))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    element *sl = qsfp_slot(e);
    if (value < 0 || value > qsfp_duration_max(sl))
        return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    int32_t p = e->id;
    uint8_t *lane = qsfp_lane(sl, p);
    put_be32(lane + LANE_DURATION, static_cast<uint32_t>(value));
    qsfp_persist_put(sl, QSFP_PERSIST_DURATION + 4 * (p - 1), static_cast<uint32_t>(value), 4);
    if (!(lane[EDC_CHECK] & EDC_ON))
        return 0;
    lane[LANE_CHECK_CODE] = lane[EDC_CHECK] & EDC_CODE;
    if (!qsfp_checker_on(lane))
        return 0;
    return vx520_qsfp_port_set_pc_action(e, VX520_PRBS_START, SET_OP_COMMIT);
}

int vx520_qsfp_port_set_pc_update_freq(element *e, int32_t value, int set_op)
{
    if (!qsfp_prbs_target(e))
        return CSL_REFUSED;
    if (value < 0)
        return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    element *sl = qsfp_slot(e);
    put_be32(qsfp_lane(sl, e->id) + LANE_FREQ, static_cast<uint32_t>(value));
    qsfp_persist_put(sl, QSFP_PERSIST_FREQ + 4 * (e->id - 1), static_cast<uint32_t>(value), 4);
    return 0;
}

// ---- element operations of the ports ---------------------------------------------------------------------

int vx520_qsfp_port_plugin(element *e)
{
    element *sl = qsfp_slot(e);
    int32_t p = e->id;
    if (qsfp_port_ok(e)) {
        uint8_t page[QSFP_PERSIST_SIZE] = {};
        bool ok = vx520_qsfp_slot_access_proxy_data(sl, QSFP_SUB_PERSIST, QSFP_DEV_PERSIST, 0, page,
                                                    QSFP_PERSIST_SIZE, false) == static_cast<int>(QSFP_PERSIST_SIZE);
        qsfp_page_close(sl);
        if (!ok) {
            sbmlog(LOG_DEBUG, nullptr, "%s FPGA access is wrong\n", ll_name(e));
        } else {
            uint8_t *lane = qsfp_lane(sl, p);
            put_be32(lane + LANE_FREQ, get_be32(page + QSFP_PERSIST_FREQ + 4 * (p - 1)));
            put_be32(lane + LANE_DURATION, get_be32(page + QSFP_PERSIST_DURATION + 4 * (p - 1)));
            uint64_t start = get_be64(page + QSFP_PERSIST_START + 8 * (p - 1));
            int64_t now = qsfp_now();
            // A start kept from before a reboot of the card lies beyond
            // the monotonic clock, which began again below it.
            if (static_cast<int64_t>(start) > now) {
                sbmlog(LOG_DEBUG, nullptr, "%s: checker start %lld beyond now %lld, re-based\n", ll_name(e),
                       static_cast<long long>(start), static_cast<long long>(now));
                start = static_cast<uint64_t>(now);
                qsfp_persist_put(sl, QSFP_PERSIST_START + 8 * (p - 1), start, 8);
            }
            put_be64(lane + LANE_START, start);
        }
    }
    return sg_port_plugin(e);
}

int vx520_qsfp_port_poll(element *e)
{
    element *sl = qsfp_slot(e);
    int32_t p = e->id;
    if ((p == 1 || p == QSFP_CAGE_PORTS + 1) && qsfp_cage_present(sl, qsfp_cage_of(p))) {
        uint8_t lower[QSFP_LOWER_SIZE];
        int32_t at = QSFP_PMEM_CAGE + QSFP_CAGE_SIZE * (qsfp_cage_of(p) - 1) + QSFP_UPPER;
        if (vx520_qsfp_slot_access_proxy_data(sl, static_cast<uint32_t>(p - 1), QSFP_DEV_PERSIST, 0, lower,
                                              QSFP_LOWER_SIZE, false) == static_cast<int>(QSFP_LOWER_SIZE))
            memcpy(qsfp_pm(sl, at), lower, QSFP_LOWER_SIZE);
        qsfp_page_close(sl);
    }
    int rc = sg_port_poll(e);
    uint32_t tx = 0;
    if (bitGet(sl, PORT_TX_LATCH, p, &tx, GET_OP_OPER) == 0 && tx) {
        bitSet(sl, PORT_TX_LATCH, p, 1, SET_OP_COMMIT);
        generic_reg_flush(sl);
    }
    return rc;
}

}  // namespace

// ---- bit table ----------------------------------------------------------------------------------------

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
constexpr uint32_t CONST = BIT_CONST | BIT_KIND_DEFAULT;

#define QSFP_ROW(f, r, b, i, m, fl) \
    {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = (m), .flags = (fl), .value = 0}
#define QSFP_SLOT(f, r, b, fl) QSFP_ROW(f, r, b, 0, 0, fl)
#define QSFP_FIELD(f, r, b, n, fl) QSFP_ROW(f, r, b, 0, 0, (fl) | bit_width(n))
#define QSFP_OFF(f) {.func = (f), .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = CONST, .value = 0}
// A bit of every port: ports 1-4 in one register (or bit) run, 5-8 in another.
#define QSFP_LANES(f, r1, b1, r5, b5, fl, stride)                                                                    \
    QSFP_ROW(f, r1, b1, 1, QSFP_CAGE_PORTS, (fl) | (stride) | bit_stride(1)),                                         \
        QSFP_ROW(f, r5, b5, QSFP_CAGE_PORTS + 1, QSFP_PORTS, (fl) | (stride) | bit_stride(1))
#define QSFP_PORT_REG(f, b, fl) QSFP_LANES(f, QSFP_REG_PORT1, b, QSFP_REG_PORT5, b, fl, BIT_STRIDE_REG)
#define QSFP_LATCH(f, r, fl) QSFP_LANES(f, r, 4, r, 0, fl, BIT_STRIDE_BIT)

const BitEntry qsfp_bits[] = {
    QSFP_SLOT(QSFP_CHANGED_CAGE1, QSFP_REG_CHANGED, 1, CTL),
    QSFP_SLOT(QSFP_CHANGED_CAGE2, QSFP_REG_CHANGED, 0, CTL),
    QSFP_LATCH(PORT_RX_LATCH, QSFP_REG_RX_LATCH, CTL),
    QSFP_LATCH(PORT_TX_LATCH, QSFP_REG_TX_LATCH, CTL),
    QSFP_LATCH(PORT_TX_FAIL, QSFP_REG_TX_LATCH, ST),
    QSFP_PORT_REG(PORT_LIN, 7, CTL),
    QSFP_PORT_REG(PORT_LOOPBACK, 6, CTL),
    QSFP_PORT_REG(PORT_ENABLE, 5, CTL),
    QSFP_PORT_REG(PORT_RX_LOS, 3, ST),
    QSFP_PORT_REG(PORT_PO_PRESENT, 0, ST),
    QSFP_LATCH(PORT_ENABLE, QSFP_REG_ENABLE, ST),
    QSFP_SLOT(SLOT_MNG_DISABLE, QSFP_REG_DIP, 0, DIP | BIT_INVERT),
    QSFP_SLOT(SLOT_LIN, QSFP_REG_DIP, 1, DIP),
    QSFP_SLOT(SLOT_LOOPBACK, QSFP_REG_DIP, 2, DIP),
    QSFP_FIELD(SLOT_MODE, QSFP_REG_DIP, 4, 2, DIP),
    QSFP_SLOT(SW1_F01, QSFP_REG_DIP, 0, DIP),
    QSFP_SLOT(SW1_F02, QSFP_REG_DIP, 1, DIP),
    QSFP_SLOT(SW1_F03, QSFP_REG_DIP, 2, DIP),
    QSFP_OFF(SW1_F04), QSFP_OFF(SW1_F05), QSFP_OFF(SW1_F06), QSFP_OFF(SW1_F07), QSFP_OFF(SW1_F08),
    QSFP_SLOT(SW2_F01, QSFP_REG_DIP_PROTO, 0, DIP),
    QSFP_SLOT(SW2_F02, QSFP_REG_DIP_PROTO, 1, DIP),
    QSFP_SLOT(SW2_F03, QSFP_REG_DIP_PROTO, 2, DIP),
    QSFP_SLOT(SW2_F04, QSFP_REG_DIP_PROTO, 3, DIP),
    QSFP_OFF(SW2_F05), QSFP_OFF(SW2_F06),
    QSFP_SLOT(SW2_F07, QSFP_REG_DIP, 4, DIP),
    QSFP_SLOT(SW2_F08, QSFP_REG_DIP, 5, DIP),
    QSFP_FIELD(PORT_PROTOCOL, QSFP_REG_DIP_PROTO, 0, 4, DIP),
    QSFP_FIELD(PORT_PROTOCOL, QSFP_REG_PROTO, 0, 6, CTL),
    QSFP_FIELD(PORT_PROTOCOL, QSFP_REG_PROTO, 0, 6, ST),
    QSFP_SLOT(QSFP_PROTO_BUSY, QSFP_REG_PROTO, 7, ST),
    QSFP_SLOT(HW_CONFIGURED, QSFP_REG_MARK, 4, CTL),
    QSFP_FIELD(FPGA_VERSION, QSFP_REG_VERSION_HI, 0, 8, ST),
    QSFP_FIELD(QSFP_VERSION_LO, QSFP_REG_VERSION_LO, 0, 8, ST),
    QSFP_ROW(FUNC_END, 0, 0, 0, 0, 0),
};

#undef QSFP_LATCH
#undef QSFP_PORT_REG
#undef QSFP_LANES
#undef QSFP_OFF
#undef QSFP_FIELD
#undef QSFP_SLOT
#undef QSFP_ROW

const dip_row qsfp_dip_rows[] = {
    {SW1_F01, 0, "Unmanaged", "Managed", "NM MGMT", "SW1_1: NM Mgmt"},
    {SW1_F02, 0, "Disable", "Enable", "LIN", "SW1_2: LIN"},
    {SW1_F03, 0, "Disable", "Enable", "LPBK", "SW1_3: Loopback"},
    {SW1_F04, 0, "Off", "On", "FUNC4", "SW1_4: Reserved"},
    {SW1_F05, 0, "Off", "On", "FUNC5", "SW1_5: Reserved"},
    {SW1_F06, 0, "Off", "On", "FUNC6", "SW1_6: Reserved"},
    {SW1_F07, 0, "Off", "On", "FUNC7", "SW1_7: Reserved"},
    {SW1_F08, 0, "Off", "On", "FUNC8", "SW1_8: Reserved"},
    {SW2_F01, 0, "Off", "On", "PROTO1", "SW2_1: Protocol 1"},
    {SW2_F02, 0, "Off", "On", "PROTO2", "SW2_2: Protocol 2"},
    {SW2_F03, 0, "Off", "On", "PROTO3", "SW2_3: Protocol 3"},
    {SW2_F04, 0, "Off", "On", "PROTO4", "SW2_4: Protocol 4"},
    {SW2_F05, 0, "Off", "On", "FUNC9", "SW2_5: Reserved"},
    {SW2_F06, 0, "Off", "On", "FUNC10", "SW2_6: Reserved"},
    {SW2_F07, 0, "Off", "On", "MODE1", "SW2_7: Mode 1"},
    {SW2_F08, 0, "Off", "On", "MODE2", "SW2_8: Mode 2"},
};
static_assert(std::size(qsfp_dip_rows) == 16);

const ElementOps qsfp_port_elem_ops = [] {
    ElementOps ops = vx520_cage_port_elem_ops(vx520_qsfp_port_plugin);
    ops.poll = vx520_qsfp_port_poll;
    ops.csl_adjust = vx520_qsfp_port_csl_adjust;
    return ops;
}();

const PortOps qsfp_port_ops = [] {
    PortOps ops = default_port_ops;
    sg_port_ops_fill(&ops);
    ops.getLink = vx520_qsfp_port_get_link;
    ops.getLoopback = qsfp_get_loopback;
    ops.setLoopback = vx520_qsfp_port_set_loopback;
    ops.getEnable = qsfp_get_enable;
    ops.setEnable = qsfp_set_enable;
    ops.getLIN = qsfp_get_lin;
    ops.setLIN = vx520_qsfp_port_set_lin;
    ops.getI2CSpeed = qsfp_get_i2c_speed;
    ops.setI2CSpeed = vx520_qsfp_port_set_i2c_speed;
    ops.getProto = qsfp_get_proto;
    ops.setProto = vx520_qsfp_port_set_protocol;
    ops.getProtoCapabilities = vx520_qsfp_port_get_proto_capabilities;
    ops.getPresent = qsfp_get_present;
    ops.getChanged = qsfp_get_changed;
    ops.getPluggablesData = qsfp_pluggables_data;
    ops.getTxBeaconing = qsfp_get_tx_beaconing;
    ops.getRxBeaconing = qsfp_get_rx_beaconing;
    ops.setAutoNegotiation = port_set_not_supported;
    ops.getPrbsGenPatternCaps = qsfp_get_prbs_caps;
    ops.getPrbsGenPatternIndex = vx520_qsfp_port_get_pg_pattern_type;
    ops.setPrbsGenPatternIndex = vx520_qsfp_port_set_pg_pattern_type;
    ops.getPrbsGenAction = vx520_qsfp_port_get_pg_action;
    ops.setPrbsGenAction = vx520_qsfp_port_set_pg_action;
    ops.getPrbsGenStatus = qsfp_get_gen_status;
    ops.getPrbsCheckPatternCaps = qsfp_get_prbs_caps;
    ops.getPrbsCheckPatternIndex = vx520_qsfp_port_get_pc_pattern_type;
    ops.setPrbsCheckPatternIndex = vx520_qsfp_port_set_pc_pattern_type;
    ops.getPrbsCheckDurationMax = qsfp_get_check_duration_max;
    ops.getPrbsCheckDuration = qsfp_get_check_duration;
    ops.setPrbsCheckDuration = vx520_qsfp_port_set_pc_duration;
    ops.getPrbsCheckAction = vx520_qsfp_port_get_pc_action;
    ops.setPrbsCheckAction = vx520_qsfp_port_set_pc_action;
    ops.getPrbsCheckStatus = qsfp_get_check_status;
    ops.getPrbsCheckProgress = qsfp_get_check_progress;
    ops.getPrbsCheckErrors = qsfp_get_check_errors;
    ops.getPrbsCheckUpdateFreq = qsfp_get_check_update_freq;
    ops.setPrbsCheckUpdateFreq = vx520_qsfp_port_set_pc_update_freq;
    return ops;
}();

}  // namespace

const port_driver vx520_qsfp_port_driver = {.elem_ops = &qsfp_port_elem_ops, .port_ops = &qsfp_port_ops};

namespace {

#define QSFP_OVERRIDE(p) \
    {.port = (p), .variant = 0, .code_source = 0, .code = QSFP_PORT_CODE, .driver = &vx520_qsfp_port_driver}
const port_override qsfp_overrides[] = {
    QSFP_OVERRIDE(1), QSFP_OVERRIDE(2), QSFP_OVERRIDE(3), QSFP_OVERRIDE(4),
    QSFP_OVERRIDE(5), QSFP_OVERRIDE(6), QSFP_OVERRIDE(7), QSFP_OVERRIDE(8),
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
#undef QSFP_OVERRIDE

const ElementOps qsfp_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.con_open = qsfp_con_open;
    ops.con_close = qsfp_con_close;
    ops.is_ready = qsfp_is_ready;
    ops.plugin = vx520_qsfp_slot_plugin;
    ops.plugout = s3an_slot_plugout;
    ops.poll = vx520_qsfp_slot_poll;
    ops.hardware_setup = vx520_qsfp_slot_hardware_setup;
    ops.set_mark = vx520_qsfp_slot_set_mark;
    ops.clear_mark = vx520_qsfp_slot_clear_mark;
    ops.getNVAreaBanks = s3an_get_nvarea_banks;
    ops.getNVArea = s3an_get_nvarea;
    ops.setNVArea = s3an_set_nvarea;
    ops.get_nv_area_info = s3an_get_nv_area_info;
    ops.loader_cmd = s3an_loader_cmd;
    return ops;
}();

const SlotOps qsfp_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = s3an_slot_set_reset;
    ops.getUpgradable = s3an_slot_get_upgradable;
    ops.getReset = qsfp_get_reset;
    ops.getOperationType = qsfp_get_operation_type;
    ops.getHardwareRevision = qsfp_get_hardware_revision;
    ops.getMaxLed = qsfp_get_max_led;
    ops.getLedDescription = qsfp_get_led_description;
    ops.getLedColor = qsfp_get_led_color;
    return ops;
}();

}  // namespace

const slot_driver vx520_qsfp_driver = {
    .reset = 2,
    .operation_type = 4,
    .portmap_variant = 0,
    .led_count = 0,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = QSFP_REGS,
    .pin_count = 0,
    .slot_ops = &qsfp_slot_ops,
    .elem_ops = &qsfp_slot_elem_ops,
    .bits = qsfp_bits,
    .overrides = qsfp_overrides,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = qsfp_dip_rows,
    .dip_count = static_cast<int32_t>(std::size(qsfp_dip_rows)),
};
