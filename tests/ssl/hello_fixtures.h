// The real hellos recorded by tests/ssl/data/make_hellos.py and what each was
// configured to carry (tests/ssl/data/hellos.txt).
#ifndef ZB_TESTS_SSL_HELLO_FIXTURES_H
#define ZB_TESTS_SSL_HELLO_FIXTURES_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ssl/hello_builder.h"

namespace zb::test {

// One line of hellos.txt, plus the bytes of the matching .bin file. List fields hold the decoded
// hex values, and text fields written as "-" become empty.
struct HelloFixture {
    std::string name;
    int type = 0;
    uint16_t recordVersion = 0;
    uint16_t helloVersion = 0;
    std::string sni;  // empty for none
    std::string alpn;
    std::vector<uint16_t> ciphers;
    std::vector<uint16_t> extensions;
    std::vector<uint16_t> groups;
    std::vector<uint16_t> pointFormats;
    std::vector<uint16_t> signatures;
    std::string ja4;  // empty for servers
    std::string ja3;
    Bytes bytes;
};

// ZB_SSL_DATA_DIR has to be defined by the build; this header gives it no default.
inline std::string HelloDataDir() { return std::string(ZB_SSL_DATA_DIR); }

// A field of "-" means an empty list; otherwise the field is comma-separated hex. For example,
// "1301,c02b" gives {0x1301, 0xc02b}. std::stoul throws on an item that is not hex, and values
// above 0xFFFF keep their low 16 bits.
inline std::vector<uint16_t> ParseHexList(const std::string &field) {
    std::vector<uint16_t> values;
    if (field == "-") return values;
    std::istringstream in(field);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(static_cast<uint16_t>(std::stoul(item, nullptr, 16)));
    return values;
}

inline std::string Dash(const std::string &field) { return field == "-" ? std::string() : field; }

// Each line that is neither blank nor starting with '#' is read as 13 whitespace-separated fields
// in a fixed order. The versions are hex, and the five list fields go through ParseHexList. A
// missing hellos.txt gives an empty vector.
inline std::vector<HelloFixture> LoadHelloFixtures() {
    std::vector<HelloFixture> fixtures;
    std::ifstream in(HelloDataDir() + "/hellos.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        HelloFixture f;
        std::string recordVersion, helloVersion, ciphers, extensions, groups, formats, signatures;
        fields >> f.name >> f.type >> recordVersion >> helloVersion >> f.sni >> f.alpn >> ciphers >> extensions >>
            groups >> formats >> signatures >> f.ja4 >> f.ja3;
        f.recordVersion = static_cast<uint16_t>(std::stoul(recordVersion, nullptr, 16));
        f.helloVersion = static_cast<uint16_t>(std::stoul(helloVersion, nullptr, 16));
        f.sni = Dash(f.sni);
        f.alpn = Dash(f.alpn);
        f.ja4 = Dash(f.ja4);
        f.ja3 = Dash(f.ja3);
        f.ciphers = ParseHexList(ciphers);
        f.extensions = ParseHexList(extensions);
        f.groups = ParseHexList(groups);
        f.pointFormats = ParseHexList(formats);
        f.signatures = ParseHexList(signatures);
        // The binary is named after the first field. A missing file leaves bytes empty, which the
        // tests check before decoding.
        f.bytes = ReadFile(HelloDataDir() + "/" + f.name + ".bin");
        fixtures.push_back(std::move(f));
    }
    return fixtures;
}

}  // namespace zb::test

#endif
