// Shared set-up of the filter fuzz targets: the lexer's process exits are
// turned into failed compilations, @include is confined to a fixed directory
// of a few files (one includes itself, to reach the nesting limit), and host
// names never reach the network.
#ifndef ZB_FUZZ_FILTER_FUZZ_SETUP_H
#define ZB_FUZZ_FILTER_FUZZ_SETUP_H

#include <netdb.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "filter/filter_internal.h"
#include "filter/lexer.h"

namespace zbfuzz {

inline void KeepGoing(int) {}

inline int NoLookup(const char *, const struct addrinfo *, struct addrinfo **) { return EAI_NONAME; }
inline void NoRelease(struct addrinfo *) {}
inline int NoReverse(const struct sockaddr *, socklen_t, char *, socklen_t) { return EAI_NONAME; }

inline void WriteFile(const std::string &path, const char *content) {
    if (FILE *file = std::fopen(path.c_str(), "w")) {
        std::fputs(content, file);
        std::fclose(file);
    }
}

// IncludeDirectory removes the include files when the process ends.
struct IncludeDirectory {
    std::string path;
    ~IncludeDirectory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// SetUpFilterFuzzing runs once per process.
inline bool SetUpFilterFuzzing() {
    static IncludeDirectory holder;
    char directory[] = "/tmp/zb_filter_fuzz_XXXXXX";
    if (mkdtemp(directory) == nullptr) return false;
    holder.path = directory;
    WriteFile(std::string(directory) + "/a", "ipv4 and\n");
    WriteFile(std::string(directory) + "/b", "@include a\nport 80 # b\n");
    WriteFile(std::string(directory) + "/self", "any or @include self\n");
    zb::SetFilterIncludeDirectory(directory);
    zb::SetFilterLexerFatalHandler(KeepGoing);
    static const zb::FilterResolver offline = {NoLookup, NoRelease, NoReverse};
    zb::SetFilterResolver(&offline);
    return true;
}

}  // namespace zbfuzz

#endif
