// A service module's state record (VkrSlotState): 48400 bytes in the slot
// element's private register image (8-bit registers), packed, every
// multi-byte field big-endian.  The event dispatcher writes it; the get
// operations answer from it without talking to the module.
//
// The image holds no pointers (the read-only tree copy duplicates it byte
// for byte): the record's entries are a constant table it names by number,
// and what the download context owns lives with the live element; its
// bytes here keep the room.
//
// The bytes RM_BLOCK + RM_TRACE_MASK .. + RM_TRACE_TEXT_SIZE belong to the
// slot's remote-management trace mask and keywords, which the trace
// setter writes where the remote-management slot context keeps them; no
// field of the record lies on them.
#pragma once

#include "libhearth/byteorder.h"
#include "sbtd/core/element.h"
#include "sbtd/core/registers.h"

#include <cstdint>
#include <cstring>

constexpr uint32_t VKR_STATE_SIZE = 48400;

constexpr uint32_t VKR_MAX_PORTS = 10;
constexpr uint32_t VKR_MAX_LEDS = 26;
constexpr uint32_t VKR_MAX_CHANNELS = 10;  // management channels, slot index + n
constexpr uint32_t VKR_MAX_BANKS = 2;      // firmware banks, slot index + n
constexpr uint32_t VKR_FLOW_ROWS = 32;
constexpr uint32_t VKR_VIDMAP_ROWS = 4;
constexpr uint32_t VKR_DSCP_ROWS = 7;
constexpr uint32_t VKR_TAGPRIO_ROWS = 8;

// ---- 1-3: download context, answer flags, entries ----------------------------------------

constexpr uint32_t VKR_ST_DNLD = 0;                   // download context, its own layout
constexpr uint32_t VKR_ST_DNLD_SIZE = 1120;
constexpr uint32_t VKR_ST_ANSWERED = 1120;            // u32, VKR_*_ANSWERED bits
constexpr uint32_t VKR_ST_PORT_COUNT = 1124;          // u8, at most VKR_MAX_PORTS
constexpr uint32_t VKR_ST_OPER_POLL_COUNTDOWN = 1125; // u8
constexpr uint32_t VKR_ST_HS_WATERMARK = 1126;        // u32, handshake reads of the longest wait
constexpr uint32_t VKR_ST_MODULE_MODE = 1130;         // u32
// The record's entries: the number of one of the registered entry tables (0 none).
constexpr uint32_t VKR_ST_ENTRIES = 1134;             // u32
constexpr uint32_t VKR_ST_HEAD_SIZE = 1138;

// The download context (offsets from VKR_ST_DNLD).  The retransmit list and
// the open member live with the live element's loader (vkr_dnload.cpp);
// their bytes here only keep the room.
constexpr uint32_t VKR_DL_LIST = 0;            // 8 bytes, room of the list head
constexpr uint32_t VKR_DL_STATE = 8;           // u8, VKR_DNLD_*
constexpr uint32_t VKR_DL_TEXT = 9;            // text 256: the load request's file name as chosen
constexpr uint32_t VKR_DL_DEADLINE = 265;      // u32 seconds, u32 nanoseconds (monotonic)
constexpr uint32_t VKR_DL_OFFSET = 273;        // u32, the next byte of the member to send
constexpr uint32_t VKR_DL_PATH = 277;          // text 256: the package's local path
constexpr uint32_t VKR_DL_FILE_ID = 533;       // u32
constexpr uint32_t VKR_DL_SIZE = 537;          // u32, of the member
constexpr uint32_t VKR_DL_MD5 = 541;           // 16 bytes
constexpr uint32_t VKR_DL_RT_OFFSET = 557;     // i32, -1 when no report is pending
constexpr uint32_t VKR_DL_RT_SIZE = 561;       // u32
constexpr uint32_t VKR_DL_HANDLE = 565;        // 4 bytes, room of the member handle
constexpr uint32_t VKR_DL_MEMBER = 569;        // text 256: the firmware member's name
constexpr uint32_t VKR_DL_TEXT_SIZE = 256;
constexpr uint32_t VKR_DL_END = VKR_DL_MEMBER + VKR_DL_TEXT_SIZE;
static_assert(VKR_DL_END <= VKR_ST_DNLD_SIZE);

enum : uint32_t {
    VKR_GREET_ANSWERED = 0x1,
    VKR_ADMIN_ANSWERED = 0x2,
    VKR_DEFAULT_ANSWERED = 0x4,
    VKR_NM_CONFIGURED_ANSWERED = 0x8,  // a GetAdmin answer carried CardNmConfigured
};

// ---- 4: LEDs 1 .. 26 ---------------------------------------------------------------------------

constexpr uint32_t VKR_LED_DESC_SIZE = 51;
constexpr uint32_t VKR_ST_LED_DESC = VKR_ST_HEAD_SIZE;                                  // text 51 per LED
constexpr uint32_t VKR_ST_LED_COLOR = VKR_ST_LED_DESC + VKR_MAX_LEDS * VKR_LED_DESC_SIZE; // u32 per LED
constexpr uint32_t VKR_ST_LEDS_END = VKR_ST_LED_COLOR + 4 * VKR_MAX_LEDS;

// ---- 5: admin slot values ----------------------------------------------------------------------

// Table rows: u32 words.
constexpr uint32_t VKR_FLOW_ROW_SIZE = 14 * 4;
constexpr uint32_t VKR_VIDMAP_ROW_SIZE = 6 * 4;
constexpr uint32_t VKR_DSCP_ROW_SIZE = 6 * 4;
constexpr uint32_t VKR_TAGPRIO_ROW_SIZE = 4 * 4;
// Row words.
constexpr uint32_t VKR_ROW_CHASSIS = 0, VKR_ROW_SLOT = 1;
constexpr uint32_t VKR_FLOW_VID = 2, VKR_FLOW_PRIORITY = 3, VKR_FLOW_STATUS = 4, VKR_FLOW_IR = 6,
                   VKR_FLOW_CLEAR = 8;
