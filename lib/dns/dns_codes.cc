// The DNS code tables. Each table is kept twice, sorted by value and sorted
// by text (byte-wise), so that both directions are binary searches. The text
// order is computed at compile time from the value order, so the two copies
// cannot drift apart.

#include <zembra/dnscodes.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

namespace zb {
namespace {

struct CodeName {
    uint32_t value;
    std::string_view text;
};

template <size_t N>
constexpr std::array<CodeName, N> SortedByText(std::array<CodeName, N> table) {
    // Insertion sort: std::sort is not constexpr in every standard library we
    // build with, and these tables are small.
    for (size_t i = 1; i < N; i++) {
        for (size_t j = i; j > 0 && table[j].text < table[j - 1].text; j--) std::swap(table[j], table[j - 1]);
    }
    return table;
}

template <size_t N>
constexpr bool IsSortedByValue(const std::array<CodeName, N> &table) {
    for (size_t i = 1; i < N; i++)
        if (table[i - 1].value >= table[i].value) return false;
    return true;
}

template <size_t N>
constexpr bool IsSortedByText(const std::array<CodeName, N> &table) {
    for (size_t i = 1; i < N; i++)
        if (table[i - 1].text >= table[i].text) return false;
    return true;
}

constexpr std::array<CodeName, 21> kRcodeNames{{
    {0, "OKAY"},          {1, "FORMAT_ERROR"}, {2, "SERVER_FAILURE"}, {3, "NAME_ERROR"}, {4, "NOT_IMPLEMENTED"},
    {5, "REFUSED"},       {6, "YXDOMAIN"},     {7, "YXRRSET"},        {8, "NXRRSET"},    {9, "NOTAUTH"},
    {10, "NOTZONE"},      {16, "BADVERS"},     {17, "BADKEY"},        {18, "BADTIME"},   {19, "BADMODE"},
    {20, "BADNAME"},      {21, "BADALG"},      {22, "BADTRUNC"},      {23, "BADCOOKIE"}, {3842, "NO_MEMORY"},
    {3843, "BAD_STRING"},
}};

// Texts as the system has always printed them, misspellings included.
constexpr std::array<CodeName, 21> kRcodeTexts{{
    {0, "No error"},
    {1, "Format error"},
    {2, "Server failure"},
    {3, "Non-existant domain"},
    {4, "Not implemented"},
    {5, "Query refused"},
    {6, "Name exists when it should not"},
    {7, "RRset exists when it should not"},
    {8, "RRset does not exist"},
    {9, "Server not authoritative"},
    {10, "Zone not in zone section"},
    {16, "Bad OPT version/TSIG failed"},
    {17, "Key not recognized"},
    {18, "Signature out of time window"},
    {19, "Bad TKEY mode"},
    {20, "Duplicate key name"},
    {21, "Algorithm not supported"},
    {22, "Bad truncation"},
    {23, "Bad/missing server cookie"},
    {3842, "No memory"},
    {3843, "Bad sring"},
}};

constexpr std::array<CodeName, 8> kClasses{{
    {1, "IN"},
    {2, "CS"},
    {3, "CH"},
    {4, "HS"},
    {254, "NONE"},
    {255, "ANY"},
    {65280, "PRIVATE"},
    {65535, "UNKNOWN"},
}};

// The two opcode directions differ: value 1 prints as "UKNOWN" but the name
// accepted for it is "UNKNOWN".
constexpr std::array<CodeName, 5> kOpcodeTexts{{
    {0, "QUERY"},
    {1, "UKNOWN"},
    {2, "STATUS"},
    {4, "NOTIFY"},
    {5, "UPDATE"},
}};
constexpr std::array<CodeName, 5> kOpcodeNames{{
    {0, "QUERY"},
    {1, "UNKNOWN"},
    {2, "STATUS"},
    {4, "NOTIFY"},
    {5, "UPDATE"},
}};

constexpr std::array<CodeName, 90> kTypes{{
    {1, "A"},       {2, "NS"},         {3, "MD"},          {4, "MF"},      {5, "CNAME"},       {6, "SOA"},
    {7, "MB"},      {8, "MG"},         {9, "MR"},          {10, "NULL"},   {11, "WKS"},        {12, "PTR"},
    {13, "HINFO"},  {14, "MINFO"},     {15, "MX"},         {16, "TXT"},    {17, "RP"},         {18, "AFSDB"},
    {19, "X25"},    {20, "ISDN"},      {21, "RT"},         {22, "NSAP"},   {23, "NSAP-PTR"},   {24, "SIG"},
    {25, "KEY"},    {26, "PX"},        {27, "GPOS"},       {28, "AAAA"},   {29, "LOC"},        {30, "NXT"},
    {31, "EID"},    {32, "NIMLOC"},    {33, "SRV"},        {34, "ATMA"},   {35, "NAPTR"},      {36, "KX"},
    {37, "CERT"},   {38, "A6"},        {39, "DNAME"},      {40, "SINK"},   {41, "OPT"},        {42, "APL"},
    {43, "DS"},     {44, "SSHFP"},     {45, "ISECKEY"},    {46, "RRSIG"},  {47, "NSEC"},       {48, "DNSKEY"},
    {49, "DHCID"},  {50, "NSEC3"},     {51, "NSEC3PARAM"}, {52, "TLSA"},   {53, "SMIMEA"},     {55, "HIP"},
    {56, "NINFO"},  {57, "RKEY"},      {58, "TALINK"},     {59, "CDS"},    {60, "CDNSKEY"},    {61, "OPENPGPKEY"},
    {62, "CSYNC"},  {63, "ZONEMD"},    {65, "HTTPS"},      {99, "SPF"},    {100, "UINFO"},     {101, "UID"},
    {102, "GID"},   {103, "UNSPEC"},   {104, "NID"},       {105, "L32"},   {106, "L64"},       {107, "LP"},
    {108, "EUI48"}, {109, "EUI64"},    {249, "TKEY"},      {250, "TSIG"},  {251, "IXFR"},      {252, "AXFR"},
    {253, "MAILB"}, {254, "MAILA"},    {255, "ANY"},       {256, "URI"},   {257, "CAA"},       {258, "AVC"},
    {259, "DOA"},   {260, "AMTRELAY"}, {32768, "TA"},      {32769, "DLV"}, {65280, "PRIVATE"}, {65535, "UNKNOWN"},
}};

static_assert(IsSortedByValue(kRcodeNames) && IsSortedByValue(kRcodeTexts) && IsSortedByValue(kClasses) &&
              IsSortedByValue(kOpcodeTexts) && IsSortedByValue(kTypes));

constexpr auto kRcodesByName = SortedByText(kRcodeNames);
constexpr auto kClassesByName = SortedByText(kClasses);
constexpr auto kOpcodesByName = SortedByText(kOpcodeNames);
constexpr auto kTypesByName = SortedByText(kTypes);
// Strictly ascending texts also prove that no name appears twice.
static_assert(IsSortedByText(kRcodesByName) && IsSortedByText(kClassesByName) && IsSortedByText(kOpcodesByName) &&
              IsSortedByText(kTypesByName));

// Keys hold at most 15 characters; every name in the tables is shorter.
constexpr size_t kKeyLength = 15;

// A negative value is a bug in the caller, not bad input: stop the way a
// failed assert() does, also in builds without assertions.
void RequireNonNegative(int v, const char *function) {
    if (v >= 0) return;
    std::fprintf(stderr, "%s: Assertion `v >= 0' failed.\n", function);
    std::abort();
}

const char *TextOfValue(std::span<const CodeName> table, int v, const char *function, const char *unknown) {
    RequireNonNegative(v, function);
    const auto value = static_cast<uint32_t>(v);
    auto it = std::lower_bound(table.begin(), table.end(), value,
                               [](const CodeName &entry, uint32_t key) { return entry.value < key; });
    if (it == table.end() || it->value != value) return unknown;
    return it->text.data();  // the literals behind the views are NUL-terminated
}

uint32_t ValueOfText(std::span<const CodeName> table, const char *text, uint32_t unknown) {
    if (text == nullptr) return unknown;
    char key[kKeyLength + 1] = {};
    size_t length = 0;
    for (; text[length] != '\0'; length++) {
        // Longer inputs are not truncated into a match: "NOT_IMPLEMENTEDX"
        // must not find "NOT_IMPLEMENTED".
        if (length == kKeyLength) return unknown;
        key[length] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[length])));
    }
    const std::string_view wanted(key, length);
    auto it = std::lower_bound(table.begin(), table.end(), wanted,
                               [](const CodeName &entry, std::string_view k) { return entry.text < k; });
    if (it == table.end() || it->text != wanted) return unknown;
    return it->value;
}

}  // namespace
}  // namespace zb

