// The fjw group: a device behind the module FPGA's MS I2C master, read and
// written through the paged window.
#include "libhearth/hearth.h"
#include "rigsh/i2c.h"
#include "rigsh/pem.h"
#include "rigsh/rigsh.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

// Register offsets on the module. Writing 1 to FJW_PEM opens the paged window and 0 closes it;
// FJW_CONTROL takes the bus request and is also where the grant is polled.
constexpr int FJW_PEM = 0x00;
constexpr int FJW_SELECT = 0xD6, FJW_ADDRESS = 0xD7, FJW_COUNT = 0xD8, FJW_CONTROL = 0xD9;
constexpr uint8_t FJW_DEV_READ = 0xA1, FJW_DEV_WRITE = 0xA0;
// FJW_GO is FJW_REQUEST plus bit 0, so starting a transfer keeps the bus request asserted;
// FJW_RELEASE clears both bits.
constexpr uint8_t FJW_REQUEST = 0x80, FJW_GO = 0x81, FJW_RELEASE = 0;
constexpr uint8_t FJW_GRANT = 0x40, FJW_BUSY = 0x02;
constexpr uint32_t FJW_ADDRESS_MAX = 0xFF;  // the master's address register is one byte
constexpr uint32_t FJW_COUNT_MAX = 0xFF;    // and so is its count
constexpr uint32_t FJW_WINDOW = 0x100;      // the paged window's bytes

// Ties rigsh_stop_begin and rigsh_stop_end to a block, so that every return after the declaration,
// the give-up paths included, still runs the end call.
struct fjw_scope {
    fjw_scope() { rigsh_stop_begin(); }
    ~fjw_scope() { rigsh_stop_end(); }
};

void fjw_trace(const char *text)
{
    if (debug_print)
        printf("%s\n", text);
}

// Returns -1 so that a handler can print its usage and fail in one statement.
int fjw_usage(const char *cmd, const char *args)
{
    printf("usage: %s devid address %s\n", cmd, args);
    printf("ALL VALUES ARE IN HEX\n");
    return -1;
}

// A wait gave up: the master is released and the window closed.
int fjw_give_up(uint32_t devid)
{
    i2cw_byte(devid, FJW_CONTROL, FJW_RELEASE);
    i2cw_byte(devid, FJW_PEM, 0);
    return -1;
}

// Callers have already limited address and len to 0xFF, so the casts to the one-byte registers
// drop nothing.
void fjw_program(uint32_t devid, uint8_t select, uint32_t address, uint32_t len)
{
    i2cw_byte(devid, FJW_SELECT, select);
    i2cw_byte(devid, FJW_ADDRESS, static_cast<uint8_t>(address));
    i2cw_byte(devid, FJW_COUNT, static_cast<uint8_t>(len));
}

int fjw_ms_r(int argc, char **argv)
{
    // argc counts the command name: 3 means devid and address alone. len then stays 1, which fits
    // even at address 0xFF, so the window check below runs only for a typed length: F0 with 10
    // ends at 0x100 and passes, F0 with 11 is refused.
    if (argc < 3 || argc > 4)
        return fjw_usage(argv[0], "len(optional)");
    uint32_t devid = 0, address = 0, len = 1;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0 ||
        rigsh_number(argv[2], 16, 0, FJW_ADDRESS_MAX, &address) != 0)
        return fjw_usage(argv[0], "len(optional)");
    // The bytes must end inside the window.
    if (argc > 3 && (rigsh_number(argv[3], 16, 1, FJW_COUNT_MAX, &len) != 0 || address + len > FJW_WINDOW))
        return fjw_usage(argv[0], "len(1-ff)");
    fjw_scope stop;
    spi_cmd cmd = {.chip = PEM_DEV, .flags = 0, .address = address, .len = len, .data = nullptr};
    // The trailing parentheses zero the buffer, so the dump at the end cannot print uninitialised
    // memory.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[len]());
    cmd.data = buffer.get();
    SB_ASSERT_SRC("fjw.cpp", cmd.data);

    // The read sets up the master before asking for the bus, and opens the window only after
    // FJW_GO, since the bytes arrive through it. The write below runs the other way round.
    fjw_program(devid, FJW_DEV_READ, address, len);
    if (ms_wait_not_busy(devid, FJW_BUSY) < 0)
        return fjw_give_up(devid);
    fjw_trace("## i2c BUS request");
    i2cw_byte(devid, FJW_CONTROL, FJW_REQUEST);
    if (pem_grant_wait("fjw-ms-r bus grant", devid, FJW_CONTROL, FJW_GRANT) < 0)
        return fjw_give_up(devid);
    printf("## got BUS grant!\n");
    i2cw_byte(devid, FJW_CONTROL, FJW_REQUEST);
    i2cw_byte(devid, FJW_CONTROL, FJW_GO);
    fjw_trace("## enable pem");
    i2cw_byte(devid, FJW_PEM, 1);
    read_result(devid, &cmd);
    fjw_trace("## disable pem");
    i2cw_byte(devid, FJW_PEM, 0);
    fjw_trace("## release i2c BUS request");
    i2cw_byte(devid, FJW_CONTROL, FJW_RELEASE);
    hexdump(nullptr, "read LSB", address, cmd.data, static_cast<int>(len));
    return 0;
}

