// The rows of wavelength-tunable pluggable modules: each port's frequency
// grid, default, desired and operational frequency, kept by the port
// drivers and checked before the store accepts a desired frequency.
//
// A row is handed out by tunable_get_row or tunable_find_row with the
// tunable lock held, to one holder at a time, until tunable_put_row.  Lock
// order: ro_tree_lock, then the tunable lock; a driver holding a row never
// takes ro_tree_lock.
#pragma once

#include "libhearth/list.h"
#include "libtagtree/location.h"

#include <cstdint>

struct element;
struct table_cache;

constexpr uint32_t TABLE_TUNABLE_CHANNEL = 42;

struct tunable_row {
    // The published TunableChannel row: these eight words, in this order.
    uint32_t ifIndex;
    uint32_t FreqStart;
    uint32_t FreqEnd;
    uint32_t FreqStep;
    uint32_t FreqExponent;
    uint32_t FreqAdmin;
    uint32_t FreqOper;
    uint32_t FreqDefault;
    list_head link;  // in the row list, by ifIndex
};

// The port's row, created when it has none; the lock stays held.
tunable_row *tunable_get_row(element *port);
// The port's row with the lock held, or none with the lock free.
tunable_row *tunable_find_row(element *port);
// Checks the grid (logging only) and releases the lock.
void tunable_put_row(tunable_row *row);
void tunable_delete_row(const location *loc);
int count_tunable_channel(void);
// 0 for a sound grid, else -1 with the reason logged.
int validate_tunable_channel_limits(const tunable_row *row);
// The table writer's rows of TunableChannel: the rows in list order, as
// many as the handle holds (an overflow is logged), each with its location
// and the operational frequency in the admin column too.  0.
int write_tunable_channel(table_cache *tc);
