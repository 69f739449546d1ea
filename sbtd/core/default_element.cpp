// Default element members shared by chassis, slot and port tables.  Until
// their behaviour is built, getters answer -1 and setters refuse.
#include "sbtd/core/default_ops.h"

int default_firstpoll(element *)
{
    return 0;
}

int always_manageable(element *)
{
    return 1;
}

int never_manageable(element *)
{
    return 0;
}

int parent_manageable(element *)
{
    return -1;
}

int default_hardware_setup(element *)
{
    return CSL_REFUSED;
}

int default_get_mark(element *, int *)
{
    return CSL_NO_VALUE;
}

void default_set_mark(element *)
{
}

void default_clear_mark(element *)
{
}

int default_kid_same_group(element *, uint32_t, element *a, element *b)
{
    return a == b;
}

int default_getName(element *, const char **, int32_t *, int)
{
    return -1;
}

int default_setName(element *, const char *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_getNVAreaBanks(element *, int32_t *, int)
{
    return -1;
}

int default_getFirmwareCaps(element *, MIB_OctetString *, int)
{
    return -1;
}

int default_getFirmwareLoad(element *, MIB_OctetString *, int)
{
    return -1;
}

int default_setFirmwareLoad(element *, const MIB_OctetString *, int)
{
    return CSL_REFUSED;
}

int default_getNVArea(element *, int32_t *, int)
{
    return -1;
}

int default_setNVArea(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_getTrapsSelect(element *, MIB_OctetString *, int)
{
    return -1;
}

int default_setTrapsSelect(element *, const MIB_OctetString *, int)
{
    return CSL_REFUSED;
}

int default_getJumperCount(element *e)
{
    return e->dip_count;
}

int default_getJumperTable(element *, jumper_row *, int)
{
    return -1;
}

int default_element_get_clear_type(element *, int32_t *)
{
    return -1;
}

int default_element_set_clear_type(element *, int32_t, int)
{
    return CSL_REFUSED;
}