int fjw_ms_w(int argc, char **argv)
{
    if (argc < 4)
        return fjw_usage(argv[0], "data ...");
    uint32_t devid = 0, address = 0;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0 ||
        rigsh_number(argv[2], 16, 0, FJW_ADDRESS_MAX, &address) != 0)
        return fjw_usage(argv[0], "data ...");
    // argc is at least 4 here, so n is at least 1 and the subtraction cannot wrap.
    uint32_t n = static_cast<uint32_t>(argc - 3);
    // The bytes must end inside the window, their count fit the master's.
    if (n > FJW_COUNT_MAX || address + n > FJW_WINDOW) {
        printf("%u bytes from 0x%x do not fit the 0x%x-byte window\n", n, address, FJW_WINDOW);
        return fjw_usage(argv[0], "data ...");
    }
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[n]);
    if (!data) {
        printf("ran out of memory.\n");
        return 0;
    }
    // All data words are parsed before the first register write, so a mistyped byte leaves the
    // module untouched.
    for (uint32_t i = 0; i < n; i++) {
        uint32_t byte = 0;
        if (rigsh_number(argv[3 + i], 16, 0, 0xFF, &byte) != 0)
            return fjw_usage(argv[0], "data ...");
        data[i] = static_cast<uint8_t>(byte);
    }
    fjw_scope stop;

    fjw_trace("## i2c BUS request");
    i2cw_byte(devid, FJW_CONTROL, FJW_REQUEST);
    if (pem_grant_wait("fjw-ms-w bus grant", devid, FJW_CONTROL, FJW_GRANT) < 0)
        return fjw_give_up(devid);
    fjw_trace("## got i2c BUS grant!");
    fjw_trace("## enable pem");
    i2cw_byte(devid, FJW_PEM, 1);
    // cmd only borrows the buffer; data keeps ownership and frees it on return.
    spi_cmd cmd = {.chip = PEM_DEV, .flags = SPI_F_WRITE, .address = address, .len = n, .data = data.get()};
    write_data(devid, &cmd);
    fjw_trace("## disable pem");
    i2cw_byte(devid, FJW_PEM, 0);
    // The window is filled and closed before the master is programmed, so the data is in place
    // when FJW_GO starts the transfer.
    fjw_program(devid, FJW_DEV_WRITE, address, n);
    if (ms_wait_not_busy(devid, FJW_BUSY) < 0)
        return fjw_give_up(devid);
    i2cw_byte(devid, FJW_CONTROL, FJW_GO);
    // The write is left to run: the master finishes it after the release.
    fjw_trace("## release i2c BUS request");
    i2cw_byte(devid, FJW_CONTROL, FJW_RELEASE);
    hexdump(nullptr, "MS-write", 0, data.get(), static_cast<int>(n));
    return 0;
}

const rigsh_cmd fjw_cmds[] = {
    {"fjw-ms-r", fjw_ms_r},
    {"fjw-ms-w", fjw_ms_w},
};

}  // namespace

void rigsh_add_fjw_cmds(void)
{
    // The row count comes from the array's size, so a new command needs only a new row.
    rigsh_register(fjw_cmds, sizeof fjw_cmds / sizeof fjw_cmds[0]);
}
