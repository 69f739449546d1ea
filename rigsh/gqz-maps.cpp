// The gqz group, MAPS protection: the FPGA of the QZ switch module runs the
// link protection between modules (a master and its slaves exchanging
// heartbeats); these commands set its control byte and timers, decode its
// state, counters and addresses, clear its counters and those of the two
// switch ports that carry it, and follow several modules side by side for
// a protection test.
//
// The MAPS registers move in whole runs straight through i2c_access, not a
// byte at a time, so that a dump shows one moment of the module.  Every
// buffer starts zeroed: bytes a short read did not deliver show as 0 next
// to the "failed" line.
#include "rigsh/gqz.h"

#include "libhearth/hearth.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

uint32_t test_devid[GQZ_TEST_DEVIDS];
int test_devid_size;

namespace {

// Module registers.
constexpr int MAPS_LINK_CHANGES = 0x30;  // 0x30-0x31
constexpr int MAPS_COUNTERS_LOW = 0x32;  // counters 0-7
constexpr int MAPS_INFO = 0x4B;          // 0x4B-0x66: what maps-info decodes
constexpr int MAPS_INFO_BYTES = 28;
constexpr int MAPS_CTRL = 0x4D;
constexpr int MAPS_VID_LOW = 0x4E, MAPS_VID_HIGH = 0x4F;
constexpr int MAPS_TIMERS = 0x50;        // tx, rx
constexpr int MAPS_CARD_MAC = 0x52;      // least significant first
constexpr int MAPS_PEER_MAC = 0x58;      // the MAPS MAC, likewise
constexpr int MAPS_COUNTERS_HIGH = 0x5E; // counters 8-15; 0x01 written here clears all
constexpr int MAPS_STATE = 0x66;
constexpr int MAPS_HALF = 8;             // counters in each run
constexpr int MAPS_COUNTERS = 2 * MAPS_HALF;

constexpr uint8_t MAPS_CTRL_MASTER = 0xC1, MAPS_CTRL_SLAVE = 0xC0;
constexpr uint8_t MAPS_CTRL_HB_START = 0x80, MAPS_CTRL_OVERRIDE = 0x40, MAPS_CTRL_ENABLED = 0x20;
constexpr uint8_t MAPS_LINK_SFP1 = 0x80, MAPS_LINK_SFP0 = 0x40;
constexpr uint8_t MAPS_CLEAR = 0x01;
constexpr int MAPS_STATE_SHIFT = 3;
constexpr uint8_t MAPS_STATE_MASK = 0x0F;
constexpr int MAPS_PRIORITY_SHIFT = 5;
constexpr uint8_t MAPS_VID_HIGH_MASK = 0x0F;
constexpr int MAC_BYTES = 6;
constexpr uint32_t MAPS_WRITE_MAX = 2;
constexpr uint32_t MAPS_DEVID_MIN = 0x20, MAPS_DEVID_MAX = 0x2F;

// Offsets of maps-info's bytes within its read.
constexpr int at_info(int reg)
{
    return reg - MAPS_INFO;
}

// Request flags of the direct transfers.
constexpr uint32_t MAPS_READ_FLAGS = I2C_F_100;
constexpr uint32_t MAPS_WRITE_FLAGS = I2C_F_WRITE;

// Register 0x66 bits 6-3; the values past the table have no name.
constexpr const char *MAPS_STATE_NAMES[] = {
    "idle(good)",
    "master_idle(good)",
    "master_fail(bad)",
    "slave_idle(good)",
    "slave_link1_fail(bad)",
    "slave_link1_prefw(waiting)",
    "slave_link2_fail(bad)",
    "slave_link2_prefw(waiting)",
    "master_fail_link1(bad)",
    "master_rcv_slv_fail(bad)",
    "master_fail_HB(bad)",
};
constexpr int MAPS_STATE_NAMED = sizeof MAPS_STATE_NAMES / sizeof MAPS_STATE_NAMES[0];

constexpr const char *MAPS_COUNTER_NAMES[MAPS_COUNTERS] = {
    "count of HB's",
    "slave send link down msg",
    "slave send link up msg",
    "slave send link down msg DUE TO ABNORAM",
    "slave send link up msg DUE TO ABNORAM",
    "slave move from fail state to idle due to Flush",
    "slave receive flush ring up",
    "slave preforward recover",
    "master move from idle to fail",
    "master issue fail msg (flush)",
    "master move from fail to idle",
    "master fail due to slave report fail",
    "master fail due to link1 fail in master",
    "master fail due to no recive of HB's",
    "slave move from prefw due to HB - Abnormal",
    "slave move from prefw due to Flush - Normal",
};

constexpr const char *MAPS_DEVID_HEX = "devid value is in hex";
constexpr const char *MAPS_ALL_HEX = "all values are in hex";

// ---- transfers -------------------------------------------------------------------------------

// One transfer with the module: the bytes moved, 0 when none did.
int maps_xfer(uint32_t devid, int offset, uint8_t *data, uint32_t len, uint32_t flags)
{
    i2c_cmd cmd = {.flags = flags, .dev = devid, .offset = offset, .len = len, .target = TARGET_BACKPLANE,
                   .data = data};
    int moved = i2c_access(&cmd);
    return moved < 0 ? 0 : moved;
}

// Reads len bytes into data, zeroed first.
int maps_read(uint32_t devid, int offset, uint8_t *data, uint32_t len)
{
    memset(data, 0, len);
    return maps_xfer(devid, offset, data, len, MAPS_READ_FLAGS);
}

void maps_result(uint32_t devid, int offset, uint32_t len, int moved)
{
    printf("%x offset %d count %d: %s (%d):\n", devid, offset, static_cast<int>(len),
           moved == static_cast<int>(len) ? "ok" : "failed", moved);
}

// Writes, then prints the result line.
void maps_write(uint32_t devid, int offset, const uint8_t *data, uint32_t len)
{
    uint8_t bytes[MAPS_WRITE_MAX];
    if (len > sizeof bytes)
        return;
    memcpy(bytes, data, len);
    maps_result(devid, offset, len, maps_xfer(devid, offset, bytes, len, MAPS_WRITE_FLAGS));
}

// ---- words -----------------------------------------------------------------------------------

int maps_usage(const char *usage, const char *hint)
{
    printf("%s\n%s\n", usage, hint);
    return -1;
}

// The devid of a command that takes it alone: false after the usage or the
// range text.
bool maps_devid_only(int argc, char **argv, const char *usage, const char *hint, uint32_t *devid)
{
    if (argc != 2 || !gqz_hex(argv[1], UINT32_MAX, devid)) {
        maps_usage(usage, hint);
        return false;
    }
    return gqz_devid_ok(*devid);
}

// A gqz command run with made-up words: the name, the devid as two hex
// digits, then the rest.
void maps_gqz(int (*handler)(int, char **), const char *name, uint32_t devid, std::initializer_list<const char *> rest)
{
    constexpr size_t most = 9;  // gqzmw's
    char word[most][8];
    char *argv[most + 1] = {};
    size_t argc = 0;
    if (rest.size() + 2 > most)
        return;
    auto add = [&](const char *format, auto value) {
        snprintf(word[argc], sizeof word[argc], format, value);
        argv[argc] = word[argc];
        argc++;
    };
    add("%s", name);
    add("%02x", devid);
    for (const char *w : rest)
        add("%s", w);
    handler(static_cast<int>(argc), argv);
}

// The counters of the two switch ports that carry the protection traffic.
void maps_clear_ports(uint32_t devid)
{
    maps_gqz(gqz_mw, "gqzmw", devid, {"1", "6", "52", "0", "0", "0", "1"});
    maps_gqz(gqz_mw, "gqzmw", devid, {"1", "7", "52", "0", "0", "0", "1"});
}

void maps_clear_counters(uint32_t devid)
{
    maps_write(devid, MAPS_COUNTERS_HIGH, &MAPS_CLEAR, 1);
}

// Every MAPS command switches the I2C trace off, for good.
void maps_quiet(void)
{
    debug_print = 0;
}

void maps_mac(const char *title, const uint8_t *mac)
{
    printf("%s%02x-%02x-%02x-%02x-%02x-%02x\n", title, mac[5], mac[4], mac[3], mac[2], mac[1], mac[0]);
}

void maps_state(uint8_t byte)
{
    int state = (byte >> MAPS_STATE_SHIFT) & MAPS_STATE_MASK;
    if (state < MAPS_STATE_NAMED)
        printf("State           %s\n", MAPS_STATE_NAMES[state]);
    else
        printf("State           unknown(%d)\n", state);
}

}  // namespace

