// The pluggable transceiver port driver: the ports with a cage for an SFP
// (port codes 121 C18AS, 125 SFP, 220 CXP), a GBIC (147), an XFP (197) or a
// QSFP (219).  It notices insertion and removal, reads and checks the
// pluggable's EEPROM through the port's I2C path, identifies the part and
// its quirk record, keeps the port's sg_eeprom_cache for the getters and
// the diagnostics, drives the diagnostics LED and raises the inserted and
// removed traps.  Module drivers layer their tables on these, so the
// hardware is reached only through the element's own operations
// (getPresent, getChanged, getPluggablesData, the I2C path).
//
// Left to the files beside this one: the decoding of the diagnostics and
// their traps (sfp_ddiag), the rows and the dump (sfp_rows), the getters
// and the register commands (sfp_getters), the tuners (tunable_pluggable) and the
// maker's part table (sfp_quirks).
#include "sbtd/ports/sfp_gbic.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/csl/tunable.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/core/i2c_path.h"
#include "sbtd/ports/sfp_quirks.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/ports/tunable_pluggable.h"
#include "sbtd/traps/traps.h"
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <syslog.h>

namespace {

// report_once bits of this file's own, beside the SG_ONCE_* of the cache.
constexpr uint32_t SG_ONCE_DIAG_UNUSABLE = 1u << 4;
// The base image failed all its tries: it is read again only when the
// pluggable leaves, is new to the port, or the module reports a change.
constexpr uint32_t SG_ONCE_STD_UNREADABLE = 1u << 5;

// ---- pluggable memory map ----------------------------------------------------------------

constexpr uint32_t SG_DEV_A0 = SG_SFP_A0;  // A0h, or the lower memory of XFP/QSFP
constexpr uint32_t SG_DEV_A2 = SG_SFP_A2;
constexpr uint32_t SG_DEV_A0_CARRIER = SG_CAGE_HOST_A0;  // the SFP-like areas as the cage hosts map them
constexpr uint32_t SG_DEV_A2_CARRIER = SG_CAGE_HOST_A2;
constexpr int32_t SG_UPPER = 128;           // where the upper page starts
constexpr int32_t SG_NOMINAL_RATE_UNIT = 100;  // Mb/s of one unit of the nominal bit rate byte
constexpr int32_t SG_OFF_EXT = 64;
constexpr int32_t SG_OFF_VENDOR = 96;
constexpr int32_t SG_OFF_PAGE_SELECT = 127;

constexpr uint8_t SG_PAGE_XFP_ID = 1;       // XFP: identification in upper page 01h
constexpr uint8_t SG_PAGE_QSFP_ID = 0;      // QSFP: upper page 00h
constexpr uint8_t SG_PAGE_QSFP_THRESH = 3;  // QSFP: thresholds in page 03h
constexpr uint8_t SG_PAGE_SFP_TUNABLE = 2;  // SFP A2h page 02h

// Positions in the images (index = SFF-8472 byte, minus 64 in ext).
constexpr int SG_ID = 0;
constexpr int SG_VENDOR_NAME = 20, SG_VENDOR_NAME_SIZE = 16;
constexpr int SG_PART_NUMBER = 40, SG_PART_NUMBER_SIZE = 16;
constexpr int SG_BASE_SUM = 63;
constexpr int SG_EXT_OPTIONS = 65 - 64;
constexpr uint8_t SG_OPT_TUNABLE = 0x40;
constexpr int SG_EXT_DIAG_TYPE = 92 - 64;
constexpr uint8_t SG_DIAG_IMPLEMENTED = 0x40;
constexpr int SG_EXT_SUM = 95 - 64;
constexpr int SG_DIAG_SUM = 95;

constexpr uint8_t SG_ID_SFP = 3;
constexpr uint8_t SG_ID_DWDM = 11;
constexpr uint8_t SG_ID_TUNABLE = 13;

// Diagnostics flags: SFF-8472 A2h 112/113 alarms, 116/117 warnings; XFP 80-83.
constexpr int SG_SFP_ALARM = 112, SG_SFP_WARNING = 116;
constexpr int SG_XFP_ALARM = 80, SG_XFP_WARNING = 82;
constexpr uint8_t SG_SECOND_FLAGS = 0xC0;   // Rx power high and low

// ---- bounds ----------------------------------------------------------------------------------

constexpr int SG_TRIES = 10;              // per area transfer
constexpr int SG_PRESENCE_ATTEMPTS = 10;  // presence re-reads per failed transfer
constexpr int SG_NO_LIMIT = 0;

// ---- configuration ---------------------------------------------------------------------------

constexpr uint32_t TAG_WARN_NON_MAKER_PLUGGABLE = 766;  // tqsTorvSysWarnNonKvoPluggable
constexpr uint32_t TAG_PORT_I2C_SPEED = 791;            // tqsTorvPortI2CSpeed
constexpr int32_t SG_WARN_ENABLED = 3;
constexpr int32_t SG_I2C_SPEED_SLOW = 2;
constexpr int32_t SG_I2C_SPEED_NORMAL = 3;
constexpr int32_t SG_I2C_SPEED_OTHER = 1;

constexpr int32_t SG_MODDEF_SERIAL_ID = 4;   // GBIC module definition with a readable EEPROM
constexpr int32_t SG_CONNECTOR_REMOVED = 2;  // tqsTorvPortConnector "removed"
constexpr int SG_TRAP_PRIORITY = 4;
constexpr const char *SG_IGNORING = " ignoring";

// One area of sg_port_pluggables_data.
struct sg_area {
    uint32_t dev_upper;   // XFP, QSFP
    uint32_t dev_other;   // SFP-like
    int32_t off_upper;
    int32_t off_other;
    bool write;
    int ones_limit;       // trailing-ones limit in bits, SG_NO_LIMIT none
};

// By SG_AREA_*: base, extended, vendor, diagnostics, page select, QSFP
// upper page, A2h page select, SFP user page.
constexpr sg_area sg_areas[SG_AREAS] = {
    {SG_DEV_A0, SG_DEV_A0_CARRIER, SG_UPPER, 0, false, 16},
    {SG_DEV_A0, SG_DEV_A0_CARRIER, SG_UPPER + SG_OFF_EXT, SG_OFF_EXT, false, 16},
    {SG_DEV_A0, SG_DEV_A0_CARRIER, SG_UPPER + SG_OFF_VENDOR, SG_OFF_VENDOR, false, SG_NO_LIMIT},
    {SG_DEV_A0, SG_DEV_A2_CARRIER, 0, 0, false, 96},
    {SG_DEV_A0, SG_DEV_A0, SG_OFF_PAGE_SELECT, SG_OFF_PAGE_SELECT, true, SG_NO_LIMIT},
    {SG_DEV_A0, SG_DEV_A0, SG_UPPER, SG_UPPER, false, 16},
    {SG_DEV_A2, SG_DEV_A2, SG_OFF_PAGE_SELECT, SG_OFF_PAGE_SELECT, true, SG_NO_LIMIT},
    {SG_DEV_A2, SG_DEV_A2, SG_UPPER, SG_UPPER, false, 16},
};

port *sg_port(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    return to_port(e);
}

sg_eeprom_cache *sg_cache(element *e)
{
    return &sg_port(e)->sg;
}

const sfp_hack *sg_quirk(const sg_eeprom_cache *c)
{
    return c->quirk ? c->quirk : &no_sfp_hacks;
}

const PortOps *sg_ops(element *e)
{
    return to_port(e)->port_ops;
}

// Whether the area exists on this port: GBICs have no diagnostics, only
// QSFP ports an upper-page area, only tunable-capable SFP ports a user page.
bool sg_area_present(element *e, int area)
{
    int32_t code = sg_port_code(e);
    switch (area) {
    case SG_AREA_DIAG:
        return code != SG_CODE_GBIC;
    case SG_AREA_QSFP_UPPER:
        return code == SG_CODE_QSFP;
    case SG_AREA_USER_PAGE:
        return code == SG_CODE_SFP;
    default:
        return true;
    }
}

// The presence bit of the cage, read at once from the hardware: 0 when the
// read failed every time (then logged), else 1.
bool sg_presence_refresh(element *e)
{
    element *sl = e->parent;
    for (int attempt = 1; attempt <= SG_PRESENCE_ATTEMPTS; attempt++) {
        int rc = bitRegRefreshFunc(sl, PORT_PO_PRESENT, e->id, 1);
        if (rc != 0 || attempt > 1)
            sbmlog(LOG_DEBUG, nullptr, "%s: bitRegRefreshImmediate %s [%d-%d]", element_name(e),
                   rc == 0 ? "ok" : "fail", attempt, SG_PRESENCE_ATTEMPTS);
        if (rc == 0)
            return true;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: bitRegRefreshImmediate failed: assuming %s is not present", element_name(sl),
           element_name(e));
    return false;
}

// A transfer of one area through the port's table, which a module driver
// may have layered.
int sg_area_io(element *e, int area, int offset, uint8_t *buf, int length)
{
    return sg_ops(e)->getPluggablesData(e, area, offset, buf, length);
}

// One byte written to a page select area.
bool sg_select_page(element *e, int area, uint8_t page)
{
    return sg_area_io(e, area, 0, &page, 1) == 1;
}

// XFP ports keep their identification in page 01h, QSFP ports in 00h.
void sg_select_id_page(element *e)
{
    int32_t code = sg_port_code(e);
    if (code == SG_CODE_XFP)
        sg_select_page(e, SG_AREA_PAGE_SELECT, SG_PAGE_XFP_ID);
    else if (code == SG_CODE_QSFP)
        sg_select_page(e, SG_AREA_PAGE_SELECT, SG_PAGE_QSFP_ID);
}

void sg_log_dump(const char *title, const uint8_t *bytes, int n)
{
    sbuf text;
    hexdump(&text, title, 0, bytes, n);
    sbmlog(LOG_DEBUG, nullptr, "%s\n(%zd bytes)\n", text.buf ? text.buf : "", static_cast<ssize_t>(n));
    sbfree(&text);
}

// Reads and checks the base image.  *changed is set when the image differs
// from the cached one (*swapped too when a valid image was replaced).
// false when the read failed.
bool sg_read_base(element *e, int *changed, bool *swapped)
{
    sg_eeprom_cache *c = sg_cache(e);
    uint8_t buf[SG_BASE_SIZE];
    if (sg_area_io(e, SG_AREA_BASE, 0, buf, SG_BASE_SIZE) != SG_BASE_SIZE) {
        if (!(c->report_once & SG_ONCE_STD_UNREADABLE))
            sbmlog(LOG_DEBUG, nullptr, "%s: i2c error while reading std data\n", element_name(e));
        c->report_once |= SG_ONCE_STD_UNREADABLE;
        if (!c->std_needs_read && c->std_ok) {
            sbmlog(LOG_DEBUG, nullptr, "%s: i2c error: marking changed\n", element_name(e));
            *changed = 1;
        }
        c->std_ok = 0;
        c->std_needs_read = 1;
        return false;
    }
    if (c->report_once & SG_ONCE_STD_UNREADABLE) {
        c->report_once &= ~SG_ONCE_STD_UNREADABLE;
        sbmlog(LOG_DEBUG, nullptr, "%s: std data read again\n", element_name(e));
    }
    if (memcmp(buf, c->base, SG_BASE_SIZE) != 0) {
        if (c->std_ok) {
            sbmlog(LOG_DEBUG, nullptr, "%s: std data different: marking changed\n", element_name(e));
            sg_log_dump("std data 1", c->base, SG_BASE_SIZE);
            sg_log_dump("std data 2", buf, SG_BASE_SIZE);
            *swapped = true;
        }
        *changed = 1;
        memcpy(c->base, buf, SG_BASE_SIZE);
        c->ext_ok = 0;  // another part's, until read again
    }
    if (!*changed && !c->std_needs_read)
        return true;
    c->std_ok = 0;
    c->std_needs_read = 0;
    c->base_sum_ok = 0;
    uint8_t sum = sg_checksum(c->base, SG_BASE_SUM);
    if (c->base[SG_BASE_SUM] == sum) {
        c->base_sum_ok = 1;
    } else if (!(c->report_once & SG_ONCE_BASE_SUM)) {
        c->report_once |= SG_ONCE_BASE_SUM;
        sbmlog(LOG_ERR, nullptr, "%s: %s bad checksum, wanted %02hx got %02hx:%s\n", element_name(e), sg_kind_name(e),
               static_cast<unsigned short>(c->base[SG_BASE_SUM]), static_cast<unsigned short>(sum), SG_IGNORING);
    }
    c->std_ok = 1;
    return true;
}

void sg_read_vendor(element *e)
{
    sg_eeprom_cache *c = sg_cache(e);
    c->vendor_ok = 0;
    if (sg_area_io(e, SG_AREA_VENDOR, 0, c->vendor, SG_VENDOR_SIZE) == SG_VENDOR_SIZE)
        c->vendor_ok = 1;
    else
        sbmlog(LOG_DEBUG, nullptr, "%s: i2c error while reading vendor data (no driver support?)\n", element_name(e));
}

void sg_read_qsfp_thresholds(element *e)
{
    sg_eeprom_cache *c = sg_cache(e);
    sg_select_page(e, SG_AREA_PAGE_SELECT, SG_PAGE_QSFP_THRESH);
    if (sg_area_io(e, SG_AREA_QSFP_UPPER, 0, c->qsfp_thresh, SG_QSFP_THRESH_SIZE) != SG_QSFP_THRESH_SIZE)
        sbmlog(LOG_DEBUG, nullptr, "%s: i2c error while reading QSFP thresholds (no driver support?)\n",
               element_name(e));
}

// The images that follow a good base read on a new or changed pluggable.
void sg_read_identity(element *e)
{
    sg_read_vendor(e);
    if (sg_port_code(e) == SG_CODE_QSFP)
        sg_read_qsfp_thresholds(e);
}

void sg_read_ext(element *e, int old_present)
{
    sg_eeprom_cache *c = sg_cache(e);
    if (sg_port_code(e) == SG_CODE_QSFP)
        sg_select_page(e, SG_AREA_PAGE_SELECT, SG_PAGE_QSFP_ID);
    c->ext_ok = 0;
    c->dd_ok = SG_DD_NONE;
    c->ext_sum_ok = 0;
    c->diag_sum_ok = 0;
    uint8_t buf[SG_EXT_SIZE];
    if (sg_area_io(e, SG_AREA_EXT, 0, buf, SG_EXT_SIZE) == SG_EXT_SIZE) {
        memcpy(c->ext, buf, SG_EXT_SIZE);
        uint8_t sum = sg_checksum(c->ext, SG_EXT_SUM);
        if (c->ext[SG_EXT_SUM] == sum) {
            c->ext_sum_ok = 1;
        } else if (!(c->report_once & SG_ONCE_EXT_SUM)) {
            c->report_once |= SG_ONCE_EXT_SUM;
            sbmlog(LOG_INFO, nullptr, "%s: extended checksum bad, wanted %02hx got %02hx:%s\n", element_name(e),
                   static_cast<unsigned short>(c->ext[SG_EXT_SUM]), static_cast<unsigned short>(sum), SG_IGNORING);
        }
        c->ext_ok = 1;
        if (sg_upper_page_kind(e) || (c->ext[SG_EXT_DIAG_TYPE] & SG_DIAG_IMPLEMENTED))
            c->dd_ok = SG_DD_SUPPORTED;
    } else {
        sbmlog(LOG_DEBUG, nullptr, "%s: i2c error while reading ext data\n", element_name(e));
    }
    if (old_present && to_port(e)->port_polled)
        sbmlog(LOG_DEBUG, nullptr, "%s: out/in: changed, did_exist, not first poll\n", element_name(e));
}

void sg_read_diag(element *e)
{
    sg_eeprom_cache *c = sg_cache(e);
    if (c->dd_ok == SG_DD_NONE) {
        clear_dd_led(e);
        return;
    }
    uint8_t buf[SG_DIAG_SIZE];
    if (sg_area_io(e, SG_AREA_DIAG, 0, buf, SG_DIAG_SIZE) != SG_DIAG_SIZE) {
        sbmlog(LOG_DEBUG, nullptr, "%s: i2c error while reading ddiag data\n", element_name(e));
        return;
    }
    if (!sg_upper_page_kind(e)) {
        bool mismatch_logged = false;
        uint8_t sum = sg_checksum(buf, SG_DIAG_SUM);
        if (buf[SG_DIAG_SUM] == sum) {
            c->diag_sum_ok = 1;
        } else if (!(c->report_once & SG_ONCE_DIAG_SUM)) {
            c->report_once |= SG_ONCE_DIAG_SUM;
            mismatch_logged = true;
            sbmlog(LOG_DEBUG, nullptr, "%s: DD checksum bad: read %02hx calc %02hx:%s\n", element_name(e),
                   static_cast<unsigned short>(buf[SG_DIAG_SUM]), static_cast<unsigned short>(sum), SG_IGNORING);
        }
        if (!mismatch_logged && iszero(buf, SG_DIAG_SIZE)) {
            sbmlog(LOG_WARNING, nullptr, "%s: DD all zeros; marking invalid\n", element_name(e));
            return;
        }
    }
    if (!sg_diag_image_usable(e, buf)) {
        if (!(c->report_once & SG_ONCE_DIAG_UNUSABLE))
            sbmlog(LOG_WARNING, nullptr, "%s: DD page unusable (all 0xFF or NaN numbers); marking invalid\n",
                   element_name(e));
        c->report_once |= SG_ONCE_DIAG_UNUSABLE;
        clear_dd_led(e);
        c->dd_ok = SG_DD_SUPPORTED;  // read again at the next poll
        return;
    }
    if (c->report_once & SG_ONCE_DIAG_UNUSABLE)
        sbmlog(LOG_WARNING, nullptr, "%s: DD page usable again\n", element_name(e));
    c->report_once &= ~SG_ONCE_DIAG_UNUSABLE;
    memcpy(c->diag, buf, SG_DIAG_SIZE);
    c->dd_ok = SG_DD_VALID;
    set_dd_led(e);
}

// SFP pages 02h of tunable SFPs (identifier 13, options byte 65 bit 6).
void sg_read_tunable(element *e)
{
    sg_eeprom_cache *c = sg_cache(e);
    if (sg_port_code(e) != SG_CODE_SFP || c->base[SG_ID] != SG_ID_TUNABLE || !(c->ext[SG_EXT_OPTIONS] & SG_OPT_TUNABLE))
        return;
    sg_select_page(e, SG_AREA_A2_PAGE_SELECT, SG_PAGE_SFP_TUNABLE);
    c->stnbl_ok = 0;
    if (sg_area_io(e, SG_AREA_USER_PAGE, 0, c->tunable, SG_TUNABLE_SIZE) == SG_TUNABLE_SIZE)
        c->stnbl_ok = 1;
    else
        sbmlog(LOG_DEBUG, nullptr, "%s: i2c error while reading tunable data (no driver support?)", element_name(e));
    sfp_tunable_poll(e);
}

void sg_check_tx_fail(element *e)
{
    sg_eeprom_cache *c = sg_cache(e);
    if (!c->present || !c->identified || (sg_quirk(c)->flags & SFP_HACK_NO_TXFAIL))
        return;
    uint32_t fail = 0;
    if (bitGet(e->parent, PORT_TX_FAIL, e->id, &fail, GET_OP_OPER) == 0 && fail)
        sbmlog(LOG_DEBUG, nullptr, "Port %s SFP TX-FAIL. If fails again toggle 'shutdown' to recover\n", e->loc.text);
}

// The SffDiags row exists exactly while the diagnostics image is current.
void sg_update_diags_row(element *e)
{
    port *p = sg_port(e);
    if (!sg_port_supports_sff_diags(e)) {
        free(p->sff_diags);
        p->sff_diags = nullptr;
        return;
    }
    if (!p->sff_diags)
        p->sff_diags = static_cast<SffDiagsRow *>(calloc(1, sizeof(SffDiagsRow)));
    if (!p->sff_diags) {
        sbmlog(LOG_ERR, nullptr, "%s: no memory for the SffDiags row\n", element_name(e));
        return;
    }
    sg_build_diags_row(e, p->sff_diags);
}

// SffMsa for SFPs (3), DWDM SFPs (11) and tunable SFPs (13, not on XFP or
// CXP ports); SffWdm for DWDM SFPs.  At insertion an existing SffMsa row is
// an error worth a line; after a swap it is the old pluggable's.
void sg_build_rows(element *e, bool at_insertion)
{
    port *p = sg_port(e);
    sg_eeprom_cache *c = &p->sg;
    if (!c->present || !c->std_ok)
        return;
    uint8_t id = c->base[SG_ID];
    int32_t code = sg_port_code(e);
    if (id == SG_ID_SFP || id == SG_ID_DWDM || (code != SG_CODE_XFP && code != SG_CODE_CXP && id == SG_ID_TUNABLE)) {
        if (p->sff_msa && at_insertion)
            sbmlog(LOG_ERR, nullptr, "the sff is not empty\n");
        free(p->sff_msa);
        p->sff_msa = static_cast<SffMsaRow *>(calloc(1, sizeof(SffMsaRow)));
        if (p->sff_msa)
            sg_build_msa_row(e, p->sff_msa);
        else
            sbmlog(LOG_ERR, nullptr, "%s: no memory for the SffMsa row\n", element_name(e));
    } else if (!at_insertion) {
        free(p->sff_msa);
        p->sff_msa = nullptr;
    }
    free(p->sff_wdm);
    p->sff_wdm = nullptr;
    if (id == SG_ID_DWDM) {
        p->sff_wdm = static_cast<SffWdmRow *>(calloc(1, sizeof(SffWdmRow)));
        if (p->sff_wdm)
            sg_build_wdm_row(e, p->sff_wdm);
        else
            sbmlog(LOG_ERR, nullptr, "%s: no memory for the SffWdm row\n", element_name(e));
    }
}

// The LED's three bit functions, written in the order the colour asks.
void sg_led_write(element *e, const uint32_t (&funcs)[3], const uint32_t (&values)[3])
{
    for (int i = 0; i < 3; i++)
        bitSet(e->parent, funcs[i], e->id, values[i], SET_OP_COMMIT);
}

void sg_led_green(element *e)
{
    sg_led_write(e, {PORT_DD_LED_GREEN, PORT_DD_LED_ON, PORT_DD_LED_YELLOW}, {1, 1, 0});
}

void sg_led_yellow(element *e)
{
    sg_led_write(e, {PORT_DD_LED_YELLOW, PORT_DD_LED_ON, PORT_DD_LED_GREEN}, {1, 1, 0});
}

void sg_led_off(element *e)
{
    sg_led_write(e, {PORT_DD_LED_ON, PORT_DD_LED_YELLOW, PORT_DD_LED_GREEN}, {0, 0, 0});
}

// The four flag bytes of a QSFP port's lane, as the diagnostics record
// holds them: alarms 0-1, warnings 2-3.
void sg_qsfp_lane_flags(element *e, uint8_t out[4])
{
    sg_qsfp_flags(sg_cache(e)->diag, sg_qsfp_lane(e->id), out);
}

bool sg_flag_raised(element *e)
{
    const uint8_t *d = sg_cache(e)->diag;
    int32_t code = sg_port_code(e);
    if (code == SG_CODE_QSFP) {
        uint8_t f[4];
        sg_qsfp_lane_flags(e, f);
        return f[0] || f[1] || f[2] || f[3];
    }
    int alarm = code == SG_CODE_XFP ? SG_XFP_ALARM : SG_SFP_ALARM;
    int warning = code == SG_CODE_XFP ? SG_XFP_WARNING : SG_SFP_WARNING;
    return d[alarm] || d[warning] || (d[alarm + 1] & SG_SECOND_FLAGS) || (d[warning + 1] & SG_SECOND_FLAGS);
}

bool sg_contains_nocase(const char *text, const char *word)
{
    size_t n = strlen(word);
    for (const char *t = text; *t; t++)
        if (strncasecmp(t, word, n) == 0)
            return true;
    return false;
}

void sg_warn_non_maker(element *e)
{
    int32_t warn = 0;
    {
        ro_tree_read_locked lock;
        csl_integer_get(&system_location, TAG_WARN_NON_MAKER_PLUGGABLE, &warn, GET_OP_ADMIN);
    }
    if (warn != SG_WARN_ENABLED)
        return;
    const sg_eeprom_cache *c = sg_cache(e);
    char vendor[SG_VENDOR_NAME_SIZE + 1], part[SG_PART_NUMBER_SIZE + 1];
    sg_text(c->base + SG_VENDOR_NAME, SG_VENDOR_NAME_SIZE, vendor);
    sg_text(c->base + SG_PART_NUMBER, SG_PART_NUMBER_SIZE, part);
    if (!sg_contains_nocase(vendor, sfp_maker_name))
        sbmlog(LOG_WARNING, nullptr, "Non-KVO pluggable at %s. Vendor is %s, Part #/Rev is %s\n", e->loc.text, vendor,
               part);
}

}  // namespace

