// The filter engine against hand-written C++ over the same in-memory V3
// records. Compare engine/<name> with handcoded/<name> in one run:
// - typical: src net 10.0.0.0/8 and dst port in [22 25 80 443 8080] and
//   bytes > 1000 and not proto udp, over 1 000 000 records, each record
//   mapped into a handle (engine) or walked for its two extensions (hand);
// - typical_mapped: the same on 2048 records already mapped (evaluation
//   alone, handles in cache);
// - iplist: `src ip in [...]` with 10 000 prefixes against a binary search
//   of a sorted array of the same (non-overlapping) ranges;
// - IPSetBuild: building the set from 100 000 entries.
// The "allocs" counter counts calls of malloc and friends during the timed
// loop (0 expected).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/engine.h"
#include "filter/filter_internal.h"

extern "C" {
// These are glibc's internal allocator entry points; the malloc, calloc and realloc defined below
// forward to them after counting the call.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
}

namespace {
// Every malloc, calloc and realloc call in the process increments this, including calls from the
// benchmark library. RunTypical and RunTypicalMapped reset it to zero just before their timed
// loops, so setup allocations such as building the records or compiling the engine are not
// reported.
long gAllocations = 0;
}  // namespace

extern "C" {
// Defining malloc with C linkage in the executable overrides the libc symbol for the whole
// process, so allocations made inside the filter engine are counted too.
void *malloc(size_t size) {
    gAllocations++;
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
    gAllocations++;
    return __libc_calloc(count, size);
}
void *realloc(void *p, size_t size) {
    gAllocations++;
    return __libc_realloc(p, size);
}
// free is forwarded but not counted, so "allocs" reports allocation calls only.
void free(void *p) { __libc_free(p); }
}

