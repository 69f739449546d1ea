// Quirk records of the special pluggables and their hooks.
#include "sbtd/ports/sfp_hacks.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl.h"
#include "sbtd/traps/traps.h"
#include "libhearth/hearth.h"
#include "libtagtree/tagtree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

// Devices as the port's I2C path addresses them.
constexpr uint32_t HACK_DEV_A2 = 0x53;
// Reached through TARGET_BACKPLANE, unlike the SFP's own devices; hack_i2c picks the target by
// comparing with this number.
constexpr uint32_t HACK_DEV_CONTROL = 0x20;
constexpr int32_t HACK_CONTROL_REG = 0;
constexpr int32_t HACK_CRC_OFFSET = 127;     // A2h: bit 7 latches a CRC/EDH error
constexpr int32_t HACK_USER_OFFSET = 128;    // A2h: the user area
constexpr int32_t HACK_FPGA_OFFSET = 255;    // A2h: a 3G SFP's FPGA version
constexpr uint8_t HACK_CRC_LATCH = 0x80;
constexpr int HACK_CRC_TRAP_SEVERITY = 4;
constexpr uint32_t CON_ID_PORT_BUS = 1;
constexpr uint32_t HACK_TARGET_PORT = 0;  // the port's own I2C path

// The SATA/SAS meta-MIB variables and their stored values.
constexpr uint32_t VAR_EQUALIZATION = 9;
constexpr uint32_t VAR_DE_EMPHASIS = 10;
constexpr uint32_t VAR_SWING = 11;
// Doubles as a valid setting: value 1 selects the first code of each table, disabled or normal,
// all 0x00. A port with nothing stored thus gets the neutral setting.
constexpr uint32_t SATA_SAS_SETTING_ABSENT = 1;

// One setting's field in the control register: codes by value, from 1.
struct sata_sas_field {
    // Bits of the control register this setting owns. The three masks 0x03, 0x80 and 0x40 do not
    // overlap, so changing one setting leaves the other two alone.
    uint8_t mask;
    const uint8_t *codes;
    uint32_t count;
};

// The codes are not in counting order: value 2 (low) is 0x02 and value 3 (medium) is 0x01, so a
// value must go through the table.
constexpr uint8_t equalization_codes[] = {0x00, 0x02, 0x01, 0x03};  // disabled, low, medium, high
constexpr uint8_t de_emphasis_codes[] = {0x00, 0x80};               // disabled, enabled
constexpr uint8_t swing_codes[] = {0x00, 0x40};                     // normal, high
constexpr sata_sas_field equalization = {0x03, equalization_codes, 4};
constexpr sata_sas_field de_emphasis = {0x80, de_emphasis_codes, 2};
constexpr sata_sas_field swing = {0x40, swing_codes, 2};

sg_eeprom_cache *hack_cache(element *e)
{
    return &to_port(e)->sg;
}

// The SFP's own devices go by the port's path (target 0: its cage's bus,
// wherever the port sits, proxied or not); the control register device is
// written on bus 1.
int hack_i2c(element *e, uint32_t flags, uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd request = {
        .flags = flags,
        .dev = dev,
        .offset = offset,
        .len = len,
        .target = dev == HACK_DEV_CONTROL ? TARGET_BACKPLANE : HACK_TARGET_PORT,
        .data = data,
    };
    return generic_i2c(e, &request);
}

// What the port's path reaches of the SFP's own devices, as its driver says.
uint32_t hack_devices(element *e)
{
    // A port without a driver counts as live, so its devices are tried.
    const port_driver *d = to_port(e)->driver;
    return d ? d->pluggable_devices : PLUGGABLE_DEVICES_LIVE;
}

// Without a path to the SFP's devices nothing is read or written (said
// once, at identification); the module's copy of the pluggable is all
// there is.
bool hack_reachable(element *e)
{
    // Read-only access counts as reachable; a hook that writes to the SFP has to look at
    // hack_devices itself, as hd_sdi_poll does.
    return hack_devices(e) != PLUGGABLE_DEVICES_NONE;
}

void hack_say_unreachable(element *e, const char *what)
{
    sbmlog(LOG_INFO, nullptr, "%s: the module reaches no SFP device: %s\n", e->loc.text, what);
}

