// libFuzzer target for the client texts that reach host programs and files
// (time, user names, TFTP file names, remote-AAA secrets and texts) and for
// the DHCP client's pid file.  The first byte picks the reader; each answer
// is checked against the property the caller relies on.
#include "sbtd/csl/dhcp_client.h"
#include "sbtd/csl/hook_input.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const char *t = text.c_str();  // stops at the first zero, as a C text does
    switch (data[0] % 6) {
    case 0: {
        uint32_t v = 0;
        if (hook_time_parse(t, &v) && (t[0] == '-' || t[0] == '+' || t[0] == ' '))
            __builtin_trap();
        break;
    }
    case 1:
        if (hook_user_name_ok(t) && (t[0] == '-' || t[0] == '\0' || strpbrk(t, " /;$`\n\t")))
            __builtin_trap();
        break;
    case 2:
        if (hook_tftp_name_ok(t, true) && (t[0] == '-' || strchr(t, '/') || strcmp(t, "..") == 0))
            __builtin_trap();
        break;
    case 3:
        if (hook_aaa_secret_ok(t))
            for (const char *p = t; *p; p++)
                if (static_cast<unsigned char>(*p) >= 0x80)
                    __builtin_trap();
        break;
    case 4:
        if (hook_aaa_text_ok(t) && strpbrk(t, "\n\t\r"))
            __builtin_trap();
        break;
    case 5: {
        pid_t pid = 0;
        if (dhcp_parse_pid(t, &pid) && pid <= 1)
            __builtin_trap();
        break;
    }
    }
    return 0;
}
