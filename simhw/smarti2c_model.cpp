// Smart-I2C module model: handshake register, fragment collection with
// burst acknowledgements, and fragment offering with resends.
#include "simhw/smarti2c_model.h"
#include "simhw/modules/asbt.h"
#include "simhw/slots.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/misc.h"

#include <algorithm>

namespace {

// Frame layout: byte 0 CRC, byte 1 total, bytes 2-3 sequence number from 1, 4-5 payload length,
// 6-7 flags, all 16-bit fields big-endian. The payload follows, at most 248 bytes in a 256-byte
// window.
constexpr uint32_t HEADER = 8;
constexpr uint32_t REG_MODE = 0;
constexpr uint32_t REG_HANDSHAKE = 250;
constexpr uint8_t CMD = 0x01, RESP = 0x02, EVENT = 0x08, NEW_MSG = 0x10, FIRST = 0x20;
constexpr uint16_t ACK_NOW = 0x0001;

// The CRC covers everything after byte 0, which holds the CRC itself.
uint8_t frame_crc(const uint8_t *frame, size_t size) { return crc8_update(0, frame + 1, size - 1); }

// One bit per fragment, rounded up: 8 fragments take 1 byte, 9 take 2.
uint32_t bitmap_bytes(uint32_t total) { return (total + 7) / 8; }

// A window access inside its 256 bytes.
bool window_span(const sim_xfer &x, uint32_t *start)
{
    *start = x.offset < 0 ? 0 : static_cast<uint32_t>(x.offset);
    // The start is checked first so that 256 - *start cannot wrap; adding start and length could.
    return *start <= 256 && x.len <= 256 - *start;
}

}  // namespace

sim_si2c_module::sim_si2c_module(uint32_t s, sim_si2c_bus *w) : slot(s), windows(w) {}

// Built afresh from the state at each call, without changing it. RESP serves both directions: a
// waiting acknowledgement and an offered fragment. The first fragment of a new message, with
// nothing else pending, shows 0x01 | 0x02 | 0x10 = 0x13.
uint8_t sim_si2c_module::own() const
{
    if (faults.stale_response)
        return RESP;
    uint8_t b = faults.no_access ? 0 : CMD;
    bool offering = tx_offering && !faults.holding;
    if (rx_first)
        b |= FIRST;
    if (rx_ack_pending || offering)
        b |= RESP;
    if (offering && tx_new)
        b |= NEW_MSG;
    if (event || event_pending())
        b |= EVENT;
    return b;
}

// Each read uses up fault counters, so the order matters: reads that hide the event do not count
// for the busy faults. With busy_skip 2 and busy_reads 3, reads 1-2 are true, 3-5 hide CMD and
// later ones are true again.
uint8_t sim_si2c_module::handshake_read()
{
    if (faults.event_hidden_reads) {
        faults.event_hidden_reads--;
        return static_cast<uint8_t>(own() & ~EVENT);
    }
    if (faults.busy_skip) {
        faults.busy_skip--;
    } else if (faults.busy_reads) {
        faults.busy_reads--;
        return static_cast<uint8_t>(own() & ~CMD);
    }
    return own();
}

bool sim_si2c_module::rx_complete() const
{
    // The test of rx_total is needed because all_of is true for an empty vector.
    return rx_total && std::all_of(rx_have.begin(), rx_have.end(), [](bool b) { return b; });
}

int sim_si2c_module::read(const sim_xfer &x, uint8_t *out)
{
    // A read without an offset starts at the handshake register. In a longer read only the byte at
    // 250 calls handshake_read(), so it uses up one fault count at most.
    uint32_t reg = x.offset < 0 ? REG_HANDSHAKE : static_cast<uint32_t>(x.offset);
    for (uint32_t i = 0; i < x.len; i++)
        out[i] = reg + i == REG_MODE ? mode : reg + i == REG_HANDSHAKE ? handshake_read() : 0;
    return static_cast<int>(x.len);
}

