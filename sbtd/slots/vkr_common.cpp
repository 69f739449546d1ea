// The common operations of the message-managed service modules: the get
// operations that answer from the slot's state record, the table-row
// setters, detection, the connection to the module and the helpers the
// drivers share.
#include "sbtd/slots/vkr_common.h"

#include "sbtd/core/element.h"
#include "sbtd/slots/vkr_state.h"

#include <cstdint>

int vkr_get_port_num(element *port, uint8_t *out)
{
    if (!port || !out)
        return -1;
    *out = static_cast<uint8_t>(port->id);
    return 0;
}

// --- port statistics ---
