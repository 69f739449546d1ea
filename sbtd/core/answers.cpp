// Shared answers of the slot and port defaults.
#include "sbtd/core/answers.h"

#include "sbtd/csl/codes.h"

#include <cstdio>

namespace {

constexpr char NOT_AVAILABLE[] = "N/A";

// 0 for ADMIN and OPER, else the code of the selector; `*admin` says
// which of the two values the selector asks for.
int selector_answer(int get_op, bool *admin)
{
    switch (get_op) {
    case GET_OP_ADMIN:
        *admin = true;
        return 0;
    case GET_OP_OPER:
        *admin = false;
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        return -1;
    }
}

}  // namespace

// `*value` is written just for a result of 0; for any other selector the caller's variable keeps
// what it held, so test the result before using it.
int not_supported_value(int32_t *value, int get_op, int32_t admin, int32_t oper)
{
    bool is_admin = false;
    int rc = selector_answer(get_op, &is_admin);
    if (rc == 0)
        *value = is_admin ? admin : oper;
    return rc;
}

int not_supported_uvalue(uint32_t *value, int get_op, uint32_t admin, uint32_t oper)
{
    bool is_admin = false;
    int rc = selector_answer(get_op, &is_admin);
    if (rc == 0)
        *value = is_admin ? admin : oper;
    return rc;
}

// Text and length are set before the selector is judged, so they hold even with a non-zero answer.
// The pointer is to static storage and must not be freed; the length leaves out the terminator, 4
// - 1 = 3.
int not_available_text(const char **text, int32_t *length, int get_op)
{
    *text = NOT_AVAILABLE;
    *length = sizeof NOT_AVAILABLE - 1;
    bool is_admin = false;
    return selector_answer(get_op, &is_admin);
}

int not_supported_array(MIB_OctetString *value, int get_op)
{
    bool is_admin = false;
    int rc = selector_answer(get_op, &is_admin);
    if (rc == 0)
        MIB_Array_clear(value);
    return rc;
}

// Unlike not_supported_value, an unknown selector is no error here: it gets `v` and 0.
int fixed_setting(int32_t *value, int get_op, int32_t v)
{
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = v;
    return 0;
}

int fixed_empty_array(MIB_OctetString *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    MIB_Array_clear(value);
    return 0;
}

int bounded_text(char *buf, int size, const char *text)
{
    if (size <= 0)
        return 0;
    // snprintf returns the full length of the text, not what fitted: "abcdef" with size 4 stores
    // "abc" and returns 6.
    return snprintf(buf, static_cast<size_t>(size), "%s", text);
}
