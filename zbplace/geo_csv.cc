// CSV readers of zbplace (see geo_csv.h).
#include "geo_csv.h"

#include <zembra/util.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace zb::place {
namespace {

namespace fs = std::filesystem;

// Column positions of a GeoLite2 file, found by the header's names.
struct Columns {
    std::vector<std::string> names;
    // Names must match exactly; if the header repeats a name, the first column with it wins.
    std::optional<size_t> Find(const char *name) const {
        for (size_t i = 0; i < names.size(); i++) {
            if (names[i] == name) return i;
        }
        return std::nullopt;
    }
};

// The whole text must be digits: from_chars rejects signs and spaces, "12a" fails the end check,
// and values above 4294967295 fail with an error.
bool ParseUnsigned(std::string_view text, uint32_t &value) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// ParseDegrees reads a latitude or longitude; empty text counts 0.
bool ParseDegrees(std::string_view text, double limit, double &value) {
    value = 0;
    if (text.empty()) return true;
    // Besides the range check, the limits reject "nan", whose comparisons are false, and "inf". A
    // leading '+' is not accepted by from_chars.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= -limit && value <= limit;
}

// ParseFlag reads "1", "0" or empty (0).
bool ParseFlag(std::string_view text, uint8_t &value) {
    if (text.empty() || text == "0") {
        value = 0;
        return true;
    }
    // The value is set before the check, so a failed parse leaves it at 1; callers return on false
    // and never use it.
    value = 1;
    return text == "1";
}

// LineReader yields the lines of a stream without their line ends, with
// their numbers, and refuses overlong ones.
class LineReader {
   public:
    explicit LineReader(std::istream &input) : input_(input) {}

    // Next gives false at the end. `tooLong` is set for a line over
    // kMaxCsvLine bytes, whose text is then not kept.
    bool Next(std::string &line, bool &tooLong) {
        line.clear();
        tooLong = false;
        // After an earlier read hit the end of the stream, good() is false, so later calls return
        // false at once.
        if (!input_.good()) return false;
        int c;
        bool any = false;
        while ((c = input_.get()) != std::char_traits<char>::eof()) {
            any = true;
            if (c == '\n') break;
            // Bytes past the limit are still read but dropped, so the next call starts at the next
            // line rather than in the middle of this one.
            if (line.size() < kMaxCsvLine) {
                line.push_back(static_cast<char>(c));
            } else {
                tooLong = true;
            }
        }
        // A last line without '\n' is still returned; only a read that got no byte at all means
        // the end.
        if (!any) return false;
        // Empty and overlong lines are counted too, so reported numbers match the file's lines.
        number_++;
        // Strips the CR of a CR LF ending; the file is opened in binary mode, so the CR arrives
        // here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A byte-order mark before the first line is no part of it.
        if (number_ == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        return true;
    }
    size_t Number() const { return number_; }
    // Only bad() counts as a failure; reaching the end sets eofbit and failbit, which are normal.
    bool Failed() const { return input_.bad(); }

   private:
    std::istream &input_;
    size_t number_ = 0;
};

// FileReader reads one file of one kind; Line() handles one data line and
// returns an error text for a line it cannot use, or nothing.
class FileReader {
   public:
    FileReader(CsvKind kind, const std::string &name, Builder &builder, Reporter &reporter)
        : kind_(kind), name_(name), builder_(builder), reporter_(reporter) {}

    bool Header(const std::string &line);
    std::optional<std::string> Line(const std::vector<std::string> &fields);
    void Bad(size_t number, const std::string &why) {
        reporter_.Report("Bad lines in " + name_, name_ + " line " + std::to_string(number) + ": " + why);
    }

   private:
    bool Need(const Columns &columns, const char *name, size_t &index);
    std::optional<std::string> Location(const std::vector<std::string> &fields);
    std::optional<std::string> GeoBlock(const std::vector<std::string> &fields);
    std::optional<std::string> AsnBlock(const std::vector<std::string> &fields);
    std::optional<std::string> AsnRange(const std::vector<std::string> &fields);

