// Catalogue lookups and element set-up: from a board id and revision, or a
// port code, to the row and driver that bind an element.
#include "sbtd/core/driver.h"
#include "sbtd/core/lldriver.h"

#include "sbtd/core/port_ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <atomic>
#include <strings.h>

namespace {

constexpr uint32_t TABLE_TRAPIF = 48;
constexpr int EEPROM_PORT_CODE_FIRST = 1;  // EEPROM bytes 1 and 2 carry port codes
constexpr int EEPROM_PORT_CODE_LAST = 2;
constexpr int32_t I2C_SPEED_ROOT = ELEM_SPEED_100;

template <typename Row>
bool matches(const Row &row, int32_t idc, int32_t rev)
{
    // Both bounds are inclusive and 0 leaves a side open: 2 to 4 accepts revisions 2, 3 and 4, and
    // 0 to 3 accepts anything up to 3.
    return row.idc == idc && (row.min_rev == 0 || rev >= row.min_rev) && (row.max_rev == 0 || rev <= row.max_rev);
}

// The first matching row; with none, again with revision 0 (open minimums
// only), then row 0.
template <typename Row>
const Row *lookup(const Row *rows, int n, int32_t idc, int32_t rev, const char *who)
{
    // Table order decides between overlapping ranges. With rows for revisions 0 to 3 and 4 to 6,
    // revision 9 matches neither at first; the retry with revision 0 then picks the 0 to 3 row.
    for (int i = 0; i < n; i++)
        if (matches(rows[i], idc, rev))
            return &rows[i];
    // Board id 0 is the last resort, so failing to match it must stop here: the calls below would
    // otherwise recurse without end. Row 0 therefore has to keep its revision bounds open.
    SB_ASSERT(idc != 0);
    if (rev != 0)
        return lookup(rows, n, idc, 0, who);
    // Reached once the revision is down to 0, so an unknown id is logged once and not once per
    // retry.
    if (who)
        sbmlog(7, nullptr, "%s -- IDC %d unknown\n", who, static_cast<int>(idc));
    return lookup(rows, n, 0, 0, who);
}

MIB_OctetString *row_octets(row_octets256 *field)
{
    // Same header as MIB_OctetString, with the bytes in place.
    return reinterpret_cast<MIB_OctetString *>(field);
}

void inherit_flags(element *e)
{
    element *parent = e->parent;
    // An element without a parent, or one that is its own parent, is the root: it starts at the
    // root bus speed and not configured.
    if (!parent || parent == e) {
        e->i2c_speed = I2C_SPEED_ROOT;
        e->flags &= ~ELEM_CONFIGURED;
        return;
    }
    e->i2c_speed = parent->i2c_speed;
    if (e->type == ELEMENT_PORT) {
        // A port follows its slot in both directions, losing ELEM_CONFIGURED when the slot lacks
        // it. ELEM_KEEPS_CONFIG is only ever added here, not taken away.
        e->flags = (e->flags & ~ELEM_CONFIGURED) | (parent->flags & ELEM_CONFIGURED);
        if (parent->flags & ELEM_KEEPS_CONFIG)
            e->flags |= ELEM_KEEPS_CONFIG;
    } else if ((parent->flags & ELEM_CONFIGURED) && !(parent->flags & ELEM_ANNOUNCED)) {
        // Other elements gain the flag only while the parent is configured but not yet announced.
        // Their own flag is otherwise left as it was, not cleared.
        e->flags |= ELEM_CONFIGURED;
    }
}

void setup_trapif(element *e)
{
    // The row is initialised first, so that the interface index and the two trap sets are written
    // onto a prepared row.
    init_row(TABLE_TRAPIF, &e->trapif, 0);
    e->trapif.tqsTrapIfIndex = element_ifindex(e);
    init_trap_cfg(e->type, row_octets(&e->trapif.tqsTrapIfTrapsCaps));
    init_trap_cfg(e->type, row_octets(&e->trapif.tqsTrapIfTrapsSelect));
}

void size_images(element *e, uint32_t pin_count, uint32_t pout_count)
{
    // A count of 0 leaves the present image alone, so binding again to a driver without registers
    // does not release an earlier one.
    if (pin_count)
        e->pin = reallocRegs(e->pin, static_cast<int32_t>(pin_count), -1);
    if (pout_count)
        e->pout = reallocRegs(e->pout, static_cast<int32_t>(pout_count), -1);
}

// The row of the module whose loader answers as one (253), or none.
const module_row *loader_module_row(void)
{
    for (int i = 0; i < module_catalogue_size; i++)
        if (module_catalogue[i].driver->answers_as_loader)
            return &module_catalogue[i];
    return nullptr;
}

void bind_slot(element *e, int32_t idc, int32_t rev)
{
    slot *s = to_slot(e);
    const module_row *row = lookup_slot(idc, rev);
    // A module answering as its loader runs that loader whatever board its
    // EEPROM names: the board's own driver would take the loader's
    // registers for its main FPGA's.  The loader's driver alone reaches it
    // until its main FPGA runs again, when it is plugged in afresh.
    if (e->_idc == IDC_LOADER && !row->driver->answers_as_loader) {
        // If no catalogue row answers as a loader, the board's own row stays in force.
        if (const module_row *loader = loader_module_row()) {
            sbmlog(LOG_WARNING, nullptr, "%s: board %d answers as the loader of %s: its loader's handling alone\n",
                   e->loc.text, static_cast<int>(idc), loader->name);
            row = loader;
        }
    }
    // Only a wide module places such a slot (without reading the hardware):
    // a board in a slot that says it is one is an unknown board.
    if (row->driver->virtual_slot && !(e->flags & ELEM_NOT_DETECTED)) {
        sbmlog(LOG_ERR, nullptr, "%s: board id %d names a virtual slot only: an unknown board\n", e->loc.text,
               static_cast<int>(idc));
        // Id 0 resolves to the fallback row, so the slot still gets a complete driver and the
        // binding below needs no special case.
        row = lookup_slot(0, 0);
    }
    const slot_driver *drv = row->driver;
    e->model_name = row->name;
    e->nmaxchildren = row->ports;
    e->ops = drv->elem_ops;
    e->bits = bitTableCompile(drv->bits, row->name);
    e->dip_rows = drv->dip_rows;
    e->dip_count = drv->dip_count;
    // Without a count of its own the driver gets two LEDs per port, so a module with 4 ports has
    // 8.
    s->led_count = drv->led_count ? static_cast<int32_t>(drv->led_count) : 2 * row->ports;
    s->slot_ops = drv->slot_ops;
    s->row = row;
    // Module type, module slot and port map variant are filled in only while they are 0. A value
    // set earlier survives a new binding, even one to a different row.
    if (s->module_type == 0)
        s->module_type = row->module_type;
    if (s->module_slot == 0)
        s->module_slot = 1;
    if (s->portmap_variant == 0)
        s->portmap_variant = drv->portmap_variant ? static_cast<int32_t>(drv->portmap_variant) : 1;
    s->operation_type = static_cast<int32_t>(drv->operation_type);
    s->port_data_rows = drv->port_data_rows;
    assert_SlotOps(s->slot_ops);
    // The images are sized last, from the driver finally chosen, so the loader and unknown-board
    // substitutions above also decide how many registers they hold.
    size_images(e, drv->pin_count, drv->pout_count);
}

void bind_chassis(element *e, int32_t idc, int32_t rev)
{
    chassis *c = to_chassis(e);
    const chassis_row *row = lookup_chassis(idc, rev);
    const chassis_driver *drv = row->driver;
    e->model_name = row->name;
    e->nmaxchildren = row->slots;
    e->ops = drv->elem_ops;
    e->bits = bitTableCompile(drv->bits, row->name);
    c->chassis_ops = drv->chassis_ops;
    c->row = row;
    assert_ChassisOps(c->chassis_ops);
    size_images(e, drv->pin_count, drv->pout_count);
}

// The override of port n: exact port and variant first, then either one
// as "any", then both.
const port_override *find_override(const element *sl, int32_t n, uint32_t variant)
{
    // For port 3 and variant 2 the search runs (3,2), (3,0), (0,2), (0,0), so a row for the exact
    // port beats one for the exact variant.
    const int32_t ports[] = {n, n, 0, 0};
    const uint32_t variants[] = {variant, 0, variant, 0};
    for (int i = 0; i < 4; i++)
        if (const port_override *ov = lookup_port_override(ports[i], variants[i], sl))
            return ov;
    return nullptr;
}

uint32_t override_code(const port_override *ov, element *port_e, const element *sl, int32_t n)
{
    if (ov->code)
        return ov->code;
    switch (ov->code_source) {
    case PORT_CODE_EEPROM_1:
    case PORT_CODE_EEPROM_2:
        // The two source values equal the EEPROM byte numbers, so the source itself serves as the
        // index.
        return get_eeprom_port_code(sl, static_cast<int>(ov->code_source));
    case PORT_CODE_FROM_DRIVER: {
        int32_t code = 0;
        // getPortCode runs before bind_port has stored the row, driver and operations in the port,
        // so it must not rely on them. Without a driver the code stays 0.
        if (ov->driver)
            ov->driver->port_ops->getPortCode(port_e, &code);
        return static_cast<uint32_t>(code);
    }
    default:
        return get_eeprom_port_code(sl, n);
    }
}

// The slot has to be bound first: its operations, port map variant and row are all used here to
// find the port's override.
void bind_port(element *e)
{
    element *sl = e->parent;
    SB_ASSERT(sl && sl->type == ELEMENT_SLOT);
    port *p = to_port(e);
    uint32_t variant = static_cast<uint32_t>(to_slot(sl)->portmap_variant);
    int32_t n = e->id;
    SB_ASSERT_TEXT(n != 0, "portnum");
    const port_override *ov = to_slot(sl)->slot_ops->getPortDriver(sl, static_cast<int>(variant), n);
    if (!ov)
        ov = find_override(sl, n, variant);
    // Ports above 2 have no EEPROM byte and get code 0, which leads to the fallback row unless an
    // override supplies a code.
    uint32_t code = ov ? override_code(ov, e, sl, n) : get_eeprom_port_code(sl, n);
    const portcode_row *row = lookup_portcode(code);
    e->model_name = row->name;
    e->nmaxchildren = 0;
    e->bits = nullptr;
    p->row = row;
    // An override's driver replaces the one of the port code, but the model name and row still
    // come from the code.
    p->driver = ov && ov->driver ? ov->driver : row->driver;
    p->port_ops = p->driver->port_ops;
    e->ops = p->driver->elem_ops;
    assert_PortOps(p->port_ops);
}

}  // namespace

