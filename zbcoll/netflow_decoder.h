// netflow_decoder.h: NetFlow v5, NetFlow v9 (RFC 3954) and IPFIX (RFC 7011)
// export packets into V3 flow records.
//
// State is kept per exporter: the sending address and port, the export
// version and the v9 source id / IPFIX observation domain. Each exporter has
// its data templates (each compiled into a sequencer), its options templates,
// its sequence-number expectation and the sampling and clock information its
// options records announced. Every datagram or part of one that cannot be
// used is dropped and counted under its reason; the decoder never reads
// outside the datagram and never stops on bad input.
#ifndef ZBCOLL_NETFLOW_DECODER_H
#define ZBCOLL_NETFLOW_DECODER_H

#include <zembra/zbxV3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zbcoll {

// Why a datagram, a set or a record was dropped.
enum class Drop : int {
    kShortPacket,       // shorter than its header or than its count announces
    kUnknownVersion,    // not 5, 9 or 10
    kBadLength,         // a set or message length that lies
    kBadTemplate,       // a template that cannot be used (no fields, too long, zero length)
    kNoTemplate,        // data whose template is unknown or has expired
    kBadRecord,         // a data record that does not fit its template
    kTooManyExporters,  // exporter table full
    kCount
};
const char *DropName(Drop reason);

// Where the packet came from.
struct Source {
    std::array<uint8_t, 16> address{};  // IPv4 in the last 4 bytes
    bool ipv6 = false;
    uint16_t port = 0;
};

// The summary of one stored record, for the file statistics.
struct FlowSummary {
    uint8_t proto = 0;
    uint64_t packets = 0;
    uint64_t bytes = 0;
    uint64_t msecFirst = 0;
    uint64_t msecLast = 0;
};

// RecordSink receives the records. Reserve returns room for at least `bytes`
// bytes (nullptr: drop the record); Commit stores the record just written
// there.
class RecordSink {
   public:
    virtual ~RecordSink() = default;
    virtual uint8_t *Reserve(size_t bytes) = 0;
    virtual void Commit(size_t bytes, const FlowSummary &summary) = 0;
    virtual void SequenceFailure() = 0;
};

struct ExporterCounters {
    uint64_t packets = 0;
    uint64_t flows = 0;
    uint64_t sequenceFailures = 0;
    std::array<uint64_t, static_cast<size_t>(Drop::kCount)> drops{};
};

struct DecoderOptions {
    // Seconds a template stays usable after it was last announced.
    uint32_t templateLifetime = 1800;
    // Most exporter states kept at once.
    size_t maxExporters = 4096;
    // Largest number of fields accepted in one template.
    uint32_t maxTemplateFields = 1024;
    // Template fields held for all exporters together; a template beyond
    // it is refused, so that no sender can exhaust memory.
    size_t maxTotalFields = size_t{1} << 21;
};

class Exporter;
struct Template;

class NetflowDecoder {
   public:
    explicit NetflowDecoder(DecoderOptions options = {});
    ~NetflowDecoder();
    NetflowDecoder(const NetflowDecoder &) = delete;
    NetflowDecoder &operator=(const NetflowDecoder &) = delete;

    // Decode one datagram received at `nowMsec` (milliseconds since the
    // epoch) and hand every flow record to `sink`.
    void Decode(const Source &source, std::span<const uint8_t> packet, uint64_t nowMsec, RecordSink &sink);

    // Counters of every exporter seen, with a printable name; and the drops
    // that no exporter could be charged with.
    struct ExporterReport {
        std::string name;
        uint16_t exporterID;
        ExporterCounters counters;
        uint32_t samplingInterval;
    };
    std::vector<ExporterReport> Report() const;
    const ExporterCounters &Unattributed() const { return unattributed_; }
    uint64_t TotalDrops() const;

   private:
    struct Key {
        Source source;
        uint8_t version;
        uint32_t domain;
        bool operator<(const Key &other) const;
    };

    Exporter *FindExporter(const Source &source, uint8_t version, uint32_t domain);
    void Count(Exporter *exporter, Drop reason, const char *detail);
    void DecodeV5(const Source &source, std::span<const uint8_t> packet, uint64_t nowMsec, RecordSink &sink);
    void DecodeTemplated(const Source &source, std::span<const uint8_t> packet, uint64_t nowMsec, RecordSink &sink,
                         bool ipfix);

    DecoderOptions options_;
    size_t fieldsHeld_ = 0;  // fields of every template held; outlives the templates
    std::map<Key, std::unique_ptr<Exporter>> exporters_;
    ExporterCounters unattributed_;
    uint16_t nextExporterID_ = 1;
    std::unique_ptr<Template> v5Template_;  // the fixed v5 record as a template
};

}  // namespace zbcoll

#endif
