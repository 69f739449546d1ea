// A test card with pluggable cages (two in slot 4 unless a test says
// otherwise) in a hand-made tree, for the tests of the pluggable files:
// pluggables filled through the control channel, changed under the board
// lock, ports plugged in and polled.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/tunable.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/traps/traps.h"
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/modules/catalogue.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "testclock.h"
#include "testlog.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace cagecard {

// Builds a chassis, one slot and its cage ports by hand around a simulated card and drives them as
// the poller would. Port transfers pass through cc_i2c, which selects the cage on the card's
// controller first; the slot's registers are read into pin and flushed from pout. A test fills a
// cage with insert(), which plugs the port in and polls it, then inspects the traffic with
// writes() or transfers(). Both of these empty the same simulator log, so calling one discards
// what the other would have returned. Initializing own_ipc calls sim_private_ipc() once per
// process.
inline const bool own_ipc = (sim_private_ipc(), true);

using bytes = std::vector<uint8_t>;

constexpr uint32_t SLOT = 4;
constexpr int CAGES = 2;
constexpr int MAX_CAGES = 4;
constexpr int32_t REG_CAGE_SELECT = 4;
constexpr uint8_t CAGE_SELECT_FIRST = 8;
constexpr int32_t REG_STATUS = 8;
constexpr int32_t REG_LED = 48;
// The LED registers come last, one per cage, so they fix the size: two cages use 48 and 49, which
// makes 50 registers.
constexpr int32_t card_regs(int cages)
{
    return REG_LED + cages;
}
constexpr int XFP = 1, SFP = 2;  // the cages, with these port codes unless a test says otherwise

// One row per cage, a register apart.
#define CC_CAGE_ROW_OF(f, r, b, kind, width, cages)                                                        \
    {.func = f, .reg = r, .bit = b, .idx = 1, .max = cages,                                                 \
     .flags = (kind) | BIT_STRIDE_REG | bit_stride(1) | bit_width(width), .value = 0}
// Fixed to CAGES cages. A fixture that sets another cage count needs its own table, made with
// CC_CAGE_ROW_OF, and must point cage_bits at it.
#define CC_CAGE_ROW(f, r, b, kind) CC_CAGE_ROW_OF(f, r, b, kind, 1, CAGES)

// Registers are those of cage 1; the stride puts cage 2's status at 9 and its LED at 49.
// PORT_SFP_CHANGED has an OPER and an ADMIN row on the same bit. The FUNC_END row must stay last,
// as it ends the table.
const BitEntry cc_card_bits[] = {
    CC_CAGE_ROW(PORT_PO_PRESENT, REG_STATUS, 0, BIT_KIND_OPER),
    CC_CAGE_ROW(PORT_TX_FAIL, REG_STATUS, 2, BIT_KIND_OPER),
    CC_CAGE_ROW(PORT_SFP_CHANGED, REG_STATUS, 7, BIT_KIND_OPER),
    CC_CAGE_ROW(PORT_SFP_CHANGED, REG_STATUS, 7, BIT_KIND_ADMIN),
    CC_CAGE_ROW(PORT_DD_LED_ON, REG_LED, 0, BIT_KIND_ADMIN),
    CC_CAGE_ROW(PORT_DD_LED_YELLOW, REG_LED, 1, BIT_KIND_ADMIN),
    CC_CAGE_ROW(PORT_DD_LED_GREEN, REG_LED, 2, BIT_KIND_ADMIN),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// Calls i2c_access directly and not through the element's i2c operation, so cc_i2c can use it for
// its select writes without calling itself. The result is passed on unchanged; cc_read compares it
// with a byte count.
inline int cc_controller(uint32_t slot, bool write, int32_t reg, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, sim_slot_controller(slot), reg, len, TARGET_BACKPLANE, data};
    return i2c_access(&c);
}

