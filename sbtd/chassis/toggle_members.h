// The member list of a link-toggle group as the user writes it: port
// ifIndexes (CSSPPP) joined by ":".  Only the three port digits of each item
// count; other characters are skipped.
#pragma once

#include <cstdint>

constexpr int TOGGLE_MEMBER_REGS = 5;  // bit p - 1 across five registers

// Parses length characters of text into mask (bit p - 1 for port p).  A
// port above port_limit (at most 40) is handed to reject (with arg) and left
// out; an empty item is ignored.
void toggle_members_parse(const char *text, int32_t length, int32_t port_limit, uint8_t mask[TOGGLE_MEMBER_REGS],
                          void (*reject)(int32_t port, void *arg), void *arg);
