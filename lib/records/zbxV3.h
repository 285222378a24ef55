/*
 * zbxV3.h: the V3 flow record and the record sequencer.
 *
 * A V3 flow record is a 12-byte record header followed by typed extension
 * elements, each a 4-byte element header and the extension's data. Records
 * are packed: a 64-bit field may start at any byte, so never dereference a
 * structure pointer into a record; copy the bytes (memcpy) into a local
 * structure of the types below, or use the internal accessors of
 * zbxV3_access.h. docs/v3-record.md describes the layout in prose.
 *
 * The sequencer converts template-described exporter records (NetFlow v9,
 * IPFIX) into the elements of a V3 record.
 */
#ifndef ZB_ZBXV3_H
#define ZB_ZBXV3_H

#include <stddef.h>
#include <stdint.h>
#include <zembra/zb_export.h>

#ifdef __cplusplus
#define ZBX_LAYOUT_ASSERT(cond, what) static_assert(cond, what)
#else
#define ZBX_LAYOUT_ASSERT(cond, what) _Static_assert(cond, what)
#endif

ZB_BEGIN_DECLS

/* Record type of a V3 flow record in a container block. */
#ifndef V3Record
#define V3Record 11
#endif

/* ---- Record and element headers --------------------------------------- */

/* Bits of recordHeaderV3_t.flags. */
#define V3_FLAG_EVENT 0x01      /* an event record rather than a flow */
#define V3_FLAG_SAMPLED 0x02    /* the flow was sampled */
#define V3_FLAG_ANONYMIZED 0x04 /* addresses were anonymised */

/* recordHeaderV3_t: 12 bytes at the start of every V3 record. */
typedef struct recordHeaderV3_s {
    uint16_t type;         /* V3Record */
    uint16_t size;         /* whole record in bytes, this header included */
    uint16_t numElements;  /* extension elements that follow */
    uint8_t engineType;    /* engine type of the exporting device */
    uint8_t engineID;      /* engine id of the exporting device */
    uint16_t exporterID;   /* exporter that sent the flow ("export sysid") */
    uint8_t flags;         /* V3_FLAG_* */
    uint8_t sourceVersion; /* 0 unknown; low 4 bits: export version; bit 7:
                              sFlow; else below 0x40 NetFlow, above packet capture */
} recordHeaderV3_t;

ZBX_LAYOUT_ASSERT(sizeof(recordHeaderV3_t) == 12, "recordHeaderV3_t size");
ZBX_LAYOUT_ASSERT(offsetof(recordHeaderV3_t, type) == 0, "recordHeaderV3_t.type");
ZBX_LAYOUT_ASSERT(offsetof(recordHeaderV3_t, size) == 2, "recordHeaderV3_t.size");
ZBX_LAYOUT_ASSERT(offsetof(recordHeaderV3_t, numElements) == 4, "recordHeaderV3_t.numElements");
ZBX_LAYOUT_ASSERT(offsetof(recordHeaderV3_t, engineType) == 6, "recordHeaderV3_t.engineType");
ZBX_LAYOUT_ASSERT(offsetof(recordHeaderV3_t, engineID) == 7, "recordHeaderV3_t.engineID");
ZBX_LAYOUT_ASSERT(offsetof(recordHeaderV3_t, exporterID) == 8, "recordHeaderV3_t.exporterID");
ZBX_LAYOUT_ASSERT(offsetof(recordHeaderV3_t, flags) == 10, "recordHeaderV3_t.flags");
ZBX_LAYOUT_ASSERT(offsetof(recordHeaderV3_t, sourceVersion) == 11, "recordHeaderV3_t.sourceVersion");

/* elementHeader_t: 4 bytes at the start of every extension element. */
typedef struct elementHeader_s {
    uint16_t type;   /* extension id, 1 to 42 */
    uint16_t length; /* whole element in bytes, this header included */
} elementHeader_t;

ZBX_LAYOUT_ASSERT(sizeof(elementHeader_t) == 4, "elementHeader_t size");
ZBX_LAYOUT_ASSERT(offsetof(elementHeader_t, type) == 0, "elementHeader_t.type");
ZBX_LAYOUT_ASSERT(offsetof(elementHeader_t, length) == 2, "elementHeader_t.length");