    CsvKind kind_;
    std::string name_;
    Builder &builder_;
    Reporter &reporter_;
    size_t fieldsNeeded_ = 0;  // a data line with fewer fields is bad
    // Set by Header; every one of them is below fieldsNeeded_, so a line with enough fields can be
    // indexed by them.
    size_t id_ = 0, continent_ = 0, country_ = 0, network_ = 0, asn_ = 0, org_ = 0;
    // Optional columns; when absent, their values fall back to defaults.
    std::optional<size_t> city_, satellite_, latitude_, longitude_;
};

bool FileReader::Need(const Columns &columns, const char *name, size_t &index) {
    std::optional<size_t> found = columns.Find(name);
    if (!found) {
        LogError("%s: no column %s in the header line", name_.c_str(), name);
        return false;
    }
    index = *found;
    return true;
}

// Header is not called for kAsnRanges, which has no header. Optional columns are looked up first,
// and the && chain stops at the first missing needed column, so only that one is logged.
bool FileReader::Header(const std::string &line) {
    Columns columns;
    if (!SplitCsvLine(line, columns.names)) {
        LogError("%s: unreadable header line", name_.c_str());
        return false;
    }
    // Every line must have a field for each column of the header.
    fieldsNeeded_ = columns.names.size();
    switch (kind_) {
        case CsvKind::kLocations:
            city_ = columns.Find("city_name");
            return Need(columns, "geoname_id", id_) && Need(columns, "continent_code", continent_) &&
                   Need(columns, "country_iso_code", country_);
        case CsvKind::kGeoBlocks:
            satellite_ = columns.Find("is_satellite_provider");
            latitude_ = columns.Find("latitude");
            longitude_ = columns.Find("longitude");
            return Need(columns, "network", network_) && Need(columns, "geoname_id", id_);
        case CsvKind::kAsnBlocks:
            return Need(columns, "network", network_) && Need(columns, "autonomous_system_number", asn_) &&
                   Need(columns, "autonomous_system_organization", org_);
        case CsvKind::kAsnRanges:
            break;
    }
    return true;
}

std::optional<std::string> FileReader::Line(const std::vector<std::string> &fields) {
    switch (kind_) {
        case CsvKind::kLocations:
            return Location(fields);
        case CsvKind::kGeoBlocks:
            return GeoBlock(fields);
        case CsvKind::kAsnBlocks:
            return AsnBlock(fields);
        case CsvKind::kAsnRanges:
            return AsnRange(fields);
    }
    return std::nullopt;
}

std::optional<std::string> FileReader::Location(const std::vector<std::string> &fields) {
    // This check makes every needed index valid for fields.
    if (fields.size() < fieldsNeeded_) return "missing fields";
    place::Location location;
    // Id 0 is refused because GeoData uses 0 for "no location".
    if (!ParseUnsigned(fields[id_], location.id) || location.id == 0) return "bad location id " + fields[id_];
    // A location without a country (a continent alone) is not kept: its
    // networks then answer ".." like networks without a location.
    if (fields[country_].empty()) return std::nullopt;
    location.continent = fields[continent_];
    location.country = fields[country_];
    if (city_ && *city_ < fields.size()) location.city = fields[*city_];
    builder_.AddLocation(location);
    return std::nullopt;
}

std::optional<std::string> FileReader::GeoBlock(const std::vector<std::string> &fields) {
    if (fields.size() < fieldsNeeded_) return "missing fields";
    bool isV6 = false;
    Ipv6 first = 0, last = 0;
    if (!ParseNetwork(fields[network_], isV6, first, last)) return "bad network " + fields[network_];
    GeoData data;
    // Networks without a location id keep their coordinates but have no
    // location (the registered country is not taken in its place).
    if (!fields[id_].empty() && (!ParseUnsigned(fields[id_], data.localId) || data.localId == 0)) {
        return "bad location id " + fields[id_];
    }
    // An absent column, or a line too short for it, reads as empty text, which the parsers take as
    // 0.
    auto field = [&](const std::optional<size_t> &column) {
        return column && *column < fields.size() ? std::string_view(fields[*column]) : std::string_view();
    };
    if (!ParseDegrees(field(latitude_), 90, data.latitude)) return "bad latitude " + std::string(field(latitude_));
    if (!ParseDegrees(field(longitude_), 180, data.longitude)) {
        return "bad longitude " + std::string(field(longitude_));
    }
    if (!ParseFlag(field(satellite_), data.satellite)) {
        return "bad satellite flag " + std::string(field(satellite_));
    }
    if (isV6) {
        builder_.AddGeoV6(first, last, data);
    } else {
        builder_.AddGeoV4(static_cast<uint32_t>(first), static_cast<uint32_t>(last), data);
    }
    return std::nullopt;
}

std::optional<std::string> FileReader::AsnBlock(const std::vector<std::string> &fields) {
    if (fields.size() < fieldsNeeded_) return "missing fields";
    bool isV6 = false;
    Ipv6 first = 0, last = 0;
    if (!ParseNetwork(fields[network_], isV6, first, last)) return "bad network " + fields[network_];
    uint32_t asn = 0;
    if (!ParseUnsigned(fields[asn_], asn) || asn == 0) return "bad AS number " + fields[asn_];
    if (isV6) {
        builder_.AddAsV6(first, last, asn, fields[org_]);
    } else {
        builder_.AddAsV4(static_cast<uint32_t>(first), static_cast<uint32_t>(last), asn, fields[org_]);
    }
    return std::nullopt;
}

std::optional<std::string> FileReader::AsnRange(const std::vector<std::string> &fields) {
    // Range files have no header, so fields are taken by position: start, end, asn and an optional
    // organisation, which is empty with three fields.
    if (fields.size() < 3) return "missing fields";
    if (fields.size() > 4) return "too many fields";
    uint32_t asn = 0;
    if (!ParseUnsigned(fields[2], asn) || asn == 0) return "bad AS number " + fields[2];
    const std::string org = fields.size() == 4 ? fields[3] : std::string();
    uint32_t first4 = 0, last4 = 0;
    // The start address decides the family; an IPv4 start with an IPv6 end is reported as a bad
    // end address.
    if (ParseIpv4(fields[0], first4)) {
        if (!ParseIpv4(fields[1], last4)) return "bad end address " + fields[1];
        if (last4 < first4) return "range ends before it starts";
        builder_.AddAsV4(first4, last4, asn, org);
        return std::nullopt;
    }
    Ipv6 first6 = 0, last6 = 0;
    if (!ParseIpv6(fields[0], first6)) return "bad start address " + fields[0];
    if (!ParseIpv6(fields[1], last6)) return "bad end address " + fields[1];
    if (last6 < first6) return "range ends before it starts";
    builder_.AddAsV6(first6, last6, asn, org);
    return std::nullopt;
}

}  // namespace

// For example, `a,"b,""c""",` splits into three fields: a, then b,"c", then an empty field after
// the trailing comma. A quote that is not at the start of a field is kept as plain text, and an
// empty line gives one empty field.
bool SplitCsvLine(std::string_view line, std::vector<std::string> &fields) {
    fields.clear();
    size_t i = 0;
    for (;;) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            i++;
            for (;;) {
                if (i >= line.size()) return false;  // quote never closed
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                field.push_back(line[i++]);
            }
            if (i < line.size() && line[i] != ',') return false;  // text after the closing quote
        } else {
            size_t end = line.find(',', i);
            if (end == std::string_view::npos) end = line.size();
            field.assign(line.substr(i, end - i));
            i = end;
        }
        fields.push_back(std::move(field));
        // After a trailing comma, i reaches the end only after the comma is skipped, so the loop
        // runs once more and adds the final empty field.
        if (i >= line.size()) return true;
        i++;  // the comma
    }
}

