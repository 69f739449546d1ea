// Default port members: the port ElementOps and the members of
// default_port_ops and default_gport_ops.  Members whose answer comes from
// bit functions, the port-code row or the statistics block are placeholders
// giving the not-supported answer until those are read.
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"


void default_port_detect(element *, int, int)
{
}

int default_port_plugin(element *)
{
    return 0;
}

int default_port_plugout(element *)
{
    return 0;
}

int default_port_poll(element *)
{
    return 0;
}

int default_port_hardware_setup(element *)
{
    return CSL_REFUSED;
}

int default_port_get_reg(element *, reg_request *)
{
    return CSL_NO_VALUE;
}

int default_port_set_reg(element *, reg_request *)
{
    return CSL_REFUSED;
}

// ---- PortOps members -------------------------------------------------------------------

namespace {

const PortOps *ops_of(element *e)
{
    return to_port(e)->port_ops;
}

// A bit-function setting without a bit table: not supported.
int bit_setting(int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
}

// The remote peer's number, or the one the user stored.
int rm_number(element *e, int32_t *value, int get_op, int word, int32_t stored)
{
    switch (get_op) {
    case GET_OP_ADMIN:
        return NOT_IN_CSL;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        *value = 0;
        return 0;
    case GET_OP_OPER:
        *value = e->remote_child ? static_cast<int32_t>(e->remote_child->loc.idx[word]) : stored;
        return 0;
    default:
        return 0;
    }
}

int rm_store(element *e, int32_t value, int set_op, int32_t *stored)
{
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK)
        return e->remote_child ? CSL_REFUSED : 0;
    *stored = value;
    return 0;
}

}  // namespace

// Placeholders until the bit functions are read: no module, no link.
int default_port_get_present(element *, int32_t *value)
{
    *value = 0;
    return -1;
}

int default_port_get_link(element *, int32_t *value)
{
    *value = PORT_LINK_OTHER;
    return -1;
}

// Placeholders until the port-code row is read.
int default_port_get_port_code(element *, int32_t *)
{
    return -1;
}

int default_port_get_type(element *, int32_t *)
{
    return -1;
}

int default_port_get_connector(element *, int32_t *)
{
    return -1;
}

int default_port_get_medium(element *, int32_t *)
{
    return -1;
}

int default_port_get_wavelength(element *, int32_t *value)
{
    *value = -1;
    return -1;
}

