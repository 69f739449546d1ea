// Default slot members.  Until the slot defaults are built, getters answer
// -1 and setters refuse; plug-out already frees the ports.
#include "sbtd/core/default_ops.h"

void default_slot_detect(element *, int, int)
{
}

int default_slot_plugin(element *)
{
    return 0;
}

int default_slot_plugout(element *e)
{
    element_plugout_children(e);
    return 0;
}

int default_slot_poll(element *)
{
    return 0;
}

int default_slot_get_manageable(element *)
{
    return -1;
}

int default_slot_kid_same_group(element *, uint32_t, element *a, element *b)
{
    return a == b;
}

int default_slot_exec_oneshot_cfg(element *)
{
    return 0;
}

int default_slot_get_reg(element *, reg_request *)
{
    return CSL_NO_VALUE;
}

int default_slot_set_reg(element *, reg_request *)
{
    return CSL_REFUSED;
}
