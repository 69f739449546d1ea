// The value-operation records of the storage kinds.  The operations
// themselves come with the value conversions; the records fix the storage
// class, heap flag and plain size of each kind.
#include "libtagtree/tagtree.h"

constexpr uint32_t HEAP = 0x80000000u;

const oid_type_ops oid_int32_ops = {nullptr, nullptr, nullptr, nullptr, 3, 0, 4};
const oid_type_ops oid_uint32_ops = {nullptr, nullptr, nullptr, nullptr, 3, 0, 4};
const oid_type_ops oid_int64_ops = {nullptr, nullptr, nullptr, nullptr, 5, 0, 8};
const oid_type_ops oid_uint64_ops = {nullptr, nullptr, nullptr, nullptr, 5, 0, 8};
const oid_type_ops oid_string_ops = {nullptr, nullptr, nullptr, nullptr, 7, HEAP, 0};
const oid_type_ops oid_octet_string_ops = {nullptr, nullptr, nullptr, nullptr, 10, HEAP, 0};
const oid_type_ops oid_oid_ops = {nullptr, nullptr, nullptr, nullptr, 7, HEAP, 0};
const oid_type_ops oid_float_ops = {nullptr, nullptr, nullptr, nullptr, 12, 0, 4};
