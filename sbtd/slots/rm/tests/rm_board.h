// The generic RM-layer tests own board 370 in the catalogue: it resolves to a
// row on the placeholder driver, so that each test's own family takes the
// module over instead of racing the T1/E1 driver that really owns the board.
#pragma once

#include "sbtd/core/driver.h"

namespace rm_board {

constexpr int32_t IDC = 370;

inline const module_row row = {.name = "VX520EFT1E1RM-RJ48", .idc = IDC, .driver = &dummy_slot_driver, .ports = 2,
                               .nl_mask = 0, .min_rev = 0, .max_rev = 0, .module_type = IDC};

// Binds the board to the test row for the life of a test.
struct scope {
    scope() { set_slot_test_row(&row); }
    ~scope() { set_slot_test_row(nullptr); }
    scope(const scope &) = delete;
    scope &operator=(const scope &) = delete;
};

}  // namespace rm_board
