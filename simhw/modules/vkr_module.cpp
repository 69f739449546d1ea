// Model of the message-managed service modules: transactions in, answers
// out through the Event transaction, and an object store.
#include "simhw/modules/vkr_module.h"

#include "libhearth/byteorder.h"
#include "libhearth/md5.h"
#include "simhw/model_json.h"
#include "simhw/modules/catalogue.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// Transactions and CLI texts are the outer messages; the object, error and download kinds tag the
// items inside a transaction.
constexpr uint16_t KIND_TRANS = 1, KIND_OBJECT = 2, KIND_ERROR = 3, KIND_CLI = 4, KIND_DNLD = 5;
constexpr uint32_t SEL_GET_ADMIN = 1, SEL_GET_OPER = 2, SEL_GET_OPER_DIFF = 3, SEL_GET_DEF = 4,
                   SEL_SET_COMMIT = 9, SEL_EVENT = 10, SEL_GREET = 11, SEL_DNLD = 12;
// Download objects and actions, and the card's download objects.
constexpr uint32_t DL_ACTION = 1, DL_OFFSET = 2, DL_DATA = 3, DL_NAME = 4, DL_SIZE = 6, DL_CKSUM = 7,
                   DL_RESP = 8, DL_DATA_SIZE = 10;
// These numbers serve twice: as the action of a download transaction, and as the value of
// OID_CARD_DOWNLOAD in a commit or a report.
constexpr uint32_t ACT_START = 2, ACT_DATA = 3, ACT_END = 4, ACT_COMPLETE = 9, ACT_ABORT = 10, ACT_REVERT = 11,
                   ACT_FORCE = 12, ACT_FORCE_REVERT = 13;
// Values sent in a DL_RESP item. The answer to an accepted start is not among them; it comes from
// vfaults.start_answer.
constexpr uint32_t RESP_OFFSET_MISSING = 10, RESP_FILE_ERROR = 12, RESP_FILE_SIZE = 13, RESP_FINISHED = 14;
constexpr uint32_t OID_CARD_DOWNLOAD = 0x01002718;
constexpr uint32_t OID_FW_NAME = 0x08000003, OID_FW_SIZE = 0x08000004, OID_FW_VERSION = 0x08000006;
// The header size includes the four bytes of kind and length, which the length field itself does
// not count.
constexpr uint32_t HEADER = 32;
constexpr uint32_t OID_NM_CONFIGURED = 0x01002713;
constexpr uint32_t OID_DIP = 0x01002714, OID_CHNL_STATE = 0x07000002;

// Slot 3 has index 103000. Its ports, LEDs, banks and channels are numbered upwards from there, so
// the step of 1000 keeps slots apart.
uint32_t slot_index(uint32_t slot) { return 100000 + slot * 1000; }

// The length at byte 2 stays 0 until finish() fills it in, once all objects are appended.
std::vector<uint8_t> trans_header(uint32_t select, int32_t error)
{
    std::vector<uint8_t> h(HEADER, 0);
    put_be16(&h[0], KIND_TRANS);
    put_be32(&h[4], select);
    put_be16(&h[16], 1);
    put_be32(&h[28], static_cast<uint32_t>(error));
    return h;
}

// Appends one item: kind, length, id, index, value. The length counts what follows it, so a number
// has length 12 and takes 16 bytes in all. Items are packed without padding, as sim_vkr_parse
// expects.
void add_object(std::vector<uint8_t> *msg, uint16_t kind, uint32_t id, uint32_t index, const sim_vkr_value &v)
{
    size_t at = msg->size();
    size_t n = v.bytes ? v.data.size() : 4;
    msg->resize(at + 12 + n);
    // The pointer is taken after the resize, which may move the buffer.
    uint8_t *p = msg->data() + at;
    put_be16(p, kind);
    put_be16(p + 2, static_cast<uint16_t>(n + 8));
    put_be32(p + 4, id);
    put_be32(p + 8, index);
    if (v.bytes)
        std::copy(v.data.begin(), v.data.end(), p + 12);
    else
        put_be32(p + 12, v.number);
}

// Has to come after the last add_object, since it takes the length from the final size; a bare
// header gives 32 - 4 = 28.
void finish(std::vector<uint8_t> *msg) { put_be16(msg->data() + 2, static_cast<uint16_t>(msg->size() - 4)); }

sim_vkr_value value_of(const sim_vkr_item &o)
{
    sim_vkr_value v;
    // The wire carries no type, so any four-byte value is kept as a number, even if it was text.
    // Sending it back gives the same four bytes.
    if (o.value.size() == 4) {
        v.number = get_be32(o.value.data());
    } else {
        v.bytes = true;
        v.data = o.value;
    }
    return v;
}

