// Firmware download of the TLV-managed service module: all files are
// announced at once with their sizes and CRC-32s (prepare), then each is
// sent in segments announced with size, CRC-32 and offset and made of
// numbered code packets; the module reports a segment or a file done
// through CALL_ME and the talk query.  The machine (Nsk_States) runs on
// the download context, loader path and tick of rm_dnload.cpp; the
// family's driver record installs it and nskyv_get_file_code.  Only the
// local module is loaded.  Poller thread only.
#pragma once

#include "sbtd/slots/rm/rm.h"

#include <cstddef>
#include <cstdint>

// Download commands (nsk_dnload_message).
enum : uint8_t {
    NSK_CMD_PREPARE = 0x40,
    NSK_CMD_START_FILE = 0x41,
    NSK_CMD_START_SEGMENT = 0x42,
    NSK_CMD_CODE = 0x43,
    NSK_CMD_END_SEGMENT = 0x44,
    NSK_CMD_END_FILE = 0x45,
    NSK_CMD_STOP = 0x46,
    NSK_CMD_TALK = 0x60,
};

// A file record of the prepare command.
constexpr int NSK_REC_SIZE = 76;
constexpr int NSK_REC_CODE = 0;
constexpr int NSK_REC_MARK = 1;          // 'J'
constexpr int NSK_REC_VERSION = 4;       // zero-terminated
constexpr int NSK_REC_FPGA = 36;         // the application's record only
constexpr int NSK_REC_CRC = 68;          // u32, of the whole file
constexpr int NSK_REC_SIZE_AT = 72;      // u32
constexpr uint8_t NSK_REC_MARK_BYTE = 0x4A;
constexpr int NSK_VERSION_SIZE = 32;     // of a version text with its terminator
constexpr int NSK_FPGA_TEXT_LEN = 8;

// File codes (GetFileCode).
enum : int { NSK_CODE_APP = 1, NSK_CODE_FPGA = 2, NSK_CODE_BOOT = 3, NSK_CODE_PARM = 4 };

// The protocol's own fields of the download context (after rm.h's).
constexpr int NSK_DL_MAX_SEGMENT = RM_DNLOAD_CTX + 293;  // u32, from the prepare reply
constexpr int NSK_DL_SEG_LEFT = RM_DNLOAD_CTX + 297;     // u32, of the current segment
constexpr int NSK_DL_RESET_KIND = RM_DNLOAD_CTX + 301;   // u8, 7 or 5
static_assert(NSK_DL_RESET_KIND < RM_DNLOAD_CTX + RM_DNLOAD_CTX_SIZE);

constexpr uint8_t NSK_RESET_APP = 7;    // module reset code 29
constexpr uint8_t NSK_RESET_IMAGE = 5;  // code 27: an FPGA or boot image was loaded

// States of Nsk_States.
enum : uint8_t {
    NSK_ST_INACTIVE = 0,
    NSK_ST_PREPARE = 1,
    NSK_ST_SEND_CODE = 2,
    NSK_ST_POLL_END_SEGMENT = 3,
    NSK_ST_POLL_END_FILE = 4,
    NSK_ST_STOPPING = 5,
    NSK_STATES = 6,
};
extern const RmSmState Nsk_States[NSK_STATES];

// Deadlines of the module's reports, milliseconds.
constexpr int NSK_END_SEGMENT_WAIT_MS = 20000;
constexpr int NSK_END_FILE_WAIT_MS = 80000;

// CRC-32/MPEG-2 of n bytes continuing crc (start: NSK_CRC_INIT; no final XOR).
constexpr uint32_t NSK_CRC_INIT = 0xFFFFFFFF;
uint32_t nsk_crc32(uint32_t crc, const uint8_t *bytes, size_t n);

// The process-wide force flag (0 or 1), and the trace flag of set_nsk_trace.
void nsk_dnload_force(int flag);
bool nsk_dnload_forced(void);
bool nsk_trace_enabled(void);

// The versions of the version member: characters 0-7 the FPGA (hex), 8 a
// separator, from 9 the application up to '"' or the line end, then the
// boot up to the line end.  Each text is cut to its field.
struct nsk_versions {
    char fpga[NSK_VERSION_SIZE];
    char app[NSK_VERSION_SIZE];
    char boot[NSK_VERSION_SIZE];
};
void nsk_parse_versions(const uint8_t *bytes, int n, nsk_versions *out);

// Builds the slot's list from the driver's files and the package of the
// context: RM_DL_OK (files to send), RM_DL_NOTHING or RM_DL_LIST_ERROR.
int nsk_build_slot_dnload_list(element *slot);
// The version text of one listed file (empty for a file the version member
// names no version of): 0, or RM_DL_LIST_ERROR.
int nsk_get_file_version(element *slot, const char *file, char text[NSK_VERSION_SIZE]);

// One command each: 0, or 1 on a failure.
int nsk_prepare_download(element *slot);
int nsk_dnload_start_file(element *slot);
int nsk_dnload_start_segment(element *slot);
// text gets the 5 status characters and a terminator.
int nsk_dnload_talk(element *slot, char text[6]);
int nsk_dnload_stop(element *slot);

// GetFileCode of the family: "nskapp.cof" 1, "nskfpga.bin" 2, "nskimgr" and
// "nskboot.bin" 3, "nskparm" 4, else -1; the side is not used.
int nskyv_get_file_code(int side, const char *file);

// Files in the list held (tests and the debug view).
int nsk_list_count(element *slot);