namespace {

using namespace zb;

constexpr size_t kRecords = 1000000;
constexpr size_t kMapped = 2048;  // handles kept mapped: 850 KiB, so that cache misses do not dominate

template <typename T>
void Put(std::vector<uint8_t> &out, uint16_t id, const T &data) {
    // The element length counts the header as well as the payload. Readers therefore step from one
    // element header to the next by adding length, and the payload starts right after the header.
    elementHeader_t header{id, static_cast<uint16_t>(sizeof(header) + sizeof(T))};
    const auto *h = reinterpret_cast<const uint8_t *>(&header);
    out.insert(out.end(), h, h + sizeof(header));
    const auto *d = reinterpret_cast<const uint8_t *>(&data);
    out.insert(out.end(), d, d + sizeof(T));
}

// Records: one buffer, records back to back; offsets of each.
struct Records {
    std::vector<uint8_t> bytes;
    std::vector<size_t> offsets;
};

// The records are built once, on the first call, and shared by every benchmark. The fixed seed 11
// makes each run see the same million records and the same match count.
const Records &TheRecords() {
    static const Records records = [] {
        Records r;
        std::mt19937_64 random(11);
        static const uint16_t ports[] = {22, 25, 53, 80, 123, 443, 8080, 3389};
        for (size_t i = 0; i < kRecords; i++) {
            size_t start = r.bytes.size();
            r.offsets.push_back(start);
            recordHeaderV3_t header{};
            header.type = V3Record;
            r.bytes.insert(r.bytes.end(), reinterpret_cast<uint8_t *>(&header),
                           reinterpret_cast<uint8_t *>(&header) + sizeof(header));
            EXgenericFlow_t generic{};
            generic.msecFirst = 1000 * i;
            generic.msecLast = generic.msecFirst + random() % 5000;
            generic.inPackets = 1 + random() % 100;
            // inBytes falls in 0..2999, so the `bytes > 1000` test passes for roughly two records
            // in three.
            generic.inBytes = random() % 3000;
            generic.srcPort = static_cast<uint16_t>(1024 + random() % 60000);
            // Five of these eight ports are in the filter's port list.
            generic.dstPort = ports[random() % 8];
            // About one record in four is UDP (17), which the filter's `not proto udp` rejects;
            // the rest are 6.
            generic.proto = random() % 4 == 0 ? 17 : 6;
            Put(r.bytes, EXgenericFlow, generic);
            EXipv4Flow_t v4{};
            v4.srcAddr = static_cast<uint32_t>(random() % 2 ? (10u << 24) | (random() & 0xFFFFFF) : random());
            v4.dstAddr = static_cast<uint32_t>(random());
            Put(r.bytes, EXipv4Flow, v4);
            EXflowMisc_t misc{};
            misc.input = static_cast<uint32_t>(random() % 16);
            Put(r.bytes, EXflowMisc, misc);
            // The record's total length and its element count are known only after all three
            // elements are appended. They are patched into the header bytes already in the buffer,
            // at offsets 2 and 4. The length is a uint16_t, so a record must stay under 65536
            // bytes.
            uint16_t size = static_cast<uint16_t>(r.bytes.size() - start);
            std::memcpy(&r.bytes[start + 2], &size, 2);
            uint16_t elements = 3;
            std::memcpy(&r.bytes[start + 4], &elements, 2);
        }
        return r;
    }();
    return records;
}

filterEngine_t *TypicalEngine() {
    BeginCompilation();
    // The four elements follow the filter text in order: the /8 network test with mask 0xFF000000,
    // the port list, the byte threshold and the proto test. The proto test is inverted on the next
    // lines.
    uint32_t net = NewElement(EXipv4Flow, 0, 4, 10u << 24, CMP_NET, FUNC_NONE, 0xFF000000);
    auto *ports = new U64Set;
    for (uint64_t port : {22, 25, 80, 443, 8080}) ports->Insert(port);
    uint32_t port = NewElement(EXgenericFlow, 42, 2, 0, CMP_U64LIST, FUNC_NONE, DataOf(ports));
    uint32_t bytes = NewElement(EXgenericFlow, 32, 8, 1000, CMP_GT, FUNC_NONE, 0);
    uint32_t udp = Invert(NewElement(EXgenericFlow, 44, 1, 17, CMP_EQ, FUNC_NONE, 0));
    // StartNode must be set to the root of the AND chain between BeginCompilation and
    // FinishCompilation. FinishCompilation builds the engine from it.
    StartNode = Connect_AND(Connect_AND(Connect_AND(net, port), bytes), udp);
    return FinishCompilation();
}

// The same filter by hand.
inline bool HandCoded(const EXgenericFlow_t *generic, const EXipv4Flow_t *v4) {
    // A record lacking either extension never matches. HandCoded_Typical passes null when its
    // element walk does not find one.
    if (generic == nullptr || v4 == nullptr) return false;
    uint16_t dstPort;
    uint64_t inBytes;
    uint32_t src;
    uint8_t proto;
    // Each field is copied out with memcpy rather than read through the pointer, so no aligned
    // access is assumed.
    std::memcpy(&src, &v4->srcAddr, 4);
    std::memcpy(&dstPort, &generic->dstPort, 2);
    std::memcpy(&inBytes, &generic->inBytes, 8);
    std::memcpy(&proto, &generic->proto, 1);
    if ((src & 0xFF000000) != (10u << 24)) return false;
    if (dstPort != 22 && dstPort != 25 && dstPort != 80 && dstPort != 443 && dstPort != 8080) return false;
    return inBytes > 1000 && proto != 17;
}

// RunTypical maps every record and filters it with `engine`, which it disposes of.
void RunTypical(benchmark::State &state, filterEngine_t *engine) {
    const Records &records = TheRecords();
    recordHandle_t handle{};
    // MapRecordHandle takes a mutable pointer, so const is cast away from the shared buffer.
    auto *bytes = const_cast<uint8_t *>(records.bytes.data());
    long matches = 0;
    gAllocations = 0;
    for (auto _ : state) {
        for (size_t offset : records.offsets) {
            // The bound passed is the rest of the whole buffer from this offset, not the single
            // record's size. One handle is remapped for every record.
            MapRecordHandle(&handle, bytes + offset, records.bytes.size() - offset, 0);
            matches += FilterRecord(engine, &handle);
        }
    }
    state.counters["allocs"] = static_cast<double>(gAllocations);
    // Each iteration filters every record once, so this is the match count of one pass. It should
    // equal the handcoded/typical counter.
    state.counters["matches"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.offsets.size()));
    // The single reused handle is cleared once, after timing. The engine is disposed here, so the
    // caller must not use it again.
    ClearRecordHandle(&handle);
    DisposeFilter(engine);
}

void Engine_Typical(benchmark::State &state) { RunTypical(state, TypicalEngine()); }

