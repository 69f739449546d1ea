// The T1/E1 converter commands: the slot they work on, and dumps of the
// 256-byte banks the module's FPGA shows at 0x59 for its own card and the
// two customer-premises cards behind its trunks (identification EEPROM, SPI
// area, SFP memory, register file), with the register file decoded.
#include "rigsh/t1e1qz.h"

#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int QZ_SLOT_MIN = 1, QZ_SLOT_MAX = 16;
constexpr uint32_t QZ_SLOT_DEV_BASE = 0x1F;  // slot 1 is 0x20
constexpr uint32_t QZ_BANK_DEV = 0x59;
constexpr int QZ_CARD_CO = 1, QZ_CARD_MAX = 3;
constexpr int QZ_SFP_PORT_MIN = 2, QZ_SFP_PORT_MAX = 3;
constexpr uint8_t QZ_NO_CODE = 0xFF;           // the CO's registers need no selection

enum qz_bank { QZ_EPR, QZ_SPI, QZ_SFP2, QZ_SFP3, QZ_BANK_REGS };

// Select codes by bank (in qz_bank order) and card (CO, CPE-A, CPE-B):
// card in bits 7-6, bank in bits 5-3.
constexpr uint8_t QZ_SELECT[][QZ_CARD_MAX] = {
    {0x18, 0x58, 0xd8},
    {0x10, 0x50, 0xd0},
    {0x00, 0x40, 0xc0},
    {0x08, 0x48, 0xc8},
    {QZ_NO_CODE, 0x60, 0xe0},
};

// The current slot's device id and its text, for the life of the shell.
uint32_t qz_slot_dev;
char qz_slot_text[4];

// A whole word as a decimal number; anything else reads as -1, which no
// range takes.
int qz_number(const char *text)
{
    int64_t v = 0;
    if (str_to_number(text, 10, INT_MIN, INT_MAX, &v) != 0)
        return -1;
    return static_cast<int>(v);
}

int qz_slot(int argc, char **argv)
{
    if (argc != 2) {
        printf("qz-slot [1-16](T1E1-QZ slot number))\n");
        printf("argc != 2 (%d)\n", argc);
        return 0;
    }
    int slot = qz_number(argv[1]);
    if (slot < QZ_SLOT_MIN || slot > QZ_SLOT_MAX) {
        // The word as typed: a word that is no number reads as -1.
        printf("qz-slot [1-16] - slot out of range (%s))\n", argv[1]);
        return 0;
    }
    qz_slot_dev = static_cast<uint32_t>(slot) + QZ_SLOT_DEV_BASE;
    snprintf(qz_slot_text, sizeof qz_slot_text, "%02x", qz_slot_dev);
    printf("setting QZ slot=%02x\n", qz_slot_dev);
    return 0;
}

// 0 when the words fit the command, else 1 after saying why.  port is null
// for the commands without one, else its range is lo-hi.
int qz_args_check(int argc, char **argv, int *card, int *port, int lo, int hi, const char *bank)
{
    int expected = port ? 3 : 2;
    if (argc != expected) {
        printf("qz-%s\n", bank);
        printf("argc != %d (%d)\n", expected, argc);
        return 1;
    }
    *card = qz_number(argv[1]);
    if (*card < QZ_CARD_CO || *card > QZ_CARD_MAX) {
        printf("qz-%s - card out of range (%d)\n", bank, *card);
        printf("[CARD] 1=CO, 2=CPE-A, 3=CPE-B\n");
        return 1;
    }
    if (!port)
        return 0;
    *port = qz_number(argv[2]);
    if (*port < lo || *port > hi) {
        printf("qz-%s - port out of range (%d)\n", bank, *port);
        return 1;
    }
    return 0;
}

// Without a slot the selection would go to device 0, every device on the
// backplane.
bool qz_have_slot(void)
{
    if (qz_slot_dev)
        return true;
    printf("qz-slot first: no T1E1-QZ slot set\n");
    return false;
}

// The selection write through i2cw: {slot, 0, first, second}.
int qz_select(const char *first, const char *second)
{
    char word[] = "i2cw", offset[] = "0";
    char first_text[4], second_text[4];
    snprintf(first_text, sizeof first_text, "%s", first);
    snprintf(second_text, sizeof second_text, "%s", second);
    char *argv[] = {word, qz_slot_text, offset, first_text, second_text, nullptr};
    return i2c_wr_cmd(5, argv);
}

void qz_clear(void)
{
    qz_select("0", "0");
}

