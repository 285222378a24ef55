// Which words zbplace looks up, and how.
#ifndef ZB_ZBPLACE_GEO_LOOKUP_H
#define ZB_ZBPLACE_GEO_LOOKUP_H

namespace zb::place {

// Characters that separate the words of a standard-input line: blanks and
// the brackets, quotes and punctuation that usually surround an address in
// logs ("[2001:db8::1]:443" gives the word "2001:db8::1").
inline constexpr char kWordSeparators[] = " \t()[]{}<>,;\"'";

enum class WordRule {
    kArgument,   // an address, "AS<number>" or a plain AS number
    kInputWord,  // an address or "AS<number>" (plain numbers are too common in logs)
};

// LookupWord prints the whois line of an IPv4 or IPv6 address (LookupWhois)
// or the organisation line of an AS number 1..4294967295 (LookupAS), and
// returns true; returns false, printing nothing, for any other word.
bool LookupWord(const char *word, WordRule rule);

}  // namespace zb::place

#endif
