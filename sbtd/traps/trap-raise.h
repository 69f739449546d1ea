// The one path every trap builder takes: numbers and names of the element,
// the message, the filter, the trap value and the event.
#pragma once

#include "libtagtree/mib_octet.h"

#include <cstdint>

struct element;

// The builder's own parameters, in the order of its signature.
struct trap_params {
    int32_t n[4] = {};                       // TA_INT0..TA_INT3
    const char *text = nullptr;              // TA_TEXT
    const MIB_OctetString *octets = nullptr; // TA_OCTETS
    double real[2] = {};                     // TA_REAL0/1 and TA_SCALED0/1
};

// Raises trap `id` about `e` (none for the device traps).
void raise_trap(uint32_t id, int severity, element *e, const trap_params &p);

// x * scale + 0.5 truncated toward zero, saturated to 32 bits; NaN gives 0.
int32_t trap_scaled(double x, uint32_t scale);
