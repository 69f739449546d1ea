// Test support: several bridges in one process, each with its own engine
// context, joined by point-to-point links and shared segments.
//
// A sent frame goes into the FIFO of its port's segment; after every event
// the FIFOs are delivered in order until quiet.  Bridges tick in a fixed
// order once per simulated second.  There are no threads and no sleeps, so
// a scenario run twice records the same log.
#pragma once

#include "stub_bridge.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class sim_lan {
public:
    struct end {
        int bridge;  // index from add_bridge
        int port;
    };

    ~sim_lan();

    // A bridge with its number (for its MAC addresses), priority and ports;
    // returns its index.  Ports start without a link.
    int add_bridge(uint8_t no, uint16_t priority, std::initializer_list<int> ports);
    // Joins ports into a segment: two ends make a point-to-point link (full
    // duplex), more make a shared one (half duplex).  Returns its index.
    int connect(std::initializer_list<end> ends, int speed = 100);

    // Starts every bridge as the daemon does, through the engine API:
    // instance 0 with its ports and priority, a link scan enabling the
    // linked ones, enable, and the first tick, which starts the machines.
    void start();
    // One simulated second: every bridge ticks, in order.
    void tick(int seconds = 1);
    // A segment's link goes down or up at every end.
    void set_segment_up(int segment, bool up);
    // ForceVersion of a bridge, now or from its start.
    void set_force_version(int bridge, uint32_t version);
    // A muted bridge's frames are lost (its links stay up).
    void mute(int bridge, bool muted);

    stub_bridge &bridge(int b) { return *bridges_[b].stub; }
    stpm *instance(int b) { return bridges_[b].instance; }
    stp_port *port(int b, int p) { return stub_find_port(bridges_[b].instance, p); }
    int seconds() const { return seconds_; }
    const std::string &log() const { return log_; }

    // A received frame and a link change, through the engine API on the
    // bridge's own context.
    void feed_rx(int b, int p, const uint8_t *frame);
    void feed_enable_port(int b, int p, bool enable);

private:
    struct node {
        std::unique_ptr<stub_bridge> stub;
        stpm *instance = nullptr;
        std::vector<int> ports;
        uint16_t priority = 0;
        uint32_t force_version = STP_FORCE_RSTP;
        bool muted = false;
    };
    struct queued {
        int from_bridge;
        int from_port;
        std::array<uint8_t, STP_FRAME_SIZE> bytes;
    };
    struct segment {
        std::vector<end> ends;
        bool up = true;
        std::deque<queued> fifo;
    };

    int segment_of(int b, int p) const;
    void deliver();
    void on_tx(int b, int p, const uint8_t *frame);
    void record(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    std::vector<node> bridges_;
    std::vector<segment> segments_;
    int seconds_ = 0;
    std::string log_;
};

// The first port (in list order) with this role, or 0.
int sim_port_with_role(stpm *s, uint32_t role);
