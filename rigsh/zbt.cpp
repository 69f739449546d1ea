// The cross-connect hub, its commands and the detected hardware model.
#include "rigsh/zbt.h"

#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"
#include "rigsh/eep-prog.h"
#include "rigsh/eep.h"
#include "rigsh/qcx-chassis.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t ZBT_WRITE_FLAGS = I2C_F_100 | I2C_F_WRITE;
constexpr uint32_t ZBT_READ_FLAGS = I2C_F_100;
// Only the upper half of the ping byte counts: 0x63 masks to 0x60 and means a module, 0xFF masks
// to 0xF0 and does not.
constexpr uint8_t ZBT_PING_MASK = 0xF0;
constexpr uint8_t ZBT_PING_MODULE = 0x60;
constexpr uint8_t ZBT_SELECT = 1;
constexpr int ZBT_ID_BYTES = 5;  // the bytes that identify a card (IDC, port code, revision)
constexpr uint8_t IDC_HIGH_MASK = 0x7F;
// Offsets into the EEPROM image. All lie below ZBT_ID_BYTES, so comparing that many bytes covers
// every field named here.
constexpr int IDC_BYTE_LOW = 0, IDC_BYTE_HIGH = 4, IDC_BYTE_REV = 3, IDC_BYTE_PORT_CODE = 1;
constexpr int HW_TEST_SECONDS = 60;
constexpr const char *ZBT_USAGE = "sorry, that isn't a valid to! or something!";
constexpr const char *STARS = "**************************************************";

const eep_driver zbt_eeprom = {8, 0x56, eep_nop, eep_nop, eep_write, eep_wait, eep_read};

// Passes on i2c_access's answer; the callers take an answer equal to the byte count as success and
// anything else as failure.
int zbt_xfer(uint32_t flags, uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd cmd = {.flags = flags, .dev = dev, .offset = offset, .len = len, .target = TARGET_BACKPLANE,
                   .data = data};
    return i2c_access(&cmd);
}

// A record without a hook for this step leaves the pointer null, which means nothing to do.
void hw_run(hw_record_op op, hw_record *r)
{
    if (op)
        op(r);
}

// Runs the ports' hooks only; the array itself stays allocated until hw_build_ports or free_system
// frees it. Callers run this before the slot's own fini.
void hw_fini_ports(hw_record *slot)
{
    if (!slot->ports)
        return;
    for (int p = 0; p < slot->child_count; p++)
        hw_run(slot->ports[p].fini, &slot->ports[p]);
}

// An unknown or empty slot: the identification cleared, the links kept.
void hw_reset_slot(hw_record *slot, int number, hw_record *chassis)
{
    // Clearing the identification bytes is enough, since later detections compare no others.
    memset(slot->eeprom, 0, ZBT_ID_BYTES);
    slot->number = number;
    slot->kind = "slot";
    slot->present = 0;
    slot->known = 0;
    slot->system = chassis->system;
    slot->parent = chassis;
}

// Clones the descriptor into the slot, keeping its port array for the caller.
void hw_clone_slot(hw_record *slot, const hw_record *desc, int number, hw_record *chassis)
{
    // The structure copy below overwrites ports with the descriptor's pointer. The old array is
    // saved across it, so that hw_build_ports can still free it.
    hw_record *ports = slot->ports;
    *slot = *desc;
    slot->ports = ports;
    // This also clears present and known, so the caller has to set both after the clone, not
    // before.
    hw_reset_slot(slot, number, chassis);
}

// The ports of a freshly matched slot, numbered from 1: false when out of memory.
bool hw_build_ports(hw_record *slot)
{
    // The previous card's array goes first, so a new card without ports ends with a null pointer
    // and not with its predecessor's ports.
    free(slot->ports);
    slot->ports = nullptr;
    if (slot->child_count <= 0 || !slot->port_template)
        return true;
    slot->ports = static_cast<hw_record *>(calloc(static_cast<size_t>(slot->child_count), sizeof(hw_record)));
    if (!slot->ports)
        return false;
    for (int p = 0; p < slot->child_count; p++) {
        hw_record *port = &slot->ports[p];
        *port = *slot->port_template;
        port->parent = slot;
        // In port and slot records children points back up to the owner. Only the chassis record's
        // children is an owned array, the one free_system frees.
        port->children = slot;
        port->number = p + 1;
        port->known = 1;
        port->present = 1;
        port->system = slot->system;
        // Runs last, so that the hook finds the links, number and flags already set.
        hw_run(port->init, port);
    }
    return true;
}

