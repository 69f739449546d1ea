// The bus path to a module and the low-level backplane drivers: connection
// ids and the process's one open path, the register bank transfers of the
// sbt, zbt, asbt and management-module interfaces, and the five opslo
// records with their detection.
//
// Threads: poller thread only (and clean_backplane before it runs), under
// the bus reservation.  Nothing here locks.
#pragma once

#include "sbtd/core/element.h"
#include "sbtd/core/seams.h"

#include <cstdint>

// ---- connection ids -----------------------------------------------------------------

// Bits 12-15 are the kind, the low 12 bits a number of that kind.
constexpr uint32_t CON_KIND_SHIFT = 12;
constexpr uint32_t CON_KIND_MASK = 0xF;
constexpr uint32_t CON_NUMBER_MASK = 0xFFF;
constexpr uint32_t CON_KIND_REGS = 0;
constexpr uint32_t CON_KIND_EEPROM = 2;
constexpr uint32_t CON_KIND_CHILD = 4;
constexpr uint32_t CON_KIND_REMOTE = 5;
constexpr uint32_t CON_ID_FLUSH = 3;        // register flushes and reads
constexpr uint32_t CON_ID_EEPROM = 0x2000;  // the identification EEPROM
constexpr uint32_t CON_ID_CHILD = 0x4000;   // + child id - 1
constexpr uint32_t CON_ID_REMOTE = 0x5000;  // on behalf of a managed remote element

// element.con_state
constexpr uint32_t CON_STATE_OPEN = 1;
constexpr uint32_t CON_STATE_CLOSED = 2;

constexpr uint32_t con_kind(uint32_t id) { return (id >> CON_KIND_SHIFT) & CON_KIND_MASK; }
inline uint32_t con_child_select(const element *child)
{
    return CON_ID_CHILD + static_cast<uint32_t>(child->id - 1);
}

// Forgets the open path.
void con_init(void);
// The element at the end of the open path, or null (also when it was
// swapped since: then the path is forgotten with a log line).
element *con_get_elem(void);
// Closes the whole open path up to the root and forgets it.
void con_fini(void);
// 1 when e's parent is open with e's child select, else 0.
int con_elem_is_already_open(element *e, uint32_t con_id);
// Forgets the path when it ends at e, marking e closed: for a driver that
// has just closed e's selection itself.
void con_forget(element *e);
// Before e is freed: when the open path ends at e its selections close, up
// to the root, whatever the module answers.  An element freed with its
// module still there (not ready, a failed plug-in) would otherwise leave
// the module's window on at an address it shares with the other slots.
void con_release(element *e);
// The first opslo connection operation on e's chain below the root, else
// the sbt driver's.
int default_con_open(element *e, uint32_t con_id);
int default_con_close(element *e, uint32_t con_id);

// ---- register bank transfer ---------------------------------------------------------

// Bank argument of ll_bank_sync and ll_refresh_reg: a row kind, and the
// refresh bit (read back the registers marked for refresh; clear: write the
// dirty ones).
constexpr uint32_t BANK_PIN = 0;
constexpr uint32_t BANK_POUT = 1;
constexpr uint32_t BANK_PMEM = 4;
constexpr uint32_t BANK_REFRESH = 0x80000000u;

// sbt select modes
constexpr int SBT_MODE_PIN = 0;
constexpr int SBT_MODE_1 = 1;
constexpr int SBT_MODE_POUT = 2;
constexpr int SBT_BANKS = 5;
constexpr int SBT_EEPROM_SELECT_BIT = 10;  // of pout bank 0

uint8_t get_bank_bits(int bank);
int sbt_bank_select(element *e, int bank, int mode);
int sbt_bank_sel(element *e, int bank, int mode);
// The hardware's 12-bit pout of the bank, or -1.
int sbt_pout_read(element *e, int bank);
int sbt_reg_flush_ll(element *e);
int sbt_reg_read_ll(element *e);
// Bytes moved, addressed to e's own device.
int zbt_i2c_msg(element *e, int write, int32_t offset, uint8_t *data, uint32_t len);
int zbt_reg_flush_ll(element *e);
int zbt_reg_read_ll(element *e);
int ll_bank_sync(element *e, Regs *image, uint32_t bank);
int ll_refresh_reg(element *e, Regs *image, int32_t byte_offset, int32_t count, uint32_t bank);

