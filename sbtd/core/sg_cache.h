// What a pluggable port keeps of its transceiver: the EEPROM images the
// pluggable port driver (sbtd/ports/sfp_gbic.cpp) last read, their valid
// flags and the decoded diagnostics.  Embedded in the port record so that
// the read-only copy carries it to the getters; only the poller thread
// writes it.
#pragma once

#include <cstdint>

struct sfp_hack;

// One diagnostics quantity: the value, five calibration words (Rx power:
// the float bits of Rx_PWR(0)-(4); others: the slope's float bits and a
// signed offset in raw units) and the four thresholds, in the value's unit.
struct ddiag_block {
    float value;
    uint32_t cal[5];
    float high_alarm;
    float low_alarm;
    float high_warning;
    float low_warning;
};

enum : int {
    DDIAG_RX_POWER = 0,  // dBm
    DDIAG_TX_POWER,      // dBm
    DDIAG_BIAS,          // mA
    DDIAG_VCC,           // V
    DDIAG_TEMPERATURE,   // degrees C
    DDIAG_AUX1,          // XFP only
    DDIAG_AUX2,
    DDIAG_BLOCKS,
};

// The diagnostics of a pluggable in engineering units, decoded anew at each
// poll from the diagnostics image.
struct ddiag_record {
    uint32_t ext_calibrated;     // 1: the image's calibration constants apply
    uint32_t flags_implemented;  // 1: flags and thresholds are filled
    uint32_t power_type;         // received power: 0 OMA, 1 average
    uint8_t alarm[2];            // in the layout of SFF-8472 A2h bytes 112-113
    uint8_t warning[2];          // bytes 116-117
    ddiag_block block[DDIAG_BLOCKS];
};

// Sizes of the images.
constexpr int SG_BASE_SIZE = 64;
constexpr int SG_EXT_SIZE = 32;
constexpr int SG_VENDOR_SIZE = 32;
constexpr int SG_TUNABLE_SIZE = 42;
constexpr int SG_DIAG_SIZE = 128;
constexpr int SG_QSFP_THRESH_SIZE = 96;
constexpr int SG_USER_SIZE = 128;
constexpr int SG_TRAP_SCOREBOARD_SIZE = 16;

// sg_eeprom_cache.dd_ok
enum : uint8_t {
    SG_DD_NONE = 0,       // no diagnostics
    SG_DD_SUPPORTED = 1,  // implemented, no image accepted yet
    SG_DD_VALID = 2,      // the diagnostics image is current
    SG_DD_READY = 3,      // named by the dump only
};

// sg_eeprom_cache.report_once: what has been logged since the insertion.
enum : uint32_t {
    SG_ONCE_BASE_SUM = 1u << 0,
    SG_ONCE_EXT_SUM = 1u << 1,
    SG_ONCE_DIAG_SUM = 1u << 2,
    SG_ONCE_TEMP_LIMITS = 1u << 3,
    // bits 4 and 5: the port driver's own
    SG_ONCE_CRC_LATCH = 1u << 6,  // an HD-SDI latch that cannot be cleared was reported
};

// The images hold the A0h/A2h bytes of SFP-like ports; on XFP and QSFP ports
// the same positions of the upper page (byte 128 + n at index n).
struct sg_eeprom_cache {
    uint8_t base[SG_BASE_SIZE];          // A0h 0-63 / upper 128-191
    uint8_t ext[SG_EXT_SIZE];            // A0h 64-95 / upper 192-223
    uint8_t vendor[SG_VENDOR_SIZE];      // A0h 96-127 / upper 224-255
    uint8_t tunable[SG_TUNABLE_SIZE];    // A2h page 02h 128-169 (tunable SFP)
    uint8_t diag[SG_DIAG_SIZE];          // A2h 0-127 / lower memory 0-127
    uint8_t qsfp_thresh[SG_QSFP_THRESH_SIZE];  // QSFP page 03h 128-223
    uint8_t std_ok;
    uint8_t ext_ok;
    uint8_t dd_ok;                       // SG_DD_*
    uint8_t vendor_ok;
    uint8_t stnbl_ok;
    uint8_t std_needs_read;              // read the base image at the next poll
    uint8_t identified;                  // the part lookup ran since plug-in
    uint8_t base_sum_ok;
    uint8_t ext_sum_ok;
    uint8_t diag_sum_ok;
    int32_t present;                     // a pluggable sits in the cage
    int32_t i2c;                         // its EEPROM could be read
    const sfp_hack *quirk;               // no_sfp_hacks when none
    ddiag_record ddiag;                  // of the last poll
    uint32_t report_once;                // SG_ONCE_*
    uint8_t user[SG_USER_SIZE];          // A2h 128-255 of special pluggables (quirk records)
    uint8_t sata_sas_ctrl;               // a SATA/SAS SFP's control register, as last written
};
