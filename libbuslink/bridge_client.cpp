// The bridge client: a bus driver that sends every request to the server
// named by IBRIDGE_HOST, one TCP connection per thread.
#include "libbuslink/bridge.h"

#include "libhearth/hearth.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr int EXCHANGE_TIMEOUT_MS = 1000;
// Sends of one request before it fails.  A server whose bus hangs answers
// later than the time-out every time (the management module's driver waits
// up to 5 x 1000 ms), and resending would go on for ever.
constexpr int EXCHANGE_ATTEMPTS = 3;
constexpr size_t RESULT_AT = 3;  // the header's result field
constexpr size_t RESULT_LEN = 4;

struct client_state {
    uint32_t ip = 0;
    char ip_text[16] = "";
    pthread_key_t key;
    pthread_once_t once = PTHREAD_ONCE_INIT;
    int slot = 0;
};
client_state cl;

void close_connection(void *p)
{
    sbmlog(6, nullptr, "IBRIDGE: close connection.\n");
    tcp_close(static_cast<tcp_link *>(p));
}

void make_key(void)
{
    pthread_key_create(&cl.key, close_connection);
    atexit(i2c_bridge_fini);
}

tcp_link *connect_thread(bool again)
{
    if (tcp_link *old = static_cast<tcp_link *>(pthread_getspecific(cl.key))) {
        pthread_setspecific(cl.key, nullptr);
        tcp_close(old);
    }
    sbmlog(6, nullptr, "IBRIDGE: Trying to %sconnect to %s.\n", again ? "re" : "", cl.ip_text);
    tcp_link *t;
    while (!(t = tcp_connect(IBRIDGE_PORT, cl.ip))) {
        sbmlog(6, nullptr, "IBRIDGE: Connection to %s failed (%s), retrying.\n", cl.ip_text,
               strerror(errno));
        sleep(1);
    }
    pthread_setspecific(cl.key, t);
    return t;
}

// Waits for input; false (logged) on error or timeout.
bool wait_reply(tcp_link *t, int timeout_ms)
{
    pollfd p = {tcp_get_fd(t), POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        sbmlog(3, nullptr, "IBRIDGE: poll error '%s'\n", strerror(errno));
        return false;
    }
    if (n == 0 || !(p.revents & POLLIN)) {
        sbmlog(3, nullptr, "IBRIDGE: poll timeout! remote hung?\n");
        return false;
    }
    return true;
}

enum reply_status { REPLY_BAD, REPLY_OK, REPLY_RESEND };

reply_status check_reply(const std::vector<uint8_t> &msg, const std::vector<uint8_t> &reply)
{
    if (reply.size() < IBRIDGE_HDR_LEN) {
        sbmlog(6, nullptr, "IBRIDGE: short reply of %zu bytes\n", reply.size());
        return REPLY_BAD;
    }
    ibridge_hdr h;
    ibridge_hdr_get(reply.data(), &h);
    uint8_t want = msg[2];
    if (h.version != IBRIDGE_VERSION) {
        sbmlog(6, nullptr, "IBRIDGE: bad protocol version, expected %x, got %x!\n", IBRIDGE_VERSION,
               h.version);
        return REPLY_BAD;
    }
    if (h.dir != IBRIDGE_DIR_REPLY) {
        sbmlog(6, nullptr, "IBRIDGE: bad request direction, expected %x, got %x!\n",
               IBRIDGE_DIR_REPLY, h.dir);
        return REPLY_BAD;
    }
    if (h.type >= 0x80) {
        sbmlog(6, nullptr, "IBRIDGE: %s say unknown error 0x%x\n", cl.ip_text, h.type);
        return REPLY_BAD;
    }
    if (h.type != want) {
        sbmlog(6, nullptr, "IBRIDGE: <unexpected> from %s type 0x%x(%s): wanted 0x%x(%s)\n",
               cl.ip_text, h.type, type_to_str(h.type), want, type_to_str(want));
        return REPLY_BAD;
    }
    return reply.size() == msg.size() ? REPLY_OK : REPLY_RESEND;
}

