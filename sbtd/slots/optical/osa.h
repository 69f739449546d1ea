// The optical channel monitor's processor (OCPM) as seen from the management
// card: the dual-ported memory (DPRAM) reached through the module's 4 KiB
// I2C window (the PEM) and its transfer command, the processor's command
// mailbox, and the plug-in and poll that build and refresh a port's channel
// and spectrum rows in its osa_record (sbtd/core/port_rows.h).
//
// The owner (the monitor module's port driver) allocates the record, sets
// address, ifindex, name and port.attenuation, and keeps the module's PEM
// window selected around these calls.
//
// Threads: poller thread only; nothing here locks.
#pragma once

#include "sbtd/core/port_rows.h"

#include <cstdint>

// The reply buffer, and the room its layout gives each table.
constexpr uint32_t OSA_WORK_SIZE = 4092;
constexpr int32_t OSA_MAX_CHANNELS = 168;
constexpr int32_t OSA_MAX_SPECTRUM = 1534;
// The system information block: DPRAM words 8-16.
constexpr uint32_t OSA_SYSINFO_WORD = 8;
constexpr uint32_t OSA_SYSINFO_SIZE = 36;
constexpr uint32_t OSA_PEM_SIZE = 4096;

// Mailbox commands.
constexpr uint8_t OSA_CMD_FLAGS = 0x04;    // 4-byte payload: system information bytes 16-19
constexpr uint8_t OSA_CMD_SCAN = 0x09;     // 8-byte payload: bytes 20-27
constexpr uint8_t OSA_CMD_RESULTS = 0x16;  // no payload; the reply holds the latest scan

// ---- the engine (osa.cpp) -------------------------------------------------------------------

// Resets the processor and builds the rows: 0, or -1 (a log line said why;
// the record then holds no buffers).
int osa_plugin(osa_record *m);
// Refreshes the rows from the latest scan: 0, or -1 when the exchange
// failed and the rows (previous statuses too) are as they were.
int osa_poll(osa_record *m, uint32_t timestamp);
// Frees every buffer (osa_free); the owner frees the record.
void osa_plugout(osa_record *m);

// Sends a command with n payload bytes (at most 8) and, with a reply
// buffer, reads reply_len bytes of the answer: 0, or -1 on a transfer
// failure or a wanted reply that never came (the buffer is then as it was).
int osa_command(osa_record *m, uint8_t cmd, const uint8_t *payload, uint32_t n, uint8_t *reply, uint32_t reply_len);
// DPRAM transfers of whole words (len a multiple of 4, at most
// OSA_PEM_SIZE): 0 or -1.  The write reverses buf's 4-byte groups in place.
int osa_read_dpram(osa_record *m, uint8_t *buf, uint32_t word, uint32_t len);
int osa_write_dpram(osa_record *m, uint8_t *buf, uint32_t word, uint32_t len);
// The PEM from its start, in 256-byte blocks: 0, or -1 (also for a length
// above OSA_PEM_SIZE, with no bus traffic); a length below 1 does nothing.
int osa_read_pem(osa_record *m, uint8_t *buf, int len);
int osa_write_pem(osa_record *m, const uint8_t *buf, int len);
// Waits for the processor: 0 ready, 1 time-out, -1 error (errors written
// back to clear them).
int osa_check_busy(osa_record *m);
// Resets the processor: 0, or -1 on a bus failure (time-outs go on).
int osa_init(osa_record *m);
// Reads the OSA_SYSINFO_SIZE bytes of system information: 0 or -1.
int osa_read_system_info(osa_record *m, uint8_t *block);
// A thermistor reading in degrees.  No conversion is known for the
// monitor's thermistors: the reading itself.
double osa_calc_temp(uint16_t reading);

// ---- the tables (osa_rows.cpp) ----------------------------------------------------------------

// The channel rows, both per-channel byte arrays and the port row's channel
// count from a system information block; counts above the reply's room
// are cut to it with a log line.  0, or -1 when memory is short (nothing
// then allocated).
int osa_rows_from_info(osa_record *m, const uint8_t *info);
// The spectrum rows (their count from the block, bounded likewise),
// wavelengths not yet known: 0 or -1.
int osa_spectrum_from_info(osa_record *m, const uint8_t *info);
// The spectrum wavelengths from a reply (OSA_WORK_SIZE bytes) of a scan
// that reported wavelengths.
void osa_spectrum_wavelengths(osa_record *m, const uint8_t *reply);
// The measured columns of every row from a reply (OSA_WORK_SIZE bytes).
void osa_apply_reply(osa_record *m, const uint8_t *reply, uint32_t timestamp);
// The channel of a grid frequency (GHz): band and number as the rows give
// them.
void osa_grid_channel(int32_t ghz, uint32_t *band, uint32_t *number);