// The first detection: the system, its pool and the chassis record.
hw_system *hw_new_system(const hw_record *desc, const uint8_t *image)
{
    auto *sys = static_cast<hw_system *>(calloc(1, sizeof(hw_system)));
    auto *pool = static_cast<sbuf *>(calloc(1, sizeof(sbuf)));
    auto *c = static_cast<hw_record *>(malloc(sizeof(hw_record)));
    // All three allocations are tested together; free accepts null, so a partial failure leaves
    // nothing behind.
    if (!sys || !pool || !c) {
        free(sys);
        free(pool);
        free(c);
        return nullptr;
    }
    *sys = {nullptr, pool, HW_TEST_SECONDS, 0};
    zbt_init(0);
    *c = *desc;
    printf("detect: chassis %s (idc %d, rev %d)!\n", c->name, hw_idc(image), hw_revision(image));
    // Has to follow the descriptor copy, which would otherwise overwrite the image.
    memcpy(c->eeprom, image, HW_EEPROM_SIZE);
    // The zeroed records matter: hw_detect_slot relies on present being 0 and ports being null the
    // first time it sees a slot.
    c->children = static_cast<hw_record *>(calloc(static_cast<size_t>(c->child_count), sizeof(hw_record)));
    SB_ASSERT_TEXT(c->children, "c->slots");
    c->present = 1;
    c->number = 1;
    c->system = sys;
    sys->chassis = c;
    return sys;
}

// Brings one slot record in line with the hardware: empty, unchanged, unknown or newly matched.
// Slots count from 1 and the array from 0, so slot 1 is children[0].
void hw_detect_slot(hw_record *chassis, int s)
{
    hw_record *slot = &chassis->children[s - 1];
    chassis->mark = nullptr;
    slot->mark = nullptr;
    uint8_t image[HW_EEPROM_SIZE];
    // The order counts: zbt_module_exists takes no slot and asks about whichever module was
    // switched to last. The EEPROM is read only once a module has answered.
    if (zbt_switch_module(s, 0) != 0 || zbt_module_exists(0) != 1 || zbt_read_from_eep(s, image) != 0) {
        hw_reset_slot(slot, s, chassis);
        printf("detect: slot %d: empty\n", s);
        return;
    }
    if (slot->present) {
        // Equal identification bytes count as the same card: its record and ports stay as they are
        // and no hook runs again.
        if (memcmp(slot->eeprom, image, ZBT_ID_BYTES) == 0) {
            printf("detect: slot %d: %s\n", s, slot->name);
            return;
        }
        // The old card's hooks run here, ports before slot, because hw_clone_slot replaces the
        // record that holds their pointers.
        hw_fini_ports(slot);
        hw_run(slot->fini, slot);
    }
    uint32_t idc = hw_idc(image), rev = hw_revision(image);
    const hw_record *desc = hw_match(hw_slot_list, hw_slot_count, idc, rev);
    if (!desc) {
        hw_reset_slot(slot, s, chassis);
        printf("detect: slot %d: unknown idc %d, rev %d!\n", s, idc, rev);
        return;
    }
    hw_clone_slot(slot, desc, s, chassis);
    slot->present = 1;
    slot->known = 1;
    printf("detect: slot %d: %s (idc %d, rev %d)!\n", s, slot->name, idc, rev);
    memcpy(slot->eeprom, image, HW_EEPROM_SIZE);
    // Comes before hw_build_ports, which therefore reads child_count and port_template as this
    // hook left them.
    hw_run(slot->init, slot);
    slot->parent = chassis;
    slot->system = chassis->system;
    slot->children = chassis;
    SB_ASSERT_TEXT(hw_build_ports(slot), "s->ports");
}

