// Test support: the simulated LAN of sim_lan.
#include "sim_lan.h"

#include "bridgewd/engine/transmit.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LAN_MAX_DELIVERIES = 100000;  // per event; a real LAN settles in far fewer

}  // namespace

sim_lan::~sim_lan()
{
    for (node &n : bridges_) {
        stp_engine_scope scope(n.stub.get());
        while (stpm *s = STP_stpm_get_the_list())
            STP_stpm_delete(s);
    }
}

int sim_lan::add_bridge(uint8_t no, uint16_t priority, std::initializer_list<int> ports)
{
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
    for (int b = 0; b < static_cast<int>(bridges_.size()); b++) {
        node &n = bridges_[b];
        stp_engine_scope scope(n.stub.get());
        n.instance = STP_stpm_create(0, "DSTi");
        n.instance->BrId.prio = n.priority;
        n.instance->BrTimes = {.MessageAge = 0, .MaxAge = 20, .ForwardDelay = 15, .HelloTime = 2};
        n.instance->ForceVersion = n.force_version;
        n.instance->ports_bmp = static_cast<port_bitmap *>(calloc(1, sizeof(port_bitmap)));
        n.instance->tags = static_cast<stp_tags *>(calloc(1, sizeof(stp_tags)));
        for (int p : n.ports) {
            stp_bmp_set(n.instance->ports_bmp, p);
            STP_port_create(n.instance, p);
        }
    }
    for (int b = 0; b < static_cast<int>(bridges_.size()); b++)
        for (int p : bridges_[b].ports)
            if (bridges_[b].stub->links[p].up)
                feed_enable_port(b, p, true);
    for (int b = 0; b < static_cast<int>(bridges_.size()); b++) {
        stp_engine_scope scope(bridges_[b].stub.get());
        // Instance 0 is enabled but not started: its machines leave Begin
        // through their checks.
        EXPECT_EQ(STP_stpm_enable(bridges_[b].instance, STP_ENABLED), STP_OK);
        STP_stpm_update(bridges_[b].instance);
        deliver();
    }
}

void sim_lan::tick(int seconds)
{
    for (int i = 0; i < seconds; i++) {
        seconds_++;
        for (node &n : bridges_) {
            {
                stp_engine_scope scope(n.stub.get());
                STP_stpm_one_second(n.instance);
            }
            deliver();
        }
    }
}

void sim_lan::set_segment_up(int segment, bool up)
{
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
    if (bridges_[b].instance)
        bridges_[b].instance->ForceVersion = version;
}

void sim_lan::mute(int b, bool muted)
{
    bridges_[b].muted = muted;
    record("t=%d b%d %s\n", seconds_, b, muted ? "muted" : "heard");
}

void sim_lan::feed_rx(int b, int p, const uint8_t *frame)
{
    stp_engine_scope scope(bridges_[b].stub.get());
    // A disabled instance takes no BPDUs (the daemon floods them).
    if (bridges_[b].instance->admin_state != STP_ENABLED)
        return;
    stp_port *port = stub_find_port(bridges_[b].instance, p);
    if (!port->portEnabled)
        set_port_enabled(b, p, true);
    port->operEdge = 0;
    STP_port_rx_bpdu(port, frame + BPDU_LEN8023, STP_FRAME_SIZE - BPDU_LEN8023);
    STP_stpm_update(bridges_[b].instance);
}

void sim_lan::feed_enable_port(int b, int p, bool enable)
{
    stp_engine_scope scope(bridges_[b].stub.get());
    set_port_enabled(b, p, enable);
    if (bridges_[b].instance->admin_state == STP_ENABLED)
        STP_stpm_update(bridges_[b].instance);
}

void sim_lan::set_port_enabled(int b, int p, bool enable)
{
    stp_engine_scope scope(bridges_[b].stub.get());
    stpm *s = bridges_[b].instance;
    stp_port *port = stub_find_port(s, p);
    port->lnkWhile = STP_EDGE_DELAY;
    port->uptime = 0;
    if (enable) {
        port->rx_cfg_bpdu_cnt = port->rx_rstp_bpdu_cnt = port->rx_tcn_bpdu_cnt = 0;
        port->tx_cfg_bpdu_cnt = port->tx_rstp_bpdu_cnt = port->tx_tcn_bpdu_cnt = 0;
    }
    port->adminEnable = port->portEnabled = enable;
    if (enable) {
        int factor = 1;
        port->operSpeed = static_cast<uint32_t>(
            stp_out().get_port_oper_speed(static_cast<int>(port->port_index), &factor));
        port->p2p_recompute = 1;
    }
    if (s->admin_state == STP_ENABLED) {
        port->reselect = 1;
        port->selected = 0;
    }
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
    record("t=%d b%d p%d tx %s%s\n", seconds_, b, p, text.c_str(),
           bridges_[b].muted ? " (lost)" : "");
    if (seg < 0 || !segments_[seg].up || bridges_[b].muted)
        return;
    queued q{b, p, {}};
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
        if (count == LAN_MAX_DELIVERIES) {
            ADD_FAILURE() << "the LAN did not settle after " << count << " frames";
            for (segment &seg : segments_)
                seg.fifo.clear();
            return;
        }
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
