// Test support: the simulated LAN of sim_lan.
#include "sim_lan.h"

#include "bridgewd/engine/stp_in.h"
#include "bridgewd/engine/transmit.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Runs several bridge engines as one network. What an engine sends comes back through on_tx(),
// which queues it on the segment of the sending port; deliver() then feeds it to the segment's
// other ends, whose answers queue in turn. Each engine call runs under an stp_engine_scope for
// that bridge's stub, since the engine works on the current context. Bridges and segments are
// added first, start() creates the instances, and tick() and set_segment_up() then feed events and
// let the LAN settle after each one. Sends, flushes, segment changes and muting go into one log
// stamped with the simulated second.
constexpr int LAN_MAX_DELIVERIES = 100000;  // per event; a real LAN settles in far fewer

}  // namespace

sim_lan::~sim_lan()
{
    for (node &n : bridges_) {
        stp_engine_scope scope(n.stub.get());
        // The head is read again after each delete, so the loop relies on STP_stpm_delete
        // unlinking the instance it is given.
        while (stpm *s = STP_stpm_get_the_list())
            STP_stpm_delete(s);
    }
}

int sim_lan::add_bridge(uint8_t no, uint16_t priority, std::initializer_list<int> ports)
{
    // The index is taken before the push and equals the node's later position. The callbacks keep
    // this index rather than a reference, because bridges_ may move its nodes as it grows.
    int b = static_cast<int>(bridges_.size());
    node n;
    n.stub = std::make_unique<stub_bridge>(no);
    n.ports = ports;
    for (auto &l : n.stub->links)
        l.up = false;
    n.stub->on_tx = [this, b](int p, const uint8_t *frame) { on_tx(b, p, frame); };
    n.stub->on_flush = [this, b](const port_bitmap &ports_flushed, const char *reason) {
        std::string list;
        for (int p : bridges_[b].ports) {
            if (!stp_bmp_has(&ports_flushed, p))
                continue;
            list += " p" + std::to_string(p);
            // An edge port leads to no other bridge, so a topology change must leave its learned
            // addresses alone.
            if (port(b, p)->operEdge)
                ADD_FAILURE() << "bridge " << b << " flushed edge port " << p;
        }
        record("t=%d b%d flush %s:%s\n", seconds_, b, reason, list.c_str());
    };
    n.priority = priority;
    bridges_.push_back(std::move(n));
    return b;
}

int sim_lan::connect(std::initializer_list<end> ends, int speed)
{
    segment seg;
    seg.ends = ends;
    for (const end &e : ends) {
        auto &l = bridges_[e.bridge].stub->links[e.port];
        l.up = true;
        l.speed = speed;
        l.full_duplex = ends.size() == 2;
    }
    segments_.push_back(std::move(seg));
    return static_cast<int>(segments_.size()) - 1;
}

void sim_lan::start()
{
    // The work is split into passes so that every bridge has its instance and its linked ports
    // before the first one is enabled and its frames reach the others.
    for (node &n : bridges_) {
        stp_engine_scope scope(n.stub.get());
        n.stub->all_ports = port_bitmap{};
        for (int p : n.ports)
            stp_bmp_set(&n.stub->all_ports, p);
        stp_in_init(stub_bridge::MAX_PORT);
        EXPECT_EQ(stp_in_stpm_create(0, "DSTi", STP_PORT_BASED, &n.stub->all_ports, nullptr),
                  STP_OK);
        // A non-null instance also marks the bridge as started for set_segment_up() and
        // set_force_version().
        n.instance = STP_stpm_get_the_list();
        stpm_cfg cfg{};
        cfg.mask = BR_CFG_PRIO | BR_CFG_FORCE_VER;
        cfg.bridge_priority = n.priority;
        cfg.force_version = static_cast<int32_t>(n.force_version);
        EXPECT_EQ(stp_in_stpm_set_cfg(0, &cfg), STP_OK);
    }
    for (int b = 0; b < static_cast<int>(bridges_.size()); b++)
        for (int p : bridges_[b].ports)
            if (bridges_[b].stub->links[p].up)
                feed_enable_port(b, p, true);
    for (node &n : bridges_) {
        {
            stp_engine_scope scope(n.stub.get());
            // Instance 0 is enabled but not started: its machines leave
            // Begin through their checks on the next event.
            stpm_cfg cfg{};
            cfg.mask = BR_CFG_STATE;
            cfg.uid_en = STP_ENABLED;
            EXPECT_EQ(stp_in_stpm_set_cfg(0, &cfg), STP_OK);
        }
        deliver();
    }
    // The daemon's first period ends with the tick that runs them.
    tick();
}