// ---- MAPS commands ---------------------------------------------------------------------------

int maps_info(int argc, char **argv)
{
    maps_quiet();
    uint32_t devid = 0;
    if (!maps_devid_only(argc, argv, "usage: maps-info devid", MAPS_DEVID_HEX, &devid))
        return -1;
    uint8_t b[MAPS_INFO_BYTES];
    int moved = maps_read(devid, MAPS_INFO, b, sizeof b);
    maps_result(devid, MAPS_INFO, sizeof b, moved);
    hexdump(nullptr, "read", MAPS_INFO, b, sizeof b);

    uint8_t link = b[at_info(MAPS_INFO)], ctrl = b[at_info(MAPS_CTRL)];
    printf("\nLink status     SFP1: %d SFP0: %d\n", (link & MAPS_LINK_SFP1) != 0, (link & MAPS_LINK_SFP0) != 0);
    printf("Ctrl            MAPS status=%s ovr:%d HB-start=%d\n", ctrl & MAPS_CTRL_ENABLED ? "enabled" : "disabled",
           (ctrl & MAPS_CTRL_OVERRIDE) != 0, (ctrl & MAPS_CTRL_HB_START) != 0);
    uint8_t vid_low = b[at_info(MAPS_VID_LOW)], vid_high = b[at_info(MAPS_VID_HIGH)];
    printf("VlanId          %02x %02x (priority=%d, vid=%d)\n", vid_high, vid_low, vid_high >> MAPS_PRIORITY_SHIFT,
           (vid_high & MAPS_VID_HIGH_MASK) << 8 | vid_low);
    uint8_t tx = b[at_info(MAPS_TIMERS)], rx = b[at_info(MAPS_TIMERS + 1)];
    printf("HeartBeat Timer Tx: %02x(%d) Rx: %02x(%d)\n", tx, tx, rx, rx);
    maps_mac("Card MAC        ", &b[at_info(MAPS_CARD_MAC)]);
    maps_mac("MAPS MAC        ", &b[at_info(MAPS_PEER_MAC)]);
    maps_state(b[at_info(MAPS_STATE)]);
    return 0;
}

