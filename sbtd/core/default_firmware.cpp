// Default firmware members of an element: which firmware files suit it
// (capabilities), which are in its NV areas (loaded state), and starting a
// load.  Bit n of either string stands for firmware file n, row n - 1 of the
// firmware list; bit 0 of the loaded state means a load is under way.
#include "sbtd/core/default_ops.h"

#include "sbtd/core/element_rows.h"
#include "sbtd/core/firmware_idcs.h"
#include "sbtd/core/seams.h"
#include "sbtd/firmware/loader.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// Matches the system firmware list against an element and starts loads from it. fill_caps marks
// the rows that suit the element, and fill_loaded then marks those of them found in a bank, so it
// must run second. Reading the capabilities recomputes both strings, while reading the loaded
// state only copies the one stored on the element. A load request becomes a bit number, is checked
// against fresh capabilities and goes to the driver's loader_cmd. Each sys_firmware_get that
// returns a list is paired with a sys_firmware_put, and rows are not used after it.
constexpr uint32_t FW_BITS_BYTES = sizeof(element_bits8::data);
// Highest file number that fits: with 8 bytes there would be 64 bits, and as bit 0 is not a file,
// files run from 1 to 63.
constexpr int FW_MAX_FILE = FW_BITS_BYTES * 8 - 1;

// Bit n of a bit string: bit 7 - (n mod 8) of byte n / 8.
uint8_t bit_mask(int n) { return static_cast<uint8_t>(0x80u >> (n % 8)); }
// Bit 10, for example, is mask 0x20 of byte 1. Neither helper checks the range, so callers must
// keep n within the string.
bool bit_is_set(const uint8_t *bytes, int n) { return bytes[n / 8] & bit_mask(n); }
void set_bit(uint8_t *bytes, int n) { bytes[n / 8] |= bit_mask(n); }

uint32_t element_type_of_firmware(uint32_t type)
{
    switch (type) {
    case FIRMWARE_TYPE_CHASSIS:
        return ELEMENT_CHASSIS;
    case FIRMWARE_TYPE_SLOT:
        return ELEMENT_SLOT;
    case FIRMWARE_TYPE_PORT:
        return ELEMENT_PORT;
    default:
        return 0;
    }
}

bool row_suits(const SysFirmware &row, const element *e)
{
    // A row without IDCs suits no element, and the type must agree before the IDCs are compared.
    return row.IDCs[0] && element_type_of_firmware(row.Type) == e->type &&
           firmware_idcs_match(row.IDCs, sizeof row.IDCs, element_idc(e), element_rev(e));
}

bool same_text(const char *entry, size_t entry_size, const char *row, size_t row_size)
{
    // An empty bank text matches any row, so a bank that reports only a checksum can still be
    // recognised. The comparison is bounded by the smaller column, so it stays inside both even
    // without a terminator.
    return !entry[0] || strncmp(entry, row, entry_size < row_size ? entry_size : row_size) == 0;
}

// A bank of the element holds this file.
bool bank_holds(const nv_bank_info *banks, int count, const SysFirmware &row)
{
    for (int i = 0; i < count; i++) {
        const nv_bank_info &b = banks[i];
        if (b.Cksum == row.Cksum && same_text(b.Version, sizeof b.Version, row.Version, sizeof row.Version) &&
            same_text(b.Descr, sizeof b.Descr, row.Descr, sizeof row.Descr))
            return true;
    }
    return false;
}

int nv_banks(element *e, int32_t *banks)
{
    *banks = 0;
    // A missing member gives -1 with the count at 0. Callers need both a zero return and at least
    // one bank.
    return e->ops && e->ops->getNVAreaBanks ? e->ops->getNVAreaBanks(e, banks, GET_OP_OPER) : -1;
}

