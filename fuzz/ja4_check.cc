// Property: the fingerprint syntax check reads nothing past the text's
// terminator and accepts only texts of the fingerprint's shape.

#include <zembra/ja4.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Texts come from filter expressions; a few fingerprints' worth is plenty.
    if (size > 256) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    if (ja4Check(text.c_str()) == 1) {
        if (std::strlen(text.c_str()) != JA4_TEXT_LENGTH) __builtin_trap();
        if (text[10] != '_' || text[23] != '_') __builtin_trap();
    }
    return 0;
}
