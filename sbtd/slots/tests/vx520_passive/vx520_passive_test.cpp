/*
 * An empty test case, which passes whenever this source compiles and links.
 */
#include <gtest/gtest.h>
namespace {
TEST(PassivePlaceholder, Builds) {}
}
