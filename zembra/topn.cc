// topn.cc: the ranking of -s.
#include "topn.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "formats.h"

namespace zembra {

namespace {

// Keys an address by its IP version: IPv4 goes in lo, IPv6 is split into hi and lo halves, and any
// other version leaves hi and lo at zero.
TopKey AddressKey(const FlowView &view, bool source) {
    TopKey key;
    key.version = static_cast<uint8_t>(view.ipVersion);
    if (view.ipVersion == 4) {
        key.lo = source ? view.src4 : view.dst4;
    } else if (view.ipVersion == 6) {
        key.hi = source ? view.src6[0] : view.dst6[0];
        key.lo = source ? view.src6[1] : view.dst6[1];
    }
    return key;
}

// Packs the first two bytes of the code into lo, first byte high. For example, "DE" gives 0x44 <<
// 8 | 0x45 = 0x4445.
TopKey CountryKey(const char *country) {
    TopKey key;
    key.lo = (static_cast<uint64_t>(static_cast<uint8_t>(country[0])) << 8) | static_cast<uint8_t>(country[1]);
    return key;
}

// Turns a key back into the text printed in the ranking. Address keys are loaded into the source
// fields of a scratch FlowView, both the IPv4 and the IPv6 slots, so one formatter serves source
// and destination keys alike. The version decides which slot it reads.
std::string KeyText(TopField field, const TopKey &key) {
    FlowView view;
    std::string text;
    switch (field) {
        case TopField::kSrcIp:
        case TopField::kDstIp:
            view.ipVersion = key.version;
            view.src4 = static_cast<uint32_t>(key.lo);
            view.src6[0] = key.hi;
            view.src6[1] = key.lo;
            // A version-0 address key (neither 4 nor 6) prints as "-" instead of going through the
            // address formatter.
            if (key.version == 0) return "-";
            AppendSrcAddress(text, view);
            return text;
        case TopField::kSrcCountry:
        case TopField::kDstCountry:
            // Unpacks the two bytes in the order CountryKey packed them.
            text += static_cast<char>(key.lo >> 8);
            text += static_cast<char>(key.lo & 0xFF);
            return text;
        default:
            // Ports, protocol and AS numbers are plain numbers in lo.
            return std::to_string(key.lo);
    }
}

// Picks the count to rank by; any order other than packets or bytes ranks by the flow count.
uint64_t Metric(TopOrder order, const TopCounts &counts) {
    switch (order) {
        case TopOrder::kPackets:
            return counts.packets;
        case TopOrder::kBytes:
            return counts.bytes;
        default:
            return counts.flows;
    }
}

}  // namespace

TopEntry MakeTopEntry(TopField field, const FlowView &view) {
    // Packets and bytes come from the flow's in counters; the key starts empty and the switch
    // fills it.
    TopEntry entry{{}, view.generic.inPackets, view.generic.inBytes};
    switch (field) {
        case TopField::kSrcIp:
            entry.key = AddressKey(view, true);
            break;
        case TopField::kDstIp:
            entry.key = AddressKey(view, false);
            break;
        case TopField::kSrcPort:
            // Numeric fields fill only lo, so their version stays 0.
            entry.key.lo = view.generic.srcPort;
            break;
        case TopField::kDstPort:
            entry.key.lo = view.generic.dstPort;
            break;
        case TopField::kProto:
            entry.key.lo = view.generic.proto;
            break;
        case TopField::kSrcAs:
            entry.key.lo = view.as.srcAS;
            break;
        case TopField::kDstAs:
            entry.key.lo = view.as.dstAS;
            break;
        case TopField::kSrcCountry:
            entry.key = CountryKey(view.srcCountry);
            break;
        case TopField::kDstCountry:
            entry.key = CountryKey(view.dstCountry);
            break;
    }
    return entry;
}

void TopTable::Add(const TopEntry &entry) {
    // The first time a key is seen, operator[] creates zeroed counts for it, so each key's first
    // flow starts from 0.
    TopCounts &counts = counts_[entry.key];
    counts.flows++;
    counts.packets += entry.packets;
    counts.bytes += entry.bytes;
}

void TopTable::Print(std::string &out, OutputFormat format) const {
    using Row = std::pair<TopKey, TopCounts>;
    // Rows are copied out because the hash map has no order.
    std::vector<Row> rows(counts_.begin(), counts_.end());
    // Sorts by the metric, highest first. Equal metrics fall back to the defaulted key comparison,
    // which orders by version, then hi, then lo, so the output is stable across runs.
    auto before = [this](const Row &a, const Row &b) {
        uint64_t ma = Metric(spec_.order, a.second), mb = Metric(spec_.order, b.second);
        return ma != mb ? ma > mb : a.first < b.first;
    };
    // Only the first `shown` rows are sorted. For example, with limit 10 and 3 keys, shown is 3;
    // with limit 0, only the headers are printed.
    size_t shown = std::min<size_t>(rows.size(), spec_.limit);
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end(), before);
    rows.resize(shown);
    const char *name = TopFieldName(spec_.field);
    char line[160];
    // CSV gets one header row, JSON gets no header and one object per line, and text gets a title
    // line and a column header.
    if (format == OutputFormat::kCsv) {
        out += name;
        out += ",flows,packets,bytes\n";
    } else if (format != OutputFormat::kJson) {
        std::snprintf(line, sizeof(line), "Top %u %s by %s\n", spec_.limit, name, TopOrderName(spec_.order));
        out += line;
        std::snprintf(line, sizeof(line), "%-40s %12s %14s %16s\n", name, "Flows", "Packets", "Bytes");
        out += line;
    }
    for (const Row &row : rows) {
        std::string key = KeyText(spec_.field, row.first);
        const TopCounts &c = row.second;
        if (format == OutputFormat::kCsv) {
            AppendCsvField(out, key);
            std::snprintf(line, sizeof(line), ",%llu,%llu,%llu\n", static_cast<unsigned long long>(c.flows),
                          static_cast<unsigned long long>(c.packets), static_cast<unsigned long long>(c.bytes));
            out += line;
        } else if (format == OutputFormat::kJson) {
            out += '{';
            AppendJsonString(out, name);
            out += ':';
            AppendJsonString(out, key);
            std::snprintf(line, sizeof(line), ",\"flows\":%llu,\"packets\":%llu,\"bytes\":%llu}\n",
                          static_cast<unsigned long long>(c.flows), static_cast<unsigned long long>(c.packets),
                          static_cast<unsigned long long>(c.bytes));
            out += line;
        } else {
            // Text keys are padded to 40 columns; a longer key pushes the numbers right.
            std::snprintf(line, sizeof(line), "%-40s %12llu %14llu %16llu\n", key.c_str(),
                          static_cast<unsigned long long>(c.flows), static_cast<unsigned long long>(c.packets),
                          static_cast<unsigned long long>(c.bytes));
            out += line;
        }
    }
}

}  // namespace zembra