bool hack_read(element *e, uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    // A transfer shorter than asked counts as failed, though data may then be partly written.
    return hack_i2c(e, I2C_F_AUTO_STOP, dev, offset, data, len) == static_cast<int>(len);
}

bool hack_write_byte(element *e, uint32_t dev, int32_t offset, uint8_t value)
{
    return hack_i2c(e, I2C_F_WRITE, dev, offset, &value, 1) == 1;
}

element *chassis_of(element *e)
{
    // The root ends the climb, so an element outside any chassis gets nullptr, which callers must
    // handle.
    while (e->type != ELEMENT_CHASSIS && !is_root(e))
        e = e->parent;
    return e->type == ELEMENT_CHASSIS ? e : nullptr;
}

// False (logged, identified cleared) in a chassis that takes no SFPs.
bool chassis_takes_sfps(element *e)
{
    element *ch = chassis_of(e);
    const chassis_row *row = ch ? to_chassis(ch)->row : nullptr;
    // Refuses only on an explicit no_sfp: without a chassis, a row or a driver the SFP is
    // accepted.
    if (!row || !row->driver || !row->driver->no_sfp)
        return true;
    sbmlog(LOG_ERR, nullptr, "Unable to activate SFP at %s, not supported in this chassis!\n", e->loc.text);
    hack_cache(e)->identified = 0;
    return false;
}

void set_dc_offset(element *e, int on)
{
    element *ch = chassis_of(e);
    // Outside a chassis nothing happens, including the connection at the end.
    if (!ch)
        return;
    const ChassisOps *ops = to_chassis(ch)->chassis_ops;
    if (ops && ops->setXpInputDcOffset)
        ops->setXpInputDcOffset(ch, static_cast<int32_t>(element_ifindex(e)), on);
    // Done whether or not the chassis has the operation, so the port's bus is selected on return
    // either way.
    con_open(e, CON_ID_PORT_BUS);
}

// The text appended to the revision: the characters written, never more
// than fit with their NUL.
int append_version(char *buf, int size, const char *fmt, uint8_t version)
{
    if (!buf || size <= 0)
        return 0;
    // snprintf answers the length it wanted. For ", CPLD v%hhx" with version 0x12 that is 10, but
    // with size 8 only 7 characters fit, and 7 is answered.
    int n = snprintf(buf, static_cast<size_t>(size), fmt, version);
    return n < 0 ? 0 : std::min(n, size - 1);
}

// ---- 1394 ------------------------------------------------------------------------------

// False (said, identified cleared) where the port reaches no SFP device:
// the module is left untouched, as in a chassis that takes no SFPs.
bool control_reachable(element *e)
{
    if (hack_reachable(e))
        return true;
    hack_say_unreachable(e, "not activated");
    hack_cache(e)->identified = 0;
    return false;
}

int activate_1394(element *e)
{
    // The tests run in this order and stop at the first refusal, so one message is logged and
    // identified is already 0. The answer is then 0, because a refused SFP is not a bus error; a
    // failed write below answers -1.
    if (!chassis_takes_sfps(e) || !control_reachable(e))
        return 0;
    sg_eeprom_cache *c = hack_cache(e);
    if (!hack_write_byte(e, HACK_DEV_CONTROL, HACK_CONTROL_REG, SFP_1394_ACTIVATION)) {
        c->identified = 0;
        return -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "Activated SFP at %s\n", e->loc.text);
    c->identified = 1;
    return 0;
}

// ---- HD-SDI ----------------------------------------------------------------------------

int hd_sdi_identify(element *e)
{
    sg_eeprom_cache *c = hack_cache(e);
    // Rearms the trap for a newly inserted SFP; otherwise an error reported for the previous one
    // would silence its first.
    c->report_once &= ~SG_ONCE_CRC_LATCH;
    if (!hack_reachable(e)) {
        hack_say_unreachable(e, "CPLD version and CRC/EDH latch not read");
        return 0;
    }
    if (hack_devices(e) == PLUGGABLE_DEVICES_READ_ONLY)
        sbmlog(LOG_INFO, nullptr, "%s: the module shows the SFP read-only, its CRC/EDH latch is not cleared\n",
               e->loc.text);
    // Read into a local array first, so that a failed or short read leaves the cached user area as
    // it was. The failure is only logged, and identification still answers 0.
    uint8_t user[SG_USER_SIZE];
    if (hack_read(e, HACK_DEV_A2, HACK_USER_OFFSET, user, SG_USER_SIZE))
        memcpy(c->user, user, SG_USER_SIZE);
    else
        sbmlog(LOG_WARNING, nullptr, "Could not read KVO eeprom data %s", e->loc.text);
    return 0;
}