// The number argument of the hub commands: false after the usage line.
bool zbt_arg(int argc, char **argv, int *value)
{
    // The hub and the muxes take one byte.
    int64_t v = 0;
    if (argc < 2 || str_to_number(argv[1], 0, 0, 0xFF, &v) != 0) {
        printf("%s\n", ZBT_USAGE);
        // The value is left unwritten here, so callers may use theirs only after true.
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// A location number, saturated to 32 bits as on the target.
int32_t loc_number(const char **p)
{
    // Base 0 also takes hexadecimal and octal, so 010 is 8. A dot is skipped only after a nonzero
    // number; at the end of the text strtoll yields 0, which parse_loc_str takes as the end of the
    // location.
    char *end = nullptr;
    long long v = strtoll(*p, &end, 0);
    if (v != 0 && *end == '.')
        end++;
    *p = end;
    // Clamping keeps huge numbers from wrapping into valid ones: 4294967297 becomes INT32_MAX,
    // where plain truncation would give 1, the valid chassis.
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

}  // namespace

// Detection's rows, searched in order.
const hw_record *const hw_chassis_list[] = {
    &vitesse_288_chassis, &qcx_72_3x_chassis,  &qcx_72_4x_chassis,   &qcx_72_5x_chassis,  &qcx_72_3Rx_chassis,
    &qcx_144_3x_chassis,  &qcx_144_4x_chassis, &qcx_144_5x_chassis,  &qcx_144_8x_chassis, &qcx_144_hs_chassis,
    &qcx_288_4x_chassis,  &qcx_288_11x_chassis, &qcx_36_8x_chassis,  &qcx_36_HS_chassis,
};
const int hw_chassis_count = static_cast<int>(std::size(hw_chassis_list));
const hw_record *const hw_slot_list[] = {&sfp_cdr_slot, &sfp_cdr_mr_slot, &sfp_slot, &sfp_clc_stretc_slot};
const int hw_slot_count = static_cast<int>(std::size(hw_slot_list));

// ---- hub routines -------------------------------------------------------------------

int zbt_switch_hub(int value, int verbose)
{
    uint8_t b = static_cast<uint8_t>(value);
    if (zbt_xfer(ZBT_WRITE_FLAGS, ZBT_HUB_DEV, -1, &b, 1) != 1) {
        if (verbose)
            printf("ERROR: switch_hub(%d)\n", value);
        return 1;
    }
    if (verbose)
        printf("%s: to 0x%x\n", "zbt_switch_hub", value);
    return 0;
}

// Makes all four writes even when one fails, and answers 1 if any did. When the writes succeed,
// the hub is left at 1.
int zbt_init(int verbose)
{
    static constexpr int sequence[] = {0, 2, 0, 1};
    int failed = 0;
    for (int v : sequence)
        failed |= zbt_switch_hub(v, verbose);
    return failed ? 1 : 0;
}

int zbt_write_reg(int reg, uint8_t value)
{
    return zbt_xfer(ZBT_WRITE_FLAGS, ZBT_FPGA_DEV, reg, &value, 1) == 1 ? 0 : 1;
}

// A failed read ends the whole program, so a return means value was filled in; callers need not
// check the result.
int zbt_read_reg(int reg, uint8_t *value)
{
    if (zbt_xfer(ZBT_READ_FLAGS, ZBT_FPGA_DEV, reg, value, 1) != 1) {
        printf("%s: something bad happened; offset=%x; exiting.\n", "zbt_read_reg", reg);
        exit(1);
    }
    return 0;
}

// Answers 1 when the byte was written and 0 otherwise, the reverse of zbt_write_reg.
int zbt_write_fpga_regs(int offset, int count, uint8_t value)
{
    // One byte is all the source holds; a longer count cannot be moved.
    if (count != 1)
        return 0;
    return zbt_xfer(ZBT_WRITE_FLAGS, ZBT_FPGA_DEV, offset, &value, 1) == count ? 1 : 0;
}

int zbt_switch_module(int slot, int verbose)
{
    if (zbt_write_reg(ZBT_REG_MODULE, static_cast<uint8_t>(slot))) {
        if (verbose)
            printf("error: switch_module(%d)\n", slot);
        return 1;
    }
    if (verbose)
        printf("%s: to %d\n", "zbt_switch_module", slot);
    return 0;
}

int zbt_select_sfp(int sfp, int verbose)
{
    // SFP n goes by n + ZBT_REG_SFP_BASE twice: as the value written to the bus register here, and
    // as the register number in sfp_exists_p.
    if (zbt_write_reg(ZBT_REG_BUS, static_cast<uint8_t>((sfp + ZBT_REG_SFP_BASE) & 0xFF))) {
        if (verbose)
            printf("error: zbt_select_sfp(%d)\n", sfp);
        return 1;
    }
    if (verbose)
        printf("%s: to %d\n", "zbt_select_sfp", sfp);
    return 0;
}

// Writes the select value to the given register: ZBT_REG_BUS before an EEPROM access, ZBT_REG_PING
// after a read.
int zbt_select_eep(int reg, int verbose)
{
    if (zbt_write_reg(reg, ZBT_SELECT)) {
        if (verbose)
            printf("error: eep_select(%d)\n", reg);
        return 1;
    }
    if (verbose)
        printf("%s: to %d\n", "zbt_select_eep", reg);
    return 0;
}

int zbt_select_module_eep(int slot)
{
    if (zbt_switch_module(slot, 0)) {
        RIGSH_WHERE();
        printf("switch_module(%d) failed!\n", slot);
        return -1;
    }
    zbt_select_eep(ZBT_REG_BUS, 0);
    return 0;
}

int zbt_read_from_eep(int slot, uint8_t *buffer)
{
    // Slot 0 stands for the chassis's own EEPROM.
    if (slot == 0)
        slot = ZBT_CHASSIS_SLOT;
    if (zbt_select_module_eep(slot))
        return -1;
    int rc = zbt_eeprom.read(&zbt_eeprom, nullptr, nullptr, 0, buffer, HW_EEPROM_SIZE);
    // Done before rc is examined, so that a failed read is followed by this write too.
    zbt_select_eep(ZBT_REG_PING, 0);
    if (rc) {
        printf("Reading from the eeprom in slot:%d failed\n", slot);
        return -1;
    }
    return 0;
}

int zbt_write_to_eep(int slot, uint8_t *image, int length)
{
    if (slot == 0)
        slot = ZBT_CHASSIS_SLOT;
    if (zbt_select_module_eep(slot))
        return -1;
    // The length test comes first because the checks read up to byte 3: an image needs at least 4
    // bytes. A low byte of 0 is refused whatever the high byte holds.
    if (length <= IDC_BYTE_REV || image[IDC_BYTE_LOW] == 0) {
        printf("*****Invalid IDC*****\n");
        return -1;
    }
    if (image[IDC_BYTE_REV] == 0) {
        printf("*****Invalid revision*****\n");
        return -1;
    }
    if (image[IDC_BYTE_PORT_CODE] == 0) {
        printf("*****Invalid port code*****\n");
        return -1;
    }
    return zbt_eeprom.write(&zbt_eeprom, nullptr, nullptr, 0, image, length);
}

int zbt_module_exists(int verbose)
{
    uint8_t v = 0;
    zbt_read_reg(ZBT_REG_PING, &v);
    if (verbose)
        printf("%s: 0x%x\n", "zbt_module_exists", v);
    return (v & ZBT_PING_MASK) == ZBT_PING_MODULE ? 1 : 0;
}

int sfp_exists_p(int sfp)
{
    // SFPs count from 1; 0 would address the base register itself.
    SB_ASSERT_TEXT(sfp > 0, "sfp>0");
    uint8_t v = 0;
    zbt_read_reg(sfp + ZBT_REG_SFP_BASE, &v);
    return v & 1;
}

// ---- locations ----------------------------------------------------------------------

int parse_loc_str(hw_location *loc, const char *text)
{
    *loc = {0, 0, 0};
    // Reads up to three numbers, and a zero or the end of the text stops it with success. "1.2.3"
    // gives 1, 2, 3; "1.2" leaves port 0; an empty text leaves all three 0. On failure loc keeps
    // the parts accepted so far.
    const char *p = text;
    int32_t chassis = loc_number(&p);
    if (chassis == 0)
        return 0;
    if (chassis != 1) {
        printf("Can't find chassis in loc:%s\n", text);
        return -1;
    }
    loc->chassis = chassis;
    int32_t slot = loc_number(&p);
    if (slot == 0)
        return 0;
    if (slot < 0) {
        printf("Can't find Slot in location:%s\n", text);
        return -1;
    }
    loc->slot = slot;
    int32_t port = loc_number(&p);
    if (port == 0)
        return 0;
    if (port < 0) {
        printf("Can't find Port in location:%s\n", text);
        return -1;
    }
    loc->port = port;
    if (loc_number(&p) != 0) {
        printf("Doesn't look like a valid location:%s\n", text);
        return -1;
    }
    return 0;
}

// ---- the model ---------------------------------------------------------------------------

uint32_t hw_idc(const uint8_t *image)
{
    // The top bit of the high byte is not part of the IDC. Low 0x34 with high 0x81 gives 0x134, or
    // 308; a high byte of 0xFF masks to 0x7F, which means no high part, and gives 0x34, or 52.
    uint32_t high = image[IDC_BYTE_HIGH] & IDC_HIGH_MASK;
    return high == IDC_HIGH_MASK ? image[IDC_BYTE_LOW] : image[IDC_BYTE_LOW] + (high << 8);
}

uint32_t hw_revision(const uint8_t *image)
{
    return image[IDC_BYTE_REV];
}

const hw_record *hw_match(const hw_record *const *list, int count, uint32_t idc, uint32_t rev)
{
    for (int i = 0; i < count; i++) {
        const hw_record *d = list[i];
        // min_rev is included and rev_limit is not, and 0 leaves that side open: 2 and 5 accept
        // revisions 2, 3 and 4. The first fitting row wins, so order matters where ranges overlap.
        if (d->idc == idc && (d->min_rev == 0 || d->min_rev <= rev) && (d->rev_limit == 0 || d->rev_limit > rev))
            return d;
    }
    return nullptr;
}

// The first call builds the model; later calls keep the chassis record and only go over the slots
// again. When the first call answers -1, the model pointer is still null.
int detect_system(hw_system **model)
{
    SB_ASSERT(model);
    printf("%s\n* Detecting hardware...\n%s\n", STARS, STARS);
    uint8_t image[HW_EEPROM_SIZE];
    if (zbt_read_from_eep(ZBT_CHASSIS_SLOT, image)) {
        printf("detect: unknown chassis, ignoring (this chassis is probalby not supported).\n");
        return -1;
    }
    hw_record *c;
    if (!*model) {
        const hw_record *desc = hw_match(hw_chassis_list, hw_chassis_count, hw_idc(image), hw_revision(image));
        if (!desc) {
            printf("detect: unknown chassis idc %d, rev %d!\n", hw_idc(image), hw_revision(image));
            printf("detect: ignoring (this chassis is probalby not supported).\n");
            return -1;
        }
        hw_system *sys = hw_new_system(desc, image);
        if (!sys) {
            printf("detect: out of memory\n");
            return -1;
        }
        *model = sys;
        c = sys->chassis;
        hw_run(c->init, c);
    } else {
        // On a repeated detection the image just read shows only that the chassis answers; its
        // contents are not compared with the record.
        c = (*model)->chassis;
        printf("detect: chassis %s\n", c->name);
    }
    for (int s = 1; s <= c->child_count; s++)
        hw_detect_slot(c, s);
    return 0;
}

// Takes the model down from the leaves: port hooks, slot hooks, port arrays, then the pool, the
// slot array, the chassis and the system. Null, or a model already freed, is accepted.
void free_system(hw_system **model)
{
    if (!model || !*model)
        return;
    hw_system *sys = *model;
    hw_record *c = sys->chassis;
    for (int s = 0; c && s < c->child_count; s++) {
        hw_record *slot = &c->children[s];
        if (slot->present) {
            hw_fini_ports(slot);
            hw_run(slot->fini, slot);
        }
        free(slot->ports);  // a slot found empty later keeps its ports until here
    }
    if (sys->pool)
        sbfree(sys->pool);
    free(sys->pool);
    if (c)
        free(c->children);
    free(c);
    free(sys);
    *model = nullptr;
}

// ---- commands -------------------------------------------------------------------------

int zbt_hub_cmd(int argc, char **argv)
{
    // Stays unset when zbt_arg refuses the argument. The command answers 0 in that case and after
    // a failed switch too; the printed message is the only sign.
    int v;
    if (zbt_arg(argc, argv, &v))
        zbt_switch_hub(v, 1);
    return 0;
}

int zbt_init_cmd(int, char **)
{
    zbt_init(1);
    return 0;
}

int zbt_module_cmd(int argc, char **argv)
{
    int v;
    if (zbt_arg(argc, argv, &v))
        zbt_switch_module(v, 1);
    return 0;
}

int zbt_sfp_cmd(int argc, char **argv)
{
    int v;
    if (zbt_arg(argc, argv, &v))
        zbt_select_sfp(v, 1);
    return 0;
}

int zbt_prog_eep_cmd(int, char **)
{
    printf("\n\nWelcome to your friendly EEPROM programming helper!\n");
    printf("You can quit any time by typing in 'quit' or pressing ctrl-d\n");
    // A hub that does not take the sequence is treated as no chassis, and the dialogue never
    // starts.
    if (zbt_init(0)) {
        RIGSH_WHERE();
        printf("no QCX chassis found (no hub select)!\n");
        return -1;
    }
    eep_prog_dialogue(&zbt_eep_prog);
    return 0;
}
