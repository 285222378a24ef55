// flow_csv: prints the flows of stored files as comma-separated lines, one
// per flow, for the end-to-end tests (the role `zembra -o csv` plays once it
// exists). Each file is first checked block by block (QueryFile) and every
// record with VerifyV3Record; any failure ends with status 1.
//
// usage: flow_csv FILE...
// columns: version,src,dst,srcport,dstport,proto,packets,bytes,first,last,flags
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>
#include <zembra/zbxV3.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/bytes.h"

namespace {

// Steps through the elements after the record header, each by its own length, which covers the
// element header as well as the body. Returns the body of the first element of the given type, or
// null. memcpy is used because record bytes need not be aligned for the structs.
const uint8_t *FindElement(const uint8_t *record, uint16_t id) {
    recordHeaderV3_t header;
    std::memcpy(&header, record, sizeof(header));
    const uint8_t *p = record + sizeof(header);
    for (unsigned i = 0; i < header.numElements; i++) {
        elementHeader_t element;
        std::memcpy(&element, p, sizeof(element));
        if (element.type == id) return p + sizeof(element);
        p += element.length;
    }
    return nullptr;
}

// Prints one CSV line. IPv4 is tried before IPv6, addresses stay empty when neither is present,
// and a missing generic element prints as zeros because flow starts value-initialised.
void PrintRecord(const uint8_t *record) {
    recordHeaderV3_t header;
    std::memcpy(&header, record, sizeof(header));
    char src[INET6_ADDRSTRLEN] = "", dst[INET6_ADDRSTRLEN] = "";
    if (const uint8_t *v4 = FindElement(record, EXipv4Flow)) {
        EXipv4Flow_t a;
        std::memcpy(&a, v4, sizeof(a));
        // Addresses are stored as host-order numbers, but inet_ntop reads network-order bytes.
        uint32_t s = htonl(a.srcAddr), d = htonl(a.dstAddr);
        inet_ntop(AF_INET, &s, src, sizeof(src));
        inet_ntop(AF_INET, &d, dst, sizeof(dst));
    } else if (const uint8_t *v6 = FindElement(record, EXipv6Flow)) {
        EXipv6Flow_t a;
        std::memcpy(&a, v6, sizeof(a));
        uint8_t bytes[16];
        // Each IPv6 address is two 64-bit halves, written big-endian into one 16-byte buffer for
        // inet_ntop.
        zb::StoreBE64(bytes, a.srcAddr[0]);
        zb::StoreBE64(bytes + 8, a.srcAddr[1]);
        inet_ntop(AF_INET6, bytes, src, sizeof(src));
        zb::StoreBE64(bytes, a.dstAddr[0]);
        zb::StoreBE64(bytes + 8, a.dstAddr[1]);
        inet_ntop(AF_INET6, bytes, dst, sizeof(dst));
    }
    EXgenericFlow_t flow{};
    if (const uint8_t *g = FindElement(record, EXgenericFlow)) std::memcpy(&flow, g, sizeof(flow));
    // Only the low four bits of sourceVersion are printed as the version.
    std::printf("%u,%s,%s,%u,%u,%u,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%u\n", header.sourceVersion & 0x0F,
                src, dst, flow.srcPort, flow.dstPort, flow.proto, flow.inPackets, flow.inBytes, flow.msecFirst,
                flow.msecLast, flow.tcpFlags);
}

// Verify runs the block-by-block check with its report on standard output
// sent to the null device, so that only flows reach standard output.
bool Verify(const char *name) {
    // Flushing first keeps buffered flow lines from going to the null device. The second flush,
    // before the restore, keeps QueryFile's buffered report from reaching the real output.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    // Only a return value of exactly 1 counts as verified.
    bool ok = QueryFile(name, 0) == 1;
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return ok;
}

// The whole file must verify before anything is printed. Blocks are then read in order, and each
// record is checked against the block end and with VerifyV3Record before it is printed. A bad
// record ends only its block, but the file counts as failed.
bool PrintFile(const char *name) {
    if (!Verify(name)) {
        std::fprintf(stderr, "flow_csv: '%s' does not verify\n", name);
        return false;
    }
    flowFile_t *file = OpenFile(name);
    if (file == nullptr) return false;
    bool ok = true;
    for (dataBlock_t *block = ReadBlock(file, nullptr); block; block = ReadBlock(file, block)) {
        const auto *p = static_cast<const uint8_t *>(GetCursor(block));
        const uint8_t *end = p + block->size;
        for (uint32_t i = 0; i < block->NumRecords; i++) {
            recordHeaderV3_t header;
            if (end - p < static_cast<ptrdiff_t>(sizeof(header))) {
                ok = false;
                break;
            }
            std::memcpy(&header, p, sizeof(header));
            if (header.size < sizeof(header) || header.size > end - p || !VerifyV3Record(p)) {
                std::fprintf(stderr, "flow_csv: '%s': malformed record\n", name);
                ok = false;
                break;
            }
            PrintRecord(p);
            p += header.size;
        }
    }
    DisposeFile(file);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    InitLog(0, "flow_csv", nullptr, 0);
    if (!Init_zbfile(0, nullptr)) return 1;
    bool ok = true;
    // PrintFile comes first in the expression, so every file is processed even after an earlier
    // failure.
    for (int i = 1; i < argc; i++) ok = PrintFile(argv[i]) && ok;
    return ok ? 0 : 1;
}
