// The version texts of the daemon and the boot loader's version.
#include "sbtd/csl/version.h"

#include "libhearth/env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Builds the version texts from fixed constants, from a caller's version_record and from the boot
// flash. get_basic_version_record sets only the fixed fields, so the caller has to fill hardware,
// mac_address, boot and kernel before asking for the long or pretty text; get_boot_version can
// supply the boot text.
constexpr const char *BOOT_DEVICE = "/dev/mtd/0";
constexpr off_t BOOT_VERSION_OFFSET = 4;

std::string format_once(const char *fmt, const version_record *r, bool with_notice)
{
    char text[2048];
    if (with_notice)
        snprintf(text, sizeof text, fmt, r->program, r->version, r->build_date, r->boot, r->kernel, r->hardware,
                 r->mac_address, r->copyright);
    else
        snprintf(text, sizeof text, fmt, r->program, r->version, r->build_date, r->boot, r->kernel, r->hardware,
                 r->mac_address);
    return text;
}

}  // namespace

const char *get_simple_version(void)
{
    return SBT_SIMPLE_VERSION;
}

void get_basic_version_record(version_record *rec)
{
    rec->program = SBT_PROGRAM;
    rec->version = SBT_VERSION;
    rec->copyright = SBT_NOTICE;
    rec->build_date = SBT_BUILD_DATE;
}

const char *get_long_version(const version_record *rec)
{
    static std::once_flag once;
    static std::string text;
    std::call_once(once, [rec] { text = format_once("%s %s (%s), %s, %s, %s (%s)", rec, false); });
    return text.c_str();
}

const char *get_pretty_version(const version_record *rec)
{
    static std::once_flag once;
    static std::string text;
    std::call_once(once, [rec] { text = format_once("%s %s (%s).\n%s.\n%s.\n%s (%s).\n%s\n", rec, true); });
    return text.c_str();
}

char *get_boot_version(char *buf, size_t size)
{
    // With size 0, the size - 1 below would wrap to a huge limit.
    if (size == 0)
        return buf;
    snprintf(buf, size, "%s", "<boot version unavailable>");
    if (is_simulation()) {
        snprintf(buf, size, "%s", "<running under simulation>");
        return buf;
    }
    int fd = open(BOOT_DEVICE, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return buf;
    if (lseek(fd, BOOT_VERSION_OFFSET, SEEK_SET) != BOOT_VERSION_OFFSET) {
        close(fd);
        return buf;
    }
    size_t n = 0;
    // One place stays free for the terminator: size 16 reads at most 15 characters.
    while (n < size - 1) {
        char c;
        if (read(fd, &c, 1) != 1)
            break;
        buf[n++] = c;
        if (c == '\0')
            break;
    }
    buf[n] = '\0';
    close(fd);
    return buf;
}
