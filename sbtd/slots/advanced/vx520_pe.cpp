// The proxy engine of the advanced modules: an I2C master in the module
// FPGA that carries out a transfer to a device behind it (the pluggables of
// the module's ports, a chip on the module) for the management module,
// with the data staged in the 256-byte proxy memory (PEM) at 0x58.  Here:
// preparing and releasing the engine around a port's connection, one
// transfer, and the start-and-wait of one command.
//
// Bus arbitration (PE_BUSREQ/PE_BUSGNT) and the refusal flag PE_IGNORED
// exist only in some modules' tables; a field the table lacks is skipped.
#include "sbtd/slots/advanced/vx520_pe.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// ---- engine registers (pout, 8-bit) ----
constexpr uint32_t PE_REG_STATUS = 227;    // b4 FAIL, b5 FAILDEVID, b6 BUSY, b7 GO
constexpr uint32_t PE_REG_DEVID = 228;     // device address << 1 | read
constexpr uint32_t PE_REG_OFFSET = 229;
constexpr uint32_t PE_REG_SIZE = 230;
constexpr uint32_t PE_FAIL_BIT = 4;
constexpr uint32_t PE_FAILDEVID_BIT = 5;
constexpr uint32_t PE_BUSY_BIT = 6;
constexpr uint32_t PE_GO_BIT = 7;

constexpr uint32_t I2C_ADDR_MAX = 0x7F;
constexpr uint32_t DEVID_READ = 1;

constexpr const char *EXEC_NAME = "vx520_default_pe_exec_i2c";
constexpr const char *GO_NAME = "vx520_pe_go";
constexpr const char *BUSGNT_NAME = "vx520_default_pe_check_busgnt";

struct free_deleter {
    void operator()(uint8_t *p) const { free(p); }
};
using staging_buffer = std::unique_ptr<uint8_t, free_deleter>;

// Refreshes a field from the hardware and reads it: 0, or -1 when the
// table lacks it or the read failed.
int pe_read(element *e, uint32_t func, uint32_t *value)
{
    if (bitRegRefreshFunc(e, func, 0, 1) != 0)
        return -1;
    return bitGet(e, func, 0, value, GET_OP_OPER);
}

bool pe_request_fits(const i2c_cmd *r)
{
    return r->offset >= 0 && r->len >= 1 && r->len <= PE_PEM_SIZE &&
           static_cast<uint32_t>(r->offset) + r->len <= PE_PEM_SIZE && r->dev <= I2C_ADDR_MAX && r->data;
}

// Step 3: waits for the bus grant where the module arbitrates its
// pluggable bus.  false when the grant never came.
bool pe_check_busgnt(element *slot)
{
    uint32_t gnt = 0;
    if (pe_read(slot, PE_BUSGNT, &gnt) != 0)
        return true;
    uint32_t req = 0;
    if (pe_read(slot, PE_BUSREQ, &req) == 0 && req == 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: BitTable PE_BUSREQ didn't remain set, ignoring\n", ll_name(slot));
        return true;
    }
    for (int polls = 0; gnt != 1 && polls < PE_MAX_POLLS; polls++)
        if (pe_read(slot, PE_BUSGNT, &gnt) != 0)
            return true;  // as the engine always did: a lost read ends the arbitration
    if (gnt == 1)
        return true;
    sbmlog(LOG_DEBUG, nullptr, "%s: Failed I2C bus request for %s\n", BUSGNT_NAME, ll_name(slot));
    return false;
}

int pe_pem_transfer(element *slot, bool write, int32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0, PE_PEM_ADDR, offset, len, TARGET_BACKPLANE, data};
    return sbt_i2c(slot, &c);
}

int pe_exec_fail(element *slot)
{
    sbmlog(LOG_DEBUG, nullptr, "%s: %s: failed\n", EXEC_NAME, ll_name(slot));
    return 0;
}

}  // namespace