constexpr uint32_t VKR_VIDMAP_FROM = 2, VKR_VIDMAP_TO = 3, VKR_VIDMAP_STATUS = 4;
constexpr uint32_t VKR_DSCP_DSCP = 2, VKR_DSCP_SLC_PRIO = 3, VKR_DSCP_STATUS = 4;
constexpr uint32_t VKR_TAGPRIO_PRIORITY = 2, VKR_TAGPRIO_SLC_PRIO = 3;

constexpr uint32_t VKR_SA_CARD_NAME = VKR_ST_LEDS_END;                      // text 50
constexpr uint32_t VKR_SA_PREFERRED_SFPPLUS = VKR_SA_CARD_NAME + 50;        // u8
constexpr uint32_t VKR_SA_AGING_TIME = VKR_SA_PREFERRED_SFPPLUS + 1;        // u32
constexpr uint32_t VKR_SA_MANAGEMENT_VID = VKR_SA_AGING_TIME + 4;           // u32
constexpr uint32_t VKR_SA_CHNL_USER_OAMPDUS = VKR_SA_MANAGEMENT_VID + 4;    // u8 per channel
constexpr uint32_t VKR_SA_ACC_UNTAG = VKR_SA_CHNL_USER_OAMPDUS + VKR_MAX_CHANNELS;  // u8
constexpr uint32_t VKR_SA_ACC_TAG = VKR_SA_ACC_UNTAG + 1;                   // u8
constexpr uint32_t VKR_SA_ACC_VID_LIST = VKR_SA_ACC_TAG + 1;                // text 192
constexpr uint32_t VKR_SA_STORM_BCAST = VKR_SA_ACC_VID_LIST + 192;          // u8 each from here ...
constexpr uint32_t VKR_SA_STORM_MCAST = VKR_SA_STORM_BCAST + 1;
constexpr uint32_t VKR_SA_STORM_UCAST = VKR_SA_STORM_MCAST + 1;
constexpr uint32_t VKR_SA_COS_MODE = VKR_SA_STORM_UCAST + 1;
constexpr uint32_t VKR_SA_DSCP_REMARK = VKR_SA_COS_MODE + 1;
constexpr uint32_t VKR_SA_EGRESS_MODE = VKR_SA_DSCP_REMARK + 1;
constexpr uint32_t VKR_SA_INGRESS_EF = VKR_SA_EGRESS_MODE + 1;
constexpr uint32_t VKR_SA_INGRESS_AF = VKR_SA_INGRESS_EF + 1;
constexpr uint32_t VKR_SA_INGRESS_CS = VKR_SA_INGRESS_AF + 1;
constexpr uint32_t VKR_SA_INGRESS_ZERO_DSCP = VKR_SA_INGRESS_CS + 1;
constexpr uint32_t VKR_SA_INGRESS_ALL_OTHER = VKR_SA_INGRESS_ZERO_DSCP + 1; // ... to here
constexpr uint32_t VKR_SA_FLOW_TABLE = VKR_SA_INGRESS_ALL_OTHER + 1;
constexpr uint32_t VKR_SA_VIDMAP_TABLE = VKR_SA_FLOW_TABLE + VKR_FLOW_ROWS * VKR_FLOW_ROW_SIZE;
constexpr uint32_t VKR_SA_DSCP_TABLE = VKR_SA_VIDMAP_TABLE + VKR_VIDMAP_ROWS * VKR_VIDMAP_ROW_SIZE;
constexpr uint32_t VKR_SA_TAGPRIO_TABLE = VKR_SA_DSCP_TABLE + VKR_DSCP_ROWS * VKR_DSCP_ROW_SIZE;
constexpr uint32_t VKR_SA_LGA_INTERVAL = VKR_SA_TAGPRIO_TABLE + VKR_TAGPRIO_ROWS * VKR_TAGPRIO_ROW_SIZE; // u32
constexpr uint32_t VKR_SA_LGA_ACTION = VKR_SA_LGA_INTERVAL + 4;             // u8
constexpr uint32_t VKR_SA_PM_INTERVAL = VKR_SA_LGA_ACTION + 1;              // u32
constexpr uint32_t VKR_SA_PM_SELECTOR = VKR_SA_PM_INTERVAL + 4;             // u8
constexpr uint32_t VKR_SA_PM_ACTION = VKR_SA_PM_SELECTOR + 1;               // u8
constexpr uint32_t VKR_SA_PM_MGMT_VID = VKR_SA_PM_ACTION + 1;               // u16
constexpr uint32_t VKR_SA_USER_PORT_IR = VKR_SA_PM_MGMT_VID + 2;            // u32
constexpr uint32_t VKR_SA_END = VKR_SA_USER_PORT_IR + 4;

// The remote-management trace mask and keywords (see the head comment).
constexpr uint32_t VKR_ST_RM_TRACE = 5320;
constexpr uint32_t VKR_ST_RM_TRACE_END = 5393;

// ---- SLA blocks (groups 0x0c and 0x0b), the same in the admin and oper port blocks --------

// Performance monitor, by attribute: 0x01 u8, 0x02 not kept, 0x03 u16,
// 0x04-0x27 u32, 0x28-0x3d u64.
constexpr uint32_t VKR_SLA_PM_SIZE = 1 + 2 + 36 * 4 + 22 * 8;
constexpr uint32_t VKR_SLA_PM_LAST = 0x3d;
// Loss-gain, by attribute: 0x01-0x03, 0x18, 0x2d u32, 0x04-0x17 and 0x19-0x2c u64.
constexpr uint32_t VKR_SLA_LG_SIZE = 5 * 4 + 40 * 8;
constexpr uint32_t VKR_SLA_LG_LAST = 0x2d;

// A field's place and width in its SLA block; width 0 for an attribute not kept.
struct VkrField {
    uint32_t at;
    uint32_t width;
};

