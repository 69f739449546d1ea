// The TLV personality of the remote-managed controller model (rm_tlv.h).
#include "simhw/modules/rm_tlv.h"

#include "simhw/modules/nsk_dnload_model.h"
#include "simhw/modules/rm.h"

#include <algorithm>
#include <tuple>

namespace {

// Answers commands 48, 49 and 96 of the remote-managed model from an item store kept per unit. The
// first data byte of a request picks the unit; set items go through take_set, the first item of a
// get through answer_get, and reply_item wraps each payload before the chain is framed. Several
// set types store their value under the next type number, where the matching get finds it. Talk
// items queue per unit and raise CALL_ME. sim_rm_tlv_attach must run first, since it creates the
// store that sim_rm_tlv_answer dereferences.
constexpr uint8_t C_TLV_SET = 0x30, C_TLV_GET = 0x31, C_TLV_TALK = 0x60;
// The reply starts at 50 of the 256-byte window, which leaves 206 bytes; 4 of header and 1 of
// checksum leave 201.
constexpr size_t REPLY_DATA_MAX = 201;  // the reply window less header and checksum
constexpr size_t TALK_DATA_MAX = 200;
constexpr uint8_t GREET_WILL = 1, OPT_STAGE2 = 4, OPT_USER_OAM = 5, OPT_PM2 = 6;
constexpr uint32_t GEN_DIP1 = 10, GEN_DIP2 = 11;
constexpr size_t FLOW_PAGE = 14, VKR_SIZE = 35;
constexpr uint8_t CABLE_START = 2, CABLE_RUNNING = 3, CABLE_DONE = 4;

using bytes = std::vector<uint8_t>;

// High byte first, and only the low 16 bits count: 0x1234 appends 0x12, 0x34.
void put16(bytes &v, uint32_t x) { v.insert(v.end(), {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)}); }
void put32(bytes &v, uint32_t x)
{
    put16(v, x >> 16);
    put16(v, x & 0xFFFF);
}
void put64(bytes &v, uint64_t x)
{
    put32(v, static_cast<uint32_t>(x >> 32));
    put32(v, static_cast<uint32_t>(x));
}
// Reads four bytes, high byte first, without a length check, so callers test the size beforehand.
uint32_t get32(const uint8_t *p) { return static_cast<uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]); }

uint8_t sum(const bytes &v)
{
    uint8_t s = 0;
    for (uint8_t b : v)
        s = static_cast<uint8_t>(s + b);
    return s;
}

// A row takes 13 bytes: status, vid (2), prio, admin (4), oper (4) and a closing 2.
bytes flow_row_bytes(const sim_tlv_flow_row &r)
{
    bytes v = {r.status};
    put16(v, r.vid);
    v.push_back(r.prio);
    put32(v, r.admin);
    put32(v, r.oper);
    v.push_back(2);
    return v;
}

// The pointer goes into the flows vector, so it must not be used after a row is added, erased or
// sorted.
sim_tlv_flow_row *find_flow(sim_tlv_unit &u, uint16_t vid, uint8_t prio)
{
    for (sim_tlv_flow_row &r : u.flows)
        if (r.vid == vid && r.prio == prio)
            return &r;
    return nullptr;
}

// The reply item of type with the payload, the fault of the type applied
// to its status, length byte and type.
bytes reply_item(sim_tlv_unit &u, uint8_t type, uint8_t loc, const bytes &payload)
{
    const sim_tlv_fault *f = u.faults.count(type) ? &u.faults.at(type) : nullptr;
    uint8_t status = f && f->status >= 0 ? static_cast<uint8_t>(f->status) : 0;
    // The length byte counts status and loc besides the payload: 8 payload bytes give 10. A
    // "missing" fault flips bit 7 of the type, so the requested type does not appear.
    bytes v = {f && f->missing ? static_cast<uint8_t>(type ^ 0x80) : type,
               static_cast<uint8_t>(payload.size() + 2 + (f ? f->len_delta : 0)), status, loc};
    v.insert(v.end(), payload.begin(), payload.end());
    return v;
}

