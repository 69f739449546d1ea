// The switch chip's operations, in their final signatures.  The register
// driver is not written yet: in simulation they act on the simulated switch
// (simhw/simswitch.h); on the card the chip counts as absent (detect 0), so
// that no caller drives a switch it cannot reach.
#include "sbtd/slots/kendin.h"

#include "libhearth/env.h"
#include "simhw/simswitch.h"

#include <cstring>

namespace {

int kdn_set_port_state(int port, const char *state)
{
    if (is_simulation())
        simsw_set_port(port, state);
    return 0;
}

}  // namespace

int kdn_detect(kdn_device *)
{
    return is_simulation() ? simsw_present() : 0;
}

int kdn_start(kdn_device *)
{
    if (is_simulation())
        simsw_start();
    return 0;
}

int kdn_clear_lt(kdn_device *)
{
    if (is_simulation())
        simsw_flush();
    return 0;
}

int kdn_write_static_mac_entry(kdn_device *, int index, const uint8_t entry[KDN_STATIC_ENTRY_SIZE])
{
    if (is_simulation())
        simsw_static_entry(index, entry);
    return 0;
}

int kdn_delete_static_mac_entry(kdn_device *sw, int index)
{
    static const uint8_t empty[KDN_STATIC_ENTRY_SIZE] = {};
    return sw->write_static_mac_entry(sw, index, empty);
}

int kdn_set_port_disabled(kdn_device *, int port)
{
    return kdn_set_port_state(port, "disabled");
}

int kdn_set_port_blocking(kdn_device *, int port)
{
    return kdn_set_port_state(port, "blocking");
}

int kdn_set_port_learning(kdn_device *, int port)
{
    return kdn_set_port_state(port, "learning");
}

int kdn_set_port_forwarding(kdn_device *, int port)
{
    return kdn_set_port_state(port, "forwarding");
}

int kdn_get_port_forwarding(kdn_device *, int port)
{
    return is_simulation() ? simsw_port_forwarding(port) : 0;
}

const char *kdn_state2name(int state)
{
    static const char *const names[] = {"admin disable", "no link",    "10BT/half",
                                        "10BT/full",     "100BT/half", "100BT/full"};
    if (state < KDN_ADMIN_DISABLE || state > 3)
        return "unknown";
    return names[state - KDN_ADMIN_DISABLE];
}
