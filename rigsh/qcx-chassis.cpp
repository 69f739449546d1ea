// The cross-connect chassis kinds: crosspoint register access through the
// hub's window, routing one SFP port's signal to another, the set-up before
// a test, the backplane CDRs of the HS chassis and the crosspoint dumps.
#include "rigsh/qcx-chassis.h"

#include "libhearth/clock.h"

#include <cstdio>
#include <iterator>

namespace {

constexpr uint32_t XP_WRITE_FLAGS = I2C_F_400 | I2C_F_WRITE;
constexpr uint32_t XP_READ_FLAGS = I2C_F_400;
// The CDR transfers carry I2C_F_100 where the crosspoint ones carry I2C_F_400, so the two sets of
// flags are not interchangeable.
constexpr uint32_t CDR_GROUP_FLAGS = I2C_F_100 | I2C_F_WRITE;
// A register write is one transfer of two address bytes and two value bytes. A read takes two
// transfers: the address bytes alone, then two bytes back.
constexpr int XP_ADDR_BYTES = 2, XP_WRITE_BYTES = 4, XP_READ_BYTES = 2;
// Registers and values are 11 bits wide on the wire. Bits 8-10 of the register share the first
// byte with the chip number, which sits in the upper half: chip 2, register 0x283 gives 0x22,
// 0x83.
constexpr int XP_REG_HIGH_MASK = 7;
constexpr int XP_CHIP_SHIFT = 4;
constexpr int XP_RESET_PAUSE_US = 1;
constexpr int XP_DUMP_PER_LINE = 12;
constexpr uint16_t XP_VALUE_MASK = 0x7FF;
// The two set-ups differ only in bit 7. The value goes to the register of an input channel, not of
// an output.
constexpr uint16_t XP_CONFIG_NORMAL = 0x40, XP_CONFIG_BOOST = 0xC0;
constexpr int XP_GICC = 0x283, XP_GOLC = 0x28A;
constexpr uint16_t XP_GICC_ON = 9, XP_GOLC_ON = 2;
constexpr int CDR_GROUP_BASE = 128;   // device offset of channel 0's first register
constexpr int CDR_GROUP_STRIDE = 7;   // registers per channel
constexpr uint8_t HS_CDR_RESET_A_OFF = 0xFF, HS_CDR_RESET_B_OFF = 1;

// A 288-port wiring row: the channels of one chip for ports 1-36 of a slot.
struct xp_wiring {
    // Slot and chip together are the key that xp_row searches for, so the rows may stand in any
    // order but a pair must not occur twice: the first match wins.
    uint8_t slot;
    uint8_t chip;
    // Indexed by port - 1.
    uint8_t channel[QCX_PORTS];
};

// Input and output channels of the 288-port chassis.
const xp_wiring xp_288_inputs[] = {
    {1, 0, {97, 79, 99, 83, 113, 91, 107, 95, 115, 103, 119, 111, 125, 123, 139, 127, 141, 143,
            106, 104, 110, 114, 118, 126, 122, 136, 102, 142, 116, 138, 112, 140, 108, 124, 100, 120}},
    {1, 2, {55, 15, 47, 11, 43, 13, 35, 1, 27, 7, 3, 5, 9, 17, 23, 21, 63, 19,
            126, 114, 122, 104, 118, 102, 110, 92, 106, 94, 98, 80, 90, 82, 86, 74, 78, 66}},
    {2, 0, {75, 45, 69, 31, 67, 33, 129, 19, 61, 21, 53, 17, 49, 5, 41, 7, 37, 11,
            96, 48, 88, 52, 84, 60, 76, 128, 72, 66, 68, 74, 64, 82, 134, 80, 92, 94}},
    {2, 2, {69, 71, 75, 73, 77, 87, 81, 85, 89, 99, 93, 97, 101, 105, 131, 113, 109, 119,
            70, 22, 132, 30, 130, 34, 62, 38, 54, 44, 50, 46, 42, 56, 136, 58, 116, 128}},
    {3, 0, {137, 101, 121, 85, 117, 73, 109, 71, 105, 65, 93, 133, 89, 51, 81, 57, 77, 39,
            98, 2, 90, 6, 86, 0, 78, 14, 70, 12, 132, 24, 130, 28, 62, 36, 54, 40}},
    {3, 2, {25, 33, 29, 31, 37, 45, 41, 39, 49, 57, 53, 51, 61, 133, 129, 67, 59, 65,
            142, 48, 138, 36, 140, 32, 124, 26, 120, 20, 112, 8, 108, 18, 100, 10, 96, 2}},
    {4, 0, {29, 15, 25, 23, 13, 27, 9, 35, 1, 43, 3, 47, 59, 63, 55, 131, 87, 135,
            50, 58, 42, 56, 34, 46, 30, 44, 22, 38, 26, 32, 8, 4, 20, 18, 16, 10}},
    {4, 2, {117, 137, 121, 141, 111, 125, 135, 139, 103, 127, 95, 143, 91, 123, 83, 115, 79, 107,
            28, 52, 40, 60, 24, 134, 16, 64, 12, 68, 14, 72, 0, 76, 4, 84, 6, 88}},
    {5, 3, {49, 9, 53, 21, 61, 59, 129, 67, 105, 69, 109, 75, 117, 77, 121, 81, 137, 89,
            28, 44, 24, 38, 16, 32, 14, 26, 0, 20, 46, 8, 2, 12, 10, 4, 18, 6}},
    {5, 1, {99, 69, 85, 67, 87, 129, 77, 61, 59, 53, 33, 49, 19, 41, 25, 37, 21, 29,
            74, 124, 106, 140, 98, 138, 90, 142, 86, 126, 78, 136, 70, 122, 132, 118, 130, 110}},
    {6, 3, {97, 93, 103, 101, 95, 113, 91, 119, 83, 125, 79, 141, 63, 139, 135, 111, 131, 143,
            142, 78, 138, 70, 140, 36, 124, 112, 120, 108, 116, 100, 114, 96, 104, 88, 102, 84}},
    {6, 1, {23, 9, 27, 17, 35, 13, 43, 5, 47, 7, 55, 1, 63, 3, 131, 11, 135, 15,
            14, 24, 20, 28, 26, 36, 32, 48, 44, 40, 46, 52, 58, 60, 128, 134, 66, 64}},
    {7, 3, {1, 65, 7, 133, 5, 51, 13, 57, 17, 39, 25, 45, 29, 31, 37, 33, 41, 19,
            132, 136, 130, 126, 62, 122, 54, 118, 50, 110, 42, 106, 34, 98, 30, 90, 22, 86}},
    {7, 1, {113, 79, 141, 125, 137, 119, 121, 111, 117, 101, 109, 93, 105, 89, 97, 81, 103, 75,
            56, 0, 16, 4, 12, 10, 38, 18, 6, 22, 8, 30, 2, 34, 50, 42, 54, 62}},
    {8, 3, {55, 71, 47, 73, 43, 87, 35, 85, 27, 99, 23, 107, 15, 115, 11, 123, 3, 127,
            40, 56, 48, 58, 52, 128, 60, 66, 134, 74, 64, 82, 68, 80, 72, 94, 76, 92}},
    {8, 1, {83, 71, 91, 65, 95, 73, 107, 133, 115, 51, 123, 57, 127, 39, 143, 45, 139, 31,
            120, 112, 116, 108, 114, 100, 104, 96, 102, 88, 92, 84, 94, 76, 80, 72, 82, 68}},
};
// Here slots 1-4 are on chips 0 and 1 and slots 5-8 on chips 2 and 3, while the input rows put
// slots 1-4 on chips 0 and 2 and slots 5-8 on chips 1 and 3. One chip thus joins one half of the
// inputs to one half of the outputs, which set_xp_288 relies on to pick it.
const xp_wiring xp_288_outputs[] = {
    {1, 0, {37, 59, 51, 131, 49, 135, 63, 129, 57, 71, 67, 79, 69, 83, 75, 91, 81, 95,
            39, 55, 35, 47, 25, 43, 17, 31, 11, 27, 5, 19, 1, 15, 9, 7, 13, 3}},
    {1, 1, {104, 98, 118, 106, 116, 110, 138, 114, 136, 122, 88, 126, 80, 142, 72, 94, 68, 140,
            102, 86, 96, 82, 90, 74, 84, 70, 78, 134, 62, 130, 56, 58, 50, 54, 48, 46}},
    {2, 0, {108, 64, 112, 68, 120, 72, 124, 80, 140, 88, 142, 92, 126, 100, 122, 138, 114, 136,
            109, 117, 101, 113, 97, 65, 89, 133, 77, 61, 73, 53, 41, 45, 33, 21, 29, 23}},
    {2, 1, {143, 87, 137, 85, 121, 99, 125, 93, 141, 111, 117, 105, 113, 123, 109, 139, 101, 127,
            12, 4, 6, 0, 2, 8, 10, 16, 14, 18, 32, 22, 26, 30, 44, 34, 38, 42}},
    {3, 0, {87, 103, 85, 107, 99, 115, 93, 119, 111, 127, 105, 139, 143, 125, 137, 121, 141, 123,
            10, 32, 20, 14, 24, 16, 28, 2, 36, 8, 40, 0, 52, 6, 60, 4, 128, 12}},
    {3, 1, {64, 124, 128, 120, 60, 112, 52, 108, 40, 100, 36, 92, 28, 76, 24, 66, 20, 132,
            1, 19, 21, 7, 29, 13, 33, 23, 41, 25, 45, 37, 53, 65, 61, 69, 133, 75}},
    {4, 0, {110, 116, 96, 118, 90, 106, 84, 98, 78, 94, 76, 86, 66, 82, 132, 74, 102, 104,
            62, 70, 56, 134, 50, 130, 48, 58, 38, 54, 44, 46, 26, 42, 22, 34, 18, 30}},
    {4, 1, {97, 119, 89, 115, 77, 107, 73, 103, 67, 95, 57, 91, 63, 83, 49, 79, 51, 71,
            39, 129, 31, 135, 27, 131, 17, 59, 15, 55, 3, 47, 11, 43, 5, 35, 9, 81}},
    {5, 3, {141, 123, 137, 121, 143, 125, 105, 139, 111, 127, 93, 119, 99, 115, 85, 107, 87, 103,
            29, 23, 33, 21, 41, 45, 73, 53, 77, 61, 89, 133, 97, 65, 101, 113, 109, 117}},
    {5, 2, {20, 132, 24, 66, 28, 76, 36, 92, 40, 100, 52, 108, 60, 112, 128, 120, 64, 124,
            38, 42, 44, 34, 26, 30, 32, 22, 14, 18, 10, 16, 2, 8, 6, 0, 12, 4}},
    {6, 3, {81, 95, 75, 91, 69, 83, 67, 79, 57, 71, 63, 129, 49, 135, 51, 131, 37, 59,
            39, 55, 35, 47, 25, 43, 17, 31, 11, 27, 5, 19, 1, 15, 9, 7, 13, 3}},
    {6, 2, {68, 140, 72, 94, 80, 142, 88, 126, 136, 122, 138, 114, 116, 110, 118, 106, 104, 98,
            102, 86, 96, 82, 90, 74, 84, 70, 78, 134, 62, 130, 56, 58, 50, 54, 48, 46}},
    {7, 3, {114, 136, 122, 138, 126, 100, 142, 92, 140, 88, 124, 80, 120, 72, 112, 68, 108, 64,
            128, 12, 60, 4, 52, 6, 40, 0, 36, 8, 28, 2, 24, 16, 20, 14, 10, 32}},
    {7, 2, {101, 127, 109, 139, 113, 123, 117, 105, 141, 111, 125, 93, 121, 99, 137, 85, 143, 87,
            133, 75, 61, 69, 53, 65, 45, 37, 41, 25, 33, 23, 29, 13, 21, 7, 1, 19}},
    {8, 3, {102, 104, 132, 74, 66, 82, 76, 86, 78, 94, 84, 98, 90, 106, 96, 118, 110, 116,
            18, 30, 22, 34, 26, 42, 44, 46, 38, 54, 48, 58, 50, 130, 56, 134, 62, 70}},
    {8, 2, {51, 71, 49, 79, 63, 83, 57, 91, 67, 95, 73, 103, 77, 107, 89, 115, 97, 119,
            9, 81, 5, 35, 11, 43, 3, 47, 15, 55, 17, 59, 27, 131, 31, 135, 39, 129}},
};

// Eight slots with two chips each make 16 rows. A dropped row would otherwise show only at run
// time, when a lookup for that slot ends in failure().
static_assert(sizeof xp_288_inputs / sizeof xp_288_inputs[0] == 16);
static_assert(sizeof xp_288_outputs / sizeof xp_288_outputs[0] == 16);

// The ports (of slot 8) whose inputs from ports 32-36 of slot 1 need the
// boosted input set-up on the Vitesse chassis.
struct xp_boost {
    // Global port number as xp_global counts it: 253 is slot 8, port 1, from 7 * 36 + 1.
    int out;
    // Global input ports. Shorter lists are filled up with zeros, which the lookup skips; real
    // ports start at 1.
    int in[5];
};
constexpr xp_boost xp_288_boosts[] = {
    {253, {34, 35}}, {255, {32, 34, 35, 36}}, {256, {32}}, {257, {32, 36}}, {261, {32, 33, 34, 35, 36}},
};

// Registers that dump_xp_regs prints by name after the outputs, in table order and two to a line.
struct xp_named_reg {
    const char *name;
    int reg;
};
constexpr xp_named_reg xp_named_regs[] = {
    {"SWITCH_SETUP", 0x280}, {"SWITCH_CONFIG", 0x281}, {"DRIVE/SENSE", 0x282}, {"SENSE_0", 0x300},
    {"SENSE_1", 0x301},      {"THERM", 0x28B},         {"GICC", XP_GICC},       {"GOLC", XP_GOLC},
};

const char *const xp_state_labels[QCX_XP_CHIPS] = {"xp0!", "xp1!", "xp2!", "xp3!"};

// Returns the result of i2c_access unchanged. Callers compare it as a signed number with the
// length they asked for, so a negative result and a short count both count as failure.
int xp_xfer(uint32_t flags, uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd cmd = {.flags = flags, .dev = dev, .offset = offset, .len = len, .target = TARGET_BACKPLANE, .data = data};
    return i2c_access(&cmd);
}

// Ends a failed crosspoint access for good, so the register functions have no error path of their
// own. The text is flushed first, so that it is out before failure() takes over.
[[noreturn]] void xp_bus_failed(const char *what)
{
    printf("%s\n", what);
    fflush(stdout);
    failure("BUG", __FILE__, __LINE__, what);
}

// The open hook is optional: a record without one counts as open and gives 0.
int xp_open(hw_record *chassis)
{
    return chassis->open ? chassis->open(chassis) : 0;
}

// The port's global number on a 288-port chassis, 1-288.
int xp_global(const hw_record *port)
{
    // Slot 1 port 35 gives 35 and slot 8 port 1 gives 253. Slot and port both count from 1, so a
    // record with a zero number must be sorted out by xp_no_port beforehand.
    return (port->parent->number - 1) * QCX_PORTS + port->number;
}

// The index of a port in the one-chip tables.
int xp_index(int slot, int port)
{
    // Zero-based, unlike xp_global: slot 2 port 3 gives 36 + 2 = 38, which xp_cell splits again
    // into row 1, column 2.
    return (slot - 1) * QCX_PORTS + port - 1;
}

// There is no range check here: the index has to lie inside the table that was passed, which for
// the 36-port tables means 0-35, a single row.
uint8_t xp_cell(const uint8_t (*table)[QCX_PORTS], int k)
{
    return table[k / QCX_PORTS][k % QCX_PORTS];
}

// Gives nullptr when the chip does not serve the slot in this direction, for example chip 1 with
// the inputs of slot 1. Both callers treat that as a fatal error.
const xp_wiring *xp_row(const xp_wiring *rows, size_t count, int chip, int slot)
{
    for (size_t i = 0; i < count; i++)
        if (rows[i].slot == slot && rows[i].chip == chip)
            return &rows[i];
    return nullptr;
}

// Tells whether an input means "disconnect": a null record, or a zero port or slot number. The
// parent is looked at only once the port number is known to be nonzero, so a record numbered 0
// needs no parent.
bool xp_no_port(const hw_record *port)
{
    return !port || port->number == 0 || port->parent->number == 0;
}

int generic_write(hw_record *, int, int, int)
{
    return no_backplane_mapping();
}

int generic_read(hw_record *, int, int, uint16_t *)
{
    return no_backplane_mapping();
}

int generic_route(hw_record *, hw_record *, hw_record *)
{
    return no_backplane_mapping();
}

// Succeeds without touching the hardware, so the set-up before a test passes on these kinds and
// only routing or register access reports the lack of a mapping.
int generic_configure(hw_record *)
{
    return 0;
}

// The routing hook has no room for a variant, so each one-chip kind gets a small wrapper that
// fixes the number by which set_xp_chas picks its wiring tables.
int set_xp_144_8x(hw_record *chassis, hw_record *in, hw_record *out)
{
    return set_xp_chas(chassis, in, out, 1);
}

int set_xp_144_hs(hw_record *chassis, hw_record *in, hw_record *out)
{
    return set_xp_chas(chassis, in, out, 2);
}

int set_xp_36(hw_record *chassis, hw_record *in, hw_record *out)
{
    return set_xp_chas(chassis, in, out, 3);
}

// The last entry chooses the input set-up value and is called by set_xp_288 without a null test,
// so a kind that routes with set_xp_288 must fill it in. The one-chip kinds leave it null because
// set_xp_chas never asks for it.
constexpr qcx_chassis_ops ops_288 = {set_xp_reg, get_xp_reg, set_xp_288, init_xp_288, xp_input_config_288};
// Differs from ops_288 only in the input set-up, which is the same for every pair of ports here.
constexpr qcx_chassis_ops ops_288_11x = {set_xp_reg, get_xp_reg, set_xp_288, init_xp_288, xp_input_config_11x};
constexpr qcx_chassis_ops ops_144_8x = {set_xp_reg, get_xp_reg, set_xp_144_8x, init_xp_chas, nullptr};
constexpr qcx_chassis_ops ops_144_hs = {set_xp_reg, get_xp_reg, set_xp_144_hs, init_xp_chas_hs, nullptr};
constexpr qcx_chassis_ops ops_36 = {set_xp_reg, get_xp_reg, set_xp_36, init_xp_chas, nullptr};
constexpr qcx_chassis_ops ops_generic = {generic_write, generic_read, generic_route, generic_configure, nullptr};

// Builds every descriptor below with the same open hook, chassis_open. The init and fini hooks
// default to the empty detected and removed; the kinds with generic operations pass nullptr for
// both.
constexpr hw_record xp_chassis(const char *name, uint32_t idc, uint32_t min_rev, uint32_t limit, int slots,
                               const qcx_chassis_ops *ops, hw_record_op init = detected, hw_record_op fini = removed)
{
    return hw_desc("chassis", name, idc, min_rev, limit, slots, chassis_open, ops, init, fini);
}

}  // namespace

