/*
 * api_example.c: the worked example of docs/api-guide.md. It uses only the
 * installed headers and libraries:
 *
 *   1. write a container file of V3 flow records,
 *   2. read it back and check every record,
 *   3. look the flows' destinations up in an exit-node tree,
 *   4. decode a TLS ClientHello and fingerprint it (JA4, JA3).
 *
 * Build: cc api_example.c $(pkg-config --cflags --libs zbfile zembra)
 * Run:   ./a.out [file]      (default file: example.zb)
 * Exit status 0 when every step gave the expected result.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zembra/ja3.h>
#include <zembra/ja4.h>
#include <zembra/ssl.h>
#include <zembra/torlookup.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>
#include <zembra/zbxV3.h>

/* A flow record as this example writes it: the record header and two
 * elements. Records in a block are packed and unaligned, so they are built
 * and read with memcpy, never through a structure pointer into the block. */
enum {
    kGenericAt = sizeof(recordHeaderV3_t),
    kIpv4At = kGenericAt + EXgenericFlowSize,
    kRecordSize = kIpv4At + EXipv4FlowSize,
};

struct flow {
    uint32_t src, dst; /* IPv4, host byte order */
    uint16_t srcPort, dstPort;
    uint64_t msecFirst, msecLast, packets, bytes;
};

static const struct flow flows[] = {
    {0x0A000001, 0xC0000207, 51000, 443, 1705323000000ULL, 1705323060000ULL, 12, 4800}, /* 10.0.0.1 -> 192.0.2.7 */
    {0x0A000002, 0xC6336414, 51001, 80, 1705323100000ULL, 1705323101000ULL, 3, 180},    /* -> 198.51.100.20 */
};
enum { kFlows = sizeof(flows) / sizeof(flows[0]) };

/* AppendFlow packs one flow record behind the block's payload. */
static void AppendFlow(dataBlock_t *block, const struct flow *f) {
    uint8_t record[kRecordSize];
    recordHeaderV3_t header = {V3Record, kRecordSize, 2, 0, 0, 0, 0, 0};
    elementHeader_t genericHeader = {EXgenericFlow, EXgenericFlowSize};
    EXgenericFlow_t generic = {0};
    elementHeader_t ipv4Header = {EXipv4Flow, EXipv4FlowSize};
    EXipv4Flow_t ipv4 = {f->src, f->dst};

    generic.msecFirst = f->msecFirst;
    generic.msecLast = f->msecLast;
    generic.inPackets = f->packets;
    generic.inBytes = f->bytes;
    generic.srcPort = f->srcPort;
    generic.dstPort = f->dstPort;
    generic.proto = 6; /* TCP */
    memcpy(record, &header, sizeof(header));
    memcpy(record + kGenericAt, &genericHeader, sizeof(genericHeader));
    memcpy(record + kGenericAt + sizeof(elementHeader_t), &generic, sizeof(generic));
    memcpy(record + kIpv4At, &ipv4Header, sizeof(ipv4Header));
    memcpy(record + kIpv4At + sizeof(elementHeader_t), &ipv4, sizeof(ipv4));

    memcpy((uint8_t *)GetCursor(block) + block->size, record, sizeof(record));
    block->NumRecords++;
    block->size += sizeof(record);
}

/* WriteFlows writes all flows into one block of a new LZ4-compressed file. */
static int WriteFlows(const char *name) {
    flowFile_t *file = OpenNewFile(name, ZB_CREATOR_UNKNOWN, ParseCompression("lz4"), 0);
    if (file == NULL) return 0;                  /* the library has logged why */
    dataBlock_t *block = WriteBlock(file, NULL); /* an empty ZB_BLOCK_RECORDS block */
    if (block == NULL) {
        DeleteFile(file);
        return 0;
    }
    for (int i = 0; i < kFlows; i++) AppendFlow(block, &flows[i]);
    FlushBlock(file, block);  /* hands the last block to the writer */
    int ok = FlushFile(file); /* appendix and final header */
    DisposeFile(file);
    return ok;
}

/* ReadFlows reads the file back, checks each record and compares it with
 * what was written. Returns the number of matching records. */
static int ReadFlows(const char *name) {
    flowFile_t *file = OpenFile(name);
    if (file == NULL) return 0;
    int matched = 0;
    for (dataBlock_t *block = ReadBlock(file, NULL); block != NULL; block = ReadBlock(file, block)) {
        if (block->type != ZB_BLOCK_RECORDS) continue;
        const uint8_t *cursor = GetCursor(block);
        const uint8_t *end = cursor + block->size;
        for (uint32_t i = 0; i < block->NumRecords && cursor + sizeof(recordHeaderV3_t) <= end; i++) {
            recordHeaderV3_t header;
            memcpy(&header, cursor, sizeof(header));
            if (header.size < sizeof(header) || header.size > (size_t)(end - cursor)) break;
            if (header.type == V3Record && VerifyV3Record(cursor) && header.size == kRecordSize) {
                EXgenericFlow_t generic;
                EXipv4Flow_t ipv4;
                memcpy(&generic, cursor + kGenericAt + sizeof(elementHeader_t), sizeof(generic));
                memcpy(&ipv4, cursor + kIpv4At + sizeof(elementHeader_t), sizeof(ipv4));
                const struct flow *f = &flows[matched < kFlows ? matched : kFlows - 1];
                if (ipv4.dstAddr == f->dst && generic.dstPort == f->dstPort && generic.inBytes == f->bytes) matched++;
            }
            cursor += header.size;
        }
    }
    DisposeFile(file);
    return matched;
}