constexpr VkrField vkr_sla_pm_field(uint32_t attr)
{
    if (attr == 0x01)
        return {0, 1};
    if (attr == 0x03)
        return {1, 2};
    if (attr >= 0x04 && attr <= 0x27)
        return {3 + 4 * (attr - 0x04), 4};
    if (attr >= 0x28 && attr <= VKR_SLA_PM_LAST)
        return {3 + 36 * 4 + 8 * (attr - 0x28), 8};
    return {0, 0};
}

constexpr VkrField vkr_sla_lg_field(uint32_t attr)
{
    if (attr >= 0x01 && attr <= 0x03)
        return {4 * (attr - 0x01), 4};
    if (attr >= 0x04 && attr <= 0x17)
        return {12 + 8 * (attr - 0x04), 8};
    if (attr == 0x18)
        return {12 + 20 * 8, 4};
    if (attr >= 0x19 && attr <= 0x2c)
        return {16 + 20 * 8 + 8 * (attr - 0x19), 8};
    if (attr == VKR_SLA_LG_LAST)
        return {16 + 40 * 8, 4};
    return {0, 0};
}

static_assert(vkr_sla_pm_field(VKR_SLA_PM_LAST).at + 8 == VKR_SLA_PM_SIZE);
static_assert(vkr_sla_lg_field(VKR_SLA_LG_LAST).at + 4 == VKR_SLA_LG_SIZE);

// ---- VkrPortAdmin (offsets in the block) ------------------------------------------------------

constexpr uint32_t VKR_PA_ENABLE = 0;                   // u8 each to the rate limit
constexpr uint32_t VKR_PA_LIN = 1;
constexpr uint32_t VKR_PA_FLOW_CONTROL = 2;
constexpr uint32_t VKR_PA_AUTONEG = 3;
constexpr uint32_t VKR_PA_LOOPBACK = 4;
constexpr uint32_t VKR_PA_REMOTE_LOOPBACK = 5;
constexpr uint32_t VKR_PA_RATE_LIMIT = 6;               // u32
constexpr uint32_t VKR_PA_SELECT_LINK = 10;             // u8 each to the tunable channel
constexpr uint32_t VKR_PA_SPEED = 11;
constexpr uint32_t VKR_PA_DUPLEX = 12;
constexpr uint32_t VKR_PA_MDI_PINOUT = 13;
constexpr uint32_t VKR_PA_AUTONEG_WAIT = 14;
constexpr uint32_t VKR_PA_AUTONEG_AD = 15;
constexpr uint32_t VKR_PA_AUTONEG_AD_PRESENT = 16;
constexpr uint32_t VKR_PA_AUTONEG_EDITABLE = 17;
constexpr uint32_t VKR_PA_TUNABLE_CHNL = 18;            // u32
constexpr uint32_t VKR_PA_TUNABLE_PSWD = 22;            // u32
constexpr uint32_t VKR_PA_NAME = 26;                    // text 51
constexpr uint32_t VKR_PA_SL_ACTION = 77;               // u8
constexpr uint32_t VKR_PA_SL_SWAP = 78;                 // u8
constexpr uint32_t VKR_PA_SL_MAC = 79;                  // 6 bytes
constexpr uint32_t VKR_PA_SL_VID = 85;                  // u16
constexpr uint32_t VKR_PA_TG_ACTION = 87;               // u8
constexpr uint32_t VKR_PA_TG_DA = 88;                   // 6 bytes
constexpr uint32_t VKR_PA_TG_DA_TYPE = 94;              // u8
constexpr uint32_t VKR_PA_TG_SA = 95;                   // 6 bytes
constexpr uint32_t VKR_PA_TG_SA_TYPE = 101;             // u8
constexpr uint32_t VKR_PA_TG_TAG = 102;                 // 4 bytes
constexpr uint32_t VKR_PA_TG_TAG_TYPE = 106;            // u8
constexpr uint32_t VKR_PA_TG_PATTERN = 107;             // u32
constexpr uint32_t VKR_PA_TG_PATTERN_TYPE = 111;        // u8
constexpr uint32_t VKR_PA_TG_HEADERS = 112;             // 48 bytes
constexpr uint32_t VKR_PA_TG_FRAME_SIZE = 160;          // u16
constexpr uint32_t VKR_PA_TG_FRAME_SIZE_TYPE = 162;     // u8
constexpr uint32_t VKR_PA_TG_FRAME_COUNT = 163;         // u32
constexpr uint32_t VKR_PA_TG_FRAME_COUNT_TYPE = 167;    // u8
constexpr uint32_t VKR_PA_TG_IPG = 168;                 // u32
constexpr uint32_t VKR_PA_SLA_PM = 172;                 // VKR_SLA_PM_SIZE
constexpr uint32_t VKR_PA_SLA_LG = VKR_PA_SLA_PM + VKR_SLA_PM_SIZE;  // VKR_SLA_LG_SIZE
constexpr uint32_t VKR_PA_VF_VID_LIST = VKR_PA_SLA_LG + VKR_SLA_LG_SIZE;  // text 129
constexpr uint32_t VKR_PA_VF_VID = VKR_PA_VF_VID_LIST + 129;  // u32 each to the ingress action
constexpr uint32_t VKR_PA_VF_PRIORITY = VKR_PA_VF_VID + 4;
constexpr uint32_t VKR_PA_VF_EGRESS_ACTION = VKR_PA_VF_PRIORITY + 4;
constexpr uint32_t VKR_PA_VF_INGRESS_ACTION = VKR_PA_VF_EGRESS_ACTION + 4;
constexpr uint32_t VKR_PA_SGMII_PHY = VKR_PA_VF_INGRESS_ACTION + 4;  // u8
constexpr uint32_t VKR_PA_PREFERRED = VKR_PA_SGMII_PHY + 1;          // u8
constexpr uint32_t VKR_PA_OAM_ADMIN_STATE = VKR_PA_PREFERRED + 1;    // u8
constexpr uint32_t VKR_PORT_ADMIN_SIZE = VKR_PA_OAM_ADMIN_STATE + 1;

// ---- 6: ten admin port blocks, after the trace bytes -----------------------------------------

