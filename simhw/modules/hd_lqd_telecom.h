// The telecom carrier cards of the cross-connect chassis as the kit models
// them: the 18-port T1/E1 card (530), the 36-port T1/E1 card (564) and the
// 18-port DS3/E3 card (533).  Each card's FPGA is the register file "slot
// N/fpga"; tests reach the model through sim_find_named and a cast.
//
// 530: the FPGA (256 registers) answers at 0x30 of the carrier's hub
// channel only while the carrier selects the card's slot; the card's block
// on the carrier holds just the EEPROM switch (register 4 = 1).  Register
// 195: bit 7 (granted) follows bit 6 (request) after `grant_reads` reads.
// Register 221: a written bit 0 starts an LIU access, but only with the bus
// granted and exactly one chip selected (a low bit in 204, 205 or bits 0-1
// of 206); bit 1 then reads busy for `busy_reads` reads.  219 bit 0 chooses
// a read (222 := LIU register 219 >> 1) or a write (it := 220).  A write
// shows the port's line in register 24 + p - 1: bit 0 T1 (LIU register 0
// bit 7), 1 enabled (2 bit 7), 4-5 the termination (4 bits 0-1), 6 AMI (1
// bits 2-3); bit 2, the inverted signal detect, is the tests'.
//
// 564: the generic card block (128 registers, 3 the mark, 8 + p - 1 the
// port status: bit 0 CABLE_TYPE, bit 1 signal detect); writing 102 runs an
// access of LIU register (100) of channel 102 & 0x7F: bit 7 reads it into
// 103, else stores 101.
//
// 533: the same block with five LIU chips of four channels: writing 102
// while 103 holds the write strobe (0x10) stores into LIU register (101) of
// chip 103 & 0x0F, channel select (100) 1, 2, 5 or 6; writing 103 with the
// read strobe (0x20) loads that register into 102.  Status 8 + p - 1 bit 1
// is the inverted link.
#pragma once

#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t SIM_LIU_REGS = 32;

struct sim_t1e1_fpga : sim_memory {
    uint8_t liu[18][SIM_LIU_REGS] = {};
    uint32_t grant_reads = 1;   // reads of 195 before bit 7 follows bit 6
    bool never_grant = false;   // fault: bit 7 never follows a request
    bool never_release = false; // fault: bit 7 never follows a release
    uint32_t busy_reads = 1;    // reads of 221 that show an access running
    bool busy_stuck = false;    // fault: the access never ends
    int ignored = 0;            // accesses started without grant or with not one chip selected
    int liu_writes = 0;         // LIU registers written
    sim_t1e1_fpga();
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    // What the last LIU read fetched (222).
    std::vector<uint32_t> handshake_offsets(void) const override;

private:
    uint32_t grant_left = 0, busy_left = 0;
    void write_register(uint32_t reg, uint8_t v);
    void read_register(uint32_t reg);
    void show_line(uint32_t port);
};

struct sim_36t1e1_fpga : sim_memory {
    uint8_t liu[36][SIM_LIU_REGS] = {};
    int errors = 0;             // accesses of a channel or register the card does not have
    int fail_data_reads = 0;    // fault: this many reads of 103 NACK
    sim_36t1e1_fpga();
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    // What the last LIU read fetched (103).
    std::vector<uint32_t> handshake_offsets(void) const override;
};

struct sim_ds3_fpga : sim_memory {
    uint8_t liu[5][4][SIM_LIU_REGS] = {};
    int errors = 0;             // a channel select other than 1, 2, 5, 6, or no such chip or register
    int fail_data_reads = 0;    // fault: this many reads of 102 NACK
    sim_ds3_fpga();
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
};

struct sim_module_desc;

// The card of the 36-port T1/E1 or DS3/E3 FPGA model: its register file as
// the card block on the carrier, the EEPROM behind register 4, the FPGA
// version from the "fpga_version" parameter in register 1.
std::unique_ptr<sim_module> sim_hd_lqd_telecom_block_card(const sim_module_desc &d, std::shared_ptr<sim_memory> fpga);

// The FPGA model of the card in `slot` as T, or nullptr when there is none
// or it is another card's.
template <typename T>
T *sim_telecom_fpga(int slot)
{
    sim_named n{};
    if (!sim_find_named("slot " + std::to_string(slot) + "/fpga", &n))
        return nullptr;
    return dynamic_cast<T *>(n.placement->device.get());
}