void hd_sdi_poll(element *e)
{
    if (!hack_reachable(e))
        return;
    sg_eeprom_cache *c = hack_cache(e);
    // Points into the cached diagnostics image, so the dump hook shows the state this poll leaves
    // behind.
    uint8_t *crc = &c->diag[HACK_CRC_OFFSET];
    uint8_t now = 0;
    // After a failed read the cached byte stays, and the rest of the poll acts on that last known
    // state.
    if (hack_read(e, HACK_DEV_A2, HACK_CRC_OFFSET, &now, 1))
        *crc = now;
    else
        sbmlog(LOG_WARNING, nullptr, "Could not read KVO CRC Error data at %s", e->loc.text);
    // Seeing the latch clear ends the episode: the next time it is set, a read-only SFP gets a new
    // trap.
    if (!(*crc & HACK_CRC_LATCH)) {
        c->report_once &= ~SG_ONCE_CRC_LATCH;
        turn_off_dd_led(e);
        return;
    }
    turn_on_yellow_dd_led(e);
    // The latch cannot be cleared through a read-only path, so it would be found set at each poll;
    // the report_once bit limits that to one trap until it has been seen clear.
    if (hack_devices(e) == PLUGGABLE_DEVICES_READ_ONLY) {
        // A latch that stays set is one error seen, not one per poll.
        if (!(c->report_once & SG_ONCE_CRC_LATCH))
            port_crc_error_trap(HACK_CRC_TRAP_SEVERITY, e);
        c->report_once |= SG_ONCE_CRC_LATCH;
        return;
    }
    // With write access a trap is sent at each poll that finds the latch set. The latch is then
    // cleared, so a trap at the next poll normally means a new error.
    port_crc_error_trap(HACK_CRC_TRAP_SEVERITY, e);
    // Writing the latch bit as 1 is what clears it. The cached copy follows only when the write
    // succeeded, so it never shows a cleared latch the device may still hold.
    if (hack_write_byte(e, HACK_DEV_A2, HACK_CRC_OFFSET, HACK_CRC_LATCH))
        *crc = static_cast<uint8_t>(*crc & ~HACK_CRC_LATCH);
    else
        sbmlog(LOG_WARNING, nullptr, "Could not clear KVO CRC error %s", e->loc.text);
}

void hd_sdi_dump(element *e, sbuf *buf, int)
{
    const sg_eeprom_cache *c = hack_cache(e);
    sbprintf(buf, "\nHD-SFP with special CRC/EDH information...\n");
    hexdump(buf, "kvo CRC data", 1, &c->diag[HACK_CRC_OFFSET], 1);
    hexdump(buf, "kvo eeprom data", HACK_USER_OFFSET, c->user, SG_USER_SIZE);
}

int hd_sdi_revision(element *e, char *buf, int size)
{
    if (!hack_reachable(e))
        return 0;
    // user[0] was filled by hd_sdi_identify from byte 128, so no bus access is needed here. The
    // version prints in hexadecimal.
    return append_version(buf, size, ", CPLD v%hhx", hack_cache(e)->user[0]);
}

// ---- SATA/SAS ----------------------------------------------------------------------------

