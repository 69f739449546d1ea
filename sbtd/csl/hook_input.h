// Checks of the client texts that system hooks hand to host programs or
// write into host files: time, user names, TFTP file names, remote-AAA
// secrets and texts.  Pure functions: no logging, no state.
#pragma once

#include <cstdint>

// The time text as an unsigned 32-bit number with base detection (0x for
// hexadecimal, a leading 0 for octal).  False for an empty text, a sign,
// trailing characters or a value above 4294967295.
bool hook_time_parse(const char *text, uint32_t *out);
// A user name that may reach an argument vector: not empty, no leading "-",
// only letters, digits, ".", "_" and "-".
bool hook_user_name_ok(const char *name);
// A TFTP file name: no leading "-" and no control characters; a name that
// is also a local file (`local`) holds no "/" and is not "..".
bool hook_tftp_name_ok(const char *name, bool local);
// A remote-AAA secret that scrambles to a writable text: no byte of 0x80 or
// above.
bool hook_aaa_secret_ok(const char *secret);
// A remote-AAA service or protocol text: no control characters.
bool hook_aaa_text_ok(const char *text);
