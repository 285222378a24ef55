// The packet decoder: export headers, template and options-template sets,
// data sets, per-exporter state, and the fix-ups that turn exporter clock
// values into absolute times after the sequencer has filled a record.
#include "netflow_decoder.h"

#include <arpa/inet.h>
#include <zembra/util.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "element_map.h"

namespace zbcoll {

namespace {

using zb::LoadBE16;
using zb::LoadBE32;
using zb::LoadBE64;

constexpr size_t kV5HeaderSize = 24;
constexpr size_t kV5RecordSize = 48;
// With 48-byte records behind a 24-byte header, the largest acceptable v5 datagram is 24 + 30 * 48
// = 1464 bytes.
constexpr uint16_t kV5MaxCount = 30;
constexpr size_t kV9HeaderSize = 20;
constexpr size_t kIpfixHeaderSize = 16;
constexpr size_t kSetHeaderSize = 4;
// Set ids from 256 up are data sets named by their template id. Templates announced with an id
// below 256 are refused as reserved.
constexpr uint16_t kFirstDataSetId = 256;
// This is the largest record the decoder builds, and it matches the 16-bit size that AppendElement
// writes into the record header.
constexpr size_t kMaxRecordSize = 65535;
// Room behind the sequencer's elements for the elements the decoder adds.
constexpr size_t kAddedElements = EXipReceivedV6Size + EXsamplerInfoSize;
// Most templates (data and options) one exporter may hold; beyond it new
// template ids are refused, so that one sender cannot exhaust memory.
constexpr size_t kMaxTemplatesPerExporter = 1024;
// Seconds between 1900-01-01 (NTP era 0) and 1970-01-01.
constexpr uint64_t kNtpToUnix = 2208988800ull;

constexpr const char *kDropNames[] = {"short packet", "unknown version", "bad length",        "bad template",
                                      "no template",  "bad record",      "too many exporters"};
// kDropNames is indexed by Drop, so its order must follow the enum. The assert checks only that
// the two sizes match.
static_assert(std::size(kDropNames) == static_cast<size_t>(Drop::kCount));

// At most kBurst log lines in each window of kWindowMsec; lines beyond that
// are counted and the count is reported with the next line let through.
class LogLimiter {
   public:
    bool Allow(uint64_t nowMsec) {
        // A clock that jumps back before windowStart_ also opens a new window, so the limiter
        // cannot stay shut after a time change. Example: the 21st to 30th lines within one minute
        // return false, and the first line of the next window is preceded by "10 similar messages
        // suppressed".
        if (nowMsec >= windowStart_ + kWindowMsec || nowMsec < windowStart_) {
            if (suppressed_ > 0) LogError("zbcoll: %" PRIu64 " similar messages suppressed", suppressed_);
            windowStart_ = nowMsec;
            used_ = 0;
            suppressed_ = 0;
        }
        if (used_ < kBurst) {
            used_++;
            return true;
        }
        suppressed_++;
        return false;
    }

   private:
    static constexpr uint64_t kWindowMsec = 60000;
    static constexpr unsigned kBurst = 20;
    uint64_t windowStart_ = 0;
    unsigned used_ = 0;
    uint64_t suppressed_ = 0;
};

// One limiter is shared by the whole process, so one noisy exporter can use up the burst for every
// other exporter.
LogLimiter logLimiter;
// Arrival time of the datagram being decoded, for the limiter.
uint64_t decodeNowMsec = 0;

// A field of a template as the exporter announced it.
struct FieldSpec {
    uint16_t type;
    uint16_t length;
    uint32_t enterprise;  // 0: IANA
    // The defaulted equality lets install tell a repeated announcement (a refresh) from a changed
    // definition.
    bool operator==(const FieldSpec &) const = default;
};

// Where the exporter's clock values of one packet are anchored.
struct ExportClock {
    uint64_t exportMsec;  // export time of the packet
    uint32_t uptime;      // v5/v9: sysUptime of the header, ms
    bool hasUptime;       // v5/v9 only
};

// The top 32 bits count seconds since 1900 and the low 32 bits are a binary fraction. Example: a
// fraction of 0x80000000 adds (2^31 * 1000) >> 32 = 500 ms. Times before 1970 give 0.
uint64_t NtpToMsec(uint64_t ntp) {
    uint64_t seconds = ntp >> 32;
    uint64_t fraction = ntp & 0xFFFFFFFFu;
    if (seconds < kNtpToUnix) return 0;
    return (seconds - kNtpToUnix) * 1000 + ((fraction * 1000) >> 32);
}

}  // namespace

// There is no range check here: `reason` must be below Drop::kCount.
const char *DropName(Drop reason) { return kDropNames[static_cast<int>(reason)]; }

// One template: for data templates the compiled sequencer, for options
// templates only the field list.
struct Template {
    std::vector<FieldSpec> fields;
    bool options = false;
    uint16_t scopeCount = 0;
    bool variable = false;      // a field of variable length
    // Each variable-length field adds one byte, the least its length prefix can take.
    size_t minLength = 0;       // shortest possible record
    // Bit n is set when some field fills StackSlot n. Since the stack is zeroed for every record,
    // a slot value of 0 is read only when this bit says it was filled.
    uint32_t slotsPresent = 0;  // bit per StackSlot filled by this template
    // install sets this on every announcement. dataSet drops the template once more than
    // templateLifetime seconds pass without one.
    uint64_t lastSeenMsec = 0;
    sequencer_t sequencer{};
    bool compiled = false;
    // This stays null for the v5 template, so only templates from exporters count against
    // maxTotalFields.
    size_t *fieldsHeld = nullptr;  // the decoder's count, given back at the end

