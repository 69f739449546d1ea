// The optical amplifiers' command mailbox (amp_mailbox.cpp): the module's
// FPGA relays a 16-bit command and its answer to the amplifier controller
// through registers 205-211 of the module's register image; 251 resets
// the controller.  The fixed-gain and variable-gain amplifiers and the
// Raman amplifier share it.
//
// Threads: the poller thread (debug commands run there as jobs), inside a
// connection the caller opened to the module.
#pragma once

#include "sbtd/core/element.h"

#include <cstdint>

struct sbuf;

// Registers of the mailbox (8 bits each, in pout).
constexpr int32_t AMP_REG_MAILBOX = 205;  // written: start; read: status
constexpr int32_t AMP_REG_ANSWER = 206;   // 206-207, high byte first
constexpr int32_t AMP_REG_ADDRESS = 208;
constexpr int32_t AMP_REG_COMMAND = 209;
constexpr int32_t AMP_REG_DATA = 210;     // 210-211, high byte first
constexpr int32_t AMP_REG_RESET = 251;    // the controller's reset, pulsed 1 then 0
constexpr uint8_t AMP_MAILBOX_START = 0x8C;
constexpr uint8_t AMP_MAILBOX_BUSY = 0x01;
constexpr uint8_t AMP_MAILBOX_READY = 0x80;

constexpr int32_t AMP_RESET_SLOT = 5;  // setReset's resetSlot

// What rs232wait waits for.
enum : int {
    AMP_WAIT_IDLE = 0,
    AMP_WAIT_ANSWER = 1,
};

// A family's words for the wait's log lines: each format takes "rs232wait",
// a number (the wait's kind, or the source line that logs), the chassis and
// the slot, then the read's I2C devices or "busy"/"read" and the status.
// Each driver that shares the mailbox keeps its own record.
struct AmpMailboxLog {
    const char *read_failed;
    const char *timed_out;
    bool numbered_by_kind;
};

// Waits (100 status reads, 1 us apart) for the mailbox to be idle or to
// hold an answer; the first time-out resets the controller and waits once
// more.  0, or -1 after a failed read, a second time-out or on an element
// without the mailbox's registers, each with a log line in the family's
// words.
int rs232wait(element *e, const AmpMailboxLog *words, int kind);

// One transaction: the command with its 16-bit argument, then its answer
// (answer may be none).  0, or -1 after a log line.  Only the waits are
// repeated, never the command.
int rs232cmd(element *e, const AmpMailboxLog *words, uint8_t address, uint8_t command, uint16_t data,
             uint16_t *answer);

// Pulses the controller's reset line: 0.
int raman_slot_reset(element *e);

// The amplifier slots' reset members: the slot cannot be read as in reset;
// a commit of AMP_RESET_SLOT pulses the controller's reset of home, the
// module's own slot element.
int amp_get_reset(element *e, int32_t *value, int get_op);
int amp_set_reset(element *e, element *home, int32_t value, int set_op);

// The hardware revision line: the assembly name from the TLV area (or
// fallback where it has none), the FPGA version and the controller's
// serial number.
int amp_hardware_revision(element *e, char *buf, int size, unsigned version, uint32_t serial, int fallback);

// A debug command's transaction and its line into out: "cmd=... got data
// ..." with the answer, or "rs232 cmd=..., dxdy=... failed".  0 or -1.
int rs232cmd_report(element *e, const AmpMailboxLog *words, uint8_t command, uint16_t data, uint16_t *answer,
                    sbuf *out);
