// The DHCP client's pid file text, read strictly: it names the process the
// daemon signals.
#include "sbtd/csl/dhcp_client.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool dhcp_parse_pid(const char *text, pid_t *out)
{
    if (*text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || v <= 1 || v > INT_MAX || (*end && strcmp(end, "\n") != 0))
        return false;
    *out = static_cast<pid_t>(v);
    return true;
}

