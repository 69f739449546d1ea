#include "simhw/simhw.h"

#include <gtest/gtest.h>
