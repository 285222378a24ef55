// flow_view.cc: fields of a mapped record and their text forms.
#include "flow_view.h"

#include <arpa/inet.h>
#include <zembra/geolookup.h>
#include <zembra/torlookup.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace zembra {

namespace {

// Slot returns the data of extension `id` in the handle, or null.
const void *Slot(const recordHandle_t &handle, int id) { return handle.extensionList[1 + id]; }

template <typename T>
bool CopyExtension(const recordHandle_t &handle, int id, T &to) {
    const void *data = Slot(handle, id);
    if (!data) return false;
    std::memcpy(&to, data, sizeof(T));
    return true;
}

void AppendAddress(std::string &out, int version, uint32_t v4, const uint64_t v6[2]) {
    char text[INET6_ADDRSTRLEN];
    if (version == 4) {
        uint32_t network = htonl(v4);
        inet_ntop(AF_INET, &network, text, sizeof(text));
    } else if (version == 6) {
        uint8_t bytes[16];
        for (int i = 0; i < 8; i++) {
            bytes[i] = static_cast<uint8_t>(v6[0] >> (56 - 8 * i));
            bytes[8 + i] = static_cast<uint8_t>(v6[1] >> (56 - 8 * i));
        }
        inet_ntop(AF_INET6, bytes, text, sizeof(text));
    } else {
        return;
    }
    out += text;
}

void Country(int version, uint32_t v4, const uint64_t v6[2], char out[3]) {
    if (version == 4) {
        LookupV4Country(v4, out);
    } else if (version == 6) {
        LookupV6Country(v6, out);
    } else {
        std::memcpy(out, "..", 2);
    }
    out[2] = '\0';
}

void Tor(const FlowView &view, int version, uint32_t v4, const uint64_t v6[2], char out[3]) {
    out[0] = '\0';
    if (version == 4) {
        LookupV4Tor(v4, view.generic.msecFirst, view.generic.msecLast, out);
    } else if (version == 6) {
        LookupV6Tor(v6, view.generic.msecFirst, view.generic.msecLast, out);
    } else {
        std::strcpy(out, "..");
    }
}

}  // namespace

void LoadFlowView(const recordHandle_t &handle, const Enrichment &enrichment, FlowView &view) {
    view = FlowView{};
    // Slot 45 (pseudo extension 44) always holds the record header.
    std::memcpy(&view.header, handle.extensionList[45], sizeof(view.header));
    CopyExtension(handle, EXgenericFlow, view.generic);
    EXipv4Flow_t v4{};
    EXipv6Flow_t v6{};
    if (CopyExtension(handle, EXipv4Flow, v4)) {
        view.ipVersion = 4;
        view.src4 = v4.srcAddr;
        view.dst4 = v4.dstAddr;
    } else if (CopyExtension(handle, EXipv6Flow, v6)) {
        view.ipVersion = 6;
        std::memcpy(view.src6, v6.srcAddr, sizeof(view.src6));
        std::memcpy(view.dst6, v6.dstAddr, sizeof(view.dst6));
    }
    CopyExtension(handle, EXflowMisc, view.misc);
    CopyExtension(handle, EXasRouting, view.as);
    CopyExtension(handle, EXcntFlow, view.counters);
    if (enrichment.geo) {
        Country(view.ipVersion, view.src4, view.src6, view.srcCountry);
        Country(view.ipVersion, view.dst4, view.dst6, view.dstCountry);
    }
    if (enrichment.tor) {
        Tor(view, view.ipVersion, view.src4, view.src6, view.srcTor);
        Tor(view, view.ipVersion, view.dst4, view.dst6, view.dstTor);
    }
}

void AppendTime(std::string &out, uint64_t msec) {
    time_t seconds = static_cast<time_t>(msec / 1000);
    struct tm when;
    char text[48];
    if (!localtime_r(&seconds, &when)) {
        out += "0000-00-00 00:00:00.000";
        return;
    }
    size_t length = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &when);
    std::snprintf(text + length, sizeof(text) - length, ".%03u", static_cast<unsigned>(msec % 1000));
    out += text;
}

void AppendSrcAddress(std::string &out, const FlowView &view) {
    AppendAddress(out, view.ipVersion, view.src4, view.src6);
}

void AppendDstAddress(std::string &out, const FlowView &view) {
    AppendAddress(out, view.ipVersion, view.dst4, view.dst6);
}

void AppendTcpFlags(std::string &out, uint8_t flags) {
    // Highest bit first: CWR ECE URG ACK PSH RST SYN FIN.
    static const char kLetters[] = "CEUAPRSF";
    for (int bit = 7; bit >= 0; bit--) out += (flags & (1u << bit)) ? kLetters[7 - bit] : '.';
}

bool IsIcmp(const FlowView &view) { return view.generic.proto == 1 || view.generic.proto == 58; }

}  // namespace zembra
