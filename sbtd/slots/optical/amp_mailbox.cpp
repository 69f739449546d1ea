// The amplifier command mailbox.  A transaction writes the address, the
// command and its argument with the answer cleared, then 0x8C into the
// control register; the controller sets bit 0 of the control register
// while it works and bit 7 once the answer stands in 206-207.  The status
// and the answer are read by direct transfers, never from the image.
#include "sbtd/slots/optical/amp_mailbox.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/tlv-eeprom.h"

#include <syslog.h>
#include <cstdio>

namespace {

constexpr int MAILBOX_READS = 100;       // status reads per wait
constexpr unsigned MAILBOX_PAUSE_US = 1;  // between two reads
constexpr unsigned RESET_SETTLE_MS = 10;  // after a reset, before the second wait
constexpr int MAILBOX_ROUNDS = 2;        // the wait, and once more after a reset
constexpr int ANSWER_LINE = 219;         // the number the answer's failure line carries

bool has_mailbox(const element *e)
{
    return e->pout && e->pout->width == 8 && e->pout->nregs > AMP_REG_RESET;
}

int chassis_number(const element *e)
{
    return static_cast<int>(loc_chassis(&e->loc));
}

int slot_number(const element *e)
{
    return static_cast<int>(loc_slot(&e->loc));
}

// Reads len registers from the module's own device: the bytes moved.
int read_direct(element *e, int32_t reg, uint8_t *out, uint32_t len, i2c_cmd *c)
{
    *c = {0, 0, reg, len, 0, out};
    return generic_i2c(e, c);
}

}  // namespace

int raman_slot_reset(element *e)
{
    // The pulse clears the configured mark, which shares the register: a
    // reset the daemon makes itself is no swap, so a mark set before is set
    // again.
    int mark = 0;
    const bool marked = e->ops && e->ops->get_mark && e->ops->set_mark && e->ops->get_mark(e, &mark) == 0 &&
                        (mark & 1) != 0;
    sbmlog(LOG_DEBUG, nullptr, "%s Resetting slot\n", e->loc.text);
    setReg(e->pout, AMP_REG_RESET, 1);
    generic_reg_flush(e);
    setReg(e->pout, AMP_REG_RESET, 0);
    generic_reg_flush(e);
    if (marked)
        e->ops->set_mark(e);
    return 0;
}

int amp_get_reset(element *, int32_t *value, int)
{
    *value = SLOT_RESET_NOT_SUPPORTED;
    return 0;
}

int amp_set_reset(element *e, element *home, int32_t value, int set_op)
{
    if (!is_manageable(e) || value != AMP_RESET_SLOT)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (con_open(home, CON_ID_REGS) == 0)
        raman_slot_reset(home);
    con_close();
    return 0;
}

int amp_hardware_revision(element *e, char *buf, int size, unsigned version, uint32_t serial, int fallback)
{
    if (!buf || size <= 0)
        return 0;
    const char *assembly = eeprom_get_tlv_value(e->eeprom + EEPROM_TLV_START, TLV_TAG_ASSEMBLY, 0);
    if (assembly && *assembly)
        snprintf(buf, static_cast<size_t>(size), "%s, Firmware 0x%x, KLOTZ S/N %u", assembly, version,
                 static_cast<unsigned>(serial));
    else
        snprintf(buf, static_cast<size_t>(size), "%d, Firmware 0x%x, KLOTZ S/N %u", fallback, version,
                 static_cast<unsigned>(serial));
    return 0;
}

int rs232wait(element *e, const AmpMailboxLog *words, int kind)
{
    if (!has_mailbox(e)) {
        sbmlog(LOG_ERR, nullptr, "%s: no amplifier mailbox\n", e->loc.text);
        return -1;
    }
    uint8_t status = 0;
    for (int round = 0; round < MAILBOX_ROUNDS; round++) {
        for (int i = 0; i < MAILBOX_READS; i++) {
            i2c_cmd c;
            if (read_direct(e, AMP_REG_MAILBOX, &status, 1, &c) != 1) {
                sbmlog(LOG_INFO, nullptr, words->read_failed, "rs232wait", words->numbered_by_kind ? kind : __LINE__,
                       chassis_number(e), slot_number(e), static_cast<unsigned>(e->main_devid),
                       static_cast<unsigned>(e->xfer_devid), static_cast<unsigned>(c.dev));
                return -1;
            }
            bool done = kind == AMP_WAIT_ANSWER ? (status & AMP_MAILBOX_READY) != 0 : (status & AMP_MAILBOX_BUSY) == 0;
            if (done)
                return 0;
            clock_sleep_us(MAILBOX_PAUSE_US);
        }
        sbmlog(LOG_INFO, nullptr, words->timed_out, "rs232wait", words->numbered_by_kind ? kind : __LINE__,
               chassis_number(e), slot_number(e), kind == AMP_WAIT_ANSWER ? "read" : "busy",
               static_cast<unsigned>(status));
        if (round == 0) {
            raman_slot_reset(e);
            clock_sleep_ms(RESET_SETTLE_MS);
        }
    }
    return -1;
}

int rs232cmd(element *e, const AmpMailboxLog *words, uint8_t address, uint8_t command, uint16_t data,
             uint16_t *answer)
{
    if (rs232wait(e, words, AMP_WAIT_IDLE) != 0)
        return -1;
    setReg(e->pout, AMP_REG_ADDRESS, address);
    setReg(e->pout, AMP_REG_COMMAND, command);
    setReg(e->pout, AMP_REG_ANSWER, 0);
    setReg(e->pout, AMP_REG_ANSWER + 1, 0);
    setReg(e->pout, AMP_REG_DATA, data >> 8);
    setReg(e->pout, AMP_REG_DATA + 1, data & 0xFF);
    if (generic_reg_flush(e) != 0)
        return -1;
    setReg(e->pout, AMP_REG_MAILBOX, AMP_MAILBOX_START);
    if (generic_reg_flush(e) != 0)
        return -1;
    if (rs232wait(e, words, AMP_WAIT_ANSWER) != 0)
        return -1;
    uint8_t bytes[2] = {};
    i2c_cmd c;
    if (read_direct(e, AMP_REG_ANSWER, bytes, sizeof bytes, &c) != static_cast<int>(sizeof bytes)) {
        sbmlog(LOG_INFO, nullptr, "%s:%d %d.%d generic_i2c (0x%x:0x%x) 0x%x failed\n", "rs232data", ANSWER_LINE,
               chassis_number(e), slot_number(e), static_cast<unsigned>(e->main_devid),
               static_cast<unsigned>(e->xfer_devid), static_cast<unsigned>(c.dev));
        return -1;
    }
    if (answer)
        *answer = get_be16(bytes);
    return 0;
}

int rs232cmd_report(element *e, const AmpMailboxLog *words, uint8_t command, uint16_t data, uint16_t *answer,
                    sbuf *out)
{
    uint16_t got = 0;
    if (rs232cmd(e, words, 0, command, data, &got) != 0) {
        sbprintf(out, "rs232 cmd=0x%02x, dxdy=0x%04x failed\n", static_cast<unsigned>(command),
                 static_cast<unsigned>(data));
        return -1;
    }
    sbprintf(out, "cmd=0x%02x got data %d (0x%04x)\n", static_cast<unsigned>(command),
             static_cast<int>(static_cast<int16_t>(got)), static_cast<unsigned>(got));
    if (answer)
        *answer = got;
    return 0;
}
