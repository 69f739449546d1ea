// Tunable XFP and SFP pluggables: capability checks, TunableChannel rows,
// channel tuning and the tuning progress.  The two kinds differ only in
// where their bytes sit and in their texts, so one set of steps serves both
// through a constant description of each kind.
#include "sbtd/ports/tunable_pluggable.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/tunable.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

constexpr uint32_t TN_EXPONENT = 8;          // frequencies in 10^8 Hz
constexpr int32_t TN_UNITS_PER_THZ = 10000;
// One unit is 0.1 GHz, so a grid word of 500 is logged as 50.0 GHz.
constexpr double TN_UNITS_PER_GHZ = 10.0;
// Bounds the computed channel before it is cut to 16 bits.
constexpr uint32_t TN_MAX_CHANNEL = 0xFFFF;  // the module's channel word
// Five big-endian 16-bit words in this order, each at twice its index.
constexpr int TN_RANGE_SIZE = 10;            // LFL1, LFL2, LFH1, LFH2, LGrid

// XFP: lower memory (the cached diagnostics image) and upper page 01h
// (base image from byte 128, extended image from byte 192).
constexpr int XFP_RANGE = 60;
constexpr int XFP_STATUS = 110;
// Serves both as index into the cached lower memory and as write address, since that image starts
// at byte 0.
constexpr int XFP_CHANNEL = 112;
constexpr int XFP_PASSWORD = 123;
// The cached images start at bytes 128 and 192, so module addresses are written less that base;
// byte 138 is index 10 here.
constexpr int XFP_CAPS = 138 - 128;          // in the base image
constexpr int XFP_TECHNOLOGY = 147 - 128;    // in the base image
constexpr int XFP_ENHANCED = 221 - 192;      // in the extended image
constexpr uint8_t XFP_CAP_CHANNEL = 0x08, XFP_CAP_WAVELENGTH = 0x04;
constexpr uint8_t XFP_TECH_TUNABLE = 0x01;
constexpr uint8_t XFP_TECH_KIND = 9;         // upper nibble of byte 147
constexpr uint8_t XFP_ENH_TUNABLE = 0x02;
constexpr uint16_t XFP_STATUS_TUNING = 0x0004;

// SFP: A0h identification and A2h page 02h (cached from byte 128).
constexpr int SFP_ID = 0;
constexpr int SFP_OPTIONS = 65 - 64;         // in the extended image
constexpr uint8_t SFP_ID_TUNABLE = 0x0D;
constexpr uint8_t SFP_OPT_TUNABLE = 0x40;
constexpr int SFP_PAGE_BASE = 128;
constexpr int SFP_CAPS = 128 - SFP_PAGE_BASE;
constexpr int SFP_RANGE = 132 - SFP_PAGE_BASE;
// Index into the page cache, 16; writes use the module's own address, 144.
constexpr int SFP_CHANNEL = 144 - SFP_PAGE_BASE;
constexpr int SFP_STATUS = 168 - SFP_PAGE_BASE;
constexpr int SFP_CHANNEL_OFFSET = 144;      // as setPluggablesData addresses it
constexpr uint8_t SFP_CAP_CHANNEL = 0x02, SFP_CAP_WAVELENGTH = 0x01;
constexpr uint16_t SFP_STATUS_TUNING = 0x0010;
constexpr uint8_t SFP_TUNABLE_PAGE = 2;

constexpr int PLUGGABLE_PAGE_LOWER = 0;      // setPluggablesData pages
constexpr int PLUGGABLE_PAGE_A2 = 2;

// What sets the kinds apart.
struct tn_kind {
    // Compared with the port's code before the poll trusts the status bytes.
    int32_t code;                  // port code
    const char *name;              // in the texts
    // Masks for the capability byte. Either one makes the module tunable, but only the channel bit
    // allows a frequency to be set or shown.
    uint8_t cap_channel;
    uint8_t cap_wavelength;
    uint16_t status_tuning;
    // This and the next text are used directly as log formats, so each must keep exactly one %s.
    const char *wl_only_text;      // %s: location
    const char *no_cn_wl_text;
    // Goes to the client through e->msg and takes no argument.
    const char *busy_text;
    const char *self_started_text;
};

