// libFuzzer target for the reading of one NVRAM log line, whose fields any
// local program chose through logrelayd.
#include "sbtd/csl/nvlog.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char line[NVLOG_LINE_MAX + 1];
    size_t n = size < NVLOG_LINE_MAX ? size : NVLOG_LINE_MAX;
    memcpy(line, data, n);
    line[n] = '\0';
    nvram_log_row row;
    if (nvlog_line_to_row(line, 1, &row) == 0) {
        // Every text of the row is terminated within its field.
        if (strnlen(row.msg.module, NVLOG_FIELD_SIZE) >= NVLOG_FIELD_SIZE ||
            strnlen(row.msg.severity, NVLOG_FIELD_SIZE) >= NVLOG_FIELD_SIZE ||
            strnlen(row.msg.string, NVLOG_FIELD_SIZE) >= NVLOG_FIELD_SIZE ||
            strnlen(row.date_time, NVLOG_DATE_SIZE) >= NVLOG_DATE_SIZE || row.msg.index != 1)
            __builtin_trap();
    }
    return 0;
}
