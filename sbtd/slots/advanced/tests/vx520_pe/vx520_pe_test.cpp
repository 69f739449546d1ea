// The advanced modules' register block and proxy engine against the
// "vx520_pe" model in slot 3 of a ZR520ZQ-16/15, in process: transfers
// through the engine and their failures, the port connections, the slot's
// own transfers, plug-in and set-up, and the records.
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/slots/advanced/vx520_pe.h"
#include "simhw/modules/vx520_pe.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These three go together with the chassis below: the model sits in slot 3, its registers show up
// in the transaction log under bus address 0x22, and its proxy memory under 0x58. Moving the
// module to another slot means changing the JSON as well.
constexpr int32_t PE_SLOT = 3;
constexpr uint32_t SLOT3_ADDR = 0x22;
constexpr uint32_t PEM = 0x58;

// Port 1 must hold a pluggable here, because SetUp writes its test pattern through
// cages[0]->pluggable without testing it. The three identification bytes are overwritten there
// too.
constexpr const char *PE_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 554, "slots": 16},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457},
    {"slot": 3, "board_id": 65279, "model": "vx520_pe", "pluggables": [{"port": 1, "a0": "03 04 07"}]}
  ]
})";

// A module whose engine arbitrates its pluggable bus and may refuse a
// command: the engine's table and the fields only some modules have.
const BitEntry pe_arbitrated_bits[] = {
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = vx520_default_asbt_bits},
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = vx520_default_pe_bits},
    {.func = PE_BUSREQ, .reg = 227, .bit = 0, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = PE_BUSGNT, .reg = 227, .bit = 1, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = PE_IGNORED, .reg = 227, .bit = 2, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// The same two default tables without the three arbitration fields. SetUp installs this one, so a
// test that wants request, grant and ignored bits has to switch tables itself.
const BitEntry pe_plain_bits[] = {
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = vx520_default_asbt_bits},
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = vx520_default_pe_bits},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

class Vx520Pe : public KitTest {
protected:
    void SetUp() override
    {
        start_kit(PE_CHASSIS);
        // An ASSERT inside start_kit() returns from that helper alone, so the failure has to be
        // looked up here before the slot is used.
        if (HasFatalFailure())
            return;
        s = slot_at(PE_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PRESENT);
        model = sim_vx520_pe_of(PE_SLOT);
        ASSERT_NE(model, nullptr);
        use_bits(pe_plain_bits);
        // The patterns make a byte tell both its offset and its memory: offset 96 holds 0x60 in a0
        // (device 0x50) and 0x9F in a2 (device 0x51).
        for (int i = 0; i < 256; i++) {
            model->cages[0]->pluggable->a0[i] = static_cast<uint8_t>(i);
            model->cages[0]->pluggable->a2[i] = static_cast<uint8_t>(0xFF - i);
        }
        ASSERT_EQ(0, con_open(s, CON_ID_REGS));
    }

    // The slot as a module with the engine's fields in its table.
    void use_bits(const BitEntry *table)
    {
        // The old compiled table is released first, since the slot's pointer to it is overwritten
        // on the next line.
        freeBitTableCache(s->bits);
        s->bits = bitTableCompile(table, "vx520_pe test");
    }

    // Opens port p's path as the core does and clears the bus log.
    void open_port(uint32_t p)
    {
        // Ports count from 1 but connection ids from CON_ID_CHILD, so port 1 is CON_ID_CHILD + 0.
        // Both logs are cleared after the open, so that later checks see just the transfer's own
        // traffic and messages.
        ASSERT_EQ(0, vx520_default_pe_slot_con_open(s, CON_ID_CHILD + p - 1));
        sim_log_clear();
        testlog::clear();
    }

