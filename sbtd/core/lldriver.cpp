// The low-level backplane drivers.  Until they are built no transfer
// reaches the bus.
#include "sbtd/core/seams.h"

int sbt_i2c(element *, i2c_cmd *)
{
    return -1;
}

int ll_bank_sync(element *, Regs *, uint32_t)
{
    return -1;
}

void sbt_detect(element *)
{
}

void zbt_detect(element *)
{
}

void nmtv_detect(element *)
{
}

void clean_backplane(void)
{
}

int eep_read_extended(element *)
{
    return -1;
}