// A number of a request: JSON number or text in any C base.
bool number(const sim_json_request &req, const char *key, uint32_t *out)
{
    const sim_json_value *v = req.member(key);
    if (!v)
        return false;
    if (v->kind == sim_json_value::INTEGER) {
        *out = static_cast<uint32_t>(v->number);
        return true;
    }
    if (v->kind != sim_json_value::TEXT)
        return false;
    const std::string &t = v->text;
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so it is cleared first.
    // Base 0 reads "0x10" as 16 and "010" as 8; trailing characters are refused.
    errno = 0;
    unsigned long n = strtoul(t.c_str(), &end, 0);
    if (t.empty() || *end || errno || n > 0xFFFFFFFFul)
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

bool hex_bytes(const std::string &text, std::vector<uint8_t> *out)
{
    // Spaces are dropped before pairing, so "0A 1B" and "0A1B" give the same two bytes. Empty text
    // succeeds with no bytes; an odd count of digits fails.
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char *end = nullptr;
        std::string two = digits.substr(i, 2);
        unsigned long b = strtoul(two.c_str(), &end, 16);
        if (*end)
            return false;
        out->push_back(static_cast<uint8_t>(b));
    }
    return true;
}

}  // namespace

// A value of any other length counts as 0, which callers use as "no usable number".
uint32_t sim_vkr_item::number(void) const { return value.size() == 4 ? get_be32(value.data()) : 0; }

// Splits a message into transactions and CLI texts. On false, whatever was complete before the bad
// part is already in the outputs.
bool sim_vkr_parse(const std::vector<uint8_t> &msg, std::vector<sim_vkr_transaction> *out,
                   std::vector<std::string> *cli)
{
    size_t pos = 0;
    while (pos < msg.size()) {
        if (msg.size() - pos < 4)
            return false;
        uint16_t kind = get_be16(&msg[pos]);
        // The length field starts counting after its own four-byte head, so a length of 28 ends 32
        // bytes on.
        size_t end = pos + 4 + get_be16(&msg[pos + 2]);
        if (end > msg.size())
            return false;
        if (kind == KIND_CLI) {
            std::string text(msg.begin() + static_cast<long>(pos) + 4, msg.begin() + static_cast<long>(end));
            // The text ends at its first NUL; without one, find() returns npos and the whole text
            // is kept.
            cli->push_back(text.substr(0, text.find('\0')));
            pos = end;
            continue;
        }
        if (kind != KIND_TRANS || end - pos < HEADER)
            return false;
        sim_vkr_transaction t{get_be32(&msg[pos + 4]), static_cast<int32_t>(get_be32(&msg[pos + 28])), {}};
        for (size_t p = pos + HEADER; p < end;) {
            // Kind, length, id and index take 12 bytes and are read below, so they must all lie
            // inside the transaction.
            if (end - p < 12)
                return false;
            size_t olen = get_be16(&msg[p + 2]);
            // The length covers id and index, hence at least 8. With 12, the value is 4 bytes and
            // the next object starts 16 bytes on.
            if (olen < 8 || p + 4 + olen > end)
                return false;
            t.objects.push_back({get_be16(&msg[p]), get_be32(&msg[p + 4]), get_be32(&msg[p + 8]),
                                 std::vector<uint8_t>(msg.begin() + static_cast<long>(p) + 12,
                                                      msg.begin() + static_cast<long>(p + 4 + olen))});
            p += 4 + olen;
        }
        // Stored only once all of its objects have parsed, so a broken transaction is dropped
        // whole.
        out->push_back(std::move(t));
        pos = end;
    }
    return true;
}

// ---- the module -------------------------------------------------------------------------

void sim_vkr_module::set(uint32_t id, uint32_t index, uint32_t value, bool admin, bool oper)
{
    // An unknown id and index creates the object. The admin and oper copies are written
    // independently, so one call can change one and leave the other.
    sim_vkr_object &o = objects[{id, index}];
    sim_vkr_value v;
    v.number = value;
    if (admin)
        o.admin = v;
    if (oper)
        o.oper = v;
}

void sim_vkr_module::set_bytes(uint32_t id, uint32_t index, std::vector<uint8_t> bytes, bool admin, bool oper)
{
    // The value stays marked as bytes whatever its length, so add_object sends it as it is rather
    // than as a number.
    sim_vkr_object &o = objects[{id, index}];
    sim_vkr_value v;
    v.bytes = true;
    v.data = std::move(bytes);
    if (admin)
        o.admin = v;
    if (oper)
        o.oper = v;
}