int maps_ctrl(int argc, char **argv)
{
    maps_quiet();
    constexpr const char *usage = "usage: maps-ctrl devid master|slave|disable";
    uint32_t devid = 0;
    if (argc != 3 || !gqz_hex(argv[1], UINT32_MAX, &devid))
        return maps_usage(usage, MAPS_DEVID_HEX);
    if (!gqz_devid_ok(devid))
        return -1;
    uint8_t ctrl = 0;
    if (strcmp(argv[2], "master") == 0) {
        ctrl = MAPS_CTRL_MASTER;
    } else if (strcmp(argv[2], "slave") == 0) {
        ctrl = MAPS_CTRL_SLAVE;
    } else if (strcmp(argv[2], "disable") == 0) {
        int moved = maps_read(devid, MAPS_CTRL, &ctrl, 1);
        if (moved != 1) {
            maps_result(devid, MAPS_CTRL, 1, moved);
            return -1;
        }
        ctrl = static_cast<uint8_t>(ctrl & ~MAPS_CTRL_HB_START);
    } else {
        printf("%s\n", usage);
        return -1;
    }
    maps_write(devid, MAPS_CTRL, &ctrl, 1);
    return 0;
}

int maps_hb(int argc, char **argv)
{
    maps_quiet();
    uint32_t devid = 0, tx = 0, rx = 0;
    if (argc != 4 || !gqz_hex(argv[1], UINT32_MAX, &devid) || !gqz_hex(argv[2], UINT8_MAX, &tx) ||
        !gqz_hex(argv[3], UINT8_MAX, &rx)) {
        printf("usage: maps-hb devid tx-hb rx-hb\n%s\n", MAPS_ALL_HEX);
        printf("rx-hb must be greater than tx-hb; units: 0.1 sec\nmax tx/rx: 1f\n");
        return -1;
    }
    if (!gqz_devid_ok(devid))
        return -1;
    if (rx <= tx) {
        printf("rx-hb must be greater than tx-hb; units: 0.1 sec\n");
        return -1;
    }
    const uint8_t timers[] = {static_cast<uint8_t>(tx), static_cast<uint8_t>(rx)};
    maps_write(devid, MAPS_TIMERS, timers, sizeof timers);
    return 0;
}