// ---- descriptors -------------------------------------------------------------------

const hw_record vitesse_288_chassis = xp_chassis("288 Port Vitesse Chassis", 535, 101, 199, 8, &ops_288);
const hw_record qcx_288_11x_chassis = xp_chassis("288 Port 11 gig Vitesse Chassis", 556, 0, 0, 8, &ops_288_11x);
// Number 584 occurs again in qcx_144_8xx_chassis, there with min_rev 1 and the generic operations,
// so the number alone does not tell the two apart. The same holds for 621 and 670.
const hw_record qcx_144_8x_chassis = xp_chassis("ZR520_144LQD_8x", 584, 0, 0, 4, &ops_144_8x);
const hw_record qcx_144_hs_chassis = xp_chassis("ZR520_144LQD_HS", 621, 0, 0, 4, &ops_144_hs);
const hw_record qcx_36_8x_chassis = xp_chassis("ZR520_36LQD_8x", 670, 0, 0, 1, &ops_36);
// Shares its operations with the 8x kind of 36 ports, so it uses the same wiring tables and gets
// no CDR set-up, unlike the 144-port HS kind.
const hw_record qcx_36_HS_chassis = xp_chassis("ZR520_36LQD_HS", 674, 0, 0, 1, &ops_36);

const hw_record qcx_72_3x_chassis = xp_chassis("72 Port 3X QCX chassis", 468, 1, 0, 2, &ops_generic, nullptr, nullptr);
const hw_record qcx_72_4x_chassis = xp_chassis("72 Port 4X QCX chassis", 465, 1, 0, 2, &ops_generic, nullptr, nullptr);
const hw_record qcx_72_5x_chassis = xp_chassis("72 Port 5X QCX chassis", 469, 1, 0, 2, &ops_generic, nullptr, nullptr);
const hw_record qcx_72_3Rx_chassis =
    xp_chassis("72 Port 3RX QCX chassis", 470, 1, 0, 2, &ops_generic, nullptr, nullptr);