    int transfer(bool write, uint32_t dev, int32_t offset, uint32_t len, uint8_t *data)
    {
        // The initializer is positional: flags, device, offset, length, target, data. The result
        // is the number of bytes moved, which is 0 when the engine fails or the request is
        // refused.
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, len, TARGET_BACKPLANE, data};
        return vx520_default_pe_exec_i2c(s, &c);
    }

    // The bus transfers since the last clear, oldest first.
    static std::vector<sim_log_entry> moves(uint32_t dev)
    {
        std::vector<sim_log_entry> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && e.dev == dev)
                out.push_back(e);
        return out;
    }

    // Index in the log of the first write of register `reg` of slot 3, -1 none.
    static int register_write(uint32_t reg, uint8_t *value = nullptr)
    {
        std::vector<sim_log_entry> log = sim_log();
        for (size_t i = 0; i < log.size(); i++) {
            const sim_log_entry &e = log[i];
            // A write counts when its span covers `reg`, not just when it starts there: three
            // bytes written at 228 also write 229, whose value is bytes[1]. Negative offsets are
            // sorted out before the cast, which would turn them into large unsigned numbers.
            if (e.kind == 'I' && e.dev == SLOT3_ADDR && (e.flags & I2C_F_WRITE) && e.offset >= 0 &&
                static_cast<uint32_t>(e.offset) <= reg && reg < e.offset + e.bytes.size()) {
                if (value)
                    *value = e.bytes[reg - static_cast<uint32_t>(e.offset)];
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Finds the first read or write of the proxy memory that starts exactly at `offset`, -1 if
    // none. The index counts in the same log as register_write()'s, so the two can be compared to
    // prove which came first.
    static int pem_index(bool write, int32_t offset)
    {
        std::vector<sim_log_entry> log = sim_log();
        for (size_t i = 0; i < log.size(); i++)
            if (log[i].kind == 'I' && log[i].dev == PEM && ((log[i].flags & I2C_F_WRITE) != 0) == write &&
                log[i].offset == offset)
                return static_cast<int>(i);
        return -1;
    }

    element *s = nullptr;
    sim_vx520_pe_block *model = nullptr;
};

TEST_F(Vx520Pe, AReadBehindTheEngineStagesThroughTheProxyMemory)
{
    open_port(1);
    uint8_t got[2] = {0, 0};
    EXPECT_EQ(2, transfer(false, 0x51, 96, 2, got));
    EXPECT_EQ(0xFF - 96, got[0]);
    EXPECT_EQ(0xFF - 97, got[1]);
    // The engine takes the device address in its 8-bit form, with the direction in the lowest bit:
    // 0x51 << 1 | 1 is 0xA3 for a read, while the write in the next test gives 0x50 << 1, or 0xA0.
    EXPECT_EQ(0xA3, model->regs[228]);
    EXPECT_EQ(0x60, model->regs[229]);
    EXPECT_EQ(2, model->regs[230]);
    EXPECT_EQ(1u, model->commands);
    // The engine started, then the proxy memory read at the same offset.
    uint8_t status = 0;
    int go = register_write(227, &status);
    ASSERT_GE(go, 0);
    EXPECT_TRUE(status & 0x80);
    int pem = pem_index(false, 96);
    ASSERT_GE(pem, 0);
    // The order matters because the proxy memory holds the device's bytes only after the engine
    // has run; read earlier, it would give what an older transfer left.
    EXPECT_GT(pem, go);
    EXPECT_EQ(2u, sim_log()[static_cast<size_t>(pem)].len);
    EXPECT_EQ(-1, pem_index(true, 96));
}

TEST_F(Vx520Pe, AWriteFillsTheProxyMemoryBeforeTheEngineStarts)
{
    open_port(1);
    uint8_t b = 0x5A;
    transfer(true, 0x50, 127, 1, &b);
    int pem = pem_index(true, 127);
    ASSERT_GE(pem, 0);
    uint8_t devid = 0;
    int reg = register_write(228, &devid);
    ASSERT_GE(reg, 0);
    // For a write the order is reversed: the data must be in place before the engine's registers
    // are loaded. The byte goes to the device's own offset, so 127 in the EEPROM is also 127 in
    // the proxy memory.
    EXPECT_LT(pem, reg);
    EXPECT_EQ(0xA0, devid);
    EXPECT_EQ(0x5A, model->pem->bytes[127]);
}

TEST_F(Vx520Pe, FailuresOfTheEngineAnswerNoBytes)
{
    // Each case breaks the model through a captureless lambda, then names the device to read and
    // the exact line expected. The second case needs no fault, as nothing answers at 0x54.
    struct Case {
        const char *name;
        void (*fault)(sim_vx520_pe_block *m);
        uint32_t dev;
        const char *line;
    } cases[] = {
        {"busy for ever", [](sim_vx520_pe_block *m) { m->busy_forever = true; }, 0x51,
         "vx520_pe_go: FAIL FAILDEVID I2C (busy for 350)\n"},
        {"far device absent", [](sim_vx520_pe_block *) {}, 0x54, "vx520_pe_go: FAILDEVID I2C (busy for 2)\n"},
        {"short transfer", [](sim_vx520_pe_block *m) { m->short_transfer = true; }, 0x51,
         "vx520_pe_go: FAIL I2C (busy for 2)\n"},
        {"empty cage", [](sim_vx520_pe_block *m) { m->cages[0]->pluggable = nullptr; }, 0x50,
         "vx520_pe_go: FAILDEVID I2C (busy for 2)\n"},
    };
    // The empty cage has to stay last: its fault drops the pluggable and is not undone, whereas
    // the two flags are reset at the end of each round.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open_port(1);
        c.fault(model);
        uint8_t got[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(0, transfer(false, c.dev, 96, 4, got));
        EXPECT_TRUE(testlog::contains(c.line));
        EXPECT_TRUE(testlog::contains("vx520_default_pe_exec_i2c: 1.3: failed\n"));
        // The buffer keeps its 0xEE filling, so a failed read hands the caller no stale bytes from
        // the proxy memory.
        EXPECT_EQ(0xEE, got[0]);
        EXPECT_EQ(-1, pem_index(false, 96));
        bool timed_out = testlog::contains("vx520_pe_go: Timed out waiting for I2C\n");
        EXPECT_EQ(std::string(c.name) == "busy for ever", timed_out);
        model->busy_forever = false;
        model->short_transfer = false;
    }
}

TEST_F(Vx520Pe, BusArbitrationWaitsForTheGrant)
{
    use_bits(pe_arbitrated_bits);
    model->arbitration = true;
    uint8_t got[2];

    open_port(1);
    EXPECT_EQ(2, transfer(false, 0x51, 96, 2, got));
    EXPECT_EQ(0xFF - 96, got[0]);

    // Without a grant the transfer must give up before it touches shared state, hence no proxy
    // memory traffic and no write of the device register 228.
    model->grant_never = true;
    open_port(1);
    EXPECT_EQ(0, transfer(false, 0x51, 96, 2, got));
    EXPECT_TRUE(testlog::contains("vx520_default_pe_check_busgnt: Failed I2C bus request for 1.3\n"));
    EXPECT_TRUE(moves(PEM).empty());
    EXPECT_EQ(-1, register_write(228));
    // The initial read and 350 polls of the grant.
    int polls = 0;
    for (const sim_log_entry &e : moves(SLOT3_ADDR))
        polls += !(e.flags & I2C_F_WRITE) && e.offset == 227;
    // With 350 polls this makes 352 reads of register 227: one to set the request, one initial
    // look at the grant, then the polls.
    EXPECT_EQ(1 + PE_MAX_POLLS + 1, polls);  // and the request's read

    // A module that drops its request is used anyway.
    model->grant_never = false;
    model->busreq_dropped = true;
    open_port(1);
    EXPECT_EQ(2, transfer(false, 0x51, 96, 2, got));
    EXPECT_TRUE(testlog::contains("1.3: BitTable PE_BUSREQ didn't remain set, ignoring\n"));

    // The model's faults add up, so the previous one is cleared before the next is set.
    model->busreq_dropped = false;
    model->ignore = true;
    open_port(1);
    EXPECT_EQ(0, transfer(false, 0x51, 96, 2, got));
    EXPECT_TRUE(testlog::contains("1.3: Command ignored!\n"));
    EXPECT_EQ(-1, pem_index(false, 96));
}

// Offsets and lengths may come from an RPC caller (server.I2CPEReadCommand
// through generic_i2c): they must stay inside the proxy memory.
TEST_F(Vx520Pe, RequestsOutsideTheProxyMemoryAreRefused)
{
    // Both ends of the range are tried: 200 + 100 runs past 256, offset 256 is the first one
    // outside, and 0x250 does not fit a 7-bit address. The empty bus log shows that the refusal
    // comes before any traffic.
    struct Case {
        const char *name;
        uint32_t dev;
        int32_t offset;
        uint32_t len;
    } cases[] = {
        {"beyond the end", 0x50, 200, 100}, {"no offset", 0x50, -1, 1},     {"offset 256", 0x50, 256, 1},
        {"no length", 0x50, 0, 0},          {"more than 256", 0x50, 0, 300}, {"a 10-bit address", 0x250, 0, 1},
    };
    std::vector<uint8_t> buf(300, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open_port(1);
        EXPECT_EQ(0, transfer(false, c.dev, c.offset, c.len, buf.data()));
        EXPECT_TRUE(testlog::contains("vx520_default_pe_exec_i2c: 1.3: failed\n"));
        EXPECT_TRUE(sim_log().empty());
    }
    open_port(1);
    // The largest request that fits, offset 0 and length 256, must still pass, so the limit is not
    // one too tight.
    EXPECT_EQ(256, transfer(false, 0x50, 0, 256, buf.data()));
    EXPECT_EQ(255, buf[255]);
}

TEST_F(Vx520Pe, PortConnectionsPrepareTheEngineAndSelectThePort)
{
    EXPECT_EQ(0, vx520_default_pe_slot_con_open(s, CON_ID_CHILD + 2));
    EXPECT_EQ(26, model->regs[4]);
    EXPECT_EQ(1, model->regs[0]);
    EXPECT_EQ(0, vx520_default_pe_slot_con_close(s, CON_ID_CHILD + 2));
    EXPECT_EQ(0, model->regs[4]);
    EXPECT_EQ(0, model->regs[0]);

    // The identification EEPROM's path is the backplane driver's.
    uint8_t before[3] = {model->regs[0], model->regs[4], model->regs[227]};
    uint8_t image_227 = static_cast<uint8_t>(getReg(s->pout, 227));
    EXPECT_EQ(0, vx520_default_pe_slot_con_open(s, CON_ID_EEPROM));
    EXPECT_EQ(before[1], model->regs[4]);
    EXPECT_EQ(before[2], model->regs[227]);
    EXPECT_EQ(image_227, getReg(s->pout, 227));
    EXPECT_EQ(0, vx520_default_pe_slot_con_close(s, CON_ID_EEPROM));
    EXPECT_EQ(before[0], model->regs[0]);
    EXPECT_EQ(before[1], model->regs[4]);
    EXPECT_EQ(before[2], model->regs[227]);

    // The first poll releases an engine a previous owner left active.
    ASSERT_EQ(0, vx520_default_pe_slot_con_open(s, CON_ID_CHILD));
    ASSERT_EQ(1, model->regs[0]);
    EXPECT_EQ(0, vx520_default_pe_slot_firstpoll(s));
    EXPECT_EQ(0, model->regs[0]);
    EXPECT_EQ(0, model->regs[4]);
    EXPECT_EQ(0, model->regs[227] & 0x81);
}

TEST_F(Vx520Pe, TheSlotsOwnTransfersNeverUseTheEngine)
{
    poll_system();  // the ports join on the pass after their module
    // The port's path is left open on purpose: even then the slot's own transfer must go straight
    // to its registers.
    open_port(1);
    uint8_t b[4] = {};
    i2c_cmd own = {0, 0, 0, 4, 0, b};
    EXPECT_EQ(4, vx520_default_pe_slot_i2c(s, &own));
    EXPECT_TRUE(moves(PEM).empty());
    EXPECT_EQ(0u, model->commands);

    // A port's goes through the engine of its slot.
    element *p = findChild(s, 1, ELEMENT_PORT, 0);
    model->commands = 0;
    ASSERT_NE(p, nullptr);
    uint8_t id[3] = {};
    i2c_cmd ident = {0, 0x50, 0, 3, TARGET_BACKPLANE, id};
    EXPECT_EQ(3, vx520_default_pe_slot_i2c(p, &ident));
    EXPECT_EQ(1u, model->commands);
    // 2 comes from the pattern SetUp wrote to a0, where byte i holds i, not from the 07 in the
    // chassis description.
    EXPECT_EQ(2, id[2]);
}

TEST_F(Vx520Pe, PlugInAndSetUpOfAnAdvancedModule)
{
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_asbt_driver);
    EXPECT_STREQ(to_slot(s)->row->name, "VX520-ASBT");
    EXPECT_EQ(nullptr, s->pin);
    EXPECT_EQ(ELEM_SPEED_100, s->i2c_speed);
    EXPECT_EQ(255, s->pout->nregs);
    // The override gives every port the SFP code and the asbt port driver.
    const port_override *o = lookup_port_override(0, 0, s);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(125u, o->code);
    EXPECT_EQ(&default_asbt_port_driver, o->driver);
    EXPECT_EQ(port_set_not_supported, default_asbt_port_ops.setAutoNegotiation);
    EXPECT_EQ(0, default_asbt_hardware_setup(s));

    const module_row *brqe = lookup_slot(482, 0);
    const module_row *loader = lookup_slot(0xFDFF, 0);
    EXPECT_STREQ("VX520-BRQE", brqe->name);
    EXPECT_STREQ("VX520-LOADER", loader->name);
    EXPECT_EQ(&vx520_loader_driver, loader->driver);
    EXPECT_EQ(255u, vx520_loader_driver.pout_count);
    EXPECT_EQ(8u, vx520_loader_driver.operation_type);
    EXPECT_EQ(&vx520_default_asbt_slot_elem_ops, vx520_loader_driver.elem_ops);
    EXPECT_EQ(default_hardware_setup, vx520_default_loader_slot_elem_ops.hardware_setup);
    // This ties the tests above to the running system: the functions they call directly are the
    // ones the core reaches through the operations table.
    EXPECT_EQ(vx520_default_pe_slot_i2c, vx520_default_pe_slot_elem_ops.i2c);
    EXPECT_EQ(default_asbt_slot_plugin, vx520_default_pe_slot_elem_ops.plugin);
}

}  // namespace
