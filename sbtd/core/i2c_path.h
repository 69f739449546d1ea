// A request sent on down an element's I2C path from inside the element's
// own I2C operation (one that renames a device and passes the rest on).
#pragma once

#include "sbtd/core/element.h"

// As generic_i2c, leaving out e's own ElementOps i2c: the next one on e's
// provider chain, else the low-level driver's.  Bytes moved, or -1.
int generic_i2c_below(element *e, i2c_cmd *request);
