// Property: the collector's packet decoder, fed arbitrary datagrams from a
// handful of exporters with its template state carried from one input to
// the next (a template in one input serves data in later ones), never reads
// outside a datagram, never crashes or hangs, and hands the store only
// well-formed V3 records whose size it announced.
//
// Input layout: byte 0 picks the sending exporter (one of 4 addresses and
// ports); the rest is the datagram.

#include <zembra/util.h>
#include <zembra/zbxV3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netflow_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

constexpr size_t kMaxDatagram = 65535;

class CheckingSink : public zbcoll::RecordSink {
   public:
    uint8_t *Reserve(size_t bytes) override {
        buffer_.assign(bytes, 0);
        return buffer_.data();
    }
    void Commit(size_t bytes, const zbcoll::FlowSummary &) override {
        recordHeaderV3_t header;
        if (bytes < sizeof(header) || bytes > buffer_.size()) std::abort();
        std::memcpy(&header, buffer_.data(), sizeof(header));
        if (header.size != bytes || VerifyV3Record(buffer_.data()) != 1) std::abort();
    }
    void SequenceFailure() override {}

   private:
    std::vector<uint8_t> buffer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = (InitLog(0, "fuzz", nullptr, 0), true);
    (void)quiet;
    // Kept across inputs: the template state under test.
    static zbcoll::NetflowDecoder decoder;
    static CheckingSink sink;
    static uint64_t now = 1700000000000;
    if (size < 1 || size - 1 > kMaxDatagram) return 0;
    zbcoll::Source source;
    source.address[15] = static_cast<uint8_t>(1 + (data[0] & 3));
    source.port = static_cast<uint16_t>(2055 + ((data[0] >> 2) & 1));
    now += 1000;
    // A private copy, so that a read past the datagram is a reported overflow.
    std::vector<uint8_t> datagram(data + 1, data + size);
    decoder.Decode(source, datagram, now, sink);
    return 0;
}