void sim_vkr_module::report(const std::vector<std::pair<uint32_t, uint32_t>> &named, uint32_t select)
{
    // The message holds the oper copies in the order named and skips keys the store lacks. It is
    // queued even if no object was found, and goes out on a later Event transaction.
    std::vector<uint8_t> msg = trans_header(select, 0);
    for (const auto &key : named) {
        auto it = objects.find(key);
        if (it != objects.end())
            add_object(&msg, KIND_OBJECT, key.first, key.second, it->second.oper);
    }
    finish(&msg);
    pending.push_back(std::move(msg));
}

void sim_vkr_module::delivered(const std::vector<uint8_t> &msg)
{
    std::vector<sim_vkr_transaction> ts;
    // A bad message is counted once, and the transactions parsed before the bad part are still
    // carried out below.
    if (!sim_vkr_parse(msg, &ts, &cli))
        malformed++;
    for (const sim_vkr_transaction &t : ts) {
        requests.push_back(t);
        switch (t.select) {
        case SEL_SET_COMMIT:
            for (const sim_vkr_item &o : t.objects) {
                // A commit sets both copies at once, so a following GetAdmin and GetOper agree,
                // and it creates objects the store did not have.
                sim_vkr_object &stored = objects[{o.id, o.index}];
                stored.admin = stored.oper = value_of(o);
                // The action is stored first and the swap follows, so the swap's report is queued
                // with the commit already in the store.
                uint32_t v = o.number();
                if (o.id == OID_CARD_DOWNLOAD && (v == ACT_REVERT || v == ACT_FORCE_REVERT))
                    swap_banks(o.index);
            }
            commits.push_back(msg);
            break;
        case SEL_DNLD:
            take_download(t);
            break;
        case SEL_EVENT:
            // Each Event transaction releases one queued message, oldest first. With an empty
            // queue nothing is sent.
            if (!pending.empty()) {
                send(pending.front());
                pending.pop_front();
            }
            break;
        case SEL_GREET:
        case SEL_GET_ADMIN:
        case SEL_GET_OPER:
        case SEL_GET_OPER_DIFF:
        case SEL_GET_DEF:
            // Counts down per request: a value of 2 leaves the next two greets or gets without an
            // answer and then answers again.
            if (vfaults.unanswered) {
                vfaults.unanswered--;
                break;
            }
            answer(t);
            break;
        default:
            break;
        }
    }
}

void sim_vkr_module::answer(const sim_vkr_transaction &t)
{
    // The answer carries the request's select, which ties it to the request, and the error number
    // set for the test.
    std::vector<uint8_t> msg = trans_header(t.select, vfaults.trans_error);
    // GetDef is answered from the admin copy as well; the other gets read the oper copy.
    bool admin = t.select == SEL_GET_ADMIN || t.select == SEL_GET_DEF;
    if (t.select == SEL_GREET) {
        // A greet without objects is taken as meant for the module's own index. If the store has
        // no such object, a default value is still answered.
        uint32_t index = t.objects.empty() ? slot_index(slot) : t.objects[0].index;
        sim_vkr_value v;
        auto it = objects.find({OID_NM_CONFIGURED, index});
        if (it != objects.end())
            v = it->second.oper;
        add_object(&msg, KIND_OBJECT, OID_NM_CONFIGURED, index, v);
    } else {
        for (const sim_vkr_item &want : t.objects) {
            for (const auto &[key, o] : objects) {
                // An id whose low 24 bits are 0 asks for a whole group: 0x03000000 matches every
                // stored 0x03xxxxxx object. The index must match in either case, and an object the
                // store lacks is left out without an error.
                bool whole_group = (want.id & 0x00FFFFFF) == 0 && key.first >> 24 == want.id >> 24;
                if ((whole_group || key.first == want.id) && key.second == want.index)
                    add_object(&msg, KIND_OBJECT, key.first, key.second, admin ? o.admin : o.oper);
            }
        }
    }
    if (vfaults.stray && t.select != SEL_GREET) {
        // Numbers beyond what any module of the family has.
        uint32_t base = slot_index(slot);
        sim_vkr_value v;
        v.number = 1;
        add_object(&msg, KIND_OBJECT, 0x03000006, base + 11, v);  // PortLink, port 11
        add_object(&msg, KIND_OBJECT, 0x0300000e, base + 11, v);  // PortEnable, port 11
        add_object(&msg, KIND_OBJECT, 0x02000004, base + 27, v);  // LedColor, LED 27
        add_object(&msg, KIND_OBJECT, 0x07000002, base + 11, v);  // MgtChnlState, channel 11
        add_object(&msg, KIND_OBJECT, 0x08000004, base + 3, v);   // FirmwareSize, bank 3
        v.number = 40;
        add_object(&msg, KIND_OBJECT, 0x0d000017, base, v);       // MaxSizeFlowTable
    }
    if (!vfaults.error_text.empty()) {
        sim_vkr_value text;
        text.bytes = true;
        text.data.assign(vfaults.error_text.begin(), vfaults.error_text.end());
        add_object(&msg, KIND_ERROR, 0, slot_index(slot), text);
    }
    // Only the first object's kind is overwritten, and only if the message has one; the lengths
    // stay valid, so the message still splits correctly.
    if (vfaults.bad_kind && msg.size() > HEADER)
        put_be16(&msg[HEADER], vfaults.bad_kind);
    finish(&msg);
    pending.push_back(std::move(msg));
    // Queued after the greet answer, so the host gets the answer on one Event and this report on
    // the next one.
    if (t.select == SEL_GREET && greet_report) {
        // The greeted module then reports its switches and channels.
        uint32_t index = t.objects.empty() ? slot_index(slot) : t.objects[0].index;
        report({{OID_DIP, index}, {OID_CHNL_STATE, index + 1}, {OID_CHNL_STATE, index + 2}});
    }
}

