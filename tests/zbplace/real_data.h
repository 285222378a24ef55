// Where the tests find the real geo data that scripts/fetch-geodata.sh
// fetches (never part of the repository).
#ifndef ZB_TESTS_ZBPLACE_REAL_DATA_H
#define ZB_TESTS_ZBPLACE_REAL_DATA_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zb::test {

// RealGeoDataDir gives ${ZB_DATA_CACHE:-$HOME/.cache/zembra}/geo.
inline std::filesystem::path RealGeoDataDir() {
    const char *cache = std::getenv("ZB_DATA_CACHE");
    if (cache != nullptr && cache[0] != '\0') return std::filesystem::path(cache) / "geo";
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / ".cache" / "zembra" / "geo";
}

// MissingRealGeoData names the first of `files` that is not in the data
// directory, or gives "" when all are there.
template <typename... Names>
std::string MissingRealGeoData(Names... files) {
    for (const char *name : {files...}) {
        if (!std::filesystem::is_regular_file(RealGeoDataDir() / name)) return (RealGeoDataDir() / name).string();
    }
    return "";
}

}  // namespace zb::test

// Skips the test when a real data file is absent.
#define ZB_SKIP_WITHOUT_REAL_GEO_DATA(...)                                                                         \
    do {                                                                                                           \
        std::string missing_ = zb::test::MissingRealGeoData(__VA_ARGS__);                                          \
        if (!missing_.empty()) {                                                                                   \
            GTEST_SKIP() << "real geo data absent (" << missing_ << "); run scripts/fetch-geodata.sh to fetch it"; \
        }                                                                                                          \
    } while (0)

#endif