const tn_kind xfp_kind = {
    .code = SG_CODE_XFP,
    .name = "XFP",
    .cap_channel = XFP_CAP_CHANNEL,
    .cap_wavelength = XFP_CAP_WAVELENGTH,
    .status_tuning = XFP_STATUS_TUNING,
    .wl_only_text = "%s: INF_8077i_WL not yet supported",
    .no_cn_wl_text = "%s: INF_8077i_CN/WL not set",
    .busy_text = "XFP is currently tuning, try back later.\n",
    .self_started_text = "%s: XFP decided to start tuning itself?\n",
};

const tn_kind sfp_kind = {
    .code = SG_CODE_SFP,
    .name = "SFP",
    .cap_channel = SFP_CAP_CHANNEL,
    .cap_wavelength = SFP_CAP_WAVELENGTH,
    .status_tuning = SFP_STATUS_TUNING,
    .wl_only_text = "%s: INF_8690i_WL not yet supported",
    .no_cn_wl_text = "%s: INF_8690i_CN/WL not set",
    .busy_text = "SFP is currently tuning, try back later.\n",
    .self_started_text = "%s: SFP decided to start tuning itself?\n",
};

// The module's tuning bytes in the port's cache.
struct tn_bytes {
    // Points into the port's cache and is not a copy, so it follows whatever the cache holds
    // later. The words are big-endian; channel and status below are already in host order.
    const uint8_t *range;  // TN_RANGE_SIZE bytes
    uint8_t caps;
    uint16_t channel;
    uint16_t status;
};

tn_bytes xfp_bytes(const sg_eeprom_cache *c)
{
    // The capability byte is in the identification image, while range, channel and status come
    // from the diagnostics image, so the two caches must belong to the same module.
    return {c->diag + XFP_RANGE, c->base[XFP_CAPS], get_be16(c->diag + XFP_CHANNEL), get_be16(c->diag + XFP_STATUS)};
}

tn_bytes sfp_bytes(const sg_eeprom_cache *c)
{
    // Everything comes from the one cached page, with indexes counted from byte 128.
    return {c->tunable + SFP_RANGE, c->tunable[SFP_CAPS], get_be16(c->tunable + SFP_CHANNEL),
            get_be16(c->tunable + SFP_STATUS)};
}

const tn_kind &kind_of(bool xfp)
{
    return xfp ? xfp_kind : sfp_kind;
}

tn_bytes bytes_of(element *e, bool xfp)
{
    const sg_eeprom_cache *c = &to_port(e)->sg;
    return xfp ? xfp_bytes(c) : sfp_bytes(c);
}

// Steps shared by both checks once the module's own gates are passed: the
// range and the grid.
int range_is_sound(element *e, const tn_kind &k, const uint8_t *range, int verbose)
{
    const char *name = element_name(e);
    uint16_t lfl1 = get_be16(range), lfl2 = get_be16(range + 2);
    uint16_t lfh1 = get_be16(range + 4), lfh2 = get_be16(range + 6);
    uint16_t lgrid = get_be16(range + 8);
    if (verbose)
        sbmlog(LOG_DEBUG, nullptr, "%s: LFL1:2=%d:%d LFH1:2=%d:%d LGrid=%d\n", name, lfl1, lfl2, lfh1, lfh2, lgrid);
    // Whole THz plus ten-thousandths: 191 and 5000 give 191.5. Near 200 THz a float still
    // separates neighbouring units of 0.0001 THz.
    float low = static_cast<float>(lfl1 + lfl2 / static_cast<double>(TN_UNITS_PER_THZ));
    float high = static_cast<float>(lfh1 + lfh2 / static_cast<double>(TN_UNITS_PER_THZ));
    // Equal ends are refused too. This warning and the one for the grid are logged even when
    // verbose is 0.
    if (!(low < high)) {
        sbmlog(LOG_WARNING, nullptr, "%s: invalid range %0.3fTHz-%0.3fTHz (%d %d %d %d)", name, low, high, lfl1, lfl2,
               lfh1, lfh2);
        sbuf text;
        hexdump(&text, "tunable range", 0, range, TN_RANGE_SIZE);
        sbmlog(LOG_DEBUG, nullptr, "%s", text.buf ? text.buf : "");
        sbfree(&text);
        return 0;
    }
    float grid = static_cast<float>(lgrid / TN_UNITS_PER_GHZ);
    // The grid becomes the row's step, by which set_frequency divides, so zero must not get
    // through.
    if (lgrid == 0) {
        sbmlog(LOG_WARNING, nullptr, "%s: invalid grid %0.1fGHz (%d)", name, grid, lgrid);
        return 0;
    }
    if (verbose)
        sbmlog(LOG_INFO, nullptr, "%s: Tunable %s: %0.3fTHz-%0.3fTHz (%0.1fGHz grid)", name, k.name, low, high, grid);
    return 1;
}

