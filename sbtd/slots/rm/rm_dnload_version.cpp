// The version member of a firmware package and the rules that skip a file
// the module already runs: kept apart so that a fuzz target takes them
// alone.
#include "sbtd/slots/rm/rm.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace {

constexpr int DL_APP_AT = 9;      // of the version text
constexpr int DL_APP_SLACK = 10;  // the text's length less this is compared
constexpr int DL_FPGA_DIGITS = 8;

constexpr const char *app_files[] = {"puxapp.bin", "oizapp.bin", "raxapp.bin",
                                     "jyoapp.bin", "vupapp.bin", "nskapp.bin"};
constexpr const char *fpga_files[] = {"puxfpga.bin", "oizfpga.bin", "vupfpga.bin", "nskfpga.bin"};

bool named_in(const char *name, const char *const *names, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (strcmp(name, names[i]) == 0)
            return true;
    return false;
}

}  // namespace

void rm_dl_parse_version(const uint8_t *bytes, int n, rm_dl_version *out)
{
    n = std::clamp(n, 0, RM_DL_VERSION_MAX);
    if (n > 0)
        memcpy(out->text, bytes, static_cast<size_t>(n));
    out->text[n] = '\0';
    out->fpga = 0;
    int digits = 0;
    for (const char *c = out->text; isxdigit(static_cast<unsigned char>(*c)); c++, digits++) {
        int d = isdigit(static_cast<unsigned char>(*c)) ? *c - '0' : tolower(static_cast<unsigned char>(*c)) - 'a' + 10;
        out->fpga = out->fpga << 4 | static_cast<uint32_t>(d);
    }
    out->has_fpga = digits > 0 && digits <= DL_FPGA_DIGITS;
}

bool rm_dl_file_wanted(const char *name, const rm_dl_version *v, const uint8_t *gen_status, bool forced)
{
    if (forced)
        return true;
    if (named_in(name, app_files, std::size(app_files))) {
        // The text's length less 10: its end of line is not compared.  A
        // compare of no character is no match.
        int len = static_cast<int>(strnlen(v->text, RM_DL_VERSION_MAX)) - DL_APP_SLACK;
        if (len < 1)
            return true;
        char module[RM_GEN_APP_TEXT_SIZE + 1];
        memcpy(module, gen_status + RM_GEN_APP_TEXT, RM_GEN_APP_TEXT_SIZE);
        module[RM_GEN_APP_TEXT_SIZE] = '\0';
        return strncmp(v->text + DL_APP_AT, module, static_cast<size_t>(len)) != 0;
    }
    if (named_in(name, fpga_files, std::size(fpga_files)))
        return !v->has_fpga || v->fpga != get_be32(gen_status + RM_GEN_FPGA_WORD);
    return true;
}
