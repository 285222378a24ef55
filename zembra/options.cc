// options.cc: the command line of zembra.
#include "options.h"

#include <getopt.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zembra {

namespace {

// Each name that -s accepts is paired with its field here; ParseTopSpec matches against this table
// and TopFieldName reads it the other way, so an entry added here is both accepted and printed.
// The array size must equal the number of entries.
constexpr std::array<std::pair<const char *, TopField>, 9> kTopFields{{
    {"srcip", TopField::kSrcIp},
    {"dstip", TopField::kDstIp},
    {"srcport", TopField::kSrcPort},
    {"dstport", TopField::kDstPort},
    {"proto", TopField::kProto},
    {"srcas", TopField::kSrcAs},
    {"dstas", TopField::kDstAs},
    {"srccountry", TopField::kSrcCountry},
    {"dstcountry", TopField::kDstCountry},
}};

// The names allowed after the slash of -s. TopOrderName reads the table back the same way
// TopFieldName reads kTopFields.
constexpr std::array<std::pair<const char *, TopOrder>, 3> kTopOrders{{
    {"flows", TopOrder::kFlows},
    {"packets", TopOrder::kPackets},
    {"bytes", TopOrder::kBytes},
}};

// ParseCount reads a positive decimal number that fits `limit`.
bool ParseCount(const char *text, uint64_t limit, uint64_t &value) {
    // Requiring a digit first rejects text that strtoull would otherwise take: leading spaces, an
    // empty string, and a sign such as "-5", which strtoull would turn into a huge unsigned value.
    if (!text || *text < '0' || *text > '9') return false;
    // strtoull reports overflow only by setting errno to ERANGE (and returning ULLONG_MAX), so
    // errno is cleared first to see this call's result alone.
    errno = 0;
    char *end = nullptr;
    unsigned long long parsed = std::strtoull(text, &end, 10);
    // A non-null *end means trailing text ("10x"); zero is refused so every count is positive;
    // above the limit fails too, e.g. "1025" for -W with limit 1024.
    if (errno || *end || parsed == 0 || parsed > limit) return false;
    value = parsed;
    return true;
}

// On an unknown name `format` is left as it was and the caller reports the error.
bool ParseFormat(const char *text, OutputFormat &format) {
    static constexpr std::array<std::pair<const char *, OutputFormat>, 4> kFormats{{
        {"line", OutputFormat::kLine},
        {"long", OutputFormat::kLong},
        {"csv", OutputFormat::kCsv},
        {"json", OutputFormat::kJson},
    }};
    for (const auto &[name, value] : kFormats) {
        if (std::strcmp(text, name) == 0) {
            format = value;
            return true;
        }
    }
    return false;
}

}  // namespace

// A value missing from kTopFields yields "?" rather than a null pointer, so callers can print the
// result directly.
const char *TopFieldName(TopField field) {
    for (const auto &[name, value] : kTopFields)
        if (value == field) return name;
    return "?";
}

const char *TopOrderName(TopOrder order) {
    for (const auto &[name, value] : kTopOrders)
        if (value == order) return name;
    return "?";
}

// Parts not given keep the values already in `spec` (the TopSpec defaults are flows and 10). On a
// false return, limit or order may already have been written; ParseOptions then discards the spec.
bool ParseTopSpec(const std::string &text, TopSpec &spec) {
    std::string field = text;
    std::string order;
    std::string count;
    // The count is split off first, at the first colon, and the order is then taken from what
    // remains: "dstport/bytes:5" gives count "5", then order "bytes", then field "dstport".
    // "srcip:5/bytes" fails, because "5/bytes" leaves text after the number.
    if (size_t colon = field.find(':'); colon != std::string::npos) {
        count = field.substr(colon + 1);
        field.resize(colon);
        uint64_t limit = 0;
        // ParseCount caps N at 1000000, so the cast to uint32_t below keeps the full value.
        if (!ParseCount(count.c_str(), 1000000, limit)) return false;
        spec.limit = static_cast<uint32_t>(limit);
    }
    if (size_t slash = field.find('/'); slash != std::string::npos) {
        order = field.substr(slash + 1);
        field.resize(slash);
        bool found = false;
        // The loop does not stop at a match; the names are distinct, so at most one entry sets the
        // order.
        for (const auto &[name, value] : kTopOrders) {
            if (order == name) {
                spec.order = value;
                found = true;
            }
        }
        if (!found) return false;
    }
    // The field must be an exact name; an empty one, as in "/bytes:5", matches nothing and fails.
    for (const auto &[name, value] : kTopFields) {
        if (field == name) {
            spec.field = value;
            return true;
        }
    }
    return false;
}