void HandCoded_Typical(benchmark::State &state) {
    const Records &records = TheRecords();
    const uint8_t *bytes = records.bytes.data();
    long matches = 0;
    for (auto _ : state) {
        for (size_t offset : records.offsets) {
            const uint8_t *record = bytes + offset;
            recordHeaderV3_t header;
            std::memcpy(&header, record, sizeof(header));
            const EXgenericFlow_t *generic = nullptr;
            const EXipv4Flow_t *v4 = nullptr;
            size_t position = sizeof(header);
            // The walk stops after numElements entries, or once fewer than the 4 header bytes fit
            // inside the record's declared size.
            for (int i = 0; i < header.numElements && position + 4 <= header.size; i++) {
                elementHeader_t element;
                std::memcpy(&element, record + position, sizeof(element));
                // A length under 4 would leave `position` unchanged or step into the header, so
                // the walk ends instead of looping.
                if (element.length < 4) break;
                if (element.type == EXgenericFlow)
                    generic = reinterpret_cast<const EXgenericFlow_t *>(record + position + 4);
                else if (element.type == EXipv4Flow)
                    v4 = reinterpret_cast<const EXipv4Flow_t *>(record + position + 4);
                position += element.length;
            }
            matches += HandCoded(generic, v4) ? 1 : 0;
        }
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.offsets.size()));
}

// 2048 handles are mapped once from the first 2048 records and kept for the process lifetime. Both
// typical_mapped benchmarks share them, so their timings cover evaluation alone.
std::vector<recordHandle_t> &MappedHandles() {
    static std::vector<recordHandle_t> handles = [] {
        const Records &records = TheRecords();
        std::vector<recordHandle_t> out(kMapped);
        auto *bytes = const_cast<uint8_t *>(records.bytes.data());
        for (size_t i = 0; i < kMapped; i++) {
            // Each handle is zeroed before its first mapping.
            std::memset(&out[i], 0, sizeof(out[i]));
            MapRecordHandle(&out[i], bytes + records.offsets[i], records.bytes.size() - records.offsets[i], 0);
        }
        return out;
    }();
    return handles;
}

// RunTypicalMapped filters the premapped records with `engine`, which it
// disposes of.
void RunTypicalMapped(benchmark::State &state, filterEngine_t *engine) {
    std::vector<recordHandle_t> &handles = MappedHandles();
    long matches = 0;
    gAllocations = 0;
    for (auto _ : state) {
        for (recordHandle_t &handle : handles) matches += FilterRecord(engine, &handle);
        benchmark::DoNotOptimize(matches);
    }
    state.counters["allocs"] = static_cast<double>(gAllocations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * handles.size()));
    DisposeFilter(engine);
}

void Engine_TypicalMapped(benchmark::State &state) { RunTypicalMapped(state, TypicalEngine()); }

void HandCoded_TypicalMapped(benchmark::State &state) {
    std::vector<recordHandle_t> &handles = MappedHandles();
    long matches = 0;
    for (auto _ : state) {
        for (recordHandle_t &handle : handles)
            matches += HandCoded(static_cast<const EXgenericFlow_t *>(Slot(&handle, EXgenericFlow)),
                                 static_cast<const EXipv4Flow_t *>(Slot(&handle, EXipv4Flow)))
                           ? 1
                           : 0;
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * handles.size()));
}

// ---- ip in [ ... ] --------------------------------------------------------

std::vector<ipNode_t> RandomPrefixes(size_t count, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<ipNode_t> nodes;
    for (size_t i = 0; i < count; i++) {
        // Prefix lengths are drawn from 16..32. For a /24, `~0 << 8` leaves the low 32 bits
        // 0xFFFFFF00.
        int prefix = 16 + static_cast<int>(random() % 17);
        nodes.push_back({AF_INET, {0, random() & 0xFFFFFFFF}, {0, ~uint64_t{0} << (32 - prefix)}});
    }
    return nodes;
}

struct ListFixture {
    IPSet set;
    std::vector<uint32_t> starts, ends;  // the baseline: sorted ranges
    std::vector<uint32_t> probes;
};