// A set item taken into the store; the reply payload it gets.
bytes take_set(sim_rm_tlv &t, sim_tlv_unit &u, uint8_t type, const bytes &v)
{
    // Bytes past the end of a short value read as 0, so a short set is taken rather than refused.
    auto at = [&v](size_t i) -> uint8_t { return i < v.size() ? v[i] : 0; };
    switch (type) {
    case 1: {
        // The user-port rate: the module runs at the rate it takes; one
        // answered with another status (pending) keeps the former rate.
        bytes &p = u.items[2];
        // Item 2 is two 4-byte halves: the rate as set, then the rate in use. Resizing keeps the
        // former second half.
        p.resize(8);
        std::copy(v.begin(), v.begin() + static_cast<long>(std::min<size_t>(v.size(), 4)), p.begin());
        auto f = u.faults.find(type);
        // A negative fault status means no override, so it counts as success here, as it does in
        // reply_item.
        if (f == u.faults.end() || f->second.status <= 0)
            std::copy(p.begin(), p.begin() + 4, p.begin() + 4);
        return p;
    }
    case 5:
        u.items[6] = v;
        break;
    case 7:
        // The mode set is the mode the module aggregates with.
        u.items[8] = {at(0), at(0)};
        break;
    case 13: {
        sim_tlv_flow_row r;
        r.status = at(0);
        r.vid = static_cast<uint16_t>(at(1) << 8 | at(2));
        r.prio = at(3);
        r.admin = v.size() >= 8 ? get32(v.data() + 4) : 0;
        r.oper = t.flow_rate_oper;
        sim_tlv_flow_row *old = find_flow(u, r.vid, r.prio);
        // Statuses 1, 2 and 4 keep or add the row; another status deletes it, or does nothing when
        // no such row exists.
        bool present = r.status == 1 || r.status == 2 || r.status == 4;
        if (old && present)
            *old = r;
        else if (old)
            u.flows.erase(u.flows.begin() + (old - u.flows.data()));
        else if (present)
            u.flows.push_back(r);
        // Get 14 pages through the rows by key, so they must stay ordered by vid, then prio.
        std::sort(u.flows.begin(), u.flows.end(),
                  [](const sim_tlv_flow_row &a, const sim_tlv_flow_row &b) {
                      return std::tie(a.vid, a.prio) < std::tie(b.vid, b.prio);
                  });
        return flow_row_bytes(r);
    }
    case 15:
    case 17:
    case 19:
        u.items[static_cast<uint8_t>(type + 1)] = v;
        break;
    case 21:
        u.items[22] = v;
        break;
    case 23:
        u.cable_status = at(1);
        u.cable_time = v.size() >= 6 ? get32(v.data() + 2) : 0;
        // Only a start arms the countdown that get 24 runs down.
        if (u.cable_status == CABLE_START)
            u.cable_polls_left = t.cable_polls;
        break;
    case 25:
        // The first byte is the index, 1 to 4, and 35 bytes must follow; otherwise the stored
        // block stays as it was.
        if (at(0) >= 1 && at(0) <= 4 && v.size() >= 1 + VKR_SIZE)
            u.vkr[at(0)] = bytes(v.begin() + 1, v.begin() + 1 + VKR_SIZE);
        break;
    case 29:
        u.items[30] = {at(0)};
        break;
    case 31:
        u.flows.clear();
        break;
    case 39:
        // Entry 0 leads with its own index. Byte 6 is not part of the set, so its former value is
        // carried over.
        u.lga[0] = {0, at(0), at(1), at(2), at(3), at(4), u.lga[0].size() > 6 ? u.lga[0][6] : uint8_t{0}};
        break;
    case 41:
        u.pm[0] = {0, at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)};
        break;
    default:
        break;
    }
    return {};
}

