// The two evaluators: loops that follow the element links from the start
// element until a link is 0.
#include <zembra/dns.h>
#include <zembra/geolookup.h>

#include <cstring>
#include <iterator>

#include "filter/engine.h"

namespace zb {
namespace {

// LoadField reads the field at p as an unsigned number of `length` bytes
// (host byte order; odd widths fill the low-order bytes). Other widths give 0:
// their comparisons read the field themselves.
inline uint64_t LoadField(const uint8_t *p, uint32_t length) {
    switch (length) {
        case 1:
            return *p;
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, sizeof(v));
            return v;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, sizeof(v));
            return v;
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, p, sizeof(v));
            return v;
        }
        case 3:
        case 5:
        case 6:
        case 7: {
            uint64_t v = 0;
            std::memcpy(&v, p, length);
            return v;
        }
        default:
            return 0;
    }
}

// Turns the numeric `data` of an element back into the pointer NewElement stored there; data 0
// gives a null pointer, which the list comparisons test for.
template <typename T>
inline const T *DataPointer(const filterElement_t &e) {
    return reinterpret_cast<const T *>(static_cast<uintptr_t>(e.data));
}

// PayloadLength: the data bytes of the record extension whose slot is `src`
// (its element length lies 2 bytes before), 0 for an element without data.
inline uint32_t PayloadLength(const uint8_t *src) {
    uint16_t length;
    std::memcpy(&length, src - 2, sizeof(length));
    // The 2-byte element length counts the 4-byte element header too, so a length of 20 leaves 16
    // data bytes, and a length of 4 or less gives 0 instead of wrapping below zero.
    return length > 4 ? length - 4u : 0u;
}

// AvailableBytes: how many bytes from `src` on belong to the extension the
// element reads.
uint32_t AvailableBytes(const filterElement_t &e, const uint8_t *src, const recordHandle_t *handle) {
    // The handle test comes first: a slot that points into the handle itself (the EXlocal scratch)
    // is measured to the handle's end, e.g. src at the handle's start gives 424 bytes, whatever
    // extID says. Record extensions then take their own element length, the header its fixed size,
    // and the decode caches the size DecodedSize gives for the option.
    const auto *start = reinterpret_cast<const uint8_t *>(handle);
    if (src >= start && src < start + sizeof(recordHandle_t))  // the scratch area
        return static_cast<uint32_t>(start + sizeof(recordHandle_t) - src);
    if (e.extID < MAXEXTENSIONS) return PayloadLength(src);
    if (e.extID == EXheader) return sizeof(recordHeaderV3_t);
    return DecodedSize(e.option);
}

// FieldFits: the element's field lies within the extension's bytes.
inline bool FieldFits(const filterElement_t &e, const uint8_t *src, const recordHandle_t *handle, uint32_t width) {
    // The sum is formed in 64 bits so a large offset plus width cannot wrap round and pass; e.g.
    // offset 6 with width 4 needs 10 available bytes.
    uint64_t end = uint64_t{e.offset} + width;
    return end <= AvailableBytes(e, src, handle);
}

// TextAt: length of the NUL-terminated text at the element's field, or -1
// when no terminator lies within the extension's bytes.
inline long TextAt(const filterElement_t &e, const uint8_t *src, const recordHandle_t *handle) {
    // Example: 10 available bytes and offset 4 leave room 6, and a NUL at the third byte of the
    // field gives 2. An offset at or past the end returns -1 before the subtraction, which would
    // otherwise wrap.
    uint32_t available = AvailableBytes(e, src, handle);
    if (e.offset >= available) return -1;
    uint32_t room = available - e.offset;
    const void *end = std::memchr(src + e.offset, '\0', room);
    if (end == nullptr) return -1;
    return static_cast<const uint8_t *>(end) - (src + e.offset);
}

// An empty needle or one longer than the haystack gives false without searching; memmem looks at
// exactly `length` bytes, so the haystack need not be NUL-terminated.
bool FindBytes(const uint8_t *haystack, size_t length, const char *needle) {
    size_t needleLength = std::strlen(needle);
    if (needleLength == 0 || needleLength > length) return false;
    return memmem(haystack, length, needle, needleLength) != nullptr;
}

