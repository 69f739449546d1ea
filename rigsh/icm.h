// Devices behind another I2C master: a module FPGA's I2C controller (ICM),
// reached through the module's control device on the backplane, and the
// carrier-card FPGA of the cross-connect chassis, which relays an access to
// one of its SFP cages.  Each access answers like i2c_access: the bytes
// moved.  Every step is a one-byte i2c_write or i2c_read on the backplane;
// the ICM logs through sbmlog, the card paths print.
#pragma once

#include "libbuslink/buslink.h"

#include <cstdint>

// icm_dev flags
constexpr uint32_t ICM_F_SELECTOR = 0x01;   // the block starts with a selector byte
constexpr uint32_t ICM_F_OFFSET16 = 0x02;   // two offset bytes, high first
constexpr uint32_t ICM_F_LEN16 = 0x04;      // two length bytes, high first
constexpr uint32_t ICM_F_GO_7E = 0x08;      // GO code 0x7E, else 0x5E
constexpr uint32_t ICM_F_VERBOSE = 0x10;    // log every step that went well too
constexpr uint32_t ICM_F_RW_BIT = 0x20;     // device byte (id << 1) | read

// Control register: while waiting, and the status the access leaves.
constexpr uint8_t ICM_CTL_RUNNING = 0x01;
constexpr uint8_t ICM_CTL_REQUESTED = 0x40;
constexpr uint8_t ICM_CTL_GRANTED = 0x80;
constexpr uint8_t ICM_ST_IGNORE = 0x02;
constexpr uint8_t ICM_ST_ERROR = 0x04;
constexpr uint8_t ICM_ST_ACCESS_FAIL = 0x08;
constexpr uint8_t ICM_ST_DEVID_FAIL = 0x10;
constexpr uint8_t ICM_ST_FAILED = ICM_ST_IGNORE | ICM_ST_ERROR | ICM_ST_ACCESS_FAIL | ICM_ST_DEVID_FAIL;

constexpr uint8_t ICM_GO_5E = 0x5E;
constexpr uint8_t ICM_GO_7E = 0x7E;

// Registers of the module's control device.
constexpr int ICM_REG_PEM = 0;   // 1 enable, 0 disable
constexpr int ICM_REG_PAGE = 5;

constexpr int ICM_WAIT_MS = 900;
constexpr int32_t ICM_OFFSET16_MAX = 65534;
constexpr int32_t ICM_OFFSET8_MAX = 255;
constexpr uint32_t ICM_LEN16_MAX = 65535;
constexpr uint32_t ICM_LEN8_MAX = 256;   // sent as 0

// One ICM: where its command block starts in its page, the page, the device
// through which the data move, its flags and the name its log lines carry.
struct icm_dev {
    uint8_t base;
    uint8_t page;
    uint8_t data_dev;
    uint32_t flags;
    const char *name;
};

// The identification EEPROM's ICM of an advanced module: window device
// 0x58, the block at register 2 of page 0x60, the data on page 0x61.
constexpr uint32_t ICM_EEP_WINDOW = 0x58;
constexpr uint8_t ICM_EEP_PAGE_CTL = 0x60;
constexpr uint8_t ICM_EEP_PAGE_DATA = 0x61;
constexpr int ICM_EEP_BASE = 2;
constexpr int ICM_EEP_CONTROL = 8;
constexpr uint8_t ICM_EEP_GO = 0x5F;
extern const icm_dev icm_eep;

// The steps, each 0 or -1 after an error line (level 3); with the verbose
// flag a line on success too (level 6).
int enable_pem(const icm_dev *icm, uint32_t devid);
int disable_pem(const icm_dev *icm, uint32_t devid);
int page_select(const icm_dev *icm, uint32_t devid, uint8_t page);
int release_bus(const icm_dev *icm, uint32_t devid, int reg);
// Reads the control register until the bus is granted: 0, or -1 when the
// request vanished, the read failed or 900 ms passed.
int wait_bus(const icm_dev *icm, uint32_t devid, int reg);
// Writes code to the control register and reads it until the access is no
// longer running: that last byte (the status), or -1.
int do_access(const icm_dev *icm, uint32_t devid, int reg, uint8_t code);

// One access (cmd's flags bit 0: write) through the ICM of the module whose
// control device is devid; selector is the block's selector byte.  Answers
// cmd->len, or -1.
int icm_access(const icm_dev *icm, uint32_t devid, uint8_t selector, i2c_cmd *cmd);
// An access of the identification EEPROM through the module's EEPROM ICM:
// the count, or -1.
int icm_access_eep(uint32_t devid, i2c_cmd *cmd);

// The SFP access operations of the carrier-card slots: port is the port's
// hw_record (rigsh/zbt.h), of which only the number (1-36) is read, and the
// card's slot is selected on the hub.  Both answer the bytes moved, or 0.
// The cage switched onto the backplane, then i2c_access.
int i2c_direct_access(i2c_cmd *cmd, void *port);
// Relayed by the card FPGA's proxy at 0x60.
int i2c_proxy_access(i2c_cmd *cmd, void *port);