int maps_cnt(int argc, char **argv)
{
    maps_quiet();
    uint32_t devid = 0;
    if (!maps_devid_only(argc, argv, "usage: maps-cnt devid", MAPS_DEVID_HEX, &devid))
        return -1;
    uint8_t c[MAPS_COUNTERS];
    maps_read(devid, MAPS_COUNTERS_LOW, c, MAPS_HALF);
    maps_read(devid, MAPS_COUNTERS_HIGH, c + MAPS_HALF, MAPS_HALF);
    hexdump(nullptr, "read", MAPS_COUNTERS_HIGH, c, sizeof c);
    for (int k = 0; k < MAPS_COUNTERS; k++)
        printf("  %02x      %s\n", c[k], MAPS_COUNTER_NAMES[k]);
    return 0;
}

int maps_port_cnt(int argc, char **argv)
{
    maps_quiet();
    uint32_t devid = 0;
    if (!maps_devid_only(argc, argv, "usage: maps-port-cnt devid", MAPS_DEVID_HEX, &devid))
        return -1;
    maps_gqz(gqz_mr, "gqzmr", devid, {"1", "6", "50"});
    maps_gqz(gqz_mr, "gqzmr", devid, {"1", "6", "51"});
    maps_gqz(gqz_mr, "gqzmr", devid, {"1", "7", "50"});
    maps_gqz(gqz_mr, "gqzmr", devid, {"1", "7", "51"});
    return 0;
}

int maps_fwd(int argc, char **argv)
{
    maps_quiet();
    uint32_t devid = 0;
    if (!maps_devid_only(argc, argv, "usage: maps-fwd devid", MAPS_DEVID_HEX, &devid))
        return -1;
    for (const char *reg : {"80", "81", "82", "83", "84", "85", "86", "87"})
        maps_gqz(gqz_mr, "gqzmr", devid, {"2", "0", reg});
    return 0;
}

int maps_pkt(int argc, char **argv)
{
    maps_quiet();
    uint32_t devid = 0;
    if (!maps_devid_only(argc, argv, "usage: maps-pkt devid", MAPS_DEVID_HEX, &devid))
        return -1;
    maps_gqz(gqz_mr, "gqzmr", devid, {"1", "7", "50"});
    maps_gqz(gqz_mr, "gqzmr", devid, {"1", "7", "51"});
    return 0;
}

int maps_clr(int argc, char **argv)
{
    maps_quiet();
    uint32_t devid = 0;
    if (!maps_devid_only(argc, argv, "usage: maps-clr devid", MAPS_ALL_HEX, &devid))
        return -1;
    maps_clear_counters(devid);
    maps_clear_ports(devid);
    return 0;
}

// ---- the test list ---------------------------------------------------------------------------