const hw_record qcx_144_3x_chassis =
    xp_chassis("144 Port 3X QCX chassis", 385, 1, 0, 4, &ops_generic, nullptr, nullptr);
const hw_record qcx_144_4x_chassis =
    xp_chassis("144 Port 4X QCX chassis", 446, 1, 0, 4, &ops_generic, nullptr, nullptr);
const hw_record qcx_144_5x_chassis =
    xp_chassis("144 Port 5X QCX chassis", 447, 1, 0, 4, &ops_generic, nullptr, nullptr);
const hw_record qcx_288_4x_chassis =
    xp_chassis("288 Port 4X QCX chassis", 460, 1, 0, 8, &ops_generic, nullptr, nullptr);
const hw_record qcx_144_8xx_chassis =
    xp_chassis("144 Port 8xX QCX chassis", 584, 1, 0, 4, &ops_generic, nullptr, nullptr);
const hw_record qcx_144_10x_chassis =
    xp_chassis("144 Port 10X QCX chassis", 621, 1, 0, 4, &ops_generic, nullptr, nullptr);
const hw_record qcx_36_8xx_chassis = xp_chassis("36 Port 8xX QCX chassis", 670, 1, 0, 1, &ops_generic, nullptr, nullptr);

void detected(hw_record *)
{
}