int vx520_default_pe_slot_proxy_prep(element *e, int open)
{
    SB_ASSERT_TEXT(e->pout, "me->pout");
    SB_ASSERT_TEXT(e->pout->nregs, "(me)->pout->nregs");
    setReg(e->pout, ASBT_REG_ACTIVE_PE, open ? 1 : 0);
    bitSet(e, PE_BUSREQ, 0, open ? 1 : 0, SET_OP_COMMIT);
    if (open)
        bitSet(e, PE_BUSGNT, 0, 0, SET_OP_COMMIT);
    bitSet(e, PE_IGNORED, 0, 0, SET_OP_COMMIT);
    bitSet(e, PE_GO, 0, 0, SET_OP_COMMIT);
    return 0;
}

int vx520_default_pe_slot_con_open(element *e, uint32_t code)
{
    if (con_kind(code) == CON_KIND_CHILD)
        vx520_default_pe_slot_proxy_prep(e, 1);
    return default_asbt_slot_con_open(e, code);
}

int vx520_default_pe_slot_con_close(element *e, uint32_t code)
{
    if (con_kind(code) == CON_KIND_CHILD)
        vx520_default_pe_slot_proxy_prep(e, 0);
    return default_asbt_slot_con_close(e, code);
}

int vx520_default_pe_slot_firstpoll(element *e)
{
    vx520_default_pe_slot_proxy_prep(e, 0);
    return default_firstpoll(e);
}

int vx520_default_pe_slot_i2c(element *e, i2c_cmd *request)
{
    if (e->type == ELEMENT_SLOT)
        return sbt_i2c(e, request);
    return vx520_default_pe_exec_i2c(e->parent, request);
}

int vx520_default_pe_exec_i2c(element *slot, i2c_cmd *request)
{
    if (!pe_request_fits(request)) {
        // The offset and length may come from an RPC caller: they must stay
        // inside the proxy memory and the one-byte registers.
        sbmlog(LOG_ERR, nullptr, "%s: %s: device 0x%x offset %d length %u outside the proxy memory\n", EXEC_NAME,
               ll_name(slot), static_cast<unsigned>(request->dev), static_cast<int>(request->offset),
               static_cast<unsigned>(request->len));
        return pe_exec_fail(slot);
    }
    bool read = !(request->flags & I2C_F_WRITE);
    staging_buffer buf(static_cast<uint8_t *>(calloc(request->len, 1)));
    if (!buf) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: no memory for %u bytes\n", EXEC_NAME, ll_name(slot),
               static_cast<unsigned>(request->len));
        return pe_exec_fail(slot);
    }
    if (!read)
        memcpy(buf.get(), request->data, request->len);
    uint32_t devid = (request->dev << 1) | (read ? DEVID_READ : 0);

    if (!pe_check_busgnt(slot))
        return pe_exec_fail(slot);
    if (!read && pe_pem_transfer(slot, true, request->offset, buf.get(), request->len) !=
                     static_cast<int>(request->len)) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: PEM write failed\n", EXEC_NAME, ll_name(slot));
        return pe_exec_fail(slot);
    }
    if (bitSet(slot, PE_REG_I2CDEVID, 0, devid, SET_OP_COMMIT) != 0 ||
        bitSet(slot, PE_REG_I2COFFSET, 0, static_cast<uint32_t>(request->offset), SET_OP_COMMIT) != 0 ||
        bitSet(slot, PE_REG_I2CSIZE, 0, request->len, SET_OP_COMMIT) != 0)
        return pe_exec_fail(slot);
    generic_reg_flush(slot);
    if (vx520_pe_go(slot) != 0)
        return pe_exec_fail(slot);
    if (read) {
        if (pe_pem_transfer(slot, false, request->offset, buf.get(), request->len) !=
            static_cast<int>(request->len)) {
            sbmlog(LOG_ERR, nullptr, "%s: %s: PEM read failed\n", EXEC_NAME, ll_name(slot));
            return pe_exec_fail(slot);
        }
        memcpy(request->data, buf.get(), request->len);
    }
    return static_cast<int>(request->len);
}