// ---- shared helpers ----------------------------------------------------------------------------

const sfp_hack no_sfp_hacks = {};

int32_t sg_port_code(const element *e)
{
    const portcode_row *row = to_port(e)->row;
    return row ? static_cast<int32_t>(row->code) : 0;
}

bool sg_upper_page_kind(const element *e)
{
    int32_t code = sg_port_code(e);
    return code == SG_CODE_XFP || code == SG_CODE_QSFP;
}

const char *sg_kind_name(const element *e)
{
    switch (sg_port_code(e)) {
    case SG_CODE_SFP:
        return "SFP";
    case SG_CODE_XFP:
        return "XFP";
    case SG_CODE_GBIC:
        return "GBIC";
    case SG_CODE_QSFP:
        return "QSFP";
    default:
        return "[UNKNOWN]";
    }
}

sg_bit_rates sg_bit_rates_of(const element *e)
{
    const sg_eeprom_cache *c = &to_port(e)->sg;
    int32_t code = sg_port_code(e);
    sg_rate_layout layout = code == SG_CODE_XFP    ? sg_rate_layout::xfp
                            : code == SG_CODE_QSFP ? sg_rate_layout::qsfp
                                                   : sg_rate_layout::sfp;
    // Until this pluggable's extended area is read, the cache holds the one
    // before it (or nothing): its rate margins are not this part's.
    static const uint8_t no_ext[SG_EXT_SIZE] = {};
    return sg_rates_of_images(layout, c->base, c->ext_ok ? c->ext : no_ext);
}

