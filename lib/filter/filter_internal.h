// The filter engine as the grammar and the builders see it: test elements,
// the element array being filled, the sets of list primitives, address
// parsing. Not installed.
//
// A compilation runs in one thread: BeginCompilation (CompileFilter calls it)
// creates an empty element array; the parser creates elements with
// NewElement, links them with Connect_AND, Connect_OR and Invert and leaves the
// root in StartNode; FinishCompilation turns the array into an engine.
#ifndef ZB_FILTER_FILTER_INTERNAL_H
#define ZB_FILTER_FILTER_INTERNAL_H

#include <netdb.h>
#include <sys/socket.h>
#include <zembra/filter.h>
#include <zembra/srx.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// zb_filter_parse parses `text` (the grammar provides it). Returns 0 when the
// text is a valid filter; then StartNode holds the root element (0 for an
// empty text). Nonzero after a syntax error, which it has printed.
int zb_filter_parse(const char *text);

namespace zb {

// Comparison codes of an element (`comp`).
enum : uint32_t {
    CMP_EQ = 0,
    CMP_GT = 1,
    CMP_LT = 2,
    CMP_GE = 3,
    CMP_LE = 4,
    CMP_IDENT = 5,      // data: text, equal to the engine's ident
    CMP_FLAGS = 6,      // every bit of value set in the field
    CMP_STRING = 7,     // data: text, equal to the NUL-terminated text at the field
    CMP_SUBSTRING = 8,  // data: text, found in the NUL-terminated text at the field
    CMP_BYTES = 9,      // data: bytes, `length` of them equal those at the field
    CMP_NET = 10,       // (field AND data) = value
    CMP_IPLIST = 11,    // data: IPSet; length 4 (IPv4) or 16 (IPv6)
    CMP_U64LIST = 12,   // data: U64Set
    CMP_PAYLOAD = 13,   // data: text, found in the payload bytes
    CMP_REGEX = 14,     // data: FilterRegex, matches the payload bytes
    CMP_GEO = 15,       // country code at the field (looked up on demand) = value
    CMP_DNSNAME = 16,   // data: text, dnsSearchName of the decoded message
    CMP_DNSIP = 17,     // data: text, dnsSearchIP of the decoded message
    CMP_COUNT = 18
};

// Pseudo extensions: handle slots beyond the 43 record extensions.
enum : uint32_t {
    EXlocal = 43,              // the handle itself: scratch bytes at offsets 384 and up
    EXheader = 44,             // the record's recordHeaderV3_t
    EXinPayloadDecoded = 45,   // decode cache of EXinPayload
    EXoutPayloadDecoded = 46,  // decode cache of EXoutPayload
    MAXFILTEREXTENSIONS = 47
};

// Byte offsets into the handle (extension EXlocal).
enum : uint32_t {
    OFFgeoSrcIP = 384,
    OFFgeoDstIP = 386,
    OFFgeoSrcNatIP = 388,
    OFFgeoDstNatIP = 390,
    OFFgeoSrcTunIP = 392,
    OFFgeoDstTunIP = 394,
    OFFflowCount = 400,
    OFFasScratchSrc = 412,
    OFFasScratchDst = 416
};

// `data` of a CMP_GEO element: which address is looked up.
enum : uint64_t { GEO_SRC = 4, GEO_DST = 5, GEO_SRC_NAT = 6, GEO_DST_NAT = 7, GEO_SRC_TUN = 8, GEO_DST_TUN = 9 };

// Value functions, by the number NewElement takes (printed names in DumpEngine).
enum : uint32_t {
    FUNC_NONE = 0,
    FUNC_DURATION = 1,
    FUNC_PPS = 2,
    FUNC_BPS = 3,
    FUNC_BPP = 4,
    FUNC_MPLS_LABEL = 5,  // data: stack entry 0..9
    FUNC_MPLS_EOS = 6,
    FUNC_MPLS_EXP = 7,  // data: stack entry 0..9
    FUNC_MPLS_ANY = 8,  // data: the label
    FUNC_PBLOCK = 9,
    FUNC_AS_LOOKUP = 10,  // data: 0 source address, else destination
    FUNC_TOR_LOOKUP = 11,
    FUNC_UNUSED12 = 12,
    FUNC_TTL_EQUAL = 13,
    FUNC_UNUSED14 = 14,
    FUNC_COUNT = 15
};

// `option` of an element on EXinPayloadDecoded / EXoutPayloadDecoded.
enum : uint16_t { OPT_DNS = 1, OPT_TLS = 2, OPT_JA3 = 3, OPT_JA4 = 4 };

// Sizes of the objects the decode caches hold, which bound text comparisons
// on them.
constexpr uint32_t kHandleBytes = sizeof(recordHandle_t);

// ---- Sets of list primitives ----------------------------------------------

// A 128-bit number: an IPv6 address as one value.
__extension__ typedef unsigned __int128 uint128_t;

// ipNode_t: one entry of an IP set: address words and mask words as in the
// record (IPv4: word 0 = 0, the address in word 1), and the family, so that
// IPv4 and IPv6 entries never match each other.
struct ipNode_t {
    uint32_t family;  // AF_INET or AF_INET6
    uint64_t ip[2];
    uint64_t mask[2];  // a prefix mask over the two words
};

// IPSet: addresses and networks of one family each, without overlap: an
// entry inside a network already present is not inserted, and a network
// replaces the entries inside it, so the set means the same whatever the
// order of insertion. Entries are stored as their network (address AND
// mask). Built in one thread; Freeze prepares the search arrays that the
// evaluator reads, after which any number of threads may look up.
class IPSet {
   public:
    // Insert adds the entry; returns false when an entry of the set already
    // covers it (nothing changes) or the family is neither AF_INET nor AF_INET6.
    bool Insert(const ipNode_t &node);
    // Find returns the entry that covers `node` entirely, if there is one.
    std::optional<ipNode_t> Find(const ipNode_t &node) const;
    // Remove removes the entry of exactly `node`'s network; false when there is none.
    bool Remove(const ipNode_t &node);
    size_t Size() const { return v4_.size() + v6_.size(); }
    // Entries returns the entries in order: IPv4 first, then IPv6, each by address.
    std::vector<ipNode_t> Entries() const;