constexpr uint32_t VKR_ST_PORT_ADMIN = VKR_ST_RM_TRACE_END;
constexpr uint32_t VKR_ST_PORT_ADMIN_END = VKR_ST_PORT_ADMIN + VKR_MAX_PORTS * VKR_PORT_ADMIN_SIZE;

// ---- 7: oper slot values ---------------------------------------------------------------------

constexpr uint32_t VKR_PM_COUNTERS_SIZE = 27 * 4 + 18 * 8;  // 0x01-0x1b u32, 0x1c-0x2d u64
constexpr uint32_t VKR_PM_LAST = 0x2d;
constexpr uint32_t VKR_LGA_COUNTERS = 32;
constexpr uint32_t VKR_FW_TEXT_SIZE = 101;

constexpr uint32_t VKR_SO_DIP = VKR_ST_PORT_ADMIN_END;                 // 2 bytes
constexpr uint32_t VKR_SO_NM_CONFIGURED = VKR_SO_DIP + 2;              // u8
constexpr uint32_t VKR_SO_CHNL_FLAGS = VKR_SO_NM_CONFIGURED + 1;       // u8 per channel
constexpr uint32_t VKR_SO_CHNL_STATE = VKR_SO_CHNL_FLAGS + VKR_MAX_CHANNELS;          // u8 per channel
constexpr uint32_t VKR_SO_CHNL_USER_OAMPDUS = VKR_SO_CHNL_STATE + VKR_MAX_CHANNELS;   // u8 per channel
constexpr uint32_t VKR_SO_MAC = VKR_SO_CHNL_USER_OAMPDUS + VKR_MAX_CHANNELS;          // 6 bytes
constexpr uint32_t VKR_SO_OPERATION_TYPE = VKR_SO_MAC + 6;             // u32
constexpr uint32_t VKR_SO_UPGRADABLE = VKR_SO_OPERATION_TYPE + 4;      // u32
constexpr uint32_t VKR_SO_TEMPERATURE = VKR_SO_UPGRADABLE + 4;         // u32
constexpr uint32_t VKR_SO_PREFERRED_XFP = VKR_SO_TEMPERATURE + 4;      // u8
constexpr uint32_t VKR_SO_PREFERRED_SFPPLUS = VKR_SO_PREFERRED_XFP + 1;  // u8
constexpr uint32_t VKR_SO_CHANNEL_COUNT = VKR_SO_PREFERRED_SFPPLUS + 1;  // u8
constexpr uint32_t VKR_SO_CARD_DOWNLOAD = VKR_SO_CHANNEL_COUNT + 1;    // u32
constexpr uint32_t VKR_SO_AGING_TIME = VKR_SO_CARD_DOWNLOAD + 4;       // u32
constexpr uint32_t VKR_SO_MANAGEMENT_VID = VKR_SO_AGING_TIME + 4;      // u32
constexpr uint32_t VKR_SO_MODEL = VKR_SO_MANAGEMENT_VID + 4;           // text 51
constexpr uint32_t VKR_SO_HW_REVISION = VKR_SO_MODEL + 51;             // text 101
constexpr uint32_t VKR_SO_CARD_NAME = VKR_SO_HW_REVISION + 101;        // text 51
constexpr uint32_t VKR_SO_SERIAL = VKR_SO_CARD_NAME + 51;              // text 13
constexpr uint32_t VKR_SO_SW_VERSION = VKR_SO_SERIAL + 13;             // text 101
constexpr uint32_t VKR_SO_ACC_UNTAG = VKR_SO_SW_VERSION + 101;         // u8
constexpr uint32_t VKR_SO_ACC_TAG = VKR_SO_ACC_UNTAG + 1;              // u8
constexpr uint32_t VKR_SO_ACC_VID_LIST = VKR_SO_ACC_TAG + 1;           // text 192
constexpr uint32_t VKR_SO_STORM_BCAST = VKR_SO_ACC_VID_LIST + 192;     // u8 each from here ...
constexpr uint32_t VKR_SO_STORM_MCAST = VKR_SO_STORM_BCAST + 1;
constexpr uint32_t VKR_SO_STORM_UCAST = VKR_SO_STORM_MCAST + 1;
constexpr uint32_t VKR_SO_COS_MODE = VKR_SO_STORM_UCAST + 1;
constexpr uint32_t VKR_SO_DSCP_REMARK = VKR_SO_COS_MODE + 1;
constexpr uint32_t VKR_SO_EGRESS_MODE = VKR_SO_DSCP_REMARK + 1;
constexpr uint32_t VKR_SO_INGRESS_EF = VKR_SO_EGRESS_MODE + 1;
constexpr uint32_t VKR_SO_INGRESS_AF = VKR_SO_INGRESS_EF + 1;
constexpr uint32_t VKR_SO_INGRESS_CS = VKR_SO_INGRESS_AF + 1;
constexpr uint32_t VKR_SO_INGRESS_ZERO_DSCP = VKR_SO_INGRESS_CS + 1;
constexpr uint32_t VKR_SO_INGRESS_ALL_OTHER = VKR_SO_INGRESS_ZERO_DSCP + 1;  // ... to here
constexpr uint32_t VKR_SO_LGA_INTERVAL = VKR_SO_INGRESS_ALL_OTHER + 1;  // u32
constexpr uint32_t VKR_SO_LGA_ACTION = VKR_SO_LGA_INTERVAL + 4;         // u8
constexpr uint32_t VKR_SO_LGA_COUNTERS = VKR_SO_LGA_ACTION + 1;         // 32 u32
constexpr uint32_t VKR_SO_PM_INTERVAL = VKR_SO_LGA_COUNTERS + 4 * VKR_LGA_COUNTERS;  // u32
constexpr uint32_t VKR_SO_PM_SELECTOR = VKR_SO_PM_INTERVAL + 4;         // u8
constexpr uint32_t VKR_SO_PM_ACTION = VKR_SO_PM_SELECTOR + 1;           // u8
constexpr uint32_t VKR_SO_PM_MGMT_VID = VKR_SO_PM_ACTION + 1;           // u16
constexpr uint32_t VKR_SO_PM_CAPABILITIES = VKR_SO_PM_MGMT_VID + 2;     // u8
constexpr uint32_t VKR_SO_PM_LOCAL = VKR_SO_PM_CAPABILITIES + 1;        // VKR_PM_COUNTERS_SIZE
constexpr uint32_t VKR_SO_PM_REMOTE = VKR_SO_PM_LOCAL + VKR_PM_COUNTERS_SIZE;
constexpr uint32_t VKR_SO_MAX_FLOW = VKR_SO_PM_REMOTE + VKR_PM_COUNTERS_SIZE;  // u32 each: table sizes
constexpr uint32_t VKR_SO_MAX_VIDMAP = VKR_SO_MAX_FLOW + 4;
constexpr uint32_t VKR_SO_MAX_DSCP = VKR_SO_MAX_VIDMAP + 4;
constexpr uint32_t VKR_SO_MAX_TAGPRIO = VKR_SO_MAX_DSCP + 4;
constexpr uint32_t VKR_SO_USER_PORT_IR = VKR_SO_MAX_TAGPRIO + 4;        // u32
constexpr uint32_t VKR_SO_FW_NAME = VKR_SO_USER_PORT_IR + 4;            // text 101 per bank
constexpr uint32_t VKR_SO_FW_SIZE = VKR_SO_FW_NAME + VKR_MAX_BANKS * VKR_FW_TEXT_SIZE;     // u32 per bank
constexpr uint32_t VKR_SO_FW_VERSION = VKR_SO_FW_SIZE + VKR_MAX_BANKS * 4;                 // text 101 per bank
constexpr uint32_t VKR_SO_END = VKR_SO_FW_VERSION + VKR_MAX_BANKS * VKR_FW_TEXT_SIZE;