// The exported name table, ended by an empty entry: a plain C array because it
// is part of the interface, checked against the lookup table at compile time.
extern "C" ZB_API constexpr dnsCode_t c_dns_rcode_enum[] = {
    {0, "OKAY"},          {1, "FORMAT_ERROR"}, {2, "SERVER_FAILURE"}, {3, "NAME_ERROR"}, {4, "NOT_IMPLEMENTED"},
    {5, "REFUSED"},       {6, "YXDOMAIN"},     {7, "YXRRSET"},        {8, "NXRRSET"},    {9, "NOTAUTH"},
    {10, "NOTZONE"},      {16, "BADVERS"},     {17, "BADKEY"},        {18, "BADTIME"},   {19, "BADMODE"},
    {20, "BADNAME"},      {21, "BADALG"},      {22, "BADTRUNC"},      {23, "BADCOOKIE"}, {3842, "NO_MEMORY"},
    {3843, "BAD_STRING"}, {0, nullptr},
};

namespace zb {
namespace {
constexpr bool ExportedRcodesMatch() {
    for (size_t i = 0; i < kRcodeNames.size(); i++) {
        const dnsCode_t &entry = c_dns_rcode_enum[i];
        if (entry.value != kRcodeNames[i].value || entry.text == nullptr ||
            std::string_view(entry.text) != kRcodeNames[i].text)
            return false;
    }
    return c_dns_rcode_enum[kRcodeNames.size()].text == nullptr;
}
static_assert(ExportedRcodesMatch());
}  // namespace
}  // namespace zb

const char *dns_rcode_enum(int v) { return zb::TextOfValue(zb::kRcodeNames, v, "dns_rcode_enum", "X-UNKN"); }
const char *dns_rcode_text(int v) { return zb::TextOfValue(zb::kRcodeTexts, v, "dns_rcode_text", "Unknown error"); }
const char *dns_type_text(int v) { return zb::TextOfValue(zb::kTypes, v, "dns_type_text", "X-UNKN"); }
const char *dns_class_text(int v) { return zb::TextOfValue(zb::kClasses, v, "dns_class_text", "X-UNKN"); }
const char *dns_op_text(int v) { return zb::TextOfValue(zb::kOpcodeTexts, v, "dns_op_text", "X-UNKNOWN"); }

uint32_t dns_rcode_value(const char *text) { return zb::ValueOfText(zb::kRcodesByName, text, DNS_NOT_IMPLEMENTED); }
uint32_t dns_type_value(const char *text) { return zb::ValueOfText(zb::kTypesByName, text, 65535); }
uint32_t dns_class_value(const char *text) { return zb::ValueOfText(zb::kClassesByName, text, 65535); }
uint32_t dns_op_value(const char *text) { return zb::ValueOfText(zb::kOpcodesByName, text, 1); }