    void Freeze();
    bool Contains4(uint32_t address) const;
    bool Contains6(uint64_t word0, uint64_t word1) const;

   private:
    using u128 = uint128_t;
    std::map<uint32_t, uint32_t> v4_;  // network start -> last address
    std::map<u128, u128> v6_;
    bool frozen_ = false;
    std::vector<uint32_t> v4Start_, v4End_;
    std::vector<u128> v6Start_, v6End_;
};

// U64Set: a set of numbers (ports, AS numbers), with the same build-then-
// freeze discipline as IPSet.
class U64Set {
   public:
    bool Insert(uint64_t value);  // false when already present
    bool Remove(uint64_t value);
    size_t Size() const { return values_.size(); }
    std::vector<uint64_t> Values() const;  // ascending
    void Freeze();
    bool Contains(uint64_t value) const;

   private:
    std::set<uint64_t> values_;
    bool frozen_ = false;
    std::vector<uint64_t> sorted_;
};

// FilterRegex: a payload regular expression. The element keeps the pattern so
// that each engine clone compiles a copy of its own (a compiled expression
// keeps work stacks and is matched by one thread at a time).
class FilterRegex {
   public:
    // Create compiles; nullptr when the pattern does not compile (`error`
    // receives srx_CreateExt's packed error).
    static std::unique_ptr<FilterRegex> Create(const std::string &pattern, const std::string &modifiers,
                                               uint64_t *error);
    ~FilterRegex();
    srxExpr_t *Compiled() const { return expr_; }
    srxExpr_t *CompileCopy() const;  // a new expression; release with srx_Destroy
    const std::string &Pattern() const { return pattern_; }

