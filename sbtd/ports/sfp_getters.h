// The identification getters of pluggable ports, their debug register
// access and the bus connection operations of two-cage modules.  The
// getters read the port's sg_eeprom_cache only (and the TunableChannel row
// of tunable optics); every one first checks that the element is a port.
#pragma once

#include "sbtd/core/ops.h"

// The identification text fields of the images.
enum class sg_field { vendor, part, revision, serial, date };
// The field copied into buf (at most size - 1 characters), unprintable
// bytes as '?' and trailing blanks cut; its length.  No validity check.
int sg_field_text(element *port, sg_field field, char *buf, int size);
// The pluggable's wavelength in nm, -1.0 when none is known.
double sg_wavelength_nm(element *port);
// The 100 GHz grid channel (1-72) of a frequency in GHz, else -1.
int sg_channel_of_freq(double ghz);

// Text getters answer the length written, number getters 0 (getWavelength:
// the value written).

int sg_port_get_connector(element *port, int32_t *value);
int sg_port_get_medium(element *port, int32_t *value);
int sg_port_get_vendor_info(element *port, char *buf, int size);
int sg_port_get_serial_number(element *port, char *buf, int size);
int sg_port_get_revision(element *port, char *buf, int size);
int sg_port_get_wavelength(element *port, int32_t *nm);
int sg_port_get_wavelength_x(element *port, char *buf, int size);
int sg_port_get_nominal_bit_rate(element *port, int32_t *rate, int get_op);
int sg_port_get_speed(element *port, int32_t *speed, int get_op);
int sg_port_setTunableChannelFreq(element *port, int32_t value, int set_op);
int sg_port_get_channel(element *port, int32_t *channel);
// ElementOps get_reg and set_reg: access kind 5 reaches the pluggable
// (device 0x52, 0x50 on XFP, unless given); anything else is only logged.
// A read of bytes beyond the device's 256 is refused.  Both answer 0.
int sg_get_reg(element *port, reg_request *r);
int sg_set_reg(element *port, reg_request *r);
// ElementOps con_open/con_close of two-cage modules: a child path (kind 4)
// switches the module's I2C enables to cage (path & 0xFFF) + 1.
int sg_xslot_con_open(element *module, uint32_t con_id);
int sg_xslot_con_close(element *module, uint32_t con_id);
