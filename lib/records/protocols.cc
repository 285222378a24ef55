// IP protocol keywords, after the IANA registry of protocol numbers.

#include <strings.h>
#include <zembra/protocols.h>

#include <array>
#include <cstdio>

namespace zb {
namespace {

// IANA keywords, indexed by protocol number. Numbers without a keyword
// (host-internal, local-network, distributed-file-system, private-encryption
// and 0-hop "any" entries, 146-252 unassigned, 253-254 experimentation, 255
// reserved) are nullptr. The two keywords with blanks in the registry read
// as one word here: "ISIS" (124) and "Mobility-Header" (135).
constexpr std::array<const char *, 256> kKeywords = [] {
    // Value-initialisation sets all 256 entries to nullptr, so every number the copy below does
    // not reach, 146 to 255, keeps no keyword.
    std::array<const char *, 256> k{};
    // The keywords of protocols 0 to 145 in order of number, with nullptr for numbers inside that
    // range that have no keyword; position in this list is the protocol number.
    const char *const first[] = {
        "HOPOPT",
        "ICMP",
        "IGMP",
        "GGP",
        "IPv4",
        "ST",
        "TCP",
        "CBT",
        "EGP",
        "IGP",
        "BBN-RCC-MON",
        "NVP-II",
        "PUP",
        "ARGUS",
        "EMCON",
        "XNET",
        "CHAOS",
        "UDP",
        "MUX",
        "DCN-MEAS",
        "HMP",
        "PRM",
        "XNS-IDP",
        "TRUNK-1",
        "TRUNK-2",
        "LEAF-1",
        "LEAF-2",
        "RDP",
        "IRTP",
        "ISO-TP4",
        "NETBLT",
        "MFE-NSP",
        "MERIT-INP",
        "DCCP",
        "3PC",
        "IDPR",
        "XTP",
        "DDP",
        "IDPR-CMTP",
        "TP++",
        "IL",
        "IPv6",
        "SDRP",
        "IPv6-Route",
        "IPv6-Frag",
        "IDRP",
        "RSVP",
        "GRE",
        "DSR",
        "BNA",
        "ESP",
        "AH",
        "I-NLSP",
        "SWIPE",
        "NARP",
        "Min-IPv4",
        "TLSP",
        "SKIP",
        "IPv6-ICMP",
        "IPv6-NoNxt",
        "IPv6-Opts",
        nullptr,
        "CFTP",
        nullptr,
        "SAT-EXPAK",
        "KRYPTOLAN",
        "RVD",
        "IPPC",
        nullptr,
        "SAT-MON",
        "VISA",
        "IPCV",
        "CPNX",
        "CPHB",
        "WSN",
        "PVP",
        "BR-SAT-MON",
        "SUN-ND",
        "WB-MON",
        "WB-EXPAK",
        "ISO-IP",
        "VMTP",
        "SECURE-VMTP",
        "VINES",
        "TTP",
        "NSFNET-IGP",
        "DGP",
        "TCF",
        "EIGRP",
        "OSPFIGP",
        "Sprite-RPC",
        "LARP",
        "MTP",
        "AX.25",
        "IPIP",
        "MICP",
        "SCC-SP",
        "ETHERIP",
        "ENCAP",
        nullptr,
        "GMTP",
        "IFMP",
        "PNNI",
        "PIM",
        "ARIS",
        "SCPS",
        "QNX",
        "A/N",
        "IPComp",
        "SNP",
        "Compaq-Peer",
        "IPX-in-IP",
        "VRRP",
        "PGM",
        nullptr,
        "L2TP",
        "DDX",
        "IATP",
        "STP",
        "SRP",
        "UTI",
        "SMP",
        "SM",
        "PTP",
        "ISIS",
        "FIRE",
        "CRTP",
        "CRUDP",
        "SSCOPMCE",
        "IPLT",
        "SPS",
        "PIPE",
        "SCTP",
        "FC",
        "RSVP-E2E-IGNORE",
        "Mobility-Header",
        "UDPLite",
        "MPLS-in-IP",
        "manet",
        "HIP",
        "Shim6",
        "WESP",
        "ROHC",
        "Ethernet",
        "AGGFRAG",
        "NSH",
    };
    // A missing or extra entry would shift every later keyword onto the wrong number; this count
    // stops the build instead.
    static_assert(sizeof(first) / sizeof(first[0]) == 146, "keywords for protocols 0 to 145");
    for (size_t i = 0; i < sizeof(first) / sizeof(first[0]); i++) k[i] = first[i];
    return k;
}();

// Decimal texts of 0 to 255 for numbers without a keyword, built at compile
// time so that ProtoString needs no buffer and is safe on any thread.
using NumberText = std::array<char, 4>;
// Each text fits in four chars: at most three digits and the NUL. For 205, the hundreds step
// writes '2', the tens step writes 205 / 10 % 10 = 0 as '0', and the last step writes '5', giving
// "205". For 7, only the last step runs, giving "7".
constexpr std::array<NumberText, 256> kNumbers = [] {
    std::array<NumberText, 256> n{};
    for (int i = 0; i < 256; i++) {
        int pos = 0;
        if (i >= 100) n[i][pos++] = static_cast<char>('0' + i / 100);
        if (i >= 10) n[i][pos++] = static_cast<char>('0' + i / 10 % 10);
        n[i][pos++] = static_cast<char>('0' + i % 10);
        n[i][pos] = '\0';
    }
    return n;
}();

// Alias maps one extra name to a protocol number; ProtoNum checks these only after no registry
// keyword matched.
struct Alias {
    const char *name;
    int number;
};

// Names users type that differ from the registry's keywords.
constexpr Alias kAliases[] = {
    {"icmp6", 58}, {"icmpv6", 58}, {"ipv6icmp", 58}, {"ospf", 89}, {"ipinip", 4}, {"mobility", 135},
};

}  // namespace
}  // namespace zb

