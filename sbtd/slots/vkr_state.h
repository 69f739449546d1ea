// The head of a service module's state record (VkrSlotState): 48400 bytes
// in the slot element's private register image, packed and big-endian.
// Only the fields up to the module-mode word are laid down here; the
// record's other fields follow them.
#pragma once

#include "libhearth/byteorder.h"
#include "sbtd/core/element.h"
#include "sbtd/core/registers.h"

#include <cstdint>

constexpr uint32_t VKR_STATE_SIZE = 48400;

// Offsets of the head's fields.
constexpr uint32_t VKR_ST_DNLD = 0;                   // download context, 1120 bytes
constexpr uint32_t VKR_ST_DNLD_SIZE = 1120;
constexpr uint32_t VKR_ST_ANSWERED = 1120;            // u32, VKR_*_ANSWERED bits
constexpr uint32_t VKR_ST_PORT_COUNT = 1124;          // u8, at most VKR_MAX_PORTS
constexpr uint32_t VKR_ST_OPER_POLL_COUNTDOWN = 1125; // u8
constexpr uint32_t VKR_ST_HS_WATERMARK = 1126;        // u32, handshake reads of the longest wait
constexpr uint32_t VKR_ST_MODULE_MODE = 1130;         // u32
// The record's entries: the image holds no pointers, so it names one of the
// registered entry tables by number (0 none).
constexpr uint32_t VKR_ST_ENTRIES = 1134;             // u32
constexpr uint32_t VKR_ST_HEAD_SIZE = 1138;

constexpr uint32_t VKR_MAX_PORTS = 10;

enum : uint32_t {
    VKR_GREET_ANSWERED = 0x1,
    VKR_ADMIN_ANSWERED = 0x2,
    VKR_DEFAULT_ANSWERED = 0x4,
};

// The record's bytes, or null when the element's private image cannot hold
// its head (an element of another kind).
inline uint8_t *vkr_state(element *e)
{
    if (!e || !e->pmem || !e->pmem->bank)
        return nullptr;
    uint64_t size = static_cast<uint64_t>(e->pmem->nregs) * static_cast<uint64_t>(e->pmem->width) / 8;
    return size >= VKR_ST_HEAD_SIZE ? e->pmem->bank : nullptr;
}

inline uint32_t vkr_state_u32(element *e, uint32_t at)
{
    const uint8_t *st = vkr_state(e);
    return st ? get_be32(st + at) : 0;
}

inline void vkr_state_set_u32(element *e, uint32_t at, uint32_t value)
{
    if (uint8_t *st = vkr_state(e))
        put_be32(st + at, value);
}

// The module's port count, bounded by the record's VKR_MAX_PORTS.
inline uint32_t vkr_state_port_count(element *e)
{
    const uint8_t *st = vkr_state(e);
    uint32_t n = st ? st[VKR_ST_PORT_COUNT] : 0;
    return n < VKR_MAX_PORTS ? n : VKR_MAX_PORTS;
}

// The entries of a module kind; an empty entry answers 0.
struct VkrEntries {
    uint32_t (*make_slot_index)(element *slot);
    uint32_t (*make_port_index)(element *port);
    // The port's cached PortMgtChannel (the record's oper port block).
    uint32_t (*port_mgt_channel)(element *port);
};

constexpr uint32_t VKR_ENTRY_TABLES = 16;
constexpr uint32_t VKR_ENTRIES_COMMON = 1;  // the common index functions
// Registers a table under a number (1 is taken by the common one): 0, or -1.
int vkr_register_entries(uint32_t number, const VkrEntries *entries);
// The table the slot's record names, or null.
const VkrEntries *vkr_state_entries(element *slot);
// The indexes through the record's entries: the slot's, and a port's
// through its slot's; 0 without an entry.
uint32_t vkr_slot_index(element *slot);
uint32_t vkr_port_index(element *port);
