// The default element and chassis operation tables and the chassis driver
// records built from them, with the check of a chassis table's mandatory
// members.
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"

namespace {

// Builds the default operation tables by copying and overriding at compile time. Each ElementOps
// starts from common_elem_ops or from a finished table and replaces what differs; the ChassisOps
// variants start from the sbt one in the same way. A change to a base table therefore reaches each
// table copied from it, unless that table overrides the member. The chassis_driver records at the
// end only point at these tables. Because the copies are constant expressions, a base has to be
// defined above the tables that copy it.
constexpr const char *CHASSIS_ASSERT_SRC = "chassis-assert";

// The element-core members every default table shares.
constexpr ElementOps common_elem_ops = {
    .firstpoll = default_firstpoll,
    .hardware_setup = default_hardware_setup,
    .get_mark = default_get_mark,
    .set_mark = default_set_mark,
    .clear_mark = default_clear_mark,
    .kid_same_group = default_kid_same_group,
    .getName = default_getName,
    .setName = default_setName,
    .getNVAreaBanks = default_getNVAreaBanks,
    .getFirmwareCaps = default_getFirmwareCaps,
    .getFirmwareLoad = default_getFirmwareLoad,
    .setFirmwareLoad = default_setFirmwareLoad,
    .getNVArea = default_getNVArea,
    .setNVArea = default_setNVArea,
    .getTrapsSelect = default_getTrapsSelect,
    .setTrapsSelect = default_setTrapsSelect,
    .dump = element_dump,
    .getJumperCount = default_getJumperCount,
    .getJumperTable = default_getJumperTable,
};

}  // namespace

// Checks the same members that default_sbt_chassis_ops fills, so a table copied from that one
// passes as long as its overrides are not null. The ops pointer itself is dereferenced unchecked
// and must not be null. A new mandatory member needs a line here and an entry in the default
// table.
void assert_ChassisOps(const ChassisOps *ops)
{
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getClearType);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->setClearType);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getCountersState);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->setCountersState);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getCrossConnect);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->setCrossConnect);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getFanStatus);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getHardwareRevision);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getModel);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getPsStatus);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getSerialNum);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getTemperature);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getTemperatureLimit);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->setTemperatureLimit);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->getTemperatureMin);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->setTemperatureMin);
    SB_ASSERT_SRC(CHASSIS_ASSERT_SRC, ops->setXpInputDcOffset);
}

// The tables are constexpr so that drivers copying them at start-up always
// see them filled.
constexpr ElementOps default_sbt_chassis_elem_ops = [] {
    // The common table leaves detect, plugin, plugout, poll and get_manageable unset, so each
    // table built straight from it has to supply them.
    ElementOps ops = common_elem_ops;
    ops.detect = default_chassis_detect;
    ops.plugin = default_chassis_plugin;
    ops.plugout = default_chassis_plugout;
    ops.poll = default_chassis_poll;
    ops.get_manageable = always_manageable;
    ops.get_reg = default_chassis_get_reg;
    ops.set_reg = default_chassis_set_reg;
    ops.get_bp_config = default_chassis_get_bp_config;
    return ops;
}();

// The zbt chassis differs only in its ChassisOps.
constexpr ElementOps default_zbt_chassis_elem_ops = default_sbt_chassis_elem_ops;

// Unlike the sbt table, this one sets no get_reg, set_reg or get_bp_config. They keep the unset
// value from the common table, so code that calls them through a chassis's table has to allow for
// their absence.
constexpr ElementOps virtual_chassis_elem_ops = [] {
    ElementOps ops = common_elem_ops;
    ops.detect = virtual_chassis_detect;
    ops.plugin = virtual_chassis_plugin;
    ops.plugout = virtual_chassis_plugout;
    ops.poll = default_poll;
    ops.get_manageable = always_manageable;
    return ops;
}();

constexpr ElementOps default_slot_elem_ops = [] {
    ElementOps ops = common_elem_ops;
    ops.detect = default_slot_detect;
    ops.plugin = default_slot_plugin;
    ops.plugout = default_slot_plugout;
    ops.poll = default_slot_poll;
    ops.get_manageable = default_slot_get_manageable;
    // Replaces the default_kid_same_group that came with the common table; the chassis and port
    // tables keep that one.
    ops.kid_same_group = default_slot_kid_same_group;
    ops.exec_oneshot_cfg = default_slot_exec_oneshot_cfg;
    ops.get_reg = default_slot_get_reg;
    ops.set_reg = default_slot_set_reg;
    return ops;
}();