// A uint8_t index cannot pass 255, so both tables are always in range. The returned text lives in
// static storage and must not be freed.
const char *ProtoString(uint8_t protoNum, uint32_t plainNumbers) {
    const char *keyword = zb::kKeywords[protoNum];
    // A nonzero plainNumbers forces the number even where a keyword exists: (6, 0) gives "TCP",
    // (6, 1) gives "6", and (200, 0) gives "200" because 200 has no keyword.
    if (plainNumbers || !keyword) return zb::kNumbers[protoNum].data();
    return keyword;
}

// The match ignores case, so "tcp" and "TCP" both give 6. Keywords are tried in ascending number
// before the aliases. A decimal text such as "6" matches no keyword or alias and gives -1, as do
// NULL and any unknown name.
int ProtoNum(const char *protoString) {
    if (!protoString) return -1;
    for (int i = 0; i < 256; i++) {
        const char *keyword = zb::kKeywords[static_cast<size_t>(i)];
        if (keyword && strcasecmp(keyword, protoString) == 0) return i;
    }
    for (const auto &alias : zb::kAliases) {
        if (strcasecmp(alias.name, protoString) == 0) return alias.number;
    }
    return -1;
}

// The argument is not used; the full list prints whatever name was typed.
void Protoinfo(const char *protoString) {
    (void)protoString;
    std::printf("Known protocols:\n");
    int inLine = 0;
    for (int i = 0; i < 256; i++) {
        const char *keyword = zb::kKeywords[static_cast<size_t>(i)];
        if (!keyword) continue;
        // Each row holds five entries. The first is indented by two blanks and the rest by one,
        // each number right-aligned in three columns and each keyword padded to sixteen.
        std::printf("%s%3d %-16s", inLine == 0 ? "  " : " ", i, keyword);
        if (++inLine == 5) {
            std::printf("\n");
            inLine = 0;
        }
    }
    // Only a partly filled last row still needs its newline, since a full row already ended with
    // one inside the loop.
    if (inLine) std::printf("\n");
}