void removed(hw_record *)
{
}

// ---- crosspoint registers --------------------------------------------------------------

int chassis_open(hw_record *chassis)
{
    // The mark pointing at the record itself means that the module is already selected. Each
    // register access comes through here, so this test spares them a module switch every time.
    if (chassis->mark == chassis)
        return 0;
    int rc = zbt_switch_module(ZBT_CHASSIS_SLOT, 0);
    // A failed selection is not remembered: the next access tries again.
    chassis->mark = rc == 0 ? chassis : nullptr;
    return rc;
}

// Sends the address and the value in one transfer, high byte first in both: chip 3, register
// 0x283, value 9 becomes 0x32 0x83 0x00 0x09. Bits above the eleventh are dropped from register
// and value. A failed transfer does not return, so the result is always 0.
int set_xp_reg(hw_record *chassis, int chip, int reg, int value)
{
    xp_open(chassis);
    uint8_t b[XP_WRITE_BYTES] = {
        static_cast<uint8_t>(chip << XP_CHIP_SHIFT | (reg >> 8 & XP_REG_HIGH_MASK)), static_cast<uint8_t>(reg & 0xFF),
        static_cast<uint8_t>(value >> 8 & XP_REG_HIGH_MASK), static_cast<uint8_t>(value & 0xFF)};
    if (xp_xfer(XP_WRITE_FLAGS, ZBT_FPGA_DEV, QCX_HUB_XP_WINDOW, b, XP_WRITE_BYTES) < XP_WRITE_BYTES)
        xp_bus_failed("i2c write failed!");
    return 0;
}

