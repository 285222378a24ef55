// Word lookups of zbplace (see geo_lookup.h).
#include "geo_lookup.h"

#include <zembra/geolookup.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ip_address.h"

namespace zb::place {
namespace {

// AsNumberText gives the digits of an AS number word, or an empty view.
std::string_view AsNumberText(std::string_view word, WordRule rule) {
    // The AS prefix is matched without regard to case and needs at least one character after it. A
    // bare number is taken only as an argument.
    if (word.size() > 2 && (word[0] == 'A' || word[0] == 'a') && (word[1] == 'S' || word[1] == 's')) {
        word.remove_prefix(2);
    } else if (rule != WordRule::kArgument) {
        return {};
    }
    uint32_t number = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
    // Zero, overflow, trailing characters and empty digits all give an empty view. The digits are
    // returned as written, so "AS007" gives "007".
    if (word.empty() || error != std::errc() || end != word.data() + word.size() || number == 0) return {};
    return word;
}

}  // namespace

bool LookupWord(const char *word, WordRule rule) {
    std::string_view text(word);
    uint32_t v4 = 0;
    Ipv6 v6 = 0;
    // Addresses are tried first, so a word that parses as an address is never looked up as an AS
    // number.
    if (ParseIpv4(text, v4) || ParseIpv6(text, v6)) {
        LookupWhois(word);
        return true;
    }
    std::string_view digits = AsNumberText(text, rule);
    if (digits.empty()) return false;
    LookupAS(std::string(digits).c_str());
    return true;
}

}  // namespace zb::place