// The capability byte must announce channel or wavelength tuning.
bool caps_announced(element *e, const tn_kind &k, uint8_t caps, int verbose)
{
    // One bit is enough. A wavelength-only module therefore passes, gets a row without a
    // frequency, and is refused later by set_frequency.
    if (caps & (k.cap_channel | k.cap_wavelength))
        return true;
    if (verbose)
        sbmlog(LOG_WARNING, nullptr, "%s: 138 = %02x, %02x or %02x not set", element_name(e), caps, k.cap_channel,
               k.cap_wavelength);
    return false;
}

int is_tunable(element *e, bool xfp, int verbose)
{
    return xfp ? xfp_is_tunable(e, verbose) : sfp_is_tunable(e, verbose);
}

void refresh_row(element *e, bool xfp, int verbose)
{
    // A module that is not tunable leaves an existing row untouched; removing it is the job of
    // poll_step.
    if (!is_tunable(e, xfp, verbose))
        return;
    const tn_kind &k = kind_of(xfp);
    tn_bytes b = bytes_of(e, xfp);
    // Unsigned words: bogus module data wraps instead of overflowing.
    uint32_t start = get_be16(b.range) * static_cast<uint32_t>(TN_UNITS_PER_THZ) + get_be16(b.range + 2);
    // Same sum as for the start: 196 and 1000 give 196 * 10000 + 1000 = 1961000.
    uint32_t end = get_be16(b.range + 4) * static_cast<uint32_t>(TN_UNITS_PER_THZ) + get_be16(b.range + 6);
    uint32_t step = get_be16(b.range + 8);
    // Stays all ones, meaning no known frequency, when the module cannot tune by channel.
    uint32_t current = 0xFFFFFFFFu;
    // Channel 1 is the start itself, so with start 1915000 and step 500 channel 2 gives 1915500.
    // Channel 0 wraps to one step below the start.
    if (b.caps & k.cap_channel)
        current = (static_cast<uint32_t>(b.channel) - 1u) * step + start;
    else
        sbmlog(LOG_ERR, nullptr, k.wl_only_text, element_name(e));

    // The row is created if missing and must be put back once filled.
    tunable_row *row = tunable_get_row(e);
    row->FreqStart = start;
    row->FreqEnd = end;
    row->FreqStep = step;
    row->FreqExponent = TN_EXPONENT;
    row->FreqDefault = start;
    // Both fields show the channel the module reports. A commit does not touch the row, so its
    // frequency appears with a later refresh.
    row->FreqAdmin = current;
    row->FreqOper = current;
    tunable_put_row(row);
}

// The channel written to the module; false when it did not take it.
bool write_xfp_channel(element *e, const uint8_t channel[2])
{
    const PortOps *ops = to_port(e)->port_ops;
    // Fewer than four bytes written counts as failure, and then the channel is not tried at all.
    if (ops->setPluggablesData(e, PLUGGABLE_PAGE_LOWER, XFP_PASSWORD, xfp_tune_password(), XFP_TUNE_PASSWORD_SIZE) !=
        XFP_TUNE_PASSWORD_SIZE)
        return false;
    return ops->setPluggablesData(e, PLUGGABLE_PAGE_LOWER, XFP_CHANNEL, channel, 2) == 2;
}

