// zbflowgen: writes generated flows into flow files, for samples, tests and
// the benchmark. Not installed.
//
//   zbflowgen [-n flows] [-f files] [-s seed] [-t start] [-z method] name...
//
// Each name gets the next `flows` flows of the sequence; start is a local
// time (YYYY/MM/DD.hh:mm) or milliseconds.
#include <getopt.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "flowgen.h"

int main(int argc, char **argv) {
    zembra::FlowFileSpec spec;
    int option;
    while ((option = getopt(argc, argv, "n:s:t:m:z:h")) != -1) {
        switch (option) {
            case 'n':
                spec.flows = std::strtoull(optarg, nullptr, 10);
                break;
            case 's':
                spec.seed = std::strtoull(optarg, nullptr, 10);
                break;
            case 't': {
                uint64_t start = ParseTime8601(optarg);
                if (!start) return 1;
                spec.start = start;
                break;
            }
            case 'm':
                spec.stepMsec = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10));
                break;
            case 'z':
                spec.compression = optarg;
                break;
            case 'h':
                std::printf(
                    "usage: zbflowgen [-n flows per file] [-s seed] [-t start time] [-m msec between flows] "
                    "[-z compression] file...\n");
                return 0;
            default:
                return 1;
        }
    }
    if (optind >= argc) {
        std::fprintf(stderr, "zbflowgen: no output file\n");
        return 1;
    }
    if (!Init_zbfile(1, nullptr)) return 1;
    for (int i = optind; i < argc; i++) {
        if (!zembra::WriteFlowFile(argv[i], spec)) return 1;
        spec.firstIndex += spec.flows;
    }
    return 0;
}
