// The SAS carrier card's CDR chips and their access window
// (simhw/modules/hd_lqd_sas_cdr.h).
#include "simhw/modules/hd_lqd_sas_cdr.h"

namespace {

// Runs a CDR access as soon as the select register is written and lets the status lag behind it:
// start moves the byte and sets the outcome, and read then counts down the busy polls before
// showing it.
constexpr uint32_t REG_CDR_ADDR = 100;
constexpr uint32_t REG_CDR_DATA_OUT = 101;
constexpr uint32_t REG_CDR_SELECT = 102;
constexpr uint8_t SELECT_READ = 0x80;
constexpr uint32_t REG_CDR_DATA_IN = 103;
constexpr uint8_t STATUS_DONE = 0x08;
constexpr uint8_t STATUS_DID_ERROR = 0x02;
constexpr uint8_t STATUS_I2C_ERROR = 0x04;

}  // namespace

void sim_hd_lqd_sas_cdrs::start(uint8_t *card)
{
    accesses++;
    // 0x83 reads chip 3, kept at index 2.
    const uint32_t chip = card[REG_CDR_SELECT] & ~SELECT_READ;
    const uint8_t reg = card[REG_CDR_ADDR];
    left = done_reads;
    if (chip < 1 || chip > SIM_SAS_CDRS) {
        status = STATUS_DID_ERROR;
        // A bad chip select shows its error without busy polls, whereas an I2C error appears only
        // after done_reads of them.
        left = 0;
        return;
    }
    if (i2c_error) {
        status = STATUS_I2C_ERROR;
        return;
    }
    if (card[REG_CDR_SELECT] & SELECT_READ)
        card[REG_CDR_DATA_IN] = regs[chip - 1][reg];
    else
        regs[chip - 1][reg] = card[REG_CDR_DATA_OUT];
    status = STATUS_DONE;
}

int sim_hd_lqd_sas_cdrs::read(uint32_t offset, const uint8_t *card)
{
    if (offset == REG_CDR_DATA_IN) {
        if (fail_data_reads > 0) {
            fail_data_reads--;
            return -1;
        }
        return card[REG_CDR_DATA_IN];
    }
    status_reads++;  // the status register, 104
    // A NACKed poll counts as a status read but does not use up a busy one.
    if (fail_status_reads > 0) {
        fail_status_reads--;
        return -1;
    }
    if (left > 0) {
        left--;
        return 0;
    }
    return never_done ? 0 : status;
}
