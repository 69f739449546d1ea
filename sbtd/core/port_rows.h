// Blocks a port element owns for its pluggable transceiver and its channel
// monitor, kept in the row layouts of their tables so the table writers
// copy them as they are.
#pragma once

#include <cstddef>
#include <cstdint>

struct port;

// Rows of the SffMsa (33), SffWdm (34) and SffDiags (35) tables, filled by
// the pluggable-port drivers.
struct SffMsaRow {
    uint8_t bytes[180];
};
struct SffWdmRow {
    uint8_t bytes[212];
};
struct SffDiagsRow {
    uint8_t bytes[380];
};
static_assert(sizeof(SffMsaRow) == 180 && sizeof(SffWdmRow) == 212 && sizeof(SffDiagsRow) == 380);

// Frees the port's three cached pluggable rows and clears their pointers.
void free_sg_port_rows(port *p);

// Rows of the OsaPort (43), OsaSpectrum (44) and OsaChannel (45) tables.
struct OsaPortRow {
    uint32_t ifindex;
    int32_t attenuation;
    uint32_t channels;
};
struct OsaSpectrumRow {
    uint32_t ifindex;
    uint32_t wavelength;
    uint32_t timestamp;
    uint32_t rx_power;
};
struct OsaChannelRow {
    uint32_t ifindex;
    uint32_t frequency_nominal;
    uint32_t band;
    uint32_t number;
    uint32_t status;
    uint32_t timestamp;
    uint32_t frequency_oper;
    uint32_t rx_power_oper;
    uint32_t rx_power_min;
    uint32_t rx_power_max;
    uint32_t osnr_oper;
    uint32_t osnr_min;
    uint32_t osnr_max;
};
static_assert(sizeof(OsaPortRow) == 12 && sizeof(OsaSpectrumRow) == 16 && sizeof(OsaChannelRow) == 52);

// The channel monitor's record of one port; every buffer is owned.
struct osa_record {
    OsaPortRow port;
    OsaChannelRow *channels;      // measured channel rows
    int32_t nchannels;
    OsaSpectrumRow *entries;      // per-channel entries
    int32_t nentries;
    int32_t nspectrum;
    OsaSpectrumRow *spectrum;
    uint8_t *scan;                // the monitor's raw scan
    size_t scan_len;
    uint8_t *calibration;         // its calibration data
    size_t calibration_len;
    uint32_t words[3];
};

// Frees the five buffers and zero-fills the record; the caller frees it.
void osa_free(osa_record *osa);
// A new record with copies of the channel rows, the per-channel entries and
// the three words; NULL when memory is short.  Free with osa_free + free.
osa_record *osa_dup_rows(const osa_record *osa);
// Empties the measured channel rows and the spectrum.
void osa_clear_rows(osa_record *osa);
