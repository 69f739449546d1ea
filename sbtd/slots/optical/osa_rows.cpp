// The channel monitor's tables built from what its processor reports: the
// channel grid from the system information block, and the measured columns
// from a scan reply.  Pure computation over the buffers handed in, apart
// from allocation, so that a fuzz target can feed it any bytes.
//
// Counts come from the module (a byte and a 16-bit value) and are cut to
// the room the reply gives each table, so no reply offset lies outside
// OSA_WORK_SIZE bytes.
#include "sbtd/slots/optical/osa.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "libtagtree/tagtree.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>

namespace {

// System information block, host order.
constexpr uint32_t INFO_START_WAVELENGTH = 4;  // 16-bit LE, 0.01 nm above 1000 nm
constexpr uint32_t INFO_SPACING = 6;           // GHz
constexpr uint32_t INFO_CHANNELS = 7;
constexpr uint32_t INFO_SPECTRUM_POINTS = 10;  // 16-bit LE

// Scan reply, host order, 16-bit values LE.
constexpr uint32_t REPLY_BASE = 36;
constexpr uint32_t REPLY_KIND = 46;
constexpr uint32_t REPLY_SPECTRUM = 1024;
constexpr uint32_t REPLY_WAVELENGTHS = 3072;
constexpr uint32_t REPLY_POWERS = 3408;
constexpr uint32_t REPLY_OSNR = 3744;
static_assert(REPLY_SPECTRUM + 2 * OSA_MAX_SPECTRUM <= OSA_WORK_SIZE);
static_assert(REPLY_OSNR + 2 * OSA_MAX_CHANNELS <= OSA_WORK_SIZE);

constexpr uint32_t TABLE_OSA_CHANNEL_ROWS = 45;

// Channel status values.
constexpr uint32_t STATUS_ABSENT = 1, STATUS_PRESENT = 2;
constexpr int32_t ABSENT_POWER = -100000;  // 0.001 dBm

// The speed of light as the processor's single-precision arithmetic has it.
constexpr float LIGHT_SPEED = 299792448.0f;
constexpr float NM_BASE = 1000.0f;
constexpr float NM_BASE_KIND3 = 1500.0f;

// The ITU grid around 190 THz (GHz): the bands and their 100 GHz points.
constexpr int32_t GRID_CENTRE = 190000;
constexpr int32_t GRID_STEP = 100;
constexpr int32_t LOW_FIRST = 180100, LOW_LAST = 190099;
constexpr int32_t HIGH_FIRST = 190100, HIGH_LAST = 200099;
constexpr int32_t LOW_GRID_BASE = 180000;
constexpr uint32_t BAND_NONE = 0, BAND_C = 1, BAND_H = 2, BAND_L = 3, BAND_Q = 4;
constexpr int32_t NUMBER_BELOW_BASE = 100;

constexpr int32_t MILLI = 1000;

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(get_le(p, 2));
}

const char *osa_name(const osa_record *m)
{
    return m->name ? m->name : "osa";
}

template <typename T>
T *osa_alloc(int32_t n)
{
    return n > 0 ? static_cast<T *>(calloc(static_cast<size_t>(n), sizeof(T))) : nullptr;
}

int32_t osa_bounded(const osa_record *m, const char *what, int32_t n, int32_t room)
{
    if (n <= room)
        return n;
    sbmlog(LOG_WARNING, nullptr, "%s: module reports %d %s, the reply holds %d\n", osa_name(m), static_cast<int>(n),
           what, static_cast<int>(room));
    return room;
}