constexpr ElementOps default_passive_slot_elem_ops = [] {
    // Copies the finished slot table, not the common one, so a passive slot is still detected,
    // polled and accessed through the slot functions. Only the answer to get_manageable changes.
    ElementOps ops = default_slot_elem_ops;
    ops.get_manageable = never_manageable;
    return ops;
}();

constexpr ElementOps default_port_elem_ops = [] {
    ElementOps ops = common_elem_ops;
    ops.detect = default_port_detect;
    ops.plugin = default_port_plugin;
    ops.plugout = default_port_plugout;
    ops.poll = default_port_poll;
    // A port has no rule of its own here: the chassis tables answer always, the slot tables decide
    // by slot or answer never, and a port's answer is left to parent_manageable.
    ops.get_manageable = parent_manageable;
    ops.hardware_setup = default_port_hardware_setup;
    ops.get_reg = default_port_get_reg;
    ops.set_reg = default_port_set_reg;
    return ops;
}();

// Base of the other ChassisOps tables below. C++ requires designators in the declaration order of
// the struct, so a new entry goes where ChassisOps declares it, not at the end.
constexpr ChassisOps default_sbt_chassis_ops = {
    .getFanStatus = default_chassis_get_sbt_fan_status,
    .getPsStatus = default_chassis_get_sbt_power_supply_status,
    .setXpInputDcOffset = default_set_xp_input_dc_offset,
    .getClearType = default_chassis_get_clear_type,
    .setClearType = default_chassis_set_clear_type,
    .getCountersState = default_chassis_get_counters_state,
    .setCountersState = default_chassis_set_counters_state,
    .getHardwareRevision = default_chassis_get_hardware_revision,
    .getModel = default_chassis_get_model,
    .getSerialNum = default_chassis_get_serial_num,
    .setCrossConnect = default_chassis_set_cross_connect,
    .getCrossConnect = default_chassis_get_cross_connect,
    .getTemperature = default_chassis_get_temperature,
    .setTemperatureLimit = default_chassis_set_temperature_limit,
    .getTemperatureLimit = default_chassis_get_temperature_limit,
    .setTemperatureMin = default_chassis_set_temperature_min,
    .getTemperatureMin = default_chassis_get_temperature_min,
};

constexpr ChassisOps default_zbt_chassis_ops = [] {
    // Fan, power supply and hardware revision are read differently on zbt; temperature, counters,
    // clear type, cross connect and the rest stay the sbt functions.
    ChassisOps ops = default_sbt_chassis_ops;
    ops.getFanStatus = default_chassis_get_zbt_fan_status;
    ops.getPsStatus = default_chassis_get_zbt_power_supply_status;
    ops.getHardwareRevision = default_chassis_get_zbt_hardware_revision;
    return ops;
}();

// A chassis behind a remote-management link has no sensors of its own.
constexpr ChassisOps virtual_chassis_ops = [] {
    ChassisOps ops = default_sbt_chassis_ops;
    ops.getHardwareRevision = virtual_chassis_get_hardware_revision;
    ops.getTemperature = virtual_chassis_get_temperature;
    // One function serves the reading and both limits, so all three getters answer alike; the two
    // setters below share a function in the same way. Fan and power supply status are not
    // overridden and remain the sbt functions.
    ops.getTemperatureLimit = virtual_chassis_get_temperature;
    ops.getTemperatureMin = virtual_chassis_get_temperature;
    ops.setTemperatureLimit = virtual_chassis_set_temperature;
    ops.setTemperatureMin = virtual_chassis_set_temperature;
    return ops;
}();

// With both counts 0 and no bits table, this record describes no chassis pins; what it offers is
// the pair of default operation tables.
constexpr chassis_driver dummy_sbt_chassis_driver = {
    .pin_count = 0,
    .pout_count = 0,
    .no_sfp = 0,
    .elem_ops = &default_sbt_chassis_elem_ops,
    .chassis_ops = &default_sbt_chassis_ops,
    .bits = nullptr,
};

constexpr chassis_driver dummy_zbt_chassis_driver = {
    .pin_count = 0,
    .pout_count = 0,
    .no_sfp = 0,
    .elem_ops = &default_zbt_chassis_elem_ops,
    .chassis_ops = &default_zbt_chassis_ops,
    .bits = nullptr,
};

constexpr chassis_driver virtual_chassis_driver = {
    .pin_count = 0,
    .pout_count = 0,
    .no_sfp = 1,
    .elem_ops = &virtual_chassis_elem_ops,
    .chassis_ops = &virtual_chassis_ops,
    .bits = nullptr,
};