// A performance-monitor counter's place in its block: 0x01-0x1b u32, 0x1c-0x2d u64.
constexpr VkrField vkr_pm_field(uint32_t attr)
{
    if (attr >= 0x01 && attr <= 0x1b)
        return {4 * (attr - 0x01), 4};
    if (attr >= 0x1c && attr <= VKR_PM_LAST)
        return {27 * 4 + 8 * (attr - 0x1c), 8};
    return {0, 0};
}
static_assert(vkr_pm_field(VKR_PM_LAST).at + 8 == VKR_PM_COUNTERS_SIZE);

// ---- VkrPortOper (offsets in the block) ------------------------------------------------------

// Ethernet counters: one u64 per attribute 0x04-0x41 (counter attr - 4), and
// two more for the 1024-1522 sizes; the 1024-to-EthMax attributes' own
// counters hold the 1024-1518 sizes.  RxAllOctets (0x33) folds into
// RxGoodOctets (0x18), so counter 0x33 - 4 stays unused.
constexpr uint32_t VKR_ETH_FIRST = 0x04;
constexpr uint32_t VKR_ETH_LAST = 0x41;
constexpr uint32_t VKR_ETH_COUNTERS = 64;
constexpr uint32_t VKR_ETH_TX_1024_1518 = 0x0d - VKR_ETH_FIRST;
constexpr uint32_t VKR_ETH_RX_1024_1518 = 0x21 - VKR_ETH_FIRST;
constexpr uint32_t VKR_ETH_TX_1024_1522 = 62;
constexpr uint32_t VKR_ETH_RX_1024_1522 = 63;
constexpr uint32_t VKR_ETH_RX_OCTETS = 0x18 - VKR_ETH_FIRST;
constexpr uint32_t vkr_eth_counter_of(uint32_t attr) { return attr - VKR_ETH_FIRST; }
static_assert(VKR_ETH_LAST - VKR_ETH_FIRST < VKR_ETH_TX_1024_1522);

