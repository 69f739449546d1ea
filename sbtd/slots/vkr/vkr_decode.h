// The service modules' object dictionary: the names the message trace
// (rm_decode_vkr_tlvs, declared with the smart-I2C exchange) gives to object
// ids and their values.
#pragma once

#include <cstdint>

// The name of an object id (group << 24 | attribute), "Tag not found" for an
// id the dictionary does not hold.
const char *vkr_tag_name(uint32_t id);
// The name of a value of an object ("invalid" off its list, "no value
// decode" for an object without one); a flags object's bits are named by
// their number.
const char *vkr_value_name(uint32_t id, uint32_t value);
