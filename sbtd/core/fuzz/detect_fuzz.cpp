// libFuzzer target: the backplane detection of a module slot on any bus
// answers, as the poller runs it (a slot seen before through its own
// driver, a fresh one as sbt, then as zbt).
//
// Byte 0: bits 0-1 the slot's state before (0 fresh, 1 an sbt module, 2 an
// asbt module, 3 a zbt module), bits 2-4 the registers above 4 that a
// module driver left in its image (a driver's smaller image meets the
// module's answers).  Byte 1: every n-th transfer is not acknowledged (0
// none).  The rest is what the reads answer, in order; a read past the end
// is not acknowledged, writes go through.  A stop on an assertion is a
// finding: no answer of a module may stop the daemon.
#include "sbtd/core/lldriver.h"
#include "sbtd/core/registers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

const uint8_t *input;
size_t input_size, at;
uint32_t nack_every, transfers;

constexpr int32_t SLOT_ID = 2;  // not the management slot
constexpr int32_t IDC_SBT = 74, IDC_ASBT = 254, IDC_ZBT = 255;

element *make(element *parent, uint32_t type, size_t size, int32_t id, const char *text)
{
    element *e = malloc_element(parent, -1, type, size);
    e->id = id;
    snprintf(e->loc.text, sizeof e->loc.text, "%s", text);
    return e;
}

void drop(element *e)
{
    for (Regs *r : {e->pin, e->pout, e->pmem})
        if (r)
            freeRegs(r);
    free(e);
}

// The slot as an earlier pass left it.
void seen_before(element *sl, uint8_t how)
{
    const opslo_ops *drivers[] = {nullptr, &sbt_opslo, &asbt_opslo, &zbt_opslo};
    const int32_t idcs[] = {0, IDC_SBT, IDC_ASBT, IDC_ZBT};
    int kind = how & 3;
    if (!kind)
        return;
    sl->opslo = drivers[kind];
    sl->_idc = idcs[kind];
    sl->flags |= ELEM_PRESENT;
    sl->pout = reallocRegs(nullptr, 4 + ((how >> 2) & 7), kind == 1 ? 16 : 8);
    sl->pin = reallocRegs(nullptr, 1, 16);
    sl->main_devid = SBT_SLOT_ADDR | static_cast<uint32_t>(SLOT_ID - 1);
    ll_set_xfer(sl, sl->main_devid);
}

}  // namespace

// The bus: answers from the input.
int i2c_access(i2c_cmd *cmd)
{
    if (cmd->len > 256)
        __builtin_trap();
    transfers++;
    if (nack_every && transfers % nack_every == 0)
        return -1;
    if (cmd->flags & I2C_F_WRITE)
        return static_cast<int>(cmd->len);
    if (input_size - at < cmd->len)
        return -1;
    for (uint32_t i = 0; i < cmd->len; i++)
        cmd->data[i] = input[at++];
    return static_cast<int>(cmd->len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    input = data + 2;
    input_size = size - 2;
    at = 0;
    nack_every = data[1];
    transfers = 0;
    con_init();
    poller_tree = alloc_element_tree();
    element *ch = make(nullptr, ELEMENT_CHASSIS, sizeof(chassis), 1, "1");
    ch->parent = ch;
    ch->nmaxchildren = 4;
    ch->opslo = &sbt_opslo;
    to_chassis(ch)->nm_slot = 1;
    poller_tree->root = ch;
    element *sl = make(ch, ELEMENT_SLOT, sizeof(slot), SLOT_ID, "1.2");
    seen_before(sl, data[0]);

    auto present = [sl] { return (sl->flags & ELEM_PRESENT) != 0; };
    con_open(sl, CON_ID_REGS);
    if (present() && sl->opslo && sl->opslo->detect) {
        sl->opslo->detect(sl);
    } else {
        sbt_detect(sl);
        if (!present())
            zbt_detect(sl);
    }
    con_close();
    if (present()) {
        element_idc(sl);
        element_rev(sl);
    }

    drop(sl);
    drop(ch);
    free(poller_tree);
    poller_tree = nullptr;
    return 0;
}