constexpr uint32_t VKR_PO_ENABLE = 0;                   // u8 each to the rate limit
constexpr uint32_t VKR_PO_LIN = 1;
constexpr uint32_t VKR_PO_FLOW_CONTROL = 2;
constexpr uint32_t VKR_PO_RX_ACTIVITY = 3;
constexpr uint32_t VKR_PO_TX_ACTIVITY = 4;
constexpr uint32_t VKR_PO_LINKED = 5;
constexpr uint32_t VKR_PO_LPBK_ACTION = 6;
constexpr uint32_t VKR_PO_PLUGGABLE_PRESENT = 7;
constexpr uint32_t VKR_PO_SELECT_LINK = 8;
constexpr uint32_t VKR_PO_AUTONEG = 9;
constexpr uint32_t VKR_PO_LOOPBACK = 10;
constexpr uint32_t VKR_PO_REMOTE_LOOPBACK = 11;
constexpr uint32_t VKR_PO_LINK = 12;
constexpr uint32_t VKR_PO_RATE_LIMIT = 13;              // u32
constexpr uint32_t VKR_PO_MGT_CHANNEL = 17;             // u8
constexpr uint32_t VKR_PO_NAME = 18;                    // text 51
// The part name holds the 20 characters the pluggable data gives and the terminator.
constexpr uint32_t VKR_PO_PART_NAME = 69;               // text 21
constexpr uint32_t VKR_PART_NAME_SIZE = 21;
constexpr uint32_t VKR_PO_OPERATIONAL = 90;             // u8
constexpr uint32_t VKR_PO_VENDOR = 91;                  // 128 bytes
constexpr uint32_t VKR_PO_DIAGS = 219;                  // 128 bytes
constexpr uint32_t VKR_PLUGGABLE_BLOCK = 128;
constexpr uint32_t VKR_DYN_DD_AT = 80;                  // the dynamic diagnostics in the block
constexpr uint32_t VKR_DYN_DD_SIZE = 40;
constexpr uint32_t VKR_PO_LPBK_START_MIN = 347;         // u32
constexpr uint32_t VKR_PO_LAST_REMOTE_LPBK = 351;       // u32
constexpr uint32_t VKR_PO_ETH_MAX = 355;                // u32
constexpr uint32_t VKR_PO_ETH_VALID = 359;              // 64 bits, counter n: byte n / 8, bit 0x80 >> n % 8
constexpr uint32_t VKR_PO_ETH_COUNTERS = 367;           // 64 u64
constexpr uint32_t VKR_PO_SPEED = VKR_PO_ETH_COUNTERS + 8 * VKR_ETH_COUNTERS;  // u8 each to the channel
constexpr uint32_t VKR_PO_DUPLEX = VKR_PO_SPEED + 1;
constexpr uint32_t VKR_PO_MDI_PINOUT = VKR_PO_DUPLEX + 1;
constexpr uint32_t VKR_PO_AUTONEG_WAIT = VKR_PO_MDI_PINOUT + 1;
constexpr uint32_t VKR_PO_AUTONEG_AD = VKR_PO_AUTONEG_WAIT + 1;
constexpr uint32_t VKR_PO_AUTONEG_AD_PRESENT = VKR_PO_AUTONEG_AD + 1;
constexpr uint32_t VKR_PO_AUTONEG_EDITABLE = VKR_PO_AUTONEG_AD_PRESENT + 1;
constexpr uint32_t VKR_PO_TUNABLE_CHNL = VKR_PO_AUTONEG_EDITABLE + 1;  // u32
constexpr uint32_t VKR_PO_TUNABLE_PSWD = VKR_PO_TUNABLE_CHNL + 4;      // u32
constexpr uint32_t VKR_PO_SL_ACTION = VKR_PO_TUNABLE_PSWD + 4;         // u8
constexpr uint32_t VKR_PO_SL_SWAP = VKR_PO_SL_ACTION + 1;              // u8
constexpr uint32_t VKR_PO_SL_MAC = VKR_PO_SL_SWAP + 1;                 // 6 bytes
constexpr uint32_t VKR_PO_SL_VID = VKR_PO_SL_MAC + 6;                  // u16
constexpr uint32_t VKR_PO_SL_LAST_ACTION = VKR_PO_SL_VID + 2;          // u8
constexpr uint32_t VKR_PO_SL_START_MIN = VKR_PO_SL_LAST_ACTION + 1;    // u32
constexpr uint32_t VKR_PO_TG_ACTION = VKR_PO_SL_START_MIN + 4;         // u8
constexpr uint32_t VKR_PO_TG_DA = VKR_PO_TG_ACTION + 1;                // 6 bytes
constexpr uint32_t VKR_PO_TG_DA_TYPE = VKR_PO_TG_DA + 6;               // u8
constexpr uint32_t VKR_PO_TG_SA = VKR_PO_TG_DA_TYPE + 1;               // 6 bytes
constexpr uint32_t VKR_PO_TG_SA_TYPE = VKR_PO_TG_SA + 6;               // u8
constexpr uint32_t VKR_PO_TG_TAG = VKR_PO_TG_SA_TYPE + 1;              // 4 bytes
constexpr uint32_t VKR_PO_TG_TAG_TYPE = VKR_PO_TG_TAG + 4;             // u8
constexpr uint32_t VKR_PO_TG_PATTERN = VKR_PO_TG_TAG_TYPE + 1;         // u32
constexpr uint32_t VKR_PO_TG_PATTERN_TYPE = VKR_PO_TG_PATTERN + 4;     // u8
constexpr uint32_t VKR_PO_TG_MAX_PATTERN = VKR_PO_TG_PATTERN_TYPE + 1; // u16
constexpr uint32_t VKR_PO_TG_HEADERS = VKR_PO_TG_MAX_PATTERN + 2;      // 48 bytes
constexpr uint32_t VKR_PO_TG_MAX_HEADERS = VKR_PO_TG_HEADERS + 48;     // u16
constexpr uint32_t VKR_PO_TG_FRAME_SIZE = VKR_PO_TG_MAX_HEADERS + 2;   // u16
constexpr uint32_t VKR_PO_TG_FRAME_SIZE_TYPE = VKR_PO_TG_FRAME_SIZE + 2;         // u8
constexpr uint32_t VKR_PO_TG_FRAME_COUNT = VKR_PO_TG_FRAME_SIZE_TYPE + 1;        // u32
constexpr uint32_t VKR_PO_TG_FRAME_COUNT_TYPE = VKR_PO_TG_FRAME_COUNT + 4;       // u8
constexpr uint32_t VKR_PO_TG_IPG = VKR_PO_TG_FRAME_COUNT_TYPE + 1;               // u32
constexpr uint32_t VKR_PO_SLA_PM = VKR_PO_TG_IPG + 4;                  // VKR_SLA_PM_SIZE
constexpr uint32_t VKR_PO_SLA_LG = VKR_PO_SLA_PM + VKR_SLA_PM_SIZE;    // VKR_SLA_LG_SIZE
constexpr uint32_t VKR_PO_VF_VID_LIST = VKR_PO_SLA_LG + VKR_SLA_LG_SIZE;  // text 129
constexpr uint32_t VKR_PO_VF_VID = VKR_PO_VF_VID_LIST + 129;           // u32 each to the ingress capability
constexpr uint32_t VKR_PO_VF_PRIORITY = VKR_PO_VF_VID + 4;
constexpr uint32_t VKR_PO_VF_EGRESS_ACTION = VKR_PO_VF_PRIORITY + 4;
constexpr uint32_t VKR_PO_VF_INGRESS_ACTION = VKR_PO_VF_EGRESS_ACTION + 4;
constexpr uint32_t VKR_PO_VF_EGRESS_CAP = VKR_PO_VF_INGRESS_ACTION + 4;
constexpr uint32_t VKR_PO_VF_INGRESS_CAP = VKR_PO_VF_EGRESS_CAP + 4;
// The add-drop port values (ADMPortTable; the value's words at 4 .. 32).
constexpr uint32_t VKR_PO_ADM_LINE_SPEED = VKR_PO_VF_INGRESS_CAP + 4;  // u32
constexpr uint32_t VKR_PO_ADM_BW_RESERVED = VKR_PO_ADM_LINE_SPEED + 4; // u32
constexpr uint32_t VKR_PO_ADM_VC_VID_SUPPORT = VKR_PO_ADM_BW_RESERVED + 4;  // u8
constexpr uint32_t VKR_PO_ADM_RM_VP_ID = VKR_PO_ADM_VC_VID_SUPPORT + 1;     // u32
constexpr uint32_t VKR_PO_ADM_RM_ADM_ID = VKR_PO_ADM_RM_VP_ID + 4;          // u32
constexpr uint32_t VKR_PO_ADM_RM_IP = VKR_PO_ADM_RM_ADM_ID + 4;             // text 16, dotted
constexpr uint32_t VKR_PO_ADM_RM_IF_INDEX = VKR_PO_ADM_RM_IP + 16;          // u32
constexpr uint32_t VKR_PO_ADM_RM_STATUS = VKR_PO_ADM_RM_IF_INDEX + 4;       // u8
constexpr uint32_t VKR_PO_SGMII_PHY = VKR_PO_ADM_RM_STATUS + 1;        // u8
constexpr uint32_t VKR_PO_PREFERRED = VKR_PO_SGMII_PHY + 1;            // u8
constexpr uint32_t VKR_PO_OAM_ADMIN_STATE = VKR_PO_PREFERRED + 1;      // u8
constexpr uint32_t VKR_PORT_OPER_SIZE = VKR_PO_OAM_ADMIN_STATE + 1;