int sata_sas_set(element *e, const sata_sas_field &f, metamib_arg value, int set_op)
{
    // Must come before the table lookup, which uses value - 1 as index. It applies to each set_op,
    // so an operation that only tests a value gets its refusal here too.
    if (value.word < 1 || value.word > f.count)
        return CSL_REFUSED;
    // Other operations end after the range check and change neither the cached byte nor the
    // register.
    if (set_op != SET_OP_COMMIT && set_op != SET_OP_RESTORE_DEFAULT)
        return 0;
    sg_eeprom_cache *c = hack_cache(e);
    // The register is written whole, so the new code is merged into the cached byte. With 0x80
    // cached and equalization 2, (0x80 & ~0x03) | 0x02 gives 0x82, and de-emphasis stays enabled.
    c->sata_sas_ctrl = static_cast<uint8_t>((c->sata_sas_ctrl & ~f.mask) | f.codes[value.word - 1]);
    // Restoring a default updates only the cached byte; it reaches the register with the next
    // write.
    if (set_op == SET_OP_COMMIT && sata_sas_write_ctrl(e, c->sata_sas_ctrl) != 0)
        return -1;
    return 0;
}

// The configured value of a meta-MIB setting of the port, as the store
// keeps it.  Callers hold ro_tree_lock for reading.
uint32_t stored_setting(element *e, uint32_t id)
{
    const csl_entry *ent = csl_get_entry(&e->loc, metamib_tag(id, METAMIB_VALUE));
    // The union is read as a 32-bit number only if the entry is stored as one; a missing entry or
    // another storage kind counts as an absent setting.
    if (!ent || !ent->v.ops || (ent->v.ops->storage != oid_uint32_ops.storage &&
                                ent->v.ops->storage != oid_int32_ops.storage))
        return SATA_SAS_SETTING_ABSENT;
    return ent->v.d.u32;
}

int sata_sas_identify(element *e)
{
    if (!chassis_takes_sfps(e) || !control_reachable(e))
        return 0;
    sg_eeprom_cache *c = hack_cache(e);
    // Drops the bits of the SFP that was here before, so they cannot be merged into the settings
    // below.
    c->sata_sas_ctrl = 0;
    // Activation comes first and alone; if it fails, no setting is written and the DC offset stays
    // untouched.
    if (sata_sas_write_ctrl(e, SATA_SAS_ACTIVATION) != 0) {
        c->identified = 0;
        sbmlog(LOG_DEBUG, nullptr, "I2C error while activating SATA-SAS SFP at %s\n", e->loc.text);
        return -1;
    }
    // Kept in the cached byte so that the whole-register writes of the setters repeat the
    // activation bits outside their own mask.
    c->sata_sas_ctrl |= SATA_SAS_ACTIVATION;
    sbmlog(LOG_DEBUG, nullptr, "Activated SATA-SAS SFP at %s\n", e->loc.text);
    c->identified = 1;

    metamib_arg eq = {}, de = {}, sw = {};
    {
        // All three settings are copied out under one lock, and the block ends before the first
        // setter because each of them goes to the bus.
        ro_tree_read_locked lock;  // released before any bus access
        eq.word = stored_setting(e, VAR_EQUALIZATION);
        de.word = stored_setting(e, VAR_DE_EMPHASIS);
        sw.word = stored_setting(e, VAR_SWING);
    }
    // Each call is a register write of its own, adding its field to the cached byte. Stored values
    // 3, 2 and 1 contribute 0x01, 0x80 and 0x00. A value out of range is refused without a write,
    // and the remaining settings still follow.
    sata_sas_set_equalization(e, eq, SET_OP_COMMIT);
    sata_sas_set_de_emphasis(e, de, SET_OP_COMMIT);
    sata_sas_set_swing(e, sw, SET_OP_COMMIT);
    set_dc_offset(e, 1);
    return 0;
}

// Takes back the input DC offset that sata_sas_identify switched on, so that the next pluggable
// does not inherit it.
void sata_sas_plugout(element *e)
{
    set_dc_offset(e, 0);
}

// The entry with id 0 ends the list, so new variables go before it.
const metamib_var sata_sas_vars[] = {
    {.id = VAR_EQUALIZATION, .type = TYPE_Enum, .set = sata_sas_set_equalization},
    {.id = VAR_DE_EMPHASIS, .type = TYPE_Enum, .set = sata_sas_set_de_emphasis},
    {.id = VAR_SWING, .type = TYPE_Enum, .set = sata_sas_set_swing},
    {.id = 0, .type = 0, .set = nullptr},
};

// ---- 3G ----------------------------------------------------------------------------------