void fill_caps(element *e)
{
    element_bits8 &caps = e->fw_caps;
    memset(&caps, 0, sizeof caps);
    caps.max_len = FW_BITS_BYTES;
    // Without a firmware list the string is still one byte long, with no bit set.
    caps.cur_len = 1;
    FirmwareList *list = sys_firmware_get();
    if (!list)
        return;
    int n = 1;
    for (; n <= FW_MAX_FILE && static_cast<uint32_t>(n - 1) < list->count; n++) {
        if (row_suits(list->rows[n - 1].row, e))
            set_bit(caps.data, n);
    }
    // The loop leaves n one past the last file looked at. Eight files end with n = 9 and give 2
    // bytes, because bit 8 lies in byte 1; three files give 1.
    caps.cur_len = static_cast<uint32_t>((n - 1) / 8 + 1);
    sys_firmware_put(list);
}

void fill_loaded(element *e)
{
    element_bits8 &loaded = e->fw_loaded;
    memset(&loaded, 0, sizeof loaded);
    loaded.max_len = FW_BITS_BYTES;
    int32_t banks = 0;
    // An element without readable banks keeps a loaded state of length 0, unlike one whose banks
    // match nothing.
    if (!e->ops || !e->ops->get_nv_area_info || nv_banks(e, &banks) != 0 || banks < 1)
        return;
    auto *info = static_cast<nv_bank_info *>(calloc(static_cast<size_t>(banks), sizeof(nv_bank_info)));
    if (!info)
        return;
    int got = e->ops->get_nv_area_info(e, info, banks);
    if (got < 1) {
        // The count must lie between 1 and banks: a larger one would make bank_holds read past the
        // end of info.
        sbmlog(LOG_ERR, nullptr, "%s: got no entries %d (%d)\n", element_name(e), got, static_cast<int>(banks));
    } else if (got > banks) {
        sbmlog(LOG_ERR, nullptr, "%s: got more entries than i was told i would get %d>%d\n", element_name(e), got,
               static_cast<int>(banks));
    } else {
        loaded.cur_len = 1;
        if (FirmwareList *list = sys_firmware_get()) {
            int n = 1;
            for (; n <= FW_MAX_FILE && static_cast<uint32_t>(n - 1) < list->count; n++) {
                // Only files that suit the element are compared, so a row meant for another type
                // is not shown as loaded even if its checksum and texts agree.
                if (bit_is_set(e->fw_caps.data, n) && bank_holds(info, got, list->rows[n - 1].row))
                    set_bit(loaded.data, n);
            }
            loaded.cur_len = static_cast<uint32_t>((n - 1) / 8 + 1);
            sys_firmware_put(list);
        }
        // cur_len is at least 1 by now, so the byte with bit 0 is part of the string even without
        // a firmware list.
        if (e->loader && e->loader->state == LOADER_SESSION_LOADING)
            set_bit(loaded.data, 0);
    }
    free(info);
}

bool copy_out(MIB_OctetString *out, const element_bits8 &bits)
{
    if (out->max_len < bits.cur_len)
        return false;
    out->cur_len = bits.cur_len;
    memcpy(out->data, bits.data, bits.cur_len);
    return true;
}

int element_manageable(element *e)
{
    if (e->flags & ELEM_MANAGEABLE_CACHED)
        return (e->flags & ELEM_MANAGEABLE) ? 1 : 0;
    return e->ops && e->ops->get_manageable ? e->ops->get_manageable(e) : 0;
}

}  // namespace

int default_getFirmwareCaps(element *e, MIB_OctetString *value, int)
{
    if (value->max_len < 1 || value->max_len < e->fw_caps.cur_len)
        return -1;
    value->cur_len = 0;
    // The refill can lengthen the string beyond what was checked above, so copy_out checks the
    // room again. If it does not fit, the value stays empty and the answer is -1.
    fill_caps(e);
    fill_loaded(e);
    return copy_out(value, e->fw_caps) ? 0 : -1;
}

int default_getFirmwareLoad(element *e, MIB_OctetString *value, int)
{
    if (value->max_len < 1 || value->max_len < e->fw_loaded.cur_len)
        return -1;
    value->cur_len = 0;
    copy_out(value, e->fw_loaded);
    return 0;
}