static_assert(VKR_PO_PART_NAME + VKR_PART_NAME_SIZE == VKR_PO_OPERATIONAL);
static_assert(VKR_PO_DIAGS + VKR_PLUGGABLE_BLOCK == VKR_PO_LPBK_START_MIN);
static_assert(VKR_PO_ETH_VALID + VKR_ETH_COUNTERS / 8 == VKR_PO_ETH_COUNTERS);

// ---- 8: ten oper port blocks -----------------------------------------------------------------

constexpr uint32_t VKR_ST_PORT_OPER = VKR_SO_END;
constexpr uint32_t VKR_ST_PORT_OPER_END = VKR_ST_PORT_OPER + VKR_MAX_PORTS * VKR_PORT_OPER_SIZE;

// ---- 9: ten OAM blocks (group 0x09, attributes 0x04-0x34) ------------------------------------

// How an OAM attribute is kept: a u32, the value's low 16 bits, a byte and
// its present word (1), three bytes (16 bits and a byte) and their present
// word (3), or a 32-bit value as the u64 {0, value}.
enum VkrOamKind : uint8_t { VKR_OAM_U32, VKR_OAM_U16, VKR_OAM_BYTE, VKR_OAM_BYTES3, VKR_OAM_U64 };

constexpr uint32_t VKR_OAM_FIRST = 0x04;
constexpr uint32_t VKR_OAM_LAST = 0x34;

constexpr VkrOamKind vkr_oam_kind(uint32_t attr)
{
    switch (attr) {
    case 0x06: case 0x0a: case 0x0b: case 0x1e: case 0x24: case 0x25: case 0x2a:
    case 0x2e: case 0x2f: case 0x30: case 0x31: case 0x32:
        return VKR_OAM_U16;
    case 0x05: case 0x07: case 0x08:
        return VKR_OAM_BYTE;
    case 0x09:
        return VKR_OAM_BYTES3;
    case 0x1c: case 0x1f: case 0x20: case 0x21: case 0x27: case 0x2d:
        return VKR_OAM_U64;
    default:
        return VKR_OAM_U32;
    }
}

constexpr uint32_t vkr_oam_width(VkrOamKind k)
{
    switch (k) {
    case VKR_OAM_U16:
        return 2;
    case VKR_OAM_BYTE:
        return 1 + 4;  // the byte, then its present word
    case VKR_OAM_BYTES3:
        return 3 + 4;  // the 16 bits and the byte, then their present word
    case VKR_OAM_U64:
        return 8;
    default:
        return 4;
    }
}

// An OAM attribute's place in its block (attributes in order); width 0 off the range.
constexpr VkrField vkr_oam_field(uint32_t attr)
{
    if (attr < VKR_OAM_FIRST || attr > VKR_OAM_LAST)
        return {0, 0};
    uint32_t at = 0;
    for (uint32_t a = VKR_OAM_FIRST; a < attr; a++)
        at += vkr_oam_width(vkr_oam_kind(a));
    return {at, vkr_oam_width(vkr_oam_kind(attr))};
}

constexpr uint32_t VKR_OAM_SERVICE = vkr_oam_field(VKR_OAM_LAST).at + 4;  // PortOAMService u8
constexpr uint32_t VKR_OAM_SERVICE_PRESENT = VKR_OAM_SERVICE + 1;          // u32
constexpr uint32_t VKR_OAM_SIZE = VKR_OAM_SERVICE_PRESENT + 4;

constexpr uint32_t VKR_ST_OAM = VKR_ST_PORT_OPER_END;
constexpr uint32_t VKR_ST_END = VKR_ST_OAM + VKR_MAX_PORTS * VKR_OAM_SIZE;

// ---- the layout's guarantees -----------------------------------------------------------------

static_assert(VKR_ST_LEDS_END == 2568);
static_assert(VKR_SA_END <= VKR_ST_RM_TRACE, "admin slot values lie on the trace bytes");
static_assert(VKR_PORT_ADMIN_SIZE == 983);
static_assert(VKR_PORT_OPER_SIZE == 1855);
static_assert(VKR_OAM_SIZE == 207);
static_assert(VKR_ST_END <= VKR_STATE_SIZE, "the record outgrows its private memory");

// ---- access ----------------------------------------------------------------------------------

// The record's bytes, or null when the element's private image cannot hold
// its head (an element of another kind).
inline uint8_t *vkr_state(element *e)
{
    if (!e || !e->pmem || !e->pmem->bank)
        return nullptr;
    uint64_t size = static_cast<uint64_t>(e->pmem->nregs) * static_cast<uint64_t>(e->pmem->width) / 8;
    return size >= VKR_ST_HEAD_SIZE ? e->pmem->bank : nullptr;
}

