// formats.cc: the text output formats of zembra.
//
// csv and json carry the same fields under the same names, in the same
// order; both are built from one list so that they cannot drift apart.
#include "formats.h"

#include <zembra/output_short.h>
#include <zembra/protocols.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zembra {

namespace {

// Column widths of the line format: an IPv4 address and port fit; longer
// (IPv6) addresses widen their row.
constexpr int kAddressWidth = 21;

void AppendNumber(std::string &out, uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(value));
    out += text;
}

void AppendPadded(std::string &out, const std::string &text, int width, bool left) {
    int pad = width - static_cast<int>(text.size());
    if (!left && pad > 0) out.append(pad, ' ');
    out += text;
    if (left && pad > 0) out.append(pad, ' ');
}

std::string Endpoint(const FlowView &view, bool source) {
    std::string text;
    bool v6 = view.ipVersion == 6;
    if (v6) text += '[';
    if (source) {
        AppendSrcAddress(text, view);
    } else {
        AppendDstAddress(text, view);
    }
    if (v6) text += ']';
    if (view.ipVersion == 0) text += "-";
    text += ':';
    if (IsIcmp(view)) {
        // ICMP carries type and code in the destination port.
        if (source) {
            text += '0';
        } else {
            AppendNumber(text, view.generic.dstPort >> 8);
            text += '.';
            AppendNumber(text, view.generic.dstPort & 0xFF);
        }
    } else {
        AppendNumber(text, source ? view.generic.srcPort : view.generic.dstPort);
    }
    return text;
}

std::string Duration(const FlowView &view) {
    uint64_t msec = view.generic.msecLast >= view.generic.msecFirst ? view.generic.msecLast - view.generic.msecFirst : 0;
    char text[32];
    std::snprintf(text, sizeof(text), "%llu.%03u", static_cast<unsigned long long>(msec / 1000),
                  static_cast<unsigned>(msec % 1000));
    return text;
}

void AppendLine(std::string &out, const Enrichment &enrichment, const FlowView &view) {
    std::string first;
    AppendTime(first, view.generic.msecFirst);
    out += first;
    out += ' ';
    AppendPadded(out, Duration(view), 10, false);
    out += ' ';
    AppendPadded(out, ProtoString(view.generic.proto, 0), 5, true);
    out += ' ';
    AppendPadded(out, Endpoint(view, true), kAddressWidth, false);
    out += " -> ";
    AppendPadded(out, Endpoint(view, false), kAddressWidth, true);
    std::string number;
    AppendNumber(number, view.generic.inPackets);
    out += ' ';
    AppendPadded(out, number, 9, false);
    number.clear();
    AppendNumber(number, view.generic.inBytes);
    out += ' ';
    AppendPadded(out, number, 12, false);
    out += ' ';
    AppendTcpFlags(out, view.generic.tcpFlags);
    if (enrichment.geo) {
        out += "  ";
        out += view.srcCountry;
        out += ' ';
        out += view.dstCountry;
    }
    if (enrichment.tor) {
        out += "  ";
        AppendPadded(out, view.srcTor, 2, true);
        out += ' ';
        AppendPadded(out, view.dstTor, 2, true);
    }
    out += '\n';
}

// Field: one named value of the csv and json formats.
struct Field {
    const char *name;
    std::string text;
    bool number;
};

