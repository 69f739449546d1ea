// libFuzzer target: arbitrary reply bytes through the acceptance and copy
// paths of every remote-management sender.  The bus is this file's own
// generic_i2c: writes go nowhere, every read of the reply or status window
// answers the input's reply bytes, the handshake register grants all.
//
// Input: byte 0 picks the sender (low 4 bits), checksums (0x10), a remote
// element (0x20), the request's seq and cmd put into the reply (0x40, so
// that the length paths are reached) and the handshake (0x80); byte 1 gives
// the sizes; the rest is the reply.  Each caller buffer is a heap block of
// exactly its room, so a copy past it is an ASan finding.
#include "sbtd/slots/rm/rm.h"

#include "libhearth/clock.h"
#include "sbtd/core/seams.h"
#include "sbtd/slots/rm/fuzz/rm_fuzz_pair.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint8_t *reply_bytes;
size_t reply_size;
bool fix_seq;
uint8_t last_seq, last_cmd;

const RmHooks fuzz_hooks = [] {
    RmHooks h{};
    h.handshake = rm_slot_handshake;
    return h;
}();
const RmFamily fuzz_family = {&fuzz_hooks, nullptr};

}  // namespace

// The frame decoders have a fuzz target of their own.
void rm_decode(element *, uint32_t, const uint8_t *, int) {}

// The test seam: the reply instead of the bus.
int generic_i2c(element *, i2c_cmd *c)
{
    if (c->flags & I2C_F_WRITE) {
        if (c->dev == 0x58 && c->len >= 2) {
            last_seq = c->data[0];
            last_cmd = c->data[1];
        }
        return static_cast<int>(c->len);
    }
    if (c->offset == 250) {
        c->data[0] = 0x0F;
        return 1;
    }
    memset(c->data, 0, c->len);
    memcpy(c->data, reply_bytes, reply_size < c->len ? reply_size : c->len);
    if (fix_seq && c->offset == 50 && c->len >= 2) {
        c->data[0] = last_seq;
        c->data[1] = last_cmd;
    }
    return static_cast<int>(c->len);
}

int con_open(element *, uint32_t) { return 0; }
void clock_sleep_ms(unsigned) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint8_t how = data[0], sizes = data[1];
    reply_bytes = data + 2;
    reply_size = size - 2;
    fix_seq = how & 0x40;

    static rm_fuzz_pair pair;
    static slot_driver driver;
    static module_row row;
    driver.rm_family = &fuzz_family;
    row.driver = &driver;
    rm_fuzz_pair_reset(pair, &row, 0x24);
    for (slot *rec : {&pair.local, &pair.remote}) {
        uint8_t *rm = get_rm(&rec->me);
        rm[RM_SLOT_NUMBER] = 5;
        rm_set_features(rm, RM_FEAT_CKSUM, how & 0x10);
        rm_set_features(rm, RM_FEAT_HS, how & 0x80);
    }
    element *e = how & 0x20 ? &pair.remote.me : &pair.local.me;

    int n = sizes % 64;
    int room = sizes / 4;
    std::vector<uint8_t> out(static_cast<size_t>(room));
    std::vector<uint8_t> in(static_cast<size_t>(n), 0x5A);
    uint8_t *out_p = out.data(), *in_p = in.data();
    switch (how & 0x0F) {
    case 0:
        rm_xchg_message(e, RM_CMD_GREET, in_p, n, out_p, room);
        break;
    case 1:
        if (!isRemote(e) && (sizes & 1))
            rm_get_message(e, RM_CMD_GET_REMOTE_GEN_STATUS, -1, out_p, room);
        else
            rm_get_message(e, RM_CMD_GET_MAC_STATS, sizes & 1 ? 1 : -1, out_p, room);
        break;
    case 2:
        rm_get_cfg_message(e, RM_CMD_GET_CFG, out_p, room);
        break;
    case 3:
        rm_cmd_message(e, sizes & 1 ? RM_CMD_SLOT_CFG : RM_CMD_RESET, in_p, n);
        break;
    case 4:
        rm_set_cmd_message(e, RM_CMD_SET_LOCAL, 32, in_p, n);
        break;
    case 5: {
        uint8_t status[RM_DNLOAD_STATUS_SIZE];
        rm_dnload_message(e, static_cast<uint8_t>(1 + sizes % 4), in_p, n, status);
        break;
    }
    case 6: {
        int sent = n > 0 ? n : 1;
        std::vector<uint8_t> tlv(static_cast<size_t>(room > sent ? room : sent), 0x21);
        int got = rm_tlv_message(e, RM_CMD_TLV_GET, tlv.data(), sent, n, room);
        if (got < 0 || got > room)
            abort();
        break;
    }
    case 7: {
        std::vector<uint8_t> buf(static_cast<size_t>(room > n ? room : n), 0x40);
        nsk_dnload_message(e, static_cast<uint8_t>(0x40 + sizes % 7), buf.data(), n, room);
        break;
    }
    case 8: {
        uint8_t block[RM_LOCREM_STATUS_SIZE];
        int fresh;
        rm_get_status(e, block, &fresh);
        break;
    }
    default: {
        // The reply check alone, over a reply of at least 7 bytes.
        std::vector<uint8_t> reply(reply_size > 7 ? reply_size : 7, 0);
        memcpy(reply.data(), reply_bytes, reply_size);
        rm_process_resp(e, sizes, reply.data(), static_cast<int>(reply_size));
        break;
    }
    }
    return 0;
}
