// Digital diagnostics of pluggable ports on the element: the record of the
// port's cached images, the port table's diagnostics columns and the alarm
// texts.  The arithmetic lives in sfp_ddiag_image.cpp.
#include "sbtd/ports/sfp_ddiag.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/ports/sfp_gbic.h"
#include "libhearth/hearth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <syslog.h>

namespace {

constexpr size_t LIMITS_TEXT_SIZE = 256;  // five "% 8.3f" of any float

// Every decode here picks its byte layout through this function; any port code other than XFP and
// QSFP is read as SFP.
sg_dd_layout sg_layout(const element *e)
{
    switch (sg_port_code(e)) {
    case SG_CODE_XFP:
        return sg_dd_layout::xfp;
    case SG_CODE_QSFP:
        return sg_dd_layout::qsfp;
    default:
        return sg_dd_layout::sfp;
    }
}

// Logs the decoded limits and then the raw words behind them, so a bad conversion can be told from
// bad module data.
void sg_log_temp_limits(element *e, const ddiag_record *r)
{
    char limits[LIMITS_TEXT_SIZE];
    sg_format_limits(&r->block[DDIAG_TEMPERATURE], limits, sizeof limits);
    sbmlog(LOG_ERR, nullptr, "%s: Temperature limits corrupted %s\n", element_name(e), limits);
    uint16_t w[4];
    sg_temp_limit_words(sg_layout(e), &to_port(e)->sg, w);
    sbmlog(LOG_ERR, nullptr, "%s: Temp limit values: (%04x/%04x %04x/%04x)\n", element_name(e), unsigned{w[0]},
           unsigned{w[1]}, unsigned{w[2]}, unsigned{w[3]});
}

bool sg_block_has_nan(const ddiag_block &b)
{
    // NaN compares false with everything, so a threshold test would pass over it unnoticed; one
    // NaN among the reading and its four limits is enough.
    for (float f : {b.value, b.high_alarm, b.low_alarm, b.high_warning, b.low_warning})
        if (std::isnan(f))
            return true;
    return false;
}

}  // namespace

bool sg_diag_image_usable(element *e, const uint8_t *diag)
{
    // A QSFP's last byte is its page select, which the host writes.
    const int data = sg_layout(e) == sg_dd_layout::qsfp ? SG_DIAG_SIZE - 1 : SG_DIAG_SIZE;
    // A single byte other than 0xFF lets the image go on to the trial decode.
    if (std::all_of(diag, diag + data, [](uint8_t b) { return b == 0xFF; }))
        return false;
    // Calibration constants of 0xFF bytes are NaN floats.
    sg_eeprom_cache probe = to_port(e)->sg;
    // The trial runs on a copy, so the new bytes are decoded together with the port's other cached
    // data while the cache itself stays unchanged. diag must hold SG_DIAG_SIZE bytes.
    memcpy(probe.diag, diag, SG_DIAG_SIZE);
    ddiag_record r;
    // The result is ignored on purpose of the test below: only NaN rejects an image, while bad
    // temperature limits are left to sg_decode_ddiag to report.
    sg_decode_images(sg_layout(e), sg_qsfp_lane(e->id), &probe, &r);
    return std::none_of(std::begin(r.block), std::end(r.block), sg_block_has_nan);
}

int sg_decode_ddiag(element *e, ddiag_record *record)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    sg_eeprom_cache *c = &to_port(e)->sg;
    // Cleared before the validity check, so a caller that gets 0 holds a zeroed record.
    memset(record, 0, sizeof *record);
    if (c->dd_ok != SG_DD_VALID)
        return 0;
    // The decode comes first in the condition because it must run on every call; the report_once
    // bit only holds back repeated logging. Corrupted limits still return 1 with the record
    // filled.
    if (!sg_decode_images(sg_layout(e), sg_qsfp_lane(e->id), c, record) && !(c->report_once & SG_ONCE_TEMP_LIMITS)) {
        c->report_once |= SG_ONCE_TEMP_LIMITS;
        sg_log_temp_limits(e, record);
    }
    return 1;
}

void get_alarm_string(element *e, char *text, const uint8_t flags[2])
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    // Only XFP has auxiliary readings whose kind must be looked up to name their flags; other
    // ports pass 0.
    uint8_t aux_types = sg_port_code(e) == SG_CODE_XFP ? sg_xfp_aux_types(&to_port(e)->sg) : 0;
    if (!sg_alarm_text(flags, aux_types, text))
        sbmlog(LOG_ERR, nullptr, "%s: Unknown alarm/warning flag %02x%02x", __func__, unsigned{flags[0]},
               unsigned{flags[1]});
}

void sg_port_get_ddiag(element *e, ddiag_result *result)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    bool has_tx = sg_port_code(e) != SG_CODE_QSFP;
    // Set first because both early returns below leave it as the answer.
    snprintf(result->cause, sizeof result->cause, "N/A");
    ddiag_record r;
    if (!sg_decode_ddiag(e, &r)) {
        result->temperature = static_cast<int32_t>(DDIAG_NO_VALUE);
        result->rx_power = static_cast<int32_t>(DDIAG_NO_VALUE);
        // For a QSFP tx_power is not written here, so the caller's value stays.
        if (has_tx)
            result->tx_power = static_cast<int32_t>(DDIAG_NO_VALUE);
        result->bias = DDIAG_NO_UNSIGNED;
        result->volts = DDIAG_NO_UNSIGNED;
        result->status = DDIAG_NOT_SUPPORTED;
        return;
    }
    sg_ddiag_numbers(&r, has_tx, result);
    if (result->status == DDIAG_OK)
        return;
    // Any status left here other than DDIAG_ALARM is worded as a warning and takes its text from
    // the warning flags.
    bool alarm = result->status == DDIAG_ALARM;
    char text[DD_ALARM_TEXT_SIZE];
    get_alarm_string(e, text, alarm ? r.alarm : r.warning);
    snprintf(result->cause, sizeof result->cause, "%s%s", text, alarm ? " Alarm" : " Warning");
}
