// The identification EEPROM programmer: the backplane access to a slot's
// identification EEPROM (directly or through the module's ICM), the image
// of base data, MAC, serial number and TLV items, its print, the
// interactive dialogue of sbt-prog-eep and zbt-prog-eep with single,
// chassis and gang programming, and the passive-module image commands.
#pragma once

#include "rigsh/menu.h"

#include <cstdint>

constexpr int EEP_PROG_IMAGE_SIZE = 256;
constexpr int EEP_PROG_WRITE_SIZE = 128;  // what the dialogue programs
constexpr int EEP_PROG_MAX_SLOT = 16;     // 0 is the chassis
constexpr int EEP_PROG_SERIAL_SIZE = 12;  // stored without terminator when full
constexpr int EEP_PROG_MAC_SIZE = 6;
constexpr int EEP_PROG_MODEL_MAX = 50;
constexpr int EEP_PROG_ASSEMBLY_MAX = 20;

// Image bytes 0-4, the base data.
constexpr int EEP_BYTE_IDC_LOW = 0;
constexpr int EEP_BYTE_PORT_TYPE1 = 1;
constexpr int EEP_BYTE_PORT_TYPE2 = 2;
constexpr int EEP_BYTE_REV = 3;
constexpr int EEP_BYTE_IDC_HIGH = 4;   // bits 0-6 board id bits 8-14, bit 7 the colour
constexpr uint8_t EEP_IDC_HIGH_MASK = 0x7F;
constexpr uint8_t EEP_COLOR_BIT = 0x80;
constexpr int EEP_COLOR_SHIFT = 7;
constexpr int EEP_IDC_HIGH_SHIFT = 8;  // board id bits 8-14 sit in byte 4
constexpr int EEP_BASE_BYTES = 5;

// One slot's (0: the chassis) serial number and MAC address.
struct eep_slot_values {
    char serial[EEP_PROG_SERIAL_SIZE];  // NUL-padded, not terminated when full
    uint8_t mac[EEP_PROG_MAC_SIZE];
};

typedef int (*eep_prog_write_fn)(int slot, uint8_t *image, int length);
typedef int (*eep_prog_read_fn)(int slot, uint8_t *image);  // EEP_PROG_IMAGE_SIZE bytes
typedef void (*eep_prog_print_fn)(int slot, const uint8_t *image);

// The dialogue's values: one record per command.  Everything survives from
// one run to the next but the per-slot table, freed at the end of each run.
struct eep_prog_state {
    menu_state menu;  // first: the menu actions get it as their state
    int32_t idc;
    int32_t port_type1;
    int32_t port_type2;
    int32_t revision;
    int32_t color;  // 1 black, 0 other
    int slot_count;
    eep_slot_values *slots;  // malloc'd, indexed by slot, zero-filled when grown
    char model[EEP_PROG_MODEL_MAX + 1];
    char top_assembly[EEP_PROG_ASSEMBLY_MAX + 1];
    uint16_t vlan;
    int32_t first_slot;
    int32_t last_slot;
    eep_prog_write_fn write;
    eep_prog_read_fn read;
    eep_prog_print_fn print_ext;
};

// sbt-prog-eep's record (backplane access, colour 1, gang 1-15) and
// zbt-prog-eep's (the cross-connect hub, colour 0, gang 0-0).
extern eep_prog_state sbt_eep_prog;
extern eep_prog_state zbt_eep_prog;

// The I2C device of a slot's controller: 0x70 for 0, 0x20 + slot - 1 for
// 1-16.  A slot above 16 stops the program: callers check outside input.
uint32_t devid_for(int slot);

// The ways to a slot's identification EEPROM.
enum sbt_eep_way { SBT_EEP_NONE = -1, SBT_EEP_DIRECT = 0, SBT_EEP_ICM = 1 };
// Which way the module in slot takes ("woops, no board" when none answers).
sbt_eep_way sbt_eep_method(int slot);
// Reads the slot's EEP_PROG_IMAGE_SIZE bytes / writes length bytes from
// offset 0: 0, or non-zero after a message.
int sbt_read_eep(int slot, uint8_t *image);
int sbt_write_eep(int slot, uint8_t *image, int length);

// The base data and the rest of an image (the passive-module layout for
// board id 521, else the TLV area).  Both only read the 256 bytes of image.
void eep_print_info(int slot, const uint8_t *image);
void sbt_print_ext_eep(int slot, const uint8_t *image);

// Builds the slot's image from the state into image (EEP_PROG_IMAGE_SIZE
// bytes): 0, or -1 when the TLV items do not fit (after a message).
int eep_build_image(const eep_prog_state *st, int slot, uint8_t *image);
// The slot's serial number and MAC (an empty serial and a zero MAC when the
// slot has no entry yet) / the entry to change, grown on demand: null when
// out of memory.
const eep_slot_values *eep_slot_get(const eep_prog_state *st, int slot);
eep_slot_values *eep_slot_grow(eep_prog_state *st, int slot);
void eep_slots_free(eep_prog_state *st);

// Builds, writes 128 bytes, reads back and compares: 0, or -1 after a message.
int program_and_verify_eep(eep_prog_state *st, int slot);
// Every slot of the gang range: 0, or 3 (MENU_FAILED) after the banner of
// the slots that failed.
int gang_program(eep_prog_state *st);
// Prints the slot's EEPROM and takes its base data and TLV items into the
// state: 0, or 3 when the read failed.
int load_eep_values(eep_prog_state *st, int slot);

// The dialogue on st's record, after the welcome lines: answers when the
// operator quits or input ends.
void eep_prog_dialogue(eep_prog_state *st);

// Handlers of the main table.
int sbt_prog_eep(int argc, char **argv);
int dump_passive_eep(int argc, char **argv);  // sbt-dump-eep and passive-dump-eep
int parse_passive_pmd(int argc, char **argv);
int program_passive_eep(int argc, char **argv);
