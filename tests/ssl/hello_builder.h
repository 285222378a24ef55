// HelloBuilder: makes ClientHello and ServerHello records byte by byte for
// tests that need shapes no real client sends (GREASE, odd lengths, long
// lists, broken extensions).
#ifndef ZB_TESTS_SSL_HELLO_BUILDER_H
#define ZB_TESTS_SSL_HELLO_BUILDER_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zb::test {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of value in big-endian order, high byte first; the uint8_t casts drop
// any higher bits. For example, 0x0303 gives 03 03.
inline void Put16(Bytes &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Appends the low 24 bits big-endian, as the handshake length field needs. For example, 0x012345
// gives 01 23 45, with the last two bytes written through Put16.
inline void Put24(Bytes &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 16));
    Put16(out, value & 0xFFFF);
}

inline void Append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// A raw extension: its type and body. Body() adds the 2-byte type and 2-byte length in front of
// each one, so body holds only the contents.
struct Extension {
    uint16_t type;
    Bytes body;
};

// Builds a server_name body: a 2-byte list length, then for each name a type byte 0, a 2-byte
// length and the name bytes. For example, {"ab"} gives 00 05 00 00 02 'a' 'b', with extension type
// 0.
inline Extension SniExtension(const std::vector<std::string> &names) {
    Bytes list;
    for (const auto &name : names) {
        list.push_back(0);  // host_name
        Put16(list, static_cast<uint32_t>(name.size()));
        list.insert(list.end(), name.begin(), name.end());
    }
    Bytes body;
    Put16(body, static_cast<uint32_t>(list.size()));
    Append(body, list);
    return {0, body};
}

// Builds an ALPN body (type 16): a 2-byte list length, then a 1-byte length before each name. The
// cast keeps only the low 8 bits of a name's size.
inline Extension AlpnExtension(const std::vector<std::string> &names) {
    Bytes list;
    for (const auto &name : names) {
        list.push_back(static_cast<uint8_t>(name.size()));
        list.insert(list.end(), name.begin(), name.end());
    }
    Bytes body;
    Put16(body, static_cast<uint32_t>(list.size()));
    Append(body, list);
    return {16, body};
}

// Writes the byte length (twice the count) and then each value big-endian. For example, type 10
// with {0x001d, 0x0017} gives the body 00 04 00 1d 00 17.
inline Extension List16Extension(uint16_t type, const std::vector<uint16_t> &values) {
    Bytes body;
    Put16(body, static_cast<uint32_t>(2 * values.size()));
    for (uint16_t value : values) Put16(body, value);
    return {type, body};
}

// Supported groups are extension type 10 and signature algorithms type 13. Both use the
// 2-byte-list layout.
inline Extension GroupsExtension(const std::vector<uint16_t> &groups) { return List16Extension(10, groups); }
inline Extension SignaturesExtension(const std::vector<uint16_t> &algorithms) {
    return List16Extension(13, algorithms);
}
// Point formats (type 11) take a 1-byte count and then one byte per format. For example, {0} gives
// 01 00.
inline Extension PointFormatsExtension(const std::vector<uint8_t> &formats) {
    Bytes body{static_cast<uint8_t>(formats.size())};
    body.insert(body.end(), formats.begin(), formats.end());
    return {11, body};
}

// The defaults make a minimal ClientHello that decodes: record type 22, record version 0x0301,
// handshake type 1, hello version 0x0303, no session id, two suites, null compression, and one
// empty extension 23. Tests change only the fields they probe.
struct HelloBuilder {
    uint8_t recordType = 22;
    uint16_t recordVersion = 0x0301;
    uint8_t handshakeType = 1;
    uint16_t helloVersion = 0x0303;
    Bytes sessionId;
    std::vector<uint16_t> ciphers{0x1301, 0xc02b};
    Bytes compression{0};
    // A ClientHello needs at least one extension to be accepted.
    std::vector<Extension> extensions{{23, {}}};
    // Raw bytes in place of the extension block (its length included), for
    // malformed blocks.
    std::optional<Bytes> rawExtensions;

    // Writes the version, a fixed 32-byte random 00..1f, and the session id with its 1-byte
    // length. Then comes the suite and compression part, which depends on handshakeType, and last
    // the extension block.
    Bytes Body() const {
        Bytes body;
        Put16(body, helloVersion);
        for (int i = 0; i < 32; i++) body.push_back(static_cast<uint8_t>(i));
        body.push_back(static_cast<uint8_t>(sessionId.size()));
        Append(body, sessionId);
        if (handshakeType == 1) {
            Put16(body, static_cast<uint32_t>(2 * ciphers.size()));
            for (uint16_t suite : ciphers) Put16(body, suite);
            body.push_back(static_cast<uint8_t>(compression.size()));
            Append(body, compression);
        } else {
            // Any type other than 1 is written as a ServerHello: one chosen suite (0 when the list
            // is empty) and a single compression byte 0, with no length prefixes.
            Put16(body, ciphers.empty() ? 0 : ciphers[0]);
            body.push_back(0);
        }
        if (rawExtensions) {
            // The raw bytes go in as they are, including their own length field, so the declared
            // length may disagree with what follows.
            Append(body, *rawExtensions);
        } else {
            Bytes block;
            for (const auto &extension : extensions) {
                Put16(block, extension.type);
                Put16(block, static_cast<uint32_t>(extension.body.size()));
                Append(block, extension.body);
            }
            Put16(body, static_cast<uint32_t>(block.size()));
            Append(body, block);
        }
        return body;
    }

    // Wraps the body in a handshake header (type and 24-bit length) and a record header (type,
    // version, 16-bit length = body + 4). With the defaults the body is 49 bytes, the record
    // length is 53, and the whole record is 58 bytes.
    Bytes Build() const {
        Bytes body = Body();
        Bytes record{recordType};
        Put16(record, recordVersion);
        Put16(record, static_cast<uint32_t>(body.size() + 4));
        record.push_back(handshakeType);
        Put24(record, static_cast<uint32_t>(body.size()));
        Append(record, body);
        return record;
    }
};

// Offset of the cipher suites length in a built ClientHello without session
// id: record (5) and handshake (4) headers, version (2), random (32), session
// id length (1).
inline constexpr size_t kCipherLengthAt = 44;

// Reads the whole file as binary. If the file cannot be opened, the stream yields no characters,
// so the result is empty.
inline Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace zb::test

#endif
