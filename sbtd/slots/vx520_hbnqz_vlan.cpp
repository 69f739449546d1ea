// The GbE switch module's VLAN features: access control, Q-in-Q, the MAPS
// heartbeat and the module's configuration EEPROM.  Until they are built
// the module offers none of them and reads no configuration back.
#include "sbtd/slots/vx520_hbnqz.h"

int hbnqz_read_back_config(element *)
{
    return 0;
}

void hbnqz_vlan_slot_ops_fill(SlotOps *)
{
}

void hbnqz_vlan_port_ops_fill(PortOps *)
{
}
