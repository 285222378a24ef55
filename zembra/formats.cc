// formats.cc: the text output formats of zembra.
//
// csv and json carry the same fields under the same names, in the same
// order; both are built from one list so that they cannot drift apart.
#include "formats.h"

#include <zembra/output_short.h>
#include <zembra/protocols.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zembra {

namespace {

// Column widths of the line format: an IPv4 address and port fit; longer
// (IPv6) addresses widen their row.
constexpr int kAddressWidth = 21;

// pad is the width minus the text length: right-aligned text gets spaces before it, left-aligned
// text after it, and text longer than the width is never cut. Example: "TCP" at width 5,
// left-aligned, becomes "TCP" plus two spaces.
void AppendPadded(std::string &out, std::string_view text, int width, bool left) {
    int pad = width - static_cast<int>(text.size());
    if (!left && pad > 0) out.append(static_cast<size_t>(pad), ' ');
    out += text;
    if (left && pad > 0) out.append(static_cast<size_t>(pad), ' ');
}

void AppendEndpoint(std::string &out, const FlowView &view, bool source) {
    bool v6 = view.ipVersion == 6;
    // IPv6 addresses are bracketed so the colon before the port cannot be read as part of the
    // address.
    if (v6) out += '[';
    if (source) {
        AppendSrcAddress(out, view);
    } else {
        AppendDstAddress(out, view);
    }
    if (v6) out += ']';
    // A record with no address element prints "-" in place of the address, so the port still has
    // something before its colon.
    if (view.ipVersion == 0) out += '-';
    out += ':';
    if (IsIcmp(view)) {
        // ICMP carries type and code in the destination port.
        if (source) {
            out += '0';
        } else {
            // A destination port of 2048 prints as type.code "8.0".
            AppendUnsigned(out, view.generic.dstPort >> 8);
            out += '.';
            AppendUnsigned(out, view.generic.dstPort & 0xFF);
        }
    } else {
        AppendUnsigned(out, source ? view.generic.srcPort : view.generic.dstPort);
    }
}

void AppendDuration(std::string &out, const FlowView &view) {
    // A last time before the first time is clamped to a zero duration.
    uint64_t msec =
        view.generic.msecLast >= view.generic.msecFirst ? view.generic.msecLast - view.generic.msecFirst : 0;
    // 61234 ms is printed as "61.234": whole seconds, then a dot and three zero-padded digits.
    AppendUnsigned(out, msec / 1000);
    unsigned milli = static_cast<unsigned>(msec % 1000);
    char tail[4] = {'.', static_cast<char>('0' + milli / 100), static_cast<char>('0' + milli / 10 % 10),
                    static_cast<char>('0' + milli % 10)};
    out.append(tail, sizeof(tail));
}

// Column appends a field built by `build` into a scratch text, padded.
template <typename Build>
void Column(std::string &out, std::string &scratch, int width, bool left, Build build) {
    // The field is built in full before padding, because the padding depends on its whole length.
    scratch.clear();
    build(scratch);
    AppendPadded(out, scratch, width, left);
}

void AppendLine(std::string &out, const Enrichment &enrichment, const FlowView &view) {
    // The scratch text is reused by each call on the same thread, so a line needs no new
    // allocation; each thread has its own.
    thread_local std::string scratch;
    AppendTime(out, view.generic.msecFirst);
    out += ' ';
    Column(out, scratch, 10, false, [&](std::string &s) { AppendDuration(s, view); });
    out += ' ';
    // Unlike the other columns, the protocol name is left-aligned.
    AppendPadded(out, ProtoString(view.generic.proto, 0), 5, true);
    out += ' ';
    Column(out, scratch, kAddressWidth, false, [&](std::string &s) { AppendEndpoint(s, view, true); });
    out += " -> ";
    // The source is right-aligned and the destination left-aligned, so both meet around the arrow.
    Column(out, scratch, kAddressWidth, true, [&](std::string &s) { AppendEndpoint(s, view, false); });
    out += ' ';
    Column(out, scratch, 9, false, [&](std::string &s) { AppendUnsigned(s, view.generic.inPackets); });
    out += ' ';
    Column(out, scratch, 12, false, [&](std::string &s) { AppendUnsigned(s, view.generic.inBytes); });
    out += ' ';
    AppendTcpFlags(out, view.generic.tcpFlags);
    // Geo and Tor columns come last and only when their database is loaded; AppendHeader adds the
    // same labels in the same order.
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

// VisitFields hands the fields of the csv and json formats, in their order,
// to `visit`: visit.Number(name, value), visit.Text(name, build) where build
// appends the text to a string, visit.Decimal(name, build) for a number that
// is written as text (the duration).
template <typename Visitor>
void VisitFields(Visitor &visit, const Enrichment &enrichment, const FlowView &view) {
    // The csv header, the csv rows and the json objects all run this one sequence of calls, so the
    // column order and names come from here alone.
    const EXgenericFlow_t &g = view.generic;
    visit.Text("first", [&](std::string &s) { AppendTime(s, g.msecFirst); });
    visit.Text("last", [&](std::string &s) { AppendTime(s, g.msecLast); });
    visit.Number("first_ms", g.msecFirst);
    visit.Number("last_ms", g.msecLast);
    visit.Decimal("duration", [&](std::string &s) { AppendDuration(s, view); });
    visit.Number("proto", g.proto);
    visit.Text("src_addr", [&](std::string &s) { AppendSrcAddress(s, view); });
    visit.Number("src_port", g.srcPort);
    visit.Text("dst_addr", [&](std::string &s) { AppendDstAddress(s, view); });
    // dst_port stays the raw number, so for ICMP it holds type * 256 + code rather than the dotted
    // form of the line format.
    visit.Number("dst_port", g.dstPort);
    visit.Number("packets", g.inPackets);
    visit.Number("bytes", g.inBytes);
    visit.Number("tcp_flags", g.tcpFlags);
    visit.Text("flags", [&](std::string &s) { AppendTcpFlags(s, g.tcpFlags); });
    visit.Number("src_tos", g.srcTos);
    visit.Number("fwd_status", g.fwdStatus);
    visit.Number("input", view.misc.input);
    visit.Number("output", view.misc.output);
    visit.Number("src_as", view.as.srcAS);
    visit.Number("dst_as", view.as.dstAS);
    visit.Number("out_packets", view.counters.outPackets);
    visit.Number("out_bytes", view.counters.outBytes);
    visit.Number("exporter_id", view.header.exporterID);
    // Enrichment fields go after the fixed fields, so the fixed columns keep their positions
    // whether or not a database is loaded.
    if (enrichment.geo) {
        visit.Text("src_country", [&](std::string &s) { s += view.srcCountry; });
        visit.Text("dst_country", [&](std::string &s) { s += view.dstCountry; });
    }
    if (enrichment.tor) {
        visit.Text("src_tor", [&](std::string &s) { s += view.srcTor; });
        visit.Text("dst_tor", [&](std::string &s) { s += view.dstTor; });
    }
}

// Separated: the common part of the three visitors, the comma between fields.
struct Separated {
    // out is a reference to the caller's text; first is cleared by the first Next, so every field
    // but the first is preceded by a comma.
    std::string &out;
    bool first = true;
    void Next() {
        if (!first) out += ',';
        first = false;
    }
};

struct HeaderWriter : Separated {
    // The header visitor ignores values and builders and writes only the names, so it can run over
    // an empty view.
    void Number(const char *name, uint64_t) { Name(name); }
    template <typename Build>
    void Text(const char *name, Build) {
        Name(name);
    }
    template <typename Build>
    void Decimal(const char *name, Build) {
        Name(name);
    }
    void Name(const char *name) {
        Next();
        out += name;
    }
};

struct CsvWriter : Separated {
    // Text fields are built in scratch first, so AppendCsvField can see the whole field before
    // deciding whether to quote it.
    std::string scratch;
    void Number(const char *, uint64_t value) {
        Next();
        AppendUnsigned(out, value);
    }
    template <typename Build>
    void Text(const char *, Build build) {
        Next();
        scratch.clear();
        build(scratch);
        AppendCsvField(out, scratch);
    }
    template <typename Build>
    void Decimal(const char *, Build build) {
        Next();
        // The duration is written straight into the row, unquoted, since it is only digits and a
        // dot.
        build(out);
    }
};

struct JsonWriter : Separated {
    std::string scratch;
    // Name writes the quoted key and a colon; Number and Decimal then write unquoted values, Text
    // a quoted string.
    void Name(const char *name) {
        Next();
        out += '"';
        out += name;
        out += "\":";
    }
    void Number(const char *name, uint64_t value) {
        Name(name);
        AppendUnsigned(out, value);
    }
    template <typename Build>
    void Text(const char *name, Build build) {
        Name(name);
        scratch.clear();
        build(scratch);
        AppendJsonString(out, scratch);
    }
    template <typename Build>
    void Decimal(const char *name, Build build) {
        Name(name);
        build(out);
    }
};

}  // namespace

// Example: the field a"b,c becomes "a""b,c", with the whole field quoted and the inner quote
// doubled.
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
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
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
    // Only the line and csv formats get a header; long and json output start directly with the
    // flows.
    if (format == OutputFormat::kLine) {
        // The same widths as AppendLine.
        AppendPadded(out, "Date first seen", 23, true);
        // The first column is 23 wide, the length of a time as AppendTime writes it.
        out += ' ';
        AppendPadded(out, "Duration", 10, false);
        out += ' ';
        AppendPadded(out, "Proto", 5, true);
        out += ' ';
        AppendPadded(out, "Src IP Addr:Port", kAddressWidth, false);
        // Four spaces take the place of the " -> " between the two endpoint columns.
        out += "    ";
        AppendPadded(out, "Dst IP Addr:Port", kAddressWidth, true);
        out += ' ';
        AppendPadded(out, "Packets", 9, false);
        out += ' ';
        AppendPadded(out, "Bytes", 12, false);
        out += " Flags";
        if (enrichment.geo) out += "     Geo  ";
        // The Tor label gets fewer spaces when the Geo label already ends in padding.
        if (enrichment.tor) out += (enrichment.geo ? "  Tor" : "     Tor");
        out += '\n';
    } else if (format == OutputFormat::kCsv) {
        // An empty view is enough because HeaderWriter uses only the field names.
        FlowView empty;
        HeaderWriter header{{out}};
        VisitFields(header, enrichment, empty);
        out += "\n";
    }
}

