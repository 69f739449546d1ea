// Passive optical modules described by their identification EEPROM: the
// generic passive module (board id 521, vx520_passive_driver), the virtual
// slots it places to its left when it spans several slots (100521,
// vx520_passivev_driver), and the older passive modules whose EEPROM holds
// only the board id and the first port code (278, 301, 319, 330-333,
// vx520_compat_passive_driver), for which the driver writes the passive
// layout from the catalogue.
//
// These modules have no registers.  The image names the slots a module
// spans (the physical slot is the rightmost one), the slot type of each and
// one entry per port with its code, connector, medium and slot.  Every slot
// keeps its own copy of its port entries in its private image (pmem), so
// that the slots of one module, which share the EEPROM image, never change
// it.  Left out: a serial number (the layout has none).
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "libtagtree/mib_octet.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/slots/optical/vx520_passive_layout.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int32_t PASSIVE_VIRTUAL_IDC = 100521;
constexpr const char PASSIVE_MODEL_PREFIX[] = "VX520";
constexpr size_t PASSIVE_MODEL_PREFIX_LEN = sizeof PASSIVE_MODEL_PREFIX - 1;
constexpr size_t PASSIVE_MODEL_MAX = 16;     // characters of the model text
constexpr int PASSIVE_MODEL_MIN_BUF = 6;     // the prefix and its terminator
constexpr size_t PASSIVE_COMPAT_NAME = 10;   // characters of the catalogue name kept
constexpr uint32_t PASSIVE_CHANNEL_CODES = 300;  // codes from here on are DWDM channels

// Port codes the descriptions and the compatible layouts name.
constexpr uint32_t CODE_WDM_DSC = 146;
constexpr uint32_t CODE_WDM_LC = 184;
constexpr uint32_t CODE_SERVICE_CH = 185;
constexpr uint32_t CODE_PASSIVE_SC = 198;
constexpr int32_t COMPAT_FROL_FIRST_PORT = 9;    // 332, 333: ports 9 on take 166 + p
constexpr uint32_t COMPAT_FROL_CODE_BASE = 166;

// The private image (pmem, 8-bit registers): the number of the slot's
// ports, then their entries, three bytes each as in the EEPROM.
constexpr int32_t PMEM_COUNT = 0;
constexpr int32_t PMEM_ENTRIES = 1;
constexpr int32_t PMEM_SIZE = PMEM_ENTRIES + static_cast<int32_t>(PASSIVE_ENTRIES_BYTES);

// ---- the slot's own entries ------------------------------------------------------------

// Stores the entries (count of them at `entries`) as the slot's ports.
void passive_keep_entries(element *sl, const uint8_t *entries, int count)
{
    if (sl->pmem)
        freeRegs(sl->pmem);
    sl->pmem = reallocRegs(nullptr, PMEM_SIZE, 8);
    __setReg(sl->pmem, PMEM_COUNT, static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count * static_cast<int32_t>(PASSIVE_PORT_ENTRY); i++)
        __setReg(sl->pmem, PMEM_ENTRIES + i, entries[i]);
    sl->nmaxchildren = count;
    alloc_child_map(sl);
}

// The entry of port n of the slot into `entry`; false when it has none.
bool passive_entry_of(const element *sl, int32_t n, uint8_t *entry)
{
    if (!sl || !sl->pmem || sl->pmem->nregs < PMEM_SIZE)
        return false;
    if (n < 1 || n > static_cast<int32_t>(getReg(sl->pmem, PMEM_COUNT)))
        return false;
    int32_t at = PMEM_ENTRIES + (n - 1) * static_cast<int32_t>(PASSIVE_PORT_ENTRY);
    for (int32_t i = 0; i < static_cast<int32_t>(PASSIVE_PORT_ENTRY); i++)
        entry[i] = static_cast<uint8_t>(getReg(sl->pmem, at + i));
    return true;
}

void passive_store_entry(element *sl, int32_t n, const uint8_t *entry)
{
    int32_t at = PMEM_ENTRIES + (n - 1) * static_cast<int32_t>(PASSIVE_PORT_ENTRY);
    for (int32_t i = 0; i < static_cast<int32_t>(PASSIVE_PORT_ENTRY); i++)
        __setReg(sl->pmem, at + i, entry[i]);
}