// ---- EEPROM access -------------------------------------------------------------------------------

int sg_port_pluggables_data(element *e, int area, int, uint8_t *buf, int length)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    if (length <= 0)
        return 0;
    if (area < 0 || area >= SG_AREAS) {
        sbmlog(LOG_ERR, nullptr, "%s: no pluggable area %d\n", element_name(e), area);
        return 0;
    }
    if (!sg_area_present(e, area))
        return 0;
    const sg_area &a = sg_areas[area];
    bool upper = sg_upper_page_kind(e);
    int rc = 0;
    for (int t = 1; t <= SG_TRIES; t++) {
        i2c_cmd request = {
            .flags = a.write ? I2C_F_WRITE : I2C_F_AUTO_STOP,
            .dev = upper ? a.dev_upper : a.dev_other,
            .offset = upper ? a.off_upper : a.off_other,
            .len = static_cast<uint32_t>(length),
            .target = 0,
            .data = buf,
        };
        rc = generic_i2c(e, &request);
        if (rc != length) {
            sbmlog(LOG_DEBUG, nullptr, "%s %d fail ret=%d, len=%d (try #%d)\n", element_name(e), area, rc, length, t);
            rc = rc < 0 ? -1 : rc;
            if (!sg_presence_refresh(e))
                return 0;
            int32_t present = 0;
            sg_ops(e)->getPresent(e, &present);
            if (!present) {
                sbmlog(LOG_DEBUG, nullptr, "%s po present disappeared\n", element_name(e));
                return 0;
            }
            continue;
        }
        if (!a.write && area != SG_AREA_VENDOR) {
            if (iszero(buf, length)) {
                sbmlog(LOG_DEBUG, nullptr, "%s %d is %d zeros (try #%d)\n", element_name(e), area, length, t);
                rc = 0;
                continue;
            }
            int ones = buf[length - 1] == 0xFF ? sg_trailing_ones(buf, length) : 0;
            if (a.ones_limit != SG_NO_LIMIT && ones > a.ones_limit) {
                sbmlog(LOG_DEBUG, nullptr, "%s %d got %d.%d/%d.0 trailing 1s (try #%d)\n", element_name(e), area,
                       ones / 8, ones % 8, length, t);
                rc = 0;
                continue;
            }
        }
        if (t > 1)
            sbmlog(LOG_DEBUG, nullptr, "%s %d ok (try #%d)\n", element_name(e), area, t);
        return length;
    }
    return rc;
}

