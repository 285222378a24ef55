// The record dump: every field of a V3 record on a labelled line.

#include <arpa/inet.h>
#include <endian.h>
#include <zembra/output_short.h>
#include <zembra/protocols.h>
#include <zembra/util.h>
#include <zembra/zbxV3.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "records/zbxV3_access.h"

namespace zb {
namespace {

using Printer = void (*)(FILE *stream, const V3ElementIndex &index);

// Texts of addresses, time stamps and masked networks.
constexpr size_t kTextSize = 64;

// Ipv4Text writes the dotted-quad text of a host-order address.
std::string Ipv4Text(uint32_t address) {
    // The address is held in host order; htonl gives the network byte order that inet_ntop reads.
    // If inet_ntop fails, the empty initial text is returned.
    const uint32_t network = htonl(address);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &network, text, sizeof(text));
    return text;
}

// Ipv6Text writes the standard text of an address held as two words, each
// eight address bytes read as a big-endian number.
std::string Ipv6Text(const uint64_t address[2]) {
    // Each word is converted to big-endian, so the 16 bytes in memory follow address order for
    // inet_ntop.
    const uint64_t network[2] = {htobe64(address[0]), htobe64(address[1])};
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, network, text, sizeof(text));
    return text;
}

// LocalTimeText formats milliseconds since the epoch as local time.
std::string LocalTimeText(uint64_t msec) {
    // Milliseconds are cut down to whole seconds. Callers print the millisecond part separately
    // from the value modulo 1000.
    const auto seconds = static_cast<time_t>(msec / 1000);
    struct tm local {};
    char text[kTextSize] = "<unknown>";
    // If localtime_r fails, the text stays "<unknown>".
    if (localtime_r(&seconds, &local)) strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// FlowTimeText: first and last packet times of 999 ms or less are unknown.
std::string FlowTimeText(uint64_t msec) { return msec <= 999 ? "<unknown>" : LocalTimeText(msec); }

// TcpFlagsText writes the flags as CEUAPRSF, '.' for a clear bit.
void TcpFlagsText(uint8_t flags, char text[9]) {
    const char letters[] = "CEUAPRSF";
    // Bit 7 maps to 'C' and bit 0 to 'F'. For example, flags 0x12 (ACK 0x10 and SYN 0x02) give
    // "...A..S.".
    for (int bit = 0; bit < 8; bit++) text[bit] = (flags & (0x80 >> bit)) ? letters[bit] : '.';
    text[8] = '\0';
}

// These are the IP protocol numbers of ICMP and ICMPv6.
bool IsIcmp(uint8_t proto) { return proto == 1 || proto == 58; }

void PrintGenericFlow(FILE *stream, const V3ElementIndex &index) {
    const auto flow = LoadExtension<EXgenericFlow_t>(index.element[EXgenericFlow]);
    const std::string first = FlowTimeText(flow.msecFirst);
    const std::string last = FlowTimeText(flow.msecLast);
    // A received time of 0 prints as "0", not as the local epoch text. First and last times of 999
    // ms or less print "<unknown>", and the ".mmm" suffix is still appended in both cases.
    const std::string received = flow.msecReceived == 0 ? "0" : LocalTimeText(flow.msecReceived);
    // Only TCP has flags; other protocols may carry leftovers in the field.
    const uint8_t flags = flow.proto == 6 ? flow.tcpFlags : 0;
    char flagsText[9];
    TcpFlagsText(flags, flagsText);

    fprintf(stream, "  first        =     %13llu [%s.%03llu]\n", static_cast<unsigned long long>(flow.msecFirst),
            first.c_str(), static_cast<unsigned long long>(flow.msecFirst % 1000));
    fprintf(stream, "  last         =     %13llu [%s.%03llu]\n", static_cast<unsigned long long>(flow.msecLast),
            last.c_str(), static_cast<unsigned long long>(flow.msecLast % 1000));
    fprintf(stream, "  received at  =     %13llu [%s.%03llu]\n", static_cast<unsigned long long>(flow.msecReceived),
            received.c_str(), static_cast<unsigned long long>(flow.msecReceived % 1000));
    fprintf(stream, "  proto        =               %3u %s\n", flow.proto, ProtoString(flow.proto, 0));
    fprintf(stream, "  tcp flags    =              0x%.2x %s\n", flags, flagsText);
    if (IsIcmp(flow.proto)) {
        // For ICMP, the destination port field holds type and code, type in the high byte. For
        // example, 0x0800 prints "8.0". Ports and source TOS are not printed for ICMP.
        fprintf(stream, "  ICMP         =              %2u.%-2u type.code\n", flow.dstPort >> 8, flow.dstPort & 0xFFu);
    } else {
        fprintf(stream, "  src port     =             %5u\n", flow.srcPort);
        fprintf(stream, "  dst port     =             %5u\n", flow.dstPort);
        fprintf(stream, "  src tos      =               %3u\n", flow.srcTos);
    }
    fprintf(stream, "  in packets   =        %10llu\n", static_cast<unsigned long long>(flow.inPackets));
    fprintf(stream, "  in bytes     =        %10llu\n", static_cast<unsigned long long>(flow.inBytes));
}

void PrintTunnelLines(FILE *stream, unsigned proto, const std::string &src, const std::string &dst) {
    fprintf(stream, "  tun proto    =               %3u %s\n", proto, ProtoString(static_cast<uint8_t>(proto), 0));
    fprintf(stream, "  tun src addr =  %16s%s%s\n", src.c_str(), "", "");
    fprintf(stream, "  tun dst addr =  %16s%s%s\n", dst.c_str(), "", "");
}

// PrintTunnel prints the tunnel endpoints ahead of the flow addresses; IPv4
// tunnels win when both kinds are present.
void PrintTunnel(FILE *stream, const V3ElementIndex &index) {
    // The IPv4 tunnel element is checked first, so the IPv6 tunnel is printed only when no IPv4
    // tunnel element is present.
    if (const uint8_t *element = index.element[EXtunIPv4]) {
        const auto tun = LoadExtension<EXtunIPv4_t>(element);
        PrintTunnelLines(stream, tun.tunProto, Ipv4Text(tun.tunSrcAddr), Ipv4Text(tun.tunDstAddr));
    } else if (const uint8_t *element6 = index.element[EXtunIPv6]) {
        const auto tun = LoadExtension<EXtunIPv6_t>(element6);
        PrintTunnelLines(stream, tun.tunProto, Ipv6Text(tun.tunSrcAddr), Ipv6Text(tun.tunDstAddr));
    }
}

void PrintAddressLines(FILE *stream, const std::string &src, const std::string &dst) {
    fprintf(stream, "  src addr     =  %16s\n", src.c_str());
    fprintf(stream, "  dst addr     =  %16s\n", dst.c_str());
}

void PrintIpv4Flow(FILE *stream, const V3ElementIndex &index) {
    // The tunnel is printed from here, so its lines come right before the flow addresses. The
    // dispatch loop calls this printer only when the IPv4 flow element exists.
    PrintTunnel(stream, index);
    const auto flow = LoadExtension<EXipv4Flow_t>(index.element[EXipv4Flow]);
    PrintAddressLines(stream, Ipv4Text(flow.srcAddr), Ipv4Text(flow.dstAddr));
}

void PrintIpv6Flow(FILE *stream, const V3ElementIndex &index) {
    PrintTunnel(stream, index);
    const auto flow = LoadExtension<EXipv6Flow_t>(index.element[EXipv6Flow]);
    PrintAddressLines(stream, Ipv6Text(flow.srcAddr), Ipv6Text(flow.dstAddr));
}

void PrintFlowMisc(FILE *stream, const V3ElementIndex &index) {
    const auto misc = LoadExtension<EXflowMisc_t>(index.element[EXflowMisc]);
    char srcNet[kTextSize] = "";
    char dstNet[kTextSize] = "";
    // The masked network texts come from the IPv4 flow if present, else the IPv6 flow. With
    // neither, they stay empty and the lines show just "/mask".
    if (const uint8_t *v4 = index.element[EXipv4Flow]) {
        const auto flow = LoadExtension<EXipv4Flow_t>(v4);
        inet_ntop_mask(flow.srcAddr, misc.srcMask, srcNet, sizeof(srcNet));
        inet_ntop_mask(flow.dstAddr, misc.dstMask, dstNet, sizeof(dstNet));
    } else if (const uint8_t *v6 = index.element[EXipv6Flow]) {
        const auto flow = LoadExtension<EXipv6Flow_t>(v6);
        inet6_ntop_mask(flow.srcAddr, misc.srcMask, srcNet, sizeof(srcNet));
        inet6_ntop_mask(flow.dstAddr, misc.dstMask, dstNet, sizeof(dstNet));
    }
    unsigned fwdStatus = 0;
    // The forwarding status belongs to the generic flow element and prints as 0 when that element
    // is absent.
    if (const uint8_t *generic = index.element[EXgenericFlow]) {
        fwdStatus = LoadExtension<EXgenericFlow_t>(generic).fwdStatus;
    }
    fprintf(stream, "  input        =          %8u\n", misc.input);
    fprintf(stream, "  output       =          %8u\n", misc.output);
    fprintf(stream, "  src mask     =             %5u %s/%u\n", misc.srcMask, srcNet, misc.srcMask);
    fprintf(stream, "  dst mask     =             %5u %s/%u\n", misc.dstMask, dstNet, misc.dstMask);
    fprintf(stream, "  fwd status   =               %3u\n", fwdStatus);
    fprintf(stream, "  dst tos      =               %3u\n", misc.dstTos);
    fprintf(stream, "  direction    =               %3u\n", misc.dir);
    fprintf(stream, "  biFlow Dir   =              0x%.2x\n", misc.biFlowDir);
    fprintf(stream, "  end reason   =              0x%.2x\n", misc.flowEndReason);
}

void PrintCntFlow(FILE *stream, const V3ElementIndex &index) {
    const auto cnt = LoadExtension<EXcntFlow_t>(index.element[EXcntFlow]);
    fprintf(stream, "  out packets  =        %10llu\n", static_cast<unsigned long long>(cnt.outPackets));
    fprintf(stream, "  out bytes    =        %10llu\n", static_cast<unsigned long long>(cnt.outBytes));
    fprintf(stream, "  aggr flows   =        %10llu\n", static_cast<unsigned long long>(cnt.flows));
}

void PrintVLan(FILE *stream, const V3ElementIndex &index) {
    const auto vlan = LoadExtension<EXvLan_t>(index.element[EXvLan]);
    fprintf(stream, "  src vlan     =             %5u\n", vlan.srcVlan);
    fprintf(stream, "  dst vlan     =             %5u\n", vlan.dstVlan);
}

void PrintAsRouting(FILE *stream, const V3ElementIndex &index) {
    const auto as = LoadExtension<EXasRouting_t>(index.element[EXasRouting]);
    fprintf(stream, "  src as       =             %5u\n", as.srcAS);
    fprintf(stream, "  dst as       =             %5u\n", as.dstAS);
}

// The six next-hop and exporter extensions share one line format each pair.
void PrintAddressLine(FILE *stream, const char *label, const std::string &address) {
    // Labels are twelve characters, some padded with trailing spaces, so that '=' lines up with
    // the other lines.
    fprintf(stream, "  %s =  %16s\n", label, address.c_str());
}

void PrintBgpNextHopV4(FILE *stream, const V3ElementIndex &index) {
    PrintAddressLine(stream, "bgp next hop",
                     Ipv4Text(LoadExtension<EXbgpNextHopV4_t>(index.element[EXbgpNextHopV4]).ip));
}

void PrintBgpNextHopV6(FILE *stream, const V3ElementIndex &index) {
    PrintAddressLine(stream, "bgp next hop",
                     Ipv6Text(LoadExtension<EXbgpNextHopV6_t>(index.element[EXbgpNextHopV6]).ip));
}

void PrintIpNextHopV4(FILE *stream, const V3ElementIndex &index) {
    PrintAddressLine(stream, "ip next hop ", Ipv4Text(LoadExtension<EXipNextHopV4_t>(index.element[EXipNextHopV4]).ip));
}

void PrintIpNextHopV6(FILE *stream, const V3ElementIndex &index) {
    PrintAddressLine(stream, "ip next hop ", Ipv6Text(LoadExtension<EXipNextHopV6_t>(index.element[EXipNextHopV6]).ip));
}

void PrintIpReceivedV4(FILE *stream, const V3ElementIndex &index) {
    PrintAddressLine(stream, "ip exporter ",
                     Ipv4Text(LoadExtension<EXipReceivedV4_t>(index.element[EXipReceivedV4]).ip));
}

void PrintIpReceivedV6(FILE *stream, const V3ElementIndex &index) {
    PrintAddressLine(stream, "ip exporter ",
                     Ipv6Text(LoadExtension<EXipReceivedV6_t>(index.element[EXipReceivedV6]).ip));
}

void PrintPayload(FILE *stream, const uint8_t *element, const char *label) {
    // The printed length is taken from the element itself, and exactly that many data bytes are
    // hex-dumped after the length line.
    const size_t length = ElementDataLength(element);
    fprintf(stream, "%s =             %5zu\n", label, length);
    DumpHex(stream, ElementData(element), length);
}

void PrintInPayload(FILE *stream, const V3ElementIndex &index) {
    PrintPayload(stream, index.element[EXinPayload], "i-payload-len ");
}

void PrintOutPayload(FILE *stream, const V3ElementIndex &index) {
    PrintPayload(stream, index.element[EXoutPayload], "o-payload-len ");
}

void PrintInmonMeta(FILE *stream, const V3ElementIndex &index) {
    const auto meta = LoadExtension<EXinmonMeta_t>(index.element[EXinmonMeta]);
    fprintf(stream, "  imon f-Size  =             %5u\n", meta.frameSize);
    fprintf(stream, "  imon L-type  =             %5u\n", meta.linkType);
}

void PrintInmonFrame(FILE *stream, const V3ElementIndex &index) {
    PrintPayload(stream, index.element[EXinmonFrame], "  imon F-len  ");
}

// funcPrintRecord: the printer of each extension id, or none. The tunnel
// extensions are printed with the flow addresses.
constexpr Printer funcPrintRecord[MAXEXTENSIONS] = {
    nullptr,           PrintGenericFlow,  PrintIpv4Flow,     PrintIpv6Flow,     PrintFlowMisc,    PrintCntFlow,
    PrintVLan,         PrintAsRouting,    PrintBgpNextHopV4, PrintBgpNextHopV6, PrintIpNextHopV4, PrintIpNextHopV6,
    PrintIpReceivedV4, PrintIpReceivedV6, nullptr,           nullptr,           nullptr,          nullptr,
    nullptr,           nullptr,           nullptr,           nullptr,           nullptr,          nullptr,
    nullptr,           nullptr,           nullptr,           nullptr,           nullptr,          PrintInPayload,
    PrintOutPayload,   nullptr,           nullptr,           nullptr,           PrintInmonMeta,   PrintInmonFrame,
    nullptr,           nullptr,           nullptr,           nullptr,           nullptr,          nullptr,
    nullptr,
};

struct Origin {
    const char *kind;
    std::string version;
};

// RecordOrigin names where the record came from: an event, an export
// protocol with its version, or a plain flow.
Origin RecordOrigin(const recordHeaderV3_t &header) {
    // The event flag is checked first and overrides any source version. A zero source version
    // means a plain flow.
    if (header.flags & V3_FLAG_EVENT) return {"EVENT", ""};
    if (header.sourceVersion == 0) return {"FLOW", ""};
    // Bit 0x80 means sFlow, a value below 0x40 means NetFlow, and anything else PCAP. The low four
    // bits give the version. For example, 0x09 gives "NETFLOW v9", 0x85 gives "SFLOW v5" and 0x41
    // gives "PCAP v1".
    const char *kind = (header.sourceVersion & 0x80) ? "SFLOW" : header.sourceVersion < 0x40 ? "NETFLOW" : "PCAP";
    return {kind, " v" + std::to_string(header.sourceVersion & 0x0F)};
}

void PrintRecordHeader(FILE *stream, const recordHeaderV3_t &header, const V3ElementIndex &index) {
    std::string elements;
    // Lists the id of each element the index found, each id followed by a space.
    for (unsigned id = 0; id < MAXEXTENSIONS; id++) {
        if (index.element[id]) elements += std::to_string(id) + " ";
    }
    const Origin origin = RecordOrigin(header);
    fprintf(stream, "\nFlow Record: \n");
    // The flags line shows the origin, an optional " Anonymized", and then "Sampled" or
    // "Unsampled" after a comma.
    fprintf(stream, "  Flags        =              0x%.2x %s%s%s, %s\n", header.flags, origin.kind,
            origin.version.c_str(), (header.flags & V3_FLAG_ANONYMIZED) ? " Anonymized" : "",
            (header.flags & V3_FLAG_SAMPLED) ? "Sampled" : "Unsampled");
    fprintf(stream, "  Elements     =             %5u: %s\n", header.numElements, elements.c_str());
    fprintf(stream, "  size         =             %5u\n", header.size);
    fprintf(stream, "  engine type  =             %5u\n", header.engineType);
    fprintf(stream, "  engine ID    =             %5u\n", header.engineID);
    fprintf(stream, "  export sysid =             %5u\n", header.exporterID);
}

}  // namespace
}  // namespace zb

void flow_record_short(FILE *stream, const void *record) {
    zb::V3ElementIndex index;
    // A damaged record prints what can be read safely; the element list
    // shows which elements that was.
    (void)zb::IndexV3Record(record, &index);
    // The size is read straight from the raw bytes, without assuming alignment, before the full
    // header is loaded. A size smaller than the header prints nothing at all.
    const auto size =
        zb::LoadUnaligned<uint16_t>(static_cast<const uint8_t *>(record) + offsetof(recordHeaderV3_t, size));
    if (size < sizeof(recordHeaderV3_t)) return;
    const recordHeaderV3_t header = zb::LoadRecordHeader(record);
    zb::PrintRecordHeader(stream, header, index);
    // Extensions print in id order. An id is skipped when its element is absent or it has no
    // printer, as with the tunnel ids.
    for (unsigned id = 0; id < MAXEXTENSIONS; id++) {
        if (index.element[id] && zb::funcPrintRecord[id]) zb::funcPrintRecord[id](stream, index);
    }
}
