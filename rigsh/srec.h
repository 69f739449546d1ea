// EDC firmware EEPROM images in S-record text, as the EDC EEPROM commands
// of several module groups read them: one optional S0 header record, then
// data records of exactly 16 bytes laid down one after the other from
// EEPROM address 0 (their address fields are not used), ended by the
// first record of another type or by the end of the file.
//
// Every data line is checked before anything reaches an EEPROM: "S3",
// count 0x15, eight address digits, 32 data digits, the checksum (ones'
// complement of the byte sum) and a CR LF or LF line end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

constexpr uint32_t SREC_DATA_BYTES = 16;
// Two 64 KiB halves of the EEPROM.
constexpr uint32_t SREC_IMAGE_MAX = 0x20000;

enum srec_result {
    SREC_OK = 0,
    SREC_NOT_SREC,   // the first character is not 'S'
    SREC_BAD_LINE,   // a line fails the checks (line and reason say which)
    SREC_NO_DATA,    // no data record
};

// The image as the EEPROM is to hold it, and where each byte came from.
struct srec_image {
    std::vector<uint8_t> data;    // file order, SREC_DATA_BYTES per record
    std::vector<uint32_t> ends;   // per byte: the file position after its two digits
    std::vector<uint32_t> lines;  // per record: the file position after its line
    uint32_t records = 0;
    // A refused line (from 1) and why.
    int line = 0;
    const char *reason = nullptr;
};

// Checks text (n bytes, not terminated) and fills the image: SREC_OK or
// what is wrong.  Never reads outside text.
srec_result srec_parse(const char *text, size_t n, srec_image *img);

// An image file, open for reading; closed when it goes.
struct srec_file {
    FILE *fp = nullptr;
    long size = 0;  // bytes
    srec_file() = default;
    srec_file(const srec_file &) = delete;
    srec_file &operator=(const srec_file &) = delete;
    ~srec_file() { close(); }
    void close(void)
    {
        if (fp)
            fclose(fp);
        fp = nullptr;
    }
};

// Opens path: 0, or -1 with errno set (the caller prints perror("fopen")).
int srec_open(const char *path, srec_file *f);
// Reads the open file from its start and checks it: see srec_parse.
srec_result srec_read(srec_file *f, srec_image *img);
// Prints why cmd refuses the image file path ("%s: %s is not the right
// format.\n", with "line %d: %s\n" for a refused line, or "%s: %s has no
// data records.\n"); answers -1.
int srec_report(const char *cmd, const char *path, srec_result r, const srec_image &img);

// An EDC reads its EEPROM in groups of four bytes, each reversed: image
// byte i of a block sits at block byte srec_edc_swap(i).
constexpr uint32_t srec_edc_swap(uint32_t i)
{
    return i ^ 3u;
}
// The block of size bytes an EDC EEPROM gets for n image bytes from image
// byte `from` (n at most size, size a multiple of four): in its byte order,
// zeros past them, and all zeros for a clear.
void srec_edc_block(const srec_image &img, uint32_t from, uint32_t n, bool clear, uint8_t *block, uint32_t size);
