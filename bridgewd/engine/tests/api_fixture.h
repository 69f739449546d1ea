// Test support: a bridge of four ports set up through the engine API as
// the daemon sets up its own: the layer, instance 0 "DSTi" over all ports,
// still disabled, and the link scan that enables the linked ports.
#pragma once

#include "bridgewd/engine/stp_in.h"

#include "stub_bridge.h"

#include <gtest/gtest.h>

#include <initializer_list>

constexpr int API_PORTS = 4;

inline port_bitmap api_ports(std::initializer_list<int> ports)
{
    port_bitmap bmp{};
    for (int p : ports)
        stp_bmp_set(&bmp, p);
    return bmp;
}

class api_fixture : public stub_fixture {
protected:
    void SetUp() override
    {
        bridge.all_ports = api_ports({1, 2, 3, 4});
        stp_in_init(API_PORTS);
        port_bitmap all = bridge.all_ports;
        ASSERT_EQ(stp_in_stpm_create(0, "DSTi", STP_PORT_BASED, &all, nullptr), STP_OK);
        s0 = STP_stpm_get_the_list();
        for (int p = 1; p <= API_PORTS; p++)
            if (bridge.links[p].up)
                stp_in_enable_port(p, 1);
    }

    // Admin state through the bridge configuration, as the daemon does it.
    int set_state(int vlan_id, uint32_t uid_en)
    {
        stpm_cfg cfg{};
        cfg.mask = BR_CFG_STATE;
        cfg.uid_en = uid_en;
        return stp_in_stpm_set_cfg(vlan_id, &cfg);
    }

    stpm *find(int vlan_id)
    {
        for (stpm *s = STP_stpm_get_the_list(); s; s = s->next)
            if (s->vlan_id == static_cast<uint32_t>(vlan_id))
                return s;
        return nullptr;
    }

    stpm *s0 = nullptr;
};