// ---- firmware download -----------------------------------------------------------------

namespace {

// The kind is checked too, so an ordinary object that happens to carry the same small id is not
// taken for a download item.
const sim_vkr_item *item(const sim_vkr_transaction &t, uint32_t id)
{
    for (const sim_vkr_item &o : t.objects)
        if (o.id == id && o.kind == KIND_DNLD)
            return &o;
    return nullptr;
}

}  // namespace

// Answers a download transaction (select 12) with download objects, each a
// number at the module's slot index.
void sim_vkr_module::download_answer(const std::vector<std::pair<uint32_t, uint32_t>> &values)
{
    // Items keep the order given. They carry the index of the last start, or the module's own
    // index while that is 0.
    std::vector<uint8_t> msg = trans_header(SEL_DNLD, 0);
    for (const auto &[id, number] : values) {
        sim_vkr_value v;
        v.number = number;
        add_object(&msg, KIND_DNLD, id, download.index ? download.index : slot_index(slot), v);
    }
    finish(&msg);
    pending.push_back(std::move(msg));
}

void sim_vkr_module::take_download(const sim_vkr_transaction &t)
{
    // A transaction without an action item is ignored and gets no answer.
    const sim_vkr_item *action = item(t, DL_ACTION);
    if (!action)
        return;
    sim_vkr_download &d = download;
    switch (action->number()) {
    case ACT_START:
    case ACT_FORCE: {
        const sim_vkr_item *name = item(t, DL_NAME), *size = item(t, DL_SIZE), *cksum = item(t, DL_CKSUM);
        // A start throws away any download in progress but keeps the completed count, which
        // numbers the versions given out at the end.
        uint32_t completed = d.completed;
        d = sim_vkr_download{};
        d.completed = completed;
        // A remote unit's download is answered under the unit's index.
        d.index = action->index;
        // The state is already reset here, so after a silent start the download is inactive and
        // later data is ignored.
        if (vfaults.start_silent)
            return;
        // The size is bounded before the buffer is allocated from it, and the digest length is
        // checked here because check_download compares exactly that many bytes.
        if (!name || !size || !cksum || cksum->value.size() != MD5_DIGEST_BYTES || size->number() == 0 ||
            size->number() > SIM_VKR_DOWNLOAD_MAX) {
            download_answer({{DL_RESP, RESP_FILE_SIZE}});
            return;
        }
        d.name.assign(name->value.begin(), name->value.end());
        d.size = size->number();
        d.digest = cksum->value;
        d.data.assign(d.size, 0);
        // Rounded up, so a last partial block has its own entry: a file one byte longer than two
        // blocks has three.
        d.have.assign((d.size + SIM_VKR_BLOCK - 1) / SIM_VKR_BLOCK, false);
        // Only answer 9 opens the download. Any other answer is sent too, but the data that
        // follows is ignored.
        d.active = vfaults.start_answer == 9;
        download_answer({{DL_RESP, vfaults.start_answer}});
        return;
    }
    case ACT_DATA: {
        const sim_vkr_item *offset = item(t, DL_OFFSET), *data = item(t, DL_DATA);
        if (!d.active || !offset || !data)
            return;
        uint32_t at = offset->number();
        // Counts arrivals, including a dropped or misplaced block, so repeats raise it too.
        d.blocks++;
        // New data makes an earlier check stale; the end then checks the file again.
        d.checked = false;
        // The chosen block is lost once only. When the host sends it again after the missing
        // report, it is stored.
        if (vfaults.drop_block >= 0 && !d.dropped && at / SIM_VKR_BLOCK == static_cast<uint32_t>(vfaults.drop_block)) {
            d.dropped = true;
            return;
        }
        // at < d.size is tested before the subtraction, which would otherwise wrap around. Data
        // that is misaligned or runs past the file is discarded and stays reported as missing.
        if (at % SIM_VKR_BLOCK == 0 && at < d.size && data->value.size() <= d.size - at) {
            std::copy(data->value.begin(), data->value.end(), d.data.begin() + at);
            // A short block counts as received only when it ends exactly at the end of the file;
            // elsewhere its bytes are copied but the block remains missing.
            if (data->value.size() == SIM_VKR_BLOCK || at + data->value.size() == d.size)
                d.have[at / SIM_VKR_BLOCK] = true;
        }
        // Closing the download before answering means blocks already on their way are ignored. A
        // negative abort_after turns the fault off.
        if (vfaults.abort_after >= 0 && d.blocks == static_cast<uint32_t>(vfaults.abort_after)) {
            d.active = false;
            download_answer({{DL_ACTION, ACT_ABORT}});
        }
        return;
    }
    case ACT_COMPLETE:
        // Complete only triggers the check, whose result is sent as a download answer; the
        // download stays open until the end action.
        if (d.active)
            check_download();
        return;
    case ACT_END: {
        // A file ending in a short block has no Complete: the end checks it.
        if (!d.active)
            return;
        if (!d.checked)
            check_download();
        // A failed check leaves the download active, so the host can send the missing blocks and
        // end it again.
        if (!d.verified)
            return;
        d.active = false;
        // For a remote unit this is the unit's index, so the status and firmware objects below
        // belong to that unit.
        uint32_t base = d.index ? d.index : slot_index(slot);
        std::vector<std::pair<uint32_t, uint32_t>> named = {{OID_CARD_DOWNLOAD, base}};
        set(OID_CARD_DOWNLOAD, base, vfaults.end_status);
        // Any other end status is just reported: the banks and firmware objects keep what they
        // had.
        if (vfaults.end_status == ACT_COMPLETE) {
            // The new file waits in bank 2 for a swap.
            d.completed++;
            // The image is kept only for the module's own index; a remote unit's download updates
            // its objects alone.
            if (base == slot_index(slot))
                banks[1] = d.data;
            set_bytes(OID_FW_NAME, base + 2, std::vector<uint8_t>(d.name.begin(), d.name.end()));
            set(OID_FW_SIZE, base + 2, d.size);
            // The first completed download is "new.1", the second "new.2", so each one shows a new
            // version even if the file is the same.
            std::string version = "new." + std::to_string(d.completed);
            set_bytes(OID_FW_VERSION, base + 2, std::vector<uint8_t>(version.begin(), version.end()));
            for (uint32_t id : {OID_FW_NAME, OID_FW_SIZE, OID_FW_VERSION})
                named.push_back({id, base + 2});
        }
        // Comes after the objects are set, because report() copies their values into the message
        // at once.
        report(named);
        return;
    }
    case ACT_ABORT:
        // The host's abort gets no answer. The counters and received data remain until the next
        // start.
        d.active = false;
        return;
    default:
        return;
    }
}

