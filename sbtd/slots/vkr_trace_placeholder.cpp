// Stand-in for the service-module trace decoder until its family is built:
// messages pass untraced.
#include "sbtd/slots/smart_i2c.h"

void rm_decode_vkr_tlvs(element *, const uint8_t *, uint32_t, int) {}
