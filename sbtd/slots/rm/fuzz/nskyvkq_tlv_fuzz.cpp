// libFuzzer target: arbitrary reply chains through the TLV service module's
// reply rules (validate_tlv_buf, check_tlv_response, process_tlv_response),
// through every reader and sender and through the talk handling of the slot
// poll, whose transport here answers the input's replies.
//
// Input: byte 0 picks the reader (low 5 bits) and the CPE role (0x80);
// byte 1 the set type judged; then replies, each a length byte and that
// many data bytes, handed out one per exchange.  The cache lives in a heap
// block of exactly the context's size, so a write past it is an ASan
// finding.
#include "sbtd/slots/rm/vx520_nskyvkq.h"

#include "libhearth/clock.h"
#include "libhearth/timing.h"
#include "libtagtree/tagtree.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/slots/rm/vx520_rmyv.h"
#include "sbtd/traps/traps.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const uint8_t *replies;
size_t replies_left;
bool cpe;

}  // namespace

uint8_t *get_rm(const element *e)
{
    if (!e || !(e->flags & ELEM_STATE_IN_PMEM) || !e->pmem || e->pmem->nregs < RM_CONTEXT_SIZE)
        return nullptr;
    return e->pmem->bank + RM_BLOCK;
}

bool RmIsCpe(element *) { return cpe; }

// What the cache pass and the poll hooks call beyond the items: a local,
// read-write module without handshake or peer, configured, every other
// service answering failure or nothing.
bool RmIsReadWrite(element *) { return true; }
int rmyv_slot_shown_mark(element *, int *mark)
{
    *mark = 1;
    return 0;
}
int rmyv_slot_exec_oneshot_cfg(element *) { return 0; }
int rmyv_slot_poll(element *) { return 0; }
int rm_slot_set_mark(element *) { return 0; }
int rm_get_cfg_message(element *, uint8_t, uint8_t *, int) { return 1; }
int rm_slot_get_rm_trace(element *, const char **, int32_t *, int) { return -1; }
int rm_slot_set_rm_trace(element *, const char *, int32_t, int) { return -1; }
element *rm_hook_GetActiveTrunkPort(element *) { return nullptr; }
element *rm_local_module(element *e) { return e; }
rm_hs_fn rm_handshake_hook(const element *) { return nullptr; }
int rm_clear_hs(element *, uint8_t, const char *, int) { return 0; }
int bitGet(element *, uint32_t, int32_t, uint32_t *, int) { return -1; }
int csl_integer_get(const location *, uint32_t, int32_t *, int, sbuf *) { return -1; }
int csl_integer_set(const location *, uint32_t, int32_t, int, sbuf *) { return -1; }
void metamib_push_row(const metamib_row *) {}
uint32_t element_ifindex(const element *) { return 0; }
const oid_type_ops oid_uint32_ops = {};
void port_loopback_on_trap(int, element *) {}
void port_loopback_off_trap(int, element *) {}
void ro_tree_wrlock(void) {}
void ro_tree_wrunlock(void) {}
void elem_msg_free(element *) {}
long GetSysUpTimeInt(void) { return 0; }

void clock_time_of_day(struct timespec *ts)
{
    ts->tv_sec = 1700000000;
    ts->tv_nsec = 0;
}

// The transport's contract: the reply data (at most m bytes and room) over
// tlv, its length; 0 for none.
int rm_tlv_message(element *, uint8_t, uint8_t *tlv, int n, int m, int room)
{
    if (n < 0 || replies_left < 1)
        return 0;
    size_t len = replies[0];
    size_t have = std::min(len, replies_left - 1);
    const uint8_t *data = replies + 1;
    replies += 1 + have;
    replies_left -= 1 + have;
    if (have == 0 || have > static_cast<size_t>(m) || have > static_cast<size_t>(room))
        return 0;
    memcpy(tlv, data, have);
    return static_cast<int>(have);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint8_t pick = data[0], judged = data[1];
    cpe = pick & 0x80;
    replies = data + 2;
    replies_left = size - 2;

    static slot rec;
    static Regs regs;
    std::vector<uint8_t> mem(NSK_CONTEXT_SIZE);
    regs.bank = mem.data();
    regs.nregs = NSK_CONTEXT_SIZE;
    regs.width = 8;
    element *e = &rec.me;
    e->type = ELEMENT_SLOT;
    e->parent = e;
    e->id = 3;
    e->nmaxchildren = NSK_PORTS;
    e->pmem = &regs;
    e->flags = ELEM_STATE_IN_PMEM;
    e->loc.idx[0] = 1;
    e->loc.idx[1] = 3;
    strcpy(e->loc.text, "1.3");
    rm_set_features(get_rm(e), RM_FEAT_STAGE2, true);
    nsk_set_table_sizes(e, true);

    // The reply rules on the whole rest of the input.
    int rest = static_cast<int>(std::min<size_t>(size - 2, NSK_TLV_BUF));
    std::vector<uint8_t> chain(data + 2, data + 2 + rest);
    validate_tlv_buf(chain.data(), rest);
    check_tlv_response(judged, nullptr, e, chain.data(), rest);
    process_tlv_response(e, judged, chain.data(), rest);

    switch (pick & 0x1F) {
    case 0:
        nsk_get_tlv_fxn_flow_cfg_table(e);
        nsk_get_tlv_fxn_flow_cfg_counters(e);
        break;
    case 1:
        nsk_get_tlv_fxn_traffic_gen_port(e, 1 + (judged & 3));
        break;
    case 2:
        nsk_get_tlv_fxn_loss_gain(e);
        nsk_get_tlv_fxn_loss_gain_data(e);
        break;
    case 3:
        nsk_get_tlv_fxn_perf_mon(e);
        nsk_get_tlv_fxn_perf_mon_data(e);
        break;
    case 4:
        nsk_get_tlv_fxn_eep(e);
        break;
    case 5:
        nsk_get_tlv_fxn_flow_cfg_table(e);
        nskyv_send_flow_cfg_row(e, judged & 31);
        break;
    case 6:
        nskyv_send_cos_maps(e);
        break;
    case 7:
        nskyv_clear_tables(e);
        break;
    case 8:
        nsk_process_talk_tlv(e, chain.data(), std::min(rest, NSK_TALK_REPLY), judged & 1);
        break;
    case 9:
        // The talk loop and the refresh, each talk on the next reply.
        nskyv_check_slot_poll(e);
        break;
    default:
        // Every reader of the list, in order, each on the next replies.
        for (int (*reader)(element *) : get_tlv_fxn)
            reader(e);
        break;
    }
    return 0;
}