// Reports the runs of missing blocks, or checks the file against the
// announced digest and answers finished (or a file error).
void sim_vkr_module::check_download(void)
{
    sim_vkr_download &d = download;
    // Set whatever the result, so that an end following a Complete does not check and answer a
    // second time.
    d.checked = true;
    std::vector<std::pair<uint32_t, uint32_t>> missing;
    for (uint32_t b = 0; b < d.have.size(); b++) {
        if (d.have[b])
            continue;
        uint32_t first = b;
        // Joins neighbouring gaps by moving the outer index along. Missing blocks 2 and 3 become
        // one run that starts at two block lengths and is two blocks long.
        while (b + 1 < d.have.size() && !d.have[b + 1])
            b++;
        // The last block may be partial, so the end of the run is capped at the file size.
        uint32_t from = first * SIM_VKR_BLOCK, to = std::min(d.size, (b + 1) * SIM_VKR_BLOCK);
        missing.push_back({DL_OFFSET, from});
        missing.push_back({DL_DATA_SIZE, to - from});
    }
    if (!missing.empty()) {
        // The response code follows the offset and size pairs, and the digest is not computed
        // while blocks are missing.
        missing.push_back({DL_RESP, RESP_OFFSET_MISSING});
        download_answer(missing);
        return;
    }
    uint8_t digest[MD5_DIGEST_BYTES];
    // The digest covers the whole file, in offset order, so the order in which blocks arrived does
    // not matter.
    d.verified = md5_bytes(d.data.data(), d.data.size(), digest) == 0 &&
                 std::equal(d.digest.begin(), d.digest.end(), digest);
    download_answer({{DL_RESP, d.verified ? RESP_FINISHED : RESP_FILE_ERROR}});
}

