// Stand-ins for the driver records whose families are not built yet.  A
// chassis takes the default sbt tables (zbt for the carrier-card chassis), a
// module the tables of dummy_slot_driver without a bit table, a pluggable
// port the default port tables.  A family's own file replaces its line.
// The records copied are constant-initialised, so each copy is complete
// before anything runs.
#include "sbtd/core/driver_records.h"

const slot_driver vx520_rm_ensk_driver = dummy_slot_driver;