// A cage selected around each transfer of its port.
inline int cc_i2c(element *e, i2c_cmd *request)
{
    // Works on a copy, so the caller's dev and target keep their values; only the data buffer is
    // shared with the request.
    i2c_cmd c = *request;
    c.target = TARGET_BACKPLANE;
    if (e->type != ELEMENT_PORT) {
        if (c.dev == 0x52)  // the probe of a path: no cage selected
            return i2c_access(&c);
        // Whatever device a slot request names, other than the 0x52 probe, it goes to the card's
        // own controller.
        c.dev = sim_slot_controller(static_cast<uint32_t>(e->id));
        return i2c_access(&c);
    }
    auto slot = static_cast<uint32_t>(e->parent->id);
    // Cage ids count from 1: cage 1 selects with 8 and cage 2 with 8 + 2 - 1 = 9. Writing 0
    // deselects.
    uint8_t select = static_cast<uint8_t>(CAGE_SELECT_FIRST + e->id - 1), none = 0;
    cc_controller(slot, true, REG_CAGE_SELECT, &select, 1);
    int rc = i2c_access(&c);
    // Deselects whether or not the transfer worked; rc keeps the result of the transfer itself.
    cc_controller(slot, true, REG_CAGE_SELECT, &none, 1);
    return rc;
}

inline int cc_flush(element *e)
{
    return ll_bank_sync(e, e->pout, BIT_BANK_POUT);
}

// Fetches the whole input bank in one transfer starting at register 0. A short count is a failure
// like an error is, so the bank must not be larger than the card's register space.
inline int cc_read(element *e)
{
    auto regs = static_cast<uint32_t>(e->pin->nregs);
    return cc_controller(static_cast<uint32_t>(e->id), false, 0, e->pin->bank, regs) == static_cast<int>(regs) ? 0
                                                                                                            : -1;
}

const opslo_ops cc_opslo = {.kind = OPSLO_DUMMY, .detect = nullptr, .i2c = nullptr, .con_open = nullptr,
                            .con_close = nullptr, .reg_read = cc_read, .reg_flush = cc_flush};

// The default slot operations are copied and only i2c is replaced, so the other slot operations
// behave as they do on an ordinary card.
const ElementOps cc_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.i2c = cc_i2c;
    return ops;
}();

inline std::string hex(const bytes &b)
{
    std::string out;
    // Two hex digits, a space and the terminating null fill the four bytes exactly.
    char two[4];
    for (uint8_t v : b) {
        snprintf(two, sizeof two, "%02x ", v);
        out += two;
    }
    return out;
}

// Stores the sum modulo 256 of the bytes from first up to, but not including, sum_at. It must run
// after the last change to that range, or the stored sum no longer matches.
inline void seal(bytes &image, size_t first, size_t sum_at)
{
    uint8_t sum = 0;
    for (size_t i = first; i < sum_at; i++)
        sum = static_cast<uint8_t>(sum + image[i]);
    image[sum_at] = sum;
}

// Identification (at 0, or an XFP's page 01h at 128): LC, 10 Gb/s,
// diagnostics, both sums.
inline bytes ident(uint8_t id, size_t at = 0)
{
    // The highest byte written is at + 95, so both offsets in use, 0 and 128, fit in the 256
    // bytes.
    bytes b(256, 0);
    b[at + 0] = id;
    b[at + 2] = 0x07;
    b[at + 12] = 103;
    // Both names are padded with spaces to 16 characters, and the copy leaves out the terminating
    // null.
    memcpy(&b[at + 20], "TUNER MAKER     ", 16);
    memcpy(&b[at + 40], "TN-1            ", 16);
    seal(b, at, at + 63);
    // Byte 92 lies outside the first sum's range (0 to 62) but inside the second's (64 to 94), so
    // it has to be set before the second seal.
    b[at + 92] = 0x40;
    seal(b, at + 64, at + 95);
    return b;
}

