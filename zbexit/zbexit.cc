// zbexit: builds the Tor exit-node database from a directory of exit lists
// (-d), or looks IPv4 addresses up in it (arguments or standard input).
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>
#include <zembra/conf.h>
#include <zembra/torlookup.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/line_reader.h"
#include "conf/database_path.h"
#include "exitlist.h"

namespace {

// Longest standard-input line accepted, newline included.
constexpr size_t kMaxLineLength = 1024;

constexpr char kDefaultDatabase[] = "torDB.zb";

void Usage(FILE *out, const char *name) {
    std::fprintf(out,
                 "usage: %s [options] [address ...]\n"
                 "Builds a database of Tor exit nodes from exit lists, or looks IPv4 addresses up in it.\n"
                 "\n"
                 "-h\t\tprint this help text and exit.\n"
                 "-d <dir>\tconvert the exit lists below <dir> into a zembra tor nodeDB.\n"
                 "-w <file>\tname of the nodeDB written by -d (default: %s).\n"
                 "-H <nodeDB>\tzembra tor nodeDB to look addresses up in.\n"
                 "\n"
                 "Without -d, each address argument is looked up; without address arguments,\n"
                 "every dotted-quad IPv4 address on standard input is looked up.\n"
                 "The nodeDB for lookups is -H, else the environment variable ZBTORDB, else\n"
                 "the key path of [zembra.tordb] in the configuration file (ZBCONF).\n"
                 "Exit status: 0 on success, 1 on any error (usage errors included).\n",
                 name, kDefaultDatabase);
}

// IsLookupAddress tells whether `text` is an address the lookup accepts:
// the loose dotted-quad test and then the strict conversion, which also
// refuses leading zeros ("010.0.0.1") and empty parts ("1..2.3.4").
bool IsLookupAddress(const char *text) {
    uint32_t address = 0;
    return zb::IsDottedQuad(text) && zb::ParseDottedQuad(text, address);
}

// LookupArguments looks up each address argument; the first one that is not
// a valid IPv4 address ends the run with status 1.
int LookupArguments(char **arguments, int count) {
    for (int i = 0; i < count; i++) {
        const char *text = arguments[i];
        if (std::strlen(text) < 3 || !IsLookupAddress(text)) {
            LogError("Not a valid IPv4 or IPv6: %s", text);
            return 1;
        }
        LookupIP(text);
    }
    return 0;
}

// LookupStream looks up every dotted-quad token of every input line; other
// tokens (host names, comments, words) are ignored. Overlong lines and
// tokens that look like an address but are none are reported with their
// line number; the run goes on and ends with status 1.
int LookupStream(FILE *input) {
    std::string line;
    bool tooLong = false;
    int status = 0;
    for (size_t number = 1; zb::ReadBoundedLine(input, kMaxLineLength, line, tooLong); number++) {
        if (tooLong) {
            LogError("Line length error: line %zu is longer than %zu bytes", number, kMaxLineLength);
            status = 1;
            continue;
        }
        char *state = nullptr;
        for (char *token = strtok_r(line.data(), " \t(", &state); token != nullptr;
             token = strtok_r(nullptr, " \t(", &state)) {
            if (!zb::IsDottedQuad(token)) continue;
            if (!IsLookupAddress(token)) {
                LogError("Not a valid IPv4 or IPv6: %s (line %zu)", token, number);
                status = 1;
                continue;
            }
            LookupIP(token);
        }
    }
    if (ferror(input)) {
        LogError("Can't read standard input: %s", std::strerror(errno));
        status = 1;
    }
    return status;
}

int RunLookups(const char *database, char **arguments, int count) {
    if (!LoadTorTree(database)) {
        LogError("Failed to load zembra tor DB");
        return 1;
    }
    return count > 0 ? LookupArguments(arguments, count) : LookupStream(stdin);
}

// CheckWritable makes sure that the database can be written before hours of
// exit lists are read: an existing file is opened for writing (not
// truncated, so a failed run keeps it; never blocking, should it be a
// FIFO), a missing one is created and removed again.
bool CheckWritable(const char *path) {
    int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        created = fd >= 0;
    }
    if (fd < 0) {
        LogError("Can't write zembra tor DB %s: %s", path, std::strerror(errno));
        return false;
    }
    close(fd);
    if (created) unlink(path);
    return true;
}

int RunConversion(const char *directory, const char *outputFile) {
    if (!CheckWritable(outputFile)) return 1;
    zb::ConversionSummary summary;
    // The spinner only makes sense where somebody watches it.
    int status = zb::ConvertExitLists(directory, outputFile, isatty(STDERR_FILENO) != 0, &summary);
    if (!summary.saved) return status;
    // Not an error (the database is valid and empty), but most likely the
    // wrong directory.
    if (summary.nodes == 0) LogError("Warning: no exit list found below %s: the database is empty", directory);
    std::fprintf(stderr, "%u files read, %llu nodes, %llu intervals, database %s\n", summary.files,
                 static_cast<unsigned long long>(summary.nodes), static_cast<unsigned long long>(summary.intervals),
                 outputFile);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    const char *optionPath = nullptr;
    const char *directory = nullptr;
    const char *outputFile = kDefaultDatabase;

    int c;
    while ((c = getopt(argc, argv, "hd:H:w:")) != -1) {
        switch (c) {
            case 'h':
                Usage(stdout, argv[0]);
                return 0;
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
            default:  // an unknown option or a missing argument: getopt has complained
                Usage(stderr, argv[0]);
                return 1;
        }
    }

    if (!Init_zbfile(1, nullptr)) return 1;

    if (directory != nullptr) return RunConversion(directory, outputFile);

    zb::OwnedText database =
        zb::DatabasePath(optionPath, zb::EnvironmentPath("ZBTORDB"), "tordb.path",
                         "Missing zembra tor DB. -H <nodeDB>, ZBTORDB env or configuration key tordb.path required");
    if (!database) return 1;
    return RunLookups(database.get(), argv + optind, argc - optind);
}
