// Property: parsing user-typed dates, time windows and file-name stamps never
// crashes or reads out of bounds, whatever the text.
#include <zembra/util.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Longer texts only repeat what shorter ones exercise.
    constexpr size_t kMaxText = 256;
    if (size > kMaxText) return 0;
    static bool quiet = [] {
        InitLog(0, "fuzz", nullptr, 0);
        setenv("TZ", "Europe/Berlin", 1);
        return true;
    }();
    (void)quiet;

    std::string text(reinterpret_cast<const char *>(data), size);
    ParseTime8601(text.c_str());
    ISO2UNIX(text.c_str());
    std::string window = text;
    free(ScanTimeFrame(window.data()));
    return 0;
}
