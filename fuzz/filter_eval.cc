// Property: evaluating fixed filters on any record never crashes, reads
// outside the record or the decoded payloads, or leaks. The record is the
// input (copied into a buffer of exactly its size); the engines are built
// once from elements and test every comparison, value function and payload
// decoder. The first input byte selects whether the record header is made
// consistent (type and size), so that both the mapping's checks and the
// evaluation behind them are reached.
//
// Undecodable DNS payloads are logged on standard error; run libFuzzer with
// -close_fd_mask=2 to keep the output readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "filter/engine.h"
#include "filter/filter_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using namespace zb;

// A V3 record is at most 65535 bytes (its size field).
constexpr size_t kMaxInput = 65536;

struct Term {
    uint32_t ext, offset, length;
    uint64_t value;
    uint32_t comp, function;
    uint64_t data;
    uint16_t option;
};

IPSet *MixedSet() {
    auto *set = new IPSet;
    set->Insert({AF_INET, {0, 0x0A000000}, {0, ~uint64_t{0} << 24}});
    set->Insert({AF_INET6, {0x20010db800000000, 0}, {~uint64_t{0} << 32, 0}});
    return set;
}

U64Set *Ports() {
    auto *set = new U64Set;
    for (uint64_t port : {53, 80, 443}) set->Insert(port);
    return set;
}

std::vector<Term> Elements() {
    return {
        {EXgenericFlow, 42, 2, 80, CMP_EQ, 0, 0, 0},
        {EXgenericFlow, 32, 8, 1000, CMP_GT, 0, 0, 0},
        {EXgenericFlow, 45, 1, 2, CMP_FLAGS, 0, 0, 0},
        {EXipv4Flow, 0, 4, 0x0A000000, CMP_NET, 0, 0xFF000000, 0},
        {EXipv4Flow, 4, 4, 0, CMP_IPLIST, 0, DataOf(MixedSet()), 0},
        {EXipv6Flow, 16, 16, 0, CMP_IPLIST, 0, DataOf(MixedSet()), 0},
        {EXipv6Flow, 8, 8, 1, CMP_NET, 0, ~uint64_t{0}, 0},
        {EXgenericFlow, 40, 2, 0, CMP_U64LIST, 0, DataOf(Ports()), 0},
        {EXmacAddr, 0, 6, 0x112233445566, CMP_EQ, 0, 0, 0},
        {EXnselUser, 0, 0, 0, CMP_STRING, 0, FilterText("admin"), 0},
        {EXnselUser, 0, 0, 0, CMP_SUBSTRING, 0, FilterText("dm"), 0},
        {EXpfinfo, 20, 4, 0, CMP_STRING, 0, FilterText("em0"), 0},
        {EXlabel, 0, 0, 0, CMP_SUBSTRING, 0, FilterText("lab"), 0},
        {EXlabel, 2, 0, 0, CMP_STRING, 0, FilterText(""), 0},
        {EXnbarApp, 0, 4, 0, CMP_BYTES, 0, FilterBytes("\x01\x02\x03\x04", 4), 0},
        {EXnbarApp, 1, 8, 7, CMP_EQ, 0, 0, 0},
        {EXheader, 0, 0, 0, CMP_IDENT, 0, FilterText("none"), 0},
        {EXheader, 6, 1, 1, CMP_EQ, 0, 0, 0},
        {EXlocal, OFFflowCount, 8, 1, CMP_GE, 0, 0, 0},
        {EXinPayload, 0, 0, 0, CMP_PAYLOAD, 0, FilterText("GET"), 0},
        {EXoutPayload, 0, 0, 0, CMP_PAYLOAD, 0, FilterText("HTTP/1.1 200"), 0},
        {EXinPayload, 0, 0, 0, CMP_REGEX, 0, DataOf(FilterRegex::Create("(a|b)+c", "i", nullptr).release()), 0},
        {EXinmonFrame, 0, 0, 0, CMP_PAYLOAD, 0, FilterText("\xff"), 0},
        {EXinPayloadDecoded, 0, 0, 0, CMP_DNSNAME, 0, FilterText("example"), OPT_DNS},
        {EXoutPayloadDecoded, 0, 0, 0, CMP_DNSIP, 0, FilterText("192.0.2."), OPT_DNS},
        {EXinPayloadDecoded, 4, 2, 0x0303, CMP_EQ, 0, 0, OPT_TLS},
        {EXinPayloadDecoded, 344, 256, 0, CMP_SUBSTRING, 0, FilterText("example"), OPT_TLS},
        {EXinPayloadDecoded, 0, 32, 0, CMP_STRING, 0, FilterText("0123456789abcdef0123456789abcdef"), OPT_JA3},
        {EXinPayloadDecoded, 4, 36, 0, CMP_STRING, 0, FilterText("t13d1516h2_8daaf6152771_e5627efa2ab1"), OPT_JA4},
        {EXoutPayloadDecoded, 4, 32, 0, CMP_EQ, 0, 0, OPT_JA4},
        {EXgenericFlow, 0, 8, 100, CMP_GT, FUNC_DURATION, 0, 0},
        {EXgenericFlow, 0, 8, 100, CMP_GT, FUNC_PPS, 0, 0},
        {EXgenericFlow, 0, 8, 100, CMP_GT, FUNC_BPS, 0, 0},
        {EXgenericFlow, 0, 8, 100, CMP_GT, FUNC_BPP, 0, 0},
        {EXmplsLabel, 0, 0, 16, CMP_EQ, FUNC_MPLS_LABEL, 9, 0},
        {EXmplsLabel, 0, 0, 16, CMP_EQ, FUNC_MPLS_LABEL, 12, 0},
        {EXmplsLabel, 0, 0, 16, CMP_EQ, FUNC_MPLS_EOS, 0, 0},
        {EXmplsLabel, 0, 0, 3, CMP_EQ, FUNC_MPLS_EXP, 2, 0},
        {EXmplsLabel, 0, 0, 16, CMP_EQ, FUNC_MPLS_ANY, 16, 0},
        {EXgenericFlow, 40, 2, 1, CMP_EQ, FUNC_PBLOCK, 0, 0},
        {EXasRouting, 0, 4, 0, CMP_EQ, FUNC_AS_LOOKUP, 0, 0},
        {EXasRouting, 4, 4, 0, CMP_EQ, FUNC_AS_LOOKUP, 4, 0},
        {EXasAdjacent, 4, 4, 0, CMP_EQ, FUNC_AS_LOOKUP, 0, 0},
        {EXipv4Flow, 0, 4, 1, CMP_EQ, FUNC_TOR_LOOKUP, 0, 0},
        {EXipv6Flow, 0, 16, 1, CMP_EQ, FUNC_TOR_LOOKUP, 0, 0},
        {EXipInfo, 2, 1, 1, CMP_EQ, FUNC_TTL_EQUAL, 0, 0},
        {EXlocal, OFFgeoSrcIP, 2, 'D' | 'E' << 8, CMP_GEO, 0, GEO_SRC, 0},
        {EXlocal, OFFgeoDstTunIP, 2, '.' | '.' << 8, CMP_GEO, 0, GEO_DST_TUN, 0},
    };
}

