// The digital-diagnostics columns of a port row as PortOps getDDiag fills
// them.  The writer presets every field from the row and copies each back
// into its own column, so the record's layout is free of the row's.
#pragma once

#include <cstdint>

constexpr int DDIAG_CAUSE_SIZE = 51;

// Sentinels of values that cannot be read.
constexpr uint32_t DDIAG_NO_VALUE = 0x80000000u;        // temperature, Tx and Rx power
constexpr uint32_t DDIAG_NO_UNSIGNED = 0xFFFFFFFFu;     // bias and supply voltage
constexpr uint32_t DDIAG_MINUS_INFINITY = 0x80000001u;  // no light: power at or below 0 mW

// tqsTorvPortDigitalDiags
enum : int32_t {
    DDIAG_NOT_SUPPORTED = 1,
    DDIAG_OK = 2,
    DDIAG_WARNING = 3,
    DDIAG_ALARM = 4,
};

// tqsTorvPort*Level
enum : int32_t {
    DDIAG_LEVEL_NOT_SUPPORTED = 1,
    DDIAG_LEVEL_LOW_ALARM = 2,
    DDIAG_LEVEL_LOW_WARNING = 3,
    DDIAG_LEVEL_OK = 4,
    DDIAG_LEVEL_HIGH_WARNING = 5,
    DDIAG_LEVEL_HIGH_ALARM = 6,
};

struct ddiag_result {
    int32_t temperature;        // degrees C
    int32_t tx_power;           // 0.001 dBm
    int32_t rx_power;           // 0.001 dBm
    uint32_t bias;              // uA
    uint32_t volts;             // mV
    int32_t status;             // DDIAG_NOT_SUPPORTED ... DDIAG_ALARM
    char cause[DDIAG_CAUSE_SIZE];
    int32_t temperature_level;  // DDIAG_LEVEL_*
    int32_t tx_power_level;
    int32_t rx_power_level;
    int32_t bias_level;
    int32_t volts_level;
};