/* LookUpExitNodes builds an exit-node tree with one node (in practice it is
 * loaded with LoadTorTree from a database that zbexit wrote) and looks the
 * destinations up: "EX" exit node during the flow, ".." unknown. */
static int LookUpExitNodes(void) {
    torNode_t node;
    memset(&node, 0, sizeof(node));
    node.ip = 0xC0000207;                   /* 192.0.2.7 */
    node.lastPublished = 1705322096;        /* 2024-01-15 12:34:56 UTC */
    node.interval[0].lastSeen = 1705323600; /* 2024-01-15 13:00:00 UTC */
    Init_Zbexit();
    UpdateTorNode(&node);

    char first[3], second[3];
    int exit1 = LookupV4Tor(flows[0].dst, flows[0].msecFirst, flows[0].msecLast, first);
    int exit2 = LookupV4Tor(flows[1].dst, flows[1].msecFirst, flows[1].msecLast, second);
    printf("exit nodes: 192.0.2.7 %s, 198.51.100.20 %s\n", first, second);
    return exit1 == 1 && strcmp(first, "EX") == 0 && exit2 == 0 && strcmp(second, "..") == 0;
}

/* A TLS 1.2 ClientHello for example.org: three suites, the extensions
 * server_name, supported_groups, ec_point_formats, signature_algorithms
 * and ALPN (h2, http/1.1). */
static const uint8_t clientHello[] = {
    0x16, 0x03, 0x01, 0x00, 0x73, 0x01, 0x00, 0x00, 0x6f, 0x03, 0x03, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
    0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
    0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x00, 0x00, 0x06, 0xc0, 0x2b, 0xc0, 0x2f, 0x00, 0x9c, 0x01, 0x00,
    0x00, 0x40, 0x00, 0x00, 0x00, 0x10, 0x00, 0x0e, 0x00, 0x00, 0x0b, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65,
    0x2e, 0x6f, 0x72, 0x67, 0x00, 0x0a, 0x00, 0x06, 0x00, 0x04, 0x00, 0x1d, 0x00, 0x17, 0x00, 0x0b, 0x00, 0x02,
    0x01, 0x00, 0x00, 0x0d, 0x00, 0x06, 0x00, 0x04, 0x04, 0x03, 0x08, 0x04, 0x00, 0x10, 0x00, 0x0e, 0x00, 0x0c,
    0x02, 0x68, 0x32, 0x08, 0x68, 0x74, 0x74, 0x70, 0x2f, 0x31, 0x2e, 0x31,
};

/* DecodeHello decodes the hello and fingerprints it. The expected texts were
 * computed from the JA4 and JA3 definitions, not with this library. */
static int DecodeHello(void) {
    ssl_t *ssl = sslProcess(clientHello, sizeof(clientHello));
    if (ssl == NULL) return 0;
    ja4_t *ja4 = ja4Process(ssl, 6);
    char *ja3 = ja3Process(ssl, NULL); /* NULL: a new 33-byte text to free() */
    printf("TLS hello: sni %s, alpn %s, ja4 %s, ja3 %s\n", ssl->sniName, ssl->alpnName, ja4 ? ja4->text : "-",
           ja3 ? ja3 : "-");
    int ok = strcmp(ssl->sniName, "example.org") == 0 && strcmp(ssl->alpnName, "h2") == 0 && ja4 != NULL &&
             strcmp(ja4->text, "t12d0305h2_b80a1783d7a2_876bcc86782c") == 0 && ja3 != NULL &&
             strcmp(ja3, "39caaa1effaf38f3252dff979040bfd4") == 0;
    free(ja3);
    free(ja4);
    sslFree(ssl);
    return ok;
}

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "example.zb";
    if (!Init_zbfile(1, NULL)) return 1; /* once, before any file is opened */

    if (!WriteFlows(name)) {
        fprintf(stderr, "writing %s failed\n", name);
        return 1;
    }
    int read = ReadFlows(name);
    printf("%s: %d of %d flow records read back\n", name, read, kFlows);
    int ok = read == kFlows;
    ok = LookUpExitNodes() && ok;
    ok = DecodeHello() && ok;
    printf("%s (library %s)\n", ok ? "all steps passed" : "a step failed", versionString());
    return ok ? 0 : 1;
}
