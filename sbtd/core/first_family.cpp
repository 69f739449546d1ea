// Services of the first family of module drivers (see first_family.h).
#include "sbtd/core/first_family.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"

#include <syslog.h>

namespace {

// Sub-code of the child-bus connection that reaches a module's loader.
constexpr uint32_t PE_LOADER_SUBCODE = 32;

// Child-bus connections need the proxy engine, which is not built yet.
bool needs_proxy_engine(uint32_t code)
{
    return con_kind(code) == CON_KIND_CHILD && (code & CON_NUMBER_MASK) != PE_LOADER_SUBCODE;
}

int pe_refuse(element *e, uint32_t code, const char *what)
{
    sbmlog(LOG_WARNING, nullptr, "%s: %s 0x%x: no proxy engine\n", ll_name(e), what, static_cast<unsigned>(code));
    return -1;
}

}  // namespace

int default_asbt_slot_plugin(element *e)
{
    if (default_slot_plugin(e) != 0)
        return 1;
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    return 0;
}

int vx520_default_pe_slot_con_open(element *e, uint32_t code)
{
    if (needs_proxy_engine(code))
        return pe_refuse(e, code, "con_open");
    return asbt_con_open(e, code);
}

int vx520_default_pe_slot_con_close(element *e, uint32_t code)
{
    if (needs_proxy_engine(code))
        return pe_refuse(e, code, "con_close");
    return asbt_con_close(e, code);
}