/* ---- Extension ids and the extension table ---------------------------- */

/* Extension ids. MAXEXTENSIONS (43) sizes every per-record index: one slot
 * per id, id 0 (EXnull) being a placeholder that is never stored. */
enum {
    EXnull = 0,
    EXgenericFlow = 1,
    EXipv4Flow = 2,
    EXipv6Flow = 3,
    EXflowMisc = 4,
    EXcntFlow = 5,
    EXvLan = 6,
    EXasRouting = 7,
    EXbgpNextHopV4 = 8,
    EXbgpNextHopV6 = 9,
    EXipNextHopV4 = 10,
    EXipNextHopV6 = 11,
    EXipReceivedV4 = 12,
    EXipReceivedV6 = 13,
    EXmplsLabel = 14,
    EXmacAddr = 15,
    EXasAdjacent = 16,
    EXlatency = 17,
    EXsamplerInfo = 18,
    EXnselCommon = 19,
    EXnatXlateIPv4 = 20,
    EXnatXlateIPv6 = 21,
    EXnatXlatePort = 22,
    EXnselAcl = 23,
    EXnselUser = 24,
    EXnatCommon = 25,
    EXnatPortBlock = 26,
    EXnbarApp = 27,
    EXlabel = 28,
    EXinPayload = 29,
    EXoutPayload = 30,
    EXtunIPv4 = 31,
    EXtunIPv6 = 32,
    EXobservation = 33,
    EXinmonMeta = 34,
    EXinmonFrame = 35,
    EXvrf = 36,
    EXpfinfo = 37,
    EXlayer2 = 38,
    EXflowId = 39,
    EXnokiaNat = 40,
    EXnokiaNatString = 41,
    EXipInfo = 42,
    MAXEXTENSIONS = 43
};

/* extensionTable_t: one row of the extension table. `size` includes the
 * 4-byte element header; for variable-length extensions it is the header
 * alone (or the fixed part, EXpfinfo) and the data follows it. */
typedef struct extensionTable_s {
    uint16_t id;
    uint16_t size;
    const char *name;
} extensionTable_t;

/* extensionTable: the 43 rows, indexed by extension id. */
ZB_API extern const extensionTable_t extensionTable[MAXEXTENSIONS];

/* Element sizes, element header included (the extension table's sizes). */
enum {
    EXgenericFlowSize = 52,
    EXipv4FlowSize = 12,
    EXipv6FlowSize = 36,
    EXflowMiscSize = 20,
    EXcntFlowSize = 28,
    EXvLanSize = 12,
    EXasRoutingSize = 12,
    EXbgpNextHopV4Size = 8,
    EXbgpNextHopV6Size = 20,
    EXipNextHopV4Size = 8,
    EXipNextHopV6Size = 20,
    EXipReceivedV4Size = 8,
    EXipReceivedV6Size = 20,
    EXmplsLabelSize = 44,
    EXmacAddrSize = 36,
    EXasAdjacentSize = 12,
    EXlatencySize = 28,
    EXsamplerInfoSize = 20,
    EXnselCommonSize = 20,
    EXnatXlateIPv4Size = 12,
    EXnatXlateIPv6Size = 36,
    EXnatXlatePortSize = 8,
    EXnselAclSize = 28,
    EXnselUserSize = 72,
    EXnatCommonSize = 20,
    EXnatPortBlockSize = 12,
    EXnbarAppSize = 4,    /* header only: variable-length data follows */
    EXlabelSize = 4,      /* header only: variable-length data follows */
    EXinPayloadSize = 4,  /* header only: variable-length data follows */
    EXoutPayloadSize = 4, /* header only: variable-length data follows */
    EXtunIPv4Size = 16,
    EXtunIPv6Size = 44,
    EXobservationSize = 20,
    EXinmonMetaSize = 8,
    EXinmonFrameSize = 4, /* header only: variable-length data follows */
    EXvrfSize = 12,
    EXpfinfoSize = 24,
    EXlayer2Size = 36,
    EXflowIdSize = 12,
    EXnokiaNatSize = 8,
    EXnokiaNatStringSize = 8,
    EXipInfoSize = 8,
};

