// rigsh: maps the memory window of peek and poke, registers every command,
// probes the bus drivers and then runs one command from its own command line
// or the interactive shell.
//
//   rigsh [--base addr[:len[MmKk]]] [command [argument ...]]
#include "libbuslink/bridge.h"
#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libmgmtbus/mgmtbus.h"
#include "rigsh/rigsh.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const i2c_driver *const rigsh_probe_list[] = {&i2c_tavnm_driver, &i2c_bridge_driver, &i2c_fpga_driver,
                                              &i2c_stub_driver, nullptr};

// The management module's interrupts the shell reports.
constexpr uint8_t RIGSH_IRQ_MASK[2] = {0xC0, 0x04};

// A number of --base: false when it is missing or does not fit in 32 bits.
bool rigsh_base_number(const char *text, char **end, uint32_t *out)
{
    errno = 0;
    unsigned long long v = strtoull(text, end, 0);
    if (*end == text || errno || v > UINT32_MAX || text[0] == ' ' || text[0] == '\t' || text[0] == '-' ||
        text[0] == '+')
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// "addr[:len[MmKk]]": replaces the address, and the length when given.
bool rigsh_parse_base(const char *text, uint32_t *addr, uint32_t *len)
{
    char *end = nullptr;
    uint32_t a = 0;
    if (!rigsh_base_number(text, &end, &a))
        return false;
    uint32_t l = *len;
    if (*end != ':' && *end != '\0')
        return false;
    if (*end == ':') {
        const char *at = end + 1;
        if (!rigsh_base_number(at, &end, &l))
            return false;
        uint64_t scale = *end == 'M' || *end == 'm' ? 1u << 20 : *end == 'K' || *end == 'k' ? 1u << 10 : 1;
        // At most the one unit letter after the length.
        if (end[scale == 1 ? 0 : 1] != '\0')
            return false;
        if (static_cast<uint64_t>(l) * scale > UINT32_MAX)
            return false;
        l = static_cast<uint32_t>(l * scale);
    }
    *addr = a;
    *len = l;
    return true;
}

void rigsh_interactive(void)
{
    rigsh_init();
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (!is_simulation()) {
        fds[1].fd = open_irq();
        if (fds[1].fd >= 0)
            set_irq_mask(fds[1].fd, get_be16(RIGSH_IRQ_MASK));
        count = 2;
    }
    while (!rigsh_exit_please()) {
        int n = poll(fds, count, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("poll");
            break;
        }
        if (fds[0].revents & POLLNVAL)
            break;
        if (fds[0].revents)
            rigsh_read_char();
        if (count > 1 && fds[1].revents) {
            uint8_t status[2];
            if (read_irq_status(fds[1].fd, status) == 0) {
                printf("irq status: %x.%x\n", status[0], status[1]);
            } else {
                // A device that reports without answering would wake us for ever.
                close_irq(fds[1].fd);
                fds[1].fd = -1;
            }
        }
    }
    if (count > 1 && fds[1].fd >= 0)
        close_irq(fds[1].fd);
    rigsh_fini();
}

}  // namespace

int main(int argc, char **argv)
{
    setlocale(LC_NUMERIC, "");
    mlog_set_ident("rigsh");
    uint32_t len = 0;
    uint32_t addr = get_fpga_phys(&len);
    common_startup();

    argc--;
    argv++;
    if (argc > 0 && strcmp(argv[0], "--base") == 0) {
        if (argc < 2 || !rigsh_parse_base(argv[1], &addr, &len)) {
            fprintf(stderr, "? --base must be followed by addr[:len[MmKk]]\n");
            return -1;
        }
        argc -= 2;
        argv += 2;
    }

    bool root = am_root();
    if (addr == 0 || len == 0) {
        printf("No mappable memory region specified, peek/poke commands unuseable.\n");
    } else if (root) {
        peek_window = static_cast<uint8_t *>(map_mem(addr, len));
        if (!peek_window)
            exit(1);
        peek_window_len = len;
    } else {
        printf("Not running as root; peek/poke commands unuseable.\n");
    }

    rigsh_register_all();
    i2c_probe(rigsh_probe_list);

    if (argc == 0)
        rigsh_interactive();
    else
        rigsh_parse(argc, argv);

    i2c_fini();
    if (root) {
        if (peek_window)
            munmap(peek_window, peek_window_len);
        peek_window = nullptr;
        peek_window_len = 0;
        close_maps();
    }
    printf("\n");
    common_stop();
    return 0;
}
