// Settling overlaps between the ranges of all sources (see geo_builder.h).
#include "geo_builder.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zb::place {

// CutText keeps at most size - 1 bytes because size counts the terminator, and size 0 keeps
// nothing. For example, "Zürich" (7 bytes, ü taking two) with size 3 gives length 2. Byte 2 is the
// second byte of ü, so length backs up to 1 and only "Z" is kept.
std::string_view CutText(std::string_view text, size_t size) {
    if (size == 0) return {};
    size_t length = std::min(text.size(), size - 1);
    // Never end inside a UTF-8 sequence: back up to the start of the
    // character that would be cut (continuation bytes are 10xxxxxx).
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) length--;
    return text.substr(0, length);
}

// The whole field is zeroed first, so the byte after the kept text is the terminator and nothing
// of an earlier value is left. CutText keeps kept.size() below size, so the copy always leaves
// room for that zero.
void CopyText(char *field, size_t size, std::string_view text) {
    std::string_view kept = CutText(text, size);
    std::memset(field, 0, size);
    std::memcpy(field, kept.data(), kept.size());
}

template <typename Address, typename Data>
size_t RangeSet<Address, Data>::EndSource(Reporter &reporter, const char *what) {
    // The sort is stable, so ranges with equal first addresses stay in reading order, and the one
    // read first keeps the addresses they share.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Range &a, const Range &b) { return a.first < b.first; });
    std::vector<Range> added;
    added.reserve(pending_.size());
    const std::string kind = std::string("Overlapping ") + what + " ranges";
    size_t cut = 0;
    bool haveEnd = false;
    Address sourceEnd = 0;  // highest address of this source's ranges so far
    size_t next = 0;        // first range kept from earlier sources that may still overlap
    // Each range is cut twice: first against this source's earlier ranges through sourceEnd, then
    // against kept_. For example, with [10,20] and [15,30] pending and [25,26] kept from an
    // earlier source, the second range starts at 21 and becomes [21,24] and [27,30].
    for (const Range &range : pending_) {
        Address start = range.first;
        bool lost = false;
        bool whole = false;
        // Starts ascend, so the ranges before this one cover exactly
        // [range.first, sourceEnd] of it.
        if (haveEnd && start <= sourceEnd) {
            lost = true;
            if (sourceEnd >= range.last) {
                whole = true;
            } else {
                // This cannot wrap, since sourceEnd is below range.last here.
                start = static_cast<Address>(sourceEnd + 1);
            }
        }
        if (!haveEnd || range.last > sourceEnd) sourceEnd = range.last;
        haveEnd = true;
        if (!whole) {
            while (next < kept_.size() && kept_[next].last < start) next++;
            Address from = start;
            bool covered = false;
            // Each kept range that reaches into [start, range.last] leaves a gap before it, which
            // becomes a piece; from moves past the kept range.
            for (size_t k = next; k < kept_.size() && kept_[k].first <= range.last; k++) {
                lost = true;
                if (kept_[k].first > from)
                    added.push_back({from, static_cast<Address>(kept_[k].first - 1), range.data});
                // Stopping here also keeps from = last + 1 from wrapping when a kept range ends at
                // the highest address.
                if (kept_[k].last >= range.last) {
                    covered = true;
                    break;
                }
                from = static_cast<Address>(kept_[k].last + 1);
            }
            // The tail after the last overlapping kept range, or the whole remaining range if none
            // overlapped.
            if (!covered) added.push_back({from, range.last, range.data});
        }
        if (lost) {
            // A range is counted once, however many pieces it was cut into.
            cut++;
            reporter.Report(kind, std::string(what) + " range " + FormatAddress(range.first) + " - " +
                                      FormatAddress(range.last) + " overlaps data read before: " +
                                      (whole ? "skipped" : "only the addresses not yet held are kept"));
        }
    }
    // The pieces in added ascend and never overlap kept_, so merging by first address leaves kept_
    // sorted and disjoint.
    std::vector<Range> merged;
    merged.reserve(kept_.size() + added.size());
    std::merge(kept_.begin(), kept_.end(), added.begin(), added.end(), std::back_inserter(merged),
               [](const Range &a, const Range &b) { return a.first < b.first; });
    kept_ = std::move(merged);
    // Clearing the queue lets the next source start empty.
    pending_ = {};
    return cut;
}

// The template is defined in this file, so only these four combinations can be used elsewhere.
template class RangeSet<uint32_t, GeoData>;
template class RangeSet<Ipv6, GeoData>;
template class RangeSet<uint32_t, AsData>;
template class RangeSet<Ipv6, AsData>;

void Builder::AddLocation(const Location &location) {
    auto [it, inserted] = locations_.try_emplace(location.id, location);
    if (inserted) {
        // locationOrder_ records each id once, in first-seen order, which the unordered map does
        // not keep.
        locationOrder_.push_back(location.id);
        return;
    }
    const Location &kept = it->second;
    // An identical repeat is dropped without a report.
    if (kept == location) return;
    reporter_.Report("Conflicting locations", "Location " + std::to_string(location.id) + " read again as " +
                                                  location.continent + "/" + location.country + "/" + location.city +
                                                  ", kept " + kept.continent + "/" + kept.country + "/" + kept.city);
}

const Location *Builder::FindLocation(uint32_t id) const {
    auto it = locations_.find(id);
    if (it == locations_.end()) return nullptr;
    return &it->second;
}

uint32_t Builder::OrgIndex(std::string_view org) {
    // A new name gets the current table size as its index, so indices run 0, 1, 2… in first-seen
    // order and equal text always maps to the same index, the empty name included.
    auto [it, inserted] = orgIndex_.try_emplace(std::string(org), static_cast<uint32_t>(orgNames_.size()));
    if (inserted) orgNames_.emplace_back(org);
    return it->second;
}

void Builder::AddAsV4(uint32_t first, uint32_t last, uint32_t asn, std::string_view org) {
    asV4_.Add(first, last, AsData{asn, OrgIndex(org)});
}

void Builder::AddAsV6(Ipv6 first, Ipv6 last, uint32_t asn, std::string_view org) {
    asV6_.Add(first, last, AsData{asn, OrgIndex(org)});
}

// All four sets are ended even when the source filled only one; the counts they return are not
// used here.
void Builder::EndSource() {
    geoV4_.EndSource(reporter_, "IPv4 location");
    geoV6_.EndSource(reporter_, "IPv6 location");
    asV4_.EndSource(reporter_, "IPv4 AS");
    asV6_.EndSource(reporter_, "IPv6 AS");
}

}  // namespace zb::place
