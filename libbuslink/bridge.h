// The bus bridge: a process lends its buses to processes on other machines
// over TCP.  Message layout, stream framing, the framed TCP transport, the
// client bus driver ("iBridge driver") and the server.
#pragma once

#include "libbuslink/buslink.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <vector>

// ---- messages --------------------------------------------------------------------

constexpr uint16_t IBRIDGE_PORT = 4148;
constexpr uint8_t IBRIDGE_VERSION = 0xEA;
constexpr uint8_t IBRIDGE_DIR_REQUEST = 0xFE;
constexpr uint8_t IBRIDGE_DIR_REPLY = 0xAC;
constexpr size_t IBRIDGE_HDR_LEN = 13;
constexpr size_t IBRIDGE_SUB_LEN = 12;
constexpr size_t IBRIDGE_DATA_OFFSET = IBRIDGE_HDR_LEN + IBRIDGE_SUB_LEN;  // one sub-command

enum : uint8_t {
    IBRIDGE_T_DUMP = 5,
    IBRIDGE_T_SLOT = 10,
    IBRIDGE_T_IRQ = 11,
    IBRIDGE_T_I2C = 12,
    IBRIDGE_T_SPI = 13,
    IBRIDGE_T_FPGA = 14,
    IBRIDGE_T_ERROR = 0x80,
    IBRIDGE_T_OUT_OF_ORDER = 0x83,
};

// Header: version, direction, type, result, count, length of what follows.
struct ibridge_hdr {
    uint8_t version;
    uint8_t dir;
    uint8_t type;
    uint32_t result;
    uint32_t count;
    uint16_t len;
};

struct ibridge_sub {
    uint32_t flags;
    uint32_t offset;  // or address
    uint16_t len;
    uint8_t dev;
    uint8_t target;
};

void ibridge_hdr_get(const uint8_t *m, ibridge_hdr *h);
void ibridge_hdr_put(uint8_t *m, const ibridge_hdr &h);
void ibridge_sub_get(const uint8_t *m, ibridge_sub *s);
void ibridge_sub_put(uint8_t *m, const ibridge_sub &s);

const char *type_to_str(int type);
// "a.b.c.d" of a numeric address (a << 24 | ...).
char *print_ip(uint32_t ip, char *buf, size_t size);
// Strict dotted quad: four groups of 1-3 digits, each at most 255.  0 or -1.
int ibridge_parse_ip(const char *text, uint32_t *ip);
// Prints a message to an output context (stdout, stderr or an sbuf).
void dump_request(void *ctx, const uint8_t *msg, size_t n, uint32_t ip);

// ---- framing ---------------------------------------------------------------------

constexpr uint8_t IBRIDGE_START = 0xFA;
constexpr uint8_t IBRIDGE_END = 0xAF;
constexpr uint8_t IBRIDGE_ESC = 0xEE;

size_t pack_overhead(size_t n);
// Frames msg into buf; *frame moves to where the frame starts inside buf.
// Returns the frame length (-1 when the encoded length does not fit 16
// bits) and in *left the message bytes that did not fit the buffer.
int pack_packet(const uint8_t *msg, size_t n, uint8_t *buf, size_t size, uint8_t **frame,
                size_t *left);
// Size of the whole frame starting at in, from its header; -1 when the
// header cannot be decoded.
int pack_howmuch(const uint8_t *in, size_t n);
// Decodes one frame: bytes consumed, or -1.
int unpack_packet(const uint8_t *in, size_t n, std::vector<uint8_t> *msg);
// Like pack_howmuch, but 0 while the header is incomplete; logs nothing.
int ibridge_frame_size(const uint8_t *in, size_t n);

// ---- TCP transport ---------------------------------------------------------------

struct tcp_link {
    int fd = -1;
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
    size_t rx_used = 0;
};

tcp_link *tcp_connect(uint16_t port, uint32_t ip);
int tcp_reconnect(tcp_link *t);
// Listens on ip:port (ip 0: every address); a socket that cannot be set up
// ends the process.
tcp_link *tcp_listen(uint16_t port, uint32_t ip = 0);
tcp_link *tcp_accept(tcp_link *listener);
int tcp_send(tcp_link *t, const uint8_t *msg, size_t n);
int tcp_blocking_recv(tcp_link *t, std::vector<uint8_t> *msg);
int tcp_nonblocking_recv(tcp_link *t, std::vector<uint8_t> *msg);
void tcp_close(tcp_link *t);
int tcp_get_fd(const tcp_link *t);
uint32_t tcp_get_ip(const tcp_link *t);

// ---- client ------------------------------------------------------------------------

extern const i2c_driver i2c_bridge_driver;

int i2c_bridge_access(i2c_cmd *cmd);
int i2c_bridge_spi(spi_cmd *cmd);
int i2c_bridge_fpga(fpga_cmd *cmds, int count);
int i2c_bridge_irq(irq_cmd *cmd);
int i2c_bridge_slot(void);
int i2c_bridge_probe(void);
void i2c_bridge_fini(void);
char *i2c_bridge_version(char *buf, size_t size);
bool i2c_bridge_dump(void);

// ---- server ------------------------------------------------------------------------

// Client connections served at once; the server closes further ones.
constexpr size_t IBRIDGE_MAX_CLIENTS = 32;

// Listens on ip (0: every address) port 4148; a second start does nothing.
void start_ibridge_server(uint32_t ip = 0);
// Stops the listener and every client connection; returns once they are gone.
void stop_ibridge_server(void);
void ibridge_dump(void);
// Executes one request in place: the reply length, or -1 to drop the link.
int ibridge_inbound(tcp_link *t, std::vector<uint8_t> *msg, size_t n);
