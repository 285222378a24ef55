// Stand-in for the filter grammar until the parser is built: only the empty
// text (or white space) is a valid filter, and it selects nothing.
#include <cctype>
#include <cstdio>

#include "filter/filter_internal.h"

int zb_filter_parse(const char *text) {
    for (const char *c = text; *c != '\0'; c++) {
        if (!std::isspace(static_cast<unsigned char>(*c))) {
            std::printf("Line 1: filter grammar not built at '%s'\n", text);
            return 1;
        }
    }
    zb::StartNode = 0;
    return 0;
}
