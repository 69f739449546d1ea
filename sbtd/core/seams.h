// Services of neighbouring parts of the core that the element tree calls:
// the connection layer, the low-level backplane drivers and the bit-table
// cache.  Their own files give them bodies.
#pragma once

#include "libbuslink/buslink.h"

#include <cstdint>

struct element;
struct element_tree;
struct metamib_var;
struct BitTableCache;
struct Regs;

// ---- connection layer --------------------------------------------------------------

constexpr uint32_t CON_ID_REGS = 1;          // register access of the element itself
constexpr uint32_t CON_ID_CHILD_BUS = 0x4000;  // the module's selection of a child bus

// Opens the bus path to an element: 0, or the failing step's result.
int con_open(element *e, uint32_t con_id);
// Closes nothing; 0.
int con_close(void);
int generic_con_open(element *e, uint32_t con_id);
int generic_con_close(element *e, uint32_t con_id);

// ---- low-level backplane drivers -----------------------------------------------------

enum : uint32_t {
    OPSLO_SBT = 0,
    OPSLO_ASBT = 1,
    OPSLO_ZBT = 2,
    OPSLO_NMTV = 3,
    OPSLO_DUMMY = 4,
};

struct opslo_ops {
    uint32_t kind;  // OPSLO_*
    void (*detect)(element *e);
    int (*i2c)(element *e, i2c_cmd *request);
    int (*con_open)(element *e, uint32_t con_id);
    int (*con_close)(element *e, uint32_t con_id);
    int (*reg_read)(element *e);
    int (*reg_flush)(element *e);
};

// ll_bank_sync's bank argument: only the registers marked for a read back.
constexpr uint32_t LL_SYNC_REFRESH_ONLY = 0x80000000u;
// Brings a register image and the hardware in line (bank: the image's kind
// bits, or-ed with LL_SYNC_REFRESH_ONLY): 0, or a failure.
int ll_bank_sync(element *e, Regs *image, uint32_t bank);

// One transfer on the sbt backplane; without an element, the raw request.
int sbt_i2c(element *e, i2c_cmd *request);

// Detection of a backplane position by each interface: sets the present
// flag and the board id of what answers.
void sbt_detect(element *e);
void zbt_detect(element *e);
void nmtv_detect(element *e);
// Removes EEPROM selections that a previous run left on the backplane.
void clean_backplane(void);
// Switches off the message and loader windows (register 0 of every advanced
// module and loader) that a previous run left on: at start-up only.
void clean_backplane_windows(void);
// Reads the rest of an EEPROM-described module's image.
int eep_read_extended(element *e);
// Closes the whole open bus path and forgets it.
void con_fini(void);

// ---- bit tables ------------------------------------------------------------------------

struct BitEntry;

// The compiled table of a source table, with a reference for the caller;
// none for no table.
BitTableCache *bitTableCompile(const BitEntry *table, const char *model);
// Drops one reference on a compiled bit table.
void freeBitTableCache(BitTableCache *cache);

// ---- firmware files ---------------------------------------------------------------------

struct SysFirmware;

// Copies a firmware row into out with its file name made a local path;
// returns out.
SysFirmware *fixup_firmware_row(const SysFirmware *row, SysFirmware *out);
// The file a firmware download by URL writes: /var/tmp/remote.rev, or
// "var/tmp/remote.rev" under the working directory in simulation, out of
// the firmware folder the list watches there.
const char *remote_firmware_path(void);

// ---- configuration store, meta-MIB rows, system objects ----------------------------------

// The store attaches (restore 0) or restores (1) the configuration of an
// element's location.  Callers hold ro_tree_lock for writing.
void csl_plugged_in(element *e, int configured, int restore);
// Whether e is a virtual slot (or its port) over a configuration the store
// keeps for another module.  Callers hold ro_tree_lock.
bool over_a_modules_configuration(element *e);
// Meta-MIB rows of an element's variables.
void metamib_add_rows(element *e, const metamib_var *vars);
void metamib_delete_all_rows(element *e);
void metamib_fini(void);
// The per-object shims of the system objects.
void init_sys_shims(void);
// Rewrites the tables of a tree.  Callers hold ro_tree_lock for reading.
void write_tables(element_tree *tree);
void tqs_source_fini(void);
// The software-update lock: taken while an update runs.
void updateSwInit(void);
int updateSwIsLocked(void);

// ---- read-only tree copies -----------------------------------------------------------------

// Makes the live and the read-only tree.
void copyTreeInit(void);
void copyTreeFini(void);
// A new read-only copy of a tree into *out.
void copySbtnixTree(element_tree **out, element_tree *from);
void destroySbtnixTree(element_tree *tree);