// The reply payload of a get of type with value v.
bytes answer_get(sim_tlv_unit &u, uint8_t type, const bytes &v)
{
    auto at = [&v](size_t i) -> uint8_t { return i < v.size() ? v[i] : 0; };
    switch (type) {
    case 14: {
        uint16_t vid = static_cast<uint16_t>(at(0) << 8 | at(1));
        uint8_t prio = at(2);
        bytes p;
        size_t n = 0;
        // The key sent is exclusive: after vid 10, prio 3 the page starts at the next greater
        // pair. Asking again with the last row received gives the next page, and an empty payload
        // ends the walk. A full page is 14 x 13 = 182 bytes.
        for (const sim_tlv_flow_row &r : u.flows)
            if (std::tie(r.vid, r.prio) > std::tie(vid, prio) && n < FLOW_PAGE) {
                bytes row = flow_row_bytes(r);
                p.insert(p.end(), row.begin(), row.end());
                n++;
            }
        return p;
    }
    case 38: {
        size_t rows = v.size() / 3;
        uint16_t mask = 0;
        bytes data;
        for (size_t i = 0; i < rows && i < 16; i++) {
            const sim_tlv_flow_row *r = find_flow(u, static_cast<uint16_t>(v[3 * i] << 8 | v[3 * i + 1]), v[3 * i + 2]);
            // The first key owns the top bit: keys 0 and 2 counted give 0xA000. An unknown key
            // still adds 16 zero bytes, so the later counters keep their places.
            if (r && r->counted)
                mask = static_cast<uint16_t>(mask | 0x8000u >> i);
            put64(data, r ? r->frames : 0);
            put64(data, r ? r->octets : 0);
        }
        bytes p;
        put16(p, mask);
        p.insert(p.end(), data.begin(), data.end());
        return p;
    }
    case 24: {
        // Each get counts as one poll. With cable_polls 2 the first shows running (3) and the
        // second done (4); with 0 the status stays at start.
        if ((u.cable_status == CABLE_START || u.cable_status == CABLE_RUNNING) && u.cable_polls_left > 0) {
            u.cable_status = CABLE_RUNNING;
            if (--u.cable_polls_left == 0)
                u.cable_status = CABLE_DONE;
        }
        bytes p = {at(0), u.cable_status};
        put32(p, u.cable_time);
        p.insert(p.end(), u.cable_pairs.begin(), u.cable_pairs.end());
        return p;
    }
    case 26: {
        bytes p = {at(0)};
        bytes blk = at(0) >= 1 && at(0) <= 4 ? u.vkr[at(0)] : bytes{};
        // An index out of range or a block never set reads as 35 zeros, so the reply length does
        // not vary.
        blk.resize(VKR_SIZE);
        p.insert(p.end(), blk.begin(), blk.end());
        return p;
    }
    case 40:
    case 42: {
        uint8_t index = at(0);
        size_t n = type == 40 ? u.lga.size() : u.pm.size();
        // An index past the last entry is answered with the index alone, which tells it from an
        // entry of zeros.
        if (index >= n)
            return {index};
        bytes p = type == 40 ? u.lga[index] : u.pm[index];
        // Entries are padded or cut to a fixed size by index: 7 or 129 bytes for type 40; 9, 141
        // or 113 for type 42.
        size_t size = type == 40 ? (index == 0 ? 7 : 129) : (index == 0 ? 9 : index == 1 ? 141 : 113);
        p.resize(size);
        p[0] = index;
        return p;
    }
    case 43:
        return u.eeprom;
    default:
        return u.items.count(type) ? u.items.at(type) : bytes{};
    }
}

// Only raises the bit: emptying the queues does not lower it here.
void update_call_me(sim_rm_block &b)
{
    bool waiting = !b.tlv->units[0].talk.empty() || !b.tlv->units[1].talk.empty();
    if (waiting)
        b.regs[SIM_RM_HANDSHAKE] |= SIM_RM_HS_CALL_ME;
}

}  // namespace

void sim_rm_tlv_attach(sim_rm_block &b, const sim_params &params)
{
    b.tlv = std::make_shared<sim_rm_tlv>();
    auto param = [&params](const char *name) { return params.count(name) ? params.at(name) : 0; };
    b.tlv->cable_polls = param("cable_polls");
    sim_nsk_dnload_attach(b, params);
    // The peer at the far end may have switches of its own (a CPE's role).
    auto peer_param = [&params, &param](const char *own, const char *module) {
        // 256 cannot be a byte, so it stands for "not given"; a value above 255 falls back to the
        // module's switch.
        uint32_t v = params.count(own) ? params.at(own) : 256;
        return static_cast<uint8_t>(v > 255 ? param(module) : v);
    };
    for (sim_rm_unit *u : {&b.local, &b.peer}) {
        bool peer = u == &b.peer;
        u->at(SIM_RM_GEN_STATUS + GEN_DIP1) = peer ? peer_param("peer_dip1", "dip1") : static_cast<uint8_t>(param("dip1"));
        u->at(SIM_RM_GEN_STATUS + GEN_DIP2) = peer ? peer_param("peer_dip2", "dip2") : static_cast<uint8_t>(param("dip2"));
        u->at(SIM_RM_GEN_STATUS + SIM_TLV_GEN_MARK) &= static_cast<uint8_t>(~SIM_TLV_MARK_BIT);  // not configured
    }
    bytes extra;
    if (param("stage2"))
        extra.push_back(OPT_STAGE2);
    if (param("user_oam"))
        extra.push_back(OPT_USER_OAM);
    if (param("pm2"))
        extra.push_back(OPT_PM2);
    for (bytes *g : {&b.greet_options, &b.peer_greet_options}) {
        // The extra options belong in a WILL list at the front, so an empty one is put there when
        // the options do not start with it.
        if (g->size() < 2 || (*g)[0] != GREET_WILL)
            g->insert(g->begin(), {GREET_WILL, 0});
        // The extras go right behind the list's own values, ahead of later options: with length 2
        // they land at index 4, and three of them make the length 5.
        long end = 2 + (*g)[1];
        g->insert(g->begin() + end, extra.begin(), extra.end());
        (*g)[1] = static_cast<uint8_t>((*g)[1] + extra.size());
    }
}