// Closes the thread's connection, so that a reply still on its way cannot
// answer the next request.
void drop_connection(void)
{
    if (tcp_link *t = static_cast<tcp_link *>(pthread_getspecific(cl.key))) {
        pthread_setspecific(cl.key, nullptr);
        tcp_close(t);
    }
}

// Sends msg and waits for its reply, which replaces it.  Every failure
// reconnects and sends again, up to EXCHANGE_ATTEMPTS sends in all; without
// retry the first failure ends it.  0, or -1 (logged).
int exchange(std::vector<uint8_t> *msg, bool retry, int timeout_ms)
{
    pthread_once(&cl.once, make_key);
    tcp_link *t = static_cast<tcp_link *>(pthread_getspecific(cl.key));
    if (!t)
        t = connect_thread(false);
    (*msg)[0] = IBRIDGE_VERSION;
    (*msg)[1] = IBRIDGE_DIR_REQUEST;
    const char *name = type_to_str((*msg)[2]);
    std::vector<uint8_t> reply;
    bool failed = false;
    for (int attempt = 1; attempt <= EXCHANGE_ATTEMPTS; attempt++) {
        if (failed && attempt >= 2)
            sbmlog(6, nullptr, "IBRIDGE: %s rexmit #%d\n", name, attempt);
        failed = true;
        if (tcp_send(t, msg->data(), msg->size()) == 1 && wait_reply(t, timeout_ms) &&
            tcp_blocking_recv(t, &reply) > 0) {
            reply_status st = check_reply(*msg, reply);
            if (st == REPLY_OK) {
                *msg = std::move(reply);
                return 0;
            }
            if (st == REPLY_RESEND) {
                failed = false;
                continue;
            }
        }
        if (!retry)
            break;
        if (attempt < EXCHANGE_ATTEMPTS)
            t = connect_thread(true);
    }
    sbmlog(LOG_ERR, nullptr, "IBRIDGE: %s request to %s failed\n", name, cl.ip_text);
    drop_connection();
    return -1;
}

// Bytes of the reply that the server writes: they may all need escaping.
struct filled {
    size_t at, len;
};

// A request whose reply cannot be framed would make the server close the
// connection, and every resend the same.  Refused here, before sending:
// the request itself and its reply in the worst case must fit a frame.
bool fits(const std::vector<uint8_t> &msg, const std::vector<filled> &fill, const char *what)
{
    auto escaped = [](uint8_t b) { return b == IBRIDGE_START || b == IBRIDGE_END || b == IBRIDGE_ESC; };
    size_t worst = 0;
    for (uint8_t b : msg)
        worst += escaped(b) ? 2 : 1;
    for (const filled &f : fill)
        for (size_t i = f.at; i < f.at + f.len && i < msg.size(); i++)
            worst += escaped(msg[i]) ? 0 : 1;
    if (msg.size() - IBRIDGE_HDR_LEN <= 0xFFFF && worst <= 0xFFFF)
        return true;
    sbmlog(LOG_ERR, nullptr, "IBRIDGE: %s request of %zu bytes is too long for the bridge\n", what,
           msg.size());
    return false;
}

std::vector<uint8_t> new_message(uint8_t type, uint32_t count, size_t body)
{
    std::vector<uint8_t> m(IBRIDGE_HDR_LEN + body, 0);
    ibridge_hdr h = {IBRIDGE_VERSION, IBRIDGE_DIR_REQUEST, type, 0, count,
                     static_cast<uint16_t>(body)};
    ibridge_hdr_put(m.data(), h);
    return m;
}

int32_t result_of(const std::vector<uint8_t> &m)
{
    ibridge_hdr h;
    ibridge_hdr_get(m.data(), &h);
    return static_cast<int32_t>(h.result);
}