// The whole record, or null when the image is smaller than VKR_STATE_SIZE.
inline uint8_t *vkr_full_state(element *e)
{
    if (!e || !e->pmem || !e->pmem->bank)
        return nullptr;
    uint64_t size = static_cast<uint64_t>(e->pmem->nregs) * static_cast<uint64_t>(e->pmem->width) / 8;
    return size >= VKR_STATE_SIZE ? e->pmem->bank : nullptr;
}

inline uint32_t vkr_state_u32(element *e, uint32_t at)
{
    const uint8_t *st = vkr_state(e);
    return st ? get_be32(st + at) : 0;
}

inline void vkr_state_set_u32(element *e, uint32_t at, uint32_t value)
{
    if (uint8_t *st = vkr_state(e))
        put_be32(st + at, value);
}

// The module's port count, bounded by the record's VKR_MAX_PORTS.
inline uint32_t vkr_state_port_count(element *e)
{
    const uint8_t *st = vkr_state(e);
    uint32_t n = st ? st[VKR_ST_PORT_COUNT] : 0;
    return n < VKR_MAX_PORTS ? n : VKR_MAX_PORTS;
}

// Offsets of port p's blocks (1 .. VKR_MAX_PORTS; the caller checks p).
constexpr uint32_t vkr_port_admin_at(uint32_t p) { return VKR_ST_PORT_ADMIN + (p - 1) * VKR_PORT_ADMIN_SIZE; }
constexpr uint32_t vkr_port_oper_at(uint32_t p) { return VKR_ST_PORT_OPER + (p - 1) * VKR_PORT_OPER_SIZE; }
constexpr uint32_t vkr_oam_at(uint32_t p) { return VKR_ST_OAM + (p - 1) * VKR_OAM_SIZE; }
constexpr uint32_t vkr_led_desc_at(uint32_t n) { return VKR_ST_LED_DESC + (n - 1) * VKR_LED_DESC_SIZE; }
constexpr uint32_t vkr_led_color_at(uint32_t n) { return VKR_ST_LED_COLOR + (n - 1) * 4; }
constexpr uint32_t vkr_flow_row_at(uint32_t r) { return VKR_SA_FLOW_TABLE + r * VKR_FLOW_ROW_SIZE; }
constexpr uint32_t vkr_vidmap_row_at(uint32_t r) { return VKR_SA_VIDMAP_TABLE + r * VKR_VIDMAP_ROW_SIZE; }
constexpr uint32_t vkr_dscp_row_at(uint32_t r) { return VKR_SA_DSCP_TABLE + r * VKR_DSCP_ROW_SIZE; }
constexpr uint32_t vkr_tagprio_row_at(uint32_t r) { return VKR_SA_TAGPRIO_TABLE + r * VKR_TAGPRIO_ROW_SIZE; }

// Ethernet counter n (0 .. VKR_ETH_COUNTERS - 1) of an oper port block.
inline bool vkr_eth_valid(const uint8_t *oper, uint32_t n)
{
    return (oper[VKR_PO_ETH_VALID + n / 8] & (0x80u >> (n % 8))) != 0;
}
inline void vkr_eth_set_valid(uint8_t *oper, uint32_t n, bool valid)
{
    uint8_t bit = static_cast<uint8_t>(0x80u >> (n % 8));
    uint8_t &b = oper[VKR_PO_ETH_VALID + n / 8];
    b = static_cast<uint8_t>(valid ? b | bit : b & ~bit);
}
inline uint64_t vkr_eth_counter(const uint8_t *oper, uint32_t n) { return get_be64(oper + VKR_PO_ETH_COUNTERS + 8 * n); }
inline void vkr_eth_set_counter(uint8_t *oper, uint32_t n, uint64_t v) { put_be64(oper + VKR_PO_ETH_COUNTERS + 8 * n, v); }

// ---- entries -------------------------------------------------------------------------------------

struct VkrObject;
// A download state's handler: an object from the module, or a tick (id 0).
typedef int (*VkrDnloadState)(element *slot, const VkrObject *object);

// The entries of a module kind (item 3 of the record); an empty entry answers 0.
struct VkrEntries {
    // The port number (1-based) of a port element.
    int (*get_port_num)(element *port, uint8_t *out) = nullptr;
    // Maps an object index before the slot it names is looked up.
    uint32_t (*translate_index)(element *slot, uint32_t index) = nullptr;
    uint32_t (*make_slot_index)(element *slot) = nullptr;
    uint32_t (*make_port_index)(element *port) = nullptr;
    // The download's file entries and state table (vkr_dnload.cpp).
    int (*get_fname)(element *slot, const char *package) = nullptr;
    int (*file_md5)(element *slot) = nullptr;
    int (*read_file)(element *slot, uint8_t *buffer, uint32_t n, int seek) = nullptr;
    int (*close_file)(element *slot) = nullptr;
    const VkrDnloadState *dnload_states = nullptr;
};

constexpr uint32_t VKR_ENTRY_TABLES = 16;
constexpr uint32_t VKR_ENTRIES_COMMON = 1;  // the common port number and index functions
constexpr uint32_t VKR_ENTRIES_NKR = 2;     // the demarcation module's (vx520_nkr.cpp)
// Registers a table under a number (1 is taken by the common one): 0, or -1.
int vkr_register_entries(uint32_t number, const VkrEntries *entries);
// The table the slot's record names, or null.
const VkrEntries *vkr_state_entries(element *slot);
// The indexes through the record's entries: the slot's, and a port's
// through its slot's; 0 without an entry.
uint32_t vkr_slot_index(element *slot);
uint32_t vkr_port_index(element *port);
// The port number through the entries of the port's slot: 1 .. VKR_MAX_PORTS,
// or 0 without an entry or for a number the record has no block for.
uint32_t vkr_port_number(element *port);