// ---- low-level drivers ----------------------------------------------------------------

// Fixed device addresses
constexpr uint32_t SBT_CHASSIS_ADDR = 0x70;
constexpr uint32_t SBT_SLOT_ADDR = 0x20;  // | (slot - 1)
constexpr uint32_t SBT_EEPROM_ADDR = 0x54;
constexpr uint32_t ZBT_HUB_ADDR = 0x71;
constexpr uint32_t ZBT_CARRIER_ADDR = 0x60;
constexpr uint32_t ZBT_EEPROM_ADDR = 0x56;
constexpr uint32_t ASBT_EEPROM_ADDR = 0x54;
constexpr uint32_t ASBT_PE_EEPROM_ADDR = 0x59;
constexpr uint32_t NMTV_EEPROM_ADDR = 0x50;
constexpr int ZBT_MODULE_NONE = 15;

extern const opslo_ops sbt_opslo;
extern const opslo_ops asbt_opslo;
extern const opslo_ops zbt_opslo;
extern const opslo_ops nmtv_opslo;
extern const opslo_ops dummy_opslo;

int non_sbt_i2c(element *e, i2c_cmd *request);
// Always 0.
int hub_select_child(element *e, int channel);
// 0 when the carrier took the module number, else 1.
int lqd_module_select(element *e, int module);
// 0, or -1 with a log line.
int nmtv_fpga_access(uint32_t flags, uint8_t *data, int32_t offset, uint32_t len);

int sbt_con_open(element *e, uint32_t con_id);
int sbt_con_close(element *e, uint32_t con_id);
int asbt_con_open(element *e, uint32_t con_id);
int asbt_con_close(element *e, uint32_t con_id);
int zbt_con_open(element *e, uint32_t con_id);
int zbt_con_close(element *e, uint32_t con_id);
int nmtv_con_open(element *e, uint32_t con_id);
int nmtv_con_close(element *e, uint32_t con_id);
// Whether writes to e's registers have failed since the last one that went
// through (said once, as a condition that lasts); forgotten when e goes.
bool writes_failing(const element *e);
void writes_forget(const element *e);
int zbt_reg_flush(element *e);
int sbt_reg_flush(element *e);

// The identity a module answers while its loader runs instead of its main
// FPGA (a load cut by a stopped daemon leaves it there).
constexpr int32_t IDC_LOADER = 253;

// Board id and revision words from the EEPROM (only for _idc 253-255).
int eep_read_id(element *e, int retry);
int eep_read_extended(element *e);
// The idc byte read until two reads agree, or -1.
int sbt_read_idc(element *e);

int ll_detect(element *e);
void dummy_detect(element *e);
void nmtv_detect(element *e);
void zbt_detect(element *e);
void asbt_detect(element *e);
void sbt_detect(element *e);
// Whether a module of its own answers at a local slot's backplane address
// (a slot of an sbt chassis; false for any other).
bool sbt_slot_answers(const element *e);
// Whether a module that detection found at its local slot's backplane
// address still answers there: 1 yes, 0 no, -1 when no such probe applies
// (another kind of module, a remote one, the management slot).
int sbt_slot_probe(const element *e);
// Removes EEPROM selections that a previous run left on the backplane.
void clean_backplane(void);
// Switches off the message and loader windows (register 0 of every advanced
// module and loader) that a previous run left on: at start-up only.
void clean_backplane_windows(void);

// ---- shared by the driver files ---------------------------------------------------------

// The name the drivers' lines give an element: its location text.
inline const char *ll_name(const element *e) { return e->loc.text; }
inline const char *ll_ok_fail(bool ok) { return ok ? "ok" : "fail"; }
// Sets the address of the next transfer; devid shows it.
inline void ll_set_xfer(element *e, uint32_t addr)
{
    e->xfer_devid = addr;
    e->devid = static_cast<int32_t>(addr);
}
