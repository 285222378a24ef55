/*
 * dnscodes.h: the DNS code tables: response codes, record types, classes
 * and opcodes, with their names and back.
 *
 * Every returned text is a constant that the caller must neither change nor
 * release. Text-to-value lookups are case-insensitive; an input longer than
 * 15 characters never matches.
 */
#ifndef ZB_DNS_DNSCODES_H
#define ZB_DNS_DNSCODES_H

#include <stdint.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* Response codes. DNS_NO_MEMORY and DNS_BAD_STRING (0x0F02, 0x0F03) are
 * outcomes of the decoder itself and never appear in a message. */
enum {
    DNS_OKAY = 0,
    DNS_FORMAT_ERROR = 1,
    DNS_SERVER_FAILURE = 2,
    DNS_NAME_ERROR = 3,
    DNS_NOT_IMPLEMENTED = 4,
    DNS_REFUSED = 5,
    DNS_YXDOMAIN = 6,
    DNS_YXRRSET = 7,
    DNS_NXRRSET = 8,
    DNS_NOTAUTH = 9,
    DNS_NOTZONE = 10,
    DNS_BADVERS = 16,
    DNS_BADKEY = 17,
    DNS_BADTIME = 18,
    DNS_BADMODE = 19,
    DNS_BADNAME = 20,
    DNS_BADALG = 21,
    DNS_BADTRUNC = 22,
    DNS_BADCOOKIE = 23,
    DNS_NO_MEMORY = 3842,
    DNS_BAD_STRING = 3843
};

/* dnsCode_t: one (value, text) pair of a code table. */
typedef struct dnsCode_s {
    uint32_t value;
    const char *text;
} dnsCode_t;

/* c_dns_rcode_enum: the response-code names in ascending value order,
 * ended by an entry whose text is NULL. */
ZB_API extern const dnsCode_t c_dns_rcode_enum[];

/* Value to text. `v` must be non-negative; a negative value is a caller
 * error that stops the process with the assertion "v >= 0". Unknown values
 * give "X-UNKN" ("Unknown error" for dns_rcode_text, "X-UNKNOWN" for
 * dns_op_text). */
ZB_API const char *dns_rcode_enum(int v);
ZB_API const char *dns_rcode_text(int v);
ZB_API const char *dns_type_text(int v);
ZB_API const char *dns_class_text(int v);
ZB_API const char *dns_op_text(int v);

/* Text to value. Unknown or NULL texts give 4 (NOT_IMPLEMENTED) for
 * dns_rcode_value, 65535 for dns_type_value and dns_class_value, and 1 for
 * dns_op_value. */
ZB_API uint32_t dns_rcode_value(const char *text);
ZB_API uint32_t dns_type_value(const char *text);
ZB_API uint32_t dns_class_value(const char *text);
ZB_API uint32_t dns_op_value(const char *text);

ZB_END_DECLS

#endif