// The address fields a geo lookup reads, by GEO_SRC .. GEO_DST_TUN.
struct GeoFields {
    // Extension IDs of the IPv4 and IPv6 variant and the address offset in each: IPv4 source at 0
    // and destination at 4, IPv6 addresses as two 8-byte words at 0 and 16.
    uint32_t v4Ext, v6Ext, v4Offset, v6Offset;
};
constexpr GeoFields kGeoFields[] = {
    {EXipv4Flow, EXipv6Flow, 0, 0},           // GEO_SRC
    {EXipv4Flow, EXipv6Flow, 4, 16},          // GEO_DST
    {EXnatXlateIPv4, EXnatXlateIPv6, 0, 0},   // GEO_SRC_NAT
    {EXnatXlateIPv4, EXnatXlateIPv6, 4, 16},  // GEO_DST_NAT
    {EXtunIPv4, EXtunIPv6, 0, 0},             // GEO_SRC_TUN
    {EXtunIPv4, EXtunIPv6, 4, 16},            // GEO_DST_TUN
};
// Ties the table length to the GEO_* range so that indexing by which - GEO_SRC stays inside it;
// e.g. GEO_DST_NAT (7) picks entry 3.
static_assert(std::size(kGeoFields) == GEO_DST_TUN - GEO_SRC + 1);

// GeoLookup fills the country code at p on first use for this record.
void GeoLookup(uint8_t *p, uint64_t which, recordHandle_t *handle) {
    // A nonzero first byte means this record's code was already filled (MapRecordHandle clears the
    // scratch), so each country code is resolved at most once per record.
    if (p[0] != 0) return;
    // Writing '..' first marks the field as done, so a selector out of range or a record with
    // neither address extension keeps '..' and later elements do not try again.
    p[0] = '.';
    p[1] = '.';
    if (which < GEO_SRC || which > GEO_DST_TUN) return;
    const GeoFields &fields = kGeoFields[which - GEO_SRC];
    char country[2];
    // The IPv4 variant is preferred; the IPv6 slot is read only when the IPv4 slot is empty.
    if (const auto *v4 = static_cast<const uint8_t *>(Slot(handle, fields.v4Ext))) {
        uint32_t address;
        std::memcpy(&address, v4 + fields.v4Offset, sizeof(address));
        LookupV4Country(address, country);
    } else if (const auto *v6 = static_cast<const uint8_t *>(Slot(handle, fields.v6Ext))) {
        uint64_t address[2];
        std::memcpy(address, v6 + fields.v6Offset, sizeof(address));
        LookupV6Country(address, country);
    } else {
        return;
    }
    p[0] = static_cast<uint8_t>(country[0]);
    p[1] = static_cast<uint8_t>(country[1]);
}

// Compare applies the element's comparison to field value f at p.
bool Compare(const filterElement_t &e, uint64_t f, const uint8_t *src, const uint8_t *p, filterEngine_t *engine,
             recordHandle_t *handle, uint32_t index) {
    // Numeric cases use f as loaded or computed by the caller; the others read from p, the field,
    // or src, the extension's start, and bound themselves through AvailableBytes.
    switch (e.comp) {
        case CMP_EQ:
            return f == e.value;
        case CMP_GT:
            return f > e.value;
        case CMP_LT:
            return f < e.value;
        case CMP_GE:
            return f >= e.value;
        case CMP_LE:
            return f <= e.value;
        case CMP_FLAGS:
            return (f & e.value) == e.value;
        case CMP_NET:
            return (f & e.data) == e.value;
        case CMP_IDENT: {
            if (e.data == 0) return false;
            // Without a set ident the element text is compared with "none", the same default
            // FilterSetParam gives NULL.
            const char *ident = engine->ident != nullptr ? engine->ident : "none";
            return std::strcmp(DataPointer<char>(e), ident) == 0;
        }
        case CMP_STRING: {
            if (e.data == 0) return false;
            // TextAt proves a NUL lies within the extension's bytes, so strcmp on p cannot run
            // past them.
            long length = TextAt(e, src, handle);
            return length >= 0 && std::strcmp(DataPointer<char>(e), reinterpret_cast<const char *>(p)) == 0;
        }
        case CMP_SUBSTRING: {
            if (e.data == 0) return false;
            long length = TextAt(e, src, handle);
            if (length < 0) return false;
            const char *needle = DataPointer<char>(e);
            if (*needle == '\0') return true;  // the empty text occurs in every text
            return FindBytes(p, static_cast<size_t>(length), needle);
        }
        case CMP_BYTES:
            return e.data != 0 && FieldFits(e, src, handle, e.length) &&
                   std::memcmp(DataPointer<uint8_t>(e), p, e.length) == 0;
        case CMP_IPLIST: {
            const IPSet *set = DataPointer<IPSet>(e);
            if (set == nullptr) return false;
            // An IPv4 list uses the loaded 4-byte value; an IPv6 list reads both address words
            // from p, since 16 bytes exceed what LoadField returns.
            if (e.length == 4) return set->Contains4(static_cast<uint32_t>(f));
            if (e.length != 16) return false;
            uint64_t words[2];
            std::memcpy(words, p, sizeof(words));
            return set->Contains6(words[0], words[1]);
        }
        case CMP_U64LIST: {
            const U64Set *set = DataPointer<U64Set>(e);
            return set != nullptr && set->Contains(f);
        }
        case CMP_PAYLOAD:
            if (e.data == 0 || e.extID >= MAXEXTENSIONS) return false;
            // Searches the whole extension from src; the element's offset plays no part here.
            return FindBytes(src, PayloadLength(src), DataPointer<char>(e));
        case CMP_REGEX: {
            if (e.data == 0 || e.extID >= MAXEXTENSIONS) return false;
            // The compiled expression comes from the engine by element index, so each clone
            // matches with its own copy; a missing one makes the element false.
            srxExpr_t *expr = index < engine->regex.size() ? engine->regex[index] : nullptr;
            if (expr == nullptr) return false;
            return srx_MatchExt(expr, reinterpret_cast<const char *>(src), PayloadLength(src), 0) != 0;
        }
        case CMP_GEO: {
            if (e.extID != EXlocal || !FieldFits(e, src, handle, 2)) return false;
            // The field is addressed from the handle, not from src, because country codes live in
            // the handle's scratch bytes; e.data selects which address is looked up.
            auto *field = reinterpret_cast<uint8_t *>(handle) + e.offset;
            if (engine->hasGeoDB != 0) GeoLookup(field, e.data, handle);
            uint16_t code;
            std::memcpy(&code, field, sizeof(code));
            return code == e.value;
        }
        case CMP_DNSNAME:
            // Only the decode caches hold a decoded DNS message for p to point at; record
            // extensions give false.
            if (e.data == 0 || e.extID < EXinPayloadDecoded) return false;
            return dnsSearchName(reinterpret_cast<const dnsMessage_t *>(p), DataPointer<char>(e)) != 0;
        case CMP_DNSIP:
            if (e.data == 0 || e.extID < EXinPayloadDecoded) return false;
            return dnsSearchIP(reinterpret_cast<const dnsMessage_t *>(p), DataPointer<char>(e)) != 0;
        default:
            return false;
    }
}

