// The identification getters of pluggable ports and their debug register
// access.  Still to be built: each answers as the default port does, and
// sg_port_ops keeps the default members until then.
#pragma once

#include "sbtd/core/ops.h"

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
// ElementOps get_reg and set_reg (pluggable access, kind 5).
int sg_get_reg(element *port, reg_request *r);
int sg_set_reg(element *port, reg_request *r);