const chassis_row *lookup_chassis(int32_t idc, int32_t rev)
{
    // No name is passed, so an unknown chassis id is not logged, while lookup_slot names itself
    // and is.
    return lookup(chassis_catalogue, chassis_catalogue_size, idc, rev, nullptr);
}

namespace {
std::atomic<const module_row *> slot_test_row{nullptr};
}

void set_slot_test_row(const module_row *row)
{
    slot_test_row.store(row);
}

const module_row *lookup_slot(int32_t idc, int32_t rev)
{
    const module_row *t = slot_test_row.load();
    // The test row is taken whatever the revision, and other board ids still go to the catalogue.
    if (t && t->idc == idc)
        return t;
    return lookup(module_catalogue, module_catalogue_size, idc, rev, "lookup_slot");
}

bool model_is_virtual_slot(const char *name)
{
    if (!name)
        return false;
    // Case is ignored and the first row with the name decides, whatever revisions it covers.
    for (int i = 0; i < module_catalogue_size; i++)
        if (strcasecmp(module_catalogue[i].name, name) == 0)
            return module_catalogue[i].driver->virtual_slot;
    return false;
}

const portcode_row *lookup_portcode(uint32_t code)
{
    for (int i = 0; i < portcode_catalogue_size; i++)
        if (portcode_catalogue[i].code == code)
            return &portcode_catalogue[i];
    // Stops the recursion if the catalogue has no row for code 0, to which unknown codes are sent.
    SB_ASSERT(code != 0);
    return lookup_portcode(0);
}