// Gives the slot the ports of module position k.
void passive_give_ports(element *sl, unsigned k)
{
    uint8_t entries[PASSIVE_ENTRIES_BYTES];
    std::string name = log_text(element_name(sl));
    int n = passive_select_ports(sl->eeprom, k, entries, sl->model_name ? sl->model_name : "", name.c_str(),
                                 sl->loc.text);
    passive_keep_entries(sl, entries, n);
}

// ---- plug-in and plug-out --------------------------------------------------------------

// The virtual slots of the module's layout (its plug-in's), each one that
// is not there yet and whose slot holds no module of its own.
void passive_place_span(element *e)
{
    const int32_t n = std::min(to_slot(e)->portmap_variant, static_cast<int32_t>(PASSIVE_MAX_SLOTS));
    for (int32_t k = 1; k < n; k++) {
        int32_t at = e->id - (n - k);
        if (element *there = element_beside(e, at); there && is_phy_sibling(e, there))
            continue;
        element *sib = detect_element_sibling(e, at, PASSIVE_VIRTUAL_IDC, k, DETECT_PRESENT | DETECT_FORCE_IDC);
        if (!sib) {
            sbmlog(LOG_ERR, nullptr, "%s: no virtual slot %d for ModuleSlot %d\n", e->loc.text,
                   static_cast<int>(at), static_cast<int>(k));
            continue;
        }
        passive_give_ports(sib, static_cast<unsigned>(k));
        sib->flags &= ~ELEM_MANAGEABLE_CACHED;
        to_slot(sib)->module_type = to_slot(e)->module_type;
    }
}

int passive_slot_plugin(element *e)
{
    unsigned n = 0;
    // A layout that does not fit stays out, tried each pass: said once per
    // arrival of the board.
    if (passive_layout_check(e->eeprom, e->id, nullptr, &n) != 0) {
        if (first_said(e, "layout"))
            passive_layout_check(e->eeprom, e->id, e->loc.text, &n);
        return -1;
    }
    if (said_over(e, "layout"))
        sbmlog(LOG_NOTICE, nullptr, "%s: passive eeprom layout fits again\n", e->loc.text);
    to_slot(e)->portmap_variant = static_cast<int32_t>(n);
    to_slot(e)->module_type = passive_slot_type(e->eeprom, 1);
    passive_place_span(e);
    passive_give_ports(e, n);
    return default_slot_plugin(e);
}

int passive_slot_plugout(element *e)
{
    int32_t n = to_slot(e)->portmap_variant;
    if (n > static_cast<int32_t>(PASSIVE_MAX_SLOTS))
        n = static_cast<int32_t>(PASSIVE_MAX_SLOTS);
    for (int32_t d = 1; d < n && e->id - d >= 1; d++)
        remove_element_sibling(e, e->id - d);
    return default_slot_plugout(e);
}

// The code of port p of a compatible module: byte 1 counted up, with the
// trunk, service-channel and common ports at the end.
uint32_t passive_compat_port_code(int32_t board, uint32_t first, int32_t p, int32_t c)
{
    switch (board) {
    case 278:
        if (p >= c - 1)
            return CODE_WDM_LC;
        break;
    case 301:
        if (p == c - 1)
            return CODE_WDM_LC;
        if (p == c)
            return CODE_SERVICE_CH;
        break;
    case 319:
        if (p == c)
            return CODE_WDM_LC;
        break;
    case 330:
    case 331:
        if (p == c)
            return CODE_PASSIVE_SC;
        break;
    case 332:
    case 333:
        if (p == c)
            return CODE_PASSIVE_SC;
        if (p >= COMPAT_FROL_FIRST_PORT)
            return COMPAT_FROL_CODE_BASE + static_cast<uint32_t>(p);
        break;
    default:
        break;
    }
    return first + static_cast<uint32_t>(p) - 1;
}

