// Internals of the file lister shared by its source files, the tests, the
// fuzz targets and the benchmark (not installed, not exported).
#ifndef ZB_FLIST_INTERNAL_H
#define ZB_FLIST_INTERNAL_H

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zb::flist {

// ---- Paths -------------------------------------------------------------------

// SubDirectory formats the sub-directory of `layout` for the local time
// `when`; empty for layout 0 and unknown layouts.
std::string SubDirectory(const struct tm &when, unsigned layout);
// JoinPath returns base/name with exactly one '/' between them (just `base`
// for an empty name).
std::string JoinPath(std::string_view base, std::string_view name);
// FitsPath: true if `path` has at most ZB_MAX_PATH characters; otherwise
// logs it as an error.
[[nodiscard]] bool FitsPath(std::string_view path);
// Depth is the number of '/' in `path`, a leading one not counted when
// `skipLeading` is set.
int Depth(std::string_view path, bool skipLeading);
// ComparePaths orders two relative directory paths component by component
// (as if '/' sorted before every other byte): <0, 0 or >0.
int ComparePaths(std::string_view a, std::string_view b);

// ---- The -R argument --------------------------------------------------------

// RangeArgs: a -R text cut into its first and (optional) last part.
struct RangeArgs {
    std::string first;
    std::optional<std::string> last;
    int firstDepth = 0;  // '/' in first, a leading one not counted
    int lastDepth = 0;
};

// ParseRange normalises a -R text and splits it at its ':'. Returns the parts,
// or nothing after logging why the text is not acceptable.
std::optional<RangeArgs> ParseRange(std::string spec);

// ---- The range filter -------------------------------------------------------

// A low and a high bound; an absent bound is open.
struct Bound {
    std::optional<std::string> low;
    std::optional<std::string> high;
};

// RangeFilter: `levels` (L) levels below a root. Entries 1 .. L-1 bound the
// relative directory path at that depth, entry L the file names. Without
// levels there is no filter: every file at any depth is taken.
struct RangeFilter {
    int levels = 0;
    std::vector<Bound> bound;  // L + 1 entries, entry 0 unused

    bool Active() const { return levels > 0; }
    // EnterDirectory: whether the walk descends into the directory at `level`
    // (1 ..) with relative path `path`. Never at the file level or below.
    bool EnterDirectory(int level, std::string_view path) const;
    // TakeFile: whether a file named `name` at `level` is selected.
    bool TakeFile(int level, std::string_view name) const;
};

// BuildFilter makes an L-level filter from first's directory path and file
// name and, optionally, last's. Logs a warning for each level whose low bound
// sorts after its high bound.
RangeFilter BuildFilter(int levels, std::string_view firstDir, std::string_view firstName,
                        std::optional<std::string_view> lastDir, std::optional<std::string_view> lastName);

// Plan: where to walk and what to take.
struct Plan {
    std::vector<std::string> roots;
    RangeFilter filter;
};

// PlanSingleRoot turns a -R range without source directories into one root
// and a filter, given whether `first` names a directory (it exists and is a
// directory or a regular file). Returns nothing after logging why.
std::optional<Plan> PlanSingleRoot(const RangeArgs &args, bool firstIsDirectory);

// SplitLast cuts `path` at its last '/' into directory and name; without a
// '/' the directory is empty.
void SplitLast(std::string_view path, std::string_view &directory, std::string_view &name);

// ---- Lister threads -----------------------------------------------------------

// WaitForListers returns once no lister thread is running any more (for
// tests and benchmarks that stop a listing early).
void WaitForListers();

}  // namespace zb::flist

#endif
