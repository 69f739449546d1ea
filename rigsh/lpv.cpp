// The lpv group: the module FPGA's temperature sensor through its
// temperature master, and the traffic counters of its counter pages.
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "rigsh/i2c.h"
#include "rigsh/pem.h"
#include "rigsh/rigsh.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Both commands open the module's window by writing 1 to LPV_PEM, choose a page through LPV_PAGE,
// and write 0 to LPV_PEM when done. The temperature command fills a command block, requests the
// bus, waits for the grant, starts the access and reads the result. The counter command has no
// such handshake: it reads whole pages, turns them into words and prints a row for each channel
// and user. Both clear debug_print and leave it so.
constexpr int LPV_PEM = 0x00, LPV_PAGE = 0x05;
constexpr uint8_t LPV_TEMP_PAGE = 2;
constexpr int LPV_TEMP_DEV = 0xCB, LPV_TEMP_ADDR = 0xCC, LPV_TEMP_SELECT = 0xCD, LPV_TEMP_SIZE_HI = 0xCE,
              LPV_TEMP_SIZE_LO = 0xCF, LPV_TEMP_CONTROL = 0xD0;
constexpr uint8_t LPV_SENSOR = 0x99;
constexpr uint8_t LPV_TEMP_BYTES = 2;
constexpr uint8_t LPV_REQUEST = 0x40, LPV_GO = 0x41, LPV_RELEASE = 0;
constexpr uint8_t LPV_GRANT = 0x80;
constexpr uint8_t LPV_SELECT_BOARD = 0, LPV_SELECT_FPGA = 1;

constexpr uint8_t LPV_TRANSCEIVER_PAGE = 0xD4, LPV_USER_PAGE = 0xD0;
constexpr int LPV_TRANSCEIVERS = 2, LPV_CHANNELS = 4, LPV_USERS = 4;
constexpr uint32_t LPV_PAGE_SIZE = 256;
constexpr int LPV_WORDS = LPV_PAGE_SIZE / 4;
// Four channels of eight words fill each half of the 64-word page: channel 2 receives at word 16
// and transmits at word 48.
constexpr int LPV_TX = 32;         // the transmit words follow the receive words
constexpr int LPV_CHANNEL_WORDS = 8;

// Ties the stop calls to a scope, so that the early return after a missed grant ends what was
// begun too.
struct lpv_scope {
    lpv_scope() { rigsh_stop_begin(); }
    ~lpv_scope() { rigsh_stop_end(); }
};

// The counter pages lie in the upper half of the window.
int lpv_pem_rd(int offset, uint8_t *buf, uint32_t n)
{
    return pem_rd(offset, buf, n, 1);
}

int lpv_temp(int argc, char **argv)
{
    uint8_t select = 0;
    const char *name = nullptr;
    if (argc == 3) {
        // Only the first letter counts. Any other leaves name null, which is what leads to the
        // usage line.
        switch (argv[2][0]) {
        case 'f':
        case 'F':
            select = LPV_SELECT_FPGA, name = "Fpga";
            break;
        case 'b':
        case 'B':
            select = LPV_SELECT_BOARD, name = "Board";
            break;
        default:
            break;
        }
    }
    if (!name) {
        printf("usage: %s devid temp(fpga or board)\n", argv[0]);
        return -1;
    }
    uint32_t devid = 0;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0) {
        printf("usage: %s devid temp(fpga or board)\n", argv[0]);
        return -1;
    }
    // The traces would bury the reading; they stay off afterwards.
    debug_print = 0;
    spi_cmd cmd = {.chip = PEM_DEV, .flags = 0, .address = 0, .len = LPV_TEMP_BYTES, .data = nullptr};
    // A failed allocation gives null for the assertion to test instead of throwing. The bytes
    // start as zeros, and both return paths free them.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[LPV_TEMP_BYTES]());
    cmd.data = buffer.get();
    SB_ASSERT_SRC("lpv.cpp", cmd.data);
    lpv_scope stop;

    // The window and the page come first, then the block's fields, and the request last, once the
    // device, address, selection and length are all in place.
    i2cw_byte(devid, LPV_PEM, 1);
    i2cw_byte(devid, LPV_PAGE, LPV_TEMP_PAGE);
    i2cw_byte(devid, LPV_TEMP_DEV, LPV_SENSOR);
    i2cw_byte(devid, LPV_TEMP_ADDR, 0);
    i2cw_byte(devid, LPV_TEMP_SELECT, select);
    i2cw_byte(devid, LPV_TEMP_SIZE_HI, 0);
    i2cw_byte(devid, LPV_TEMP_SIZE_LO, LPV_TEMP_BYTES);
    i2cw_byte(devid, LPV_TEMP_CONTROL, LPV_REQUEST);
    // Without a grant no access is started, but the request is still withdrawn and the window
    // closed, in the same order as after a reading.
    if (pem_grant_wait("lpv-temp bus grant", devid, LPV_TEMP_CONTROL, LPV_GRANT) < 0) {
        i2cw_byte(devid, LPV_TEMP_CONTROL, LPV_RELEASE);
        i2cw_byte(devid, LPV_PEM, 0);
        return -1;
    }
    // 0x41 is the request bit 0x40 with bit 0 added, so the request stays up while the access
    // runs.
    i2cw_byte(devid, LPV_TEMP_CONTROL, LPV_GO);
    read_result(devid, &cmd);
    // The selection doubles as the index into the two bytes read: board is byte 0, FPGA byte 1.
    printf("\n%s Temp(C): %d\n", name, cmd.data[select]);
    i2cw_byte(devid, LPV_TEMP_CONTROL, LPV_RELEASE);
    i2cw_byte(devid, LPV_PEM, 0);
    return 0;
}