const ListFixture &TheList() {
    static const ListFixture fixture = [] {
        ListFixture f;
        // The 10 000 random prefixes may overlap. The baseline arrays are filled from the frozen
        // set's Entries, and SortedArray_IpList's binary search relies on those coming out sorted
        // by start and disjoint.
        for (const ipNode_t &node : RandomPrefixes(10000, 5)) f.set.Insert(node);
        f.set.Freeze();
        for (const ipNode_t &e : f.set.Entries()) {
            auto start = static_cast<uint32_t>(e.ip[1]);
            f.starts.push_back(start);
            // The range end sets every host bit. For a /24 starting at 0x0A000100, the end is
            // 0x0A0001FF.
            f.ends.push_back(start | ~static_cast<uint32_t>(e.mask[1]));
        }
        std::mt19937_64 random(9);
        for (int i = 0; i < 65536; i++) {
            // Half the probes inside a listed range.
            size_t k = random() % f.starts.size();
            // Odd-numbered probes land inside a randomly chosen listed range, and even-numbered
            // ones are any 32-bit address, so about half the probes plus the chance hits are
            // found.
            f.probes.push_back(i % 2 ? f.starts[k] + static_cast<uint32_t>(random() % (f.ends[k] - f.starts[k] + 1))
                                     : static_cast<uint32_t>(random()));
        }
        return f;
    }();
    return fixture;
}

void Engine_IpList(benchmark::State &state) {
    const ListFixture &list = TheList();
    // The element owns its set: give it a copy.
    BeginCompilation();
    auto *set = new IPSet(list.set);
    StartNode = NewElement(EXipv4Flow, 0, 4, 0, CMP_IPLIST, FUNC_NONE, DataOf(set));
    filterEngine_t *engine = FinishCompilation();
    // One handle per probe address, pointing at a small IPv4 element.
    std::vector<uint8_t> elements(list.probes.size() * 12);
    std::vector<recordHandle_t> handles(list.probes.size());
    for (size_t i = 0; i < list.probes.size(); i++) {
        elementHeader_t header{EXipv4Flow, 12};
        std::memcpy(&elements[12 * i], &header, 4);
        std::memcpy(&elements[12 * i + 4], &list.probes[i], 4);
        std::memset(&handles[i], 0, sizeof(handles[i]));
        // The handles are never mapped from records. Only the IPv4 slot is set, pointing at the
        // payload, and everything else stays zeroed.
        Slot(&handles[i], EXipv4Flow) = &elements[12 * i + 4];
    }
    long hits = 0;
    for (auto _ : state) {
        for (recordHandle_t &handle : handles) hits += FilterRecord(engine, &handle);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * handles.size()));
    DisposeFilter(engine);
}

void Set_IpList(benchmark::State &state) {
    const ListFixture &list = TheList();
    long hits = 0;
    for (auto _ : state) {
        for (uint32_t address : list.probes) hits += list.set.Contains4(address) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.probes.size()));
}

void SortedArray_IpList(benchmark::State &state) {
    const ListFixture &list = TheList();
    long hits = 0;
    for (auto _ : state) {
        for (uint32_t address : list.probes) {
            // upper_bound finds the first range starting above the address, so only the range
            // before it can contain the address. With starts {10, 50} and ends {20, 60}, address
            // 55 picks index 1 and hits because 55 ≤ 60. Address 30 picks index 0 and misses
            // because 30 > 20.
            auto it = std::upper_bound(list.starts.begin(), list.starts.end(), address);
            if (it != list.starts.begin() && address <= list.ends[static_cast<size_t>(it - list.starts.begin()) - 1])
                hits++;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.probes.size()));
}

