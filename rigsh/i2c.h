// rigsh's I2C commands: raw reads, writes and fills, the bus scan, the
// target and request flags every I2C command uses, the table loader, and
// the one-byte register routines the module test commands stand on.
#pragma once

#include "libbuslink/buslink.h"

#include <cstdint>

// The bus of the interactive commands (TARGET_*), their request flags
// (I2C_F_*) and whether the I2C commands trace what they do.
extern uint32_t i2c_target;
extern uint32_t i2c_flags;
extern int debug_print;

// A register-access target of r, w, f, devid and the scan: the device the
// commands address, a byte the access function may use, and the access
// function (answers the bytes moved, or -1).
struct toaster {
    uint32_t devid;
    uint32_t selector;
    int (*access)(i2c_cmd *cmd);
};

// The bus itself through i2c_access, device 0x70 at start.
extern toaster direct_toaster;

// One byte of register reg of devid on the backplane: 0, or -1 after
// printing " -- RD FAIL".
int i2cr_byte(uint32_t devid, int reg, uint8_t *data);
// Writes one byte: 0, or -1 after printing " -- WR FAIL".
int i2cw_byte(uint32_t devid, int reg, uint8_t data);

// The i2cr and i2cw handlers, for made-up argument vectors too.
int i2c_rd_cmd(int argc, char **argv);
int i2c_wr_cmd(int argc, char **argv);

// The r, w, f, devid and scan bodies on any target: 0, or -1 for a usage
// or range error.
int the_r_cmd(toaster *t, int argc, char **argv);
int the_w_cmd(toaster *t, int argc, char **argv);
int the_f_cmd(toaster *t, int argc, char **argv);
int the_devid_cmd(toaster *t, int argc, char **argv);
int the_s_cmd(toaster *t, int argc, char **argv);

// Sets *target from the first letter of text (b, e or r, 0, 1): 0, or -1
// after printing the bad-target line, *target unchanged.
int i2c_set_target(const char *text, uint32_t *target);
// The names of the flags set in flags, joined by commas, no line end.
void i2c_print_flags(uint32_t flags);

// Handlers of the main table's I2C rows.
int i2c_list_flags(int argc, char **argv);
int i2c_set_target_cmd(int argc, char **argv);
int i2c_set_flag_cmd(int argc, char **argv);
int i2c_unset_flag_cmd(int argc, char **argv);
int i2c_debug_print_cmd(int argc, char **argv);
int i2c_tbl_cmd(int argc, char **argv);
