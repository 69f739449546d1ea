// Stand-ins for the driver records whose families are not built yet.  A
// chassis takes the default sbt tables (zbt for the carrier-card chassis), a
// module the tables of dummy_slot_driver without a bit table, a pluggable
// port the default port tables.  A family's own file replaces its line.
// The records copied are constant-initialised, so each copy is complete
// before anything runs.
#include "sbtd/core/driver_records.h"

const slot_driver vx520_eft1e1rm_e1_bnc_driver = dummy_slot_driver;
const slot_driver vx520_eft1e1rm_rj48_driver = dummy_slot_driver;
const slot_driver vx520_grmyv375_driver = dummy_slot_driver;
const slot_driver vx520_efrmyv376_driver = dummy_slot_driver;
const slot_driver vx520_eft1e1mux4_driver = dummy_slot_driver;
const slot_driver vx520_eft1e1mux4v_rj48_driver = dummy_slot_driver;
const slot_driver vx520_eft1e1mux4v_e1_bnc_driver = dummy_slot_driver;
const slot_driver vx520_t1e1mux4_rj48_driver = dummy_slot_driver;
const slot_driver vx520_t1e1mux4_e1_bnc_driver = dummy_slot_driver;
const slot_driver vx520_nskyvkq_driver = dummy_slot_driver;