std::vector<uint8_t> sim_rm_tlv_answer(sim_rm_block &b, uint8_t seq, uint8_t cmd, const std::vector<uint8_t> &data)
{
    sim_rm_tlv &t = *b.tlv;
    uint8_t side = data.empty() ? 1 : data[0];
    uint8_t loc = side == 1 ? 1 : 0;
    sim_tlv_unit &u = t.unit(side);
    bytes items(data.begin() + (data.empty() ? 0 : 1), data.end());
    bytes chain;
    int chain_delta = 0;
    if (cmd == C_TLV_TALK) {
        // Items leave whole and in order. Of 120, 70 and 30 bytes the first two go out (190) and
        // the third waits for the next talk command.
        while (!u.talk.empty() && chain.size() + u.talk.front().size() <= TALK_DATA_MAX) {
            chain.insert(chain.end(), u.talk.front().begin(), u.talk.front().end());
            u.talk.pop_front();
        }
    } else {
        // Each item of the request in turn (a get answers its first).
        for (size_t at = 0; at + 2 <= items.size(); at += 2u + items[at + 1]) {
            uint8_t type = items[at];
            // A length running past the request is cut to the bytes present, and the item is
            // recorded with the shortened length.
            size_t n = std::min<size_t>(items[at + 1], items.size() - at - 2);
            bytes value(items.begin() + static_cast<long>(at + 2), items.begin() + static_cast<long>(at + 2 + n));
            bytes item = {type, static_cast<uint8_t>(n)};
            item.insert(item.end(), value.begin(), value.end());
            const sim_tlv_fault *f = u.faults.count(type) ? &u.faults.at(type) : nullptr;
            // One silent item drops the whole reply, but set items before it in the request are
            // already stored.
            if (f && f->silent)
                return {};
            if (f)
                chain_delta += f->chain_delta;
            bytes payload;
            if (cmd == C_TLV_SET) {
                u.sets.push_back(item);
                b.sets.push_back({cmd, type, value});
                payload = take_set(t, u, type, value);
            } else {
                u.gets.push_back(item);
                payload = answer_get(u, type, value);
            }
            bytes r = reply_item(u, type, loc, payload);
            chain.insert(chain.end(), r.begin(), r.end());
            if (cmd == C_TLV_GET)
                break;
        }
    }
    // The chain is stretched or cut before the header is built, so the frame's length and checksum
    // still match while its items no longer add up.
    if (chain_delta > 0)
        chain.insert(chain.end(), static_cast<size_t>(chain_delta), 0);
    else if (chain_delta < 0)
        chain.resize(chain.size() - std::min(chain.size(), static_cast<size_t>(-chain_delta)));
    chain.resize(std::min(chain.size(), REPLY_DATA_MAX));
    bytes frame = {seq, cmd, 0, static_cast<uint8_t>(chain.size())};
    frame.insert(frame.end(), chain.begin(), chain.end());
    // The complement makes all bytes of the frame sum to 0xFF: 05 31 00 00 sums to 0x36 and gets
    // 0xC9.
    frame.push_back(static_cast<uint8_t>(~sum(frame)));
    update_call_me(b);
    return frame;
}

// Acts on id 32 alone: a nonzero first byte sets the unit's mark, zero clears it, and the other
// bits of that status byte are kept.
void sim_rm_tlv_set(sim_rm_block &b, bool peer, uint8_t id, const std::vector<uint8_t> &value)
{
    constexpr uint8_t SET_MARK = 32;
    if (id != SET_MARK || value.empty())
        return;
    uint8_t &flags = (peer ? b.peer : b.local).at(SIM_RM_GEN_STATUS + SIM_TLV_GEN_MARK);
    flags = static_cast<uint8_t>(value[0] ? flags | SIM_TLV_MARK_BIT : flags & ~SIM_TLV_MARK_BIT);
}

void sim_rm_tlv_talk(sim_rm_block &b, uint8_t side, std::vector<uint8_t> item)
{
    // Without a TLV store there is no queue, so the item is dropped.
    if (!b.tlv)
        return;
    b.tlv->unit(side).talk.push_back(std::move(item));
    update_call_me(b);
}
