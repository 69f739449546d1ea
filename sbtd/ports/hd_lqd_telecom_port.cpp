// What the telecom carrier ports share: their card, their private bytes, the
// enable answer kept in one of them and the common parts of their operations.
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

// Hands the telecom port drivers their card, their private bytes and entries for their operation
// tables. Reads and writes of private bytes share one bounds check, so a port without the byte
// reads as the caller's fallback and drops the write; the enable getter is built on that read.
// Both fill functions overwrite only the entries they name, so the caller's PortOps must already
// hold its base table.
element *hd_lqd_telecom_card_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    SB_ASSERT_TEXT(e->parent && e->parent->type == ELEMENT_SLOT, "elem_slot->type==ELEMENT_SLOT");
    return e->parent;
}

int32_t hd_lqd_telecom_pmem(const element *e, int32_t n, int32_t fallback)
{
    // Registers count from 0, so n equal to nregs is already past the end and gives the fallback.
    return e->pmem && n < e->pmem->nregs ? static_cast<int32_t>(getReg(e->pmem, n)) : fallback;
}

void hd_lqd_telecom_set_pmem(element *e, int32_t n, int32_t value)
{
    // A missing byte drops the write without telling the caller. The mask cuts larger values: 300
    // is stored as 44.
    if (e->pmem && n < e->pmem->nregs)
        setReg(e->pmem, n, static_cast<uint32_t>(value) & 0xFF);
}

int hd_lqd_telecom_get_pmem_enable(element *e, int32_t n, int32_t fallback, int32_t *value, int get_op)
{
    // ADMIN and OPER give the same stored byte, so OPER says nothing about the line itself. The
    // other cases leave *value untouched; look at the result before using it.
    switch (get_op) {
    case GET_OP_ADMIN:
    case GET_OP_OPER:
        *value = hd_lqd_telecom_pmem(e, n, fallback);
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        return -1;
    }
}

void hd_lqd_fixed_port_ops_fill(PortOps *ops)
{
    // The pointers are copied when this runs, so default_port_ops must already be initialised if a
    // table's static initialiser calls it.
    ops->getConnector = default_port_ops.getConnector;
    ops->getMedium = default_port_ops.getMedium;
    ops->getVendorInfo = default_port_ops.getVendorInfo;
    ops->getSerialNumber = default_port_ops.getSerialNumber;
    ops->getRevision = default_port_ops.getRevision;
    ops->getWavelength = default_port_ops.getWavelength;
    ops->getWavelengthX = default_port_ops.getWavelengthX;
    ops->getNominalBitRate = default_port_ops.getNominalBitRate;
    ops->getSpeed = default_port_ops.getSpeed;
    ops->setAutoNegotiation = default_port_ops.setAutoNegotiation;
    ops->setToggleMode = default_port_ops.setToggleMode;
    ops->setTransmitUnmapped = default_port_ops.setTransmitUnmapped;
    ops->getPluggablesData = default_port_ops.getPluggablesData;
    ops->getDDiag = default_port_ops.getDDiag;
    // Not supported (the defaults' fillers).
    ops->getToggleMode = default_port_ops.getToggleMode;
    ops->getTransmitUnmapped = default_port_ops.getTransmitUnmapped;
    ops->getI2CSpeed = default_port_ops.getI2CSpeed;
    ops->setI2CSpeed = default_port_ops.setI2CSpeed;
    ops->setTunableChannelFreq = default_port_ops.setTunableChannelFreq;
    ops->getChannel = default_port_ops.getChannel;
}

void hd_lqd_telecom_port_ops_fill(PortOps *ops)
{
    ops->getZoneIfIndex = hd_lqd_port_get_zone_ifindex;
    ops->setZoneIfIndex = hd_lqd_port_set_zone_ifindex;
    ops->getMappingType = hd_lqd_port_get_mapping_type;
    ops->setMappingType = hd_lqd_port_set_mapping_type;
    ops->getRMChassis = port_get_not_supported_RMChassis;
    ops->setRMChassis = port_set_not_supported;
    ops->getRMSlot = port_get_not_supported_RMSlot;
    ops->setRMSlot = port_set_not_supported;
    ops->getRMPort = port_get_not_supported_RMPort;
    ops->setRMPort = port_set_not_supported;
}
