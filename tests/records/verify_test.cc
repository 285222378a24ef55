// The extension table and VerifyV3Record.

#include <gtest/gtest.h>
#include <zembra/zbxV3.h>

#include <cstring>
#include <string>
#include <vector>

#include "v3_builder.h"

namespace {

using zbtest::RecordBuilder;

// Element sizes (header included) as the record format defines them.
constexpr uint16_t kFormatSizes[MAXEXTENSIONS] = {0,  52, 12, 36, 20, 28, 12, 12, 8,  20, 8,  20, 8, 20, 44,
                                                  36, 12, 28, 20, 20, 12, 36, 8,  28, 72, 20, 12, 4, 4,  4,
                                                  4,  16, 44, 20, 8,  4,  12, 24, 36, 12, 8,  8,  8};

TEST(ExtensionTable, RowsAreIndexedByIdWithTheFormatSizes) {
    for (int id = 0; id < MAXEXTENSIONS; id++) {
        SCOPED_TRACE(extensionTable[id].name);
        EXPECT_EQ(extensionTable[id].id, id);
        EXPECT_EQ(extensionTable[id].size, kFormatSizes[id]);
        EXPECT_EQ(std::string(extensionTable[id].name).rfind("EX", 0), 0u);
    }
    EXPECT_STREQ(extensionTable[EXnull].name, "EXnull");
    EXPECT_STREQ(extensionTable[EXipInfo].name, "EXipInfo");
}

TEST(ExtensionLayout, AddressesAndIcmpAreStoredAsNumbers) {
    // 192.0.2.1 is the number 0xC0000201; an echo request (type 8, code 0)
    // is dstPort 0x0800, whose byte 43 of the data is the type.
    EXgenericFlow_t flow{};
    flow.dstPort = 0x0800;
    uint8_t raw[sizeof(flow)];
    std::memcpy(raw, &flow, sizeof(flow));
    EXPECT_EQ(raw[43], 8);
    EXPECT_EQ(raw[42], 0);
    EXipv4Flow_t v4{0xC0000201, 0};
    uint8_t addr[4];
    std::memcpy(addr, &v4.srcAddr, 4);
    EXPECT_EQ(addr[0], 0x01);  // little-endian host order of the number
}

struct VerifyCase {
    const char *name;
    std::vector<uint8_t> record;
    int expected;
};

RecordBuilder GenericV4() {
    RecordBuilder record;
    record.Add(EXgenericFlow, EXgenericFlow_t{}).Add(EXipv4Flow, EXipv4Flow_t{});
    return record;
}

// Mutate returns `record` with the u16 at `offset` replaced.
std::vector<uint8_t> Mutate(std::vector<uint8_t> record, size_t offset, uint16_t value) {
    record.at(offset) = static_cast<uint8_t>(value);
    record.at(offset + 1) = static_cast<uint8_t>(value >> 8);
    return record;
}

std::vector<VerifyCase> VerifyCases() {
    const std::vector<uint8_t> generic = GenericV4().Bytes();
    const uint8_t payload[5] = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> withPayload = GenericV4().AddBytes(EXinPayload, payload, 5).Bytes();
    const uint8_t four[4] = {};
    std::vector<uint8_t> trailing = generic;
    trailing.resize(generic.size() + 4, 0);
    const size_t sizeOffset = offsetof(recordHeaderV3_t, size);
    const size_t countOffset = offsetof(recordHeaderV3_t, numElements);
    const size_t secondElement = 12 + EXgenericFlowSize;

    return {
        {"empty record", RecordBuilder().Bytes(), 1},
        {"generic and ipv4", generic, 1},
        {"payload of 5 bytes, size not a multiple of 4", withPayload, 1},
        {"id 42 accepted", RecordBuilder().AddBytes(EXipInfo, four, 4).Bytes(), 1},
        {"type 10", Mutate(generic, 0, 10), 0},
        {"size 11", Mutate(RecordBuilder().Bytes(), sizeOffset, 11), 0},
        {"size 0", Mutate(RecordBuilder().Bytes(), sizeOffset, 0), 0},
        {"lengths add up to less than size", Mutate(trailing, sizeOffset, static_cast<uint16_t>(trailing.size())), 0},
        {"lengths add up to more than size",
         Mutate(generic, secondElement + 2, static_cast<uint16_t>(EXipv4FlowSize + 4)), 0},
        {"element length short by 4", Mutate(generic, secondElement + 2, static_cast<uint16_t>(EXipv4FlowSize - 4)), 0},
        {"id 43 rejected", RecordBuilder().AddBytes(43, four, 4).Bytes(), 0},
        {"more elements announced than present", Mutate(generic, countOffset, 3), 0},
        {"fewer elements announced than present", Mutate(generic, countOffset, 1), 0},
        {"element of length 0", Mutate(RecordBuilder().AddBytes(EXipInfo, four, 4).Bytes(), 14, 0), 0},
        // Two elements of length 2 and 6 would fill the size, but an element
        // cannot be shorter than its own header.
        {"element shorter than its header",
         zbtest::Bytes({V3Record,
                        0,
                        20,
                        0,
                        2,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0,
                        /* EXnull, length 2 */ 0,
                        0,
                        2,
                        0,
                        /* the next "element" starts inside it */ 6,
                        0,
                        0,
                        0}),
         0},
        {"generic flow cut short", RecordBuilder().AddBytes(EXgenericFlow, four, 4).Bytes(), 0},
    };
}

TEST(VerifyV3Record, AcceptsWellFormedAndRejectsMalformedRecords) {
    for (const VerifyCase &c : VerifyCases()) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy: the sanitizers catch any read past `size`.
        std::vector<uint8_t> exact(c.record);
        EXPECT_EQ(VerifyV3Record(exact.data()), c.expected);
    }
}

TEST(VerifyV3Record, ReadsNothingBeyondASmallSize) {
    // Only type and size are read when size says the header is incomplete.
    std::vector<uint8_t> tiny = {V3Record, 0, 4, 0};
    EXPECT_EQ(VerifyV3Record(tiny.data()), 0);
    std::vector<uint8_t> unaligned(1, 0);
    zbtest::Append(unaligned, GenericV4().Bytes());
    EXPECT_EQ(VerifyV3Record(unaligned.data() + 1), 1);
}

}  // namespace
