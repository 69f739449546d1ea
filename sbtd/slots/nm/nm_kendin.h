// The management module's front end of its switch chip: the record nm_kdn
// over the module's SPI bus, the four user ports and their SFP cages, the
// processor's reset and managed-mode pins, the start-up sequence, and
// frames to and from the processor's port with the switch's special tag
// {0x81, port bits, VLAN id high, low} after the two MAC addresses.
#pragma once

#include "sbtd/slots/nm/kendin.h"

#include <cstddef>
#include <cstdint>

constexpr int NPORTS = 4;

// Special tag.
constexpr uint8_t NM_KDN_TAG = 0x81;
constexpr size_t NM_KDN_TAG_OFFSET = 12;  // after the destination and source address
constexpr size_t NM_KDN_TAG_SIZE = 4;

// The chip sits on SPI chip 0 of the module.
constexpr uint32_t NM_KDN_SPI_CHIP = 0;
// FPGA registers of the cage status indexes 1 and 2.
constexpr uint32_t NM_KDN_FPGA_CAGE1 = 17;
constexpr uint32_t NM_KDN_FPGA_CAGE2 = 18;

struct NmKdnPortInfo {
    uint32_t port;
    const char *name;
    const char *descr;
    uint32_t sfp;            // the port has an SFP cage
    uint32_t fpga_status;    // index of the cage's status register, 0: none
    kdn_port_op state;       // the port's current state setter
};

extern kdn_device nm_kdn;

// A port outside 1..NPORTS is an assertion stop.
NmKdnPortInfo *nm_kdn_get_info(int port);
// The chip port of a user port: 1 is chip port 5, 2-4 are 2-4.
int nm_kdn_chip_port(int port);
// fn(&nm_kdn, port) for ports 1-4 in order: the result for port 4.
int nm_kdn_for_each_port(kdn_port_op fn);
// An SFP port whose cage is not good has no link, unasked.
int nm_kdn_get_port_link(kdn_device *sw, int port);
// An SFP port whose cage is good has negotiated, unasked.
int nm_kdn_port_aneg_complete(kdn_device *sw, int port);
// The SPI bus held with the FPGA's polling paused, and back: 0.
int nm_kdn_lock(kdn_device *sw);
int nm_kdn_unlock(kdn_device *sw);
// SPI block access: 0 when exactly `count` bytes moved, else -1.
int nm_kdn_read_regs(kdn_device *sw, int reg, int count, uint8_t *buf);
int nm_kdn_write_regs(kdn_device *sw, int reg, int count, const uint8_t *buf);
// Hardware reset pulse of the chip: 0 (-1 without the processor's registers).
int nm_kdn_reset(kdn_device *sw);
// Managed-mode pin of the chip.
void nm_kdn_managed(int on);
// Told of each reset pulse ("reset", 1) and managed-mode level ("managed",
// on) once the pins are driven: null on the card; in simulation the
// simulated switch, which cannot see the processor's pins itself.
extern void (*nm_kdn_pin_watch)(const char *pin, int level);
// Storm protection on chip ports 1-5: the result for port 5.
int nm_kdn_enable_bs_prot(void);
// Special tag mode; tags stripped on the user ports without a management VLAN.
void nm_kdn_enable_stm(void);
// Managed mode with the special tag; once at start-up (no reset, no start).
void nm_kdn_init(void);

// Writes the frame with the tag inserted, in one gathered write: 0 or -1.
// A mask with bits above 3 is an assertion stop.
int nm_kdn_send(int sock, int portmask, int vid, const uint8_t *frame, size_t length, int dump);
// One non-blocking receive: the length without the tag with *port 1-4, 0
// for a frame that is not the switch's, or the socket's result below 1.
int nm_kdn_recv(int sock, uint8_t *buf, size_t size, int *port);
// The check of nm_kdn_recv on a frame already read (`outgoing`: this host's
// own copy): the length without the tag, moved down in place, or 0.
int nm_kdn_untag(uint8_t *buf, size_t length, int outgoing, int *port);