int sim_si2c_module::write(const sim_xfer &x, const uint8_t *in)
{
    uint32_t len = x.len;
    uint32_t reg;
    if (x.offset >= 0) {
        reg = static_cast<uint32_t>(x.offset);
    } else {
        // Without an offset the first byte names the register: {250, 0x01} writes 0x01 to the
        // handshake. The return value still counts that byte.
        if (!len)
            return 0;
        reg = in[0];
        in++;
        len--;
    }
    for (uint32_t i = 0; i < len; i++) {
        if (reg + i == REG_MODE)
            mode = in[i];
        else if (reg + i == REG_HANDSHAKE)
            host_wrote(in[i]);
    }
    return static_cast<int>(x.len);
}

// A byte is used for one purpose only, tried in this order: clearing the event, ending the stale
// response, answering an offered fragment, then handing over a fragment or releasing the
// acknowledgement. While a fragment is on offer, the module therefore takes none from the host.
void sim_si2c_module::host_wrote(uint8_t byte)
{
    host = byte;
    if (byte & EVENT) {
        // The host clears the event flag with a write of its own.
        event = false;
        return;
    }
    if (faults.stale_response) {
        if (byte & RESP)
            faults.stale_response = false;
        return;
    }
    if (tx_offering) {
        tx_taken_by_host(byte);
        return;
    }
    if (byte & CMD) {
        take_fragment(byte);
    } else if ((byte & RESP) && rx_ack_pending) {
        // The host has read the acknowledgement.
        rx_ack_pending = false;
    }
}

// ---- receiving ---------------------------------------------------------------------

void sim_si2c_module::take_fragment(uint8_t byte)
{
    // The host must have filled the window before it writes the handshake byte, as the frame is
    // read here at once.
    const uint8_t *w = windows->write_window;
    // Without this reset, a new message with the same total as the last would look like a resend
    // of it and not be delivered.
    if (byte & NEW_MSG) {
        rx_total = 0;
        rx_frags.clear();
        rx_have.clear();
        rx_first = false;
        rx_ack_pending = false;
        rx_delivered = false;
    }
    sim_si2c_frame f = {w[1],  get_be16(w + 2), get_be16(w + 4), get_be16(w + 6),
                        false, bool(byte & NEW_MSG), false};
    // Clamped so that the CRC stays inside the window: a length of 300 is computed over 248 bytes,
    // and crc_ok is false whatever the result.
    uint32_t len = std::min<uint32_t>(f.len, 256 - HEADER);
    f.crc_ok = f.len <= 256 - HEADER && frame_crc(w, HEADER + len) == w[0];
    if (faults.drop_seq && faults.drop_seq == f.seq && faults.drop_times != 0) {
        if (faults.drop_times > 0)
            faults.drop_times--;
        f.dropped = true;
    }
    // Recorded before any check, so dropped and damaged frames appear in the list as well.
    frames.push_back(f);
    // While rx_total is 0 no fragment has been kept, and there is no bitmap to answer with.
    if (f.dropped) {
        // The data is lost, but the end of the burst is still answered.
        if ((f.flags & ACK_NOW) && f.total > 1 && rx_total)
            rx_ack_pending = true;
        return;
    }
    // A refused fragment stays missing in rx_have and raises no acknowledgement, even with ACK_NOW
    // set. Sequence number 0 must not pass, since seq - 1 is the index below.
    if (!f.crc_ok || f.seq == 0 || f.seq > f.total)
        return;
    // A changed total starts a new collection even without NEW_MSG.
    if (rx_total != f.total) {
        rx_total = f.total;
        rx_frags.assign(f.total, {});
        rx_have.assign(f.total, false);
        rx_delivered = false;
    }
    if (!rx_have[f.seq - 1]) {
        rx_frags[f.seq - 1].assign(w + HEADER, w + HEADER + len);
        rx_have[f.seq - 1] = true;
    }
    if (f.seq == 1)
        rx_first = true;
    // rx_delivered keeps a fragment resent after completion from delivering the message twice.
    if (rx_complete() && !rx_delivered) {
        std::vector<uint8_t> msg;
        for (const auto &p : rx_frags)
            msg.insert(msg.end(), p.begin(), p.end());
        received.push_back(msg);
        rx_delivered = true;
        delivered(msg);
    }
    // A message of one fragment gets no bitmap; the FIRST bit in own() answers it.
    if ((f.flags & ACK_NOW) && f.total > 1)
        rx_ack_pending = true;
}

