// zbexit: builds the Tor exit-node database from a directory of exit lists
// (-d), or looks IPv4 addresses up in it (arguments or standard input).
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zembra/conf.h>
#include "exitlist.h"
#include <zembra/torlookup.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>

namespace {

// Longest standard-input line accepted, newline included.
constexpr size_t kMaxLineLength = 1024;

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using OwnedText = std::unique_ptr<char, FreeDeleter>;

void Usage(const char *name) {
    std::printf(
        "usage %s [options] \n"
        "-h\t\tthis text you see right here.\n"
        "-H <nodeDB>\ttor nodeDB in zembra format to lookup tor info.\n"
        "-d <dir>\tDirectory containing ascii tor info files to be convert into zembra tor nodeDB.\n"
        "-w <file>\tName of zembra torDB file.\n",
        name);
}

// LookupArguments looks up each address argument; the first one that is not
// a dotted quad ends the run with status 1.
int LookupArguments(char **arguments, int count) {
    for (int i = 0; i < count; i++) {
        const char *text = arguments[i];
        if (std::strlen(text) < 3 || !zb::IsDottedQuad(text)) {
            LogError("Not a valid IPv4 or IPv6: %s", text);
            return 1;
        }
        LookupIP(text);
    }
    return 0;
}

// LookupStream looks up every dotted-quad token of every input line; other
// tokens (host names, comments, words) are ignored.
int LookupStream(FILE *input) {
    char *raw = nullptr;
    size_t capacity = 0;
    ssize_t length;
    int status = 0;
    while ((length = getline(&raw, &capacity, input)) > 0) {
        if (static_cast<size_t>(length) > kMaxLineLength) {
            LogError("Line length error");
            status = 1;
            break;
        }
        if (raw[length - 1] == '\n') raw[length - 1] = '\0';
        char *state = nullptr;
        for (char *token = strtok_r(raw, " \t(", &state); token != nullptr; token = strtok_r(nullptr, " \t(", &state)) {
            if (zb::IsDottedQuad(token)) LookupIP(token);
        }
    }
    std::free(raw);
    return status;
}

// DatabasePath picks the database for lookups: -H, else ZBTORDB, else the
// configuration key tordb.path. Returns null after logging when none is
// known or the configuration cannot be read.
OwnedText DatabasePath(const char *fromOption, const char *fromEnvironment) {
    if (fromOption != nullptr) return OwnedText(strdup(fromOption));
    if (fromEnvironment != nullptr) return OwnedText(strdup(fromEnvironment));
    if (ConfOpen(nullptr, "zembra") < 0) return nullptr;
    OwnedText path(ConfGetString("tordb.path"));
    if (!path) LogError("Missing zembra tor DB. -T or ZBTORDB env required");
    return path;
}

int RunLookups(const char *database, char **arguments, int count) {
    if (!LoadTorTree(database)) {
        LogError("Failed to load zembra tor DB");
        return 1;
    }
    return count > 0 ? LookupArguments(arguments, count) : LookupStream(stdin);
}

}  // namespace

int main(int argc, char **argv) {
    // An empty ZBTORDB counts as unset, like an unset variable.
    const char *environmentPath = std::getenv("ZBTORDB");
    if (environmentPath != nullptr && environmentPath[0] == '\0') environmentPath = nullptr;
    const char *optionPath = nullptr;
    const char *directory = nullptr;
    const char *outputFile = "torDB.zb";

    int c;
    while ((c = getopt(argc, argv, "hd:H:w:")) != -1) {
        switch (c) {
            case 'd':
                if (!CheckPath(optarg, ZB_PATH_DIR)) return 1;
                directory = optarg;
                break;
            case 'H':
                if (!CheckPath(optarg, ZB_PATH_FILE)) return 1;
                optionPath = optarg;
                break;
            case 'w':
                outputFile = optarg;
                break;
            default:  // -h, an unknown option or a missing argument
                Usage(argv[0]);
                return 0;
        }
    }

    if (!Init_zbfile(1, nullptr)) return 1;

    if (directory != nullptr) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        return zb::ConvertExitLists(directory, outputFile, true);
    }

    OwnedText database = DatabasePath(optionPath, environmentPath);
    if (!database) return 1;
    return RunLookups(database.get(), argv + optind, argc - optind);
}
