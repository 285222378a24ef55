// flowgen.cc: generated flows for samples, tests and the benchmark.
#include "flowgen.h"

#include <zembra/util.h>
#include <zembra/zbfile.h>
#include <zembra/zbxV3.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zembra {

namespace {

// SplitMix64: a small, well-mixed generator; flow i of seed s is the same
// in every run and on every machine.
uint64_t Mix(uint64_t x) {
    // Each step adds a fixed increment and scrambles the sum with two xor-shift-multiply rounds
    // and a final xor-shift, so nearby inputs such as consecutive indices give unrelated outputs.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class Draw {
   public:
    explicit Draw(uint64_t state) : state_(state) {}
    // Next both advances and returns the state, so a given starting state always yields the same
    // series of draws.
    uint64_t Next() { return state_ = Mix(state_); }
    // The result is a remainder, so n must be nonzero and the result lies in 0 .. n-1.
    uint64_t Below(uint64_t n) { return Next() % n; }
    // Skewed picks a position in a list of n, the first ones far more often,
    // so that rankings have clear leaders.
    uint64_t Skewed(uint64_t n) {
        // Taking the smaller of two uniform draws makes position 0 come up with probability
        // (2n-1)/n²: for the 12 servers that is 23/144, about 16%, against 1/12 for a uniform
        // pick, while the last position needs both draws and gets 1/144.
        uint64_t a = Below(n), b = Below(n);
        return a < b ? a : b;
    }

   private:
    uint64_t state_;
};

constexpr std::array<uint32_t, 12> kServers{
    0x5DB8D822,  // 93.184.216.34
    0x01010101,  // 1.1.1.1
    0x08080808,  // 8.8.8.8
    0xC000020A,  // 192.0.2.10, an exit node in sample/exitlists
    0xC6336407,  // 198.51.100.7
    0xCB00710A,  // 203.0.113.10
    0x8EFA4A2E,  // 142.250.74.46
    0x68109A05,  // 104.16.154.5
    0x2D3C1F22,  // 45.60.31.34
    0xB9DA2C11,  // 185.218.44.17
    0x9765C1C2,  // 151.101.193.194
    0x17D70001,  // 23.215.0.1
};
// kServerAS is indexed by the same server number as kServers, so both arrays must keep the same
// length and order.
constexpr std::array<uint32_t, 12> kServerAS{15133, 13335, 15169, 64496, 64497, 64498,
                                             15169, 13335, 19551, 64499, 54113, 20940};
constexpr std::array<uint16_t, 6> kTcpPorts{443, 80, 22, 8080, 25, 993};
constexpr std::array<uint16_t, 3> kUdpPorts{53, 123, 443};

struct Template {
    std::vector<sequence_t> table;
    // inputLength is the byte length of one encoded flow as the table describes it: 63 for IPv4
    // and 87 for IPv6.
    size_t inputLength;
};

sequence_t Seq(uint16_t ie, uint16_t inLength, uint16_t extension, uint64_t offset, uint16_t outLength) {
    sequence_t s{};
    s.inputType = ie;
    s.inputLength = inLength;
    s.extensionID = extension;
    s.offsetRel = offset;
    s.outputLength = outLength;
    return s;
}

// TemplateFor: the fields of both templates, addresses first.
Template TemplateFor(bool ipv6) {
    Template t;
    if (ipv6) {
        // Each IPv6 address takes 16 input bytes, so the address part is 32 bytes here and 8 in
        // the IPv4 branch.
        t.table = {Seq(27, 16, EXipv6Flow, 0, 16), Seq(28, 16, EXipv6Flow, 16, 16)};
        t.inputLength = 32;
    } else {
        t.table = {Seq(8, 4, EXipv4Flow, 0, 4), Seq(12, 4, EXipv4Flow, 4, 4)};
        t.inputLength = 8;
    }
    const std::vector<sequence_t> common{
        Seq(152, 8, EXgenericFlow, 0, 8),  // flowStartMilliseconds
        Seq(153, 8, EXgenericFlow, 8, 8),  // flowEndMilliseconds
        Seq(2, 8, EXgenericFlow, 24, 8),   // packetDeltaCount
        Seq(1, 8, EXgenericFlow, 32, 8),   // octetDeltaCount
        Seq(7, 2, EXgenericFlow, 40, 2),   // sourceTransportPort
        Seq(11, 2, EXgenericFlow, 42, 2),  // destinationTransportPort
        Seq(4, 1, EXgenericFlow, 44, 1),   // protocolIdentifier
        Seq(6, 1, EXgenericFlow, 45, 1),   // tcpControlBits
        Seq(5, 1, EXgenericFlow, 47, 1),   // ipClassOfService
        Seq(16, 4, EXasRouting, 0, 4),     // bgpSourceAsNumber
        Seq(17, 4, EXasRouting, 4, 4),     // bgpDestinationAsNumber
        Seq(10, 4, EXflowMisc, 0, 4),      // ingressInterface
        Seq(14, 4, EXflowMisc, 4, 4),      // egressInterface
    };
    // Encode must write these same elements in this same order and with these same widths, because
    // the input is laid out purely by position.
    t.table.insert(t.table.end(), common.begin(), common.end());
    // Times and counters take 32 bytes, ports 4, the three single-byte fields 3, and AS numbers
    // and interfaces 16, which adds 55 to the address part.
    t.inputLength += 8 + 8 + 8 + 8 + 2 + 2 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
    return t;
}

void BE(std::vector<uint8_t> &out, uint64_t value, int width) {
    // The most significant byte comes first: BE(out, 0x0102, 2) pushes 0x01 and then 0x02, and
    // bits above `width` bytes are dropped.
    for (int i = width - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Encode(const GeneratedFlow &f, std::vector<uint8_t> &out) {
    // Clearing lets WriteFlowFile reuse one buffer for every flow.
    out.clear();
    if (f.ipv6) {
        BE(out, f.src6[0], 8);
        BE(out, f.src6[1], 8);
        BE(out, f.dst6[0], 8);
        BE(out, f.dst6[1], 8);
    } else {
        BE(out, f.src4, 4);
        BE(out, f.dst4, 4);
    }
    BE(out, f.first, 8);
    BE(out, f.last, 8);
    BE(out, f.packets, 8);
    BE(out, f.bytes, 8);
    BE(out, f.srcPort, 2);
    BE(out, f.dstPort, 2);
    BE(out, f.proto, 1);
    BE(out, f.tcpFlags, 1);
    BE(out, f.tos, 1);
    BE(out, f.srcAS, 4);
    BE(out, f.dstAS, 4);
    BE(out, f.input, 4);
    BE(out, f.output, 4);
}

// Sequencer owns one compiled template.
struct Sequencer {
    explicit Sequencer(bool ipv6) {
        Template t = TemplateFor(ipv6);
        inputLength = t.inputLength;
        // The table is copied into malloc'd memory for SetupSequencer; if the allocation fails,
        // ids stays null and WriteFlowFile gives up.
        auto *table = static_cast<sequence_t *>(std::malloc(t.table.size() * sizeof(sequence_t)));
        if (table) std::memcpy(table, t.table.data(), t.table.size() * sizeof(sequence_t));
        sequencer.templateID = ipv6 ? 257 : 256;
        ids = table ? SetupSequencer(&sequencer, table, static_cast<uint32_t>(t.table.size())) : nullptr;
    }
    ~Sequencer() {
        ClearSequencer(&sequencer);
        std::free(ids);
    }
    // Copying is deleted so that the sequencer state and ids are released by exactly one
    // destructor.
    Sequencer(const Sequencer &) = delete;
    Sequencer &operator=(const Sequencer &) = delete;
    sequencer_t sequencer{};
    uint16_t *ids = nullptr;
    size_t inputLength = 0;
};

void Count(statRecord_t &stat, const GeneratedFlow &f) {
    stat.numflows++;
    stat.numpackets += f.packets;
    stat.numbytes += f.bytes;
    // Protocols not matched below count as other; 6, 17, and 1 or 58 each have their own counters.
    uint64_t *flows = &stat.numflows_other, *packets = &stat.numpackets_other, *bytes = &stat.numbytes_other;
    if (f.proto == 6) {
        flows = &stat.numflows_tcp, packets = &stat.numpackets_tcp, bytes = &stat.numbytes_tcp;
    } else if (f.proto == 17) {
        flows = &stat.numflows_udp, packets = &stat.numpackets_udp, bytes = &stat.numbytes_udp;
    } else if (f.proto == 1 || f.proto == 58) {
        flows = &stat.numflows_icmp, packets = &stat.numpackets_icmp, bytes = &stat.numbytes_icmp;
    }
    (*flows)++;
    *packets += f.packets;
    *bytes += f.bytes;
    // firstSeen starts at ZB_FIRSTSEEN_NONE and lastSeen at zero in WriteFlowFile; each flow can
    // only lower the first and raise the second.
    if (f.first < stat.firstSeen) stat.firstSeen = f.first;
    if (f.last > stat.lastSeen) stat.lastSeen = f.last;
}

}  // namespace

GeneratedFlow MakeFlow(uint64_t seed, uint64_t index, uint64_t start, uint32_t stepMsec) {
    // The starting state depends only on seed and index, so any flow can be made without drawing
    // the ones before it; this is what lets a file start at firstIndex.
    Draw draw(Mix(seed * 0x100000001B3ull) ^ index);
    GeneratedFlow f;
    // One flow in eight is IPv6.
    f.ipv6 = draw.Below(8) == 0;
    uint64_t server = draw.Skewed(kServers.size());
    uint64_t client = draw.Skewed(40);
    if (f.ipv6) {
        f.src6[0] = 0x20010DB800000000ull | (client << 16);
        f.src6[1] = 0x1000 + client;
        f.dst6[0] = 0x2A00145040010000ull + server;
        f.dst6[1] = 0x200E;
    } else {
        // client 23 gives (2 << 8) | 24, so clients 0..9 share third byte 0 with last bytes 1..10,
        // clients 10..19 third byte 1 with last bytes 11..20, and so on.
        f.src4 = 0x0A000000u | static_cast<uint32_t>(((client / 10) << 8) | (client + 1));
        f.dst4 = kServers[server];
    }
    // kind 0..5 makes TCP (60%), 6..8 UDP (30%) and 9 the ICMP protocols (10%).
    uint64_t kind = draw.Below(10);
    if (kind < 6) {
        f.proto = 6;
        f.dstPort = kTcpPorts[draw.Skewed(kTcpPorts.size())];
        // Bit 0x10 is always set, so every TCP flow shows A in AppendTcpFlags; S and F each come
        // up half the time, P a quarter and R one time in sixteen.
        f.tcpFlags = static_cast<uint8_t>(0x10 | (draw.Below(2) ? 0x02 : 0) | (draw.Below(2) ? 0x01 : 0) |
                                          (draw.Below(4) == 0 ? 0x08 : 0) | (draw.Below(16) == 0 ? 0x04 : 0));
    } else if (kind < 9) {
        f.proto = 17;
        f.dstPort = kUdpPorts[draw.Skewed(kUdpPorts.size())];
    } else {
        f.proto = f.ipv6 ? 58 : 1;
        // The type sits in the high byte with code 0: 2048 or 0 for IPv4, 32768 or 33024 for IPv6,
        // which the line format shows as 8.0, 0.0, 128.0 and 129.0.
        f.dstPort = static_cast<uint16_t>(draw.Below(2) ? (f.ipv6 ? 128 : 8) << 8 : (f.ipv6 ? 129 : 0) << 8);
    }
    // ICMP flows keep source port 0; the others get 1024 .. 65023.
    if (f.proto != 1 && f.proto != 58) f.srcPort = static_cast<uint16_t>(1024 + draw.Below(64000));
    // With the default step, flow 5 starts 5000 to 5999 ms after `start`.
    f.first = start + index * stepMsec + draw.Below(1000);
    // One flow in four lasts up to ten minutes; the rest last under five seconds.
    f.last = f.first + draw.Below(draw.Below(4) == 0 ? 600000 : 5000);
    f.packets = 1 + draw.Below(draw.Below(10) == 0 ? 100000 : 200);
    // Each packet gets 40 .. 1500 bytes.
    f.bytes = f.packets * (40 + draw.Below(1461));
    f.tos = static_cast<uint8_t>(draw.Below(4) == 0 ? 0x28 : 0);
    f.srcAS = 64512;
    // All IPv6 flows get 15169, whichever server was drawn.
    f.dstAS = f.ipv6 ? 15169 : kServerAS[server];
    f.input = 1 + static_cast<uint32_t>(draw.Below(4));
    f.output = 10 + static_cast<uint32_t>(draw.Below(2));
    return f;
}

bool WriteFlowFile(const std::string &name, const FlowFileSpec &spec) {
    // A negative result means the compression name is unknown.
    int compression = ParseCompression(spec.compression.c_str());
    if (compression < 0) {
        LogError("zbflowgen: unknown compression '%s'", spec.compression.c_str());
        return false;
    }
    Sequencer v4(false), v6(true);
    if (!v4.ids || !v6.ids) return false;
    flowFile_t *file = OpenNewFile(name.c_str(), ZB_CREATOR_ZBCOLL, compression, 0);
    if (!file) return false;
    dataBlock_t *block = NewDataBlock();
    statRecord_t stat{};
    stat.firstSeen = ZB_FIRSTSEEN_NONE;
    std::vector<uint8_t> input;
    // The record buffer is 1024 bytes; SequencerRun gets this size as its limit.
    std::array<uint8_t, 1024> record{};
    bool ok = block != nullptr;
    for (uint64_t i = 0; ok && i < spec.flows; i++) {
        GeneratedFlow flow = MakeFlow(spec.seed, spec.firstIndex + i, spec.start, spec.stepMsec);
        Encode(flow, input);
        Sequencer &s = flow.ipv6 ? v6 : v4;
        recordHeaderV3_t header{};
        header.type = V3Record;
        header.size = sizeof(header);
        header.sourceVersion = 10;  // IPFIX
        header.exporterID = 1;
        std::memcpy(record.data(), &header, sizeof(header));
        if (SequencerRun(&s.sequencer, input.data(), input.size(), record.data(), record.size(), nullptr) != 0) {
            LogError("zbflowgen: the sequencer refused flow %llu", static_cast<unsigned long long>(i));
            ok = false;
            break;
        }
        uint16_t size;
        // After SequencerRun the header's size field is read back as the full record length;
        // memcpy is used because the field sits inside a byte array.
        std::memcpy(&size, record.data() + offsetof(recordHeaderV3_t, size), sizeof(size));
        // When the record would push the block past ZB_WRITE_BUFFSIZE, WriteBlock writes the
        // current block and the record goes into the block it returns.
        if (block->size + size > ZB_WRITE_BUFFSIZE) {
            block = WriteBlock(file, block);
            if (!block) {
                ok = false;
                break;
            }
        }
        std::memcpy(static_cast<uint8_t *>(GetCursor(block)) + block->size, record.data(), size);
        block->size += size;
        block->NumRecords++;
        Count(stat, flow);
    }
    // On any failure the partly written file is deleted.
    if (!ok) {
        FreeDataBlock(block);
        DeleteFile(file);
        return false;
    }
    // The last, partly filled block is written before the statistics are stored and the file is
    // flushed.
    FlushBlock(file, block);
    std::memcpy(file->statRecord, &stat, sizeof(stat));
    SetIdent(file, "zbflowgen");
    // Only a result of 1 from FlushFile counts as success.
    ok = FlushFile(file) == 1;
    DisposeFile(file);
    return ok;
}

}  // namespace zembra
