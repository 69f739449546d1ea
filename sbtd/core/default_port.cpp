// Default port members.  Until the port defaults are built, getters answer
// -1 and setters refuse.
#include "sbtd/core/default_ops.h"

void default_port_detect(element *, int, int)
{
}

int default_port_plugin(element *)
{
    return 0;
}

int default_port_plugout(element *)
{
    return 0;
}

int default_port_poll(element *)
{
    return 0;
}

int default_port_hardware_setup(element *)
{
    return CSL_REFUSED;
}

int default_port_get_reg(element *, reg_request *)
{
    return CSL_NO_VALUE;
}

int default_port_set_reg(element *, reg_request *)
{
    return CSL_REFUSED;
}
