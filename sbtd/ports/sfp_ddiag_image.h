// The digital diagnostics of a pluggable read out of its cached images,
// apart from the element model: the decoded record in engineering units,
// the port-table numbers of a record and the alarm texts.  Every function
// reads only the image sizes of sg_eeprom_cache and writes only its caller's
// buffers.
#pragma once

#include "sbtd/core/ddiag_result.h"
#include "sbtd/core/sg_cache.h"

#include <cstddef>
#include <cstdint>

// Where a kind of cage keeps its diagnostics: SFP-like A2h, XFP lower
// memory, QSFP lower memory with its thresholds in page 03h.
enum class sg_dd_layout { sfp, xfp, qsfp };

constexpr int SG_QSFP_LANE_COUNT = 4;
// The QSFP lane (1-4) of a port number.
constexpr int sg_qsfp_lane(int port_number)
{
    return (port_number - 1) % SG_QSFP_LANE_COUNT + 1;
}

// Decodes the cache's images into *record (zeroed first).  lane: the QSFP
// lane, 1-4.  False when the temperature thresholds are inconsistent; the
// record is filled all the same.
bool sg_decode_images(sg_dd_layout layout, int lane, const sg_eeprom_cache *c, ddiag_record *record);

// The raw temperature thresholds, as the log shows them: low alarm, low
// warning, high warning, high alarm.
void sg_temp_limit_words(sg_dd_layout layout, const sg_eeprom_cache *c, uint16_t words[4]);

// The QSFP flags of one lane (1-4) in the record's layout: alarms in
// out[0..1], warnings in out[2..3].  diag: the 128 bytes of lower memory.
void sg_qsfp_flags(const uint8_t *diag, int lane, uint8_t out[4]);

// "(L:low alarm/low warning) [value] (H:high warning/high alarm)".
void sg_format_limits(const ddiag_block *block, char *buf, size_t size);

// An XFP's auxiliary types (upper byte 222): auxiliary 1 in the high nibble.
uint8_t sg_xfp_aux_types(const sg_eeprom_cache *c);
// The name of an XFP auxiliary type (0-15), "Unknown Source" for others.
const char *xfp_aux_source_name(int type);

// Room for an alarm text and its end.
constexpr size_t DD_ALARM_TEXT_SIZE = 30;
// The name of the highest-priority raised flag of two flag bytes into text
// (DD_ALARM_TEXT_SIZE bytes); aux_types: XFP byte 222 (auxiliary 1 in the
// high nibble).  False, with "Unknown", when no named flag is raised.
bool sg_alarm_text(const uint8_t flags[2], uint8_t aux_types, char *text);

// The port-table numbers of a record: values, levels and status, not the
// cause.  Without Tx power (QSFP) the Tx columns are left alone.
void sg_ddiag_numbers(const ddiag_record *record, bool has_tx, ddiag_result *out);
// A record's value in thousandths as the table shows it: DDIAG_MINUS_INFINITY
// below the most negative float, DDIAG_NO_VALUE for NaN or beyond 32 bits.
int32_t sg_milli(float value);
