// libFuzzer target: arbitrary module messages through the service modules'
// dispatcher over a two-slot tree, a local slot 1.3 and the remote slot 2.3
// behind it, each with a state record in a heap block of exactly its size,
// so that a store outside the record is an ASan finding.
//
// Input: byte 0 picks the dispatching element (bit 0: the remote one) and
// an index translation in the local record's entries (bit 1: + 1000, so
// that slot 2's objects land on slot 3); the rest is the message.
#include "sbtd/slots/vkr/vkr_common.h"

#include "libhearth/clock.h"
#include "sbtd/core/element.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

slot local, remote;
Regs local_regs, remote_regs;
bool translate;

uint32_t plus_one_slot(element *, uint32_t index) { return index + 1000; }
const VkrEntries plain_entries = {};
const VkrEntries translating_entries = {.translate_index = plus_one_slot};

}  // namespace

// ---- the seams the dispatcher reaches ---------------------------------------------------------

const VkrEntries *vkr_state_entries(element *) { return translate ? &translating_entries : &plain_entries; }

element *GetSlotAt(element_tree *, const location *loc)
{
    if (loc_slot(loc) != 3)
        return nullptr;
    if (loc_chassis(loc) == 1 && loc->remote == 0)
        return &local.me;
    if (loc_chassis(loc) == 2 && loc->remote == 1)
        return &remote.me;
    return nullptr;
}

int loc_init(location *loc, uint32_t table)
{
    memset(loc, 0, sizeof *loc);
    loc->table = table;
    loc->nidx = 3;
    return 3;
}

int32_t element_idc(const element *e) { return e->idc; }
element *vkr_get_slot_interface(element *e) { return e; }
int generic_i2c(element *, i2c_cmd *c) { return static_cast<int>(c->len); }
int vkrSendEventMsg(element *) { return 1; }
int vkrGetNmConfigured(element *) { return 1; }
int vkrReceiveMsg(element *, uint8_t *) { return 0; }
bool vkr_module_gone(element *) { return false; }
bool vkr_module_left(element *) { return false; }
int vkrSendPortPoll(element *) { return 1; }
int sg_port_poll(element *) { return 0; }
void clock_sleep_ms(unsigned) {}
// The download has a fuzz target of its own.
int vkr_dnload(element *, const VkrObject *) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t how = data[0];
    translate = how & 0x02;
    std::vector<uint8_t> local_mem(VKR_STATE_SIZE), remote_mem(VKR_STATE_SIZE);
    static element_tree tree;
    for (auto [rec, regs, mem, is_remote] : {std::tuple{&local, &local_regs, &local_mem, 0},
                                             std::tuple{&remote, &remote_regs, &remote_mem, 1}}) {
        regs->bank = mem->data();
        regs->nregs = VKR_STATE_SIZE;
        regs->width = 8;
        element *x = &rec->me;
        x->type = ELEMENT_SLOT;
        x->parent = x;
        x->id = 3;
        x->idc = 595;
        x->loc.idx[0] = is_remote ? 2 : 1;
        x->loc.idx[1] = 3;
        x->loc.remote = is_remote;
        strcpy(x->loc.text, is_remote ? "2.3" : "1.3");
        x->remote_parent = is_remote ? &local.me : nullptr;
        x->pmem = regs;
        x->tree = &tree;
        x->flags = ELEM_PRESENT | ELEM_STATE_IN_PMEM;
    }
    // The message in a block of its own length.
    std::vector<uint8_t> msg(data + 1, data + size);
    element *e = how & 0x01 ? &remote.me : &local.me;
    vkrProcessEvents(e, msg.data(), static_cast<uint32_t>(msg.size()));
    local.me.pmem = remote.me.pmem = nullptr;
    return 0;
}