// A swap of the module's own banks, reported at once so that the host's
// copy follows.
void sim_vkr_module::swap_banks(uint32_t index)
{
    uint32_t base = slot_index(slot);
    // A revert for another index, such as a remote unit's, leaves this module's banks untouched.
    if (index != base)
        return;
    std::swap(banks[0], banks[1]);
    std::vector<std::pair<uint32_t, uint32_t>> named;
    for (uint32_t id : {OID_FW_NAME, OID_FW_SIZE, OID_FW_VERSION}) {
        // Name, size and version move with the image so that they go on describing it. Both copies
        // of each object are swapped, and one that is missing is created with default values.
        std::swap(objects[{id, base + 1}], objects[{id, base + 2}]);
        named.push_back({id, base + 1});
        named.push_back({id, base + 2});
    }
    report(named);
}

// ---- the card --------------------------------------------------------------------------

std::vector<uint8_t> sim_vkr_u64(uint64_t v)
{
    // Eight bytes, most significant first. At this length the value is sent as bytes, not as a
    // number.
    std::vector<uint8_t> b(8);
    put_be64(b.data(), v);
    return b;
}

namespace {

constexpr size_t VENDOR_BASE_SUM = 63;  // sum of bytes 0-62

}  // namespace

std::vector<uint8_t> sim_vkr_vendor_block(uint8_t id, const std::string &name)
{
    std::vector<uint8_t> b(128, 0);
    b[0] = id;
    // The name fills bytes 40 to 59, padded with spaces and cut after 20 characters.
    for (size_t i = 0; i < 20; i++)
        b[40 + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
    // The base identification sum; the extended area is all zeros, its sum 0.
    uint8_t sum = 0;
    // The sum is kept modulo 256. For id 3 and "PLUG-1" with 14 spaces it is 857, stored as 857 -
    // 768 = 89.
    for (size_t i = 0; i < VENDOR_BASE_SUM; i++)
        sum = static_cast<uint8_t>(sum + b[i]);
    b[VENDOR_BASE_SUM] = sum;
    return b;
}

namespace {

std::vector<uint8_t> text_bytes(const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); }

}  // namespace