bool ReadCsv(std::istream &input, CsvKind kind, const std::string &name, Builder &builder, Reporter &reporter) {
    FileReader reader(kind, name, builder, reporter);
    LineReader lines(input);
    std::string line;
    bool tooLong = false;
    bool ok = true;
    // Files of every kind except range files must start with a usable header; if not, ok is false
    // and no data line is read.
    if (kind != CsvKind::kAsnRanges) {
        if (!lines.Next(line, tooLong)) {
            LogError("%s: no header line", name.c_str());
            ok = false;
        } else if (tooLong || !reader.Header(line)) {
            if (tooLong) LogError("%s: header line too long", name.c_str());
            ok = false;
        }
    }
    std::vector<std::string> fields;
    while (ok && lines.Next(line, tooLong)) {
        if (tooLong) {
            reader.Bad(lines.Number(), "line too long");
            continue;
        }
        // Empty lines are skipped without a report, but LineReader still counts them.
        if (line.empty()) continue;
        if (!SplitCsvLine(line, fields)) {
            reader.Bad(lines.Number(), "unbalanced quotes");
            continue;
        }
        if (std::optional<std::string> why = reader.Line(fields)) reader.Bad(lines.Number(), *why);
    }
    // Read errors are checked only when the header was usable, so a file is logged as failed just
    // once.
    if (ok && lines.Failed()) {
        LogError("%s: read error", name.c_str());
        ok = false;
    }
    // The source is ended on every path, so ranges queued before a read error are still merged,
    // and the next file starts as a new source.
    builder.EndSource();
    return ok;
}

