// The ports of the 36-port T1/E1 carrier card (board 564, port code 58).
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include "sbtd/ports/hd_lqd_sfp_port.h"

namespace {

constexpr uint32_t PORT_CODE_RJ48 = 58;

}  // namespace

const port_override hd_lqd_36t1e1_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = PORT_CODE_RJ48, .driver = &hd_lqd_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
