// FPGA configuration images: bitstream (.bit) files, bit-reversed Intel-HEX
// (.mcs) files, and the 64-byte header of boot-loader images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct bit_file {
    int fd = -1;
    off_t data_offset = 0;
    uint32_t data_length = 0;
    char *design = nullptr;  // field "a"
    char *part = nullptr;    // field "b"
    char *date = nullptr;    // field "c"
    char *time = nullptr;    // field "d"
};

// Null (errno set) when the file cannot be opened or its header is not a
// complete bitstream header.
bit_file *bit_open(const char *path);
const char *bit_get_file(const bit_file *bf);
const char *bit_get_part(const bit_file *bf);
const char *bit_get_date(const bit_file *bf);
const char *bit_get_time(const bit_file *bf);
uint32_t bit_get_length(const bit_file *bf);
ssize_t bit_read(bit_file *bf, void *buf, size_t n);
int bit_reset(bit_file *bf);
void bit_close(bit_file *bf);

// Both return null on success or a new error text the caller frees.
char *mcs_write(const char *path, uint32_t length, const uint8_t *bytes);
char *mcs_read(const char *path, uint32_t *length, uint8_t **bytes);

uint8_t bit_swap(uint8_t byte);
uint32_t rounddown_pow_of_two(uint32_t value);

constexpr uint32_t UIMAGE_MAGIC = 0x27051956;

// The boot image header, decoded into host order.
struct uimage_header {
    uint32_t magic;
    uint32_t hcrc;   // header CRC (computed with this field 0)
    uint32_t time;
    uint32_t size;   // data size
    uint32_t load;
    uint32_t ep;
    uint32_t dcrc;   // data CRC
    uint8_t os;
    uint8_t arch;
    uint8_t type;
    uint8_t comp;
    uint8_t name[32];  // not necessarily terminated
};
static_assert(sizeof(uimage_header) == 64);

// 0 when the file holds at least 64 bytes starting with the magic; -1 otherwise.
int uimage_get_header(const char *path, uimage_header *out);