// Bytes 96 to 107 each hold their own offset, so a value seen in a test tells which byte it came
// from. The size must be at least 108.
inline bytes some_values(size_t size)
{
    bytes b(size, 0);
    for (size_t i = 96; i < 108; i++)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

// Equality lets a test compare a whole vector of expected writes, data included; the stream
// operator gives readable failure messages.
struct transfer {
    uint32_t dev;
    int32_t offset;
    bytes written;
    bool operator==(const transfer &o) const { return dev == o.dev && offset == o.offset && written == o.written; }
};

inline std::ostream &operator<<(std::ostream &os, const transfer &t)
{
    return os << "{0x" << std::hex << t.dev << std::dec << ", " << t.offset << ", " << hex(t.written) << "}";
}

// A pluggable transfer by its shape: reads and writes alike.
struct cage_transfer {
    uint32_t dev;
    int32_t offset;
    uint32_t len;
    uint32_t flags;
    bool operator==(const cage_transfer &o) const
    {
        return dev == o.dev && offset == o.offset && len == o.len && flags == o.flags;
    }
};

inline std::ostream &operator<<(std::ostream &os, const cage_transfer &t)
{
    return os << "{0x" << std::hex << t.dev << std::dec << ", " << t.offset << ", " << t.len << ", 0x" << std::hex
              << t.flags << std::dec << "}";
}

// A derived fixture changes slot, cages, registers, cage_bits and the other settings before it
// calls this SetUp, which reads them while it builds the card. Changing them later leaves the
// model, the banks and the bit table as they were.
class CageCard : public TreeTest {
protected:
    // The card, as a derived fixture may set it before SetUp.
    uint32_t slot = SLOT;
    int cages = CAGES;
    int32_t registers = 0;  // or the count of a card with `cages` cages
    const BitEntry *cage_bits = cc_card_bits;  // rows for `cages` cages
    const SlotOps *slot_ops = nullptr;         // or the tree's default
    bool debug_messages = true;
    const char *port_prefix = "T";  // of the ports' names

    element *c = nullptr;
    element *s = nullptr;
    // Indexed by cage number, so entry 0 stays null; a null entry means that the port has not been
    // made yet.
    element *ports[MAX_CAGES + 1] = {};
    // Entries 3 and 4 start at 0, so a test that inserts into those cages has to set their codes
    // first.
    int32_t codes[MAX_CAGES + 1] = {0, SG_CODE_XFP, SG_CODE_SFP};  // the port codes of the cages

    void SetUp() override
    {
        (void)own_ipc;
        TreeTest::SetUp();
        sim_begin();
        sim_module_desc d;
        // The ports and codes arrays have room for MAX_CAGES cages, hence the upper limit.
        ASSERT_TRUE(cages >= 1 && cages <= MAX_CAGES);
        d.slot = slot;
        d.board_id = 700;
        d.model = "test_card";
        d.params["cages"] = cages;
        if (registers)
            d.params["registers"] = registers;
        d.eeprom = sim_chassis_eeprom(700);
        std::string error;
        ASSERT_EQ(0, sim_model_check(&d, &error)) << error;
        ASSERT_EQ(0, sim_slot_fill(slot, sim_model_create(d), &error)) << error;
        const i2c_driver *list[] = {&i2c_sim_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);

        csl_db = csldb_alloc();
        set_dumping_events(0);
        set_debug_messages(debug_messages ? 1 : 0);
        c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        to_chassis(c)->chassis_ops = &default_sbt_chassis_ops;
        to_chassis(c)->temperature = CHASSIS_NO_TEMPERATURE;
        s = add(c, ELEMENT_SLOT, static_cast<int32_t>(slot), cages);
        s->ops = &cc_elem_ops;
        s->opslo = &cc_opslo;
        if (slot_ops)
            to_slot(s)->slot_ops = slot_ops;
        // Both banks take the same size as the model's register space, because cc_read asks for
        // exactly pin->nregs bytes.
        s->pin = reallocRegs(nullptr, registers ? registers : card_regs(cages), 8);
        s->pout = reallocRegs(nullptr, registers ? registers : card_regs(cages), 8);
        s->bits = bitTableCompile(cage_bits, "CAGECARD");
        // Only the chassis and the slot are set up here; ports get the same treatment in
        // plug_port().
        for (element *e : {c, s})
            setup_element(e);
        // Drops the messages of the set-up, so a test counts only its own.
        testlog::clear();
        testlog::set_echo(getenv("SG_ECHO") != nullptr);
    }

    void TearDown() override
    {
        // The rows are found by the port's location, which is read from the element, so this comes
        // before the base class's TearDown.
        for (element *p : ports)
            if (p)
                tunable_delete_row(&p->loc);
        sim_log_clear();
        TreeTest::TearDown();
        // The remaining configuration rows are removed while csl_db still exists; only then is it
        // freed.
        csl_list_for_each_table(TABLE_ANY, [](csl_array *a, void *) { csl_remove_config(a); }, nullptr);
        csldb_free(csl_db);
        csl_db = nullptr;
        set_debug_messages(0);
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    static void setup_element(element *e)
    {
        e->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
        for (row_octets256 *b : {&e->trapif.tqsTrapIfTrapsCaps, &e->trapif.tqsTrapIfTrapsSelect}) {
            // The capacity is set before init_trap_cfg, which receives the bitmap only as a
            // MIB_OctetString. The cast relies on row_octets256 starting with the same layout.
            b->max_len = sizeof b->data;
            init_trap_cfg(e->type, reinterpret_cast<MIB_OctetString *>(b));
        }
    }

    // Port n (made once) with the port code's driver, or other port ops.
    element *add_port(int n, int32_t code, const PortOps *ops = nullptr)
    {
        // A second call for the same cage keeps the element and its name but replaces the row, the
        // driver and the operations.
        element *e = ports[n] ? ports[n] : add(s, ELEMENT_PORT, n, 0);
        ::port *p = to_port(e);
        p->row = lookup_portcode(static_cast<uint32_t>(code));
        p->driver = p->row->driver;
        // An override replaces the port operations only; the element operations still come from
        // the driver of the port code.
        p->port_ops = ops ? ops : p->driver->port_ops;
        e->ops = p->driver->elem_ops;
        if (!e->freeform_name)
            e->freeform_name = strdup((port_prefix + std::to_string(n)).c_str());
        ports[n] = e;
        return e;
    }

    // The same, plugged in.
    element *plug_port(int n, int32_t code, const PortOps *ops = nullptr)
    {
        element *e = add_port(n, code, ops);
        setup_element(e);
        // Refreshes the input bank first, so the plugin sees the cage's present status bits and
        // not those of an earlier read.
        cc_read(s);
        EXPECT_EQ(0, e->ops->plugin(e));
        generic_reg_flush(s);
        return e;
    }

    // One pass over port n, as the poller makes it.
    int poll(int n)
    {
        cc_read(s);
        int rc = ports[n]->ops->poll(ports[n]);
        generic_reg_flush(s);
        return rc;
    }

    // A control request that must succeed.
    static std::string control(const std::string &line)
    {
        std::string reply = sim_control_request(line);
        EXPECT_NE(std::string::npos, reply.find("\"ok\":true")) << line << " -> " << reply;
        return reply;
    }

    // Leaves the JSON object open so that the caller can append members and the closing brace:
    // "empty" for cage 1 gives {"op": "empty", "slot": 4, "port": 1.
    std::string cage_request(const char *op, int n) const
    {
        return R"({"op": ")" + std::string(op) + R"(", "slot": )" + std::to_string(slot) +
               R"(, "port": )" + std::to_string(n);
    }

    // The cage emptied and the removal polled.
    void remove(int n)
    {
        // The port must have been made before, since the poll that follows uses ports[n].
        sim_control_request(cage_request("empty", n) + "}");
        poll(n);
    }

    // A pluggable in cage n from a model object and images, changed first
    // by `edit` under the board lock; its port plugged in and polled once.
    element *insert(int n, const std::string &model, const std::string &images,
                    const std::function<void(sim_pluggable &)> &edit = {})
    {
        // The images text is pasted right after the model, so unless it is empty it must begin
        // with a comma.
        std::string reply = sim_control_request(cage_request("fill", n) + R"(, "model": )" + model + images + "}");
        EXPECT_NE(std::string::npos, reply.find("\"ok\":true")) << reply;
        if (edit)
            with_model(n, edit);
        // Only the first insertion plugs the port in; for a later pluggable in the same cage the
        // poll alone has to notice the change. Any edit has been applied by then.
        element *e = ports[n] ? ports[n] : plug_port(n, codes[n]);
        poll(n);
        return e;
    }

    // The lock is held for the whole edit, and being recursive it may be taken again inside. The
    // cage must hold a pluggable, as the pointer is dereferenced unchecked.
    void with_model(int n, const std::function<void(sim_pluggable &)> &edit) const
    {
        std::lock_guard<std::recursive_mutex> lock(sim_board_mutex());
        edit(*sim_test_card_cage(slot, static_cast<uint32_t>(n))->pluggable);
    }

    // The pluggable writes since the last call.
    static std::vector<transfer> writes()
    {
        std::vector<transfer> out;
        for (const sim_log_entry &l : sim_log())
            if (l.kind == 'I' && l.dev >= 0x50 && l.dev <= 0x53 && (l.flags & I2C_F_WRITE))
                out.push_back({l.dev, l.offset, l.bytes});
        // Empties the whole log, including reads and transfers to other devices that were not
        // returned.
        sim_log_clear();
        return out;
    }

    // All pluggable transfers since the last call.
    static std::vector<cage_transfer> transfers()
    {
        std::vector<cage_transfer> out;
        for (const sim_log_entry &l : sim_log())
            if (l.kind == 'I' && l.dev >= 0x50 && l.dev <= 0x53)
                out.push_back({l.dev, l.offset, l.len, l.flags});
        sim_log_clear();
        return out;
    }
};

}  // namespace cagecard
