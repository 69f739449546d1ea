// The SFP ID area as the dumps print it: a hex dump and, decoded, one row
// per field with the check codes computed against the stored ones.
#include "rigsh/sfp-prog.h"

#include "libhearth/hearth.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr int SFP_RULE_WIDTH = 60;
constexpr int SFP_TEXT_MAX = 16;  // the longest text field

// The ID area's fields for the decoded dump.
enum sfp_field_kind { FIELD_BYTES, FIELD_TEXT, FIELD_CHECK };
struct sfp_dump_field {
    int from;
    int to;
    const char *name;
    sfp_field_kind kind;
};
constexpr sfp_dump_field sfp_dump_fields[] = {
    {0, 0, "id", FIELD_BYTES},
    {1, 1, "ext_id", FIELD_BYTES},
    {2, 2, "connector", FIELD_BYTES},
    {3, 10, "transceiver_code", FIELD_BYTES},
    {11, 11, "encode", FIELD_BYTES},
    {12, 12, "br_nominal", FIELD_BYTES},
    {13, 13, "res1", FIELD_BYTES},
    {14, 14, "link_len1", FIELD_BYTES},
    {15, 15, "link_len2", FIELD_BYTES},
    {16, 16, "link_len3", FIELD_BYTES},
    {17, 17, "link_len4", FIELD_BYTES},
    {18, 18, "link_len5", FIELD_BYTES},
    {19, 19, "res2", FIELD_BYTES},
    {20, 35, "vendor_name", FIELD_TEXT},
    {36, 36, "res3", FIELD_BYTES},
    {37, 39, "vendor_oui", FIELD_BYTES},
    {40, 55, "vendor_pn", FIELD_TEXT},
    {56, 59, "rev", FIELD_TEXT},
    {60, 62, "res4", FIELD_BYTES},
    {63, 63, "cc_base", FIELD_CHECK},
    {64, 65, "options", FIELD_BYTES},
    {66, 66, "br_max", FIELD_BYTES},
    {67, 67, "br_min", FIELD_BYTES},
    {68, 83, "vendor_sn", FIELD_TEXT},
    {84, 91, "date_code", FIELD_TEXT},
    {92, 94, "res5", FIELD_BYTES},
    {95, 95, "cc_ext", FIELD_CHECK},
    {96, 97, "mfg_code", FIELD_TEXT},
    {98, 99, "kvo_id", FIELD_TEXT},
};

// Every field lies in the image, and every text fits the row's buffer.
constexpr bool sfp_fields_fit(void)
{
    for (const sfp_dump_field &f : sfp_dump_fields)
        if (f.from < 0 || f.to < f.from || f.to >= SFP_IMAGE_SIZE ||
            (f.kind == FIELD_TEXT && f.to - f.from + 1 > SFP_TEXT_MAX))
            return false;
    return true;
}
static_assert(sfp_fields_fit());

void sfp_print_rule(void)
{
    char rule[SFP_RULE_WIDTH + 1];
    memset(rule, '-', SFP_RULE_WIDTH);
    rule[SFP_RULE_WIDTH] = '\0';
    printf("%s\n", rule);
}

void sfp_print_field(const uint8_t *image, const sfp_dump_field &f)
{
    if (f.kind == FIELD_CHECK) {
        // Each check code covers the bytes from the previous one on.
        int first = f.from == SFP_CC_BASE ? 0 : SFP_CC_BASE + 1;
        uint8_t calc = sfp_sum(image + first, f.from - first);
        printf("%2d    %16s: %02x   (calc: %02x, %s)\n", f.from, f.name, image[f.from], calc,
               calc == image[f.from] ? "OK" : "BAD");
        return;
    }
    if (f.from == f.to) {
        printf("%2d    %16s: %02x\n", f.from, f.name, image[f.from]);
        return;
    }
    printf("%2d-%2d %16s: ", f.from, f.to, f.name);
    int n = f.to - f.from + 1;
    for (int i = 0; i < n; i++)
        printf("%02x ", image[f.from + i]);
    if (f.kind == FIELD_TEXT) {
        // The pluggable's bytes go to the terminal: control characters show
        // as dots rather than act.
        char text[SFP_TEXT_MAX + 1];
        for (int i = 0; i < n; i++)
            text[i] = isprint(image[f.from + i]) ? static_cast<char>(image[f.from + i]) : '.';
        printf("\t'%*.*s'", n, n, text);
    }
    printf("\n");
}

}  // namespace

uint8_t sfp_sum(const uint8_t *bytes, int n)
{
    uint8_t sum = 0;
    for (int i = 0; i < n; i++)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

void print_sfp_eeprom(const uint8_t image[SFP_IMAGE_SIZE], int decode)
{
    sbuf dump;
    hexdump(&dump, "hex data", 0, image, SFP_IMAGE_SIZE);
    if (dump.buf)
        fputs(dump.buf, stdout);
    sbfree(&dump);
    if (!decode)
        return;
    sfp_print_rule();
    printf("addr        field name: value\n");
    sfp_print_rule();
    for (const sfp_dump_field &f : sfp_dump_fields)
        sfp_print_field(image, f);
}
