// Matching a module against the IDCs text of a firmware package.
#pragma once

#include <cstddef>
#include <cstdint>

// True when an item of the comma-separated list (at most size bytes, NUL
// ends it earlier) names the board id, or the board id and revision
// ("449", "449r2", blanks around an item allowed).
bool firmware_idcs_match(const char *idcs, size_t size, int32_t idc, int32_t rev);