// Modules older than the passive layout: the layout is written into the
// slot's image from the catalogue, one slot wide.
int passive_compat_slot_plugin(element *e)
{
    const module_row *row = to_slot(e)->row;
    if (!row) {
        sbmlog(LOG_ERR, nullptr, "%s: passive module without a catalogue row\n", e->loc.text);
        return -1;
    }
    int32_t c = row->ports;
    if (c < 0 || c > static_cast<int32_t>(PASSIVE_ENTRIES_MAX))
        c = 0;
    uint8_t *eep = e->eeprom;
    uint32_t first = eep[PASSIVE_OFF_PORTCODE1];
    memset(eep + PASSIVE_OFF_NAME, 0, PASSIVE_EEP_SIZE - PASSIVE_OFF_NAME);
    eep[PASSIVE_OFF_SLOTCOUNT] = 1;
    put_be16(eep + PASSIVE_OFF_SNMPTYPE, static_cast<uint16_t>(row->module_type));
    size_t name_len = strlen(row->name);
    if (name_len > PASSIVE_MODEL_PREFIX_LEN)
        strncpy(reinterpret_cast<char *>(eep + PASSIVE_OFF_NAME), row->name + PASSIVE_MODEL_PREFIX_LEN,
                PASSIVE_COMPAT_NAME);
    eep[PASSIVE_OFF_PORTCOUNT_SMALL] = static_cast<uint8_t>(c);
    for (int32_t p = 1; p <= c; p++) {
        uint32_t code = passive_compat_port_code(row->idc, first, p, c);
        const portcode_row *code_row = lookup_portcode(code);
        uint8_t *entry = eep + PASSIVE_OFF_PORTS_SMALL + PASSIVE_PORT_ENTRY * static_cast<size_t>(p - 1);
        uint32_t connector = code_row->connector & PASSIVE_CONNECTOR_MASK;
        put_be16(entry, static_cast<uint16_t>((code & PASSIVE_CODE_MASK) | connector << PASSIVE_CONNECTOR_SHIFT));
        entry[2] = static_cast<uint8_t>(code_row->medium & PASSIVE_MEDIUM_MASK);
    }
    passive_keep_entries(e, eep + PASSIVE_OFF_PORTS_SMALL, c);
    return default_slot_plugin(e);
}

// ---- slot operations -------------------------------------------------------------------

void passive_slot_get_type(element *e, int32_t *value)
{
    *value = passive_slot_type(e->eeprom, static_cast<unsigned>(to_slot(e)->portmap_variant));
}

// "VX520" and the model text of the image, which is not terminated when it
// fills its field.
int passive_slot_get_model(element *e, char *buf, int size)
{
    SB_ASSERT(size >= PASSIVE_MODEL_MIN_BUF);
    size_t room = static_cast<size_t>(size) - 1;
    if (room > PASSIVE_MODEL_MAX)
        room = PASSIVE_MODEL_MAX;
    memcpy(buf, PASSIVE_MODEL_PREFIX, PASSIVE_MODEL_PREFIX_LEN);
    size_t len = PASSIVE_MODEL_PREFIX_LEN;
    const uint8_t *text = e->eeprom + PASSIVE_OFF_NAME;
    for (size_t i = 0; i < PASSIVE_NAME_SIZE && len < room && text[i]; i++)
        buf[len++] = static_cast<char>(text[i]);
    buf[len] = '\0';
    return 0;
}

int passive_slot_get_serial_num(element *, char *buf, int size)
{
    if (buf && size > 0)
        buf[0] = '\0';
    return 0;
}

int passive_slot_get_mac_address(element *, MIB_OctetString *value, int)
{
    value->cur_len = 0;
    return 0;
}

// Trunk and service-channel ports by their code; other ports as the driver
// record describes them.
void passive_slot_get_port_description(element *e, int port, char *buf, int size)
{
    if (size <= 0)
        return;
    uint8_t entry[PASSIVE_PORT_ENTRY];
    uint32_t code = passive_entry_of(e, port, entry) ? passive_entry_code(entry) : 0;
    if (code == CODE_WDM_LC || code == CODE_WDM_DSC)
        bounded_text(buf, size, "Trunk");
    else if (code == CODE_SERVICE_CH)
        bounded_text(buf, size, "Service Channel");
    else
        default_slot_get_port_description(e, port, buf, size);
}

// ---- ports -----------------------------------------------------------------------------

int passive_port_get_port_code(element *e, int32_t *value)
{
    uint8_t entry[PASSIVE_PORT_ENTRY];
    *value = passive_entry_of(e->parent, e->id, entry) ? static_cast<int32_t>(passive_entry_code(entry)) : 0;
    return 0;
}

