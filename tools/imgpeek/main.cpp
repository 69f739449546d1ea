// imgpeek: options, then the work of imgpeek.cpp.
#include "tools/imgpeek/imgpeek.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <getopt.h>

namespace {

// Each long option returns the letter of its short form, so one switch in main handles both. The
// entry of zeros ends the table for getopt_long.
const struct option imgpeek_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"all", no_argument, nullptr, 'a'},
    {"image", required_argument, nullptr, 'i'},
    {"test", no_argument, nullptr, 't'},
    {"delete", no_argument, nullptr, 'd'},
    {"name", no_argument, nullptr, 'N'},
    {nullptr, 0, nullptr, 0},
};

// A member number: decimal digits only, within int.
bool imgpeek_parse_member(const char *text, int *out)
{
    // strtol would accept leading blanks and a sign, so the first character must be a digit. This
    // also refuses an empty argument.
    if (*text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    // Refuses overflow of long, trailing text such as "1x", and values that would not fit the int.
    if (errno || *end || v > INT_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    imgpeek_settings s = {.progname = argv[0], .verbose = 0, .image = -1, .test = false, .del = false,
                          .name = false};
    int c;
    while ((c = getopt_long(argc, argv, "h?vai:tdN", imgpeek_options, nullptr)) != -1) {
        switch (c) {
        case 'v':
            s.verbose++;
            break;
        case 'a':
            // Undoes an earlier -i; of -a and -i, the later one counts.
            s.image = -1;
            break;
        case 'i':
            if (!imgpeek_parse_member(optarg, &s.image)) {
                imgpeek_usage(s.progname);
                return 1;
            }
            break;
        case 't':
            s.test = true;
            break;
        case 'd':
            s.del = true;
            break;
        case 'N':
            s.name = true;
            break;
        // Help and unknown options both end here, with status 1.
        default:
            imgpeek_usage(s.progname);
            return 1;
        }
    }
    // getopt_long leaves optind at the first name, so imgpeek_run sees only the names.
    return imgpeek_run(&s, argc - optind, argv + optind);
}