// One sub-command with its data: the shape of I2C and SPI requests.
int single(uint8_t type, const char *what, const ibridge_sub &s, uint8_t *data, bool write)
{
    if (s.len && !data)
        return -1;
    std::vector<uint8_t> m = new_message(type, 1, IBRIDGE_SUB_LEN + s.len);
    ibridge_sub_put(m.data() + IBRIDGE_HDR_LEN, s);
    if (write && s.len)
        memcpy(m.data() + IBRIDGE_DATA_OFFSET, data, s.len);
    std::vector<filled> fill = {{RESULT_AT, RESULT_LEN}};
    if (!write)
        fill.push_back({IBRIDGE_DATA_OFFSET, s.len});
    if (!fits(m, fill, what) || exchange(&m, true, EXCHANGE_TIMEOUT_MS) != 0)
        return -1;
    if (!write && s.len)
        memcpy(data, m.data() + IBRIDGE_DATA_OFFSET, s.len);
    return result_of(m);
}

}  // namespace

int i2c_bridge_access(i2c_cmd *cmd)
{
    // The proxy bus is the management card's own: a bridged request for it
    // fails like any other transfer instead of stopping the caller.
    if (cmd->target == TARGET_PROXY) {
        sbmlog(LOG_ERR, nullptr, "IBRIDGE: I2C request for the proxy target cannot be bridged\n");
        return -1;
    }
    if (cmd->len > 0xFFFF) {
        sbmlog(3, nullptr, "IBRIDGE: I2C request of %u bytes is too long for the bridge\n", cmd->len);
        return -1;
    }
    ibridge_sub s = {cmd->flags | (cmd->offset != -1 ? I2C_F_OFFSET : 0u),
                     static_cast<uint32_t>(cmd->offset), static_cast<uint16_t>(cmd->len),
                     static_cast<uint8_t>(cmd->dev), static_cast<uint8_t>(cmd->target)};
    return single(IBRIDGE_T_I2C, "I2C", s, cmd->data, cmd->flags & I2C_F_WRITE);
}

int i2c_bridge_spi(spi_cmd *cmd)
{
    if (cmd->len > 0xFFFF || cmd->chip > 0xFF) {
        sbmlog(3, nullptr, "IBRIDGE: SPI request (chip %u, %u bytes) cannot be bridged\n", cmd->chip,
               cmd->len);
        return -1;
    }
    // The device byte carries the chip, so chip 0 travels as 0.
    ibridge_sub s = {cmd->flags, cmd->address, static_cast<uint16_t>(cmd->len),
                     static_cast<uint8_t>(cmd->chip), 0};
    return single(IBRIDGE_T_SPI, "SPI", s, cmd->data, cmd->flags & SPI_F_WRITE);
}