bool write_sfp_channel(element *e, const uint8_t channel[2])
{
    const PortOps *ops = to_port(e)->port_ops;
    con_open(e, static_cast<uint32_t>(e->id));
    uint8_t page = SFP_TUNABLE_PAGE;
    // Selects page 02h. Byte 144 is in the paged half of A2h, so without this the channel would go
    // to whichever page was selected before.
    ops->getPluggablesData(e, SG_AREA_A2_PAGE_SELECT, 0, &page, 1);  // a failure shows in the write
    return ops->setPluggablesData(e, PLUGGABLE_PAGE_A2, SFP_CHANNEL_OFFSET, channel, 2) == 2;
}

uint32_t uptime_now(void)
{
    // 0 means idle: the first second of uptime counts as 1.
    long now = GetSysUpTimeInt();
    // tuning_since uses 0 for idle, so a stamp must not be 0.
    return now > 0 ? static_cast<uint32_t>(now) : 1u;
}

int set_frequency(element *e, bool xfp, int32_t freq, int set_op)
{
    const char *name = element_name(e);
    const tn_kind &k = kind_of(xfp);
    // The module is checked again on each set, silently, because the cache may have changed since
    // the row was filled.
    if (!is_tunable(e, xfp, 0))
        return CSL_REFUSED;
    // One tuning at a time. The probe is let through so that poll_step does not drop the row of a
    // module that is busy.
    if (set_op != SET_OP_SUPPORTED && to_port(e)->tuning_since != 0) {
        // Only a connection thread has a client to read the text; on the poller it would be left
        // in e->msg.
        if (!in_poller())
            sbprintf(&e->msg, "%s", k.busy_text);
        return CSL_REFUSED;
    }
    tn_bytes b = bytes_of(e, xfp);
    // Applies to the probe as well, and that is how the row of a wavelength-only module gets
    // removed by the poll.
    if (!(b.caps & k.cap_channel)) {
        sbmlog(LOG_ERR, nullptr, (b.caps & k.cap_wavelength) ? k.wl_only_text : k.no_cn_wl_text, name);
        return CSL_REFUSED;
    }
    // Start and step are taken from the row and not from the module, so a refresh must have run
    // before a set can succeed.
    tunable_row *row = tunable_find_row(e);
    if (!row) {
        sbmlog(LOG_DEBUG, nullptr, "%s: no tunable row!", name);
        return CSL_REFUSED;
    }
    int32_t start = static_cast<int32_t>(row->FreqStart);
    int32_t step = static_cast<int32_t>(row->FreqStep);
    // Put back before the early returns below, so that none of them keeps the row held.
    tunable_put_row(row);
    // The probe passes 0 as frequency, so it must not be compared with the start.
    if (set_op != SET_OP_SUPPORTED && start > freq) {
        sbmlog(LOG_DEBUG, nullptr, "%s: val %d < start %d!", name, freq, start);
        return CSL_REFUSED;
    }
    // Guards the division below.
    if (step <= 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: tunable has invalid step=%d!", name, step);
        return CSL_REFUSED;
    }
    // Everything up to here only reads; from here on the module is written, which is why only a
    // commit goes further.
    if (set_op != SET_OP_COMMIT)
        return 0;

    // For 1916000 with start 1915000 and step 500 this is 1000 / 500 + 1 = 3. A value between two
    // channels rounds down: 1915400 gives channel 1. The 64-bit type keeps the + 1 from
    // overflowing when start is 0, step is 1 and freq is the largest int32_t.
    int64_t channel = (static_cast<int64_t>(freq) - start) / step + 1;
    if (channel > TN_MAX_CHANNEL) {
        // Only a bogus module range gets here: its channel word would wrap.
        sbmlog(LOG_DEBUG, nullptr, "%s: channel %lld beyond the module's channel word", name,
               static_cast<long long>(channel));
        return CSL_REFUSED;
    }
    uint8_t word[2];
    // The module takes the word high byte first, so channel 3 goes out as 00 03.
    put_be16(word, static_cast<uint16_t>(channel));
    if (!(xfp ? write_xfp_channel(e, word) : write_sfp_channel(e, word))) {
        sbmlog(LOG_ERR, nullptr, "%s: setPluggablesData failed!", name);
        return -1;
    }
    // Stamped only after the module took the channel, so a failed write leaves the port idle and a
    // retry is possible at once. Until poll_step clears it, further checks and commits are
    // refused.
    to_port(e)->tuning_since = uptime_now();
    return 0;
}

