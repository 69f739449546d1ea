// Debug dumps of elements: one line per element with its flags, and at
// depth 2 its EEPROM, its register images as bit grids and its children.
#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/tlv-eeprom.h"

#include <cstring>

namespace {

// Prints elements as text into the caller's sbuf. element_dump handles one element, dump_children
// its direct children and dump_chassis the chassis of ro_tree; all three go through dump_line,
// which prints the shared columns and then passes the element to the column printer of its type.
// Those printers and dump_header hold the same column layout separately, so a changed column has
// to be changed in both. Register images and EEPROM bytes are framed by box_rule.
constexpr int EEPROM_DUMP_BYTES = 56;
constexpr int BOX_NARROW = 8 * 2 + 12;   // 8-bit registers
constexpr int BOX_WIDE = 32 * 2 + 12;    // wider ones

char speed_letter(int32_t speed)
{
    switch (speed) {
    case ELEM_SPEED_100:
        return '1';
    case ELEM_SPEED_400:
        return '4';
    case ELEM_SPEED_800:
        return '8';
    case ELEM_SPEED_25:
        return '0';
    default:
        return 'n';
    }
}

void dump_header(const element *e, sbuf *buf)
{
    sbprintf(buf, "            type/name              flags");
    switch (e->type) {
    case ELEMENT_CHASSIS:
        sbprintf(buf, " _idc idc devid temp type revc\n");
        break;
    case ELEMENT_SLOT:
        sbprintf(buf, " _idc  idc devid slot type revc (modtype)\n");
        break;
    case ELEMENT_PORT:
        sbprintf(buf, "   pcode type\n");
        break;
    default:
        sbprintf(buf, "???");
        break;
    }
}

// The loop starts from what sbprintf returned for the corner and title, taken as the column
// reached, so a title replaces dashes instead of widening the box: "+-- PIN " takes 8 columns,
// which leaves 20 dashes at BOX_NARROW (28). The closing plus comes on top of width, and a title
// longer than width gets no dashes.
void box_rule(sbuf *buf, const char *title, int width)
{
    int n = title ? sbprintf(buf, "+-- %s ", title) : sbprintf(buf, "+");
    for (; n < width; n++)
        sbprintf(buf, "-");
    sbprintf(buf, "+\n");
}

void dump_bytes_box(sbuf *buf, const char *title, const uint8_t *bytes, int n)
{
    box_rule(buf, title, BOX_WIDE);
    sbuf hex;
    hexdump(&hex, nullptr, 0, bytes, n);
    // A null buffer must not reach %s. The dump is an argument and not the format itself, so a
    // percent sign in it prints as it stands.
    if (hex.buf)
        sbprintf(buf, "%s", hex.buf);
    sbfree(&hex);
    box_rule(buf, nullptr, BOX_WIDE);
}

// One line per register: number, value, then its bits from the top.
void dump_bit_grid(sbuf *buf, const char *title, const Regs *reg)
{
    int width = reg->width <= 8 ? BOX_NARROW : BOX_WIDE;
    box_rule(buf, title, width);
    for (int32_t rn = 0; rn < reg->nregs; rn++) {
        // One hex digit stands for four bits: an 8-bit register gets 2 digits, a 16-bit one 4,
        // padded with zeros.
        sbprintf(buf, "%4d %0*x |", static_cast<int>(rn), static_cast<int>(reg->width / 4),
                 static_cast<unsigned>(getReg(reg, rn)));
        for (int32_t b = reg->width - 1; b >= 0; b--)
            sbprintf(buf, " %c", getRegBit(reg, rn, b) ? '1' : '.');
        sbprintf(buf, " |\n");
    }
    box_rule(buf, nullptr, width);
}

// The slot's type as its SlotOps report it.
int slot_type_column(element *e)
{
    const SlotOps *ops = to_slot(e)->slot_ops;
    // The 0 stays when the driver has no getType, and also when the call fails without writing,
    // since its result is not looked at.
    int32_t type = 0;
    if (ops && ops->getType)
        ops->getType(e, &type);
    return type;
}

// The port's presence and link as its PortOps report them.
void port_state_columns(element *e, int *present, int *link)
{
    const PortOps *ops = to_port(e)->port_ops;
    int32_t p = 0, l = 0;
    if (ops && ops->getPresent)
        ops->getPresent(e, &p);
    if (ops && ops->getLink)
        ops->getLink(e, &l);
    *present = p;
    *link = l;
}

void dump_tlv(const element *e, sbuf *buf)
{
    sbprintf(buf, "\n  Ext/TLV Data:\n");
    eeprom_dump_tlv(buf, e->eeprom + EEPROM_TLV_START);
}

void dump_chassis_columns(const element *e, sbuf *buf)
{
    const chassis *c = to_chassis(e);
    // Only the low byte of devid is shown, so 0x1050 prints as 0x50. Whole degrees and tenths are
    // separate fields: 35 and 5 print as 35.5C. A chassis without a row shows type 0.
    sbprintf(buf, "   %3d %3d 0x%02x %2d.%1dC %3d   %3d\n", static_cast<int>(e->_idc), static_cast<int>(e->idc),
             static_cast<unsigned>(e->devid & 0xFF), static_cast<int>(c->temperature),
             static_cast<int>(c->temperature_tenths), c->row ? static_cast<int>(c->row->chassis_type) : 0,
             static_cast<int>(e->revision));
    dump_tlv(e, buf);
}

void dump_slot_columns(element *e, sbuf *buf)
{
    const slot *s = to_slot(e);
    // Ids above IDC_VIRTUAL_STEP are printed as "v" and the remainder, so IDC_VIRTUAL_STEP + 74
    // shows as v 74; an id equal to the step is still printed plainly. The _idc column keeps the
    // raw value.
    bool variant = e->idc > IDC_VIRTUAL_STEP;
    sbprintf(buf, "   %3d %c%3d  0x%02x %2d   %3d  %3d %5d\n", static_cast<int>(e->_idc), variant ? 'v' : ' ',
             static_cast<int>(variant ? e->idc - IDC_VIRTUAL_STEP : e->idc), static_cast<unsigned>(e->devid & 0xFF),
             static_cast<int>(s->portmap_variant), slot_type_column(e), static_cast<int>(e->revision),
             static_cast<int>(s->module_type));
    dump_tlv(e, buf);
}

char link_letter(int link)
{
    switch (link) {
    case PORT_LINK_NO_SIGNAL:
        return ' ';
    case PORT_LINK_SIGNAL_DETECT:
        return 'S';
    case PORT_LINK_UP:
        return 'L';
    case PORT_LINK_LOCK:
        return 'p';
    case PORT_LINK_OTHER:
        return '?';
    default:
        return 'E';
    }
}

void dump_port_columns(element *e, sbuf *buf)
{
    const port *p = to_port(e);
    int present = 0, link = 0;
    port_state_columns(e, &present, &link);
    sbprintf(buf, "%c%c %s %3d  %3d (src IfIndex:%d)\n", present ? 'P' : ' ', link_letter(link), p->nl ? "NL" : "  ",
             p->row ? static_cast<int>(p->row->code) : 0, p->row ? static_cast<int>(p->row->port_type) : 0,
             static_cast<int>(p->src_ifindex));
}

void dump_line(element *e, sbuf *buf)
{
    const char *table = get_table_name(e->loc.table);
    // The precisions cut long texts so the columns stay in place. Flags in order: X present, S
    // when ELEM_NOT_DETECTED is clear, M when generic_manageable returns exactly 1 (other results
    // leave a blank), then the speed letter.
    sbprintf(buf, "%8.8s %7.7s/%-17.17s %c%c%c%c", e->loc.text, table ? table : "", e->model_name ? e->model_name : "",
             (e->flags & ELEM_PRESENT) ? 'X' : ' ', (e->flags & ELEM_NOT_DETECTED) ? ' ' : 'S',
             generic_manageable(e) == 1 ? 'M' : ' ', speed_letter(e->i2c_speed));
    switch (e->type) {
    case ELEMENT_CHASSIS:
        dump_chassis_columns(e, buf);
        break;
    case ELEMENT_SLOT:
        dump_slot_columns(e, buf);
        break;
    case ELEMENT_PORT:
        dump_port_columns(e, buf);
        break;
    default:
        sbprintf(buf, "???\n");
        break;
    }
}

}  // namespace