int gqz_test_devids(int argc, char **argv)
{
    int n = argc - 1;
    if (n > GQZ_TEST_DEVIDS)
        printf("Can't have more than 15 devids.\n");
    uint32_t ids[GQZ_TEST_DEVIDS];
    bool words_ok = n >= 1 && n <= GQZ_TEST_DEVIDS;
    for (int i = 0; words_ok && i < n; i++)
        words_ok = gqz_hex(argv[1 + i], UINT32_MAX, &ids[i]);
    if (!words_ok) {
        printf("usage: gqz-test-devids master-devid slave-devid slave-devid ....\nALL VALUES ARE IN HEX\n");
        return -1;
    }
    // All checked before the list changes: a refused line keeps the old list.
    for (int i = 0; i < n; i++)
        if (ids[i] < MAPS_DEVID_MIN || ids[i] > MAPS_DEVID_MAX) {
            printf("devids must be between 0x20 and 0x2f, inclusive\n");
            return -1;
        }
    memcpy(test_devid, ids, sizeof ids[0] * static_cast<size_t>(n));
    test_devid_size = n;
    return 0;
}

int gqz_test_clr(int, char **)
{
    if (test_devid_size == 0) {
        printf("Issue 'gqz-test-devids' to indicate which slots to clear.\n");
        return -1;
    }
    for (int i = 0; i < test_devid_size; i++)
        maps_clear_counters(test_devid[i]);
    for (int i = 0; i < test_devid_size; i++)
        maps_clear_ports(test_devid[i]);
    return 0;
}

namespace {

void test_row(const uint8_t *bytes, int n)
{
    for (int i = 0; i < n; i++)
        printf("%02x ", bytes[i]);
    printf("\n");
}

void test_ids(void)
{
    for (int i = 0; i < test_devid_size; i++)
        printf("%02x ", test_devid[i]);
    printf("\n");
}

// One byte of every listed module in a row under their ids.
void test_column(int reg, const char *title)
{
    uint8_t b[GQZ_TEST_DEVIDS];
    for (int i = 0; i < test_devid_size; i++)
        maps_read(test_devid[i], reg, &b[i], 1);
    test_ids();
    for (int i = 0; i < test_devid_size; i++)
        printf("%02x ", b[i]);
    printf("%s\n", title);
}

}  // namespace

int gqz_test_read(int, char **)
{
    if (test_devid_size == 0) {
        printf("Issue 'gqz-test-devids' to indicate which slots to read.\n");
        return -1;
    }
    uint8_t high[GQZ_TEST_DEVIDS][MAPS_HALF], low[GQZ_TEST_DEVIDS][MAPS_HALF];
    for (int i = 0; i < test_devid_size; i++) {
        maps_read(test_devid[i], MAPS_COUNTERS_HIGH, high[i], MAPS_HALF);
        maps_read(test_devid[i], MAPS_COUNTERS_LOW, low[i], MAPS_HALF);
    }
    for (int i = 0; i < test_devid_size; i++) {
        printf("\n %02x (0x5e=94  0x32=50 Master/Slave 8 bit counters)\n", test_devid[i]);
        printf("[0x5e]: ");
        test_row(high[i], MAPS_HALF);
        printf("[0x32]: ");
        test_row(low[i], MAPS_HALF);
    }

    printf("\n");
    test_column(MAPS_STATE, "   :[0x66] reg 102 bits 6:3 MAPS state machine\n");
    test_column(MAPS_INFO, "   :[0x4b] reg 75 bits 5:7 link status");

    uint8_t changes[GQZ_TEST_DEVIDS][2];
    for (int i = 0; i < test_devid_size; i++)
        maps_read(test_devid[i], MAPS_LINK_CHANGES, changes[i], 2);
    for (int i = 0; i < test_devid_size; i++)
        printf("\n %02x \n[0x30]: %02x %02x  reg 48,49 8-bit link status changed counter.\n", test_devid[i],
               changes[i][0], changes[i][1]);
    printf("\n");
    return 0;
}
