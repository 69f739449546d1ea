// The pluggable proxy of the carrier cards (449 from revision 101, the
// XFP, 8G Fibre Channel, 10G multi-rate, QSFP and IC cards): a request is
// written into the proxy's transfer registers, started for the port's
// cage, and its data moved through the buffer window at 128-255.
//
// XFP ports select their cage before every access and start with a GO
// register of their own; other ports start by writing the cage number.
// On the 36-port SFP card the status of ports 19-36 is the register's
// upper nibble.
#include "sbtd/ports/hd_lqd_clc_proxy.h"

#include "sbtd/core/lldriver.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <syslog.h>

namespace {

// ---- proxy registers (device 0x60 of the card) ----
constexpr uint32_t PROXY_DEV = 0x60;
constexpr int32_t REG_CAGE = 4;             // XFP: cage select; others: GO with the cage
constexpr int32_t REG_XFP_XFER = 48;        // offset, length, command
constexpr int32_t REG_XFP_GO = 51;
constexpr int32_t REG_XFP_STATUS = 52;
constexpr int32_t REG_XFER = 90;            // offset, length, command
constexpr int32_t REG_STATUS = 93;
constexpr uint32_t XFER_REGS = 3;
constexpr uint8_t XFP_GO = 1;

// ---- buffer window ----
constexpr uint32_t WINDOW_FIRST = 128;      // request offset 0 lies here
constexpr uint32_t WINDOW_END = 256;        // one past its last byte

// ---- status ----
constexpr uint8_t ST_IDLE = 0x00;
constexpr uint8_t ST_READ_READY = 0x08;
constexpr uint8_t ST_DID_ERROR = 0x02;
constexpr uint8_t ST_I2C_ERROR = 0x04;
constexpr unsigned ST_UPPER_SHIFT = 4;      // SFP ports above 18
constexpr int32_t SFP_LOWER_PORTS = 18;
constexpr int WAIT_READS = 101;             // status reads before giving up

// ---- pluggable addresses and cages ----
constexpr uint32_t DEV_A0 = 0x50, DEV_A2 = 0x51;
constexpr uint32_t DEV_A0_ALIAS = 0x52, DEV_A2_ALIAS = 0x53;
constexpr uint8_t CMD_READ = 0x01;
constexpr int32_t FIRST_CAGE = 8;
constexpr int32_t CAGE_PORT_OFFSET = 7;     // SFP and XFP: cage = port + 7
constexpr int32_t QSFP_CAGE_PORTS = 4;
constexpr int32_t IC_CAGE_PORTS = 12;
constexpr uint32_t PORT_TYPE_QSFP = 219;

uint32_t proxy_port_type(const element *e)
{
    const portcode_row *row = to_port(e)->row;
    return row ? row->port_type : 0;
}

bool proxy_is_xfp(const element *e)
{
    return proxy_port_type(e) == HD_LQD_PORT_TYPE_XFP;
}

uint8_t proxy_cage(const element *e)
{
    switch (proxy_port_type(e)) {
    case PORT_TYPE_QSFP:
        return static_cast<uint8_t>((e->id - 1) / QSFP_CAGE_PORTS + FIRST_CAGE);
    case HD_LQD_PORT_TYPE_CXP:
        return static_cast<uint8_t>((e->id - 1) / IC_CAGE_PORTS + FIRST_CAGE);
    default:
        return static_cast<uint8_t>(e->id + CAGE_PORT_OFFSET);
    }
}

// The window byte of a request offset (0-255).
uint32_t proxy_window_offset(uint32_t offset)
{
    return offset < WINDOW_FIRST ? offset + WINDOW_FIRST : offset;
}

// One transfer with the proxy device: true when every byte moved.
bool proxy_xfer(element *e, bool write, int32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, PROXY_DEV, offset, len, 0, data};
    return non_sbt_i2c(e, &c) == static_cast<int>(len);
}

bool proxy_write_byte(element *e, int32_t reg, uint8_t value)
{
    return proxy_xfer(e, true, reg, &value, 1);
}