// LoadsValue: the comparison works on the loaded value (the others read the
// field themselves, within its bounds).
inline bool LoadsValue(uint32_t comp) {
    // Codes 0 to 4 are the ordered comparisons; with FLAGS, NET and the two lists these are the
    // comparisons that use f.
    return comp <= CMP_LE || comp == CMP_FLAGS || comp == CMP_NET || comp == CMP_IPLIST || comp == CMP_U64LIST;
}

// FieldWidth: bytes at the field that the element's value or comparison reads.
uint32_t FieldWidth(const filterElement_t &e) {
    // 0 means no fixed width to bound; NeedsBoundsCheck then checks only when the offset is
    // nonzero.
    switch (e.comp) {
        case CMP_STRING:
        case CMP_SUBSTRING:  // bounded when compared
        case CMP_PAYLOAD:
        case CMP_REGEX:  // read the whole extension, bounded by its length
        case CMP_DNSNAME:
        case CMP_DNSIP:
        case CMP_IDENT:
            return 0;
        case CMP_GEO:
            return 2;
        case CMP_BYTES:
        case CMP_IPLIST:
            return e.length;
        default:
            break;
    }
    if (e.function != FUNC_NONE) {
        // The value functions that read their field: AS (4), Tor (4 or 16), port block (2).
        if (e.function == FUNC_AS_LOOKUP || e.function == FUNC_TOR_LOOKUP || e.function == FUNC_PBLOCK) return e.length;
        return 0;
    }
    // A plain load reads at most 8 bytes; wider fields make LoadField return 0 without reading, so
    // they claim no room.
    return e.length <= 8 ? e.length : 0;
}

}  // namespace

// StaticBytes: the bytes an extension always holds once its slot is set, or 0
// when only the record tells (variable-length extensions).
uint32_t StaticBytes(uint32_t extID, uint16_t option) {
    // extensionTable sizes include the 4-byte element header the slot points past, hence the
    // subtraction; the listed extensions vary in length, so 0 makes every field on them checked.
    if (extID < MAXEXTENSIONS) {
        switch (extID) {
            case EXnbarApp:
            case EXlabel:
            case EXinPayload:
            case EXoutPayload:
            case EXinmonFrame:
                return 0;
            default:
                return extensionTable[extID].size - 4u;
        }
    }
    if (extID == EXlocal) return sizeof(recordHandle_t);
    if (extID == EXheader) return sizeof(recordHeaderV3_t);
    return DecodedSize(option);
}

bool NeedsBoundsCheck(const filterElement_t &e) {
    uint32_t width = FieldWidth(e);
    // Example: an extension of 8 static bytes needs no check for offset 4, width 4 (8 <= 8) but
    // does for offset 6; on a variable extension (0 static bytes) any nonzero offset or width is
    // checked.
    if (width == 0 && e.offset == 0) return false;
    return uint64_t{e.offset} + width > StaticBytes(e.extID, e.option);
}

