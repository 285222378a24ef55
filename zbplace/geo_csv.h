// Reading geo and AS data from CSV text: the MaxMind GeoLite2 CSV files and
// the open IP-to-ASN range format.
//
// GeoLite2 files start with a header line that names their columns; the
// columns are found by name, so that added columns do no harm:
//   *-Locations-en.csv     geoname_id, continent_code, country_iso_code
//                          (city_name if present)
//   *-Blocks-IPv4/6.csv    network, geoname_id (is_satellite_provider,
//                          latitude, longitude if present)
//   *-ASN-Blocks-IPv4/6.csv network, autonomous_system_number,
//                          autonomous_system_organization
// An IP-to-ASN range file has no header: every line is
// "start,end,asn,organisation" with IPv4 or IPv6 addresses.
//
// Fields follow RFC 4180 (double quotes around fields that hold commas or
// quotes, "" for a quote); a line may end in CR LF. Lines that cannot be used
// are reported (bounded, see Reporter), counted and skipped; a file whose
// header lacks a needed column is not read at all.
#ifndef ZB_ZBPLACE_GEO_CSV_H
#define ZB_ZBPLACE_GEO_CSV_H

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "geo_builder.h"
#include "geo_report.h"

namespace zb::place {

// Longest line accepted; GeoLite2 lines are well below 1 KiB.
inline constexpr size_t kMaxCsvLine = 64 * 1024;

// SplitCsvLine splits one line (without its line end) into `fields`.
// Returns false for a malformed line: a quote that is not closed, or text
// after a closing quote.
[[nodiscard]] bool SplitCsvLine(std::string_view line, std::vector<std::string> &fields);

enum class CsvKind {
    kLocations,  // GeoLite2 City or Country locations
    kGeoBlocks,  // GeoLite2 City or Country networks, IPv4 or IPv6
    kAsnBlocks,  // GeoLite2 ASN networks, IPv4 or IPv6
    kAsnRanges,  // IP-to-ASN ranges, no header
};

// ReadCsv reads the CSV text of `input` as a file of `kind` into `builder`;
// `name` names it in messages. Returns false if the file is unusable as a
// whole (a needed column missing, or it cannot be read); bad lines are
// reported and skipped without making it fail. Ends the builder's source.
[[nodiscard]] bool ReadCsv(std::istream &input, CsvKind kind, const std::string &name, Builder &builder,
                           Reporter &reporter);

// ReadCsvFile opens `path` and reads it with ReadCsv.
[[nodiscard]] bool ReadCsvFile(const std::string &path, CsvKind kind, Builder &builder, Reporter &reporter);

// GeoLite2Files finds the GeoLite2 CSV files below `directory` (searched
// recursively) and gives them in reading order: locations, then networks,
// then AS networks, each group in byte-wise order of the paths.
struct CsvFile {
    std::string path;
    CsvKind kind;
};
[[nodiscard]] bool GeoLite2Files(const std::string &directory, std::vector<CsvFile> &files);

}  // namespace zb::place

#endif
