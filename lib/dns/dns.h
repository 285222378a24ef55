/*
 * dns.h: the DNS message decoder and the payload summary built on it.
 *
 * dns_decode turns one DNS message in wire format (RFC 1035 with EDNS0) into
 * a tree of plain records carved out of one caller-supplied output area:
 * the dnsMessage_t first, then the section arrays, names, texts and data.
 * Every pointer in the tree points into the area, so releasing the area
 * releases everything. Texts are NUL-terminated; names are written as their
 * labels, each followed by '.', the root as "." (label bytes are copied as
 * they are, without escaping). Addresses are in network order.
 */
#ifndef ZB_DNS_DNS_H
#define ZB_DNS_DNS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <zembra/dnscodes.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* An angle of LOC and GPOS records. */
typedef struct dnsAngle_s {
    uint32_t degrees;
    uint32_t minutes;
    uint32_t seconds;
    uint32_t thousandths; /* of an arc second */
} dnsAngle_t;

/* One EDNS0 option of an OPT record; data is NULL when length is 0. */
typedef struct dnsOption_s {
    uint32_t code;
    uint64_t length;
    uint8_t *data;
} dnsOption_t;

typedef struct dnsQuestion_s {
    char *name;
    uint32_t type;
    uint32_t dclass; /* the question's class */
} dnsQuestion_t;

/* One resource record. All records of a section array have the same size,
 * so the arrays can be indexed; `rdata` holds the body chosen by `type`. */
typedef struct dnsRecord_s {
    char *name;
    uint32_t type;
    uint32_t dclass; /* the record's class; 65535 for OPT */
    uint32_t ttl;    /* 0 for OPT */
    union {
        uint8_t a[4];     /* A */
        uint8_t aaaa[16]; /* AAAA */
        char *name;       /* NS MD MF CNAME MB MG MR PTR NSAP-PTR */
        struct {
            char *mname;
            char *rname;
            uint32_t serial, refresh, retry, expire, minimum;
        } soa;
        struct {
            uint8_t address[4];
            uint32_t protocol;
            uint64_t bitmapLength;
            uint8_t *bitmap; /* NULL when bitmapLength is 0 */
        } wks;
        struct {
            char *cpu;
            char *os;
        } hinfo; /* HINFO */
        struct {
            char *address;
            char *subaddress; /* "" when the record has none */
        } isdn;               /* ISDN */
        struct {
            char *rmailbx;
            char *emailbx;
        } minfo; /* MINFO */
        struct {
            char *mbox;
            char *txt;
        } rp; /* RP */
        struct {
            uint32_t preference;
            char *map822;
            char *mapx400;
        } px; /* PX */
        struct {
            uint32_t preference;
            char *exchange;
        } mx; /* MX AFSDB RT (subtype, hostname; preference, intermediate) */
        struct {
            uint64_t length;
            char *text; /* all character strings joined, NUL-terminated */
        } txt;          /* TXT X25 SPF */
        struct {
            dnsAngle_t longitude;
            bool west;
            dnsAngle_t latitude;
            bool north;
            double altitude; /* metres */
        } gpos;
        struct {
            uint32_t version;
            uint64_t size;           /* centimetres */
            uint64_t horizPrecision; /* centimetres */
            uint64_t vertPrecision;  /* centimetres */
            dnsAngle_t latitude;
            bool north;
            dnsAngle_t longitude;
            bool west;
            int64_t altitude; /* centimetres above the reference, may be negative */
        } loc;
        struct {
            uint32_t priority, weight, port;
            char *target;
        } srv;
        struct {
            uint32_t order, preference;
            char *flags, *services, *regexp;
            char *replacement;
        } naptr;
        struct {
            uint64_t udpPayload;
            uint32_t version;
            bool dnssecOk; /* the DO flag */
            uint32_t z;
            uint64_t optionCount;
            dnsOption_t *options; /* NULL when optionCount is 0 */
        } opt;
        struct {
            uint64_t length;
            uint8_t *data; /* NULL when length is 0 */
        } raw;             /* every other type, NSAP included */
    } rdata;
} dnsRecord_t;

/* A decoded message: always the first record of the output area. */
typedef struct dnsMessage_s {
    uint64_t used; /* 0 from dns_decode; dnsPayloadDecode stores the bytes in use */
    uint32_t id;
    uint32_t opcode;
    bool query; /* 1 when the QR bit is clear */
    bool aa, tc, rd;
    bool ra, z, ad, cd;
    uint32_t rcode; /* header rcode OR-ed with the OPT extended rcode << 4 */
    uint64_t qdcount, ancount, nscount, arcount;
    dnsQuestion_t *questions; /* NULL when the matching count is 0 */
    dnsRecord_t *answers;
    dnsRecord_t *nameservers;
    dnsRecord_t *additional;
} dnsMessage_t;

/* dns_decode decodes the `length` bytes at `packet` into `area`, a block
 * aligned to 8 bytes of *size bytes. Returns DNS_OKAY and replaces *size by
 * the bytes used from the area's start; DNS_FORMAT_ERROR for a malformed
 * message; DNS_NO_MEMORY when the area is too small (or misaligned). On
 * failure *size is unchanged and the area holds no usable tree. Nothing is
 * allocated and nothing is logged; the function keeps no state. */
ZB_API int dns_decode(void *area, size_t *size, const void *packet, size_t length);

/* dnsPayloadDecode decodes the DNS message at the start of a flow payload
 * into an area it grows from 512 up to 8192 bytes. Returns the decoded block,
 * with `used` set, which the caller releases with free(); NULL when the
 * payload does not decode or memory runs out (both logged). */
ZB_API dnsMessage_t *dnsPayloadDecode(const void *payload, uint32_t length);

/* dnsSearchName returns 1 when `pattern` occurs (case-sensitive) in the name
 * of any question of `message`, else 0. */
ZB_API int dnsSearchName(const dnsMessage_t *message, const char *pattern);

/* dnsSearchIP returns 1 when `pattern` occurs in the text form of an A or
 * AAAA address of the answer or additional section, else 0. */
ZB_API int dnsSearchIP(const dnsMessage_t *message, const char *pattern);

ZB_END_DECLS

#endif
