// The GbE switch module's access-control settings as its configuration
// EEPROM keeps them: a record per port, in the 58-byte layout this driver
// writes or the 54-byte layout of older modules.  Kept apart from the
// driver so that the read-back's decoding is fuzzed on its own.
#include "sbtd/slots/switches/vx520_hbnqz.h"

#include "libhearth/hearth.h"
#include "sbtd/slots/rm/vlan_list.h"

#include <syslog.h>

#include <cstring>
#include <initializer_list>

namespace {

uint8_t *hv_image_record(uint8_t *pmem, int32_t p)
{
    return pmem + HBNQZ_REC_SIZE * (p - 1);
}

// The record size of the image's layout: ports 2-4 must open their
// records with {1, port}.  0 when neither layout is there.
size_t hv_image_layout(const uint8_t *image)
{
    for (size_t size : {HBNQZ_EEP_REC_OLD, HBNQZ_EEP_REC}) {
        bool all = true;
        for (int32_t p = HBNQZ_PORT2; p <= HBNQZ_PORTS; p++) {
            const uint8_t *r = image + size * static_cast<size_t>(p - 1);
            all = all && r[HBNQZ_EREC_MARK] == HBNQZ_EREC_MARK_VALUE && r[HBNQZ_EREC_PORT] == p;
        }
        if (all)
            return size;
    }
    return 0;
}

}  // namespace

void hbnqz_access_record(const uint8_t *rec, int32_t p, uint8_t out[HBNQZ_EEP_REC])
{
    size_t n = rec[HBNQZ_REC_VID_LIST_LEN];
    if (n > HBNQZ_EEP_REC - HBNQZ_EREC_LIST)
        n = HBNQZ_EEP_REC - HBNQZ_EREC_LIST;
    memset(out, 0, HBNQZ_EEP_REC);
    out[HBNQZ_EREC_MARK] = HBNQZ_EREC_MARK_VALUE;
    out[HBNQZ_EREC_PORT] = static_cast<uint8_t>(p);
    out[HBNQZ_EREC_TAGGED] = rec[HBNQZ_REC_ACC_TAGGED];
    out[HBNQZ_EREC_LEN] = static_cast<uint8_t>(n);
    memcpy(out + HBNQZ_EREC_LIST, rec + HBNQZ_REC_VID_LIST, n);
}

size_t hbnqz_restore_access_image(uint8_t *pmem, const uint8_t *image, uint16_t vid0, const char *name)
{
    size_t size = hv_image_layout(image);
    if (size == 0) {
        sbmlog(LOG_ERR, nullptr, "%s: unable to determine vlan info structure\n", "get_vlan_info_ptr");
        return 0;
    }
    for (int32_t p = HBNQZ_PORT1; p <= HBNQZ_PORTS; p++) {
        const uint8_t *r = image + size * static_cast<size_t>(p - 1);
        uint8_t *rec = hv_image_record(pmem, p);
        rec[HBNQZ_REC_ACC_UNTAGGED] =
            static_cast<uint8_t>(vid0 & HBNQZ_PORT_MASKS[p - 1] ? HBNQZ_ACC_DENY_ALL : HBNQZ_ACC_DENY_VLAN);
        rec[HBNQZ_REC_ACC_TAGGED] = r[HBNQZ_EREC_TAGGED];
        // The length byte comes from the module: the list must lie inside
        // its record.
        size_t n = r[HBNQZ_EREC_LEN];
        char *text = reinterpret_cast<char *>(rec + HBNQZ_REC_VID_TEXT);
        memset(text, 0, HBNQZ_REC_VID_TEXT_SIZE);
        if (n > size - HBNQZ_EREC_LIST ||
            RmAccVidListtoString(r + HBNQZ_EREC_LIST, text, n, HBNQZ_REC_VID_TEXT_SIZE) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: port %d: saved VID list of %u bytes unusable, left empty\n", name,
                   static_cast<int>(p), static_cast<unsigned>(n));
            text[0] = '\0';
            n = 0;
        }
        memset(rec + HBNQZ_REC_VID_LIST, 0, HBNQZ_REC_VID_LIST_SIZE);
        memcpy(rec + HBNQZ_REC_VID_LIST, r + HBNQZ_EREC_LIST, n);
        rec[HBNQZ_REC_VID_LIST_LEN] = static_cast<uint8_t>(n);
    }
    return size;
}
