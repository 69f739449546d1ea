// libFuzzer target: the service modules' download machine driven by
// arbitrary module objects, poll ticks, loader commands, clock steps and
// failing sends and reads, over a slot whose state record is a heap block of
// exactly its size (a store outside it is an ASan finding) and whose member
// is an in-memory file.
//
// Input: bytes 0-2 the member's size (at most 1 MB), then records of five
// bytes, an operation and a big-endian value:
//   op & 0x0f  0 tick, 1-10 that download object, 11 CardDownload,
//              12 a loader command (value % 6) committed, 13 the same checked,
//              14 sends fail while value bit 0 is set, 15 reads fail likewise
//   op & 0x80  the clock first moves on by value % 400000 seconds
#include "sbtd/slots/vkr/vkr_common.h"

#include "libtagtree/location.h"
#include "sbtd/core/element.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <algorithm>
#include <ctime>
#include <cstring>
#include <vector>

namespace {

slot card;
Regs card_regs;
std::vector<uint8_t> member;
uint32_t member_pos;
bool sends_fail, reads_fail;
time_t now_sec;

uint8_t *record(element *e) { return e->pmem->bank; }

int fuzz_get_fname(element *e, const char *)
{
    strcpy(reinterpret_cast<char *>(record(e) + VKR_ST_DNLD + VKR_DL_MEMBER), "/config/vkr.bin");
    return 0;
}

int fuzz_file_md5(element *e)
{
    put_be32(record(e) + VKR_ST_DNLD + VKR_DL_SIZE, static_cast<uint32_t>(member.size()));
    return 0;
}

int fuzz_read_file(element *e, uint8_t *buffer, uint32_t n, int seek)
{
    if (reads_fail)
        return -1;
    if (seek)
        member_pos = get_be32(record(e) + VKR_ST_DNLD + VKR_DL_OFFSET);
    if (member_pos >= member.size())
        return 0;
    uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(member.size()) - member_pos);
    memcpy(buffer, member.data() + member_pos, k);
    member_pos += k;
    return static_cast<int>(k);
}

int fuzz_close_file(element *)
{
    member_pos = 0;
    return 0;
}

const VkrEntries fuzz_entries = {.get_fname = fuzz_get_fname,
                                 .file_md5 = fuzz_file_md5,
                                 .read_file = fuzz_read_file,
                                 .close_file = fuzz_close_file,
                                 .dnload_states = vkrDnloadStates};

}  // namespace

// ---- the seams the download reaches ----------------------------------------------------------

const VkrEntries *vkr_state_entries(element *) { return &fuzz_entries; }
uint32_t vkr_slot_index(element *) { return 103000; }
int vkrSendMsg(element *, const uint8_t *, uint32_t) { return sends_fail ? 1 : 0; }
const char *vkr_value_name(uint32_t, uint32_t) { return "name"; }
int32_t element_idc(const element *e) { return e->idc; }
uint32_t element_ifindex(const element *) { return 1; }
int in_poller(void) { return 1; }
void clock_monotonic(struct timespec *ts)
{
    ts->tv_sec = now_sec;
    ts->tv_nsec = 0;
}
int64_t clock_monotonic_ms(void) { return static_cast<int64_t>(now_sec) * 1000; }

// The builders bound their writes as the real ones do: a chain that does
// not fit ends in null.
uint32_t vkr_init_trans(uint8_t *buffer, uint32_t size, uint32_t)
{
    if (size < VKR_TRANS_HEADER)
        return 0;
    memset(buffer, 0, VKR_TRANS_HEADER);
    return VKR_TRANS_HEADER;
}
uint8_t *vkr_add_int_object(uint8_t *pos, const uint8_t *end, uint16_t, uint32_t, uint32_t, uint32_t value)
{
    if (!pos || end - pos < static_cast<long>(VKR_INT_OBJECT))
        return nullptr;
    put_be32(pos + 12, value);
    return pos + VKR_INT_OBJECT;
}
uint8_t *vkr_add_char_object(uint8_t *pos, const uint8_t *end, uint16_t, uint32_t, uint32_t, const uint8_t *bytes,
                             uint32_t n)
{
    if (!pos || end - pos < static_cast<long>(VKR_OBJECT_HEAD + n))
        return nullptr;
    memcpy(pos + VKR_OBJECT_HEAD, bytes, n);
    return pos + VKR_OBJECT_HEAD + n;
}
uint32_t vkr_finish_trans(uint8_t *start, const uint8_t *end)
{
    return start && end ? static_cast<uint32_t>(end - start) : 0;
}

// The package reader is not reached through the entries above.
int rev_list(const char *, rev_entry **, int *) { return -1; }
rev_file *rev_open(const char *, const char *) { return nullptr; }
int rev_read(rev_file *, void *, int) { return -1; }
int rev_seek(rev_file *, int32_t, int) { return -1; }
int rev_close(rev_file *) { return 0; }
uint32_t rev_sum(const void *, uint32_t, uint32_t *sum) { return *sum; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    uint32_t n = (static_cast<uint32_t>(data[0]) << 16 | data[1] << 8 | data[2]) % (1u << 20);
    member.assign(n, 0x5a);
    member_pos = 0;
    sends_fail = reads_fail = false;
    now_sec = 1000;

    std::vector<uint8_t> mem(VKR_STATE_SIZE);
    card_regs.bank = mem.data();
    card_regs.nregs = VKR_STATE_SIZE;
    card_regs.width = 8;
    element *e = &card.me;
    e->type = ELEMENT_SLOT;
    e->idc = 595;
    e->loc.idx[0] = 1;
    e->loc.idx[1] = 3;
    strcpy(e->loc.text, "1.3");
    e->pmem = &card_regs;
    if (vkr_dnload_plugin(e) != 0)
        return 0;
    mem[VKR_SO_CHNL_STATE] = 3;
    strcpy(reinterpret_cast<char *>(mem.data() + VKR_SO_FW_NAME), "bank1.bin");

    SysFirmware row{};
    row.Index = 7;
    strcpy(row.Filename, "./fw.rev");
    vkr_loader_cmd(e, LOADER_CMD_DNLOAD, &row, SET_OP_COMMIT);
    for (size_t at = 3; at + 5 <= size; at += 5) {
        uint8_t op = data[at];
        uint32_t value = get_be32(data + at + 1);
        if (op & 0x80)
            now_sec += value % 400000;
        uint8_t word[4];
        put_be32(word, value);
        switch (op & 0x0f) {
        case 12:
        case 13:
            vkr_loader_cmd(e, static_cast<int>(value % 6), &row, (op & 0x0f) == 12 ? SET_OP_COMMIT : SET_OP_CHECK);
            break;
        case 14:
            sends_fail = value & 1;
            break;
        case 15:
            reads_fail = value & 1;
            break;
        default: {
            uint32_t id = op & 0x0f;
            VkrObject o = {cTlvDnld, id == 11 ? VKR_OID_CARD_DOWNLOAD : id, 103000, 4, word};
            vkr_dnload(e, &o);
            break;
        }
        }
    }
    freeLoader(e->loader);
    e->loader = nullptr;
    return 0;
}
