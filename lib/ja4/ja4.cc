// JA4 fingerprints of ClientHellos (FoxIO's JA4 TLS client fingerprint) and
// the syntax check of fingerprint texts.
//
// The record's lists are sorted in copies: the record stays in received
// order, which JA3 (computed later from the same cached record) depends on.

#include <zembra/ja4.h>
#include <zembra/util.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/log_internal.h"
#include "ja4/sha256.h"
#include "ja4/text_hasher.h"

// The filter compares the text at byte offset 4.
static_assert(sizeof(ja4_t) == 41);
static_assert(offsetof(ja4_t, kind) == 0);
static_assert(offsetof(ja4_t, text) == 4);
static_assert(std::is_trivially_copyable_v<ja4_t>);

namespace zb {

namespace {

constexpr const char *kJa4Unit = "ja4/ja4";
// Counts are written as two decimal digits.
constexpr uint32_t kMaxCount = 99;
// Bytes of each SHA-256 digest that go into the text (12 hex digits).
constexpr size_t kHashPrefix = 6;
// Extension types that the extension hash leaves out because the text
// already shows them: server_name (position 3) and ALPN (positions 8-9).
constexpr uint16_t kServerName = 0x0000;
constexpr uint16_t kAlpn = 0x0010;
// Fields of the text (positions from 0).
constexpr size_t kCipherCountAt = 4;
constexpr size_t kExtensionCountAt = 6;
constexpr size_t kAlpnAt = 8;
constexpr size_t kCipherHashAt = 11;
constexpr size_t kExtensionHashAt = 24;

constexpr int kTcp = 6;

void PutCount(char *at, uint32_t count) {
    at[0] = static_cast<char>('0' + count / 10);
    at[1] = static_cast<char>('0' + count % 10);
}

void PutHashPrefix(Sha256 &hash, char *at) {
    uint8_t digest[Sha256::kDigestSize];
    hash.Final(digest);
    char hex[2 * kHashPrefix + 1];
    HexString(digest, kHashPrefix, hex);
    std::memcpy(at, hex, 2 * kHashPrefix);
}

// Cipher hash: the suites sorted, as hex joined by ','. A client that offered
// only GREASE suites has none left; JA4 writes twelve zeros for an empty list.
void PutCipherHash(const ssl_t &ssl, char *at) {
    if (ssl.numCipher == 0) {
        std::memset(at, '0', 2 * kHashPrefix);
        return;
    }
    uint16_t sorted[kMaxCount];
    std::copy_n(ssl.cipherSuites, ssl.numCipher, sorted);
    std::sort(sorted, sorted + ssl.numCipher);
    Sha256 hash;
    {
        TextHasher text(hash);
        for (uint32_t i = 0; i < ssl.numCipher; i++) {
            if (i > 0) text.Put(',');
            text.PutHex4(sorted[i]);
        }
    }
    PutHashPrefix(hash, at);
}

// Extension hash: the types sorted without server_name and ALPN, then '_' and
// the signature algorithms in received order when there are any. False when
// no type is left to hash.
bool PutExtensionHash(const ssl_t &ssl, char *at) {
    uint16_t sorted[kMaxCount];
    uint32_t count = 0;
    for (uint32_t i = 0; i < ssl.numExtensions; i++) {
        uint16_t type = ssl.extensions[i];
        if (type != kServerName && type != kAlpn) sorted[count++] = type;
    }
    if (count == 0) return false;
    std::sort(sorted, sorted + count);
    Sha256 hash;
    {
        TextHasher text(hash);
        for (uint32_t i = 0; i < count; i++) {
            if (i > 0) text.Put(',');
            text.PutHex4(sorted[i]);
        }
        for (uint32_t i = 0; i < ssl.numSignatures; i++) {
            text.Put(i == 0 ? '_' : ',');
            text.PutHex4(ssl.signatures[i]);
        }
    }
    PutHashPrefix(hash, at);
    return true;
}

ja4_t *MakeJa4(const ssl_t &ssl, int proto) {
    if (ssl.type != 1) return nullptr;
    if (ssl.numCipher > kMaxCount || ssl.numExtensions > kMaxCount) return nullptr;

    auto *ja4 = static_cast<ja4_t *>(std::malloc(sizeof(ja4_t)));
    if (ja4 == nullptr) {
        ZB_LOG_SYSERR("malloc", kJa4Unit);
        return nullptr;
    }
    ja4->kind = 0;
    char *text = ja4->text;
    text[0] = (proto & 0xFF) == kTcp ? 't' : 'q';
    text[1] = ssl.tlsCharVersion[0];
    text[2] = ssl.tlsCharVersion[1];
    text[3] = ssl.sniName[0] != '\0' ? 'd' : 'i';
    PutCount(text + kCipherCountAt, ssl.numCipher);
    PutCount(text + kExtensionCountAt, ssl.numExtensions);
    size_t alpnLength = strnlen(ssl.alpnName, sizeof(ssl.alpnName));
    if (alpnLength == 0) {
        text[kAlpnAt] = '0';
        text[kAlpnAt + 1] = '0';
    } else {
        text[kAlpnAt] = ssl.alpnName[0];
        text[kAlpnAt + 1] = ssl.alpnName[alpnLength - 1];
    }
    text[kCipherHashAt - 1] = '_';
    PutCipherHash(ssl, text + kCipherHashAt);
    text[kExtensionHashAt - 1] = '_';
    if (!PutExtensionHash(ssl, text + kExtensionHashAt)) {
        std::free(ja4);
        return nullptr;
    }
    text[JA4_TEXT_LENGTH] = '\0';
    ja4->kind = 1;
    return ja4;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool CheckJa4Text(const char *text) {
    if (text == nullptr || strnlen(text, JA4_TEXT_LENGTH + 1) != JA4_TEXT_LENGTH) return false;
    if (text[0] != 't' && text[0] != 'q') return false;
    if (text[3] != 'i' && text[3] != 'd') return false;
    if (text[kCipherHashAt - 1] != '_' || text[kExtensionHashAt - 1] != '_') return false;
    // Version, counts and ALPN characters: anything ASCII.
    for (size_t i : {1, 2, 4, 5, 6, 7, 8, 9}) {
        if (static_cast<unsigned char>(text[i]) >= 128) return false;
    }
    for (size_t i = 0; i < 2 * kHashPrefix; i++) {
        if (!IsHexDigit(text[kCipherHashAt + i]) || !IsHexDigit(text[kExtensionHashAt + i])) return false;
    }
    return true;
}

}  // namespace

}  // namespace zb

ja4_t *ja4Process(const ssl_t *ssl, int proto) {
    if (ssl == nullptr) return nullptr;
    return zb::MakeJa4(*ssl, proto);
}

int ja4Check(const char *text) { return zb::CheckJa4Text(text) ? 1 : 0; }