// ---- plug-in, poll, plug-out -----------------------------------------------------------------------

int sg_port_plugin(element *e)
{
    sg_eeprom_cache *c = sg_cache(e);
    int32_t code = sg_port_code(e);
    int32_t speed = ELEM_SPEED_100;
    if (code == SG_CODE_SFP) {
        int32_t value = SG_I2C_SPEED_NORMAL;
        {
            ro_tree_read_locked lock;
            csl_integer_get(&e->loc, TAG_PORT_I2C_SPEED, &value, GET_OP_ADMIN);
        }
        if (value == SG_I2C_SPEED_SLOW)
            speed = ELEM_SPEED_25;
        else if (value != SG_I2C_SPEED_NORMAL && value != SG_I2C_SPEED_OTHER)
            sbmlog(LOG_DEBUG, nullptr, "unknown value %d in get_i2c_speed! assuming 100..\n", value);
    } else if (code == SG_CODE_QSFP) {
        speed = ELEM_SPEED_400;
    }
    e->i2c_speed = speed;

    int32_t present = 0;
    sg_ops(e)->getPresent(e, &present);
    c->present = present != 0;
    if (!c->present)
        clear_dd_led(e);

    // The first poll takes whatever sits in the cage for a new pluggable.
    c->present = 0;
    c->std_needs_read = 1;
    c->ext_ok = 0;
    c->std_ok = 0;
    c->vendor_ok = 0;
    c->stnbl_ok = 0;
    c->quirk = &no_sfp_hacks;
    return default_port_plugin(e);
}

