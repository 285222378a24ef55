// sslPrint: a readable dump of a decoded hello on standard output.

#include <cstdio>

#include "ssl/ssl_internal.h"

namespace {

// Writes the label and then each value as " 0x…", with no newline at the end; each later label
// starts with "\n" to close the line before it, and the last call is followed by fputc.
void PrintList(const char *label, const uint16_t *values, uint32_t count) {
    std::fputs(label, stdout);
    for (uint32_t i = 0; i < count; i++) std::printf(" 0x%x", unsigned{values[i]});
}

}  // namespace

void sslPrint(const ssl_t *ssl) {
    if (ssl == nullptr) return;
    // Only a ClientHello puts its server name in the heading; a ServerHello gets a plain heading.
    if (ssl->type == zb::kClientHello) {
        std::printf("ssl client record for %s:\n", ssl->sniName);
    } else {
        std::printf("ssl server record\n");
    }
    std::printf("TLS        : 0x%x\n", unsigned{ssl->tlsVersion});
    std::printf("Protocol   : 0x%x\n", unsigned{ssl->protocolVersion});
    std::fputs("ciphers    : ", stdout);
    // Suites are printed with a trailing space after each value, where PrintList puts the space
    // before each one.
    for (uint32_t i = 0; i < ssl->numCipher; i++) std::printf("0x%x ", unsigned{ssl->cipherSuites[i]});
    PrintList("\nextensions :", ssl->extensions, ssl->numExtensions);
    PrintList("\nsignatures :", ssl->signatures, ssl->numSignatures);
    std::fputc('\n', stdout);
    // A name whose first byte is NUL, as calloc leaves it when no extension filled it, is not
    // printed.
    if (ssl->sniName[0] != '\0') std::printf("SNI name   : %s\n", ssl->sniName);
    if (ssl->alpnName[0] != '\0') std::printf("ALPN name  : %s\n", ssl->alpnName);
    // Curves and point formats are decoded only from client hellos.
    if (ssl->type == zb::kClientHello) {
        PrintList("curves     :", ssl->ellipticCurves, ssl->numEllipticCurves);
        PrintList("\ncurves PF  :", ssl->ellipticCurvesPF, ssl->numEllipticCurvesPF);
        std::fputc('\n', stdout);
    }
}
