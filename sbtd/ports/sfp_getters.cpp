// The identification getters of pluggable ports: entry points that answer
// as the default port until their work is built.
#include "sbtd/ports/sfp_getters.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"

int sg_port_get_connector(element *port, int32_t *value)
{
    return default_port_get_connector(port, value);
}

int sg_port_get_medium(element *port, int32_t *value)
{
    return default_port_get_medium(port, value);
}

int sg_port_get_vendor_info(element *port, char *buf, int size)
{
    return default_port_get_vendor_info(port, buf, size);
}

int sg_port_get_serial_number(element *port, char *buf, int size)
{
    return default_port_get_serial_number(port, buf, size);
}

int sg_port_get_revision(element *port, char *buf, int size)
{
    return default_port_get_revision(port, buf, size);
}

int sg_port_get_wavelength(element *port, int32_t *nm)
{
    return default_port_get_wavelength(port, nm);
}

int sg_port_get_wavelength_x(element *port, char *buf, int size)
{
    return default_port_get_wavelength_x(port, buf, size);
}

int sg_port_get_nominal_bit_rate(element *port, int32_t *rate, int get_op)
{
    return default_port_get_nominal_bit_rate(port, rate, get_op);
}

int sg_port_get_speed(element *port, int32_t *speed, int get_op)
{
    return default_port_get_speed(port, speed, get_op);
}

int sg_port_get_channel(element *port, int32_t *channel)
{
    return port_get_not_supported_Channel(port, channel);
}

void sg_port_get_ddiag(element *port, ddiag_record *ddiag)
{
    default_port_get_ddiag(port, ddiag);
}

int sg_get_reg(element *, reg_request *)
{
    return CSL_NO_VALUE;
}

int sg_set_reg(element *, reg_request *)
{
    return CSL_REFUSED;
}