// One 15-character column, grouped by thousands.
void lpv_number(uint32_t v)
{
    // Each branch prints 15 characters, two of them trailing spaces, so the columns line up. The
    // lower groups are zero-padded: 1005 comes out as 1,005 and 1234567 as 1,234,567.
    if (v > 999999999u)
        printf("%1d,%03d,%03d,%03d  ", static_cast<int>(v / 1000000000u), static_cast<int>(v % 1000000000u / 1000000u),
               static_cast<int>(v % 1000000u / 1000u), static_cast<int>(v % 1000u));
    else if (v > 999999u)
        printf("%5d,%03d,%03d  ", static_cast<int>(v / 1000000u), static_cast<int>(v % 1000000u / 1000u),
               static_cast<int>(v % 1000u));
    else if (v > 999u)
        printf("%9d,%03d  ", static_cast<int>(v / 1000u), static_cast<int>(v % 1000u));
    else
        printf("%13d  ", static_cast<int>(v));
}

// Packets, errors (packets less good ones), symbol and disparity errors of
// the block of four words at tx and at rx.
void lpv_row(const uint32_t *w, int tx, int rx)
{
    // Transmit goes first to match the heading.
    for (int at : {tx, rx}) {
        lpv_number(w[at]);
        // Unsigned subtraction stays right when the packet count alone has wrapped: 5 less
        // 4294967290 gives 11.
        lpv_number(w[at] - w[at + 1]);
        lpv_number(w[at + 2]);
        lpv_number(w[at + 3]);
    }
    // puts adds its own newline, so a blank line follows each row.
    puts("\n");
}

// The words of a counter page; a page that cannot be read counts zeros.
void lpv_read_page(uint32_t devid, uint8_t page, uint32_t *w)
{
    uint8_t bytes[LPV_PAGE_SIZE];
    // The page must be chosen before the read, and the caller must already have opened the window.
    i2cw_byte(devid, LPV_PAGE, page);
    memset(bytes, 0, sizeof bytes);
    // A short read has filled part of the buffer: none of it is trusted.
    if (lpv_pem_rd(0, bytes, sizeof bytes))
        memset(bytes, 0, sizeof bytes);
    // The counters are big-endian: bytes 00 00 01 02 make 258.
    for (int i = 0; i < LPV_WORDS; i++)
        w[i] = get_be32(bytes + 4 * i);
}

int lpv_counters(int argc, char **argv)
{
    if (argc != 2) {
        printf("usage: %s devid\n", argv[0]);
        return -1;
    }
    uint32_t devid = 0;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0) {
        printf("usage: %s devid\n", argv[0]);
        return -1;
    }
    debug_print = 0;
    i2cw_byte(devid, LPV_PEM, 1);
    printf("\nPort   TX Pkts        TX Errs        TX Symbol      TX Disp        "
           "RX Pkts        RX Errs        RX Symbol      RX Disp\n");
    printf("====== =============  =============  =============  =============  =============  =============  "
           "=============  =============\n");
    uint32_t w[LPV_WORDS];
    for (int t = 0; t < LPV_TRANSCEIVERS; t++) {
        // The transceivers use pages 0xD4 and 0xD5, one read serving all four channels of each.
        lpv_read_page(devid, static_cast<uint8_t>(LPV_TRANSCEIVER_PAGE + t), w);
        for (int c = 0; c < LPV_CHANNELS; c++) {
            // The label is seven characters wide, like the first column of the heading, and so is
            // the user label below.
            printf("Tr%dCh%d ", t, c);
            lpv_row(w, LPV_TX + LPV_CHANNEL_WORDS * c, LPV_CHANNEL_WORDS * c);
        }
    }
    for (int u = 0; u < LPV_USERS; u++) {
        lpv_read_page(devid, static_cast<uint8_t>(LPV_USER_PAGE + u), w);
        printf("User %d ", u);
        // A user page is read for one block in each half: words 32 to 35 for transmit and 0 to 3
        // for receive.
        lpv_row(w, LPV_TX, 0);
    }
    i2cw_byte(devid, LPV_PEM, 0);
    return 0;
}

const rigsh_cmd lpv_cmds[] = {
    {"lpv-temp", lpv_temp},
    {"lpv-counters", lpv_counters},
};

}  // namespace

void rigsh_add_lpv_cmds(void)
{
    // The count comes from the table's size, so a new command needs only its entry there.
    rigsh_register(lpv_cmds, sizeof lpv_cmds / sizeof lpv_cmds[0]);
}
