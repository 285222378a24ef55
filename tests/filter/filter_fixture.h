// Test helpers for the filter engine: engines built from elements, records
// built field by field and mapped into a record handle.
#ifndef ZB_TESTS_FILTER_FILTER_FIXTURE_H
#define ZB_TESTS_FILTER_FILTER_FIXTURE_H

#include <zembra/filter.h>
#include <zembra/zbxV3.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter/engine.h"
#include "filter/filter_internal.h"
#include "records/v3_builder.h"

namespace zb::test {

struct EngineDeleter {
    void operator()(filterEngine_t *engine) const { DisposeFilter(engine); }
};
using Engine = std::unique_ptr<filterEngine_t, EngineDeleter>;

// Build compiles an engine from the elements `build` creates; `build`
// returns the root index.
inline Engine Build(const std::function<uint32_t()> &build) {
    BeginCompilation();
    StartNode = build();
    return Engine(FinishCompilation());
}

// One element as a whole filter.
inline Engine One(uint32_t extID, uint32_t offset, uint32_t length, uint64_t value, uint32_t comp,
                  uint32_t function = FUNC_NONE, uint64_t data = 0, uint16_t option = 0) {
    return Build([&] {
        uint32_t index = NewElement(extID, offset, length, value, comp, function, data);
        if (option != 0) SetElementOption(index, option);
        return index;
    });
}

inline uint32_t V4(int a, int b, int c, int d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
           static_cast<uint32_t>(d);
}

inline EXgenericFlow_t Generic(uint16_t srcPort, uint16_t dstPort, uint8_t proto, uint64_t first = 1000,
                               uint64_t last = 3000, uint64_t packets = 10, uint64_t bytes = 1500) {
    EXgenericFlow_t g{};
    g.msecFirst = first;
    g.msecLast = last;
    g.inPackets = packets;
    g.inBytes = bytes;
    g.srcPort = srcPort;
    g.dstPort = dstPort;
    g.proto = proto;
    return g;
}

inline EXipv4Flow_t Ipv4(uint32_t src, uint32_t dst) {
    EXipv4Flow_t a{};
    a.srcAddr = src;
    a.dstAddr = dst;
    return a;
}

// Record owns the bytes of a record and a handle mapped onto them. The
// handle is released (decode caches too) when the record goes.
class Record {
   public:
    explicit Record(const zbtest::RecordBuilder &builder, uint64_t count = 0) : bytes_(builder.Bytes()) {
        std::memset(&handle_, 0, sizeof(handle_));
        mapped_ = MapRecordHandle(&handle_, bytes_.data(), bytes_.size(), count);
    }
    ~Record() { ClearRecordHandle(&handle_); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    recordHandle_t *Handle() { return &handle_; }
    int Mapped() const { return mapped_; }
    // Remap clears what the engine wrote into the handle.
    void Remap() { mapped_ = MapRecordHandle(&handle_, bytes_.data(), bytes_.size(), handle_.flowCount); }
    std::vector<uint8_t> &Bytes() { return bytes_; }

   private:
    std::vector<uint8_t> bytes_;
    recordHandle_t handle_;
    int mapped_ = 0;
};

inline int Verdict(const Engine &engine, Record &record) { return FilterRecord(engine.get(), record.Handle()); }

}  // namespace zb::test

#endif
