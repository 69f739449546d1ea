// Octet strings and byte arrays of the schema.  The schema library imports
// these helpers from the program that loads it.
#pragma once

#include <cstddef>
#include <cstdint>

struct MIB_OctetString {
    uint32_t cur_len;
    uint32_t max_len;
    uint8_t data[];  // allocated as one block with the header
};
typedef MIB_OctetString MIB_Array;

constexpr uint32_t MIB_OID_MAX_SUBIDS = 80;

// An object identifier as the trap code holds it.
struct MIB_OID {
    uint32_t subids[MIB_OID_MAX_SUBIDS];
    uint32_t len;  // sub-identifiers in use
};

MIB_Array *MIB_Array_malloc(uint32_t n);
MIB_Array *MIB_Array_import(const uint8_t *bytes, uint32_t n);
void MIB_Array_clear(MIB_Array *ma);
int MIB_OctetString_parse(const char *text, MIB_OctetString *ma);
int MIB_OctetString_copy(char *dest, int bufsize, const MIB_OctetString *ma);
int MIB_OctetString_compare(const MIB_OctetString *a, const MIB_OctetString *b);
void MIB_OctetString_dup(MIB_OctetString *dest, const MIB_OctetString *src);

int MIB_OID_copy(char *dest, int bufsize, const MIB_OID *oid);
int MIB_OID_parse(const char *text, MIB_OID *oid);
int MIB_OID_compare(const MIB_OID *a, const MIB_OID *b);
