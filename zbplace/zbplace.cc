// zbplace: builds the geo and AS database from MaxMind GeoLite2 CSV files
// (-d), MaxMind DB files (-m) and IP-to-ASN range files (-a), or looks
// addresses and AS numbers up in it (arguments or standard input).
#include <getopt.h>
#include <unistd.h>
#include <zembra/conf.h>
#include <zembra/geolookup.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_reader.h"
#include "conf/database_path.h"
#include "geo_builder.h"
#include "geo_csv.h"
#include "geo_lookup.h"
#include "geo_mmdb.h"
#include "geo_report.h"

namespace {

using zb::place::Builder;
using zb::place::Reporter;

// Longest standard-input line accepted, newline included.
constexpr size_t kMaxLineLength = 1024;

constexpr char kDefaultOutput[] = "geoDB.zb";

void Usage(FILE *to, const char *name) {
    std::fprintf(to,
                 "usage %s [options] [address|ASnumber ...]\n"
                 "-h\t\tthis text you see right here.\n"
                 "-G <geoDB>\tgeo DB in zembra format to lookup addresses and AS numbers.\n"
                 "-d <dir>\tDirectory containing MaxMind GeoLite2 CSV files to be converted into a zembra geo DB.\n"
                 "-m <file>\tMaxMind DB file (.mmdb: City, Country or ASN) to be converted; may be repeated.\n"
                 "-a <file>\tIP-to-ASN range file (start,end,asn,organisation) to be converted; may be repeated.\n"
                 "-w <file>\tName of zembra geo DB file (default %s).\n",
                 name, kDefaultOutput);
}

enum class SourceKind { kGeoLite2Directory, kMmdb, kAsnRanges };

struct Source {
    SourceKind kind;
    const char *path;
};

// ReadSource reads one source into the builder; false if it is unusable.
bool ReadSource(const Source &source, Builder &builder, Reporter &reporter) {
    if (isatty(STDERR_FILENO)) std::fprintf(stderr, "Reading %s\n", source.path);
    switch (source.kind) {
        case SourceKind::kMmdb:
            return zb::place::ReadMmdbFile(source.path, builder, reporter);
        case SourceKind::kAsnRanges:
            return zb::place::ReadCsvFile(source.path, zb::place::CsvKind::kAsnRanges, builder, reporter);
        case SourceKind::kGeoLite2Directory:
            break;
    }
    std::vector<zb::place::CsvFile> files;
    if (!zb::place::GeoLite2Files(source.path, files)) return false;
    if (files.empty()) {
        LogError("No GeoLite2 CSV files in %s", source.path);
        return false;
    }
    bool ok = true;
    for (const zb::place::CsvFile &file : files) {
        if (!zb::place::ReadCsvFile(file.path, file.kind, builder, reporter)) ok = false;
    }
    return ok;
}

// Build reads every source in the order given and writes the database.
// Nothing is written when a source cannot be used, so that an existing
// database is never replaced by an incomplete one.
int Build(const std::vector<Source> &sources, const char *outputFile) {
    Reporter reporter;
    Builder builder(reporter);
    size_t unusable = 0;
    for (const Source &source : sources) {
        if (!ReadSource(source, builder, reporter)) unusable++;
    }
    reporter.Summarise();
    if (unusable > 0) {
        LogError("%zu of %zu inputs could not be used; %s not written", unusable, sources.size(), outputFile);
        return 1;
    }
    if (!builder.Save(outputFile)) {
        LogError("Failed to write zembra geo DB %s", outputFile);
        return 1;
    }
    const Builder::Counts &saved = builder.Saved();
    std::fprintf(stderr,
                 "%s: %zu locations, %zu IPv4 and %zu IPv6 networks, %zu IPv4 and %zu IPv6 AS networks, "
                 "%zu AS organisations\n",
                 outputFile, saved.locations, saved.ipV4, saved.ipV6, saved.asV4, saved.asV6, saved.asOrg);
    return 0;
}

// LookupArguments looks each argument up; the first one that is neither an
// address nor an AS number ends the run with status 1.
int LookupArguments(char **arguments, int count) {
    for (int i = 0; i < count; i++) {
        if (!zb::place::LookupWord(arguments[i], zb::place::WordRule::kArgument)) {
            LogError("Not a valid IPv4 or IPv6 address or AS number: %s", arguments[i]);
            return 1;
        }
    }
    return 0;
}

// LookupStream looks up the addresses and "AS<number>" words of every input
// line; other words are ignored.
int LookupStream(FILE *input) {
    std::string line;
    bool tooLong = false;
    int status = 0;
    while (zb::ReadBoundedLine(input, kMaxLineLength, line, tooLong)) {
        if (tooLong) {
            LogError("Line length error");
            status = 1;
            break;
        }
        char *state = nullptr;
        for (char *word = strtok_r(line.data(), zb::place::kWordSeparators, &state); word != nullptr;
             word = strtok_r(nullptr, zb::place::kWordSeparators, &state)) {
            (void)zb::place::LookupWord(word, zb::place::WordRule::kInputWord);
        }
    }
    if (ferror(input)) {
        LogError("Can't read standard input: %s", std::strerror(errno));
        status = 1;
    }
    return status;
}

int RunLookups(const char *database, char **arguments, int count) {
    if (!LoadMaxMind(database)) {
        LogError("Failed to load zembra geo DB");
        return 1;
    }
    return count > 0 ? LookupArguments(arguments, count) : LookupStream(stdin);
}

}  // namespace

int main(int argc, char **argv) {
    const char *optionPath = nullptr;
    const char *outputFile = kDefaultOutput;
    std::vector<Source> sources;

    int c;
    while ((c = getopt(argc, argv, "hd:m:a:G:w:")) != -1) {
        switch (c) {
            case 'h':
                Usage(stdout, argv[0]);
                return 0;
            case 'd':
                if (!CheckPath(optarg, ZB_PATH_DIR)) return 1;
                sources.push_back({SourceKind::kGeoLite2Directory, optarg});
                break;
            case 'm':
                if (!CheckPath(optarg, ZB_PATH_FILE)) return 1;
                sources.push_back({SourceKind::kMmdb, optarg});
                break;
            case 'a':
                if (!CheckPath(optarg, ZB_PATH_FILE)) return 1;
                sources.push_back({SourceKind::kAsnRanges, optarg});
                break;
            case 'G':
                if (!CheckPath(optarg, ZB_PATH_FILE)) return 1;
                optionPath = optarg;
                break;
            case 'w':
                outputFile = optarg;
                break;
            default:  // an unknown option or a missing argument: getopt has said which
                Usage(stderr, argv[0]);
                return 1;
        }
    }

    if (!Init_zbfile(1, nullptr)) return 1;

    if (!sources.empty()) {
        if (optind < argc) {
            LogError("Addresses cannot be looked up while building a geo DB");
            Usage(stderr, argv[0]);
            return 1;
        }
        return Build(sources, outputFile);
    }

    zb::OwnedText database = zb::DatabasePath(optionPath, zb::EnvironmentPath("ZBGEODB"), "geodb.path",
                                              "Missing zembra geo DB. -G or ZBGEODB env required");
    if (!database) return 1;
    return RunLookups(database.get(), argv + optind, argc - optind);
}