// Reads in two steps: a write of the address bytes alone to the window names the register, then
// the value is fetched from a second hub offset. Nothing else may use the window between the two.
int get_xp_reg(hw_record *chassis, int chip, int reg, uint16_t *value)
{
    xp_open(chassis);
    uint8_t a[XP_ADDR_BYTES] = {static_cast<uint8_t>(chip << XP_CHIP_SHIFT | (reg >> 8 & XP_REG_HIGH_MASK)),
                                static_cast<uint8_t>(reg & 0xFF)};
    if (xp_xfer(XP_WRITE_FLAGS, ZBT_FPGA_DEV, QCX_HUB_XP_WINDOW, a, XP_ADDR_BYTES) < XP_ADDR_BYTES)
        xp_bus_failed("i2c write failed!");
    // The value arrives low byte first, the reverse of the order used for writing: 0x05, 0x01 is
    // read as 0x105.
    uint8_t v[XP_READ_BYTES] = {};
    if (xp_xfer(XP_READ_FLAGS, ZBT_FPGA_DEV, QCX_HUB_XP_READ, v, XP_READ_BYTES) < XP_READ_BYTES)
        xp_bus_failed("i2c read failed!");
    *value = static_cast<uint16_t>(v[1] << 8 | v[0]);
    return 0;
}

// On a crosspoint an output's channel number is also its register number, and the register holds
// the input channel that feeds it. QCX_XP_ANY is only the callers' mark for "no input" and is
// turned into QCX_XP_NONE, the value that is written.
int connect_xp_output(hw_record *chassis, int input, int output, int chip)
{
    return set_xp_reg(chassis, chip, output, input == QCX_XP_ANY ? QCX_XP_NONE : input);
}

int no_backplane_mapping(void)
{
    printf("Sorry, there is not support for backplane mapping yet\n");
    return -1;
}

// ---- the 288-port kinds ----------------------------------------------------------------

int xp_input_channel(int chip, int slot, int port)
{
    // The chip must be one that carries the slot's inputs: 0 or 2 for slots 1-4, 1 or 3 for slots
    // 5-8. Chip 0, slot 1, port 1 gives channel 97.
    const xp_wiring *row = xp_row(xp_288_inputs, std::size(xp_288_inputs), chip, slot);
    if (!row || port < 1 || port > QCX_PORTS)
        failure("BUG", __FILE__, __LINE__, "xp_input_channel");
    return row->channel[port - 1];
}

int xp_output_channel(int chip, int slot, int port)
{
    // The chip must carry the slot's outputs: 0 or 1 for slots 1-4, 2 or 3 for slots 5-8. The same
    // port has a different channel on each of its two chips.
    const xp_wiring *row = xp_row(xp_288_outputs, std::size(xp_288_outputs), chip, slot);
    if (!row || port < 1 || port > QCX_PORTS) {
        printf("woops, slot %d xp %d\n", slot, chip);
        fflush(stdout);
        failure("BUG", __FILE__, __LINE__, "xp_output_channel");
    }
    return row->channel[port - 1];
}

// An output is wired to two chips, one per half of the inputs, so a route connects it on one and
// disconnects it on the other. Slot 1 port 35 to slot 8 port 1 is 35 to 253: chip 2 gets input
// channel 78 in output register 51 and set-up 0xC0 for channel 78, then output 102 of chip 3 is
// disconnected.
int set_xp_288(hw_record *chassis, hw_record *in, hw_record *out)
{
    SB_ASSERT_TEXT(chassis && out, "p_out_port");
    const int o = xp_global(out);
    const int out_slot = out->parent->number;
    if (xp_no_port(in)) {
        // Without an input it is unknown which chip feeds the output now, so it is disconnected on
        // both chips of its half.
        const int first = o > QCX_XP_HALF ? 2 : 0;
        for (int chip = first; chip <= first + 1; chip++)
            connect_xp_output(chassis, QCX_XP_ANY, xp_output_channel(chip, out_slot, out->number), chip);
        return 0;
    }
    const int i = xp_global(in);
    // Bit 1 of the chip number is the half of the output and bit 0 the half of the input, in
    // agreement with the wiring rows.
    const int p = (o > QCX_XP_HALF ? 2 : 0) + (i > QCX_XP_HALF ? 1 : 0);
    // Flipping bit 0 gives the chip that serves the same output from the other half of the inputs.
    const int q = p ^ 1;
    const int in_channel = xp_input_channel(p, in->parent->number, in->number);
    connect_xp_output(chassis, in_channel, xp_output_channel(p, out_slot, out->number), p);
    // The set-up belongs to the input channel, so all outputs fed by that input on this chip share
    // it and the last route made decides: 35 to 253 writes 0xC0, and a later 35 to 254 writes 0x40
    // over it.
    set_xp_reg(chassis, p, QCX_XP_INPUT_CONFIG + in_channel, qcx_chassis_of(chassis)->input_config(i, o));
    // Clears what an earlier route from the other half of the inputs may have left behind; without
    // this the output would stay connected on both chips.
    connect_xp_output(chassis, QCX_XP_ANY, xp_output_channel(q, out_slot, out->number), q);
    return 0;
}

// Takes global port numbers. Input 35 to output 253 is listed and gives 0xC0, while input 32 to
// the same output is not and gives 0x40.
uint16_t xp_input_config_288(int in, int out)
{
    for (const xp_boost &b : xp_288_boosts) {
        if (b.out != out)
            continue;
        // The zero test keeps the filler entries of short lists from matching.
        for (int i : b.in)
            if (i != 0 && i == in)
                return XP_CONFIG_BOOST;
    }
    return XP_CONFIG_NORMAL;
}

uint16_t xp_input_config_11x(int, int)
{
    return XP_CONFIG_NORMAL;
}

