// The pluggable transceiver port driver (sg_port_driver, xfp_port_driver):
// SFP, GBIC, XFP, QSFP and CXP cages.  Module drivers that wrap a pluggable
// port, and the later pluggable files (diagnostics, rows, getters, tunables,
// quirks), call the functions declared here.  Everything runs on the poller
// thread against the live tree.
#pragma once

#include "sbtd/core/element.h"
#include "sbtd/ports/sfp_eeprom.h"

#include <cstdint>

struct metamib_var;

// A quirk record of a special pluggable (constant data).
constexpr uint32_t SFP_HACK_NO_TXFAIL = 1u << 31;  // skip the TX-FAIL report

struct sfp_hack {
    uint32_t flags;                                        // SFP_HACK_*
    int (*identify)(element *port);                        // replaces the bit-rate check
    void (*plugout)(element *port);                        // before the removed trap
    void (*poll)(element *port);                           // at the end of every poll
    void (*dump)(element *port, sbuf *buf, int verbosity);
    int (*revision)(element *port, char *buf, int size);   // text appended to the revision; its length
    const metamib_var *metamib_vars;                       // added at insertion, removed at removal
};

extern const sfp_hack no_sfp_hacks;

// Areas of sg_port_pluggables_data (PortOps getPluggablesData's `page`).
enum : int {
    SG_AREA_BASE = 0,
    SG_AREA_EXT = 1,
    SG_AREA_VENDOR = 2,
    SG_AREA_DIAG = 3,
    SG_AREA_PAGE_SELECT = 4,
    SG_AREA_QSFP_UPPER = 5,
    SG_AREA_A2_PAGE_SELECT = 6,
    SG_AREA_USER_PAGE = 7,
    SG_AREAS,
};

// Port codes the driver tells apart.
enum : int32_t {
    SG_CODE_C18AS = 121,
    SG_CODE_SFP = 125,
    SG_CODE_GBIC = 147,
    SG_CODE_XFP = 197,
    SG_CODE_QSFP = 219,
    SG_CODE_CXP = 220,
};

// The port's port code (its catalogue row's), 0 without a row.
int32_t sg_port_code(const element *port);
// XFP and QSFP ports keep their identification in an upper page.
bool sg_upper_page_kind(const element *port);
// "SFP", "XFP", "GBIC", "QSFP", or "[UNKNOWN]" for C18AS and CXP.
const char *sg_kind_name(const element *port);

// PortOps getPluggablesData: moves `length` bytes of one area (SG_AREA_*)
// through the port's I2C path, retried up to 10 times.  `offset` is unused.
// Bytes moved; 0 when the area is empty for this port, the pluggable went
// away or every try failed.
int sg_port_pluggables_data(element *port, int area, int offset, uint8_t *buf, int length);

// The SFP's own devices as a cage host names them (the pluggable areas and
// the quirk records): 0x52 for A0h, 0x53 for A2h.
constexpr uint32_t SG_CAGE_HOST_A0 = 0x52, SG_CAGE_HOST_A2 = 0x53;
constexpr uint32_t SG_SFP_A0 = 0x50, SG_SFP_A2 = 0x51;

// ElementOps i2c of a port whose cage answers at the SFP's own devices:
// the cage host's names become 0x50 and 0x51, then the request goes on
// down the port's path as it would without this operation.
int sg_cage_own_devices_i2c(element *port, i2c_cmd *request);

// ElementOps plugin, plugout and poll of pluggable ports.
int sg_port_plugin(element *port);
int sg_port_plugout(element *port);
int sg_port_poll(element *port);

// The part lookup at insertion; the quirk's identify hook's answer, else 0.
int sg_identify(element *port);
// Logs the bit rates the pluggable supports against the port's own rate.
void sg_check_bit_rate(element *port);
// The insertion and removal work: rows, tunable settings, traps.
void sg_pluggable_inserted(element *port);
void sg_pluggable_removed(element *port);
// The diagnostics LED: off without diagnostics, yellow while a flag is
// raised, green otherwise.  clear_dd_led also sets dd_ok to 0.
void set_dd_led(element *port);
void clear_dd_led(element *port);
// The diagnostics LED set outright, for quirk records with flags of their own.
void turn_on_yellow_dd_led(element *port);
void turn_off_dd_led(element *port);

// 1 when a pluggable is present and its diagnostics image is current.
int sg_port_supports_sff_diags(element *port);
// 1 when a pluggable is present and its tunable page was read.
int sg_port_supports_stnbl(element *port);

// The bit rates the port's cached images announce.
sg_bit_rates sg_bit_rates_of(const element *port);

// Put the driver's members into a table copied from the defaults, for
// tables layered on this driver's.
void sg_port_ops_fill(PortOps *ops);
void sg_port_elem_ops_fill(ElementOps *ops);

extern const ElementOps sg_port_elem_ops;
extern const ElementOps xfp_port_elem_ops;
extern const PortOps sg_port_ops;
extern const PortOps xfp_port_ops;
