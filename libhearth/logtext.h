// Texts from outside (callers' names, locations, values) made safe for log,
// event and audit lines.
#pragma once

#include <string>
#include <string_view>

// A control character in a line would start a line of its own in the event
// ring and the logs: each becomes "\n", "\r", "\t" or "\xNN"; other bytes
// stay as they are.
std::string log_text(std::string_view text);

// Whether a byte is one log_text escapes.
constexpr bool log_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}
