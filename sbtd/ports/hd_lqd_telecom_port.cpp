// What the telecom carrier ports share: their card, their private bytes and
// the enable answer kept in one of them.
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include "sbtd/core/registers.h"
#include "sbtd/csl/codes.h"

element *hd_lqd_telecom_card_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    SB_ASSERT_TEXT(e->parent && e->parent->type == ELEMENT_SLOT, "elem_slot->type==ELEMENT_SLOT");
    return e->parent;
}

int32_t hd_lqd_telecom_pmem(const element *e, int32_t n, int32_t fallback)
{
    return e->pmem && n < e->pmem->nregs ? static_cast<int32_t>(getReg(e->pmem, n)) : fallback;
}

void hd_lqd_telecom_set_pmem(element *e, int32_t n, int32_t value)
{
    if (e->pmem && n < e->pmem->nregs)
        setReg(e->pmem, n, static_cast<uint32_t>(value) & 0xFF);
}

int hd_lqd_telecom_get_pmem_enable(element *e, int32_t n, int32_t fallback, int32_t *value, int get_op)
{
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