namespace {

// The crosspoints' reset line, pulsed.
int xp_reset(void)
{
    int rc = zbt_write_reg(QCX_HUB_XP_RESET, 0);
    clock_sleep_us(XP_RESET_PAUSE_US);
    // The bitwise or does not short-circuit, so the line is set back to 1 even when the first
    // write failed.
    return rc | zbt_write_reg(QCX_HUB_XP_RESET, 1);
}

}  // namespace

// The reset comes before the register writes, which would otherwise be lost to it. Every step runs
// even after a failure, and the results are or-ed together: a nonzero result says that something
// failed, not what.
int init_xp_288(hw_record *chassis)
{
    int rc = xp_open(chassis);
    rc |= xp_reset();
    // Chips 0 and 3 join ports within one half of the chassis, while chips 1 and 2 join one half
    // to the other and get the opposite GICC setting plus a GOLC value.
    rc |= set_xp_reg(chassis, 0, XP_GICC, XP_GICC_ON);
    rc |= set_xp_reg(chassis, 3, XP_GICC, XP_GICC_ON);
    rc |= set_xp_reg(chassis, 1, XP_GICC, 0);
    rc |= set_xp_reg(chassis, 2, XP_GICC, 0);
    rc |= set_xp_reg(chassis, 1, XP_GOLC, XP_GOLC_ON);
    rc |= set_xp_reg(chassis, 2, XP_GOLC, XP_GOLC_ON);
    return rc | zbt_write_reg(QCX_HUB_DONE, 0);
}

// ---- the one-chip kinds ----------------------------------------------------------------

int set_xp_chas(hw_record *chassis, hw_record *in, hw_record *out, int variant)
{
    SB_ASSERT_TEXT(chassis && out, "p_out_port");
    // The 8x tables are the default, used for variant 1 and for any number other than 2 and 3.
    const uint8_t(*in_table)[QCX_PORTS] = qcx_144_8x_input;
    const uint8_t(*out_table)[QCX_PORTS] = qcx_144_8x_output;
    if (variant == 2) {
        in_table = qcx_144_hs_input;
        out_table = qcx_144_hs_output;
    } else if (variant == 3) {
        // The 36-port tables are plain rows; taking the address makes each a table of one row, so
        // only slot 1 is valid with them.
        in_table = &qcx_36_input;
        out_table = &qcx_36_output;
    }
    // The output needs a slot and a port number of at least 1, or the index would leave the table;
    // only the input may be absent.
    const int channel = xp_cell(out_table, xp_index(out->parent->number, out->number));
    int value = QCX_XP_NONE;
    if (!xp_no_port(in)) {
        // With the 8x tables, slot 1 port 1 to slot 2 port 1 gives input channel 65 and output
        // channel 141, so register 141 of chip 0 is set to 65. A cell holding QCX_XP_ANY is
        // treated as no input.
        value = xp_cell(in_table, xp_index(in->parent->number, in->number));
        if (value == QCX_XP_ANY)
            value = QCX_XP_NONE;
    }
    return set_xp_reg(chassis, 0, channel, value);
}

int init_xp_chas(hw_record *chassis)
{
    int rc = xp_open(chassis);
    rc |= xp_reset();
    rc |= set_xp_reg(chassis, 0, XP_GICC, XP_GICC_ON);
    return rc | zbt_write_reg(QCX_HUB_DONE, 0);
}

// Sets up the crosspoint first, then writes both CDR reset registers, and only after that the CDRs
// themselves. A CDR that fails is reported and adds to the result, but the remaining ports are
// still set up.
int init_xp_chas_hs(hw_record *chassis)
{
    struct cdr_setting {
        int reg;
        uint8_t first, second;
    };
    // Each row is a register and the two bytes sent to it in a single transfer. The rows are
    // written in this order for every port.
    static constexpr cdr_setting settings[] = {{1, 0xE0, 0x1E}, {2, 0x0D, 0x00}, {3, 0x00, 0x00}, {6, 0xA9, 0x15}};
    int rc = init_xp_chas(chassis);
    rc |= zbt_write_reg(QCX_HUB_CDR_RESET_A, HS_CDR_RESET_A_OFF);
    rc |= zbt_write_reg(QCX_HUB_CDR_RESET_B, HS_CDR_RESET_B_OFF);
    // The wiring tables have no rows beyond QCX_ONE_CHIP_SLOTS, so a larger child count is cut
    // down. With four slots the loops make 4 * 36 * 4 = 576 writes.
    const int slots = chassis->child_count < QCX_ONE_CHIP_SLOTS ? chassis->child_count : QCX_ONE_CHIP_SLOTS;
    for (int slot = 1; slot <= slots; slot++)
        for (int port = 1; port <= QCX_PORTS; port++)
            for (const cdr_setting &s : settings)
                rc |= cdr_group_write(chassis, slot, port, s.reg, s.first, s.second);
    return rc;
}

// Finds a port's CDR through three tables that share one index. For slot 1 port 2, register 6, the
// index is 1, the channel 2, the group 10 and the device 30, and the offset is 128 + 2 * 7 + 6 =
// 148. Gives 0, or 1 after the message.
int cdr_group_write(hw_record *chassis, int slot, int port, int reg, uint8_t first, uint8_t second)
{
    const int k = xp_index(slot, port);
    const int channel = xp_cell(qcx_cdr_channel, k);
    const int group = xp_cell(qcx_cdr_group, k);
    const int device = xp_cell(qcx_cdr_device, k);
    const int offset = CDR_GROUP_BASE + channel * CDR_GROUP_STRIDE + reg;
    // The group has to be selected before the transfer because device numbers repeat between
    // groups: slot 1 has device 32 in group 10 for port 1 and in group 8 for port 5.
    zbt_write_reg(QCX_HUB_CDR_GROUP, static_cast<uint8_t>(group));
    xp_open(chassis);
    uint8_t b[2] = {first, second};
    // Unlike a crosspoint failure this one returns, so that init_xp_chas_hs can go on with the
    // other ports.
    if (xp_xfer(CDR_GROUP_FLAGS, static_cast<uint32_t>(device), offset, b, 2) < 2) {
        printf("Can't write:%x:%x to cdr address: %x, group:%x, devid:%x, channel:%x, port:1.%d.%d\n", first, second,
               offset, group, device, channel, slot, port);
        return 1;
    }
    return 0;
}

