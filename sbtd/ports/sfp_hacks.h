// Quirk records of special pluggables: an activation write for 1394 and
// SATA/SAS SFPs, the CRC/EDH flag of HD-SDI SFPs, the FPGA version of 3G
// SFPs, and the SATA/SAS control settings as meta-MIB variables.  The
// pluggable port driver picks a record by the module's identity and calls
// its hooks; all of them run on the poller thread.
#pragma once

#include "sbtd/core/ops.h"
#include "sbtd/ports/sfp_gbic.h"

#include <cstdint>

extern const sfp_hack sfp_activate_hack;
extern const sfp_hack sfp_hd_sdi_hack;
extern const sfp_hack sfp_sata_sas_hack;
extern const sfp_hack sfp_qlpr3g_hack;

// Bytes written to register 0 of the control device (0x20) to switch the
// modules on.  Not board data: the real values drop in here.  The SATA/SAS
// value must leave bits 0, 1, 6 and 7 (its settings) clear.
constexpr uint8_t SFP_1394_ACTIVATION = 0x01;
constexpr uint8_t SATA_SAS_ACTIVATION = 0x20;

// Writes `bits` to the SATA/SAS control register: 0, or -1.
int sata_sas_write_ctrl(element *port, uint8_t bits);

// The meta-MIB setters of a SATA/SAS SFP's Equalization (1-4),
// De-emphasis (1-2) and Swing (1-2): 0, -95 for another value, -1 when the
// committed byte was not written.
int sata_sas_set_equalization(element *port, metamib_arg value, int set_op);
int sata_sas_set_de_emphasis(element *port, metamib_arg value, int set_op);
int sata_sas_set_swing(element *port, metamib_arg value, int set_op);
