// flow_view.cc: fields of a mapped record and their text forms.
#include "flow_view.h"

#include <arpa/inet.h>
#include <zembra/geolookup.h>
#include <zembra/torlookup.h>

#include <charconv>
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
    if (version == 4) {
        // Dotted quad by hand: this runs for every printed flow.
        for (int shift = 24; shift >= 0; shift -= 8) {
            AppendUnsigned(out, (v4 >> shift) & 0xFF);
            if (shift) out += '.';
        }
    } else if (version == 6) {
        char text[INET6_ADDRSTRLEN];
        uint8_t bytes[16];
        for (int i = 0; i < 8; i++) {
            bytes[i] = static_cast<uint8_t>(v6[0] >> (56 - 8 * i));
            bytes[8 + i] = static_cast<uint8_t>(v6[1] >> (56 - 8 * i));
        }
        inet_ntop(AF_INET6, bytes, text, sizeof(text));
        out += text;
    }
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
    // Flows come in time order, so most times fall into the minute of the
    // previous one: the local date and time of a minute is computed once
    // (localtime_r takes a process-wide lock) and the seconds are added.
    struct MinuteText {
        int64_t minute = -1;
        int firstSecond = 0;  // tm_sec of the minute's first second
        char prefix[48];      // "YYYY-MM-DD hh:mm:"
        size_t length = 0;
    };
    thread_local MinuteText cache;
    const int64_t seconds = static_cast<int64_t>(msec / 1000);
    const int64_t minute = seconds / 60;
    if (minute != cache.minute) {
        time_t start = static_cast<time_t>(minute * 60);
        struct tm when;
        if (!localtime_r(&start, &when)) {
            out += "0000-00-00 00:00:00.000";
            return;
        }
        cache.length = strftime(cache.prefix, sizeof(cache.prefix), "%Y-%m-%d %H:%M:", &when);
        cache.firstSecond = when.tm_sec;
        cache.minute = minute;
    }
    int second = cache.firstSecond + static_cast<int>(seconds - minute * 60);
    if (second >= 60) {
        // A zone offset with seconds in it; rare enough to do the long way.
        time_t whole = static_cast<time_t>(seconds);
        struct tm when;
        char text[48];
        if (!localtime_r(&whole, &when)) return;
        out.append(text, strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &when));
    } else {
        out.append(cache.prefix, cache.length);
        out += static_cast<char>('0' + second / 10);
        out += static_cast<char>('0' + second % 10);
    }
    unsigned milli = static_cast<unsigned>(msec % 1000);
    char tail[4] = {'.', static_cast<char>('0' + milli / 100), static_cast<char>('0' + milli / 10 % 10),
                    static_cast<char>('0' + milli % 10)};
    out.append(tail, sizeof(tail));
}

void AppendUnsigned(std::string &out, uint64_t value) {
    char text[24];
    auto [end, error] = std::to_chars(text, text + sizeof(text), value);
    out.append(text, static_cast<size_t>(end - text));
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