   private:
    FilterRegex() = default;
    std::string pattern_, modifiers_;
    srxExpr_t *expr_ = nullptr;
};

// ---- Elements --------------------------------------------------------------

// filterElement_t: one test. `data` is a number (a mask, a selector) or a
// pointer whose kind follows from `comp`; pointers are owned by the element
// array (see NewElement).
struct filterElement_t {
    uint32_t extID = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint64_t value = 0;
    uint32_t superblock = 0;
    std::vector<uint32_t> blocklist;
    uint32_t numblocks = 0;
    uint32_t OnTrue = 0;
    uint32_t OnFalse = 0;
    uint16_t invert = 0;
    uint16_t option = 0;
    uint32_t comp = 0;
    uint32_t function = 0;
    const char *fname = "none";
    const char *label = nullptr;
    uint64_t data = 0;
    // Set by FinishCompilation: the field may lie beyond the bytes the
    // extension is sure to hold, so the evaluator checks its bounds.
    uint8_t checkBounds = 0;
};

// StartNode: root element of the filter being compiled; 0 = matches nothing.
// BeginCompilation resets it.
extern uint32_t StartNode;

// BeginCompilation starts a new element array (entry 0 unused), clears
// StartNode and Extended. Any unfinished compilation is discarded.
void BeginCompilation();
// FinishCompilation returns the engine of the current array and StartNode,
// or nullptr when no compilation is open. The array belongs to the engine.
filterEngine_t *FinishCompilation();
// AbandonCompilation releases the current array and everything its elements own.
void AbandonCompilation();

// NewElement creates an element and returns its index (1 and up). `function`
// is a FUNC_* number. `data` is a number, or, by `comp`, a pointer that the
// array takes over: CMP_IDENT, CMP_STRING, CMP_SUBSTRING, CMP_BYTES,
// CMP_PAYLOAD, CMP_DNSNAME, CMP_DNSIP a malloc'ed text (FilterText makes one),
// CMP_IPLIST an IPSet and CMP_U64LIST a U64Set (from `new` or
// std::unique_ptr::release), CMP_REGEX a FilterRegex (likewise). A null
// pointer makes such an element false. Needs an open compilation.
uint32_t NewElement(uint32_t extID, uint32_t offset, uint32_t length, uint64_t value, uint32_t comp, uint32_t function,
                    uint64_t data);
// FilterText copies `text` for an element's data (nullptr -> 0).
uint64_t FilterText(const char *text);
// FilterBytes copies `length` bytes for a CMP_BYTES element.
uint64_t FilterBytes(const void *bytes, size_t length);
// DataOf passes a pointer as element data.
template <typename T>
inline uint64_t DataOf(T *pointer) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

void SetElementOption(uint32_t index, uint16_t option);
// Connect_AND / Connect_OR join two groups; the smaller group may be moved
// first. Return the index of the group's head.
uint32_t Connect_AND(uint32_t a, uint32_t b);
uint32_t Connect_OR(uint32_t a, uint32_t b);
// Invert negates the group headed by `a`; returns `a`.
uint32_t Invert(uint32_t a);
// Element gives read access to an element of the current compilation (tests,
// builders); nullptr for a bad index.
const filterElement_t *Element(uint32_t index);
// ElementCount: NumBlocks of the current compilation (entry 0 included).
uint32_t ElementCount();

// ValueFunctionName: the printed name of a FUNC_* number ("none" if unknown).
const char *ValueFunctionName(uint32_t function);

// ---- Addresses ----------------------------------------------------------------

// ipEntry_t: one parsed address: family, and the two words as in ipNode_t.
struct ipEntry_t {
    uint32_t family;
    uint64_t word[2];
};

// Room of the address scratch array that parseIP fills: at most this many
// addresses of one host name are used.
constexpr int kMaxResolved = 1024;

// parseIP parses an IPv6 literal (text with ':'), a host name (a text with a
// letter; resolved into all its addresses only when `resolve` is nonzero) or
// an IPv4 dotted quad into `out` (kMaxResolved entries). Returns the number of
// entries written; 0 or -1 for a text that is not an address, 0 when the name
// does not resolve, -1 for a name without `resolve`.
int parseIP(const char *text, ipEntry_t *out, int resolve);

// Str2Mac: the MAC address "xx:xx:xx:xx:xx:xx" as a 48-bit number, 0 on error.
uint64_t Str2Mac(const char *text);

// The name service parseIP uses; tests replace it. nullptr restores the
// platform's getaddrinfo, freeaddrinfo and getnameinfo.
struct FilterResolver {
    int (*lookup)(const char *name, const struct addrinfo *hints, struct addrinfo **result);
    void (*release)(struct addrinfo *result);
    int (*reverse)(const struct sockaddr *address, socklen_t length, char *host, socklen_t hostLength);
};
void SetFilterResolver(const FilterResolver *resolver);

}  // namespace zb

#endif
