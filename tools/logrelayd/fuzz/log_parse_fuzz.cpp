// libFuzzer target for the parse of one datagram of the log socket, which
// any local user may write.
#include "tools/logrelayd/log_parse.h"

#include <cstdint>
#include <cstring>

namespace {

void log_parse_fuzz_check(event_record *ev, void *arg)
{
    (void)arg;
    if (strnlen(ev->message, EVENT_MESSAGE_SIZE) >= EVENT_MESSAGE_SIZE || !ev->ident ||
        strnlen(ev->ident, LOG_PARSE_SIZE) >= LOG_PARSE_SIZE || ev->priority < 0 || ev->priority > 1023 ||
        ev->pid < 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char buf[LOG_DGRAM_MAX + 1];
    memset(buf, 0, sizeof buf);
    size_t n = size < LOG_DGRAM_MAX ? size : LOG_DGRAM_MAX;
    memcpy(buf, data, n);
    logrelayd_parse_datagram(buf, n, log_parse_fuzz_check, nullptr);
    return 0;
}
