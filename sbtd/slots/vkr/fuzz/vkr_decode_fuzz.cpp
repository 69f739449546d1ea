// libFuzzer target: arbitrary messages through the service modules' trace
// decoder with every trace bit set, so that every object is printed.  The
// message is a heap block of exactly its length: a read past it is an ASan
// finding, and the fuzz hooks format every log line.
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_common.h"

#include <cstring>
#include <vector>

// The few names the decoder takes from the rest of the daemon.
uint8_t *get_rm(const element *e)
{
    return e->pmem && e->pmem->nregs >= RM_CONTEXT_SIZE ? e->pmem->bank + RM_BLOCK : nullptr;
}

const char *vkr_tlv_type(uint32_t kind)
{
    return kind == cTlvMgtTrans ? "cTlvMgtTrans" : "other";
}

const char *vkr_select(uint32_t select)
{
    return select <= cMgtDnld ? "select" : "Invalid";
}

const char *vkr_errs(int32_t error)
{
    return error ? "error" : "cErrNone(0000)";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static uint8_t mem[RM_CONTEXT_SIZE];
    static Regs regs;
    static element slot;
    regs.bank = mem;
    regs.nregs = RM_CONTEXT_SIZE;
    regs.width = 8;
    slot.pmem = &regs;
    slot.flags = ELEM_STATE_IN_PMEM;
    strcpy(slot.loc.text, "1.3");
    rm_set_trace_mask(get_rm(&slot), ~uint64_t{0});

    std::vector<uint8_t> message(data, data + size);
    rm_decode_vkr_tlvs(&slot, message.data(), static_cast<uint32_t>(message.size()), static_cast<int>(size & 1));
    return 0;
}