std::vector<Field> Fields(const Enrichment &enrichment, const FlowView &view) {
    std::vector<Field> fields;
    fields.reserve(24);
    auto number = [&fields](const char *name, uint64_t value) {
        std::string text;
        AppendNumber(text, value);
        fields.push_back({name, std::move(text), true});
    };
    auto text = [&fields](const char *name, std::string value) { fields.push_back({name, std::move(value), false}); };
    std::string value;
    AppendTime(value, view.generic.msecFirst);
    text("first", value);
    value.clear();
    AppendTime(value, view.generic.msecLast);
    text("last", value);
    number("first_ms", view.generic.msecFirst);
    number("last_ms", view.generic.msecLast);
    std::string duration = Duration(view);
    fields.push_back({"duration", duration, true});
    number("proto", view.generic.proto);
    value.clear();
    AppendSrcAddress(value, view);
    text("src_addr", value);
    number("src_port", view.generic.srcPort);
    value.clear();
    AppendDstAddress(value, view);
    text("dst_addr", value);
    number("dst_port", view.generic.dstPort);
    number("packets", view.generic.inPackets);
    number("bytes", view.generic.inBytes);
    number("tcp_flags", view.generic.tcpFlags);
    value.clear();
    AppendTcpFlags(value, view.generic.tcpFlags);
    text("flags", value);
    number("src_tos", view.generic.srcTos);
    number("fwd_status", view.generic.fwdStatus);
    number("input", view.misc.input);
    number("output", view.misc.output);
    number("src_as", view.as.srcAS);
    number("dst_as", view.as.dstAS);
    number("out_packets", view.counters.outPackets);
    number("out_bytes", view.counters.outBytes);
    number("exporter_id", view.header.exporterID);
    if (enrichment.geo) {
        text("src_country", view.srcCountry);
        text("dst_country", view.dstCountry);
    }
    if (enrichment.tor) {
        text("src_tor", view.srcTor);
        text("dst_tor", view.dstTor);
    }
    return fields;
}

}  // namespace

void AppendCsvField(std::string &out, const std::string &field) {
    // RFC 4180: quote a field holding a comma, a quote or a line break,
    // doubling its quotes.
    if (field.find_first_of(",\"\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendJsonString(std::string &out, const std::string &text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Database texts are not promised to be UTF-8: anything
                    // outside printable ASCII is escaped as its byte value.
                    char escape[8];
                    std::snprintf(escape, sizeof(escape), "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void AppendHeader(std::string &out, OutputFormat format, const Enrichment &enrichment) {
    if (format == OutputFormat::kLine) {
        // The same widths as AppendLine.
        AppendPadded(out, "Date first seen", 23, true);
        out += ' ';
        AppendPadded(out, "Duration", 10, false);
        out += ' ';
        AppendPadded(out, "Proto", 5, true);
        out += ' ';
        AppendPadded(out, "Src IP Addr:Port", kAddressWidth, false);
        out += "    ";
        AppendPadded(out, "Dst IP Addr:Port", kAddressWidth, true);
        out += ' ';
        AppendPadded(out, "Packets", 9, false);
        out += ' ';
        AppendPadded(out, "Bytes", 12, false);
        out += " Flags";
        if (enrichment.geo) out += "     Geo  ";
        if (enrichment.tor) out += (enrichment.geo ? "  Tor" : "     Tor");
        out += '\n';
    } else if (format == OutputFormat::kCsv) {
        FlowView empty;
        bool firstField = true;
        for (const Field &field : Fields(enrichment, empty)) {
            if (!firstField) out += ',';
            firstField = false;
            out += field.name;
        }
        out += "\n";
    }
}

void AppendFlow(std::string &out, OutputFormat format, const Enrichment &enrichment, const FlowView &view,
                const void *record) {
    switch (format) {
        case OutputFormat::kLine: AppendLine(out, enrichment, view); return;
        case OutputFormat::kLong: {
            char *text = nullptr;
            size_t length = 0;
            FILE *stream = open_memstream(&text, &length);
            if (!stream) return;
            flow_record_short(stream, record);
            if (enrichment.geo) std::fprintf(stream, "  src country  = %17s\n  dst country  = %17s\n", view.srcCountry, view.dstCountry);
            if (enrichment.tor) std::fprintf(stream, "  src tor      = %17s\n  dst tor      = %17s\n", view.srcTor, view.dstTor);
            std::fclose(stream);
            out.append(text, length);
            std::free(text);
            return;
        }
        case OutputFormat::kCsv: {
            bool firstField = true;
            for (const Field &field : Fields(enrichment, view)) {
                if (!firstField) out += ',';
                firstField = false;
                AppendCsvField(out, field.text);
            }
            out += "\n";
            return;
        }
        case OutputFormat::kJson: {
            out += '{';
            bool firstField = true;
            for (const Field &field : Fields(enrichment, view)) {
                if (!firstField) out += ',';
                firstField = false;
                AppendJsonString(out, field.name);
                out += ':';
                if (field.number) {
                    out += field.text;
                } else {
                    AppendJsonString(out, field.text);
                }
            }
            out += "}\n";
            return;
        }
    }
}

}  // namespace zembra
