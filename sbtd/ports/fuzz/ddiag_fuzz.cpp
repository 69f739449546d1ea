// libFuzzer target: any diagnostics images decode within their bounds, and
// no reading or calibration makes the port-table numbers an undefined
// conversion or the texts overrun their buffers.
#include "sbtd/ports/sfp_ddiag_image.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sg_eeprom_cache c{};
    if (size < 1 + sizeof c.ext + sizeof c.diag + sizeof c.qsfp_thresh)
        return 0;
    sg_dd_layout layout = static_cast<sg_dd_layout>(data[0] % 3);
    int lane = (data[0] >> 2) % 6;  // 4 and 5: beyond the lanes, 0 below
    const uint8_t *p = data + 1;
    memcpy(c.ext, p, sizeof c.ext);
    memcpy(c.diag, p += sizeof c.ext, sizeof c.diag);
    memcpy(c.qsfp_thresh, p + sizeof c.diag, sizeof c.qsfp_thresh);

    ddiag_record r;
    sg_decode_images(layout, lane, &c, &r);
    ddiag_result out{};
    sg_ddiag_numbers(&r, layout != sg_dd_layout::qsfp, &out);
    if (out.status < DDIAG_OK || out.status > DDIAG_ALARM)
        abort();

    char text[DD_ALARM_TEXT_SIZE];
    memset(text, 0x55, sizeof text);
    sg_alarm_text(r.alarm, sg_xfp_aux_types(&c), text);
    if (!memchr(text, '\0', sizeof text))
        abort();
    char limits[64];
    sg_format_limits(&r.block[DDIAG_TEMPERATURE], limits, sizeof limits);
    if (!memchr(limits, '\0', sizeof limits))
        abort();
    uint16_t words[4];
    sg_temp_limit_words(layout, &c, words);
    return 0;
}
