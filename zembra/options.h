// options.h: the command line of zembra.
#ifndef ZEMBRA_OPTIONS_H
#define ZEMBRA_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace zembra {

enum class OutputFormat { kLine, kLong, kCsv, kJson };

// What -s counts and ranks.
enum class TopField { kSrcIp, kDstIp, kSrcPort, kDstPort, kProto, kSrcAs, kDstAs, kSrcCountry, kDstCountry };
enum class TopOrder { kFlows, kPackets, kBytes };

struct TopSpec {
    TopField field = TopField::kSrcIp;
    TopOrder order = TopOrder::kFlows;
    uint32_t limit = 10;
};

struct Options {
    std::optional<std::string> singleFile;  // -r
    std::optional<std::string> rangeSpec;   // -R
    std::optional<std::string> sourceDirs;  // -M
    std::optional<std::string> timeWindow;  // -t, as typed
    std::optional<std::string> filterFile;  // -f
    std::string filterText;                 // trailing arguments
    std::optional<std::string> torDb;       // -H
    std::optional<std::string> geoDb;       // -G
    OutputFormat format = OutputFormat::kLine;
    bool utc = false;                        // -u
    std::optional<std::string> writeFile;    // -w
    std::optional<std::string> compression;  // -z
    std::optional<uint64_t> maxFlows;        // -c
    std::optional<TopSpec> top;              // -s
    bool info = false;                       // -I
    int verify = 0;                          // -v, counted
    bool quiet = false;                      // -q: no summary line
    uint32_t workers = 0;                    // -W, 0 = GetNumWorkers decides
    bool help = false;                       // -h
};

// ParseOptions reads argv into `options`. Returns true, or false with the
// reason in `error` (a usage error).
[[nodiscard]] bool ParseOptions(int argc, char **argv, Options &options, std::string &error);

// ParseTopSpec reads "field[/order][:N]". Returns false for an unknown field
// or order, or a count that is not a positive number.
[[nodiscard]] bool ParseTopSpec(const std::string &text, TopSpec &spec);

// TopFieldName returns the name -s takes for `field`.
const char *TopFieldName(TopField field);
const char *TopOrderName(TopOrder order);

// PrintUsage writes the help text.
void PrintUsage(FILE *out);

}  // namespace zembra

#endif
