// The answers the default and not-supported members of the slot and port
// tables share: what a getter gives for an object without a value, and
// texts bounded by the caller's buffer.
#pragma once

#include "libtagtree/mib_octet.h"

#include <cstdint>

// admin for GET_OP_ADMIN, oper for GET_OP_OPER (0); CSL_NO_DEFAULT,
// CSL_NO_VALUE for GET_OP_JUMPER, -1 for any other selector.
int not_supported_value(int32_t *value, int get_op, int32_t admin, int32_t oper);
int not_supported_uvalue(uint32_t *value, int get_op, uint32_t admin, uint32_t oper);
// The text "N/A" (length 3) for every selector, then its answer as above.
int not_available_text(const char **text, int32_t *length, int get_op);
// An emptied array for ADMIN and OPER, the other answers as above.
int not_supported_array(MIB_OctetString *value, int get_op);
// A setting without a stored value: CSL_NO_DEFAULT, CSL_NO_VALUE for
// GET_OP_JUMPER, else `v` (0).
int fixed_setting(int32_t *value, int get_op, int32_t v);
// The same with an emptied array.
int fixed_empty_array(MIB_OctetString *value, int get_op);
// Copies text into the caller's buffer of `size` bytes.
int bounded_text(char *buf, int size, const char *text);