int passive_port_get_connector(element *e, int32_t *value)
{
    uint8_t entry[PASSIVE_PORT_ENTRY];
    *value = passive_entry_of(e->parent, e->id, entry) ? static_cast<int32_t>(passive_entry_connector(entry)) : 0;
    return 0;
}

int passive_port_get_medium(element *e, int32_t *value)
{
    uint8_t entry[PASSIVE_PORT_ENTRY];
    *value = passive_entry_of(e->parent, e->id, entry) ? static_cast<int32_t>(passive_entry_medium(entry)) : 0;
    return 0;
}

// Completes the port's entry from its code's row: fixed-wavelength codes
// take the row's medium and connector.
int passive_port_plugin(element *e)
{
    element *sl = e->parent;
    uint8_t entry[PASSIVE_PORT_ENTRY];
    if (passive_entry_of(sl, e->id, entry)) {
        uint32_t code = passive_entry_code(entry);
        const portcode_row *row = lookup_portcode(code);
        if (row->code != code)
            sbmlog(LOG_ERR, nullptr, "%s: %s: port %d has unknown port code %u\n", "passive_port_plugin",
                   e->loc.text, static_cast<int>(e->id), static_cast<unsigned>(code));
        e->model_name = row->name;
        if (code < PASSIVE_CHANNEL_CODES) {
            uint16_t word = get_be16(entry);
            word = static_cast<uint16_t>(word | (row->connector & PASSIVE_CONNECTOR_MASK) << PASSIVE_CONNECTOR_SHIFT);
            put_be16(entry, word);
            entry[2] = static_cast<uint8_t>((entry[2] & ~PASSIVE_MEDIUM_MASK) | (row->medium & PASSIVE_MEDIUM_MASK));
            passive_store_entry(sl, e->id, entry);
        }
    }
    return default_port_plugin(e);
}

// ---- tables and records ------------------------------------------------------------------

const PortOps passive_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getPortCode = passive_port_get_port_code;
    ops.getConnector = passive_port_get_connector;
    ops.getMedium = passive_port_get_medium;
    return ops;
}();

const ElementOps passive_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.plugin = passive_port_plugin;
    return ops;
}();

const port_driver passive_port_driver = {.elem_ops = &passive_port_elem_ops, .port_ops = &passive_port_ops};

// Every port takes its code from its entry.
const port_override passive_overrides[] = {
    {.port = 0, .variant = 0, .code_source = PORT_CODE_FROM_DRIVER, .code = 0, .driver = &passive_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_description passivev_descriptions[] = {
    {10, "Service Channel"}, {9, "Trunk"}, {0, nullptr},
};

const SlotOps passive_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getMacAddress = passive_slot_get_mac_address;
    ops.getSerialNum = passive_slot_get_serial_num;
    ops.getType = passive_slot_get_type;
    ops.getModel = passive_slot_get_model;
    ops.getPortDescription = passive_slot_get_port_description;
    return ops;
}();

const ElementOps passive_elem_ops = [] {
    ElementOps ops = default_passive_slot_elem_ops;
    ops.plugin = passive_slot_plugin;
    ops.plugout = passive_slot_plugout;
    return ops;
}();

const ElementOps compat_passive_elem_ops = [] {
    ElementOps ops = default_passive_slot_elem_ops;
    ops.plugin = passive_compat_slot_plugin;
    return ops;
}();

}  // namespace

// Access family 1, operation type 15: no registers.
const slot_driver vx520_passive_driver = {
    .reset = 1, .operation_type = 15, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &passive_slot_ops, .elem_ops = &passive_elem_ops,
    .bits = nullptr, .overrides = passive_overrides, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = nullptr, .dip_count = 0,
    .place_span = passive_place_span,
};

const slot_driver vx520_passivev_driver = {
    .reset = 1, .operation_type = 15, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &passive_slot_ops, .elem_ops = &default_passive_slot_elem_ops,
    .bits = nullptr, .overrides = passive_overrides, .descriptions = passivev_descriptions, .firmware = nullptr,
    .dip_rows = nullptr, .dip_count = 0, .virtual_slot = true,
};

const slot_driver vx520_compat_passive_driver = {
    .reset = 1, .operation_type = 15, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &passive_slot_ops, .elem_ops = &compat_passive_elem_ops,
    .bits = nullptr, .overrides = passive_overrides, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = nullptr, .dip_count = 0,
    .place_span = passive_place_span,
};