void PrintUsage(FILE *out) {
    std::fprintf(out,
                 "usage: zembra [options] [filter]\n"
                 "Selects flows from zembra flow files and prints, ranks or writes them.\n"
                 "\n"
                 "Input (at least one of -r, -R, -M):\n"
                 "  -r file          read one file (a directory is read like -R)\n"
                 "  -R file|dir|first:last\n"
                 "                   read a file, a directory tree or a range of files\n"
                 "  -M dir1:dir2|dir/@\n"
                 "                   source directories; -r and -R are then relative to each\n"
                 "  -t start[-end]   only files and flows within this time window\n"
                 "                   (YYYY/MM/DD.hh:mm:ss, local time)\n"
                 "Selection:\n"
                 "  filter           the filter text (the remaining arguments); default: any\n"
                 "  -f file          read the filter from a file\n"
                 "  -c N             stop after N selected flows\n"
                 "Enrichment:\n"
                 "  -H tordb         load a Tor exit-node database (ip tor terms, tor columns)\n"
                 "  -G geodb         load a geo database (geo terms, country columns)\n"
                 "Output:\n"
                 "  -o line|long|csv|json\n"
                 "                   output format (default line)\n"
                 "  -u               print times in UTC instead of local time\n"
                 "  -s field[/order][:N]\n"
                 "                   print the top N (default 10) values of field instead of flows;\n"
                 "                   fields: srcip dstip srcport dstport proto srcas dstas\n"
                 "                   srccountry dstcountry; order: flows (default) packets bytes\n"
                 "  -w file          write the selected flows into a new flow file\n"
                 "  -z method[:level]\n"
                 "                   compression of -w: none lzo bz2 lz4 zstd (default lz4)\n"
                 "Files:\n"
                 "  -I               print each input file's header and statistics\n"
                 "  -v               verify each input file block by block (twice: every block)\n"
                 "Other:\n"
                 "  -W N             number of filter threads (default: by cores and configuration)\n"
                 "  -q               no summary line\n"
                 "  -h               print this help text and exit\n"
                 "\n"
                 "Exit status: 0 success, 1 usage or setup error, 2 some input could not be read.\n");
}

bool ParseOptions(int argc, char **argv, Options &options, std::string &error) {
    // '+': options end at the first filter word, so a filter may contain
    // words that start with '-'; ':' first: missing arguments are reported
    // by us, not by getopt.
    static const char kShortOptions[] = "+:r:R:M:t:f:H:G:o:uw:z:c:s:IvqW:h";
    // Setting optind starts the scan at argv[1] even if getopt was used before; opterr = 0 keeps
    // getopt silent so that only `error` carries the message.
    optind = 1;
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, kShortOptions)) != -1) {
        switch (option) {
            // The argument options simply assign, so a repeated option keeps its last value: "-r a
            // -r b" reads only b.
            case 'r':
                options.singleFile = optarg;
                break;
            case 'R':
                options.rangeSpec = optarg;
                break;
            case 'M':
                options.sourceDirs = optarg;
                break;
            case 't':
                options.timeWindow = optarg;
                break;
            case 'f':
                options.filterFile = optarg;
                break;
            case 'H':
                options.torDb = optarg;
                break;
            case 'G':
                options.geoDb = optarg;
                break;
            case 'o':
                if (!ParseFormat(optarg, options.format)) {
                    error = std::string("unknown output format '") + optarg + "' (line, long, csv or json)";
                    return false;
                }
                break;
            case 'u':
                options.utc = true;
                break;
            case 'w':
                options.writeFile = optarg;
                break;
            case 'z':
                options.compression = optarg;
                break;
            case 'c': {
                uint64_t count = 0;
                // UINT64_MAX as the limit accepts any positive count; a number too large for 64
                // bits is still refused through ERANGE.
                if (!ParseCount(optarg, UINT64_MAX, count)) {
                    error = std::string("-c needs a positive number, not '") + optarg + "'";
                    return false;
                }
                options.maxFlows = count;
                break;
            }
            case 's': {
                TopSpec spec;
                if (!ParseTopSpec(optarg, spec)) {
                    error = std::string("bad -s argument '") + optarg + "' (field[/order][:N])";
                    return false;
                }
                options.top = spec;
                break;
            }
            case 'I':
                options.info = true;
                break;
            case 'v':
                // Counted, so "-v -v" (or "-vv") gives 2, which the usage text describes as
                // checking every block.
                options.verify++;
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'W': {
                uint64_t count = 0;
                if (!ParseCount(optarg, 1024, count)) {
                    error = std::string("-W needs a number from 1 to 1024, not '") + optarg + "'";
                    return false;
                }
                options.workers = static_cast<uint32_t>(count);
                break;
            }
            // Returns at once: later options, filter words and all the checks below are skipped,
            // so "zembra -h" succeeds without any input option.
            case 'h':
                options.help = true;
                return true;
            // getopt returns ':' for a missing argument only because kShortOptions begins with ':'
            // after '+'; optopt holds the option letter.
            case ':':
                error = std::string("option -") + static_cast<char>(optopt) + " needs an argument";
                return false;
            // Reached for '?', getopt's answer to a letter not in kShortOptions.
            default:
                error = std::string("unknown option -") + static_cast<char>(optopt);
                return false;
        }
    }
    // Because '+' stops option parsing at the first non-option word, everything from there on is
    // filter text, including later words that look like options; the words are joined with single
    // spaces.
    for (int i = optind; i < argc; i++) {
        if (!options.filterText.empty()) options.filterText += ' ';
        options.filterText += argv[i];
    }
    // These combination checks run after every option is read, so the order of options on the
    // command line does not matter.
    if (!options.singleFile && !options.rangeSpec && !options.sourceDirs) {
        error = "no input: give -r, -R or -M";
        return false;
    }
    if (options.filterFile && !options.filterText.empty()) {
        error = "give the filter either as arguments or with -f, not both";
        return false;
    }
    if (options.compression && !options.writeFile) {
        error = "-z needs -w";
        return false;
    }
    if (options.writeFile && options.top) {
        error = "-w and -s exclude each other";
        return false;
    }
    // verify is a counter, so any -v makes this condition true.
    if ((options.info || options.verify) && (options.writeFile || options.top || options.maxFlows)) {
        error = "-I and -v examine files; they take no -w, -s or -c";
        return false;
    }
    // Country keys come from the geo database, so ranking by country without -G is refused here
    // rather than producing empty keys later.
    if (options.top && (options.top->field == TopField::kSrcCountry || options.top->field == TopField::kDstCountry) &&
        !options.geoDb) {
        error = "-s srccountry and dstcountry need a geo database (-G)";
        return false;
    }
    return true;
}

}  // namespace zembra
