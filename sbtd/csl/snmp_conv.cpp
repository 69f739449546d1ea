// Texts of the SNMP row-status and storage-type conventions, and the test
// whether an object identifier lies in the system's own MIB.
#include "sbtd/csl/sys_helpers.h"

#include <iterator>

namespace {

constexpr const char *row_status_names[] = {
    nullptr, "active", "notInService", "notReady", "createAndGo", "createAndWait", "destroy",
};

constexpr const char *storage_type_names[] = {
    nullptr, "other", "volatile", "nonVolatile", "permanent", "readOnly",
};

// The system MIB's arc: the enterprise arc followed by 200.
constexpr uint32_t tqs_torv_arc[] = {1, 3, 6, 1, 4, 1, 32473, 200};

template <size_t N>
const char *conv_name(const char *const (&names)[N], int value)
{
    if (value < 1 || static_cast<size_t>(value) >= N)
        return "unknown";
    return names[value];
}

}  // namespace

const char *row_status_str(int value)
{
    return conv_name(row_status_names, value);
}

const char *storage_type_str(int value)
{
    return conv_name(storage_type_names, value);
}

int is_tqs_torv(const MIB_OID *oid)
{
    if (oid->len < std::size(tqs_torv_arc))
        return 0;
    for (size_t i = 0; i < std::size(tqs_torv_arc); i++)
        if (oid->subids[i] != tqs_torv_arc[i])
            return 0;
    return 1;
}
