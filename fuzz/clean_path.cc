// Property: CleanPath never writes beyond the text, never makes it longer,
// and leaves no "//" and no "/./" behind, whatever the text.
#include <zembra/flist.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Paths longer than the longest accepted one exercise nothing new.
    constexpr size_t kMaxText = 2048;
    if (size > kMaxText) return 0;
    // An exact-size heap copy, so that any write past the end is caught.
    const char *bytes = size ? reinterpret_cast<const char *>(data) : "";
    std::string text(bytes, strnlen(bytes, size));
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    memcpy(buffer.get(), text.c_str(), text.size() + 1);
    CleanPath(buffer.get());
    const std::string clean(buffer.get());
    if (clean.size() > text.size()) __builtin_trap();
    if (clean.find("//") != std::string::npos) __builtin_trap();
    if (clean.find("/./") != std::string::npos) __builtin_trap();
    if (clean.size() > 1 && clean.back() == '/') __builtin_trap();
    return 0;
}
