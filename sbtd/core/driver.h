// Driver records and the catalogues that lead from a board id, a revision
// or a port code to them.  Every record and catalogue is constant data.
#pragma once

#include "sbtd/core/element.h"

#include <cstdint>

struct BitEntry;  // a row of a source bit table

struct chassis_driver {
    uint32_t pin_count;       // registers of the pin image, 0 none
    uint32_t pout_count;
    uint32_t no_sfp;          // read by the chassis drivers
    const ElementOps *elem_ops;
    const ChassisOps *chassis_ops;
    const BitEntry *bits;
};

// What the port's I2C operation reaches of its pluggable's own devices
// (A0h and A2h): the quirk records touch only what is there.
enum : uint32_t {
    PLUGGABLE_DEVICES_LIVE = 0,       // read and written on the cage's path
    PLUGGABLE_DEVICES_READ_ONLY = 1,  // read through a window the module shows
    PLUGGABLE_DEVICES_NONE = 2,       // the pluggable data is the module's copy
};

struct port_driver {
    const ElementOps *elem_ops;
    const PortOps *port_ops;
    uint32_t pluggable_devices = PLUGGABLE_DEVICES_LIVE;
};

// Where an override takes a port's code from when it names none.
enum : uint32_t {
    PORT_CODE_OWN_BYTE = 0,     // the EEPROM byte of the port's own number
    PORT_CODE_EEPROM_1 = 1,     // EEPROM byte 1
    PORT_CODE_EEPROM_2 = 2,     // EEPROM byte 2
    PORT_CODE_FROM_DRIVER = 4,  // the override's driver (getPortCode)
};

constexpr int32_t PORT_OVERRIDE_END = -1;

// Lists end with a row whose port is PORT_OVERRIDE_END.
struct port_override {
    int32_t port;        // 0: any port, matched only by the search for 0
    uint32_t variant;    // 0: any variant, likewise
    uint32_t code_source;  // PORT_CODE_*
    uint32_t code;       // nonzero overrides the source
    const port_driver *driver;  // none: the port code's default
};

struct port_description {
    uint32_t port;  // 0 any
    const char *text;  // none ends the list
};

struct firmware_file;  // the loaders' own layout
struct RmFamily;       // remote-managed modules' hooks (sbtd/slots/rm/rm.h)

struct slot_driver {
    uint32_t reset;             // getReset's answer: 1 notSupported, 2 operating
    uint32_t operation_type;
    uint32_t portmap_variant;   // 0 means 1
    uint32_t led_count;         // 0 means two per port
    uint32_t port_data_rows;
    uint32_t model_suffix;      // 1 or 2: "/" and the prefix of EEPROM byte 1 or 2
    uint32_t pout_count;
    uint32_t pin_count;
    const SlotOps *slot_ops;
    const ElementOps *elem_ops;
    const BitEntry *bits;
    const port_override *overrides;
    const port_description *descriptions;
    const firmware_file *firmware;
    const dip_row *dip_rows;
    int32_t dip_count;
    const RmFamily *rm_family = nullptr;  // remote-managed families only
    bool virtual_slot = false;  // placed beside its wide module only: no module in a slot is one
    // Its loader answers the identity command as a loader (253): a module
    // found so is in this loader whatever board its EEPROM names.
    bool answers_as_loader = false;
    // Rows that put a device of the module on an address every slot shares
    // (an sbt module's pout bits of banks 0-3, an advanced module's register
    // fields, on while not 0): a run ended with one on left it on, so
    // start-up switches them off on a module of this board.  A cage select
    // the bit table names (I2C_CHILD_SELECT) counts as one without a row here.
    const BitEntry *windows = nullptr;
    // Of a module that carries remote units: whether the unit reached
    // through it is there, by what the module says of its far end now (one
    // fresh status read where it has one): 1 there, 0 gone, -1 cannot tell.
    int (*far_end)(element *unit) = nullptr;
    // Of a wide module that is plugged in, when a module of its own left
    // its span or came into it: places the virtual slots the span has room
    // for now and gives back those it has not, as its plug-in would, and
    // leaves the module itself (its state, its load, its row) alone.
    // Poller thread.  None: the module is plugged in again instead.
    void (*place_span)(element *e) = nullptr;
};

struct chassis_row {
    const char *name;
    int32_t idc;
    int32_t virtual_idc;   // board id of the virtual chassis standing for it, 0 none
    int32_t slots;
    int32_t min_rev;       // 0 open
    int32_t max_rev;       // 0 open
    int32_t chassis_type;
    const chassis_driver *driver;
};

struct module_row {
    const char *name;
    int32_t idc;           // above 100000: variant idc / 100000 of idc mod 100000
    const slot_driver *driver;
    int32_t ports;
    uint32_t nl_mask;      // bit n-1: port n shows "NL"
    int32_t min_rev;
    int32_t max_rev;
    int32_t module_type;   // the MIB slot type
};

struct portcode_row {
    const char *name;
    const char *prefix;
    uint32_t code;
    uint32_t port_type;
    uint32_t medium;
    uint32_t connector;
    double wavelength;     // nanometres, -1.0 none
    const port_driver *driver;
    uint32_t reserved;
};

extern const chassis_driver dummy_sbt_chassis_driver;
extern const chassis_driver dummy_zbt_chassis_driver;
extern const chassis_driver virtual_chassis_driver;
extern const slot_driver dummy_slot_driver;
extern const port_driver default_port_driver;
extern const port_driver default_gport_driver;

// The catalogues, generated from data/*.tsv.  Row 0 of each is the fallback
// ("unknown", board id or code 0).
extern const chassis_row chassis_catalogue[];
extern const int chassis_catalogue_size;
extern const module_row module_catalogue[];
extern const int module_catalogue_size;
extern const portcode_row portcode_catalogue[];
extern const int portcode_catalogue_size;

// Board ids, revisions and port codes come from module EEPROMs and
// registers: every value resolves to a row, never to a stop.
const chassis_row *lookup_chassis(int32_t idc, int32_t rev);
const module_row *lookup_slot(int32_t idc, int32_t rev);
// Whether a catalogue model of that name is a virtual slot's (placed only
// beside its wide module); false for NULL or a name of no row.
bool model_is_virtual_slot(const char *name);
// Tests only: the row's board id resolves to this row (every revision) until
// cleared with null; the row must outlive every element bound to it.
void set_slot_test_row(const module_row *row);
const portcode_row *lookup_portcode(uint32_t code);
const char *get_portcode_prefix(uint32_t code);
// The first override of the slot's driver with exactly this port and
// variant, or none.
const port_override *lookup_port_override(int32_t port, uint32_t variant, const element *slot);
// EEPROM byte n of the slot for n = 1 or 2 (the port codes), else 0.
uint32_t get_eeprom_port_code(const element *slot, int n);

// Binds a detected element to its catalogue row, driver and tables.
void setup_element(element *e);
