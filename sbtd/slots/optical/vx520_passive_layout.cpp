// The passive module's image as its slot driver reads it; see
// vx520_passive_layout.h.
#include "sbtd/slots/optical/vx520_passive_layout.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <syslog.h>

#include <cstring>

namespace {

// Refuses passive-module images that do not fit their place, then cuts one position's port entries
// out of an accepted one. passive_layout_check comes first: passive_select_ports looks neither at
// the checksum nor at whether the span is allowed. The slot-count byte drives both, as the span to
// check and as the choice between the small and the large port table. Nothing is kept between
// calls; results go to the caller's buffers.
bool passive_large(const uint8_t *eep)
{
    return eep[PASSIVE_OFF_SLOTCOUNT] > PASSIVE_SMALL_MAX_SLOTS;
}

}  // namespace

uint16_t passive_slot_type(const uint8_t *eep, unsigned k)
{
    // The range test comes before the subtraction: k is unsigned, so 0 would wrap to a huge
    // offset.
    if (k < 1 || k > PASSIVE_MAX_SLOTS)
        return 0;
    return get_be16(eep + PASSIVE_OFF_SNMPTYPE + 2 * (k - 1));
}

int passive_layout_check(const uint8_t *eep, int32_t slot, const char *where, unsigned *slots)
{
    uint16_t stored = 0, sum = 0;
    if (passive_get_checksum(eep, &stored, &sum) < 0) {
        // Without room for the sum neither value is read.
        if (!where)
            return -1;
        // Both values start at 0 and stay equal when there was no room, so equality here tells
        // that failure from a real mismatch.
        if (stored == sum)
            sbmlog(LOG_ERR, nullptr, "%s: passive eeprom has no room for its checksum", where);
        else
            sbmlog(LOG_ERR, nullptr, "%s: passive eeprom checksum failed! %02x!=%02x", where,
                   static_cast<unsigned>(stored), static_cast<unsigned>(sum));
        return -1;
    }
    // The span reaches left from the physical slot: 3 slots at slot 3 take 1 to 3, at slot 2 they
    // are refused. The 64-bit comparison keeps a negative slot negative.
    unsigned n = eep[PASSIVE_OFF_SLOTCOUNT];
    // Slot types past the sixteenth would be read out of the port table.
    if (n > PASSIVE_MAX_SLOTS || static_cast<int64_t>(slot) < n) {
        if (where)
            sbmlog(LOG_ERR, nullptr, "%s: I can't fit %d slots to my left!", where, static_cast<int>(n));
        return -1;
    }
    // A span of 0 passes the test above and would skip the loop below, so it needs its own
    // refusal.
    if (n == 0) {
        if (where)
            sbmlog(LOG_ERR, nullptr, "%s: passive eeprom spans no slot", where);
        return -1;
    }
    for (unsigned k = 1; k <= n; k++)
        if (passive_slot_type(eep, k) == 0) {
            if (where)
                sbmlog(LOG_ERR, nullptr, "%s: passive eeprom has no slot type for ModuleSlot %u", where, k);
            return -1;
        }
    *slots = n;
    return 0;
}

int passive_select_ports(const uint8_t *eep, unsigned k, uint8_t *out, const char *model, const char *name,
                         const char *where)
{
    bool large = passive_large(eep);
    size_t base = large ? PASSIVE_OFF_PORTS_LARGE : PASSIVE_OFF_PORTS_SMALL;
    unsigned count = eep[large ? PASSIVE_OFF_PORTCOUNT_LARGE : PASSIVE_OFF_PORTCOUNT_SMALL];
    unsigned fit = static_cast<unsigned>((PASSIVE_EEP_SIZE - base) / PASSIVE_PORT_ENTRY);
    if (count > fit) {
        sbmlog(LOG_ERR, nullptr, "%s: passive eeprom port count %u runs past the eeprom; %u ports used", where, count,
               fit);
        count = fit;
    }
    unsigned first = 0;
    // Only the first unbroken run counts: positions 1, 1, 2, 1 give two entries for position 1,
    // and the last is ignored.
    while (first < count && passive_entry_position(eep + base + PASSIVE_PORT_ENTRY * first) != k)
        first++;
    int n = 0;
    // The second limit protects `out`, whatever count the image claims.
    for (unsigned i = first; i < count && static_cast<size_t>(n) < PASSIVE_ENTRIES_MAX; i++) {
        const uint8_t *entry = eep + base + PASSIVE_PORT_ENTRY * i;
        if (passive_entry_position(entry) != k)
            break;
        memcpy(out + PASSIVE_PORT_ENTRY * static_cast<size_t>(n), entry, PASSIVE_PORT_ENTRY);
        n++;
    }
    if (n == 0)
        sbmlog(LOG_ERR, nullptr, "%s (%s) at %s: corrupted eeprom - can't find any ports for ModuleSlot %d\n", model,
               name, where, static_cast<int>(k));
    return n;
}