void sim_lan::tick(int seconds)
{
    for (int i = 0; i < seconds; i++) {
        // The second advances before the bridges run, so the tick inside start() logs as t=1. A
        // bridge later in the order already has the frames that earlier ones sent in this same
        // second.
        seconds_++;
        for (node &n : bridges_) {
            {
                stp_engine_scope scope(n.stub.get());
                stp_in_one_second();
            }
            deliver();
        }
    }
}

void sim_lan::set_segment_up(int segment, bool up)
{
    // The flag changes and the queue is emptied before any engine is told, so no frame from before
    // the change arrives after it and new sends follow the new state.
    segments_[segment].up = up;
    segments_[segment].fifo.clear();
    record("t=%d segment %d %s\n", seconds_, segment, up ? "up" : "down");
    for (const end &e : segments_[segment].ends) {
        bridges_[e.bridge].stub->links[e.port].up = up;
        if (!bridges_[e.bridge].instance)
            continue;  // not started: the link scan will see it
        feed_enable_port(e.bridge, e.port, up);
        deliver();
    }
}

void sim_lan::set_force_version(int b, uint32_t version)
{
    bridges_[b].force_version = version;
    if (!bridges_[b].instance)
        return;
    stp_engine_scope scope(bridges_[b].stub.get());
    stpm_cfg cfg{};
    cfg.mask = BR_CFG_FORCE_VER;
    cfg.force_version = static_cast<int32_t>(version);
    EXPECT_EQ(stp_in_stpm_set_cfg(0, &cfg), STP_OK);
}

void sim_lan::mute(int b, bool muted)
{
    // Only on_tx() looks at this flag: a muted bridge still receives, and frames it queued earlier
    // still arrive.
    bridges_[b].muted = muted;
    record("t=%d b%d %s\n", seconds_, b, muted ? "muted" : "heard");
}

void sim_lan::feed_rx(int b, int p, const uint8_t *frame)
{
    stp_engine_scope scope(bridges_[b].stub.get());
    stp_in_rx_bpdu(0, p, frame, STP_FRAME_SIZE);
}

void sim_lan::feed_enable_port(int b, int p, bool enable)
{
    stp_engine_scope scope(bridges_[b].stub.get());
    stp_in_enable_port(p, enable ? 1 : 0);
}

int sim_lan::segment_of(int b, int p) const
{
    for (int i = 0; i < static_cast<int>(segments_.size()); i++)
        for (const end &e : segments_[i].ends)
            if (e.bridge == b && e.port == p)
                return i;
    return -1;
}

void sim_lan::on_tx(int b, int p, const uint8_t *frame)
{
    int seg = segment_of(b, p);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (int i = BPDU_LEN8023; i < BPDU_TX_SEQUENCE + 1; i++) {
        text += hex[frame[i] >> 4];
        text += hex[frame[i] & 0xf];
    }
    // Logged before the checks below, so a frame that goes nowhere is still in the log; only
    // muting adds the "(lost)" mark.
    record("t=%d b%d p%d tx %s%s\n", seconds_, b, p, text.c_str(),
           bridges_[b].muted ? " (lost)" : "");
    if (seg < 0 || !segments_[seg].up || bridges_[b].muted)
        return;
    queued q{b, p, {}};
    // Copied, because delivery happens after this callback has returned to the engine.
    memcpy(q.bytes.data(), frame, STP_FRAME_SIZE);
    segments_[seg].fifo.push_back(q);
}

void sim_lan::deliver()
{
    for (int count = 0;; count++) {
        segment *busy = nullptr;
        for (segment &seg : segments_)
            if (!seg.fifo.empty()) {
                busy = &seg;
                break;
            }
        if (!busy)
            return;
        // Reached only with a frame still waiting. Clearing all queues lets the test go on from a
        // quiet LAN after the failure.
        if (count == LAN_MAX_DELIVERIES) {
            ADD_FAILURE() << "the LAN did not settle after " << count << " frames";
            for (segment &seg : segments_)
                seg.fifo.clear();
            return;
        }
        // Taken off the queue before feeding, as a receiver may answer at once and push onto this
        // same queue.
        queued q = busy->fifo.front();
        busy->fifo.pop_front();
        std::vector<end> to = busy->ends;
        for (const end &e : to)
            if (e.bridge != q.from_bridge || e.port != q.from_port)
                feed_rx(e.bridge, e.port, q.bytes.data());
    }
}

void sim_lan::record(const char *fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    log_ += line;
}

int sim_port_with_role(stpm *s, uint32_t role)
{
    for (stp_port *p = s->ports; p; p = p->next)
        if (p->role == role)
            return static_cast<int>(p->port_index);
    return 0;
}