struct EngineDeleter {
    void operator()(filterEngine_t *engine) const { DisposeFilter(engine); }
};
using EnginePtr = std::unique_ptr<filterEngine_t, EngineDeleter>;

// Engines: one per element, and all of them joined by "and" and by "or"
// with every other one negated, so that links across kinds are followed.
const std::vector<EnginePtr> &Engines() {
    static const std::vector<EnginePtr> engines = [] {
        std::vector<EnginePtr> out;
        std::vector<Term> specs = Elements();
        auto make = [](const Term &s) {
            uint32_t index = NewElement(s.ext, s.offset, s.length, s.value, s.comp, s.function, s.data);
            if (s.option != 0) SetElementOption(index, s.option);
            return index;
        };
        for (const Term &s : specs) {
            BeginCompilation();
            StartNode = make(s);
            out.emplace_back(FinishCompilation());
        }
        // The joined engines own their operands too: rebuild them.
        for (int join = 0; join < 2; join++) {
            std::vector<Term> fresh = Elements();
            BeginCompilation();
            uint32_t root = 0;
            for (size_t i = 0; i < fresh.size(); i++) {
                uint32_t e = make(fresh[i]);
                if (i % 2) e = Invert(e);
                root = root == 0 ? e : (join ? Connect_OR(root, e) : Connect_AND(root, e));
            }
            StartNode = root;
            out.emplace_back(FinishCompilation());
        }
        for (const EnginePtr &engine : out) FilterSetParam(engine.get(), nullptr, 1);
        return out;
    }();
    return engines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    bool fixHeader = (data[0] & 1) != 0;
    data++, size--;
    std::vector<uint8_t> record(data, data + size);
    record.shrink_to_fit();
    if (fixHeader && size >= sizeof(recordHeaderV3_t)) {
        uint16_t type = V3Record, length = static_cast<uint16_t>(size);
        std::memcpy(&record[0], &type, 2);
        std::memcpy(&record[2], &length, 2);
    }
    recordHandle_t handle;
    std::memset(&handle, 0, sizeof(handle));
    for (const EnginePtr &engine : Engines()) {
        MapRecordHandle(&handle, record.empty() ? nullptr : record.data(), record.size(), size);
        (void)FilterRecord(engine.get(), &handle);
        (void)FilterRecord(engine.get(), &handle);  // again on the same handle: the caches answer
    }
    ClearRecordHandle(&handle);
    return 0;
}
