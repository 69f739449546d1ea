// The switch side on the simulated switch in a network namespace of its
// own: "eth0" and the switch's CPU side "sw0" are a veth pair, and each
// port p1-p4 a veth pair with q1-q4.
#include "sim_netns.h"
#include "wire.h"

#include "bridgewd/bridgewd/bridgewd.h"
#include "bridgewd/engine/stp_in.h"
#include "bridgewd/sw/sw.h"
#include "libhearth/rawsock.h"
#include "simhw/simswitch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

const std::vector<std::string> SWITCH =
    simns::switch_links({"q1", "q2", "q3", "q4"}, {"q1", "q2", "q3", "q4"});

struct rx_record {
    int port;
    wire::frame frame;
};
std::vector<rx_record> received;

const sw_engine_entries recording_rx = {
    .enable_port = [](int, int) { return 0; },
    .changed_port_speed = [](int, int) { return 0; },
    .changed_port_duplex = [](int) { return 0; },
    .rx_bpdu = [](int, int port, const uint8_t *frame, size_t length) {
        received.push_back({port, wire::frame(frame, frame + length)});
        return 0;
    },
};

// The simulated switch on the namespace's interfaces, spanning tree on.
std::string start_switch()
{
    setenv(SIMSW_ENV, "sw0 p1 p2 p3 p4", 1);
    NS_CHECK(simsw_begin() == 1, "the simulated switch did not start");
    uint8_t group[6];
    stp_out_get_dst_mac(group);
    NS_CHECK(sw_stp_init(group) == 0, "sw_stp_init");
    NS_CHECK(sw_get_fd() >= 0, "no socket");
    return "";
}

// Serves the socket for `ms`, as the one-second period does.
void serve(int ms)
{
    for (int left = ms; left > 0; left -= 20) {
        pollfd p = {sw_get_fd(), POLLIN, 0};
        if (poll(&p, 1, 20) > 0)
            sw_handle_packets();
    }
}

}  // namespace

TEST(SwNamespace, OnlyTaggedBpdusOfOnePortReachTheEngine)
{
    SIMNS_RUN(SWITCH, [] {
        sw_engine = &recording_rx;
        if (std::string f = start_switch(); !f.empty())
            return f;
        NS_CHECK(simsw_records() == (std::vector<std::string>{"port 1 blocking", "port 4 blocking",
                                                               "static 1 00700180c2000000", "start"}),
                 "sw_stp_init's switch operations");
        wire::tap cpu("sw0"), q1("q1"), q4("q4");
        wire::frame other = wire::bpdu();
        other[0] = 0x02;  // not the group address
        NS_CHECK(cpu.send(wire::bpdu()), "send untagged");
        NS_CHECK(cpu.send(wire::tagged(other, 0x08)), "send non-BPDU");
        NS_CHECK(cpu.send(wire::tagged(wire::bpdu(), 0x0C)), "send two ports");
        serve(200);
        received.clear();
        NS_CHECK(q4.send(wire::bpdu()), "send on port 4");
        for (int i = 0; i < 500 && received.empty(); i++)
            serve(20);
        serve(100);
        NS_CHECK(received.size() == 1, "frames reaching the engine: " + std::to_string(received.size()));
        NS_CHECK(received[0].port == 4, "port " + std::to_string(received[0].port));
        NS_CHECK(received[0].frame == wire::bpdu(), "the frame without its tag");
        NS_CHECK(q1.collect(100).empty(), "the switch passed a frame between ports");
        return std::string();
    });
}

TEST(SwNamespace, EachBpduLeavesByOnePortWithEth0sAddress)
{
    SIMNS_RUN(SWITCH, [] {
        if (std::string f = start_switch(); !f.empty())
            return f;
        wire::tap q[5] = {wire::tap("lo"), wire::tap("q1"), wire::tap("q2"), wire::tap("q3"), wire::tap("q4")};
        // A frame the engine sent leaves by exactly the port it named: once
        // it is out on q3, a copy on another port would be out too.
        wire::frame f = wire::bpdu();
        NS_CHECK(sw_send_packet(3, 0, f.data(), f.size(), 0) == 0, "sw_send_packet");
        auto on_q3 = q[3].collect(10000, 1);
        NS_CHECK(on_q3.size() == 1u, "frames on q3");
        NS_CHECK(on_q3[0] == f, "the frame without the tag");
        for (int port : {1, 2, 4})
            NS_CHECK(q[port].collect(50).empty(), "frames on q" + std::to_string(port));

        // The engine's own BPDUs, from eth0's address, on the linked SFP ports.
        stp_engine_start();
        sw_periodic();
        NS_CHECK(stp_set_instance_state(1) == 0, "enable");
        stp_in_one_second();
        uint8_t own[6];
        NS_CHECK(eth_get_mac_address("eth0", own) == 0, "eth0's address");
        for (int port : {1, 4, 2, 3}) {
            bool sfp = port == 1 || port == 4;
            auto got = sfp ? q[port].collect(10000, 1) : q[port].collect(50);
            NS_CHECK(sfp ? !got.empty() : got.empty(), "BPDUs on q" + std::to_string(port));
            for (const auto &g : got) {
                NS_CHECK(g.size() >= 17 && memcmp(g.data(), wire::GROUP, 6) == 0, "to the group address");
                NS_CHECK(memcmp(g.data() + 6, own, 6) == 0, "from eth0's address");
                NS_CHECK(g[14] == 0x42 && g[15] == 0x42, "untagged");
            }
        }
        return std::string();
    });
}