// 1 once the port's status reads `want`, else 0 with the reason logged.
int clc_proxy_wait(element *e, uint8_t want)
{
    const bool xfp = proxy_is_xfp(e);
    const bool upper = proxy_port_type(e) == HD_LQD_PORT_TYPE_SFP && e->id > SFP_LOWER_PORTS;
    for (int n = 0; n < WAIT_READS; n++) {
        uint8_t status = 0;
        // A failed read tells nothing: it counts as a try.
        if (!proxy_xfer(e, false, xfp ? REG_XFP_STATUS : REG_STATUS, &status, 1))
            continue;
        if (upper)
            status = static_cast<uint8_t>(status >> ST_UPPER_SHIFT);
        if (status == want)
            return 1;
        if (status & ST_DID_ERROR) {
            sbmlog(LOG_DEBUG, nullptr, "%s: Proxy DID error\n", e->loc.text);
            return 0;
        }
        if (status & ST_I2C_ERROR) {
            sbmlog(LOG_DEBUG, nullptr, "%s: Proxy plain I2C error\n", e->loc.text);
            return 0;
        }
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: Proxy timeout\n", e->loc.text);
    return 0;
}

// Moves the request's data between it and the buffer window: its length,
// or 0.
uint32_t clc_proxy_buffer(element *e, const i2c_cmd *request)
{
    const bool write = request->flags & I2C_F_WRITE;
    const int32_t at = static_cast<int32_t>(proxy_window_offset(static_cast<uint32_t>(request->offset)));
    if (!proxy_xfer(e, write, at, request->data, request->len)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: fail proxy i2c access\n", e->loc.text);
        return 0;
    }
    return request->len;
}

uint8_t proxy_command(const i2c_cmd *request)
{
    uint32_t dev = request->dev;
    if (dev == DEV_A0_ALIAS)
        dev = DEV_A0;
    else if (dev == DEV_A2_ALIAS)
        dev = DEV_A2;
    return static_cast<uint8_t>(dev * 2 + ((request->flags & I2C_F_WRITE) ? 0 : CMD_READ));
}

}  // namespace

int hd_lqd_clc_stretc_port_i2c(element *e, i2c_cmd *request)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    // The window ends at 255: a span past it would reach beyond the buffer.
    if (request->offset < 0 || request->offset >= static_cast<int32_t>(WINDOW_END) || request->len == 0 ||
        request->len > WINDOW_END - proxy_window_offset(static_cast<uint32_t>(request->offset))) {
        sbmlog(LOG_DEBUG, nullptr, "%s: proxy request outside the window (offset %d, length %u)\n", e->loc.text,
               static_cast<int>(request->offset), static_cast<unsigned>(request->len));
        return 0;
    }
    const bool xfp = proxy_is_xfp(e);
    const bool write = request->flags & I2C_F_WRITE;
    if (xfp && !proxy_write_byte(e, REG_CAGE, static_cast<uint8_t>(e->id + CAGE_PORT_OFFSET))) {
        sbmlog(LOG_DEBUG, nullptr, "%s: fail XFP select\n", e->loc.text);
        return 0;
    }
    if (!clc_proxy_wait(e, ST_IDLE)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: fail proxy start\n", e->loc.text);
        return 0;
    }
    if (write && clc_proxy_buffer(e, request) != request->len) {
        sbmlog(LOG_DEBUG, nullptr, "%s: fail proxy write\n", e->loc.text);
        return 0;
    }
    uint8_t xfer[XFER_REGS] = {static_cast<uint8_t>(request->offset), static_cast<uint8_t>(request->len),
                               proxy_command(request)};
    if (!proxy_xfer(e, true, xfp ? REG_XFP_XFER : REG_XFER, xfer, XFER_REGS)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: fail proxy reg write\n", e->loc.text);
        return 0;
    }
    const bool started = xfp ? proxy_write_byte(e, REG_XFP_GO, XFP_GO) : proxy_write_byte(e, REG_CAGE, proxy_cage(e));
    if (!started) {
        sbmlog(LOG_DEBUG, nullptr, "%s: fail GO reg write\n", e->loc.text);
        return 0;
    }
    // A write does not wait for the proxy: its outcome shows at the next
    // access's wait for the idle status.
    if (write)
        return static_cast<int>(request->len);
    if (!clc_proxy_wait(e, ST_READ_READY)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: fail proxy read\n", e->loc.text);
        return 0;
    }
    return static_cast<int>(clc_proxy_buffer(e, request));
}