// ---- sending -----------------------------------------------------------------------

void sim_si2c_module::send(std::vector<uint8_t> msg)
{
    // The message stays at the front of the queue until tx_done() or the restart fault removes it,
    // as tx_offer() cuts each fragment from there.
    outbox.push_back(std::move(msg));
    if (!tx_offering)
        tx_start();
}

void sim_si2c_module::tx_start()
{
    tx_offering = false;
    if (outbox.empty())
        return;
    if (faults.offer_ms && clock_manual_running())
        clock_manual_advance(static_cast<int64_t>(faults.offer_ms) * 1000000);
    // frame_size must be greater than HEADER. At 256 the payload is 248, so 500 bytes make 3
    // fragments of 248, 248 and 4. An empty message still makes one, a bare header.
    uint32_t p = frame_size - HEADER;
    uint32_t size = static_cast<uint32_t>(outbox.front().size());
    uint32_t total = std::max<uint32_t>(1, (size + p - 1) / p);
    tx_need.assign(total, true);
    tx_passes = 0;
    tx_taken = 0;
    tx_new = true;
    tx_burst();
}

void sim_si2c_module::tx_burst()
{
    // The burst lists the 0-based fragments still needed: all of them at first, later those the
    // host reported missing. At least one must be needed, because tx_offer() reads burst[tx_pos]
    // at once.
    burst.clear();
    for (uint32_t k = 0; k < tx_need.size(); k++)
        if (tx_need[k])
            burst.push_back(k);
    tx_pos = 0;
    tx_offer();
}

void sim_si2c_module::tx_offer()
{
    const std::vector<uint8_t> &msg = outbox.front();
    uint32_t p = frame_size - HEADER;
    uint32_t total = static_cast<uint32_t>(tx_need.size());
    uint32_t k = burst[tx_pos];
    uint32_t start = k * p;
    uint32_t len = std::min<uint32_t>(p, static_cast<uint32_t>(msg.size()) - start);
    uint32_t seq = k + 1, htotal = total, hlen = len;
    // Only header fields are altered, and the CRC is computed afterwards, so the host gets a frame
    // with wrong values but a matching CRC.
    if (faults.override_at == seq) {
        faults.override_at = 0;
        if (faults.seq >= 0)
            seq = static_cast<uint32_t>(faults.seq);
        if (faults.total >= 0)
            htotal = static_cast<uint32_t>(faults.total);
        if (faults.len >= 0)
            hlen = static_cast<uint32_t>(faults.len);
    }
    tx_frame.assign(HEADER + len, 0);
    tx_frame[1] = static_cast<uint8_t>(htotal);
    put_be16(&tx_frame[2], seq);
    put_be16(&tx_frame[4], hlen);
    // The end of the burst asks for the acknowledgement, not the end of the message: when only
    // fragments 2 and 5 of 8 are resent, 5 carries ACK_NOW.
    put_be16(&tx_frame[6], tx_pos + 1 == burst.size() ? ACK_NOW : 0);
    std::copy_n(msg.begin() + start, len, tx_frame.begin() + HEADER);
    tx_frame[0] = frame_crc(tx_frame.data(), tx_frame.size());
    if (faults.corrupt_seq == k + 1) {
        faults.corrupt_seq = 0;
        tx_frame[0] ^= 0x5A;
    }
    tx_offering = true;
    offered++;
}

// The next message is already on offer when sent() is called, and outgoing() no longer counts the
// finished one.
void sim_si2c_module::tx_done(bool confirmed)
{
    if (!confirmed)
        given_up++;
    outbox.pop_front();
    tx_start();
    sent();
}

