// Three small command groups: the FPGA register commands (fpgar, fpgaw)
// through the bus driver's FPGA window, the bus timing statistics (stats,
// reset-stats), and the switch of the bus bridge server (ibridge-start,
// ibridge-stop, ibridge-dump).
//
// fpgar and fpgaw go through fpga_access_mult, so against a chassis over the
// bridge they reach the served window, not the local file peek maps.
#include "rigsh/rigsh.h"

#include "libbuslink/bridge.h"
#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/timing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A size letter of the FPGA commands: the access-width flag and its bytes.
struct fpga_regs_size {
    char letter;
    uint32_t flag;
    unsigned width;
};
constexpr fpga_regs_size fpga_regs_sizes[] = {
    {'b', FPGA_F_W8, 1},
    {'s', FPGA_F_W16, 2},
    {'l', FPGA_F_W32, 4},
};

// One FPGA command moves at most this much: the bridge carries no longer
// data, and it keeps a mistyped count from asking for gigabytes.
constexpr uint64_t FPGA_REGS_MAX_BYTES = 0xFFFF;

const char FPGA_REGS_READ_USAGE[] = "usage: fpgar <b|s|l> <offset in bytes> [count]";
const char FPGA_REGS_WRITE_USAGE[] = "usage: fpgaw [b|s|l] [offset in bytes] [data data data]";

// The default address of ibridge-start: the bridge serves every bus of the
// chassis without authentication, so only local users reach it unless the
// operator names another address.
constexpr uint32_t IBRIDGE_CMD_DEFAULT_IP = 0x7F000001;  // 127.0.0.1

const fpga_regs_size *fpga_regs_find_size(const char *word)
{
    for (const fpga_regs_size &s : fpga_regs_sizes)
        if (word[0] == s.letter && word[1] == '\0')
            return &s;
    printf("unknown size %c\n", word[0]);
    return nullptr;
}

// Runs one command on data and lists every item of it.
void fpga_regs_run(fpga_cmd *cmd, unsigned width, uint32_t count)
{
    int result = fpga_access_mult(cmd, 1);
    printf("offset %d(0x%x) count %d (%d bytes): %s (%d):\n", static_cast<int>(cmd->address), cmd->address,
           static_cast<int>(count), static_cast<int>(cmd->len),
           result == static_cast<int>(cmd->len) ? "ok" : "failed", result);
    for (uint32_t i = 0; i < count; i++)
        printf("0x%x: 0x%x\n", cmd->address + i * width, get_be(cmd->data + i * width, width));
}

// A buffer for count items, zeroed; null after saying why there is none.
uint8_t *fpga_regs_buffer(uint32_t count, unsigned width)
{
    uint64_t length = static_cast<uint64_t>(count) * width;
    if (length > FPGA_REGS_MAX_BYTES) {
        printf("count 0x%x is too large: at most 0x%x bytes at a time\n", count,
               static_cast<unsigned>(FPGA_REGS_MAX_BYTES));
        return nullptr;
    }
    // One byte more: a count of 0 still gets a buffer of its own.
    auto *data = static_cast<uint8_t *>(calloc(length + 1, 1));
    if (!data)
        puts("ran out of memory.");
    return data;
}

int fpga_regs_read(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        puts(FPGA_REGS_READ_USAGE);
        return 0;
    }
    const fpga_regs_size *s = fpga_regs_find_size(argv[1]);
    if (!s)
        return 0;
    uint32_t address = 0, count = 1;
    if (rigsh_number(argv[2], 16, 0, UINT32_MAX, &address) != 0 ||
        (argc == 4 && rigsh_number(argv[3], 16, 0, UINT32_MAX, &count) != 0)) {
        puts(FPGA_REGS_READ_USAGE);
        return 0;
    }
    uint8_t *data = fpga_regs_buffer(count, s->width);
    if (!data)
        return 0;
    fpga_cmd cmd = {.flags = s->flag, .address = address, .len = count * s->width, .data = data};
    fpga_regs_run(&cmd, s->width, count);
    free(data);
    return 0;
}

int fpga_regs_write(int argc, char **argv)
{
    if (argc < 4) {
        puts(FPGA_REGS_WRITE_USAGE);
        return 0;
    }
    const fpga_regs_size *s = fpga_regs_find_size(argv[1]);
    if (!s)
        return 0;
    uint32_t address = 0;
    if (rigsh_number(argv[2], 16, 0, UINT32_MAX, &address) != 0) {
        puts(FPGA_REGS_WRITE_USAGE);
        return 0;
    }
    uint32_t count = static_cast<uint32_t>(argc - 3);
    uint8_t *data = fpga_regs_buffer(count, s->width);
    if (!data)
        return 0;
    // A value must fit the access width: the high bits would be cut.
    uint32_t most = s->width == 4 ? UINT32_MAX : (1u << (8 * s->width)) - 1;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t value = 0;
        if (rigsh_number(argv[3 + i], 16, 0, most, &value) != 0) {
            puts(FPGA_REGS_WRITE_USAGE);
            free(data);
            return 0;
        }
        put_be(data + i * s->width, s->width, value);
    }
    fpga_cmd cmd = {.flags = s->flag | FPGA_F_WRITE, .address = address, .len = count * s->width, .data = data};
    fpga_regs_run(&cmd, s->width, count);
    free(data);
    return 0;
}

