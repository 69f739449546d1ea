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