int sg_port_poll(element *e)
{
    port *p = sg_port(e);
    sg_eeprom_cache *c = &p->sg;
    const PortOps *ops = sg_ops(e);
    int old_present = c->present, old_i2c = c->i2c;
    int changed = 0;
    bool swapped = false;

    int32_t present = 0;
    ops->getPresent(e, &present);
    c->present = present != 0;
    c->i2c = 1;
    if (sg_port_code(e) == SG_CODE_GBIC) {
        int32_t moddef = 0;
        to_slot(e->parent)->slot_ops->getModDef(e->parent, e->id, &moddef);
        c->i2c = moddef == SG_MODDEF_SERIAL_ID;
    }

    if (!c->present) {
        if (old_present) {
            c->std_needs_read = 1;
            c->ext_ok = 0;
            c->std_ok = 0;
            clear_dd_led(e);
            sbmlog(LOG_DEBUG, nullptr, "%s: out: did_exist but no longer plugged in\n", element_name(e));
            sg_pluggable_removed(e);
            c->vendor_ok = 0;
            c->stnbl_ok = 0;
            c->quirk = &no_sfp_hacks;
        }
    } else if (!c->i2c) {
        if (!(old_present && !old_i2c)) {
            if (old_present && old_i2c) {
                sbmlog(LOG_DEBUG, nullptr, "%s: out: did_exist but no longer supports i2c\n", element_name(e));
                sg_pluggable_removed(e);
            }
            sbmlog(LOG_DEBUG, nullptr, "%s: in:%s%s\n", element_name(e), old_present ? " did_exist" : "",
                   old_i2c ? " did_support_i2c" : "");
            sg_pluggable_inserted(e);
        }
    } else {
        int32_t told = 0;
        int asked = ops->getChanged(e, &told);
        changed = asked == 0 && told != 0;
        // A base image that failed all its tries is not read on every pass:
        // the poll ends as after the failed read.
        if (old_present && (c->report_once & SG_ONCE_STD_UNREADABLE) && !changed)
            return 0;
        bool identify = false;
        if (asked == 0) {
            if (changed || c->std_needs_read) {
                sg_select_id_page(e);
                if (!sg_read_base(e, &changed, &swapped))
                    return 0;
                sg_read_identity(e);
                identify = true;
            }
        } else {
            if (!old_present)
                sg_select_id_page(e);
            if (!sg_read_base(e, &changed, &swapped))
                return 0;
            if (!old_present) {
                sg_read_identity(e);
                identify = true;
            }
        }
        if (old_present && !old_i2c) {
            sbmlog(LOG_DEBUG, nullptr, "%s: did_exist but did not support i2c before\n", element_name(e));
            changed = 1;
        }
        if (changed || !old_present)
            sg_read_ext(e, old_present);
        // The bit-rate margins live in the extended area: the part is
        // identified once its own has been read.
        if (identify)
            sg_identify(e);
        sg_read_diag(e);
        if (!old_present)
            sg_pluggable_inserted(e);
        else if (swapped)
            sg_build_rows(e, false);  // no stale rows of the pluggable swapped out
        sg_read_tunable(e);
        if (sg_decode_ddiag(e, &c->ddiag))
            port_dd_traps(e, &c->ddiag);
    }

    sg_check_tx_fail(e);
    if (const sfp_hack *q = sg_quirk(c); q->poll)
        q->poll(e);
    tunable_poll(e);
    sg_update_diags_row(e);
    return default_port_poll(e);
}