bool ReadCsvFile(const std::string &path, CsvKind kind, Builder &builder, Reporter &reporter) {
    std::ifstream input(path, std::ios::binary);
    if (!input) {
        LogError("Can't open %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return ReadCsv(input, kind, path, builder, reporter);
}

bool GeoLite2Files(const std::string &directory, std::vector<CsvFile> &files) {
    auto endsWith = [](const std::string &text, std::string_view tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    std::vector<CsvFile> found;
    std::error_code error;
    fs::recursive_directory_iterator it(directory, fs::directory_options::follow_directory_symlink, error);
    // An error while opening or advancing ends the loop, and the function then fails without
    // touching files.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // A failed status check also sets error, which ends the walk and makes the function fail.
        if (!it->is_regular_file(error)) continue;
        const std::string path = it->path().string();
        const std::string name = it->path().filename().string();
        if (endsWith(name, "-Locations-en.csv")) {
            found.push_back({path, CsvKind::kLocations});
        } else if (endsWith(name, "-Blocks-IPv4.csv") || endsWith(name, "-Blocks-IPv6.csv")) {
            // ASN and location block files share the same endings, so ASN files are told apart by
            // "ASN-Blocks" in the name.
            bool asn = name.find("ASN-Blocks") != std::string::npos;
            found.push_back({path, asn ? CsvKind::kAsnBlocks : CsvKind::kGeoBlocks});
        }
    }
    if (error) {
        LogError("Can't read directory %s: %s", directory.c_str(), error.message().c_str());
        return false;
    }
    // Sorting follows the enum order: locations, then networks, then AS networks, each group by
    // byte-wise path order. Each file becomes its own source, so this order decides which file
    // keeps overlapping addresses.
    std::sort(found.begin(), found.end(), [](const CsvFile &a, const CsvFile &b) {
        if (a.kind != b.kind) return static_cast<int>(a.kind) < static_cast<int>(b.kind);
        return std::strcmp(a.path.c_str(), b.path.c_str()) < 0;
    });
    files = std::move(found);
    return true;
}

}  // namespace zb::place