void AppendFlow(std::string &out, OutputFormat format, const Enrichment &enrichment, const FlowView &view,
                const void *record) {
    switch (format) {
        case OutputFormat::kLine:
            AppendLine(out, enrichment, view);
            return;
        case OutputFormat::kLong: {
            char *text = nullptr;
            size_t length = 0;
            // open_memstream gathers the text of flow_record_short and the extra lines in a
            // growing buffer; fclose finishes text and length before they are appended, and the
            // buffer is then freed.
            FILE *stream = open_memstream(&text, &length);
            // If the stream cannot be opened, nothing is appended for this flow.
            if (!stream) return;
            flow_record_short(stream, record);
            if (enrichment.geo)
                std::fprintf(stream, "  src country  = %17s\n  dst country  = %17s\n", view.srcCountry,
                             view.dstCountry);
            if (enrichment.tor)
                std::fprintf(stream, "  src tor      = %17s\n  dst tor      = %17s\n", view.srcTor, view.dstTor);
            std::fclose(stream);
            out.append(text, length);
            std::free(text);
            return;
        }
        case OutputFormat::kCsv: {
            // The row writes into out through its Separated base; its scratch text starts empty
            // for each flow.
            CsvWriter row{{out}, {}};
            VisitFields(row, enrichment, view);
            out += '\n';
            return;
        }
        case OutputFormat::kJson: {
            JsonWriter object{{out}, {}};
            // The object's braces are written here, outside VisitFields, so the first field gets
            // no comma before it.
            out += '{';
            VisitFields(object, enrichment, view);
            out += "}\n";
            return;
        }
    }
}

}  // namespace zembra
