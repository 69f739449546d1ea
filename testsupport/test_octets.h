// An octet string as the getters and setters take it: the header and room
// for `room` bytes in one block, `bytes` at its start (cur_len their count)
// and the rest of the room `fill`.
#pragma once

#include "libtagtree/mib_octet.h"

#include <cstdint>
#include <cstring>
#include <vector>

class test_octets {
public:
    explicit test_octets(uint32_t room, const std::vector<uint8_t> &bytes = {}, uint8_t fill = 0)
        : mem_(sizeof(MIB_OctetString) + room, fill)
    {
        os()->max_len = room;
        os()->cur_len = static_cast<uint32_t>(bytes.size());
        if (!bytes.empty())
            memcpy(os()->data, bytes.data(), bytes.size());
    }

    MIB_OctetString *os() { return reinterpret_cast<MIB_OctetString *>(mem_.data()); }
    const MIB_OctetString *os() const { return reinterpret_cast<const MIB_OctetString *>(mem_.data()); }
    MIB_Array *array() { return os(); }
    uint8_t *data() { return os()->data; }
    uint32_t &cur_len() { return os()->cur_len; }
    uint32_t cur_len() const { return os()->cur_len; }
    // The cur_len bytes; the first n bytes of the room.
    std::vector<uint8_t> bytes() const { return bytes(cur_len()); }
    std::vector<uint8_t> bytes(uint32_t n) const { return {os()->data, os()->data + n}; }

private:
    std::vector<uint8_t> mem_;
};
