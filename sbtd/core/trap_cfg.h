// The default trap selection of an element: one bit per trap id in the
// TrapIf row's octet strings (trap id n is bit 7 - n mod 8 of byte n / 8).
#pragma once

#include "libtagtree/mib_octet.h"

#include <cstdint>

// Sets the bits of the element type's default trap ids (types 1, 15, 16
// and 19; others change nothing) and raises the used length over them.
void init_trap_cfg(uint32_t type, MIB_OctetString *os);
// Sets the bits of `ids`; an id beyond the string's room is logged and
// skipped.
void init_trap_ids(MIB_OctetString *os, const uint16_t *ids, int n);