    Template() = default;
    Template(const Template &) = delete;
    Template &operator=(const Template &) = delete;
    // The destructor gives the field count back, so replacing or erasing a template in a map frees
    // its share of the decoder's field budget.
    ~Template() {
        if (compiled) ClearSequencer(&sequencer);
        if (fieldsHeld != nullptr) *fieldsHeld -= fields.size();
    }
};

struct Sampler {
    // 0 means no interval is known. EmitRecord adds sampler information only for intervals above
    // 1.
    uint32_t interval = 0;
    uint16_t algorithm = 0;
};

class Exporter {
   public:
    // Taken from nextExporterID_ when the exporter is created; FindExporter never hands out 0.
    uint16_t id = 0;
    std::string name;
    Source source;
    uint8_t version = 0;
    uint32_t domain = 0;
    ExporterCounters counters;
    // Keyed by template id. Data and options templates share this one map, so a new definition of
    // either kind replaces a template of the other kind with the same id.
    std::map<uint16_t, std::unique_ptr<Template>> templates;
    bool haveSequence = false;
    uint32_t nextSequence = 0;
    uint64_t systemInitMsec = 0;           // from options records; 0 unknown
    std::map<uint64_t, Sampler> samplers;  // by sampler id; 0: the exporter's
};

namespace {

// CompileTemplate turns the field list into a sequencer. Returns false when
// the template cannot be used.
bool CompileTemplate(Template &t, uint16_t templateID) {
    size_t fixed = 0;
    size_t variableFields = 0;
    std::vector<sequence_t> table;
    table.reserve(t.fields.size() + 1);
    // An empty first entry makes every record start with EXgenericFlow, so
    // the fix-ups find it at a known place and every flow has times.
    table.push_back(sequence_t{1, 0, 0, EXgenericFlow, 0, 0, 0});
    for (const FieldSpec &field : t.fields) {
        // Fixed lengths are summed for minLength. Each variable-length field is counted once
        // instead.
        if (field.length == SEQ_VARLENGTH) {
            variableFields++;
        } else {
            fixed += field.length;
        }
        // Enterprise fields never reach LookupElement. They get the empty target and are skipped
        // over their announced length.
        ElementTarget target = field.enterprise == 0 ? LookupElement(field.type) : ElementTarget{};
        if (target.extension == 0 && target.slot == kSlotNone) {
            // Skipped: unknown, enterprise-specific and list elements alike.
            table.push_back(sequence_t{SEQ_INPUT_SKIP, field.length, 0, 0, 0, 0, 0});
            continue;
        }
        // A byte-string field that is longer than its numeric target keeps
        // its first bytes; numbers of any announced width are converted.
        table.push_back(sequence_t{field.type, field.length, target.copyMode, target.extension, target.offset,
                                   target.width, target.slot});
        // Slots stay below kSlotCount, which is 19, so each slot fits as a bit of the 32-bit mask.
        if (target.slot != kSlotNone) t.slotsPresent |= 1u << target.slot;
    }
    t.variable = variableFields > 0;
    // Example: fields of 4 bytes, 4 bytes and variable length give minLength 9, that is 8 fixed
    // bytes plus at least one length byte.
    t.minLength = fixed + variableFields;
    // A minLength of 0 would stop dataSet's loop from ever advancing, so such templates are
    // refused. A fixed part above 65535 bytes cannot fit into one record.
    if (t.minLength == 0 || fixed > kMaxRecordSize) return false;

    // The table is copied into malloc'd memory and passed to SetupSequencer.
    auto *owned = static_cast<sequence_t *>(std::malloc(table.size() * sizeof(sequence_t)));
    if (owned == nullptr) return false;
    std::memcpy(owned, table.data(), table.size() * sizeof(sequence_t));
    t.sequencer.templateID = templateID;
    t.sequencer.next = &t.sequencer;
    uint16_t *ids = SetupSequencer(&t.sequencer, owned, static_cast<uint32_t>(table.size()));
    // compiled is set before the result is checked, so ~Template runs ClearSequencer even for a
    // template that SetupSequencer rejected.
    t.compiled = true;
    // A null id list marks the template unusable. A list that is returned is freed right away.
    if (ids == nullptr) return false;
    std::free(ids);
    return true;
}

// RecordLength walks a record of a template with variable-length fields and
// returns its length, or 0 if it does not fit into `size` bytes.
size_t RecordLength(const Template &t, const uint8_t *data, size_t size) {
    size_t pos = 0;
    for (const FieldSpec &field : t.fields) {
        size_t length = field.length;
        // A variable-length field starts with a one-byte length, and 255 means the real length
        // follows in two big-endian bytes. Example: prefix 05 covers 1 + 5 bytes, and prefix FF 01
        // 00 covers 3 + 256 bytes.
        if (length == SEQ_VARLENGTH) {
            if (pos >= size) return 0;
            length = data[pos++];
            if (length == 255) {
                if (size - pos < 2) return 0;
                length = LoadBE16(data + pos);
                pos += 2;
            }
        }
        // The length is checked before pos advances, so a field that runs past `size` returns 0
        // and never gives a position beyond the data.
        if (size - pos < length) return 0;
        pos += length;
    }
    return pos;
}

// FieldValue reads an unsigned number of 1 to 8 bytes.
uint64_t FieldValue(const uint8_t *data, size_t length) {
    uint64_t value = 0;
    // Bytes are read big-endian: 01 02 gives 258. Only the first 8 bytes are read.
    for (size_t i = 0; i < length && i < 8; i++) value = (value << 8) | data[i];
    return value;
}

}  // namespace

bool NetflowDecoder::Key::operator<(const Key &other) const {
    // Exporters are ordered by address, then port, version and domain. A device that sends both v9
    // and IPFIX, or that uses several domains, therefore becomes several exporters.
    if (source.address != other.source.address) return source.address < other.source.address;
    if (source.port != other.source.port) return source.port < other.source.port;
    if (version != other.version) return version < other.version;
    return domain < other.domain;
}

NetflowDecoder::NetflowDecoder(DecoderOptions options) : options_(options) {
    // The v5 record is a fixed template of the same elements as v9.
    static constexpr FieldSpec kV5Fields[] = {
        {8, 4, 0},  {12, 4, 0}, {15, 4, 0}, {10, 2, 0}, {14, 2, 0}, {2, 4, 0}, {1, 4, 0},
        {22, 4, 0}, {21, 4, 0}, {7, 2, 0},  {11, 2, 0}, {0, 1, 0},  {6, 1, 0}, {4, 1, 0},
        {5, 1, 0},  {16, 2, 0}, {17, 2, 0}, {9, 1, 0},  {13, 1, 0}, {0, 2, 0},
    };
    // Type 0 entries are padding bytes that LookupElement leaves unmapped, so the sequencer skips
    // them. The lengths sum to kV5RecordSize, 48 bytes.
    v5Template_ = std::make_unique<Template>();
    v5Template_->fields.assign(std::begin(kV5Fields), std::end(kV5Fields));
    CompileTemplate(*v5Template_, 0);
}

NetflowDecoder::~NetflowDecoder() = default;

Exporter *NetflowDecoder::FindExporter(const Source &source, uint8_t version, uint32_t domain) {
    Key key{source, version, domain};
    auto it = exporters_.find(key);
    if (it != exporters_.end()) return it->second.get();
    // New exporters are refused once maxExporters exist or the id counter reads 0. The caller then
    // counts the packet as kTooManyExporters.
    if (exporters_.size() >= options_.maxExporters || nextExporterID_ == 0) return nullptr;
    auto exporter = std::make_unique<Exporter>();
    exporter->id = nextExporterID_++;
    exporter->source = source;
    exporter->version = version;
    exporter->domain = domain;
    char address[INET6_ADDRSTRLEN] = "";
    if (source.ipv6) {
        inet_ntop(AF_INET6, source.address.data(), address, sizeof(address));
    } else {
        // IPv4 sources are held in the last four of the 16 address bytes.
        inet_ntop(AF_INET, source.address.data() + 12, address, sizeof(address));
    }
    char name[INET6_ADDRSTRLEN + 64];
    // Example: "[2001:db8::1]:4739 v10 domain 7". For v5 the number shown is engine type * 256 +
    // engine id.
    std::snprintf(name, sizeof(name), "%s%s%s:%u v%u %s %u", source.ipv6 ? "[" : "", address, source.ipv6 ? "]" : "",
                  source.port, version, version == 10 ? "domain" : (version == 9 ? "source id" : "engine"), domain);
    exporter->name = name;
    // FindExporter takes no time argument, so the limiter uses the arrival time that Decode
    // stored.
    if (logLimiter.Allow(decodeNowMsec))
        LogInfo("zbcoll: new exporter %s, exporter id %u", exporter->name.c_str(), exporter->id);
    Exporter *result = exporter.get();
    exporters_.emplace(key, std::move(exporter));
    return result;
}

void NetflowDecoder::Count(Exporter *exporter, Drop reason, const char *detail) {
    // Drops that cannot be tied to an exporter, such as datagrams too short to name one, go to
    // unattributed_.
    ExporterCounters &counters = exporter ? exporter->counters : unattributed_;
    counters.drops[static_cast<size_t>(reason)]++;
    (void)detail;
}

uint64_t NetflowDecoder::TotalDrops() const {
    uint64_t total = 0;
    for (uint64_t n : unattributed_.drops) total += n;
    for (const auto &[key, exporter] : exporters_)
        for (uint64_t n : exporter->counters.drops) total += n;
    return total;
}

std::vector<NetflowDecoder::ExporterReport> NetflowDecoder::Report() const {
    std::vector<ExporterReport> report;
    for (const auto &[key, exporter] : exporters_) {
        // The reported interval is the one for sampler id 0, which optionsRecords stores when an
        // options record carries an interval but no sampler id.
        auto sampler = exporter->samplers.find(0);
        report.push_back({exporter->name, exporter->id, exporter->counters,
                          sampler == exporter->samplers.end() ? 0 : sampler->second.interval});
    }
    // Ids are handed out in rising order, so the report lists exporters in the order they were
    // first seen.
    std::sort(report.begin(), report.end(),
              [](const ExporterReport &a, const ExporterReport &b) { return a.exporterID < b.exporterID; });
    return report;
}

// ---- Records ---------------------------------------------------------------

namespace {

// One context is built per packet and shared by all of that packet's records.
struct RecordContext {
    Exporter *exporter;
    const ExportClock *clock;
    uint64_t nowMsec;
    uint8_t sourceVersion;
    uint8_t engineType;
    uint8_t engineID;
    uint32_t v5Sampling;  // v5 header sampling interval, 0 none
};

// A zero on the stack cannot be told from an absent value, so presence is checked against the
// template's slot mask.
bool Present(const Template &t, StackSlot slot) { return (t.slotsPresent >> slot) & 1u; }

// FlowTime picks the best time the record carries for one end of the flow.
bool FlowTime(const Template &t, const uint64_t *stack, const ExportClock &clock, uint64_t systemInit, bool start,
              uint64_t &msec) {
    auto slot = [start](StackSlot s, StackSlot e) { return start ? s : e; };
    // The first present kind wins, in this order: milliseconds, NTP nanoseconds, NTP microseconds,
    // seconds, delta microseconds, uptime. A template that carries both 150 and 152 uses 152.
    if (Present(t, slot(kSlotStartMilliseconds, kSlotEndMilliseconds))) {
        msec = stack[slot(kSlotStartMilliseconds, kSlotEndMilliseconds)];
    } else if (Present(t, slot(kSlotStartNanoseconds, kSlotEndNanoseconds))) {
        msec = NtpToMsec(stack[slot(kSlotStartNanoseconds, kSlotEndNanoseconds)]);
    } else if (Present(t, slot(kSlotStartMicroseconds, kSlotEndMicroseconds))) {
        msec = NtpToMsec(stack[slot(kSlotStartMicroseconds, kSlotEndMicroseconds)]);
    } else if (Present(t, slot(kSlotStartSeconds, kSlotEndSeconds))) {
        msec = stack[slot(kSlotStartSeconds, kSlotEndSeconds)] * 1000;
    } else if (Present(t, slot(kSlotStartDeltaMicro, kSlotEndDeltaMicro))) {
        uint64_t delta = stack[slot(kSlotStartDeltaMicro, kSlotEndDeltaMicro)] / 1000;
        // A delta larger than the export time is clamped to 0, so the result never wraps around.
        msec = clock.exportMsec > delta ? clock.exportMsec - delta : 0;
    } else if (Present(t, slot(kSlotFirstUptime, kSlotLastUptime))) {
        auto value = static_cast<uint32_t>(stack[slot(kSlotFirstUptime, kSlotLastUptime)]);
        if (clock.hasUptime) {
            // The difference to the header's uptime, signed, so that the
            // 32-bit uptime may wrap between the flow and the export.
            int64_t age = static_cast<int32_t>(clock.uptime - value);
            // Example: header uptime 10000 and flow uptime 9000 give an age of 1000, so the flow
            // time is export time minus 1 s. Across a wrap, uptime 500 and flow value 4294967040
            // give an age of 756.
            msec = static_cast<uint64_t>(static_cast<int64_t>(clock.exportMsec) - age);
        } else if (systemInit != 0) {
            // Without a header uptime, as in IPFIX, the uptime is taken relative to the exporter's
            // system init time, either from the record or from earlier options data.
            msec = systemInit + value;
        } else {
            // With no anchor at all, the flow is dated at the export time.
            msec = clock.exportMsec;
        }
    } else {
        return false;
    }
    return true;
}

void AppendElement(uint8_t *record, uint16_t id, const void *data, uint16_t dataSize) {
    recordHeaderV3_t header;
    // The header is copied in and out with memcpy because the record may sit at any alignment. The
    // caller must have checked that the element fits.
    std::memcpy(&header, record, sizeof(header));
    // An element's length includes its own header.
    elementHeader_t element{id, static_cast<uint16_t>(dataSize + sizeof(elementHeader_t))};
    std::memcpy(record + header.size, &element, sizeof(element));
    std::memcpy(record + header.size + sizeof(element), data, dataSize);
    header.size = static_cast<uint16_t>(header.size + element.length);
    header.numElements++;
    std::memcpy(record, &header, sizeof(header));
}

// EmitRecord converts one data record and hands it to the sink. Returns
// false if the record does not fit its template.
bool EmitRecord(Template &t, const uint8_t *data, size_t length, const RecordContext &ctx, RecordSink &sink) {
    recordHeaderV3_t header{};
    header.type = V3Record;
    header.size = sizeof(recordHeaderV3_t);
    header.engineType = ctx.engineType;
    header.engineID = ctx.engineID;
    header.exporterID = ctx.exporter->id;
    header.sourceVersion = ctx.sourceVersion;

    // The stack is zeroed for every record, so slots the template does not fill read as 0.
    uint64_t stack[kSlotCount] = {};
    // The first attempt reserves the estimated size plus room for the decoder's added elements,
    // capped at kMaxRecordSize.
    size_t room = std::min(kMaxRecordSize, sizeof(header) + CalcOutRecordSize(&t.sequencer) + kAddedElements);
    uint8_t *record = nullptr;
    int rc = -2;
    // A SequencerRun result of -2 gets exactly one retry with the full kMaxRecordSize. Any other
    // non-zero result fails the record.
    for (int attempt = 0; attempt < 2 && rc == -2; attempt++) {
        if (attempt == 1) room = kMaxRecordSize;
        record = sink.Reserve(room);
        if (record == nullptr) return true;  // the sink refused; it counts that itself
        std::memcpy(record, &header, sizeof(header));
        rc = SequencerRun(&t.sequencer, data, length, record, room, stack);
    }
    if (rc != 0) return false;

    // SequencerRun has updated the header's size and element count, so it is reloaded before those
    // values are used.
    std::memcpy(&header, record, sizeof(header));
    // EXgenericFlow is the first element (see CompileTemplate).
    uint8_t *generic = record + sizeof(recordHeaderV3_t) + sizeof(elementHeader_t);
    EXgenericFlow_t flow;
    std::memcpy(&flow, generic, sizeof(flow));

    uint64_t systemInit = Present(t, kSlotSystemInit) ? stack[kSlotSystemInit] : ctx.exporter->systemInitMsec;
    bool hasFirst = FlowTime(t, stack, *ctx.clock, systemInit, true, flow.msecFirst);
    bool hasLast = FlowTime(t, stack, *ctx.clock, systemInit, false, flow.msecLast);
    // A flow with only one end gets zero duration. A flow with no times at all is dated at the
    // export time.
    if (!hasFirst && !hasLast) flow.msecFirst = flow.msecLast = ctx.clock->exportMsec;
    if (!hasFirst && hasLast) flow.msecFirst = flow.msecLast;
    if (hasFirst && !hasLast) flow.msecLast = flow.msecFirst;
    flow.msecReceived = ctx.nowMsec;
    // For ICMP (1) and ICMPv6 (58), dstPort carries type * 256 + code. Example: type 8 with code 0
    // gives 2048.
    if (flow.proto == 1 || flow.proto == 58) {
        if (Present(t, kSlotIcmpTypeCode)) {
            flow.dstPort = static_cast<uint16_t>(stack[kSlotIcmpTypeCode]);
        } else if (Present(t, kSlotIcmpType) || Present(t, kSlotIcmpCode)) {
            // Separate type and code elements are combined. One that is missing reads as 0 from
            // the zeroed stack.
            flow.dstPort = static_cast<uint16_t>(((stack[kSlotIcmpType] & 0xFF) << 8) | (stack[kSlotIcmpCode] & 0xFF));
        }
    }
    std::memcpy(generic, &flow, sizeof(flow));

    // This is measured against the reserved room, so the appended elements never pass it. A record
    // without that spare room is stored without the receive address and the sampler information.
    if (header.size + kAddedElements <= room) {
        const Source &from = ctx.exporter->source;
        if (from.ipv6) {
            // The IPv6 source is stored as two 64-bit halves, each loaded big-endian.
            EXipReceivedV6_t received{{LoadBE64(from.address.data()), LoadBE64(from.address.data() + 8)}};
            AppendElement(record, EXipReceivedV6, &received, sizeof(received));
        } else {
            EXipReceivedV4_t received{LoadBE32(from.address.data() + 12)};
            AppendElement(record, EXipReceivedV4, &received, sizeof(received));
        }
        uint64_t samplerID = Present(t, kSlotSamplerId) ? stack[kSlotSamplerId] : 0;
        Sampler sampler;
        // Precedence: the v5 header interval first, then the record's own interval, then the
        // exporter's sampler table looked up by the record's sampler id (0 when the record has
        // none).
        if (ctx.v5Sampling != 0) {
            sampler.interval = ctx.v5Sampling;
        } else if (Present(t, kSlotSamplingInterval)) {
            sampler.interval = static_cast<uint32_t>(stack[kSlotSamplingInterval]);
        } else if (auto it = ctx.exporter->samplers.find(samplerID); it != ctx.exporter->samplers.end()) {
            sampler = it->second;
        }
        // An interval of 1 means every packet was counted, so such records are not marked as
        // sampled.
        if (sampler.interval > 1) {
            EXsamplerInfo_t info{samplerID, sampler.interval, sampler.algorithm, ctx.exporter->id};
            AppendElement(record, EXsamplerInfo, &info, sizeof(info));
            record[offsetof(recordHeaderV3_t, flags)] |= V3_FLAG_SAMPLED;
        }
    }
    // The header is reloaded so that Commit gets the size including the appended elements.
    std::memcpy(&header, record, sizeof(header));

    ctx.exporter->counters.flows++;
    FlowSummary summary{flow.proto, flow.inPackets, flow.inBytes, flow.msecFirst, flow.msecLast};
    sink.Commit(header.size, summary);
    return true;
}

// CheckSequence compares a message's sequence number with the one the
// exporter's previous message announced, counts a failure when they differ,
// and remembers the next expected number.
void CheckSequence(Exporter *exporter, uint32_t sequence, uint32_t next, uint64_t nowMsec, RecordSink &sink) {
    // The first message only sets the expected number. After a mismatch the expected number
    // follows the current message, so one gap is counted once. Arithmetic is uint32, so a wrap
    // from 0xFFFFFFFF to 0 still matches.
    if (exporter->haveSequence && sequence != exporter->nextSequence) {
        exporter->counters.sequenceFailures++;
        sink.SequenceFailure();
        if (logLimiter.Allow(nowMsec))
            LogError("zbcoll: exporter %s: sequence number %u, expected %u", exporter->name.c_str(), sequence,
                     exporter->nextSequence);
    }
    exporter->haveSequence = true;
    exporter->nextSequence = next;
}

}  // namespace

// ---- NetFlow v5 ------------------------------------------------------------

void NetflowDecoder::DecodeV5(const Source &source, std::span<const uint8_t> packet, uint64_t nowMsec,
                              RecordSink &sink) {
    if (packet.size() < kV5HeaderSize) {
        Count(nullptr, Drop::kShortPacket, "v5 header");
        return;
    }
    const uint8_t *p = packet.data();
    uint16_t count = LoadBE16(p + 2);
    uint32_t sequence = LoadBE32(p + 16);
    uint8_t engineType = p[20], engineID = p[21];
    // The top two bits of the sampling field are masked off, leaving a 14-bit interval.
    uint16_t sampling = LoadBE16(p + 22) & 0x3FFF;
    // Engine type and engine id together form the domain: type 1 and id 2 give 258.
    Exporter *exporter = FindExporter(source, 5, (engineType << 8) | engineID);
    if (exporter == nullptr) {
        Count(nullptr, Drop::kTooManyExporters, "");
        return;
    }
    exporter->counters.packets++;
    // A count of 0, a count above 30, or more records than the datagram holds drops the whole
    // packet; it is counted as short and no records are read.
    if (count == 0 || count > kV5MaxCount || packet.size() < kV5HeaderSize + count * kV5RecordSize) {
        Count(exporter, Drop::kShortPacket, "v5 count");
        if (logLimiter.Allow(nowMsec))
            LogError("zbcoll: exporter %s: v5 packet of %zu bytes announces %u records", exporter->name.c_str(),
                     packet.size(), count);
        return;
    }
    // v5 sequence numbers count flows, so the next expected number is sequence + count.
    CheckSequence(exporter, sequence, sequence + count, nowMsec, sink);

    // Export time is unix seconds * 1000 plus nanoseconds / 1000000. The header uptime anchors the
    // records' uptime values in FlowTime.
    ExportClock clock{uint64_t{LoadBE32(p + 8)} * 1000 + LoadBE32(p + 12) / 1000000, LoadBE32(p + 4), true};
    // A header interval of 0 or 1 is treated as unsampled.
    RecordContext ctx{exporter, &clock, nowMsec, 5, engineType, engineID, sampling > 1 ? sampling : 0u};
    for (uint16_t i = 0; i < count; i++) {
        const uint8_t *record = p + kV5HeaderSize + i * kV5RecordSize;
        if (!EmitRecord(*v5Template_, record, kV5RecordSize, ctx, sink)) Count(exporter, Drop::kBadRecord, "v5");
    }
}

// ---- NetFlow v9 and IPFIX ----------------------------------------------------

namespace {

// The parts of a templated export packet the set handlers share.
struct Message {
    bool ipfix;
    Exporter *exporter;
    RecordContext ctx;
    uint32_t dataRecords = 0;  // IPFIX: data records in this message
};

}  // namespace

void NetflowDecoder::DecodeTemplated(const Source &source, std::span<const uint8_t> packet, uint64_t nowMsec,
                                     RecordSink &sink, bool ipfix) {
    size_t headerSize = ipfix ? kIpfixHeaderSize : kV9HeaderSize;
    if (packet.size() < headerSize) {
        Count(nullptr, Drop::kShortPacket, "header");
        return;
    }
    const uint8_t *p = packet.data();
    size_t end = packet.size();
    ExportClock clock{};
    uint32_t sequence, domain;
    if (ipfix) {
        // IPFIX carries its own message length. Datagram bytes beyond it are ignored, because
        // `end` is set to that length.
        size_t length = LoadBE16(p + 2);
        clock.exportMsec = uint64_t{LoadBE32(p + 4)} * 1000;
        sequence = LoadBE32(p + 8);
        domain = LoadBE32(p + 12);
        if (length < kIpfixHeaderSize || length > packet.size()) {
            // Here the exporter is looked up only to charge the drop and the packet to it. It may
            // be null when the exporter table is full.
            Exporter *exporter = FindExporter(source, 10, domain);
            if (exporter) exporter->counters.packets++;
            Count(exporter, Drop::kBadLength, "message length");
            if (logLimiter.Allow(nowMsec))
                LogError("zbcoll: IPFIX message length %zu in a datagram of %zu bytes", length, packet.size());
            return;
        }
        end = length;
    } else {
        // A v9 header gives the uptime and unix seconds. Together they anchor uptime values in
        // FlowTime.
        clock.uptime = LoadBE32(p + 4);
        clock.hasUptime = true;
        clock.exportMsec = uint64_t{LoadBE32(p + 8)} * 1000;
        sequence = LoadBE32(p + 12);
        domain = LoadBE32(p + 16);
    }
    Exporter *exporter = FindExporter(source, ipfix ? 10 : 9, domain);
    if (exporter == nullptr) {
        Count(nullptr, Drop::kTooManyExporters, "");
        return;
    }
    exporter->counters.packets++;
    uint64_t lifetimeMsec = uint64_t{options_.templateLifetime} * 1000;

    Message message{ipfix, exporter,
                    RecordContext{exporter, &clock, nowMsec, static_cast<uint8_t>(ipfix ? 10 : 9), 0, 0, 0}};

    auto complain = [&](Drop reason, const char *what, unsigned value) {
        Count(exporter, reason, what);
        if (logLimiter.Allow(nowMsec))
            LogError("zbcoll: exporter %s: %s (%s %u)", exporter->name.c_str(), DropName(reason), what, value);
    };

    // Installs a template announced in this packet.
    auto install = [&](uint16_t templateID, std::vector<FieldSpec> &&fields, bool options, uint16_t scopeCount) {
        auto it = exporter->templates.find(templateID);
        if (it != exporter->templates.end() && it->second->options == options && it->second->fields == fields &&
            it->second->scopeCount == scopeCount) {
            // An identical announcement only renews the lifetime. The compiled sequencer is kept.
            it->second->lastSeenMsec = nowMsec;  // a refresh
            return;
        }
        // The template cap applies only to new ids. Redefining an existing id is always allowed
        // past it.
        if (it == exporter->templates.end() && exporter->templates.size() >= kMaxTemplatesPerExporter) {
            complain(Drop::kBadTemplate, "template table full, template id", templateID);
            return;
        }
        // A redefinition gives back the old template's fields, so the budget check subtracts them.
        size_t replaced = it == exporter->templates.end() ? 0 : it->second->fields.size();
        if (fieldsHeld_ - replaced + fields.size() > options_.maxTotalFields) {
            complain(Drop::kBadTemplate, "template memory exhausted, template id", templateID);
            return;
        }
        auto t = std::make_unique<Template>();
        t->fields = std::move(fields);
        t->fieldsHeld = &fieldsHeld_;
        // The new count is added at once. The old template's destructor subtracts its own count
        // when the assignment below replaces it.
        fieldsHeld_ += t->fields.size();
        t->options = options;
        t->scopeCount = scopeCount;
        t->lastSeenMsec = nowMsec;
        // Options templates are not compiled. optionsRecords reads their fields directly.
        if (!options && !CompileTemplate(*t, templateID)) {
            // A failed redefinition also removes the old template, so later data sets with this id
            // count as missing their template.
            if (it != exporter->templates.end()) exporter->templates.erase(it);
            complain(Drop::kBadTemplate, "unusable template id", templateID);
            return;
        }
        exporter->templates[templateID] = std::move(t);
    };

    auto withdraw = [&](uint16_t templateID, bool options) {
        // An IPFIX withdrawal whose template id equals the set id (2 or 3) removes every template
        // of that kind.
        if (templateID == (options ? 3 : 2)) {
            // Withdraw every template of the set's kind.
            std::erase_if(exporter->templates,
                          [options](const auto &entry) { return entry.second->options == options; });
        } else {
            exporter->templates.erase(templateID);
        }
    };

    // Template and options-template sets. Returns false on a set that lies.
    auto templateSet = [&](const uint8_t *set, size_t size, bool options) {
        size_t pos = 0;
        size_t recordHeader = options ? 6 : 4;
        // Fewer than 4 bytes left can only be padding, so the loop stops.
        while (size - pos >= 4) {
            uint16_t templateID = LoadBE16(set + pos);
            // An IPFIX withdrawal is 4 bytes even in an options-template set.
            if (size - pos < recordHeader && !(ipfix && LoadBE16(set + pos + 2) == 0)) return;
            uint16_t fieldCount = 0;
            uint16_t scopeCount = 0;
            if (ipfix) {
                fieldCount = LoadBE16(set + pos + 2);
                if (options) scopeCount = fieldCount == 0 ? 0 : LoadBE16(set + pos + 4);
                // A withdrawal record is 4 bytes long, even in an options-template set. All other
                // records take the full header.
                pos += fieldCount == 0 ? 4 : recordHeader;
                if (fieldCount == 0) {
                    withdraw(templateID, options);
                    continue;
                }
                // An IPFIX options template needs between 1 and fieldCount scope fields.
                if (options && (scopeCount == 0 || scopeCount > fieldCount)) {
                    complain(Drop::kBadTemplate, "options template scope count", scopeCount);
                    return;
                }
            } else if (options) {
                uint16_t scopeBytes = LoadBE16(set + pos + 2);
                uint16_t optionBytes = LoadBE16(set + pos + 4);
                pos += recordHeader;
                if (scopeBytes % 4 != 0 || optionBytes % 4 != 0 || scopeBytes + optionBytes == 0) {
                    complain(Drop::kBadTemplate, "options template lengths, template id", templateID);
                    return;
                }
                scopeCount = scopeBytes / 4;
                // v9 options templates give byte lengths, 4 bytes per field. Example: scope length
                // 4 and option length 8 give 1 scope field and 3 fields in all.
                fieldCount = static_cast<uint16_t>(scopeCount + optionBytes / 4);
            } else {
                fieldCount = LoadBE16(set + pos + 2);
                pos += recordHeader;
                if (fieldCount == 0) {
                    // NetFlow v9 has no withdrawal; a trailing zero is padding.
                    if (templateID == 0) return;
                    complain(Drop::kBadTemplate, "template without fields, template id", templateID);
                    return;
                }
            }
            std::vector<FieldSpec> fields;
            // The reservation is capped so that a huge announced count cannot force a large
            // allocation.
            fields.reserve(std::min<size_t>(fieldCount, options_.maxTemplateFields));
            for (uint16_t i = 0; i < fieldCount; i++) {
                if (size - pos < 4) {
                    complain(Drop::kBadLength, "template runs past its set, template id", templateID);
                    return;
                }
                FieldSpec field{LoadBE16(set + pos), LoadBE16(set + pos + 2), 0};
                pos += 4;
                // The high bit of the type marks an enterprise field. A 4-byte enterprise number
                // follows its length.
                if (ipfix && (field.type & 0x8000)) {
                    if (size - pos < 4) {
                        complain(Drop::kBadLength, "template runs past its set, template id", templateID);
                        return;
                    }
                    field.type &= 0x7FFF;
                    field.enterprise = LoadBE32(set + pos);
                    pos += 4;
                }
                if (!ipfix && field.length == SEQ_VARLENGTH) field.length = 0xFFFE;  // v9 knows no variable length
                // Fields beyond maxTemplateFields are still parsed, so pos stays right, but they
                // are not kept.
                if (fields.size() < options_.maxTemplateFields) fields.push_back(field);
            }
            // A reserved id or too many fields rejects only this template. Parsing goes on with
            // the next record of the set.
            if (templateID < kFirstDataSetId || fieldCount > options_.maxTemplateFields) {
                complain(
                    Drop::kBadTemplate,
                    fieldCount > options_.maxTemplateFields ? "too many fields, template id" : "reserved template id",
                    templateID);
                continue;
            }
            install(templateID, std::move(fields), options, scopeCount);
        }
    };

    // Options data: the sampling and clock information kept with the exporter.
    auto optionsRecords = [&](const Template &t, const uint8_t *set, size_t size) {
        size_t minimum = 0;
        // Variable-length fields count one byte here, the least their length prefix takes.
        for (const FieldSpec &field : t.fields) minimum += field.length == SEQ_VARLENGTH ? 1 : field.length;
        if (minimum == 0) return;
        size_t pos = 0;
        // A remainder shorter than the smallest record is padding.
        while (size - pos >= minimum) {
            size_t length = RecordLength(t, set + pos, size - pos);
            if (length == 0) {
                complain(Drop::kBadRecord, "options record, template id", t.sequencer.templateID);
                return;
            }
            uint64_t samplerID = 0;
            Sampler sampler;
            bool hasSampler = false;
            size_t field = pos;
            for (const FieldSpec &spec : t.fields) {
                size_t n = spec.length;
                if (n == SEQ_VARLENGTH) {
                    n = set[field++];
                    if (n == 255) {
                        n = LoadBE16(set + field);
                        field += 2;
                    }
                }
                // Only IANA fields of at most 8 bytes are read as numbers. Others are stepped over
                // by their length.
                if (spec.enterprise == 0 && n <= 8) {
                    uint64_t value = FieldValue(set + field, n);
                    switch (spec.type) {
                        case 34:
                        case 305:
                            sampler.interval = static_cast<uint32_t>(value);
                            hasSampler = true;
                            break;
                        case 35:
                        case 304:
                            sampler.algorithm = static_cast<uint16_t>(value);
                            break;
                        case 48:
                        case 302:
                            samplerID = value;
                            break;
                        case 160:
                            // FlowTime uses this to place uptime values for records of this
                            // exporter that carry no element 160 of their own.
                            exporter->systemInitMsec = value;
                            break;
                        default:
                            break;
                    }
                }
                field += n;
            }
            // Only records with an interval update the sampler table. They are keyed by their
            // sampler id, or by 0 when they carry none.
            if (hasSampler) exporter->samplers[samplerID] = sampler;
            pos += length;
        }
    };

    auto dataSet = [&](uint16_t templateID, const uint8_t *set, size_t size) {
        auto it = exporter->templates.find(templateID);
        // Expiry is checked when the template is used, so an expired template is removed at the
        // first data set that needs it.
        if (it != exporter->templates.end() && nowMsec > it->second->lastSeenMsec + lifetimeMsec) {
            exporter->templates.erase(it);
            complain(Drop::kNoTemplate, "template expired, template id", templateID);
            return;
        }
        if (it == exporter->templates.end()) {
            complain(Drop::kNoTemplate, "data set without template, template id", templateID);
            return;
        }
        Template &t = *it->second;
        if (t.options) {
            optionsRecords(t, set, size);
            return;
        }
        size_t pos = 0;
        // Whatever is shorter than the shortest record is padding.
        while (size - pos >= t.minLength) {
            size_t length = t.variable ? RecordLength(t, set + pos, size - pos) : t.minLength;
            // A bad record ends the set. Records emitted before it stay stored.
            if (length == 0 || !EmitRecord(t, set + pos, length, message.ctx, sink)) {
                complain(Drop::kBadRecord, "data record, template id", templateID);
                return;
            }
            message.dataRecords++;
            pos += length;
        }
    };

    size_t pos = headerSize;
    while (end - pos >= kSetHeaderSize) {
        uint16_t setID = LoadBE16(p + pos);
        size_t setLength = LoadBE16(p + pos + 2);
        // A set length that is too short or runs past the message stops parsing of the whole
        // message. The sequence check below still runs.
        if (setLength < kSetHeaderSize || setLength > end - pos) {
            complain(Drop::kBadLength, "set length", static_cast<unsigned>(setLength));
            break;
        }
        const uint8_t *body = p + pos + kSetHeaderSize;
        size_t bodySize = setLength - kSetHeaderSize;
        // Set ids that are neither template sets nor data sets, such as 4 to 255, are skipped over
        // by their length.
        if (setID == (ipfix ? 2 : 0)) {
            templateSet(body, bodySize, false);
        } else if (setID == (ipfix ? 3 : 1)) {
            templateSet(body, bodySize, true);
        } else if (setID >= kFirstDataSetId) {
            dataSet(setID, body, bodySize);
        }
        pos += setLength;
    }

    // Sequence numbers: v9 counts packets, IPFIX counts data records.
    CheckSequence(exporter, sequence, ipfix ? sequence + message.dataRecords : sequence + 1, nowMsec, sink);
}

void NetflowDecoder::Decode(const Source &source, std::span<const uint8_t> packet, uint64_t nowMsec, RecordSink &sink) {
    // The arrival time is stored first, so that FindExporter's log limiter uses this datagram's
    // time.
    decodeNowMsec = nowMsec;
    if (packet.size() < 2) {
        Count(nullptr, Drop::kShortPacket, "version");
        return;
    }
    // The first two bytes give the export version for every supported format.
    switch (LoadBE16(packet.data())) {
        case 5:
            DecodeV5(source, packet, nowMsec, sink);
            break;
        case 9:
            DecodeTemplated(source, packet, nowMsec, sink, false);
            break;
        case 10:
            DecodeTemplated(source, packet, nowMsec, sink, true);
            break;
        default:
            Count(nullptr, Drop::kUnknownVersion, "version");
            if (logLimiter.Allow(nowMsec))
                LogError("zbcoll: datagram of %zu bytes with unknown version %u dropped", packet.size(),
                         LoadBE16(packet.data()));
            break;
    }
}

}  // namespace zbcoll