// Reads 256 bytes of dev into a cleared buffer and shows them; a short
// read shows the zeros that stand for what did not come.
void qz_dump(uint32_t dev, uint8_t buf[QZ_REGS])
{
    std::fill_n(buf, QZ_REGS, 0);
    i2c_cmd cmd = {.flags = I2C_F_100, .dev = dev, .offset = 0, .len = QZ_REGS, .target = TARGET_BACKPLANE,
                   .data = buf};
    int got = i2c_access(&cmd);
    printf("%x offset %d count %d: %s (%d):\n", dev, 0, QZ_REGS, got == QZ_REGS ? "ok" : "failed", got);
    hexdump(nullptr, "read", 0, buf, QZ_REGS);
}

// qz-epr, qz-spi and qz-sfp.
int qz_bank_cmd(int argc, char **argv, qz_bank bank, const char *word)
{
    bool sfp = bank == QZ_SFP2;
    if (argc < (sfp ? 3 : 2)) {
        printf(sfp ? "argc < 3, error\n" : "argc < 2, error\n");
        return 0;
    }
    int card = 0, port = 0;
    if (qz_args_check(argc, argv, &card, sfp ? &port : nullptr, QZ_SFP_PORT_MIN, QZ_SFP_PORT_MAX, word) != 0 ||
        !qz_have_slot())
        return 0;
    if (sfp && port == QZ_SFP_PORT_MAX)
        bank = QZ_SFP3;
    char code[4];
    snprintf(code, sizeof code, "%02x", QZ_SELECT[bank][card - 1]);
    if (qz_select("1", code) == -1) {
        printf("pem-select failed: %s %s %s %s\n", qz_slot_text, "0", "1", code);
        return 0;
    }
    printf("pem-select: %s %s %s %s\n", qz_slot_text, "0", "1", code);
    uint8_t buf[QZ_REGS];
    qz_dump(QZ_BANK_DEV, buf);
    qz_clear();
    return 0;
}

int qz_epr(int argc, char **argv)
{
    return qz_bank_cmd(argc, argv, QZ_EPR, "epr");
}

int qz_spi(int argc, char **argv)
{
    return qz_bank_cmd(argc, argv, QZ_SPI, "spi");
}

int qz_sfp(int argc, char **argv)
{
    return qz_bank_cmd(argc, argv, QZ_SFP2, "sfp");
}

int qz_regs(int argc, char **argv)
{
    if (argc < 2) {
        printf("argc < 2, error\n");
        printf("usage: qz-regs CARD# LOC#\n");
        printf("[CARD#] 1=CO, 2=CPE-A, 3=CPE-B\n");
        printf("[LOC#] 0=slot, 1=port1, 2=port2, 3=port3, 4=port4,5=dip-switches,6=remote\n");
        return 0;
    }
    bool decode = argc > 2;
    int card = 0, loc = 0;
    if (qz_args_check(argc, argv, &card, decode ? &loc : nullptr, 0, QZ_LOC_MAX, "regs") != 0 || !qz_have_slot())
        return 0;
    uint32_t dev = qz_slot_dev;
    if (card != QZ_CARD_CO) {
        char code[4];
        snprintf(code, sizeof code, "%02x", QZ_SELECT[QZ_BANK_REGS][card - 1]);
        printf("pem-select: %s %s %s %s\n", qz_slot_text, "0", "1", code);
        if (qz_select("1", code) == -1)
            return 0;
        dev = QZ_BANK_DEV;
    }
    uint8_t buf[QZ_REGS];
    qz_dump(dev, buf);
    qz_clear();
    if (decode) {
        printf("FPGA REGS decode:\n");
        t1e1qz_decode(buf, loc);
    }
    return 0;
}

const rigsh_cmd rigsh_t1e1qz_cmds[] = {
    {"qz-slot", qz_slot},
    {"qz-epr", qz_epr},
    {"qz-spi", qz_spi},
    {"qz-sfp", qz_sfp},
    {"qz-regs", qz_regs},
};

}  // namespace

void rigsh_add_t1e1qz_cmds(void)
{
    rigsh_register(rigsh_t1e1qz_cmds, static_cast<int>(sizeof rigsh_t1e1qz_cmds / sizeof rigsh_t1e1qz_cmds[0]));
}

// The current slot back to none, for the tests.
void t1e1qz_forget_slot(void)
{
    qz_slot_dev = 0;
    qz_slot_text[0] = '\0';
}
