// The -R argument: parsing first:last, and the range filter that bounds the
// directory paths and file names below a root. Pure text work; the disk is
// consulted elsewhere.

#include <zembra/flist.h>
#include <zembra/util.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "flist/flist_internal.h"

namespace zb::flist {
namespace {

// Prefix of `path` made of its first `components` components.
std::string_view LeadingComponents(std::string_view path, int components) {
    // Returns the whole path when it has fewer than `components` slashes; otherwise it cuts before
    // the slash that ends the last wanted component. For "2024/05/01" and 2 components the slashes
    // at 4 and 7 are passed, giving "2024/05".
    size_t at = 0;
    for (int i = 0; i < components; i++) {
        at = path.find('/', at);
        if (at == std::string_view::npos) return path;
        at++;
    }
    return path.substr(0, at - 1);
}

// Position of the n-th '/' counted from the end (n >= 1), or npos.
size_t NthSlashFromEnd(std::string_view path, int n) {
    // Each step searches left of the slash found before. For "a/b/c/d" and n = 2 the search finds
    // 5, then 3, and returns 3.
    size_t at = path.size();
    for (int i = 0; i < n; i++) {
        if (at == 0) return std::string_view::npos;
        at = path.rfind('/', at - 1);
        if (at == std::string_view::npos) return at;
    }
    return at;
}

std::string Cleaned(std::string text) {
    // CleanPath shortens the text inside the string's own buffer and writes a terminator, so the
    // size must be cut back to it. Otherwise the old tail would stay part of the string.
    CleanPath(text.data());
    text.resize(strlen(text.c_str()));
    return text;
}

// Both bounds are inclusive, and an absent bound lets every value through on that side.
bool InBounds(const Bound &bound, std::string_view value, int (*compare)(std::string_view, std::string_view)) {
    if (bound.low && compare(value, *bound.low) < 0) return false;
    if (bound.high && compare(value, *bound.high) > 0) return false;
    return true;
}

// File names use plain byte order, unlike the component order of ComparePaths.
int CompareNames(std::string_view a, std::string_view b) { return a.compare(b); }

// The directory a file lies in: "." without a '/', "/" for a file in "/".
std::string DirectoryOf(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace

// For "/data/a/b" there are three slashes; with `skipLeading` the depth is 2, so absolute and
// relative paths of the same shape count alike.
int Depth(std::string_view path, bool skipLeading) {
    int depth = static_cast<int>(std::count(path.begin(), path.end(), '/'));
    if (skipLeading && path.starts_with('/')) depth--;
    return depth;
}

int ComparePaths(std::string_view a, std::string_view b) {
    // '/' ranks below every other byte, so that paths sort as sequences of
    // components: "a/z" < "a-b/c" because "a" < "a-b".
    auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; i++) {
        int difference = rank(a[i]) - rank(b[i]);
        if (difference != 0) return difference;
    }
    // When one path is a prefix of the other, the shorter sorts first: "a" < "a/b".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

void SplitLast(std::string_view path, std::string_view &directory, std::string_view &name) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        directory = {};
        name = path;
    } else {
        directory = path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

std::optional<RangeArgs> ParseRange(std::string spec) {
    spec = Cleaned(std::move(spec));
    size_t colons = std::count(spec.begin(), spec.end(), ':');
    if (colons > 1) {
        LogError("Multiple file separators ':' are not allowed in %s", spec.c_str());
        return std::nullopt;
    }
    RangeArgs args;
    if (colons == 0) {
        args.first = spec;
    } else {
        size_t colon = spec.find(':');
        // The first part is cleaned again because the cut can leave a trailing '/': "a/b/:c" gives
        // "a/b".
        args.first = Cleaned(spec.substr(0, colon));
        std::string last = spec.substr(colon + 1);
        if (last.empty()) {
            LogError("Missing last file option after ':'!");
            return std::nullopt;
        }
        last = Cleaned(std::move(last));
        // The last part is read relative to the same root as the first, so it may not be absolute;
        // its depth counts every '/'.
        if (last.starts_with('/')) {
            LogError("Last file name in -R list must not start with '/'");
            return std::nullopt;
        }
        args.last = std::move(last);
        args.lastDepth = Depth(*args.last, false);
    }
    args.firstDepth = Depth(args.first, true);
    return args;
}

bool RangeFilter::EnterDirectory(int level, std::string_view path) const {
    // Without levels every directory is entered.
    if (!Active()) return true;
    // A directory at the file level holds nothing the range can select.
    if (level < 1 || level >= levels) return false;
    return InBounds(bound[level], path, ComparePaths);
}

bool RangeFilter::TakeFile(int level, std::string_view name) const {
    if (!Active()) return true;
    // A file is only taken at exactly the deepest level, never in a directory above it.
    return level == levels && InBounds(bound[levels], name, CompareNames);
}

RangeFilter BuildFilter(int levels, std::string_view firstDir, std::string_view firstName,
                        std::optional<std::string_view> lastDir, std::optional<std::string_view> lastName) {
    RangeFilter filter;
    filter.levels = levels;
    filter.bound.resize(levels + 1);
    for (int i = 1; i < levels; i++) {
        Bound &bound = filter.bound[i];
        // The bound at depth i is made of the first i components of each directory. For firstDir
        // "2024/05", bound 1 is "2024" and bound 2 is "2024/05".
        bound.low = std::string(LeadingComponents(firstDir, i));
        if (lastDir) bound.high = std::string(LeadingComponents(*lastDir, i));
        // An empty range is only warned about; the filter is still built and returned.
        if (bound.high && ComparePaths(*bound.low, *bound.high) > 0)
            LogError("WARNING: Entry '%s' > '%s'. Will not match anything!", bound.low->c_str(), bound.high->c_str());
    }
    Bound &files = filter.bound[levels];
    files.low = std::string(firstName);
    if (lastName) files.high = std::string(*lastName);
    if (files.high && *files.low > *files.high)
        LogError("WARNING: File '%s' > '%s'. Will not match anything!", files.low->c_str(), files.high->c_str());
    return filter;
}

std::optional<Plan> PlanSingleRoot(const RangeArgs &args, bool firstIsDirectory) {
    Plan plan;
    std::string_view first = args.first;
    std::string_view directory, name;
    if (!args.last) {
        if (firstIsDirectory) {
            // A directory without a last part means the whole tree below it, unfiltered.
            plan.roots.push_back(args.first);
            return plan;
        }
        SplitLast(first, directory, name);
        plan.roots.push_back(DirectoryOf(first));
        // A single file without a last part yields a one-level filter with only a low bound. Every
        // file in its directory whose name sorts at or after it is taken.
        plan.filter = BuildFilter(1, {}, name, std::nullopt, std::nullopt);
        return plan;
    }
    if (firstIsDirectory) {
        LogError("Not a file: '%s'", args.first.c_str());
        return std::nullopt;
    }
    const std::string &last = *args.last;
    const int n = args.lastDepth;
    // A last part without '/' names a file in the same directory as first.
    if (n == 0) {
        SplitLast(first, directory, name);
        plan.roots.push_back(DirectoryOf(first));
        plan.filter = BuildFilter(1, {}, name, std::nullopt, std::string_view(last));
        return plan;
    }
    // The first file must have at least as many directory levels as the last, so each level can
    // get a bound from both.
    if (args.firstDepth < n) {
        LogError("Number of sub dirs for sub level hierarchy for file list -R do not match");
        return std::nullopt;
    }
    std::string_view below;
    if (args.firstDepth == n) {
        const bool absolute = first.starts_with('/');
        plan.roots.push_back(absolute ? "/" : ".");
        below = absolute ? first.substr(1) : first;
    } else {
        // The n + 1-th slash from the end splits off the root. For "/data/2024/05/zbcoll.a" with n
        // = 2 the slashes at 13 and 10 are passed and the cut is at 5: the root is "/data" and
        // below is "2024/05/zbcoll.a".
        size_t cut = NthSlashFromEnd(first, n + 1);
        if (cut == std::string_view::npos) {
            LogError("software error in %s line %d: %s", "flist", __LINE__, "no '/' in first file of -R");
            return std::nullopt;
        }
        plan.roots.push_back(cut == 0 ? "/" : std::string(first.substr(0, cut)));
        below = first.substr(cut + 1);
    }
    std::string_view lastDir, lastName;
    SplitLast(below, directory, name);
    SplitLast(last, lastDir, lastName);
    // The filter has n directory levels, bounded by prefixes of the two directories, plus a final
    // level bounded by the two file names.
    plan.filter = BuildFilter(n + 1, directory, name, lastDir, lastName);
    return plan;
}

}  // namespace zb::flist