int sg_cage_own_devices_i2c(element *e, i2c_cmd *request)
{
    if (request->dev == SG_DEV_A0_CARRIER)
        request->dev = SG_DEV_A0;
    else if (request->dev == SG_DEV_A2_CARRIER)
        request->dev = SG_DEV_A2;
    return generic_i2c_below(e, request);
}

int sg_port_plugout(element *e)
{
    sg_eeprom_cache *c = sg_cache(e);
    // Only a pluggable that is there can be reported removed.
    if (c->present) {
        sg_pluggable_removed(e);
        c->present = 0;
    }
    return default_port_plugout(e);
}

// ---- identification ---------------------------------------------------------------------------------

int sg_identify(element *e)
{
    sg_eeprom_cache *c = sg_cache(e);
    sg_warn_non_maker(e);
    c->identified = 1;
    c->quirk = &no_sfp_hacks;
    if (!c->vendor_ok) {
        sbmlog(LOG_DEBUG, nullptr, "No vendor info, unable to properly detect SFP\n");
    } else {
        const char *how = "";
        if (const sfp_part_row *row = sg_find_part_row(sfp_part_table, sfp_part_count, c->base, c->vendor, &how)) {
            c->quirk = row->quirk ? row->quirk : &no_sfp_hacks;
            sbmlog(LOG_DEBUG, nullptr, "found extras %s for %s (%d, %s)\n", how, row->name,
                   static_cast<int>(row->part_id), row->part_number ? row->part_number : "<>");
        }
    }
    if (const sfp_hack *q = sg_quirk(c); q->identify)
        return q->identify(e);
    sg_check_bit_rate(e);
    return 0;
}