void sim_si2c_module::tx_taken_by_host(uint8_t byte)
{
    // Counts over all bursts of a message, resends included; tx_start() sets it back to 0.
    tx_taken++;
    if (faults.hold_after && tx_taken == faults.hold_after) {
        faults.hold_after = 0;
        faults.holding = true;
    }
    // The message is dropped midway without sent() or given_up, and tx_start() offers the next one
    // with NEW_MSG.
    if (faults.restart_after && tx_taken == faults.restart_after) {
        faults.restart_after = 0;
        outbox.pop_front();
        tx_start();
        return;
    }
    tx_new = false;
    // Inside a burst the host's bits are not looked at; only the answer to its last fragment is
    // judged.
    if (tx_pos + 1 < burst.size()) {
        tx_pos++;
        tx_offer();
        return;
    }
    uint32_t total = static_cast<uint32_t>(tx_need.size());
    // A single fragment is confirmed by FIRST alone. With max_passes 5 it is offered five times,
    // and the fifth answer without FIRST gives it up.
    if (total == 1) {
        if (byte & FIRST)
            tx_done(true);
        else if (++tx_passes >= max_passes)
            tx_done(false);
        else
            tx_offer();
        return;
    }
    if (!(byte & CMD)) {
        // The host refused the burst's last fragment: no acknowledgement yet.
        if (++tx_passes >= max_passes)
            tx_done(false);
        else
            tx_offer();
        return;
    }
    const uint8_t *w = windows->write_window;
    uint32_t b = bitmap_bytes(total);
    // Two mask bytes come first, then b bytes per index: with 20 fragments b is 3, so index 2 has
    // bytes 5-7.
    uint32_t at = 2 + (host_index - 1) * b;
    acks.emplace_back(w, w + std::min<uint32_t>(256, at + b));
    // The mask is low byte first, unlike the header fields. A clear bit means nothing is missing
    // and confirms the message. An index outside 1-16 does so too, and is tested before the shift.
    uint32_t mask = w[0] | w[1] << 8;
    if (host_index < 1 || host_index > 16 || !(mask & (1u << (host_index - 1)))) {
        tx_done(true);
        return;
    }
    // A set bit asks for a resend: fragment 10 (k = 9) is bit 1 of the second byte. Bits past the
    // window count as not needed.
    for (uint32_t k = 0; k < total; k++)
        tx_need[k] = at + k / 8 < 256 && (w[at + k / 8] & (1u << (k % 8)));
    if (std::none_of(tx_need.begin(), tx_need.end(), [](bool n) { return n; }))
        tx_done(true);
    else if (++tx_passes >= max_passes)
        tx_done(false);
    else
        tx_burst();
}

// ---- windows -----------------------------------------------------------------------

int sim_si2c_bus::read(const sim_xfer &x, uint8_t *out)
{
    uint32_t start;
    if (x.dev != 0x59 || !window_span(x, &start))
        return -1;
    uint8_t image[256] = {};
    const sim_si2c_module *sender = nullptr;
    // The map is ordered by slot, so the lowest slot that offers is read. While one does, no
    // acknowledgement can be seen.
    for (const auto &[slot, m] : modules)
        if (m->tx_offering && !sender)
            sender = m;
    if (sender) {
        // A read past the offered frame comes back short.
        uint32_t size = static_cast<uint32_t>(sender->tx_frame.size());
        // For a 100-byte frame, 16 bytes from 96 give 4. The test against size keeps the
        // subtraction from wrapping.
        uint32_t n = start < size ? std::min(x.len, size - start) : 0;
        std::copy_n(sender->tx_frame.begin() + start, n, out);
        return static_cast<int>(n);
    } else {
        // Every receiver that offers its acknowledgement puts its mask bit
        // and its bitmap at its own slot number.
        for (const auto &[slot, m] : modules) {
            if (!m->rx_ack_pending || slot < 1 || slot > 16)
                continue;
            // A receiver that has everything leaves its mask bit clear, which is its confirmation.
            // Slot 10 uses bit 1 of byte 1.
            if (!m->rx_complete())
                image[(slot - 1) / 8] |= static_cast<uint8_t>(1u << ((slot - 1) % 8));
            // Set bits mark missing fragments. Slot 3 with 10 fragments has b = 2 and starts at
            // byte 6, so fragment 10 is bit 1 of byte 7.
            uint32_t b = bitmap_bytes(m->rx_total);
            for (uint32_t k = 0; k < m->rx_total; k++) {
                uint32_t at = 2 + (slot - 1) * b + k / 8;
                if (!m->rx_have[k] && at < 256)
                    image[at] |= static_cast<uint8_t>(1u << (k % 8));
            }
        }
    }
    std::copy_n(image + start, x.len, out);
    return static_cast<int>(x.len);
}