// Measured value (0.01 units) as 0.001 units less an offset, truncated and
// held in 32 bits whatever the attenuation a user set.
int32_t osa_milli(double hundredths, int32_t minus)
{
    double v = hundredths / 100.0 * MILLI - minus;
    if (v >= INT32_MAX)
        return INT32_MAX;
    if (v <= INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The wavelength (nm) of a channel by the reply's data kind; 0 for a kind
// the processor does not define.
float osa_wavelength(uint16_t value, uint8_t kind, uint16_t base)
{
    switch (kind) {
    case 0:
        return static_cast<float>(value) + NM_BASE;
    case 1:
        return static_cast<float>(value) / 10.0f + NM_BASE;
    case 2:
        return static_cast<float>(value) / 100.0f + NM_BASE;
    case 3:
        return static_cast<float>(value) / 1000.0f + static_cast<float>((base / 1000) * 10) + NM_BASE_KIND3;
    default:
        return 0.0f;
    }
}

}  // namespace

void osa_grid_channel(int32_t ghz, uint32_t *band, uint32_t *number)
{
    if (ghz >= LOW_FIRST && ghz <= LOW_LAST)
        *band = (ghz - LOW_GRID_BASE) % GRID_STEP == 0 ? BAND_L : BAND_Q;
    else if (ghz >= HIGH_FIRST && ghz <= HIGH_LAST)
        *band = (ghz - GRID_CENTRE) % GRID_STEP == 0 ? BAND_C : BAND_H;
    else
        *band = BAND_NONE;
    int32_t n = ghz > GRID_CENTRE ? (ghz - GRID_CENTRE) / GRID_STEP
                                  : NUMBER_BELOW_BASE - (GRID_CENTRE - ghz) / GRID_STEP;
    *number = static_cast<uint32_t>(n);
}

int osa_rows_from_info(osa_record *m, const uint8_t *info)
{
    int32_t n = osa_bounded(m, "channels", info[INFO_CHANNELS], OSA_MAX_CHANNELS);
    OsaChannelRow *rows = osa_alloc<OsaChannelRow>(n);
    uint8_t *prev = osa_alloc<uint8_t>(n);
    uint8_t *alarms = osa_alloc<uint8_t>(n);
    if (n > 0 && (!rows || !prev || !alarms)) {
        free(rows);
        free(prev);
        free(alarms);
        return -1;
    }
    m->channels = rows;
    m->prev_status = prev;
    m->alarms = alarms;
    m->nchannels = n;
    m->port.channels = static_cast<uint32_t>(n);

    float start_nm = static_cast<float>(le16(info + INFO_START_WAVELENGTH)) / 100.0f + NM_BASE;
    auto f0 = static_cast<int32_t>(LIGHT_SPEED / start_nm);
    int32_t spacing = info[INFO_SPACING];
    for (int32_t i = n - 1; i >= 0; i--) {
        OsaChannelRow *r = &rows[i];
        int32_t f = f0 - (n - 1 - i) * spacing;
        init_row(TABLE_OSA_CHANNEL_ROWS, r, 0);
        r->ifindex = m->ifindex;
        r->frequency_nominal = static_cast<uint32_t>(f * MILLI);
        osa_grid_channel(f, &r->band, &r->number);
    }
    return 0;
}

int osa_spectrum_from_info(osa_record *m, const uint8_t *info)
{
    int32_t n = osa_bounded(m, "spectrum points", le16(info + INFO_SPECTRUM_POINTS), OSA_MAX_SPECTRUM);
    OsaSpectrumRow *rows = osa_alloc<OsaSpectrumRow>(n);
    if (n > 0 && !rows)
        return -1;
    m->spectrum = rows;
    m->nspectrum = n;
    for (int32_t j = 0; j < n; j++)
        rows[j].ifindex = m->ifindex;
    return 0;
}

void osa_spectrum_wavelengths(osa_record *m, const uint8_t *reply)
{
    // 0.01 nm above 1000 nm, as 0.001 nm: exact in integers.
    for (int32_t j = 0; j < m->nspectrum; j++) {
        uint32_t v = le16(reply + REPLY_SPECTRUM + 2 * static_cast<uint32_t>(j));
        m->spectrum[j] = {m->ifindex, v * 10 + static_cast<uint32_t>(NM_BASE) * MILLI, 0, 0};
    }
}

void osa_apply_reply(osa_record *m, const uint8_t *reply, uint32_t timestamp)
{
    int32_t attenuation = m->port.attenuation;
    for (int32_t j = 0; j < m->nspectrum; j++) {
        auto v = static_cast<int16_t>(le16(reply + REPLY_SPECTRUM + 2 * static_cast<uint32_t>(j)));
        m->spectrum[j].timestamp = timestamp;
        m->spectrum[j].rx_power = osa_milli(v, attenuation);
    }
    uint8_t kind = reply[REPLY_KIND];
    uint16_t base = le16(reply + REPLY_BASE);
    bool kind_logged = false;
    int32_t n = m->nchannels;
    for (int32_t i = n - 1; i >= 0; i--) {
        OsaChannelRow *r = &m->channels[i];
        uint32_t k = static_cast<uint32_t>(n - 1 - i);
        uint16_t wave = le16(reply + REPLY_WAVELENGTHS + 2 * k);
        auto power = static_cast<int16_t>(le16(reply + REPLY_POWERS + 2 * k));
        uint16_t osnr = le16(reply + REPLY_OSNR + 2 * k);
        m->prev_status[i] = static_cast<uint8_t>(r->status);
        r->timestamp = timestamp;
        if (wave == 0 || power == 0 || osnr == 0) {
            r->status = STATUS_ABSENT;
            r->frequency_oper = 0;
            r->rx_power_oper = ABSENT_POWER;
            r->osnr_oper = 0;
            continue;
        }
        r->status = STATUS_PRESENT;
        float nm = osa_wavelength(wave, kind, base);
        if (nm == 0.0f && !kind_logged) {
            sbmlog(LOG_ERR, nullptr, "err!!\n");
            kind_logged = true;
        }
        // Single precision, as the processor reckons its grid.
        r->frequency_oper = nm > 0.0f ? static_cast<uint32_t>(LIGHT_SPEED / nm * static_cast<float>(MILLI)) : 0;
        r->rx_power_oper = osa_milli(power, attenuation);
        r->osnr_oper = osa_milli(osnr, 0);
    }
}
