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
// Powers (0.001 dBm) and OSNR (0.001 dB) are signed: a power below 0 dBm
// must compare below one above it.
struct OsaPortRow {
    uint32_t ifindex;
    int32_t attenuation;  // 0.001 dB, subtracted from every measured power
    uint32_t channels;
};
struct OsaSpectrumRow {
    uint32_t ifindex;
    uint32_t wavelength;  // 0.001 nm
    uint32_t timestamp;
    int32_t rx_power;
};
struct OsaChannelRow {
    uint32_t ifindex;
    uint32_t frequency_nominal;  // MHz
    uint32_t band;               // 1 C, 2 H, 3 L, 4 Q, 0 none
    uint32_t number;
    uint32_t status;             // 1 absent, 2 present
    uint32_t timestamp;
    uint32_t frequency_oper;     // MHz, 0 while absent
    int32_t rx_power_oper;
    int32_t rx_power_min;        // the user's thresholds
    int32_t rx_power_max;
    int32_t osnr_oper;
    int32_t osnr_min;
    int32_t osnr_max;
};
static_assert(sizeof(OsaPortRow) == 12 && sizeof(OsaSpectrumRow) == 16 && sizeof(OsaChannelRow) == 52);

// The channel monitor of one port (sbtd/slots/optical/osa.h): the owner sets
// address, ifindex, name and port.attenuation; the engine fills the rest.
// Every buffer is owned; the name is the owner's (its slot's location).
struct osa_record {
    uint32_t address;             // I2C device of the module's register window
    uint32_t ifindex;             // written into every row
    const char *name;             // the slot's location text, for log lines
    int32_t nchannels;
    OsaChannelRow *channels;
    uint8_t *prev_status;         // per channel: its status before the latest poll
    uint8_t *alarms;              // per channel: the owner's trap state, zeroed at plug-in
    int32_t nspectrum;
    OsaSpectrumRow *spectrum;
    OsaPortRow port;
    uint8_t *work;                // the reply buffer (OSA_WORK_SIZE bytes)
};

// Frees the five buffers and zero-fills the record; the caller frees it.
void osa_free(osa_record *osa);
// A new record with copies of the channel rows, the spectrum rows, both
// counts and the port row (everything else zero: no work buffer, no byte
// arrays); NULL when memory is short.  Free with osa_free + free.
osa_record *osa_dup_rows(const osa_record *osa);
// Empties the channel and spectrum tables (the arrays stay allocated).
void osa_clear_rows(osa_record *osa);