void poll_step(element *e, bool xfp)
{
    // Comes before the probe, which needs the row this creates.
    refresh_row(e, xfp, 0);
    // Asked through the port's own operations and not by the kind of this step. An XFP step on an
    // SFP port thus gets the SFP's answer and does not delete a row that belongs there.
    if (to_port(e)->port_ops->setTunableChannelFreq(e, 0, SET_OP_SUPPORTED) != 0) {
        tunable_delete_row(&e->loc);
        return;
    }
    const tn_kind &k = kind_of(xfp);
    // A step may run on a port holding the other kind, whose status sits elsewhere, so it must
    // stop before reading the status or touching tuning_since.
    if (sg_port_code(e) != k.code)
        return;
    port *p = to_port(e);
    const char *name = element_name(e);
    // The status bit and tuning_since together give four cases: both set is progress, the bit
    // alone is a module that started by itself, the time alone is a finished tuning, and neither
    // is idle.
    if (bytes_of(e, xfp).status & k.status_tuning) {
        if (p->tuning_since != 0) {
            sbmlog(LOG_INFO, nullptr, "%s: Tuning still in progress (%d seconds so far!).\n", name,
                   static_cast<int>(uptime_now() - p->tuning_since));
        } else {
            sbmlog(LOG_ERR, nullptr, k.self_started_text, name);
            // From now on this counts like a committed tuning: sets are refused as busy and the
            // next poll reports progress.
            p->tuning_since = uptime_now();
        }
    } else if (p->tuning_since != 0) {
        // Reopens the port for checks and commits.
        p->tuning_since = 0;
        sbmlog(LOG_INFO, nullptr, "%s: Tuning finished!\n", name);
    }
}

// The password setting.  Written only by the poller and the tests' setter.
struct {
    uint8_t bytes[XFP_TUNE_PASSWORD_SIZE];
    // Tells a setting not read yet from one that was read and gave the default.
    bool set;
} password;

// The real value is not known here: four zero bytes stand in until the
// setting gives it.
constexpr uint8_t XFP_TUNE_PASSWORD_DEFAULT[XFP_TUNE_PASSWORD_SIZE] = {0, 0, 0, 0};