evalNode_t MakeEvalNode(const filterElement_t &e) {
    evalNode_t n{};
    // Slot 0 belongs to MapRecordHandle, so extension id sits in slot id + 1; an ID at or beyond
    // MAXFILTEREXTENSIONS maps to slot 0.
    n.slot = e.extID < MAXFILTEREXTENSIONS ? e.extID + 1 : 0;
    n.offset = e.offset;
    n.length = e.length;
    n.comp = e.comp;
    n.OnTrue = e.OnTrue;
    n.OnFalse = e.OnFalse;
    n.value = e.value;
    n.data = e.data;
    n.option = e.option;
    n.invert = static_cast<uint8_t>(e.invert);
    n.checkBounds = e.checkBounds;
    // The field is loaded here only when no value function computes the value instead.
    n.loads = e.function == FUNC_NONE && LoadsValue(e.comp) ? 1 : 0;
    // AS elements and elements on the decode caches need work before their slot can be read;
    // RunExtendedFilter does it when it reaches them.
    n.preprocess = e.extID == EXasRouting                                            ? PRE_AS
                   : e.extID == EXinPayloadDecoded || e.extID == EXoutPayloadDecoded ? PRE_PAYLOAD
                                                                                     : PRE_NONE;
    n.function = static_cast<uint8_t>(e.function);
    return n;
}

// Tests each node by loading its field and comparing it for equality with value, without looking
// at comp or function; an empty slot or a field failing its bounds check counts as false.
int RunFilterFast(filterEngine_t *engine, recordHandle_t *handle) {
    uint32_t index = engine->startNode;
    // Start element 0 is the empty filter, which matches nothing.
    if (index == 0) return 0;
    const evalNode_t *nodes = engine->nodes;
    bool result = false;
    uint8_t invert = 0;
    while (index != 0) {
        const evalNode_t &n = nodes[index];
        const auto *src = static_cast<const uint8_t *>(handle->extensionList[n.slot]);
        result = false;
        if (src != nullptr && (n.checkBounds == 0 ||
                               FieldFits(engine->elements[index], src, handle, FieldWidth(engine->elements[index]))))
            result = LoadField(src + n.offset, n.length) == n.value;
        invert = n.invert;
        // The walk ends on a link of 0, and only the last node's result and invert flag decide the
        // return, e.g. a false result with invert 1 gives 1.
        index = result ? n.OnTrue : n.OnFalse;
    }
    return (result ? 1 : 0) ^ invert;
}

int RunExtendedFilter(filterEngine_t *engine, recordHandle_t *handle) {
    uint32_t index = engine->startNode;
    if (index == 0) return 0;
    const evalNode_t *nodes = engine->nodes;
    bool result = false;
    uint8_t invert = 0;
    while (index != 0) {
        const evalNode_t &n = nodes[index];
        invert = n.invert;
        result = false;
        auto *src = static_cast<uint8_t *>(handle->extensionList[n.slot]);
        // Decode-cache elements always take their source from PayloadPreprocess, given the
        // extension ID (slot - 1) and the option; AS elements fall back to AsPreprocess only when
        // the record has no EXasRouting of its own.
        if (__builtin_expect(n.preprocess != PRE_NONE, 0)) {
            if (n.preprocess == PRE_PAYLOAD)
                src = static_cast<uint8_t *>(PayloadPreprocess(n.slot - 1, handle, n.option));
            else if (src == nullptr)
                src = static_cast<uint8_t *>(AsPreprocess(handle));
        }
        if (src != nullptr) {
            const filterElement_t &e = engine->elements[index];
            if (n.checkBounds == 0 || FieldFits(e, src, handle, FieldWidth(e))) {
                uint8_t *p = src + n.offset;
                // f stays 0 for comparisons that neither load nor call a function; Compare reads
                // their field through p.
                uint64_t f = 0;
                if (n.loads)
                    f = LoadField(p, n.length);
                else if (n.function != FUNC_NONE)
                    f = ValueFunction(n.function)(p, n.length, n.data, handle);
                // EQ, GT, LT and NET are answered inline; every other code goes through Compare
                // with the same f.
                switch (n.comp) {
                    case CMP_EQ:
                        result = f == n.value;
                        break;
                    case CMP_GT:
                        result = f > n.value;
                        break;
                    case CMP_LT:
                        result = f < n.value;
                        break;
                    case CMP_NET:
                        result = (f & n.data) == n.value;
                        break;
                    default:
                        result = Compare(e, f, src, p, engine, handle, index);
                }
            }
        }
        index = result ? n.OnTrue : n.OnFalse;
    }
    return (result ? 1 : 0) ^ invert;
}

}  // namespace zb