/* ---- Extension data layouts -------------------------------------------- */
/* Each structure is the data of one extension, from the first byte after the
 * element header. Fields named fill* and the fields marked "not interpreted"
 * are written by producers and read by nobody in this toolkit. Variable-length
 * extensions (EXnbarApp, EXlabel, EXinPayload, EXoutPayload, EXinmonFrame)
 * have no fixed fields: their length - 4 data bytes follow the header. */

#define ZBX_EXT(name, bytes)                                            \
    ZBX_LAYOUT_ASSERT(sizeof(name##_t) == (bytes), #name " data size"); \
    ZBX_LAYOUT_ASSERT(name##Size == (bytes) + sizeof(elementHeader_t), #name "Size")
#define ZBX_FIELD(name, field, offset) \
    ZBX_LAYOUT_ASSERT(offsetof(name##_t, field) == (offset), #name "." #field " offset")

typedef struct EXgenericFlow_s {
    uint64_t msecFirst;    /* first packet, ms since 1970-01-01 00:00 UTC */
    uint64_t msecLast;     /* last packet, same unit */
    uint64_t msecReceived; /* received by the collector; 0 unknown */
    uint64_t inPackets;
    uint64_t inBytes;
    uint16_t srcPort;
    uint16_t dstPort; /* ICMP/ICMPv6: type * 256 + code */
    uint8_t proto;
    uint8_t tcpFlags; /* FIN 0x01 SYN 0x02 RST 0x04 PSH 0x08 ACK 0x10 URG 0x20 ECE 0x40 CWR 0x80 */
    uint8_t fwdStatus;
    uint8_t srcTos;
} EXgenericFlow_t;
ZBX_EXT(EXgenericFlow, 48);
ZBX_FIELD(EXgenericFlow, msecFirst, 0);
ZBX_FIELD(EXgenericFlow, msecLast, 8);
ZBX_FIELD(EXgenericFlow, msecReceived, 16);
ZBX_FIELD(EXgenericFlow, inPackets, 24);
ZBX_FIELD(EXgenericFlow, inBytes, 32);
ZBX_FIELD(EXgenericFlow, srcPort, 40);
ZBX_FIELD(EXgenericFlow, dstPort, 42);
ZBX_FIELD(EXgenericFlow, proto, 44);
ZBX_FIELD(EXgenericFlow, tcpFlags, 45);
ZBX_FIELD(EXgenericFlow, fwdStatus, 46);
ZBX_FIELD(EXgenericFlow, srcTos, 47);

/* IPv4 addresses: the numeric value of the address (10.0.0.1 = 0x0A000001).
 * IPv6 addresses: word 0 holds bytes 0-7 read big-endian, word 1 bytes 8-15. */
typedef struct EXipv4Flow_s {
    uint32_t srcAddr;
    uint32_t dstAddr;
} EXipv4Flow_t;
ZBX_EXT(EXipv4Flow, 8);
ZBX_FIELD(EXipv4Flow, srcAddr, 0);
ZBX_FIELD(EXipv4Flow, dstAddr, 4);

typedef struct EXipv6Flow_s {
    uint64_t srcAddr[2];
    uint64_t dstAddr[2];
} EXipv6Flow_t;
ZBX_EXT(EXipv6Flow, 32);
ZBX_FIELD(EXipv6Flow, srcAddr, 0);
ZBX_FIELD(EXipv6Flow, dstAddr, 16);

typedef struct EXflowMisc_s {
    uint32_t input;  /* input interface index */
    uint32_t output; /* output interface index */
    uint8_t srcMask;
    uint8_t dstMask;
    uint8_t dir; /* 0 ingress, 1 egress */
    uint8_t dstTos;
    uint8_t biFlowDir;
    uint8_t flowEndReason;
    uint8_t fill[2];
} EXflowMisc_t;
ZBX_EXT(EXflowMisc, 16);
ZBX_FIELD(EXflowMisc, input, 0);
ZBX_FIELD(EXflowMisc, output, 4);
ZBX_FIELD(EXflowMisc, srcMask, 8);
ZBX_FIELD(EXflowMisc, dstMask, 9);
ZBX_FIELD(EXflowMisc, dir, 10);
ZBX_FIELD(EXflowMisc, dstTos, 11);
ZBX_FIELD(EXflowMisc, biFlowDir, 12);
ZBX_FIELD(EXflowMisc, flowEndReason, 13);
ZBX_FIELD(EXflowMisc, fill, 14);

typedef struct EXcntFlow_s {
    uint64_t flows; /* flows aggregated into this record */
    uint64_t outPackets;
    uint64_t outBytes;
} EXcntFlow_t;
ZBX_EXT(EXcntFlow, 24);
ZBX_FIELD(EXcntFlow, flows, 0);
ZBX_FIELD(EXcntFlow, outPackets, 8);
ZBX_FIELD(EXcntFlow, outBytes, 16);

typedef struct EXvLan_s {
    uint32_t srcVlan;
    uint32_t dstVlan;
} EXvLan_t;
ZBX_EXT(EXvLan, 8);
ZBX_FIELD(EXvLan, srcVlan, 0);
ZBX_FIELD(EXvLan, dstVlan, 4);

typedef struct EXasRouting_s {
    uint32_t srcAS;
    uint32_t dstAS;
} EXasRouting_t;
ZBX_EXT(EXasRouting, 8);
ZBX_FIELD(EXasRouting, srcAS, 0);
ZBX_FIELD(EXasRouting, dstAS, 4);

typedef struct EXbgpNextHopV4_s {
    uint32_t ip;
} EXbgpNextHopV4_t;
ZBX_EXT(EXbgpNextHopV4, 4);
ZBX_FIELD(EXbgpNextHopV4, ip, 0);

typedef struct EXbgpNextHopV6_s {
    uint64_t ip[2];
} EXbgpNextHopV6_t;
ZBX_EXT(EXbgpNextHopV6, 16);
ZBX_FIELD(EXbgpNextHopV6, ip, 0);

typedef struct EXipNextHopV4_s {
    uint32_t ip;
} EXipNextHopV4_t;
ZBX_EXT(EXipNextHopV4, 4);
ZBX_FIELD(EXipNextHopV4, ip, 0);

typedef struct EXipNextHopV6_s {
    uint64_t ip[2];
} EXipNextHopV6_t;
ZBX_EXT(EXipNextHopV6, 16);
ZBX_FIELD(EXipNextHopV6, ip, 0);

/* The exporter the flow was received from. */
typedef struct EXipReceivedV4_s {
    uint32_t ip;
} EXipReceivedV4_t;
ZBX_EXT(EXipReceivedV4, 4);
ZBX_FIELD(EXipReceivedV4, ip, 0);

typedef struct EXipReceivedV6_s {
    uint64_t ip[2];
} EXipReceivedV6_t;
ZBX_EXT(EXipReceivedV6, 16);
ZBX_FIELD(EXipReceivedV6, ip, 0);

/* Label stack from the top; each word one 24-bit entry: label (word >> 4),
 * experimental bits ((word >> 1) & 7), bottom-of-stack (word & 1). */
typedef struct EXmplsLabel_s {
    uint32_t mplsLabel[10];
} EXmplsLabel_t;
ZBX_EXT(EXmplsLabel, 40);
ZBX_FIELD(EXmplsLabel, mplsLabel, 0);

/* MAC addresses in the low 48 bits, read big-endian. */
typedef struct EXmacAddr_s {
    uint64_t inSrcMac;
    uint64_t outDstMac;
    uint64_t inDstMac;
    uint64_t outSrcMac;
} EXmacAddr_t;
ZBX_EXT(EXmacAddr, 32);
ZBX_FIELD(EXmacAddr, inSrcMac, 0);
ZBX_FIELD(EXmacAddr, outDstMac, 8);
ZBX_FIELD(EXmacAddr, inDstMac, 16);
ZBX_FIELD(EXmacAddr, outSrcMac, 24);

typedef struct EXasAdjacent_s {
    uint32_t nextAdjacentAS;
    uint32_t prevAdjacentAS;
} EXasAdjacent_t;
ZBX_EXT(EXasAdjacent, 8);
ZBX_FIELD(EXasAdjacent, nextAdjacentAS, 0);
ZBX_FIELD(EXasAdjacent, prevAdjacentAS, 4);

/* Latencies in microseconds. */
typedef struct EXlatency_s {
    uint64_t usecClientNwDelay; /* client-side network delay */
    uint64_t usecServerNwDelay; /* server-side network delay */
    uint64_t usecApplLatency;   /* application latency */
} EXlatency_t;
ZBX_EXT(EXlatency, 24);
ZBX_FIELD(EXlatency, usecClientNwDelay, 0);
ZBX_FIELD(EXlatency, usecServerNwDelay, 8);
ZBX_FIELD(EXlatency, usecApplLatency, 16);

/* Not interpreted in this toolkit. */
typedef struct EXsamplerInfo_s {
    uint64_t selectorID;       /* sampler id of the exporter */
    uint32_t samplingInterval; /* one of this many packets sampled */
    uint16_t algorithm;        /* sampling algorithm of the exporter */
    uint16_t exporterID;       /* exporter the sampler belongs to */
} EXsamplerInfo_t;
ZBX_EXT(EXsamplerInfo, 16);
ZBX_FIELD(EXsamplerInfo, selectorID, 0);
ZBX_FIELD(EXsamplerInfo, samplingInterval, 8);
ZBX_FIELD(EXsamplerInfo, algorithm, 12);
ZBX_FIELD(EXsamplerInfo, exporterID, 14);

typedef struct EXnselCommon_s {
    uint64_t msecEvent; /* not interpreted: event time, ms since the epoch */
    uint32_t connID;    /* not interpreted: firewall connection id */
    uint16_t fwXevent;  /* extended firewall event code */
    uint8_t fwEvent;    /* firewall event, 0 to 5 */
    uint8_t fill;
} EXnselCommon_t;
ZBX_EXT(EXnselCommon, 16);
ZBX_FIELD(EXnselCommon, msecEvent, 0);
ZBX_FIELD(EXnselCommon, connID, 8);
ZBX_FIELD(EXnselCommon, fwXevent, 12);
ZBX_FIELD(EXnselCommon, fwEvent, 14);
ZBX_FIELD(EXnselCommon, fill, 15);

typedef struct EXnatXlateIPv4_s {
    uint32_t xlateSrcAddr;
    uint32_t xlateDstAddr;
} EXnatXlateIPv4_t;
ZBX_EXT(EXnatXlateIPv4, 8);
ZBX_FIELD(EXnatXlateIPv4, xlateSrcAddr, 0);
ZBX_FIELD(EXnatXlateIPv4, xlateDstAddr, 4);

typedef struct EXnatXlateIPv6_s {
    uint64_t xlateSrcAddr[2];
    uint64_t xlateDstAddr[2];
} EXnatXlateIPv6_t;
ZBX_EXT(EXnatXlateIPv6, 32);
ZBX_FIELD(EXnatXlateIPv6, xlateSrcAddr, 0);
ZBX_FIELD(EXnatXlateIPv6, xlateDstAddr, 16);

typedef struct EXnatXlatePort_s {
    uint16_t xlateSrcPort;
    uint16_t xlateDstPort;
} EXnatXlatePort_t;
ZBX_EXT(EXnatXlatePort, 4);
ZBX_FIELD(EXnatXlatePort, xlateSrcPort, 0);
ZBX_FIELD(EXnatXlatePort, xlateDstPort, 2);

typedef struct EXnselAcl_s {
    uint32_t ingressAcl[3];
    uint32_t egressAcl[3];
} EXnselAcl_t;
ZBX_EXT(EXnselAcl, 24);
ZBX_FIELD(EXnselAcl, ingressAcl, 0);
ZBX_FIELD(EXnselAcl, egressAcl, 12);

/* username: NUL-terminated, at most 65 characters. */
typedef struct EXnselUser_s {
    char username[66];
    uint8_t fill[2];
} EXnselUser_t;
ZBX_EXT(EXnselUser, 68);
ZBX_FIELD(EXnselUser, username, 0);
ZBX_FIELD(EXnselUser, fill, 66);

typedef struct EXnatCommon_s {
    uint64_t msecEvent; /* not interpreted: event time, ms since the epoch */
    uint32_t natPoolID; /* not interpreted: NAT pool id */
    uint8_t natEvent;   /* NAT event, 0 to 19 */
    uint8_t fill[3];
} EXnatCommon_t;
ZBX_EXT(EXnatCommon, 16);
ZBX_FIELD(EXnatCommon, msecEvent, 0);
ZBX_FIELD(EXnatCommon, natPoolID, 8);
ZBX_FIELD(EXnatCommon, natEvent, 12);
ZBX_FIELD(EXnatCommon, fill, 13);

/* Port p lies in the block when blockStart <= p <= blockEnd. */
typedef struct EXnatPortBlock_s {
    uint16_t blockStart;
    uint16_t blockEnd;
    uint16_t blockStep;
    uint16_t blockSize;
} EXnatPortBlock_t;
ZBX_EXT(EXnatPortBlock, 8);
ZBX_FIELD(EXnatPortBlock, blockStart, 0);
ZBX_FIELD(EXnatPortBlock, blockEnd, 2);
ZBX_FIELD(EXnatPortBlock, blockStep, 4);
ZBX_FIELD(EXnatPortBlock, blockSize, 6);

typedef struct EXtunIPv4_s {
    uint32_t tunSrcAddr;
    uint32_t tunDstAddr;
    uint32_t tunProto; /* IP protocol of the tunnel, 0 to 255 */
} EXtunIPv4_t;
ZBX_EXT(EXtunIPv4, 12);
ZBX_FIELD(EXtunIPv4, tunSrcAddr, 0);
ZBX_FIELD(EXtunIPv4, tunDstAddr, 4);
ZBX_FIELD(EXtunIPv4, tunProto, 8);

typedef struct EXtunIPv6_s {
    uint64_t tunSrcAddr[2];
    uint64_t tunDstAddr[2];
    uint32_t tunProto;
    uint32_t fill;
} EXtunIPv6_t;
ZBX_EXT(EXtunIPv6, 40);
ZBX_FIELD(EXtunIPv6, tunSrcAddr, 0);
ZBX_FIELD(EXtunIPv6, tunDstAddr, 16);
ZBX_FIELD(EXtunIPv6, tunProto, 32);
ZBX_FIELD(EXtunIPv6, fill, 36);

typedef struct EXobservation_s {
    uint64_t pointID;  /* observation point id */
    uint32_t domainID; /* observation domain id */
    uint32_t fill;
} EXobservation_t;
ZBX_EXT(EXobservation, 16);
ZBX_FIELD(EXobservation, pointID, 0);
ZBX_FIELD(EXobservation, domainID, 8);
ZBX_FIELD(EXobservation, fill, 12);

/* sFlow sampled-frame metadata. */
typedef struct EXinmonMeta_s {
    uint16_t frameSize;
    uint16_t linkType;
} EXinmonMeta_t;
ZBX_EXT(EXinmonMeta, 4);
ZBX_FIELD(EXinmonMeta, frameSize, 0);
ZBX_FIELD(EXinmonMeta, linkType, 2);

typedef struct EXvrf_s {
    uint32_t egressVrf;
    uint32_t ingressVrf;
} EXvrf_t;
ZBX_EXT(EXvrf, 8);
ZBX_FIELD(EXvrf, egressVrf, 0);
ZBX_FIELD(EXvrf, ingressVrf, 4);

/* Packet-filter log data; the NUL-terminated interface name follows the 20
 * fixed bytes, which makes the element longer than EXpfinfoSize. */
typedef struct EXpfinfo_s {
    uint8_t action;
    uint8_t reason;
    uint8_t dir;       /* 1 in, 0 out */
    uint8_t rewritten; /* not interpreted */
    uint32_t ruleNr;
    uint32_t subRuleNr; /* not interpreted */
    uint32_t uid;       /* not interpreted */
    uint32_t pid;       /* not interpreted */
} EXpfinfo_t;
ZBX_EXT(EXpfinfo, 20);
ZBX_FIELD(EXpfinfo, action, 0);
ZBX_FIELD(EXpfinfo, reason, 1);
ZBX_FIELD(EXpfinfo, dir, 2);
ZBX_FIELD(EXpfinfo, rewritten, 3);
ZBX_FIELD(EXpfinfo, ruleNr, 4);
ZBX_FIELD(EXpfinfo, subRuleNr, 8);
ZBX_FIELD(EXpfinfo, uid, 12);
ZBX_FIELD(EXpfinfo, pid, 16);

typedef struct EXlayer2_s {
    uint16_t vlanID;
    uint16_t customerVlanId; /* not interpreted */
    uint16_t postVlanID;
    uint16_t postCustomerVlanId; /* not interpreted */
    uint32_t ingress;            /* not interpreted: layer-2 ingress interface */
    uint32_t egress;             /* not interpreted: layer-2 egress interface */
    uint64_t vxLan;              /* not interpreted: VXLAN id */
    uint16_t etherType;
    uint8_t ipVersion; /* not interpreted */
    uint8_t fill[5];
} EXlayer2_t;
ZBX_EXT(EXlayer2, 32);
ZBX_FIELD(EXlayer2, vlanID, 0);
ZBX_FIELD(EXlayer2, customerVlanId, 2);
ZBX_FIELD(EXlayer2, postVlanID, 4);
ZBX_FIELD(EXlayer2, postCustomerVlanId, 6);
ZBX_FIELD(EXlayer2, ingress, 8);
ZBX_FIELD(EXlayer2, egress, 12);
ZBX_FIELD(EXlayer2, vxLan, 16);
ZBX_FIELD(EXlayer2, etherType, 24);
ZBX_FIELD(EXlayer2, ipVersion, 26);
ZBX_FIELD(EXlayer2, fill, 27);

typedef struct EXflowId_s {
    uint64_t flowId;
} EXflowId_t;
ZBX_EXT(EXflowId, 8);
ZBX_FIELD(EXflowId, flowId, 0);

/* Not interpreted in this toolkit. */
typedef struct EXnokiaNat_s {
    uint16_t inServiceID;
    uint16_t outServiceID;
} EXnokiaNat_t;
ZBX_EXT(EXnokiaNat, 4);
ZBX_FIELD(EXnokiaNat, inServiceID, 0);
ZBX_FIELD(EXnokiaNat, outServiceID, 2);

/* Not interpreted in this toolkit. */
typedef struct EXnokiaNatString_s {
    char natSubString[4];
} EXnokiaNatString_t;
ZBX_EXT(EXnokiaNatString, 4);
ZBX_FIELD(EXnokiaNatString, natSubString, 0);

typedef struct EXipInfo_s {
    uint8_t fill;          /* not interpreted */
    uint8_t fragmentFlags; /* not interpreted */
    uint8_t minTTL;        /* smallest IP TTL seen */
    uint8_t maxTTL;        /* largest IP TTL seen */
} EXipInfo_t;
ZBX_EXT(EXipInfo, 4);
ZBX_FIELD(EXipInfo, fill, 0);
ZBX_FIELD(EXipInfo, fragmentFlags, 1);
ZBX_FIELD(EXipInfo, minTTL, 2);
ZBX_FIELD(EXipInfo, maxTTL, 3);

#undef ZBX_EXT
#undef ZBX_FIELD

/* VerifyV3Record returns 1 if the record at `record` is a well-formed V3
 * record (type 11, size at least 12, its elements fill exactly `size` bytes,
 * every element id at most 42), else 0. Reads only within the record's
 * `size` bytes, which the caller must have in memory; `record` need not be
 * aligned. */
ZB_API int VerifyV3Record(const void *record);

/* ---- Record sequencer --------------------------------------------------- */

/* Special values of the sequence_t fields. */
#define SEQ_INPUT_SKIP 0              /* inputType: skip the field */
#define SEQ_SUBTEMPLATE_LIST 292      /* inputType: IPFIX subTemplateList */
#define SEQ_SUBTEMPLATE_MULTILIST 293 /* inputType: IPFIX subTemplateMultiList */
#define SEQ_VARLENGTH 0xFFFF          /* inputLength/outputLength: variable */
#define SEQ_COPY_RAW 2                /* copyMode: copy bytes unchanged */

/* sequence_t: one entry of a sequence table, one per input field in input
 * order. Table rules: an entry with extensionID 0 stores nothing
 * (outputLength 0, a stackID is allowed); an extension has at most one
 * variable-length output entry (outputLength 0xFFFF), and it is the first
 * entry that targets that extension. */
typedef struct sequence_s {
    uint16_t inputType;    /* information element; 0 skip, 292/293 sub-template lists */
    uint16_t inputLength;  /* bytes; 0xFFFF variable, announced in the input */
    uint16_t copyMode;     /* SEQ_COPY_RAW: unchanged; else numeric conversion */
    uint16_t extensionID;  /* target extension; 0 none */
    uint64_t offsetRel;    /* offset of the target field in the extension data */
    uint16_t outputLength; /* bytes stored; 0 none; 0xFFFF as long as the input */
    uint16_t stackID;      /* value stack slot; 0 none */
} sequence_t;

/* sequencer_t: one compiled template. The caller owns it, sets `next` and
 * `templateID`; setup and runs never change those two. */
typedef struct sequencer_s {
    struct sequencer_s *next;         /* ring of one exporter's sequencers */
    void *offsetCache[MAXEXTENSIONS]; /* during a run: element data per id */
    sequence_t *sequenceTable;        /* owned; released by ClearSequencer */
    uint16_t templateID;
    uint16_t extSize[MAXEXTENSIONS]; /* element size to reserve per id, header included */
    uint32_t numSequences;
    uint32_t numElements; /* distinct extensions produced */
    size_t inLength;      /* after setup: fixed input length or 0; after a run: bytes consumed */
    size_t outLength;     /* after setup: fixed element bytes or 0; after a run: bytes appended */
} sequencer_t;

/* SetupSequencer compiles `sequenceTable` (numSequences entries, allocated
 * with malloc) into `sequencer`, which takes the table over: it may move it
 * (use sequencer->sequenceTable afterwards) and ClearSequencer frees it.
 * Adjacent fixed-length skip entries are merged in place. Returns a
 * malloc'ed array of sequencer->numElements extension ids, the extensions
 * the template produces in ascending order, which the caller frees. Returns
 * NULL after logging why if memory runs out or the table breaks its rules
 * (an extension id above 42, a field that does not fit its extension, a
 * second variable-length output for one extension); a rejected table keeps
 * no entries, so runs of it produce nothing. */
ZB_API uint16_t *SetupSequencer(sequencer_t *sequencer, sequence_t *sequenceTable, uint32_t numSequences);

/* ClearSequencer frees the sequence table and zeroes the whole sequencer,
 * `next` and `templateID` included. NULL is ignored. */
ZB_API void ClearSequencer(sequencer_t *sequencer);

/* CalcOutRecordSize returns the element bytes to reserve for one record:
 * the fixed output length, or 1024 when the template's output length
 * varies. */
ZB_API size_t CalcOutRecordSize(const sequencer_t *sequencer);

/* SequencerRun converts one input record (`inBuff`, `inSize` bytes, network
 * byte order) and appends the elements to the V3 record at `outBuff`
 * (`outSize` bytes available from its start), whose header the caller has
 * written (size at least 12). `stack` receives the values of entries with
 * a stackID and must have more slots than the largest stackID; it may be
 * NULL. Returns 0 on success, -1 for a malformed input record, -2 when the
 * output buffer (or the 65535-byte record limit) is too small. After a
 * failure the record may hold elements of this run, counted in its header.
 * Runs of different threads do not interfere; one sequencer serves one run
 * at a time. */
ZB_API int SequencerRun(sequencer_t *sequencer, const void *inBuff, size_t inSize, void *outBuff, size_t outSize,
                        uint64_t *stack);

/* PrintSequencer prints the compiled template to standard output. */
ZB_API void PrintSequencer(const sequencer_t *sequencer);

ZB_END_DECLS

#endif
