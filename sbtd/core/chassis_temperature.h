// The temperature range of a chassis, for the default chassis poll and the
// chassis drivers that judge their sensor's readings by it.
#pragma once

#include <cstdint>

struct element;

// The range a user set for the chassis.  A bound nobody set bounds nothing
// (INT32_MIN, INT32_MAX): the schema's 0 is no limit, or every chassis with
// a sensor would be too hot from its first reading.
void chassis_temperature_bounds(element *e, int32_t *min, int32_t *limit);