void sg_check_bit_rate(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    sg_bit_rates r = sg_bit_rates_of(e);
    const char *kind = sg_kind_name(e);
    int32_t rate = 0;
    if (sg_ops(e)->getNominalBitRate(e, &rate, GET_OP_OPER) == 0 && rate != 0 &&
        static_cast<uint32_t>(rate) != 0xFFFFFFFFu) {
        if (r.min && r.min > rate)
            sbmlog(LOG_ERR, nullptr, "%s: protocol rate %d Mb/s below %s min rate of %d Mb/s\n", e->loc.text, rate,
                   kind, r.min);
        if (r.max && r.max < rate)
            sbmlog(LOG_ERR, nullptr, "%s: protocol rate %d Mb/s above %s max rate of %d Mb/s\n", e->loc.text, rate,
                   kind, r.max);
        // The nominal rate is kept in 100 Mb/s units, rounded: a 1250 Mb/s
        // part reads 1200 or 1300 and differs only past that rounding.
        if (!r.min && !r.max && r.nominal && std::abs(r.nominal - rate) >= SG_NOMINAL_RATE_UNIT)
            sbmlog(LOG_ERR, nullptr, "%s: protocol rate %d Mb/s different than %s reported supported bit rate of %d Mb/s\n",
                   e->loc.text, rate, kind, r.nominal);
    }
    if (r.min && r.max)
        sbmlog(LOG_INFO, nullptr, "%s at %s reports supporting bit rates between %d and %d Mb/s\n", kind, e->loc.text,
               r.min, r.max);
    else if (r.min)
        sbmlog(LOG_INFO, nullptr, "%s at %s reports supporting bit rates above %d Mb/s\n", kind, e->loc.text, r.min);
    else if (r.max)
        sbmlog(LOG_INFO, nullptr, "%s at %s reports supporting bit rates below %d Mb/s\n", kind, e->loc.text, r.max);
    else if (r.nominal)
        sbmlog(LOG_INFO, nullptr, "%s at %s reports %d Mb/s nominal bit rate\n", kind, e->loc.text, r.nominal);
    else
        sbmlog(LOG_INFO, nullptr, "%s at %s doesn't seem to support any bit rate!\n", kind, e->loc.text);
}

