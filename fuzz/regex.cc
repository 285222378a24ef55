// Fuzz target: compile a pattern and modifiers taken from the input, then
// match, replace and list it against the rest of the input. Property: no
// input crashes, reads out of bounds or hangs the engine, and what a match
// reports lies within the subject.
//
// Input: byte 0 chooses the modifiers (bits 0-2: i, m, s; bit 3 adds a
// letter that is no modifier), byte 1 the pattern length, then the pattern,
// then the subject.

#include <zembra/srx.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "regex/srx_internal.h"

namespace {

// Keeps one run short: the matcher's work grows with the subject, and with
// some patterns (nested repeats) steeply until its step budget ends it.
constexpr size_t kMaxSubject = 512;

void CheckCaptures(const srxExpr_t *expr, size_t len) {
    for (int slot = 0; slot < srx_GetCaptureCount(expr); slot++) {
        uint64_t start = 0, end = 0;
        if (srx_GetCaptured(expr, slot, &start, &end) && (start > len || end > len)) std::abort();
    }
    uint64_t start = 0, end = 0;
    if (!srx_GetCaptured(expr, 0, &start, &end) || start > end) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    std::string mods;
    if (data[0] & 1) mods += 'i';
    if (data[0] & 2) mods += 'm';
    if (data[0] & 4) mods += 's';
    if (data[0] & 8) mods += 'x';
    size_t patternLen = data[1] < size - 2 ? data[1] : size - 2;
    const char *pattern = reinterpret_cast<const char *>(data + 2);
    const char *subject = pattern + patternLen;
    size_t subjectLen = size - 2 - patternLen;
    if (subjectLen > kMaxSubject) subjectLen = kMaxSubject;

    // A small work budget and stack cap: exponential patterns end quickly,
    // and the limits' way out is exercised as well.
    static const bool budgetSet = (zb::srx::SetSearchLimits({50000, 32, size_t{1} << 16}), true);
    (void)budgetSet;
    uint64_t error = 0;
    srxExpr_t *expr = srx_CreateExt(pattern, patternLen, mods.c_str(), &error, nullptr, nullptr);
    if (expr == nullptr) {
        // Positions point into the modifier text (-1) or the pattern.
        size_t limit = SRX_ERROR_CODE(error) == RXEINMOD ? mods.size() - 1 : patternLen;
        if (SRX_ERROR_CODE(error) >= 0 || SRX_ERROR_POS(error) > limit) std::abort();
        return 0;
    }
    if (error != 0) std::abort();
    int rc = srx_MatchExt(expr, subject, subjectLen, 0);
    if (rc != 0 && rc != 1) std::abort();
    if (rc == 1) CheckCaptures(expr, subjectLen);
    size_t outlen = 0;
    char *out = srx_ReplaceExt(expr, subject, subjectLen, "<$1\\0>", 6, &outlen);
    if (out != nullptr && out[outlen] != '\0') std::abort();
    srx_FreeReplaced(expr, out);
    FILE *sink = std::fopen("/dev/null", "w");
    if (sink != nullptr) {
        srx_DumpToFile(expr, sink);
        std::fclose(sink);
    }
    srx_Destroy(expr);
    return 0;
}