int default_port_get_wavelength_x(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

int default_port_get_rxactivity(element *, int32_t *value)
{
    *value = TWO_STATE_NOT_SUPPORTED;
    return -1;
}

int default_port_get_txactivity(element *, int32_t *value)
{
    *value = TWO_STATE_NOT_SUPPORTED;
    return -1;
}

int default_port_get_erroractivity(element *, int32_t *value)
{
    *value = TWO_STATE_NOT_SUPPORTED;
    return -1;
}

int default_port_get_collisionactivity(element *, int32_t *value)
{
    *value = TWO_STATE_NOT_SUPPORTED;
    return -1;
}

int default_port_get_traperrorinfo(element *, char *buf, int size)
{
    return bounded_text(buf, size, "Ethernet.");
}

int default_port_get_vendor_info(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

int default_port_get_serial_number(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

int default_port_get_revision(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

int default_port_get_cable_test_result(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

int default_port_get_nominal_bit_rate(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, -1);
}

int default_gport_get_speed(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, PORT_SPEED_1G);
}

// Bit-function settings: placeholders until the bit tables are read.
int default_port_get_duplex(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_duplex(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_loopback(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_loopback(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_enable(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_enable(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_speed(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_speed(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_autoneg(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_autoneg(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_lin(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_lin(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_aging(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_aging(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_flow_control(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_flow_control(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_select_link(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_select_link(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_preferred(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_preferred(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_redundant_tx_mode(element *, int32_t *value, int get_op)
{
    return bit_setting(value, get_op);
}

int default_port_set_redundant_tx_mode(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_revertive(element *, int32_t *value)
{
    *value = TWO_STATE_NOT_SUPPORTED;
    return -1;
}

int default_port_get_changed(element *, int32_t *)
{
    return -1;
}

int default_port_get_rm_chassis(element *e, int32_t *value, int get_op)
{
    return rm_number(e, value, get_op, 0, to_port(e)->rm_chassis);
}

int default_port_set_rm_chassis(element *e, int32_t value, int set_op)
{
    return rm_store(e, value, set_op, &to_port(e)->rm_chassis);
}

int default_port_get_rm_slot(element *e, int32_t *value, int get_op)
{
    return rm_number(e, value, get_op, 1, to_port(e)->rm_slot);
}

int default_port_set_rm_slot(element *e, int32_t value, int set_op)
{
    return rm_store(e, value, set_op, &to_port(e)->rm_slot);
}

int default_port_get_rm_port(element *e, int32_t *value, int get_op)
{
    return rm_number(e, value, get_op, 2, to_port(e)->rm_port);
}

int default_port_set_rm_port(element *e, int32_t value, int set_op)
{
    return rm_store(e, value, set_op, &to_port(e)->rm_port);
}

int default_port_get_clear_type(element *e, int32_t *value)
{
    return default_element_get_clear_type(e, value);
}

// Clearing a port's type makes its module set up again at the next detection.
int default_port_set_clear_type(element *e, int32_t value, int set_op)
{
    if (set_op != SET_OP_COMMIT)
        return default_element_set_clear_type(e, value, set_op);
    e->flags |= ELEM_TYPE_CLEARED;
    element *sl = e->parent;
    if (sl && sl->ops && sl->ops->clear_mark)
        sl->ops->clear_mark(sl);
    return 0;
}

int default_port_set_toggle_mode(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_set_transmit_unmapped(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_set_mapping_type(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// Placeholder until the protocol table of connector and medium is read.
int default_port_get_proto_selection(element *, int32_t *value, int get_op)
{
    if (get_op == GET_OP_ADMIN)
        return NOT_IN_CSL;
    return port_not_supported_value(value, get_op, 0, 0);
}

int default_port_get_proto_capabilities(element *, MIB_OctetString *value, int get_op)
{
    return fixed_empty_array(value, get_op);
}

// Placeholders until the statistics block is kept.
int default_port_get_counters_state(element *, int32_t *value, int)
{
    *value = COUNTERS_NOT_SUPPORTED;
    return 0;
}

int default_port_set_counters_state(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_stats(element *, uint8_t *)
{
    return -1;
}

int default_port_get_cross_connect(element *e, int32_t *value, int get_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    if (get_op == GET_OP_ADMIN)
        return NOT_IN_CSL;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = (e->flags & ELEM_XP_MAPPING) ? CROSS_CONNECT_ON : CROSS_CONNECT_OFF;
    return 0;
}

int default_port_set_cross_connect(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_port_get_linked(element *e, int32_t *value)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    int32_t link = 0;
    int rc = ops_of(e)->getLink(e, &link);
    bool linked = link == PORT_LINK_SIGNAL_DETECT || link == PORT_LINK_UP || link == PORT_LINK_LOCK;
    *value = linked ? PORT_LINKED : PORT_NOT_LINKED;
    return rc;
}

// Not operational while disabled or looped back.
int default_port_get_operational(element *e, int32_t *value)
{
    *value = PORT_OPERATIONAL;
    int32_t enable = 0;
    if (ops_of(e)->getEnable(e, &enable, GET_OP_OPER) == 0 && enable != TWO_STATE_NOT_SUPPORTED &&
        enable != TWO_STATE_ON) {
        *value = PORT_NOT_OPERATIONAL;
        return 0;
    }
    int32_t loop = 0;
    int rc = ops_of(e)->getLoopback(e, &loop, GET_OP_OPER);
    if (rc)
        return rc;
    *value = loop == TWO_STATE_NOT_SUPPORTED || loop == TWO_STATE_OFF ? PORT_OPERATIONAL : PORT_NOT_OPERATIONAL;
    return 0;
}

int default_port_get_value(element *, MIB_OctetString *value, int)
{
    MIB_Array_clear(value);
    return 0;
}

int default_port_get_auto_neg_ad(element *, MIB_OctetString *value, int get_op)
{
    return fixed_empty_array(value, get_op);
}

int default_port_set_auto_neg_ad(element *, const MIB_OctetString *, int)
{
    return CSL_REFUSED;
}

int default_port_get_auto_neg_editable(element *, MIB_OctetString *value, int get_op)
{
    return fixed_empty_array(value, get_op);
}

int default_port_set_channel_row(element *, const OsaChannelRow *)
{
    return CSL_REFUSED;
}

int default_port_get_pump_power(element *, int32_t *value, int)
{
    *value = -1;
    return CSL_NO_VALUE;
}

int default_port_get_reflection(element *, int32_t *value)
{
    *value = PORT_NO_REFLECTION;
    return CSL_NO_VALUE;
}

int default_port_get_pluggables_data(element *, int, int, uint8_t *, int)
{
    return 0;
}

// Placeholder until pluggable memory can be written.
int default_port_set_pluggables_data(element *, int, int, const uint8_t *, int)
{
    return -1;
}

void default_port_get_ddiag(element *, ddiag_record *)
{
}

int default_port_get_tx_beaconing(element *)
{
    return 0;
}

int default_port_get_rx_beaconing(element *e)
{
    int32_t link = PORT_LINK_OTHER;
    ops_of(e)->getLink(e, &link);
    return link == PORT_LINK_NO_SIGNAL || to_port(e)->last_link == PORT_LINK_NO_SIGNAL;
}
