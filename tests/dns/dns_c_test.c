/* Compiled as C: the public DNS headers must be valid C11, and the structures
 * must have the same layout in C as in C++. */
#include <stddef.h>
#include <zembra/dns.h>
#include <zembra/dnscodes.h>

/* dns_c_layout writes sizes and offsets as C sees them, in the order that
 * the C++ test lists them. Returns the number written. */
size_t dns_c_layout(size_t *out);

size_t dns_c_layout(size_t *out) {
    size_t n = 0;
    out[n++] = sizeof(dnsMessage_t);
    out[n++] = offsetof(dnsMessage_t, used);
    out[n++] = offsetof(dnsMessage_t, rcode);
    out[n++] = offsetof(dnsMessage_t, qdcount);
    out[n++] = offsetof(dnsMessage_t, additional);
    out[n++] = sizeof(dnsQuestion_t);
    out[n++] = sizeof(dnsRecord_t);
    out[n++] = offsetof(dnsRecord_t, rdata);
    out[n++] = offsetof(dnsRecord_t, rdata.loc.altitude);
    out[n++] = offsetof(dnsRecord_t, rdata.gpos.altitude);
    out[n++] = offsetof(dnsRecord_t, rdata.opt.options);
    out[n++] = sizeof(dnsOption_t);
    out[n++] = sizeof(dnsAngle_t);
    out[n++] = sizeof(dnsCode_t);
    return n;
}