// ---- dumps -------------------------------------------------------------------------------

int dump_xp_regs(const char *label, hw_record *chassis, int chip)
{
    const qcx_chassis_ops *ops = qcx_chassis_of(chassis);
    printf("dump xp[%x] regs for chassis %d: %s\n", chip, chassis->number, label);
    // Reading register o shows which input feeds output o. Values above QCX_XP_HALF are printed as
    // blanks, and both formats are eight characters wide so that the columns line up.
    for (int o = 0; o < QCX_XP_OUTPUTS; o++) {
        // Starts at 0 because the read hook of the generic kinds stores nothing; the printed value
        // is then at least defined.
        uint16_t v = 0;
        ops->read_xp(chassis, chip, o, &v);
        if (v > QCX_XP_HALF)
            printf("%3d<    ", o);
        else
            printf("%3d<%3d ", o, v);
        if ((o + 1) % XP_DUMP_PER_LINE == 0)
            printf("\n");
    }
    // Ends a last line that was not full; when the number of outputs is a multiple of 12 it leaves
    // an empty line instead.
    printf("\n");
    // Counts the registers to break the line after every second one. The table has an even number
    // of entries, so the last line is closed as well.
    int n = 0;
    for (const xp_named_reg &r : xp_named_regs) {
        uint16_t v = 0;
        ops->read_xp(chassis, chip, r.reg, &v);
        printf("%24.24s[%.3x]: %.3x       ", r.name, r.reg, v & XP_VALUE_MASK);
        if (++n % 2 == 0)
            printf("\n");
    }
    return 0;
}

// Goes through all QCX_XP_CHIPS chips whatever the chassis kind, so the one-chip kinds are asked
// for the others too.
int show_xp_state(hw_system *system)
{
    for (int chip = 0; chip < QCX_XP_CHIPS; chip++)
        dump_xp_regs(xp_state_labels[chip], system->chassis, chip);
    return 0;
}

// ---- one-chip wiring ---------------------------------------------------------------------