int default_setFirmwareLoad(element *e, const MIB_OctetString *value, int set_op)
{
    if (element_manageable(e) <= 0)
        return CSL_REFUSED;
    int32_t banks = 0;
    if (nv_banks(e, &banks) != 0 || banks < 1)
        return -1;
    // A "supported" query is answered before the value is looked at, so it depends only on
    // manageability and banks.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // The first set bit, most significant first, of the last nonzero byte.
    int n = -1;
    // Bytes 00 05 give n = 13: the last nonzero byte is byte 1, and the first set bit of 0x05 is
    // bit 5. Any other set bits are ignored, so one request starts at most one load.
    for (uint32_t i = value->cur_len; i-- > 0;) {
        if (uint8_t byte = value->data[i]) {
            int b = 0;
            while (!(byte & (0x80u >> b)))
                b++;
            n = static_cast<int>(i) * 8 + b;
            break;
        }
    }
    if (n < 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: nothing to do!\n", element_name(e));
        return -1;
    }
    // The client chose from the files as they are now: the element's copy
    // of its capabilities may predate the package.
    fill_caps(e);
    return start_firmware_load_by_index(e, n, set_op);
}

int start_firmware_load_by_index(element *e, int n, int set_op)
{
    const char *name = element_name(e);
    // Bit 0 reports a running load and names no file, so file numbers start at 1.
    if (n < 1) {
        sbmlog(LOG_ERR, nullptr, "%s: invalid index %d\n", name, n);
        return -1;
    }
    // This must come before the bit test, which would otherwise index past the valid bytes.
    if (static_cast<uint32_t>(n / 8) >= e->fw_caps.cur_len) {
        sbmlog(LOG_DEBUG, nullptr, "%s: Caps bit %d does exist (len=%d)\n", name, n, static_cast<int>(e->fw_caps.cur_len));
        return -1;
    }
    if (!bit_is_set(e->fw_caps.data, n)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: Caps bit %d not set (%02x %d:%d)\n", name, n, e->fw_caps.data[n / 8], n / 8,
               n % 8);
        return -1;
    }
    FirmwareList *list = sys_firmware_get();
    if (!list)
        return -1;
    // The list is fetched anew after the capabilities were filled and may be shorter by now, so
    // the index is checked against this copy.
    if (static_cast<uint32_t>(n - 1) >= list->count) {
        sbmlog(LOG_WARNING, nullptr, "%s: %s: index %d out of range %d\n", name, "start_firmware_load_by_index", n - 1,
               static_cast<int>(list->count));
        sys_firmware_put(list);
        return -1;
    }
    // The row is copied by value because the list is given back on the next line while the row is
    // used until the end.
    SysFirmware row = list->rows[n - 1].row;
    sys_firmware_put(list);
    if (!e->ops || !e->ops->loader_cmd)
        return -1;
    // An element with a loader is asked first whether a download may go ahead. A nonzero answer
    // ends the call before any name is changed.
    if (set_op != SET_OP_SUPPORTED && e->loader)
        if (int r = loader_check(e, LOADER_CMD_DNLOAD, 0, nullptr))
            return r;
    SysFirmware local;
    fixup_firmware_row(&row, &local);
    sbmlog(LOG_DEBUG, nullptr, "%s: translated %.*s to %s", "start_firmware_load",
           static_cast<int>(sizeof row.Filename), row.Filename, local.Filename);
    if (set_op == SET_OP_COMMIT)
        sbmlog(LOG_DEBUG, nullptr, "%s: loading %s\n", name, local.Filename);
    // The kind may read the name while it starts the load; only a load it
    // takes renames the row: one it refuses (one already running) leaves
    // the running load's name there, and so does a check.
    char *former = nullptr;
    if (e->loader) {
        // strndup stops at the column size, so a Filename that fills its column without a
        // terminator is still copied correctly.
        char *filename = strndup(row.Filename, sizeof row.Filename);
        if (!filename)
            return -1;
        former = e->loader->name;
        e->loader->name = filename;
    }
    int r = e->ops->loader_cmd(e, LOADER_CMD_DOWNLOAD, &local, set_op);
    if (e->loader) {
        // Each path frees one of the two strings and leaves the other in e->loader->name, so the
        // loader goes on owning a single name.
        if (r != 0 || set_op != SET_OP_COMMIT) {
            free(e->loader->name);
            e->loader->name = former;
        } else {
            free(former);
        }
    }
    return r;
}