void sim_vkr_card::seed(sim_vkr_module *m)
{
    // LEDs, banks, channels and ports all count from base + 1, so the same index appears under
    // several ids; the id tells them apart.
    uint32_t base = slot_index(slot);
    m->set(OID_NM_CONFIGURED, base, 1);
    // Status of the card.
    m->set_bytes(0x01000004, base, text_bytes("Service Module"));
    m->set_bytes(0x01000007, base, text_bytes("B2"));
    m->set_bytes(0x01002717, base, text_bytes("3.1.7"));
    m->set_bytes(0x01000020, base, text_bytes("SN0001234"));
    m->set(0x01000008, base, 2);
    m->set(0x01000022, base, 41);
    m->set_bytes(0x0100000f, base, {0x00, 0xA0, 0x12, 0x34, 0x56, 0x78});
    m->set_bytes(0x01002714, base, {0x01, 0x02});
    m->set(0x01002716, base, 2);
    // Configuration: the admin copy differs from the oper one where the
    // module would report a change not yet made.
    m->set_bytes(0x0100000a, base, text_bytes("edge-1"));
    m->set(0x0100271a, base, 300, true, false);
    m->set(0x0100271a, base, 600, false, true);
    m->set(0x0100271b, base, 4000);
    m->set(0x01002711, base, 2);
    m->set(0x14000021, base, 15);
    m->set(0x1500002e, base, 900);
    m->set(0x0d000017, base, 32);
    m->set(0x0d000018, base, 4);
    m->set(0x0d000019, base, 7);
    m->set(0x0d00001a, base, 8);
    for (uint32_t n = 1; n <= SIM_VKR_LEDS; n++) {
        // The values cycle through 0 to 3: LED 1 has 1, LED 3 has 3 and LED 4 is back at 0.
        m->set(0x02000004, base + n, n % 4);
        m->set_bytes(0x02000005, base + n, text_bytes("LED " + std::to_string(n)));
    }
    for (uint32_t b = 1; b <= 2; b++) {
        m->set_bytes(0x08000003, base + b, text_bytes("bank" + std::to_string(b) + ".bin"));
        m->set(0x08000004, base + b, 0x10 * b);
        m->set_bytes(0x08000006, base + b, text_bytes("3.1." + std::to_string(b)));
    }
    for (uint32_t c = 1; c <= 2; c++) {
        m->set(0x07000002, base + c, 1);
        m->set(0x07000003, base + c, 0x40);
        m->set(0x07000004, base + c, c);
    }
    for (uint32_t p = 1; p <= SIM_VKR_PORTS; p++) {
        uint32_t index = base + p;
        m->set(0x03000006, index, p == 1 ? 1 : 2);
        m->set(0x0300000e, index, 3);
        m->set(0x03002711, index, 100000 * p);
        m->set_bytes(0x03000015, index, text_bytes("port " + std::to_string(p)));
        m->set(0x03002712, index, p == 1 ? 1 : 0);
        m->set_bytes(0x04000002, index, sim_vkr_vendor_block(3, "PLUG-" + std::to_string(p)));
        m->set(0x05000003, index, 1518);
        for (uint32_t a = 0x04; a <= 0x41; a++) {
            bool absent = p == 1 && a == SIM_VKR_NOT_AVAILABLE_ATTR;
            // Port and attribute can be read off the value: port 2, attribute 0x10 holds 2016. The
            // one absent counter, on port 1, is all ones instead.
            m->set_bytes(0x05000000 | a, index, sim_vkr_u64(absent ? ~0ull : p * 1000 + a));
        }
        m->set(0x09000004, index, 1);
        m->set(0x09000009, index, 0x00A0C5);
        m->set(0x0900000c, index, 77 * p);
        m->set(0x0900001c, index, 5);
    }
}

void sim_vkr_card::place(void)
{
    // Each placement builds a new module, so stored objects, queued answers, faults and banks
    // start afresh. The store is seeded before the module is put on the bus.
    vkr = std::make_shared<sim_vkr_module>(slot);
    // count() guards at(), which would throw for a description without the parameter.
    vkr->greet_report = desc.params.count("greet_report") && desc.params.at("greet_report");
    seed(vkr.get());
    sim_si2c_place(desc, vkr);
}

