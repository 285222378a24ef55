/*
 * protocols.h: names of the IP protocol numbers (the IANA "Assigned Internet
 * Protocol Numbers" registry and its keywords).
 */
#ifndef ZB_PROTOCOLS_H
#define ZB_PROTOCOLS_H

#include <stdint.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* ProtoString returns the printable name of IP protocol `protoNum`: its IANA
 * keyword ("TCP", "UDP", "IPv6-ICMP", ...), or its decimal number when
 * `plainNumbers` is not 0 or the number has no keyword (unassigned,
 * experimental and reserved numbers). The text is constant; never NULL. */
ZB_API const char *ProtoString(uint8_t protoNum, uint32_t plainNumbers);

/* ProtoNum returns the protocol number of a keyword, compared without regard
 * to case ("tcp" is 6), also accepting a few common aliases ("icmp6",
 * "ospf"), or -1 for an unknown or absent name. */
ZB_API int ProtoNum(const char *protoString);

/* Protoinfo prints the known protocol keywords to standard output, to help a
 * user who typed the unknown name `protoString` (which may be NULL). */
ZB_API void Protoinfo(const char *protoString);

ZB_END_DECLS

#endif
