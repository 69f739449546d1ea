// Cross-connect (zone) maps between ports: the operations the chassis
// drivers will provide, with least bodies until they arrive.
#pragma once

#include <cstdint>

struct sbuf;

// One port's new zone source: the ifIndex that feeds it (0: none).
struct zone_map_pair {
    uint32_t source;
    uint32_t port;
};

// Applies the map operation named by a unique prefix of its name between
// the ports named by the two location texts.  0 or a negative code with
// the reasons in msg.  Callers hold ro_tree_lock for writing.
int map(const char *operation, const char *first, const char *second, int flag, int set_op, sbuf *msg);
// Sets the zone source of every listed port as one operation: all or
// nothing.  0 or -1 with the reasons in msg.  Callers hold ro_tree_lock
// for writing.
int bulk_map(const zone_map_pair *pairs, int count, int flag, int set_op, sbuf *msg);
