// The management module's own FPGA I2C and SPI engine as a bus driver.
#pragma once

#include "libbuslink/buslink.h"

#include <cstdint>

extern const i2c_driver i2c_tavnm_driver;

// CRC (PEC) transfers to the module interfaces that support them; 1 at start.
extern int crcEnable;
int crcI2cEnb(int on);

// Interrupt status bits (first status byte).
constexpr uint8_t FPGA_INT_I2C_ACK = 0x01;
constexpr uint8_t FPGA_INT_I2C_NACK = 0x02;
constexpr uint8_t FPGA_INT_I2C_DID_ERR = 0x04;
constexpr uint8_t FPGA_INT_XFP_PEC_RD_FAIL = 0x10;
constexpr uint8_t FPGA_INT_XFP_PEC_WR_FAIL = 0x20;
constexpr uint8_t FPGA_INT_SFP_PRES_CHANGE = 0x40;
constexpr uint8_t FPGA_INT_SFP_SD_CHANGE = 0x80;

// Interrupt device requests (get and set the 16-bit mask).
constexpr unsigned long NMTIRQ_GET_MASK = 0x4002F101ul;
constexpr unsigned long NMTIRQ_SET_MASK = 0x8002F102ul;

// Interrupt helpers the program supplies.
int open_irq(void);
void close_irq(int fd);
int wait_for_irq(int fd, int timeout_ms);
int read_irq_status(int fd, uint8_t status[2]);
int block_read_irq(int fd, int timeout_ms, uint8_t status[2]);
int clear_irq_status(int fd);
int get_irq_mask(int fd, uint16_t *mask);
int set_irq_mask(int fd, uint16_t mask);