int qlpr3g_identify(element *e)
{
    if (!hack_reachable(e)) {
        hack_say_unreachable(e, "FPGA version not read");
        return 0;
    }
    // The single version byte from A2h offset 255 is kept in user[0], where the dump and revision
    // hooks pick it up; here user does not hold the user area as it does for HD-SDI.
    if (hack_read(e, HACK_DEV_A2, HACK_FPGA_OFFSET, &hack_cache(e)->user[0], 1))
        return 0;
    sbmlog(LOG_WARNING, nullptr, "Could not read FPGA version number %s", e->loc.text);
    // Unlike hd_sdi_identify, a failed read is passed on to the caller as a nonzero answer.
    return 1;
}

void qlpr3g_dump(element *e, sbuf *buf, int)
{
    sbprintf(buf, "\nSFP-QLPR3G sts FPGA revision information...\n");
    hexdump(buf, "FPGA rev", HACK_FPGA_OFFSET, hack_cache(e)->user, 1);
}

int qlpr3g_revision(element *e, char *buf, int size)
{
    if (!hack_reachable(e))
        return 0;
    return append_version(buf, size, ", FPGA v%hhx", hack_cache(e)->user[0]);
}

}  // namespace

int sata_sas_write_ctrl(element *e, uint8_t bits)
{
    // Makes a committed setting fail with -1 on a port without a path, instead of seeming applied.
    if (!hack_reachable(e))
        return -1;
    // The connection on bus 1 must be open before the control register is addressed.
    con_open(e, CON_ID_PORT_BUS);
    int rc = hack_i2c(e, I2C_F_WRITE, HACK_DEV_CONTROL, HACK_CONTROL_REG, &bits, 1);
    sbmlog(LOG_DEBUG, nullptr, "LOC:%s bit_map=%x len=%d ret=%d: %s\n", e->loc.text, bits, 1, rc,
           rc == 1 ? "OK" : "**FAIL**");
    return rc == 1 ? 0 : -1;
}

// This and the next two setters only bind their field to sata_sas_set. They share the signature
// the sata_sas_vars table needs, and sata_sas_identify calls them with the stored values.
int sata_sas_set_equalization(element *e, metamib_arg value, int set_op)
{
    return sata_sas_set(e, equalization, value, set_op);
}

int sata_sas_set_de_emphasis(element *e, metamib_arg value, int set_op)
{
    return sata_sas_set(e, de_emphasis, value, set_op);
}

int sata_sas_set_swing(element *e, metamib_arg value, int set_op)
{
    return sata_sas_set(e, swing, value, set_op);
}

// Has only an identify hook: the activation is one write at insertion, with nothing to poll, show
// or undo.
const sfp_hack sfp_activate_hack = {
    .flags = SFP_HACK_NO_TXFAIL,
    .identify = activate_1394,
    .plugout = nullptr,
    .poll = nullptr,
    .dump = nullptr,
    .revision = nullptr,
    .metamib_vars = nullptr,
};

// The only record here with a poll hook, since the CRC/EDH latch has to be watched and cleared
// while the SFP is in use.
const sfp_hack sfp_hd_sdi_hack = {
    .flags = SFP_HACK_NO_TXFAIL,
    .identify = hd_sdi_identify,
    .plugout = nullptr,
    .poll = hd_sdi_poll,
    .dump = hd_sdi_dump,
    .revision = hd_sdi_revision,
    .metamib_vars = nullptr,
};

// Pairs identify with plugout because the DC offset is set in the chassis, outside the SFP, and
// would outlast its removal.
const sfp_hack sfp_sata_sas_hack = {
    .flags = SFP_HACK_NO_TXFAIL,
    .identify = sata_sas_identify,
    .plugout = sata_sas_plugout,
    .poll = nullptr,
    .dump = nullptr,
    .revision = nullptr,
    .metamib_vars = sata_sas_vars,
};

// Its data is the version byte read once at identification, so the dump and revision hooks work
// from the cache without a poll hook.
const sfp_hack sfp_qlpr3g_hack = {
    .flags = SFP_HACK_NO_TXFAIL,
    .identify = qlpr3g_identify,
    .plugout = nullptr,
    .poll = nullptr,
    .dump = qlpr3g_dump,
    .revision = qlpr3g_revision,
    .metamib_vars = nullptr,
};