int sim_vkr_card::request(const std::string &text, std::string *reply, std::string *error)
{
    const sim_json_request req = sim_json_read(text);
    const std::string action = req.text("action");
    // Tested before any action, since all of them work on the module that place() creates.
    if (!vkr) {
        *error = "the module is not placed";
        return -1;
    }
    uint32_t id = 0, index = 0, value = 0;
    if (action == "object") {
        if (!number(req, "id", &id) || !number(req, "index", &index)) {
            *error = "object: id and index are needed";
            return -1;
        }
        const std::string copy = req.text("copy");
        if (!copy.empty() && copy != "admin" && copy != "oper") {
            *error = "object: copy is admin or oper";
            return -1;
        }
        // Without a "copy" both flags are true, so the admin and oper copies are set alike.
        bool admin = copy != "oper", oper = copy != "admin";
        std::vector<uint8_t> bytes;
        // If a request has both "bytes" and "value", the bytes win. The limit of 4000 keeps the
        // object's length well within its 16-bit field.
        if (const sim_json_value *hex = req.member("bytes")) {
            if (hex->kind != sim_json_value::TEXT || !hex_bytes(hex->text, &bytes) || bytes.size() > 4000) {
                *error = "object: bytes are hexadecimal, at most 4000";
                return -1;
            }
            vkr->set_bytes(id, index, bytes, admin, oper);
        } else if (number(req, "value", &value)) {
            vkr->set(id, index, value, admin, oper);
        } else {
            *error = "object: a value or bytes are needed";
            return -1;
        }
        *reply = "{}";
        return 0;
    }
    if (action == "report") {
        std::vector<std::pair<uint32_t, uint32_t>> named;
        // The id is optional: without one, a report with no objects is queued, and it still takes
        // an Event to collect.
        if (number(req, "id", &id)) {
            if (!number(req, "index", &index)) {
                *error = "report: an id needs its index";
                return -1;
            }
            named.push_back({id, index});
        }
        vkr->report(named);
        *reply = sim_json_object({{"pending", sim_json_number(vkr->pending.size())}});
        return 0;
    }
    if (action == "pending") {
        // Answers and reports still waiting for an Event transaction.
        *reply = sim_json_object({{"pending", sim_json_number(vkr->pending.size())}});
        return 0;
    }
    if (action == "commits" || action == "requests") {
        // What the module took: per transaction of one select (SetCommit
        // unless told) its objects {id, index, value}.
        uint32_t select = SEL_SET_COMMIT;
        // "commits" uses the SetCommit select, while "requests" has to name one. Both read the
        // same log, in which delivered() records each transaction before acting on it.
        if (action == "requests" && !number(req, "select", &select)) {
            *error = "requests: a select is needed";
            return -1;
        }
        *reply = sim_json_object({{action, taken(select)}});
        return 0;
    }
    if (action == "stray") {
        const sim_json_value *on = req.member("on");
        // Only an explicit JSON false turns the fault off; a missing or differently typed "on"
        // turns it on.
        vkr->vfaults.stray = !(on && on->kind == sim_json_value::TRUTH && !on->truth);
        *reply = "{}";
        return 0;
    }
    // Fields left out keep their setting, so a request with none of them just reads the download
    // state.
    if (action == "download") {
        // Faults of the next downloads: "start" 9, 14, 17 or "silent",
        // "drop" and "abort" a block number (-1 none), "end" 9 or 10.
        sim_vkr_faults &f = vkr->vfaults;
        if (req.text("start") == "silent") {
            f.start_silent = true;
        } else if (number(req, "start", &value)) {
            if (value != 9 && value != 14 && value != 17) {
                *error = "download: start is 9, 14, 17 or silent";
                return -1;
            }
            // A numeric start also ends an earlier "silent", which would otherwise suppress the
            // answer.
            f.start_silent = false;
            f.start_answer = value;
        }
        uint32_t block = 0;
        // The number arrives unsigned, so -1 comes as 0xFFFFFFFF and the cast turns it back into
        // the negative value that disables the fault.
        if (number(req, "drop", &block))
            f.drop_block = static_cast<int32_t>(block);
        if (number(req, "abort", &block))
            f.abort_after = static_cast<int32_t>(block);
        if (number(req, "end", &value)) {
            if (value != 9 && value != 10) {
                *error = "download: end is 9 or 10";
                return -1;
            }
            f.end_status = value;
        }
        // The digest of the image bank 2 holds, empty when it holds none.
        std::string bank2;
        if (!vkr->banks[1].empty())
            bank2 = sim_md5_text(vkr->banks[1].data(), vkr->banks[1].size());
        *reply = sim_json_object({{"active", sim_json_truth(vkr->download.active)},
                                  {"blocks", sim_json_number(vkr->download.blocks)},
                                  {"completed", sim_json_number(vkr->download.completed)},
                                  {"bank2_md5", sim_json_text(bank2)},
                                  {"windows", sim_json_truth((vkr->mode & 1) != 0)}});
        return 0;
    }
    *error = "module: unknown action \"" + action + "\" (object, report, pending, commits, requests, stray, download)";
    return -1;
}

std::string sim_vkr_card::taken(uint32_t select) const
{
    // One array per transaction, in order of arrival. A value that is not four bytes long, such as
    // text, is listed as 0.
    std::vector<std::string> all;
    for (const sim_vkr_transaction &t : vkr->requests) {
        if (t.select != select)
            continue;
        std::vector<std::string> objects;
        for (const sim_vkr_item &o : t.objects)
            objects.push_back(sim_json_array(
                {sim_json_number(o.id), sim_json_number(o.index), sim_json_number(o.number())}));
        all.push_back(sim_json_array(objects));
    }
    return sim_json_array(all);
}

std::unique_ptr<sim_module> sim_vkr_card_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vkr_card>(d);
}

sim_vkr_module *sim_vkr_of_slot(uint32_t slot)
{
    // The cast gives null for a slot without a module or with another model, and the module itself
    // is null until the card is placed. The card owns it, so the pointer must not be kept past a
    // new placement.
    auto *card = dynamic_cast<sim_vkr_card *>(sim_slot_module(slot));
    return card ? card->vkr.get() : nullptr;
}
