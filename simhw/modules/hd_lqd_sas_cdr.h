// The CDR chips behind the SAS carrier card's access window (board 622):
// 18 register files of 256 bytes, chip select 1-18 (odd the receive-side
// M21030 of a group of four ports, even the transmit-side M21451).  The
// card's register 100 holds the CDR register, 101 the data, and writing
// 102 (chip select, bit 7 for a read) starts an access: a read puts the
// CDR register into 103.  The status at 104 reads 0 for `done_reads`
// reads, then 8 (done), or 0x02 (DID error) for a chip select outside
// 1-18.  Faults: `never_done` (the status stays 0), `i2c_error` (the
// status ends at 0x04), and NACKed reads of 103 or 104.
#pragma once

#include <cstdint>

constexpr uint32_t SIM_SAS_CDRS = 18;
constexpr uint32_t SIM_SAS_CDR_REGS = 256;

struct sim_hd_lqd_sas_cdrs {
    uint8_t regs[SIM_SAS_CDRS][SIM_SAS_CDR_REGS] = {};
    uint32_t done_reads = 1;
    bool never_done = false;
    bool i2c_error = false;
    int fail_status_reads = 0;   // this many reads of 104 NACK
    int fail_data_reads = 0;     // this many reads of 103 NACK
    int status_reads = 0;        // reads of 104 so far
    int accesses = 0;            // accesses started

    // The card's register 102 was written; `card` is its register file.
    void start(uint8_t *card);
    // A read of the card at offset 103 or 104 (`card` its register file):
    // the byte, or -1 for a NACK.
    int read(uint32_t offset, const uint8_t *card);

private:
    uint8_t status = 0;
    uint32_t left = 0;
};