// Stores each byte as it goes, so out may be partly overwritten when this returns false; the
// caller has to restore it.
bool parse_password(const char *hex, uint8_t out[XFP_TUNE_PASSWORD_SIZE])
{
    // The exact length keeps the loop inside both the text and the four bytes.
    if (strlen(hex) != 2 * XFP_TUNE_PASSWORD_SIZE)
        return false;
    for (int i = 0; i < XFP_TUNE_PASSWORD_SIZE; i++) {
        int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // The first digit is the high half: "A1" gives 10 << 4 | 1 = 0xA1.
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

}  // namespace

int xfp_is_tunable(element *e, int verbose)
{
    const sg_eeprom_cache *c = &to_port(e)->sg;
    // These refusals are silent even with verbose set, since an empty cage or an ordinary module
    // is no error. The checks after them concern modules that claim the tunable extension.
    if (!c->present || !c->i2c || sg_port_code(e) != SG_CODE_XFP || !(c->ext[XFP_ENHANCED] & XFP_ENH_TUNABLE))
        return 0;
    const char *name = element_name(e);
    if (!caps_announced(e, xfp_kind, c->base[XFP_CAPS], verbose))
        return 0;
    uint8_t tech = c->base[XFP_TECHNOLOGY];
    if (!(tech & XFP_TECH_TUNABLE)) {
        if (verbose)
            sbmlog(LOG_WARNING, nullptr, "%s: 147 = %02x, %02x not set", name, tech, XFP_TECH_TUNABLE);
        return 0;
    }
    // The upper nibble must match exactly: 0x91 >> 4 is 9 and passes, 0x81 gives 8 and is refused.
    if ((tech >> 4) != XFP_TECH_KIND) {
        if (verbose)
            sbmlog(LOG_WARNING, nullptr, "%s: 147 = %02x, %02x != %02x", name, tech, tech >> 4, XFP_TECH_KIND);
        return 0;
    }
    // The range is read from the diagnostics image, so that image must be usable first. Logged
    // whatever verbose says.
    if (!sg_port_supports_sff_diags(e)) {
        sbmlog(LOG_ERR, nullptr, "%s: BUG: Tunable XFP: DD not valid yet (dd_ok=%d)", name, c->dd_ok);
        return 0;
    }
    return range_is_sound(e, xfp_kind, c->diag + XFP_RANGE, verbose);
}

int sfp_is_tunable(element *e, int verbose)
{
    const sg_eeprom_cache *c = &to_port(e)->sg;
    // Both the identifier 0x0D and the option bit are required, so a module with identifier 0x03
    // is refused whatever its options say.
    if (!c->present || !c->i2c || sg_port_code(e) != SG_CODE_SFP || c->base[SFP_ID] != SFP_ID_TUNABLE ||
        !(c->ext[SFP_OPTIONS] & SFP_OPT_TUNABLE))
        return 0;
    if (!caps_announced(e, sfp_kind, c->tunable[SFP_CAPS], verbose))
        return 0;
    // The range below comes from the cached page 02h, so it is judged only once the port reports
    // that data as supported.
    if (!sg_port_supports_stnbl(e)) {
        sbmlog(LOG_ERR, nullptr, "%s: BUG: Tunable SFP: stnbl data not valid yet (stnbl_ok=%d)", element_name(e),
               c->stnbl_ok);
        return 0;
    }
    return range_is_sound(e, sfp_kind, c->tunable + SFP_RANGE, verbose);
}

void xfp_tunable_refresh_row(element *e, int verbose)
{
    refresh_row(e, true, verbose);
}

void sfp_tunable_refresh_row(element *e, int verbose)
{
    refresh_row(e, false, verbose);
}

void tunable_restore_settings(element *e)
{
    // Verbose, so the module's range is announced here, while the poll refreshes with verbose 0
    // and does not repeat it at each step.
    refresh_row(e, true, 1);
}

void sfp_tunable_restore_settings(element *e)
{
    refresh_row(e, false, 1);
}

int xfp_setTunableChannelFreq(element *e, int32_t freq, int set_op)
{
    return set_frequency(e, true, freq, set_op);
}

int sfp_setTunableChannelFreq(element *e, int32_t freq, int set_op)
{
    return set_frequency(e, false, freq, set_op);
}

void tunable_poll(element *e)
{
    poll_step(e, true);
}

void sfp_tunable_poll(element *e)
{
    poll_step(e, false);
}

const uint8_t *xfp_tune_password(void)
{
    // Reads the environment at first use only; later changes to it are not seen until the setter
    // is called with null.
    if (!password.set)
        xfp_tune_set_password(nullptr);
    // Points at the shared bytes, so a later call of the setter changes what the caller sees.
    return password.bytes;
}

int xfp_tune_set_password(const char *hex)
{
    // Set before anything can fail, so a bad setting is reported once and not again at each XFP
    // write.
    password.set = true;
    // The default goes in first, so the early return for a missing setting already leaves a
    // complete password.
    memcpy(password.bytes, XFP_TUNE_PASSWORD_DEFAULT, sizeof password.bytes);
    if (!hex) {
        hex = getenv(XFP_TUNE_PASSWORD_ENV);
        // An unset or empty variable is a normal case: the default stays, without a warning.
        if (!hex || !*hex)
            return 0;
    }
    if (parse_password(hex, password.bytes))
        return 0;
    // A failed parse may have replaced the first bytes; this keeps a mix of both values from being
    // used.
    memcpy(password.bytes, XFP_TUNE_PASSWORD_DEFAULT, sizeof password.bytes);
    // Never the text itself: it may be most of the secret.
    sbmlog(LOG_WARNING, nullptr, "%s is not 8 hex digits: the default password is used\n", XFP_TUNE_PASSWORD_ENV);
    return -1;
}
