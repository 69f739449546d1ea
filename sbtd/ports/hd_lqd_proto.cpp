// Row lookups and the FPGA RAM code shared by the protocol-selectable
// carrier ports.
#include "sbtd/ports/hd_lqd_proto.h"

#include "sbtd/chassis/ch_info.h"
#include "sbtd/chassis/hd_lqd_slot.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <syslog.h>

namespace {

// Translates between a protocol number and the one-byte code that a card's FPGA RAM holds for a
// port, using the table each port driver passes in. A set looks up the row by protocol and writes
// its setting; a get takes the code back through the same table. Card reads happen on the poller
// only, and each code read or written there is also kept in the port's private bytes, from which
// other threads are answered. Helpers for the rate register number and the backplane CDR bypass
// complete the set.
constexpr int RAM_PAGE_PROTOCOL = 1;  // one code per port at offset port - 1
// Doubles as the "nothing kept" mark, so a table row with setting 0xFF could not be read back off
// the poller.
constexpr uint8_t RAM_CODE_UNREAD = 0xFF;

// ---- rate registers of the card's output image ----
constexpr int32_t RATE_FIRST_GROUP_END = 4;    // ports 1-4: registers 44-47
constexpr int32_t RATE_FIRST_GROUP_REG = 44;
constexpr int32_t RATE_SECOND_GROUP_END = 20;  // ports 5-20: registers 94-109
constexpr int32_t RATE_SECOND_GROUP_REG = 94;
constexpr int32_t RATE_THIRD_GROUP_END = 36;   // ports 21-36: registers 112-127
constexpr int32_t RATE_THIRD_GROUP_REG = 112;

// The code in the port's private bytes, for the readers off the poller.
void keep_ram_code(element *e, uint8_t code)
{
    // A port whose private block is absent or too short keeps nothing, and its reads off the
    // poller then fail.
    if (e->pmem && HD_LQD_PMEM_RAM_CODE < e->pmem->nregs)
        setReg(e->pmem, HD_LQD_PMEM_RAM_CODE, code);
}

}  // namespace

const hd_lqd_proto_row *hd_lqd_proto_row_of(hd_lqd_proto_table rows, int32_t protocol)
{
    for (const hd_lqd_proto_row &r : rows)
        if (r.protocol == protocol)
            return &r;
    return nullptr;
}

// Row order matters where protocols share a setting: the earliest row decides which one is
// reported.
const hd_lqd_proto_row *hd_lqd_proto_row_of_setting(hd_lqd_proto_table rows, uint32_t setting)
{
    for (const hd_lqd_proto_row &r : rows)
        if (r.setting == setting)
            return &r;
    return nullptr;
}

const hd_lqd_proto_row *hd_lqd_proto_row_of_pair(hd_lqd_proto_table rows, uint32_t setting, uint32_t extra)
{
    for (const hd_lqd_proto_row &r : rows)
        if (r.setting == setting && r.extra == extra)
            return &r;
    return nullptr;
}

element *hd_lqd_proto_card_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    SB_ASSERT_TEXT(e->parent, "elem_parent");
    return e->parent;
}

element *hd_lqd_proto_chassis_of(element *e)
{
    element *ch = hd_lqd_proto_card_of(e)->parent;
    SB_ASSERT_TEXT(ch && ch->type == ELEMENT_CHASSIS, "ch_elem->type==ELEMENT_CHASSIS");
    return ch;
}

void hd_lqd_proto_forget_ram(element *e)
{
    keep_ram_code(e, RAM_CODE_UNREAD);
}

int hd_lqd_proto_from_ram(element *e, hd_lqd_proto_table rows, int32_t *protocol)
{
    uint8_t code = RAM_CODE_UNREAD;
    if (!in_poller()) {
        if (e->pmem && HD_LQD_PMEM_RAM_CODE < e->pmem->nregs)
            code = static_cast<uint8_t>(getReg(e->pmem, HD_LQD_PMEM_RAM_CODE));
        // On this and the other failures *protocol stays untouched, so a default the caller stored
        // beforehand survives.
        if (code == RAM_CODE_UNREAD)
            return -1;
    } else if (hd_lqd_slot_read_fpga_ram_byte(hd_lqd_proto_card_of(e), RAM_PAGE_PROTOCOL,
                                              static_cast<uint32_t>(e->id - 1), &code) != 0) {
        return -1;
    } else {
        // Kept before the row lookup, so a code without a row fails the same way on and off the
        // poller.
        keep_ram_code(e, code);
    }
    const hd_lqd_proto_row *row = hd_lqd_proto_row_of_setting(rows, code);
    if (!row)
        return -1;
    *protocol = row->protocol;
    return 0;
}

int hd_lqd_proto_write_ram(element *e, uint8_t code)
{
    if (hd_lqd_slot_ram_write_byte(hd_lqd_proto_card_of(e), RAM_PAGE_PROTOCOL, static_cast<uint32_t>(e->id - 1),
                                   code) == 0) {
        // Updated only after the card took the write; a failed one leaves the earlier code in
        // place.
        keep_ram_code(e, code);
        return 0;
    }
    sbmlog(LOG_WARNING, nullptr, "%s: protocol code %u not written to the card\n", e->loc.text,
           static_cast<unsigned>(code));
    return -1;
}

int32_t hd_lqd_proto_rate_reg(int32_t port)
{
    if (port >= 1 && port <= RATE_FIRST_GROUP_END)
        return RATE_FIRST_GROUP_REG + port - 1;
    // The register groups are not adjacent, so each restarts its own count: port 5 gives 94 + 5 -
    // 4 - 1 = 94, port 20 gives 109.
    if (port > RATE_FIRST_GROUP_END && port <= RATE_SECOND_GROUP_END)
        return RATE_SECOND_GROUP_REG + port - RATE_FIRST_GROUP_END - 1;
    if (port > RATE_SECOND_GROUP_END && port <= RATE_THIRD_GROUP_END)
        return RATE_THIRD_GROUP_REG + port - RATE_SECOND_GROUP_END - 1;
    return -1;
}

int hd_lqd_proto_bypass_bp_cdr(element *e, int32_t bypass, int set_op)
{
    element *ch = hd_lqd_proto_chassis_of(e);
    const ch_info *ci = &to_chassis(ch)->ch_info;
    // A missing operation counts as a refusal, so callers need not check the chassis first.
    if (!ci->bypass_bp_cdr)
        return CSL_REFUSED;
    return ci->bypass_bp_cdr(ch, hd_lqd_proto_card_of(e)->id, e->id, bypass, set_op);
}