int sim_si2c_bus::write(const sim_xfer &x, const uint8_t *in)
{
    uint32_t start;
    if (x.dev != 0x58 || !window_span(x, &start))
        return -1;
    // Only the written span changes, so a frame may arrive in several writes before the handshake
    // byte.
    std::copy_n(in, x.len, write_window + start);
    return static_cast<int>(x.len);
}

std::shared_ptr<sim_si2c_bus> sim_si2c_attach(sim_bus *bus)
{
    auto w = std::make_shared<sim_si2c_bus>(bus);
    sim_attach(bus, 0x58, w);
    sim_attach(bus, 0x59, w);
    return w;
}

sim_si2c_module *sim_si2c_plug(sim_si2c_bus *windows, uint32_t slot)
{
    auto m = std::make_shared<sim_si2c_module>(slot, windows);
    // The map holds a bare pointer; the module lives through the shared pointer given to
    // sim_attach().
    windows->modules[slot] = m.get();
    sim_attach(windows->bus, 31 + slot, m);
    return m.get();
}

namespace {

// The slot controller of a smart-I2C module: registers 0 and 250 are the
// module's, the rest the asbt block's.  The message windows (register 0)
// and the identification EEPROM (register 3) are switched apart: a module
// whose windows a stopped daemon left on still shows its identity.
struct si2c_controller : sim_asbt_block {
    // Module and windows refer to each other by bare pointers; owning both here keeps those valid
    // as long as the controller exists.
    std::shared_ptr<sim_si2c_module> module;
    std::shared_ptr<sim_si2c_bus> windows;

    si2c_controller(std::shared_ptr<sim_si2c_module> m, std::shared_ptr<sim_si2c_bus> w)
        : sim_asbt_block(256), module(std::move(m)), windows(std::move(w))
    {
    }
    uint8_t read_reg(uint32_t reg) override
    {
        if (reg == REG_MODE)
            return module->mode;
        // Goes through handshake_read() so that the fault counters work here as in a direct read.
        if (reg == REG_HANDSHAKE)
            return module->handshake_read();
        return sim_asbt_block::read_reg(reg);
    }
    void write_reg(uint32_t reg, uint8_t value) override
    {
        if (reg == REG_MODE)
            module->mode = value;
        else if (reg == REG_HANDSHAKE)
            module->host_wrote(value);
        else
            sim_asbt_block::write_reg(reg, value);
    }
};

}  // namespace

void sim_si2c_place(const sim_module_desc &d, std::shared_ptr<sim_si2c_module> m)
{
    sim_bus *bus = sim_target(TARGET_BACKPLANE);
    // Each placed module has windows of its own with itself as the only entry, so a read never
    // mixes in another module's fragment or bitmap.
    auto w = std::make_shared<sim_si2c_bus>(bus);
    m->windows = w.get();
    w->modules[m->slot] = m.get();
    sim_si2c_module *raw = m.get();
    sim_asbt_place(m->slot, d, std::make_shared<si2c_controller>(m, w));
    // Evaluated at each call, so a write to register 0 takes effect without placing anything
    // again. Only bit 0 counts: mode 3 selects the windows, mode 2 does not.
    auto selected = [raw] { return (raw->mode & 1) != 0; };
    sim_place(bus, 0x58, {w, "si2c-write", m->slot, selected});
    sim_place(bus, 0x59, {w, "si2c-read", m->slot, selected});
}
