// Property: CompileFilter accepts or rejects any text without a crash, a
// leak, a stack overflow or an exit, and a compiled filter evaluates on a
// few records (IPv4, IPv6, payload) to 0 or 1 in both a clone and the
// original. The lexer's exits are neutralised (see filter_fuzz_setup.h).

#include <zembra/filter.h>
#include <zembra/zbxV3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter_fuzz_setup.h"

// Declared extern "C" so that libFuzzer finds the entry point by its unmangled name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

constexpr size_t kMaxInput = 65536;  // room for nesting beyond the parser's stack

// Record builds a V3 record element by element.
class Record {
   public:
    // Starts with a zeroed header of sizeof(recordHeaderV3_t) bytes and writes V3Record as the
    // 16-bit value at offset 0, so an empty Record is already a complete record with no elements.
    Record() : bytes_(sizeof(recordHeaderV3_t), 0) { Patch(0, V3Record); }
    template <typename T>
    Record &Add(uint16_t id, const T &value) {
        return AddBytes(id, &value, sizeof(value));
    }
    // Appends an element header, whose length counts the header plus the value, and then the
    // value. It then rewrites the record's size and numElements, so the bytes form a complete
    // record after every call. Both fields are 16-bit, which the small records built here stay
    // well within.
    Record &AddBytes(uint16_t id, const void *value, size_t length) {
        elementHeader_t header{id, static_cast<uint16_t>(sizeof(elementHeader_t) + length)};
        const auto *h = reinterpret_cast<const uint8_t *>(&header);
        bytes_.insert(bytes_.end(), h, h + sizeof(header));
        const auto *v = static_cast<const uint8_t *>(value);
        bytes_.insert(bytes_.end(), v, v + length);
        elements_++;
        Patch(offsetof(recordHeaderV3_t, size), static_cast<uint16_t>(bytes_.size()));
        Patch(offsetof(recordHeaderV3_t, numElements), elements_);
        return *this;
    }
    // Public so that callers can take the finished bytes straight off a chained Add call.
    std::vector<uint8_t> bytes_;

   private:
    void Patch(size_t offset, uint16_t value) { std::memcpy(bytes_.data() + offset, &value, sizeof(value)); }
    uint16_t elements_ = 0;
};

// Built once, on the first call. The four records are TCP over IPv4 with AS routing, UDP over IPv6
// with an MPLS label, TCP over IPv4 with in and out payloads, and a bare header with no elements,
// so that filters meet both missing and present elements.
std::vector<std::vector<uint8_t>> &Records() {
    static std::vector<std::vector<uint8_t>> records = [] {
        EXgenericFlow_t tcp{};
        tcp.msecFirst = 1000, tcp.msecLast = 5000, tcp.inPackets = 10, tcp.inBytes = 1500;
        tcp.srcPort = 40000, tcp.dstPort = 443, tcp.proto = 6, tcp.tcpFlags = 0x12;
        EXipv4Flow_t v4{0x0A000001, 0xC0A80101};
        EXipv6Flow_t v6{{0x20010db800000000ULL, 1}, {0xfe80000000000000ULL, 2}};
        EXmplsLabel_t mpls{};
        mpls.mplsLabel[0] = 100 << 4 | 1;
        EXasRouting_t as{64500, 0};
        const char payload[] = "GET / HTTP/1.1\r\nHost: example.org\r\n\r\n";
        std::vector<std::vector<uint8_t>> built;
        built.push_back(Record().Add(EXgenericFlow, tcp).Add(EXipv4Flow, v4).Add(EXasRouting, as).bytes_);
        EXgenericFlow_t udp = tcp;
        // msecLast equals msecFirst here, which gives this flow a zero duration.
        udp.proto = 17, udp.srcPort = 53, udp.msecLast = 1000;
        built.push_back(Record().Add(EXgenericFlow, udp).Add(EXipv6Flow, v6).Add(EXmplsLabel, mpls).bytes_);
        built.push_back(Record()
                            .Add(EXgenericFlow, tcp)
                            .Add(EXipv4Flow, v4)
                            .AddBytes(EXinPayload, payload, sizeof(payload) - 1)
                            .AddBytes(EXoutPayload, payload, 4)
                            .bytes_);
        built.push_back(Record().bytes_);
        return built;
    }();
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = zbfuzz::SetUpFilterFuzzing();
    if (!ready || size > kMaxInput) return 0;
    // The copy adds the terminator that the fuzz data lacks; an embedded NUL ends the text that
    // CompileFilter sees.
    std::string text(reinterpret_cast<const char *>(data), size);
    filterEngine_t *engine = CompileFilter(text.c_str());
    if (engine == nullptr) return 0;
    filterEngine_t *clone = FilterCloneEngine(engine);
    FilterSetParam(clone, "router1", 0);
    recordHandle_t handle{};
    // Taken by value, so whatever evaluation does to the bytes through the handle never reaches
    // the shared set.
    for (std::vector<uint8_t> record : Records()) {
        MapRecordHandle(&handle, record.data(), record.size(), 7);
        int verdict = FilterRecord(engine, &handle);
        // Mapped again so that the clone starts from a freshly mapped handle rather than one the
        // first evaluation has already used.
        MapRecordHandle(&handle, record.data(), record.size(), 7);
        int cloned = FilterRecord(clone, &handle);
        if ((verdict != 0 && verdict != 1) || (cloned != 0 && cloned != 1)) std::abort();
    }
    // Everything is released, so that the leak check catches anything CompileFilter or the clone
    // still holds.
    ClearRecordHandle(&handle);
    DisposeFilter(clone);
    DisposeFilter(engine);
    return 0;
}