const char *get_portcode_prefix(uint32_t code)
{
    return lookup_portcode(code)->prefix;
}

const port_override *lookup_port_override(int32_t port, uint32_t variant, const element *sl)
{
    const module_row *row = to_slot(sl)->row;
    const port_override *ov = row ? row->driver->overrides : nullptr;
    // Zeros are compared literally here; find_override gives them the meaning of "any" by asking
    // for 0. A slot that is not yet bound has no overrides.
    for (; ov && ov->port != PORT_OVERRIDE_END; ov++)
        if (ov->port == port && ov->variant == variant)
            return ov;
    return nullptr;
}

uint32_t get_eeprom_port_code(const element *sl, int n)
{
    if (n < EEPROM_PORT_CODE_FIRST || n > EEPROM_PORT_CODE_LAST)
        return 0;
    return sl->eeprom[n];
}

void setup_element(element *e)
{
    e->flags &= ~ELEM_XP_MAPPING;
    // Runs after the element's parent has been set up, since the speed and flags are copied from
    // it as they are now.
    inherit_flags(e);
    e->flags &= ~ELEM_TYPE_CLEARED;
    e->flags |= ELEM_MANAGEABLE;
    setup_trapif(e);
    int32_t idc = element_idc(e), rev = element_rev(e);
    switch (e->type) {
    case ELEMENT_SLOT:
        bind_slot(e, idc, rev);
        break;
    case ELEMENT_CHASSIS:
        bind_chassis(e, idc, rev);
        break;
    case ELEMENT_PORT:
        bind_port(e);
        break;
    default:
        sbmlog(7, nullptr, "%s err unkn type %d\n", "setup_element", static_cast<int>(e->type));
        SB_ASSERT(0);
    }
    // Follows the binding, which is what sets nmaxchildren for this element.
    alloc_child_map(e);
    if (e->ops && e->ops->is_ready) {
        // Only bit 0 of the answer says that the element is there. Without the hook, ELEM_PRESENT
        // keeps the state detection gave it.
        if (e->ops->is_ready(e) & 1)
            e->flags |= ELEM_PRESENT;
        else
            e->flags &= ~ELEM_PRESENT;
    }
}
