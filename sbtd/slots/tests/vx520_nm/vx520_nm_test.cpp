/*
 * Checks that vx520_nm_find_port returns a non-null result for arguments 457 and 1.
 */
#include "sbtd/slots/vx520_nm.h"

#include <gtest/gtest.h>

TEST(Vx520Nm, Placeholder) { EXPECT_NE(nullptr, vx520_nm_find_port(457, 1)); }