// A data value within the access width of word 0 (b, s or l).
int fpga_width_bound(const int64_t *vals, int n, int64_t *, int64_t *hi, char *what, size_t room)
{
    unsigned width = n > 0 && vals[0] >= 0 && vals[0] < 3 ? fpga_regs_sizes[vals[0]].width : 4;
    *hi = static_cast<int64_t>((uint64_t{1} << (8 * width)) - 1);
    snprintf(what, room, "%u bytes wide", width);
    return 0;
}

const rigsh_bound_row fpga_bounds[] = {{"fpga_width", fpga_width_bound}};

const rigsh_cmd fpga_regs_cmds[] = {
    // A value fits its access width: b a byte, s 16 bits, l 32 bits.
    {"fpgar", fpga_regs_read, "b,s,l <offset:x0-0xffffffff> [<count:x0-0xffffffff>]"},
    {"fpgaw", fpga_regs_write, "b,s,l <offset:x0-0xffffffff> <data:x0-0xffffffff@fpga_width>..."},
};

// ---- timing statistics ------------------------------------------------------------------

constexpr size_t STATS_DURATION_ROOM = 32;

void stats_print_one(stat_rec *rec, void *)
{
    if (rec->count == 0) {
        printf("       0     -        -        -   ");
    } else {
        char min[STATS_DURATION_ROOM], max[STATS_DURATION_ROOM], avg[STATS_DURATION_ROOM];
        printf("%8ju %8.8s %8.8s %8.8s", static_cast<uintmax_t>(rec->count), how_long(rec->min, min, sizeof min),
               how_long(rec->max, max, sizeof max), how_long(rec->avg, avg, sizeof avg));
    }
    printf("\t%s\n", rec->name);
}

void stats_reset_one(stat_rec *rec, void *)
{
    stat_rec_reset(rec);
}

int stats_show(int, char **)
{
    puts("   times    min      max      avg          desc");
    stat_rec_iterate(stats_print_one, nullptr);
    return 0;
}

int stats_reset(int, char **)
{
    stat_rec_iterate(stats_reset_one, nullptr);
    return 0;
}

const rigsh_cmd stats_cmds[] = {
    {"stats", stats_show},
    {"reset-stats", stats_reset},
};

// ---- bus bridge server ------------------------------------------------------------------

// Whether this shell's server runs (a second start is the server's no-op).
bool ibridge_cmd_running;

// The server ends the whole process when it cannot listen, so the shell
// tries the address first: true when a listener could bind it now.
bool ibridge_cmd_can_listen(uint32_t ip)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(IBRIDGE_PORT);
    sa.sin_addr.s_addr = htonl(ip);
    bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
              bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd, 1) == 0;
    int saved = errno;
    if (fd >= 0)
        close(fd);
    if (!ok) {
        char text[16];
        printf("ibridge: cannot listen on %s:%u: %s\n", print_ip(ip, text, sizeof text), IBRIDGE_PORT,
               strerror(saved));
    }
    return ok;
}

// [address]: 127.0.0.1 unless the operator names another one.
int ibridge_cmd_start(int argc, char **argv)
{
    uint32_t ip = IBRIDGE_CMD_DEFAULT_IP;
    if (argc > 2 || (argc == 2 && ibridge_parse_ip(argv[1], &ip) != 0)) {
        puts("usage: ibridge-start [a.b.c.d]");
        return 0;
    }
    if (!ibridge_cmd_running && !ibridge_cmd_can_listen(ip))
        return 0;
    puts("starting ibridge proxy");
    start_ibridge_server(ip);
    ibridge_cmd_running = true;
    return 0;
}

int ibridge_cmd_stop(int, char **)
{
    puts("killing ibridge proxy");
    stop_ibridge_server();
    ibridge_cmd_running = false;
    return 0;
}

// [a [b]]: the two numbers once chose what the dump showed; the server's dump
// is one switch now, so they are accepted and have no effect.
int ibridge_cmd_dump(int, char **)
{
    ibridge_dump();
    return 0;
}

const rigsh_cmd ibridge_cmds[] = {
    {"ibridge-start", ibridge_cmd_start},
    {"ibridge-stop", ibridge_cmd_stop},
    {"ibridge-dump", ibridge_cmd_dump},
};

}  // namespace

void rigsh_add_fpga_cmds(void)
{
    rigsh_add_bounds(fpga_bounds, static_cast<int>(sizeof fpga_bounds / sizeof fpga_bounds[0]));
    rigsh_register(fpga_regs_cmds, static_cast<int>(sizeof fpga_regs_cmds / sizeof fpga_regs_cmds[0]));
}

void rigsh_add_stats_cmds(void)
{
    rigsh_register(stats_cmds, static_cast<int>(sizeof stats_cmds / sizeof stats_cmds[0]));
}

void rigsh_add_ibridge_cmds(void)
{
    rigsh_register(ibridge_cmds, static_cast<int>(sizeof ibridge_cmds / sizeof ibridge_cmds[0]));
}