int i2c_bridge_fpga(fpga_cmd *cmds, int count)
{
    // The server refuses an empty list, which would be resent for ever.
    if (count < 1) {
        sbmlog(3, nullptr, "IBRIDGE: FPGA request of %d commands cannot be bridged\n", count);
        return -100;
    }
    size_t body = IBRIDGE_SUB_LEN * static_cast<size_t>(count);
    for (int i = 0; i < count; i++) {
        if (cmds[i].len > 0xFFFF || (cmds[i].len && !cmds[i].data)) {
            sbmlog(3, nullptr, "IBRIDGE: FPGA command %d cannot be bridged\n", i);
            return -100;
        }
        body += cmds[i].len;
    }
    if (body > 0xFFFF) {
        sbmlog(3, nullptr, "IBRIDGE: FPGA request of %zu bytes is too long for the bridge\n", body);
        return -100;
    }
    std::vector<uint8_t> m = new_message(IBRIDGE_T_FPGA, static_cast<uint32_t>(count), body);
    std::vector<filled> fill = {{RESULT_AT, RESULT_LEN}};
    size_t slot = IBRIDGE_HDR_LEN + IBRIDGE_SUB_LEN * static_cast<size_t>(count);
    for (int i = 0; i < count; i++) {
        const fpga_cmd &c = cmds[i];
        ibridge_sub s = {c.flags, c.address, static_cast<uint16_t>(c.len), 0, 0};
        ibridge_sub_put(m.data() + IBRIDGE_HDR_LEN + IBRIDGE_SUB_LEN * i, s);
        if (((c.flags & FPGA_F_WRITE) || (c.flags & FPGA_OP_MASK)) && c.len)
            memcpy(m.data() + slot, c.data, c.len);
        if (!(c.flags & FPGA_F_WRITE) || (c.flags & FPGA_OP_MASK))
            fill.push_back({slot, c.len});
        slot += c.len;
    }
    if (!fits(m, fill, "FPGA") || exchange(&m, true, EXCHANGE_TIMEOUT_MS) != 0)
        return -100;
    int32_t result = result_of(m);
    if (result != 0) {
        slot = IBRIDGE_HDR_LEN + IBRIDGE_SUB_LEN * static_cast<size_t>(count);
        for (int i = 0; i < count; i++) {
            const fpga_cmd &c = cmds[i];
            bool plain_write = (c.flags & FPGA_F_WRITE) && !(c.flags & FPGA_OP_MASK);
            if (!plain_write && c.len)
                memcpy(c.data, m.data() + slot, c.len);
            slot += c.len;
        }
    }
    return result;
}

int i2c_bridge_irq(irq_cmd *cmd)
{
    std::vector<uint8_t> m = new_message(IBRIDGE_T_IRQ, 1, IBRIDGE_SUB_LEN);
    ibridge_sub s = {static_cast<uint32_t>(cmd->timeout), cmd->mask, 0, 0, 0};
    ibridge_sub_put(m.data() + IBRIDGE_HDR_LEN, s);
    if (exchange(&m, true, -1) != 0)
        return -5;
    return result_of(m);
}

int i2c_bridge_slot(void)
{
    std::vector<uint8_t> m = new_message(IBRIDGE_T_SLOT, 0, 0);
    if (exchange(&m, true, EXCHANGE_TIMEOUT_MS) == 0) {
        cl.slot = result_of(m);
        sbmlog(6, nullptr, "IBRIDGE: I'm in slot %d!\n", cl.slot);
    }
    return cl.slot;
}

bool i2c_bridge_dump(void)
{
    std::vector<uint8_t> m = new_message(IBRIDGE_T_DUMP, 0, 0);
    return exchange(&m, true, EXCHANGE_TIMEOUT_MS) == 0;
}

int i2c_bridge_probe(void)
{
    const char *host = getenv("IBRIDGE_HOST");
    if (!host) {
        sbmlog(6, nullptr, "IBRIDGE: IBRIDGE_HOST is not set, aborting.\n");
        return -1;
    }
    uint32_t ip;
    if (ibridge_parse_ip(host, &ip) != 0) {
        sbmlog(6, nullptr, "IBRIDGE: IBRIDGE_HOST does not contain a valid IP address, aborting.\n");
        return -1;
    }
    cl.ip = ip;
    print_ip(ip, cl.ip_text, sizeof cl.ip_text);
    pthread_once(&cl.once, make_key);
    return 0;
}

void i2c_bridge_fini(void) {}

char *i2c_bridge_version(char *buf, size_t size)
{
    snprintf(buf, size, "iBridge/Simulator protocol version %x", IBRIDGE_VERSION);
    return buf;
}

const i2c_driver i2c_bridge_driver = {
    "iBridge driver", i2c_bridge_access, i2c_bridge_spi,     i2c_bridge_fpga, i2c_bridge_slot,
    i2c_bridge_probe, i2c_bridge_fini,   i2c_bridge_version, i2c_bridge_irq,
};
