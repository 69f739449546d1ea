// The cross-connect chassis from rigsh: the hub that connects the backplane
// bus to one slot, the slot FPGA's selection registers, the identification
// EEPROMs behind them, location strings (chassis.slot.port), and the
// detected hardware model of chassis, slot and port records cloned from
// constant descriptors by board id and revision.
#pragma once

#include "libhearth/hearth.h"

#include <cstdint>

constexpr uint32_t ZBT_HUB_DEV = 0x71;
constexpr uint32_t ZBT_FPGA_DEV = 0x60;
constexpr int ZBT_REG_PING = 0;      // upper nibble 6: a module; writing 1 releases its EEPROM
constexpr int ZBT_REG_MODULE = 2;
constexpr int ZBT_REG_BUS = 4;       // 1 the module's EEPROM, 7 + n SFP n
constexpr int ZBT_REG_SFP_BASE = 7;  // + n: SFP n status, bit 0 present
constexpr int ZBT_CHASSIS_SLOT = 15;
// The most carrier slots of a cross-connect chassis: a location's slot past
// them names nothing (the hub's select register would take it modulo 256).
constexpr int ZBT_SLOTS_MAX = 8;
constexpr int HW_EEPROM_SIZE = 256;

int zbt_switch_hub(int value, int verbose);
int zbt_init(int verbose);
int zbt_write_reg(int reg, uint8_t value);
// Ends the program (status 1) when the read fails: nothing can be trusted after.
int zbt_read_reg(int reg, uint8_t *value);
int zbt_write_fpga_regs(int offset, int count, uint8_t value);
int zbt_switch_module(int slot, int verbose);
int zbt_select_sfp(int sfp, int verbose);
int zbt_select_eep(int reg, int verbose);
int zbt_select_module_eep(int slot);
// Slot 0 means the chassis (15).
int zbt_read_from_eep(int slot, uint8_t *buffer);
int zbt_write_to_eep(int slot, uint8_t *image, int length);
int zbt_module_exists(int verbose);
int sfp_exists_p(int sfp);

// ---- locations ---------------------------------------------------------------

struct hw_location {
    int32_t chassis;
    int32_t slot;
    int32_t port;
};

// "chassis[.slot[.port]]": 0, or -1 after a message.
int parse_loc_str(hw_location *loc, const char *text);

// ---- the hardware model -----------------------------------------------------------

struct hw_system;
struct hw_record;
typedef void (*hw_record_op)(hw_record *r);
typedef int (*hw_open_op)(hw_record *r);

struct hw_record {
    uint8_t eeprom[HW_EEPROM_SIZE];
    const char *kind;       // "chassis", "slot", "port"
    const char *name;
    int present;
    int known;              // also the cross-connect tests' port mark
    int active;             // the cross-connect tests' own
    uint32_t idc;
    uint32_t min_rev;       // 0: no minimum
    uint32_t rev_limit;     // 0: no limit; matches revisions below it
    int child_count;        // slots of a chassis, ports of a slot
    int number;
    hw_record *mark;        // chassis: whose hub channel was selected last
    hw_record *parent;
    hw_system *system;
    hw_record_op init;
    hw_record_op fini;
    hw_open_op open;
    hw_record *children;    // chassis: its slot array; others: the parent
    const hw_record *port_template;
    hw_record *ports;
    const void *ops;        // the kind's further operations (crosspoint, SFP access, CDR)
    hw_record *partner;     // port: the port the tests pair it with
    uint32_t timer_high;    // port: the checker timer's start, a 40-bit value
    uint32_t timer_low;
};

// A constant descriptor: what detection matches and clones.
constexpr hw_record hw_desc(const char *kind, const char *name, uint32_t idc, uint32_t min_rev, uint32_t limit,
                            int children, hw_open_op open, const void *ops, hw_record_op init = nullptr,
                            hw_record_op fini = nullptr, const hw_record *port_template = nullptr)
{
    hw_record r{};
    r.kind = kind;
    r.name = name;
    r.idc = idc;
    r.min_rev = min_rev;
    r.rev_limit = limit;
    r.child_count = children;
    r.open = open;
    r.ops = ops;
    r.init = init;
    r.fini = fini;
    r.port_template = port_template;
    return r;
}

struct hw_system {
    hw_record *chassis;
    sbuf *pool;             // the cross-connect tests' report
    int test_seconds;
    int verbose;
};

// The descriptor lists, searched in order.
extern const hw_record *const hw_chassis_list[];
extern const int hw_chassis_count;
extern const hw_record *const hw_slot_list[];
extern const int hw_slot_count;

uint32_t hw_idc(const uint8_t *image);
uint32_t hw_revision(const uint8_t *image);
// The first descriptor matching idc and revision, or null.
const hw_record *hw_match(const hw_record *const *list, int count, uint32_t idc, uint32_t rev);

// Detects (or re-detects) the chassis and its slots into *model: 0, or -1
// when the chassis is unknown (the model then stays as it was).
int detect_system(hw_system **model);
void free_system(hw_system **model);

// The main table's hub commands.
int zbt_hub_cmd(int argc, char **argv);
int zbt_init_cmd(int argc, char **argv);
int zbt_module_cmd(int argc, char **argv);
int zbt_sfp_cmd(int argc, char **argv);
int zbt_prog_eep_cmd(int argc, char **argv);