// ---- insertion and removal ----------------------------------------------------------------------------

void sg_pluggable_inserted(element *e)
{
    sg_eeprom_cache *c = sg_cache(e);
    const PortOps *ops = sg_ops(e);
    int32_t connector = SG_CONNECTOR_REMOVED;
    ops->getConnector(e, &connector);
    if (connector == SG_CONNECTOR_REMOVED)
        return;
    if (const metamib_var *vars = sg_quirk(c)->metamib_vars)
        metamib_add_rows(e, vars);
    sg_build_rows(e, true);
    tunable_restore_settings(e);
    sfp_tunable_restore_settings(e);
    int32_t wavelength = -1;
    ops->getWavelength(e, &wavelength);
    port_inserted_trap(SG_TRAP_PRIORITY, e, static_cast<uint32_t>(connector), wavelength);
}

void sg_pluggable_removed(element *e)
{
    port *p = sg_port(e);
    sg_eeprom_cache *c = &p->sg;
    const sfp_hack *q = sg_quirk(c);
    if (q->metamib_vars)
        metamib_delete_rows(e, q->metamib_vars);
    tunable_delete_row(&e->loc);
    free_sg_port_rows(p);
    memset(p->history.trapScoreboard, 0, sizeof p->history.trapScoreboard);
    c->report_once = 0;
    if (q->plugout)
        q->plugout(e);
    port_removed_trap(SG_TRAP_PRIORITY, e);
}

// ---- diagnostics LED and support tests -------------------------------------------------------------------

void set_dd_led(element *e)
{
    sg_eeprom_cache *c = sg_cache(e);
    if (c->dd_ok == SG_DD_NONE)
        sg_led_off(e);
    else if (c->dd_ok == SG_DD_VALID)
        sg_flag_raised(e) ? sg_led_yellow(e) : sg_led_green(e);
}

void clear_dd_led(element *e)
{
    sg_cache(e)->dd_ok = SG_DD_NONE;
    sg_led_off(e);
}

void turn_on_yellow_dd_led(element *e)
{
    sg_led_yellow(e);
}

void turn_off_dd_led(element *e)
{
    sg_led_off(e);
}

int sg_port_supports_sff_diags(element *e)
{
    const sg_eeprom_cache *c = sg_cache(e);
    return c->present && c->dd_ok == SG_DD_VALID;
}

int sg_port_supports_stnbl(element *e)
{
    const sg_eeprom_cache *c = sg_cache(e);
    return c->present && c->stnbl_ok;
}

// ---- operation tables and driver records ----------------------------------------------------------------

void sg_port_ops_fill(PortOps *ops)
{
    ops->getConnector = sg_port_get_connector;
    ops->getMedium = sg_port_get_medium;
    ops->getVendorInfo = sg_port_get_vendor_info;
    ops->getSerialNumber = sg_port_get_serial_number;
    ops->getRevision = sg_port_get_revision;
    ops->getWavelength = sg_port_get_wavelength;
    ops->getWavelengthX = sg_port_get_wavelength_x;
    ops->getNominalBitRate = sg_port_get_nominal_bit_rate;
    ops->getSpeed = sg_port_get_speed;
    ops->setAutoNegotiation = port_set_not_supported;
    ops->setTunableChannelFreq = sg_port_setTunableChannelFreq;
    ops->getChannel = sg_port_get_channel;
    ops->getPluggablesData = sg_port_pluggables_data;
    ops->getDDiag = sg_port_get_ddiag;
}

void sg_port_elem_ops_fill(ElementOps *ops)
{
    ops->plugin = sg_port_plugin;
    ops->plugout = sg_port_plugout;
    ops->poll = sg_port_poll;
    ops->dump = sg_element_dump;
    ops->get_reg = sg_get_reg;
    ops->set_reg = sg_set_reg;
    ops->metamib_vars = nullptr;
}

const ElementOps sg_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    return ops;
}();

// Same translation unit, defined after: copied once the SFP table is built.
const ElementOps xfp_port_elem_ops = sg_port_elem_ops;

const PortOps sg_port_ops = [] {
    PortOps ops = default_port_ops;
    sg_port_ops_fill(&ops);
    return ops;
}();

const PortOps xfp_port_ops = sg_port_ops;

const port_driver sg_port_driver = {.elem_ops = &sg_port_elem_ops, .port_ops = &sg_port_ops};
const port_driver xfp_port_driver = {.elem_ops = &sg_port_elem_ops, .port_ops = &xfp_port_ops};
