// fitmove: options, then the work of fitmove.cpp.
#include "tools/fitmove/fitmove.h"

#include <cstdio>
#include <getopt.h>

namespace {

// Turns the command line into settings and two names, then returns the status of fitmove_run. Each
// long option maps to the letter of its short form, so one switch handles both.
const struct option fitmove_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"paranoid", no_argument, nullptr, 'p'},
    {"reserve", required_argument, nullptr, 'r'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char **argv)
{
    fitmove_settings s = fitmove_defaults(argv[0]);
    int c;
    while ((c = getopt_long(argc, argv, "h?vpr:", fitmove_options, nullptr)) != -1) {
        switch (c) {
        case 'v':
            s.verbose++;
            break;
        case 'p':
            s.paranoid = true;
            break;
        case 'r':
            // Repeated -r options work on the same settings: "-r 1k -r 20%" ends with 20 %.
            if (fitmove_parse_reservation(optarg, &s) < 0) {
                fprintf(stderr, "Unable to parse size!\n");
                fitmove_usage(s.progname);
                return 1;
            }
            break;
        // Takes -h and -? as well as unknown options and a missing argument, which getopt_long
        // reports as '?'; all exit with 1.
        default:
            fitmove_usage(s.progname);
            return 1;
        }
    }
    if (argc - optind != 2) {
        fitmove_usage(s.progname);
        return 1;
    }
    return fitmove_run(&s, argv[optind], argv[optind + 1]);
}