void IPSetBuild(benchmark::State &state) {
    // The prefixes, generated with seed 3 and state.range(0) entries, are drawn outside the timed
    // loop. Only inserting and freezing are timed.
    std::vector<ipNode_t> nodes = RandomPrefixes(static_cast<size_t>(state.range(0)), 3);
    for (auto _ : state) {
        IPSet set;
        for (const ipNode_t &node : nodes) set.Insert(node);
        set.Freeze();
        // Passing Size through DoNotOptimize keeps the build from being discarded.
        benchmark::DoNotOptimize(set.Size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(Engine_Typical)->Name("engine/typical")->Unit(benchmark::kMillisecond);
BENCHMARK(HandCoded_Typical)->Name("handcoded/typical")->Unit(benchmark::kMillisecond);
BENCHMARK(Engine_TypicalMapped)->Name("engine/typical_mapped")->Unit(benchmark::kMicrosecond);
BENCHMARK(HandCoded_TypicalMapped)->Name("handcoded/typical_mapped")->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine_IpList)->Name("engine/iplist")->Unit(benchmark::kMicrosecond);
BENCHMARK(Set_IpList)->Name("set/iplist")->Unit(benchmark::kMicrosecond);
BENCHMARK(SortedArray_IpList)->Name("sortedarray/iplist")->Unit(benchmark::kMicrosecond);
// The single argument, 100 000, is the number of prefixes inserted.
BENCHMARK(IPSetBuild)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- From filter text ---------------------------------------------------------
// text/typical*: the typical filter compiled by CompileFilter from its text,
// against handcoded/typical* above. compile/iplist_file: ReadFilter and
// CompileFilter of a filter file holding `ip in [ ... ]` with 100 000
// addresses and networks (IPv4 and IPv6, one per line).

namespace {

constexpr const char *kTypicalText =
    "src net 10.0.0.0/8 and dst port in [22 25 80 443 8080] and bytes > 1000 and not proto udp";

// The text-compiled engine goes through the same RunTypical path, so its allocs and matches
// counters compare directly with engine/typical and handcoded/typical.
void Text_Typical(benchmark::State &state) { RunTypical(state, CompileFilter(kTypicalText)); }

void Text_TypicalMapped(benchmark::State &state) { RunTypicalMapped(state, CompileFilter(kTypicalText)); }

// WriteListFile writes the filter file for one run of the benchmark (each
// repetition removes it again): every third entry an IPv6 address or
// network, the others IPv4 addresses and /16../32 networks.
std::string WriteListFile() {
    // The process id in the name keeps concurrent runs from writing the same file.
    std::string name = "/tmp/zb_filter_bench_list_" + std::to_string(getpid());
    FILE *file = std::fopen(name.c_str(), "w");
    std::mt19937_64 random(17);
    // The file begins with a `#` comment line, then opens the list.
    std::fprintf(file, "# 100 000 addresses and networks\nip in [\n");
    for (int i = 0; i < 100000; i++) {
        uint64_t r = random();
        // Every third entry is IPv6 under 2001:db8::/32. Among those, odd i gives /128 and even i
        // gives /64: i = 3 yields /128, while i = 0 and i = 6 yield /64.
        if (i % 3 == 0) {
            std::fprintf(file, "2001:db8:%x:%x::%x/%d\n", static_cast<unsigned>(r & 0xFFFF),
                         static_cast<unsigned>((r >> 16) & 0xFFFF), static_cast<unsigned>((r >> 32) & 0xFFFF),
                         i % 2 ? 128 : 64);
        } else {
            // The four low bytes of r become the octets, and bits from 40 up choose a prefix of
            // 16..32.
            std::fprintf(file, "%u.%u.%u.%u/%d\n", static_cast<unsigned>(r & 0xFF),
                         static_cast<unsigned>((r >> 8) & 0xFF), static_cast<unsigned>((r >> 16) & 0xFF),
                         static_cast<unsigned>((r >> 24) & 0xFF), 16 + static_cast<int>((r >> 40) % 17));
        }
    }
    std::fprintf(file, "]\n");
    std::fclose(file);
    return name;
}

void Compile_IpListFile(benchmark::State &state) {
    const std::string path = WriteListFile();
    size_t entries = 0;
    for (auto _ : state) {
        // Reading and compiling are both inside the timed loop. The text buffer from ReadFilter is
        // released with free after the engine is disposed.
        char *text = ReadFilter(path.c_str());
        filterEngine_t *engine = CompileFilter(text);
        // Counts successful compilations; the "compiled" counter is 1.0 when every iteration
        // produced an engine.
        entries += engine != nullptr ? 1 : 0;
        DisposeFilter(engine);
        std::free(text);
    }
    state.counters["compiled"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
    // The list file is removed only after all iterations, so each iteration reads the same file.
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(Text_Typical)->Name("text/typical")->Unit(benchmark::kMillisecond);
BENCHMARK(Text_TypicalMapped)->Name("text/typical_mapped")->Unit(benchmark::kMicrosecond);
// The run is fixed at three iterations.
BENCHMARK(Compile_IpListFile)->Name("compile/iplist_file")->Unit(benchmark::kMillisecond)->Iterations(3);
