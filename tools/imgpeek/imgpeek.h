// imgpeek: checks, copies and takes apart multi-file boot images (a 64-byte
// big-endian header, a table of member sizes ended by a 0 word, then the
// members, each but the last padded to 4 bytes).
#pragma once

#include <cstdint>

struct imgpeek_settings {
    const char *progname;  // prefix of trace lines
    int verbose;           // count of -v
    int image;             // member to extract, -1 for the whole image
    bool test;             // -t: verify only
    bool del;              // -d: remove the member from the input afterwards
    bool name;             // -N: print the image name
};

// Header layout.
constexpr uint32_t IMG_MAGIC = 0x27051956;
constexpr uint32_t IMG_HEADER_SIZE = 64;
constexpr uint32_t IMG_OFF_MAGIC = 0;
constexpr uint32_t IMG_OFF_HCRC = 4;
constexpr uint32_t IMG_OFF_SIZE = 12;
constexpr uint32_t IMG_OFF_DCRC = 24;
constexpr uint32_t IMG_OFF_TYPE = 30;
constexpr uint32_t IMG_OFF_NAME = 32;
constexpr uint32_t IMG_NAME_LEN = 32;
constexpr uint8_t IMG_TYPE_MULTI = 4;

// Prints the usage on standard error.
void imgpeek_usage(const char *progname);

// Checks the image of `size` bytes at `image`: its length (64 + data size),
// or 0 after printing why it is bad on standard error.  Reads nothing
// outside the `size` bytes.
uint64_t check_image(const imgpeek_settings *s, const uint8_t *image, uint64_t size);

// Runs the tool on the names left after the options: the exit status
// (0, 1, or 255 when cutting the input after a delete failed).
int imgpeek_run(const imgpeek_settings *s, int nnames, char *const *names);
