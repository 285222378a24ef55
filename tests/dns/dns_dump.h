// Text form of a decoded DNS message, in the format that
// data/make_fixtures.py writes into data/expected.txt.
#ifndef ZB_TESTS_DNS_DNS_DUMP_H
#define ZB_TESTS_DNS_DNS_DUMP_H

#include <zembra/dns.h>

#include <string>

namespace zb_test {

// DumpMessage prints the header, the questions and every record with its
// body, one line each (OPT options on indented lines below their record).
std::string DumpMessage(const dnsMessage_t &message);

// Escape prints bytes 0x20..0x7e as they are (a backslash doubled) and every
// other byte as \xHH.
std::string Escape(const char *text, size_t length);

}  // namespace zb_test

#endif
