/*
 * Formats 150 characters into a fresh sbuf, checks its growth, then that sbfree resets it.
 */
#include "libhearth/hearth.h"

#include <gtest/gtest.h>

#include <string>

TEST(Sbuf, GrowsByTextLength)
{
    sbuf sb;
    std::string s(150, 'x');
    EXPECT_EQ(sbprintf(&sb, "%s", s.c_str()), 150);
    EXPECT_EQ(sb.size, 250);
    EXPECT_EQ(sb.len, 150);
    sbfree(&sb);
    EXPECT_EQ(sb.buf, nullptr);
    EXPECT_EQ(sb.size, 0);
}