const uint8_t qcx_cdr_channel[QCX_ONE_CHIP_SLOTS][QCX_PORTS] = {
    {1, 2, 0, 3, 3, 0, 2, 1, 1, 2, 0, 3, 3, 0, 2, 1, 1, 2,
     2, 0, 1, 1, 0, 2, 3, 3, 2, 0, 3, 1, 0, 3, 1, 2, 2, 1},
    {0, 3, 3, 0, 2, 1, 1, 2, 0, 3, 0, 3, 1, 2, 2, 1, 3, 0,
     0, 3, 1, 2, 2, 1, 3, 0, 3, 0, 2, 1, 1, 2, 0, 3, 3, 0},
    {3, 0, 2, 1, 1, 2, 0, 3, 3, 0, 0, 3, 1, 2, 2, 1, 3, 0,
     3, 0, 2, 1, 1, 2, 0, 3, 0, 3, 1, 2, 2, 1, 3, 0, 0, 3},
    {2, 1, 1, 2, 0, 3, 2, 0, 3, 1, 0, 2, 1, 1, 2, 0, 3, 3,
     0, 2, 1, 1, 3, 0, 2, 3, 1, 2, 0, 3, 3, 0, 2, 1, 1, 2},
};
// Read with the same index as the channel and device tables: a port's three cells describe one
// place and have to be changed together.
const uint8_t qcx_cdr_group[QCX_ONE_CHIP_SLOTS][QCX_PORTS] = {
    {10, 10, 10, 10, 8, 8, 8, 8, 8, 8, 8, 8, 10, 10, 10, 10, 10, 10,
     9, 9, 9, 9, 9, 9, 10, 9, 10, 10, 9, 10, 11, 11, 11, 11, 11, 11},
    {10, 10, 8, 8, 8, 8, 8, 8, 8, 8, 11, 11, 11, 11, 11, 11, 11, 11,
     12, 12, 12, 12, 12, 12, 12, 12, 9, 9, 9, 9, 9, 9, 9, 9, 11, 11},
    {12, 12, 12, 12, 12, 12, 12, 12, 15, 15, 13, 13, 13, 13, 13, 13, 13, 13,
     13, 13, 13, 13, 13, 13, 13, 13, 15, 15, 15, 15, 15, 15, 15, 15, 16, 16},
    {15, 15, 15, 15, 15, 15, 16, 14, 16, 14, 14, 14, 14, 16, 14, 16, 14, 14,
     16, 14, 16, 14, 14, 14, 14, 16, 14, 16, 14, 14, 16, 16, 16, 16, 16, 16},
};
// Only a few device numbers occur, and they are unique only together with the group.
const uint8_t qcx_cdr_device[QCX_ONE_CHIP_SLOTS][QCX_PORTS] = {
    {32, 30, 32, 30, 32, 30, 32, 30, 32, 30, 32, 30, 24, 22, 24, 22, 24, 22,
     24, 22, 24, 22, 24, 22, 32, 22, 32, 30, 24, 30, 24, 22, 24, 22, 24, 22},
    {24, 22, 24, 22, 24, 22, 24, 22, 24, 22, 32, 30, 32, 30, 32, 30, 32, 30,
     32, 30, 32, 30, 32, 30, 32, 30, 32, 30, 32, 30, 32, 30, 32, 30, 24, 22},
    {24, 22, 24, 22, 24, 22, 24, 22, 32, 30, 32, 30, 32, 30, 32, 30, 32, 30,
     24, 22, 24, 22, 24, 22, 24, 22, 24, 22, 24, 22, 24, 22, 24, 22, 32, 30},
    {32, 30, 32, 30, 32, 30, 24, 22, 24, 22, 24, 22, 24, 22, 24, 22, 24, 22,
     24, 30, 24, 30, 32, 30, 32, 22, 32, 22, 32, 30, 32, 30, 32, 30, 32, 30},
};
const uint8_t qcx_144_8x_input[QCX_ONE_CHIP_SLOTS][QCX_PORTS] = {
    {65, 83, 71, 91, 79, 95, 87, 103, 99, 107, 119, 115, 125, 123, 139, 127, 113, 143,
     140, 122, 138, 118, 142, 110, 126, 106, 114, 98, 104, 90, 102, 86, 92, 78, 94, 70},
    {141, 111, 137, 101, 121, 93, 117, 89, 109, 81, 105, 77, 97, 75, 85, 69, 73, 67,
     60, 72, 134, 76, 64, 84, 68, 88, 82, 96, 80, 100, 136, 108, 120, 112, 124, 116},
    {133, 129, 51, 61, 57, 53, 39, 49, 45, 41, 31, 37, 33, 29, 19, 25, 21, 17,
     6, 0, 4, 14, 16, 12, 24, 8, 32, 28, 38, 36, 44, 40, 46, 48, 56, 52},
    {13, 15, 5, 23, 7, 27, 1, 35, 9, 43, 3, 59, 11, 63, 47, 131, 55, 135,
     74, 132, 66, 130, 128, 62, 58, 54, 26, 50, 18, 42, 10, 34, 2, 30, 20, 22},
};
// Each cell is also the register that set_xp_chas writes, so two ports with the same value would
// overwrite each other's route.
const uint8_t qcx_144_8x_output[QCX_ONE_CHIP_SLOTS][QCX_PORTS] = {
    {79, 59, 83, 131, 91, 135, 95, 129, 103, 71, 107, 123, 115, 127, 119, 143, 139, 125,
     3, 23, 5, 7, 11, 15, 17, 19, 27, 25, 31, 35, 43, 37, 47, 51, 55, 49},
    {141, 121, 117, 137, 113, 105, 109, 111, 101, 93, 97, 99, 89, 85, 77, 87, 73, 81,
     65, 75, 133, 69, 61, 67, 53, 57, 45, 63, 39, 41, 33, 13, 29, 9, 21, 1},
    {80, 128, 88, 64, 92, 68, 100, 72, 108, 84, 112, 90, 120, 96, 124, 102, 140, 82,
     4, 0, 12, 6, 20, 32, 24, 26, 28, 44, 36, 38, 40, 48, 52, 50, 60, 56},
    {142, 136, 126, 138, 122, 116, 114, 118, 110, 104, 106, 86, 98, 76, 94, 66, 78, 132,
     74, 58, 70, 54, 134, 46, 130, 42, 62, 34, 22, 30, 18, 14, 16, 10, 2, 8},
};
// Laid out like the 8x table but wired differently: slot 1 port 1 is channel 83 here and 65 there.
// Variant 2 has to switch the input and output tables together.
const uint8_t qcx_144_hs_input[QCX_ONE_CHIP_SLOTS][QCX_PORTS] = {
    {83, 107, 91, 119, 95, 127, 103, 125, 115, 139, 123, 141, 143, 137, 79, 121, 113, 117,
     98, 140, 90, 138, 86, 142, 78, 136, 70, 126, 106, 122, 110, 124, 118, 120, 116, 112},
    {111, 109, 97, 105, 99, 101, 85, 93, 87, 89, 59, 69, 65, 75, 71, 77, 73, 81,
     80, 76, 82, 72, 74, 68, 66, 64, 94, 84, 92, 88, 102, 96, 104, 100, 114, 108},
    {135, 67, 129, 133, 57, 51, 53, 61, 21, 29, 19, 37, 33, 41, 31, 45, 49, 39,
     46, 48, 56, 52, 58, 60, 128, 134, 44, 40, 38, 36, 32, 28, 26, 24, 16, 12},
    {11, 25, 9, 17, 27, 13, 131, 5, 63, 7, 55, 1, 47, 23, 43, 15, 35, 3,
     130, 18, 132, 2, 62, 10, 54, 22, 50, 30, 42, 4, 34, 8, 20, 0, 6, 14},
};
const uint8_t qcx_144_hs_output[QCX_ONE_CHIP_SLOTS][QCX_PORTS] = {
    {103, 81, 95, 87, 91, 85, 83, 99, 79, 139, 71, 123, 129, 105, 135, 111, 131, 93,
     43, 75, 47, 69, 55, 67, 59, 57, 35, 63, 31, 49, 27, 51, 19, 37, 15, 39},
    {107, 65, 115, 73, 119, 77, 117, 143, 141, 113, 137, 109, 121, 101, 125, 97, 127, 89,
     11, 23, 5, 17, 9, 25, 1, 33, 13, 41, 21, 45, 29, 53, 3, 61, 7, 133},
    {114, 128, 122, 64, 142, 68, 126, 72, 136, 80, 120, 88, 124, 92, 140, 100, 138, 112,
     36, 38, 28, 44, 24, 26, 20, 12, 6, 32, 4, 10, 40, 14, 52, 42, 60, 22},
    {110, 108, 106, 116, 98, 118, 94, 104, 86, 102, 82, 96, 74, 90, 70, 84, 134, 78,
     130, 76, 58, 66, 54, 132, 46, 62, 18, 56, 16, 50, 2, 48, 0, 34, 8, 30},
};
// A single row because this chassis has one slot; set_xp_chas passes its address to fit the tables
// of several rows.
const uint8_t qcx_36_input[QCX_PORTS] = {
    32, 34, 28, 30, 24, 26, 20, 22, 16, 18, 12, 14, 8, 10, 4, 6, 0, 2,
    5, 1, 9, 3, 13, 7, 17, 11, 21, 15, 25, 19, 29, 23, 27, 31, 35, 33,
};
const uint8_t qcx_36_output[QCX_PORTS] = {
    2, 0, 6, 4, 10, 8, 14, 12, 18, 16, 22, 20, 26, 24, 30, 28, 34, 32,
    35, 33, 31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1,
};