int vx520_pe_go(element *slot)
{
    int set = bitSet(slot, PE_GO, 0, 1, SET_OP_COMMIT);
    generic_reg_flush(slot);
    if (set != 0)
        return -1;

    uint32_t ignored = 0;
    if (pe_read(slot, PE_IGNORED, &ignored) == 0 && ignored == 1) {
        sbmlog(LOG_DEBUG, nullptr, "%s: Command ignored!\n", ll_name(slot));
        return -1;
    }

    // Each poll is one register read on the backplane: the bound counts
    // bus transactions, not time.
    int polls = 0;
    bool timed_out = false;
    for (;;) {
        uint32_t busy = 0;
        polls++;
        if (pe_read(slot, PE_BUSY, &busy) != 0)
            return -1;
        if (polls >= PE_MAX_POLLS) {
            sbmlog(LOG_DEBUG, nullptr, "%s: Timed out waiting for I2C\n", GO_NAME);
            timed_out = true;
            break;
        }
        if (busy == 0)
            break;
    }

    uint32_t fail = 1, faildevid = 1;  // a time-out counts as both
    if (!timed_out) {
        if (bitGet(slot, PE_FAIL, 0, &fail, GET_OP_OPER) != 0 ||
            bitGet(slot, PE_FAILDEVID, 0, &faildevid, GET_OP_OPER) != 0)
            return -1;
        if (fail == 0 && faildevid == 0)
            return 0;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s:%s%s I2C (busy for %d)\n", GO_NAME, fail ? " FAIL" : "",
           faildevid ? " FAILDEVID" : "", polls);
    return -1;
}

void vx520_pe_slot_elem_ops_fill(ElementOps *ops)
{
    vx520_asbt_slot_elem_ops_fill(ops);
    ops->con_open = vx520_default_pe_slot_con_open;
    ops->con_close = vx520_default_pe_slot_con_close;
    ops->firstpoll = vx520_default_pe_slot_firstpoll;
    ops->i2c = vx520_default_pe_slot_i2c;
}

// ---- tables ----------------------------------------------------------------------------------

const BitEntry vx520_default_pe_bits[] = {
    {.func = I2C_CHILD_SELECT, .reg = ASBT_REG_SFP_EN, .bit = 0, .idx = 0, .max = 0,
     .flags = bit_width(8) | BIT_KIND_ADMIN, .value = 0},
    {.func = PE_FAIL, .reg = PE_REG_STATUS, .bit = PE_FAIL_BIT, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN,
     .value = 0},
    {.func = PE_FAILDEVID, .reg = PE_REG_STATUS, .bit = PE_FAILDEVID_BIT, .idx = 0, .max = 0,
     .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = PE_BUSY, .reg = PE_REG_STATUS, .bit = PE_BUSY_BIT, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN,
     .value = 0},
    {.func = PE_GO, .reg = PE_REG_STATUS, .bit = PE_GO_BIT, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = PE_REG_I2CDEVID, .reg = PE_REG_DEVID, .bit = 0, .idx = 0, .max = 0,
     .flags = bit_width(8) | BIT_KIND_ADMIN, .value = 0},
    {.func = PE_REG_I2COFFSET, .reg = PE_REG_OFFSET, .bit = 0, .idx = 0, .max = 0,
     .flags = bit_width(8) | BIT_KIND_ADMIN, .value = 0},
    {.func = PE_REG_I2CSIZE, .reg = PE_REG_SIZE, .bit = 0, .idx = 0, .max = 0,
     .flags = bit_width(8) | BIT_KIND_ADMIN, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

const ElementOps vx520_default_pe_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    vx520_pe_slot_elem_ops_fill(&ops);
    return ops;
}();