void element_dump(element *e, sbuf *buf, int depth)
{
    // Depth 0 gives the bare line, 1 adds the header, and 2 or more goes on to the boxes and
    // children.
    if (depth > 0)
        dump_header(e, buf);
    dump_line(e, buf);
    if (depth <= 1)
        return;
    if (e->type != ELEMENT_PORT)
        dump_bytes_box(buf, "EEPROM", e->eeprom, EEPROM_DUMP_BYTES);
    if (e->pin)
        dump_bit_grid(buf, "PIN", e->pin);
    if (e->pout)
        dump_bit_grid(buf, "POUT", e->pout);
    // The size is in bytes: 128 registers of 16 bits make 256.
    if (e->pmem && e->pmem->bank)
        dump_bytes_box(buf, "MEM", e->pmem->bank, e->pmem->nregs * (e->pmem->width / 8));
    sbprintf(buf, "children:\n");
    dump_children(e, buf);
}

void dump_children(element *e, sbuf *buf)
{
    uint32_t last_type = 0;
    for (list_head *p = e->children.next; p != &e->children; p = p->next) {
        element *kid = list_entry(p, element, siblings);
        // A header is printed where the type changes, so slot, slot, port gets one header for the
        // slots and one for the port. Each child gets its line only; its own children are not
        // visited.
        if (kid->type != last_type)
            dump_header(kid, buf);
        last_type = kid->type;
        dump_line(kid, buf);
    }
}

void dump_chassis(sbuf *buf)
{
    if (!ro_tree)
        return;
    list_head *head = get_type_list(ro_tree, ELEMENT_CHASSIS);
    // This list is threaded through type_link, not siblings; list_entry must name the same member
    // or it computes a wrong element address.
    for (list_head *p = head->next; p != head; p = p->next)
        dump_line(list_entry(p, element, type_link), buf);
}
