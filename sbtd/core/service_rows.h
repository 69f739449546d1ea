// Rows of the service module's map tables (flow configuration, VLAN id
// map, CoS-DSCP map, CoS tag-priority map), in the schema's row layouts:
// the store keeps them per row and the slot driver takes and gives them
// whole.  Table-cache contracts.
#pragma once

#include <cstddef>
#include <cstdint>

struct flow_cfg_row {
    uint32_t chassis;
    uint32_t slot;
    uint32_t vid;
    uint32_t priority;
    uint32_t row_status;
    uint32_t storage_type;
    uint32_t ir_admin;
    uint32_t ir_oper;
    uint32_t clear_counter;
    uint8_t reserved[20];
};
static_assert(sizeof(flow_cfg_row) == 56);

struct vid_map_row {
    uint32_t chassis;
    uint32_t slot;
    uint32_t from_vid;
    uint32_t to_vid;
    uint32_t row_status;
    uint32_t storage_type;
};
static_assert(sizeof(vid_map_row) == 24);

struct cos_dscp_map_row {
    uint32_t chassis;
    uint32_t slot;
    uint32_t dscp;
    uint32_t slc_prio;
    uint32_t row_status;
    uint32_t storage_type;
};
static_assert(sizeof(cos_dscp_map_row) == 24);

struct cos_tag_prio_map_row {
    uint32_t chassis;
    uint32_t slot;
    uint32_t priority;
    uint32_t slc_prio;
};
static_assert(sizeof(cos_tag_prio_map_row) == 16);
