#include "libmgmtbus/mgmtbus.h"
#include <gtest/gtest.h>
